/* What the grid's context menu shows for one opening, worked out without a
   window so that tests can read it; only ui_gridmenu.cpp and its tests use it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/app_state.h"

namespace gridmenu {

const int ACTIONS = 26;
const int SUBMENUS = 10;
const int GROUPS = 11;

enum Mode { FROM_GRID, VIEW_ONLY, FROM_LOUPE };

/* The action numbers the picks and the tables use. */
enum Action {
    OPEN_LOUPE = 0, COMPARE, EXPORT, COPY, COPY_SOME, PASTE, SYNC, APPLY_INFO, SHIFT_TIME, WRITE_XMP,
    VIRTUAL_COPY, COLLECTION_ADD, COLLECTION_REMOVE, SAVE_SMART, COLLECTION_DELETE, STACK, UNSTACK,
    EXTERNAL_EDIT, MERGE_HDR, BACK_UP, MOVE_TO, FIND_BURSTS, DELETE, OPEN_FOLDER, TIMELAPSE, IMAGE_STACK
};
enum Submenu { SUB_RATING, SUB_LABEL, SUB_FLAG, SUB_SETTINGS, SUB_METADATA, SUB_ORGANISE, SUB_EXPORTS, SUB_FILES, SUB_CAPTIONS, SUB_SORT };
/* Picks beyond the actions: a base plus the value. */
enum Pick { PICK_RATING = 100, PICK_LABEL = 110, PICK_FLAG = 120, PICK_CAPTION = 130, PICK_SORT = 140,
            PICK_DIRECTION = 150, PICK_GROUP = 160 };

struct Context {
    Mode mode = FROM_GRID;
    uint64_t chosen = 0;
    bool collection = false;
    int caption = 0, sort = 0, descending = 0, group = 0;
};

struct Look {
    bool action_shown[ACTIONS] = {};
    bool action_enabled[ACTIONS] = {};
    bool submenu_shown[SUBMENUS] = {};
    bool caption_checked[2] = {};
    bool sort_checked[2] = {};
    bool direction_checked[2] = {};
    bool group_checked[GROUPS] = {};
};

Look look_of(const Context &c);
/* The title line: the file name with one frame chosen, else the count. */
void title_of(char *out, size_t size, uint64_t chosen, const char *path);
/* Runs one pick (an action number or a mark, caption or order pick) as a
   click on its entry does. */
void run_pick(APP_STATE *state, int id);

} // namespace gridmenu
