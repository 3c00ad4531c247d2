/* Reading and checking a plug-in's descriptor. A descriptor of an older
   version is shorter than VREL_PLUGIN and may end at the end of mapped
   memory, so its fields are read one by one, only those its version has. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vrel_plugin.h"

/* The host's copy of a descriptor: fields of later versions stay zero. */
typedef struct PLUGIN_DESC {
    int abi;
    const char *id;
    const char *name;
    const char *summary;
    const char *author;
    const char *version;
    int param_count;
    const VREL_PLUGIN_PARAM *params;
    int text_count;
    const VREL_PLUGIN_TEXT *texts;
    int stage;
    VREL_PLUGIN_APPLY apply;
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
} PLUGIN_DESC;

/* Bytes a descriptor of this version (2 to 7) has; 0 for another. */
size_t plugin_desc_size(int version);

/* Checks the descriptor a plug-in answered when asked for `asked`, in the
   order whose first failure decides, and fills `copy` with the fields that
   version has. 0 when usable; -1 with the reason text in `reason`. */
int plugin_check(const VREL_PLUGIN *descriptor, int asked, PLUGIN_DESC *copy, char *reason, size_t size);
