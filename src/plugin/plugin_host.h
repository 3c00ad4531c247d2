/* The plug-in table: every plug-in file found, usable or refused with its
   reason, the program-wide switch of each, and the completion of a
   photograph's plug-in settings from the declared defaults.

   The table is rewritten only by plugin_host_load and plugin_host_unload on
   the GUI thread. Work that reads it or calls into a plug-in from other
   threads (runs, outlines, drags) holds the host's shared lock for the whole
   call; load and unload take it exclusively, so a library is never closed
   under a running apply. The lock is not recursive: the finders below take
   none and may be called while it is held. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "edit/edit_params.h"
#include "orv_module.h"
#include "vrel_plugin.h"

#define PLUGIN_HOST_MAX 32
#define PLUGIN_PATH_SIZE 512
#define PLUGIN_REASON_SIZE 512

typedef struct PLUGIN_ENTRY {
    char path[PLUGIN_PATH_SIZE];
    int usable;
    int enabled; /* read and written atomically: workers see a switch late, never torn */
    char reason[PLUGIN_REASON_SIZE];
    const VREL_PLUGIN *plugin; /* null for a refused file */
    int abi;
    /* Copies of the fields past version 2, zero where the version lacks them;
       nothing else may read those fields through `plugin`. */
    VREL_PLUGIN_OVERLAY overlay;
    VREL_PLUGIN_DRAG drag;
    int color_count;
    const VREL_PLUGIN_COLOR *colors;
    int pack_count;
    const VREL_PLUGIN_PACK *packs;
    const int *color_params;
    int colors_optional;
    uint32_t toggle_params;
    int max_instances;
    int text_flags[3];
    ORV_MODULE *module;
} PLUGIN_ENTRY;

/* Empties the table and fills it from data/plugins beside the program and
   plugins in the user's data folder; the number of usable entries. */
int plugin_host_load(void);
/* The same from the given folders, in order (tests use it directly). */
int plugin_host_load_from(const char *const *folders, int count);
/* Closes every library, empties the table, destroys the stamp cache. */
void plugin_host_unload(void);

int plugin_host_count(void);
PLUGIN_ENTRY *plugin_host_at(int index);
/* The first usable entry with exactly this id, or -1. */
int plugin_host_find(const char *id);
const char *plugin_host_extension(void);

void plugin_host_set_enabled(int index, int on);
/* 1 when the entry is switched on; safe on any thread. */
int plugin_host_entry_enabled(const PLUGIN_ENTRY *entry);
/* Switches off the ids of a comma-separated list (blanks trimmed). */
void plugin_host_apply_disabled(const char *list);
/* The ids of switched-off usable entries, comma-separated; ids that do not
   fit are left out with all after them. */
char *plugin_host_disabled_list(char *buffer, size_t size);

void plugin_host_fill_entry(EDIT_PLUGIN *instance, const PLUGIN_ENTRY *entry);
void plugin_host_fill_defaults(EDIT_PLUGIN *instance);

/* The shared side of the host lock. */
void plugin_host_hold(void);
void plugin_host_let_go(void);
