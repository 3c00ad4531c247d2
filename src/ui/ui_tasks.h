/* The Tasks window: one row per task of the task list with its progress,
   state and the buttons that reorder, pause, stop it or list what it has not
   started; and the refusal notice of actions that must wait for a task.
   Built once by the shell's window build; GUI thread only. */
#pragma once

#include "app/app_state.h"
#include "app/task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_tasks_build(APP_STATE *state);
/* Centres, refreshes, opens and focuses the window. */
void ui_tasks_open(APP_STATE *state);
void ui_tasks_close(APP_STATE *state);
int ui_tasks_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_tasks_window(void);
/* Centres the window on the display, keeping its size. */
void ui_tasks_relayout(APP_STATE *state);
/* Refreshes the rows while the window is open. */
void ui_tasks_refresh(APP_STATE *state);
/* Takes away the ended tasks with nothing in flight. */
void ui_tasks_clear_finished(APP_STATE *state);
/* Tells the user that `action` was refused because `task` (may be null)
   still needs `what` (null reads "them"): the status line, the log and a
   message with a "Show the tasks" button. */
void ui_tasks_refuse(APP_STATE *state, const char *action, const TASK_INFO *task, const char *what);

#ifdef __cplusplus
}
#endif
