/* How open the eyes of the people in a photograph are: faces found by a
   face detector, landmarks of each face by a landmark model, both run by
   the model runtime on the processor. Measurements are serial. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when both models are in the cache and the runtime loads, else 0. */
int model_eyes_ready(void);
/* 0 on success, also with no face: *measure is the smallest, over the
   faces measured, of the larger of each face's two eye aspect ratios, or -1
   when no face was measured; *faces (may be null) the number measured. -1
   on failure with the reason in `err`. */
int model_eyes_measure(const PIPE_IMAGE *image, float *measure, int *faces, char *err, size_t errsize);
/* Closes both models and frees the lock; for the program's shut-down. */
void model_eyes_shutdown(void);

#ifdef __cplusplus
}
#endif
