// The Settings, About and Plugins windows inside the real shell on a real
// display: the closing rules read back with jq, the cache folder's moves and
// clean-ups, the fetch refusal, the plug-ins list over the six shipped
// plug-ins, the versions on the X clipboard read by xclip, and screenshots.
// Needs an X server (make test runs one).
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "platform/vrel_font.h"
#include "cache/thumb_cache.h"
#include "orv_disk_cache.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "plugin/plugin_host.h"
#include "selftest/selftest.h"
#include "shell_out.h"
#include "sidecar/sidecar.h"
#include "ui/ui_about.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_route.h"
#include "ui/ui_settings.h"
#include "ui/ui_settings_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"
#include "test_needs.h"

namespace fs = std::filesystem;

// The adjustment panel's units, wherever the panel keeps them.
extern "C" const char *ui_adjust_unit_name(int unit);
extern "C" double ui_adjust_unit_default_step(int unit);

namespace {

// The one program state all tests share. It stays null without a display and is set back to null
// when the shell cannot be built; SetUp then skips the test.
APP_STATE *app = nullptr;
// The temporary folder that stands for the user's home. Empty until SetUpTestSuite makes it, which
// tells World::TearDown whether there is anything to remove.
std::string home;
// Folders lock() has tried to make immutable. TearDown takes the flag off again, since otherwise
// not even root could remove them with the home at the end.
std::vector<std::string> locked;

// Where the built plug-ins are found and the screenshots go; the working directory when the
// variable is not set.
std::string build_dir()
{
    const char *dir = getenv("VREL_BUILD_DIR");
    return dir ? dir : ".";
}

// The program's own loop over the jobs' results and a 60 Hz timer, started
// once for the suite: the jobs are started once in a program's life.
struct RunningLoop {
    // Also tells whether the loop runs: null before start() and after stop(). Tests write
    // "running.queue || running.start(app)", so the first one that needs the loop starts it and
    // the later ones use it as it is.
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_TIMER *timer = nullptr;
    MAIN_LOOP loop;

    // Opens the catalogue if the state has none, then starts the jobs. When either fails the queue
    // is still null, so a later stop() has nothing to undo.
    bool start(APP_STATE *state)
    {
        if (!state->catalog)
            open_catalog(state);
        if (!state->catalog || jobs_init(1, 1) != 0)
            return false;
        queue = al_create_event_queue();
        timer = al_create_timer(1.0 / 60);
        al_register_event_source(queue, jobs_event_source());
        al_register_event_source(queue, al_get_timer_event_source(timer));
        al_start_timer(timer);
        main_loop_init(&loop, state, queue);
        return true;
    }
    // Returns at once when the loop was not started or is already stopped. The jobs are shut down
    // while the queue still exists, because jobs_shutdown is handed it; the timer and the queue
    // are destroyed only after that.
    void stop()
    {
        if (!queue)
            return;
        al_stop_timer(timer);
        jobs_shutdown(queue);
        al_destroy_timer(timer);
        al_destroy_event_queue(queue);
        queue = nullptr;
    }
    // Passes of the loop until `done`, at most a minute.
    template <class Done> bool until(APP_STATE *state, Done done)
    {
        task_set_dispatch(route_dispatch_task_item, state); // each test starts the tasks afresh
        state->running = 1;
        const double deadline = al_get_time() + 60;
        bool ok = false;
        // The condition is asked before the clock, so one that already holds needs no pass. It is
        // asked once before each pass, which lets a test's lambda also note things that show only
        // for a while, such as the status bar's text.
        while (!(ok = done()) && al_get_time() < deadline)
            main_loop_pass(&loop);
        state->running = 0;
        return ok;
    }
};
RunningLoop running;

// The context's end stops the clipboard's thread, which must not outlive main.
class World : public ::testing::Environment {
public:
    // Runs once after all suites. The loop and its jobs stop first, then the GUI context goes,
    // then the files. Each step checks that its object was made, as a run without a display gets
    // here too.
    void TearDown() override
    {
        running.stop();
        if (app && app->gui)
            orv_gui_destroy_ctx(&app->gui);
        if (!home.empty()) {
            std::error_code ec;
            // With an error code the removal reports a failure instead of throwing out of the
            // teardown.
            fs::remove_all(home, ec);
        }
    }
};
::testing::Environment *const world = ::testing::AddGlobalTestEnvironment(new World);

// Runs every test against one shell, built once. Settings, cache folder and window contents
// therefore carry over from test to test, and a test sets what it depends on or puts back what it
// changed. The helpers send events the way the program gets them, to the shell first and then to
// the GUI, and read results from the widgets, from the status text or from settings.json.
class Windows : public ::testing::Test {
protected:
    // Called once for this suite and again for PluginsWindow, which inherits it. The static flag
    // keeps the home and the shell to one making, while the variables are set on both calls.
    static void SetUpTestSuite()
    {
        static bool tried = false;
        if (!tried) {
            // An array and not a literal, because mkdtemp writes the name it chose over the X's.
            char tmpl[] = "/tmp/vrel_settings_windows_XXXXXX";
            home = mkdtemp(tmpl);
        }
        // Each suite's end puts the variables back; every suite of the
        // file works in the one home the shell was built in.
        setenv("HOME", home.c_str(), 1);
        // Set before the state, the cache and the shell are made, so that settings, plug-ins and
        // thumbnails land under the temporary home and not in the user's own folders.
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1); // the system's DejaVu for the interface font
        if (tried)
            return;
        // Set before the display is tried: a first try that fails is not repeated, app stays null
        // and the tests skip.
        tried = true;
        if (!getenv("DISPLAY") || !al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_font_addon() ||
            !al_init_ttf_addon() || !al_init_primitives_addon() || !al_init_image_addon())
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
        thumb_cache_init();
        if (apply_ui_scale(app, 1) != 0)
            return;
        theme_apply(app->gui, theme_get(9));
        // A shell that did not build is dropped, so the tests skip instead of working on half the
        // windows.
        if (ui_shell_build(app) != 0)
            app = nullptr;
        else
            shortcut_defaults(&app->shortcuts);
    }
    void SetUp() override
    {
        if (!app || !app->gui)
            VREL_SKIP_NO_DISPLAY("no display to build the shell on");
        // Paired with task_shutdown in TearDown, so a test does not begin with the tasks of the
        // one before it.
        task_init();
    }
    // Runs after a skipped test as well, hence the check for a null app. It also closes a question
    // left open by a test that stopped early, which would otherwise still be there for the next
    // one.
    void TearDown() override
    {
        if (!app)
            return;
        task_shutdown();
        if (ui_confirm_is_open(app))
            ui_confirm_close(app);
        for (const std::string &p : locked)
            shell_output("chattr -i '" + p + "' 2>/dev/null");
        locked.clear();
    }

    // A refused folder as the note names it: its last 32 bytes after "...".
    static std::string tail(const std::string &path)
    {
        // A path of 40 bytes loses its first 8 and comes out as 35 characters, the three dots
        // included; one of 32 bytes is given whole.
        return path.size() <= 32 ? path : "..." + path.substr(path.size() - 32);
    }
    ORV_GUI_CTX *ctx() { return app->gui; }
    SETTINGS_IDS *ids() { return settings_ids(); }
    std::string text(int field) { return orv_gui_textarea_get_text(ctx(), field); }
    std::string label(int id) { return orv_gui_label_get_text(ctx(), id); }
    std::string note() { return label(ids()->note); }
    // The kinds the tests use are 3 for About, 4 for Settings and 5 for Plugins.
    bool is_open(int kind) { return orv_gui_window_is_open(ctx(), ui_shell_window(kind)) != 0; }
    // Replaces the whole text at once without any key press. Tests about typing itself send key()
    // events instead.
    void type(int field, const char *value) { orv_gui_textarea_set_text(ctx(), field, value); }

    // What jq, not the program's reader, finds in the saved settings.
    std::string jq(const std::string &filter)
    {
        // With -c the answer is one line, and a string keeps its quotes, which is why the expected
        // texts carry \" at both ends. jq's errors are read too, so they show up in a failed
        // comparison. The filter stands in single quotes and cannot contain one.
        std::string out = shell_output("jq -c '" + filter + "' '" + home + "/config/vantrel/settings.json' 2>&1");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Draws into the back buffer without showing it, so shot() can save that same picture.
    void frame()
    {
        al_set_target_backbuffer(app->display);
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_draw(ctx());
    }
    void shot(const char *name)
    {
        frame();
        fs::create_directories(build_dir() + "/shots");
        const std::string path = build_dir() + "/shots/" + name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), al_get_backbuffer(app->display))) << path;
        // Flipped only after saving, because the back buffer's contents are not to be relied on
        // after a flip.
        al_flip_display();
    }
    // Sends one mouse event and answers whether it was taken. The shell sees it first, and what it
    // takes does not reach the GUI. Moves and wheel turns carry button 0, presses and releases
    // button 1; a negative dz scrolls down.
    int mouse(ALLEGRO_EVENT_TYPE type, float x, float y, int dz = 0)
    {
        ALLEGRO_EVENT e;
        memset(&e, 0, sizeof e);
        e.type = type;
        e.mouse.x = (int)x, e.mouse.y = (int)y, e.mouse.dz = dz;
        e.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        e.mouse.display = app->display;
        if (ui_shell_handle_event(app, &e))
            return 1;
        return orv_gui_process_event(ctx(), e);
    }
    // The pointer is moved to the place before the press, as a real mouse would be, and a frame is
    // drawn afterwards so the display is up to date for what the test looks at next.
    void click_at(float x, float y)
    {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
        frame();
    }
    // A press on the middle of a shown widget; false when it is not on the display.
    bool click(int widget)
    {
        float x, y, w, h;
        frame();
        // The middle of the widget decides: one cut by the lower edge can still be pressed while
        // its middle is on the display. A hidden widget or one without a rectangle is refused as
        // well.
        if (!orv_gui_widget_is_visible(ctx(), widget) || !orv_gui_widget_screen_rect(ctx(), widget, &x, &y, &w, &h) ||
            y + h / 2 > al_get_display_height(app->display))
            return false;
        click_at(x + w / 2, y + h / 2);
        return true;
    }
    // Sends the character event alone, without key down or up. Text can be typed with keycode 0
    // and just the character, while keys such as Tab or Escape need only the code.
    void key(int keycode, int unichar = 0)
    {
        ALLEGRO_EVENT e;
        memset(&e, 0, sizeof e);
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.keycode = keycode;
        e.keyboard.unichar = unichar;
        e.keyboard.display = app->display;
        if (!ui_shell_handle_event(app, &e))
            orv_gui_process_event(ctx(), e);
    }
    // Reads the settings from the file first, so the fields show what is saved. A change made only
    // in app->settings is lost here, and a test that wants one in the window has to save it
    // beforehand.
    void open_settings()
    {
        app_settings_load(&app->settings);
        ui_shell_relayout(app);
        ui_shell_open_settings(app);
        ASSERT_TRUE(is_open(4));
    }
    // A folder nothing can be written into, even by root; false when this file system will not have it.
    bool lock(const std::string &path)
    {
        chmod(path.c_str(), 0500);
        // Root may write whatever the mode says, and access() then still agrees. Only in that case
        // is the immutable flag tried.
        if (access(path.c_str(), W_OK) != 0)
            return true;
        shell_output("chattr +i '" + path + "' 2>/dev/null");
        // Noted whether or not chattr worked, as its errors are thrown away; clearing a flag that
        // was not set does no harm.
        locked.push_back(path);
        // Creating a file is the real trial. O_EXCL makes success mean that a new file was
        // written, and the probe is removed again before the answer false.
        const int fd = open((path + "/probe").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0)
            return true;
        close(fd);
        unlink((path + "/probe").c_str());
        return false;
    }
    // `count` cache entries put into the folder as the disk cache names them.
    void fill_cache(const std::string &dir, int count)
    {
        ORV_DISK_CACHE *cache = orv_disk_cache_open(dir.c_str());
        ASSERT_NE(cache, nullptr);
        for (int i = 0; i < count; i++) {
            // Each entry gets a key of its own, so that the clean-up notes can be checked against
            // the number of files put in.
            const std::string key = "entry " + std::to_string(i);
            ASSERT_EQ(orv_disk_cache_put(cache, key.data(), key.size(), ".png", "data", 4), 1);
        }
        orv_disk_cache_close(&cache);
    }
};

TEST_F(Windows, TheThreeWindowsAreBuiltClosedAndCentred)
{
    for (int kind : {3, 4, 5}) {
        SCOPED_TRACE(kind);
        ASSERT_GE(ui_shell_window(kind), 0);
        EXPECT_FALSE(is_open(kind));
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx(), ui_shell_window(kind));
        EXPECT_TRUE(win->flags & ORV_GUI_WF_CLOSE_BTN);
        EXPECT_EQ(orv_gui_window_get_zorder(ctx(), win->id), ORV_GUI_ZORDER_POPUP);
        // Centred to within a pixel on the 1280 wide display: a window 480 wide would stand at
        // 400.
        EXPECT_NEAR(win->x, (1280 - win->w) / 2, 1);
    }
    EXPECT_STREQ(orv_gui_get_window(ctx(), ui_shell_window(3))->title, "About Vantrel");
    EXPECT_STREQ(orv_gui_get_window(ctx(), ui_shell_window(4))->title, "Settings");
    EXPECT_STREQ(orv_gui_get_window(ctx(), ui_shell_window(5))->title, "Plugins");
}

TEST_F(Windows, ClosingReadsChecksAndSavesTheFields)
{
    // One typed value and what must come of it, both in the file and in the field once the window
    // has closed. For slider steps the file keeps 0 for the default: 0.333 is how a third is
    // shown, so typing it back stores 0, while 0.334 is a step of its own and is stored as typed.
    struct Case {
        const char *what;
        int field_of; // 0 threads, 1 io threads, 2 days, 3 preview edge, 4 held, 5 stops
        const char *typed;
        const char *jq, *stored, *shown;
    } cases[] = {
        {"worker threads not a number keep the count", 0, "abc", ".threads", "6", "6"},
        {"worker threads over 256 become automatic", 0, "300", ".threads", "0", "0"},
        {"file threads over 64 become automatic", 1, "65", ".io_threads", "0", "0"},
        {"days over ten years become 90", 2, "3651", ".cache.max_days", "90", "90"},
        {"a preview edge under 512 becomes 2048", 3, "511", ".cache.preview_edge", "2048", "2048"},
        {"more than 8 held photographs become 2", 4, "9", ".cache.develop_keep", "2", "2"},
        {"the stops default typed back is stored as the default", 5, "0.333", ".slider_steps.stops", "0", "0.333"},
        {"a stops step beside the default is kept", 5, "0.334", ".slider_steps.stops", "0.334", "0.334"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->settings.threads = 6;
        // Saved to the file because open_settings() reads from there. The 6 is also what "abc" has
        // to fall back to.
        ASSERT_EQ(app_settings_save(&app->settings), 0);
        open_settings();
        const SETTINGS_IDS *S = ids();
        // In the order field_of counts them; step[2] is the step for stops.
        const int fields[] = {S->threads, S->io_threads, S->max_days, S->preview_edge, S->develop_keep, S->step[2]};
        // Filled in before the case's own value, so a case about the worker threads overwrites it.
        orv_gui_textarea_set_text(ctx(), S->threads, "6");
        type(fields[c.field_of], c.typed);
        on_settings_close(S->close, app);
        EXPECT_FALSE(is_open(4));
        EXPECT_EQ(jq(c.jq), c.stored);
        EXPECT_EQ(text(fields[c.field_of]), c.shown);
        EXPECT_EQ(note(), "saved. The thread counts take effect next time you start the program");
    }
    // No case types a step for kelvin, so the file holds 0 for the default while the field shows
    // the 50 it amounts to.
    EXPECT_EQ(jq(".slider_steps.kelvin"), "0");
    EXPECT_EQ(text(ids()->step[0]), "50");
}

TEST_F(Windows, ARefusedSaveIsSaidInTheNote)
{
    open_settings();
    // A settings folder that is a file cannot take the settings.
    const std::string blocked = home + "/blocked";
    // No folder can be made below a regular file, not even by root, so the save fails without any
    // change of permissions.
    std::ofstream(blocked) << "x";
    setenv("XDG_CONFIG_HOME", (blocked + "/config").c_str(), 1);
    type(ids()->threads, "4");
    on_settings_close(-1, app);
    // Put back before anything is checked, so that a failed check cannot leave the later tests
    // with the wrong folder.
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    EXPECT_EQ(note(), "the settings could not be saved");
    EXPECT_STREQ(app->status, "the settings could not be saved");
}

// Closes the window while the typed field still has the focus, so the digits must be read from the
// field at closing and not only when it is left. The two rounds end in 12 and 13, so the second
// cannot pass on what the first one saved.
TEST_F(Windows, EscapeAndTheCrossApplyATypedThreadCount)
{
    const SETTINGS_IDS *S = ids();
    for (int how = 0; how < 2; how++) {
        SCOPED_TRACE(how == 0 ? "Escape" : "the cross");
        open_settings();
        ASSERT_TRUE(click(S->threads));
        // Emptied first, so the two digits are the whole text and are not added to the count
        // already there.
        orv_gui_textarea_set_text(ctx(), S->threads, "");
        key(ALLEGRO_KEY_1, '1');
        key(how == 0 ? ALLEGRO_KEY_2 : ALLEGRO_KEY_3, how == 0 ? '2' : '3');
        ASSERT_EQ(text(S->threads), how == 0 ? "12" : "13");
        if (how == 0) {
            key(ALLEGRO_KEY_ESCAPE);
        } else {
            float x, y, w, h;
            // Button 3 of the title bar is the cross.
            ASSERT_TRUE(orv_gui_window_button_rect(ctx(), S->window, 3, &x, &y, &w, &h));
            click_at(x + w / 2, y + h / 2);
        }
        EXPECT_FALSE(is_open(4));
        EXPECT_EQ(jq(".threads"), how == 0 ? "12" : "13");
    }
}

// Starts from a click in the first field and follows the focus through two presses of Tab, each
// checked against the field that has to come next.
TEST_F(Windows, TabWalksTheFieldsInReadingOrder)
{
    open_settings();
    const SETTINGS_IDS *S = ids();
    ASSERT_TRUE(click(S->threads));
    ASSERT_EQ(orv_gui_get_focus(ctx()), S->threads);
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(orv_gui_get_focus(ctx()), S->io_threads);
    key(ALLEGRO_KEY_TAB);
    EXPECT_EQ(orv_gui_get_focus(ctx()), S->delete_full);
    on_settings_close(-1, app);
}

TEST_F(Windows, TheWholeSettingsWindowCanBeReachedAt1280By800)
{
    open_settings();
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx(), ids()->window);
    EXPECT_LE(win->y + win->h, 800);
    // The contents must be taller than the display; if they fitted, the scrolling checked below
    // would prove nothing.
    EXPECT_GT(ids()->full_h, 800) << "the window fits: nothing to scroll";
    shot("settings.png");
    // Its foot, with Close, is in view from the start and stays put while the wheel scrolls the rest.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx(), ids()->close, &x, &y, &w, &h));
    EXPECT_LE(y + h, win->y + win->h);
    EXPECT_GE(y, win->y);
    const float foot_y = y;
    // The wheel is turned over the window's middle, well above its foot, where the scrolled part
    // lies.
    for (int i = 0; i < 20; i++)
        mouse(ALLEGRO_EVENT_MOUSE_AXES, win->x + win->w / 2, win->y + 200, -3);
    frame();
    EXPECT_GT(win->scroll_y, 0);
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx(), ids()->close, &x, &y, &w, &h));
    // The contents have moved, as scroll_y shows, yet Close is at the same height on the display.
    EXPECT_FLOAT_EQ(y, foot_y);
    shot("settings-foot.png");
    ASSERT_TRUE(click(ids()->close));
    EXPECT_FALSE(is_open(4));
}

// Every check box's label fits beside its box in the interface font.
TEST_F(Windows, EveryCheckBoxLabelOfTheSettingsFits)
{
    open_settings();
    const ORV_GUI_STYLE &style = ctx()->style;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx(), ids()->window);
    int boxes = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
        if (wg->kind != ORV_GUI_KIND_CHECKBOX || !wg->visible)
            continue;
        const char *text = ((const ORV_GUI_CHECKBOX_DATA *)wg->kind_data)->label;
        SCOPED_TRACE(text);
        int bx, by, bw, bh;
        al_get_text_dimensions(app->font, text, &bx, &by, &bw, &bh);
        // What is left for the text is the widget's width less the gap and the box, whose side is
        // the smaller of the widget's height and the style's largest. The text needs its own width
        // and a padding on both sides; half a pixel is allowed for rounding. With a width of 300,
        // a gap of 6 and a box of 18, text and paddings could take 276.
        EXPECT_LE((float)bw + 2 * style.label_padding,
                  wg->w - style.checkbox_label_gap - std::min(wg->h, style.checkbox_max_size) + 0.5f);
        boxes++;
    }
    // Makes sure the loop met check boxes at all, since one that found none would pass without
    // checking anything.
    EXPECT_GT(boxes, 3);
}

TEST_F(Windows, ACacheFolderThatCannotBeWrittenLeavesTheCacheWhereItWas)
{
    open_settings();
    // Both the folder in use and the setting's text are noted, because a refusal has to leave each
    // of them alone.
    const std::string before = thumb_cache_dir(), kept = app->settings.cache_folder;
    const std::string bad = home + "/locked";
    fs::create_directories(bad);
    if (!lock(bad))
        GTEST_SKIP() << "this file system lets root write into a folder whatever its mode or flags";
    settings_cache_chosen(app, bad.c_str());
    EXPECT_EQ(note(), "the cache has not moved: cannot write to " + tail(bad));
    EXPECT_EQ(thumb_cache_dir(), before);
    EXPECT_EQ(app->settings.cache_folder, kept);
    EXPECT_EQ(text(ids()->cache_dir), kept) << "the folder in force";
    // Nothing was moved, so there is no old cache to offer for deletion.
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx(), ids()->cache_delete_old));
}

// A cache folder that cannot be made, under a regular file, typed and
// closed on: the window stays open on the refusal and shows the folder in
// force; reopened it shows that folder again, and a Close with nothing
// changed leaves the settings file as it was.
TEST_F(Windows, ARefusedCacheFolderKeepsTheWindowOpenAndNothingElseChanges)
{
    // The folder in the settings at the start is remembered, so the test can lead the cache back
    // to it at the end.
    const std::string original = app->settings.cache_folder, kept = home + "/kept-cache";
    open_settings();
    // Moves to a named folder first, so that "the folder in force" is a known path in the field,
    // in the file and in the cache itself.
    settings_cache_chosen(app, kept.c_str());
    ASSERT_EQ(thumb_cache_dir(), kept) << note();
    on_settings_close(-1, app);
    ASSERT_FALSE(is_open(4));

    std::ofstream(home + "/plain") << "a file, not a folder";
    const std::string bad = home + "/plain/cache";
    open_settings();
    EXPECT_EQ(text(ids()->cache_dir), kept);
    ASSERT_TRUE(click(ids()->cache_dir));
    orv_gui_textarea_set_text(ctx(), ids()->cache_dir, "");
    // Typed one character at a time through the shell, as a person would, and not set by type().
    for (char c : bad)
        key(0, (unsigned char)c);
    ASSERT_EQ(text(ids()->cache_dir), bad);
    ASSERT_TRUE(click(ids()->close));
    EXPECT_TRUE(is_open(4)) << "the refusal is shown, not closed away";
    // The refusal has put the working folder back in the field, so the next Close finds nothing to
    // move.
    EXPECT_EQ(note(), "the cache has not moved: cannot write to " + tail(bad));
    EXPECT_EQ(text(ids()->cache_dir), kept) << "the folder in force";
    EXPECT_EQ(thumb_cache_dir(), kept);
    EXPECT_EQ(jq(".cache.dir"), "\"" + kept + "\"");
    shot("settings-refused.png");
    ASSERT_TRUE(click(ids()->close));
    EXPECT_FALSE(is_open(4)) << "Close again, with nothing changed, closes";

    // The whole file as one line, to be compared after a window that was opened and closed without
    // a change.
    const std::string before = jq(".");
    open_settings();
    EXPECT_EQ(text(ids()->cache_dir), kept) << "reopened: the folder in force";
    ASSERT_TRUE(click(ids()->close));
    EXPECT_FALSE(is_open(4));
    EXPECT_EQ(jq(".cache.dir"), "\"" + kept + "\"");
    EXPECT_EQ(jq("."), before) << "a Close with nothing changed changes nothing";
    EXPECT_EQ(thumb_cache_dir(), kept);

    // Back to the folder the suite had, its old one left for the next test clean.
    open_settings();
    settings_cache_chosen(app, original.c_str());
    if (orv_gui_widget_is_visible(ctx(), ids()->cache_delete_old))
        on_cache_delete_old(-1, app);
    on_settings_close(-1, app);
}

TEST_F(Windows, MovingTheCacheAndDeletingTheOldOne)
{
    // The same move and deletion twice, with and without files that are not the cache's. Those
    // files alone decide whether the old folder is kept.
    struct Case {
        const char *what;
        bool others;
        const char *said;
        bool folder_left;
    } cases[] = {
        {"other files are kept, and so is the folder", true,
         "3 cache files removed; the folder holds other files and was kept", true},
        {"only cache entries: the folder goes", false, "the old cache is gone, 3 files removed", false},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open_settings();
        // Numbered by round, because the first round's old folder is kept and must not be met
        // again in the second.
        const std::string old_dir = home + "/old" + std::to_string(round);
        const std::string new_dir = home + "/new" + std::to_string(round);
        round++;
        settings_cache_chosen(app, old_dir.c_str());
        ASSERT_EQ(thumb_cache_dir(), old_dir) << note();
        // Filled once the cache already uses this folder, so the next move leaves these three
        // entries behind as the old cache.
        fill_cache(old_dir, 3);
        std::string sums;
        if (c.others) {
            std::ofstream(old_dir + "/readme.txt") << "mine, not the cache's\n";
            fs::create_directories(old_dir + "/keep");
            std::ofstream(old_dir + "/keep/notes.txt") << "also mine\n";
            sums = shell_output("cd '" + old_dir + "' && sha256sum readme.txt keep/notes.txt");
        }
        settings_cache_chosen(app, new_dir.c_str());
        EXPECT_EQ(thumb_cache_dir(), new_dir);
        EXPECT_EQ(jq(".cache.dir"), "\"" + new_dir + "\"");
        EXPECT_EQ(note(), "the cache starts fresh here. The old one is still on disk");
        frame();
        ASSERT_TRUE(click(ids()->cache_delete_old));
        EXPECT_EQ(note(), c.said);
        EXPECT_EQ(fs::exists(old_dir), c.folder_left);
        if (c.others) {
            // Equal sums show that the other files are not only still there but unchanged.
            EXPECT_EQ(shell_output("cd '" + old_dir + "' && sha256sum readme.txt keep/notes.txt"), sums);
        }
        EXPECT_FALSE(orv_gui_widget_is_visible(ctx(), ids()->cache_delete_old));
    }
    // Two entries go into the folder now in use. The second press then has to report 0, so the
    // note gives the files really removed.
    fill_cache(thumb_cache_dir(), 2);
    ASSERT_TRUE(click(ids()->cache_clear));
    EXPECT_EQ(note(), "cache emptied, 2 files removed");
    ASSERT_TRUE(click(ids()->cache_clear));
    EXPECT_EQ(note(), "cache emptied, 0 files removed");
    on_settings_close(-1, app);
}

// Presses Fetch twice with no pass of the loop between. The second press must add no task and must
// open a question that says why.
TEST_F(Windows, AFetchWhileOneRunsIsRefused)
{
    open_settings();
    // The blanks around the address have to be gone from both the setting and the file.
    type(ids()->profile_source, "  file:///nowhere/profiles  ");
    ASSERT_TRUE(click(ids()->fetch));
    EXPECT_EQ(note(), "fetching camera profiles...");
    EXPECT_EQ(app->settings.profile_source, std::string("file:///nowhere/profiles"));
    EXPECT_EQ(jq(".profile_source"), "\"file:///nowhere/profiles\"");
    EXPECT_EQ(ui_shell_fetching_profiles(), 1);
    const int tasks = task_count();
    ASSERT_TRUE(click(ids()->fetch));
    // An unchanged count shows that the second press started nothing behind the question.
    EXPECT_EQ(task_count(), tasks);
    EXPECT_STREQ(app->status, "Fetch cancelled");
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_NE(label(ui_confirm_label_widget(1)).find("still needs the download folder"), std::string::npos);
    ui_confirm_close(app);
    on_settings_close(-1, app);
}

// The grid's thumbnails are made again at the new size, every one of them,
// while the status bar says the program is reading.
TEST_F(Windows, AThumbnailSizeChangeReloadsEveryThumbnail)
{
    const std::string dir = home + "/thumbnails";
    fs::create_directories(dir);
    // Much larger than the smallest thumbnail size, so that going down to 256 gives narrower
    // pictures.
    ALLEGRO_BITMAP *picture = al_create_bitmap(1200, 900);
    ASSERT_NE(picture, nullptr);
    al_set_target_bitmap(picture);
    al_clear_to_color(al_map_rgb(180, 120, 60));
    const int count = 8;
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(al_save_bitmap((dir + "/p" + std::to_string(i) + ".png").c_str(), picture));
    al_destroy_bitmap(picture);
    // The target was the bitmap just destroyed; drawing goes back to the display.
    al_set_target_backbuffer(app->display);

    ASSERT_TRUE(running.queue || running.start(app));
    bool reading = false;
    // The cells on screen are asked for; each asked one must arrive, new.
    std::vector<ALLEGRO_BITMAP *> before(count, nullptr);
    // True once each cell that was asked for has a picture that is neither stale nor the one in
    // `before`, and at least one was asked for. A folder whose cells have not been asked for yet
    // therefore does not count as finished. Each call also notes whether the status bar says it is
    // reading.
    auto arrived = [&]() {
        reading = reading || strcmp(ui_shell_state()->tasks_text, "Tasks: reading") == 0;
        int shown = 0;
        for (uint64_t i = 0; i < br.count; i++) {
            const BROWSER_ITEM &it = br.items[i];
            if (it.asked && (!it.bitmap || it.stale || it.bitmap == before[i]))
                return false;
            shown += it.asked;
        }
        return shown > 0;
    };

    // Without the folder's cache task, whose "caching" the status bar would show instead.
    app->settings.prefill = 0;
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), count);
    ASSERT_TRUE(running.until(app, arrived));
    int shown = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        before[i] = br.items[i].bitmap;
        shown += before[i] != nullptr;
    }
    // At least two, or "every thumbnail" would be shown by a single one.
    ASSERT_GE(shown, 2);
    // Read now, because the old bitmap may be gone by the time the new widths are compared.
    const int old_width = al_get_bitmap_width(before[0]);

    open_settings();
    // Forgets the reading seen at the first loading, so that only the reload can satisfy the check
    // below.
    reading = false;
    orv_gui_set_focus(ctx(), ids()->thumb_size);
    key(ALLEGRO_KEY_HOME); // 256 px, the smallest
    EXPECT_EQ(app->settings.thumb_edge, 256);
    EXPECT_EQ(jq(".quality.thumb_edge"), "256");
    // Only cells that had a picture turn stale; the others have nothing to make again.
    for (uint64_t i = 0; i < br.count; i++)
        EXPECT_EQ(br.items[i].stale, before[i] != nullptr) << i;
    // Waits until the number of replaced pictures equals the number shown before. A cell counts
    // when it had a picture, now has a different one and is no longer stale.
    ASSERT_TRUE(running.until(app, [&]() {
        int again = 0;
        for (uint64_t i = 0; i < br.count; i++)
            again += before[i] && br.items[i].bitmap != before[i] && !br.items[i].stale;
        reading = reading || strcmp(ui_shell_state()->tasks_text, "Tasks: reading") == 0;
        return again == shown;
    }));
    EXPECT_TRUE(reading) << "the status bar never said \"Tasks: reading\"";
    for (uint64_t i = 0; i < br.count; i++)
        if (before[i])
            EXPECT_LT(al_get_bitmap_width(br.items[i].bitmap), old_width) << i;
    on_settings_close(-1, app);
}

// curl reads a file:// folder itself; any other address would go to a proxy
// that is not there, so the fetch shows it needs no network.
TEST_F(Windows, AFetchFromAFolderOnThisMachineRunsOffline)
{
    const std::string source = home + "/profile-source";
    fs::create_directories(source);
    // The index names the profile files, and the fetch takes each from the same folder. This one
    // has a single line, hence the "1 camera profile" in the status.
    std::ofstream(source + "/index.txt") << "Canon_EOS_30D.vrel-camera\n";
    std::ofstream(source + "/Canon_EOS_30D.vrel-camera")
        << R"({"vrel_camera": 1, "make": "Canon", "model": "EOS 30D",
  "xyz_cam": [0.6461,-0.0907,-0.0882,-0.43,1.2184,0.2378,-0.0819,0.1944,0.5931]})";
    const char *proxies[] = {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};
    for (const char *p : proxies)
        setenv(p, "http://127.0.0.1:9", 1);
    ASSERT_TRUE(running.queue || running.start(app));
    open_settings();
    type(ids()->profile_source, ("file://" + source).c_str());
    ASSERT_TRUE(click(ids()->fetch));
    EXPECT_EQ(note(), "fetching camera profiles...");
    // The fetch is over when the shell stops reporting one; its outcome is then in the status
    // text.
    EXPECT_TRUE(running.until(app, [] { return ui_shell_fetching_profiles() == 0; }));
    EXPECT_STREQ(app->status, "1 camera profile fetched and imported");
    EXPECT_TRUE(fs::exists(home + "/config/vantrel/cameras/Canon_EOS_30D.vrel-camera"));
    for (const char *p : proxies)
        unsetenv(p);
    on_settings_close(-1, app);
}

TEST_F(Windows, TheSliderUnitsAndTheirSteps)
{
    const char *names[] = {"Temperature, in kelvin", "Signed amounts", "Stops", "Fractions",
                           "Plain amounts", "Percentages", "Pixels"};
    // The labels stand in the order of the unit numbers, 0 to 6. Number 7 is one too many and has
    // no name, and -1 has no step but 0.
    for (int u = 0; u < 7; u++)
        EXPECT_STREQ(label(ids()->step_label[u]).c_str(), names[u]);
    EXPECT_EQ(ui_adjust_unit_default_step(2), 1.0 / 3.0);
    EXPECT_EQ(ui_adjust_unit_name(7), nullptr);
    EXPECT_EQ(ui_adjust_unit_default_step(-1), 0.0);
    char out[32];
    struct {
        double step;
        const char *text;
    } rows[] = {{50, "50"}, {0.01, "0.01"}, {1.0 / 3.0, "0.333"}, {2.5, "2.5"}};
    // At most three decimals and no zeros at the end: a third becomes 0.333, 2.5 stays 2.5 and 50
    // has no point. The closing test depends on this when it types 0.333 back.
    for (const auto &r : rows) {
        settings_step_text(r.step, out, sizeof out);
        EXPECT_STREQ(out, r.text);
    }
}

TEST_F(Windows, TheDialogsTableOpensAndClosesTheThreeByTheirButtons)
{
    int n = 0;
    const SELFTEST_DIALOG *rows = selftest_dialogs(&n);
    ASSERT_GE(n, 3);
    const char *titles[] = {"About Vantrel", "Settings", "Plugins"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(titles[i]);
        ASSERT_STREQ(rows[i].title, titles[i]);
        // The first three rows stand in the order of the shell's kinds 3, 4 and 5, so row i has to
        // be window 3 + i.
        EXPECT_EQ(rows[i].window(app), ui_shell_window(3 + i));
        rows[i].open(app);
        ASSERT_TRUE(rows[i].is_open(app));
        // As a person does: the Settings window is taller than the display, so its foot is scrolled to.
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx(), rows[i].window(app));
        for (int k = 0; k < 20; k++)
            mouse(ALLEGRO_EVENT_MOUSE_AXES, win->x + win->w / 2, win->y + 100, -3);
        // The button is found by the caption the row names, so a caption changed in only one of
        // the two places fails here.
        ASSERT_TRUE(click(orv_gui_window_find_button(ctx(), rows[i].window(app), rows[i].close_label)));
        EXPECT_FALSE(rows[i].is_open(app));
        // And by the cross on the title bar.
        rows[i].open(app);
        frame();
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_window_button_rect(ctx(), rows[i].window(app), 3, &x, &y, &w, &h));
        click_at(x + w / 2, y + h / 2);
        EXPECT_FALSE(rows[i].is_open(app));
    }
}

// The dialogs test prints each row's title: it must be the one the window shows.
TEST_F(Windows, EveryDialogsRowIsTitledAsItsWindowShows)
{
    int n = 0;
    const SELFTEST_DIALOG *rows = selftest_dialogs(&n);
    // An exact number: a dialog added to the table or taken from it has to be counted here too.
    ASSERT_EQ(n, 14);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].title);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx(), rows[i].window(app));
        if (!win)
            continue; // the colour picker needs the application's own picker
        EXPECT_STREQ(win->title, rows[i].title);
    }
    EXPECT_STREQ(rows[6].title, "Copy settings");
}

/* ---- About ---- */

TEST_F(Windows, AboutShowsTheLibrariesAndCopiesTheVersions)
{
    ui_shell_open_about(app);
    ASSERT_TRUE(is_open(3));
    const std::string shown = label(ui_about_label());
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the version and a blank line.
    EXPECT_EQ(shown.rfind("Vantrel 0.23.9\n\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\n\nlibraries:\n"), std::string::npos);
    EXPECT_NE(shown.find("platform: linux\n"), std::string::npos);
    shot("about.png");
    ASSERT_TRUE(click(orv_gui_window_find_button(ctx(), ui_shell_window(3), "Copy versions")));
    EXPECT_STREQ(app->status, "the versions are copied");
    std::string copied;
    // The text may not be on the clipboard at once, so it is asked for up to 50 times with a tenth
    // of a second between. xclip gets two seconds for each try, so one that gets no answer cannot
    // hold the test up for good.
    for (int i = 0; i < 50 && copied.empty(); i++) {
        copied = shell_output("timeout 2 xclip -o -selection clipboard 2>/dev/null");
        if (copied.empty())
            usleep(100000);
    }
    // In the copied text the platform follows directly on the first line, unlike in the window,
    // where a blank line comes after it.
    EXPECT_EQ(copied.rfind("Vantrel 0.23.9\nplatform: linux\n", 0), 0u) << copied;
    // The sqlite3 command gives the expected version, so it has to be the same release as the
    // library the program uses.
    const std::string sqlite = shell_output("sqlite3 --version | cut -d' ' -f1");
    EXPECT_NE(copied.find("SQLite " + sqlite.substr(0, sqlite.find('\n'))), std::string::npos) << copied;
    EXPECT_NE(copied.find("Allegro 5.2.8"), std::string::npos) << copied;
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(is_open(3));
}

/* ---- Plug-ins ---- */

class PluginsWindow : public Windows {
protected:
    std::string user_dir() { return home + "/data/vantrel/plugins"; }
    // Copies every built plug-in into the user's folder. Overwriting lets several tests call it,
    // as they share one home.
    void install_shipped()
    {
        fs::create_directories(user_dir());
        for (const auto &e : fs::directory_iterator(build_dir() + "/data/plugins"))
            fs::copy_file(e.path(), user_dir() + "/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (int i = 0; i < orv_gui_listbox_get_count(ctx(), ui_plugins_list()); i++)
            out.push_back(orv_gui_listbox_get_item_text(ctx(), ui_plugins_list(), i));
        return out;
    }
    // The whole line must match, with its "(off) " or "(broken) " in front, so "One touch" is not
    // found while it is switched off. The answer is -1 when there is no such line.
    int line_of(const std::string &text)
    {
        const std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == text)
                return (int)i;
        return -1;
    }
    std::string info(int which) { return label(ui_plugins_info(which)); }
};

TEST_F(PluginsWindow, WithNoPluginFolderTheListIsEmptyAndSaysWhereTheyGo)
{
    // Another test may have put plug-ins here, so the folder goes before the host looks for any.
    fs::remove_all(user_dir());
    plugin_host_load();
    ui_shell_open_plugins(app);
    ASSERT_TRUE(is_open(5));
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(orv_gui_is_widget_enabled(ctx(), ui_plugins_button(0)));
    EXPECT_EQ(info(0), "No plugins are installed");
    EXPECT_EQ(info(1), "They go in a plugins folder beside the program,");
    EXPECT_EQ(info(2), "or in your own data directory.");
    ASSERT_TRUE(click(ui_plugins_button(2)));
    EXPECT_FALSE(is_open(5));
}

TEST_F(PluginsWindow, SwitchingOneOffIsKeptThroughLookAgainAndARestart)
{
    install_shipped();
    std::ofstream broken(user_dir() + "/broken.so", std::ios::binary);
    // The same 4096 bytes on each run, and no library: the first is 13, where an ELF file begins
    // with 127.
    for (int i = 0; i < 4096; i++)
        broken.put((char)((i * 7919 + 13) & 0xff));
    // Closed before the host loads, so that the bytes are in the file by then.
    broken.close();
    app->settings.disabled_plugins[0] = 0;
    plugin_host_load();
    plugin_host_apply_disabled("");
    ui_shell_open_plugins(app);
    // The six shipped plug-ins and the broken file, which is listed as well.
    ASSERT_EQ(lines().size(), 7u);
    const int broken_line = line_of("(broken) " + user_dir() + "/broken.so");
    ASSERT_GE(broken_line, 0);
    orv_gui_listbox_set_selected(ctx(), ui_plugins_list(), broken_line, 1);
    // The handler is called by hand with the row just selected, so the information lines are
    // filled for it before they are read.
    on_plugin_selected(ui_plugins_list(), broken_line, 1, app);
    EXPECT_EQ(info(0), "This one did not load.");
    EXPECT_FALSE(orv_gui_is_widget_enabled(ctx(), ui_plugins_button(0)));

    const int one = line_of("One touch");
    ASSERT_GE(one, 0);
    orv_gui_listbox_set_selected(ctx(), ui_plugins_list(), one, 1);
    on_plugin_selected(ui_plugins_list(), one, 1, app);
    EXPECT_EQ(info(0), "One touch 1.0");
    EXPECT_EQ(info(2), "by Vantrel, 7 controls");
    EXPECT_EQ(info(3), user_dir() + "/one_touch.so");
    EXPECT_EQ(info(4), "In use");
    EXPECT_STREQ(orv_gui_button_get_label(ctx(), ui_plugins_button(0)), "On");
    shot("plugins.png");

    ASSERT_TRUE(click(ui_plugins_button(0)));
    EXPECT_EQ(lines()[one], "(off) One touch");
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx(), ui_plugins_list()), one);
    EXPECT_EQ(info(4), "Switched off");
    EXPECT_STREQ(orv_gui_button_get_label(ctx(), ui_plugins_button(0)), "Off");
    // The file names the plug-in by its id, with a hyphen, and not by the title shown in the list.
    EXPECT_EQ(jq(".disabled_plugins"), "\"one-touch\"");

    ASSERT_TRUE(click(ui_plugins_button(1)));
    EXPECT_STREQ(app->status, "plugins reloaded");
    EXPECT_EQ(lines()[line_of("(off) One touch")], "(off) One touch");

    // A restart: the host and the settings read afresh.
    plugin_host_unload();
    // A second settings object read from the file, so the switched-off state can come only from
    // what was saved and not from app->settings.
    APP_SETTINGS again;
    app_settings_load(&again);
    plugin_host_load();
    plugin_host_apply_disabled(again.disabled_plugins);
    ui_shell_open_plugins(app);
    EXPECT_GE(line_of("(off) One touch"), 0);
    ASSERT_TRUE(click(ui_plugins_button(0))); // the first line is selected: back on if it is One touch
    // Switches everything on again in the host, in the settings and in the file, since the tests
    // that follow share all three.
    plugin_host_apply_disabled("");
    app->settings.disabled_plugins[0] = 0;
    app_settings_save(&app->settings);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(is_open(5));
}


// A plug-in the open photograph uses, switched off and on again here: the
// loupe is developed again each time, and the panel's block lists and shows
// only what is switched on.
TEST_F(PluginsWindow, SwitchingAPluginTheOpenPhotographUsesDevelopsItAgain)
{
    install_shipped();
    app->settings.disabled_plugins[0] = 0;
    plugin_host_load();
    plugin_host_apply_disabled("");
    ui_adjust_plugins_switched(app); // the block was built before the plug-ins were here
    const std::string photos = home + "/switched";
    fs::create_directories(photos);
    ALLEGRO_BITMAP *picture = al_create_bitmap(300, 200);
    ASSERT_NE(picture, nullptr);
    al_set_target_bitmap(picture);
    al_clear_to_color(al_map_rgb(150, 150, 150));
    // The left half is lighter than the rest. Both greys have equal red and blue, so any warmth
    // measured later comes from the plug-in.
    al_draw_filled_rectangle(0, 0, 150, 200, al_map_rgb(230, 230, 230));
    const std::string path = photos + "/grey.png";
    ASSERT_TRUE(al_save_bitmap(path.c_str(), picture));
    al_destroy_bitmap(picture);
    al_set_target_backbuffer(app->display);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // One instance of the plug-in with its first two values set far apart. It is written beside
    // the picture before the picture is opened, so the first development already uses it.
    edit.nb_plugins = 1;
    snprintf(edit.plugins[0].id, sizeof edit.plugins[0].id, "warm-cool");
    edit.plugins[0].enabled = 1;
    edit.plugins[0].nb_values = 3;
    edit.plugins[0].values[0] = 100, edit.plugins[0].values[1] = -100;
    ASSERT_EQ(sidecar_write(path.c_str(), &edit), SIDECAR_OK);

    ASSERT_TRUE(running.queue || running.start(app));
    app->view = 1;
    ui_shell_relayout(app);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_status();
    // Work has ended, the develop view reports state 2, and there is a bitmap for warmth() to
    // read.
    auto developed = [] { return ui_develop_settled() && ui_develop_showing() == 2 && dev.shown; };
    // Red less blue over the loupe's picture: the plug-in warms the light half.
    auto warmth = [] {
        // In this format the bytes in memory run red, green, blue, alpha on a little-endian
        // machine, so byte 0 less byte 2 is red less blue. A pixel with red 200 and blue 190 adds
        // 10; pure grey adds nothing.
        ALLEGRO_LOCKED_REGION *r =
            al_lock_bitmap(dev.shown, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        if (!r)
            return -1.0;
        const int w = al_get_bitmap_width(dev.shown), h = al_get_bitmap_height(dev.shown);
        double sum = 0;
        for (int y = 0; y < h; y++) {
            // The pitch can be negative when the rows are stored bottom up, so the row offset is
            // worked out as a signed number.
            const unsigned char *row = (const unsigned char *)r->data + (ptrdiff_t)y * r->pitch;
            for (int x = 0; x < w; x++)
                sum += (double)row[x * 4] - row[x * 4 + 2];
        }
        al_unlock_bitmap(dev.shown);
        return sum / ((double)w * h);
    };
    ASSERT_TRUE(running.until(app, developed));
    // The measure for both steps below: switched off, less than a fifth of it may be left, so with
    // 5 here it must be under 1; switched on again, it must come back to within 0.01.
    const double on = warmth();
    EXPECT_GT(on, 2) << "the plug-in warms the picture";
    ASSERT_EQ(ui_adjust_show_plugin(app, "warm-cool"), 1);
    const int block_on = ui_adjust_plugin_widget(1);
    EXPECT_STREQ(orv_gui_button_get_label(ctx(), block_on), "On");

    ui_shell_open_plugins(app);
    const int line = line_of("Warm and cool");
    ASSERT_GE(line, 0);
    orv_gui_listbox_set_selected(ctx(), ui_plugins_list(), line, 1);
    on_plugin_selected(ui_plugins_list(), line, 1, app);
    struct Step {
        const char *what;
        bool listed;
    };
    // The same button is pressed in both steps, first to switch the plug-in off and then on, and
    // each time the loop runs until the photograph is developed.
    for (const Step &step : {Step{"switched off", false}, Step{"switched on again", true}}) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(click(ui_plugins_button(0)));
        ASSERT_TRUE(running.until(app, developed));
        if (step.listed)
            EXPECT_NEAR(warmth(), on, 0.01) << "the loupe has the plug-in again";
        else
            EXPECT_LT(fabs(warmth()), 0.2 * on) << "the loupe drops the plug-in";
        // The block lists what is on, and shows this photograph's instance.
        EXPECT_EQ(ui_adjust_show_plugin(app, "warm-cool"), step.listed ? 1 : 0);
        if (step.listed)
            EXPECT_STREQ(orv_gui_button_get_label(ctx(), block_on), "On");
        else
            EXPECT_STRNE(orv_gui_button_get_label(ctx(), block_on), "On");
        if (!step.listed)
            shot("plugins_switched_off.png");
    }
    // The photograph is closed before the view goes back to 0, and the plug-ins are left switched
    // on in the host and in the file.
    ui_develop_close(app);
    app->view = 0;
    ui_shell_relayout(app);
    key(ALLEGRO_KEY_ESCAPE);
    plugin_host_apply_disabled("");
    app->settings.disabled_plugins[0] = 0;
    app_settings_save(&app->settings);
}

} // namespace
