/* The screen shot: one frame of the real window, after the preparations the
   screen options ask for, written as a picture file to look at or compare.
   A window that cannot open is simply absent from the picture; only the
   clone and the save decide the result. */
#include <allegro5/allegro.h>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "orv_log.h"
#include "selftest/selftest.h"
#include "app/app_state.h"
#include "ui/ui_help.h"
#include "ui/ui_export.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_paste.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"

namespace {

/* Enough work in the list to show each state a row can be in: the first
   paused, the second running, the third stopped, the fourth queued. */
void prepare_tasks(APP_STATE *state)
{
    int first = 0, second = 0;
    sample_tasks(&first, &second);
    int third = task_create(TASK_EXPORT, "TIFF into Archive");
    int fourth = task_create(TASK_CACHE, nullptr);
    for (int i = 0; i < 40; i++)
        task_add(third, "/some/photograph.CR3", nullptr);
    task_add(fourth, "/some/folder", nullptr);
    task_stop(third);
    ui_tasks_open(state);
}

void prepare_menu(APP_STATE *state)
{
    float x = 0.5f * (float)al_get_display_width(state->display);
    float y = 0.4f * (float)al_get_display_height(state->display);
    if (!ui_gridmenu_open_loupe(state, x, y))
        ui_gridmenu_open(state, x, y);
    ui_gridmenu_open_submenu("Organise");
}

/* The screen options, in their fixed order. */
void prepare_screen(APP_STATE *state)
{
    const APP_OPTIONS *o = &state->options;
    if (o->test_about)
        ui_shell_open_about(state);
    if (o->test_help)
        ui_help_open(state);
    if (o->test_shortcuts) {
        ui_shortcuts_open(state);
        ui_shortcuts_show_group(state, 5);
    }
    if (o->test_paste) {
        ui_browser_copy_settings(state);
        ui_paste_open(state);
    }
    if (o->test_menu)
        prepare_menu(state);
    if (o->test_settings)
        ui_shell_open_settings(state);
    if (o->test_tasks)
        prepare_tasks(state);
    if (o->test_export)
        ui_export_toggle(state);
    if (o->test_zoomed) {
        // One to one is read from the picture shown: the quick preview until
        // the full render is in, whose scale differs, so the shot would
        // depend on how busy the machine is.
        wait_for_settled(state);
        ui_develop_zoom_actual(state);
    }
    if (o->test_sheet)
        ui_output_open_sheet(state);
    if (o->test_timelapse) {
        ui_browser_select_all(state, 1);
        ui_timelapse_open(state);
    }
    if (o->test_cropbar) {
        ui_develop_set_crop_mode(state, 1);
        ui_shell_relayout(state);
        ui_crop_sync(state);
    }
}

/* Lets the thumbnails of the grid arrive, for at most 10 s. Every result
   goes through the router, not to the browser alone: a render the develop
   view awaits, thrown away here, would leave it stretching an old picture
   and waiting for good. */
void let_thumbnails_arrive(APP_STATE *state)
{
    if (!state->queue)
        return;
    double until = al_get_time() + 10.0;
    while (jobs_pending() > 0 && al_get_time() < until)
        selftest_poll(state, 0.05);
    while (selftest_poll(state, 0.0))
        ;
}

/* Draws the before image once and the edit once, without saving either. */
void draw_before_and_after(APP_STATE *state)
{
    if (state->view != 1 || !have_developed(state))
        return;
    ui_develop_show_before(state, 1);
    draw_frame(state);
    ui_develop_show_before(state, 0);
    draw_frame(state);
    al_flip_display();
}

} // namespace

extern "C" void sample_tasks(int *first, int *second)
{
    *first = task_create(TASK_EXPORT, "JPEG into Photographs");
    *second = task_create(TASK_GALLERY, "Holiday, the long one");
    for (int i = 0; i < 128; i++)
        task_add(*first, "/some/photograph.CR3", nullptr);
    task_add(*second, "/some/folder", nullptr);
    task_start(*first);
    task_pause(*first);
    task_start(*second);
}

extern "C" int selftest_shot(APP_STATE *state, const char *path)
{
    if (!state || !state->display || !path)
        return -1;
    wait_for_develop(state, 120);
    ui_shell_relayout(state);
    ui_shell_refresh(state);
    prepare_screen(state);
    draw_frame(state);
    al_flip_display();
    let_thumbnails_arrive(state);
    ui_shell_refresh(state);
    // The tasks button as the main loop would show it with this task list.
    ui_shell_tasks_sync(state);
    draw_frame(state);
    ALLEGRO_BITMAP *clone = al_clone_bitmap(al_get_backbuffer(state->display));
    if (!clone) {
        orv_log(LOG_ERR, "selftest-shot: cannot clone the backbuffer");
        return -1;
    }
    int saved = al_save_bitmap(path, clone);
    if (saved)
        orv_log(LOG_NOTICE, "selftest-shot: wrote %s", path);
    else
        orv_log(LOG_ERR, "selftest-shot: cannot write %s", path);
    al_destroy_bitmap(clone);
    al_flip_display();
    draw_before_and_after(state);
    return saved ? 0 : -1;
}
