#include "model/model_denoise.h"

#include <string.h>

#include "orv_log.h"

namespace {

/* The denoise models the catalogue knows; none may run on live renders. */
struct Recipe {
    const char *key;
    const char *name;
    int live;
};
const Recipe recipes[] = {
    {"scunet-real-psnr", "SCUNet real noise (PSNR)", 0},
    {"rawnind-linear", "RawNIND UtNet2 (linear)", 0},
    {"drunet-color", "DRUNet colour (noise level)", 0},
};

const Recipe *recipe_of(const char *key)
{
    if (!key)
        return nullptr;
    for (const Recipe &r : recipes)
        if (strcmp(r.key, key) == 0)
            return &r;
    return nullptr;
}

/* The calling thread's progress and stop cells; an export sets them around
   each photograph so that a model run inside the develop reports to its task. */
thread_local int *watch_permille = nullptr;
thread_local int *watch_cancel = nullptr;

} // namespace

extern "C" void model_denoise_watch(int *permille, int *cancel)
{
    watch_permille = permille;
    watch_cancel = cancel;
}

extern "C" int model_denoise_run(PIPE_IMAGE *image, const char *key, int live, float keep)
{
    const Recipe *recipe = recipe_of(key);
    if (!image || !image->rgb || image->width == 0 || image->height == 0 || !recipe || (live && !recipe->live) ||
        keep >= 1.0f)
        return 0;
    // A stopped task does not start a model, nor log its failure.
    if (watch_cancel && __atomic_load_n(watch_cancel, __ATOMIC_ACQUIRE) != 0)
        return -1;
    orv_log(LOG_ERR, "denoise: %s: %s", recipe->name, "this build cannot run learned models");
    return -1;
}

extern "C" const char *model_denoise_device(const char *)
{
    return "";
}
