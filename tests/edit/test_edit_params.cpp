/*
 * Exercises the edit record itself: its neutral value, the clamp that brings a record into range,
 * comparison, the list operations for plug-ins, layers, regions and curve points, and the
 * evaluation of curves, levels and the channel mixer. The usual pattern is to start from a neutral
 * record, set one thing, call the function and read the field back, often from a table with a row
 * for each rule. The clamp underlies much of the rest: comparison works on clamped copies, so the
 * clamp rules also decide which edits count as equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "edit/edit_params.h"

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// The record is ~90 KiB: tests keep it on the heap.
std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// Looks at raw bytes, padding included, so it is stricter than comparing fields: a negative zero,
// for example, would fail.
bool all_bytes_zero(const void *p, size_t n)
{
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

// Any bit pattern: the clamp must accept it.
void fill_random(EDIT_PARAMS *e, unsigned seed)
{
    std::mt19937 rng(seed);
    unsigned char *b = (unsigned char *)e;
    for (size_t i = 0; i < sizeof(*e); i++)
        b[i] = (unsigned char)rng();
    // Keep some counts in a plausible range so the lists get exercised too.
    e->nb_plugins = (int)(rng() % 16) - 2;
    e->nb_layers = (int)(rng() % 70) - 2;
    e->nb_regions = (int)(rng() % 10) - 1;
    for (auto &r : e->regions) {
        r.kind = (int)(rng() % 8);
        r.nb_dabs = (int)(rng() % 600) - 10;
    }
    for (auto &c : e->curves)
        c.count = (int)(rng() % 20) - 2;
}

} // namespace

TEST(EditParams, NeutralEditIsAllZeroAndDefault)
{
    auto e = std::make_unique<EDIT_PARAMS>();
    // Junk bytes come first, so the zeros found afterwards must have been written by
    // edit_params_defaults.
    memset((void *)e.get(), 0xab, sizeof(*e));
    EXPECT_EQ(edit_params_defaults(e.get()), e.get());
    EXPECT_TRUE(all_bytes_zero(e.get(), sizeof(*e)));
    EXPECT_EQ(edit_params_is_default(e.get()), 1);
    // Clamping spells out the lens's zero scale factors and nothing else.
    edit_params_clamp(e.get());
    EXPECT_EQ(e->lens.tca[0], 1);
    EXPECT_EQ(e->lens.tca[1], 1);
    e->lens.tca[0] = e->lens.tca[1] = 0;
    EXPECT_TRUE(all_bytes_zero(e.get(), sizeof(*e)));
    EXPECT_EQ(edit_params_defaults(nullptr), nullptr);
    EXPECT_EQ(edit_params_is_default(nullptr), 0);
    EXPECT_EQ(edit_params_equal(e.get(), nullptr), 0);
    EXPECT_EQ(edit_params_equal(nullptr, e.get()), 0);
    edit_params_clamp(nullptr);
}

TEST(EditParams, AutoNames)
{
    EXPECT_STREQ(edit_auto_name(1), "Auto exposure");
    EXPECT_STREQ(edit_auto_name(2), "Auto adjust");
    EXPECT_STREQ(edit_auto_name(4), "AI Auto");
    EXPECT_STREQ(edit_auto_name(3), "");
    EXPECT_STREQ(edit_auto_name(0), "");
}

// One row per rule: the field is set on a neutral edit, clamped, and read back.
TEST(EditParams, ClampTable)
{
    using Ref = std::function<float &(EDIT_PARAMS &)>;
    struct Case {
        const char *what;
        Ref field;
        float in, out;
    };
// The macro keeps a row on one line: FLD(e.tint) becomes a lambda that returns e.tint by
// reference, which serves both to set the input and to read the result.
#define FLD(expr) [](EDIT_PARAMS &e) -> float & { return expr; }
    // Several kinds of rule are mixed here. Plain ranges pull a value to the nearer end, and NaN
    // goes to the lower end. Some fields have a special 0 that stays although it is below the
    // range, such as temperature with 1500 to 15000 or the sharpen radius with 0.3 to 5. Others
    // choose their own replacement: NaN gives 0 for the luminance noise strength, a negative
    // strength becomes exactly -1, and a lens scale of 0 or NaN becomes 1.
    const Case cases[] = {
        {"temperature 0 stays", FLD(e.temperature), 0, 0},
        {"temperature low", FLD(e.temperature), 100, 1500},
        {"temperature NaN", FLD(e.temperature), NaN, 1500},
        {"temperature +inf", FLD(e.temperature), Inf, 15000},
        {"temperature -inf", FLD(e.temperature), -Inf, 1500},
        {"tint high", FLD(e.tint), 200, 150},
        {"tint NaN", FLD(e.tint), NaN, -150},
        {"exposure", FLD(e.exposure), 7, 5},
        {"exposure -inf", FLD(e.exposure), -Inf, -5},
        {"black point", FLD(e.black_point), 0.7f, 0.5f},
        {"fill light negative", FLD(e.fill_light), -3, 0},
        {"highlight recovery NaN", FLD(e.highlight_recovery), NaN, 0},
        {"shadow darken", FLD(e.shadow_darken), 101, 100},
        {"highlight boost", FLD(e.highlight_boost), 50, 50},
        {"whites", FLD(e.whites), -101, -100},
        {"toneeq", FLD(e.toneeq[8]), 3, 2},
        {"toneeq NaN", FLD(e.toneeq[0]), NaN, -2},
        {"stretch gradient 1.5", FLD(e.stretch_gradient), 1.5f, 2},
        {"stretch gradient 2.4", FLD(e.stretch_gradient), 2.4f, 2},
        {"stretch gradient -0.4", FLD(e.stretch_gradient), -0.4f, 0},
        {"stretch gradient 9", FLD(e.stretch_gradient), 9, 3},
        {"stretch gradient NaN", FLD(e.stretch_gradient), NaN, 0},
        {"stretch amount", FLD(e.stretch_amount), 120, 100},
        {"stretch black", FLD(e.stretch_black[2]), 0.6f, 0.5f},
        {"contrast", FLD(e.contrast), Inf, 100},
        {"tone white", FLD(e.tone_white), -500, -100},
        {"straighten", FLD(e.straighten), 50, 45},
        {"perspective", FLD(e.perspective_horizontal), -250, -200},
        {"sharpen amount", FLD(e.sharpen_amount), 400, 300},
        {"sharpen radius 0 stays", FLD(e.sharpen_radius), 0, 0},
        {"sharpen radius 0.1", FLD(e.sharpen_radius), 0.1f, 0.3f},
        {"sharpen radius 9", FLD(e.sharpen_radius), 9, 5},
        {"sharpen radius NaN", FLD(e.sharpen_radius), NaN, 0.3f},
        {"sharpen threshold", FLD(e.sharpen_threshold), 2, 1},
        {"wavelet gain", FLD(e.wavelet_gain[5]), 500, 400},
        {"wavelet denoise", FLD(e.wavelet_denoise[0]), -1, 0},
        {"clarity", FLD(e.clarity), 101, 100},
        {"vibrance", FLD(e.vibrance), -101, -100},
        {"hsl", FLD(e.hsl.lightness[7]), 300, 100},
        {"smooth amount", FLD(e.smooth_amount), 101, 100},
        {"smooth radius", FLD(e.smooth_radius), 13, 12},
        {"noise luminance -0.5", FLD(e.noise_luminance), -0.5f, -1},
        {"noise luminance 0", FLD(e.noise_luminance), 0, 0},
        {"noise luminance 150", FLD(e.noise_luminance), 150, 100},
        {"noise luminance NaN", FLD(e.noise_luminance), NaN, 0},
        {"noise chroma -3", FLD(e.noise_chroma), -3, -1},
        {"noise chroma -inf", FLD(e.noise_chroma), -Inf, -1},
        {"noise impulse", FLD(e.noise_impulse), 200, 100},
        {"noise banding", FLD(e.noise_banding), NaN, 0},
        {"saturation", FLD(e.saturation), 150, 100},
        {"balance warm", FLD(e.balance.warm[1]), -150, -100},
        {"balance tint", FLD(e.balance.tint[2]), 150, 100},
        {"grade lum global", FLD(e.grade_lum[3]), 150, 100},
        {"grade blend", FLD(e.grade_blend), -150, -100},
        {"mixer", FLD(e.mixer[5]), 150, 100},
        {"distortion", FLD(e.distortion), -150, -100},
        {"ca blue", FLD(e.ca_blue), 150, 100},
        {"defringe core", FLD(e.defringe_core), -5, 0},
        {"denoise keep", FLD(e.denoise_keep), 120, 100},
        {"lens tca 0", FLD(e.lens.tca[0]), 0, 1},
        {"lens tca 3", FLD(e.lens.tca[1]), 3, 2},
        {"lens tca NaN", FLD(e.lens.tca[0]), NaN, 1},
        {"lens tca 0.2", FLD(e.lens.tca[0]), 0.2f, 0.5f},
        {"lens tca linear", FLD(e.lens.tca[3]), -2, -1},
        {"lens distortion 0 stays", FLD(e.lens.distortion[0]), 0, 0},
        {"lens distortion", FLD(e.lens.distortion[4]), 5, 4},
        {"lens vignetting", FLD(e.lens.vignetting[2]), -5, -4},
    };
#undef FLD
    for (const Case &c : cases) {
        auto e = neutral();
        c.field(*e) = c.in;
        edit_params_clamp(e.get());
        EXPECT_EQ(c.field(*e), c.out) << c.what;
        // EXPECT_EQ treats -0 and 0 as equal, so the sign is checked separately. Rounding -0.4
        // could give -0, which would differ in the byte comparisons used in this file.
        EXPECT_FALSE(std::signbit(c.field(*e)) && c.out == 0) << c.what << ": negative zero";
    }
}

TEST(EditParams, ClampIntegerFields)
{
    struct Case {
        const char *what;
        int EDIT_PARAMS::*field;
        int in, out;
    };
    // A mode number out of range falls back to 0 and not to the nearest mode. Rotation wraps
    // modulo 4, so -1 gives 3 and 5 gives 1. A flag becomes 1 for a value other than 0. auto_mode
    // drops unknown bits, 9 = 8 + 1 giving 1, and drops bit 1 when bit 2 is set, so 3 gives 2 and
    // 7 gives 6, while 5 stays.
    const Case cases[] = {
        {"highlight mode -1", &EDIT_PARAMS::highlight_mode, -1, 0},
        {"highlight mode 3", &EDIT_PARAMS::highlight_mode, 3, 0},
        {"highlight mode 2", &EDIT_PARAMS::highlight_mode, 2, 2},
        {"tone mapper 7", &EDIT_PARAMS::tone_mapper, 7, 0},
        {"rotation -1", &EDIT_PARAMS::rotation, -1, 3},
        {"rotation 5", &EDIT_PARAMS::rotation, 5, 1},
        {"rotation 4", &EDIT_PARAMS::rotation, 4, 0},
        {"lens auto", &EDIT_PARAMS::lens_auto, 9, 1},
        {"flip horizontal", &EDIT_PARAMS::flip_horizontal, -4, 1},
        {"flip vertical", &EDIT_PARAMS::flip_vertical, 2, 1},
        {"dcp no look", &EDIT_PARAMS::dcp_no_look, 3, 1},
        {"dcp tone curve", &EDIT_PARAMS::dcp_tone_curve, -1, 1},
        {"denoise preview", &EDIT_PARAMS::denoise_preview, 5, 1},
        {"auto mode 3", &EDIT_PARAMS::auto_mode, 3, 2},
        {"auto mode 7", &EDIT_PARAMS::auto_mode, 7, 6},
        {"auto mode 9", &EDIT_PARAMS::auto_mode, 9, 1},
        {"auto mode 5", &EDIT_PARAMS::auto_mode, 5, 5},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        (*e).*c.field = c.in;
        edit_params_clamp(e.get());
        EXPECT_EQ((*e).*c.field, c.out) << c.what;
    }
    auto e = neutral();
    // A pending bit may stay only while its mode does. Mode 3 becomes 2, so pending 1 has lost its
    // mode; with mode 6, pending 0x7f is cut to 6.
    e->auto_mode = 3;
    e->auto_pending = 1;
    edit_params_clamp(e.get());
    EXPECT_EQ(e->auto_pending, 0);
    e->auto_mode = 6;
    e->auto_pending = 0x7f;
    edit_params_clamp(e.get());
    EXPECT_EQ(e->auto_pending, 6);
}

TEST(EditParams, ClampTextsEndInsideTheirFields)
{
    auto e = neutral();
    // The fields are filled to the last byte without a terminator, so strlen may be called only
    // after the clamp has put one there.
    memset(e->denoise_model, 'm', sizeof(e->denoise_model));
    memset(e->lens_profile_name, 'l', sizeof(e->lens_profile_name));
    memset(e->dcp_profile, 'd', sizeof(e->dcp_profile));
    edit_params_clamp(e.get());
    EXPECT_EQ(strlen(e->denoise_model), sizeof(e->denoise_model) - 1);
    EXPECT_EQ(strlen(e->lens_profile_name), sizeof(e->lens_profile_name) - 1);
    EXPECT_EQ(strlen(e->dcp_profile), sizeof(e->dcp_profile) - 1);
}

TEST(EditParams, ClampLevelsBlackPointWins)
{
    struct Case {
        EDIT_LEVELS in, out;
    };
    // The black point is limited to 0.95 and the white cut gets what is left up to 0.98: 0.9
    // leaves 0.08 of the 0.5 asked for. On the output side the two together may reach 1, so 0.7
    // with 0.6 becomes 0.7 with 0.3. Midtones run from -2 to 2, and NaN lands at the lower end.
    const Case cases[] = {
        {{0.9f, 0.5f, 0, 0, 0}, {0.9f, 0.98f - 0.9f, 0, 0, 0}},
        {{0, 0, 0, 0.7f, 0.6f}, {0, 0, 0, 0.7f, 1 - 0.7f}},
        {{1, 1, 3, 2, 2}, {0.95f, 0.98f - 0.95f, 2, 1, 0}},
        {{NaN, NaN, NaN, NaN, NaN}, {0, 0, -2, 0, 0}},
        {{0.1f, 0.2f, -0.5f, 0.1f, 0.2f}, {0.1f, 0.2f, -0.5f, 0.1f, 0.2f}},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        e->levels[2] = c.in;
        edit_params_clamp(e.get());
        const EDIT_LEVELS &l = e->levels[2];
        EXPECT_FLOAT_EQ(l.in_black, c.out.in_black);
        EXPECT_FLOAT_EQ(l.in_white_cut, c.out.in_white_cut);
        EXPECT_FLOAT_EQ(l.midtones, c.out.midtones);
        EXPECT_FLOAT_EQ(l.out_black, c.out.out_black);
        EXPECT_FLOAT_EQ(l.out_white_cut, c.out.out_white_cut);
    }
}

TEST(EditParams, ClampCrop)
{
    struct Case {
        EDIT_CROP in, out;
    };
    // Width and height are cut so that the frame ends at 1: x 0.5 with width 0.8 leaves 0.5. A
    // frame without width or height becomes four zeros, the neutral value, instead of an empty
    // picture. In the NaN row the origin goes to 0 and the size 2 to 1.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.8f, 0.2f}, {0.5f, 0.5f, 0.5f, 0.2f}},
        {{0.1f, 0.2f, 0, 0.5f}, {0, 0, 0, 0}},
        {{0.1f, 1, 0.5f, 0.5f}, {0, 0, 0, 0}}, // no height left
        {{NaN, NaN, 2, 2}, {0, 0, 1, 1}},
        {{0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        e->crop = c.in;
        edit_params_clamp(e.get());
        EXPECT_FLOAT_EQ(e->crop.x, c.out.x);
        EXPECT_FLOAT_EQ(e->crop.y, c.out.y);
        EXPECT_FLOAT_EQ(e->crop.w, c.out.w);
        EXPECT_FLOAT_EQ(e->crop.h, c.out.h);
    }
}

TEST(EditParams, ClampRegions)
{
    struct Case {
        const char *what;
        float low, high, low_out, high_out;
    };
    // Here the upper end wins: both are brought into 0 to 1 and low is held at or below high, so
    // 0.8 with 0.3 gives 0.3 twice. A NaN high becomes 0 and takes low with it.
    const Case ranges[] = {
        {"low above high", 0.8f, 0.3f, 0.3f, 0.3f},
        {"high zero", 0.5f, 0, 0, 0},
        {"low zero", 0, 1.5f, 0, 1},
        {"both over", 3, 4, 1, 1},
        {"NaN low", NaN, 0.6f, 0, 0.6f},
        {"NaN high", 0.4f, NaN, 0, 0},
    };
    for (const Case &c : ranges) {
        auto e = neutral();
        e->nb_regions = 1;
        edit_region_defaults(&e->regions[0], EDIT_REGION_RADIAL);
        e->regions[0].range_low = c.low;
        e->regions[0].range_high = c.high;
        edit_params_clamp(e.get());
        EXPECT_FLOAT_EQ(e->regions[0].range_low, c.low_out) << c.what;
        EXPECT_FLOAT_EQ(e->regions[0].range_high, c.high_out) << c.what;
    }

    // Three faulty regions are clamped in one pass: a linear one that carries dabs, one with an
    // unknown kind, and a brush with too many dabs. The data in region 4 lies beyond the count and
    // must be wiped, or two records meaning the same edit would differ byte by byte.
    auto e = neutral();
    e->nb_regions = 3;
    e->regions[0].kind = EDIT_REGION_LINEAR;
    e->regions[0].nb_dabs = 20;
    for (int i = 0; i < 20; i++)
        e->regions[0].dabs[i] = {0.5f, 0.5f, 0.1f, 1};
    e->regions[1].kind = 9;
    e->regions[1].nb_dabs = 1;
    e->regions[1].dabs[0] = {3, -5, 9, 2};
    e->regions[1].dabs[1] = {1, 1, 1, 1}; // beyond the count
    e->regions[2].kind = EDIT_REGION_BRUSH;
    e->regions[2].nb_dabs = 9999;
    e->regions[4].exposure = 1; // beyond the region count
    edit_params_clamp(e.get());
    EXPECT_EQ(e->regions[0].nb_dabs, 0);
    EXPECT_TRUE(all_bytes_zero(e->regions[0].dabs, sizeof(e->regions[0].dabs)));
    // Kind 9 becomes a brush, which is why this region keeps its dab while the linear one lost its
    // 20. Dab positions run from -1 to 2 and so may lie outside the picture.
    EXPECT_EQ(e->regions[1].kind, EDIT_REGION_BRUSH);
    EXPECT_EQ(e->regions[1].nb_dabs, 1);
    EXPECT_EQ(e->regions[1].dabs[0].x, 2);
    EXPECT_EQ(e->regions[1].dabs[0].y, -1);
    EXPECT_EQ(e->regions[1].dabs[0].radius, 2);
    EXPECT_EQ(e->regions[1].dabs[0].strength, 1);
    EXPECT_EQ(e->regions[1].dabs[1].x, 0);
    EXPECT_EQ(e->regions[2].nb_dabs, EDIT_MAX_DABS);
    EXPECT_EQ(e->regions[4].exposure, 0);

    // A count that is too high is cut to the limit, while a negative one means none and wipes the
    // whole array.
    e->nb_regions = 50;
    edit_params_clamp(e.get());
    EXPECT_EQ(e->nb_regions, EDIT_MAX_REGIONS);
    e->nb_regions = -4;
    edit_params_clamp(e.get());
    EXPECT_EQ(e->nb_regions, 0);
    EXPECT_TRUE(all_bytes_zero(e->regions, sizeof(e->regions)));
}

TEST(EditParams, ClampPluginsAndLayers)
{
    auto e = neutral();
    e->nb_plugins = 2;
    EDIT_PLUGIN &p = e->plugins[0];
    memset(p.id, 'x', sizeof(p.id));
    p.enabled = 7;
    p.nb_values = 20;
    // A plug-in value outside the wide allowed range becomes 0 instead of the nearest limit.
    p.values[0] = 1e10f;
    p.values[1] = NaN;
    p.values[2] = -1e9f; // not strictly inside
    p.values[3] = 123.5f;
    p.nb_texts = 9;
    memset(p.texts[2], 't', sizeof(p.texts[2]));
    p.nb_colors = 2;
    p.colors[0][0] = 2;
    p.colors[0][1] = NaN;
    p.colors[3][0] = 0.5f; // beyond the count
    EDIT_PLUGIN &q = e->plugins[1];
    // A negative colour count means none, so the colours set below are wiped although their values
    // are in range.
    q.nb_colors = -1;
    q.nb_values = 2;
    q.values[5] = 4; // beyond the count
    for (auto &c : q.colors)
        c[0] = c[1] = 0.5f;
    e->plugins[5].enabled = 1; // beyond the slot count
    edit_params_clamp(e.get());
    EXPECT_EQ(strlen(p.id), 31u);
    EXPECT_EQ(p.enabled, 1);
    EXPECT_EQ(p.nb_values, 16);
    EXPECT_EQ(p.values[0], 0);
    EXPECT_EQ(p.values[1], 0);
    EXPECT_EQ(p.values[2], 0);
    EXPECT_EQ(p.values[3], 123.5f);
    EXPECT_EQ(p.nb_texts, 3);
    EXPECT_EQ(strlen(p.texts[2]), 511u);
    EXPECT_EQ(p.colors[0][0], 1);
    EXPECT_EQ(p.colors[0][1], 0);
    EXPECT_EQ(p.colors[3][0], 0);
    EXPECT_EQ(q.nb_colors, 0);
    EXPECT_TRUE(all_bytes_zero(q.colors, sizeof(q.colors)));
    EXPECT_EQ(q.values[5], 0);
    EXPECT_EQ(e->plugins[5].enabled, 0);
    e->nb_plugins = 40;
    edit_params_clamp(e.get());
    EXPECT_EQ(e->nb_plugins, EDIT_MAX_PLUGINS);

    auto l = neutral();
    l->nb_layers = 100;
    // Kind 9 falls back to EDIT_LAYER_SPOT; positions, radius and opacity are brought into 0 to 1
    // with NaN as 0, and the two flags become 1.
    l->layers[0] = {9, 3, 2, -1, NaN, 0.5f, 4, 0.2f, 1.5f, 4};
    edit_params_clamp(l.get());
    EXPECT_EQ(l->nb_layers, EDIT_MAX_LAYERS);
    const EDIT_LAYER &y = l->layers[0];
    EXPECT_EQ(y.kind, EDIT_LAYER_SPOT);
    EXPECT_EQ(y.enabled, 1);
    EXPECT_EQ(y.x, 1);
    EXPECT_EQ(y.y, 0);
    EXPECT_EQ(y.source_x, 0);
    EXPECT_EQ(y.source_y, 0.5f);
    EXPECT_EQ(y.radius, 1);
    EXPECT_EQ(y.opacity, 1);
    EXPECT_EQ(y.hidden, 1);
    l->nb_layers = 1;
    l->layers[1].x = 0.5f;
    edit_params_clamp(l.get());
    EXPECT_EQ(l->layers[1].x, 0);
}

TEST(EditParams, ClampSortsAndThinsCurves)
{
    auto e = neutral();
    EDIT_CURVE &c = e->curves[1];
    // Sorting by x must carry y along: x 0.9, 0.1, 0.5 with y 0.1, 0.2, 0.3 becomes x 0.1, 0.5,
    // 0.9 with y 0.2, 0.3, 0.1.
    c.count = 3;
    c.x[0] = 0.9f, c.y[0] = 0.1f;
    c.x[1] = 0.1f, c.y[1] = 0.2f;
    c.x[2] = 0.5f, c.y[2] = 0.3f;
    c.x[5] = 0.7f; // beyond the count
    edit_params_clamp(e.get());
    ASSERT_EQ(c.count, 3);
    EXPECT_EQ(c.x[0], 0.1f);
    EXPECT_EQ(c.y[0], 0.2f);
    EXPECT_EQ(c.x[1], 0.5f);
    EXPECT_EQ(c.y[1], 0.3f);
    EXPECT_EQ(c.x[2], 0.9f);
    EXPECT_EQ(c.y[2], 0.1f);
    EXPECT_EQ(c.x[5], 0);

    // Of two points closer than 1e-6 the later one stays.
    EDIT_CURVE &d = e->curves[0];
    d = {};
    // The first two are about 1e-7 apart, so they become one point, 0.8 moves down to index 1 and
    // the slot it left is zeroed.
    d.count = 3;
    d.x[0] = 0.2f, d.y[0] = 0.1f;
    d.x[1] = 0.2000001f, d.y[1] = 0.9f;
    d.x[2] = 0.8f, d.y[2] = 0.5f;
    edit_params_clamp(e.get());
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.x[0], 0.2000001f);
    EXPECT_EQ(d.y[0], 0.9f);
    EXPECT_EQ(d.x[1], 0.8f);
    EXPECT_EQ(d.x[2], 0);

    // Out of range and NaN points all land on 0 and collapse into one.
    EDIT_CURVE &r = e->curves[3];
    r = {};
    // The count 40 is cut to the 16 points the arrays hold, NaN and -1 both become 0, and the
    // thinning leaves a single point.
    r.count = 40;
    for (int i = 0; i < 16; i++)
        r.x[i] = i % 2 ? NaN : -1.0f;
    edit_params_clamp(e.get());
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.x[0], 0);
}

TEST(EditParams, ClampIsIdempotentOnAnyBits)
{
    auto e = std::make_unique<EDIT_PARAMS>();
    auto again = std::make_unique<EDIT_PARAMS>();
    for (unsigned seed = 1; seed <= 40; seed++) {
        fill_random(e.get(), seed);
        auto raw = std::make_unique<EDIT_PARAMS>(*e);
        edit_params_clamp(e.get());
        *again = *e;
        edit_params_clamp(again.get());
        // memcmp demands the same bits, so a second clamp must not move a value even by rounding.
        // A failing seed can be run again, because the generator gives the same bytes for the same
        // seed.
        ASSERT_EQ(memcmp(e.get(), again.get(), sizeof(*e)), 0) << "seed " << seed;
        // Comparison clamps its copies, so an edit equals its own clamped form.
        EXPECT_EQ(edit_params_equal(raw.get(), e.get()), 1) << "seed " << seed;
        EXPECT_EQ(edit_params_equal(e.get(), e.get()), 1) << "seed " << seed;
    }
}

TEST(EditParams, EqualSeesEveryStoredFieldOfTheHead)
{
    // Each 4-byte word before the plug-in list, set to a value that survives
    // clamping, must make the edit differ, except the render-time flag. Text
    // bytes after the terminator do not count, so a text is probed only with a
    // first byte that is not zero.
    auto base = neutral();
    // This is the untouched record after the clamp. A probe that clamps to these same bytes was
    // undone by the clamp and proves nothing, so the loop skips it.
    auto base_clamped = neutral();
    edit_params_clamp(base_clamped.get());
    // Tells whether a probe must be skipped. A later word of a text lies behind the terminator of
    // an empty text. For the first word the float probe is useless: 0.25 is stored as 0x3E800000,
    // whose first byte on a little-endian machine is 0, so the text would stay empty. The int 1
    // starts with a byte of 1 and makes a text of one character.
    auto inside_text = [](size_t off, int kind) {
        struct Span {
            size_t start, size;
        };
        const Span texts[] = {{offsetof(EDIT_PARAMS, denoise_model), EDIT_MODEL_NAME_SIZE},
                              {offsetof(EDIT_PARAMS, lens_profile_name), EDIT_LENS_NAME_SIZE},
                              {offsetof(EDIT_PARAMS, dcp_profile), EDIT_CAMERA_PROFILE_SIZE}};
        for (const Span &t : texts)
            if (off >= t.start && off < t.start + t.size && (off > t.start || kind == 0))
                return true;
        return false;
    };
    auto e = neutral();
    auto clamped = neutral();
    const size_t head = offsetof(EDIT_PARAMS, nb_plugins);
    // Two probes are needed because the loop does not know the type of a word. 0.25 suits float
    // fields, and 1 is a valid flag or mode; read as a float, the int 1 is a tiny number just
    // above 0.
    const float probe_f = 0.25f;
    const int probe_i = 1;
    int probes = 0;
    // The walk stops at the plug-in count; the lists are covered by the next test. Steps of 4 rely
    // on the fields before it being 4-byte numbers or texts.
    for (size_t off = 0; off < head; off += 4) {
        for (int kind = 0; kind < 2; kind++) {
            if (inside_text(off, kind))
                continue;
            edit_params_defaults(e.get());
            if (kind == 0)
                memcpy((char *)e.get() + off, &probe_f, 4);
            else
                memcpy((char *)e.get() + off, &probe_i, 4);
            *clamped = *e;
            edit_params_clamp(clamped.get());
            if (memcmp(clamped.get(), base_clamped.get(), sizeof(*clamped)) == 0)
                continue;
            probes++;
            // denoise_preview survives the clamp and so gets this far, but it steers rendering and
            // is not part of the edit, so here the records must count as equal.
            bool render_flag = off == offsetof(EDIT_PARAMS, denoise_preview);
            EXPECT_EQ(edit_params_equal(base.get(), e.get()), render_flag ? 1 : 0) << "offset " << off;
        }
    }
    // Guards against a loop that passes because nearly all probes were skipped.
    EXPECT_GT(probes, 250);
}

TEST(EditParams, EqualIgnoresRenderFlagsAndTails)
{
    // One layer, one region, one plug-in and one curve point give the record both used parts and
    // tails behind them to alter.
    auto a = neutral();
    a->nb_layers = 1;
    edit_layer_defaults(&a->layers[0], EDIT_LAYER_HEAL);
    a->nb_regions = 1;
    edit_region_defaults(&a->regions[0], EDIT_REGION_LINEAR);
    a->nb_plugins = 1;
    strcpy(a->plugins[0].id, "fx");
    a->plugins[0].nb_values = 1;
    a->plugins[0].values[0] = 3;
    a->curves[0].count = 1;
    auto b = std::make_unique<EDIT_PARAMS>(*a);
    b->denoise_preview = 1;
    b->layers[0].hidden = 1;
    b->regions[0].show_mask = 1;
    b->regions[0].colour_range[0] = 1; // no colour range in use
    b->plugins[0].values[4] = 9;      // beyond nb_values
    b->plugins[0].texts[0][0] = 'q';  // beyond nb_texts
    b->curves[0].x[3] = 0.5f;         // beyond count
    b->layers[3].x = 0.5f;            // beyond nb_layers
    EXPECT_EQ(edit_params_equal(a.get(), b.get()), 1);

    auto d = neutral();
    d->denoise_preview = 1;
    EXPECT_EQ(edit_params_is_default(d.get()), 1);
    // Comparison sees clamped values: rotation 4 is 0, exposure 7 is 5, and a noise strength of -3
    // is -1. d still carries denoise_preview during these checks.
    d->rotation = 4;
    EXPECT_EQ(edit_params_is_default(d.get()), 1);
    d->exposure = 7;
    auto f = neutral();
    f->exposure = 5;
    EXPECT_EQ(edit_params_equal(d.get(), f.get()), 1);
    d->noise_chroma = -3;
    f->noise_chroma = -1;
    EXPECT_EQ(edit_params_equal(d.get(), f.get()), 1);

    // Differences inside the lists are seen.
    struct Change {
        const char *what;
        std::function<void(EDIT_PARAMS &)> apply;
    };
    // The counterpart of the ignored tails: a row changes something in the used part or a count,
    // and that one difference must be enough. Pending is set together with its mode, as the clamp
    // would drop it alone.
    const Change changes[] = {
        {"layer source", [](EDIT_PARAMS &e) { e.layers[0].source_x = 0.3f; }},
        {"layer count", [](EDIT_PARAMS &e) { e.nb_layers = 0; }},
        {"region exposure", [](EDIT_PARAMS &e) { e.regions[0].exposure = 1; }},
        {"region selective colour", [](EDIT_PARAMS &e) { e.regions[0].hsl.lightness[7] = 5; }},
        {"region colour range on", [](EDIT_PARAMS &e) { e.regions[0].has_colour_range = 1; }},
        {"region colour amount", [](EDIT_PARAMS &e) { e.regions[0].colour_amount = 0.1f; }},
        {"region range", [](EDIT_PARAMS &e) { e.regions[0].range_smooth = 0.1f; }},
        {"plug-in value", [](EDIT_PARAMS &e) { e.plugins[0].values[0] = 4; }},
        {"plug-in id", [](EDIT_PARAMS &e) { e.plugins[0].id[1] = 'y'; }},
        {"plug-in switched on", [](EDIT_PARAMS &e) { e.plugins[0].enabled = 1; }},
        {"curve point", [](EDIT_PARAMS &e) { e.curves[0].y[0] = 0.5f; }},
        {"levels", [](EDIT_PARAMS &e) { e.levels[3].midtones = 0.5f; }},
        {"crop", [](EDIT_PARAMS &e) { e.crop = {0.1f, 0.1f, 0.5f, 0.5f}; }},
        {"lens", [](EDIT_PARAMS &e) { e.lens.tca[4] = 0.1f; }},
        {"model name", [](EDIT_PARAMS &e) { strcpy(e.denoise_model, "m"); }},
        {"profile name", [](EDIT_PARAMS &e) { strcpy(e.dcp_profile, "p"); }},
        {"lens name", [](EDIT_PARAMS &e) { strcpy(e.lens_profile_name, "l"); }},
        {"auto pending", [](EDIT_PARAMS &e) { e.auto_mode = 1, e.auto_pending = 1; }},
    };
    for (const Change &c : changes) {
        auto g = std::make_unique<EDIT_PARAMS>(*a);
        c.apply(*g);
        EXPECT_EQ(edit_params_equal(a.get(), g.get()), 0) << c.what;
    }

    // A dab needs a brush region, since the clamp empties the dabs of a linear region like the one
    // above and the change would vanish.
    auto brush = neutral();
    brush->nb_regions = 1;
    edit_region_defaults(&brush->regions[0], EDIT_REGION_BRUSH);
    EDIT_DAB dab = {0.5f, 0.5f, 0.1f, 1};
    edit_region_add_dab(&brush->regions[0], &dab);
    auto other = std::make_unique<EDIT_PARAMS>(*brush);
    other->regions[0].dabs[0].strength = 0.5f;
    EXPECT_EQ(edit_params_equal(brush.get(), other.get()), 0);
}

TEST(EditParams, TheUnchangedLensIsEqualHoweverSpelled)
{
    EDIT_LENS plain;
    edit_lens_defaults(&plain);
    struct Case {
        const char *what;
        std::function<void(EDIT_LENS &)> a, b;
        int equal;
    };
    // An unchanged lens can be written with zeros or with scale factors of 1. The clamp turns zero
    // tca scales into 1 but keeps a 0 in distortion[0]; the two still compare equal as long as the
    // lens does nothing. Once another distortion term is set, a leading 0 and a leading 1 describe
    // different curves, so the third row must differ.
    const Case cases[] = {
        {"all zero and the identity", [](EDIT_LENS &l) { l = {}; }, [&](EDIT_LENS &l) { l = plain; }, 1},
        {"zero scales and the identity", [&](EDIT_LENS &l) { l = plain, l.tca[0] = l.tca[1] = 0; },
         [&](EDIT_LENS &l) { l = plain; }, 1},
        {"scale 0 under a curve is no identity",
         [](EDIT_LENS &l) { l = {}, l.distortion[2] = 0.1f; },
         [&](EDIT_LENS &l) { l = plain, l.distortion[2] = 0.1f; }, 0},
        {"vignetting", [](EDIT_LENS &l) { l = {}; }, [&](EDIT_LENS &l) { l = plain, l.vignetting[0] = 0.1f; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto a = neutral(), b = neutral();
        c.a(a->lens);
        c.b(b->lens);
        // Both orders are tried, as the answer must not depend on which side holds which spelling.
        EXPECT_EQ(edit_params_equal(a.get(), b.get()), c.equal);
        EXPECT_EQ(edit_params_equal(b.get(), a.get()), c.equal);
    }
}

// What a new photograph gets is not an edit of the user's: the neutral edit,
// and with the look-up on for new photographs, the looked-up lens too.
TEST(EditParams, UntouchedIsWhatANewPhotographGets)
{
    auto looked_up = [](EDIT_PARAMS &e) {
        e.lens_auto = 1;
        edit_lens_defaults(&e.lens);
        e.lens.distortion[2] = 0.004f;
        snprintf(e.lens_profile_name, sizeof e.lens_profile_name, "Canon EF-S 18-55mm f/3.5-5.6");
    };
    struct Case {
        const char *what;
        std::function<void(EDIT_PARAMS &)> set;
        int off, on; // lens look-up of new photographs off, on
    };
    // The two numbers are the answers with the look-up for new photographs off and on. The
    // looked-up lens counts as untouched only while lens_auto is on; the same numbers with the
    // switch off count as chosen by hand. With the setting off, lens_auto alone is already an
    // edit.
    const Case cases[] = {
        {"neutral", [](EDIT_PARAMS &) {}, 1, 1},
        {"the look-up asked, nothing found", [](EDIT_PARAMS &e) { e.lens_auto = 1; }, 0, 1},
        {"the look-up's lens", looked_up, 0, 1},
        {"and a slider moved", [&](EDIT_PARAMS &e) { looked_up(e), e.contrast = 30; }, 0, 0},
        {"a lens chosen by hand", [&](EDIT_PARAMS &e) { looked_up(e), e.lens_auto = 0; }, 0, 0},
        {"a slider alone", [](EDIT_PARAMS &e) { e.exposure = 0.5f; }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto e = neutral();
        c.set(*e);
        EXPECT_EQ(edit_params_is_untouched(e.get(), 0), c.off);
        EXPECT_EQ(edit_params_is_untouched(e.get(), 1), c.on);
    }
    EXPECT_EQ(edit_params_is_untouched(nullptr, 1), 0);
}

TEST(EditParams, PluginSlots)
{
    auto e = neutral();
    // The call finds or appends: a is created at 0, b at 1, and the second request for a returns 0
    // without growing the list. A new slot starts switched off and without values.
    EXPECT_EQ(edit_params_plugin_slot(e.get(), "a"), 0);
    EXPECT_EQ(e->plugins[0].enabled, 0);
    EXPECT_EQ(e->plugins[0].nb_values, 0);
    EXPECT_EQ(edit_params_plugin_slot(e.get(), "b"), 1);
    EXPECT_EQ(edit_params_plugin_slot(e.get(), "a"), 0);
    EXPECT_EQ(e->nb_plugins, 2);
    EXPECT_EQ(edit_params_plugin_slot(e.get(), ""), -1);
    EXPECT_EQ(edit_params_plugin_slot(e.get(), nullptr), -1);
    EXPECT_EQ(edit_params_plugin_slot(nullptr, "a"), -1);
    EXPECT_EQ(edit_params_find_plugin(e.get(), "b"), 1);
    EXPECT_EQ(edit_params_find_plugin(e.get(), "c"), -1);

    // An over-long id is cut to 31 bytes and still found by its cut form.
    std::string longid(40, 'z');
    int i = edit_params_plugin_slot(e.get(), longid.c_str());
    EXPECT_EQ(strlen(e->plugins[i].id), 31u);
    EXPECT_EQ(edit_params_find_plugin(e.get(), std::string(31, 'z').c_str()), i);

    // Instance 2 of an id with one instance appends two slots.
    auto f = neutral();
    edit_params_plugin_slot(f.get(), "x");
    edit_params_plugin_slot(f.get(), "y");
    // The slots hold x and y. Instances 1 and 2 of x are both missing and go to slots 2 and 3, so
    // y stays between them and instance 0. Instance numbers count matching ids and are not slot
    // numbers.
    EXPECT_EQ(edit_params_instance_slot(f.get(), "x", 2), 3);
    EXPECT_EQ(f->nb_plugins, 4);
    EXPECT_EQ(edit_params_count_instances(f.get(), "x"), 3);
    EXPECT_EQ(edit_params_find_instance(f.get(), "x", 1), 2);
    EXPECT_EQ(edit_params_find_instance(f.get(), "x", 3), -1);
    EXPECT_EQ(edit_params_find_instance(f.get(), "x", -1), -1);
    EXPECT_EQ(edit_params_instance_slot(f.get(), "x", 0), 0);
    EXPECT_EQ(f->nb_plugins, 4);
    EXPECT_EQ(edit_params_instance_slot(f.get(), "x", -1), -1);

    // With 11 other slots, one is appended and then the limit refuses.
    auto g = neutral();
    for (int k = 0; k < 11; k++)
        edit_params_plugin_slot(g.get(), ("p" + std::to_string(k)).c_str());
    // Instances 0 and 1 are both missing. Instance 0 takes the twelfth slot and remains there
    // although the call returns -1, so -1 does not mean that the edit is unchanged.
    EXPECT_EQ(edit_params_instance_slot(g.get(), "new", 1), -1);
    EXPECT_EQ(g->nb_plugins, 12);
    EXPECT_STREQ(g->plugins[11].id, "new");
    // A full edit refuses a new id and stays unchanged.
    auto before = std::make_unique<EDIT_PARAMS>(*g);
    EXPECT_EQ(edit_params_plugin_slot(g.get(), "other"), -1);
    EXPECT_EQ(memcmp(before.get(), g.get(), sizeof(*g)), 0);

    // Negative counts are taken as 0.
    auto h = neutral();
    h->nb_plugins = -5;
    EXPECT_EQ(edit_params_plugin_slot(h.get(), "a"), 0);
    EXPECT_EQ(h->nb_plugins, 1);

    // Removing slot 0 of 3 moves the others down and clears the freed slot.
    auto r = neutral();
    for (const char *id : {"a", "b", "c"})
        edit_params_plugin_slot(r.get(), id);
    r->plugins[2].nb_values = 1;
    r->plugins[2].values[0] = 5;
    // b and c move to slots 0 and 1 with their values, so an index kept from before the removal
    // now means another slot. Index 2 is beyond the new count and is refused.
    EXPECT_EQ(edit_params_remove_plugin(r.get(), 0), 1);
    EXPECT_EQ(r->nb_plugins, 2);
    EXPECT_STREQ(r->plugins[0].id, "b");
    EXPECT_STREQ(r->plugins[1].id, "c");
    EXPECT_EQ(r->plugins[1].values[0], 5);
    EXPECT_TRUE(all_bytes_zero(&r->plugins[2], sizeof(EDIT_PLUGIN)));
    EXPECT_EQ(edit_params_remove_plugin(r.get(), 2), 0);
    EXPECT_EQ(edit_params_remove_plugin(r.get(), -1), 0);
    EXPECT_EQ(edit_params_remove_plugin(nullptr, 0), 0);
}

TEST(EditParams, LayersAndRegions)
{
    struct LayerCase {
        int kind, expect;
    };
    for (LayerCase c : {LayerCase{0, 0}, {3, 3}, {7, 0}, {-1, 0}}) {
        EDIT_LAYER l;
        // Garbage in the struct shows that the defaults write the fields and do not rely on zeroed
        // memory.
        memset(&l, 0x55, sizeof(l));
        edit_layer_defaults(&l, c.kind);
        EXPECT_EQ(l.kind, c.expect);
        EXPECT_EQ(l.enabled, 1);
        EXPECT_EQ(l.x, 0);
        EXPECT_EQ(l.source_y, 0);
        EXPECT_FLOAT_EQ(l.radius, 0.05f);
        EXPECT_FLOAT_EQ(l.feather, 0.5f);
        EXPECT_EQ(l.opacity, 1);
        EXPECT_EQ(l.hidden, 0);
    }

    auto e = neutral();
    EDIT_LAYER l;
    edit_layer_defaults(&l, EDIT_LAYER_CLONE);
    l.x = 5; // clamped on the way in
    EXPECT_EQ(edit_params_add_layer(e.get(), &l), 0);
    EXPECT_EQ(e->layers[0].x, 1);
    for (int i = 1; i < EDIT_MAX_LAYERS; i++)
        ASSERT_EQ(edit_params_add_layer(e.get(), &l), i);
    EXPECT_EQ(edit_params_add_layer(e.get(), &l), -1);
    EXPECT_EQ(edit_params_add_layer(e.get(), nullptr), -1);
    // Marks the second layer so that its move to index 0 can be seen.
    e->layers[1].y = 0.25f;
    EXPECT_EQ(edit_params_remove_layer(e.get(), 0), 1);
    EXPECT_EQ(e->nb_layers, 63);
    EXPECT_EQ(e->layers[0].y, 0.25f);
    EXPECT_TRUE(all_bytes_zero(&e->layers[63], sizeof(EDIT_LAYER)));
    EXPECT_EQ(edit_params_remove_layer(e.get(), 63), 0);

    EDIT_REGION *r = new EDIT_REGION;
    edit_region_defaults(r, 9);
    EXPECT_EQ(r->kind, EDIT_REGION_BRUSH);
    EXPECT_EQ(r->x0, 0.5f);
    EXPECT_EQ(r->x1, 0.5f);
    EXPECT_EQ(r->y1, 0.5f);
    // The same object goes through the kinds in turn, which also shows that values of the previous
    // kind do not linger: the linear default runs from (0.5, 0) to (0.5, 0.5), where the brush had
    // y0 at the middle or elsewhere.
    edit_region_defaults(r, EDIT_REGION_LINEAR);
    EXPECT_EQ(r->x0, 0.5f);
    EXPECT_EQ(r->y0, 0);
    EXPECT_EQ(r->x1, 0.5f);
    EXPECT_EQ(r->y1, 0.5f);
    EXPECT_EQ(r->feather, 0.5f);
    EXPECT_EQ(r->range_high, 1);
    EXPECT_EQ(r->range_smooth, 0.5f);
    EXPECT_EQ(r->colour_amount, 0.5f);
    edit_region_defaults(r, EDIT_REGION_RADIAL);
    EXPECT_EQ(r->y0, 0.5f);
    EXPECT_EQ(r->x1, 0);
    EXPECT_FLOAT_EQ(r->ry, 0.35f);

    // Identity: switched off, nothing set, or an empty brush mask that is not inverted.
    edit_region_defaults(r, EDIT_REGION_BRUSH);
    // An empty brush mask selects nothing, so an exposure of 1 has no effect; inverted, it selects
    // the whole picture and the region counts. A linear region with invert but no adjustment still
    // does nothing.
    r->exposure = 1;
    EXPECT_EQ(edit_region_is_identity(r), 1);
    r->invert = 1;
    EXPECT_EQ(edit_region_is_identity(r), 0);
    edit_region_defaults(r, EDIT_REGION_LINEAR);
    r->invert = 1;
    EXPECT_EQ(edit_region_is_identity(r), 1);
    r->sharpness = 2;
    EXPECT_EQ(edit_region_is_identity(r), 0);
    r->enabled = 0;
    EXPECT_EQ(edit_region_is_identity(r), 1);
    EXPECT_EQ(edit_region_is_identity(nullptr), 1);

    // Dabs: only on a brush region, at most 512, each clamped.
    EDIT_DAB d = {3, -5, 9, 2};
    edit_region_defaults(r, EDIT_REGION_LINEAR);
    EXPECT_EQ(edit_region_add_dab(r, &d), -1);
    EXPECT_EQ(r->nb_dabs, 0);
    edit_region_defaults(r, EDIT_REGION_BRUSH);
    EXPECT_EQ(edit_region_add_dab(r, &d), 0);
    EXPECT_EQ(r->dabs[0].x, 2);
    EXPECT_EQ(r->dabs[0].y, -1);
    EXPECT_EQ(r->dabs[0].radius, 2);
    EXPECT_EQ(r->dabs[0].strength, 1);
    EDIT_DAB n = {NaN, NaN, NaN, NaN};
    for (int i = 1; i < EDIT_MAX_DABS; i++)
        ASSERT_EQ(edit_region_add_dab(r, &n), 0);
    EXPECT_EQ(r->dabs[1].x, -1);
    EXPECT_EQ(r->dabs[1].strength, -1);
    // The copy proves that a refused dab leaves the full region byte for byte as it was.
    EDIT_REGION *before = new EDIT_REGION(*r);
    EXPECT_EQ(edit_region_add_dab(r, &d), -1);
    EXPECT_EQ(memcmp(before, r, sizeof(*r)), 0);
    EXPECT_EQ(edit_region_add_dab(r, nullptr), -1);

    // Regions: added with their own clamp, at most 8; removal shifts.
    auto g = neutral();
    // Regions have their own exposure limit of 4, while that of the whole edit is 5.
    r->exposure = 9;
    for (int i = 0; i < EDIT_MAX_REGIONS; i++)
        ASSERT_EQ(edit_params_add_region(g.get(), r), i);
    EXPECT_EQ(g->regions[0].exposure, 4);
    EXPECT_EQ(edit_params_add_region(g.get(), r), -1);
    g->regions[1].exposure = -2;
    EXPECT_EQ(edit_params_remove_region(g.get(), 0), 1);
    EXPECT_EQ(g->nb_regions, 7);
    EXPECT_EQ(g->regions[0].exposure, -2);
    EXPECT_TRUE(all_bytes_zero(&g->regions[7], sizeof(EDIT_REGION)));
    EXPECT_EQ(edit_params_remove_region(g.get(), 7), 0);
    delete before;
    delete r;
}

TEST(EditParams, BlocksIdentity)
{
    EDIT_LENS lens;
    edit_lens_defaults(&lens);
    EXPECT_EQ(lens.distortion[0], 1);
    EXPECT_EQ(lens.tca[0], 1);
    EXPECT_EQ(lens.tca[1], 1);
    EXPECT_EQ(lens.vignetting[2], 0);
    EXPECT_EQ(edit_lens_is_identity(&lens), 1);
    EDIT_LENS zero = {};
    EXPECT_EQ(edit_lens_is_identity(&zero), 1);
    EXPECT_EQ(edit_lens_is_identity(nullptr), 1);
    // Starting from an unchanged lens, one factor off by 0.01 or one extra term is enough to make
    // it count.
    lens.tca[1] = 1.01f;
    EXPECT_EQ(edit_lens_is_identity(&lens), 0);
    edit_lens_defaults(&lens);
    lens.distortion[3] = 0.1f;
    EXPECT_EQ(edit_lens_is_identity(&lens), 0);

    EDIT_CURVE c = {};
    EXPECT_EQ(edit_curve_is_identity(&c), 1);
    c.count = 2;
    // The check has a small tolerance: 0.00005 above the diagonal passes as unchanged, 0.1 below
    // does not.
    c.x[1] = 1, c.y[1] = 1.00005f;
    EXPECT_EQ(edit_curve_is_identity(&c), 1);
    c.y[1] = 0.9f;
    EXPECT_EQ(edit_curve_is_identity(&c), 0);

    EDIT_LEVELS lv = {};
    EXPECT_EQ(edit_levels_is_identity(&lv), 1);
    lv.midtones = 0.1f;
    EXPECT_EQ(edit_levels_is_identity(&lv), 0);

    auto e = neutral();
    EXPECT_EQ(edit_hsl_is_identity(&e->hsl), 1);
    EXPECT_EQ(edit_mixer_is_identity(e.get()), 1);
    EXPECT_EQ(edit_balance_is_identity(e.get()), 1);
    e->hsl.lightness[7] = 1;
    e->mixer[5] = 1;
    e->grade_blend = 1;
    EXPECT_EQ(edit_hsl_is_identity(&e->hsl), 0);
    EXPECT_EQ(edit_mixer_is_identity(e.get()), 0);
    EXPECT_EQ(edit_balance_is_identity(e.get()), 0);
}

TEST(EditParams, CurvePoints)
{
    EDIT_CURVE c = {};
    // The return value is the index after sorting. 0.8 goes in at 0, then 0.2 takes 0 and pushes
    // it to 1. The NaN x becomes 0 and goes in front again, with y 2 cut to 1.
    EXPECT_EQ(edit_curve_add_point(&c, 0.8f, 0.1f), 0);
    EXPECT_EQ(edit_curve_add_point(&c, 0.2f, 0.3f), 0); // sorted before 0.8
    EXPECT_EQ(c.x[1], 0.8f);
    EXPECT_EQ(edit_curve_add_point(&c, NaN, 2), 0);
    EXPECT_EQ(c.x[0], 0);
    EXPECT_EQ(c.y[0], 1);
    EXPECT_EQ(c.count, 3);

    EDIT_CURVE m = {};
    m.count = 1;
    // The existing point is 5e-7 from the new one, below the distance of 1e-6 at which points
    // merge, so it is replaced and the count stays 1.
    m.x[0] = 0.5000005f;
    m.y[0] = 0.1f;
    EXPECT_EQ(edit_curve_add_point(&m, 0.5f, 0.7f), 0);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(m.y[0], 0.7f);

    EDIT_CURVE full = {};
    for (int i = 0; i < 16; i++)
        ASSERT_GE(edit_curve_add_point(&full, i / 16.0f, 0.5f), 0);
    EXPECT_EQ(edit_curve_add_point(&full, 0.99f, 0.5f), -1);
    EXPECT_EQ(full.count, 16);

    // From 0, 0.2, 0.8 the first goes, the others move down and the freed index 2 is zeroed.
    EXPECT_EQ(edit_curve_remove_point(&c, 0), 1);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.x[0], 0.2f);
    EXPECT_EQ(c.x[2], 0);
    EXPECT_EQ(c.y[2], 0);
    EXPECT_EQ(edit_curve_remove_point(&c, 2), 0);
    EXPECT_EQ(edit_curve_remove_point(nullptr, 0), 0);
}

TEST(EditParams, CurveEvaluation)
{
    // Builds the curve as given, without sorting or clamping, so the points must be listed by
    // rising x and fit the 16 places.
    auto curve = [](std::initializer_list<std::pair<float, float>> pts) {
        EDIT_CURVE c = {};
        for (auto [x, y] : pts) {
            c.x[c.count] = x;
            c.y[c.count] = y;
            c.count++;
        }
        return c;
    };
    EDIT_CURVE id = curve({{0, 0}, {1, 1}});
    for (float v : {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(edit_curve_eval(&id, v), v, 1e-6f) << v;
    // The input is limited to 0 to 1, with NaN counting as 0.
    EXPECT_EQ(edit_curve_eval(&id, 2), 1);
    EXPECT_EQ(edit_curve_eval(&id, NaN), 0);

    // One point makes a constant curve; with two, the curve is flat before the first and after the
    // last. Halfway between the points of step the value is 0.5 by symmetry.
    EDIT_CURVE one = curve({{0.3f, 0.6f}});
    for (float v : {0.0f, 0.3f, 0.9f})
        EXPECT_FLOAT_EQ(edit_curve_eval(&one, v), 0.6f);

    EDIT_CURVE step = curve({{0.25f, 0}, {0.75f, 1}});
    EXPECT_EQ(edit_curve_eval(&step, 0.1f), 0);
    EXPECT_EQ(edit_curve_eval(&step, 0.9f), 1);
    EXPECT_NEAR(edit_curve_eval(&step, 0.5f), 0.5f, 1e-6f);

    EDIT_CURVE empty = {};
    // An empty curve still limits its input, 1.5 to 1, whereas a null pointer hands the input back
    // unchanged.
    EXPECT_EQ(edit_curve_eval(&empty, 1.5f), 1);
    EXPECT_EQ(edit_curve_eval(nullptr, 1.5f), 1.5f);

    // Monotone points give a monotone curve that passes through them, even
    // around a flat stretch and a steep rise where plain cubics overshoot.
    EDIT_CURVE mono = curve({{0, 0}, {0.1f, 0.4f}, {0.2f, 0.42f}, {0.6f, 0.45f}, {0.65f, 0.95f}, {1, 1}});
    float prev = -1;
    // The narrowest gap between points, 0.6 to 0.65, gets about 100 of the 2001 samples, so a dip
    // between points would be caught. prev starts below the lowest y of a point.
    for (int i = 0; i <= 2000; i++) {
        float v = edit_curve_eval(&mono, i / 2000.0f);
        EXPECT_GE(v, prev) << i;
        prev = v;
    }
    for (int k = 0; k < mono.count; k++)
        EXPECT_NEAR(edit_curve_eval(&mono, mono.x[k]), mono.y[k], 1e-6f);
}

TEST(EditParams, LevelsEvaluation)
{
    struct Case {
        EDIT_LEVELS l;
        float in, out;
    };
    // The input is stretched from in_black to 1 - in_white_cut: with 0.5 and 0.49 the range is 0.5
    // to 0.51, and 0.505 is its middle. The output runs from out_black to 1 - out_white_cut, here
    // 0.2 to 0.7. Some rows hold levels the clamp would change, so the function must cope with
    // them on its own, including a range of width 0.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 1.7f, 1.7f},                // identity passes anything through
        {{0.5f, 0.49f, 0, 0, 0}, 0.505f, 0.5f},       // narrow input range
        {{0.5f, 0.5f, 0, 0, 0}, 0.6f, 1},             // no input range: a step
        {{0.5f, 0.5f, 0, 0, 0}, 0.4f, 0},
        {{0, 0, 1, 0, 0}, 0.25f, 0.5f},               // one stop: square root
        {{0, 0, 0, 0.2f, 0.3f}, 1, 0.7f},             // output range
        {{0, 0, 0, 0.2f, 0.3f}, -1, 0.2f},
        {{0.1f, 0.1f, 0, 0, 0}, 0.95f, 1},            // above the input white
    };
    for (const Case &c : cases)
        EXPECT_NEAR(edit_levels_eval(&c.l, c.in), c.out, 1e-5f) << c.in;
    EXPECT_EQ(edit_levels_eval(nullptr, 0.3f), 0.3f);
}

TEST(EditParams, MixerAndWorkingDefaults)
{
    auto e = neutral();
    // The stored 10 is a percentage that goes to the second column of the first row, and the
    // diagonal gives it up: 0.9, 0.1, 0.
    e->mixer[0] = 10;
    float m[3][3];
    edit_mixer_matrix(e.get(), m);
    EXPECT_FLOAT_EQ(m[0][0], 0.9f);
    EXPECT_FLOAT_EQ(m[0][1], 0.1f);
    EXPECT_FLOAT_EQ(m[0][2], 0);
    e->mixer[3] = -20;
    e->mixer[4] = 30;
    edit_mixer_matrix(e.get(), m);
    // A row adds up to 1, so equal red, green and blue stay equal and the mixer does not tint
    // grey.
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(m[r][0] + m[r][1] + m[r][2], 1, 1e-6f);

    struct Noise {
        float stored;
        int raw;
        float expect;
    };
    // A stored 0 means automatic: 25 with raw set and 0 otherwise. That is why switching noise
    // reduction off needs a value of its own, -1, to which the clamp also brings other negative
    // strengths. A positive strength is used as it is.
    for (Noise n : {Noise{-1, 1, 0}, {0, 1, 25}, {0, 0, 0}, {40, 0, 40}, {40, 1, 40}}) {
        e->noise_chroma = n.stored;
        e->noise_luminance = n.stored;
        EXPECT_EQ(edit_params_noise_chroma(e.get(), n.raw), n.expect);
        EXPECT_EQ(edit_params_noise_luminance(e.get(), n.raw), n.expect);
    }
    EXPECT_EQ(edit_params_noise_chroma(nullptr, 1), 0);
    // A radius of 0 means the working default, 1 for sharpening and 2 for smoothing, which is why
    // the clamp lets a sharpen radius of 0 stay below the lower end of 0.3.
    EXPECT_EQ(edit_params_sharpen_radius(e.get()), 1);
    EXPECT_EQ(edit_params_smooth_radius(e.get()), 2);
    e->sharpen_radius = 0.7f;
    e->smooth_radius = 4;
    EXPECT_EQ(edit_params_sharpen_radius(e.get()), 0.7f);
    EXPECT_EQ(edit_params_smooth_radius(e.get()), 4);

    auto p = neutral();
    edit_params_planetary_wavelets(p.get());
    EXPECT_EQ(p->wavelet_gain[0], 150);
    EXPECT_EQ(p->wavelet_gain[3], 25);
    EXPECT_EQ(p->wavelet_denoise[2], 10);
    p->wavelet_gain[0] = 0;
    p->wavelet_gain[3] = 0;
    memset(p->wavelet_gain, 0, sizeof(p->wavelet_gain));
    memset(p->wavelet_denoise, 0, sizeof(p->wavelet_denoise));
    EXPECT_EQ(edit_params_is_default(p.get()), 1); // nothing else was touched
}
