// The view transform against real ICC profiles, with Little CMS's own
// transicc as the oracle for the sampled table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/proof.h"
#include "log_capture.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Only builds a path and does not look for the file, so a test passes the result to NEED, or
// checks the bytes it read, before relying on it.
std::string colord(const char *name)
{
    return std::string(VREL_TEST_FETCH_DIR) + "/colord-data/usr/share/color/icc/colord/" + name;
}

std::string cmyk_profile()
{
    return std::string(VREL_TEST_FETCH_DIR) + "/libgs-common/usr/share/color/icc/ghostscript/default_cmyk.icc";
}

std::string transicc()
{
    return std::string(VREL_TEST_FETCH_DIR) + "/liblcms2-utils/usr/bin/transicc";
}

// A missing or unreadable file gives an empty vector rather than an error, because the stream
// iterator of a failed stream already equals the end iterator.
std::vector<unsigned char> bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Expands to a bare if, so use it as a statement of its own: an else written after it would attach
// to this if.
#define NEED(file)                                                                                 \
    if (!fs::exists(file))                                                                         \
    VREL_SKIP_UNFETCHED(fs::path(file).string())

struct Pixel {
    int r, g, b, a;
};

/* One pixel through proof_apply. */
Pixel through(const PROOF *proof, Pixel in)
{
    unsigned char p[4] = {(unsigned char)in.r, (unsigned char)in.g, (unsigned char)in.b, (unsigned char)in.a};
    proof_apply(proof, p, 1, 1, 4);
    return {p[0], p[1], p[2], p[3]};
}

// Gives the 8-bit value of step n, 0 to 32, on the table's 33-step axis. Adding 16, half the
// divisor, rounds to nearest: grid(4) is 1036 / 32 = 32, grid(16) is 4096 / 32 = 128 and grid(32)
// is 8176 / 32 = 255.
int grid(int n)
{
    return (n * 255 + 16) / 32;
}

} // namespace

TEST(Proof, OpeningRefusesWithItsReasons)
{
    NEED(cmyk_profile());
    fs::path dir = fs::temp_directory_path() / ("vrel-proof-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path text = dir / "notes.icc";
    std::ofstream(text) << "not a profile\n";
    std::vector<unsigned char> cmyk = bytes_of(cmyk_profile());

    // A null monitor means no monitor profile, and an empty proof string is passed on as null. The
    // row with a missing proof and the CMYK monitor fixes the order of the checks: the proof file
    // is reported first. With no proof at all, the complaint depends on whether a monitor profile
    // was given.
    struct Case {
        std::string proof;
        const std::vector<unsigned char> *monitor;
        std::string message;
    } cases[] = {
        {"", nullptr, "no proof profile is set"},
        {text.string(), nullptr, "notes.icc is not an ICC profile this can read"},
        {(dir / "missing.icc").string(), nullptr, "missing.icc was not found"},
        {(dir / "missing" / "cmyk.icc").string(), &cmyk, "cmyk.icc was not found"},
        {"", &cmyk, "the monitor profile is not an RGB ICC profile this can read"},
        {colord("sRGB.icc"), &cmyk, "the monitor profile is not an RGB ICC profile this can read"},
    };
    for (const Case &c : cases) {
        // Starts with old text, so a refusal that left the buffer untouched would fail the message
        // check.
        char error[256] = "stale";
        PROOF *p = proof_open_display(c.proof.empty() ? nullptr : c.proof.c_str(),
                                      c.monitor ? c.monitor->data() : nullptr, c.monitor ? c.monitor->size() : 0,
                                      1, 1, error, sizeof error);
        EXPECT_EQ(p, nullptr);
        EXPECT_STREQ(error, c.message.c_str());
        proof_close(&p);
    }
    // A cut error buffer still ends in a zero.
    char small[6];
    EXPECT_EQ(proof_open(nullptr, 1, 0, small, sizeof small), nullptr);
    EXPECT_STREQ(small, "no pr");
    EXPECT_EQ(proof_open(nullptr, 1, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(proof_name(nullptr), "");
    proof_close(nullptr);
    EXPECT_EQ(proof_available(), 1);
    fs::remove_all(dir);
}

TEST(Proof, PlainViewKeepsEndsSwapsChannelsAndLeavesAlpha)
{
    NEED(colord("sRGB.icc"));
    std::vector<unsigned char> srgb = bytes_of(colord("sRGB.icc"));
    char error[256] = "stale";
    // Must exist before the profile is opened, since the log line checked below is written during
    // that call.
    LogCapture cap;
    PROOF *p = proof_open_display(nullptr, srgb.data(), srgb.size(), 1, 1, error, sizeof error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_STREQ(error, "");
    EXPECT_EQ(p->mask, nullptr); // no gamut warning without a proof profile
    EXPECT_TRUE(cap.contains(std::string("view transform: ") + proof_name(p) + ", to the monitor's profile"))
        << cap.text();
    // Channels come from bytes, so a sum of 0 proves all three are 0, and a sum of 765 proves all
    // three are 255. The odd alpha values show that alpha is passed through.
    Pixel black = through(p, {0, 0, 0, 17}), white = through(p, {255, 255, 255, 200});
    EXPECT_EQ(black.r + black.g + black.b, 0);
    EXPECT_EQ(black.a, 17);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    EXPECT_EQ(white.a, 200);
    proof_close(&p);
    EXPECT_EQ(p, nullptr);

    std::vector<unsigned char> swapped = bytes_of(colord("SwappedRedAndGreen.icc"));
    // Stops here if the profile could not be read, before empty data reaches the open call.
    ASSERT_FALSE(swapped.empty());
    p = proof_open_display(nullptr, swapped.data(), swapped.size(), 0, 0, error, sizeof error);
    ASSERT_NE(p, nullptr) << error;
    Pixel red = through(p, {255, 0, 0, 255});
    EXPECT_NEAR(red.r, 0, 2);
    EXPECT_NEAR(red.g, 255, 2);
    EXPECT_NEAR(red.b, 0, 2);

    // 255 reads the last grid entry exactly, whatever the other channels.
    const unsigned char *last = p->table + 3 * (32 + 33 * 32 + 1089 * 32);
    // Entries are three bytes each, with red stepping fastest, then green by 33 and blue by 1089.
    // The entry above is 32 + 1056 + 34848 = 35936, the last of 33 * 33 * 33 = 35937.
    Pixel top = through(p, {255, 255, 255, 0});
    EXPECT_EQ(top.r, last[0]);
    EXPECT_EQ(top.g, last[1]);
    EXPECT_EQ(top.b, last[2]);
    EXPECT_EQ(top.a, 0);
    // A grid colour reads its own entry.
    const unsigned char *e = p->table + 3 * (4 + 33 * 16 + 1089 * 31);
    // These steps are the colour 32, 128, 247 and entry 4 + 528 + 33759 = 34291. Three different
    // steps make a mix-up of the axes show.
    Pixel on = through(p, {grid(4), grid(16), grid(31), 9});
    EXPECT_EQ(on.r, e[0]);
    EXPECT_EQ(on.g, e[1]);
    EXPECT_EQ(on.b, e[2]);
    proof_close(&p);
}

// Rows can run bottom-up (a negative pitch, as Allegro locks some bitmaps);
// widths and heights of 0 and a null proof leave the pixels alone.
TEST(Proof, SignedPitchAndNothingToDo)
{
    NEED(colord("SwappedRedAndGreen.icc"));
    std::vector<unsigned char> swapped = bytes_of(colord("SwappedRedAndGreen.icc"));
    PROOF *p = proof_open_display(nullptr, swapped.data(), swapped.size(), 1, 0, nullptr, 0);
    ASSERT_NE(p, nullptr);
    const int w = 3, h = 40, stride = w * 4 + 4; // padding bytes after each row stay
    std::vector<unsigned char> buf(stride * h, 7);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *q = &buf[y * stride + x * 4];
            // Alpha carries the pixel's position, at most 39 + 2 = 41, so it can be checked after
            // the transform.
            q[0] = 255, q[1] = 0, q[2] = 0, q[3] = (unsigned char)(y + x);
        }
    std::vector<unsigned char> before = buf;
    proof_apply(nullptr, buf.data(), w, h, stride);
    proof_apply(p, nullptr, w, h, stride);
    proof_apply(p, buf.data(), 0, h, stride);
    proof_apply(p, buf.data(), w, -1, stride);
    EXPECT_EQ(buf, before);

    // A negative pitch needs the address of the last row in memory: the start is byte 39 * 16 =
    // 624, and each step goes back 16 bytes until row 0.
    proof_apply(p, buf.data() + (h - 1) * stride, w, h, -stride);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned char *q = &buf[y * stride + x * 4];
            EXPECT_NEAR(q[1], 255, 2) << y;
            EXPECT_EQ(q[3], y + x);
        }
        for (int k = w * 4; k < stride; k++)
            EXPECT_EQ(buf[y * stride + k], 7);
    }
    proof_close(&p);
}

TEST(Proof, CmykProofMatchesTransiccAndWarnsOutOfGamut)
{
    NEED(cmyk_profile());
    NEED(transicc());
    char error[256] = "stale";
    LogCapture cap;
    PROOF *p = proof_open(cmyk_profile().c_str(), 1, 1, error, sizeof error);
    ASSERT_NE(p, nullptr) << error;
    ASSERT_NE(p->mask, nullptr);
    EXPECT_STRNE(proof_name(p), "");
    EXPECT_TRUE(cap.contains(std::string("view transform: ") + proof_name(p) +
                             ", relative colorimetric, gamut warning\n"))
        << cap.text();

    // The gamut warning paints colours the press cannot print in magenta; the mid grey below is
    // printable and must not be painted.
    Pixel blue = through(p, {0, 0, 255, 255});
    EXPECT_EQ(blue.r, 255);
    EXPECT_EQ(blue.g, 0);
    EXPECT_EQ(blue.b, 255);
    Pixel grey = through(p, {128, 128, 128, 255});
    EXPECT_FALSE(grey.r == 255 && grey.g == 0 && grey.b == 255);

    // The oracle: every grid colour through transicc with the same intents.
    fs::path in = fs::temp_directory_path() / ("vrel-proof-grid-" + std::to_string(getpid()));
    {
        // The loops run red innermost, so line n of the file is table entry n. The enclosing block
        // closes the stream, which flushes the file before transicc reads it.
        std::ofstream out(in);
        for (int k = 0; k < 33; k++)
            for (int j = 0; j < 33; j++)
                for (int i = 0; i < 33; i++)
                    out << grid(i) << ' ' << grid(j) << ' ' << grid(k) << '\n';
    }
    // Intent 1 is relative colorimetric, matching the 1 given to proof_open, and -n keeps the
    // output to bare numbers that fscanf can read.
    std::string command = transicc() + " -t1 -m1 -p " + cmyk_profile() + " -n < " + in.string() + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // transicc computes in floating point; the 8-bit transform the table is
    // sampled through differs by a little more than 2 levels on a few dark
    // colours at the edge of the press gamut.
    int n = 0, over_two = 0;
    double worst = 0, r, g, b;
    std::string worst_at;
    // The count is tested first, which keeps the table index in range. Short or unreadable output
    // ends the loop early and fails the count check below.
    while (n < 33 * 33 * 33 && fscanf(pipe, "%lf %lf %lf", &r, &g, &b) == 3) {
        const unsigned char *e = p->table + 3 * n;
        double want[3] = {r, g, b};
        for (int c = 0; c < 3; c++) {
            // The oracle is not limited to 0 to 255 but a table byte is, so it is clamped before
            // comparing.
            double d = std::abs(e[c] - std::clamp(want[c], 0.0, 255.0));
            // Has to come before worst is raised, or the location would never be recorded.
            if (d > worst)
                worst_at = "grid colour " + std::to_string(n) + ": " + std::to_string(e[c]) + " against " +
                           std::to_string(want[c]);
            worst = std::max(worst, d);
            over_two += d > 2.0;
        }
        n++;
    }
    // Waits for transicc to finish, so its input file is removed only afterwards.
    pclose(pipe);
    fs::remove(in);
    EXPECT_EQ(n, 33 * 33 * 33);
    // Allows 107811 / 1000 = 107 channel values, counted per channel and not per colour.
    EXPECT_LE(over_two, 33 * 33 * 33 * 3 / 1000) << "values more than 2 levels off";
    EXPECT_LE(worst, 6.0) << worst_at;
    RecordProperty("over_two_levels", over_two);
    proof_close(&p);
}
