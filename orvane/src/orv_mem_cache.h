/* Thread-safe, reference-counted in-memory cache of values under byte keys,
   least recently used dropped first within a byte budget. */
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_MEM_CACHE_ENTRY {
    struct ORV_MEM_CACHE_ENTRY *prev; /* toward head */
    struct ORV_MEM_CACHE_ENTRY *next; /* toward tail */
    uint64_t key_hash;
    unsigned char *key; /* null for the empty key */
    uint64_t key_len;
    void *value;
    uint64_t size;
    int32_t refs;
} ORV_MEM_CACHE_ENTRY;

typedef struct ORV_MEM_CACHE {
    pthread_mutex_t lock;
    ORV_MEM_CACHE_ENTRY *head; /* most recent */
    ORV_MEM_CACHE_ENTRY *tail; /* least recent */
    uint64_t count;
    uint64_t bytes;
    uint64_t budget;
    void (*destroy_value)(void *value);
} ORV_MEM_CACHE;

ORV_MEM_CACHE *orv_mem_cache_new(uint64_t budget, void (*destroy_value)(void *value));
void orv_mem_cache_destroy(ORV_MEM_CACHE **cache);
void *orv_mem_cache_get(ORV_MEM_CACHE *cache, const void *key, size_t key_len);
void *orv_mem_cache_put(ORV_MEM_CACHE *cache, const void *key, size_t key_len, void *value, uint64_t size);
int orv_mem_cache_release(ORV_MEM_CACHE *cache, void *value);
void orv_mem_cache_clear(ORV_MEM_CACHE *cache);
uint64_t orv_mem_cache_count(ORV_MEM_CACHE *cache);
uint64_t orv_mem_cache_bytes(ORV_MEM_CACHE *cache);

#ifdef __cplusplus
}
#endif
