/* Self-test of what the grid's batch commands act on: every frame shown
   when nothing is selected, else the selection; how clicks, Control, Shift
   and the keyboard change the selection; and that a right click opens the
   menu and the cancel key or a press elsewhere closes it. The delete and
   folder parts are in selftest_delete.cpp. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "platform/vrel_platform.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// Drives the grid with clicks and keys, then compares the selection, the cursor and the paths a
// batch command would take with fixed expectations. selftest_selection counts the shown frames and
// checks the export rule, then grid_part runs the stages that need cells; the delete and folder
// checks follow only if that part was not cut short. One Sel carries the state, the shown count
// and the failures through the stages, and a failed check is counted while the run goes on. The
// stages share the browser's selection and cursor, so their order matters and several begin by
// clearing the selection.
enum { ROOM = 64, CANCEL_ACTION = 4 };

// One click by cell index, with its modifiers and the number of frames that must be selected after
// it.
struct ClickRow {
    uint64_t cell;
    int control, shift;
    size_t selected;
    const char *label;
};

// Each row starts from what the last one left. The click on 0 sets the cursor, Shift on 2 takes 0
// to 2, Control on 2 leaves 0 and 1, Control and Shift on 3 add 2 and 3 to make four, and the last
// click drops them. Cell 3 is used, so four frames are needed.
const ClickRow CLICKS[] = {
    {0, 0, 0, 0, "a plain click selects nothing"},
    {2, 0, 1, 3, "shift takes the run from the cursor"},
    {2, 1, 0, 2, "control takes one back out"},
    {3, 1, 1, 4, "control and shift add a run to what is there"},
    {1, 0, 0, 0, "a plain click drops the lot"},
};

// One key press and what must hold after it. The pattern has a digit for each of the first six
// cells, 1 when selected.
struct KeyRow {
    int key;
    unsigned mods; // 1 Shift, 2 Control: Allegro's own bits
    const char *pattern;
    uint64_t cursor;
    const char *label;
};

// These rows also build on each other. Ctrl+Space on 4 moves the anchor there, so Ctrl+Shift+Right
// adds 4 to 5, and going left to 3 turns the run into 3 to 4 while 0 to 2 stay: 111110. The last
// row leaves the cursor and the anchor on 5, which the Shift clicks in keyboard_rule rely on.
const KeyRow KEYS[] = {
    {78, 0, "000000", 0, "Home moves to the first frame and selects nothing"},
    {83, 1, "110000", 1, "Shift+Right takes a run"},
    {83, 1, "111000", 2, "and a second one makes it longer"},
    {83, 1, "111100", 3, "and a third"},
    {82, 1, "111000", 2, "Shift+Left shrinks it toward the anchor"},
    {83, 2, "111000", 3, "Ctrl+Right moves and leaves the selection"},
    {83, 2, "111000", 4, "and again"},
    {75, 2, "111010", 4, "Ctrl+Space adds that frame alone"},
    {75, 2, "111000", 4, "a second Ctrl+Space takes it out"},
    {75, 2, "111010", 4, "and a third puts it back"},
    {83, 3, "111011", 5, "Ctrl+Shift+Right adds a run from there"},
    {82, 3, "111010", 4, "Ctrl+Shift+Left takes the run back to where it began"},
    {82, 3, "111110", 3, "and past it, keeping what was there"},
    {75, 0, "000100", 3, "Space selects that frame alone"},
    {83, 2, "000100", 4, "and Ctrl+Right leaves it selected"},
    {83, 0, "000000", 5, "a plain Right drops the selection"},
};

struct Sel {
    APP_STATE *state;
    // Set once before the stages, from a list of at most ROOM paths; the number an export must
    // give when nothing is selected.
    size_t shown = 0;
    int failures = 0;
};


void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

// A negative answer becomes 0, as it would otherwise turn into a huge size_t.
size_t taken(APP_STATE *state, const char **paths, int room)
{
    const int n = ui_browser_chosen_paths(state, paths, room);
    return n > 0 ? (size_t)n : 0;
}

// Asks with the same room that shown was counted with, so the two can be compared in a folder of
// more than 64 frames.
size_t taken_all(APP_STATE *state)
{
    const char *paths[ROOM];
    return taken(state, paths, ROOM);
}

// The buffer needs seven bytes, six digits and the ending zero. Cells 0 and 1 selected give
// 110000.
void selection_pattern(char *buffer)
{
    for (uint64_t i = 0; i < 6; i++)
        buffer[i] = ui_browser_cell_selected(i) ? '1' : '0';
    buffer[6] = '\0';
}

uint64_t cursor_cell(void)
{
    uint64_t index = 0;
    // With no cursor the answer is the largest uint64_t, which no row of KEYS expects.
    return ui_browser_cursor_entry(&index, nullptr) ? index : (uint64_t)-1;
}

// Gives an empty text rather than null, so the result can go straight to a %s.
const char *base_of(const char *path)
{
    const char *base = path ? vrel_platform_basename(path) : nullptr;
    return base ? base : "";
}

bool same_path(const char *a, const char *b)
{
    // Two null paths do not count as the same, so a missing path cannot pass for a match.
    return a && b && strcmp(a, b) == 0;
}

void export_rule(Sel *s)
{
    APP_STATE *state = s->state;
    size_t n = taken_all(state);
    printf("selection: nothing selected, an export takes %zu of %zu\n", n, s->shown);
    // Nothing selected and everything selected both export the same number of frames, so the
    // selection count is checked as well to tell them apart.
    if (n != s->shown || ui_browser_selection_count() != 0)
        selftest_fail(&s->failures, "with no selection an export must take everything shown");
    ui_browser_select_all(state, 1);
    n = taken_all(state);
    printf("selection: all selected, an export takes %zu of %zu\n", n, s->shown);
    // The selection is compared with the frame count and not with shown, which stops at ROOM.
    if (n != s->shown || ui_browser_selection_count() != ui_browser_frame_count())
        selftest_fail(&s->failures, "selecting everything must select everything");
    ui_browser_select_all(state, 0);
    n = taken_all(state);
    printf("selection: none selected, an export takes %zu of %zu\n", n, s->shown);
    if (n != s->shown || ui_browser_selection_count() != 0)
        selftest_fail(&s->failures, "clearing a selection must fall back to the filter");
}

/* A plain click on a cell loads its photograph; 1 when the click found the cell. */
bool click_and_load(APP_STATE *state, uint64_t cell)
{
    if (!click_cell(state, cell, 0))
        return false;
    // Callers read ui_develop_path straight after this, so the tick and the wait come first to
    // give the load its time.
    ui_browser_tick(state);
    wait_for_develop(state, 120);
    return true;
}

/* Steps 4 to 6; false when no cell is on screen to click. */
bool clicks_load(Sel *s)
{
    APP_STATE *state = s->state;
    lay_out(state);
    ui_browser_refresh(state);
    // Drawn again after the refresh, so the click meets the cells as they now stand.
    draw_frame(state);
    char wanted[1200];
    // Copied before the click, so the comparison does not rest on the browser's own pointer
    // afterwards. A missing path becomes an empty text.
    snprintf(wanted, sizeof wanted, "%s", ui_browser_cell_path(0) ? ui_browser_cell_path(0) : "");
    if (!click_and_load(state, 0)) {
        printf("selection: SKIP, no cell is on screen to click\n");
        return false;
    }
    printf("selection: a plain click leaves %zu selected\n", (size_t)ui_browser_selection_count());
    if (ui_browser_selection_count() != 0)
        selftest_fail(&s->failures, "a plain click must not select anything");
    const char *open = ui_develop_path();
    if (same_path(open, wanted))
        printf("selection: the click loaded %s\n", open);
    else
        selftest_fail(&s->failures, "a click must load that photograph, got %s", open ? open : "nothing");
    // Read before the relayout that follows, so it shows what opening the photograph asked for.
    if (!state->relayout)
        selftest_fail(&s->failures, "opening a photograph must ask for a relayout");
    ui_shell_relayout(state);
    if (ui_adjust_is_visible())
        printf("selection: the controls appeared with it\n");
    else
        selftest_fail(&s->failures, "the adjustment panel must appear once a photograph is open");

    // The panel that has just appeared takes part in the layout, so the cells are placed and drawn
    // again before the next click.
    lay_out(state);
    for (uint64_t i = 1; i < ui_browser_frame_count(); i++) {
        const char *path = ui_browser_cell_path(i);
        // A cell showing the photograph already open would prove nothing, so the search goes on to
        // one with another path.
        if (!path || same_path(path, ui_develop_path()))
            continue;
        snprintf(wanted, sizeof wanted, "%s", path);
        if (click_and_load(state, i)) {
            if (same_path(ui_develop_path(), wanted))
                printf("selection: a click with one open loaded %s\n", wanted);
            else
                selftest_fail(&s->failures, "a click with a photograph open must load the new one");
        }
        // Only the first cell with another path is tried. If it is not on screen, this check is
        // passed over without a failure.
        break;
    }
    return true;
}

/* Step 8: a click, a Control click, and what an export then takes. */
void partial(Sel *s, uint64_t a, uint64_t b)
{
    APP_STATE *state = s->state;
    char path_a[1200], path_b[1200];
    snprintf(path_a, sizeof path_a, "%s", ui_browser_cell_path(a) ? ui_browser_cell_path(a) : "");
    snprintf(path_b, sizeof path_b, "%s", ui_browser_cell_path(b) ? ui_browser_cell_path(b) : "");
    // A cell that cannot be clicked ends this step without counting a failure. The last argument
    // is 1 for a Control click. The plain click on the first cell selects nothing but makes it
    // current, and the Control click then selects both.
    if (!click_cell(state, a, 0) || !click_cell(state, b, 1))
        return;
    const char *paths[ROOM];
    size_t n = taken(state, paths, ROOM);
    printf("selection: a click then a control click, an export takes %zu of %zu\n", n, s->shown);
    if (n != 2 || ui_browser_selection_count() != 2)
        selftest_fail(&s->failures, "a control click must add to the frame that was current");
    if (n == 2) {
        // The order is checked too: the first cell always has the lower index, so its path must
        // come first.
        if (same_path(paths[0], path_a) && same_path(paths[1], path_b))
            printf("selection: and they are %s and %s\n", base_of(paths[0]), base_of(paths[1]));
        else
            selftest_fail(&s->failures, "an export must take the frames that were clicked, got %s and %s",
                          base_of(paths[0]), base_of(paths[1]));
    }
    // Two frames are selected but room for one is offered, so exactly one must come back.
    n = taken(state, paths, 1);
    printf("selection: with room for one, an export takes %zu\n", n);
    if (n != 1)
        selftest_fail(&s->failures, "the answer must be bounded by the room offered");
    lay_out(state);
    click_cell(state, a, 1);
    n = taken_all(state);
    printf("selection: one taken back out, an export takes %zu of %zu\n", n, s->shown);
    // One frame is still selected, so the export must take that one and not fall back to
    // everything shown.
    if (n != 1 || ui_browser_selection_count() != 1)
        selftest_fail(&s->failures, "a second control click must deselect");
    lay_out(state);
    // The click lands on the one frame still selected, and even that must be dropped.
    click_cell(state, b, 0);
    n = taken_all(state);
    printf("selection: a plain click over a selection leaves %zu selected\n", (size_t)ui_browser_selection_count());
    if (n != s->shown || ui_browser_selection_count() != 0)
        selftest_fail(&s->failures, "a plain click must drop the selection and go back to the filter");
}

/* Steps 7 and 8; false when fewer than two cells are on screen. */
bool two_clicked(Sel *s)
{
    APP_STATE *state = s->state;
    ui_browser_select_all(state, 0);
    lay_out(state);
    uint64_t on[8];
    size_t count = 0;
    for (uint64_t i = 0; i < ui_browser_frame_count() && count < 8; i++) {
        float x, y;
        // Cells without a place on screen are left out, since the clicks that follow need one.
        if (ui_browser_cell_centre(i, &x, &y))
            on[count++] = i;
    }
    printf("selection: %zu of %zu cells are on screen\n", count, (size_t)ui_browser_frame_count());
    if (count < 2) {
        printf("selection: SKIP, a partial selection needs two visible cells\n");
        return false;
    }
    // Starts with the next visible cell and moves on to the first whose path differs from that of
    // the first cell. With equal paths, partial could not tell which of the two was taken. If no
    // path differs, the next cell stays.
    uint64_t b = on[1];
    for (size_t i = 1; i < count; i++)
        if (!same_path(ui_browser_cell_path(on[i]), ui_browser_cell_path(on[0]))) {
            b = on[i];
            break;
        }
    partial(s, on[0], b);
    return true;
}

void run_rule(Sel *s)
{
    ui_browser_select_all(s->state, 0);
    for (const ClickRow &row : CLICKS) {
        // Clicks by index and not by position, so the cells need not be on screen.
        ui_browser_click_cell(s->state, row.cell, row.control, row.shift);
        const size_t n = (size_t)ui_browser_selection_count();
        printf("selection: %s, %zu selected\n", row.label, n);
        if (n != row.selected)
            selftest_fail(&s->failures, "expected %zu", row.selected);
    }
}

void shift_click(Sel *s, uint64_t cell, const char *said, const char *wanted, const char *failure)
{
    char pattern[8];
    ui_browser_click_cell(s->state, cell, 0, 1);
    selection_pattern(pattern);
    // The text is used as the format, so it must hold exactly one %s, for the pattern.
    printf(said, pattern);
    printf("\n");
    if (strcmp(pattern, wanted) != 0)
        selftest_fail(&s->failures, "%s", failure);
}

void keyboard_rule(Sel *s)
{
    APP_STATE *state = s->state;
    ui_browser_select_all(state, 0);
    // The keys must reach the grid, so view 0 gives it the keyboard and the focus is taken from
    // any widget.
    state->view = 0;
    orv_gui_set_focus(state->gui, -1);
    for (const KeyRow &row : KEYS) {
        press_key_mods(state, row.key, row.mods);
        char pattern[8];
        selection_pattern(pattern);
        const uint64_t cursor = cursor_cell();
        printf("selection: %s, %s with the cursor on %zu\n", row.label, pattern, (size_t)cursor);
        // A wrong result is counted but not put right, so it can carry over into the rows after
        // it.
        if (strcmp(pattern, row.pattern) != 0 || cursor != row.cursor)
            selftest_fail(&s->failures, "expected %s with the cursor on %zu", row.pattern, (size_t)row.cursor);
    }
    // The anchor is on 5 after the last key, so a Shift click on 1 selects 1 to 5.
    shift_click(s, 1, "selection: a Shift click on 1 after the keys, %s", "011111",
                "expected 011111, the run from the keyboard's anchor");
    // The run is drawn afresh from 5 and gives 4 to 5. Had the anchor moved to the last click, it
    // would be 1 to 4, or 011110.
    shift_click(s, 4, "selection: a second Shift click on 4, %s", "000011",
                "expected 000011, the run redrawn from the same anchor");
    // Puts the cursor back on the first frame and clears the selection before the menu is tried.
    press_key(state, SELFTEST_KEY_HOME);
    ui_browser_select_all(state, 0);
    lay_out(state);
}

// Sends a press with no release after it; the position is cut to whole pixels.
void button_press(APP_STATE *state, float x, float y, int button)
{
    ALLEGRO_EVENT event;
    // Zeroed first, so the fields not set here do not hold stray values.
    memset(&event, 0, sizeof event);
    event.type = (ALLEGRO_EVENT_TYPE)SELFTEST_DOWN;
    event.mouse.x = (int)x;
    event.mouse.y = (int)y;
    event.mouse.button = (unsigned)button;
    send_event(state, &event);
}

const char *open_or_closed(APP_STATE *state)
{
    return ui_gridmenu_is_open(state) ? "open" : "closed";
}

void menu(Sel *s)
{
    APP_STATE *state = s->state;
    lay_out(state);
    ui_browser_refresh(state);
    draw_frame(state);
    // Cleared so that a count of 1 after the right click can only come from that click.
    ui_browser_select_all(state, 0);
    float x, y;
    if (!ui_browser_cell_centre(0, &x, &y)) {
        printf("selection: SKIP the menu, no cell is on screen to right click\n");
        return;
    }
    button_press(state, x, y, 2);
    printf("selection: a right click leaves the menu %s with %zu chosen\n", open_or_closed(state),
           (size_t)ui_browser_selection_count());
    if (!ui_gridmenu_is_open(state))
        selftest_fail(&s->failures, "a right click over a frame must open the menu");
    if (ui_browser_selection_count() != 1)
        selftest_fail(&s->failures, "it must choose the frame it landed on");
    press_develop_action(state, CANCEL_ACTION);
    printf("selection: after the cancel key the menu is %s\n", open_or_closed(state));
    if (ui_gridmenu_is_open(state))
        selftest_fail(&s->failures, "the cancel key must close the menu");
    // The cancel key has closed the menu, so it is opened again for the press outside it.
    button_press(state, x, y, 2);
    // Presses the left button in the corner at most twice, and stops as soon as the menu has
    // closed.
    for (int i = 0; i < 2 && ui_gridmenu_is_open(state); i++)
        button_press(state, 0, 0, 1);
    printf("selection: after a press outside it the menu is %s\n", open_or_closed(state));
    if (ui_gridmenu_is_open(state))
        selftest_fail(&s->failures, "a press outside the menu must close it");
    ui_browser_select_all(state, 0);
}

/* Steps 4 to 11; false when a SKIP ends the grid's part early. */
bool grid_part(Sel *s)
{
    // The order matters: clicks_load runs first and opens a photograph, and two_clicked is not
    // tried if it had no cell to click.
    if (!clicks_load(s) || !two_clicked(s))
        return false;
    if (s->shown > 3) {
        run_rule(s);
    } else {
        // With two or three frames both skips are told here, and the test after this adds no line.
        // With four or five the run rule runs and only the keyboard rule is skipped.
        printf("selection: SKIP the run rule, the folder has %zu frames and it needs four\n", s->shown);
        printf("selection: SKIP the keyboard rule, the folder has %zu frames and it needs six\n", s->shown);
    }
    if (s->shown >= 6)
        keyboard_rule(s);
    else if (s->shown > 3)
        printf("selection: SKIP the keyboard rule, the folder has %zu frames and it needs six\n", s->shown);
    menu(s);
    return true;
}

} // namespace

// Prints one failed check and adds one to the count without ending the test. The format and
// arguments follow printf, and the count must not be null.
extern "C" void selftest_fail(int *failures, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    printf("  FAIL: ");
    vprintf(format, args);
    printf("\n");
    va_end(args);
    (*failures)++;
}

// Turns a count of failures into a result of 0 or 1, so three failures still give 1.
extern "C" int selftest_verdict(const char *name, int failures)
{
    printf("%s: %s\n", name, failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

extern "C" int selftest_selection(APP_STATE *state)
{
    Sel s;
    s.state = state;
    const char *paths[ROOM];
    // Counts what the filter shows before anything is clicked; a negative answer is taken as no
    // frames.
    const int n = ui_browser_visible_paths(state, paths, ROOM);
    s.shown = n > 0 ? (size_t)n : 0;
    if (s.shown < 2) {
        printf("selection: SKIP, the folder has %zu frames and the rule needs two\n", s.shown);
        fflush(stdout);
        // A folder too small for the rule is a skip and not a failure, so the result is 0.
        return 0;
    }
    export_rule(&s);
    // Has to come before grid_part, whose first click opens a photograph and brings the panel up.
    if (ui_adjust_is_visible())
        selftest_fail(&s.failures, "the adjustment panel is showing with nothing open");
    if (grid_part(&s)) {
        // Both return a number that is added to the failures, so anything but 0 from either fails
        // the whole test.
        s.failures += selection_delete(state);
        s.failures += selection_folders(state);
    }
    printf("selection: %s\n", s.failures ? "FAILED" : "ok");
    fflush(stdout);
    return s.failures ? 1 : 0;
}
