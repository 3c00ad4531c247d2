/* How one row of the Tasks window shows a task, worked out from its copy
   alone so that it can be checked without a window. */
#pragma once

#include "app/task.h"

typedef struct UI_TASKS_ROW_LOOK {
    char name[160]; /* the full name, before it is cut to the label */
    float value;    /* the bar's filled share */
    char bar[160];  /* the text over the bar */
    const char *state;
    int held; /* the Pause button reads "Resume" */
    int pause_shown, pause_enabled;
    int stop_shown, stop_enabled;
    int arrows_shown, arrows_enabled;
    int photos_shown, photos_enabled;
} UI_TASKS_ROW_LOOK;

void ui_tasks_row_look(const TASK_INFO *info, UI_TASKS_ROW_LOOK *look);
/* The first task shown for a wish and n tasks: the last page stays full. */
int ui_tasks_clamp_first(int first, int n);
