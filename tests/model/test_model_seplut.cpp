// The automatic look's network, checked against ONNX Runtime running the
// same weights as an ONNX graph (both written by a committed script), and
// the tempering and applying of its curves.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "edit/edit_auto_run.h"
#include "log_capture.h"
#include "model/model_runtime.h"
#include "model/model_seplut.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_output.h"
#include "raw/raw_open.h"
#include "raw_synth.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

std::string runtime_library()
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string path = std::string(build ? build : ".") +
                       "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
    return fs::exists(path) ? path : std::string();
}

// Runs the fixture script; false when python3-onnx is missing.
bool make_fixture(const std::string &args)
{
    std::string cmd = "/usr/bin/python3 '" + std::string(VREL_TEST_SOURCE_DIR) + "/make_seplut_fixture.py' " + args;
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class Seplut : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-seplut-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        model_seplut_shutdown();
    }
    void TearDown() override
    {
        model_seplut_shutdown();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string file(const char *name) const { return dir_ + "/" + name; }
    // The checkpoint (and graph) with the given extra script arguments.
    void fixture(const std::string &pth, const std::string &extra = "", const std::string &onnx = "")
    {
        if (!make_fixture("'" + pth + "' " + (onnx.empty() ? "" : "'" + onnx + "' ") + extra)) {
            if (vrel_test_on_ci())
                FAIL() << "the fixture script failed (python3-onnx and numpy are needed)";
            GTEST_SKIP() << "python3-onnx missing";
        }
    }

    std::string dir_;
};

// A smooth picture with every channel varying, 256 x 256 so the network's
// input is the picture itself.
Image picture(uint32_t w, uint32_t h)
{
    Image img(pipe_image_new(w, h));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = 0.5f + 0.45f * sinf((float)x * 0.05f);
            p[1] = (float)y / (float)h;
            p[2] = 0.3f + 0.2f * cosf((float)(x + y) * 0.03f);
        }
    return img;
}

MODEL_SEPLUT_RESULT *new_result()
{
    return (MODEL_SEPLUT_RESULT *)calloc(1, sizeof(MODEL_SEPLUT_RESULT));
}

struct ResultFree {
    void operator()(MODEL_SEPLUT_RESULT *r) const { free(r); }
};
using Result = std::unique_ptr<MODEL_SEPLUT_RESULT, ResultFree>;

} // namespace

TEST_F(Seplut, ForwardPassAgreesWithTheRuntimeOnTheSameGraph)
{
    const std::string library = runtime_library();
    if (library.empty())
        VREL_SKIP_UNFETCHED("onnxruntime-node");
    fixture(file("look.pth"), "", file("look.onnx"));
    if (IsSkipped() || HasFatalFailure())
        return;
    Image img = picture(256, 256);
    Result ours(new_result());
    char err[256];
    ASSERT_EQ(model_seplut_run(file("look.pth").c_str(), img.get(), ours.get(), err, sizeof err), 0) << err;

    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    snprintf(c.library, sizeof c.library, "%s", library.c_str());
    model_runtime_configure(&c);
    model_runtime_set_gpu(0);
    MODEL_SESSION *s = model_session_open(file("look.onnx").c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    std::vector<float> input(3 * 256 * 256);
    for (int ch = 0; ch < 3; ch++)
        for (size_t i = 0; i < 256 * 256; i++)
            input[ch * 65536 + i] = pipe_output_encode_srgb(std::clamp(img->rgb[i * 3 + ch], 0.0f, 1.0f));
    const int64_t shape[4] = {1, 3, 256, 256};
    float *out[2] = {};
    int64_t shapes[8];
    int ranks[2];
    ASSERT_EQ(model_session_run_outputs(s, input.data(), shape, 4, 2, out, shapes, ranks, err, sizeof err), 0) << err;
    ASSERT_EQ(shapes[1], 51);
    ASSERT_EQ(shapes[5], 14739);
    for (int k = 0; k < 51; k++)
        EXPECT_NEAR(ours->curves[k / 17][k % 17], out[0][k], 1e-4) << "curve value " << k;
    const float *table = &ours->lut[0][0][0][0];
    int off = 0;
    for (int e = 0; e < 14739; e++)
        off += fabsf(table[e] - out[1][e]) > 1e-4f * std::max(1.0f, fabsf(out[1][e]));
    EXPECT_EQ(off, 0) << "table entries off";
    free(out[0]);
    free(out[1]);
    model_session_close(&s);
}

TEST_F(Seplut, WrongCheckpointsAreRefusedWithTheirReasons)
{
    struct Case {
        const char *args;
        std::vector<std::string> logged;
        std::vector<std::string> not_logged;
    } const cases[] = {
        // The first layer with a wrong tensor ends the check: layer 3 is not looked at.
        {"--size backbone.2.0.weight=4607 --drop backbone.3.0.bias",
         {"seplut: state_dict.backbone.2.0.weight is of another size"},
         {"backbone.3.0.bias"}},
        {"--drop lut3d_generator.basis_luts_bank.weight --size lut1d_generator.lut1d_generator.bias=50",
         {"seplut: state_dict.lut3d_generator.basis_luts_bank.weight is missing",
          "seplut: state_dict.lut1d_generator.lut1d_generator.bias is of another size"},
         {}},
    };
    Image img = picture(40, 30);
    Result r(new_result());
    char err[256];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = file("wrong.pth");
        fixture(path, c.args);
        if (IsSkipped() || HasFatalFailure())
            return;
        LogCapture log;
        EXPECT_EQ(model_seplut_run(path.c_str(), img.get(), r.get(), err, sizeof err), -1);
        EXPECT_STREQ(err, "the SepLUT checkpoint could not be read");
        for (const std::string &line : c.logged)
            EXPECT_TRUE(log.contains(line)) << log.text();
        for (const std::string &text : c.not_logged)
            EXPECT_FALSE(log.contains(text)) << log.text();
        EXPECT_TRUE(log.contains("seplut: " + path + " is not the SepLUT FiveK sRGB M8 checkpoint")) << log.text();
    }
    EXPECT_EQ(model_seplut_run(file("absent.pth").c_str(), img.get(), r.get(), err, sizeof err), -1);
    EXPECT_STREQ(err, "the SepLUT checkpoint could not be read");
    EXPECT_EQ(model_seplut_run(file("absent.pth").c_str(), nullptr, r.get(), err, sizeof err), -1);
    EXPECT_STREQ(err, "");
}

TEST_F(Seplut, OnePathIsReadOnceAndAnotherPathReplacesIt)
{
    const std::string path = file("look.pth");
    fixture(path);
    if (IsSkipped() || HasFatalFailure())
        return;
    Image img = picture(64, 48);
    Result first(new_result()), again(new_result());
    char err[256];
    ASSERT_EQ(model_seplut_run(path.c_str(), img.get(), first.get(), err, sizeof err), 0) << err;
    // The file is spoilt: a second run with the same path does not read it.
    std::ofstream(path, std::ios::trunc) << "not a checkpoint";
    ASSERT_EQ(model_seplut_run(path.c_str(), img.get(), again.get(), err, sizeof err), 0) << err;
    EXPECT_EQ(memcmp(first.get(), again.get(), sizeof(MODEL_SEPLUT_RESULT)), 0);
    // Another path is loaded; then the first one is read again, spoilt now.
    fixture(file("other.pth"));
    ASSERT_EQ(model_seplut_run(file("other.pth").c_str(), img.get(), again.get(), err, sizeof err), 0) << err;
    EXPECT_EQ(model_seplut_run(path.c_str(), img.get(), again.get(), err, sizeof err), -1);
}

namespace {

// Curves from a function of the point index and channel.
template <typename F> Result curves(F f)
{
    Result r(new_result());
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 17; i++)
            r->curves[c][i] = f(c, i);
    return r;
}

Image flat(float linear)
{
    Image img(pipe_image_new(8, 8));
    for (size_t i = 0; i < 64 * 3; i++)
        img->rgb[i] = linear;
    return img;
}

} // namespace

TEST(SeplutCurves, TemperingRemovesTheLiftAndKeepsASafeShare)
{
    struct Case {
        const char *what;
        float (*curve)(int c, int i);
        float image;                  // linear grey of the whole picture
        int channel, point;           // the point checked afterwards
        float want;
    } const cases[] = {
        {"black lift becomes a ramp", [](int, int i) { return i / 16.0f + 0.1f; }, 0.0f, 0, 0, 0.0f},
        {"ramp leaves the top", [](int, int i) { return i / 16.0f + 0.1f; }, 0.0f, 1, 16, 1.1f},
        {"ramp removes 0.05 half way", [](int, int i) { return i / 16.0f + 0.1f; }, 0.0f, 2, 8, 0.55f},
        // Point 1 at 0.25 keeps 0.0625 / 0.1875 of the proposal: twice the identity.
        {"shadow limit", [](int, int i) { return i == 1 ? 0.25f : i / 16.0f; }, 0.0f, 0, 1, 0.125f},
        // A mean lift of 0.07 over the picture keeps half.
        {"lift share", [](int, int i) { return i == 0 ? 0.0f : i / 16.0f + 0.07f; }, 0.2f, 1, 8, 0.535f},
        // A cast of 0.03 keeps two thirds.
        {"cast share", [](int c, int i) { return i / 16.0f + (c == 0 ? 0.03f : c == 2 ? -0.03f : 0.0f) * (i > 0); },
         0.2f, 0, 8, 0.5f + 0.02f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = curves(c.curve);
        Image img = flat(c.image);
        LogCapture log(LOG_INFO);
        model_seplut_temper(r.get(), img.get());
        EXPECT_NEAR(r->curves[c.channel][c.point], c.want, 2e-5);
        EXPECT_TRUE(log.contains("seplut: average lift ")) << log.text();
    }
    // Half kept: the log says so.
    Result r = curves([](int, int i) { return i == 0 ? 0.0f : i / 16.0f + 0.07f; });
    Image img = flat(0.2f);
    LogCapture log(LOG_INFO);
    model_seplut_temper(r.get(), img.get());
    EXPECT_TRUE(log.contains("seplut: average lift 0.070, cast 0.000, 50% of the proposal kept")) << log.text();
    model_seplut_temper(nullptr, img.get());
    model_seplut_temper(r.get(), nullptr);
}

TEST(SeplutCurves, ApplyingMakesSixteenMonotonePointsAndUsableNeedsARise)
{
    struct Case {
        const char *what;
        float (*curve)(int c, int i);
        int dropped;                  // the point index missing from the edit's curve
        std::vector<std::pair<int, float>> values; // edit point index, y
    } const cases[] = {
        {"identity drops point 1", [](int, int i) { return i / 16.0f; }, 1, {{0, 0.0f}, {1, 0.125f}, {15, 1.0f}}},
        {"falling from point 8 is held",
         [](int, int i) { return i <= 8 ? i / 16.0f : 0.5f - (i - 8) / 32.0f; },
         1, // every straight run misses by 0: the lowest index goes
         {{6, 0.4375f}, {7, 0.5f}, {8, 0.5f}, {15, 0.5f}}},
        {"clamped to 0..1", [](int, int i) { return 1.4f * i / 16.0f - 0.2f; }, 1, {{0, 0.0f}, {15, 1.0f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = curves(c.curve);
        EDIT_PARAMS e{};
        model_seplut_apply(r.get(), &e);
        EXPECT_EQ(e.curves[EDIT_CHANNEL_RGB].count, 0);
        for (int ch = EDIT_CHANNEL_RED; ch <= EDIT_CHANNEL_BLUE; ch++) {
            const EDIT_CURVE &k = e.curves[ch];
            ASSERT_EQ(k.count, 16);
            for (int i = 0, point = 0; i < 16; i++, point++) {
                if (point == c.dropped)
                    point++;
                EXPECT_EQ(k.x[i], point / 16.0f) << i;
                if (i > 0) {
                    EXPECT_GE(k.y[i], k.y[i - 1]) << i;
                }
            }
            for (auto [i, y] : c.values)
                EXPECT_NEAR(k.y[i], y, 1e-6) << i;
        }
    }
    EXPECT_EQ(model_seplut_usable(curves([](int, int i) { return 0.3f + 0.4f * i / 16.0f; }).get()), 1);
    EXPECT_EQ(model_seplut_usable(curves([](int c, int i) { return c == 1 ? 0.39f * i / 16.0f : i / 16.0f; }).get()), 0);
    EXPECT_EQ(model_seplut_usable(nullptr), 0);
}

// "AI Auto" on a real photograph with the fixture served as the catalogue's model.
TEST_F(Seplut, AiAutoOnARealRawSetsTheChannelCurves)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    const std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
    al_set_app_name("vantrel-test");
    MODEL_INFO rows[64];
    const int n = model_store_count();
    ASSERT_LE(n, 64);
    for (int i = 0; i < n; i++)
        rows[i] = *model_store_at(i);
    fixture(file("look.pth"));
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string digest;
    {
        FILE *p = popen(("sha256sum '" + file("look.pth") + "'").c_str(), "r");
        char hex[65] = "";
        ASSERT_EQ(fscanf(p, "%64s", hex), 1);
        pclose(p);
        digest = hex;
    }
    for (int i = 0; i < n; i++)
        if (strcmp(rows[i].key, "seplut-fivek-srgb") == 0) {
            rows[i].size = (int64_t)fs::file_size(file("look.pth"));
            rows[i].digest = digest.c_str();
            rows[i].member = nullptr;
        }
    model_store_use_rows(rows);
    char target[4096];
    ASSERT_EQ(model_store_path(model_store_find("seplut-fivek-srgb"), target, sizeof target), 0);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(file("look.pth"), target);

    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << raw_strerror(code);
    Image base(pipe_develop_base(raw.get(), 0, nullptr));
    ASSERT_TRUE(base);
    EDIT_PARAMS e{};
    char status[384] = "";
    LogCapture log(LOG_INFO);
    EXPECT_EQ(edit_auto_run(raw.get(), base.get(), &e, EDIT_AUTO_AI, status, sizeof status), EDIT_AUTO_AI)
        << status << log.text();
    EXPECT_STREQ(status, "AI Auto: red, green and blue curves set; see the Curve section") << log.text();
    for (int ch = EDIT_CHANNEL_RED; ch <= EDIT_CHANNEL_BLUE; ch++)
        EXPECT_EQ(e.curves[ch].count, 16);
    EXPECT_EQ(e.curves[EDIT_CHANNEL_RGB].count, 0);
    model_store_use_rows(nullptr);
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
