// The stacking modes end to end on frames held in memory: the aligned
// average of 10 frames of 24 MP (ms per frame), a lucky stack of 1000
// frames of 640 x 480 (frames per second per pass, three passes), and a
// focus stack of 5 frames of 6 MP per method.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "export/export_settings.h"
#include "export/export_write.h"
#include "stack/stack_average.h"
#include "stack/stack_focus.h"
#include "stack/stack_lucky.h"

namespace {

// Slow waves that give alignment something to hold at a coarse scale. The x * y term changes its
// frequency over the frame, so the pattern does not simply repeat. Values stay within 0.05 and
// 0.95.
double texture(double x, double y)
{
    return 0.5 + 0.2 * sin(x * 0.031 + y * 0.011) + 0.15 * cos(x * 0.007 - y * 0.023) + 0.1 * sin(x * y * 1e-5);
}

// Draws the texture moved by (dx, dy), with fine detail only in the rows from soft_from * h up to
// soft_to * h. Despite the parameter names, that band is the sharp part and the rest is the soft
// one.
PIPE_IMAGE *drawn(uint32_t w, uint32_t h, double dx, double dy, double soft_from, double soft_to)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; y < h; y++) {
        // The end row is excluded, so neighbouring bands meet without overlap: with h = 2000, the
        // band 0.2 to 0.4 covers rows 400 to 799.
        const bool sharp = y >= soft_from * h && y < soft_to * h;
        for (uint32_t x = 0; x < w; x++) {
            double v = texture(x - dx, y - dy);
            if (sharp)
                v += 0.1 * sin((x - dx) * 0.9) * cos((y - dy) * 0.7);
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = (float)v;
            p[1] = (float)(v * 0.9);
            p[2] = (float)(v * 0.8);
        }
    }
    for (float &m : img->wb_applied)
        m = 1.0f;
    return img;
}

// Frames made when read: a few drawn bases, each frame one of them moved by
// whole pixels, so a long burst needs no more memory than its bases.
struct Burst {
    // Owned here and freed by the destructor. Sources only point at the burst, so it must outlive
    // them.
    std::vector<PIPE_IMAGE *> bases;
    int step = 1;
    ~Burst()
    {
        for (PIPE_IMAGE *&p : bases)
            pipe_image_free(&p);
    }
};

// Makes frame `index` as a new image for the caller. It depends on the index alone, so a mode that
// reads the burst in several passes gets the same pixels each time.
PIPE_IMAGE *burst_read(STACK_SOURCE *source, size_t index, int *code, RAW_IMAGE **raw)
{
    const Burst *b = (const Burst *)source->data;
    const PIPE_IMAGE *base = b->bases[index % b->bases.size()];
    const uint32_t w = base->width, h = base->height;
    // Shifts run through 0 to 4 steps in a different order per axis. Index 1 gives 2 and 3 steps,
    // which is 6 and 9 pixels when step is 3.
    const int dx = (int)(index * 7 % 5) * b->step, dy = (int)(index * 3 % 5) * b->step;
    PIPE_IMAGE *img = pipe_image_new_uninit(w, h);
    if (raw)
        *raw = nullptr;
    if (!img) {
        *code = STACK_EMEMORY;
        return nullptr;
    }
    for (uint32_t y = 0; y < h; y++) {
        // Rows above the shifted image repeat the base's first row, as the base has nothing there.
        const uint32_t sy = y >= (uint32_t)dy ? y - dy : 0;
        // The row moves right by dx, losing its last dx pixels. The next copy fills the gap at the
        // left from the row's start; without it those pixels would stay uninitialised.
        memcpy(img->rgb + (size_t)y * w * 3 + dx * 3, base->rgb + (size_t)sy * w * 3,
               (size_t)(w - dx) * 3 * sizeof(float));
        memcpy(img->rgb + (size_t)y * w * 3, base->rgb + (size_t)sy * w * 3, (size_t)dx * 3 * sizeof(float));
    }
    memcpy(img->wb_applied, base->wb_applied, sizeof img->wb_applied);
    *code = STACK_OK;
    return img;
}

// The burst has no mosaics, so a request for one is answered with an error code.
RAW_IMAGE *burst_read_raw(STACK_SOURCE *, size_t, int *code)
{
    *code = STACK_ENOTRAW;
    return nullptr;
}

// Nothing to release: the bases belong to the Burst and serve the next source too.
void burst_release(STACK_SOURCE *) {}

const STACK_SOURCE_OPS burst_ops = {burst_read, burst_read_raw, burst_release};

// Times one mode over a made burst. Frames are made inside the timed loop, so their row copies are
// part of the result.
void run_burst(benchmark::State &state,
               int (*mode)(STACK_SOURCE *, const STACK_OPTIONS *, int *, int *, STACK_FRAME *, size_t *, PIPE_IMAGE **,
                           RAW_IMAGE **),
               Burst &b, size_t count, const STACK_OPTIONS &o)
{
    for (auto _ : state) {
        STACK_SOURCE *src = stack_source_new(&burst_ops, count, &b);
        PIPE_IMAGE *out = nullptr;
        if (mode(src, &o, nullptr, nullptr, nullptr, nullptr, &out, nullptr) != STACK_OK)
            state.SkipWithError("the stack failed");
        pipe_image_free(&out);
        stack_source_free(&src);
    }
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
}

struct Frames {
    std::vector<PIPE_IMAGE *> list;
    ~Frames()
    {
        for (PIPE_IMAGE *&p : list)
            pipe_image_free(&p);
    }
};

// The same loop over images that already exist, so no drawing is timed. The list keeps its images
// after the source is freed, as later runs use them again.
void run(benchmark::State &state,
         int (*mode)(STACK_SOURCE *, const STACK_OPTIONS *, int *, int *, STACK_FRAME *, size_t *, PIPE_IMAGE **,
                     RAW_IMAGE **),
         Frames &f, const STACK_OPTIONS &o)
{
    for (auto _ : state) {
        STACK_SOURCE *src = stack_source_frames(f.list.data(), f.list.size());
        PIPE_IMAGE *out = nullptr;
        if (mode(src, &o, nullptr, nullptr, nullptr, nullptr, &out, nullptr) != STACK_OK)
            state.SkipWithError("the stack failed");
        pipe_image_free(&out);
        stack_source_free(&src);
    }
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
}

void BM_Average24MP(benchmark::State &state)
{
    Burst b;
    b.bases.push_back(drawn(6000, 4000, 0, 0, 0, 1));
    // Shifts reach 4 x 3 = 12 pixels, well inside the search of 32 set below.
    b.step = 3;
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.search = 32;
    run_burst(state, stack_average, b, 10, o);
    // The inverted rate gives seconds per frame: 10 frames in 25 s read as 2.5.
    state.counters["s/frame"] = benchmark::Counter(10.0 * (double)state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Lucky1000(benchmark::State &state)
{
    Burst b;
    // Each base is sharp over two sevenths of its height, starting one seventh lower than the
    // last, so the best frames differ from place to place. The last band is cut off by the bottom
    // edge.
    for (int k = 0; k < 7; k++)
        b.bases.push_back(drawn(640, 480, 0, 0, k / 7.0, (k + 2) / 7.0));
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_LUCKY;
    run_burst(state, stack_lucky, b, 1000, o);
    state.counters["frames/s per pass"] =
        benchmark::Counter(3000.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Drawn on the first call and shared by the three method runs. Each fifth of the height is sharp
// in exactly one frame, so a full result needs all five.
Frames &focus_frames()
{
    static Frames f;
    if (f.list.empty())
        for (int k = 0; k < 5; k++)
            f.list.push_back(drawn(3000, 2000, 0, 0, k / 5.0, (k + 1) / 5.0));
    return f;
}

void BM_Focus6MP(benchmark::State &state)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_FOCUS;
    o.focus_method = (int)state.range(0);
    run(state, stack_focus, focus_frames(), o);
}

} // namespace

BENCHMARK(BM_Average24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Lucky1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Focus6MP)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
