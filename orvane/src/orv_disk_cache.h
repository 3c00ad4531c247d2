/* A folder of files named by the hash of arbitrary byte keys, bounded by
   total size (least recently used first) or by age. No index: the listing is
   the whole state, so entries of earlier runs are found again. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_DISK_CACHE {
    char *dir;
} ORV_DISK_CACHE;

ORV_DISK_CACHE *orv_disk_cache_open(const char *dir);
void orv_disk_cache_close(ORV_DISK_CACHE **cache);
const char *orv_disk_cache_dir(const ORV_DISK_CACHE *cache);
int orv_disk_cache_path(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                        char *out, size_t out_size);
int orv_disk_cache_put(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                       const void *data, size_t data_len);
int orv_disk_cache_get(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                       size_t max_len, void **data, size_t *len);
int orv_disk_cache_remove(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix);
int orv_disk_cache_size(const ORV_DISK_CACHE *cache, uint64_t *total);
int orv_disk_cache_prune(const ORV_DISK_CACHE *cache, uint64_t limit);
int orv_disk_cache_prune_group(ORV_DISK_CACHE *const *caches, int count, uint64_t limit);
int orv_disk_cache_expire(const ORV_DISK_CACHE *cache, int64_t max_age);

#ifdef __cplusplus
}
#endif
