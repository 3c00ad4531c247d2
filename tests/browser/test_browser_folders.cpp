// The folder tree: lazy listing, revealing, polling the disk, making and
// removing folders. The question dialog is this file's own recorder.
#include "browser_env.h"

#include "app/task.h"
#include "ui/ui_confirm.h"
#include "ui/ui_palette.h"

using namespace browser_test;

namespace {

// Each row comes back as its label behind one space per level of depth, so a single string
// comparison checks both name and place: "Home" at depth 0, "  img9" at depth 2.
std::vector<std::string> rows()
{
    const char *labels[256];
    int depths[256];
    // The limit passed here must match the size of both arrays, since the call fills them side by
    // side.
    int n = ui_browser_tree_rows(labels, depths, 256);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(std::string((size_t)depths[i], ' ') + labels[i]);
    return out;
}

// Compares the whole label with the indentation cut off, so the depth does not matter. A row of
// nothing but spaces is skipped first: substr would throw on npos.
bool has_row(const std::string &label)
{
    for (const std::string &r : rows())
        if (r.find_first_not_of(' ') != std::string::npos && r.substr(r.find_first_not_of(' ')) == label)
            return true;
    return false;
}

} // namespace

// Takes the place of the question dialog (the link wraps it): records the question.
extern "C" void __wrap_ui_confirm_ask(APP_STATE *, const char *title, const char *text, const char *yes_label,
                                      void (*on_yes)(APP_STATE *, void *), void *, const char *,
                                      void (*)(APP_STATE *, void *))
{
    asked.title = title;
    asked.text = text;
    // A question without its own label for the yes button is recorded as empty text.
    asked.yes = yes_label ? yes_label : "";
    // The callback is only stored. Nothing happens to the folder until answer_yes() runs it, so a
    // test can look at the question before the answer.
    asked.on_yes = on_yes;
    asked.count++;
}

class FolderTree : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        fs::create_directories(root + "/data"); // where the trash goes
        // The record outlives a single test, so it is emptied here; the checks for a count of 0
        // depend on that.
        asked = Asked();
    }
    void answer_yes()
    {
        // A failed ASSERT leaves only this helper and the calling test runs on, but the null
        // callback is not called.
        ASSERT_NE(asked.on_yes, nullptr);
        asked.on_yes(state, nullptr);
    }
};

// Digits are compared as numbers: plain byte order would put img10 before img9.
TEST_F(FolderTree, RootsAndNaturalOrderWithoutDotFolders)
{
    std::string x = root + "/x";
    for (const char *d : {"img10", "img9", "Img2", ".hidden"})
        fs::create_directories(x + "/" + d);
    ui_browser_refresh_tree(state);
    const char *roots[4];
    ASSERT_EQ(ui_browser_tree_roots(roots, 4), 2);
    EXPECT_EQ(std::string(roots[0]), root);
    EXPECT_STREQ(roots[1], "/");
    ASSERT_GE(ui_browser_open_folder(state, x.c_str()), 0);
    ui_browser_refresh_tree(state); // the open folder's row is expanded
    std::vector<std::string> got = rows();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "Home");
    EXPECT_EQ(got.back(), "/");
    auto x_row = std::find(got.begin(), got.end(), " x");
    ASSERT_NE(x_row, got.end());
    // With "x" the last folder under Home, everything between its row and the closing "/" must be
    // its subfolders. Comparing the whole slice also proves that .hidden has no row.
    EXPECT_EQ(std::vector<std::string>(x_row + 1, got.end() - 1),
              (std::vector<std::string>{"  Img2", "  img9", "  img10"}));
    EXPECT_STREQ(ui_browser_selected_folder(), x.c_str());
}

TEST_F(FolderTree, FolderFiveLevelsDownIsRevealedAndSelected)
{
    std::string deep = root + "/a/b/c/d/e";
    fs::create_directories(deep);
    // The tree is refreshed before the folder is opened and not after, so opening has to reveal
    // the row by itself.
    ui_browser_refresh_tree(state);
    ASSERT_GE(ui_browser_open_folder(state, deep.c_str()), 0);
    EXPECT_STREQ(ui_browser_selected_folder(), deep.c_str());
    std::vector<std::string> got = rows();
    // Five spaces for depth 5: a is at 1 below Home, e at 5.
    EXPECT_NE(std::find(got.begin(), got.end(), "     e"), got.end());
}

TEST_F(FolderTree, PollSeesNewFoldersAndFollowsADeletedOpenFolder)
{
    std::string x = root + "/x", y = x + "/y";
    fs::create_directories(y);
    ASSERT_GE(ui_browser_open_folder(state, y.c_str()), 0);
    ui_browser_refresh_tree(state);
    fs::create_directories(x + "/made-outside");
    clock_now += 1.0;
    ui_browser_tick(state);
    EXPECT_FALSE(has_row("made-outside")); // not yet: at most one poll per 2 s
    // 1.0 + 1.1 puts the clock 2.1 s past the start, just over the limit between polls.
    clock_now += 1.1;
    ui_browser_tick(state);
    EXPECT_TRUE(has_row("made-outside"));

    fs::remove_all(y);
    // The last tick polled, so the wait starts over and needs a full 2.1 s again.
    clock_now += 2.1;
    ui_browser_tick(state);
    EXPECT_STREQ(ui_browser_folder(), x.c_str());
    EXPECT_FALSE(has_row("y"));
}

TEST_F(FolderTree, NewFolderIsMadeAndOpened)
{
    std::string made = root + "/fresh";
    EXPECT_EQ(browser_make_folder(state, made.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_STREQ(ui_browser_folder(), made.c_str());
    EXPECT_STREQ(ui_browser_selected_folder(), made.c_str());
    LogCapture log;
    // Only the last part of a path is made; with its parents missing the call fails and sets the
    // status.
    EXPECT_EQ(browser_make_folder(state, (root + "/no/such/parent").c_str()), -1);
    EXPECT_STREQ(state->status, "that folder could not be made");
}

TEST_F(FolderTree, RemoveQuestionCountsWhatGoes)
{
    std::string f = root + "/shoot";
    fs::create_directories(f + "/one");
    fs::create_directories(f + "/two");
    touch("a.jpg", f);
    ASSERT_EQ(ui_browser_open_folder(state, f.c_str()), 1);
    ui_browser_ask_remove_folder(state);
    // With the setting off a full folder gets a status line and no question at all.
    EXPECT_EQ(asked.count, 0);
    EXPECT_STREQ(state->status,
                 "that folder is not empty. Settings has the switch that lets one go with what is in it");
    state->settings.delete_full_folders = 1;
    ui_browser_ask_remove_folder(state);
    EXPECT_EQ(asked.title, "Remove shoot?");
    EXPECT_EQ(asked.text, "1 file and 2 folders go to the trash with it, photographs or not.");
    EXPECT_EQ(asked.yes, "Remove");
    state->settings.delete_permanently = 1;
    // Taking away the file and one folder leaves "one" alone, which checks that "files" and
    // "folder" choose their plural separately.
    fs::remove(f + "/a.jpg");
    fs::remove(f + "/two");
    ui_browser_ask_remove_folder(state);
    EXPECT_EQ(asked.text, "0 files and 1 folder go for good with it, photographs or not.");
}

// Mend: one answer must not empty a home or a disk.
TEST_F(FolderTree, HomeAndRootAreNeverRemoved)
{
    // With this on, a refusal cannot come from the folder merely being full.
    state->settings.delete_full_folders = 1;
    for (std::string f : {root, std::string("/")}) {
        ASSERT_GE(ui_browser_open_folder(state, f.c_str()), 0) << f;
        ui_browser_ask_remove_folder(state);
        EXPECT_EQ(asked.count, 0) << f;
        EXPECT_STREQ(state->status, "the home folder and the roots stay; pick a folder inside them to remove");
        // Called directly, past the question, so the removal step has to refuse on its own too.
        browser_remove_confirmed(state);
        EXPECT_TRUE(fs::is_directory(f));
    }
}

TEST_F(FolderTree, RemovedFolderLeavesTheCatalogAndOpensItsParent)
{
    std::string f = root + "/gone";
    fs::create_directories(f);
    touch("a.jpg", f);
    state->settings.delete_full_folders = 1;
    ASSERT_EQ(ui_browser_open_folder(state, f.c_str()), 1);
    ui_browser_ask_remove_folder(state);
    answer_yes();
    EXPECT_FALSE(fs::exists(f));
    // The folder moves whole, under its own name, with its contents inside.
    EXPECT_TRUE(fs::exists(root + "/data/Trash/files/gone/a.jpg"));
    EXPECT_STREQ(state->status, "gone removed");
    EXPECT_STREQ(ui_browser_folder(), root.c_str());
    EXPECT_STREQ(ui_browser_selected_folder(), root.c_str());
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "0\n");
}

// Mend: rows are dropped only once the folder is gone.
TEST_F(FolderTree, FailedRemovalKeepsTheRows)
{
    std::string f = root + "/kept";
    fs::create_directories(f);
    touch("a.jpg", f);
    state->settings.delete_full_folders = 1;
    ASSERT_EQ(ui_browser_open_folder(state, f.c_str()), 1);
    // The rating tells a row that was kept from one that was dropped and read in again, which
    // would have lost the 5.
    ASSERT_EQ(catalog_set_rating(state->catalog, id_of("a.jpg"), 5), 0);
    // The trash cannot be made under a plain file.
    write_file(root + "/blocker", "x");
    // A directory cannot be created below a regular file, so making the trash fails whatever
    // rights the user has.
    setenv("XDG_DATA_HOME", (root + "/blocker/data").c_str(), 1);
    LogCapture log;
    ui_browser_ask_remove_folder(state);
    answer_yes();
    EXPECT_TRUE(fs::exists(f + "/a.jpg"));
    EXPECT_STREQ(state->status, "the folder could not be removed");
    EXPECT_TRUE(log.contains("remove: " + f + " could not be removed"));
    EXPECT_EQ(sql("SELECT name, rating FROM files;"), "a.jpg|5\n");
    EXPECT_STREQ(ui_browser_folder(), f.c_str());
}

TEST_F(FolderTree, RemovalHeldByATaskIsRefused)
{
    std::string f = root + "/held";
    fs::create_directories(f);
    std::string a = touch("a.jpg", f);
    state->settings.delete_full_folders = 1;
    ASSERT_EQ(ui_browser_open_folder(state, f.c_str()), 1);
    task_init();
    int task = task_create(0, "export");
    ASSERT_GT(task, 0);
    ASSERT_EQ(task_add(task, a.c_str(), nullptr), 0);
    // The hold on this one file is what blocks the removal of the folder around it.
    ASSERT_EQ(task_hold(task, a.c_str(), 0), 0);
    ui_browser_ask_remove_folder(state);
    // The question is still asked; the refusal comes only after the yes.
    answer_yes();
    EXPECT_TRUE(fs::exists(a));
    EXPECT_STREQ(state->status, "Remove cancelled");
    task_shutdown();
}

TEST_F(FolderTree, PickingARowOpensItsFolder)
{
    std::string x = root + "/x";
    fs::create_directories(x);
    touch("a.jpg", x);
    ui_browser_refresh_tree(state);
    int row = -1;
    // A row number is not a node index: row_map leads from the visible row to its node.
    for (int r = 0; r < br.tree->row_count; r++)
        if (std::string(br.tree->nodes[br.tree->row_map[r]].label) == "x")
            row = r;
    ASSERT_GE(row, 0);
    // The list box row is picked as a click picks it.
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, br.tree->listbox_id)->kind_data;
    ld->on_select(br.tree->listbox_id, row, 1, ld->on_select_user);
    EXPECT_STREQ(ui_browser_folder(), x.c_str());
    // The one photograph in x shows that its frames were loaded, not just its path set.
    EXPECT_EQ(ui_browser_frame_count(), 1u);
}

TEST_F(FolderTree, TreeLaysOutWithItsButtonsBelow)
{
    ui_browser_set_tree_rect(state, 0, 40, 230, 600);
    ORV_GUI_WIDGET *list = orv_gui_get_widget(ctx, br.tree->listbox_id);
    ORV_GUI_WIDGET *fresh = orv_gui_get_widget(ctx, br.new_button);
    ORV_GUI_WIDGET *remove = orv_gui_get_widget(ctx, br.remove_button);
    // Each button takes 34 from the height, 30 for itself and 4 for the gap, which leaves 532 for
    // the list.
    EXPECT_FLOAT_EQ(list->h, 600 - 2 * 34);
    EXPECT_FLOAT_EQ(fresh->y, 40 + 532 + 4);
    // This comes to 610, so with its height of 30 the button ends at 640, the bottom of the
    // rectangle (40 + 600).
    EXPECT_FLOAT_EQ(remove->y, 40 + 532 + 30 + 8);
    EXPECT_FLOAT_EQ(remove->h, 30);
    // Too low for the buttons: the list takes it all, the buttons stay.
    ui_browser_set_tree_rect(state, 0, 40, 230, 90);
    EXPECT_FLOAT_EQ(list->h, 90);
    // Still the 40 + 532 + 4 of the first layout: the button was not moved.
    EXPECT_FLOAT_EQ(fresh->y, 576);
}
