// The view transform: applying it to a 2560x1600 screen (on one thread and
// on all) and opening a soft proof with its gamut mask. The apply target is
// 8 ms on all threads, half a frame of the main loop's 60 Hz timer.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/proof.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

/* The CMYK press profile of the test data when it is there, else none. */
std::string cmyk_profile()
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string path = std::string(build ? build : "build") +
                       "/testdata/libgs-common/usr/share/color/icc/ghostscript/default_cmyk.icc";
    return std::filesystem::exists(path) ? path : std::string();
}

void apply(benchmark::State &state, bool one_thread)
{
    set_log_level(LOG_WARNING);
    std::string profile = cmyk_profile();
    if (profile.empty()) {
        state.SkipWithError("default_cmyk.icc is missing: run scripts/fetch-testdata.sh or set VREL_BUILD_DIR");
        return;
    }
    PROOF *proof = proof_open(profile.c_str(), 1, 1, nullptr, 0);
    if (!proof) {
        state.SkipWithError("the proof did not open");
        return;
    }
    const int w = 2560, h = 1600;
    std::vector<unsigned char> pixels((size_t)w * h * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (unsigned char)(i * 2654435761u >> 13);
    int64_t budget = one_thread ? _orv_parallel_set_budget(0) : 0;
    for (auto _ : state) {
        proof_apply(proof, pixels.data(), w, h, w * 4);
        benchmark::ClobberMemory();
    }
    if (one_thread)
        _orv_parallel_set_budget(budget);
    state.SetItemsProcessed(state.iterations() * w * h);
    proof_close(&proof);
}

void BM_ProofApplyOneThread(benchmark::State &state)
{
    apply(state, true);
}

void BM_ProofApplyAllThreads(benchmark::State &state)
{
    apply(state, false);
}

void BM_ProofOpenWithMask(benchmark::State &state)
{
    set_log_level(LOG_WARNING);
    std::string profile = cmyk_profile();
    if (profile.empty()) {
        state.SkipWithError("default_cmyk.icc is missing");
        return;
    }
    for (auto _ : state) {
        PROOF *proof = proof_open(profile.c_str(), 1, 1, nullptr, 0);
        benchmark::DoNotOptimize(proof);
        proof_close(&proof);
    }
}

} // namespace

BENCHMARK(BM_ProofApplyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProofApplyAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProofOpenWithMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
