// The model store's digest of a file the size of the largest model, the
// runtime's first load, and one run of a tiny model through the real runtime
// (npm's build, installed by the test set-up beside the test data).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/model_runtime.h"
#include "orv_sha256.h"

namespace {

constexpr size_t kModelBytes = 224005088; // the largest catalogue model

void BM_Sha256File(benchmark::State &state)
{
    std::string path = "/tmp/vrel-bench-sha256.bin";
    {
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = (char)(i * 31 + 7);
        std::ofstream out(path, std::ios::binary);
        for (size_t done = 0; done < kModelBytes; done += block.size())
            out.write(block.data(), (std::streamsize)std::min(block.size(), kModelBytes - done));
    }
    uint8_t digest[32];
    for (auto _ : state) {
        if (orv_sha256_file(path.c_str(), digest) != 0)
            state.SkipWithError("cannot read the file");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kModelBytes);
    std::filesystem::remove(path);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string runtime_library()
{
    return std::string(VREL_BENCH_BUILD_DIR) +
           "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
}

void configure_runtime(const std::string &lib)
{
    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    snprintf(c.library, sizeof c.library, "%s", lib.c_str());
    model_runtime_configure(&c);
    model_runtime_set_gpu(0);
}

// A process loads the runtime once, when its first model runs: one timed
// iteration, so it must come before anything else here that runs a model.
void BM_FirstRuntimeLoad(benchmark::State &state)
{
    const std::string lib = runtime_library();
    if (!std::filesystem::exists(lib)) {
        state.SkipWithError("the runtime was not fetched");
        return;
    }
    configure_runtime(lib);
    for (auto _ : state) {
        if (!model_runtime_load())
            state.SkipWithError(model_runtime_status());
    }
}
BENCHMARK(BM_FirstRuntimeLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TinyModelRun(benchmark::State &state)
{
    std::string lib = runtime_library();
    std::string model = std::string(VREL_BENCH_BUILD_DIR) +
                        "/testdata/libonnx-testdata/usr/share/libonnx-testdata/data/node/test_relu/model.onnx";
    if (!std::filesystem::exists(lib) || !std::filesystem::exists(model)) {
        state.SkipWithError("the runtime or the test models were not fetched");
        return;
    }
    configure_runtime(lib);
    char err[256];
    MODEL_SESSION *s = model_session_open(model.c_str(), err, sizeof err);
    if (!s) {
        state.SkipWithError(err);
        return;
    }
    std::vector<float> input(60, 0.5f);
    int64_t shape[3] = {3, 4, 5}, out_shape[4];
    for (auto _ : state) {
        float *out = nullptr;
        int rank = 0;
        if (model_session_run(s, input.data(), shape, 3, 0, &out, out_shape, &rank, err, sizeof err) != 0)
            state.SkipWithError(err);
        free(out);
    }
    model_session_close(&s);
}
BENCHMARK(BM_TinyModelRun)->Unit(benchmark::kMicrosecond);

} // namespace
