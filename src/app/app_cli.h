/* The command line: options, at most one file or folder, the usage text and
   the version. Parsed once into a plain record that the application state
   copies whole. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_CLI_PATH_SIZE 4096

typedef struct APP_OPTIONS {
    int32_t accel;         /* 0 auto, 1 cpu, 2 opencl */
    int32_t opencl_never;
    int32_t threads;       /* 0 to 4096; 0 derives it */
    int32_t accel_given;   /* the settings' choice is then not used */
    int32_t threads_given;
    int32_t verbosity;     /* 0 to 7 */
    int32_t any_selftest;
    char shot_file[APP_CLI_PATH_SIZE];
    char parity_folder[APP_CLI_PATH_SIZE];
    /* One flag per self-test switch: test_export_run is --selftest-export-run. */
    int32_t test_about;
    int32_t test_shortcuts;
    int32_t test_tree;
    int32_t test_selection;
    int32_t test_keys;
    int32_t test_buttons;
    int32_t test_routing;
    int32_t test_paste;
    int32_t test_menu;
    int32_t test_clipping;
    int32_t test_export;
    int32_t test_preview;
    int32_t test_zoomed;
    int32_t test_cropbar;
    int32_t test_tasks;
    int32_t test_panes;
    int32_t test_workspace;
    int32_t test_regions;
    int32_t test_copies;
    int32_t test_copyall;
    int32_t test_queue;
    int32_t test_export_run;
    int32_t test_levels;
    int32_t test_straighten;
    int32_t test_hsl;
    int32_t test_search;
    int32_t test_order;
    int32_t test_editor;
    int32_t test_proof;
    int32_t test_hdr;
    int32_t test_notify;
    int32_t test_stack;
    int32_t test_backup;
    int32_t test_claims;
    int32_t test_dialogs;
    int32_t test_async;
    int32_t test_sliders;
    int32_t test_plugins;
    int32_t test_cursors;
    int32_t test_huekeep;
    int32_t test_settings;
    int32_t test_help;
    int32_t test_held;
    int32_t test_sheet;
    int32_t test_timelapse;
    int32_t theme;         /* palette number, -1 for none */
    char open_path[APP_CLI_PATH_SIZE];
} APP_OPTIONS;

#define APP_CLI_GO_ON 0
#define APP_CLI_EXIT_OK 1   /* help or version printed: exit status 0 */
#define APP_CLI_EXIT_FAIL 2 /* a refusal printed on standard error: exit status 1 */

/* Resets `options` to the defaults first, then reads argv[1..argc-1]. */
int app_cli_parse(int argc, char **argv, APP_OPTIONS *options);
void app_cli_defaults(APP_OPTIONS *options);
/* On standard output; `program` names the program in the "Usage:" line. */
void app_cli_usage(const char *program);
const char *app_cli_accel_name(int value);

#ifdef __cplusplus
}
#endif
