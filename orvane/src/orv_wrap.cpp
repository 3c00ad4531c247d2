/* Greedy line breaking over measured items. A line ends at a forced break,
   or in front of the item that would overflow it: at that item when it is a
   space, else at the last space on the line, else right there. The first
   item of a line is always taken, however wide. */
#include "orv_wrap.h"

// Walks the items once, keeping the start and width of the current line and the last space where
// it could end, and reports each finished line to a callback. The hit test and the span function
// run this same layout with callbacks of their own, so they agree with it as long as items and
// max_width are the same. Spaces and newlines that end a line belong to no line. An empty last
// line is counted but not reported.
size_t orv_wrap_layout(const ORV_WRAP_ITEM *items, size_t count, ORV_WRAP_LINE_CB line_cb, void *user,
                       double max_width)
{
    if (!items || count == 0)
        return 1;
    size_t first = 0, line = 0, brk = (size_t)-1;
    double x = 0, before_brk = 0, through_brk = 0;
    size_t i = 0;
    while (i < count) {
        const ORV_WRAP_ITEM *it = &items[i];
        if (it->flags & ORV_WRAP_NEWLINE) {
            if (line_cb)
                line_cb(first, i, line, user, x);
            line++;
            first = i + 1, x = 0, brk = (size_t)-1;
            i++;
            continue;
        }
        double nx = x + it->width;
        if (nx > max_width && first < i) {
            if (it->flags & ORV_WRAP_BREAK) {
                if (line_cb)
                    line_cb(first, i, line, user, x);
                line++;
                first = i + 1, x = 0, brk = (size_t)-1;
                i++;
            } else if (brk != (size_t)-1 && brk > first) {
                if (line_cb)
                    line_cb(first, brk, line, user, before_brk);
                line++;
                // The items after the space move to the new line, so their width is kept. With
                // widths 30, 10 (space), 30 and a maximum of 60, the third item would reach 70:
                // line [0, 1) of width 30 is reported, x becomes 40 - 40 = 0, and the item is
                // tried again.
                first = brk + 1, x -= through_brk, brk = (size_t)-1;
            } else {
                if (line_cb)
                    line_cb(first, i, line, user, x);
                line++;
                // Item i is tried again as the first of its line, where it is taken whatever its
                // width, so the loop always moves on.
                first = i, x = 0, brk = (size_t)-1;
            }
            continue;
        }
        if (it->flags & ORV_WRAP_BREAK)
            brk = i, before_brk = x, through_brk = nx;
        x = nx;
        i++;
    }
    if (first < count && line_cb)
        line_cb(first, count, line, user, x);
    return line + 1;
}

typedef struct HIT {
    const ORV_WRAP_ITEM *items;
    size_t want, result;
    double x;
    int found;
} HIT;

static void wrap_hit_line(size_t first, size_t end, size_t line, void *user, double width)
{
    (void)width;
    HIT *h = (HIT *)user;
    if (line != h->want || h->found)
        return;
    h->found = 1;
    double s = 0;
    for (size_t j = first; j < end; j++) {
        // The caret goes to the nearer side of an item. With widths 10 and 20, x = 12 lies left of
        // the second middle at 20 and gives boundary 1; x = 21 gives 2.
        if (h->x < s + h->items[j].width / 2) {
            h->result = j;
            return;
        }
        s += h->items[j].width;
    }
    h->result = end;
}

size_t orv_wrap_index_at(const ORV_WRAP_ITEM *items, size_t count, double max_width, double line_height, double x,
                         double y)
{
    if (!items || count == 0 || y < 0)
        return 0;
    size_t lines = orv_wrap_layout(items, count, NULL, NULL, max_width);
    size_t want = 0;
    if (line_height > 0) {
        double row = y / line_height;
        // Compared as doubles before the cast, so a huge y never reaches the conversion to size_t.
        if (row >= (double)lines)
            return count;
        want = (size_t)row;
    }
    HIT h = {items, want, count, x, 0};
    orv_wrap_layout(items, count, wrap_hit_line, &h, max_width);
    return h.found ? h.result : count; // the uncounted empty line at the end
}

typedef struct SPAN {
    const ORV_WRAP_ITEM *items;
    size_t lo, hi;
    ORV_WRAP_SPAN_CB cb;
    void *user;
    size_t spans;
} SPAN;

static void wrap_span_line(size_t first, size_t end, size_t line, void *user, double width)
{
    (void)width;
    SPAN *sp = (SPAN *)user;
    // Cuts the wanted range down to this line. A selected space that ended a line lies in no line
    // and adds no span.
    size_t s = first > sp->lo ? first : sp->lo;
    size_t e = end < sp->hi ? end : sp->hi;
    if (s >= e)
        return;
    double x0 = 0, x1;
    for (size_t j = first; j < s; j++)
        x0 += sp->items[j].width;
    x1 = x0;
    for (size_t j = s; j < e; j++)
        x1 += sp->items[j].width;
    if (x0 < x1) {
        if (sp->cb)
            sp->cb(line, sp->user, x0, x1);
        sp->spans++;
    }
}

size_t orv_wrap_span_rects(const ORV_WRAP_ITEM *items, size_t count, size_t a, size_t b, ORV_WRAP_SPAN_CB span_cb,
                           void *user, double max_width)
{
    if (!items || count == 0)
        return 0;
    size_t lo = a < b ? a : b, hi = a < b ? b : a;
    // Only hi needs the clamp: a lo past the end then fails the test below.
    if (hi > count)
        hi = count;
    if (lo >= hi)
        return 0;
    SPAN sp = {items, lo, hi, span_cb, user, 0};
    orv_wrap_layout(items, count, wrap_span_line, &sp, max_width);
    return sp.spans;
}
