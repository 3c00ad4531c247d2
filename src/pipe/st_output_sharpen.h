/* Sharpening for the output medium, run on an export after its resize. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Unsharp mask of the encoded luminance: `radius` is the blur's sigma in
   pixels, `amount` multiplies the difference (1 adds it once), differences
   below `threshold` (encoded units) are left alone. 0 when done or when the
   amount is 0 or less (nothing allocated); -1 for a missing image, a radius
   of 0 or less, or no memory for its planes (image unchanged). */
int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold);

#ifdef __cplusplus
}
#endif
