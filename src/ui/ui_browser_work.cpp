/* Work the browser starts and takes back: the keys that start an HDR merge,
   a time-lapse, a stack or a delete; HDR merges and image stacks as tasks
   and their finished results; and the automatic corrections worked out for
   photographs that are not open. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_platform.h"
#include "hdr/hdr_options.h"
#include "input/shortcuts.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/img_formats.h"
#include "sidecar/sidecar.h"
#include "stack/stack_masters.h"
#include "stack/stack_options.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_hdr.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"

namespace {

// Path of the last merge that succeeded, empty until there is one. hdr_finished writes it only
// when the result is ok, so a failed or stopped merge leaves the earlier path in place; stack_file
// is kept the same way.
char hdr_file[BROWSER_PATH_SIZE];
char stack_file[BROWSER_PATH_SIZE];

// Falls back to the whole path when the platform finds no base name, so the messages below have
// something to print.
const char *base_of(const char *path)
{
    const char *b = vrel_platform_basename(path);
    return b && b[0] ? b : path;
}

// Goes through the task list until task_info_at reports no more entries. Queued and paused tasks
// count as active, and so does a stopped one while in_flight is above zero, because some of its
// work has yet to come back.
bool task_active(int kind)
{
    TASK_INFO info;
    for (int i = 0; task_info_at(i, &info) == 0; i++) {
        if (info.kind != kind)
            continue;
        if (info.state == TASK_QUEUED || info.state == TASK_RUNNING || info.state == TASK_PAUSED ||
            (info.state == TASK_STOPPED && info.in_flight > 0))
            return true;
    }
    return false;
}

// Ids of zero or less stand for no task. A task that can no longer be looked up reads as not
// stopped, so its result is then reported as a failure rather than a stop.
bool stopped(int task)
{
    TASK_INFO info;
    return task > 0 && task_info(task, &info) == 0 && info.state == TASK_STOPPED;
}

/* Refused while a move holds one of the frames. */
bool frames_refused(APP_STATE *state, char *const *paths, size_t n, const char *title)
{
    TASK_INFO holder;
    size_t held = 0;
    // The mask holds the TASK_MOVE bit alone, so holds of other kinds of task do not refuse the
    // frames.
    if (task_holder_of(paths, n, 1u << TASK_MOVE, &holder, &held) <= 0)
        return false;
    char what[64];
    snprintf(what, sizeof what, "%zu of these frame%s", held, held == 1 ? "" : "s");
    ui_tasks_refuse(state, title, &holder, what);
    return true;
}

/* A task of `kind` over the frames with its batch prepared by `prepare`;
   its id, or -1 with everything undone. */
template <typename Prepare>
int start_frames_task(int kind, char *const *paths, Prepare prepare)
{
    // Each step runs only if the one before it succeeded. The task is named after the first frame
    // and gets a single item, however many frames there are: the whole set is one piece of work.
    int task = task_create(kind, base_of(paths[0]));
    bool ok = task > 0 && jobs_batch_open(task, task_cancel_flag(task)) == 0 && prepare(task) == 0 &&
              task_add(task, paths[0], nullptr) == 0;
    if (!ok) {
        // If task_create itself failed there is nothing to undo. Otherwise the task is stopped
        // before its batch is closed, and only then can it be forgotten as finished.
        if (task > 0) {
            task_stop(task);
            jobs_export_close(task);
            task_forget_finished();
        }
        return -1;
    }
    return task;
}

// Every frame is held before the task starts, so the task does not run while some of its frames
// are still unheld.
void hold_and_start(int task, char *const *paths, size_t n)
{
    for (size_t i = 0; i < n; i++)
        task_hold(task, paths[i], 0);
    task_start(task);
}

/* An output written straight into the open folder is shown under the cursor. */
void show_output(APP_STATE *state, const char *path)
{
    char folder[BROWSER_PATH_SIZE];
    // The folders are compared as exact strings, so an output in a subfolder, or one written while
    // no folder is open, leaves the grid alone.
    if (!br.folder[0] || vrel_platform_dirname(path, folder, sizeof folder) != 0 || strcmp(folder, br.folder) != 0)
        return;
    // The path is passed on as a copy, since opening a folder may rewrite br.folder while the
    // argument still points at it.
    char open[BROWSER_PATH_SIZE];
    snprintf(open, sizeof open, "%s", br.folder);
    ui_browser_open_folder(state, open);
    // Searches the list as it stands after the reopening. Only version 0 of the file matches; if
    // there is none, the cursor stays where the reopening left it.
    for (uint64_t i = 0; i < br.count; i++)
        if (br.items[i].entry.version == 0 && strcmp(br.items[i].entry.path, path) == 0) {
            br.cursor = br.anchor = i;
            orv_gui_grid_scroll_to(br.ctx, br.grid, i);
            browser_set_pending_open();
            browser_compose_status(state);
            return;
        }
}

void hdr_finished(APP_STATE *state, const JOB_RESULT *r)
{
    char text[256];
    if (r->ok) {
        snprintf(hdr_file, sizeof hdr_file, "%s", r->text);
        show_output(state, r->text);
        // Nine is the largest bracket ui_browser_merge_hdr accepts, and the cap also bounds the
        // reads of hdr_frames below.
        size_t frames = r->frame_count < 9 ? (size_t)r->frame_count : 9;
        int at = snprintf(text, sizeof text, "%zu frames merged into %.*s, at", frames,
                          orv_str_utf8_cut(base_of(r->text), 80), base_of(r->text));
        // Each part goes in whole or not at all.
        auto add = [&](const char *part) {
            size_t len = strlen(part);
            // The strict comparison leaves room for the terminator: with 250 bytes used, a part of
            // 5 ends at 255 and fits, while a part of 6 is dropped. A shorter part that comes
            // later can still go in.
            if (at >= 0 && (size_t)at + len < sizeof text) {
                memcpy(text + at, part, len + 1);
                at += (int)len;
            }
        };
        float turn = 0;
        bool ghosts = false;
        for (size_t i = 0; i < frames; i++) {
            char part[32];
            // Offsets of -2, 0 and 2 read "at -2.0, +0.0, +2.0 stops"; the sign is printed for
            // positive values too.
            snprintf(part, sizeof part, "%s %+.1f", i ? "," : "", r->hdr_frames[i].stops);
            add(part);
            // Keeps the largest turn by size but with its sign: 0.3 followed by -0.5 is reported
            // as -0.50 degrees.
            if (fabsf(r->hdr_frames[i].angle) > fabsf(turn))
                turn = r->hdr_frames[i].angle;
            ghosts = ghosts || r->hdr_frames[i].ghost_pixels > 0;
        }
        add(" stops");
        if (turn != 0) {
            char part[48];
            snprintf(part, sizeof part, "; turned up to %.2f degrees", turn);
            add(part);
        }
        if (ghosts)
            add("; what moved taken from one frame");
    } else if (stopped(r->task)) {
        snprintf(text, sizeof text, "HDR merge stopped");
    } else {
        snprintf(text, sizeof text, "no HDR merge: %s", hdr_strerror(r->hdr_code));
        // A failure also raises a notice, while a stopped merge gets only the status line.
        ui_confirm_notify(state, "No HDR merge was written", hdr_strerror(r->hdr_code));
    }
    app_state_set_status(state, text);
    orv_gui_mark_dirty(br.ctx);
}

void stack_finished(APP_STATE *state, const JOB_RESULT *r)
{
    char text[256];
    const size_t used = (size_t)r->stack_frames_used, total = (size_t)r->stack_frame_count;
    if (r->ok) {
        snprintf(stack_file, sizeof stack_file, "%s", r->text);
        show_output(state, r->text);
        const char *name = base_of(r->text);
        // The wording depends on the mode. Focus and lucky stacks name only the frames used, deep
        // sky gives both counts, and any other mode mentions alignment when frames were dropped: 7
        // of 10 gives "3 could not be aligned". That last branch is reached only when used is
        // below total, so the unsigned subtraction cannot wrap.
        if (r->stack_mode == STACK_MODE_FOCUS)
            snprintf(text, sizeof text, "%zu frames focus stacked into %.*s", used, orv_str_utf8_cut(name, 120), name);
        else if (r->stack_mode == STACK_MODE_LUCKY)
            snprintf(text, sizeof text, "%zu frames chosen at the alignment points, stacked into %.*s", used,
                     orv_str_utf8_cut(name, 120), name);
        else if (r->stack_mode == STACK_MODE_DEEP_SKY)
            snprintf(text, sizeof text, "%zu of %zu lights stacked into %.*s and its FITS file%s", used, total,
                     orv_str_utf8_cut(name, 120), name, used < total ? "; the rest left out (see the log)" : "");
        else if (used >= total)
            snprintf(text, sizeof text, "%zu frames stacked into %.*s", used, orv_str_utf8_cut(name, 120), name);
        else
            snprintf(text, sizeof text, "%zu of %zu frames stacked into %.*s; %zu could not be aligned (see the log)",
                     used, total, orv_str_utf8_cut(name, 120), name, total - used);
    } else if (stopped(r->task)) {
        snprintf(text, sizeof text, "image stack stopped");
    } else if (r->stack_code == STACK_EALIGN) {
        // Failed alignment has its own texts instead of stack_strerror: the notice gives the cause
        // and the status line says what to try.
        ui_confirm_notify(state, "No image stack was written",
                          "No other frame lined up with the first: they moved too much.");
        snprintf(text, sizeof text,
                 "no image stack: averaging is for still scenes; clear Align for frames from a tripod");
    } else {
        snprintf(text, sizeof text, "no image stack: %s", stack_strerror(r->stack_code));
        char notice[192];
        snprintf(notice, sizeof notice, "%s; the log says more.", stack_strerror(r->stack_code));
        ui_confirm_notify(state, "No image stack was written", notice);
    }
    app_state_set_status(state, text);
    orv_gui_mark_dirty(br.ctx);
}

} // namespace

// Both handlers take the result as const, so it stays with the caller. Results of other kinds are
// passed over in silence.
void browser_take_work_result(APP_STATE *state, JOB_RESULT *result)
{
    if (result->kind == JOB_HDR)
        hdr_finished(state, result);
    else if (result->kind == JOB_STACK)
        stack_finished(state, result);
}

// The numbers are shortcut actions, the same argument that key_of in the Compare window looks up
// by name, so they must stay in step with the action table. A matching key returns 1 even when the
// action refuses to start, so it is not offered elsewhere.
int browser_work_key(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (shortcut_test(&state->shortcuts, 50, event))
        ui_browser_merge_hdr(state);
    else if (shortcut_test(&state->shortcuts, 51, event))
        ui_timelapse_open(state);
    else if (shortcut_test(&state->shortcuts, 52, event))
        ui_stack_open(state);
    else if (shortcut_test(&state->shortcuts, 53, event))
        ui_browser_ask_delete(state);
    else
        return 0;
    return 1;
}

extern "C" int ui_browser_merge_hdr(APP_STATE *state)
{
    if (!state || !br.built)
        return -1;
    if (br.chosen_count < 2) {
        app_state_set_status(state, "select the frames of the bracket first, two to nine, with Ctrl+click");
        return -1;
    }
    // One slot more than a merge may take, so a tenth photograph makes n exceed 9 and is refused
    // instead of being silently left out.
    const char *paths[10];
    int n = ui_browser_chosen_paths(state, paths, 10);
    char text[192];
    if (n < 2 || n > 9) {
        snprintf(text, sizeof text, "an HDR merge takes two to nine photographs, and %d %s selected", n,
                 n == 1 ? "is" : "are");
        app_state_set_status(state, text);
        return -1;
    }
    // The first frame that is not RAW ends the check and is named in the message; nothing has been
    // opened by then.
    for (int i = 0; i < n; i++)
        if (!img_format_is_raw(img_format_of(paths[i]))) {
            snprintf(text, sizeof text, "only RAW frames can be merged, and %.*s is not one",
                     orv_str_utf8_cut(base_of(paths[i]), 100), base_of(paths[i]));
            app_state_set_status(state, text);
            return -1;
        }
    // Zero from this function means the dialog is open, not that a merge has begun;
    // ui_browser_hdr_start does that.
    if (ui_hdr_open(state, (char *const *)paths, (size_t)n) != 0) {
        app_state_set_status(state, "the HDR dialog could not be opened");
        return -1;
    }
    return 0;
}

extern "C" int ui_browser_hdr_start(APP_STATE *state, char *const *paths, size_t n, const HDR_OPTIONS *options)
{
    if (!state || !br.built || !paths || n < 2)
        return -1;
    // Asked before a task exists, so a refusal leaves nothing to undo.
    if (frames_refused(state, paths, n, "HDR merge cancelled"))
        return -1;
    int task = start_frames_task(TASK_HDR, paths,
                                 [&](int t) { return jobs_hdr_prepare(t, paths, n, options); });
    if (task < 0) {
        app_state_set_status(state, "the HDR merge could not be started");
        return -1;
    }
    hold_and_start(task, paths, n);
    char text[64];
    snprintf(text, sizeof text, "merging %zu frames to HDR...", n);
    app_state_set_status(state, text);
    return 0;
}

extern "C" int ui_browser_stack_start(APP_STATE *state, char *const *paths, size_t n, const STACK_OPTIONS *options,
                                      const STACK_CALIB_SET *calibration)
{
    // A single path is accepted only when that file itself holds frames to stack.
    if (!state || !br.built || !paths || n < 1 || n > 100000 || (n == 1 && !stack_is_frames_file(paths[0])))
        return -1;
    if (frames_refused(state, paths, n, "Image stack cancelled"))
        return -1;
    // Slots 0 to 3 take the path lists and slots 4 to 7 the addresses of their counts, so list k
    // belongs with slot 4 + k. Without calibration all eight stay null. The pointers lead into the
    // caller's set, which must outlive the prepare call.
    const void *lists[8] = {};
    if (calibration)
        for (int k = 0; k < 4; k++) {
            lists[k] = calibration->paths[k];
            lists[4 + k] = &calibration->counts[k];
        }
    int task = start_frames_task(TASK_STACK, paths, [&](int t) {
        return jobs_stack_prepare(t, paths, n, options, state->settings.ffmpeg, lists);
    });
    if (task < 0) {
        app_state_set_status(state, "the image stack could not be started");
        return -1;
    }
    // The progress slot is connected before the task starts, so that the job has it from its first
    // step.
    jobs_export_set_progress(task, task_progress_slot(task));
    hold_and_start(task, paths, n);
    char text[128];
    // For a single file the number of frames is not known here, so the message names the file
    // instead.
    if (n == 1)
        snprintf(text, sizeof text, "stacking the frames of %.*s...", orv_str_utf8_cut(base_of(paths[0]), 60),
                 base_of(paths[0]));
    else
        snprintf(text, sizeof text, "stacking %zu frames...", n);
    app_state_set_status(state, text);
    return 0;
}

extern "C" int ui_browser_hdr_running(void)
{
    return task_active(TASK_HDR);
}

extern "C" int ui_browser_stack_running(void)
{
    return task_active(TASK_STACK);
}

// Hands out the static buffer itself: the pointer stays valid, but the text changes with the next
// successful merge.
extern "C" const char *ui_browser_hdr_file(void)
{
    return hdr_file;
}

extern "C" const char *ui_browser_stack_file(void)
{
    return stack_file;
}

// Only leaves a mark; browser_resort_if_due does the sorting. The flag is or-ed in so that a
// pending RESORT_LEARNED is kept.
extern "C" void ui_browser_capture_time_changed(APP_STATE *)
{
    br.resort_pending |= RESORT_CHANGED;
}

void browser_resort_if_due(APP_STATE *state)
{
    if (!br.resort_pending)
        return;
    // Under any other sort the request is dropped, not saved for later.
    if (state->settings.grid_sort != 1) {
        br.resort_pending = 0;
        return;
    }
    // A folder's index results arrive one by one: one query a second
    // while they do, and the last once they are all in.
    const double t = state->clock ? state->clock() : al_get_time();
    // Only a request made of RESORT_LEARNED alone waits. After a sort at 10.0 seconds, times
    // learned at 10.4 wait until 11.0 or until no index job runs, while a RESORT_CHANGED at 10.4
    // goes through at once.
    if (br.resort_pending == RESORT_LEARNED && jobs_running(JOB_INDEX) > 0 && t < br.next_resort)
        return;
    br.next_resort = t + 1;
    const int why = br.resort_pending;
    // Cleared before the refresh, so a request made during it survives for the next call.
    br.resort_pending = 0;
    // Learned times follow the cursor only when it was in sight: the
    // grid is not pulled away from where the user scrolled meanwhile.
    const bool follow = (why & RESORT_CHANGED) || (br.count && ui_browser_cell_centre(br.cursor, nullptr, nullptr));
    // Whether to follow has to be settled before this line, because the refresh can move the
    // cursor's cell.
    browser_refresh_keeping_selection(state);
    if (br.count && follow)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    orv_gui_mark_dirty(br.ctx);
}

// Returns 1 for every JOB_AUTO result, whether or not anything was written, and 0 for results that
// belong to someone else.
extern "C" int ui_browser_auto_done(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_AUTO)
        return 0;
    // Counted down before any of the early returns, so failed results also leave the outstanding
    // count. Results with a task are counted by the task instead.
    if (result->task <= 0 && br.auto_outstanding > 0)
        br.auto_outstanding--;
    if (!state || !result->auto_edits || stopped(result->task))
        return 1;
    const char *path = result->text;
    if (!result->ok) {
        orv_log(LOG_ERR, "auto modes for %s: %s", path, result->message);
        return 1;
    }
    // The version open in Develop is left alone. Its path is made absolute first, since the
    // comparison with the result's path is by exact string.
    const char *open = ui_develop_path();
    if (ui_develop_params() && open && open[0] && strcmp(browser_absolute_file(open), path) == 0 &&
        ui_develop_version() == result->version)
        return 1;
    EDIT_PARAMS *current = new (std::nothrow) EDIT_PARAMS;
    if (!current)
        return 1;
    const EDIT_PARAMS *asked = &result->auto_edits[0], *computed = &result->auto_edits[1];
    int take = 0;
    // The sidecar is read again because the edits may have changed while the job ran. A mode is
    // taken only if it was asked for, is still on and was not touched since: asked 111, current
    // 101 and touched 001 leave 100. A failed read takes nothing.
    if (sidecar_read_version(path, result->version, current, nullptr, 0) == SIDECAR_OK)
        take = asked->auto_mode & current->auto_mode & ~edit_params_auto_touched(asked, current);
    bool written = false;
    if (take) {
        // Only the taken modes are copied into the fresh edits, so whatever else was changed
        // meanwhile is written back intact.
        edit_params_auto_take(computed, current, take);
        written = sidecar_write_version(path, result->version, current) == SIDECAR_OK;
    }
    delete current;
    if (!written)
        return 1;
    int more = br.auto_outstanding;
    TASK_INFO info;
    // With 12 photographs added and 5 done, 7 are left. A task that can no longer be found counts
    // as nothing left.
    if (result->task > 0)
        more = task_info(result->task, &info) == 0 ? info.added - info.done : 0;
    char text[400];
    if (more > 0)
        snprintf(text, sizeof text, "%.*s: %.*s (%d more to work out)", orv_str_utf8_cut(base_of(path), 120),
                 base_of(path), orv_str_utf8_cut(result->message, 200), result->message, more);
    else
        snprintf(text, sizeof text, "%.*s: %.*s", orv_str_utf8_cut(base_of(path), 120), base_of(path),
                 orv_str_utf8_cut(result->message, 240), result->message);
    app_state_set_status(state, text);
    return 1;
}
