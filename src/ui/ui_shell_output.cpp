/* Work the shell starts as tasks: a contact sheet or a web gallery of the
   photographs chosen in the grid, and an export by a named preset's key.
   Every refusal says why on the status line and leaves no task behind. */
#include <allegro5/allegro_native_dialog.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "export/export_settings.h"
#include "export/export_sheet.h"
#include "output/output_preset.h"
#include "orv_str.h"
#include "plugin/plugin_run.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_export.h"
#include "ui/ui_shell_private.h"

namespace {

constexpr int MAX_FRAMES = 2000;

// The chosen photographs, copied: the grid may change while the task is made.
struct Chosen {
    std::vector<std::string> paths;
    std::vector<char *> ptrs;
};

// 0 with the paths, else -1 with the refusal said.
int take_chosen(APP_STATE *state, Chosen &chosen, const char *none_chosen, const char *nothing, const char *refusal)
{
    if (ui_browser_export_count(0) == 0) {
        app_state_set_status(state, none_chosen);
        return -1;
    }
    std::vector<const char *> paths(MAX_FRAMES);
    const int n = ui_browser_chosen_paths(state, paths.data(), MAX_FRAMES);
    for (int i = 0; i < n; i++)
        if (paths[i])
            chosen.paths.emplace_back(paths[i]);
    if (chosen.paths.empty()) {
        app_state_set_status(state, nothing);
        return -1;
    }
    for (std::string &p : chosen.paths)
        chosen.ptrs.push_back(p.data());
    return ui_browser_refuse_moving(state, refusal) ? -1 : 0;
}

// A task that will not run: stopped, its batch closed, forgotten.
void drop_task(int task)
{
    task_stop(task);
    jobs_export_close(task);
    task_forget_finished();
}

// A new task with an open export batch, or -1 (nothing left behind).
int open_task(int kind, const char *title, const EXPORT_SETTINGS *settings)
{
    const int task = task_create(kind, title);
    if (task < 0)
        return -1;
    if (jobs_export_open(task, settings, task_cancel_flag(task)) != 0) {
        task_stop(task);
        task_forget_finished();
        return -1;
    }
    jobs_export_set_progress(task, task_progress_slot(task));
    return task;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

} // namespace

extern "C" void ui_shell_run_contact_sheet(APP_STATE *state)
{
    if (!state)
        return;
    Chosen chosen;
    if (take_chosen(state, chosen, "select the photographs for the contact sheet in the grid first",
                    "nothing to put on a sheet", "Contact sheet cancelled") != 0)
        return;
    char out[4096];
    size_t count = 0;
    if (!choose_paths(state, "Save the contact sheet", export_format_patterns(), ALLEGRO_FILECHOOSER_SAVE, out, &count))
        return;
    const SHEET_SETTINGS *sheet = &state->settings.contact_sheet;
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    settings.quality = sheet->quality;
    settings.format = export_format_of_path(out, sheet->format);
    const int task = open_task(TASK_SHEET, base_name(out), &settings);
    if (task < 0) {
        app_state_set_status(state, "there is no room for another contact sheet");
        return;
    }
    if (jobs_sheet_prepare(task, chosen.ptrs.data(), chosen.ptrs.size(), sheet,
                           export_sheet_heading(sheet, state->font)) != 0 ||
        task_add(task, out, nullptr) != 0) {
        drop_task(task);
        app_state_set_status(state, "the contact sheet could not be started");
        return;
    }
    for (const std::string &p : chosen.paths)
        task_hold(task, p.c_str(), 0);
    task_hold(task, out, 0);
    task_start(task);
    app_state_set_status(state, "building the contact sheet in the background...");
}

extern "C" void ui_shell_run_gallery(APP_STATE *state)
{
    if (!state)
        return;
    Chosen chosen;
    if (take_chosen(state, chosen, "select the photographs for the gallery in the grid first",
                    "nothing to put in a gallery", "Gallery cancelled") != 0)
        return;
    char folder[4096];
    size_t count = 0;
    if (!choose_paths(state, "Gallery folder", "", ALLEGRO_FILECHOOSER_FOLDER, folder, &count))
        return;
    const GALLERY_SETTINGS *gallery = &state->settings.gallery;
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    const int task = open_task(TASK_GALLERY, gallery->title, &settings);
    if (task < 0) {
        app_state_set_status(state, "there is no room for another gallery");
        return;
    }
    if (jobs_gallery_prepare(task, chosen.ptrs.data(), chosen.ptrs.size(), gallery) != 0 ||
        task_add(task, folder, nullptr) != 0) {
        drop_task(task);
        app_state_set_status(state, "the gallery could not be started");
        return;
    }
    for (const std::string &p : chosen.paths)
        task_hold(task, p.c_str(), 0);
    task_start(task);
    app_state_set_status(state, "building the gallery in the background...");
}

extern "C" void run_export_preset(APP_STATE *state, const char *name)
{
    if (!state || !name)
        return;
    char text[400];
    EXPORT_SETTINGS settings;
    if (output_preset_load(name, &settings) != 0) {
        snprintf(text, sizeof text, "there is no export preset called %.*s", orv_str_utf8_cut(name, 60), name);
        app_state_set_status(state, text);
        return;
    }
    if (settings.ask_folder) {
        char folder[4096];
        if (!ui_export_ask_folder(state, settings.folder, ui_browser_selected_path(), folder, sizeof folder)) {
            app_state_set_status(state, "Export cancelled");
            return;
        }
        if (strlen(folder) >= EXPORT_FOLDER_SIZE) {
            app_state_set_status(state, "that folder's name is too long to export into");
            return;
        }
        snprintf(settings.folder, sizeof settings.folder, "%s", folder);
    }
    char reason[200];
    if (plugin_host_marks_unavailable(settings.marks, settings.mark_count, reason, sizeof reason)) {
        snprintf(text, sizeof text, "%.*s: export refused, the plug-in %.*s", orv_str_utf8_cut(name, 60), name,
                 orv_str_utf8_cut(reason, 80), reason);
        app_state_set_status(state, text);
        return;
    }
    if (ui_browser_refuse_moving(state, "Export cancelled"))
        return;
    const int task = open_task(TASK_EXPORT, name, &settings);
    if (task < 0) {
        app_state_set_status(state, "there is no room for another export");
        return;
    }
    if (settings.folder[0])
        task_hold(task, settings.folder, 1);
    const int n = ui_browser_export_chosen(state, task, settings.all_shown);
    if (n <= 0) {
        drop_task(task);
        app_state_set_status(state, "nothing to export");
        return;
    }
    task_start(task);
    if (output_preset_has_old_watermark(name) && settings.mark_count > 0)
        snprintf(text, sizeof text,
                 "%.*s: exporting %d file%s, with its old watermark as the export's own - save the preset to keep it",
                 orv_str_utf8_cut(name, 60), name, n, n == 1 ? "" : "s");
    else
        snprintf(text, sizeof text, "%.*s: exporting %d file%s", orv_str_utf8_cut(name, 60), name, n,
                 n == 1 ? "" : "s");
    app_state_set_status(state, text);
}
