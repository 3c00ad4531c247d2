/* Edit presets: named global adjustments (no crop, local corrections or
   plug-ins) stored as ".vrel-preset" files in the settings folder. */
#pragma once

#include "edit/edit_params.h"
#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRESET_OK 0
#define PRESET_EBADNAME 1
#define PRESET_ENOENT 2
#define PRESET_EIO 3
#define PRESET_EFORMAT 4

/* The groups a preset carries: white balance to optics. */
#define PRESET_GROUPS 127

int preset_save(const char *name, const EDIT_PARAMS *e);
int preset_load(const char *name, EDIT_PARAMS *out);
void preset_apply(const EDIT_PARAMS *preset, EDIT_PARAMS *target);
void preset_from_edit(const EDIT_PARAMS *e, EDIT_PARAMS *out);
int preset_delete(const char *name);
/* Appends every preset name (new texts freed with free) to the list. */
int preset_list(LIST *list);
const char *preset_strerror(int code);

#ifdef __cplusplus
}
#endif
