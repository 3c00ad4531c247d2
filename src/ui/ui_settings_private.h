/* What the Settings window's files share: the control ids and the steps
   that follow a chooser, which tests drive directly. */
#pragma once

#include <stddef.h>

#include "app/app_settings.h"
#include "app/app_state.h"

#define SETTINGS_OLD_DIR_SIZE 1024

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SETTINGS_IDS {
    int built;
    int window;
    float full_w, full_h; /* the size the whole window wants, title bar included */
    float foot_y;         /* where the note and Close lie when the window is whole */
    int accel, theme, threads, io_threads;
    int delete_full, delete_permanently, preserve_zoom, lens_auto, gamut;
    int thumb_size, thumb_kind, loupe, quality, demosaic_view, demosaic_export;
    int step_label[APP_SETTINGS_UNITS], step[APP_SETTINGS_UNITS];
    int max_mb, max_days, preview_edge, prefill, develop_keep;
    int cache_dir, cache_browse, cache_clear, cache_delete_old;
    int write_xmp, external_editor, dng_converter;
    int import_profiles, import_dcp, import_icc;
    int profile_source, fetch;
    int proof_profile, proof_browse, proof_intent, proof_gamut;
    int display_mode, display_profile, display_browse;
    int note, close;
    char old_cache_dir[SETTINGS_OLD_DIR_SIZE];
} SETTINGS_IDS;

SETTINGS_IDS *settings_ids(void);

/* The thumbnail-kind texts and the quality note; the backend note. */
void say_quality(APP_STATE *state);
void refresh_settings_state(APP_STATE *state);
void settings_note(APP_STATE *state, const char *text);
/* A slider step as the window prints it: "%.3f" without trailing zeros. */
void settings_step_text(double step, char *out, size_t size);
/* The unit's step in force: the user's when above 0, else the default. */
double settings_step_of(const APP_SETTINGS *settings, int unit);

/* Every field and the controls read on closing, from the settings in force. */
void settings_show_in_force(APP_STATE *state);
/* The steps after each chooser, and the cache folder from its field: 0, or
   -1 when the folder was refused (said in the note, the field and the cache
   left as they were). */
int settings_apply_cache_dir(APP_STATE *state);
void settings_cache_chosen(APP_STATE *state, const char *path);
void settings_proof_chosen(APP_STATE *state, const char *path);
void settings_display_chosen(APP_STATE *state, const char *path);
/* `which`: 0 camera profiles, 1 DCP, 2 camera ICC. */
void settings_import_from(APP_STATE *state, int which, const char *folder);
void settings_apply_proof(APP_STATE *state);

/* Callbacks. */
void on_cache_browse(int widget, void *state);
void on_cache_clear(int widget, void *state);
void on_cache_delete_old(int widget, void *state);
void on_import_profiles(int widget, void *state);
void on_import_dcp(int widget, void *state);
void on_import_icc(int widget, void *state);
void on_fetch_profiles(int widget, void *state);
void on_proof_browse(int widget, void *state);
void on_display_browse(int widget, void *state);
void on_display_chosen(int widget, int index, void *state);

#ifdef __cplusplus
}
#endif
