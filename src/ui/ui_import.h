/* The Import window: copies the photographs of a memory card or any folder
   into a folder per capture day, optionally with a checked backup copy and
   the export's name tokens. Each import is an Import task with one of eight
   slots here; its source is scanned by a job, then each photograph found is
   copied by a job. Built once by the shell's window build; GUI thread only. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_import_build(APP_STATE *state);
/* Fills the fields from the settings (`source`, when given, in place of the
   stored one; `start` is not used) and opens the window. */
void ui_import_open(APP_STATE *state, const char *source, int start);
void ui_import_close(APP_STATE *state);
int ui_import_is_open(APP_STATE *state);
/* Centres the window on the display, keeping its size. */
void ui_import_relayout(APP_STATE *state);
/* The task list's dispatch for Import tasks: the scan of the source until
   its result came back, then the copy of `path`. The job layer's answer, or
   -1 for a task without a slot. */
int ui_import_dispatch(int task, const char *path, int sequence);
/* A scan result (kind 20) of an import: its photographs become the task's
   items. Called by the router before the scan item is dropped. */
void ui_import_scanned(APP_STATE *state, JOB_RESULT *result);
/* 1 for an import scan or copy result (kind 20 or 12), else 0. */
int ui_import_handle_job(APP_STATE *state, JOB_RESULT *result);
/* Reports the imports that ended and the progress of the followed one. */
void ui_import_tick(APP_STATE *state);

/* Ids, -1 before the build. */
enum {
    UI_IMPORT_FROM = 0,
    UI_IMPORT_INTO,
    UI_IMPORT_BACKUP,
    UI_IMPORT_NAME,
    UI_IMPORT_BROWSE_FROM,
    UI_IMPORT_BROWSE_INTO,
    UI_IMPORT_BROWSE_BACKUP,
    UI_IMPORT_BACKUP_TICK,
    UI_IMPORT_STATUS,
    UI_IMPORT_GO,
    UI_IMPORT_STOP,
    UI_IMPORT_CLOSE,
    UI_IMPORT_WIDGETS
};
int ui_import_window(void);
int ui_import_widget(int which);
/* What a Browse button does once its chooser closed: `path` (null when
   nothing was chosen) into field UI_IMPORT_FROM, _INTO or _BACKUP. */
void ui_import_chosen(APP_STATE *state, int field, const char *path);

#ifdef __cplusplus
}
#endif
