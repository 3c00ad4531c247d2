/* Synthetic input: Allegro event records built on the stack and handed to
   the shell and then the toolkit, the same road the main loop takes, so a
   test presses exactly what a person's press would reach. */
#include "selftest/selftest.h"

#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// Zeroed first, so a field the caller does not set reads as 0 or null and not as what was left on
// the stack.
ALLEGRO_EVENT blank(int type)
{
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.type = (ALLEGRO_EVENT_TYPE)type;
    return event;
}

// Positions are cut to whole pixels, so 10.9 becomes 10. Motion events pass button 0, and a false
// display leaves that pointer null.
ALLEGRO_EVENT button_event(APP_STATE *state, int type, float x, float y, int button, bool display)
{
    ALLEGRO_EVENT event = blank(type);
    event.mouse.display = display ? state->display : nullptr;
    event.mouse.x = (int)x;
    event.mouse.y = (int)y;
    event.mouse.button = (unsigned)button;
    return event;
}

ALLEGRO_EVENT key_event(int keycode, unsigned modifiers)
{
    ALLEGRO_EVENT event = blank(SELFTEST_KEY_CHAR);
    event.keyboard.keycode = keycode;
    event.keyboard.modifiers = modifiers;
    return event;
}

// The bindings keep Shift, Ctrl and Alt as 1, 2 and 4: Allegro's own bits.
unsigned allegro_mods(int mods)
{
    unsigned out = 0;
    if (mods & 1)
        out |= ALLEGRO_KEYMOD_SHIFT;
    if (mods & 2)
        out |= ALLEGRO_KEYMOD_CTRL;
    if (mods & 4)
        out |= ALLEGRO_KEYMOD_ALT;
    return out;
}

// False means the action is out of range, and then key and mods are left as they were. An action
// with no key bound still gives true, with key 0, so callers that care must test for it.
bool action_key(const APP_STATE *state, int action, int *key, unsigned *mods)
{
    if (action < 0 || action >= SHORTCUT_ACTIONS)
        return false;
    *key = state->shortcuts.actions[action].key;
    *mods = allegro_mods(state->shortcuts.actions[action].mods);
    return true;
}

void press_and_release(APP_STATE *state, float x, float y)
{
    click_through(state, SELFTEST_DOWN, x, y);
    click_through(state, SELFTEST_UP, x, y);
}

} // namespace

// Returns 1 when the shell took the event, and the toolkit then never sees it. 0 means the toolkit
// was handed the event, not that it made use of it.
extern "C" int selftest_deliver(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    // As the main loop does: a drag on the loupe lasts while the button is held.
    ui_develop_track_button(event);
    if (ui_shell_handle_event(state, event))
        return 1;
    orv_gui_process_event(state->gui, *event);
    return 0;
}

extern "C" void click_through(APP_STATE *state, int type, float x, float y)
{
    const ALLEGRO_EVENT event = button_event(state, type, x, y, 1, true);
    selftest_deliver(state, &event);
}

// Asks the shell alone, with a null display, and returns its answer. The toolkit gets nothing even
// when the shell declines, unlike with click_through.
extern "C" int press_at(APP_STATE *state, int type, float x, float y)
{
    const ALLEGRO_EVENT event = button_event(state, type, x, y, 1, false);
    return ui_shell_handle_event(state, &event);
}

extern "C" void pointer_to(APP_STATE *state, float x, float y)
{
    ALLEGRO_EVENT event = button_event(state, SELFTEST_MOTION, x, y, 0, true);
    // This event goes straight to selftest_deliver, past the check in send_event that gives a
    // still motion a distance, so it is set here.
    event.mouse.dx = 1;
    selftest_deliver(state, &event);
    ui_shell_update_cursor(state, &event);
}

// Changes the caller's event: mouse types get the real display, whatever was there before, and a
// motion without movement gets dx 1.
extern "C" void send_event(APP_STATE *state, ALLEGRO_EVENT *event)
{
    const int type = (int)event->type;
    if (type >= SELFTEST_MOTION && type <= SELFTEST_UP)
        event->mouse.display = state->display;
    // A motion that moves nothing would be merged away or ignored.
    if (type == SELFTEST_MOTION && !event->mouse.dx && !event->mouse.dy && !event->mouse.dz && !event->mouse.dw)
        event->mouse.dx = 1;
    selftest_deliver(state, event);
}

extern "C" void press_key_mods(APP_STATE *state, int keycode, unsigned modifiers)
{
    const ALLEGRO_EVENT event = key_event(keycode, modifiers);
    selftest_deliver(state, &event);
}

extern "C" void press_key(APP_STATE *state, int keycode)
{
    press_key_mods(state, keycode, 0);
}

// Sends the same event as press_key and moves no focus itself; the key goes wherever the focus
// already is.
extern "C" void press_key_at_focus(APP_STATE *state, int keycode)
{
    press_key_mods(state, keycode, 0);
}

// 0 has two meanings here: the action is out of range, or the shell left the key to the toolkit.
// An unbound action is still sent, as key code 0.
extern "C" int press_action(APP_STATE *state, int action)
{
    int key = 0;
    unsigned mods = 0;
    if (!action_key(state, action, &key, &mods))
        return 0;
    const ALLEGRO_EVENT event = key_event(key, mods);
    return selftest_deliver(state, &event);
}

// Stricter than press_action: an unbound action gives 0 too. The event is written only when 1 is
// returned.
extern "C" int selftest_action_event(const APP_STATE *state, int action, ALLEGRO_EVENT *event)
{
    int key = 0;
    unsigned mods = 0;
    if (!action_key(state, action, &key, &mods) || key == 0)
        return 0;
    *event = key_event(key, mods);
    return 1;
}

extern "C" int press_develop_action(APP_STATE *state, int action)
{
    ALLEGRO_EVENT event;
    if (!selftest_action_event(state, action, &event))
        return 0;
    return ui_shell_handle_event(state, &event);
}

// The return value tells whether the name led to a key, and taken tells whether the shell accepted
// it. taken is cleared first, so it holds 0 after an early return.
extern "C" int press_develop_key(APP_STATE *state, const char *name, int *taken)
{
    SHORTCUT_PAIR pair = {0, 0};
    if (taken)
        *taken = 0;
    if (!name || !shortcut_develop_bind(&state->shortcuts, name, 0, &pair))
        return 0;
    const ALLEGRO_EVENT event = key_event(pair.key, allegro_mods(pair.mods));
    const int answer = ui_shell_handle_event(state, &event);
    if (taken)
        *taken = answer;
    return 1;
}

extern "C" void double_click_at(APP_STATE *state, float x, float y)
{
    ORV_GUI_CTX *ctx = state->gui;
    // The context belongs to the running program, so its own double click time is kept here and
    // put back after the second click.
    const double before = ctx->dbl_click_time;
    // A loaded machine must not split the two clicks.
    orv_gui_set_double_click_time(ctx, 30.0);
    // Both the press and the release are followed by ui_adjust_after_event, so the adjustments see
    // four events one by one and not just the final state.
    for (int i = 0; i < 2; i++) {
        click_through(state, SELFTEST_DOWN, x, y);
        ui_adjust_after_event(state);
        click_through(state, SELFTEST_UP, x, y);
        ui_adjust_after_event(state);
    }
    orv_gui_set_double_click_time(ctx, before);
}

extern "C" void drag_between(APP_STATE *state, float x0, float y0, float x1, float y1)
{
    ALLEGRO_EVENT down = button_event(state, SELFTEST_DOWN, x0, y0, 1, true);
    send_event(state, &down);
    int last_x = (int)x0, last_y = (int)y0;
    // Eight equal steps: from 100 to 180 the motions land on 110, 120 and so on to 180. The last
    // step reaches the end point, so the release adds no movement of its own.
    for (int i = 1; i <= 8; i++) {
        const int x = (int)(x0 + (x1 - x0) * (float)i * 0.125f);
        const int y = (int)(y0 + (y1 - y0) * (float)i * 0.125f);
        ALLEGRO_EVENT motion = button_event(state, SELFTEST_MOTION, (float)x, (float)y, 0, true);
        // Distances are taken between the whole-pixel positions, not from the exact step, so
        // cut-off fractions do not add up along the drag.
        motion.mouse.dx = x - last_x;
        motion.mouse.dy = y - last_y;
        // A short drag has steps that stay on one pixel: from 100 to 104 the first step is 100.5,
        // cut to 100. Such a step still gets dx 1, as send_event would give it.
        if (!motion.mouse.dx && !motion.mouse.dy)
            motion.mouse.dx = 1;
        selftest_deliver(state, &motion);
        last_x = x;
        last_y = y;
    }
    ALLEGRO_EVENT up = button_event(state, SELFTEST_UP, x1, y1, 1, true);
    send_event(state, &up);
    draw_frame(state);
}

// Returns 0 when the browser gives no centre for the cell, and that holds for the direct way too,
// though it does not use the position.
extern "C" int click_cell(APP_STATE *state, uint64_t cell, int direct)
{
    float x = 0, y = 0;
    if (!ui_browser_cell_centre(cell, &x, &y))
        return 0;
    if (direct) {
        // The toggle flag: a Control click, so a test can build a choice directly.
        ui_browser_click_cell(state, cell, 1, 0);
        return 1;
    }
    ALLEGRO_EVENT down = button_event(state, SELFTEST_DOWN, x, y, 1, true);
    send_event(state, &down);
    ALLEGRO_EVENT up = button_event(state, SELFTEST_UP, x, y, 1, true);
    send_event(state, &up);
    return 1;
}

extern "C" int route_at(APP_STATE *state, int type, float x, float y)
{
    ALLEGRO_EVENT event = button_event(state, type, x, y, 1, true);
    send_event(state, &event);
    // Read straight after delivery, since the next event may replace the claim.
    return ui_shell_last_claim();
}

extern "C" void answer_yes(APP_STATE *state)
{
    draw_frame(state);
    float x, y, w, h;
    const int go = ui_confirm_go_widget();
    // Without a button or a rectangle nothing is pressed and the caller is not told, so a test
    // must check the outcome itself.
    if (go < 0 || !orv_gui_widget_screen_rect(state->gui, go, &x, &y, &w, &h))
        return;
    press_and_release(state, x + w / 2, y + h / 2);
}

// Returns the number of entries, or -1 when the menu is absent or did not open. The count does not
// prove that entry n was chosen.
extern "C" int pick_workspace_entry(APP_STATE *state, int n)
{
    draw_frame(state);
    const int menu = ui_shell_workspace_menu();
    float x, y, w, h;
    if (menu < 0 || !orv_gui_widget_screen_rect(state->gui, menu, &x, &y, &w, &h))
        return -1;
    press_and_release(state, x + w / 2, y + h / 2);
    if (!orv_gui_dropmenu_is_open(state->gui, menu))
        return -1;
    const int count = orv_gui_dropmenu_get_count(state->gui, menu);
    // Home comes first so that the steps count from the top, whatever was highlighted: n = 2 sends
    // Home, Down, Down, Enter for the third entry.
    press_key(state, SELFTEST_KEY_HOME);
    for (int i = 0; i < n; i++)
        press_key(state, SELFTEST_KEY_DOWN);
    press_key(state, SELFTEST_KEY_ENTER);
    draw_frame(state);
    return count;
}

// Opens the grid's menu with button 2 at the given point. The result is 1 only if the entry was
// pressed and the menu is closed after the next frame; a failed step returns 0 and leaves the menu
// as it is.
extern "C" int pick_sort(APP_STATE *state, int group, const char *entry, float x, float y)
{
    draw_frame(state);
    ALLEGRO_EVENT down = button_event(state, SELFTEST_DOWN, x, y, 2, true);
    send_event(state, &down);
    ALLEGRO_EVENT up = button_event(state, SELFTEST_UP, x, y, 2, true);
    send_event(state, &up);
    if (!ui_gridmenu_is_open(state) || !ui_gridmenu_open_submenu("Sort"))
        return 0;
    if (group && !ui_gridmenu_press_view("Group"))
        return 0;
    if (!ui_gridmenu_press_view(entry))
        return 0;
    draw_frame(state);
    return ui_gridmenu_is_open(state) ? 0 : 1;
}

extern "C" const char *selftest_claimant_name(int claim)
{
    switch (claim) {
    case 0: return "the toolkit";
    case 1: return "a divider";
    case 2: return "the curve editor";
    case 4: return "the photograph";
    case 5: return "a popup";
    default: return "something else";
    }
}

// Tells whether a press at the widget's centre passes the shell unclaimed. Both events go to the
// shell alone, so the toolkit does not act on the widget being probed.
extern "C" int press_reaches(APP_STATE *state, int widget, const char *label)
{
    float x = 0, y = 0, w = 0, h = 0;
    if (widget < 0 || !orv_gui_widget_screen_rect(state->gui, widget, &x, &y, &w, &h) || w <= 0 || h <= 0) {
        printf("  %-28s has no rectangle\n", label);
        return 0;
    }
    const float cx = x + w / 2, cy = y + h / 2;
    const ALLEGRO_EVENT down = button_event(state, SELFTEST_DOWN, cx, cy, 1, true);
    ui_shell_handle_event(state, &down);
    // Taken between press and release, because the release goes through the shell as well and the
    // press is what is judged.
    const int claim = ui_shell_last_claim();
    const ALLEGRO_EVENT up = button_event(state, SELFTEST_UP, cx, cy, 1, true);
    ui_shell_handle_event(state, &up);
    printf("  %-28s at %4.0f,%4.0f went to %s\n", label, cx, cy, selftest_claimant_name(claim));
    return claim == 0;
}
