/* The OpenCL loader, opened at run time so that the program never links it,
   and the search for a usable device. */
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <stdio.h>
#include <string.h>
#include <mutex>

#include "accel/accel.h"
#include "orv_log.h"
#include "orv_module.h"

namespace {

typedef cl_int (*GetPlatformIDsFn)(cl_uint, cl_platform_id *, cl_uint *);
typedef cl_int (*GetDeviceIDsFn)(cl_platform_id, cl_device_type, cl_uint, cl_device_id *, cl_uint *);
typedef cl_int (*GetDeviceInfoFn)(cl_device_id, cl_device_info, size_t, void *, size_t *);

const char *const library_names[] = {"libOpenCL.so.1", "libOpenCL.so", "OpenCL.dll"};

// Every entry point the device binding needs; a loader missing one of them
// is no use. The last is optional.
const char *const entry_names[] = {
    "clGetPlatformIDs", "clGetDeviceIDs", "clGetDeviceInfo", "clCreateContext", "clCreateCommandQueue",
    "clCreateProgramWithSource", "clBuildProgram", "clGetProgramBuildInfo", "clCreateKernel", "clSetKernelArg",
    "clCreateBuffer", "clEnqueueWriteBuffer", "clEnqueueReadBuffer", "clEnqueueNDRangeKernel", "clFinish",
    "clReleaseMemObject", "clReleaseKernel", "clReleaseProgram", "clReleaseCommandQueue", "clReleaseContext",
    "clGetPlatformInfo",
};
constexpr int ENTRIES = (int)(sizeof entry_names / sizeof entry_names[0]);
constexpr int REQUIRED = ENTRIES - 1;
constexpr cl_uint MAX_IDS = 8;

struct Loader {
    std::mutex lock;
    ORV_MODULE *library = nullptr;
    void *entry[ENTRIES] = {};
};
Loader cl;

GetPlatformIDsFn get_platforms() { return (GetPlatformIDsFn)cl.entry[0]; }
GetDeviceIDsFn get_devices() { return (GetDeviceIDsFn)cl.entry[1]; }
GetDeviceInfoFn get_info() { return (GetDeviceInfoFn)cl.entry[2]; }

// Under cl.lock. A failed attempt is tried again on the next call.
bool load_library()
{
    if (cl.library)
        return true;
    for (const char *name : library_names)
        if ((cl.library = orv_module_open(name)))
            break;
    if (!cl.library) {
        orv_log(LOG_INFO, "opencl: no loader on this machine, staying on the processor");
        return false;
    }
    bool complete = true;
    for (int i = 0; i < ENTRIES; i++) {
        cl.entry[i] = orv_module_symbol(cl.library, entry_names[i]);
        if (!cl.entry[i]) {
            orv_log(LOG_DEBUG, "opencl: the loader has no %s", entry_names[i]);
            if (i < REQUIRED)
                complete = false;
        }
    }
    if (!complete) {
        orv_log(LOG_ERR, "opencl: the loader is missing entry points, staying on the processor");
        orv_module_close(&cl.library);
        memset(cl.entry, 0, sizeof cl.entry);
        return false;
    }
    return true;
}

bool flag(cl_device_id device, cl_device_info what)
{
    cl_bool value = CL_FALSE;
    return get_info()(device, what, sizeof value, &value, nullptr) == CL_SUCCESS && value;
}

bool qualifies(cl_device_id device, bool need_double)
{
    if (!flag(device, CL_DEVICE_AVAILABLE) || !flag(device, CL_DEVICE_COMPILER_AVAILABLE))
        return false;
    if (!need_double)
        return true;
    cl_device_fp_config fp = 0;
    return get_info()(device, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof fp, &fp, nullptr) == CL_SUCCESS && fp != 0;
}

// Graphics cards with double precision first, then any graphics card, then
// any device, each pass in the order the loader reports them.
bool find_device(char *name, size_t size)
{
    cl_platform_id platforms[MAX_IDS];
    cl_uint np = 0;
    if (get_platforms()(MAX_IDS, platforms, &np) != CL_SUCCESS || np == 0)
        return false;
    np = np < MAX_IDS ? np : MAX_IDS;
    struct Pass {
        cl_device_type type;
        bool need_double;
    } passes[] = {{CL_DEVICE_TYPE_GPU, true}, {CL_DEVICE_TYPE_GPU, false}, {CL_DEVICE_TYPE_ALL, false}};
    for (const Pass &pass : passes)
        for (cl_uint p = 0; p < np; p++) {
            cl_device_id devices[MAX_IDS];
            cl_uint nd = 0;
            if (get_devices()(platforms[p], pass.type, MAX_IDS, devices, &nd) != CL_SUCCESS)
                continue;
            nd = nd < MAX_IDS ? nd : MAX_IDS;
            for (cl_uint d = 0; d < nd; d++) {
                if (!qualifies(devices[d], pass.need_double))
                    continue;
                char text[128] = "";
                if (get_info()(devices[d], CL_DEVICE_NAME, sizeof text, text, nullptr) != CL_SUCCESS)
                    text[0] = '\0';
                text[sizeof text - 1] = '\0';
                snprintf(name, size, "%s", text);
                return true;
            }
        }
    return false;
}

} // namespace

extern "C" int accel_opencl_probe(char *buf, size_t size)
{
    char name[128] = "";
    if (buf && size)
        buf[0] = '\0';
    std::lock_guard<std::mutex> hold(cl.lock);
    if (!load_library() || !find_device(name, sizeof name))
        return 0;
    if (buf && size)
        snprintf(buf, size, "%s", name);
    return 1;
}
