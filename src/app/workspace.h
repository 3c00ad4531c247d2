/* Workspaces: named arrangements of the main window. Three are built in
   (indices 0 to 2); up to 16 more live in the settings, numbered after them
   in the order they were saved. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WORKSPACE_BUILTIN 3
#define WORKSPACE_SAVED_MAX 16
#define WORKSPACE_NAME_SIZE 48

typedef struct WORKSPACE {
    char name[WORKSPACE_NAME_SIZE]; /* trimmed, 1 to 47 bytes */
    float folders;                  /* right edge of the folder column, share of the width */
    float thumbs;                   /* right edge of the thumbnail column */
    float panel;                    /* left edge of the adjustment panel */
    int32_t fold_folders;
    int32_t fold_thumbs;
    int32_t fold_panel;
    int32_t panel_sections;         /* bit set of the open panel sections */
    char panel_order[192];          /* empty: the standard order */
    int32_t panel_hidden;
    int32_t fold_preview;           /* the grid takes the photograph's room */
    int32_t grid_size;              /* 10 to 100; 0 leaves the grid as it is */
} WORKSPACE;

struct APP_SETTINGS;

int workspace_count(const struct APP_SETTINGS *settings);
int workspace_is_builtin(int index);
/* 0 with a copy in `out`, -1 for a null `out` or an index off the list. */
int workspace_get(const struct APP_SETTINGS *settings, int index, WORKSPACE *out);
/* The first workspace named exactly the trimmed `name`, built-in ones first; -1. */
int workspace_find(const struct APP_SETTINGS *settings, const char *name);
void workspace_clamp(WORKSPACE *workspace);
void workspace_capture(const struct APP_SETTINGS *settings, const char *name, WORKSPACE *out);
void workspace_apply(struct APP_SETTINGS *settings, const WORKSPACE *workspace);
/* The workspace's index in the list, or -1; one of the same name is replaced. */
int workspace_save(struct APP_SETTINGS *settings, const char *name);
int workspace_delete(struct APP_SETTINGS *settings, int index);

/* The window's three dividers brought into a usable order; the settings'
   own fractions follow the same rule. */
void workspace_fix_fractions(float *folders, float *thumbs, float *panel);

#ifdef __cplusplus
}
#endif
