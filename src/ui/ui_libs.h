/* The Libraries window: every library and outside program the program uses,
   with its version and state, and for eight of them the settings that
   concern it. Lists and tick boxes are saved and applied at once; sliders
   and texts when the window closes. Built once by the shell's window build;
   GUI thread only. */
#pragma once

#include <stddef.h>

#include "accel/accel.h"
#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_libs_build(APP_STATE *state);
/* Reads the libraries, the backends, the devices and the settings afresh,
   shows the first library and opens the window. */
void ui_libs_open(APP_STATE *state);
/* Saves what a slider or text changed, then closes. */
void ui_libs_close(APP_STATE *state);
int ui_libs_is_open(APP_STATE *state);
/* Centres the window on the display, keeping its size. */
void ui_libs_relayout(APP_STATE *state);
/* Shows the library of that exact name; 0, or -1 without one. */
int ui_libs_show(APP_STATE *state, const char *name);

/* Ids, -1 before the build. */
enum {
    UI_LIBS_CHOOSER = 0,
    UI_LIBS_VERSION,
    UI_LIBS_STATE,
    UI_LIBS_USED,
    UI_LIBS_NOTE,
    UI_LIBS_CLOSE,
    UI_LIBS_BACKEND,
    UI_LIBS_COMPUTE,
    UI_LIBS_DEVICE,
    UI_LIBS_DEVICE_TEXT,
    UI_LIBS_PROXY,
    UI_LIBS_CURL,
    UI_LIBS_TIMEOUT,
    UI_LIBS_SAFER,
    UI_LIBS_CHECK,
    UI_LIBS_COMPACT,
    UI_LIBS_RESULT,
    UI_LIBS_DELETE,
    UI_LIBS_WIDGETS
};
int ui_libs_window(void);
int ui_libs_widget(int which);
/* The first widget of row `row` of group `group` (0 none, 1 ONNX Runtime ...
   8 DNG converter); -1 past its rows. */
int ui_libs_row_widget(int group, int row);
/* The group of a library name: 0 for one with nothing to set. */
int ui_libs_group_of(const char *name);
/* What the line under the Device list says of a device. */
void ui_libs_device_text(const ACCEL_DEVICE *device, char *out, size_t size);

#ifdef __cplusplus
}
#endif
