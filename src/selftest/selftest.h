/* The self-tests: end-to-end checks of the real program, chosen on the
   command line. A test drives the window by synthetic Allegro events handed
   to the main loop's own two handlers, waits for background work by pumping
   the jobs and tasks itself, judges by state and by the pixels of the drawn
   frame, and reports on standard output: lines beginning with its name and
   a colon, "  FAIL: " for each failed check, and a last line "ok", "FAILED"
   or "SKIP, " with a reason. Everything here runs on the GUI thread. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>
#include <stdint.h>

#include "app/app_state.h"
#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Choosing and running a test (selftest_run.cpp) ---- */

/* One row per test option, in the fixed order of precedence. */
typedef struct SELFTEST_TEST {
    const char *option; /* "--selftest-tree"; the value options end in '=' */
    const char *name;   /* the report's name: "tree" */
    int (*run)(APP_STATE *state);
    int writes_sidecars; /* the test may change a photograph's edit */
} SELFTEST_TEST;

/* The row of the test the options choose, else null for the normal run. */
const SELFTEST_TEST *selftest_chosen(const APP_OPTIONS *options);
/* Runs the chosen test with its sidecars kept and put back; the exit status. */
int selftest_run(APP_STATE *state, const SELFTEST_TEST *test);

/* ---- Kept sidecars (selftest_files.cpp) ---- */

typedef struct SELFTEST_KEPT SELFTEST_KEPT;
/* Reads the sidecars of up to 64 shown frames and of the open photograph
   (a link as its text, a file with its mode); null when the table cannot be
   made. */
SELFTEST_KEPT *selftest_keep_sidecars(APP_STATE *state);
/* 1 when every sidecar that exists was read whole. */
int selftest_kept_whole(const SELFTEST_KEPT *kept);
/* Closes the develop view, puts back what was read where it changed (a link
   as the same link, a file atomically with its own mode, never through a
   link), removes what the test made, leaves alone what could not be read;
   frees the table. */
void selftest_put_back_sidecars(APP_STATE *state, SELFTEST_KEPT **kept);

/* ---- Files and folders (selftest_files.cpp) ---- */

/* A new private folder (0700, never an existing one) named
   "<temp folder>/<name>-<unix time>-<i>"; 1 with its path, else 0 and "". */
int make_temp_dir(char *buffer, size_t size, const char *name);
/* The same under `folder` instead of the temporary-files folder. */
int make_private_dir_in(const char *folder, char *buffer, size_t size, const char *name);
/* 0 when every byte was copied and written, -1 otherwise. */
int copy_file(const char *from, const char *to);
/* Removes a folder's entries (one level) and then the folder; how many. */
int empty_and_remove(const char *folder);
/* Writes "not a photograph" (16 bytes) into a new file. */
void write_stub_file(const char *path);
/* Removes a file from the trash together with its trash record. */
void forget_trashed(const char *path);

/* ---- Synthetic input (selftest_input.cpp) ---- */

/* Event types as Allegro numbers them. */
enum { SELFTEST_KEY_CHAR = 11, SELFTEST_MOTION = 20, SELFTEST_DOWN = 21, SELFTEST_UP = 22 };
/* Key codes used by the tests. */
enum { SELFTEST_KEY_ENTER = 67, SELFTEST_KEY_HOME = 78, SELFTEST_KEY_LEFT = 82, SELFTEST_KEY_RIGHT = 83,
       SELFTEST_KEY_DOWN = 85 };

/* Shell, else toolkit: the road of the main loop; 1 when the shell took it. */
int selftest_deliver(APP_STATE *state, const ALLEGRO_EVENT *event);
void click_through(APP_STATE *state, int type, float x, float y);
int press_at(APP_STATE *state, int type, float x, float y);
void pointer_to(APP_STATE *state, float x, float y);
void send_event(APP_STATE *state, ALLEGRO_EVENT *event);
void press_key(APP_STATE *state, int keycode);
void press_key_mods(APP_STATE *state, int keycode, unsigned modifiers);
void press_key_at_focus(APP_STATE *state, int keycode);
int press_action(APP_STATE *state, int action);
int press_develop_action(APP_STATE *state, int action);
int press_develop_key(APP_STATE *state, const char *name, int *taken);
void double_click_at(APP_STATE *state, float x, float y);
void drag_between(APP_STATE *state, float x0, float y0, float x1, float y1);
int click_cell(APP_STATE *state, uint64_t cell, int direct);
int route_at(APP_STATE *state, int type, float x, float y);
void answer_yes(APP_STATE *state);
int pick_workspace_entry(APP_STATE *state, int n);
/* Right-clicks (x, y), opens the grid menu's Sort and presses `entry` there,
   after "Group" when `group` is set; 1 when the menu has closed after it. */
int pick_sort(APP_STATE *state, int group, const char *entry, float x, float y);
/* 1 when the shell left the press at the widget's centre to the toolkit. */
int press_reaches(APP_STATE *state, int widget, const char *label);
/* The name `press_reaches` prints for a claimant of the shell. */
const char *selftest_claimant_name(int claim);

/* ---- Waits (selftest_wait.cpp) ---- */

/* Takes one event within `seconds`; a job result goes to the router, any
   other event is dropped. 1 when an event came. */
int selftest_poll(APP_STATE *state, double seconds);
int wait_for_develop(APP_STATE *state, double seconds);
int open_developed(APP_STATE *state, const char *path);
int have_developed(APP_STATE *state);
/* `have_developed`, else the first shown frame opened and asked again. */
int have_developed_or_first(APP_STATE *state);
int wait_for_settled(APP_STATE *state);
void pump_until(APP_STATE *state, int (*predicate)(void), double deadline);
void run_task_out(APP_STATE *state, int task, char *label, size_t size, double seconds);
void pump_grid(APP_STATE *state);
/* Up to 120 s while a back up or move runs, then one browser tick. */
void wait_for_archive(APP_STATE *state);

/* ---- The `dialogs` table (selftest_run.cpp) ---- */

typedef struct SELFTEST_DIALOG {
    const char *title;
    void (*open)(APP_STATE *state);
    int (*window)(APP_STATE *state);  /* the window's id, -1 when none */
    int (*is_open)(APP_STATE *state);
    const char *close_label;
} SELFTEST_DIALOG;

/* The rows whose windows exist in this build. */
const SELFTEST_DIALOG *selftest_dialogs(int *count);

/* ---- Frame capture and pixel probes (selftest_pixels.cpp) ---- */

/* The main display's back buffer after one drawn frame, cloned and locked
   read-only with its bytes red, green, blue, alpha. */
typedef struct SELFTEST_CAPTURE {
    ALLEGRO_BITMAP *clone;
    ALLEGRO_LOCKED_REGION *lock;
    int width, height;
} SELFTEST_CAPTURE;

/* 1 with the capture locked; 0 when the clone or the lock failed. */
int selftest_capture(APP_STATE *state, SELFTEST_CAPTURE *capture);
void selftest_capture_release(SELFTEST_CAPTURE *capture);
/* The covered columns or rows of a span, in single precision, clipped to 0..limit. */
void selftest_span(float start, float length, int limit, int *first, int *end);

double rect_mean(APP_STATE *state, float x, float y, float w, float h);
int rect_rgb(APP_STATE *state, double rgb[3], float x, float y, float w, float h);
void preview_profile(APP_STATE *state, double bands[10]);
void photo_profile(APP_STATE *state, double bands[10]);
double spot_saturation(APP_STATE *state, float x, float y);
void preview_colour(APP_STATE *state, double grey[10], double spread[10]);
/* The preview's ten bands of grey and colour spread, once the view settles. */
typedef struct BANDS {
    double grey[10];
    double spread[10];
} BANDS;
void settled_bands(APP_STATE *state, BANDS *bands);
int press_widget(APP_STATE *state, int widget, float fraction);
/* Where along a slider of width `w` and handle radius `r` a value stands. */
float press_slider_fraction(float w, float r, float value);
void press_slider(APP_STATE *state, int slider, float value);
int copyall_open_on(APP_STATE *state, int entry);
void scroll_into_view(APP_STATE *state, int widget);

/* ---- Probes and fingerprints (selftest_probe.cpp) ---- */

/* While set, clipping_in_window also measures every entry of combo boxes
   and list boxes; an open combo box's list is measured whenever it is open. */
extern int clipping_lists;

int frame_is_lit(const char *path, double *mean);
int cursor_is(APP_STATE *state, const char *label, int shape, ALLEGRO_MOUSE_CURSOR *custom);
double colour_spread(double red, double green, double blue);
int clipping_in_window(APP_STATE *state, int window, const char *name);
int copyall_widget(APP_STATE *state, int kind, int index, int right_of_list);
int copyall_differs(const char *label, const EDIT_PARAMS *source, const EDIT_PARAMS *target);

/* Three paths and their edits, the first edit for the first path. */
typedef struct DEVSEL_SET {
    const char *paths[3];
    EDIT_PARAMS edits[3];
} DEVSEL_SET;
void devsel_put(EDIT_PARAMS *out, const char *path, const DEVSEL_SET *set);
int devsel_edit(const char *path, EDIT_PARAMS *out);
void plugins_off(APP_STATE *state, int flags[12]);
void plugins_back_on(APP_STATE *state, const int flags[12]);
/* h = h * 31 + byte over the covered pixels' bytes; 0 when it cannot be taken. */
uint64_t selftest_hash_rows(const SELFTEST_CAPTURE *capture, int x0, int y0, int x1, int y1);
uint64_t preview_fingerprint(APP_STATE *state);
uint64_t frame_fingerprint(APP_STATE *state);
const char *first_raw_path(void);
uint64_t cell_of(const char *path);
/* Clicks the frame's cell (Ctrl held with `toggle`) only where the grid shows
   it: `cell_of` answers 0 for a frame no longer shown, and clicking frame 0
   instead would judge the wrong one. Else prints a FAIL line; 1 when clicked. */
int click_shown(APP_STATE *state, const char *path, int toggle);
int last_export_task(void);

/* ---- Screen shot (selftest_shot.cpp) ---- */

int selftest_shot(APP_STATE *state, const char *path);
/* The first rows of the sample task list: an export of 128 frames, paused,
   and a gallery of one folder, running; their ids. */
void sample_tasks(int *first, int *second);

/* ---- Develop parity (selftest_parity.cpp) ---- */

#define PARITY_HASH_START 0x14650fb0739d0383ULL
/* FNV-1a from PARITY_HASH_START over trunc(v * 10000 +- 0.5) of `count` floats. */
uint64_t parity_fingerprint(const float *values, size_t count);
/* The fixed test edit, clamped. */
void parity_test_edit(EDIT_PARAMS *edit);
int selftest_parity(APP_STATE *state, const char *folder);

/* ---- Develop view and question tests (selftest_develop.cpp, selftest_notify.cpp) ---- */

int selftest_async(APP_STATE *state);
int selftest_held(APP_STATE *state);
int selftest_proof(APP_STATE *state);
/* The panel's levels and selective colour (selftest_colour.cpp). */
int selftest_levels(APP_STATE *state);
int selftest_hsl(APP_STATE *state);
int selftest_notify(APP_STATE *state);
/* HDR merge and image stack through their windows (selftest_merge.cpp). */
int selftest_hdr(APP_STATE *state);
int selftest_stack(APP_STATE *state);
/* The help window's pages and its key page (selftest_help.cpp). */
int selftest_help(APP_STATE *state);
/* The Export window worked as a user does (selftest_export.cpp). */
int selftest_export_run(APP_STATE *state);
/* An export queued from the grid and the grid's line (selftest_queue.cpp). */
int selftest_queue(APP_STATE *state);
/* The open frame handed to the external editor (selftest_editor.cpp). */
int selftest_editor(APP_STATE *state);

/* ---- Pointer and straighten tests (selftest_straighten.cpp) ---- */

int selftest_cursors(APP_STATE *state);
int selftest_straighten(APP_STATE *state);

/* ---- Copy and paste test (selftest_paste.cpp) ---- */

int selftest_paste(APP_STATE *state);
/* Every setting copied by every road (selftest_copyall.cpp). */
int selftest_copyall(APP_STATE *state);
/* A virtual copy made, edited and deleted (selftest_copies.cpp). */
int selftest_copies(APP_STATE *state);

/* The plug-in block's tests (selftest_plugins.cpp). */
int selftest_huekeep(APP_STATE *state);
int selftest_plugins(APP_STATE *state);

/* The regions test (selftest_regions.cpp). */
int selftest_regions(APP_STATE *state);

/* ---- Button row and claims tests (selftest_buttons.cpp) ---- */

int selftest_buttons(APP_STATE *state);
int selftest_claims(APP_STATE *state);

/* ---- Grid order and workspace tests (selftest_order.cpp, selftest_workspace.cpp) ---- */

int selftest_order(APP_STATE *state);
int selftest_workspace(APP_STATE *state);

/* ---- Selection, delete and folder removal (selftest_selection.cpp, selftest_delete.cpp) ---- */

int selftest_selection(APP_STATE *state);
/* Prints "  FAIL: " and the sentence, and counts one failure. */
void selftest_fail(int *failures, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* "<name>: ok" or "<name>: FAILED", flushed; the exit status, 0 or 1. */
int selftest_verdict(const char *name, int failures);
/* The delete part's failures, and 1 when the folders part failed. */
int selection_delete(APP_STATE *state);
int selection_folders(APP_STATE *state);

/* ---- Sliders and develop keys (selftest_sliders.cpp) ---- */

int selftest_sliders(APP_STATE *state);
/* The step a unit's sliders and keys move by: the user's, else the default. */
double selftest_unit_step(const APP_STATE *state, int unit);
/* The develop-key and selection groups; how many checks failed. */
int selftest_devkeys(APP_STATE *state);
int selftest_devsel(APP_STATE *state);

/* ---- Folder tree, search and back-up tests (selftest_tree.cpp, selftest_backup.cpp) ---- */

int selftest_tree(APP_STATE *state);
int selftest_search(APP_STATE *state);
int selftest_backup(APP_STATE *state);

/* Every window of the dialogs table closed three ways, and the quit question (selftest_dialogs.cpp). */
int selftest_dialogs_test(APP_STATE *state);
/* The question dialog's title (0) or text label as shown; "" when it has none. */
const char *selftest_confirm_label(APP_STATE *state, int which);
/* Ends a test that cannot go on: its FAIL line, then "<name>: FAILED"; 1. */
int selftest_end_failed(const char *name, const char *sentence);
/* The main window's panes (selftest_panes.cpp). */
int selftest_panes(APP_STATE *state);

/* ---- Keys and routing tests (selftest_keys.cpp, selftest_routing.cpp) ---- */

int selftest_keys(APP_STATE *state);
int selftest_routing(APP_STATE *state);
/* The key-character event of an action's first binding, no display; 0 when
   the action has no key (selftest_input.cpp). */
int selftest_action_event(const APP_STATE *state, int action, ALLEGRO_EVENT *event);

/* Every window's texts against their room (selftest_clipping.cpp). */
int selftest_clipping(APP_STATE *state);
/* The develop view's long end-to-end test (selftest_preview.cpp). */
int selftest_preview(APP_STATE *state);
/* Its zoom, bars, crop-bar and detach groups, into the second failure count;
   a SKIP of one ends them (selftest_preview_view.cpp). */
void preview_view_groups(APP_STATE *state, int *second);

#ifdef __cplusplus
}
#endif
