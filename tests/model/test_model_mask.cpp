// Subject and sky masks with tiny stand-in models served as the catalogue's
// mask models: the subject stand-in finds red, the sky stand-in returns the
// encoded blue. Mask files are checked against their format and their names
// against sha256sum of the key text.
#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vrel_paths.h"
#include "edit/edit_params.h"
#include "model/model_mask.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_region.h"
#include "raw/img_open.h"
#include "served_models.h"

namespace fs = std::filesystem;

namespace {

struct Call {
    std::string path;
    int role;
};
std::vector<Call> calls;

// The user pointer must come back as it was registered, here the address of the list. The path is
// copied, so the entry does not depend on the caller's string.
void record(const char *path, int role, void *user)
{
    EXPECT_EQ(user, &calls);
    calls.push_back({path, role});
}

struct Mask {
    std::vector<float> values;
    uint32_t width = 0, height = 0;
    // Takes fractions of the width and height. At 1024 by 1024, (0.2, 0.5) is column 204 of row
    // 512, value 524492. Both must stay below 1, since 1.0 would already point past the last
    // column or row.
    float at(double fx, double fy) const
    {
        return values[(size_t)(fy * height) * width + (size_t)(fx * width)];
    }
};

// Copies the mask into a vector and frees the buffer, which belongs to the caller. A missing mask
// gives empty values, which is how the tests recognise it; free accepts the null pointer of that
// case.
Mask source(const std::string &path, int kind)
{
    Mask m;
    float *v = model_mask_source(path.c_str(), kind, &m.width, &m.height, nullptr);
    if (v)
        m.values.assign(v, v + (size_t)m.width * m.height);
    free(v);
    return m;
}

// Collects the standard output only. A command that cannot be started gives an empty string, and
// the exit status is not looked at.
std::string shell(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

class Masks : public ServedModels {
protected:
    void SetUp() override
    {
        ServedModels::SetUp();
        // A skip or a failed ASSERT in the base SetUp only returns from that function, so it has
        // to be checked before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
        ASSERT_EQ(model_mask_init(), 0);
        calls.clear();
        model_mask_set_request(record, &calls);
    }
    void TearDown() override
    {
        // The callback is removed first, so nothing can be recorded while the module and the
        // served models are taken down.
        model_mask_set_request(nullptr, nullptr);
        model_mask_shutdown();
        ServedModels::TearDown();
    }
    // The mask file's name as the shell derives it from the key text.
    std::string mask_file(const std::string &photo, const char *model_key)
    {
        struct stat st;
        EXPECT_EQ(stat(photo.c_str(), &st), 0);
        // The name depends on path, size, modification time and model key, so changing one of them
        // leads to another file. The photograph is read anew on each call, which lets a test ask
        // again after touching it.
        const std::string key = photo + "|" + std::to_string((long long)st.st_size) + "|" +
                                std::to_string((long long)st.st_mtime) + "|" + model_key + "|2";
        // printf adds no newline, which would change the digest. The first 64 characters are the
        // hex digits; the rest of the sha256sum line is its name column.
        const std::string hex = shell("printf '%s' '" + key + "' | sha256sum").substr(0, 64);
        char dir[4096];
        EXPECT_EQ(vrel_paths_cache_dir(dir, sizeof dir, "masks"), 0);
        return std::string(dir) + "/" + hex + ".mask";
    }
    // Each copy has a path of its own and therefore a mask name of its own, even when the pixels
    // are the same.
    std::string copy_of(const std::string &name, const std::string &as)
    {
        const std::string to = dir_ + "/" + as;
        fs::copy_file(file(name), to, fs::copy_options::overwrite_existing);
        return to;
    }
};

} // namespace

// Which kinds ask, and that a missing mask is asked for once.
TEST_F(Masks, SourceAsksOnceForLearnedKinds)
{
    const std::string photo = copy_of("halves.png", "a.png");
    struct Step {
        int kind;
        int asks; // the role asked for, or -1
    } steps[] = {{0, -1}, {1, -1}, {2, -1}, {6, -1}, {3, 0}, {3, -1}, {5, -1}, {4, 1}, {4, -1}};
    // The order matters. Kind 3 asks for role 0, so the repeat of 3 and then kind 5, which needs
    // the same role, ask for nothing more. Kind 4 asks for role 1 once. Kinds 0, 1, 2 and 6 ask
    // for nothing.
    for (const Step &s : steps) {
        calls.clear();
        Mask m = source(photo, s.kind);
        EXPECT_TRUE(m.values.empty()) << "kind " << s.kind;
        ASSERT_EQ(calls.size(), s.asks < 0 ? 0u : 1u) << "kind " << s.kind;
        if (s.asks >= 0) {
            EXPECT_EQ(calls[0].path, photo);
            EXPECT_EQ(calls[0].role, s.asks);
        }
    }
    calls.clear();
    // Forgetting the earlier requests lets kind 5 ask by itself, which shows that it wants role 0
    // as kind 3 does.
    model_mask_clear_requests();
    source(photo, 5);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].role, 0);

    calls.clear();
    model_mask_clear_requests();
    model_mask_set_request(nullptr, nullptr);
    EXPECT_TRUE(source(photo, 3).values.empty());
    model_mask_set_request(record, &calls);
    // With the callback back in place, a source call after shutdown still finds no mask and asks
    // for nothing. The module is started again at the end because TearDown shuts it down.
    model_mask_shutdown();
    EXPECT_TRUE(source(photo, 3).values.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(model_mask_init(), 0);
}

TEST_F(Masks, ComputeRefusals)
{
    const std::string photo = copy_of("halves.png", "a.png");
    char err[256] = "x";
    EXPECT_EQ(model_mask_compute(photo.c_str(), 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "BiRefNet general (Swin tiny) is not fetched: View > Models...");
    // 4 and 5 are region kinds that source() accepts, but they are not roles, so mixing up the two
    // numberings is refused.
    for (int role : {2, 4, 5, -1}) {
        EXPECT_EQ(model_mask_compute(photo.c_str(), role, err, sizeof err), -1);
        EXPECT_STREQ(err, "no mask of that kind") << role;
    }
    // With the model in place, the refusal can only come from the picture that does not exist.
    install("birefnet-general-tiny", "subject.onnx");
    EXPECT_EQ(model_mask_compute((dir_ + "/none.png").c_str(), 0, err, sizeof err), -1);
    EXPECT_NE(err[0], 0);
    EXPECT_EQ(model_mask_ready(photo.c_str(), 0), 0);
}

// The subject stand-in finds the red half; the background region takes the
// same mask; the file holds it as bytes under the key text's name.
TEST_F(Masks, SubjectAndSkyMasksFollowThePicture)
{
    install("birefnet-general-tiny", "subject.onnx");
    install("skyseg", "sky.onnx");
    const std::string photo = copy_of("halves.png", "a.png");
    char err[256];
    ASSERT_EQ(model_mask_compute(photo.c_str(), 0, err, sizeof err), 0) << err;
    ASSERT_EQ(model_mask_compute(photo.c_str(), 1, err, sizeof err), 0) << err;
    // Kinds 3 and 5 both read the mask of role 0. The samples lie in columns 204 and 819, far from
    // the seam in the middle.
    for (int kind : {3, 5}) {
        Mask m = source(photo, kind);
        ASSERT_EQ(m.width, 1024u);
        ASSERT_EQ(m.height, 1024u);
        EXPECT_GT(m.at(0.2, 0.5), 0.99f);
        EXPECT_LT(m.at(0.8, 0.5), 0.01f);
    }
    Mask sky = source(photo, 4);
    ASSERT_EQ(sky.width, 320u);
    // The encoded blue of the develop: even across each half, unlike between them.
    EXPECT_NEAR(sky.at(0.1, 0.3), sky.at(0.4, 0.9), 1e-4f);
    EXPECT_NEAR(sky.at(0.6, 0.3), sky.at(0.9, 0.9), 1e-4f);
    EXPECT_GT(std::fabs(sky.at(0.1, 0.3) - sky.at(0.9, 0.3)), 0.02f);
    // Both masks were computed beforehand, so reading them must not have asked for anything.
    EXPECT_TRUE(calls.empty());

    const std::string name = mask_file(photo, "birefnet-general-tiny");
    ASSERT_TRUE(fs::exists(name)) << name;
    // A header of 16 bytes, 8 of magic and two sizes of 4 bytes each, is followed by one byte per
    // mask value: 16 + 1048576 = 1048592.
    EXPECT_EQ(fs::file_size(name), 16u + 1024u * 1024u);
    EXPECT_EQ(shell("od -c -N 8 '" + name + "' | head -1"), "0000000   V   R   E   L   M   S   K   1\n");
    uint32_t sizes[2] = {};
    std::ifstream(name, std::ios::binary).seekg(8).read((char *)sizes, 8);
    EXPECT_EQ(sizes[0], 1024u);
    EXPECT_EQ(sizes[1], 1024u);
    EXPECT_TRUE(fs::exists(mask_file(photo, "skyseg")));
}

// Bytes of a mask file: below 0 is 0, above 1 is 255, halves round up; a
// file read back is held in steps of 1/255.
TEST_F(Masks, FileBytesAndReadBack)
{
    install("skyseg", "levels.onnx");
    const std::string photo = copy_of("halves.png", "a.png");
    char err[256];
    ASSERT_EQ(model_mask_compute(photo.c_str(), 1, err, sizeof err), 0) << err;
    std::ifstream f(mask_file(photo, "skyseg"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u + 320u * 320u);
    EXPECT_EQ(bytes[16], 0);   // -0.2
    EXPECT_EQ(bytes[17], 255); // 1.3
    // 0.5 * 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(bytes[18], 128); // 0.5
    // The restart drops the mask held in memory, so source() has to read the file. The third value
    // then comes back as 128/255, about 0.502, and no longer as the model's 0.5.
    model_mask_shutdown();
    ASSERT_EQ(model_mask_init(), 0);
    Mask m = source(photo, 4);
    ASSERT_EQ(m.width, 320u);
    EXPECT_EQ(m.values[0], 0.0f);
    EXPECT_EQ(m.values[1], 1.0f);
    EXPECT_EQ(m.values[2], 128.0f / 255.0f);
}

// Damaged or foreign files count as missing.
TEST_F(Masks, DamagedFilesAreMissing)
{
    const std::string photo = copy_of("halves.png", "a.png");
    const std::string name = mask_file(photo, "skyseg");
    // Builds a mask file by hand: 8 bytes of magic without a terminator, width, height, then a
    // body filled with the byte 128.
    auto write = [&](const char *magic, uint32_t w, uint32_t h, size_t body) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(magic, 8);
        out.write((const char *)&w, 4);
        out.write((const char *)&h, 4);
        out << std::string(body, '\x80');
    };
    struct Case {
        const char *what, *magic;
        uint32_t w, h;
        size_t body;
        int ready;
    } cases[] = {
        {"good", "VRELMSK1", 4, 3, 12, 1},           {"width 0", "VRELMSK1", 0, 3, 12, 0},
        {"height 4097", "VRELMSK1", 1, 4097, 4097, 0}, {"short body", "VRELMSK1", 4, 3, 11, 0},
        {"foreign", "VRELMSK2", 4, 3, 12, 0},          {"trailing bytes", "VRELMSK1", 4, 3, 20, 1},
    };
    for (const Case &c : cases) {
        // Each case starts with an empty memory, so the answer for the previous file cannot be
        // reused.
        model_mask_shutdown();
        ASSERT_EQ(model_mask_init(), 0);
        write(c.magic, c.w, c.h, c.body);
        EXPECT_EQ(model_mask_ready(photo.c_str(), 1), c.ready) << c.what;
    }
    // The file of the last case is still there, 4 by 3 with 8 bytes too many, and it reads as a
    // normal mask.
    Mask m = source(photo, 4);
    ASSERT_EQ(m.width, 4u);
    EXPECT_EQ(m.values[5], 128.0f / 255.0f);
}

// Nine photographs: the first leaves memory and is found through its file
// (quantised), the last is held as computed; touching a photograph makes
// its file unreachable.
TEST_F(Masks, EvictionAndTouch)
{
    install("birefnet-general-tiny", "subject.onnx");
    std::vector<std::string> photos;
    char err[256];
    for (int i = 0; i < 9; i++) {
        photos.push_back(copy_of("halves.png", "p" + std::to_string(i) + ".png"));
        ASSERT_EQ(model_mask_compute(photos.back().c_str(), 0, err, sizeof err), 0) << err;
    }
    // True when every value is exactly a step of 1/255, as after a trip through a file. An empty
    // mask gives false, so a missing one cannot pass as read back.
    auto quantised = [](const Mask &m) {
        for (float v : m.values)
            if (v != std::round(v * 255.0f) / 255.0f)
                return false;
        return !m.values.empty();
    };
    Mask last = source(photos[8], 3);
    EXPECT_FALSE(quantised(last));
    Mask first = source(photos[0], 3);
    EXPECT_TRUE(quantised(first));
    EXPECT_TRUE(calls.empty());

    model_mask_shutdown();
    ASSERT_EQ(model_mask_init(), 0);
    struct utimbuf later = {1700000000, 1700000000};
    // The new modification time changes the key text, so the old file of photograph 1 is no longer
    // looked up. Photograph 2 is untouched and is still found through its file.
    ASSERT_EQ(utime(photos[1].c_str(), &later), 0);
    EXPECT_EQ(model_mask_ready(photos[2].c_str(), 0), 1);
    EXPECT_EQ(model_mask_ready(photos[1].c_str(), 0), 0);
    EXPECT_TRUE(source(photos[1], 3).values.empty());
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(model_mask_compute(photos[1].c_str(), 0, err, sizeof err), 0) << err;
    EXPECT_TRUE(fs::exists(mask_file(photos[1], "birefnet-general-tiny")));
}

// Two computations of one mask at once leave one whole file and no
// temporary one; a folder that cannot be had still holds the mask.
TEST_F(Masks, ConcurrentWritesAndNoFolder)
{
    install("birefnet-general-tiny", "subject.onnx");
    const std::string photo = copy_of("halves.png", "a.png");
    int rc[4] = {-1, -1, -1, -1};
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of rc, so no lock is needed.
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] { rc[i] = model_mask_compute(photo.c_str(), 0, nullptr, 0); });
    for (std::thread &t : threads)
        t.join();
    for (int r : rc)
        EXPECT_EQ(r, 0);
    const std::string name = mask_file(photo, "birefnet-general-tiny");
    EXPECT_EQ(fs::file_size(name), 16u + 1024u * 1024u);
    int entries = 0;
    for (const auto &e : fs::directory_iterator(fs::path(name).parent_path())) {
        (void)e;
        entries++;
    }
    // Four computations share one name, so a second entry would be a temporary file left behind.
    EXPECT_EQ(entries, 1);

    fs::remove_all(fs::path(name).parent_path());
    // A plain file now stands where the folder was, so the folder cannot be made again. The
    // computation must still succeed, and source() must get the mask from memory.
    std::ofstream(fs::path(name).parent_path()) << "not a folder";
    const std::string other = copy_of("halves.png", "b.png");
    char err[256];
    EXPECT_EQ(model_mask_compute(other.c_str(), 0, err, sizeof err), 0) << err;
    EXPECT_EQ(source(other, 3).width, 1024u);
}

// A background region with the subject stand-in brightens only the teal
// half, away from the seam where the mask fades.
TEST_F(Masks, BackgroundRegionChangesOnlyWhereTheMaskSays)
{
    install("birefnet-general-tiny", "subject.onnx");
    const std::string photo = copy_of("halves.png", "a.png");
    char err[256];
    ASSERT_EQ(model_mask_compute(photo.c_str(), 0, err, sizeof err), 0) << err;
    st_region_set_mask_source(model_mask_source, nullptr);
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = img_open_any(photo.c_str(), &base, err, sizeof err);
    ASSERT_NE(raw, nullptr) << err;
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_defaults(edit);
    // Developed before the region is added to the same edit, so the region is the only difference
    // between the two pictures.
    PIPE_IMAGE *plain = pipe_develop_edit(raw, base, edit, nullptr);
    EDIT_REGION region;
    edit_region_defaults(&region, EDIT_REGION_BACKGROUND);
    region.exposure = 1.0f;
    ASSERT_EQ(edit_params_add_region(edit, &region), 0);
    PIPE_IMAGE *lit = pipe_develop_edit(raw, base, edit, nullptr);
    // The mask source is taken out once both pictures are developed and before the checks, since a
    // failed ASSERT would leave the test early.
    st_region_set_mask_source(nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(lit, nullptr);
    const uint32_t w = plain->width;
    for (uint32_t y = 0; y < plain->height; y += 7)
        for (uint32_t x = 0; x < w; x++) {
            // Leaves out the 15 columns around the seam, w/2 - 7 to w/2 + 7. Left of them red must
            // be exactly unchanged; right of them blue must grow to more than 1.5 times its value.
            if (x > w / 2 - 8 && x < w / 2 + 8)
                continue;
            const float *a = plain->rgb + ((size_t)y * w + x) * 3, *b = lit->rgb + ((size_t)y * w + x) * 3;
            if (x < w / 2)
                ASSERT_EQ(b[0], a[0]) << x << "," << y;
            else
                ASSERT_GT(b[2], a[2] * 1.5f) << x << "," << y;
        }
    EXPECT_TRUE(calls.empty());
    pipe_image_free(&plain);
    pipe_image_free(&lit);
    pipe_image_free(&base);
    raw_image_free(&raw);
    free(edit);
}

// Real photographs through the whole path.
TEST_F(Masks, RealPhotographs)
{
    struct Case {
        const char *package, *path;
    } cases[] = {
        {"python3-skimage", "python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png"},
        {"rawtran-doc", "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"},
    };
    install("birefnet-general-tiny", "subject.onnx");
    for (const Case &c : cases) {
        const std::string photo = std::string(VREL_TEST_FETCH_DIR) + "/" + c.path;
        if (!fs::exists(photo))
            VREL_SKIP_UNFETCHED(c.package);
        char err[256];
        ASSERT_EQ(model_mask_compute(photo.c_str(), 0, err, sizeof err), 0) << c.path << ": " << err;
        Mask m = source(photo, 3);
        EXPECT_EQ(m.width, 1024u) << c.path;
        // The bounds start the wrong way round, so an empty mask leaves lo above hi and fails the
        // last comparison, as does a mask with one value throughout.
        float lo = 1.0f, hi = 0.0f;
        for (float v : m.values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GE(lo, 0.0f) << c.path;
        EXPECT_LE(hi, 1.0f) << c.path;
        EXPECT_LT(lo, hi) << c.path;
        const std::string name = mask_file(photo, "birefnet-general-tiny");
        EXPECT_EQ(shell("od -c -N 8 '" + name + "' | head -1"), "0000000   V   R   E   L   M   S   K   1\n") << c.path;
    }
}
