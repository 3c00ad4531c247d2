// The adjustment panel built in the develop view's test window, as the
// shell places it: a fixed content window without a title bar under the
// panel, the panel 300 wide at its right and shown. Torn down with the view.
#pragma once

#include <string.h>

#include "develop_env.h"
#include "ui/ui_adjust_private.h"

class AdjustPanelEnv : public DevelopEnv {
protected:
    void placed() override
    {
        orv_gui_window_set_flags(ctx_, window_, ORV_GUI_WF_NOT_MOVABLE | ORV_GUI_WF_NO_TITLEBAR);
        orv_gui_window_set_zorder(ctx_, window_, ORV_GUI_ZORDER_FIXED, 0);
        ASSERT_EQ(ui_adjust_build(app_, window_), 0);
        ui_adjust_set_rect(app_, 600, 0, 300, 600);
        ui_adjust_set_visible(app_, 1);
    }
    /* A mouse event of button 1 through the toolkit, then the panel's own
       after-event work, as the shell passes it. */
    void panel_event(int type, float x, float y)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.display = display_;
        ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.button = 1;
        orv_gui_process_event(ctx_, ev);
        ui_adjust_after_event(app_);
    }
    /* The row of view buttons along the bottom of a rect of the photograph,
       as the shell places it; unplaced, all ten lie in one heap at 0,0. */
    void place_view_buttons(float x, float bottom, float w)
    {
        const float h = ui_adjust_button_row_height(app_, w);
        ui_adjust_set_button_rect(app_, x, bottom - h, w, h);
    }
    void before_close() override
    {
        orv_gui_sectionlist_free(&adj.sections);
        vrel_font_list_free(&adj.fonts); // the plug-in block's list, read once
        memset(&adj, 0, sizeof adj);
    }
};
