/* Self-tests of the loupe's tools: the pointer shape each tool shows over
   the photograph and over the panel; straightening a RAW photograph by the
   crop bar's angle slider and by a level line, then a white pick on its
   sky. Both put the edit back. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "raw/img_formats.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

/* System pointers as Allegro numbers them. */
const int CURSOR_DEFAULT = 1, CURSOR_MOVE = 6, CURSOR_CROSSHAIR = 16;

// A rectangle in window coordinates: the top left corner and the size. It starts out empty.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The shell reports success as 0. A column without width counts as missing, so a true result means
// there is something to point at. The tests use column 2 for the loupe and 3 for the panel.
bool column(int index, Rect *r)
{
    return ui_shell_column_rect(index, &r->x, &r->y, &r->w, &r->h) == 0 && r->w > 0;
}

// Fits the photograph, lays out, waits and only then draws, so that positions measured afterwards
// belong to a picture at rest.
void settle(APP_STATE *state)
{
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    wait_for_settled(state);
    draw_frame(state);
}

// Always returns 1, so a caller can print and count a failure in one expression.
int fail(const char *sentence)
{
    printf("  FAIL: %s\n", sentence);
    return 1;
}

/* Undoes, the panel following, while `more` holds and something is undone. */
void undo_while(APP_STATE *state, bool (*more)(void))
{
    // The condition is asked before each undo, so steps older than the edit in question stay. An
    // empty history ends the loop as well, even if the condition still holds.
    while (more() && ui_develop_undo(state))
        ui_adjust_sync(state);
}

// False without an open edit, which ends undo_while instead of letting it go on.
bool straightened(void)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit && edit->straighten != 0;
}

// Either value away from 0 counts as a white balance set; undo_while stops once both are back at
// 0.
bool white_balanced(void)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit && (edit->temperature != 0 || edit->tint != 0);
}

/* A RAW photograph developed, opening the grid's first one when the open
   photograph is not; false with the failure line printed. */
bool raw_developed(APP_STATE *state)
{
    ui_browser_tick(state);
    const char *path = have_developed(state) ? ui_develop_path() : nullptr;
    bool raw = path && path[0] && img_format_is_raw(img_format_of(path));
    // The grid is searched only when a photograph is developed but is not RAW. With none developed
    // the answer is false at once.
    if (!raw && have_developed(state)) {
        const char *cell;
        for (uint64_t i = 0; (cell = ui_browser_cell_path(i)) != nullptr; i++) {
            if (!img_format_is_raw(img_format_of(cell)))
                continue;
            ui_browser_click_cell(state, i, 0, 0);
            ui_browser_tick(state);
            raw = wait_for_develop(state, 120) && have_developed(state);
            // Only the first RAW cell is tried; if it does not develop, the search does not go on
            // to the next.
            break;
        }
    }
    if (!raw) {
        printf("straighten: FAILED, no RAW photograph opened\n");
        fflush(stdout);
    }
    return raw;
}

// Hands over a copy, so the edit passed in stays as it was. The cursor test counts on this when it
// restores the edit it kept. Unlike a change made through the panel's helpers, no sync of the
// sliders follows.
void set_edit(APP_STATE *state, const EDIT_PARAMS *edit, int kind)
{
    EDIT_PARAMS copy = *edit;
    ui_develop_set_params(state, &copy, kind);
}

} // namespace

// Arms each tool in turn, moves the pointer to a spot and compares the shape shown with the one
// expected. Each tool is put away before the next is armed, so that a shape can come from one tool
// only.
extern "C" int selftest_cursors(APP_STATE *state)
{
    const EDIT_PARAMS *live = have_developed_or_first(state) ? ui_develop_params() : nullptr;
    if (!live) {
        printf("cursors: SKIP, no photograph is open\n");
        fflush(stdout);
        return 0;
    }
    ALLEGRO_MOUSE_CURSOR *pipette = state->cursor;
    printf("cursors: the pipette %s\n", pipette ? "was made" : "could not be made, the crosshair stands in");
    // A copy by value, since the live edit changes when the crop is set below.
    const EDIT_PARAMS kept = *live;
    settle(state);
    Rect loupe, panel;
    if (!column(2, &loupe) || !column(3, &panel)) {
        fail("the loupe or the panel has no rectangle");
        return selftest_verdict("cursors", 1);
    }
    const float mx = loupe.x + loupe.w / 2, my = loupe.y + loupe.h / 2;
    const float rx = panel.x + panel.w / 2, ry = panel.y + panel.h / 2;
    // A pipette that was made is recognised by its pointer, with 0 as the system number; without
    // one the crosshair is expected.
    const int pick_shape = pipette ? 0 : CURSOR_CROSSHAIR;
    int failures = 0;

    pointer_to(state, mx, my);
    failures += cursor_is(state, "no tool, over the photograph", CURSOR_DEFAULT, nullptr);
    ui_develop_set_pick_white(state, 1);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "white pick, over the photograph", pick_shape, pipette);
    pointer_to(state, rx, ry);
    failures += cursor_is(state, "white pick, over the panel", CURSOR_DEFAULT, nullptr);

    // The white pick is still armed while this window is open, so the default arrow at the same
    // spot shows that the window takes precedence over the tool.
    ORV_GUI_COLOR_PICKER *picker = (ORV_GUI_COLOR_PICKER *)state->color_picker;
    static const float white[4] = {1, 1, 1, 1};
    pointer_to(state, mx, my);
    if (picker)
        orv_gui_color_picker_open(picker, "test", white, nullptr, nullptr);
    draw_frame(state);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "white pick, a window open over the columns", CURSOR_DEFAULT, nullptr);
    if (picker)
        orv_gui_color_picker_close(picker);
    draw_frame(state);
    ui_develop_set_pick_white(state, 0);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "white pick put away", CURSOR_DEFAULT, nullptr);

    ui_develop_set_level_mode(state, 1);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "level tool, over the photograph", CURSOR_CROSSHAIR, nullptr);
    ui_develop_set_level_mode(state, 0);

    EDIT_PARAMS boxed = kept;
    // The box spans 0.25 to 0.75 of the photograph both ways, so the middle of the loupe lies
    // inside it. The second point, a tenth along the column, lies to its left: in a column 1000
    // wide, 100 against the middle's 500.
    boxed.crop = EDIT_CROP{0.25f, 0.25f, 0.5f, 0.5f};
    set_edit(state, &boxed, 9);
    ui_develop_set_crop_mode(state, 1);
    ui_shell_relayout(state);
    wait_for_settled(state);
    draw_frame(state);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "crop, inside the rectangle", CURSOR_MOVE, nullptr);
    pointer_to(state, loupe.x + 0.1f * loupe.w, my);
    failures += cursor_is(state, "crop, outside the rectangle", CURSOR_CROSSHAIR, nullptr);

    // The crop is cancelled and its mode left before the kept edit goes back, so the last check
    // sees no tool and no box.
    ui_develop_cancel_crop(state);
    ui_develop_set_crop_mode(state, 0);
    set_edit(state, &kept, 0);
    pointer_to(state, mx, my);
    failures += cursor_is(state, "every tool put away", CURSOR_DEFAULT, nullptr);
    return selftest_verdict("cursors", failures);
}

extern "C" int selftest_straighten(APP_STATE *state)
{
    // raw_developed has already printed the failure line, so nothing is added here.
    if (!raw_developed(state))
        return 1;
    int failures = 0;
    ui_develop_set_crop_mode(state, 1);
    settle(state);
    press_slider(state, ui_crop_angle_widget(), 0.75f);
    printf("straighten: the slider set %.2f degrees\n", ui_develop_params()->straighten);
    float angle = ui_develop_params()->straighten;
    // Three quarters along is halfway from the middle to the end, and half of 45 is 22.5. The band
    // of 20 to 25 leaves room for where the press lands.
    if (!(angle >= 20 && angle <= 25))
        failures += fail("three quarters along the angle slider is about 22.5 degrees");
    // A press at the middle takes the large angle off again before the line is drawn.
    press_widget(state, ui_crop_angle_widget(), 0.5f);
    wait_for_settled(state);

    Rect c;
    column(2, &c);
    const float s_x = c.x + 0.3f * c.w, s_y = c.y + 0.5f * c.h;
    // Both the run and the drop are taken from the column's width, so the slope is 0.04 / 0.4 =
    // 0.1, about 5.7 degrees, whatever the window's size.
    const float e_x = s_x + 0.4f * c.w, e_y = s_y + 0.04f * c.w;
    float s_sx = 0, s_sy = 0, e_sx = 0, e_sy = 0;
    // The two ends are noted as places in the photograph before it turns. Afterwards the same
    // places are mapped back to the screen, which shows where levelling has moved them.
    ui_develop_screen_to_source(&s_sx, &s_sy, s_x, s_y);
    ui_develop_screen_to_source(&e_sx, &e_sy, e_x, e_y);
    press_widget(state, ui_crop_level_widget(), 0.5f);
    if (!ui_develop_level_mode())
        failures += fail("Level must arm the level tool");
    drag_between(state, s_x, s_y, e_x, e_y);
    wait_for_settled(state);
    float a_x = 0, a_y = 0, b_x = 0, b_y = 0;
    ui_develop_source_to_screen(&a_x, &a_y, s_sx, s_sy);
    ui_develop_source_to_screen(&b_x, &b_y, e_sx, e_sy);
    const float apart = fabsf(a_y - b_y);
    printf("straighten: a line at %.2f degrees gave an angle of %.2f; its ends are now %.1f pixels apart in "
           "height\n",
           atan2f(e_y - s_y, e_x - s_x) * 180.0f / 3.1415927f, ui_develop_params()->straighten, apart);
    // The tool must disarm itself after one line. In a column 1000 wide the ends began 40 pixels
    // apart in height and may now differ by 2 at most.
    if (ui_develop_level_mode() || apart > 2)
        failures += fail("after levelling, the line's two ends must be level");

    // Crop mode is left first, then the angle is undone, so that the white pick starts on an
    // unturned photograph.
    ui_develop_set_crop_mode(state, 0);
    undo_while(state, [] { return straightened(); });
    wait_for_settled(state);

    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), "Basic") == 0) {
            ui_adjust_show_section(state, i);
            break;
        }
    ui_shell_relayout(state);
    wait_for_settled(state);
    // Measured again because the window has been laid out anew since the last reading.
    column(2, &c);
    const float ax = c.x + 0.5f * c.w, ay = c.y + 0.35f * c.h;
    double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
    // Seven pixels from ax - 3 put the sampled square's centre on the spot that is clicked. An
    // area is less at the mercy of noise than a single pixel.
    rect_rgb(state, before, ax - 3, ay - 3, 7, 7);
    // The button may be out of sight in the panel, so it is brought into view before it is
    // pressed.
    scroll_into_view(state, ui_adjust_pick_white_widget());
    press_widget(state, ui_adjust_pick_white_widget(), 0.5f);
    if (!ui_develop_pick_white_mode())
        failures += fail("Pick white must arm the pick");
    click_through(state, SELFTEST_DOWN, ax, ay);
    click_through(state, SELFTEST_UP, ax, ay);
    wait_for_settled(state);
    rect_rgb(state, after, ax - 3, ay - 3, 7, 7);
    const EDIT_PARAMS *edit = ui_develop_params();
    const double spread0 = colour_spread(before[0], before[1], before[2]);
    const double spread1 = colour_spread(after[0], after[1], after[2]);
    printf("straighten: the white pick set %.0f K, tint %.1f; the spot went from %.0f %.0f %.0f (spread %.1f) to "
           "%.0f %.0f %.0f (spread %.1f)\n",
           edit->temperature, edit->tint, before[0], before[1], before[2], spread0, after[0], after[1], after[2],
           spread1);
    // The pick must have disarmed itself, set a temperature and brought the channels closer
    // together, to a spread of 12 at most. From 30 to 10 passes, from 30 to 13 fails, and so does
    // 8 staying at 8.
    if (ui_develop_pick_white_mode() || !(edit->temperature > 0) || !(spread1 < spread0) || spread1 > 12)
        failures += fail("the picked spot must come out close to grey");
    undo_while(state, [] { return white_balanced(); });
    return selftest_verdict("straighten", failures);
}
