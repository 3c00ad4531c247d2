// The library widgets under real input from xdotool on a real X server:
// the data grid's header, column edges and selection keys, typing into a
// hex view, a syntax view's selection read back by xclip, tabs and the
// key-value table's buttons; then one screen with all of them,
// shots/library-widgets.png.
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orv_clipboard.h"
#include "test_needs.h"
#include "x11_input.h"

namespace {

// Returns what the command printed, zero bytes included. If the shell can't be started the result
// is empty, and the exit status is dropped, so callers judge by the text alone.
std::string shell_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // fread gives 0 at the end of the output or on an error, and either ends the loop. A short
    // read is simply appended by its length.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A file that can't be opened gives an empty string rather than an error. The screenshot test uses
// this to fall back to built-in text.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The user data of all the callbacks. tabs keeps the whole sequence and not just the last value,
// so an extra call shows up as an extra entry.
struct Calls {
    int columns_changed = 0;
    std::vector<int> tabs;
    size_t hex_len = 0;
};

void on_columns(int, void *user)
{
    ((Calls *)user)->columns_changed++;
}

void on_tab(int active, void *user)
{
    ((Calls *)user)->tabs.push_back(active);
}

void on_hex(int, const unsigned char *, size_t length, void *user)
{
    ((Calls *)user)->hex_len = length;
}

const char *const JSON_TEXT = "{\n  \"name\": \"IMG_5952\",\n  \"iso\": 800,\n  \"exposure\": -0.7,\n"
                              "  \"tags\": [\"night\", \"harbour\"],\n  \"flagged\": true\n}";

class Library : public GuiInput {
protected:
    Calls calls;
    // These stay -1 until build_grid() or build_views() runs, so a test may use only the widgets
    // of the builder it has called.
    int grid_win = -1, grid = -1, hex = -1, json = -1, script = -1, diff = -1;

    void build_grid()
    {
        grid_win = orv_gui_add_window(ctx, "Data grid", 0, 0, 640, 300);
        grid = orv_gui_add_datagrid(ctx, grid_win, nullptr, &calls, 8, 8, 620, 250);
        // The columns end at 180, 260 and 460 pixels. The tests hit the ISO column at 220 and drag
        // the edge at 180.
        orv_gui_datagrid_add_column(ctx, grid, "File", 180);
        orv_gui_datagrid_add_column(ctx, grid, "ISO", 80);
        orv_gui_datagrid_add_column(ctx, grid, "Lens", 200);
        orv_gui_datagrid_set_on_columns_changed(ctx, grid, on_columns);
        orv_gui_datagrid_set_multiselect(ctx, grid, 1);
        static const char *lenses[4] = {"EF 50mm f/1.8", "EF-S 18-55mm", "EF 100mm Macro", "Sigma 17-50mm"};
        for (int i = 0; i < 40; i++) {
            // 7 and 40 have no common factor, so (i * 7) % 40 takes each value from 0 to 39 once.
            // The names are unique but out of order: 5952, 5959, 5966 and so on.
            std::string file = "IMG_" + std::to_string(5952 + (i * 7) % 40) + ".CR2";
            // Runs through 100, 200, 400, 800, 1600, 3200 and starts again at i = 6. Seven rows
            // have 100 and six have 3200, so the first three rows are equal in either sort
            // direction.
            std::string iso = std::to_string(100 << (i % 6));
            const char *row[3] = {file.c_str(), iso.c_str(), lenses[i % 4]};
            orv_gui_datagrid_add_row(ctx, grid, row);
        }
    }
    void build_views()
    {
        int hw = orv_gui_add_window(ctx, "Hex view", 0, 310, 640, 220);
        hex = orv_gui_add_hexview(ctx, hw, 8, 8, 620, 170);
        orv_gui_hexview_set_on_change(ctx, hex, on_hex, &calls);
        int sw = orv_gui_add_window(ctx, "Syntax", 650, 0, 625, 530);
        json = orv_gui_add_syntaxview(ctx, sw, ORV_GUI_SYNTAX_JSON, 8, 8, 605, 150);
        orv_gui_syntaxview_set_text(ctx, json, JSON_TEXT);
        script = orv_gui_add_syntaxview(ctx, sw, ORV_GUI_SYNTAX_SCRIPT, 8, 166, 605, 170);
        diff = orv_gui_add_syntaxview(ctx, sw, ORV_GUI_SYNTAX_DIFF, 8, 344, 605, 140);
    }
    // Works out the height of a grid row from the font and the style, so that clicks hit the right
    // row whatever the font. The header is taken to be equally high.
    float row_h() { return (float)al_get_font_line_height(font) + ctx->style.item_height_pad; }
    // Joins column c of the first three rows, with a space after each value, which is why the
    // expected strings end in a space.
    std::string column(int c)
    {
        std::string s;
        for (int r = 0; r < 3; r++)
            s += std::string(orv_gui_datagrid_get_cell(ctx, grid, r, c)) + " ";
        return s;
    }
};

} // namespace

TEST_F(Library, GridHeaderEdgesAndSelectionUnderXdotool)
{
    build_grid();
    pump();
    float x, y, w, h;
    orv_gui_widget_screen_rect(ctx, grid, &x, &y, &w, &h);
    float hy = y + row_h() / 2, rh = row_h();

    click_at(x + 220, hy); // ISO, ascending as numbers
    EXPECT_EQ(column(1), "100 100 100 ");
    click_at(x + 220, hy);
    // This is where number order shows: sorted as text, descending, 800 would come first.
    EXPECT_EQ(column(1), "3200 3200 3200 ");
    int col = -1, dir = 0;
    orv_gui_datagrid_get_sort(ctx, grid, &col, &dir);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(dir, -1);

    // The File column's right edge lies at x + 180.
    act({"mousemove", sx(x + 181), sy(hy)});
    EXPECT_EQ(ctx->cursor_id, (int)ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E);
    act({"mousedown", "1"});
    act({"mousemove", sx(x + 200), sy(hy)});
    // The edge was caught at 181 and let go at 241, a move of 60, so the File column grows from
    // 180 to about 240. The callback must wait for the release, hence the check for 0 before it.
    act({"mousemove", sx(x + 241), sy(hy)});
    EXPECT_EQ(calls.columns_changed, 0);
    act({"mouseup", "1"});
    EXPECT_EQ(calls.columns_changed, 1);
    EXPECT_NEAR(orv_gui_datagrid_get_column_width(ctx, grid, 0), 240, 1.5);

    // Skips the header, then r rows, then half a row: row 1 is clicked at 2.5 row heights below
    // the grid's top.
    auto row_at = [&](int r) { return y + rh + rh * (float)r + rh / 2; };
    click_at(x + 60, row_at(1));
    // The key is pressed and let go in calls of its own because the click in between is a separate
    // xdotool run. The server keeps the key down until keyup.
    act({"keydown", "ctrl"});
    click_at(x + 60, row_at(3));
    act({"keyup", "ctrl"});
    act({"keydown", "shift"});
    click_at(x + 60, row_at(6));
    act({"keyup", "shift"});
    int rows[16];
    // The ctrl click on row 3 becomes the start of the shift range, so the shift click on row 6
    // leaves rows 3 to 6. Row 1 drops out, which makes four rows and not five.
    ASSERT_EQ(orv_gui_datagrid_get_selected_rows(ctx, grid, rows, 16), 4u);
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(rows[3], 6);

    // The number of whole rows that fit below the header. If a row were 20 pixels high, the 250
    // high grid would have 230 / 20 = 11. Page Down and Page Up must move the selection by exactly
    // this many.
    int V = (int)((h - rh) / rh);
    act({"key", "Next"});
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, grid), 6 + V);
    act({"key", "End"});
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, grid), 39);
    act({"key", "Prior"});
    EXPECT_EQ(orv_gui_datagrid_get_selected(ctx, grid), 39 - V);
}

TEST_F(Library, TypingIntoAHexViewAndSelectingInASyntaxView)
{
    VREL_SKIP_WITHOUT_TOOL("xclip");
    build_views();
    const unsigned char bytes[4] = {0x49, 0x49, 0x2A, 0x00};
    orv_gui_hexview_set_data(ctx, hex, bytes, 4);
    orv_gui_hexview_set_editable(ctx, hex, 1);
    pump();
    float x, y, w, h;
    orv_gui_widget_screen_rect(ctx, hex, &x, &y, &w, &h);
    float pad = ctx->style.textarea_padding;
    // A line starts with the offset and two spaces, then three characters for each byte. 3.3 of
    // those groups in is just past the start of byte 3.
    float col3 = x + pad + al_get_text_width(font, "00000000  ") + 3.3f * al_get_text_width(font, "00 ");
    click_at(col3, y + pad + 8);
    EXPECT_EQ(ctx->focused_id, hex);
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hex), 3u);
    // 7 and f fill both halves of byte 3, the last one. The c then goes past the end, so the view
    // adds a fifth byte with c as its high half: 0xC0.
    act({"type", "--delay", "30", "7fc"});
    size_t n = 0;
    const unsigned char *d = orv_gui_hexview_get_data(ctx, hex, &n);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(d[3], 0x7F);
    EXPECT_EQ(d[4], 0xC0);
    EXPECT_EQ(calls.hex_len, 5u);

    // Select "name" in the JSON view with the mouse: it becomes PRIMARY.
    orv_gui_widget_screen_rect(ctx, json, &x, &y, &w, &h);
    // Lines in the syntax view are the font height plus 2, unlike the grid's rows. One and a half
    // lines down is the middle of the second line, where "name" stands.
    float rh = (float)al_get_font_line_height(font) + 2;
    float ly = y + pad + rh * 1.5f;
    // Both ends lie one pixel inside the word, so the drag touches neither quote and yet has to
    // take in all four letters.
    float from = x + pad + al_get_text_width(font, "  \"") + 1;
    float to = x + pad + al_get_text_width(font, "  \"name") - 1;
    act({"mousemove", sx(from), sy(ly), "mousedown", "1"});
    act({"mousemove", sx(to), sy(ly)});
    act({"mouseup", "1"});
    std::string primary;
    // The selection may reach xclip a moment later, so it is read up to 40 times with a short pump
    // between tries. The GUI has to keep running meanwhile.
    for (int i = 0; i < 40 && primary != "name"; i++) {
        primary = shell_output("xclip -o -selection primary 2>/dev/null");
        pump(0.05);
    }
    EXPECT_EQ(primary, "name");
    // PRIMARY was set by selecting alone. CLIPBOARD is a separate X selection that needs the copy
    // key, so it is read on its own.
    act({"key", "ctrl+c"});
    std::string clip;
    for (int i = 0; i < 40 && clip != "name"; i++) {
        clip = shell_output("xclip -o -selection clipboard 2>/dev/null");
        pump(0.05);
    }
    EXPECT_EQ(clip, "name");
}

TEST_F(Library, TabsAndKeyValueRowsByTheirButtons)
{
    int host = orv_gui_add_window(ctx, "Tabs", 0, 0, 640, 360);
    ORV_GUI_TAB_PANEL *tabs = orv_gui_tab_create(ctx, host, on_tab, &calls, 10, 8, 110, 26);
    int pages[2];
    for (int i = 0; i < 2; i++) {
        orv_gui_tab_add(tabs, i ? "Metadata" : "Files");
        pages[i] = orv_gui_add_window(ctx, i ? "Page 2" : "Page 1", 660, 40, 400, 200);
        orv_gui_tab_set_content_window(tabs, i, pages[i]);
    }
    orv_gui_tab_set_active(tabs, 0);
    ORV_GUI_KVTABLE *kv = orv_gui_kvtable_create(ctx, host, nullptr, nullptr, 28, 8);
    // The tab buttons end at 8 + 26 = 34, so an offset of 40 keeps the table's rows clear of them.
    orv_gui_kvtable_set_top_offset(kv, 40);
    orv_gui_kvtable_set_row_actions(kv, 1);
    orv_gui_kvtable_add_row(kv, "Artist", "J. Doe", "who took it", 1);
    orv_gui_kvtable_add_row(kv, "Copyright", "CC BY 4.0", nullptr, 0);
    pump();
    float x, y;
    centre(tabs->buttons[1], &x, &y);
    click_at(x, y);
    // Only the click may be logged. The earlier orv_gui_tab_set_active() call, made from code,
    // must not reach the callback.
    EXPECT_EQ(calls.tabs, (std::vector<int>{1}));
    EXPECT_TRUE(orv_gui_window_is_open(ctx, pages[1]));
    EXPECT_FALSE(orv_gui_window_is_open(ctx, pages[0]));

    // Lists the keys in slot order and leaves out slots that aren't in use. Each key is followed
    // by a semicolon, so a row with an empty key shows as a lone ";" at its place.
    auto keys = [&] {
        std::string s;
        for (int i = 0; i < kv->slot_count; i++)
            if (kv->rows[i].used)
                s += std::string(orv_gui_textarea_get_text(ctx, kv->rows[i].key_id)) + ";";
        return s;
    };
    centre(kv->add_id, &x, &y);
    click_at(x, y);
    EXPECT_EQ(orv_gui_kvtable_get_count(kv), 3);
    centre(kv->rows[0].down_id, &x, &y);
    click_at(x, y);
    EXPECT_EQ(keys(), "Copyright;Artist;;");
    centre(kv->rows[1].dup_id, &x, &y);
    click_at(x, y);
    // The copy goes right below its source and not to the end, where the empty row still stands.
    EXPECT_EQ(keys(), "Copyright;Artist;Artist;;");
    centre(kv->rows[0].remove_id, &x, &y);
    click_at(x, y);
    EXPECT_EQ(keys(), "Artist;Artist;;");
    orv_gui_kvtable_free(&kv);
    orv_gui_tab_free(&tabs);
}

TEST_F(Library, OneScreenWithEveryLibraryWidget)
{
    build_grid();
    build_views();
    ORV_GUI_WINDOW *gwin = orv_gui_get_window(ctx, grid_win);
    // The window and the grid both lose 50 pixels, so the space between them for the title bar and
    // margins stays the same.
    gwin->h = 250;
    orv_gui_get_widget(ctx, grid)->h = 200;
    // The sort comes before the colours and the selection, so that the row numbers below are
    // applied to the sorted grid.
    orv_gui_datagrid_sort(ctx, grid, 1, 1);
    orv_gui_datagrid_set_row_color(ctx, grid, 0, al_map_rgb(240, 220, 120)); // pale: black text
    orv_gui_datagrid_set_row_color(ctx, grid, 1, al_map_rgb(60, 90, 160));
    orv_gui_datagrid_set_row_color(ctx, grid, 2, al_map_rgb(150, 60, 60));
    // Row 1 has a colour of its own and row 3 has none, so the picture shows how a selection looks
    // on both.
    orv_gui_datagrid_select_row(ctx, grid, 1, 1);
    orv_gui_datagrid_select_row(ctx, grid, 3, 1);

    const std::string cr2 = std::string(VREL_TEST_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    std::string raw = read_file(cr2);
    if (raw.size() > 4096)
        raw.resize(4096);
    if (raw.empty())
        raw = "II*\x00 no raw fetched";
    orv_gui_hexview_set_data(ctx, hex, (const unsigned char *)raw.data(), raw.size());
    orv_gui_hexview_set_editable(ctx, hex, 1);
    orv_gui_hexview_set_cursor(ctx, hex, 19);
    orv_gui_set_focus(ctx, hex);

    std::string js = read_file(std::string(VREL_TEST_FETCH_DIR) +
                               "/libjs-underscore/usr/share/javascript/underscore/underscore.js");
    if (js.empty())
        js = "var re = /a+b/g; // no script fetched\nvar x = a / b;";
    orv_gui_syntaxview_set_text(ctx, script, js.c_str());
    orv_gui_syntaxview_scroll_to_offset(ctx, script, js.find("var escapeRegExp"));
    orv_gui_syntaxview_set_text(ctx, diff,
                                "--- a/underscore.js\n+++ b/underscore.js\n@@ -852,3 +852,3 @@\n"
                                "   // When customizing `_.templateSettings`...\n-  var noMatch = /(.)^/;\n"
                                "+  var noMatch = /(?!)/;\n   var escapes = {");
    orv_gui_syntaxview_set_selection(ctx, json, 13, 23);

    int kw = orv_gui_add_window(ctx, "Key-value table", 0, 540, 640, 255);
    ORV_GUI_KVTABLE *kv = orv_gui_kvtable_create(ctx, kw, nullptr, nullptr, 28, 8);
    orv_gui_kvtable_set_row_actions(kv, 1);
    orv_gui_kvtable_add_row(kv, "Artist", "J. Doe", "who took it", 1);
    orv_gui_kvtable_add_row(kv, "Copyright", "CC BY 4.0", "licence", 0);
    orv_gui_kvtable_add_row(kv, "Keywords", "harbour, night", "", 1);

    // Skins: a striped label background and a slider drawn from bitmaps.
    int skw = orv_gui_add_window(ctx, "Skins", 650, 540, 625, 255);
    // Drawing into the bitmaps changes Allegro's current target. It is remembered here and put
    // back before the GUI draws its next frame.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    ALLEGRO_BITMAP *stripes = al_create_bitmap(64, 16), *track = al_create_bitmap(64, 8),
                   *handle = al_create_bitmap(16, 16);
    al_set_target_bitmap(stripes);
    // Eight stripes of 8 pixels fill the 64 pixel width, in two shades by turns.
    for (int i = 0; i < 8; i++)
        al_draw_filled_rectangle((float)i * 8, 0, (float)i * 8 + 8, 16,
                                 i % 2 ? al_map_rgb(70, 40, 110) : al_map_rgb(110, 60, 160));
    al_set_target_bitmap(track);
    al_clear_to_color(al_map_rgb(40, 150, 120));
    al_set_target_bitmap(handle);
    // Cleared to full transparency, so that the corners around the round handle let the track show
    // through.
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_draw_filled_circle(8, 8, 7, al_map_rgb(250, 200, 60));
    al_set_target_bitmap(target);
    int label = orv_gui_add_label(ctx, skw, "A skinned label", 0, 20, 20, 300, 40);
    orv_gui_label_set_bitmap(ctx, label, stripes);
    int slider = orv_gui_add_slider(ctx, skw, 0, nullptr, nullptr, 20, 80, 400, 30, 0, 1, 0.6);
    orv_gui_slider_set_bitmaps(ctx, slider, track, nullptr, handle, nullptr, nullptr);
    ORV_GUI_TAB_PANEL *tabs = orv_gui_tab_create(ctx, skw, nullptr, nullptr, 20, 140, 120, 28);
    orv_gui_tab_add(tabs, "Files");
    orv_gui_tab_add(tabs, "Metadata");
    orv_gui_tab_add(tabs, "History");
    orv_gui_tab_set_active(tabs, 1);
    pump();
    std::string shot = shots_dir() + "/library-widgets.png";
    EXPECT_TRUE(screenshot(shot));
    // The order matters. The table and the tabs go while their context still exists, and the
    // context goes before the bitmaps that its label and slider were given.
    orv_gui_kvtable_free(&kv);
    orv_gui_tab_free(&tabs);
    orv_gui_destroy_ctx(&ctx);
    al_destroy_bitmap(stripes);
    al_destroy_bitmap(track);
    al_destroy_bitmap(handle);
}

// A layout entry with "native" detaches an open window at once when the
// context has an event queue; the window's own display then exists.
TEST_F(Library, LayoutNativeEntryDetachesAnOpenWindow)
{
    int open = orv_gui_add_window(ctx, "Loupe", 100, 100, 320, 240);
    int closed = orv_gui_add_window(ctx, "Info", 100, 100, 320, 240);
    // The second window is closed before the layout is loaded, so its "native" entry can't take
    // effect at once.
    orv_gui_close_window(ctx, closed);
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vrel-layout-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string f = std::string(dir) + "/layout.json";
    {
        // The stream lives in a block of its own, so the file is flushed and closed before it is
        // loaded.
        std::ofstream out(f);
        out << R"({"windows":[{"title":"Loupe","state":1,"native":1,"native_w":400,"native_h":300},
                               {"title":"Info","state":0,"native":1}]})";
    }
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    pump();
    EXPECT_TRUE(orv_gui_window_is_detached(ctx, open));
    EXPECT_FALSE(orv_gui_window_is_detached(ctx, closed));
    // For the closed window the wish to be detached is only remembered.
    EXPECT_EQ(orv_gui_get_window(ctx, closed)->detach_wanted, 1);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, open);
    ASSERT_NE(d, nullptr);
    // 400 is the entry's native_w; the window itself was created 320 wide.
    EXPECT_EQ(al_get_display_width(d), 400);
    // Saved again, the detached window's entry keeps its canvas rectangle and its display's size.
    ASSERT_EQ(orv_gui_save_layout_json(ctx, f.c_str()), 0);
    if (vrel_tool_installed("jq"))
        EXPECT_EQ(shell_output("jq -c '.windows[] | select(.title == \"Loupe\") | [.native, .native_w, .x]' " + f),
                  "[1,400,100]\n");
    // The file has to go first, because rmdir() removes only an empty directory.
    std::remove(f.c_str());
    rmdir(dir);
}
