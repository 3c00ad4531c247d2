/* Stand-ins for what has not landed: the loupe's guides and uprights and
   the export's marks.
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

/* The loupe's guides and automatic uprights: no guides, nothing found. */
void ui_develop_set_guide_mode(APP_STATE *state, int on);
int ui_develop_guide_mode(void);
int ui_develop_auto_upright(APP_STATE *state);

#ifdef __cplusplus
}
#endif
