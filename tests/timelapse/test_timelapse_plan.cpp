// Time-lapse options, order, output size and frame plan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "timelapse/timelapse_plan.h"

namespace {

// The 0x5a fill makes a field that timelapse_settings_defaults leaves unset show up as a wrong
// value instead of a lucky zero.
TIMELAPSE_SETTINGS defaults()
{
    TIMELAPSE_SETTINGS s;
    memset(&s, 0x5a, sizeof s);
    timelapse_settings_defaults(&s);
    return s;
}

// Capture times in milliseconds, `step` apart, from a fixed start.
std::vector<int64_t> times_every(size_t n, int64_t step, int64_t start = 1700000000000LL)
{
    // times_every(3, 1000) gives the start, then 1 s and 2 s after it; already in ascending order.
    std::vector<int64_t> t(n);
    for (size_t i = 0; i < n; i++)
        t[i] = start + (int64_t)i * step;
    return t;
}

// Frees the plan when it goes out of scope, also when a failed ASSERT leaves the test early. It
// starts zeroed, so the destructor never sees stray pointers.
struct Plan {
    TIMELAPSE_PLAN p = {};
    ~Plan() { timelapse_plan_free(&p); }
};

} // namespace

// Pins the default values, then checks that clamping keeps them and that the field table points
// into the settings it was given.
TEST(TimelapseSettings, DefaultsClampAndFields)
{
    TIMELAPSE_SETTINGS s = defaults();
    EXPECT_EQ(s.gap_ms, 10000);
    EXPECT_EQ(s.series_min, 5);
    EXPECT_EQ(s.single_hold, 3.0f);
    EXPECT_EQ(s.series_frame, 0.1f);
    EXPECT_EQ(s.fade_single_single, 1.0f);
    EXPECT_EQ(s.fade_series_series, 0.5f);
    EXPECT_EQ(s.fps, 30);
    EXPECT_EQ(s.size, 3);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_EQ(s.codec, 0);
    EXPECT_EQ(s.quality, 70);
    EXPECT_EQ(s.draft, 0);
    EXPECT_STREQ(s.folder, "");
    EXPECT_STREQ(s.name, "timelapse");
    // The defaults must lie inside the clamp's own ranges, so a clamped copy is the same byte for
    // byte, texts included. The call returns the pointer it was given.
    TIMELAPSE_SETTINGS c = s;
    EXPECT_EQ(timelapse_settings_clamp(&c), &c);
    EXPECT_EQ(memcmp(&c, &s, sizeof s), 0);
    EXPECT_EQ(timelapse_settings_clamp(nullptr), nullptr);

    TIMELAPSE_FIELD rows[TIMELAPSE_FIELDS];
    // The fifteen numeric settings have a row each; the texts, folder and name, have none.
    EXPECT_EQ(timelapse_fields(&s, rows), 15);
    const char *keys[] = {"gap_ms", "series_min", "single_hold", "series_frame", "fade_single_single",
                          "fade_single_series", "fade_series_single", "fade_series_series", "fps", "width",
                          "height", "size", "codec", "quality", "draft"};
    // The order of the keys is part of the check. Each row has exactly one of its two pointers
    // set; rows 2 to 7, from single_hold to fade_series_series, are the real ones.
    for (int i = 0; i < 15; i++) {
        EXPECT_STREQ(rows[i].key, keys[i]);
        EXPECT_TRUE((rows[i].real == nullptr) != (rows[i].integer == nullptr)) << keys[i];
        EXPECT_EQ(rows[i].real != nullptr, i >= 2 && i <= 7) << keys[i];
    }
    // The rows point at the members of s itself, so a value written through a row lands in the
    // settings.
    EXPECT_EQ(rows[0].integer, &s.gap_ms);
    EXPECT_EQ(rows[7].real, &s.fade_series_series);
    EXPECT_EQ(rows[9].integer, &s.width);
    EXPECT_EQ(rows[11].integer, &s.size);
    EXPECT_EQ(rows[14].integer, &s.draft);
    // A missing argument gives a count of 0, not a negative error code as in timelapse_plan.
    EXPECT_EQ(timelapse_fields(nullptr, rows), 0);
    EXPECT_EQ(timelapse_fields(&s, nullptr), 0);
}

// Each case spoils the defaults in one respect, clamps them and looks at the outcome.
TEST(TimelapseSettings, ClampTable)
{
    // The lambdas capture nothing, which lets them convert to these plain function pointers.
    struct Case {
        const char *what;
        void (*set)(TIMELAPSE_SETTINGS *);
        bool (*check)(const TIMELAPSE_SETTINGS &);
    };
    // Numbers out of range go to the nearest bound, but a size or codec out of range goes back to
    // 0. Sides are also made even, downwards: 1001 becomes 1000 and 8191 becomes 8190. NaN
    // compares false with both bounds, so it has rows of its own and must end at the lower one.
    // Texts filled to the last byte have no terminator and must come back with one, at 1023 and
    // 255 characters.
    const Case cases[] = {
        {"gap", [](TIMELAPSE_SETTINGS *s) { s->gap_ms = -1; },
         [](const TIMELAPSE_SETTINGS &s) { return s.gap_ms == 0; }},
        {"gap high", [](TIMELAPSE_SETTINGS *s) { s->gap_ms = 90000000; },
         [](const TIMELAPSE_SETTINGS &s) { return s.gap_ms == 86400000; }},
        {"series min", [](TIMELAPSE_SETTINGS *s) { s->series_min = 1; },
         [](const TIMELAPSE_SETTINGS &s) { return s.series_min == 2; }},
        {"series min high", [](TIMELAPSE_SETTINGS *s) { s->series_min = 5000; },
         [](const TIMELAPSE_SETTINGS &s) { return s.series_min == 1000; }},
        {"hold NaN", [](TIMELAPSE_SETTINGS *s) { s->single_hold = NAN; },
         [](const TIMELAPSE_SETTINGS &s) { return s.single_hold == 0.01f; }},
        {"hold 0", [](TIMELAPSE_SETTINGS *s) { s->single_hold = 0; },
         [](const TIMELAPSE_SETTINGS &s) { return s.single_hold == 0.01f; }},
        {"hold inf", [](TIMELAPSE_SETTINGS *s) { s->single_hold = INFINITY; },
         [](const TIMELAPSE_SETTINGS &s) { return s.single_hold == 60; }},
        {"frame NaN", [](TIMELAPSE_SETTINGS *s) { s->series_frame = -NAN; },
         [](const TIMELAPSE_SETTINGS &s) { return s.series_frame == 0.01f; }},
        {"fades", [](TIMELAPSE_SETTINGS *s) { s->fade_single_single = -1, s->fade_single_series = 11,
                                             s->fade_series_single = NAN, s->fade_series_series = 2.5f; },
         [](const TIMELAPSE_SETTINGS &s) {
             // Below, above, NaN and in range, one fade each; 2.5 must pass through unchanged.
             return s.fade_single_single == 0 && s.fade_single_series == 10 && s.fade_series_single == 0 &&
                    s.fade_series_series == 2.5f;
         }},
        {"fps", [](TIMELAPSE_SETTINGS *s) { s->fps = 0; }, [](const TIMELAPSE_SETTINGS &s) { return s.fps == 1; }},
        {"fps high", [](TIMELAPSE_SETTINGS *s) { s->fps = 240; },
         [](const TIMELAPSE_SETTINGS &s) { return s.fps == 120; }},
        {"size", [](TIMELAPSE_SETTINGS *s) { s->size = 8; }, [](const TIMELAPSE_SETTINGS &s) { return s.size == 0; }},
        {"size 7", [](TIMELAPSE_SETTINGS *s) { s->size = 7; }, [](const TIMELAPSE_SETTINGS &s) { return s.size == 7; }},
        {"sides", [](TIMELAPSE_SETTINGS *s) { s->width = 1001, s->height = 3; },
         [](const TIMELAPSE_SETTINGS &s) { return s.width == 1000 && s.height == 16; }},
        {"sides high", [](TIMELAPSE_SETTINGS *s) { s->width = 9999, s->height = 8191; },
         [](const TIMELAPSE_SETTINGS &s) { return s.width == 8192 && s.height == 8190; }},
        {"codec", [](TIMELAPSE_SETTINGS *s) { s->codec = 5; },
         [](const TIMELAPSE_SETTINGS &s) { return s.codec == 0; }},
        {"codec -1", [](TIMELAPSE_SETTINGS *s) { s->codec = -1; },
         [](const TIMELAPSE_SETTINGS &s) { return s.codec == 0; }},
        {"quality", [](TIMELAPSE_SETTINGS *s) { s->quality = 101; },
         [](const TIMELAPSE_SETTINGS &s) { return s.quality == 100; }},
        {"draft", [](TIMELAPSE_SETTINGS *s) { s->draft = 3; },
         [](const TIMELAPSE_SETTINGS &s) { return s.draft == 1; }},
        {"empty name", [](TIMELAPSE_SETTINGS *s) { s->name[0] = 0; },
         [](const TIMELAPSE_SETTINGS &s) { return std::string(s.name) == "timelapse"; }},
        {"long texts",
         [](TIMELAPSE_SETTINGS *s) { memset(s->folder, 'f', sizeof s->folder), memset(s->name, 'n', sizeof s->name); },
         [](const TIMELAPSE_SETTINGS &s) { return strlen(s.folder) == 1023 && strlen(s.name) == 255; }},
    };
    for (const Case &c : cases) {
        // Fresh defaults for each case, so that one spoiled field cannot hide behind another.
        TIMELAPSE_SETTINGS s = defaults();
        c.set(&s);
        timelapse_settings_clamp(&s);
        EXPECT_TRUE(c.check(s)) << c.what;
    }
}

// Covers sizes taken from the photographs (0 and 1), fixed sizes, and the settings' own sides (7).
TEST(TimelapseSize, Resolve)
{
    struct Case {
        int size, own_w, own_h;
        std::vector<int> w, h;
        int want_w, want_h, want_rc;
    };
    // Too large a picture is scaled by its longer side, then both sides are made even: 9000 x 3000
    // gives 8192 x 2730.67, hence 2730, and 8000 x 12000 gives 5461.33 x 8192, hence 5460. A
    // photograph with either side 0 does not count; when none is left the answer is 1920 x 1080
    // with -1. An unknown size such as 9 gives the same picture but returns 0.
    const Case cases[] = {
        {0, 0, 0, {6000, 9000}, {4000, 3000}, 8192, 2730, 0},
        {1, 0, 0, {6000, 9000}, {4000, 3000}, 6000, 4000, 0},
        {1, 0, 0, {4000, 3000, 0}, {6000, 6000, 9000}, 4000, 6000, 0}, // first on ties; unknown skipped
        {0, 0, 0, {0, 5000}, {3000, 0}, 1920, 1080, -1},
        {0, 0, 0, {}, {}, 1920, 1080, -1},
        {2, 0, 0, {}, {}, 1280, 720, 0},
        {5, 0, 0, {}, {}, 3840, 2160, 0},
        {6, 0, 0, {}, {}, 7680, 4320, 0},
        {7, 1001, 777, {}, {}, 1000, 776, 0},
        {7, 8000, 12000, {}, {}, 5460, 8192, 0},
        {7, 3, 5, {}, {}, 16, 16, 0},
        {9, 0, 0, {}, {}, 1920, 1080, 0},
        {0, 0, 0, {1001}, {3}, 1000, 16, 0},
    };
    for (const Case &c : cases) {
        TIMELAPSE_SETTINGS s = defaults();
        s.size = c.size;
        s.width = c.own_w;
        s.height = c.own_h;
        int w = 0, h = 0;
        // An empty vector's data() may or may not be null, so null is passed outright to make the
        // case the same everywhere.
        int rc = timelapse_size_resolve(&s, c.w.empty() ? nullptr : c.w.data(), c.h.empty() ? nullptr : c.h.data(),
                                        c.w.size(), &w, &h);
        EXPECT_EQ(rc, c.want_rc) << c.size << " " << c.own_w;
        EXPECT_EQ(w, c.want_w) << c.size << " " << c.own_w;
        EXPECT_EQ(h, c.want_h) << c.size << " " << c.own_w;
    }
    // The 7s are markers: a call with bad arguments must leave the other outputs as they were.
    int w = 7, h = 7;
    TIMELAPSE_SETTINGS s = defaults();
    EXPECT_EQ(timelapse_size_resolve(nullptr, nullptr, nullptr, 0, &w, &h), -1);
    EXPECT_EQ(timelapse_size_resolve(&s, nullptr, nullptr, 0, nullptr, &h), -1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    EXPECT_STREQ(timelapse_size_name(0), "Widest photograph");
    EXPECT_STREQ(timelapse_size_name(5), "4K UHD");
    EXPECT_STREQ(timelapse_size_name(7), "Custom");
    // A number past the last name falls back to the name of size 0.
    EXPECT_STREQ(timelapse_size_name(8), "Widest photograph");
}

// A time of 0 means undated. The result holds indices into the times, not the times themselves.
TEST(TimelapseOrder, UndatedPhotographsComeLast)
{
    struct Case {
        std::vector<int64_t> times;
        std::vector<size_t> want;
    };
    // In the second case the dated ones go 1000, 2000, 3000 (indices 2, 4, 1), then the undated 0
    // and 3 in their given order.
    const Case cases[] = {
        {{5000}, {0}},
        {{0, 3000, 1000, 0, 2000}, {2, 4, 1, 0, 3}},
        {{2000, 1000, 2000, 1000}, {1, 3, 0, 2}}, // equal times keep their order
        {{0, 0, 0}, {0, 1, 2}},
        {{9000, 0, 8000}, {2, 0, 1}},
    };
    for (const Case &c : cases) {
        // 99 is no valid index here, so a slot left unwritten fails the comparison.
        std::vector<size_t> order(c.times.size(), 99);
        timelapse_order(c.times.data(), c.times.size(), order.data());
        EXPECT_EQ(order, c.want);
    }
}

// Checks the totals of each plan, then walks its entries to see that they add up to the same.
TEST(TimelapsePlan, Table)
{
    // total counts frames at the default 30 fps; the times must be in the order timelapse_order
    // gives, undated last.
    struct Case {
        const char *what;
        std::vector<int64_t> times;
        int64_t total;
        size_t singles, series, series_photos, fades;
    };
    // The 20 s pause is longer than the default gap of 10 s, so the ten photographs split into two
    // series.
    std::vector<int64_t> two_series = times_every(5, 1000);
    for (int64_t t : times_every(5, 1000, two_series.back() + 20000))
        two_series.push_back(t);
    std::vector<int64_t> undated = times_every(6, 1000);
    undated.push_back(0);
    // Four photographs are fewer than the five a series needs, so they are singles: 4 holds of 90
    // frames and 3 fades of 30 make 450. Ten in a series take 3 frames each, 30 in all, with no
    // fade between them.
    const Case cases[] = {
        {"ten photographs 1 s apart", times_every(10, 1000), 30, 0, 1, 10, 0},
        {"four photographs 1 s apart", times_every(4, 1000), 450, 4, 0, 0, 3},
        // 10 holds of 3 frames and one fade of 0.5 s.
        {"two series of five", two_series, 45, 0, 2, 10, 1},
        // A series of six, then an undated single held 3 s after a 0.5 s fade.
        {"an undated photograph is a single", undated, 18 + 15 + 90, 1, 1, 6, 1},
        {"one photograph", {0}, 90, 1, 0, 0, 0},
    };
    TIMELAPSE_SETTINGS s = defaults();
    for (const Case &c : cases) {
        Plan plan;
        ASSERT_EQ(timelapse_plan(c.times.data(), c.times.size(), &s, &plan.p), 0) << c.what;
        EXPECT_EQ(plan.p.total, c.total) << c.what;
        EXPECT_EQ(plan.p.singles, c.singles) << c.what;
        EXPECT_EQ(plan.p.series, c.series) << c.what;
        EXPECT_EQ(plan.p.series_photos, c.series_photos) << c.what;
        // next is the frame at which the following entry has to begin.
        size_t fades = 0;
        int64_t next = 0;
        for (size_t i = 0; i < plan.p.count; i++) {
            const TIMELAPSE_ENTRY &e = plan.p.frames[i];
            fades += e.kind == TIMELAPSE_FADE;
            EXPECT_EQ(e.first, next) << c.what << " entry " << i; // no gap, no overlap
            EXPECT_GT(e.frames, 0);
            // A fade runs from one photograph to the one after it; a hold names the same
            // photograph twice.
            EXPECT_EQ(e.to, e.kind == TIMELAPSE_FADE ? e.from + 1 : e.from);
            next = e.first + e.frames;
        }
        // With no gaps on the way, the end of the last entry is the length of the whole video.
        EXPECT_EQ(next, c.total) << c.what;
        EXPECT_EQ(fades, c.fades) << c.what;
    }
}

TEST(TimelapsePlan, SegmentsWithoutAFrame)
{
    // Holds of 0.01 s at 30 fps: most get no frame, yet their time counts,
    // so 100 of them still last one second.
    TIMELAPSE_SETTINGS s = defaults();
    s.series_frame = 0.01f;
    // 100 ms apart makes one series: 100 holds of 0.3 frame come to 30 frames. Rounding each hold
    // by itself would give 0 or 100.
    std::vector<int64_t> t = times_every(100, 100);
    Plan plan;
    ASSERT_EQ(timelapse_plan(t.data(), t.size(), &s, &plan.p), 0);
    EXPECT_EQ(plan.p.total, 30);
    // A hold that gets no frame is left out of the list, so there are fewer entries than
    // photographs.
    EXPECT_LT(plan.p.count, 100u);

    // Fades of 0 s make no entry.
    s = defaults();
    s.fade_single_single = 0;
    // A minute apart, past the 10 s gap, so these are three singles: 3 x 90 = 270 frames and 3
    // entries, holds only.
    std::vector<int64_t> singles = times_every(3, 60000);
    Plan p2;
    ASSERT_EQ(timelapse_plan(singles.data(), singles.size(), &s, &p2.p), 0);
    EXPECT_EQ(p2.p.count, 3u);
    EXPECT_EQ(p2.p.total, 270);

    // A short run inside a longer gap-free stretch: a run of three is
    // unmarked when five make a series, a run of five after it stays one.
    std::vector<int64_t> mixed = times_every(3, 1000);
    // The pause of 60 s ends the first run at three photographs, which then count as singles.
    for (int64_t v : times_every(5, 1000, mixed.back() + 60000))
        mixed.push_back(v);
    Plan p3;
    s = defaults();
    ASSERT_EQ(timelapse_plan(mixed.data(), mixed.size(), &s, &p3.p), 0);
    EXPECT_EQ(p3.p.singles, 3u);
    EXPECT_EQ(p3.p.series, 1u);
    EXPECT_EQ(p3.p.series_photos, 5u);
}

// Failing calls return -1, while an empty set of photographs is a valid, empty plan.
TEST(TimelapsePlan, BadArguments)
{
    TIMELAPSE_SETTINGS s = defaults();
    int64_t t[2] = {1000, 2000};
    TIMELAPSE_PLAN p;
    // Filled with garbage to prove that a failing call still clears the plan; otherwise a later
    // timelapse_plan_free would be handed a wild pointer.
    memset(&p, 0x5a, sizeof p);
    EXPECT_EQ(timelapse_plan(nullptr, 2, &s, &p), -1);
    EXPECT_EQ(p.frames, nullptr);
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(timelapse_plan(t, 2, nullptr, &p), -1);
    EXPECT_EQ(timelapse_plan(t, 2, &s, nullptr), -1);
    EXPECT_EQ(timelapse_plan(t, 0, &s, &p), 0);
    EXPECT_EQ(p.count, 0u);
    // Freeing must accept both a plan without entries and a null pointer.
    timelapse_plan_free(&p);
    timelapse_plan_free(nullptr);
}

// The weights match (i + 1) / (frames + 1): three frames give 1/4, 2/4 and 3/4. Neither 0 nor 1
// occurs within a fade, so none of its frames merely repeats a neighbouring hold.
TEST(TimelapsePlan, FadeWeights)
{
    EXPECT_FLOAT_EQ(timelapse_fade_weight(0, 3), 0.25f);
    EXPECT_FLOAT_EQ(timelapse_fade_weight(1, 3), 0.5f);
    EXPECT_FLOAT_EQ(timelapse_fade_weight(2, 3), 0.75f);
    // A fade of no or negative length answers 1, whatever the frame index.
    EXPECT_EQ(timelapse_fade_weight(0, 0), 1.0f);
    EXPECT_EQ(timelapse_fade_weight(5, -1), 1.0f);
}
