/* Calls the develop view makes into the browser, which is built beside it.
   Stand-ins with the browser's signatures until the two are put together. */
#pragma once

#include <stddef.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exposure as one line: "ISO %.0f", "f/%.1f" and "1/%.0fs" (or "%.3gs"
   for a second and longer) joined by two spaces. */
void ui_browser_exposure_text(float iso, float aperture, float shutter, char *text, size_t size);
/* The grid sorts again on its next tick. */
void ui_browser_capture_time_changed(APP_STATE *state);

#ifdef __cplusplus
}
#endif
