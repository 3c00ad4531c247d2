/*
 * Drives the grid widget through its public calls and its mouse handler, and checks the layout
 * arithmetic, hit testing, scrolling and the choice of rows to draw. The callbacks find a GridLog
 * through their user pointer and note there what the grid reported, and the tests compare that
 * record with numbers worked out by hand. The fixture registers them before each test, but the
 * rectangle and the item count have to be set by the test itself before a position means anything.
 */
#include <vector>

#include "gui_env.h"
#include "orv_gui_grid.h"

namespace {

struct GridLog {
    // Grows with every cell drawn and is not emptied between frames, so a test that looks at a
    // second frame clears it first.
    std::vector<size_t> drawn;
    size_t first = 0, end = 0;
    int ranges = 0;
    // The grid reports -1 for a press that hits no cell, so -2 is left to mean that the callback
    // was not called.
    long clicked = -2;
    // What the wheel callback returns: nonzero tells the grid that the wheel was handled, and it
    // then does not scroll by itself.
    int wheel_answer = 0;
    int wheels = 0;
};

void draw_cell(int, size_t i, void *u, float, float, float, float)
{
    ((GridLog *)u)->drawn.push_back(i);
}
void range(int, size_t first, size_t end, void *u)
{
    GridLog *g = (GridLog *)u;
    // Only the latest range is kept. The end is exclusive, one past the last index.
    g->first = first, g->end = end, g->ranges++;
}
void click(int, long i, int, void *u, float, float)
{
    ((GridLog *)u)->clicked = i;
}
int wheel(int, int, int, void *u)
{
    GridLog *g = (GridLog *)u;
    g->wheels++;
    return g->wheel_answer;
}

class GridTest : public GuiTest {
protected:
    GridLog log;
    int win = -1, grid = -1;
    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 1200, 900);
        win = orv_gui_add_window(ctx, "grid", 0, 0, 1000, 800);
        ORV_GUI_GRID_CALLBACKS cb = {draw_cell, nullptr, range, click, wheel};
        grid = orv_gui_grid_new(ctx, win, &cb, &log);
        ASSERT_GE(grid, 0);
    }
    // The grid's own mouse handler, as the event layer calls it.
    int mouse(int type, int button, float x, float y, int wheel_notches = 0)
    {
        // The grid is built on a custom widget, so its handler and the matching user pointer are
        // found in that widget's data. The coordinates passed are relative to the grid, not to the
        // canvas.
        ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(ctx, grid)->kind_data;
        ORV_GUI_MOUSE_EVENT ev = {type, button, x, y, wheel_notches, 0};
        return cd->on_mouse(grid, &ev, cd->mouse_user);
    }
};

} // namespace

TEST_F(GridTest, ColumnsRowsAndScrollbar)
{
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 300, 400, 12);
    orv_gui_grid_set_cell_size(ctx, grid, 64, 64, 4);
    // Each cell takes 64 + 4 pixels after a leading gap of 4, so (300 - 4) / 68 gives 4 columns.
    // 17 cells then need 5 rows, which are 4 + 5 * 68 = 344 pixels high.
    orv_gui_grid_set_count(ctx, grid, 17);
    EXPECT_EQ(orv_gui_grid_columns(ctx, grid), 4);
    EXPECT_EQ(orv_gui_grid_scrollbar_showing(ctx, grid), 0); // 344 fits 400
    // The content fits, so the largest scroll offset is 0 and the 50 is clamped to it.
    orv_gui_grid_set_scroll(ctx, grid, 50);
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 0);

    // 344 exceeds 300: the cells get 288, columns counted again (still 4).
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 300, 300, 12);
    EXPECT_EQ(orv_gui_grid_scrollbar_showing(ctx, grid), 1);
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, grid)->w, 288);
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, orv_gui_grid_scrollbar(ctx, grid))->x, 288);
    orv_gui_grid_set_scroll(ctx, grid, 500);
    // The offset stops at content minus view, 344 - 300 = 44, and the scrollbar is kept at the
    // same position.
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 44);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, orv_gui_grid_scrollbar(ctx, grid)), 44);

    // 276 wide: four columns without the bar, three with it, so 6 rows.
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 276, 300, 12);
    // Without the bar (276 - 4) / 68 is exactly 4. The bar's 12 pixels leave 264, where 260 / 68
    // gives only 3.
    EXPECT_EQ(orv_gui_grid_columns(ctx, grid), 3);

    // A width of 0 changes nothing; a negative gap becomes 0.
    orv_gui_grid_set_cell_size(ctx, grid, 0, 64, 9);
    ORV_GUI_GRID *g = (ORV_GUI_GRID *)((ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(ctx, grid)->kind_data)->draw_user;
    EXPECT_FLOAT_EQ(g->cell_w, 64);
    EXPECT_FLOAT_EQ(g->gap, 4);
    orv_gui_grid_set_cell_size(ctx, grid, 50, 50, -3);
    EXPECT_FLOAT_EQ(g->gap, 0);
    EXPECT_FLOAT_EQ(g->cell_w, 50);
}

TEST_F(GridTest, PressesMapToCells)
{
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 300, 400, 12);
    // No cell size is set here, so the positions below rest on the grid's defaults, cells of 64
    // with a gap of 4. For x = 74, (74 - 4) / 68 gives column 1, and y = 72 gives row 1 in the
    // same way, whose first cell is 4.
    orv_gui_grid_set_count(ctx, grid, 17);
    struct {
        float x, y;
        long want;
    } cases[] = {
        {10, 10, 0},   {70, 10, 0},    // gap right of cell 0
        {74, 10, 1},   {290, 10, 3},   // past the last column: clamped
        {10, 2, 0},    {10, 70, 0},    // top gap; the gap under row 0
        {10, 72, 4},
        {10, 290, 16}, {80, 290, -1},  // below the last cell
    };
    for (auto c : cases) {
        // Reset for each case, so that a press without a callback cannot pass on the value of the
        // case before.
        log.clicked = -2;
        int taken = mouse(1, 1, c.x, c.y);
        EXPECT_EQ(log.clicked, c.want) << c.x << "," << c.y;
        EXPECT_EQ(taken, c.want >= 0) << c.x << "," << c.y;
    }
    EXPECT_EQ(mouse(3, 0, 10, 10), 0); // a move is not taken

    // index_at takes canvas coordinates: the window's title bar lies above.
    float wx, wy;
    orv_gui_widget_screen_rect(ctx, grid, &wx, &wy, nullptr, nullptr);
    size_t idx = 99;
    EXPECT_EQ(orv_gui_grid_index_at(ctx, grid, wx + 74, wy + 10, &idx), 1);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(orv_gui_grid_index_at(ctx, grid, wx + 80, wy + 290, &idx), 0);
    // One pixel left of the grid is a miss, and is not clamped to the first column as a gap would
    // be.
    EXPECT_EQ(orv_gui_grid_index_at(ctx, grid, wx - 1, wy + 10, &idx), 0);
}

TEST_F(GridTest, WheelAndScrollTo)
{
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 300, 200, 12);
    orv_gui_grid_set_count(ctx, grid, 40); // 4 columns (288 wide), 10 rows, content 684
    log.wheel_answer = 1;
    // The callback claims the wheel, so the offset stays at 0 and the event still counts as taken.
    EXPECT_EQ(mouse(5, 0, 10, 10, -2), 1);
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 0);
    log.wheel_answer = 0;
    mouse(5, 0, 10, 10, -2);
    // One notch moves by one row of 68 pixels, so two notches give 136.
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 136);
    EXPECT_EQ(log.wheels, 2);

    orv_gui_grid_scroll_to(ctx, grid, 2); // first row: the top gap shows
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 0);
    // Cell 20 is in row 5, whose bottom is at 4 + 6 * 68 = 412. It lies below the view, so the
    // grid scrolls just far enough to show it: 412 - 200 = 212.
    orv_gui_grid_scroll_to(ctx, grid, 20); // row 5 bottom 412 -> 212
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 212);
    orv_gui_grid_scroll_to(ctx, grid, 4); // row 1 top 72
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 72);
    orv_gui_grid_scroll_to(ctx, grid, 40); // past the end: nothing
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 72);

    // A cell half hidden at the top counts as in view.
    orv_gui_grid_set_scroll(ctx, grid, 40);
    float y;
    // Cell 0 covers 4 to 68 and the view starts at 40, so its lower part still shows. Pointers for
    // values that are not wanted may be null.
    EXPECT_EQ(orv_gui_grid_cell_rect(ctx, grid, 0, nullptr, &y, nullptr, nullptr), 1);
    EXPECT_EQ(orv_gui_grid_cell_rect(ctx, grid, 39, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(orv_gui_grid_cell_rect(ctx, grid, 40, nullptr, nullptr, nullptr, nullptr), 0);

    // The scrollbar's callback moves the grid, but not while the grid moves it.
    ORV_GUI_GRID *g = (ORV_GUI_GRID *)((ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(ctx, grid)->kind_data)->draw_user;
    int bar = orv_gui_grid_scrollbar(ctx, grid);
    ORV_GUI_SCROLLBAR_DATA *sb = (ORV_GUI_SCROLLBAR_DATA *)orv_gui_get_widget(ctx, bar)->kind_data;
    // While this flag is set the bar's callback is ignored. Without it, the grid moving its bar
    // would come back as a request to scroll.
    g->bar_updating = 1;
    sb->on_change(bar, 100, sb->on_change_user);
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 40);
    g->bar_updating = 0;
    // The callback's value is clamped like any other offset: 684 - 200 = 484.
    sb->on_change(bar, 1000, sb->on_change_user);
    EXPECT_FLOAT_EQ(orv_gui_grid_get_scroll(ctx, grid), 484);
}

TEST_F(GridTest, DrawsOnlyRowsInView)
{
    orv_gui_grid_set_rect(ctx, grid, 0, 0, 1000, 700, 12);
    orv_gui_grid_set_cell_size(ctx, grid, 180, 180, 4);
    orv_gui_grid_set_count(ctx, grid, 100000); // 5 columns, 20000 rows
    ASSERT_EQ(orv_gui_grid_columns(ctx, grid), 5);
    // Row 1000 starts at 4 + 1000 * 184, so its top lies exactly on the upper edge and row 999 is
    // out of view.
    orv_gui_grid_set_scroll(ctx, grid, 184 * 1000 + 4);
    frame(1200, 900);
    // Rows 1000 .. 1000 + 700/184 + 1 = 1004.
    ASSERT_EQ(log.drawn.size(), 25u);
    EXPECT_EQ(log.drawn.front(), 5000u);
    EXPECT_EQ(log.drawn.back(), 5024u);
    EXPECT_EQ(log.first, 5000u);
    // The announced range goes one row beyond the cells drawn: it ends before 5030, while the last
    // cell drawn is 5024.
    EXPECT_EQ(log.end, 5030u);
    // Near the end, the range stops at the count.
    log.drawn.clear();
    // Far more than the content height, so it is clamped to the last possible offset.
    orv_gui_grid_set_scroll(ctx, grid, 1e9f);
    frame(1200, 900);
    EXPECT_EQ(log.drawn.back(), 99999u);
    EXPECT_EQ(log.end, 100000u);
}

TEST_F(GridTest, RefusesWithoutDrawCell)
{
    // The braces set every callback to null, so the one for drawing cells is absent, and creation
    // fails with -1.
    ORV_GUI_GRID_CALLBACKS cb = {};
    EXPECT_EQ(orv_gui_grid_new(ctx, win, &cb, nullptr), -1);
    EXPECT_EQ(orv_gui_grid_new(ctx, win, nullptr, nullptr), -1);
    // A plain custom widget is not a grid although it is of the same widget kind. The queries have
    // to notice that and answer 0 or -1 instead of reading its user pointer as grid data.
    int other = orv_gui_add_custom(ctx, win, nullptr, nullptr, 0, 0, 10, 10);
    EXPECT_EQ(orv_gui_grid_columns(ctx, other), 0);
    EXPECT_EQ(orv_gui_grid_scrollbar(ctx, other), -1);
}
