// The six shipped effects: what they link and export, their descriptors,
// and each one's rules on small pictures.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "effects_env.h"
#include "shell_out.h"
#include "test_needs.h"

using effects_env::EffectTest;
using effects_env::Picture;
using effects_env::Settings;

namespace {

// Splits on white space into a set, so the order and repetition of tool output do not matter, and
// no output gives an empty set.
std::set<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::set<std::string> out;
    std::string w;
    while (in >> w)
        out.insert(w);
    return out;
}

} // namespace

TEST(Effects, EachLinksOnlyWhatItMayNeedAndExportsOneSymbol)
{
    VREL_SKIP_WITHOUT_TOOL("readelf");
    VREL_SKIP_WITHOUT_TOOL("nm");
    struct Case {
        const char *file;
        std::set<std::string> needed;
    } const cases[] = {
        {"one_touch", {"libc.so.6", "libm.so.6"}}, {"edge_crisp", {"libc.so.6", "libm.so.6"}},
        {"look_file", {"libc.so.6", "libm.so.6"}}, {"hue_keep", {"libm.so.6"}},
        {"mono_weigh", {"libm.so.6"}},             {"warm_cool", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VREL_EFFECT_DIR) + "/" + c.file + ".so";
        // The sed expression keeps the name between the brackets of each NEEDED entry. The sets
        // must match exactly, so a library that is no longer needed fails the test just as a new
        // one does.
        EXPECT_EQ(words(shell_output("readelf -d '" + path + "' | sed -n 's/.*NEEDED.*\\[\\(.*\\)\\]/\\1/p'")),
                  c.needed);
        // The third column of nm is the symbol name. A helper that loses its static or hidden
        // linkage would show up here as a second export.
        EXPECT_EQ(words(shell_output("nm -D --defined-only '" + path + "' | awk '{print $3}'")),
                  std::set<std::string>{"vrel_plugin_describe"});
        // Every strong undefined symbol comes, versioned, from those libraries.
        for (const std::string &u : words(shell_output("nm -D --undefined-only '" + path + "' | awk '$1 == \"U\" {print $2}'")))
            EXPECT_TRUE(u.find("@GLIBC_") != std::string::npos) << u;
        // RTLD_NOW resolves every symbol at opening, so a missing one fails here and not at its
        // first call. RTLD_LOCAL keeps the describing function, which all six libraries export
        // under one name, out of the global scope.
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto describe = (VREL_PLUGIN_DESCRIBE)dlsym(lib, VREL_PLUGIN_SYMBOL);
        ASSERT_NE(describe, nullptr);
        // The number is the version the caller asks for. An effect answers 7 alone and declines
        // both older and newer numbers with null.
        EXPECT_NE(describe(7), nullptr);
        for (int v : {6, 5, 2, 8, 0})
            EXPECT_EQ(describe(v), nullptr) << v;
        // The describing function and whatever it returned lie inside the library, so neither may
        // be used after this.
        dlclose(lib);
    }
}

TEST_F(EffectTest, DescriptorsAreAsPublished)
{
    // The numbers stand in the order of the checks below: parameters, texts, colours, packs, then
    // whether the colours are optional.
    struct Case {
        const char *id, *name, *version;
        int params, texts, colours, packs, optional;
    } const cases[] = {
        {"one-touch", "One touch", "1.0", 7, 0, 0, 2, 0},
        {"edge-crisp", "Sharpen, two radii", "1.0", 5, 0, 0, 2, 0},
        {"look-file", "Colour look (.cube)", "1.0", 1, 1, 0, 0, 0},
        {"hue-keep", "Hue keep", "1.0", 8, 0, 6, 1, 1},
        {"mono-weigh", "Weighted mono", "1.1", 5, 0, 0, 1, 0},
        {"warm-cool", "Warm and cool", "1.0", 3, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const VREL_PLUGIN *p = plugin(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->abi, 7);
        EXPECT_STREQ(p->name, c.name);
        EXPECT_STREQ(p->author, "Vantrel");
        EXPECT_STREQ(p->version, c.version);
        EXPECT_EQ(p->stage, VREL_PLUGIN_STAGE_DEVELOP);
        EXPECT_EQ(p->param_count, c.params);
        EXPECT_EQ(p->text_count, c.texts);
        EXPECT_EQ(p->color_count, c.colours);
        EXPECT_EQ(p->pack_count, c.packs);
        EXPECT_EQ(p->colors_optional, c.optional);
        EXPECT_EQ(p->max_instances, 1);
        EXPECT_EQ(p->overlay, nullptr);
        EXPECT_EQ(p->drag, nullptr);
    }
    EXPECT_STREQ(plugin("warm-cool")->params[2].help,
                 "Where the two meet. Positive gives the shadows more of the picture.");
    EXPECT_EQ(plugin("look-file")->texts[0].flags, VREL_PLUGIN_TEXT_PATH);
    // The mask has one bit for each colour: 0x3F is binary 111111, so the pack takes in all six.
    EXPECT_EQ(plugin("hue-keep")->packs[0].colors, 0x3Fu);
    // The last colour starts with alpha 0, the state in which the hue-keep test expects a pick to
    // keep nothing.
    EXPECT_EQ(plugin("hue-keep")->colors[5].rgba[3], 0.0f);
    // 0xE is binary 1110, so the pack holds parameters 1 to 3 counted from 0 and leaves out
    // parameter 0, the overall strength.
    EXPECT_EQ(plugin("one-touch")->packs[0].params, 0xEu);
}

TEST_F(EffectTest, WarmAndCoolMovesRedAgainstBlueByLuminance)
{
    // The luminance weights add up to 1, so a neutral grey's luminance is its own value. The
    // expected shift is a ramp weight times the grey times 0.1. Grey 1.0 gives 1 * 1.0 * 0.1 =
    // 0.1, and the shadow case at 0.2 gives 0.6 * 0.2 * 0.1 = 0.012, negative because the setting
    // is -100. At 0.5 and below the highlight setting does nothing until the third value moves the
    // meeting point.
    struct Case {
        std::vector<float> values;
        float grey;        // the pixel is a neutral grey of this value
        float d;           // what red gains and blue loses
    } const cases[] = {
        {{100, 0}, 1.0f, 0.1f},
        {{100, 0}, 0.5f, 0.0f},
        {{100, 0}, 0.3f, 0.0f},
        {{0, -100}, 0.2f, -0.012f},
        {{100, 0, -100}, 0.25f, 0.5f * 0.25f * 0.1f}, // meeting point at 0: half way up the highlight ramp
        {{}, 0.8f, 0.0f},
    };
    for (const Case &c : cases) {
        Picture pic(1, 1, c.grey, c.grey, c.grey);
        ASSERT_EQ(run("warm-cool", pic, {c.values}), 0);
        EXPECT_NEAR(pic.rgb[0], c.grey + c.d, 1e-6);
        // Green is compared exactly, since the effect must leave it alone; red and blue are
        // computed and get a tolerance.
        EXPECT_EQ(pic.rgb[1], c.grey);
        EXPECT_NEAR(pic.rgb[2], c.grey - c.d, 1e-6);
    }
    // The luminance is 0.7152 * 0.9 + 0.0722 * 0.01, about 0.644, which is well into the
    // highlights. Cooling lowers a red that is already 0, and the warming run below takes more
    // than 0.01 from blue, so both would go negative without the limit.
    Picture blue(1, 1, 0.0f, 0.9f, 0.01f); // red and blue held at 0
    ASSERT_EQ(run("warm-cool", blue, {{-100, 0}}), 0);
    EXPECT_EQ(blue.rgb[0], 0.0f);
    Picture green(1, 1, 0.0f, 0.9f, 0.01f);
    ASSERT_EQ(run("warm-cool", green, {{100, 0}}), 0);
    EXPECT_EQ(green.rgb[2], 0.0f);
}

TEST_F(EffectTest, WeightedMonoBalancesItsWeightsAndTones)
{
    const float colour[3] = {0.6f, 0.3f, 0.1f};
    // This comes to 0.12756 + 0.21456 + 0.00722 = 0.34934, the grey expected at default weights.
    const float y = 0.2126f * 0.6f + 0.7152f * 0.3f + 0.0722f * 0.1f;
    // The first three values weigh red, green and blue. Equal weights of 150 give the same grey as
    // 100, so their ratio counts and not their size. The fourth value tones the grey: at 100 red
    // becomes 1.08 * 0.34934 = 0.3773 and blue 0.92 * 0.34934 = 0.3214. The fifth is the amount,
    // and 0 gives the colour back.
    struct Case {
        std::vector<float> values;
        float r, g, b;
    } const cases[] = {
        {{}, y, y, y},                        // plain black and white
        {{150, 150, 150}, y, y, y},           // balanced to nothing
        {{100, 100, 100, 100}, 1.08f * y, y, 0.92f * y},
        {{100, 100, 100, 0, 0}, 0.6f, 0.3f, 0.1f},
    };
    for (const Case &c : cases) {
        Picture pic(1, 1, colour[0], colour[1], colour[2]);
        ASSERT_EQ(run("mono-weigh", pic, {c.values}), 0);
        EXPECT_NEAR(pic.rgb[0], c.r, 1e-6);
        EXPECT_NEAR(pic.rgb[1], c.g, 1e-6);
        EXPECT_NEAR(pic.rgb[2], c.b, 1e-6);
    }
    // Very uneven weights must still leave a neutral grey at its own brightness, which holds when
    // they are scaled to add up to 1.
    Picture grey(1, 1, 0.4f, 0.4f, 0.4f);
    ASSERT_EQ(run("mono-weigh", grey, {{0, 200, 30}}), 0);
    EXPECT_NEAR(grey.rgb[0], 0.4f, 1e-6);
    // Lower blue darkens a blue sky, raised red lightens a red.
    Picture sky(1, 1, 0.1f, 0.2f, 0.6f), sky2 = sky;
    // Less weight on blue shifts the share to the darker red and green of this pixel, so the grey
    // falls. Any channel would do for the comparison, as untoned output has three equal ones.
    ASSERT_EQ(run("mono-weigh", sky, {{100, 100, 30}}), 0);
    ASSERT_EQ(run("mono-weigh", sky2, {}), 0);
    EXPECT_LT(sky.rgb[1], sky2.rgb[1]);
}

TEST_F(EffectTest, HueKeepKeepsChosenHuesAndGreysNothing)
{
    // Linear colours: a red, an orange near it, a pink, a green, a near-grey.
    const float red[3] = {0.6f, 0.03f, 0.03f}, orange[3] = {0.7f, 0.2f, 0.02f}, green[3] = {0.05f, 0.4f, 0.05f};
    const float pale[3] = {0.5f, 0.49f, 0.49f};
    // The effect blends between the grey y and the colour, so the share kept is (out - y) /
    // (colour - y), read from red. It needs a red that differs from y. For the red pixel y is
    // 0.1512 and the divisor 0.4488; for the green one both differences are negative and the share
    // still comes out right.
    auto kept = [&](const float *c, const Settings &s) {
        Picture pic(1, 1, c[0], c[1], c[2]);
        EXPECT_EQ(run("hue-keep", pic, s), 0);
        const float y = effects_env::luma(c);
        // 1 when the colour came back whole, 0 when it went grey.
        return (pic.rgb[0] - y) / (c[0] - y);
    };
    // The fourth number switches the pick on or off. One colour is passed, so the first of the six
    // leading values is the width that belongs to it; the seventh softens the edge and the eighth
    // is the amount.
    const std::vector<float> off = {0.85f, 0.1f, 0.1f, 0.0f};
    const std::vector<float> on_red = {0.85f, 0.1f, 0.1f, 1.0f};
    EXPECT_NEAR(kept(red, {{}, {}, off}), 0.0f, 1e-6) << "just switched on: all grey";
    EXPECT_NEAR(kept(red, {{30, 30, 30, 30, 30, 30, 40, 100}, {}, on_red}), 1.0f, 1e-5);
    EXPECT_NEAR(kept(green, {{30, 30, 30, 30, 30, 30, 40, 100}, {}, on_red}), 0.0f, 1e-6);
    EXPECT_NEAR(kept(orange, {{100, 30, 30, 30, 30, 30, 0, 100}, {}, on_red}), 1.0f, 1e-5) << "within 60 degrees";
    EXPECT_NEAR(kept(orange, {{0, 30, 30, 30, 30, 30, 0, 100}, {}, on_red}), 0.0f, 1e-6) << "hard edge";
    // Width 0 with full softness puts orange on the slope of the edge, so the share is tested as a
    // range and not as one number.
    const float fading = kept(orange, {{0, 30, 30, 30, 30, 30, 100, 100}, {}, on_red});
    EXPECT_GT(fading, 0.0f);
    EXPECT_LT(fading, 1.0f);
    // The green lies outside the pick and would go fully grey, so an amount of 50 leaves half of
    // its colour.
    EXPECT_NEAR(kept(green, {{30, 30, 30, 30, 30, 30, 40, 50}, {}, on_red}), 0.5f, 1e-5) << "amount 50";
    // The pale pixel's red is just 0.5 - 0.4921 = 0.0079 away from its grey. Dividing by so little
    // magnifies rounding, hence the wider tolerance than for the other grey results.
    EXPECT_NEAR(kept(pale, {{100, 30, 30, 30, 30, 30, 100, 100}, {}, {0.8f, 0.78f, 0.78f, 1.0f}}), 0.0f, 1e-5)
        << "a grey pick keeps nothing, a grey pixel is never kept";
}

TEST_F(EffectTest, TwoRadiiSharpenWithinTheirLimits)
{
    // A step from 0.2 to 0.6 across a 64 x 8 picture.
    auto step = [] {
        Picture pic(64, 8);
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 64; x++) {
                const float v = x < 32 ? 0.2f : 0.6f;
                float *p = pic.at(x, y);
                p[0] = p[1] = p[2] = v;
            }
        return pic;
    };
    Picture same = step(), before = step();
    // With a count of 0 the effect uses its defaults, and those must leave each pixel bit for bit
    // as it was. Both strengths at 0 must do the same below.
    EXPECT_EQ(run("edge-crisp", same, {}, 0), 0);
    EXPECT_EQ(same.rgb, before.rgb);
    EXPECT_EQ(run("edge-crisp", same, {{0, 0, 1}}), 0);
    EXPECT_EQ(same.rgb, before.rgb);

    // The two runs differ in the fourth value alone, the halo limit: 100 lets the overshoot
    // through and 0 holds it back.
    Picture free_halo = step(), held = step();
    ASSERT_EQ(run("edge-crisp", free_halo, {{200, 200, 1, 100, 0}}), 0);
    ASSERT_EQ(run("edge-crisp", held, {{200, 200, 1, 0, 0}}), 0);
    // Column 32 is the first bright one, where sharpening overshoots; row 4 is away from the top
    // and bottom edges.
    const float top_free = free_halo.at(32, 4)[0], top_held = held.at(32, 4)[0];
    EXPECT_GT(top_free, top_held);
    EXPECT_GT(top_held, 0.6f) << "a halo limit of 0 still lets 0.2 of the edge through";

    // Radius 4: the coarse kernel reaches 31 pixels and no further.
    Picture dot(80, 1, 0.5f, 0.5f, 0.5f);
    // The bright pixel stands at column 10, so a reach of 31 ends at column 41. Column 42 must
    // stay at 0.5, and the width of 80 keeps the right border well clear of both.
    float *centre = dot.at(10, 0);
    centre[0] = centre[1] = centre[2] = 1.0f;
    ASSERT_EQ(run("edge-crisp", dot, {{0, 100, 4, 100, 0}}), 0);
    EXPECT_GT(fabsf(dot.at(41, 0)[0] - 0.5f), 1e-4f);
    EXPECT_LT(fabsf(dot.at(42, 0)[0] - 0.5f), 1e-6f);

    // Black has no luminance to divide by. A NaN would fail the check too, since it equals
    // nothing.
    Picture black(4, 4);
    ASSERT_EQ(run("edge-crisp", black, {{200, 200, 1}}), 0);
    for (float v : black.rgb)
        EXPECT_EQ(v, 0.0f);
}

TEST_F(EffectTest, OneTouchDefaultsStrengthAndCast)
{
    // A bluish grey gradient.
    auto scene = [] {
        // Blue is 1.25 times red and green at every brightness. At column 60 the grey is 0.02 +
        // 0.25 = 0.27 and blue 0.3375.
        Picture pic(120, 80);
        for (uint32_t y = 0; y < 80; y++)
            for (uint32_t x = 0; x < 120; x++) {
                const float v = 0.02f + 0.5f * (float)x / 120.0f;
                float *p = pic.at(x, y);
                p[0] = v;
                p[1] = v;
                p[2] = v * 1.25f;
            }
        return pic;
    };
    Picture defaults = scene(), given = scene(), untouched = scene();
    ASSERT_EQ(run("one-touch", defaults, {}, 0), 0);
    // These are the defaults written out; changing a default in the effect means changing this
    // list and the one in the strength test below.
    ASSERT_EQ(run("one-touch", given, {{100, 70, 50, 30, 50, 30, 70}}), 0);
    EXPECT_EQ(defaults.rgb, given.rgb);
    // Without this check the two results could be equal just because neither run did anything.
    EXPECT_NE(defaults.rgb, untouched.rgb);
    ASSERT_EQ(run("one-touch", untouched, {{0, 70, 50, 30, 50, 30, 70}}), 0);
    EXPECT_EQ(untouched.rgb, scene().rgb);

    // The whole cast taken out and nothing else: the greys come out neutral.
    Picture cast = scene();
    // Everything but the strength and the fifth value, the cast, is 0, so no tone change can hide
    // or imitate the correction.
    ASSERT_EQ(run("one-touch", cast, {{100, 0, 0, 0, 100, 0, 0}}), 0);
    for (uint32_t x = 10; x < 120; x += 20) {
        const float *p = cast.at(x, 40);
        // The ratio starts at 1.25 and must come down to 1 from the dark end to the bright one, so
        // one gain has to fit the whole gradient.
        EXPECT_NEAR(p[2] / p[1], 1.0f, 1e-3) << x;
    }
    // Saturated colours are no grey: no cast is measured on them.
    Picture red(40, 40, 0.5f, 0.05f, 0.02f), red_no_cast(40, 40, 0.5f, 0.05f, 0.02f);
    // The runs differ in the cast setting alone, 100 against 0. Equal pictures show that no cast
    // was found, whatever the other settings did.
    ASSERT_EQ(run("one-touch", red, {{100, 70, 50, 30, 100, 30, 70}}), 0);
    ASSERT_EQ(run("one-touch", red_no_cast, {{100, 70, 50, 30, 0, 30, 70}}), 0);
    EXPECT_EQ(red.rgb, red_no_cast.rgb);
}

namespace {

std::string write(const std::string &path, const std::string &text)
{
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before an effect opens the returned path.
    std::ofstream(path) << text;
    return path;
}

// A 3D identity table of size n, with optional extra lines first.
std::string identity_cube(int n, const std::string &head = "", int drop = 0, int extra = 0)
{
    std::ostringstream out;
    out << head << "LUT_3D_SIZE " << n << "\n";
    // Dropping lines leaves the table short, and extra ones run past its end and wrap to the first
    // entries.
    int lines = n * n * n - drop + extra;
    for (int i = 0; i < lines; i++) {
        const int k = i % (n * n * n);
        // Red changes fastest, then green, then blue. With n = 3 and k = 5 the line is 1 0.5 0.
        // The division by n - 1 needs n to be at least 2.
        out << (float)(k % n) / (n - 1) << " " << (float)(k / n % n) / (n - 1) << " " << (float)(k / n / n) / (n - 1)
            << "\n";
    }
    return out.str();
}

} // namespace

TEST_F(EffectTest, LookFileReadsOnlyWholeTables)
{
    // The expected result is 0 for a table that loads and -1 for one that is refused. Lines after
    // a full table are ignored, but a table one line short is refused whole.
    struct Case {
        const char *what;
        std::string text;
        int want;
    } const cases[] = {
        {"titled 33 table", identity_cube(33, "TITLE \"look\"\n# made here\n\n  \t# indented comment\n"), 0},
        {"one line short", identity_cube(33, "", 1), -1},
        {"lines beyond the table", identity_cube(3, "", 0, 5), 0},
        {"3D size 130", "LUT_3D_SIZE 130\n", -1},
        {"data before size", "0 0 0\n" + identity_cube(2), -1},
        {"red domain empty", "DOMAIN_MIN 0.5 0 0\nDOMAIN_MAX 0.5 1 1\n" + identity_cube(2), -1},
        {"size 0", "LUT_3D_SIZE 0\n", -1},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", -1},
        {"no size and no data", "TITLE \"nothing\"\n", -1},
        {"empty", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture pic(2, 2, 0.3f, 0.5f, 0.7f);
        // Each case overwrites the same path, so a table remembered by name alone would let the
        // second case pass on the first one's data.
        const std::string path = write(root + "/look.cube", c.text);
        EXPECT_EQ(run("look-file", pic, {{100}, {path}}), c.want);
        if (c.want != 0) {
            // The file has to be judged before the first pixel is written, or a refused table
            // would leave a half-changed picture.
            EXPECT_EQ(pic.rgb, Picture(2, 2, 0.3f, 0.5f, 0.7f).rgb) << "untouched on failure";
        }
    }
    // A 1D table of 65,536 entries loads.
    std::ostringstream big;
    big << "LUT_1D_SIZE 65536\n";
    for (int i = 0; i < 65536; i++) {
        const float v = (float)i / 65535.0f;
        big << v << " " << v << " " << v << "\n";
    }
    Picture pic(2, 2, 0.3f, 0.5f, 0.7f);
    EXPECT_EQ(run("look-file", pic, {{100}, {write(root + "/big.cube", big.str())}}), 0);
    EXPECT_NEAR(pic.rgb[1], 0.5f, 1e-4);

    // Nothing chosen, nothing done; special files refused without blocking.
    EXPECT_EQ(run("look-file", pic, {{100}, {""}}), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here; /dev/zero
    // has no end. The effect must turn both down without hanging the test, as it does a folder and
    // an absent file.
    ASSERT_EQ(mkfifo((root + "/fifo.cube").c_str(), 0600), 0);
    for (const std::string &path : {root + "/fifo.cube", std::string("/dev/zero"), root, root + "/absent.cube"})
        EXPECT_EQ(run("look-file", pic, {{100}, {path}}), -1) << path;
}

TEST_F(EffectTest, LookFileIdentityKeepsPixelsAndWhatLiesAboveWhite)
{
    const std::string path = write(root + "/identity.cube", identity_cube(17));
    Picture pic(4, 1);
    // The table spans 0 to 1, so 3.0 and 2.0 lie beyond it and must come back unchanged instead of
    // being cut to white. The one negative value, -0.2, comes back as 0.
    const float values[4][3] = {{0.0f, 0.001f, 0.02f}, {0.18f, 0.5f, 0.9f}, {1.0f, 3.0f, 0.7f}, {-0.2f, 0.3f, 2.0f}};
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 3; c++)
            pic.rgb[i * 3 + c] = values[i][c];
    ASSERT_EQ(run("look-file", pic, {{100}, {path}}), 0);
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(pic.rgb[i * 3 + c], values[i][c] < 0.0f ? 0.0f : values[i][c], 2e-6) << i << " " << c;
}
