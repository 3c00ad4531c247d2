// The shown picture's histogram: its peak leaves the end bins out, its
// reads are bounded, and a picture with nothing between black and white
// draws nothing although its clipped counts are kept.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <string.h>

#include <vector>

#include "pipe/pipe_output.h"
#include "ui/ui_histogram.h"

namespace {

// Gives each test a 270 by 110 bitmap as Allegro's drawing target, so a drawn histogram can be
// read back pixel by pixel without a window. The histogram itself is held behind the ui_histogram
// calls and outlives a test, hence the reset in TearDown.
class ShownHistogram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier test in the same process may have installed Allegro already.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_primitives_addon());
        // The new-bitmap flags outlive the fixture, so they are kept here for TearDown to put
        // back.
        flags_ = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        canvas_ = al_create_bitmap(270, 110);
        ASSERT_NE(canvas_, nullptr);
        // The tests set no target of their own: their clears and draws land here.
        al_set_target_bitmap(canvas_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    void TearDown() override
    {
        ui_histogram_set(nullptr);
        al_destroy_bitmap(canvas_);
        al_set_new_bitmap_flags(flags_);
    }
    int lit_pixels()
    {
        int n = 0;
        for (int y = 0; y < al_get_bitmap_height(canvas_); y++)
            for (int x = 0; x < al_get_bitmap_width(canvas_); x++) {
                unsigned char r, g, b;
                al_unmap_rgb(al_get_pixel(canvas_, x, y), &r, &g, &b);
                // The or yields 0 or 1, so a pixel counts once however many channels are lit.
                n += r || g || b;
            }
        return n;
    }
    ALLEGRO_BITMAP *canvas_ = nullptr;
    int flags_ = 0;
};

// Takes interleaved RGB floats, row by row: 12 floats at width 2 make 2 rows. The size must be a
// multiple of 3 * width, because the whole vector is copied. The caller frees the image.
PIPE_IMAGE *image_of(const std::vector<float> &rgb, uint32_t width)
{
    PIPE_IMAGE *image = pipe_image_new(width, (uint32_t)(rgb.size() / 3 / width));
    memcpy(image->rgb, rgb.data(), rgb.size() * sizeof(float));
    return image;
}

} // namespace

TEST_F(ShownHistogram, PeakLeavesOutTheEndBins)
{
    PIPE_HISTOGRAM h = {};
    h.bin[0][0] = 5000;
    h.bin[1][255] = 7000;
    // Bins 1 and 254 are the outermost that count towards the peak, so 60 wins over 40 and 50.
    h.bin[2][1] = 40;
    h.bin[0][254] = 60;
    h.bin[1][128] = 50;
    h.low[0] = 5000;
    h.high[1] = 7000;
    ui_histogram_set(&h.bin[0][0]);
    EXPECT_TRUE(ui_histogram_valid());
    EXPECT_EQ(ui_histogram_peak(), 60u);
    EXPECT_EQ(ui_histogram_bin(1, 255), 7000u);
    // Starting from 1 shows that the 0 for black was really written.
    uint64_t black = 1, white = 1;
    ui_histogram_clipped(1, &black, &white);
    EXPECT_EQ(black, 0u);
    EXPECT_EQ(white, 7000u);

    ui_histogram_set(nullptr);
    EXPECT_FALSE(ui_histogram_valid());
    EXPECT_EQ(ui_histogram_peak(), 0u);
    EXPECT_EQ(ui_histogram_bin(1, 255), 0u);
}

TEST_F(ShownHistogram, ReadsOutsideTheRecordAnswerNothing)
{
    PIPE_HISTOGRAM h;
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++)
            h.bin[c][i] = 9;
    for (int c = 0; c < 3; c++)
        h.low[c] = h.high[c] = 9;
    ui_histogram_set(&h.bin[0][0]);
    // With 9 in every bin, an unchecked read of channel 0, index 256 would land in channel 1 and
    // give 9, not 0.
    struct {
        int channel, index;
        uint64_t want;
    } cases[] = {{3, 0, 0}, {0, 256, 0}, {-1, 0, 0}, {0, -1, 0}, {2, 255, 9}, {0, 0, 9}};
    for (auto c : cases)
        EXPECT_EQ(ui_histogram_bin(c.channel, c.index), c.want) << c.channel << "," << c.index;
    // A channel out of range must leave the caller's values alone.
    uint64_t black = 77, white = 77;
    ui_histogram_clipped(3, &black, &white);
    ui_histogram_clipped(-1, &black, &white);
    EXPECT_EQ(black, 77u);
    EXPECT_EQ(white, 77u);
    ui_histogram_clipped(0, nullptr, nullptr); // nothing to write, nothing to crash
}

TEST_F(ShownHistogram, AllClippedPictureKeepsCountsButDrawsNothing)
{
    // Half the pixels below black, half above white: only the end bins fill.
    PIPE_IMAGE *image = image_of({-0.5f, 0, 0, 2, 1, 1.5f, 0, -1, 0, 3, 3, 3}, 2);
    // Exactly 0 and exactly 1 count as clipped too: blue is 0, 1.5, 0, 3, which gives 2 black and
    // 2 white.
    ui_histogram_update(image);
    pipe_image_free(&image);
    ASSERT_TRUE(ui_histogram_valid());
    EXPECT_EQ(ui_histogram_peak(), 0u);
    for (int c = 0; c < 3; c++) {
        uint64_t black = 0, white = 0;
        ui_histogram_clipped(c, &black, &white);
        EXPECT_EQ(black, 2u) << c;
        EXPECT_EQ(white, 2u) << c;
        // All four pixels of the channel sit in its two end bins.
        EXPECT_EQ(ui_histogram_bin(c, 0) + ui_histogram_bin(c, 255), 4u) << c;
    }
    ui_histogram_draw(5, 5, 255, 100, 1);
    EXPECT_EQ(lit_pixels(), 0);

    ui_histogram_update(nullptr);
    EXPECT_FALSE(ui_histogram_valid());
}

TEST_F(ShownHistogram, CountAbovePeakIsDrawnAtTheTop)
{
    PIPE_HISTOGRAM h = {};
    h.bin[0][128] = 10;
    h.bin[0][255] = 1000; // ten times the peak, in an end bin
    ui_histogram_set(&h.bin[0][0]);
    ui_histogram_draw(5, 5, 255, 100, 1);
    // The last segment climbs to the rectangle's top edge and no further.
    bool reaches_top = false;
    // The rectangle's right edge is x 260 and its top y 5. Row 6 lies just inside, while row 2
    // leaves a little room for the line's thickness.
    for (int x = 255; x <= 261; x++) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(canvas_, x, 6), &r, &g, &b);
        // Only channel 0 has counts, so the line must be pure red.
        reaches_top |= r > 100 && g == 0 && b == 0;
        al_unmap_rgb(al_get_pixel(canvas_, x, 2), &r, &g, &b);
        EXPECT_EQ(r, 0) << "drawn above the rectangle at x " << x;
    }
    EXPECT_TRUE(reaches_top);
    // Nothing is drawn for an empty rectangle.
    al_clear_to_color(al_map_rgb(0, 0, 0));
    // Zero width, then zero height, on a canvas cleared of the first drawing.
    ui_histogram_draw(5, 5, 0, 100, 1);
    ui_histogram_draw(5, 5, 255, 0, 1);
    EXPECT_EQ(lit_pixels(), 0);
}
