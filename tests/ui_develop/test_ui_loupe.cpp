// The loupe: its geometry as tables over a plain bitmap, the mappings on the
// CR2 (rawtran-doc) through the pipeline's own geometry, the event and
// pointer tables, and under xvfb-run the drawing read back from the screen
// into shots/loupe.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "develop_env.h"
#include "input/shortcuts.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "test_needs.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace fs = std::filesystem;

namespace {

fs::path shots_dir()
{
    // Without the variable the pictures go under the working directory. The folder is not made
    // here; the drawing tests create it before they save.
    const char *build = getenv("VREL_BUILD_DIR");
    return fs::path(build ? build : ".") / "shots";
}

// Fixture with the loupe at the origin, 400 x 300, so its centre is 200, 150 in every worked
// number below. Most tests set the fields of the global dev directly and show a plain bitmap,
// which leaves pure geometry to check without opening a photograph.
class Loupe : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-loupe"; }
    void configure() override
    {
        // At scale 1 the bars are 12 pixels thick and the split line's grab distance is in plain
        // screen pixels, as the tables expect.
        app_->ui_scale = 1;
        shortcut_defaults(&app_->shortcuts);
    }
    void placed() override
    {
        // The loupe's own rectangle, as its draw would store it.
        ui_develop_set_rect(app_, 0, 0, 400, 300);
        // Nothing is drawn in the geometry tests, so the rectangle a draw would have stored is
        // written by hand; the mouse tests against the loupe depend on it.
        dev.view_x = 0, dev.view_y = 0, dev.view_w = 400, dev.view_h = 300;
    }
    void before_close() override
    {
        if (plain_) {
            // dev gives up the bitmap before it is destroyed, so closing the view does not meet a
            // dead pointer. The fields below are reset because dev is global and would carry them
            // into the next test.
            dev.shown = nullptr;
            al_destroy_bitmap(plain_);
        }
        dev.split = 0;
        dev.split_pos = 0;
        dev.kept_view = 0;
    }

    /* A plain bitmap shown in place of a photograph, at zoom 1 centred. */
    void show_plain(int w, int h)
    {
        // The fixture owns this bitmap. An earlier one is not freed here, so a test that shows
        // several destroys the old one first.
        plain_ = al_create_bitmap(w, h);
        dev.shown = plain_;
        // A value of 1 stands for a thumbnail and 2 for the developed photograph. Several answers
        // differ between the two, such as one to one and the view centre.
        dev.showing = 1;
        dev.shown_scale = 1;
        dev.fit = 0;
        dev.zoom = 1;
        dev.centre_x = w / 2.0f, dev.centre_y = h / 2.0f;
    }

    /* Hands job results to the view, as the main loop does, until `done`. */
    bool take_results(bool (*done)(void))
    {
        // A minute is the limit, after which the caller's ASSERT fails instead of the test
        // hanging. `done` is a plain function pointer, so the lambdas passed in capture nothing
        // and look at the global dev.
        double deadline = al_get_time() + 60;
        while (!done()) {
            if (al_get_time() > deadline)
                return false;
            jobs_pump();
            ALLEGRO_EVENT event;
            // The short wait brings the loop back to the pump and to `done` even when no event
            // arrives.
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            // Events that carry no result give null and are dropped. A result belongs to this loop
            // once taken, and is freed after the view has handled it.
            if (JOB_RESULT *r = jobs_take_result(&event)) {
                EXPECT_EQ(ui_develop_handle_job(app_, r), 1);
                jobs_result_free(&r);
            }
        }
        return true;
    }

    int send(int type, float x, float y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        // The casts cut towards zero, so a position given with a fraction loses it.
        ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.dz = dz;
        ev.mouse.button = (unsigned)button;
        ev.mouse.display = display_;
        return ui_develop_handle_event(app_, &ev);
    }

    int key(int action)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        const SHORTCUT_KEYS &k = app_->shortcuts.actions[action];
        bool plain = k.mods == 0;
        // The event is sent without modifiers, so the action's second key is used when the first
        // one needs some. If both do, the check below fails and names the action.
        ev.keyboard.keycode = plain ? k.key : k.key2;
        EXPECT_EQ(plain ? k.mods : k.mods2, 0) << "a key without modifiers for action " << action;
        ev.keyboard.display = display_;
        return ui_develop_handle_event(app_, &ev);
    }

    ALLEGRO_BITMAP *plain_ = nullptr;
};

/* The bitmap pixel under a screen point. */
void pixel_under(float x, float y, float *px, float *py)
{
    float left, top, w, h;
    // On failure this returns with px and py unwritten. Otherwise the distance from the picture's
    // corner is divided by the zoom to give bitmap pixels.
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &w, &h));
    *px = (x - left) / dev.zoom;
    *py = (y - top) / dev.zoom;
}

} // namespace

TEST_F(Loupe, ZoomIsClampedWithOrWithoutAPicture)
{
    struct {
        bool shown;
        // The limits are 0.02 and 16. Rows without a picture expect the same ones, so the clamp
        // does not depend on there being something to centre.
        float asked, zoom;
    } cases[] = {{true, 20, 16}, {true, 0.01f, 0.02f}, {true, 3, 3}, {false, 20, 16}, {false, 0.01f, 0.02f}};
    for (const auto &c : cases) {
        if (c.shown && !plain_)
            show_plain(200, 100);
        if (!c.shown && plain_) {
            dev.shown = nullptr;
            al_destroy_bitmap(plain_);
            // Cleared so that before_close does not destroy the bitmap a second time.
            plain_ = nullptr;
        }
        // Each row starts again from 1, so a zoom left by the row before cannot pass for the
        // answer.
        dev.zoom = 1;
        set_zoom_at(app_, c.asked, 200, 150);
        EXPECT_FLOAT_EQ(dev.zoom, c.zoom) << c.asked << (c.shown ? " shown" : " nothing shown");
    }
}

TEST_F(Loupe, TheWheelKeepsThePixelUnderThePointer)
{
    show_plain(800, 600);
    // The 800 x 600 bitmap is centred, so its corner lies at -200, -150 and this point covers
    // pixel 323, 351.
    float x = 123, y = 201, px0, py0, px, py;
    pixel_under(x, y, &px0, &py0);
    // Each notch multiplies or divides by 1.2, so five in reach about 2.49 and five out come back
    // to 1. The pixel is checked after each notch, so drift in either direction shows.
    for (int dz : {1, 1, 1, 1, 1, -1, -1, -1, -1, -1}) {
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz), 1);
        pixel_under(x, y, &px, &py);
        // Both sides are multiplied by the zoom to compare in screen pixels: at zoom 2.49, half a
        // screen pixel is about 0.2 of a bitmap pixel.
        EXPECT_NEAR(px * dev.zoom, px0 * dev.zoom, 0.5f);
        EXPECT_NEAR(py * dev.zoom, py0 * dev.zoom, 0.5f);
    }
    EXPECT_NEAR(dev.zoom, 1.0f, 1e-4f);
    EXPECT_EQ(dev.fit, 0);
}

// Each bar takes 12 pixels from the other direction. A picture 395 x 310 overflows in height, the
// vertical bar leaves 388, and 395 no longer fits, so both show. At 401 x 300 it goes the other
// way: the horizontal bar leaves 288 for a height of 300.
TEST_F(Loupe, BarsGrowOnlyPastTheHalfPixel)
{
    // Area 400 x 300, bars 12 thick.
    struct {
        int bw, bh;
        float zoom;
        int fit;
        int hbar, vbar;
        float loupe_w, loupe_h;
    } cases[] = {
        {800, 600, 0.5005f, 0, 0, 0, 400, 300}, // 400.4 x 300.3: within the half pixel
        {401, 280, 1, 0, 1, 0, 400, 288},
        {395, 310, 1, 0, 1, 1, 388, 288}, // wider than the loupe less the bar
        {385, 310, 1, 0, 0, 1, 388, 300},
        {401, 300, 1, 0, 1, 1, 388, 288}, // the first bar takes the room of the second
        {800, 600, 4, 1, 0, 0, 400, 300}, // fit never shows a bar
    };
    for (const auto &c : cases) {
        // show_plain overwrites plain_, so the bitmap of the row before is let go here.
        if (plain_) {
            dev.shown = nullptr;
            al_destroy_bitmap(plain_);
        }
        show_plain(c.bw, c.bh);
        dev.zoom = c.zoom;
        dev.fit = c.fit;
        // Called directly because no event or draw runs here. It reads the zoom and fit just set
        // and resizes the loupe's widget, which is measured below.
        place_scrollbars(app_);
        int h = -1, v = -1;
        ui_develop_scrollbars(&h, &v);
        EXPECT_EQ(h, c.hbar) << c.bw << "x" << c.bh;
        EXPECT_EQ(v, c.vbar) << c.bw << "x" << c.bh;
        float x, y, w, hh;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, dev.loupe, &x, &y, &w, &hh));
        EXPECT_FLOAT_EQ(w, c.loupe_w);
        EXPECT_FLOAT_EQ(hh, c.loupe_h);
        EXPECT_EQ(orv_gui_widget_is_visible(ctx_, dev.hbar), c.hbar);
    }
}

TEST_F(Loupe, ThePanStopsWhenTheEdgeReachesTheCentre)
{
    // At zoom 2 the picture is 2000 x 1600 on screen and its centre starts at 500, 400.
    show_plain(1000, 800);
    dev.zoom = 2;
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, 100), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 399, 299, 0), 1);
    // From 100 to -3000 asks the centre to move 1550 bitmap pixels to the right. It stops at 1000,
    // the bitmap's edge, which puts the right edge at 200, the middle of the loupe.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, -3000, -3000, 0), 1) << "a drag goes on outside the loupe";
    float left, top, w, h;
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &w, &h));
    EXPECT_FLOAT_EQ(left + w, 200) << "the right edge at the loupe's centre";
    EXPECT_FLOAT_EQ(top + h, 150);
    // The drag back asks for far less than 0 and stops at 0, so now the left and top edges sit at
    // the loupe's centre.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 5000, 5000, 0), 1);
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &w, &h));
    EXPECT_FLOAT_EQ(left, 200);
    EXPECT_FLOAT_EQ(top, 150);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 0, 0), 1);
    EXPECT_EQ(dev.panning, 0);
}

TEST_F(Loupe, PlacingKeepsTheViewOfThePreviousPhotograph)
{
    struct {
        // The fit zoom of 600 x 400 in 400 x 300 is the smaller of 400/600 and 300/400, about
        // 0.667. A photograph takes the kept magnification over its scale, 1 / 0.5 = 2; a
        // thumbnail takes the kept relative zoom times fit, 3 x 0.667 = 2.
        int kept, kept_fit, showing;
        float magnification, relative, scale;
        float zoom;
        int fit;
        // The centre is kept as a fraction of the picture: 0.25 x 600 = 150 and 0.75 x 400 = 300.
        // A kept fit still takes that centre; with nothing kept it is the middle, 300, 200.
        float cx, cy;
    } cases[] = {
        {1, 0, 2, 1.0f, 1, 0.5f, 2.0f, 0, 150, 300},      // 100 % of the full frame on another size
        {1, 0, 1, 1.0f, 3, 1.0f, 3 * 400.0f / 600, 0, 150, 300}, // a thumbnail: relative to fit
        {1, 1, 2, 1.0f, 1, 0.5f, 400.0f / 600, 1, 150, 300},     // kept fit opens fitted
        {0, 0, 2, 1.0f, 1, 0.5f, 400.0f / 600, 1, 300, 200},     // nothing kept: fitted and centred
    };
    for (const auto &c : cases) {
        if (plain_) {
            dev.shown = nullptr;
            al_destroy_bitmap(plain_);
        }
        show_plain(600, 400);
        // These follow show_plain, which sets showing and the scale to 1 and would undo them.
        dev.showing = c.showing;
        dev.shown_scale = c.scale;
        dev.kept_view = c.kept;
        dev.kept_fit = c.kept_fit;
        dev.kept_magnification = c.magnification;
        dev.kept_relative = c.relative;
        dev.kept_centre_x = 0.25f, dev.kept_centre_y = 0.75f;
        place_view(app_);
        EXPECT_FLOAT_EQ(dev.zoom, c.zoom) << c.kept << c.kept_fit << c.showing;
        EXPECT_EQ(dev.fit, c.fit);
        EXPECT_FLOAT_EQ(dev.centre_x, c.cx);
        EXPECT_FLOAT_EQ(dev.centre_y, c.cy);
        int h = -1, v = -1;
        ui_develop_scrollbars(&h, &v);
        // The unfitted rows have zoom 2, where the picture is 1200 x 800 and cannot fit.
        EXPECT_EQ(h || v, !c.fit) << "bars only when the picture overflows";
    }
}

TEST_F(Loupe, QueriesAnswerNothingWithoutAPicture)
{
    float x, y, w, h;
    // Starts at a value the query does not give, so the check below proves that it was written.
    int fit = -1;
    EXPECT_EQ(ui_develop_zoom(&fit), 0.0f);
    EXPECT_EQ(fit, 1);
    EXPECT_EQ(ui_develop_drawn_rect(&x, &y, &w, &h), 0);
    EXPECT_EQ(ui_develop_view_centre(&x, &y), 0);
    EXPECT_EQ(ui_develop_screen_to_source(&x, &y, 10, 10), 0);
    // Inside the loupe, but with no picture there is nothing to pan, so the press is left to
    // others.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 10, 10), 0);
    show_plain(100, 100);
    EXPECT_EQ(ui_develop_screen_to_source(&x, &y, 200, 150), 0) << "a picture without a photograph behind it";
    dev.zoom = 8; // 800 px wide about the centre: the drawn part is the loupe
    ASSERT_EQ(ui_develop_drawn_rect(&x, &y, &w, &h), 1);
    EXPECT_FLOAT_EQ(w, 400);
    EXPECT_FLOAT_EQ(h, 300);
    EXPECT_EQ(ui_develop_view_centre(&x, &y), 0) << "a thumbnail has no view centre";
}

TEST_F(Loupe, EventTable)
{
    // The picture covers the loupe exactly, so a split position of 0.5 is screen x 200 and a drag
    // to x 100 gives 0.25.
    show_plain(400, 300); // fills the loupe at zoom 1: left 0, W 400
    // The rows form one session: drag, pan, split position and zoom carry over from row to row, so
    // their order matters. Two notches in side by side give 1.2 x 1.2 = 1.44, and the rows after
    // it expect that zoom to stand.
    struct Row {
        const char *what;
        int split;
        int type, button, dz;
        float x, y;
        int taken;
        int split_drag, panning;
        float split_pos, zoom;
    } rows[] = {
        {"split: press 5 px from the line grabs it", 1, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 0, 205, 100, 1, 1, 0, 0.5f, 1},
        {"split: the drag moves the line", 1, ALLEGRO_EVENT_MOUSE_AXES, 0, 0, 100, 100, 1, 1, 0, 0.25f, 1},
        {"split: the drag is clamped", 1, ALLEGRO_EVENT_MOUSE_AXES, 0, 0, -50, 100, 1, 1, 0, 0, 1},
        {"split: the release ends it", 1, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0, -50, 100, 1, 0, 0, 0, 1},
        {"split: far from the line pans", 1, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 0, 300, 100, 1, 0, 1, 0, 1},
        {"split: the pan's release", 1, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0, 300, 100, 1, 0, 0, 0, 1},
        {"side by side swallows a press", 2, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 0, 100, 100, 1, 0, 0, 0, 1},
        {"side by side swallows a release", 2, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0, 100, 100, 1, 0, 0, 0, 1},
        {"side by side: the wheel still zooms", 2, ALLEGRO_EVENT_MOUSE_AXES, 0, 2, 200, 150, 1, 0, 0, 0, 1.44f},
        {"wheel outside the loupe", 0, ALLEGRO_EVENT_MOUSE_AXES, 0, 1, 500, 150, 0, 0, 0, 0, 1.44f},
        {"right press: taken, nothing opens", 0, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, 0, 100, 100, 1, 0, 0, 0, 1.44f},
        {"press outside the loupe", 0, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 0, 450, 100, 0, 0, 0, 0, 1.44f},
        {"a plain motion", 0, ALLEGRO_EVENT_MOUSE_AXES, 0, 0, 100, 100, 0, 0, 0, 0, 1.44f},
    };
    dev.split_pos = 0.5f;
    for (const Row &r : rows) {
        // Split is the one field set per row; the others are what the events before have left.
        dev.split = r.split;
        EXPECT_EQ(send(r.type, r.x, r.y, r.button, r.dz), r.taken) << r.what;
        EXPECT_EQ(dev.split_drag, r.split_drag) << r.what;
        EXPECT_EQ(dev.panning, r.panning) << r.what;
        EXPECT_FLOAT_EQ(dev.split_pos, r.split_pos) << r.what;
        EXPECT_NEAR(dev.zoom, r.zoom, 1e-4f) << r.what;
    }

    // Keys zoom about the loupe's centre; fit and one to one.
    dev.split = 0;
    // Off the bitmap's middle on purpose: a key that centred the picture again would change these
    // numbers.
    dev.zoom = 1, dev.centre_x = 100, dev.centre_y = 100;
    // Action 56 zooms in by one step and 57 out; 55 goes to one to one and 54 fits.
    EXPECT_EQ(key(56), 1);
    EXPECT_FLOAT_EQ(dev.zoom, 1.2f);
    EXPECT_FLOAT_EQ(dev.centre_x, 100) << "about the centre";
    EXPECT_EQ(key(57), 1);
    EXPECT_FLOAT_EQ(dev.zoom, 1.0f);
    // A photograph at this scale would go to zoom 2 for one to one. The bitmap is shown as a
    // thumbnail, so the scale must have no effect.
    dev.shown_scale = 0.5f;
    EXPECT_EQ(key(55), 1);
    EXPECT_FLOAT_EQ(dev.zoom, 1.0f) << "a thumbnail shows one to one at zoom 1";
    EXPECT_EQ(key(54), 1);
    EXPECT_EQ(dev.fit, 1);
    // The 400 x 300 bitmap fits the loupe at exactly 1, so the fit flag is what tells this from
    // one to one.
    EXPECT_FLOAT_EQ(dev.zoom, 1.0f);
    ALLEGRO_EVENT other;
    memset(&other, 0, sizeof other);
    other.type = ALLEGRO_EVENT_KEY_CHAR;
    other.keyboard.keycode = ALLEGRO_KEY_Q;
    EXPECT_EQ(ui_develop_handle_event(app_, &other), 0);
    // A missing event or app is answered with 0, like an event the view does not want.
    EXPECT_EQ(ui_develop_handle_event(app_, nullptr), 0);
    EXPECT_EQ(ui_develop_handle_event(nullptr, &other), 0);

    // A release while nothing is shown ends a pan but is not taken.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, 100), 1);
    EXPECT_EQ(dev.panning, 1);
    dev.shown = nullptr;
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 100, 100), 0);
    EXPECT_EQ(dev.panning, 0);
    // Given back for the motions below; plain_ still owns the bitmap.
    dev.shown = plain_;

    // The owed render: not for a plain motion elsewhere, but for one inside.
    dev.quick_owed = 1;
    // x 600 lies outside the 400 wide loupe, so this motion leaves the render owed and the one at
    // 100 clears it.
    send(ALLEGRO_EVENT_MOUSE_AXES, 600, 100, 0);
    EXPECT_EQ(dev.quick_owed, 1);
    send(ALLEGRO_EVENT_MOUSE_AXES, 100, 100, 0);
    EXPECT_EQ(dev.quick_owed, 0);
}

TEST_F(Loupe, CursorTable)
{
    show_plain(400, 300);
    struct Row {
        const char *what;
        int split, level, pick, crop;
        // Left as {} the box is all zeros, which counts as no box: the crop tool then shows the
        // pointer for drawing one.
        EDIT_CROP box;
        float x, y;
        // 0 is the arrow, 1 the pick, 2 the pointer for drawing with the crop or level tool and 3
        // the move pointer. The split line is at x 200, so 206 is the last pixel that shows the
        // move pointer.
        int code;
    } rows[] = {
        {"nothing on", 0, 0, 0, 0, {}, 100, 100, 0},
        {"outside the loupe", 1, 0, 0, 0, {}, 500, 100, 0},
        {"6 px from the split line", 1, 0, 0, 0, {}, 206, 100, 3},
        {"7 px from the split line", 1, 0, 0, 0, {}, 207, 100, 0},
        {"the level tool", 0, 1, 0, 0, {}, 100, 100, 2},
        {"a pick on the picture", 0, 0, 1, 0, {}, 100, 100, 1},
        {"crop without a box", 0, 0, 0, 1, {}, 100, 100, 2},
        {"inside the crop box", 0, 0, 0, 1, {0.1f, 0.1f, 0.5f, 0.5f}, 100, 100, 3},
        {"outside the crop box", 0, 0, 0, 1, {0.1f, 0.1f, 0.5f, 0.5f}, 350, 250, 2},
        {"the split line gives way to crop", 1, 0, 0, 1, {}, 200, 100, 2},
    };
    for (const Row &r : rows) {
        // All the fields a row depends on are written each time, so no tool stays on from the row
        // before.
        dev.split = r.split, dev.split_pos = 0.5f;
        dev.level_mode = r.level;
        dev.pick_white = r.pick;
        dev.crop_mode = r.crop;
        dev.params.crop = r.box;
        EXPECT_EQ(ui_develop_cursor_at(r.x, r.y), r.code) << r.what;
    }
    // With a pick on, the surround shows the arrow.
    dev.split = 0, dev.crop_mode = 0, dev.pick_white = 1;
    // At half size the picture covers 100 to 300 across and 75 to 225 down, so 20, 20 is on the
    // surround.
    dev.zoom = 0.5f;
    EXPECT_EQ(ui_develop_cursor_at(20, 20), 0);
    dev.pick_white = 0;
    // The split grab of a press scales, the pointer's hint does not.
    app_->ui_scale = 2;
    dev.zoom = 1, dev.split = 1, dev.split_pos = 0.5f;
    // Ten pixels from the line is beyond the pointer's fixed 6, yet at scale 2 the press at the
    // same place still grabs it.
    EXPECT_EQ(ui_develop_cursor_at(210, 100), 0);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 210, 100), 1);
    EXPECT_EQ(dev.split_drag, 1);
    // 100 pixels from the line: during a drag the pointer follows the drag, not the distance.
    EXPECT_EQ(ui_develop_cursor_at(300, 100), 3) << "the move pointer through the drag";
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 210, 100);
}

TEST_F(Loupe, TheBeforeKeyFollowsOnlyOpticsCropAndLens)
{
    EDIT_PARAMS live, before;
    edit_params_defaults(&live);
    // The key is made in two steps: the live edit is reduced to what the before picture keeps,
    // then that is hashed. A slider that the first step drops cannot change the key, which saves
    // developing the before picture again.
    loupe_before_edit(&live, &before);
    uint64_t neutral = loupe_before_key(&before);
    struct {
        const char *what;
        void (*change)(EDIT_PARAMS *);
        bool changes_key;
    } cases[] = {
        {"exposure", [](EDIT_PARAMS *e) { e->exposure = 1.5f; }, false},
        {"saturation", [](EDIT_PARAMS *e) { e->saturation = 0.3f; }, false},
        {"distortion", [](EDIT_PARAMS *e) { e->distortion = 0.2f; }, true},
        {"straighten", [](EDIT_PARAMS *e) { e->straighten = 1.5f; }, true},
        {"crop", [](EDIT_PARAMS *e) { e->crop = EDIT_CROP{0.1f, 0.1f, 0.5f, 0.5f}; }, true},
        {"lens record", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 0.01f; }, true},
    };
    for (const auto &c : cases) {
        // Each change starts from the untouched edit, so a difference in the key comes from that
        // one field.
        EDIT_PARAMS changed = live;
        c.change(&changed);
        loupe_before_edit(&changed, &before);
        EXPECT_EQ(loupe_before_key(&before) != neutral, c.changes_key) << c.what;
    }
}

TEST_F(Loupe, TheCr2MapsScreenToSourceAndBack)
{
    NEED(cr2_source);
    std::string path = photo(cr2_source);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0); // no job pools: at once
    ASSERT_EQ(ui_develop_showing(), 2);
    ui_develop_set_rect(app_, 0, 0, 940, 600);
    // No draw runs here, so the rectangle a draw would store is set by hand along with the
    // widget's.
    dev.view_w = 940, dev.view_h = 600;

    // One to one on the half-size base: zoom 2, and one full-frame develop
    // (the slow part, and only a real RAW has a base below full size).
    ui_develop_zoom_actual(app_);
    EXPECT_FLOAT_EQ(dev.shown_scale, 0.5f);
    EXPECT_FLOAT_EQ(ui_develop_zoom(nullptr), 2.0f);
    int h = 0, v = 0;
    ui_develop_scrollbars(&h, &v);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(v, 1);
    // The pools start after the open, which therefore ran at once. From here on, developing and
    // rendering go to workers and come back as events.
    ASSERT_EQ(jobs_init(2, 1), 0);
    // Without this the results would not reach the queue that take_results waits on, and it would
    // run into its deadline.
    al_register_event_source(queue_, jobs_event_source());
    {
        LogCapture log(7);
        ui_develop_tick(app_);
        // The second tick finds the full frame already on its way and must not ask for it again,
        // so the message is counted rather than just looked for.
        ui_develop_tick(app_);
        int said = 0;
        for (const std::string &line : log.lines())
            said += line.find("IMG_5952.CR2: zoomed past the preview, developing the full frame") != std::string::npos;
        EXPECT_EQ(said, 1) << log.text();
        EXPECT_EQ(dev.full_frame_pending, 1);
        // Taken while the log is still captured: the worker logs too.
        ASSERT_TRUE(take_results([] { return !dev.full_frame_pending && dev.renders_out == 0; }));
    }
    ASSERT_NE(dev.full_frame, nullptr);
    // The base is half size, so a picture rendered from the full frame is twice as wide.
    EXPECT_EQ(al_get_bitmap_width(dev.shown), 2 * (int)dev.base->width);
    ui_develop_zoom_fit(app_);
    EXPECT_EQ(ui_develop_tick(app_), 1);
    EXPECT_EQ(dev.full_frame, nullptr) << "fit drops the full frame";
    // With the full frame gone, a render from the base is under way; the width is right once it
    // has come back.
    ASSERT_TRUE(take_results([] { return dev.renders_out == 0 && ui_develop_settled(); }));
    EXPECT_EQ(al_get_bitmap_width(dev.shown), (int)dev.base->width) << "rendered from the base again";
    EXPECT_EQ(dev.fit, 1);
    ui_develop_scrollbars(&h, &v);
    EXPECT_EQ(h + v, 0) << "fitted shows no bars";

    // Straightened and cropped: the pipeline's map both ways.
    dev.params.straighten = 1.5f;
    dev.params.crop = EDIT_CROP{0.05f, 0.05f, 0.8f, 0.8f};
    // The fields above were written straight into dev, which starts no render. Marking one as
    // owed, with the app it is for, makes the next action perform it.
    dev.quick_owed = 1;
    dev.owed_app = app_;
    ui_develop_zoom_fit(app_); // performs the owed render, then fits
    EXPECT_EQ(dev.quick_owed, 0);
    float left, top, W, H;
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    float worst = 0;
    for (float u : {0.01f, 0.25f, 0.5f, 0.8f, 0.99f}) {
        for (float t : {0.02f, 0.4f, 0.97f}) {
            // Fifteen points, some close to the edges, where straightening and crop move a pixel
            // furthest. Each goes to the source and back, and the largest error on either axis is
            // kept in screen pixels.
            float x = left + W * u, y = top + H * t, sx, sy, bx, by;
            ASSERT_EQ(ui_develop_screen_to_source(&sx, &sy, x, y), 1);
            EXPECT_TRUE(sx > 0.05f && sx < 0.95f && sy > 0.05f && sy < 0.95f) << sx << "," << sy;
            ASSERT_EQ(ui_develop_source_to_screen(&bx, &by, sx, sy), 1);
            worst = std::max(worst, std::max(fabsf(bx - x), fabsf(by - y)));
        }
    }
    EXPECT_LT(worst, 0.5f);
    float sx, sy;
    EXPECT_EQ(pointer_to_source(&sx, &sy, left + W * 0.5f, top + H * 0.5f), 1);
    // The two calls differ off the picture: pointer_to_source refuses a point there, while
    // screen_to_source still maps it.
    EXPECT_EQ(pointer_to_source(&sx, &sy, left - 3, top + H * 0.5f), 0) << "the surround";
    EXPECT_EQ(screen_to_source(&sx, &sy, left - 3, top + H * 0.5f), 1);
    EXPECT_EQ(ui_develop_source_to_screen(nullptr, &sy, 0.5f, 0.5f), 0);
}

namespace {

// The view reads its time from here in the drawing test, so the quarter second wait passes by
// changing this number, without sleeping.
double fake_now = 100;
double fake_clock(void)
{
    return fake_now;
}

ALLEGRO_COLOR screen_pixel(int x, int y)
{
    // Reads what has been drawn but not yet flipped; after a flip the back buffer's content is no
    // longer defined.
    return al_get_pixel(al_get_backbuffer(al_get_current_display()), x, y);
}

void expect_rgb(ALLEGRO_COLOR c, int r, int g, int b, int tolerance, const char *what)
{
    unsigned char cr, cg, cb;
    // The colour is taken apart into 0 to 255 channels, each compared by itself; a tolerance of 0
    // asks for the exact colour.
    al_unmap_rgb(c, &cr, &cg, &cb);
    EXPECT_NEAR(cr, r, tolerance) << what;
    EXPECT_NEAR(cg, g, tolerance) << what;
    EXPECT_NEAR(cb, b, tolerance) << what;
}

} // namespace

TEST_F(Loupe, DrawsTheSplitLineAndTheBeforePicture)
{
    NEED(coffee);
    if (!display_)
        VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
    std::string path = photo(coffee);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
    app_->clock = fake_clock;
    ui_develop_set_rect(app_, 0, 0, 940, 600);
    dev.split = 1;
    dev.split_pos = 0.5f;
    dev.params.exposure = 1.0f; // the after half is brighter
    // A second ago is more than the quarter second the before picture waits after a change, so it
    // is developed without moving the clock.
    dev.changed_at = fake_now - 1;
    dev.quick_owed = 1;
    dev.owed_app = app_;

    auto frame = [&] {
        al_set_target_backbuffer(display_);
        // A strong green that the view does not use: a part left undrawn would show it and fail
        // the colour checks.
        al_clear_to_color(al_map_rgb(10, 200, 10));
        orv_gui_draw(ctx_);
    };
    frame();
    // The flush performs the owed render with the raised exposure, and the frame after it is the
    // one whose pixels are read.
    ASSERT_EQ(ui_develop_flush(), 1);
    frame();
    ASSERT_NE(dev.before_bitmap, nullptr);
    float left, top, W, H;
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    // The fit zoom is the smaller of 940/600 and 600/400, so 1.5. The picture is 900 wide from x
    // 20, the line is at 470, and x 5 is on the surround.
    EXPECT_FLOAT_EQ(W, 900) << "600 x 400 fitted into 940 x 600";
    int line_x = (int)(left + W * 0.5f);
    expect_rgb(screen_pixel(line_x, 300), 240, 240, 245, 12, "the split line");
    expect_rgb(screen_pixel(5, 300), 26, 26, 26, 0, "the surround");
    // The same spot either side of the line: before darker than after.
    unsigned char br, bg, bb, ar, ag, ab;
    al_unmap_rgb(screen_pixel(line_x - 60, 500), &br, &bg, &bb);
    al_unmap_rgb(screen_pixel(line_x + 60, 500), &ar, &ag, &ab);
    EXPECT_LT(br + bg + bb, ar + ag + ab);
    // The labels' dark plates at the line's top corners.
    int plate_y = (int)dev.view_y + 8;
    for (int x : {(int)left + 8, (int)(left + W) - 8}) {
        unsigned char pr, pg, pb, qr, qg, qb;
        al_unmap_rgb(screen_pixel(x, plate_y), &pr, &pg, &pb);
        al_unmap_rgb(screen_pixel(x, plate_y + 30), &qr, &qg, &qb);
        // The plate is compared with the picture 30 pixels lower, not with a fixed colour, so the
        // photograph's own brightness there matters less.
        EXPECT_LT(pr + pg + pb, (qr + qg + qb) * 0.6) << "a dark plate under the label at x " << x;
    }
    fs::create_directories(shots_dir());
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "loupe.png").c_str(), al_get_backbuffer(display_)));

    // Exposure does not develop the before picture again; distortion does,
    // once a quarter second has passed since the change.
    uint64_t key = dev.before_key;
    dev.params.exposure = 0.5f;
    dev.changed_at = fake_now;
    frame();
    EXPECT_EQ(dev.before_key, key);
    dev.params.distortion = 0.3f;
    // The change is stamped with the present time, so the first frame is too early for the new
    // before picture.
    dev.changed_at = fake_now;
    frame();
    EXPECT_EQ(dev.before_key, key) << "not while the slider moves";
    // 0.3 is past the quarter second, so the next frame develops it and stores the new key.
    fake_now += 0.3;
    frame();
    EXPECT_NE(dev.before_key, key);

    // Side by side: two small pictures with their labels, no tool overlays.
    dev.split = 2;
    frame();
    // The middle of the 940 wide loupe, where the split line was before, now shows the surround's
    // colour.
    expect_rgb(screen_pixel(470, 300), 26, 26, 26, 0, "the gap between the halves");
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "loupe_side.png").c_str(), al_get_backbuffer(display_)));
    // The fixture's app goes back to having no clock of its own before it closes.
    app_->clock = nullptr;
}

TEST_F(Loupe, DrawsTheToolsFromTheirFields)
{
    NEED(coffee);
    if (!display_)
        VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
    std::string path = photo(coffee);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
    ui_develop_set_rect(app_, 0, 0, 940, 600);
    auto frame = [&] {
        al_set_target_backbuffer(display_);
        al_clear_to_color(al_map_rgb(10, 200, 10));
        orv_gui_draw(ctx_);
    };
    auto sum = [](ALLEGRO_COLOR c) {
        unsigned char r, g, b;
        al_unmap_rgb(c, &r, &g, &b);
        return r + g + b;
    };
    frame();
    float left, top, W, H;
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    // A tenth of the way in lies outside the crop box used below. Its brightness without any tool
    // is what the shade is measured against.
    int ox = (int)(left + W * 0.1f), oy = (int)(top + H * 0.1f);
    int plain = sum(screen_pixel(ox, oy));

    // Crop: the outside shaded, the grips light; no comparison under it.
    dev.crop_mode = 1;
    // The comparison is switched on together with crop, so that the check for no before bitmap
    // below means something.
    dev.split = 1, dev.split_pos = 0.5f;
    dev.params.crop = EDIT_CROP{0.25f, 0.25f, 0.5f, 0.5f};
    frame();
    EXPECT_LT(sum(screen_pixel(ox, oy)), plain * 0.7) << "the shade outside the box";
    // The box's top left corner: 20 + 900 x 0.25 = 245 across and 600 x 0.25 = 150 down.
    expect_rgb(screen_pixel((int)(left + W * 0.25f), (int)(top + H * 0.25f)), 240, 240, 245, 10, "a grip");
    EXPECT_EQ(dev.before_bitmap, nullptr) << "the crop tool leaves the comparison out";
    fs::create_directories(shots_dir());
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "loupe_crop.png").c_str(), al_get_backbuffer(display_)));

    // A selected local correction: a yellow circle of radius min(W, H) x r x 0.5.
    dev.crop_mode = 0, dev.split = 0;
    dev.params.crop = EDIT_CROP{};
    dev.local_mode = 1;
    dev.params.nb_layers = 1;
    // Zeroed first, so the fields not named here hold no leftovers from another test.
    dev.params.layers[0] = EDIT_LAYER{};
    dev.params.layers[0].enabled = 1;
    dev.params.layers[0].x = dev.params.layers[0].y = 0.5f;
    dev.params.layers[0].radius = 0.2f;
    dev.local_selected = 0;
    frame();
    // With W 900 and H 600 this is 600 x 0.2 x 0.5 = 60, so the circle's topmost point is at 470,
    // 240.
    float r = std::min(W, H) * 0.2f * 0.5f;
    expect_rgb(screen_pixel((int)lroundf(left + W * 0.5f), (int)lroundf(top + H * 0.5f - r)), 255, 220, 90, 40,
               "the selected correction's circle");
    // Side by side draws no tool over its two pictures.
    dev.split = 2;
    frame();
    ASSERT_NE(dev.before_bitmap, nullptr);
    // The middle of the right half. Pictures there are about half as large, so a circle drawn by
    // mistake would pass about half of r above it.
    int cx = 940 / 4 * 3, cy = (int)dev.view_y + 300;
    unsigned char cr, cg, cb;
    al_unmap_rgb(screen_pixel(cx, cy - (int)(r / 2)), &cr, &cg, &cb);
    EXPECT_FALSE(cr > 230 && cg > 200 && cb < 120) << "no correction circle in side by side";
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "loupe_side_tools.png").c_str(), al_get_backbuffer(display_)));
    // before_close does not clear the local tool, so it is switched off here for the tests that
    // follow.
    dev.local_mode = 0, dev.split = 0;
}
