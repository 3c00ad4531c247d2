/* The curve editor, a custom widget: a tone curve through a few control
   points in the unit square, added by a left click, dragged, removed by a
   right click. Its record is freed with its widget. GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ORV_GUI_CURVE_CB)(int widget_id, int what, void *user); /* what: 0 added/removed, 1 moved */
typedef float (*ORV_GUI_CURVE_EVAL)(const float *xs, const float *ys, int count, float x, void *data);
typedef void (*ORV_GUI_CURVE_BACKGROUND)(void *user, float x, float y, float w, float h);

typedef struct ORV_GUI_CURVE {
    int widget;
    float *xs, *ys;
    int count;
    int max_points;
    int drag;
    float point_radius;
    ORV_GUI_CURVE_CB on_change;
    void *user;
    ORV_GUI_CURVE_EVAL eval;
    void *eval_data;
    ORV_GUI_CURVE_BACKGROUND background;
    void *background_user;
    ORV_GUI_CTX *ctx; /* with the record, the mouse callback's user pointer */
} ORV_GUI_CURVE;

int orv_gui_curve_new(ORV_GUI_CTX *ctx, int window_id, int max_points, ORV_GUI_CURVE_CB on_change, void *user, float x,
                      float y, float w, float h);
int orv_gui_curve_set_points(ORV_GUI_CTX *ctx, int id, const float *xs, const float *ys, int count);
int orv_gui_curve_get_points(ORV_GUI_CTX *ctx, int id, float *xs, float *ys, int room);
void orv_gui_curve_set_eval(ORV_GUI_CTX *ctx, int id, ORV_GUI_CURVE_EVAL eval, void *data);
void orv_gui_curve_set_background(ORV_GUI_CTX *ctx, int id, ORV_GUI_CURVE_BACKGROUND background, void *user);
void orv_gui_curve_set_point_radius(ORV_GUI_CTX *ctx, int id, float radius);
float orv_gui_curve_eval(ORV_GUI_CTX *ctx, int id, float x);
float orv_gui_curve_eval_points(const float *xs, const float *ys, int count, float x);

#ifdef __cplusplus
}
#endif
