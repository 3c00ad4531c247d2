/* Finding and loading the model runtime's library. */
#include "model/model_runtime.h"

#include <atomic>
#include <stdint.h>
#include <stdio.h>

#include "app/vrel_platform.h"
#include "orv_log.h"
#include "orv_module.h"

namespace {

// The runtime's C entry: a base record whose first calls give the function
// table of an interface version and the version text.
struct OrtApiBase {
    const void *(*GetApi)(uint32_t version);
    const char *(*GetVersionString)(void);
};
typedef const OrtApiBase *(*GetApiBaseFn)(void);

constexpr uint32_t API_VERSION = 16;

const char *const library_names[] = {"libonnxruntime.so.1", "libonnxruntime.so", "onnxruntime.dll",
                                     "libonnxruntime.dylib"};

struct Runtime {
    int state = 0; /* 0 not tried, 1 usable, -1 unavailable */
    ORV_MODULE *library = nullptr;
    const void *api = nullptr;
    char version[32] = "";
    char status[200] = "";
};
Runtime ort;

/* Read by worker threads while the closing thread sets it. */
std::atomic<int> stopping{0};

ORV_MODULE *open_library()
{
    for (const char *name : library_names)
        if (ORV_MODULE *m = orv_module_open(name))
            return m;
    char name[64];
    for (int minor = 40; minor >= 16; minor--) {
        snprintf(name, sizeof name, "libonnxruntime.so.1.%d", minor);
        if (ORV_MODULE *m = orv_module_open(name))
            return m;
    }
    return nullptr;
}

void unavailable(const char *status)
{
    snprintf(ort.status, sizeof ort.status, "%s", status);
    orv_module_close(&ort.library);
    ort.version[0] = '\0';
    ort.state = -1;
}

// Runs once, under the process-wide once lock.
void load_locked()
{
    vrel_platform_quiet_stderr(1);
    ort.library = open_library();
    if (!ort.library) {
        vrel_platform_quiet_stderr(0);
        unavailable("ONNX Runtime is not installed");
        orv_log(LOG_INFO, "model: no ONNX Runtime on this machine, models are unavailable");
        return;
    }
    auto get_base = (GetApiBaseFn)orv_module_symbol(ort.library, "OrtGetApiBase");
    const OrtApiBase *base = get_base ? get_base() : nullptr;
    if (!base) {
        vrel_platform_quiet_stderr(0);
        unavailable("the ONNX Runtime found is not usable");
        return;
    }
    const char *v = base->GetVersionString ? base->GetVersionString() : nullptr;
    snprintf(ort.version, sizeof ort.version, "%.31s", v ? v : "unknown");
    ort.api = base->GetApi ? base->GetApi(API_VERSION) : nullptr;
    vrel_platform_quiet_stderr(0);
    if (!ort.api) {
        char status[sizeof ort.status];
        snprintf(status, sizeof status, "ONNX Runtime %s is too old, 1.16 or later is needed", ort.version);
        orv_log(LOG_WARNING, "model: %s", status);
        unavailable(status);
        return;
    }
    snprintf(ort.status, sizeof ort.status, "ONNX Runtime %s, processor only (no graphics card backend in it)",
             ort.version);
    orv_log(LOG_NOTICE, "model: %s", ort.status);
    ort.state = 1;
}

} // namespace

extern "C" int model_runtime_load(void)
{
    vrel_platform_once_lock(1);
    if (ort.state == 0)
        load_locked();
    int usable = ort.state == 1;
    vrel_platform_once_lock(0);
    return usable;
}

extern "C" const char *model_runtime_version(void)
{
    model_runtime_load();
    return ort.version;
}

extern "C" const char *model_runtime_status(void)
{
    model_runtime_load();
    return ort.status;
}

extern "C" void model_runtime_stop_all(void)
{
    stopping.store(1, std::memory_order_release);
    orv_log(LOG_NOTICE, "model: runs stopped for closing");
}

extern "C" int model_runtime_stopping(void)
{
    return stopping.load(std::memory_order_acquire);
}

extern "C" MODEL_SESSION *model_session_open_where(const char *path, int gpu, char *err, size_t size)
{
    (void)path;
    (void)gpu;
    if (err && size)
        snprintf(err, size, "%s", model_runtime_load() ? "models cannot be opened by this build yet" : ort.status);
    return nullptr;
}

extern "C" void model_session_close(MODEL_SESSION **session)
{
    if (session)
        *session = nullptr;
}
