// The Tasks window: rows worked out from TASK_INFO copies, and the window
// itself over the real task list with a recording dispatch hook in place of
// the job submitters.
#include <string>
#include <vector>

#include <stdlib.h>

#include <filesystem>

#include <allegro5/allegro_image.h>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_route.h"
#include "log_capture.h"
#include "orv_log.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"
#include "ui/ui_tasks_private.h"
#include "ui_env.h"

namespace {

// Makes a task by hand with the counts agreeing: whatever is not done is waiting, so 10 added and
// 4 done gives 6 queued. The -1 in the times and the progress means not known, and the row leaves
// those parts out of its text.
TASK_INFO info_of(int kind, const char *title, int state, int added = 10, int done = 0)
{
    TASK_INFO t;
    // Zeroing leaves the note and the current label empty and the failed and in-flight counts at
    // 0; cases that need others set them afterwards.
    memset(&t, 0, sizeof t);
    t.id = 1;
    t.kind = kind;
    snprintf(t.title, sizeof t.title, "%s", title);
    t.state = state;
    t.added = added;
    t.done = done;
    t.queued = added - done;
    t.remaining = -1;
    t.elapsed = -1;
    t.progress = -1;
    return t;
}

TEST(TasksRowLook, ButtonsByStateAndKind)
{
    // The numbers follow the order of the fields. Pause is shown until a task has ended and is
    // enabled once it has started. Arrows belong to exports, galleries and contact sheets, and a
    // running one loses them when an item is done. Photos needs something waiting in a task that
    // has not ended: the stopped export has 8 items left and still gets 0.
    struct Case {
        const char *name;
        TASK_INFO info;
        int pause_shown, pause_enabled, held, stop_enabled, arrows_shown, arrows_enabled, photos_shown,
            photos_enabled;
    } cases[] = {
        {"queued export", info_of(TASK_EXPORT, "a", TASK_QUEUED), 1, 0, 0, 1, 1, 1, 1, 1},
        {"running export, nothing begun", info_of(TASK_EXPORT, "a", TASK_RUNNING), 1, 1, 0, 1, 1, 1, 1, 1},
        {"running export, one done", info_of(TASK_EXPORT, "a", TASK_RUNNING, 10, 1), 1, 1, 0, 1, 1, 0, 1, 1},
        {"paused export", info_of(TASK_EXPORT, "a", TASK_PAUSED, 10, 4), 1, 1, 1, 1, 1, 1, 1, 1},
        {"finished export", info_of(TASK_EXPORT, "a", TASK_FINISHED, 10, 10), 0, 0, 0, 0, 1, 0, 1, 0},
        {"stopped export with items left", info_of(TASK_EXPORT, "a", TASK_STOPPED, 10, 2), 0, 0, 0, 0, 1, 0, 1, 0},
        {"running export, nothing waiting", info_of(TASK_EXPORT, "a", TASK_RUNNING, 0, 0), 1, 1, 0, 1, 1, 1, 1, 0},
        {"queued gallery", info_of(TASK_GALLERY, "g", TASK_QUEUED), 1, 0, 0, 1, 1, 1, 0, 0},
        {"queued contact sheet", info_of(TASK_SHEET, "s", TASK_QUEUED), 1, 0, 0, 1, 1, 1, 0, 0},
        {"running cache fill", info_of(TASK_CACHE, "c", TASK_RUNNING), 1, 1, 0, 1, 0, 0, 0, 0},
        {"running back up", info_of(TASK_BACKUP, "b", TASK_RUNNING), 1, 1, 0, 1, 0, 0, 1, 1},
        {"move", info_of(TASK_MOVE, "m", TASK_QUEUED), 1, 0, 0, 1, 0, 0, 1, 1},
        {"import", info_of(TASK_IMPORT, "i", TASK_RUNNING), 1, 1, 0, 1, 0, 0, 1, 1},
        {"auto settings", info_of(TASK_AUTO, "x", TASK_RUNNING), 1, 1, 0, 1, 0, 0, 1, 1},
        {"paused HDR merge", info_of(TASK_HDR, "h", TASK_PAUSED), 1, 1, 1, 1, 0, 0, 0, 0},
    };
    // Differs from the row "running export, nothing begun" in in_flight alone. It shows that an
    // item handed out fixes the task's place even while done is still 0.
    TASK_INFO in_flight = info_of(TASK_EXPORT, "a", TASK_RUNNING);
    in_flight.in_flight = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UI_TASKS_ROW_LOOK look;
        ui_tasks_row_look(&c.info, &look);
        EXPECT_EQ(look.pause_shown, c.pause_shown);
        EXPECT_EQ(look.pause_enabled, c.pause_enabled);
        EXPECT_EQ(look.held, c.held);
        // Stop has no column for being shown because it stays on the row in all the states listed;
        // what changes is whether it can be pressed.
        EXPECT_EQ(look.stop_shown, 1);
        EXPECT_EQ(look.stop_enabled, c.stop_enabled);
        EXPECT_EQ(look.arrows_shown, c.arrows_shown);
        // For hidden arrows the enabled flag means nothing, so the table's 0 is not compared.
        // Photos below is treated alike.
        if (look.arrows_shown) {
            EXPECT_EQ(look.arrows_enabled, c.arrows_enabled);
        }
        EXPECT_EQ(look.photos_shown, c.photos_shown);
        if (look.photos_shown) {
            EXPECT_EQ(look.photos_enabled, c.photos_enabled);
        }
        EXPECT_STREQ(look.state, task_state_text(c.info.state));
    }
    UI_TASKS_ROW_LOOK look;
    ui_tasks_row_look(&in_flight, &look);
    EXPECT_EQ(look.arrows_enabled, 0) << "an item in flight pins a running export";
}

TEST(TasksRowLook, NameBarValueAndText)
{
    // The bar's value is (done + progress / 1000) / added: 4 done at 455 gives 4.455 / 10 =
    // 0.4455, and 2 done at 509 gives 2.509 / 8 = 0.313625. The text cuts the fraction off, so 509
    // reads 50%. A note takes the place of the count, failures do not move the bar, and no items
    // gives 0 and not a division by zero.
    struct Case {
        const char *name;
        int kind;
        const char *title, *note, *model;
        int added, done, failed, progress;
        double remaining;
        const char *want_name, *want_bar;
        float want_value;
    } cases[] = {
        {"plain count", TASK_EXPORT, "JPEG into Photographs", "", "", 10, 3, 0, -1, -1,
         "Export: JPEG into Photographs", "3 of 10", 0.3f},
        {"title is the kind's name", TASK_CACHE, "Building cache", "", "", 4, 1, 0, -1, -1, "Building cache",
         "1 of 4", 0.25f},
        {"note then failures", TASK_EXPORT, "x", "Waiting for the disk", "", 10, 4, 2, -1, -1, "Export: x",
         "Waiting for the disk, 2 failed", 0.4f},
        {"note, failures, time and per cent", TASK_EXPORT, "x", "Busy", "", 10, 4, 2, 455, 12.4, "Export: x",
         "Busy, 2 failed, 12s left, 45%", 0.4455f},
        {"item at zero per cent", TASK_EXPORT, "x", "", "", 10, 0, 0, 0, 0, "Export: x", "0 of 10, 0s left, 0%",
         0.0f},
        {"denoise model", TASK_EXPORT, "x", "", "nind-small", 8, 2, 0, 509, -1, "Export: x",
         "2 of 8, denoise 50%", 0.313625f},
        {"no items", TASK_IMPORT, "Card", "", "", 0, 0, 0, -1, -1, "Import: Card", "0 of 0", 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TASK_INFO t = info_of(c.kind, c.title, TASK_RUNNING, c.added, c.done);
        snprintf(t.note, sizeof t.note, "%s", c.note);
        snprintf(t.current_label, sizeof t.current_label, "%s", c.model);
        t.failed = c.failed;
        t.progress = c.progress;
        t.remaining = c.remaining;
        // A per cent belongs to an item being worked on, so a progress of 0 already counts as in
        // flight and -1 does not.
        t.in_flight = c.progress >= 0;
        UI_TASKS_ROW_LOOK look;
        ui_tasks_row_look(&t, &look);
        EXPECT_STREQ(look.name, c.want_name);
        EXPECT_STREQ(look.bar, c.want_bar);
        // The value is a float out of a division, so it is compared with a small margin.
        EXPECT_NEAR(look.value, c.want_value, 1e-5);
    }
}

TEST(TasksRowLook, LongTextsStayInTheirBuffers)
{
    // The title, the note, the counts and the time are all at extremes together, so the bar's text
    // is as long as it can be made here. A time of 1e300 seconds also fits no integer type.
    TASK_INFO t = info_of(TASK_EXPORT, std::string(127, 'n').c_str(), TASK_RUNNING, 1000000000, 999999999);
    snprintf(t.note, sizeof t.note, "%s", std::string(63, 'o').c_str());
    t.failed = 2000000000;
    t.remaining = 1e300;
    t.progress = 999;
    UI_TASKS_ROW_LOOK look;
    ui_tasks_row_look(&t, &look);
    // 8 characters for "Export: " and 127 for the title make 135, so the name was not cut.
    EXPECT_EQ(strlen(look.name), 135u); // "Export: " and the title
    // An upper limit and not an exact length, because how such a time is written is left open. The
    // check below shows that the start of the text is whole.
    EXPECT_LE(strlen(look.bar), 159u);
    EXPECT_EQ(std::string(look.bar).rfind(std::string(63, 'o') + ", 2000000000 failed, ", 0), 0u);
}

TEST(TasksRowLook, FirstShownKeepsTheLastPageFull)
{
    // The first row shown is at most n - 8, as eight rows are on view, and never below 0. Of 10
    // tasks, 5 falls back to 2, so rows 2 to 9 fill the page; of 3 tasks it is 0, and so is a
    // negative start.
    struct Case {
        int first, n, want;
    } cases[] = {{5, 10, 2}, {0, 3, 0}, {1, 10, 1}, {2, 10, 2}, {3, 10, 2}, {0, 0, 0}, {4, 9, 1}, {0, 8, 0},
                 {-3, 20, 0}, {12, 20, 12}, {13, 20, 12}};
    for (const Case &c : cases)
        EXPECT_EQ(ui_tasks_clamp_first(c.first, c.n), c.want) << c.first << " of " << c.n;
}

// The window over the real task list.
std::vector<std::string> handed;
bool hold_back = false;

// Stands where the job submitters would and notes the path it is given. Returning 0 accepts the
// item. No job runs behind it, so an accepted item stays in flight until a case makes up a result
// for it.
int take(int, const char *path, const EDIT_PARAMS *, int, int, void *)
{
    if (hold_back)
        return 1;
    // The path is copied into a string, so the record does not depend on the caller's buffer.
    handed.push_back(path);
    return 0;
}

// The window and the task list are shared by the whole process, so SetUp and TearDown both empty
// the list. Cases change tasks through the task calls or by clicking, then read the widgets by
// number.
class TasksWindow : public ::testing::Test {
protected:
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;
    int win = ui_tasks_window();

    void SetUp() override
    {
        // Tasks left by an earlier case go first, and the recording hook is set after that. Cases
        // that shut the list down themselves set the hook again in the same order.
        task_shutdown();
        handed.clear();
        hold_back = false;
        task_set_dispatch(take, nullptr);
        ui_tasks_open(s);
        ui_tasks_clear_finished(s);
        // A Photos button left pressed would turn the first click on it into a release.
        press_photos_off();
        ui_confirm_close(s);
        // Several cases compare the status line, so it must not hold a text from before.
        s->status[0] = '\0';
    }
    void TearDown() override
    {
        // The list is emptied before the refresh, so that the window gives up its rows for tasks
        // that are gone before it is closed.
        task_shutdown();
        refresh();
        ui_tasks_close(s);
        ui_confirm_close(s);
    }
    // Needed after a change made straight through the task calls. After a click on the window's
    // own buttons the cases read the rows without it.
    void refresh()
    {
        ui_tasks_refresh(s);
        ui_frame();
    }
    // The widgets of the window in build order, by kind.
    std::vector<int> all(int kind)
    {
        // Collected anew on each call and with hidden widgets included, so a number means the same
        // widget whether its row is in use or not.
        std::vector<int> ids;
        ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
        for (LIST_NODE *n = w->widgets->start; n; n = n->next)
            if (((ORV_GUI_WIDGET *)n->ptr)->kind == kind)
                ids.push_back(((ORV_GUI_WIDGET *)n->ptr)->id);
        return ids;
    }
    // Row widgets: 0 up, 1 down, 2 Pause, 3 Stop, 4 Photos.
    int row_button(int row, int which) { return all(ORV_GUI_KIND_BUTTON)[(size_t)(row * 5 + which)]; }
    // A row has two labels, the name and then the state: row 3 has 6 and 7. Eight rows take 0 to
    // 15, which puts the summary at 16 and the waiting list's label at 17.
    int name_label(int row) { return all(ORV_GUI_KIND_LABEL)[(size_t)(row * 2)]; }
    int state_label(int row) { return all(ORV_GUI_KIND_LABEL)[(size_t)(row * 2 + 1)]; }
    int bar(int row) { return all(ORV_GUI_KIND_PROGRESSBAR)[(size_t)row]; }
    int summary() { return all(ORV_GUI_KIND_LABEL)[16]; }
    int wait_label() { return all(ORV_GUI_KIND_LABEL)[17]; }
    int wait_list() { return all(ORV_GUI_KIND_LISTBOX)[0]; }
    int scrollbar() { return all(ORV_GUI_KIND_SCROLLBAR)[0]; }
    // The answer is negative when no button has the caption, so a search for "Resume all" also
    // tells whether the text has changed.
    int button(const char *caption) { return ui_find(win, ORV_GUI_KIND_BUTTON, caption); }
    std::string text(int label) { return orv_gui_label_get_text(ctx, label); }
    bool shown(int id) { return orv_gui_widget_is_visible(ctx, id) != 0; }
    bool enabled(int id) { return orv_gui_is_widget_enabled(ctx, id) != 0; }
    // Releases the buttons by clicking them, as a user would, so that the window forgets its
    // chosen task too and not just the button's look.
    void press_photos_off()
    {
        for (int r = 0; r < 8; r++)
            if (orv_gui_button_is_toggled(ctx, row_button(r, 4)))
                ui_click(row_button(r, 4));
    }
    int add_task(int kind, const char *title, std::initializer_list<const char *> paths)
    {
        int id = task_create(kind, title);
        EXPECT_GT(id, 0);
        // A path with "~" in it is added as a virtual copy, numbered from 1 in order of
        // appearance; others get version 0, the photograph itself. So a, b~, c get 0, 1, 0. The
        // task is left queued: starting it is up to the case.
        int version = 0;
        for (const char *p : paths)
            EXPECT_EQ(task_add_version(id, p, nullptr, strchr(p, '~') ? ++version : 0), 0);
        return id;
    }
    std::vector<std::string> waiting(int task)
    {
        std::vector<std::string> out;
        char path[1024];
        int version = 0;
        // Reads by position until the call reports that there is none. A copy is written with its
        // version after the path, as in "/p/a.CR3 2", and version 0 adds nothing.
        for (int i = 0; task_queued_at(task, i, path, sizeof path, &version) == 0; i++)
            out.push_back(version ? std::string(path) + " " + std::to_string(version) : std::string(path));
        return out;
    }
    // Turns one line on and leaves the others as they are, so calls in a row choose several.
    void select(int index) { orv_gui_listbox_set_selected(ctx, wait_list(), index, 1); }
};

TEST_F(TasksWindow, BuiltOnceWithItsLayout)
{
    EXPECT_EQ(ui_before.tasks_window, -1);
    EXPECT_EQ(ui_before.tasks_second_build, -1);
    EXPECT_TRUE(ui_before.logged_twice_tasks);
    const ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Tasks");
    EXPECT_FLOAT_EQ(w->w, 860);
    // Sixteen lines of 24 and six gaps of 6 come to 420, with the title bar on top of that.
    EXPECT_FLOAT_EQ(w->h, 16 * 24 + 6 * 6 + w->titlebar_h);
    EXPECT_TRUE(w->flags & ORV_GUI_WF_CLOSE_BTN);
    // Centred on a display 1280 wide, which puts the left edge at 210.
    EXPECT_FLOAT_EQ(w->x, (1280 - 860) / 2.0f);
    // Five buttons in each of the eight rows, and four for the whole window: Pause all, Clear
    // finished, Remove and Close.
    EXPECT_EQ(all(ORV_GUI_KIND_BUTTON).size(), 8u * 5 + 4);
    // The bar takes what the fixed parts leave: 218 at scale 1.
    const ORV_GUI_WIDGET *b = orv_gui_get_widget(ctx, bar(7));
    EXPECT_FLOAT_EQ(b->x, 256);
    EXPECT_FLOAT_EQ(b->w, 218);
    // The last row starts at 6 + 7 * 24 = 174, and the bar sits 0.15 of a row lower, at 177.6.
    EXPECT_FLOAT_EQ(b->y, 6 + 7 * 24 + 0.15f * 24);
    const ORV_GUI_WIDGET *photos = orv_gui_get_widget(ctx, row_button(0, 4));
    // Photos ends one gap of 6 before the scrollbar, so the columns of a row leave no space over
    // at the right.
    EXPECT_FLOAT_EQ(photos->x + photos->w + 6, orv_gui_get_widget(ctx, scrollbar())->x);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, row_button(0, 0)), ORV_GUI_GLYPH_UP);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, row_button(0, 1)), ORV_GUI_GLYPH_DOWN);
    EXPECT_EQ(text(wait_label()), "Photos on a task lists what it has not started yet, to take some out.");
}

TEST_F(TasksWindow, RowsFollowTheTaskList)
{
    int e = add_task(TASK_EXPORT, "JPEG into Photographs", {"/p/a.CR3", "/p/b.CR3"});
    // Without a title the row goes by the name of the kind, "Building cache". It is never started
    // here, so the second row stays Queued.
    int c = add_task(TASK_CACHE, nullptr, {"/p"});
    task_start(e);
    refresh();
    EXPECT_EQ(text(name_label(0)), "Export: JPEG into Photographs");
    // The tooltip carries the whole name even when the label had room for it.
    EXPECT_STREQ(orv_gui_get_widget(ctx, name_label(0))->tooltip, "Export: JPEG into Photographs");
    EXPECT_EQ(text(state_label(0)), "Running");
    EXPECT_EQ(text(name_label(1)), "Building cache");
    EXPECT_EQ(text(state_label(1)), "Queued");
    EXPECT_FALSE(shown(row_button(1, 0))) << "a cache fill has no place in the order";
    EXPECT_FALSE(enabled(row_button(1, 2))) << "a queued task cannot be paused";
    EXPECT_FALSE(shown(name_label(2)));
    EXPECT_FALSE(shown(row_button(2, 3)));
    // A queued task counts as still going, although nothing of it has run.
    EXPECT_EQ(text(summary()), "2 tasks, 2 still going");
    EXPECT_FALSE(enabled(button("Clear finished")));

    // Pause turns into an enabled Resume, and back.
    ASSERT_TRUE(ui_click(row_button(0, 2)));
    TASK_INFO info;
    ASSERT_EQ(task_info(e, &info), 0);
    EXPECT_EQ(info.state, TASK_PAUSED);
    // The same button with another caption, so its number in the row does not change.
    EXPECT_STREQ(orv_gui_button_get_label(ctx, row_button(0, 2)), "Resume");
    EXPECT_TRUE(enabled(row_button(0, 2)));
    EXPECT_STREQ(orv_gui_get_widget(ctx, row_button(0, 2))->tooltip, "Carry on from where it was held");
    ASSERT_TRUE(ui_click(row_button(0, 2)));
    ASSERT_EQ(task_info(e, &info), 0);
    EXPECT_EQ(info.state, TASK_RUNNING);

    // Stop ends it; its row keeps Stop, disabled, and loses Pause.
    ASSERT_TRUE(ui_click(row_button(1, 3)));
    ASSERT_EQ(task_info(c, &info), 0);
    EXPECT_EQ(info.state, TASK_STOPPED);
    EXPECT_FALSE(shown(row_button(1, 2)));
    EXPECT_FALSE(enabled(row_button(1, 3)));
    EXPECT_EQ(text(summary()), "2 tasks, 1 still going");
    EXPECT_TRUE(enabled(button("Clear finished")));
    ASSERT_TRUE(ui_click(button("Clear finished")));
    // Only the stopped task is dropped. The export runs on, and the summary changes to the
    // singular.
    EXPECT_EQ(task_count(), 1);
    EXPECT_EQ(text(summary()), "1 task, 1 still going");
}

// Stop pressed on a time-lapse being written: its result comes back cut
// short and the row says Stopped with nothing failed.
TEST_F(TasksWindow, AStoppedTimelapseIsNotAFailure)
{
    const int t = add_task(TASK_TIMELAPSE, "dusk.mp4", {"/p/dusk.mp4"});
    task_start(t);
    // The item has to be out before Stop is pressed, otherwise there would be no late result to
    // deal with.
    ASSERT_EQ(task_pump(), 1);
    refresh();
    ASSERT_TRUE(ui_click(row_button(0, 3)));
    JOB_RESULT *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
    r->kind = JOB_TIMELAPSE;
    r->task = t;
    // Both codes say stopped. Neither may be counted as a failure, which is what the checks on
    // failed and the status line look at.
    r->timelapse_code = r->code = TIMELAPSE_STOPPED;
    ALLEGRO_EVENT event{};
    event.type = JOB_RESULT_EVENT_TYPE;
    // The event carries the result as a pointer kept in an integer field, the way handle_job_event
    // takes it.
    event.user.data1 = (intptr_t)r;
    handle_job_event(s, &event);
    refresh();
    TASK_INFO info;
    ASSERT_EQ(task_info(t, &info), 0);
    EXPECT_EQ(info.failed, 0);
    // The result must also be counted as returned, even though the task had already been stopped.
    EXPECT_EQ(info.in_flight, 0);
    EXPECT_EQ(text(state_label(0)), "Stopped");
    EXPECT_STREQ(s->status, "the timelapse was stopped");
    const char *build = getenv("VREL_BUILD_DIR");
    const std::filesystem::path shots = std::filesystem::path(build ? build : ".") / "shots";
    std::filesystem::create_directories(shots);
    // The addon may have been set up by an earlier case, in which case that is enough.
    ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots / "tasks-timelapse-stopped.png").c_str(), al_get_backbuffer(ui_world.display)));
}

TEST_F(TasksWindow, ArrowsMoveOrderedTasksUntilAnItemIsOut)
{
    int a = add_task(TASK_EXPORT, "first", {"/p/a.CR3", "/p/b.CR3"});
    int b = add_task(TASK_EXPORT, "second", {"/p/c.CR3"});
    refresh();
    ASSERT_TRUE(ui_click(row_button(1, 0))); // second one up
    TASK_INFO info;
    // The order is checked in the task list itself and then in the window, as the click has to
    // change the one and redraw the other.
    ASSERT_EQ(task_info_at(0, &info), 0);
    EXPECT_EQ(info.id, b);
    EXPECT_EQ(text(name_label(0)), "Export: second");

    task_start(b);
    refresh();
    // Starting a task does not fix its place yet; the pump below, which hands out its item, does.
    EXPECT_TRUE(enabled(row_button(0, 1))) << "running, nothing out yet";
    task_pump();
    refresh();
    // One path was handed over: the second export has a single photograph, and the first was not
    // started.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_FALSE(enabled(row_button(0, 0)));
    EXPECT_FALSE(enabled(row_button(0, 1)));
    (void)a;
}

TEST_F(TasksWindow, ScrollbarAndScrollClamp)
{
    // The bar must appear with the ninth task, the first one that eight rows cannot hold.
    for (int n = 1; n <= 10; n++) {
        add_task(TASK_CACHE, ("cache " + std::to_string(n)).c_str(), {"/p"});
        refresh();
        EXPECT_EQ(shown(scrollbar()), n > 8) << n << " tasks";
    }
    orv_gui_scrollbar_set_pos(ctx, scrollbar(), 2);
    ORV_GUI_WIDGET *sb = orv_gui_get_widget(ctx, scrollbar());
    auto *data = (ORV_GUI_SCROLLBAR_DATA *)sb->kind_data;
    // A drag reports fractions. 2.4 has to settle on row 2, which puts cache 3 at the top and
    // cache 10 in the eighth row.
    data->on_change(scrollbar(), 2.4, data->on_change_user); // as a drag of the thumb reports it
    ui_frame();
    EXPECT_EQ(text(name_label(0)), "Building cache: cache 3");
    EXPECT_EQ(text(name_label(7)), "Building cache: cache 10");

    // The wheel over the window drives the scrollbar.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, name_label(3), &x, &y, &w, &h));
    // The first event brings the pointer over the window without turning the wheel, and the second
    // turns it one notch up. The view goes from row 2 to row 1, so cache 2 is on top.
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, x + 5, y + 5);
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, x + 5, y + 5, 1);
    ui_frame();
    EXPECT_EQ(text(name_label(0)), "Building cache: cache 2");

    // Fewer tasks: the view falls back so the last page stays full.
    for (int i = 0; i < 7; i++) {
        // The first task is taken each time, since the list closes up after a removal: caches 1 to
        // 7 go and 8 to 10 stay. Stopped before anything was handed out, a task has ended and can
        // be forgotten straight away. The view stood at row 1 and must fall back to 0 for three
        // tasks.
        TASK_INFO info;
        ASSERT_EQ(task_info_at(0, &info), 0);
        task_stop(info.id);
        task_forget_finished();
    }
    refresh();
    EXPECT_EQ(text(name_label(0)), "Building cache: cache 8");
    EXPECT_FALSE(shown(name_label(3)));
    EXPECT_FALSE(shown(scrollbar()));
}

TEST_F(TasksWindow, SummaryAndPauseAll)
{
    refresh();
    EXPECT_EQ(text(summary()), "Nothing is running.");
    // With no task there is nothing to hold, so the button is disabled but keeps its caption.
    EXPECT_FALSE(enabled(button("Pause all")));
    int a = add_task(TASK_EXPORT, "a", {"/p/a.CR3"});
    int b = add_task(TASK_BACKUP, "b", {"/p/b.CR3"});
    task_start(a);
    task_start(b);
    refresh();
    ASSERT_TRUE(enabled(button("Pause all")));
    ASSERT_TRUE(ui_click(button("Pause all")));
    TASK_INFO ia, ib;
    task_info(a, &ia), task_info(b, &ib);
    EXPECT_EQ(ia.state, TASK_PAUSED);
    EXPECT_EQ(ib.state, TASK_PAUSED);
    // Once all that can be paused is paused, the button offers the way back under a new caption.
    ASSERT_GE(button("Resume all"), 0);
    ASSERT_TRUE(ui_click(button("Resume all")));
    task_info(a, &ia), task_info(b, &ib);
    EXPECT_EQ(ia.state, TASK_RUNNING);
    EXPECT_EQ(ib.state, TASK_RUNNING);
    EXPECT_GE(button("Pause all"), 0);

    // One paused and one running: Pause all holds the running one.
    task_pause(a);
    // With one task still running the button has to read "Pause all" again, and the click below
    // finds it by that caption.
    refresh();
    ASSERT_TRUE(ui_click(button("Pause all")));
    task_info(b, &ib);
    EXPECT_EQ(ib.state, TASK_PAUSED);
    task_stop(a), task_stop(b);
    refresh();
    // Stopped tasks count as finished in the summary.
    EXPECT_EQ(text(summary()), "2 tasks, all finished");
    EXPECT_FALSE(enabled(button("Pause all")));
}

TEST_F(TasksWindow, PhotosListsWhatWaitsAndTwiceDropsIt)
{
    // The middle path has "~" in it and so becomes copy 1. The list shows file names without their
    // folder and adds the copy's number.
    int e = add_task(TASK_EXPORT, "JPEG", {"/p/a.CR3", "/p/dir/b.CR3~", "/p/c.CR3"});
    refresh();
    ASSERT_TRUE(enabled(row_button(0, 4)));
    ASSERT_TRUE(ui_click(row_button(0, 4)));
    EXPECT_TRUE(orv_gui_button_is_toggled(ctx, row_button(0, 4)));
    ASSERT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), 3);
    EXPECT_STREQ(orv_gui_listbox_get_item_text(ctx, wait_list(), 0), "a.CR3");
    EXPECT_STREQ(orv_gui_listbox_get_item_text(ctx, wait_list(), 1), "b.CR3~, copy 1");
    EXPECT_EQ(text(wait_label()), "Waiting in JPEG: 3 not started");
    EXPECT_TRUE(enabled(button("Remove")));

    // Handed out items leave the list at the next refresh.
    task_start(e);
    // One item goes out here, which takes the three waiting down to two.
    task_pump();
    refresh();
    EXPECT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), 2);
    EXPECT_EQ(text(wait_label()), "Waiting in JPEG: 2 not started");

    ASSERT_TRUE(ui_click(row_button(0, 4)));
    EXPECT_FALSE(orv_gui_button_is_toggled(ctx, row_button(0, 4)));
    EXPECT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), 0);
    EXPECT_EQ(text(wait_label()), "Photos on a task lists what it has not started yet, to take some out.");
    EXPECT_FALSE(enabled(button("Remove")));

    // A chosen task that ends drops the choice.
    ASSERT_TRUE(ui_click(row_button(0, 4)));
    // Two photographs are still unstarted, but a stopped task will never start them, so the list
    // must let go of it.
    task_stop(e);
    refresh();
    EXPECT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), 0);
    EXPECT_EQ(text(wait_label()), "Photos on a task lists what it has not started yet, to take some out.");
}

TEST_F(TasksWindow, RemoveTakesOutTheSelectedPhotographsEvenWhenTheQueueMoved)
{
    struct Case {
        const char *name;
        std::vector<int> selected;
        int handed_between; // items the task hands out between listing and pressing
        std::vector<std::string> left;
        const char *status;
    } cases[] = {
        {"queue still", {2}, 0, {"/p/a.CR3", "/p/b.CR3", "/p/d.CR3", "/p/e.CR3"}, "1 photograph taken out"},
        {"one handed out", {2}, 1, {"/p/b.CR3", "/p/d.CR3", "/p/e.CR3"}, "1 photograph taken out"},
        {"two handed out, two chosen", {2, 4}, 2, {"/p/d.CR3"}, "2 photographs taken out"},
        {"the chosen one already handed out", {0}, 1, {"/p/b.CR3", "/p/c.CR3", "/p/d.CR3", "/p/e.CR3"}, ""},
        {"one of two already out", {0, 3}, 2, {"/p/c.CR3", "/p/e.CR3"}, "1 photograph taken out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        task_shutdown();
        task_set_dispatch(take, nullptr);
        task_set_capacity(8);
        s->status[0] = '\0';
        int e = add_task(TASK_BACKUP, "Back up",
                         {"/p/a.CR3", "/p/b.CR3", "/p/c.CR3", "/p/d.CR3", "/p/e.CR3"});
        // The limit for this kind equals the number to hand out, so a single pump gives out
        // exactly that many. The overall limit of 8 above is high enough not to interfere.
        task_set_kind_capacity(TASK_BACKUP, c.handed_between > 0 ? c.handed_between : 1);
        // The list has to be filled before anything is handed out, and there is no refresh between
        // the pump and Remove: the case is about a list that is out of date.
        refresh();
        ASSERT_TRUE(ui_click(row_button(0, 4)));
        ASSERT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), 5);
        for (int i : c.selected)
            select(i);
        if (c.handed_between > 0) {
            task_start(e);
            ASSERT_EQ(task_pump(), c.handed_between);
            // A paused task hands out nothing more, so the queue stays as it is while the button
            // is clicked.
            task_pause(e);
        }
        ASSERT_TRUE(ui_click(button("Remove")));
        EXPECT_EQ(waiting(e), c.left);
        EXPECT_STREQ(s->status, c.status);
        EXPECT_EQ(orv_gui_listbox_get_count(ctx, wait_list()), (int)c.left.size()) << "listed afresh";
        // The next round clicks Photos on row 0 again, which would release it if it were still
        // pressed.
        press_photos_off();
    }
}

// A photograph and its virtual copy share a path: the version tells them apart.
TEST_F(TasksWindow, RemoveTellsTwinsApartByVersion)
{
    struct Case {
        const char *name;
        int selected;
        std::vector<std::string> left;
    } cases[] = {
        {"the copy, moved up", 1, {"/p/b.CR3"}},
        {"the photograph, handed out", 0, {"/p/a.CR3 2", "/p/b.CR3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        task_shutdown();
        task_set_dispatch(take, nullptr);
        // Built by hand and not with add_task, which gives versions by the "~" in a path and could
        // not put version 2 on an unmarked one.
        int e = task_create(TASK_EXPORT, "x");
        ASSERT_EQ(task_add_version(e, "/p/a.CR3", nullptr, 0), 0);
        ASSERT_EQ(task_add_version(e, "/p/a.CR3", nullptr, 2), 0);
        ASSERT_EQ(task_add_version(e, "/p/b.CR3", nullptr, 0), 0);
        refresh();
        ASSERT_TRUE(ui_click(row_button(0, 4)));
        EXPECT_STREQ(orv_gui_listbox_get_item_text(ctx, wait_list(), 1), "a.CR3, copy 2");
        select(c.selected);
        task_start(e);
        ASSERT_EQ(task_pump(), 1); // the photograph goes; its copy moves up to the head
        ASSERT_TRUE(ui_click(button("Remove")));
        EXPECT_EQ(waiting(e), c.left);
        press_photos_off();
    }
}

TEST_F(TasksWindow, LongNamesAreCutToTheirLabel)
{
    std::string title = "Holiday, the long one, with every photograph of the summer in the mountains";
    add_task(TASK_GALLERY, title.c_str(), {"/p"});
    // These characters take two bytes each in UTF-8, so a cut made by bytes could fall in the
    // middle of one.
    add_task(TASK_IMPORT, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                          "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                          "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
             {"/p"});
    refresh();
    for (int row = 0; row < 2; row++) {
        std::string shown_text = text(name_label(row));
        std::string full = orv_gui_get_widget(ctx, name_label(row))->tooltip;
        // Keeps size() - 3 from wrapping round below zero in the two substr calls.
        ASSERT_GT(shown_text.size(), 3u);
        EXPECT_EQ(shown_text.substr(shown_text.size() - 3), "...");
        std::string prefix = shown_text.substr(0, shown_text.size() - 3);
        EXPECT_EQ(full.rfind(prefix, 0), 0u) << "a prefix of the full name";
        EXPECT_EQ(orv_gui_label_fits(ctx, name_label(row), nullptr, nullptr), 1) << shown_text;
        // One more character would not have fitted.
        size_t more = prefix.size() + 1;
        while (more < full.size() && ((unsigned char)full[more] & 0xC0) == 0x80)
            more++;
        std::string longer = full.substr(0, more) + "...";
        int w = al_get_text_width(ui_world.font, longer.c_str());
        // The longer text with its dots and the padding on both sides must be wider than the
        // label. Together with the check that the shown text fits, this proves the cut is as long
        // as it can be.
        EXPECT_GT(w + 2 * ctx->style.label_padding, orv_gui_get_widget(ctx, name_label(row))->w);
    }
    EXPECT_EQ(orv_gui_get_widget(ctx, name_label(0))->tooltip, "Web gallery: " + title);
}

TEST_F(TasksWindow, RefusalNotices)
{
    // The title has 70 characters and the notice quotes 60 of them, so the table expects a
    // shortened name.
    TASK_INFO running = info_of(TASK_EXPORT, std::string(70, 'T').c_str(), TASK_RUNNING);
    // Here the title is the name of the kind, so the notice says it once and without quotes.
    TASK_INFO named = info_of(TASK_MOVE, "Move", TASK_PAUSED);
    struct Case {
        const char *name;
        const TASK_INFO *task;
        const char *what;
        std::string want;
    } cases[] = {
        {"with a task", &running, "3 of these photographs",
         "Export \"" + std::string(60, 'T') + "\" (Running) still needs 3 of these photographs. Nothing was done."},
        {"nothing named", &running, nullptr,
         "Export \"" + std::string(60, 'T') + "\" (Running) still needs them. Nothing was done."},
        {"title is the kind's name", &named, "the folder", "Move (Paused) still needs the folder. Nothing was done."},
        {"without a task", nullptr, "them", "Nothing was done."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closed first, so that the open notice found below is the one from this round.
        ui_confirm_close(s);
        // It has to exist before the call to catch its line, and it ends with the round, so texts
        // from one case cannot satisfy the next.
        LogCapture log(LOG_NOTICE);
        ui_tasks_refuse(s, "Move cancelled", c.task, c.what);
        // The log gets the title and the full sentence on one line, the same words the notice
        // shows.
        EXPECT_TRUE(log.contains("refused: Move cancelled; " + c.want)) << log.text();
        EXPECT_STREQ(s->status, "Move cancelled");
        ASSERT_TRUE(ui_confirm_is_open(s));
        EXPECT_STREQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(0)), "Move cancelled");
        EXPECT_EQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(1)), c.want);
        EXPECT_STREQ(orv_gui_button_get_label(ctx, ui_confirm_other_widget()), "Show the tasks");
        EXPECT_TRUE(shown(ui_confirm_other_widget()));
    }
    // A long need is cut to the notice's 287 characters.
    ui_confirm_close(s);
    ui_tasks_refuse(s, "Back up cancelled", &running, std::string(400, 'w').c_str());
    EXPECT_EQ(strlen(orv_gui_label_get_text(ctx, ui_confirm_label_widget(1))), 287u);

    // "Show the tasks" opens the window.
    ui_tasks_close(s);
    // The Tasks window was closed just before, so finding it open below is the work of this
    // button.
    ASSERT_TRUE(ui_click(ui_confirm_other_widget()));
    EXPECT_FALSE(ui_confirm_is_open(s));
    EXPECT_TRUE(ui_tasks_is_open(s));
}

TEST_F(TasksWindow, CloseAndRelayout)
{
    // The window lives for the whole process: the cases after this one get
    // its built size back.
    struct Restore {
        // The rectangle goes back in the destructor, so it is also put back when a failed ASSERT
        // leaves the case early.
        ORV_GUI_CTX *ctx;
        int win;
        float x, y, w, h;
        ~Restore() { orv_gui_window_set_rect_axes(ctx, win, 0, 0, x, y, w, h); }
    } restore{ctx, win, 0, 0, 0, 0};
    // Read before the case moves anything, while the window still has its built place and size.
    if (const ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win))
        restore.x = w->x, restore.y = w->y, restore.w = w->w, restore.h = w->h;
    ASSERT_TRUE(ui_tasks_is_open(s));
    ASSERT_TRUE(ui_click(button("Close")));
    EXPECT_FALSE(ui_tasks_is_open(s));
    // Puts the window off centre at another height. The relayout must centre it again, at 210
    // across and (800 - 300) / 2 = 250 down, and keep the height of 300 it was given.
    orv_gui_window_set_rect_axes(ctx, win, 0, 0, 3, 4, 860, 300);
    ui_tasks_relayout(s);
    const ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    EXPECT_FLOAT_EQ(w->x, (1280 - 860) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (800 - 300) / 2.0f);
    EXPECT_FLOAT_EQ(w->h, 300);
    ui_tasks_open(s);
    EXPECT_TRUE(ui_tasks_is_open(s));
}

} // namespace
