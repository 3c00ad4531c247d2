/* The Panel sections window: the order of the adjustment panel's sections
   and which of them are left out, both kept in the settings. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, on a failed widget or a second call. */
int ui_sections_build(APP_STATE *state);
/* Fills the list with its first row chosen, centres the window and opens it. */
void ui_sections_open(APP_STATE *state);
void ui_sections_close(APP_STATE *state);
int ui_sections_is_open(APP_STATE *state);
/* The window's id; -1 before the build. */
int ui_sections_window(void);
void ui_sections_relayout(APP_STATE *state);
/* Swaps the section at `position` of the order with the one `offset` places
   away; the new position, or -1 when either is outside the order. */
int ui_sections_move(APP_STATE *state, int position, int offset);
/* Leaves section `section` out of the panel (1) or puts it back (0). */
void ui_sections_set_hidden(APP_STATE *state, int section, int hidden);
/* The panel's own order, every section shown. */
void ui_sections_reset(APP_STATE *state);

#ifdef __cplusplus
}
#endif
