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

#include "model/model_denoise.h"
#include "model/model_mask.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "pipe/pipe_output.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    std::string path;
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

std::string folder()
{
    static Folder dir;
    if (dir.path.empty()) {
        char tmpl[] = "/tmp/vrel-bench-learned-XXXXXX";
        if (mkdtemp(tmpl))
            dir.path = tmpl;
    }
    return dir.path;
}

PIPE_IMAGE *picture(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; img && y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = 0.5f + 0.45f * sinf((float)x * 0.05f);
            p[1] = (float)y / (float)h;
            p[2] = 0.3f + 0.2f * cosf((float)(x + y) * 0.03f);
        }
    return img;
}

MODEL_INFO rows[64];
std::string digest;

/* The identity stand-in served as the catalogue's SCUNet model. */
bool serve_identity()
{
    const std::string lib = std::string(VREL_BENCH_BUILD_DIR) +
                            "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
    const std::string models = folder() + "/models";
    const std::string cmd = "/usr/bin/python3 '" + std::string(VREL_BENCH_SCRIPT_DIR) +
                            "/make_mask_denoise_models.py' '" + models + "' >/dev/null 2>&1";
    if (!fs::exists(lib) || system(cmd.c_str()) != 0)
        return false;
    setenv("XDG_DATA_HOME", (folder() + "/data").c_str(), 1);
    if (!al_is_system_installed())
        al_install_system(ALLEGRO_VERSION_INT, nullptr);
    al_set_app_name("vantrel-bench");
    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    snprintf(c.library, sizeof c.library, "%s", lib.c_str());
    model_runtime_configure(&c);
    model_runtime_set_gpu(0);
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
    PIPE_IMAGE *img = picture(w, h);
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
    PIPE_IMAGE *src = picture(1600, 1067);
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
