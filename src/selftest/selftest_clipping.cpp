/* Self-test of the layouts: every window of the interface opened in turn,
   with sample work in the task list and the panel at its narrowest, and
   every text counted that its widget leaves no room for. Parts that need a
   photograph or two selected frames are left out with a line; the test
   never skips. */
#include <stdio.h>

#include "app/task.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_loop.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"

namespace {

/* Opens a window, draws it and measures it; closes it when asked. */
int check_window(APP_STATE *state, void (*open)(APP_STATE *), int (*window)(void), const char *name,
                 void (*close)(APP_STATE *))
{
    open(state);
    draw_frame(state);
    int found = clipping_in_window(state, window(), name);
    if (close)
        close(state);
    return found;
}

template <int KIND> int shell_window()
{
    return ui_shell_window(KIND);
}
template <int GALLERY> int output_window()
{
    return ui_output_window(GALLERY);
}

void open_paste(APP_STATE *state)
{
    ui_browser_copy_settings(state);
    ui_paste_open(state);
}

/* The time-lapse window, and the stacking window in each mode and with the
   deep-sky grid's drizzle row, every combo entry measured. */
int check_selection_windows(APP_STATE *state)
{
    ui_browser_select_all(state, 1);
    int found = 0;
    if (ui_browser_selection_count() < 2) {
        printf("clipping: fewer than two frames in the grid, the timelapse and image stack dialogs are not "
               "checked\n");
    } else {
        found += check_window(state, ui_timelapse_open, ui_timelapse_window, "timelapse", ui_timelapse_close);
        ui_stack_open(state);
        clipping_lists = 1;
        for (int mode = 0; mode < 4; mode++) {
            ui_stack_test_mode(state, mode);
            draw_frame(state);
            found += clipping_in_window(state, ui_stack_window(), "image stack");
        }
        STACK_OPTIONS read;
        ui_stack_test_deepsky_grid(state, 2, 2, 80, 0, 2, &read);
        draw_frame(state);
        found += clipping_in_window(state, ui_stack_window(), "image stack, drizzle");
        clipping_lists = 0;
        ui_stack_test_mode(state, state->settings.stack.mode);
        ui_stack_close(state);
    }
    ui_browser_select_all(state, 0);
    return found;
}

/* A paused export of many frames, a running gallery and a stopped cache
   task: the rows' longest texts. */
int check_tasks(APP_STATE *state)
{
    int first = 0, second = 0;
    sample_tasks(&first, &second);
    int third = task_create(TASK_CACHE, "Building cache");
    task_add(third, "/some/folder", nullptr);
    task_stop(third);
    int found = check_window(state, ui_tasks_open, ui_tasks_window, "tasks", ui_tasks_close);
    task_stop(first);
    task_stop(second);
    task_forget_finished();
    return found;
}

/* The panel squeezed by the dividers alone, past the settings' own clamp. */
int check_narrowest(APP_STATE *state)
{
    APP_SETTINGS *s = &state->settings;
    const float folders = s->folders, thumbs = s->thumbs, panel = s->panel;
    s->folders = 0.01f;
    s->thumbs = 0.02f;
    s->panel = 0.99f;
    ui_shell_relayout(state);
    ui_shell_refresh(state);
    draw_frame(state);
    float x = 0, y = 0, w = 0, h = 0;
    ui_shell_column_rect(3, &x, &y, &w, &h);
    printf("clipping: at its narrowest the panel is %.0f wide\n", w);
    int found = clipping_in_window(state, ui_shell_window(1), "narrowest");
    s->folders = folders;
    s->thumbs = thumbs;
    s->panel = panel;
    ui_shell_relayout(state);
    return found;
}

} // namespace

extern "C" int selftest_clipping(APP_STATE *state)
{
    const bool had = have_developed(state);
    const bool photograph = have_developed_or_first(state);
    if (photograph && !had)
        ui_adjust_sync(state);
    if (!photograph)
        printf("clipping: no photograph, so the panel and the button row are not checked\n");

    ui_shell_relayout(state);
    ui_shell_refresh(state);
    draw_frame(state);
    int total = clipping_in_window(state, ui_shell_window(0), "toolbar");
    total += clipping_in_window(state, ui_shell_window(1), "content");
    total += clipping_in_window(state, ui_shell_window(2), "status");

    total += check_window(state, ui_shell_open_about, shell_window<3>, "about", nullptr);
    total += check_window(state, ui_shell_open_settings, shell_window<4>, "settings", nullptr);
    total += check_window(state, ui_shell_open_plugins, shell_window<5>, "plugins", nullptr);
    total += check_window(state, ui_shortcuts_open, ui_shortcuts_window, "shortcuts", ui_shortcuts_close);
    total += check_window(state, ui_export_toggle, ui_export_window, "export", ui_export_toggle);
    total += check_window(state, open_paste, ui_paste_window, "paste", ui_paste_close);
    total += check_window(state, ui_output_open_sheet, output_window<0>, "contact sheet", ui_output_close);
    total += check_window(state, ui_output_open_gallery, output_window<1>, "gallery", ui_output_close);

    total += check_selection_windows(state);
    total += check_tasks(state);

    ui_develop_set_crop_mode(state, 1);
    ui_shell_relayout(state);
    ui_crop_sync(state);
    draw_frame(state);
    total += clipping_in_window(state, ui_shell_window(1), "crop bar");
    ui_develop_set_crop_mode(state, 0);
    ui_shell_relayout(state);

    total += check_narrowest(state);

    printf("clipping: %d widget(s) with text that does not fit\n", total);
    printf("clipping: %s\n", total ? "FAILED" : "ok");
    fflush(stdout);
    return total ? 1 : 0;
}
