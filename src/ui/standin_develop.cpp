/* Stand-ins for the develop view's calls that have not landed. */
#include "ui/standin_develop.h"

#include "ui/ui_develop_private.h"

extern "C" int ui_develop_crop_mode(void) { return 0; }
/* The pick is armed while a picture is open; the loupe does the rest. */
extern "C" void ui_develop_set_pick_white(APP_STATE *, int on)
{
    dev.pick_white = on && ui_develop_has_image();
}
extern "C" int ui_develop_pick_white_mode(void)
{
    return dev.pick_white;
}
