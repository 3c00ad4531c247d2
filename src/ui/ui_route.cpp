/* Job-result routing. */
#include "ui/ui_route.h"

#include <stdio.h>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_folders.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "orv_str.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_export.h"
#include "ui/ui_compare.h"
#include "ui/ui_cull.h"
#include "ui/ui_hdr.h"
#include "model/model_denoise.h"
#include "model/model_mask.h"
#include "ui/ui_import.h"
#include "ui/ui_models.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_shell.h"
#include "ui/ui_browser.h"

APP_STATE *task_app = nullptr;

extern "C" int route_dispatch_task_item(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence,
                                        int version, void *user)
{
    TASK_INFO info;
    APP_STATE *state = (APP_STATE *)user;
    // The grid's edge is the browser's to say, above the jobs' layer.
    if (state && task_info(task, &info) == 0 && info.kind == TASK_CACHE)
        return jobs_submit_cache(task, path, state->settings.preview_edge, ui_browser_thumb_edge(state));
    return dispatch_task_item(task, path, snapshot, sequence, version, user);
}

namespace {

void develop_synced(APP_STATE *state)
{
    ui_adjust_sync(state);
    ui_crop_sync(state);
}

int timelapse_done(APP_STATE *state, JOB_RESULT *result)
{
    ui_timelapse_done(state, result);
    return 1;
}

const ROUTE_TAKERS PROGRAM_TAKERS = {
    ui_import_scanned,
    ui_tasks_refresh,
    ui_develop_handle_job,
    develop_synced,
    ui_browser_auto_done,
    ui_shell_sheet_done,
    ui_shell_gallery_done,
    ui_shell_profiles_done,
    timelapse_done,
    model_mask_clear_requests,
    ui_adjust_sync_models,
    ui_models_handle_job,
    ui_develop_masks_ready,
    {ui_dnpreview_handle_job, ui_hdr_handle_job, ui_stack_handle_job, ui_cull_handle_job},
    ui_import_handle_job,
    ui_compare_handle_job,
    ui_export_handle_job,
    ui_browser_handle_job,
};

const ROUTE_TAKERS *takers = &PROGRAM_TAKERS;

// A result its task's stop cut short, which is no failure.
bool cut_by_stop(const JOB_RESULT *result)
{
    return result->kind == JOB_TIMELAPSE && result->timelapse_code == TIMELAPSE_STOPPED;
}

// Counts the result against its task; a culling result is not the task's item.
void book(JOB_RESULT *result, const ROUTE_TAKERS *t)
{
    if (result->task <= 0 || result->kind == JOB_CULL)
        return;
    if (result->kind == JOB_IMPORT_SCAN) {
        t->import_scanned(task_app, result);
        task_item_dropped(result->task);
    } else if (cut_by_stop(result)) {
        task_item_stopped(result->task);
    } else {
        task_item_done(result->task, result->ok);
    }
    TASK_INFO info;
    if (task_info(result->task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
        info.in_flight == 0)
        jobs_export_close(result->task);
}

// The chain up to the export window; true when a taker had the result.
bool offer(APP_STATE *state, JOB_RESULT *result, const ROUTE_TAKERS *t)
{
    if (t->develop(state, result)) {
        t->develop_synced(state);
        state->relayout = 1;
        return true;
    }
    if (t->browser_auto(state, result))
        return true;
    const int kind = result ? result->kind : -1;
    switch (kind) {
    case JOB_SHEET:
        t->sheet_done(state, result);
        return true;
    case JOB_GALLERY:
        t->gallery_done(state, result);
        return true;
    case JOB_PROFILES:
        t->profiles_done(state, result);
        return true;
    case JOB_TIMELAPSE:
        t->timelapse_done(state, result);
        return true;
    case JOB_MODEL:
        // Masks refused for want of the model are asked for again.
        if (result->ok)
            t->clear_mask_requests();
        t->sync_models(state);
        break;
    }
    if (t->models(state, result)) {
        t->masks_ready(state, ui_develop_path());
        return true;
    }
    for (auto window : t->windows)
        if (window(state, result))
            return true;
    if (kind == JOB_MASK) {
        char text[400];
        if (result->ok)
            snprintf(text, sizeof text, "mask ready");
        else
            snprintf(text, sizeof text, "no mask for this photograph: %.*s", orv_str_utf8_cut(result->message, 300),
                     result->message);
        app_state_set_status(state, text);
        t->masks_ready(state, result->text);
        return true;
    }
    return t->import(state, result) || t->compare(state, result);
}

} // namespace

extern "C" const ROUTE_TAKERS *route_default_takers(void)
{
    return &PROGRAM_TAKERS;
}

extern "C" const ROUTE_TAKERS *route_set_takers(const ROUTE_TAKERS *replacement)
{
    const ROUTE_TAKERS *before = takers;
    takers = replacement ? replacement : &PROGRAM_TAKERS;
    return before;
}

/* The result stays in the event until a taker is found: the export window
   and the browser take it from the event themselves. */
extern "C" void handle_job_event(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!state || !event)
        return;
    const ROUTE_TAKERS *t = takers;
    JOB_RESULT *result = jobs_take_result(event);
    if (result)
        book(result, t);
    t->tasks_refresh(state);
    if (offer(state, result, t)) {
        jobs_result_free(&result);
        return;
    }
    // Handed on whole: the event still carries the result for the last two.
    if (!t->export_job(state, event))
        t->browser(state, event);
}
