/* The Export window: its rows, reading them into settings, the encoding
   combos kept per format, output presets, the export's marks and the
   folder choosers. Starting, following and reporting exports are in
   ui_export_run.cpp. */
#include "ui/ui_export.h"

#include <allegro5/allegro_native_dialog.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "export/export_icc.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_list.h"
#include "orv_log.h"
#include "output/output_preset.h"
#include "plugin/plugin_host.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_export_private.h"
#include "ui/ui_tool_window.h"

// Moves export settings between the window's widgets, `EX.stored` and the saved presets, with the
// one global `EX` as shared state. show_settings writes a settings struct into the widgets and
// into `EX.stored`; ex_read_settings goes the other way, starting from a copy of `EX.stored` so
// that what no widget shows, such as the watermarks, is carried along. `EX.syncing` is raised
// while code refills the widgets, so that their callbacks do not take the change for a user's
// choice. The build makes every widget once, and ui_export_relayout places them, again at each
// opening and whenever a long result needs more room.
EX_STATE EX;

namespace {

// Lengths before scaling; ui_export_relayout multiplies them by the tool scale. Fifteen rows end
// at 10 + 15 * 28 = 430 and the buttons start at 524 - 10 - 22 = 492, which leaves the result 62
// between them.
const float WIDTH = 460, HEIGHT = 524, MARGIN = 10, LABEL_W = 110, FIELD_X = 126, ROW_H = 22, STEP = 28;
const float MIN_FIELD = 60, BUTTON_W = 80, BROWSE_W = 32, MARKS_SETUP_W = 80;
const int PRESET_NAME_CHARS = 63, SIZE_CHARS = 8, FOLDER_CHARS = 1023, NAME_CHARS = 255;
const int ROWS = 15; /* rows with a label; the result and the buttons follow */
const int RESULT_LINES = 3; /* room a result wraps in; a longer one makes the window taller */

// The value is the row's place from the top, used by row_y and as the index into row_names. The
// last one, ROW_SKIP, is 14, so a new row has to change this list, row_names and ROWS together.
enum Row {
    ROW_PRESET, ROW_FORMAT, ROW_QUALITY, ROW_ENCODING, ROW_BITS, ROW_COLOURS, ROW_RESIZE, ROW_SHARPEN, ROW_FOLDER,
    ROW_ASK, ROW_NAME, ROW_EXISTS, ROW_PHOTOS, ROW_MARKS, ROW_SKIP,
};

const char *const row_names[ROWS] = {"Preset",      "Format", "Quality", "Encoding", "Bits",
                                     "Colours",     "Resize", "Sharpen for", "Folder", "",
                                     "Name",        "If it exists", "Photographs", "Watermarks", ""};
// The index is the gamut number that ex_read_settings stores and that ui_export_build tries with
// export_gamut_icc. The combo offers the first `EX.gamuts` of them, so the order cannot be changed
// here alone.
const char *const gamut_names[4] = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};
// The combo's item index is stored directly as the export format, so the order must follow the
// EXPORT_ constants.
const char *const format_names[EXPORT_FORMATS] = {"JPEG", "PNG", "TIFF", "WebP", "BMP", "Targa", "PCX"};

// Guards the entry points: until the build has succeeded the ids in `EX` name no widgets.
bool ready(const APP_STATE *app)
{
    return EX.built && app && app->gui;
}

float row_y(int row)
{
    return MARGIN + STEP * (float)row;
}

// Accepts the negative id of a widget that could not be made, so the Builder methods need no test
// of their own before calling it.
void set_tip(ORV_GUI_CTX *ctx, int id, const char *tip)
{
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(ctx, id, tip);
}

/* ---- building ---- */

struct Builder {
    APP_STATE *app;
    bool ok = true;

    // Remembers any failure: once `ok` is false it stays false. build_widgets can therefore make
    // everything in a straight run and report once at the end.
    int check(int id)
    {
        ok = ok && id >= 0;
        return id;
    }
    // Every widget is made at the origin; ui_export_relayout places them.
    int combo(ORV_GUI_CHOICE_CB on_select, const char *tip)
    {
        int id = check(orv_gui_add_combobox(app->gui, EX.window, on_select, app, 0, 0, MIN_FIELD, ROW_H));
        set_tip(app->gui, id, tip);
        return id;
    }
    // A combo with fixed items and no callback; its choice is read when the settings are. The loop
    // tests the id too, so nothing is added to a combo that was not made.
    int combo_of(const char *const *items, int n, int selected, const char *tip)
    {
        int id = combo(nullptr, tip);
        for (int i = 0; id >= 0 && i < n; i++)
            orv_gui_combobox_add_item(app->gui, id, items[i]);
        if (id >= 0)
            orv_gui_combobox_set_selected(app->gui, id, selected);
        return id;
    }
    int field(size_t chars, const char *placeholder, const char *tip)
    {
        int id = check(orv_gui_add_textarea(app->gui, EX.window, 0, chars, nullptr, app, 0, 0, MIN_FIELD, ROW_H));
        if (id >= 0)
            orv_gui_textarea_set_placeholder(app->gui, id, placeholder);
        set_tip(app->gui, id, tip);
        return id;
    }
    int button(const char *caption, ORV_GUI_CLICK_CB on_click, const char *tip)
    {
        int id = check(orv_gui_add_button(app->gui, EX.window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, app, 0, 0,
                                          BUTTON_W, ROW_H));
        set_tip(app->gui, id, tip);
        return id;
    }
    int box(const char *caption, ORV_GUI_TOGGLE_CB on_toggle, const char *tip)
    {
        int id = check(orv_gui_add_checkbox(app->gui, EX.window, caption, 0, on_toggle, app, 0, 0, MIN_FIELD, ROW_H));
        set_tip(app->gui, id, tip);
        return id;
    }
    int label(const char *text)
    {
        return check(orv_gui_add_label(app->gui, EX.window, text, ORV_GUI_ALIGN_LEFT, 0, 0, LABEL_W, ROW_H));
    }
};

void on_preset_chosen(int, int item, void *data);
void on_preset_button(int widget, void *data);
void on_format_chosen(int, int item, void *data);
void on_browse(int, void *data);
void on_ask_folder(int, int checked, void *data);
void on_marks_setup(int, void *data);
void on_skip_marks(int, int checked, void *data);
void on_close(int, void *data);

// Carries on after a failed widget and returns the Builder's verdict. `EX.window` and `EX.gamuts`
// must be set before it runs, as the widgets are made in the one and the colour combo is filled
// from the other.
bool build_widgets(Builder &b)
{
    static const char *const bits[] = {"8", "16"};
    static const char *const resize[] = {"Full size", "Long edge", "Percent"};
    static const char *const sharpen[] = {"Off", "Screen", "Matte paper", "Glossy paper"};
    static const char *const amount[] = {"Low", "Standard", "High"};
    static const char *const exists[] = {"Add -1, -2... to the name", "Replace it"};
    ORV_GUI_CTX *ctx = b.app->gui;
    for (int i = 0; i < ROWS; i++)
        EX.row_labels[i] = b.label(row_names[i]);
    EX.row_label_count = ROWS;

    // Left empty here; reload_presets fills it each time the window is opened.
    EX.preset_combo = b.combo(on_preset_chosen,
                              "Load a saved set of export settings. Its key is set in View > Shortcuts.");
    EX.preset_name = b.field(PRESET_NAME_CHARS, "name", "What to call it");
    // Save and Delete share one callback, which tells them apart by comparing the widget id with
    // `EX.preset_save`.
    EX.preset_save = b.button("Save", on_preset_button, "Save everything below under that name");
    EX.preset_delete = b.button("Delete", on_preset_button, "Forget the preset of that name. Its key is left alone.");
    EX.format_combo = b.combo(on_format_chosen,
                              "JPEG or WebP for sharing, PNG or TIFF to keep. Only JPEG carries the camera's EXIF; "
                              "PNG and TIFF carry the title, creator and copyright without it; WebP, BMP, Targa and "
                              "PCX carry no EXIF, no XMP and no copyright");
    for (const char *name : format_names)
        if (EX.format_combo >= 0)
            orv_gui_combobox_add_item(ctx, EX.format_combo, name);
    EX.quality_slider = b.check(orv_gui_add_slider(ctx, EX.window, ORV_GUI_SLIDER_RANGE, nullptr, b.app, 0, 0,
                                                   MIN_FIELD, ROW_H, 1, 100, 90));
    if (EX.quality_slider >= 0) {
        orv_gui_slider_set_step(ctx, EX.quality_slider, 1);
        orv_gui_slider_set_key_step(ctx, EX.quality_slider, 1);
        orv_gui_slider_set_default(ctx, EX.quality_slider, 90);
        orv_gui_slider_set_value_format(ctx, EX.quality_slider, "%.0f");
        set_tip(ctx, EX.quality_slider,
                "JPEG and WebP quality. The other formats ignore it. Double click to put it back to the default.");
    }
    // Neither encoding combo has items or a callback yet. enc_fill gives them the items of the
    // chosen format, and save_encoding reads them back before they are refilled.
    EX.encoding_first = b.combo(nullptr,
                                "JPEG: how much colour detail is kept, 4:4:4 keeping it all. PNG: how hard it is "
                                "compressed, the picture the same at every level. TIFF: Deflate, or none, which any "
                                "program reads and is quickest to write");
    EX.encoding_second = b.combo(nullptr,
                                 "JPEG: optimised tables are a few per cent smaller; progressive shows a coarse "
                                 "picture first as it loads. TIFF: the predictor makes a photograph much smaller");
    EX.bits_combo = b.combo_of(bits, 2, 0, "Sixteen bits keeps more in the shadows. PNG and TIFF alone hold it");
    EX.colours_combo = b.combo_of(gamut_names, EX.gamuts, 0,
                                  EX.gamuts > 1
                                      ? "The colour space written, with its profile embedded. sRGB for the web and "
                                        "most screens. Adobe RGB for print, Display P3 for phones and recent screens, "
                                        "ProPhoto for more editing, in 16 bits: they keep colours sRGB cannot. JPEG, "
                                        "PNG and TIFF only; the others are always sRGB."
                                      : "sRGB only: this build has no lcms2, which the wider spaces need to embed "
                                        "their profile.");
    EX.resize_combo = b.combo_of(resize, 3, 0,
                                 "Export at full size, or fit the long edge, or scale by a percentage. Sizes go "
                                 "down by whole factors, so it can come out smaller than asked: a long edge of 1600 "
                                 "from a 3522-pixel photograph gives 1174, a third");
    EX.size_field = b.field(SIZE_CHARS, "2048",
                            "Pixels for the long edge, or a percentage: the most it may be, as the photograph is "
                            "divided by a whole number");
    EX.sharpen_combo = b.combo_of(sharpen, 4, 0,
                                  "Sharpen the image at the size it goes out at, for a screen or for matte or glossy "
                                  "paper. Print assumes about 300 pixels an inch.");
    EX.amount_combo = b.combo_of(amount, 3, 1, "How much output sharpening");
    EX.folder_field = b.field(FOLDER_CHARS, "beside the original", "Where to write. Empty means beside the original");
    EX.browse_button = b.button("...", on_browse, "Pick the output folder");
    EX.ask_box = b.box("Ask each time", on_ask_folder,
                       "Ask for the folder at every export. The chooser opens in the folder above, or in the "
                       "photograph's folder when it is empty");
    EX.name_field = b.field(NAME_CHARS, "{name}",
                            "Output name: text and {tokens}, e.g. {dateiso}_{name}. {name} {ext} {folder} {num} "
                            "{seq} {seq:3} {total} {date} {time} {datetime} {year} {month} {day} {hour} {minute} "
                            "{second} {make} {model} {lens} {iso} {aperture} {shutter} {focal} {title} {artist} "
                            "{rating}. Help has the full list");
    EX.exists_combo = b.combo_of(exists, 2, 0,
                                 "When a file of that name is already there: keep it and add -1, -2... until a name "
                                 "is free, or replace it");
    // Has no callback: ex_from_browser, ex_show_count and ex_read_settings ask the box for its
    // state whenever they run.
    EX.all_shown_box = b.box("Every one the grid shows", nullptr,
                             "Export every photograph the grid shows, whatever is selected. Off, the selected ones "
                             "are exported, or the one under the cursor. Saved with a preset, so one can be kept for "
                             "exporting a whole folder");
    EX.marks_label = b.label("None");
    EX.marks_setup = b.button("Set up", on_marks_setup,
                              "Watermarks this export puts on every photograph, whatever each one carries. Set up in "
                              "the Plugins panel over the open photograph, saved with a preset");
    EX.skip_own_box = b.box("Leave out the photographs' own", on_skip_marks,
                            "Leave out the watermarks the photographs carry themselves, so the export's are the only "
                            "ones. Off, a photograph keeps its own and gets the export's too");
    EX.result_label = b.label("");
    EX.go_button = b.button("Export", ex_export_pressed,
                            "Export the selected photographs, or the one under the cursor, or the open image; the "
                            "title bar says how many");
    EX.stop_button = b.button("Stop", ex_stop_pressed, "Stop the export that is running");
    EX.close_button = b.button("Close", on_close, "Close this dialog");
    return b.ok;
}

/* ---- encodings ---- */

int selected(APP_STATE *app, int id)
{
    return orv_gui_combobox_get_selected(app->gui, id);
}

// The encoding combos' choices into the fields of the format they show.
void save_encoding(APP_STATE *app, EXPORT_SETTINGS *s)
{
    // A negative index means nothing is selected, and each format has its own answer to that: JPEG
    // takes item 0 in both combos, PNG level 6, TIFF both options on.
    const int first = selected(app, EX.encoding_first), second = selected(app, EX.encoding_second);
    // Goes by the format the combos were filled for, not by the format combo. When the user
    // changes format, that combo already shows the new one while these two still hold choices for
    // the old. A format without encoding choices matches no case and changes nothing.
    switch (EX.encoding_format) {
    case EXPORT_JPEG:
        s->jpeg_chroma = first < 0 ? 0 : first;
        s->jpeg_coding = second < 0 ? 0 : second;
        break;
    case EXPORT_PNG:
        s->png_level = first < 0 ? 6 : first;
        break;
    case EXPORT_TIFF:
        // Item 1 is the "No ..." entry in both TIFF lists, so anything else, including no
        // selection, switches the option on.
        s->tiff_deflate = first != 1;
        s->tiff_predictor = second != 1;
        break;
    }
}

// Only adds items; the caller has to clear the combo first, as enc_fill does.
void fill_combo(APP_STATE *app, int id, const char *const *items, int n, int chosen)
{
    for (int i = 0; i < n; i++)
        orv_gui_combobox_add_item(app->gui, id, items[i]);
    orv_gui_combobox_set_selected(app->gui, id, chosen);
}

// Refills both encoding combos for `format` from the values kept in `s`. Choices still in the
// combos are lost here, so a caller that wants them must run save_encoding first.
void enc_fill(APP_STATE *app, const EXPORT_SETTINGS *s, int format)
{
    static const char *const chroma[] = {"Colour 4:2:0 (smallest)", "Colour 4:2:2", "Colour 4:4:4 (full)"};
    static const char *const coding[] = {"Baseline", "Optimised tables", "Progressive"};
    static const char *const deflate[] = {"Deflate", "No compression"};
    static const char *const predictor[] = {"Predictor", "No predictor"};
    static const char *const nothing[] = {"Nothing to set for this format"};
    ORV_GUI_CTX *ctx = app->gui;
    orv_gui_combobox_clear(ctx, EX.encoding_first);
    orv_gui_combobox_clear(ctx, EX.encoding_second);
    // Kept in step with the items, since save_encoding uses it to decide which fields the two
    // indexes belong to.
    EX.encoding_format = format;
    if (format == EXPORT_JPEG) {
        fill_combo(app, EX.encoding_first, chroma, 3, s->jpeg_chroma);
        fill_combo(app, EX.encoding_second, coding, 3, s->jpeg_coding);
    } else if (format == EXPORT_PNG) {
        // Levels are added from 0 up, so the item index is the level itself and save_encoding can
        // store it unchanged.
        for (int level = 0; level <= 9; level++) {
            char item[40];
            ex_png_level_text(level, item, sizeof item);
            orv_gui_combobox_add_item(ctx, EX.encoding_first, item);
        }
        orv_gui_combobox_set_selected(ctx, EX.encoding_first, s->png_level);
    } else if (format == EXPORT_TIFF) {
        // The flags and the items run in opposite order: a flag that is on selects item 0,
        // "Deflate", and one that is off selects item 1.
        fill_combo(app, EX.encoding_first, deflate, 2, s->tiff_deflate ? 0 : 1);
        fill_combo(app, EX.encoding_second, predictor, 2, s->tiff_predictor ? 0 : 1);
    } else {
        fill_combo(app, EX.encoding_first, nothing, 1, 0);
    }
    const bool coded = format == EXPORT_JPEG || format == EXPORT_PNG || format == EXPORT_TIFF;
    // The first combo stays visible but disabled for a format with no choices, showing its single
    // line of explanation. The second is hidden unless the format is JPEG or TIFF, the two that
    // use it.
    orv_gui_set_widget_enabled(ctx, EX.encoding_first, coded);
    orv_gui_set_widget_visible(ctx, EX.encoding_second, format == EXPORT_JPEG || format == EXPORT_TIFF);
    orv_gui_mark_dirty(ctx);
}

void on_format_chosen(int, int item, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (EX.syncing || item < 0 || item >= EXPORT_FORMATS)
        return;
    // Must come before enc_fill, which clears the combos. With JPEG set to Progressive, going to
    // PNG stores jpeg_coding 2 here, and coming back to JPEG selects item 2 again.
    save_encoding(app, &EX.stored);
    enc_fill(app, &EX.stored, item);
}

/* ---- marks ---- */

void marks_label(APP_STATE *app)
{
    // Counts the marks that are switched on, not the marks that exist: three marks with one
    // enabled read "1 on every photograph", and three disabled ones read "None".
    int on = 0;
    for (int i = 0; i < EX.stored.mark_count; i++)
        on += EX.stored.marks[i].enabled != 0;
    char text[64] = "None";
    if (on > 0)
        snprintf(text, sizeof text, "%d on every photograph", on);
    orv_gui_label_set_text(app->gui, EX.marks_label, text);
}

// Hands the develop view the marks and the skip choice from `EX.stored`, so that struct has to be
// up to date before the call.
void marks_to_develop(APP_STATE *app)
{
    ui_develop_set_export_marks(app, EX.stored.marks, EX.stored.mark_count, EX.stored.skip_own_marks);
}

void on_marks_setup(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    const char *text = "Set them up in the Plugins panel; they show on the open photograph with their own outline";
    if (!ui_adjust_edit_export_marks(app)) {
        // Without the plug-in, opening a photograph would not help.
        const int found = plugin_host_find("watermark");
        // The more basic obstacle is reported first: a missing plug-in, then one that is switched
        // off, and only then the lack of an open photograph.
        if (found < 0)
            text = "No watermark plug-in is installed here";
        else if (!plugin_host_entry_enabled(plugin_host_at(found)))
            text = "The watermark plug-in is switched off in View > Plugins";
        else
            text = "Open a photograph to set the export's watermarks up over it";
    }
    ex_set_result(app, text);
}

// Takes effect at once, in `EX.stored` and in the develop view, unlike the boxes that are only
// read with the rest of the settings.
void on_skip_marks(int, int checked, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (EX.syncing)
        return;
    EX.stored.skip_own_marks = checked ? 1 : 0;
    marks_to_develop(app);
}

/* ---- presets ---- */

void reload_presets(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    // Clearing and selecting below must not reach on_preset_chosen as a choice, or refreshing the
    // list could load a preset over the user's settings.
    EX.syncing = 1;
    orv_gui_combobox_clear(ctx, EX.preset_combo);
    // Item 0 is a heading, not a preset; on_preset_chosen ignores it, and the combo is put back on
    // it at the end. If the presets cannot be listed, it is the only item.
    orv_gui_combobox_add_item(ctx, EX.preset_combo, "Preset...");
    LIST *names = new_generic_list(-1);
    if (names && output_preset_list(names) == 0)
        for (LIST_NODE *n = names->start; n; n = n->next)
            orv_gui_combobox_add_item(ctx, EX.preset_combo, (const char *)n->ptr);
    if (names)
        list_destroy(&names);
    orv_gui_combobox_set_selected(ctx, EX.preset_combo, 0);
    EX.syncing = 0;
}

void set_text(APP_STATE *app, int id, const char *text)
{
    orv_gui_textarea_set_text(app->gui, id, text);
}

// The hint says what an empty folder field means: with asking on, the chooser starts in the
// photograph's folder; with it off, files are written beside the original.
void folder_placeholder(APP_STATE *app, int ask)
{
    orv_gui_textarea_set_placeholder(app->gui, EX.folder_field, ask ? "photograph's folder" : "beside the original");
}

// Every widget from the settings; the settings become `stored`.
void show_settings(APP_STATE *app, const EXPORT_SETTINGS *s)
{
    ORV_GUI_CTX *ctx = app->gui;
    // Without this, setting the format below could run on_format_chosen, which would save the old
    // encoding choices into `EX.stored` and refill the combos halfway through.
    EX.syncing = 1;
    orv_gui_combobox_set_selected(ctx, EX.format_combo, s->format);
    orv_gui_slider_set_value(ctx, EX.quality_slider, s->quality);
    // The combo has two items, so any depth from 16 up shows as "16" and anything lower as "8".
    orv_gui_combobox_set_selected(ctx, EX.bits_combo, s->bit_depth > 15 ? 1 : 0);
    // A preset may name a colour space that cannot be written here. With `EX.gamuts` at 1, a
    // stored gamut of 2 shows as item 0, sRGB, and is read back as that.
    orv_gui_combobox_set_selected(ctx, EX.colours_combo, s->gamut >= 0 && s->gamut < EX.gamuts ? s->gamut : 0);
    orv_gui_combobox_set_selected(ctx, EX.resize_combo, s->resize);
    char size[16];
    // One field serves two settings: the percentage when resize is 2, else the long edge.
    // ex_read_settings makes the same split.
    snprintf(size, sizeof size, "%d", s->resize == 2 ? s->percent : s->long_edge);
    set_text(app, EX.size_field, size);
    orv_gui_combobox_set_selected(ctx, EX.sharpen_combo, s->sharpen_for);
    orv_gui_combobox_set_selected(ctx, EX.amount_combo, s->sharpen_amount);
    set_text(app, EX.folder_field, s->folder);
    set_text(app, EX.name_field, s->name_pattern);
    orv_gui_combobox_set_selected(ctx, EX.exists_combo, s->overwrite ? 1 : 0);
    orv_gui_checkbox_set_checked(ctx, EX.ask_box, s->ask_folder ? 1 : 0);
    orv_gui_checkbox_set_checked(ctx, EX.all_shown_box, s->all_shown ? 1 : 0);
    orv_gui_checkbox_set_checked(ctx, EX.skip_own_box, s->skip_own_marks ? 1 : 0);
    folder_placeholder(app, s->ask_folder);
    // `s` may be `EX.stored` itself, as when ex_show_built calls. The copy comes before enc_fill
    // and marks_label, which both work from `EX.stored`.
    EX.stored = *s;
    enc_fill(app, &EX.stored, s->format);
    marks_label(app);
    EX.syncing = 0;
}

void on_preset_chosen(int, int item, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    // Item 0 is the heading and a negative item is no choice, so neither loads anything.
    if (EX.syncing || item <= 0)
        return;
    const char *name = orv_gui_combobox_get_item_text(app->gui, EX.preset_combo, item);
    if (!name)
        return;
    char chosen[EXPORT_NAME_SIZE];
    snprintf(chosen, sizeof chosen, "%s", name);
    EXPORT_SETTINGS loaded;
    // Loaded into a local first, so a preset that cannot be read leaves the widgets and
    // `EX.stored` as they were.
    if (output_preset_load(chosen, &loaded) != OUTPUT_PRESET_OK) {
        ex_set_result(app, "that preset could not be read");
        return;
    }
    show_settings(app, &loaded);
    // Has to follow show_settings, which puts the loaded marks into `EX.stored`, where this call
    // takes them from.
    marks_to_develop(app);
    ui_adjust_export_marks_changed(app);
    set_text(app, EX.preset_name, chosen);
    ex_set_result(app, output_preset_has_old_watermark(chosen) && loaded.mark_count > 0
                           ? "preset loaded. Its old watermark is the export's own watermark now; save to keep it"
                           : "preset loaded");
}

// Handles both Save and Delete. Both act on the name typed in the field, not on the preset
// selected in the combo.
void on_preset_button(int widget, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    const char *typed = orv_gui_textarea_get_text(app->gui, EX.preset_name);
    if (!typed || !*typed) {
        ex_set_result(app, "give the preset a name first");
        return;
    }
    char name[EXPORT_NAME_SIZE];
    snprintf(name, sizeof name, "%s", typed);
    if (widget == EX.preset_save) {
        EXPORT_SETTINGS s;
        // Saves what the widgets show now, including edits that have not reached `EX.stored`.
        ex_read_settings(app, &s);
        if (output_preset_save(name, &s) != OUTPUT_PRESET_OK) {
            ex_set_result(app, "that preset could not be saved");
            return;
        }
        ex_set_result(app, "preset saved. Its key is set in View > Shortcuts");
    } else {
        if (output_preset_delete(name) != OUTPUT_PRESET_OK) {
            ex_set_result(app, "there is no preset by that name");
            return;
        }
        ex_set_result(app, "preset deleted");
    }
    // Reached only after a successful save or delete; the list is read afresh and the combo goes
    // back to its heading.
    reload_presets(app);
}

/* ---- folders ---- */

bool is_dir(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 1 with the chosen folder in `out`; 0 when nothing was chosen.
int choose_folder(APP_STATE *app, const char *title, const char *start, char *out, size_t out_len)
{
    ALLEGRO_FILECHOOSER *chooser = nullptr;
    // The dialog add-on is started on first use, so a system without it only loses the chooser,
    // with a message, when one is asked for.
    if (al_is_native_dialog_addon_initialized() || al_init_native_dialog_addon())
        chooser = al_create_native_file_dialog(start && *start ? start : nullptr, title, nullptr,
                                               ALLEGRO_FILECHOOSER_FOLDER);
    if (!chooser) {
        orv_log(LOG_ERR, "cannot create the folder chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return 0;
    }
    int got = 0;
    // Cancelling leaves a count of 0, so `got` stays 0 and `out` is not written.
    if (al_show_native_file_dialog(app->display, chooser) && al_get_native_file_dialog_count(chooser) > 0) {
        const char *path = al_get_native_file_dialog_path(chooser, 0);
        if (path && *path) {
            // A path that does not fit is refused, not cut, because a shortened path would name a
            // different folder. The test is >= as the terminator needs a byte: a buffer of 1024
            // takes at most 1023.
            if (strlen(path) >= out_len)
                app_state_set_status(app, "that folder's name is too long to export into");
            else {
                snprintf(out, out_len, "%s", path);
                got = 1;
            }
        }
    }
    // The path belongs to the chooser, so it has been copied out before this point.
    al_destroy_native_file_dialog(chooser);
    return got;
}

// Puts the chosen folder in the field and nowhere else; it becomes a setting when ex_read_settings
// reads the field. After a cancel the field keeps its text.
void on_browse(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    char path[EXPORT_FOLDER_SIZE];
    if (choose_folder(app, "Export to", ui_export_browse_start(app), path, sizeof path))
        set_text(app, EX.folder_field, path);
}

void on_ask_folder(int, int checked, void *data)
{
    folder_placeholder(static_cast<APP_STATE *>(data), checked);
}

void on_close(int, void *data)
{
    ui_export_close(static_cast<APP_STATE *>(data));
}

// Keeps a combo index within 0 to n - 1. item_in(-1, 3, 1), no amount of sharpening selected,
// gives 1, "Standard".
int item_in(int item, int n, int fallback)
{
    return item >= 0 && item < n ? item : fallback;
}

} // namespace

/* ---- shared with ui_export_run.cpp ---- */

void ex_png_level_text(int level, char *out, size_t size)
{
    snprintf(out, size, "Compression %d%s", level,
             level == 0 ? " (none)" : level == 6 ? " (usual)" : level == 9 ? " (smallest)" : "");
}

// Builds a full settings struct without changing `EX.stored`. It starts from a copy of that, so
// the watermarks and the encodings of the formats not on show come from there, and then overwrites
// each field that has a widget.
void ex_read_settings(APP_STATE *app, EXPORT_SETTINGS *out)
{
    ORV_GUI_CTX *ctx = app->gui;
    *out = EX.stored;
    out->format = item_in(selected(app, EX.format_combo), EXPORT_FORMATS, 0);
    // Rounds to the nearest whole number, as the cast alone would cut 89.6 to 89. Adding a half is
    // enough because the slider runs from 1 to 100.
    out->quality = (int)(orv_gui_slider_get_value(ctx, EX.quality_slider) + 0.5);
    // Writes into `out`, and only the fields of the format on show; `EX.stored` is updated from
    // these combos when the format changes.
    save_encoding(app, out);
    out->bit_depth = selected(app, EX.bits_combo) == 1 ? 16 : 8;
    out->gamut = item_in(selected(app, EX.colours_combo), EX.gamuts, 0);
    out->resize = item_in(selected(app, EX.resize_combo), 3, 0);
    const char *size = orv_gui_textarea_get_text(ctx, EX.size_field);
    // An empty field keeps the value from `EX.stored`. That is the case after the build, when
    // ex_show_built leaves the field empty so that its placeholder shows.
    if (size && *size) {
        // strtol reads the leading digits, so "1600px" gives 1600 and "abc" gives 0. Anything
        // outside 1 to 1000000 becomes 100 per cent or a long edge of 2048, and the limit is
        // tested before the cast to int.
        const long v = strtol(size, nullptr, 10);
        if (out->resize == 2)
            out->percent = v > 0 && v <= 1000000 ? (int)v : 100;
        else
            out->long_edge = v > 0 && v <= 1000000 ? (int)v : 2048;
    }
    out->sharpen_for = item_in(selected(app, EX.sharpen_combo), 4, 0);
    out->sharpen_amount = item_in(selected(app, EX.amount_combo), 3, 1);
    const char *folder = orv_gui_textarea_get_text(ctx, EX.folder_field);
    const char *name = orv_gui_textarea_get_text(ctx, EX.name_field);
    snprintf(out->folder, sizeof out->folder, "%s", folder ? folder : "");
    snprintf(out->name_pattern, sizeof out->name_pattern, "%s", name ? name : "");
    out->overwrite = selected(app, EX.exists_combo) == 1;
    out->ask_folder = orv_gui_checkbox_is_checked(ctx, EX.ask_box) ? 1 : 0;
    out->all_shown = orv_gui_checkbox_is_checked(ctx, EX.all_shown_box) ? 1 : 0;
    out->skip_own_marks = orv_gui_checkbox_is_checked(ctx, EX.skip_own_box) ? 1 : 0;
}

// The open image is used only when all four tests fail: the box is off, nothing is selected in the
// grid, `app->view` is 1 and the develop view has an image. Otherwise the photographs come from
// the browser.
int ex_from_browser(APP_STATE *app)
{
    return orv_gui_checkbox_is_checked(app->gui, EX.all_shown_box) || ui_browser_selection_count() > 0 ||
           app->view != 1 || !ui_develop_has_image();
}

const char *ex_photo_path(APP_STATE *app)
{
    return ex_from_browser(app) ? ui_browser_selected_path() : ui_develop_path();
}

namespace {

/* Lines of the result as the label holds it, at least one. */
int result_lines(ORV_GUI_CTX *ctx)
{
    // Counts line breaks from a start of one, so "a\nb" is 2 and an empty or null text is 1. The
    // text is read back from the label, so it must be set first.
    int n = 1;
    for (const char *t = orv_gui_label_get_text(ctx, EX.result_label); t && *t; t++)
        n += *t == '\n';
    return n;
}

// Real pixels of the font in use, already at display size, so callers do not multiply it by the
// tool scale. Without a font it falls back to ROW_H.
float line_height(ORV_GUI_CTX *ctx)
{
    return ctx->default_font ? (float)al_get_font_line_height(ctx->default_font) : ROW_H;
}

} // namespace

// Wraps the text to the label's width and shows it; null counts as empty. It uses `app->gui`
// unchecked, so callers must know that the window is built.
void ex_set_result(APP_STATE *app, const char *text)
{
    ORV_GUI_CTX *ctx = app->gui;
    char lines[1024];
    ui_tool_wrap_text(ctx, EX.result_label, text ? text : "", lines, sizeof lines);
    orv_gui_label_set_text(ctx, EX.result_label, lines);
    // Its lines from the top of the room; more lines than that make the window taller.
    if (result_lines(ctx) > RESULT_LINES) {
        // Works because the label already holds the new text, which the relayout counts to find
        // the height. ex_set_result is not called from there, so the two cannot loop.
        ui_export_relayout(app);
    } else if (const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, EX.result_label)) {
        // Only the height changes, to fit the wrapped lines; position and width stay as the last
        // relayout left them.
        orv_gui_widget_set_rect(ctx, EX.result_label, wg->x, wg->y, wg->w, result_lines(ctx) * line_height(ctx));
    }
    orv_gui_mark_dirty(ctx);
}

// Puts the number of photographs in the title bar. It does nothing while the window is closed or
// the count is unchanged, so it is cheap to call often; `force` rewrites the title even for the
// same count.
void ex_show_count(APP_STATE *app, int force)
{
    if (!orv_gui_window_is_open(app->gui, EX.window))
        return;
    const uint64_t n = ex_from_browser(app) ? ui_browser_export_count(orv_gui_checkbox_is_checked(app->gui,
                                                                                                  EX.all_shown_box))
                                            : 1;
    // The count is 64 bits wide, so it is capped at 1000000000, which fits an int, before it is
    // narrowed.
    const int count = n > 1000000000 ? 1000000000 : (int)n;
    if (count == EX.shown_count && !force)
        return;
    char title[64];
    snprintf(title, sizeof title, "Export - %d photograph%s", count, count == 1 ? "" : "s");
    orv_gui_window_set_caption(app->gui, EX.window, title);
    EX.shown_count = count;
    orv_gui_mark_dirty(app->gui);
}

/* ---- entry points ---- */

extern "C" int ui_export_build(APP_STATE *app)
{
    if (EX.built) {
        orv_log(LOG_ERR, "ui_export_build called twice");
        return -1;
    }
    if (!app || !app->gui)
        return -1;
    // Starts from a clean state, so ids left by an earlier failed build are gone. It must come
    // before the gamut count and the window id are set.
    EX = EX_STATE();
    // The wider spaces need their profile made to be written at all.
    EX.gamuts = 1;
    // Stops at the first space whose profile cannot be made, so the usable ones are an unbroken
    // run from 0. If 1 works and 2 fails, `EX.gamuts` is 2 and the combo offers sRGB and Adobe
    // RGB. The profile is made only as a test and freed at once.
    for (int g = 1; g < 4; g++) {
        void *bytes = nullptr;
        size_t size = 0;
        if (export_gamut_icc(g, &bytes, &size) != 0)
            break;
        free(bytes);
        EX.gamuts = g + 1;
    }
    EX.window = ui_tool_window_make(app, "Export", WIDTH, HEIGHT);
    Builder b{app};
    // No widget is tried without a window. On failure the window is closed and its id dropped, and
    // `built` stays 0, so the entry points that test it do nothing.
    if (EX.window < 0 || !build_widgets(b)) {
        orv_log(LOG_ERR, "cannot create the export dialog");
        if (EX.window >= 0)
            orv_gui_close_window(app->gui, EX.window);
        EX.window = -1;
        return -1;
    }
    // Set before the relayout, which returns at once while the window counts as not built and
    // would leave every widget at the origin.
    EX.built = 1;
    ex_show_built(app);
    ui_export_relayout(app);
    orv_gui_close_window(app->gui, EX.window);
    return 0;
}

// Places every widget from the constants, the tool scale and the present result text, then fits
// the window's height to them. It can run at any time after the build, since it changes no
// settings.
extern "C" void ui_export_relayout(APP_STATE *app)
{
    if (!ready(app))
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const float s = ui_tool_scale(app);
    ui_tool_window_centre(app, EX.window);
    // With these constants `right` is 450 and `wide` is 324.
    const float right = WIDTH - MARGIN, wide = right - FIELD_X > MIN_FIELD ? right - FIELD_X : MIN_FIELD;
    // Takes unscaled x and width and a row number, and scales them in one place. Anything measured
    // in real pixels has to be divided by `s` before it is passed in.
    auto put = [&](int id, float x, float row, float w) {
        orv_gui_widget_set_rect(ctx, id, x * s, row_y((int)row) * s, w * s, ROW_H * s);
    };
    for (int i = 0; i < EX.row_label_count; i++)
        put(EX.row_labels[i], MARGIN, (float)i, LABEL_W);
    // The preset row: two buttons as wide as "Delete", the rest shared.
    const float gap = 4, pad = 16;
    // The text width comes back in real pixels, so it is divided by `s`, as `put` multiplies by it
    // again.
    float button = pad;
    if (app->font)
        button += (float)al_get_text_width(app->font, "Delete") / s;
    // With "Delete" 40 wide a button is 56, and each share is (324 - 112 - 12) / 2 = 100. The row
    // then starts its parts at 126, 230, 334 and 394 and ends at 450, the right margin.
    float share = (wide - 2 * button - 3 * gap) / 2;
    if (share < 40)
        share = 40;
    put(EX.preset_combo, FIELD_X, ROW_PRESET, share);
    put(EX.preset_name, FIELD_X + share + gap, ROW_PRESET, share);
    put(EX.preset_save, FIELD_X + 2 * (share + gap), ROW_PRESET, button);
    put(EX.preset_delete, FIELD_X + 2 * (share + gap) + button + gap, ROW_PRESET, button);
    put(EX.format_combo, FIELD_X, ROW_FORMAT, wide);
    // The slider gives up the width of its value text and 8 more, so that the number has room
    // beside it within the column.
    const float value_w = orv_gui_slider_value_width(ctx, EX.quality_slider) / s + 8;
    put(EX.quality_slider, FIELD_X, ROW_QUALITY, wide - value_w > MIN_FIELD ? wide - value_w : MIN_FIELD);
    const float half = (wide - gap) / 2;
    put(EX.encoding_first, FIELD_X, ROW_ENCODING, half);
    put(EX.encoding_second, FIELD_X + half + gap, ROW_ENCODING, half);
    put(EX.bits_combo, FIELD_X, ROW_BITS, wide);
    put(EX.colours_combo, FIELD_X, ROW_COLOURS, wide);
    // The two widths add up to 0.98 of the column, and the size field is placed from the right
    // edge, so the missing 0.02, about 6, is the gap between them.
    put(EX.resize_combo, FIELD_X, ROW_RESIZE, wide * 0.6f);
    put(EX.size_field, right - wide * 0.38f, ROW_RESIZE, wide * 0.38f);
    put(EX.sharpen_combo, FIELD_X, ROW_SHARPEN, half);
    put(EX.amount_combo, FIELD_X + half + gap, ROW_SHARPEN, half);
    // 36 is the browse button's 32 and a gap of 4.
    put(EX.folder_field, FIELD_X, ROW_FOLDER, wide - 36);
    put(EX.browse_button, right - BROWSE_W, ROW_FOLDER, BROWSE_W);
    put(EX.ask_box, FIELD_X, ROW_ASK, wide);
    put(EX.name_field, FIELD_X, ROW_NAME, wide);
    put(EX.exists_combo, FIELD_X, ROW_EXISTS, wide);
    put(EX.all_shown_box, FIELD_X, ROW_PHOTOS, wide);
    put(EX.marks_label, FIELD_X, ROW_MARKS, wide - MARKS_SETUP_W - gap);
    put(EX.marks_setup, right - MARKS_SETUP_W, ROW_MARKS, MARKS_SETUP_W);
    put(EX.skip_own_box, FIELD_X, ROW_SKIP, wide);
    // The result wraps in a room of its lines; the buttons keep to the
    // bottom, and the window grows when the result needs more room.
    const float result_y = row_y(ROWS) * s, row_gap = (STEP - ROW_H) * s, line = line_height(ctx);
    const int lines = result_lines(ctx);
    const float buttons_y = fmaxf((HEIGHT - MARGIN - ROW_H) * s,
                                  result_y + (float)(lines > RESULT_LINES ? lines : RESULT_LINES) * line + row_gap);
    orv_gui_widget_set_rect(ctx, EX.result_label, MARGIN * s, result_y, (WIDTH - 2 * MARGIN) * s, lines * line);
    for (int i = 0; i < 3; i++) {
        const int id = i == 0 ? EX.go_button : i == 1 ? EX.stop_button : EX.close_button;
        // Laid out from the right edge with a gap of 4: Export starts at 202, Stop at 286 and
        // Close at 370, before scaling.
        orv_gui_widget_set_rect(ctx, id, (right - (3 - i) * BUTTON_W - (2 - i) * gap) * s, buttons_y, BUTTON_W * s,
                                ROW_H * s);
    }
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, EX.window);
    // The window's height includes its title bar while the widgets' positions do not, so the bar
    // is added. As it is worked out afresh each time, a window that grew for a long result shrinks
    // back at the next relayout.
    const float height = buttons_y + (ROW_H + MARGIN) * s + win->titlebar_h;
    if (win->h != height) {
        orv_gui_window_set_rect_axes(ctx, EX.window, 0, 0, win->x, win->y, win->w, height);
        // Centred a second time because the first centring used the old height.
        ui_tool_window_centre(app, EX.window);
    }
    orv_gui_mark_dirty(ctx);
}

// Puts the default settings into `EX.stored` and the widgets, then empties the size field so that
// its placeholder shows; ex_read_settings takes an empty field as the stored size.
void ex_show_built(APP_STATE *app)
{
    export_settings_defaults(&EX.stored);
    show_settings(app, &EX.stored);
    set_text(app, EX.size_field, "");
}

extern "C" void ui_export_toggle(APP_STATE *app)
{
    if (!ready(app))
        return;
    if (ui_export_is_open(app)) {
        ui_export_close(app);
        return;
    }
    // The last result is cleared before the window is laid out, so one that was made taller opens
    // at its normal height.
    ex_set_result(app, "");
    reload_presets(app);
    orv_gui_open_window(app->gui, EX.window);
    // Has to come after the window is opened, as ex_show_count ignores a closed one. It is forced
    // so that the title is written even when the count is the same as last time.
    ex_show_count(app, 1);
    ui_export_relayout(app);
    orv_gui_focus_window(app->gui, EX.window);
    orv_gui_mark_dirty(app->gui);
}

extern "C" void ui_export_test_result(APP_STATE *app, const char *text)
{
    if (ready(app))
        ex_set_result(app, text);
}

// Only hides the window. The widgets and `EX.stored` keep their contents, so opening it again
// shows the same choices.
extern "C" void ui_export_close(APP_STATE *app)
{
    if (!ready(app))
        return;
    orv_gui_close_window(app->gui, EX.window);
    orv_gui_mark_dirty(app->gui);
}

extern "C" int ui_export_is_open(APP_STATE *app)
{
    return ready(app) && orv_gui_window_is_open(app->gui, EX.window) ? 1 : 0;
}

extern "C" int ui_export_window(void)
{
    return EX.built ? EX.window : -1;
}

extern "C" int ui_export_go_widget(void)
{
    return EX.built ? EX.go_button : -1;
}

extern "C" int ui_export_folder_widget(void)
{
    return EX.built ? EX.folder_field : -1;
}

extern "C" int ui_export_ask_widget(void)
{
    return EX.built ? EX.ask_box : -1;
}

// Copies at most `max` of the export's marks and returns how many were copied. With a null `out`
// it returns 0 but still fills in `skip_own`; before the build it returns 0 and leaves `skip_own`
// untouched.
extern "C" int ui_export_marks(EDIT_PLUGIN *out, int max, int *skip_own)
{
    if (!EX.built)
        return 0;
    int n = EX.stored.mark_count < max ? EX.stored.mark_count : max;
    if (n < 0 || !out)
        n = 0;
    for (int i = 0; i < n; i++)
        out[i] = EX.stored.marks[i];
    if (skip_own)
        *skip_own = EX.stored.skip_own_marks;
    return n;
}

extern "C" void ui_export_set_marks(APP_STATE *app, const EDIT_PLUGIN *marks, int count)
{
    if (!ready(app))
        return;
    // Null marks or a negative count clear the export's marks; more than EXPORT_MAX_MARKS are cut
    // to that number.
    if (!marks || count < 0)
        count = 0;
    if (count > EXPORT_MAX_MARKS)
        count = EXPORT_MAX_MARKS;
    for (int i = 0; i < count; i++)
        EX.stored.marks[i] = marks[i];
    EX.stored.mark_count = count;
    // Clamped before the label and the develop view are updated, so both see the values that are
    // kept.
    export_settings_clamp(&EX.stored);
    marks_label(app);
    marks_to_develop(app);
}

// Picks the first that works: `folder` if it exists, the folder holding `photo`, then `fallback`,
// which is returned unchecked. The result may point at an argument or into `buf`, so these must
// outlive its use.
extern "C" const char *ui_export_folder_start(const char *folder, const char *photo, const char *fallback, char *buf,
                                              size_t len)
{
    if (is_dir(folder))
        return folder;
    if (photo && *photo && buf && len > 0) {
        const char *slash = strrchr(photo, '/');
        if (slash && (size_t)(slash - photo) < len) {
            // "/a/b.jpg" gives "/a". A photograph directly in the root has its only slash at the
            // start, so one character is kept to give "/" and not an empty path.
            const size_t n = slash == photo ? 1 : (size_t)(slash - photo);
            memcpy(buf, photo, n);
            buf[n] = '\0';
            if (is_dir(buf))
                return buf;
        }
    }
    return fallback;
}

extern "C" const char *ui_export_browse_start(APP_STATE *app)
{
    if (!ready(app))
        return nullptr;
    // The buffer lives in `EX`, so the returned path stays valid after the call, until the next
    // call writes over it.
    return ui_export_folder_start(orv_gui_textarea_get_text(app->gui, EX.folder_field), ex_photo_path(app),
                                  ui_browser_folder(), EX.start_folder, sizeof EX.start_folder);
}

extern "C" int ui_export_ask_folder(APP_STATE *app, const char *folder, const char *photo, char *out, size_t out_len)
{
    if (!app || !out || out_len == 0)
        return 0;
    // A local buffer is enough, because the chooser has finished with the start folder before this
    // function returns.
    char buf[EXPORT_FOLDER_SIZE];
    const char *start = ui_export_folder_start(folder, photo, ui_browser_folder(), buf, sizeof buf);
    return choose_folder(app, "Export into", start, out, out_len);
}
