/* What the question dialog and the Tasks window call in windows that are
   built elsewhere. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The export window: forgets the result line of its last run. */
void ui_export_clear_result(APP_STATE *app);

#ifdef __cplusplus
}
#endif
