// The Compare window: its grid, captions, zoom and keys worked out without
// a window, then the real window opened from a fake grid choice, fed
// pictures as the thumbnail jobs would, clicked and keyed.
#include <math.h>

#include <string>

#include "app/app_settings.h"
#include "app/vrel_jobs.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "review_env.h"
#include "ui/ui_compare.h"
#include "ui/ui_compare_private.h"
#include "ui/ui_palette.h"

using namespace compare;

namespace {

// Gaps of 6 and a caption band of 24, both times the scale, surround equal cells. Three frames at
// scale 1 get columns of (1200 - 4 * 6) / 3 = 392, so the second band starts at x 404. Four get
// cells of 591 by 341, which puts the last band at 603, 353 and its picture area at y 377 with a
// height of 317.
TEST(CompareLook, ThreeLieInOneRowFourInTwo)
{
    struct Case {
        int count;
        float scale;
        int columns, rows;
    } cases[] = {{2, 1, 2, 1}, {3, 1, 3, 1}, {4, 1, 2, 2}, {3, 2, 3, 1}, {4, 2, 2, 2}};
    const float W = 1200, H = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.scale));
        const float g = 6 * c.scale, t = 24 * c.scale;
        const float cw = (W - (c.columns + 1) * g) / c.columns, rh = (H - (c.rows + 1) * g) / c.rows;
        for (int i = 0; i < c.count; i++) {
            Rect band, area;
            frame_rects(W, H, c.count, c.scale, i, &band, &area);
            EXPECT_FLOAT_EQ(band.x, g + (i % c.columns) * (cw + g)) << i;
            EXPECT_FLOAT_EQ(band.y, g + (i / c.columns) * (rh + g)) << i;
            EXPECT_FLOAT_EQ(band.w, cw);
            EXPECT_FLOAT_EQ(band.h, t);
            EXPECT_FLOAT_EQ(area.y, band.y + t);
            EXPECT_FLOAT_EQ(area.h, rh - t);
        }
    }
}

// Two blanks follow the name whether or not stars come after them, and the flag word brings two
// more, so a rejected frame without stars has four blanks in a row. Ratings outside 0 to 5, here 6
// and -1, print no stars instead of a wrong number of them.
TEST(CompareLook, CaptionNamesStarsAndFlag)
{
    struct Case {
        int rating, flag;
        const char *want;
    } cases[] = {{0, 0, "IMG_1.CR2  "},          {5, 0, "IMG_1.CR2  *****"},     {6, 0, "IMG_1.CR2  "},
                 {2, 1, "IMG_1.CR2  **  picked"}, {0, -1, "IMG_1.CR2    rejected"}, {-1, 0, "IMG_1.CR2  "}};
    for (const Case &c : cases) {
        CATALOG_ENTRY e = fake_entry(1, "IMG_1.CR2", c.rating, c.flag);
        char text[256];
        caption_text(&e, text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.rating << " " << c.flag;
    }
    CATALOG_ENTRY e = fake_entry(1, std::string(200, 'n').c_str());
    char text[256];
    caption_text(&e, text, sizeof text);
    EXPECT_EQ(strlen(text), 102u); // the name cut at 100 characters, then two blanks
}

// A picture point under the pointer stays within half a pixel over five
// notches in and five out; back at 1 every frame is centred again.
TEST(CompareLook, ZoomKeepsThePointUnderThePointer)
{
    const Rect area = {10, 40, 600, 400};
    const float bw = 2048, bh = 1365, px = 170, py = 120;
    View v;
    Rect d = picture_rect(area, bw, bh, v);
    // The pointer's place as a fraction of the picture, taken once before any zooming. Multiplying
    // it by each later rectangle gives where that same picture point now lies, so drift would add
    // up over the notches and show. The pointer is off the area's centre on purpose: at the
    // centre, zooming without following it would pass too.
    const float u = (px - d.x) / d.w, w = (py - d.y) / d.h;
    for (int notch = 0; notch < 10; notch++) {
        SCOPED_TRACE(notch);
        v = zoom_about(v, notch < 5 ? 1 : -1, px, py, area, d);
        d = picture_rect(area, bw, bh, v);
        if (v.zoom > 1) {
            EXPECT_NEAR(d.x + u * d.w, px, 0.5f);
            EXPECT_NEAR(d.y + w * d.h, py, 0.5f);
        }
    }
    EXPECT_FLOAT_EQ(v.zoom, 1);
    EXPECT_FLOAT_EQ(v.centre_x, 0.5f);
    EXPECT_FLOAT_EQ(v.centre_y, 0.5f);
    // Twenty notches in run into the upper limit of 16, and one notch out from a fresh view stays
    // at the lower limit of 1.
    for (int notch = 0; notch < 20; notch++)
        v = zoom_about(v, 1, px, py, area, picture_rect(area, bw, bh, v));
    EXPECT_FLOAT_EQ(v.zoom, 16);
    v = zoom_about(View(), -1, px, py, area, picture_rect(area, bw, bh, View()));
    EXPECT_FLOAT_EQ(v.zoom, 1);
}

TEST(CompareLook, KeysByTheirBindings)
{
    SHORTCUTS keys;
    shortcut_defaults(&keys);
    struct Case {
        int keycode;
        Key key;
        int value;
    } cases[] = {{ALLEGRO_KEY_0, KEY_RATE, 0},       {ALLEGRO_KEY_5, KEY_RATE, 5},
                 {ALLEGRO_KEY_PAD_3, KEY_RATE, 3},   {ALLEGRO_KEY_6, KEY_NONE, 0},
                 {ALLEGRO_KEY_P, KEY_FLAG, 1},       {ALLEGRO_KEY_X, KEY_FLAG, -1},
                 {ALLEGRO_KEY_U, KEY_FLAG, 0},       {ALLEGRO_KEY_LEFT, KEY_PREVIOUS, 0},
                 {ALLEGRO_KEY_UP, KEY_PREVIOUS, 0},  {ALLEGRO_KEY_RIGHT, KEY_NEXT, 0},
                 {ALLEGRO_KEY_DOWN, KEY_NEXT, 0},    {ALLEGRO_KEY_ENTER, KEY_OPEN, 0},
                 {ALLEGRO_KEY_Q, KEY_NONE, 0}};
    for (const Case &c : cases) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = c.keycode;
        // Starts at 0 for each case, so the rows with KEY_NONE also check that an unbound key
        // leaves no other value behind.
        int value = 0;
        EXPECT_EQ(key_of(&keys, &ev, &value), c.key) << c.keycode;
        EXPECT_EQ(value, c.value) << c.keycode;
    }
}

class CompareWindow : public ReviewTest {
protected:
    void SetUp() override
    {
        ReviewTest::SetUp();
        // The window outlives a single test and can be built once per process, so the first test
        // to run builds it and the later ones find a valid id. That first pass is also the one
        // chance to check opening before the build, and the refusal of a second build is checked
        // in the same place.
        if (ui_compare_window() < 0) {
            EXPECT_EQ(ui_compare_open(ui_world.state), 0); // before the build
            ASSERT_EQ(ui_compare_build(ui_world.state), 0);
            LogCapture log(LOG_ERR);
            EXPECT_EQ(ui_compare_build(ui_world.state), -1);
            EXPECT_TRUE(log.contains("ui_compare_build called twice"));
        }
    }
    // Takes n up to 5, the number of names. Frame i gets id 100 + i and rating i, which the tests
    // below rely on when they compare ids.
    void choose(int n)
    {
        static const char *const names[] = {"coffee.jpg", "rocket.jpg", "astronaut.jpg", "chelsea.jpg", "camera.jpg"};
        fakes.chosen.clear();
        for (int i = 0; i < n; i++)
            fakes.chosen.push_back(fake_entry(100 + i, names[i], i, 0));
    }
    // A picture of w by h whose colour tells the frames apart.
    static int give(int64_t id, int w, int h, ALLEGRO_COLOR colour)
    {
        JOB_RESULT r;
        memset(&r, 0, sizeof r);
        r.kind = JOB_THUMB;
        r.file_id = id;
        // A width of 0 leaves the bitmap null, which is how a job without a picture is played.
        // Otherwise the new-bitmap flags are put back after the creation, and the target is
        // returned to the display after the drawing, so the bitmap is no longer the drawing target
        // when it is handed over or destroyed.
        if (w > 0) {
            const int flags = al_get_new_bitmap_flags();
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            r.bitmap = al_create_bitmap(w, h);
            al_set_new_bitmap_flags(flags);
            al_set_target_bitmap(r.bitmap);
            al_clear_to_color(colour);
            // A white middle, to find the frame's centre on screen.
            al_draw_filled_rectangle(w / 2.0f - w / 20.0f, h / 2.0f - h / 20.0f, w / 2.0f + w / 20.0f,
                                     h / 2.0f + h / 20.0f, al_map_rgb(255, 255, 255));
            al_set_target_backbuffer(ui_world.display);
        }
        const int taken = ui_compare_handle_job(ui_world.state, &r);
        // A pointer still set after the call means the window did not keep the picture, so it is
        // released here. One the window keeps has to be cleared from the result, or it would be
        // destroyed while on show.
        if (r.bitmap)
            al_destroy_bitmap(r.bitmap);
        return taken;
    }
    // frame_rects works from the canvas's own corner, so the canvas's place on screen is added
    // before the rectangle is used for clicks or pixel reads. The scale is fixed at 1, as the
    // tests' display uses it.
    Rect area_of(int i, int count) const
    {
        float x, y, w, h;
        const int canvas = ui_find(ui_compare_window(), ORV_GUI_KIND_CUSTOM);
        orv_gui_widget_screen_rect(ui_world.ctx, canvas, &x, &y, &w, &h);
        Rect band, area;
        frame_rects(w, h, count, 1, i, &band, &area);
        area.x += x, area.y += y;
        return area;
    }
};

TEST_F(CompareWindow, OnlyTwoToFourChosenOpenIt)
{
    APP_STATE *s = ui_world.state;
    // One below the range by two, one just below it and one just above it. The status is cleared
    // each time, so the message must come from this call, and no thumbnail may be requested for a
    // refused choice.
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        choose(n);
        s->status[0] = '\0';
        EXPECT_EQ(ui_compare_open(s), 0);
        EXPECT_STREQ(s->status, "select two to four frames to compare them");
        EXPECT_FALSE(ui_compare_is_open(s));
        EXPECT_TRUE(fakes.thumbs.empty());
    }
    choose(3);
    ASSERT_EQ(ui_compare_open(s), 1);
    EXPECT_TRUE(ui_compare_is_open(s));
    EXPECT_FALSE(ui_compare_detached(s));
    ASSERT_EQ(fakes.thumbs.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(fakes.thumbs[i].id, 100 + i);
        EXPECT_EQ(fakes.thumbs[i].edge, 2048);
        EXPECT_EQ(fakes.thumbs[i].path, fakes.chosen[i].path);
    }
    // Attached, it takes 96 % by 94 % of the display, centred.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_compare_window());
    // On a display of 1280 by 800 this is 1228.8 by 752 with the left edge at 25.6; a tolerance of
    // one pixel allows for rounding.
    EXPECT_NEAR(win->w, 0.96f * 1280, 1);
    EXPECT_NEAR(win->h, 0.94f * 800, 1);
    EXPECT_NEAR(win->x, 0.02f * 1280, 1);
    ASSERT_TRUE(ui_click(ui_find(ui_compare_window(), ORV_GUI_KIND_BUTTON, "Close")));
    EXPECT_FALSE(ui_compare_is_open(s));
    EXPECT_EQ(give(100, 3000, 2000, al_map_rgb(200, 0, 0)), 0); // nothing shown: left to others
}

// The grid's thumbnail is shown meanwhile and left to the grid; the large
// picture replaces it; no picture marks the frame.
TEST_F(CompareWindow, PicturesArriveSmallThenLarge)
{
    APP_STATE *s = ui_world.state;
    choose(3);
    ASSERT_EQ(ui_compare_open(s), 1);
    EXPECT_EQ(give(100, 256, 170, al_map_rgb(0, 0, 200)), 0);
    EXPECT_EQ(give(100, 2048, 1365, al_map_rgb(200, 0, 0)), 1);
    EXPECT_EQ(give(101, 2048, 1365, al_map_rgb(0, 160, 0)), 1);
    EXPECT_EQ(give(102, 0, 0, al_map_rgb(0, 0, 0)), 1);
    EXPECT_EQ(give(999, 2048, 1365, al_map_rgb(0, 0, 0)), 0); // not one of ours
    ui_frame();
    EXPECT_TRUE(shot("ui-compare-three"));
    // The current frame's rectangle is in the accent, 2 px outside its area;
    // each frame's centre shows its own picture's centre.
    al_set_target_backbuffer(ui_world.display);
    ALLEGRO_BITMAP *screen = al_get_backbuffer(ui_world.display);
    // Drawn again because shot has flipped the display, and read before the next flip while the
    // back buffer still holds this drawing.
    orv_gui_draw(ui_world.ctx);
    const Rect a0 = area_of(0, 3);
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(screen, (int)(a0.x + a0.w / 2), (int)(a0.y - 2)), &r, &g, &b);
    unsigned char ar, ag, ab;
    al_unmap_rgb(theme_current()->colors[4], &ar, &ag, &ab);
    EXPECT_NEAR(r, ar, 2);
    EXPECT_NEAR(g, ag, 2);
    EXPECT_NEAR(b, ab, 2);
    // Frame 2 is left out because it was given no picture. White adds up to 765, while the
    // pictures' own colours reach 200 and 160, so a sum above 700 can come only from the white
    // middle.
    for (int i = 0; i < 2; i++) {
        const Rect a = area_of(i, 3);
        al_unmap_rgb(al_get_pixel(screen, (int)(a.x + a.w / 2), (int)(a.y + a.h / 2)), &r, &g, &b);
        EXPECT_GT(r + g + b, 700) << i; // the white middle
    }
    al_flip_display();
}

TEST_F(CompareWindow, KeysRateFlagAndMoveTheCurrentFrame)
{
    APP_STATE *s = ui_world.state;
    choose(4);
    ASSERT_EQ(ui_compare_open(s), 1);
    auto key = [&](int keycode) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        return ui_compare_handle_key(s, &ev);
    };
    // Frame 0 is current after opening, so 5 rates id 100. Left from there wraps to frame 3, and X
    // then flags id 103 with -1 as the rating, the value a flag key passes in place of one. The
    // keys 6 and Q are refused and leave no mark, which is why two marks are expected after five
    // keys.
    EXPECT_EQ(key(ALLEGRO_KEY_5), 1);
    EXPECT_EQ(key(ALLEGRO_KEY_LEFT), 1); // wraps to the last frame
    EXPECT_EQ(key(ALLEGRO_KEY_X), 1);
    EXPECT_EQ(key(ALLEGRO_KEY_6), 0);
    EXPECT_EQ(key(ALLEGRO_KEY_Q), 0);
    ASSERT_EQ(fakes.marks.size(), 2u);
    EXPECT_EQ(fakes.marks[0].id, 100);
    EXPECT_EQ(fakes.marks[0].rating, 5);
    EXPECT_EQ(fakes.marks[1].id, 103);
    EXPECT_EQ(fakes.marks[1].rating, -1);
    EXPECT_EQ(fakes.marks[1].flag, -1);
    EXPECT_EQ(key(ALLEGRO_KEY_RIGHT), 1); // back to the first
    for (int i = 0; i < 4; i++)
        give(100 + i, 2048, 1365, al_map_rgb(60 * i, 90, 200 - 40 * i));
    // A click on another frame makes it current; the keys then act on it.
    const Rect a2 = area_of(2, 4);
    ui_click_at(a2.x + a2.w / 2, a2.y + a2.h / 2);
    EXPECT_EQ(key(ALLEGRO_KEY_P), 1);
    ASSERT_EQ(fakes.marks.size(), 3u);
    EXPECT_EQ(fakes.marks[2].id, 102);
    EXPECT_EQ(fakes.marks[2].flag, 1);
    ui_frame();
    EXPECT_TRUE(shot("ui-compare-four"));
    ui_compare_close(s);
    // The closed window takes no keys, so they stay free for whatever is behind it.
    EXPECT_EQ(key(ALLEGRO_KEY_5), 0);
}

TEST_F(CompareWindow, WheelZoomsEveryFrameAndDetachIsRemembered)
{
    APP_STATE *s = ui_world.state;
    choose(2);
    ASSERT_EQ(ui_compare_open(s), 1);
    const Rect a = area_of(0, 2);
    // No picture yet: the wheel is not taken.
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, a.x + a.w / 2, a.y + a.h / 2);
    give(100, 2048, 1365, al_map_rgb(200, 0, 0));
    give(101, 2048, 1365, al_map_rgb(0, 200, 0));
    // Just outside the white middle at zoom 1, inside it one notch in.
    const Rect d = picture_rect(a, 2048, 1365, View());
    // The white middle reaches 0.05 of the picture's width to each side of its centre, and this
    // point lies at 0.056. In a picture 600 wide that is 30 against 33.6 pixels. The notch is made
    // at the centre, which therefore stays put, and it must enlarge by more than 1.12 for the
    // white to reach the point.
    const int px = (int)(a.x + a.w / 2 + 0.056f * d.w), py = (int)(a.y + a.h / 2);
    auto white_at = [&]() {
        al_set_target_backbuffer(ui_world.display);
        orv_gui_draw(ui_world.ctx);
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(al_get_backbuffer(ui_world.display), px, py), &r, &g, &b);
        al_flip_display();
        return r + g + b > 700;
    };
    EXPECT_FALSE(white_at());
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, a.x + a.w / 2, a.y + a.h / 2, 1);
    EXPECT_TRUE(white_at());
    ui_frame();
    EXPECT_TRUE(shot("ui-compare-zoomed"));
    const int box = ui_find(ui_compare_window(), ORV_GUI_KIND_CHECKBOX);
    ASSERT_GE(box, 0);
    ASSERT_TRUE(ui_click(box));
    EXPECT_EQ(s->settings.detach_compare, 1);
    // A fresh structure is filled from the settings file in the test's private home, so the choice
    // is shown to have been saved at the click and not merely kept in memory.
    APP_SETTINGS read;
    app_settings_defaults(&read);
    app_settings_load(&read);
    EXPECT_EQ(read.detach_compare, 1);
    // Ticking the box need not give a detached window, so the way back is tried only where it did:
    // with the setting cleared, closing and opening again must give an attached one.
    if (ui_compare_detached(s)) {
        s->settings.detach_compare = 0;
        ui_compare_close(s);
        EXPECT_EQ(ui_compare_open(s), 1);
        EXPECT_FALSE(ui_compare_detached(s));
    }
}

} // namespace
