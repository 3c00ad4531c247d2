// Plug-in mark outlines on the loupe: hits inside the turned box only, the
// later of two overlapping outlines, no room for the export's marks past
// eight, the sprite's premultiplied alpha, and drags of the photograph's own
// mark and of an export mark, over the watermark fixture plug-in; under
// xvfb-run the drag drawn into shots/mark-drag.png.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "develop_env.h"
#include "plugin/plugin_host.h"
#include "ui/ui_loupe.h"
#include "test_needs.h"

namespace {

// Indexes into the watermark's values array, in the order mark() fills it: POSITION is 0 and DOWN
// is 6. A change in one order must be made in the other.
enum { POSITION, OPACITY, SIZE, ROTATION, MARGIN, ACROSS, DOWN };

/* A watermark placed by hand: its corner at (across, down) percent. */
EDIT_PLUGIN mark(float across, float down, float size, float rotation, float opacity = 60)
{
    // Zeroed first, so the value and colour slots not filled below hold 0.
    EDIT_PLUGIN p = {};
    snprintf(p.id, sizeof p.id, "%s", "watermark");
    p.enabled = 1;
    // The leading 9 is the position the drag tests expect to find unchanged, while a drag rewrites
    // the last two values, across and down.
    const float values[7] = {9, opacity, size, rotation, 0, across, down};
    p.nb_values = 7;
    memcpy(p.values, values, sizeof values);
    p.nb_colors = 1;
    // White with full alpha. The sprite test relies on it when it expects the same number in all
    // four channels.
    p.colors[0][0] = p.colors[0][1] = p.colors[0][2] = p.colors[0][3] = 1;
    return p;
}

class Marks : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-marks"; }
    void configure() override
    {
        // At scale 1 the tests can state their boxes and pointer positions in plain pixels.
        app_->ui_scale = 1;
        ASSERT_EQ(load_fixture_plugins({"watermark", "place_nodrag"}), 2);
    }
    void placed() override
    {
        ui_develop_set_rect(app_, 0, 0, 400, 300);
        dev.view_x = 0, dev.view_y = 0, dev.view_w = 400, dev.view_h = 300;
    }
    // The export's marks live in the shared develop state, so they are emptied and hidden here, or
    // the next test would start with them.
    void before_close() override
    {
        ui_develop_set_export_marks(app_, nullptr, 0, 0);
        ui_develop_show_export_marks(app_, 0);
        if (plain_) {
            // dev.shown only borrows the bitmap, so the pointer is cleared before the bitmap is
            // destroyed.
            dev.shown = nullptr;
            al_destroy_bitmap(plain_);
        }
    }
    void after_release() override { plugin_host_unload(); }

    /* A plain 400 x 300 bitmap filling the loupe at zoom 1. */
    void show_plain()
    {
        plain_ = al_create_bitmap(400, 300);
        dev.shown = plain_;
        dev.showing = 1;
        dev.shown_scale = 1;
        dev.fit = 0;
        dev.zoom = 1;
        // The bitmap's middle on the view's middle at zoom 1 makes a bitmap pixel a view pixel: 30
        // percent across is x = 120, 30 percent down is y = 90.
        dev.centre_x = 200, dev.centre_y = 150;
    }

    // Writes the instances straight into the parameters, so no undo step or render is asked for.
    // The outlines catch up at the next refresh_handles() or press. The list must fit the plugins
    // array.
    void own(std::initializer_list<EDIT_PLUGIN> list)
    {
        dev.params.nb_plugins = 0;
        for (const EDIT_PLUGIN &p : list)
            dev.params.plugins[dev.params.nb_plugins++] = p;
    }

    int send(int type, float x, float y, int button = 1)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        // The pointer is cut to whole pixels, which is one reason the drag tests compare
        // percentages with a tolerance of 1.
        ev.mouse.x = (int)x, ev.mouse.y = (int)y;
        ev.mouse.button = (unsigned)button;
        ev.mouse.display = display_;
        // No real button is down behind a made-up event, so the held flag is set by hand. A motion
        // leaves it alone, which lets a test clear it and play a release that was missed.
        if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || type == ALLEGRO_EVENT_MOUSE_BUTTON_UP)
            dev.left_button_held = type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        return ui_develop_handle_event(app_, &ev);
    }

    /* coffee.png open in a loupe of w x h, with its own mark when `own`. */
    void open_coffee(float w, float h, bool own)
    {
        std::string path = photo(coffee);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
        ui_develop_set_rect(app_, 0, 0, w, h);
        if (!own)
            return;
        // The mark goes in through ui_develop_set_params on a copy of the edit, unlike own(),
        // which writes dev.params in place.
        EDIT_PARAMS edit = dev.params;
        edit.nb_plugins = 1;
        edit.plugins[0] = mark(10, 10, 30, 0);
        ui_develop_set_params(app_, &edit, 0);
    }

    /* Which outline a press at (x, y) grabs (-1 none), the press let go. */
    int grabbed(float x, float y)
    {
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        // Read between press and release, since the release would end the drag. Setting -1 before
        // the release keeps it from finishing a drag, and clearing panning undoes what a press
        // beside the outlines starts, so calls can follow one another.
        const int got = dev.drag_overlay;
        dev.drag_overlay = -1;
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
        dev.panning = 0;
        return got;
    }

    ALLEGRO_BITMAP *plain_ = nullptr;
};

} // namespace

TEST_F(Marks, APressHitsInsideTheTurnedBoxOnly)
{
    show_plain();
    // 160 x 80 pixels turned by 30 degrees about (200, 130); a mark whose
    // plug-in cannot be dragged lies under the rest.
    EDIT_PLUGIN fixed = {};
    snprintf(fixed.id, sizeof fixed.id, "%s", "place-fixed");
    fixed.enabled = 1;
    own({mark(30, 30, 40, 30), fixed});
    const float c = cosf((float)M_PI / 6), s = sinf((float)M_PI / 6);
    // Turns box coordinates, measured from the centre along and across the box, into screen ones
    // with y downwards. (78, 30) becomes about (252.6, 195).
    auto at = [&](float along, float across, float *x, float *y) {
        *x = 200 + along * c - across * s;
        *y = 130 + along * s + across * c;
    };
    // The half sizes are 80 and 40. (78, 30) is within both, yet lies 65 below the centre, outside
    // the upright box. (47.4, -67.8) lies about 75 right and 35 above, inside the upright box, but
    // 67.8 across is past 40.
    struct Case {
        const char *what;
        float along, across;
        int expected;
    } cases[] = {
        {"the centre", 0, 0, 0},
        {"inside the turned box, outside the upright one", 78, 30, 0},
        {"inside the upright box, outside the turned one", 47.4f, -67.8f, -1},
        {"just past the turned box's end", 84, 0, -1},
    };
    // The comma runs the refresh before the count is read. The fixed mark gets an outline too, and
    // only its draggable flag keeps a press from taking it.
    ASSERT_EQ((refresh_handles(), dev.overlay_count), 2);
    EXPECT_EQ(dev.overlays[1].draggable, 0);
    for (const Case &k : cases) {
        float x, y;
        at(k.along, k.across, &x, &y);
        EXPECT_EQ(grabbed(x, y), k.expected) << k.what;
    }
    // The fixed mark's box (10 %, 20 %, 30 % wide) pans instead.
    EXPECT_EQ(grabbed(400 * 0.12f, 300 * 0.22f), -1);
    float hx, hy;
    // The handle is the box's centre, which a turn leaves in place: 120 + 160 / 2 = 200 and 90 +
    // 80 / 2 = 130.
    ASSERT_EQ(ui_develop_plugin_handle(0, &hx, &hy), 1);
    EXPECT_NEAR(hx, 200, 0.5);
    EXPECT_NEAR(hy, 130, 0.5);
    // With two outlines, index 2 is one past the end and is answered with 0.
    EXPECT_EQ(ui_develop_plugin_handle(2, &hx, &hy), 0);
}

TEST_F(Marks, TheLaterOfTwoOverlappingOutlinesIsGrabbed)
{
    show_plain();
    // The boxes span x 80 to 240, y 60 to 140, and x 120 to 280, y 75 to 155. (200, 120) is in
    // both and goes to the later one; (90, 65) is left of and above the second.
    own({mark(20, 20, 40, 0), mark(30, 25, 40, 0)});
    EXPECT_EQ(grabbed(200, 120), 1);
    EXPECT_EQ(grabbed(90, 65), 0) << "only the first covers this point";
}

TEST_F(Marks, TheExportsMarksGetTheRoomLeft)
{
    show_plain();
    const EDIT_PLUGIN theirs = mark(70, 70, 10, 0);
    ui_develop_set_export_marks(app_, &theirs, 1, 0);
    ui_develop_show_export_marks(app_, 1);
    // Both rounds end with eight outlines, 7 + 1 and 8 + 0, so the count alone cannot tell them
    // apart. The flag of the last slot can, as the photograph's own marks come first.
    for (int n : {7, 8}) {
        dev.params.nb_plugins = n;
        for (int i = 0; i < n; i++)
            dev.params.plugins[i] = mark(5.0f + i * 5, 5, 5, 0);
        refresh_handles();
        ASSERT_EQ(dev.overlay_count, 8) << n << " own";
        EXPECT_EQ(dev.overlay_is_mark[7], n == 7 ? 1 : 0) << n << " own";
    }
    // Leaving out the photographs' own marks outlines only the export's.
    ui_develop_set_export_marks(app_, &theirs, 1, 1);
    refresh_handles();
    ASSERT_EQ(dev.overlay_count, 1);
    EXPECT_EQ(dev.overlay_is_mark[0], 1);
    // Outlines are kept until the instances, the size or the marks change.
    dev.overlays[0].x = -5;
    refresh_handles();
    EXPECT_EQ(dev.overlays[0].x, -5);
    // The eight own instances from the loop's last round are still in the parameters, and hiding
    // the export's marks brings their outlines back.
    ui_develop_show_export_marks(app_, 0);
    refresh_handles();
    EXPECT_EQ(dev.overlay_count, 8);
}

TEST_F(Marks, AHalfTransparentWhiteSpriteIsPremultiplied)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.nb_plugins = 2;
    // Large and opaque on purpose: if the sprite took in instance 0 as well, the middle pixel
    // would not come out at half strength.
    edit.plugins[0] = mark(0, 0, 100, 0, 100); // switched off for the sprite
    edit.plugins[1] = mark(25, 25, 50, 0, 50);
    ASSERT_EQ(drag_sprite_build(&edit, 1, 400, 300), 0);
    ASSERT_NE(dev.drag_sprite, nullptr);
    // 200 x 100 pixels at (100, 75) plus 2 each side.
    EXPECT_EQ(al_get_bitmap_width(dev.drag_sprite), 204);
    EXPECT_NEAR(al_get_bitmap_height(dev.drag_sprite), 104, 1) << "the box's edges fall a hair either side";
    // The sprite's box is held as fractions of the picture's width, measured from the mark's
    // centre: the left edge is -102 / 400 = -0.255 and the width 204 / 400 = 0.51.
    EXPECT_NEAR(dev.sprite_box[0], -0.255f, 1e-4);
    EXPECT_NEAR(dev.sprite_box[2], 0.51f, 1e-4);
    ALLEGRO_LOCKED_REGION *l = al_lock_bitmap(dev.drag_sprite, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(l, nullptr);
    // This format lays the bytes out as red, green, blue, alpha. Rows are stepped by the pitch,
    // which need not be width * 4.
    auto px = [&](int x, int y) { return static_cast<const unsigned char *>(l->data) + y * l->pitch + x * 4; };
    const unsigned char *mid = px(100, 50);
    // Half opacity gives an alpha of 0.5 * 255, about 128. White multiplied by it is 128 as well,
    // where a colour left unmultiplied would read 255.
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(mid[c], 128, 1) << "channel " << c;
    EXPECT_EQ(px(0, 0)[3], 0) << "the margin is transparent";
    al_unlock_bitmap(dev.drag_sprite);
    // Past 1600 pixels the sprite is made at 1600 on the long side.
    ASSERT_EQ(drag_sprite_build(&edit, 1, 6400, 4800), 0);
    // 6400 x 4800 is brought down to 1600 x 1200; half of 1600 plus the two margins of 2 is 804.
    EXPECT_EQ(al_get_bitmap_width(dev.drag_sprite), 804);
    // Refused are an index past the two instances and a picture without width.
    EXPECT_EQ(drag_sprite_build(&edit, 2, 400, 300), -1);
    EXPECT_EQ(drag_sprite_build(&edit, 1, 0, 300), -1);
    // No drag was begun here, so no release will drop the sprite.
    drag_layer_drop();
}

TEST_F(Marks, DraggingTheExportsMarkLeavesTheEditAlone)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open_coffee(400, 300, false));
    const EDIT_PLUGIN theirs = mark(20, 20, 30, 0);
    ui_develop_set_export_marks(app_, &theirs, 1, 0);
    ui_develop_show_export_marks(app_, 1);
    ui_develop_flush();
    // Taken after the flush and just before the press, so a difference at the end can come only
    // from the drag.
    const int depth = edit_history_depth(dev.history);
    float x, y, left, top, W, H;
    ASSERT_EQ(ui_develop_plugin_handle(0, &x, &y), 1);
    // Marks are placed in percent of the picture, not of the loupe, so the pointer's moves are
    // measured in the picture's width and height.
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    ASSERT_EQ(dev.drag_overlay, 0);
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + W * 0.1f, y + H * 0.2f), 1);
    EXPECT_NE(dev.drag_backdrop, nullptr);
    EXPECT_NE(dev.drag_sprite, nullptr);
    EXPECT_EQ(dev.drag_is_mark, 1);
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + W * 0.1f, y + H * 0.2f), 1);
    EXPECT_EQ(dev.drag_overlay, -1);
    EXPECT_EQ(dev.drag_backdrop, nullptr);
    EXPECT_EQ(dev.drag_sprite, nullptr);
    // A tenth of the width and a fifth of the height take the corner from (20, 20) to (30, 40).
    // The result lands in the export's own list.
    const EDIT_PLUGIN &moved = dev.export_marks.plugins[0];
    EXPECT_EQ(moved.values[POSITION], 9);
    EXPECT_NEAR(moved.values[ACROSS], 30, 1);
    EXPECT_NEAR(moved.values[DOWN], 40, 1);
    EXPECT_EQ(dev.params.nb_plugins, 0) << "the photograph's edit";
    EXPECT_EQ(edit_history_depth(dev.history), depth) << "no undo step";
}

TEST_F(Marks, DraggingTheOwnMarkWritesTheEditAndEndsOnRelease)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open_coffee(400, 300, true));
    ui_develop_flush();
    float x, y, left, top, W, H;
    ASSERT_EQ(ui_develop_plugin_handle(0, &x, &y), 1);
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + W * 0.2f, y + H * 0.1f), 1);
    ASSERT_NE(dev.drag_backdrop, nullptr);
    EXPECT_EQ(dev.drag_is_mark, 0);
    EXPECT_EQ(dev.params.plugins[0].values[POSITION], 9);
    EXPECT_NEAR(dev.params.plugins[0].values[ACROSS], 30, 1);
    // A second motion keeps the images: no render per motion.
    ALLEGRO_BITMAP *backdrop = dev.drag_backdrop;
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + W * 0.3f, y + H * 0.1f), 1);
    EXPECT_EQ(dev.drag_backdrop, backdrop);
    // The move counts from the press, not from the last motion: 10 + 30 = 40, where adding up the
    // two motions would give 60.
    EXPECT_NEAR(dev.params.plugins[0].values[ACROSS], 40, 1);
    // The button let go over another window: the next draw ends the drag.
    dev.left_button_held = 0;
    // This motion is still answered with 1, though it ends the drag instead of moving the mark on.
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + W * 0.35f, y + H * 0.1f), 1);
    EXPECT_EQ(dev.drag_overlay, -1);
    EXPECT_EQ(dev.drag_backdrop, nullptr);
    // The backdrop and sprite are gone, so the loupe is left owing a freshly composed picture.
    EXPECT_EQ(dev.recompose_owed, 1);
}

TEST_F(Marks, DrawsTheDragAndTheOutlines)
{
    NEED(coffee);
    if (!display_)
        VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
    ASSERT_NO_FATAL_FAILURE(open_coffee(940, 600, true));
    const EDIT_PLUGIN theirs = mark(55, 60, 25, 20, 80);
    ui_develop_set_export_marks(app_, &theirs, 1, 0);
    ui_develop_show_export_marks(app_, 1);
    ui_develop_flush();
    auto frame = [&] {
        al_set_target_backbuffer(display_);
        // A strong green, so that anything left undrawn stands out in the shot.
        al_clear_to_color(al_map_rgb(10, 200, 10));
        orv_gui_draw(ctx_);
    };
    frame();
    float x, y, left, top, W, H;
    ASSERT_EQ(ui_develop_plugin_handle(0, &x, &y), 1);
    ASSERT_TRUE(loupe_picture_rect(&left, &top, &W, &H));
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    ASSERT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + W * 0.15f, y + H * 0.2f), 1);
    frame();
    // The dragged mark's sprite at its new place: white at 60 % over the photograph.
    unsigned char r, g, b;
    // The mark was taken by its centre, so after the drag its centre lies under the pointer. The
    // pixel is read from the back buffer, which has not been flipped.
    al_unmap_rgb(al_get_pixel(al_get_backbuffer(display_), (int)(x + W * 0.15f), (int)(y + H * 0.2f)), &r, &g, &b);
    // White at 60 percent gives at least 0.6 * 255 = 153 a channel even over black, 459 in all,
    // just above 450. The green backdrop sums to only 220.
    EXPECT_GT(r + g + b, 3 * 150) << "the sprite under the pointer";
    fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
    fs::create_directories(shots);
    EXPECT_TRUE(al_save_bitmap((shots / "mark-drag.png").c_str(), al_get_backbuffer(display_)));
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + W * 0.15f, y + H * 0.2f);
}
