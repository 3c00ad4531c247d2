// The composite widgets under real input, and one screen showing all six:
// shots/composites.png. The wheel's colours are checked against
// ImageMagick's own HSB conversion.
#include <math.h>

#include "orv_gui_color.h"
#include "orv_gui_curve.h"
#include "orv_gui_grid.h"
#include "orv_gui_sections.h"
#include "orv_gui_tree.h"
#include "orv_gui_wheel.h"
#include "x11_input.h"

namespace {

// A channel of -1 means no colour was read: when convert prints nothing, sscanf fills in nothing
// and the -1s stay. within() relies on this to reject a missing reading.
struct Rgb3 {
    int r = -1, g = -1, b = -1;
};

// Colour of one pixel, or of an ImageMagick colour name when path is "xc:...".
Rgb3 magick_rgb(const std::string &source, const char *where)
{
    // With where = "p{3,4}" the first term becomes int(255*p{3,4}.r+0.5). Adding a half before
    // int() rounds to the nearest step instead of cutting down, so a channel of 0.5 gives 128, not
    // 127.
    std::string fmt = std::string("%[fx:int(255*") + where + ".r+0.5)],%[fx:int(255*" + where +
                      ".g+0.5)],%[fx:int(255*" + where + ".b+0.5)]";
    const char *args[] = {source.c_str(), "-format", fmt.c_str(), "info:", nullptr};
    std::string text = run_capture("convert", args);
    Rgb3 c;
    sscanf(text.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

::testing::AssertionResult within(Rgb3 got, Rgb3 want, int tol)
{
    // The checks for >= 0 come first because two failed readings would both be (-1,-1,-1) and
    // would otherwise count as a perfect match.
    if (got.r >= 0 && want.r >= 0 && abs(got.r - want.r) <= tol && abs(got.g - want.g) <= tol &&
        abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r
                                         << "," << want.g << "," << want.b << ")";
}

// What the grid's callbacks last reported. clicked starts at -2, which is no cell index, so a
// callback that never ran can't be mistaken for a click on cell 0.
struct Cells {
    long clicked = -2;
    size_t first = 0, end = 0;
};

void cell(int, size_t i, void *, float x, float y, float w, float h)
{
    // The shade repeats after seven cells while the grid lays out four to a row, so cells in one
    // column differ from row to row and scrolling is visible in the picture.
    float t = (float)(i % 7) / 7;
    al_draw_filled_rounded_rectangle(x, y, x + w, y + h, 4, 4, al_map_rgb_f(0.25f + 0.5f * t, 0.35f, 0.55f - 0.3f * t));
}
void cell_click(int, long i, int, void *u, float, float)
{
    ((Cells *)u)->clicked = i;
}
void cell_range(int, size_t first, size_t end, void *u)
{
    ((Cells *)u)->first = first, ((Cells *)u)->end = end;
}

// A global, because the curve is created with a null user pointer. It is not reset anywhere, so a
// second test that used it would start from the first one's count.
int curve_changes = 0;
void curve_changed(int, int, void *)
{
    curve_changes++;
}

class Composites : public GuiInput {
protected:
    // Screen coordinates of a canvas point, as numbers.
    int px(float x) const { return ox + (int)x; }
    // px() and py() give pointer positions to xdotool and also pixel positions in the screenshot,
    // so both must count from the same screen corner.
    int py(float y) const { return oy + (int)y; }
};

} // namespace

TEST_F(Composites, PickerAtScaleTwoClosesByItsButton)
{
    ORV_GUI_COLOR_PICKER *p = orv_gui_color_picker_new(ctx, "Colour", 2);
    ASSERT_NE(p, nullptr);
    const ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, p->window);
    EXPECT_FLOAT_EQ(w->w, 600);
    EXPECT_FLOAT_EQ(w->h, 596 + w->titlebar_h);
    // Red 1.5 and green -0.2 lie outside 0 to 1. The picker must still open and close normally
    // when handed such a colour.
    const float rgba[4] = {1.5f, -0.2f, 0.5f, 1};
    orv_gui_color_picker_open(p, "Accent", rgba, nullptr, nullptr);
    pump();
    ASSERT_TRUE(orv_gui_color_picker_is_open(p));
    float x, y;
    centre(p->close, &x, &y);
    click_at(x, y);
    EXPECT_FALSE(orv_gui_color_picker_is_open(p));
    orv_gui_color_picker_free(&p);

    // A cursor needs the X display; its picture is checked by the model tests.
    for (float scale : {0.25f, 1.5f}) {
        ALLEGRO_MOUSE_CURSOR *c = orv_gui_eyedropper_cursor(scale);
        EXPECT_NE(c, nullptr) << scale;
        // EXPECT_NE lets the loop go on after a failure, so a null cursor can still arrive here
        // and must not be destroyed.
        if (c)
            al_destroy_mouse_cursor(c);
    }
}

// All the widgets share one context and the steps run in order. What a step folds or moves is
// mostly put back, because the last screenshot shows the state they leave behind. The picker is
// made early but opened last, so that it doesn't lie over the others while they are being clicked.
TEST_F(Composites, PointerDrivesEachWidgetAndTheScreenShowsAll)
{
    // Grid of 500 cells.
    Cells cells;
    int gw = orv_gui_add_window(ctx, "Thumbnails", 10, 10, 460, 380);
    ORV_GUI_GRID_CALLBACKS cb = {cell, nullptr, cell_range, cell_click, nullptr};
    int grid = orv_gui_grid_new(ctx, gw, &cb, &cells);
    ASSERT_GE(grid, 0);
    orv_gui_grid_set_rect(ctx, grid, 5, 5, 440, 330, 12);
    // Cells of 96 by 72 with a gap of 6 repeat every 102 pixels across and 78 down. The click
    // position and the scroll check below are worked out from these numbers.
    orv_gui_grid_set_cell_size(ctx, grid, 96, 72, 6);
    orv_gui_grid_set_count(ctx, grid, 500);

    // Folder tree.
    int tw = orv_gui_add_window(ctx, "Folders", 10, 410, 460, 380);
    ORV_GUI_TREE *tree = orv_gui_tree_create(ctx, tw, nullptr, nullptr, 5, 5, 440, 330);
    ASSERT_NE(tree, nullptr);
    int photos = orv_gui_tree_add_node(tree, "Photos", -1, nullptr);
    int y2026 = orv_gui_tree_add_node(tree, "2026", photos, nullptr);
    for (const char *m : {"01 Winter coast", "02 Harbour", "03 Night market"})
        orv_gui_tree_add_node(tree, m, y2026, nullptr);
    orv_gui_tree_add_node(tree, "2025", photos, nullptr);
    int scans = orv_gui_tree_add_node(tree, "Scans", -1, nullptr);
    // Scans has no child nodes, so it is marked as expandable by hand.
    orv_gui_tree_set_expandable(tree, scans, 1);
    // With Photos open and 2026 still folded, the rows are Photos, 2026, 2025, Scans. That puts
    // 2026 in row 1, which the click further down depends on.
    orv_gui_tree_expand(tree, photos);

    // Panel sections with sliders.
    int sw = orv_gui_add_window(ctx, "Panel", 800, 10, 470, 380);
    ORV_GUI_SECTIONLIST *sl = orv_gui_sectionlist_create(ctx, sw, nullptr, nullptr, 10, 8, 440, 26, 6);
    ASSERT_NE(sl, nullptr);
    const char *titles[3] = {"Tone", "Colour", "Detail"};
    for (int s = 0; s < 3; s++) {
        orv_gui_sectionlist_add_section(sl, titles[s], 0, 0);
        for (int k = 0; k < 2; k++) {
            // The sliders of all three sections are created at the same two heights, 32 and 66.
            // Setting the sections apart is left to the section list's relayout, run once after
            // everything has been added.
            int id = orv_gui_add_slider(ctx, sw, 0, nullptr, nullptr, 20, 32 + 34.0f * k, 390, 28, 0, 1, 0.3 + 0.2 * k);
            orv_gui_sectionlist_add_widget(sl, s, id);
        }
    }
    orv_gui_sectionlist_relayout(sl);

    // Curve and wheel.
    int cw = orv_gui_add_window(ctx, "Curve", 800, 410, 230, 260);
    int curve = orv_gui_curve_new(ctx, cw, 8, curve_changed, nullptr, 15, 15, 200, 200);
    int ww = orv_gui_add_window(ctx, "Wheel", 1040, 410, 230, 260);
    int wheel = orv_gui_colorwheel_new(ctx, ww, nullptr, nullptr, 15, 15, 200, 200);
    ASSERT_GE(curve, 0);
    ASSERT_GE(wheel, 0);

    ORV_GUI_COLOR_PICKER *picker = orv_gui_color_picker_new(ctx, "Colour", 1);
    ASSERT_NE(picker, nullptr);
    pump();

    // A click in the gap right of cell 1 reports cell 1; the wheel scrolls a row.
    float x, y, w, h;
    orv_gui_widget_screen_rect(ctx, grid, &x, &y, &w, &h);
    // Cell 1 covers x 108 to 204 and cell 2 starts at 210, so 6 + 96 + 2 + 102 = 206 falls two
    // pixels into the gap between them.
    click_at(x + 6 + 96 + 2 + 102, y + 20);
    EXPECT_EQ(cells.clicked, 1);
    // In X a wheel step is a button click, and 5 is down. One step should scroll by a whole row,
    // 72 + 6 = 78.
    act({"mousemove", std::to_string(px(x + 50)), std::to_string(py(y + 50)), "click", "5"});
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 78);
    EXPECT_EQ(cells.end, 28u); // rows 0 to 5 of 4 columns, and no more

    // A click on the "2026" row folds it.
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, tree->listbox_id)->kind_data;
    ASSERT_EQ(tree->row_map[1], y2026);
    // 2026 has to be open before the click, or the click would unfold it. Its own row stays at
    // index 1, since the new rows appear below it.
    orv_gui_tree_expand(tree, y2026);
    pump();
    orv_gui_widget_screen_rect(ctx, tree->listbox_id, &x, &y, &w, &h);
    // One and a half item heights from the top is the middle of row 1.
    click_at(x + 60, y + ld->item_h * 1.5f);
    EXPECT_EQ(tree->nodes[y2026].expanded, 0);
    EXPECT_EQ(orv_gui_tree_get_selection(tree), y2026);
    // Opened again so that the month folders show in the final picture.
    orv_gui_tree_toggle_expand(tree, y2026);

    // Folding "Colour" by its header moves "Detail" up.
    float detail_y = orv_gui_get_widget(ctx, sl->sections[2].header_id)->y;
    centre(sl->sections[1].header_id, &x, &y);
    click_at(x, y);
    EXPECT_TRUE(orv_gui_sectionlist_is_folded(sl, 1));
    EXPECT_LT(orv_gui_get_widget(ctx, sl->sections[2].header_id)->y, detail_y);
    // The Colour header lies above what it folds and so hasn't moved; a second click at the same
    // point unfolds it for the picture.
    click_at(x, y);

    // A left click adds a curve point at (0.5, 0.75); a drag pulls it to y 0.5.
    orv_gui_widget_screen_rect(ctx, curve, &x, &y, &w, &h);
    // The curve is 200 pixels square with y counted upwards: 100 across is 0.5, and 50 down from
    // the top is 1 - 50/200 = 0.75.
    click_at(x + 100, y + 50);
    float xs[8], ys[8];
    // Three points are the two that a new curve already has plus the clicked one, which sorts
    // between them as index 1.
    ASSERT_EQ(orv_gui_curve_get_points(ctx, curve, xs, ys, 8), 3);
    EXPECT_NEAR(ys[1], 0.75f, 0.01f);
    // Press, move and release go out as separate calls, so the widget handles the press at the old
    // place before it sees the move.
    act({"mousemove", std::to_string(px(x + 100)), std::to_string(py(y + 50)), "mousedown", "1"});
    act({"mousemove", std::to_string(px(x + 100)), std::to_string(py(y + 100))});
    act({"mouseup", "1"});
    orv_gui_curve_get_points(ctx, curve, xs, ys, 8);
    EXPECT_NEAR(ys[1], 0.5f, 0.01f);
    // One change comes from the added point and at least one from the drag; a drag may report more
    // than once, so the count is only a lower bound.
    EXPECT_GE(curve_changes, 2);
    orv_gui_widget_screen_rect(ctx, curve, &x, &y, &w, &h);
    click_at(x + 40, y + 140); // another point, for the picture

    // The wheel: a click at the right rim picks (1, 0); the picture then
    // keeps the marker off the axes, and the hair lines clear for the check.
    orv_gui_widget_screen_rect(ctx, wheel, &x, &y, &w, &h);
    click_at(x + 100 + 60, y + 100);
    float wx, wy;
    orv_gui_colorwheel_get(ctx, wheel, &wx, &wy);
    // The click lies 60 pixels right of the centre and the wheel's radius is 98, so x is 60/98,
    // about 0.61. The tolerance of 0.02 is about two pixels.
    EXPECT_NEAR(wx, 60.0f / 98, 0.02f);
    EXPECT_NEAR(wy, 0, 0.02f);
    orv_gui_colorwheel_set(ctx, wheel, 0.35f, 0.5f);
    // Kept as a copy so that the usual border colour can be put back after the colour check.
    ORV_GUI_THEME theme = orv_gui_get_widget(ctx, wheel)->theme;
    ORV_GUI_THEME clear = theme;
    clear.border_normal = al_map_rgba(0, 0, 0, 0);
    orv_gui_set_widget_theme(ctx, wheel, clear);
    pump();
    std::string dir = shots_dir();
    std::string check = dir + "/composites-wheel.png";
    ASSERT_TRUE(screenshot(check));
    float R = orv_gui_colorwheel_radius(w, h);
    int cx = px(x + w / 2), cy = py(y + h / 2);
    // The centre falls between two pixels: with a radius of 98 the wheel covers cx - 98 to cx +
    // 97. This is why the right probe needs the extra -1 and the left one doesn't.
    struct {
        int sx, sy;
        const char *oracle;
    } probes[] = {
        {cx + (int)R - 1, cy, "xc:hsb(0,100%,100%)"},
        {cx - (int)R, cy, "xc:hsb(180,100%,100%)"},
        {cx, cy, "xc:hsb(0,0%,100%)"},
    };
    for (auto pr : probes) {
        char where[64];
        snprintf(where, sizeof where, "p{%d,%d}", pr.sx, pr.sy);
        // An "xc:" image is a single flat colour, so its pixel 0,0 is the reference. The tolerance
        // is 3 steps out of 255 in each channel.
        EXPECT_TRUE(within(magick_rgb(check, where), magick_rgb(pr.oracle, "p{0,0}"), 3)) << pr.oracle;
    }
    orv_gui_set_widget_theme(ctx, wheel, theme);

    // The picker in the middle, then the whole screen.
    const float teal[4] = {0.1f, 0.6f, 0.55f, 0.8f};
    orv_gui_color_picker_open(picker, "Label colour", teal, nullptr, nullptr);
    pump();
    EXPECT_TRUE(screenshot(dir + "/composites.png"));
    orv_gui_color_picker_free(&picker);
    orv_gui_sectionlist_free(&sl);
    orv_gui_tree_free(&tree);
}
