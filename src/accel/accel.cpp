/* The process-wide compute backend: its choice at start-up (and whenever the
   settings change it), and the doors through which the rest of the program
   reaches the OpenCL operations. A door does the whole job on the device or
   declines, and the caller's processor code, the reference, runs. */
#include "accel/accel.h"

#include <allegro5/allegro.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>

#include "accel/accel_opencl.h"
#include "edit/edit_params.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop_edit.h"
#include "raw/raw_open.h"

namespace {

/* Written only by accel_init and accel_shutdown under the lock; the doors
   read backend without it, so it is atomic. */
struct AccelState {
    std::atomic<int32_t> backend{0}; /* 0 processor, 1 OpenCL */
    char name[160] = "processor";
    char reason[160] = "";
};

AccelState accel;
ACCEL_PASS_TIMER pass_timer = nullptr;

/* Seconds on a steady clock; works before the display library starts. */
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void lock()
{
    if (accel_lock)
        al_lock_mutex(accel_lock);
}

void unlock()
{
    if (accel_lock)
        al_unlock_mutex(accel_lock);
}

void use_processor()
{
    accel.backend = 0;
    snprintf(accel.name, sizeof accel.name, "processor");
    accel.reason[0] = '\0';
}

/* Under the lock. */
bool start_opencl()
{
    char device[160] = "";
    if (!accel_opencl_start(device, sizeof device))
        return false;
    snprintf(accel.name, sizeof accel.name, "OpenCL, %.*s", orv_str_utf8_cut(device, 100), device);
    accel.backend = 1;
    return true;
}

bool device_in_use()
{
    return accel.backend.load() == 1 && accel_opencl_ready();
}

/* The fixed picture the automatic choice times: half dark, half bright, with
   a little noise. */
void fill_timed_image(PIPE_IMAGE *image)
{
    uint32_t a = 12345;
    const size_t count = (size_t)image->width * image->height * 3;
    for (size_t i = 0; i < count; i++) {
        a = a * 1103515245u + 12345u;
        const float noise = (float)((a >> 16) & 255) / 255.0f * 0.06f;
        const bool left = (i / 3) % image->width < 640;
        image->rgb[i] = noise + (left ? 0.18f : 0.55f);
    }
}

/* Seconds of one edit develop of the timed picture, or -1 when it cannot
   be made; on OpenCL a first untimed run warms the device. */
double time_edit_pass(bool warm_up)
{
    double seconds = -1.0;
    PIPE_IMAGE *image = pipe_image_new(1280, 854);
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (image && raw && edit) {
        fill_timed_image(image);
        raw->cam_mul[0] = 2.0f;
        raw->cam_mul[1] = 1.0f;
        raw->cam_mul[2] = 1.5f;
        for (int c = 0; c < 3; c++)
            raw->rgb_cam[c][c] = 1.0f;
        edit_params_defaults(edit);
        edit->exposure = 0.3f;
        edit->sharpen_amount = 60.0f;
        edit->noise_luminance = 30.0f;
        if (warm_up) {
            PIPE_IMAGE *first = pipe_develop_edit(raw, image, edit, nullptr);
            pipe_image_free(&first);
        }
        const double t0 = now();
        PIPE_IMAGE *out = pipe_develop_edit(raw, image, edit, nullptr);
        seconds = now() - t0;
        pipe_image_free(&out);
    }
    pipe_image_free(&image);
    free(raw);
    free(edit);
    return seconds;
}

double timed_pass(int backend)
{
    return pass_timer ? pass_timer(backend) : time_edit_pass(backend == 1);
}

/* Entered and left with the lock held; released while a pass runs, since
   the pass itself goes through the doors. */
void choose_auto()
{
    const double t0 = now();
    unlock();
    const double cpu = timed_pass(0);
    lock();
    if (!start_opencl()) {
        orv_log(LOG_NOTICE, "acceleration: auto chose %s, an edit pass %.1f ms on the processor, %s, in %.0f ms",
                accel.name, cpu * 1000.0, "no OpenCL device", (now() - t0) * 1000.0);
        return;
    }
    unlock();
    const double gpu = timed_pass(1);
    lock();
    if (cpu >= 0.0 && gpu > cpu) {
        accel_opencl_stop();
        use_processor();
    }
    const char *how = gpu >= 0.0 ? "timed on OpenCL too" : "not timed on OpenCL";
    orv_log(LOG_NOTICE, "acceleration: auto chose %s, an edit pass %.1f ms on the processor, %s, in %.0f ms",
            accel.name, cpu * 1000.0, how, (now() - t0) * 1000.0);
    if (gpu >= 0.0)
        orv_log(LOG_NOTICE, "acceleration: an edit pass took %.1f ms on OpenCL", gpu * 1000.0);
}

/* Takes the lock, runs one device operation, passes its answer on. */
template <typename Op> int run_locked(Op op)
{
    lock();
    const int rc = op();
    unlock();
    return rc;
}

} // namespace

ALLEGRO_MUTEX *accel_lock = NULL;

int accel_init(int mode, int no_opencl)
{
    if (!accel_lock)
        accel_lock = al_create_mutex();
    lock();
    accel_opencl_stop();
    use_processor();
    if (mode == 0) {
        if (!no_opencl)
            choose_auto();
    } else if (mode == 2 && no_opencl) {
        snprintf(accel.reason, sizeof accel.reason, "OpenCL was asked for and also refused with --no-opencl");
        orv_log(LOG_NOTICE, "%s", accel.reason);
    } else if (mode == 2 && !start_opencl()) {
        snprintf(accel.reason, sizeof accel.reason, "no usable OpenCL device, staying on the processor");
        orv_log(LOG_NOTICE, "%s", accel.reason);
    }
    const int backend = accel.backend.load();
    unlock();
    return backend;
}

void accel_shutdown(void)
{
    lock();
    accel_opencl_stop();
    use_processor();
    unlock();
}

void _accel_set_pass_timer(ACCEL_PASS_TIMER fn)
{
    pass_timer = fn;
}

int accel_backend(void)
{
    return accel.backend.load();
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
    return run_locked([&] { return accel_opencl_edit_pixels(image, pass); });
}

int accel_demosaic(const float *mosaic, uint32_t width, uint32_t height, const int cfa[4], PIPE_IMAGE *out)
{
    if (!mosaic || !cfa || !out || width == 0 || height == 0 || !device_in_use())
        return -1;
    return run_locked([&] { return accel_opencl_demosaic(mosaic, width, height, cfa, out); });
}

int accel_detail_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!image || !edit || !device_in_use())
        return -1;
    return run_locked([&] { return accel_opencl_detail(image, edit); });
}

int accel_stack_combine(const uint16_t *strip, uint32_t frames, uint32_t frame_len, const float *weights,
                        const void *settings, float *out)
{
    if (!strip || !weights || !out || frames == 0 || frame_len == 0 || !device_in_use())
        return -1;
    int32_t method;
    if (!settings)
        return -1;
    memcpy(&method, settings, sizeof method);
    if (method == 0) /* the plain mean stays on the processor */
        return -1;
    return run_locked([&] { return accel_opencl_stack_combine(strip, frames, frame_len, weights, settings, out); });
}

int accel_stack_grade(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *result)
{
    if (!plane || !result || width == 0 || height == 0 || factor == 0 || !device_in_use())
        return -1;
    return run_locked([&] { return accel_opencl_stack_grade(plane, width, height, factor, result); });
}

int accel_stack_ncc(const float *ref, const float *window, uint32_t width, uint32_t height, uint32_t radius,
                    double *out)
{
    if (!ref || !window || !out || !device_in_use())
        return -1;
    const double side = 2.0 * radius + 1.0;
    if (side * side * (double)width * (double)height < 1048576.0)
        return -1;
    return run_locked([&] { return accel_opencl_stack_ncc(ref, window, width, height, radius, out); });
}
