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
/* Asks for huge pages over a large fresh buffer (nothing for small ones);
   pipe_image_new does it for every image's pixels. */
void pipe_huge_pages(void *memory, size_t bytes);

/* Runs `callback` over row bands of 32 rows or more (at most 64 bands), the
   caller's thread taking the first. Every band runs; -1 when any failed. */
int pipe_image_parallel(PIPE_IMAGE *image, PIPE_BAND_FN callback, void *user);

/* Box mean by the smallest whole factor that fits the maxima (0: no limit). */
PIPE_IMAGE *pipe_image_reduce(const PIPE_IMAGE *image, uint32_t max_width, uint32_t max_height);

/* The factor pipe_image_reduce uses (1 when a side is below it); shared with
   the bitmap output so both cut the same blocks. */
uint32_t pipe_image_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

/* Exact-size copy: exact-area shrink, centre-aligned linear enlarge. */
PIPE_IMAGE *pipe_image_resample(const PIPE_IMAGE *image, uint32_t width, uint32_t height);

/* First row of a band inside the image it was cut from. */
static inline uint32_t pipe_image_band_row(const PIPE_IMAGE *image, const PIPE_IMAGE *band)
{
    return (uint32_t)((band->rgb - image->rgb) / ((int64_t)image->width * 3));
}
