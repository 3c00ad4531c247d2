/* Colour-space arithmetic around the linear sRGB-primaries working space:
   the camera matrix passes and the four output gamuts. */
#pragma once

#include "pipe/pipe_image.h"

#define ST_GAMUT_COUNT 4

/* Working RGB to the linear RGB of gamut `index` (9 floats, row-major).
   0, or -1 with the identity written for an unknown index or a failed
   inversion. */
int st_colorspace_gamut_matrix(int index, float *matrix);
/* The gamut's transfer encoding, clipped to 0..1. */
float st_colorspace_gamut_encode(float value, int index);
/* Red, green, blue and white x, y of the gamut (8 doubles). 0, or -1. */
int st_colorspace_gamut_primaries(int index, double *xy);
/* The gamut's name; "sRGB" for an unknown index. */
const char *st_colorspace_gamut_name(int index);

/* Every pixel p becomes matrix x p (3 rows of 4, first three columns). */
int st_colorspace_to_srgb(PIPE_IMAGE *image, const float matrix[3][4]);
/* As above, blended toward `saturated` x p by st_saturated_matrix_weight;
   exactly the plain pass for a null `saturated`. */
int st_colorspace_to_srgb_saturated(PIPE_IMAGE *image, const float matrix[3][4], const float saturated[3][4], float level);
/* 0..1: how far a pixel is both saturated and bright past `level`. */
float st_saturated_matrix_weight(const float *p, float level);
