/* Finding and loading the model runtime's library, and its sessions. */
#include "model/model_runtime.h"

#include <dirent.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vrel_paths.h"
#include "platform/vrel_platform.h"
#include "model/model_ort.h"
#include "orv_log.h"
#include "orv_module.h"
#include "orv_str.h"

// Loads ONNX Runtime while the program runs, and opens and runs models on the graphics card where
// that works, else on the processor. The first model_runtime_load fills the shared `ort` record,
// and later calls go through its function table. Opening by path reads the file and creates the
// session on a detached thread, so that closing need not wait for it. Runs on the card are
// repeated until two agree, and model_session_run moves a failing session to a processor copy of
// it. Library, backend and log level count only if model_runtime_configure comes before the first
// load. model_runtime_stop_all ends runs and refuses new ones.
struct MODEL_SESSION {
    OrtSession *session;
    char *input_name;
    char **output_names;
    size_t output_count;
    // Row in gpu_providers, or -1 for the processor.
    int device;
    // Kept only for a session on the graphics card opened from a file, since it serves to reopen
    // the model on the processor.
    char *path;
    // The processor session that took over, or null. It is set once and not replaced while the
    // session lives, so threads may use it without a lock.
    std::atomic<MODEL_SESSION *> fallback;
};

namespace {

typedef const OrtApiBase *(*GetApiBaseFn)(void);

constexpr uint32_t API_VERSION = 16;
constexpr int RUN_SLOTS = 64;
// Upper limit of repeats on the card. Two runs are the least that can agree, so a steady model
// costs two.
constexpr int GPU_RUNS = 6;
const char *const STOPPED = "stopped: the program is closing";

const char *const BESIDE_PROGRAM = "data/onnxruntime/libonnxruntime.so.1";
const char *const library_names[] = {"libonnxruntime.so.1", "libonnxruntime.so", "onnxruntime.dll",
                                     "libonnxruntime.dylib"};

// Rows are in order of preference. The row number is also the case number in add_gpu, so both must
// change together.
const struct {
    const char *name, *display;
} gpu_providers[] = {
    {"MIGraphXExecutionProvider", "MIGraphX, AMD"}, {"ROCMExecutionProvider", "ROCm, AMD"},
    {"CUDAExecutionProvider", "CUDA, NVIDIA"},      {"DmlExecutionProvider", "DirectML"},
    {"WebGpuExecutionProvider", "WebGPU"},
};
constexpr int GPU_ROWS = (int)(sizeof gpu_providers / sizeof gpu_providers[0]);
// Indexed by the `optimise` setting: 0 gives the runtime level 99, 1 gives 2, 2 gives 1 and 3
// gives 0.
const int levels[] = {99, 2, 1, 0};

struct Runtime {
    int state = 0; /* 0 not tried, 1 usable, -1 unavailable */
    ORV_MODULE *library = nullptr;
    const OrtApi *api = nullptr;
    OrtEnv *env = nullptr;
    char status[200] = "";
    char fallback_status[200] = "";
    // Row in gpu_providers, -1 for none. It keeps its value after a failure, so messages can still
    // name the backend.
    int provider = -1;
    std::atomic<int> gpu_enabled{1};
    // Once set, it is not cleared here: new sessions then go to the processor until the program
    // ends.
    std::atomic<int> gpu_failed{0};
    // Set when a model has loaded on the card. After that, one model failing to load there no
    // longer turns the card off for the others.
    std::atomic<int> gpu_worked{0};
    char version[32] = "";
};
Runtime ort;

MODEL_RUNTIME_CONFIG settings = {"", 0, 0, 0, 2, ""};
std::mutex settings_lock;

/* Runs in progress, so closing can end them. */
std::mutex runs_lock;
// Pointers are borrowed from run_many, which takes its own out before releasing the options.
OrtRunOptions *runs[RUN_SLOTS];
/* Read by worker threads while the closing thread sets it. */
std::atomic<int> stopping{0};
std::atomic<int> opens_abandoned{0};
// 1 until the first session is created; only that creation has standard error silenced.
std::atomic<int> first{1};

void say(char *err, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void say(char *err, size_t size, const char *format, ...)
{
    if (!err || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(err, size, format, ap);
    va_end(ap);
}

void clear(char *err, size_t size)
{
    if (err && size)
        err[0] = '\0';
}

/* Logs and reports a runtime failure of `step`, and releases its status. */
int failed(OrtStatus *status, const char *step, char *err, size_t size)
{
    const char *message = ort.api->GetErrorMessage(status);
    if (!message)
        message = "no description";
    // The message belongs to the status, so it is reported and logged before the release below.
    say(err, size, "%s: %s", step, message);
    orv_log(LOG_ERR, "model: %s: %s", step, message);
    ort.api->ReleaseStatus(status);
    return -1;
}

/* Logs a failure that changes nothing. */
void only_log(OrtStatus *status, const char *step)
{
    if (status)
        failed(status, step, nullptr, 0);
}

/* The library's own start-up output is silenced, not ours: the warning
   below goes to standard error by default. */
ORV_MODULE *open_quietly(const char *name)
{
    vrel_platform_quiet_stderr(1);
    ORV_MODULE *m = orv_module_open(name);
    vrel_platform_quiet_stderr(0);
    return m;
}

ORV_MODULE *open_library(const char *configured)
{
    // A configured library that does not load is not an error in itself; the search simply goes
    // on.
    if (configured[0]) {
        if (ORV_MODULE *m = open_quietly(configured))
            return m;
        orv_log(LOG_WARNING, "model: %s could not be loaded, trying the usual names", configured);
    }
    for (const char *name : library_names)
        if (ORV_MODULE *m = open_quietly(name))
            return m;
    char name[64];
    // Covers systems that have only the fully numbered file, newest first, down to 1.16, the
    // oldest version accepted.
    for (int minor = 40; minor >= 16; minor--) {
        snprintf(name, sizeof name, "libonnxruntime.so.1.%d", minor);
        if (ORV_MODULE *m = open_quietly(name))
            return m;
    }
    /* Last, the copy the set-up puts beside the program, so one installed on
       the system wins. */
    char beside[4096];
    if (vrel_paths_beside_program(beside, sizeof beside, BESIDE_PROGRAM) == 0)
        return orv_module_open(beside);
    return nullptr;
}

void unavailable(const char *status)
{
    orv_str_utf8_copy(ort.status, sizeof ort.status, status);
    // The table lies in the library, so the pointer is dropped before the library is closed. State
    // -1 is final: model_runtime_load does not try again.
    ort.api = nullptr;
    orv_module_close(&ort.library);
    ort.state = -1;
}

bool offered(char **list, int count, const char *name)
{
    for (int i = 0; i < count; i++)
        if (list[i] && strcmp(list[i], name) == 0)
            return true;
    return false;
}

void find_gpu(const char *backend)
{
    char **list = nullptr;
    int count = 0;
    if (OrtStatus *st = ort.api->GetAvailableProviders(&list, &count)) {
        only_log(st, "listing the backends");
        return;
    }
    // A named backend is taken only if this runtime offers it; otherwise the loops below choose
    // the first row offered.
    if (backend[0]) {
        for (int i = 0; i < GPU_ROWS && ort.provider < 0; i++)
            if (strcmp(gpu_providers[i].name, backend) == 0 && offered(list, count, backend))
                ort.provider = i;
        if (ort.provider < 0)
            orv_log(LOG_NOTICE, "model: %s is not in this runtime, taking the best it has", backend);
    }
    for (int i = 0; i < GPU_ROWS && ort.provider < 0; i++)
        if (offered(list, count, gpu_providers[i].name))
            ort.provider = i;
    for (int i = 0; i < count; i++)
        orv_log(LOG_INFO, "model: backend %s", list[i] ? list[i] : "?");
    // The names belong to the runtime's list, so they are compared and logged before it is
    // released. ort.provider keeps a row number, not a name.
    only_log(ort.api->ReleaseAvailableProviders(list, count), "releasing the backends");
}

int add_gpu(OrtSessionOptions *options, int device);

/* Whether the chosen provider can be added to a session's options. */
bool provider_adds(int device)
{
    OrtSessionOptions *options = nullptr;
    if (OrtStatus *st = ort.api->CreateSessionOptions(&options)) {
        only_log(st, "session options");
        return false;
    }
    // A dry run on throwaway options. add_gpu uses `ort` directly and does not call
    // model_runtime_load, which is still in progress here with the once lock held.
    const bool added = add_gpu(options, device) == 0;
    ort.api->ReleaseSessionOptions(options);
    return added;
}

// Runs once, under the process-wide once lock.
void load_locked()
{
    MODEL_RUNTIME_CONFIG c;
    {
        // Copied under the lock, so a model_runtime_configure running at the same time cannot
        // change the settings halfway through loading.
        std::lock_guard<std::mutex> hold(settings_lock);
        c = settings;
    }
    ort.library = open_library(c.library);
    if (!ort.library) {
        unavailable("ONNX Runtime is not installed");
        orv_log(LOG_INFO, "model: no ONNX Runtime on this machine, models are unavailable");
        return;
    }
    vrel_platform_quiet_stderr(1);
    auto get_base = (GetApiBaseFn)orv_module_symbol(ort.library, "OrtGetApiBase");
    const OrtApiBase *base = get_base ? get_base() : nullptr;
    if (!base) {
        // Each path out must turn standard error back on, or the rest of the program would stay
        // silent.
        vrel_platform_quiet_stderr(0);
        unavailable("the ONNX Runtime found is not usable");
        return;
    }
    const char *v = base->GetVersionString ? base->GetVersionString() : nullptr;
    snprintf(ort.version, sizeof ort.version, "%.31s", v ? v : "unknown");
    // A runtime older than API_VERSION returns null here, which is reported as too old.
    ort.api = base->GetApi ? base->GetApi(API_VERSION) : nullptr;
    if (!ort.api) {
        vrel_platform_quiet_stderr(0);
        char status[sizeof ort.status];
        snprintf(status, sizeof status, "ONNX Runtime %s is too old, 1.16 or later is needed", ort.version);
        orv_log(LOG_WARNING, "model: %s", status);
        unavailable(status);
        return;
    }
    OrtStatus *st = ort.api->CreateEnv(c.log_level, "vantrel", &ort.env);
    vrel_platform_quiet_stderr(0);
    if (st) {
        const char *m = ort.api->GetErrorMessage(st);
        if (!m)
            m = "";
        char status[sizeof ort.status];
        // The message is copied into a local text first, because it is lost with the status
        // released below. At most about 80 bytes are kept, cut where orv_str_utf8_cut says.
        snprintf(status, sizeof status, "ONNX Runtime %s would not start: %.*s", ort.version, orv_str_utf8_cut(m, 80),
                 m);
        ort.api->ReleaseStatus(st);
        unavailable(status);
        return;
    }
    find_gpu(c.backend);
    /* A backend built into the runtime is no graphics card: only one that can
       be added to a session's options is said to be used. */
    if (ort.provider >= 0 && !provider_adds(c.device)) {
        ort.gpu_failed.store(1);
        orv_log(LOG_WARNING, "model: %s could not be used, models run on the processor",
                gpu_providers[ort.provider].display);
    }
    if (ort.provider < 0) {
        snprintf(ort.status, sizeof ort.status, "ONNX Runtime %s, processor only (no graphics card backend in it)",
                 ort.version);
    } else {
        const char *d = gpu_providers[ort.provider].display;
        // Both texts are prepared now, since the card may fail much later; model_runtime_status
        // then picks one by gpu_failed.
        snprintf(ort.status, sizeof ort.status, "ONNX Runtime %s, graphics card through %s", ort.version, d);
        snprintf(ort.fallback_status, sizeof ort.fallback_status,
                 "ONNX Runtime %s, processor: %s did not start here (see the log)", ort.version, d);
    }
    orv_log(LOG_NOTICE, "model: %s", ort.gpu_failed.load() ? ort.fallback_status : ort.status);
    ort.state = 1;
}

char *copy_text(const char *s)
{
    return s ? strdup(s) : nullptr;
}

/* Appends the chosen graphics provider to the options; 0 or -1. */
int add_gpu(OrtSessionOptions *options, int device)
{
    const OrtApi *api = ort.api;
    const char *display = gpu_providers[ort.provider].display;
    char number[16];
    snprintf(number, sizeof number, "%d", device);
    OrtStatus *st = nullptr;
    // Case numbers are rows of gpu_providers; the default is the last row, WebGPU.
    switch (ort.provider) {
    case 0: {
        char folder[4096];
        const char *keys[2] = {"device_id", "migraphx_model_cache_dir"}, *values[2] = {number, folder};
        size_t n = 1;
        // The second pair counts only when the cache folder exists; otherwise n stays 1 and the
        // still unset `folder` is not passed.
        if (vrel_paths_cache_dir(folder, sizeof folder, "models-compiled") == 0) {
            n = 2;
            orv_log(LOG_INFO, "model: MIGraphX keeps its compiled models in %s", folder);
        }
        st = api->SessionOptionsAppendExecutionProvider(options, "MIGraphX", keys, values, n);
        // If the runtime refuses the provider by name, it is tried again through the option
        // record, which here sets only the device and an unlimited memory size.
        if (st) {
            const char *m = api->GetErrorMessage(st);
            orv_log(LOG_INFO, "model: MIGraphX by name: %s; the compiled models are not kept", m ? m : "");
            api->ReleaseStatus(st);
            OrtMigraphxOptions o = {};
            o.device_id = device;
            o.mem_limit = (size_t)-1;
            st = api->SessionOptionsAppendExecutionProvider_MIGraphX(options, &o);
        }
        break;
    }
    case 1: {
        OrtRocmOptions o = {};
        o.device_id = device;
        o.gpu_mem_limit = (size_t)-1;
        o.do_copy_in_default_stream = 1;
        st = api->SessionOptionsAppendExecutionProvider_ROCM(options, &o);
        break;
    }
    case 2: {
        OrtCUDAProviderOptionsV2 *cuda = nullptr;
        st = api->CreateCUDAProviderOptions(&cuda);
        if (!st) {
            const char *key = "device_id", *value = number;
            st = api->UpdateCUDAProviderOptions(cuda, &key, &value, 1);
            if (!st)
                st = api->SessionOptionsAppendExecutionProvider_CUDA_V2(options, cuda);
            // Released whether or not the update and the append succeeded; it is not needed once
            // the options have been given the provider.
            api->ReleaseCUDAProviderOptions(cuda);
        }
        break;
    }
    case 3: {
        const void *dml = nullptr;
        st = api->GetExecutionProviderApi("DML", API_VERSION, &dml);
        if (!st && !dml)
            return -1;
        // DirectML supports neither memory patterns nor parallel execution, so both are switched
        // off before the provider is added.
        if (!st)
            st = api->DisableMemPattern(options);
        if (!st)
            st = api->SetSessionExecutionMode(options, ORT_SEQUENTIAL);
        if (!st)
            st = ((const OrtDmlApi *)dml)->SessionOptionsAppendExecutionProvider_DML(options, device);
        break;
    }
    default:
        st = api->SessionOptionsAppendExecutionProvider(options, "WebGPU", nullptr, nullptr, 0);
        break;
    }
    if (!st)
        return 0;
    const char *m = api->GetErrorMessage(st);
    orv_log(LOG_ERR, "model: %s: %s", display, m ? m : "");
    api->ReleaseStatus(st);
    return -1;
}

/* The options of one opening; `gpu` is cleared when the graphics card is not
   used after all. */
OrtSessionOptions *make_options(const char *data_folder, int *gpu, char *err, size_t size)
{
    MODEL_RUNTIME_CONFIG c;
    {
        std::lock_guard<std::mutex> hold(settings_lock);
        c = settings;
    }
    // Goes round at most twice: when the card cannot be added, its options are thrown away and a
    // fresh set is built for the processor, with *gpu now 0.
    for (;;) {
        OrtSessionOptions *options = nullptr;
        if (OrtStatus *st = ort.api->CreateSessionOptions(&options)) {
            failed(st, "session options", err, size);
            return nullptr;
        }
        if (data_folder && *data_folder) {
            // The model is loaded from memory, so the runtime cannot tell where its separate data
            // files lie unless told. Failing here ends the opening, unlike the settings below,
            // which are only logged.
            if (OrtStatus *st = ort.api->AddSessionConfigEntry(
                    options, "session.model_external_initializers_file_folder_path", data_folder)) {
                failed(st, "the model's data folder", err, size);
                ort.api->ReleaseSessionOptions(options);
                return nullptr;
            }
        }
        only_log(ort.api->SetIntraOpNumThreads(options, c.threads), "threads");
        // The index is in range because model_runtime_configure keeps `optimise` within 0..3.
        only_log(ort.api->SetSessionGraphOptimizationLevel(options, levels[c.optimise]), "optimisation");
        if (!*gpu || !model_runtime_gpu()) {
            *gpu = 0;
            return options;
        }
        if (add_gpu(options, c.device) == 0)
            return options;
        ort.gpu_failed.store(1);
        orv_log(LOG_WARNING, "model: %s could not be used, models run on the processor",
                gpu_providers[ort.provider].display);
        ort.api->ReleaseSessionOptions(options);
        *gpu = 0;
    }
}

MODEL_SESSION *open_memory(const void *data, size_t length, const char *data_folder, int gpu, char *err,
                           size_t size)
{
    clear(err, size);
    if (!data || length == 0) {
        say(err, size, "no model data");
        return nullptr;
    }
    if (!model_runtime_load()) {
        say(err, size, "%s", ort.status);
        return nullptr;
    }
    const OrtApi *api = ort.api;
    OrtSession *session = nullptr;
    for (;;) {
        OrtSessionOptions *options = make_options(data_folder, &gpu, err, size);
        if (!options)
            return nullptr;
        // exchange lets exactly one thread see the 1, even when several open models at once.
        int quiet = first.exchange(0);
        if (quiet)
            vrel_platform_quiet_stderr(1);
        OrtStatus *st = api->CreateSessionFromArray(ort.env, data, length, options, &session);
        if (quiet)
            vrel_platform_quiet_stderr(0);
        // The options are no longer needed once creation has returned, whether it succeeded or
        // not.
        api->ReleaseSessionOptions(options);
        if (!st)
            break;
        if (!gpu)
            return failed(st, "loading the model", err, size), nullptr;
        failed(st, "loading the model on the graphics card", nullptr, 0);
        orv_log(LOG_WARNING, "model: loaded on the processor instead");
        // Before any success on the card, a failure is blamed on the card and turns it off for
        // later sessions. After one, it is blamed on this model alone.
        if (!ort.gpu_worked.load())
            ort.gpu_failed.store(1);
        gpu = 0;
    }
    if (gpu)
        ort.gpu_worked.store(1);

    // Made before the names are read, so that each failure below can release everything through
    // model_session_close.
    MODEL_SESSION *s = new MODEL_SESSION{session, nullptr, nullptr, 0, gpu ? ort.provider : -1, nullptr, {nullptr}};
    OrtAllocator *allocator = nullptr;
    size_t inputs = 0, outputs = 0;
    OrtStatus *st = api->GetAllocatorWithDefaultOptions(&allocator);
    const char *step = "allocator";
    if (!st) {
        step = "inputs";
        st = api->SessionGetInputCount(session, &inputs);
    }
    if (!st) {
        step = "outputs";
        st = api->SessionGetOutputCount(session, &outputs);
    }
    if (st) {
        failed(st, step, err, size);
        model_session_close(&s);
        return nullptr;
    }
    // run_many passes a single tensor under a single name, so a model with more inputs could not
    // be run.
    if (inputs != 1 || outputs < 1) {
        say(err, size, "a model with %zu inputs and %zu outputs, one input is expected", inputs, outputs);
        model_session_close(&s);
        return nullptr;
    }
    // Zeroed, so closing after a failure halfway through the names frees only those already
    // copied.
    s->output_names = (char **)calloc(outputs, sizeof(char *));
    if (!s->output_names) {
        say(err, size, "no memory for the model");
        model_session_close(&s);
        return nullptr;
    }
    s->output_count = outputs;
    // One loop reads all names: step 0 the input, step i the output i - 1. A model with 3 outputs
    // takes steps 0 to 3.
    for (size_t i = 0; i <= outputs; i++) {
        char *name = nullptr;
        st = i == 0 ? api->SessionGetInputName(session, 0, allocator, &name)
                    : api->SessionGetOutputName(session, i - 1, allocator, &name);
        if (st) {
            failed(st, i == 0 ? "input name" : "output name", err, size);
            model_session_close(&s);
            return nullptr;
        }
        char *copy = copy_text(name);
        // The runtime's name goes back to its own allocator; the copy is ours and is freed with
        // free.
        only_log(api->AllocatorFree(allocator, name), "freeing a name");
        if (i == 0)
            s->input_name = copy;
        else
            s->output_names[i - 1] = copy;
        if (!copy) {
            say(err, size, "no memory for the model");
            model_session_close(&s);
            return nullptr;
        }
    }
    return s;
}

MODEL_SESSION *open_path_now(const char *path, int gpu, char *err, size_t size)
{
    clear(err, size);
    if (!path || !*path) {
        say(err, size, "no model file");
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    std::vector<unsigned char> data;
    struct stat st;
    // An empty file is refused along with one that cannot be opened, and the read must then
    // deliver the full size.
    bool ok = f && fstat(fileno(f), &st) == 0 && st.st_size > 0;
    if (ok) {
        data.resize((size_t)st.st_size);
        ok = fread(data.data(), 1, data.size(), f) == data.size();
    }
    if (f)
        fclose(f);
    if (!ok) {
        say(err, size, "cannot read %s", path);
        return nullptr;
    }
    char folder[4096];
    if (vrel_platform_dirname(path, folder, sizeof folder) != 0)
        folder[0] = '\0';
    MODEL_SESSION *s = open_memory(data.data(), data.size(), folder, gpu, err, size);
    // A processor session gets no path, as it has nothing to fall back to.
    if (s && s->device >= 0)
        s->path = copy_text(path);
    return s;
}

/* An opening shared by its waiter and its thread; the last one frees it. */
struct Request {
    std::mutex lock;
    std::condition_variable cond;
    std::string path;
    int gpu;
    // One for the waiter and one for the thread.
    int refs = 2;
    MODEL_SESSION *session = nullptr;
    char err[256] = "";
    bool done = false, abandoned = false;
};

void drop(Request *r, std::unique_lock<std::mutex> &held)
{
    // The count changes only under the lock. The lock is released before the delete, because
    // destroying a held mutex is undefined.
    bool last = --r->refs == 0;
    held.unlock();
    if (last)
        delete r;
}

void opening_thread(Request *r)
{
    char err[256];
    MODEL_SESSION *s = open_path_now(r->path.c_str(), r->gpu, err, sizeof err);
    std::unique_lock<std::mutex> held(r->lock);
    // Nobody will collect the result, so the session is closed here and the count of abandoned
    // openings goes down again.
    if (r->abandoned) {
        model_session_close(&s);
        opens_abandoned.fetch_sub(1);
    } else {
        r->session = s;
        snprintf(r->err, sizeof r->err, "%s", err);
        r->done = true;
        r->cond.notify_all();
    }
    drop(r, held);
}

MODEL_SESSION *open_path(const char *path, int gpu, char *err, size_t size)
{
    clear(err, size);
    if (stopping.load()) {
        say(err, size, "%s", STOPPED);
        return nullptr;
    }
    Request *r = new (std::nothrow) Request;
    if (!r)
        return open_path_now(path, gpu, err, size);
    // An owned copy, since an abandoned opening may go on after the caller's string is gone.
    r->path = path ? path : "";
    r->gpu = gpu;
    try {
        // If no thread can be started, the model is opened on the calling thread instead, and the
        // request has only one owner to delete it.
        std::thread(opening_thread, r).detach();
    } catch (...) {
        delete r;
        return open_path_now(path, gpu, err, size);
    }
    std::unique_lock<std::mutex> held(r->lock);
    while (!r->done) {
        if (stopping.load()) {
            // Set under the request's lock, so the thread either finished before this, and `done`
            // was seen, or will find the flag and clean up.
            r->abandoned = true;
            opens_abandoned.fetch_add(1);
            orv_log(LOG_NOTICE, "model: %s is still being prepared; closing without waiting for it", r->path.c_str());
            say(err, size, "%s", STOPPED);
            drop(r, held);
            return nullptr;
        }
        // Closing does not signal this condition, so the wait wakes every 100 ms to look at
        // `stopping`; a finished opening wakes it at once.
        r->cond.wait_for(held, std::chrono::milliseconds(100));
    }
    MODEL_SESSION *s = r->session;
    say(err, size, "%s", r->err);
    drop(r, held);
    return s;
}

size_t element_count(const int64_t *shape, int rank)
{
    size_t n = 1;
    // A shape of {1, 3, 1024, 1024} gives 3145728 elements.
    for (int i = 0; i < rank; i++)
        n *= shape[i] < 1 ? 1 : (size_t)shape[i];
    return n;
}

void free_outputs(float **outputs, int count)
{
    for (int i = 0; i < count; i++) {
        free(outputs[i]);
        outputs[i] = nullptr;
    }
}

/* Registers a run so closing can end it; false when closing already began. */
bool register_run(OrtRunOptions *options)
{
    std::lock_guard<std::mutex> hold(runs_lock);
    // Tested under the lock that model_runtime_stop_all takes after setting the flag. A run is
    // thus either refused here or already in the table when the runs are ended.
    if (stopping.load())
        return false;
    for (OrtRunOptions *&slot : runs)
        if (!slot) {
            slot = options;
            break;
        }
    return true;
}

void unregister_run(OrtRunOptions *options)
{
    std::lock_guard<std::mutex> hold(runs_lock);
    for (OrtRunOptions *&slot : runs)
        if (slot == options)
            slot = nullptr;
}

int copy_output(OrtValue *value, float **out, int64_t *shape, int *rank, char *err, size_t size)
{
    const OrtApi *api = ort.api;
    OrtTensorTypeAndShapeInfo *info = nullptr;
    if (OrtStatus *st = api->GetTensorTypeAndShape(value, &info))
        return failed(st, "output shape", err, size);
    size_t dims = 0;
    void *data = nullptr;
    int rc = -1;
    if (OrtStatus *st = api->GetDimensionsCount(info, &dims)) {
        failed(st, "output rank", err, size);
    } else if (dims < 1 || dims > 4) {
        // Shapes are stored four entries to an output, so a higher rank would not fit. This is
        // checked before GetDimensions writes them.
        say(err, size, "an output of rank %zu", dims);
    } else if (OrtStatus *st = api->GetDimensions(info, shape, dims)) {
        failed(st, "output dimensions", err, size);
    } else if (OrtStatus *st = api->GetTensorMutableData(value, &data)) {
        failed(st, "output data", err, size);
    } else {
        // The data belongs to the runtime's value, which run_many releases, so the caller gets a
        // malloc'd copy.
        size_t n = element_count(shape, (int)dims);
        *out = (float *)malloc(n * sizeof(float));
        if (!*out) {
            say(err, size, "no memory for the output");
        } else {
            memcpy(*out, data, n * sizeof(float));
            *rank = (int)dims;
            rc = 0;
        }
    }
    api->ReleaseTensorTypeAndShapeInfo(info);
    return rc;
}

int run_many(MODEL_SESSION *s, const float *input, const int64_t *shape, int rank, int first_output, int count,
             float **outputs, int64_t *shapes, int *ranks, char *err, size_t size)
{
    if (!s || !input || !shape || !outputs || !ranks || !shapes || rank < 1 || rank > 4 || count < 1 ||
        first_output < 0) {
        say(err, size, "bad arguments");
        return -1;
    }
    // With 7 outputs, first_output 6 and count 1 pass; first_output 6 and count 2 do not.
    if (s->output_count < (size_t)first_output + (size_t)count) {
        say(err, size, "the model has %zu outputs", s->output_count);
        return -1;
    }
    // Cleared up front, so a failed run leaves null outputs that can be freed without harm.
    for (int i = 0; i < count; i++) {
        outputs[i] = nullptr;
        ranks[i] = 0;
    }
    const OrtApi *api = ort.api;
    OrtMemoryInfo *memory = nullptr;
    OrtValue *tensor = nullptr;
    if (OrtStatus *st = api->CreateCpuMemoryInfo(ORT_ARENA_ALLOCATOR, ORT_MEM_DEFAULT, &memory))
        return failed(st, "memory", err, size);
    int rc = -1;
    // Null entries make the runtime allocate the outputs. All of the model's outputs are computed,
    // and `count` of them are copied.
    std::vector<OrtValue *> values(s->output_count, nullptr);
    OrtRunOptions *run_options = nullptr;
    // The tensor uses the caller's buffer directly, which must stay unchanged until the run ends.
    // The length is in bytes, 4 for each float.
    OrtStatus *st = api->CreateTensorWithDataAsOrtValue(memory, (void *)input, element_count(shape, rank) * 4,
                                                        shape, (size_t)rank, ORT_FLOAT, &tensor);
    if (st) {
        failed(st, "input tensor", err, size);
    } else if (stopping.load()) {
        say(err, size, "%s", STOPPED);
    } else if ((st = api->CreateRunOptions(&run_options))) {
        failed(st, "run options", err, size);
    } else if (!register_run(run_options)) {
        api->ReleaseRunOptions(run_options);
        say(err, size, "%s", STOPPED);
    } else {
        st = api->Run(s->session, run_options, &s->input_name, &tensor, 1, s->output_names, s->output_count,
                      values.data());
        // Taken out of the table before the release, so closing cannot call into options that no
        // longer exist.
        unregister_run(run_options);
        api->ReleaseRunOptions(run_options);
        if (st) {
            failed(st, "running the model", err, size);
        } else {
            rc = 0;
            for (int i = 0; i < count && rc == 0; i++)
                rc = copy_output(values[first_output + i], &outputs[i], shapes + 4 * i, &ranks[i], err, size);
            // All or nothing: if one output cannot be copied, those copied before it are freed as
            // well.
            if (rc != 0)
                free_outputs(outputs, count);
        }
    }
    for (OrtValue *v : values)
        if (v)
            api->ReleaseValue(v);
    if (tensor)
        api->ReleaseValue(tensor);
    api->ReleaseMemoryInfo(memory);
    return rc;
}

bool agree(const float *previous, const float *current, size_t n)
{
    double diff = 0, sum = 0;
    for (size_t i = 0; i < n; i++) {
        diff += fabs((double)previous[i] - current[i]);
        sum += fabs((double)previous[i]);
    }
    // The allowed difference is relative to the total size of the values. For 1000 values of 0.5
    // the sum is 500 and the limit about 0.05, or 0.00005 for each value. The first term lets
    // outputs that are all zero agree. NaN makes the comparison false, so such runs never agree.
    return diff <= (double)n * 1e-12 + 1e-4 * sum;
}

/* Runs until two runs in a row agree on the first requested output. */
int run_until_stable(MODEL_SESSION *s, const float *input, const int64_t *shape, int rank, int first_output,
                     int count, float **outputs, int64_t *shapes, int *ranks, char *err, size_t size)
{
    std::vector<float *> kept(count, nullptr);
    int64_t kept_shape[4];
    int kept_rank = 0;
    for (int run = 0; run < GPU_RUNS; run++) {
        if (run_many(s, input, shape, rank, first_output, count, outputs, shapes, ranks, err, size) != 0) {
            free_outputs(kept.data(), count);
            return -1;
        }
        // In the first round kept[0] is null, so at least two runs are made. Rank and element
        // count are compared first, which keeps `agree` within both buffers.
        bool same = kept[0] && kept_rank == ranks[0] &&
                    element_count(kept_shape, kept_rank) == element_count(shapes, ranks[0]) &&
                    agree(kept[0], outputs[0], element_count(shapes, ranks[0]));
        free_outputs(kept.data(), count);
        if (same)
            return 0;
        // The new outputs move into `kept` to be compared with the next run, and the caller's
        // pointers are cleared so that each buffer has one owner.
        for (int i = 0; i < count; i++) {
            kept[i] = outputs[i];
            outputs[i] = nullptr;
        }
        // Copies four entries whatever the rank is, so the caller's shape array needs room for
        // four.
        memcpy(kept_shape, shapes, sizeof kept_shape);
        kept_rank = ranks[0];
    }
    free_outputs(kept.data(), count);
    say(err, size, "the graphics card gave no stable answer in %d runs", GPU_RUNS);
    return -1;
}

int resolve_index(const MODEL_SESSION *s, int index)
{
    // A negative index means the last output: with 7 outputs, -1 becomes 6.
    return index < 0 && s ? (int)s->output_count - 1 : index;
}

} // namespace

extern "C" void model_runtime_config_defaults(MODEL_RUNTIME_CONFIG *config)
{
    if (config)
        *config = MODEL_RUNTIME_CONFIG{"", 0, 0, 0, 2, ""};
}

extern "C" void model_runtime_configure(const MODEL_RUNTIME_CONFIG *config)
{
    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    if (config)
        c = *config;
    // The caller's texts may lack an end, so the last byte is forced to nul before they are used
    // as strings.
    c.backend[sizeof c.backend - 1] = '\0';
    c.library[sizeof c.library - 1] = '\0';
    if (c.device < 0)
        c.device = 0;
    if (c.threads < 0)
        c.threads = 0;
    // Must stay within 0..3, because make_options uses it as an index into `levels`.
    if (c.optimise < 0 || c.optimise > 3)
        c.optimise = 0;
    if (c.log_level < 0 || c.log_level > 4)
        c.log_level = 2;
    std::lock_guard<std::mutex> hold(settings_lock);
    // Device, threads and optimisation are read again at each opening, so a change applies to
    // later sessions; sessions already open keep theirs.
    settings = c;
}

extern "C" int model_runtime_load(void)
{
    vrel_platform_once_lock(1);
    // Only state 0 loads. Both success and failure are remembered, so a runtime installed later is
    // found only after a restart.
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
    return ort.gpu_failed.load() && ort.fallback_status[0] ? ort.fallback_status : ort.status;
}

extern "C" int model_runtime_gpu(void)
{
    // Asked when a session is opened. Turning the card off does not move sessions that are already
    // on it.
    return model_runtime_load() && ort.provider >= 0 && ort.gpu_enabled.load() && !ort.gpu_failed.load();
}

extern "C" void model_runtime_set_gpu(int flag)
{
    ort.gpu_enabled.store(flag ? 1 : 0);
}

extern "C" int model_runtime_backends(const char **names, const char **display_names, int max)
{
    if (!model_runtime_load() || !names || max < 1)
        return 0;
    char **list = nullptr;
    int count = 0;
    if (OrtStatus *st = ort.api->GetAvailableProviders(&list, &count)) {
        only_log(st, "listing the backends");
        return 0;
    }
    int n = 0;
    for (int i = 0; i < GPU_ROWS && n < max; i++) {
        if (!offered(list, count, gpu_providers[i].name))
            continue;
        // The names point into the static table, so they stay valid after the runtime's list is
        // released.
        names[n] = gpu_providers[i].name;
        if (display_names)
            display_names[n] = gpu_providers[i].display;
        n++;
    }
    only_log(ort.api->ReleaseAvailableProviders(list, count), "releasing the backends");
    return n;
}

extern "C" int model_runtime_clear_compiled(void)
{
    char folder[4096];
    if (vrel_paths_cache_dir(folder, sizeof folder, "models-compiled") != 0)
        return -1;
    DIR *dir = opendir(folder);
    if (!dir)
        return 0;
    // The names are collected before the first deletion, so the folder does not change while it is
    // being read.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += "/";
    int deleted = 0;
    for (const std::string &n : names)
        if (unlink((base + n).c_str()) == 0)
            deleted++;
    orv_log(LOG_NOTICE, "model: %d compiled models deleted from %s", deleted, folder);
    return deleted;
}

extern "C" void model_runtime_stop_all(void)
{
    // Set before runs_lock is taken, so a run that registers after the loop below sees the flag
    // and is refused.
    stopping.store(1);
    if (ort.api) {
        std::lock_guard<std::mutex> hold(runs_lock);
        for (OrtRunOptions *slot : runs)
            if (slot)
                only_log(ort.api->RunOptionsSetTerminate(slot), "stopping a run");
    }
    orv_log(LOG_NOTICE, "model: runs stopped for closing");
}

extern "C" int model_runtime_stopping(void)
{
    return stopping.load();
}

extern "C" int model_runtime_abandoned(void)
{
    return opens_abandoned.load();
}

extern "C" MODEL_SESSION *model_session_open(const char *path, char *err, size_t size)
{
    return open_path(path, 1, err, size);
}

extern "C" MODEL_SESSION *model_session_open_where(const char *path, int gpu, char *err, size_t size)
{
    return open_path(path, gpu, err, size);
}

extern "C" MODEL_SESSION *model_session_open_memory(const void *data, size_t size, const char *data_folder,
                                                    char *err, size_t errsize)
{
    return open_memory(data, size, data_folder, 1, err, errsize);
}

extern "C" void model_session_close(MODEL_SESSION **session)
{
    if (!session || !*session)
        return;
    MODEL_SESSION *s = *session;
    *session = nullptr;
    if (s->session)
        ort.api->ReleaseSession(s->session);
    MODEL_SESSION *fallback = s->fallback.load();
    // A fallback is a processor session without one of its own, so this goes one level deep; null
    // is accepted.
    model_session_close(&fallback);
    free(s->input_name);
    for (size_t i = 0; s->output_names && i < s->output_count; i++)
        free(s->output_names[i]);
    free(s->output_names);
    free(s->path);
    delete s;
}

extern "C" const char *model_session_device(const MODEL_SESSION *session)
{
    if (!session)
        return "";
    if (session->device >= 0 && !session->fallback.load())
        return gpu_providers[session->device].display;
    return "processor";
}

extern "C" int model_session_run(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank,
                                 int output_index, float **output, int64_t *output_shape, int *output_rank,
                                 char *err, size_t size)
{
    clear(err, size);
    int index = resolve_index(session, output_index);
    /* Bad arguments are refused by a single run, not taken for an unstable card. */
    bool usable = session && input && shape && output && output_shape && output_rank && rank >= 1 && rank <= 4 &&
                  index >= 0 && (size_t)index < session->output_count;
    // Processor sessions and refused arguments take a single run. Only a card session without a
    // fallback goes on to the repeated runs.
    if (!usable || (!session->fallback.load() && session->device < 0))
        return run_many(session, input, shape, rank, index, 1, output, output_shape, output_rank, err, size);
    if (MODEL_SESSION *fb = session->fallback.load())
        return run_many(fb, input, shape, rank, index, 1, output, output_shape, output_rank, err, size);
    if (run_until_stable(session, input, shape, rank, index, 1, output, output_shape, output_rank, err, size) == 0)
        return 0;
    // Without a path, as for a model opened from memory, there is nothing to reopen. While
    // closing, a stopped run must not start a new opening.
    if (!session->path || stopping.load())
        return -1;
    // Logged now because err still holds the run's failure; open_path clears it.
    orv_log(LOG_WARNING, "model: a run failed on %s (%s), the processor takes over",
            gpu_providers[session->device].display, err && size && err[0] ? err : "no reason given");
    MODEL_SESSION *fresh = open_path(session->path, 0, err, size);
    if (!fresh)
        return -1;
    MODEL_SESSION *expected = nullptr;
    // Threads that fail together may each open a processor copy. The first to store it wins, the
    // others close theirs, and all then run on the stored one.
    if (!session->fallback.compare_exchange_strong(expected, fresh))
        model_session_close(&fresh);
    clear(err, size);
    return run_many(session->fallback.load(), input, shape, rank, index, 1, output, output_shape, output_rank, err,
                    size);
}

extern "C" int model_session_run_outputs(MODEL_SESSION *session, const float *input, const int64_t *shape,
                                         int rank, int count, float **outputs, int64_t *output_shapes,
                                         int *output_ranks, char *err, size_t size)
{
    clear(err, size);
    // Uses a fallback that model_session_run has already made, but does not open one itself.
    MODEL_SESSION *fb = session ? session->fallback.load() : nullptr;
    if (fb)
        return run_many(fb, input, shape, rank, 0, count, outputs, output_shapes, output_ranks, err, size);
    if (session && session->device >= 0)
        return run_until_stable(session, input, shape, rank, 0, count, outputs, output_shapes, output_ranks, err,
                                size);
    return run_many(session, input, shape, rank, 0, count, outputs, output_shapes, output_ranks, err, size);
}
