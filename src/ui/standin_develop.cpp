/* Stand-ins for the develop view's calls whose Parts have not landed. */
#include "ui/standin_develop.h"
#include "orv_gui.h"
#include "ui/ui_develop_private.h"

extern "C" int ui_develop_crop_mode(void) { return 0; }

// Until the loupe places the picture itself: the loupe fills the given rect
// and the picture is fitted into it again.
extern "C" void ui_develop_set_rect(APP_STATE *state, float x, float y, float w, float h)
{
    if (!state || dev.loupe < 0)
        return;
    orv_gui_widget_set_rect(state->gui, dev.loupe, x, y, w, h);
    develop_place_view();
}
