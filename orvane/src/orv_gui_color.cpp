/* The colour picker, the swatch, the hex text and the eyedropper cursor. */
#include "orv_gui_color.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_gui_text.h"
#include "orv_log.h"

// Runs a reusable colour window with four sliders, plus drawing and text helpers for colours. The
// picker's rgba array is the single source: a slider writes its channel there, the label and
// swatch show it, and on_change receives it. The window is built once and kept closed; opening
// loads a colour and a callback, and closing drops the callback but keeps the colour. Channels run
// in the order red, green, blue, alpha everywhere, as floats from 0 to 1 that are shown as levels
// from 0 to 255.
static const char *const CHANNELS[4] = {"Red", "Green", "Blue", "Alpha"};

static float clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

static long level_of(float v)
{
    // Clamps before scaling, so the level stays within 0 to 255, and rounds halves up: 0.5 gives
    // 127.5 and then 128.
    return lroundf(clamp01(v) * 255);
}

static void set_label(ORV_GUI_COLOR_PICKER *p, int c)
{
    char text[64];
    snprintf(text, sizeof text, "%s %ld", CHANNELS[c], level_of(p->rgba[c]));
    orv_gui_label_set_text(p->ctx, p->labels[c], text);
}

// Reads the colour from the picker at each draw, so a change needs only a redraw and no call to
// update the swatch.
static void draw_swatch(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    (void)font;
    if (widget->w > 0 && widget->h > 0)
        orv_gui_draw_color_swatch(((ORV_GUI_COLOR_PICKER *)user)->rgba, x, y, widget->w, widget->h);
}

static void on_slider(int widget_id, double value, void *user)
{
    ORV_GUI_COLOR_PICKER *p = (ORV_GUI_COLOR_PICKER *)user;
    // While orv_gui_color_picker_open is setting the sliders, their reports are ignored. Otherwise
    // loading a colour would round the channels to whole levels and call on_change as if the user
    // had moved something.
    if (p->updating)
        return;
    for (int c = 0; c < 4; c++) {
        if (p->sliders[c] != widget_id)
            continue;
        // The slider works in whole levels, so the value is rounded before it becomes a fraction:
        // 128 is stored as about 0.502, which level_of turns back into 128.
        p->rgba[c] = (float)lround(value) / 255.0f;
        set_label(p, c);
        // The channel and its label are already up to date here. The callback gets the picker's
        // own array, so it must copy the values it wants to keep, and it must leave the picker
        // alive because p is read again below.
        if (p->on_change)
            p->on_change(p->rgba, p->user);
        orv_gui_mark_dirty(p->ctx);
        return;
    }
}

void orv_gui_color_picker_close(ORV_GUI_COLOR_PICKER *p)
{
    if (!p)
        return;
    orv_gui_close_window(p->ctx, p->window);
    // With the callback and its user pointer gone, a later slider change cannot reach the code
    // that opened the picker last. The colour stays and can still be read.
    p->on_change = NULL;
    p->user = NULL;
    orv_gui_mark_dirty(p->ctx);
}

static void on_close_button(int widget_id, void *user)
{
    (void)widget_id;
    orv_gui_color_picker_close((ORV_GUI_COLOR_PICKER *)user);
}

// The title bar's close box takes the same path as the Close button, so both ways of closing drop
// the callback.
static void on_close_box(int window_id, void *user)
{
    (void)window_id;
    orv_gui_color_picker_close((ORV_GUI_COLOR_PICKER *)user);
}

ORV_GUI_COLOR_PICKER *orv_gui_color_picker_new(ORV_GUI_CTX *ctx, const char *title, float scale)
{
    ORV_ASSERT(ctx, NULL);
    float s = scale > 0 ? scale : 1;
    float m = 10 * s, l = 18 * s, k = 24 * s, W = 300 * s;
    // Adds up the rows from top to bottom: caption, swatch, four label and slider pairs, then the
    // button, with margins between the groups. At scale 1 this is 10 + 18 + 48 + 10 + 4 * 42 + 10
    // + 24 + 10 = 298. A change to the layout below has to be made here too.
    float H = m + l + 48 * s + m + 4 * (k + l) + m + k + m;
    ORV_GUI_COLOR_PICKER *picker = NULL;
    ORV_CALLOC(picker, 1, ORV_GUI_COLOR_PICKER);
    if (!picker)
        return NULL;
    picker->ctx = ctx;
    int win = orv_gui_add_window(ctx, title ? title : "Colour", 0, 0, W, H);
    picker->window = win;
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, win, ORV_GUI_ZORDER_POPUP, 0);
    orv_gui_window_set_close_callback(ctx, win, on_close_box, picker);
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    // H covers only the content, so the title bar's height is added once the window knows it. This
    // happens before any widget exists because orv_gui_window_set_rect rescales the widgets it
    // finds.
    if (w)
        orv_gui_window_set_rect(ctx, win, 0, 0, W, H + w->titlebar_h);

    // Failures are collected and tested once after all the widgets have been tried, so the steps
    // between need no error paths of their own.
    int failed = win < 0;
    picker->caption = orv_gui_add_label(ctx, win, "", ORV_GUI_ALIGN_LEFT, m, m, W - 2 * m, l);
    picker->swatch = orv_gui_add_custom(ctx, win, draw_swatch, picker, m, m + l, W - 2 * m, 48 * s);
    float y = m + l + 48 * s + m;
    for (int c = 0; c < 4; c++) {
        picker->labels[c] = orv_gui_add_label(ctx, win, CHANNELS[c], ORV_GUI_ALIGN_LEFT, m, y, W - 2 * m, l);
        picker->sliders[c] =
            orv_gui_add_slider(ctx, win, ORV_GUI_SLIDER_RANGE, on_slider, picker, m, y + l, W - 2 * m, k, 0, 255, 255);
        failed |= picker->labels[c] < 0 || picker->sliders[c] < 0;
        orv_gui_slider_set_step(ctx, picker->sliders[c], 1);
        orv_gui_slider_set_value_visible(ctx, picker->sliders[c], 0);
        orv_gui_set_widget_tooltip(ctx, picker->sliders[c],
                                   c < 3 ? "How much of this colour, 0 to 255" : "How solid, 0 see-through to 255 opaque");
        // After four rounds y is just below the last slider, 254 at scale 1, and the button goes
        // one margin lower at 264.
        y += l + k;
    }
    picker->close = orv_gui_add_button(ctx, win, "Close", ORV_GUI_BUTTON_RECT, on_close_button, picker, W - m - 90 * s,
                                       m + y, 90 * s, k);
    orv_gui_set_widget_tooltip(ctx, picker->close, "Every change is already applied; this only closes the window");
    if (failed || picker->caption < 0 || picker->swatch < 0 || picker->close < 0) {
        orv_log(LOG_ERR, "color picker: a widget could not be created");
        orv_gui_window_set_close_callback(ctx, win, NULL, NULL);
        free(picker);
        return NULL;
    }
    // The picker starts hidden, with opaque white to match the sliders' starting value of 255.
    orv_gui_close_window(ctx, win);
    for (int c = 0; c < 4; c++)
        picker->rgba[c] = 1;
    return picker;
}

void orv_gui_color_picker_open(ORV_GUI_COLOR_PICKER *p, const char *caption, const float rgba[4],
                               ORV_GUI_COLOR_CB on_change, void *user)
{
    ORV_ASSERT_VOID(p);
    ORV_ASSERT_VOID(rgba);
    // The colour is copied and clamped, so the caller's array is not needed after the call.
    for (int c = 0; c < 4; c++)
        p->rgba[c] = clamp01(rgba[c]);
    p->on_change = on_change;
    p->user = user;
    orv_gui_label_set_text(p->ctx, p->caption, caption ? caption : "");
    // Held at 1 for the whole loop so that on_slider ignores the values set here; the labels are
    // therefore written directly. It must return to 0, or the user's own slider moves would be
    // ignored.
    p->updating = 1;
    for (int c = 0; c < 4; c++) {
        orv_gui_slider_set_value(p->ctx, p->sliders[c], (double)level_of(p->rgba[c]));
        set_label(p, c);
    }
    p->updating = 0;
    float dw = p->ctx->display_w, dh = p->ctx->display_h;
    // If the context has no display size yet, the current Allegro display is asked. With neither,
    // the window keeps its place.
    if (dw <= 0 || dh <= 0) {
        ALLEGRO_DISPLAY *d = al_get_current_display();
        dw = d ? (float)al_get_display_width(d) : 0;
        dh = d ? (float)al_get_display_height(d) : 0;
    }
    ORV_GUI_WINDOW *w = orv_gui_get_window(p->ctx, p->window);
    // Centres the window, with 0 as the lowest position so that one larger than the display still
    // shows its top left corner. A window 300 wide on an 800 wide display goes to x = 250.
    if (w && dw > 0 && dh > 0)
        orv_gui_window_set_rect(p->ctx, p->window, fmaxf(0, (dw - w->w) / 2), fmaxf(0, (dh - w->h) / 2), w->w, w->h);
    orv_gui_open_window(p->ctx, p->window);
    orv_gui_raise_window(p->ctx, p->window);
    orv_gui_mark_dirty(p->ctx);
}

int orv_gui_color_picker_is_open(ORV_GUI_COLOR_PICKER *p)
{
    return p ? orv_gui_window_is_open(p->ctx, p->window) : 0;
}

// Works whether the window is open or closed and returns the last colour; before the first opening
// that is opaque white.
int orv_gui_color_picker_get(ORV_GUI_COLOR_PICKER *p, float rgba[4])
{
    ORV_ASSERT(p, 0);
    ORV_ASSERT(rgba, 0);
    for (int c = 0; c < 4; c++)
        rgba[c] = p->rgba[c];
    return 1;
}

int orv_gui_color_picker_window(ORV_GUI_COLOR_PICKER *p)
{
    return p ? p->window : -1;
}

int orv_gui_color_picker_slider(ORV_GUI_COLOR_PICKER *p, int channel)
{
    return p && channel >= 0 && channel < 4 ? p->sliders[channel] : -1;
}

void orv_gui_color_picker_free(ORV_GUI_COLOR_PICKER **p)
{
    if (!p || !*p)
        return;
    // Closing comes first because it reads the context and window id from the picker. The caller's
    // pointer ends up NULL, so a second call does nothing.
    orv_gui_color_picker_close(*p);
    orv_gui_window_set_close_callback((*p)->ctx, (*p)->window, NULL, NULL);
    free(*p);
    *p = NULL;
}

void orv_gui_draw_color_swatch(const float rgba[4], float x, float y, float w, float h)
{
    // Written as a negated test so that a NaN size is turned away along with zero and negative
    // ones.
    if (!rgba || !(w > 0) || !(h > 0))
        return;
    // Rounding up makes the 6 pixel squares reach the edges, and the fminf calls below trim the
    // last ones. A width of 20 gives 4 columns, the last only 2 wide.
    int cols = (int)ceilf(w / 6), rows = (int)ceilf(h / 6);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            float g = (r + c) % 2 ? 0.8f : 0.55f;
            float x1 = x + 6.0f * (float)c, y1 = y + 6.0f * (float)r;
            al_draw_filled_rectangle(x1, y1, fminf(x1 + 6, x + w), fminf(y1 + 6, y + h), al_map_rgb_f(g, g, g));
        }
    float a = clamp01(rgba[3]);
    // The colour channels are multiplied by alpha because Allegro's default blending expects
    // premultiplied colours. Half-transparent red is drawn as (0.5, 0, 0, 0.5), letting half of
    // the checkerboard through.
    al_draw_filled_rectangle(x, y, x + w, y + h,
                             al_map_rgba_f(clamp01(rgba[0]) * a, clamp01(rgba[1]) * a, clamp01(rgba[2]) * a, a));
    // The half pixel inset puts the one pixel outline on pixel centres, so it stays sharp and
    // inside the swatch.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(0, 0, 0, 160), 1);
}

// The full text is nine characters, so it needs a buffer of 10 bytes; snprintf cuts it to fit a
// smaller one and still ends it. The colour (1, 0.5, 0, 1) gives #FF8000FF. A NULL colour gives an
// empty string.
void orv_gui_color_to_hex(const float rgba[4], char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    if (!rgba) {
        buffer[0] = '\0';
        return;
    }
    snprintf(buffer, size, "#%02lX%02lX%02lX%02lX", level_of(rgba[0]), level_of(rgba[1]), level_of(rgba[2]),
             level_of(rgba[3]));
}

/* The eyedropper's picture, S x S with S = max(16, 32 x scale), its tip in the bottom-left pixel. */
ALLEGRO_BITMAP *_orv_gui_eyedropper_bitmap(float scale)
{
    int S = (int)(32 * scale + 0.5f);
    if (S < 16)
        S = 16;
    // The drawing is laid out on a 32 unit grid and u converts it to pixels, so one set of
    // coordinates serves all sizes. A scale of 0.25 gives 8, raised to 16, and then u = 0.5.
    float u = (float)S / 32, fs = (float)S;
    ALLEGRO_STATE state;
    // Bitmap flags, blender and target are global to the thread and all three change below. Both
    // ways out restore them, or the caller's next drawing would go into this bitmap.
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TARGET_BITMAP);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(S, S);
    if (!bmp) {
        al_restore_state(&state);
        orv_log(LOG_ERR, "eyedropper cursor: could not create a %dx%d bitmap", S, S);
        return NULL;
    }
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), glass = al_map_rgb(235, 240, 245);
    // Each part is drawn in black first and then with a thinner, lighter stroke on top, which
    // leaves a dark outline. Swapping the two would hide the light part.
    al_draw_line(1.5f * u, fs - 1.5f * u, 21 * u, 11 * u, black, 6 * u);
    al_draw_line(2.5f * u, fs - 2.5f * u, 21 * u, 11 * u, glass, 3 * u);
    al_draw_line(17.5f * u, 7.5f * u, 24.5f * u, 14.5f * u, black, 4 * u);
    al_draw_line(18.5f * u, 8.5f * u, 23.5f * u, 13.5f * u, glass, 1.5f * u);
    al_draw_filled_circle(25.5f * u, 6.5f * u, 6 * u, al_map_rgb(255, 255, 255));
    al_draw_filled_circle(25.5f * u, 6.5f * u, 5 * u, black);
    al_draw_filled_circle(25.5f * u, 6.5f * u, 3.5f * u, al_map_rgb(70, 70, 80));
    // Fills the corner itself with black, so the pixel used as the hot spot is part of the visible
    // tip.
    al_draw_filled_rectangle(0, fs - 3 * u, 2 * u, fs, black);
    al_restore_state(&state);
    return bmp;
}

ALLEGRO_MOUSE_CURSOR *orv_gui_eyedropper_cursor(float scale)
{
    ALLEGRO_BITMAP *bmp = _orv_gui_eyedropper_bitmap(scale);
    if (!bmp)
        return NULL;
    // Allegro makes a cursor only with an X display; the hot spot is the tip.
    ALLEGRO_MOUSE_CURSOR *cursor = al_create_mouse_cursor(bmp, 0, al_get_bitmap_height(bmp) - 1);
    // The bitmap is only needed to make the cursor and is destroyed whether or not that worked.
    // The caller owns the returned cursor and must handle NULL.
    al_destroy_bitmap(bmp);
    if (!cursor)
        orv_log(LOG_ERR, "eyedropper cursor: Allegro could not make a cursor");
    return cursor;
}
