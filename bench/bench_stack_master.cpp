// A calibration master from 20 frames of 24 megapixels (6000 x 4000 16-bit
// mosaics) through the disk frame cache with the Winsorized combine: the
// whole build, frames handed over from memory so that only caching and
// combining are weighed. Reports seconds and megabytes of frames per second.
// With VREL_BENCH_MASTER_DIR set, the frames are instead the Bayer FITS files
// frame-*.fits of that folder (bench/stack_master_peers.sh writes them and
// times a peer on the same files).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "stack/stack_master.h"

namespace {

constexpr uint32_t master_width = 6000, master_height = 4000;
constexpr size_t frames = 20;

// Dark-like frames: a level, a pattern and one cosmic-ray hit per frame.
RAW_IMAGE *frame_raw(STACK_SOURCE *, size_t index, int *code)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    uint16_t *bayer = (uint16_t *)malloc((size_t)master_width * master_height * 2);
    if (!raw || !bayer) {
        free(raw);
        free(bayer);
        *code = 5;
        return nullptr;
    }
    unsigned seed = 17u + (unsigned)index;
    for (size_t i = 0; i < (size_t)master_width * master_height; i++) {
        seed = seed * 1103515245u + 12345u;
        bayer[i] = (uint16_t)(512 + (i % 97) + (seed >> 28));
    }
    bayer[(index * 7919) % ((size_t)master_width * master_height)] = 60000;
    raw->width = master_width;
    raw->height = master_height;
    raw->bayer = bayer;
    raw->filters = 0x94949494u;
    raw->shutter = 60.0f;
    return raw;
}

void no_release(STACK_SOURCE *) {}

const STACK_SOURCE_OPS master_ops = {nullptr, frame_raw, no_release};

// The FITS frames of the folder named by the environment, or the made ones.
STACK_SOURCE *bench_source(std::vector<std::string> &paths)
{
    const char *folder = getenv("VREL_BENCH_MASTER_DIR");
    if (!folder || !*folder)
        return stack_source_new(&master_ops, frames, nullptr);
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("frame-", 0) == 0 && e.path().extension() == ".fits")
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<char *> list;
    for (auto &p : paths)
        list.push_back(p.data());
    return stack_source_files(list.data(), list.size(), 0);
}

void BM_master_20x24mp(benchmark::State &state)
{
    std::vector<std::string> paths;
    STACK_SOURCE *source = bench_source(paths);
    if (!source) {
        state.SkipWithError("no frames");
        return;
    }
    // A folder of its own: two runs at once must not remove each other's cache.
    std::string dir = (std::filesystem::temp_directory_path() / "vrel-bench-master-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        stack_source_free(&source);
        state.SkipWithError("no cache folder");
        return;
    }
    const size_t count = stack_source_count(source);
    for (auto _ : state) {
        STACK_MASTER master = {};
        if (stack_master_build(source, nullptr, 0, dir.c_str(), nullptr, nullptr, &master) != 0) {
            state.SkipWithError("the master could not be built");
            break;
        }
        benchmark::DoNotOptimize(master.v);
        stack_master_free(&master);
    }
    stack_source_free(&source);
    std::filesystem::remove_all(dir);
    const double bytes = (double)count * master_width * master_height * 2;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_master_20x24mp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
