/* Tab panel: a row of toggle buttons, one per tab, each tied to a content
   window that is open while its tab is active and closed otherwise. */
#include <stdlib.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// A slot's -1 means no button or window yet, since ids count as valid from 0 up. The context
// pointer is kept, so the context has to outlive the panel. No widget is made here;
// orv_gui_tab_add makes the buttons.
ORV_GUI_TAB_PANEL *orv_gui_tab_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_TAB_CB on_change, void *user,
                                      float x, float y, float tab_w, float tab_h)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_TAB_PANEL *panel = NULL;
    ORV_CALLOC(panel, 1, ORV_GUI_TAB_PANEL);
    if (!panel)
        return NULL;
    panel->ctx = ctx;
    panel->window_id = window_id;
    for (int i = 0; i < ORV_GUI_TAB_MAX; i++)
        panel->buttons[i] = panel->windows[i] = -1;
    panel->active = -1;
    panel->x = x, panel->y = y, panel->tab_w = tab_w, panel->tab_h = tab_h;
    panel->on_change = on_change;
    panel->user = user;
    return panel;
}

// Finds the tab by its button id. The switch comes before the callback, so on_change already sees
// the new active tab and the opened window. Calling orv_gui_tab_set_active directly sends no
// callback.
static void _orv_gui_tab_button_clicked(int id, void *user)
{
    ORV_GUI_TAB_PANEL *panel = (ORV_GUI_TAB_PANEL *)user;
    for (int i = 0; i < panel->count; i++) {
        if (panel->buttons[i] != id)
            continue;
        orv_gui_tab_set_active(panel, i);
        if (panel->on_change)
            panel->on_change(i, panel->user);
        return;
    }
}

// Returns the new tab's index, or -1. Buttons sit side by side: with x 10 and tab_w 80, the third
// tab (i = 2) starts at 170.
int orv_gui_tab_add(ORV_GUI_TAB_PANEL *panel, const char *label)
{
    if (!panel || !label || panel->count >= ORV_GUI_TAB_MAX)
        return -1;
    int i = panel->count;
    int id = orv_gui_add_toggle_button(panel->ctx, panel->window_id, label, ORV_GUI_BUTTON_RECT, i == 0,
                                       _orv_gui_tab_button_clicked, panel, panel->x + (float)i * panel->tab_w,
                                       panel->y, panel->tab_w, panel->tab_h);
    if (id < 0)
        return -1;
    // The count grows after the button exists, so a failed add leaves the slot free for the next
    // one.
    panel->buttons[i] = id;
    panel->count++;
    if (i == 0)
        panel->active = 0;
    return i;
}

// Records the id and opens or closes nothing; the window follows at the next
// orv_gui_tab_set_active.
void orv_gui_tab_set_content_window(ORV_GUI_TAB_PANEL *panel, int tab, int window_id)
{
    if (panel && tab >= 0 && tab < panel->count)
        panel->windows[tab] = window_id;
}

void orv_gui_tab_set_active(ORV_GUI_TAB_PANEL *panel, int tab)
{
    if (!panel || tab < 0 || tab >= panel->count)
        return;
    // States are set outright, not flipped, so activating the tab that is already active leaves it
    // pressed.
    for (int i = 0; i < panel->count; i++) {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(panel->ctx, panel->buttons[i]);
        if (wg && wg->kind == ORV_GUI_KIND_BUTTON)
            orv_gui_button_set_toggled(panel->ctx, wg->id, i == tab);
    }
    // Windows are handled in index order, so tabs need separate windows: a later inactive tab
    // would close one shared with the active tab.
    for (int i = 0; i < panel->count; i++) {
        if (panel->windows[i] < 0)
            continue;
        // Opening also takes a detached window back out of hiding, or detaches it again.
        if (i == tab)
            orv_gui_open_window(panel->ctx, panel->windows[i]);
        else
            orv_gui_close_window(panel->ctx, panel->windows[i]);
    }
    panel->active = tab;
}

int orv_gui_tab_get_active(ORV_GUI_TAB_PANEL *panel)
{
    return panel ? panel->active : -1;
}

void orv_gui_tab_relayout(ORV_GUI_TAB_PANEL *panel, float x, float y, float tab_w, float tab_h)
{
    if (!panel)
        return;
    panel->x = x, panel->y = y;
    // A size of zero or less keeps the old one, so a caller can move the row without resizing it.
    if (tab_w > 0)
        panel->tab_w = tab_w;
    if (tab_h > 0)
        panel->tab_h = tab_h;
    for (int i = 0; i < panel->count; i++)
        orv_gui_widget_set_rect(panel->ctx, panel->buttons[i], x + (float)i * panel->tab_w, y, panel->tab_w,
                                panel->tab_h);
    panel->ctx->dirty = 1;
}

void orv_gui_tab_free(ORV_GUI_TAB_PANEL **panel)
{
    if (!panel || !*panel)
        return;
    // The buttons and content windows stay.
    free(*panel);
    *panel = NULL;
}
