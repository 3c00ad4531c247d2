/*
 * Tests the camera model lookup and the black level estimate taken from the masked border of a raw
 * frame. The lookup runs over a table of make and model pairs. For the estimate, Frame paints a
 * synthetic picture whose border carries a known level per colour, a test may then disturb some
 * columns, and the estimate has to come back to those levels or refuse. The levels stand both in
 * Frame and in expect_levels, so the two lists must change together. Log texts are compared as
 * well, because they tell which strip was used and how many lines counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "log_capture.h"
#include "raw/raw_probe.h"

namespace {

TEST(RawProbe, ModelKnownAgainstDecoderList)
{
    struct Case {
        const char *make, *model;
        int known;
    } cases[] = {
        {"Canon", "EOS 77D", 1},
        {"Canon", "9000D", 1},        // second " / " piece
        {"Canon", "EOS 9000D", 0},    // a piece is compared whole
        {"Canon", "eos77d", 1},       // case and blanks ignored
        {"canon", "EOS 30D", 1},
        {"Canon", "Rebel SL1", 1},
        {nullptr, "Canon EOS 77D", 1}, // whole entry, first piece
        {"", "Canon EOS 77D", 1},
        {nullptr, "EOS 77D", 0},
        {"Sony", "ILCE-7M3", 1},
        {"Sony", "A7 III", 1},        // inside the parentheses
        {"Sony", "a7iii", 1},
        {"Pentax", "K2000", 1},       // first word split at "/"
        {"Pentax", "K-m", 1},
        {"Minolta", "Dynax 5D", 1},
        {"Minolta", "Maxxum 7D", 1},
        {"Canon", "EOS 31D", 0},
        {"Canon", "", 0},
        {"Canon", nullptr, 0},
        {"Nobody", "Camera 1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raw_probe_model_known(c.make, c.model), c.known)
            << (c.make ? c.make : "(null)") << " / " << (c.model ? c.model : "(null)");
}

// RGGB with the second green as index 3, as the decoder writes it.
constexpr uint32_t rggb = 0xb4b4b4b4u;

// The pattern word holds two bits per cell, two columns by eight rows, lowest bits first. Row 1,
// column 0 shifts by (2 | 0) << 1 = 4, and 0xb4 >> 4 ends in binary 11, the second green; row 1,
// column 1 shifts by 6 and gives 2.
inline int colour_at(uint32_t row, uint32_t col)
{
    return (int)((rggb >> ((((row << 1) & 14u) | (col & 1u)) << 1)) & 3u);
}

// A raw frame whose masked border sits at per-colour black levels with noise.
struct Frame {
    uint32_t width, height, left, top;
    std::vector<uint16_t> data;
    Frame(uint32_t w, uint32_t h, uint32_t l, uint32_t t) : width(w), height(h), left(l), top(t)
    {
        // The levels differ by 2 from colour to colour, so samples credited to the wrong colour
        // miss the 0.3 tolerance of expect_levels.
        const float black[4] = {256, 258, 260, 262};
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 1.5f);
        data.resize((size_t)w * h);
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) {
                bool masked = c < l || r < t;
                float v = masked ? black[colour_at(r, c)] + noise(rng) : 3000.0f;
                // The outermost 8 lines hold junk that must not count.
                if ((c < 8 && l > 8) || (r < 8 && t > 8))
                    v = 9000.0f;
                data[(size_t)r * w + c] = (uint16_t)lroundf(v);
            }
    }
    void add_to_column(uint32_t c, int delta)
    {
        for (uint32_t r = 0; r < height; r++)
            data[(size_t)r * width + c] = (uint16_t)(data[(size_t)r * width + c] + delta);
    }
    int estimate(float out[4])
    {
        return raw_probe_estimate_black(data.data(), width, width, height, left, top,
                                        width - left, height - top, rggb, out);
    }
};

void expect_levels(const float out[4])
{
    const float black[4] = {256, 258, 260, 262};
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(out[c], black[c], 0.3f) << c;
}

TEST(RawProbe, BlackFromLeftStrip)
{
    Frame f(200, 120, 48, 0);
    float out[4] = {};
    LogCapture log;
    ASSERT_EQ(f.estimate(out), 1);
    expect_levels(out);
    // Of 48 masked columns the outer 8 are skipped, which leaves 40; the innermost 4 are left out
    // as well, so 36 are kept.
    EXPECT_TRUE(log.contains("left strip: 36 of 40 lines kept, 0 lit at the inner end"));
    EXPECT_TRUE(log.contains("black level from the left masked strip: 256."));
}

TEST(RawProbe, LeftMarginOf27FallsBackToTop)
{
    // 27 - 8 - 4 leaves 15 columns, one short of the 16 needed, so the 40 masked rows at the top
    // have to serve.
    Frame f(200, 120, 27, 40);
    float out[4] = {};
    LogCapture log;
    ASSERT_EQ(f.estimate(out), 1);
    expect_levels(out);
    EXPECT_TRUE(log.contains("black level from the top masked strip"));
    EXPECT_FALSE(log.contains("left"));
}

TEST(RawProbe, LitInnerLinesAreDropped)
{
    Frame f(200, 120, 48, 0);
    // Columns 45 to 47 rise by 85 to 87, as if light had reached them. The 4 columns left out come
    // on top of these: 40 - 3 - 4 = 33.
    for (uint32_t c = 45; c < 48; c++)
        f.add_to_column(c, 40 + (int)c);
    float out[4] = {};
    LogCapture log;
    ASSERT_EQ(f.estimate(out), 1);
    expect_levels(out);
    EXPECT_TRUE(log.contains("left strip: 33 of 40 lines kept, 3 lit at the inner end"));
}

TEST(RawProbe, SixteenKeptLinesAreNeeded)
{
    // 28 columns: 8 skipped, 4 innermost left out, 16 measured.
    Frame sixteen(120, 80, 28, 0);
    float out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(sixteen.estimate(out), 1);
    expect_levels(out);

    // One outer line far from its median is not kept: 15 remain.
    Frame fifteen(120, 80, 28, 0);
    fifteen.add_to_column(9, 30);
    // A refusal must leave the caller's array as it was, so it starts with a value no estimate
    // would give.
    float untouched[4] = {-1, -1, -1, -1};
    EXPECT_EQ(fifteen.estimate(untouched), 0);
    for (float v : untouched)
        EXPECT_EQ(v, -1.0f);
}

TEST(RawProbe, RefusesWhatCannotBeMeasured)
{
    Frame f(200, 120, 48, 0);
    float out[4];
    struct Case {
        const uint16_t *raw;
        size_t row_len;
        uint32_t left, top;
    } cases[] = {
        {nullptr, 200, 48, 0},
        {f.data.data(), 0, 48, 0},
        {f.data.data(), 100, 48, 0},  // pitch shorter than the frame
        {f.data.data(), 200, 201, 0}, // margin wider than the frame
        {f.data.data(), 200, 8, 8},
        {f.data.data(), 200, 20, 20},
    };
    // With left at 201 the visible width 200 - c.left wraps round to 4294967295 instead of going
    // negative, and the call must still refuse. Margins of 20 leave 20 - 8 - 4 = 8 lines on either
    // side, too few.
    for (const Case &c : cases)
        EXPECT_EQ(raw_probe_estimate_black(c.raw, c.row_len, 200, 120, c.left, c.top, 200 - c.left,
                                           120 - c.top, rggb, out),
                  0);
    EXPECT_EQ(raw_probe_estimate_black(f.data.data(), 200, 200, 120, 48, 0, 152, 120, rggb,
                                       nullptr),
              0);
    // A layout of one colour leaves colours without samples.
    EXPECT_EQ(raw_probe_estimate_black(f.data.data(), 200, 200, 120, 48, 0, 152, 120, 0, out), 0);
}

} // namespace
