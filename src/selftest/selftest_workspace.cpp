/* Self-test of the workspaces: the three built-in ones by their keys, one
   saved and deleted through the Workspace menu, and a workspace bringing
   back the panel's section order and hidden sections. The settings record
   is put back whole at the end, so the user's own workspaces survive. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app/workspace.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_loop.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_tool_window.h"

namespace {

// The keys run on without gaps, so WORKSPACE_1 plus a workspace's index is its action: index 3
// gives 5 + 3 = 8, and index 8 gives WORKSPACE_9.
enum { WORKSPACE_1 = 5, WORKSPACE_2 = 6, WORKSPACE_3 = 7, WORKSPACE_9 = 13 };

// Carries the state and the failure count through the parts of the test. A failed check is printed
// and counted but does not stop the run.
struct Run {
    APP_STATE *state;
    int failures = 0;
    void check(bool ok, const char *failure)
    {
        if (!ok) {
            printf("  FAIL: %s\n", failure);
            failures++;
        }
    }
};

void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

// A column that has no rectangle counts as 0 wide.
float column_width(int index)
{
    float w = 0;
    return ui_shell_column_rect(index, nullptr, nullptr, &w, nullptr) == 0 ? w : 0;
}

void builtin_keys(Run *r)
{
    APP_STATE *state = r->state;
    // A reference to the live settings, so after each key it shows what the workspace changed
    // without being fetched again.
    const APP_SETTINGS &s = state->settings;
    const float scale = ui_tool_scale(state);
    WORKSPACE w;
    r->check(press_action(state, WORKSPACE_2) != 0, "the key of workspace 2 was not taken");
    lay_out(state);
    workspace_get(&s, 1, &w);
    const float folders = column_width(0);
    printf("workspace: after %s folders %s (%.0f px), thumbnails end at %.2f\n", w.name,
           s.fold_folders ? "folded" : "open", folders, s.thumbs);
    // Pixel limits grow with the interface scale: at scale 2 a folded column may be up to 80 wide.
    r->check(s.fold_folders && s.thumbs == w.thumbs && folders <= 40 * scale,
             "Develop folds the folders and narrows the thumbnails");

    r->check(press_action(state, WORKSPACE_1) != 0, "the key of workspace 1 was not taken");
    lay_out(state);
    workspace_get(&s, 0, &w);
    printf("workspace: after %s the panel is %s, thumbnails end at %.2f\n", w.name, s.fold_panel ? "folded" : "open",
           s.thumbs);
    r->check(!s.fold_folders && s.fold_panel && s.thumbs == w.thumbs && !s.fold_preview,
             "Browse opens the folders and the photograph and folds the panel");

    r->check(press_action(state, WORKSPACE_3) != 0, "the key of workspace 3 was not taken");
    lay_out(state);
    // The width of the thumbnails without a preview is kept for the last check, where Browse must
    // make them narrower again.
    const float photo = column_width(2), thumbs = column_width(1);
    workspace_get(&s, 2, &w);
    printf("workspace: after %s the photograph is %.0f wide, the thumbnails %.0f\n", w.name, photo, thumbs);
    r->check(s.fold_preview && s.fold_panel && !s.fold_folders && photo <= 30 * scale,
             "Browse, no preview folds the photograph and the panel, not the folders");

    press_action(state, WORKSPACE_1);
    lay_out(state);
    r->check(!s.fold_preview && column_width(1) < thumbs,
             "back on Browse the photograph opens and the thumbnails give it room");
}

void saved_one(Run *r)
{
    APP_STATE *state = r->state;
    APP_SETTINGS &s = state->settings;
    // A layout unlike the built-in ones checked above: no column folded, thumbnails at 0.4 and
    // only section bit 0 open. The same values are looked for after the saved workspace is
    // recalled.
    s.fold_folders = s.fold_thumbs = s.fold_panel = 0;
    s.thumbs = 0.4f;
    ui_adjust_set_open_sections(state, 1);
    lay_out(state);
    const int n = workspace_count(&s);
    // Entries 0 to n - 1 are the workspaces and entry n saves the layout. With the three built-in
    // ones that is entry 3 of 4.
    const int entries = pick_workspace_entry(state, n);
    printf("workspace: the menu opened with %d entries\n", entries);
    if (entries != n + 1)
        printf("  FAIL: the menu should list %d workspaces and the save entry\n", n), r->failures++;
    if (ui_confirm_is_open(state) && ui_confirm_text_widget() >= 0) {
        orv_gui_textarea_set_text(state->gui, ui_confirm_text_widget(), "Selftest layout");
        answer_yes(state);
    } else {
        r->check(false, "Save the layout as... must ask for a name");
    }
    const int at = workspace_find(&s, "Selftest layout");
    printf("workspace: \"%s\" saved at %d\n", "Selftest layout", at);
    r->check(at == 3, "the saved one must come after the built-in ones");
    // Only indexes 0 to 8 have a key, so another result cannot be recalled below.
    if (at < 0 || at > 8)
        return;
    // Another workspace is applied first, so the values checked afterwards must come from the
    // saved one and not from the layout still standing.
    press_action(state, WORKSPACE_2);
    press_action(state, WORKSPACE_1 + at);
    lay_out(state);
    printf("workspace: back on it, thumbnails end at %.2f, sections %#x on the panel\n", s.thumbs,
           ui_adjust_open_sections());
    r->check(!s.fold_folders && !s.fold_panel && s.thumbs >= 0.399f && s.thumbs <= 0.401f &&
                 ui_adjust_open_sections() == 1 && s.panel_sections == 1,
             "its key must bring back the columns and the one open section");
    const int m = workspace_count(&s);
    // The delete entries follow the save entry, one for each saved workspace. With at = 3 and m =
    // 4 this picks entry 5: four workspaces, the save entry at 4, then the first delete.
    pick_workspace_entry(state, at + m - 2);
    if (ui_confirm_is_open(state))
        answer_yes(state);
    else
        r->check(false, "deleting a workspace must ask first");
    const bool gone = workspace_find(&s, "Selftest layout") < 0;
    printf("workspace: after the delete it is %s\n", gone ? "gone" : "still there");
    r->check(gone, "Delete must remove it");
}

void arrangement(Run *r)
{
    APP_STATE *state = r->state;
    APP_SETTINGS &s = state->settings;
    ui_sections_reset(state);
    int order[16];
    const int n = ui_adjust_parse_order(s.panel_order, order, ui_adjust_section_count());
    int at = 0;
    while (at < n && order[at] != 9)
        at++;
    // Each move takes the section one place up, so starting at place 4 the moves are made from 4,
    // 3, 2 and 1, and section 9 ends in front.
    for (; at > 0; at--)
        ui_sections_move(state, at, -1);
    ui_sections_set_hidden(state, 3, 1);
    const int saved = workspace_save(&s, "selftest sections");
    // The arrangement is reset between saving and applying, so that only the workspace can bring
    // it back.
    ui_sections_reset(state);
    if (saved >= 0)
        ui_shell_apply_workspace(state, saved);
    printf("workspace: the panel's order came back as \"%s\", hidden %u\n", s.panel_order, (unsigned)s.panel_hidden);
    const char *info = ui_adjust_section_key(9);
    // The key must be followed by a comma or the end, or a longer key that begins with the same
    // letters would pass.
    const bool first = info && strncmp(s.panel_order, info, strlen(info)) == 0 &&
                       (s.panel_order[strlen(info)] == ',' || s.panel_order[strlen(info)] == '\0');
    // Hidden sections are a bit mask: section 3 alone is 1 << 3 = 8.
    r->check(saved >= 0 && first && s.panel_hidden == 8,
             "a workspace must bring back the panel's order and hidden sections");
    if (saved >= 0)
        workspace_delete(&s, saved);
    ui_confirm_close(state);
}

} // namespace

extern "C" int selftest_workspace(APP_STATE *state)
{
    Run r;
    r.state = state;
    // A full copy by value; the parts below change the live settings freely and this puts them
    // back.
    const APP_SETTINGS kept = state->settings;
    const unsigned open_sections = ui_adjust_open_sections();
    // No saved workspaces at the start, which is why the one saved later must land at index 3, and
    // why the ninth place is empty.
    state->settings.saved_workspaces = 0;
    builtin_keys(&r);
    saved_one(&r);
    r.check(press_action(state, WORKSPACE_9) != 0, "the key of an empty place must still be taken");
    arrangement(&r);
    // The settings go back first; the panel's sections and arrangement are then set from them, and
    // the record is saved last, over whatever the steps above stored.
    state->settings = kept;
    ui_adjust_set_open_sections(state, (int)open_sections);
    ui_adjust_apply_arrangement(state);
    app_settings_save(&state->settings);
    lay_out(state);
    printf("workspace: %s\n", r.failures ? "FAILED" : "ok");
    fflush(stdout);
    return r.failures ? 1 : 0;
}
