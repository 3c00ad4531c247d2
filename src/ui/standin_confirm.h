/* Stand-in for the question dialog and its notices until their module
   lands: nothing is shown; a notice is only logged. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_confirm_build(APP_STATE *state);
void ui_confirm_notify(APP_STATE *state, const char *title, const char *text);
void ui_confirm_tick(APP_STATE *state);

#ifdef __cplusplus
}
#endif
