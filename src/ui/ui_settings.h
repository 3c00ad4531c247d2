/* The Settings window: the persistent settings a user may change outside
   the tool windows. Boxes apply and save as they change; text fields are
   read, checked and saved when the window closes (Close, Escape or its
   cross). Built once by the shell's build, closed; GUI thread only. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when a widget cannot be made or on a second call. */
int ui_settings_build(APP_STATE *state);
/* Centres the window; when the display is lower than the window, the window
   takes the display's height and scrolls. */
void ui_settings_relayout(APP_STATE *state);
/* The Close button's callback, also used by Escape and the cross. */
void on_settings_close(int widget, void *state);
/* 1 while the last camera-profile download started here still runs. */
int ui_shell_fetching_profiles(void);

#ifdef __cplusplus
}
#endif
