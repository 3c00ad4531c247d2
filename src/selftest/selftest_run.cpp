/* Which self-test a run makes, and the running of it between keeping the
   sidecars and putting them back. */
#include "selftest/selftest.h"

#include <stdio.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"
#include "ui/ui_help.h"
#include "ui/ui_meta.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_output.h"
#include "ui/ui_sections.h"
#include "ui/ui_paste.h"

namespace {

// Turns the options into at most one self-test and runs it to a status of 0 or 1. selftest_chosen
// walks a fixed table and hands back the first test whose option was given; selftest_run takes
// that test, keeps the sidecars, calls its function and puts the sidecars back whatever the
// result. A second table describes dialogs by functions that open one, give its window and say
// whether it is open, and the small adapters before it give differing ui calls the same signature.
// Both tables are constant and static, so pointers into them stay good for the whole run.
int run_parity(APP_STATE *state)
{
    return selftest_parity(state, state->options.parity_folder);
}

// The shot's own result is 0 or -1; a run ends with 0 or 1.
int run_shot(APP_STATE *state)
{
    return selftest_shot(state, state->options.shot_file) != 0;
}

// A test option and the flag that gives it; the value options have none.
struct ROW {
    // selftest_chosen returns the address of this member, so the row must outlive the call; the
    // table being static sees to that.
    SELFTEST_TEST test;
    // A pointer to a member of APP_OPTIONS, so one table can name a different field in each row.
    // Null marks an option that carries a value, and given() then looks at a string instead.
    int32_t APP_OPTIONS::*flag;
};

// In the fixed order of precedence: the first one given runs. A test not
// built yet has no function; those that may change an edit are marked.
const ROW rows[] = {
    {{"--selftest-parity=", "parity", run_parity, 0}, nullptr},
    {{"--selftest-tree", "tree", selftest_tree, 0}, &APP_OPTIONS::test_tree},
    {{"--selftest-selection", "selection", selftest_selection, 1}, &APP_OPTIONS::test_selection},
    {{"--selftest-keys", "keys", selftest_keys, 1}, &APP_OPTIONS::test_keys},
    {{"--selftest-buttons", "buttons", selftest_buttons, 1}, &APP_OPTIONS::test_buttons},
    {{"--selftest-routing", "routing", selftest_routing, 1}, &APP_OPTIONS::test_routing},
    {{"--selftest-huekeep", "huekeep", selftest_huekeep, 1}, &APP_OPTIONS::test_huekeep},
    {{"--selftest-regions", "regions", selftest_regions, 1}, &APP_OPTIONS::test_regions},
    {{"--selftest-copies", "copies", selftest_copies, 1}, &APP_OPTIONS::test_copies},
    {{"--selftest-copyall", "copyall", selftest_copyall, 1}, &APP_OPTIONS::test_copyall},
    {{"--selftest-queue", "queue", selftest_queue, 1}, &APP_OPTIONS::test_queue},
    {{"--selftest-export-run", "export-run", selftest_export_run, 1}, &APP_OPTIONS::test_export_run},
    {{"--selftest-levels", "levels", selftest_levels, 1}, &APP_OPTIONS::test_levels},
    {{"--selftest-straighten", "straighten", selftest_straighten, 1}, &APP_OPTIONS::test_straighten},
    {{"--selftest-hsl", "hsl", selftest_hsl, 1}, &APP_OPTIONS::test_hsl},
    {{"--selftest-search", "search", selftest_search, 0}, &APP_OPTIONS::test_search},
    {{"--selftest-order", "order", selftest_order, 0}, &APP_OPTIONS::test_order},
    {{"--selftest-editor", "editor", selftest_editor, 1}, &APP_OPTIONS::test_editor},
    {{"--selftest-proof", "proof", selftest_proof, 0}, &APP_OPTIONS::test_proof},
    {{"--selftest-hdr", "hdr", selftest_hdr, 0}, &APP_OPTIONS::test_hdr},
    {{"--selftest-notify", "notify", selftest_notify, 0}, &APP_OPTIONS::test_notify},
    {{"--selftest-stack", "stack", selftest_stack, 0}, &APP_OPTIONS::test_stack},
    {{"--selftest-backup", "backup", selftest_backup, 0}, &APP_OPTIONS::test_backup},
    {{"--selftest-shot=", "selftest-shot", run_shot, 0}, nullptr},
    {{"--selftest-paste", "paste", selftest_paste, 1}, &APP_OPTIONS::test_paste},
    {{"--selftest-clipping", "clipping", selftest_clipping, 0}, &APP_OPTIONS::test_clipping},
    {{"--selftest-help", "help", selftest_help, 0}, &APP_OPTIONS::test_help},
    {{"--selftest-sliders", "sliders", selftest_sliders, 1}, &APP_OPTIONS::test_sliders},
    {{"--selftest-plugins", "plugins", selftest_plugins, 1}, &APP_OPTIONS::test_plugins},
    {{"--selftest-cursors", "cursors", selftest_cursors, 1}, &APP_OPTIONS::test_cursors},
    {{"--selftest-async", "async", selftest_async, 1}, &APP_OPTIONS::test_async},
    {{"--selftest-dialogs", "dialogs", selftest_dialogs_test, 1}, &APP_OPTIONS::test_dialogs},
    {{"--selftest-claims", "claims", selftest_claims, 1}, &APP_OPTIONS::test_claims},
    {{"--selftest-panes", "panes", selftest_panes, 1}, &APP_OPTIONS::test_panes},
    {{"--selftest-workspace", "workspace", selftest_workspace, 1}, &APP_OPTIONS::test_workspace},
    {{"--selftest-held", "held", selftest_held, 0}, &APP_OPTIONS::test_held},
    {{"--selftest-preview", "preview", selftest_preview, 1}, &APP_OPTIONS::test_preview},
};

// A flag row counts as given when its field is not zero, a value row when its string is not empty.
bool given(const APP_OPTIONS *o, const ROW &row)
{
    if (row.flag)
        return o->*row.flag != 0;
    // Two rows have no flag, and the run function tells them apart: whatever is not run_parity is
    // taken to be the shot. A third value option would need a case of its own here.
    return (row.test.run == run_parity ? o->parity_folder : o->shot_file)[0] != 0;
}

// The rows of windows that exist; the others join with their windows.
// The shell's About (3), Settings (4) and Plugins (5) windows.
template <int KIND> int shell_window(APP_STATE *)
{
    // The kind is a template argument because the dialog table holds plain function pointers, with
    // no place to pass a number. Each kind becomes a function of its own.
    return ui_shell_window(KIND);
}
template <int KIND> int shell_window_open(APP_STATE *state)
{
    // A missing gui or a negative window number answers closed, and the gui is then not asked at
    // all.
    return state->gui && ui_shell_window(KIND) >= 0 && orv_gui_window_is_open(state->gui, ui_shell_window(KIND));
}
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
    // The last four arguments are null, so the question carries nothing of the self-test's own to
    // act on.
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
    // Static, so the colour outlives this call even if its pointer is held on to.
    static const float white[4] = {1, 1, 1, 1};
    // Without a picker nothing opens; picker_window then gives -1 and picker_open gives 0, so the
    // three agree.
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

int sheet_window(APP_STATE *)
{
    // Output window 0 is the contact sheet and 1 the web gallery, here and in the three functions
    // that follow.
    return ui_output_window(0);
}
int gallery_window(APP_STATE *)
{
    return ui_output_window(1);
}
// Each row's window, not either: the other one may be open too.
int sheet_open(APP_STATE *state)
{
    return state->gui && orv_gui_window_is_open(state->gui, ui_output_window(0));
}
int gallery_open(APP_STATE *state)
{
    return state->gui && orv_gui_window_is_open(state->gui, ui_output_window(1));
}

int paste_window(APP_STATE *)
{
    return ui_paste_window();
}

int shortcuts_window(APP_STATE *)
{
    return ui_shortcuts_window();
}
int help_window(APP_STATE *)
{
    return ui_help_window();
}
int meta_window(APP_STATE *)
{
    return ui_meta_window();
}
int sections_window(APP_STATE *)
{
    return ui_sections_window();
}
void open_export(APP_STATE *state)
{
    // The export window is opened by a toggle, so calling it on an open window would close it. The
    // test makes opening twice the same as opening once.
    if (!ui_export_is_open(state))
        ui_export_toggle(state);
}
int export_window(APP_STATE *)
{
    return ui_export_window();
}

// Each row gives a name, the opener, the window's number, the open test and a closing text, Cancel
// for four of them and Close for the rest. The three functions all take the state, which is why
// several adapters accept one and ignore it.
const SELFTEST_DIALOG dialogs[] = {
    {"About Vantrel", ui_shell_open_about, shell_window<3>, shell_window_open<3>, "Close"},
    {"Settings", ui_shell_open_settings, shell_window<4>, shell_window_open<4>, "Close"},
    {"Plugins", ui_shell_open_plugins, shell_window<5>, shell_window_open<5>, "Close"},
    {"Shortcuts", ui_shortcuts_open, shortcuts_window, ui_shortcuts_is_open, "Close"},
    {"Export", open_export, export_window, ui_export_is_open, "Close"},
    {"Tasks", open_tasks, tasks_window, tasks_open, "Close"},
    {"Copy settings", ui_paste_open, paste_window, ui_paste_is_open, "Cancel"},
    {"Panel sections", ui_sections_open, sections_window, ui_sections_is_open, "Close"},
    {"Contact sheet", ui_output_open_sheet, sheet_window, sheet_open, "Cancel"},
    {"Web gallery", ui_output_open_gallery, gallery_window, gallery_open, "Cancel"},
    {"Help", ui_help_open, help_window, ui_help_is_open, "Close"},
    {"File metadata", ui_meta_open, meta_window, ui_meta_is_open, "Close"},
    {"Confirm", ask_nothing, confirm_window, confirm_open, "Cancel"},
    {"Colour", open_picker, picker_window, picker_open, "Close"},
};

} // namespace

// Gives null when there are no options or none of the tests was asked for, so the caller must
// check before passing the result to selftest_run.
extern "C" const SELFTEST_TEST *selftest_chosen(const APP_OPTIONS *options)
{
    if (!options)
        return nullptr;
    // Table order decides, not the order the options were given in: with both the keys and the
    // tree test asked for, tree runs, as its row comes first. The loop takes a reference because
    // the address returned must be the table's, not a copy's.
    for (const ROW &row : rows)
        if (given(options, row))
            return &row.test;
    return nullptr;
}

// The test must not be null, since its fields are read at once.
extern "C" int selftest_run(APP_STATE *state, const SELFTEST_TEST *test)
{
    // Kept before the test starts, even for a test not marked as writing; the mark only decides
    // whether an incomplete copy stops the run.
    SELFTEST_KEPT *kept = selftest_keep_sidecars(state);
    int status;
    // Without a whole copy of every sidecar, an edit the test makes could not be undone.
    if (test->writes_sidecars && !selftest_kept_whole(kept)) {
        printf("%s: FAILED, the sidecars could not be kept\n", test->name);
        status = 1;
    } else {
        // Any result but 0 becomes 1, so a negative one is a failure too.
        status = test->run(state) != 0;
    }
    // Sends the test's lines out before the restoring begins, so they are not left waiting in the
    // buffer meanwhile.
    fflush(stdout);
    // Reached on both paths, so the kept copies are handed back even when the test was refused.
    selftest_put_back_sidecars(state, &kept);
    return status;
}

// The count is optional and null is accepted. It comes from the size of the array, 14 rows now, so
// a new row needs no other change.
extern "C" const SELFTEST_DIALOG *selftest_dialogs(int *count)
{
    if (count)
        *count = (int)(sizeof dialogs / sizeof dialogs[0]);
    return dialogs;
}
