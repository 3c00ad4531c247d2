// The data grid: columns, rows, selection, colours, sorting, and its input
// through hand-filled events.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_views_private.h"

namespace {

// What the grid's callbacks reported, in order. The fixture passes its address as the user pointer
// of the grid, and the callbacks cast it back.
struct Calls {
    std::vector<int> rows;
    int columns_changed = 0;
    std::vector<int> context;
};

void on_select(int, int row, void *user)
{
    ((Calls *)user)->rows.push_back(row);
}

void on_columns(int, void *user)
{
    ((Calls *)user)->columns_changed++;
}

void on_context(int, int row, int, int, void *user)
{
    ((Calls *)user)->context.push_back(row);
}

// Gives each test a fresh grid of 400 x 300 without columns, in a window on an 800 x 600 display.
// Tests set it up through the public calls, look into gd() for capacities and raw arrays, and send
// real events through send_mouse, click and modifier when the input path itself is under test.
class GuiDatagrid : public GuiTest {
protected:
    int win = -1, g = -1;
    Calls calls;

    void SetUp() override
    {
        // The base fixture has to run first, as the calls after it already use ctx.
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 800, 600);
        win = orv_gui_add_window(ctx, "w", 100, 100, 500, 400);
        g = orv_gui_add_datagrid(ctx, win, on_select, &calls, 10, 10, 400, 300);
    }
    // Looked up anew on each call rather than kept, so it follows g when a test points g at
    // another grid.
    ORV_GUI_DATAGRID_DATA *gd() { return (ORV_GUI_DATAGRID_DATA *)orv_gui_get_widget(ctx, g)->kind_data; }
    // Needs at least one column: with none the row vector is empty and row[0] would lie outside
    // it.
    void rows_of(const std::vector<std::string> &texts)
    {
        // One text per column, as the grid reads them: the first given, the rest empty.
        std::vector<const char *> row((size_t)orv_gui_datagrid_get_column_count(ctx, g), nullptr);
        for (const std::string &t : texts) {
            row[0] = t.c_str();
            orv_gui_datagrid_add_row(ctx, g, row.data());
        }
    }
    // The texts of one column from top to bottom, by physical column index. A cell that yields
    // null reads as "(null)", so it cannot be mistaken for an empty text.
    std::vector<std::string> column(int c)
    {
        std::vector<std::string> out;
        for (int r = 0; r < orv_gui_datagrid_get_row_count(ctx, g); r++) {
            const char *t = orv_gui_datagrid_get_cell(ctx, g, r, c);
            out.push_back(t ? t : "(null)");
        }
        return out;
    }
    // The physical column index at each display position, from left to right.
    std::vector<int> order()
    {
        std::vector<int> out;
        for (int p = 0; p < orv_gui_datagrid_get_column_count(ctx, g); p++)
            out.push_back(orv_gui_datagrid_display_to_physical(ctx, g, p));
        return out;
    }
    // Canvas origin of the grid.
    void origin(float *x, float *y)
    {
        float w, h;
        // A failed ASSERT leaves only this helper, not the test that called it; x and y may then
        // be unset.
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, g, x, y, &w, &h));
    }
    // The header is as high as a row, so this also serves to find the header's middle and the
    // first row's top.
    float row_h() { return (float)al_get_font_line_height(font) + ctx->style.item_height_pad; }
    // Event positions are whole pixels, so the coordinates are rounded here. Moves are sent with
    // button 0, and dz carries the wheel steps.
    int send_mouse(ALLEGRO_EVENT_TYPE t, float x, float y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev = ev_of(t);
        ev.mouse.x = (int)lroundf(x), ev.mouse.y = (int)lroundf(y), ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return orv_gui_process_event(ctx, ev);
    }
    // Sends the move before the press, the order in which a real pointer would produce them.
    void click(float x, float y, int button = 1)
    {
        send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0);
        send_mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button);
        send_mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button);
    }
    // A modifier counts as held from its key down event to its key up event, so each press needs
    // its release or later clicks would still see it.
    void modifier(int keycode, bool down)
    {
        ALLEGRO_EVENT ev = ev_of(down ? ALLEGRO_EVENT_KEY_DOWN : ALLEGRO_EVENT_KEY_UP);
        ev.keyboard.keycode = keycode;
        orv_gui_process_event(ctx, ev);
    }
};

TEST_F(GuiDatagrid, ColumnsGrowAndKeepTheirOrderAndWidths)
{
    // Widths of 0 and below fall back to 80 when a column is added.
    const float widths[5] = {0, -5, 10, 120, 50};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(orv_gui_datagrid_add_column(ctx, g, "c", widths[i]), i);
    // Four columns fit at first; the fifth doubles the room to 8.
    EXPECT_EQ(gd()->cols_capacity, 8u);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(orv_gui_datagrid_get_column_width(ctx, g, 0), 80);
    EXPECT_EQ(orv_gui_datagrid_get_column_width(ctx, g, 1), 80);
    EXPECT_EQ(orv_gui_datagrid_get_column_width(ctx, g, 2), 10); // as given when above 0
    // Setting a width later has a lower limit of 16, which adding a column does not apply.
    orv_gui_datagrid_set_column_width(ctx, g, 2, 10);
    EXPECT_EQ(orv_gui_datagrid_get_column_width(ctx, g, 2), 16);
    std::string longer(200, 'x');
    int c = orv_gui_datagrid_add_column(ctx, g, longer.c_str(), 30);
    // 127 characters are kept of the 200; an index outside the grid gives an empty title rather
    // than null.
    EXPECT_EQ(strlen(orv_gui_datagrid_get_column_title(ctx, g, c)), 127u);
    EXPECT_STREQ(orv_gui_datagrid_get_column_title(ctx, g, 99), "");

    // Hides 120, 50 and the long-titled 30, leaving 80 + 80 + 16. The text padding is added once
    // for the whole grid, not once per column.
    orv_gui_datagrid_set_column_visible(ctx, g, 3, 0);
    orv_gui_datagrid_set_column_visible(ctx, g, 4, 0);
    orv_gui_datagrid_set_column_visible(ctx, g, 5, 0);
    EXPECT_FLOAT_EQ(orv_gui_datagrid_columns_width(ctx, g), 80 + 80 + 16 + ctx->style.item_text_padding);
}

TEST_F(GuiDatagrid, RowsNeedColumnsAndColumnsComeBeforeRows)
{
    // Without columns a row has no cells to hold, so it is refused.
    EXPECT_EQ(orv_gui_datagrid_add_row(ctx, g, nullptr), -1);
    for (int i = 0; i < 3; i++)
        orv_gui_datagrid_add_column(ctx, g, "c", 50);
    EXPECT_EQ(orv_gui_datagrid_add_row(ctx, g, nullptr), 0);
    // Cells lie row after row, so a new column would shift those already stored; it is refused
    // while there are rows.
    EXPECT_EQ(orv_gui_datagrid_add_column(ctx, g, "late", 50), -1);
    // A null row gives empty texts, while null from the getter means that the row or column does
    // not exist.
    EXPECT_STREQ(orv_gui_datagrid_get_cell(ctx, g, 0, 2), "");
    EXPECT_EQ(orv_gui_datagrid_get_cell(ctx, g, 0, 3), nullptr);
    EXPECT_EQ(orv_gui_datagrid_get_cell(ctx, g, 1, 0), nullptr);
    for (int i = 1; i < 17; i++)
        EXPECT_EQ(orv_gui_datagrid_add_row(ctx, g, nullptr), i);
    // The 17th row outgrows a room of 16 and doubles it to 32.
    EXPECT_EQ(gd()->rows_capacity, 32u);
}

// Rows added and cleared once left cells sized for two columns; the third
// column must not make the next rows write past them.
TEST_F(GuiDatagrid, AColumnAfterClearedRowsGetsRoomForItsCells)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 50);
    orv_gui_datagrid_add_column(ctx, g, "b", 50);
    orv_gui_datagrid_add_row(ctx, g, nullptr);
    // The mark and colour are set only so that clearing the rows has something to remove.
    orv_gui_datagrid_select_row(ctx, g, 0, 1);
    orv_gui_datagrid_set_row_color(ctx, g, 0, al_map_rgb(1, 2, 3));
    orv_gui_datagrid_clear_rows(ctx, g);
    ASSERT_EQ(orv_gui_datagrid_add_column(ctx, g, "c", 50), 2);
    for (int r = 0; r < 40; r++) {
        // These strings end with each pass of the loop, so reading the cells back afterwards also
        // shows that the grid keeps copies of its own.
        std::string a = "a" + std::to_string(r), b = "b" + std::to_string(r), c = "c" + std::to_string(r);
        const char *row[3] = {a.c_str(), b.c_str(), c.c_str()};
        ASSERT_EQ(orv_gui_datagrid_add_row(ctx, g, row), r);
    }
    for (int r = 0; r < 40; r++)
        EXPECT_EQ(std::string(orv_gui_datagrid_get_cell(ctx, g, r, 2)), "c" + std::to_string(r));
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 0, nullptr), 0); // cleared with the rows
}

TEST_F(GuiDatagrid, SelectionSingleAndMultiple)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 50);
    for (int i = 0; i < 10; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    // Room for one row only: the call returns the full number selected and writes no more than the
    // given count, so two marked rows give 2 and just the first index.
    int one[1] = {-1};
    EXPECT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, one, 1), 0u);
    // Choosing the same row again calls back again. -1 clears the choice without a call, and 10,
    // one past the last row, neither selects nor calls.
    orv_gui_datagrid_set_selected(ctx, g, 2);
    orv_gui_datagrid_set_selected(ctx, g, 2);
    orv_gui_datagrid_set_selected(ctx, g, -1);
    orv_gui_datagrid_set_selected(ctx, g, 10);
    EXPECT_EQ(calls.rows, (std::vector<int>{2, 2}));
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), -1);

    orv_gui_datagrid_set_multiselect(ctx, g, 1);
    orv_gui_datagrid_select_row(ctx, g, 1, 1);
    orv_gui_datagrid_select_row(ctx, g, 4, 1);
    EXPECT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, one, 1), 2u);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 1), 1);
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 4), 1);
    // Leaving multiple selection keeps only the row marked last, here 4.
    orv_gui_datagrid_set_multiselect(ctx, g, 0);
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 1), 0);
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 4), 1);
    EXPECT_EQ(calls.rows.size(), 2u); // none of these called back

    orv_gui_datagrid_set_scroll_offset(ctx, g, 50);
    // The setter limits the offset to the last row, 9 of 10, without regard to how many rows fit
    // the view; with no rows it gives 0.
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 9);
    orv_gui_datagrid_clear_rows(ctx, g);
    orv_gui_datagrid_set_scroll_offset(ctx, g, 50);
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 0);
}

TEST_F(GuiDatagrid, MoveColumnChangesOnlyTheDisplayOrder)
{
    // The column is taken out and put back at the target position, the others closing up: 0 to 2
    // turns 0 1 2 3 into 1 2 0 3. Position 4 is outside four columns, so that move changes
    // nothing.
    struct Case {
        int from, to;
        std::vector<int> want;
    } cases[] = {{0, 2, {1, 2, 0, 3}}, {3, 1, {0, 3, 1, 2}}, {1, 1, {0, 1, 2, 3}}, {0, 4, {0, 1, 2, 3}}};
    for (const Case &c : cases) {
        // Each case starts from a new grid, since moves would otherwise add up.
        int id = orv_gui_add_datagrid(ctx, win, nullptr, nullptr, 0, 0, 100, 100);
        for (int i = 0; i < 4; i++)
            orv_gui_datagrid_add_column(ctx, id, "c", 50);
        // order() reads the grid in g, so the new one takes its place for the check. The swap
        // below must follow on every pass, or later cases and tests of the fixture's grid would
        // use the wrong id.
        std::swap(g, id);
        orv_gui_datagrid_move_column(ctx, g, c.from, c.to);
        EXPECT_EQ(order(), c.want) << c.from << " -> " << c.to;
        std::swap(g, id);
    }
}

TEST_F(GuiDatagrid, RowColours)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 50);
    for (int i = 0; i < 5; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    ALLEGRO_COLOR c;
    // The return value tells whether the row has a colour of its own; colouring row 3 must not
    // give one to row 2.
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 3, &c), 0);
    orv_gui_datagrid_set_row_color(ctx, g, 3, al_map_rgb(10, 20, 30));
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 3, &c), 1);
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 2, &c), 0);
    orv_gui_datagrid_clear_row_colors(ctx, g);
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 3, &c), 0);
}

TEST_F(GuiDatagrid, SortingTable)
{
    // Two numbers compare by value, other pairs as text without regard to case, so b10 comes
    // before B9 because 1 precedes 9. Equal values such as 007 and 7 keep their order in both
    // directions. In the mixed case 2 < 10 by value, but 10 < 1a and 1a < 2 as text, a circle. The
    // two long numbers would change places if compared as text.
    struct Case {
        std::vector<std::string> in;
        int direction;
        std::vector<std::string> want;
    } cases[] = {
        {{"10", "9", "100"}, 1, {"9", "10", "100"}},
        {{"10", "9", "100"}, -1, {"100", "10", "9"}},
        {{"b10", "B9", "a"}, 1, {"a", "b10", "B9"}},
        {{"007", "7"}, 1, {"007", "7"}},
        {{"7", "007"}, -1, {"7", "007"}},
        {{"2", "10", "1a"}, 1, {"2", "10", "1a"}}, // not transitive: the insertion walk decides
        {{"x", ""}, 1, {"", "x"}},
        {{"99999999999999999999999", "100000000000000000000000"}, 1,
         {"99999999999999999999999", "100000000000000000000000"}},
    };
    for (const Case &c : cases) {
        orv_gui_datagrid_clear_rows(ctx, g);
        // Clearing rows leaves the columns, so only the first case has to add one.
        if (orv_gui_datagrid_get_column_count(ctx, g) == 0)
            orv_gui_datagrid_add_column(ctx, g, "a", 50);
        rows_of(c.in);
        orv_gui_datagrid_sort(ctx, g, 0, c.direction);
        EXPECT_EQ(column(0), c.want) << c.in[0] << " " << c.direction;
        // The same direction again must change nothing: this call does not toggle, and equal rows
        // stay put.
        orv_gui_datagrid_sort(ctx, g, 0, c.direction);
        EXPECT_EQ(column(0), c.want) << "twice";
    }
}

TEST_F(GuiDatagrid, SortingMovesWholeRowsColoursAndDropsTheSelection)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 50);
    orv_gui_datagrid_add_column(ctx, g, "b", 50);
    const char *r0[2] = {"x", "first"}, *r1[2] = {nullptr, "second"}, *r2[2] = {"a", "third"};
    orv_gui_datagrid_add_row(ctx, g, r0);
    orv_gui_datagrid_add_row(ctx, g, r1);
    orv_gui_datagrid_add_row(ctx, g, r2);
    // A missing cell text sorts as the empty one.
    free(gd()->cells[1 * 2 + 0]);
    // Cells are stored row by row, so this is row 1, column 0 of two columns. Adding a row turns a
    // null text into an empty one, hence the null is planted by hand after the old text is freed.
    gd()->cells[1 * 2 + 0] = nullptr;
    orv_gui_datagrid_set_row_color(ctx, g, 0, al_map_rgb(200, 0, 0));
    orv_gui_datagrid_set_multiselect(ctx, g, 1);
    orv_gui_datagrid_select_row(ctx, g, 2, 1);
    orv_gui_datagrid_sort(ctx, g, 0, 1);
    // Column 0 sorts as missing, "a", "x", and the second column shows that whole rows moved
    // along. The red of "x" goes with it from row 0 to row 2.
    EXPECT_EQ(column(1), (std::vector<std::string>{"second", "third", "first"}));
    // Row indices mean other rows after a sort, so the selection, the marks and the anchor for
    // range selection are all dropped.
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), -1);
    EXPECT_EQ(gd()->anchor, -1);
    EXPECT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, nullptr, 0), 0u);
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 2, nullptr), 1);
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 0, nullptr), 0);
    int col = 0, dir = 0;
    EXPECT_EQ(orv_gui_datagrid_get_sort(ctx, g, &col, &dir), 1);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(dir, 1);
    // After the sort the capacity is the row count: growing again keeps every array in step.
    for (int i = 0; i < 20; i++)
        orv_gui_datagrid_add_row(ctx, g, r2);
    // Row 22 is the last of 3 + 20, the one that would fall outside an array that had not grown
    // with the rows.
    orv_gui_datagrid_set_row_color(ctx, g, 22, al_map_rgb(0, 0, 200));
    orv_gui_datagrid_select_row(ctx, g, 22, 1);
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 22), 1);

    // Column -1 clears the sort mark and leaves the rows as they are.
    orv_gui_datagrid_sort(ctx, g, -1, 1);
    orv_gui_datagrid_get_sort(ctx, g, &col, &dir);
    EXPECT_EQ(col, -1);
    orv_gui_datagrid_sort(ctx, g, 7, -1); // outside the grid: only the mark
    orv_gui_datagrid_get_sort(ctx, g, &col, &dir);
    EXPECT_EQ(col, 7);
    EXPECT_EQ(dir, -1);
    EXPECT_EQ(column(1)[0], "second");

    // For a widget that is not a grid the call returns 0 and still sets both outputs, to -1 and 1.
    int label = orv_gui_add_label(ctx, win, "x", 0, 0, 0, 10, 10);
    EXPECT_EQ(orv_gui_datagrid_get_sort(ctx, label, &col, &dir), 0);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(dir, 1);
}

TEST_F(GuiDatagrid, HeaderClicksSortAndEdgeDragsResize)
{
    orv_gui_datagrid_add_column(ctx, g, "n", 100);
    orv_gui_datagrid_add_column(ctx, g, "s", 100);
    orv_gui_datagrid_set_on_columns_changed(ctx, g, on_columns);
    rows_of({"10", "9", "100"});
    float x, y;
    origin(&x, &y);
    float hy = y + row_h() / 2;
    click(x + 50, hy);
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "10", "100"}));
    // A second click on the same header reverses the direction.
    click(x + 50, hy);
    EXPECT_EQ(column(0), (std::vector<std::string>{"100", "10", "9"}));

    // The first column's right edge lies at x + 100.
    send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 102, hy, 0);
    // Two pixels beyond the edge still count as on it, and the cursor shows so before any press.
    EXPECT_EQ(ctx->cursor_id, (int)ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E);
    send_mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 102, hy);
    send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 130, hy, 0);
    send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 162, hy, 0);
    // Moves during the drag do not report; the one call comes with the release.
    EXPECT_EQ(calls.columns_changed, 0);
    send_mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 162, hy);
    // The grip was 2 px right of the edge and that offset is kept: 100 + (162 - 102) = 160.
    EXPECT_FLOAT_EQ(orv_gui_datagrid_get_column_width(ctx, g, 0), 160);
    EXPECT_EQ(calls.columns_changed, 1);
    EXPECT_EQ(column(0), (std::vector<std::string>{"100", "10", "9"})); // no sort on the edge
    send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 50, y + 100, 0);
    EXPECT_NE(ctx->cursor_id, (int)ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E);
}

TEST_F(GuiDatagrid, ClicksWithCtrlAndShiftMarkRowsAndKeysMoveTheCursor)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 100);
    orv_gui_datagrid_set_on_context(ctx, g, on_context);
    for (int i = 0; i < 40; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    orv_gui_datagrid_set_multiselect(ctx, g, 1);
    float x, y, rh = row_h();
    origin(&x, &y);
    // The middle of row r on the canvas, below the header and with the list not scrolled.
    auto row_y = [&](int r) { return y + rh + (float)r * rh + rh / 2; };
    click(x + 30, row_y(1));
    modifier(ALLEGRO_KEY_LCTRL, true);
    // With Ctrl the click adds row 3 to row 1 and makes 3 the start for a later range.
    click(x + 30, row_y(3));
    modifier(ALLEGRO_KEY_LCTRL, false);
    int rows[8];
    ASSERT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, rows, 8), 2u);
    EXPECT_EQ(rows[1], 3);
    modifier(ALLEGRO_KEY_LSHIFT, true);
    click(x + 30, row_y(6));
    modifier(ALLEGRO_KEY_LSHIFT, false);
    // Shift selects from that start to the clicked row and replaces the earlier marks, so row 1 is
    // gone.
    ASSERT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, rows, 8), 4u); // 3 to 6
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(calls.rows, (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(ctx->focused_id, g);

    click(x + 30, row_y(8), 2);
    // A right click on a row outside the selection selects that row alone and reports it for the
    // context menu.
    EXPECT_EQ(calls.context, (std::vector<int>{8}));
    EXPECT_EQ(orv_gui_datagrid_get_selected_rows(ctx, g, rows, 8), 1u);

    // Taken from the grid's own metrics, since the number of rows that fit depends on the font.
    int V = _datagrid_hmetrics(orv_gui_get_widget(ctx, g), gd(), font, &ctx->style).visible;
    key_char(ctx, ALLEGRO_KEY_PGDN);
    // A page is as many rows as are visible, counted from row 8, which the right click chose.
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), 8 + V);
    key_char(ctx, ALLEGRO_KEY_END);
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), 39);
    // The end shows the last full page, so the first visible row is 40 - V.
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 40 - V);
    key_char(ctx, ALLEGRO_KEY_PGUP);
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), 39 - V);
    key_char(ctx, ALLEGRO_KEY_HOME);
    // Up on the first row stays there.
    key_char(ctx, ALLEGRO_KEY_UP);
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), 0);
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 0);
    EXPECT_EQ(calls.rows.back(), 0);
    // The result 0 means that the key was not used.
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_LEFT), 0); // nothing to scroll sideways

    // Three wheel steps down move the list by three rows, one row for each step.
    send_mouse(ALLEGRO_EVENT_MOUSE_AXES, x + 30, row_y(2), 0, -3);
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 3);
    frame(800, 600);
}

} // namespace

namespace {
// Row colours, the chosen row's cover and the text colour by luminance, as drawn.
TEST_F(GuiDatagrid, RowsAsDrawn)
{
    orv_gui_datagrid_add_column(ctx, g, "a", 100);
    for (int i = 0; i < 40; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    orv_gui_datagrid_set_row_color(ctx, g, 0, al_map_rgb(250, 0, 0));
    orv_gui_datagrid_set_row_color(ctx, g, 1, al_map_rgb(0, 0, 250));
    orv_gui_datagrid_set_selected(ctx, g, 1);
    // The cells are all empty and thus equal, so the rows and their colours keep their places. The
    // sort does drop the choice made above, and row 1 is selected again after it.
    orv_gui_datagrid_sort(ctx, g, 0, -1);
    orv_gui_datagrid_select_row(ctx, g, 1, 1);
    frame(800, 600);
    float x, y;
    origin(&x, &y);
    // x + 200 lies right of the only column, clear of any text. The header takes the first row
    // height, so row 0 has its middle at 1.5 and row 1 at 2.5. The selected blue becomes 250 *
    // 0.65 = 162.5.
    EXPECT_TRUE(near_rgb(probe(canvas, (int)x + 200, (int)(y + row_h() * 1.5f)), {250, 0, 0}));
    // 0.35 black over the blue
    EXPECT_TRUE(near_rgb(probe(canvas, (int)x + 200, (int)(y + row_h() * 2.5f)), {0, 0, 163}, 3));
}
} // namespace

#include "alloc_fail.h"

namespace {
// Growth that cannot get its memory refuses the addition or drops the
// optional array; nothing is indexed past its real size afterwards.
TEST_F(GuiDatagrid, FailedGrowthRefusesOrDrops)
{
    // Four columns fill the first room, so the next addition has to grow the arrays.
    for (int i = 0; i < 4; i++)
        orv_gui_datagrid_add_column(ctx, g, "c", 50);
    alloc_fail_after(1, 0); // the column array
    EXPECT_EQ(orv_gui_datagrid_add_column(ctx, g, "x", 50), -1);
    alloc_fail_after(2, 0); // the display order
    EXPECT_EQ(orv_gui_datagrid_add_column(ctx, g, "x", 50), -1);
    alloc_fail_off();
    // The column array may have grown before the display order failed; the count and order must
    // still be those of four columns, and a later addition must work.
    EXPECT_EQ(orv_gui_datagrid_get_column_count(ctx, g), 4);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(orv_gui_datagrid_add_column(ctx, g, "x", 50), 4);

    alloc_fail_after(1, 0); // the first cell array
    EXPECT_EQ(orv_gui_datagrid_add_row(ctx, g, nullptr), -1);
    alloc_fail_off();
    EXPECT_EQ(orv_gui_datagrid_get_row_count(ctx, g), 0);
    // Sixteen rows fill the room, and the mark and colour sit on the last one, so the next row
    // makes each array grow.
    for (int i = 0; i < 16; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    orv_gui_datagrid_set_multiselect(ctx, g, 1);
    orv_gui_datagrid_select_row(ctx, g, 15, 1);
    orv_gui_datagrid_set_row_color(ctx, g, 15, al_map_rgb(1, 2, 3));
    alloc_fail_after(0, 1); // the marks cannot grow with the rows
    // Marks are optional, so the row is still added and the marks are given up. At the 33rd row
    // the colours meet the same end.
    EXPECT_EQ(orv_gui_datagrid_add_row(ctx, g, nullptr), 16);
    alloc_fail_after(0, 1); // nor, later, the colours
    for (int i = 17; i < 40; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    alloc_fail_off();
    EXPECT_EQ(gd()->row_sel, nullptr);
    EXPECT_EQ(gd()->row_color, nullptr);
    EXPECT_EQ(gd()->row_has_color, nullptr);
    // Setting a mark or a colour after the drop builds the array again; row 39 is the last, so a
    // smaller one would not hold it.
    orv_gui_datagrid_select_row(ctx, g, 39, 1); // marks made anew at the full size
    EXPECT_EQ(orv_gui_datagrid_is_row_selected(ctx, g, 39), 1);
    orv_gui_datagrid_set_row_color(ctx, g, 39, al_map_rgb(1, 2, 3));
    EXPECT_EQ(orv_gui_datagrid_get_row_color(ctx, g, 39, nullptr), 1);
    frame(800, 600);

    orv_gui_datagrid_set_selected(ctx, g, 3);
    alloc_fail_after(1, 0); // the sort's index
    orv_gui_datagrid_sort(ctx, g, 0, 1);
    alloc_fail_off();
    int col = 0, dir = 0;
    orv_gui_datagrid_get_sort(ctx, g, &col, &dir);
    EXPECT_EQ(col, -1); // unsorted, the mark as it was
    // The selection is dropped only by a sort that takes place, so row 3 stays chosen.
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, g), 3);
}
} // namespace

namespace {
// The horizontal bar appears once the columns are wider than the view by
// more than a pixel, and the drawing then has a row less room.
TEST_F(GuiDatagrid, HorizontalBarWhenTheColumnsDoNotFit)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, g);
    float pad = ctx->style.item_text_padding;
    // The columns' total includes the padding once, so this is exactly the 400 px of the grid; 2
    // px more passes the one pixel allowed.
    int c = orv_gui_datagrid_add_column(ctx, g, "a", 400 - pad);
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd(), font, &ctx->style);
    EXPECT_EQ(m.hbar, 0);
    orv_gui_datagrid_set_column_width(ctx, g, c, 400 - pad + 2);
    m = _datagrid_hmetrics(wg, gd(), font, &ctx->style);
    EXPECT_EQ(m.hbar, 1);
    // A height that holds exactly the header and ten rows.
    wg->h = 11 * m.row_h;
    for (int i = 0; i < 30; i++)
        orv_gui_datagrid_add_row(ctx, g, nullptr);
    // The setter allows any row up to the last; drawing then pulls the offset back so that the
    // last page is full.
    orv_gui_datagrid_set_scroll_offset(ctx, g, 29);
    frame(800, 600);
    EXPECT_EQ(orv_gui_datagrid_get_scroll_offset(ctx, g), 30 - 9); // nine rows beside the bar
}
} // namespace
