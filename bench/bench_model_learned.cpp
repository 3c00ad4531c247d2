// The denoise machinery on 24 MP (tiling, mirrored fill, encoding, ramps,
// accumulation and blend) with an identity model, so the model's own time
// is small; and the mask path's work outside the model (encoding and the
// area-averaged input of the subject model) on a small develop's size.
#include <allegro5/allegro.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_model_env.h"
#include "model/model_denoise.h"
#include "model/model_mask.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "pipe/pipe_output.h"

namespace fs = std::filesystem;

namespace {

std::string folder()
{
    return bench_folder("vrel-bench-learned");
}

MODEL_INFO rows[64];
std::string digest;

/* The identity stand-in served as the catalogue's SCUNet model. */
bool serve_identity()
{
    const std::string lib = bench_ort_library();
    const std::string models = folder() + "/models";
    const std::string cmd = "/usr/bin/python3 '" + std::string(VREL_BENCH_SCRIPT_DIR) +
                            "/make_mask_denoise_models.py' '" + models + "' >/dev/null 2>&1";
    if (!fs::exists(lib) || system(cmd.c_str()) != 0)
        return false;
    bench_model_runtime(folder(), lib);
    const std::string from = models + "/identity.onnx";
    FILE *p = popen(("sha256sum '" + from + "'").c_str(), "r");
    char hex[65] = "";
    if (!p || fscanf(p, "%64s", hex) != 1) {
        if (p)
            pclose(p);
        return false;
    }
    pclose(p);
    digest = hex;
    for (int i = 0; i < model_store_count(); i++) {
        rows[i] = *model_store_at(i);
        if (strcmp(rows[i].key, "scunet-real-psnr") == 0) {
            rows[i].size = (int64_t)fs::file_size(from);
            rows[i].digest = digest.c_str();
            rows[i].member = nullptr;
            rows[i].data_file = nullptr;
        }
    }
    model_store_use_rows(rows);
    char target[4096];
    if (model_store_path(model_store_find("scunet-real-psnr"), target, sizeof target) != 0)
        return false;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
    return true;
}

void BM_DenoiseIdentity24MP(benchmark::State &state)
{
    if (!serve_identity()) {
        state.SkipWithError("the runtime was not fetched or python3-onnx is missing");
        return;
    }
    const uint32_t w = 6000, h = 4000;
    PIPE_IMAGE *img = bench_wave_picture(w, h);
    const int tiles = model_denoise_tiles("scunet-real-psnr", w, nullptr, nullptr, nullptr, 0) *
                      model_denoise_tiles("scunet-real-psnr", h, nullptr, nullptr, nullptr, 0);
    for (auto _ : state)
        if (model_denoise_run(img, "scunet-real-psnr", 0, 0.4f, nullptr) != 0)
            state.SkipWithError("the run failed");
    state.counters["tiles/s"] = benchmark::Counter((double)tiles, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
    pipe_image_free(&img);
    model_denoise_shutdown();
    model_store_use_rows(nullptr);
}
BENCHMARK(BM_DenoiseIdentity24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Encoding a 1600 x 1067 develop and averaging it into the subject model's
   1024 x 1024 input, as a mask computation does around its model run. */
void BM_MaskInput1600(benchmark::State &state)
{
    PIPE_IMAGE *src = bench_wave_picture(1600, 1067);
    PIPE_IMAGE *img = pipe_image_new(1600, 1067);
    std::vector<float> input((size_t)3 * 1024 * 1024);
    const float mean[3] = {0.485f, 0.456f, 0.406f}, std[3] = {0.229f, 0.224f, 0.225f};
    const size_t n = (size_t)1600 * 1067 * 3;
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++)
            img->rgb[i] = pipe_output_encode_srgb(std::clamp(src->rgb[i], 0.0f, 1.0f));
        model_mask_prepare(img, 1024, mean, std, input.data());
        benchmark::DoNotOptimize(input.data());
    }
    pipe_image_free(&img);
    pipe_image_free(&src);
}
BENCHMARK(BM_MaskInput1600)->Unit(benchmark::kMillisecond);

} // namespace
