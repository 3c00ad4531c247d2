/* The Models window. Downloading, checking and storing are the model
   store's; this window only starts Model download tasks and reports. The
   task list is read through TASK_INFO copies, so a task that moved on
   between a look and a press is judged again at the press. */
#include "ui/ui_models.h"

#include <stdio.h>
#include <string.h>


#include <allegro5/allegro_font.h>

#include "orv_common.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_models_private.h"
#include "ui/ui_tasks.h"
#include "ui/ui_tool_window.h"

namespace {

// Sizes before scaling. Across the window the buttons start at 8, 126, 244 and 502, the last being
// Close, set from the right edge.
const float W = 620, MARGIN = 8, ROW = 24, BUTTON_W = 110;
// Indexed by a model's role number, so the order here is fixed by those numbers; role_name answers
// "?" for a number outside the list.
const char *const ROLE_NAMES[] = {"subject and background", "sky", "noise reduction", "AI Auto", "closed eyes"};

// Ids of the window's widgets, -1 until made. on_button tells its buttons apart by comparing
// against them, and built becomes 1 only when the build has succeeded.
struct Models {
    int built = 0;
    int window = -1, runtime_label = -1, gpu_box = -1, model_list = -1, detail_label = -1, mirror_field = -1;
    int fetch_button = -1, remove_button = -1, licence_button = -1, close_button = -1, message_label = -1;
};

Models mw;

bool ready(const APP_STATE *state)
{
    return mw.built && state && state->gui;
}

const char *role_name(int role)
{
    return role >= 0 && role < (int)(sizeof ROLE_NAMES / sizeof ROLE_NAMES[0]) ? ROLE_NAMES[role] : "?";
}

const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

// A stopped task still counts while an item is in flight, since that work has not let go of its
// file yet: stopped with in_flight 1 is unfinished, with 0 it is done.
bool unfinished(const TASK_INFO &info)
{
    return info.state != TASK_FINISHED && !(info.state == TASK_STOPPED && info.in_flight == 0);
}

// Works because fill adds the rows in the store's order, so row i is model i. Sorting or filtering
// the list would break this link. Callers must be ready for null when nothing is selected.
const MODEL_INFO *selected_model(APP_STATE *state)
{
    return model_store_at(orv_gui_listbox_get_selected(state->gui, mw.model_list));
}

void say(APP_STATE *state, const char *text)
{
    orv_gui_label_set_text(state->gui, mw.message_label, text);
    orv_gui_mark_dirty(state->gui);
}

void show_detail(APP_STATE *state)
{
    const MODEL_INFO *model = selected_model(state);
    if (!model) {
        orv_gui_label_set_text(state->gui, mw.detail_label, "Select a model.");
        return;
    }
    char size[32], text[1024];
    ui_models_size_text(ui_models_bytes(model), size, sizeof size);
    const char *note = text_or_empty(model_store_note(model));
    // An address in the settings takes the place of the model's own, so the text names the mirror
    // when one is set.
    const char *source =
        text_or_empty(state->settings.models_source[0] ? state->settings.models_source : model->address);
    // The note and the address are cut to 200 and 300 bytes at a character boundary, so one long
    // field cannot push out the rest or leave half a character.
    snprintf(text, sizeof text, "%s, %s, licence %s.%s%.*s From %.*s", text_or_empty(model->name), size,
             text_or_empty(model->licence), note[0] ? " " : "", orv_str_utf8_cut(note, 200), note,
             orv_str_utf8_cut(source, 300), source);
    // Wrapping adds line breaks, hence the room beyond the size of text.
    char lines[sizeof text + 64];
    ui_tool_wrap_text(state->gui, mw.detail_label, text, lines, sizeof lines);
    orv_gui_label_set_text(state->gui, mw.detail_label, lines);
}

// Rebuilds the whole list from the store and the task list. Nothing is cached between calls, so it
// has to be called after each change that a row should show.
void fill(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    orv_gui_label_set_text(ctx, mw.runtime_label, text_or_empty(model_runtime_status()));
    // Read before the list is cleared, because clearing would lose the selection; it is put back
    // once the rows exist again.
    int chosen = orv_gui_listbox_get_selected(ctx, mw.model_list);
    orv_gui_listbox_clear(ctx, mw.model_list);
    const int n = model_store_count();
    for (int i = 0; i < n; i++) {
        const MODEL_INFO *model = model_store_at(i);
        char size[32], row[400];
        ui_models_size_text(ui_models_bytes(model), size, sizeof size);
        // The running download is asked about first, so a model already in the store but being
        // fetched again reads "fetching...".
        const char *where = ui_models_fetching(model->key, nullptr) ? "fetching..."
                            : model_store_state(model)              ? "here"
                                                                    : "not fetched";
        snprintf(row, sizeof row, "%s - %s - %s - %s", text_or_empty(model->name), role_name(model->role), size,
                 where);
        orv_gui_listbox_add_item(ctx, mw.model_list, row);
    }
    // With no selection, or one past the end of the list, the first row is chosen. An empty store
    // leaves nothing selected, and show_detail then asks for a model.
    if (chosen < 0 || chosen >= n)
        chosen = 0;
    if (n > 0)
        orv_gui_listbox_set_selected(ctx, mw.model_list, chosen, 1);
    show_detail(state);
    orv_gui_mark_dirty(ctx);
}

/* A changed mirror address goes to the settings file at once. */
void keep_mirror(APP_STATE *state)
{
    const char *text = orv_gui_textarea_get_text(state->gui, mw.mirror_field);
    // Unchanged text returns early, so calling this at each button press does not write the
    // settings file each time.
    if (!text || strcmp(text, state->settings.models_source) == 0)
        return;
    snprintf(state->settings.models_source, sizeof state->settings.models_source, "%s", text);
    // The new address is already in the settings in memory, so a failed save is only logged and
    // the address still serves until the program ends.
    if (app_settings_save(&state->settings) != 0)
        orv_log(LOG_ERR, "the models' mirror address could not be saved");
}

void remove_model(APP_STATE *state, const MODEL_INFO *model)
{
    TASK_INFO task;
    // Removal is refused while the file is being downloaded or an unfinished export still needs
    // it. Whichever test succeeds has filled task, which the refusal uses to name the task in the
    // way.
    if (ui_models_fetching(model->key, &task) || model_needed_by_export(model->key, &task)) {
        ui_tasks_refuse(state, "Remove cancelled", &task, "this model");
        return;
    }
    char text[200];
    const char *name = text_or_empty(model->name);
    // Both formats take the same length and name, so only the wording depends on the result.
    snprintf(text, sizeof text, model_store_remove(model) == 0 ? "%.*s removed" : "%.*s could not be removed",
             orv_str_utf8_cut(name, 150), name);
    say(state, text);
    fill(state);
    // The adjustment panel is told even after a failed removal, as the list above is, so that both
    // follow what the store now reports.
    ui_adjust_sync_models(state);
}

void on_button(int widget, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    // Close is handled before the rest because it needs no selected model, and ui_models_close
    // saves the mirror address itself.
    if (widget == mw.close_button) {
        ui_models_close(state);
        return;
    }
    // Must come before the fetch below, so that an address just typed is in the settings when the
    // download starts.
    keep_mirror(state);
    const MODEL_INFO *model = selected_model(state);
    if (!model) {
        say(state, "select a model first");
        return;
    }
    if (widget == mw.licence_button) {
        if (!model->licence_address || orv_open_with_default(model->licence_address) != 0)
            say(state, "could not open the licence");
    } else if (widget == mw.remove_button) {
        remove_model(state, model);
    } else if (widget == mw.fetch_button && ui_models_fetch(state, model) == 0) {
        char size[32], text[300];
        ui_models_size_text(ui_models_bytes(model), size, sizeof size);
        snprintf(text, sizeof text, "fetching %.*s, %s...", orv_str_utf8_cut(text_or_empty(model->name), 150),
                 text_or_empty(model->name), size);
        say(state, text);
        fill(state);
    }
}

void on_select(int, int, int, void *user)
{
    show_detail(static_cast<APP_STATE *>(user));
    orv_gui_mark_dirty(static_cast<APP_STATE *>(user)->gui);
}

// The choice is stored, handed to the runtime and then saved, so it holds for this session even
// when the settings file cannot be written.
void on_gpu(int, int checked, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    state->settings.models_gpu = checked ? 1 : 0;
    model_runtime_set_gpu(state->settings.models_gpu);
    if (app_settings_save(&state->settings) != 0)
        orv_log(LOG_ERR, "the models' graphics card choice could not be saved");
    say(state, checked ? "the graphics card is used for models opened from now on"
                       : "the processor is used for models opened from now on");
}

void on_cross(int, void *user)
{
    ui_models_close(static_cast<APP_STATE *>(user));
}

/* A task's item that is the model: the running one, else the first waiting. */
bool task_item_is(const TASK_INFO &info, const char *id)
{
    // An item in flight decides the answer alone; the queue is looked at only when nothing runs.
    // The id compared is the model's key, which ui_models_fetch adds as the task's item.
    if (info.in_flight > 0 && info.current_item[0])
        return strcmp(info.current_item, id) == 0;
    char path[1024];
    int version = 0;
    return task_queued_at(info.id, 0, path, sizeof path, &version) == 0 && strcmp(path, id) == 0;
}

int add_button(APP_STATE *state, const char *caption, const char *tip, float x, float y, float w)
{
    const float s = ui_tool_scale(state);
    const int id = orv_gui_add_button(state->gui, mw.window, caption, 0, on_button, state, x * s, y * s, w * s,
                                      ROW * s);
    // A null tip, as passed for Close, leaves the button without a tooltip.
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

} // namespace

/* ---- what a row shows ---- */

extern "C" int64_t ui_models_bytes(const MODEL_INFO *model)
{
    if (!model)
        return 0;
    // For a model kept as a member of a larger file, the member's size is counted and not that of
    // the file around it. A separate data file is added: a member of 200 MB with 50 MB of data
    // gives 250 MB.
    const int64_t file = model->member ? model->member_size : model->size;
    return file + (model->data_file ? model->data_size : 0);
}

extern "C" void ui_models_size_text(int64_t bytes, char *out, size_t size)
{
    // Units of 1024 * 1024 bytes, with one decimal only below 10: 5242880 bytes read "5.0 MB",
    // fifty times as many "250 MB".
    const double mb = (double)bytes / (1024.0 * 1024.0);
    snprintf(out, size, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
}

// The list is at least four rows high, so a short store does not shrink the window: 2 models give
// 4 rows, 7 give 7.
int ui_models_list_rows(int n)
{
    return n < 4 ? 4 : n;
}

// Returns the id of the first unfinished export that uses the model, or 0. out is optional and is
// written only on a match.
int model_needed_by_export(const char *id, TASK_INFO *out)
{
    if (!id || !*id)
        return 0;
    TASK_INFO info;
    for (int i = 0; task_info_at(i, &info) == 0; i++) {
        if (info.kind != TASK_EXPORT || !unfinished(info))
            continue;
        // The item being exported has left the queue, so it is checked through the task's current
        // label, and the waiting ones through their edits.
        bool needs = info.in_flight > 0 && strcmp(info.current_label, id) == 0;
        EDIT_PARAMS edit;
        // The loop ends at the first edit whose denoise model matches; an edit that cannot be read
        // does not count as a need.
        for (int n = 0; !needs && n < info.queued; n++)
            needs = task_queued_edit(info.id, n, &edit) == 1 && strcmp(edit.denoise_model, id) == 0;
        if (needs) {
            if (out)
                *out = info;
            return info.id;
        }
    }
    return 0;
}

/* ---- entry points ---- */

extern "C" int ui_models_build(APP_STATE *state)
{
    // A second build would make another window and lose the ids of the first.
    if (mw.built) {
        orv_log(LOG_ERR, "ui_models_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), m = MARGIN, inner = W - 2 * MARGIN;
    // The height is fixed here from the number of models at build time; fill changes the rows
    // later, not the list's size.
    const float list_h = ROW * (float)ui_models_list_rows(model_store_count());
    // Each position is built on the one before, so a new row moves what follows. With four list
    // rows: list 72, detail 176, caption 256, field 288, buttons 320, message 352, and a window
    // 384 high.
    const float y_list = m + 2 * (ROW + m), y_detail = y_list + list_h + m, y_caption = y_detail + 3 * ROW + m;
    const float y_field = y_caption + ROW + m, y_buttons = y_field + ROW + m, y_message = y_buttons + ROW + m;
    Models w;
    mw = w;
    mw.window = ui_tool_window_make(state, "Models", W, y_message + ROW + m);
    if (mw.window < 0)
        return -1;
    auto label = [&](const char *text, int align, float y, float h) {
        return orv_gui_add_label(ctx, mw.window, text, align, m * s, y * s, inner * s, h * s);
    };
    mw.runtime_label = label("", ORV_GUI_ALIGN_LEFT, m, ROW);
    mw.gpu_box = orv_gui_add_checkbox(ctx, mw.window, "Use the graphics card when the runtime can",
                                      state->settings.models_gpu != 0, on_gpu, state, m * s, (m + ROW + m) * s,
                                      inner * s, ROW * s);
    mw.model_list = orv_gui_add_listbox(ctx, mw.window, ORV_GUI_SELECT_SINGLE, on_select, state, m * s, y_list * s,
                                        inner * s, list_h * s);
    mw.detail_label = label("", ORV_GUI_ALIGN_LEFT, y_detail, 3 * ROW);
    // The caption's text does not change later, so its id is kept only for the failure check
    // below.
    const int caption = label("Fetch from, empty for each model's own release", ORV_GUI_ALIGN_LEFT, y_caption, ROW);
    mw.mirror_field = orv_gui_add_textarea(ctx, mw.window, 0, 1023, nullptr, nullptr, m * s, y_field * s,
                                           inner * s, ROW * s);
    mw.fetch_button = add_button(state, "Fetch",
                                 "Download the selected model into the cache, in the background, and check it. "
                                 "Nothing is downloaded until you press this.",
                                 m, y_buttons, BUTTON_W);
    mw.remove_button = add_button(state, "Remove", "Delete the selected model from the cache", 2 * m + BUTTON_W,
                                  y_buttons, BUTTON_W);
    mw.licence_button = add_button(state, "Licence", "Open the model's licence in the browser",
                                   3 * m + 2 * BUTTON_W, y_buttons, BUTTON_W);
    mw.close_button = add_button(state, "Close", nullptr, W - m - BUTTON_W, y_buttons, BUTTON_W);
    mw.message_label = label("", ORV_GUI_ALIGN_LEFT, y_message, ROW);
    orv_gui_close_window(ctx, mw.window);
    if (mw.runtime_label < 0 || mw.gpu_box < 0 || mw.model_list < 0 || mw.detail_label < 0 || caption < 0 ||
        mw.mirror_field < 0 || mw.fetch_button < 0 || mw.remove_button < 0 || mw.licence_button < 0 ||
        mw.close_button < 0 || mw.message_label < 0) {
        // One missing widget fails the build. Resetting the ids keeps ready() false, so the entry
        // points leave the window alone.
        mw = w;
        return -1;
    }
    orv_gui_set_widget_tooltip(ctx, mw.gpu_box,
                               "Run the models on the graphics card when ONNX Runtime was built for it (MIGraphX or "
                               "ROCm for AMD, CUDA for NVIDIA, DirectML on Windows). The processor takes over "
                               "whenever the card fails. A model already loaded stays where it is until the "
                               "program is started again.");
    orv_gui_set_widget_tooltip(ctx, mw.mirror_field,
                               "A mirror holding the same files under the same names. Each file is still checked "
                               "against the SHA-256 this program knows, wherever it comes from.");
    orv_gui_textarea_set_placeholder(ctx, mw.mirror_field, "https://mirror.example.org/models/");
    // The title bar's cross goes through ui_models_close like the Close button, so an address
    // typed in the field is kept either way.
    orv_gui_window_set_close_callback(ctx, mw.window, on_cross, state);
    mw.built = 1;
    return 0;
}

extern "C" void ui_models_open(APP_STATE *state)
{
    if (!ready(state))
        return;
    ORV_GUI_CTX *ctx = state->gui;
    // The field and the box are set from the settings at each opening, and the last message is
    // cleared, so the window does not show leftovers from an earlier visit.
    orv_gui_textarea_set_text(ctx, mw.mirror_field, state->settings.models_source);
    orv_gui_checkbox_set_checked(ctx, mw.gpu_box, state->settings.models_gpu != 0);
    orv_gui_label_set_text(ctx, mw.message_label, "");
    fill(state);
    ui_tool_window_centre(state, mw.window);
    orv_gui_open_window(ctx, mw.window);
    orv_gui_focus_window(ctx, mw.window);
    orv_gui_mark_dirty(ctx);
}

extern "C" void ui_models_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    // Has to precede the closing: text typed without pressing another button would otherwise not
    // reach the settings.
    keep_mirror(state);
    orv_gui_close_window(state->gui, mw.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_models_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, mw.window) ? 1 : 0;
}

extern "C" int ui_models_window(void)
{
    return mw.built ? mw.window : -1;
}

extern "C" void ui_models_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, mw.window);
}

// Returns the id of the task fetching the model, which is above 0 and so doubles as a yes, or 0
// for none. out may be null and is left untouched when nothing matches.
extern "C" int ui_models_fetching(const char *id, TASK_INFO *out)
{
    if (!id || !*id)
        return 0;
    TASK_INFO info;
    for (int i = 0; task_info_at(i, &info) == 0; i++) {
        if (info.kind == TASK_MODEL && unfinished(info) && task_item_is(info, id)) {
            if (out)
                *out = info;
            return info.id;
        }
    }
    return 0;
}

extern "C" int ui_models_fetch(APP_STATE *state, const MODEL_INFO *model)
{
    if (!state || !model || !model->key)
        return -1;
    TASK_INFO held;
    // Asked again at the press, since the row may show an older state. Two tasks for one key would
    // download the same file twice.
    if (ui_models_fetching(model->key, &held)) {
        ui_tasks_refuse(state, "Fetch cancelled", &held, "this model's file");
        return -1;
    }
    const int task = task_create(TASK_MODEL, model->name);
    // The order matters: the task needs its item before it starts. && stops at the first failure,
    // and the clean-up below then deals with a task that was created but does not run.
    if (task > 0 && task_add(task, model->key, nullptr) == 0 && task_start(task) == 0)
        return 0;
    if (task > 0) {
        // Stopped first, so that the task counts as ended when the finished ones are forgotten and
        // does not linger in the task list.
        task_stop(task);
        task_forget_finished();
    }
    app_state_set_status(state, "the model could not be fetched: the download did not start");
    return -1;
}

extern "C" int ui_models_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    // 0 leaves the result to other handlers. A model's result is claimed with 1 even when the
    // window was not built.
    if (!result || result->kind != JOB_MODEL)
        return 0;
    if (!ready(state))
        return 1;
    char text[400];
    if (result->ok) {
        snprintf(text, sizeof text, "%.*s fetched and checked", orv_str_utf8_cut(result->text, 60), result->text);
    } else {
        // The cuts bound the line: 60 bytes of name, 18 of fixed text and 250 of message make 328,
        // within the 400 available.
        snprintf(text, sizeof text, "%.*s was not fetched: %.*s", orv_str_utf8_cut(result->text, 60), result->text,
                 orv_str_utf8_cut(result->message, 250), result->message);
        TASK_INFO info;
        // A task that was stopped gets no notice of its own, only the message line and the status.
        // If the task can no longer be looked up, the failure is treated as a real one and
        // notified.
        const bool stopped = result->task > 0 && task_info(result->task, &info) == 0 && info.state == TASK_STOPPED;
        if (!stopped)
            ui_confirm_notify(state, "A model was not fetched", result->message);
    }
    orv_gui_label_set_text(state->gui, mw.message_label, text);
    app_state_set_status(state, text);
    // A closed window needs no refresh here, because ui_models_open fills the list again.
    if (ui_models_is_open(state))
        fill(state);
    return 1;
}
