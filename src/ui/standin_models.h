/* Stand-ins for the services the entry hooks up that have not landed: the
   mask model with its request hook, the noise-reduction model's shut-down,
   the stacking cache folder and the mask job. Without them the program runs
   with no learned masks. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MODEL_MASK_REQUEST)(const char *path, int role, void *user);
typedef int (*ST_REGION_MASK_SOURCE)(const char *path, int role, void *user);

/* -1: there is no mask model in this build. */
int model_mask_init(void);
void model_mask_set_request(MODEL_MASK_REQUEST request, void *user);
void model_mask_clear_requests(void);
void model_mask_shutdown(void);
int model_mask_source(const char *path, int role, void *user);
void st_region_set_mask_source(ST_REGION_MASK_SOURCE source, void *user);
void model_denoise_shutdown(void);
void stack_set_cache_dir(const char *folder);
/* -1: refused. */
int jobs_submit_mask(const char *path, int role);

#ifdef __cplusplus
}
#endif
