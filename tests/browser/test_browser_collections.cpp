// The filter over a catalog of real, stamped pictures; collections, stacks,
// the sort order and the filtered view catching up with arriving metadata.
// sqlite3 on the catalog file is the oracle of what the grid must show.
#include "browser_env.h"

#include <map>
#include <set>

#include "catalog/catalog_query.h"
#include "test_needs.h"

using namespace browser_test;

namespace {

// The two stamped folders of scripts/make-browser-fixture.sh, made once per
// program and removed at its end.
struct Fixture {
    std::string dir;
    bool tried = false;
    ~Fixture()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
    const std::string &get()
    {
        if (tried)
            return dir;
        tried = true;
        const char *build = getenv("VREL_BUILD_DIR");
        std::string data = std::string(build ? build : VREL_TEST_FETCH_DIR "/..") + "/testdata";
        char tmpl[] = "/tmp/vrel_fixture_XXXXXX";
        std::string made = mkdtemp(tmpl);
        std::string cmd = "sh '" VREL_TEST_DATA_DIR "/../../scripts/make-browser-fixture.sh' '" + made + "' '" +
                          data + "' >/dev/null 2>&1 && echo ok";
        if (shell_output(cmd) == "ok\n")
            dir = made;
        else
            fs::remove_all(made);
        return dir;
    }
};
Fixture fixture;

class CollectionTest : public BrowserTest {
protected:
    // The real index job, so the catalog holds what the files say.
    void real_index()
    {
        jobs_shutdown(queue);
        _jobs_forget_shutdown();
        _jobs_set_body(JOB_INDEX, saved_index);
        ASSERT_EQ(jobs_init(1, 1), 0);
        al_register_event_source(queue, jobs_event_source());
    }

    // Both fixture folders indexed, "one" open; marks spread over the rows.
    bool open_fixture()
    {
        const std::string &dir = fixture.get();
        if (dir.empty())
            return false;
        real_index();
        for (const char *f : {"two", "one"}) {
            EXPECT_GT(ui_browser_open_folder(state, (dir + "/" + f).c_str()), 0);
            settle();
            ui_browser_tick(state);
        }
        int i = 0;
        for (const std::string &line : lines(sql("SELECT id FROM files ORDER BY id;"))) {
            int64_t id = std::stoll(line);
            catalog_set_rating(state->catalog, id, i % 6);
            catalog_set_label(state->catalog, id, (i + 2) % 6);
            catalog_set_flag(state->catalog, id, i % 3 - 1);
            i++;
        }
        ui_browser_refresh(state);
        return true;
    }

    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (end > at)
                out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    std::set<std::string> shown()
    {
        std::set<std::string> out;
        for (uint64_t i = 0; i < br.count; i++)
            out.insert(br.items[i].entry.path);
        return out;
    }

    // The paths of the rows a WHERE clause over files f and folders d picks.
    std::set<std::string> expected(const std::string &where)
    {
        auto l = lines(sql("SELECT d.path || '/' || f.name FROM files f JOIN folders d ON d.id = f.folder_id WHERE " +
                           where + ";"));
        return std::set<std::string>(l.begin(), l.end());
    }

    std::string names(const std::set<std::string> &paths)
    {
        std::string out;
        for (const std::string &p : paths)
            out += fs::path(p).parent_path().filename().string() + "/" + fs::path(p).filename().string() + " ";
        return out;
    }

    int combo_index(int combo, const char *text)
    {
        for (int i = 0; i < orv_gui_combobox_get_count(ctx, combo); i++)
            if (strcmp(orv_gui_combobox_get_item_text(ctx, combo, i), text) == 0)
                return i;
        return -1;
    }

    std::vector<std::string> combo_items(int combo)
    {
        std::vector<std::string> out;
        for (int i = 0; i < orv_gui_combobox_get_count(ctx, combo); i++)
            out.push_back(orv_gui_combobox_get_item_text(ctx, combo, i));
        return out;
    }

    void press_clear()
    {
        ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)orv_gui_get_widget(ctx, br.clear_button)->kind_data;
        bd->on_click(br.clear_button, bd->on_click_user);
    }

    // Clicks as a person does: the first cell plainly, the others with Ctrl
    // (which takes the cursor's cell along); the cursor ends on the last.
    void choose(std::initializer_list<uint64_t> cells)
    {
        ui_browser_click_cell(state, *cells.begin(), 0, 0);
        if (cells.size() == 1)
            ui_browser_click_cell(state, *cells.begin(), 1, 0);
        for (auto c = cells.begin() + 1; c != cells.end(); ++c)
            ui_browser_click_cell(state, *c, 1, 0);
    }

    // The grid as text: each cell's name with its stack mark.
    std::string cells()
    {
        std::string out;
        for (uint64_t i = 0; i < br.count; i++) {
            out += br.items[i].entry.name;
            if (br.items[i].stack_size > 1)
                out += (br.items[i].stack_collapsed ? "[" : "(") + std::to_string(br.items[i].stack_size) +
                       (br.items[i].stack_collapsed ? "]" : ")");
            out += i + 1 < br.count ? " " : "";
        }
        return out;
    }
};

} // namespace

TEST_F(CollectionTest, EveryFilterShowsWhatSqliteSelects)
{
    if (!open_fixture())
        VREL_SKIP_UNFETCHED("the test data");
    // The decoder names the CR2's camera once its metadata has arrived.
    EXPECT_NE(combo_index(br.camera_combo, "EOS 30D"), -1) << testing::PrintToString(combo_items(br.camera_combo));
    ASSERT_EQ(sql("SELECT count(*) FROM files WHERE indexed = 1;"), "9\n");

    struct Case {
        int widget;
        int item;           // a combo box's item, or -1 for a text
        const char *text;   // a text field's text, or a camera's name
        const char *where;  // the same bounds in SQL
    };
    const Case cases[] = {
        {br.rating_combo, 1, nullptr, "f.rating >= 1"},
        {br.rating_combo, 2, nullptr, "f.rating >= 2"},
        {br.rating_combo, 3, nullptr, "f.rating >= 3"},
        {br.rating_combo, 4, nullptr, "f.rating >= 4"},
        {br.rating_combo, 5, nullptr, "f.rating >= 5"},
        {br.rating_combo, 6, nullptr, "f.rating = 0"},
        {br.rating_combo, 7, nullptr, "f.rating <= 1"},
        {br.rating_combo, 8, nullptr, "f.rating <= 2"},
        {br.rating_combo, 9, nullptr, "f.rating <= 3"},
        {br.rating_combo, 10, nullptr, "f.rating <= 4"},
        {br.label_combo, 1, nullptr, "f.label = 0"},
        {br.label_combo, 2, nullptr, "f.label = 1"},
        {br.label_combo, 4, nullptr, "f.label = 3"},
        {br.label_combo, 6, nullptr, "f.label = 5"},
        {br.flag_combo, 1, nullptr, "f.flag = 1"},
        {br.flag_combo, 2, nullptr, "f.flag = -1"},
        {br.flag_combo, 3, nullptr, "f.flag = 0"},
        {br.camera_combo, 0, "Bench A", "f.model = 'Bench A'"},
        {br.lens_combo, 0, "Prime 35mm", "f.lens = 'Prime 35mm'"},
        {br.iso_text, -1, "100", "f.iso = 100"},
        {br.iso_text, -1, "-800", "f.iso <= 800"},
        {br.aperture_text, -1, "2.8-8", "f.aperture BETWEEN 2.8 AND 8"},
        {br.shutter_text, -1, "0.001-1", "f.shutter BETWEEN 0.001 AND 1"},
        {br.search_text, -1, "CoFFee", "lower(f.name) LIKE '%coffee%'"},
    };
    for (int scope : {0, 1}) {
        ui_browser_set_scope(state, scope);
        const std::string in_scope = scope ? "1" : "d.path = '" + fixture.get() + "/one'";
        for (const Case &c : cases) {
            browser_clear_filter_widgets();
            if (c.item < 0)
                orv_gui_textarea_set_text(ctx, c.widget, c.text);
            else
                orv_gui_combobox_set_selected(ctx, c.widget, c.text ? combo_index(c.widget, c.text) : c.item);
            ui_browser_refresh(state);
            std::set<std::string> want = expected(in_scope + " AND " + c.where);
            EXPECT_EQ(names(shown()), names(want)) << "scope " << scope << ", " << c.where;
            EXPECT_EQ(br.hidden, expected(in_scope).size() - want.size()) << c.where;
        }
    }
    // Several bounds at once are all applied.
    browser_clear_filter_widgets();
    orv_gui_textarea_set_text(ctx, br.iso_text, "100");
    orv_gui_textarea_set_text(ctx, br.aperture_text, "5-");
    ui_browser_refresh(state);
    EXPECT_EQ(names(shown()), names(expected("f.iso = 100 AND f.aperture >= 5")));
    EXPECT_EQ(names(shown()), "one/rocket.jpg two/coffee.jpg ");
    // "Clear" empties every filter and leaves the scope.
    press_clear();
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.scope_combo), 1);
    EXPECT_EQ(br.count, 9u);
    EXPECT_EQ(br.hidden, 0u);
}

// A RAW and the JPEG its camera writes beside it name one camera: the filter
// lists it once, and choosing it shows both.
TEST_F(CollectionTest, OneCameraIsOneEntryForItsRawAndItsJpeg)
{
    const std::string &dir = fixture.get();
    if (dir.empty())
        VREL_SKIP_UNFETCHED("the test data");
    char tmpl[] = "/tmp/vrel_pair_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string pair = tmpl;
    fs::copy_file(dir + "/one/IMG_5952.CR2", pair + "/IMG_5952.CR2");
    fs::copy_file(dir + "/one/astronaut.jpg", pair + "/IMG_5952.JPG");
    EXPECT_EQ(shell_output("exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS 30D' '" + pair +
                           "/IMG_5952.JPG' && echo ok"),
              "ok\n");
    real_index();
    EXPECT_GT(ui_browser_open_folder(state, pair.c_str()), 0);
    settle();
    ui_browser_tick(state);
    ui_browser_refresh(state);
    EXPECT_EQ(sql("SELECT DISTINCT make || ' | ' || model FROM files;"), "Canon | EOS 30D\n");
    browser_fill_camera_filters(state);
    EXPECT_EQ(combo_items(br.camera_combo), (std::vector<std::string>{"Any camera", "EOS 30D"}));
    orv_gui_combobox_set_selected(ctx, br.camera_combo, combo_index(br.camera_combo, "EOS 30D"));
    ui_browser_refresh(state);
    EXPECT_EQ(br.count, 2u);
    EXPECT_EQ(br.hidden, 0u);
    fs::remove_all(pair);
}

TEST_F(CollectionTest, SortOrderIsSavedAndKeepsTheChoice)
{
    if (!open_fixture())
        VREL_SKIP_UNFETCHED("the test data");
    ui_browser_set_scope(state, 1);
    choose({2});
    int64_t chosen = br.items[2].entry.id;
    ui_browser_set_order(state, 1, 0, 1);
    EXPECT_EQ(state->settings.grid_sort, 1);
    EXPECT_EQ(state->settings.grid_group, 0);
    EXPECT_EQ(state->settings.grid_descending, 1);
    EXPECT_GT(state->settings_dirty_at, 0);
    // Newest first: the 2022 folder, then 2021; the CR2's own date sorts by the same rule.
    auto want = lines(sql("SELECT f.name FROM files f ORDER BY COALESCE(f.captured,0)=0, f.captured DESC, "
                          "f.captured_ms DESC, f.name DESC;"));
    std::vector<std::string> got;
    for (uint64_t i = 0; i < br.count; i++)
        got.push_back(br.items[i].entry.name);
    EXPECT_EQ(got, want);
    ASSERT_EQ(br.chosen_count, 1u);
    EXPECT_EQ(br.items[br.cursor].entry.id, chosen);
    EXPECT_TRUE(br.items[br.cursor].chosen);
    // A key out of range groups nothing; by 2 is by name.
    ui_browser_set_order(state, 2, 11, 0);
    EXPECT_EQ(state->settings.grid_sort, 0);
    EXPECT_EQ(state->settings.grid_group, 0);
    EXPECT_EQ(state->settings.grid_descending, 0);
    ui_browser_set_order(state, 0, 3, 5);
    EXPECT_EQ(state->settings.grid_group, 3);
    EXPECT_EQ(state->settings.grid_descending, 1);
    // Grouped by flag, picked first.
    EXPECT_EQ(br.items[0].entry.flag, 1);
    EXPECT_EQ(br.items[br.count - 1].entry.flag, -1);
}

TEST_F(CollectionTest, PlainCollectionsAddRemoveAndRefuseSmartNames)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    choose({0, 2});
    EXPECT_EQ(ui_browser_collection_add(state, "Trip"), 2);
    EXPECT_EQ(sql("SELECT c.name, c.smart, f.name FROM collection_files m JOIN collections c ON c.id = m.collection_id "
                  "JOIN files f ON f.id = m.file_id ORDER BY f.name;"),
              "Trip|0|a.jpg\nTrip|0|c.jpg\n");
    // Adding again to the same name uses it; the cursor alone when nothing is chosen.
    ui_browser_select_all(state, 0);
    ui_browser_click_cell(state, 1, 0, 0);
    ui_browser_select_all(state, 0);
    EXPECT_EQ(ui_browser_collection_add(state, "Trip"), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM collections;"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM collection_files;"), "3\n");
    // Refusals change nothing.
    ASSERT_EQ(ui_browser_save_smart(state, "Best"), 0);
    const std::string before = sql("SELECT * FROM collections; SELECT * FROM collection_files;");
    EXPECT_EQ(ui_browser_collection_add(state, "Best"), -1);
    EXPECT_EQ(ui_browser_collection_add(state, ""), -1);
    EXPECT_EQ(ui_browser_collection_add(state, nullptr), -1);
    EXPECT_EQ(ui_browser_save_smart(state, ""), -1);
    EXPECT_EQ(ui_browser_save_smart(state, "Trip"), -1); // the name is taken
    EXPECT_EQ(sql("SELECT * FROM collections; SELECT * FROM collection_files;"), before);
    // Only plain names are listed, bounded by the capacity.
    char listed[4][64];
    ASSERT_EQ(ui_browser_collection_names(listed, 4), 1);
    EXPECT_STREQ(listed[0], "Trip");
    EXPECT_EQ(ui_browser_collection_names(listed, 0), 0);
    EXPECT_EQ(combo_items(br.scope_combo),
              (std::vector<std::string>{"This folder", "All folders", "Smart: Best", "Trip"}));

    // In the scope of Trip: removing takes the picked items out.
    orv_gui_combobox_set_selected(ctx, br.scope_combo, 3);
    ui_browser_refresh(state);
    int smart = -1;
    EXPECT_GT(ui_browser_current_collection(&smart), 0);
    EXPECT_EQ(smart, 0);
    ASSERT_EQ(br.count, 3u);
    EXPECT_EQ(std::string(ui_browser_status()).rfind("Trip | ", 0), 0u) << ui_browser_status();
    choose({0, 1});
    EXPECT_EQ(ui_browser_collection_remove(state), 2);
    EXPECT_EQ(br.count, 1u);
    EXPECT_EQ(sql("SELECT f.name FROM collection_files m JOIN files f ON f.id = m.file_id;"), "c.jpg\n");
    // A smart scope takes nothing out.
    orv_gui_combobox_set_selected(ctx, br.scope_combo, 2);
    ui_browser_refresh(state);
    EXPECT_EQ(ui_browser_collection_remove(state), 0);
    EXPECT_EQ(ui_browser_current_collection(&smart), std::stoll(sql("SELECT id FROM collections WHERE name='Best';")));
    EXPECT_EQ(smart, 1);

    // Deleting the shown collection goes back to "This folder".
    orv_gui_combobox_set_selected(ctx, br.scope_combo, 3);
    ui_browser_refresh(state);
    EXPECT_EQ(ui_browser_collection_delete(state), 0);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.scope_combo), 0);
    EXPECT_EQ(sql("SELECT name FROM collections; SELECT count(*) FROM collection_files;"), "Best\n0\n");
    EXPECT_EQ(combo_items(br.scope_combo), (std::vector<std::string>{"This folder", "All folders", "Smart: Best"}));
    EXPECT_EQ(br.count, 3u);
    EXPECT_EQ(ui_browser_current_collection(&smart), 0);
    EXPECT_EQ(smart, 0);
    EXPECT_EQ(ui_browser_collection_delete(state), -1); // not in a collection
    EXPECT_EQ(ui_browser_collection_remove(state), 0);
}

TEST_F(CollectionTest, SmartPicksKeepsItsRuleAfterClearInEveryFolder)
{
    if (!open_fixture())
        VREL_SKIP_UNFETCHED("the test data");
    orv_gui_combobox_set_selected(ctx, br.flag_combo, 1);
    ui_browser_refresh(state);
    ASSERT_EQ(ui_browser_save_smart(state, "Picks"), 0);
    EXPECT_EQ(sql("SELECT name, smart, rule FROM collections;"), "Picks|1|flag=1;\n");
    // The widgets are cleared and the new collection is the scope.
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.flag_combo), 0);
    EXPECT_EQ(orv_gui_combobox_get_item_text(ctx, br.scope_combo, orv_gui_combobox_get_selected(ctx, br.scope_combo)),
              std::string("Smart: Picks"));
    const std::set<std::string> picked = expected("f.flag = 1");
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(names(shown()), names(picked)); // from both folders
    press_clear();
    EXPECT_EQ(names(shown()), names(picked));
    // Another folder opened: the rule still looks everywhere.
    ASSERT_GT(ui_browser_open_folder(state, (fixture.get() + "/two").c_str()), 0);
    EXPECT_EQ(names(shown()), names(picked));
    // Widgets narrow the rule further; they never widen it.
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 3);
    ui_browser_refresh(state);
    EXPECT_EQ(names(shown()), names(expected("f.flag = 1 AND f.rating >= 3")));
    EXPECT_EQ(br.count, 1u);
    EXPECT_EQ(br.hidden, picked.size() - br.count);
    // Deleted by another program: gone at the next reload, back to "This folder".
    // ("Keep" first, so the next new collection does not take Picks' number.)
    press_clear();
    EXPECT_EQ(ui_browser_collection_add(state, "Keep"), 1);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.scope_combo), 3);
    sql("DELETE FROM collections WHERE name = 'Picks';");
    EXPECT_EQ(ui_browser_collection_add(state, "Other"), 1);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.scope_combo), 0);
    EXPECT_EQ(combo_items(br.scope_combo),
              (std::vector<std::string>{"This folder", "All folders", "Keep", "Other"}));
    EXPECT_EQ(names(shown()), names(expected("d.path = '" + fixture.get() + "/two'")));
}

TEST_F(CollectionTest, StacksCollapseOpenAndComeApart)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 4);
    EXPECT_EQ(ui_browser_toggle_stack(state), 0); // the cursor's item is in no stack
    choose({0});
    EXPECT_EQ(ui_browser_stack_chosen(state), 0); // one is not a stack
    // Three chosen, the cursor on b: one cell "[3]" under b, cursor on it.
    choose({0, 2, 1});
    ASSERT_EQ(br.cursor, 1u);
    EXPECT_EQ(ui_browser_stack_chosen(state), 3);
    EXPECT_EQ(cells(), "b.jpg[3] d.jpg");
    EXPECT_STREQ(br.items[br.cursor].entry.name, "b.jpg");
    const std::string b = std::to_string(id_of("b.jpg"));
    EXPECT_EQ(sql("SELECT name, stack_id = " + b + " FROM files ORDER BY name;"),
              "a.jpg|1\nb.jpg|1\nc.jpg|1\nd.jpg|0\n");
    settle();
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 1 of 2 | b.jpg");
    // Open, closed again; the cursor stays on its photograph.
    EXPECT_EQ(ui_browser_toggle_stack(state), 1);
    EXPECT_EQ(cells(), "a.jpg b.jpg(3) c.jpg d.jpg");
    EXPECT_STREQ(br.items[br.cursor].entry.name, "b.jpg");
    // Closing from a member puts the cursor on the top.
    ui_browser_click_cell(state, 2, 0, 0);
    EXPECT_EQ(ui_browser_toggle_stack(state), 1);
    EXPECT_EQ(cells(), "b.jpg[3] d.jpg");
    EXPECT_STREQ(br.items[br.cursor].entry.name, "b.jpg");

    // A member leaves alone: a stack of two is left.
    ui_browser_toggle_stack(state);
    choose({2});
    EXPECT_EQ(ui_browser_unstack_chosen(state), 1);
    EXPECT_EQ(cells(), "a.jpg b.jpg(2) c.jpg d.jpg");
    EXPECT_EQ(sql("SELECT name FROM files WHERE stack_id = 0 ORDER BY name;"), "c.jpg\nd.jpg\n");
    // The top dissolves its whole stack.
    choose({1});
    EXPECT_EQ(ui_browser_unstack_chosen(state), 1);
    EXPECT_EQ(cells(), "a.jpg b.jpg c.jpg d.jpg");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE stack_id != 0;"), "0\n");
    EXPECT_EQ(ui_browser_unstack_chosen(state), 0); // none of them is in a stack
    // Stacking a top with another frame takes its members along, flat.
    choose({0, 1});
    ASSERT_EQ(ui_browser_stack_chosen(state), 2);
    EXPECT_EQ(cells(), "a.jpg b.jpg(2) c.jpg d.jpg"); // b is still open
    choose({1, 3});
    ASSERT_STREQ(br.items[br.cursor].entry.name, "d.jpg");
    EXPECT_EQ(ui_browser_stack_chosen(state), 2);
    EXPECT_EQ(cells(), "c.jpg d.jpg[3]");
    EXPECT_EQ(sql("SELECT name FROM files WHERE stack_id = " + std::to_string(id_of("d.jpg")) + " ORDER BY name;"),
              "a.jpg\nb.jpg\nd.jpg\n");
}

TEST_F(CollectionTest, AtMostSixtyFourStacksOpenAndTheLastFillsAGap)
{
    for (int i = 0; i < 65; i++)
        for (const char *s : {"a", "b"})
            touch(std::to_string(100 + i) + s + ".jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 130);
    // 65 pairs stacked in the catalog, each under its "a".
    for (int i = 0; i < 65; i++) {
        int64_t ids[] = {id_of(std::to_string(100 + i) + "a.jpg"), id_of(std::to_string(100 + i) + "b.jpg")};
        ASSERT_EQ(catalog_stack(state->catalog, ids, 2, ids[0]), 0);
    }
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 65u);
    std::vector<int64_t> tops;
    for (uint64_t i = 0; i < br.count; i++)
        tops.push_back(br.items[i].entry.id);
    for (size_t i = 0; i < tops.size(); i++) {
        ui_browser_click_cell(state, (uint64_t)ui_browser_index_of(tops[i], 0), 0, 0);
        EXPECT_EQ(ui_browser_toggle_stack(state), 1);
        EXPECT_EQ(br.expanded_count, i < 64 ? (int)i + 1 : 64);
    }
    // The 65th stays closed.
    EXPECT_EQ(br.count, 64u * 2 + 1);
    EXPECT_STREQ(br.items[br.count - 1].entry.name, "164a.jpg");
    EXPECT_TRUE(br.items[br.count - 1].stack_collapsed);
    // Closing the first moves the last entry into its place; the 65th now fits.
    int64_t first = br.expanded[0], last = br.expanded[63];
    ui_browser_click_cell(state, ui_browser_index_of(first, 0), 0, 0);
    EXPECT_EQ(ui_browser_toggle_stack(state), 1);
    EXPECT_EQ(br.expanded_count, 63);
    EXPECT_EQ(br.expanded[0], last);
    ui_browser_click_cell(state, br.count - 1, 0, 0);
    EXPECT_EQ(ui_browser_toggle_stack(state), 1);
    EXPECT_EQ(br.expanded_count, 64);
    EXPECT_FALSE(br.items[br.count - 1].stack_collapsed);
}

TEST_F(CollectionTest, NothingBeforeTheBuildOrWithoutACatalog)
{
    touch("a.jpg");
    touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    ui_browser_select_all(state, 1);
    CATALOG *cat = state->catalog;
    state->catalog = nullptr;
    EXPECT_EQ(ui_browser_collection_add(state, "x"), -1);
    EXPECT_EQ(ui_browser_save_smart(state, "x"), -1);
    EXPECT_EQ(ui_browser_collection_delete(state), -1);
    EXPECT_EQ(ui_browser_collection_remove(state), 0);
    EXPECT_EQ(ui_browser_stack_chosen(state), 0);
    EXPECT_EQ(ui_browser_unstack_chosen(state), 0);
    EXPECT_EQ(ui_browser_toggle_stack(state), 0);
    state->catalog = cat;
    ui_browser_close();
    int smart = 7;
    char names[2][64];
    EXPECT_EQ(ui_browser_current_collection(&smart), 0);
    EXPECT_EQ(smart, 0);
    EXPECT_EQ(ui_browser_collection_names(names, 2), 0);
    EXPECT_EQ(ui_browser_collection_add(state, "x"), -1);
    EXPECT_EQ(ui_browser_save_smart(state, "x"), -1);
    EXPECT_EQ(ui_browser_collection_delete(state), -1);
    EXPECT_EQ(ui_browser_stack_chosen(state), 0);
    EXPECT_EQ(ui_browser_toggle_stack(state), 0);
    ui_browser_set_order(state, 1, 2, 1);
    EXPECT_EQ(state->settings.grid_group, 0);
    EXPECT_EQ(sql("SELECT count(*) FROM collections;"), "0\n");
}

namespace {

// An index body that stamps every other file ISO 100, the rest ISO 400.
void iso_index(JOB *job, JOB_RESULT *result)
{
    CATALOG_ENTRY e;
    if (catalog_get(job->catalog, job->file_id, &e) != 0)
        return;
    // Paced, so the results arrive over several seconds of the test's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    e.iso = e.name[0] % 2 ? 100 : 400;
    e.indexed = 1;
    result->ok = catalog_put_metadata(job->catalog, &e) == 0;
}

} // namespace

TEST_F(CollectionTest, FilteredViewCatchesUpAtMostOnceASecond)
{
    for (int i = 0; i < 200; i++)
        touch(std::string(1, (char)('a' + i % 2)) + std::to_string(1000 + i) + ".jpg");
    jobs_shutdown(queue);
    _jobs_forget_shutdown();
    _jobs_set_body(JOB_INDEX, iso_index);
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    // The filter is set first: the folder opens with nothing indexed yet.
    orv_gui_textarea_set_text(ctx, br.iso_text, "100");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 200);
    ASSERT_LT(br.count, 100u);

    // One result, then a tick, every 50 ms of the test's clock.
    uint64_t last_hidden = br.hidden;
    std::vector<double> changes;
    double deadline = al_get_time() + 60;
    while (al_get_time() < deadline) {
        jobs_pump();
        ALLEGRO_EVENT ev;
        if (al_wait_for_event_timed(queue, &ev, 0.005))
            ui_browser_handle_job(state, &ev);
        clock_now += 0.05;
        ui_browser_tick(state);
        if (br.hidden != last_hidden) {
            changes.push_back(clock_now);
            last_hidden = br.hidden;
        }
        if (!br.metadata_arrived && _jobs_settled() && al_is_event_queue_empty(queue))
            break;
    }
    // The last change comes when the last result is in, whatever the time.
    ASSERT_GE(changes.size(), 3u);
    for (size_t i = 1; i + 1 < changes.size(); i++)
        EXPECT_GE(changes[i] - changes[i - 1], 1.0 - 1e-6) << "change " << i;
    EXPECT_EQ(br.hidden, std::stoull(sql("SELECT count(*) FROM files WHERE NOT (iso >= 100 AND iso <= 100);")));
    EXPECT_EQ(br.count, 100u);
    EXPECT_EQ(std::to_string(br.count) + "\n", sql("SELECT count(*) FROM files WHERE iso = 100;"));

    // Without a filter set nothing is refreshed by arriving metadata.
    browser_clear_filter_widgets();
    ui_browser_refresh(state);
    br.metadata_arrived = 1;
    const BROWSER_ITEM *items = br.items;
    ui_browser_tick(state);
    EXPECT_EQ(br.items, items);
    EXPECT_EQ(br.metadata_arrived, 0);
}

// A filter that narrows and widens again: pictures stay with the rows that
// stayed in view, and the rows that came back ask again.
TEST_F(CollectionTest, ThumbnailsFollowTheirRowsWhenAFilterWidens)
{
    for (const char *n : {"a1.jpg", "b2.jpg", "c1.jpg", "d2.jpg", "e1.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 5);
    frame();
    settle();
    std::map<std::string, ALLEGRO_BITMAP *> before;
    for (uint64_t i = 0; i < br.count; i++) {
        ASSERT_NE(br.items[i].bitmap, nullptr) << br.items[i].entry.name;
        before[br.items[i].entry.name] = br.items[i].bitmap;
    }
    orv_gui_textarea_set_text(ctx, br.search_text, "2");
    ui_browser_refresh(state);
    ASSERT_EQ(cells(), "b2.jpg d2.jpg");
    orv_gui_textarea_set_text(ctx, br.search_text, "");
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 5u);
    for (uint64_t i = 0; i < br.count; i++) {
        const std::string name = br.items[i].entry.name;
        if (name[1] == '2')
            EXPECT_EQ(br.items[i].bitmap, before[name]) << name;
        else
            EXPECT_EQ(br.items[i].bitmap, nullptr) << name;
        EXPECT_EQ(br.items[i].asked, name[1] == '2' ? 1 : 0) << name;
    }
}
