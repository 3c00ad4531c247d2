/* The line breaker: greedy breaking of measured items (words, spaces,
   newlines) at a maximum width. It knows no text or font; the caller cuts and
   measures. Reentrant, allocates nothing, keeps no state. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_WRAP_BREAK 1   /* a space: a line may end in front of it */
#define ORV_WRAP_NEWLINE 2 /* a forced break */

typedef struct ORV_WRAP_ITEM {
    double width;
    int flags;
} ORV_WRAP_ITEM;

/* One line [first, end) of items, its index from 0 and its width. */
typedef void (*ORV_WRAP_LINE_CB)(size_t first, size_t end, size_t line, void *user, double width);
/* One covered span of a line, x0..x1 from the line's left edge. */
typedef void (*ORV_WRAP_SPAN_CB)(size_t line, void *user, double x0, double x1);

/* Number of lines (1 for no items); a null callback only counts. */
size_t orv_wrap_layout(const ORV_WRAP_ITEM *items, size_t count, ORV_WRAP_LINE_CB line_cb, void *user,
                       double max_width);
/* The item boundary a caret at (x, y) stands on. */
size_t orv_wrap_index_at(const ORV_WRAP_ITEM *items, size_t count, double max_width, double line_height, double x,
                         double y);
/* Spans covered by the items between a and b (either order); their number. */
size_t orv_wrap_span_rects(const ORV_WRAP_ITEM *items, size_t count, size_t a, size_t b, ORV_WRAP_SPAN_CB span_cb,
                           void *user, double max_width);

#ifdef __cplusplus
}
#endif
