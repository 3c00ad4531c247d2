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
#include "test_needs.h"

namespace {

// PoCL keeps what it compiled in the build tree, so only the first test
// program of a build pays for the kernel build.
const int cache_dir_set = setenv("POCL_CACHE_DIR", VREL_POCL_CACHE, 1);

// Starts the device once per test program; skips (fails under CI, where the
// set-up installs PoCL) when there is none.
#define NEED_DEVICE()                                                                                  \
    do {                                                                                               \
        if (!start_device()) {                                                                         \
            if (vrel_test_on_ci())                                                                     \
                FAIL() << "no OpenCL device; scripts/install-deps.sh installs pocl-opencl-icd for CI"; \
            GTEST_SKIP() << "no OpenCL device (pocl-opencl-icd gives one)";                           \
        }                                                                                              \
    } while (0)

bool start_device()
{
    (void)cache_dir_set;
    return accel_backend() == 1 || accel_init(2, 0) == 1;
}

TEST(AccelDevice, StartsOnTheProcessorDevice)
{
    LogCapture log;
    NEED_DEVICE();
    EXPECT_EQ(_accel_opencl_kernel_count(), 19);
    const std::string name = accel_backend_name();
    EXPECT_EQ(name.rfind("OpenCL, ", 0), 0u) << name;
    EXPECT_TRUE(log.contains("opencl: using " + name.substr(8))) << log.text();
    ACCEL_DEVICE list[4];
    ASSERT_EQ(accel_opencl_devices(list, 4), 1);
    EXPECT_STREQ(list[0].platform_name, "Portable Computing Language");
    EXPECT_EQ(list[0].graphics_card, 0); // so only the third pass could take it
    EXPECT_EQ(name.substr(8), list[0].device_name);
    // The accumulator width is probed on the first stacking measure.
    std::vector<float> plane(64 * 64, 0.5f);
    double grade = -1;
    ASSERT_EQ(accel_stack_grade(plane.data(), 64, 64, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    EXPECT_EQ(accel_opencl_stack_exact(), 1);
    // Device memory follows the largest picture so far.
    ACCEL_EDIT_PASS pass{};
    pass.wb[0] = pass.wb[1] = pass.wb[2] = 1.0f;
    pass.matrix[0] = pass.matrix[4] = pass.matrix[8] = 1.0f;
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

Image copy_of(const PIPE_IMAGE *src)
{
    Image out(pipe_image_new(src->width, src->height));
    memcpy(out->rgb, src->rgb, (size_t)src->width * src->height * 3 * sizeof(float));
    return out;
}

// Values a little below 0 and well above 1, as a develop's working image has.
Image random_image(uint32_t w, uint32_t h, unsigned seed)
{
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
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return nullptr;
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr))
        return nullptr;
    Image img(pipe_image_new(png.width, png.height));
    for (size_t i = 0; i < bytes.size(); i++) {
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
        const double d = std::fabs((double)got->rgb[i] - want->rgb[i]) / std::max(1.0, std::fabs((double)want->rgb[i]));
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
                const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
                const float d = std::sqrt(dx * dx + dy * dy) / corner, r2 = d * d;
                float gain = 1.0f + p.vig_amount / 100.0f * r2;
                if (p.vk1 || p.vk2 || p.vk3)
                    gain /= std::max(1.0f + p.vk1 * r2 + p.vk2 * r2 * r2 + p.vk3 * r2 * r2 * r2, 0.05f);
                for (int c = 0; c < 3; c++)
                    px[c] *= std::max(gain, 0.0f);
            }
            if (p.has_tone)
                for (int c = 0; c < 3; c++)
                    px[c] = lut_apply(p.tone, px[c]);
            PIPE_IMAGE one{1, 1, px, {1, 1, 1}};
            st_colorspace_to_srgb_saturated(&one, m, ms, p.margin);
            float local = 0.0f;
            if (p.lmap) {
                const float fx = std::clamp((x + 0.5f) / p.lmap_factor - 0.5f, 0.0f, (float)(p.lmap_w - 1));
                const float fy = std::clamp((y + 0.5f) / p.lmap_factor - 0.5f, 0.0f, (float)(p.lmap_h - 1));
                const int x0 = (int)fx, y0 = (int)fy;
                const int x1 = std::min(x0 + 1, p.lmap_w - 1), y1 = std::min(y0 + 1, p.lmap_h - 1);
                const float ax = fx - x0, ay = fy - y0;
                const float *row0 = p.lmap + y0 * p.lmap_w, *row1 = p.lmap + y1 * p.lmap_w;
                local = (row0[x0] * (1 - ax) + row0[x1] * ax) * (1 - ay) + (row1[x0] * (1 - ax) + row1[x1] * ax) * ay;
            }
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
        const float v = i / 1023.0f * 4.0f;
        tone[i] = 0.02f + std::pow(v, 0.8f) * 0.9f;
        curves[i] = v / (1.0f + v);
        curves[1024 + i] = std::sqrt(v) * 0.7f;
        curves[2048 + i] = v * v * 0.1f + 0.01f;
    }
    for (size_t i = 0; i < lmap.size(); i++)
        lmap[i] = 0.1f + 0.05f * (float)(i % 7);
    ACCEL_EDIT_PASS base{};
    const float wb[3] = {1.3f, 1.0f, 0.8f};
    const float matrix[18] = {1.6f, -0.4f, -0.2f, -0.2f, 1.4f, -0.2f, 0.05f, -0.45f, 1.4f,
                              1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, 0.0f, -0.2f, 1.2f};
    memcpy(base.wb, wb, sizeof wb);
    memcpy(base.matrix, matrix, sizeof matrix);
    base.margin = 1e30f;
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
    inputs.push_back(random_image(131, 77, 3));
    // Lone hot pixels, inside and on the border.
    for (size_t at : {(size_t)40 * 131 + 50, (size_t)0 * 131 + 9, (size_t)76 * 131 + 130})
        inputs[0]->rgb[at * 3 + 1] = 25.0f;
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
    accel_shutdown();
    for (uint32_t parity = 0; parity < 4; parity++) {
        RawPtr raw = raw_synth(w, h);
        raw->cfa_row = parity >> 1;
        raw->cfa_col = parity & 1;
        std::array<int, 4> cfa;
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
    Image wrong(pipe_image_new(w + 1, h));
    EXPECT_EQ(accel_demosaic(mosaic.data(), w, h, patterns[0].data(), wrong.get()), -1);
}


// ---- stacking measures, against plain references of what they compute ----

struct CombineSettings {
    int32_t method;
    float klo, khi, plo, phi, code_scale, code_offset;
};

struct Kept {
    std::vector<float> v, w;
};

float median_of(const std::vector<float> &v)
{
    std::vector<float> c = v;
    std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
    return c[c.size() / 2];
}

double deviation_of(const std::vector<float> &v)
{
    double sum = 0, sq = 0;
    for (float x : v)
        sum += x;
    const double mean = sum / v.size();
    for (float x : v)
        sq += (x - mean) * (x - mean);
    return std::sqrt(sq / v.size());
}

// Keeps the values within [lo, hi] unless all are, or fewer than three would stay.
bool keep_within(Kept &k, double lo, double hi)
{
    Kept in;
    for (size_t i = 0; i < k.v.size(); i++)
        if (k.v[i] >= lo && k.v[i] <= hi) {
            in.v.push_back(k.v[i]);
            in.w.push_back(k.w[i]);
        }
    if (in.v.size() == k.v.size() || in.v.size() < 3)
        return false;
    k = in;
    return true;
}

float combine_reference(const std::vector<uint16_t> &codes, const std::vector<float> &weights,
                        const CombineSettings &s)
{
    Kept k;
    for (size_t f = 0; f < codes.size(); f++)
        if (codes[f]) {
            k.v.push_back((float)((double)codes[f] / (double)s.code_scale) - s.code_offset);
            k.w.push_back(weights[f]);
        }
    if (k.v.empty())
        return NAN;
    for (int round = 0; s.method <= 3 && round < 10 && k.v.size() >= 3; round++) {
        if (s.method == 3) {
            // Shell sort with gaps 1, 4, 13, ...: equal values with different
            // weights end where that sort puts them.
            const int n = (int)k.v.size();
            int gap = 1;
            while (gap * 3 + 1 < n)
                gap = gap * 3 + 1;
            for (; gap >= 1; gap = (gap - 1) / 3)
                for (int i = gap; i < n; i++) {
                    const float v = k.v[i], wt = k.w[i];
                    int j = i;
                    for (; j >= gap && k.v[j - gap] > v; j -= gap) {
                        k.v[j] = k.v[j - gap];
                        k.w[j] = k.w[j - gap];
                    }
                    k.v[j] = v;
                    k.w[j] = wt;
                }
            const double m = k.v.size();
            double si = 0, sii = 0, sv = 0, siv = 0;
            for (size_t i = 0; i < k.v.size(); i++) {
                si += i;
                sii += (double)i * i;
                sv += k.v[i];
                siv += i * (double)k.v[i];
            }
            const double den = m * sii - si * si;
            if (den <= 0)
                break;
            const double b = (m * siv - si * sv) / den, a = (sv - b * si) / m;
            double sigma = 0;
            for (size_t i = 0; i < k.v.size(); i++)
                sigma += std::fabs(a + b * i - k.v[i]);
            sigma /= m;
            if (sigma <= 0)
                break;
            Kept in;
            for (size_t i = 0; i < k.v.size(); i++) {
                const double fit = a + b * i;
                if (fit - k.v[i] <= s.klo * sigma && k.v[i] - fit <= s.khi * sigma) {
                    in.v.push_back(k.v[i]);
                    in.w.push_back(k.w[i]);
                }
            }
            if (in.v.size() == k.v.size() || in.v.size() < 3)
                break;
            k = in;
            continue;
        }
        if (s.method == 0)
            break;
        const float med = median_of(k.v);
        double sigma = deviation_of(k.v);
        if (s.method == 2)
            for (int it = 0; it < 10; it++) {
                std::vector<float> c;
                for (float x : k.v)
                    c.push_back((float)std::clamp((double)x, med - 1.5 * sigma, med + 1.5 * sigma));
                const double next = 1.134 * deviation_of(c);
                const bool settled = std::fabs(next - sigma) <= 0.0005 * sigma;
                sigma = next;
                if (settled)
                    break;
            }
        if (sigma <= 0 || !keep_within(k, med - s.klo * sigma, med + s.khi * sigma))
            break;
    }
    if (s.method == 4 && k.v.size() >= 3) {
        const float med = median_of(k.v);
        keep_within(k, med - s.plo * std::fabs((double)med), med + s.phi * std::fabs((double)med));
    }
    double sw = 0, swv = 0, sv = 0;
    for (size_t i = 0; i < k.v.size(); i++) {
        sw += k.w[i];
        swv += (double)k.w[i] * k.v[i];
        sv += k.v[i];
    }
    return sw > 0 ? (float)(swv / sw) : (float)(sv / k.v.size());
}

double grade_reference(const std::vector<float> &plane, uint32_t w, uint32_t h, uint32_t f)
{
    const uint32_t ow = w / f, oh = h / f;
    std::vector<float> r((size_t)ow * oh), t(r.size());
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double sum = 0;
            for (uint32_t dy = 0; dy < f; dy++)
                for (uint32_t dx = 0; dx < f; dx++)
                    sum += plane[(size_t)(y * f + dy) * w + x * f + dx];
            r[(size_t)y * ow + x] = (float)(sum / (f * f));
        }
    auto at = [&](const std::vector<float> &p, int x, int y) {
        return (double)p[(size_t)std::clamp(y, 0, (int)oh - 1) * ow + std::clamp(x, 0, (int)ow - 1)];
    };
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++)
            t[(size_t)y * ow + x] = (float)((at(r, x - 1, y) + at(r, x, y) + at(r, x + 1, y)) / 3);
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++)
            r[(size_t)y * ow + x] = (float)((at(t, x, y - 1) + at(t, x, y) + at(t, x, y + 1)) / 3);
    double v = 0, total = 0;
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++) {
            const double gx = (at(r, x + 1, y - 1) + 2 * at(r, x + 1, y) + at(r, x + 1, y + 1)) -
                              (at(r, x - 1, y - 1) + 2 * at(r, x - 1, y) + at(r, x - 1, y + 1));
            const double gy = (at(r, x - 1, y + 1) + 2 * at(r, x, y + 1) + at(r, x + 1, y + 1)) -
                              (at(r, x - 1, y - 1) + 2 * at(r, x, y - 1) + at(r, x + 1, y - 1));
            v += at(r, x, y);
            total += gx * gx + gy * gy;
        }
    const double m = (double)ow * oh, mean = v / m;
    return mean > 1e-12 ? std::max(total / m, 0.0) / (mean * mean) : 0.0;
}

std::vector<double> ncc_reference(const std::vector<float> &ref, const std::vector<float> &win, uint32_t w,
                                  uint32_t h, uint32_t radius)
{
    const uint32_t side = 2 * radius + 1, ww = w + 2 * radius;
    std::vector<double> out;
    for (uint32_t s = 0; s < side * side; s++) {
        const uint32_t ox = s % side, oy = s / side;
        double sa = 0, sc = 0, saa = 0, scc = 0, sac = 0;
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++) {
                const double a = ref[(size_t)j * w + i], c = win[(size_t)(j + oy) * ww + i + ox];
                sa += a;
                sc += c;
                saa += a * a;
                scc += c * c;
                sac += a * c;
            }
        const double m = (double)w * h, va = saa - sa * sa / m, vc = scc - sc * sc / m;
        out.push_back(va <= (saa + 1e-30) * 1e-12 || vc <= (scc + 1e-30) * 1e-12 ? 0.0
                                                                                : (sac - sa * sc / m) / std::sqrt(va * vc));
    }
    return out;
}

TEST(AccelDevice, StackMeasuresMatchTheirReference)
{
    NEED_DEVICE();
    // Frames of codes around one level with outliers; some positions have no
    // value, some exactly two.
    const uint32_t frames = 9, len = 4000;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(30000.0f, 900.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<uint16_t> strip((size_t)frames * len);
    for (uint32_t p = 0; p < len; p++)
        for (uint32_t f = 0; f < frames; f++) {
            float code = noise(rng);
            if (unit(rng) < 0.08f)
                code = unit(rng) < 0.5f ? 60000.0f : 3000.0f;
            if (p % 97 == 0 || (p % 89 == 0 && f >= 2) || unit(rng) < 0.05f)
                code = 0.0f;
            strip[(size_t)f * len + p] = (uint16_t)code;
        }
    std::vector<float> weights(frames), zero(frames, 0.0f);
    for (float &w : weights)
        w = 0.5f + unit(rng);
    struct Case {
        CombineSettings s;
        bool zero_weights;
    } const cases[] = {
        {{1, 2.0f, 2.5f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{2, 2.0f, 2.0f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{3, 1.5f, 1.5f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{4, 0, 0, 0.2f, 0.3f, 65535.0f / 1.2f, 0.1f}, false},
        {{1, 2.0f, 2.0f, 0, 0, 65535.0f, 0.0f}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.s.method) + (c.zero_weights ? " without weights" : ""));
        const std::vector<float> &w = c.zero_weights ? zero : weights;
        std::vector<float> got(len, -7.0f);
        ASSERT_EQ(accel_stack_combine(strip.data(), frames, len, w.data(), &c.s, got.data()), 0);
        int bad = 0, nan = 0;
        for (uint32_t p = 0; p < len; p++) {
            std::vector<uint16_t> codes(frames);
            for (uint32_t f = 0; f < frames; f++)
                codes[f] = strip[(size_t)f * len + p];
            const float want = combine_reference(codes, w, c.s);
            if (std::isnan(want)) {
                nan++;
                bad += !std::isnan(got[p]);
            } else {
                bad += !(std::fabs(got[p] - want) <= 1e-5f);
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(nan, (int)((len + 96) / 97)); // only where no frame has a value
    }
    // Two values: nothing is removed, whatever the kappas.
    const uint16_t two[2 * 256] = {};
    std::vector<uint16_t> pair(two, two + 512);
    for (int p = 0; p < 256; p++) {
        pair[p] = 1000;
        pair[256 + p] = 50000;
    }
    const float pair_weights[2] = {1.0f, 3.0f};
    for (int32_t method = 1; method <= 4; method++) {
        const CombineSettings s{method, 0.1f, 0.1f, 0.01f, 0.01f, 1.0f, 0.0f};
        std::vector<float> got(256);
        ASSERT_EQ(accel_stack_combine(pair.data(), 2, 256, pair_weights, &s, got.data()), 0);
        EXPECT_FLOAT_EQ(got[17], (1000.0f + 3 * 50000.0f) / 4) << method;
    }
    const CombineSettings plain{0, 2, 2, 0, 0, 1, 0};
    std::vector<float> out(len);
    EXPECT_EQ(accel_stack_combine(strip.data(), frames, len, weights.data(), &plain, out.data()), -1);

    // Grade: a constant plane has no gradient; random planes as the reference.
    std::vector<float> plane(301 * 203);
    for (float &v : plane)
        v = 0.2f + unit(rng);
    for (uint32_t factor : {1u, 2u, 3u}) {
        double got = -1;
        ASSERT_EQ(accel_stack_grade(plane.data(), 301, 203, factor, &got), 0);
        EXPECT_NEAR(got, grade_reference(plane, 301, 203, factor), 1e-9 * got) << factor;
    }
    std::vector<float> flat(plane.size(), 0.37f), dark(plane.size(), 0.0f);
    double grade = -1;
    ASSERT_EQ(accel_stack_grade(flat.data(), 301, 203, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    ASSERT_EQ(accel_stack_grade(dark.data(), 301, 203, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    EXPECT_EQ(accel_stack_grade(plane.data(), 301, 203, 302, &grade), -1);

    // Correlation: too small a job declines; one just large enough runs.
    const uint32_t radius = 2;
    std::vector<float> ref(205 * 205), win(209 * 209);
    for (float &v : win)
        v = unit(rng);
    for (uint32_t y = 0; y < 205; y++)
        for (uint32_t x = 0; x < 205; x++)
            ref[y * 205 + x] = win[(y + 1) * 209 + x + 3] * 0.8f + 0.1f * unit(rng);
    std::vector<double> ncc(25, -9.0);
    EXPECT_EQ(accel_stack_ncc(ref.data(), win.data(), 200, 200, radius, ncc.data()), -1);
    EXPECT_EQ(ncc[0], -9.0);
    ASSERT_EQ(accel_stack_ncc(ref.data(), win.data(), 205, 205, radius, ncc.data()), 0);
    const std::vector<double> want = ncc_reference(ref, win, 205, 205, radius);
    for (int s = 0; s < 25; s++)
        EXPECT_NEAR(ncc[s], want[s], 1e-9) << s;
    EXPECT_GT(ncc[1 * 5 + 3], 0.9); // the shift the reference was cut at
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
    for (int backend = 0; backend < 2; backend++) {
        if (backend == 1)
            NEED_DEVICE();
        status = -1;
        out[backend].reset(pipe_develop_edit(raw.get(), base.get(), &edit, &status));
        ASSERT_TRUE(out[backend]);
        ASSERT_EQ(status, 0);
    }
    ASSERT_EQ(out[1]->width, out[0]->width);
    const size_t n = (size_t)out[0]->width * out[0]->height * 3;
    double most = 0, sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = std::fabs(std::clamp(out[1]->rgb[i], 0.0f, 1.0f) - std::clamp(out[0]->rgb[i], 0.0f, 1.0f));
        most = std::max(most, d);
        sum += d;
    }
    EXPECT_LE(most, 1e-4);
    EXPECT_LE(sum / n, 1e-6);
}
} // namespace
