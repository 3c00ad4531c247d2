/* The crop tool's strip: building, the two- or three-row layout, filling
   from the edit and the actions of its widgets. Dragging on the photograph
   is the loupe's (ui_crop_tool.cpp). */
#include "ui/ui_crop_strip.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "app/app_state.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_tool_window.h"

namespace {

// The widget ids and the strip's state. There is one instance, filled by ui_crop_build; the public
// functions test built before they use the ids.
struct CROP_STRIP {
    int built;
    int visible;
    int ratio_combo;
    int swap_button;
    int fields[4];
    int field_labels[4];
    int clear_button, done_button, cancel_button;
    int angle_label;
    int angle_slider;
    int level_button, guides_button, upright_button;
    // Set around code that fills the widgets. on_ratio and on_angle return at once while it is
    // set, so a fill is not taken for the user's choice and written back to the edit.
    int syncing;
    // Width over height in pixels, already turned to the box's orientation by resolve_ratio; 0 is
    // free.
    float ratio;
    int opened; /* the tool's opening the combo was last read off the box for */
    int kept_row; /* the combo's row at that opening, put back by Cancel */
};

CROP_STRIP crop;

struct CropRatio {
    const char *name;
    float ratio;
};

// The order is the combo's row order, since the build adds the names in sequence and table_ratio
// looks them up by row. The -1 is only a marker: table_ratio works out "Original" from the
// photograph before it reaches the table. ORIGINAL must keep pointing at that row.
const CropRatio crop_ratios[8] = {
    {"Free", 0},  {"Original", -1}, {"1:1", 1},        {"3:2", 1.5f},
    {"4:3", 4.0f / 3}, {"5:4", 1.25f}, {"16:9", 16.0f / 9}, {"7:5", 1.4f},
};
const int ORIGINAL = 1;

const float ROW_H = 22, GAP = 4, MARGIN = 8, BUTTON_W = 62, COMBO_W = 110, FIELD_W = 64, ANGLE_W = 96;
const float FULL_ROW = 742;
const int FIELD_CHARS = 8;

const char *const field_names[4] = {"X", "Y", "W", "H"};
const char *const field_tips[4] = {
    "Left edge of the crop, in pixels of the full frame",
    "Top edge of the crop, in pixels of the full frame",
    "Width of the crop in pixels. Taken when you press Done.",
    "Height of the crop in pixels. Taken when you press Done.",
};

float scale(const APP_STATE *app)
{
    return ui_tool_scale(app);
}

/* The first row has no room for the pixel fields. */
bool three_rows(float s, float width)
{
    // The 16 is the margin on both sides, so at scale 1 a strip narrower than 758 gets three rows.
    // Height and placement both ask here and so cannot disagree.
    return FULL_ROW * s > width - 16 * s;
}

bool photo_open()
{
    return dev.open && dev.raw;
}

/* The box pulled back inside the frame, no corner negative. */
void pull_inside(EDIT_CROP *c)
{
    // Moves the box without resizing it: x 0.8 with w 0.5 becomes x 0.5. A side longer than 1
    // would still stick out, so callers limit w and h first.
    if (c->x + c->w > 1)
        c->x = 1 - c->w;
    if (c->y + c->h > 1)
        c->y = 1 - c->h;
    c->x = fmaxf(c->x, 0);
    c->y = fmaxf(c->y, 0);
}

void store_crop(APP_STATE *app, const EDIT_CROP &box)
{
    // The whole edit is copied and only the crop replaced, so every other setting survives.
    EDIT_PARAMS edit = dev.params;
    edit.crop = box;
    ui_develop_set_params(app, &edit, 9);
}

/* A field's pixels: plain decimal digits with an optional sign and point.
   strtod would also take "nan", "inf" and exponents, and a NaN or an
   overflow would reach the box, the sidecar and the develop. */
bool parse_field(const char *text, double *out)
{
    // On each failure *out is left unwritten, so the result must be checked before the number is
    // used.
    if (!text)
        return false;
    // The casts matter: a negative char handed to isspace or isdigit is undefined behaviour.
    while (isspace((unsigned char)*text))
        text++;
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    int digits = 0;
    while (isdigit((unsigned char)*p))
        p++, digits++;
    if (*p == '.') {
        p++;
        while (isdigit((unsigned char)*p))
            p++, digits++;
    }
    while (isspace((unsigned char)*p))
        p++;
    // At least one digit and nothing left over: "12." and ".5" pass, while ".", "1e3" and "12 px"
    // fail.
    if (!digits || *p)
        return false;
    const double v = strtod(text, nullptr);
    if (!isfinite((float)v)) // too many digits for the box's floats
        return false;
    *out = v;
    return true;
}

void set_angle_label(APP_STATE *app, float angle)
{
    char text[32];
    snprintf(text, sizeof text, "Angle %+.2f", angle);
    orv_gui_label_set_text(app->gui, crop.angle_label, text);
}

/* A row's width over height, "Original" the photograph's own; 0 free. */
float table_ratio(int index)
{
    // A 6000 by 4000 photograph gives 1.5. Without a photograph or with a zero side the answer is
    // 0, which the callers treat as free.
    if (index == ORIGINAL)
        return photo_open() && dev.raw->width && dev.raw->height ? (float)dev.raw->width / (float)dev.raw->height
                                                                  : 0;
    return index >= 0 && index < 8 ? crop_ratios[index].ratio : 0;
}

/* The row the open photograph's box is at, either way up: the chosen one
   while it holds, else "Original", else the first that holds, else "Free".
   A ratio left from another photograph would be kept by nothing here. */
int holding_row(int chosen)
{
    float frame[2];
    // With no frame to measure against, the chosen row stands.
    if (!photo_open() || !ui_develop_crop_frame(&frame[0], &frame[1]))
        return chosen;
    const EDIT_CROP *box = &dev.params.crop;
    auto holds = [&](int i) {
        const float r = table_ratio(i);
        // Both ways up count, so the 3:2 row also holds a 2:3 box. The test for r above 0 comes
        // first: it keeps "Free" out and guards the division.
        return r > 0 && (crop_box_holds(box, r, frame) || crop_box_holds(box, 1 / r, frame));
    };
    if (chosen <= 0 || holds(chosen)) // free holds any box
        return chosen < 0 ? 0 : chosen;
    if (holds(ORIGINAL))
        return ORIGINAL;
    // Table order settles it when several rows would fit. "Free" never matches here and is the
    // fallback below, as row 0.
    for (int i = 0; i < 8; i++)
        if (holds(i))
            return i;
    return 0;
}

/* The table's ratio for the combo, turned to the box's orientation, handed
   to the loupe. */
void resolve_ratio(APP_STATE *app)
{
    const int index = orv_gui_combobox_get_selected(app->gui, crop.ratio_combo);
    float r = table_ratio(index);
    float FW, FH;
    if (r > 0 && ui_develop_crop_frame(&FW, &FH)) {
        const EDIT_CROP &c = dev.params.crop;
        // The box is in fractions of the frame, so it is multiplied out to pixels before its shape
        // is taken. A box without area counts as the whole frame.
        const float f = c.w > 0 && c.h > 0 ? FW * c.w / (FH * c.h) : FW / FH;
        // Logarithms make twice and half equally far from a shape. For a box of 0.8 and the 3:2
        // row, the distance to 1.5 is about 0.63 and to its inverse about 0.18, so r becomes
        // 0.667.
        if (fabsf(logf(f / r)) > fabsf(logf(f * r)))
            r = 1 / r;
    }
    // Kept here for apply_ratio and ui_crop_ratio as well as handed on, so both sides hold the
    // same number.
    crop.ratio = r;
    ui_develop_set_crop_ratio(r);
}

void apply_ratio(APP_STATE *app)
{
    // Reads the ratio resolve_ratio left, so that has to run first; otherwise the previous row's
    // shape would be applied.
    const float r = crop.ratio;
    float FW, FH;
    if (!(r > 0) || !photo_open() || !ui_develop_crop_frame(&FW, &FH))
        return;
    EDIT_CROP box = dev.params.crop;
    // With no box yet, start from the full width. The zero height does not matter, as the next
    // line sets it.
    if (!(box.w > 0) || !(box.h > 0))
        box = {0, 0, 1, 0};
    // The width is kept and the height follows. On a 6000 by 4000 frame, 1:1 at full width asks
    // for a height of 1.5; that is over the frame, so the height becomes 1 and the width 0.667.
    box.h = FW * box.w / r / FH;
    if (box.h > 1) {
        box.h = 1;
        box.w = r * FH / FW;
    }
    pull_inside(&box);
    store_crop(app, box);
    ui_crop_sync(app);
}

/* ---- widget callbacks ---- */

void on_ratio(int, int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (crop.syncing)
        return;
    resolve_ratio(app);
    apply_ratio(app);
    orv_gui_mark_dirty(app->gui);
}

void on_angle(int, double value, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (crop.syncing || !photo_open())
        return;
    EDIT_PARAMS edit = dev.params;
    edit.straighten = (float)value;
    ui_develop_set_params(app, &edit, 8);
    // Only the label needs refreshing, as the slider already stands at this value.
    set_angle_label(app, (float)value);
}

void on_swap(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    float FW, FH;
    if (!photo_open() || !ui_develop_crop_frame(&FW, &FH))
        return;
    EDIT_CROP old = dev.params.crop;
    if (!(old.w > 0) || !(old.h > 0))
        old = {0, 0, 1, 1};
    // The centre is kept, so the box turns in place unless pull_inside has to shift it.
    const float cx = old.x + old.w / 2, cy = old.y + old.h / 2;
    const float old_w = old.w * FW, old_h = old.h * FH;
    // One factor shrinks both sides, which preserves the shape. A full 6000 by 4000 box turned
    // over would be 4000 by 6000; k becomes 0.667, giving about 2667 by 4000.
    float k = 1;
    if (old_h > FW)
        k = FW / old_h;
    // Tested with the first shrink already applied, so the final k satisfies both sides of the
    // frame.
    if (old_w * k > FH)
        k = FH / old_w;
    EDIT_CROP box;
    box.w = old_h * k / FW, box.h = old_w * k / FH;
    box.x = cx - box.w / 2, box.y = cy - box.h / 2;
    pull_inside(&box);
    store_crop(app, box);
    // Besides refilling the fields, this runs resolve_ratio, which turns a held ratio to the box's
    // new orientation.
    ui_crop_sync(app);
    orv_gui_mark_dirty(app->gui);
}

void on_clear(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    if (!photo_open())
        return;
    EDIT_PARAMS edit = dev.params;
    edit.rotation = 0;
    edit.flip_horizontal = edit.flip_vertical = 0;
    edit.straighten = 0;
    edit.perspective_vertical = edit.perspective_horizontal = 0;
    // A box without area means no crop, and shows as the whole frame.
    edit.crop = {0, 0, 0, 0};
    ui_develop_set_params(app, &edit, 0);
    if (ui_develop_guide_mode()) { // afresh: off and on again drops the guides
        ui_develop_set_guide_mode(app, 0);
        ui_develop_set_guide_mode(app, 1);
    }
    ui_crop_sync(app);
    orv_gui_mark_dirty(app->gui);
}

void on_done(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    double v[4];
    bool all = true;
    for (int i = 0; i < 4; i++) // a field that is not a number counts as empty
        all = parse_field(orv_gui_textarea_get_text(app->gui, crop.fields[i]), &v[i]) && all;
    float FW, FH;
    if (all && photo_open() && ui_develop_crop_frame(&FW, &FH)) {
        // Negative entries are raised to 0 before use, so a negative position means the edge and a
        // negative size fails the next test.
        for (double &n : v)
            n = fmax(n, 0);
        // A zero width or height would be stored as no crop at all, so the typed box is ignored
        // instead and the edit's box stays.
        if (v[2] > 0 && v[3] > 0) {
            EDIT_CROP box;
            box.x = (float)(v[0] / FW), box.y = (float)(v[1] / FH);
            // Sizes are limited before pull_inside, which relies on it: a width of 7000 on a 6000
            // frame becomes 1, and x then goes to 0.
            box.w = fminf(1, (float)(v[2] / FW)), box.h = fminf(1, (float)(v[3] / FH));
            pull_inside(&box);
            store_crop(app, box);
        }
    }
    // The tool closes even when the fields could not be used.
    ui_develop_set_crop_mode(app, 0);
}

void on_cancel(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    // Must be read before the cancel, which turns the mode off. If the tool was not on, kept_row
    // belongs to no current opening and the combo is left alone.
    const bool was_on = ui_develop_crop_mode() != 0;
    ui_develop_cancel_crop(app);
    if (!was_on)
        return;
    // Guarded so that on_ratio cannot apply the row's shape to the box that was just restored.
    crop.syncing = 1;
    orv_gui_combobox_set_selected(app->gui, crop.ratio_combo, crop.kept_row);
    crop.syncing = 0;
    // The crop mode is off by now, so the sync skips its reading of the row and leaves the one
    // just put back.
    ui_crop_sync(app);
    orv_gui_mark_dirty(app->gui);
}

void on_level(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    ui_develop_set_level_mode(app, 1);
    app_state_set_status(app, "drag a line along something that should be level or upright");
}

void on_guides(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    // Read before the switch, because the message depends on the state being left.
    const int was = ui_develop_guide_mode();
    ui_develop_set_guide_mode(app, !was);
    app_state_set_status(app, was ? "guides put away"
                                   : "drag guides along lines that should be upright or level, up to four; right "
                                     "click one to remove it; Guides again to finish");
}

void on_upright(int, void *data)
{
    APP_STATE *app = static_cast<APP_STATE *>(data);
    ui_develop_set_guide_mode(app, 0);
    ui_develop_auto_upright(app);
}

/* ---- building ---- */

struct Builder {
    APP_STATE *app;
    int window;
    float h;
    bool ok = true;

    // Passes the id through and remembers any failure in ok, so the build can create every widget
    // in a row and test once at the end. A failed id gets no tooltip.
    int check(int id, const char *tip)
    {
        ok = ok && id >= 0;
        if (id >= 0 && tip)
            orv_gui_set_widget_tooltip(app->gui, id, tip);
        return id;
    }
    int button(const char *caption, ORV_GUI_CLICK_CB on_click, const char *tip)
    {
        // The position and width are provisional; ui_crop_set_rect gives the real ones.
        return check(orv_gui_add_button(app->gui, window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, app, 0, 0,
                                        100, h),
                     tip);
    }
    int label(const char *text, int align)
    {
        return check(orv_gui_add_label(app->gui, window, text, align, 0, 0, 100, h), nullptr);
    }
};

void place(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h)
{
    orv_gui_widget_set_rect(ctx, id, x, y, w, h);
}

} // namespace

extern "C" int ui_crop_build(APP_STATE *app, int window)
{
    if (!app || !app->gui)
        return -1;
    if (crop.built) {
        orv_log(LOG_ERR, "ui_crop_build called twice");
        return -1;
    }
    // Starting from zeros leaves opened at 0. crop_tool_switch raises its counter on each opening,
    // so the first one already differs and is noticed by ui_crop_sync.
    crop = CROP_STRIP{};
    Builder b{app, window, ROW_H * scale(app)};
    crop.ratio_combo = b.check(orv_gui_add_combobox(app->gui, window, on_ratio, app, 0, 0, 100, b.h),
                               "Hold the crop to a shape while you drag it or its edges. Original is the "
                               "photograph's own; Free lets it be any shape.");
    if (crop.ratio_combo >= 0) {
        for (const CropRatio &r : crop_ratios)
            orv_gui_combobox_add_item(app->gui, crop.ratio_combo, r.name);
        orv_gui_combobox_set_selected(app->gui, crop.ratio_combo, ORIGINAL);
    }
    crop.swap_button = b.button("Swap", on_swap, "Turn the crop on its side, portrait to landscape and back");
    for (int i = 0; i < 4; i++) {
        crop.field_labels[i] = b.label(field_names[i], ORV_GUI_ALIGN_RIGHT);
        // No callback is given: typed pixels take effect only when on_done reads the fields.
        crop.fields[i] = b.check(
            orv_gui_add_textarea(app->gui, window, 0, FIELD_CHARS, nullptr, app, 0, 0, 100, b.h), field_tips[i]);
    }
    crop.clear_button = b.button("Clear", on_clear,
                                 "Clear everything the crop sets: the rectangle, the level, the perspective and its "
                                 "guides, the turns and the mirrors, as one step to undo");
    crop.done_button = b.button("Done", on_done, "Take the crop, including anything typed in the boxes");
    crop.cancel_button = b.button("Cancel", on_cancel, "Leave the crop as it was before the tool was opened");
    crop.angle_label = b.label("Angle", ORV_GUI_ALIGN_LEFT);
    crop.angle_slider = b.check(orv_gui_add_slider(app->gui, window, ORV_GUI_SLIDER_RANGE, on_angle, app, 0, 0, 100,
                                                   b.h, -45, 45, 0),
                                "Straighten: turn the photograph by up to 45 degrees either way. The frame is "
                                "cropped to what is still picture. Double click to put it back level.");
    if (crop.angle_slider >= 0) {
        // The slider's own number is hidden because the label beside it shows the angle, with a
        // sign and two decimals.
        orv_gui_slider_set_value_visible(app->gui, crop.angle_slider, 0);
        orv_gui_slider_set_key_step(app->gui, crop.angle_slider, 0.1);
        orv_gui_slider_set_default(app->gui, crop.angle_slider, 0);
    }
    crop.level_button = b.button("Level", on_level,
                                 "Then drag a line on the photograph along a horizon or an upright, and it is made "
                                 "level");
    crop.guides_button = b.button("Guides", on_guides,
                                  "Then drag lines on the photograph along edges that should be upright or level, up "
                                  "to four. Two upright lines set the vertical tilt, two level ones the horizontal "
                                  "tilt, and any line the angle. Right click a line to remove it; press again to "
                                  "finish");
    crop.upright_button = b.button("Upright", on_upright,
                                   "Find the straight edges of the photograph and make its uprights upright: the "
                                   "vertical tilt and the angle. With too few uprights it levels the photograph "
                                   "instead. One undo step");
    if (!b.ok) {
        orv_log(LOG_ERR, "ui_crop_build: a widget could not be made");
        return -1;
    }
    crop.built = 1;
    // Marked visible first because ui_crop_set_visible returns early when nothing changes; without
    // this the hide below would not reach the widgets.
    crop.visible = 1;
    ui_crop_set_visible(app, 0);
    return 0;
}

extern "C" float ui_crop_height(APP_STATE *app, float width)
{
    if (!crop.built || !crop.visible || !app)
        return 0;
    const float s = scale(app);
    // Rows of 22 with gaps of 4 around them: three rows make 66 + 16 = 82, two make 44 + 12 = 56.
    // A change to ROW_H or GAP has to be carried over here.
    return three_rows(s, width) ? 82 * s : 56 * s;
}

extern "C" void ui_crop_set_rect(APP_STATE *app, float x, float y, float w, float h)
{
    if (!crop.built || !app)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const float s = scale(app), rh = ROW_H * s, gap = GAP * s, bw = BUTTON_W * s;
    const bool three = three_rows(s, w);
    (void)h;
    const float left = x + MARGIN * s, right = x + w - MARGIN * s;
    // With two rows the last row is the second; with three the fields take the second and the
    // angle moves down.
    const float row1 = y + GAP * s, row2 = row1 + rh + gap, last = three ? row2 + rh + gap : row2;

    place(ctx, crop.ratio_combo, left, row1, COMBO_W * s, rh);
    const float swap_x = left + COMBO_W * s + gap;
    place(ctx, crop.swap_button, swap_x, row1, bw, rh);
    // Placed from the right edge inwards; clear_x then also bounds the room for the fields.
    const float done_x = right - bw, cancel_x = done_x - gap - bw, clear_x = cancel_x - gap - bw;
    place(ctx, crop.done_button, done_x, row1, bw, rh);
    place(ctx, crop.cancel_button, cancel_x, row1, bw, rh);
    place(ctx, crop.clear_button, clear_x, row1, bw, rh);

    const ALLEGRO_FONT *font = ctx->default_font;
    // One width, measured on "W", serves all four labels so the columns are even. Without a font
    // it falls back to 8 design pixels.
    const float label_w = (font ? (float)al_get_text_width(font, "W") : 8 * s) + 2 * ctx->style.label_padding;
    float fx = three ? left : swap_x + bw + gap;
    const float fy = three ? row2 : row1;
    float field_w = FIELD_W * s;
    if (!three) { // on the first row the fields give way to the buttons
        // What lies between Swap and Clear, less the four labels and the three gaps between
        // fields. Each field gets a quarter of it, at most its normal width and at least 1, so a
        // tight strip never yields a negative width.
        const float room = clear_x - gap - fx - 4 * (label_w + 2 * s) - 3 * gap;
        field_w = fmaxf(1, fminf(field_w, room / 4));
    }
    for (int i = 0; i < 4; i++) {
        place(ctx, crop.field_labels[i], fx, fy, label_w, rh);
        fx += label_w + 2 * s;
        place(ctx, crop.fields[i], fx, fy, field_w, rh);
        fx += field_w + gap;
    }

    const float level_x = right - bw, guides_x = level_x - gap - bw, upright_x = guides_x - gap - bw;
    place(ctx, crop.angle_label, left, last, ANGLE_W * s, rh);
    const float slider_x = left + ANGLE_W * s;
    // The slider takes whatever lies between the label and Upright, but no less than 10 pixels.
    place(ctx, crop.angle_slider, slider_x, last, fmaxf(10, upright_x - gap - slider_x), rh);
    place(ctx, crop.level_button, level_x, last, bw, rh);
    place(ctx, crop.guides_button, guides_x, last, bw, rh);
    place(ctx, crop.upright_button, upright_x, last, bw, rh);
}

extern "C" void ui_crop_set_visible(APP_STATE *app, int on)
{
    if (!crop.built || !app)
        return;
    on = on ? 1 : 0;
    if (crop.visible == on)
        return;
    crop.visible = on;
    // Every widget of the strip has to be listed here; one left out would stay on screen when the
    // strip is hidden.
    const int ids[] = {crop.ratio_combo,  crop.swap_button,  crop.fields[0],       crop.fields[1],
                       crop.fields[2],    crop.fields[3],    crop.field_labels[0], crop.field_labels[1],
                       crop.field_labels[2], crop.field_labels[3], crop.clear_button, crop.done_button,
                       crop.cancel_button, crop.angle_label, crop.angle_slider,   crop.level_button,
                       crop.guides_button, crop.upright_button};
    for (int id : ids)
        orv_gui_set_widget_visible(app->gui, id, on);
}

extern "C" void ui_crop_sync(APP_STATE *app)
{
    float FW, FH;
    if (!crop.built || !app || !photo_open() || !ui_develop_crop_frame(&FW, &FH))
        return;
    const EDIT_CROP &c = dev.params.crop;
    const bool box = c.w > 0 && c.h > 0;
    // With no crop the fields show the full frame, from 0, 0 to its width and height, rather than
    // zeros.
    const float px[4] = {box ? c.x * FW : 0, box ? c.y * FH : 0, box ? c.w * FW : FW, box ? c.h * FH : FH};
    crop.syncing = 1;
    for (int i = 0; i < 4; i++) {
        char text[32];
        snprintf(text, sizeof text, "%.0f", px[i]);
        orv_gui_textarea_set_text(app->gui, crop.fields[i], text);
    }
    orv_gui_slider_set_value(app->gui, crop.angle_slider, dev.params.straighten);
    set_angle_label(app, dev.params.straighten);
    // Opened afresh, here or on another photograph: the list says what this
    // box is, and nothing is applied until the user picks a row.
    if (dev.crop_mode && crop.opened != dev.crop_opened) {
        crop.opened = dev.crop_opened;
        const int chosen = orv_gui_combobox_get_selected(app->gui, crop.ratio_combo);
        // Remembered as well as selected, because on_cancel goes back to this row.
        crop.kept_row = holding_row(chosen);
        orv_gui_combobox_set_selected(app->gui, crop.ratio_combo, crop.kept_row);
    }
    crop.syncing = 0;
    // Done on every sync, since a changed box or frame can turn the ratio the other way up. It
    // reads the combo and does not touch the edit.
    resolve_ratio(app);
}

extern "C" int ui_crop_choose_ratio(APP_STATE *app, const char *name)
{
    if (!crop.built || !app || !name)
        return 0;
    for (int i = 0; i < 8; i++) {
        if (strcmp(crop_ratios[i].name, name) == 0) {
            // The callback is silenced and its two steps are called below instead, so the ratio is
            // applied once, whether or not selecting a row calls back.
            crop.syncing = 1;
            orv_gui_combobox_set_selected(app->gui, crop.ratio_combo, i);
            crop.syncing = 0;
            resolve_ratio(app);
            apply_ratio(app);
            orv_gui_mark_dirty(app->gui);
            return 1;
        }
    }
    return 0;
}

extern "C" float ui_crop_ratio(void)
{
    return crop.built ? crop.ratio : 0;
}

extern "C" int ui_crop_ratio_widget(void)
{
    // -1 stands for no widget because 0 passes as an id in Builder::check.
    return crop.built ? crop.ratio_combo : -1;
}

extern "C" int ui_crop_level_widget(void)
{
    return crop.built ? crop.level_button : -1;
}

extern "C" int ui_crop_angle_widget(void)
{
    return crop.built ? crop.angle_slider : -1;
}
