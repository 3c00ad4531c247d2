/* The OpenCL binding: the loader opened at run time, the chosen device, its
   compiled kernels and the device memory kept between operations. Only the
   backend choice and the front door use it; every call but the probe, the
   device list and the wanted name runs under accel_lock. */
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stddef.h>
#include <stdint.h>

#include "accel/accel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the device name in `buf` (cut to size - 1), 0 on any failure with
   everything released. */
int accel_opencl_start(char *buf, size_t size);
/* Releases every device object; the loader stays loaded. */
void accel_opencl_stop(void);

/* The operations on the started binding; 0 done, -1 declined. */
int accel_opencl_edit_pixels(PIPE_IMAGE *image, const ACCEL_EDIT_PASS *pass);
int accel_opencl_detail(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit);
int accel_opencl_demosaic(const float *mosaic, uint32_t width, uint32_t height, const int cfa[4],
                          PIPE_IMAGE *out);
int accel_opencl_stack_combine(const uint16_t *strip, uint32_t frames, uint32_t frame_len,
                               const float *weights, const void *settings, float *out);
int accel_opencl_stack_grade(const float *plane, uint32_t width, uint32_t height, uint32_t factor,
                             double *result);
int accel_opencl_stack_ncc(const float *ref, const float *window, uint32_t width, uint32_t height,
                           uint32_t radius, double *out);

/* For tests: load the loader from this path alone (null: the usual names);
   closes the loader that is open. Never while the binding is started. */
void _accel_opencl_use_loader(const char *path);
/* For tests: the kept byte sizes of the image buffer and of each plane. */
void _accel_opencl_kept(size_t *image_bytes, size_t *plane_bytes);
/* For tests: how many kernels the started binding holds. */
int _accel_opencl_kernel_count(void);

#ifdef __cplusplus
}
#endif

/* ---- shared by the binding and the operations (C++ only) ---- */
#ifdef __cplusplus

enum {
    K_EDIT_PIXELS, K_IMPULSE, K_CHROMA_SPLIT, K_CHROMA_MERGE, K_BLUR_H, K_BLUR_V, K_LUMA_PLANE,
    K_WL_ENCODE, K_WL_ROWS, K_SHARPEN, K_DEMOSAIC, K_WL_COLUMNS, K_WL_GAIN, K_STACK_COMBINE,
    K_STACK_REDUCE, K_STACK_BLUR_LINE, K_STACK_TENENGRAD, K_STACK_NCC, K_STACK_ACC_SIZE, K_COUNT
};

/* The entry points, in the order they are resolved. */
struct CL_ENTRIES {
    cl_int (*GetPlatformIDs)(cl_uint, cl_platform_id *, cl_uint *);
    cl_int (*GetDeviceIDs)(cl_platform_id, cl_device_type, cl_uint, cl_device_id *, cl_uint *);
    cl_int (*GetDeviceInfo)(cl_device_id, cl_device_info, size_t, void *, size_t *);
    cl_context (*CreateContext)(const cl_context_properties *, cl_uint, const cl_device_id *,
                                void(CL_CALLBACK *)(const char *, const void *, size_t, void *), void *,
                                cl_int *);
    cl_command_queue (*CreateCommandQueue)(cl_context, cl_device_id, cl_command_queue_properties, cl_int *);
    cl_program (*CreateProgramWithSource)(cl_context, cl_uint, const char **, const size_t *, cl_int *);
    cl_int (*BuildProgram)(cl_program, cl_uint, const cl_device_id *, const char *,
                           void(CL_CALLBACK *)(cl_program, void *), void *);
    cl_int (*GetProgramBuildInfo)(cl_program, cl_device_id, cl_program_build_info, size_t, void *, size_t *);
    cl_kernel (*CreateKernel)(cl_program, const char *, cl_int *);
    cl_int (*SetKernelArg)(cl_kernel, cl_uint, size_t, const void *);
    cl_mem (*CreateBuffer)(cl_context, cl_mem_flags, size_t, void *, cl_int *);
    cl_int (*EnqueueWriteBuffer)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void *, cl_uint,
                                 const cl_event *, cl_event *);
    cl_int (*EnqueueReadBuffer)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void *, cl_uint,
                                const cl_event *, cl_event *);
    cl_int (*EnqueueNDRangeKernel)(cl_command_queue, cl_kernel, cl_uint, const size_t *, const size_t *,
                                   const size_t *, cl_uint, const cl_event *, cl_event *);
    cl_int (*Finish)(cl_command_queue);
    cl_int (*ReleaseMemObject)(cl_mem);
    cl_int (*ReleaseKernel)(cl_kernel);
    cl_int (*ReleaseProgram)(cl_program);
    cl_int (*ReleaseCommandQueue)(cl_command_queue);
    cl_int (*ReleaseContext)(cl_context);
    cl_int (*GetPlatformInfo)(cl_platform_id, cl_platform_info, size_t, void *, size_t *);
};

/* What the operations use of the started binding. */
struct CL_USE {
    CL_ENTRIES *fn;
    cl_context context;
    cl_command_queue queue;
    cl_kernel *kernels;
    cl_mem *image;  /* interleaved RGB floats */
    cl_mem *planes; /* P0 .. P3 */
    cl_mem *tone, *curves, *matrix, *weights;
};

/* The started binding's objects; fn is null when it is not started. */
CL_USE accel_cl_use();
int accel_cl_ensure_buffers(size_t image_bytes, size_t plane_bytes);
int accel_cl_ensure_tables();
/* A read-only buffer of `bytes` (1 when 0), filled from `data` when given. */
cl_mem accel_cl_stack_buffer(size_t bytes, const void *data);
int accel_cl_stack_acc_size();
int accel_cl_read_sums(cl_mem buffer, size_t count, double *out);

/* The kernel source and its build options. */
extern const char accel_kernel_source[];
extern const size_t accel_kernel_source_size;
extern const char accel_build_options[];

#endif
