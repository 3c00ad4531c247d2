/* Simple demosaicing: bilinear, half size and binned, the two-by-two pattern
   test and the demosaic range. */
#pragma once

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the channels of (0,0), (0,1), (1,0), (1,1) when the sensor repeats a
   two-by-two R, G, B pattern. */
int st_demosaic_pattern(const RAW_IMAGE *raw, int pattern[4]);
int st_demosaic_bilinear(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);
/* The same for the pixels within `frame` of an edge only (every pixel when
   frame is 0 or the pattern is not a 2 x 2 one): for a demosaic that fills
   the rest itself. */
int st_demosaic_bilinear_frame(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image, uint32_t frame);
int st_demosaic_half(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);
int st_demosaic_binned(const RAW_IMAGE *raw, PIPE_IMAGE *image, uint32_t k);
float st_demosaic_range(const RAW_IMAGE *raw, const float extra[3]);

#ifdef __cplusplus
}
#endif
