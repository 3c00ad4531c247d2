/* Learned region masks: the subject and the sky of a photograph, drawn by two
   segmentation models, held in memory (eight at a time) and kept as files in
   the cache folder "masks". A develop that finds no mask asks the
   application once, through the request callback, to compute it in the
   background. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the application is asked to compute a missing mask; must not wait. */
typedef void (*MODEL_MASK_REQUEST)(const char *path, int role, void *user);

/* 0 once started (also when already started), -1 without a lock. */
int model_mask_init(void);
/* Frees the held masks, closes the sessions and stops the service. */
void model_mask_shutdown(void);
/* Callable before or after start; null removes the callback. */
void model_mask_set_request(MODEL_MASK_REQUEST callback, void *user);
/* Forgets every pending request, so missing masks are asked for again. */
void model_mask_clear_requests(void);

/* The mask model a region kind needs: 0 the subject model (subject and
   background), 1 the sky model, -1 none. */
int model_mask_role_of(int region_kind);
/* 1 when the mask is held or can be read from its file (then held). */
int model_mask_ready(const char *path, int role);
/* The regions stage's mask source: a malloc'd copy of width x height values
   (the caller frees it), or null when there is none yet; a missing mask is
   then requested once. */
float *model_mask_source(const char *path, int kind, uint32_t *width, uint32_t *height, void *user);
/* Computes, holds and writes the mask: 0, or -1 with the reason in err. */
int model_mask_compute(const char *path, int role, char *err, size_t errsize);
/* The model input from an encoded image: 3 planes (R, G, B) of side x side
   area averages, normalised as (v - mean) / std when both are given. */
void model_mask_prepare(const PIPE_IMAGE *image, uint32_t side, const float *mean, const float *std, float *out);

#ifdef __cplusplus
}
#endif
