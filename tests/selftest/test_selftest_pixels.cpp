// The pixel probes read the frame the program draws, and the presses reach
// widgets where a user's pointer would: checked on a known picture in a
// real display under Xvfb.
#include <gtest/gtest.h>

#include <math.h>

#include "selftest_pixels_env.h"

namespace {

// Columns and rows are covered by truncating both ends in single precision.
TEST(SelftestSpan, TruncatesBothEndsAndClips)
{
    struct Case {
        float start, length;
        int limit, first, end;
    } cases[] = {
        {10.7f, 0.5f, 200, 10, 11}, // 10 up to trunc(11.2)
        {10.2f, 0.5f, 200, 10, 10}, // both ends truncate to 10: empty
        {9.5f, 1.6f, 200, 9, 11},
        {-5.0f, 16.0f, 200, 0, 11}, // the part off the left edge is skipped
        {-3.0f, 2.5f, 200, 0, 0},   // -0.5 truncates toward zero
        {195.0f, 10.0f, 200, 195, 200},
        {200.0f, 5.0f, 200, 200, 200},
        {1e30f, 1e30f, 200, 200, 200},
        {NAN, 4.0f, 200, 0, 0},
    };
    for (const Case &c : cases) {
        int first = -7, end = -7;
        selftest_span(c.start, c.length, c.limit, &first, &end);
        EXPECT_EQ(first, c.first) << c.start << " + " << c.length;
        EXPECT_EQ(end, c.end) << c.start << " + " << c.length;
    }
}

// The handle's centre runs from r to w - r; no room for it presses the middle.
TEST(SelftestPressSlider, FractionAlongTheTrack)
{
    struct Case {
        float w, r, value, fraction;
    } cases[] = {
        {100, 10, 0, 0.1f},    {100, 10, 1, 0.9f},   {100, 10, 0.5f, 0.5f}, {100, 10, 0.25f, 0.3f},
        {200, 0, 0.3f, 0.3f},  {20, 10, 0.3f, 0.5f}, {10, 10, 0.7f, 0.5f}, // w - 2r not above 0
        {0, 5, 0.3f, 0.3f},                                                  // no width: the value itself
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(press_slider_fraction(c.w, c.r, c.value), c.fraction)
            << "w " << c.w << " r " << c.r << " value " << c.value;
}

using SelftestPixels = DisplayEnv;

TEST_F(SelftestPixels, RectMeanCoversWhatTruncationCovers)
{
    struct Case {
        float x, y, w, h;
        double mean;
    } cases[] = {
        {10.7f, 20, 0.5f, 10, 255},          // column 10 alone
        {10.2f, 20, 0.5f, 10, -1},           // no column
        {9.9f, 20, 0.2f, 10, 0},             // column 9, black
        {9.5f, 20, 1.6f, 10, 127.5},         // columns 9 and 10
        {10, 20, 1, 0.5f, -1},               // no row
        {-5, 20, 16, 10, 255.0 / 11},        // columns 0 to 10, partly off the display
        {195, 20, 10, 10, 0},                // columns 195 to 199
        {10, 115, 1, 10, 255},               // rows 115 to 119
        {200, 20, 5, 10, -1},                // wholly off it
        {-3, 20, 2.5f, 10, -1},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(rect_mean(state, c.x, c.y, c.w, c.h), c.mean) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    double rgb[3] = {9, 9, 9};
    EXPECT_EQ(rect_rgb(state, rgb, 200, 20, 5, 10), 0);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    ASSERT_EQ(rect_rgb(state, rgb, 45, 60, 15, 1), 1); // 5 black and 10 patch pixels
    EXPECT_DOUBLE_EQ(rgb[0], 200.0 * 10 / 15);
    EXPECT_DOUBLE_EQ(rgb[1], 100.0 * 10 / 15);
    EXPECT_DOUBLE_EQ(rgb[2], 50.0 * 10 / 15);
}

TEST_F(SelftestPixels, SpotSaturationOfAPatch)
{
    struct Case {
        int r, g, b;
        double saturation;
    } cases[] = {
        {200, 100, 50, 0.75}, {128, 128, 128, 0}, {1, 0, 0, 0}, // brightest mean of 1: 0
        {2, 1, 0, 1},         {0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        known.patch = al_map_rgb(c.r, c.g, c.b);
        EXPECT_DOUBLE_EQ(spot_saturation(state, 60, 60), c.saturation) << c.r << "," << c.g << "," << c.b;
    }
    EXPECT_EQ(spot_saturation(state, 500, 500), 0); // off the display
    EXPECT_EQ(colour_spread(200, 100, 50), 150);
    EXPECT_EQ(colour_spread(-1, 10, 3), 11);
    EXPECT_EQ(colour_spread(7, 7, 7), 0);
}

TEST_F(SelftestPixels, ProfilesWithoutAColumnReadEmptyBands)
{
    // No shell was built: the photograph column has no rectangle.
    double bands[10], grey[10], spread[10];
    preview_profile(state, bands);
    photo_profile(state, bands);
    for (double b : bands)
        EXPECT_EQ(b, -1);
    preview_colour(state, grey, spread);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(grey[i], 0);
        EXPECT_EQ(spread[i], 0);
    }
}

TEST_F(SelftestPixels, FrameFingerprintFollowsTheDrawnFrame)
{
    uint64_t first = frame_fingerprint(state);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(frame_fingerprint(state), first);
    known.marked = 1; // one pixel of the next frame changes
    uint64_t marked = frame_fingerprint(state);
    EXPECT_NE(marked, first);
    known.marked = 0;
    EXPECT_EQ(frame_fingerprint(state), first);
    EXPECT_EQ(preview_fingerprint(state), 0u); // no photograph column
}

struct Clicks {
    int count = 0;
};
void count_click(int, void *user) { ((Clicks *)user)->count++; }

TEST_F(SelftestPixels, PressWidgetReachesOnlyAShownWidget)
{
    Clicks clicks;
    int button = orv_gui_add_button(state->gui, window, "Go", 0, count_click, &clicks, 120, 20, 60, 24);
    EXPECT_EQ(press_widget(state, -1, 0.5f), 0);
    orv_gui_set_widget_visible(state->gui, button, 0);
    EXPECT_EQ(press_widget(state, button, 0.5f), 0);
    EXPECT_EQ(clicks.count, 0);
    orv_gui_set_widget_visible(state->gui, button, 1);
    EXPECT_EQ(press_widget(state, button, 0.5f), 1);
    EXPECT_EQ(clicks.count, 1);
    EXPECT_EQ(press_widget(state, button, 1.5f), 1); // pressed beside it
    EXPECT_EQ(clicks.count, 1);
}

TEST_F(SelftestPixels, PressSliderLandsOnTheValue)
{
    int slider = orv_gui_add_slider(state->gui, window, ORV_GUI_SLIDER_RANGE, nullptr, nullptr, 20, 80, 160, 20, 0,
                                    100, 50);
    ASSERT_GE(slider, 0);
    for (float value : {0.0f, 0.25f, 0.9f, 1.0f, 0.5f}) {
        press_slider(state, slider, value);
        EXPECT_NEAR(orv_gui_slider_get_value(state->gui, slider), value * 100, 1.0) << value;
    }
}

} // namespace
