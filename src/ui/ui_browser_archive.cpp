/* Backing up and moving the picked photographs as a task, and following each
   run to its end: the progress in the status line, the catalog rows that
   follow the moved files, the closing summary and the notice of failures. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <allegro5/allegro_native_dialog.h>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_platform.h"
#include "archive/archive.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_tasks.h"

namespace {

// One slot per back up or move being followed. While all 16 hold a task, ui_browser_archive_to
// refuses a further one, and a slot comes free when finish_run clears it.
constexpr int RUNS = 16;
// Capacity of the path list handed to ui_browser_chosen_paths, so a single run takes at most this
// many photographs.
constexpr int MOST_PATHS = 2000;

// A slot is free while `task` is 0. The three counts grow as browser_take_archive_result sees
// results, and finish_run turns them into the summary. `source`, `next_path`, `next_version` and
// `had_choice` are filled for a move and stay zero for a back up.
typedef struct ARCHIVE_RUN {
    int task;
    int move;
    uint64_t copied, there, failed;
    // The `info.done` last written to the status line. It starts at -1, so the first pass writes a
    // line even when 0 photographs are done.
    int shown;
    char destination[BROWSER_PATH_SIZE];
    // The folder on screen when the move began. finish_run compares it with the folder then open,
    // because `next_path` means nothing in another one.
    char source[BROWSER_PATH_SIZE];
    char next_path[BROWSER_PATH_SIZE];
    int next_version;
    int had_choice;
    char first_failure[400]; /* "name: reason" of the first photograph that failed */
} ARCHIVE_RUN;

ARCHIVE_RUN archive_runs[RUNS];
// Keeps the destination between the question and its answer, since the caller's string may be gone
// by then.
char archive_pending[BROWSER_PATH_SIZE];

const char *plural(uint64_t n)
{
    return n == 1 ? "" : "s";
}

const char *base_of(const char *path)
{
    const char *b = vrel_platform_basename(path);
    // A path with an empty last part is shown whole rather than as a blank title.
    return b && b[0] ? b : path;
}

/* One file or folder however spelled: "/x/", "/x/." and a link to /x are /x. */
bool same_node(const char *a, const char *b)
{
    struct stat sa, sb;
    // Inode numbers repeat between devices, so both fields must match. If either path cannot be
    // examined the answer is false, so a destination that does not exist yet counts as a different
    // place.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_listed(const std::vector<const char *> &paths, const char *path)
{
    for (const char *p : paths)
        if (strcmp(p, path) == 0)
            return true;
    return false;
}

/* Where the cursor goes after a move: after the last moved item, else before it. */
void next_after_move(ARCHIVE_RUN *run, const std::vector<const char *> &paths)
{
    // Index of the last listed item that is moving, or -1 when none of the moving paths is on
    // screen; in that case the cursor's own item is kept.
    int64_t last = -1;
    for (uint64_t i = 0; i < br.count; i++)
        if (path_listed(paths, br.items[i].entry.path))
            last = (int64_t)i;
    int64_t next = last < 0 ? (br.count ? (int64_t)br.cursor : -1) : -1;
    // With items A B C D E and C, D moving, `last` is 3 and this loop picks E at 4. With D and E
    // moving it finds nothing after 4, and the loop below walks back past D to C at 2.
    for (int64_t i = last + 1; last >= 0 && i < (int64_t)br.count && next < 0; i++)
        if (!path_listed(paths, br.items[i].entry.path))
            next = i;
    for (int64_t i = last - 1; last >= 0 && i >= 0 && next < 0; i--)
        if (!path_listed(paths, br.items[i].entry.path))
            next = i;
    // When everything listed is moving there is nowhere to land: `next_path` stays empty and
    // finish_run passes a null path to the rescan.
    if (next < 0 || path_listed(paths, br.items[next].entry.path))
        return;
    snprintf(run->next_path, sizeof run->next_path, "%s", br.items[next].entry.path);
    run->next_version = br.items[next].entry.version;
}

// Reports a run that has ended and frees its slot. Results taken after this find no matching run,
// so they no longer reach any count.
void finish_run(APP_STATE *state, ARCHIVE_RUN *run)
{
    const uint64_t done = run->copied + run->there;
    TASK_INFO info;
    // The task may already be forgotten. Then `info` holds nothing usable, and the "not started"
    // part is left out below.
    const bool known = task_info(run->task, &info) == 0;
    // A back up leaves the folder as it was, and so does a move in which nothing arrived, so
    // neither needs a rescan.
    if (run->move && done > 0 && br.folder[0]) {
        // Still in the folder the move started from, so the cursor goes to the item picked by
        // next_after_move. In another folder, such as the destination, the list is refreshed
        // without a place to go to.
        if (strcmp(run->source, br.folder) == 0)
            browser_rescan_in_place(state, run->next_path[0] ? run->next_path : nullptr, run->next_version,
                                    run->had_choice);
        else
            browser_rescan_in_place(state, nullptr, 0, 0);
    }
    const char *verb = run->move ? "moved to" : "backed up to";
    const char *ending = run->move && done == 0 ? "s" : plural(done);
    char text[512];
    int at = snprintf(text, sizeof text, "%" PRIu64 " photograph%s %s %.*s", done, ending, verb,
                      orv_str_utf8_cut(run->destination, 120), run->destination);
    // Appends to `text` at `at`. snprintf returns the length it wanted, so after a cut `at` can
    // lie beyond the buffer; the guard then drops later additions instead of writing outside it.
    auto add = [&](const char *fmt, auto... args) {
        if (at >= 0 && (size_t)at < sizeof text)
            at += snprintf(text + at, sizeof text - (size_t)at, fmt, args...);
    };
    if (run->there)
        add(", %" PRIu64 " of them already there", run->there);
    if (run->failed)
        add("; %" PRIu64 " could not be, and %s", run->failed, run->move ? "stay here" : "are not backed up");
    // With 10 photographs added and 7 done when the task was stopped, this says 3 were not
    // started.
    if (known && info.state == TASK_STOPPED)
        add("; stopped, %d not started", info.added - info.done);
    app_state_set_status(state, text);
    if (run->failed) {
        char notice[640];
        at = snprintf(notice, sizeof notice, "%" PRIu64 " photograph%s could not be %s %.*s", run->failed,
                      plural(run->failed), verb, orv_str_utf8_cut(run->destination, 80), run->destination);
        // `failed` is at least 1 here, so the subtraction cannot wrap. Three failures give the
        // first one's reason followed by "2 others failed too".
        const uint64_t others = run->failed - 1;
        if (!run->first_failure[0])
            snprintf(notice + at, sizeof notice - (size_t)at, "; the log says why.");
        else if (others)
            snprintf(notice + at, sizeof notice - (size_t)at, ". %s; %" PRIu64 " other%s failed too.",
                     run->first_failure, others, plural(others));
        else
            snprintf(notice + at, sizeof notice - (size_t)at, ". %s.", run->first_failure);
        ui_confirm_notify(state, run->move ? "A move did not finish" : "A back up did not finish", notice);
    }
    orv_gui_mark_dirty(br.ctx);
    // Comes last because the texts above read the run; zeroing `task` is what hands the slot back.
    memset(run, 0, sizeof *run);
}

void on_move_confirmed(APP_STATE *state, void *)
{
    // The photographs are gathered inside this call, so the move takes those picked when the
    // question is answered.
    ui_browser_archive_to(state, archive_pending, 1);
}

/* A moved file's rows follow it, unless the destination is the file itself. */
void follow_moved(APP_STATE *state, const ARCHIVE_ITEM *item)
{
    // When both paths lead to one file nothing has changed place, and the row must keep its path.
    // Once the source is gone its stat fails, same_node answers false and the row is moved.
    if (!state || !state->catalog || same_node(item->source, item->destination))
        return;
    int64_t id = 0;
    if (catalog_file_id(state->catalog, item->source, &id) == CATALOG_OK)
        catalog_move_file(state->catalog, id, item->destination);
}

} // namespace

// Adds a finished job's items to the counts of their run and moves catalog rows. A result whose
// run is no longer followed still updates the catalog; just the counting is skipped.
void browser_take_archive_result(APP_STATE *state, JOB_RESULT *result)
{
    ARCHIVE_RUN *run = nullptr;
    // The test for a non-zero task keeps free slots from matching a result whose task is 0.
    for (ARCHIVE_RUN &r : archive_runs)
        if (r.task && r.task == result->task)
            run = &r;
    for (uint64_t i = 0; result->archive_items && i < result->archive_count; i++) {
        const ARCHIVE_ITEM *item = &result->archive_items[i];
        // A photograph found already at the destination counts as arrived, so its catalog row
        // follows a move just as a copied one's does.
        const bool arrived = item->status == ARCHIVE_COPIED || item->status == ARCHIVE_THERE;
        if (run) {
            if (item->status == ARCHIVE_COPIED)
                run->copied++;
            else if (item->status == ARCHIVE_THERE)
                run->there++;
            else {
                run->failed++;
                // Keeps the first failure that gives a reason. One without a reason is counted but
                // leaves the place open for a later one.
                if (!run->first_failure[0] && item->reason[0]) {
                    const char *name = vrel_platform_basename(item->source);
                    snprintf(run->first_failure, sizeof run->first_failure, "%.*s: %s",
                             orv_str_utf8_cut(name, 100), name, item->reason);
                }
            }
        }
        if (arrived && (run ? run->move : result->move))
            follow_moved(state, item);
    }
}

// Meant to be called repeatedly: each pass either closes a run that has ended or refreshes its
// progress line.
void browser_follow_archive_runs(APP_STATE *state)
{
    for (ARCHIVE_RUN &run : archive_runs) {
        if (!run.task)
            continue;
        TASK_INFO info;
        // A stopped task stays alive while work is in flight, so that the results of those last
        // photographs are counted before the summary is written.
        const bool alive = task_info(run.task, &info) == 0 && info.state != TASK_FINISHED &&
                           !(info.state == TASK_STOPPED && info.in_flight == 0);
        if (!alive) {
            finish_run(state, &run);
            continue;
        }
        // Without this, every pass would write the same progress again and cover other messages in
        // the status line.
        if (info.done == run.shown)
            continue;
        run.shown = info.done;
        char text[400];
        snprintf(text, sizeof text, "%s to %.*s: %d of %d photograph%s", run.move ? "moving" : "backing up",
                 orv_str_utf8_cut(run.destination, 200), run.destination, info.done, info.added,
                 plural((uint64_t)info.added));
        app_state_set_status(state, text);
        orv_gui_mark_dirty(br.ctx);
    }
}

// Uses the same test of life as browser_follow_archive_runs, so a run that has ended but still
// awaits its summary does not count as running.
extern "C" int ui_browser_archive_running(void)
{
    for (const ARCHIVE_RUN &run : archive_runs) {
        TASK_INFO info;
        if (run.task && task_info(run.task, &info) == 0 && info.state != TASK_FINISHED &&
            !(info.state == TASK_STOPPED && info.in_flight == 0))
            return 1;
    }
    return 0;
}

// Starts a back up or a move of the picked photographs and returns 0, or -1 after a refusal. The
// checks and the search for a slot come before task_create, so those refusals leave no task to
// undo.
extern "C" int ui_browser_archive_to(APP_STATE *state, const char *destination, int move)
{
    if (!state || !br.built || !destination || !destination[0])
        return -1;
    if (br.folder[0] && same_node(destination, br.folder)) {
        app_state_set_status(state, "that is the folder they are in; choose another");
        return -1;
    }
    // Sized to full capacity first so that the pointers can be written straight into it, then
    // shrunk to the number filled in.
    std::vector<const char *> paths(MOST_PATHS);
    int n = ui_browser_chosen_paths(state, paths.data(), MOST_PATHS);
    paths.resize((size_t)n);
    if (paths.empty()) {
        app_state_set_status(state, "there is nothing here to back up");
        return -1;
    }
    TASK_INFO holder;
    size_t held = 0;
    // Moves and back ups pass different masks, so a holder that blocks one need not block the
    // other. `holder` is the task named in the refusal.
    if (task_holder_of((char *const *)paths.data(), paths.size(), move ? 8183u : 1056u, &holder, &held) > 0) {
        char what[64];
        snprintf(what, sizeof what, "%zu of these photograph%s", held, plural(held));
        ui_tasks_refuse(state, move ? "Move cancelled" : "Back up cancelled", &holder, what);
        return -1;
    }
    ARCHIVE_RUN *run = nullptr;
    for (ARCHIVE_RUN &r : archive_runs)
        if (!r.task && !run)
            run = &r;
    if (!run) {
        app_state_set_status(state, "too many back ups at once; wait for one to end");
        return -1;
    }
    const char *open = ui_develop_path();
    // A develop view left open on a moving photograph would keep a path the file is about to
    // leave. A back up leaves the original in place, so the view may stay open.
    if (move && open && open[0] && path_listed(paths, browser_absolute_file(open)))
        ui_develop_close(state);

    int task = task_create(move ? TASK_MOVE : TASK_BACKUP, base_of(destination));
    // The chain stops at the first step that fails, so preparing the files is not tried on a batch
    // that did not open.
    bool ok = task > 0 && jobs_batch_open(task, task_cancel_flag(task)) == 0 &&
              jobs_archive_prepare(task, (char *const *)paths.data(), paths.size(), destination, move) == 0;
    if (!ok) {
        // If task_create itself failed there is nothing to take down; otherwise the half-built
        // task is stopped, closed and forgotten.
        if (task > 0) {
            task_stop(task);
            jobs_export_close(task);
            task_forget_finished();
        }
        app_state_set_status(state, "the back up could not be started");
        return -1;
    }
    task_hold(task, destination, 1);
    // Added before task_start, so the total in "3 of 40" is complete when progress begins.
    for (const char *p : paths)
        task_add(task, p, nullptr);

    memset(run, 0, sizeof *run);
    run->task = task;
    run->shown = -1;
    run->move = move ? 1 : 0;
    snprintf(run->destination, sizeof run->destination, "%s", destination);
    if (move) {
        // Folder, landing place and choice are recorded while the list still shows the photographs
        // that are about to leave.
        snprintf(run->source, sizeof run->source, "%s", br.folder);
        next_after_move(run, paths);
        run->had_choice = br.chosen_count > 0;
    }
    task_start(task);
    char text[320];
    snprintf(text, sizeof text, "%s %zu photograph%s to %.*s...", move ? "moving" : "backing up", paths.size(),
             plural(paths.size()), orv_str_utf8_cut(destination, 200), destination);
    app_state_set_status(state, text);
    return 0;
}

extern "C" void ui_browser_ask_archive(APP_STATE *state, int move)
{
    if (!state || !br.built)
        return;
    if (!al_is_native_dialog_addon_initialized() && !al_init_native_dialog_addon())
        return;
    ALLEGRO_FILECHOOSER *chooser = al_create_native_file_dialog(br.folder[0] ? br.folder : nullptr,
                                                                move ? "Move to" : "Back up to", nullptr,
                                                                ALLEGRO_FILECHOOSER_FOLDER);
    if (!chooser)
        return;
    // The chooser owns the path it returns, so the text is copied before the chooser is destroyed.
    std::string chosen;
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0) {
        const char *path = al_get_native_file_dialog_path(chooser, 0);
        if (path)
            chosen = path;
    }
    al_destroy_native_file_dialog(chooser);
    if (chosen.empty())
        return;
    // A back up leaves the originals alone and starts at once; a move removes them, so it is asked
    // about first.
    if (!move) {
        ui_browser_archive_to(state, chosen.c_str(), 0);
        return;
    }
    browser_ask_move(state, chosen.c_str());
}

void browser_ask_move(APP_STATE *state, const char *destination)
{
    snprintf(archive_pending, sizeof archive_pending, "%s", destination);
    // With nothing chosen the question counts the whole list: 40 photographs shown and none chosen
    // asks "Move 40 photographs".
    uint64_t n = br.chosen_count ? br.chosen_count : br.count;
    char title[160];
    snprintf(title, sizeof title, "Move %" PRIu64 " photograph%s to %.*s?", n, plural(n),
             orv_str_utf8_cut(base_of(destination), 80), base_of(destination));
    // The title has one row; the text wraps, so the whole destination shows there.
    char text[1200];
    snprintf(text, sizeof text, "Into %.*s\nEach is copied with its edit and checked before the original is removed.",
             orv_str_utf8_cut(destination, 1000), destination);
    ui_confirm_ask(state, title, text, "Move", on_move_confirmed, nullptr, nullptr, nullptr);
}
