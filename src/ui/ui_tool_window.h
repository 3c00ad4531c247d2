/* What the small tool windows share: a popup window of a design size with
   its close button, centring it on the main display, and texts cut or
   wrapped to the room their widget gives them. */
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
/* Gives the window w by h canvas pixels (title bar included) at its place,
   or the main display's height when it is taller: then its content scrolls
   above its pinned foot, beside a scroll bar that the window is widened by.
   Answers the height cut off (0 when it fits), by which the caller raises
   its foot. */
float ui_tool_window_fit(APP_STATE *state, int window, float w, float h);
/* Centres the window on the main display at its size; a negative edge is 0. */
void ui_tool_window_centre(APP_STATE *state, int window);
/* `text` into `out` (`size` bytes), cut with "..." to the room widget
   `widget` gives a one-line text, in its font (orv_gui_text_shorten's
   `mode`: 1 cuts the start, 0 the end); whole when it fits or the widget is
   unknown. */
void ui_tool_fit_text(ORV_GUI_CTX *ctx, int widget, const char *text, int mode, char *out, int size);
/* `text` into `out` (`size` bytes) on lines that each fit the room widget
   `widget` gives a line, in its font: broken at spaces, and a word longer
   than a line between two characters; a line break of its own is kept.
   Whole when the widget is unknown. */
void ui_tool_wrap_text(ORV_GUI_CTX *ctx, int widget, const char *text, char *out, size_t size);

#ifdef __cplusplus
}
#endif
