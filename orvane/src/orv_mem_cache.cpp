/* Memory cache: one mutex around a recency list; values in use (refs > 0)
   are never dropped, so the cache may sit above budget while they are. */
#include "orv_mem_cache.h"

#include "orv_hash.h"
#include "orv_log.h"

namespace {

// Keeps values in a list ordered by last use; a key is found by walking the list from the head and
// comparing hashes, so a lookup takes time linear in the number of entries. Get and put each hand
// out a counted reference, which the caller gives back to release by value pointer, not by key.
// Put and release then trim the list to the budget, while clear trims it whatever the budget.
// Outside creation and destruction, the list, the counters and the reference counts change only
// under the lock, which the helpers here expect to be held.
const uint64_t MC_SEED = ((uint64_t)'O' << 24) | ((uint64_t)'M' << 16) | ((uint64_t)'C' << 8) | (uint64_t)'1';

uint64_t key_hash(const void *key, size_t key_len)
{
    uint64_t h[2];
    static const unsigned char nothing = 0;
    // An empty key may come with a null pointer, so the hash is given a real address with length
    // zero.
    MurmurHash3_x64_128(key_len ? key : &nothing, key_len, MC_SEED, h);
    return h[0];
}

// Hash and length are compared first, so memcmp runs only on likely matches and settles hash
// collisions. It is skipped for the empty key, whose stored pointer is null.
ORV_MEM_CACHE_ENTRY *lookup(ORV_MEM_CACHE *c, uint64_t h, const void *key, size_t key_len)
{
    for (ORV_MEM_CACHE_ENTRY *e = c->head; e; e = e->next)
        if (e->key_hash == h && e->key_len == key_len && (key_len == 0 || memcmp(e->key, key, key_len) == 0))
            return e;
    return nullptr;
}

void unlink_entry(ORV_MEM_CACHE *c, ORV_MEM_CACHE_ENTRY *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        c->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        c->tail = e->prev;
    e->prev = e->next = nullptr;
}

void push_head(ORV_MEM_CACHE *c, ORV_MEM_CACHE_ENTRY *e)
{
    e->prev = nullptr;
    e->next = c->head;
    if (c->head)
        c->head->prev = e;
    else
        c->tail = e;
    c->head = e;
}

// destroy_value runs here with the lock held, so the callback must not call back into the same
// cache.
void drop(ORV_MEM_CACHE *c, ORV_MEM_CACHE_ENTRY *e)
{
    unlink_entry(c, e);
    c->bytes -= e->size;
    c->count--;
    if (c->destroy_value && e->value)
        c->destroy_value(e->value);
    free(e->key);
    free(e);
}

/* Drops unreferenced entries from the tail; all of them when `all`. */
void trim(ORV_MEM_CACHE *c, bool all)
{
    ORV_MEM_CACHE_ENTRY *e = c->tail;
    // With budget 100 and 120 bytes held, dropping an idle 40-byte tail leaves 80 and ends the
    // walk.
    while (e && (all || c->bytes > c->budget)) {
        // Read before drop() frees the entry.
        ORV_MEM_CACHE_ENTRY *prev = e->prev;
        if (e->refs == 0)
            drop(c, e);
        e = prev;
    }
}

} // namespace

extern "C" ORV_MEM_CACHE *orv_mem_cache_new(uint64_t budget, void (*destroy_value)(void *value))
{
    ORV_MEM_CACHE *cache;
    ORV_CALLOC(cache, 1, ORV_MEM_CACHE);
    ORV_ASSERT(cache, nullptr);
    if (pthread_mutex_init(&cache->lock, nullptr) != 0) {
        orv_log(LOG_ERR, "orv_mem_cache: cannot make the lock");
        free(cache);
        return nullptr;
    }
    cache->budget = budget;
    cache->destroy_value = destroy_value;
    return cache;
}

// Frees entries even while they are referenced and takes no lock, so no thread may still use the
// cache or a value from it.
extern "C" void orv_mem_cache_destroy(ORV_MEM_CACHE **cache)
{
    if (!cache || !*cache)
        return;
    ORV_MEM_CACHE *c = *cache;
    ORV_MEM_CACHE_ENTRY *e = c->tail;
    while (e) {
        ORV_MEM_CACHE_ENTRY *prev = e->prev;
        if (c->destroy_value && e->value)
            c->destroy_value(e->value);
        free(e->key);
        free(e);
        e = prev;
    }
    pthread_mutex_destroy(&c->lock);
    free(c);
    *cache = nullptr;
}

extern "C" void *orv_mem_cache_get(ORV_MEM_CACHE *cache, const void *key, size_t key_len)
{
    if (!cache || (!key && key_len))
        return nullptr;
    uint64_t h = key_hash(key, key_len);
    pthread_mutex_lock(&cache->lock);
    void *value = nullptr;
    ORV_MEM_CACHE_ENTRY *e = lookup(cache, h, key, key_len);
    if (e) {
        // Counted before the lock is released, so another thread's trim cannot drop the value on
        // its way to the caller.
        e->refs++;
        unlink_entry(cache, e);
        push_head(cache, e);
        value = e->value;
    }
    pthread_mutex_unlock(&cache->lock);
    return value;
}

// On success the cache owns the value; on null it stays with the caller. If the key exists, the
// stored value wins, so callers must go on with the returned pointer.
extern "C" void *orv_mem_cache_put(ORV_MEM_CACHE *cache, const void *key, size_t key_len, void *value, uint64_t size)
{
    if (!cache || !value || (!key && key_len))
        return nullptr;
    uint64_t h = key_hash(key, key_len);
    pthread_mutex_lock(&cache->lock);
    ORV_MEM_CACHE_ENTRY *e = lookup(cache, h, key, key_len);
    if (e) {
        e->refs++;
        unlink_entry(cache, e);
        push_head(cache, e);
        void *stored = e->value;
        pthread_mutex_unlock(&cache->lock);
        // Putting the stored pointer again must not destroy it.
        if (cache->destroy_value && value != stored)
            cache->destroy_value(value);
        return stored;
    }
    ORV_MEM_CACHE_ENTRY *entry;
    ORV_CALLOC(entry, 1, ORV_MEM_CACHE_ENTRY);
    if (!entry) {
        pthread_mutex_unlock(&cache->lock);
        return nullptr;
    }
    if (key_len) {
        ORV_CALLOC(entry->key, key_len, unsigned char);
        if (!entry->key) {
            free(entry);
            pthread_mutex_unlock(&cache->lock);
            return nullptr;
        }
        memcpy(entry->key, key, key_len);
    }
    entry->key_hash = h;
    entry->key_len = key_len;
    entry->value = value;
    entry->size = size;
    // The caller's reference also shields the new entry from the trim below, even when it alone
    // exceeds the budget.
    entry->refs = 1;
    push_head(cache, entry);
    cache->count++;
    cache->bytes += size;
    trim(cache, false);
    pthread_mutex_unlock(&cache->lock);
    return value;
}

extern "C" int orv_mem_cache_release(ORV_MEM_CACHE *cache, void *value)
{
    if (!cache || !value)
        return 0;
    pthread_mutex_lock(&cache->lock);
    int done = 0;
    for (ORV_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next)
        if (e->value == value && e->refs > 0) {
            e->refs--;
            // This may free e itself, so the loop must end without reading e->next.
            trim(cache, false);
            done = 1;
            break;
        }
    pthread_mutex_unlock(&cache->lock);
    return done;
}

extern "C" void orv_mem_cache_clear(ORV_MEM_CACHE *cache)
{
    if (!cache)
        return;
    pthread_mutex_lock(&cache->lock);
    trim(cache, true);
    pthread_mutex_unlock(&cache->lock);
}

extern "C" uint64_t orv_mem_cache_count(ORV_MEM_CACHE *cache)
{
    if (!cache)
        return 0;
    pthread_mutex_lock(&cache->lock);
    uint64_t n = cache->count;
    pthread_mutex_unlock(&cache->lock);
    return n;
}

extern "C" uint64_t orv_mem_cache_bytes(ORV_MEM_CACHE *cache)
{
    if (!cache)
        return 0;
    pthread_mutex_lock(&cache->lock);
    uint64_t n = cache->bytes;
    pthread_mutex_unlock(&cache->lock);
    return n;
}
