/* The one way a batch over several photographs says what part of it failed,
   as the export's result does: what was done, of how many, how many failed,
   and the first failure's name and reason. Pure text; any thread. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The batch's outcome into `out` (`size` bytes, always ended):
   "<lead> <done> of <total>, <failed> failed. <name>: <reason>", with
   failed = total - done. A long name is cut with "…" before the reason is,
   so the reason shows on a status line. Null texts count as empty; 0, or -1
   for a null or empty `out`. */
int batch_text_failed(char *out, size_t size, const char *lead, int done, int total, const char *name,
                      const char *reason);

/* What a batch could not do: how many, and the first one's file name and
   reason. */
typedef struct BATCH_FAILURES {
    int count;
    char first_name[256];
    char first_reason[256];
} BATCH_FAILURES;

void batch_failures_clear(BATCH_FAILURES *failures);
/* Counts one more; the first one's name (the last part of `path`) and
   reason are kept. */
void batch_failures_add(BATCH_FAILURES *failures, const char *path, const char *reason);
/* batch_text_failed's text for `done` of done + count: 1, or 0 with `out`
   untouched when nothing failed. */
int batch_failures_text(const BATCH_FAILURES *failures, const char *lead, int done, char *out, size_t size);

#ifdef __cplusplus
}
#endif
