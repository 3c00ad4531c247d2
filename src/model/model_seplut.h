/* The automatic-look colour model: three tone curves and a colour table
   proposed for a small developed image, turned into edit curves. The
   network is small and runs on our own code from its checkpoint; runs are
   serial, under one lock. */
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
    /* channel-major, in the order of the checkpoint's basis rows */
    float lut[3][MODEL_SEPLUT_POINTS][MODEL_SEPLUT_POINTS][MODEL_SEPLUT_POINTS];
} MODEL_SEPLUT_RESULT;

/* 0 with the result filled; -1 with a reason in `err` when the checkpoint
   could not be read, with none for a missing argument or memory. The
   checkpoint stays loaded while later runs name the same path. */
int model_seplut_run(const char *model_path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result, char *err,
                     size_t err_size);
/* Removes the curves' black lift and keeps only as much of the proposal as
   the image's own histogram says is safe. */
void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image);
/* 1 when each curve rises by at least 0.4 from its first point to its last. */
int model_seplut_usable(const MODEL_SEPLUT_RESULT *result);
/* Writes the curves, made monotone, into the edit's red, green and blue
   curves, 16 points each. */
void model_seplut_apply(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *e);
/* Frees the checkpoint and the lock; for the program's shut-down. */
void model_seplut_shutdown(void);

#ifdef __cplusplus
}
#endif
