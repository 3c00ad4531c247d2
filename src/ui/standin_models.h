/* Stand-ins for the services the entry hooks up that have not landed: the
   mask model with its request hook and the noise-reduction model's
   shut-down. Without them the program runs with no learned masks. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MODEL_MASK_REQUEST)(const char *path, int role, void *user);

/* -1: there is no mask model in this build. */
int model_mask_init(void);
void model_mask_set_request(MODEL_MASK_REQUEST request, void *user);
void model_mask_clear_requests(void);
void model_mask_shutdown(void);
float *model_mask_source(const char *key, int kind, uint32_t *width, uint32_t *height, void *user);
void model_denoise_shutdown(void);

#ifdef __cplusplus
}
#endif
