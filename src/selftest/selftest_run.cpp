/* Which self-test a run makes, and the running of it between keeping the
   sidecars and putting them back. */
#include "selftest/selftest.h"

#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

namespace {

int run_parity(APP_STATE *state)
{
    return selftest_parity(state, state->options.parity_folder);
}

// The shot's own result is 0 or -1; a run ends with 0 or 1.
int run_shot(APP_STATE *state)
{
    return selftest_shot(state, state->options.shot_file) != 0;
}

// In the fixed order of precedence: the first one given runs. A test not
// built yet has no function; those that may change an edit are marked.
const SELFTEST_TEST tests[] = {
    {"--selftest-parity=", "parity", run_parity, 0},
    {"--selftest-tree", "tree", nullptr, 0},
    {"--selftest-selection", "selection", nullptr, 1},
    {"--selftest-keys", "keys", nullptr, 1},
    {"--selftest-buttons", "buttons", nullptr, 1},
    {"--selftest-routing", "routing", nullptr, 1},
    {"--selftest-huekeep", "huekeep", nullptr, 1},
    {"--selftest-regions", "regions", nullptr, 1},
    {"--selftest-copies", "copies", nullptr, 1},
    {"--selftest-copyall", "copyall", nullptr, 1},
    {"--selftest-queue", "queue", nullptr, 1},
    {"--selftest-export-run", "export-run", nullptr, 1},
    {"--selftest-levels", "levels", nullptr, 1},
    {"--selftest-straighten", "straighten", nullptr, 1},
    {"--selftest-hsl", "hsl", nullptr, 1},
    {"--selftest-search", "search", nullptr, 0},
    {"--selftest-order", "order", nullptr, 0},
    {"--selftest-editor", "editor", nullptr, 1},
    {"--selftest-proof", "proof", selftest_proof, 0},
    {"--selftest-hdr", "hdr", nullptr, 0},
    {"--selftest-notify", "notify", selftest_notify, 0},
    {"--selftest-stack", "stack", nullptr, 0},
    {"--selftest-backup", "backup", nullptr, 0},
    {"--selftest-shot=", "selftest-shot", run_shot, 0},
    {"--selftest-paste", "paste", nullptr, 1},
    {"--selftest-clipping", "clipping", nullptr, 0},
    {"--selftest-help", "help", nullptr, 0},
    {"--selftest-sliders", "sliders", nullptr, 1},
    {"--selftest-plugins", "plugins", nullptr, 1},
    {"--selftest-cursors", "cursors", nullptr, 1},
    {"--selftest-async", "async", selftest_async, 1},
    {"--selftest-dialogs", "dialogs", nullptr, 1},
    {"--selftest-claims", "claims", nullptr, 1},
    {"--selftest-panes", "panes", nullptr, 1},
    {"--selftest-workspace", "workspace", nullptr, 1},
    {"--selftest-held", "held", selftest_held, 0},
    {"--selftest-preview", "preview", nullptr, 1},
};

int32_t flag_of(const APP_OPTIONS *o, const char *option)
{
    static const struct {
        const char *option;
        int32_t APP_OPTIONS::*flag;
    } flags[] = {
        {"--selftest-tree", &APP_OPTIONS::test_tree},
        {"--selftest-selection", &APP_OPTIONS::test_selection},
        {"--selftest-keys", &APP_OPTIONS::test_keys},
        {"--selftest-buttons", &APP_OPTIONS::test_buttons},
        {"--selftest-routing", &APP_OPTIONS::test_routing},
        {"--selftest-huekeep", &APP_OPTIONS::test_huekeep},
        {"--selftest-regions", &APP_OPTIONS::test_regions},
        {"--selftest-copies", &APP_OPTIONS::test_copies},
        {"--selftest-copyall", &APP_OPTIONS::test_copyall},
        {"--selftest-queue", &APP_OPTIONS::test_queue},
        {"--selftest-export-run", &APP_OPTIONS::test_export_run},
        {"--selftest-levels", &APP_OPTIONS::test_levels},
        {"--selftest-straighten", &APP_OPTIONS::test_straighten},
        {"--selftest-hsl", &APP_OPTIONS::test_hsl},
        {"--selftest-search", &APP_OPTIONS::test_search},
        {"--selftest-order", &APP_OPTIONS::test_order},
        {"--selftest-editor", &APP_OPTIONS::test_editor},
        {"--selftest-proof", &APP_OPTIONS::test_proof},
        {"--selftest-hdr", &APP_OPTIONS::test_hdr},
        {"--selftest-notify", &APP_OPTIONS::test_notify},
        {"--selftest-stack", &APP_OPTIONS::test_stack},
        {"--selftest-backup", &APP_OPTIONS::test_backup},
        {"--selftest-paste", &APP_OPTIONS::test_paste},
        {"--selftest-clipping", &APP_OPTIONS::test_clipping},
        {"--selftest-help", &APP_OPTIONS::test_help},
        {"--selftest-sliders", &APP_OPTIONS::test_sliders},
        {"--selftest-plugins", &APP_OPTIONS::test_plugins},
        {"--selftest-cursors", &APP_OPTIONS::test_cursors},
        {"--selftest-async", &APP_OPTIONS::test_async},
        {"--selftest-dialogs", &APP_OPTIONS::test_dialogs},
        {"--selftest-claims", &APP_OPTIONS::test_claims},
        {"--selftest-panes", &APP_OPTIONS::test_panes},
        {"--selftest-workspace", &APP_OPTIONS::test_workspace},
        {"--selftest-held", &APP_OPTIONS::test_held},
        {"--selftest-preview", &APP_OPTIONS::test_preview},
    };
    if (strcmp(option, "--selftest-parity=") == 0)
        return o->parity_folder[0] != 0;
    if (strcmp(option, "--selftest-shot=") == 0)
        return o->shot_file[0] != 0;
    for (const auto &f : flags)
        if (strcmp(f.option, option) == 0)
            return o->*f.flag;
    return 0;
}

// The rows of windows that exist; the others join with their windows.
void open_tasks(APP_STATE *state)
{
    ui_tasks_open(state);
}
int tasks_window(APP_STATE *)
{
    return ui_tasks_window();
}
int tasks_open(APP_STATE *state)
{
    return ui_tasks_is_open(state);
}
void ask_nothing(APP_STATE *state)
{
    ui_confirm_ask(state, "Nothing is about to happen.", "The self test is asking.", "Go ahead", nullptr, nullptr,
                   nullptr, nullptr);
}
int confirm_window(APP_STATE *)
{
    return ui_confirm_window();
}
int confirm_open(APP_STATE *state)
{
    return ui_confirm_is_open(state);
}
void open_picker(APP_STATE *state)
{
    static const float white[4] = {1, 1, 1, 1};
    if (state->color_picker)
        orv_gui_color_picker_open((ORV_GUI_COLOR_PICKER *)state->color_picker, "Self test: Colour", white, nullptr,
                                  nullptr);
}
int picker_window(APP_STATE *state)
{
    return state->color_picker ? orv_gui_color_picker_window((ORV_GUI_COLOR_PICKER *)state->color_picker) : -1;
}
int picker_open(APP_STATE *state)
{
    return state->color_picker && orv_gui_color_picker_is_open((ORV_GUI_COLOR_PICKER *)state->color_picker);
}

const SELFTEST_DIALOG dialogs[] = {
    {"Tasks", open_tasks, tasks_window, tasks_open, "Close"},
    {"Confirm", ask_nothing, confirm_window, confirm_open, "Cancel"},
    {"Colour", open_picker, picker_window, picker_open, "Close"},
};

} // namespace

extern "C" const SELFTEST_TEST *selftest_chosen(const APP_OPTIONS *options)
{
    if (!options)
        return nullptr;
    for (const SELFTEST_TEST &t : tests)
        if (flag_of(options, t.option))
            return &t;
    return nullptr;
}

extern "C" int selftest_run(APP_STATE *state, const SELFTEST_TEST *test)
{
    if (!test->run) {
        printf("%s: FAILED, not built yet\n", test->name);
        fflush(stdout);
        return 1;
    }
    SELFTEST_KEPT *kept = selftest_keep_sidecars(state);
    int status;
    // Without a whole copy of every sidecar, an edit the test makes could not be undone.
    if (test->writes_sidecars && !selftest_kept_whole(kept)) {
        printf("%s: FAILED, the sidecars could not be kept\n", test->name);
        status = 1;
    } else {
        status = test->run(state) != 0;
    }
    fflush(stdout);
    selftest_put_back_sidecars(state, &kept);
    return status;
}

extern "C" const SELFTEST_DIALOG *selftest_dialogs(int *count)
{
    if (count)
        *count = (int)(sizeof dialogs / sizeof dialogs[0]);
    return dialogs;
}
