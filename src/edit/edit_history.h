/* Undo history of one open photograph: up to 64 whole edits with a current
   position. Pushes of the same step kind fold into one step until sealed. */
#pragma once

#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EDIT_HISTORY_STATES 64

typedef struct EDIT_HISTORY EDIT_HISTORY;

EDIT_HISTORY *edit_history_new(const EDIT_PARAMS *start);
void edit_history_free(EDIT_HISTORY **h);
void edit_history_reset(EDIT_HISTORY *h, const EDIT_PARAMS *start);
int edit_history_push(EDIT_HISTORY *h, const EDIT_PARAMS *e, int kind);
void edit_history_seal(EDIT_HISTORY *h);
int edit_history_undo(EDIT_HISTORY *h, EDIT_PARAMS *out);
int edit_history_redo(EDIT_HISTORY *h, EDIT_PARAMS *out);
int edit_history_goto(EDIT_HISTORY *h, int index, EDIT_PARAMS *out);
int edit_history_depth(const EDIT_HISTORY *h);
int edit_history_position(const EDIT_HISTORY *h);
const EDIT_PARAMS *edit_history_state(const EDIT_HISTORY *h, int index);
const EDIT_PARAMS *edit_history_current(const EDIT_HISTORY *h);
int edit_history_can_undo(const EDIT_HISTORY *h);
int edit_history_can_redo(const EDIT_HISTORY *h);
int edit_history_serial(const EDIT_HISTORY *h);

#ifdef __cplusplus
}
#endif
