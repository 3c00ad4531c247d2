/* Stand-ins for the mask model, its job and the stacking cache folder. */
#include "ui/standin_models.h"

extern "C" int model_mask_init(void) { return -1; }
extern "C" void model_mask_set_request(MODEL_MASK_REQUEST, void *) {}
extern "C" void model_mask_clear_requests(void) {}
extern "C" void model_mask_shutdown(void) {}
extern "C" int model_mask_source(const char *, int, void *) { return -1; }
extern "C" void st_region_set_mask_source(ST_REGION_MASK_SOURCE, void *) {}
extern "C" void model_denoise_shutdown(void) {}
extern "C" void stack_set_cache_dir(const char *) {}
extern "C" int jobs_submit_mask(const char *, int) { return -1; }
