/*
 * Runs edits on small pictures whose base image is filled by hand, so the expected pixels can be
 * worked out or made by a second route. Some tests look at the lookup tables alone; others develop
 * fully and compare sizes, pixels and log lines. A probe function set on the clamp stage hands out
 * the image before and after it, with the highlight levels. The later tests keep pictures from the
 * middle of a develop and check that resuming from them equals a fresh develop bit for bit. The
 * probe, the gamut switch and the every-pixel switch outlive a call, so each test that sets one
 * resets it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_gamut.h"
#include "pipe/st_region.h"
#include "raw_synth.h"

namespace {

struct ImageFree {
    // The pointer arrives by value, and pipe_image_free needs an address to clear, so it clears
    // this local copy.
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// An image of one colour, stored as interleaved red, green and blue. The pixel count is taken in
// 64 bits so that the product of two 32-bit sizes cannot wrap.
Image flat(uint32_t w, uint32_t h, float r, float g, float b)
{
    Image im(pipe_image_new(w, h));
    for (uint64_t i = 0; i < (uint64_t)w * h; i++) {
        im->rgb[i * 3] = r;
        im->rgb[i * 3 + 1] = g;
        im->rgb[i * 3 + 2] = b;
    }
    return im;
}

Image flat(uint32_t w, uint32_t h, float v) { return flat(w, h, v, v, v); }

// Identity colour matrix, no camera matrix: colours pass the pixel pass as
// they are, but the mosaic makes it a RAW for the clamp.
RawPtr picture(uint32_t w, uint32_t h)
{
    RawPtr raw = raw_synth(w, h);
    // Only the diagonal is written, so the matrix is the identity as long as raw_synth leaves the
    // other entries at zero.
    for (int r = 0; r < 3; r++)
        raw->rgb_cam[r][r] = 1.0f;
    return raw;
}

} // namespace

TEST(PipeDevelopTables, WhichTablesAreBuilt)
{
    RawPtr raw = raw_synth(64, 64, 1000);
    Image base = flat(64, 64, 0.2f);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // One set of tables serves the calls below in turn, so each call must also clear what the one
    // before it set. The last step depends on this: has_lmap is true before it and must be false
    // after.
    auto tables = std::make_unique<PIPE_DEVELOP_TABLES>();

    // Not a RAW (no camera matrix): nothing at all.
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), &edit, tables.get()), 0);
    EXPECT_FALSE(tables->has_tone);
    EXPECT_FALSE(tables->has_curves);
    EXPECT_FALSE(tables->has_lmap);
    EXPECT_EQ(tables->toe, 0.0f);

    // A RAW: the base curve's tables, no toe while its noise floor is low.
    raw->cam_xyz[0][0] = raw->cam_xyz[1][1] = raw->cam_xyz[2][2] = 1.0f;
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), &edit, tables.get()), 0);
    EXPECT_FALSE(tables->has_tone);
    EXPECT_TRUE(tables->has_curves);
    EXPECT_EQ(tables->toe, 0.0f);
    EXPECT_FALSE(tables->has_lmap);

    // A noisy RAW: toe and light map.
    for (int c = 0; c < 4; c++)
        raw->noise_floor[c] = 0.02f;
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), &edit, tables.get()), 0);
    EXPECT_GT(tables->toe, 0.0f);
    EXPECT_TRUE(tables->has_lmap);
    EXPECT_GT(tables->lit, 0.0f);

    // Too narrow a base for a map: by pixel only, and said so.
    Image narrow = flat(15, 2000, 0.2f);
    LogCapture log;
    ASSERT_EQ(_pipe_develop_tables(raw.get(), narrow.get(), &edit, tables.get()), 0);
    EXPECT_GT(tables->toe, 0.0f);
    EXPECT_FALSE(tables->has_lmap);
    EXPECT_TRUE(log.contains("toe: no neighbourhood map, by pixel only"));
}

TEST(PipeDevelopTables, ExposureTableAndLookupRule)
{
    RawPtr raw = raw_synth(16, 16);
    Image base = flat(16, 16, 0.2f);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // One stop doubles the light. The record has no camera matrix, so no base curve joins in and
    // the table holds the exposure alone.
    edit.exposure = 1.0f;
    auto t = std::make_unique<PIPE_DEVELOP_TABLES>();
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), &edit, t.get()), 0);
    ASSERT_TRUE(t->has_tone);
    // The 1024 entries cover inputs from 0 to 4, so entry i stands for 4i / 1023 and holds twice
    // that. Entry 1023 holds 8.
    for (int i : {0, 1, 100, 511, 1023})
        EXPECT_NEAR(t->tone[i], 8.0f * i / 1023.0f, 1e-5f) << i;
    // Not a NaN-free table of results: NaN and infinities must land on an
    // entry, never on an index computed from them.
    struct Case {
        // Inputs past either end must settle on an end entry. Negative inputs mirror the table
        // about its first entry: -0.5 gives twice entry 0 minus the value at 0.5, which is -1, and
        // -7 stops at minus the last entry.
        float in, want;
    } cases[] = {
        {0.0f, t->tone[0]},
        {NAN, t->tone[0]},
        {-NAN, t->tone[0]},
        {4.0f, t->tone[1023]},
        {1e9f, t->tone[1023]},
        {INFINITY, t->tone[1023]},
        {0.5f, 1.0f},
        {4.0f * 1022.5f / 1023.0f, (t->tone[1022] + t->tone[1023]) / 2},
        {-0.5f, 2 * t->tone[0] - 1.0f},
        {-7.0f, 2 * t->tone[0] - t->tone[1023]},
        {-INFINITY, 2 * t->tone[0] - t->tone[1023]},
    };
    // An input of 0.5 falls at position 127.875 and is blended from entries 127 and 128, giving 1.
    // Position 1022.5 gives the mean of the last two entries, which checks that the blend does not
    // read past the end.
    for (const Case &c : cases)
        EXPECT_NEAR(lut_apply(t->tone, c.in), c.want, 1e-4f) << c.in;
}

TEST(PipeDevelopEdit, CameraMatrixAndEditBalance)
{
    // The compression would shift these colours, so it is off while the matrix is measured. It
    // goes back on before the first ASSERT, which could otherwise leave the test with the switch
    // still off.
    pipe_set_gamut_compress(0);
    RawPtr raw = picture(40, 40);
    // A matrix that swaps red and blue.
    raw->rgb_cam[0][0] = raw->rgb_cam[2][2] = 0.0f;
    // Output red is now 0 x 0.1 + 0 x 0.2 + 1 x 0.3 = 0.3, and output blue is 0.1. The matrix is
    // symmetric, so this test does not tell rows from columns.
    raw->rgb_cam[0][2] = raw->rgb_cam[2][0] = 1.0f;
    Image base = flat(40, 40, 0.1f, 0.2f, 0.3f);
    int status = 5;
    // A null edit is accepted and stands for a neutral one.
    Image out(pipe_develop_edit(raw.get(), base.get(), nullptr, &status));
    pipe_set_gamut_compress(1);
    ASSERT_TRUE(out);
    EXPECT_EQ(status, 0);
    // The pixel at column 20, row 20, away from the borders.
    const float *p = out->rgb + (20 * 40 + 20) * 3;
    EXPECT_NEAR(p[0], 0.3f, 1e-5f);
    EXPECT_NEAR(p[1], 0.2f, 1e-5f);
    EXPECT_NEAR(p[2], 0.1f, 1e-5f);
    // The base is never changed.
    EXPECT_EQ(base->rgb[0], 0.1f);
}

TEST(PipeDevelopEdit, ContrastRunsInTheColourPass)
{
    RawPtr raw = picture(40, 40);
    Image base = flat(40, 40, 0.3f, 0.2f, 0.1f);
    int status = 5;
    // The plain develop is the starting point for the expected picture, with the contrast to be
    // added to it afterwards.
    Image plain(pipe_develop_edit(raw.get(), base.get(), nullptr, &status));
    ASSERT_TRUE(plain);
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    edit->contrast = 50;
    status = 5;
    Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
    ASSERT_TRUE(out);
    EXPECT_EQ(status, 0);
    // The rest of the edit is neutral, so the develop is the plain one
    // with the contrast applied on top.
    const float before = plain->rgb[0];
    // This changes the plain picture in place, which is why its first value was saved above: the
    // last check needs the value from before the contrast.
    ASSERT_EQ(st_contrast_apply(plain.get(), 50), 0);
    for (uint64_t i = 0; i < 40u * 40u * 3; i++)
        ASSERT_NEAR(out->rgb[i], plain->rgb[i], 1e-5f) << i;
    // Without this check the comparison would also pass if neither route applied any contrast.
    EXPECT_GT(std::fabs(out->rgb[0] - before), 0.01f) << "the contrast did act";
}

TEST(PipeDevelopEdit, StagesDevelopOrNameWhatTheyRefuse)
{
    RawPtr raw = picture(40, 40);
    Image base = flat(40, 40, 0.25f);
    int status = 5;
    // The neutral edit has to develop first; otherwise a failure in the table below would say
    // nothing about the stage it names.
    Image out(pipe_develop_edit(raw.get(), base.get(), nullptr, &status));
    ASSERT_TRUE(out);
    EXPECT_EQ(status, 0);
    for (uint64_t i = 0; i < 40u * 40u * 3; i++)
        ASSERT_TRUE(std::isfinite(out->rgb[i]));

    struct Case {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers, and each case
        // is one change made to a default edit.
        void (*set)(EDIT_PARAMS *);
        // A case with text here must be refused with that text in the log. The unknown highlight
        // mode is the one such case; even a plug-in that is not installed lets the develop go on.
        const char *log; // the line that names the stage; null: develops
    } cases[] = {
        {"stretch", [](EDIT_PARAMS *e) { e->stretch_amount = 1; }, nullptr},
        {"stretch black", [](EDIT_PARAMS *e) { e->stretch_black[2] = 0.1f; }, nullptr},
        {"stretch gradient below 0.5", [](EDIT_PARAMS *e) { e->stretch_gradient = 0.4f; }, nullptr},
        {"vignetting", [](EDIT_PARAMS *e) { e->vignetting = 10; }, nullptr},
        {"lens vignetting", [](EDIT_PARAMS *e) { e->lens.vignetting[1] = 0.2f; }, nullptr},
        {"contrast", [](EDIT_PARAMS *e) { e->contrast = 20; }, nullptr},
        {"layer",
         [](EDIT_PARAMS *e) {
             EDIT_LAYER l;
             edit_layer_defaults(&l, EDIT_LAYER_SPOT);
             l.radius = 0.05f;
             l.opacity = 1;
             edit_params_add_layer(e, &l);
         },
         nullptr},
        {"region",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             edit_region_defaults(&r, EDIT_REGION_RADIAL);
             r.exposure = 1;
             edit_params_add_region(e, &r);
         },
         nullptr},
        {"region without an adjustment",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             edit_region_defaults(&r, EDIT_REGION_RADIAL);
             edit_params_add_region(e, &r);
         },
         nullptr},
        {"sharpening", [](EDIT_PARAMS *e) { e->sharpen_amount = 50; }, nullptr},
        {"clarity", [](EDIT_PARAMS *e) { e->clarity = -10; }, nullptr},
        {"luminance noise", [](EDIT_PARAMS *e) { e->noise_luminance = 10; }, nullptr},
        {"noise off", [](EDIT_PARAMS *e) { e->noise_chroma = e->noise_luminance = -1; }, nullptr},
        {"wavelets", [](EDIT_PARAMS *e) { e->wavelet_gain[2] = 0.5f; }, nullptr},
        {"crop", [](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; }, nullptr},
        {"whole-frame crop", [](EDIT_PARAMS *e) { e->crop = {0, 0, 1, 1}; }, nullptr},
        {"mirror", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, nullptr},
        {"straighten", [](EDIT_PARAMS *e) { e->straighten = 1.5f; }, nullptr},
        {"distortion", [](EDIT_PARAMS *e) { e->distortion = 5; }, nullptr},
        {"defringe", [](EDIT_PARAMS *e) { e->defringe_purple = 10; }, nullptr},
        {"defringe core alone", [](EDIT_PARAMS *e) { e->defringe_core = 50; }, nullptr},
        {"plug-in not installed", [](EDIT_PARAMS *e) { e->plugins[edit_params_plugin_slot(e, "warm_cool")].enabled = 1; },
         nullptr},
        {"highlight mode 2", [](EDIT_PARAMS *e) { e->highlight_mode = 2; }, nullptr},
        {"highlight mode 9", [](EDIT_PARAMS *e) { e->highlight_mode = 9; }, "mode 9 is not known"},
    };
    for (const Case &c : cases) {
        // Each case starts from fresh defaults so that one setting cannot leak into the next.
        auto edit = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(edit.get());
        c.set(edit.get());
        status = 5;
        LogCapture log;
        // Held as a plain pointer because either outcome may be right; the call at the end of the
        // loop body frees the image, and a refused case passes it a null one.
        PIPE_IMAGE *img = pipe_develop_edit(raw.get(), base.get(), edit.get(), &status);
        if (c.log) {
            EXPECT_EQ(img, nullptr) << c.name;
            EXPECT_EQ(status, -1) << c.name;
            EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
        } else {
            EXPECT_NE(img, nullptr) << c.name << ": " << log.text();
            EXPECT_EQ(status, 0) << c.name;
        }
        pipe_image_free(&img);
    }
    // A missing record or a missing base is refused like a stage that fails, with a null result.
    EXPECT_EQ(pipe_develop_edit(nullptr, base.get(), nullptr, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pipe_develop_edit(raw.get(), nullptr, nullptr, &status), nullptr);
}

TEST(PipeDevelopEdit, QuarterTurnsFollowTheFlipAndRotation)
{
    RawPtr raw = picture(40, 20);
    Image base = flat(40, 20, 0.1f);
    // The rest of the picture stays at 0.1, so a red value above 0.5 can only be this pixel,
    // wherever the turn has put it.
    base->rgb[0] = 0.9f; // top-left red
    struct Case {
        // The record's flip and the edit's rotation add up as quarter turns. Flip 6 and rotation 1
        // each turn clockwise once, flip 5 once the other way, and flip 3 twice. Flip 6 with
        // rotation 3 makes four turns and so the picture as it was. Flip 8 counts as no turn, so
        // with rotation 2 the corner lands at 39, 19.
        int flip, rotation;
        uint32_t w, h, x, y; // where the top-left pixel lands
    } cases[] = {
        {0, 0, 40, 20, 0, 0},  {3, 0, 40, 20, 39, 19}, {6, 0, 20, 40, 19, 0},
        {5, 0, 20, 40, 0, 39}, {0, 1, 20, 40, 19, 0},  {6, 3, 40, 20, 0, 0},
        {3, 2, 40, 20, 0, 0},  {8, 2, 40, 20, 39, 19},
    };
    for (const Case &c : cases) {
        raw->flip = c.flip;
        auto edit = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(edit.get());
        edit->rotation = c.rotation;
        int status = -1;
        Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
        ASSERT_TRUE(out) << c.flip << " " << c.rotation;
        EXPECT_EQ(out->width, c.w);
        EXPECT_EQ(out->height, c.h);
        // The index uses the expected width; the size checks above do not stop the test, so their
        // failures appear beside this one.
        EXPECT_GT(out->rgb[((uint64_t)c.y * c.w + c.x) * 3], 0.5f) << c.flip << " " << c.rotation;
    }
}

namespace {

// What one develop told the probe: how often the clamp stage reported, and whether it had
// highlight levels the last time.
struct ProbeSeen {
    int calls = 0;
    bool levels = false;
};

// Matches the clamp probe's signature. The user pointer is the one given to pipe_set_clamp_probe
// and must point to a ProbeSeen.
void probe(const PIPE_IMAGE *, const float *levels, const PIPE_IMAGE *, void *user)
{
    ProbeSeen *seen = (ProbeSeen *)user;
    seen->calls++;
    seen->levels = levels != nullptr;
}

} // namespace

TEST(PipeDevelopEdit, OutputGamutNeverCompressesHighlights)
{
    RawPtr raw = picture(40, 40);
    Image base = flat(40, 40, 0.5f);
    struct Case {
        // Levels are worked out just for output gamut 0 with the switch on. Gamut 1 gets none even
        // with the switch on, because highlights are not compressed for that output.
        int gamut, compress;
        bool levels;
    } cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}, {2, 0, false}};
    for (const Case &c : cases) {
        ProbeSeen seen;
        pipe_set_clamp_probe(probe, &seen);
        pipe_set_gamut_compress(c.compress);
        int status = -1;
        Image out(pipe_develop_edit_gamut(raw.get(), base.get(), nullptr, c.gamut, &status));
        // The probe holds the address of seen, which dies at the end of this pass, so it is
        // removed before an ASSERT can leave the function.
        pipe_set_clamp_probe(nullptr, nullptr);
        pipe_set_gamut_compress(1);
        ASSERT_TRUE(out);
        // The clamp stage reports once whether or not it has levels, so a missing level map is not
        // mistaken for a stage that did not run.
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.levels, c.levels) << c.gamut << " " << c.compress;
    }
}

// A picture that arrives developed (no mosaic) is already in its colours:
// whatever the compression switch, a colour inside the gamut comes out as it
// went in and one outside is only pulled in. A RAW's bright saturated
// colours are still eased.
TEST(PipeDevelopEdit, ADevelopedPictureIsOnlyPulledIntoTheGamut)
{
    // A zeroed record has no mosaic, and that is what marks the picture as developed already. The
    // zeros also make the matrix below a true identity.
    RawPtr developed((RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE)));
    developed->width = developed->height = 16;
    for (int r = 0; r < 3; r++)
        developed->rgb_cam[r][r] = 1.0f;
    // It has the same size and matrix as the developed record, so a difference between the two
    // results comes from the mosaic.
    RawPtr mosaic = picture(16, 16);
    struct Case {
        const char *what;
        // Borrowed from the two records above, which outlive the table.
        const RAW_IMAGE *raw;
        int compress;
        // Linear values of the 8-bit sRGB colour in the name: 230 becomes 0.7913, 200 becomes
        // 0.5776 and 60 becomes 0.0452.
        float in[3];
        bool eased;
    } const cases[] = {
        {"(230,200,60)", developed.get(), 1, {0.7913f, 0.5776f, 0.0452f}, false},
        {"(200,100,20)", developed.get(), 1, {0.5776f, 0.1274f, 0.0070f}, false},
        {"full red", developed.get(), 1, {1.0f, 0.0f, 0.0f}, false},
        {"bright grey", developed.get(), 1, {0.9f, 0.9f, 0.9f}, false},
        {"(230,200,60), switch off", developed.get(), 0, {0.7913f, 0.5776f, 0.0452f}, false},
        {"outside, green below 0", developed.get(), 1, {0.5f, -0.1f, 0.2f}, false},
        {"outside, switch off", developed.get(), 0, {0.5f, -0.1f, 0.2f}, false},
        {"all below 0", developed.get(), 1, {-0.1f, -0.2f, -0.1f}, false},
        {"a RAW's (230,200,60)", mosaic.get(), 1, {0.7913f, 0.5776f, 0.0452f}, true},
    };
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image base = flat(16, 16, c.in[0], c.in[1], c.in[2]);
        PIPE_DEVELOP_TABLES tables;
        // Built from the same record, base and edit as the develop, so tables.lit is the value the
        // develop itself works with.
        ASSERT_EQ(_pipe_develop_tables(c.raw, base.get(), edit.get(), &tables), 0);
        pipe_set_gamut_compress(c.compress);
        int status = -1;
        Image out(pipe_develop_edit(c.raw, base.get(), edit.get(), &status));
        pipe_set_gamut_compress(1);
        ASSERT_TRUE(out);
        const float *got = out->rgb + (8 * 16 + 8) * 3;
        if (c.eased) {
            // Blue goes in at 0.0452 and must come out above 0.0552. The exact amount is left
            // open, since this case only shows that a RAW takes the other path.
            EXPECT_GT(got[2] - c.in[2], 0.01f) << "the far channel drawn toward the brightest";
            continue;
        }
        float want[3] = {c.in[0], c.in[1], c.in[2]};
        // The expected colour goes through the pull itself, so the narrow tolerance checks that
        // the develop applies this one step to the colour and no other. The null argument and the
        // 0 leave its optional inputs out.
        st_gamut_pull_lit(want, nullptr, tables.lit, 0.0f);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(got[k], want[k], 1e-6f) << "channel " << k;
    }
}

TEST(PipeDevelopEdit, VignettingRunsInThePixelPass)
{
    // A developed picture with a neutral edit is a straight copy, so the
    // corner over the centre is the vignetting gain alone.
    RawPtr raw = picture(60, 40);
    Image base = flat(60, 40, 0.2f);
    // Squared distance of the corner pixel's centre from the middle of the picture, over the
    // squared half diagonal: (870.25 + 380.25) / 1300 = 0.962. It stays just under 1 because pixel
    // centres lie half a pixel inside the edge.
    const float q = (29.5f * 29.5f + 19.5f * 19.5f) / (30.0f * 30.0f + 20.0f * 20.0f);
    struct Case {
        float slider, k1;
        // The slider multiplies by 1 + slider / 100 x q, and the lens term divides by 1 + k1 x q.
        // Slider 50 gives 1.481, k1 of -0.5 gives 1.927, and -40 with -0.3 gives 0.615 / 0.711 =
        // 0.865.
        float gain;
    } cases[] = {{50, 0, 1 + 0.5f * q}, {0, -0.5f, 1 / (1 - 0.5f * q)}, {-40, -0.3f, (1 - 0.4f * q) / (1 - 0.3f * q)}};
    for (const Case &c : cases) {
        auto edit = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(edit.get());
        edit->vignetting = c.slider;
        edit->lens.vignetting[0] = c.k1;
        int status = -1;
        Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, 60u); // vignetting is no geometry
        // Both values are green. The pixel at column 30, row 20 lies half a pixel from the true
        // middle, where q is about 0.0004, so its own gain is near enough to 1 for the tolerance
        // below.
        const float centre = out->rgb[(20 * 60 + 30) * 3 + 1], corner = out->rgb[1];
        EXPECT_NEAR(corner / centre, c.gain, 0.01f) << c.slider << " " << c.k1;
    }
}

namespace {

/* What the clamp stage had and made: the image before it, its highlight
   levels and the image after it. */
struct ClampCapture {
    // The images hold three values per pixel and levels holds one; levels stays empty when the
    // stage had none.
    std::vector<float> before, levels, after;
};

// Copies the pixels and levels, because the pointers are only known to be good while the stage is
// calling. The user pointer must be a ClampCapture.
void clamp_capture(const PIPE_IMAGE *before, const float *levels, const PIPE_IMAGE *after, void *user)
{
    ClampCapture *cap = (ClampCapture *)user;
    const size_t n = (size_t)before->width * before->height;
    cap->before.assign(before->rgb, before->rgb + n * 3);
    // With null levels both ends of the range are null, so the vector becomes empty without
    // reading anything.
    cap->levels.assign(levels, levels + (levels ? n : 0));
    cap->after.assign(after->rgb, after->rgb + n * 3);
}

} // namespace

TEST(PipeDevelopEdit, ClampMatchesTheStepsPixelByPixel)
{
    // The clamp passes over the pixels no step would change; the result must
    // be every pixel through the compression and the shoulder in turn, bit
    // for bit: a width with a partial run, and pixels below, on and past each
    // step's threshold, negative and black.
    const uint32_t w = 300, h = 6;
    RawPtr raw = picture(w, h);
    Image base = flat(w, h, 0.2f);
    // Values that a quick test for "nothing to do" could get wrong: both zeros, tiny numbers on
    // either side of zero, and numbers near or far past a threshold.
    const float odd[] = {-0.3f, 0.0f, 0.44f, 0.46f, 0.9f, 1.0f, 1.7f, 40.0f, -1e-30f, -0.0f, 1e-30f};
    // Near-grey pixels brightening along each row, a few odd values.
    uint32_t seed = 99;
    for (uint64_t i = 0; i < (uint64_t)w * h * 3; i++) {
        // A simple generator that relies on unsigned wrap-around at 32 bits, so the picture is the
        // same on each machine.
        seed = seed * 1664525u + 1013904223u;
        // i / 3 % w is the column, so the grey climbs from 0.005 at the left edge to about 0.254
        // at the right.
        const float grey = 0.005f + 0.25f * (float)(i / 3 % w) / (float)w;
        // The upper 24 bits of the seed become a number from 0 up to 1, which makes the factor run
        // from 0.975 to 1.025.
        const float jitter = 1.0f + 0.05f * ((float)(seed >> 8) / 16777216.0f - 0.5f);
        // The top four bits are zero about once in 16 values, and then an odd value replaces the
        // grey. Each channel draws for itself, so one pixel may mix both.
        base->rgb[i] = (seed >> 28) == 0 ? odd[(seed >> 8) % 11] : grey * jitter;
    }
    for (uint32_t x = 100; x < 140; x++)
        base->rgb[(size_t)(2 * w + x) * 3 + x % 3] = 0.0f; // a run of strong colours
    // Colours from strong to mild, across where the squeeze starts.
    for (uint32_t x = 150; x < 250; x++) {
        float *p = &base->rgb[(size_t)(3 * w + x) * 3];
        p[0] = p[2] = 0.2f;
        // Green rises from 0.01 to about 0.129 while red and blue stay at 0.2, so row 3 crosses
        // the start of the squeeze in small steps.
        p[1] = 0.2f * (0.05f + 0.6f * (float)(x - 150) / 100.0f);
    }
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    PIPE_DEVELOP_TABLES tables;
    // The check below needs tables.lit, which the probe does not hand out, so the tables are built
    // again from the same inputs.
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), edit.get(), &tables), 0);
    ClampCapture cap;
    pipe_set_clamp_probe(clamp_capture, &cap);
    int status = -1;
    Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
    // Removed before the ASSERT, since the probe still points at the local capture.
    pipe_set_clamp_probe(nullptr, nullptr);
    ASSERT_TRUE(out);
    // One level per pixel proves that the stage had levels; the loop below indexes them by pixel.
    ASSERT_EQ(cap.levels.size(), (size_t)w * h);
    // A record that sets no shoulder gets 0.2 and 1.2. These must equal the values the develop
    // falls back on, or the byte comparison fails.
    const float at_white = raw->shoulder_at_white > 0.0f ? raw->shoulder_at_white : 0.2f;
    const float top = raw->shoulder_top > 0.0f ? raw->shoulder_top : 1.2f;
    std::vector<float> want = cap.before;
    size_t changed = 0;
    for (size_t i = 0; i < (size_t)w * h; i++) {
        float *p = &want[i * 3];
        // The order matters: the shoulder works on the colour that the compression has already
        // changed.
        st_gamut_compress_lit(p, tables.lit, 0.0f);
        st_highlight_shoulder(p, cap.levels[i], at_white, top);
        // Compares bytes and not numbers, so a change from -0 to 0 counts as well. A pixel counts
        // once however many of its channels moved.
        changed += memcmp(p, &cap.before[i * 3], 3 * sizeof(float)) != 0;
    }
    // Of the 1800 pixels, more than 150 must change and fewer than 1500 may, so the picture has
    // enough of both kinds to try the clamp's choice of pixels.
    EXPECT_GT(changed, (size_t)w / 2);
    EXPECT_LT(changed, (size_t)w * h - w);
    EXPECT_EQ(memcmp(want.data(), cap.after.data(), want.size() * sizeof(float)), 0);
}

TEST(PipeDevelopEdit, TheSortedClampIsTheClampOfEveryPixel)
{
    // A noisy RAW has a light map, so pixels may be lifted toward the
    // compression: the clamp that passes over the pixels no step changes
    // must still give, bit for bit, every pixel through every step. Greys
    // brightening past the shoulder, saturated patches dark and lit, odd
    // values; a width with a partial run.
    const uint32_t w = 300, h = 64;
    RawPtr raw = picture(w, h);
    // Together with the noise floor below, this meets both conditions for a light map: the record
    // counts as a RAW and has a toe. 64 rows are enough for the map to be built.
    raw->cam_xyz[0][0] = raw->cam_xyz[1][1] = raw->cam_xyz[2][2] = 1.0f;
    for (int c = 0; c < 4; c++)
        raw->noise_floor[c] = 0.02f;
    Image base = flat(w, h, 0.2f);
    const float odd[] = {-0.3f, 0.0f, -0.0f, 0.46f, 1.0f, 1.7f, 40.0f, -1e-30f, 1e-30f};
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = &base->rgb[((size_t)y * w + x) * 3];
            // From 0.01 at the left to about 1.206 at the right, so each row runs from deep shadow
            // to past white.
            const float grey = 0.01f + 1.2f * (float)x / (float)w;
            for (int c = 0; c < 3; c++) {
                seed = seed * 1664525u + 1013904223u;
                // About one value in 32 is odd, when the top five bits are zero; the others are
                // the grey times a factor from 1 to 1.1.
                p[c] = (seed >> 27) == 0 ? odd[(seed >> 8) % 9] : grey * (1.0f + 0.1f * (float)(seed >> 8) / 16777216.0f);
            }
            // Patches are 20 pixels wide and 16 high, and every third one along a row is coloured.
            // In the first, red falls to a twentieth and green to three tenths while blue stays.
            // The grey still rises with x, so such patches appear both dark and lit.
            if ((x / 20 + y / 16) % 3 == 0) { // saturated patches, from dark to lit
                p[(x / 20) % 3] *= 0.05f;
                p[(x / 20 + 1) % 3] *= 0.3f;
            }
        }
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    edit->exposure = 0.7f;
    PIPE_DEVELOP_TABLES tables;
    ASSERT_EQ(_pipe_develop_tables(raw.get(), base.get(), edit.get(), &tables), 0);
    // Without the map no pixel would be lifted, and the test would only repeat the one before it.
    ASSERT_TRUE(tables.has_lmap);
    std::vector<float> out[2];
    for (int every = 0; every < 2; every++) {
        // The first pass runs the normal clamp, which passes over pixels it finds unchanged; the
        // second forces every pixel through every step. The switch goes back to 0 before an ASSERT
        // can end the test.
        _pipe_clamp_every_pixel(every);
        ClampCapture cap;
        pipe_set_clamp_probe(clamp_capture, &cap);
        int status = -1;
        Image developed(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
        pipe_set_clamp_probe(nullptr, nullptr);
        _pipe_clamp_every_pixel(0);
        ASSERT_TRUE(developed);
        // Counts single channel values here, not pixels, since cap.before holds three per pixel.
        size_t changed = 0;
        for (size_t i = 0; i < cap.before.size(); i++)
            changed += memcmp(&cap.before[i], &cap.after[i], sizeof(float)) != 0;
        EXPECT_GT(changed, cap.before.size() / 4) << "the clamp changed too little to show anything";
        out[every] = cap.after;
    }
    // Sizes must agree first, because the comparison below reads both vectors over the length of
    // the first.
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_EQ(memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
}

/* A picture kept before its geometry and developed again under another
   geometry is, bit for bit, the develop of that edit from the base; the
   comparison of two edits sees every change the stages before it read. */
TEST(PipeDevelopEdit, AChangeOfGeometryAloneStartsFromTheKeptPicture)
{
    RawPtr raw = picture(60, 40);
    Image base = flat(60, 40, 0.2f, 0.3f, 0.4f);
    for (uint32_t i = 0; i < 60u * 40u * 3u; i++)
        base->rgb[i] += 0.5f * (float)((i * 7919u) % 101u) / 101.0f; // texture for the resampling
    auto first = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(first.get());
    // Exposure, sharpening and defringing come before the geometry, so the kept picture must carry
    // their results already; a second pass of any of them would show in the comparison.
    first->exposure = 0.3f;
    first->sharpen_amount = 80.0f;
    first->defringe_purple = 30.0f;
    PIPE_IMAGE *kept = nullptr;
    int status = -1;
    Image once(pipe_develop_edit_keep(raw.get(), base.get(), first.get(), &kept, &status));
    // Takes over the kept picture at once, so it is freed even if a check below ends the test.
    // once and unshaped are two separate images.
    Image unshaped(kept);
    ASSERT_TRUE(once);
    ASSERT_TRUE(unshaped);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unshaped->width, 60u);
    // A copy to show at the end that the develops started from the kept picture did not write to
    // it.
    const std::vector<float> before(unshaped->rgb, unshaped->rgb + 60 * 40 * 3);
    struct Case {
        const char *what;
        void (*change)(EDIT_PARAMS *);
    } cases[] = {
        {"nothing", [](EDIT_PARAMS *) {}},
        {"straighten", [](EDIT_PARAMS *e) { e->straighten = 3.5f; }},
        {"crop", [](EDIT_PARAMS *e) { e->crop = EDIT_CROP{0.1f, 0.2f, 0.5f, 0.6f}; }},
        {"turn and flip", [](EDIT_PARAMS *e) { e->rotation = 1, e->flip_horizontal = 1; }},
        {"perspective", [](EDIT_PARAMS *e) { e->perspective_vertical = 20.0f; }},
    };
    for (const Case &c : cases) {
        // Copies the first edit, so the two differ by this one change and nothing else.
        auto edit = std::make_unique<EDIT_PARAMS>(*first);
        c.change(edit.get());
        // This answer is what permits the reuse: when it is true, the kept picture may stand in
        // for the stages before the geometry.
        EXPECT_TRUE(pipe_develop_same_before_geometry(first.get(), edit.get())) << c.what;
        Image fresh(pipe_develop_edit(raw.get(), base.get(), edit.get(), nullptr));
        status = -1;
        // Starts from the kept picture, while fresh runs each stage from the base. The two must
        // meet in the same bytes, although a crop or a quarter turn changes the size.
        Image again(pipe_develop_reshape(raw.get(), unshaped.get(), edit.get(), &status));
        ASSERT_TRUE(fresh && again) << c.what;
        EXPECT_EQ(status, 0);
        // The sizes stop the test when they differ, because the comparison below reads both images
        // over the fresh one's byte count.
        ASSERT_EQ(again->width, fresh->width) << c.what;
        ASSERT_EQ(again->height, fresh->height) << c.what;
        EXPECT_EQ(memcmp(again->rgb, fresh->rgb, pipe_image_bytes(fresh->width, fresh->height)), 0) << c.what;
    }
    EXPECT_EQ(memcmp(before.data(), unshaped->rgb, before.size() * sizeof(float)), 0); // only read
    // Changes that reach the picture before its geometry. A true answer for one of these would
    // show a stale picture, so the comparison has to report them.
    struct Other {
        const char *what;
        void (*change)(EDIT_PARAMS *);
    } others[] = {
        {"exposure", [](EDIT_PARAMS *e) { e->exposure = 0.4f; }},
        {"the preview's denoise flag", [](EDIT_PARAMS *e) { e->denoise_preview = 1; }},
        {"a region more", [](EDIT_PARAMS *e) {
             EDIT_REGION g;
             edit_region_defaults(&g, EDIT_REGION_LINEAR);
             edit_params_add_region(e, &g);
         }},
    };
    for (const Other &c : others) {
        auto edit = std::make_unique<EDIT_PARAMS>(*first);
        c.change(edit.get());
        EXPECT_FALSE(pipe_develop_same_before_geometry(first.get(), edit.get())) << c.what;
    }
    auto shown = std::make_unique<EDIT_PARAMS>(*first);
    EDIT_REGION g;
    // Both edits get the same region, so the mask flag is the single difference. Showing a mask
    // paints over the picture before the geometry, and the kept picture is then no longer the
    // right start.
    edit_region_defaults(&g, EDIT_REGION_LINEAR);
    edit_params_add_region(shown.get(), &g);
    auto masked = std::make_unique<EDIT_PARAMS>(*shown);
    masked->regions[0].show_mask = 1;
    EXPECT_FALSE(pipe_develop_same_before_geometry(shown.get(), masked.get()));
    // With no kept picture there is nothing to reshape, and the call returns null instead of
    // developing from the base.
    EXPECT_EQ(pipe_develop_reshape(raw.get(), nullptr, first.get(), &status), nullptr);
}

TEST(PipeDevelopEdit, AChangeOfRetouchingAloneStartsFromTheKeptPicture)
{
    RawPtr raw = picture(60, 40);
    Image base = flat(60, 40, 0.2f, 0.3f, 0.4f);
    for (uint32_t i = 0; i < 60u * 40u * 3u; i++)
        base->rgb[i] += 0.5f * (float)((i * 7919u) % 101u) / 101.0f;
    auto first = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(first.get());
    first->exposure = 0.3f;
    first->sharpen_amount = 80.0f;
    first->temperature = 4500.0f;
    EDIT_REGION brush;
    edit_region_defaults(&brush, EDIT_REGION_BRUSH);
    // The brush region has an exposure but no dabs yet, so the kept picture can be tried against
    // an edit whose first strokes come later.
    brush.exposure = 1.0f;
    edit_params_add_region(first.get(), &brush);
    PIPE_IMAGE *kept = nullptr, *unshaped = nullptr;
    int status = -1;
    // A null start picture asks for a develop from the base. It also hands out two pictures: the
    // one before retouching and the one before the geometry.
    Image once(pipe_develop_retouch(raw.get(), base.get(), first.get(), nullptr, &kept, &unshaped, &status));
    // Both extra pictures belong to the caller and are wrapped before the first check.
    Image unretouched(kept), shaped(unshaped);
    ASSERT_TRUE(once && unretouched && shaped);
    EXPECT_EQ(status, 0);
    Image fresh_first(pipe_develop_edit(raw.get(), base.get(), first.get(), nullptr));
    // Asking for the two extra pictures must not change the result itself.
    EXPECT_EQ(memcmp(once->rgb, fresh_first->rgb, pipe_image_bytes(60, 40)), 0);
    const std::vector<float> before(unretouched->rgb, unretouched->rgb + 60 * 40 * 3);
    struct Case {
        const char *what;
        void (*change)(EDIT_PARAMS *);
    } cases[] = {
        {"nothing", [](EDIT_PARAMS *) {}},
        {"dabs", [](EDIT_PARAMS *e) {
             for (int i = 0; i < 5; i++) {
                 // Five dabs in a row, with the first field going from 0.2 to 0.6 in steps of 0.1.
                 EDIT_DAB d = {0.2f + 0.1f * (float)i, 0.5f, 0.2f, 1.0f};
                 edit_region_add_dab(&e->regions[0], &d);
             }
         }},
        {"the region's mask shown", [](EDIT_PARAMS *e) { e->regions[0].show_mask = 1; }},
        {"a graduated region more", [](EDIT_PARAMS *e) {
             EDIT_REGION g;
             edit_region_defaults(&g, EDIT_REGION_LINEAR);
             g.saturation = 40.0f;
             edit_params_add_region(e, &g);
         }},
        {"no region", [](EDIT_PARAMS *e) { e->nb_regions = 0; }},
        {"a hidden clone", [](EDIT_PARAMS *e) {
             EDIT_LAYER l;
             edit_layer_defaults(&l, EDIT_LAYER_CLONE);
             l.x = 0.3f, l.y = 0.4f, l.source_x = 0.7f, l.source_y = 0.4f;
             edit_params_add_layer(e, &l);
             // The layer stays in the list but is switched off. It must neither mark the picture
             // nor forbid the reuse.
             e->layers[0].hidden = 1;
         }},
        {"a spot and a turn", [](EDIT_PARAMS *e) {
             EDIT_LAYER l;
             edit_layer_defaults(&l, EDIT_LAYER_HEAL);
             l.x = 0.5f, l.y = 0.5f, l.source_x = 0.2f, l.source_y = 0.5f;
             edit_params_add_layer(e, &l);
             // Retouching and geometry both come after the kept picture, so a change to the two
             // together may still start from it.
             e->rotation = 1;
             e->straighten = 2.0f;
         }},
    };
    for (const Case &c : cases) {
        auto edit = std::make_unique<EDIT_PARAMS>(*first);
        c.change(edit.get());
        EXPECT_TRUE(pipe_develop_same_before_retouch(first.get(), edit.get())) << c.what;
        Image fresh(pipe_develop_edit(raw.get(), base.get(), edit.get(), nullptr));
        // Starts as a non-null pointer so that the null found after the call was surely written by
        // it. It is a plain pointer and owns nothing, so base is not freed twice.
        PIPE_IMAGE *none = base.get(); // must come back null: the caller keeps its copy
        status = -1;
        // Given a start picture, the call skips the stages up to the retouching and hands out no
        // second copy of it. The last picture is not wanted here, so its pointer is null.
        Image again(pipe_develop_retouch(raw.get(), base.get(), edit.get(), unretouched.get(), &none, nullptr,
                                         &status));
        ASSERT_TRUE(fresh && again) << c.what;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(none, nullptr) << c.what;
        ASSERT_EQ(again->width, fresh->width) << c.what;
        ASSERT_EQ(again->height, fresh->height) << c.what;
        EXPECT_EQ(memcmp(again->rgb, fresh->rgb, pipe_image_bytes(fresh->width, fresh->height)), 0) << c.what;
    }
    EXPECT_EQ(memcmp(before.data(), unretouched->rgb, before.size() * sizeof(float)), 0); // only read
    struct Other {
        const char *what;
        void (*change)(EDIT_PARAMS *);
    } others[] = {
        {"exposure", [](EDIT_PARAMS *e) { e->exposure = 0.4f; }},
        {"white balance", [](EDIT_PARAMS *e) { e->temperature = 5500.0f; }},
        {"sharpening", [](EDIT_PARAMS *e) { e->sharpen_amount = 20.0f; }},
        {"a camera profile", [](EDIT_PARAMS *e) { snprintf(e->dcp_profile, sizeof e->dcp_profile, "Neutral"); }},
    };
    for (const Other &c : others) {
        auto edit = std::make_unique<EDIT_PARAMS>(*first);
        c.change(edit.get());
        EXPECT_FALSE(pipe_develop_same_before_retouch(first.get(), edit.get())) << c.what;
    }
    // A missing edit counts as different, which leads the caller to a full develop.
    EXPECT_FALSE(pipe_develop_same_before_retouch(first.get(), nullptr));
    // A kept picture of another size is refused, not read past its end.
    Image small = flat(30, 20, 0.2f);
    // The kept picture is 30x20 while the base is 60x40. The sizes are compared before any pixel
    // is used.
    EXPECT_EQ(pipe_develop_retouch(raw.get(), base.get(), first.get(), small.get(), nullptr, nullptr, &status),
              nullptr);
    EXPECT_EQ(status, -1);
}

// Benches and tests read the stage times of their own develops while render
// jobs develop on workers: only the thread that asked is counted.
TEST(PipeDevelopEdit, StageTimesCountOnlyTheThreadThatAsked)
{
    RawPtr raw = picture(64, 64);
    Image base = flat(64, 64, 0.3f);
    // Sums the stages, so the test does not depend on which of them takes long enough to show a
    // time.
    auto total = [](const PIPE_STAGE_TIMES &t) {
        double sum = 0;
        for (double ms : t.ms)
            sum += ms;
        return sum;
    };
    PIPE_STAGE_TIMES times{};
    // From here the develops of the calling thread add to times, which must stay alive until the
    // hook is cleared.
    _pipe_develop_stage_times(&times);
    std::thread worker([&] { EXPECT_TRUE(Image(pipe_develop_edit(raw.get(), base.get(), nullptr, nullptr))); });
    // The join comes before times is read, so the worker has finished by then and its develop
    // would be in the sum if it were counted.
    worker.join();
    // Exact zero is right: times started at zero and nothing may have been added.
    EXPECT_EQ(total(times), 0.0) << "a worker's develop was counted";
    EXPECT_TRUE(Image(pipe_develop_edit(raw.get(), base.get(), nullptr, nullptr)));
    // A null pointer ends the counting for this thread, and it must come before times goes out of
    // scope.
    _pipe_develop_stage_times(nullptr);
    EXPECT_GT(total(times), 0.0);
    const double counted = total(times);
    EXPECT_TRUE(Image(pipe_develop_edit(raw.get(), base.get(), nullptr, nullptr)));
    // Equality is exact because the sum is taken twice over the same untouched numbers.
    EXPECT_EQ(total(times), counted) << "counted after the hook was cleared";
}
