/* The colour tools of the panel: the curve editor and levels (Curve), the
   colour wheels and selective colour (Colour). They come with that work;
   until then Curve shows only its header and Colour only its rows. */
#include "ui/ui_adjust_private.h"

int adjust_colour_build(APP_STATE *)
{
    return 0;
}

float adjust_curve_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_colour_sync(APP_STATE *) {}
