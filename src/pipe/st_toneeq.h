/* Tone equaliser: nine exposure corrections by the smoothed scene luminance
   of each pixel's neighbourhood (a guided filter on a reduced grid). */
#pragma once

#include "pipe/pipe_image.h"

/* `corrections`: nine EV values for luminance 2^-8 .. 1; `weights`: the three
   channel weights of luminance as the image stands. 0 when done or neutral,
   -1 for missing arguments or no memory (the image is then unchanged). */
int st_toneeq_apply(PIPE_IMAGE *image, const float *corrections, const float *weights);
/* The correction in EV at smoothed log2 luminance v (Catmull-Rom through the
   nine values at -8 .. 0); 0 for missing corrections. */
float st_toneeq_correction(const float *corrections, float v);

/* Internal, exposed for tests: the grid's reduction factor for a size. */
uint32_t _st_toneeq_factor(uint32_t width, uint32_t height);
