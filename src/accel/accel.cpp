#include "accel/accel.h"

#include <allegro5/allegro.h>
#include <string.h>

namespace {

/* The process-wide backend record; only the backend choice writes it. */
struct AccelState {
    int32_t backend; /* 0 processor, 1 OpenCL */
    char name[160];
    char reason[160];
};

AccelState accel = {0, "processor", ""};

/* Whether the OpenCL binding has a device ready. No binding is built into this
   program yet, so every door declines and the processor paths run. */
bool opencl_ready()
{
    return false;
}

bool device_in_use()
{
    return accel.backend == 1 && opencl_ready();
}

/* Runs one device operation under the lock; none exists yet, so it declines. */
int run_locked()
{
    if (accel_lock)
        al_lock_mutex(accel_lock);
    int rc = -1;
    if (accel_lock)
        al_unlock_mutex(accel_lock);
    return rc;
}

} // namespace

ALLEGRO_MUTEX *accel_lock = NULL;

int accel_backend(void)
{
    return accel.backend;
}

const char *accel_backend_name(void)
{
    return accel.name;
}

const char *accel_backend_reason(void)
{
    return accel.reason;
}

int accel_edit_pixels(PIPE_IMAGE *image, const ACCEL_EDIT_PASS *pass)
{
    if (!image || !pass || !device_in_use())
        return -1;
    return run_locked();
}

int accel_demosaic(const float *mosaic, uint32_t width, uint32_t height, const int cfa[4],
                   PIPE_IMAGE *out)
{
    if (!mosaic || !cfa || !out || width == 0 || height == 0 || !device_in_use())
        return -1;
    return run_locked();
}

int accel_detail_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!image || !edit || !device_in_use())
        return -1;
    return run_locked();
}

int accel_stack_combine(const uint16_t *strip, uint32_t frames, uint32_t frame_len,
                        const float *weights, const void *settings, float *out)
{
    if (!strip || !weights || !out || frames == 0 || frame_len == 0 || !device_in_use())
        return -1;
    int32_t method;
    if (!settings)
        return -1;
    memcpy(&method, settings, sizeof method);
    if (method == 0) /* the plain mean stays on the processor */
        return -1;
    return run_locked();
}

int accel_stack_grade(const float *plane, uint32_t width, uint32_t height, uint32_t factor,
                      double *result)
{
    if (!plane || !result || width == 0 || height == 0 || factor == 0 || !device_in_use())
        return -1;
    return run_locked();
}

int accel_stack_ncc(const float *ref, const float *window, uint32_t width, uint32_t height,
                    uint32_t radius, double *out)
{
    if (!ref || !window || !out || !device_in_use())
        return -1;
    double side = 2.0 * radius + 1.0;
    if (side * side * (double)width * (double)height < 1048576.0)
        return -1;
    return run_locked();
}
