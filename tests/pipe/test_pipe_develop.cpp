/*
 * Develops small synthetic mosaics into base images and checks their sizes, status codes, log
 * lines and white balance. Most tests build a record with noisy_raw or raw_synth, change one
 * field, develop, and read the outcome from the returned image and the status. Images come back as
 * owned pointers and go straight into a unique_ptr, while LogCapture shows which stage refused or
 * which method ran. The gamut compression switch outlives a call, so the test that changes it ends
 * with it on again. A last test checks that the acceleration calls decline when the processor is
 * the backend.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <syslog.h>
#include <vector>

#include "accel/accel.h"
#include "edit/edit_params.h"
#include "log_capture.h"
#include "pipe/pipe_develop.h"
#include "raw_synth.h"

namespace {

struct ImageFree {
    // pipe_image_free takes the address of a pointer, so it gets the address of this local copy;
    // unique_ptr does not call the deleter for null.
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// A mosaic with values from 1000 to 8999, which fit 16 bits. The fixed seed gives the same picture
// on each run, so tests may compare separate develops byte for byte.
RawPtr noisy_raw(uint32_t w, uint32_t h)
{
    RawPtr raw = raw_synth(w, h);
    std::mt19937 rng(9);
    for (size_t i = 0; i < (size_t)w * h; i++)
        raw->bayer[i] = (uint16_t)(1000 + rng() % 8000);
    // A camera matrix so white balance can be worked out in temperature.
    const float m[3][3] = {{0.6461f, -0.0907f, -0.0882f}, {-0.43f, 1.2184f, 0.2378f}, {-0.0819f, 0.1944f, 0.5931f}};
    memcpy(raw->cam_xyz, m, sizeof m);
    return raw;
}

TEST(PipeDevelop, BaseSizesAndStatus)
{
    RawPtr raw = noisy_raw(40, 30);
    // A start value other than 0 or -1 shows that the develop itself wrote the status.
    int status = 7;
    LogCapture log(LOG_NOTICE);
    // Size mode 0 makes one pixel of each 2 x 2 block, so 40x30 becomes 20x15; mode 1 keeps the
    // full size.
    Image half(pipe_develop_base(raw.get(), 0, &status));
    ASSERT_TRUE(half);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(half->width, 20u);
    EXPECT_EQ(half->height, 15u);
    EXPECT_TRUE(log.contains("developed 20x15 (preview) in "));
    Image full(pipe_develop_base(raw.get(), 1, &status));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 40u);
    EXPECT_TRUE(log.contains("developed 40x30 (full, bilinear demosaic) in "));
    for (size_t i = 0; i < 40u * 30u * 3u; i++)
        ASSERT_TRUE(std::isfinite(full->rgb[i]));
    uint32_t w = 1, h = 1;
    pipe_develop_size(raw.get(), 0, &w, &h);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 15u);
    // The height pointer may be null when only the width is wanted.
    pipe_develop_size(raw.get(), 1, &w, nullptr);
    EXPECT_EQ(w, 40u);
    // w and h still hold 40 and 15 here, so a zero sum shows that a null record writes zeros to
    // both.
    pipe_develop_size(nullptr, 1, &w, &h);
    EXPECT_EQ(w + h, 0u);
}

TEST(PipeDevelop, Refusals)
{
    LogCapture log;
    int status = 0;
    RawPtr tiny = raw_synth(1, 1, 100);
    EXPECT_EQ(pipe_develop_base(tiny.get(), 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(log.contains("nothing to develop, the image is 1x1"));

    // Over the byte limit: refused before anything is read or allocated.
    RawPtr big = raw_synth(2, 2, 100);
    // Only the claimed size grows; the mosaic still belongs to a 2x2 picture, so the refusal must
    // come before any pixel is read. At 12 bytes per pixel, 16384 x 8192 is exactly the limit, and
    // the extra row adds 196608 bytes.
    big->width = 16384;
    big->height = 8193;
    EXPECT_EQ(pipe_develop_base(big.get(), 1, &status), nullptr);
    EXPECT_TRUE(log.contains("a 16384x8193 result needs 1610809344 bytes, over the 1610612736 byte limit"));
    big->width = 2;
    big->height = 2;

    RawPtr raw = noisy_raw(8, 8);
    // One field is spoiled at a time and put back before the next, because a stage that fails ends
    // the develop and would hide the later ones.
    raw->cam_mul[1] = 0;
    EXPECT_EQ(pipe_develop_base(raw.get(), 1, &status), nullptr);
    EXPECT_TRUE(log.contains("white balance stage failed"));
    raw->cam_mul[1] = 1;
    raw->white = 10;
    EXPECT_EQ(pipe_develop_base(raw.get(), 1, &status), nullptr);
    EXPECT_TRUE(log.contains("black level stage failed"));
    raw->white = 16383;
    // The fourth filter colour is now neither red, green nor blue, and the demosaic stage refuses
    // it. Five bytes include the terminating zero.
    memcpy(raw->cdesc, "RGBE", 5);
    EXPECT_EQ(pipe_develop_base(raw.get(), 1, &status), nullptr);
    EXPECT_TRUE(log.contains("demosaic stage failed"));

    // A zeroed record with a size but no mosaic is refused, and so is a null record, where the
    // status pointer may be null too.
    RAW_IMAGE no_mosaic{};
    no_mosaic.width = no_mosaic.height = 4;
    EXPECT_EQ(pipe_develop_base(&no_mosaic, 1, &status), nullptr);
    EXPECT_EQ(pipe_develop_base(nullptr, 1, nullptr), nullptr);
}

TEST(PipeDevelop, DemosaicChoice)
{
    RawPtr raw = noisy_raw(16, 12);
    struct Case {
        // The number 7 names no method. It warns at full size and falls back to bilinear, but the
        // half-size preview does not warn about it, as it runs no demosaic.
        int size_mode, demosaic;
        bool warns;
    } cases[] = {{1, 7, true}, {1, 1, false}, {1, 2, false}, {1, 0, false}, {0, 7, false}};
    Image reference(pipe_develop_base(raw.get(), 1, nullptr));
    for (const Case &c : cases) {
        // A fresh capture for each case keeps a warning from an earlier case out of this one.
        LogCapture log;
        Image img(pipe_develop_base_with(raw.get(), c.size_mode, c.demosaic, nullptr));
        ASSERT_TRUE(img);
        EXPECT_EQ(log.contains("unknown demosaic " + std::to_string(c.demosaic) + ", using bilinear"),
                  c.warns)
            << c.size_mode << " " << c.demosaic;
        // A 16x12 mosaic is too small for RCD and AMaZE: every choice is bilinear.
        if (c.size_mode == 1) {
            EXPECT_EQ(memcmp(img->rgb, reference->rgb, pipe_image_bytes(16, 12)), 0);
        }
    }
    EXPECT_STREQ(pipe_demosaic_name(0), "bilinear");
    EXPECT_STREQ(pipe_demosaic_name(1), "RCD");
    EXPECT_STREQ(pipe_demosaic_name(2), "AMaZE");
    // A number out of range gets the name of the method that would really run.
    EXPECT_STREQ(pipe_demosaic_name(-3), "bilinear");
}

TEST(PipeDevelop, EditWhiteBalance)
{
    RawPtr raw = noisy_raw(16, 12);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    float m[3] = {0, 0, 0};
    pipe_edit_wb_multipliers(raw.get(), &edit, m);
    // Exact equality holds because a neutral edit must leave the as-shot balance alone, not work
    // it out again with rounding. The byte comparison below relies on the same rule.
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[1], 1.0f);
    EXPECT_EQ(m[2], 1.0f);
    Image balanced(pipe_develop_base_balanced(raw.get(), 1, 0, &edit, nullptr));
    Image plain(pipe_develop_base_with(raw.get(), 1, 0, nullptr));
    ASSERT_TRUE(balanced && plain);
    EXPECT_EQ(memcmp(balanced->rgb, plain->rgb, pipe_image_bytes(16, 12)), 0);
    EXPECT_EQ(balanced->wb_applied[0], 1.0f);

    // Tint alone keeps the as-shot temperature: red and blue move together.
    edit.tint = 10;
    pipe_edit_wb_multipliers(raw.get(), &edit, m);
    EXPECT_FLOAT_EQ(m[1], 1.0f);
    EXPECT_NEAR(m[0], m[2], 1e-4f);
    EXPECT_GT(m[0], 1.0f);

    // A warmer target raises blue against red; the multipliers reach the image.
    edit.tint = 0;
    edit.temperature = 3000;
    pipe_edit_wb_multipliers(raw.get(), &edit, m);
    EXPECT_GT(m[2] / m[0], 1.0f);
    Image warm(pipe_develop_base_balanced(raw.get(), 1, 0, &edit, nullptr));
    ASSERT_TRUE(warm);
    // wb_applied records the edit's multipliers on the image itself, so later stages can tell
    // which balance the pixels already carry.
    for (int c = 0; c < 3; c++)
        EXPECT_FLOAT_EQ(warm->wb_applied[c], m[c]);
    // m still holds the warm multipliers, so the 1 shows that a null record writes neutral values.
    pipe_edit_wb_multipliers(nullptr, &edit, m);
    EXPECT_EQ(m[0], 1.0f);
}

TEST(PipeDevelop, Binned)
{
    RawPtr raw = raw_synth(6000, 4000, 2000);
    int status = -5;
    LogCapture log(LOG_NOTICE);
    // Plain halving would give 3000 pixels, over the limit of 1600. Binning by 2 takes two filter
    // blocks each way, so one output pixel covers 4 x 4 sensor pixels: 6000 / 4 = 1500 and 4000 /
    // 4 = 1000.
    Image img(pipe_develop_binned(raw.get(), 1600, &status));
    ASSERT_TRUE(img);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(img->width, 1500u);
    EXPECT_EQ(img->height, 1000u);
    EXPECT_TRUE(log.contains("developed 1500x1000 (binned by 2) in "));
    EXPECT_EQ(pipe_develop_binned(raw.get(), 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    // Shorter side below the block: 2 x 2 blocks.
    RawPtr strip = raw_synth(4000, 2, 2000);
    // The limit of 10 would ask for large blocks, but two rows hold just one filter block in
    // height. The block shrinks to fit, and the result is 2000 wide, well over the limit.
    Image s(pipe_develop_binned(strip.get(), 10, &status));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 2000u);
    EXPECT_EQ(s->height, 1u);
}

TEST(PipeDevelop, ScaleKeyAndSwitches)
{
    RawPtr raw = raw_synth(6000, 4, 0);
    // The images have no pixels because the scale comes from the widths alone: 3000 / 6000 is 0.5.
    PIPE_IMAGE half{3000, 2, nullptr, {1, 1, 1}}, full{6000, 4, nullptr, {1, 1, 1}};
    EXPECT_FLOAT_EQ(pipe_pixel_scale(raw.get(), &half), 0.5f);
    EXPECT_FLOAT_EQ(pipe_pixel_scale(raw.get(), &full), 1.0f);
    EXPECT_FLOAT_EQ(pipe_pixel_scale(nullptr, &full), 1.0f);
    EXPECT_EQ(pipe_look_key(), 27u);
    EXPECT_EQ(pipe_gamut_compress(), 1);
    pipe_set_gamut_compress(0);
    // 27 is 0x1B, and switching the compression off sets the top bit on it. The key therefore
    // differs between the two settings, and pictures made under one are not taken for the other.
    EXPECT_EQ(pipe_look_key(), 0x8000001Bu);
    // A non-zero value counts as on and reads back as 1. This also restores the setting the other
    // tests expect.
    pipe_set_gamut_compress(5);
    EXPECT_EQ(pipe_gamut_compress(), 1);
    EXPECT_EQ(pipe_look_key(), 27u);
}

// Each call must answer -1, which tells the caller to do the work on the processor, and must leave
// the image as it was. The checks are EXPECT and not ASSERT, so none of them returns early and the
// image is freed at the end.
TEST(Accel, EveryDoorDeclinesOnTheProcessor)
{
    EXPECT_EQ(accel_backend(), 0);
    EXPECT_STREQ(accel_backend_name(), "processor");
    EXPECT_STREQ(accel_backend_reason(), "");
    PIPE_IMAGE *img = pipe_image_new(8, 8);
    std::vector<float> mosaic(64, 0.5f), out(64);
    std::vector<uint16_t> strip(64, 1);
    int cfa[4] = {0, 1, 1, 2};
    ACCEL_EDIT_PASS pass{};
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    const int32_t settings[7] = {1, 0, 0, 0, 0, 0, 0};
    double grade = 0, ncc[25];
    EXPECT_EQ(accel_edit_pixels(img, &pass), -1);
    EXPECT_EQ(accel_demosaic(mosaic.data(), 8, 8, cfa, img), -1);
    EXPECT_EQ(accel_detail_apply(img, &edit), -1);
    EXPECT_EQ(accel_stack_combine(strip.data(), 8, 8, out.data(), settings, out.data()), -1);
    EXPECT_EQ(accel_stack_grade(mosaic.data(), 8, 8, 1, &grade), -1);
    EXPECT_EQ(accel_stack_ncc(mosaic.data(), mosaic.data(), 205, 205, 2, ncc), -1);
    // 8 x 8 pixels of three channels make 192 values, all zero when the image was made.
    for (int i = 0; i < 192; i++)
        EXPECT_EQ(img->rgb[i], 0.0f) << "the caller's data is untouched";
    pipe_image_free(&img);
}

} // namespace
