/* Stand-ins for the develop view's calls whose Parts have not landed:
   placement in the shell and the crop tool. */
#pragma once

#include "app/app_state.h"
#include "ui/ui_develop.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_develop_crop_mode(void);
void ui_develop_set_rect(APP_STATE *state, float x, float y, float w, float h);

#ifdef __cplusplus
}
#endif
