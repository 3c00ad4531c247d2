/* What the shell's sources share among themselves. */
#pragma once

#include "ui/ui_shell.h"

/* Every id of the record to -1. */
void shell_reset_ids(SHELL_STATE *shell);
/* Saves the settings now; 0, or -1 with the failure said on the status line. */
int shell_save_settings(APP_STATE *state);
/* "Open image..." after its chooser: opens the first of `count` chosen paths. */
void shell_open_chosen(APP_STATE *state, const char *path, size_t count);
/* The toolbar's menus, tasks button and progress label; 0 or -1. */
int shell_build_toolbar(APP_STATE *state, SHELL_STATE *shell);
/* A drag of divider 0, 1 or 2 to the boundary `p` on a display `width`
   wide, kept within the columns' minimums, into the column fractions. */
void shell_drag_divider(APP_STATE *state, int divider, float p, float width);
