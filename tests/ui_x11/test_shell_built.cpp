// The shell built in this process on a real display: its windows, the
// second build, the tasks button's summary, the status label and what a fold
// does to the photograph window. Needs an X server (make test runs one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <sqlite3.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "dng_builder.h"
#include "app/workspace.h"
#include "platform/vrel_font.h"
#include "log_capture.h"
#include "orv_clipboard.h"
#include "orv_gui.h"
#include "orv_str.h"
#include "ui/ui_palette.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_export_private.h"
#include "ui/ui_output.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"
#include "ui/ui_hdr.h"
#include "ui/ui_start.h"
#include "orv_gui_color.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "test_needs.h"

namespace {

APP_STATE *app = nullptr;
std::string home;
// Column 2 as the build laid it out, before any case moved a column.
int built_rc = -1;
float built_column[4];

// Built once: the shell is one record for the whole process.
class ShellBuilt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/vrel_shell_built_XXXXXX";
        const std::string root = mkdtemp(tmpl);
        home = root;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1); // the system's DejaVu for the interface font
        if (!getenv("DISPLAY") || !al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_font_addon() ||
            !al_init_ttf_addon() || !al_init_primitives_addon())
            return;
        al_set_app_name("vantrel");
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_RESIZABLE);
        ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
        if (!display)
            return;
        APP_OPTIONS options;
        app_cli_defaults(&options);
        app = app_state_new(&options);
        app->display = display;
        app->font = vrel_font_at(14);
        app->gui = orv_gui_new_ctx(app->font);
        if (apply_ui_scale(app, 1) != 0)
            return;
        theme_apply(app->gui, theme_get(9));
        if (ui_shell_build(app) != 0)
            app = nullptr;
        else
            built_rc = ui_shell_column_rect(2, &built_column[0], &built_column[1], &built_column[2], &built_column[3]);
    }
    // Each case runs in a process of its own: its home goes with it.
    static void TearDownTestSuite()
    {
        // A press in a text field starts the clipboard's thread, which must not outlive main.
        orv_clipboard_destroy();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    void SetUp() override
    {
        if (!app)
            VREL_SKIP_NO_DISPLAY("no display to build the shell on");
        task_init();
    }
    void TearDown() override
    {
        if (app)
            task_shutdown();
    }
    std::string tasks_label() { return orv_gui_button_get_label(app->gui, ui_shell_tasks_widget()); }
    ORV_GUI_WIDGET *widget(int id) { return orv_gui_get_widget(app->gui, id); }
    std::string dialog_label(int which) { return orv_gui_label_get_text(app->gui, ui_confirm_label_widget(which)); }
    std::string button(int id) { return orv_gui_button_get_label(app->gui, id); }
    // The menu's entries, "-" after an entry for its separator line.
    std::vector<std::string> entries(int menu)
    {
        const auto *data = (const ORV_GUI_DROPMENU_DATA *)widget(menu)->kind_data;
        std::vector<std::string> out;
        for (size_t i = 0; i < data->count; i++) {
            out.push_back(data->entries[i].text);
            if (data->entries[i].separator_after)
                out.push_back("-");
        }
        return out;
    }
    std::string keys(int action)
    {
        char text[64] = "";
        shortcut_binding_text(&app->shortcuts, action, text, sizeof text);
        return text;
    }
    // What jq, not the program's reader, finds in the saved settings.
    std::string jq(const std::string &filter)
    {
        const std::string cmd = "jq -c '" + filter + "' '" + home + "/config/vantrel/settings.json' 2>&1";
        FILE *pipe = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (pipe && fgets(buf, sizeof buf, pipe))
            out += buf;
        if (pipe)
            pclose(pipe);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

int take_item(int, const char *, const EDIT_PARAMS *, int, int, void *) { return 0; }

TEST_F(ShellBuilt, WindowsAndColumnsAfterTheBuild)
{
    for (int kind : {0, 1, 2, 6})
        EXPECT_GE(ui_shell_window(kind), 0) << kind;
    EXPECT_EQ(ui_shell_window(7), -1);
    LogCapture log;
    EXPECT_EQ(ui_shell_build(app), -1);
    EXPECT_TRUE(log.contains("ui_shell_build called twice")) << log.text();
    ASSERT_EQ(built_rc, 0);
    EXPECT_FLOAT_EQ(built_column[1], 30);
    EXPECT_FLOAT_EQ(built_column[3], 800 - 30 - 22 - 30);
    EXPECT_NEAR(built_column[0], 409.6f, 0.01f);
    float x, y, w, h;
    EXPECT_EQ(ui_shell_column_rect(4, &x, &y, &w, &h), -1);
    EXPECT_EQ(app->gui->display_w, 1280);
}

TEST_F(ShellBuilt, TheTasksButtonSummarisesTheList)
{
    task_set_dispatch(take_item, nullptr);
    task_set_capacity(4);
    auto start = [](int kind, int items) {
        const int t = task_create(kind, "t");
        for (int i = 0; i < items; i++)
            task_add(t, ("/p/" + std::to_string(i)).c_str(), nullptr);
        task_start(t);
        return t;
    };
    ui_shell_tasks_sync(app);
    EXPECT_EQ(tasks_label(), "Tasks: idle");
    const int cache = start(TASK_CACHE, 3);
    task_pump();
    task_item_done(cache, 1);
    ui_shell_tasks_sync(app);
    EXPECT_EQ(tasks_label(), "Tasks: caching 1/3") << "a prefill alone is caching, not running";
    start(TASK_EXPORT, 2);
    start(TASK_EXPORT, 2);
    const int paused = start(TASK_BACKUP, 2);
    task_pause(paused);
    task_pump();
    ui_shell_tasks_sync(app);
    EXPECT_EQ(tasks_label(), "Tasks: 1 running, 1 waiting, 1 paused, caching");
    EXPECT_TRUE(orv_gui_button_is_toggled(app->gui, ui_shell_tasks_widget()));
}

TEST_F(ShellBuilt, TheRightStatusLabelShowsOnlyWithText)
{
    const int right = ui_shell_status_widget(1);
    // Start from an empty status, whatever an earlier case left there.
    app_state_set_status(app, "");
    ui_shell_refresh(app);
    ui_shell_relayout(app);
    app_state_set_status(app, "something to say");
    app->relayout = 0;
    ui_shell_refresh(app);
    EXPECT_EQ(app->relayout, 1) << "the right label needs room now";
    ui_shell_relayout(app);
    EXPECT_TRUE(widget(right)->visible);
    EXPECT_STREQ(orv_gui_label_get_text(app->gui, right), "something to say");
    EXPECT_NEAR(widget(right)->x, 0.55f * 1280, 0.01f);
    app_state_set_status(app, "");
    ui_shell_refresh(app);
    ui_shell_relayout(app);
    EXPECT_FALSE(widget(right)->visible);
}

TEST_F(ShellBuilt, FoldingThePhotographClosesItsWindowAndShowsATab)
{
    const int preview = ui_shell_window(6);
    toggle_column(app, 2);
    ui_shell_relayout(app);
    EXPECT_FALSE(orv_gui_window_is_open(app->gui, preview));
    EXPECT_FALSE(widget(ui_shell_preview_fold_widget())->visible);
    float x, w;
    ASSERT_EQ(ui_shell_column_rect(2, &x, nullptr, &w, nullptr), 0);
    EXPECT_FLOAT_EQ(w, 20);
    toggle_column(app, 2);
    ui_shell_relayout(app);
    EXPECT_TRUE(orv_gui_window_is_open(app->gui, preview));
    EXPECT_TRUE(widget(ui_shell_preview_fold_widget())->visible);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, preview);
    ASSERT_EQ(ui_shell_column_rect(2, &x, nullptr, &w, nullptr), 0);
    EXPECT_GT(win->x, x);
    EXPECT_LT(win->x + win->w, x + w);
    EXPECT_FLOAT_EQ(win->y, 60) << "below the toolbar and the filter bar";
}

TEST_F(ShellBuilt, DetachingThePhotographMovesItsFoldButton)
{
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    orv_gui_set_event_queue(app->gui, queue);
    ui_shell_detach_preview(app, 1);
    if (!ui_shell_preview_detached(app)) {
        orv_gui_set_event_queue(app->gui, nullptr);
        al_destroy_event_queue(queue);
        GTEST_SKIP() << "no second display here: " << app->status;
    }
    EXPECT_EQ(app->settings.detach_preview, 1);
    ui_shell_relayout(app);
    EXPECT_FALSE(widget(ui_shell_preview_fold_widget())->visible) << "the window's own button hides";
    // The content window's photograph button shows at the column's right edge.
    float x, w;
    ASSERT_EQ(ui_shell_column_rect(2, &x, nullptr, &w, nullptr), 0);
    const ORV_GUI_WIDGET *third = widget(ui_shell_state()->folds[2]);
    EXPECT_TRUE(third->visible);
    EXPECT_STREQ(orv_gui_button_get_label(app->gui, third->id), ">");
    EXPECT_GT(third->x, x);
    EXPECT_LE(third->x + third->w, x + w);
    ui_shell_detach_preview(app, 0);
    EXPECT_EQ(ui_shell_preview_detached(app), 0);
    EXPECT_EQ(app->settings.detach_preview, 0);
    ui_shell_relayout(app);
    EXPECT_TRUE(widget(ui_shell_preview_fold_widget())->visible);
    orv_gui_set_event_queue(app->gui, nullptr);
    al_destroy_event_queue(queue);
}

TEST_F(ShellBuilt, TheQuitQuestionListsWhatQuittingCancels)
{
    task_set_dispatch(take_item, nullptr);
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> tasks; // kind, items
        const char *title, *text, *go, *other;
    } cases[] = {
        {"nothing running", {}, "Leave Vantrel?", "Every edit is already written beside its photograph.", "Quit",
         nullptr},
        {"a prefill is never listed", {{TASK_CACHE, 3}}, "Leave Vantrel?",
         "Every edit is already written beside its photograph.", "Quit", nullptr},
        {"two exports and a move", {{TASK_EXPORT, 2}, {TASK_MOVE, 1}, {TASK_EXPORT, 1}},
         "Quitting cancels 2 exports, a move.", "3 photographs not written yet; what is written stays.",
         "Quit anyway", "Show the tasks"},
        {"one sheet of one photograph, a gallery", {{TASK_GALLERY, 2}, {TASK_SHEET, 1}},
         "Quitting cancels a gallery, a contact sheet.", "1 photograph not written yet; what is written stays.",
         "Quit anyway", "Show the tasks"},
        {"a back up writes no photographs", {{TASK_BACKUP, 4}, {TASK_AUTO, 1}, {TASK_AUTO, 1}},
         "Quitting cancels a back up, 2 sets of auto settings being worked out.", "What is already written stays.",
         "Quit anyway", "Show the tasks"},
    };
    for (const Case &c : cases) {
        task_shutdown();
        task_init();
        task_set_dispatch(take_item, nullptr);
        for (auto [kind, items] : c.tasks) {
            const int t = task_create(kind, "t");
            for (int i = 0; i < items; i++)
                task_add(t, ("/p/" + std::to_string(i)).c_str(), nullptr);
        }
        app->running = 1;
        ui_shell_request_quit(app);
        ASSERT_TRUE(ui_confirm_pending(app, on_quit_confirmed)) << c.what;
        EXPECT_EQ(dialog_label(0), c.title) << c.what;
        EXPECT_EQ(dialog_label(1), c.text) << c.what;
        EXPECT_EQ(button(ui_confirm_go_widget()), c.go) << c.what;
        if (c.other) {
            EXPECT_TRUE(widget(ui_confirm_other_widget())->visible) << c.what;
            EXPECT_EQ(button(ui_confirm_other_widget()), c.other) << c.what;
        }
        EXPECT_EQ(app->running, 1) << c.what << ": asking does not quit";
        ui_confirm_close(app);
    }
}

TEST_F(ShellBuilt, AskingToQuitASecondTimeQuitsAtOnce)
{
    app->running = 1;
    LogCapture log;
    ui_shell_request_quit(app);
    EXPECT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(app->running, 1);
    ui_shell_request_quit(app);
    EXPECT_EQ(app->running, 0);
    EXPECT_FALSE(ui_confirm_is_open(app)) << "the question goes with the program";
    EXPECT_TRUE(log.contains("quit: asked")) << log.text();
    // Another question open does not count as the quit question.
    app->running = 1;
    ui_confirm_ask(app, "Something else?", "", "Go", nullptr, nullptr, nullptr, nullptr);
    ui_shell_request_quit(app);
    EXPECT_EQ(app->running, 1);
    EXPECT_TRUE(ui_confirm_pending(app, on_quit_confirmed));
    on_quit_confirmed(app, nullptr);
    EXPECT_EQ(app->running, 0);
    ui_confirm_close(app);
    app->running = 1;
}

TEST_F(ShellBuilt, TheMenusListTheirEntriesInOrder)
{
    const SHELL_STATE *shell = ui_shell_state();
    EXPECT_EQ(entries(shell->file_menu),
              (std::vector<std::string>{"Open image...", "Import from a card...", "Close image", "-",
                                        "Export... (Ctrl+E)", "Contact sheet...", "Web gallery...", "Timelapse...",
                                        "-", "Image stack...", "Image stack from a file...", "-", "Quit (Ctrl+Q)"}));
    EXPECT_EQ(entries(shell->view_menu),
              (std::vector<std::string>{"Folders", "Thumbnails", "Preview (L)", "Adjustments", "Panel sections...",
                                        "-", "Tasks...", "File metadata...", "-", "Shortcuts...", "Plugins...",
                                        "Models...", "Libraries...", "Settings..."}));
    EXPECT_EQ(entries(ui_shell_help_menu()),
              (std::vector<std::string>{"Documentation", "Your keys, as bound", "About"}));
    LogCapture log;
    on_menu_entry(shell->file_menu, 0, 99, app);
    EXPECT_TRUE(log.contains("unknown menu tag 99")) << log.text();
}

TEST_F(ShellBuilt, WorkspacesAreListedAppliedSavedAndDeleted)
{
    const int menu = ui_shell_workspace_menu();
    ASSERT_GE(menu, 0);
    on_workspace_open(menu, app);
    ASSERT_FALSE(keys(5).empty()) << "the first workspace has a key by default";
    EXPECT_EQ(entries(menu), (std::vector<std::string>{"Browse (" + keys(5) + ")", "Develop (" + keys(6) + ")",
                                                       "Browse, no preview (" + keys(7) + ")",
                                                       "Save the layout as..."}));
    EXPECT_EQ(ui_shell_apply_workspace(app, 0), 1);
    EXPECT_STREQ(app->status, "Workspace: Browse");
    EXPECT_EQ(ui_shell_apply_workspace(app, 3), 0) << "none saved yet";

    struct Refusal {
        const char *name, *status;
    } refusals[] = {
        {"Develop", "Develop is built in and keeps its layout; pick another name"},
        {"   ", "A workspace needs a name"},
    };
    for (const Refusal &r : refusals) {
        on_workspace_named(app, r.name, nullptr);
        EXPECT_STREQ(app->status, r.status) << r.name;
    }
    on_workspace_named(app, "Mine", nullptr);
    EXPECT_STREQ(app->status, ("Saved workspace Mine, " + keys(8)).c_str());
    EXPECT_EQ(jq("[.workspaces[].name]"), "[\"Mine\"]");
    on_workspace_open(menu, app);
    std::vector<std::string> listed = entries(menu);
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed[3], "Mine (" + keys(8) + ")");
    EXPECT_EQ(listed[5], "Delete Mine...");

    // Up to sixteen saved; the tenth and later have no key and no key text.
    for (int i = 2; i <= 16; i++)
        on_workspace_named(app, ("Layout " + std::to_string(i)).c_str(), nullptr);
    EXPECT_STREQ(app->status, "Saved workspace Layout 16");
    on_workspace_named(app, "One too many", nullptr);
    EXPECT_STREQ(app->status, "Already 16 saved workspaces; delete one first");
    on_workspace_named(app, "Layout 16", nullptr);
    EXPECT_STREQ(app->status, "Saved workspace Layout 16") << "a saved name is replaced, not refused";
    EXPECT_EQ(jq(".workspaces | length"), "16");
    on_workspace_open(menu, app);
    listed = entries(menu);
    EXPECT_EQ(listed[18], "Layout 16");
    EXPECT_EQ(listed[19], "Save the layout as...");
    EXPECT_EQ(listed.size(), 19u + 1 + 16);

    ask_workspace_delete(app, 1);
    EXPECT_FALSE(ui_confirm_is_open(app)) << "a built-in one is not deleted";
    ask_workspace_delete(app, 3);
    ASSERT_TRUE(ui_confirm_pending(app, on_workspace_delete));
    EXPECT_EQ(dialog_label(0), "Delete workspace Mine?");
    EXPECT_EQ(dialog_label(1), "The layout on screen stays as it is.");
    ui_confirm_close(app);
    on_workspace_delete(app, nullptr);
    EXPECT_STREQ(app->status, "Deleted workspace Mine");
    EXPECT_EQ(jq("[.workspaces[].name] | index(\"Mine\")"), "null");
    EXPECT_EQ(jq(".workspaces | length"), "15");

    // Settings that cannot be written: said, and the workspace is kept in memory.
    const std::string dir = home + "/config/vantrel";
    ASSERT_EQ(rename(dir.c_str(), (dir + ".away").c_str()), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/settings.json").c_str(), 0700), 0);
    on_workspace_named(app, "Unsaved", nullptr);
    EXPECT_STREQ(app->status, "the settings could not be saved");
    EXPECT_GE(workspace_find(&app->settings, "Unsaved"), 3);
    EXPECT_EQ(ui_shell_apply_workspace(app, 0), 1);
    EXPECT_STREQ(app->status, "the settings could not be saved");
    ask_workspace_delete(app, workspace_find(&app->settings, "Unsaved"));
    on_workspace_delete(app, nullptr);
    EXPECT_STREQ(app->status, "the settings could not be saved");
    ui_confirm_close(app);
    rmdir((dir + "/settings.json").c_str());
    rmdir(dir.c_str());
    rename((dir + ".away").c_str(), dir.c_str());
    while (workspace_count(&app->settings) > WORKSPACE_BUILTIN)
        workspace_delete(&app->settings, WORKSPACE_BUILTIN);
}

TEST_F(ShellBuilt, RefusedOutputsSayWhyAndLeaveNoTask)
{
    struct Case {
        const char *what;
        void (*run)(APP_STATE *);
        const char *status;
    } cases[] = {
        {"a sheet of nothing", ui_shell_run_contact_sheet,
         "select the photographs for the contact sheet in the grid first"},
        {"a gallery of nothing", ui_shell_run_gallery, "select the photographs for the gallery in the grid first"},
        {"a missing preset", [](APP_STATE *a) { run_export_preset(a, "No such preset"); },
         "there is no export preset called No such preset"},
    };
    // Nothing in the grid, whatever an earlier case browsed: with a photograph
    // there the sheet would open the file chooser and wait on it.
    app->view = 0;
    ASSERT_EQ(jobs_init(1, 1), 0);
    const std::string empty = home + "/nothing-here";
    mkdir(empty.c_str(), 0755);
    int code = 0;
    app->catalog = catalog_open((home + "/nothing-here.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, empty.c_str()), 0);
    ASSERT_EQ(ui_browser_export_count(0), 0u);
    for (const Case &c : cases) {
        app_state_set_status(app, "");
        c.run(app);
        EXPECT_STREQ(app->status, c.status) << c.what;
        EXPECT_EQ(task_count(), 0) << c.what;
    }
    catalog_close(&app->catalog);
    jobs_shutdown(nullptr);
}

// A sheet or gallery made without some of its photographs says so beside
// the success, with the first one's reason.
TEST_F(ShellBuilt, AnOutputThatLeftPhotographsOutSaysSo)
{
    const struct {
        void (*done)(APP_STATE *, JOB_RESULT *);
        const char *message;
        const char *status;
    } cases[] = {
        {ui_shell_gallery_done, "1 photograph left out, IMG_0003.CR2: the photograph could not be read",
         "web gallery written to web; 1 photograph left out, IMG_0003.CR2: the photograph could not be read"},
        {ui_shell_sheet_done, "2 photographs left out, a.jpg: it could not be read",
         "contact sheet written to sheet.jpg; 2 photographs left out, a.jpg: it could not be read"},
        {ui_shell_gallery_done, "", "web gallery written to /tmp/out/web"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        JOB_RESULT r;
        memset(&r, 0, sizeof r);
        r.ok = 1;
        snprintf(r.text, sizeof r.text, "%s", c.done == ui_shell_sheet_done ? "/tmp/out/sheet.jpg" : "/tmp/out/web");
        snprintf(r.message, sizeof r.message, "%s", c.message);
        c.done(app, &r);
        EXPECT_STREQ(app->status, c.status);
        // The notice gives the reason whole, which the status bar may cut.
        EXPECT_EQ(ui_confirm_is_open(app) != 0, c.message[0] != '\0');
        if (c.message[0]) {
            const char *told = orv_gui_label_get_text(app->gui, ui_confirm_label_widget(1));
            EXPECT_STREQ(told ? told : "", c.message);
        }
        ui_confirm_close(app);
    }
    app_state_set_status(app, "");
}

TEST_F(ShellBuilt, AStatusMessageDoesNotOutliveItsPhotograph)
{
    ASSERT_EQ(jobs_init(1, 1), 0);
    const std::string a = home + "/a.dng", b = home + "/b.dng";
    ASSERT_TRUE(write_bytes(a, dng_build(DngSpec{})));
    ASSERT_TRUE(write_bytes(b, dng_build(DngSpec{})));
    app->view = 1;
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0);
    ui_shell_refresh(app);
    app_state_set_status(app, "a message about a");
    ui_shell_refresh(app);
    EXPECT_STREQ(app->status, "a message about a");
    ASSERT_EQ(ui_develop_open(app, b.c_str()), 0);
    ui_shell_refresh(app);
    EXPECT_STREQ(app->status, "") << "a's message went with a";
    app_state_set_status(app, "a message set after the move");
    ui_shell_refresh(app);
    ui_shell_refresh(app);
    EXPECT_STREQ(app->status, "a message set after the move");
    EXPECT_STREQ(orv_gui_label_get_text(app->gui, ui_shell_status_widget(1)), "a message set after the move");
    ui_develop_close(app);
    app->view = 0;
    jobs_shutdown(nullptr);
}

TEST_F(ShellBuilt, CloseImageReturnsToBrowsing)
{
    app->view = 1;
    app_state_set_status(app, "something about the photograph");
    on_menu_entry(ui_shell_state()->file_menu, 2, 2, app);
    EXPECT_EQ(app->view, 0);
    EXPECT_STREQ(app->status, "");
    ui_shell_refresh(app);
    EXPECT_STREQ(orv_gui_label_get_text(app->gui, ui_shell_state()->placeholder),
                 "Nothing open. Use File > Open image to choose a RAW file.");
}

} // namespace

// ---- the shell's events ----

namespace {

ALLEGRO_EVENT key_event(int keycode, int mods = 0)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = keycode;
    e.keyboard.modifiers = (unsigned)mods;
    return e;
}

ALLEGRO_EVENT mouse_event(int type, float x, float y, int button = 1)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = (ALLEGRO_EVENT_TYPE)type;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    e.mouse.button = (unsigned)button;
    e.mouse.display = app ? app->display : nullptr;
    return e;
}

void unfold_all(void)
{
    app->settings.fold_folders = app->settings.fold_thumbs = app->settings.fold_preview = app->settings.fold_panel = 0;
    ui_shell_relayout(app);
}

} // namespace

TEST_F(ShellBuilt, EscapeClosesTheInnermostThingFirst)
{
    shortcut_defaults(&app->shortcuts);
    unfold_all();
    ALLEGRO_EVENT esc = key_event(ALLEGRO_KEY_ESCAPE);
    ORV_GUI_COLOR_PICKER *picker = (ORV_GUI_COLOR_PICKER *)app->color_picker;
    ASSERT_NE(picker, nullptr);
    const float rgba[4] = {1, 0, 0, 1};

    struct Case {
        const char *what;
        int view;
        bool picker;
        int want_view;
        bool want_picker, want_quit;
    } cases[] = {
        {"the colour picker closes alone", 1, true, 1, false, false},
        {"the loupe goes back to the grid", 1, false, 0, false, false},
        {"the grid with nothing open asks to quit", 0, false, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->running = 1;
        app->view = c.view;
        if (c.picker)
            orv_gui_color_picker_open(picker, "Colour", rgba, nullptr, nullptr);
        EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
        EXPECT_EQ(app->view, c.want_view);
        EXPECT_EQ(orv_gui_color_picker_is_open(picker) != 0, c.want_picker);
        EXPECT_EQ(app->running == 0 || ui_confirm_is_open(app), c.want_quit);
        if (ui_confirm_is_open(app))
            ui_confirm_close(app);
    }
    app->running = 1;
}

TEST_F(ShellBuilt, EscapeClosesTheOutputWindowsBeforeTheView)
{
    shortcut_defaults(&app->shortcuts);
    ALLEGRO_EVENT esc = key_event(ALLEGRO_KEY_ESCAPE);
    app->running = 1;
    app->view = 1;
    ui_output_open_sheet(app);
    ui_output_open_gallery(app);
    ASSERT_TRUE(ui_output_is_open(app));
    EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
    EXPECT_FALSE(ui_output_is_open(app)) << "both windows close together";
    EXPECT_EQ(app->view, 1);
    EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
    EXPECT_EQ(app->view, 0);
    app->running = 1;
}

TEST_F(ShellBuilt, EscapeClosesTheExportWindowBeforeLeavingTheLoupe)
{
    shortcut_defaults(&app->shortcuts);
    ALLEGRO_EVENT esc = key_event(ALLEGRO_KEY_ESCAPE);
    app->running = 1;
    app->view = 1;
    ui_export_toggle(app);
    ASSERT_TRUE(ui_export_is_open(app));
    EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
    EXPECT_FALSE(ui_export_is_open(app));
    EXPECT_EQ(app->view, 1);
    app->view = 0;
    app->running = 1;
}

// Input as the main loop hands it on: the shell first, then the toolkit.
static void feed_as_the_loop_does(ALLEGRO_EVENT e)
{
    if (e.type == ALLEGRO_EVENT_KEY_CHAR)
        e.keyboard.display = app->display;
    if (!ui_shell_handle_event(app, &e))
        orv_gui_process_event(app->gui, e);
}

static void press_at(float x, float y)
{
    for (int type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP})
        feed_as_the_loop_does(mouse_event(type, x, y));
}

static bool press_widget(int id)
{
    float x, y, w, h;
    if (!orv_gui_widget_is_visible(app->gui, id) || !orv_gui_widget_screen_rect(app->gui, id, &x, &y, &w, &h))
        return false;
    press_at(x + w / 2, y + h / 2);
    return true;
}

// The catalog another program held at start-up: once it lets go, Try again
// lists the folder, and the status line no longer says the catalog is in use.
TEST_F(ShellBuilt, TryAgainOnACatalogLetGoTakesBackTheHeldStatus)
{
    const std::string data = home + "/data/vantrel", db = data + "/catalog.db", folder = home + "/held-photos";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/a.jpg") << "not really a picture";
    int code = 0;
    CATALOG *made = catalog_open(db.c_str(), &code);
    ASSERT_NE(made, nullptr);
    catalog_close(&made);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO folders(path) VALUES('/held');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    ASSERT_EQ(jobs_init(1, 1), 0);
    ASSERT_EQ(app->catalog, nullptr);
    snprintf(app->options.open_path, sizeof app->options.open_path, "%s", folder.c_str());
    open_catalog(app);
    ASSERT_EQ(app->catalog_code, CATALOG_ERR_LOCKED);
    open_initial_path(app);
    EXPECT_NE(std::string(app->status).find("in use"), std::string::npos) << app->status;
    offer_catalog_remedy(app);
    ASSERT_EQ(button(ui_confirm_go_widget()), "Try again");
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(press_widget(ui_confirm_go_widget()));
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_NE(ui_browser_folder(), nullptr);
    EXPECT_EQ(std::string(ui_browser_folder()), folder);
    EXPECT_EQ(ui_browser_frame_count(), 1u);
    EXPECT_STREQ(app->status, "the catalog is free again");
    app->options.open_path[0] = '\0';
    // The folder's index jobs write to the catalog: they end first.
    jobs_shutdown(nullptr);
    catalog_close(&app->catalog);
}

// Escape closes the Export window as its Close button and its title bar's
// cross do, wherever the focus is in it: the window shuts and takes the
// focus with it, what was typed waits for the next opening, no export
// starts and the grid stays.
TEST_F(ShellBuilt, EscapeClosesTheExportWindowAsCloseDoes)
{
    shortcut_defaults(&app->shortcuts);
    enum How { ESCAPE, CLOSE, CROSS };
    struct Case {
        const char *what;
        int tabs; /* Tab presses after the Name field takes the focus */
        bool on_export;
        How how;
    } cases[] = {
        {"the Close button", 0, false, CLOSE},
        {"the title bar's cross", 0, false, CROSS},
        {"Escape in the Name field", 0, false, ESCAPE},
        {"Escape on the list after it", 1, false, ESCAPE},
        {"Escape on the Export button", 0, true, ESCAPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->running = 1;
        app->view = 0;
        ui_export_toggle(app);
        ASSERT_TRUE(ui_export_is_open(app));
        orv_gui_textarea_set_text(app->gui, EX.name_field, "");
        ASSERT_TRUE(press_widget(EX.name_field));
        for (int ch : {'k', 'e', 'p', 't'}) {
            ALLEGRO_EVENT e = key_event(ALLEGRO_KEY_K + (ch - 'k'));
            e.keyboard.unichar = ch;
            feed_as_the_loop_does(e);
        }
        ASSERT_STREQ(orv_gui_textarea_get_text(app->gui, EX.name_field), "kept");
        for (int i = 0; i < c.tabs; i++)
            feed_as_the_loop_does(key_event(ALLEGRO_KEY_TAB));
        if (c.on_export)
            orv_gui_set_focus(app->gui, EX.go_button);
        const int focus = orv_gui_get_focus(app->gui);
        ASSERT_GE(focus, 0);
        if (c.how == ESCAPE) {
            feed_as_the_loop_does(key_event(ALLEGRO_KEY_ESCAPE));
        } else if (c.how == CLOSE) {
            ASSERT_TRUE(press_widget(EX.close_button));
        } else {
            float x, y, w, h;
            ASSERT_TRUE(orv_gui_window_button_rect(app->gui, ui_export_window(), 3, &x, &y, &w, &h));
            press_at(x + w / 2, y + h / 2);
        }
        EXPECT_FALSE(ui_export_is_open(app));
        EXPECT_NE(orv_gui_get_focus(app->gui), focus) << "the focus stays in the closed window";
        EXPECT_EQ(task_count(), 0);
        EXPECT_EQ(app->view, 0);
        EXPECT_EQ(app->running, 1);
        EXPECT_FALSE(ui_confirm_is_open(app));
        ui_export_toggle(app);
        EXPECT_STREQ(orv_gui_textarea_get_text(app->gui, EX.name_field), "kept");
        ui_export_close(app);
    }
}

TEST_F(ShellBuilt, EscapeClosesTheHdrWindowBeforeLeavingTheLoupe)
{
    ALLEGRO_EVENT esc = key_event(ALLEGRO_KEY_ESCAPE);
    char a[] = "/nowhere/a.dng", b[] = "/nowhere/b.dng";
    char *frames[] = {a, b};
    app->view = 1;
    ASSERT_EQ(ui_hdr_open(app, frames, 2), 0);
    EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
    EXPECT_FALSE(ui_hdr_is_open(app));
    EXPECT_EQ(app->view, 1);
    app->view = 0;
}

// A key as the X server sends it: down, the character, up.
static void key_stroke(int keycode, int unichar = 0)
{
    ALLEGRO_EVENT e = key_event(keycode);
    e.keyboard.unichar = unichar;
    for (ALLEGRO_EVENT_TYPE type : {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_EVENT_KEY_UP}) {
        e.type = type;
        feed_as_the_loop_does(e);
    }
}

static void type_letters(const char *text)
{
    for (const char *c = text; *c; c++)
        key_stroke(ALLEGRO_KEY_A + (tolower((unsigned char)*c) - 'a'), *c);
}

static void offer_two_words(const char *prefix, void *list, void *)
{
    if (prefix[0] == 'a') {
        orv_gui_suggest_add(list, "alps");
        orv_gui_suggest_add(list, "autumn");
    }
}

// The cancel key over an open list closes that list and nothing else, in the
// loupe, where the chain would go back to the grid: Escape through the
// toolkit, a cancel key bound elsewhere through the shell. The next press
// does what the chain says.
TEST_F(ShellBuilt, TheCancelKeyOverAnOpenListClosesOnlyTheList)
{
    unfold_all();
    const int menu = ui_shell_state()->file_menu, field = ui_browser_search_widget();
    struct Case {
        const char *what;
        int cancel_key;
        bool suggestions;
    } cases[] = {
        {"Escape over the File menu", ALLEGRO_KEY_ESCAPE, false},
        {"a cancel key on F8 over the File menu", ALLEGRO_KEY_F8, false},
        {"Escape over a field's suggestions", ALLEGRO_KEY_ESCAPE, true},
        {"a cancel key on F8 over a field's suggestions", ALLEGRO_KEY_F8, true},
    };
    orv_gui_textarea_set_suggest(app->gui, field, offer_two_words, ",", nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        shortcut_defaults(&app->shortcuts);
        int holder = -1;
        if (c.cancel_key != ALLEGRO_KEY_ESCAPE) {
            ASSERT_EQ(shortcut_rebind(&app->shortcuts, 4, 0, c.cancel_key, 0, &holder), 0);
        }
        app->running = 1;
        app->view = 1;
        auto list_open = [&] {
            return c.suggestions ? orv_gui_textarea_suggest_is_open(app->gui, field) != 0
                                 : orv_gui_dropmenu_is_open(app->gui, menu) != 0;
        };
        orv_gui_close_menus(app->gui);
        ui_confirm_close(app);
        if (c.suggestions) {
            orv_gui_textarea_set_text(app->gui, field, "");
            ASSERT_TRUE(press_widget(field));
            type_letters("a");
        } else {
            ASSERT_TRUE(press_widget(menu));
        }
        ASSERT_TRUE(list_open());
        key_stroke(c.cancel_key);
        EXPECT_FALSE(list_open());
        EXPECT_EQ(app->view, 1);
        EXPECT_FALSE(ui_confirm_is_open(app));
        key_stroke(c.cancel_key);
        EXPECT_EQ(app->view, 0);
        orv_gui_set_focus(app->gui, -1);
    }
    orv_gui_textarea_set_suggest(app->gui, field, nullptr, ",", nullptr);
    orv_gui_textarea_set_text(app->gui, field, "");
    shortcut_defaults(&app->shortcuts);
}

static std::vector<std::string> answers;

// Asks again when told to, as a caller does with an answer it refuses.
static void on_answer(APP_STATE *state, const char *text, void *ask_again)
{
    answers.push_back(text);
    if (ask_again)
        ui_confirm_ask_text(state, "Name", "That name is taken.", text, "Save", on_answer, nullptr);
}

// Enter in a question's field presses its go button: the answer is what the
// field holds, the question goes and the grid, where Enter opens the loupe,
// sees nothing of it.
TEST_F(ShellBuilt, EnterInAQuestionsFieldAnswersIt)
{
    shortcut_defaults(&app->shortcuts);
    const char *places[] = {"Summer", "Winter"};
    struct Case {
        const char *what;
        bool choice;
        const char *initial, *typed;
        int enter;
    } cases[] = {
        {"a text question, typed", false, "", "Evening", ALLEGRO_KEY_ENTER},
        {"a choice question, typed", true, "", "Alps", ALLEGRO_KEY_ENTER},
        {"a choice question, the keypad's Enter", true, "Winter", "", ALLEGRO_KEY_PAD_ENTER},
        {"a text question, its initial text kept", false, "+1:00", "", ALLEGRO_KEY_ENTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        app->running = 1;
        app->view = 0;
        if (c.choice)
            ui_confirm_ask_choice(app, "Add to collection", "Pick one", c.initial, places, 2, "Add", on_answer, nullptr);
        else
            ui_confirm_ask_text(app, "Name", "A name", c.initial, "Save", on_answer, nullptr);
        ASSERT_EQ(orv_gui_get_focus(app->gui), ui_confirm_text_widget());
        type_letters(c.typed);
        key_stroke(c.enter);
        EXPECT_EQ(answers, std::vector<std::string>{std::string(c.initial) + c.typed});
        EXPECT_FALSE(ui_confirm_is_open(app));
        EXPECT_EQ(app->view, 0);
        EXPECT_EQ(app->running, 1);
        ui_confirm_close(app);
    }

    // Held down, Enter answers once: the question asked again stays.
    answers.clear();
    ui_confirm_ask_text(app, "Name", "A name", "Dusk", "Save", on_answer, app);
    ALLEGRO_EVENT enter = key_event(ALLEGRO_KEY_ENTER);
    feed_as_the_loop_does(enter);
    enter.keyboard.repeat = true;
    feed_as_the_loop_does(enter);
    EXPECT_EQ(answers, std::vector<std::string>{"Dusk"});
    EXPECT_TRUE(ui_confirm_is_open(app));
    ui_confirm_close(app);
}

TEST_F(ShellBuilt, CtrlVInAFocusedFieldPastesTextNotAdjustments)
{
    shortcut_defaults(&app->shortcuts);
    ALLEGRO_EVENT paste = key_event(ALLEGRO_KEY_V, ALLEGRO_KEYMOD_CTRL);
    app_state_set_status(app, "");
    orv_gui_set_focus(app->gui, -1);
    EXPECT_EQ(ui_shell_handle_event(app, &paste), 1);
    EXPECT_STREQ(app->status, "nothing copied yet");

    app_state_set_status(app, "");
    orv_gui_set_focus(app->gui, ui_browser_search_widget());
    ASSERT_EQ(orv_gui_get_focus(app->gui), ui_browser_search_widget());
    EXPECT_EQ(ui_shell_handle_event(app, &paste), 0); // the field's own paste
    EXPECT_STREQ(app->status, "");
    orv_gui_set_focus(app->gui, -1);
}

TEST_F(ShellBuilt, ADividerPressHoldsThePointerUntilRelease)
{
    unfold_all();
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(ui_shell_column_rect(1, &x, &y, &w, &h), 0);
    // The band lies on the boundary between the folders and the thumbnails.
    const float bx = x - 1, by = y + h / 2;
    ASSERT_GE(orv_gui_splitpane_at(app->gui, bx, by), 0);
    ALLEGRO_EVENT down = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, bx, by);
    ALLEGRO_EVENT away = mouse_event(ALLEGRO_EVENT_MOUSE_AXES, bx + 400, by + 100);
    ALLEGRO_EVENT right = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, bx + 400, by + 100, 2);
    ALLEGRO_EVENT up = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, bx + 400, by + 100);
    for (ALLEGRO_EVENT *e : {&down, &away, &right, &up}) {
        EXPECT_EQ(ui_shell_handle_event(app, e), 0) << e->type;
        EXPECT_EQ(ui_shell_last_claim(), 1) << e->type;
    }
    ui_shell_handle_event(app, &away);
    EXPECT_NE(ui_shell_last_claim(), 1);

    // A fold button on the band folds instead of dragging.
    float fx = 0, fy = 0, fw = 0, fh = 0;
    ASSERT_TRUE(orv_gui_widget_screen_rect(app->gui, ui_shell_state()->folds[0], &fx, &fy, &fw, &fh));
    fx += fw / 2, fy += fh / 2;
    ASSERT_TRUE(over_fold_button(app, fx, fy));
    ALLEGRO_EVENT on_fold = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, fx, fy);
    ui_shell_handle_event(app, &on_fold);
    EXPECT_NE(ui_shell_last_claim(), 1);
}

TEST_F(ShellBuilt, WorkspaceKeysApplyOrSayThereIsNone)
{
    shortcut_defaults(&app->shortcuts);
    struct Case {
        int key;
        const char *status;
    } cases[] = {
        {ALLEGRO_KEY_1, "Workspace: Browse"},
        {ALLEGRO_KEY_2, "Workspace: Develop"},
        {ALLEGRO_KEY_7, "No workspace 7; Workspace > Save the layout as..."},
    };
    for (const Case &c : cases) {
        ALLEGRO_EVENT e = key_event(c.key, ALLEGRO_KEYMOD_CTRL);
        EXPECT_EQ(ui_shell_handle_event(app, &e), 1) << c.status;
        EXPECT_STREQ(app->status, c.status);
    }
}

TEST_F(ShellBuilt, StackKeysSayWhatTheyDid)
{
    shortcut_defaults(&app->shortcuts);
    app->view = 0;
    ASSERT_EQ(jobs_init(1, 1), 0);
    const std::string folder = home + "/stackkeys";
    mkdir(folder.c_str(), 0755);
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        fclose(fopen((folder + "/" + n).c_str(), "w"));
    int code = 0;
    app->catalog = catalog_open((home + "/stackkeys.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, folder.c_str()), 3);
    const ALLEGRO_EVENT stack = key_event(ALLEGRO_KEY_G, ALLEGRO_KEYMOD_CTRL),
                        unstack = key_event(ALLEGRO_KEY_G, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT),
                        toggle = key_event(ALLEGRO_KEY_T);
    struct Step {
        const ALLEGRO_EVENT *key;
        bool all; // everything chosen first
        const char *status;
        uint64_t cells;
    } steps[] = {
        {&toggle, false, "the frame under the cursor is not in a stack", 3},
        {&stack, false, "select two frames or more to stack them", 3},
        {&stack, true, "stacked under the frame under the cursor", 1},
        {&toggle, false, "", 3},
        {&toggle, false, "", 1},
        {&unstack, false, "taken out of their stacks", 3},
        {&unstack, true, "none of them is in a stack", 3},
    };
    for (const Step &s : steps) {
        app_state_set_status(app, "");
        if (s.all)
            ui_browser_select_all(app, 1);
        ALLEGRO_EVENT e = *s.key;
        EXPECT_EQ(ui_shell_handle_event(app, &e), 1) << s.status;
        EXPECT_STREQ(app->status, s.status);
        EXPECT_EQ(ui_browser_frame_count(), s.cells) << s.status;
    }
    // Without a catalog every key says it did nothing.
    CATALOG *cat = app->catalog;
    app->catalog = nullptr;
    ui_browser_select_all(app, 1);
    ALLEGRO_EVENT e = stack;
    EXPECT_EQ(ui_shell_handle_event(app, &e), 1);
    EXPECT_STREQ(app->status, "select two frames or more to stack them");
    app->catalog = cat;
    catalog_close(&app->catalog);
    app_state_set_status(app, "");
    jobs_shutdown(nullptr);
}

TEST_F(ShellBuilt, TheCropKeyTogglesTheToolAndEscapeEndsAPick)
{
    shortcut_defaults(&app->shortcuts);
    const std::string a = home + "/crop.dng";
    ASSERT_TRUE(write_bytes(a, dng_build(DngSpec{})));
    app->view = 1;
    ASSERT_EQ(ui_develop_open(app, a.c_str()), 0); // no job pools: at once
    ASSERT_TRUE(ui_develop_has_image());
    ALLEGRO_EVENT crop = key_event(ALLEGRO_KEY_R);
    EXPECT_EQ(ui_shell_handle_event(app, &crop), 1);
    EXPECT_EQ(ui_develop_crop_mode(), 1);
    EXPECT_EQ(ui_shell_handle_event(app, &crop), 1);
    EXPECT_EQ(ui_develop_crop_mode(), 0);

    ui_develop_set_pick_white(app, 1);
    ASSERT_EQ(ui_develop_pick_white_mode(), 1);
    ALLEGRO_EVENT esc = key_event(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(ui_shell_handle_event(app, &esc), 1);
    EXPECT_EQ(ui_develop_pick_white_mode(), 0);
    EXPECT_STREQ(app->status, "pick cancelled");
    EXPECT_EQ(app->view, 1) << "Escape ended the pick, not the view";
    ui_develop_close(app);
    app->view = 0;
    app_state_set_status(app, "");
}

TEST_F(ShellBuilt, DevelopKeysActOnceWhenHeldAndLeaveTextFieldsTheirKeys)
{
    shortcut_defaults(&app->shortcuts);
    unfold_all();
    app->view = 0;
    ASSERT_EQ(jobs_init(1, 1), 0);
    const std::string folder = home + "/developkeys";
    mkdir(folder.c_str(), 0755);
    for (const char *n : {"a.jpg", "b.jpg"})
        fclose(fopen((folder + "/" + n).c_str(), "w"));
    int code = 0;
    app->catalog = catalog_open((home + "/developkeys.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, folder.c_str()), 2);
    ui_browser_select_all(app, 1);
    auto exposure = [&](const char *n) {
        EDIT_PARAMS e;
        return sidecar_read((folder + "/" + n).c_str(), &e) == SIDECAR_OK ? e.exposure : -99.0f;
    };

    // Held down, Alt+Up moves both photographs once; Alt+N shows a section
    // at every repeat, which changes no photograph.
    ALLEGRO_EVENT up = key_event(ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT);
    EXPECT_EQ(ui_shell_handle_event(app, &up), 1);
    EXPECT_STREQ(app->status, "Exposure +0.33 EV on 2 photographs");
    up.keyboard.repeat = true;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ui_shell_handle_event(app, &up), 1);
    EXPECT_NEAR(exposure("a.jpg"), 1.0 / 3, 1e-6);
    EXPECT_NEAR(exposure("b.jpg"), 1.0 / 3, 1e-6);
    ALLEGRO_EVENT next = key_event(ALLEGRO_KEY_N, ALLEGRO_KEYMOD_ALT);
    next.keyboard.repeat = true;
    ui_adjust_set_open_sections(app, 0);
    EXPECT_EQ(ui_shell_handle_event(app, &next), 1);
    EXPECT_STREQ(app->status, "Basic");

    // A plain key bound to a develop key: the focused search field types it;
    // without the focus the panel takes it.
    ASSERT_EQ(shortcut_develop_set(&app->shortcuts, "slider-down:exposure", 1, ALLEGRO_KEY_K, 0), 0);
    ALLEGRO_EVENT x = key_event(ALLEGRO_KEY_K);
    x.keyboard.unichar = 'k';
    orv_gui_set_focus(app->gui, ui_browser_search_widget());
    ASSERT_EQ(orv_gui_get_focus(app->gui), ui_browser_search_widget());
    EXPECT_EQ(ui_shell_handle_event(app, &x), 0);
    EXPECT_NEAR(exposure("b.jpg"), 1.0 / 3, 1e-6);
    orv_gui_set_focus(app->gui, -1);
    EXPECT_EQ(ui_shell_handle_event(app, &x), 1);
    EXPECT_NEAR(exposure("b.jpg"), 0, 1e-6);

    // A named export preset key runs that preset.
    ASSERT_EQ(shortcut_named_set(&app->shortcuts, "Nowhere", 0, ALLEGRO_KEY_F9, 0), 0);
    ALLEGRO_EVENT f9 = key_event(ALLEGRO_KEY_F9);
    EXPECT_EQ(ui_shell_handle_event(app, &f9), 1);
    EXPECT_STREQ(app->status, "there is no export preset called Nowhere");

    ui_browser_select_all(app, 0);
    catalog_close(&app->catalog);
    app_state_set_status(app, "");
    jobs_shutdown(nullptr);
}

namespace {

// What stands at a path, to the byte: a link's text and what it reaches, a
// folder's entries, a file's mode and bytes.
std::string what_stands_at(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char text[4096];
        const ssize_t n = readlink(path.c_str(), text, sizeof text);
        std::string target = n > 0 ? std::string(text, (size_t)n) : "";
        return "link to " + target + ": " + what_stands_at(target);
    }
    if (S_ISDIR(st.st_mode)) {
        std::string out = "folder of";
        for (const auto &entry : std::filesystem::directory_iterator(path))
            out += " " + entry.path().filename().string();
        return out;
    }
    FILE *f = fopen(path.c_str(), "rb");
    std::string bytes;
    char block[65536];
    for (size_t got; f && (got = fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, got);
    if (f)
        fclose(f);
    return "mode " + std::to_string(st.st_mode & 07777) + ", " + std::to_string(bytes.size()) + " bytes: " + bytes;
}

void save_gui_shot(const std::string &name)
{
    ALLEGRO_BITMAP *target = al_create_bitmap(al_get_display_width(app->display), al_get_display_height(app->display));
    ASSERT_NE(target, nullptr);
    ALLEGRO_BITMAP *was = al_get_target_bitmap();
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(30, 30, 30));
    orv_gui_draw(app->gui);
    al_set_target_bitmap(was);
    const std::string dir = std::string(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") + "/shots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(al_init_image_addon() && al_save_bitmap((dir + "/" + name + ".png").c_str(), target)) << name;
    al_destroy_bitmap(target);
}

} // namespace

// A sidecar the program will not replace keeps the loupe's edit from being
// written: the status line says so past the next slider's text, and the quit
// question names the photograph and offers to stay, which a second quit key
// does not skip. The refused sidecar stays as it was.
TEST_F(ShellBuilt, AnEditItsSidecarRefusesIsToldUntilTheQuitQuestion)
{
    shortcut_defaults(&app->shortcuts);
    unfold_all();
    ui_browser_select_all(app, 0);
    const std::string folder = home + "/refused";
    mkdir(folder.c_str(), 0755);
    const std::string photo = folder + "/harbour.dng", sidecar = photo + ".vrel", notes = home + "/notes.txt";
    ASSERT_TRUE(write_bytes(photo, dng_build(DngSpec{})));
    FILE *f = fopen(notes.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("shopping: bread, film\n", f);
    fclose(f);
    auto write = [](const std::string &path, const std::string &bytes) {
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    };
    struct Case {
        const char *what;
        int code; // 0: a sidecar the program writes
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"a sidecar it can write", 0, [&](const std::string &p) { write(p, R"({"vrel_sidecar": 1, "edit": {}})"); }},
        {"not JSON", SIDECAR_EFORMAT, [&](const std::string &p) { write(p, "{\"vrel_sidecar\": 1, \"edit\": {"); }},
        {"a newer version", SIDECAR_ENEWER,
         [&](const std::string &p) { write(p, R"({"vrel_sidecar": 2, "edit": {"exposure": 1}})"); }},
        {"over the size limit", SIDECAR_EIO,
         [&](const std::string &p) {
             write(p, R"({"vrel_sidecar": 1, "edit": {}, "pad": ")" + std::string(SIDECAR_MAX_BYTES, 'x') + "\"}");
         }},
        {"a folder", SIDECAR_EIO, [&](const std::string &p) { mkdir(p.c_str(), 0755); }},
        {"a link to a text file", SIDECAR_EFORMAT,
         [&](const std::string &p) { ASSERT_EQ(symlink(notes.c_str(), p.c_str()), 0); }},
    };
    const int left = ui_shell_status_widget(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(sidecar, ec);
        c.make(sidecar);
        const std::string before = what_stands_at(sidecar);
        app->view = 1;
        app->running = 1;
        ASSERT_EQ(ui_develop_open(app, photo.c_str()), 0); // no job pools: at once
        ASSERT_TRUE(ui_develop_has_image());

        // Two slider steps, each saved a quarter second later as the loop does.
        const std::string said = std::string("edits not written: ") + sidecar_strerror(c.code) + " | ";
        for (int step = 0; step < 2; step++) {
            feed_as_the_loop_does(key_event(ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT));
            EXPECT_EQ(std::string(app->status).rfind("Exposure +", 0), 0u) << "the slider's own text: " << app->status;
            al_rest(0.3);
            ui_develop_tick(app);
            ui_shell_refresh(app);
            if (app->relayout) // as the loop does: the right label takes its room
                ui_shell_relayout(app);
            const std::string status = orv_gui_label_get_text(app->gui, left);
            if (c.code)
                EXPECT_EQ(status.rfind(said, 0), 0u) << "step " << step << ": " << status;
            else
                EXPECT_EQ(status.find("not written"), std::string::npos) << status;
        }
        EXPECT_NEAR(ui_develop_params()->exposure, 2.0 / 3, 1e-6);

        feed_as_the_loop_does(key_event(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL));
        ASSERT_TRUE(ui_confirm_is_open(app));
        if (!c.code) {
            EXPECT_EQ(dialog_label(0), "Leave Vantrel?");
            EXPECT_EQ(dialog_label(1), "Every edit is already written beside its photograph.");
            ui_confirm_close(app);
            EDIT_PARAMS saved;
            ASSERT_EQ(sidecar_read(photo.c_str(), &saved), SIDECAR_OK);
            EXPECT_NEAR(saved.exposure, 2.0 / 3, 1e-6);
            ui_develop_close(app);
            continue;
        }
        EXPECT_EQ(dialog_label(0), "Leave Vantrel without this edit?");
        EXPECT_EQ(dialog_label(1), std::string("The edit of harbour.dng is not written: ") + sidecar_strerror(c.code) +
                                       ". Quitting now loses it.");
        EXPECT_EQ(button(ui_confirm_go_widget()), "Stay");
        EXPECT_EQ(button(ui_confirm_other_widget()), "Quit anyway");
        if (c.code == SIDECAR_ENEWER)
            save_gui_shot("shell.quit.unwritten");
        // A second quit key asks again rather than leaving.
        feed_as_the_loop_does(key_event(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL));
        EXPECT_EQ(app->running, 1);
        ASSERT_TRUE(ui_confirm_is_open(app));
        ASSERT_TRUE(press_widget(ui_confirm_go_widget()));
        EXPECT_FALSE(ui_confirm_is_open(app));
        EXPECT_EQ(app->running, 1) << "Stay keeps the program";
        EXPECT_NEAR(ui_develop_params()->exposure, 2.0 / 3, 1e-6) << "and the edit";
        ui_develop_close(app);
        EXPECT_EQ(what_stands_at(sidecar), before) << "the refused sidecar is as it was";
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    app->view = 0;
    app->running = 1;
    app_state_set_status(app, "");
}

// A name that is not UTF-8 (Latin-1 from an old disk) shows whole, U+FFFD
// for each bad byte, in the status bar of both views and in a notice, while
// the file itself opens by its real bytes.
TEST_F(ShellBuilt, ANameThatIsNotUtf8ShowsWholeInTheStatusAndNotices)
{
    const std::string folder = home + "/latin1";
    mkdir(folder.c_str(), 0755);
    const std::string photo = folder + "/caf\xe9.dng", shown = "caf\uFFFD.dng";
    ASSERT_TRUE(write_bytes(photo, dng_build(DngSpec{})));
    auto label = [](int which) { return std::string(orv_gui_label_get_text(app->gui, ui_shell_status_widget(which))); };
    auto valid = [](const std::string &text) { return orv_str_utf8_valid(text.data(), text.size()) == 1; };

    app->view = 1;
    ASSERT_EQ(ui_develop_open(app, photo.c_str()), 0); // no job pools: at once
    ASSERT_TRUE(ui_develop_has_image());
    ui_shell_refresh(app);
    EXPECT_EQ(label(0).rfind(shown + " | ", 0), 0u) << label(0);
    app_state_set_status(app, "exported caf\xe9.dng");
    ui_shell_refresh(app);
    EXPECT_EQ(label(1), "exported " + shown);

    ui_confirm_notify(app, "Not written: caf\xe9.dng", "caf\xe9.dng: the folder is read-only");
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(dialog_label(0), "Not written: " + shown);
    EXPECT_EQ(dialog_label(1), shown + ": the folder is read-only");
    ui_confirm_close(app);
    ui_develop_close(app);
    app_state_set_status(app, "");

    app->view = 0;
    ASSERT_EQ(jobs_init(1, 1), 0);
    int code = 0;
    app->catalog = catalog_open((home + "/latin1.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, folder.c_str()), 1);
    ui_shell_refresh(app);
    EXPECT_NE(label(0).find("| " + shown), std::string::npos) << label(0);
    EXPECT_TRUE(valid(label(0)));
    jobs_shutdown(nullptr); // its index job reads the catalog
    catalog_close(&app->catalog);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A name of 251 to 255 bytes leaves no room for its sidecar's name: the
// status says why the edit is not saved, and the name is what is cut.
TEST_F(ShellBuilt, ALongNameWhoseSidecarCannotBeWrittenKeepsTheReasonInView)
{
    shortcut_defaults(&app->shortcuts);
    unfold_all();
    const std::string folder = home + "/long";
    mkdir(folder.c_str(), 0755);
    std::string e_acute;
    for (int i = 0; i < 125; i++)
        e_acute += "\xc3\xa9";
    const std::string names[] = {std::string(247, 'a') + ".dng", std::string(251, 'w') + ".dng", e_acute + ".dng"};
    const std::string said = std::string("edits not saved: ") + sidecar_strerror(SIDECAR_EIO) + " | ";
    const int right = ui_shell_status_widget(1);
    for (const std::string &name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const std::string photo = folder + "/" + name;
        ASSERT_TRUE(write_bytes(photo, dng_build(DngSpec{})));
        app->view = 1;
        app->running = 1;
        ASSERT_EQ(ui_develop_open(app, photo.c_str()), 0);
        feed_as_the_loop_does(key_event(ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT));
        al_rest(0.3);
        ui_develop_tick(app);
        ui_shell_refresh(app);
        if (app->relayout)
            ui_shell_relayout(app);
        const std::string status = orv_gui_label_get_text(app->gui, right);
        ASSERT_EQ(status.rfind(said, 0), 0u) << status;
        EXPECT_TRUE(orv_str_utf8_valid(status.data(), status.size())) << "cut between characters";
        const std::string kept = status.substr(said.size());
        EXPECT_EQ(kept.substr(kept.size() - 3), "\u2026") << kept;
        EXPECT_EQ(name.rfind(kept.substr(0, kept.size() - 3), 0), 0u) << kept;
        // The reason fits the label as laid out.
        EXPECT_LE(al_get_text_width(app->font, said.c_str()), widget(right)->w) << status;
        ui_develop_close(app);
        app_state_set_status(app, "");
        ASSERT_EQ(access(photo.c_str(), F_OK), 0);
        unlink(photo.c_str());
    }
    app->view = 0;
    app->running = 1;
    rmdir(folder.c_str());
}

// A paste that would change more than one photograph asks first, naming how
// many, since only the loupe's photograph has an undo: for every frame shown
// (Ctrl+Shift+V) and for a chosen several (Ctrl+V). Cancel writes nothing,
// Paste pastes; onto one photograph the paste is done at once.
// The grid's tip, due under a resting pointer, is not drawn over a question
// that holds the input, and comes back once the question is answered.
TEST_F(ShellBuilt, NoTooltipIsDrawnOverAQuestion)
{
    app->view = 0;
    float x, y, w, h;
    ASSERT_EQ(ui_shell_column_rect(1, &x, &y, &w, &h), 0);
    const float px = x + w - 20, py = y + h / 2; // on the grid, its tip would reach over the centred question
    auto tip_after_rest = [&] {
        feed_as_the_loop_does(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, px, py));
        app->gui->tooltip_time -= 5; // the pointer has rested
        return orv_gui_tooltip_pending(app->gui);
    };
    ASSERT_EQ(tip_after_rest(), 2) << "the grid has a tip to show";
    ui_confirm_ask(app, "Apply Soft to 5 photographs?",
                   "Each keeps its crop and rotation; its other adjustments are replaced.", "Apply", nullptr, nullptr,
                   nullptr, nullptr);
    ASSERT_TRUE(ui_confirm_is_open(app));
    float qx, qy, qw, qh;
    ASSERT_TRUE(orv_gui_widget_screen_rect(app->gui, ui_confirm_go_widget(), &qx, &qy, &qw, &qh));
    ASSERT_LT(px, qx) << "the pointer is off the question";
    EXPECT_EQ(tip_after_rest(), 0);
    save_gui_shot("shell.question.no_tooltip");
    ASSERT_TRUE(press_widget(ui_confirm_cancel_widget()));
    EXPECT_EQ(tip_after_rest(), 2) << "the tip is back without the question";
}

TEST_F(ShellBuilt, APasteOntoSeveralPhotographsAsksFirst)
{
    shortcut_defaults(&app->shortcuts);
    EXPECT_STREQ(shortcut_action_label(shortcut_action_find("paste-settings-all")), "Paste onto every photograph shown");
    unfold_all();
    app->view = 0;
    app->running = 1;
    const std::string folder = home + "/pasting";
    mkdir(folder.c_str(), 0755);
    // Real pictures: the loupe opens one of them.
    const char *names[] = {"a.dng", "b.dng", "c.dng"};
    for (const char *n : names)
        ASSERT_TRUE(write_bytes(folder + "/" + n, dng_build(DngSpec{})));
    int code = 0;
    app->catalog = catalog_open((home + "/pasting.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    ASSERT_EQ(ui_browser_open_folder(app, folder.c_str()), 3);
    auto path = [&](int i) { return folder + "/" + names[i]; };
    auto exposure = [&](int i) {
        EDIT_PARAMS e;
        return sidecar_read(path(i).c_str(), &e) == SIDECAR_OK ? e.exposure : -99.0f;
    };
    enum Answer { NONE, CANCEL, PASTE };
    struct Case {
        const char *what;
        bool all;            // Ctrl+Shift+V, else Ctrl+V (or Ctrl+P)
        std::vector<int> chosen;
        Answer answer;
        const char *question; // null: no question
        float after[3];
        bool hidden_loupe = false; // photograph 1 developed, then "Browse, no preview"
        int key = ALLEGRO_KEY_V;
    } cases[] = {
        {"every frame shown, cancelled", true, {0}, CANCEL, "Paste onto 3 photographs?", {1, -0.5f, 0.25f}},
        {"every frame shown, pasted", true, {0}, PASTE, "Paste onto 3 photographs?", {1, 1, 1}},
        {"two chosen, cancelled", false, {1, 2}, CANCEL, "Paste onto 2 photographs?", {1, -0.5f, 0.25f}},
        {"two chosen, pasted", false, {1, 2}, PASTE, "Paste onto 2 photographs?", {1, 1, 1}},
        {"one chosen, at once", false, {2}, NONE, nullptr, {1, -0.5f, 1}},
        {"hidden loupe, three chosen, Ctrl+V", false, {0, 1, 2}, PASTE, "Paste onto 3 photographs?", {1, 1, 1}, true},
        {"hidden loupe, two chosen, Ctrl+P", false, {0, 2}, PASTE, "Paste onto 2 photographs?", {1, -0.5f, 1}, true,
         ALLEGRO_KEY_P},
        {"hidden loupe, one chosen, at once", false, {2}, NONE, nullptr, {1, -0.5f, 1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float start[3] = {1, -0.5f, 0.25f};
        EDIT_PARAMS edit;
        for (int i = 0; i < 3; i++) {
            edit_params_defaults(&edit);
            edit.exposure = start[i];
            ASSERT_EQ(sidecar_write(path(i).c_str(), &edit), SIDECAR_OK);
        }
        if (c.hidden_loupe) {
            app->view = 1;
            ASSERT_EQ(ui_develop_open(app, path(1).c_str()), 0); // no job pools: at once
            ASSERT_TRUE(ui_develop_has_image());
            ASSERT_TRUE(ui_shell_apply_workspace(app, 2));
            ASSERT_EQ(app->settings.fold_preview, 1);
        }
        ASSERT_EQ(ui_browser_choose_only(app, path(0).c_str(), 0), 1);
        feed_as_the_loop_does(key_event(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL));
        ASSERT_STREQ(app->status, "every adjustment copied");
        std::vector<int64_t> ids;
        for (int i : c.chosen) {
            int64_t id = 0;
            ASSERT_EQ(catalog_file_id(app->catalog, path(i).c_str(), &id), 0);
            ids.push_back(id);
        }
        ASSERT_EQ(ui_browser_select_ids(app, ids.data(), (int)ids.size()), (int)ids.size());
        std::vector<std::string> before;
        for (int i = 0; i < 3; i++)
            before.push_back(what_stands_at(path(i) + ".vrel"));

        feed_as_the_loop_does(key_event(c.key, ALLEGRO_KEYMOD_CTRL | (c.all ? ALLEGRO_KEYMOD_SHIFT : 0)));
        if (c.question) {
            ASSERT_TRUE(ui_confirm_is_open(app));
            EXPECT_EQ(dialog_label(0), c.question);
            EXPECT_EQ(dialog_label(1), "The copied adjustments replace theirs. There is no undo across a selection.");
            EXPECT_EQ(button(ui_confirm_go_widget()), "Paste");
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(what_stands_at(path(i) + ".vrel"), before[i]) << "nothing before the answer: " << i;
            if (c.all && c.answer == CANCEL)
                save_gui_shot("shell.paste.question");
            ASSERT_TRUE(press_widget(c.answer == PASTE ? ui_confirm_go_widget() : ui_confirm_cancel_widget()));
        }
        EXPECT_FALSE(ui_confirm_is_open(app));
        if (c.answer == CANCEL) {
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(what_stands_at(path(i) + ".vrel"), before[i]) << "byte for byte: " << i;
        } else {
            EXPECT_EQ(std::string(app->status), c.all || c.chosen.size() > 1 ? "adjustments pasted onto " +
                      std::to_string(c.all ? 3 : c.chosen.size()) + " files" : "adjustments pasted onto 1 file");
        }
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(exposure(i), c.after[i], 1e-6) << i;
        if (c.hidden_loupe) {
            EXPECT_NEAR(ui_develop_params()->exposure, c.after[1], 1e-6) << "the loupe follows its file, no more";
            ui_develop_close(app);
            app->view = 0;
            ASSERT_TRUE(ui_shell_apply_workspace(app, 0));
        }
    }
    ui_browser_select_all(app, 0);
    catalog_close(&app->catalog);
    app_state_set_status(app, "");
}
