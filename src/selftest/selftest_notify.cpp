/* Self-test of the notices: they wait behind an open question and come up
   one after another as each is closed. */
#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_text.h"
#include "selftest/selftest.h"
#include "ui/ui_confirm.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// These titles stand in the order the notices are queued below. The loop compares them with what
// the window says, so a title changed here must change in the notify calls too.
const char *const NOTICES[] = {"First notice", "Second notice"};

} // namespace

extern "C" int selftest_notify(APP_STATE *state)
{
    // The question goes up first, so that both notices find a window already open and have to
    // wait.
    ui_confirm_ask(state, "A question", "still being asked", "Go", nullptr, nullptr, nullptr, nullptr);
    ui_confirm_notify(state, "First notice", "told while the question was up");
    ui_confirm_notify(state, "Second notice", "told after the first");
    ui_shell_refresh(state);
    draw_frame(state);

    printf("notify: with a question up the window says \"%s\"\n", selftest_confirm_label(state, 0));
    if (!ui_confirm_is_open(state) || strcmp(selftest_confirm_label(state, 0), "A question") != 0)
        return selftest_end_failed("notify", "a notice replaced the question");

    // Each pass closes what is open and expects the next title: the first closes the question and
    // looks for "First notice", the second closes that notice and looks for "Second notice".
    for (const char *expected : NOTICES) {
        ui_confirm_close(state);
        ui_shell_refresh(state);
        draw_frame(state);
        const int open = ui_confirm_is_open(state);
        const char *title = selftest_confirm_label(state, 0);
        printf("notify: after closing, the window %s \"%s\"\n", open ? "says" : "is closed,", title);
        if (!open || strcmp(title, expected) != 0) {
            char sentence[128];
            snprintf(sentence, sizeof sentence, "\"%s\" did not come up in its turn", expected);
            return selftest_end_failed("notify", sentence);
        }
    }

    // The second notice is still open here. Closing it empties the queue, so no window may be
    // left.
    int failures = 0;
    ui_confirm_close(state);
    ui_shell_refresh(state);
    draw_frame(state);
    if (ui_confirm_is_open(state)) {
        printf("  FAIL: the window came back with nothing to say\n");
        failures++;
    }
    printf("notify: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
