/* The Copy settings window: which settings of one photograph a copy or a
   sync carries. In copy mode it fills the browser's settings clipboard; in
   sync mode it writes the ticked settings onto the other chosen photographs
   and holds the auto-sync switch. Built once by the shell; GUI thread only. */
#pragma once

#include "app/app_state.h"
#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_paste_build(APP_STATE *state);
/* Opens in copy mode ("Copy") or in sync mode ("Sync", with auto sync). */
void ui_paste_open(APP_STATE *state);
void ui_paste_open_sync(APP_STATE *state);
void ui_paste_close(APP_STATE *state);
int ui_paste_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_paste_window(void);
/* Centres the window on the display, keeping its size. */
void ui_paste_relayout(APP_STATE *state);
/* The view: simple (0) or advanced (1); a change is saved in the settings. */
void ui_paste_set_advanced(APP_STATE *state, int on);
int ui_paste_advanced(void);
/* The selection being edited (null before the build), and the groups it
   covers whole for the source edit. */
const EDIT_COPY_MASK *ui_paste_mask(void);
int ui_paste_groups(void);

#ifdef __cplusplus
}
#endif
