/* The toolbar: four drop-down menus, the progress label and the tasks button. */
#include <allegro5/allegro_native_dialog.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "app/workspace.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/img_formats.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_export.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_sections.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"

namespace {

// One line of a fixed menu. The menu function recognizes a separator by its null text, and
// on_menu_entry acts on the tag alone, so a label can change freely while a tag must match its
// case there.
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

// Tags 22 to 25 fold or unfold a column; the others open a window.
const Entry VIEW_MENU[] = {
    {"Folders", 22}, {"Thumbnails", 23}, {"Preview (L)", 25}, {"Adjustments", 24},
    {"Panel sections...", 18}, {nullptr, 0}, {"Tasks...", 17}, {"File metadata...", 21},
    {nullptr, 0}, {"Shortcuts...", 16}, {"Plugins...", 15}, {"Models...", 19},
    {"Libraries...", 20}, {"Settings...", 14},
};

const Entry HELP_MENU[] = {{"Documentation", 5}, {"Your keys, as bound", 6}, {"About", 4}};

// The name kept between the delete question and its answer.
char workspace_to_delete[WORKSPACE_NAME_SIZE];

void close_image(APP_STATE *state)
{
    // Closes the image before switching to the grid, and clears the status so no message about the
    // closed image remains.
    ui_develop_close(state);
    app_state_set_status(state, "");
    state->view = 0;
    state->relayout = 1;
    if (state->gui)
        orv_gui_mark_dirty(state->gui);
}

// Only functions that take the state and nothing else fit this type, which is why import and the
// help topic are opened in on_menu_entry's switch.
typedef void (*OPEN_FN)(APP_STATE *);

// The windows that tags 5 to 21 open with the state alone.
OPEN_FN window_of_tag(int tag)
{
    // A null result is no error: it sends the tag on to the ranges and the switch in
    // on_menu_entry.
    switch (tag) {
    case 5:
        return ui_help_open;
    case 7:
        return ui_export_toggle;
    case 9:
        return ui_output_open_sheet;
    case 10:
        return ui_output_open_gallery;
    case 11:
        return ui_timelapse_open;
    case 12:
        return ui_stack_open;
    case 13:
        return ui_stack_choose_file;
    case 16:
        return ui_shortcuts_open;
    case 17:
        return ui_tasks_open;
    case 18:
        return ui_sections_open;
    case 19:
        return ui_models_open;
    case 20:
        return ui_libs_open;
    case 21:
        return ui_meta_open;
    default:
        return nullptr;
    }
}

} // namespace

// Receives both the fixed entries and those that on_workspace_open adds. Small tags are commands;
// 1000 plus an index switches to a workspace and 2000 plus an index asks to delete it. Tag 1003
// applies index 3, tag 2005 asks about index 5. The two ranges stay apart only while the number of
// workspaces is at most 1000.
extern "C" void on_menu_entry(int, int, int tag, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    if (OPEN_FN open = window_of_tag(tag)) {
        open(state);
        return;
    }
    if (tag >= 1000 && tag < 1000 + WORKSPACE_BUILTIN + WORKSPACE_SAVED_MAX) {
        ui_shell_apply_workspace(state, tag - 1000);
        return;
    }
    if (tag >= 2000 && tag < 2000 + WORKSPACE_BUILTIN + WORKSPACE_SAVED_MAX) {
        ask_workspace_delete(state, tag - 2000);
        return;
    }
    switch (tag) {
    case 1:
        open_image(state);
        break;
    case 2:
        close_image(state);
        break;
    case 3:
        ui_shell_request_quit(state);
        break;
    case 4:
        ui_shell_open_about(state);
        break;
    case 6:
        ui_help_open_topic(state, "Your keys, as bound");
        break;
    case 8:
        ui_import_open(state, nullptr, 0);
        break;
    case 14:
        ui_shell_open_settings(state);
        break;
    case 15:
        ui_shell_open_plugins(state);
        break;
    case 22:
    case 23:
    case 24:
        // Columns are numbered by position, not in tag order: 22 gives 0, 23 gives 1, 24 gives 3,
        // and the preview's tag 25 gives 2 below.
        toggle_column(state, tag == 22 ? 0 : tag == 23 ? 1 : 3);
        break;
    case 25:
        toggle_column(state, 2);
        break;
    case 26:
        // Only asks for the name; the saving happens in on_workspace_named once the user answers.
        ui_confirm_ask_text(state, "Save the layout as a workspace",
                            "The column widths, which columns are folded and which panel sections are open. Giving "
                            "the name of a saved one replaces it.",
                            "", "Save", on_workspace_named, nullptr);
        break;
    default:
        orv_log(LOG_ERR, "unknown menu tag %d", tag);
        break;
    }
}

// Returns 0 only when there is no such workspace, which global_keys turns into a message. A failed
// write of the settings still returns 1, because the layout has been applied by then.
extern "C" int ui_shell_apply_workspace(APP_STATE *state, int index)
{
    WORKSPACE ws;
    if (!state || workspace_get(&state->settings, index, &ws) != 0)
        return 0;
    workspace_apply(&state->settings, &ws);
    // The settings receive the layout first; the calls after that bring the panel and the grid
    // into line with it.
    ui_adjust_set_open_sections(state, ws.panel_sections);
    ui_adjust_apply_arrangement(state);
    ui_browser_set_grid_size(state, ws.grid_size);
    state->settings_dirty_at = 0;
    if (shell_save_settings(state) == 0) {
        char text[80];
        snprintf(text, sizeof text, "Workspace: %s", ws.name);
        app_state_set_status(state, text);
    }
    state->relayout = 1;
    if (state->gui)
        orv_gui_mark_dirty(state->gui);
    return 1;
}

extern "C" void on_workspace_named(APP_STATE *state, const char *name, void *)
{
    if (!state)
        return;
    // Looked up before saving, since a successful save would make a new name findable too. The
    // answer is used only when the save fails, to tell a full list from a built-in name.
    const int found = workspace_find(&state->settings, name);
    const int k = workspace_save(&state->settings, name);
    char text[160];
    WORKSPACE ws;
    if (k >= 0 && workspace_get(&state->settings, k, &ws) == 0) {
        // Kept in memory even when the file cannot be written.
        if (shell_save_settings(state) != 0)
            return;
        char keys[64] = "";
        // Only the first nine workspaces have a key. The literal 5 is the first workspace action,
        // so index 3 asks for the binding of action 8.
        if (k <= 8)
            shortcut_binding_text(&state->shortcuts, 5 + k, keys, sizeof keys);
        // The name is cut at 48 bytes on a character boundary, so a long name with multibyte
        // characters does not end in half a character.
        if (k > 8)
            snprintf(text, sizeof text, "Saved workspace %.*s", orv_str_utf8_cut(ws.name, 48), ws.name);
        else
            snprintf(text, sizeof text, "Saved workspace %.*s%s%s", orv_str_utf8_cut(ws.name, 48), ws.name,
                     keys[0] ? ", " : "", keys);
    } else if (found < 0 && workspace_count(&state->settings) - WORKSPACE_BUILTIN >= WORKSPACE_SAVED_MAX) {
        // Applies to new names only: replacing a saved workspace needs no free place.
        snprintf(text, sizeof text, "Already %d saved workspaces; delete one first", WORKSPACE_SAVED_MAX);
    } else if (found >= 0 && workspace_is_builtin(found) && workspace_get(&state->settings, found, &ws) == 0) {
        snprintf(text, sizeof text, "%s is built in and keeps its layout; pick another name", ws.name);
    } else {
        snprintf(text, sizeof text, "A workspace needs a name");
    }
    app_state_set_status(state, text);
}

// Asks first and deletes nothing itself. Built-in and unknown indexes return without a question.
extern "C" void ask_workspace_delete(APP_STATE *state, int index)
{
    WORKSPACE ws;
    if (!state || workspace_is_builtin(index) || workspace_get(&state->settings, index, &ws) != 0)
        return;
    // The name is copied out because ws is gone by the time the answer arrives. The question is
    // therefore given no user pointer.
    snprintf(workspace_to_delete, sizeof workspace_to_delete, "%s", ws.name);
    char title[96];
    snprintf(title, sizeof title, "Delete workspace %s?", ws.name);
    ui_confirm_ask(state, title, "The layout on screen stays as it is.", "Delete", on_workspace_delete, nullptr,
                   nullptr, nullptr);
}

// Found again by name: the list may have changed while the question showed.
extern "C" void on_workspace_delete(APP_STATE *state, void *)
{
    if (!state || !workspace_to_delete[0])
        return;
    const int index = workspace_find(&state->settings, workspace_to_delete);
    if (index < 0 || workspace_is_builtin(index) || workspace_delete(&state->settings, index) != 0)
        return;
    // The workspace has left the list in memory by now; the message appears only if the file was
    // written as well.
    if (shell_save_settings(state) == 0) {
        char text[80];
        snprintf(text, sizeof text, "Deleted workspace %s", workspace_to_delete);
        app_state_set_status(state, text);
    }
    // An empty name means no deletion is waiting, so another call without a new question returns
    // at the top.
    workspace_to_delete[0] = 0;
}

// Returns 1 with the first chosen path in out, or 0 with out untouched. The buffer must hold 4096
// bytes, a size the function cannot check. The count pointer may be null; otherwise it is zeroed
// first and then receives the number of files chosen, although only one path is returned.
extern "C" int choose_paths(APP_STATE *state, const char *title, const char *patterns, int mode, char *out,
                            size_t *count)
{
    if (count)
        *count = 0;
    if (!state || !out)
        return 0;
    // The dialog starts at the path opened last, or where the system decides when there is none.
    const char *start = state->options.open_path[0] ? state->options.open_path : nullptr;
    ALLEGRO_FILECHOOSER *chooser = nullptr;
    // The addon is initialized on first use. If that fails, chooser stays null and the user gets a
    // message.
    if (al_is_native_dialog_addon_initialized() || al_init_native_dialog_addon())
        chooser = al_create_native_file_dialog(start, title, patterns, mode);
    if (!chooser) {
        orv_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(state, "the file chooser is unavailable on this system");
        return 0;
    }
    int chosen = 0;
    // Cancelling the dialog can leave no files, which is not an error: nothing is logged and 0 is
    // returned.
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0) {
        const char *path = al_get_native_file_dialog_path(chooser, 0);
        // An overlong path is refused instead of cut, since a shortened one would name a different
        // file. 4095 bytes plus the terminator just fill the buffer.
        if (path && strlen(path) > 4095) {
            orv_log(LOG_ERR, "the chosen path is longer than %zu bytes", (size_t)4095);
        } else if (path && path[0]) {
            snprintf(out, 4096, "%s", path);
            if (count)
                *count = (size_t)al_get_native_file_dialog_count(chooser);
            chosen = 1;
        }
    }
    // The path belongs to the chooser, so it must be copied into out before this line.
    al_destroy_native_file_dialog(chooser);
    return chosen;
}

extern "C" void open_image(APP_STATE *state)
{
    if (!state)
        return;
    // Matches the 4096 bytes that choose_paths writes at most.
    char path[4096];
    size_t count = 0;
    if (choose_paths(state, "Open image", img_format_patterns(),
                     ALLEGRO_FILECHOOSER_FILE_MUST_EXIST | ALLEGRO_FILECHOOSER_MULTIPLE, path, &count))
        shell_open_chosen(state, path, count);
}

void shell_open_chosen(APP_STATE *state, const char *path, size_t count)
{
    if (count > 1)
        orv_log(LOG_NOTICE, "%zu files chosen, showing the first and opening its folder", count);
    // Stored even if opening fails below, so the next file dialog starts from this path.
    snprintf(state->options.open_path, sizeof state->options.open_path, "%s", path);
    if (ui_develop_open(state, path) != 0) {
        app_state_set_status(state, ui_develop_status() ? ui_develop_status() : "");
        return;
    }
    app_state_set_status(state, "");
    ui_adjust_sync(state);
    // For /photos/a.jpg the folder is /photos. A file directly under the root, or a name without a
    // slash, opens no folder.
    const char *slash = strrchr(path, '/');
    if (slash && slash != path) {
        std::string folder(path, (size_t)(slash - path));
        ui_browser_open_folder(state, folder.c_str());
    }
    if (!ui_develop_has_image())
        return;
    // The loupe needs its column, so a folded preview is unfolded, and the settings are written
    // only when that changed something.
    if (state->settings.fold_preview) {
        state->settings.fold_preview = 0;
        shell_save_settings(state);
    }
    state->view = 1;
    state->relayout = 1;
    if (state->gui)
        orv_gui_mark_dirty(state->gui);
}

// Lists the workspaces each time the menu opens.
extern "C" void on_workspace_open(int widget, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !state->gui)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    // The dynamic entries of the last opening go first, or the list would be repeated each time
    // the menu opens.
    orv_gui_dropmenu_clear_dynamic(ctx, widget);
    const int n = workspace_count(&state->settings);
    char text[160], keys[64];
    WORKSPACE ws;
    for (int i = 0; i < n; i++) {
        if (workspace_get(&state->settings, i, &ws) != 0)
            continue;
        keys[0] = 0;
        // The buffer is emptied for each workspace and filled only for the first nine, so a later
        // entry does not show the key of the one before it.
        if (i <= 8)
            shortcut_binding_text(&state->shortcuts, 5 + i, keys, sizeof keys);
        if (keys[0])
            snprintf(text, sizeof text, "%s (%s)", ws.name, keys);
        else
            snprintf(text, sizeof text, "%s", ws.name);
        // The index travels in the tag. The entries are rebuilt at each opening, so the indexes
        // match the list as it stood then.
        orv_gui_dropmenu_add_dynamic_entry(ctx, widget, text, 1000 + i, on_menu_entry, state);
    }
    orv_gui_dropmenu_add_dynamic_entry(ctx, widget, "Save the layout as...", 26, on_menu_entry, state);
    for (int i = 3; i < n; i++)
        if (workspace_get(&state->settings, i, &ws) == 0) {
            snprintf(text, 64, "Delete %s...", ws.name); // cut to 63 characters
            // Comes back to on_menu_entry as 2000 plus the index, which leads to the delete
            // question and not straight to the deletion.
            orv_gui_dropmenu_add_dynamic_entry(ctx, widget, text, 2000 + i, on_menu_entry, state);
        }
}

namespace {

// Returns the menu's widget id, or -1 if the menu or one of its entries could not be added. With a
// count of 0 the entries pointer is not read, so the Workspace menu passes null and relies on its
// on_open callback.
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

// Works on true arrays only. On a pointer it would divide the pointer's size and give a wrong
// count.
#define COUNT(a) (sizeof(a) / sizeof *(a))

} // namespace

// Needs the GUI context and shell->toolbar to exist already. Returns 0 when every widget was made
// and -1 otherwise; ids are stored in the shell as they are created, so after a failure some may
// be valid and others negative.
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
    // As a toggle, the button can stay pressed instead of springing back after a click.
    orv_gui_button_set_toggle_mode(ctx, shell->tasks_button, 1);
    return 0;
}
