/* Per-pixel operations of the final clamp pass: gamut pull and soft
   compression, the highlight shoulder, the camera look, and the map of local
   highlight levels that steers them. Pixels are three linear floats. */
#pragma once

#include "pipe/pipe_image.h"

/* Look table: 72 hues x 11 chromas x 13 levels of eight floats each. */
#define ST_LOOK_HUES 72
#define ST_LOOK_CHROMAS 11
#define ST_LOOK_LEVELS 13

/* The eight surrounding cells (cell indices, not float offsets), their
   trilinear weights and the fade-in factor of one pixel. */
typedef struct ST_LOOK_CORNERS {
    int cell[8];
    float weight[8];
    float fade;
} ST_LOOK_CORNERS;

/* `matrix`: working-to-gamut, 9 floats, or null for the working gamut;
   `level` <= 0: off. */
void st_gamut_pull(float *pixel, const float *matrix, float level);
void st_gamut_pull_lit(float *pixel, const float *matrix, float level, float lift);
void st_gamut_compress(float *pixel, float level);
void st_gamut_compress_lit(float *pixel, float level, float lift);

void st_highlight_shoulder(float *pixel, float highlight_level, float amount, float top);

/* 1 with the corners filled when the look applies, else 0. */
int st_look_corners(const float *pixel, ST_LOOK_CORNERS *corners, float highlight_level);
/* Looks up with `before` (the pixel entering the pass), changes `pixel`. */
void st_look_apply(float *pixel, const float *before, const float *table, float highlight_level, float weight);

/* Each pixel's brightest channel, box-averaged over (2 radius + 1) squared,
   the window cut at the edges. width x height floats for free(), or null. */
float *st_highlight_levels(const PIPE_IMAGE *image, int radius);
