/* The OpenCL loader, opened at run time so that the program never links it;
   the choice of one device, the kernels built for it, and the device memory
   kept between operations so that develops of one size allocate it once. */
#include "accel/accel_opencl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "orv_log.h"
#include "orv_str.h"
#include "orv_module.h"

namespace {

// Tried in this order by load_library(), and the first name that opens is kept. The names carry no
// path, so the system's own library search decides which file is found.
const char *const library_names[] = {"libOpenCL.so.1", "libOpenCL.so", "OpenCL.dll"};

// Every entry point the binding needs, in the order of CL_ENTRIES; a loader
// missing one of them is no use. The last is optional.
const char *const entry_names[] = {
    "clGetPlatformIDs", "clGetDeviceIDs", "clGetDeviceInfo", "clCreateContext", "clCreateCommandQueue",
    "clCreateProgramWithSource", "clBuildProgram", "clGetProgramBuildInfo", "clCreateKernel", "clSetKernelArg",
    "clCreateBuffer", "clEnqueueWriteBuffer", "clEnqueueReadBuffer", "clEnqueueNDRangeKernel", "clFinish",
    "clReleaseMemObject", "clReleaseKernel", "clReleaseProgram", "clReleaseCommandQueue", "clReleaseContext",
    "clGetPlatformInfo",
};
constexpr int ENTRIES = (int)(sizeof entry_names / sizeof entry_names[0]);
// The table has 21 names, so REQUIRED is 20 and only index 20, clGetPlatformInfo, may be absent. A
// new required entry must therefore go before the last one, both here and in CL_ENTRIES.
constexpr int REQUIRED = ENTRIES - 1;
// load_library() fills CL_ENTRIES as if it were a plain array of pointers, which works only while
// the counts agree. The check catches a missing or extra entry but not two in swapped places, so
// the order has to be kept by hand.
static_assert(sizeof(CL_ENTRIES) == ENTRIES * sizeof(void *), "one pointer per entry point");

// Indexed by the K_ constants, so a name must stand at the position of its constant. One name too
// many fails to compile, while one too few would leave a null name at the end for start_device()
// to pass on.
const char *const kernel_names[K_COUNT] = {
    "edit_pixels", "impulse", "chroma_split", "chroma_merge", "blur_h", "blur_v", "luma_plane",
    "wl_encode", "wl_rows", "sharpen", "demosaic", "wl_columns", "wl_gain", "stack_combine",
    "stack_reduce", "stack_blur_line", "stack_tenengrad", "stack_ncc", "stack_acc_size",
};

// Caps platforms, and devices per platform, at what the fixed arrays on the callers' stacks can
// hold; whatever the loader reports beyond the first eight is not considered.
constexpr cl_uint MAX_IDS = 8;

/* The loader is shared by the probe and the device list (GUI thread, no
   accel_lock) and the binding (under accel_lock): its own mutex guards the
   loading alone. */
struct Loader {
    std::mutex lock;
    ORV_MODULE *library = nullptr;
    // All null until a load succeeds, and emptied again when one fails. accel_opencl_start() and
    // accel_opencl_stop() test GetPlatformIDs to learn whether there is anything to release with.
    CL_ENTRIES fn = {};
    const char *only = nullptr; /* a test's loader path */
    char only_path[1024] = "";
};
Loader loader;

/* The started binding; used under accel_lock only. */
struct Binding {
    cl_device_id device = nullptr;
    char device_name[128] = "";
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    // Becomes 1 only after the context, the queue and all kernels exist. It is atomic, so
    // accel_opencl_ready() can read it while another thread starts or stops the binding.
    std::atomic<int> ready{0};
    cl_kernel kernels[K_COUNT] = {};
    // The image and the planes are made and released together: a non-null image outside
    // accel_cl_ensure_buffers() means all four planes exist too.
    cl_mem image = nullptr;
    size_t image_bytes = 0;
    cl_mem planes[4] = {};
    // The size of each plane, not of the four together; the memory kept is image_bytes plus four
    // times this.
    size_t plane_bytes = 0;
    cl_mem tone = nullptr, curves = nullptr, matrix = nullptr, weights = nullptr;
    // Bytes per sum in the stacking kernels as the device itself reported them: 8 for double, 4
    // for float, 0 while not yet measured. It belongs to the started device, so release_all()
    // clears it.
    int acc_size = 0;
};
Binding cl;

char wanted_device[128] = "";

CL_ENTRIES &fn()
{
    return loader.fn;
}

// Opens the loader and resolves its entry points once; later calls return at once. A failure is
// not remembered, so the next call searches again. It must have returned true before anything is
// called through fn().
bool load_library()
{
    std::lock_guard<std::mutex> hold(loader.lock);
    if (loader.library)
        return true;
    // A test's path replaces the usual names altogether: if it does not open, they are not tried
    // as a fallback.
    if (loader.only) {
        loader.library = orv_module_open(loader.only);
    } else {
        for (const char *name : library_names)
            if ((loader.library = orv_module_open(name)))
                break;
    }
    if (!loader.library) {
        orv_log(LOG_INFO, "opencl: no loader on this machine, staying on the processor");
        return false;
    }
    void **entry = (void **)&loader.fn;
    bool complete = true;
    // The loop runs on after a missing entry, so the debug log names every absent one and not just
    // the first.
    for (int i = 0; i < ENTRIES; i++) {
        entry[i] = orv_module_symbol(loader.library, entry_names[i]);
        if (!entry[i]) {
            orv_log(LOG_DEBUG, "opencl: the loader has no %s", entry_names[i]);
            if (i < REQUIRED)
                complete = false;
        }
    }
    if (!complete) {
        orv_log(LOG_ERR, "opencl: the loader is missing entry points, staying on the processor");
        orv_module_close(&loader.library);
        // Pointers into the closed library must not survive it, and a half-filled table would make
        // the null test on GetPlatformIDs misleading.
        loader.fn = CL_ENTRIES{};
        return false;
    }
    return true;
}

// A query that fails counts as "no", so a device that cannot answer is passed over.
bool flag(cl_device_id device, cl_device_info what)
{
    cl_bool value = CL_FALSE;
    return fn().GetDeviceInfo(device, what, sizeof value, &value, nullptr) == CL_SUCCESS && value;
}

// The compiler is required because the kernels are built from source text on the machine itself; a
// device that takes only ready-made binaries could not run them.
bool qualifies(cl_device_id device)
{
    return flag(device, CL_DEVICE_AVAILABLE) && flag(device, CL_DEVICE_COMPILER_AVAILABLE);
}

// A device without double precision reports an empty set of capabilities or refuses the query, and
// both read as false here.
bool has_double(cl_device_id device)
{
    cl_device_fp_config fp = 0;
    return fn().GetDeviceInfo(device, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof fp, &fp, nullptr) == CL_SUCCESS && fp != 0;
}

/* A text of `length` bytes (up to its first zero) into a field of `size`,
   cut between UTF-8 characters when it does not fit. */
void cut_into(const char *from, size_t length, char *text, size_t size)
{
    // One byte of the field is held back for the terminator, so a 128 byte field takes at most 127
    // bytes of text, fewer if the cut would split a character.
    const int n = orv_str_utf8_cut(from, (int)std::min(length, size - 1));
    memcpy(text, from, (size_t)n);
    text[n] = '\0';
}

/* A text query into a field of `size` bytes: read whole, its length asked
   first since a loader refuses a shorter buffer, then cut to the field. A
   failed query empties the field. */
template <typename Query> void query_text(Query query, char *text, size_t size)
{
    text[0] = '\0';
    size_t length = 0;
    if (query(0, nullptr, &length) != CL_SUCCESS || length == 0)
        return;
    char *whole = (char *)malloc(length);
    if (whole && query(length, whole, nullptr) == CL_SUCCESS)
        cut_into(whole, length, text, size);
    free(whole);
}

void device_text(cl_device_id device, cl_device_info what, char *text, size_t size)
{
    query_text([&](size_t n, void *out, size_t *needed) {
        return fn().GetDeviceInfo(device, what, n, out, needed);
    }, text, size);
}

void platform_text(cl_platform_id platform, cl_platform_info what, char *text, size_t size)
{
    // The optional entry point: without it the platform's texts stay empty, while its devices can
    // still be listed and used.
    if (!fn().GetPlatformInfo) {
        text[0] = '\0';
        return;
    }
    query_text([&](size_t n, void *out, size_t *needed) {
        return fn().GetPlatformInfo(platform, what, n, out, needed);
    }, text, size);
}

cl_uint platforms_of(cl_platform_id *platforms)
{
    cl_uint n = 0;
    if (fn().GetPlatformIDs(MAX_IDS, platforms, &n) != CL_SUCCESS)
        return 0;
    // The loader reports how many exist, not how many it wrote. With 10 platforms, n is 10 but
    // only 8 handles were stored, so 8 is returned.
    return n < MAX_IDS ? n : MAX_IDS;
}

cl_uint devices_of(cl_platform_id platform, cl_device_type type, cl_device_id *devices)
{
    cl_uint n = 0;
    // Finding no device of the asked type is reported as an error by OpenCL, so a platform without
    // graphics cards ends here and simply counts as empty.
    if (fn().GetDeviceIDs(platform, type, MAX_IDS, devices, &n) != CL_SUCCESS)
        return 0;
    return n < MAX_IDS ? n : MAX_IDS;
}

/* The wanted device when it is here, else graphics cards with double
   precision, then any graphics card, then any device, each pass in the order
   the loader reports them. Works on the caller's locals only. */
bool find_device(cl_device_id *found, char *name, size_t size)
{
    cl_platform_id platforms[MAX_IDS];
    const cl_uint np = platforms_of(platforms);
    if (np == 0)
        return false;
    if (wanted_device[0]) {
        for (cl_uint p = 0; p < np; p++) {
            cl_device_id devices[MAX_IDS];
            const cl_uint nd = devices_of(platforms[p], CL_DEVICE_TYPE_ALL, devices);
            for (cl_uint d = 0; d < nd; d++) {
                if (!qualifies(devices[d]))
                    continue;
                char text[128];
                device_text(devices[d], CL_DEVICE_NAME, text, sizeof text);
                // The first device with the name wins, so two identical cards cannot be told apart
                // by this setting.
                if (strcmp(text, wanted_device) == 0) {
                    *found = devices[d];
                    snprintf(name, size, "%s", text);
                    return true;
                }
            }
        }
        // A wanted device that is gone is not a failure; the search goes on as if none had been
        // named.
        orv_log(LOG_NOTICE, "opencl: %s is not here, choosing a device instead", wanted_device);
    }
    struct Pass {
        cl_device_type type;
        bool need_double;
    } const passes[] = {{CL_DEVICE_TYPE_GPU, true}, {CL_DEVICE_TYPE_GPU, false}, {CL_DEVICE_TYPE_ALL, false}};
    // The passes are the outer loop, so a better kind of device on the last platform beats a
    // lesser one on the first. With a float-only graphics card and a processor that has doubles,
    // the first pass finds nothing and the second takes the card.
    for (const Pass &pass : passes)
        for (cl_uint p = 0; p < np; p++) {
            cl_device_id devices[MAX_IDS];
            const cl_uint nd = devices_of(platforms[p], pass.type, devices);
            for (cl_uint d = 0; d < nd; d++) {
                if (!qualifies(devices[d]) || (pass.need_double && !has_double(devices[d])))
                    continue;
                char text[128];
                device_text(devices[d], CL_DEVICE_NAME, text, sizeof text);
                *found = devices[d];
                snprintf(name, size, "%s", text);
                return true;
            }
        }
    return false;
}

void release_mem(cl_mem *mem)
{
    if (*mem)
        fn().ReleaseMemObject(*mem);
    *mem = nullptr;
}

// Zeroing the sizes with the handles makes the next accel_cl_ensure_buffers() allocate afresh.
void release_buffers()
{
    for (cl_mem &plane : cl.planes)
        release_mem(&plane);
    release_mem(&cl.image);
    cl.image_bytes = cl.plane_bytes = 0;
}

// Undoes a start, complete or broken off halfway: each handle is tested and then cleared, so a
// second call does nothing. What was made from the context goes before the context itself. The
// loader stays open.
void release_all()
{
    release_buffers();
    release_mem(&cl.tone);
    release_mem(&cl.curves);
    release_mem(&cl.matrix);
    release_mem(&cl.weights);
    cl.acc_size = 0;
    for (cl_kernel &kernel : cl.kernels) {
        if (kernel)
            fn().ReleaseKernel(kernel);
        kernel = nullptr;
    }
    if (cl.program)
        fn().ReleaseProgram(cl.program);
    if (cl.queue)
        fn().ReleaseCommandQueue(cl.queue);
    if (cl.context)
        fn().ReleaseContext(cl.context);
    cl.program = nullptr;
    cl.queue = nullptr;
    cl.context = nullptr;
}

bool build_program()
{
    cl_int err = CL_SUCCESS;
    const char *text = accel_kernel_source;
    const size_t length = accel_kernel_source_size;
    cl.program = fn().CreateProgramWithSource(cl.context, 1, &text, &length, &err);
    if (!cl.program || err != CL_SUCCESS) {
        orv_log(LOG_ERR, "opencl: the program could not be created, error %d", (int)err);
        return false;
    }
    // With no callback given, the call returns only when the build has ended, so its result can be
    // judged at once. A failed build leaves cl.program set for release_all() to free.
    err = fn().BuildProgram(cl.program, 1, &cl.device, accel_build_options, nullptr, nullptr);
    if (err == CL_SUCCESS)
        return true;
    size_t size = 0;
    char *log = nullptr;
    // The log's length is asked first, and a log over 65535 bytes is not fetched. The extra zeroed
    // byte ends the text even if the loader does not. When any step fails, the error number is
    // logged instead.
    if (fn().GetProgramBuildInfo(cl.program, cl.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS &&
        size >= 1 && size <= 65535 && (log = (char *)calloc(size + 1, 1)) != nullptr &&
        fn().GetProgramBuildInfo(cl.program, cl.device, CL_PROGRAM_BUILD_LOG, size, log, nullptr) == CL_SUCCESS)
        orv_log(LOG_ERR, "opencl: the kernels did not build: %s", log);
    else
        orv_log(LOG_ERR, "opencl: the kernels did not build, error %d", (int)err);
    free(log);
    return false;
}

// Needs cl.device to be set. On failure it leaves behind whatever was already made, and
// accel_opencl_start() must call release_all().
bool start_device()
{
    cl_int err = CL_SUCCESS;
    cl.context = fn().CreateContext(nullptr, 1, &cl.device, nullptr, nullptr, &err);
    if (!cl.context || err != CL_SUCCESS) {
        orv_log(LOG_ERR, "opencl: no context on %s, error %d", cl.device_name, (int)err);
        return false;
    }
    // No properties are asked for, so the queue runs its commands in order.
    // accel_cl_stack_acc_size() relies on this when it reads a result straight after starting the
    // kernel.
    cl.queue = fn().CreateCommandQueue(cl.context, cl.device, 0, &err);
    if (!cl.queue || err != CL_SUCCESS) {
        orv_log(LOG_ERR, "opencl: no queue on %s, error %d", cl.device_name, (int)err);
        return false;
    }
    if (!build_program())
        return false;
    for (int k = 0; k < K_COUNT; k++) {
        cl.kernels[k] = fn().CreateKernel(cl.program, kernel_names[k], &err);
        if (!cl.kernels[k] || err != CL_SUCCESS) {
            orv_log(LOG_ERR, "opencl: the kernel %s is missing, error %d", kernel_names[k], (int)err);
            return false;
        }
    }
    return true;
}

cl_mem new_buffer(cl_mem_flags flags, size_t bytes)
{
    cl_int err = CL_SUCCESS;
    cl_mem mem = fn().CreateBuffer(cl.context, flags, bytes, nullptr, &err);
    if (mem && err != CL_SUCCESS) {
        fn().ReleaseMemObject(mem);
        mem = nullptr;
    }
    return mem;
}

} // namespace

// Only stores the wish, and null clears it. A running binding keeps its device until the next
// accel_opencl_start().
extern "C" void accel_opencl_set_device(const char *name)
{
    snprintf(wanted_device, sizeof wanted_device, "%s", name ? name : "");
}

// Answers whether a start would find a device, and which, without making a context or touching the
// started binding. On 0 the caller's text is left empty.
extern "C" int accel_opencl_probe(char *buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    cl_device_id device = nullptr;
    char name[128] = "";
    if (!load_library() || !find_device(&device, name, sizeof name))
        return 0;
    if (buf && size)
        snprintf(buf, size, "%s", name);
    return 1;
}

// Lists every qualifying device in the loader's order, which is not the order of preference in
// find_device(). Returns how many entries were filled, at most max; entries beyond that are
// untouched.
extern "C" int accel_opencl_devices(ACCEL_DEVICE *array, int max)
{
    if (!array || max <= 0 || !load_library())
        return 0;
    cl_platform_id platforms[MAX_IDS];
    const cl_uint np = platforms_of(platforms);
    int filled = 0;
    for (cl_uint p = 0; p < np && filled < max; p++) {
        char platform_name[96], platform_version[96];
        platform_text(platforms[p], CL_PLATFORM_NAME, platform_name, sizeof platform_name);
        platform_text(platforms[p], CL_PLATFORM_VERSION, platform_version, sizeof platform_version);
        cl_device_id devices[MAX_IDS];
        const cl_uint nd = devices_of(platforms[p], CL_DEVICE_TYPE_ALL, devices);
        for (cl_uint d = 0; d < nd && filled < max; d++) {
            if (!qualifies(devices[d]))
                continue;
            ACCEL_DEVICE *e = &array[filled++];
            memset(e, 0, sizeof *e);
            // Copies the whole 96 byte array, so the entry's platform fields must never be made
            // smaller than these locals.
            memcpy(e->platform_name, platform_name, sizeof platform_name);
            memcpy(e->platform_version, platform_version, sizeof platform_version);
            device_text(devices[d], CL_DEVICE_NAME, e->device_name, sizeof e->device_name);
            device_text(devices[d], CL_DEVICE_VERSION, e->device_version, sizeof e->device_version);
            device_text(devices[d], CL_DRIVER_VERSION, e->driver_version, sizeof e->driver_version);
            cl_device_type type = 0;
            if (fn().GetDeviceInfo(devices[d], CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS)
                e->graphics_card = (type & CL_DEVICE_TYPE_GPU) != 0;
        }
    }
    return filled;
}

extern "C" int accel_opencl_start(char *buf, size_t size)
{
    // A second start first lets go of the old device's objects, so changing the device needs no
    // stop in between.
    if (fn().GetPlatformIDs)
        release_all();
    cl.ready = 0;
    cl.device = nullptr;
    cl.device_name[0] = '\0';
    if (!load_library())
        return 0;
    if (!find_device(&cl.device, cl.device_name, sizeof cl.device_name)) {
        orv_log(LOG_INFO, "opencl: a loader is present but no device is usable");
        cl.device = nullptr;
        return 0;
    }
    if (!start_device()) {
        // start_device() may have failed at any step, so its leftovers go and the binding looks as
        // if it had never started.
        release_all();
        cl.device = nullptr;
        cl.device_name[0] = '\0';
        return 0;
    }
    cl.ready = 1;
    orv_log(LOG_NOTICE, "opencl: using %s", cl.device_name);
    if (buf && size)
        snprintf(buf, size, "%.*s", (int)(size - 1), cl.device_name);
    return 1;
}

extern "C" void accel_opencl_stop(void)
{
    // Cleared before the release, so that accel_cl_use() no longer hands out handles that are
    // about to go.
    cl.ready = 0;
    if (fn().GetPlatformIDs)
        release_all();
    cl.device = nullptr;
    cl.device_name[0] = '\0';
}

extern "C" int accel_opencl_ready(void)
{
    return cl.ready.load();
}

// Also 0 while the size is unmeasured, so accel_cl_stack_acc_size() has to run after a start
// before this can answer 1.
extern "C" int accel_opencl_stack_exact(void)
{
    return cl.ready.load() && cl.acc_size == 8;
}

// Drops the open loader so that the next load_library() opens the given one; null goes back to the
// usual names. The path is copied, so the caller's text need not outlive the call.
extern "C" void _accel_opencl_use_loader(const char *path)
{
    std::lock_guard<std::mutex> hold(loader.lock);
    if (loader.library)
        orv_module_close(&loader.library);
    loader.fn = CL_ENTRIES{};
    if (path) {
        snprintf(loader.only_path, sizeof loader.only_path, "%s", path);
        loader.only = loader.only_path;
    } else {
        loader.only = nullptr;
    }
}

extern "C" void _accel_opencl_kept(size_t *image_bytes, size_t *plane_bytes)
{
    if (image_bytes)
        *image_bytes = cl.image_bytes;
    if (plane_bytes)
        *plane_bytes = cl.plane_bytes;
}

extern "C" int _accel_opencl_kernel_count(void)
{
    int n = 0;
    for (cl_kernel kernel : cl.kernels)
        n += kernel != nullptr;
    return n;
}

// The buffers and tables are passed by address because accel_cl_ensure_buffers() and
// accel_cl_ensure_tables() may create or replace them later; the user then sees the current
// handle.
CL_USE accel_cl_use()
{
    if (!cl.ready.load())
        return CL_USE{};
    return CL_USE{&loader.fn, cl.context, cl.queue, cl.kernels, &cl.image, cl.planes,
                  &cl.tone, &cl.curves, &cl.matrix, &cl.weights};
}

// Keeps buffers that are large enough and otherwise replaces all five. With 48 MB and 16 MB held,
// a request for 24 and 8 reuses them, while 60 and 8 reallocates everything and shrinks the planes
// to 8. Old contents are lost on a replacement, so handles and data from before must not be relied
// on.
int accel_cl_ensure_buffers(size_t image_bytes, size_t plane_bytes)
{
    if (cl.image && cl.image_bytes >= image_bytes && cl.plane_bytes >= plane_bytes)
        return 1;
    // Released before the new ones are made, so the device never has to hold both sets at once.
    release_buffers();
    cl.image = new_buffer(CL_MEM_READ_WRITE, image_bytes);
    if (!cl.image) {
        orv_log(LOG_ERR, "opencl: cannot hold a %zu byte image on the device", image_bytes);
        return 0;
    }
    for (cl_mem &plane : cl.planes)
        if (!(plane = new_buffer(CL_MEM_READ_WRITE, plane_bytes))) {
            orv_log(LOG_ERR, "opencl: cannot hold the working planes on the device");
            release_buffers();
            return 0;
        }
    // Recorded only when all five buffers exist; after a failure the sizes stay 0 and the next
    // call starts over.
    cl.image_bytes = image_bytes;
    cl.plane_bytes = plane_bytes;
    return 1;
}

// The tables have fixed sizes, so each is made once and kept until release_all(). After a partial
// failure the ones that were made stay, and the next call tries only those missing.
int accel_cl_ensure_tables()
{
    struct Table {
        cl_mem *mem;
        size_t bytes;
    } const tables[] = {{&cl.tone, 4096}, {&cl.curves, 12288}, {&cl.matrix, 72}, {&cl.weights, 256}};
    bool complete = true;
    for (const Table &t : tables) {
        // Read-only applies to the kernels; the host can still write new table contents.
        if (!*t.mem)
            *t.mem = new_buffer(CL_MEM_READ_ONLY, t.bytes);
        complete = complete && *t.mem;
    }
    if (!complete)
        orv_log(LOG_ERR, "opencl: cannot hold the lookup tables on the device");
    return complete;
}

// The caller owns the result and must release it, since the binding keeps no record of it. Null
// means the allocation or the upload failed. Without data the contents are undefined.
cl_mem accel_cl_stack_buffer(size_t bytes, const void *data)
{
    // OpenCL refuses a buffer of zero bytes, so an empty input still gets one byte and a valid
    // handle to pass to a kernel.
    cl_mem mem = new_buffer(CL_MEM_READ_ONLY, bytes ? bytes : 1);
    if (mem && data && bytes &&
        fn().EnqueueWriteBuffer(cl.queue, mem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr) != CL_SUCCESS)
        release_mem(&mem);
    return mem;
}

// Asks the device by running a small kernel that writes its own answer, then keeps that answer.
// Returns 0 if any step fails, and as 0 is not kept as a result, the next call measures again.
int accel_cl_stack_acc_size()
{
    if (cl.acc_size)
        return cl.acc_size;
    cl_mem out = new_buffer(CL_MEM_WRITE_ONLY, 4);
    if (!out)
        return 0;
    cl_kernel k = cl.kernels[K_STACK_ACC_SIZE];
    const size_t global = 256, local = 256;
    cl_int size = 0;
    if (fn().SetKernelArg(k, 0, sizeof out, &out) == CL_SUCCESS &&
        fn().EnqueueNDRangeKernel(cl.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr) == CL_SUCCESS &&
        fn().EnqueueReadBuffer(cl.queue, out, CL_TRUE, 0, sizeof size, &size, 0, nullptr, nullptr) == CL_SUCCESS &&
        (size == 4 || size == 8))
        cl.acc_size = size;
    release_mem(&out);
    if (cl.acc_size == 4)
        orv_log(LOG_NOTICE, "opencl: the device has no double precision; the stacking kernels sum in float");
    return cl.acc_size;
}

// Reads count sums as doubles, whatever width the device summed in. accel_cl_stack_acc_size() must
// have succeeded since the start; with the size still 0 this returns 0 and reads nothing.
int accel_cl_read_sums(cl_mem buffer, size_t count, double *out)
{
    if (cl.acc_size == 8)
        return fn().EnqueueReadBuffer(cl.queue, buffer, CL_TRUE, 0, count * 8, out, 0, nullptr, nullptr) ==
               CL_SUCCESS;
    if (cl.acc_size != 4)
        return 0;
    // One byte is asked for when count is 0, since malloc(0) may return null and would look like a
    // lack of memory.
    float *narrow = (float *)malloc(count ? count * 4 : 1);
    if (!narrow)
        return 0;
    const bool ok =
        fn().EnqueueReadBuffer(cl.queue, buffer, CL_TRUE, 0, count * 4, narrow, 0, nullptr, nullptr) == CL_SUCCESS;
    // Widening goes through a separate array because the floats are packed at 4 bytes and the
    // results at 8. If the read failed, out is left as it was.
    for (size_t i = 0; ok && i < count; i++)
        out[i] = narrow[i];
    free(narrow);
    return ok;
}
