// Shows the toolkit's core on a real display and writes a screenshot for a
// person to look at: windows of every z-order mode, title buttons, a window
// running past the canvas, a tooltip, a disabled image and a detached window.
// Usage: gui_core_demo OUTPUT.png (run under its own 1920 x 1080 Xvfb).
#include <math.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "x11_env.h"

namespace {

// Paints a small landscape into a new bitmap. The caller owns it and has to keep it alive as long
// as image widgets show it.
ALLEGRO_BITMAP *make_picture(int w, int h)
{
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    // The drawing target is state shared by the whole thread, so the old one is remembered here
    // and put back before returning.
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    for (int y = 0; y < h; y++) {
        float t = (float)y / (float)h;
        // The half pixel puts each line on the centre of its pixel row, so a width of 1 covers
        // that row exactly. Red rises and blue falls with t, which runs from 0 to just under 1.
        al_draw_line(0, y + 0.5f, w, y + 0.5f, al_map_rgb_f(0.2f + 0.5f * t, 0.45f, 0.85f - 0.5f * t), 1);
    }
    al_draw_filled_circle(w * 0.7f, h * 0.35f, h * 0.18f, al_map_rgb(250, 220, 120));
    al_draw_filled_triangle(0, h, w * 0.45f, h * 0.4f, w * 0.9f, h, al_map_rgb(40, 90, 60));
    al_set_target_bitmap(old);
    return bmp;
}

// A colour swatch drawn by the caller, as custom widgets are.
void swatch(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, void *, float x, float y)
{
    // Draws strips 4 pixels wide, 98 of them for a width of 392. The fminf below cuts the last
    // strip when the width is no multiple of 4.
    for (int i = 0; i < (int)wg->w; i += 4) {
        float hue = (float)i / wg->w;
        // One full sine turn across the width, with the three channels a third of a turn apart,
        // gives a rainbow.
        ALLEGRO_COLOR c = al_map_rgb_f(0.5f + 0.5f * sinf(6.283f * hue), 0.5f + 0.5f * sinf(6.283f * hue + 2.09f),
                                       0.5f + 0.5f * sinf(6.283f * hue + 4.19f));
        // The lowest 18 pixels stay free for the caption, which starts 16 above the bottom edge.
        al_draw_filled_rectangle(x + i, y, x + fminf(i + 4.0f, wg->w), y + wg->h - 18, c);
    }
    if (font)
        al_draw_text(font, wg->theme.text_normal, x, y + wg->h - 16, 0, "custom widget");
}

// Fits the bar to the window with 12 pixels at either side, up to 396: a window 300 wide gets a
// bar of 276, one of 420 gets 396. The width is read once, so the window must have its size
// already.
int add_bar(ORV_GUI_CTX *ctx, int win, float y, float value, const char *text)
{
    float w = orv_gui_get_window(ctx, win)->w - 24;
    int bar = orv_gui_add_progressbar(ctx, win, 12, y, w < 396 ? w : 396, 22);
    orv_gui_progressbar_set_value(ctx, bar, value);
    orv_gui_progressbar_set_text(ctx, bar, text);
    return bar;
}

} // namespace

// Builds all windows first, then detaches one, fakes the tooltip, draws both displays and takes
// the picture. The exit code tells the failed step: 4 for the event queue, 5 for detaching, 6 for
// the screenshot, and otherwise whatever demo_start returned.
int main(int argc, char **argv)
{
    DemoStart start;
    if (int code = demo_start(argc, argv, "gui_core_demo", 1280, 800, 14, &start))
        return code;
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    ORV_GUI_CTX *ctx = start.ctx;
    if (!queue)
        return 4;
    orv_gui_set_display_size(ctx, 1280, 800);
    // Detaching a window is refused while the context has no event queue, so this has to come
    // before the detach below.
    orv_gui_set_event_queue(ctx, queue);
    ALLEGRO_BITMAP *picture = make_picture(320, 200);

    int back = orv_gui_add_window(ctx, "Backdrop (always behind)", 10, 10, 1240, 760);
    orv_gui_window_set_zorder(ctx, back, ORV_GUI_ZORDER_ALWAYS_BEHIND, 0);

    // Added before the window with value 2 and overlapping it, so the picture shows that the value
    // decides which is in front.
    int fixed5 = orv_gui_add_window(ctx, "Fixed, value 5", 60, 90, 300, 180);
    orv_gui_window_set_zorder(ctx, fixed5, ORV_GUI_ZORDER_FIXED, 5);
    int fixed2 = orv_gui_add_window(ctx, "Fixed, value 2 (under 5)", 30, 60, 300, 180);
    orv_gui_window_set_zorder(ctx, fixed2, ORV_GUI_ZORDER_FIXED, 2);
    add_bar(ctx, fixed5, 40, 0.5f, "fixed windows keep their order");

    int normal = orv_gui_add_window(ctx, "Normal window with title buttons", 400, 60, 420, 380);
    orv_gui_window_set_flags(ctx, normal, 0x700);
    add_bar(ctx, normal, 12, 0.25f, "25 %");
    add_bar(ctx, normal, 42, 0.7f, "exporting 7 of 10");
    int tip_bar = add_bar(ctx, normal, 72, 1.0f, "done");
    orv_gui_set_widget_tooltip(ctx, tip_bar, "A tooltip: what the widget under the pointer does");
    orv_gui_add_image(ctx, normal, picture, ORV_GUI_IMAGE_FIT, 12, 110, 190, 120);
    // Same picture and size as its neighbour, so the disabled look can be compared side by side.
    int disabled = orv_gui_add_image(ctx, normal, picture, ORV_GUI_IMAGE_FIT, 214, 110, 190, 120);
    orv_gui_set_widget_enabled(ctx, disabled, 0);
    orv_gui_add_custom(ctx, normal, swatch, nullptr, 12, 245, 392, 60);

    int minimised = orv_gui_add_window(ctx, "Minimised window", 30, 300, 300, 200);
    orv_gui_window_set_flags(ctx, minimised, 0x300);
    orv_gui_minimize_window(ctx, minimised);

    // Covers the lower right corner of the normal window, and the popup below in turn covers part
    // of this one, so each layer can be seen over the next.
    int on_top = orv_gui_add_window(ctx, "Always on top", 700, 330, 260, 140);
    orv_gui_window_set_zorder(ctx, on_top, ORV_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    orv_gui_window_set_flags(ctx, on_top, 0x400);
    add_bar(ctx, on_top, 12, 0.4f, "on top of normal ones");

    int popup = orv_gui_add_window(ctx, "Popup (above all)", 880, 400, 220, 110);
    orv_gui_window_set_zorder(ctx, popup, ORV_GUI_ZORDER_POPUP, 0);
    add_bar(ctx, popup, 12, 0.9f, "popup layer");

    // Its widgets run past its frame, and the window past the canvas.
    int scroll = orv_gui_add_window(ctx, "Scrollable, past the canvas", 1000, 560, 400, 220);
    orv_gui_window_set_flags(ctx, scroll, ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_RESIZABLE | 0x400);
    // The content exceeds the 400 x 220 frame both ways: bars reach x = 490, and the last one ends
    // at y = 242.
    for (int i = 0; i < 8; i++) {
        char text[64];
        snprintf(text, sizeof text, "row %d of a long list", i + 1);
        int bar = orv_gui_add_progressbar(ctx, scroll, 10, 10 + 30.0f * i, 480, 22);
        orv_gui_progressbar_set_value(ctx, bar, (i + 1) / 8.0f);
        orv_gui_progressbar_set_text(ctx, bar, text);
    }

    int detached = orv_gui_add_window(ctx, "Detached window", 0, 0, 420, 260);
    orv_gui_window_set_flags(ctx, detached, 0x700);
    add_bar(ctx, detached, 12, 0.6f, "in a display of its own");
    orv_gui_add_image(ctx, detached, picture, ORV_GUI_IMAGE_STRETCH, 12, 46, 396, 170);
    if (orv_gui_window_detach(ctx, detached, ORV_GUI_NATIVE_FRAMELESS) != 0)
        return 5;
    // Placed to the right of the 1280 pixel wide canvas; it ends at 1780, still within a 1920
    // pixel screen.
    al_set_window_position(orv_gui_window_get_display(ctx, detached), 1360, 80);

    float bx, by, bw, bh;
    orv_gui_widget_screen_rect(ctx, tip_bar, &bx, &by, &bw, &bh);
    // Stands in for a resting pointer: the hovered id, a position inside the bar and a start time
    // 10 seconds ago, so that the tooltip's delay has run out by the time of drawing.
    ctx->tooltip_id = tip_bar;
    ctx->mouse_x = (int)(bx + bw - 30), ctx->mouse_y = (int)(by + bh / 2);
    ctx->tooltip_time = al_get_time() - 10;

    // Creating a display in Allegro also makes it the drawing target, so after the detach the main
    // one has to be selected again.
    al_set_target_backbuffer(start.display);
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_draw(ctx);
    al_flip_display();
    orv_gui_draw_detached(ctx);
    al_set_target_backbuffer(start.display);
    xwininfo_root(); // a round trip: the server has shown both frames
    int ok = screenshot(start.out);

    // The context goes first, as its widgets still refer to the picture and the font; the main
    // display goes last, after the resources made for it.
    orv_gui_destroy_ctx(&ctx);
    al_destroy_bitmap(picture);
    al_destroy_font(start.font);
    al_destroy_event_queue(queue);
    al_destroy_display(start.display);
    if (!ok) {
        fprintf(stderr, "gui_core_demo: could not write %s\n", start.out.c_str());
        return 6;
    }
    printf("gui_core_demo: wrote %s\n", start.out.c_str());
    return 0;
}
