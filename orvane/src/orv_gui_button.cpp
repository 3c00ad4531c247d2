/* Push buttons, toggle buttons, bitmap buttons and checkboxes: their records,
   operations, firing and looks. */
#include <math.h>
#include <string.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Each button or checkbox keeps its details in a record hung on the widget's kind_data; the add
// functions fill the record and hand it to _add_widget. Setters and getters reach a record by id
// through button_of or checkbox_of, which give NULL for a missing widget or the wrong kind, so
// such a call changes nothing or returns a default. The firing functions take the widget itself,
// change its state first, then run the callback and mark the context dirty. The drawing functions
// only read the record and combine it with the widget's state, theme and font.
static void *record_of(ORV_GUI_CTX *ctx, int id, int kind)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    // The kind test must come before any cast of kind_data: an id of another kind of widget would
    // otherwise have its record read as a button or a checkbox.
    return wg && wg->kind == kind ? wg->kind_data : NULL;
}

static ORV_GUI_BUTTON_DATA *button_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_BUTTON_DATA *)record_of(ctx, id, ORV_GUI_KIND_BUTTON);
}

static ORV_GUI_CHECKBOX_DATA *checkbox_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_CHECKBOX_DATA *)record_of(ctx, id, ORV_GUI_KIND_CHECKBOX);
}

// The limit is a fixed 128 bytes, so dst must have at least that much room. A NULL source becomes
// an empty label, which the drawing functions skip.
static void copy_label(char *dst, const char *src)
{
    orv_str_utf8_copy(dst, 128, src ? src : "");
}

int orv_gui_add_button(ORV_GUI_CTX *ctx, int window_id, const char *label, int type, ORV_GUI_CLICK_CB on_click,
                       void *user, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // With no such window the call still goes to _add_widget, but with a NULL record, so nothing
    // is allocated for a widget that has nowhere to live. Its return value is passed on to the
    // caller.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_BUTTON, NULL, x, y, w, h);
    ORV_GUI_BUTTON_DATA *bd = NULL;
    // The record is zeroed, so toggle mode, glyph, skins, shortcut and flash time all start as
    // off, and the lines below set only what differs. If the allocation fails, bd stays NULL and
    // _add_widget receives that.
    ORV_CALLOC(bd, 1, ORV_GUI_BUTTON_DATA);
    if (bd) {
        copy_label(bd->label, label);
        bd->type = type;
        bd->on_click = on_click;
        bd->on_click_user = user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_BUTTON, bd, x, y, w, h);
}

// Builds an ordinary button first and then turns on toggle mode in its record. The caller gets the
// id from orv_gui_add_button, negative ones included, and a negative id is never looked up.
int orv_gui_add_toggle_button(ORV_GUI_CTX *ctx, int window_id, const char *label, int type, int toggled,
                              ORV_GUI_CLICK_CB on_click, void *user, float x, float y, float w, float h)
{
    int id = orv_gui_add_button(ctx, window_id, label, type, on_click, user, x, y, w, h);
    ORV_GUI_BUTTON_DATA *bd = id >= 0 ? button_of(ctx, id) : NULL;
    if (bd) {
        bd->toggle_mode = 1;
        bd->toggled = toggled ? 1 : 0;
    }
    return id;
}

// The type is ORV_GUI_BUTTON_BITMAP from the start, but _draw_button uses the skins only if normal
// is set; without it the button gets the themed rectangle. Only the pointers are stored, so the
// bitmaps must stay alive while the button can be drawn.
int orv_gui_add_button_bitmap(ORV_GUI_CTX *ctx, int window_id, const char *label, ALLEGRO_BITMAP *normal,
                              ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed, ORV_GUI_CLICK_CB on_click, void *user,
                              float x, float y, float w, float h)
{
    int id = orv_gui_add_button(ctx, window_id, label, ORV_GUI_BUTTON_BITMAP, on_click, user, x, y, w, h);
    ORV_GUI_BUTTON_DATA *bd = id >= 0 ? button_of(ctx, id) : NULL;
    if (bd) {
        bd->skin_normal = normal;
        bd->skin_hover = hover;
        bd->skin_active = pressed;
    }
    return id;
}

int orv_gui_add_checkbox(ORV_GUI_CTX *ctx, int window_id, const char *label, int checked, ORV_GUI_TOGGLE_CB on_toggle,
                         void *user, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_CHECKBOX, NULL, x, y, w, h);
    ORV_GUI_CHECKBOX_DATA *cd = NULL;
    ORV_CALLOC(cd, 1, ORV_GUI_CHECKBOX_DATA);
    if (cd) {
        copy_label(cd->label, label);
        // Any non-zero value is stored as 1, so the state passed to on_toggle and returned by
        // orv_gui_checkbox_is_checked is 0 or 1.
        cd->checked = checked ? 1 : 0;
        cd->on_toggle = on_toggle;
        cd->on_toggle_user = user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_CHECKBOX, cd, x, y, w, h);
}

// A NULL text leaves the old label alone, unlike in the add functions, where NULL means an empty
// label. Pass "" to clear it.
void orv_gui_button_set_label(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (bd && text)
        copy_label(bd->label, text);
}

// The pointer leads into the button's own record: the caller must not free it, and a later
// orv_gui_button_set_label changes the text behind it.
const char *orv_gui_button_get_label(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    return bd ? bd->label : NULL;
}

// Walks the window's widgets in list order and returns the id of the first button whose stored
// label matches byte for byte, so with duplicate labels the earliest in the list wins. A NULL
// context or label, an unknown window and no match all give -1.
int orv_gui_window_find_button(ORV_GUI_CTX *ctx, int window_id, const char *label)
{
    ORV_GUI_WINDOW *win = ctx && label ? orv_gui_get_window(ctx, window_id) : NULL;
    for (LIST_NODE *node = win && win->widgets ? win->widgets->start : NULL; node; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        const ORV_GUI_BUTTON_DATA *bd = wg->kind == ORV_GUI_KIND_BUTTON ? (const ORV_GUI_BUTTON_DATA *)wg->kind_data : NULL;
        if (bd && strcmp(bd->label, label) == 0)
            return wg->id;
    }
    return -1;
}

void orv_gui_button_set_glyph(ORV_GUI_CTX *ctx, int id, int glyph)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    // A glyph outside the known range is ignored and the old one stays. Once bd is found, ctx has
    // passed the check in record_of, so it can be used for the dirty flag below.
    if (!bd || glyph < ORV_GUI_GLYPH_NONE || glyph > ORV_GUI_GLYPH_SQUARES)
        return;
    bd->glyph = glyph;
    ctx->dirty = 1;
}

int orv_gui_button_get_glyph(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    return bd ? bd->glyph : 0;
}

void orv_gui_button_set_toggle_mode(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (!bd)
        return;
    bd->toggle_mode = flag ? 1 : 0;
    // Leaving toggle mode also releases the button, so turning the mode on again later does not
    // bring back an old pressed state.
    if (!flag)
        bd->toggled = 0;
}

// Sets the state without running on_click. The value shows only in toggle mode, since _draw_button
// looks at both flags.
void orv_gui_button_set_toggled(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (bd)
        bd->toggled = flag ? 1 : 0;
}

int orv_gui_button_is_toggled(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    return bd ? bd->toggled : 0;
}

// Replaces all three skins at once and makes the button a bitmap button whatever type it had. A
// NULL hover or pressed skin falls back to the normal one when drawn.
void orv_gui_button_set_state_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                      ALLEGRO_BITMAP *pressed)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (!bd)
        return;
    bd->skin_normal = normal;
    bd->skin_hover = hover;
    bd->skin_active = pressed;
    bd->type = ORV_GUI_BUTTON_BITMAP;
}

void orv_gui_button_set_keycode(ORV_GUI_CTX *ctx, int id, int key_code, int modifiers)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (!bd)
        return;
    bd->key_code = key_code;
    // Modifier bits outside ORV_GUI_SHORTCUT_MODS are dropped here, so the stored mask holds only
    // the bits that count for a shortcut.
    bd->key_mods = modifiers & ORV_GUI_SHORTCUT_MODS;
}

void orv_gui_button_set_keycode_focused(ORV_GUI_CTX *ctx, int id, int key_code, int modifiers, const int *ids,
                                        int count)
{
    ORV_GUI_BUTTON_DATA *bd = button_of(ctx, id);
    if (!bd)
        return;
    orv_gui_button_set_keycode(ctx, id, key_code, modifiers);
    bd->key_focus_only = 1;
    // The list holds at most eight ids, and a NULL ids or a negative count gives an empty one. A
    // count of 3 copies three ids and puts -1 at index 3; a count of 10 keeps the first eight.
    int n = !ids || count < 0 ? 0 : count < 8 ? count : 8;
    for (int i = 0; i < n; i++)
        bd->focus_ids[i] = ids[i];
    // A full list has no room for the -1 end mark, so code that reads focus_ids must stop at eight
    // entries as well as at -1.
    if (n < 8)
        bd->focus_ids[n] = -1;
}

int orv_gui_checkbox_is_checked(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_CHECKBOX_DATA *cd = checkbox_of(ctx, id);
    return cd ? cd->checked : 0;
}

// Changes the state silently: on_toggle runs only from _checkbox_toggle, so a callback may call
// this without setting itself off again.
void orv_gui_checkbox_set_checked(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_CHECKBOX_DATA *cd = checkbox_of(ctx, id);
    if (cd)
        cd->checked = flag ? 1 : 0;
}

void orv_gui_checkbox_set_label(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_CHECKBOX_DATA *cd = checkbox_of(ctx, id);
    if (cd && text)
        copy_label(cd->label, text);
}

// As with button labels, the pointer leads into the record and stays the record's property.
const char *orv_gui_checkbox_get_label(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_CHECKBOX_DATA *cd = checkbox_of(ctx, id);
    return cd ? cd->label : NULL;
}

/* Firing. */

void _button_click(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)wg->kind_data;
    if (!bd)
        return;
    // The state flips before the callback, so an on_click that asks orv_gui_button_is_toggled sees
    // the new value.
    if (bd->toggle_mode)
        bd->toggled = !bd->toggled;
    // The widget and its record are read for the last time in this call; afterwards only ctx is
    // touched.
    if (bd->on_click)
        bd->on_click(wg->id, bd->on_click_user);
    ctx->dirty = 1;
}

void _button_fire_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)wg->kind_data;
    if (!bd)
        return;
    // The flash lets a key press be seen; the deadline keeps frames coming until it is gone.
    bd->flash_until = al_get_time() + 0.12;
    // The animation deadline is only ever moved later, so a longer animation already running is
    // not cut short. With a press at time 10.00 the flash ends at 10.12 and frames are asked for
    // until 10.17, which leaves time to draw the button released.
    if (bd->flash_until + 0.05 > ctx->anim_until)
        ctx->anim_until = bd->flash_until + 0.05;
    _button_click(ctx, wg);
}

void _checkbox_toggle(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_CHECKBOX_DATA *cd = (ORV_GUI_CHECKBOX_DATA *)wg->kind_data;
    if (!cd)
        return;
    // Flipped before the callback, which receives the new state as its second argument.
    cd->checked = !cd->checked;
    if (cd->on_toggle)
        cd->on_toggle(wg->id, cd->checked, cd->on_toggle_user);
    ctx->dirty = 1;
}

/* Looks. */

static int rounded_shape(int shape_mode, int own)
{
    // A shape_mode of 1 rounds every shape and 0 rounds none; any other value leaves the choice to
    // the widget's own setting.
    return shape_mode == 1 || (shape_mode != 0 && own);
}

static ALLEGRO_COLOR text_by_state(const ORV_GUI_THEME *t, int state)
{
    // Active is tested first, so a button that is both pressed and hovered gets the active colour.
    return state & ORV_GUI_STATE_ACTIVE ? t->text_active : state & ORV_GUI_STATE_HOVER ? t->text_hover : t->text_normal;
}

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    // The whole bitmap is stretched to the target rectangle, so its proportions are kept only when
    // the two have the same aspect ratio.
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

static void draw_triangle(float x1, float y1, float x2, float y2, float x3, float y3, ALLEGRO_COLOR c)
{
    // The triangle is drawn at once while other shapes wait in batches. Without the flush, a
    // button's background still waiting there would be painted later and cover its arrow.
    _orvgui_flush(); // the batches hold no triangles
    al_draw_filled_triangle(x1, y1, x2, y2, x3, y3, c);
}

static void draw_glyph(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, int glyph, int state, float X, float Y)
{
    const ORV_GUI_THEME *th = &wg->theme;
    float cx = X + wg->w / 2, cy = Y + wg->h / 2;
    // The glyph reaches r from the centre, a quarter of the shorter side but at least 2. A 40 by
    // 20 button gives r = 5 and k = 4, so an arrow is 10 across its base and 8 from base to tip.
    float r = fmaxf(2.0f, 0.25f * fminf(wg->w, wg->h)), k = 0.8f * r;
    // The line thickness is the largest of the style's value, one device pixel and 0.42 of r, so
    // marks grow with the button and do not become too thin to see.
    float t = fmaxf(fmaxf(ctx->style.tb_btn_glyph_thickness, _device_pixel()), 0.42f * r);
    ALLEGRO_COLOR c = text_by_state(th, state);
    const int L = ORVGUI_MARKS;
    switch (glyph) {
    case ORV_GUI_GLYPH_UP: draw_triangle(cx, cy - k, cx - r, cy + k, cx + r, cy + k, c); break;
    case ORV_GUI_GLYPH_DOWN: draw_triangle(cx, cy + k, cx - r, cy - k, cx + r, cy - k, c); break;
    case ORV_GUI_GLYPH_LEFT: draw_triangle(cx - k, cy, cx + k, cy - r, cx + k, cy + r, c); break;
    case ORV_GUI_GLYPH_RIGHT: draw_triangle(cx + k, cy, cx - k, cy - r, cx - k, cy + r, c); break;
    case ORV_GUI_GLYPH_PLUS:
        _batch_line(L, cx - r, cy, cx + r, cy, c, t);
        _batch_line(L, cx, cy - r, cx, cy + r, c, t);
        break;
    case ORV_GUI_GLYPH_MINUS: _batch_line(L, cx - r, cy, cx + r, cy, c, t); break;
    case ORV_GUI_GLYPH_CROSS:
        _batch_line(L, cx - r, cy - r, cx + r, cy + r, c, t);
        _batch_line(L, cx + r, cy - r, cx - r, cy + r, c, t);
        break;
    case ORV_GUI_GLYPH_SQUARES: {
        ALLEGRO_COLOR bg = state & 2 ? th->bg_active : state & 1 ? th->bg_hover : th->bg_normal;
        _batch_rect(L, cx - r, cy - r, cx + 0.1f * r, cy + 0.1f * r, c, t);
        // Filling the front square with the button's background hides the corner of the back
        // square behind it. The order back outline, fill, front outline is what makes one square
        // seem to lie on the other.
        _batch_fill_rect(L, cx - 0.1f * r, cy - 0.1f * r, cx + r, cy + r, bg);
        _batch_rect(L, cx - 0.1f * r, cy - 0.1f * r, cx + r, cy + r, c, t);
        break;
    }
    default: break;
    }
}

void _draw_button(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    const ORV_GUI_BUTTON_DATA *bd = (const ORV_GUI_BUTTON_DATA *)wg->kind_data;
    if (!bd)
        return;
    // A disabled button loses its hover and pressed state, but the toggle test below still
    // applies, so a disabled toggle button goes on showing that it is down.
    int state = wg->enabled ? wg->state : 0;
    // A toggled button stays down; a key press shows down for a moment.
    if ((bd->toggle_mode && bd->toggled) || (bd->flash_until > 0 && al_get_time() < bd->flash_until))
        state |= ORV_GUI_STATE_ACTIVE;
    // Without a normal skin there is nothing to fall back on, so even a bitmap button takes the
    // themed path. An active button with no active skin shows the normal one, not the hover one.
    if (bd->type == ORV_GUI_BUTTON_BITMAP && bd->skin_normal) {
        ALLEGRO_BITMAP *skin = bd->skin_normal;
        if ((state & ORV_GUI_STATE_ACTIVE) && bd->skin_active)
            skin = bd->skin_active;
        else if (!(state & ORV_GUI_STATE_ACTIVE) && (state & ORV_GUI_STATE_HOVER) && bd->skin_hover)
            skin = bd->skin_hover;
        draw_skin(skin, X, Y, wg->w, wg->h);
    } else {
        _draw_themed_rect(&wg->theme, state, rounded_shape(ctx->style.shape_mode, bd->type == 1), X, Y, wg->w,
                          wg->h);
    }
    // A glyph takes the place of the label: the function returns before any text is drawn.
    if (bd->glyph >= 1 && bd->glyph <= 8) {
        draw_glyph(ctx, wg, bd->glyph, state, X, Y);
        return;
    }
    ALLEGRO_FONT *f = wg->font ? wg->font : font;
    if (!f || !bd->label[0])
        return;
    int bx, by, tw, th;
    _text_dims(f, bd->label, &bx, &by, &tw, &th);
    float pad = ctx->style.label_padding;
    // The measured text box starts at an offset from the drawing position, so that offset is
    // subtracted to centre the visible letters. For h = 30, th = 12 and by = 3 the text is drawn
    // at Y + 6 and its letters start at Y + 9.
    float ty = Y + (wg->h - (float)th) / 2 - (float)by;
    ALLEGRO_COLOR c = text_by_state(&wg->theme, state);
    // Text wider than the space between the paddings starts at the left padding and is cut to fit;
    // shorter text is centred. On a button 100 wide with a padding of 6, the limit is 88.
    if ((float)tw > wg->w - 2 * pad)
        _draw_text_truncated(f, bd->label, c, X + pad, ty, wg->w - 2 * pad);
    else
        _batch_text(f, c, X + (wg->w - (float)tw) / 2 - (float)bx, ty, 0, bd->label, strlen(bd->label));
}

void _draw_checkbox(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    const ORV_GUI_CHECKBOX_DATA *cd = (const ORV_GUI_CHECKBOX_DATA *)wg->kind_data;
    if (!cd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    int state = wg->enabled ? wg->state : 0;
    // The box is a square as high as the widget, up to the style's maximum, and centred
    // vertically. A widget 30 high with a maximum of 18 gets a box of 18 starting 6 below its top.
    float s = fminf(wg->h, st->checkbox_max_size), BY = Y + (wg->h - s) / 2;
    ALLEGRO_BITMAP *skin = NULL;
    if (wg->enabled && (state & ORV_GUI_STATE_HOVER) && cd->skin_hover)
        skin = cd->skin_hover;
    else if (cd->checked && cd->skin_checked)
        skin = cd->skin_checked;
    else if (cd->skin_unchecked)
        skin = cd->skin_unchecked;
    if (skin) {
        draw_skin(skin, X, BY, s, s);
    } else {
        // Works on a copy of the theme, so the smaller corners below apply to this drawing only
        // and the widget's theme stays as it was.
        ORV_GUI_THEME th = wg->theme;
        if (st->shape_mode == 1) {
            // The corner radius is held to a quarter of the side, since a radius meant for larger
            // widgets would turn a small box into a circle. A box of 16 has corners of at most 4.
            th.corner_rx = fminf(0.25f * s, th.corner_rx);
            th.corner_ry = fminf(0.25f * s, th.corner_ry);
        }
        _draw_themed_rect(&th, state, st->shape_mode == 1, X, BY, s, s);
        if (cd->checked) {
            float m = st->checkbox_mark_margin, t = fmaxf(st->checkbox_mark_thickness, _device_pixel());
            // Two lines meeting at the bottom make the tick. With s = 16 and m = 3 it runs from
            // (3, 8) down to (8, 13) and up to (13, 3), measured from the corner of the box.
            _batch_line(ORVGUI_MARKS, X + m, BY + s / 2, X + s / 2, BY + s - m, th.text_active, t);
            _batch_line(ORVGUI_MARKS, X + s / 2, BY + s - m, X + s - m, BY + m, th.text_active, t);
        }
    }
    ALLEGRO_FONT *f = wg->font ? wg->font : font;
    if (!f || !cd->label[0])
        return;
    int bx, by, tw, th;
    _text_dims(f, cd->label, &bx, &by, &tw, &th);
    (void)bx, (void)tw;
    // The label begins after the box and always goes through the truncating call, with the width
    // left once the box and the style's gap are taken off.
    _draw_text_truncated(f, cd->label, text_by_state(&wg->theme, state), X + s + st->checkbox_label_offset,
                         Y + (wg->h - (float)th) / 2 - (float)by, wg->w - s - st->checkbox_label_gap);
}
