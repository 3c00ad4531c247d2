/* Every persistent setting: one plain record and settings.json in the user's
   settings folder. Everything here runs on the GUI thread. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/workspace.h"
#include "edit/edit_params.h"
#include "export/export_settings.h"
#include "hdr/hdr_options.h"
#include "stack/stack_options.h"
#include "timelapse/timelapse_plan.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_SETTINGS_UNITS 7

typedef struct APP_SETTINGS {
    int32_t accel; /* 0 auto, 1 cpu, 2 opencl; stored by name */
    int32_t threads;
    char disabled_plugins[512]; /* plug-in identifiers, comma separated */
    char last_folder[1024];
    int32_t grid_sort;
    int32_t grid_group;
    int32_t grid_descending;
    int32_t grid_caption;
    int32_t grid_size;
    float folders; /* pane fractions of the window width */
    float thumbs;
    float panel;
    int32_t fold_folders;
    int32_t fold_thumbs;
    int32_t fold_panel;
    int32_t fold_preview;
    int32_t preserve_zoom;
    int32_t lens_auto_new;
    int32_t gamut_compress;
    int32_t detach_preview;
    int32_t detach_compare;
    char import_source[1024];
    char import_base[1024];
    char import_backup[1024];
    char import_pattern[128];
    WORKSPACE workspaces[WORKSPACE_SAVED_MAX];
    int32_t saved_workspaces;
    int32_t panel_sections;
    char panel_order[192];
    int32_t panel_hidden;
    int32_t delete_full_folders;
    int32_t delete_permanently;
    int32_t write_xmp;
    SHEET_SETTINGS contact_sheet;
    GALLERY_SETTINGS gallery;
    TIMELAPSE_SETTINGS timelapse;
    STACK_OPTIONS stack;
    int32_t theme;
    int32_t max_mb;
    int32_t max_days;
    int32_t preview_edge;
    int32_t thumb_edge;
    int32_t thumb_developed;
    int32_t demosaic_view;
    int32_t demosaic_export;
    int32_t loupe_edge;
    int32_t develop_keep;
    double slider_steps[APP_SETTINGS_UNITS]; /* 0: the unit's own step */
    int32_t prefill;
    char cache_folder[1024];
    char external_editor[1024];
    char dng_converter[1024];
    char ffmpeg[1024];
    char profile_source[1024];
    char models_source[1024];
    int32_t models_gpu;
    char models_backend[64];
    int32_t models_device;
    int32_t models_threads;
    int32_t models_optimise;
    int32_t models_log_level;
    char models_library[1024];
    char opencl_device[128];
    char lensfun_dir[1024];
    int32_t lensfun_strict;
    int32_t icc_intent_embedded;
    int32_t icc_intent_camera;
    int32_t icc_bpc;
    int32_t catalog_sync_full;
    int32_t download_timeout;
    char download_proxy[256]; /* may hold a password: never logged */
    char curl_program[1024];
    int32_t vsync; /* 0 the driver's choice, 1 on, 2 off */
    HDR_OPTIONS hdr;
    int32_t hdr_set;
    int32_t copy_advanced;
    EDIT_COPY_MASK copy_mask;
    int32_t copy_mask_set;
    char proof_profile[1024];
    int32_t proof_intent;
    int32_t proof_gamut;
    int32_t display_profile_mode;
    char display_profile[1024];
    int32_t io_threads;
} APP_SETTINGS;

void app_settings_defaults(APP_SETTINGS *settings);
/* The replacement rules that are not only the loader's; returns `settings`. */
APP_SETTINGS *app_settings_clamp(APP_SETTINGS *settings);
/* 0 read; -1 otherwise. Either way the record holds valid settings. A file
   that exists but is refused is kept beside itself before any save. */
int app_settings_load(APP_SETTINGS *settings);
/* 0 written (mode 0600), -1 otherwise; the record is not changed. While
   writes are held it writes nothing and answers 0. */
int app_settings_save(const APP_SETTINGS *settings);
/* Non-zero: no later save writes the file (a self-test's run must not
   replace the user's settings with the ones it set up). */
void app_settings_hold_writes(int hold);
/* The text form of load: what app_settings_load does after reading the file.
   0, or -1 when it is not JSON (the defaults are then in place). */
int app_settings_load_text(APP_SETTINGS *settings, const char *text, size_t length);

const char *app_settings_accel_name(int value);
int app_settings_accel_of_name(const char *name);
const char *app_settings_unit_key(int index);

struct MODEL_RUNTIME_CONFIG;
/* The model runtime's settings as the settings hold them. */
void app_settings_model_runtime(const APP_SETTINGS *settings, struct MODEL_RUNTIME_CONFIG *config);

#ifdef __cplusplus
}
#endif
