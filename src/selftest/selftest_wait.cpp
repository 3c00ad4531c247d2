/* Waits: a test advances background work only here, by pumping the jobs
   and the task list and handing job results to the router. Waits never
   fail; they end at their time limits and the test judges what it finds. */
#include "selftest/selftest.h"

#include <stdio.h>
#include <string.h>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "orv_gui.h"
#include "app/app_state.h"
#include "ui/ui_export.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_route.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace {

// The bright-frame move is made once per run, whatever its outcome.
bool bright_move_made = false;

// A frame too dark or too bright to judge would make every pixel test moot.
int move_to_bright_frame(APP_STATE *state)
{
    // Holds the path as a string that can be empty, so that no developed file (a null path) and an
    // empty path both skip the test of the current frame.
    char open[4096];
    const char *path = ui_develop_path();
    snprintf(open, sizeof open, "%s", path ? path : "");
    // A current frame that is lit is kept: 1 comes back without opening anything.
    if (open[0] && frame_is_lit(open, nullptr))
        return 1;
    const char *shown[16];
    // At most the first 16 visible frames are tried, in the browser's order.
    const int n = ui_browser_visible_paths(state, shown, 16);
    char candidate[4096];
    for (int i = 0; i < n; i++) {
        double mean = 0;
        snprintf(candidate, sizeof candidate, "%s", shown[i] ? shown[i] : "");
        if (!candidate[0] || !frame_is_lit(candidate, &mean))
            continue;
        printf("selftest: on frame %zu, %.2f bright\n", (size_t)i, mean);
        // The first lit frame decides the result. If it fails to develop, the later ones are not
        // tried and the answer is 0.
        return open_developed(state, candidate) == 0;
    }
    // With no lit frame among the candidates the developed one stays open and still counts as
    // usable.
    return 1;
}

} // namespace

// Gives 1 when an event came and was handled, 0 when the time ran out, so a caller can empty the
// queue by calling until 0. Without a queue it only rests.
extern "C" int selftest_poll(APP_STATE *state, double seconds)
{
    if (!state->queue) {
        al_rest(seconds);
        return 0;
    }
    ALLEGRO_EVENT event;
    if (!al_wait_for_event_timed(state->queue, &event, (float)seconds))
        return 0;
    // Job results go to the router. Other user events are released here, because Allegro counts
    // references on them and this loop is their last reader.
    if (event.type == JOB_RESULT_EVENT_TYPE)
        handle_job_event(state, &event);
    else if (ALLEGRO_EVENT_TYPE_IS_USER(event.type))
        al_unref_user_event(&event.user);
    return 1;
}

extern "C" int wait_for_develop(APP_STATE *state, double seconds)
{
    const double end = al_get_time() + seconds;
    while (ui_develop_showing() != 2 && al_get_time() < end) {
        jobs_pump();
        // Without a queue no result could arrive, so one pump is all that is tried.
        if (!state->queue)
            break;
        selftest_poll(state, 0.05);
        if (!ui_develop_has_image())
            break;
    }
    return ui_develop_showing() == 2;
}

extern "C" int open_developed(APP_STATE *state, const char *path)
{
    if (ui_develop_open(state, path) != 0)
        return -1;
    return wait_for_develop(state, 120) ? 0 : -1;
}

extern "C" int have_developed(APP_STATE *state)
{
    if (!ui_develop_has_image() || !wait_for_develop(state, 120))
        return 0;
    if (bright_move_made || !path_is_directory(state->options.open_path))
        return 1;
    // Set before the move, so a move that fails is not tried again by the next call.
    bright_move_made = true;
    return move_to_bright_frame(state);
}

extern "C" int have_developed_or_first(APP_STATE *state)
{
    if (have_developed(state))
        return 1;
    const char *first = nullptr;
    if (ui_browser_visible_paths(state, &first, 1) != 1 || !first || open_developed(state, first) != 0)
        return 0;
    return have_developed(state);
}

extern "C" int wait_for_settled(APP_STATE *state)
{
    // Taken before the wait for the develop, so both waits share one limit of 120 seconds.
    const double start = al_get_time();
    wait_for_develop(state, 120);
    while (!ui_develop_settled() && al_get_time() - start < 120) {
        jobs_pump();
        ui_develop_tick(state);
        if (state->queue)
            selftest_poll(state, 0.02);
        else
            al_rest(0.02);
    }
    draw_frame(state);
    return ui_develop_settled();
}

// The deadline is a point on the al_get_time clock, not a duration. A predicate that already holds
// pumps nothing.
extern "C" void pump_until(APP_STATE *state, int (*predicate)(void), double deadline)
{
    while (!predicate() && al_get_time() < deadline) {
        jobs_pump();
        task_pump();
        ui_shell_refresh(state);
        selftest_poll(state, 0.05);
    }
}

extern "C" void run_task_out(APP_STATE *state, int task, char *label, size_t size, double seconds)
{
    const double end = al_get_time() + seconds;
    while (task > 0 && al_get_time() < end) {
        TASK_INFO info;
        // An unknown task, or one in state 3 or 4, ends the wait early.
        if (task_info(task, &info) != 0 || info.state == 3 || info.state == 4)
            break;
        task_pump();
        jobs_pump();
        ui_export_tick(state);
        ui_shell_tasks_sync(state);
        const char *text = orv_gui_button_get_label(state->gui, ui_shell_tasks_widget());
        // Only the first text with "running" is kept, so label must come in as an empty string.
        if (label && size && !label[0] && text && strstr(text, "running"))
            snprintf(label, size, "%s", text);
        selftest_poll(state, 0.05);
    }
    ui_shell_tasks_sync(state);
}

extern "C" void pump_grid(APP_STATE *state)
{
    ui_browser_tick(state);
    draw_frame(state);
    jobs_pump();
    // Empties the queue: the loop ends once 10 ms pass without an event.
    while (selftest_poll(state, 0.01)) {
    }
}

extern "C" void wait_for_archive(APP_STATE *state)
{
    const double end = al_get_time() + 120;
    while (ui_browser_archive_running() && al_get_time() < end) {
        jobs_pump();
        task_pump();
        selftest_poll(state, 0.05);
    }
    ui_browser_tick(state);
}
