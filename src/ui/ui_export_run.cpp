/* The Export window's runs: starting an export (its refusals, the denoise
   question), Stop, the periodic refresh of the progress, the results of
   export items, and the external editor's export. */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "model/model_store.h"
#include "orv_common.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "plugin/plugin_run.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_export_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"

namespace {

const char *const NO_ROOM = "There is no room for another export";
const char *const EDITOR_FAILED = "the frame could not be exported for the editor";

// Identifier of the task exporting a frame for the editor, 0 when there is none. One frame at a
// time: ui_export_edit_externally refuses while this is set, and ui_export_handle_job compares
// results with it to send them to editor_result.
int editor_task = 0;
// The path of that frame. It is emptied when an editor export starts and filled when its result
// arrives, so it stays empty after a failure. ui_export_editor_file hands out this very buffer.
char editor_file[1024] = "";

// Callers return when this is false; past it they use app->gui without testing it again.
bool ready(const APP_STATE *app)
{
    return EX.built && app && app->gui;
}

// Points into the given path, so it lives as long as that does. "/srv/out/a.tif" gives "a.tif"; a
// path without a slash comes back whole.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char *plural(int n)
{
    return n == 1 ? "" : "s";
}

// A task that will not run: stopped, its batch closed, forgotten.
void drop_task(int task)
{
    // The stop has to come first: task_forget_finished takes no identifier and relies on the task
    // having ended.
    task_stop(task);
    jobs_export_close(task);
    task_forget_finished();
}

bool ended(const TASK_INFO &info)
{
    return info.state == TASK_FINISHED || info.state == TASK_STOPPED;
}

// The ordered tasks ahead of this one that are running or paused.
int tasks_ahead(int task)
{
    int ahead = 0;
    TASK_INFO other;
    // The walk stops at the task itself, so being ahead means standing earlier in the task list.
    // For an identifier that is not in the list it runs to the end and counts every ordered task
    // that is running or paused.
    for (int i = 0; task_info_at(i, &other) == 0 && other.id != task; i++)
        ahead += task_kind_ordered(other.kind) && (other.state == TASK_RUNNING || other.state == TASK_PAUSED);
    return ahead;
}

// Started: the progress goes into the label and the menu line, the window closes.
void start_task(APP_STATE *app, int task)
{
    // Started before the texts are made, because ex_show_progress passes over an export that is
    // not in TASK_RUNNING.
    task_start(task);
    char line[256];
    ui_export_progress_line(task, line, sizeof line);
    ex_set_result(app, line);
    ex_show_progress(app);
    orv_gui_close_window(app->gui, EX.window);
    orv_gui_mark_dirty(app->gui);
}

/* ---- the denoise question ---- */

void on_denoise_keep(APP_STATE *app, void *)
{
    // Cleared before the start: ui_export_tick takes a denoise_task whose question is no longer
    // pending for an unanswered one and would drop the export that was just started.
    const int task = EX.denoise_task;
    EX.denoise_task = 0;
    if (task > 0)
        start_task(app, task);
}

void on_denoise_drop(APP_STATE *app, void *)
{
    const int task = EX.denoise_task;
    EX.denoise_task = 0;
    if (task <= 0)
        return;
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    // task_queued_edit is below 0 past the last item and 1 when it filled in an edit; an item with
    // another value is passed over. The model's name is cleared in a local copy, so the change
    // reaches the task through task_queued_edit_set.
    for (int n = 0; edit && task_queued_edit(task, n, edit.get()) >= 0; n++)
        if (task_queued_edit(task, n, edit.get()) == 1 && edit->denoise_model[0]) {
            edit->denoise_model[0] = '\0';
            task_queued_edit_set(task, n, edit.get());
        }
    start_task(app, task);
}

// 1 when the question was asked: the task then waits for the answer.
int ask_denoise(APP_STATE *app, int task, int items)
{
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return 0;
    int count = 0;
    char model[sizeof edit->denoise_model] = "";
    for (int n = 0; task_queued_edit(task, n, edit.get()) >= 0; n++)
        if (task_queued_edit(task, n, edit.get()) == 1 && edit->denoise_model[0]) {
            count++;
            snprintf(model, sizeof model, "%s", edit->denoise_model);
        }
    if (count == 0)
        return 0;
    // The store's name for the model is preferred; the text from the edit stands in when the store
    // has no row or no name for it.
    const MODEL_INFO *row = model_store_find(model);
    const char *shown = row && row->name ? row->name : model;
    char title[200], text[300];
    // The noun follows the total and the verb the count: one photograph of three gives "1 of the 3
    // photographs uses a denoise model".
    snprintf(title, sizeof title, "%d of the %d photograph%s use%s a denoise model (%.*s).", count, items,
             plural(items), count == 1 ? "s" : "", orv_str_utf8_cut(shown, 60), shown);
    snprintf(text, sizeof text,
             "At full size it runs for many minutes a photograph, %s. Without it, they go out with the rest of "
             "their edit.",
             app->settings.models_gpu ? "on the graphics card when it takes the model" : "on the processor");
    // Kept in EX because the two answer callbacks get no data of their own. Until one of them
    // runs, the task exists with its items queued but is not started; ui_export_tick drops it when
    // the question goes away unanswered.
    EX.denoise_task = task;
    ui_confirm_ask(app, title, text, "Export", on_denoise_keep, nullptr, "Without the model", on_denoise_drop);
    return 1;
}

/* ---- starting ---- */

// Steps 4 and 5: 1 when the export must not start (said already).
bool refused(APP_STATE *app, const EXPORT_SETTINGS &s, bool from_browser)
{
    // A move could take a source file away before it is read. For its own photographs the browser
    // makes the check; for the open photograph the task list is searched for a TASK_MOVE that
    // holds its path.
    if (from_browser) {
        if (ui_browser_refuse_moving(app, "Export cancelled"))
            return true;
    } else {
        TASK_INFO holder;
        const char *path = ui_develop_path();
        if (path && task_holder(path, 1u << TASK_MOVE, &holder) > 0) {
            ui_tasks_refuse(app, "Export cancelled", &holder, "this photograph");
            return true;
        }
    }
    char reason[200] = "";
    // Checked before a task exists, so a mark whose plug-in is unavailable refuses the whole
    // export at once instead of failing it photograph by photograph.
    if (plugin_host_marks_unavailable(s.marks, s.mark_count, reason, sizeof reason) > 0) {
        char text[256];
        snprintf(text, sizeof text, "Export refused: the plug-in %.*s", orv_str_utf8_cut(reason, 180), reason);
        ex_set_result(app, text);
        return true;
    }
    return false;
}

// A new export task with its batch open, or -1 with the reason said.
int open_export(APP_STATE *app, const EXPORT_SETTINGS &s)
{
    char title[128];
    if (s.folder[0])
        snprintf(title, sizeof title, "%s into %.*s", export_format_name(s.format),
                 orv_str_utf8_cut(base_name(s.folder), 100), base_name(s.folder));
    else
        snprintf(title, sizeof title, "%s", export_format_name(s.format));
    const int task = task_create(TASK_EXPORT, title);
    if (task < 0) {
        ex_set_result(app, NO_ROOM);
        return -1;
    }
    // The tally of refused effects, the first failure and the first remark describe one export,
    // the one in last_task, so they are emptied whenever it changes. export_result adds nothing to
    // them for other tasks.
    EX.effect_refused = 0;
    EX.first_failure[0] = '\0';
    EX.first_remark[0] = '\0';
    EX.last_task = task;
    // No batch was opened here, so the task is stopped and forgotten without the jobs_export_close
    // that drop_task makes.
    if (jobs_export_open(task, &s, task_cancel_flag(task)) != 0) {
        task_stop(task);
        task_forget_finished();
        ex_set_result(app, NO_ROOM);
        return -1;
    }
    jobs_export_set_progress(task, task_progress_slot(task));
    // Holding the target folder lets browser_remove_confirmed, which looks for holders under a
    // folder, find this export and refuse the removal.
    if (s.folder[0])
        task_hold(task, s.folder, 1);
    return task;
}

// Gives the number of photographs queued. Outside the browser that is one at most, the open
// photograph with its edit as it stands now. With 0 or less, ex_export_pressed drops the task.
int add_items(APP_STATE *app, int task, const EXPORT_SETTINGS &s, bool from_browser)
{
    if (from_browser)
        return ui_browser_export_chosen(app, task, s.all_shown);
    const char *path = ui_develop_path();
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!path || !*path || !edit)
        return 0;
    return task_add_version(task, path, edit, ui_develop_version()) == 0 ? 1 : 0;
}

/* ---- results ---- */

void editor_result(APP_STATE *app, const JOB_RESULT *r)
{
    editor_task = 0;
    if (r->ok && r->text[0]) {
        // Copied out of the result, which ui_export_handle_job frees on return, while the path
        // must stay readable afterwards.
        snprintf(editor_file, sizeof editor_file, "%s", r->text);
        const char *editor = app->settings.external_editor;
        int opened;
        // With no editor set, the system's default program for the file is used, and the status
        // leaves out the " in ..." part.
        if (editor[0]) {
            const char *args[] = {editor_file, nullptr};
            opened = orv_spawn_detached(editor, args);
        } else {
            opened = orv_open_with_default(editor_file);
        }
        const char *file = base_name(editor_file), *program = editor[0] ? base_name(editor) : "";
        char text[256];
        snprintf(text, sizeof text, "%s %.*s%s%.*s", opened ? "opened" : "could not open", orv_str_utf8_cut(file, 100),
                 file, editor[0] ? " in " : "", orv_str_utf8_cut(program, 60), program);
        app_state_set_status(app, text);
    } else {
        app_state_set_status(app, EDITOR_FAILED);
    }
    // Closed after success and failure alike, as the batch held this one frame.
    jobs_export_close(r->task);
}

void export_result(APP_STATE *app, const JOB_RESULT *r)
{
    if (!r->ok && r->code == EXPORT_EPLUGIN && r->task == EX.last_task)
        EX.effect_refused++;
    // A cancelled item is no failure. The first failure is kept with its reason and later ones
    // become a number in ex_failure_text; results of earlier exports are left out because the
    // field belongs to last_task.
    if (!r->ok && r->code != EXPORT_ECANCEL && r->task == EX.last_task && !EX.first_failure[0]) {
        const char *why = export_strerror(r->code);
        // A folder that could not be made says why, as the system put it.
        char system[128] = "";
        if (r->code == EXPORT_EFOLDER && r->text[0])
            snprintf(system, sizeof system, " (%.*s)", orv_str_utf8_cut(r->text, 100), r->text);
        if (r->message[0])
            snprintf(EX.first_failure, sizeof EX.first_failure, "%.*s: %s%s", orv_str_utf8_cut(r->message, 60),
                     r->message, why, system);
        else
            snprintf(EX.first_failure, sizeof EX.first_failure, "%s%s", why, system);
    }
    // Written, but not as the photograph should be (a file that ends early).
    if (r->ok && r->message[0] && r->task == EX.last_task && !EX.first_remark[0])
        snprintf(EX.first_remark, sizeof EX.first_remark, "%s", r->message);
    TASK_INFO info;
    if (task_info(r->task, &info) != 0)
        return;
    char text[256];
    // The refusals were counted for last_task, so any other task gets 0 and its summary does not
    // mention them.
    const int kind = ex_summary_text(&info, info.id == EX.last_task ? EX.effect_refused : 0, text, sizeof text);
    if (kind == 1 && info.id == EX.last_task && EX.first_remark[0]) {
        const size_t at = strlen(text);
        snprintf(text + at, sizeof text - at, ". %s.", EX.first_remark);
    }
    if (kind == 0) {
        ui_export_progress_line(r->task, text, sizeof text);
        ex_set_result(app, text);
        return;
    }
    const char *first = info.id == EX.last_task ? EX.first_failure : "";
    if (kind == 1 && info.failed > 0 && first[0]) {
        // A copy, because ex_failure_text reads the summary while it fills text, and snprintf must
        // not read from the buffer it writes.
        char summary[256];
        snprintf(summary, sizeof summary, "%s", text);
        ex_failure_text(summary, first, info.failed, text, sizeof text);
    }
    ex_set_result(app, text);
    snprintf(EX.last_result, sizeof EX.last_result, "%s", text);
    // start_task closed the window, so the label alone could go unseen. Two failures in ten give
    // "2 of 10 photographs could not be exported", then the first failure or, when none was kept,
    // the pointer to the log. A stopped export raises no notice.
    if (kind == 1 && info.failed > 0) {
        char count[96], notice[400];
        snprintf(count, sizeof count, "%d of %d photograph%s could not be exported", info.failed, info.added,
                 plural(info.added));
        ex_failure_text(count, first, info.failed, notice, sizeof notice);
        ui_confirm_notify(app, "An export did not finish", notice);
    }
}

// The editor's task ended without its result (stopped before its item ran):
// nothing will come back, so it is let go here.
void forget_lost_editor_task()
{
    if (editor_task <= 0)
        return;
    TASK_INFO info;
    // While in_flight is above 0 the frame's result is still to come, and editor_result will close
    // the batch and clear the identifier then.
    if (task_info(editor_task, &info) != 0 || (ended(info) && info.in_flight == 0)) {
        jobs_export_close(editor_task);
        editor_task = 0;
    }
}

} // namespace

/* ---- shared texts ---- */

void ex_failure_text(const char *summary, const char *first, int failed, char *out, size_t size)
{
    if (!first || !first[0]) {
        snprintf(out, size, "%s; the log says why.", summary);
        return;
    }
    // The failure already told is one of the total: three failed photographs end in "2 others
    // failed too."
    const int others = failed - 1;
    if (others > 0)
        snprintf(out, size, "%s. %s; %d other%s failed too.", summary, first, others, plural(others));
    else
        snprintf(out, size, "%s. %s.", summary, first);
}

void ex_progress_text(const TASK_INFO *info, int ahead, char *out, size_t size)
{
    const int items = info->added;
    if (info->done == 0 && info->in_flight == 0 && ahead > 0) {
        snprintf(out, size, "Export queued: %d file%s, after %d other%s", items, plural(items), ahead, plural(ahead));
        return;
    }
    // Rounded down, so 3 of 8 gives 37%. The test keeps a task without items from dividing by
    // zero.
    const int percent = items > 0 ? info->done * 100 / items : 0;
    int n;
    if (info->remaining >= 0)
        n = snprintf(out, size, "Exporting files, %d/%d (%d%%, estimated remaining time: %.0fs)", info->done, items,
                     percent, info->remaining);
    else
        n = snprintf(out, size, "Exporting files, %d/%d (%d%%)", info->done, items, percent);
    // The current photograph is appended at out + n, which is valid only if the first part fitted;
    // a cut text ends here. So does a task with nothing in flight, no item name or a negative
    // elapsed time.
    if (n < 0 || (size_t)n >= size || info->in_flight <= 0 || !info->current_item[0] || info->elapsed < 0)
        return;
    char stage[32] = "";
    // Progress is in thousandths, so 425 reads "denoise 42%". Below 0 there is a label but no
    // progress to show yet.
    if (info->current_label[0]) {
        if (info->progress < 0)
            snprintf(stage, sizeof stage, ", denoise to come");
        else
            snprintf(stage, sizeof stage, ", denoise %d%%", info->progress / 10);
    }
    char took[32];
    const int seconds = (int)info->elapsed;
    if (seconds >= 60)
        snprintf(took, sizeof took, "%dm%02ds", seconds / 60, seconds % 60);
    else
        snprintf(took, sizeof took, "%ds", seconds);
    snprintf(out + n, size - (size_t)n, " - %.*s%s, %s so far", orv_str_utf8_cut(base_name(info->current_item), 80),
             base_name(info->current_item), stage, took);
}

int ex_summary_text(const TASK_INFO *info, int effect_refused, char *out, size_t size)
{
    // done includes the failed photographs: 10 done with 2 failed means 8 written.
    const int written = info->done - info->failed;
    if (info->state == TASK_FINISHED) {
        if (info->failed == 0)
            snprintf(out, size, "%.*s: exported %d file%s", orv_str_utf8_cut(info->title, 60), info->title, info->done,
                     plural(info->done));
        else if (effect_refused > 0)
            snprintf(out, size, "%.*s: exported %d of %d, %d failed, %d for want of an effect",
                     orv_str_utf8_cut(info->title, 60), info->title, written, info->added, info->failed,
                     effect_refused);
        else
            snprintf(out, size, "%.*s: exported %d of %d, %d failed", orv_str_utf8_cut(info->title, 60), info->title,
                     written, info->added, info->failed);
        return 1;
    }
    // Items still in flight can raise the count, so a stopped task is summed up once they are
    // back. Until then the result is 0 and callers do not take it for ended.
    if (info->state == TASK_STOPPED && info->in_flight == 0) {
        snprintf(out, size, "%.*s: stopped, %d of %d written", orv_str_utf8_cut(info->title, 60), info->title, written,
                 info->added);
        return 2;
    }
    if (size > 0)
        out[0] = '\0';
    return 0;
}

void ex_show_progress(APP_STATE *app)
{
    TASK_INFO info;
    // The first running export in the list is shown, the editor's included, since that is a
    // TASK_EXPORT as well. With none running, the last result stays on the line.
    for (int i = 0; task_info_at(i, &info) == 0; i++) {
        if (info.kind != TASK_EXPORT || info.state != TASK_RUNNING)
            continue;
        char line[256];
        ui_export_progress_line(info.id, line, sizeof line);
        ui_shell_set_progress(app, line);
        return;
    }
    ui_shell_set_progress(app, EX.last_result);
}

void ex_export_pressed(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (!ready(app))
        return;
    // Run first so that a question closed without an answer has its task dropped here, before
    // ask_denoise can write a new identifier over the old one.
    ui_export_tick(app);
    EXPORT_SETTINGS s;
    ex_read_settings(app, &s);
    const bool from_browser = ex_from_browser(app) != 0;
    if (s.ask_folder) {
        char folder[EXPORT_FOLDER_SIZE];
        if (!ui_export_ask_folder(app, s.folder, ex_photo_path(app), folder, sizeof folder)) {
            ex_set_result(app, "Export cancelled");
            return;
        }
        snprintf(s.folder, sizeof s.folder, "%s", folder);
    }
    if (refused(app, s, from_browser))
        return;
    const int task = open_export(app, s);
    if (task < 0)
        return;
    const int items = add_items(app, task, s, from_browser);
    if (items <= 0) {
        drop_task(task);
        ex_set_result(app, "Nothing to export");
        return;
    }
    if (ask_denoise(app, task, items))
        return;
    start_task(app, task);
}

void ex_stop_pressed(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (!ready(app))
        return;
    int stopped = 0;
    // Gallery tasks stop along with the exports. Going backwards keeps the remaining positions
    // right even if a stop shortens the list.
    for (int i = task_count() - 1; i >= 0; i--) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0 && (info.kind == TASK_EXPORT || info.kind == TASK_GALLERY))
            stopped += task_stop(info.id) == 0;
    }
    // Stopped between two items, no result will come to say so.
    TASK_INFO last;
    char text[256];
    // A value of 2 needs a stopped task with nothing in flight. With an item still out, the
    // summary comes from export_result when that item returns.
    if (stopped > 0 && task_info(EX.last_task, &last) == 0 && ex_summary_text(&last, EX.effect_refused, text,
                                                                                sizeof text) == 2)
        snprintf(EX.last_result, sizeof EX.last_result, "%s", text);
    ex_set_result(app, stopped > 0 ? "Cancelled" : "Nothing to cancel");
    ex_show_progress(app);
}

/* ---- entry points ---- */

extern "C" void ui_export_tick(APP_STATE *app)
{
    if (!ready(app))
        return;
    if (EX.denoise_task > 0 && !ui_confirm_pending(app, on_denoise_keep)) {
        drop_task(EX.denoise_task);
        EX.denoise_task = 0;
        ex_set_result(app, "Export cancelled");
    }
    forget_lost_editor_task();
    ex_show_count(app, 0);
    const double now = al_get_time();
    if (now - EX.progress_time >= 1.0) {
        EX.progress_time = now;
        ex_show_progress(app);
        ui_tasks_refresh(app);
    }
}

extern "C" int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!ready(app))
        return 0;
    JOB_RESULT *r = jobs_take_result(event);
    if (!r || r->kind != JOB_EXPORT)
        return 0;
    // 0 means that no editor export is under way, so a result numbered 0 must not match it.
    if (r->task > 0 && r->task == editor_task)
        editor_result(app, r);
    else
        export_result(app, r);
    ex_show_progress(app);
    jobs_result_free(&r);
    orv_gui_mark_dirty(app->gui);
    return 1;
}

extern "C" void ui_export_clear_result(APP_STATE *app)
{
    if (!ready(app))
        return;
    EX.last_result[0] = '\0';
    ex_show_progress(app);
}

extern "C" void ui_export_progress_line(int task, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    TASK_INFO info;
    if (task_info(task, &info) == 0)
        ex_progress_text(&info, tasks_ahead(task), out, size);
}

extern "C" const char *ui_export_editor_file(void)
{
    return editor_file;
}

extern "C" int ui_export_edit_externally(APP_STATE *app)
{
    if (!ready(app))
        return -1;
    forget_lost_editor_task();
    if (editor_task > 0) {
        app_state_set_status(app, "a frame is already on its way to the editor");
        return -1;
    }
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return -1;
    char path[1024] = "";
    int version = 0;
    // An image open in view 1 goes out with its current edit, saved or not. Otherwise the
    // photograph under the browser's cursor is taken with the edit from its sidecar, or with the
    // defaults when that cannot be read.
    if (app->view == 1 && ui_develop_has_image() && ui_develop_params() && ui_develop_path()) {
        snprintf(path, sizeof path, "%s", ui_develop_path());
        *edit = *ui_develop_params();
        version = ui_develop_version();
    } else {
        std::unique_ptr<CATALOG_ENTRY> entry(new (std::nothrow) CATALOG_ENTRY);
        uint64_t index = 0;
        if (entry && ui_browser_cursor_entry(&index, entry.get())) {
            snprintf(path, sizeof path, "%s", entry->path);
            version = entry->version;
            if (sidecar_read_version(path, version, edit.get(), nullptr, 0) != SIDECAR_OK)
                edit_params_defaults(edit.get());
        }
    }
    if (!path[0]) {
        app_state_set_status(app, "there is no photograph to hand to an editor");
        return -1;
    }
    EXPORT_SETTINGS s;
    // Built from the defaults and not from the window's fields, so the editor gets a 16-bit TIFF
    // whatever the Export window shows.
    export_settings_defaults(&s);
    s.format = EXPORT_TIFF;
    s.bit_depth = 16;
    s.resize = 0;
    s.folder[0] = s.subfolder[0] = '\0';
    snprintf(s.name_pattern, sizeof s.name_pattern, "{name}-edit");
    s.overwrite = s.ask_folder = s.all_shown = 0;
    TASK_INFO holder;
    if (task_holder(path, 1u << TASK_MOVE, &holder) > 0) {
        ui_tasks_refuse(app, "Edit in the editor cancelled", &holder, "this photograph");
        return -1;
    }
    const int task = task_create(TASK_EXPORT, "For the editor");
    if (task < 0) {
        app_state_set_status(app, EDITOR_FAILED);
        return -1;
    }
    if (jobs_export_open(task, &s, task_cancel_flag(task)) != 0 || task_add_version(task, path, edit.get(), version)) {
        drop_task(task);
        app_state_set_status(app, EDITOR_FAILED);
        return -1;
    }
    // Set after the last step that can fail, so a failed attempt does not block the next one.
    editor_task = task;
    editor_file[0] = '\0';
    jobs_export_set_progress(task, task_progress_slot(task));
    task_start(task);
    app_state_set_status(app, "exporting for the editor...");
    return 0;
}
