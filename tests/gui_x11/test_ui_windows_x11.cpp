// The question dialog and the Tasks window on a real X server: xdotool moves
// the pointer, clicks and types (it talks to the server, not to the toolkit),
// and ImageMagick's import takes the screen for shots/confirm.png and
// shots/tasks.png. The windows are built once per process, as in the program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/task.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"
#include "x11_env.h"

namespace {

// Sets up one display, font, event queue, toolkit context and application state for the whole test
// process, then drives the question dialog and the Tasks window with input sent by xdotool.
// Environment fills this global before the first test and frees it after the last; each Windows
// test copies two of its pointers. Input takes one path: xdo sends it to the X server, Allegro
// queues the resulting events, and pump hands them to the toolkit and draws frames. Answers come
// back through plain callbacks that append to the global list answers, which SetUp empties, so a
// test can check both which callbacks ran and their order.
struct World {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    APP_STATE *state = nullptr;
    std::string xid;
    // Screen position of the display's top-left corner. Widget positions are relative to the
    // display while xdotool's mousemove takes screen positions, so click adds these.
    int ox = 0, oy = 0;
};
World world;

class Environment : public ::testing::Environment {
public:
    // A failed ASSERT returns from here at once and leaves the later members of world null, which
    // is why TearDown tests them before freeing.
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_TRUE(al_install_mouse());
        ASSERT_TRUE(al_install_keyboard());
        // The interface font at scale 1, from fonts-dejavu-core.
        world.font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_scale_font_px(1), 0);
        ASSERT_NE(world.font, nullptr);
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        world.display = al_create_display(1280, 800);
        ASSERT_NE(world.display, nullptr);
        world.queue = al_create_event_queue();
        // Display, mouse and keyboard share one queue, so pump sees their events in a single
        // order.
        al_register_event_source(world.queue, al_get_display_event_source(world.display));
        al_register_event_source(world.queue, al_get_mouse_event_source());
        al_register_event_source(world.queue, al_get_keyboard_event_source());
        world.ctx = orv_gui_new_ctx(world.font);
        ASSERT_NE(world.ctx, nullptr);
        orv_gui_set_display(world.ctx, world.display);
        orv_gui_set_display_size(world.ctx, 1280, 800);
        orv_gui_set_event_queue(world.ctx, world.queue);
        world.state = new APP_STATE();
        // The state borrows the objects world owns. They are filled in before the two build calls
        // below, which receive the state.
        world.state->display = world.display;
        world.state->gui = world.ctx;
        world.state->queue = world.queue;
        world.state->font = world.font;
        world.state->ui_scale = 1.0f;
        ASSERT_EQ(ui_confirm_build(world.state), 0);
        ASSERT_EQ(ui_tasks_build(world.state), 0);
        world.xid = std::to_string((unsigned long)al_get_x_window_id(world.display));
        // The position is asked of the server instead of assuming the 0,0 requested above was
        // granted.
        XGeom g = xwininfo_display(world.display);
        ASSERT_TRUE(g.ok);
        world.ox = g.x, world.oy = g.y;
    }
    // Tasks are shut down first, while the state still exists. The context goes before the queue,
    // display and font it was given.
    void TearDown() override
    {
        task_shutdown();
        if (world.ctx)
            orv_gui_destroy_ctx(&world.ctx);
        delete world.state;
        if (world.queue)
            al_destroy_event_queue(world.queue);
        if (world.display)
            al_destroy_display(world.display);
        if (world.font)
            al_destroy_font(world.font);
    }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto *registered = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<std::string> answers;

void on_answer(APP_STATE *, const char *text, void *)
{
    answers.push_back(std::string("text:") + text);
}
void on_go(APP_STATE *, void *)
{
    answers.push_back("go");
}
void on_other(APP_STATE *, void *)
{
    answers.push_back("other");
}

class Windows : public ::testing::Test {
protected:
    // A fixture object is constructed for each test, after Environment::SetUp has run, so these
    // copies hold the finished pointers.
    APP_STATE *s = world.state;
    ORV_GUI_CTX *ctx = world.ctx;

    void SetUp() override
    {
        answers.clear();
        // Key presses go to the window with keyboard focus, so the display is given it before each
        // test; --sync waits until that has happened.
        xdo({"windowfocus", "--sync", world.xid});
        pump();
    }
    void TearDown() override
    {
        // The windows outlive a test, so both are closed here even if the test stopped halfway; an
        // open question would otherwise greet the next test.
        ui_confirm_close(s);
        ui_tasks_close(s);
        pump();
    }
    void xdo(std::initializer_list<std::string> args)
    {
        std::vector<const char *> argv;
        // The pointers borrow from the strings in args, which live until the call ends. The list
        // must finish with a null pointer.
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int status = -1;
        ASSERT_TRUE(orv_spawn_wait("xdotool", argv.data(), &status)) << "xdotool " << *args.begin();
    }
    // The main loop in small: events to the toolkit, the dialog's tick, a frame.
    void pump(double quiet = 0.15)
    {
        ALLEGRO_EVENT ev;
        // The wait starts anew after each event, so the loop ends only after a full quiet period
        // with none. A frame is drawn when the queue runs empty, not once per event.
        while (al_wait_for_event_timed(world.queue, &ev, (float)quiet)) {
            orv_gui_process_event(ctx, ev);
            if (al_is_event_queue_empty(world.queue))
                frame();
        }
        // Draws even when no event came, so a window just opened from code gets its tick and
        // appears on the screen.
        frame();
    }
    void frame()
    {
        ui_confirm_tick(s);
        al_set_target_backbuffer(world.display);
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_draw(ctx);
        al_flip_display();
    }
    void act(std::initializer_list<std::string> args)
    {
        xdo(args);
        pump();
    }
    // Aims at the widget's centre: with x 100, w 81 and ox 0, the pointer goes to 140. A hidden
    // widget fails the test and gets no click, but the calling test goes on.
    void click(int widget)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_is_visible(ctx, widget));
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, widget, &x, &y, &w, &h));
        act({"mousemove", std::to_string(world.ox + (int)(x + w / 2)), std::to_string(world.oy + (int)(y + h / 2)),
             "click", "1"});
    }
    // Takes what the screen shows now, so the frame wanted must already have been drawn by pump. A
    // failed capture is reported without ending the test.
    std::string shot(const char *name)
    {
        const char *dir = getenv("VREL_SHOTS_DIR");
        std::string d = dir ? dir : "shots";
        std::filesystem::create_directories(d);
        std::string path = d + "/" + name;
        EXPECT_TRUE(screenshot(path));
        return path;
    }
    // Every shown label and button caption of a window fits as the font measures it.
    void expect_all_fit(int window)
    {
        ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (!wg->visible)
                continue;
            if (wg->kind == ORV_GUI_KIND_LABEL) {
                EXPECT_EQ(orv_gui_label_fits(ctx, wg->id, nullptr, nullptr), 1) << orv_gui_label_get_text(ctx, wg->id);
            }
            if (wg->kind == ORV_GUI_KIND_BUTTON) {
                const char *caption = orv_gui_button_get_label(ctx, wg->id);
                int bx, by, tw, th;
                al_get_text_dimensions(world.font, caption, &bx, &by, &tw, &th);
                // The padding is taken off both sides: with a padding of 6, a button 100 wide has
                // room for a caption of 88.
                EXPECT_LE(tw, wg->w - 2 * ctx->style.label_padding) << caption;
            }
        }
    }
    // Returns the first match in the window's list order, hidden widgets included, or -1. The
    // caption is read with the button getter, so pass one only when looking for buttons; null
    // matches any widget of the kind.
    int find(int window, int kind, const char *caption)
    {
        ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (wg->kind == kind && (!caption || strcmp(orv_gui_button_get_label(ctx, wg->id), caption) == 0))
                return wg->id;
        }
        return -1;
    }
};

TEST_F(Windows, TypedAnswerReachesTheCallback)
{
    const char *places[] = {"Summer", "Winter", "Lake Bled"};
    ui_confirm_ask_choice(s, "Name the collection", "Pick one or type a new name.", "", places, 3, "Save", on_answer,
                          nullptr);
    pump();
    // The text field must have focus already, since the keys below are sent without clicking it
    // first.
    ASSERT_EQ(orv_gui_get_focus(ctx), ui_confirm_text_widget());
    act({"type", "--delay", "20", "Alps 2026"});
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, ui_confirm_text_widget()), "Alps 2026");
    expect_all_fit(ui_confirm_window());
    shot("confirm.png");
    click(ui_confirm_go_widget());
    // Comparing the whole list also proves that the callback ran exactly once.
    EXPECT_EQ(answers, std::vector<std::string>{"text:Alps 2026"});
    EXPECT_FALSE(ui_confirm_is_open(s));

    // Erased to nothing, the answer is an empty text.
    ui_confirm_ask_text(s, "Rename", "New name:", "old", nullptr, on_answer, nullptr);
    pump();
    // One BackSpace for each of the three letters of "old".
    act({"key", "BackSpace", "BackSpace", "BackSpace"});
    click(ui_confirm_go_widget());
    EXPECT_EQ(answers.back(), "text:");
}

TEST_F(Windows, ButtonsAndKeysOfAQuestion)
{
    ui_confirm_ask(s, "Leave Vantrel?", "Every edit is already written beside its photograph.", "Quit", on_go,
                   nullptr, "Tasks...", on_other);
    pump();
    click(ui_confirm_other_widget());
    EXPECT_EQ(answers, std::vector<std::string>{"other"});

    // Enter presses the focused go button; Right then Enter reaches Cancel.
    ui_confirm_ask(s, "Leave Vantrel?", "x", "Quit", on_go, nullptr, nullptr, nullptr);
    pump();
    act({"key", "Return"});
    // The list still holds the first question's answer, so "go" comes second.
    EXPECT_EQ(answers, (std::vector<std::string>{"other", "go"}));
    ui_confirm_ask(s, "Leave Vantrel?", "x", "Quit", on_go, nullptr, nullptr, nullptr);
    pump();
    // Sent apart from Return, so the toolkit has handled the move of focus before Enter arrives.
    act({"key", "Right"});
    act({"key", "Return"});
    EXPECT_FALSE(ui_confirm_is_open(s));
    EXPECT_EQ(answers.size(), 2u) << "Cancel runs nothing";
}

// The four sample tasks: an export of 128 started and paused, a web gallery
// running, an export of 40 stopped and a cache fill queued.
TEST_F(Windows, TasksWindowWithTheSampleTasks)
{
    task_shutdown();
    int jpeg = task_create(TASK_EXPORT, "JPEG into Photographs");
    int web = task_create(TASK_GALLERY, "Holiday, the long one");
    int tiff = task_create(TASK_EXPORT, "TIFF into Archive");
    int cache = task_create(TASK_CACHE, nullptr);
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(task_add(jpeg, "/some/photograph.CR3", nullptr), 0);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(task_add(tiff, "/some/photograph.CR3", nullptr), 0);
    ASSERT_EQ(task_add(web, "/some/folder", nullptr), 0);
    ASSERT_EQ(task_add(cache, "/some/folder", nullptr), 0);
    task_start(jpeg);
    // Pausing this export gives the window the Resume button looked for below.
    task_pause(jpeg);
    task_start(web);
    task_start(tiff);
    task_stop(tiff);
    ui_tasks_open(s);
    pump();
    int win = ui_tasks_window();
    int photos = -1;
    {
        ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
        int labels = 0;
        for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            // The order of the tests matters: labels++ counts each label, hidden or not, but only
            // the first 16 are measured. The count therefore still reaches the 18 expected after
            // the loop.
            if (wg->kind == ORV_GUI_KIND_LABEL && labels++ < 16 && wg->visible) {
                const char *text = orv_gui_label_get_text(ctx, wg->id);
                EXPECT_EQ(orv_gui_label_fits(ctx, wg->id, nullptr, nullptr), 1) << text;
                // A cut name keeps the whole one in its tooltip.
                if (strstr(text, "...") && wg->tooltip) {
                    // Leaves out the three dots: for "Holiday, t..." of 13 characters, the first
                    // 10 must match the start of the tooltip.
                    EXPECT_EQ(strncmp(text, wg->tooltip, strlen(text) - 3), 0) << text;
                }
            }
            // Once photos is set the test is skipped, so the first such button in list order is
            // kept.
            if (photos < 0 && wg->kind == ORV_GUI_KIND_BUTTON &&
                strcmp(orv_gui_button_get_label(ctx, wg->id), "Photos") == 0)
                photos = wg->id;
        }
        EXPECT_EQ(labels, 18);
    }
    // The paused export lists its 128 photographs below, for the shot.
    ASSERT_GE(photos, 0);
    click(photos);
    expect_all_fit(win);
    shot("tasks.png");
    int resume = find(win, ORV_GUI_KIND_BUTTON, "Resume");
    ASSERT_GE(resume, 0);
    click(resume);
    TASK_INFO info;
    // Asks the task itself, so the click is proved to have resumed the export and not merely
    // changed a caption.
    ASSERT_EQ(task_info(jpeg, &info), 0);
    EXPECT_EQ(info.state, TASK_RUNNING);

    // A refusal offers the window; its button opens it.
    ui_tasks_close(s);
    // Reuses info, which now describes the gallery task named in the refusal.
    ASSERT_EQ(task_info(web, &info), 0);
    ui_tasks_refuse(s, "Move cancelled", &info, "2 of these photographs");
    pump();
    ASSERT_TRUE(ui_confirm_is_open(s));
    expect_all_fit(ui_confirm_window());
    shot("refusal.png");
    // The Tasks window was closed above, so finding it open afterwards shows that this button
    // opened it.
    click(ui_confirm_other_widget());
    EXPECT_TRUE(ui_tasks_is_open(s));
    EXPECT_STREQ(s->status, "Move cancelled");
}

} // namespace
