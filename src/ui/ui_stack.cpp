/* The "Image stack" window. It owns its copies of the frames' paths and the
   four calibration lists (which outlive closing); the analysis of a lucky
   stack lives in ui_stack_analysis.cpp, the stack itself is the browser's
   task.

   Sections: the option table; frames and lists; pure rules; fields and
   widgets; layout and refresh; change handlers; building; entry points;
   self-test hooks. */
#include "ui/ui_stack.h"

#include <allegro5/allegro_native_dialog.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "app/app_settings.h"
#include "catalog/catalog.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "platform/vrel_platform.h"
#include "raw/img_fits.h"
#include "raw/img_formats.h"
#include "stack/stack_master.h"
#include "stack/stack_run.h"
#include "ui/ui_browser.h"
#include "ui/ui_stack_private.h"
#include "ui/ui_tool_window.h"

// Runs the window that gathers the options and frames for a stack and hands them to the browser's
// stacking task. One table describes the option rows, and building, reading, filling and change
// handling all walk it, so a widget, its setting and its reaction to a change stay tied by the
// row's index. Opening copies the paths, fills the widgets from the saved settings, then lays out
// and refreshes. Starting reads the widgets back, saves them, checks a deep-sky stack and drops
// the frames once the task has begun. The state is this one object; its syncing flag mutes the
// change handlers while code sets widgets.
StackWindow stack_w;

namespace {

// The kind picks the widget add_control makes and the conversion used in stack_read_fields and
// set_widgets; a new kind needs a branch in all three, since their last else takes whatever is
// left as an ENTRY.
enum Kind { COMBO, CHECK, SLIDER, ENTRY };
/* What a change of the row's control asks for. */
enum Change { NONE, REFRESH, LAYOUT, LINE, POINTS };

// One option as data: the pointer to member lets the same loop read or write any of the settings
// without naming it. The fields a kind does not use stay zero or null.
struct OptionRow {
    const char *label; /* the row's label, or a check's caption */
    Kind kind;
    // A combo's choices, in the order of the values they stand for: the chosen position is stored
    // as it is. Places left over are null and add_control skips them, so Mode fills four and
    // leaves the fifth.
    const char *items[5];
    // In the units the slider shows, which for the two kappa rows are not the units of the stored
    // field.
    double min, max, step;
    const char *format;
    // Which member of STACK_OPTIONS the row edits. It has to be an int32_t, so fractions are
    // stored scaled and checks as 0 or 1.
    int32_t STACK_OPTIONS::*field;
    Change change;
    const char *tip;
};

const char *const MODES_TIP =
    "Average, aligned: every frame placed on the first and averaged, which lowers the noise of a burst. Lucky "
    "imaging: for the Moon, the Sun and the planets, each small region from the frames that were sharpest there. "
    "Focus stacking: each part from the frame in focus there. Deep-sky: long exposures of the night sky, "
    "registered on their stars and combined with the outliers left out, written as linear float files";

// Indexed by the UI_STACK_ row constants, as are the labels and controls in the window's
// identifiers. Moving an entry without its constant would tie a widget to another option's rules.
// Reordering a combo's items changes what saved settings mean, and the layout compares the mode
// with the numbers 0 to 3.
const OptionRow ROWS[UI_STACK_ROWS] = {
    {"Mode", COMBO, {"Average, aligned", "Lucky imaging", "Focus stacking", "Deep-sky"}, 0, 0, 0, nullptr,
     &STACK_OPTIONS::mode, LAYOUT, MODES_TIP},
    {"Align each frame to the reference", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::align, REFRESH,
     "Find each frame's shift and turn against the first and undo them before averaging. Clear it only for "
     "frames from a tripod that did not move"},
    {"Alignment", COMBO, {"Surface: the Moon, the Sun", "Planet: a disk on a black sky"}, 0, 0, 0, nullptr,
     &STACK_OPTIONS::lucky_align, NONE,
     "How each frame's shift is found: by matching its middle (the Moon, the Sun, anything that fills the frame) "
     "or by the centre of the bright disk (a planet on black)"},
    {"Largest shift (pixels)", ENTRY, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::search, NONE,
     "How far a frame may have moved from the one before, in pixels, 1 to 512. Larger finds bigger moves and "
     "takes longer"},
    {"Interpolation", COMBO, {"Bilinear: softer, never overshoots", "Bicubic: keeps the detail"}, 0, 0, 0, nullptr,
     &STACK_OPTIONS::interp, NONE,
     "How an aligned frame is read between its pixels. Bicubic keeps fine detail; bilinear softens a little and "
     "never rings at a hard edge"},
    {"Alignment point size", SLIDER, {}, 16, 256, 8, "%.0f px", &STACK_OPTIONS::ap_size, POINTS,
     "The side of each alignment point, the squares each aligned and stacked on its own. Smaller follows the "
     "air's wobble more closely and needs more detail in each; the green squares over the reference show them"},
    {"Kept at each point", SLIDER, {}, 1, 100, 1, "%.0f %%", &STACK_OPTIONS::keep, LINE,
     "The share of the frames each point is averaged from, its own sharpest there. Fewer is sharper and noisier; "
     "the shaded part of the curve is what is kept"},
    {"Noise robustness", SLIDER, {}, 1, 4, 1, "%.0f", &STACK_OPTIONS::reduce, LINE,
     "How much the frames are reduced before they are graded: more keeps noise from passing for detail on dim or "
     "noisy frames. Changing it needs another analysis"},
    {"Sharpen the result with the planetary wavelets", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::wavelets, NONE,
     "A lucky stack comes out soft. Ticked, it opens in Develop already sharpened by the Wavelets section's "
     "Planetary values, every slider still free; cleared, it opens as stacked"},
    {"Method",
     COMBO,
     {"Weighted: soft, never wrong", "PMax: the most detail, some halo", "DMap: clean colours, less detail"},
     0,
     0,
     0,
     nullptr,
     &STACK_OPTIONS::focus_method,
     NONE,
     "How the frames of a focus stack are put together: weighted blends them by their sharpness, softly; PMax "
     "keeps the sharpest detail at every scale, with some halo and noise; DMap takes each part from the frame in "
     "focus there, smooth and clean"},
    {"Cut to what every frame covers", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::crop, NONE,
     "Focusing changes the magnification, so the frames do not quite cover the same area: cut the result to the "
     "part every frame covers"},
    {"Rejection",
     COMBO,
     {"None: the weighted mean", "Sigma clipping: ten frames or more", "Winsorized sigma: fifteen frames or more",
      "Linear fit: many frames, a changing sky", "Percentile: fewer than six frames"},
     0,
     0,
     0,
     nullptr,
     &STACK_OPTIONS::reject,
     REFRESH,
     "How each pixel's values over the frames are combined: the values a satellite, a plane or a cosmic ray left "
     "in one frame are found and left out, and the rest averaged"},
    {"Kappa below", SLIDER, {}, 1, 10, 0.1, "%.1f", &STACK_OPTIONS::kappa_low, LINE,
     "How many deviations under the others a value may fall before it is left out: lower takes out more, and "
     "with it some of the signal"},
    {"Kappa above", SLIDER, {}, 1, 10, 0.1, "%.1f", &STACK_OPTIONS::kappa_high, LINE,
     "How many deviations over the others a value may rise before it is left out: lower catches fainter "
     "satellites and planes, too low eats the stars"},
    {"Star threshold", SLIDER, {}, 3, 20, 1, "%.0f", &STACK_OPTIONS::star_sigma, LINE,
     "How many deviations above the sky a star must stand to be used for registration. Lower finds more stars on "
     "a short or faint frame, higher keeps noise out of a rich one"},
    {"Weigh the frames by their noise and their stars", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::weigh, NONE,
     "Ticked, a frame with less noise and sharper stars counts for more; cleared, every frame kept counts alike. "
     "Frames with blurred or too few stars are left out either way"},
    {"Correct a wide lens's distortion", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::wide_field, NONE,
     "A wide lens bends the sky toward its edges, and stars crossing it move on curves: ticked, a frame whose "
     "stars need it is fitted with a bent map, so the corners stay sharp. A frame that needs none keeps a plain "
     "one either way"},
    {"Drizzle",
     COMBO,
     {"Off: each frame resampled", "Drizzle: finer, from dithered frames", "Bayer drizzle: no demosaic"},
     0,
     0,
     0,
     nullptr,
     &STACK_OPTIONS::drizzle,
     LAYOUT,
     "How each frame is put on the stack. Off reads it between its pixels. Drizzle drops its pixels onto a finer "
     "grid, for frames dithered between exposures. Bayer drizzle drops the sensor's samples, each into its own "
     "colour, with no demosaic: it needs many dithered frames to fill each colour"},
    {"Drizzle scale", SLIDER, {}, 1, 3, 1, "%.0fx", &STACK_OPTIONS::drizzle_scale, LINE,
     "Output pixels for each frame's pixel, each way: 2 makes the stack twice as wide and tall. Worth it only on "
     "frames dithered by fractions of a pixel, the stars a few pixels wide; the cache grows as the square"},
    {"Drop size", SLIDER, {}, 10, 100, 5, "%.0f %%", &STACK_OPTIONS::drizzle_drop, LINE,
     "Each pixel is shrunk to a drop this share of its side before it is put down: smaller is sharper and needs "
     "more frames to fill the gaps between drops"},
    {"Mosaic: panels of the sky side by side", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::mosaic, REFRESH,
     "Ticked, the lights are panels of a larger field: each placed by the stars it shares with the reference or "
     "with a panel placed already, all on one canvas. Panels must overlap; outside every panel the stack is "
     "black"},
    {"Correct each frame's vignetting first", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::devignette, NONE,
     "Divide each RAW frame by its lens profile's corner darkening before stacking, rather than the result after: "
     "right when the frames moved, above all for a mosaic. Deep-sky leaves it to the flats when there are some"},
    {"Start the result from the reference's edit", CHECK, {}, 0, 0, 0, nullptr, &STACK_OPTIONS::ref_edit, NONE,
     "The reference frame's white balance and lens corrections go into the stack, and its other settings start "
     "the result's edit; crop, geometry and local corrections only when the result covers the reference's field. "
     "Cleared, the result starts from the default edit"},
    {"Comet", COMBO, {"Off: on the stars", "On the comet", "Stars and comet, both sharp"}, 0, 0, 0, nullptr,
     &STACK_OPTIONS::comet, NONE,
     "A comet moves against the stars through the night. On the comet: the stack follows it, found from where it "
     "was in the first light and the last, and the stars trail. Stars and comet: one stack on each, added, both "
     "sharp. Needs the lights' times"},
};

// These three arrays share the index of the calibration lists and their widgets. It is also the
// number compared with the kind stack_master_probe reports, so the order cannot be changed here
// alone.
const char *const CALIB_NAMES[UI_STACK_KINDS] = {"Bias", "Darks", "Flats", "Dark flats"};
const char *const CALIB_WORDS[UI_STACK_KINDS] = {"bias", "dark", "flat", "dark flat"};
const char *const CALIB_TIPS[UI_STACK_KINDS] = {
    "The shortest exposures the camera makes, with the lens cap on: what the sensor reads with no light. Needed "
    "to scale darks taken at another exposure, and under flats without dark flats",
    "Exposures as long as the lights, at the same ISO and temperature, with the cap on: the sensor's thermal "
    "signal and its hot pixels, taken off every light",
    "Exposures of an evenly lit field through the same optics, focus and camera angle: the vignetting and the "
    "dust shadows, divided out of every light",
    "Exposures as long as the flats, with the cap on: taken off the flats; without them the bias is",
};

const size_t SHIFT_CHARS = 8;

/* Design sizes of the layout. */
const float MARGIN = 10, ROW_H = 22, ROW_STEP = 27, LABEL_W = 190, CONTROL_X = 205, CONTROL_W = 345,
            SLIDER_LESS = 64, FULL_W = 540, BUTTON_W = 80, WIDTH = 560;

// A reference, not a copy: what is written through S is seen wherever stack_w is used.
StackWindow &S = stack_w;

// The guard of the entry points. S.built is tested first, so a call before the build, or with a
// null state, ends here without touching a widget.
bool usable(const APP_STATE *state)
{
    return S.built && state && state->gui;
}

// The two kappas are stored as whole tenths but shown with a decimal: 2.5 on the slider is 25 in
// the settings. The places that convert between widget and setting ask this.
bool is_kappa(int row)
{
    return row == UI_STACK_KAPPA_LOW || row == UI_STACK_KAPPA_HIGH;
}

/* ---- Frames and lists ---------------------------------------------------- */

void free_list(char **&list, size_t &count)
{
    // A null list is passed over whatever its count says, so an empty list can be freed as well.
    for (size_t i = 0; list && i < count; i++)
        free(list[i]);
    free(list);
    // Both arguments are references, so the owner's pointer and count are cleared here, and
    // freeing the same list twice does nothing the second time.
    list = nullptr;
    count = 0;
}

// Leaves the remembered pattern check as it is; take_frames clears that when new frames come in.
void free_frames()
{
    free_list(S.paths, S.count);
}

/* Copies the paths; false (and nothing kept) when memory runs short. */
bool take_frames(const char *const *paths, size_t count)
{
    // The old list goes first, so a failure below leaves the window with no frames rather than the
    // former ones. For the same reason the paths passed in must not point into S.paths.
    free_frames();
    char **copy = nullptr;
    ORV_CALLOC(copy, count, char *);
    if (!copy)
        return false;
    // Nothing is stored in S until the last copy has succeeded, so a half-made list is not seen
    // elsewhere.
    for (size_t i = 0; i < count; i++)
        if ((copy[i] = strdup(paths[i])) == nullptr) {
            // Entries 0 to i - 1 hold copies, so a failure at i = 3 frees three strings. The count
            // is a separate variable because free_list sets the one it is given to zero.
            size_t made = i;
            free_list(copy, made);
            return false;
        }
    S.paths = copy;
    S.count = count;
    // The answer of the last pattern check belonged to the former frames; without this a new
    // selection would be refused or let through on their account.
    S.unpatterned_known = 0;
    return true;
}

} // namespace

/* ---- Pure rules ---------------------------------------------------------- */

int ui_stack_shift_value(const char *text, int remembered)
{
    // The value held before is kept for a missing text and, below, for one with no number at its
    // start, so an emptied field does not turn into zero.
    if (!text)
        return remembered;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text)
        return remembered;
    // Limited while still a long, so that a huge entry cannot wrap when made an int: "9999" gives
    // 513, "-4" gives 0, and "12px" gives 12, as strtol stops at the first character that is no
    // digit. The limits lie one step outside the 1 to 512 the tip names; stack_read_fields clamps
    // the options afterwards.
    return v < 0 ? 0 : v > 513 ? 513 : (int)v;
}

// Gives the index of the first frame to refuse, or count when there is none, which is also the
// answer for a null or empty list. Callers therefore test for a result below count.
size_t ui_stack_first_unpatterned(char *const *paths, size_t count)
{
    for (size_t i = 0; paths && i < count; i++) {
        const int kind = img_format_of(paths[i]);
        // RAW files pass by their format alone, without a look inside. Files of unknown format
        // pass too, so this check does not name them as lacking a pattern.
        if (kind == IMG_FORMAT_RAW || kind == IMG_FORMAT_UNKNOWN)
            continue;
        // FITS may hold either kind of image, so the file itself has to be asked; one without a
        // mosaic goes on to the test below.
        if (kind == IMG_FORMAT_FITS && img_fits_is_mosaic(paths[i]))
            continue;
        // A file that cannot be read is passed over: its pattern cannot be judged, and blaming it
        // for having none would mislead.
        if (access(paths[i], R_OK) == 0)
            return i;
    }
    return count;
}

// A null path is written as an empty name. The precision in %.*s counts bytes and comes from the
// cut at 120, so a long file name leaves room for the explanation after it.
void ui_stack_unpatterned_text(const char *path, char *out, size_t size)
{
    const char *name = vrel_platform_basename(path ? path : "");
    snprintf(out, size,
             "%.*s has no colour-filter pattern: a deep-sky stack takes only frames with one, RAW files or FITS "
             "frames whose header names it (BAYERPAT).",
             orv_str_utf8_cut(name, 120), name);
}

// Describes one calibration list for its status label. A single file is shown as a master with its
// frame count, as a master of another kind, or as a plain file; among several files one master is
// enough for the warning. The kind indexes CALIB_WORDS unchecked, so the caller must pass one from
// 0 to UI_STACK_KINDS - 1.
void ui_stack_calib_text(int kind, char *const *paths, size_t count, char *out, size_t size)
{
    if (count == 0) {
        snprintf(out, size, "none");
        return;
    }
    int found = 0;
    size_t frames = 0;
    if (count == 1) {
        // Only a return of 1 means a master; found and frames are read in that case alone.
        if (stack_master_probe(paths[0], &found, &frames) == 1) {
            if (found == kind)
                snprintf(out, size, "a master of %zu frames", frames);
            else
                snprintf(out, size, "not a %s master", CALIB_WORDS[kind]);
        } else {
            snprintf(out, size, "%zu file%s", count, "");
        }
        return;
    }
    // Stops at the first master found. Its kind and frame count do not matter here, hence the null
    // arguments.
    for (size_t i = 0; i < count; i++)
        if (stack_master_probe(paths[i], nullptr, nullptr) == 1) {
            snprintf(out, size, "master with frames");
            return;
        }
    snprintf(out, size, "%zu file%s", count, "s");
}

UI_STACK_IDS ui_stack_ids(void)
{
    if (S.built)
        return S.ids;
    UI_STACK_IDS ids;
    // Bytes of 0xff read as -1 in each int, so this holds only while the struct consists of ints.
    // ui_stack_build starts from the same fill.
    memset(&ids, 0xff, sizeof ids); // every identifier -1
    return ids;
}

namespace {

// Brings the four status labels and Clear buttons in line with the lists; called after each change
// to them and when the window is shown. Clear is disabled for an empty list.
void calib_texts(ORV_GUI_CTX *ctx)
{
    for (int k = 0; k < UI_STACK_KINDS; k++) {
        char text[64];
        ui_stack_calib_text(k, S.calib[k], S.calib_count[k], text, sizeof text);
        orv_gui_label_set_text(ctx, S.ids.calib_status[k], text);
        orv_gui_set_widget_enabled(ctx, S.ids.calib_clear[k], S.calib_count[k] > 0);
    }
    orv_gui_mark_dirty(ctx);
}

} // namespace

// Appends copies, so the caller may free its paths afterwards. Null entries and paths already in
// that list are skipped; the same file under two spellings counts as two. The status labels are
// renewed even when memory ran out halfway.
void ui_stack_calib_add(APP_STATE *state, int kind, const char *const *paths, size_t count)
{
    if (!usable(state) || kind < 0 || kind >= UI_STACK_KINDS || !paths)
        return;
    for (size_t i = 0; i < count; i++) {
        if (!paths[i])
            continue;
        bool known = false;
        for (size_t j = 0; j < S.calib_count[kind] && !known; j++)
            known = strcmp(S.calib[kind][j], paths[i]) == 0;
        if (known)
            continue;
        char *copy = strdup(paths[i]);
        // If the copy failed, the list is not grown. If realloc fails, the old block is still
        // valid and still held by S.calib, so the files added before stay and only the new copy
        // has to be freed.
        char **grown = copy ? (char **)realloc(S.calib[kind], (S.calib_count[kind] + 1) * sizeof(char *)) : nullptr;
        if (!grown) {
            orv_log(LOG_ERR, "stack: no memory for a calibration file");
            free(copy);
            break;
        }
        // The count and the pointer change together with the slot being filled; realloc may have
        // moved the block, so the old pointer must not be used again.
        grown[S.calib_count[kind]++] = copy;
        S.calib[kind] = grown;
    }
    calib_texts(state->gui);
}

/* ---- Fields and widgets -------------------------------------------------- */

void stack_read_fields(APP_STATE *state, STACK_OPTIONS *out)
{
    *out = state->settings.stack;
    // This one comes from the general settings, not from a row of the window, so the loop below
    // does not set it.
    out->lens_auto_new = state->settings.lens_auto_new;
    ORV_GUI_CTX *ctx = state->gui;
    for (int row = 0; row < UI_STACK_ROWS; row++) {
        const OptionRow &r = ROWS[row];
        const int id = S.ids.controls[row];
        // Still holds the saved value at this point. The ENTRY branch relies on that: it hands the
        // old value to ui_stack_shift_value as the one to fall back on.
        int32_t &field = out->*r.field;
        // Hidden and disabled rows are read like the others, so their values survive a change of
        // mode. A kappa slider at 2.5 is multiplied to 25; lround rather than a cast keeps a
        // product a hair under 25 from becoming 24.
        if (r.kind == COMBO)
            field = orv_gui_combobox_get_selected(ctx, id);
        else if (r.kind == CHECK)
            field = orv_gui_checkbox_is_checked(ctx, id) != 0;
        else if (r.kind == SLIDER)
            field = (int32_t)lround(orv_gui_slider_get_value(ctx, id) * (is_kappa(row) ? 10 : 1));
        else
            field = ui_stack_shift_value(orv_gui_textarea_get_text(ctx, id), field);
    }
    // Comes after the loop because the widgets can give values beyond the options' limits, such as
    // the 513 ui_stack_shift_value may return.
    stack_options_clamp(out);
}

namespace {

// The reverse of stack_read_fields: a stored kappa of 25 sets the slider to 2.5. A conversion
// changed in one has to be changed in the other, or the options shift each time the window is
// opened.
void set_widgets(ORV_GUI_CTX *ctx, const STACK_OPTIONS *o)
{
    // Makes changed() ignore any callback raised by the setters below; otherwise it would lay out
    // and refresh from widgets of which half still show old values.
    S.syncing = 1;
    for (int row = 0; row < UI_STACK_ROWS; row++) {
        const OptionRow &r = ROWS[row];
        const int id = S.ids.controls[row];
        const int32_t v = o->*r.field;
        if (r.kind == COMBO) {
            orv_gui_combobox_set_selected(ctx, id, v);
        } else if (r.kind == CHECK) {
            orv_gui_checkbox_set_checked(ctx, id, v != 0);
        } else if (r.kind == SLIDER) {
            orv_gui_slider_set_value(ctx, id, is_kappa(row) ? v / 10.0 : v);
        } else {
            char text[16];
            snprintf(text, sizeof text, "%d", (int)v);
            orv_gui_textarea_set_text(ctx, id, text);
        }
    }
    S.syncing = 0;
}

// Asks the widget, not the saved settings, which do not follow the window until Stack is pressed.
int selected(ORV_GUI_CTX *ctx, int row)
{
    return orv_gui_combobox_get_selected(ctx, S.ids.controls[row]);
}

/* ---- Layout and refresh -------------------------------------------------- */

/* Places rows down the window, each `ROW_STEP` below the last. */
struct Placer {
    ORV_GUI_CTX *ctx;
    float s;
    // In design units, like the constants above; it is multiplied by s only where a rectangle is
    // set. Adding a scaled height to it would scale that twice.
    float y;

    void full(int id)
    {
        orv_gui_widget_set_rect(ctx, id, MARGIN * s, y * s, FULL_W * s, ROW_H * s);
        y += ROW_STEP;
    }
    void row(int r)
    {
        const int id = S.ids.controls[r];
        // A check carries its caption itself and has no label, so it takes the whole width.
        if (ROWS[r].kind == CHECK) {
            full(id);
            return;
        }
        orv_gui_widget_set_rect(ctx, S.ids.labels[r], MARGIN * s, y * s, LABEL_W * s, ROW_H * s);
        // Design widths before scaling: 345 for a combo, 345 - 64 = 281 for a slider, 80 for the
        // entry field.
        float w = CONTROL_W;
        if (ROWS[r].kind == SLIDER)
            w -= SLIDER_LESS;
        else if (ROWS[r].kind == ENTRY)
            w = BUTTON_W;
        orv_gui_widget_set_rect(ctx, id, CONTROL_X * s, y * s, w * s, ROW_H * s);
        y += ROW_STEP;
    }
};

// Starts from one, so an empty or missing message still takes a row. Only line breaks are counted,
// so a long text has to be wrapped before it is put in the label.
int message_lines(ORV_GUI_CTX *ctx)
{
    const char *text = orv_gui_label_get_text(ctx, S.ids.message);
    int lines = 1;
    for (; text && *text; text++)
        lines += *text == '\n';
    return lines;
}

void show_row(ORV_GUI_CTX *ctx, int row, bool on)
{
    orv_gui_set_widget_visible(ctx, S.ids.controls[row], on);
    // The checks have -1 here, as the build makes no label for them.
    if (S.ids.labels[row] >= 0)
        orv_gui_set_widget_visible(ctx, S.ids.labels[row], on);
}

} // namespace

// Shows the rows of the chosen mode and hides the rest, places the shown ones from the top down,
// then fits the window to what was placed and centres it. It works from the mode and drizzle
// widgets and the message's line count, so those have to be set before it is called. A row added
// to a mode needs both a visibility rule and a place below.
void stack_layout(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    const int mode = selected(ctx, UI_STACK_MODE);
    // The drizzle combo keeps its choice when another mode is picked, so the mode has to be tested
    // as well.
    const bool drizzle = mode == 3 && selected(ctx, UI_STACK_DRIZZLE) != 0;
    static const int lucky[] = {UI_STACK_LUCKY_ALIGN, UI_STACK_AP_SIZE, UI_STACK_KEEP, UI_STACK_REDUCE,
                                UI_STACK_WAVELETS};
    static const int deep[] = {UI_STACK_REJECT,     UI_STACK_KAPPA_LOW, UI_STACK_KAPPA_HIGH, UI_STACK_STAR_SIGMA,
                               UI_STACK_WEIGH,      UI_STACK_WIDE_FIELD, UI_STACK_DRIZZLE,    UI_STACK_MOSAIC,
                               UI_STACK_COMET};
    show_row(ctx, UI_STACK_ALIGN, mode == 0);
    for (int r : lucky)
        show_row(ctx, r, mode == 1);
    for (int id : {S.ids.analyse, S.ids.analysis, S.ids.curve, S.ids.view})
        orv_gui_set_widget_visible(ctx, id, mode == 1);
    show_row(ctx, UI_STACK_FOCUS_METHOD, mode == 2);
    show_row(ctx, UI_STACK_CROP, mode == 2);
    for (int r : deep)
        show_row(ctx, r, mode == 3);
    for (int k = 0; k < UI_STACK_KINDS; k++)
        for (int id : {S.ids.calib_names[k], S.ids.calib_status[k], S.ids.calib_add[k], S.ids.calib_clear[k]})
            orv_gui_set_widget_visible(ctx, id, mode == 3);
    show_row(ctx, UI_STACK_DRIZZLE_SCALE, drizzle);
    show_row(ctx, UI_STACK_DRIZZLE_DROP, drizzle);
    // Interpolation, vignetting and the reference's edit have no rule here, as they show in each
    // of the four modes.
    show_row(ctx, UI_STACK_SEARCH, mode != 3);

    orv_gui_widget_set_rect(ctx, S.ids.summary, MARGIN * s, MARGIN * s, FULL_W * s, ROW_H * s);
    // The summary takes the first line, so the rows start at 10 + 27 = 37.
    Placer p{ctx, s, MARGIN + ROW_STEP};
    p.row(UI_STACK_MODE);
    if (mode == 3) {
        for (int r : {UI_STACK_REJECT, UI_STACK_KAPPA_LOW, UI_STACK_KAPPA_HIGH, UI_STACK_STAR_SIGMA, UI_STACK_WEIGH,
                      UI_STACK_WIDE_FIELD, UI_STACK_DRIZZLE})
            p.row(r);
        if (drizzle) {
            p.row(UI_STACK_DRIZZLE_SCALE);
            p.row(UI_STACK_DRIZZLE_DROP);
        }
        p.row(UI_STACK_MOSAIC);
        p.row(UI_STACK_COMET);
        for (int k = 0; k < UI_STACK_KINDS; k++) {
            // Four widgets share the line, which Placer has no method for: they are scaled here
            // and the step is added by hand.
            const float y = p.y * s, h = ROW_H * s;
            orv_gui_widget_set_rect(ctx, S.ids.calib_names[k], MARGIN * s, y, LABEL_W * s, h);
            orv_gui_widget_set_rect(ctx, S.ids.calib_status[k], CONTROL_X * s, y, 175 * s, h);
            orv_gui_widget_set_rect(ctx, S.ids.calib_add[k], 385 * s, y, BUTTON_W * s, h);
            orv_gui_widget_set_rect(ctx, S.ids.calib_clear[k], 470 * s, y, BUTTON_W * s, h);
            p.y += ROW_STEP;
        }
        for (int r : {UI_STACK_INTERP, UI_STACK_DEVIGNETTE, UI_STACK_REF_EDIT})
            p.row(r);
    } else {
        if (mode == 0)
            p.row(UI_STACK_ALIGN);
        else if (mode == 1)
            p.row(UI_STACK_LUCKY_ALIGN);
        else {
            p.row(UI_STACK_FOCUS_METHOD);
            p.row(UI_STACK_CROP);
        }
        for (int r : {UI_STACK_SEARCH, UI_STACK_INTERP, UI_STACK_DEVIGNETTE, UI_STACK_REF_EDIT})
            p.row(r);
        if (mode == 1) {
            for (int r : {UI_STACK_AP_SIZE, UI_STACK_KEEP, UI_STACK_REDUCE, UI_STACK_WAVELETS})
                p.row(r);
            // The status text starts at 95, which is the margin of 10, the button's 80 and a gap
            // of 5.
            orv_gui_widget_set_rect(ctx, S.ids.analyse, MARGIN * s, p.y * s, BUTTON_W * s, ROW_H * s);
            orv_gui_widget_set_rect(ctx, S.ids.analysis, 95 * s, p.y * s, 455 * s, ROW_H * s);
            p.y += ROW_STEP;
            orv_gui_widget_set_rect(ctx, S.ids.curve, MARGIN * s, p.y * s, FULL_W * s, 80 * s);
            // The curve's height of 80 and a gap of 5; the view below does the same with 300 and
            // 305.
            p.y += 85;
            orv_gui_widget_set_rect(ctx, S.ids.view, MARGIN * s, p.y * s, FULL_W * s, 300 * s);
            p.y += 305;
        }
    }
    // The message and the buttons are the window's foot, raised by what the display cuts off;
    // a message of several lines takes a row each.
    const float message_rows = (float)message_lines(ctx);
    // In mode 0 the mode and five more rows follow the summary, so the message is at 37 + 6 * 27 =
    // 199. With a message of one line the buttons are at 226, and the content is 226 + 22 + 10 =
    // 258 high.
    const float message_y = p.y, buttons_y = p.y + message_rows * ROW_STEP;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, S.ids.window);
    // The height asked for includes the title bar, which is not multiplied by s here. The result
    // is already in display units, so it is subtracted after scaling; without a window nothing is
    // cut.
    const float cut =
        win ? ui_tool_window_fit(state, S.ids.window, WIDTH * s, (buttons_y + ROW_H + MARGIN) * s + win->titlebar_h)
            : 0;
    // One line is 22 high and three are 22 + 2 * 27 = 76, the same steps the buttons were moved
    // down by.
    orv_gui_widget_set_rect(ctx, S.ids.message, MARGIN * s, message_y * s - cut, FULL_W * s,
                            (ROW_H + (message_rows - 1) * ROW_STEP) * s);
    orv_gui_widget_set_rect(ctx, S.ids.stack, 385 * s, buttons_y * s - cut, BUTTON_W * s, ROW_H * s);
    orv_gui_widget_set_rect(ctx, S.ids.close, 470 * s, buttons_y * s - cut, BUTTON_W * s, ROW_H * s);
    ui_tool_window_centre(state, S.ids.window);
    orv_gui_mark_dirty(ctx);
}

namespace {

void summary(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const int mode = selected(ctx, UI_STACK_MODE);
    // Once a lucky analysis has graded frames, the label's text is left as it stands.
    if (mode == 1 && S.graded > 0)
        return;
    char text[512] = "";
    const size_t n = S.count;
    const char *first = n ? vrel_platform_basename(S.paths[0]) : "";
    // Rounds up for even counts: the third of four frames, as of five. With no frames the names
    // stay empty, so the list is not indexed.
    const char *middle = n ? vrel_platform_basename(S.paths[n / 2]) : "";
    // Comes before the modes because a single path is a video or SER file holding many frames; "1
    // frames" would be wrong in each of the texts below.
    if (n == 1)
        snprintf(text, sizeof text, "the frames of %.*s%s", orv_str_utf8_cut(first, 300), first,
                 mode == 2 ? ", in their order" : "");
    else if (mode == 1)
        snprintf(text, sizeof text, "%zu frames; the reference will be the sharpest", n);
    else if (mode == 2)
        snprintf(text, sizeof text, "%zu frames in focus order; the reference is %.*s, the middle one", n,
                 orv_str_utf8_cut(middle, 200), middle);
    else if (mode == 3)
        snprintf(text, sizeof text, "%zu lights; the reference will be the one with the best stars", n);
    else
        snprintf(text, sizeof text, "%zu frames; the reference is %.*s, the first in the grid", n,
                 orv_str_utf8_cut(first, 300), first);
    orv_gui_label_set_text(ctx, S.ids.summary, text);
}

/* Deep sky takes only frames with a colour-filter pattern: the first
   without one is named in the message, at once, and Stack refuses. Other
   modes take them all. True while refused. */
bool refuse_unpatterned(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    // A single SER file or video is let through without the check, which is meant for separate
    // images.
    const bool deep = selected(ctx, UI_STACK_MODE) == 3 && !(S.count == 1 && stack_is_frames_file(S.paths[0]));
    // The search looks into files and this runs on each refresh, so its answer is kept until
    // take_frames brings other frames.
    if (deep && !S.unpatterned_known) {
        S.unpatterned = ui_stack_first_unpatterned(S.paths, S.count);
        S.unpatterned_known = 1;
    }
    // An index equal to the count means that no frame was refused; it also covers an empty list.
    const bool refuse = deep && S.unpatterned < S.count;
    // Counted before the message changes, to tell below whether the window needs another height.
    const int rows = message_lines(ctx);
    if (refuse) {
        char text[512], lines[600];
        ui_stack_unpatterned_text(S.paths[S.unpatterned], text, sizeof text);
        ui_tool_wrap_text(ctx, S.ids.message, text, lines, sizeof lines);
        orv_gui_label_set_text(ctx, S.ids.message, lines);
    } else if (S.refusing) {
        // Clears the label only when the refusal was what it showed, so another message, such as
        // the one about disk room, survives a refresh.
        orv_gui_label_set_text(ctx, S.ids.message, "");
    }
    S.refusing = refuse;
    // Moves the buttons only when the number of lines changed. stack_layout does not call back
    // into the refresh, so this cannot loop.
    if (message_lines(ctx) != rows)
        stack_layout(state);
    return refuse;
}

} // namespace

// Brings the enabled states, button caption and texts in line with the widgets. A disabled control
// keeps its value, and stack_read_fields still reads it. Safe to repeat; call it after
// stack_layout when the mode has changed.
void stack_refresh(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const int mode = selected(ctx, UI_STACK_MODE);
    // The check can turn alignment off only in mode 0; the other modes keep the shift and
    // interpolation fields enabled whatever it holds.
    const bool aligned = mode != 0 || orv_gui_checkbox_is_checked(ctx, S.ids.controls[UI_STACK_ALIGN]);
    orv_gui_set_widget_enabled(ctx, S.ids.controls[UI_STACK_SEARCH], aligned);
    orv_gui_set_widget_enabled(ctx, S.ids.controls[UI_STACK_INTERP], aligned);
    const int reject = selected(ctx, UI_STACK_REJECT);
    // Items 1 to 3 of the Rejection combo, the two sigma methods and the linear fit, use the
    // kappas; they are greyed for none (0) and percentile (4).
    const bool kappa = reject >= 1 && reject <= 3;
    orv_gui_set_widget_enabled(ctx, S.ids.controls[UI_STACK_KAPPA_LOW], kappa);
    orv_gui_set_widget_enabled(ctx, S.ids.controls[UI_STACK_KAPPA_HIGH], kappa);
    orv_gui_set_widget_enabled(ctx, S.ids.controls[UI_STACK_COMET],
                               !orv_gui_checkbox_is_checked(ctx, S.ids.controls[UI_STACK_MOSAIC]));
    orv_gui_button_set_label(ctx, S.ids.analyse, S.running ? "Stop" : "Analyse");
    summary(state);
    // The result does not matter here: the call is for the message. ui_stack_start asks again and
    // acts on the answer.
    refuse_unpatterned(state);
    stack_analysis_line(state);
}

namespace {

/* ---- Change handlers ----------------------------------------------------- */

int row_of(int widget)
{
    for (int i = 0; i < UI_STACK_ROWS; i++)
        if (S.ids.controls[i] == widget)
            return i;
    return -1;
}

// The common end of the combo, check and slider callbacks: it finds the row by its widget and does
// what the table's change column asks for. Nothing is saved here; the widgets hold the new values
// until Stack reads them.
void changed(APP_STATE *state, int widget)
{
    const int row = row_of(widget);
    // A widget being set by code, or one that is not in the table, asks for nothing.
    if (S.syncing || row < 0)
        return;
    switch (ROWS[row].change) {
    case LAYOUT:
        // Layout first: the refresh may find that the message changed its height and lay out once
        // more, and it should start from the new mode's rows.
        stack_layout(state);
        stack_refresh(state);
        break;
    case REFRESH: stack_refresh(state); break;
    case POINTS:
        // Another point size moves the alignment points, so they are placed anew before the line
        // about them is written.
        stack_place_points(state);
        stack_analysis_line(state);
        break;
    case LINE: stack_analysis_line(state); break;
    case NONE: break;
    }
}

// The chosen index is ignored, as are the values in the two callbacks below: changed() needs only
// to know which widget it was.
void combo_chosen(int widget, int, void *user)
{
    changed(static_cast<APP_STATE *>(user), widget);
}

void check_toggled(int widget, int, void *user)
{
    changed(static_cast<APP_STATE *>(user), widget);
}

void slider_moved(int widget, double, void *user)
{
    changed(static_cast<APP_STATE *>(user), widget);
}

// Turns a button into the kind it belongs to by its place in the given row of identifiers, so one
// callback serves all four Add buttons and another all four Clear buttons.
int kind_of(int widget, const int *ids)
{
    for (int k = 0; k < UI_STACK_KINDS; k++)
        if (ids[k] == widget)
            return k;
    return -1;
}

/* The system's chooser, kept thin: what it answers goes to ui_stack_calib_add. */
void add_pressed(int widget, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    const int kind = kind_of(widget, S.ids.calib_add);
    // The display is the chooser's parent window; without one there is nothing to show it on.
    if (kind < 0 || !state->display)
        return;
    // The dialog addon is started at first use, and only when nobody has done so before.
    if (!al_is_native_dialog_addon_initialized() && !al_init_native_dialog_addon())
        return;
    char title[96];
    snprintf(title, sizeof title, "%s for the deep-sky stack", CALIB_NAMES[kind]);
    ALLEGRO_FILECHOOSER *chooser = al_create_native_file_dialog(
        nullptr, title, img_format_patterns(), ALLEGRO_FILECHOOSER_FILE_MUST_EXIST | ALLEGRO_FILECHOOSER_MULTIPLE);
    if (!chooser)
        return;
    // A cancelled chooser answers with no files, so the loop runs zero times and no list changes.
    if (al_show_native_file_dialog(state->display, chooser)) {
        const int n = al_get_native_file_dialog_count(chooser);
        std::vector<const char *> paths;
        // These strings belong to the chooser. ui_stack_calib_add copies them, so it has to run
        // before the chooser is destroyed below.
        for (int i = 0; i < n; i++)
            paths.push_back(al_get_native_file_dialog_path(chooser, (size_t)i));
        ui_stack_calib_add(state, kind, paths.data(), paths.size());
    }
    al_destroy_native_file_dialog(chooser);
}

void clear_pressed(int widget, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    const int kind = kind_of(widget, S.ids.calib_clear);
    if (kind < 0)
        return;
    // Forgets the paths only; the files on disk are not touched.
    free_list(S.calib[kind], S.calib_count[kind]);
    calib_texts(state->gui);
}

void stack_pressed(int, void *user)
{
    ui_stack_start(static_cast<APP_STATE *>(user));
}

void close_pressed(int, void *user)
{
    ui_stack_close(static_cast<APP_STATE *>(user));
}

// The window's own close control takes the same way as the Close button, so the frames and the
// analysis are freed in both cases.
void closed(int, void *user)
{
    ui_stack_close(static_cast<APP_STATE *>(user));
}

/* ---- Building ------------------------------------------------------------ */

int add_control(APP_STATE *state, int window, int row)
{
    ORV_GUI_CTX *ctx = state->gui;
    const OptionRow &r = ROWS[row];
    // Controls are made with the default options, not the saved ones; show() puts those in each
    // time the window opens.
    STACK_OPTIONS defaults;
    stack_options_defaults(&defaults);
    const int32_t v = defaults.*r.field;
    // Stays -1 when a widget cannot be made; the steps after each creation are skipped and
    // any_negative reports it to the build.
    int id = -1;
    if (r.kind == COMBO) {
        // The position and size are placeholders, here and for the other widgets; stack_layout
        // sets the real ones.
        id = orv_gui_add_combobox(ctx, window, combo_chosen, state, 0, 0, 10, 10);
        for (const char *item : r.items)
            if (item && id >= 0)
                orv_gui_combobox_add_item(ctx, id, item);
        if (id >= 0)
            orv_gui_combobox_set_selected(ctx, id, v);
    } else if (r.kind == CHECK) {
        id = orv_gui_add_checkbox(ctx, window, r.label, v != 0, check_toggled, state, 0, 0, 10, 10);
    } else if (r.kind == SLIDER) {
        const double value = is_kappa(row) ? v / 10.0 : v;
        id = orv_gui_add_slider(ctx, window, ORV_GUI_SLIDER_RANGE, slider_moved, state, 0, 0, 10, 10, r.min, r.max,
                                value);
        if (id >= 0) {
            orv_gui_slider_set_step(ctx, id, r.step);
            // Kept apart from the current value, so the slider's default remains the option's
            // default after saved settings are loaded.
            orv_gui_slider_set_default(ctx, id, value);
            orv_gui_slider_set_value_format(ctx, id, r.format);
        }
    } else {
        // No change callback: the typed shift is read when the fields are, so the Change of an
        // ENTRY row has no effect.
        id = orv_gui_add_textarea(ctx, window, 0, SHIFT_CHARS, nullptr, state, 0, 0, 10, 10);
        if (id >= 0) {
            char text[16];
            snprintf(text, sizeof text, "%d", (int)v);
            orv_gui_textarea_set_text(ctx, id, text);
        }
    }
    if (id >= 0)
        orv_gui_set_widget_tooltip(ctx, id, r.tip);
    return id;
}

int add_label(ORV_GUI_CTX *ctx, int window, const char *text)
{
    return orv_gui_add_label(ctx, window, text, ORV_GUI_ALIGN_LEFT, 0, 0, 10, 10);
}

int add_button(APP_STATE *state, int window, const char *text, ORV_GUI_CLICK_CB cb, const char *tip)
{
    const int id = orv_gui_add_button(state->gui, window, text, ORV_GUI_BUTTON_ROUNDED, cb, state, 0, 0, 10, 10);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

// Looks through the struct as an array of ints, which works only while it has no other members. As
// the build fills it with -1 first, this finds widgets that failed and also a new identifier that
// was never assigned.
bool any_negative(const UI_STACK_IDS &ids)
{
    const int *all = reinterpret_cast<const int *>(&ids);
    const size_t n = sizeof ids / sizeof(int);
    for (size_t i = 0; i < n; i++) {
        // The checks have no label of their own.
        const int *at = all + i;
        // The distance from the start of labels is the row number; only labels of CHECK rows may
        // stay -1.
        if (at >= ids.labels && at < ids.labels + UI_STACK_ROWS && ROWS[at - ids.labels].kind == CHECK)
            continue;
        if (*at < 0)
            return true;
    }
    return false;
}

} // namespace

/* ---- Entry points -------------------------------------------------------- */

extern "C" int ui_stack_build(APP_STATE *state)
{
    if (S.built) {
        orv_log(LOG_ERR, "ui_stack_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    UI_STACK_IDS ids;
    // The identifiers are gathered in a local, so S is untouched and still counts as unbuilt if a
    // widget fails.
    memset(&ids, 0xff, sizeof ids);
    // The layout sets the height of each mode.
    ids.window = ui_tool_window_make(state, "Image stack", WIDTH, 200 / s);
    if (ids.window < 0)
        return -1;
    const int w = ids.window;
    orv_gui_window_set_close_callback(ctx, w, closed, state);
    ids.summary = add_label(ctx, w, "");
    for (int row = 0; row < UI_STACK_ROWS; row++) {
        if (ROWS[row].kind != CHECK)
            ids.labels[row] = add_label(ctx, w, ROWS[row].label);
        ids.controls[row] = add_control(state, w, row);
    }
    for (int k = 0; k < UI_STACK_KINDS; k++) {
        ids.calib_names[k] = add_label(ctx, w, CALIB_NAMES[k]);
        ids.calib_status[k] = add_label(ctx, w, "none");
        ids.calib_add[k] = add_button(state, w, "Add...", add_pressed, CALIB_TIPS[k]);
        ids.calib_clear[k] = add_button(state, w, "Clear", clear_pressed, "Forget these files");
    }
    ids.analyse = add_button(state, w, "Analyse", stack_analyse_pressed,
                             "Grade every frame and show the reference, the sharpest, with its alignment points; "
                             "Stack does not need it, it shows what Stack will do");
    ids.analysis = add_label(ctx, w, "");
    ids.curve = orv_gui_add_custom(ctx, w, stack_draw_curve, state, 0, 0, 10, 10);
    ids.view = orv_gui_add_custom(ctx, w, stack_draw_view, state, 0, 0, 10, 10);
    ids.message = add_label(ctx, w, "");
    ids.stack = add_button(state, w, "Stack", stack_pressed,
                           "Stack in the background; Tasks shows how far it is. The result is a 16 bit TIFF named "
                           "after the first frame, beside it");
    ids.close = add_button(state, w, "Close", close_pressed, nullptr);
    // One test after all the widgets replaces one per call. On failure S.built stays 0, so the
    // other entry points keep doing nothing.
    if (any_negative(ids)) {
        orv_gui_close_window(ctx, w);
        return -1;
    }
    for (int id : {ids.message, ids.stack, ids.close})
        orv_gui_widget_set_pinned(ctx, id, 1);
    // Has to come before stack_layout, which finds its widgets through S.ids.
    S.ids = ids;
    S.built = 1;
    stack_layout(state);
    // The build leaves the window closed; show() opens it once there are frames.
    orv_gui_close_window(ctx, w);
    return 0;
}

namespace {

// The common end of both ways to open, called with S.paths already filled. The widgets and the
// empty message come before the layout because it takes the mode and the message's height from
// them; the refresh then writes the texts that depend on the mode. What an earlier job or analysis
// left is dropped first, as it belongs to other frames.
void show(APP_STATE *state, const char *summary_text)
{
    ORV_GUI_CTX *ctx = state->gui;
    stack_forget_job();
    stack_free_analysis();
    orv_gui_label_set_text(ctx, S.ids.summary, summary_text);
    set_widgets(ctx, &state->settings.stack);
    calib_texts(ctx);
    orv_gui_label_set_text(ctx, S.ids.message, "");
    stack_layout(state);
    stack_refresh(state);
    orv_gui_open_window(ctx, S.ids.window);
    orv_gui_mark_dirty(ctx);
}

} // namespace

extern "C" void ui_stack_open(APP_STATE *state)
{
    if (!usable(state))
        return;
    // Tested before the old frames are freed, so a call with too small a selection leaves them
    // alone.
    if (ui_browser_selection_count() < 2) {
        app_state_set_status(state, "select the frames to stack first, two or more, or File > Image stack from a file");
        return;
    }
    free_frames();
    // One place more than allowed, so that a selection over the limit shows as n >
    // UI_STACK_MOST_FRAMES instead of looking like one that just fits.
    std::vector<const char *> chosen(UI_STACK_MOST_FRAMES + 1);
    const int n = ui_browser_chosen_paths(state, chosen.data(), (int)chosen.size());
    if (n > UI_STACK_MOST_FRAMES) {
        app_state_set_status(state, "too many frames for one stack");
        return;
    }
    if (n < 2 || !take_frames(chosen.data(), (size_t)n)) {
        // Both failures give the user the same status; the log entry is for running out of memory
        // alone.
        if (n >= 2)
            orv_log(LOG_ERR, "stack: no memory for %zu frames", (size_t)n);
        app_state_set_status(state, "the selected frames could not be read");
        return;
    }
    const char *first = vrel_platform_basename(S.paths[0]);
    char text[512];
    snprintf(text, sizeof text, "%zu frames; the reference is %.*s, the first in the grid", S.count,
             orv_str_utf8_cut(first, 300), first);
    show(state, text);
}

extern "C" void ui_stack_choose_file(APP_STATE *state)
{
    if (!usable(state) || !state->display)
        return;
    if (!al_is_native_dialog_addon_initialized() && !al_init_native_dialog_addon())
        return;
    ALLEGRO_FILECHOOSER *chooser =
        al_create_native_file_dialog(nullptr, "Stack the frames of a file", "*.ser;*.avi;*.mp4;*.mov;*.mkv;*.m4v;*.webm",
                                     ALLEGRO_FILECHOOSER_FILE_MUST_EXIST);
    if (!chooser)
        return;
    // Cancelling leaves the count at 0. The path belongs to the chooser and is copied by
    // ui_stack_open_file before the chooser goes.
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0)
        ui_stack_open_file(state, al_get_native_file_dialog_path(chooser, 0));
    al_destroy_native_file_dialog(chooser);
}

extern "C" int ui_stack_open_file(APP_STATE *state, const char *path)
{
    if (!usable(state) || !path)
        return -1;
    // Checked before take_frames, so a file of the wrong type leaves the present frames in place.
    if (!stack_is_frames_file(path)) {
        app_state_set_status(state, "not a SER file or a video");
        return -1;
    }
    // The address of the one path serves as a list of one. The path must not be S.paths[0] itself,
    // which take_frames frees before it copies.
    if (!take_frames(&path, 1))
        return -1;
    const char *first = vrel_platform_basename(S.paths[0]);
    char text[512];
    snprintf(text, sizeof text, "the frames of %.*s", orv_str_utf8_cut(first, 300), first);
    show(state, text);
    return 0;
}

namespace {

/* 0, or -1 with the message set when the cache would not fit. */
int check_cache_room(APP_STATE *state, const STACK_OPTIONS *o, const STACK_CALIB_SET *set)
{
    int64_t id = 0;
    CATALOG_ENTRY entry;
    // The estimate needs a frame's size, taken from the catalog. If the first frame is not there
    // or has no size, the stack goes ahead unchecked.
    if (!state->catalog || catalog_file_id(state->catalog, S.paths[0], &id) != 0 ||
        catalog_get(state->catalog, id, &entry) != 0 || entry.width <= 0 || entry.height <= 0)
        return 0;
    uint64_t need = 0, free_bytes = 0;
    // Takes the first frame's size for all of them. Only STACK_EDISK stops the stack; any other
    // result counts as room enough.
    if (stack_deepsky_room(S.paths[0], (unsigned)entry.width, (unsigned)entry.height, S.count,
                           stack_drizzle_scale(o), set, &need, &free_bytes, nullptr, 0) != STACK_EDISK)
        return 0;
    // Decimal gigabytes: 12500000000 bytes are shown as 12.5 GB.
    char text[160];
    snprintf(text, sizeof text, "Not enough disk: the cache needs %.1f GB, %.1f GB are free there.", need / 1e9,
             free_bytes / 1e9);
    orv_gui_label_set_text(state->gui, S.ids.message, text);
    return -1;
}

} // namespace

// Returns 0 once the task has begun and the window is closed, or -1 with the window and its frames
// left for another try.
extern "C" int ui_stack_start(APP_STATE *state)
{
    if (!ui_stack_is_open(state) || S.count == 0 || (S.count == 1 && !stack_is_frames_file(S.paths[0])))
        return -1;
    STACK_OPTIONS o;
    stack_read_fields(state, &o);
    // Saved before the checks below, so the choices are kept even when this stack is refused.
    state->settings.stack = o;
    app_settings_save(&state->settings);
    // Stays empty outside deep-sky, so calibration files chosen earlier do not reach the other
    // modes. When filled it borrows the window's lists; nothing is copied.
    STACK_CALIB_SET set = {};
    if (o.mode == STACK_MODE_DEEP_SKY) {
        for (int k = 0; k < UI_STACK_KINDS; k++) {
            set.paths[k] = S.calib[k];
            set.counts[k] = S.calib_count[k];
        }
        // The second check is skipped when the first refuses, so its message is not overwritten by
        // the one about disk room.
        if (refuse_unpatterned(state) || check_cache_room(state, &o, &set) != 0)
            return -1;
    }
    if (ui_browser_stack_start(state, S.paths, S.count, &o, &set) != 0) {
        orv_gui_label_set_text(state->gui, S.ids.message, "The stack could not be started; see the status line.");
        return -1;
    }
    stack_forget_job();
    orv_gui_close_window(state->gui, S.ids.window);
    // The paths passed to ui_browser_stack_start end here, so they cannot be lent to the task
    // beyond that call. The calibration lists stay for the next stack.
    free_frames();
    stack_free_analysis();
    orv_gui_mark_dirty(state->gui);
    return 0;
}

// Drops the frames and the analysis but keeps the calibration lists. The options are not saved
// here, so changes made without pressing Stack are replaced by the saved ones at the next opening.
extern "C" void ui_stack_close(APP_STATE *state)
{
    if (!usable(state))
        return;
    stack_forget_job();
    orv_gui_close_window(state->gui, S.ids.window);
    free_frames();
    stack_free_analysis();
    orv_gui_mark_dirty(state->gui);
}

// Gives 0 before the build and for a null state, so the callers that test it need no check of
// their own.
extern "C" int ui_stack_is_open(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_open(state->gui, S.ids.window);
}

extern "C" int ui_stack_window(void)
{
    return S.built ? S.ids.window : -1;
}

extern "C" void ui_stack_relayout(APP_STATE *state)
{
    // Laid out again, as a display of another height may cut it or no longer need to.
    if (usable(state))
        stack_layout(state);
}

extern "C" void ui_stack_release(void)
{
    // Needs no GUI: it frees memory only and leaves the widgets and S.built alone. Unlike closing,
    // it lets the calibration lists go as well.
    free_frames();
    stack_free_analysis();
    for (int k = 0; k < UI_STACK_KINDS; k++)
        free_list(S.calib[k], S.calib_count[k]);
}

/* ---- Self-test hooks ----------------------------------------------------- */

namespace {

// The hooks set widgets with the handlers muted and then call settle once, so several options can
// change without a layout and refresh after each.
void set_combo(ORV_GUI_CTX *ctx, int row, int value)
{
    S.syncing = 1;
    orv_gui_combobox_set_selected(ctx, S.ids.controls[row], value);
    S.syncing = 0;
}

void set_check(ORV_GUI_CTX *ctx, int row, int value)
{
    S.syncing = 1;
    orv_gui_checkbox_set_checked(ctx, S.ids.controls[row], value != 0);
    S.syncing = 0;
}

// Takes the value in the units the slider shows, so callers holding a kappa in tenths divide by
// ten first.
void set_slider(ORV_GUI_CTX *ctx, int row, double value)
{
    S.syncing = 1;
    orv_gui_slider_set_value(ctx, S.ids.controls[row], value);
    S.syncing = 0;
}

// Does at once what the different kinds of change ask for. The layout comes first so that the
// points and texts are worked out for the new mode.
void settle(APP_STATE *state)
{
    stack_layout(state);
    stack_place_points(state);
    stack_refresh(state);
}

bool shown(ORV_GUI_CTX *ctx, int row)
{
    return orv_gui_widget_is_visible(ctx, S.ids.controls[row]) != 0;
}

} // namespace

extern "C" void ui_stack_test_mode(APP_STATE *state, int mode)
{
    if (!ui_stack_is_open(state) || mode < 0 || mode >= 4)
        return;
    set_combo(state->gui, UI_STACK_MODE, mode);
    settle(state);
}

extern "C" void ui_stack_test_lucky(APP_STATE *state, int point_size)
{
    if (!ui_stack_is_open(state))
        return;
    set_combo(state->gui, UI_STACK_MODE, STACK_MODE_LUCKY);
    set_slider(state->gui, UI_STACK_AP_SIZE, point_size);
    settle(state);
}

extern "C" void ui_stack_test_focus(APP_STATE *state, int method)
{
    if (!ui_stack_is_open(state))
        return;
    set_combo(state->gui, UI_STACK_MODE, STACK_MODE_FOCUS);
    set_combo(state->gui, UI_STACK_FOCUS_METHOD, method);
    settle(state);
}

// Returns 1 when both kappa sliders are enabled, 0 when not, and -1 with the window closed or no
// place for the result. The kappas go in and come out as tenths: 25 sets the slider to 2.5 and is
// read back as 25, unless the limits change it.
extern "C" int ui_stack_test_deepsky(APP_STATE *state, int reject, int kappa_low, int kappa_high, int star_sigma,
                                     int weigh, int wide_field, STACK_OPTIONS *out)
{
    if (!ui_stack_is_open(state) || !out)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    set_combo(ctx, UI_STACK_MODE, STACK_MODE_DEEP_SKY);
    set_combo(ctx, UI_STACK_REJECT, reject);
    set_slider(ctx, UI_STACK_KAPPA_LOW, kappa_low / 10.0);
    set_slider(ctx, UI_STACK_KAPPA_HIGH, kappa_high / 10.0);
    set_slider(ctx, UI_STACK_STAR_SIGMA, star_sigma);
    set_check(ctx, UI_STACK_WEIGH, weigh);
    set_check(ctx, UI_STACK_WIDE_FIELD, wide_field);
    settle(state);
    stack_read_fields(state, out);
    return orv_gui_is_widget_enabled(ctx, S.ids.controls[UI_STACK_KAPPA_LOW]) &&
           orv_gui_is_widget_enabled(ctx, S.ids.controls[UI_STACK_KAPPA_HIGH]);
}

extern "C" int ui_stack_test_deepsky_grid(APP_STATE *state, int drizzle, int scale, int drop, int mosaic, int comet,
                                          STACK_OPTIONS *out)
{
    if (!ui_stack_is_open(state) || !out)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    set_combo(ctx, UI_STACK_MODE, STACK_MODE_DEEP_SKY);
    set_combo(ctx, UI_STACK_DRIZZLE, drizzle);
    set_slider(ctx, UI_STACK_DRIZZLE_SCALE, scale);
    set_slider(ctx, UI_STACK_DRIZZLE_DROP, drop);
    set_check(ctx, UI_STACK_MOSAIC, mosaic);
    set_combo(ctx, UI_STACK_COMET, comet);
    settle(state);
    stack_read_fields(state, out);
    // Bit 0 tells that both drizzle rows show and bit 1 that Comet is enabled. Drizzle on without
    // a mosaic gives 3, drizzle on with one gives 1, and both off gives 2.
    int bits = shown(ctx, UI_STACK_DRIZZLE_SCALE) && shown(ctx, UI_STACK_DRIZZLE_DROP) ? 1 : 0;
    if (orv_gui_is_widget_enabled(ctx, S.ids.controls[UI_STACK_COMET]))
        bits |= 2;
    return bits;
}

extern "C" int ui_stack_test_result_rows(APP_STATE *state, int mode, int ref_edit, int devignette,
                                         STACK_OPTIONS *out)
{
    if (!ui_stack_is_open(state) || !out)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // A mode outside 0 to 3 is no error here: the window keeps the one it has, so the two checks
    // can be tried in the present mode.
    if (mode >= 0 && mode < 4)
        set_combo(ctx, UI_STACK_MODE, mode);
    set_check(ctx, UI_STACK_REF_EDIT, ref_edit);
    set_check(ctx, UI_STACK_DEVIGNETTE, devignette);
    settle(state);
    stack_read_fields(state, out);
    return shown(ctx, UI_STACK_REF_EDIT) && shown(ctx, UI_STACK_DEVIGNETTE);
}
