/* Keeping a settings-type file that the program refused to read, so that the
   defaults it falls back to are never saved over the user's only copy. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `path` once, verified and never replacing anything, to PATH.bad or
   the first free PATH.bad-N (N from 2); a kept copy with the same bytes is
   reused instead of making another. Logs at warning level, the line starting
   with `area` ("shortcuts", "settings"), naming both files. Returns 1 with
   the kept copy's path in `kept` (may be null), 0 when no copy could be kept
   (logged at error level). */
int vrel_keep_refused(const char *area, const char *path, char *kept, size_t kept_size);

#ifdef __cplusplus
}
#endif
