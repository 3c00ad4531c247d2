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

const char *const NOTICES[] = {"First notice", "Second notice"};

/* The dialog's title as shown; "" when it has none. */
const char *shown_title(APP_STATE *state)
{
    const int label = ui_confirm_label_widget(0);
    const char *text = label >= 0 ? orv_gui_label_get_text(state->gui, label) : nullptr;
    return text ? text : "";
}

int failed(const char *line)
{
    printf("%s\nnotify: FAILED\n", line);
    fflush(stdout);
    return 1;
}

} // namespace

extern "C" int selftest_notify(APP_STATE *state)
{
    ui_confirm_ask(state, "A question", "still being asked", "Go", nullptr, nullptr, nullptr, nullptr);
    ui_confirm_notify(state, "First notice", "told while the question was up");
    ui_confirm_notify(state, "Second notice", "told after the first");
    ui_shell_refresh(state);
    draw_frame(state);

    printf("notify: with a question up the window says \"%s\"\n", shown_title(state));
    if (!ui_confirm_is_open(state) || strcmp(shown_title(state), "A question") != 0)
        return failed("  FAIL: a notice replaced the question");

    for (const char *expected : NOTICES) {
        ui_confirm_close(state);
        ui_shell_refresh(state);
        draw_frame(state);
        const int open = ui_confirm_is_open(state);
        const char *title = shown_title(state);
        printf("notify: after closing, the window %s \"%s\"\n", open ? "says" : "is closed,", title);
        if (!open || strcmp(title, expected) != 0) {
            char line[128];
            snprintf(line, sizeof line, "  FAIL: \"%s\" did not come up in its turn", expected);
            return failed(line);
        }
    }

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
