// The shell built in this process on a real display: its windows, the
// second build, the tasks button's summary, the status label and what a fold
// does to the photograph window. Needs an X server (make test runs one).
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "app/task.h"
#include "app/vrel_font.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"
#include "orv_gui_color.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"

namespace {

APP_STATE *app = nullptr;

// Built once: the shell is one record for the whole process.
class ShellBuilt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/vrel_shell_built_XXXXXX";
        const std::string root = mkdtemp(tmpl);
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
    }
    void SetUp() override
    {
        if (!app)
            GTEST_SKIP() << "no display to build the shell on";
        task_init();
    }
    void TearDown() override
    {
        if (app)
            task_shutdown();
    }
    std::string tasks_label() { return orv_gui_button_get_label(app->gui, ui_shell_tasks_widget()); }
    ORV_GUI_WIDGET *widget(int id) { return orv_gui_get_widget(app->gui, id); }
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
    float x, y, w, h;
    ASSERT_EQ(ui_shell_column_rect(2, &x, &y, &w, &h), 0);
    EXPECT_FLOAT_EQ(y, 30);
    EXPECT_FLOAT_EQ(h, 800 - 30 - 22 - 30);
    EXPECT_NEAR(x, 409.6f, 0.01f);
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
