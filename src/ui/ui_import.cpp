/* The Import window: its fields, the folder choosers and the start of an
   import. What happens to a started import (jobs, results, the outcome) is
   in ui_import_run.cpp. */
#include "ui/ui_import.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <allegro5/allegro_native_dialog.h>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_platform.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "ui/ui_import_private.h"
#include "ui/ui_loupe.h"
#include "ui/ui_place.h"
#include "ui/ui_tasks.h"

// Lets the user pick a source, a destination, an optional backup and a name pattern, then turns
// them into a background import task. The Import button reads the fields into a request, saves
// them as settings, checks the request by itself and against running imports, and then makes,
// records and starts the task. The Browse buttons and any other chooser of folders pass through
// ui_import_chosen. All state sits in import_ui: the widgets, one slot per import with its task
// and request, and the import the window follows. ui_import_build must succeed before the other
// entry points do anything.
UI_IMPORT import_ui;

namespace {

// A reference, so assigning to I, as the build does, resets the shared import_ui itself.
UI_IMPORT &I = import_ui;

// Unscaled sizes: a field spans 126 to 464, its button 470 to 550, which leaves the margin of 10
// at the right of 560.
const float W = 560, H = 182, MARGIN = 10, ROW = 22, LABEL_W = 110, FIELD_X = 126, FIELD_W = 338, BUTTON_X = 470,
            BUTTON_W = 80;

const char *const TIP_FROM =
    "Where the photographs are: a memory card or any folder. Its subfolders are searched too. Nothing on it is "
    "changed";
const char *const TIP_INTO = "Where they go, a folder per day they were taken: 2024/2024-05-17. Your Pictures "
                             "folder unless you choose another";
const char *const TIP_BACKUP =
    "A second copy, laid out the same way, ideally on another disk. Every copy is checked against the card";
const char *const TIP_NAME = "The file name, with the export's tokens: {name}, {date}, {datetime}, {camera}, "
                             "{seq:4}... Empty keeps the camera's names. The extension is kept";
const char *const TIP_GO = "Copy every photograph not already there, then open the folder of the last day";

void set_label(APP_STATE *state, const char *text)
{
    orv_gui_label_set_text(state->gui, I.status, text);
    orv_gui_mark_dirty(state->gui);
}

/* The source's last path component, for the task's title. */
void last_component(const char *path, char *out, size_t size)
{
    // Both kinds of separator count, and trailing ones are dropped first: /media/CARD/DCIM/ has
    // its length cut from 17 to 16, the start stops at 12, and the title is DCIM. An empty path
    // gives an empty title.
    size_t len = strlen(path);
    while (len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\'))
        len--;
    size_t start = len;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\')
        start--;
    if (start == len) // "/" alone
        start = 0;
    snprintf(out, size, "%.*s", (int)(len - start), path + start);
}

void read_request(APP_STATE *state, IMPORT_SETTINGS *request, int *ticked)
{
    ORV_GUI_CTX *ctx = state->gui;
    // The cleared request is what leaves the backup empty when its box is not ticked.
    memset(request, 0, sizeof *request);
    *ticked = orv_gui_checkbox_is_checked(ctx, I.backup_tick);
    snprintf(request->import_source, sizeof request->import_source, "%s", orv_gui_textarea_get_text(ctx, I.from));
    snprintf(request->import_base, sizeof request->import_base, "%s", orv_gui_textarea_get_text(ctx, I.into));
    // An empty import_backup stands for no backup from here on. The tick is handed back
    // separately, because a ticked box with an empty field would otherwise look the same as an
    // unticked one.
    if (*ticked)
        snprintf(request->import_backup, sizeof request->import_backup, "%s",
                 orv_gui_textarea_get_text(ctx, I.backup));
    snprintf(request->import_pattern, sizeof request->import_pattern, "%s", orv_gui_textarea_get_text(ctx, I.name));
}

/* Step 3: a running import that uses the same card or folders refuses. */
bool refused_by_running(APP_STATE *state, const IMPORT_SETTINGS *request)
{
    for (const UI_IMPORT_SLOT &slot : I.slots) {
        TASK_INFO info;
        // Passes over free slots, tasks that task_info cannot find and imports that have ended;
        // their folders no longer count.
        if (slot.task <= 0 || task_info(slot.task, &info) != 0 || !ui_import_task_running(&info))
            continue;
        // The slot keeps the request its import was started with, so later edits of the fields do
        // not affect the comparison.
        if (const char *what = ui_import_conflict(request, &slot.request)) {
            ui_tasks_refuse(state, "Import cancelled", &info, what);
            return true;
        }
    }
    return false;
}

void start_import(APP_STATE *state)
{
    IMPORT_SETTINGS request;
    int ticked = 0;
    read_request(state, &request, &ticked);
    APP_SETTINGS *st = &state->settings;
    // Saved before any check, so the fields are remembered even when the import is then refused.
    // Starting with the box unticked also empties the saved backup folder.
    snprintf(st->import_source, sizeof st->import_source, "%s", request.import_source);
    snprintf(st->import_base, sizeof st->import_base, "%s", request.import_base);
    snprintf(st->import_backup, sizeof st->import_backup, "%s", request.import_backup);
    snprintf(st->import_pattern, sizeof st->import_pattern, "%s", request.import_pattern);
    // A failed save is reported but does not hold up the import.
    if (app_settings_save(st) != 0)
        app_state_set_status(state, "the settings could not be saved");

    // This check, the one on running imports and the search for a slot all come before the task is
    // made, so their early returns have nothing to undo.
    if (const char *refusal = ui_import_refusal(&request, ticked)) {
        set_label(state, refusal);
        return;
    }
    if (refused_by_running(state, &request))
        return;
    UI_IMPORT_SLOT *slot = nullptr;
    for (UI_IMPORT_SLOT &s : I.slots)
        if (s.task == 0) {
            // A task number of 0 marks a slot as free; the first such slot is taken.
            slot = &s;
            break;
        }
    if (!slot) {
        set_label(state, "Too many imports at once; wait for one to end.");
        return;
    }
    char title[128];
    last_component(request.import_source, title, sizeof title);
    const int task = task_create(TASK_IMPORT, title);
    // The steps run left to right and stop at the first failure: the task must exist before its
    // batch is opened with its cancel flag, and the batch is opened before the import is prepared.
    // Whichever step fails, the same branch cleans up.
    if (task <= 0 || jobs_batch_open(task, task_cancel_flag(task)) != 0 || jobs_import_prepare(task, &request) != 0 ||
        task_add(task, request.import_source, nullptr) != 0) {
        // Without a task number nothing was opened, so there is nothing to take back.
        if (task > 0) {
            task_stop(task);
            jobs_export_close(task);
            task_forget_finished();
        }
        orv_log(LOG_ERR, "import: the task for %s could not be made", request.import_source);
        set_label(state, "The import could not be started.");
        return;
    }
    task_set_note(task, "looking for photographs");
    // The folder copied from is held with 0 and the folders copied into with 1. All holds are in
    // place before task_start.
    task_hold(task, request.import_source, 0);
    task_hold(task, request.import_base, 1);
    if (request.import_backup[0])
        task_hold(task, request.import_backup, 1);
    *slot = UI_IMPORT_SLOT();
    // The slot is filled once the task has been made, so a failed start leaves it free. It is
    // complete before the task starts, and a later import is compared with this request.
    slot->task = task;
    slot->request = request;
    task_start(task);
    // The window follows the newest import: from now on Stop acts on this task and not on one
    // started earlier.
    I.followed = task;
    // Back to the value the build gives them, so that counts from the import followed before do
    // not carry over.
    I.shown_done = I.shown_items = -1;
    set_label(state, "Looking for photographs...");
    ui_tasks_refresh(state);
}

void go_pressed(int widget, void *data)
{
    (void)widget;
    start_import(static_cast<APP_STATE *>(data));
}

void stop_pressed(int widget, void *data)
{
    (void)widget;
    auto *state = static_cast<APP_STATE *>(data);
    // The message appears when task_stop accepts the request; with no import followed, the button
    // does nothing.
    if (I.followed > 0 && task_stop(I.followed) == 0) {
        set_label(state, "Stopping after the photograph being copied...");
        ui_tasks_refresh(state);
    }
}

void close_pressed(int widget, void *data)
{
    (void)widget;
    // Closing hides the window and leaves the followed import alone; Stop is the button that ends
    // it.
    ui_import_close(static_cast<APP_STATE *>(data));
}

void closed_by_cross(int window, void *data)
{
    (void)window;
    ui_import_close(static_cast<APP_STATE *>(data));
}

// Maps a Browse button to its field, and any widget other than the first two to the backup, so it
// suits just those three buttons. browse_pressed uses the result as an array index, which needs
// the field constants to be 0, 1 and 2 in the order from, into, backup.
int field_of(int widget)
{
    if (widget == I.browse_from)
        return UI_IMPORT_FROM;
    if (widget == I.browse_into)
        return UI_IMPORT_INTO;
    return UI_IMPORT_BACKUP;
}

/* The system's folder chooser at the field's text; blocks until it closes. */
void browse_pressed(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    const int field = field_of(widget);
    const char *titles[] = {"Import from", "Import into", "Back up into"};
    const int ids[] = {I.from, I.into, I.backup};
    const char *start = orv_gui_textarea_get_text(state->gui, ids[field]);
    ALLEGRO_FILECHOOSER *chooser = nullptr;
    // The dialog addon is set up at the first use. If that fails, or the dialog cannot be created,
    // chooser stays null and both cases end in the same message.
    if (al_is_native_dialog_addon_initialized() || al_init_native_dialog_addon())
        chooser = al_create_native_file_dialog(start && start[0] ? start : nullptr, titles[field], "*.*",
                                               ALLEGRO_FILECHOOSER_FOLDER);
    if (!chooser) {
        orv_log(LOG_ERR, "cannot create the folder chooser");
        app_state_set_status(state, "the file chooser is unavailable on this system");
        return;
    }
    const char *path = nullptr;
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0)
        path = al_get_native_file_dialog_path(chooser, 0);
    // Called after a cancel too, with a null path, because the backup field reacts even then. It
    // has to come before the destroy, as the path belongs to the chooser.
    ui_import_chosen(state, field, path);
    al_destroy_native_file_dialog(chooser);
}

int add_field(APP_STATE *state, const char *label, size_t max, const char *placeholder, const char *tip, float y,
              float s, int *label_id)
{
    ORV_GUI_CTX *ctx = state->gui;
    // The backup row passes no label_id, since its checkbox stands where the label would be.
    if (label_id)
        *label_id = orv_gui_add_label(ctx, I.window, label, ORV_GUI_ALIGN_LEFT, MARGIN * s, y * s, LABEL_W * s,
                                      ROW * s);
    int id = orv_gui_add_textarea(ctx, I.window, 0, max, nullptr, nullptr, FIELD_X * s, y * s, FIELD_W * s, ROW * s);
    // A negative identifier is returned as it is; the build tests all of them together at its end.
    if (id >= 0) {
        if (placeholder)
            orv_gui_textarea_set_placeholder(ctx, id, placeholder);
        orv_gui_set_widget_tooltip(ctx, id, tip);
    }
    return id;
}

int add_button(APP_STATE *state, const char *caption, ORV_GUI_CLICK_CB on_click, const char *tip, float x, float y,
               float s)
{
    int id = orv_gui_add_button(state->gui, I.window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, state, x * s, y * s,
                                BUTTON_W * s, ROW * s);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

} // namespace

extern "C" int ui_import_build(APP_STATE *state)
{
    if (I.built) {
        orv_log(LOG_ERR, "ui_import_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // Starts from a fresh state, so nothing is left over from an earlier build that failed.
    I = UI_IMPORT();
    const float s = loupe_scale(state);
    I.window = orv_gui_add_window(ctx, "Import", 0, 0, W * s, H * s);
    if (I.window < 0)
        return -1;
    // The close button is added to the flags the window already has, so those are kept.
    orv_gui_window_set_flags(ctx, I.window, orv_gui_window_get_flags(ctx, I.window) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, I.window, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, I.window);
    // The title bar's height is added on top of H, so the rows keep the full 182 units below it.
    orv_gui_window_set_rect_axes(ctx, I.window, 0, 0, 0, 0, W * s, H * s + win->titlebar_h);
    orv_gui_window_set_close_callback(ctx, I.window, closed_by_cross, state);

    int from_label = -1, into_label = -1, name_label = -1;
    // Rows are 28 apart, 22 high with a gap of 6: they start at 10, 38, 66, 94, 122 and 150. The
    // last ends at 172, which leaves 10 of the height of 182.
    I.from = add_field(state, "From", 1023, "the card, or a folder", TIP_FROM, 10, s, &from_label);
    I.browse_from = add_button(state, "Browse", browse_pressed, nullptr, BUTTON_X, 10, s);
    I.into = add_field(state, "Into", 1023, nullptr, TIP_INTO, 38, s, &into_label);
    I.browse_into = add_button(state, "Browse", browse_pressed, nullptr, BUTTON_X, 38, s);
    I.backup_tick = orv_gui_add_checkbox(ctx, I.window, "Backup", 0, nullptr, nullptr, MARGIN * s, 66 * s,
                                         LABEL_W * s, ROW * s);
    I.backup = add_field(state, nullptr, 1023, nullptr, TIP_BACKUP, 66, s, nullptr);
    I.browse_backup = add_button(state, "Browse", browse_pressed, nullptr, BUTTON_X, 66, s);
    I.name = add_field(state, "Name", 127, "{name}: the camera's names", TIP_NAME, 94, s, &name_label);
    I.status = orv_gui_add_label(ctx, I.window, "", ORV_GUI_ALIGN_LEFT, MARGIN * s, 122 * s, 540 * s, ROW * s);
    // The three buttons stand 86 apart, 80 wide with a gap of 6, and the last lines up with the
    // Browse column.
    I.go = add_button(state, "Import", go_pressed, TIP_GO, 298, 150, s);
    I.stop = add_button(state, "Stop", stop_pressed, nullptr, 384, 150, s);
    I.close = add_button(state, "Close", close_pressed, nullptr, BUTTON_X, 150, s);
    const bool ok = from_label >= 0 && into_label >= 0 && name_label >= 0 && I.from >= 0 && I.into >= 0 &&
                    I.backup >= 0 && I.name >= 0 && I.browse_from >= 0 && I.browse_into >= 0 &&
                    I.browse_backup >= 0 && I.backup_tick >= 0 && I.status >= 0 && I.go >= 0 && I.stop >= 0 &&
                    I.close >= 0;
    // Closed before the result is looked at, so the window is hidden whether or not the build
    // succeeded.
    orv_gui_close_window(ctx, I.window);
    if (!ok)
        return -1;
    orv_gui_set_widget_tooltip(ctx, I.backup_tick, TIP_BACKUP);
    orv_gui_label_set_truncate(ctx, I.status, ORV_GUI_TRUNCATE_END);
    I.followed = 0;
    I.shown_done = I.shown_items = -1;
    // Set last: after a failed build it stays unset, and the entry points that test it turn
    // callers away.
    I.built = 1;
    return 0;
}

extern "C" void ui_import_open(APP_STATE *state, const char *source, int start)
{
    (void)start;
    if (!I.built || !state || !state->gui)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    const APP_SETTINGS *st = &state->settings;
    // A source given by the caller wins over the one saved from the last import.
    orv_gui_textarea_set_text(ctx, I.from, source && source[0] ? source : st->import_source);
    char pictures[1024] = "";
    // The saved folder comes first, then the system's Pictures folder; if that cannot be found
    // either, the field is left empty.
    if (st->import_base[0])
        snprintf(pictures, sizeof pictures, "%s", st->import_base);
    else if (vrel_platform_pictures_dir(pictures, sizeof pictures) != 0)
        pictures[0] = '\0';
    orv_gui_textarea_set_text(ctx, I.into, pictures);
    orv_gui_textarea_set_text(ctx, I.backup, st->import_backup);
    // The tick is not stored on its own: a saved backup folder means ticked, an empty one
    // unticked.
    orv_gui_checkbox_set_checked(ctx, I.backup_tick, st->import_backup[0] != '\0');
    orv_gui_textarea_set_text(ctx, I.name, st->import_pattern);
    TASK_INFO info;
    // The status line is cleared unless the followed import is still running, so reopening the
    // window midway keeps its message.
    if (!(I.followed > 0 && task_info(I.followed, &info) == 0 && ui_import_task_running(&info)))
        orv_gui_label_set_text(ctx, I.status, "");
    ui_place_centred(state, I.window);
    orv_gui_open_window(ctx, I.window);
    orv_gui_focus_window(ctx, I.window);
    orv_gui_set_focus(ctx, I.from);
    orv_gui_mark_dirty(ctx);
}

extern "C" void ui_import_close(APP_STATE *state)
{
    if (!I.built || !state || !state->gui)
        return;
    orv_gui_close_window(state->gui, I.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_import_is_open(APP_STATE *state)
{
    return I.built && state && state->gui && orv_gui_window_is_open(state->gui, I.window) ? 1 : 0;
}

extern "C" void ui_import_relayout(APP_STATE *state)
{
    if (I.built && state && state->gui)
        ui_place_centred(state, I.window);
}

extern "C" int ui_import_window(void)
{
    return I.built ? I.window : -1;
}

extern "C" int ui_import_widget(int which)
{
    if (!I.built)
        return -1;
    // The order must match the widget constants in the private header, as which is used directly
    // as the index.
    const int ids[UI_IMPORT_WIDGETS] = {I.from,          I.into,        I.backup, I.name, I.browse_from,
                                        I.browse_into,   I.browse_backup, I.backup_tick, I.status,
                                        I.go,            I.stop,        I.close};
    return which >= 0 && which < UI_IMPORT_WIDGETS ? ids[which] : -1;
}

extern "C" void ui_import_chosen(APP_STATE *state, int field, const char *path)
{
    // The range test also guards the ids array below, which has exactly the three fields.
    if (!I.built || !state || !state->gui || field < UI_IMPORT_FROM || field > UI_IMPORT_BACKUP)
        return;
    const int ids[] = {I.from, I.into, I.backup};
    // A null or empty path, as after a cancelled chooser, leaves the field's text as it was.
    if (path && path[0])
        orv_gui_textarea_set_text(state->gui, ids[field], path);
    // Choosing a backup folder means wanting one, even when the chooser was cancelled.
    if (field == UI_IMPORT_BACKUP)
        orv_gui_checkbox_set_checked(state->gui, I.backup_tick, 1);
    orv_gui_mark_dirty(state->gui);
}
