/* Selective colour: hue, saturation and lightness changes interpolated at
   each pixel's own hue from eight hue ranges. */
#pragma once

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* Every pixel of the image (or band) in place. -1 for missing arguments. */
int st_hsl_apply(PIPE_IMAGE *image, const EDIT_HSL *settings);
/* One pixel into `output`; a copy when the pixel is grey, black or the
   settings are missing. */
void st_hsl_adjust_pixel(const EDIT_HSL *settings, const float *input, float *output);
