// The develop parity check: its fingerprint of a developed image, its fixed
// test edit, and what it prints for a folder (stub files stand for the files
// the decoder refuses, so no photograph is developed here).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../shell/shell_env.h"
#include "edit/edit_params.h"
#include "selftest/selftest.h"

namespace {

// FNV-1a of bytes from the parity start value, written out here so the
// table below checks the bytes each value turns into.
uint64_t fnv(const std::vector<uint8_t> &bytes)
{
    uint64_t h = PARITY_HASH_START;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

TEST(ParityFingerprint, ValuesBecomeFourBytesEach)
{
    EXPECT_EQ(parity_fingerprint(nullptr, 0), 0x14650fb0739d0383ULL);
    float none = 1.0f;
    EXPECT_EQ(parity_fingerprint(&none, 0), 0x14650fb0739d0383ULL);
    struct Case {
        float value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0.00005f, {0x01, 0x00, 0x00, 0x00}},  // 0.5 + 0.5, truncated to 1
        {-0.00005f, {0xff, 0xff, 0xff, 0xff}}, // -1
        {0.12345f, {0xd3, 0x04, 0x00, 0x00}},  // 1235
        {0.0f, {0x00, 0x00, 0x00, 0x00}},
        {-0.00004f, {0x00, 0x00, 0x00, 0x00}}, // -0.9 truncates toward zero
        {1.0f, {0x10, 0x27, 0x00, 0x00}},      // 10000
        {-2.5f, {0x58, 0x9e, 0xff, 0xff}},     // -25000
        {300000.0f, {0x00, 0x5e, 0xd0, 0xb2}}, // 3e9: only its low four bytes
    };
    for (const Case &c : cases)
        EXPECT_EQ(parity_fingerprint(&c.value, 1), fnv(c.bytes)) << c.value;
    // A pixel's three values go in, in order.
    const float pixel[3] = {0.00005f, -0.00005f, 0.12345f};
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; i++)
        all.insert(all.end(), cases[i].bytes.begin(), cases[i].bytes.end());
    EXPECT_EQ(parity_fingerprint(pixel, 3), fnv(all));
    // Beyond the 64-bit range and NaN: no undefined conversion, no crash.
    const float wild[2] = {1e30f, NAN};
    EXPECT_EQ(parity_fingerprint(wild, 2), fnv(std::vector<uint8_t>(8, 0)));
}

TEST(ParityFingerprint, EqualAtFourDecimalPlacesEqualHash)
{
    const float a[6] = {0.10001f, 0.5f, 0.99994f, -0.25f, 0.0f, 2.0f};
    const float b[6] = {0.100012f, 0.50003f, 0.999938f, -0.250031f, 0.000001f, 2.00002f};
    const float c[6] = {0.10001f, 0.5f, 0.99994f, -0.25f, 0.0f, 2.0001f};
    EXPECT_EQ(parity_fingerprint(a, 6), parity_fingerprint(b, 6));
    EXPECT_NE(parity_fingerprint(a, 6), parity_fingerprint(c, 6));
    EXPECT_NE(parity_fingerprint(a, 6), parity_fingerprint(a, 5));
}

TEST(ParityTestEdit, SetsExactlyTheListedItems)
{
    EDIT_PARAMS edit, neutral;
    parity_test_edit(&edit);
    edit_params_defaults(&neutral);
    std::set<std::string> changed;
    for (int i = 0; i < edit_item_count(); i++)
        if (!edit_item_is_default(&edit, i)) {
            const char *pack = edit_item_pack(i);
            changed.insert(std::string(pack ? pack : "") + "/" + edit_item_name(i));
        }
    const std::set<std::string> want = {
        "/Temperature", "/Tint", "/Exposure", "/Black point", "/Fill light", "/Highlight recovery",
        "Noise reduction/Luminance", "Noise reduction/Colour", "/Vignetting", "Sharpening/Amount",
        "Sharpening/Radius", "/Straighten", "/Crop", "Curves/RGB curve",
    };
    EXPECT_EQ(changed, want);
    EXPECT_FLOAT_EQ(edit.temperature, 5200);
    EXPECT_FLOAT_EQ(edit.tint, 8);
    EXPECT_FLOAT_EQ(edit.exposure, 0.4f);
    EXPECT_FLOAT_EQ(edit.black_point, 0.02f);
    EXPECT_FLOAT_EQ(edit.fill_light, 20);
    EXPECT_FLOAT_EQ(edit.highlight_recovery, 30);
    EXPECT_FLOAT_EQ(edit.noise_luminance, 30);
    EXPECT_FLOAT_EQ(edit.noise_chroma, 30);
    EXPECT_FLOAT_EQ(edit.vignetting, 25);
    EXPECT_FLOAT_EQ(edit.sharpen_amount, 90);
    EXPECT_FLOAT_EQ(edit.sharpen_radius, 1.2f);
    EXPECT_FLOAT_EQ(edit.straighten, 1.5f);
    EXPECT_FLOAT_EQ(edit.crop.x, 0.05f);
    EXPECT_FLOAT_EQ(edit.crop.y, 0.05f);
    EXPECT_FLOAT_EQ(edit.crop.w, 0.8f);
    EXPECT_FLOAT_EQ(edit.crop.h, 0.8f);
    ASSERT_EQ(edit.curves[0].count, neutral.curves[0].count + 1);
    bool found = false;
    for (int i = 0; i < edit.curves[0].count; i++)
        found |= edit.curves[0].x[i] == 0.35f && edit.curves[0].y[i] == 0.3f;
    EXPECT_TRUE(found);
    // Already in range: clamping again changes nothing.
    EDIT_PARAMS again = edit;
    edit_params_clamp(&again);
    EXPECT_EQ(memcmp(&again, &edit, sizeof edit), 0);
}

// The parity run over a folder made here, its standard output captured.
class ParityRun : public UiEnv {
protected:
    std::string folder;
    void SetUp() override
    {
        UiEnv::SetUp();
        folder = root + "/photos";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    void put(const std::string &name, const char *text = "not a photograph")
    {
        FILE *f = fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    int run(std::string *out, const std::string &where)
    {
        testing::internal::CaptureStdout();
        int rc = selftest_parity(state, where.c_str());
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> v;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            v.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return v;
    }
};

TEST_F(ParityRun, EmptyAndUnreadableFolders)
{
    std::string out;
    EXPECT_EQ(run(&out, folder), 0);
    std::vector<std::string> v = lines(out);
    ASSERT_EQ(v.size(), 3u) << out;
    EXPECT_EQ(v[0].rfind("parity: Vantrel ", 0), 0u) << v[0];
    EXPECT_NE(v[0].find(" on "), std::string::npos) << v[0];
    EXPECT_EQ(v[1], "parity: computed on the processor") << v[1];
    EXPECT_EQ(v[2], "parity: 0 files");

    EXPECT_EQ(run(&out, folder + "/nowhere"), 1);
    v = lines(out);
    ASSERT_EQ(v.size(), 3u) << out;
    EXPECT_EQ(v[2], "parity: " + folder + "/nowhere cannot be read");
}

TEST_F(ParityRun, FilesItCannotReadPassAndFoldersAreSkipped)
{
    put("notes.txt", "a text file\n");
    ASSERT_EQ(mkdir((folder + "/inner").c_str(), 0700), 0);
    std::string out;
    EXPECT_EQ(run(&out, folder), 0);
    std::vector<std::string> v = lines(out);
    ASSERT_EQ(v.size(), 4u) << out;
    EXPECT_EQ(v[2], "notes.txt                not a photograph this build reads");
    EXPECT_EQ(v[3], "parity: 1 file");
}

// Over 64 files the 64 first by name are kept, whatever order the folder
// lists them in: names made in reverse and in a scattered order.
TEST_F(ParityRun, KeepsTheFirst64ByName)
{
    std::vector<std::string> names;
    for (int i = 0; i < 70; i++) {
        char name[32];
        snprintf(name, sizeof name, "f%03d.txt", (i * 37) % 70);
        names.push_back(name);
    }
    std::reverse(names.begin(), names.end());
    for (const std::string &n : names)
        put(n);
    put("B.txt"); // upper case sorts before lower case: bytes, not letters
    std::string out;
    EXPECT_EQ(run(&out, folder), 0);
    std::vector<std::string> v = lines(out);
    ASSERT_EQ(v.size(), 2u + 64u + 1u) << out;
    EXPECT_EQ(v[2].substr(0, 5), "B.txt");
    for (int i = 0; i < 63; i++) {
        char want[32];
        snprintf(want, sizeof want, "f%03d.txt", i);
        EXPECT_EQ(v[3 + i].substr(0, strlen(want) + 1), std::string(want) + " ") << i;
    }
    EXPECT_EQ(v.back(), "parity: 64 files");
}

} // namespace
