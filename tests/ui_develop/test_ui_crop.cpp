// The crop tool on the loupe, driven through the view's event handler on
// the CR2 (rawtran-doc, 3522 x 2348: exactly 3:2): the drags as a table,
// the pointer shapes, cancel, the tools coming back after an open, a ratio
// kept through straightening, and under xvfb-run the tool drawn into
// shots/crop_tool.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <math.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "crop_env.h"
#include "pipe/st_geometry.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Helpers for the drag tests. Boxes and points are in fractions of the picture, from 0 to 1; sx
// and sy turn them into screen positions for the events, and W_ and H_ turn pixel distances back
// into fractions.
class CropTool : public CropEnv {
protected:
    const char *prefix() const override { return "vrel-crop"; }

    /* A grip of the box on screen, or with grip -1 the picture point `at`. */
    bool point(int grip, const float at[2], float *x, float *y) const
    {
        // Grip numbers are sums of edge bits, so 2 | 8 is the bottom-right corner, and 0 is the
        // middle of the box. The grip's position comes from the view itself, so the test presses
        // exactly where the tool expects it.
        if (grip >= 0)
            return ui_develop_crop_grip(grip, x, y) == 1;
        *x = sx(at[0]), *y = sy(at[1]);
        return true;
    }

    /* Press, one motion and release, each of which the tool must take. */
    void drag(float x0, float y0, float x1, float y1, const char *what)
    {
        line(x0, y0, x1, y1, what);
        // The three fields tell the kinds of drag apart: edges, move and new box. Joined with OR,
        // one comparison shows that none is still running.
        EXPECT_EQ(dev.crop_edges | dev.crop_move | dev.crop_new, 0) << what << ": the release ends the drag";
        EXPECT_EQ(dev.panning, 0) << what << ": a left drag never pans";
    }

    // Compares position and size one by one, in fractions of the frame. A tolerance of 0 demands
    // the very same values.
    void expect_box(EDIT_CROP want, float tolerance, const char *what)
    {
        const EDIT_CROP &c = dev.params.crop;
        EXPECT_NEAR(c.x, want.x, tolerance) << what;
        EXPECT_NEAR(c.y, want.y, tolerance) << what;
        EXPECT_NEAR(c.w, want.w, tolerance) << what;
        EXPECT_NEAR(c.h, want.h, tolerance) << what;
    }
};

} // namespace

TEST_F(CropTool, TheFrameIsTheCr2sImageSize)
{
    float w = -1, h = -1;
    // Asked before any photograph is open, then with a null pointer, then properly: the first two
    // must be refused with 0.
    EXPECT_EQ(ui_develop_crop_frame(&w, &h), 0) << "nothing open";
    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    EXPECT_EQ(ui_develop_crop_frame(nullptr, &h), 0);
    ASSERT_EQ(ui_develop_crop_frame(&w, &h), 1);
    EXPECT_FLOAT_EQ(w, 3522); // raw-identify -v: "Image size: 3522 x 2348"
    EXPECT_FLOAT_EQ(h, 2348);
    float x, y;
    EXPECT_EQ(ui_develop_crop_grip(0, &x, &y), 0) << "the tool is off";
    // A negative ratio is stored as 0, which stands for a free box.
    ui_develop_set_crop_ratio(-2);
    EXPECT_EQ(dev.crop_ratio, 0.0f);
}

// Each row starts from its own box and ratio, makes one drag and compares the box left behind, so
// rows can be added or moved without touching the others.
TEST_F(CropTool, DragTable)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // Grips: 1 left, 2 right, 4 top, 8 bottom; -1 presses at `at` instead.
    struct Row {
        const char *what;
        // Width over height in pixels, 0 for free. The frame is 3:2, so as fractions a 3:2 box has
        // equal sides, 0.6 by 0.6, while a 1:1 box is half as high again as it is wide, 0.2 by
        // 0.3.
        float ratio;
        // An empty pair of braces gives zero width and height, which means no box yet; the press
        // then starts a new one.
        EDIT_CROP start;
        int grip;
        // at is read only with grip -1. to may lie outside the picture, as -0.5 and 1.2 do, to
        // check that the box still ends at the frame.
        float at[2], to[2];
        // Limits show in the numbers. With the right edge at 0.7, a left edge pulled to 0.9 stops
        // at 0.68. A 3:2 corner at (0.3, 0.6) pulled to (0.9, 0.9) would be 0.6 wide, but there is
        // room for 0.4 below. A 1:1 box drawn from (0.9, 0.9) is 0.1 by 0.15 and would end at
        // 1.05, so it moves up to 0.85. Drawn from (0.5, 0.5) to (0.3, 0.1), its height follows
        // the width of 0.2, giving 0.3, not the 0.4 the pointer rose.
        EDIT_CROP want;
    } rows[] = {
        {"the left edge stops 0.02 short of the right", 0, {0.2f, 0.2f, 0.5f, 0.5f}, 1, {}, {0.9f, 0.4f},
         {0.68f, 0.2f, 0.02f, 0.5f}},
        {"the top edge stops 0.02 short of the bottom", 0, {0.2f, 0.2f, 0.5f, 0.5f}, 4, {}, {0.4f, 0.95f},
         {0.2f, 0.68f, 0.5f, 0.02f}},
        {"a free corner", 0, {0.2f, 0.2f, 0.5f, 0.5f}, 2 | 8, {}, {0.9f, 0.3f}, {0.2f, 0.2f, 0.7f, 0.1f}},
        {"3:2, the right edge: the height follows, centred", 1.5f, {0.2f, 0.2f, 0.5f, 0.5f}, 2, {}, {0.8f, 0.5f},
         {0.2f, 0.15f, 0.6f, 0.6f}},
        {"3:2, the bottom edge: the width follows, centred", 1.5f, {0.2f, 0.2f, 0.5f, 0.5f}, 8, {}, {0.5f, 0.8f},
         {0.15f, 0.2f, 0.6f, 0.6f}},
        {"1:1, the left edge past the frame's height", 1, {0.6f, 0.3f, 0.2f, 0.3f}, 1, {}, {-0.5f, 0.5f},
         {0.8f - 2 / 3.0f, 0.0f, 2 / 3.0f, 1.0f}},
        {"3:2, a corner takes the larger width", 1.5f, {0.2f, 0.2f, 0.5f, 0.5f}, 2 | 8, {}, {0.6f, 0.9f},
         {0.2f, 0.2f, 0.7f, 0.7f}},
        {"3:2, the top-left corner keeps the bottom-right", 1.5f, {0.2f, 0.2f, 0.5f, 0.5f}, 1 | 4, {},
         {0.05f, 0.1f}, {0.05f, 0.05f, 0.65f, 0.65f}},
        {"3:2, a corner limited by the room below", 1.5f, {0.3f, 0.6f, 0.2f, 0.2f}, 2 | 8, {}, {0.9f, 0.9f},
         {0.3f, 0.6f, 0.4f, 0.4f}},
        {"the box moves and stays in the frame", 0, {0.2f, 0.2f, 0.5f, 0.5f}, -1, {0.45f, 0.45f}, {0.9f, 0.9f},
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"a new free box spans anchor and pointer", 0, {}, -1, {0.3f, 0.6f}, {0.1f, 0.2f}, {0.1f, 0.2f, 0.2f, 0.4f}},
        {"a new free box ends at the frame's edge", 0, {}, -1, {0.5f, 0.5f}, {1.2f, 0.7f}, {0.5f, 0.5f, 0.5f, 0.2f}},
        {"1:1, a new box pushed inside the frame", 1, {}, -1, {0.9f, 0.9f}, {1.0f, 0.95f}, {0.9f, 0.85f, 0.1f, 0.15f}},
        {"1:1, a new box drawn up and left", 1, {}, -1, {0.5f, 0.5f}, {0.3f, 0.1f}, {0.3f, 0.2f, 0.2f, 0.3f}},
    };
    // 2.5 screen pixels as a fraction of the picture's width, used for the vertical values as
    // well.
    const float tolerance = 2.5f / W_; // events carry whole pixels
    for (const Row &r : rows) {
        ui_develop_set_crop_ratio(r.ratio);
        // Written straight into the view's edit, and after the ratio is chosen, so that the row's
        // box stands exactly as given when the drag begins.
        dev.params.crop = r.start;
        float x0, y0;
        ASSERT_TRUE(point(r.grip, r.at, &x0, &y0)) << r.what;
        drag(x0, y0, sx(r.to[0]), sy(r.to[1]), r.what);
        expect_box(r.want, tolerance, r.what);
    }
}

// On so small a box the grips would cover the middle and it could not be moved, so a press there
// has to count as a move.
TEST_F(CropTool, ABoxUnder24PixelsMovesFromItsMiddle)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_crop_ratio(0);
    // 20 by 15 screen pixels, turned into fractions at the current zoom; both sides are below the
    // 24-pixel limit.
    float w = 20 / W_, h = 15 / H_;
    dev.params.crop = EDIT_CROP{0.5f, 0.5f, w, h};
    float x, y;
    ASSERT_EQ(ui_develop_crop_grip(0, &x, &y), 1);
    EXPECT_EQ(ui_develop_cursor_at(x, y), 3) << "the middle is not a grip";
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    EXPECT_EQ(dev.crop_move, 1);
    EXPECT_EQ(dev.crop_edges, 0);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x + 100, y + 50, 0), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 100, y + 50), 1);
    // The pointer went 100 pixels right and 50 down, so the box shifts by those distances over W_
    // and H_ while its size stays.
    expect_box(EDIT_CROP{0.5f + 100 / W_, 0.5f + 50 / H_, w, h}, 1.5f / W_, "moved, size kept");
}

TEST_F(CropTool, CancelPutsBackTheBoxTheToolOpenedWith)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    EDIT_PARAMS edit = dev.params;
    edit.crop = EDIT_CROP{0.1f, 0.2f, 0.6f, 0.5f};
    // The box has to be in the edit before the tool goes on, because the box found at that moment
    // is the one cancel returns to.
    ui_develop_set_params(app_, &edit, 0);
    ui_develop_set_crop_mode(app_, 1);
    ASSERT_EQ(ui_develop_crop_mode(), 1);
    EXPECT_EQ(app_->relayout, 1);
    float x, y;
    ASSERT_EQ(ui_develop_crop_grip(2, &x, &y), 1);
    // One drag of each kind. The move starts at (0.3, 0.4), inside the box, and the last starts at
    // (0.95, 0.95), outside it, which replaces the box with a new one.
    drag(x, y, x + 40, y, "the right edge");
    drag(sx(0.3f), sy(0.4f), sx(0.25f), sy(0.3f), "a move");
    drag(sx(0.95f), sy(0.95f), sx(0.9f), sy(0.8f), "a new box");
    // Proves that the drags did change the box, so the check after the cancel can't pass merely
    // because nothing had happened. The new box begins near x = 0.9.
    EXPECT_GT(fabsf(dev.params.crop.x - 0.1f), 0.01f);
    // Guide state is set by hand, since this test is about who clears it and not about drawing
    // guides.
    dev.guide_mode = 1, dev.guide_count = 2;
    ui_develop_cancel_crop(app_);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    // Tolerance 0: the kept copy has to come back, not a box worked out again by undoing the
    // drags.
    expect_box(EDIT_CROP{0.1f, 0.2f, 0.6f, 0.5f}, 0, "exactly the kept box");
    EXPECT_EQ(dev.guide_mode, 0) << "the guides go with the tool";
    EXPECT_EQ(dev.guide_count, 0);
    ui_develop_cancel_crop(app_); // off already: nothing
    expect_box(EDIT_CROP{0.1f, 0.2f, 0.6f, 0.5f}, 0, "a second cancel");

    // Switching off keeps the box but still drops the guides.
    ui_develop_set_crop_mode(app_, 1);
    drag(sx(0.3f), sy(0.4f), sx(0.35f), sy(0.4f), "a move");
    dev.guide_mode = 1, dev.guide_count = 3;
    ui_develop_set_crop_mode(app_, 0);
    // A move of 0.05 from 0.1 gives 0.15, and it survives switching off, where a cancel would have
    // returned 0.1.
    EXPECT_NEAR(dev.params.crop.x, 0.15f, 2.0f / W_);
    EXPECT_EQ(dev.guide_count, 0);
}

TEST_F(CropTool, PointerShapesAndTheRightButton)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    struct Row {
        const char *what;
        EDIT_CROP box;
        int grip;        // a grip of the box, or -1 for `at`
        float at[2];
        // For a grip the code is 4 plus its edge bits: the left edge gives 4 + 1 = 5, the
        // top-right corner 4 + 2 + 4 = 10, the bottom-right 4 + 2 + 8 = 14. Inside a box it is 3,
        // for a move, and where a press would draw a new box it is 2.
        int code;
    } rows[] = {
        {"left edge", {0.2f, 0.2f, 0.5f, 0.5f}, 1, {}, 5},
        {"right edge", {0.2f, 0.2f, 0.5f, 0.5f}, 2, {}, 6},
        {"top edge", {0.2f, 0.2f, 0.5f, 0.5f}, 4, {}, 8},
        {"bottom edge", {0.2f, 0.2f, 0.5f, 0.5f}, 8, {}, 12},
        {"top-left corner", {0.2f, 0.2f, 0.5f, 0.5f}, 1 | 4, {}, 9},
        {"top-right corner", {0.2f, 0.2f, 0.5f, 0.5f}, 2 | 4, {}, 10},
        {"bottom-left corner", {0.2f, 0.2f, 0.5f, 0.5f}, 1 | 8, {}, 13},
        {"bottom-right corner", {0.2f, 0.2f, 0.5f, 0.5f}, 2 | 8, {}, 14},
        {"inside the box", {0.2f, 0.2f, 0.5f, 0.5f}, 0, {}, 3},
        {"outside the box", {0.2f, 0.2f, 0.5f, 0.5f}, -1, {0.9f, 0.1f}, 2},
        {"no box: the picture's edge", {}, 2, {}, 6},
        {"no box: inside", {}, -1, {0.5f, 0.5f}, 2},
    };
    for (const Row &r : rows) {
        // With an empty box the grips lie on the picture's own edges, so the whole picture acts as
        // the box at its rim, yet a press inside draws a new one.
        dev.params.crop = r.box;
        float x, y;
        ASSERT_TRUE(point(r.grip, r.at, &x, &y)) << r.what;
        EXPECT_EQ(ui_develop_cursor_at(x, y), r.code) << r.what;
    }
    // Through an edge drag the resize pointer stays, wherever the pointer is.
    dev.params.crop = EDIT_CROP{0.2f, 0.2f, 0.5f, 0.5f};
    float x, y;
    ASSERT_EQ(ui_develop_crop_grip(2 | 8, &x, &y), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, sx(0.5f), sy(0.5f), 0), 1);
    // The point (0.1, 0.9) is outside the box and would give 2 without a drag; while the corner is
    // held it stays 14.
    EXPECT_EQ(ui_develop_cursor_at(sx(0.1f), sy(0.9f)), 4 + 2 + 8);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, sx(0.5f), sy(0.5f)), 1);
    // A right press is never taken in crop mode: no menu, no drag.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx(0.5f), sy(0.5f), 2), 0);
    // The refused press must leave no drag begun, or the next motion would alter the box.
    EXPECT_EQ(dev.crop_new | dev.crop_move | dev.crop_edges, 0);
    // Motions without a drag and releases without one go on.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, sx(0.5f), sy(0.5f), 0), 0);
}

TEST_F(CropTool, TheToolsComeBackAfterTheNextOpen)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // Set by hand on top of the crop tool, so that the open below has two tools to bring back.
    dev.guide_mode = 1;
    std::string next = photo(coffee);
    ASSERT_EQ(ui_develop_open(app_, next.c_str()), 0);
    EXPECT_EQ(ui_develop_crop_mode(), 1);
    EXPECT_EQ(dev.guide_mode, 1) << "with the crop tool, the guide tool too";
    // The tool returns but without guides, since those belonged to the picture before.
    EXPECT_EQ(dev.guide_count, 0);
    // The note of which tools to restore is used up, so it can't act again on a later open.
    EXPECT_EQ(dev.reopen, 0);
    float w, h;
    // The frame now has to be the new photograph's size; a crop worked out on the CR2's would have
    // the wrong shape.
    ASSERT_EQ(ui_develop_crop_frame(&w, &h), 1);
    EXPECT_FLOAT_EQ(w, 600); // coffee.png
    EXPECT_FLOAT_EQ(h, 400);
}

TEST_F(CropTool, DrawsTheBoxOverTheCr2)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_crop_ratio(1.5f);
    dev.params.crop = EDIT_CROP{0.2f, 0.2f, 0.5f, 0.5f};
    float x, y;
    ASSERT_EQ(ui_develop_crop_grip(2 | 8, &x, &y), 1);
    // From (0.2, 0.2) the pointer is 0.6 across and 0.7 down; at 3:2 the larger counts, so the box
    // becomes 0.7 by 0.7.
    drag(x, y, sx(0.8f), sy(0.9f), "the bottom-right corner");
    al_set_target_backbuffer(display_);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    orv_gui_draw(ctx_);
    // The outside is shaded against the inside of the same sky.
    auto sum = [](int px, int py) {
        // Reads the back buffer that was just drawn, with no flip before it, and adds the three
        // channels as a simple measure of brightness.
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(al_get_backbuffer(al_get_current_display()), px, py), &r, &g, &b);
        return r + g + b;
    };
    ASSERT_EQ(ui_develop_crop_grip(1 | 4, &x, &y), 1);
    // Two spots on one row, 12 pixels to either side of the box's left edge and 20 below its top.
    // The one outside must be below 80 % of the one inside, a gap that the sky's own gradient over
    // 24 pixels should not make.
    EXPECT_LT(sum((int)x - 12, (int)y + 20), sum((int)x + 12, (int)y + 20) * 0.8) << "the shade left of the box";
    fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
    fs::create_directories(shots);
    EXPECT_TRUE(al_save_bitmap((shots / "crop_tool.png").c_str(), al_get_backbuffer(display_)));
}

namespace {

/* The base pixel the loupe maps screen point (x, y) to. */
float *base_pixel(float x, float y, int dx = 0, int dy = 0)
{
    // The view's mapping gives fractions of the source, which are scaled to the base picture and
    // cut to whole pixels. Null means that the screen point is off the picture.
    float su, sv;
    if (!pointer_to_source(&su, &sv, x, y))
        return nullptr;
    int px = (int)(dev.base->width * su) + dx, py = (int)(dev.base->height * sv) + dy;
    // Rows follow each other without gaps, three floats to a pixel. The cast makes the product
    // size_t, so a large picture can't overflow int. dx and dy are not checked against the
    // borders, so the point has to lie at least that far inside.
    return dev.base->rgb + ((size_t)py * dev.base->width + px) * 3;
}

/* Paints the 7 x 7 block under (x, y) one colour. */
void paint_block(float x, float y, float value)
{
    for (int dy = -3; dy <= 3; dy++)
        for (int dx = -3; dx <= 3; dx++) {
            // Writes into the view's own base picture, so the change lasts for the rest of the
            // test. The point has to be on the picture, as the pointer is used without a test; the
            // block makes the neighbours up to 3 pixels away read the same.
            float *p = base_pixel(x, y, dx, dy);
            p[0] = p[1] = p[2] = value;
        }
}

} // namespace

TEST_F(CropTool, TheWhitePickNeutralisesTheSkyOnceAndRefusesBadSpots)
{
    EXPECT_EQ(ui_develop_cancel_pick(app_), 0) << "no pick on";
    // Drawing clears the mark for a redraw, so a mark found after the cancel could have come from
    // the cancel alone. With no pick on, it must not ask for one.
    if (display_) {
        al_set_target_backbuffer(display_);
        orv_gui_draw(ctx_);
        EXPECT_EQ(ui_develop_cancel_pick(app_), 0);
        EXPECT_EQ(orv_gui_needs_redraw(ctx_), 0) << "nothing marked";
    }
    // Without a photograph there is nothing to read, so the picker doesn't go on.
    ui_develop_set_pick_white(app_, 1);
    EXPECT_EQ(ui_develop_pick_white_mode(), 0) << "no photograph";

    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    float x = sx(0.5f), y = sy(0.35f); // blue sky
    float before = dev.params.temperature;
    // Set by hand to show that just one of the two tools can hold the next press.
    dev.level_mode = 1;
    ui_develop_set_pick_white(app_, 1);
    EXPECT_EQ(ui_develop_pick_white_mode(), 1);
    EXPECT_EQ(dev.level_mode, 0) << "the picker switches the level tool off";
    EXPECT_EQ(ui_develop_cursor_at(x, y), 1);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 2); // goes on to the context menu
    EXPECT_EQ(ui_develop_pick_white_mode(), 1) << "a right press picks nothing";
    // A return of 1 says that the view used the event. Had the pick not taken it, the press would
    // have begun a pan, which the next line rules out.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    EXPECT_EQ(dev.panning, 0) << "the pick took the press";
    EXPECT_EQ(ui_develop_pick_white_mode(), 0) << "one click, one pick";
    // Compares the first 22 characters, the fixed words; the rest depends on the picture.
    EXPECT_STREQ(std::string(app_->status).substr(0, 22).c_str(), "white balance picked: ");
    // Sky is blue: neutralising it warms the picture.
    EXPECT_GT(dev.params.temperature, before + 500) << app_->status;
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);

    struct Row {
        const char *what;
        float value;
        const char *status;
    } rows[] = {
        {"a blown spot", 1.0f, "that spot is clipped white; pick a bright grey instead"},
        {"a black spot", 0.0f, "that spot is too dark to read a colour from"},
    };
    for (const Row &r : rows) {
        // Painted before the picker goes on, at the spot that picked well above, so the colour is
        // the only thing that differs from the good pick.
        paint_block(x, y, r.value);
        EDIT_PARAMS kept = dev.params;
        ui_develop_set_pick_white(app_, 1);
        // The press is used even though the pick is refused; passed on, it would start a pan.
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1) << r.what;
        EXPECT_STREQ(app_->status, r.status) << r.what;
        EXPECT_EQ(memcmp(&kept, &dev.params, sizeof kept), 0) << r.what << ": the edit is left alone";
        // A refusal ends the picker too, so the user has to switch it on again for another try.
        EXPECT_EQ(ui_develop_pick_white_mode(), 0) << r.what;
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    }

    // Escape's road: a running picker is cancelled and said to be.
    ui_develop_set_pick_white(app_, 1);
    // The return value tells the caller whether there was a pick to end: 1 here, 0 for the second
    // call.
    EXPECT_EQ(ui_develop_cancel_pick(app_), 1);
    EXPECT_EQ(ui_develop_pick_white_mode(), 0);
    EXPECT_EQ(ui_develop_cancel_pick(app_), 0);
}

namespace {

// The callback receives nothing but the application state, so the count is kept in a variable
// here. The test sets it to 0 first and then follows the running total: each pick that began must
// add exactly one, however it ends.
int picks_ended = 0;
void count_ending(APP_STATE *)
{
    picks_ended++;
}

} // namespace

TEST_F(CropTool, PlugInAndRegionPicksReadTheShownColourAndEndOnce)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    EDIT_PARAMS edit = dev.params;
    edit.nb_plugins = 1;
    // Zeroed so that enabled starts at 0 and the check that the pick switches the plug-in on means
    // something.
    memset(&edit.plugins[0], 0, sizeof edit.plugins[0]);
    strcpy(edit.plugins[0].id, "not-installed"); // no defaults to fill
    // Colours 0 and 1 exist. The test picks 1, and later asks for 4 as one that doesn't.
    edit.plugins[0].nb_colors = 2;
    edit.plugins[0].colors[1][3] = 0.4f;
    // Regions 0 to 2 exist, so 2 is the last good index and 5 is refused.
    edit.nb_regions = 3;
    ui_develop_set_params(app_, &edit, 0);
    float x = sx(0.5f), y = sy(0.35f); // blue sky
    picks_ended = 0;

    ui_develop_set_pick_white(app_, 1);
    // Starting a pick ends the one that is running, of whatever kind. First the white pick makes
    // way, then this one does for the next, and its callback is what brings the count to 1.
    ui_develop_pick_plugin_colour(app_, "other", 0, count_ending);
    EXPECT_EQ(ui_develop_pick_white_mode(), 0) << "a plug-in pick ends the white one";
    ui_develop_pick_plugin_colour(app_, "not-installed", 1, count_ending);
    EXPECT_EQ(picks_ended, 1) << "the first pick ended before the second began";
    EXPECT_EQ(ui_develop_picking_plugin_colour("not-installed", 1), 1);
    EXPECT_EQ(ui_develop_picking_plugin_colour("not-installed", 0), 0);
    // A null id asks whether any plug-in pick is running; the colour number is ignored then,
    // whether 7 here or -1 further down.
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, 7), 1);
    EXPECT_EQ(ui_develop_picking_plugin_instance(), 0);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    EXPECT_EQ(picks_ended, 2);
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, -1), 0);
    const EDIT_PLUGIN &p = dev.params.plugins[0];
    // Picking a colour for a plug-in that was off also switches it on.
    EXPECT_EQ(p.enabled, 1);
    EXPECT_GT(p.colors[1][2], p.colors[1][0]) << "sky: more blue than red";
    EXPECT_FLOAT_EQ(p.colors[1][3], 0.4f) << "the alpha is kept";
    char hex[32];
    // Builds the expected text from the stored colour: each channel times 255, plus a half, cut to
    // a whole number. 0.5 becomes 128 and prints as 80.
    snprintf(hex, sizeof hex, "colour picked: #%02X%02X%02X", (unsigned)(p.colors[1][0] * 255 + 0.5f),
             (unsigned)(p.colors[1][1] * 255 + 0.5f), (unsigned)(p.colors[1][2] * 255 + 0.5f));
    EXPECT_STREQ(app_->status, hex);

    // A colour the instance does not have ends the pick, edit unchanged.
    EDIT_PARAMS kept = dev.params;
    // The pick starts although the number is too high; the press is still used and the callback
    // still runs, so a caller waiting for the end is told.
    ui_develop_pick_plugin_colour(app_, "not-installed", 4, count_ending);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    EXPECT_EQ(picks_ended, 3);
    EXPECT_EQ(memcmp(&kept, &dev.params, sizeof kept), 0);

    // The region at index 2 is region 3 to the user.
    ui_develop_pick_region_colour(app_, 5, count_ending);
    EXPECT_EQ(ui_develop_picking_region_colour(), 0) << "no region 5";
    ui_develop_pick_region_colour(app_, 2, count_ending);
    EXPECT_EQ(ui_develop_picking_region_colour(), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y), 1);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    // From 3 to 4: the refused region 5 never began, so its callback was not called.
    EXPECT_EQ(picks_ended, 4);
    EXPECT_EQ(dev.params.regions[2].has_colour_range, 1);
    // rfind from position 0 finds the text at the start or not at all, so this checks the opening
    // words and leaves out the measured lightness.
    EXPECT_EQ(std::string(app_->status).rfind("region 3 limited to the colour picked (lightness ", 0), 0u)
        << app_->status;

    // Cancel ends a running pick once; with none on it says so.
    ui_develop_pick_region_colour(app_, 0, count_ending);
    EXPECT_EQ(ui_develop_cancel_pick(app_), 1);
    EXPECT_EQ(picks_ended, 5);
    EXPECT_EQ(ui_develop_cancel_pick(app_), 0);
    // Still 5: a cancel with nothing running must not call the last callback again.
    EXPECT_EQ(picks_ended, 5);
}

// Draws a line on the screen, lets the tool straighten by it, and then looks where the same two
// points of the photograph have moved to. This checks the direction of the turn without repeating
// the tool's own formula.
TEST_F(CropTool, ALevelLineComesOutLevelOnScreen)
{
    ui_develop_set_level_mode(app_, 1);
    EXPECT_EQ(ui_develop_level_mode(), 0) << "no photograph";
    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    struct Row {
        const char *what;
        float before;   // straighten before the line
        // The tilts are small: 21 over 300 is about 4.0 degrees from level, and 12 over 250 about
        // 2.7 degrees from upright. A line nearer to vertical is brought upright, not laid flat.
        float dx, dy;   // the line, in screen pixels from the loupe's middle
        bool level;     // its ends must then lie on one row (else one column)
        // In the last row 52 over 300 is about 9.8 degrees; added to the 40 there it would be
        // 49.8, so the limit gives 45.
        float want;     // the angle after, NAN: checked on screen only
        const char *status;
    } rows[] = {
        {"9 px is refused", 0, 9, 0, true, 0, "draw a longer line along something that should be level"},
        {"a tilted horizon", 0, 300, 21, true, NAN, nullptr},
        {"drawn right to left", 0, -300, 21, true, NAN, nullptr},
        {"an upright's small tilt", 0, 12, 250, false, NAN, nullptr},
        {"added to the angle there, limited to 45", 40, 300, 52, true, 45, "straightened to 45.00 degrees"},
    };
    for (const Row &r : rows) {
        EDIT_PARAMS edit = dev.params;
        edit.straighten = r.before;
        ui_develop_set_params(app_, &edit, 0);
        // Switched on again for each row, as each line, even a refused one, switches it off.
        ui_develop_set_level_mode(app_, 1);
        ASSERT_EQ(ui_develop_level_mode(), 1) << r.what;
        // The line is centred on (470, 300), so the first tilted one runs from (320, 289.5) to
        // (620, 310.5).
        float x0 = 470 - r.dx / 2, y0 = 300 - r.dy / 2, x1 = x0 + r.dx, y1 = y0 + r.dy;
        float s0x, s0y, s1x, s1y;
        // The ends are turned into source points before the drag, because the new angle changes
        // how the screen maps to the photograph.
        ASSERT_TRUE(ui_develop_screen_to_source(&s0x, &s0y, x0, y0) && ui_develop_screen_to_source(&s1x, &s1y, x1, y1));
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0), 1) << r.what;
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x1, y1, 0), 1) << r.what;
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1), 1) << r.what;
        EXPECT_EQ(ui_develop_level_mode(), 0) << r.what << ": the tool goes off after every line";
        if (r.status) {
            EXPECT_STREQ(app_->status, r.status) << r.what;
        }
        // NAN equals nothing, itself included, so it needs isnan. Rows with a known angle stop
        // here.
        if (!isnan(r.want)) {
            EXPECT_NEAR(dev.params.straighten, r.want, 1e-4f) << r.what;
            continue;
        }
        float a0x, a0y, a1x, a1y;
        ASSERT_TRUE(ui_develop_source_to_screen(&a0x, &a0y, s0x, s0y) && ui_develop_source_to_screen(&a1x, &a1y, s1x, s1y));
        // Ends within 1.5 pixels of one row, or of one column for an upright, count as straight;
        // the positions are worked out from whole-pixel events.
        if (r.level)
            EXPECT_NEAR(a0y, a1y, 1.5f) << r.what << ": straighten " << dev.params.straighten;
        else
            EXPECT_NEAR(a0x, a1x, 1.5f) << r.what << ": straighten " << dev.params.straighten;
    }
}

namespace {

/* The largest box of a ratio (width over height in pixels) in a frame,
   centred, as choosing the ratio makes it; `share` of it about (cx, cy). */
EDIT_CROP box_of_ratio(float ratio, const float frame[2], float share = 1, float cx = 0.5f, float cy = 0.5f)
{
    // The frame's width or its height sets the limit, whichever is reached first. In 3522 x 2348,
    // 16:9 could be 4174 wide by the height, so the width rules and the box is 1 by 0.84; 1:1 is
    // held by the height and is 0.67 by 1.
    const float width = share * fminf(frame[0], ratio * frame[1]);
    const float w = width / frame[0], h = width / ratio / frame[1];
    return {cx - w / 2, cy - h / 2, w, h};
}

void expect_held(const EDIT_CROP &b, float ratio, const float frame[2])
{
    // Fractions are turned into pixels before the comparison, since the ratio is one of pixels and
    // the same fractions mean another shape in another frame.
    EXPECT_NEAR(b.w * frame[0], ratio * b.h * frame[1], 1.0f) << "pixels, width against the ratio's";
    EXPECT_GE(b.x, 0.0f);
    EXPECT_GE(b.y, 0.0f);
    // The far edges get a millionth of slack, because adding two rounded floats can land just
    // above 1.
    EXPECT_LE(b.x + b.w, 1.0f + 1e-6f);
    EXPECT_LE(b.y + b.h, 1.0f + 1e-6f);
}

} // namespace

// Straightening the CR2's frame changes its shape, so a box left in frame
// fractions loses its ratio: refitted, it keeps it and stays inside; the
// largest box stays the largest, a smaller one its share and middle.
TEST(CropKeepRatio, StraighteningTheFrameKeepsTheRatio)
{
    // Needs neither view nor file: crop_keep_ratio takes the box, the ratio and the two frame
    // sizes, and works on the box in place.
    const float before[2] = {3522, 2348};
    const struct {
        const char *name;
        float ratio;
    } ratios[] = {{"16:9", 16.0f / 9}, {"1:1", 1}, {"4:5 portrait", 0.8f}, {"3:2", 1.5f}};
    for (float angle : {0.5f, 3.0f, 10.0f, -7.0f, 44.0f}) {
        EDIT_PARAMS edit;
        edit_params_defaults(&edit);
        edit.straighten = angle;
        GEOMETRY_MAP map;
        st_geometry_map_init(&map, &edit, 0, (int)before[0], (int)before[1]);
        // The frame that is left once the picture is turned by the angle, as the geometry step
        // works it out; box fractions refer to this one afterwards.
        const float after[2] = {map.inner_width, map.inner_height};
        for (const auto &r : ratios) {
            SCOPED_TRACE(testing::Message() << r.name << " at " << angle << " degrees, frame " << after[0] << " x "
                                            << after[1]);
            EDIT_CROP largest = box_of_ratio(r.ratio, before);
            crop_keep_ratio(&largest, r.ratio, before, after);
            expect_held(largest, r.ratio, after);
            // The longer side must still be 1: a box that merely kept its ratio inside the frame
            // could have shrunk.
            EXPECT_NEAR(fmaxf(largest.w, largest.h), 1.0f, 1e-5f) << "the largest box still spans the frame";

            // 40 % of the largest box, so neither side exceeds 0.4. Half of that is 0.2, less than
            // the distance of the middle (0.3, 0.35) from any edge; the refit never meets the
            // frame and has no reason to shift the middle.
            const EDIT_CROP small = box_of_ratio(r.ratio, before, 0.4f, 0.3f, 0.35f);
            EDIT_CROP b = small;
            crop_keep_ratio(&b, r.ratio, before, after);
            expect_held(b, r.ratio, after);
            // The width in pixels over that of the largest box in the new frame, the same share
            // that box_of_ratio was given.
            EXPECT_NEAR(b.w * after[0] / fminf(after[0], r.ratio * after[1]), 0.4f, 1e-4f) << "its share";
            EXPECT_NEAR(b.x + b.w / 2, 0.3f, 1e-5f);
            EXPECT_NEAR(b.y + b.h / 2, 0.35f, 1e-5f);
        }
        // Free, no box, or a box the ratio does not hold: left as they are.
        const struct {
            // In the last row the box is 1761 by 704 pixels, a ratio of 2.5 and not 16:9, so it is
            // taken as not made by the ratio and keeps its fractions.
            const char *what;
            EDIT_CROP box;
            float ratio;
        } alone[] = {{"free", {0.1f, 0.2f, 0.5f, 0.3f}, 0},
                     {"no box", {0, 0, 0, 0}, 16.0f / 9},
                     {"not at the ratio", {0.1f, 0.2f, 0.5f, 0.3f}, 16.0f / 9}};
        for (const auto &c : alone) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << angle << " degrees");
            EDIT_CROP b = c.box;
            crop_keep_ratio(&b, c.ratio, before, after);
            EXPECT_EQ(memcmp(&b, &c.box, sizeof b), 0);
        }
    }
}

// Levelling a tilted horizon with a ratio chosen: the box the line leaves
// is still at that ratio of the straightened frame's pixels.
TEST_F(CropTool, ALevelLineKeepsTheChosenRatio)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // The frame at angle 0, which is the one the start boxes are made for.
    const float cr2[2] = {3522, 2348};
    const struct {
        const char *what;
        float ratio;
        float dx, dy; // the line on screen
    } rows[] = {
        {"16:9, a horizon tilted down", 16.0f / 9, 300, 21},
        {"1:1, tilted up", 1, 300, -40},
        {"4:5 portrait, an upright", 0.8f, 15, 250},
        {"free", 0, 300, 21},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EDIT_PARAMS edit = dev.params;
        // Back to 0 for each row, since the row before left its own angle and the boxes are made
        // for the unturned frame.
        edit.straighten = 0;
        edit.crop = r.ratio > 0 ? box_of_ratio(r.ratio, cr2) : EDIT_CROP{0.1f, 0.2f, 0.5f, 0.3f};
        ui_develop_set_params(app_, &edit, 0);
        // Read back from the view after the edit was set, so the comparison for a free box is with
        // what the view really held.
        const EDIT_CROP start = dev.params.crop;
        ui_develop_set_crop_ratio(r.ratio);
        ui_develop_set_level_mode(app_, 1);
        line(470 - r.dx / 2, 300 - r.dy / 2, 470 + r.dx / 2, 300 + r.dy / 2, r.what);
        // Each line leans by more than 3 degrees. Without a real turn the frame would keep its
        // shape, and the ratio would hold even if nothing refitted the box.
        ASSERT_GT(fabsf(dev.params.straighten), 1.0f);
        float frame[2];
        // Asked for after the line, because the turn has changed the frame and the ratio has to
        // hold in the new one.
        ASSERT_TRUE(ui_develop_crop_frame(&frame[0], &frame[1]));
        if (r.ratio > 0) {
            expect_held(dev.params.crop, r.ratio, frame);
        } else {
            // Free means that no shape has to be kept, so the four fractions stay bit for bit,
            // although they now cover a slightly different part of the picture.
            EXPECT_EQ(memcmp(&dev.params.crop, &start, sizeof start), 0) << "a free box keeps its fractions";
        }
    }
}
