/* The About window (version, configuration, libraries; copies them for a
   report) and the plug-ins window (every plug-in found, switched on or off
   for good). Both built once by the shell's build, closed; GUI thread only. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when a window or widget cannot be made. */
int build_about(APP_STATE *state);
int build_plugins(APP_STATE *state);
void on_about_close(int widget, void *state);
void on_about_copy(int widget, void *state);
void on_plugin_selected(int widget, int index, int selected, void *state);
void on_plugin_button(int widget, void *state);
/* The about label, the plug-ins list, its five labels and three buttons
   (0 toggle, 1 look again, 2 close); -1 before the build. */
int ui_about_label(void);
int ui_plugins_list(void);
int ui_plugins_info(int which);
int ui_plugins_button(int which);

#ifdef __cplusplus
}
#endif
