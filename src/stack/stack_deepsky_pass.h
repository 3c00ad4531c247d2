/* One deep-sky combine pass: every planned frame developed, resampled onto
   the canvas, brought to the reference's background and spread, cached on
   disk as 16-bit codes, then combined strip by strip with rejection. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_calib.h"
#include "stack/stack_fit.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A cached value: 0 none, else (v + offset) x scale rounded, 1..65535. */
#define DS_CODE_SCALE 13107.0f
#define DS_CODE_OFFSET 0.125f
/* Bytes of one strip of every frame's codes. */
#define DS_STRIP_BYTES ((size_t)268435456)

typedef struct DS_PASS {
    const size_t *order;    /* source frames, the reference first */
    size_t count;
    const STACK_MAP *maps;  /* per entry: canvas position to frame position */
    const float *weights;   /* per entry */
    uint32_t width;         /* canvas before the drizzle scale */
    uint32_t height;
    int32_t scale;          /* 1 to 3 */
    int32_t warp_first;     /* resample the reference too (drizzle, mosaic) */
    float ref_median[3];    /* written: the reference's channel medians */
} DS_PASS;

uint16_t ds_code(float v);
/* The calibrated base image of one frame; raw_out (may be null) gets the
   sensor frame. */
int develop(STACK_SOURCE *source, size_t index, const STACK_CALIB *calib, PIPE_IMAGE **image_out,
            RAW_IMAGE **raw_out);
/* develop for finding stars: single-pixel spikes (hot pixels) are taken out
   of the mosaic first, so raw_out gets that changed copy. */
int develop_for_stars(STACK_SOURCE *source, size_t index, const STACK_CALIB *calib, PIPE_IMAGE **image_out,
                      RAW_IMAGE **raw_out);
int one_pass(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *options, DS_PASS *pass,
             const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress, RAW_IMAGE **raw_out,
             PIPE_IMAGE **image_out);

#ifdef __cplusplus
}
#endif
