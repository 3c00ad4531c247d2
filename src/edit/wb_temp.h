/* Colour temperature and tint <-> white-balance multipliers through a camera's
   colour matrix. Pure functions, callable from any thread. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WB_TEMP_FRAME {
    float matrix[3][3]; /* XYZ to camera colour, row-major */
    float as_shot[4];   /* red, green, blue, second green */
    int32_t fallback;   /* 1 when the sRGB fallback matrix is in use */
} WB_TEMP_FRAME;

#define WB_TEMP_REFERENCE 6504.0f
#define WB_TEMP_DEFAULT 5500.0f

/* matrix: 9 floats row-major or NULL; as_shot: 4 floats or NULL. */
void wb_temp_frame(const float *matrix, const float *as_shot, WB_TEMP_FRAME *frame);
/* out: red, green (1), blue; 0, or -1 with out at 1, 1, 1. */
int wb_temp_multipliers(const WB_TEMP_FRAME *frame, float out[3], float temperature, float tint);
/* Steps the temperature towards 6504 K until multipliers can be formed. */
int wb_temp_multipliers_nearest(const WB_TEMP_FRAME *frame, float out[3], float temperature,
                                float tint);
/* out: temperature, tint; 0, or -1 with out at 5500 K and tint 0. */
int wb_temp_estimate(const WB_TEMP_FRAME *frame, const float multipliers[3], float out[2]);
/* 0 with the inverse, -1 (output untouched) for a singular matrix. */
int wb_temp_invert3(const float in[3][3], float out[3][3]);

#ifdef __cplusplus
}
#endif
