/* The colour picker: one ready-made window with red, green, blue and alpha
   sliders, a caption and a swatch; every slider move is applied at once
   through the change callback (there is no cancel). Also the swatch drawing,
   the "#RRGGBBAA" text of a colour and an eyedropper cursor drawn in code.
   GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ORV_GUI_COLOR_CB)(const float rgba[4], void *user);

typedef struct ORV_GUI_COLOR_PICKER {
    ORV_GUI_CTX *ctx;
    int window;
    int caption;
    int swatch;
    int labels[4];
    int sliders[4];
    int close;
    float rgba[4];
    int updating;
    ORV_GUI_COLOR_CB on_change;
    void *user;
} ORV_GUI_COLOR_PICKER;

ORV_GUI_COLOR_PICKER *orv_gui_color_picker_new(ORV_GUI_CTX *ctx, const char *title, float scale);
void orv_gui_color_picker_open(ORV_GUI_COLOR_PICKER *picker, const char *caption, const float rgba[4],
                               ORV_GUI_COLOR_CB on_change, void *user);
void orv_gui_color_picker_close(ORV_GUI_COLOR_PICKER *picker);
int orv_gui_color_picker_is_open(ORV_GUI_COLOR_PICKER *picker);
int orv_gui_color_picker_get(ORV_GUI_COLOR_PICKER *picker, float rgba[4]);
int orv_gui_color_picker_window(ORV_GUI_COLOR_PICKER *picker);
int orv_gui_color_picker_slider(ORV_GUI_COLOR_PICKER *picker, int channel);
void orv_gui_color_picker_free(ORV_GUI_COLOR_PICKER **picker);
void orv_gui_draw_color_swatch(const float rgba[4], float x, float y, float w, float h);
void orv_gui_color_to_hex(const float rgba[4], char *buffer, size_t size);
ALLEGRO_MOUSE_CURSOR *orv_gui_eyedropper_cursor(float scale);
/* The cursor's picture (a memory bitmap the caller destroys); its hot spot is
   the bottom-left pixel. */
ALLEGRO_BITMAP *_orv_gui_eyedropper_bitmap(float scale);

#ifdef __cplusplus
}
#endif
