/* The process-wide hook through which a learned noise-reduction model runs
   inside every develop. */
#pragma once

#include "pipe/pipe_image.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

/* image in place, model name, live flag, keep fraction 0..1, user; 0 when done
   or declined. */
typedef int (*ST_DENOISE_HOOK)(PIPE_IMAGE *image, const char *model, int live, float keep,
                               void *user);

void st_denoise_set_model(ST_DENOISE_HOOK hook, void *user);
int st_denoise_model_apply(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit);

#ifdef __cplusplus
}
#endif
