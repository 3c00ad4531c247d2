/* Stand-ins for the develop view's calls whose Parts have not landed:
   placement in the shell, the crop tool, the monitor profile and the soft
   proof. Nothing is placed, no crop is drawn, no proof is shown. */
#pragma once

#include "app/app_state.h"
#include "ui/ui_develop.h"

#ifdef __cplusplus
extern "C" {
#endif

void ui_develop_set_display_profile(APP_STATE *state);
int ui_develop_crop_mode(void);
void ui_develop_set_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_develop_set_proof(APP_STATE *state, int on);

#ifdef __cplusplus
}
#endif
