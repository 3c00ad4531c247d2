/* The File metadata window: every tag of one photograph file as a Markdown
   page of tables, with a button that copies the page as plain text. Built
   once by the shell's window build; GUI thread only. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_meta_build(APP_STATE *state);
/* On the loupe's photograph when the loupe shows one, else on the grid's. */
void ui_meta_open(APP_STATE *state);
/* Builds the page for `path` (null or empty: none), centres, opens and
   focuses the window. */
void ui_meta_open_path(APP_STATE *state, const char *path);
void ui_meta_close(APP_STATE *state);
int ui_meta_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_meta_window(void);
/* Centres the window on the display, keeping its size. */
void ui_meta_relayout(APP_STATE *state);
/* The Markdown on view; null before the build. */
const char *ui_meta_shown_text(APP_STATE *state);

#ifdef __cplusplus
}
#endif
