/* The Local and Regions sections of the panel: local corrections, regions
   and the brush. Their controls, and the tools they switch on the loupe,
   come with that work; until then both sections show only their headers. */
#include "ui/ui_adjust_private.h"

int adjust_local_build(APP_STATE *)
{
    return 0;
}

float adjust_local_layout(APP_STATE *, float offset)
{
    return offset;
}

float adjust_regions_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_local_sync(APP_STATE *) {}

void adjust_local_tick(APP_STATE *) {}
