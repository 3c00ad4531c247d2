/* Temporary: the road of the main loop until the harness lands. */
#include "selftest/selftest.h"

#include "orv_gui.h"
#include "ui/ui_shell.h"

extern "C" int selftest_deliver(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (ui_shell_handle_event(state, event))
        return 1;
    if (state->gui)
        orv_gui_process_event(state->gui, *event);
    return 0;
}
