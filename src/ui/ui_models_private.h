/* What the Models window shows of a catalogue row, apart from the window,
   for its tests. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "model/model_store.h"

/* The list's height in rows for a catalogue of n models. */
int ui_models_list_rows(int n);
/* The id of an unfinished export whose running item's model is `id`, or one
   of whose waiting edits names it (its copy into `out` when given); else 0. */
int model_needed_by_export(const char *id, TASK_INFO *out);
