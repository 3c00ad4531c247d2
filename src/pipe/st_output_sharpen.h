/* Sharpening for the output medium, run on an export after its resize. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Unsharp mask of the encoded luminance (Y^(1/2.2)) blurred with `radius`;
   differences below `threshold` are left alone. 0 (also without change for
   an amount of 0 or less), or -1 for a missing image, a radius of 0 or less
   or no memory for its planes. */
int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold);

#ifdef __cplusplus
}
#endif
