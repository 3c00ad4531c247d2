// The shared world of the import and libraries tests: see import_env.h.
#include "import_env.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/task.h"
#include "platform/vrel_font.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "log_capture.h"
#include "orv_log.h"
#include "orv_clipboard.h"
#include "orv_gui_text.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_route.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace fs = std::filesystem;

namespace import_test {

// Builds one application shell for the whole test process and drives it with made-up Allegro
// events. The global environment fills `world` before the first test and sets `world.app` as its
// last step, so a null app means the setup ended early. Clicks and keys go through the main loop's
// input and settle hooks, then through pump, which drains the event queue, settles again and runs
// a frame. The tests share this state, so whatever one leaves open or selected is still there for
// the next.
World world;

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vrel_import_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        world.home = tmpl;
        // The environment is redirected before Allegro and the shell start, so that code reading
        // these variables later finds the private folders.
        setenv("HOME", tmpl, 1);
        setenv("XDG_CONFIG_HOME", (world.home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (world.home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (world.home + "/cache").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1); // the system's DejaVu for the interface font
        fs::create_directories(world.home + "/data/vantrel");
        fs::create_directories(world.home + "/Pictures");
        // The OpenCL compiler's kernels are kept with the build, as the accel tests keep them.
        if (const char *build = getenv("VREL_BUILD_DIR"))
            setenv("POCL_CACHE_DIR", (std::string(build) + "/pocl-cache").c_str(), 0);
        // The checks stop at the first failure, so without DISPLAY Allegro is not even installed.
        // The plain return is no test failure: it leaves `world.app` null, which
        // IMPORT_NEEDS_WORLD turns into a skip.
        if (!getenv("DISPLAY") || !al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_font_addon() ||
            !al_init_ttf_addon() || !al_init_primitives_addon() || !al_init_image_addon())
            return;
        al_set_app_name("vantrel");
        // The flags apply to displays created afterwards, so this has to come before
        // al_create_display.
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
        if (!display)
            return;
        APP_OPTIONS options;
        app_cli_defaults(&options);
        options.opencl_never = 0;
        APP_STATE *app = app_state_new(&options);
        app->display = display;
        app->font = vrel_font_at(14);
        app->gui = orv_gui_new_ctx(app->font);
        const char *scale = getenv("VREL_UI_SCALE");
        ASSERT_EQ(apply_ui_scale(app, scale ? (float)atof(scale) : 1.0f), 0);
        theme_apply(app->gui, theme_get(9));
        int code = 0;
        app->catalog = catalog_open((world.home + "/data/vantrel/catalog.db").c_str(), &code);

        // These three must stay above ui_shell_build, or they would record the answers of a shell
        // that already exists.
        world.import_window_before = ui_import_window();
        world.libs_window_before = ui_libs_window();
        world.libs_show_before = ui_libs_show(app, "SQLite");
        ASSERT_EQ(ui_shell_build(app), 0);
        {
            // The block limits the capture to the two repeated builds, and both `contains` checks
            // must run before it ends.
            LogCapture log(LOG_ERR);
            world.import_second = ui_import_build(app);
            world.libs_second = ui_libs_build(app);
            world.import_twice_logged = log.contains("ui_import_build called twice");
            world.libs_twice_logged = log.contains("ui_libs_build called twice");
        }
        ASSERT_EQ(jobs_init(1, 1), 0);
        task_init();
        task_set_dispatch(dispatch_task_item, app);
        task_set_forget_hook(jobs_export_close);
        jobs_set_import_dispatch(ui_import_dispatch);
        task_app = app;
        world.queue = al_create_event_queue();
        al_register_event_source(world.queue, jobs_event_source());
        app->queue = world.queue;
        // Published last: a return or failed assertion further up leaves it null, and TearDown
        // then skips the shutdown calls.
        world.app = app;
    }
    void TearDown() override
    {
        if (world.app) {
            jobs_shutdown(world.queue);
            task_shutdown();
            orv_clipboard_destroy(); // a click into a text field started its thread
        }
        // The error_code overload keeps a folder that cannot be removed from throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(world.home, ec);
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest owns the object, so
// nothing here deletes it; the pointer exists to make the initialiser run.
const ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

void pump()
{
    APP_STATE *app = world.app;
    const MAIN_LOOP_HOOKS *hooks = main_loop_hooks();
    ALLEGRO_EVENT ev;
    // Gives the last settle a defined type when no event arrives at all.
    ev.type = 0;
    // Each wait lasts up to 5 ms, so the loop ends at the first 5 ms without an event, not after a
    // fixed time.
    while (al_wait_for_event_timed(world.queue, &ev, 0.005)) {
        hooks->job(app, &ev);
        hooks->settle(app, &ev);
    }
    // Runs even if the queue was empty, so a round has at least one settle before its frame.
    hooks->settle(app, &ev);
    hooks->frame(app);
}

// The condition is tested before the clock, so one that already holds returns without pumping, and
// a result from the last pump still counts after the deadline. A slow pump can overrun `seconds`,
// because the time is only read between rounds.
bool pump_until(const std::function<bool()> &done, double seconds)
{
    const double end = al_get_time() + seconds;
    while (!done()) {
        if (al_get_time() > end)
            return false;
        pump();
    }
    return true;
}

// Handles the event at once without going through `world.queue` and draws no frame; callers pump
// after their last event.
void send(ALLEGRO_EVENT ev)
{
    main_loop_hooks()->input(world.app, &ev);
    main_loop_hooks()->settle(world.app, &ev);
}

namespace {

ALLEGRO_EVENT mouse(ALLEGRO_EVENT_TYPE type, float x, float y)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y;
    // Motion carries button 0, while press and release carry button 1, the left one.
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
    ev.mouse.display = world.app->display;
    return ev;
}

void send_key(ALLEGRO_EVENT_TYPE type, int keycode, int unichar, int modifiers)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    ev.keyboard.modifiers = (unsigned)modifiers;
    ev.keyboard.display = world.app->display;
    send(ev);
}

} // namespace

// Aims at the widget's centre: x 100 and width 50 give 125. A failed assertion returns from this
// function alone, so a caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
void click(int widget)
{
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_is_visible(world.app->gui, widget)) << "widget " << widget << " is not shown";
    ASSERT_TRUE(orv_gui_widget_screen_rect(world.app->gui, widget, &x, &y, &w, &h));
    x += w / 2, y += h / 2;
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y));
    send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y));
    send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y));
    pump();
}

void key(int keycode, int modifiers)
{
    // The order of a real key press in Allegro. The character code is 0, so this suits command
    // keys and not text.
    send_key(ALLEGRO_EVENT_KEY_DOWN, keycode, 0, modifiers);
    send_key(ALLEGRO_EVENT_KEY_CHAR, keycode, 0, modifiers);
    send_key(ALLEGRO_EVENT_KEY_UP, keycode, 0, modifiers);
    pump();
}

void type_into(int widget, const std::string &text)
{
    click(widget);
    ASSERT_EQ(orv_gui_get_focus(world.app->gui), widget);
    orv_gui_textarea_set_text(world.app->gui, widget, "");
    // Each byte is sent as one character code, so `text` should be ASCII. Unsigned keeps the code
    // from going negative, and the character travels in `unichar`: the key code is A for
    // everything but the slash.
    for (unsigned char c : text)
        send_key(ALLEGRO_EVENT_KEY_CHAR, c == '/' ? ALLEGRO_KEY_SLASH : ALLEGRO_KEY_A, c, 0);
    pump();
}

std::string shot(const std::string &name)
{
    const char *build = getenv("VREL_BUILD_DIR");
    const std::string folder = std::string(build ? build : ".") + "/shots";
    fs::create_directories(folder);
    const std::string path = folder + "/" + name + ".png";
    // Allegro draws to the current target, so the back buffer is selected before the frame is
    // drawn and read back.
    al_set_target_backbuffer(world.app->display);
    draw_frame(world.app);
    // EXPECT and not ASSERT, as this function returns a value; the path comes back even when
    // saving failed.
    EXPECT_TRUE(al_save_bitmap(path.c_str(), al_get_backbuffer(world.app->display)));
    return path;
}

std::string label_text(int widget)
{
    const char *text = orv_gui_label_get_text(world.app->gui, widget);
    // A null text becomes an empty string, since std::string cannot be built from null.
    return text ? text : "";
}

int first_widget_of(int window, int kind)
{
    // An unknown window gives a null pointer, which skips the loop and ends in -1.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(world.app->gui, window);
    for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next)
        if (((ORV_GUI_WIDGET *)n->ptr)->kind == kind)
            return ((ORV_GUI_WIDGET *)n->ptr)->id;
    return -1;
}

void open_in_develop(const std::string &path, int section)
{
    APP_STATE *app = world.app;
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_status();
    // The view counts as open at once; the photograph's edit and metadata
    // arrive with the decode, which a sanitizer build makes slow.
    ASSERT_TRUE(pump_until([] { return ui_develop_raw() != nullptr; }, 60)) << ui_develop_status();
    // These flags live in the shared app, so they are reset here whatever an earlier test left in
    // them.
    app->settings.fold_preview = app->settings.fold_panel = 0;
    app->view = 1;
    app->relayout = 1;
    ui_adjust_sync(app);
    ui_adjust_show_section(app, section);
    pump();
}

std::string scratch(const std::string &name)
{
    const std::string path = world.home + "/" + name;
    std::error_code ec;
    // Wipes what an earlier call with the same name left. The error code is ignored, but a failure
    // to create the folder throws.
    fs::remove_all(path, ec);
    fs::create_directories(path);
    return path;
}

std::string real_runtime_library()
{
    const char *build = getenv("VREL_BUILD_DIR");
    const std::string path = std::string(build ? build : ".") +
                             "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
    return fs::exists(path) ? path : std::string();
}

std::string skimage_picture(const std::string &name)
{
    const std::string path =
        std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name;
    return fs::exists(path) ? path : std::string();
}

} // namespace import_test
