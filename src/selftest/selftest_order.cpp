/* Self-test of the grid's order: by name, by date both ways with the undated
   frame last, grouped by rating, after a capture time moves, and the
   thumbnail size through its slider and through Control with the wheel. It
   works on three frames of its own, with the grid alone on screen. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "meta/metadata.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// LETTERS and TIMES share an index: a is at ...300, b at ...100, and c has 0, which stands for
// undated. By date that reads b, a, c.
const char LETTERS[] = "abc";
const int64_t TIMES[] = {1700000300, 1700000100, 0};

// What the steps share. The folder and paths hold nothing until selftest_order and make_frames
// fill them, and the menu point is only usable once the grid has been measured.
struct Order {
    APP_STATE *state;
    char folder[1024];
    char paths[3][1200];
    int failures = 0;
    float menu_x = 0, menu_y = 0;
};

// The format must hold exactly one %s, which takes what the grid reads. The newline is added here.
void fail(Order *o, const char *format, const char *reads)
{
    printf(format, reads);
    printf("\n");
    o->failures++;
}

/* The letter of each frame shown, in grid order. */
bool order_is(APP_STATE *state, const char *expected, char *out)
{
    // Eight places are ample for three frames. The caller's buffer needs one byte more than the
    // letters, and callers pass 16.
    const char *paths[8];
    const int n = ui_browser_visible_paths(state, paths, 8);
    int k = 0;
    for (int i = 0; i < n; i++) {
        const char *slash = strrchr(paths[i], '/');
        const char *base = slash ? slash + 1 : paths[i];
        const size_t len = strlen(base);
        // The letter sits just before ".jpg", fifth from the end: "x-b.jpg" has seven characters,
        // so index 2 gives b. A name of five characters or fewer gives a question mark.
        out[k++] = len > 5 ? base[len - 5] : '?';
    }
    out[k] = '\0';
    return strcmp(out, expected) == 0;
}

void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

/* Sorts through the grid menu and checks what the grid then reads. */
void sort_and_check(Order *o, int group, const char *entry, const char *expected, const char *failure,
                    const char *said)
{
    // A menu entry that was not taken is counted, and the order is still checked, so one broken
    // entry can count twice. A null said leaves out the progress line.
    char reads[16] = "";
    if (!pick_sort(o->state, group, entry, o->menu_x, o->menu_y))
        printf("  FAIL: the menu did not take \"%s\"\n", entry), o->failures++;
    if (!order_is(o->state, expected, reads))
        fail(o, failure, reads);
    if (said)
        printf(said, reads), printf("\n");
}

// Writes each picture with its sidecar before the folder is opened, then looks the frames up in
// the catalog, which needs the folder opened and ticked first.
void make_frames(Order *o)
{
    APP_STATE *state = o->state;
    const char *slash = strrchr(o->folder, '/');
    const char *base = slash ? slash + 1 : o->folder;
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    for (int i = 0; i < 3; i++) {
        snprintf(o->paths[i], sizeof o->paths[i], "%s/%.80s-%c.jpg", o->folder, base, LETTERS[i]);
        write_stub_file(o->paths[i]);
        METADATA meta;
        memset(&meta, 0, sizeof meta);
        // The undated frame keeps its zeroed metadata, so its sidecar is written without a capture
        // time being set.
        if (TIMES[i])
            metadata_set_capture_time(&meta, 0, TIMES[i]);
        sidecar_write_all(o->paths[i], &edit, &meta);
    }
    ui_browser_open_folder(state, o->folder);
    ui_browser_tick(state);
    // The times are also set straight in the catalog, 0 for c included. The refresh after the loop
    // lets the grid take them up.
    for (int i = 0; i < 3; i++) {
        int64_t id = 0;
        if (catalog_file_id(state->catalog, o->paths[i], &id) == CATALOG_OK)
            catalog_set_captured(state->catalog, id, TIMES[i]);
    }
    ui_browser_refresh(state);
}

// One value folds (1) or unfolds (0) all three settings. The new layout is drawn at once, so
// rectangles read afterwards match it.
void set_folds(APP_STATE *state, int folded)
{
    state->settings.fold_folders = state->settings.fold_panel = state->settings.fold_preview = folded;
    lay_out(state);
}

int64_t id_of(Order *o, int i)
{
    // The id starts at 0, which put_back takes to mean that the catalog has no such frame.
    int64_t id = 0;
    catalog_file_id(o->state->catalog, o->paths[i], &id);
    return id;
}

/* A key-down or key-up of the left Control key on the main display. */
void control_key(APP_STATE *state, ALLEGRO_EVENT_TYPE type)
{
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.keyboard.keycode = ALLEGRO_KEY_LCTRL;
    event.keyboard.display = state->display;
    send_event(state, &event);
}

/* One wheel notch towards the user over (x, y), with Control held or not. */
void wheel(APP_STATE *state, float x, float y, bool control)
{
    // Control is pressed before the notch and released after it, so a later call without Control
    // does not find the key still held.
    if (control)
        control_key(state, ALLEGRO_EVENT_KEY_DOWN);
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.type = ALLEGRO_EVENT_MOUSE_AXES;
    event.mouse.x = (int)x, event.mouse.y = (int)y, event.mouse.dz = -1;
    send_event(state, &event);
    if (control)
        control_key(state, ALLEGRO_EVENT_KEY_UP);
    draw_frame(state);
}

void sizes(Order *o)
{
    APP_STATE *state = o->state;
    const int slider = ui_browser_size_widget();
    const int before = ui_browser_columns();
    // The fraction is expected to land on 80 %, and 78 to 82 is accepted. Columns are compared
    // only when there was more than one, as a single column cannot become fewer.
    press_slider(state, slider, 0.7777778f);
    lay_out(state);
    const int after = ui_browser_columns(), size = state->settings.grid_size;
    printf("order: the slider at 80 %% gives %d %%, %d column(s) where there were %d\n", size, after, before);
    if (size < 78 || size > 82 || (before > 1 && after >= before))
        printf("  FAIL: a larger size must hold fewer frames a row\n"), o->failures++;
    float x, y;
    // The wheel needs a point over a frame. Without one, both wheel checks are left out after the
    // failure is counted.
    if (!ui_browser_cell_centre(0, &x, &y)) {
        printf("  FAIL: no frame on screen to turn the wheel over\n");
        o->failures++;
        return;
    }
    // Read again here because the slider has just changed it: from 80 the notch with Control must
    // give 75, and the notch without Control must leave 75.
    const int from = state->settings.grid_size;
    wheel(state, x, y, true);
    const int to = state->settings.grid_size;
    printf("order: Ctrl and a notch towards the user: %d %% to %d %%\n", from, to);
    if (to != from - 5)
        printf("  FAIL: Ctrl and the wheel must take 5 %% off\n"), o->failures++;
    wheel(state, x, y, false);
    if (state->settings.grid_size != to)
        printf("  FAIL: the wheel alone must leave the size, %d %% became %d %%\n", to, state->settings.grid_size),
            o->failures++;
}

// The sort order is put back before the columns unfold, because the menu point was measured with
// them folded.
void put_back(Order *o, const char *kept)
{
    APP_STATE *state = o->state;
    pick_sort(state, 0, "Ascending", o->menu_x, o->menu_y);
    pick_sort(state, 0, "By name", o->menu_x, o->menu_y);
    set_folds(state, 0);
    press_slider(state, ui_browser_size_widget(), 0.2777778f);
    if (kept[0])
        ui_browser_open_folder(state, kept);
    // The kept folder, if there was one, is open again by now. Each id is looked up before its
    // file goes, and rmdir removes only an empty directory, so sidecars and pictures must go
    // first.
    for (int i = 0; i < 3; i++) {
        const int64_t id = id_of(o, i);
        if (id)
            catalog_remove_file(state->catalog, id);
        sidecar_remove(o->paths[i]);
        unlink(o->paths[i]);
    }
    rmdir(o->folder);
}

} // namespace

extern "C" int selftest_order(APP_STATE *state)
{
    Order o;
    o.state = state;
    // Tested from left to right, so the directory is made only when the catalog and the size
    // slider are there.
    if (!state->catalog || ui_browser_size_widget() < 0 || !make_temp_dir(o.folder, sizeof o.folder, "vrel-order")) {
        printf("order: FAILED, no catalog, strip or temporary directory\n");
        fflush(stdout);
        return 1;
    }
    // Copied before make_frames opens another folder, as put_back needs the path at the very end.
    // It stays empty when no folder was selected.
    char kept[1024] = "";
    const char *selected = ui_browser_selected_folder();
    snprintf(kept, sizeof kept, "%s", selected ? selected : "");
    make_frames(&o);
    set_folds(state, 1);
    float gx = 0, gy = 0, gw = 0, gh = 0;
    // The three frames need three columns to stand side by side. Too few is a failure, but the run
    // goes on so that put_back still cleans up.
    if (!ui_browser_grid_rect(&gx, &gy, &gw, &gh) || ui_browser_columns() <= 2) {
        printf("order: FAILED, the grid has no room beside three frames\n");
        o.failures++;
    }
    // A quarter across and 4 above the bottom edge: a grid of 800 by 600 at 0,0 gives 200,596.
    o.menu_x = gx + 0.25f * gw, o.menu_y = gy + gh - 4;
    char reads[16] = "";
    if (!order_is(state, "abc", reads))
        fail(&o, "  FAIL: by name the grid must read abc, reads %s", reads);
    sort_and_check(&o, 0, "By date", "bac", "  FAIL: Sort by date must read bac, the undated last; reads %s",
                   "order: by date %s");
    // Each check builds on the sort left by the one before. Descending swaps a and b only; c has
    // no date and stays last.
    sort_and_check(&o, 0, "Descending", "abc",
                   "  FAIL: by date descending must read abc, the undated still last; reads %s",
                   "order: by date, descending %s");
    // Only c gets a rating, so its group leads, and a and b follow by date descending.
    catalog_set_rating(state->catalog, id_of(&o, 2), 5);
    sort_and_check(&o, 1, "Rating", "cab",
                   "  FAIL: grouped by rating, c's five stars first, then by date descending: cab; reads %s",
                   "order: by rating, then date descending %s");
    pick_sort(state, 1, "None", o.menu_x, o.menu_y);
    if (state->settings.grid_group != 0)
        printf("  FAIL: Group, None must take the grouping off\n"), o.failures++;
    // This moves b past a's ...300 while the sort is still by date descending, so the grid must
    // read b, a, c. Taking the grouping off first keeps c's stars from putting it in front.
    catalog_set_captured(state->catalog, id_of(&o, 1), 1700000900);
    ui_browser_capture_time_changed(state);
    ui_browser_tick(state);
    if (!order_is(state, "bac", reads))
        fail(&o, "  FAIL: b moved to the newest must come first: bac; reads %s", reads);
    printf("order: after b's time moved %s\n", reads);
    sizes(&o);
    put_back(&o, kept);
    printf("order: %s\n", o.failures ? "FAILED" : "ok");
    fflush(stdout);
    return o.failures ? 1 : 0;
}
