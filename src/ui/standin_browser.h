/* Stand-ins for the browser's calls whose Parts have not landed: its
   after-event hook (double click), the automatic-corrections taker and the
   re-sort after a capture-time change, and the edits over a selection, which
   until they land act on the open photograph alone. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_browser_auto_done(APP_STATE *state, JOB_RESULT *result);
void ui_browser_capture_time_changed(APP_STATE *state);
/* Non-zero, with the refusal shown, while a move holds the chosen photographs. */
int ui_browser_refuse_moving(APP_STATE *state, const char *what);
/* Adds the chosen photographs (every shown one with `all`) to an export task; how many. */
int ui_browser_export_chosen(APP_STATE *state, int task, int all);
/* Applies a change to the edit of every chosen photograph, with the change
   kind `origin`; how many were written. */
int ui_browser_edit_selection(APP_STATE *state, void (*change)(EDIT_PARAMS *edit, void *user), void *user,
                              int origin);
int ui_browser_edit_selection_at(APP_STATE *state, void (*change)(EDIT_PARAMS *edit, const char *path, void *user),
                                 void *user, int origin);

#ifdef __cplusplus
}
#endif
