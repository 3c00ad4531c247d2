/* The Copy settings window's own files: what its boxes stand for and what
   a press on one does to the selection, as pure functions of the source
   edit, the selection and the plug-in table, so they are tested without a
   window. Only ui_paste*.cpp and their tests include this. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"

#define UI_PASTE_GROUPS 9
#define UI_PASTE_ROWS 20
#define UI_PASTE_LIST_PLUGINS 32

/* What a right-hand box stands for. */
enum {
    UI_PASTE_PACK = 1,
    UI_PASTE_ITEM = 2,
    UI_PASTE_REGIONS = 3,
    UI_PASTE_REGION = 4,
    UI_PASTE_PLUGIN = 5,
    UI_PASTE_PLUGIN_PACK = 6,
    UI_PASTE_VALUE = 7,
    UI_PASTE_TEXT = 8,
    UI_PASTE_COLOUR = 9,
    UI_PASTE_NO_REGIONS = 10,
};

typedef struct UI_PASTE_ROW {
    int kind;
    int index; /* item, region, pack or setting number; the first item of a kind-1 pack */
    int ticked;
    int enabled;
    char text[128];
} UI_PASTE_ROW;

/* A list entry: one of the nine groups, or a plug-in table index. */
typedef struct UI_PASTE_ENTRY {
    int group;  /* a group bit, 0 for a plug-in */
    int plugin; /* plug-in table index, -1 for a group */
} UI_PASTE_ENTRY;

/* White balance, Tone, Curves, Colour, Mixer, Detail, Optics, Local
   corrections, Crop and rotation. */
extern const int ui_paste_group_bits[UI_PASTE_GROUPS];

/* The plug-in table indexes that are switched on and have a descriptor,
   at most `capacity`; how many. */
int ui_paste_offered(int *table, int capacity);
/* The display name of an offered table entry, else "". */
const char *ui_paste_plugin_name(int plugin);
/* The source's first instance of the table entry's plug-in, else null. */
const EDIT_PLUGIN *ui_paste_instance(const EDIT_PARAMS *source, int plugin);
/* What the window ticks first: what the source changed, all of its regions
   and every instance it uses whole. */
void ui_paste_first_selection(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask);
/* "All": every item but the plug-ins, all regions, every instance whole. */
void ui_paste_select_all(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask);
/* 1 whole, -1 in part, 0 not; for a plug-in the source does not use, its
   entry's on state. */
int ui_paste_plugin_state(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, int plugin);
/* A group box or a simple-mode plug-in box pressed. */
void ui_paste_toggle_group(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, int group);
void ui_paste_toggle_plugin(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, int plugin);
/* The right-hand rows of an entry, at most UI_PASTE_ROWS; how many. */
int ui_paste_plan(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry,
                  UI_PASTE_ROW rows[UI_PASTE_ROWS]);
/* A right-hand box pressed. */
void ui_paste_press_row(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry,
                        const UI_PASTE_ROW *row);
/* The list's text of an entry: "[x] Tone", "[ ] Hue keep (not used: removes)". */
void ui_paste_entry_text(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry,
                         char *text, size_t size);
/* The status line after a copy or a sync. */
void ui_paste_copied_text(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, char *text, size_t size);
void ui_paste_synced_text(int settings, int frames, int auto_sync, char *text, size_t size);
/* The target label: "Copy from <name>" or "Sync <name> onto %zu other selected frame%s", the
   name cut between characters to at most 100 or 90 bytes. */
void ui_paste_target_text(int sync, const char *path, size_t others, char *text, size_t size);
