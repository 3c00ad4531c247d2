/* Self-test of an export queued from the grid: it holds the frame's edit
   as it was when queued; the grid's line reports the folder read and the
   frame's ISO; a status message goes when the photograph changes, unless
   the change itself said it. */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_shell.h"

namespace {

// Shared by the checks below and reset when selftest_queue starts, so a second run does not
// inherit old failures.
int failures = 0;

void fail(const char *sentence)
{
    printf("  FAIL: %s\n", sentence);
    failures++;
}

// The edit an export of the entry must carry, as the grid would queue it.
void expected_edit(APP_STATE *state, const CATALOG_ENTRY &entry, EDIT_PARAMS *edit)
{
    edit_params_defaults(edit);
    // An existing sidecar decides the whole edit. The automatic lens setting applies only to
    // version 0 of a frame without one.
    if (sidecar_exists(entry.path)) {
        sidecar_read_version(entry.path, entry.version, edit, nullptr, 0);
        return;
    }
    if (entry.version == 0 && state->settings.lens_auto_new)
        edit->lens_auto = 1;
}

// Queues the chosen frame and compares the edit the task holds with the expected one. Exactly one
// export must be queued, so the caller has to choose a single frame first.
void check_queued(APP_STATE *state, const EDIT_PARAMS &expected)
{
    const int task = task_create(TASK_EXPORT, "Self test queue");
    // If no task could be created, the count stays 0 and the check below fails.
    const int queued = task >= 0 ? ui_browser_export_chosen(state, task, 0) : 0;
    std::unique_ptr<EDIT_PARAMS> first(new (std::nothrow) EDIT_PARAMS);
    const bool carries = first && queued > 0 && task_queued_edit(task, 0, first.get()) == 1;
    const bool same = carries && edit_params_equal(first.get(), &expected);
    printf("queue: %d queued from the grid, the first %s, %s\n", queued,
           carries ? "carries an edit" : "reads its sidecar at its turn",
           same ? "the frame's as it is now" : "NOT the frame's");
    if (queued != 1 || !same)
        fail("an export must hold each frame's edit as it was when it was queued");
    // The export is stopped, not waited for: only its queued edit matters, and that has been read
    // by now.
    if (task >= 0)
        task_stop(task);
    task_forget_finished();
}

// With fewer than two frames there is no move to make, so the check is skipped without a failure.
void check_messages(APP_STATE *state)
{
    if (ui_browser_frame_count() < 2)
        return;
    click_cell(state, 0, 0);
    app_state_set_status(state, "crop: 4000 x 3000, about the first frame");
    // This refresh comes between message and move, so the message belongs to the first frame. In
    // the second case below the message follows the click with no refresh between, and so counts
    // as said with the move.
    ui_shell_refresh(state);
    click_cell(state, 1, 0);
    ui_shell_refresh(state);
    // Copied, because the status is written again below.
    const std::string after_move = state->status;
    click_cell(state, 0, 0);
    app_state_set_status(state, "said with the move");
    ui_shell_refresh(state);
    const std::string said = state->status;
    printf("queue: after a move the message is \"%s\"; one said with the move is \"%s\"\n", after_move.c_str(),
           said.c_str());
    if (!after_move.empty() || said != "said with the move")
        fail("a message must go when the photograph changes, unless the change said it");
}

} // namespace

extern "C" int selftest_queue(APP_STATE *state)
{
    failures = 0;
    ui_browser_tick(state);
    std::unique_ptr<CATALOG_ENTRY> entry(new (std::nothrow) CATALOG_ENTRY);
    std::unique_ptr<EDIT_PARAMS> expected(new (std::nothrow) EDIT_PARAMS);
    uint64_t index = 0;
    if (!entry || !expected || !ui_browser_cursor_entry(&index, entry.get())) {
        printf("queue: FAILED, no frame under the cursor\n");
        return 1;
    }
    expected_edit(state, *entry, expected.get());
    // Leaves one frame chosen, which is what check_queued counts on.
    ui_browser_choose_only(state, entry->path, entry->version);
    // Waits at most 120 seconds for the jobs. Running out of time is no failure in itself; the
    // checks that follow decide.
    const double end = al_get_time() + 120;
    while ((jobs_running(1) || jobs_running(2)) && al_get_time() < end) {
        jobs_pump();
        task_pump();
        selftest_poll(state, 0.05);
    }
    ui_browser_tick(state);

    const char *line = ui_browser_status();
    printf("queue: the folder read, the grid's line: %s\n", line ? line : "");
    if (line && strstr(line, "reading..."))
        fail("the grid's line must stop saying reading... once the folder is read");
    // A frame without an ISO value has nothing to look for in the line.
    if (entry->iso > 0) {
        char iso[32];
        snprintf(iso, sizeof iso, "ISO %.0f", entry->iso);
        line = ui_browser_status();
        printf("queue: the grid's line: %s\n", line ? line : "");
        if (!line || !strstr(line, iso)) {
            char sentence[96];
            snprintf(sentence, sizeof sentence, "the grid's line must say the frame's %s", iso);
            fail(sentence);
        }
    }
    check_queued(state, *expected);
    check_messages(state);
    printf("queue: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
