/* Highlight rebuilding by colour propagation (mode 2): the colour of the
   bright, smooth, unclipped surroundings is spread over the clipped regions
   on a coarse grid and each clipped pixel is rebuilt from the spread colour
   that best matches its hue. Runs on the calling thread alone. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clips: the red, green and blue clip levels in the image's units. 0 when
   done or nothing is clipped, -1 for a missing argument or no memory for the
   working planes (the image is then as it was, but for the 65535 round trip). */
int st_hlrebuild_propagate(PIPE_IMAGE *image, const float *clips);

#ifdef __cplusplus
}
#endif
