/* The Contact sheet and Web gallery windows: they collect the options of a
   sheet or a gallery of the photographs chosen in the grid, remember them
   and hand over to the shell, which asks where the result goes. Built
   together once by the shell, closed; GUI thread only. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, on a failed widget or a second call. */
int ui_output_build(APP_STATE *state);
void ui_output_open_sheet(APP_STATE *state);
void ui_output_open_gallery(APP_STATE *state);
/* Closes both windows. */
void ui_output_close(APP_STATE *state);
/* 1 when either window is shown. */
int ui_output_is_open(APP_STATE *state);
void ui_output_relayout(APP_STATE *state);
/* The Web gallery window for a non-zero argument, else the Contact sheet's; -1 before the build. */
int ui_output_window(int gallery);

#ifdef __cplusplus
}
#endif
