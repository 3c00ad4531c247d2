/* What the browser's files share: the one module record and the steps one
   file runs for another. Not for other modules. */
#pragma once

#include "catalog/catalog_query.h"
#include "orv_gui.h"
#include "orv_gui_grid.h"
#include "orv_gui_tree.h"
#include "app/vrel_jobs.h"
#include "orv_hash.h"
#include "ui/ui_browser.h"

#define BROWSER_MAX_COLLECTIONS 64
#define BROWSER_MAX_EXPANDED 64
#define BROWSER_PATH_SIZE 1024

/* One folder known to the tree. */
typedef struct FOLDER_NODE {
    char path[BROWSER_PATH_SIZE];
    int row;       /* the tree's node index */
    int64_t mtime; /* when its subfolders were listed; 0: never */
    int64_t polled;
} FOLDER_NODE;

typedef struct BROWSER_STATE {
    int built;
    int window;
    /* folder tree */
    ORV_GUI_TREE *tree;
    int new_button, remove_button;
    FOLDER_NODE *nodes;
    int node_count, node_capacity;
    /* grid */
    int grid;
    ORV_GUI_CTX *ctx;
    /* filter bar */
    int rating_combo, scope_combo;
    CATALOG_COLLECTION collections[BROWSER_MAX_COLLECTIONS];
    int collection_count;
    int collections_loaded;
    int64_t expanded[BROWSER_MAX_EXPANDED];
    int expanded_count;
    int label_combo, flag_combo, camera_combo, lens_combo;
    int iso_text, aperture_text, shutter_text, search_text;
    int clear_button;
    /* size strip */
    int caption_time;
    int size_label, size_slider;
    int strip_shown;
    int resort_pending; /* RESORT_* bits */
    double next_resort; /* while indexing, re-sort no sooner than this */
    /* items */
    BROWSER_ITEM *items;
    uint64_t count;
    uint64_t hidden;
    uint64_t missing; /* items whose file is gone from its path */
    HASH_TABLE *index_asked;
    uint32_t index_generation;
    uint32_t refresh_generation;
    int metadata_arrived;
    double next_filtered_refresh;
    uint64_t cursor, chosen_count, anchor;
    int saved_choice_valid;
    char pending_path[BROWSER_PATH_SIZE];
    int pending_version;
    int64_t folder_id;
    char folder[BROWSER_PATH_SIZE];
    int grid_shown;
    EDIT_PARAMS clip;
    EDIT_COPY_MASK clip_mask;
    int clip_full;
    char status[256];
    int auto_outstanding;
    int jobs_running;
} BROWSER_STATE;

extern BROWSER_STATE br;

/* ui_browser.cpp */
int browser_absolute_folder(const char *path, char *out, size_t size);
const char *browser_absolute_file(const char *path);
void browser_compose_status(APP_STATE *state);
void browser_set_pending_open(void);
void browser_refresh_keeping_selection(APP_STATE *state);
/* Opens the open folder again keeping the cursor's item, else putting it on
   `path` (chosen alone when `choose`), else on the first item. */
void browser_rescan_in_place(APP_STATE *state, const char *path, int version, int choose);
float browser_scale(APP_STATE *state);

/* ui_browser_grid.cpp */
int browser_build_size_strip(APP_STATE *state);
int browser_build_grid(APP_STATE *state);
void browser_apply_cell_size(APP_STATE *state);
/* An open folder with no photographs at all, rather than all hidden. */
bool browser_folder_is_empty(void);
/* What the grid says when it shows nothing. */
const char *browser_empty_text(void);
void browser_queue_index(APP_STATE *state, const CATALOG_ENTRY *entry);
void browser_mark_stale(APP_STATE *state);
void browser_take_thumb_result(APP_STATE *state, JOB_RESULT *result);
void browser_drop_index_table(void);
void browser_on_sidecar_changed(const char *photo_path, void *user);
int browser_sidecars_changed(void);

/* ui_browser_choice.cpp */
void browser_attach_click(ORV_GUI_GRID_CALLBACKS *callbacks);
/* Opens the pending photograph, if any, in the develop view; 1 when it tried. */
int browser_take_pending_open(APP_STATE *state);

/* ui_browser_filter.cpp */
int browser_build_filter_bar(APP_STATE *state);
void browser_read_filter_scope(APP_STATE *state, CATALOG_FILTER *filter, int with_widgets);
void browser_fill_camera_filters(APP_STATE *state);
void browser_reload_collections(APP_STATE *state);
/* Every filter widget back to "any", without a refresh. */
void browser_clear_filter_widgets(void);
/* The widths of `n` widgets sharing `room`: each its `natural` width when
   they fit; else each gives way in proportion to what it can spare above
   its `least`; below every least they all shrink by one factor. */
void browser_give_way(const float *natural, const float *least, int n, float room, float *out);

/* ui_browser_collections.cpp */
/* The idle tick's catching up while metadata arrives: at most once a second. */
void browser_refresh_filtered(APP_STATE *state);

/* ui_folders.cpp */
int browser_build_tree(APP_STATE *state);
void browser_build_tree_roots(APP_STATE *state);
int browser_reveal_folder(const char *path);
void browser_free_tree(void);
void browser_poll_tree(APP_STATE *state);
int browser_make_folder(APP_STATE *state, const char *path);
void browser_remove_confirmed(APP_STATE *state);

/* ui_browser_batch.cpp */
/* Refuses through the tasks window while a task of `kinds` (bit k for kind
   k) holds one of the listed items, or of the picked ones when `indices` is
   null; 1 when refused. */
int browser_held_refused(APP_STATE *state, const char *title, unsigned kinds, const uint64_t *indices, size_t n);

/* ui_browser_files.cpp */
/* Status "<before>n photograph(s)<after>", or `none` when n is 0. */
void browser_say_count(APP_STATE *state, int n, const char *before, const char *after, const char *none);

/* ui_browser_archive.cpp */
/* Counts a back-up or move result into its run; a move's rows follow its files. */
void browser_take_archive_result(APP_STATE *state, JOB_RESULT *result);
/* The idle tick's share: progress, and the summary of each run that ended. */
void browser_follow_archive_runs(APP_STATE *state);
/* Keeps the destination and asks whether to move the picked photographs there. */
void browser_ask_move(APP_STATE *state, const char *destination);

/* ui_browser_work.cpp */
/* Keys 50 to 53: HDR merge, time-lapse, image stack, delete; 1 when taken. */
int browser_work_key(APP_STATE *state, const ALLEGRO_EVENT *event);
/* Finished HDR merges and image stacks. */
void browser_take_work_result(APP_STATE *state, JOB_RESULT *result);
/* Why the grid wants sorting again: the user changed a capture time (the
   grid follows the cursor), or the index learned one. */
#define RESORT_CHANGED 1
#define RESORT_LEARNED 2
/* The idle tick's re-sort after capture times changed or were learned;
   while index results still arrive at most once a second. */
void browser_resort_if_due(APP_STATE *state);
