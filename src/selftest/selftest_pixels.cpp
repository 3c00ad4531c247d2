/* What the self-tests see and how they press: the drawn frame read back as
   bytes, brightness and colour of rectangles and bands over the photograph,
   and presses on widgets at a point along their width. Every probe draws a
   frame of its own first and never flips, so what it reads is the state
   after the events sent before it. Rectangles are in display pixels and
   cover whole pixels by truncation in single precision, the arithmetic the
   reports were written against. */
#include "selftest/selftest.h"

#include <math.h>
#include <string.h>

#include "orv_gui.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_paste.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"

namespace {

/* The action that opens the Copy settings window. */
const int ACTION_COPY_PARTS = 41;

/* One covered-pixel walk shared by the rectangle probes: sums of red,
   green and blue and the count; 0 when the capture failed. */
int sum_rect(APP_STATE *state, float x, float y, float w, float h, double sums[3], long *count)
{
    sums[0] = sums[1] = sums[2] = 0;
    *count = 0;
    SELFTEST_CAPTURE capture;
    if (!selftest_capture(state, &capture))
        return 0;
    int x0, x1, y0, y1;
    selftest_span(x, w, capture.width, &x0, &x1);
    selftest_span(y, h, capture.height, &y0, &y1);
    const unsigned char *base = (const unsigned char *)capture.lock->data;
    int pitch = capture.lock->pitch;
    double r = 0, g = 0, b = 0;
    for (int row = y0; row < y1; row++) {
        const unsigned char *p = base + (ptrdiff_t)row * pitch + (ptrdiff_t)x0 * 4;
        for (int col = x0; col < x1; col++, p += 4) {
            r += p[0];
            g += p[1];
            b += p[2];
        }
    }
    sums[0] = r;
    sums[1] = g;
    sums[2] = b;
    *count = (long)(x1 - x0) * (long)(y1 - y0);
    selftest_capture_release(&capture);
    return 1;
}

/* Band i of ten over a rectangle: the middle half of its width, a tenth of
   its height. */
void band_rect(float x, float y, float w, float h, int i, float out[4])
{
    out[0] = x + 0.25f * w;
    out[1] = y + ((float)i * h) / 10.0f;
    out[2] = 0.5f * w;
    out[3] = h / 10.0f;
}

void band_means(APP_STATE *state, float x, float y, float w, float h, double bands[10])
{
    for (int i = 0; i < 10; i++) {
        float r[4];
        band_rect(x, y, w, h, i, r);
        bands[i] = rect_mean(state, r[0], r[1], r[2], r[3]);
    }
}

/* Shell, else toolkit, for an event record built here. */
void deliver(APP_STATE *state, const ALLEGRO_EVENT &event)
{
    selftest_deliver(state, &event);
}

ALLEGRO_EVENT button_event(APP_STATE *state, int type, int x, int y)
{
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.mouse.type = (ALLEGRO_EVENT_TYPE)type;
    event.mouse.button = 1;
    event.mouse.x = x;
    event.mouse.y = y;
    event.mouse.display = state->display;
    return event;
}

} // namespace

extern "C" {

int selftest_capture(APP_STATE *state, SELFTEST_CAPTURE *capture)
{
    if (!capture)
        return 0;
    memset(capture, 0, sizeof *capture);
    if (!state || !state->display)
        return 0;
    ALLEGRO_BITMAP *old_target = al_get_target_bitmap();
    ALLEGRO_BITMAP *back = al_get_backbuffer(state->display);
    al_set_target_bitmap(back);
    draw_frame(state);
    capture->clone = al_clone_bitmap(back);
    if (old_target && old_target != back)
        al_set_target_bitmap(old_target);
    if (!capture->clone)
        return 0;
    capture->lock = al_lock_bitmap(capture->clone, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!capture->lock) {
        al_destroy_bitmap(capture->clone);
        capture->clone = nullptr;
        return 0;
    }
    capture->width = al_get_bitmap_width(capture->clone);
    capture->height = al_get_bitmap_height(capture->clone);
    return 1;
}

void selftest_capture_release(SELFTEST_CAPTURE *capture)
{
    if (!capture)
        return;
    if (capture->clone) {
        if (capture->lock)
            al_unlock_bitmap(capture->clone);
        al_destroy_bitmap(capture->clone);
    }
    memset(capture, 0, sizeof *capture);
}

void selftest_span(float start, float length, int limit, int *first, int *end)
{
    /* Both ends truncate toward zero, the far end computed as a float sum;
       the comparisons are made on floats so that a huge or NaN value never
       reaches an integer conversion. */
    float a = truncf(start), b = truncf(start + length);
    float lim = (float)(limit > 0 ? limit : 0);
    int lo = a > 0 ? (a < lim ? (int)a : (int)lim) : 0;
    int hi = b > 0 ? (b < lim ? (int)b : (int)lim) : 0;
    *first = lo;
    *end = hi > lo ? hi : lo;
}

double rect_mean(APP_STATE *state, float x, float y, float w, float h)
{
    double sums[3];
    long count;
    if (!sum_rect(state, x, y, w, h, sums, &count) || count == 0)
        return -1;
    return (sums[0] + sums[1] + sums[2]) / (3.0 * (double)count);
}

int rect_rgb(APP_STATE *state, double rgb[3], float x, float y, float w, float h)
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    double sums[3];
    long count;
    if (!sum_rect(state, x, y, w, h, sums, &count) || count == 0)
        return 0;
    for (int c = 0; c < 3; c++)
        rgb[c] = sums[c] / (double)count;
    return 1;
}

void preview_profile(APP_STATE *state, double bands[10])
{
    float x = 0, y = 0, w = 0, h = 0;
    ui_shell_column_rect(2, &x, &y, &w, &h);
    band_means(state, x, y, w, h, bands);
}

void photo_profile(APP_STATE *state, double bands[10])
{
    float x = 0, y = 0, w = 0, h = 0;
    if (!ui_develop_drawn_rect(&x, &y, &w, &h)) {
        preview_profile(state, bands);
        return;
    }
    band_means(state, x, y, w, h, bands);
}

double spot_saturation(APP_STATE *state, float x, float y)
{
    double rgb[3];
    if (!rect_rgb(state, rgb, x - 6, y - 6, 12, 12))
        return 0;
    double hi = fmax(rgb[0], fmax(rgb[1], rgb[2]));
    double lo = fmin(rgb[0], fmin(rgb[1], rgb[2]));
    return hi > 1 ? (hi - lo) / hi : 0;
}

void preview_colour(APP_STATE *state, double grey[10], double spread[10])
{
    float x = 0, y = 0, w = 0, h = 0;
    ui_shell_column_rect(2, &x, &y, &w, &h);
    for (int i = 0; i < 10; i++) {
        float r[4];
        double rgb[3];
        band_rect(x, y, w, h, i, r);
        rect_rgb(state, rgb, r[0], r[1], r[2], r[3]);
        grey[i] = (rgb[0] + rgb[1] + rgb[2]) / 3;
        spread[i] = colour_spread(rgb[0], rgb[1], rgb[2]);
    }
}

void settled_bands(APP_STATE *state, BANDS *bands)
{
    wait_for_settled(state);
    preview_colour(state, bands->grey, bands->spread);
}

int press_widget(APP_STATE *state, int widget, float fraction)
{
    if (!state || !state->gui)
        return 0;
    draw_frame(state);
    float x, y, w, h;
    /* A hidden widget keeps its rectangle in the toolkit, but nobody can
       press it: pressing there would reach whatever lies under it. */
    if (widget < 0 || !orv_gui_widget_screen_rect(state->gui, widget, &x, &y, &w, &h) ||
        !orv_gui_widget_is_visible(state->gui, widget))
        return 0;
    int px = (int)(x + fraction * w);
    int py = (int)(y + 0.5f * h);
    deliver(state, button_event(state, SELFTEST_DOWN, px, py));
    deliver(state, button_event(state, SELFTEST_UP, px, py));
    draw_frame(state);
    return 1;
}

float press_slider_fraction(float w, float r, float value)
{
    if (!(w > 0))
        return value;
    float track = w - 2 * r;
    if (!(track > 0))
        return 0.5f;
    return (r + value * track) / w;
}

void press_slider(APP_STATE *state, int slider, float value)
{
    if (!state || !state->gui)
        return;
    draw_frame(state);
    float fraction = value, w = 0, r = 0;
    if (slider >= 0 && orv_gui_widget_screen_rect(state->gui, slider, nullptr, nullptr, &w, nullptr) && w > 0 &&
        orv_gui_slider_handle_pos(state->gui, slider, nullptr, &r))
        fraction = press_slider_fraction(w, r, value);
    press_widget(state, slider, fraction);
}

int copyall_open_on(APP_STATE *state, int entry)
{
    if (!state || !state->gui)
        return 0;
    if (!ui_paste_is_open(state)) {
        ALLEGRO_EVENT event;
        memset(&event, 0, sizeof event);
        event.keyboard.type = (ALLEGRO_EVENT_TYPE)SELFTEST_KEY_CHAR;
        event.keyboard.keycode = state->shortcuts.actions[ACTION_COPY_PARTS].key;
        event.keyboard.modifiers = (unsigned)state->shortcuts.actions[ACTION_COPY_PARTS].mods;
        deliver(state, event);
    }
    if (!ui_paste_is_open(state))
        return 0;
    ui_paste_set_advanced(state, 1);
    draw_frame(state);
    int list = copyall_widget(state, ORV_GUI_KIND_LISTBOX, 0, 0);
    if (list < 0 || entry < 0 || entry >= orv_gui_listbox_get_count(state->gui, list))
        return 0;
    orv_gui_listbox_set_selected(state->gui, list, entry, 1);
    int none = orv_gui_window_find_button(state->gui, ui_paste_window(), "None");
    press_widget(state, none, 0.5f);
    return 1;
}

void scroll_into_view(APP_STATE *state, int widget)
{
    if (!state || !state->gui)
        return;
    for (int pass = 0; pass < 60; pass++) {
        if (state->relayout)
            ui_shell_relayout(state);
        draw_frame(state);
        ORV_GUI_WINDOW *window = orv_gui_get_window(state->gui, ui_adjust_window());
        float x, y, w, h;
        if (!window || !orv_gui_widget_screen_rect(state->gui, widget, &x, &y, &w, &h))
            return;
        float top = window->y, bottom = window->y + window->h - 2;
        if (y >= top && y + h <= bottom)
            return;
        ALLEGRO_EVENT event;
        memset(&event, 0, sizeof event);
        event.mouse.type = (ALLEGRO_EVENT_TYPE)SELFTEST_MOTION;
        event.mouse.display = state->display;
        event.mouse.x = (int)(x - 3);
        event.mouse.y = (int)(window->y + window->h / 2);
        event.mouse.dz = y < top ? 1 : -1;
        deliver(state, event);
    }
}

} // extern "C"
