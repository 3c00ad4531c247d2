/* The develop pipeline's image: interleaved linear float RGB, plus the row-band
   runner every per-pixel stage uses and two ways to change the size. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct PIPE_IMAGE {
    uint32_t width;
    uint32_t height;
    float *rgb;           /* width x height x 3, row-major, no padding */
    float wb_applied[3];  /* multipliers already in the pixels; metadata only */
} PIPE_IMAGE;

/* One band of whole rows sharing the image's pixels; 0 on success. */
typedef int (*PIPE_BAND_FN)(PIPE_IMAGE *band, void *user);

PIPE_IMAGE *pipe_image_new(uint32_t width, uint32_t height);
void pipe_image_free(PIPE_IMAGE **image);
uint64_t pipe_image_bytes(uint32_t width, uint32_t height);
/* As pipe_image_new, but the pixels are left as they come: for a caller
   that writes every one of them. */
PIPE_IMAGE *pipe_image_new_uninit(uint32_t width, uint32_t height);
/* Large working buffers are kept for the next develop of the same size
   instead of being returned to the system, whose fresh pages cost a fault
   and a zeroing each. take: `floats` floats, uninitialised (from the pool
   when it keeps a buffer of that size), or null; give: back to the pool
   (freed when it is full; null is ignored); release: frees every kept
   buffer (when a photograph closes, and by itself when memory runs short).
   Any thread. */
float *pipe_buffer_take(size_t floats);
void pipe_buffer_give(float *buffer, size_t floats);
void pipe_buffer_release(void);
/* pipe_buffer_take into `ptr`, naming the buffer in the log when it fails
   the way ORV_CALLOC does. */
#define PIPE_BUFFER_TAKE(ptr, count)                                                               \
    do {                                                                                           \
        (ptr) = pipe_buffer_take((size_t)(count));                                                 \
        if (!(ptr))                                                                                \
            orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( float ) ) %s at line %d of %s", #ptr,   \
                    (size_t)(count), "out of memory", __LINE__, __FILE__);                         \
    } while (0)
/* Bytes the pool keeps now. */
size_t pipe_buffer_kept(void);
/* Asks for huge pages over a large fresh buffer (nothing for small ones);
   pipe_image_new does it for every image's pixels. */
void pipe_huge_pages(void *memory, size_t bytes);
/* Tells the C allocator to serve blocks under 32 MiB from its heap, so a
   screen-sized picture made and dropped every slider step reuses memory
   rather than mapping (and faulting in) fresh pages each time. Called once
   at start, before other threads exist. */
void pipe_malloc_setup(void);

/* Runs `callback` over row bands of 32 rows or more (at most 64 bands), the
   caller's thread taking the first, the others in no set order: `callback`
   must treat each row alone. Every band runs; -1 when any failed. */
int pipe_image_parallel(PIPE_IMAGE *image, PIPE_BAND_FN callback, void *user);

/* Box mean by the smallest whole factor that fits the maxima (0: no limit). */
PIPE_IMAGE *pipe_image_reduce(const PIPE_IMAGE *image, uint32_t max_width, uint32_t max_height);

/* The factor pipe_image_reduce uses (1 when a side is below it); shared with
   the bitmap output so both cut the same blocks. */
uint32_t pipe_image_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

/* The mean of the k x k block of `image` whose top-left pixel is (x k, y k),
   into out[0..2]: one reduced pixel, the same for the reduction and the
   bitmap output. */
static inline void pipe_image_block_mean(const PIPE_IMAGE *image, uint32_t k, uint32_t x, uint32_t y, float *out)
{
    const uint32_t sw = image->width;
    const float div = (float)k * (float)k;
    const float *top = image->rgb + (size_t)y * k * sw * 3;
    float r = 0, g = 0, b = 0;
    for (uint32_t dy = 0; dy < k; dy++) {
        const float *p = top + ((size_t)dy * sw + (size_t)x * k) * 3;
        for (uint32_t dx = 0; dx < k; dx++, p += 3) {
            r += p[0];
            g += p[1];
            b += p[2];
        }
    }
    out[0] = r / div;
    out[1] = g / div;
    out[2] = b / div;
}

/* Exact-size copy: exact-area shrink, centre-aligned linear enlarge. */
PIPE_IMAGE *pipe_image_resample(const PIPE_IMAGE *image, uint32_t width, uint32_t height);

/* First row of a band inside the image it was cut from. */
static inline uint32_t pipe_image_band_row(const PIPE_IMAGE *image, const PIPE_IMAGE *band)
{
    return (uint32_t)((band->rgb - image->rgb) / ((int64_t)image->width * 3));
}
