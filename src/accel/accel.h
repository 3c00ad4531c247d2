/* The acceleration front door: the only way into the OpenCL operations. Each
   door does the whole job on the device and answers 0, or declines with -1 and
   leaves the caller's data untouched so its processor path runs. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"

struct EDIT_PARAMS;
struct ALLEGRO_MUTEX;

#ifdef __cplusplus
extern "C" {
#endif

/* The per-pixel pass the stage order hands to accel_edit_pixels. */
typedef struct ACCEL_EDIT_PASS {
    float wb[3];
    int32_t has_vignette;
    float vig_amount;
    float vk1, vk2, vk3;
    int32_t has_tone;
    const float *tone; /* 1024 entries over 0..4 */
    float matrix[18];  /* colour matrix, then the matrix for saturated colours */
    int32_t has_curve;
    const float *curves; /* 3 x 1024 */
    float toe;
    float margin;
    const float *lmap;
    int32_t lmap_w, lmap_h;
    int32_t lmap_factor;
} ACCEL_EDIT_PASS;

/* Serialises every use of the device; made by the backend choice's init. */
extern struct ALLEGRO_MUTEX *accel_lock;

int accel_backend(void);
const char *accel_backend_name(void);
const char *accel_backend_reason(void);
/* 1 with the name of a usable OpenCL device in `buf`, else 0 with `buf`
   emptied. Loads the OpenCL loader when needed; starts nothing. */
int accel_opencl_probe(char *buf, size_t size);

int accel_edit_pixels(PIPE_IMAGE *image, const ACCEL_EDIT_PASS *pass);
int accel_demosaic(const float *mosaic, uint32_t width, uint32_t height, const int cfa[4],
                   PIPE_IMAGE *out);
int accel_detail_apply(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit);
/* settings: method, klo, khi, plo, phi, code_scale, code_offset (seven 32-bit values). */
int accel_stack_combine(const uint16_t *strip, uint32_t frames, uint32_t frame_len,
                        const float *weights, const void *settings, float *out);
int accel_stack_grade(const float *plane, uint32_t width, uint32_t height, uint32_t factor,
                      double *result);
int accel_stack_ncc(const float *ref, const float *window, uint32_t width, uint32_t height,
                    uint32_t radius, double *out);

#ifdef __cplusplus
}
#endif
