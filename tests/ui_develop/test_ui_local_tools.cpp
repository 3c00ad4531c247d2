// The local-correction and region tools on the loupe, driven through the
// view's event handler on the CR2 fitted into a 940 x 600 loupe: spots hit,
// added, dragged and removed; region handles and markers; the brush's dab
// spacing, its full region and its caps; the tools excluding each other.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <math.h>
#include <string.h>

#include <string>

#include "crop_env.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

// Fixture that turns screen positions into mouse events and reads the result back from the global
// view state dev. press, motion and release return what the view's handler answers: 1 when the
// event was taken, 0 when it was left alone. bw_, bh_ and r0_ are zero until open_cr2 has run, so
// each test calls that first.
class LocalTools : public CropEnv {
protected:
    const char *prefix() const override { return "vrel-local-tools"; }
    // The handles are measured on the frame's own geometry: the CR2's lens,
    // which the look-up finds, would bend a straight drag.
    void configure() override
    {
        // The base fixture configures first, so the lens setting below is the one that stands when
        // the photograph opens.
        CropEnv::configure();
        app_->settings.lens_auto_new = 0;
    }

    void open_cr2()
    {
        // A failed ASSERT in a void helper returns from the helper alone, so callers wrap open_cr2
        // and at in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NO_FATAL_FAILURE(CropEnv::open_cr2(false));
        ASSERT_NE(dev.base, nullptr);
        bw_ = (float)dev.base->width, bh_ = (float)dev.base->height;
        // Half the shorter side in base pixels is the unit of brush sizes and ellipse radii: on a
        // 3000 x 2000 base r0_ is 1000, so a size of 0.1 is 100 pixels.
        r0_ = fminf(bw_, bh_) * 0.5f;
        // dev is global and outlives a test. Zero in both fields makes the view answer its default
        // brush, 0.08 and 0.5, whatever an earlier test had set.
        dev.brush_size = dev.brush_flow = 0;
    }

    int press(float x, float y, int button = 1) { return send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button); }
    int motion(float x, float y) { return send(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0); }
    int release(float x, float y, int button = 1) { return send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button); }

    /* A source point on screen. */
    void at(float sx, float sy, float *x, float *y)
    {
        ASSERT_TRUE(ui_develop_source_to_screen(x, y, sx, sy));
    }
    void set_edit(const EDIT_PARAMS &e) { ui_develop_set_params(app_, &e, 0); }
    EDIT_LAYER spot(int kind, float x, float y)
    {
        EDIT_LAYER l;
        edit_layer_defaults(&l, kind);
        l.x = x, l.y = y;
        return l;
    }
    int add_region(int kind)
    {
        // Works on a copy and hands the whole edit back through set_edit, so the region arrives
        // the way an edit from outside does. The index returned is its place in
        // dev.params.regions.
        EDIT_PARAMS e = dev.params;
        EDIT_REGION g;
        edit_region_defaults(&g, kind);
        int at = edit_params_add_region(&e, &g);
        set_edit(e);
        return at;
    }

    float bw_ = 0, bh_ = 0, r0_ = 0;
};

TEST_F(LocalTools, SpotsAreHitAddedDraggedAndRemoved)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // One press on a picture that already holds two spots, at 0.50 and 0.52. Three layers
    // afterwards mean the press added one, two that it hit or did nothing, and one that the right
    // button removed a spot.
    struct Case {
        const char *what;
        int kind;
        float px, py; /* the press, source */
        float mx, my; /* a motion after it, source; 0 for none */
        int button;
        // The state right after the press. selected is -1 for none. drag is the value of
        // local_drag: 0 for no drag, 2 where the new spot's source is what follows the pointer.
        int taken, layers, selected, drag;
    } cases[] = {
        // Two spots overlap at 0.51: the later one in the list wins.
        {"overlap", 0, 0.51f, 0.5f, 0, 0, 1, 1, 2, 1, 1},
        {"blemish on empty picture", 0, 0.2f, 0.7f, 0, 0, 1, 1, 3, 2, 1},
        {"heal at the right edge", 1, 0.99f, 0.3f, 0, 0, 1, 1, 3, 2, 2},
        {"clone dragged from empty picture", 2, 0.3f, 0.3f, 0.4f, 0.35f, 1, 1, 3, 2, 2},
        {"right press on empty picture", 0, 0.2f, 0.2f, 0, 0, 2, 1, 2, -1, 0},
        {"right press on a spot", 0, 0.5f, 0.5f, 0, 0, 2, 1, 1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the edit from the defaults and clears the selection, so a spot added
        // or removed by one case cannot change the next.
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        EDIT_LAYER a = spot(0, 0.5f, 0.5f), b = spot(0, 0.52f, 0.5f);
        edit_params_add_layer(&e, &a);
        edit_params_add_layer(&e, &b);
        set_edit(e);
        ui_develop_set_local_mode(app_, 1, c.kind);
        ui_develop_select_layer(app_, -1);
        float x, y;
        ASSERT_NO_FATAL_FAILURE(at(c.px, c.py, &x, &y));
        EXPECT_EQ(press(x, y, c.button), c.taken);
        EXPECT_EQ(dev.params.nb_layers, c.layers);
        EXPECT_EQ(ui_develop_selected_layer(), c.selected);
        EXPECT_EQ(dev.local_drag, c.drag);
        // The handler also answers 1 for a press that pans, so the return value alone does not
        // show that the tool took it.
        EXPECT_EQ(dev.panning, 0);
        if (c.mx > 0) {
            float tx, ty;
            ASSERT_NO_FATAL_FAILURE(at(c.mx, c.my, &tx, &ty));
            EXPECT_EQ(motion(tx, ty), 1);
        }
        if (c.drag) {
            // The release comes at the press point, not where the motion ended. The clone's source
            // is still expected at the motion's point below, so a release ends the drag without
            // moving anything.
            EXPECT_EQ(release(x, y), 1);
        }
        EXPECT_EQ(dev.local_drag, 0);
        if (c.layers == 3) {
            const EDIT_LAYER &l = dev.params.layers[2];
            EXPECT_EQ(l.kind, c.kind);
            EXPECT_NEAR(l.x, c.px, 0.003f);
            if (c.kind == 1) { // past 1 on the right: the source goes left
                // The source lies half a radius to the side. From 0.99, any radius above 0.02
                // would put it past 1 on the right, so it is mirrored to the left.
                EXPECT_NEAR(l.source_x, l.x - l.radius * 0.5f, 1e-5f);
            }
            if (c.kind == 2) { // the same drag placed the source
                EXPECT_NEAR(l.source_x, c.mx, 0.003f);
                EXPECT_NEAR(l.source_y, c.my, 0.003f);
            }
        }
    }
    // A press on the grey surround is not the tool's: it pans.
    ui_develop_set_local_mode(app_, 1, 0);
    // The press below lands 3 pixels left of the picture, which needs a surround wide enough to
    // keep that point inside the loupe.
    ASSERT_GT(left_, 5);
    const int before = dev.params.nb_layers;
    // The tool is asked directly first and declines; the same point through the whole handler then
    // answers 1, because panning picks it up.
    EXPECT_EQ(local_tool_take(app_, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, left_ - 3, top_ + 10, true), 0);
    EXPECT_EQ(press(left_ - 3, top_ + 10), 1);
    EXPECT_EQ(dev.panning, 1);
    release(left_ - 3, top_ + 10);
    EXPECT_EQ(dev.params.nb_layers, before);
}

TEST_F(LocalTools, ANewSpotTakesTheSelectedOnesShapeAndTheListHasALimit)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    EDIT_LAYER a = spot(0, 0.5f, 0.5f);
    a.radius = 0.1f, a.feather = 0.2f, a.opacity = 0.7f;
    edit_params_add_layer(&e, &a);
    set_edit(e);
    // The tool is set to kind 3 while the selected spot is of kind 0: radius, feather and opacity
    // come from the selected spot, the kind from the tool.
    ui_develop_set_local_mode(app_, 1, 3);
    ui_develop_select_layer(app_, 0);
    float x, y;
    // The selected spot sits at 0.5, 0.5 with radius 0.1, so a press at 0.2, 0.2 misses it and
    // adds a new one.
    ASSERT_NO_FATAL_FAILURE(at(0.2f, 0.2f, &x, &y));
    press(x, y);
    release(x, y);
    ASSERT_EQ(dev.params.nb_layers, 2);
    EXPECT_FLOAT_EQ(dev.params.layers[1].radius, 0.1f);
    EXPECT_FLOAT_EQ(dev.params.layers[1].feather, 0.2f);
    EXPECT_FLOAT_EQ(dev.params.layers[1].opacity, 0.7f);
    EXPECT_EQ(dev.params.layers[1].kind, 3);

    edit_params_defaults(&e);
    for (int i = 0; i < EDIT_MAX_LAYERS; i++) {
        // The full list is packed into a column of tiny spots at x 0.9, well away from the press
        // at 0.2, 0.6. A press that hit one would select it and never meet the limit.
        EDIT_LAYER l = spot(0, 0.9f, 0.05f + 0.001f * i);
        l.radius = 0.005f;
        edit_params_add_layer(&e, &l);
    }
    set_edit(e);
    ui_develop_select_layer(app_, -1);
    ASSERT_NO_FATAL_FAILURE(at(0.2f, 0.6f, &x, &y));
    // The press is taken even though nothing can be added, so it does not turn into a pan.
    EXPECT_EQ(press(x, y), 1);
    EXPECT_EQ(dev.params.nb_layers, EDIT_MAX_LAYERS);
    EXPECT_STREQ(app_->status, "this photograph has as many corrections as it can hold");
}

TEST_F(LocalTools, RegionHandlesAndMarkers)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_region_mode(app_, 1);
    const int radial = add_region(EDIT_REGION_RADIAL);
    ui_develop_select_region(app_, radial);
    float cx, cy, hx, hy;
    // Handles go by number: 4 is the ellipse's centre, 5 the end of its first radius, 3 the middle
    // of a linear region. A number that does not fit the selected region's kind is refused.
    ASSERT_TRUE(ui_develop_region_handle(4, &cx, &cy));
    ASSERT_TRUE(ui_develop_region_handle(5, &hx, &hy));
    EXPECT_FALSE(ui_develop_region_handle(1, &hx, &hy)) << "a linear handle on an ellipse";
    // The refused call above was given hx and hy too, so they are read again rather than trusted
    // to be unchanged.
    ASSERT_TRUE(ui_develop_region_handle(5, &hx, &hy));
    // The first radius dragged straight above the centre turns it to -90.
    const float ty = cy - 100;
    EXPECT_EQ(press(hx, hy), 1);
    EXPECT_EQ(dev.region_drag, 5);
    EXPECT_EQ(motion(cx, ty), 1);
    EXPECT_EQ(release(cx, ty), 1);
    float sx, sy;
    // Mouse events carry whole pixels, so the expected radius is worked out from the rounded
    // position.
    ASSERT_TRUE(ui_develop_screen_to_source(&sx, &sy, roundf(cx), roundf(ty)));
    const EDIT_REGION &g = dev.params.regions[radial];
    // Screen y grows downwards, so a point straight above the centre is at -90 degrees, not 90.
    EXPECT_NEAR(g.angle, -90, 0.5f);
    // Source coordinates are fractions of each side, so each difference is scaled by its own side
    // before the length is taken. On a 3000 x 2000 base, 0.25 of the height is 500 pixels, and
    // over r0_ of 1000 that gives rx 0.5.
    EXPECT_NEAR(g.rx, hypotf((sx - g.x0) * bw_, (sy - g.y0) * bh_) / r0_, 1e-3f);
    EXPECT_EQ(dev.region_drag, 0);

    // A linear region's middle moves both ends; its ends win over it.
    const int linear = add_region(EDIT_REGION_LINEAR);
    ui_develop_select_region(app_, linear);
    float mx, my;
    ASSERT_TRUE(ui_develop_region_handle(3, &mx, &my));
    // A copy, because the drag changes the region in dev.params; `after` below is a reference to
    // the changed one.
    const EDIT_REGION before = dev.params.regions[linear];
    press(mx, my);
    EXPECT_EQ(dev.region_drag, 3);
    motion(mx + 30, my);
    release(mx + 30, my);
    const EDIT_REGION &after = dev.params.regions[linear];
    EXPECT_NEAR(after.x0 - before.x0, after.x1 - before.x1, 1e-5f);
    EXPECT_GT(after.x0, before.x0);
    EXPECT_NEAR(after.y0, before.y0, 1e-5f);

    // Markers: a press on the ellipse's centre selects it; none, the press pans.
    ui_develop_select_region(app_, -1);
    ASSERT_NO_FATAL_FAILURE(at(dev.params.regions[radial].x0, dev.params.regions[radial].y0, &cx, &cy));
    EXPECT_EQ(press(cx, cy), 1);
    EXPECT_EQ(ui_develop_selected_region(), radial);
    release(cx, cy);
    ui_develop_select_region(app_, -1);
    float ex, ey;
    ASSERT_NO_FATAL_FAILURE(at(0.05f, 0.95f, &ex, &ey));
    // Panning answers 1 as well, so the panning flag is what shows that no marker was hit.
    EXPECT_EQ(press(ex, ey), 1);
    EXPECT_EQ(dev.panning, 1) << "no marker: the press goes on to panning";
    release(ex, ey);
    EXPECT_EQ(ui_develop_selected_region(), -1);
}

TEST_F(LocalTools, TheBrushLaysItsDabsAtItsSpacing)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_region_mode(app_, 1);
    ui_develop_set_brush(0.1f, 0.5f);
    const int brush = add_region(EDIT_REGION_BRUSH);
    ui_develop_select_region(app_, brush);
    // Dabs lie 0.3 of the brush radius apart, and at least one pixel. With r0_ at 1000 and size
    // 0.1 that is 30 pixels.
    const float spacing = fmaxf(1, r0_ * 0.1f * 0.3f);
    float x0, y0, x1, y1;
    ASSERT_NO_FATAL_FAILURE(at(0.2f, 0.4f, &x0, &y0));
    // The extra 0.4 of a spacing keeps the end clear of the tenth dab, so rounding to a whole
    // screen pixel does not easily cost one.
    ASSERT_NO_FATAL_FAILURE(at(0.2f + 10.4f * spacing / bw_, 0.4f, &x1, &y1));
    x0 = roundf(x0), y0 = roundf(y0), x1 = roundf(x1), y1 = roundf(y1);
    float sx0, sy0, sx1, sy1;
    ASSERT_TRUE(ui_develop_screen_to_source(&sx0, &sy0, x0, y0));
    ASSERT_TRUE(ui_develop_screen_to_source(&sx1, &sy1, x1, y1));
    // The count is taken from the rounded ends mapped back to the source, the path the brush
    // really sees. A length of 10.4 spacings gives 10 dabs after the press's own.
    const int n = (int)floorf(hypotf((sx1 - sx0) * bw_, (sy1 - sy0) * bh_) / spacing);
    ASSERT_GE(n, 10);
    EXPECT_EQ(press(x0, y0), 1);
    EXPECT_EQ(dev.brush_stroke, 1);
    // One long motion must fill in all the dabs between its ends, not just lay one where it stops.
    EXPECT_EQ(motion(x1, y1), 1);
    EXPECT_EQ(dev.params.regions[brush].nb_dabs, 1 + n) << "the press's dab and one per spacing";
    EXPECT_FLOAT_EQ(dev.params.regions[brush].dabs[1].strength, 0.5f);
    EXPECT_EQ(release(x1, y1), 1);
    EXPECT_EQ(dev.brush_stroke, 0);
    // One undo takes the whole stroke.
    ASSERT_EQ(ui_develop_undo(app_), 1);
    // Zero dabs left means the press's own dab goes in the same undo step as those of the motion.
    EXPECT_EQ(dev.params.regions[brush].nb_dabs, 0);

    // The right button erases: negative strength.
    press(x0, y0, 2);
    EXPECT_EQ(dev.brush_stroke, -1);
    release(x0, y0, 2);
    ASSERT_EQ(dev.params.regions[brush].nb_dabs, 1);
    EXPECT_FLOAT_EQ(dev.params.regions[brush].dabs[0].strength, -0.5f);
}

TEST_F(LocalTools, AFullBrushSaysSoAndEndsTheStroke)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_region_mode(app_, 1);
    EDIT_PARAMS e = dev.params;
    EDIT_REGION g;
    edit_region_defaults(&g, EDIT_REGION_BRUSH);
    for (int i = 0; i < EDIT_MAX_DABS; i++) {
        EDIT_DAB d = {0.9f, 0.9f, 0.05f, 0.5f};
        // The region is filled before it joins the edit; a refused dab would leave room and the
        // press below would paint.
        ASSERT_EQ(edit_region_add_dab(&g, &d), 0);
    }
    edit_params_add_region(&e, &g);
    set_edit(e);
    ui_develop_select_region(app_, 0);
    float x, y;
    ASSERT_NO_FATAL_FAILURE(at(0.3f, 0.3f, &x, &y));
    EXPECT_EQ(press(x, y), 1);
    // The press is taken but opens no stroke, so the motion after it has nothing to extend.
    EXPECT_EQ(dev.brush_stroke, 0);
    EXPECT_EQ(dev.params.regions[0].nb_dabs, EDIT_MAX_DABS);
    EXPECT_STREQ(app_->status, "this brush region is full; make another Brush region to paint more");
    EXPECT_EQ(motion(x + 50, y), 0) << "no stroke: the motion is not the brush's";
}

TEST_F(LocalTools, TheBrushCapsAndTheToolsExcludeEachOther)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    float size, flow;
    ui_develop_brush(&size, &flow);
    EXPECT_FLOAT_EQ(size, 0.08f);
    EXPECT_FLOAT_EQ(flow, 0.5f);
    struct {
        // The rows run in order and share the brush. Size is capped at 2 and flow at 1, while zero
        // or less keeps the value before: row three still reads 0.3 and 0.2 from row two. Each
        // value is judged by itself, so the last row refuses -2 but accepts flow 0.9.
        float size, flow, want_size, want_flow;
    } caps[] = {{3, 2, 2, 1}, {0.3f, 0.2f, 0.3f, 0.2f}, {0, -1, 0.3f, 0.2f}, {-2, 0.9f, 0.3f, 0.9f}};
    for (const auto &c : caps) {
        ui_develop_set_brush(c.size, c.flow);
        ui_develop_brush(&size, &flow);
        EXPECT_FLOAT_EQ(size, c.want_size) << c.size;
        EXPECT_FLOAT_EQ(flow, c.want_flow) << c.flow;
    }

    ui_develop_set_crop_mode(app_, 1);
    // Turning one tool on switches the others off; the checks go round from crop to local, local
    // to region and region to crop.
    ui_develop_set_local_mode(app_, 1, 2);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    EXPECT_EQ(dev.local_kind, 2);
    ui_develop_set_local_mode(app_, 1, 9);
    EXPECT_EQ(dev.local_kind, 2) << "a kind out of range leaves it";
    ui_develop_set_region_mode(app_, 1);
    EXPECT_EQ(ui_develop_local_mode(), 0);
    ui_develop_set_crop_mode(app_, 1);
    EXPECT_EQ(ui_develop_region_mode(), 0);
    EXPECT_EQ(ui_develop_crop_mode(), 1);

    // A stroke ends when the tool goes off; selections out of range are none.
    ui_develop_set_crop_mode(app_, 0);
    ui_develop_set_region_mode(app_, 1);
    const int brush = add_region(EDIT_REGION_BRUSH);
    ui_develop_select_region(app_, brush);
    float x, y;
    ASSERT_NO_FATAL_FAILURE(at(0.5f, 0.5f, &x, &y));
    // No release follows, so the stroke is still open when the tool is switched off below.
    press(x, y);
    ASSERT_EQ(dev.brush_stroke, 1);
    ui_develop_set_region_mode(app_, 0);
    EXPECT_EQ(dev.brush_stroke, 0);
    EXPECT_EQ(ui_develop_selected_region(), -1);
    // The edit holds fewer regions than that, so index 7 selects nothing instead of pointing past
    // the list.
    ui_develop_select_region(app_, 7);
    EXPECT_EQ(ui_develop_selected_region(), -1);
    ui_develop_select_layer(app_, -5);
    EXPECT_EQ(ui_develop_selected_layer(), -1);
    // The call answers the state it leaves. The mask is switched off again at the end because dev
    // outlives this test.
    EXPECT_EQ(ui_develop_show_mask(app_, 1), 1);
    EXPECT_EQ(ui_develop_mask_shown(), 1);
    EXPECT_EQ(ui_develop_show_mask(app_, 0), 0);
}

} // namespace
