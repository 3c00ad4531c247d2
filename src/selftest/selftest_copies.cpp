/* The virtual copies self-test: a copy of the frame under the cursor is a
   second grid entry of the same file with its own rating, edit and
   thumbnail; copy and paste in the loupe act on it as one undo step; the
   question that deletes it is answered from the keyboard; and the delete
   takes only the copy, leaving the cursor on its neighbour. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "orv_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"

namespace {

enum { COPY = 38, PASTE = 39, UNDO = 63 };

int fail_at_once(const char *line)
{
    printf("%s\n", line);
    printf("copies: FAILED\n");
    return 1;
}

// The result points into the path given and lives no longer than it; a path without a slash comes
// back whole.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A failed read counts as no copies. The list holds 64 ids, and only their number is used, to
// compare the sidecar before and after the delete.
int copies_in_sidecar(const char *path)
{
    int ids[64];
    const int n = sidecar_copies(path, ids, 64);
    return n < 0 ? 0 : n;
}

float exposure_now()
{
    const EDIT_PARAMS *e = ui_develop_params();
    return e ? e->exposure : 0.0f;
}

// Changes the exposure in a copy of the current edit, so every other setting stays as it is.
// Without an open edit it does nothing.
void set_exposure(APP_STATE *state, float exposure, int kind)
{
    if (!ui_develop_params())
        return;
    EDIT_PARAMS e = *ui_develop_params();
    e.exposure = exposure;
    ui_develop_set_params(state, &e, kind);
}

// Step 6: the loupe follows the cursor onto the copy.
bool loupe_on_copy(APP_STATE *state, int version)
{
    // Both ticks are run by hand here, since the test itself has to keep the program moving while
    // it waits. After 120 seconds it gives up, so the version is compared once more at the end.
    const double end = al_get_time() + 120;
    while (ui_develop_version() != version && al_get_time() < end) {
        ui_browser_tick(state);
        ui_develop_tick(state);
        selftest_poll(state, 0.02);
    }
    wait_for_develop(state, 120);
    return ui_develop_version() == version;
}

// Steps 6.1, 6.2 and 7, with the loupe on the copy.
void edit_the_copy(APP_STATE *state, const char *path, int version, float main_ev, int *failures)
{
    // One stop above the original, so the two exposures must differ once saved. The save has to
    // come before the reads below, which take both edits from the sidecar and not from memory.
    set_exposure(state, main_ev + 1, 0);
    ui_develop_save(state);
    EDIT_PARAMS copy, main;
    // Both start from the defaults, so a field that a read does not fill still has a defined
    // value.
    edit_params_defaults(&copy);
    edit_params_defaults(&main);
    sidecar_read_version(path, version, &copy, nullptr, 0);
    sidecar_read_version(path, 0, &main, nullptr, 0);
    printf("copies: the copy's exposure is %+.2f, the original's %+.2f\n", copy.exposure, main.exposure);
    if (copy.exposure == main.exposure) {
        printf("  FAIL: an edit of the copy must stay the copy's\n");
        (*failures)++;
    }
    // The thumbnail cache tells edits apart by this key, so equal keys would let the copy and the
    // original share one picture.
    if (thumb_cache_edit_key_version(path, version) == thumb_cache_edit_key_version(path, 0)) {
        printf("  FAIL: the copy and the original must have different thumbnails\n");
        (*failures)++;
    }

    // The loupe has to hold the keyboard for the copy, paste and undo actions to go to it; the
    // view is put back at the end.
    const int view = state->view;
    state->view = 1;
    // With the original at 0 the copy is taken at +2, the exposure moved to +3, the paste must
    // give +2 again and one undo must return to +3. A paste made of several steps, or one merged
    // with the move to +3, would end elsewhere.
    set_exposure(state, main_ev + 2, 0);
    press_action(state, COPY);
    set_exposure(state, main_ev + 3, 3);
    press_action(state, PASTE);
    const float pasted = exposure_now();
    press_action(state, UNDO);
    const float undone = exposure_now();
    printf("copies: from the loupe, copied at %+.2f, pasted over %+.2f gives %+.2f, undone %+.2f\n", main_ev + 2,
           main_ev + 3, pasted, undone);
    // The margin of 0.01 stop allows for floating-point rounding.
    if (pasted < main_ev + 1.99f || pasted > main_ev + 2.01f || undone < main_ev + 2.99f || undone > main_ev + 3.01f) {
        printf("  FAIL: with the loupe holding the keyboard, copy must take its edit as it is and paste\n"
               "        must go onto it as one undo step\n");
        (*failures)++;
    }
    ui_develop_save(state);
    state->view = view;
}

// Step 9: the question, answered from the keyboard.
void delete_by_keys(APP_STATE *state, int *failures)
{
    ui_browser_ask_delete(state);
    if (!ui_confirm_is_open(state)) {
        printf("  FAIL: removing a copy must ask first\n");
        (*failures)++;
        return;
    }
    // The id of the confirming button is read while the question is open, to compare with the
    // focus after each key.
    const int go = ui_confirm_go_widget();
    draw_frame(state);
    const int first = orv_gui_get_focus(state->gui);
    press_key(state, SELFTEST_KEY_LEFT);
    const int left = orv_gui_get_focus(state->gui);
    press_key(state, SELFTEST_KEY_RIGHT);
    const int right = orv_gui_get_focus(state->gui);
    press_key(state, SELFTEST_KEY_ENTER);
    const bool answered = !ui_confirm_is_open(state);
    // A focus below zero means that no widget has it, so Left must land on another real widget to
    // count as moved.
    const bool on_button = first == go, moved = left >= 0 && left != go, back = right == go;
    printf("copies: the question opened on %s, Left went %s, Right came back %s, Enter %s\n",
           on_button ? "its button" : "something else", moved ? "off it" : "NOWHERE", back ? "to it" : "ELSEWHERE",
           answered ? "answered" : "did NOT answer");
    if (!on_button || !moved || !back || !answered) {
        printf("  FAIL: the question must open with the keyboard on its button, the arrows must move\n"
               "        between the buttons and Enter must press the one that has it\n");
        (*failures)++;
    }
    // If Enter did not answer, the question is answered another way, so that the checks of the
    // delete itself still run.
    if (ui_confirm_is_open(state))
        answer_yes(state);
    // Gives the grid a few rounds to take up the delete before its frames and cursor are read.
    for (int i = 0; i < 3; i++)
        pump_grid(state);
}

} // namespace

// Makes a copy, rates it, edits it in the loupe and deletes it, comparing the original after each
// step. It must start on an original, version 0, and fails before changing anything when the
// cursor is elsewhere.
extern "C" int selftest_copies(APP_STATE *state)
{
    ui_browser_tick(state);
    uint64_t at = 0;
    CATALOG_ENTRY main;
    if (!have_developed(state) || !ui_browser_cursor_entry(&at, &main) || main.version != 0)
        return fail_at_once("copies: FAILED, no photograph under the cursor");
    const std::string path = main.path;
    EDIT_PARAMS main_edit;
    edit_params_defaults(&main_edit);
    sidecar_read(path.c_str(), &main_edit);
    const uint64_t frames = ui_browser_frame_count();
    const char *paths[512];
    const int shown = ui_browser_visible_paths(state, paths, 512);
    // The file may have copies already, so the delete is held to this number and not to zero.
    const int copies_before = copies_in_sidecar(path.c_str());
    int failures = 0;

    const int made = ui_browser_duplicate(state);
    CATALOG_ENTRY copy;
    memset(&copy, 0, sizeof copy);
    uint64_t copy_at = 0;
    ui_browser_cursor_entry(&copy_at, &copy);
    printf("copies: copy %d made, %zu frames became %zu, the cursor is on version %d\n", made, (size_t)frames,
           (size_t)ui_browser_frame_count(), copy.version);
    // The value returned by the duplicate must be the new frame's version, with a catalog id of
    // its own and the same path. A failure ends the test here, because the later steps, the delete
    // among them, would act on whatever frame the cursor is on.
    if (made < 1 || ui_browser_frame_count() != frames + 1 || copy.version != made || copy.id == main.id ||
        path != copy.path) {
        printf("  FAIL: Duplicate must add a frame for the same file, under the cursor\n");
        printf("copies: FAILED\n");
        return 1;
    }
    const int shown_now = ui_browser_visible_paths(state, paths, 512);
    printf("copies: a path list names the file once: %zu paths for %zu frames\n", (size_t)shown_now,
           (size_t)ui_browser_frame_count());
    if (shown_now != shown) {
        printf("  FAIL: a file and its copy must be one path\n");
        failures++;
    }

    // Chosen to differ from the original's rating, so that a rating which spread to it would show:
    // 5 gives 1, and anything else gives 5.
    const int stars = main.rating == 5 ? 1 : 5;
    catalog_set_rating(state->catalog, copy.id, stars);
    CATALOG_ENTRY main_now;
    // Read again from the catalog, as the entry fetched at the start is a snapshot and would not
    // show a change.
    catalog_get(state->catalog, main.id, &main_now);
    printf("copies: the copy rated %d, the original is still at %d\n", stars, main_now.rating);
    if (main_now.rating != main.rating) {
        printf("  FAIL: rating the copy must not rate the original\n");
        failures++;
    }

    const bool on_copy = loupe_on_copy(state, copy.version);
    printf("copies: the loupe has version %d open\n", ui_develop_version());
    if (!on_copy) {
        printf("  FAIL: moving onto the copy must open it in the loupe\n");
        // The editing steps are left out in this case, since they would change the edit of another
        // frame.
        failures++;
    } else {
        edit_the_copy(state, path.c_str(), copy.version, main_edit.exposure, &failures);
    }

    // Step 8: the copy alone chosen, its neighbour noted.
    const uint64_t count = ui_browser_frame_count();
    // In a grid of five, a copy at 2 has neighbour 3 and a copy at 4, the last, has neighbour 3 as
    // well. The duplicate has made at least two frames, so the subtraction cannot go below zero.
    const uint64_t next = copy_at + 1 < count ? copy_at + 1 : copy_at - 1;
    // The neighbour is visited first only to note its path and version; the clicks on the copy
    // then bring the cursor back and leave it alone chosen, which the count below confirms.
    ui_browser_click_cell(state, next, 0, 0);
    uint64_t ignored = 0;
    CATALOG_ENTRY neighbour;
    memset(&neighbour, 0, sizeof neighbour);
    ui_browser_cursor_entry(&ignored, &neighbour);
    ui_browser_click_cell(state, copy_at, 0, 0);
    ui_browser_click_cell(state, copy_at, 1, 0);
    const uint64_t chosen = ui_browser_chosen_count(state);
    printf("copies: %zu chosen for the delete\n", (size_t)chosen);
    // Stops before the question is opened, because answering it with other frames chosen could
    // delete more than the copy.
    if (chosen != 1) {
        printf("  FAIL: the copy alone must be chosen; the delete is not answered\n");
        printf("copies: FAILED\n");
        return 1;
    }

    delete_by_keys(state, &failures);
    const int copies_after = copies_in_sidecar(path.c_str());
    const bool file_there = access(path.c_str(), F_OK) == 0;
    printf("copies: after the delete %zu frames, %d copies in the sidecar, the file %s\n",
           (size_t)ui_browser_frame_count(), copies_after, file_there ? "is still there" : "is GONE");
    // The frame count must be what it was before the duplicate and the sidecar must list as many
    // copies as then, while the photograph's file still exists.
    if (ui_browser_frame_count() != frames || copies_after != copies_before || !file_there) {
        printf("  FAIL: removing a copy must take the copy and leave the photograph\n");
        failures++;
    }

    CATALOG_ENTRY cursor;
    memset(&cursor, 0, sizeof cursor);
    ui_browser_cursor_entry(&ignored, &cursor);
    const uint64_t selected = ui_browser_selection_count();
    printf("copies: after the delete the cursor is on %s version %d, %zu selected\n", base_name(cursor.path),
           cursor.version, (size_t)selected);
    // Path and version are compared together, because a copy shares its path with the original,
    // which may itself be the neighbour.
    if (strcmp(cursor.path, neighbour.path) != 0 || cursor.version != neighbour.version || selected != 1 ||
        ui_browser_chosen_count(state) != 1) {
        printf("  FAIL: the cursor and the selection must go to the frame after the one deleted,\n"
               "        %s version %d, or the one before when it was last\n",
               base_name(neighbour.path), neighbour.version);
        failures++;
    }
    printf("copies: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
