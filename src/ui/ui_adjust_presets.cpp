/* The Presets and History sections of the panel: saved looks applied to the
   open photograph or to the browser's selection, every state of the undo
   history with what changed in it, and the snapshots the sidecar keeps.
   The presets belong to the preset module, the history and snapshots to the
   develop view; the panel only lists them and hands the choices on.

   Contents: presets (list, apply, selection, save) - history list - snapshots
   - build, members and layout - buttons, sync and tick. */
#include <stdio.h>
#include <string.h>

#include <new>

#include "orv_gui_text.h"
#include "orv_hash.h"
#include "orv_list.h"
#include "orv_log.h"
#include "preset/preset.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"

// Connects three lists of the panel to the modules that own their data, with the widget ids and
// caches kept in the shared adj record. Building creates the widgets, filling and layout finish
// them, and from then on button presses and list choices come in through the callbacks. A choice
// that changes the edit goes to the develop view first, and ui_adjust_sync then brings the panel
// back in line. In the other direction, the tick refills the history and snapshot lists, but only
// when a serial, a hash or a key shows that something changed. Names that wait for a yes are
// parked in file-level buffers until the answer comes.
char pending_preset[80];

namespace {

const uint64_t HISTORY_SEED = 24301;
// Must not exceed the 64 entries of history_text and history_hash in ADJ_PANEL, which are indexed
// up to this bound.
const int HISTORY_SHOWN = 64;
const int SNAPSHOTS_SHOWN = 32;

const char *const TIP_PRESET = "Apply a saved look. The crop and rotation of this photograph are kept.";
const char *const TIP_HISTORY = "Every change since the photograph was opened, newest at the top. Click one to go "
                                "back to it; the ones above stay until the next change";
const char *const TIP_SNAPSHOTS = "Edits kept by name. Click one to put the photograph back to it, as one undo step";
const char *const TIP_TAKE = "Keep the edit as it is now as a snapshot, under the name beside, in the photograph's "
                             "sidecar";
const char *const TIP_DELETE = "Forget the snapshot selected above. The edit is not touched";

/* The preset being applied over a selection: too large for the stack. */
EDIT_PARAMS preset;

/* A save waiting for the answer to "Replace?": the name and the
   adjustments it was asked for. */
char replacing_name[64];
// A full copy, so edits made while the question is open do not alter what gets saved.
EDIT_PARAMS replacing;

APP_STATE *app_of(void *user)
{
    return (APP_STATE *)user;
}

/* ---- Presets ---------------------------------------------------------- */

void on_preset_chosen(int, int index, void *user)
{
    APP_STATE *app = app_of(user);
    // Entry 0 is the "Preset..." line and not a look, so putting the combo back to it below
    // applies nothing.
    if (adj.syncing || index <= 0 || !app || !app->gui)
        return;
    const char *name = orv_gui_combobox_get_item_text(app->gui, adj.preset_combo, index);
    // The name is used again after apply_preset, which syncs the panel on success, so it is held
    // here and not in the combo's text.
    char copy[80];
    snprintf(copy, sizeof copy, "%s", name ? name : "");
    if (apply_preset(app, copy))
        return;
    // Removed or spoilt since the list was filled: showing its name would
    // claim a look that was never applied.
    if (ui_develop_params()) {
        // Reported only with a photograph open. Without one apply_preset refuses whatever the name
        // is, and blaming the preset would mislead.
        char text[128];
        snprintf(text, sizeof text, "no preset called %s", copy);
        app_state_set_status(app, text);
    }
    orv_gui_combobox_set_selected(app->gui, adj.preset_combo, 0);
}

/* A refusal names its reason; the name stays in the field, so it can be
   mended and saved again. */
void say_not_saved(APP_STATE *app, const char *why)
{
    char text[192];
    snprintf(text, sizeof text, "the preset could not be saved: %s", why);
    app_state_set_status(app, text);
}

void write_preset(APP_STATE *app, const char *name, const EDIT_PARAMS *edit)
{
    const int code = preset_save(name, edit);
    if (code != PRESET_OK) {
        // Only a bad name has a more exact reason to give; other codes, or a name without a stated
        // problem, fall back to the module's general text.
        const char *problem = code == PRESET_EBADNAME ? preset_name_problem(name) : nullptr;
        say_not_saved(app, problem ? problem : preset_strerror(code));
        return;
    }
    // The field is emptied only after a successful write. The combo is then refilled so the new
    // name can be chosen, which also returns it to entry 0.
    orv_gui_textarea_set_text(app->gui, adj.preset_name, "");
    reload_presets(app);
    char text[128];
    snprintf(text, sizeof text, "Preset \"%s\" saved", name);
    app_state_set_status(app, text);
}

void on_replace_preset(APP_STATE *app, void *)
{
    if (app && replacing_name[0])
        write_preset(app, replacing_name, &replacing);
    // Cleared after use, since write_preset reads the name from this very buffer. An empty name
    // also makes a repeated yes do nothing.
    replacing_name[0] = 0;
}

// Saves at once under a new name, or parks name and adjustments in the replacing pair and asks
// first. The field is left alone while the question is open; write_preset empties it if the save
// goes through.
void save_preset(APP_STATE *app)
{
    const char *typed = orv_gui_textarea_get_text(app->gui, adj.preset_name);
    if (!ui_develop_params())
        return;
    char name[64];
    const char *problem = preset_name_trim(typed, name, sizeof name);
    if (problem) {
        say_not_saved(app, problem);
        return;
    }
    // The copy is on the heap and owned here, so each path below deletes it. An open edit was
    // checked above, which leaves lack of memory as the reason for a null.
    EDIT_PARAMS *copy = open_copy();
    if (!copy) {
        say_not_saved(app, preset_strerror(PRESET_EIO));
        return;
    }
    if (!preset_exists(name)) {
        write_preset(app, name, copy);
        delete copy;
        return;
    }
    // Another look is stored under that name: replaced only when the user says so.
    replacing = *copy;
    delete copy;
    snprintf(replacing_name, sizeof replacing_name, "%s", name);
    char text[256];
    snprintf(text, sizeof text,
             "A preset called \"%s\" is saved already. Saving replaces its adjustments with these; the old ones "
             "cannot be brought back.",
             name);
    ui_confirm_ask(app, "Replace a preset?", text, "Replace", on_replace_preset, nullptr, nullptr, nullptr);
    // Cancel answers nothing: no earlier "saved" may stand for this save.
    snprintf(text, sizeof text, "a preset called \"%s\" is there already", name);
    app_state_set_status(app, text);
}

/* ---- History ---------------------------------------------------------- */

uint64_t state_hash(const EDIT_PARAMS *state)
{
    // Hashes the bytes of the record as they lie and keeps the first half of the digest. A null
    // state gives 0. The result serves only to notice change between two fills of the list, so it
    // is never stored outside the panel's record.
    uint64_t digest[2] = {0, 0};
    if (state)
        MurmurHash3_x64_128(state, sizeof *state, HISTORY_SEED, digest);
    return digest[0];
}

void on_history_selected(int, int index, int selected, void *user)
{
    APP_STATE *app = app_of(user);
    // history_depth is the depth recorded when the list was last filled, so the row is judged
    // against what the user saw. With 5 states, row 0 becomes state 5 - 1 - 0 = 4, the newest, and
    // row 4 becomes state 0, the photograph as opened.
    if (adj.syncing || !selected || !app || index < 0 || index >= adj.history_depth)
        return;
    // The list is newest first.
    if (ui_develop_history_goto(app, adj.history_depth - 1 - index))
        ui_adjust_sync(app);
}

/* ---- Snapshots -------------------------------------------------------- */

void on_snapshot_selected(int, int index, int selected, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !selected || !app)
        return;
    // The row number is passed on as the snapshot's index, so the list must keep the order in
    // which sidecar_snapshots gives the names.
    if (ui_develop_snapshot_apply(app, index))
        ui_adjust_sync(app);
}

void take_snapshot(APP_STATE *app)
{
    const char *typed = orv_gui_textarea_get_text(app->gui, adj.snapshot_name);
    // A negative answer means nothing was kept, and the typed name then stays for another try.
    if (ui_develop_snapshot_take(app, typed ? typed : "") >= 0)
        orv_gui_textarea_set_text(app->gui, adj.snapshot_name, "");
    // Forced, because a new snapshot changes neither the path nor the version, and the key in
    // reload_snapshots would call the list current.
    reload_snapshots(app, 1);
}

void delete_snapshot(APP_STATE *app)
{
    const int chosen = orv_gui_listbox_get_selected(app->gui, adj.snapshot_list);
    if (chosen < 0)
        app_state_set_status(app, "select the snapshot to delete in the list first");
    else
        ui_develop_snapshot_remove(app, chosen);
    reload_snapshots(app, 1);
}

/* ---- Build ------------------------------------------------------------ */

int text_field(APP_STATE *app, size_t bytes, const char *placeholder)
{
    // Position and width are provisional; the layout functions place the widget later.
    const float s = adj_scale(app);
    const int id = orv_gui_add_textarea(app->gui, adj.window, 0, bytes, nullptr, app, 0, 0, 100 * s, 22 * s);
    if (id >= 0 && placeholder)
        orv_gui_textarea_set_placeholder(app->gui, id, placeholder);
    return id;
}

int make_list(APP_STATE *app, ORV_GUI_SELECT_CB on_select, float height, const char *tip)
{
    const float s = adj_scale(app);
    const int id = orv_gui_add_listbox(app->gui, adj.window, ORV_GUI_SELECT_SINGLE, on_select, app, 0, 0, 100 * s,
                                       height * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// Creates the six widgets of the History section and checks their ids together at the end. The
// same six are listed in adjust_history_members, so a widget added here has to be added there and
// in the layout too.
int build_history(APP_STATE *app)
{
    adj.history_list = make_list(app, on_history_selected, 220, TIP_HISTORY);
    adj.snapshot_label = block_label(app, "Snapshots");
    adj.snapshot_list = make_list(app, on_snapshot_selected, 110, TIP_SNAPSHOTS);
    adj.snapshot_name = text_field(app, 47, "snapshot name");
    adj.snapshot_take = block_button(app, "Take", TIP_TAKE);
    adj.snapshot_delete = block_button(app, "Delete snapshot", TIP_DELETE);
    for (int id : {adj.history_list, adj.snapshot_label, adj.snapshot_list, adj.snapshot_name, adj.snapshot_take,
                   adj.snapshot_delete})
        if (id < 0) {
            orv_log(LOG_ERR, "cannot create the history controls");
            return -1;
        }
    return 0;
}

/* A name field with its button at the right end, 70 wide; the offset after. */
float field_and_button(APP_STATE *app, const BLOCK_METRICS &m, int section, int field, int button, float o)
{
    const float button_w = 70 * m.s;
    // The field takes what the button and one gap leave. With a scale of 1, CW 300 and G 6, the
    // field is 300 - 70 - 6 = 224 wide and the button starts 230 after the margin, so both end at
    // the column's right edge.
    block_place(app, section, field, m.M, o, m.CW - button_w - m.G, m.R);
    block_place(app, section, button, m.M + m.CW - button_w, o, button_w, m.R);
    return o + m.R + m.G;
}

} // namespace

/* ---- Presets: the module's entry points --------------------------------- */

void reload_presets(APP_STATE *app)
{
    if (!app || !app->gui || adj.preset_combo < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    orv_gui_combobox_clear(ctx, adj.preset_combo);
    orv_gui_combobox_add_item(ctx, adj.preset_combo, "Preset...");
    // Without a list, or when the presets cannot be read, the combo still holds "Preset..." alone.
    // The names follow from index 1 on.
    LIST *names = new_generic_list(-1);
    if (names && preset_list(names) == PRESET_OK)
        for (LIST_NODE *n = names->start; n; n = n->next)
            orv_gui_combobox_add_item(ctx, adj.preset_combo, (const char *)n->ptr);
    if (names)
        list_destroy(&names);
    orv_gui_combobox_set_selected(ctx, adj.preset_combo, 0);
}

int apply_preset(APP_STATE *app, const char *name)
{
    if (!app || !name || !name[0] || !ui_develop_params())
        return 0;
    // Both records are on the heap because of their size. The open edit is not touched until the
    // preset has loaded, so a failure leaves it as it was, and deleting a null pointer at the end
    // is harmless.
    EDIT_PARAMS *loaded = new (std::nothrow) EDIT_PARAMS;
    EDIT_PARAMS *copy = open_copy();
    const bool ok = loaded && copy && preset_load(name, loaded) == PRESET_OK;
    if (ok) {
        preset_apply(loaded, copy);
        // The look asks for an automatic lens but names no profile, so one is looked up for the
        // open photograph before the edit is handed over. Done later, it would fall outside this
        // undo step.
        if (copy->lens_auto && !copy->lens_profile_name[0])
            apply_resolved_lens(copy);
        ui_develop_set_params(app, copy, 10);
        ui_adjust_sync(app);
    }
    delete loaded;
    delete copy;
    return ok ? 1 : 0;
}

void preset_frame(EDIT_PARAMS *edit, void *user)
{
    // Runs once per photograph with the same loaded preset, which it only reads; each photograph's
    // own edit is the target.
    if (edit && user)
        preset_apply((const EDIT_PARAMS *)user, edit);
}

void preset_on_selection(APP_STATE *app, const char *name)
{
    if (!app)
        return;
    char text[160];
    if (!name || preset_load(name, &preset) != PRESET_OK) {
        snprintf(text, sizeof text, "no preset called %s", name ? name : "");
        flash_status(app, text);
        return;
    }
    // The running nudge is dropped and the history sealed on both sides of the change, so that the
    // preset does not run together with the edits before or after it.
    adjust_forget_nudge();
    ui_develop_seal_history();
    const int count = ui_browser_edit_selection(app, preset_frame, &preset, 10);
    ui_develop_seal_history();
    ui_adjust_sync(app);
    char what[96], said[400];
    // Also the start of the final message: with the name Warm and a count of 3 it reads "Preset
    // Warm on 3 photographs", with 1 "Preset Warm on 1 photograph".
    snprintf(what, sizeof what, "Preset %s on", name);
    // When the browser has something to say about photographs left alone, its text goes on the
    // status line and replaces the plain count.
    if (ui_browser_left_alone_text(what, count, said, sizeof said)) {
        app_state_set_status(app, said);
        return;
    }
    snprintf(text, sizeof text, "%s %d photograph%s", what, count, count == 1 ? "" : "s");
    flash_status(app, text);
}

void on_preset_selection(APP_STATE *app, void *)
{
    // The name is taken into a local copy and the shared one cleared before any work, so a second
    // answer finds nothing to apply.
    char name[sizeof pending_preset];
    snprintf(name, sizeof name, "%s", pending_preset);
    pending_preset[0] = 0;
    if (name[0])
        preset_on_selection(app, name);
}

/* ---- History and snapshots: the module's entry points ------------------ */

void reload_history(APP_STATE *app)
{
    if (!app || !app->gui || adj.history_list < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const EDIT_HISTORY *h = ui_develop_history();
    const int serial = edit_history_serial(h), depth = edit_history_depth(h);
    const int position = h ? edit_history_position(h) : -1;
    // Called on each tick while the section is open, so an unchanged serial and depth must end it
    // here, before any state is hashed.
    if (h && serial == adj.history_serial && depth == adj.history_depth)
        return;
    adj.history_serial = serial;
    if (depth <= 0) {
        orv_gui_listbox_clear(ctx, adj.history_list);
        adj.history_depth = adj.history_cached = depth;
        return;
    }
    const int shown = depth < HISTORY_SHOWN ? depth : HISTORY_SHOWN;
    uint64_t hash[HISTORY_SHOWN];
    for (int j = 0; j < shown; j++)
        hash[j] = state_hash(edit_history_state(h, j));
    if (adj.history_cached <= 0 || hash[0] != adj.history_hash[0])
        snprintf(adj.history_text[0], sizeof adj.history_text[0], "Opened");
    // Text k tells what changed from state k - 1 to state k, so it is rewritten when either hash
    // differs or k was not cached. If 5 states are cached and a step back to state 2 is followed
    // by a new change, 4 states remain: texts 1 and 2 are kept and only text 3 is described again.
    for (int k = 1; k < shown; k++)
        if (k >= adj.history_cached || hash[k] != adj.history_hash[k] || hash[k - 1] != adj.history_hash[k - 1])
            edit_params_describe_change(edit_history_state(h, k - 1), edit_history_state(h, k),
                                        adj.history_text[k], sizeof adj.history_text[k]);
    // Stored only after the comparison above, which needs the hashes of the previous fill.
    memcpy(adj.history_hash, hash, sizeof hash[0] * (size_t)shown);
    adj.history_cached = adj.history_depth = depth;
    // Newest at the top; the number is the state's, counted from 1.
    block_refill(ctx, adj.history_list, shown, [&](int i, char *text, size_t size) {
        char line[80];
        // With 3 states, row 0 shows "3." and text 2, and row 2 shows "1. Opened".
        snprintf(line, sizeof line, "%d. %s", shown - i, adj.history_text[shown - 1 - i]);
        snprintf(text, size, "%s", line);
    });
    if (position >= 0)
        block_select_row(ctx, adj.history_list, depth - 1 - position);
}

void reload_snapshots(APP_STATE *app, int force)
{
    if (!app || !app->gui || adj.snapshot_list < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const char *path = ui_develop_path();
    const bool open = ui_develop_params() && path;
    char key[sizeof adj.snapshot_key];
    // The key joins path and version, such as "a.raw#2", so another version of the same photograph
    // also refills the list. With nothing open it is "#0", which lets the list be cleared once and
    // not on every tick.
    snprintf(key, sizeof key, "%s#%d", open ? path : "", open ? ui_develop_version() : 0);
    const bool same = strcmp(key, adj.snapshot_key) == 0;
    if (!open) {
        if (force || !same) {
            snprintf(adj.snapshot_key, sizeof adj.snapshot_key, "%s", key);
            orv_gui_listbox_clear(ctx, adj.snapshot_list);
        }
        return;
    }
    if (!force && same)
        return;
    snprintf(adj.snapshot_key, sizeof adj.snapshot_key, "%s", key);
    char names[SNAPSHOTS_SHOWN][SIDECAR_NAME_SIZE];
    const int count = sidecar_snapshots(path, names, SNAPSHOTS_SHOWN);
    // A negative count, from a sidecar that could not be read, is shown as an empty list. The row
    // texts come straight from the local names array, so the refill has to finish before this
    // function returns.
    block_refill(ctx, adj.snapshot_list, count < 0 ? 0 : count, [&](int i, char *text, size_t size) {
        snprintf(text, size, "%s", names[i][0] ? names[i] : "Snapshot");
    });
}

/* ---- The panel's hooks --------------------------------------------------- */

int adjust_presets_build(APP_STATE *app)
{
    // The history widgets come first, and a failure there stops the build before any preset
    // control exists.
    if (build_history(app) != 0)
        return -1;
    const float s = adj_scale(app);
    adj.preset_combo = orv_gui_add_combobox(app->gui, adj.window, on_preset_chosen, app, 0, 0, 100 * s, 22 * s);
    adj.preset_name = text_field(app, 63, nullptr);
    adj.preset_save = block_button(app, "Save", "Save these adjustments as a preset");
    if (adj.preset_combo < 0 || adj.preset_name < 0 || adj.preset_save < 0) {
        orv_log(LOG_ERR, "cannot create the preset controls");
        return -1;
    }
    return 0;
}

void adjust_presets_fill(APP_STATE *app)
{
    if (adj.preset_combo < 0)
        return;
    orv_gui_textarea_set_placeholder(app->gui, adj.preset_name, "preset name");
    orv_gui_set_widget_tooltip(app->gui, adj.preset_combo, TIP_PRESET);
    orv_gui_set_widget_tooltip(app->gui, adj.preset_name, "What to call the preset");
    reload_presets(app);
}

void adjust_history_members(void)
{
    for (int id : {adj.history_list, adj.snapshot_label, adj.snapshot_list, adj.snapshot_name, adj.snapshot_take,
                   adj.snapshot_delete})
        block_member(SEC_HISTORY, id);
}

float adjust_presets_layout(APP_STATE *app, float o)
{
    // Controls that were not built take no room: the offset goes back unchanged. The history
    // layout does the same.
    if (adj.preset_combo < 0)
        return o;
    const BLOCK_METRICS m = block_metrics(app);
    block_place(app, SEC_PRESETS, adj.preset_combo, m.M, o, m.CW, m.R);
    return field_and_button(app, m, SEC_PRESETS, adj.preset_name, adj.preset_save, o + m.R + m.G);
}

float adjust_history_layout(APP_STATE *app, float o)
{
    if (adj.history_list < 0)
        return o;
    const BLOCK_METRICS m = block_metrics(app);
    // The list heights 220 and 110 repeat those given in build_history, and each is used again to
    // advance the offset, so they have to change together.
    block_place(app, SEC_HISTORY, adj.history_list, m.M, o, m.CW, 220 * m.s);
    o += 220 * m.s + m.G;
    block_place(app, SEC_HISTORY, adj.snapshot_label, m.M, o, m.CW, m.L);
    o += m.L;
    block_place(app, SEC_HISTORY, adj.snapshot_list, m.M, o, m.CW, 110 * m.s);
    o = field_and_button(app, m, SEC_HISTORY, adj.snapshot_name, adj.snapshot_take, o + 110 * m.s + m.G);
    block_place(app, SEC_HISTORY, adj.snapshot_delete, m.M, o, m.CW, m.R);
    return o + m.R + m.G;
}

int adjust_presets_button(APP_STATE *app, int widget)
{
    // Ids stay -1 until a widget is built, so a negative widget would otherwise match a missing
    // button.
    if (widget < 0 || !app || !app->gui || adj.preset_save < 0)
        return 0;
    if (widget == adj.preset_save)
        save_preset(app);
    else if (widget == adj.snapshot_take)
        take_snapshot(app);
    else if (widget == adj.snapshot_delete)
        delete_snapshot(app);
    else
        return 0;
    // Reached only when one of the three buttons was handled; for any other widget the 0 above
    // tells the caller it was not theirs.
    orv_gui_mark_dirty(app->gui);
    return 1;
}

void adjust_history_sync(APP_STATE *app)
{
    adjust_history_tick(app);
}

void adjust_history_tick(APP_STATE *app)
{
    // open_sections holds one bit per section, and SEC_HISTORY is 12, so bit 12 is tested. A
    // folded section costs nothing, and since the caches keep their old values meanwhile, the
    // first tick after it opens picks up whatever changed.
    if (!adj.built || !app || !app->gui || !(adj.open_sections >> SEC_HISTORY & 1))
        return;
    reload_history(app);
    reload_snapshots(app, 0);
}
