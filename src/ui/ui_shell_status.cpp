/* What the shell tells: the status bar, the placeholder, the progress label,
   the tasks button and the reports of finished sheets, galleries and
   profile downloads; and the way out. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "accel/accel.h"
#include "app/task.h"
#include "export/export_settings.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "platform/vrel_platform.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/ui_confirm.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_export.h"
#include "ui/ui_import.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_shell_private.h"
#include "vrel_version.h"

namespace {

void set_label(ORV_GUI_CTX *ctx, int id, const char *text)
{
    // Names of files and folders come as their bytes; the font would stop at
    // the first that is not UTF-8.
    char shown[1024];
    orv_str_utf8_mend(shown, sizeof shown, text);
    const char *now = orv_gui_label_get_text(ctx, id);
    if (!now || strcmp(now, shown) != 0) {
        orv_gui_label_set_text(ctx, id, shown);
        orv_gui_mark_dirty(ctx);
    }
}

// The key of the photograph in view: its path, "#" and its version.
void view_key(APP_STATE *state, char *key, size_t size)
{
    const char *path = nullptr;
    int version = 0;
    if (state->view == 1 && ui_develop_has_image()) {
        path = ui_develop_path();
        version = ui_develop_version();
    } else {
        path = ui_browser_selected_path();
        version = ui_browser_selected_version();
    }
    if (path)
        snprintf(key, size, "%.4095s#%d", path, version);
    else
        key[0] = 0;
}

// A status message about one photograph does not outlive the move to another.
void follow_view(APP_STATE *state, SHELL_STATE *shell)
{
    char key[sizeof shell->view_key];
    view_key(state, key, sizeof key);
    if (strcmp(key, shell->view_key) != 0) {
        if (shell->view_key[0] && strcmp(state->status, shell->view_status) == 0)
            state->status[0] = 0;
        snprintf(shell->view_key, sizeof shell->view_key, "%s", key);
    }
    // Recorded on every pass: a message set while this photograph is in view
    // is the one to drop when the next comes into view.
    orv_str_utf8_copy(shell->view_status, sizeof shell->view_status, state->status);
}

void report(APP_STATE *state, const JOB_RESULT *result, const char *what, const char *notice)
{
    char text[1100];
    // What was left out is said beside the success, not dropped by it; the
    // folder's own name leaves room on the status bar for the reason.
    if (result->ok && result->message[0]) {
        const char *name = vrel_platform_basename(result->text);
        if (!name || !*name)
            name = result->text;
        snprintf(text, sizeof text, "%s written to %.*s; %s", what, orv_str_utf8_cut(name, 200), name,
                 result->message);
        // The status bar may cut the reason; the notice keeps it whole.
        char title[64];
        snprintf(title, sizeof title, "The %s left photographs out", what);
        ui_confirm_notify(state, title, result->message);
    } else if (result->ok)
        snprintf(text, sizeof text, "%s written to %.*s", what, orv_str_utf8_cut(result->text, 900), result->text);
    else if (result->code == EXPORT_ECANCEL)
        snprintf(text, sizeof text, "the %s was stopped", what);
    else {
        snprintf(text, sizeof text, "the %s could not be written: %s", what, export_strerror(result->code));
        ui_confirm_notify(state, notice, export_strerror(result->code));
    }
    app_state_set_status(state, text);
}

// The kinds in the order the question lists them, singular and plural.
struct Pending {
    int kind;
    const char *one, *many;
};

const Pending QUIT_LIST[] = {
    {TASK_EXPORT, "an export", "exports"},
    {TASK_GALLERY, "a gallery", "galleries"},
    {TASK_SHEET, "a contact sheet", "contact sheets"},
    {TASK_HDR, "an HDR merge", "HDR merges"},
    {TASK_TIMELAPSE, "a timelapse", "timelapses"},
    {TASK_STACK, "an image stack", "image stacks"},
    {TASK_BACKUP, "a back up", "back ups"},
    {TASK_MOVE, "a move", "moves"},
    {TASK_IMPORT, "an import", "imports"},
    {TASK_MODEL, "a model download", "model downloads"},
    {TASK_PROFILES, "a profile download", "profile downloads"},
    {TASK_AUTO, "auto settings being worked out", "sets of auto settings being worked out"},
};

// The unfinished tasks by kind, a prefill never among them, and the
// photographs that exports and sheets have yet to write.
long count_unfinished(int counts[TASK_STACK + 1])
{
    long unwritten = 0;
    TASK_INFO info;
    for (int i = 0, n = task_count(); i < n; i++) {
        if (task_info_at(i, &info) != 0 || info.kind == TASK_CACHE || info.kind < 0 || info.kind > TASK_STACK ||
            info.state == TASK_FINISHED || info.state == TASK_STOPPED)
            continue;
        counts[info.kind]++;
        if ((info.kind == TASK_EXPORT || info.kind == TASK_SHEET) && info.added > info.done)
            unwritten += info.added - info.done;
    }
    return unwritten;
}

/* The open photograph's edit that its sidecar refused would go with the
   program: staying is the answer that keeps it, and the one a second quit
   key does not skip. */
void ask_about_unwritten(APP_STATE *state, const char *cancelled)
{
    const char *path = ui_develop_path();
    const char *name = path ? vrel_platform_basename(path) : nullptr;
    if (!name)
        name = "";
    char copy[32] = "";
    if (ui_develop_version() > 0)
        snprintf(copy, sizeof copy, " (copy %d)", ui_develop_version());
    const int why = ui_develop_unwritable();
    char text[900];
    int n = snprintf(text, sizeof text, "The edit of %.*s%s is not written: %s. Quitting now loses it.",
                     orv_str_utf8_cut(name, 300), name, copy,
                     why ? sidecar_strerror(why) : "its sidecar could not be written");
    if (cancelled[0] && n > 0 && (size_t)n < sizeof text)
        snprintf(text + n, sizeof text - (size_t)n, " Quitting also cancels %s.", cancelled);
    ui_confirm_ask(state, "Leave Vantrel without this edit?", text, "Stay", nullptr, nullptr, "Quit anyway",
                   on_quit_confirmed);
}

} // namespace

extern "C" void on_quit_confirmed(APP_STATE *state, void *)
{
    if (state)
        state->running = 0;
}

extern "C" void on_quit_show_tasks(APP_STATE *state, void *)
{
    if (state)
        ui_tasks_open(state);
}

extern "C" void ui_shell_request_quit(APP_STATE *state)
{
    orv_log(LOG_NOTICE, "quit: asked");
    if (!state)
        return;
    // Without the dialog nobody could answer: leaving must still be possible.
    if (!state->gui || ui_confirm_window() < 0) {
        state->running = 0;
        return;
    }
    if (ui_confirm_pending(state, on_quit_confirmed)) {
        ui_confirm_close(state);
        state->running = 0;
        return;
    }
    int counts[TASK_STACK + 1] = {0};
    const long unwritten = count_unfinished(counts);
    char list[320] = "";
    size_t used = 0;
    for (const Pending &p : QUIT_LIST) {
        const int n = counts[p.kind];
        if (n == 0 || used >= sizeof list)
            continue;
        const char *sep = used ? ", " : "";
        int w = n == 1 ? snprintf(list + used, sizeof list - used, "%s%s", sep, p.one)
                       : snprintf(list + used, sizeof list - used, "%s%d %s", sep, n, p.many);
        used = w < 0 ? sizeof list : std::min(sizeof list, used + (size_t)w);
    }
    if (ui_develop_unwritten(state)) {
        ask_about_unwritten(state, list);
        return;
    }
    if (!list[0]) {
        ui_confirm_ask(state, "Leave Vantrel?", "Every edit is already written beside its photograph.", "Quit",
                       on_quit_confirmed, nullptr, nullptr, nullptr);
        return;
    }
    char title[400], text[128];
    snprintf(title, sizeof title, "Quitting cancels %s.", list);
    if (unwritten > 0)
        snprintf(text, sizeof text, "%ld photograph%s not written yet; what is written stays.", unwritten,
                 unwritten == 1 ? "" : "s");
    else
        snprintf(text, sizeof text, "What is already written stays.");
    ui_confirm_ask(state, title, text, "Quit anyway", on_quit_confirmed, nullptr, "Show the tasks",
                   on_quit_show_tasks);
}

extern "C" void ui_shell_refresh(APP_STATE *state)
{
    SHELL_STATE *shell = ui_shell_state();
    if (!state || !shell->built || !state->gui)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    const char *named = state->options.open_path;
    set_label(ctx, shell->placeholder,
              named[0] ? named : "Nothing open. Use File > Open image to choose a RAW file.");
    char left[256];
    if (state->view == 0)
        snprintf(left, sizeof left, "%s", ui_browser_status() ? ui_browser_status() : "");
    else if (ui_develop_has_image())
        snprintf(left, sizeof left, "%s", ui_develop_status() ? ui_develop_status() : "");
    else
        snprintf(left, sizeof left, "Vantrel %s | %.*s | %d worker threads", VREL_VERSION_TEXT,
                 orv_str_utf8_cut(accel_backend_name(), 40), accel_backend_name(), state->threads);
    set_label(ctx, shell->status_left, left);
    follow_view(state, shell);
    set_label(ctx, shell->status_right, state->status);
    const int has_text = state->status[0] != 0;
    if (has_text != shell->right_has_text) {
        shell->right_has_text = has_text;
        state->relayout = 1;
    }
    ui_adjust_tick(state);
    ui_import_tick(state);
    ui_confirm_tick(state);
    ui_stack_tick(state);
}

extern "C" void ui_shell_set_progress(APP_STATE *state, const char *text)
{
    SHELL_STATE *shell = ui_shell_state();
    if (!state || !shell->built || !state->gui)
        return;
    set_label(state->gui, shell->progress, text ? text : "");
}

extern "C" int ui_shell_progress_widget(void)
{
    return ui_shell_state()->built ? ui_shell_state()->progress : -1;
}

extern "C" int ui_shell_tasks_widget(void)
{
    return ui_shell_state()->tasks_button;
}

extern "C" int ui_shell_status_widget(int which)
{
    const SHELL_STATE *shell = ui_shell_state();
    if (!shell->built)
        return -1;
    return which ? shell->status_right : shell->status_left;
}

extern "C" void ui_shell_tasks_sync(APP_STATE *state)
{
    SHELL_STATE *shell = ui_shell_state();
    if (!state || !shell->built || !state->gui)
        return;
    int running = 0, waiting = 0, paused = 0, cache_done = 0, cache_total = 0;
    bool ordered_running = false;
    TASK_INFO info;
    for (int i = 0, n = task_count(); i < n; i++) {
        if (task_info_at(i, &info) != 0)
            continue;
        if (info.kind == TASK_CACHE) {
            if ((info.state == TASK_QUEUED || info.state == TASK_RUNNING) && info.done < info.added) {
                cache_done += info.done;
                cache_total += info.added;
            }
            continue;
        }
        if (info.state == TASK_PAUSED)
            paused++;
        else if (info.state == TASK_QUEUED)
            waiting++;
        else if (info.state == TASK_RUNNING && task_kind_ordered(info.kind)) {
            // Exports, galleries and sheets run one at a time: a second one waits.
            if (ordered_running)
                waiting++;
            else if (info.in_flight > 0)
                running++;
            ordered_running = true;
        } else if (info.state == TASK_RUNNING && info.in_flight > 0) {
            running++;
        }
    }
    char text[64];
    if (running || waiting || paused) {
        int n = snprintf(text, sizeof text, "Tasks: %d running", running);
        if (waiting && n < (int)sizeof text)
            n += snprintf(text + n, sizeof text - n, ", %d waiting", waiting);
        if (paused && n < (int)sizeof text)
            n += snprintf(text + n, sizeof text - n, ", %d paused", paused);
        if (cache_total && n + 9 < (int)sizeof text)
            snprintf(text + n, sizeof text - n, ", caching");
    } else if (cache_total) {
        snprintf(text, sizeof text, "Tasks: caching %d/%d", cache_done, cache_total);
    } else if (jobs_running(JOB_THUMB) || jobs_running(JOB_INDEX)) {
        snprintf(text, sizeof text, "Tasks: reading");
    } else {
        snprintf(text, sizeof text, "Tasks: idle");
    }
    if (strcmp(text, shell->tasks_text) == 0)
        return;
    snprintf(shell->tasks_text, sizeof shell->tasks_text, "%s", text);
    orv_gui_button_set_label(state->gui, shell->tasks_button, text);
    orv_gui_button_set_toggled(state->gui, shell->tasks_button, running > 0);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void on_tasks_button(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    if (ui_tasks_is_open(state))
        ui_tasks_close(state);
    else
        ui_tasks_open(state);
    ui_shell_state()->tasks_text[0] = 0;
    ui_shell_tasks_sync(state);
}

extern "C" void ui_shell_sheet_done(APP_STATE *state, JOB_RESULT *result)
{
    if (state && result)
        report(state, result, "contact sheet", "No contact sheet was written");
}

extern "C" void ui_shell_gallery_done(APP_STATE *state, JOB_RESULT *result)
{
    if (state && result)
        report(state, result, "web gallery", "No web gallery was written");
}

/* The fetch's own counts and reason: the import's fields are not filled by it. */
extern "C" void ui_shell_profiles_done(APP_STATE *state, JOB_RESULT *result)
{
    SHELL_STATE *shell = ui_shell_state();
    if (!state || !result)
        return;
    if (result->task == shell->fetch_task)
        shell->fetch_task = -1;
    const unsigned got = result->profiles_fetched, refused = result->profiles_refused;
    char text[320];
    if (!result->ok) {
        snprintf(text, sizeof text, "no camera profiles fetched: %.*s", orv_str_utf8_cut(result->profiles_message, 250),
                 result->profiles_message);
        ui_confirm_notify(state, "No camera profiles were fetched", result->profiles_message);
    } else if (got == 0 && refused == 0) {
        snprintf(text, sizeof text, "the list of camera profiles is empty");
    } else if (refused) {
        snprintf(text, sizeof text, "%u camera profile%s fetched and imported, %u refused", got, got == 1 ? "" : "s",
                 refused);
    } else {
        snprintf(text, sizeof text, "%u camera profile%s fetched and imported", got, got == 1 ? "" : "s");
    }
    app_state_set_status(state, text);
}
