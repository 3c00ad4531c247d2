/*
 * Pins the exposure and highlight maps at single input values, comparing their float results with
 * formulas worked out in double. Each table row takes a fresh default edit, lets its setter move a
 * few sliders, and passes the edit with one input to the map. The rows cover the neutral edit,
 * sliders alone and combined, and the points where an effect starts or stops. A null edit has to
 * return the input unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pipe/st_exposure.h"

namespace {

// Weight that is 0 at 0 and again at 1, which is why shadow darkening expects 1.0 unchanged. At
// 0.01 it is 0.7143 * 0.8333 * 0.99 = 0.589, so full fill light is expected to give 0.01 * (1 +
// 2.5 * 0.589) = 0.0247.
double shadow_weight(double x) { return x / (0.004 + x) * 0.05 / (0.05 + x) * (1 - x); }

struct MapCase {
    const char *what;
    // An empty function stands for a null edit in the exposure table; the highlight loop calls it
    // unchecked, so its rows need a real setter.
    std::function<void(EDIT_PARAMS &)> set;
    float x;
    double want;
    // Both loops add 1e-7, so 0 still leaves room for the gap between 0.37f and the double 0.37.
    double tolerance;
};

} // namespace

TEST(StExposureMap, SlidersFollowTheirFormulas)
{
    // The combined row fixes the order: black point 0.2 takes 0.6 to (0.6 - 0.2) / 0.8 = 0.5, and
    // exposure doubles it to 1.0. Exposure first would give (1.2 - 0.2) / 0.8 = 1.25.
    MapCase cases[] = {
        {"neutral keeps a value", [](EDIT_PARAMS &) {}, 0.37f, 0.37, 0},
        {"neutral keeps a bright value", [](EDIT_PARAMS &) {}, 3.5f, 3.5, 0},
        {"neutral sends 0 to 0", [](EDIT_PARAMS &) {}, 0.0f, 0, 0},
        {"neutral sends negatives to 0", [](EDIT_PARAMS &) {}, -0.5f, 0, 0},
        {"exposure -1 halves", [](EDIT_PARAMS &e) { e.exposure = -1; }, 0.6f, 0.3, 1e-7},
        {"exposure 1 doubles", [](EDIT_PARAMS &e) { e.exposure = 1; }, 0.6f, 1.2, 1e-7},
        {"black point cuts its own value", [](EDIT_PARAMS &e) { e.black_point = 0.1f; }, 0.1f, 0, 0},
        {"black point cuts below", [](EDIT_PARAMS &e) { e.black_point = 0.1f; }, 0.05f, 0, 0},
        {"black point rescales", [](EDIT_PARAMS &e) { e.black_point = 0.1f; }, 0.55f, 0.5, 1e-6},
        {"black point 1 is ignored", [](EDIT_PARAMS &e) { e.black_point = 1.0f; }, 0.55f, 0.55, 0},
        {"black point above 1 is ignored", [](EDIT_PARAMS &e) { e.black_point = 1.5f; }, 0.55f, 0.55, 0},
        {"black point before exposure", [](EDIT_PARAMS &e) { e.black_point = 0.2f; e.exposure = 1; }, 0.6f, 1.0, 1e-6},
        {"fill light lifts shadows", [](EDIT_PARAMS &e) { e.fill_light = 100; }, 0.01f, 0.01 * (1 + 2.5 * shadow_weight(0.01)), 1e-7},
        {"fill light leaves brights", [](EDIT_PARAMS &e) { e.fill_light = 100; }, 1.5f, 1.5, 0},
        {"fill light ends the map above 1", [](EDIT_PARAMS &e) { e.fill_light = 50; e.shadow_darken = 100; }, 1.0f, 1.0, 0},
        {"shadow darkening", [](EDIT_PARAMS &e) { e.shadow_darken = 100; }, 0.02f, 0.02 * (1 - shadow_weight(0.02) / 0.6 * 0.5), 1e-7},
        {"shadow darkening at 1 does nothing", [](EDIT_PARAMS &e) { e.shadow_darken = 100; }, 1.0f, 1.0, 0},
        {"null edit keeps negatives", nullptr, -2.0f, -2.0, 0},
    };
    for (const MapCase &c : cases) {
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        if (c.set)
            c.set(e);
        float got = st_exposure_map(c.set ? &e : nullptr, c.x);
        EXPECT_NEAR(got, c.want, c.tolerance + 1e-7) << c.what;
    }
}

TEST(StHighlightsMap, SlidersFollowTheirFormulas)
{
    // Knee for recovery 50; the rows for 30 and 100 put it at 0.82 and 0.4, a drop of 0.006 per
    // unit from 1. Above it the result nears 1 exponentially: 0.8 gives 0.7 + 0.3 * (1 -
    // exp(-1/3)) = 0.785.
    const double knee50 = 0.7;
    MapCase cases[] = {
        {"neutral keeps a value", [](EDIT_PARAMS &) {}, 0.8f, 0.8, 0},
        {"neutral keeps negatives", [](EDIT_PARAMS &) {}, -0.3f, -0.3, 0},
        // Boost equal to recovery isolates the knee (0.7 for 50).
        {"recovery keeps values below the knee", [](EDIT_PARAMS &e) { e.highlight_recovery = e.highlight_boost = 50; }, 0.6f, 0.6, 1e-7},
        {"recovery rolls off above the knee", [](EDIT_PARAMS &e) { e.highlight_recovery = e.highlight_boost = 50; }, 0.8f,
         knee50 + 0.3 * (1 - std::exp(-1.0 / 3)), 1e-6},
        {"recovery approaches 1", [](EDIT_PARAMS &e) { e.highlight_recovery = e.highlight_boost = 50; }, 100.0f, 1.0, 1e-6},
        // Recovery alone also lowers the highlights by its share of the boost: 0.6 * 2^-0.625 is below the knee.
        {"recovery alone darkens first", [](EDIT_PARAMS &e) { e.highlight_recovery = 50; }, 0.6f, 0.6 * std::exp2(-0.625), 1e-6},
        {"recovery alone, then the knee", [](EDIT_PARAMS &e) { e.highlight_recovery = 50; }, 2.0f,
         knee50 + 0.3 * (1 - std::exp(-(2.0 * std::exp2(-0.625) - knee50) / 0.3)), 1e-6},
        {"boost equal to recovery: only the knee", [](EDIT_PARAMS &e) { e.highlight_recovery = 30; e.highlight_boost = 30; }, 0.82f, 0.82, 1e-7},
        {"boost equal to recovery: knee at 0.82", [](EDIT_PARAMS &e) { e.highlight_recovery = 30; e.highlight_boost = 30; }, 0.9f,
         0.82 + 0.18 * (1 - std::exp(-0.08 / 0.18)), 1e-6},
        {"boost has no effect up to 1/16", [](EDIT_PARAMS &e) { e.highlight_boost = 100; }, 1.0f / 16, 1.0 / 16, 1e-9},
        {"boost at full weight", [](EDIT_PARAMS &e) { e.highlight_boost = 100; }, 0.5f, 0.5 * std::exp2(1.25), 1e-6},
        {"whites raise 1 by 1.25 EV", [](EDIT_PARAMS &e) { e.whites = 100; }, 1.0f, std::exp2(1.25), 1e-6},
        {"whites leave 0.1", [](EDIT_PARAMS &e) { e.whites = 100; }, 0.1f, 0.1, 1e-9},
        {"negative whites lower 1", [](EDIT_PARAMS &e) { e.whites = -100; }, 1.0f, std::exp2(-1.25), 1e-6},
        {"full recovery puts the knee at 0.4", [](EDIT_PARAMS &e) { e.highlight_recovery = e.highlight_boost = 100; }, 0.4f, 0.4, 1e-7},
    };
    for (const MapCase &c : cases) {
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        c.set(e);
        EXPECT_NEAR(st_highlights_map(&e, c.x), c.want, c.tolerance + 1e-7) << c.what;
    }
    EDIT_PARAMS e{};
    e.highlight_recovery = 50;
    // Infinity may land exactly on 1, hence less-or-equal, a check that NaN would also fail.
    for (float x : {1.0f, 2.0f, 100.0f, 1e30f, INFINITY}) // rolled off, never past 1
        EXPECT_LE(st_highlights_map(&e, x), 1.0f) << x;
    EXPECT_EQ(st_highlights_map(nullptr, 3.0f), 3.0f);
}
