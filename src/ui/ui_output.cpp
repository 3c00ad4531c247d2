/* The Contact sheet and Web gallery windows. Neither has a change callback:
   the entries are read only when Make is pressed, so a window left with
   Cancel changes nothing. Make remembers the options before the shell's
   question, whatever that question then decides. */
#include "ui/ui_output.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "export/export_settings.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_output_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_tool_window.h"

namespace {

// Sizes and positions are in unscaled units; the helpers below multiply them by ui_tool_scale.
// Labels end at 10 + 150 = 160, where the controls begin, and controls end at 160 + 210 = 370,
// which leaves the same margin of 10 on the right of a 380 wide window.
const float WIDTH = 380, ROW = 28, LABEL_X = 10, LABEL_W = 150, CONTROL_X = 160, CONTROL_W = 210, BOX_H = 22;
// Cancel covers 204 to 284 and Make 290 to 370, so Make lines up with the right edge of the
// controls.
const float BUTTON_W = 80, CANCEL_X = 204, MAKE_X = 290;
// These set the window heights, (6 + 1) * 28 + 20 = 216 and (5 + 1) * 28 + 20 = 188. The buttons'
// y values, 178 and 150, are written out in the build functions and equal the row after the last
// entry, 10 + 28 * 6 and 10 + 28 * 5, so a change here must be made there too.
const int SHEET_ROWS = 6, GALLERY_ROWS = 5;
const int NUMBER_CHARS = 8, TITLE_CHARS = 255;
// The format list gets one item for each number from 0 up to this count, so the selected index is
// itself the format stored in the settings.
const int SHEET_FORMATS = 7;

struct Paper {
    const char *name;
    float background;
};
// Kept from dark to light: ui_output_paper_nearest keeps the earlier entry on a tie. The position
// here is also the item's index in the Paper list, so the two must stay in the same order.
const Paper sheet_papers[] = {{"Black", 0}, {"Dark grey", 0.25f}, {"Light grey", 0.75f}, {"White", 1}};
const int PAPERS = (int)(sizeof sheet_papers / sizeof sheet_papers[0]);

// Widget and window ids for both windows, -1 until made. The open functions carry values from the
// settings to these widgets and the Make callbacks carry them back; built turns 1 after every
// widget exists, and the entry points refuse to work before that.
struct Output {
    int built = 0;
    int sheet = -1;
    int columns = -1, cell = -1, paper = -1, sheet_title = -1, format = -1, sheet_quality = -1;
    int sheet_make = -1, sheet_cancel = -1;
    int gallery = -1;
    int gallery_title = -1, long_edge = -1, gallery_quality = -1, thumb = -1, metadata = -1;
    int gallery_cancel = -1, gallery_make = -1;
};

Output O;

// The top of row k in scaled units: row 0 is at 10 and row 4 at 10 + 28 * 4 = 122, before scaling.
float y_of(APP_STATE *state, int k)
{
    return (10 + ROW * (float)k) * ui_tool_scale(state);
}

int add_label(APP_STATE *state, int window, int k, const char *text)
{
    const float s = ui_tool_scale(state);
    return orv_gui_add_label(state->gui, window, text, ORV_GUI_ALIGN_LEFT, LABEL_X * s, y_of(state, k), LABEL_W * s,
                             BOX_H * s);
}

// A failed widget id or a missing text is passed over, so the row builders can call this before
// their caller has checked the id.
void tip(APP_STATE *state, int id, const char *text)
{
    if (id >= 0 && text)
        orv_gui_set_widget_tooltip(state->gui, id, text);
}

/* A labelled entry on row k; its id, or -1 when the label or entry failed. */
int entry_row(APP_STATE *state, int window, int k, const char *label, size_t chars, const char *tooltip)
{
    const float s = ui_tool_scale(state);
    if (add_label(state, window, k, label) < 0)
        return -1;
    // The two null pointers leave the entry without a change callback. The label is made first,
    // and if that fails no entry is attempted.
    const int id = orv_gui_add_textarea(state->gui, window, 0, chars, nullptr, nullptr, CONTROL_X * s,
                                        y_of(state, k), CONTROL_W * s, BOX_H * s);
    tip(state, id, tooltip);
    return id;
}

// Makes the list empty. The caller adds the items itself, once it has checked the returned id.
int combo_row(APP_STATE *state, int window, int k, const char *label, const char *tooltip)
{
    const float s = ui_tool_scale(state);
    if (add_label(state, window, k, label) < 0)
        return -1;
    const int id = orv_gui_add_combobox(state->gui, window, nullptr, nullptr, CONTROL_X * s, y_of(state, k),
                                        CONTROL_W * s, BOX_H * s);
    tip(state, id, tooltip);
    return id;
}

// Takes x and y unscaled, unlike the values y_of returns. The state goes along as user data, which
// the click callbacks cast back to APP_STATE.
int add_button(APP_STATE *state, int window, const char *caption, ORV_GUI_CLICK_CB on_click, float x, float y)
{
    const float s = ui_tool_scale(state);
    return orv_gui_add_button(state->gui, window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, state, x * s, y * s,
                              BUTTON_W * s, BOX_H * s);
}

void set_number(APP_STATE *state, int id, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    orv_gui_textarea_set_text(state->gui, id, text);
}

int number_of(APP_STATE *state, int id, int fallback)
{
    return ui_output_read_number(orv_gui_textarea_get_text(state->gui, id), fallback);
}

// Copies at most size - 1 bytes and ends the text with a zero, so a title longer than the settings
// field is cut. A null text from the widget becomes an empty one.
void text_of(APP_STATE *state, int id, char *out, size_t size)
{
    const char *text = orv_gui_textarea_get_text(state->gui, id);
    snprintf(out, size, "%s", text ? text : "");
}

// Centres before opening, so the window does not appear at its old place first.
void show(APP_STATE *state, int window)
{
    ui_tool_window_centre(state, window);
    orv_gui_open_window(state->gui, window);
    orv_gui_raise_window(state->gui, window);
    orv_gui_focus_window(state->gui, window);
    orv_gui_mark_dirty(state->gui);
}

// Used for either window, so the callers need not know which one is showing.
void close_both(APP_STATE *state)
{
    orv_gui_close_window(state->gui, O.sheet);
    orv_gui_close_window(state->gui, O.gallery);
    orv_gui_mark_dirty(state->gui);
}

/* The settings file at once, then the shell's question and task. */
void remember_and_hand_over(APP_STATE *state, void (*run)(APP_STATE *))
{
    // A failed save is logged and the work goes on: the options are already in state->settings for
    // this run.
    if (app_settings_save(&state->settings) != 0)
        orv_log(LOG_ERR, "output: the settings could not be saved");
    // The windows are gone before the shell puts its question. The function called next gets
    // nothing but the state, so the options must be in the settings by now.
    close_both(state);
    run(state);
}

// Reads the widgets straight into the settings, limits them and hands over.
void sheet_make(int, void *data)
{
    APP_STATE *state = static_cast<APP_STATE *>(data);
    // Tested before anything is read: with no photographs selected the window stays open and the
    // settings are untouched.
    if (ui_browser_selection_count() == 0) {
        app_state_set_status(state, "select the photographs for the contact sheet in the grid first");
        return;
    }
    // An emptied number entry falls back to the default, not to the value that was there when the
    // window opened.
    SHEET_SETTINGS defaults;
    sheet_settings_defaults(&defaults);
    SHEET_SETTINGS *s = &state->settings.contact_sheet;
    s->columns = number_of(state, O.columns, defaults.columns);
    s->cell = number_of(state, O.cell, defaults.cell);
    s->quality = number_of(state, O.sheet_quality, defaults.quality);
    text_of(state, O.sheet_title, s->title, sizeof s->title);
    // With nothing selected the index is out of range and the stored background stays. Otherwise
    // the listed shade is written, so a stored 0.3, shown as Dark grey, becomes 0.25 on Make.
    const int paper = orv_gui_combobox_get_selected(state->gui, O.paper);
    if (paper >= 0 && paper < PAPERS)
        s->background = sheet_papers[paper].background;
    const int format = orv_gui_combobox_get_selected(state->gui, O.format);
    if (format >= 0 && format < SHEET_FORMATS)
        s->format = format;
    // Has to follow the reads, since a typed number can be anything an int holds, negative ones
    // included.
    sheet_settings_clamp(s);
    remember_and_hand_over(state, ui_shell_run_contact_sheet);
}

// The same steps as sheet_make for the gallery's own settings.
void gallery_make(int, void *data)
{
    APP_STATE *state = static_cast<APP_STATE *>(data);
    if (ui_browser_selection_count() == 0) {
        app_state_set_status(state, "select the photographs for the gallery in the grid first");
        return;
    }
    GALLERY_SETTINGS defaults;
    gallery_settings_defaults(&defaults);
    GALLERY_SETTINGS *g = &state->settings.gallery;
    text_of(state, O.gallery_title, g->title, sizeof g->title);
    g->long_edge = number_of(state, O.long_edge, defaults.long_edge);
    g->quality = number_of(state, O.gallery_quality, defaults.quality);
    g->thumb_edge = number_of(state, O.thumb, defaults.thumb_edge);
    g->metadata = orv_gui_checkbox_is_checked(state->gui, O.metadata) ? 1 : 0;
    gallery_settings_clamp(g);
    remember_and_hand_over(state, ui_shell_run_gallery);
}

// Shared by both Cancel buttons. The typed entries stay unread, and the next opening overwrites
// them from the settings.
void cancel_pressed(int, void *data)
{
    close_both(static_cast<APP_STATE *>(data));
}

bool build_sheet(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    O.sheet = ui_tool_window_make(state, "Contact sheet", WIDTH, (SHEET_ROWS + 1) * ROW + 20);
    if (O.sheet < 0)
        return false;
    const int w = O.sheet;
    O.columns = entry_row(state, w, 0, "Cells across", NUMBER_CHARS,
                          "How many cells across. Zero works out a squarish sheet.");
    O.cell = entry_row(state, w, 1, "Cell size", NUMBER_CHARS, "The side of one cell, in pixels");
    O.paper = combo_row(state, w, 2, "Paper",
                        "What the sheet is printed on. Black keeps a bright border off whatever you print it on.");
    O.sheet_title = entry_row(state, w, 3, "Title", TITLE_CHARS, "Printed across the top. Leave it empty for none.");
    O.format = combo_row(state, w, 4, "Write it as", nullptr);
    O.sheet_quality = entry_row(state, w, 5, "Quality", NUMBER_CHARS,
                                "JPEG quality, 1 to 100. The other formats ignore it.");
    O.sheet_cancel = add_button(state, w, "Cancel", cancel_pressed, CANCEL_X, 178);
    O.sheet_make = add_button(state, w, "Make", sheet_make, MAKE_X, 178);
    // Checked before the lists are filled, because filling them needs valid ids.
    if (O.columns < 0 || O.cell < 0 || O.paper < 0 || O.sheet_title < 0 || O.format < 0 || O.sheet_quality < 0 ||
        O.sheet_cancel < 0 || O.sheet_make < 0)
        return false;
    for (const Paper &p : sheet_papers)
        orv_gui_combobox_add_item(ctx, O.paper, p.name);
    for (int f = 0; f < SHEET_FORMATS; f++)
        orv_gui_combobox_add_item(ctx, O.format, export_format_name(f));
    // A starting choice; ui_output_open_sheet replaces it with the stored format at each opening.
    orv_gui_combobox_set_selected(ctx, O.format, 0);
    return true;
}

bool build_gallery(APP_STATE *state)
{
    const float s = ui_tool_scale(state);
    O.gallery = ui_tool_window_make(state, "Web gallery", WIDTH, (GALLERY_ROWS + 1) * ROW + 20);
    if (O.gallery < 0)
        return false;
    const int w = O.gallery;
    O.gallery_title = entry_row(state, w, 0, "Title", TITLE_CHARS, "The heading on the page");
    O.long_edge = entry_row(state, w, 1, "Long edge", NUMBER_CHARS, "How big the full size images are, in pixels");
    O.gallery_quality = entry_row(state, w, 2, "Quality", NUMBER_CHARS, "JPEG quality, 1 to 100");
    O.thumb = entry_row(state, w, 3, "Thumbnail size", NUMBER_CHARS,
                        "The long edge of the small images on the index page");
    // A check box carries its own caption, so it takes the whole row, 10 + 360 = 370, instead of a
    // label and a control.
    O.metadata = orv_gui_add_checkbox(state->gui, w, "Show the camera settings", 1, nullptr, nullptr, LABEL_X * s,
                                      y_of(state, 4), 360 * s, BOX_H * s);
    tip(state, O.metadata, "Put the camera, the lens and the exposure under each photograph");
    O.gallery_cancel = add_button(state, w, "Cancel", cancel_pressed, CANCEL_X, 150);
    O.gallery_make = add_button(state, w, "Make", gallery_make, MAKE_X, 150);
    return O.gallery_title >= 0 && O.long_edge >= 0 && O.gallery_quality >= 0 && O.thumb >= 0 && O.metadata >= 0 &&
           O.gallery_cancel >= 0 && O.gallery_make >= 0;
}

bool ready(const APP_STATE *state)
{
    return O.built && state && state->gui;
}

} // namespace

// The strict comparison keeps the earlier, darker paper on a tie: 0.5 is 0.25 away from both greys
// and gives 1, Dark grey. A NaN fails every comparison and gives 0.
int ui_output_paper_nearest(float background)
{
    int best = 0;
    for (int i = 1; i < PAPERS; i++)
        if (fabsf(sheet_papers[i].background - background) < fabsf(sheet_papers[best].background - background))
            best = i;
    return best;
}

// Trailing text is ignored, so "12px" gives 12, while "abc" or a lone space gives 0 and not the
// fallback. The fallback is for a null or empty text.
int ui_output_read_number(const char *text, int fallback)
{
    if (!text || !*text)
        return fallback;
    const long v = strtol(text, nullptr, 10);
    // A long can be wider than an int, so larger values are held at the int limits instead of
    // being cut to their low bits. Digits too many even for a long come back from strtol as its
    // own limit and end here as well.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

extern "C" int ui_output_build(APP_STATE *state)
{
    if (O.built) {
        orv_log(LOG_ERR, "ui_output_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    // Puts every id back to -1, so the tests below tell which windows this call has made.
    O = Output();
    // A failed Contact sheet stops here and the gallery is not attempted.
    const bool ok = build_sheet(state) && build_gallery(state);
    // Done on failure as well, so that no half-made window is left showing.
    if (O.sheet >= 0)
        orv_gui_close_window(state->gui, O.sheet);
    if (O.gallery >= 0)
        orv_gui_close_window(state->gui, O.gallery);
    if (!ok)
        return -1;
    // Set last, since ready() takes it to mean that every id is valid. After a failure it stays 0
    // and a later call may try again.
    O.built = 1;
    return 0;
}

// The reverse of sheet_make: every entry is refilled from the settings, which discards what an
// earlier Cancel left behind.
extern "C" void ui_output_open_sheet(APP_STATE *state)
{
    if (!ready(state))
        return;
    const SHEET_SETTINGS *s = &state->settings.contact_sheet;
    set_number(state, O.columns, s->columns);
    set_number(state, O.cell, s->cell);
    set_number(state, O.sheet_quality, s->quality);
    orv_gui_textarea_set_text(state->gui, O.sheet_title, s->title);
    orv_gui_combobox_set_selected(state->gui, O.format, s->format);
    // The settings hold a shade rather than a paper number, so the nearest listed paper is shown.
    // The stored shade changes when Make is pressed, not here.
    orv_gui_combobox_set_selected(state->gui, O.paper, ui_output_paper_nearest(s->background));
    show(state, O.sheet);
}

extern "C" void ui_output_open_gallery(APP_STATE *state)
{
    if (!ready(state))
        return;
    const GALLERY_SETTINGS *g = &state->settings.gallery;
    orv_gui_textarea_set_text(state->gui, O.gallery_title, g->title);
    set_number(state, O.long_edge, g->long_edge);
    set_number(state, O.gallery_quality, g->quality);
    set_number(state, O.thumb, g->thumb_edge);
    orv_gui_checkbox_set_checked(state->gui, O.metadata, g->metadata ? 1 : 0);
    show(state, O.gallery);
}

extern "C" void ui_output_close(APP_STATE *state)
{
    if (ready(state))
        close_both(state);
}

extern "C" int ui_output_is_open(APP_STATE *state)
{
    if (!ready(state))
        return 0;
    return orv_gui_window_is_open(state->gui, O.sheet) || orv_gui_window_is_open(state->gui, O.gallery) ? 1 : 0;
}

// Centres both windows whether or not they are open. Without a display there is nothing to centre
// on.
extern "C" void ui_output_relayout(APP_STATE *state)
{
    if (!ready(state) || !state->display)
        return;
    ui_tool_window_centre(state, O.sheet);
    ui_tool_window_centre(state, O.gallery);
}

extern "C" int ui_output_window(int gallery)
{
    if (!O.built)
        return -1;
    return gallery ? O.gallery : O.sheet;
}
