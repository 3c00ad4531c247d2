/* The Export window's record, shared by its two files: the window, its
   fields and presets (ui_export.cpp), and starting, following and reporting
   exports and the editor's export (ui_export_run.cpp). */
#pragma once

#include <stddef.h>

#include "app/app_state.h"
#include "app/task.h"
#include "export/export_settings.h"

#define EX_ROW_LABELS 15

struct EX_STATE {
    int built = 0;
    int window = -1;
    int preset_combo = -1, preset_name = -1, preset_save = -1, preset_delete = -1;
    int format_combo = -1, quality_slider = -1, encoding_first = -1, encoding_second = -1, bits_combo = -1;
    int colours_combo = -1, resize_combo = -1, size_field = -1, sharpen_combo = -1, amount_combo = -1;
    int folder_field = -1, browse_button = -1, ask_box = -1, name_field = -1, exists_combo = -1;
    int all_shown_box = -1;
    int marks_label = -1, marks_setup = -1, skip_own_box = -1;
    int result_label = -1, go_button = -1, stop_button = -1, close_button = -1;
    int encoding_format = -1;
    EXPORT_SETTINGS stored = {};
    int shown_count = -1;
    int last_task = 0;
    int denoise_task = 0;
    int effect_refused = 0;
    double progress_time = 0;
    char last_result[256] = "";
    char first_failure[256] = ""; /* the last export's first failed photograph and why */
    char first_remark[256] = "";  /* its first photograph written with a remark ("name: what") */
    char start_folder[1024] = "";
    int row_labels[EX_ROW_LABELS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int row_label_count = 0;
    int gamuts = 4; /* colour spaces that can be written, from sRGB on */
    int syncing = 0;
};

extern EX_STATE EX;

/* The widgets read into settings, starting from `stored`. */
void ex_read_settings(APP_STATE *app, EXPORT_SETTINGS *out);
/* The window as it was built: the default settings shown, the size field
   empty. The window lives for the whole program; its tests start from this. */
void ex_show_built(APP_STATE *app);
/* The photograph an export would take when it is not the browser's: 1 when
   the export takes the browser's photographs. */
int ex_from_browser(APP_STATE *app);
/* The path the chooser starts from: the browser's selected path, or the
   open photograph's. */
const char *ex_photo_path(APP_STATE *app);
void ex_set_result(APP_STATE *app, const char *text);
/* The title's count, written when it changed or when forced. */
void ex_show_count(APP_STATE *app, int force);
/* The shell's progress area: a running export's line, else the last result. */
void ex_show_progress(APP_STATE *app);
void ex_export_pressed(int widget, void *data);
void ex_stop_pressed(int widget, void *data);

/* Pure texts, tested without a window. `ahead` counts the ordered tasks
   running or paused before this one. */
void ex_progress_text(const TASK_INFO *info, int ahead, char *out, size_t size);
/* The summary of an ended task: 1 written (finished), 2 (stopped), else 0
   (still running: nothing written). */
int ex_summary_text(const TASK_INFO *info, int effect_refused, char *out, size_t size);
/* The summary followed by the first failure ("name: reason") and how many
   others failed; without a first failure, that the log says why. */
void ex_failure_text(const char *summary, const char *first, int failed, char *out, size_t size);
/* "Compression %d%s" for a PNG level. */
void ex_png_level_text(int level, char *out, size_t size);
