// The control demo: every basic control kind in its normal, hovered,
// pressed, focused and disabled states, one column per state, and progress
// bars at 0, 0.001 and 1. Shared by the screenshot program and the frame bench.
#pragma once

#include <stdio.h>

#include "orv_gui.h"

namespace controls_scene {

// The values serve both as column numbers in row() and as indexes into the bits table of
// force_state(). STATES is the count and has to stay last; a new state also needs its entry in
// that table, where a missing one would silently be 0.
enum { NORMAL, HOVER, PRESSED, FOCUSED, DISABLED, STATES };

// Puts a widget into a state by writing its fields, with no pointer or key events involved. It
// replaces the whole state word, so bits set earlier are lost. An id without a widget is ignored.
inline void force_state(ORV_GUI_CTX *ctx, int id, int state)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg)
        return;
    // Pressed carries the hover bit too, as the pointer is over a control while it is held down.
    // Disabled has no bit here; it differs from normal only through the enabled field.
    static const int bits[STATES] = {0, ORV_GUI_STATE_HOVER, ORV_GUI_STATE_HOVER | ORV_GUI_STATE_ACTIVE,
                                     ORV_GUI_STATE_FOCUS, 0};
    wg->state = bits[state];
    wg->enabled = state != DISABLED;
}

// One row of a control kind per state; `add` makes the control at (x, y).
template <class Add> void row(ORV_GUI_CTX *ctx, int win, float y, Add add)
{
    // Columns start at 12, 162, 312, 462 and 612, so a control 130 wide leaves a gap of 20. The
    // callback must return the new widget's id, because the state is forced on that id.
    for (int s = 0; s < STATES; s++)
        force_state(ctx, add(win, 12 + 150.0f * s, y), s);
}

// Builds the scene on a w x h canvas; the windows tile it in two columns.
inline void build(ORV_GUI_CTX *ctx, float w, float h)
{
    // On a 1600 x 900 canvas cw is 785 and rh is 288. The columns then start at 10 and 805 and the
    // rows at 10, 310 and 610, 12 pixels apart, with the last row ending at 898. The fifth control
    // of a row ends at 742, inside the window.
    float cw = w / 2 - 15, rh = h / 3 - 12;
    int buttons = orv_gui_add_window(ctx, "Buttons: normal, hover, pressed, focused, disabled", 10, 10, cw, rh);
    row(ctx, buttons, 10, [&](int win, float x, float y) {
        return orv_gui_add_button(ctx, win, "Push", ORV_GUI_BUTTON_ROUNDED, nullptr, nullptr, x, y, 130, 28);
    });
    row(ctx, buttons, 48, [&](int win, float x, float y) {
        return orv_gui_add_toggle_button(ctx, win, "Toggled", ORV_GUI_BUTTON_RECT, 1, nullptr, nullptr, x, y, 130,
                                         28);
    });
    row(ctx, buttons, 86, [&](int win, float x, float y) {
        int id = orv_gui_add_button(ctx, win, "", ORV_GUI_BUTTON_RECT, nullptr, nullptr, x, y, 28, 28);
        // The glyph is set on an existing button, so the lambda keeps the id and returns it for
        // row() to use.
        orv_gui_button_set_glyph(ctx, id, ORV_GUI_GLYPH_PLUS);
        return id;
    });
    row(ctx, buttons, 124, [&](int win, float x, float y) {
        return orv_gui_add_checkbox(ctx, win, "Checked", 1, nullptr, nullptr, x, y, 130, 24);
    });
    row(ctx, buttons, 156, [&](int win, float x, float y) {
        return orv_gui_add_checkbox(ctx, win, "Unchecked", 0, nullptr, nullptr, x, y, 130, 24);
    });

    int sliders = orv_gui_add_window(ctx, "Sliders: normal, hover, pressed, focused, disabled", w / 2 + 5, 10, cw, rh);
    row(ctx, sliders, 10, [&](int win, float x, float y) {
        return orv_gui_add_slider(ctx, win, ORV_GUI_SLIDER_RANGE, nullptr, nullptr, x, y, 100, 20, 0, 100, 35);
    });
    row(ctx, sliders, 50, [&](int win, float x, float y) {
        return orv_gui_add_vslider(ctx, win, ORV_GUI_SLIDER_PERCENT, nullptr, nullptr, x + 40, y, 20, 140, 0, 100, 70);
    });

    int bars = orv_gui_add_window(ctx, "Scrollbars: normal, hover, pressed, focused, disabled", 10, rh + 22, cw, rh);
    row(ctx, bars, 10, [&](int win, float x, float y) {
        return orv_gui_add_scrollbar(ctx, win, 0, 1, nullptr, nullptr, x, y, 130, 16, 400, 100);
    });
    row(ctx, bars, 40, [&](int win, float x, float y) {
        int id = orv_gui_add_scrollbar(ctx, win, 1, 0, nullptr, nullptr, x + 50, y, 16, 150, 300, 100);
        // Moves the vertical bars off their initial position, while the horizontal ones above stay
        // where creation put them.
        orv_gui_scrollbar_set_pos(ctx, id, 120);
        return id;
    });

    int lists = orv_gui_add_window(ctx, "List boxes and split panes: normal, hover, pressed, focused, disabled",
                                   w / 2 + 5, rh + 22, cw, rh);
    row(ctx, lists, 10, [&](int win, float x, float y) {
        int id = orv_gui_add_listbox(ctx, win, ORV_GUI_SELECT_SINGLE, nullptr, nullptr, x, y, 130, 120);
        char text[64];
        for (int i = 0; i < 9; i++) {
            snprintf(text, sizeof text, "list row %d with a long text", i + 1);
            orv_gui_listbox_add_item(ctx, id, text);
        }
        // The selection comes after the loop because the row it refers to has to exist first.
        orv_gui_listbox_set_selected(ctx, id, 1, 1);
        return id;
    });
    row(ctx, lists, 140, [&](int win, float x, float y) {
        return orv_gui_add_splitpane(ctx, win, 0, nullptr, nullptr, x, y, 130, 60, 0.4f);
    });

    int progress = orv_gui_add_window(ctx, "Progress: 0, 0.001 (1 px of 100), 0.5, 1; normal and disabled", 10,
                                      2 * rh + 34, cw, rh);
    // The value 0.001 tests the smallest visible fill: it is 0.1 pixel of a bar 100 wide and 0.42
    // pixel of one 420 wide, both less than a whole pixel.
    const float values[] = {0.0f, 0.001f, 0.5f, 1.0f};
    for (int i = 0; i < 4; i++) {
        int id = orv_gui_add_progressbar(ctx, progress, 12 + 110.0f * i, 10, 100, 22);
        orv_gui_progressbar_set_value(ctx, id, values[i]);
        int wide = orv_gui_add_progressbar(ctx, progress, 12, 50 + 30.0f * i, 420, 22);
        orv_gui_progressbar_set_value(ctx, wide, values[i]);
        char text[32];
        // The %g format drops trailing zeros, so the captions read 0, 0.001, 0.5 and 1 as in the
        // window title.
        snprintf(text, sizeof text, "%g", values[i]);
        orv_gui_progressbar_set_text(ctx, wide, text);
    }
}

} // namespace controls_scene
