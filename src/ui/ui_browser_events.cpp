/* The browser's share of the main loop: the idle tick and the taking of
   thumbnail and index results. */
#include "ui/ui_browser_private.h"

extern "C" int ui_browser_tick(APP_STATE *state)
{
    if (!state || !br.built)
        return 0;
    int reading = jobs_running(JOB_THUMB) + jobs_running(JOB_INDEX) > 0;
    // The status is composed again when reading starts or stops, not on each tick.
    if (reading != br.jobs_running) {
        browser_compose_status(state);
        orv_gui_mark_dirty(br.ctx);
    }
    browser_follow_archive_runs(state);
    browser_poll_tree(state);
    if (browser_sidecars_changed())
        browser_mark_stale(state);
    browser_refresh_filtered(state);
    browser_resort_if_due(state);
    // The open comes last, after any refresh or new sort in this tick. The result is 1 when an
    // open was tried, even if it failed.
    return browser_take_pending_open(state);
}

extern "C" int ui_browser_handle_job(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!state || !event)
        return 0;
    JOB_RESULT *result = jobs_take_result(event);
    if (!result)
        return 0;
    if (br.built && result->kind == JOB_ARCHIVE)
        browser_take_archive_result(state, result);
    else if (br.built && (result->kind == JOB_HDR || result->kind == JOB_STACK))
        browser_take_work_result(state, result);
    else if (br.built)
        browser_take_thumb_result(state, result);
    // Freed here on each path, also when the browser is not built and nothing took the result, so
    // the functions above must not free it.
    jobs_result_free(&result);
    return 1;
}
