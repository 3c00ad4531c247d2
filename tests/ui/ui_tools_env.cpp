/*
 * Stands in for the browser and the shell in the tool window tests, and gives each test a fresh
 * home directory and task system. The linker's wrap option sends calls of a wrapped function to
 * its __wrap_ version, which answers from ui_fakes or records the call there, while __real_
 * reaches the original. ToolWindowTest::SetUp resets ui_fakes, so a test fills it afterwards;
 * tool_tasks_up and tool_tasks_down bracket the tests that run jobs.
 */
#include "ui_tools_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app_settings.h"
#include "platform/vrel_paths.h"
#include "orv_gui_text.h"
#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"

UiFakes ui_fakes;

// Counts every chosen picture, even when ui_fakes.handed makes the path list shorter, so a test
// can let the two disagree.
extern "C" uint64_t __wrap_ui_browser_selection_count(void)
{
    return ui_fakes.chosen.size();
}

// A negative handed sets no limit beyond capacity: with three chosen and room for two, -1 gives
// two paths and 1 gives one. The pointers lead into ui_fakes.chosen, so they hold only while that
// list is unchanged.
extern "C" int __wrap_ui_browser_chosen_paths(APP_STATE *, const char **paths, int capacity)
{
    int n = 0;
    for (const std::string &p : ui_fakes.chosen)
        if (n < capacity && (ui_fakes.handed < 0 || n < ui_fakes.handed))
            paths[n++] = p.c_str();
    return n;
}

extern "C" void __wrap_ui_shell_run_contact_sheet(APP_STATE *)
{
    ui_fakes.sheet_runs++;
}

extern "C" void __wrap_ui_shell_run_gallery(APP_STATE *)
{
    ui_fakes.gallery_runs++;
}

extern "C" uint64_t __wrap_ui_browser_export_count(int)
{
    return ui_fakes.chosen.size();
}

// Models are matched to pictures by position: with three chosen and one model, the second and
// third keep the default. Marks beyond EDIT_MAX_PLUGINS are dropped, and only versions the task
// accepted are counted.
extern "C" int __wrap_ui_browser_export_chosen(APP_STATE *, int task, int)
{
    int n = 0;
    for (size_t i = 0; i < ui_fakes.chosen.size(); i++) {
        EDIT_PARAMS *edit = new EDIT_PARAMS;
        edit_params_defaults(edit);
        if (i < ui_fakes.denoise_models.size())
            snprintf(edit->denoise_model, sizeof edit->denoise_model, "%s", ui_fakes.denoise_models[i].c_str());
        for (const EDIT_PLUGIN &mark : ui_fakes.own_marks)
            if (edit->nb_plugins < EDIT_MAX_PLUGINS)
                edit->plugins[edit->nb_plugins++] = mark;
        n += task_add_version(task, ui_fakes.chosen[i].c_str(), edit, 0) == 0;
        delete edit;
    }
    return n;
}

extern "C" void __real_ui_shell_set_progress(APP_STATE *state, const char *text);
extern "C" void __wrap_ui_shell_set_progress(APP_STATE *state, const char *text)
{
    // A null text is recorded as empty but passed on as null.
    ui_fakes.progress_shown.emplace_back(al_get_time(), text ? text : "");
    __real_ui_shell_set_progress(state, text);
}

extern "C" void __real_ui_tasks_refresh(APP_STATE *state);
extern "C" void __wrap_ui_tasks_refresh(APP_STATE *state)
{
    ui_fakes.tasks_refreshed.push_back(al_get_time());
    __real_ui_tasks_refresh(state);
}

extern "C" int __wrap_ui_browser_cursor_entry(uint64_t *index, CATALOG_ENTRY *entry)
{
    if (ui_fakes.cursor.empty())
        return 0;
    memset(entry, 0, sizeof *entry);
    snprintf(entry->path, sizeof entry->path, "%s", ui_fakes.cursor.c_str());
    *index = 0;
    return 1;
}

ALLEGRO_EVENT_QUEUE *tool_tasks_up(TASK_DISPATCH dispatch, void *user)
{
    // Clears what an earlier test left before starting anew; the dispatch is set before the
    // workers start.
    task_shutdown();
    _jobs_forget_shutdown();
    task_init();
    task_set_dispatch(dispatch, user);
    if (jobs_init(1, 1) != 0)
        return nullptr;
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (queue)
        al_register_event_source(queue, jobs_event_source());
    return queue;
}

void tool_tasks_down(ALLEGRO_EVENT_QUEUE *queue)
{
    // Tasks are stopped and their exports closed while the list can still be walked; the queue
    // outlives jobs_shutdown, which is handed it.
    TASK_INFO info;
    for (int i = 0; task_info_at(i, &info) == 0; i++) {
        task_stop(info.id);
        jobs_export_close(info.id);
    }
    jobs_shutdown(queue);
    if (queue)
        al_destroy_event_queue(queue);
    task_shutdown();
}

void ToolWindowTest::SetUp()
{
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char tmpl[] = "/tmp/vrel-tools-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    APP_STATE *s = ui_world.state;
    app_settings_defaults(&s->settings);
    s->status[0] = '\0';
    ui_fakes = UiFakes();
    // A negative id means the window is not built yet; later tests in the process reuse it.
    if (ui_timelapse_window() < 0) {
        ASSERT_EQ(ui_timelapse_build(s), 0);
    }
    if (ui_output_window(0) < 0) {
        ASSERT_EQ(ui_output_build(s), 0);
    }
    if (ui_export_window() < 0) {
        ASSERT_EQ(ui_export_build(s), 0);
    }
}

void ToolWindowTest::TearDown()
{
    ui_confirm_close(ui_world.state);
    ui_timelapse_close(ui_world.state);
    ui_output_close(ui_world.state);
    ui_export_close(ui_world.state);
    // With an error code, a failed removal doesn't throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ToolWindowTest::settings_file() const
{
    char path[4096] = "";
    vrel_paths_config(path, sizeof path, "settings.json");
    return path;
}

bool ToolWindowTest::settings_saved() const
{
    struct stat st;
    return stat(settings_file().c_str(), &st) == 0;
}

// For an empty text the field first gets "x", which a Backspace then deletes, so even clearing
// goes through a key event. Other text is sent byte by byte and should be ASCII: a two-byte UTF-8
// letter would arrive as two characters.
void ToolWindowTest::type_into(int entry, const char *text)
{
    ASSERT_TRUE(ui_click(entry));
    orv_gui_textarea_set_text(ui_world.ctx, entry, *text ? "" : "x");
    orv_gui_textarea_set_selection(ui_world.ctx, entry, 1, 1);
    auto key = [](int keycode, int unichar) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        ev.keyboard.display = ui_world.display;
        orv_gui_process_event(ui_world.ctx, ev);
    };
    if (!*text)
        key(ALLEGRO_KEY_BACKSPACE, 8);
    for (const char *c = text; *c; c++)
        key(0, (unsigned char)*c);
    ui_frame();
}

std::string ToolWindowTest::status() const
{
    return ui_world.state->status;
}
