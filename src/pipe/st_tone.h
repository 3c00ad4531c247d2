/* Base curve, tone mappers, levels and curves in the encoded domain, and the
   shadow toe: the pieces of the develop's curve tables. */
#pragma once

#include "edit/edit_params.h"
#include "raw/raw_open.h"

/* 1 when the picture carries a camera matrix (a RAW with colour data). */
int st_base_curve_applies(const RAW_IMAGE *raw);
float st_base_curve_map(float x);
/* The base curve times the camera profile's gain (27 half-stop entries). */
float st_base_curve_camera(const float *tone_gains, float x);

/* The edit's tone mapper: 0 base curve, 1 sigmoid, 2 filmic. */
float st_tone_map(const EDIT_PARAMS *edit, float x);
float st_tone_sigmoid(const EDIT_PARAMS *edit, float x);
float st_tone_filmic(const EDIT_PARAMS *edit, float x);

/* Levels and curves of the rgb and one colour channel (1 red, 2 green,
   3 blue), applied in the sRGB-encoded domain; values above 1 keep their
   excess unless a white cut is set. */
float st_levels_curves_map(const EDIT_PARAMS *edit, int channel, float x);
float st_curve_map(const EDIT_CURVE *curve_all, const EDIT_CURVE *curve_channel, float x);

/* The shadow toe of width `toe`: pushes values near 0 down smoothly. */
float st_base_curve_toe(float x, float toe);
/* The toe on one RGB pixel, judged by its light level; keeps the hue. */
void st_toe_pixel(float *pixel, float toe, float margin, float local);
float st_light_level(const float *pixel, float margin);
