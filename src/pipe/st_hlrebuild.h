/* Highlight clip levels of a sensor picture and the rebuilding of clipped
   channels: opposed inpainting (0), plain clip (1), colour propagation (2). */
#pragma once

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clips: red, green, blue level of a saturated site. 0, or -1 when the picture
   has no mosaic or a channel has no level. */
int st_hlrebuild_clips(const RAW_IMAGE *picture, float *clips);
/* 0 on success or nothing to do, -1 on failure. */
int st_hlrebuild_apply(PIPE_IMAGE *image, const float *clips, unsigned mode);

#ifdef __cplusplus
}
#endif
