/* How open the eyes in a photograph are, for culling. The face and landmark
   models are not wired in yet: until they are, the model reports itself not
   ready and measuring declines, so culling marks no closed eyes. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the eye models are there and the runtime loads; 0 for now. */
int model_eyes_ready(void);
/* 0 with `openness` the smallest eye openness over the faces (-1 without a
   face), -1 on failure; declines with -1 for now. `faces` and `err` optional. */
int model_eyes_measure(const PIPE_IMAGE *image, float *openness, int *faces, char *err, size_t err_size);

#ifdef __cplusplus
}
#endif
