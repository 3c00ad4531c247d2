/* Edit presets: named global adjustments (no crop, local corrections or
   plug-ins) stored as ".vrel-preset" files in the settings folder. */
#pragma once

#include <stddef.h>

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
/* Why a name cannot be a preset's, in a few words ("a name cannot hold a
   slash (/)"); null for a name that can. */
const char *preset_name_problem(const char *name);
/* A typed name as it is saved: blanks at both ends dropped, into out (at
   least 64 bytes). Null, or why it cannot be a preset's name. */
const char *preset_name_trim(const char *typed, char *out, size_t size);
/* 1 when a preset of that name is stored (a file or a link there), else 0. */
int preset_exists(const char *name);

#ifdef __cplusplus
}
#endif
