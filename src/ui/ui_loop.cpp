/* The main loop and the shut-down. */
#include "ui/ui_loop.h"

#include <stdlib.h>

#include "accel/accel.h"
#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_platform.h"
#include "cache/thumb_cache.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "model/model_runtime.h"
#include "model/model_eyes.h"
#include "model/model_seplut.h"
#include "orv_gui.h"
#include "orv_gui_color.h"
#include "orv_log.h"
#include "pipe/st_denoise.h"
#include "plugin/plugin_host.h"
#include "raw/raw_dng.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_export.h"
#include "ui/ui_cull.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_hdr.h"
#include "ui/ui_dnpreview.h"
#include "pipe/st_region.h"
#include "model/model_denoise.h"
#include "model/model_mask.h"
#include "ui/ui_palette.h"
#include "ui/ui_route.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_timelapse.h"

namespace {

// While events wait, frames come at most this often.
constexpr double FRAME_GAP = 1.0 / 30.0;

double now(const MAIN_LOOP *loop)
{
    return loop->clock ? loop->clock() : al_get_time();
}

bool is_plain_motion(const ALLEGRO_EVENT &e)
{
    // Wheel steps arrive as the amounts dz and dw, so replacing such an event by a later one would
    // lose scrolling.
    return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.dz == 0 && e.mouse.dw == 0;
}

// A burst of motion costs one pass: later motion replaces earlier, ticks between are dropped.
void merge_motion(MAIN_LOOP *loop)
{
    ALLEGRO_EVENT next;
    // Peeking leaves the first event of another kind in the queue, so a click keeps its place
    // after the motion before it. With move A in hand and tick, move B, key waiting, the tick is
    // dropped, B replaces A and the key stays for the next pass.
    while (al_peek_next_event(loop->queue, &next)) {
        if (next.type == ALLEGRO_EVENT_TIMER)
            al_drop_next_event(loop->queue);
        else if (is_plain_motion(next))
            al_get_next_event(loop->queue, &loop->event);
        else
            break;
    }
}

bool queue_empty(const MAIN_LOOP *loop)
{
    return al_is_event_queue_empty(loop->queue);
}

/* ---- the program's hooks ---- */

void program_input(APP_STATE *state, ALLEGRO_EVENT *event)
{
    // The develop view follows the left button whoever takes the event.
    ui_develop_track_button(event);
    // Nonzero means the shell has taken the event: the GUI does not see it and the two after-event
    // steps are skipped.
    if (ui_shell_handle_event(state, event))
        return;
    if (state->gui)
        orv_gui_process_event(state->gui, *event);
    ui_adjust_after_event(state);
    ui_browser_after_event(state);
}

// Closes the export batch of every ended task that has nothing out.
void close_ended_batches(void)
{
    TASK_INFO info;
    // This runs at every settle, so an ended task is closed again on each pass for as long as it
    // stays listed.
    for (int i = 0, n = task_count(); i < n; i++)
        if (task_info_at(i, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
            info.in_flight == 0)
            jobs_export_close(info.id);
}

int program_settle(APP_STATE *state, ALLEGRO_EVENT *event)
{
    ui_shell_update_cursor(state, event);
    // main_loop_pass raises this flag on a resize before it calls the settle hook, so the new
    // layout is in place before that pass draws.
    if (state->relayout)
        ui_shell_relayout(state);
    // Read before the pumps run, so the returned answer does not cover what they change.
    const int wanted = state->gui ? orv_gui_needs_redraw(state->gui) : 0;
    task_pump();
    jobs_pump();
    close_ended_batches();
    ui_export_tick(state);
    ui_shell_tasks_sync(state);
    return wanted;
}

int settings_idle(APP_STATE *state)
{
    // The 0 marks the flush between events; stop_workers passes 1 for the last one. The hook
    // returns 0 because saving settings changes nothing on screen.
    app_state_settings_flush(state, 0);
    return 0;
}

void program_frame(APP_STATE *state)
{
    ui_develop_flush();
    ui_shell_refresh(state);
    draw_frame(state);
    al_flip_display();
    if (state->gui)
        orv_gui_draw_detached(state->gui);
}

void job_hook(APP_STATE *state, ALLEGRO_EVENT *event)
{
    handle_job_event(state, event);
}

// The members are filled by position, so their order must follow MAIN_LOOP_HOOKS. The inner braces
// fill idle[3], which main_loop_pass runs from left to right.
const MAIN_LOOP_HOOKS PROGRAM_HOOKS = {
    job_hook, program_input, program_settle, {ui_develop_tick, ui_browser_tick, settings_idle},
    ui_develop_render_owed, program_frame,
};

} // namespace

extern "C" const MAIN_LOOP_HOOKS *main_loop_hooks(void)
{
    return &PROGRAM_HOOKS;
}

extern "C" void main_loop_init(MAIN_LOOP *loop, APP_STATE *state, ALLEGRO_EVENT_QUEUE *queue)
{
    *loop = MAIN_LOOP{};
    loop->state = state;
    loop->queue = queue;
    // Only recorded here; registering the source with the queue is left to the caller.
    loop->keyboard = al_is_keyboard_installed() ? al_get_keyboard_event_source() : nullptr;
    // Starts raised so that the window gets its first frame even if the first event changes
    // nothing.
    loop->redraw = 1;
    loop->hooks = &PROGRAM_HOOKS;
}

extern "C" void keyboard_follow_keymap(MAIN_LOOP *loop)
{
    if (!vrel_platform_keymap_changed())
        return;
    if (loop->keyboard)
        al_unregister_event_source(loop->queue, loop->keyboard);
    // Cleared before the uninstall, which ends the source. If the install below fails, the field
    // stays null and a later key map change skips the unregistering and tries again.
    loop->keyboard = nullptr;
    al_uninstall_keyboard();
    if (al_install_keyboard()) {
        loop->keyboard = al_get_keyboard_event_source();
        al_register_event_source(loop->queue, loop->keyboard);
        orv_log(LOG_NOTICE, "keyboard: the key map changed, keys are read by the new one");
    } else {
        orv_log(LOG_ERR, "keyboard: the key map changed and the keyboard could not be installed again");
    }
}

extern "C" int main_loop_pass(MAIN_LOOP *loop)
{
    APP_STATE *state = loop->state;
    const MAIN_LOOP_HOOKS *h = loop->hooks;
    if (!state->running)
        return 0;
    // Blocks until an event comes. A handler that lowers the running flag still gets the rest of
    // its pass; the next one ends before waiting here.
    al_wait_for_event(loop->queue, &loop->event);
    keyboard_follow_keymap(loop);
    ALLEGRO_EVENT *e = &loop->event;
    if (is_plain_motion(*e))
        merge_motion(loop);
    if (e->type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        // Allegro needs this acknowledgement before the display takes its new size. A resize of
        // another display skips it but still asks for a layout and a frame.
        if (state->display && e->display.source == state->display)
            al_acknowledge_resize(state->display);
        state->relayout = 1;
        loop->redraw = 1;
    } else if (e->type == ALLEGRO_EVENT_DISPLAY_CLOSE && (!state->display || e->display.source == state->display)) {
        // A detached window's own close box is the toolkit's to handle.
        ui_shell_request_quit(state);
    }
    // A job result goes to the job hook alone and always asks for a frame. Resize and close
    // events, though handled above, still go on to the input hook.
    if (e->type == JOB_RESULT_EVENT_TYPE) {
        if (h->job)
            h->job(state, e);
        loop->redraw = 1;
    } else if (h->input) {
        h->input(state, e);
    }
    if (h->settle && h->settle(state, e))
        loop->redraw = 1;
    // The queue is tested again before each hook, because events may arrive while the one before
    // it works; the remaining hooks then wait for a later pass.
    for (auto idle : h->idle)
        if (idle && queue_empty(loop) && idle(state))
            loop->redraw = 1;
    if (h->owed && h->owed())
        loop->redraw = 1;
    if (!loop->redraw)
        return 1;
    const double t = now(loop);
    // With the last frame at 10.000 s and events waiting at 10.020 s, 0.020 is under the gap of
    // about 0.033, so the pass ends with redraw still raised and a later one draws. An empty queue
    // draws at once.
    if (!queue_empty(loop) && t - loop->last_frame < FRAME_GAP)
        return 1;
    loop->redraw = 0;
    loop->last_frame = t;
    if (h->frame)
        h->frame(state);
    return 1;
}

extern "C" int main_loop_run(MAIN_LOOP *loop)
{
    while (main_loop_pass(loop))
        ;
    return 0;
}

extern "C" void draw_frame(APP_STATE *state)
{
    al_clear_to_color(theme_current()->colors[0]);
    if (state && state->gui)
        orv_gui_draw(state->gui);
}

/* ---- shut-down ---- */

namespace {

void stop_workers(APP_STATE *state)
{
    orv_log(LOG_NOTICE, "closing: stopping the workers");
    app_state_settings_flush(state, 1);
    task_cancel_all();
    jobs_shutdown(state ? state->queue : nullptr);
    ui_develop_release_retired();
    ui_dnpreview_release();
    ui_hdr_release();
    ui_timelapse_release();
    ui_stack_release();
    ui_cull_release();
    // The region stage lets go of its mask source before the mask model shuts down, so it cannot
    // call into a model that is gone. The denoise pair below keeps the same order.
    st_region_set_mask_source(nullptr, nullptr);
    model_mask_shutdown();
    st_denoise_set_model(nullptr, nullptr);
    model_denoise_shutdown();
    model_seplut_shutdown();
    model_eyes_shutdown();
    orv_log(LOG_NOTICE, "closing: workers stopped");
    task_shutdown();
    accel_shutdown();
    plugin_host_unload();
}

void bound_caches(const APP_STATE *state)
{
    if (state && state->settings.max_days > 0) {
        // Days become seconds: 30 gives 2,592,000. The cast comes before the multiplication
        // because a 32-bit int would overflow from 24,856 days. Zero or less turns expiry off.
        thumb_cache_expire((int64_t)state->settings.max_days * 86400);
        raw_dng_expire((long long)state->settings.max_days * 86400);
    }
    // Megabytes become bytes, so 500 gives 524,288,000; the 64-bit cast keeps 4096 and more from
    // wrapping. The call uses raw_dng_cache(), so it has to come before raw_dng_shutdown.
    if (state && state->settings.max_mb > 0)
        thumb_cache_prune_with((uint64_t)state->settings.max_mb * 1048576u, raw_dng_cache());
    raw_dng_shutdown();
    dcp_shutdown();
    camera_icc_shutdown();
    orv_log(LOG_NOTICE, "closing: caches bounded");
}

} // namespace

extern "C" int app_shutdown(APP_STATE **statep, ALLEGRO_TIMER **timer, int status)
{
    // Both a null statep and a null *statep are accepted; the steps that need the state's members
    // are then skipped.
    APP_STATE *state = statep ? *statep : nullptr;
    stop_workers(state);
    bound_caches(state);
    ui_browser_close();
    ui_develop_close(state);
    ui_develop_release_held();
    ui_develop_set_proof(state, 0);
    thumb_cache_shutdown();
    if (timer && *timer) {
        al_destroy_timer(*timer);
        *timer = nullptr;
    }
    ALLEGRO_DISPLAY *display = nullptr;
    if (state) {
        if (state->queue) {
            // Detached windows unregister from the queue when the context goes.
            if (state->gui)
                orv_gui_set_event_queue(state->gui, nullptr);
            al_destroy_event_queue(state->queue);
            state->queue = nullptr;
        }
        ORV_GUI_COLOR_PICKER *picker = (ORV_GUI_COLOR_PICKER *)state->color_picker;
        // The free call takes the address of a typed pointer, hence the local copy; the state's
        // own field has to be cleared separately.
        orv_gui_color_picker_free(&picker);
        state->color_picker = nullptr;
        ui_gridmenu_free();
        if (state->cursor) {
            // The GUI gives up the cursor before it is destroyed, so it is not left holding a dead
            // pointer.
            if (state->gui)
                orv_gui_set_cursor(state->gui, 1, nullptr);
            al_destroy_mouse_cursor(state->cursor);
            state->cursor = nullptr;
        }
        if (state->gui)
            orv_gui_destroy_ctx(&state->gui);
        // Copied out because app_state_free ends the state, while the display is destroyed only
        // after it.
        display = state->display;
        app_state_free(statep);
    }
    if (display)
        al_destroy_display(display);
    orv_log(LOG_NOTICE, "Vantrel exited cleanly");
    // _Exit runs no exit handlers or static destructors, so a model session that is still running
    // does not have them pulled away beneath it.
    if (model_runtime_abandoned())
        _Exit(status);
    return status;
}
