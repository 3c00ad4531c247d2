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

/* One usable OpenCL device, for the settings window. */
typedef struct ACCEL_DEVICE {
    char platform_name[96];
    char platform_version[96];
    char device_name[128];
    char device_version[96];
    char driver_version[64];
    int32_t graphics_card;
} ACCEL_DEVICE;

/* Serialises every use of the device; made by the backend choice's init. */
extern struct ALLEGRO_MUTEX *accel_lock;

/* Chooses the backend: mode 0 automatic (times an edit pass on both), 1 the
   processor, 2 OpenCL; no_opencl refuses OpenCL whatever the mode. Returns
   the backend. Safe to call again; each call first stops OpenCL. */
int accel_init(int mode, int no_opencl);
/* Stops OpenCL and returns to the processor. */
void accel_shutdown(void);

int accel_backend(void);
const char *accel_backend_name(void);
const char *accel_backend_reason(void);
/* 1 with the name of a usable OpenCL device in `buf`, else 0 with `buf`
   emptied. Loads the OpenCL loader when needed; starts nothing. */
int accel_opencl_probe(char *buf, size_t size);
/* The device name the next start looks for first (null or empty: choose). */
void accel_opencl_set_device(const char *name);
/* Fills up to `max` usable devices; how many. */
int accel_opencl_devices(ACCEL_DEVICE *array, int max);
/* 1 while the OpenCL binding is started with every kernel. */
int accel_opencl_ready(void);
/* 1 when ready and the stacking kernels sum in double precision. */
int accel_opencl_stack_exact(void);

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

/* For tests: the timed edit pass of the automatic choice is asked of `fn`
   (backend 0 or 1; seconds, or below 0 when it could not run) instead of
   the clock; null restores the real pass. */
typedef double (*ACCEL_PASS_TIMER)(int backend);
void _accel_set_pass_timer(ACCEL_PASS_TIMER fn);

#ifdef __cplusplus
}
#endif
