/* Placing a window of the shell on the display. */
#include "ui/ui_place.h"

#include "orv_gui.h"

extern "C" void ui_place_centred(APP_STATE *state, int window)
{
    if (!state || !state->gui)
        return;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, window);
    if (!win)
        return;
    // The toolkit's size follows a resize before the layout does.
    float dw = state->gui->display_w, dh = state->gui->display_h;
    if ((dw <= 0 || dh <= 0) && state->display) {
        dw = (float)al_get_display_width(state->display);
        dh = (float)al_get_display_height(state->display);
    }
    // A window taller or wider than the display keeps its title bar and close box on it.
    const float x = (dw - win->w) / 2, y = (dh - win->h) / 2;
    orv_gui_window_set_rect_axes(state->gui, window, 0, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, win->w, win->h);
}
