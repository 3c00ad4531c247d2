#include "pipe/st_denoise.h"

#include <atomic>
#include <mutex>
#include <new>

#include "edit/edit_params.h"
#include "orv_log.h"

namespace {

/* Develop threads read the hook while it may be installed or removed, so
   it is one pointer to an immutable pair: a develop never pairs a function
   with another one's user pointer. Replaced pairs are kept for the
   program's life, as a develop may still be reading one. */
struct Hook {
    ST_DENOISE_HOOK fn;
    void *user;
    Hook *retired;
};

std::atomic<Hook *> hook{nullptr};
std::mutex install_lock;
Hook *retired;

} // namespace

void st_denoise_set_model(ST_DENOISE_HOOK fn, void *user)
{
    std::lock_guard<std::mutex> hold(install_lock);
    Hook *record = nullptr;
    if (fn) {
        record = new (std::nothrow) Hook{fn, user, nullptr};
        if (!record)
            orv_log(LOG_ERR, "denoise: no memory to install the model hook");
    }
    Hook *old = hook.exchange(record, std::memory_order_acq_rel);
    if (old) {
        old->retired = retired;
        retired = old;
    }
}

int st_denoise_model_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!image || !edit || edit->denoise_model[0] == '\0')
        return 0;
    const Hook *h = hook.load(std::memory_order_acquire);
    if (!h)
        return 0;
    return h->fn(image, edit->denoise_model, edit->denoise_preview, edit->denoise_keep / 100.0f, h->user);
}
