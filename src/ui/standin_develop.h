/* Stand-ins for the develop view's calls that have not landed: the crop
   tool's mode and the white-balance pick. */
#pragma once

#include "app/app_state.h"
#include "ui/ui_develop.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_develop_crop_mode(void);
/* The white-balance pick on the photograph, on or off, and whether it is on. */
void ui_develop_set_pick_white(APP_STATE *app, int on);
int ui_develop_pick_white_mode(void);

#ifdef __cplusplus
}
#endif
