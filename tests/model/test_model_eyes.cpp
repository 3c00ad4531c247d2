// Eye openness with tiny stand-in models of the real shapes (written by a
// committed script): the detector finds blue squares, the landmark model
// opens the right eye with the crop's red and the left eye with its green.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "model/model_eyes.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Tests the eye-openness measure against small models that a Python script writes into a temporary
// folder. For each test the fixture makes that folder, points XDG_DATA_HOME into it and gives the
// model store a private copy of the catalogue rows. install() then rewrites a model's row and
// copies a model file to the path the store names. The tests paint square faces with picture(),
// pass them through measure() and compare the return code, the measure, the face count and the
// message.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Takes the digest from the sha256sum tool, so the expected value does not come from the code
// under test. The scan stops at the blank before the file name and reads at most 64 characters,
// which with the terminator fill the buffer. A failed command gives an empty string.
std::string sha256(const std::string &path)
{
    FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
    char hex[65] = "";
    if (p) {
        if (fscanf(p, "%64s", hex) != 1)
            hex[0] = 0;
        pclose(p);
    }
    return hex;
}

class Eyes : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = runtime_library();
        if (library_.empty())
            VREL_SKIP_UNFETCHED("onnxruntime-node");
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/vrel-eyes-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The value is copied into a string because setenv may invalidate the pointer. had_data_
        // tells an unset variable from an empty one, so TearDown can unset it again.
        const char *old = getenv("XDG_DATA_HOME");
        had_data_ = old != nullptr;
        saved_data_ = old ? old : "";
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        std::string cmd = "/usr/bin/python3 '" + std::string(VREL_TEST_SOURCE_DIR) + "/make_eye_models.py' '" +
                          dir_ + "/models' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            if (vrel_test_on_ci())
                FAIL() << "the eye model script failed (python3-onnx and numpy are needed)";
            GTEST_SKIP() << "python3-onnx missing";
        }
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", library_.c_str());
        model_runtime_configure(&c);
        model_runtime_set_gpu(0);
        n_ = model_store_count();
        // rows_ holds 64 entries, so a longer catalogue has to stop here, before the copy runs
        // past the array.
        ASSERT_LE(n_, 64);
        for (int i = 0; i < n_; i++)
            rows_[i] = *model_store_at(i);
        model_store_use_rows(rows_);
    }
    void TearDown() override
    {
        model_eyes_shutdown();
        model_store_use_rows(nullptr);
        if (had_data_)
            setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        // TearDown also runs after a skip in SetUp, when no folder has been made and dir_ is still
        // empty.
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    static std::string runtime_library()
    {
        const char *build = getenv("VREL_BUILD_DIR");
        std::string path = std::string(build ? build : ".") +
                           "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
        return fs::exists(path) ? path : std::string();
    }
    // Serves `file` of the script's folder as the catalogue's model `key`.
    void install(const char *key, const std::string &file)
    {
        const std::string from = dir_ + "/models/" + file;
        // The map owns the digest text that the row points to. Adding another key to a std::map
        // moves no stored string, so the pointers of rows installed earlier stay valid.
        digests_[key] = sha256(from);
        for (int i = 0; i < n_; i++)
            if (strcmp(rows_[i].key, key) == 0) {
                rows_[i].size = (int64_t)fs::file_size(from);
                rows_[i].digest = digests_[key].c_str();
                rows_[i].member = nullptr;
                rows_[i].data_file = nullptr;
            }
        // A test may install a second detector under the same key. Shutting down first makes the
        // next measurement start from the new file, not from a model that is already loaded.
        model_eyes_shutdown();
        model_store_use_rows(rows_);
        char target[4096];
        ASSERT_EQ(model_store_path(model_store_find(key), target, sizeof target), 0);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(from, target, fs::copy_options::overwrite_existing);
    }
    void install_both(const std::string &detector)
    {
        install("yunet-2023mar", detector);
        install("mediapipe-face-landmarks", "landmarks.onnx");
    }

    std::string library_, dir_, saved_data_;
    bool had_data_ = false;
    // The store works on this array, and the rows point into digests_, so both must outlive its
    // use of them; TearDown takes the rows back first.
    MODEL_INFO rows_[64];
    int n_ = 0;
    std::map<std::string, std::string> digests_;
};

// A black picture with square faces: blue marks the face, red opens the
// right eye, green the left one.
struct Face {
    int x, y, side;
    float red, green;
};

// Pixels are stored row by row as three floats: at width 640, pixel (128, 128) starts at float
// (128 * 640 + 128) * 3 = 246144. Squares are not clipped, so each must lie inside the picture; a
// later one paints over an earlier one.
Image picture(uint32_t w, uint32_t h, std::initializer_list<Face> faces)
{
    Image img(pipe_image_new(w, h));
    memset(img->rgb, 0, (size_t)w * h * 3 * sizeof(float));
    for (const Face &f : faces)
        for (int y = f.y; y < f.y + f.side; y++)
            for (int x = f.x; x < f.x + f.side; x++) {
                float *p = img->rgb + ((size_t)y * w + x) * 3;
                p[0] = f.red;
                p[1] = f.green;
                p[2] = 1.0f;
            }
    return img;
}

struct Measured {
    int rc;
    float measure;
    int faces;
    std::string err;
};

Measured measure(const PIPE_IMAGE *img)
{
    // The face count starts at -7 and the message at "x", values the tests do not expect, so a
    // call that leaves them unwritten shows up.
    Measured m{0, 0.0f, -7, ""};
    char err[256] = "x";
    m.rc = model_eyes_measure(img, &m.measure, &m.faces, err, sizeof err);
    m.err = err;
    return m;
}

} // namespace

TEST_F(Eyes, ReadyOnlyWithBothModelsInTheCache)
{
    EXPECT_EQ(model_eyes_ready(), 0);
    install("yunet-2023mar", "detector-96.onnx");
    EXPECT_EQ(model_eyes_ready(), 0);
    install("mediapipe-face-landmarks", "landmarks.onnx");
    EXPECT_EQ(model_eyes_ready(), 1);
    // Both outputs start at 5 to show that a refused call still writes them: -1 for the measure
    // and 0 for the faces.
    float m = 5.0f;
    int faces = 5;
    EXPECT_EQ(model_eyes_measure(nullptr, &m, &faces, nullptr, 0), -1);
    EXPECT_EQ(m, -1.0f);
    EXPECT_EQ(faces, 0);
    Image img = picture(64, 64, {});
    EXPECT_EQ(model_eyes_measure(img.get(), nullptr, &faces, nullptr, 0), -1);
}

TEST_F(Eyes, TheMeasureIsTheLeastOpenFaceByItsMoreOpenEye)
{
    install_both("detector-96.onnx");
    // A failed ASSERT in install() leaves only that helper, so the test has to look for the
    // failure itself.
    if (HasFatalFailure())
        return;
    Measured none = measure(picture(640, 640, {}).get());
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.measure, -1.0f);
    EXPECT_EQ(none.faces, 0);

    // A 64-pixel face covers four detector cells: found once.
    Measured open = measure(picture(640, 640, {{128, 128, 64, 1.0f, 1.0f}}).get());
    ASSERT_EQ(open.rc, 0) << open.err;
    EXPECT_EQ(open.faces, 1);
    EXPECT_GT(open.measure, 0.1f);
    Measured shut = measure(picture(640, 640, {{384, 384, 64, 0.01f, 0.01f}}).get());
    ASSERT_EQ(shut.rc, 0) << shut.err;
    EXPECT_EQ(shut.faces, 1);
    EXPECT_LT(shut.measure, open.measure / 2.0f);

    Measured both = measure(picture(640, 640, {{128, 128, 64, 1.0f, 1.0f}, {384, 384, 64, 0.01f, 0.01f}}).get());
    EXPECT_EQ(both.faces, 2);
    // Equal to the shut face alone: the least open face decides, where a mean of the two would lie
    // higher.
    EXPECT_NEAR(both.measure, shut.measure, 1e-6);

    // One eye shut, the other open: the face counts as open.
    Measured wink = measure(picture(640, 640, {{128, 128, 64, 1.0f, 0.01f}}).get());
    EXPECT_NEAR(wink.measure, open.measure, 1e-6);
    Measured other = measure(picture(640, 640, {{128, 128, 64, 0.01f, 1.0f}}).get());
    EXPECT_NEAR(other.measure, open.measure, 1e-6);
}

TEST_F(Eyes, FacesUnderFortyPixelsAreIgnored)
{
    // One 32-pixel square lights one cell; the box size is the detector's.
    Image img = picture(640, 640, {{256, 256, 32, 1.0f, 1.0f}});
    // The picture stays the same for both detectors, so only the model can change the answer. An
    // ignored face reads just like no face: return code 0, no faces and a measure of -1.
    install_both("detector-39.onnx");
    Measured small = measure(img.get());
    EXPECT_EQ(small.rc, 0) << small.err;
    EXPECT_EQ(small.faces, 0);
    EXPECT_EQ(small.measure, -1.0f);
    install_both("detector-41.onnx");
    Measured big = measure(img.get());
    EXPECT_EQ(big.rc, 0) << big.err;
    EXPECT_EQ(big.faces, 1);
    EXPECT_GT(big.measure, 0.0f);
}

TEST_F(Eyes, ShortDetectorOutputsAreRefusedUnread)
{
    install_both("detector-short.onnx");
    Measured m = measure(picture(640, 640, {{128, 128, 64, 1.0f, 1.0f}}).get());
    // Measure and face count are the same as for a picture without faces; only the return code and
    // the message tell the failure apart.
    EXPECT_EQ(m.rc, -1);
    EXPECT_EQ(m.err, "the face detector's output 0 is too small");
    EXPECT_EQ(m.measure, -1.0f);
    EXPECT_EQ(m.faces, 0);
}
