/* Self-test of the Export window as a user works it: where its folder
   chooser opens, "Ask each time", a real export followed on the menu line
   and the Tasks button to its file, and the question before exporting a
   photograph whose edit uses a denoise model, answered without the model. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/task.h"
#include "edit/edit_params.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "platform/vrel_platform.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"

namespace {

// One frame without a denoise model and, if possible, one with a model are picked from the
// browser, and the Export window is worked by clicks on them. The checks run in a fixed order on
// the same open window: folder starts, tick box, then a real export, which closes the window and
// uses up the output folder. The question about the model comes last, in a folder of its own. A
// failed check goes through fail() into the shared count and the run goes on. At the end the
// window is open again with its old folder text.
const char *const NO_FOLDER = "/no/such/folder/for/vrel";
// Frames after the first 512 shown are not looked at.
const int MAX_FRAMES = 512;

int failures = 0;

void fail(const char *sentence)
{
    printf("  FAIL: %s\n", sentence);
    failures++;
}

const char *or_default(const char *folder)
{
    return folder && *folder ? folder : "(the default)";
}

// A null on either side is a mismatch, even when both are null, so a chooser that returns nothing
// fails the check.
bool same(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

// Counts hidden files and subfolders too, but not the two dot entries. A folder that cannot be
// opened counts as 0, which fails a check that expects one file.
int count_entries(const char *folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return 0;
    int n = 0;
    while (const dirent *e = readdir(dir))
        n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    closedir(dir);
    return n;
}

// Returns a copy, so texts taken from the same label at different moments can be compared after
// the label has changed.
std::string text_of(APP_STATE *state, int label)
{
    const char *t = label >= 0 ? orv_gui_label_get_text(state->gui, label) : nullptr;
    return t ? t : "";
}

void set_folder(APP_STATE *state, const char *text)
{
    orv_gui_textarea_set_text(state->gui, ui_export_folder_widget(), text);
}

// The plain frame (no denoise model) and the model frame among those shown.
void scan(APP_STATE *state, std::string *plain, std::string *model)
{
    // Filled with nulls, so a slot the browser leaves unset is skipped below.
    std::vector<const char *> paths(MAX_FRAMES, nullptr);
    const int n = ui_browser_visible_paths(state, paths.data(), MAX_FRAMES);
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    for (int i = 0; edit && i < n; i++) {
        if (!paths[i])
            continue;
        // Reset for each frame: a photograph without a sidecar then counts as plain, and no model
        // name carries over from the frame before.
        edit_params_defaults(edit.get());
        if (sidecar_exists(paths[i]))
            sidecar_read(paths[i], edit.get());
        std::string *slot = edit->denoise_model[0] ? model : plain;
        // The first frame of each kind is kept; later ones do not replace it.
        if (slot->empty())
            *slot = paths[i];
    }
}

// Expects `out` to exist and the plain frame to be the chosen one, since an empty field must lead
// to that photograph's folder.
void check_choosers(APP_STATE *state, const char *out, const std::string &plain)
{
    const char *grid = ui_browser_folder();
    set_folder(state, NO_FOLDER);
    const char *start = ui_export_browse_start(state);
    printf("export-run: Browse opens in %s for a field naming no folder\n", or_default(start));
    if (!same(start, grid ? grid : ""))
        fail("with no folder in the field, Browse must open in the grid's folder");
    set_folder(state, out);
    if (!same(ui_export_browse_start(state), out))
        fail("Browse must open in the folder the field names");
    char expected[1024] = "", buf[1024];
    vrel_platform_dirname(plain.c_str(), expected, sizeof expected);
    // The returned text may lie in buf, so each result is compared before the next call writes
    // there.
    if (!same(ui_export_folder_start(out, plain.c_str(), "fallback", buf, sizeof buf), out))
        fail("an export folder that exists is where the chooser opens");
    start = ui_export_folder_start(NO_FOLDER, plain.c_str(), "fallback", buf, sizeof buf);
    printf("export-run: with no folder, the chooser opens in %s\n", or_default(start));
    if (!same(start, expected))
        fail("with no export folder, the chooser must open in the photograph's folder");
    // Here the photograph's own folder is missing as well, which leaves only the third choice.
    if (!same(ui_export_folder_start("", "/no/such/folder/for/vrel/x.jpg", "fallback", buf, sizeof buf), "fallback"))
        fail("with neither a folder nor a photograph's folder, the fallback is used");
    set_folder(state, "");
    if (!same(ui_export_browse_start(state), expected))
        fail("with the field empty, Browse must open in the photograph's folder");
}

void check_ask_box(APP_STATE *state)
{
    const int box = ui_export_ask_widget();
    bool ticks = false, unticks = false;
    if (box >= 0) {
        // The box must start unticked. A click that could not be made fails the check just as a
        // box that did not change does.
        ticks = press_widget(state, box, 0.1f) && orv_gui_checkbox_is_checked(state->gui, box);
        unticks = press_widget(state, box, 0.1f) && !orv_gui_checkbox_is_checked(state->gui, box);
        // Left unticked whatever the clicks did, so the export that follows goes to the folder in
        // the field.
        orv_gui_checkbox_set_checked(state->gui, box, 0);
    }
    printf("export-run: Ask each time ticks %s and unticks %s\n", ticks ? "yes" : "no", unticks ? "yes" : "no");
    if (!ticks || !unticks)
        fail("Ask each time must tick and untick with a click");
}

// Compares horizontal positions only. With Help at 300 and 40 wide, the label must start at 340 or
// further right; if it is 200 wide from there, Tasks must start at 540 or later.
bool between_help_and_tasks(APP_STATE *state, int label)
{
    float lx, ly, lw, lh, hx, hy, hw, hh, tx, ty, tw, th;
    // The order of the tests matters: each rectangle is filled by its call before its numbers are
    // compared. A label of no width does not count as placed.
    return label >= 0 && orv_gui_widget_screen_rect(state->gui, label, &lx, &ly, &lw, &lh) && lw > 0 &&
           orv_gui_widget_screen_rect(state->gui, ui_shell_help_menu(), &hx, &hy, &hw, &hh) && lx >= hx + hw &&
           orv_gui_widget_screen_rect(state->gui, ui_shell_tasks_widget(), &tx, &ty, &tw, &th) && tx >= lx + lw;
}

// Needs the Export window open with exactly one photograph chosen, because the texts below expect
// a total of 1. It removes `out` at the end.
void check_run(APP_STATE *state, const char *out, const std::string &plain)
{
    set_folder(state, out);
    if (!press_widget(state, ui_export_go_widget(), 0.5f))
        fail("the Export button is not on screen");
    // The labels are refreshed and drawn before they are read, so that they speak of the export
    // just started.
    ui_shell_refresh(state);
    draw_frame(state);
    const int progress = ui_shell_progress_widget();
    const std::string line = text_of(state, progress);
    const std::string left = text_of(state, ui_shell_status_widget(0));
    const bool placed = between_help_and_tasks(state, progress);
    const int open = ui_export_is_open(state);
    printf("export-run: after Export the dialog is %s; the menu line says \"%s\"%s; the bar's left \"%s\"\n",
           open ? "STILL OPEN" : "closed", line.c_str(), placed ? ", between Help and Tasks" : ", NOT between Help and Tasks",
           left.c_str());
    // One photograph is chosen and run_task_out has not been called yet, hence 0/1 and 0%.
    if (open || progress < 0 || line.find("Exporting files, 0/1 (0%)") == std::string::npos || !placed)
        fail("Export must close the dialog and say Exporting files, 0/1 (0%) on the menu line,\n"
             "        between Help and Tasks");
    if (left.empty() || !same(left.c_str(), ui_browser_status()))
        fail("the bar must keep the photograph on the left");

    const int task = last_export_task();
    char running[64] = "";
    // `running` receives the Tasks button's text from while the task ran; it is judged at the end,
    // beside the text shown afterwards.
    run_task_out(state, task, running, sizeof running, 180);
    TASK_INFO info = {};
    // Read before Clear finished, which is there to take ended tasks off the list.
    task_info(task, &info);
    const std::string over = text_of(state, progress);
    ui_tasks_clear_finished(state);
    const std::string cleared = text_of(state, progress);
    printf("export-run: over, the menu line says \"%s\"; after Clear finished \"%s\"\n", over.c_str(),
           cleared.c_str());
    if (over.find("exported 1 file") == std::string::npos || !cleared.empty())
        fail("the menu line must say the export's result, and Clear finished must empty it");
    // Counted before the folder is emptied; the next line deletes the export.
    const int files = count_entries(out);
    empty_and_remove(out);
    const char *now = orv_gui_button_get_label(state->gui, ui_shell_tasks_widget());
    printf("export-run: %s is %s, %d file(s) written; the Tasks button said \"%s\", now \"%s\"\n",
           vrel_platform_basename(plain.c_str()), task_state_text(info.state), files, running, now ? now : "");
    if (info.state != TASK_FINISHED || files != 1)
        fail("an export started from the dialog must run and write its file");
    // The running text must match in full, with or without caching, so "Tasks: 2 running" fails.
    // The later text only has to be free of "running" and "waiting".
    if ((strcmp(running, "Tasks: 1 running") != 0 && strcmp(running, "Tasks: 1 running, caching") != 0) || !now ||
        strstr(now, "running") || strstr(now, "waiting"))
        fail("the Tasks button must say 1 running while it runs and nothing running after");
}

// A copy of the plain frame whose edit names a denoise model, in a folder
// the browser then shows; false when any of it could not be made.
bool make_model_frame(APP_STATE *state, const std::string &plain, char *folder, size_t size, std::string *model)
{
    // A later failure leaves the folder made and its name in `folder`; the caller removes it by
    // that name. When the folder itself cannot be made, the name is empty.
    if (!make_temp_dir(folder, size, "vrel-denoise"))
        return false;
    const std::string copy = std::string(folder) + "/" + vrel_platform_basename(plain.c_str());
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit || copy_file(plain.c_str(), copy.c_str()) != 0)
        return false;
    edit_params_defaults(edit.get());
    // All else stays at the defaults, so the model is the only thing that can bring up the
    // question. The sidecar belongs to the copy, and the user's own edit is untouched.
    snprintf(edit->denoise_model, sizeof edit->denoise_model, "scunet-real-psnr");
    // The sidecar is written before the browser opens the folder, so it is there when the frame is
    // first read.
    if (sidecar_write(copy.c_str(), edit.get()) != 0 || ui_browser_open_folder(state, folder) <= 0)
        return false;
    *model = copy;
    return true;
}

void check_question(APP_STATE *state, const std::string &model)
{
    char out[1024];
    if (!make_temp_dir(out, sizeof out, "vrel-export"))
        return;
    ui_browser_choose_only(state, model.c_str(), 0);
    // The call toggles, so it would close a window that is already open.
    if (!ui_export_is_open(state))
        ui_export_toggle(state);
    draw_frame(state);
    set_folder(state, out);
    press_widget(state, ui_export_go_widget(), 0.5f);
    const char *name = vrel_platform_basename(model.c_str());
    if (ui_confirm_is_open(state)) {
        printf("export-run: %s has a denoise model; the question %s\n", name, "came up");
        // The question's other button is the one that exports without the model.
        press_widget(state, ui_confirm_other_widget(), 0.5f);
        const int task = last_export_task();
        const double start = al_get_time();
        run_task_out(state, task, nullptr, 0, 300);
        const double took = al_get_time() - start;
        TASK_INFO info = {};
        task_info(task, &info);
        const int files = count_entries(out);
        printf("export-run: without the model it took %.1f s, %s, %d file(s)\n", took, task_state_text(info.state),
               files);
        // A finished export still fails if it was slow: one file after 150 seconds is over the
        // limit of 120.
        if (info.state != TASK_FINISHED || files != 1 || took > 120)
            fail("Without the model must export it, in seconds and not minutes");
    } else {
        printf("export-run: %s has a denoise model; the question %s\n", name, "did NOT come up");
        fail("an export of a photograph with a denoise model must ask first");
    }
    // The window may still be open, for instance when the question never came up and the export
    // did not start.
    if (ui_export_is_open(state))
        ui_export_toggle(state);
    empty_and_remove(out);
}

} // namespace

extern "C" int selftest_export_run(APP_STATE *state)
{
    // The count outlives a run, so a second run in the same process must not inherit it.
    failures = 0;
    ui_browser_tick(state);
    std::string plain, model;
    scan(state, &plain, &model);
    char out[1024] = "";
    if (plain.empty() || !make_temp_dir(out, sizeof out, "vrel-export")) {
        printf("export-run: FAILED, no frame without a denoise model or no temporary directory\n");
        return 1;
    }
    // Chosen before the window opens, so that the window and the folder checks work on this
    // photograph.
    ui_browser_choose_only(state, plain.c_str(), 0);
    if (!ui_export_is_open(state))
        ui_export_toggle(state);
    draw_frame(state);
    const char *field = orv_gui_textarea_get_text(state->gui, ui_export_folder_widget());
    // Copied, because the checks overwrite the field.
    const std::string kept_field = field ? field : "";

    check_choosers(state, out, plain);
    check_ask_box(state);
    check_run(state, out, plain);

    // Copied before make_model_frame moves the browser to a temporary folder.
    const std::string last_folder = state->settings.last_folder;
    char denoise[1024] = "";
    bool made = false;
    if (model.empty()) {
        made = make_model_frame(state, plain, denoise, sizeof denoise, &model);
        if (!made)
            model.clear();
    }
    if (model.empty())
        printf("export-run: no frame with a denoise model could be had; the question is not checked\n");
    else
        check_question(state, model);

    // Set as soon as the folder was made, even if a later step failed. If the user's own frames
    // had one with a model, the browser never moved and nothing is undone.
    if (denoise[0]) {
        empty_and_remove(denoise);
        if (!last_folder.empty())
            ui_browser_open_folder(state, last_folder.c_str());
    }
    // The field can only be put back while its window is open.
    if (!ui_export_is_open(state))
        ui_export_toggle(state);
    set_folder(state, kept_field.c_str());
    printf("export-run: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
