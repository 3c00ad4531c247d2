/* Stand-ins for the mask model and the denoise model's shut-down. */
#include "ui/standin_models.h"

extern "C" int model_mask_init(void) { return -1; }
extern "C" void model_mask_set_request(MODEL_MASK_REQUEST, void *) {}
extern "C" void model_mask_clear_requests(void) {}
extern "C" void model_mask_shutdown(void) {}
extern "C" float *model_mask_source(const char *, int, uint32_t *, uint32_t *, void *) { return nullptr; }
extern "C" void model_denoise_shutdown(void) {}
