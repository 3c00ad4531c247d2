/* Reading RAWs the decoder refuses through a DNG of them: one saved beside
   the RAW, one converted earlier and kept in the "dng" cache folder, or one
   the external converter makes now (one conversion at a time). */
#pragma once

#include <stddef.h>

#include "orv_disk_cache.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a lock (then nothing is converted); a second call does
   nothing. Removes conversions kept under the older names. */
int raw_dng_init(void);
/* Stops a running conversion, destroys the lock and closes the cache. */
void raw_dng_shutdown(void);
ORV_DISK_CACHE *raw_dng_cache(void);
/* Conversions unused for longer than `seconds` removed; their count. */
int raw_dng_expire(long long seconds);
/* Program run as: program convert RAW OUTPUT. NULL or "" gives "dnglab".
   Clears the missing-converter flag and the failed keys. */
void raw_dng_set_converter(const char *program);
/* Longest run of the converter before it is stopped (default 300 s); a
   value of 0 or less restores the default. */
void raw_dng_set_time_limit(int milliseconds);
/* 1 with the DNG's path in `out`, else 0. */
int raw_dng_find(const char *path, int allow_convert, char *out, size_t size);
int raw_dng_is_legacy_name(const char *name);
const char *raw_decoder_version(void);

/* Cache key of a RAW: FNV-1a over the path, then its size and modification
   time, 8 bytes each, least significant first; never 0. */
unsigned long long raw_dng_key(const char *path, long long size, long long mtime);

#ifdef __cplusplus
}
#endif
