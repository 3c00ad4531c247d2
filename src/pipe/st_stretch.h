/* Astro stretch: removal of a smooth background gradient, then a black point
   per channel and the midtones transfer function, for linear sky pictures. */
#pragma once

#include "pipe/pipe_image.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

/* The edit's gradient removal, black points and midtones, in place. 0 when
   done or nothing is set, -1 for a missing argument or a failed gradient
   removal (image unchanged). */
int st_stretch_apply(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit);
/* Fits a polynomial of `degree` (1..3) to robust background samples on a grid
   of 24 columns and subtracts its variation, keeping the median level. 0 when
   done or when it does not apply (degree below 1, under 48 pixels wide, too
   short for its grid); -1 for a missing image, no memory or a failed fit. */
int st_stretch_gradient(PIPE_IMAGE *image, int degree);
/* Measures a gradient-removed copy of the image and writes black points and
   an amount that bring the background to 0.0508 into the edit (its gradient
   setting is read, not changed). 0, or -1 with the edit unchanged. */
int st_stretch_auto(const PIPE_IMAGE *image, struct EDIT_PARAMS *edit);
/* Midtones transfer function: maps 0 to 0, m to 0.5 and 1 to 1. */
double st_stretch_mtf(double x, double m);
/* The midtones balance of an amount: 0.5 x 10^(-amount / 25). */
double st_stretch_midtones(float amount);
/* 1 when the edit is missing or asks for nothing of the stretch, else 0. */
int st_stretch_is_identity(const struct EDIT_PARAMS *edit);

#ifdef __cplusplus
}
#endif
