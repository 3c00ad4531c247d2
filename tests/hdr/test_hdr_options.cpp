// HDR merge options: defaults, the clamp every step applies, and the codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "hdr/hdr_options.h"

// Pins down the option values that the merge steps rely on: the defaults, the limits, and the
// texts for the result codes. Defaults fill a whole structure, clamping changes one in place, and
// the working copy joins the two by copying the caller's options, or the defaults when there are
// none, and clamping only the copy. Most tests therefore start from the defaults and change a few
// fields. Structures are filled with a byte pattern first where a field left unset must not go
// unnoticed.
TEST(HdrOptions, Defaults)
{
    HDR_OPTIONS o;
    memset(&o, 0x5a, sizeof o);
    hdr_options_defaults(&o);
    EXPECT_EQ(o.align, 2);
    EXPECT_EQ(o.max_angle, 30.0f);
    EXPECT_EQ(o.exposure, 0);
    EXPECT_EQ(o.reference, -1);
    EXPECT_EQ(o.deghost, 1);
    EXPECT_EQ(o.ghost_stops, 0.6f);
    EXPECT_EQ(o.ghost_spread, 3.0f);
    EXPECT_EQ(o.clip, 0.92f);
    EXPECT_EQ(o.tone, 0);
    EXPECT_EQ(o.tone_stops, 7.0f);
    EXPECT_EQ(o.detail, 1.0f);
    EXPECT_EQ(o.brightness, 0.0f);
    EXPECT_EQ(o.white, 0.85f);
    EXPECT_EQ(o.demosaic, 2);
    EXPECT_EQ(o.edit_balance, 0);
    EXPECT_EQ(o.frame_corrections, 1);
    EXPECT_EQ(o.result_edit, 0);
    EXPECT_EQ(o.lens_auto, 1);
    // The defaults must lie within their own limits, so clamping a copy of them may not change a
    // single byte.
    HDR_OPTIONS c = o;
    hdr_options_clamp(&c);
    EXPECT_EQ(memcmp(&c, &o, sizeof o), 0);
    // Both calls must accept null and simply return; there is nothing to check but that they do.
    hdr_options_defaults(nullptr);
    hdr_options_clamp(nullptr);
}

TEST(HdrOptions, ClampTable)
{
    // One field's rule: set spoils or changes the field, and check tells whether the clamp left
    // the right value. The lambdas capture nothing, which is what lets them be stored as plain
    // function pointers.
    struct Case {
        const char *what;
        void (*set)(HDR_OPTIONS *);
        bool (*check)(const HDR_OPTIONS &);
    };
    // Two kinds of rule appear here. A mode that does not exist falls back to its default, so
    // align 3 becomes 2 and tone 3 becomes 0, while a quantity moves to the nearest limit, so an
    // angle of 45 becomes 30. NaN has no nearest limit and must end at the lower one, 0.1 for
    // white.
    const Case cases[] = {
        {"align -1", [](HDR_OPTIONS *o) { o->align = -1; }, [](const HDR_OPTIONS &o) { return o.align == 2; }},
        {"align 3", [](HDR_OPTIONS *o) { o->align = 3; }, [](const HDR_OPTIONS &o) { return o.align == 2; }},
        {"align 1", [](HDR_OPTIONS *o) { o->align = 1; }, [](const HDR_OPTIONS &o) { return o.align == 1; }},
        {"tone -1", [](HDR_OPTIONS *o) { o->tone = -1; }, [](const HDR_OPTIONS &o) { return o.tone == 0; }},
        {"tone 3", [](HDR_OPTIONS *o) { o->tone = 3; }, [](const HDR_OPTIONS &o) { return o.tone == 0; }},
        {"tone 2", [](HDR_OPTIONS *o) { o->tone = 2; }, [](const HDR_OPTIONS &o) { return o.tone == 2; }},
        {"angle 45", [](HDR_OPTIONS *o) { o->max_angle = 45; }, [](const HDR_OPTIONS &o) { return o.max_angle == 30; }},
        {"angle -1", [](HDR_OPTIONS *o) { o->max_angle = -1; }, [](const HDR_OPTIONS &o) { return o.max_angle == 0; }},
        {"ghost stops 0", [](HDR_OPTIONS *o) { o->ghost_stops = 0; },
         [](const HDR_OPTIONS &o) { return o.ghost_stops == 0.1f; }},
        {"ghost stops 9", [](HDR_OPTIONS *o) { o->ghost_stops = 9; },
         [](const HDR_OPTIONS &o) { return o.ghost_stops == 4; }},
        {"spread 0.5", [](HDR_OPTIONS *o) { o->ghost_spread = 0.5f; },
         [](const HDR_OPTIONS &o) { return o.ghost_spread == 1; }},
        {"spread 9", [](HDR_OPTIONS *o) { o->ghost_spread = 9; },
         [](const HDR_OPTIONS &o) { return o.ghost_spread == 8; }},
        {"clip 0.2", [](HDR_OPTIONS *o) { o->clip = 0.2f; }, [](const HDR_OPTIONS &o) { return o.clip == 0.5f; }},
        {"clip 2", [](HDR_OPTIONS *o) { o->clip = 2; }, [](const HDR_OPTIONS &o) { return o.clip == 1; }},
        {"tone stops 0", [](HDR_OPTIONS *o) { o->tone_stops = 0; },
         [](const HDR_OPTIONS &o) { return o.tone_stops == 1; }},
        {"tone stops 30", [](HDR_OPTIONS *o) { o->tone_stops = 30; },
         [](const HDR_OPTIONS &o) { return o.tone_stops == 20; }},
        {"detail -1", [](HDR_OPTIONS *o) { o->detail = -1; }, [](const HDR_OPTIONS &o) { return o.detail == 0; }},
        {"detail 5", [](HDR_OPTIONS *o) { o->detail = 5; }, [](const HDR_OPTIONS &o) { return o.detail == 4; }},
        {"brightness -7", [](HDR_OPTIONS *o) { o->brightness = -7; },
         [](const HDR_OPTIONS &o) { return o.brightness == -6; }},
        {"brightness 7", [](HDR_OPTIONS *o) { o->brightness = 7; },
         [](const HDR_OPTIONS &o) { return o.brightness == 6; }},
        {"white 0", [](HDR_OPTIONS *o) { o->white = 0; }, [](const HDR_OPTIONS &o) { return o.white == 0.1f; }},
        {"white 2", [](HDR_OPTIONS *o) { o->white = 2; }, [](const HDR_OPTIONS &o) { return o.white == 1; }},
        {"white NaN", [](HDR_OPTIONS *o) { o->white = NAN; }, [](const HDR_OPTIONS &o) { return o.white == 0.1f; }},
        // Used as given.
        {"free fields", [](HDR_OPTIONS *o) { o->exposure = 7, o->reference = 99, o->deghost = -3, o->demosaic = 9,
                                             o->edit_balance = 4, o->frame_corrections = -2, o->result_edit = 5,
                                             o->lens_auto = 8; },
         [](const HDR_OPTIONS &o) {
             // These fields have no limits in the clamp, so even odd values must come through
             // unchanged; whoever reads them has to cope with any number.
             return o.exposure == 7 && o.reference == 99 && o.deghost == -3 && o.demosaic == 9 &&
                    o.edit_balance == 4 && o.frame_corrections == -2 && o.result_edit == 5 && o.lens_auto == 8;
         }},
    };
    for (const Case &c : cases) {
        HDR_OPTIONS o;
        // Starts afresh for each row, so that no row sees a value set by an earlier one.
        hdr_options_defaults(&o);
        c.set(&o);
        hdr_options_clamp(&o);
        EXPECT_TRUE(c.check(o)) << c.what;
    }
}

TEST(HdrOptions, StepsWorkOnTheirOwnCopy)
{
    HDR_OPTIONS given;
    hdr_options_defaults(&given);
    given.align = 9;
    given.clip = 3;
    // A snapshot taken after the bad values are set. The caller's structure must still hold 9 and
    // 3 afterwards, while the copy holds 2 and 1.
    const HDR_OPTIONS before = given;
    HDR_OPTIONS copy;
    hdr_options_working(&given, &copy);
    EXPECT_EQ(copy.align, 2);
    EXPECT_EQ(copy.clip, 1.0f);
    EXPECT_EQ(memcmp(&given, &before, sizeof given), 0);

    HDR_OPTIONS none, defaults;
    // The pattern ensures that the defaults found afterwards were written by the call and were not
    // there by chance.
    memset(&none, 0x5a, sizeof none);
    hdr_options_working(nullptr, &none);
    hdr_options_defaults(&defaults);
    EXPECT_EQ(memcmp(&none, &defaults, sizeof none), 0);
    // With nowhere to write, the call must return without touching anything.
    hdr_options_working(&given, nullptr);
}

TEST(HdrOptions, ErrorTexts)
{
    // The position in this list is the code itself, from 0 for success to 7 for a stopped merge,
    // so a new code belongs at the end and the loop's limit has to grow with it.
    const char *texts[] = {
        "merged",
        "an HDR merge takes two to nine frames",
        "a frame could not be read as a RAW file",
        "the frames are not all the same size, so not one bracket",
        "two frames have too little in common to measure their exposures",
        "the merge ran out of memory or a stage failed",
        "the merged TIFF could not be written",
        "the merge was stopped",
    };
    for (int c = 0; c < 8; c++)
        EXPECT_STREQ(hdr_strerror(c), texts[c]);
    // The first code past the table and a negative one must both get the general text, not read
    // outside the known range.
    EXPECT_STREQ(hdr_strerror(8), "unknown HDR merge error");
    EXPECT_STREQ(hdr_strerror(-1), "unknown HDR merge error");
}
