/* Stand-ins for the browser's calls whose Parts have not landed: its
   after-event hook (double click), the automatic-corrections taker and the
   re-sort after a capture-time change. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the chosen photographs (every shown one with `all`) to an export task; how many. */
int ui_browser_export_chosen(APP_STATE *state, int task, int all);

#ifdef __cplusplus
}
#endif
