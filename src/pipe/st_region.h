/* Adjustment regions: the per-pixel adjustment they share with the global
   Contrast slider (contrast curve around mid-grey, then a highlight shoulder). */
#pragma once

#include "pipe/pipe_image.h"

/* The edit's global contrast (-100..100) on every pixel of the image (or
   band) in place; 0 changes nothing. -1 for a null image or null pixels. */
int st_contrast_apply(PIPE_IMAGE *image, float contrast);
