// Faulty pixels and the calibration of a light's mosaic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "stack/stack_calib.h"

#include "stack_calib_util.h"

namespace {

using namespace calib_test;
using stack_test::Scratch;

// A light of one uniform value, released through raw_image_free. calloc leaves the fields not set
// here at zero.
struct RawImage {
    RAW_IMAGE *raw;
    explicit RawImage(unsigned w, unsigned h, uint16_t fill)
    {
        raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
        raw->width = w;
        raw->height = h;
        raw->bayer = (uint16_t *)malloc((size_t)w * h * 2);
        for (size_t i = 0; i < (size_t)w * h; i++)
            raw->bayer[i] = fill;
        raw->filters = 0x94949494u;
        // The expected values in these tests rest on this black level of 64 and the white level of
        // 4000.
        for (int c = 0; c < 4; c++)
            raw->black[c] = 64.0f;
        raw->white = 4000.0f;
    }
    ~RawImage() { raw_image_free(&raw); }
};

TEST(StackCalibrate, Table)
{
    const unsigned w = 6, h = 6;
    Master bias(w, h, 60.0f), dark30(w, h, 160.0f, 30.0f), flat(w, h, 0.5f), zero_flat(w, h, 0.0f);
    // The calib members are bias, dark, flat and defects in that order. With the 60 s light, the
    // dark signal 160 - 60 = 100 doubles to 200, so 1260 - 60 - 200 + 64 = 1064. The flat of 0
    // gives (74 - 64) / 0.05 + 64 = 264. Below the dark, 50 - 160 + 64 = -46 becomes 0, and (3000
    // - 64) / 0.5 + 64 = 5936 is held to 4000.
    struct Case {
        const char *name;
        STACK_CALIB calib;
        float shutter;
        uint16_t in;
        uint16_t want;
    } cases[] = {
        {"flat only: (v - black) / flat + black", {nullptr, nullptr, &flat.m, nullptr}, 1.0f, 1064, 2064},
        {"30 s dark on a 30.5 s light is not scaled", {&bias.m, &dark30.m, nullptr, nullptr}, 30.5f, 1160, 1064},
        {"with a bias a 60 s light doubles the dark signal", {&bias.m, &dark30.m, nullptr, nullptr}, 60.0f, 1260,
         1064},
        {"without a bias the dark is not scaled", {nullptr, &dark30.m, nullptr, nullptr}, 60.0f, 1160, 1064},
        {"bias only", {&bias.m, nullptr, nullptr, nullptr}, 1.0f, 100, 104},
        {"a flat of 0 divides by 0.05", {nullptr, nullptr, &zero_flat.m, nullptr}, 1.0f, 74, 264},
        {"saturated sites keep their value", {&bias.m, &dark30.m, &flat.m, nullptr}, 30.0f, 4000, 4000},
        {"below the dark clips to 0", {nullptr, &dark30.m, nullptr, nullptr}, 30.0f, 50, 0},
        {"clipped to the white level", {nullptr, nullptr, &flat.m, nullptr}, 1.0f, 3000, 4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calibration rewrites the mosaic in place, so each case needs a fresh light.
        RawImage light(w, h, c.in);
        // The dark is scaled by the ratio of the exposure times, so the light's shutter has to be
        // set before the call.
        light.raw->shutter = c.shutter;
        ASSERT_EQ(stack_calibrate(light.raw, &c.calib), 0);
        for (size_t i = 0; i < (size_t)w * h; i++)
            ASSERT_EQ(light.raw->bayer[i], c.want) << i;
    }
}

TEST(StackCalibrate, MismatchLeavesTheLightAndRepairsUseCalibratedValues)
{
    RawImage light(8, 8, 500);
    // One master has the wrong height; the other has the right size but its colour pattern starts
    // one column later, which would divide a site by another colour's flat.
    Master other(8, 6, 1.0f), shifted(8, 8, 1.0f);
    shifted.m.cfa_col = 1;
    STACK_CALIB calib = {nullptr, nullptr, &other.m, nullptr};
    EXPECT_EQ(stack_calibrate(light.raw, &calib), 3);
    calib.flat = &shifted.m;
    EXPECT_EQ(stack_calibrate(light.raw, &calib), 3);
    // The check comes before any value is written, so a refused light is still whole and is used
    // again below.
    EXPECT_EQ(light.raw->bayer[0], 500);
    EXPECT_EQ(stack_calibrate(nullptr, &calib), 1);

    // Two neighbouring faulty sites: the second repair sees the first's result;
    // an index past the frame is skipped.
    Master dark(8, 8, 100.0f);
    light.raw->bayer[2 * 8 + 2] = 3000;
    light.raw->bayer[2 * 8 + 4] = 3000;
    // Sites 18 and 20 lie two columns apart in one row, so each is among the other's same-colour
    // neighbours. The index 64 is one past the last site of an 8 x 8 frame.
    size_t at[] = {2 * 8 + 2, 2 * 8 + 4, 64};
    STACK_DEFECTS defects = {at, 3};
    calib = {nullptr, &dark.m, nullptr, &defects};
    ASSERT_EQ(stack_calibrate(light.raw, &calib), 0);
    // 464 is 500 - 100 + 64, the calibrated level. Repairing from neighbours not yet calibrated
    // would have given 500.
    EXPECT_EQ(light.raw->bayer[2 * 8 + 2], 464);
    EXPECT_EQ(light.raw->bayer[2 * 8 + 4], 464);
    EXPECT_EQ(light.raw->bayer[0], 464);
}

TEST(StackDefects, ThresholdsAreExact)
{
    // A flat dark: sigma is its floor 0.5, so kappa 5 sets the bar at 2.5.
    Master dark(20, 20, 100.0f), flat(20, 20, 1.0f);
    dark.v[5 * 20 + 5] = 102.5f;  // at the bar: not hot
    dark.v[9 * 20 + 9] = 102.75f; // above: hot
    dark.v[12 * 20 + 3] = 50.0f;  // cold: never faulty
    flat.v[15 * 20 + 15] = 0.5f;  // exactly half: not dead
    flat.v[17 * 20 + 4] = 0.49f;  // below half: dead
    STACK_DEFECTS d = {};
    ASSERT_EQ(stack_defects_find(&dark.m, &flat.m, &d, 1.0f), 0) << "kappa is raised to 3";
    // Kappa 1 counts as 3, which puts the bar at 3 * 0.5 = 1.5 above the level, so the site at 2.5
    // is hot as well. Hot and dead sites share one list in ascending index order.
    EXPECT_EQ(std::vector<size_t>(d.at, d.at + d.count),
              (std::vector<size_t>{5 * 20 + 5, 9 * 20 + 9, 17 * 20 + 4}));
    // The list belongs to the caller and is freed before the same struct is filled again.
    stack_defects_free(&d);
    ASSERT_EQ(stack_defects_find(&dark.m, &flat.m, &d, 5.0f), 0);
    EXPECT_EQ(std::vector<size_t>(d.at, d.at + d.count), (std::vector<size_t>{9 * 20 + 9, 17 * 20 + 4}));
    stack_defects_free(&d);
    // Having neither master is no error: the search succeeds with an empty list.
    ASSERT_EQ(stack_defects_find(nullptr, nullptr, &d, 5.0f), 0);
    EXPECT_EQ(d.count, 0u);
    Master small(10, 10, 1.0f);
    // A dark and a flat of different sizes cannot share indices, so the pair is refused.
    EXPECT_EQ(stack_defects_find(&dark.m, &small.m, &d, 5.0f), -1);
    EXPECT_EQ(stack_defects_find(&dark.m, nullptr, nullptr, 5.0f), -1);
}

TEST(StackDefects, NeighboursAreTheSameColourAtDistanceTwo)
{
    // Each value equals its own index, 5 * row + column, so the number returned tells which site
    // was picked.
    std::vector<float> v(5 * 5);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (float)i;
    // Centre: 0, 2, 4, 10, 14, 20, 22, 24 -> upper median 14.
    EXPECT_EQ(neighbours(v.data(), 5, 5, 2, 2), 14.0f);
    // Corner: 2, 10, 12 -> 10.
    EXPECT_EQ(neighbours(v.data(), 5, 5, 0, 0), 10.0f);
    // A 1 x 1 plane has no neighbour: its own value.
    float one = 7.0f;
    EXPECT_EQ(neighbours(&one, 1, 1, 0, 0), 7.0f);
}

} // namespace
