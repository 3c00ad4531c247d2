// Spot, heal, clone and red-eye layers: what a layer leaves alone, what its
// copy takes, the washes of shown layers, and a blemish painted on a real
// photograph (ImageMagick draws it) removed by a spot layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "picture_fixture.h"
#include "pipe/st_local.h"
#include "test_needs.h"

namespace {

// Values of 0.1 .. 0.5 that change from pixel to pixel without a pattern.
Picture textured(uint32_t w, uint32_t h)
{
    Picture p(pipe_image_new(w, h));
    uint32_t s = 12345;
    for (size_t i = 0; i < (size_t)w * h * 3; i++) {
        s = s * 1664525u + 1013904223u;
        p->rgb[i] = 0.1f + 0.4f * (float)(s >> 8) / (float)(1u << 24);
    }
    return p;
}

Picture flat_picture(uint32_t w, uint32_t h, float r, float g, float b)
{
    Picture p(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h; i++) {
        p->rgb[3 * i] = r;
        p->rgb[3 * i + 1] = g;
        p->rgb[3 * i + 2] = b;
    }
    return p;
}

Picture picture_copy(const PIPE_IMAGE *im)
{
    Picture p(pipe_image_new(im->width, im->height));
    memcpy(p->rgb, im->rgb, pipe_image_bytes(im->width, im->height));
    return p;
}

const float *at(const PIPE_IMAGE *im, uint32_t x, uint32_t y)
{
    return im->rgb + ((size_t)y * im->width + x) * 3;
}

struct Layer {
    int kind;
    float x, y, sx, sy, radius, feather, opacity;
    int enabled = 1, hidden = 0;
};

std::unique_ptr<EDIT_PARAMS> layers(std::initializer_list<Layer> list)
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    for (const Layer &l : list) {
        EDIT_LAYER r;
        edit_layer_defaults(&r, l.kind);
        r.x = l.x, r.y = l.y, r.source_x = l.sx, r.source_y = l.sy;
        r.radius = l.radius, r.feather = l.feather, r.opacity = l.opacity;
        r.enabled = l.enabled;
        edit_params_add_layer(e.get(), &r);
        e->layers[e->nb_layers - 1].hidden = l.hidden; // the clamp keeps 0 or 1
    }
    return e;
}

double rms_in_disc(const PIPE_IMAGE *a, const PIPE_IMAGE *b, float cx, float cy, float r)
{
    double sum = 0;
    int n = 0;
    for (uint32_t y = 0; y < a->height; y++)
        for (uint32_t x = 0; x < a->width; x++)
            if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) <= r) {
                for (int c = 0; c < 3; c++) {
                    const double d = at(a, x, y)[c] - at(b, x, y)[c];
                    sum += d * d;
                }
                n += 3;
            }
    return n ? std::sqrt(sum / n) : 0;
}

} // namespace

TEST(StLocal, LayersThatChangeNothing)
{
    struct Case {
        const char *name;
        Layer layer;
    } cases[] = {
        // radius 0.01 of a 100-pixel side: e = 0.5 px.
        {"e below one pixel", {EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.01f, 0, 1}},
        {"heal without a source", {EDIT_LAYER_HEAL, 0.3f, 0.5f, 0, 0, 0.2f, 0.5f, 1}},
        {"clone without a source", {EDIT_LAYER_CLONE, 0.3f, 0.5f, 0, 0, 0.2f, 0.5f, 1}},
        // No candidate's surroundings are half inside the picture.
        {"spot in a corner", {EDIT_LAYER_SPOT, 0.03f, 0.03f, 0, 0, 0.25f, 0.5f, 1}},
        {"opacity 0", {EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 0}},
        {"disabled", {EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 0}},
    };
    for (const Case &c : cases) {
        Picture im = textured(100, 100);
        Picture before = picture_copy(im.get());
        auto e = layers({c.layer});
        ASSERT_EQ(st_local_apply(im.get(), e.get()), 0) << c.name;
        EXPECT_EQ(memcmp(im->rgb, before->rgb, pipe_image_bytes(100, 100)), 0) << c.name;
    }
    auto none = layers({});
    EXPECT_EQ(st_local_is_identity(none.get()), 1);
    EXPECT_EQ(st_local_is_identity(nullptr), 1);
    auto off = layers({{EDIT_LAYER_SPOT, 0.5f, 0.5f, 0, 0, 0.1f, 0.5f, 1, 0}});
    EXPECT_EQ(st_local_is_identity(off.get()), 1);
    auto shown = layers({{EDIT_LAYER_SPOT, 0.5f, 0.5f, 0, 0, 0.1f, 0.5f, 1, 1, 1}});
    EXPECT_EQ(st_local_is_identity(shown.get()), 0) << "a shown layer still draws";
    Picture im = textured(10, 10);
    EXPECT_EQ(st_local_apply(nullptr, none.get()), -1);
    EXPECT_EQ(st_local_apply(im.get(), nullptr), -1);
}

TEST(StLocal, CloneCopiesExactlyHealShiftsByTheRingMeans)
{
    // The right half is 0.2 brighter: a heal from there must come down by
    // about that much, a clone not at all.
    auto make = [] {
        Picture im = textured(100, 100);
        for (uint32_t y = 0; y < 100; y++)
            for (uint32_t x = 50; x < 100; x++)
                for (int c = 0; c < 3; c++)
                    im->rgb[((size_t)y * 100 + x) * 3 + c] += 0.2f;
        return im;
    };
    Picture cloned = make(), healed = make(), original = make();
    // Target (30, 50), source (70, 50), e = 10, hard edge.
    auto clone = layers({{EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0, 1}});
    auto heal = layers({{EDIT_LAYER_HEAL, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0, 1}});
    ASSERT_EQ(st_local_apply(cloned.get(), clone.get()), 0);
    ASSERT_EQ(st_local_apply(healed.get(), heal.get()), 0);
    float shift[3];
    for (int c = 0; c < 3; c++)
        shift[c] = at(healed.get(), 30, 50)[c] - at(cloned.get(), 30, 50)[c];
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 100; x++) {
            const bool inside = std::hypot(x + 0.5f - 30, y + 0.5f - 50) <= 10;
            for (int c = 0; c < 3; c++) {
                if (!inside) {
                    ASSERT_EQ(at(cloned.get(), x, y)[c], at(original.get(), x, y)[c]) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(at(cloned.get(), x, y)[c], at(original.get(), x + 40, y)[c]) << x << "," << y;
                const float d = at(healed.get(), x, y)[c] - at(cloned.get(), x, y)[c];
                ASSERT_NEAR(d, shift[c], 1e-5f) << "one offset over the disc";
            }
        }
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(shift[c], -0.2f, 0.02f) << c;
}

TEST(StLocal, SourceOnTheTopEdgeIsClampedIntoThePicture)
{
    // Rows of one value each, rising by 0.005 a row.
    Picture im(pipe_image_new(100, 100));
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 100; x++)
            for (int c = 0; c < 3; c++)
                im->rgb[((size_t)y * 100 + x) * 3 + c] = 0.2f + 0.005f * y;
    auto heal = layers({{EDIT_LAYER_HEAL, 0.5f, 0.5f, 0.5f, 0, 0.2f, 0, 1}});
    ASSERT_EQ(st_local_apply(im.get(), heal.get()), 0);
    // Target rows 41..50 read source rows above the picture: all row 0.
    for (uint32_t y = 41; y <= 50; y++)
        EXPECT_FLOAT_EQ(at(im.get(), 50, y)[1], at(im.get(), 50, 41)[1]) << y;
    // Below the centre the source rows count up from row 0.
    EXPECT_NEAR(at(im.get(), 50, 55)[1] - at(im.get(), 50, 50)[1], 5 * 0.005f, 1e-5f);
    EXPECT_FLOAT_EQ(at(im.get(), 50, 70)[1], 0.2f + 0.005f * 70) << "outside the disc";
}

// A picture record far too large for its clone's patch (its few real pixels
// are never reached): the patch is not allocated, that is logged, and the
// call says -1.
TEST(StLocal, PatchThatCannotBeAllocatedFailsTheCall)
{
    float pixels[12] = {};
    PIPE_IMAGE huge = {1u << 30, 1u << 30, pixels, {1, 1, 1}};
    auto e = layers({{EDIT_LAYER_CLONE, 0.5f, 0.5f, 0.3f, 0.3f, 0.01f, 0.5f, 1.0f}});
    LogCapture log;
    EXPECT_EQ(st_local_apply(&huge, e.get()), -1);
    EXPECT_TRUE(log.contains("local corrections: cannot allocate a patch")) << log.text();
}

TEST(StLocal, RedEye)
{
    struct Case {
        const char *name;
        float in[3], opacity, want_r;
    } cases[] = {
        {"at the threshold 1.4 stays", {0.7f, 0.5f, 0.5f}, 1, 0.7f},
        {"below the threshold stays", {0.5f, 0.4f, 0.4f}, 1, 0.5f},
        {"red pulled to the mean of green and blue", {1.0f, 0.1f, 0.1f}, 1, 0.1f},
        {"half opacity goes halfway", {1.0f, 0.1f, 0.1f}, 0.5f, 0.55f},
        {"the mean of unequal green and blue", {1.0f, 0.1f, 0.3f}, 1, 0.2f},
    };
    for (const Case &c : cases) {
        Picture im = flat_picture(21, 21, c.in[0], c.in[1], c.in[2]);
        // Centre (10.5, 10.5), e = 5.25, the inner half hard.
        auto e = layers({{EDIT_LAYER_REDEYE, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, c.opacity}});
        ASSERT_EQ(st_local_apply(im.get(), e.get()), 0);
        EXPECT_FLOAT_EQ(at(im.get(), 10, 10)[0], c.want_r) << c.name;
        EXPECT_EQ(at(im.get(), 10, 10)[1], c.in[1]) << c.name;
        EXPECT_EQ(at(im.get(), 0, 0)[0], c.in[0]) << c.name << ": outside the disc";
    }
}

TEST(StLocal, ShownLayersAreWashesNotRepairs)
{
    const float red[3] = {0.8f, 0.02f, 0.02f}, blue[3] = {0.02f, 0.08f, 0.8f};
    struct Case {
        const char *name;
        std::initializer_list<Layer> list;
        uint32_t x, y;
        float want[3];
    } cases[] = {
        {"a heal's target is red",
         {{EDIT_LAYER_HEAL, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 1, 1}}, 30, 50,
         {red[0] * 0.6f, red[1] * 0.6f, red[2] * 0.6f}},
        {"a heal's source is blue",
         {{EDIT_LAYER_HEAL, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 1, 1}}, 70, 50,
         {blue[0] * 0.36f, blue[1] * 0.36f, blue[2] * 0.36f}},
        {"half opacity washes half as strong",
         {{EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 0.5f, 1, 1}}, 30, 50,
         {red[0] * 0.3f, red[1] * 0.3f, red[2] * 0.3f}},
        // On black every candidate scores 0: the first, 2.2 radii to the right.
        {"a spot's found source is blue",
         {{EDIT_LAYER_SPOT, 0.3f, 0.5f, 0, 0, 0.2f, 0.5f, 1, 1, 1}}, 52, 50,
         {blue[0] * 0.36f, blue[1] * 0.36f, blue[2] * 0.36f}},
        {"red eye has only its target",
         {{EDIT_LAYER_REDEYE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 1, 1}}, 70, 50, {0, 0, 0}},
        // A second layer's source over the first's target: red goes on last.
        {"targets are drawn after every source",
         {{EDIT_LAYER_HEAL, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 1, 1},
          {EDIT_LAYER_CLONE, 0.7f, 0.2f, 0.3f, 0.5f, 0.2f, 0.5f, 1, 1, 1}},
         30, 50,
         {blue[0] * 0.36f + (red[0] - blue[0] * 0.36f) * 0.6f, blue[1] * 0.36f + (red[1] - blue[1] * 0.36f) * 0.6f,
          blue[2] * 0.36f + (red[2] - blue[2] * 0.36f) * 0.6f}},
    };
    for (const Case &c : cases) {
        Picture im = flat_picture(100, 100, 0, 0, 0);
        auto e = layers(c.list);
        ASSERT_EQ(st_local_apply(im.get(), e.get()), 0) << c.name;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(at(im.get(), c.x, c.y)[k], c.want[k], 1e-6f) << c.name << " channel " << k;
        EXPECT_EQ(at(im.get(), 0, 99)[0], 0.0f) << c.name;
    }
    // Shown, a layer repairs nothing: a clone over texture leaves the
    // texture under the wash.
    Picture im = textured(100, 100), before = picture_copy(im.get());
    auto e = layers({{EDIT_LAYER_CLONE, 0.3f, 0.5f, 0.7f, 0.5f, 0.2f, 0.5f, 1, 1, 1}});
    ASSERT_EQ(st_local_apply(im.get(), e.get()), 0);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(at(im.get(), 30, 50)[k], at(before.get(), 30, 50)[k] * 0.4f + red[k] * 0.6f, 1e-6f);
}

// A dark disc painted on the crema of coffee.png: a spot layer over it must
// bring the disc back close to the untouched photograph, and a clone must
// reproduce its source exactly.
TEST(StLocal, SpotRemovesABlemishFromAPhotograph)
{
    const std::string file = skimage_file("coffee.png");
    if (!std::ifstream(file))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    const float cx = 290, cy = 150;
    Picture photo = magick(file, "");
    Picture marked = magick(file, "-fill '#101010' -stroke none -draw 'circle 290,150 296,150'");
    ASSERT_TRUE(photo && marked);
    ASSERT_EQ(photo->width, 600u);
    const double before = rms_in_disc(marked.get(), photo.get(), cx, cy, 8);
    // e = 400 x 0.04 x 0.5 = 8 px, past the painted 6 px.
    auto spot = layers({{EDIT_LAYER_SPOT, cx / 600, cy / 400, 0, 0, 0.04f, 0.3f, 1}});
    ASSERT_EQ(st_local_apply(marked.get(), spot.get()), 0);
    const double after = rms_in_disc(marked.get(), photo.get(), cx, cy, 8);
    EXPECT_GT(before, 0.2);
    // Measured 0.109 of the error before.
    EXPECT_LT(after, 0.13 * before) << "before " << before << " after " << after;

    Picture cloned = magick(file, "");
    auto clone = layers({{EDIT_LAYER_CLONE, 100.0f / 600, 300.0f / 400, 500.0f / 600, 100.0f / 400, 0.05f, 0, 1}});
    ASSERT_EQ(st_local_apply(cloned.get(), clone.get()), 0);
    for (uint32_t y = 280; y < 320; y++)
        for (uint32_t x = 80; x < 120; x++) {
            if (std::hypot(x + 0.5f - 100, y + 0.5f - 300) > 10)
                continue;
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(at(cloned.get(), x, y)[c], at(photo.get(), x + 400, y - 200)[c]) << x << "," << y;
        }
}
