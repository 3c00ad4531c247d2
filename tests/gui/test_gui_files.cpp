// Skins, persist keys, and the theme and layout files, read back by the
// toolkit and by jq.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gui_env.h"
#include "log_capture.h"
#include "orv_gui_views_private.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Collects the command's standard output and strips newlines from its end, so one-line results
// compare directly with a literal. If popen fails the result is empty. The exit status is not
// looked at, so a failing command shows up only as text that does not match.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // The output may exceed the buffer, so blocks are appended until fread returns 0, which means
    // end of output or an error.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Gives each test its own temporary directory on top of the GUI context from GuiTest, with helpers
// to write a file there and to query one through jq.
class GuiFiles : public GuiTest {
protected:
    fs::path dir;

    void SetUp() override
    {
        GuiTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vrel-guifiles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        GuiTest::TearDown();
    }
    std::string path(const char *name) { return (dir / name).string(); }
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before the next call loads it. Existing content is truncated, and binary mode leaves the
    // bytes as given.
    void write(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    std::string jq(const std::string &filter, const std::string &file)
    {
        // The single quotes keep the shell away from the double quotes and bars inside a filter,
        // so neither the filter nor the path may contain a single quote. With -c jq prints each
        // result on one line without spaces, the form that the expected strings have.
        return run("jq -c '" + filter + "' '" + file + "'");
    }
};

TEST_F(GuiFiles, SkinSettersStoreTheirSlotsAndWarnOnAnotherKind)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    int slider = orv_gui_add_slider(ctx, win, 0, nullptr, nullptr, 0, 0, 100, 20, 0, 1, 0.5);
    int check = orv_gui_add_checkbox(ctx, win, "c", 0, nullptr, nullptr, 0, 30, 100, 20);
    int label = orv_gui_add_label(ctx, win, "l", 0, 0, 60, 100, 20);
    ALLEGRO_BITMAP *b = al_create_bitmap(4, 4);
    // Clearing acts on the current target bitmap, so the old target is remembered and put back
    // before anything else draws.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    al_set_target_bitmap(b);
    al_clear_to_color(al_map_rgb(9, 9, 9));
    al_set_target_bitmap(target);
    // The fourth of the five bitmaps is null on purpose: the checks below show that it ends up in
    // the hover slot while the track slot gets b, so the arguments are not mixed up.
    orv_gui_slider_set_bitmaps(ctx, slider, b, b, b, nullptr, b);
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)orv_gui_get_widget(ctx, slider)->kind_data;
    EXPECT_EQ(sd->skin_track, b);
    EXPECT_EQ(sd->skin_handle_hover, nullptr);
    orv_gui_label_set_bitmap(ctx, label, b);
    EXPECT_EQ(((ORV_GUI_LABEL_DATA *)orv_gui_get_widget(ctx, label)->kind_data)->bitmap, b);
    orv_gui_window_set_bitmaps(ctx, win, b, nullptr, 2);
    EXPECT_EQ(orv_gui_get_window(ctx, win)->bg_bitmap, b);
    EXPECT_EQ(orv_gui_get_window(ctx, win)->bg_mode, 2);
    {
        LogCapture log;
        // Each call below names something of another kind: a checkbox as a slider, a slider as a
        // label, and a window id that was not handed out. All arguments are null or 0, so a setter
        // that skipped its check would wipe a slot.
        orv_gui_slider_set_bitmaps(ctx, check, nullptr, nullptr, nullptr, nullptr, nullptr);
        orv_gui_label_set_bitmap(ctx, slider, nullptr);
        orv_gui_window_set_bitmaps(ctx, 999, nullptr, nullptr, 0);
        // A null context has to end in the same warning as a wrong widget, without being
        // dereferenced.
        orv_gui_dropmenu_set_bitmaps(nullptr, 5, nullptr, nullptr);
        EXPECT_TRUE(log.contains("orv_gui_slider_set_bitmaps: widget " + std::to_string(check) + " is not a slider"));
        EXPECT_TRUE(log.contains("orv_gui_label_set_bitmap: widget " + std::to_string(slider) + " is not a label"));
        EXPECT_TRUE(log.contains("orv_gui_window_set_bitmaps: window 999 not found"));
        EXPECT_TRUE(log.contains("orv_gui_dropmenu_set_bitmaps: widget 5 is not a dropmenu"));
    }
    EXPECT_EQ(sd->skin_track, b); // the wrong kind changed nothing
    std::string longer(200, 'k');
    // A key of 200 characters is cut to its first 127, so two keys that differ only after that
    // point would become equal.
    orv_gui_widget_set_persist_key(ctx, label, longer.c_str());
    EXPECT_EQ(strlen(orv_gui_widget_get_persist_key(ctx, label)), 127u);
    // Draws one frame with the skins in place. It has to come before the bitmap is destroyed,
    // because the widgets still hold the bare pointer to it.
    frame(300, 300);
    al_destroy_bitmap(b);
}

TEST_F(GuiFiles, ThemeRoundTripAndOddValues)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    int label = orv_gui_add_label(ctx, win, "l", 0, 0, 60, 100, 20);
    // Four different channel values, so that a swapped channel would show in the saved array.
    ctx->default_theme.bg_normal = al_map_rgba(10, 20, 30, 40);
    ctx->style.combobox_max_visible = 11;
    ctx->style.scroll_step = 33.5f;
    std::string f = path("theme.json");
    ASSERT_EQ(orv_gui_save_theme_json(ctx, f.c_str()), 0);
    EXPECT_EQ(jq(".theme.bg_normal", f), "[10,20,30,40]");
    EXPECT_EQ(jq(".style.combobox_max_visible", f), "11");
    // keys_unsorted keeps the order of the file, where keys would sort. A difference of 1 means
    // that shape_mode comes directly after dropmenu_max_visible.
    EXPECT_EQ(jq(".style | keys_unsorted | index(\"shape_mode\") - index(\"dropmenu_max_visible\")", f), "1");
    EXPECT_EQ(jq(".style | has(\"tooltip_delay\")", f), "false");
    // Pins the number of style entries written, so this figure changes whenever a style field is
    // added to or dropped from the saved file.
    EXPECT_EQ(jq(".style | length", f), "65");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ORV_GUI_STYLE saved = ctx->style;
    // Both the style and the theme go back to their defaults first, so the values found after
    // loading can only come from the file.
    ctx->style = orv_gui_default_style();
    ctx->default_theme = orv_gui_default_theme();
    ASSERT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), 0);
    EXPECT_EQ(ctx->style.combobox_max_visible, 11);
    EXPECT_EQ(ctx->style.scroll_step, saved.scroll_step);
    unsigned char r, g, b, a;
    // Read from the label and not from the context: loading a theme also hands it to widgets that
    // already exist.
    al_unmap_rgba(orv_gui_get_widget(ctx, label)->theme.bg_normal, &r, &g, &b, &a);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(a, 40);

    // Each value tries one odd case: channels outside 0 to 255, an array that is too short, a
    // fraction, a string where a number belongs, 1e999, which overflows a double to infinity, and
    // 1e300, which a double holds but a float does not.
    write(f, R"({"theme":{"bg_normal":[300,-1,0,255],"bg_hover":[1,2,3]},
                 "style":{"combobox_max_visible":7.9,"titlebar_h":"big","scrollbar_size":1e999,
                          "dropmenu_max_visible":1e300,"min_win_w":1e300,"grip_color":[1e300,-1e300,1e999,7]}})");
    // The current values are kept here, because the entries that count as missing must leave
    // exactly these in place.
    ALLEGRO_COLOR hover = ctx->default_theme.bg_hover;
    float titlebar = ctx->style.titlebar_h, scrollbar = ctx->style.scrollbar_size, minw = ctx->style.min_win_w;
    ASSERT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), 0);
    al_unmap_rgba(ctx->default_theme.bg_normal, &r, &g, &b, &a);
    // Channels wrap to their low eight bits and are not clamped: 300 & 0xFF is 44, and -1 & 0xFF
    // is 255.
    EXPECT_EQ((int)r, 44);
    EXPECT_EQ((int)g, 255);
    EXPECT_EQ((int)b, 0);
    EXPECT_FALSE(memcmp(&hover, &ctx->default_theme.bg_hover, sizeof hover)); // three items: unchanged
    // The fraction is cut off, not rounded: 7.9 gives 7.
    EXPECT_EQ(ctx->style.combobox_max_visible, 7);
    EXPECT_EQ(ctx->style.titlebar_h, titlebar);
    EXPECT_EQ(ctx->style.scrollbar_size, scrollbar); // infinity counts as missing
    // 1e300 is finite but beyond the float range, so a float field treats it as missing. The
    // integer field below clamps the same number to INT_MAX.
    EXPECT_EQ(ctx->style.min_win_w, minw);
    EXPECT_EQ(ctx->style.dropmenu_max_visible, INT_MAX);
    al_unmap_rgba(ctx->style.grip_color, &r, &g, &b, &a);
    EXPECT_EQ((int)r, 255); // INT_MAX & 0xFF
    EXPECT_EQ((int)g, 0);   // INT_MIN & 0xFF
    EXPECT_EQ((int)b, 0);   // not finite: 0
    EXPECT_EQ((int)a, 7);

    // Only a style: the widgets keep their own theme.
    orv_gui_get_widget(ctx, label)->theme.bg_normal = al_map_rgb(1, 2, 3);
    write(f, R"({"style":{}})");
    ASSERT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), 0);
    al_unmap_rgba(orv_gui_get_widget(ctx, label)->theme.bg_normal, &r, &g, &b, &a);
    EXPECT_EQ((int)r, 1);
    // An empty theme object still counts as a theme: the context's default theme, whose red is 44
    // from the load above, is handed to the label again and replaces the 1.
    write(f, R"({"theme":{}})");
    ASSERT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), 0);
    al_unmap_rgba(orv_gui_get_widget(ctx, label)->theme.bg_normal, &r, &g, &b, &a);
    EXPECT_EQ((int)r, 44);

    write(f, "");
    EXPECT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), -1);
    // The padding is only white space, so the JSON stays valid and the refusal comes from the
    // size. The layout loader below accepts a file with the same padding, so the two loaders do
    // not share one limit.
    std::string big = "{\"style\":{}}" + std::string(2000000, ' ');
    write(f, big);
    EXPECT_EQ(orv_gui_load_theme_json(ctx, f.c_str()), -1);
    std::string lay = path("layout.json");
    write(lay, "{\"windows\":[]}" + std::string(2000000, ' '));
    EXPECT_EQ(orv_gui_load_layout_json(ctx, lay.c_str()), 0);
    write(lay, "");
    EXPECT_EQ(orv_gui_load_layout_json(ctx, lay.c_str()), -1);
    EXPECT_EQ(orv_gui_load_theme_json(ctx, path("missing.json").c_str()), -1);
}

// The file is replaced, not rewritten in place: another hard link keeps the old text.
TEST_F(GuiFiles, WritingReplacesTheFileWhole)
{
    std::string f = path("theme.json"), other = path("other.json");
    write(f, "old");
    // Both names now refer to the same file data. Writing into that data would change what
    // other.json shows, while putting a new file under the name f leaves it alone.
    ASSERT_EQ(link(f.c_str(), other.c_str()), 0);
    ASSERT_EQ(orv_gui_save_theme_json(ctx, f.c_str()), 0);
    std::ifstream in(other);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old");
    EXPECT_EQ(orv_gui_save_layout_json(ctx, path("no/such/dir/x.json").c_str()), -1);
}

TEST_F(GuiFiles, LayoutScalesExistingAndPendingWindows)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    orv_gui_set_display_size(ctx, 1920, 1080);
    int a = orv_gui_add_window(ctx, "Alpha", 400, 300, 800, 600);
    int later = orv_gui_add_window(ctx, "Later", 400, 300, 400, 300);
    // Both windows are opened so that they are saved with state 1, which the query on the first
    // one expects.
    orv_gui_open_window(ctx, a);
    orv_gui_open_window(ctx, later);
    int pane = orv_gui_add_splitpane(ctx, a, 0, nullptr, nullptr, 0, 0, 200, 100, 0.3f);
    orv_gui_widget_set_persist_key(ctx, pane, "split");
    std::string f = path("layout.json");
    ASSERT_EQ(orv_gui_save_layout_json(ctx, f.c_str()), 0);
    EXPECT_EQ(jq("[.display_w, .display_h, (.windows | length)]", f), "[1920,1080,2]");
    EXPECT_EQ(jq(".windows[0] | [.title, .x, .y, .w, .h, .state]", f), "[\"Alpha\",400,300,800,600,1]");
    EXPECT_EQ(jq(".windows[0].widgets[0] | [.key, .kind]", f), "[\"split\",\"splitpane\"]");
    // The second window has no widget with a persist key, and then the widgets entry is left out
    // altogether instead of being written as an empty list.
    EXPECT_EQ(jq(".windows[1] | has(\"widgets\")", f), "false");

    // Another session on a display half as large; "Later" does not exist yet.
    orv_gui_destroy_ctx(&ctx);
    // The new context goes into the fixture's own ctx, so the teardown works on this one. Ids and
    // pointers from the old context must not be used any more, which is why the window is added
    // again.
    ctx = orv_gui_new_ctx(font);
    orv_gui_set_display_size(ctx, 960, 540);
    a = orv_gui_add_window(ctx, "Alpha", 0, 0, 100, 100);
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    ORV_GUI_WINDOW *wa = orv_gui_get_window(ctx, a);
    // Both factors are one half, 960/1920 and 540/1080, so the saved position 400,300 becomes
    // 200,150.
    EXPECT_FLOAT_EQ(wa->x, 200);
    EXPECT_FLOAT_EQ(wa->y, 150);
    EXPECT_FLOAT_EQ(wa->w, 800); // sizes of existing windows are not scaled
    EXPECT_FLOAT_EQ(wa->h, 540); // only limited to the display
    ASSERT_EQ(ctx->pending_layout_count, 1);
    // A window that does not exist yet waits here under its title. Unlike an existing window it
    // has its size scaled as well: 400 by 300 becomes 200 by 150.
    ORV_GUI_PENDING_GEOM *g = &ctx->pending_layout[0];
    EXPECT_STREQ(g->title, "Later");
    EXPECT_FLOAT_EQ(g->x, 200);
    EXPECT_FLOAT_EQ(g->y, 150);
    EXPECT_FLOAT_EQ(g->w, 200);
    EXPECT_FLOAT_EQ(g->h, 150);
    int pane2 = orv_gui_add_splitpane(ctx, a, 0, nullptr, nullptr, 0, 0, 200, 100, 0.5f);
    // An empty key must not claim any saved state, so the ratio stays at the 0.5 it was created
    // with.
    orv_gui_widget_set_persist_key(ctx, pane2, "");
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, pane2), 0.5f);
    // Setting the key is what restores the state: the waiting entry with this key is applied at
    // once and marked as used. The ratio went through decimal text, hence the small tolerance.
    orv_gui_widget_set_persist_key(ctx, pane2, "split");
    EXPECT_NEAR(orv_gui_splitpane_get_ratio(ctx, pane2), 0.3f, 1e-6);
    EXPECT_EQ(ctx->pending_widgets[0].used, 1);
}

TEST_F(GuiFiles, LayoutEntriesTable)
{
    orv_gui_set_display_size(ctx, 1000, 800);
    int a = orv_gui_add_window(ctx, "A", 50, 60, 300, 200);
    std::string f = path("layout.json");
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, a);

    // Saved at a width of 500 and loaded at 1000, so the horizontal factor is 2. The entry has no
    // x, so the window's present 50 is doubled to 100.
    write(f, R"({"display_w":500,"display_h":800,"windows":[{"title":"A","y":10}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_FLOAT_EQ(w->x, 100); // its own x times the width factor

    // Without saved display sizes nothing is scaled. The width of 5 is raised to the minimum of
    // 20, and the numbers that do not fit show how float and integer fields differ.
    write(f, R"({"windows":[{"title":"A","w":5,"x":1e999,"h":1e300,"state":1e300,"flags":-1e300}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_FLOAT_EQ(w->w, 20);
    EXPECT_FLOAT_EQ(w->x, 100); // infinity counts as missing
    EXPECT_FLOAT_EQ(w->h, 200); // beyond the float range: missing
    // Only the bits in 0x43 are compared, because other state bits need not follow the file.
    EXPECT_EQ(w->state & 0x43, INT_MAX & 0x43); // clamped first
    EXPECT_EQ(w->flags, INT_MIN);
    // With no known display size the minimum width is not applied either, so the 5 below stays 5.
    ctx->display_w = ctx->display_h = 0;
    write(f, R"({"windows":[{"title":"A","w":5}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_FLOAT_EQ(w->w, 5);
    // Beyond the float range: missing, also with no display size to limit it.
    write(f, R"({"display_w":1e-300,"windows":[{"title":"A","w":1e300,"x":1e300},{"title":"B","x":3,"w":1e300}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_FLOAT_EQ(w->w, 5);
    EXPECT_FLOAT_EQ(w->x, 100);
    ASSERT_EQ(ctx->pending_layout_count, 1);
    EXPECT_FLOAT_EQ(ctx->pending_layout[0].x, 3);
    // A pending entry has no window whose value it could keep, so a missing width is stored as 0.
    EXPECT_FLOAT_EQ(ctx->pending_layout[0].w, 0);
    // The steps below need a known display size again.
    ctx->display_w = 1000, ctx->display_h = 800;

    // When a title occurs twice, the window ends with the x of the second entry, 2, and not the 1
    // of the first.
    write(f, R"({"windows":[{"title":"A","x":1,"state":0},{"title":"A","x":2,"state":1}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_FLOAT_EQ(w->x, 2);

    // An object in place of the array makes the whole load fail, and the window keeps its x
    // although a matching title is inside.
    write(f, R"({"windows":{"title":"A","x":7}})");
    EXPECT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), -1);
    EXPECT_FLOAT_EQ(w->x, 2);

    // "native" without an event queue only asks for the detach.
    write(f, R"({"windows":[{"title":"A","state":1,"native":1,"native_w":640,"native_h":480}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, f.c_str()), 0);
    EXPECT_EQ(w->detach_wanted, 1);
    EXPECT_EQ(w->native_display, nullptr);
    EXPECT_FLOAT_EQ(w->native_w, 640);
    // The file gives a native size but no native position, and INT32_MIN marks that absence, since
    // 0 would be a valid coordinate.
    EXPECT_EQ(w->native_x, INT32_MIN);
}

TEST_F(GuiFiles, DataGridStatesAndSavedDuplicates)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    int a = orv_gui_add_window(ctx, "A", 0, 0, 300, 200);
    // Two windows share a title, one closed and one open, and only one entry is saved for them.
    // The window called Alone is closed too but has no namesake, so it is still saved.
    int closed = orv_gui_add_window(ctx, "Twin", 0, 0, 100, 100);
    int twin = orv_gui_add_window(ctx, "Twin", 0, 0, 100, 100);
    int alone = orv_gui_add_window(ctx, "Alone", 0, 0, 100, 100);
    orv_gui_open_window(ctx, twin);
    orv_gui_close_window(ctx, closed);
    orv_gui_close_window(ctx, alone);
    int grid = orv_gui_add_datagrid(ctx, a, nullptr, nullptr, 0, 0, 200, 100);
    for (int i = 0; i < 5; i++)
        orv_gui_datagrid_add_column(ctx, grid, "c", 50 + (float)i);
    // The order list gives the physical column for each display position: moving column 0 to
    // position 2 turns 0,1,2,3,4 into 1,2,0,3,4.
    orv_gui_datagrid_move_column(ctx, grid, 0, 2);
    orv_gui_datagrid_set_column_visible(ctx, grid, 4, 0);
    orv_gui_widget_set_persist_key(ctx, grid, "cols");
    std::string f = path("layout.json");
    ASSERT_EQ(orv_gui_save_layout_json(ctx, f.c_str()), 0);
    EXPECT_EQ(jq("[.windows[].title]", f), "[\"A\",\"Twin\",\"Alone\"]");
    EXPECT_EQ(jq(".windows[0].widgets[0] | [.ncols, .order, .visible]", f), "[5,[1,2,0,3,4],[1,1,1,1,0]]");

    std::string states = path("states.json");
    std::string order64, order100;
    // The entry of kind tree is dropped, so four of the five remain and the later ones move up:
    // index 1 is "big", 2 is "six" and 3 is "p".
    write(states, R"({"windows":[{"title":"A","widgets":[
        {"key":"cols","kind":"datagrid","ncols":5,"order":[4,3,2,1,0],"visible":[0,1,1,1,1],"width":[10,0,200,1,1]},
        {"key":"x","kind":"tree"},
        {"key":"big","kind":"datagrid","ncols":100},
        {"key":"six","kind":"datagrid","ncols":6},
        {"key":"p","kind":"splitpane"}]}]})");
    ASSERT_EQ(orv_gui_load_layout_json(ctx, states.c_str()), 0);
    ASSERT_EQ(ctx->pending_widgets_count, 4);
    // A column count of 100 is cut to 64.
    EXPECT_EQ(ctx->pending_widgets[1].ncols, 64);
    // A split pane saved without a ratio gets one half.
    EXPECT_FLOAT_EQ(ctx->pending_widgets[3].ratio, 0.5f);
    int g2 = orv_gui_add_datagrid(ctx, a, nullptr, nullptr, 0, 0, 200, 100);
    for (int i = 0; i < 5; i++)
        orv_gui_datagrid_add_column(ctx, g2, "c", 50);
    // The columns have to exist before this call, because the key applies the saved state at once
    // and only to a grid with the same number of columns.
    orv_gui_widget_set_persist_key(ctx, g2, "cols");
    EXPECT_EQ(orv_gui_datagrid_display_to_physical(ctx, g2, 0), 4);
    EXPECT_EQ(orv_gui_datagrid_display_to_physical(ctx, g2, 4), 0);
    EXPECT_EQ(orv_gui_datagrid_get_column_visible(ctx, g2, 0), 0);
    // The saved widths 10, 0 and 200 show three cases: 10 is raised to the minimum of 16, 0 leaves
    // the column at its own 50, and 200 is taken as it is.
    EXPECT_FLOAT_EQ(orv_gui_datagrid_get_column_width(ctx, g2, 0), 16);
    EXPECT_FLOAT_EQ(orv_gui_datagrid_get_column_width(ctx, g2, 1), 50);
    EXPECT_FLOAT_EQ(orv_gui_datagrid_get_column_width(ctx, g2, 2), 200);
    int g3 = orv_gui_add_datagrid(ctx, a, nullptr, nullptr, 0, 0, 200, 100);
    for (int i = 0; i < 5; i++)
        orv_gui_datagrid_add_column(ctx, g3, "c", 50);
    orv_gui_widget_set_persist_key(ctx, g3, "six"); // six columns for five: used up, nothing changed
    EXPECT_EQ(ctx->pending_widgets[2].used, 1);
    EXPECT_EQ(orv_gui_datagrid_get_column_visible(ctx, g3, 0), 1);
}

} // namespace
