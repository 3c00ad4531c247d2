/* Self-test of the layouts: every window of the interface opened in turn,
   with sample work in the task list and the panel at its narrowest, the
   export's longest results and open lists, the Copy settings window's
   plug-in rows in both views, and every text counted that its widget leaves
   no room for. Parts that need a photograph or two selected frames are left
   out with a line; the test never skips. */
#include <stdio.h>

#include <vector>

#include "app/task.h"
#include "orv_gui.h"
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

const int PASTE_GROUPS = 9; /* the Copy settings list's groups; the plug-ins follow */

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

/* The Export window as it opens, with its longest results, and with each of
   its lists open. */
int check_export(APP_STATE *state)
{
    static const char *const results[] = {
        "preset loaded. Its old watermark is the export's own watermark now; save to keep it",
        "Set them up in the Plugins panel; they show on the open photograph with their own outline",
        "Exporting files, 1024/1024 (100%, estimated remaining time: 86400s) - IMG_20240512_183045.CR3, denoise "
        "100%, 59m59s so far",
    };
    int found = check_window(state, ui_export_toggle, ui_export_window, "export", nullptr);
    for (const char *text : results) {
        ui_export_test_result(state, text);
        draw_frame(state);
        found += clipping_in_window(state, ui_export_window(), "export, a result");
    }
    ui_export_test_result(state, "");
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, ui_export_window());
    std::vector<int> combos;
    for (LIST_NODE *node = win && win->widgets ? win->widgets->start : nullptr; node; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (wg->kind == ORV_GUI_KIND_COMBOBOX && wg->visible && wg->enabled)
            combos.push_back(wg->id);
    }
    for (int combo : combos) {
        if (!press_widget(state, combo, 0.5f))
            continue;
        found += clipping_in_window(state, ui_export_window(), "export, a list open");
        orv_gui_close_menus(state->gui);
    }
    ui_export_toggle(state);
    return found;
}

/* Shows a list entry's rows in the advanced view. */
void show_entry(APP_STATE *state, int list, int entry)
{
    orv_gui_listbox_set_selected(state->gui, list, entry, 1);
    ui_paste_set_advanced(state, 1);
    draw_frame(state);
}

/* Copy settings in its advanced view on the first plug-in, every entry of
   the list measured, and in its simple view with every group taken in part,
   each name followed by " (some)"; nothing is copied, and the view the
   settings keep is put back. */
int check_paste_plugins(APP_STATE *state)
{
    const int advanced = ui_paste_advanced();
    ui_browser_copy_settings(state);
    ui_paste_open(state);
    ui_paste_set_advanced(state, 1);
    draw_frame(state);
    const int list = copyall_widget(state, ORV_GUI_KIND_LISTBOX, 0, 0);
    int found = 0;
    if (list >= 0) {
        press_widget(state, orv_gui_window_find_button(state->gui, ui_paste_window(), "None"), 0.5f);
        for (int entry = 0; entry < PASTE_GROUPS; entry++) {
            show_entry(state, list, entry);
            press_widget(state, copyall_widget(state, ORV_GUI_KIND_CHECKBOX, 0, 1), 0.5f);
        }
        if (orv_gui_listbox_get_count(state->gui, list) > PASTE_GROUPS)
            show_entry(state, list, PASTE_GROUPS);
        else
            printf("clipping: no plugins, so the Copy settings window shows none of their rows\n");
        clipping_lists = 1;
        found += clipping_in_window(state, ui_paste_window(), "paste, advanced");
        clipping_lists = 0;
        ui_paste_set_advanced(state, 0);
        draw_frame(state);
        found += clipping_in_window(state, ui_paste_window(), "paste, every group in part");
    }
    ui_paste_set_advanced(state, advanced);
    ui_paste_close(state);
    return found;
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
    total += check_export(state);
    total += check_window(state, open_paste, ui_paste_window, "paste", ui_paste_close);
    total += check_paste_plugins(state);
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
