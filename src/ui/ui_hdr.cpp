/* The "Merge to HDR" window. It owns only its copies of the frames' paths,
   its working options and the two bitmaps of the shown preview; the merge
   itself is the browser's task and the preview the export worker's job.

   Sections: the record and the option table; pure rules (enabling, the
   request); widgets from options; refresh and the view; change handlers;
   building; entry points. */
#include "ui/ui_hdr.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "app/app_settings.h"
#include "platform/vrel_platform.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_output.h"
#include "ui/ui_browser.h"
#include "ui/ui_hdr_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Lets the user tick frames, set merge options and judge a preview before starting the full merge.
// Opening copies the paths into the shared record H, fills the widgets from the options and calls
// refresh, which queues a preview job under a new serial. The change handlers write one value into
// H and, where it affects the preview, refresh again. A finished job comes back through
// ui_hdr_handle_job, which drops results whose serial is not the current one and otherwise makes
// the bitmaps that draw_view paints. Merging saves the options, hands the request to the browser
// and closes the window. The build has to succeed once before the other entry points do anything
// useful.
enum Kind { COMBO, SLIDER, CHECK };

/* One option row: its control and the field it edits (a member pointer of
   the matching type; neither for the reference and the overlay check). */
struct OptionRow {
    // Combos and sliders get this as a separate label to their left; a check box carries it as its
    // own caption.
    const char *label;
    Kind kind;
    // Null entries are skipped when the combo is filled. The reference and demosaic rows leave
    // them empty because their items are added elsewhere.
    const char *items[3];
    // Read for sliders alone; the other kinds leave these at zero.
    double min, max, step;
    const char *format;
    int HDR_OPTIONS::*int_field;
    float HDR_OPTIONS::*float_field;
    const char *tip;
};

// The position in this table is the row number: ROWS, H.controls and the UI_HDR_ constants are
// indexed alike, so a row moved here must move there too. The order of a combo's items matters as
// well, since the chosen index is stored in the field as it is. "Shift and turn" is item 2, for
// example, and ui_hdr_enabling tests align == 2 for it.
const OptionRow ROWS[UI_HDR_ROWS] = {
    {"Reference", COMBO, {}, 0, 0, 0, nullptr, nullptr, nullptr,
     "The frame the others are aligned and scaled to, which sets the result's framing and exposure"},
    {"Exposure", COMBO, {"Measured from the pixels", "From the files"}, 0, 0, 0, nullptr, &HDR_OPTIONS::exposure,
     nullptr,
     "Measured: from the pixels the frames share, right whatever the camera said. From the files: shutter, "
     "aperture and ISO, for frames with little in common"},
    {"Align", COMBO, {"Off (tripod)", "Shift", "Shift and turn"}, 0, 0, 0, nullptr, &HDR_OPTIONS::align, nullptr,
     "Off for a bracket shot from a tripod; shift for a hand held one; turn as well when the camera rotated "
     "between frames"},
    {"Largest turn", SLIDER, {}, 0, 30, 0.5, "%.1f deg", nullptr, &HDR_OPTIONS::max_angle,
     "How far either way a frame's turn is looked for. Less is quicker and cannot mistake a scene for a turned "
     "one"},
    {"Leave out what moved", CHECK, {}, 0, 0, 0, nullptr, &HDR_OPTIONS::deghost, nullptr,
     "Where something moved between frames, take it from the reference alone rather than showing it twice"},
    {"Ghost threshold", SLIDER, {}, 0.2, 2, 0.05, "%.2f stops", nullptr, &HDR_OPTIONS::ghost_stops,
     "How far a pixel may differ from the reference before it is taken for something that moved. Lower catches "
     "more, and noise with it"},
    {"Ghost spread", SLIDER, {}, 1, 6, 0.5, "%.1f", nullptr, &HDR_OPTIONS::ghost_spread,
     "How far the left out area is grown past what moved"},
    {"Show what was left out, in red", CHECK, {}, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {"Highlight clip", SLIDER, {}, 0.8, 0.98, 0.01, "%.2f", nullptr, &HDR_OPTIONS::clip,
     "Above this share of the sensor's white a pixel counts as clipped and gives nothing. Lower if clipped "
     "highlights show colour fringes"},
    {"Tone mapping", COMBO, {"Local (keeps detail)", "Global (flatter)", "None (clipped)"}, 0, 0, 0, nullptr,
     &HDR_OPTIONS::tone, nullptr,
     "Local compresses the large scale brightness and keeps the detail; global compresses every pixel alike; "
     "none keeps the reference's exposure and clips"},
    {"Compression", SLIDER, {}, 3, 12, 0.5, "%.1f stops", nullptr, &HDR_OPTIONS::tone_stops,
     "The range the brightness is brought into: less is flatter and shows more in shadows and highlights"},
    {"Detail", SLIDER, {}, 0, 2, 0.05, "%.2f", nullptr, &HDR_OPTIONS::detail,
     "How much of the local contrast is put back after the compression"},
    {"White point", SLIDER, {}, 0.5, 1, 0.01, "%.2f", nullptr, &HDR_OPTIONS::white,
     "Where the brightest part of the scene lands"},
    {"Brightness", SLIDER, {}, -3, 3, 0.1, "%+.1f EV", nullptr, &HDR_OPTIONS::brightness,
     "Stops added to the whole result"},
    {"Demosaic", COMBO, {}, 0, 0, 0, nullptr, &HDR_OPTIONS::demosaic, nullptr,
     "How each frame's colour is interpolated at full size. The preview uses small copies that need none"},
    {"White balance of the reference's edit", CHECK, {}, 0, 0, 0, nullptr, &HDR_OPTIONS::edit_balance, nullptr,
     "Develop the result with the temperature and tint set on the reference frame, rather than as shot"},
    {"Lens and noise reduction of the reference", CHECK, {}, 0, 0, 0, nullptr, &HDR_OPTIONS::frame_corrections,
     nullptr,
     "Correct every frame, before it is aligned, with the reference's lens correction (distortion, chromatic "
     "aberration, vignetting), noise reduction and banding: one setting for all, so the frames still agree. Its "
     "tone and colour are never applied to the frames: the merge needs them as the sensor saw them"},
    {"Start the result with the reference's edit", CHECK, {}, 0, 0, 0, nullptr, &HDR_OPTIONS::result_edit, nullptr,
     "Write the reference's colour, detail, plugins, crop and rotation beside the merged TIFF, so it opens in "
     "Develop as the reference was edited. Its tone and white balance stay out: the tone mapping has set them"},
};

// Room for the labels of rows that are not check boxes. The table has 13 of those; past 16,
// further rows would get no label.
const int ROW_LABELS = 16;
const size_t REFUSAL_SIZE = 160;

// Everything the window remembers between calls. Widget ids are set once by the build, while
// paths, ticks, options and counters are renewed by each opening.
struct Hdr {
    int built = 0;
    int window = -1, view = -1, status = -1;
    int frame_checks[UI_HDR_FRAMES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int frame_labels[UI_HDR_FRAMES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Only the first row_label_count entries are real ids; the rest stay 0, so loops must stop at
    // that count.
    int row_labels[ROW_LABELS] = {};
    int row_label_count = 0;
    int controls[UI_HDR_ROWS] = {};
    int merge = -1, defaults = -1, cancel = -1;
    char *paths[UI_HDR_FRAMES] = {};
    size_t count = 0;
    // Parallel to paths: ticked[i] tells whether paths[i] goes into the request.
    int ticked[UI_HDR_FRAMES] = {};
    HDR_OPTIONS options = {};
    // The serial of the latest request or close. A result is taken only if it carries this number.
    int serial = 0;
    int previews = 0;
    // Raised while code, not the user, sets widgets; the change handlers return at once while it
    // is up.
    int syncing = 0;
    // Taken from the settings at opening and kept apart from the options, so that a reset to
    // defaults can put it back.
    int lens_auto = 0;
    int refused = 0;
    char refusal[REFUSAL_SIZE] = {};
    // Owned here. Both are replaced together when a result arrives, and either may be null: ghost
    // stays null when the result has no mask.
    ALLEGRO_BITMAP *preview = nullptr, *ghost = nullptr;
};

Hdr H;
/* Every preview request and every close takes a new one. */
int hdr_serial = 0;

// The guard of the entry points: without a finished build the ids in H are not real widgets.
bool usable(const APP_STATE *state)
{
    return H.built && state && state->gui;
}

// Both pointers end up null, so calling it twice in a row does no harm and draw_view falls back to
// its text.
void destroy_bitmaps()
{
    if (H.preview)
        al_destroy_bitmap(H.preview);
    if (H.ghost)
        al_destroy_bitmap(H.ghost);
    H.preview = H.ghost = nullptr;
}

// Goes over every slot instead of the first count, because an opening that fails halfway has
// filled slots while count is still 0.
void free_paths()
{
    for (char *&p : H.paths) {
        free(p);
        p = nullptr;
    }
    H.count = 0;
}

/* The options a first merge starts with. */
void start_options(const APP_STATE *state, HDR_OPTIONS *options)
{
    // The defaults come first since they fill the whole record; the demosaic method is then
    // replaced by the one the user set for exports.
    hdr_options_defaults(options);
    options->demosaic = state->settings.demosaic_export;
}

} // namespace

/* ---- Pure rules ---------------------------------------------------------- */

void ui_hdr_enabling(const HDR_OPTIONS *o, int enabled[UI_HDR_ROWS])
{
    for (int i = 0; i < UI_HDR_ROWS; i++)
        enabled[i] = 1;
    // The angle is searched only when turning is part of the alignment, which is item 2 of the
    // Align combo.
    enabled[UI_HDR_MAX_ANGLE] = o->align == 2;
    enabled[UI_HDR_GHOST_STOPS] = enabled[UI_HDR_GHOST_SPREAD] = enabled[UI_HDR_SHOW_GHOSTS] = o->deghost != 0;
    // Tone 0 is local, 1 global, 2 none. Local uses compression, white point and detail; global
    // uses the first two; none uses none of them, while brightness stays enabled throughout.
    enabled[UI_HDR_TONE_STOPS] = enabled[UI_HDR_WHITE] = o->tone != 2;
    enabled[UI_HDR_DETAIL] = o->tone == 0;
}

// Turns the ticks into a list of frame numbers and renumbers the reference to match that list.
// With ticks 1, 0, 1, 1 and reference 2, chosen becomes 0, 2, 3 and copy->reference becomes 1, the
// place of frame 2 among the ticked ones. If the reference is automatic or has been unticked, the
// copy keeps -1. The caller's options are not changed, so ticking the frame again brings the
// choice back.
size_t ui_hdr_request(const int *ticked, size_t count, const HDR_OPTIONS *options, int lens_auto,
                                   size_t chosen[UI_HDR_FRAMES], HDR_OPTIONS *copy)
{
    *copy = *options;
    copy->reference = -1;
    copy->lens_auto = lens_auto;
    size_t n = 0;
    for (size_t i = 0; i < count && i < UI_HDR_FRAMES; i++) {
        if (!ticked[i])
            continue;
        if ((int)i == options->reference)
            copy->reference = (int)n;
        chosen[n++] = i;
    }
    return n;
}

// Before the build each id is reported as -1, because some arrays in H start at 0, which could be
// mistaken for a widget.
UI_HDR_IDS ui_hdr_ids(void)
{
    UI_HDR_IDS ids;
    const bool on = H.built;
    ids.window = on ? H.window : -1;
    ids.view = on ? H.view : -1;
    ids.status = on ? H.status : -1;
    for (int i = 0; i < UI_HDR_FRAMES; i++) {
        ids.frame_checks[i] = on ? H.frame_checks[i] : -1;
        ids.frame_labels[i] = on ? H.frame_labels[i] : -1;
    }
    for (int i = 0; i < UI_HDR_ROWS; i++)
        ids.rows[i] = on ? H.controls[i] : -1;
    ids.merge = on ? H.merge : -1;
    ids.defaults = on ? H.defaults : -1;
    ids.cancel = on ? H.cancel : -1;
    return ids;
}

namespace {

/* ---- Widgets from options ------------------------------------------------ */

void set_widgets(ORV_GUI_CTX *ctx)
{
    // With the flag up, the handlers neither write the values back into the options nor queue a
    // preview for each widget set here.
    H.syncing = 1;
    for (int i = 0; i < UI_HDR_ROWS; i++) {
        const OptionRow &r = ROWS[i];
        int id = H.controls[i];
        // Item 0 is the automatic choice and frame f is item f + 1, so -1 maps to 0 and frame 2 to
        // item 3. combo_chosen does the reverse.
        if (i == UI_HDR_REFERENCE)
            orv_gui_combobox_set_selected(ctx, id, H.options.reference < 0 ? 0 : H.options.reference + 1);
        else if (r.kind == COMBO)
            orv_gui_combobox_set_selected(ctx, id, H.options.*r.int_field);
        else if (r.kind == SLIDER)
            orv_gui_slider_set_value(ctx, id, H.options.*r.float_field);
        else if (r.int_field)
            orv_gui_checkbox_set_checked(ctx, id, H.options.*r.int_field != 0);
    }
    H.syncing = 0;
}

/* ---- Refresh and the view ------------------------------------------------ */

size_t build_request(char *paths[UI_HDR_FRAMES], HDR_OPTIONS *copy)
{
    // The paths given out are borrowed from H.paths, not copied, and are valid only until
    // free_paths runs.
    size_t chosen[UI_HDR_FRAMES];
    size_t n = ui_hdr_request(H.ticked, H.count, &H.options, H.lens_auto, chosen, copy);
    for (size_t i = 0; i < n; i++)
        paths[i] = H.paths[chosen[i]];
    return n;
}

// Called after each change that matters to the preview: brings the enabled state of rows and Merge
// button in line with the options, then queues a new preview if at least two frames are ticked.
void refresh(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    int enabled[UI_HDR_ROWS];
    ui_hdr_enabling(&H.options, enabled);
    for (int i = 0; i < UI_HDR_ROWS; i++)
        orv_gui_set_widget_enabled(ctx, H.controls[i], enabled[i]);
    char *paths[UI_HDR_FRAMES];
    HDR_OPTIONS copy;
    size_t n = build_request(paths, &copy);
    orv_gui_set_widget_enabled(ctx, H.merge, n >= 2);
    if (n < 2) {
        orv_gui_label_set_text(ctx, H.status, "Tick two frames or more to merge.");
    } else {
        // The new serial makes any preview still under way outdated: its result will no longer
        // match H.serial and ui_hdr_handle_job drops it. Quick slider moves therefore end with the
        // preview of the last value.
        H.serial = ++hdr_serial;
        int queued = jobs_submit_hdr_preview(paths, n, &copy, H.serial) == 0;
        orv_gui_label_set_text(ctx, H.status,
                               queued ? "Merging the preview..." : "The preview could not be started.");
    }
    orv_gui_mark_dirty(ctx);
}

// Paints the preview as large as fits, centred on a dark ground, or a line of text while there is
// no bitmap.
void draw_view(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    auto *state = static_cast<APP_STATE *>(user);
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    if (!H.preview) {
        if (font)
            al_draw_text(font, al_map_rgb(200, 200, 200), x + w / 2, y + (h - al_get_font_line_height(font)) / 2,
                         ALLEGRO_ALIGN_CENTRE, "merging the preview...");
        return;
    }
    const float bw = (float)al_get_bitmap_width(H.preview), bh = (float)al_get_bitmap_height(H.preview);
    // The smaller ratio keeps the whole picture visible. A 1200 by 600 preview in a 640 by 427
    // view gives 0.533 for the width and 0.712 for the height; 0.533 wins, so it is drawn 640 by
    // 320 with 53.5 pixels free above and below.
    const float k = fminf(h / bh, w / bw);
    const float dw = bw * k, dh = bh * k, dx = x + (w - dw) / 2, dy = y + (h - dh) / 2;
    al_draw_scaled_bitmap(H.preview, 0, 0, bw, bh, dx, dy, dw, dh, 0);
    // The check box is read while drawing, so switching the overlay needs a repaint but no new
    // merge.
    if (H.ghost && orv_gui_checkbox_is_checked(state->gui, H.controls[UI_HDR_SHOW_GHOSTS]))
        al_draw_scaled_bitmap(H.ghost, 0, 0, bw, bh, dx, dy, dw, dh, 0);
}

/* The red overlay of a ghost mask: at most 170 of 255 strong. Null when the
   bitmap cannot be made or locked. */
ALLEGRO_BITMAP *ghost_bitmap(const uint8_t *mask, int w, int h)
{
    const int flags = al_get_new_bitmap_flags();
    // The pixels are written by the CPU, so the bitmap starts in memory. The flags are shared by
    // later bitmap creation and must be restored at once; al_convert_bitmap below also relies on
    // the restored ones.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    if (!bmp)
        return nullptr;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) {
        al_destroy_bitmap(bmp);
        return nullptr;
    }
    for (int y = 0; y < h; y++) {
        // Rows are stepped by the pitch of the lock, which may be wider than four bytes per pixel
        // or negative, hence the signed offset. The mask itself is packed, w bytes to a row.
        uint8_t *row = (uint8_t *)lr->data + (ptrdiff_t)y * lr->pitch;
        const uint8_t *m = mask + (size_t)y * (size_t)w;
        for (int x = 0; x < w; x++) {
            // Scales 0..255 to 0..170: 255 gives 170, 100 gives 66. The format stores bytes as
            // red, green, blue, alpha, and red equals alpha because Allegro's default blending
            // expects colour already multiplied by alpha. A mask value of 0 leaves the pixel fully
            // transparent.
            const uint8_t v = (uint8_t)(2 * m[x] / 3);
            row[4 * x] = v;
            row[4 * x + 1] = 0;
            row[4 * x + 2] = 0;
            row[4 * x + 3] = v;
        }
    }
    al_unlock_bitmap(bmp);
    // Has to follow the unlock; it moves the bitmap to the kind that the current flags ask for.
    al_convert_bitmap(bmp);
    return bmp;
}

/* Walks the frames with a running index over the ticked ones, which the
   result's per-frame values follow. */
void label_frames(ORV_GUI_CTX *ctx, const JOB_RESULT *r)
{
    // With frame 1 of four unticked, frame 2 has i = 1 and frame 3 has i = 2. An unticked frame
    // must therefore not advance i, or later frames would show their neighbour's numbers.
    size_t i = 0;
    char text[512];
    for (size_t f = 0; f < H.count; f++) {
        const char *base = vrel_platform_basename(H.paths[f]);
        if (!H.ticked[f]) {
            snprintf(text, sizeof text, "%.*s: left out", orv_str_utf8_cut(base, 80), base);
        } else if (i == r->reference) {
            snprintf(text, sizeof text, "%.*s: reference", orv_str_utf8_cut(base, 80), base);
            i++;
        } else {
            const HDR_FRAME_RESULT *fr = &r->hdr_frames[i];
            const float mine = r->exposures[i];
            // Falls back to the first entry if the result's reference lies outside the array.
            const float ref = r->exposures[r->reference < UI_HDR_FRAMES ? r->reference : 0];
            // The difference the files claim, in stops, to set beside the measured one. If either
            // exposure is not a finite number it shows as 0.
            const float said = isfinite(mine) && isfinite(ref) ? mine - ref : 0.0f;
            snprintf(text, sizeof text, "%.*s: %+.2f stops (files say %+.1f), shift %.0f,%.0f, turn %.2f deg%s",
                     orv_str_utf8_cut(base, 80), base, fr->stops, said, fr->shift_x * r->preview_scale,
                     fr->shift_y * r->preview_scale, fr->angle, fr->ghost_pixels ? ", something moved" : "");
            i++;
        }
        orv_gui_label_set_text(ctx, H.frame_labels[f], text);
    }
}

/* ---- Change handlers ----------------------------------------------------- */

int row_of(int widget)
{
    // A linear search from widget id to table row; -1 means the widget is not an option control, a
    // frame's check box for instance.
    for (int i = 0; i < UI_HDR_ROWS; i++)
        if (H.controls[i] == widget)
            return i;
    return -1;
}

// The row's member pointer names the field to write, so one handler serves each slider in the
// table.
void slider_moved(int widget, double value, void *user)
{
    int row = row_of(widget);
    if (H.syncing || row < 0 || !ROWS[row].float_field)
        return;
    H.options.*ROWS[row].float_field = (float)value;
    refresh(static_cast<APP_STATE *>(user));
}

void combo_chosen(int widget, int index, void *user)
{
    int row = row_of(widget);
    if (H.syncing || row < 0)
        return;
    // The reference has no field in the table because its index is shifted by one: item 0 becomes
    // -1, automatic, and item 3 becomes frame 2.
    if (row == UI_HDR_REFERENCE)
        H.options.reference = index - 1;
    else if (ROWS[row].int_field)
        H.options.*ROWS[row].int_field = index;
    refresh(static_cast<APP_STATE *>(user));
}

// Serves both groups of check boxes: the frames are looked up first, and only then the option
// rows.
void check_toggled(int widget, int checked, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    if (H.syncing)
        return;
    for (int f = 0; f < UI_HDR_FRAMES; f++)
        if (H.frame_checks[f] == widget) {
            H.ticked[f] = checked != 0;
            refresh(state);
            return;
        }
    int row = row_of(widget);
    // The mask is already held as a bitmap, so a repaint is enough.
    if (row == UI_HDR_SHOW_GHOSTS) {
        orv_gui_mark_dirty(state->gui);
        return;
    }
    if (row < 0 || !ROWS[row].int_field)
        return;
    H.options.*ROWS[row].int_field = checked != 0;
    // This option concerns what is written beside the merged file, not the merged picture, so the
    // preview stands.
    if (row != UI_HDR_RESULT_EDIT)
        refresh(state);
}

// The title bar's close button has to go through the same cleanup as Cancel, so that bitmaps and
// paths are released and a late preview is ignored.
void closed(int, void *user)
{
    ui_hdr_close(static_cast<APP_STATE *>(user));
}

// The result is not needed here: if the merge cannot start, the window stays open with its choices
// intact.
void merge_pressed(int, void *user)
{
    ui_hdr_merge(static_cast<APP_STATE *>(user));
}

void defaults_pressed(int, void *user)
{
    ui_hdr_defaults(static_cast<APP_STATE *>(user));
}

void cancel_pressed(int, void *user)
{
    ui_hdr_close(static_cast<APP_STATE *>(user));
}

/* ---- Building ------------------------------------------------------------ */

int add_control(APP_STATE *state, Hdr *h, int row)
{
    // Works on the record being built, as H is not filled yet. The rectangles of 10 by 10 are
    // placeholders that place replaces.
    ORV_GUI_CTX *ctx = state->gui;
    const OptionRow &r = ROWS[row];
    int id = -1;
    if (r.kind == COMBO) {
        id = orv_gui_add_combobox(ctx, h->window, combo_chosen, state, 0, 0, 10, 10);
        for (const char *item : r.items)
            if (item && id >= 0)
                orv_gui_combobox_add_item(ctx, id, item);
        // The names come from the pipeline, with the item index equal to the method number it was
        // asked for.
        if (row == UI_HDR_DEMOSAIC && id >= 0)
            for (int d = 0; d < 3; d++)
                orv_gui_combobox_add_item(ctx, id, pipe_demosaic_name(d));
    } else if (r.kind == SLIDER) {
        // The library's default becomes both the first value and the slider's own default. The
        // options in use reach the widget later, through set_widgets at each opening.
        HDR_OPTIONS defaults;
        hdr_options_defaults(&defaults);
        const double value = defaults.*r.float_field;
        id = orv_gui_add_slider(ctx, h->window, ORV_GUI_SLIDER_RANGE, slider_moved, state, 0, 0, 10, 10, r.min, r.max,
                                value);
        if (id >= 0) {
            orv_gui_slider_set_step(ctx, id, r.step);
            orv_gui_slider_set_default(ctx, id, value);
            orv_gui_slider_set_value_format(ctx, id, r.format);
        }
    } else {
        HDR_OPTIONS defaults;
        hdr_options_defaults(&defaults);
        const int on = r.int_field ? defaults.*r.int_field != 0 : 0;
        id = orv_gui_add_checkbox(ctx, h->window, r.label, on, check_toggled, state, 0, 0, 10, 10);
    }
    if (id >= 0 && r.tip)
        orv_gui_set_widget_tooltip(ctx, id, r.tip);
    return id;
}

/* Every widget where it belongs, in design pixels times the scale. */
void place(ORV_GUI_CTX *ctx, const Hdr *h, float s)
{
    orv_gui_widget_set_rect(ctx, h->view, 8 * s, 8 * s, 640 * s, 427 * s);
    orv_gui_widget_set_rect(ctx, h->status, 8 * s, 439 * s, 640 * s, 24 * s);
    for (int k = 0; k < UI_HDR_FRAMES; k++) {
        // Frames sit 28 design pixels apart: the ninth, k = 8, starts at 467 + 224 = 691 and ends
        // at 715, inside the window's 759.
        orv_gui_widget_set_rect(ctx, h->frame_checks[k], 8 * s, (467 + 28 * k) * s, 24 * s, 24 * s);
        orv_gui_widget_set_rect(ctx, h->frame_labels[k], 36 * s, (467 + 28 * k) * s, 612 * s, 24 * s);
    }
    // Counts labelled rows only. It must skip check boxes exactly as the build does, or labels
    // would land beside the wrong controls.
    int label = 0;
    for (int row = 0; row < UI_HDR_ROWS; row++) {
        const float y = (8 + 28 * row) * s;
        if (ROWS[row].kind == CHECK) {
            orv_gui_widget_set_rect(ctx, h->controls[row], 664 * s, y, 360 * s, 24 * s);
            continue;
        }
        if (label < h->row_label_count)
            orv_gui_widget_set_rect(ctx, h->row_labels[label++], 664 * s, y, 130 * s, 24 * s);
        float w = 230 * s;
        // Leaves room for the value shown with the slider, so that both together take the 230
        // design pixels a combo has.
        if (ROWS[row].kind == SLIDER)
            w -= orv_gui_slider_value_width(ctx, h->controls[row]);
        orv_gui_widget_set_rect(ctx, h->controls[row], 794 * s, y, w, 24 * s);
    }
    orv_gui_widget_set_rect(ctx, h->defaults, 664 * s, 727 * s, 90 * s, 24 * s);
    orv_gui_widget_set_rect(ctx, h->merge, 840 * s, 727 * s, 90 * s, 24 * s);
    orv_gui_widget_set_rect(ctx, h->cancel, 934 * s, 727 * s, 90 * s, 24 * s);
}

// Moves the window without resizing it: at 1032 wide on a display of 1920, the left edge goes to
// 444.
void centre(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, H.window);
    if (!win)
        return;
    orv_gui_window_set_rect_axes(ctx, H.window, 0, 0, (ctx->display_w - win->w) / 2, (ctx->display_h - win->h) / 2,
                                 win->w, win->h);
}

// One test after all widgets have been requested, which spares the build a check after each call.
// Ids count as valid from 0 up.
bool any_negative(const Hdr &h)
{
    if (h.view < 0 || h.status < 0 || h.merge < 0 || h.defaults < 0 || h.cancel < 0)
        return true;
    for (int k = 0; k < UI_HDR_FRAMES; k++)
        if (h.frame_checks[k] < 0 || h.frame_labels[k] < 0)
            return true;
    for (int i = 0; i < h.row_label_count; i++)
        if (h.row_labels[i] < 0)
            return true;
    for (int c : h.controls)
        if (c < 0)
            return true;
    return false;
}

} // namespace

/* ---- Entry points -------------------------------------------------------- */

extern "C" int ui_hdr_build(APP_STATE *state)
{
    if (H.built) {
        orv_log(LOG_ERR, "ui_hdr_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // Widgets are gathered in a local record and copied to H only at the end, so a failed build
    // leaves H unbuilt.
    Hdr h;
    h.window = orv_gui_add_window(ctx, "Merge to HDR", 0, 0, 1032 * s, 759 * s);
    if (h.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, h.window, orv_gui_window_get_flags(ctx, h.window) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, h.window, ORV_GUI_ZORDER_POPUP, 0);
    orv_gui_window_set_close_callback(ctx, h.window, closed, state);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, h.window);
    // The title bar's height is known only once the window exists. It is added here so that the
    // content keeps its full 759 design pixels.
    orv_gui_window_set_rect_axes(ctx, h.window, 0, 0, 0, 0, 1032 * s, 759 * s + win->titlebar_h);
    // The view draws from the window's record, which is committed below.
    h.view = orv_gui_add_custom(ctx, h.window, draw_view, state, 0, 0, 10, 10);
    h.status = orv_gui_add_label(ctx, h.window, "", ORV_GUI_ALIGN_LEFT, 0, 0, 10, 10);
    for (int k = 0; k < UI_HDR_FRAMES; k++) {
        h.frame_checks[k] = orv_gui_add_checkbox(ctx, h.window, "", 1, check_toggled, state, 0, 0, 10, 10);
        if (h.frame_checks[k] >= 0)
            orv_gui_set_widget_tooltip(ctx, h.frame_checks[k], "Merge this frame; untick to leave it out");
        h.frame_labels[k] = orv_gui_add_label(ctx, h.window, "", ORV_GUI_ALIGN_LEFT, 0, 0, 10, 10);
    }
    for (int row = 0; row < UI_HDR_ROWS; row++) {
        if (ROWS[row].kind != CHECK && h.row_label_count < ROW_LABELS)
            h.row_labels[h.row_label_count++] =
                orv_gui_add_label(ctx, h.window, ROWS[row].label, ORV_GUI_ALIGN_LEFT, 0, 0, 10, 10);
        h.controls[row] = add_control(state, &h, row);
    }
    h.merge = orv_gui_add_button(ctx, h.window, "Merge", ORV_GUI_BUTTON_ROUNDED, merge_pressed, state, 0, 0, 10, 10);
    h.defaults =
        orv_gui_add_button(ctx, h.window, "Defaults", ORV_GUI_BUTTON_ROUNDED, defaults_pressed, state, 0, 0, 10, 10);
    if (h.defaults >= 0)
        orv_gui_set_widget_tooltip(ctx, h.defaults, "Every option back to where a first merge starts");
    h.cancel = orv_gui_add_button(ctx, h.window, "Cancel", ORV_GUI_BUTTON_ROUNDED, cancel_pressed, state, 0, 0, 10, 10);
    if (any_negative(h)) {
        orv_gui_close_window(ctx, h.window);
        return -1;
    }
    place(ctx, &h, s);
    // The window is built closed and first appears in ui_hdr_open.
    orv_gui_close_window(ctx, h.window);
    h.built = 1;
    H = h;
    return 0;
}

// Prepares the window for a new set of 2 to UI_HDR_FRAMES frames and shows it with a first preview
// queued. The paths are copied, so the caller keeps its own.
extern "C" int ui_hdr_open(APP_STATE *state, char *const *paths, size_t count)
{
    if (!usable(state) || !paths || count < 2 || count > UI_HDR_FRAMES)
        return -1;
    // What the last opening left is freed before the new paths are read, so the argument must not
    // point into H.paths.
    free_paths();
    destroy_bitmaps();
    for (size_t i = 0; i < count; i++) {
        H.paths[i] = paths[i] ? strdup(paths[i]) : nullptr;
        if (!H.paths[i]) {
            free_paths();
            return -1;
        }
        H.ticked[i] = 1;
    }
    H.count = count;
    H.previews = H.refused = 0;
    H.refusal[0] = '\0';
    // The options of the last merge if there was one, else the starting set.
    if (state->settings.hdr_set)
        H.options = state->settings.hdr;
    else
        start_options(state, &H.options);
    H.lens_auto = state->settings.lens_auto_new;
    H.options.lens_auto = H.lens_auto;
    // A reference is a position among one set of frames and means nothing for another, so each
    // opening starts with the automatic choice.
    H.options.reference = -1;
    ORV_GUI_CTX *ctx = state->gui;
    H.syncing = 1;
    const int ref = H.controls[UI_HDR_REFERENCE];
    orv_gui_combobox_clear(ctx, ref);
    // Must come before the frames, as the mapping of item f + 1 to frame f depends on it.
    orv_gui_combobox_add_item(ctx, ref, "Middle exposure (automatic)");
    // Visits the slots beyond count too, to hide check boxes that a larger earlier set had shown.
    for (size_t f = 0; f < UI_HDR_FRAMES; f++) {
        const bool used = f < count;
        orv_gui_set_widget_visible(ctx, H.frame_checks[f], used);
        orv_gui_set_widget_visible(ctx, H.frame_labels[f], used);
        if (!used)
            continue;
        const char *base = vrel_platform_basename(H.paths[f]);
        orv_gui_combobox_add_item(ctx, ref, base);
        orv_gui_checkbox_set_checked(ctx, H.frame_checks[f], 1);
        orv_gui_label_set_text(ctx, H.frame_labels[f], base);
    }
    H.syncing = 0;
    // Runs after the reference list has been refilled, as it selects an item in that list.
    set_widgets(ctx);
    centre(state);
    orv_gui_open_window(ctx, H.window);
    refresh(state);
    return 0;
}

extern "C" void ui_hdr_close(APP_STATE *state)
{
    if (!usable(state))
        return;
    orv_gui_close_window(state->gui, H.window);
    // A preview still on its way now carries an old serial, so it cannot appear in a later
    // opening.
    H.serial = ++hdr_serial;
    jobs_submit_hdr_preview(nullptr, 0, nullptr, H.serial);
    destroy_bitmaps();
    free_paths();
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_hdr_is_open(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_open(state->gui, H.window);
}

// Only the position follows the display; the widgets keep the scale they were built with.
extern "C" void ui_hdr_relayout(APP_STATE *state)
{
    if (usable(state))
        centre(state);
}

// Returns 0 once the browser has accepted the merge and the window is closed; -1 leaves the window
// as it was.
extern "C" int ui_hdr_merge(APP_STATE *state)
{
    if (!ui_hdr_is_open(state))
        return -1;
    char *paths[UI_HDR_FRAMES];
    HDR_OPTIONS copy;
    const size_t n = build_request(paths, &copy);
    if (n < 2)
        return -1;
    // Saved before the merge is started, so the options are remembered even if the start fails.
    // The reference is reset in the saved copy alone, since the next set will have other frames.
    state->settings.hdr = H.options;
    state->settings.hdr.reference = -1;
    state->settings.hdr_set = 1;
    app_settings_save(&state->settings);
    if (ui_browser_hdr_start(state, paths, n, &copy) != 0)
        return -1;
    // Comes last because it frees the strings that paths points to; the browser must not rely on
    // those pointers after its start call returns.
    ui_hdr_close(state);
    return 0;
}

// Returns 0 for a job of another kind, so that the caller can offer it elsewhere, and 1 for any
// preview result, including one that is dropped as outdated.
extern "C" int ui_hdr_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_HDR_PREVIEW)
        return 0;
    if (!ui_hdr_is_open(state) || result->serial != (uint32_t)H.serial)
        return 1;
    ORV_GUI_CTX *ctx = state->gui;
    const PIPE_IMAGE *image = result->second_image;
    if (result->ok && image) {
        destroy_bitmaps();
        H.preview = pipe_output_bitmap(image, 0, 0);
        if (H.preview) {
            al_convert_bitmap(H.preview);
            // The overlay is made only when there is a preview to lay it on; without a mask it
            // stays null and the check box has nothing to show.
            if (result->ghost_map)
                H.ghost = ghost_bitmap(result->ghost_map, (int)image->width, (int)image->height);
        }
        H.previews++;
        label_frames(ctx, result);
        char text[256];
        snprintf(text, sizeof text, "Preview of %zu frames at %ux%u, merged in %.1f s. Merge works at full size.",
                 (size_t)result->frame_count, (unsigned)image->width, (unsigned)image->height, result->seconds);
        orv_gui_label_set_text(ctx, H.status, text);
    } else {
        const char *why = hdr_strerror(result->hdr_code);
        char text[256];
        snprintf(text, sizeof text, "No preview: %s.", why);
        orv_gui_label_set_text(ctx, H.status, text);
        H.refused++;
        // Kept apart from the status label, which the next refresh overwrites, so that
        // ui_hdr_refused can still report the reason.
        snprintf(H.refusal, sizeof H.refusal, "%s", why);
        destroy_bitmaps();
    }
    orv_gui_mark_dirty(ctx);
    return 1;
}

// Frees the bitmaps alone; paths and options stay. It must run while Allegro is still up, since it
// destroys Allegro bitmaps.
extern "C" void ui_hdr_release(void)
{
    destroy_bitmaps();
}

// Ticks each frame of the set again besides resetting the options. The saved settings do not
// change until a merge is pressed.
extern "C" void ui_hdr_defaults(APP_STATE *state)
{
    if (!usable(state))
        return;
    start_options(state, &H.options);
    H.options.lens_auto = H.lens_auto;
    H.syncing = 1;
    for (size_t f = 0; f < H.count; f++) {
        H.ticked[f] = 1;
        orv_gui_checkbox_set_checked(state->gui, H.frame_checks[f], 1);
    }
    H.syncing = 0;
    set_widgets(state->gui);
    refresh(state);
}

extern "C" void ui_hdr_set_ghost_stops(APP_STATE *state, float stops)
{
    if (!usable(state))
        return;
    const int id = H.controls[UI_HDR_GHOST_STOPS];
    H.syncing = 1;
    orv_gui_slider_set_value(state->gui, id, stops);
    H.syncing = 0;
    // Read back from the slider, so the option holds the value the widget really took and not the
    // raw argument. The handler was silenced, so the field is written here and one preview is
    // queued.
    H.options.ghost_stops = (float)orv_gui_slider_get_value(state->gui, id);
    refresh(state);
}

extern "C" int ui_hdr_previews(void)
{
    return H.previews;
}

// The text belongs to H: the next refusal overwrites it and the next opening empties it. The count
// also restarts at each opening, and text may be null when only the count is wanted.
extern "C" int ui_hdr_refused(const char **text)
{
    if (text)
        *text = H.refusal;
    return H.refused;
}
