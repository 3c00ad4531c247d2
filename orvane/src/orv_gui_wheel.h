/* The colour wheel, a custom widget: a point of the unit disc picked over a
   shaded disc (by default hue by angle, saturation by distance). A double
   click or a right click puts the point back in the centre. Its record is
   freed with its widget. GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ORV_GUI_WHEEL_CB)(int widget_id, int what, void *user); /* what: 1 following, 0 committed */
typedef ALLEGRO_COLOR (*ORV_GUI_WHEEL_COLOUR)(float x, float y, void *user);

typedef struct ORV_GUI_COLORWHEEL {
    float x, y;
    int dragging;
    ORV_GUI_WHEEL_CB on_change;
    void *user;
    ORV_GUI_WHEEL_COLOUR colour;
    void *colour_user;
    double last_press_time;
    float last_press_x, last_press_y;
    ORV_GUI_CTX *ctx; /* with the record, the mouse callback's user pointer */
} ORV_GUI_COLORWHEEL;

int orv_gui_colorwheel_new(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_WHEEL_CB on_change, void *user, float x, float y,
                           float w, float h);
int orv_gui_colorwheel_set(ORV_GUI_CTX *ctx, int id, float x, float y);
int orv_gui_colorwheel_get(ORV_GUI_CTX *ctx, int id, float *x, float *y);
void orv_gui_colorwheel_set_colour(ORV_GUI_CTX *ctx, int id, ORV_GUI_WHEEL_COLOUR colour, void *user);
ALLEGRO_COLOR orv_gui_colorwheel_hue(float x, float y);
/* The wheel's radius for a widget of w x h. */
float orv_gui_colorwheel_radius(float w, float h);
/* Press times come from this clock; tests set their own. */
void orv_gui_colorwheel_set_clock(double (*clock)(void));

#ifdef __cplusplus
}
#endif
