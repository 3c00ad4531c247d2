/* Stand-ins for what has not landed: the export's marks.
   Each answers "nothing there". */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_export.h"
#include "ui/ui_shortcuts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The export's marks over the photograph and in the panel's plug-in block. */
void ui_develop_set_export_marks(APP_STATE *state, const EDIT_PLUGIN *marks, int n, int skip_own);
int ui_adjust_edit_export_marks(APP_STATE *state);
void ui_adjust_export_marks_changed(APP_STATE *state);
/* The screen centre of plug-in outline i; 0 when none is shown. */
int ui_develop_plugin_handle(int i, float *x, float *y);

#ifdef __cplusplus
}
#endif
