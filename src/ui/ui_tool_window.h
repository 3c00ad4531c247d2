/* What the small tool windows share: a popup window of a design size with
   its close button, and centring it on the main display. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface scale, 1 when unset. */
float ui_tool_scale(const APP_STATE *state);
/* A popup window of w by h design pixels (the title bar added below them),
   at (0, 0) with its close button; its id, or -1. */
int ui_tool_window_make(APP_STATE *state, const char *title, float w, float h);
/* Centres the window on the main display at its size; a negative edge is 0. */
void ui_tool_window_centre(APP_STATE *state, int window);

#ifdef __cplusplus
}
#endif
