/* The automatic-look colour model: three tone curves and a colour table
   proposed for a small image, turned into edit curves. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_SEPLUT_POINTS 17

typedef struct MODEL_SEPLUT_RESULT {
    float curves[3][MODEL_SEPLUT_POINTS]; /* red, green, blue at x = i / 16 */
    float lut[MODEL_SEPLUT_POINTS][MODEL_SEPLUT_POINTS][MODEL_SEPLUT_POINTS][3];
} MODEL_SEPLUT_RESULT;

/* 0 with the result filled; non-zero with a reason in `err` (may be empty). */
int model_seplut_run(const char *model_path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result, char *err,
                     size_t err_size);
void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image);
/* 1 when each curve spans at least 0.4 (last point minus first). */
int model_seplut_usable(const MODEL_SEPLUT_RESULT *result);
/* Writes the curves into the edit's red, green and blue curves, values 0..1. */
void model_seplut_apply(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *e);

#ifdef __cplusplus
}
#endif
