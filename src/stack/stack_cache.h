/* The deep-sky frame cache: one file of raw 16-bit rows per frame in a cache
   folder, so that stacks of hundreds of frames are combined band by band.
   Freeing the cache removes exactly the files it wrote. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct STACK_CACHE {
    char prefix[992];      /* folder/stack-<time>-<address>-<serial> */
    size_t frames;
    unsigned rows;         /* rows per frame */
    size_t row_values;     /* 16-bit values per row */
    unsigned char *written; /* one flag per frame: its file was opened for writing */
} STACK_CACHE;

STACK_CACHE *stack_cache_new(const char *folder, size_t frames, unsigned rows, size_t row_values);
/* Row 0 starts the frame's file afresh; later rows append, in order. 0 or -1. */
int stack_cache_write(STACK_CACHE *cache, size_t frame, unsigned first_row, unsigned row_count,
                      const uint16_t *values);
int stack_cache_read(STACK_CACHE *cache, size_t frame, unsigned first_row, unsigned row_count, uint16_t *values);
void stack_cache_free(STACK_CACHE **cache);

#ifdef __cplusplus
}
#endif
