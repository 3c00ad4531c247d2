#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_common.h"
#include "orv_tiff.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "pipe/st_geometry.h"
#include "lens/lens_lensfun.h"
#include "edit/edit_params.h"
#include "raw/raw_open.h"
#include "raw_synth.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Mean colour of a box given in fractions of the picture.
void box_mean(const PIPE_IMAGE *img, double fx0, double fy0, double fx1, double fy1, double out[3])
{
    uint32_t x0 = (uint32_t)(fx0 * img->width), x1 = (uint32_t)(fx1 * img->width);
    uint32_t y0 = (uint32_t)(fy0 * img->height), y1 = (uint32_t)(fy1 * img->height);
    out[0] = out[1] = out[2] = 0;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                out[c] += img->rgb[((size_t)y * img->width + x) * 3 + c];
    for (int c = 0; c < 3; c++)
        out[c] /= (double)(x1 - x0) * (y1 - y0);
}

TEST(PipeRealRaw, CanonCr2DevelopsAtBothSizes)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    ASSERT_EQ(raw->width, 3522u);
    ASSERT_EQ(raw->height, 2348u);
    struct Case {
        int size_mode;
        uint32_t w, h;
    } cases[] = {{0, 1761, 1174}, {1, 3522, 2348}};
    for (const Case &c : cases) {
        int status = -7;
        Image img(pipe_develop_base_with(raw.get(), c.size_mode, 0, &status));
        ASSERT_TRUE(img);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(img->width, c.w);
        EXPECT_EQ(img->height, c.h);
        size_t bad = 0;
        for (size_t i = 0; i < (size_t)img->width * img->height * 3; i++)
            bad += !std::isfinite(img->rgb[i]);
        EXPECT_EQ(bad, 0u);
        // A sunlit cloud above the horizon is near neutral after the camera's balance.
        double m[3];
        box_mean(img.get(), 0.31, 0.07, 0.36, 0.10, m);
        EXPECT_GT(m[1], 0.1);
        EXPECT_NEAR(m[0] / m[1], 1.0, 0.08) << c.size_mode;
        EXPECT_NEAR(m[2] / m[1], 1.0, 0.08) << c.size_mode;
    }
}

// Luminance of an image on a grid of gw x gh cells, each the mean of the
// linear luminance of its pixels, then sRGB-encoded.
std::vector<double> grid_luma(uint32_t w, uint32_t h, uint32_t gw, uint32_t gh,
                              const std::vector<double> &y)
{
    std::vector<double> sum(gw * gh, 0.0), count(gw * gh, 0.0);
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) {
            const size_t cell = (size_t)(r * (uint64_t)gh / h) * gw + c * (uint64_t)gw / w;
            sum[cell] += y[(size_t)r * w + c];
            count[cell] += 1;
        }
    for (size_t i = 0; i < sum.size(); i++)
        sum[i] = pipe_output_encode_srgb((float)(sum[i] / count[i]));
    return sum;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); i++) {
        ma += a[i];
        mb += b[i];
    }
    ma /= (double)a.size();
    mb /= (double)b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// LibRaw's own rendering of the file, as 8-bit sRGB read from an
// uncompressed TIFF; empty when it cannot be made.
std::vector<uint8_t> oracle_rgb(const fs::path &raw, const fs::path &tiff, uint32_t &w, uint32_t &h)
{
    const std::string out = tiff.string(), in = raw.string();
    const char *args[] = {"-w", "-o", "1", "-T", "-Z", out.c_str(), in.c_str(), nullptr};
    if (!orv_spawn_wait("dcraw_emu", args, nullptr))
        return {};
    std::ifstream f(tiff, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ORV_TIFF *t = orv_tiff_parse(bytes.data(), bytes.size());
    if (!t)
        return {};
    double v[3] = {0, 0, 0};
    orv_tiff_get_doubles(t, 256, v, 1);
    w = (uint32_t)v[0];
    orv_tiff_get_doubles(t, 257, v, 1);
    h = (uint32_t)v[0];
    double bits[3] = {0, 0, 0}, compression = 0, samples = 0;
    orv_tiff_get_doubles(t, 258, bits, 3);
    orv_tiff_get_doubles(t, 259, &compression, 1);
    orv_tiff_get_doubles(t, 277, &samples, 1);
    std::vector<double> offsets(orv_tiff_count(t, 273));
    orv_tiff_get_doubles(t, 273, offsets.data(), offsets.size());
    orv_tiff_free(&t);
    const size_t need = (size_t)w * h * 3;
    if (bits[0] != 8 || compression != 1 || samples != 3 || offsets.size() != 1 ||
        offsets[0] + need > bytes.size())
        return {};
    return std::vector<uint8_t>(bytes.begin() + (size_t)offsets[0],
                                bytes.begin() + (size_t)offsets[0] + need);
}

TEST(PipeRealRaw, NeutralDevelopAgreesWithLibRawsRendering)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("dcraw_emu");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    int status = -7;
    Image base(pipe_develop_base_with(raw.get(), 0, 0, &status));
    ASSERT_TRUE(base);
    LogCapture log(3);
    Image out(pipe_develop_edit(raw.get(), base.get(), nullptr, &status));
    if (!out && log.contains("the detail stage") && log.contains("not available"))
        GTEST_SKIP() << "the neutral RAW edit needs the detail stage, which is not built yet";
    ASSERT_TRUE(out) << log.text();
    EXPECT_EQ(status, 0);
    size_t bad = 0;
    for (size_t i = 0; i < (size_t)out->width * out->height * 3; i++)
        bad += !std::isfinite(out->rgb[i]);
    EXPECT_EQ(bad, 0u);
    const bool upright = raw->flip == 5 || raw->flip == 6;
    EXPECT_EQ(out->width, upright ? base->height : base->width);
    EXPECT_EQ(out->height, upright ? base->width : base->height);

    char dir_template[] = "/tmp/vrel-oracle-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    uint32_t ow = 0, oh = 0;
    std::vector<uint8_t> ref = oracle_rgb(cr2, dir / "oracle.tiff", ow, oh);
    fs::remove_all(dir);
    ASSERT_FALSE(ref.empty()) << "dcraw_emu ran but gave no usable reference";
    // The same picture, the same way up, whatever the two sizes.
    ASSERT_EQ(ow > oh, out->width > out->height);

    std::vector<double> ours((size_t)out->width * out->height), theirs((size_t)ow * oh);
    double our_sum[3] = {0, 0, 0}, their_sum[3] = {0, 0, 0};
    for (size_t i = 0; i < ours.size(); i++) {
        const float *p = out->rgb + i * 3;
        ours[i] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        for (int c = 0; c < 3; c++)
            our_sum[c] += p[c];
    }
    for (size_t i = 0; i < theirs.size(); i++) {
        double v[3];
        for (int c = 0; c < 3; c++) {
            v[c] = pipe_output_decode_srgb(ref[i * 3 + c] / 255.0f);
            their_sum[c] += v[c];
        }
        theirs[i] = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    }
    // A wrong matrix or white balance tints the whole picture.
    EXPECT_NEAR(our_sum[0] / our_sum[1], their_sum[0] / their_sum[1], 0.05);
    EXPECT_NEAR(our_sum[2] / our_sum[1], their_sum[2] / their_sum[1], 0.05);
    const uint32_t gw = out->width > out->height ? 48 : 32, gh = out->width > out->height ? 32 : 48;
    const double r = correlation(grid_luma(out->width, out->height, gw, gh, ours),
                                 grid_luma(ow, oh, gw, gh, theirs));
    EXPECT_GT(r, 0.95);
    RecordProperty("luminance_correlation", std::to_string(r));
}

} // namespace

// The whole geometry on a real RAW: crop, straighten, keystone, a lensfun
// profile with its falloff; and turns alone move whole pixels, as a plain
// quarter-turn copy would.
TEST(PipeRealRaw, GeometryOnACanonCr2)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    const fs::path db = fs::path(VREL_TEST_FETCH_DIR) / "liblensfun-data-v1/usr/share/lensfun/version_1";
    if (!fs::exists(db))
        VREL_SKIP_UNFETCHED("liblensfun-data-v1");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    int status = -7;
    Image base(pipe_develop_base_with(raw.get(), 0, 0, &status));
    ASSERT_TRUE(base);

    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    lens_lensfun_configure(db.c_str(), 0);
    ASSERT_EQ(lens_lensfun_find("Canon", nullptr, "Canon EF 35-70mm f/3.5-4.5", &edit->lens, nullptr, 0, 35, 4), 0);
    EXPECT_NEAR(edit->lens.distortion[2], -0.005023f, 1e-6f);
    // The falloff of the 35 mm f/2 at f/4, which the zoom has no calibration of.
    const float falloff[3] = {-0.2114f, 0.0037f, 0.0060f};
    memcpy(edit->lens.vignetting, falloff, sizeof falloff);
    edit->crop = {0.1f, 0.05f, 0.8f, 0.85f};
    edit->straighten = 3;
    edit->perspective_vertical = 40;
    LogCapture log(3);
    Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
    ASSERT_TRUE(out) << log.text();
    EXPECT_EQ(status, 0);
    GEOMETRY_MAP map;
    st_geometry_map_init(&map, edit.get(), raw->flip, (int)base->width, (int)base->height);
    int w, h;
    st_geometry_map_size(&map, &w, &h);
    EXPECT_EQ(out->width, (uint32_t)w);
    EXPECT_EQ(out->height, (uint32_t)h);
    EXPECT_GT(map.zoom, 1.0f); // the keystone's empty corners are zoomed away
    size_t bad = 0;
    for (size_t i = 0; i < (size_t)out->width * out->height * 3; i++)
        bad += !std::isfinite(out->rgb[i]);
    EXPECT_EQ(bad, 0u);

    // Turns alone against index arithmetic on the unturned develop.
    auto plain = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(plain.get());
    const int stored = raw->flip;
    raw->flip = 1;
    Image flat_out(pipe_develop_edit(raw.get(), base.get(), plain.get(), &status));
    raw->flip = stored;
    ASSERT_TRUE(flat_out);
    const uint32_t sw = flat_out->width, sh = flat_out->height;
    // One turn here (each develop of the RAW is costly under the
    // sanitizers); every turn and mirror is checked on small pictures.
    for (int turns : {1}) {
        plain->rotation = turns;
        raw->flip = 1;
        Image turned(pipe_develop_edit(raw.get(), base.get(), plain.get(), &status));
        raw->flip = stored;
        ASSERT_TRUE(turned);
        ASSERT_EQ(turned->width, turns % 2 ? sh : sw);
        float worst = 0;
        for (uint32_t y = 0; y < turned->height; y++)
            for (uint32_t x = 0; x < turned->width; x++) {
                const uint32_t sx = turns == 1 ? y : turns == 2 ? sw - 1 - x : sw - 1 - y;
                const uint32_t sy = turns == 1 ? sh - 1 - x : turns == 2 ? sh - 1 - y : x;
                for (int c = 0; c < 3; c++)
                    worst = std::max(worst, std::fabs(turned->rgb[((size_t)y * turned->width + x) * 3 + c] -
                                                      flat_out->rgb[((size_t)sy * sw + sx) * 3 + c]));
            }
        EXPECT_LT(worst, 1e-6f) << turns << " turns";
    }
}

// The stages that rebuild, clean and stretch: colour propagation of the clipped
// highlights, defringing with its core pass, wavelet layers and the astro
// stretch all run on a real RAW and give finite pixels.
TEST(PipeRealRaw, PropagationDefringeWaveletsAndStretchOnACanonCr2)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    int status = -7;
    Image base(pipe_develop_base_with(raw.get(), 0, 0, &status));
    ASSERT_TRUE(base);
    struct Case {
        const char *name;
        void (*set)(EDIT_PARAMS *);
    } cases[] = {
        {"highlight mode 2", [](EDIT_PARAMS *e) { e->highlight_mode = 2; }},
        {"defringe with core",
         [](EDIT_PARAMS *e) {
             e->defringe_purple = 80;
             e->defringe_green = 40;
             e->defringe_core = 50;
         }},
        {"wavelets", [](EDIT_PARAMS *e) {
             e->wavelet_gain[0] = 50;
             e->wavelet_denoise[1] = 30;
         }},
        {"stretch", [](EDIT_PARAMS *e) {
             e->stretch_gradient = 2;
             e->stretch_amount = 10;
             e->stretch_black[1] = 0.01f;
         }},
    };
    for (const Case &c : cases) {
        auto edit = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(edit.get());
        c.set(edit.get());
        LogCapture log(3);
        status = -7;
        Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
        ASSERT_TRUE(out) << c.name << ": " << log.text();
        EXPECT_EQ(status, 0) << c.name;
        size_t bad = 0;
        for (size_t i = 0; i < (size_t)out->width * out->height * 3; i++)
            bad += !std::isfinite(out->rgb[i]);
        EXPECT_EQ(bad, 0u) << c.name;
    }
}

// Repairs and regions on a real RAW: a heal, a red-eye layer, a graduated
// and a radial region develop; the same edit with the layers shown paints
// their washes and repairs nothing.
TEST(PipeRealRaw, RepairsAndRegionsDevelop)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    raw->flip = 0; // the layers' places are then the output's
    int status = -7;
    Image base(pipe_develop_base_with(raw.get(), 0, 0, &status));
    ASSERT_TRUE(base);

    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    EDIT_LAYER heal, eye;
    edit_layer_defaults(&heal, EDIT_LAYER_HEAL);
    heal.x = 0.3f, heal.y = 0.6f, heal.source_x = 0.6f, heal.source_y = 0.6f, heal.radius = 0.05f;
    edit_layer_defaults(&eye, EDIT_LAYER_REDEYE);
    eye.x = 0.8f, eye.y = 0.8f, eye.radius = 0.03f;
    edit_params_add_layer(edit.get(), &heal);
    edit_params_add_layer(edit.get(), &eye);
    EDIT_REGION grad, radial;
    edit_region_defaults(&grad, EDIT_REGION_LINEAR);
    grad.x0 = 0.5f, grad.y0 = 0, grad.x1 = 0.5f, grad.y1 = 0.4f, grad.exposure = -0.5f;
    edit_region_defaults(&radial, EDIT_REGION_RADIAL);
    radial.saturation = 30, radial.clarity = 20;
    edit_params_add_region(edit.get(), &grad);
    edit_params_add_region(edit.get(), &radial);

    auto shown = std::make_unique<EDIT_PARAMS>(*edit);
    for (int i = 0; i < shown->nb_layers; i++)
        shown->layers[i].hidden = 1;
    auto bare = std::make_unique<EDIT_PARAMS>(*edit);
    bare->nb_layers = 0;

    Image out[3];
    const EDIT_PARAMS *edits[3] = {edit.get(), shown.get(), bare.get()};
    for (int i = 0; i < 3; i++) {
        LogCapture log(3);
        status = -7;
        out[i].reset(pipe_develop_edit(raw.get(), base.get(), edits[i], &status));
        ASSERT_TRUE(out[i]) << log.text();
        EXPECT_EQ(status, 0);
    }
    const PIPE_IMAGE *applied = out[0].get(), *washed = out[1].get(), *plain = out[2].get();
    size_t bad = 0;
    for (size_t i = 0; i < (size_t)applied->width * applied->height * 3; i++)
        bad += !std::isfinite(applied->rgb[i]);
    EXPECT_EQ(bad, 0u);

    auto mean = [](const PIPE_IMAGE *im, double fx, double fy, double out[3]) {
        box_mean(im, fx - 0.005, fy - 0.005, fx + 0.005, fy + 0.005, out);
    };
    double a[3], w[3], p[3];
    // The heal's target: repaired when applied, red-washed when shown.
    mean(applied, 0.3, 0.6, a);
    mean(washed, 0.3, 0.6, w);
    mean(plain, 0.3, 0.6, p);
    EXPECT_GT(std::fabs(a[1] - p[1]) + std::fabs(a[0] - p[0]), 1e-3) << "the heal changed its target";
    EXPECT_GT(w[0] / w[1], 2 * p[0] / p[1]) << "the target is washed red";
    // Its source is washed blue; red eye has no source.
    mean(washed, 0.6, 0.6, w);
    mean(plain, 0.6, 0.6, p);
    EXPECT_GT(w[2] / w[1], 2 * p[2] / p[1]) << "the source is washed blue";
    // Far from every layer the shown develop is the plain one.
    mean(washed, 0.1, 0.2, w);
    mean(plain, 0.1, 0.2, p);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(w[c], p[c], 0.01 * p[c] + 1e-4) << c;
}
