// The effects against outside work: look tables shipped by another program,
// and ImageMagick's own black and white and HaldCLUT of a real photograph.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "effects_env.h"
#include "shell_out.h"
#include "test_needs.h"

using effects_env::EffectTest;
using effects_env::Picture;

namespace fs = std::filesystem;

namespace {

std::string luts()
{
    return std::string(VREL_TEST_FETCH_DIR) + "/obs-studio/usr/share/obs/obs-plugins/obs-filters/LUTs";
}

std::string astronaut()
{
    return std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
}

// The 8-bit RGB bytes ImageMagick makes of `args`.
std::string rgb8(const std::string &args, uint32_t *w, uint32_t *h, const std::string &file)
{
    const std::string size = shell_line("identify -format '%w %h' '" + file + "'");
    if (sscanf(size.c_str(), "%u %u", w, h) != 2)
        return "";
    return shell_output("convert " + args + " -depth 8 rgb:-");
}

Picture linear(const std::string &bytes, uint32_t w, uint32_t h)
{
    Picture pic(w, h);
    for (size_t i = 0; i < bytes.size() && i < pic.rgb.size(); i++)
        pic.rgb[i] = effects_env::srgb_decode((uint8_t)bytes[i] / 255.0f);
    return pic;
}

// The largest difference in 8-bit levels between the picture, encoded, and
// ImageMagick's bytes.
int worst_level(const Picture &pic, const std::string &want)
{
    int worst = 0;
    for (size_t i = 0; i < pic.rgb.size() && i < want.size(); i++) {
        const int ours = (int)lroundf(effects_env::srgb_encode(pic.rgb[i]) * 255.0f);
        worst = std::max(worst, abs(ours - (int)(uint8_t)want[i]));
    }
    return worst;
}

} // namespace

TEST_F(EffectTest, ShippedIdentityAndGreyTablesOfAnotherProgram)
{
    if (!fs::exists(luts()))
        VREL_SKIP_UNFETCHED("obs-studio");
    // A 1D identity written to six digits.
    Picture pic(8, 1);
    for (size_t i = 0; i < pic.rgb.size(); i++)
        pic.rgb[i] = (float)i / 24.0f;
    const Picture before = pic;
    ASSERT_EQ(run("look-file", pic, {{100}, {luts() + "/original.cube"}}), 0);
    for (size_t i = 0; i < pic.rgb.size(); i++)
        EXPECT_NEAR(pic.rgb[i], before.rgb[i], 1e-4) << i;

    // The 3D grey table at its grid nodes: each node holds the encoded
    // Rec. 709 luminance of the node's linear colour.
    Picture nodes(32, 1);
    for (uint32_t i = 0; i < 32; i++) {
        const int r = i, g = (i * 7) % 32, b = (i * 13) % 32;
        float *p = nodes.at(i, 0);
        p[0] = effects_env::srgb_decode(r / 31.0f);
        p[1] = effects_env::srgb_decode(g / 31.0f);
        p[2] = effects_env::srgb_decode(b / 31.0f);
    }
    Picture grey = nodes;
    ASSERT_EQ(run("look-file", grey, {{100}, {luts() + "/grayscale.cube"}}), 0);
    for (uint32_t i = 0; i < 32; i++) {
        const float want = effects_env::srgb_encode(effects_env::luma(nodes.at(i, 0)));
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(effects_env::srgb_encode(grey.at(i, 0)[c]), want, 1e-4) << i;
    }
}

TEST_F(EffectTest, RealPhotographAgainstImageMagick)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    if (!fs::exists(astronaut()))
        VREL_SKIP_UNFETCHED("python3-skimage");
    uint32_t w = 0, h = 0;
    const std::string bytes = rgb8("'" + astronaut() + "'", &w, &h, astronaut());
    ASSERT_EQ(bytes.size(), (size_t)w * h * 3);
    const std::string grey = rgb8("'" + astronaut() + "' -colorspace RGB -grayscale Rec709Luminance -colorspace sRGB",
                                  &w, &h, astronaut());
    ASSERT_EQ(grey.size(), bytes.size());

    Picture mono = linear(bytes, w, h);
    ASSERT_EQ(run("mono-weigh", mono, {}), 0);
    EXPECT_LE(worst_level(mono, grey), 1);
    Picture keep = linear(bytes, w, h);
    const std::vector<float> unused = {0.85f, 0.1f, 0.1f, 0.0f, 0.95f, 0.6f, 0.1f, 0.0f};
    ASSERT_EQ(run("hue-keep", keep, {{30, 30, 30, 30, 30, 30, 40, 100}, {}, unused}), 0);
    EXPECT_LE(worst_level(keep, grey), 1);

    // A HaldCLUT of another program, as a table made by our script.
    if (!fs::exists(luts()))
        VREL_SKIP_UNFETCHED("obs-studio");
    const std::string hald = luts() + "/red_isolated.png", cube = root + "/red_isolated.cube";
    ASSERT_EQ(system(("/usr/bin/python3 '" + std::string(VREL_PLUGIN_SCRIPT_DIR) + "/hald_to_cube.py' '" + hald +
                      "' '" + cube + "'")
                         .c_str()),
              0);
    const std::string want = rgb8("'" + astronaut() + "' '" + hald + "' -hald-clut", &w, &h, astronaut());
    ASSERT_EQ(want.size(), bytes.size());
    Picture look = linear(bytes, w, h);
    ASSERT_EQ(run("look-file", look, {{100}, {cube}}), 0);
    EXPECT_LE(worst_level(look, want), 1);
}
