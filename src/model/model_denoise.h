/* Learned noise reduction of a developed image: a model run tile by tile over
   the linear image, overlapping tiles blended by weight ramps, the result
   mixed with the incoming image by the edit's strength. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* In place; the develop's noise-reduction hook (user is not used). 0 when
   done or when there is nothing to do (no image, an unknown or unfetched
   model, a live call of a model that may not run live, keep of 1 or more);
   -1 on failure or stop, the image unchanged. */
int model_denoise_run(PIPE_IMAGE *image, const char *key, int live, float keep, void *user);
/* The model's default strength in percent; 100 for an unknown key. */
float model_denoise_strength(const char *key);
/* 1 when the model may run on interactive renders. */
int model_denoise_live(const char *key);
/* Where the kept session of the model runs; empty when none is kept. */
const char *model_denoise_device(const char *key);
/* The calling thread's progress (thousandths) and stop cells; null clears. */
void model_denoise_watch(int *permille, const int *cancel);
/* Closes the kept sessions; for the program's shut-down. */
void model_denoise_shutdown(void);

/* Internal, exposed for tests: the tiles along one side of `length` pixels
   for the model `key`. Up to `max` origins (padded coordinates), real sizes
   and tensor sizes; the number of tiles, -1 for an unknown key. */
int model_denoise_tiles(const char *key, uint32_t length, int *origins, int *sizes, int *tensor_sizes, int max);

#ifdef __cplusplus
}
#endif
