// The six shipped effects loaded through the host from a copy of their
// build folder, and calls to them on small pictures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_host.h"
#include "plugin/plugin_services.h"
#include "plugin_env.h"

namespace effects_env {

// These are file stems, not ids: one_touch.so is asked for as "one-touch". SetUp expects six
// usable rows, so its number must change with this list.
inline const char *const kFiles[6] = {"one_touch", "edge_crisp", "look_file", "hue_keep", "mono_weigh", "warm_cool"};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<float> rgb;
    Picture() = default;
    Picture(uint32_t w, uint32_t h, float r = 0, float g = 0, float b = 0) : width(w), height(h), rgb((size_t)w * h * 3)
    {
        for (size_t i = 0; i < (size_t)w * h; i++) {
            rgb[i * 3] = r;
            rgb[i * 3 + 1] = g;
            rgb[i * 3 + 2] = b;
        }
    }
    // Rows lie end to end without padding, and nothing checks the bounds. In a picture 64 wide,
    // at(32, 4) starts at float (4 * 64 + 32) * 3 = 864.
    float *at(uint32_t x, uint32_t y) { return &rgb[((size_t)y * width + x) * 3]; }
};

struct Settings {
    std::vector<float> values;
    std::vector<std::string> texts;
    std::vector<float> colors; // RGBA per colour
    Settings(std::vector<float> v = {}, std::vector<std::string> t = {}, std::vector<float> c = {})
        : values(std::move(v)), texts(std::move(t)), colors(std::move(c))
    {
    }
};

class EffectTest : public plugin_env::PluginTest {
protected:
    // The base goes first because it makes the temporary root that the effects are copied into;
    // its TearDown removes the copies.
    void SetUp() override
    {
        PluginTest::SetUp();
        const std::string dir = root + "/effects";
        std::filesystem::create_directories(dir);
        for (const char *f : kFiles)
            std::filesystem::copy_file(std::string(VREL_EFFECT_DIR) + "/" + f + ".so", dir + "/" + f + ".so");
        ASSERT_EQ(load({dir}), 6) << plugin_env::table_text();
    }

    const VREL_PLUGIN *plugin(const char *id)
    {
        const PLUGIN_ENTRY *e = plugin_host_at(plugin_host_find(id));
        return e ? e->plugin : nullptr;
    }

    // Runs the effect's apply on the picture; its result.
    int run(const char *id, Picture &pic, const Settings &s = {}, int count = -1)
    {
        const VREL_PLUGIN *p = plugin(id);
        EXPECT_NE(p, nullptr) << id;
        // An id without a row ends here with a failed expectation. The result -99 differs from the
        // 0 and -1 that the tests expect of apply.
        if (!p)
            return -99;
        VREL_PLUGIN_IMAGE image = {pic.rgb.data(), pic.width, pic.height, 3};
        const char *texts[3] = {"", "", ""};
        for (size_t i = 0; i < s.texts.size() && i < 3; i++)
            texts[i] = s.texts[i].c_str();
        VREL_PLUGIN_CALL call;
        // Zeroing first gives a defined value to each field of the call that is not set below.
        memset(&call, 0, sizeof call);
        call.image = &image;
        call.values = s.values.data();
        // A count of -1 passes all the values given, while 0 or more overrides their number.
        call.count = count >= 0 ? count : (int)s.values.size();
        call.texts = texts;
        call.text_count = (int)s.texts.size();
        call.host = plugin_host_services();
        call.colors = s.colors.empty() ? nullptr : s.colors.data();
        // Four floats make one colour, so 24 floats count as six. Without colours the pointer
        // above is null and the count 0.
        call.color_count = (int)s.colors.size() / 4;
        return p->apply(&call);
    }
};

inline float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

inline float srgb_decode(float v)
{
    return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

inline float srgb_encode(float v)
{
    // Clamping first makes everything above 1 encode as white and everything below 0 as black.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

} // namespace effects_env
