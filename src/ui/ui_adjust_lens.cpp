/* The lens profile (Optics), camera profile (Colour) and model noise
   reduction (Detail) blocks of the panel: where a photograph's corrections
   come from rather than how strong they are. Each change is a copy of the
   open edit handed to the develop view with its change kind. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "app/app_settings.h"
#include "app/vrel_jobs.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "lens/lens_profile.h"
#include "model/model_denoise.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "orv_gui_text.h"
#include "orv_list.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/st_lens.h"
#include "raw/raw_open.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_models.h"

namespace {

// The change kinds passed with each stored edit. The profile combo and both of its checkboxes
// share KIND_DCP. The selection path in ui_adjust_keys.cpp passes 13 as a plain number for lens
// changes, so the two must stay equal.
enum { KIND_LENS = 13, KIND_DCP = 29, KIND_DENOISE = 34 };

const char *const AI_MODEL = "seplut-fivek-srgb";
// Part of the stored-name lookup as well as a label: on_dcp_chosen strips it from the item text,
// and sync_dcp puts it back to find the item, so each must use this same string.
const char *const DCP_PREFIX = "Camera profile: ";
const char *const NO_RUNTIME = "this needs ONNX Runtime, which is not installed: see View > Models...";
const char *const TIP_LENS = "Where the lens correction comes from: nothing, whatever matches the lens in the file, "
                             "or one saved profile";
const char *const TIP_DCP = "How the camera's colours are turned into real ones. Automatic uses a DCP camera profile "
                            "made for this camera when one is installed or imported (Settings), and the camera "
                            "matrix otherwise. A DCP can also shift hues and saturations a matrix cannot.";
const char *const TIP_LOOK = "Apply the DCP's look table, the rendering style its maker added on top of the colour "
                             "itself. Only some DCPs have one.";
const char *const TIP_CURVE = "Use the DCP's own tone curve instead of this program's base curve. Adobe's profiles "
                              "carry a contrasty one; RawTherapee's none.";
const char *const TIP_MODEL = "Noise reduction by a model, on this computer (View > Models... fetches it). One marked "
                              "export is too slow for the view: it is applied on export, and Preview shows it on a "
                              "piece.";
const char *const TIP_STRENGTH = "How much of the model's result is used. Each model starts at its own strength\n\n"
                                 "Double click to put it back. Arrow keys and the wheel nudge it; how far is in View > "
                                 "Settings.";
const char *const TIP_PREVIEW = "For a model too slow to show while editing: a square of the photograph at the middle "
                                "of the view, before and after the model, as the export will make it. Takes a few "
                                "seconds.";

/* A copy of the open edit (the record is large, so not on the stack). */
EDIT_PARAMS *open_copy(void)
{
    // Null means either no photograph or no memory. The caller owns the copy and must either pass
    // it to store or delete it.
    const EDIT_PARAMS *open = ui_develop_params();
    EDIT_PARAMS *copy = open ? new (std::nothrow) EDIT_PARAMS : nullptr;
    if (copy)
        *copy = *open;
    return copy;
}

/* The start of every change of these blocks: the app and a copy of the open
   edit, or null while syncing or without a photograph. */
EDIT_PARAMS *change_of(void *user, APP_STATE **app)
{
    *app = (APP_STATE *)user;
    // adjust_lens_sync raises syncing while it writes to the widgets. A callback set off by such a
    // write stops here instead of storing the edit's own values again as a new change.
    if (adj.syncing || !*app || !(*app)->gui)
        return nullptr;
    return open_copy();
}

// Takes over the copy and frees it, so the caller must not use the pointer afterwards.
void store(APP_STATE *app, EDIT_PARAMS *copy, int kind)
{
    ui_develop_set_params(app, copy, kind);
    delete copy;
}

/* Sensor data, not an already rendered picture. */
bool is_raw(const RAW_IMAGE *raw)
{
    return raw && raw->bayer;
}

/* ---- Lens ---- */

void identity_lens(EDIT_PARAMS *edit)
{
    // Gives the edit the default correction without a profile name. Callers set lens_auto
    // themselves, after this.
    EDIT_LENS lens;
    edit_lens_defaults(&lens);
    lens_profile_apply(&lens, nullptr, edit);
}

} // namespace

// Finds the profile that fits the open photograph's camera, lens, focal length and aperture, and
// applies it. The facts come from the open file, so edit must belong to that photograph. Returns 0
// without applying anything for a null edit, no open file, an already rendered picture or no
// match.
int apply_resolved_lens(EDIT_PARAMS *edit)
{
    const RAW_IMAGE *raw = ui_develop_raw();
    EDIT_LENS lens;
    char name[LENS_PROFILE_NAME_SIZE] = "";
    if (!edit || !raw || raw->rendered ||
        lens_profile_resolve(raw->make, raw->model, raw->lens, &lens, name, sizeof name, raw->focal, raw->aperture) !=
            0)
        return 0;
    lens_profile_apply(&lens, name, edit);
    return 1;
}

namespace {

void on_lens_chosen(int, int index, void *user)
{
    APP_STATE *app;
    EDIT_PARAMS *copy = change_of(user, &app);
    if (!copy)
        return;
    // Entries 0 and 1 are the fixed ones from reload_lens_profiles, and a negative index is
    // treated like entry 0. Saved profiles begin at 2.
    if (index <= 0) {
        identity_lens(copy);
        copy->lens_auto = 0;
    } else if (index == 1) {
        // Automatic stays on even when nothing matches: the correction falls back to the defaults,
        // and the label can then say that no profile fitted.
        copy->lens_auto = 1;
        if (!apply_resolved_lens(copy))
            identity_lens(copy);
    } else {
        LENS_PROFILE *profile = new (std::nothrow) LENS_PROFILE;
        const char *name = orv_gui_combobox_get_item_text(app->gui, adj.lens_combo, index);
        // The item's text is the key the profile is loaded by, so saved names must stand in the
        // combo without a prefix. On failure the open edit keeps its old correction, and deleting
        // a null profile does nothing.
        if (!profile || !name || lens_profile_load(name, profile) != LENS_PROFILE_OK) {
            delete profile;
            delete copy;
            return;
        }
        lens_profile_apply(&profile->correction, profile->name, copy);
        copy->lens_auto = 0;
        delete profile;
    }
    store(app, copy, KIND_LENS);
    refresh_lens_label(app);
}

// Saves the open edit's lens sliders under the typed name, together with the lens and camera they
// were set for. Without a name or an open photograph it does nothing.
void save_lens(APP_STATE *app)
{
    const char *typed = orv_gui_textarea_get_text(app->gui, adj.lens_name);
    const RAW_IMAGE *raw = ui_develop_raw();
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!typed || !typed[0] || !raw || !edit)
        return;
    LENS_PROFILE *profile = new (std::nothrow) LENS_PROFILE;
    if (!profile)
        return;
    lens_profile_defaults(profile);
    // The limit of 95 is the one the text field was created with in build_lens.
    snprintf(profile->name, sizeof profile->name, "%.*s", orv_str_utf8_cut(typed, 95), typed);
    snprintf(profile->lens, sizeof profile->lens, "%.*s", orv_str_utf8_cut(raw->lens, 95), raw->lens);
    snprintf(profile->camera, sizeof profile->camera, "%.*s", orv_str_utf8_cut(raw->model, 95), raw->model);
    // Lets the profile serve nearby focal lengths: one saved at 50 mm covers 45 to 55 mm. Without
    // a known focal length the range stays as lens_profile_defaults left it.
    if (raw->focal > 0) {
        profile->focal_min = 0.9f * raw->focal;
        profile->focal_max = 1.1f * raw->focal;
    }
    st_lens_sliders_to_profile(edit, &profile->correction);
    const int saved = lens_profile_save(profile);
    // Freed before the result is tested, so both ways out release it.
    delete profile;
    // The typed name stays in the field after a failed save, so it can be tried again.
    if (saved != LENS_PROFILE_OK)
        return;
    orv_gui_textarea_set_text(app->gui, adj.lens_name, "");
    // The reload leaves the combo on entry 0, so the sync has to follow to select what the open
    // edit really uses.
    reload_lens_profiles(app);
    adjust_lens_sync(app);
    app_state_set_status(app, "lens profile saved");
}

void sync_lens(APP_STATE *app, const EDIT_PARAMS *edit)
{
    int item = 0;
    // Tested before the name, because an automatic match may have filled in a name as well and the
    // combo should still show the automatic entry.
    if (edit->lens_auto) {
        item = 1;
    } else if (edit->lens_profile_name[0]) {
        const int n = orv_gui_combobox_get_count(app->gui, adj.lens_combo);
        // Starts behind the two fixed entries and stops at the first match, since item is then no
        // longer 0. A name that is not in the list leaves entry 0 selected.
        for (int i = 2; i < n && item == 0; i++) {
            const char *text = orv_gui_combobox_get_item_text(app->gui, adj.lens_combo, i);
            if (text && strcmp(text, edit->lens_profile_name) == 0)
                item = i;
        }
    }
    orv_gui_combobox_set_selected(app->gui, adj.lens_combo, item);
    refresh_lens_label(app);
}

/* ---- Camera profile ---- */

void on_dcp_chosen(int, int index, void *user)
{
    APP_STATE *app;
    // app is set only when change_of runs. A negative index skips that call, and the null copy
    // then returns before app is read.
    EDIT_PARAMS *copy = index < 0 ? nullptr : change_of(user, &app);
    if (!copy)
        return;
    // The stored forms are "builtin" for the camera matrix, "icc:" and a name for an ICC profile,
    // and the bare name for a DCP. sync_dcp reads the same forms back, so the two must change
    // together.
    if (index <= 1) {
        snprintf(copy->dcp_profile, sizeof copy->dcp_profile, "%s", index == 0 ? "" : "builtin");
    } else {
        const char *text = orv_gui_combobox_get_item_text(app->gui, adj.dcp_combo, index);
        const size_t n = strlen(DCP_PREFIX);
        if (!text || strncmp(text, DCP_PREFIX, n) != 0) {
            delete copy;
            return;
        }
        const char *rest = text + n;
        // Choosing "Camera profile: ICC Foo" stores "icc:Foo". The limit of 123 leaves room for
        // the four characters of "icc:" within the 127 allowed for a DCP name.
        if (strncmp(rest, "ICC ", 4) == 0) {
            const char *icc = rest + 4;
            snprintf(copy->dcp_profile, sizeof copy->dcp_profile, "icc:%.*s", orv_str_utf8_cut(icc, 123), icc);
        } else {
            snprintf(copy->dcp_profile, sizeof copy->dcp_profile, "%.*s", orv_str_utf8_cut(rest, 127), rest);
        }
    }
    store(app, copy, KIND_DCP);
}

void on_dcp_toggled(int widget, int checked, void *user)
{
    APP_STATE *app;
    EDIT_PARAMS *copy = change_of(user, &app);
    if (!copy)
        return;
    // Serves both checkboxes and tells them apart by widget. The look table is stored the other
    // way round: a ticked box gives dcp_no_look 0.
    if (widget == adj.dcp_look)
        copy->dcp_no_look = checked ? 0 : 1;
    else
        copy->dcp_tone_curve = checked ? 1 : 0;
    store(app, copy, KIND_DCP);
}

void sync_dcp(APP_STATE *app, const EDIT_PARAMS *edit)
{
    ORV_GUI_CTX *ctx = app->gui;
    int item = 0;
    if (strcmp(edit->dcp_profile, "builtin") == 0) {
        item = 1;
    } else if (edit->dcp_profile[0]) {
        char wanted[160];
        const bool icc = strncmp(edit->dcp_profile, "icc:", 4) == 0;
        const char *name = icc ? edit->dcp_profile + 4 : edit->dcp_profile;
        // Rebuilds the item text as reload_dcp_list writes it: "icc:Foo" becomes "Camera profile:
        // ICC Foo".
        snprintf(wanted, sizeof wanted, "%s%s%.*s", DCP_PREFIX, icc ? "ICC " : "", orv_str_utf8_cut(name, 127), name);
        // The dcp_count profiles follow two fixed entries. A stored profile that is not listed for
        // this camera leaves the automatic entry selected, but the edit itself is not changed
        // here.
        for (int i = 2; i < 2 + adj.dcp_count && item == 0; i++) {
            const char *text = orv_gui_combobox_get_item_text(ctx, adj.dcp_combo, i);
            if (text && strcmp(text, wanted) == 0)
                item = i;
        }
    }
    orv_gui_combobox_set_selected(ctx, adj.dcp_combo, item);
    orv_gui_checkbox_set_checked(ctx, adj.dcp_look, edit->dcp_no_look == 0);
    orv_gui_checkbox_set_checked(ctx, adj.dcp_curve, edit->dcp_tone_curve != 0);
}

/* ---- Model noise reduction ---- */

void on_fetch_answer(APP_STATE *app, void *user)
{
    MODEL_INFO *model = (MODEL_INFO *)user;
    // The status below is only for a fetch that ui_models_fetch accepted with 0.
    if (!app || !model || ui_models_fetch(app, model) != 0)
        return;
    const char *name = model->name ? model->name : model->key;
    char size[32], text[200];
    ui_models_size_text(ui_models_bytes(model), size, sizeof size);
    snprintf(text, sizeof text, "fetching %.*s, %s...", orv_str_utf8_cut(name, 100), name, size);
    app_state_set_status(app, text);
}

void ask_fetch(APP_STATE *app, const MODEL_INFO *model)
{
    const char *name = model->name ? model->name : model->key;
    // A source set in the settings is named ahead of the model's own address, so the question
    // tells the user which one applies.
    const char *source = app->settings.models_source[0] ? app->settings.models_source : model->address;
    if (!source)
        source = "nowhere known";
    char title[160], size[32], text[512];
    snprintf(title, sizeof title, "Fetch %.*s?", orv_str_utf8_cut(name, 100), name);
    ui_models_size_text(ui_models_bytes(model), size, sizeof size);
    snprintf(text, sizeof text,
             "This noise reduction model is not on this computer yet: %s, licence %s, from %.*s. The "
             "photograph keeps the choice and is cleaned once it is here.",
             size, model->licence ? model->licence : "unknown", orv_str_utf8_cut(source, 200), source);
    // The model's record goes along as the callback's user pointer, so it has to stay valid until
    // the question is answered.
    ui_confirm_ask(app, title, text, "Fetch", on_fetch_answer, (void *)model, nullptr, nullptr);
}

void on_denoise_strength(int, double value, void *user)
{
    APP_STATE *app;
    EDIT_PARAMS *copy = change_of(user, &app);
    if (!copy)
        return;
    // The slider shows how much of the model's result is used, while the edit stores the
    // remainder: a strength of 70 is kept as 30. sync_denoise turns it round again.
    copy->denoise_keep = (float)(100.0 - value);
    store(app, copy, KIND_DENOISE);
    // Brings the percentage in the label into line with the slider.
    adjust_lens_sync(app);
}

void sync_denoise(APP_STATE *app, const EDIT_PARAMS *edit)
{
    ORV_GUI_CTX *ctx = app->gui;
    int item = 0;
    // Entry 0 is "off", so combo entry j goes with id j - 1. A model that is not in the list
    // leaves item at 0, which also disables the slider and the preview button below.
    for (int j = 1; j <= adj.denoise_count; j++)
        if (strcmp(adj_denoise_id(j - 1), edit->denoise_model) == 0)
            item = j;
    orv_gui_combobox_set_selected(ctx, adj.denoise_model, item);
    const float strength = 100.0f - edit->denoise_keep;
    // The default follows the chosen model, so a double click goes back to that model's own
    // strength and not to one fixed number.
    orv_gui_slider_set_default(ctx, adj.denoise_strength, model_denoise_strength(edit->denoise_model));
    orv_gui_slider_set_value(ctx, adj.denoise_strength, strength);
    char label[64];
    snprintf(label, sizeof label, "Model strength %.0f%%", strength);
    orv_gui_label_set_text(ctx, adj.denoise_label, label);
    orv_gui_set_widget_enabled(ctx, adj.denoise_strength, item > 0);
    // The preview is offered only for a model that is not run live in the view.
    orv_gui_set_widget_enabled(ctx, adj.denoise_preview, item > 0 && !model_denoise_live(edit->denoise_model));
}

// Starts the preview as a job and reports at once; the result does not come back through this
// function.
void preview_denoise(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    const char *path = ui_develop_path();
    if (!edit || !path || !path[0] || !edit->denoise_model[0]) {
        app_state_set_status(app, "choose a model first");
        return;
    }
    float x = 0.5f, y = 0.5f;
    // Without a centre from the view the middle of the photograph is used. Both values are set
    // again, whatever the failed call left in them.
    if (!ui_develop_view_centre(&x, &y))
        x = y = 0.5f;
    app_state_set_status(app, jobs_submit_denoise_preview(path, edit, x, y) == 0
                                  ? "developing the piece and running the model..."
                                  : "the preview could not be started");
}

/* ---- Build ---- */

char denoise_keys[8][EDIT_MODEL_NAME_SIZE];
/* The make and model the camera profile combo was filled for. */
char dcp_key[208];

// The size given here is only a start, as the layout functions set the real rectangle through
// adj_place. A negative id is handed back as it is, and the builders test for it. make_checkbox
// and make_button work the same way.
int make_combo(APP_STATE *app, ORV_GUI_CHOICE_CB on_pick, const char *tip)
{
    const float s = adj_scale(app);
    int id = orv_gui_add_combobox(app->gui, adj.window, on_pick, app, 0, 0, 100 * s, 22 * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// Wired to on_dcp_toggled, so it suits only the two camera profile checkboxes.
int make_checkbox(APP_STATE *app, const char *label, int checked, const char *tip)
{
    const float s = adj_scale(app);
    int id = orv_gui_add_checkbox(app->gui, adj.window, label, checked, on_dcp_toggled, app, 0, 0, 100 * s, 22 * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// The buttons share on_button as their handler; adjust_lens_button tells the ones made here apart
// by widget id.
int make_button(APP_STATE *app, const char *label, const char *tip)
{
    const float s = adj_scale(app);
    int id = orv_gui_add_button(app->gui, adj.window, label, ORV_GUI_BUTTON_ROUNDED, on_button, app, 0, 0, 100 * s,
                                22 * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

int build_lens(APP_STATE *app)
{
    const float s = adj_scale(app);
    adj.lens_combo = make_combo(app, on_lens_chosen, TIP_LENS);
    adj.lens_name = orv_gui_add_textarea(app->gui, adj.window, 0, 95, nullptr, app, 0, 0, 100 * s, 22 * s);
    adj.lens_save = make_button(app, "Save lens", "Save these four sliders as a profile for this lens");
    adj.lens_label = orv_gui_add_label(app->gui, adj.window, "Profile: none", ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s,
                                       22 * s);
    // The ids are tested together before the first use, so the calls below can rely on all four
    // controls.
    if (adj.lens_combo < 0 || adj.lens_name < 0 || adj.lens_save < 0 || adj.lens_label < 0)
        return -1;
    orv_gui_textarea_set_placeholder(app->gui, adj.lens_name, "lens profile name");
    orv_gui_set_widget_tooltip(app->gui, adj.lens_name, "What to call the lens profile");
    orv_gui_label_set_truncate(app->gui, adj.lens_label, 1);
    // Saved lens profiles do not depend on the photograph, so this combo can be filled at once,
    // unlike the camera profile combo.
    reload_lens_profiles(app);
    return 0;
}

// Leaves the combo without entries, because they depend on the camera. adjust_lens_sync fills it
// through reload_dcp_list.
int build_dcp(APP_STATE *app)
{
    adj.dcp_combo = make_combo(app, on_dcp_chosen, TIP_DCP);
    adj.dcp_look = make_checkbox(app, "Look table", 1, TIP_LOOK);
    adj.dcp_curve = make_checkbox(app, "Tone curve", 0, TIP_CURVE);
    if (adj.dcp_combo < 0 || adj.dcp_look < 0 || adj.dcp_curve < 0)
        return -1;
    dcp_key[0] = 1; // a dummy key no photograph has, so the first fill happens
    dcp_key[1] = 0;
    adj.dcp_count = 0;
    return 0;
}

int build_denoise(APP_STATE *app)
{
    const float s = adj_scale(app);
    ORV_GUI_CTX *ctx = app->gui;
    adj.denoise_model = make_combo(app, on_denoise_model, TIP_MODEL);
    adj.denoise_label = orv_gui_add_label(ctx, adj.window, "Model strength 100%", ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s,
                                          18 * s);
    adj.denoise_strength = orv_gui_add_slider(ctx, adj.window, ORV_GUI_SLIDER_RANGE, on_denoise_strength, app, 0, 0,
                                              100 * s, 22 * s, 0, 100, 100);
    adj.denoise_preview = make_button(app, "Preview the model on a piece", TIP_PREVIEW);
    if (adj.denoise_model < 0 || adj.denoise_label < 0 || adj.denoise_strength < 0 || adj.denoise_preview < 0)
        return -1;
    orv_gui_slider_set_default(ctx, adj.denoise_strength, 100);
    orv_gui_slider_set_value_visible(ctx, adj.denoise_strength, 0);
    orv_gui_set_widget_tooltip(ctx, adj.denoise_strength, TIP_STRENGTH);
    if (orv_gui_combobox_add_item(ctx, adj.denoise_model, "Model noise reduction: off") < 0)
        return -1;
    adj.denoise_count = 0;
    // denoise_keys has eight places, so at most eight models are offered; the bound protects that
    // array.
    for (int i = 0; i < model_store_count() && adj.denoise_count < 8; i++) {
        const MODEL_INFO *row = model_store_at(i);
        // The store holds models for other uses too; only noise reduction models that have a key
        // are listed.
        if (!row || row->role != MODEL_ROLE_DENOISE || !row->key)
            continue;
        const char *name = row->name ? row->name : row->key;
        char text[160];
        snprintf(text, sizeof text, "Model: %.*s%s", orv_str_utf8_cut(name, 120), name,
                 model_denoise_live(row->key) ? "" : " (export)");
        if (orv_gui_combobox_add_item(ctx, adj.denoise_model, text) < 0)
            return -1;
        // Combo entry n + 1, denoise_keys[n] and denoise_ids[n] belong together. The count rises
        // only after the item has been added and both arrays filled, so the three stay in step.
        snprintf(denoise_keys[adj.denoise_count], sizeof denoise_keys[0], "%s", row->key);
        adj.denoise_ids[adj.denoise_count] = i;
        adj.denoise_count++;
    }
    orv_gui_combobox_set_selected(ctx, adj.denoise_model, 0);
    // With the combo on "off" there is nothing to adjust or preview; sync_denoise enables both
    // controls once a model is chosen.
    orv_gui_set_widget_enabled(ctx, adj.denoise_strength, 0);
    orv_gui_set_widget_enabled(ctx, adj.denoise_preview, 0);
    return 0;
}

/* ---- Layout ---- */

struct Box {
    float s, M, G, R, L, CW;
};

// Works out the sizes the layout functions share, afresh on each call, so a new panel width or
// scale takes effect at the next layout.
Box box_of(APP_STATE *app)
{
    Box b;
    b.s = adj_scale(app);
    b.M = 8 * b.s, b.G = 4 * b.s, b.R = 22 * b.s, b.L = 18 * b.s;
    // The width left for controls. At scale 1 a panel 300 wide gives 300 - 16 - 14 = 270. The 14
    // does not grow with the scale, and the lower bound of 1 keeps a very narrow panel from giving
    // a negative width.
    b.CW = fmaxf(1, adj.panel_rect[2] - 2 * b.M - 14);
    return b;
}

} // namespace

// Never returns null, even for an index out of range, so sync_denoise can pass the result straight
// to strcmp.
const char *adj_denoise_id(int j)
{
    return j >= 0 && j < adj.denoise_count ? denoise_keys[j] : "";
}

void adj_place(APP_STATE *app, int section, int widget, float x, float offset, float w, float h)
{
    if (widget < 0 || !app || !app->gui)
        return;
    // The height within the section goes to the section list as an offset, so the rectangle itself
    // is given y 0. Both calls are needed to place a control.
    orv_gui_widget_set_rect(app->gui, widget, x, 0, w, h);
    orv_gui_sectionlist_set_widget_offset(adj.sections, section, widget, offset);
}

void refresh_lens_label(APP_STATE *app)
{
    if (!app || !app->gui || adj.lens_label < 0)
        return;
    const EDIT_PARAMS *edit = ui_develop_params();
    char text[160] = "Profile: none";
    // A name is shown whether it was matched or chosen by hand. Only automatic without a name
    // means that the search found nothing.
    if (edit && edit->lens_profile_name[0])
        snprintf(text, sizeof text, "Profile: %.*s", orv_str_utf8_cut(edit->lens_profile_name, 120),
                 edit->lens_profile_name);
    else if (edit && edit->lens_auto)
        snprintf(text, sizeof text, "Profile: none matched this lens");
    orv_gui_label_set_text(app->gui, adj.lens_label, text);
}

void reload_lens_profiles(APP_STATE *app)
{
    if (!app || !app->gui || adj.lens_combo < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    orv_gui_combobox_clear(ctx, adj.lens_combo);
    // These two entries must stay first and in this order: on_lens_chosen, sync_lens and
    // adjust_lens_choose refer to them by the numbers 0 and 1.
    orv_gui_combobox_add_item(ctx, adj.lens_combo, "Lens: no profile");
    orv_gui_combobox_add_item(ctx, adj.lens_combo, "Lens: match automatically");
    LIST *names = new_generic_list(-1);
    // If the list cannot be made or read, the combo still offers the two fixed entries.
    if (names && lens_profile_list(names) == 0)
        list_foreach(node, names) orv_gui_combobox_add_item(ctx, adj.lens_combo, (const char *)node->ptr);
    list_destroy(&names);
    // Selects entry 0 whatever the open edit uses, so adjust_lens_sync has to run afterwards where
    // that matters.
    orv_gui_combobox_set_selected(ctx, adj.lens_combo, 0);
}

// Refills the camera profile combo, but only when the camera has changed since the last fill. It
// is called on each adjust_lens_sync, and the early return spares the profile searches and the
// rebuild.
void reload_dcp_list(APP_STATE *app)
{
    if (!app || !app->gui || adj.dcp_combo < 0)
        return;
    const RAW_IMAGE *raw = ui_develop_raw();
    const char *make = raw ? raw->make : "", *model = raw ? raw->model : "";
    char key[sizeof dcp_key];
    // The key is make and model joined by a bar. With no photograph open it is the bar alone,
    // which still differs from the dummy set in build_dcp.
    snprintf(key, sizeof key, "%.*s|%.*s", orv_str_utf8_cut(make, 100), make, orv_str_utf8_cut(model, 100), model);
    if (strcmp(key, dcp_key) == 0)
        return;
    snprintf(dcp_key, sizeof dcp_key, "%s", key);
    ORV_GUI_CTX *ctx = app->gui;
    orv_gui_combobox_clear(ctx, adj.dcp_combo);
    // Finds what automatic would use, so its entry can name it. Without sensor data or a matching
    // DCP that is the camera matrix.
    const DCP_PROFILE *automatic = is_raw(raw) ? dcp_for(raw->make, raw->model, "") : nullptr;
    char text[200];
    const char *profile = automatic ? automatic->name : "camera matrix";
    snprintf(text, sizeof text, "Camera profile: automatic (%.*s)", orv_str_utf8_cut(profile, 127), profile);
    orv_gui_combobox_add_item(ctx, adj.dcp_combo, text);
    orv_gui_combobox_add_item(ctx, adj.dcp_combo, "Camera profile: camera matrix");
    adj.dcp_count = 0;
    if (is_raw(raw)) {
        // Static keeps these tables off the stack. Each is filled again before it is read, so
        // nothing carries over from an earlier call.
        static char dcps[16][DCP_NAME_SIZE];
        static char iccs[16][CAMERA_ICC_NAME_SIZE];
        const int nd = dcp_list(raw->make, raw->model, dcps, 16);
        // The second bound keeps the loop inside the table even if the returned count is larger
        // than what fits. The ICC loop does the same.
        for (int i = 0; i < nd && i < 16; i++) {
            snprintf(text, sizeof text, "%s%.*s", DCP_PREFIX, orv_str_utf8_cut(dcps[i], 127), dcps[i]);
            // Only items that were really added are counted, because sync_dcp uses dcp_count as
            // the end of its search.
            if (orv_gui_combobox_add_item(ctx, adj.dcp_combo, text) >= 0)
                adj.dcp_count++;
        }
        const int ni = camera_icc_list(raw->make, raw->model, iccs, 16);
        for (int i = 0; i < ni && i < 16; i++) {
            snprintf(text, sizeof text, "%sICC %.*s", DCP_PREFIX, orv_str_utf8_cut(iccs[i], 127), iccs[i]);
            if (orv_gui_combobox_add_item(ctx, adj.dcp_combo, text) >= 0)
                adj.dcp_count++;
        }
    }
    orv_gui_combobox_set_selected(ctx, adj.dcp_combo, 0);
}

// Stores the chosen model, or none for entry 0 or an index outside the list. The change goes into
// the edit even while the model still has to be fetched, so turning down the download does not
// undo the choice.
void on_denoise_model(int, int index, void *user)
{
    APP_STATE *app;
    EDIT_PARAMS *copy = change_of(user, &app);
    if (!copy)
        return;
    const char *key = index >= 1 && index <= adj.denoise_count ? adj_denoise_id(index - 1) : "";
    if (key[0]) {
        // Without the runtime the choice is dropped: the copy is deleted, and the sync puts the
        // combo back to the model the edit still names.
        if (!model_runtime_load()) {
            app_state_set_status(app, NO_RUNTIME);
            delete copy;
            adjust_lens_sync(app);
            return;
        }
        const MODEL_INFO *model = model_store_find(key);
        if (model && model_store_state(model) != 1)
            ask_fetch(app, model);
        else if (!model_denoise_live(key))
            app_state_set_status(app, "this model is applied on export; Preview shows it on a piece");
        // Only a change of model resets the strength, so picking the same one again keeps the
        // user's setting. A model with its own strength of 80 gives denoise_keep 20.
        if (strcmp(key, copy->denoise_model) != 0)
            copy->denoise_keep = 100.0f - model_denoise_strength(key);
    }
    snprintf(copy->denoise_model, sizeof copy->denoise_model, "%s", key);
    store(app, copy, KIND_DENOISE);
    adjust_lens_sync(app);
}

// Sets the lens choice for one photograph of a selection. It does not call apply_resolved_lens,
// which reads the open file and could match the wrong lens; with automatic on, the edit gets
// default values and the flag.
void lens_frame(EDIT_PARAMS *edit, const int *on)
{
    if (!edit || !on)
        return;
    identity_lens(edit);
    edit->lens_auto = *on ? 1 : 0;
}

// Acts as if the entry had been picked in the combo: it moves the selection, then calls the
// handler itself so that the edit changes too. The shortcut for the open photograph comes through
// here.
void adjust_lens_choose(APP_STATE *app, int index)
{
    if (!adj.built || !app || !app->gui || adj.lens_combo < 0)
        return;
    orv_gui_combobox_set_selected(app->gui, adj.lens_combo, index);
    on_lens_chosen(adj.lens_combo, index, app);
}

int adj_ai_model_ready(void)
{
    const MODEL_INFO *row = model_store_find(AI_MODEL);
    // State 1 is the one taken as ready, here as in on_denoise_model; a model missing from the
    // store counts as not ready.
    return row && model_store_state(row) == 1;
}

// Returns 1 when the widget is one of this file's two buttons and 0 for others, which the caller
// can then handle itself. Negative ids are refused first, as a control that could not be created
// also has one and would match.
int adjust_lens_button(APP_STATE *app, int widget)
{
    if (widget < 0 || !app || !app->gui)
        return 0;
    if (widget == adj.lens_save)
        save_lens(app);
    else if (widget == adj.denoise_preview)
        preview_denoise(app);
    else
        return 0;
    orv_gui_mark_dirty(app->gui);
    return 1;
}

// Builds the three blocks in turn and stops at the first failure with -1, leaving the later ones
// without controls.
int adjust_lens_build(APP_STATE *app)
{
    if (build_lens(app) != 0) {
        orv_log(LOG_ERR, "cannot create the lens controls");
        return -1;
    }
    if (build_dcp(app) != 0) {
        orv_log(LOG_ERR, "cannot create the camera profile controls");
        return -1;
    }
    if (build_denoise(app) != 0) {
        orv_log(LOG_ERR, "cannot create the denoise model controls");
        return -1;
    }
    return 0;
}

// Places the camera profile controls in the Colour section and, like the other layout functions
// here, returns the offset at which the next row may start.
float adjust_lens_layout(APP_STATE *app, float offset)
{
    const Box b = box_of(app);
    // Two equal columns with one gap between them: a width of 270 and a gap of 4 give 133 each.
    // The second begins 137 in and ends level with the combo above.
    const float half = (b.CW - b.G) / 2;
    adj_place(app, SEC_COLOUR, adj.dcp_combo, b.M, offset, b.CW, b.R);
    offset += b.R + b.G;
    adj_place(app, SEC_COLOUR, adj.dcp_look, b.M, offset, half, b.R);
    adj_place(app, SEC_COLOUR, adj.dcp_curve, b.M + half + b.G, offset, half, b.R);
    return offset + b.R + b.G;
}

// Lays out one of two parts per call: with head set, the combo and its label, otherwise the name
// field and the save button. The caller can therefore put other rows between them.
float adjust_optics_layout(APP_STATE *app, float offset, int head)
{
    const Box b = box_of(app);
    if (head) {
        adj_place(app, SEC_OPTICS, adj.lens_combo, b.M, offset, b.CW, b.R);
        offset += b.R + b.G;
        adj_place(app, SEC_OPTICS, adj.lens_label, b.M, offset, b.CW, b.R);
        return offset + b.R + b.G;
    }
    // The button takes 90 scaled units, or half the width in a narrow panel. At scale 1 and a
    // width of 270 the name field gets 270 - 90 - 4 = 176.
    const float button = fminf(b.CW / 2, 90 * b.s);
    adj_place(app, SEC_OPTICS, adj.lens_name, b.M, offset, b.CW - button - b.G, b.R);
    adj_place(app, SEC_OPTICS, adj.lens_save, b.M + b.CW - button, offset, button, b.R);
    return offset + b.R + b.G;
}

float adjust_denoise_layout(APP_STATE *app, float offset)
{
    const Box b = box_of(app);
    adj_place(app, SEC_DETAIL, adj.denoise_model, b.M, offset, b.CW, b.R);
    offset += b.R + b.G;
    adj_place(app, SEC_DETAIL, adj.denoise_label, b.M, offset, b.CW, b.L);
    // The slider sits directly under its label without a gap, so the pair takes 18 + 22 units and
    // one gap of 4 follows, 44 in all at scale 1.
    adj_place(app, SEC_DETAIL, adj.denoise_strength, b.M, offset + b.L, b.CW, b.R);
    offset += b.L + b.R + b.G;
    adj_place(app, SEC_DETAIL, adj.denoise_preview, b.M, offset, b.CW, b.R);
    return offset + b.R + b.G;
}

// Brings the three blocks into line with the open edit. It only reads the edit, so it may be
// called after any change without storing anything.
void adjust_lens_sync(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!adj.built || !app || !app->gui || adj.lens_combo < 0)
        return;
    // The old value is put back at the end instead of 0, so a call made inside a wider sync does
    // not lift that sync's guard too early.
    const int was = adj.syncing;
    adj.syncing = 1;
    // Must come before sync_dcp, which searches this list for the edit's profile. It also runs
    // without an edit, to drop the previous camera's entries.
    reload_dcp_list(app);
    if (edit) {
        sync_lens(app, edit);
        sync_dcp(app, edit);
        sync_denoise(app, edit);
    } else {
        refresh_lens_label(app);
    }
    adj.syncing = was;
}

extern "C" void ui_adjust_sync_models(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return;
    // The button keeps the state set here, so this has to run again once the model has arrived or
    // gone.
    orv_gui_set_widget_enabled(app->gui, adj.button[BTN_AI_AUTO], adj_ai_model_ready());
}
