// Stack options, frame records and error codes.
#include <gtest/gtest.h>

#include <cstring>

#include "log_capture.h"
#include "stack/stack_options.h"

// Checks option records, the drizzle factor, file extensions and error texts against fixed tables.
// The record is treated as 25 consecutive int32_t values, so it is filled from and compared with
// plain arrays in field order. A field added to STACK_OPTIONS or moved within it therefore means
// reworking the arrays in Defaults and ClampTable. The tests share no state and can run in any
// order.
TEST(StackOptions, Defaults)
{
    STACK_OPTIONS o;
    // A non-zero fill makes a field that stack_options_defaults leaves unset show up in the memcmp
    // instead of passing as 0.
    memset(&o, 0x5a, sizeof o);
    stack_options_defaults(&o);
    const int32_t want[25] = {0, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(&o, want, sizeof want), 0);
    EXPECT_EQ(o.lens_auto_new, 1);
    // The defaults must already lie within the limits, so clamping a copy may not change a byte.
    STACK_OPTIONS c = o;
    stack_options_clamp(&c);
    EXPECT_EQ(memcmp(&c, &o, sizeof o), 0);
}

TEST(StackOptions, ClampTable)
{
    struct Case {
        const char *what;
        int32_t in[25];
        int32_t want[25];
    };
    // Numbers move to the nearest limit: field 6 turns -1 into 16 and 600 into 512. Choices fall
    // back instead: field 0 turns 4 into 0. In the comet rows field 20 is the mosaic and field 21
    // the comet; a mosaic of 5 becomes 1 and drops comet 2 to 0, while mosaic 0 keeps it.
    const Case cases[] = {
        {"all -1",
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {0, 1, 1, 1, 0, 1, 16, 1, 1, 1, 1, 2, 10, 10, 3, 1, 1, 0, 1, 10, 1, 0, 1, 1, 1}},
        {"all above",
         {4, 7, 600, 2, 2, 101, 600, 5, 3, 3, 2, 5, 250, 101, 21, 2, 2, 3, 4, 101, 0, 3, 2, 2, 2},
         {0, 1, 512, 1, 0, 100, 512, 4, 1, 1, 1, 2, 100, 100, 20, 1, 1, 0, 3, 100, 0, 0, 1, 1, 1}},
        {"in range",
         {3, 0, 200, 0, 1, 50, 128, 3, 0, 2, 0, 4, 7, 45, 10, 0, 0, 2, 3, 50, 0, 2, 0, 0, 0},
         {3, 0, 200, 0, 1, 50, 128, 3, 0, 2, 0, 4, 10, 45, 10, 0, 0, 2, 3, 50, 0, 2, 0, 0, 0}},
        // The comet rule reads the mosaic as it was given.
        {"comet 2, mosaic 5",
         {3, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 5, 2, 0, 0, 1},
         {3, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 1, 0, 0, 0, 1}},
        {"comet 1 alone",
         {3, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 0, 1, 0, 0, 1},
         {3, 1, 64, 1, 0, 25, 64, 2, 1, 1, 1, 2, 30, 30, 5, 1, 1, 0, 2, 80, 0, 1, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        STACK_OPTIONS o;
        // Copies sizeof o bytes, so the record may not outgrow the 100 bytes of the array.
        memcpy(&o, c.in, sizeof o);
        stack_options_clamp(&o);
        const int32_t *got = (const int32_t *)&o;
        for (int i = 0; i < 25; i++)
            EXPECT_EQ(got[i], c.want[i]) << c.what << ", field " << i;
    }
}

TEST(StackOptions, NullRecordIsLogged)
{
    LogCapture log;
    stack_options_defaults(nullptr);
    stack_options_clamp(nullptr);
    // The logged text quotes the checked condition, so renaming the parameter opts changes it.
    EXPECT_TRUE(log.contains("if( !(opts) ) assert at line")) << log.text();
}

TEST(StackOptions, DrizzleScale)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    EXPECT_EQ(stack_drizzle_scale(&o), 1); // aligned average
    o.drizzle = 1;
    o.drizzle_scale = 3;
    EXPECT_EQ(stack_drizzle_scale(&o), 1); // still not deep sky
    o.mode = STACK_MODE_DEEP_SKY;
    EXPECT_EQ(stack_drizzle_scale(&o), 3);
    o.drizzle_scale = 0;
    EXPECT_EQ(stack_drizzle_scale(&o), 1);
    // Out of range factors are limited on use, without a clamp before: 0 gives 1 and 9 gives 3.
    o.drizzle_scale = 9;
    EXPECT_EQ(stack_drizzle_scale(&o), 3);
    o.drizzle = 0;
    EXPECT_EQ(stack_drizzle_scale(&o), 1);
    EXPECT_EQ(stack_drizzle_scale(nullptr), 1);
}

TEST(StackOptions, FramesFiles)
{
    struct Case {
        const char *path;
        int want;
    };
    // The text after the last dot of the file name decides, in either case; a dot in a folder name
    // does not count.
    const Case cases[] = {
        {"/m/jupiter.ser", 1}, {"a.AVI", 1},       {"b.mp4", 1},         {"c.Mov", 1},
        {"d.mkv", 1},          {"e.m4v", 1},       {"clip.WebM", 1},     {"clip.webm.txt", 0},
        {"noext", 0},          {"/a.ser/frame", 0}, {"x.cr2", 0},         {nullptr, 0},
        {".ser", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stack_is_frames_file(c.path), c.want) << (c.path ? c.path : "(null)");
}

TEST(StackOptions, ErrorTexts)
{
    // The index is the error code, so the order here is fixed by the code values.
    const char *texts[] = {
        "no error",
        "invalid arguments",
        "a frame could not be decoded",
        "the frames are not all the same size",
        "a frame is not a RAW file and has no sensor data",
        "out of memory",
        "the stack was stopped",
        "no frame could be aligned to the first",
        "the stacked TIFF could not be written",
        "not a file of frames this program reads",
        "not enough free disk space for the deep-sky stack's cache",
        "no comet found moving against the stars",
    };
    for (int c = 0; c < 12; c++)
        EXPECT_STREQ(stack_strerror(c), texts[c]);
    // 12 is the first code past the table and -1 the last before it.
    EXPECT_STREQ(stack_strerror(12), "unknown error");
    EXPECT_STREQ(stack_strerror(-1), "unknown error");
}
