/* Learned noise reduction of a developed image. This build carries no model
   runtime binding for it: a run that has a model to run declines with an
   error line, and no session is ever kept. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* In place. 0 when done or when there is nothing to do (no image, an unknown
   key, a live call of a model that may not run live, keep of 1 or more);
   -1 on failure, the image unchanged. */
int model_denoise_run(PIPE_IMAGE *image, const char *key, int live, float keep);
/* For the calling thread only: the cell a run writes its progress into, in
   thousandths, and the cell that stops it between tiles once non-zero;
   either may be null, and null and null clear the watch. */
void model_denoise_watch(int *permille, int *cancel);
/* Where the kept session of the model runs; empty when none is kept. */
const char *model_denoise_device(const char *key);

#ifdef __cplusplus
}
#endif
