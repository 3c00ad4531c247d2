/* Stand-in for the develop view's call whose Part has not landed: the crop
   tool's mode. */
#pragma once

#include "app/app_state.h"
#include "ui/ui_develop.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_develop_crop_mode(void);

#ifdef __cplusplus
}
#endif
