// An HDR merge of three 24-megapixel frames (-2, 0 and +2 EV; one moved by
// 5 pixels, one turned by 1 degree and carrying a moved object), with ghost
// removal and local tone mapping: milliseconds per stage and the peak RSS.
// The shift alignment alone is timed beside OpenCV's median-threshold
// aligner (cv2.createAlignMTB().calculateShift) on the same two frames when
// python3-opencv is installed; the target is to be no slower.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "hdr/hdr_align.h"
#include "hdr/hdr_merge.h"
#include "hdr/hdr_tonemap.h"
#include "orv_thread_pool.h"

namespace {

const uint32_t W = 6000, H = 4000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

uint32_t hash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

/* Linear light of the scene: broad shading over fine texture, with a bright
   window that only the dark frame holds unclipped. */
void scene_rows(uint64_t first, uint64_t end, void *user)
{
    PIPE_IMAGE *img = static_cast<PIPE_IMAGE *>(user);
    for (uint64_t y = first; y < end; y++)
        for (uint32_t x = 0; x < W; x++) {
            float broad = 0.15f * (1.3f + sinf(x * 0.0011f) * cosf(y * 0.0017f));
            float fine = 0.6f + 0.8f * (float)(hash(x / 3, (uint32_t)y / 3) & 1023) / 1023.0f;
            float v = broad * fine;
            if (x > 4000 && x < 5000 && y > 500 && y < 1300)
                v *= 12.0f;
            float *p = img->rgb + (y * W + x) * 3;
            p[0] = v * 0.9f;
            p[1] = v;
            p[2] = v * 0.8f;
        }
}

/* The frame: the scene times `factor` clipped at 1, moved by (dx, dy). */
PIPE_IMAGE *exposed(const PIPE_IMAGE *scene, float factor, int dx, int dy)
{
    PIPE_IMAGE *out = pipe_image_new(W, H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            int sx = std::clamp((int)x - dx, 0, (int)W - 1), sy = std::clamp((int)y - dy, 0, (int)H - 1);
            const float *s = scene->rgb + ((size_t)sy * W + sx) * 3;
            float *p = out->rgb + ((size_t)y * W + x) * 3;
            for (int c = 0; c < 3; c++)
                p[c] = std::min(s[c] * factor, 1.0f);
        }
    return out;
}

/* The median-threshold peer on two 8-bit grey files; -1 when unavailable. */
double opencv_shift_ms(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    char dir[] = "/tmp/vrel_bench_hdr_XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    const std::string pa = std::string(dir) + "/a.pgm", pb = std::string(dir) + "/b.pgm";
    for (auto [img, path] : {std::pair{a, pa}, std::pair{b, pb}}) {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            return -1;
        fprintf(f, "P5\n%u %u\n255\n", W, H);
        std::string row(W, '\0');
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                float lum = hdr_luminance(img->rgb + ((size_t)y * W + x) * 3);
                row[x] = (char)(uint8_t)(sqrtf(std::clamp(lum, 0.0f, 1.0f)) * 255.0f);
            }
            fwrite(row.data(), 1, W, f);
        }
        fclose(f);
    }
    std::string cmd = "/usr/bin/python3 -c \"import cv2, sys, time; "
                      "a=cv2.imread(sys.argv[1], 0); b=cv2.imread(sys.argv[2], 0); "
                      "m=cv2.createAlignMTB(); t=time.perf_counter(); s=m.calculateShift(a, b); "
                      "print((time.perf_counter()-t)*1000, *s)\" " + pa + " " + pb + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    double ms = -1;
    int sx = 0, sy = 0;
    if (p) {
        if (fscanf(p, "%lf %d %d", &ms, &sx, &sy) != 3)
            ms = -1;
        pclose(p);
    }
    unlink(pa.c_str());
    unlink(pb.c_str());
    rmdir(dir);
    return ms;
}

void BM_HdrMerge24MP(benchmark::State &state)
{
    PIPE_IMAGE *scene = pipe_image_new(W, H);
    orv_parallel_for(0, H, 64, scene_rows, scene);
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.max_angle = 2.0f;
    for (auto _ : state) {
        PIPE_IMAGE *ref = exposed(scene, 1.0f, 0, 0);
        PIPE_IMAGE *dark = exposed(scene, 0.25f, 5, 0);

        auto t = Clock::now();
        HDR_PYRAMID pa, pb;
        pyramid_build(ref, &pa);
        pyramid_build(dark, &pb);
        int sx = 0, sy = 0;
        align_pyramids(&pa, &pb, &sx, &sy);
        state.counters["shift_align_ms"] = ms_since(t);
        pyramid_free(&pa);
        pyramid_free(&pb);
        state.counters["opencv_shift_ms"] = opencv_shift_ms(ref, dark);

        t = Clock::now();
        HDR_MERGE *m = hdr_merge_begin_with(ref, &o);
        state.counters["begin_ms"] = ms_since(t);
        pipe_image_free(&ref);

        HDR_FRAME_RESULT r = {};
        t = Clock::now();
        hdr_merge_add_at(m, dark, &r, NAN);
        state.counters["add_shifted_ms"] = ms_since(t);
        pipe_image_free(&dark);

        PIPE_IMAGE *flat = exposed(scene, 4.0f, 0, 0);
        for (uint32_t y = 2000; y < 2300; y++) // an object that moved
            for (uint32_t x = 1000; x < 1300; x++)
                flat->rgb[((size_t)y * W + x) * 3 + 1] *= 0.3f;
        PIPE_IMAGE *bright = hdr_turn_image(flat, -1.0);
        pipe_image_free(&flat);
        t = Clock::now();
        hdr_merge_add_at(m, bright, &r, NAN);
        state.counters["add_turned_ms"] = ms_since(t);
        state.counters["turn_found_deg"] = r.angle;
        state.counters["ghost_pixels"] = (double)r.ghost_pixels;
        pipe_image_free(&bright);

        t = Clock::now();
        PIPE_IMAGE *merged = hdr_merge_finish(&m);
        state.counters["finish_ms"] = ms_since(t);
        t = Clock::now();
        hdr_tonemap_with(merged, &o);
        state.counters["tonemap_ms"] = ms_since(t);
        pipe_image_free(&merged);
    }
    pipe_image_free(&scene);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = (double)ru.ru_maxrss / 1024.0;
}
BENCHMARK(BM_HdrMerge24MP)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
