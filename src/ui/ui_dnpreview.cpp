/* The noise reduction preview window. It owns the two pictures it shows
   and frees them whenever it closes, so a large piece is not kept for the
   rest of the session. */
#include "ui/ui_dnpreview.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_output.h"
#include "ui/ui_dnpreview_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Turns a finished denoise preview job into a window with two bitmaps drawn side by side at one
// shared scale. The build makes the widgets once and leaves the window closed; a good job result
// then replaces both pictures, writes the caption and opens the window. All of this goes through
// the single static `dnp`, which the canvas callback reads at draw time, so the two pictures are
// freed and cleared as a pair. The caption and scale functions touch none of that state and work
// from their arguments alone.
const float MARGIN = 8, ROW = 24, PIECE = 512, HALVES = 1024, CLOSE_W = 90;

// Widget ids stay -1 until made. `built` is set last, so a non-zero value means that the window
// and its three widgets all exist. The bitmaps are owned here and are null while nothing is shown.
struct Preview {
    int built = 0;
    int window = -1, canvas = -1, caption = -1, close_button = -1;
    ALLEGRO_BITMAP *before = nullptr, *after = nullptr;
};

Preview dnp;

bool ready(const APP_STATE *state)
{
    return dnp.built && state && state->gui;
}

// Destroying a null bitmap does nothing, and the pointers are cleared at once, so this may run any
// number of times and a later redraw finds nothing to draw.
void free_pictures()
{
    al_destroy_bitmap(dnp.before);
    al_destroy_bitmap(dnp.after);
    dnp.before = dnp.after = nullptr;
}

/* A picture for the display; a memory bitmap stays one when the card
   cannot take it, which only draws slower. */
ALLEGRO_BITMAP *picture_of(const PIPE_IMAGE *image)
{
    ALLEGRO_BITMAP *bitmap = image ? pipe_output_bitmap(image, 0, 0) : nullptr;
    if (bitmap && al_get_current_display()) {
        // al_convert_bitmap converts to the thread's current new-bitmap flags, so the memory flag
        // is dropped for this one call and the old flags are put back for whoever makes the next
        // bitmap.
        const int flags = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(flags & ~ALLEGRO_MEMORY_BITMAP);
        al_convert_bitmap(bitmap);
        al_set_new_bitmap_flags(flags);
    }
    return bitmap;
}

void draw_canvas(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *, void *, float x, float y)
{
    if (!dnp.before || !dnp.after)
        return;
    const float bw = (float)al_get_bitmap_width(dnp.before), bh = (float)al_get_bitmap_height(dnp.before);
    const float aw = (float)al_get_bitmap_width(dnp.after), ah = (float)al_get_bitmap_height(dnp.after);
    float right = 0;
    // One scale from the larger width and the larger height keeps both pictures at the same size
    // per pixel, even if the model's output differs in size.
    const float k = ui_dnpreview_scale(widget->w, widget->h, fmaxf(bw, aw), fmaxf(bh, ah), &right);
    al_draw_scaled_bitmap(dnp.before, 0, 0, bw, bh, x, y, bw * k, bh * k, 0);
    al_draw_scaled_bitmap(dnp.after, 0, 0, aw, ah, x + right, y, aw * k, ah * k, 0);
}

void on_close(int, void *user)
{
    ui_dnpreview_close(static_cast<APP_STATE *>(user));
}

/* The title bar's cross closes as the button does. */
void on_cross(int, void *user)
{
    ui_dnpreview_close(static_cast<APP_STATE *>(user));
}

} // namespace

void ui_dnpreview_caption(char *out, size_t size, double seconds, unsigned w, unsigned h, const char *device)
{
    if (!device || !*device || strcmp(device, "processor") == 0)
        snprintf(out, size, "Before, and after the model: %.1f s for this %ux%u piece, on the processor", seconds, w,
                 h);
    else
        snprintf(out, size, "Before, and after the model: %.1f s for this %ux%u piece, on the graphics card (%.*s)",
                 seconds, w, h, orv_str_utf8_cut(device, 31), device);
}

// At scale 1 the canvas is 1032 x 512: each half is 512 wide and the right one starts at 520. A
// 512 x 512 piece gets 1; a 1024 x 768 one gets 512 / 1024 = 0.5 and is drawn 512 x 384.
float ui_dnpreview_scale(float cw, float ch, float bw, float bh, float *right)
{
    const float half = (cw - MARGIN) / 2;
    if (right)
        *right = half + MARGIN;
    // The longer side is measured against the shorter side of the room, so the piece fits
    // whichever way round it is. An empty picture returns 1 instead of dividing by zero.
    const float big = fmaxf(bw, bh);
    if (big <= 0)
        return 1;
    const float k = fminf(half, ch) / big;
    return k < 1 ? k : 1;
}

extern "C" int ui_dnpreview_build(APP_STATE *state)
{
    if (dnp.built) {
        orv_log(LOG_ERR, "ui_dnpreview_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), m = MARGIN * s, row = ROW * s;
    // The pictures are shown pixel for pixel: only the margins and rows follow the scale.
    const float w = HALVES + 3 * m, h = PIECE + 4 * m + 2 * row;
    // Filled locally and copied to `dnp` only when every widget exists, so after a failed build
    // the other entry points still see an unbuilt window.
    Preview p;
    p.window = ui_tool_window_make(state, "Noise reduction preview", w / s, h / s);
    if (p.window < 0)
        return -1;
    p.caption = orv_gui_add_label(ctx, p.window, "", ORV_GUI_ALIGN_LEFT, m, m, w - 2 * m, row);
    p.canvas = orv_gui_add_custom(ctx, p.window, draw_canvas, state, m, 2 * m + row, w - 2 * m, PIECE);
    p.close_button = orv_gui_add_button(ctx, p.window, "Close", 0, on_close, state, w - m - CLOSE_W * s,
                                        h - m - row, CLOSE_W * s, row);
    orv_gui_close_window(ctx, p.window);
    if (p.caption < 0 || p.canvas < 0 || p.close_button < 0)
        return -1;
    orv_gui_set_widget_tooltip(ctx, p.close_button, "Close this window");
    orv_gui_window_set_close_callback(ctx, p.window, on_cross, state);
    p.built = 1;
    dnp = p;
    return 0;
}

extern "C" int ui_dnpreview_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_DENOISE_PREVIEW)
        return 0;
    // The result is still claimed when there is no window to show it in.
    if (!ready(state))
        return 1;
    char text[400];
    // A failed job returns before anything is freed, so a preview already on show stays as it was.
    if (!result->ok || !result->image || !result->second_image) {
        snprintf(text, sizeof text, "no preview: %.*s", orv_str_utf8_cut(result->message, 300), result->message);
        app_state_set_status(state, text);
        return 1;
    }
    // The old pair goes before the new one is made, so two pairs are never held at once.
    free_pictures();
    dnp.before = picture_of(result->image);
    dnp.after = picture_of(result->second_image);
    if (!dnp.before || !dnp.after) {
        free_pictures();
        app_state_set_status(state, "no preview: the pictures could not be made");
        return 1;
    }
    ui_dnpreview_caption(text, sizeof text, result->seconds, result->image->width, result->image->height,
                         result->device);
    orv_gui_label_set_text(state->gui, dnp.caption, text);
    ui_tool_window_centre(state, dnp.window);
    orv_gui_open_window(state->gui, dnp.window);
    orv_gui_focus_window(state->gui, dnp.window);
    app_state_set_status(state, "noise reduction preview ready");
    orv_gui_mark_dirty(state->gui);
    return 1;
}

extern "C" void ui_dnpreview_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    orv_gui_close_window(state->gui, dnp.window);
    free_pictures();
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_dnpreview_release(void)
{
    free_pictures();
}

extern "C" int ui_dnpreview_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, dnp.window) ? 1 : 0;
}

extern "C" int ui_dnpreview_window(void)
{
    return dnp.built ? dnp.window : -1;
}

extern "C" void ui_dnpreview_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, dnp.window);
}
