// The OpenCL operations on a real device (PoCL's processor device here)
// against the processor code they mirror, which stays the reference.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <string.h>

#include <filesystem>
#include <memory>

#include "accel/accel.h"
#include "accel/accel_opencl.h"
#include "edit/edit_params.h"
#include "log_capture.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_colorspace.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_detail.h"
#include "pipe/st_tone.h"
#include "raw_synth.h"
#include "device_needs.h"
#include "test_needs.h"

namespace {

// Runs the edit pass, the detail steps, the bilinear demosaic and a whole raw develop on the
// OpenCL device and holds each result against the processor's within a small tolerance. Most
// comparisons give both sides copies of one input, since the operations work in place, and reduce
// the outcome to one number with worst(). The running backend is state shared by the whole
// process: NEED_DEVICE() starts it only when it is not running, and accel_shutdown() ends it.
// Tests whose processor results come from functions that may use a device therefore shut it down
// first, compute the references, and only then call NEED_DEVICE().
TEST(AccelDevice, StartsOnTheProcessorDevice)
{
    // Started afresh, whichever case of the process started it before.
    accel_shutdown();
    // The capture must exist before NEED_DEVICE(), so that the "opencl: using" line expected below
    // falls inside it. With a backend still running, start_device() would return early and log no
    // start.
    LogCapture log;
    NEED_DEVICE();
    EXPECT_EQ(_accel_opencl_kernel_count(), 19);
    const std::string name = accel_backend_name();
    // rfind() with position 0 tests for a prefix. "OpenCL, " is 8 characters long, so substr(8) is
    // the bare device name.
    EXPECT_EQ(name.rfind("OpenCL, ", 0), 0u) << name;
    EXPECT_TRUE(log.contains("opencl: using " + name.substr(8))) << log.text();
    ACCEL_DEVICE list[4];
    ASSERT_EQ(accel_opencl_devices(list, 4), 1);
    EXPECT_STREQ(list[0].platform_name, "Portable Computing Language");
    EXPECT_EQ(list[0].graphics_card, 0); // so only the third pass could take it
    EXPECT_EQ(name.substr(8), list[0].device_name);
    // The accumulator width is probed on the first stacking measure.
    std::vector<float> plane(64 * 64, 0.5f);
    // Starts at -1 so that a call which returns 0 without writing a grade cannot pass for the
    // expected 0.0.
    double grade = -1;
    ASSERT_EQ(accel_stack_grade(plane.data(), 64, 64, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    EXPECT_EQ(accel_opencl_stack_exact(), 1);
    // Device memory follows the largest picture so far.
    ACCEL_EDIT_PASS pass{};
    pass.wb[0] = pass.wb[1] = pass.wb[2] = 1.0f;
    pass.matrix[0] = pass.matrix[4] = pass.matrix[8] = 1.0f;
    // Side 48 needs 48 x 48 x 12 = 27,648 bytes for the image and 9,216 for a plane of one float
    // per pixel. Side 96 needs four times that, and side 40 must leave the larger buffers in
    // place, so the last two rounds expect the same sizes. The counts hold only after a fresh
    // start, as an earlier test may have used a larger picture.
    for (uint32_t side : {48u, 96u, 40u}) {
        PIPE_IMAGE *image = pipe_image_new(side, side);
        ASSERT_EQ(accel_edit_pixels(image, &pass), 0);
        pipe_image_free(&image);
        size_t image_bytes = 0, plane_bytes = 0;
        _accel_opencl_kept(&image_bytes, &plane_bytes);
        EXPECT_EQ(image_bytes, 96u * 96 * 12 / (side == 48 ? 4 : 1)) << side;
        EXPECT_EQ(plane_bytes, 96u * 96 * 4 / (side == 48 ? 4 : 1)) << side;
    }
}


struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Carries over the size and the pixels only; the other fields stay as pipe_image_new() set them.
Image copy_of(const PIPE_IMAGE *src)
{
    Image out(pipe_image_new(src->width, src->height));
    memcpy(out->rgb, src->rgb, (size_t)src->width * src->height * 3 * sizeof(float));
    return out;
}

// Values a little below 0 and well above 1, as a develop's working image has.
Image random_image(uint32_t w, uint32_t h, unsigned seed)
{
    // The fixed seed repeats the same picture on every run, though the distribution may give other
    // values under another standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.05f, 1.6f);
    Image img(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        img->rgb[i] = value(rng);
    return img;
}

const char *ASTRONAUT = "python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The photograph in linear RGB, or null when it was not fetched.
Image astronaut()
{
    const std::string path = std::string(VREL_TEST_FETCH_DIR) + "/" + ASTRONAUT;
    png_image png;
    // libpng's simplified reader requires a zeroed structure with its version set before the first
    // call.
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return nullptr;
    // Asks for 8-bit RGB whatever the file stores. It has to be set before PNG_IMAGE_SIZE, which
    // computes the buffer size from it; the bytes then map one to one onto the floats of the
    // image.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr))
        return nullptr;
    Image img(pipe_image_new(png.width, png.height));
    for (size_t i = 0; i < bytes.size(); i++) {
        // Undoes the sRGB curve: byte 10 is 0.039 and takes the linear part, giving 0.0030, while
        // byte 128 is 0.502 and takes the power part, giving about 0.216.
        const double v = bytes[i] / 255.0;
        img->rgb[i] = (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return img;
}

// Largest difference relative to the reference (absolute below 1).
double worst(const PIPE_IMAGE *got, const PIPE_IMAGE *want)
{
    double w = 0;
    for (size_t i = 0; i < (size_t)want->width * want->height * 3; i++) {
        // A reference of 4.0 missed by 0.00004 counts as 1e-5; a reference of 0.2 missed by the
        // same amount counts as the full 4e-5.
        const double d = std::fabs((double)got->rgb[i] - want->rgb[i]) / std::max(1.0, std::fabs((double)want->rgb[i]));
        // std::max(w, d) would drop a NaN and hide a broken pixel. Infinity survives every later
        // max, so the tolerance check fails.
        w = std::isnan(d) ? INFINITY : std::max(w, d);
    }
    return w;
}

// The processor's per-pixel pass, step by step from its own functions; the
// vignetting gain, which the processor path does not do, from its formula.
void processor_pass(PIPE_IMAGE *img, const ACCEL_EDIT_PASS &p)
{
    float m[3][4] = {}, ms[3][4] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // p.matrix holds two 3 x 3 matrices row by row, one after the other: m[1][2] is entry
            // 5 and ms[1][2] is entry 14. The fourth column stays zero.
            m[r][c] = p.matrix[r * 3 + c];
            ms[r][c] = p.matrix[9 + r * 3 + c];
        }
    const float cx = img->width * 0.5f, cy = img->height * 0.5f, corner = std::sqrt(cx * cx + cy * cy);
    for (uint32_t y = 0; y < img->height; y++)
        for (uint32_t x = 0; x < img->width; x++) {
            float *px = img->rgb + ((size_t)y * img->width + x) * 3;
            for (int c = 0; c < 3; c++)
                px[c] *= p.wb[c];
            if (p.has_vignette) {
                // Distances run from the picture's centre to the pixel's centre, hence the half:
                // in a 97 wide picture column 48 gives dx = 0. Divided by the corner distance, d
                // stays below 1.
                const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
                const float d = std::sqrt(dx * dx + dy * dy) / corner, r2 = d * d;
                // With the test's amount of -40 and coefficients -0.3 and 0.1, the gain towards
                // the corner approaches (1 - 0.4) / (1 - 0.3 + 0.1) = 0.75. The floor of 0.05
                // keeps the divisor positive, and the clamp below keeps a negative gain from
                // flipping signs.
                float gain = 1.0f + p.vig_amount / 100.0f * r2;
                if (p.vk1 || p.vk2 || p.vk3)
                    gain /= std::max(1.0f + p.vk1 * r2 + p.vk2 * r2 * r2 + p.vk3 * r2 * r2 * r2, 0.05f);
                for (int c = 0; c < 3; c++)
                    px[c] *= std::max(gain, 0.0f);
            }
            if (p.has_tone)
                for (int c = 0; c < 3; c++)
                    px[c] = lut_apply(p.tone, px[c]);
            // A one-pixel image laid over px without copying, so the colour step writes straight
            // into the picture. It owns nothing and must not be freed.
            PIPE_IMAGE one{1, 1, px, {1, 1, 1}};
            st_colorspace_to_srgb_saturated(&one, m, ms, p.margin);
            float local = 0.0f;
            if (p.lmap) {
                // Bilinear lookup between cell centres. With a factor of 9, column 13 gives 13.5 /
                // 9 - 0.5 = 1, exactly cell 1, while column 0 gives -0.44 and is clamped to cell
                // 0. Clamping x1 and y1 repeats the last cell at the far edges.
                const float fx = std::clamp((x + 0.5f) / p.lmap_factor - 0.5f, 0.0f, (float)(p.lmap_w - 1));
                const float fy = std::clamp((y + 0.5f) / p.lmap_factor - 0.5f, 0.0f, (float)(p.lmap_h - 1));
                const int x0 = (int)fx, y0 = (int)fy;
                const int x1 = std::min(x0 + 1, p.lmap_w - 1), y1 = std::min(y0 + 1, p.lmap_h - 1);
                const float ax = fx - x0, ay = fy - y0;
                const float *row0 = p.lmap + y0 * p.lmap_w, *row1 = p.lmap + y1 * p.lmap_w;
                local = (row0[x0] * (1 - ax) + row0[x1] * ax) * (1 - ay) + (row1[x0] * (1 - ax) + row1[x1] * ax) * ay;
            }
            // The toe runs after the matrices and before the curves, and it runs without a map
            // too, with local at 0. These steps do not commute, so the order has to stay as the
            // device has it.
            st_toe_pixel(px, p.toe, p.margin, local);
            if (p.has_curve)
                for (int c = 0; c < 3; c++)
                    px[c] = lut_apply(p.curves + c * 1024, px[c]);
        }
}

TEST(AccelDevice, EditPixelsMatchesTheProcessor)
{
    NEED_DEVICE();
    std::vector<float> tone(1024), curves(3 * 1024), lmap(12 * 9);
    for (int i = 0; i < 1024; i++) {
        // The tables span inputs from 0 to 4. The three curves differ, ending at 0.8, 1.4 and
        // 1.61, so a swapped channel shows.
        const float v = i / 1023.0f * 4.0f;
        tone[i] = 0.02f + std::pow(v, 0.8f) * 0.9f;
        curves[i] = v / (1.0f + v);
        curves[1024 + i] = std::sqrt(v) * 0.7f;
        curves[2048 + i] = v * v * 0.1f + 0.01f;
    }
    // Seven repeating values in rows of 12 make neighbouring rows differ: row 0 starts at 0.1 and
    // row 1 at 0.35, so mixed-up rows are noticed.
    for (size_t i = 0; i < lmap.size(); i++)
        lmap[i] = 0.1f + 0.05f * (float)(i % 7);
    ACCEL_EDIT_PASS base{};
    const float wb[3] = {1.3f, 1.0f, 0.8f};
    // Each row of both matrices sums to 1, so grey stays grey, while the negative entries can push
    // strong colours below zero.
    const float matrix[18] = {1.6f, -0.4f, -0.2f, -0.2f, 1.4f, -0.2f, 0.05f, -0.45f, 1.4f,
                              1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, 0.0f, -0.2f, 1.2f};
    memcpy(base.wb, wb, sizeof wb);
    memcpy(base.matrix, matrix, sizeof matrix);
    base.margin = 1e30f;
    // Both table pointers are set in every case and only has_tone and has_curve turn them on. The
    // map works the other way: a null lmap means none.
    base.tone = tone.data();
    base.curves = curves.data();
    struct Case {
        const char *name;
        int vignette, has_tone, has_curve;
        float toe, margin;
        bool map;
    } const cases[] = {
        {"balance and matrices", 0, 0, 0, 0, 1e30f, false},
        {"vignetting", 1, 0, 0, 0, 1e30f, false},
        {"tone table", 0, 1, 0, 0, 1e30f, false},
        {"curves", 0, 0, 1, 0, 1e30f, false},
        {"toe with a margin", 0, 0, 0, 0.2f, 0.8f, false},
        {"toe with the map", 0, 0, 0, 0.2f, 1e30f, true},
        {"everything", 1, 1, 1, 0.15f, 0.9f, true},
    };
    std::vector<Image> inputs;
    inputs.push_back(random_image(97, 61, 7));
    if (Image photo = astronaut())
        inputs.push_back(std::move(photo));
    else if (vrel_test_on_ci())
        FAIL() << "python3-skimage was not fetched";
    for (const Image &input : inputs)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(input->width));
            ACCEL_EDIT_PASS p = base;
            p.has_vignette = c.vignette;
            p.vig_amount = -40.0f;
            p.vk1 = c.vignette ? -0.3f : 0.0f;
            p.vk2 = c.vignette ? 0.1f : 0.0f;
            p.has_tone = c.has_tone;
            p.has_curve = c.has_curve;
            p.toe = c.toe;
            p.margin = c.margin;
            if (c.map) {
                p.lmap = lmap.data();
                p.lmap_w = 12;
                p.lmap_h = 9;
                // Rounded up past the exact ratio so that 12 cells span the width: 97 / 12 + 1 =
                // 9, and 12 x 9 = 108 covers 97.
                p.lmap_factor = (int32_t)(input->width / 12 + 1);
            }
            Image want = copy_of(input.get()), got = copy_of(input.get());
            processor_pass(want.get(), p);
            ASSERT_EQ(accel_edit_pixels(got.get(), &p), 0);
            EXPECT_LE(worst(got.get(), want.get()), 1e-5);
        }
}

TEST(AccelDevice, DetailStepsMatchTheProcessor)
{
    NEED_DEVICE();
    // Sharpening is zeroed in the defaults, so each case below runs only the steps it names.
    EDIT_PARAMS none;
    edit_params_defaults(&none);
    none.sharpen_amount = 0.0f;
    struct Case {
        const char *name;
        float impulse, chroma, luminance, smooth, sharpen;
    } const cases[] = {
        {"impulse", 80, 0, 0, 0, 0}, {"chroma", 0, 50, 0, 0, 0},   {"luminance", 0, 0, 40, 0, 0},
        {"smoothing", 0, 0, 0, 50, 0}, {"sharpening", 0, 0, 0, 0, 80}, {"all", 60, 30, 30, 20, 60},
    };
    std::vector<Image> inputs;
    // The hot pixels set below get 25 in green alone, against a random maximum of 1.6. They sit at
    // row 40 column 50, in the top row, and in the bottom right corner.
    inputs.push_back(random_image(131, 77, 3));
    // Lone hot pixels, inside and on the border.
    for (size_t at : {(size_t)40 * 131 + 50, (size_t)0 * 131 + 9, (size_t)76 * 131 + 130})
        inputs[0]->rgb[at * 3 + 1] = 25.0f;
    // A missing photograph is passed over here even under CI; EditPixelsMatchesTheProcessor is the
    // test that fails for it.
    if (Image photo = astronaut())
        inputs.push_back(std::move(photo));
    for (const Image &input : inputs)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(input->width));
            EDIT_PARAMS e = none;
            e.noise_impulse = c.impulse;
            e.noise_chroma = c.chroma;
            e.noise_luminance = c.luminance;
            e.smooth_amount = c.smooth;
            e.smooth_radius = 3.0f;
            e.sharpen_amount = c.sharpen;
            e.sharpen_radius = 1.5f;
            e.sharpen_threshold = 0.01f;
            Image want = copy_of(input.get()), got = copy_of(input.get());
            ASSERT_EQ(st_detail_apply(want.get(), &e), 0);
            ASSERT_EQ(accel_detail_apply(got.get(), &e), 0);
            EXPECT_LE(worst(got.get(), want.get()), 1e-4);
        }
    // Clarity stays on the processor, whatever else is asked, and the
    // declined image is as it was.
    EDIT_PARAMS e = none;
    e.clarity = 10.0f;
    e.noise_luminance = 30.0f;
    e.noise_impulse = 50.0f;
    Image got = copy_of(inputs[0].get());
    // One unsupported step declines the whole request: -1 means nothing was done, not that part of
    // the work remains.
    EXPECT_EQ(accel_detail_apply(got.get(), &e), -1);
    EXPECT_EQ(memcmp(got->rgb, inputs[0]->rgb, (size_t)got->width * got->height * 12), 0);
    // Nothing asked: done, nothing touched.
    EXPECT_EQ(accel_detail_apply(got.get(), &none), 0);
    EXPECT_EQ(memcmp(got->rgb, inputs[0]->rgb, (size_t)got->width * got->height * 12), 0);
}

TEST(AccelDevice, BilinearDemosaicMatchesTheProcessor)
{
    const uint32_t w = 67, h = 45;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> mosaic((size_t)w * h);
    for (float &v : mosaic)
        v = value(rng);
    // The four placements of the 2 x 2 pattern, through the margin parities.
    std::vector<Image> want;
    std::vector<std::array<int, 4>> patterns;
    // The references are computed with the backend down, so that st_demosaic_bilinear() has no
    // device to turn to.
    accel_shutdown();
    for (uint32_t parity = 0; parity < 4; parity++) {
        RawPtr raw = raw_synth(w, h);
        // The high bit of parity is the row and the low bit the column: 2 gives row 1, column 0.
        raw->cfa_row = parity >> 1;
        raw->cfa_col = parity & 1;
        std::array<int, 4> cfa;
        // The device call takes the pattern instead of the raw, so each pattern is kept at the
        // same index as its reference.
        ASSERT_EQ(st_demosaic_pattern(raw.get(), cfa.data()), 1);
        patterns.push_back(cfa);
        want.emplace_back(pipe_image_new(w, h));
        ASSERT_EQ(st_demosaic_bilinear(raw.get(), mosaic.data(), want.back().get()), 0);
    }
    NEED_DEVICE();
    for (size_t k = 0; k < patterns.size(); k++) {
        SCOPED_TRACE(k);
        Image got(pipe_image_new(w, h));
        ASSERT_EQ(accel_demosaic(mosaic.data(), w, h, patterns[k].data(), got.get()), 0);
        EXPECT_LE(worst(got.get(), want[k].get()), 1e-6);
    }
    // An output one column too wide must be declined.
    Image wrong(pipe_image_new(w + 1, h));
    EXPECT_EQ(accel_demosaic(mosaic.data(), w, h, patterns[0].data(), wrong.get()), -1);
}


// The oracle on real data: a photograph developed with the edit the automatic
// choice times, on both backends from one half-size base.
TEST(AccelDevice, DevelopsARealRawLikeTheProcessor)
{
    namespace fs = std::filesystem;
    const fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << code;
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.exposure = 0.3f;
    edit.sharpen_amount = 60.0f;
    edit.noise_luminance = 30.0f;
    accel_shutdown();
    int status = -1;
    Image base(pipe_develop_base(raw.get(), 0, &status));
    ASSERT_TRUE(base);
    Image out[2];
    // Round 0 must finish before NEED_DEVICE() starts the device in round 1; both start from the
    // base made while the backend was down.
    for (int backend = 0; backend < 2; backend++) {
        if (backend == 1)
            NEED_DEVICE();
        // Reset so that the 0 left by an earlier call cannot pass for this one's success.
        status = -1;
        out[backend].reset(pipe_develop_edit(raw.get(), base.get(), &edit, &status));
        ASSERT_TRUE(out[backend]);
        ASSERT_EQ(status, 0);
    }
    ASSERT_EQ(out[1]->width, out[0]->width);
    const size_t n = (size_t)out[0]->width * out[0]->height * 3;
    double most = 0, sum = 0;
    for (size_t i = 0; i < n; i++) {
        // Only the range from 0 to 1 counts: 1.30 against 1.25 is no difference.
        const double d = std::fabs(std::clamp(out[1]->rgb[i], 0.0f, 1.0f) - std::clamp(out[0]->rgb[i], 0.0f, 1.0f));
        most = std::max(most, d);
        sum += d;
    }
    EXPECT_LE(most, 1e-4);
    // The mean is held a hundred times tighter than the maximum: a uniform offset of 1e-5 passes
    // the first check and fails here. A NaN, which std::max skips, also fails here because it
    // spoils the sum.
    EXPECT_LE(sum / n, 1e-6);
}
} // namespace
