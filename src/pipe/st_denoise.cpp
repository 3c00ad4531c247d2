#include "pipe/st_denoise.h"

#include "edit/edit_params.h"

static ST_DENOISE_HOOK denoise_hook;
static void *denoise_user;

void st_denoise_set_model(ST_DENOISE_HOOK hook, void *user)
{
    denoise_hook = hook;
    denoise_user = hook ? user : nullptr;
}

int st_denoise_model_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!image || !edit || edit->denoise_model[0] == '\0' || !denoise_hook)
        return 0;
    return denoise_hook(image, edit->denoise_model, edit->denoise_preview,
                        edit->denoise_keep / 100.0f, denoise_user);
}
