/* The crop tool's strip above the photograph: a shape to hold the crop to,
   Swap, the crop typed in pixels, the straightening angle, the level and
   guide tools, uprights, Clear, Done and Cancel. The shell builds it once,
   places it and shows it while the crop tool is on. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI, when a widget could not be made or when built twice. */
int ui_crop_build(APP_STATE *app, int window);
/* The strip's height for a width: two or three rows; 0 unbuilt or hidden. */
float ui_crop_height(APP_STATE *app, float width);
void ui_crop_set_rect(APP_STATE *app, float x, float y, float w, float h);
void ui_crop_set_visible(APP_STATE *app, int on);
/* Fills the strip from the open photograph's edit. */
void ui_crop_sync(APP_STATE *app);
/* Selects a ratio by name and applies it; 1 when the name is known. */
int ui_crop_choose_ratio(APP_STATE *app, const char *name);
/* Width over height in force, 0 free (and before the build). */
float ui_crop_ratio(void);
int ui_crop_ratio_widget(void);
int ui_crop_level_widget(void);
int ui_crop_angle_widget(void);

#ifdef __cplusplus
}
#endif
