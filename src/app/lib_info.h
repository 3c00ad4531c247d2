/* The libraries and outside programs the program works with: one row each,
   for the libraries window, and as text lines for the About window. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIB_INFO_ROWS 14

enum {
    LIB_INFO_BUILT_IN = 0,
    LIB_INFO_LOADED = 1,
    LIB_INFO_NOT_FOUND = 2,
    LIB_INFO_NOT_IN_BUILD = 3,
    LIB_INFO_PROGRAM = 4,
};

typedef struct LIB_INFO {
    const char *name;
    const char *use;
    char version[64]; /* empty when unknown */
    int32_t state;
    char detail[160];
} LIB_INFO;

/* Fills the first min(capacity, 14) rows in their fixed order; how many.
   `converter` is the DNG converter setting, null or empty for the default. */
int lib_info_collect(LIB_INFO *rows, int capacity, const char *converter);
const char *lib_info_state_name(int state);
/* One line per row, "name version (state)" or "name (state)", without a
   newline at the end; cut where the buffer ends. Returns `buffer`. */
char *lib_info_text(char *buffer, size_t size, const char *converter);

/* `text` into `out`, at most `max` bytes (and what `out` holds); a longer
   text is cut between characters and ends in "…" within those bytes.
   Returns `out`. */
char *lib_info_cut(char *out, size_t size, const char *text, int max);

#ifdef __cplusplus
}
#endif
