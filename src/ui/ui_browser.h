/* The browser: the photographs of one folder (or of every folder, or of a
   collection) as the catalog knows them, shown as a thumbnail grid beside a
   folder tree, with the filter bar above the grid. The catalog is the only
   source of what the grid shows. Everything here runs on the GUI thread;
   jobs reach it only as job results. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>
#include <stdint.h>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "app/vrel_jobs.h"
#include "edit/edit_params.h"
#include "hdr/hdr_options.h"
#include "stack/stack_masters.h"
#include "stack/stack_options.h"
#include "ui/ui_folders.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One cell of the grid: a whole catalog row and the cell's own state. */
typedef struct BROWSER_ITEM {
    CATALOG_ENTRY entry;
    ALLEGRO_BITMAP *bitmap; /* owned; null: none */
    int asked;              /* a thumbnail was asked for and no answer replaced it */
    int64_t edit_key;       /* the version's edit key when it was asked for */
    int failed;             /* the last answer came without a picture */
    int stale;              /* the bitmap no longer matches the edit */
    int chosen;
    int saved_choice;
    int stack_size;
    int stack_collapsed;
    int missing; /* the file was not at its path when the row was listed */
} BROWSER_ITEM;

/* Lifecycle and display. */
int ui_browser_build(APP_STATE *state, int window);
void ui_browser_close(void);
int ui_browser_open_folder(APP_STATE *state, const char *path);
/* Why the last ui_browser_open_folder failed, for the status line: the
   catalog's trouble (damaged, held by another program, missing), which the
   opening puts in the status itself, or "that folder could not be read". */
const char *ui_browser_open_failure(const APP_STATE *state);
void ui_browser_refresh(APP_STATE *state);
const char *ui_browser_status(void);
void ui_browser_exposure_text(char *buffer, size_t size, double iso, double aperture, double shutter);

/* Read accessors; each answers its failure value before the build. */
const char *ui_browser_folder(void);
uint64_t ui_browser_frame_count(void);
const char *ui_browser_selected_path(void);
int ui_browser_selected_version(void);
const char *ui_browser_cell_path(uint64_t index);
int ui_browser_cursor_entry(uint64_t *index, CATALOG_ENTRY *entry);
int ui_browser_cursor_edit(EDIT_PARAMS *edit);
int64_t ui_browser_index_of(int64_t id, int version);
int ui_browser_visible_paths(APP_STATE *state, const char **paths, int capacity);
int ui_browser_chosen_paths(APP_STATE *state, const char **paths, int capacity);
int ui_browser_visible_entries(CATALOG_ENTRY *entries, int capacity);
int ui_browser_selected_entries(CATALOG_ENTRY *entries, int capacity);
uint64_t ui_browser_export_count(int all);

/* The grid, its size strip and thumbnails. */
void ui_browser_set_grid_rect(APP_STATE *state, float x, float y, float w, float h);
float ui_browser_min_width(APP_STATE *state);
void ui_browser_set_grid_size(APP_STATE *state, int percent);
void ui_browser_set_grid_visible(APP_STATE *state, int visible);
void ui_browser_set_caption(APP_STATE *state, int on);
int ui_browser_reload_thumbs(APP_STATE *state);
int ui_browser_thumb_brightness(uint64_t index, double *brightness);
int ui_browser_thumb_edge(APP_STATE *state);
int ui_browser_columns(void);
int ui_browser_cell_centre(uint64_t index, float *x, float *y);
int ui_browser_grid_rect(float *x, float *y, float *w, float *h);
int ui_browser_scrollbar_showing(void);
int ui_browser_scrollbar_widget(void);
float ui_browser_scroll(void);
int ui_browser_size_widget(void);

/* The filter bar. */
void ui_browser_set_filter_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_browser_set_visible(APP_STATE *state, int visible);
void ui_browser_set_scope(APP_STATE *state, int all);
int ui_browser_search_widget(void);
int ui_browser_parse_range(const char *text, double *from, double *to);

/* Sort order, collections and stacks. `by` 1 sorts by capture time, else by
   name; `key` 1 to 10 groups. Collections act on the picked items. */
void ui_browser_set_order(APP_STATE *state, int by, int key, int descending);
/* The scope's collection id (0 outside one) and whether it is smart. */
int64_t ui_browser_current_collection(int *smart);
/* Names of the plain collections in catalog order; how many. */
int ui_browser_collection_names(char (*names)[64], int capacity);
/* Puts the picked items into the plain collection of that name, made when
   missing; how many went in, -1 for a smart one's name or an empty one. */
int ui_browser_collection_add(APP_STATE *state, const char *name);
/* Takes the picked items out of the shown plain collection; how many. */
int ui_browser_collection_remove(APP_STATE *state);
/* Saves the filter as a smart collection and shows it; 0, or -1. */
int ui_browser_save_smart(APP_STATE *state, const char *name);
/* Deletes the shown collection and goes back to "This folder"; 0, or -1. */
int ui_browser_collection_delete(APP_STATE *state);
/* Stacks the chosen items under the cursor's; how many, 0 for fewer than 2. */
int ui_browser_stack_chosen(APP_STATE *state);
/* A picked top dissolves its stack, a picked member leaves it; how many. */
int ui_browser_unstack_chosen(APP_STATE *state);
/* Opens or closes the cursor's stack; 0 when it is in none. */
int ui_browser_toggle_stack(APP_STATE *state);

/* Entry points of the main loop and the job-result router. */
int ui_browser_handle_job(APP_STATE *state, const ALLEGRO_EVENT *event);
int ui_browser_tick(APP_STATE *state);
/* Key characters the browser takes (cursor, choice and mark keys); 1 when taken. */
int ui_browser_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event);
/* After the toolkit took an event: a plain double click on the grid opens the cursor's photograph. */
void ui_browser_after_event(APP_STATE *state);

/* Choice, cursor and marks. A click's modifiers are plain flags; `mods` of a
   cursor move are a key's (Shift bit 0, Ctrl bit 1). Marks below their range
   (rating < 0, label < 0, flag < -1) mean no change. */
int ui_browser_click_cell(APP_STATE *state, uint64_t index, int ctrl, int shift);
void ui_browser_move_cursor(APP_STATE *state, int64_t delta, int mods);
void ui_browser_select_all(APP_STATE *state, int on);
uint64_t ui_browser_selection_count(void);
int ui_browser_cell_selected(uint64_t index);
/* Marks every picked item without toggling; how many were marked. */
int ui_browser_mark_chosen(APP_STATE *state, int rating, int label, int flag);
/* The chosen count, or every item when nothing is chosen. */
uint64_t ui_browser_chosen_count(APP_STATE *state);
/* Chooses exactly the version-0 items with these catalog ids; how many. */
int ui_browser_select_ids(APP_STATE *state, const int64_t *ids, int n);
/* The item alone chosen and the cursor; 0 when there is none. */
int ui_browser_choose_only(APP_STATE *state, const char *path, int version);
/* With that item among the chosen, how many others are chosen; else 0. */
uint64_t ui_browser_selected_other(APP_STATE *state, const char *path, int version);
/* Marks one item (catalog id and version) without toggling; 1 when found and marked. */
int ui_browser_mark_entry(APP_STATE *state, int64_t id, int version, int rating, int label, int flag);

/* Settings clipboard, sync, paste and edits over the choice. A change gets
   each photograph's edit (the develop view's live edit for the one open
   there) and may alter it in place; the edit is then written back. */
typedef void (*UI_BROWSER_EDIT_FN)(EDIT_PARAMS *edit, void *user);
typedef void (*UI_BROWSER_EDIT_AT_FN)(EDIT_PARAMS *edit, const char *path, void *user);
int ui_browser_edit_selection(APP_STATE *state, UI_BROWSER_EDIT_FN change, void *user, int origin);
int ui_browser_edit_selection_at(APP_STATE *state, UI_BROWSER_EDIT_AT_FN change, void *user, int origin);
int ui_browser_copy_groups(APP_STATE *state, int groups);
int ui_browser_copy_settings(APP_STATE *state);
int ui_browser_copy_mask(APP_STATE *state, const EDIT_COPY_MASK *mask);
int ui_browser_has_clipboard(void);
int ui_browser_clipboard_groups(void);
int ui_browser_paste_settings(APP_STATE *state, int all);
/* The paste of the keys and menus: onto one photograph at once, onto more
   after a question naming how many; the status line says what was done. */
void ui_browser_ask_paste(APP_STATE *state, int all);
int ui_browser_paste_to_loupe(APP_STATE *state);
int ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                    const EDIT_COPY_MASK *mask);
int ui_browser_apply_to_visible(APP_STATE *state, const EDIT_PARAMS *preset);
/* Sidecars the last paste, sync or edit over the choice could not write. */
int ui_browser_left_alone(void);
/* When the last one left any alone: 1 with "<lead> <done> of <all>, <k>
   failed. <first name>: <reason>" in `out`; else 0. */
int ui_browser_left_alone_text(const char *lead, int done, char *out, size_t size);
/* Non-zero, with the refusal shown, while a move holds the picked photographs. */
int ui_browser_refuse_moving(APP_STATE *state, const char *title);

/* Deleting, backing up, moving and virtual copies of the picked photographs. */
void ui_browser_ask_delete(APP_STATE *state);
/* Deletes without a question; how many photographs went (0 when refused). */
int ui_browser_delete_chosen(APP_STATE *state);
void ui_browser_ask_archive(APP_STATE *state, int move);
/* Backs up or moves the chosen photographs (every shown one when none is chosen) as a task; 0 or -1. */
int ui_browser_archive_to(APP_STATE *state, const char *destination, int move);
int ui_browser_archive_running(void);
/* A new virtual copy of the cursor's photograph: its version, or -1. */
int ui_browser_duplicate(APP_STATE *state);

/* HDR merges and image stacks started from the browser, and what they wrote. */
int ui_browser_merge_hdr(APP_STATE *state);
int ui_browser_hdr_start(APP_STATE *state, char *const *paths, size_t n, const HDR_OPTIONS *options);
/* `calibration` may be null: no calibration frames. */
int ui_browser_stack_start(APP_STATE *state, char *const *paths, size_t n, const STACK_OPTIONS *options,
                           const STACK_CALIB_SET *calibration);
int ui_browser_hdr_running(void);
int ui_browser_stack_running(void);
const char *ui_browser_hdr_file(void);
const char *ui_browser_stack_file(void);
/* Automatic-correction results (kind 18); 0 for every other kind. */
int ui_browser_auto_done(APP_STATE *state, JOB_RESULT *result);
/* Capture times changed: the grid re-sorts on its next tick. */
void ui_browser_capture_time_changed(APP_STATE *state);

/* Capture time, descriptive metadata, XMP sidecars and the export hand-off
   of the picked photographs; the picture files are never written. */
void ui_browser_ask_shift_time(APP_STATE *state);
/* Each file once; how many were shifted (0 for 0 seconds). */
int ui_browser_shift_time(APP_STATE *state, int64_t seconds);
void ui_browser_ask_apply_info(APP_STATE *state);
/* The cursor's artist, copyright, place and keywords onto the other picked photographs; how many. */
int ui_browser_apply_info(APP_STATE *state);
int ui_browser_write_xmp(APP_STATE *state);
/* Adds the picked photographs (every shown one with `all`) to an export task; how many. */
int ui_browser_export_chosen(APP_STATE *state, int task, int all);

#ifdef __cplusplus
}
#endif
