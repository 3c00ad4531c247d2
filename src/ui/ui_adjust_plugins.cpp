/* The Plugins section of the panel: the plug-in settings block. Its
   controls come with the plug-in block's work; until then the section shows
   only its header. */
#include "ui/ui_adjust_private.h"

int adjust_plugins_build(APP_STATE *)
{
    return 0;
}

float adjust_plugins_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_plugins_sync(APP_STATE *) {}
