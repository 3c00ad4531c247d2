/*
 * Checks the lens corrections: brightness falloff, and the radial scaling that undoes distortion
 * and colour fringes. The first tests compare gains and scales with values worked by hand, for the
 * sliders, for the stored profile and for both together. Others hold separate routes to the same
 * result against each other, such as the image pass against the single plane, and sliders against
 * the profile made from them. The last two use lensfun as an independent reference and skip when
 * its data file cannot be opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <lensfun/lensfun.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "pipe/st_geometry.h"
#include "pipe/st_lens.h"
#include "test_needs.h"

namespace {

// pipe_image_free takes the address of a pointer. Here that is the deleter's own parameter, so the
// unique_ptr's stored pointer is not touched.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// Every sample has the same value, so dividing a result by v gives the gain at that pixel. The
// 64-bit count keeps w * h * 3 from wrapping.
Image flat(uint32_t w, uint32_t h, float v)
{
    Image img(pipe_image_new(w, h));
    for (uint64_t i = 0; i < (uint64_t)w * h * 3; i++)
        img->rgb[i] = v;
    return img;
}

// Reads green unless another channel is named.
float at(const PIPE_IMAGE *img, uint32_t x, uint32_t y, int c = 1)
{
    return img->rgb[((uint64_t)y * img->width + x) * 3 + c];
}

const std::string canon_xml =
    std::string(VREL_TEST_FETCH_DIR) + "/liblensfun-data-v1/usr/share/lensfun/version_1/slr-canon.xml";

// The database owns the lenses found in it, so a Db must outlive every lfLens pointer taken from
// it. It must not be copied either, or the handle would be destroyed twice.
struct Db {
    lfDatabase *db = lf_db_new();
    ~Db() { lf_db_destroy(db); }
};

/* The lens of that name whose calibration has the wanted kind. */
const lfLens *find_lens(lfDatabase *db, const char *model, bool vignetting)
{
    // The search can return near matches, so the model name is compared exactly below. The result
    // is a null-terminated list, or null when nothing is found.
    const lfLens **found = lf_db_find_lenses_hd(db, nullptr, "Canon", model, 0);
    const lfLens *pick = nullptr;
    for (int i = 0; found && found[i] && !pick; i++) {
        if (strcmp(found[i]->Model, model) != 0)
            continue;
        // The calibration lists end in null, so the body runs only if the list has an entry. The
        // two loops are thus tests for a non-empty list, and the flag decides which one counts.
        for (int k = 0; found[i]->CalibVignetting && found[i]->CalibVignetting[k] && vignetting; k++)
            pick = found[i];
        for (int k = 0; found[i]->CalibDistortion && found[i]->CalibDistortion[k] && !vignetting; k++)
            pick = found[i];
    }
    // This frees the list alone; the lens picked from it still belongs to the database.
    lf_free(found);
    return pick;
}

struct ModifierFree {
    void operator()(lfModifier *m) const { lf_modifier_destroy(m); }
};

} // namespace

// The gain is max(0, 1 + slider/100 * q) divided by max(0.05, 1 + k1 q + k2 q^2 + k3 q^3), where q
// is the squared distance from the centre over the squared half diagonal. Here the corner has q =
// 590.5 / 625 = 0.9448, so slider 50 gives 1.4724. With k1 -0.99 the divisor is about 0.065 and
// the gain about 15.5; with k1 -2 the divisor would be negative, so the floor sets the gain to 20.
TEST(StLens, VignettingGains)
{
    // 40 x 30: centre (20, 15), half diagonal 25; the corner pixel's centre
    // (0.5, 0.5) has q = (19.5^2 + 14.5^2) / 625.
    const float qc = (19.5f * 19.5f + 14.5f * 14.5f) / 625.0f;
    struct Case {
        const char *what;
        float slider, k1, k2, k3;
        float corner; // expected gain at the corner pixel
    } cases[] = {
        {"slider 50", 50, 0, 0, 0, 1 + 0.5f * qc},
        {"slider -100 never negative", -100, 0, 0, 0, std::max(0.0f, 1 - qc)},
        {"profile k1 -0.5", 0, -0.5f, 0, 0, 1 / (1 - 0.5f * qc)},
        {"profile k1 -0.99 capped at 20", 0, -0.99f, 0, 0, 1 / std::max(0.05f, 1 - 0.99f * qc)},
        {"profile k1 -2 floors at 0.05", 0, -2.0f, 0, 0, 20.0f},
        {"slider and profile", 30, -0.3f, 0.1f, -0.05f,
         (1 + 0.3f * qc) / (1 - 0.3f * qc + 0.1f * qc * qc - 0.05f * qc * qc * qc)},
        {"slider -300 stays at 0", -300, -0.5f, 0, 0, 0.0f},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        e->vignetting = c.slider;
        e->lens.vignetting[0] = c.k1;
        e->lens.vignetting[1] = c.k2;
        e->lens.vignetting[2] = c.k3;
        Image img = flat(40, 30, 0.5f);
        ASSERT_EQ(st_lens_vignetting(img.get(), e.get()), 0);
        EXPECT_NEAR(at(img.get(), 0, 0) / 0.5f, c.corner, 1e-4f * std::max(1.0f, c.corner)) << c.what;
        // The opposite corner lies at the same distance, 19.5 and 14.5 from the centre, so it must
        // have the same gain, read here from blue.
        EXPECT_NEAR(at(img.get(), 39, 29, 2) / 0.5f, c.corner, 1e-4f * std::max(1.0f, c.corner)) << c.what;
        // The centre pixel sits half a pixel off the centre: gain about 1.
        EXPECT_NEAR(at(img.get(), 20, 15, 0) / 0.5f, 1.0f, 0.01f) << c.what;
        for (uint64_t i = 0; i < 40u * 30u * 3; i++)
            ASSERT_GE(img->rgb[i], 0.0f) << c.what;
    }
}

TEST(StLens, NothingToDoChangesNothing)
{
    auto e = neutral();
    Image img = flat(5, 4, 0.25f);
    EXPECT_EQ(st_lens_vignetting(img.get(), e.get()), 0);
    for (uint64_t i = 0; i < 5u * 4u * 3; i++)
        ASSERT_EQ(img->rgb[i], 0.25f);
    // With a slider set there is work to do, so the results below cannot come from a shortcut for
    // neutral settings.
    e->vignetting = 50;
    EXPECT_EQ(st_lens_vignetting(nullptr, e.get()), -1);
    EXPECT_EQ(st_lens_vignetting(img.get(), nullptr), -1);
    PIPE_IMAGE empty{0, 0, nullptr, {1, 1, 1}};
    EXPECT_EQ(st_lens_vignetting(&empty, e.get()), -1);
    float dummy = 1;
    // Unlike the image before it, this one has a pixel pointer, so its zero size counts as nothing
    // to do and not as an error.
    PIPE_IMAGE none{0, 0, &dummy, {1, 1, 1}};
    EXPECT_EQ(st_lens_vignetting(&none, e.get()), 0); // R is 0
}

// The plane function takes only the lens profile, so the slider stays neutral here. The image
// starts at 1.0 and so ends up holding the gains themselves; the comparison is exact, so both
// routes must compute the gain identically.
TEST(StLens, FalloffPlaneMatchesTheImagePass)
{
    auto e = neutral();
    e->lens.vignetting[0] = -0.4f;
    e->lens.vignetting[1] = 0.1f;
    Image img = flat(33, 17, 1.0f);
    std::vector<float> plane(33 * 17, 1.0f);
    ASSERT_EQ(st_lens_vignetting(img.get(), e.get()), 0);
    ASSERT_EQ(st_lens_falloff_plane(plane.data(), 33, 17, &e->lens), 0);
    for (int i = 0; i < 33 * 17; i++)
        ASSERT_EQ(plane[i], img->rgb[i * 3 + 1]) << i;
    EXPECT_EQ(st_lens_falloff_plane(nullptr, 33, 17, &e->lens), -1);
    EXPECT_EQ(st_lens_falloff_plane(plane.data(), 33, 17, nullptr), -1);
    EDIT_LENS none;
    edit_lens_defaults(&none);
    std::vector<float> untouched(6, 2.0f);
    EXPECT_EQ(st_lens_falloff_plane(untouched.data(), 3, 2, &none), 0);
    EXPECT_EQ(untouched, std::vector<float>(6, 2.0f));
}

// The results are the scales for red, green and blue at radius r. In the poly3 row, 1.01 - 0.01 *
// 0.5^2 = 1.0075; the distortion slider adds slider/400 * r^2, so 40 at r = 0.5 gives 1.025.
// Identity concerns geometry alone, which is why a vignetting slider still counts as identity.
TEST(StLens, RadialScaleAndIdentity)
{
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS *);
        float r;
        float want[3];
        int identity;
    } cases[] = {
        {"neutral", [](EDIT_PARAMS *) {}, 0.8f, {1, 1, 1}, 1},
        {"vignetting only", [](EDIT_PARAMS *e) { e->vignetting = 40; }, 0.8f, {1, 1, 1}, 1},
        {"d0 0.05 floors at 0.1", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 0.05f; }, 0.5f, {0.1f, 0.1f, 0.1f}, 0},
        {"all-zero distortion is 1", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 0; }, 0.7f, {1, 1, 1}, 1},
        {"poly3 terms", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 1.01f; e->lens.distortion[2] = -0.01f; }, 0.5f,
         {1.0075f, 1.0075f, 1.0075f}, 0},
        {"slider distortion", [](EDIT_PARAMS *e) { e->distortion = 40; }, 0.5f, {1.025f, 1.025f, 1.025f}, 0},
        {"slider fringes", [](EDIT_PARAMS *e) { e->ca_red = 100; e->ca_blue = -50; }, 0.3f, {1.01f, 1, 0.995f}, 0},
        {"profile fringes", [](EDIT_PARAMS *e) {
             // A blue scale of 0 in tca[1] counts as 1. tca[2] is red's term in r, 0.01 * 0.5 =
             // 0.005, and tca[5] is blue's term in r^2, -0.02 * 0.25 = -0.005.
             e->lens.tca[0] = 1.001f; e->lens.tca[1] = 0; e->lens.tca[2] = 0.01f; e->lens.tca[5] = -0.02f; },
         0.5f, {1.001f + 0.005f, 1, 1 - 0.005f}, 0},
        {"tca scale 1 is none", [](EDIT_PARAMS *e) { e->lens.tca[0] = 1; e->lens.tca[1] = 1; }, 0.9f, {1, 1, 1}, 1},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        c.set(e.get());
        float s[3];
        st_lens_radial_scale(e.get(), s, c.r);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(s[k], c.want[k], 1e-6f) << c.what << " channel " << k;
        EXPECT_EQ(st_lens_is_identity(e.get()), c.identity) << c.what;
    }
    float s[3] = {0, 0, 0};
    st_lens_radial_scale(nullptr, s, 0.5f);
    EXPECT_EQ(s[0] + s[1] + s[2], 3.0f);
    EXPECT_EQ(st_lens_is_identity(nullptr), 1);
}

// Converts slider positions into an equivalent profile. Vignetting 50 must become k1 = 1/1.5 - 1 =
// -1/3, because the profile divides where the slider multiplies. Distortion -20 becomes -20/400 =
// -0.05 in the r^2 term, and red fringe 30 becomes a scale of 1.003.
TEST(StLens, SlidersToProfile)
{
    EDIT_LENS want, got;
    edit_lens_defaults(&want);
    auto e = neutral();
    st_lens_sliders_to_profile(e.get(), &got);
    EXPECT_EQ(memcmp(&want, &got, sizeof want), 0);
    e->vignetting = -96; // past -95: k1 stays 0
    st_lens_sliders_to_profile(e.get(), &got);
    EXPECT_EQ(got.vignetting[0], 0.0f);

    e->vignetting = 50;
    e->distortion = -20;
    e->ca_red = 30;
    e->ca_blue = -10;
    st_lens_sliders_to_profile(e.get(), &got);
    EXPECT_FLOAT_EQ(got.distortion[0], 1.0f);
    EXPECT_FLOAT_EQ(got.distortion[2], -0.05f);
    EXPECT_FLOAT_EQ(got.tca[0], 1.003f);
    EXPECT_FLOAT_EQ(got.tca[1], 0.999f);
    // The profile's corner gain equals the slider's, and the geometry agrees.
    EXPECT_FLOAT_EQ(1.0f / (1.0f + got.vignetting[0]), 1.5f);
    // The converted profile is put under neutral sliders; leaving the sliders set as well would
    // apply the correction twice.
    auto p = neutral();
    p->lens = got;
    float a[3], b[3];
    st_lens_radial_scale(e.get(), a, 0.7f);
    st_lens_radial_scale(p.get(), b, 0.7f);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(a[k], b[k], 1e-6f);
    // got still holds the profile from above, so the match shows that a null edit resets the
    // output to the defaults.
    st_lens_sliders_to_profile(nullptr, &got);
    EXPECT_EQ(memcmp(&want, &got, sizeof want), 0);
    st_lens_sliders_to_profile(e.get(), nullptr); // no crash
}

// lensfun as the oracle of the vignetting model: its correction of the
// Canon EF 35mm f/2 IS USM at 35 mm f/4 equals ours, corner and edge.
TEST(StLens, VignettingMatchesLensfun)
{
    if (!std::ifstream(canon_xml).good())
        VREL_SKIP_UNFETCHED("liblensfun-data-v1");
    Db db;
    ASSERT_EQ(lf_db_load_file(db.db, canon_xml.c_str()), LF_NO_ERROR);
    const lfLens *lens = find_lens(db.db, "Canon EF 35mm f/2 IS USM", true);
    ASSERT_TRUE(lens);
    lfLensCalibVignetting vig;
    ASSERT_TRUE(lf_lens_interpolate_vignetting(lens, 35, 4, 1000, &vig));
    // Pins the calibration that was read, so different lens data fails here and not in the pixel
    // comparison.
    EXPECT_NEAR(vig.Terms[0], -0.2114f, 1e-6f);

    const int w = 600, h = 400;
    // Passing the lens's own crop factor makes the picture the size the lens was calibrated for,
    // so the terms apply without rescaling.
    std::unique_ptr<lfModifier, ModifierFree> mod(lf_modifier_new(lens, lens->CropFactor, w, h));
    ASSERT_TRUE(mod);
    lf_modifier_initialize(mod.get(), lens, LF_PF_F32, 35, 4, 1000, 1, lens->Type, LF_MODIFY_VIGNETTING, false);
    std::vector<float> theirs((size_t)w * h * 3, 0.5f);
    for (int y = 0; y < h; y++)
        ASSERT_TRUE(lf_modifier_apply_color_modification(mod.get(), theirs.data() + (size_t)y * w * 3, 0, y, w, 1,
                                                         LF_CR_3(RED, GREEN, BLUE), w * 3 * sizeof(float)));
    auto e = neutral();
    // lensfun's terms multiply r^2, r^4 and r^6, which are q, q^2 and q^3 here, so they carry over
    // unchanged.
    for (int k = 0; k < 3; k++)
        e->lens.vignetting[k] = vig.Terms[k];
    Image ours = flat(w, h, 0.5f);
    ASSERT_EQ(st_lens_vignetting(ours.get(), e.get()), 0);
    const int spots[][2] = {{0, 0}, {w - 1, h - 1}, {0, h / 2}, {w / 2, 0}, {w - 1, h / 2}, {w / 4, h / 4}};
    for (const auto &p : spots) {
        const float t = theirs[((size_t)p[1] * w + p[0]) * 3 + 1];
        // The ratio makes the tolerance relative: one part in a thousand at each spot.
        EXPECT_NEAR(at(ours.get(), p[0], p[1]) / t, 1.0f, 1e-3f) << p[0] << "," << p[1];
    }
    EXPECT_GT(at(ours.get(), 0, 0), 0.6f); // the corner really is brightened
}

// lensfun as the oracle of the distortion model: the map's source point of
// a pixel is where lensfun samples it, at the map's own zoom.
TEST(StLens, DistortionMatchesLensfun)
{
    if (!std::ifstream(canon_xml).good())
        VREL_SKIP_UNFETCHED("liblensfun-data-v1");
    Db db;
    ASSERT_EQ(lf_db_load_file(db.db, canon_xml.c_str()), LF_NO_ERROR);
    const lfLens *lens = find_lens(db.db, "Canon EF 35-70mm f/3.5-4.5", false);
    ASSERT_TRUE(lens);
    lfLensCalibDistortion dist;
    ASSERT_TRUE(lf_lens_interpolate_distortion(lens, 35, &dist));
    // The conversion below holds for this model only.
    ASSERT_EQ(dist.Model, LF_DIST_MODEL_POLY3);
    EXPECT_NEAR(dist.Terms[0], -0.005023f, 1e-7f);

    const int w = 3000, h = 2000;
    auto e = neutral();
    // lensfun's poly3 scale is 1 - k1 + k1 r^2. With k1 = -0.005023 the constant becomes 1.005023
    // and the r^2 term -0.005023.
    e->lens.distortion[0] = 1 - dist.Terms[0];
    e->lens.distortion[2] = dist.Terms[0];
    GEOMETRY_MAP map;
    st_geometry_map_init(&map, e.get(), 1, w, h);
    ASSERT_EQ(map.lens_on, 1);
    std::unique_ptr<lfModifier, ModifierFree> mod(lf_modifier_new(lens, lens->CropFactor, w, h));
    ASSERT_TRUE(mod);
    // The map has to be initialised first, because its zoom is passed to lensfun as the scale;
    // with different zooms the sample points would drift apart towards the edges.
    lf_modifier_initialize(mod.get(), lens, LF_PF_F32, 35, 4, 1000, map.zoom, lens->Type,
                           LF_MODIFY_DISTORTION | LF_MODIFY_SCALE, false);
    double worst = 0;
    // Steps of 97 and 131 pixels give 21 rows of 23 points spread over the picture.
    for (int y = 0; y < h; y += 97)
        for (int x = 0; x < w; x += 131) {
            float res[2];
            ASSERT_TRUE(lf_modifier_apply_geometry_distortion(mod.get(), x, y, 1, 1, res));
            float sx, sy;
            st_geometry_map_forward(&map, (x + 0.5f) / w, (y + 0.5f) / h, &sx, &sy);
            // lensfun counts pixel centres from 0, the map from 0.5.
            worst = std::max(worst, std::hypot(sx * w - 0.5 - res[0], sy * h - 0.5 - res[1]));
        }
    // The limit is a twentieth of a pixel in a picture 3000 pixels wide, held by the worst point
    // and not by the average.
    EXPECT_LT(worst, 0.05);
}
