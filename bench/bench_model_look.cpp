// The automatic look's network on a 512 x 512 picture (runs are serial, so
// one thread), and one eye measurement with the tiny stand-in models the
// tests use, both made by the tests' scripts into a temporary folder.
#include <allegro5/allegro.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_images.h"
#include "bench_model_env.h"
#include "model/model_eyes.h"
#include "model/model_runtime.h"
#include "model/model_seplut.h"
#include "model/model_store.h"
#include "orv_log.h"

namespace fs = std::filesystem;

namespace {

std::string look_folder()
{
    return bench_folder("vrel-bench-look");
}

// Runs one of the tests' Python scripts and is true only on exit status 0. `args` goes into the
// shell line as given, so callers put their own quotes round paths; the script's output is
// discarded.
bool script(const char *name, const std::string &args)
{
    std::string cmd = "/usr/bin/python3 '" + std::string(VREL_BENCH_SCRIPT_DIR) + "/" + name + "' " + args +
                      " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

void BM_SeplutRun512(benchmark::State &state)
{
    const std::string pth = look_folder() + "/look.pth";
    // The benchmark library may enter this function several times while it settles the iteration
    // count. The folder lasts as long as the program, so a checkpoint written on an earlier entry
    // is used again and the script is not rerun.
    if (!fs::exists(pth) && !script("make_seplut_fixture.py", "'" + pth + "'")) {
        state.SkipWithError("python3-onnx is needed to write the checkpoint");
        return;
    }
    PIPE_IMAGE *img = bench_wave_picture(512, 512);
    MODEL_SEPLUT_RESULT *r = (MODEL_SEPLUT_RESULT *)calloc(1, sizeof *r);
    char err[256];
    for (auto _ : state)
        if (model_seplut_run(pth.c_str(), img, r, err, sizeof err) != 0)
            state.SkipWithError(err);
    free(r);
    pipe_image_free(&img);
    model_seplut_shutdown();
}
BENCHMARK(BM_SeplutRun512)->Unit(benchmark::kMillisecond);

// Handed to the store by pointer, hence static storage. The copy loop in BM_EyeMeasure has no
// bound but the store's count, so the catalogue must not exceed 64 rows.
MODEL_INFO look_rows[64];
// Rows keep `c_str()` pointers into these strings, so each served model needs its own, left
// unchanged while the rows are in use.
std::string digests[2];

// Makes the file `from` stand in for the catalogue model `key`: its row gets the file's real size
// and SHA-256, then the file is copied to the path the store gives for that model. `look_rows`
// must already hold the catalogue.
bool serve(const char *key, const std::string &from, std::string *digest)
{
    FILE *p = popen(("sha256sum '" + from + "'").c_str(), "r");
    // A SHA-256 is 64 hex digits, plus one byte for the terminator. The `%64s` stops at the blank
    // before the file name that sha256sum prints.
    char hex[65] = "";
    if (!p || fscanf(p, "%64s", hex) != 1) {
        if (p)
            pclose(p);
        return false;
    }
    pclose(p);
    *digest = hex;
    for (int i = 0; i < model_store_count(); i++)
        if (strcmp(look_rows[i].key, key) == 0) {
            look_rows[i].size = (int64_t)fs::file_size(from);
            look_rows[i].digest = digest->c_str();
            look_rows[i].member = nullptr;
            look_rows[i].data_file = nullptr;
        }
    model_store_use_rows(look_rows);
    char target[4096];
    if (model_store_path(model_store_find(key), target, sizeof target) != 0)
        return false;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
    return true;
}

void BM_EyeMeasure(benchmark::State &state)
{
    const std::string lib = bench_ort_library();
    const std::string models = look_folder() + "/eyes";
    if (!fs::exists(lib) || !script("make_eye_models.py", "'" + models + "'")) {
        state.SkipWithError("the runtime was not fetched or python3-onnx is missing");
        return;
    }
    // Has to come before `serve`, which asks the store for a target path: this call moves the data
    // folder below the scratch folder.
    bench_model_runtime(look_folder(), lib);
    // Filled once, ahead of both `serve` calls, so that the second call adds its row to the first
    // one's changes.
    for (int i = 0; i < model_store_count(); i++)
        look_rows[i] = *model_store_at(i);
    if (!serve("yunet-2023mar", models + "/detector-96.onnx", &digests[0]) ||
        !serve("mediapipe-face-landmarks", models + "/landmarks.onnx", &digests[1])) {
        state.SkipWithError("the models could not be put in the cache");
        return;
    }
    PIPE_IMAGE *img = pipe_image_new(1024, 683);
    memset(img->rgb, 0, (size_t)1024 * 683 * 3 * sizeof(float));
    // A pure blue square of 100 x 100 pixels on black. Its first sample is (200 * 1024 + 300) * 3
    // + 2 = 615302, where the + 2 picks the third channel.
    for (int y = 200; y < 300; y++)
        for (int x = 300; x < 400; x++)
            img->rgb[((size_t)y * 1024 + x) * 3 + 2] = 1.0f;
    float measure;
    int faces;
    char err[256];
    for (auto _ : state)
        if (model_eyes_measure(img, &measure, &faces, err, sizeof err) != 0)
            state.SkipWithError(err);
    state.counters["faces"] = faces;
    pipe_image_free(&img);
    model_eyes_shutdown();
    model_store_use_rows(nullptr);
}
BENCHMARK(BM_EyeMeasure)->Unit(benchmark::kMillisecond);

} // namespace
