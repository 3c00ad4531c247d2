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

#ifdef __cplusplus
}
#endif
