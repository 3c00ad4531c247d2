/*
 * Exercises the automatic corrections from single measurements up to the complete run: black and
 * exposure from a luminance spread, white balance from near-grey pixels, a tone loop that renders
 * and adjusts by turns, and the flag-driven run that combines them. Small pictures built pixel by
 * pixel give results that can be worked out by hand, and a scripted renderer takes the place of
 * the develop so that each edit the loop asks for can be inspected. Later tests develop sensor
 * frames, some synthetic with a light known from physics and one a real raw, and compare the
 * step-by-step route with the combined one. Refusals are checked by planting recognisable values
 * in the edit and expecting them back. The last test turns a model's colour curves into edit
 * curves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edit/edit_auto_run.h"
#include "edit/wb_temp.h"
#include "log_capture.h"
#include "model/model_seplut.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_output.h"
#include "raw_synth.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// The free function takes the address of a pointer, so the deleter passes its own by-value copy. A
// unique_ptr does not call its deleter for null, so a failed develop held in an Image needs no
// special handling.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

/* A w x h image whose pixel i (row-major) is fn(i). */
Image make_image(uint32_t w, uint32_t h, const std::function<void(size_t, float *)> &fn)
{
    // Pixels are packed as three floats with no gap between rows, which is why one running index
    // is enough. The index is size_t so that w * h is not multiplied in 32 bits.
    Image img(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h; i++)
        fn(i, img->rgb + i * 3);
    return img;
}

void grey(float *p, float v) { p[0] = p[1] = p[2] = v; }

std::unique_ptr<EDIT_PARAMS> neutral_edit() { return std::make_unique<EDIT_PARAMS>(); }

/* The level edit_auto_levels gives a luminance: the centre of its bin. */
float bin_centre(float l) { return ((float)(int)(l * 512.0f) + 0.5f) / 512.0f; }

/* A grey whose encoded (shown) value is s. */
float shown(float s) { return pipe_output_decode_srgb(s); }

} // namespace

TEST(EditAutoLevels, BlackAndExposureComeFromTheHalfPercentPoints)
{
    // Half the frame at luminance 0.1, half at 0.9: both 0.5% points sit there.
    Image two = make_image(40, 25, [](size_t i, float *p) { grey(p, i % 2 ? 0.9f : 0.1f); });
    // Contrast is set to an odd value beforehand, so that a levels step which reset the whole edit
    // would be caught.
    auto e = neutral_edit();
    e->contrast = 7.0f;
    ASSERT_EQ(edit_auto_levels(two.get(), e.get()), 0);
    // Expected values use bin centres because the measure is a histogram of 512 bins: 0.1 falls in
    // bin 51, centre 0.1006, and 0.9 in bin 460, centre 0.8994. The exposure brings the high point
    // to 0.92 after the black is taken off: log2(0.92 * 0.8994 / 0.7988) is about 0.05 EV.
    const float low = bin_centre(0.1f), high = bin_centre(0.9f);
    EXPECT_FLOAT_EQ(e->black_point, low);
    EXPECT_NEAR(e->exposure, std::log2(0.92 * (1 - low) / (high - low)), 1e-5);
    EXPECT_NEAR(e->exposure, 0.05f, 0.01f);
    EXPECT_EQ(e->contrast, 7.0f) << "only black and exposure change";

    // A few outliers below the 0.5% count do not move the points; black is
    // held at 0.5 and the exposure at +-5 EV.
    struct Case {
        // The frame has 1000 pixels, so 0.5% is 5. The first case puts 2 pixels at 0 and 2 at 1.9,
        // too few at either end to move a point. In the second, black would be about 0.6 and is
        // held at 0.5, and the exposure is then worked out from the held value, about 1.2 EV. In
        // the third, the points are 0.001 and 0.005, which would ask for nearly 8 EV and gives 5.
        const char *what;
        std::function<void(size_t, float *)> fill;
        float black, exposure;
    } cases[] = {
        {"outliers ignored",
         [](size_t i, float *p) { grey(p, i < 2 ? 0.0f : (i < 4 ? 1.9f : (i % 2 ? 0.9f : 0.1f))); }, low,
         std::log2(0.92f * (1 - low) / (high - low))},
        {"black at most 0.5", [](size_t i, float *p) { grey(p, i % 2 ? 0.7f : 0.6f); }, 0.5f,
         std::log2(0.92f * 0.5f / (bin_centre(0.7f) - 0.5f))},
        {"exposure at most +5 EV", [](size_t i, float *p) { grey(p, i % 2 ? 0.004f : 0.0f); }, bin_centre(0.0f),
         5.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img = make_image(40, 25, c.fill);
        auto edit = neutral_edit();
        ASSERT_EQ(edit_auto_levels(img.get(), edit.get()), 0);
        EXPECT_NEAR(edit->black_point, c.black, 1e-6);
        EXPECT_NEAR(edit->exposure, c.exposure, 1e-5);
    }
}

TEST(EditAutoLevels, AFrameWithoutRangeIsRefused)
{
    Image flat = make_image(30, 20, [](size_t, float *p) { grey(p, 0.4f); });
    // A single luminance puts both points in the same bin, leaving no distance to stretch. The
    // exposure of 1.5 is planted to show that the refusal writes nothing.
    auto e = neutral_edit();
    e->exposure = 1.5f;
    LogCapture log;
    EXPECT_EQ(edit_auto_levels(flat.get(), e.get()), -1);
    EXPECT_TRUE(log.contains("auto exposure: the frame has no range to work with")) << log.text();
    EXPECT_EQ(e->exposure, 1.5f);
    EXPECT_EQ(e->black_point, 0.0f);
    EXPECT_EQ(edit_auto_levels(nullptr, e.get()), -1);
    EXPECT_EQ(edit_auto_levels(flat.get(), nullptr), -1);
}

TEST(EditAutoWhite, GreyUnderACastGivesTheLightsTemperature)
{
    // The frame carries the matrix and as-shot multipliers that the estimate works from. Asking it
    // for the multipliers at 5500 K and dividing gives the colour that remains when grey under
    // that light is balanced for the as-shot light instead.
    WB_TEMP_FRAME frame;
    wb_temp_frame(nullptr, nullptr, &frame); // sRGB primaries, as shot at 6504 K
    float at[3];
    ASSERT_EQ(wb_temp_multipliers(&frame, at, 5500.0f, 0.0f), 0);
    // Grey lit at 5500 K and balanced as shot keeps this cast.
    const float kr = frame.as_shot[0] / at[0], kb = frame.as_shot[2] / at[2];
    Image cast = make_image(50, 40, [&](size_t i, float *p) {
        float g = 0.1f + 0.6f * (float)(i % 50) / 50.0f;
        // Each tenth pixel is strong red, 200 of the 2000, which leaves the 1800 that the log line
        // must report. Were the red counted as grey, both that number and the temperature would be
        // off.
        if (i % 10 == 0) { // some strong colour that must not count as grey
            p[0] = 0.8f, p[1] = 0.05f, p[2] = 0.05f;
            return;
        }
        p[0] = g * kr, p[1] = g, p[2] = g * kb;
    });
    auto e = neutral_edit();
    LogCapture log;
    ASSERT_EQ(edit_auto_white(cast.get(), frame.matrix, frame.as_shot, e.get()), 0);
    EXPECT_NEAR(e->temperature, 5500.0f, 25.0f);
    EXPECT_NEAR(e->tint, 0.0f, 1.0f);
    EXPECT_TRUE(log.contains("from 1800 pixels")) << log.text();

    // Refusals leave the edit as it was.
    float hot[4] = {1, 1, 1, 1}, magenta[4] = {1, 1, 1, 1};
    // A neutral picture means that the light was the one the multipliers stand for, so these two
    // sets make the estimate land on 16000 K and on tint 200. Both lie outside the 1500 to 15000 K
    // and +-150 tint that the real raw test accepts.
    ASSERT_EQ(wb_temp_multipliers(&frame, hot, 16000.0f, 0.0f), 0);
    ASSERT_EQ(wb_temp_multipliers(&frame, magenta, 6504.0f, 200.0f), 0);
    const float zero_matrix[3][3] = {};
    const float no_red[4] = {0, 1, 1, 1};
    Image neutral = make_image(20, 20, [](size_t i, float *p) { grey(p, 0.05f + 0.002f * (float)i); });
    Image colour = make_image(20, 20, [](size_t, float *p) { p[0] = 0.5f, p[1] = 0.1f, p[2] = 0.02f; });
    // No pixels and a null pixel pointer: the count of grey pixels has to come out as zero without
    // the data being read.
    PIPE_IMAGE empty = {0, 0, nullptr, {1, 1, 1}};
    struct Case {
        const char *what;
        const PIPE_IMAGE *img;
        const float (*matrix)[3];
        const float *mul;
        const char *logged;
    } cases[] = {
        {"16000 K", neutral.get(), frame.matrix, hot, nullptr},
        {"tint 200", neutral.get(), frame.matrix, magenta, nullptr},
        {"no grey", colour.get(), frame.matrix, frame.as_shot, "too little grey in the frame to judge the light by"},
        {"empty image", &empty, frame.matrix, frame.as_shot, "too little grey in the frame to judge the light by"},
        {"zero matrix", neutral.get(), zero_matrix, frame.as_shot, nullptr},
        {"zero multiplier", neutral.get(), frame.matrix, no_red, nullptr},
        {"no matrix", neutral.get(), nullptr, frame.as_shot, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto edit = neutral_edit();
        // 4321 K is planted so that a refusal which had already written its estimate, or reset the
        // edit, shows up. A null `logged` means that the case checks no message.
        edit->temperature = 4321.0f;
        LogCapture caught;
        EXPECT_EQ(edit_auto_white(c.img, c.matrix, c.mul, edit.get()), -1);
        EXPECT_EQ(edit->temperature, 4321.0f);
        EXPECT_EQ(edit->tint, 0.0f);
        if (c.logged) {
            EXPECT_TRUE(caught.contains(c.logged)) << caught.text();
        }
    }
}

namespace {

/* A stand-in for the develop: each render is made by `make` from the edit
   it is asked for, and every asked edit is kept. */
struct FakeRender {
    // `call` has the signature the tone loop expects, with the object itself passed through
    // `user`. It stores a copy of the edit before rendering, so a failing render is counted too.
    // The image is released from its unique_ptr, which makes the receiver its owner; null reports
    // a failed render.
    std::function<Image(const EDIT_PARAMS &)> make;
    std::vector<EDIT_PARAMS> asked;
    bool fail = false;
    static PIPE_IMAGE *call(const EDIT_PARAMS *e, void *user)
    {
        auto *self = static_cast<FakeRender *>(user);
        self->asked.push_back(*e);
        return self->fail ? nullptr : self->make(*e).release();
    }
};

/* A base with range and a single brightest pixel: nothing counts as clipped. */
Image plain_base() { return make_image(100, 100, [](size_t i, float *p) { grey(p, i ? 0.1f + 0.7f * (float)(i % 97) / 97.0f : 1.0f); }); }

} // namespace

TEST(EditAutoTone, HighlightsAreRecoveredThenExposureLowered)
{
    Image base = plain_base();
    // Every render keeps 1% white whatever the edit; the rest shows at 0.6.
    FakeRender r;
    // The fake ignores the edit, so no adjustment ever helps and the loop runs through its whole
    // series of remedies. 1% white is 100 pixels, against the single one in the base.
    r.make = [](const EDIT_PARAMS &) {
        return make_image(100, 100, [](size_t i, float *p) { grey(p, i % 100 == 0 ? 1.0f : shown(0.6f)); });
    };
    auto e = neutral_edit();
    e->temperature = 5100.0f;
    // Exposure and shadow darkening start away from zero because the loop must begin from a clean
    // tone: the first render is expected with both at 0, while the temperature has to survive.
    e->exposure = 2.0f;
    e->shadow_darken = 30.0f;
    LogCapture log;
    ASSERT_EQ(edit_auto_tone(base.get(), FakeRender::call, &r, e.get()), 0);
    // The edits expected render by render. Recovery goes up in steps of 20 until 60, and only then
    // does exposure drop, by 0.33 EV at a time and twice at most here, to -0.66. The sixth render
    // already shows the final values, so the renders and the logged rounds are both 6.
    struct Pass {
        float recovery, exposure;
    } want[] = {{0, 0}, {20, 0}, {40, 0}, {60, 0}, {60, -0.33f}, {60, -0.66f}};
    ASSERT_EQ(r.asked.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(r.asked[i].highlight_recovery, want[i].recovery);
        EXPECT_NEAR(r.asked[i].exposure, want[i].exposure, 1e-6);
        EXPECT_EQ(r.asked[i].temperature, 5100.0f) << "the rest of the edit is rendered as it is";
        EXPECT_EQ(r.asked[i].shadow_darken, 0.0f);
    }
    EXPECT_EQ(e->highlight_recovery, 60.0f);
    EXPECT_NEAR(e->exposure, -0.66f, 1e-6);
    EXPECT_EQ(e->shadow_darken, 0.0f);
    EXPECT_EQ(e->temperature, 5100.0f);
    // Finishing: no spread gives the most contrast, grey the most vibrance.
    EXPECT_EQ(e->contrast, 25.0f);
    EXPECT_EQ(e->vibrance, 20.0f);
    EXPECT_EQ(e->fill_light, 0.0f);
    EXPECT_GT(e->black_point, 0.0f);
    EXPECT_TRUE(log.contains("in 6 rounds")) << log.text();
}

TEST(EditAutoTone, ExposureStepsTowardsTheMiddleWithinItsRoundLimit)
{
    Image base = plain_base();
    struct Case {
        const char *what;
        // The first fake has a fifth of its pixels at 0.9, which blocks a raise although the rest
        // is dark. The second really answers: from 0.01 it needs log2(7.32), about 2.87 EV, more
        // than one step of 2 EV allows, so it is rendered at 0, at 2 and near 2.87. The third
        // stays bright whatever is asked, so the loop can end only at its limit; there the log
        // names 9 rounds for 8 renders.
        std::function<Image(const EDIT_PARAMS &)> make;
        size_t renders;
        float exposure, tolerance;
        const char *rounds;
    } cases[] = {
        {"dark with bright pixels already at 0.9: no raise",
         [](const EDIT_PARAMS &) {
             return make_image(100, 100, [](size_t i, float *p) { grey(p, shown(i % 5 ? 0.1f : 0.9f)); });
         },
         1, 0.0f, 0.0f, "in 1 rounds"},
        {"dark that answers to exposure: steps of at most 2 EV",
         [](const EDIT_PARAMS &w) {
             float v = 0.01f * std::exp2(w.exposure);
             return make_image(100, 100, [v](size_t, float *p) { grey(p, v); });
         },
         3, (float)std::log2(0.07323897 / 0.01), 0.1f, "in 3 rounds"},
        {"too bright whatever it is given: eight adjustments, clamped at -5 EV",
         [](const EDIT_PARAMS &) { return make_image(100, 100, [](size_t, float *p) { grey(p, shown(0.9f)); }); },
         8, -5.0f, 0.0f, "in 9 rounds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeRender r;
        r.make = c.make;
        auto e = neutral_edit();
        LogCapture log;
        ASSERT_EQ(edit_auto_tone(base.get(), FakeRender::call, &r, e.get()), 0);
        EXPECT_EQ(r.asked.size(), c.renders);
        // The small constant keeps the check usable for the cases with zero tolerance, where the
        // exposure must otherwise be exact.
        EXPECT_NEAR(e->exposure, c.exposure, c.tolerance + 1e-6);
        EXPECT_TRUE(log.contains(c.rounds)) << log.text();
    }
}

TEST(EditAutoTone, FailuresLeaveTheEditUnchanged)
{
    Image base = plain_base();
    Image flat = make_image(10, 10, [](size_t, float *p) { grey(p, 0.3f); });
    // One fake fails on its first render, which must end the loop without a second try. The other
    // would succeed, but its two cases expect no render at all: the base is judged before anything
    // is rendered.
    FakeRender failing;
    failing.fail = true;
    FakeRender fine;
    fine.make = [](const EDIT_PARAMS &) { return make_image(4, 4, [](size_t, float *p) { grey(p, 0.2f); }); };
    struct Case {
        const char *what;
        const PIPE_IMAGE *img;
        FakeRender *r;
        size_t renders;
    } cases[] = {
        {"render fails", base.get(), &failing, 1},
        {"base without range", flat.get(), &fine, 0},
        {"no base", nullptr, &fine, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two of the cases share one fake, so its record has to be emptied or the second would
        // count renders from the first.
        c.r->asked.clear();
        auto e = neutral_edit();
        e->exposure = 0.7f;
        e->contrast = -3.0f;
        EXPECT_EQ(edit_auto_tone(c.img, FakeRender::call, c.r, e.get()), -1);
        EXPECT_EQ(c.r->asked.size(), c.renders);
        EXPECT_EQ(e->exposure, 0.7f);
        EXPECT_EQ(e->contrast, -3.0f);
        EXPECT_EQ(e->black_point, 0.0f);
    }
    auto e = neutral_edit();
    EXPECT_EQ(edit_auto_tone(base.get(), nullptr, nullptr, e.get()), -1);
}

TEST(EditAutoTone, NonFinitePixelsDoNotUpsetTheMeasures)
{
    // Values that break sums, comparisons and conversion to a bin number: a NaN compares false
    // with everything, and an infinity or a negative falls outside a histogram.
    const float odd[] = {NAN, INFINITY, -INFINITY, -1.0f};
    auto with_odd = [&](float base_value) {
        return [=](size_t i, float *p) {
            grey(p, base_value + 0.5f * (float)(i % 50) / 50.0f);
            // Pixel 37k gets value k % 4 in channel k % 3, since 37 leaves a remainder of 1 with
            // both 4 and 3. All twelve pairings of value and channel therefore come up within 444
            // pixels, and the frame has 2400. Only one channel is spoiled at a time, so the other
            // two still look normal.
            if (i % 37 == 0)
                p[i % 3] = odd[i % 4];
        };
    };
    Image base = make_image(60, 40, with_odd(0.1f));
    FakeRender r;
    r.make = [&](const EDIT_PARAMS &) { return make_image(60, 40, with_odd(0.05f)); };
    auto e = neutral_edit();
    ASSERT_EQ(edit_auto_tone(base.get(), FakeRender::call, &r, e.get()), 0);
    for (float v : {e->exposure, e->black_point, e->highlight_recovery, e->fill_light, e->contrast, e->vibrance})
        EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_LE(r.asked.size(), (size_t)EDIT_AUTO_TONE_ROUNDS);
    auto w = neutral_edit();
    WB_TEMP_FRAME frame;
    wb_temp_frame(nullptr, nullptr, &frame);
    ASSERT_EQ(edit_auto_white(base.get(), frame.matrix, frame.as_shot, w.get()), 0);
    EXPECT_TRUE(std::isfinite(w->temperature) && std::isfinite(w->tint));
}

TEST(EditAutoRun, FlagsStatusTextsAndModeBits)
{
    // Sensor pictures developed for real: grey once balanced as shot, black,
    // and strong red with a ramp (no grey at all).
    RawPtr flat = raw_synth(64, 48, 0);
    RawPtr black = raw_synth(64, 48, 0);
    RawPtr red = raw_synth(64, 48, 0);
    for (uint32_t y = 0; y < flat->height; y++)
        for (uint32_t x = 0; x < flat->width; x++) {
            // Dividing by the channel's multiplier undoes the balance in advance: each site of the
            // flat frame comes to about 6000 once balanced. The red frame climbs from 500 to 6800
            // across its width while the other channels stay at 335 or less, which gives it range
            // but no grey.
            const size_t i = (size_t)y * flat->width + x;
            const int c = raw_cfa_color(flat.get(), y, x);
            flat->bayer[i] = (uint16_t)(6000.0f / flat->cam_mul[c]);
            red->bayer[i] = c == 0 ? (uint16_t)(500 + 100 * x) : (uint16_t)(20 + 5 * x);
        }
    Image flat_base(pipe_develop_base(flat.get(), 0, nullptr));
    Image black_base(pipe_develop_base(black.get(), 0, nullptr));
    Image red_base(pipe_develop_base(red.get(), 0, nullptr));
    ASSERT_TRUE(flat_base && black_base && red_base);

    const int ALL = EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    // `ran` is the returned mask and `mode_after` what is left of auto_mode, which starts with all
    // bits set. A mode that was asked for and could not run loses its bit. Exposure asked together
    // with adjust keeps its bit although it is not in `ran`, because adjust covers it. Adjust
    // counts as run when either half succeeds: the flat frame has white but no range, the red one
    // range but no white, the black one neither.
    struct Case {
        const char *what;
        const RAW_IMAGE *raw;
        const PIPE_IMAGE *base;
        int flags;
        int ran;
        int mode_after;
        std::string status;
    } cases[] = {
        {"nothing asked", flat.get(), flat_base.get(), 0, 0, ALL, ""},
        {"no picture", nullptr, flat_base.get(), ALL, 0, 0, "open a photograph first"},
        {"no base", flat.get(), nullptr, EDIT_AUTO_EXPOSURE, 0, ALL & ~EDIT_AUTO_EXPOSURE, "open a photograph first"},
        {"exposure on flat grey", flat.get(), flat_base.get(), EDIT_AUTO_EXPOSURE, 0, ALL & ~EDIT_AUTO_EXPOSURE,
         "Auto exposure: there is no range in this photograph to level"},
        {"adjust and exposure: only adjust runs, white found", flat.get(), flat_base.get(),
         EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST, EDIT_AUTO_ADJUST, ALL,
         "Auto adjust: exposure +0.00 EV, white balance set"},
        {"adjust with nothing to go by", black.get(), black_base.get(), EDIT_AUTO_ADJUST, 0,
         ALL & ~EDIT_AUTO_ADJUST, "Auto adjust: there is nothing in this photograph to set from"},
        {"AI without its model", flat.get(), flat_base.get(), EDIT_AUTO_AI, 0, ALL & ~EDIT_AUTO_AI,
         "AI Auto needs its model: View > Models..."},
        {"adjust without grey, then AI", red.get(), red_base.get(), EDIT_AUTO_ADJUST | EDIT_AUTO_AI,
         EDIT_AUTO_ADJUST, ALL & ~EDIT_AUTO_AI, "white balance left as shot; AI Auto needs its model: View > Models..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto e = neutral_edit();
        e->auto_mode = ALL;
        e->auto_pending = ALL;
        // Old text is put in the buffer so that the first case proves that the status is cleared
        // even when nothing was asked.
        char status[384] = "old text";
        LogCapture log(LOG_INFO);
        EXPECT_EQ(edit_auto_run(c.raw, c.base, e.get(), c.flags, status, sizeof status), c.ran);
        // Pending bits that were asked for are cleared whether or not the mode ran, so a mode that
        // cannot run is not tried over and over. Bits outside `flags` stay pending.
        EXPECT_EQ(e->auto_pending, ALL & ~c.flags);
        EXPECT_EQ(e->auto_mode, c.mode_after);
        // The red picture's exposure is not known beforehand: match the end.
        std::string s = status;
        if (c.raw == red.get())
            EXPECT_TRUE(s.starts_with("Auto adjust: exposure ") && s.ends_with(c.status)) << s;
        else
            EXPECT_EQ(s, c.status);
        // The modes that lost their bit, as the decimal mask the log line prints. The line is
        // checked only when there was both a raw and a base to work on.
        const int failed = ALL & ~c.mode_after;
        if (failed && c.raw && c.base) {
            EXPECT_TRUE(log.contains("auto modes " + std::to_string(failed) + " could not run: " + s)) << log.text();
        }
    }

    // A null buffer or a null edit.
    auto e = neutral_edit();
    // With no buffer the status has nowhere to go, and the call must still return normally; 0 is
    // the right answer because the AI mode has no model here.
    EXPECT_EQ(edit_auto_run(flat.get(), flat_base.get(), e.get(), EDIT_AUTO_AI, nullptr, 0), 0);
    EXPECT_EQ(edit_auto_run(flat.get(), flat_base.get(), nullptr, EDIT_AUTO_AI, nullptr, 0), 0);
}

namespace {

/* XYZ (Y = 1) of the light of a black body at t kelvin: the Planckian locus
   as fitted by Kim et al. (2002), valid from 1667 K to 25000 K. */
void blackbody_xyz(double t, double xyz[3])
{
    // The cubics give the chromaticity x from the temperature and y from x, with separate
    // coefficients either side of 4000 K and, for y, of 2222 K. At 5000 K, x is about 0.345 and y
    // 0.352.
    const double t2 = t * t, t3 = t2 * t;
    const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                               : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    const double y = t <= 2222   ? -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683
                     : t <= 4000 ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                                 : 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    // Scales the chromaticity to Y = 1, so temperature changes the colour and not the luminance.
    // At 5000 K this gives about (0.98, 1, 0.86).
    xyz[0] = x / y;
    xyz[1] = 1;
    xyz[2] = (1 - x - y) / y;
}

/* A sensor frame of a grey card under a black body at t kelvin, seen
   through the camera matrix `cam_xyz` (XYZ to camera): two patches of the
   card, one twice as bright, the brighter one's top channel at `level` of
   the sensor's range. */
void camera_of(const float m[3][3], const double xyz[3], double cam[3])
{
    for (int c = 0; c < 3; c++)
        cam[c] = m[c][0] * xyz[0] + m[c][1] * xyz[1] + m[c][2] * xyz[2];
}

RawPtr grey_card(double t, const float cam_xyz[3][3], double level)
{
    RawPtr raw = raw_synth(96, 64, 0);
    // The size is spelled out as a type because an array parameter is really a pointer, and sizeof
    // on it would give the pointer's size.
    memcpy(raw->cam_xyz, cam_xyz, sizeof(float[3][3]));
    // The camera's own balance missed the light by 20 mired, towards blue;
    // its colour matrix the usual way: camera from sRGB, rows scaled to one,
    // inverted.
    double shot_xyz[3], shot[3];
    // Mired is a million over kelvin. For 5500 K that is 181.8, less 20 is 161.8, or about 6180 K.
    // The shift is larger than the 2 % tolerance at each temperature tested, so simply returning
    // the camera's own balance would fail. The highest light, 10000 K, becomes 12500 K, still
    // inside the range of the fit.
    blackbody_xyz(1e6 / (1e6 / t - 20), shot_xyz);
    camera_of(cam_xyz, shot_xyz, shot);
    // Multipliers are relative to green, so green gets 1. Index 3 is the second green of the
    // sensor pattern and shares the value of index 1.
    for (int c = 0; c < 4; c++)
        raw->cam_mul[c] = (float)(shot[1] / shot[c == 3 ? 1 : c]);
    // Linear sRGB to XYZ. Multiplied by the camera matrix it gives camera from sRGB. Scaling each
    // row to a sum of one makes equal sRGB values give equal camera values, and the inverse keeps
    // that property, so balanced grey stays grey.
    const double xyz_rgb[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    double a[3][3];
    for (int i = 0; i < 3; i++) {
        double sum = 0;
        for (int j = 0; j < 3; j++) {
            a[i][j] = cam_xyz[i][0] * xyz_rgb[0][j] + cam_xyz[i][1] * xyz_rgb[1][j] + cam_xyz[i][2] * xyz_rgb[2][j];
            sum += a[i][j];
        }
        for (int j = 0; j < 3; j++)
            a[i][j] /= sum;
    }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Inverse by cofactors. The indices wrap around modulo 3, which brings the alternating signs
    // along without a separate factor: for i = 0, j = 1 the term is a[2][1] * a[0][2] - a[2][2] *
    // a[0][1], already negated. Rows follow j and columns follow i, which is the transpose that
    // the inverse needs.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            raw->rgb_cam[i][j] = (float)((a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det);
        }
    double xyz[3], cam[3];
    blackbody_xyz(t, xyz);
    camera_of(cam_xyz, xyz, cam);
    // Dividing by the strongest channel ties `level` to whichever channel is highest under this
    // light. At level 0.2 that channel reaches 0.2 of white in the right half and 0.1 in the left,
    // so nothing clips and the two patches give the tone step some range.
    const double top = std::max(cam[0], std::max(cam[1], cam[2]));
    for (uint32_t y = 0; y < raw->height; y++)
        for (uint32_t x = 0; x < raw->width; x++) {
            const int c = raw_cfa_color(raw.get(), y, x);
            const double patch = x < raw->width / 2 ? 0.5 : 1.0;
            const double v = raw->white * level * patch * cam[c == 3 ? 1 : c] / top;
            raw->bayer[(size_t)y * raw->width + x] = (uint16_t)std::lround(v);
        }
    return raw;
}

} // namespace

// The light's temperature comes from physics, not from the code under test:
// Auto adjust must find the light a grey card was lit by, however bright.
TEST(EditAutoRun, GreyCardUnderAKnownLightGivesItsTemperature)
{
    const float cam_xyz[3][3] = {{0.78f, 0.25f, -0.08f}, {-0.32f, 1.22f, 0.08f}, {0.03f, -0.18f, 1.05f}};
    for (double t : {2700.0, 3400.0, 4300.0, 5500.0, 6500.0, 8000.0, 10000.0})
        for (double level : {0.1, 0.2}) {
            SCOPED_TRACE(std::to_string(t) + " K at " + std::to_string(level));
            RawPtr raw = grey_card(t, cam_xyz, level);
            Image base(pipe_develop_base(raw.get(), 0, nullptr));
            ASSERT_TRUE(base);
            auto e = neutral_edit();
            char status[384] = "";
            LogCapture log(LOG_INFO);
            ASSERT_EQ(edit_auto_run(raw.get(), base.get(), e.get(), EDIT_AUTO_ADJUST, status, sizeof status),
                      EDIT_AUTO_ADJUST)
                << status;
            // The return value alone is not enough, because adjust also counts as run when the
            // white balance was left as shot.
            EXPECT_NE(std::string(status).find("white balance set"), std::string::npos) << status << log.text();
            // Within 2 % of the light, and no green or magenta cast.
            EXPECT_NEAR(e->temperature, t, 0.02 * t);
            EXPECT_NEAR(e->tint, 0.0f, 3.0f);
        }
}

TEST(EditAutoRun, AutoAdjustOnARealRawEndsWithinItsRounds)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    // The raw is a separately fetched sample, so the test is skipped where it is not present.
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RawPtr raw(raw_open(cr2.c_str(), &code));
    ASSERT_TRUE(raw) << raw_strerror(code);
    Image base(pipe_develop_base(raw.get(), 0, nullptr));
    ASSERT_TRUE(base);

    // The two steps one by one, counting the renders.
    WB_TEMP_FRAME frame;
    // Built from the raw's own matrix and multipliers. White comes before tone because the tone
    // loop renders with the temperature already in the edit; the other way round it would judge
    // differently coloured renders.
    wb_temp_frame(&raw->cam_xyz[0][0], raw->cam_mul, &frame);
    auto e = neutral_edit();
    LogCapture log(LOG_NOTICE);
    ASSERT_EQ(edit_auto_white(base.get(), frame.matrix, frame.as_shot, e.get()), 0) << log.text();
    EXPECT_GE(e->temperature, 1500.0f);
    EXPECT_LE(e->temperature, 15000.0f);
    EXPECT_GE(e->tint, -150.0f);
    EXPECT_LE(e->tint, 150.0f);

    // Rendering works on a reduced copy while the levels are measured on the full base. The exact
    // comparison at the end holds only while these steps match what the combined run does, so a
    // change to its order or sizes has to be repeated here.
    Image small(pipe_image_reduce(base.get(), 900, 900));
    ASSERT_TRUE(small);
    EXPECT_LE(small->width, 900u);
    EXPECT_LE(small->height, 900u);
    EDIT_AUTO_SOURCE source = {raw.get(), small.get()};
    // Passes each request on to the real renderer and counts it. It keeps only a pointer to
    // `source`, which in turn points at the raw and the reduced image, so all three have to
    // outlive the loop.
    struct Counted {
        EDIT_AUTO_SOURCE *source;
        int renders = 0;
        static PIPE_IMAGE *call(const EDIT_PARAMS *edit, void *user)
        {
            auto *self = static_cast<Counted *>(user);
            self->renders++;
            return auto_render(edit, self->source);
        }
    } counted{&source};
    ASSERT_EQ(edit_auto_tone(base.get(), Counted::call, &counted, e.get()), 0) << log.text();
    EXPECT_GE(counted.renders, 1);
    EXPECT_LE(counted.renders, EDIT_AUTO_TONE_ROUNDS);
    EXPECT_GE(e->exposure, -5.0f);
    EXPECT_LE(e->exposure, 5.0f);

    // The whole correction agrees and says so.
    auto whole = neutral_edit();
    whole->auto_mode = EDIT_AUTO_ADJUST;
    char status[384];
    EXPECT_EQ(edit_auto_run(raw.get(), base.get(), whole.get(), EDIT_AUTO_ADJUST, status, sizeof status),
              EDIT_AUTO_ADJUST);
    EXPECT_NE(std::string(status).find(", white balance set"), std::string::npos) << status;
    // Compared for equality, not closeness: both routes must perform the same calculation on the
    // same input.
    EXPECT_EQ(whole->temperature, e->temperature);
    EXPECT_EQ(whole->exposure, e->exposure);
    EXPECT_EQ(whole->auto_mode, EDIT_AUTO_ADJUST);
}

TEST(ModelSeplut, UsableCurvesAndTheirEditCurves)
{
    auto r = std::make_unique<MODEL_SEPLUT_RESULT>();
    // A straight line from -0.1 at point 0 to 1.1 at point 16. Because it is straight, sampling it
    // at other positions must still land on 1.2x - 0.1, for instance 0.5 at x = 0.5, however many
    // points the edit curve has.
    for (int ch = 0; ch < 3; ch++)
        for (int i = 0; i < MODEL_SEPLUT_POINTS; i++)
            r->curves[ch][i] = 1.2f * (float)i / 16.0f - 0.1f; // runs past both ends
    EXPECT_EQ(model_seplut_usable(r.get()), 1);
    auto e = neutral_edit();
    model_seplut_apply(r.get(), e.get());
    // The model gives one curve per colour channel, so the combined curve must be left without
    // points.
    EXPECT_EQ(e->curves[EDIT_CHANNEL_RGB].count, 0);
    for (int ch = EDIT_CHANNEL_RED; ch <= EDIT_CHANNEL_BLUE; ch++) {
        const EDIT_CURVE &c = e->curves[ch];
        ASSERT_EQ(c.count, EDIT_CURVE_POINTS);
        EXPECT_EQ(c.x[0], 0.0f);
        EXPECT_EQ(c.x[EDIT_CURVE_POINTS - 1], 1.0f);
        EXPECT_EQ(c.y[0], 0.0f) << "clamped";
        EXPECT_EQ(c.y[EDIT_CURVE_POINTS - 1], 1.0f) << "clamped";
        // Points held at 0 or 1 have left the line, so the comparison covers only those strictly
        // between.
        for (int i = 0; i < EDIT_CURVE_POINTS; i++)
            if (c.y[i] > 0.0f && c.y[i] < 1.0f) {
                EXPECT_NEAR(c.y[i], 1.2f * c.x[i] - 0.1f, 1e-5) << i;
            }
    }
    // Changing the last point alone leaves green going from -0.1 to 0.29 end to end. One unusable
    // channel is enough to reject the result, though red and blue are still good.
    r->curves[1][16] = r->curves[1][0] + 0.39f; // green spans too little
    EXPECT_EQ(model_seplut_usable(r.get()), 0);
    EXPECT_EQ(model_seplut_usable(nullptr), 0);
}
