// The Libraries window in the shell built in-process: each library with its
// rows and note, the backend list and its settings, the proxy saved when the
// title bar's cross closes it, the compute backend switched, the catalog
// checked and compacted (sqlite3 is the oracle), and where it lands at the
// interface scale of the run (UiImportAtScale2 runs it at 2).
#include "import_env.h"

#include <math.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "accel/accel.h"
#include "app/lib_info.h"
#include "platform/vrel_download.h"
#include "log_capture.h"
#include "orv_log.h"
#include "orv_gui_text.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_shell.h"

using namespace import_test;

namespace {

int id(int which)
{
    return ui_libs_widget(which);
}

std::string jq(const std::string &filter)
{
    return shell_line("jq -c '" + filter + "' '" + world.home + "/config/vantrel/settings.json' 2>&1");
}

// A focused, closed list takes Home and End as a person's keys.
void choose(int list, int keycode)
{
    orv_gui_set_focus(world.app->gui, list);
    key(keycode);
}

class LibsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        app_state_set_status(world.app, "");
    }
    void TearDown() override
    {
        if (world.app)
            ui_libs_close(world.app);
    }
};

TEST_F(LibsWindow, BeforeAndAfterTheBuild)
{
    EXPECT_EQ(world.libs_window_before, -1);
    EXPECT_EQ(world.libs_show_before, -1);
    EXPECT_EQ(world.libs_second, -1);
    EXPECT_FALSE(world.libs_twice_logged);
    EXPECT_GE(ui_libs_window(), 0);
}

TEST_F(LibsWindow, EachLibraryWithItsRowsAndNote)
{
    APP_STATE *app = world.app;
    // The View menu's entry opens it, on the first library.
    on_menu_entry(ui_shell_state()->view_menu, 0, 20, app);
    pump();
    ASSERT_TRUE(ui_libs_is_open(app));
    EXPECT_EQ(orv_gui_combobox_get_selected(app->gui, id(UI_LIBS_CHOOSER)), 0);
    LIB_INFO libs[16];
    const int n = lib_info_collect(libs, 16, app->settings.dng_converter);
    ASSERT_EQ(orv_gui_combobox_get_count(app->gui, id(UI_LIBS_CHOOSER)), n);
    EXPECT_STREQ(libs[0].name, "LibRaw");
    const char *notes[] = {"Nothing to set: the program uses it as it is.", nullptr, nullptr, nullptr, nullptr,
                           "Takes effect at once.", nullptr, nullptr,
                           "The program is set in Settings, under DNG converter."};
    const int rows[] = {0, 7, 3, 2, 3, 3, 3, 1, 0};
    int groups_seen = 0;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(libs[i].name);
        ASSERT_EQ(ui_libs_show(app, libs[i].name), 0);
        pump();
        const int group = ui_libs_group_of(libs[i].name);
        groups_seen |= 1 << group;
        EXPECT_EQ(orv_gui_combobox_get_selected(app->gui, id(UI_LIBS_CHOOSER)), i);
        EXPECT_EQ(label_text(id(UI_LIBS_VERSION)),
                  "Version: " + std::string(libs[i].version[0] ? libs[i].version : "(it reports none)"));
        EXPECT_EQ(label_text(id(UI_LIBS_STATE)).rfind("State: " + std::string(lib_info_state_name(libs[i].state)), 0),
                  0u);
        EXPECT_EQ(label_text(id(UI_LIBS_USED)), "Used for: " + std::string(libs[i].use));
        if (notes[group])
            EXPECT_EQ(label_text(id(UI_LIBS_NOTE)), notes[group]);
        for (int g = 0; g < 9; g++) {
            int shown = 0;
            for (int r = 0; ui_libs_row_widget(g, r) >= 0; r++)
                shown += orv_gui_widget_is_visible(app->gui, ui_libs_row_widget(g, r));
            EXPECT_EQ(shown, g == group ? rows[g] : 0) << "group " << g;
        }
    }
    EXPECT_EQ(groups_seen, 0x1FF) << "a library of every group, and one with nothing to set";
    EXPECT_EQ(ui_libs_show(app, "No such library"), -1);

    // The places of the layout, relative to the window.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_libs_window());
    EXPECT_STREQ(win->title, "Libraries");
    auto at = [&](int widget, float x, float y, float w) {
        const ORV_GUI_WIDGET *wg = orv_gui_get_widget(app->gui, widget);
        const float s = app->ui_scale;
        EXPECT_FLOAT_EQ(wg->x, x * s) << widget;
        EXPECT_FLOAT_EQ(wg->y, y * s) << widget;
        if (w > 0)
            EXPECT_FLOAT_EQ(wg->w, w * s) << widget;
        else
            EXPECT_LT(wg->w, -w * s) << widget;
    };
    at(id(UI_LIBS_CHOOSER), 8, 8, 604);
    at(id(UI_LIBS_BACKEND), 202, 140, 410);
    at(ui_libs_row_widget(1, 1), 202, 168, -410); // a slider, less its value's width
    at(id(UI_LIBS_SAFER), 8, 140, 604);
    at(id(UI_LIBS_CHECK), 8, 168, 300);
    at(id(UI_LIBS_COMPACT), 312, 168, 300);
    at(id(UI_LIBS_NOTE), 8, 364, 604);
    at(id(UI_LIBS_CLOSE), 522, 416, 90);
}

TEST_F(LibsWindow, BackendListAndTheCardSetting)
{
    APP_STATE *app = world.app;
    snprintf(app->settings.models_backend, sizeof app->settings.models_backend, "MIGraphXExecutionProvider");
    app->settings.models_gpu = 0;
    ui_libs_open(app);
    const int backend = id(UI_LIBS_BACKEND);
    const int count = orv_gui_combobox_get_count(app->gui, backend);
    ASSERT_GE(count, 2);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(app->gui, backend, 0), "The best the runtime has");
    EXPECT_STREQ(orv_gui_combobox_get_item_text(app->gui, backend, count - 1), "Processor only");
    EXPECT_EQ(orv_gui_combobox_get_selected(app->gui, backend), count - 1) << "models_gpu is off";
    ui_libs_close(app);

    app->settings.models_gpu = 1;
    ui_libs_open(app);
    EXPECT_EQ(orv_gui_combobox_get_selected(app->gui, backend), 0) << "no backend of that name here";
    ASSERT_EQ(ui_libs_show(app, "ONNX Runtime"), 0);
    choose(backend, ALLEGRO_KEY_END);
    EXPECT_EQ(app->settings.models_gpu, 0);
    EXPECT_STREQ(app->settings.models_backend, "MIGraphXExecutionProvider");
    EXPECT_EQ(jq(".models_gpu"), "0");
    EXPECT_EQ(jq(".libraries.models_backend"), "\"MIGraphXExecutionProvider\"");
    choose(backend, ALLEGRO_KEY_HOME);
    EXPECT_EQ(app->settings.models_gpu, 1);
    EXPECT_STREQ(app->settings.models_backend, "");
    // Escape closes it, as its Close button does.
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_libs_is_open(app));
}

TEST_F(LibsWindow, TheProxyIsSavedWhenTheCrossCloses)
{
    APP_STATE *app = world.app;
    ASSERT_EQ(app_settings_save(&app->settings), 0);
    ui_libs_open(app);
    ASSERT_EQ(ui_libs_show(app, "curl"), 0);
    LogCapture log(LOG_DEBUG);
    const std::string proxy = "http://ann:hunter2@127.0.0.1:3128";
    type_into(id(UI_LIBS_PROXY), proxy);
    EXPECT_STREQ(app->settings.download_proxy, proxy.c_str());
    EXPECT_EQ(jq(".libraries.download_proxy"), "\"\"") << "a text is saved when the window closes";
    DOWNLOAD_CONFIG config;
    vrel_download_get(&config);
    EXPECT_EQ(std::string(config.proxy_secret), proxy) << "the downloader has it at once";
    // The title bar's cross.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_window_button_rect(app->gui, ui_libs_window(), 3, &x, &y, &w, &h));
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.mouse.display = app->display;
    ev.mouse.x = (int)(x + w / 2), ev.mouse.y = (int)(y + h / 2);
    for (ALLEGRO_EVENT_TYPE type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
        ev.type = type;
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        send(ev);
    }
    pump();
    EXPECT_FALSE(ui_libs_is_open(app));
    EXPECT_EQ(jq(".libraries.download_proxy"), "\"" + proxy + "\"");
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << "the password never reaches the log";
    // Nothing changed since: closing again saves nothing more.
    const auto written = std::filesystem::last_write_time(world.home + "/config/vantrel/settings.json");
    ui_libs_open(app);
    ui_libs_close(app);
    EXPECT_EQ(std::filesystem::last_write_time(world.home + "/config/vantrel/settings.json"), written);
    app->settings.download_proxy[0] = '\0';
    vrel_download_configure(app->settings.curl_program, 0, "");
}

TEST_F(LibsWindow, ComputeWithOpenCLAndTheDevice)
{
    APP_STATE *app = world.app;
    ui_libs_open(app);
    ASSERT_EQ(ui_libs_show(app, "OpenCL"), 0);
    const int devices = orv_gui_combobox_get_count(app->gui, id(UI_LIBS_DEVICE)) - 1;
    if (devices == 1)
        EXPECT_EQ(label_text(id(UI_LIBS_DEVICE_TEXT)), "1 device found; automatic takes a graphics processor first");
    else
        EXPECT_EQ(label_text(id(UI_LIBS_DEVICE_TEXT)),
                  std::to_string(devices) + " devices found; automatic takes a graphics processor first");
    LogCapture log(LOG_NOTICE);
    choose(id(UI_LIBS_COMPUTE), ALLEGRO_KEY_END);
    EXPECT_TRUE(log.contains("acceleration: ")) << log.text();
    EXPECT_EQ(app->settings.accel, 2);
    EXPECT_EQ(app->options.accel, 2);
    EXPECT_EQ(jq(".accel"), "\"opencl\"");
    if (devices >= 1 && vrel_tool_installed("clinfo")) {
        // The first device, described as clinfo reads it.
        orv_gui_set_focus(app->gui, id(UI_LIBS_DEVICE));
        key(ALLEGRO_KEY_DOWN);
        const std::string text = label_text(id(UI_LIBS_DEVICE_TEXT));
        const std::string version = shell_line("clinfo --raw -d 0:0 2>/dev/null | awk '$2==\"CL_DEVICE_VERSION\" "
                                               "{ $1=$2=\"\"; sub(/^ +/, \"\"); print; exit }'");
        const std::string driver = shell_line("clinfo --raw -d 0:0 2>/dev/null | awk '$2==\"CL_DRIVER_VERSION\" "
                                              "{ $1=$2=\"\"; sub(/^ +/, \"\"); print; exit }'");
        // A version longer than its room ends in a mark of the cut (clinfo's texts are ASCII).
        const auto cut = [](const std::string &v, size_t max) {
            return v.size() <= max ? v : v.substr(0, max - 3) + "\u2026";
        };
        EXPECT_NE(text.find(cut(version, 40) + ";"), std::string::npos) << text << " | " << version;
        EXPECT_NE(text.find("; driver " + driver.substr(0, 40)), std::string::npos) << text << " | " << driver;
        // Its platform's version, spaces and all, cut with a mark past 60 bytes.
        const std::string platform = shell_line("clinfo --raw 2>/dev/null | sed -n 's/^ *CL_PLATFORM_VERSION  *//p' "
                                                "| head -n 1");
        EXPECT_NE(text.find("; platform " + cut(platform, 60)), std::string::npos) << text << " | " << platform;
        EXPECT_EQ(jq(".libraries.opencl_device").size() > 2, true);
    }
    if (devices >= 1)
        EXPECT_EQ(accel_backend(), 1) << accel_backend_reason();
    pump();
    shot("libs-opencl");
    // Forbidden on the command line, OpenCL stays off whatever is chosen.
    app->options.opencl_never = 1;
    choose(id(UI_LIBS_COMPUTE), ALLEGRO_KEY_HOME);
    choose(id(UI_LIBS_COMPUTE), ALLEGRO_KEY_END);
    EXPECT_EQ(app->settings.accel, 2);
    EXPECT_EQ(accel_backend(), 0);
    app->options.opencl_never = 0;
    // Back to the processor for the other tests.
    choose(id(UI_LIBS_DEVICE), ALLEGRO_KEY_HOME);
    choose(id(UI_LIBS_COMPUTE), ALLEGRO_KEY_HOME);
    orv_gui_set_focus(app->gui, id(UI_LIBS_COMPUTE));
    key(ALLEGRO_KEY_DOWN);
    EXPECT_EQ(app->settings.accel, 1);
}

// The line under the Device list: the platform's name never stands where its
// version belongs.
TEST(LibsLook, DeviceText)
{
    struct Case {
        int graphics;
        const char *platform_name, *platform_version, *text;
    } const cases[] = {
        {1, "Fake Platform", "OpenCL 3.0 fake", "graphics, OpenCL 1.2; driver 0.1; platform OpenCL 3.0 fake"},
        {0, "Fake Platform", "", "other, OpenCL 1.2; driver 0.1; platform Fake Platform, version not given"},
        {0, "", "", "other, OpenCL 1.2; driver 0.1; platform not given"},
        // A version longer than its room is marked as cut, within 60 bytes.
        {1, "Fake Platform", "OpenCL 3.0 CUDA 12.4.131 with a long tail of build details 1234567890",
         "graphics, OpenCL 1.2; driver 0.1; platform OpenCL 3.0 CUDA 12.4.131 with a long tail of build detail\u2026"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ACCEL_DEVICE d = {};
        snprintf(d.platform_name, sizeof d.platform_name, "%s", c.platform_name);
        snprintf(d.platform_version, sizeof d.platform_version, "%s", c.platform_version);
        snprintf(d.device_name, sizeof d.device_name, "Fake GPU");
        snprintf(d.device_version, sizeof d.device_version, "OpenCL 1.2");
        snprintf(d.driver_version, sizeof d.driver_version, "0.1");
        d.graphics_card = c.graphics;
        char text[256] = "junk";
        ui_libs_device_text(&d, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(LibsWindow, CheckAndCompactTheCatalog)
{
    APP_STATE *app = world.app;
    VREL_SKIP_WITHOUT_TOOL("sqlite3");
    ASSERT_NE(app->catalog, nullptr);
    const std::string db = world.home + "/data/vantrel/catalog.db";
    // Rows written and deleted by another reader of the file leave free pages.
    int code = -1;
    shell_output("sqlite3 '" + db + "' \"CREATE TABLE scratch(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i+1 FROM n WHERE i < 5000) INSERT INTO scratch SELECT randomblob(1000) FROM n; DROP TABLE "
                 "scratch; PRAGMA wal_checkpoint(TRUNCATE);\"",
                 &code);
    ASSERT_EQ(code, 0);
    const auto bytes = [&] {
        return std::stod(shell_line("sqlite3 '" + db + "' 'PRAGMA page_count;'")) *
               std::stod(shell_line("sqlite3 '" + db + "' 'PRAGMA page_size;'")) / 1048576.0;
    };
    const double before = bytes();
    ui_libs_open(app);
    ASSERT_EQ(ui_libs_show(app, "SQLite"), 0);
    click(id(UI_LIBS_CHECK));
    EXPECT_EQ(label_text(id(UI_LIBS_RESULT)), "The catalog is sound.");
    EXPECT_EQ(shell_line("sqlite3 '" + db + "' 'PRAGMA quick_check;'"), "ok");
    click(id(UI_LIBS_COMPACT));
    const double after = bytes();
    char want[96];
    snprintf(want, sizeof want, "Compacted: %.1f MB, was %.1f MB.", after, before);
    EXPECT_EQ(label_text(id(UI_LIBS_RESULT)), want);
    EXPECT_LT(after, before);
    shot("libs-sqlite");

    // Without a catalog both buttons say so.
    CATALOG *kept = app->catalog;
    app->catalog = nullptr;
    click(id(UI_LIBS_CHECK));
    EXPECT_EQ(label_text(id(UI_LIBS_RESULT)), "There is no catalog open.");
    click(id(UI_LIBS_COMPACT));
    EXPECT_EQ(label_text(id(UI_LIBS_RESULT)), "There is no catalog open.");
    app->catalog = kept;
    // Opening again clears the result.
    ui_libs_close(app);
    ui_libs_open(app);
    EXPECT_EQ(label_text(id(UI_LIBS_RESULT)), "");
}

TEST_F(LibsWindow, DeleteTheCompiledModels)
{
    APP_STATE *app = world.app;
    ui_libs_open(app);
    ASSERT_EQ(ui_libs_show(app, "ONNX Runtime"), 0);
    click(id(UI_LIBS_DELETE));
    const std::string said = app->status;
    EXPECT_TRUE(said == "the compiled models' folder could not be found" ||
                said.find(" deleted; each is compiled again when next used") != std::string::npos)
        << said;
}

TEST_F(LibsWindow, OnScreenAtTheScale)
{
    APP_STATE *app = world.app;
    const float s = app->ui_scale;
    ui_libs_open(app);
    ASSERT_EQ(ui_libs_show(app, "SQLite"), 0);
    pump();
    const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_libs_window());
    EXPECT_FLOAT_EQ(win->w, 620 * s);
    EXPECT_FLOAT_EQ(win->h, 448 * s + win->titlebar_h);
    EXPECT_GE(win->x, 0);
    EXPECT_GE(win->y, 0) << "the title bar and its cross stay on the display";
    if (win->h < 800)
        EXPECT_NEAR(win->y, (800 - win->h) / 2, 1);
    ui_libs_relayout(app);
    EXPECT_GE(win->y, 0);
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_window_button_rect(app->gui, ui_libs_window(), 3, &x, &y, &w, &h));
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1280);
    shot(std::string("libs-scale-") + std::to_string((int)lround(s)));
    ui_libs_close(app);
    // The import window too.
    ui_import_open(app, nullptr, 0);
    const ORV_GUI_WINDOW *imp = orv_gui_get_window(app->gui, ui_import_window());
    EXPECT_FLOAT_EQ(imp->w, 560 * s);
    EXPECT_GE(imp->y, 0);
    shot(std::string("import-scale-") + std::to_string((int)lround(s)));
    ui_import_close(app);
}

} // namespace
