/* Stand-in for the tasks window until its module lands. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_tasks_build(APP_STATE *state);
void ui_tasks_relayout(APP_STATE *state);
void ui_tasks_refresh(APP_STATE *state);
void ui_tasks_open(APP_STATE *state);
void ui_tasks_close(APP_STATE *state);
int ui_tasks_is_open(APP_STATE *state);

#ifdef __cplusplus
}
#endif
