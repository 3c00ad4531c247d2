/* The HDR merge and image stack self-tests: two copies of one RAW photograph
   in a private folder of their own, merged or stacked through the real
   windows and the browser's tasks, then the written file checked in the
   grid and the loupe. The photographer's remembered options of both
   windows are put back afterwards. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "app/app_settings.h"
#include "app/vrel_jobs.h"
#include "catalog/catalog.h"
#include "platform/vrel_platform.h"
#include "raw/img_formats.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_hdr.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"

namespace {

// press_action uses these numbers as indexes into the shortcut table, so they must change along
// with it when actions are added or moved.
const int ACTION_HDR_MERGE = 50;
const int ACTION_IMAGE_STACK = 52;
const int ACTION_BACK_TO_GRID = 65;

int finish(const char *name, int failures)
{
    printf("%s: %s\n", name, failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// Counts the failure and returns; the caller decides whether the test can go on.
void fail(int *failures, const char *line)
{
    printf("  FAIL: %s\n", line);
    (*failures)++;
}

/* Two copies of the photograph in a new private folder. */
struct Frames {
    // Empty until the private folder is made. clean_up tests for that, so it can run on a
    // half-filled struct.
    char folder[1024] = "";
    // Each path has 76 bytes more than the folder, for the slash, the stem, the number and the
    // extension.
    char paths[2][1100] = {};
    char kept[1024] = ""; /* the tree's folder before the test */
    char photo[1024] = ""; /* what was copied */
};

// On -1 the folder and the first copy may already exist; prepare then calls clean_up to take them
// away.
int make_frames(const char *photo, const char *prefix, const char *stem, Frames *f)
{
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (!tmp || !tmp[0])
        tmp = "/tmp";
    if (!make_private_dir_in(tmp, f->folder, sizeof f->folder, prefix))
        return -1;
    const char *base = vrel_platform_basename(photo);
    // The extension is kept with its dot, so stem "bracket" and a photograph ending in ".dng" give
    // bracket-1.dng and bracket-2.dng. A name without a dot gives copies without one.
    const char *dot = strrchr(base, '.');
    for (int i = 0; i < 2; i++) {
        snprintf(f->paths[i], sizeof f->paths[i], "%s/%s-%d%s", f->folder, stem, i + 1, dot ? dot : "");
        if (copy_file(photo, f->paths[i]) != 0)
            return -1;
    }
    return 0;
}

// The catalogue entry goes first, looked up by path, and then the file. A file the catalogue does
// not know is still deleted, and a null or empty path does nothing.
void forget_file(APP_STATE *state, const char *path)
{
    int64_t id = 0;
    if (!path || !path[0])
        return;
    if (state->catalog && catalog_file_id(state->catalog, path, &id) == 0)
        catalog_remove_file(state->catalog, id);
    unlink(path);
}

void clean_up(APP_STATE *state, Frames *f, const char *result)
{
    // The order matters: the browser leaves the test folder before its files disappear, and the
    // folder goes last because rmdir removes only an empty one.
    if (f->kept[0])
        ui_browser_open_folder(state, f->kept);
    for (const char *p : f->paths)
        forget_file(state, p);
    char copy[1100];
    snprintf(copy, sizeof copy, "%s", result ? result : "");
    forget_file(state, copy);
    if (f->folder[0])
        rmdir(f->folder);
}

/* Opens the folder and Control-clicks the first cell alone. */
void choose_one(APP_STATE *state, const Frames *f)
{
    // The selection is cleared before the click because the click toggles: a first cell that was
    // already selected would be dropped instead of chosen.
    ui_browser_open_folder(state, f->folder);
    ui_browser_select_all(state, 0);
    ui_browser_click_cell(state, 0, 1, 0);
}

void choose_all(APP_STATE *state, int action)
{
    ui_browser_select_all(state, 1);
    press_action(state, action);
}

bool file_exists(const char *path)
{
    return path && path[0] && access(path, F_OK) == 0;
}

// pump_until takes a condition without arguments, so this and the two functions below wrap the
// questions it waits on.
int hdr_idle(void)
{
    return !ui_browser_hdr_running();
}

int stack_idle(void)
{
    return !ui_browser_stack_running();
}

int stack_graded(void)
{
    return ui_stack_graded() > 0;
}

/* The first RAW cell whose thumbnail is bright enough, else the first RAW. */
const char *bright_raw(APP_STATE *state)
{
    const char *path;
    for (uint64_t i = 0; (path = ui_browser_cell_path(i)) != nullptr; i++) {
        if (img_format_of(path) != IMG_FORMAT_RAW)
            continue;
        double bright = 0;
        // A thumbnail may still be on its way, so each RAW cell gets up to 300 rounds, and every
        // round drives the browser, the shell and the jobs.
        for (int tries = 0; tries < 300 && !ui_browser_thumb_brightness(i, &bright); tries++) {
            ui_browser_tick(state);
            ui_shell_refresh(state);
            jobs_pump();
            selftest_poll(state, 0.01);
        }
        if (bright > 0.16)
            return ui_browser_cell_path(i);
    }
    // Reached when no RAW cell is brighter than 0.16. This may be null, which prepare turns into a
    // failed test.
    return first_raw_path();
}

/* ---- HDR ----------------------------------------------------------------- */

/* Waits for one more preview or refusal; false when neither came. */
bool hdr_preview(APP_STATE *state, size_t number, const char *photo)
{
    // Both counters are noted on entry and only a later change ends the wait, so a preview that
    // came before the call is not counted.
    const int made = ui_hdr_previews(), refused = ui_hdr_refused(nullptr);
    const double end = al_get_time() + 120;
    while (ui_hdr_previews() == made && ui_hdr_refused(nullptr) == refused && al_get_time() < end) {
        jobs_pump();
        selftest_poll(state, 0.05);
    }
    const char *why = nullptr;
    if (ui_hdr_refused(&why) > refused)
        printf("hdr: preview %zu refused: %s (copied from %s)\n", number, why, vrel_platform_basename(photo));
    else
        printf("hdr: preview %zu %s\n", number, ui_hdr_previews() > made ? "shown" : "never came");
    // A refusal and the 120 second limit both give false here; only the printed line tells them
    // apart.
    return ui_hdr_previews() > made;
}

void hdr_check_result(APP_STATE *state, const char *file, int *failures)
{
    if (!strstr(file, "bracket-1-hdr.tif") || !file_exists(file))
        fail(failures, "bracket-1-hdr.tif must be written beside the frames");
    // Both frames are copies of one file, so their exposures cannot differ, and each must be
    // reported at +0.0 stops.
    if (!strstr(state->status, "2 frames merged") || !strstr(state->status, "+0.0, +0.0 stops"))
        fail(failures, "the same frame twice must merge at 0 stops from itself");
    const char *cursor = ui_browser_selected_path();
    if (!cursor || strcmp(cursor, file) != 0) {
        fail(failures, "the cursor must be on the merged file");
        // The steps below look up the cell of this file, so the check ends here when the cursor is
        // elsewhere.
        return;
    }
    double bright = 0;
    const uint64_t cell = cell_of(file);
    // The thumbnail is made after the merge, so the grid is pumped until it has a brightness or
    // 3000 passes are used up.
    for (int pass = 0; pass < 3000 && !ui_browser_thumb_brightness(cell, &bright); pass++)
        pump_grid(state);
    printf("hdr: its thumbnail is %.3f bright\n", bright);
    if (bright <= 0.05) {
        fail(failures, "the merged file must have a thumbnail in the grid");
        return;
    }
    // The counter is shared with hdr_run, so a failure from the dialog also keeps the loupe part
    // from running.
    if (*failures)
        return;
    if (!have_developed(state)) {
        fail(failures, "the merged TIFF must develop");
        return;
    }
    ui_shell_open_in_loupe(state);
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    wait_for_settled(state);
    double grey[10], spread[10], mean = 0;
    preview_colour(state, grey, spread);
    // Ten grey samples each add a tenth, which makes the sum their mean; below 10 the picture
    // counts as not showing a photograph.
    for (double g : grey)
        mean += g / 10;
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    const char *open = ui_develop_path();
    printf("hdr: the merged TIFF opens in the loupe, %s, mean brightness %.1f\n",
           open && open[0] ? vrel_platform_basename(open) : "nothing", mean);
    if (!open || strcmp(open, file) != 0 || mean < 10)
        fail(failures, "the merged TIFF must open, and show a photograph");
    press_action(state, ACTION_BACK_TO_GRID);
}

int hdr_run(APP_STATE *state, const char *photo, Frames *f, char *file, size_t size)
{
    int failures = 0;
    choose_one(state, f);
    press_action(state, ACTION_HDR_MERGE);
    printf("hdr: with one frame selected: %s\n", state->status);
    // Cleared by the first failure. Later checks that still make sense run on, but no merge is
    // started.
    bool merge = true;
    if (ui_browser_hdr_running() || !strstr(state->status, "select")) {
        fail(&failures, "one frame must be refused, saying what to select");
        merge = false;
    }
    choose_all(state, ACTION_HDR_MERGE);
    if (!ui_hdr_is_open(state)) {
        printf("  FAIL: two frames must open the HDR dialog (%s)\n", state->status);
        failures++;
        merge = false;
    } else {
        // The dialog starts from its defaults, so the options remembered from earlier use do not
        // steer the test.
        ui_hdr_defaults(state);
        if (merge) {
            // The first round waits for the preview the dialog makes by itself, then changes the
            // ghost setting to 1.0. The second round waits for the preview that change must bring.
            for (size_t n = 1; n <= 2 && merge; n++) {
                if (!hdr_preview(state, n, photo)) {
                    fail(&failures, "the dialog must show a preview, and another after a change");
                    merge = false;
                } else if (n == 1) {
                    ui_hdr_set_ghost_stops(state, 1.0f);
                }
            }
        }
        // The merge runs with 0.6, not with the 1.0 used to provoke the second preview.
        ui_hdr_set_ghost_stops(state, 0.6f);
        if (merge && ui_hdr_merge(state) != 0)
            fail(&failures, "the dialog's Merge must start the merge");
    }
    if (ui_hdr_is_open(state))
        ui_hdr_close(state);
    printf("hdr: %s\n", state->status);
    // When no merge was started hdr_idle already holds, so the 600 seconds are a limit and not a
    // fixed wait.
    pump_until(state, hdr_idle, al_get_time() + 600);
    snprintf(file, size, "%s", ui_browser_hdr_file());
    printf("hdr: %s\n", state->status);
    hdr_check_result(state, file, &failures);
    return failures;
}

/* ---- Image stack --------------------------------------------------------- */

void stack_wait(APP_STATE *state, char *file, size_t size)
{
    pump_until(state, stack_idle, al_get_time() + 300);
    ui_browser_tick(state);
    snprintf(file, size, "%s", ui_browser_stack_file());
    printf("stack: %s\n", state->status);
}

/* Steps 5 to 7: false when a check ends the test early. */
bool stack_controls(APP_STATE *state, int *failures)
{
    STACK_OPTIONS o;
    // Both calls fill the same options, so the checks below expect the values of the second:
    // method 4 and wide field 0. The answers a and b are kept apart to compare the two methods.
    // Kappa is in tenths: 24 is 2.4.
    const int a = ui_stack_test_deepsky(state, 3, 24, 57, 9, 0, 1, &o);
    const int b = ui_stack_test_deepsky(state, 4, 24, 57, 9, 0, 0, &o);
    printf("stack: deep-sky reads kappa %d and %d tenths, stars at %d, weigh %d, wide %d; kappa enabled %d then %d\n",
           o.kappa_low, o.kappa_high, o.star_sigma, o.weigh, o.wide_field, a, b);
    bool go = true;
    if (o.mode != 3 || o.reject != 4 || o.kappa_low != 24 || o.kappa_high != 57 || o.star_sigma != 9 ||
        o.weigh != 0 || o.wide_field != 0) {
        fail(failures, "the deep-sky controls must reach the options");
        go = false;
    }
    if (a != 1 || b != 0) {
        fail(failures, "kappa must be enabled for linear fit and not for percentile clipping");
        go = false;
    }
    // Both checks report before the test stops, so one run shows all that is wrong in this group.
    if (!go)
        return false;
    // Comet 2 is asked for both times, but the second call also turns the mosaic on, and the
    // options must then read comet 0.
    const int p = ui_stack_test_deepsky_grid(state, 2, 3, 45, 0, 2, &o);
    const int q = ui_stack_test_deepsky_grid(state, 0, 3, 45, 1, 2, &o);
    printf("stack: deep-sky reads drizzle %d at %dx, drop %d, mosaic %d, comet %d; shown %d then %d\n", o.drizzle,
           o.drizzle_scale, o.drizzle_drop, o.mosaic, o.comet, p, q);
    if (o.drizzle != 0 || o.drizzle_scale != 3 || o.drizzle_drop != 45 || o.mosaic != 1 || o.comet != 0) {
        fail(failures, "the drizzle, mosaic and comet controls must reach the options, a mosaic without comet");
        go = false;
    }
    if (p != 3 || q != 0) {
        fail(failures, "the drizzle's sliders must show with a drizzle, the comet list grey with a mosaic");
        go = false;
    }
    if (!go)
        return false;
    int every = 1;
    // The flags alternate with the mode. Mode 3 comes last with 1 and 0, which is why ref_edit 1
    // and devignette 0 are expected below. One answer other than 1 clears the shared flag for
    // good.
    for (int mode = 0; mode < 4; mode++)
        every &= ui_stack_test_result_rows(state, mode, mode % 2, mode % 2 == 0, &o) == 1;
    printf("stack: the result rows read ref_edit %d, devignette %d; shown in every mode %d\n", o.ref_edit,
           o.devignette, every);
    if (!every || o.ref_edit != 1 || o.devignette != 0) {
        fail(failures, "the reference edit and vignetting rows must show in every mode and reach the options");
        return false;
    }
    return true;
}

void stack_lucky(APP_STATE *state, int *failures)
{
    ui_stack_test_lucky(state, 64);
    if (ui_stack_analyse(state) != 0)
        fail(failures, "Analyse must start");
    pump_until(state, stack_graded, al_get_time() + 300);
    printf("stack: analysis graded %zu frames, %zu alignment points\n", ui_stack_graded(), ui_stack_points());
    // Exactly two frames must be graded, one for each copy, and at least one alignment point
    // placed.
    if (ui_stack_graded() != 2 || ui_stack_points() == 0)
        fail(failures, "the analysis must grade both frames and place points");
    ui_shell_refresh(state);
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    // Any failure counted so far, even one from before the analysis, keeps the stack from
    // starting.
    if (*failures == 0 && ui_stack_start(state) != 0)
        fail(failures, "Stack must start the stack");
}

int stack_run(APP_STATE *state, Frames *f, char *file, size_t size)
{
    int failures = 0;
    choose_one(state, f);
    press_action(state, ACTION_IMAGE_STACK);
    printf("stack: with one frame selected: %s\n", state->status);
    bool go = true;
    if (ui_stack_is_open(state) || !strstr(state->status, "select")) {
        fail(&failures, "one frame must be refused, saying what to select");
        go = false;
    }
    choose_all(state, ACTION_IMAGE_STACK);
    if (!ui_stack_is_open(state)) {
        printf("  FAIL: two frames must open the image stack window (%s)\n", state->status);
        failures++;
        go = false;
    }
    // stack_controls must pass first; if it fails, neither the analysis nor the stack is begun.
    if (go && stack_controls(state, &failures))
        stack_lucky(state, &failures);
    if (ui_stack_is_open(state))
        ui_stack_close(state);
    stack_wait(state, file, size);
    if (!strstr(file, "burst-1-stack.tif") || !file_exists(file))
        fail(&failures, "burst-1-stack.tif must be written beside the frames");
    const char *cursor = ui_browser_selected_path();
    if (!cursor || strcmp(cursor, file) != 0)
        fail(&failures, "the cursor must be on the stacked file");

    EDIT_PARAMS edit;
    const bool read = file[0] && sidecar_read(file, &edit) == 0;
    // -1 stands for a sidecar that could not be read, so it fails the test below just as a gain of
    // 0 does.
    const double gain = read ? edit.wavelet_gain[0] : -1;
    printf("stack: the result's sidecar starts its wavelets at %.0f%%\n", gain);
    // Removed ahead of the two early returns, so it goes even when a check fails, and the second
    // stack does not meet it.
    sidecar_remove(file);
    if (gain <= 0) {
        fail(&failures, "a lucky stack must open with the planetary wavelets");
        return failures;
    }
    if (failures)
        return failures;
    // The second stack must write the same file name. Were the first result left in place, the
    // existence check could pass on the old file.
    forget_file(state, file);
    // Opening the folder again makes the grid list what is there now, so choosing all takes the
    // two frames and not the deleted result.
    ui_browser_open_folder(state, f->folder);
    choose_all(state, ACTION_IMAGE_STACK);
    const bool open = ui_stack_is_open(state);
    if (open)
        ui_stack_test_focus(state, 1);
    // When the window did not open, the start is not tried.
    if (!open || ui_stack_start(state) != 0)
        fail(&failures, "the window must stack two frames by focus stacking");
    stack_wait(state, file, size);
    if (!strstr(state->status, "focus stacked") || !strstr(file, "burst-1-stack.tif") || !file_exists(file))
        fail(&failures, "a focus stack must be written beside the frames and said so");
    return failures;
}

} // namespace

namespace {

/* The frames of a test copied from `photo`; false (with the test's last line
   printed) when there is nothing to copy or the copies failed. */
bool prepare(APP_STATE *state, const char *name, const char *photo, const char *stem, Frames *f)
{
    if (!photo || !state->catalog) {
        printf("%s: FAILED, no photograph to copy\n", name);
        return false;
    }
    snprintf(f->photo, sizeof f->photo, "%s", photo);
    // Noted before anything can fail, because clean_up reads it to go back. With no folder open it
    // stays empty and clean_up opens none.
    snprintf(f->kept, sizeof f->kept, "%s", ui_browser_folder() ? ui_browser_folder() : "");
    char prefix[64];
    snprintf(prefix, sizeof prefix, "vantrel-%s-test", name);
    if (make_frames(f->photo, prefix, stem, f) != 0) {
        printf("%s: FAILED, the test frames could not be copied\n", name);
        // Needed here because the copying may have stopped halfway; the earlier return has made
        // nothing yet.
        clean_up(state, f, nullptr);
        return false;
    }
    return true;
}

} // namespace

extern "C" int selftest_hdr(APP_STATE *state)
{
    const HDR_OPTIONS kept_hdr = state->settings.hdr;
    const int32_t kept_set = state->settings.hdr_set;
    Frames f;
    // prepare has printed the test's last line itself, so this return skips finish. No option has
    // been changed by then.
    if (!prepare(state, "hdr", bright_raw(state), "bracket", &f))
        return 1;
    char file[1100] = "";
    const int failures = hdr_run(state, f.photo, &f, file, sizeof file);
    clean_up(state, &f, file);
    // Merge remembered the test's options: the photographer's come back.
    state->settings.hdr = kept_hdr;
    state->settings.hdr_set = kept_set;
    // Saved again so the settings on disk match the ones put back in memory.
    app_settings_save(&state->settings);
    return finish("hdr", failures);
}

extern "C" int selftest_stack(APP_STATE *state)
{
    const STACK_OPTIONS kept = state->settings.stack;
    Frames f;
    // Takes the first RAW whatever its brightness, where the HDR test looks for a bright one.
    if (!prepare(state, "stack", first_raw_path(), "burst", &f))
        return 1;
    char file[1100] = "";
    const int failures = stack_run(state, &f, file, sizeof file);
    clean_up(state, &f, file);
    // Put back whether or not the run failed, and before the save, so the test's options are not
    // what gets written.
    state->settings.stack = kept;
    app_settings_save(&state->settings);
    return finish("stack", failures);
}
