/* The Panel sections window. The order and the hidden set live in the
   settings; every change is saved at once and handed to the panel, so the
   window keeps nothing of its own but its widgets. */
#include "ui/ui_sections.h"

#include <math.h>
#include <stdio.h>

#include "orv_gui.h"
#include "orv_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_tool_window.h"

namespace {

// Turns button presses into changes of the panel's section order and hidden set. on_button reads
// the chosen row and calls the exported move, hide or reset function. Each of those rewrites the
// settings and ends in keep, after which on_button refills the list from the settings. The widget
// ids live in the single S, and until ui_sections_build has succeeded once the other entry points
// do nothing.
const int MAX_SECTIONS = 16;
const float GAP = 8, ROW = 24, BUTTON_W = 110, WIDTH = 380;

// An id of -1 means the widget was not made. `built` is set only once the window and every widget
// exist, so it answers for all the ids together.
struct Sections {
    int built = 0;
    int window = -1;
    int list = -1;
    int up = -1, down = -1, toggle = -1, reset = -1, close = -1;
};

Sections S;

bool usable(const APP_STATE *state)
{
    return S.built && state && state->gui;
}

// Reads the saved order into `order`, position by position, and returns how many entries are
// valid. Callers pass arrays of MAX_SECTIONS, so the section count is capped to that before
// parsing.
int order_of(const APP_STATE *state, int *order)
{
    int n = ui_adjust_section_count();
    return ui_adjust_parse_order(state->settings.panel_order, order, n < MAX_SECTIONS ? n : MAX_SECTIONS);
}

// Every change ends here. The settings must already hold the new values, because this is what
// writes them out and has the panel rearrange itself.
void keep(APP_STATE *state)
{
    app_settings_save(&state->settings);
    ui_adjust_apply_arrangement(state);
}

/* One row per section in the order, the chosen row `row` (the last when past it). */
void fill(APP_STATE *state, int row)
{
    ORV_GUI_CTX *ctx = state->gui;
    int order[MAX_SECTIONS];
    int n = order_of(state, order);
    orv_gui_listbox_clear(ctx, S.list);
    for (int i = 0; i < n; i++) {
        char text[160];
        const char *name = ui_adjust_section_name(order[i]);
        // The hidden bit belongs to the section's number, not to its row. With the order 2, 0, 1
        // and panel_hidden 4 (binary 100), it is row 0 that reads as hidden. The shift binds
        // before the `&`.
        snprintf(text, sizeof text, "%s%s", name ? name : "",
                 state->settings.panel_hidden >> order[i] & 1 ? "  (hidden)" : "");
        orv_gui_listbox_add_item(ctx, S.list, text);
    }
    if (n > 0)
        orv_gui_listbox_set_selected(ctx, S.list, row < n ? row : n - 1, 1);
    orv_gui_mark_dirty(ctx);
}

/* The chosen row when it lies within the order, else -1. */
int chosen_row(APP_STATE *state)
{
    int order[MAX_SECTIONS];
    int row = orv_gui_listbox_get_selected(state->gui, S.list);
    return row >= 0 && row < order_of(state, order) ? row : -1;
}

// One callback serves all five buttons, told apart by widget id. The row is read before anything
// changes, since fill clears the list and its selection.
void on_button(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (!usable(state))
        return;
    int row = chosen_row(state);
    if (widget == S.up || widget == S.down) {
        if (row < 0) {
            app_state_set_status(state, "choose a section in the list first");
            return;
        }
        int moved = ui_sections_move(state, row, widget == S.up ? -1 : 1);
        // The selection follows the section to its new row, so repeated presses carry it on. At
        // either end the move returns -1 and the row stays chosen.
        fill(state, moved >= 0 ? moved : row);
    } else if (widget == S.toggle) {
        if (row < 0)
            return;
        int order[MAX_SECTIONS];
        int n = order_of(state, order);
        ui_sections_set_hidden(state, order[row], !(state->settings.panel_hidden >> order[row] & 1));
        // Steps on to the next row, so that repeated presses work down the list; the last row
        // stays chosen.
        fill(state, row + 1 < n ? row + 1 : row);
    } else if (widget == S.reset) {
        ui_sections_reset(state);
        fill(state, 0);
    } else if (widget == S.close) {
        ui_sections_close(state);
    }
}

/* The list as tall as its rows are drawn in its font (never shorter than the
   buttons beside it), Close under it and the window around them. */
void size_by_rows(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // Four buttons with three gaps, before scaling: 4 * 24 + 3 * 8 = 120. Ten rows of 18 pixels
    // give a list 180 high at scale 1, while five rows would be raised to 120.
    const float beside = 4 * ROW + 3 * GAP;
    const float list_h =
        fmaxf(beside * s, ceilf((float)ui_adjust_section_count() * orv_gui_listbox_row_height(ctx, S.list)));
    orv_gui_widget_set_rect(ctx, S.list, GAP * s, GAP * s, (WIDTH - BUTTON_W - 3 * GAP) * s, list_h);
    const float close_y = GAP * s + list_h + GAP * s;
    orv_gui_widget_set_rect(ctx, S.close, (WIDTH - BUTTON_W - GAP) * s, close_y, BUTTON_W * s, ROW * s);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, S.window);
    // Position and width stay as they were laid out; the title bar is added because the window's
    // height includes it while the widgets' y does not.
    if (win)
        orv_gui_window_set_rect_axes(ctx, S.window, 0, 0, win->x, win->y, WIDTH * s,
                                     close_y + (ROW + GAP) * s + win->titlebar_h);
}

// Places a button in the right-hand column, `y` being unscaled. A negative id is returned as it
// is, and ui_sections_build checks all of them at once.
int add_button(APP_STATE *state, const char *caption, const char *tip, float y)
{
    const float s = ui_tool_scale(state);
    int id = orv_gui_add_button(state->gui, S.window, caption, ORV_GUI_BUTTON_ROUNDED, on_button, state,
                                (WIDTH - BUTTON_W - GAP) * s, y * s, BUTTON_W * s, ROW * s);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

} // namespace

extern "C" int ui_sections_build(APP_STATE *state)
{
    if (S.built) {
        orv_log(LOG_ERR, "ui_sections_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    Sections w;
    // The list and the window take their heights from the list's rows.
    w.window = ui_tool_window_make(state, "Panel sections", WIDTH, ROW);
    if (w.window < 0)
        return -1;
    // S is replaced only once the window exists, and before the widgets are added, since
    // add_button takes the window's id from S.
    S = w;
    // The 10 by 10 rectangle is provisional, as is the Close button's y of 0: size_by_rows gives
    // both their real places at the end of the build.
    S.list = orv_gui_add_listbox(state->gui, S.window, ORV_GUI_SELECT_SINGLE, nullptr, nullptr, 0, 0, 10, 10);
    S.up = add_button(state, "Up", "Move the selected section up the panel", GAP);
    S.down = add_button(state, "Down", "Move it down", GAP + ROW + GAP);
    S.toggle = add_button(state, "Show or hide", "Leave it out of the panel, or put it back. What it holds is kept",
                          GAP + 2 * (ROW + GAP));
    S.reset = add_button(state, "Default", "The program's own order, every section shown", GAP + 3 * (ROW + GAP));
    S.close = add_button(state, "Close", nullptr, 0);
    orv_gui_close_window(state->gui, S.window);
    if (S.list < 0 || S.up < 0 || S.down < 0 || S.toggle < 0 || S.reset < 0 || S.close < 0) {
        // Puts every id back to -1 and leaves `built` at 0, so the other functions go on refusing
        // to act.
        S = Sections();
        return -1;
    }
    S.built = 1;
    size_by_rows(state);
    return 0;
}

extern "C" void ui_sections_open(APP_STATE *state)
{
    if (!usable(state))
        return;
    fill(state, 0);
    // Sizing comes before centring, which has to work with the final height.
    size_by_rows(state); // the font may have changed since the build
    ui_tool_window_centre(state, S.window);
    orv_gui_open_window(state->gui, S.window);
    orv_gui_focus_window(state->gui, S.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_sections_close(APP_STATE *state)
{
    if (!usable(state))
        return;
    orv_gui_close_window(state->gui, S.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_sections_is_open(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_open(state->gui, S.window) ? 1 : 0;
}

extern "C" int ui_sections_window(void)
{
    return S.built ? S.window : -1;
}

extern "C" void ui_sections_relayout(APP_STATE *state)
{
    if (usable(state))
        ui_tool_window_centre(state, S.window);
}

// Exchanges two entries and leaves those between them alone: position 0 with offset 2 turns 0, 1,
// 2, 3 into 2, 1, 0, 3 and returns 2. A refused move neither changes nor saves the settings.
extern "C" int ui_sections_move(APP_STATE *state, int position, int offset)
{
    if (!S.built || !state)
        return -1;
    int order[MAX_SECTIONS];
    int n = order_of(state, order);
    int to = position + offset;
    if (position < 0 || position >= n || to < 0 || to >= n)
        return -1;
    int moved = order[position];
    order[position] = order[to];
    order[to] = moved;
    ui_adjust_format_order(order, n, state->settings.panel_order, sizeof state->settings.panel_order);
    keep(state);
    return to;
}

// Section 3 is mask 8: hiding sets that bit, showing clears it, and the other bits keep their
// values. The shift is done unsigned, so that the top bit can be formed too.
extern "C" void ui_sections_set_hidden(APP_STATE *state, int section, int hidden)
{
    if (!S.built || !state || section < 0 || section >= ui_adjust_section_count())
        return;
    if (hidden)
        state->settings.panel_hidden |= (int32_t)(1u << section);
    else
        state->settings.panel_hidden &= (int32_t)~(1u << section);
    keep(state);
}

// Clears both settings before the one call to keep, so the panel is rearranged once and not from a
// half-reset state.
extern "C" void ui_sections_reset(APP_STATE *state)
{
    if (!S.built || !state)
        return;
    state->settings.panel_order[0] = '\0';
    state->settings.panel_hidden = 0;
    keep(state);
}
