// The edit develop on the processor and on the OpenCL device (PoCL's
// processor device on a machine without a graphics card): the automatic
// choice's timed pass on its 1280 x 854 picture, and a 24-megapixel develop
// (bilinear base, then the same edit). The OpenCL rows carry "speed-up", the
// processor's time over the device's; a large gain is not expected from a
// processor device.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>

#include "accel/accel.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "bench_raw.h"

namespace {

// The automatic choice's edit: exposure, sharpening and luminance noise.
EDIT_PARAMS *timed_edit()
{
    static EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.exposure = 0.3f;
    edit.sharpen_amount = 60.0f;
    edit.noise_luminance = 30.0f;
    return &edit;
}

// Its picture: half dark, half bright, with a little noise, and a zeroed
// decoded record with the camera's multipliers and an identity matrix.
PIPE_IMAGE *timed_picture()
{
    static PIPE_IMAGE *image = nullptr;
    if (image)
        return image;
    image = pipe_image_new(1280, 854);
    uint32_t a = 12345;
    for (size_t i = 0; i < (size_t)1280 * 854 * 3; i++) {
        a = a * 1103515245u + 12345u;
        image->rgb[i] = (float)((a >> 16) & 255) / 255.0f * 0.06f + ((i / 3) % 1280 < 640 ? 0.18f : 0.55f);
    }
    return image;
}

RAW_IMAGE *timed_raw()
{
    static RAW_IMAGE *raw = nullptr;
    if (raw)
        return raw;
    raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->cam_mul[0] = 2.0f;
    raw->cam_mul[1] = 1.0f;
    raw->cam_mul[2] = 1.5f;
    for (int c = 0; c < 3; c++)
        raw->rgb_cam[c][c] = 1.0f;
    return raw;
}

// Processor seconds per develop, kept for the OpenCL rows' speed-up.
double processor_seconds[2];

// Chooses the backend of the row; false (and the row skipped) without a device.
bool use_backend(benchmark::State &state)
{
    if (state.range(0) == 0) {
        accel_shutdown();
        return true;
    }
    if (accel_backend() == 1 || accel_init(2, 0) == 1)
        return true;
    state.SkipWithError("no OpenCL device");
    return false;
}

void report(benchmark::State &state, int which, double seconds, uint64_t runs)
{
    const double each = seconds / (double)runs;
    if (state.range(0) == 0)
        processor_seconds[which] = each;
    else if (processor_seconds[which] > 0)
        state.counters["speed-up"] = processor_seconds[which] / each;
    state.SetLabel(accel_backend_name());
}

void BM_TimedPass(benchmark::State &state)
{
    if (!use_backend(state))
        return;
    PIPE_IMAGE *warm = pipe_develop_edit(timed_raw(), timed_picture(), timed_edit(), nullptr);
    pipe_image_free(&warm);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PIPE_IMAGE *out = pipe_develop_edit(timed_raw(), timed_picture(), timed_edit(), nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pipe_image_free(&out);
    }
    report(state, 0, seconds, state.iterations());
}
BENCHMARK(BM_TimedPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Develop24MP(benchmark::State &state)
{
    if (!use_backend(state))
        return;
    RAW_IMAGE *raw = bench_synthetic_raw();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PIPE_IMAGE *base = pipe_develop_base_with(raw, 1, 0, nullptr);
        PIPE_IMAGE *out = pipe_develop_edit(raw, base, timed_edit(), nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pipe_image_free(&out);
        pipe_image_free(&base);
    }
    report(state, 1, seconds, state.iterations());
}
BENCHMARK(BM_Develop24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
