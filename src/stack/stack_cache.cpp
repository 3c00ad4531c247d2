/* Each call opens and closes its own file, so callers write and read whole
   bands; values are 16 bits to halve the disk traffic. */
#include "stack/stack_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "orv_log.h"

namespace {

// Keeps frames on disk as bare 16-bit rows, one file per frame, so that many frames can be
// combined in bands. stack_cache_new only fixes the shape and the name prefix; a file appears with
// the first stack_cache_write of its frame, whose bands must come in order from row 0.
// stack_cache_read seeks to a band already written, and stack_cache_free deletes the files flagged
// in written. The serial counts up atomically, so caches made at once on several threads get
// different names.
std::atomic<unsigned> cache_serial{0};

void frame_name(const STACK_CACHE *cache, size_t frame, char *buf, size_t size)
{
    snprintf(buf, size, "%s-%06zu.bin", cache->prefix, frame);
}

bool rows_fit(const STACK_CACHE *cache, size_t frame, unsigned first_row, unsigned row_count, const void *values)
{
    // The sum is taken in 64 bits; in 32 a huge first_row could wrap round and pass the test.
    return cache && values && frame < cache->frames && row_count > 0 &&
           (uint64_t)first_row + row_count <= cache->rows;
}

} // namespace

extern "C" STACK_CACHE *stack_cache_new(const char *folder, size_t frames, unsigned rows, size_t row_values)
{
    const unsigned serial = cache_serial.fetch_add(1) + 1;
    if (!folder || frames == 0 || rows == 0 || row_values == 0)
        return NULL;
    STACK_CACHE *cache = NULL;
    ORV_CALLOC(cache, 1, STACK_CACHE);
    if (!cache)
        return NULL;
    ORV_CALLOC(cache->written, frames, unsigned char);
    if (!cache->written) {
        free(cache);
        return NULL;
    }
    snprintf(cache->prefix, sizeof cache->prefix, "%s/stack-%lx-%lx-%u", folder, (unsigned long)time(NULL),
             (unsigned long)((uintptr_t)cache & 0xffffff), serial);
    cache->frames = frames;
    cache->rows = rows;
    cache->row_values = row_values;
    return cache;
}

extern "C" int stack_cache_write(STACK_CACHE *cache, size_t frame, unsigned first_row, unsigned row_count,
                                 const uint16_t *values)
{
    if (!rows_fit(cache, frame, first_row, row_count, values))
        return -1;
    char name[1024];
    frame_name(cache, frame, name, sizeof name);
    FILE *f = fopen(name, first_row == 0 ? "wb" : "ab");
    if (!f) {
        orv_log(LOG_ERR, "stack cache: cannot write %s", name);
        return -1;
    }
    // Set before the write, so that stack_cache_free also removes a file left incomplete by an
    // error.
    cache->written[frame] = 1;
    const size_t count = (size_t)row_count * cache->row_values;
    const size_t done = fwrite(values, sizeof *values, count, f);
    // fclose stands first so that the file is closed even after a short write. It flushes too, so
    // a full disk may show only here.
    if (fclose(f) != 0 || done != count) {
        orv_log(LOG_ERR, "stack cache: cannot write %s, is the disk full?", name);
        return -1;
    }
    return 0;
}

extern "C" int stack_cache_read(STACK_CACHE *cache, size_t frame, unsigned first_row, unsigned row_count,
                                uint16_t *values)
{
    if (!rows_fit(cache, frame, first_row, row_count, values) || !cache->written[frame])
        return -1;
    char name[1024];
    frame_name(cache, frame, name, sizeof name);
    FILE *f = fopen(name, "rb");
    if (!f) {
        orv_log(LOG_ERR, "stack cache: cannot read %s", name);
        return -1;
    }
    const size_t count = (size_t)row_count * cache->row_values;
    // Widened before multiplying, so large files do not overflow: row 100 of 6000 values starts at
    // byte 1,200,000.
    const off_t at = (off_t)first_row * (off_t)cache->row_values * 2;
    const bool ok = fseeko(f, at, SEEK_SET) == 0 && fread(values, sizeof *values, count, f) == count;
    fclose(f);
    if (!ok) {
        orv_log(LOG_ERR, "stack cache: %s is shorter than it should be", name);
        return -1;
    }
    return 0;
}

extern "C" void stack_cache_free(STACK_CACHE **cache)
{
    if (!cache || !*cache)
        return;
    STACK_CACHE *c = *cache;
    char name[1024];
    for (size_t i = 0; i < c->frames; i++) {
        if (!c->written[i])
            continue;
        frame_name(c, i, name, sizeof name);
        if (remove(name) != 0)
            orv_log(LOG_WARNING, "stack cache: %s could not be removed", name);
    }
    free(c->written);
    free(c);
    *cache = NULL;
}
