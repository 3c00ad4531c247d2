/* Sensor-level stages of the base develop: black level, noise floor and the
   camera's white balance on the sensor plane. */
#pragma once

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* black[c] and scale[c] = 1 / (white - black[c]); -1 when a colour has no range. */
int st_blacklevel_factors(const RAW_IMAGE *raw, float black[4], float scale[4]);
/* plane: width x height floats, (value - black[c]) * scale[c], unclipped. */
int st_blacklevel_extract(const RAW_IMAGE *raw, float *plane);
/* Noise floor per colour index in white-balanced plane units; cleared first. */
int st_noise_floor_measure(const RAW_IMAGE *raw, float noise_floor[4]);
float st_noise_floor_level(const RAW_IMAGE *raw);

/* cam_mul normalised so that the smallest is 1. */
int st_whitebalance_factors(const RAW_IMAGE *raw, float factors[4]);
/* Multiplies the plane by the factors (times extra R, G, B when given),
   clipping each value at the white level first. */
int st_whitebalance_apply_balanced(const RAW_IMAGE *raw, float *plane, const float extra[3]);
int st_whitebalance_apply(const RAW_IMAGE *raw, float *plane);
/* Multiplies every pixel by the three multipliers. */
int st_whitebalance_adjust(PIPE_IMAGE *image, const float multipliers[3]);

#ifdef __cplusplus
}
#endif
