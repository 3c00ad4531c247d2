/* The toolbar: four drop-down menus, the progress label and the tasks button. */
#include <stdio.h>

#include "app/workspace.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "ui/ui_shell_private.h"

namespace {

struct Entry {
    const char *text;
    int tag; /* 0: a separator */
};

const Entry FILE_MENU[] = {
    {"Open image...", 1}, {"Import from a card...", 8}, {"Close image", 2}, {nullptr, 0},
    {"Export... (Ctrl+E)", 7}, {"Contact sheet...", 9}, {"Web gallery...", 10}, {"Timelapse...", 11},
    {nullptr, 0}, {"Image stack...", 12}, {"Image stack from a file...", 13}, {nullptr, 0},
    {"Quit (Ctrl+Q)", 3},
};

const Entry VIEW_MENU[] = {
    {"Folders", 22}, {"Thumbnails", 23}, {"Preview (L)", 25}, {"Adjustments", 24},
    {"Panel sections...", 18}, {nullptr, 0}, {"Tasks...", 17}, {"File metadata...", 21},
    {nullptr, 0}, {"Shortcuts...", 16}, {"Plugins...", 15}, {"Models...", 19},
    {"Libraries...", 20}, {"Settings...", 14},
};

const Entry HELP_MENU[] = {{"Documentation", 5}, {"Your keys, as bound", 6}, {"About", 4}};

// The actions whose owners are in this build; the others arrive with their windows.
void on_menu_entry(int, int, int tag, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    switch (tag) {
    case 3:
        ui_shell_request_quit(state);
        break;
    case 22:
    case 23:
    case 24:
        toggle_column(state, tag == 22 ? 0 : tag == 23 ? 1 : 3);
        break;
    case 25:
        toggle_column(state, 2);
        break;
    default:
        orv_log(LOG_DEBUG, "menu entry %d has no action in this build", tag);
        break;
    }
}

// Lists the workspaces each time the menu opens.
void on_workspace_open(int widget, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !state->gui)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    orv_gui_dropmenu_clear_dynamic(ctx, widget);
    const int n = workspace_count(&state->settings);
    char text[160], keys[64];
    WORKSPACE ws;
    for (int i = 0; i < n; i++) {
        if (workspace_get(&state->settings, i, &ws) != 0)
            continue;
        keys[0] = 0;
        if (i <= 8)
            shortcut_binding_text(&state->shortcuts, 5 + i, keys, sizeof keys);
        if (keys[0])
            snprintf(text, sizeof text, "%s (%s)", ws.name, keys);
        else
            snprintf(text, sizeof text, "%s", ws.name);
        orv_gui_dropmenu_add_dynamic_entry(ctx, widget, text, 1000 + i, on_menu_entry, state);
    }
    orv_gui_dropmenu_add_dynamic_entry(ctx, widget, "Save the layout as...", 26, on_menu_entry, state);
    for (int i = 3; i < n; i++)
        if (workspace_get(&state->settings, i, &ws) == 0) {
            snprintf(text, 64, "Delete %s...", ws.name);
            orv_gui_dropmenu_add_dynamic_entry(ctx, widget, text, 2000 + i, on_menu_entry, state);
        }
}

int menu(APP_STATE *state, int window, const char *caption, const char *tip, const Entry *entries, size_t count,
         ORV_GUI_MENU_OPEN_CB on_open)
{
    ORV_GUI_CTX *ctx = state->gui;
    const int id = orv_gui_add_dropmenu(ctx, window, caption, on_open, state, 0, 0, 70, 24);
    if (id < 0)
        return -1;
    orv_gui_set_widget_tooltip(ctx, id, tip);
    for (size_t i = 0; i < count; i++) {
        const int rc = entries[i].text ? orv_gui_dropmenu_add_entry(ctx, id, entries[i].text, entries[i].tag,
                                                                    on_menu_entry, state)
                                       : orv_gui_dropmenu_add_separator(ctx, id);
        if (rc < 0)
            return -1;
    }
    return id;
}

#define COUNT(a) (sizeof(a) / sizeof *(a))

} // namespace

int shell_build_toolbar(APP_STATE *state, SHELL_STATE *shell)
{
    ORV_GUI_CTX *ctx = state->gui;
    const int bar = shell->toolbar;
    shell->file_menu =
        menu(state, bar, "File", "Open an image, export, or leave the program", FILE_MENU, COUNT(FILE_MENU), nullptr);
    shell->view_menu = menu(state, bar, "View", "Show or hide a column, and the windows that are not columns",
                            VIEW_MENU, COUNT(VIEW_MENU), nullptr);
    shell->workspace_menu =
        menu(state, bar, "Workspace",
             "Switch to a saved layout of the columns and panel sections, or save the one on screen", nullptr, 0,
             on_workspace_open);
    shell->help_menu = menu(state, bar, "Help", "The documentation, the keys as they stand, and what version this is",
                            HELP_MENU, COUNT(HELP_MENU), nullptr);
    if (shell->file_menu < 0 || shell->view_menu < 0 || shell->workspace_menu < 0 || shell->help_menu < 0)
        return -1;
    shell->tasks_button = orv_gui_add_button(ctx, bar, "Tasks: idle", 0, on_tasks_button, state, 0, 0, 210, 24);
    shell->progress = orv_gui_add_label(ctx, bar, "", ORV_GUI_ALIGN_LEFT, 0, 0, 100, 24);
    if (shell->tasks_button < 0 || shell->progress < 0)
        return -1;
    orv_gui_button_set_toggle_mode(ctx, shell->tasks_button, 1);
    return 0;
}
