/* The Info section of the panel: the photograph's facts and its editable
   metadata. Its fields come with that work; until then the section shows
   only its header. */
#include "ui/ui_adjust_private.h"

int adjust_info_build(APP_STATE *)
{
    return 0;
}

float adjust_info_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_info_sync(APP_STATE *) {}

void adjust_info_tick(APP_STATE *) {}
