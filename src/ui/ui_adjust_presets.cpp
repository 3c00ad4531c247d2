/* The Presets and History sections of the panel. Their controls come with
   the presets, history and snapshots work; until then both sections show
   only their headers. */
#include "ui/ui_adjust_private.h"

int adjust_presets_build(APP_STATE *)
{
    return 0;
}

float adjust_presets_layout(APP_STATE *, float offset)
{
    return offset;
}

float adjust_history_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_history_sync(APP_STATE *) {}

void adjust_history_tick(APP_STATE *) {}
