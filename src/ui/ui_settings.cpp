/* The Settings window: building it, opening it, and the boxes that apply
   and save the moment they change. Closing, the cache folder, the choosers,
   the imports and the fetch are in ui_settings_close.cpp. */
#include "ui/ui_settings.h"

#include <math.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "accel/accel.h"
#include "app/vrel_jobs.h"
#include "export/proof.h"
#include "meta/xmp_sidecar.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_palette.h"
#include "ui/ui_settings_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Lays out the settings window in two columns with a shared foot, and applies those choices that
// take effect at once. ui_settings_build runs a Column down each side and stores the widget ids in
// S, which settings_ids shares with other code. The callbacks get the application state as their
// user pointer, write the setting, tell the subsystem concerned and save. Opening the window
// refreshes what may have changed since the build, such as timings and the compute backend.
// S.built is set last and guards opening, relayout and the texts written into labels.
SETTINGS_IDS S = {};

const int THUMB_SIZES = 5;
// Runs parallel to thumb_names: a combobox row indexes both, so an entry added to one needs its
// partner in the other and a new THUMB_SIZES.
const int thumb_edges[THUMB_SIZES] = {256, 384, 512, 768, 1024};
// The memory figures are four bytes a pixel for a square of that edge: 256 * 256 * 4 is 0.25 MB
// and 768 * 768 * 4 is 2.25 MB.
const char *const thumb_names[THUMB_SIZES] = {"256 px, 0.25 MB", "384 px, 0.56 MB", "512 px, 1 MB",
                                              "768 px, 2.25 MB", "1024 px, 4 MB"};
// Also indexed by the combobox row, in step with loupe_names. It shares THUMB_SIZES, so both lists
// of sizes must keep the same length.
const int loupe_edges[THUMB_SIZES] = {960, 1280, 1600, 1920, 2560};
const char *const loupe_names[THUMB_SIZES] = {"960 px, 22 ms a step", "1280 px, 30 ms a step (default)",
                                              "1600 px, 35 ms a step", "1920 px, 46 ms a step",
                                              "2560 px, 69 ms a step"};
// Indexed by the value of thumb_developed, 0 or 1, as reference_ms is. say_quality joins the two
// into the rows of the combobox.
const char *const names[2] = {"Camera's", "Developed"};
// Milliseconds shown until this machine has timings of its own for that kind of thumbnail.
const int reference_ms[2] = {10, 320};

const char *const NO_LCMS = "This build has no colour management: it was made without lcms2.";

/* Places controls down one column: a caption row, then the control's row,
   rows 26 high and 6 apart. */
struct Column {
    // x and w stay fixed for the column while y moves down it. A control does not advance y, so
    // several can share a row; the caller ends the row with next().
    APP_STATE *state;
    float x, y, w, s;
    // Set by the first control that could not be made and never cleared, which lets the build add
    // everything and test once at the end.
    bool failed = false;

    float row() const { return 26 * s; }
    // 26 for the row plus 6 of gap, scaled: at a scale of 1.5 a row is 39 high and the next starts
    // 48 lower.
    void next() { y += 32 * s; }
    int check(int id)
    {
        if (id < 0)
            failed = true;
        return id;
    }
    // Passes the id through, so creating, checking and storing a widget fit in one expression. A
    // failed id gets no tooltip and is recorded in `failed`.
    int tip(int id, const char *text)
    {
        if (check(id) >= 0 && text)
            orv_gui_set_widget_tooltip(state->gui, id, text);
        return id;
    }
    // Unlike the controls, this moves down a row by itself, so the control it names goes directly
    // below.
    void caption(const char *text)
    {
        check(orv_gui_add_label(state->gui, S.window, text, ORV_GUI_ALIGN_LEFT, x, y, w, row()));
        next();
    }
    int field(size_t size, const char *text, const char *tooltip, float width = -1)
    {
        // No change callback is given, so typing in a field saves nothing by itself. A width of
        // zero or less means the whole column.
        const int id = orv_gui_add_textarea(state->gui, S.window, 0, size, nullptr, state, x, y,
                                            width > 0 ? width : w, row());
        if (id >= 0)
            orv_gui_textarea_set_text(state->gui, id, text);
        return tip(id, tooltip);
    }
    int box(const char *text, int checked, ORV_GUI_TOGGLE_CB cb, const char *tooltip, float width = -1)
    {
        const int id = orv_gui_add_checkbox(state->gui, S.window, text, checked, cb, state, x, y,
                                            width > 0 ? width : w, row());
        return tip(id, tooltip);
    }
    int combo(const char *const *items, int count, int selected, ORV_GUI_CHOICE_CB cb, const char *tooltip,
              float at, float width)
    {
        // The horizontal place comes from `at` rather than x, so that two comboboxes can stand
        // side by side. The items go in before the selection, which refers to one of them.
        const int id = orv_gui_add_combobox(state->gui, S.window, cb, state, at, y, width, row());
        if (id >= 0) {
            for (int i = 0; i < count; i++)
                orv_gui_combobox_add_item(state->gui, id, items[i]);
            orv_gui_combobox_set_selected(state->gui, id, selected);
        }
        return tip(id, tooltip);
    }
    int button(const char *text, ORV_GUI_CLICK_CB cb, const char *tooltip, float at, float width)
    {
        return tip(orv_gui_add_button(state->gui, S.window, text, 0, cb, state, at, y, width, row()), tooltip);
    }
};

// Finds the row for a saved value. A value that is not in the table shows as row `otherwise` while
// the setting keeps it: a saved thumbnail edge of 600 shows as row 2, 512 px, until the user picks
// another.
int index_of(const int *values, int count, int value, int otherwise)
{
    for (int i = 0; i < count; i++)
        if (values[i] == value)
            return i;
    return otherwise;
}

void int_text(int value, char *out, size_t size)
{
    snprintf(out, size, "%d", value);
}

/* ---- boxes that apply at once ---- */

void save(APP_STATE *state)
{
    shell_save_settings(state);
}

void on_settings_accel(int, int index, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    // Row 0 is "auto", which also stands in for an index outside the three choices.
    const int choice = index < 0 || index > 2 ? 0 : index;
    state->options.accel = choice;
    // The backend is started again before its name is logged and shown, since both texts ask for
    // the one now in use. options holds the choice this run works with, settings the one that is
    // saved.
    accel_init(choice, state->options.opencl_never);
    orv_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
    refresh_settings_state(state);
    state->settings.accel = choice;
    save(state);
}

void on_settings_theme(int, int index, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    // The rows are in sorted order while the setting holds a theme's id, so the row has to be
    // translated. build_left uses theme_sorted_position for the way back.
    state->settings.theme = theme_sorted_id(index);
    theme_apply(state->gui, theme_get(state->settings.theme));
    save(state);
    state->relayout = 1;
    orv_gui_mark_dirty(state->gui);
}

// Maps a checkbox to the field it controls, or null for any other widget. A new checkbox that only
// stores and saves needs a line here and on_settings_box as its callback.
int32_t *box_setting(APP_STATE *state, int widget)
{
    APP_SETTINGS *st = &state->settings;
    if (widget == S.delete_full)
        return &st->delete_full_folders;
    if (widget == S.delete_permanently)
        return &st->delete_permanently;
    if (widget == S.preserve_zoom)
        return &st->preserve_zoom;
    if (widget == S.lens_auto)
        return &st->lens_auto_new;
    if (widget == S.prefill)
        return &st->prefill;
    if (widget == S.write_xmp)
        return &st->write_xmp;
    return nullptr;
}

void on_settings_box(int widget, int checked, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    // The pointer leads straight into state->settings, so the value is in place when save writes
    // them. An unknown widget changes and saves nothing.
    if (int32_t *value = box_setting(state, widget)) {
        *value = checked != 0;
        save(state);
    }
}

void on_settings_gamut(int, int checked, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    state->settings.gamut_compress = checked != 0;
    save(state);
    // The pipeline is switched before thumbnails and loupe are asked to redraw, otherwise they
    // could be made with the old choice. This is why the box does not go through on_settings_box.
    pipe_set_gamut_compress(state->settings.gamut_compress);
    ui_browser_reload_thumbs(state);
    ui_develop_refresh(state);
}

// Serves both thumbnail comboboxes, size and kind. A negative index means no row is chosen and
// leaves everything as it was.
void on_thumb_quality(int widget, int index, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (index < 0)
        return;
    if (widget == S.thumb_size && index < THUMB_SIZES)
        state->settings.thumb_edge = thumb_edges[index];
    else if (widget == S.thumb_kind)
        state->settings.thumb_developed = index == 1;
    // The jobs must know the kind before the reload asks for new thumbnails. The call is harmless
    // after a change of size, as it repeats the value already set.
    jobs_set_thumbs_developed(state->settings.thumb_developed);
    save(state);
    ui_browser_reload_thumbs(state);
}

void on_loupe_quality(int, int index, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (index < 0 || index >= THUMB_SIZES)
        return;
    state->settings.loupe_edge = loupe_edges[index];
    save(state);
    // The develop view takes the new edge first, because say_quality reads the edge back from it
    // for the line under the combobox.
    ui_develop_set_proxy_edge(state, loupe_edges[index]);
    say_quality(state);
}

// Here the row number is itself the stored value, 0 to 2, so no table is needed. Both choices are
// passed on together, though only one has changed.
void on_demosaic(int widget, int index, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (index < 0 || index > 2)
        return;
    if (widget == S.demosaic_view)
        state->settings.demosaic_view = index;
    else
        state->settings.demosaic_export = index;
    jobs_set_demosaic(state->settings.demosaic_view, state->settings.demosaic_export);
    save(state);
}

// Sends the title bar's close box down the same path as the Close button. There is no button to
// name, hence -1 as the widget.
void on_close_box(int, void *user)
{
    on_settings_close(-1, user);
}

/* ---- building ---- */

void build_left(Column &c)
{
    // Each block is a caption, its control and a next(). The y left at the end matters:
    // ui_settings_build places the foot below the longer of the two columns.
    APP_STATE *state = c.state;
    const APP_SETTINGS *st = &state->settings;
    char device[128], text[64];
    static const char *const accels[] = {"auto", "cpu", "opencl"};
    c.caption("Compute with");
    // The rows match the stored values: 0 auto, 1 cpu, 2 opencl. The probe's answer only picks the
    // tooltip; opencl is offered either way.
    S.accel = c.combo(accels, 3, st->accel, on_settings_accel,
                      accel_opencl_probe(device, sizeof device)
                          ? "Automatic picks the fastest that works. This machine has an OpenCL device."
                          : "Automatic picks the fastest that works. No OpenCL device was found on this machine.",
                      c.x, c.w);
    c.next();
    c.caption("Colours");
    const char *palettes[THEME_COUNT];
    for (int i = 0; i < THEME_COUNT; i++)
        palettes[i] = theme_get(theme_sorted_id(i))->name;
    S.theme = c.combo(palettes, THEME_COUNT, theme_sorted_position(st->theme), on_settings_theme,
                      "What the interface is drawn in. The area around the photograph stays grey whatever you "
                      "pick, so it cannot tint your judgement of the colour in it.",
                      c.x, c.w);
    c.next();
    c.caption("Worker threads, 0 for automatic");
    int_text(st->threads, text, sizeof text);
    S.threads = c.field(8, text, "How many threads develop photographs. Takes effect the next time you start the "
                                 "program.");
    c.next();
    c.caption("File threads, 0 for automatic");
    int_text(st->io_threads, text, sizeof text);
    S.io_threads = c.field(8, text, "How many threads read files from the disk. Takes effect the next time you "
                                    "start the program.");
    c.next();
    S.delete_full = c.box("Allow removing a folder that is not empty", st->delete_full_folders, on_settings_box,
                          "When on, a folder with files in it can be removed from the folder tree.");
    c.next();
    S.delete_permanently = c.box("Delete for good instead of to the trash", st->delete_permanently,
                                 on_settings_box, "When on, deleted photographs do not go to the desktop's trash.");
    c.next();
    S.preserve_zoom = c.box("Keep the zoom between photographs", st->preserve_zoom, on_settings_box,
                            "The next photograph opens at the zoom and place of the one before.");
    c.next();
    S.lens_auto = c.box("Look up the lens of new photographs", st->lens_auto_new, on_settings_box,
                        "A photograph opened for the first time gets its lens corrections from the lens database.");
    c.next();
    S.gamut = c.box("Ease saturated colours, as cameras do", st->gamut_compress, on_settings_gamut,
                    "Brings colours the screen cannot show smoothly inside, rather than clipping them.");
    c.next();
    c.caption("Thumbnails: size, and what they show");
    // Two controls and the 6 between them fill the column: at scale 1 each is (340 - 6) / 2 = 167
    // wide, and the second starts at x + 173.
    const float half = (c.w - 6 * c.s) / 2;
    S.thumb_size = c.combo(thumb_names, THUMB_SIZES, index_of(thumb_edges, THUMB_SIZES, st->thumb_edge, 2),
                           on_thumb_quality,
                           "512 px is the default. Every size takes the same time to make; only the memory and "
                           "the cache grow.",
                           c.x, half);
    // These plain names last only until the window opens, when say_quality puts rows with timings
    // in their place.
    S.thumb_kind = c.combo(names, 2, st->thumb_developed ? 1 : 0, on_thumb_quality,
                           "Developed thumbnails are what the loupe will show, about thirty times slower to make "
                           "the first time.",
                           c.x + half + 6 * c.s, half);
    c.next();
    c.caption("Loupe while adjusting");
    // The fallback is row 1, 1280 px, the one its label calls the default.
    S.loupe = c.combo(loupe_names, THUMB_SIZES, index_of(loupe_edges, THUMB_SIZES, st->loupe_edge, 1),
                      on_loupe_quality,
                      "The size of the preview while a slider moves. Over about 33 ms a step a drag lags; 1280 is "
                      "the largest that stays under it on a fast machine.",
                      c.x, c.w);
    c.next();
    // Made empty to hold its place; say_quality writes the measured time of a step into it.
    S.quality = c.check(orv_gui_add_label(state->gui, S.window, "", ORV_GUI_ALIGN_LEFT, c.x, c.y, c.w, c.row()));
    c.next();
    c.caption("Demosaic: loupe at 1:1, and export");
    const char *demosaics[3] = {pipe_demosaic_name(0), pipe_demosaic_name(1), pipe_demosaic_name(2)};
    const char *const tip = "The loupe defaults to RCD and exports to AMaZE; bilinear is soft, with coloured "
                            "zippers. Thumbnails and the view while a slider moves use neither.";
    S.demosaic_view = c.combo(demosaics, 3, st->demosaic_view, on_demosaic, tip, c.x, half);
    S.demosaic_export = c.combo(demosaics, 3, st->demosaic_export, on_demosaic, tip, c.x + half + 6 * c.s, half);
    c.next();
    c.caption("One key press moves a slider by");
    const char *const step_tip = "How far one arrow press or one wheel notch moves a slider measured in this. A "
                                 "drag is not affected and stays continuous.";
    for (int u = 0; u < APP_SETTINGS_UNITS; u++) {
        // The label gets 62 percent of the column less the gap, and the field the other 38. At
        // scale 1 that is 204.8 for the label and 129.2 for the field, which starts at 210.8.
        S.step_label[u] = c.check(orv_gui_add_label(state->gui, S.window, ui_adjust_unit_name(u),
                                                    ORV_GUI_ALIGN_LEFT, c.x, c.y, 0.62f * c.w - 6 * c.s, c.row()));
        // The step in force is shown, so a unit without a saved step displays the panel's default
        // and not 0.
        settings_step_text(settings_step_of(st, u), text, sizeof text);
        // Added directly because field() starts at the column's left edge, where the label already
        // is.
        S.step[u] = c.tip(orv_gui_add_textarea(state->gui, S.window, 0, 12, nullptr, state, c.x + 0.62f * c.w, c.y,
                                               0.38f * c.w, c.row()),
                          step_tip);
        if (S.step[u] >= 0)
            orv_gui_textarea_set_text(state->gui, S.step[u], text);
        c.next();
    }
}

void build_right(Column &c)
{
    APP_STATE *state = c.state;
    const APP_SETTINGS *st = &state->settings;
    char text[64];
    // `beside` is what a field keeps when an 80 wide button shares its row: 340 - 80 - 6 = 254 at
    // scale 1, with the button at x + 260.
    const float s = c.s, half = (c.w - 6 * s) / 2, beside = c.w - 80 * s - 6 * s;
    c.caption("Cache size limit, MB, 0 for none");
    int_text(st->max_mb, text, sizeof text);
    S.max_mb = c.field(10, text, "Applied when the program closes. Everything in the cache can be rebuilt.");
    c.next();
    c.caption("Drop entries unused for, days");
    int_text(st->max_days, text, sizeof text);
    S.max_days = c.field(8, text, "Entries nobody asked for in this long are dropped. They can all be rebuilt.");
    c.next();
    c.caption("Preview quality, longest edge");
    int_text(st->preview_edge, text, sizeof text);
    S.preview_edge = c.field(8, text, "The longest edge of the kept previews, in pixels, from 512 to 8192.");
    c.next();
    S.prefill = c.box("Fill a folder's cache when it opens", st->prefill, on_settings_box,
                      "Makes every thumbnail of a folder as it opens. The task appears in View > Tasks and can be "
                      "stopped.");
    c.next();
    c.caption("Photographs held in memory");
    int_text(st->develop_keep, text, sizeof text);
    S.develop_keep = c.field(4, text, "Each one costs about ninety megabytes; 0 holds none.");
    c.next();
    c.caption("Cache folder, empty for the usual one");
    S.cache_dir = c.field(1023, st->cache_folder,
                          "Moving the cache copies nothing: the new folder starts empty and the old one stays on "
                          "disk until you delete it.",
                          beside);
    S.cache_browse = c.button("Browse", on_cache_browse, "Pick the cache folder", c.x + beside + 6 * s, 80 * s);
    c.next();
    S.cache_clear = c.button("Empty the cache", on_cache_clear,
                             "Removes every thumbnail and preview kept; they are made again when needed.", c.x, half);
    S.cache_delete_old = c.button("Delete the old one", on_cache_delete_old,
                                  "Removes the cache left in the folder used before; other files there are kept.",
                                  c.x + half + 6 * s, half);
    // Starts hidden but keeps its half of the row, so showing it later moves nothing else.
    if (S.cache_delete_old >= 0)
        orv_gui_set_widget_visible(state->gui, S.cache_delete_old, 0);
    c.next();
    const int xmp = xmp_sidecar_available();
    // Without the XMP writer the box is drawn unchecked and then disabled, whatever the setting
    // says. The setting itself is not touched here.
    S.write_xmp = c.box("Write XMP files automatically", xmp && st->write_xmp, on_settings_box,
                        xmp ? "XMP files are written whenever one of their fields changes, merged into a file "
                              "another program keeps there, never replacing it."
                            : "This build has no XMP writer: it was made without libxml2.");
    if (!xmp && S.write_xmp >= 0)
        orv_gui_set_widget_enabled(state->gui, S.write_xmp, 0);
    c.next();
    c.caption("External editor, empty for the usual one");
    S.external_editor = c.field(1023, st->external_editor,
                                "The program that opens the frame's TIFF; empty means the desktop's default for a "
                                "TIFF.");
    orv_gui_textarea_set_placeholder(state->gui, S.external_editor, "gimp");
    c.next();
    c.caption("DNG converter, for a RAW nothing reads");
    S.dng_converter = c.field(1023, st->dng_converter,
                              "Run as \"program convert raw dng\" into the cache; empty means dnglab. The RAW itself "
                              "is never written.");
    orv_gui_textarea_set_placeholder(state->gui, S.dng_converter, "dnglab");
    c.next();
    S.import_profiles = c.button("Import camera profiles...", on_import_profiles,
                                 "Checks each file and replaces a profile of the same name.", c.x, c.w);
    c.next();
    S.import_dcp = c.button("Import DCP profiles...", on_import_dcp,
                            "Checks each file and replaces one of the same name. DCP profiles of another program's "
                            "installation are found without importing.",
                            c.x, c.w);
    c.next();
    S.import_icc = c.button("Import camera ICC profiles...", on_import_icc,
                            "Checks each file and replaces one of the same name; they are then offered in the "
                            "Camera profile menu.",
                            c.x, c.w);
    c.next();
    c.caption("Camera profiles from, empty for the project's");
    S.profile_source = c.field(1023, st->profile_source,
                               "Fetch downloads with curl in the background, and only when pressed, from an https "
                               "address or a file:// folder. Empty fetches nothing.",
                               beside);
    orv_gui_textarea_set_placeholder(state->gui, S.profile_source, "https://example.org/profiles");
    S.fetch = c.button("Fetch", on_fetch_profiles, "Download the camera profiles now, in the background",
                       c.x + beside + 6 * s, 80 * s);
    c.next();
    const int lcms = proof_available();
    c.caption("Soft proof profile (S in the loupe)");
    S.proof_profile = c.field(1023, st->proof_profile,
                              lcms ? "The soft proof applies to the view only, never to exports." : NO_LCMS, beside);
    orv_gui_textarea_set_placeholder(state->gui, S.proof_profile, "a printer or paper .icc");
    S.proof_browse = c.button("Browse", on_proof_browse, "Pick the profile to proof against", c.x + beside + 6 * s,
                              80 * s);
    c.next();
    static const char *const intents[] = {"Perceptual", "Relative colorimetric"};
    // The comparison gives row 0 or 1, so any saved value other than 1 shows as Perceptual. No
    // callback is passed: choosing a row applies and saves nothing by itself.
    S.proof_intent = c.combo(intents, 2, st->proof_intent == 1, nullptr,
                             "Perceptual squeezes every colour in and keeps how they relate; relative colorimetric "
                             "keeps what fits exactly and clips the rest",
                             c.x, half);
    // The box starts closer to the combo: its label needs the four pixels more.
    S.proof_gamut = c.tip(orv_gui_add_checkbox(state->gui, S.window, "Mark out of gamut", st->proof_gamut, nullptr,
                                               state, c.x + half + 2 * s, c.y, half + 4 * s, c.row()),
                          "Paint what the profile cannot reproduce in magenta");
    c.next();
    c.caption("Monitor profile (the view only)");
    static const char *const modes[] = {"None: the screen is sRGB", "The system's profile for this screen",
                                        "This file:"};
    // Unlike the proof controls beside it, this one has a callback. The row is the stored mode,
    // and the file named below belongs to the third.
    S.display_mode = c.combo(modes, 3, st->display_profile_mode, on_display_chosen,
                             lcms ? "The monitor profile changes the view only, not exports or thumbnails."
                                  : NO_LCMS,
                             c.x, c.w);
    c.next();
    S.display_profile = c.field(1023, st->display_profile, "The monitor's profile file, for \"This file:\"", beside);
    orv_gui_textarea_set_placeholder(state->gui, S.display_profile, "the monitor's .icc");
    S.display_browse = c.button("Browse", on_display_browse, "Pick the monitor's profile", c.x + beside + 6 * s,
                                80 * s);
    c.next();
    // The colour controls are made even without lcms2 and only disabled, so the layout is the same
    // in both builds and the tooltips can say why.
    if (!lcms)
        for (int id : {S.proof_profile, S.proof_browse, S.proof_intent, S.proof_gamut, S.display_mode,
                       S.display_profile, S.display_browse})
            orv_gui_set_widget_enabled(state->gui, id, 0);
}

} // namespace

// Hands out the one shared record, not a copy: what a caller writes is seen by every function
// here. Before the build its ids are 0 and mean nothing, so test `built` first.
extern "C" SETTINGS_IDS *settings_ids(void)
{
    return &S;
}

// A saved step of zero or less counts as not set and gives way to the unit's default. `unit` is
// not checked and must lie from 0 to APP_SETTINGS_UNITS - 1.
extern "C" double settings_step_of(const APP_SETTINGS *settings, int unit)
{
    const double step = settings->slider_steps[unit];
    return step > 0 ? step : ui_adjust_unit_default_step(unit);
}

extern "C" void settings_step_text(double step, char *out, size_t size)
{
    // Three decimals are kept, then the trailing zeros go: 0.250 becomes "0.25" and 2.000 becomes
    // "2".
    snprintf(out, size, "%.3f", step);
    char *dot = strchr(out, '.');
    if (!dot)
        return;
    char *end = out + strlen(out);
    // Stops just after the point, so zeros of the whole part are never eaten: 10.000 comes down to
    // "10." here and loses the point below.
    while (end > dot + 1 && end[-1] == '0')
        *--end = 0;
    if (end == dot + 1)
        *dot = 0;
}

extern "C" void settings_note(APP_STATE *state, const char *text)
{
    // Can be called before the window exists, for instance when the backend is described early;
    // the text is then dropped, as there is no label to hold it.
    if (S.built)
        orv_gui_label_set_text(state->gui, S.note, text);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void say_quality(APP_STATE *state)
{
    if (!S.built)
        return;
    // Clearing the combobox loses its selection, so the row is read first and set again after the
    // refill. If none was chosen, row 0 is.
    int kind = orv_gui_combobox_get_selected(state->gui, S.thumb_kind);
    orv_gui_combobox_clear(state->gui, S.thumb_kind);
    char text[128];
    for (int developed = 0; developed < 2; developed++) {
        double mean = 0;
        // With no thumbnail of this kind timed yet the reference figure is shown; otherwise the
        // mean, marked "here" as measured on this machine.
        if (jobs_thumb_time(developed, &mean) < 1)
            snprintf(text, sizeof text, "%s, %d ms", names[developed], reference_ms[developed]);
        else
            snprintf(text, sizeof text, "%s, %.0f ms here", names[developed], mean);
        orv_gui_combobox_add_item(state->gui, S.thumb_kind, text);
    }
    orv_gui_combobox_set_selected(state->gui, S.thumb_kind, kind < 0 ? 0 : kind);
    const double t = ui_develop_last_step_ms();
    // Zero means that no step has been timed. The limit is tested before rounding: 33.4 ms prints
    // as "33 ms" and is still called too slow.
    if (t > 0)
        snprintf(text, sizeof text, "Here: %.0f ms a step at %d px%s", t, ui_develop_proxy_edge(),
                 t > 33 ? ", too slow" : "");
    else
        snprintf(text, sizeof text, "Here: move a slider to measure");
    orv_gui_label_set_text(state->gui, S.quality, text);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void refresh_settings_state(APP_STATE *state)
{
    char text[256];
    const char *reason = accel_backend_reason();
    // The reason is optional: null and empty both lead to the shorter text. The cut lengths serve
    // as print precisions, and at 80 each the longer form needs 8 + 80 + 2 + 80 + 1 = 171 bytes,
    // well within the buffer.
    if (reason && reason[0])
        snprintf(text, sizeof text, "In use: %.*s (%.*s)", orv_str_utf8_cut(accel_backend_name(), 80),
                 accel_backend_name(), orv_str_utf8_cut(reason, 80), reason);
    else
        snprintf(text, sizeof text, "In use: %.*s", orv_str_utf8_cut(accel_backend_name(), 120), accel_backend_name());
    settings_note(state, text);
}

extern "C" int ui_settings_build(APP_STATE *state)
{
    if (!state || !state->gui)
        return -1;
    if (S.built) {
        orv_log(LOG_ERR, "ui_settings_build called twice");
        return -1;
    }
    ORV_GUI_CTX *ctx = state->gui;
    // Two columns of 340 and three margins of 6: 698 at scale 1. The left column then starts at 6
    // and the right at 6 + 340 + 6 = 352.
    const float s = ui_tool_scale(state), W = 2 * 340 * s + 3 * 6 * s;
    // Drops ids left by an earlier attempt that failed, since `built` blocks only a call after a
    // successful one.
    S = SETTINGS_IDS{};
    // The height of 400 is provisional; the real one is known only when both columns have been
    // laid out.
    S.window = orv_gui_add_window(ctx, "Settings", 0, 0, W, 400);
    if (S.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, S.window, ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, S.window, ORV_GUI_ZORDER_POPUP, 0);
    orv_gui_window_set_close_callback(ctx, S.window, on_close_box, state);
    Column left{state, 6 * s, 6 * s, 340 * s, s};
    Column right{state, 352 * s, 6 * s, 340 * s, s};
    build_left(left);
    build_right(right);
    // Starts at the lower end of the longer column, so the foot overlaps neither. It takes over
    // both failure flags, which leaves one test for the whole window.
    Column foot{state, 6 * s, fmaxf(left.y, right.y), W - 12 * s, s};
    foot.failed = left.failed || right.failed;
    // The note runs up to the Close button: at scale 1 it covers 6 to 606 and the button 612 to
    // 692, with 6 left at the edge.
    S.note = foot.check(orv_gui_add_label(ctx, S.window, "", ORV_GUI_ALIGN_LEFT, foot.x, foot.y,
                                          W - 6 * s - 80 * s - 6 * s - foot.x, foot.row()));
    S.close = foot.button("Close", on_settings_close, "Close this window", W - 6 * s - 80 * s, 80 * s);
    // `built` is still 0 at this point, so after a failed build the window can be neither opened
    // nor laid out through the functions here.
    if (foot.failed)
        return -1;
    // Pinned widgets stay put while the columns scroll, which keeps the note and Close within
    // reach on a low display.
    orv_gui_widget_set_pinned(ctx, S.note, 1);
    orv_gui_widget_set_pinned(ctx, S.close, 1);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, S.window);
    // The full size and the foot's place are remembered as built. Every relayout starts from these
    // and not from the current, perhaps reduced, window.
    S.full_h = foot.y + foot.row() + 6 * s + (win ? win->titlebar_h : 0);
    S.full_w = W;
    S.foot_y = foot.y;
    // The widgets keep their places: the window is sized around them.
    orv_gui_window_set_rect_axes(ctx, S.window, 0, 0, 0, 0, W, S.full_h);
    orv_gui_close_window(ctx, S.window);
    // The shell learns the window's id only once the build can no longer fail.
    ui_shell_state()->settings = S.window;
    S.built = 1;
    return 0;
}

extern "C" void ui_settings_relayout(APP_STATE *state)
{
    if (!state || !state->gui || !S.built)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    const float W = (float)ctx->display_w, H = (float)ctx->display_h;
    // Without a known display size there is nothing to fit or centre against, so the window stays
    // as it is.
    if (W <= 0 || H <= 0)
        return;
    // A display lower than the window gets a scrolling window whose foot, with Close, stays in view.
    const float cut = ui_tool_window_fit(state, S.window, S.full_w, S.full_h);
    for (int id : {S.note, S.close}) {
        const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
        // The cut is taken from the stored place and not from the widget's present y, so repeated
        // relayouts do not add up. With a foot at 700 and a cut of 120 it goes to 580, and a later
        // cut of 0 returns it to 700.
        if (wg)
            orv_gui_widget_set_rect(ctx, id, wg->x, S.foot_y - cut, wg->w, wg->h);
    }
    // Looked up after the fitting, which may have changed the window's size.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, S.window);
    // A window wider than the display would get a negative x, such as (600 - 698) / 2 = -49; the
    // lower bound of 0 keeps its left and top edges in view.
    if (win)
        orv_gui_window_set_rect_axes(ctx, S.window, 0, 0, fmaxf(0, (W - win->w) / 2), fmaxf(0, (H - win->h) / 2),
                                     win->w, win->h);
}

extern "C" void ui_shell_open_settings(APP_STATE *state)
{
    if (!state || !state->gui || !S.built)
        return;
    // Shows the choice this run is using, from options, whereas the build filled the box from the
    // saved settings; the two can differ.
    orv_gui_combobox_set_selected(state->gui, S.accel, state->options.accel);
    settings_show_in_force(state);
    say_quality(state);
    // All texts are brought up to date before the window opens. This call comes last of them, so
    // the note ends up naming the backend in use.
    refresh_settings_state(state);
    orv_gui_open_window(state->gui, S.window);
    orv_gui_focus_window(state->gui, S.window);
    orv_gui_mark_dirty(state->gui);
}
