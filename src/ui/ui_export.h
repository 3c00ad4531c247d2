/* The Export window: the options of an export, output presets, starting
   the export as a task and reporting its progress and result; the export's
   own watermarks ("marks"); and the external editor's export. Built once by
   the shell's window build; GUI thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>

#include "app/app_state.h"
#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_export_build(APP_STATE *app);
/* Closes the window when open; otherwise opens it with the count in its title. */
void ui_export_toggle(APP_STATE *app);
void ui_export_close(APP_STATE *app);
int ui_export_is_open(APP_STATE *app);
/* Identifiers; -1 before the build. */
int ui_export_window(void);
int ui_export_go_widget(void);
int ui_export_folder_widget(void);
int ui_export_ask_widget(void);
/* Centres the window and places its rows. */
void ui_export_relayout(APP_STATE *app);
/* The main loop's periodic work: the unanswered denoise question, the
   title's count and, once a second, the progress on the menu line. */
void ui_export_tick(APP_STATE *app);
/* Takes (and frees) the job results of export items; 0 for any other. */
int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Shows a text where the window reports an outcome; for the self-tests. */
void ui_export_test_result(APP_STATE *app, const char *text);
/* Forgets the last export's summary. */
void ui_export_clear_result(APP_STATE *app);
/* The progress text of an export task; empty when the task is unknown. */
void ui_export_progress_line(int task, char *out, size_t size);
/* The first min(count, max) marks; how many were copied (0 before build). */
int ui_export_marks(EDIT_PLUGIN *out, int max, int *skip_own);
/* Replaces the export's marks (count clamped to 0..4). */
void ui_export_set_marks(APP_STATE *app, const EDIT_PLUGIN *marks, int count);
/* 0 when the editor's export started, else -1 with the reason said. */
int ui_export_edit_externally(APP_STATE *app);
/* The last file written for the editor; empty when none. */
const char *ui_export_editor_file(void);
/* `folder` when it is a directory, else the directory of `photo` (written
   into buf) when that exists, else `fallback`. */
const char *ui_export_folder_start(const char *folder, const char *photo, const char *fallback, char *buf,
                                   size_t len);
/* Where the "..." chooser opens; null before build. */
const char *ui_export_browse_start(APP_STATE *app);
/* Asks for an export folder: 1 with it in `out`, else 0. */
int ui_export_ask_folder(APP_STATE *app, const char *folder, const char *photo, char *out, size_t out_len);

#ifdef __cplusplus
}
#endif
