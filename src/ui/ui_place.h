/* Where a window of the shell opens: centred on the display size the
   toolkit holds, its left and top edges kept on the display. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Centres `window`, keeping its size; nothing for an unknown window. */
void ui_place_centred(APP_STATE *state, int window);

#ifdef __cplusplus
}
#endif
