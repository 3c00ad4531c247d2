/* The main window's shell: a toolbar, a content area with the browser's
   filter bar over four columns (folders, thumbnails, the photograph, the
   adjustment panel) and a status bar, all toolkit windows over the one
   display. Builds every other window at start-up, lays them out whenever the
   layout is dirty, folds columns to tabs and follows the dividers. Lengths
   are design pixels times the interface scale. GUI thread only; every
   accessor answers -1 (0 for questions) before the build. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHELL_COLUMNS 4

/* Design pixels. */
#define SHELL_TOOLBAR_H 30
#define SHELL_STATUS_H 22
#define SHELL_FOLDED_W 20
#define SHELL_MIN_COLUMN_W 90
#define SHELL_BAND_W 6

typedef struct SHELL_STATE {
    int toolbar, content, status, about;
    int file_menu, view_menu, workspace_menu;
    int settings;
    int plugins;
    int help_menu, tasks_button, progress;
    int dividers[3];
    int folds[SHELL_COLUMNS];
    int preview_fold;
    int placeholder;
    int status_left, status_right;
    int right_has_text;
    int preview;
    int built;
    float col_x[SHELL_COLUMNS], col_w[SHELL_COLUMNS];
    float col_top, col_h;
    char tasks_text[64];
    char view_key[4096 + 16];
    char view_status[256];
    int fetch_task;
} SHELL_STATE;

int ui_shell_build(APP_STATE *state);
void ui_shell_relayout(APP_STATE *state);
void ui_shell_detach_preview(APP_STATE *state, int on);
int ui_shell_preview_detached(APP_STATE *state);
/* 1 when the loupe is the view and its photograph can be seen: a workspace
   that folds the photograph leaves the view as it was. */
int ui_shell_loupe_shown(APP_STATE *state);
/* 0 toolbar, 1 content, 2 status bar, 3 about, 4 settings, 5 plug-ins, 6 photograph. */
int ui_shell_window(int kind);
/* Any output may be null; 0, or -1 before the build or for another index. */
int ui_shell_column_rect(int index, float *x, float *y, float *w, float *h);
int ui_shell_preview_fold_widget(void);
int ui_shell_workspace_menu(void);
/* Applies workspace `index`: 1, or 0 when there is none. */
int ui_shell_apply_workspace(APP_STATE *state, int index);
/* The toolbar's one entry callback, and the Workspace menu's opening. */
void on_menu_entry(int widget, int index, int tag, void *state);
void on_workspace_open(int widget, void *state);
/* "Open image...". */
void open_image(APP_STATE *state);
/* A native chooser: 1 with the first chosen path in `out` (up to 4095
   bytes) and the count chosen, else 0. */
int choose_paths(APP_STATE *state, const char *title, const char *patterns, int mode, char *out, size_t *count);
/* The save question's answer, the delete question and its answer. */
void on_workspace_named(APP_STATE *state, const char *name, void *user);
void ask_workspace_delete(APP_STATE *state, int index);
void on_workspace_delete(APP_STATE *state, void *user);
int ui_shell_help_menu(void);
/* 1 when the canvas point lies on a visible fold button. */
int over_fold_button(APP_STATE *state, float x, float y);
/* The columns' x and widths for a display `width` wide, from the settings,
   the fold flags and the columns' minimums. */
void shell_column_rects(APP_STATE *state, float x[SHELL_COLUMNS], float w[SHELL_COLUMNS], float width);
/* Folds or unfolds column 0 folders, 1 thumbnails, 2 the photograph, 3 the panel. */
void toggle_column(APP_STATE *state, int column);
/* The shell's callbacks, public so that their effect can be driven. */
void on_fold(int widget, void *state);
void on_divider(int widget, float ratio, void *state);

/* The shell's events; 1 when it took one. */
int ui_shell_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event);
void ui_shell_update_cursor(APP_STATE *state, const ALLEGRO_EVENT *event);
/* Who took the last pointer event: 0 none, 1 a divider, 2 the tone curve,
   4 the photograph, 5 a window, menu or dialog. */
int ui_shell_last_claim(void);
/* Opens the browser's cursor photograph in the loupe. */
void ui_shell_open_in_loupe(APP_STATE *state);

/* The status bar, the progress label, the tasks button and the quit request. */
/* Asks whether to quit; asked again while the question shows, quits at once. */
void ui_shell_request_quit(APP_STATE *state);
/* The question's answers: end the main loop; open the Tasks window. */
void on_quit_confirmed(APP_STATE *state, void *user);
void on_quit_show_tasks(APP_STATE *state, void *user);
void ui_shell_refresh(APP_STATE *state);
void ui_shell_set_progress(APP_STATE *state, const char *text);
int ui_shell_progress_widget(void);
int ui_shell_tasks_widget(void);
int ui_shell_status_widget(int which);
void ui_shell_tasks_sync(APP_STATE *state);
void on_tasks_button(int widget, void *state);
/* Reports of finished contact sheets (kind 19), galleries (4) and camera
   profile downloads (11). */
void ui_shell_sheet_done(APP_STATE *state, JOB_RESULT *result);
void ui_shell_gallery_done(APP_STATE *state, JOB_RESULT *result);
void ui_shell_profiles_done(APP_STATE *state, JOB_RESULT *result);

/* Contact sheets and galleries of the chosen photographs, exports by a named
   preset: started as tasks; every refusal is said and leaves no task. */
void ui_shell_run_contact_sheet(APP_STATE *state);
void ui_shell_run_gallery(APP_STATE *state);
void run_export_preset(APP_STATE *state, const char *name);

/* The shell's record, for its own sources and the tests. */
SHELL_STATE *ui_shell_state(void);

/* Open and focus the About, settings and plug-ins windows. */
void ui_shell_open_about(APP_STATE *state);
void ui_shell_open_settings(APP_STATE *state);
void ui_shell_open_plugins(APP_STATE *state);

#ifdef __cplusplus
}
#endif
