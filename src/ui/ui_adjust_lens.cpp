/* The lens profile (Optics), camera profile (Colour) and model noise
   reduction (Detail) blocks of the panel. They come with that work; until
   then those sections hold their rows alone. */
#include "ui/ui_adjust_private.h"

int adjust_lens_build(APP_STATE *)
{
    return 0;
}

float adjust_lens_layout(APP_STATE *, float offset)
{
    return offset;
}

float adjust_denoise_layout(APP_STATE *, float offset)
{
    return offset;
}

void adjust_lens_sync(APP_STATE *) {}
