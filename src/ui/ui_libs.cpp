/* The Libraries window. Every group's rows are built once at the same place
   and only the shown library's group is visible. The window writes the
   settings record directly and applies a change through the owner's own
   call (the compute backend, the model runtime, the downloader, the
   picture opener, the catalog). */
#include "ui/ui_libs.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "accel/accel.h"
#include "app/lib_info.h"
#include "platform/vrel_download.h"
#include "export/proof.h"
#include "model/model_runtime.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/img_open.h"
#include "ui/ui_loupe.h"
#include "ui/ui_place.h"

namespace {

// Capacities of the arrays in Libs and of the two tables below. next_row counts up without
// testing, so a group must not be given more than GROUP_ROWS rows; the fullest, ONNX Runtime, has
// seven.
const int GROUPS = 9, GROUP_ROWS = 8, LIBS = 16, BACKENDS = 8, DEVICES = 16;
// Sizes at scale 1, multiplied by loupe_scale where they are used. They depend on each other:
// WIDGET_X is MARGIN + LABEL_W + GAP (8 + 190 + 4 = 202), a labelled widget ends at 202 + 410 =
// 612 just as a full-width row does at 8 + 604, and eight rows of 28 from 140 end at 364, where
// ui_libs_build puts the note.
const float W = 620, H = 448, MARGIN = 8, GAP = 4, ROW = 24, PITCH = 28, LABEL_W = 190, FIRST_ROW = 140,
            FULL_W = 604, WIDGET_X = 202, WIDGET_W = 410;

// The position is the group number that build_groups passes for its rows and that selects the text
// in NOTES, so the three have to stay in step. A name has to equal the library's name from
// lib_info_collect exactly; group 0 serves every library not listed.
const char *const GROUP_NAMES[GROUPS] = {nullptr, "ONNX Runtime", "OpenCL", "lensfun", "Little CMS",
                                         "SQLite",  "curl",         "Allegro", "DNG converter"};
const char *const NOTES[GROUPS] = {
    "Nothing to set: the program uses it as it is.",
    "Takes effect at the next start, except Delete, which is at once. Processor only is the Models window's "
    "graphics card tick unticked.",
    "Takes effect at once. Compute with is the same choice as in Settings.",
    "Takes effect at the next start.",
    "Embedded profiles and black point compensation apply to images and proofs opened from now on; camera "
    "profiles at the next start.",
    "Takes effect at once.",
    "Takes effect from the next download. A camera profile keeps its own limit of 30 seconds.",
    "Takes effect at the next start.",
    "The program is set in Settings, under DNG converter.",
};
// The position in the list is the number stored in the settings, and it follows the ICC numbering
// of rendering intents from 0 to 3, so the order cannot be changed freely.
const char *const INTENTS[] = {"Perceptual", "Relative colorimetric", "Saturation", "Absolute colorimetric"};
const char *const BEST = "The best the runtime has", *const PROCESSOR_ONLY = "Processor only";

// An id of -1 means that the row has no such widget. `second` is used by a row with two buttons.
struct Row {
    int label = -1, widget = -1, second = -1;
};

// The first `count` rows are in use, from top to bottom in the order in which build_groups added
// them.
struct Group {
    Row rows[GROUP_ROWS];
    int count = 0;
};

// The window's whole state. Most widgets are held twice: by name, so that a callback can tell
// which one called it, and in their group's row, so that show_library can show or hide them
// together.
struct Libs {
    int built = 0;
    int window = -1;
    int chooser = -1, version = -1, state = -1, used = -1, note = -1, close = -1;
    Group groups[GROUPS];
    int backend = -1, card = -1, threads = -1, optimise = -1, runtime_log = -1, runtime_file = -1, clear = -1;
    int compute = -1, device = -1, device_text = -1;
    int lens_dir = -1, matching = -1;
    int embedded = -1, camera = -1, bpc = -1;
    int safer = -1, check = -1, compact = -1, result = -1;
    int curl = -1, timeout = -1, proxy = -1;
    int vsync = -1;
    // In the order of the chooser's entries, so an index from that list is used here directly.
    // Collected again at each opening.
    LIB_INFO libs[LIBS] = {};
    int lib_count = 0;
    int shown = 0;
    // The first array holds the names that are stored in the settings and compared with them, the
    // second the names put in the list, where an entry may be null.
    const char *backend_names[BACKENDS] = {};
    const char *backend_shown[BACKENDS] = {};
    int backend_count = 0;
    // Entry i stands at position i + 1 of the Device list, because Automatic comes first.
    ACCEL_DEVICE devices[DEVICES] = {};
    int device_count = 0;
    // Set while the program itself changes the widgets. The list, tick, slider and text callbacks
    // then return at once, so filling the window neither writes settings nor restarts anything.
    int filling = 0;
    // A slider or text change is in the settings record but not yet on disk. ui_libs_close saves
    // it; lists and ticks save at once through save_now.
    int dirty = 0;
    bool failed = false; /* a widget of the build could not be made */
};

Libs L;

/* ---- applying and saving ---- */

void save_now(APP_STATE *state)
{
    L.dirty = 0;
    if (app_settings_save(&state->settings) != 0)
        app_state_set_status(state, "the settings could not be saved");
}

// The three values are handed over together, so a change to any one of them passes the current
// state of the other two along.
void configure_downloads(const APP_SETTINGS *st)
{
    vrel_download_configure(st->curl_program, st->download_timeout, st->download_proxy);
}

// Reads the choice from the running options and not from the settings, which is why on_choice
// writes a new choice to both before it calls this.
void reinit_accel(APP_STATE *state)
{
    accel_init(state->options.accel, state->options.opencl_never);
    orv_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
}

// Works from the list's current selection, so the selection has to be set first. Position 0,
// Automatic, and any position outside the devices found give the count instead of a description.
void describe_device(APP_STATE *state)
{
    char text[256];
    const int chosen = orv_gui_combobox_get_selected(state->gui, L.device);
    if (chosen <= 0 || chosen > L.device_count) {
        snprintf(text, sizeof text, "%d device%s found; automatic takes a graphics processor first", L.device_count,
                 L.device_count == 1 ? "" : "s");
    } else {
        ui_libs_device_text(&L.devices[chosen - 1], text, sizeof text);
    }
    orv_gui_label_set_text(state->gui, L.device_text, text);
}

// Fills the common labels from the collected record, then switches the groups. An index outside
// the collected libraries changes nothing, which also covers an empty collection.
void show_library(APP_STATE *state, int n)
{
    ORV_GUI_CTX *ctx = state->gui;
    if (n < 0 || n >= L.lib_count)
        return;
    L.shown = n;
    const LIB_INFO &lib = L.libs[n];
    char text[512];
    snprintf(text, sizeof text, "Version: %s", lib.version[0] ? lib.version : "(it reports none)");
    orv_gui_label_set_text(ctx, L.version, text);
    snprintf(text, sizeof text, "State: %s%s%.*s", lib_info_state_name(lib.state), lib.detail[0] ? ". " : "",
             orv_str_utf8_cut(lib.detail, 160), lib.detail);
    orv_gui_label_set_text(ctx, L.state, text);
    snprintf(text, sizeof text, "Used for: %s", lib.use ? lib.use : "");
    orv_gui_label_set_text(ctx, L.used, text);
    // All groups share the same place in the window, so every row of the other groups has to be
    // hidden in the same pass. Group 0 has no rows, and a library that falls there shows just its
    // note.
    const int group = ui_libs_group_of(lib.name);
    for (int g = 0; g < GROUPS; g++)
        for (int r = 0; r < L.groups[g].count; r++)
            for (int id : {L.groups[g].rows[r].label, L.groups[g].rows[r].widget, L.groups[g].rows[r].second})
                if (id >= 0)
                    orv_gui_set_widget_visible(ctx, id, g == group);
    orv_gui_label_set_text(ctx, L.note, NOTES[group]);
    orv_gui_mark_dirty(ctx);
}

/* ---- callbacks ---- */

void on_choice(int widget, int index, void *data)
{
    // A chosen entry is written to the settings, applied where that can be done while running, and
    // saved at the end. Optimisation, runtime log, matching, camera intent and vsync are just
    // stored here.
    auto *state = static_cast<APP_STATE *>(data);
    if (L.filling || index < 0)
        return;
    APP_SETTINGS *st = &state->settings;
    // Choosing a library changes what is shown and no setting, so it returns before the save.
    if (widget == L.chooser) {
        show_library(state, index);
        return;
    }
    // The list holds the runtime's own choice at 0, the backends from 1, and Processor only last.
    // With two backends, 1 and 2 name them and 3 is Processor only, the one position above
    // backend_count.
    if (widget == L.backend) {
        // Processor only keeps the chosen backend for when the card is wanted again.
        if (index > L.backend_count) {
            st->models_gpu = 0;
        } else {
            // An empty name stands for the runtime's own choice; fill_backends finds no backend
            // equal to it and selects position 0 again.
            snprintf(st->models_backend, sizeof st->models_backend, "%s",
                     index == 0 ? "" : L.backend_names[index - 1]);
            st->models_gpu = 1;
        }
        // The runtime's configuration is derived anew from the settings, so it has to come after
        // the new backend was written to them.
        MODEL_RUNTIME_CONFIG config;
        app_settings_model_runtime(st, &config);
        model_runtime_configure(&config);
        model_runtime_set_gpu(st->models_gpu);
    } else if (widget == L.compute) {
        st->accel = index;
        state->options.accel = index;
        reinit_accel(state);
    } else if (widget == L.device) {
        // The device is stored by name and not by position. Automatic, or a position beyond the
        // devices found, stores an empty name.
        snprintf(st->opencl_device, sizeof st->opencl_device, "%s",
                 index == 0 || index > L.device_count ? "" : L.devices[index - 1].device_name);
        // The device is handed over before the restart, so that the backend starts with the new
        // choice; the description is refreshed last.
        accel_opencl_set_device(st->opencl_device);
        reinit_accel(state);
        describe_device(state);
    } else if (widget == L.embedded) {
        st->icc_intent_embedded = index;
        // The opener takes intent and black point compensation in one call, so the unchanged one
        // is sent along here and in on_tick.
        img_open_set_icc(st->icc_intent_embedded, st->icc_bpc);
    } else if (widget == L.optimise) {
        st->models_optimise = index;
    } else if (widget == L.runtime_log) {
        st->models_log_level = index;
    } else if (widget == L.matching) {
        st->lensfun_strict = index;
    } else if (widget == L.camera) {
        st->icc_intent_camera = index;
    } else if (widget == L.vsync) {
        st->vsync = index;
    }
    save_now(state);
}

void on_tick(int widget, int checked, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (L.filling)
        return;
    APP_SETTINGS *st = &state->settings;
    // Compensation concerns both opened images and proofs, so both are told.
    if (widget == L.bpc) {
        st->icc_bpc = checked ? 1 : 0;
        img_open_set_icc(st->icc_intent_embedded, st->icc_bpc);
        proof_set_bpc(st->icc_bpc);
    } else if (widget == L.safer) {
        // The setting is kept even when no catalog is open; an open one is switched at once.
        st->catalog_sync_full = checked ? 1 : 0;
        if (state->catalog)
            catalog_set_sync_full(state->catalog, st->catalog_sync_full != 0);
    }
    save_now(state);
}

void on_slider(int widget, double value, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (L.filling)
        return;
    APP_SETTINGS *st = &state->settings;
    // The slider delivers a double; rounding, where a cast would cut, keeps a value such as 2.9999
    // from being stored as 2.
    const int v = (int)lround(value);
    if (widget == L.card)
        st->models_device = v;
    else if (widget == L.threads)
        st->models_threads = v;
    else if (widget == L.timeout) {
        // Of the three sliders this one is applied while running; the card and the thread count
        // are just stored.
        st->download_timeout = v;
        configure_downloads(st);
    }
    L.dirty = 1;
}

// Copies the text into the settings record, cut to the size of the field, and leaves the saving to
// ui_libs_close. The two download fields are also applied at once.
void on_text(int widget, const char *text, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (L.filling || !text)
        return;
    APP_SETTINGS *st = &state->settings;
    if (widget == L.runtime_file)
        snprintf(st->models_library, sizeof st->models_library, "%s", text);
    else if (widget == L.lens_dir)
        snprintf(st->lensfun_dir, sizeof st->lensfun_dir, "%s", text);
    else if (widget == L.curl || widget == L.proxy) {
        if (widget == L.curl)
            snprintf(st->curl_program, sizeof st->curl_program, "%s", text);
        else
            snprintf(st->download_proxy, sizeof st->download_proxy, "%s", text);
        configure_downloads(st);
    }
    L.dirty = 1;
}

void on_button(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    ORV_GUI_CTX *ctx = state->gui;
    char text[320];
    // Close and Delete are handled before the catalog is looked at, because they work without one.
    // The buttons that remain, Check and Compact, need it open.
    if (widget == L.close) {
        ui_libs_close(state);
        return;
    }
    if (widget == L.clear) {
        const int n = model_runtime_clear_compiled();
        // A negative count means that the folder was not found; 0 is an ordinary answer and reads
        // "0 compiled models deleted".
        if (n < 0)
            snprintf(text, sizeof text, "the compiled models' folder could not be found");
        else
            snprintf(text, sizeof text, "%d compiled model%s deleted; each is compiled again when next used", n,
                     n == 1 ? "" : "s");
        app_state_set_status(state, text);
        return;
    }
    if (!state->catalog) {
        orv_gui_label_set_text(ctx, L.result, "There is no catalog open.");
    } else if (widget == L.check) {
        char answer[512] = "";
        // The answer is shown only when the check does not return 0. It is cut to 250 bytes at a
        // character boundary, which together with the words before it fits in `text`.
        if (catalog_check(state->catalog, answer, sizeof answer) == 0)
            snprintf(text, sizeof text, "The catalog is sound.");
        else
            snprintf(text, sizeof text, "The check says: %.*s", orv_str_utf8_cut(answer, 250), answer);
        orv_gui_label_set_text(ctx, L.result, text);
    } else if (widget == L.compact) {
        int64_t before = 0, after = 0;
        // Both sizes are in bytes and are divided by 1048576 for display, so 52428800 is shown as
        // 50.0 MB.
        if (catalog_compact(state->catalog, &before, &after) == 0)
            snprintf(text, sizeof text, "Compacted: %.1f MB, was %.1f MB.", (double)after / 1048576.0,
                     (double)before / 1048576.0);
        else
            snprintf(text, sizeof text, "It could not be compacted now; see the log.");
        orv_gui_label_set_text(ctx, L.result, text);
    }
    orv_gui_mark_dirty(ctx);
}

void closed_by_cross(int window, void *data)
{
    (void)window;
    // Goes through ui_libs_close like the Close button, so that slider and text changes are saved
    // this way too.
    ui_libs_close(static_cast<APP_STATE *>(data));
}

/* ---- building ---- */

int checked(int id)
{
    if (id < 0)
        L.failed = true;
    return id;
}

/* The next row of a group: its label (none when null) and the place of its widget. */
Row *next_row(APP_STATE *state, int group, const char *label, float *x, float *y, float *w)
{
    Group &g = L.groups[group];
    const float s = loupe_scale(state);
    Row *row = &g.rows[g.count];
    *y = (FIRST_ROW + PITCH * (float)g.count) * s;
    g.count++;
    if (label) {
        row->label = checked(
            orv_gui_add_label(state->gui, L.window, label, ORV_GUI_ALIGN_LEFT, MARGIN * s, *y, LABEL_W * s, ROW * s));
        *x = WIDGET_X * s;
        *w = WIDGET_W * s;
    } else {
        *x = MARGIN * s;
        *w = FULL_W * s;
    }
    return row;
}

// Makes a labelled list whose callback is on_choice. The id goes into the row and back to the
// caller, which keeps it under a name in L. Backend and Device are built with no entries, since
// fill_backends and fill_devices supply theirs at each opening.
int add_list(APP_STATE *state, int group, const char *label, const char *tip, const char *const *items, int count)
{
    float x, y, w;
    Row *row = next_row(state, group, label, &x, &y, &w);
    int id = checked(orv_gui_add_combobox(state->gui, L.window, on_choice, state, x, y, w, ROW * loupe_scale(state)));
    if (id >= 0) {
        for (int i = 0; i < count; i++)
            orv_gui_combobox_add_item(state->gui, id, items[i]);
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    }
    return row->widget = id;
}

// A slider over whole numbers from 0 to `max`, with 0 as its default.
int add_slider(APP_STATE *state, int group, const char *label, const char *tip, double max, const char *format)
{
    float x, y, w;
    ORV_GUI_CTX *ctx = state->gui;
    const float h = ROW * loupe_scale(state);
    Row *row = next_row(state, group, label, &x, &y, &w);
    int id = checked(orv_gui_add_slider(ctx, L.window, ORV_GUI_SLIDER_RANGE, on_slider, state, x, y, w, h, 0, max, 0));
    if (id >= 0) {
        orv_gui_slider_set_step(ctx, id, 1);
        orv_gui_slider_set_default(ctx, id, 0);
        orv_gui_slider_set_value_format(ctx, id, format);
        orv_gui_slider_set_value_visible(ctx, id, 1);
        // The slider was made at the full width. It is shortened by the width of its value, asked
        // for once the format is set and the value visible, so that both fit within the row.
        orv_gui_widget_set_rect(ctx, id, x, y, w - orv_gui_slider_value_width(ctx, id), h);
        orv_gui_set_widget_tooltip(ctx, id, tip);
    }
    return row->widget = id;
}

int add_text(APP_STATE *state, int group, const char *label, const char *tip, size_t max)
{
    float x, y, w;
    Row *row = next_row(state, group, label, &x, &y, &w);
    int id = checked(
        orv_gui_add_textarea(state->gui, L.window, 0, max, on_text, state, x, y, w, ROW * loupe_scale(state)));
    if (id >= 0)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return row->widget = id;
}

// The caption belongs to the checkbox itself, so the row is taken without a label and spans the
// full width.
int add_tick(APP_STATE *state, int group, const char *caption, const char *tip)
{
    float x, y, w;
    Row *row = next_row(state, group, nullptr, &x, &y, &w);
    int id = checked(orv_gui_add_checkbox(state->gui, L.window, caption, 0, on_tick, state, x, y, w,
                                          ROW * loupe_scale(state)));
    if (id >= 0)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return row->widget = id;
}

/* One or two buttons across a row without a label. */
void add_buttons(APP_STATE *state, int group, const char *first, const char *first_tip, int *first_id,
                 const char *second, const char *second_tip, int *second_id)
{
    float x, y, w;
    const float s = loupe_scale(state);
    Row *row = next_row(state, group, nullptr, &x, &y, &w);
    // Two buttons share the width less one gap: (604 - 4) / 2 = 300 each at scale 1, the second
    // starting at 312 and ending at 612 like the other rows. `second_id` is left alone when there
    // is no second button.
    const float half = second ? (w - GAP * s) / 2 : w;
    *first_id = row->widget = checked(orv_gui_add_button(state->gui, L.window, first, ORV_GUI_BUTTON_ROUNDED, on_button,
                                                         state, x, y, half, ROW * s));
    if (*first_id >= 0)
        orv_gui_set_widget_tooltip(state->gui, *first_id, first_tip);
    if (!second)
        return;
    *second_id = row->second = checked(orv_gui_add_button(state->gui, L.window, second, ORV_GUI_BUTTON_ROUNDED,
                                                          on_button, state, x + half + GAP * s, y, half, ROW * s));
    if (*second_id >= 0)
        orv_gui_set_widget_tooltip(state->gui, *second_id, second_tip);
}

/* The last row of its group: a device's description or the catalog's answer
   may need three lines, which wrap in the room above the note. */
int add_row_label(APP_STATE *state, int group)
{
    float x, y, w;
    Row *row = next_row(state, group, nullptr, &x, &y, &w);
    // The height covers three rows, 24 + 2 * 28 = 80 at scale 1, so no further row may follow in
    // the same group.
    return row->widget = checked(orv_gui_add_label(state->gui, L.window, "", ORV_GUI_ALIGN_JUSTIFY, x, y, w,
                                                   (ROW + 2 * PITCH) * loupe_scale(state)));
}

// The number passed to each call is a position in GROUP_NAMES, and the order of the calls is the
// order of the rows, which ui_libs_row_widget also counts by. Groups 0 and 8 get no rows and show
// just their note.
void build_groups(APP_STATE *state)
{
    L.backend = add_list(state, 1, "Backend", "Which graphics card backend the models run on, or the processor alone",
                         nullptr, 0);
    L.card = add_slider(state, 1, "Graphics card", "Which graphics card, counted from 0, when there are several", 7,
                        "%.0f");
    L.threads = add_slider(state, 1, "Processor threads", "Threads a model runs on, on the processor; 0 for one a core",
                           64, "%.0f");
    // Here and in the fixed lists below, on_choice stores the position of the entry itself.
    // Inserting or reordering entries would change what a saved setting means.
    const char *optimise[] = {"All (fastest)", "Extended", "Basic", "Off"};
    L.optimise = add_list(state, 1, "Graph optimisation",
                          "How much the runtime rewrites a model's graph before running it: lower it for a model "
                          "that gives wrong results",
                          optimise, 4);
    const char *levels[] = {"Verbose", "Information", "Warnings", "Errors", "Fatal only"};
    L.runtime_log = add_list(state, 1, "Runtime log", "How much the runtime itself writes to the log", levels, 5);
    L.runtime_file = add_text(state, 1, "Runtime file",
                              "A runtime library to load before the usual names: a path to libonnxruntime.so or "
                              "onnxruntime.dll. Empty for the installed one",
                              1023);
    // add_buttons has a second id to fill; this row has one button, so the variable just takes its
    // place.
    int unused = -1;
    add_buttons(state, 1, "Delete the compiled models",
                "Delete what MIGraphX compiled for the card; each model is compiled again when next used, from a "
                "minute to a quarter of an hour",
                &L.clear, nullptr, nullptr, &unused);

    // The position goes both to the settings and to the running options, from which accel_init
    // receives it.
    const char *compute[] = {"Automatic", "Processor", "OpenCL"};
    L.compute = add_list(state, 2, "Compute with", "What develops photographs: automatic times the two and keeps the "
                                                   "faster",
                         compute, 3);
    L.device = add_list(state, 2, "Device", "The OpenCL device, when there are several", nullptr, 0);
    L.device_text = add_row_label(state, 2);

    L.lens_dir = add_text(state, 3, "Extra database folder",
                          "A folder of lensfun XML files read after the system's database: your own profiles, or a "
                          "newer database",
                          1023);
    const char *matching[] = {"Loose (lensfun's own)", "Strict"};
    L.matching = add_list(state, 3, "Matching",
                          "How a camera and a lens are matched to the database's names: strict corrects fewer lenses "
                          "and never the wrong one",
                          matching, 2);

    L.embedded = add_list(state, 4, "Embedded profiles", "How a JPEG, PNG or TIFF's own profile is converted", INTENTS,
                          4);
    L.camera = add_list(state, 4, "Camera profiles", "How a camera's ICC profile is applied", INTENTS, 4);
    L.bpc = add_tick(state, 4, "Black point compensation",
                     "Map the source's black to the destination's rather than clipping shadow detail");

    L.safer = add_tick(state, 5, "Safer writes (sync every change to the disk)",
                       "Off, a power cut can lose the last few changes, never the catalog; on, nothing is lost and a "
                       "scan of a large folder is slower");
    add_buttons(state, 5, "Check the catalog", "Look for damage in the catalog file", &L.check, "Compact the catalog",
                "Give the catalog's free space back to the disk", &L.compact);
    // Stays empty until Check or Compact has an answer, and is emptied again at each opening.
    L.result = add_row_label(state, 5);

    L.curl = add_text(state, 6, "Program", "The curl program: a name on the PATH or a path. Empty for curl", 1023);
    L.timeout = add_slider(state, 6, "Download time limit", "The longest a model download may take; 0 for no limit",
                           3600, "%.0f s");
    L.proxy = add_text(state, 6, "Proxy",
                       "A proxy for downloads, as curl takes it: http://host:port. Empty for none, or for the "
                       "https_proxy of the environment",
                       255);

    const char *vsync[] = {"As the driver does", "On", "Off"};
    L.vsync = add_list(state, 7, "Vsync", "Whether drawing waits for the screen's refresh", vsync, 3);
}

/* ---- opening ---- */

void fill_backends(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const APP_SETTINGS *st = &state->settings;
    // A negative answer is treated as no backends, and a larger one than the arrays hold is
    // limited, so the loop below stays within them.
    L.backend_count = model_runtime_backends(L.backend_names, L.backend_shown, BACKENDS);
    if (L.backend_count < 0)
        L.backend_count = 0;
    if (L.backend_count > BACKENDS)
        L.backend_count = BACKENDS;
    orv_gui_combobox_clear(ctx, L.backend);
    orv_gui_combobox_add_item(ctx, L.backend, BEST);
    // Stays 0, the runtime's own choice, when the stored backend is not among those found or none
    // is stored.
    int chosen = 0;
    for (int i = 0; i < L.backend_count; i++) {
        orv_gui_combobox_add_item(ctx, L.backend, L.backend_shown[i] ? L.backend_shown[i] : L.backend_names[i]);
        if (L.backend_names[i] && strcmp(L.backend_names[i], st->models_backend) == 0)
            chosen = i + 1;
    }
    orv_gui_combobox_add_item(ctx, L.backend, PROCESSOR_ONLY);
    // With the graphics card off, the last entry is selected whatever backend is stored; on_choice
    // keeps that name, so it is still there when the card is switched on again.
    orv_gui_combobox_set_selected(ctx, L.backend, st->models_gpu ? chosen : L.backend_count + 1);
}

void fill_devices(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    // The devices are asked for again at each opening, and the positions used by on_choice and
    // describe_device refer to this result.
    L.device_count = accel_opencl_devices(L.devices, DEVICES);
    if (L.device_count < 0)
        L.device_count = 0;
    orv_gui_combobox_clear(ctx, L.device);
    orv_gui_combobox_add_item(ctx, L.device, "Automatic");
    int chosen = 0;
    for (int i = 0; i < L.device_count; i++) {
        orv_gui_combobox_add_item(ctx, L.device, L.devices[i].device_name);
        // An empty stored name means Automatic, and so does a stored device that is no longer
        // found: both leave position 0 selected.
        if (state->settings.opencl_device[0] && strcmp(L.devices[i].device_name, state->settings.opencl_device) == 0)
            chosen = i + 1;
    }
    orv_gui_combobox_set_selected(ctx, L.device, chosen);
    // Has to come after the selection, because the description is read from it.
    describe_device(state);
}

// Brings every widget up to date with the settings, so changes made elsewhere since the last
// opening show. It must run with `filling` set; otherwise a callback set off by a new value would
// store and apply it as the user's choice.
void fill(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const APP_SETTINGS *st = &state->settings;
    L.lib_count = lib_info_collect(L.libs, LIBS, st->dng_converter);
    if (L.lib_count < 0)
        L.lib_count = 0;
    orv_gui_combobox_clear(ctx, L.chooser);
    // Added in the order of the array, which is what lets on_choice pass the list's position
    // straight to show_library.
    for (int i = 0; i < L.lib_count; i++)
        orv_gui_combobox_add_item(ctx, L.chooser, L.libs[i].name);
    orv_gui_combobox_set_selected(ctx, L.chooser, 0);
    fill_backends(state);
    orv_gui_slider_set_value(ctx, L.card, st->models_device);
    orv_gui_slider_set_value(ctx, L.threads, st->models_threads);
    orv_gui_combobox_set_selected(ctx, L.optimise, st->models_optimise);
    orv_gui_combobox_set_selected(ctx, L.runtime_log, st->models_log_level);
    orv_gui_textarea_set_text(ctx, L.runtime_file, st->models_library);
    // Shows the choice the program is running with, which is the one accel_init was given, not the
    // stored one.
    orv_gui_combobox_set_selected(ctx, L.compute, state->options.accel);
    orv_gui_textarea_set_text(ctx, L.lens_dir, st->lensfun_dir);
    orv_gui_combobox_set_selected(ctx, L.matching, st->lensfun_strict ? 1 : 0);
    orv_gui_combobox_set_selected(ctx, L.embedded, st->icc_intent_embedded);
    orv_gui_combobox_set_selected(ctx, L.camera, st->icc_intent_camera);
    orv_gui_checkbox_set_checked(ctx, L.bpc, st->icc_bpc);
    orv_gui_checkbox_set_checked(ctx, L.safer, st->catalog_sync_full);
    orv_gui_textarea_set_text(ctx, L.curl, st->curl_program);
    orv_gui_slider_set_value(ctx, L.timeout, st->download_timeout);
    orv_gui_textarea_set_text(ctx, L.proxy, st->download_proxy);
    orv_gui_combobox_set_selected(ctx, L.vsync, st->vsync);
    fill_devices(state);
    orv_gui_label_set_text(ctx, L.result, "");
}

} // namespace

// Writes one line such as "graphics, OpenCL 3.0; driver 1.2; platform OpenCL 3.0". The platform's
// version is preferred, then its name marked as having no version, then "not given". A null device
// gives an empty text, and without room in `out` nothing is written.
extern "C" void ui_libs_device_text(const ACCEL_DEVICE *d, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!d)
        return;
    // The name stands in only as a name: it is no version.
    char platform[128], version[48];
    if (d->platform_version[0])
        lib_info_cut(platform, sizeof platform, d->platform_version, 60);
    else if (d->platform_name[0])
        snprintf(platform, sizeof platform, "%.*s, version not given", orv_str_utf8_cut(d->platform_name, 60),
                 d->platform_name);
    else
        snprintf(platform, sizeof platform, "not given");
    lib_info_cut(version, sizeof version, d->device_version, 40);
    snprintf(out, size, "%s, %s; driver %.*s; platform %s", d->graphics_card ? "graphics" : "other", version,
             orv_str_utf8_cut(d->driver_version, 40), d->driver_version, platform);
}

extern "C" int ui_libs_group_of(const char *name)
{
    // Starts at 1 because the first name in the table is null and may not reach strcmp. A null or
    // unknown name falls through to group 0.
    for (int g = 1; name && g < GROUPS; g++)
        if (strcmp(name, GROUP_NAMES[g]) == 0)
            return g;
    return 0;
}

// Makes the window and all groups once and leaves it closed; the lists that depend on the system
// and all values come with ui_libs_open. The window counts as built only when every widget was
// made, and until then the other calls refuse to work.
extern "C" int ui_libs_build(APP_STATE *state)
{
    if (L.built || !state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // Sets every id back to -1 and every row count to 0, so an attempt after a failed build does
    // not add its rows behind the earlier ones.
    L = Libs();
    const float s = loupe_scale(state);
    L.window = orv_gui_add_window(ctx, "Libraries", 0, 0, W * s, H * s);
    if (L.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, L.window, orv_gui_window_get_flags(ctx, L.window) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, L.window, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, L.window);
    // The title bar's height is added so that the content keeps the full H; its height can be read
    // only once the window exists.
    orv_gui_window_set_rect_axes(ctx, L.window, 0, 0, 0, 0, W * s, H * s + win->titlebar_h);
    orv_gui_window_set_close_callback(ctx, L.window, closed_by_cross, state);

    const float x = MARGIN * s, w = FULL_W * s, h = ROW * s;
    // The fixed part above the rows: chooser at 8, version at 36, a state of two lines from 60 to
    // 108, then the use. The rows of a group follow at FIRST_ROW.
    L.chooser = checked(orv_gui_add_combobox(ctx, L.window, on_choice, state, x, 8 * s, w, h));
    L.version = checked(orv_gui_add_label(ctx, L.window, "", ORV_GUI_ALIGN_LEFT, x, 36 * s, w, h));
    L.state = checked(orv_gui_add_label(ctx, L.window, "", ORV_GUI_ALIGN_JUSTIFY, x, 60 * s, w, 2 * h));
    L.used = checked(orv_gui_add_label(ctx, L.window, "", ORV_GUI_ALIGN_LEFT, x, 108 * s, w, h));
    build_groups(state);
    L.note = checked(orv_gui_add_label(ctx, L.window, "", ORV_GUI_ALIGN_JUSTIFY, x, 364 * s, w, 2 * h));
    L.close = checked(
        orv_gui_add_button(ctx, L.window, "Close", ORV_GUI_BUTTON_ROUNDED, on_button, state, 522 * s, 416 * s, 90 * s, h));
    // Comes before the test for failures, so a build that went wrong does not leave a half-made
    // window on the display.
    orv_gui_close_window(ctx, L.window);
    if (L.failed)
        return -1;
    orv_gui_set_widget_tooltip(ctx, L.chooser, "The library to look at");
    orv_gui_set_widget_tooltip(ctx, L.close, "Close this window");
    L.built = 1;
    return 0;
}

extern "C" void ui_libs_open(APP_STATE *state)
{
    if (!L.built || !state || !state->gui)
        return;
    // Stays set until the first library is shown. `dirty` is cleared after the filling, so closing
    // an untouched window writes nothing.
    L.filling = 1;
    fill(state);
    L.dirty = 0;
    show_library(state, 0);
    L.filling = 0;
    ui_place_centred(state, L.window);
    orv_gui_open_window(state->gui, L.window);
    orv_gui_focus_window(state->gui, L.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_libs_close(APP_STATE *state)
{
    if (!L.built || !state || !state->gui)
        return;
    // Writes the slider and text changes that were collected while the window was open; lists and
    // ticks have already been saved.
    if (L.dirty)
        save_now(state);
    orv_gui_close_window(state->gui, L.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_libs_is_open(APP_STATE *state)
{
    return L.built && state && state->gui && orv_gui_window_is_open(state->gui, L.window) ? 1 : 0;
}

// Moves the window and leaves its contents alone: the rows keep the scale they were built with.
extern "C" void ui_libs_relayout(APP_STATE *state)
{
    if (L.built && state && state->gui)
        ui_place_centred(state, L.window);
}

// Selects a library by name and gives 0, or -1 when it is not in the list. The list is collected
// by ui_libs_open, so before the first opening no name is found.
extern "C" int ui_libs_show(APP_STATE *state, const char *name)
{
    if (!L.built || !state || !state->gui || !name)
        return -1;
    for (int i = 0; i < L.lib_count; i++)
        if (L.libs[i].name && strcmp(L.libs[i].name, name) == 0) {
            // Keeps on_choice from answering the new selection; the library is then shown by the
            // direct call below, once.
            L.filling = 1;
            orv_gui_combobox_set_selected(state->gui, L.chooser, i);
            L.filling = 0;
            show_library(state, i);
            return 0;
        }
    return -1;
}

extern "C" int ui_libs_window(void)
{
    return L.built ? L.window : -1;
}

extern "C" int ui_libs_widget(int which)
{
    if (!L.built)
        return -1;
    // `which` is a position in this list, so the order has to match the ids declared for callers.
    // The language rejects too many entries but fills missing ones with 0, which would pass for a
    // real widget id.
    const int ids[UI_LIBS_WIDGETS] = {L.chooser, L.version, L.state,   L.used,    L.note,    L.close,
                                      L.backend, L.compute, L.device,  L.device_text, L.proxy, L.curl,
                                      L.timeout, L.safer,   L.check,   L.compact, L.result,  L.clear};
    return which >= 0 && which < UI_LIBS_WIDGETS ? ids[which] : -1;
}

extern "C" int ui_libs_row_widget(int group, int row)
{
    if (!L.built || group < 0 || group >= GROUPS || row < 0 || row >= L.groups[group].count)
        return -1;
    // Gives the row's main widget; a second button, such as Compact, is reached through
    // ui_libs_widget.
    return L.groups[group].rows[row].widget;
}
