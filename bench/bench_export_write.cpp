// Writing a 24-megapixel export in each main format, wall time and the CPU
// time of the whole process (the writers compress on every core), beside
// ImageMagick's convert on one thread writing the same pixels from a PPM (its
// read of the PPM measured apart and taken off).
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/export_write.h"
#include "pipe/pipe_output.h"
#include "pipe/st_colorspace.h"

namespace {

const uint32_t W = 6000, H = 4000;

// Smooth gradients with mild noise: compresses like a photograph, not like
// flat colour or pure noise.
PIPE_IMAGE *picture()
{
    static PIPE_IMAGE *img = [] {
        PIPE_IMAGE *p = pipe_image_new(W, H);
        uint32_t r = 1;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                float *px = p->rgb + ((size_t)y * W + x) * 3;
                for (int c = 0; c < 3; c++) {
                    // The generator starts from 1 and wraps modulo 2^32, so the noise is the same
                    // in every run. Only the upper 16 bits are used, because the low bits of such
                    // a generator repeat after short periods.
                    r = r * 1664525u + 1013904223u;
                    float n = ((float)(r >> 16) / 65536.0f - 0.5f) * 0.01f;
                    // The noise lies between -0.005 and 0.005 and the wave between 0.1 and 0.9, so
                    // samples stay inside about 0.095 to 0.905 and none clips. The step along x
                    // grows with the channel (0.001, 0.0017, 0.0024), which keeps the three
                    // channels from being copies of each other.
                    px[c] = 0.5f + 0.4f * sinf((float)x * (0.001f + 0.0007f * c) + (float)y * 0.0013f) + n;
                }
            }
        return p;
    }();
    return img;
}

std::string folder()
{
    // mkdtemp fills in the template in place, and a failure falls back to /tmp itself. The name is
    // settled on the first call, so both benchmarks and the PPM inputs share one folder.
    static std::string dir = [] {
        char tmpl[] = "/tmp/vrel_bench_export_XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}

struct Case {
    int format;
    int depth;
    const char *magick; // convert's output options
};

// Both benchmarks use their argument as an index here, so equal arguments compare the same format.
// A row added or removed needs the two DenseRange(0, 3) registrations changed with it. The output
// names are relative because the command first changes into folder().
const Case CASES[] = {
    {EXPORT_JPEG, 8, "-quality 90 out.jpg"},
    {EXPORT_PNG, 16, "-depth 16 out.png"},
    {EXPORT_TIFF, 16, "-depth 16 -compress zip -define tiff:predictor=2 out.tif"},
    {EXPORT_WEBP, 8, "-quality 90 out.webp"},
};

void BM_ExportWrite(benchmark::State &state)
{
    if (!al_init() || !al_init_image_addon()) {
        state.SkipWithError("Allegro could not start");
        return;
    }
    const Case &c = CASES[state.range(0)];
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.format = c.format;
    s.bit_depth = c.depth;
    s.quality = 90;
    s.overwrite = 1;
    s.tiff_deflate = 1;
    s.tiff_predictor = 1;
    std::string out = folder() + "/out" + export_format_extension(c.format);
    picture(); // made once, outside the timing
    for (auto _ : state)
        if (export_write_image(picture(), out.c_str(), &s, nullptr) != EXPORT_OK)
            state.SkipWithError("write failed");
    unlink(out.c_str());
    state.SetLabel(export_format_name(c.format));
}

// Raw PPM of the same pixels at the case's depth, written once per depth.
std::string ppm(int depth)
{
    // The JPEG and WebP cases share in8.ppm, the PNG and TIFF cases in16.ppm.
    std::string path = folder() + "/in" + std::to_string(depth) + ".ppm";
    if (access(path.c_str(), R_OK) == 0)
        return path;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "";
    fprintf(f, "P6\n%u %u\n%d\n", W, H, depth == 16 ? 65535 : 255);
    EXPORT_ENCODING enc{};
    st_colorspace_gamut_matrix(0, enc.matrix);
    std::vector<unsigned char> row8(W * 3);
    std::vector<unsigned short> row16(W * 3);
    std::vector<unsigned char> be(W * 6);
    for (uint32_t y = 0; y < H; y++) {
        if (depth == 16) {
            encode_row_16(picture(), &enc, (int)y, row16.data());
            // A PPM with a maximum above 255 stores two bytes per sample, high byte first,
            // whatever the host's order: 0x1234 is written as 0x12, 0x34. A row is therefore 6000
            // * 3 * 2 = 36,000 bytes.
            for (size_t i = 0; i < row16.size(); i++) {
                be[2 * i] = (unsigned char)(row16[i] >> 8);
                be[2 * i + 1] = (unsigned char)row16[i];
            }
            fwrite(be.data(), 1, be.size(), f);
        } else {
            encode_row_8(picture(), &enc, (int)y, row8.data());
            fwrite(row8.data(), 1, row8.size(), f);
        }
    }
    fclose(f);
    return path;
}

// Wall time of a shell command, or -1 when it does not exit with status 0; callers must test for a
// negative value before using it.
double seconds_of(const std::string &cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = system(cmd.c_str());
    auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void BM_MagickWrite(benchmark::State &state)
{
    const Case &c = CASES[state.range(0)];
    std::string in = ppm(c.depth);
    std::string cd = "cd " + folder() + " && MAGICK_THREAD_LIMIT=1 convert " + in + " ";
    for (auto _ : state) {
        // Writing to null: reads the PPM and discards it. Shell and process start-up occur in both
        // runs, so they drop out with the read: 1.5 s in all and 0.4 s for the read report 1.1 s.
        double read = seconds_of(cd + "null:");
        double all = seconds_of(cd + c.magick);
        if (read < 0 || all < 0) {
            state.SkipWithError("convert failed");
            break;
        }
        // Timing noise can make the read the longer of the two runs, so the difference is held at
        // zero.
        state.SetIterationTime(all - read > 0 ? all - read : 0);
    }
    state.SetLabel(c.magick);
}

} // namespace

BENCHMARK(BM_ExportWrite)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickWrite)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
