/* Brings a merged HDR image into a displayable range, in place: the log
   luminance is split into a smooth base (a self-guided filter on a
   quarter-size grid) and the detail on it; the base is compressed around
   its median, the detail put back, the bright end lowered onto `white`.
   Every pixel's channels are multiplied by one gain, so colour is kept. */
#pragma once

#include <stddef.h>

#include "hdr/hdr_options.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 (missing or empty image, memory; the image is then unchanged).
   `options` null: the defaults. */
int hdr_tonemap_with(PIPE_IMAGE *image, const HDR_OPTIONS *options);
int hdr_tonemap(PIPE_IMAGE *image);
/* The share-th quantile of log2 values, to 33/4096 stop over -21 to +12. */
float percentile(const float *values, size_t count, float share);

#ifdef __cplusplus
}
#endif
