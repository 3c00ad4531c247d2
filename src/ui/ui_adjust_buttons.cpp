/* The panel's buttons: the table of all seventeen, and the row of ten view
   buttons over the photograph's tools, broken into even lines that share
   the width they are given. */
#include <math.h>

#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

// The position in this table is the button's number: the BTN_ constants index adj.button, and
// button_natural_width reads the label by the same number. The first ADJ_VIEW_BUTTONS entries form
// the row over the photograph's tools, because the loops below run from 0 up to that count. A new
// or moved entry therefore has to keep the constants in step and stay on its side of that border.
const ADJ_BUTTON button_defs[ADJ_BUTTONS] = {
    {"Turn L", "Turn a quarter counter clockwise"},
    {"Turn R", "Turn a quarter clockwise"},
    {"Mirror", "Mirror left to right"},
    {"Flip", "Mirror top to bottom"},
    {"Crop", "Drag a rectangle over the image to crop it"},
    {"Before", "Show the image as the camera shot it"},
    {"Compare", "Before and after: a split line to drag, then side by side, then off (Y). Lit while a comparison "
                "is on, and named after it. The before keeps the crop, turn and lens corrections so the two line "
                "up"},
    {"Fit", "Fit the whole photograph in the window"},
    {"1:1", "One screen pixel per image pixel"},
    {"Detach", "Give the photograph a window of its own, for a second screen"},
    {"Undo", "Step back one change"},
    {"Redo", "Step forward one change"},
    {"Reset", "Drop every adjustment on this image"},
    {"Auto exposure", "Set the black point and the exposure alone from what this photograph holds. Stays lit until "
                      "pressed again or one of those sliders is moved; a copy carries it as the mode, worked out "
                      "again on each frame it is pasted onto"},
    {"Pick white", "Then click something on the photograph that should be grey or white, and the white balance is "
                   "set from it"},
    {"Auto adjust", "Set exposure, black point, highlights, shadows, contrast, vibrance and white balance from what "
                    "this photograph holds, in one step to undo. Measured, not a model. Stays lit until pressed "
                    "again or one of those sliders is moved; a copy carries it as the mode, worked out again on "
                    "each frame it is pasted onto"},
    {"AI Auto", "Red, green and blue curves proposed by SepLUT, a model trained on expert retouches, run on this "
                "computer; they land in the curve editor. Stays lit until pressed again or one of those curves is "
                "changed, and a copy carries it as the mode. Offered once the model is fetched in View > "
                "Models..."},
};

// Indexed by the state ui_develop_split answers: 0 is off, 1 the split line, 2 side by side.
const char *const compare_labels[3] = {"Compare", "Split", "Side by side"};

// The label's width plus 16 scaled pixels of padding: at scale 1 a label of 40 pixels gives 56.
// Answers 0 without a font or for an index outside the table.
float button_natural_width(APP_STATE *app, int i)
{
    ALLEGRO_FONT *font = app && app->gui ? app->gui->default_font : nullptr;
    if (!font || i < 0 || i >= ADJ_BUTTONS)
        return 0;
    float label = al_get_text_width(font, button_defs[i].label);
    if (i == BTN_COMPARE) // the widest of its labels, so it keeps its size
        for (const char *text : compare_labels)
            label = fmaxf(label, al_get_text_width(font, text));
    return 16 * adj_scale(app) + label;
}

// Answers the number of lines; line k holds the buttons from starts[k] up to, but not including,
// starts[k + 1]. The array needs one entry more than there are buttons, since in a very narrow row
// each button gets its own line and the end mark follows the last. A first greedy pass finds how
// many lines are needed, a second spreads the buttons evenly over them.
int break_button_lines(APP_STATE *app, float width, int starts[ADJ_VIEW_BUTTONS + 1])
{
    const float s = adj_scale(app);
    int lines = 1;
    starts[0] = 0;
    float line = button_natural_width(app, 0);
    for (int i = 1; i < ADJ_VIEW_BUTTONS; i++) {
        float w = button_natural_width(app, i);
        // The 16 is the margin of 8 on both sides, the 4 the gap between neighbours. A button that
        // does not fit opens a new line without being tested against the width, so even one wider
        // than the row gets a place.
        if (line + 4 * s + w <= width - 16 * s) {
            line += 4 * s + w;
        } else {
            starts[lines++] = i;
            line = w;
        }
    }
    if (lines > 1) {
        // Rounds up: ten buttons in three lines give (2 + 10) / 3 = 4, so the lines start at 0, 4
        // and 8 and hold 4, 4 and 2. With six lines it is 2 per line and the fifth already ends
        // the row; the cap at ADJ_VIEW_BUTTONS then leaves the sixth empty instead of starting
        // past the table.
        const int per = (lines - 1 + ADJ_VIEW_BUTTONS) / lines;
        for (int k = 0; k < lines; k++)
            starts[k] = k * per < ADJ_VIEW_BUTTONS ? k * per : ADJ_VIEW_BUTTONS;
    }
    starts[lines] = ADJ_VIEW_BUTTONS;
    return lines;
}

extern "C" float ui_adjust_button_row_height(APP_STATE *app, float width)
{
    if (!app || !app->gui || !app->gui->default_font)
        return 0;
    int starts[ADJ_VIEW_BUTTONS + 1];
    const float s = adj_scale(app);
    // A line takes 22 for the button and 4 for the gap, with 4 more at the edge: two lines at
    // scale 1 need 56. It uses the same line breaks as ui_adjust_set_button_rect, so the height
    // fits as long as both are given the same width.
    return break_button_lines(app, width, starts) * 26 * s + 4 * s;
}

extern "C" void ui_adjust_set_button_rect(APP_STATE *app, float x, float y, float w, float h)
{
    if (!adj.built || !app || !app->gui || !app->gui->default_font)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    adj.button_rect[0] = x, adj.button_rect[1] = y, adj.button_rect[2] = w, adj.button_rect[3] = h;
    // Widths are measured from button_defs, which says "Detach", so changing the label here does
    // not move the line breaks.
    orv_gui_button_set_label(ctx, adj.button[BTN_DETACH], ui_shell_preview_detached(app) ? "Attach" : "Detach");
    const float s = adj_scale(app);
    int starts[ADJ_VIEW_BUTTONS + 1];
    const int lines = break_button_lines(app, w, starts);
    for (int line = 0; line < lines; line++) {
        const int first = starts[line], end = starts[line + 1], n = end - first;
        // The even spread can leave a line empty, and the share below divides by n.
        if (n <= 0)
            continue;
        float t = 0;
        for (int i = first; i < end; i++)
            t += button_natural_width(app, i);
        // What is left of the line is split equally. At scale 1, four buttons of 300 pixels
        // together in a width of 400 leave 400 - 16 - 300 - 12 = 72, so each grows by 18. Lines
        // are not measured again after the even spread, so one may be too wide; then nothing is
        // added.
        const float extra = fmaxf(0, (w - 16 * s - t - (n - 1) * 4 * s) / n);
        float bx = x + 8 * s;
        for (int i = first; i < end; i++) {
            float bw = button_natural_width(app, i) + extra;
            // On a line that is too wide the button reaching the right margin is cut there, and
            // the width is kept at 1 or more so it never turns negative.
            if (bx + bw > x + w - 8 * s)
                bw = x + w - 8 * s - bx;
            bw = fmaxf(1, bw);
            orv_gui_widget_set_rect(ctx, adj.button[i], bx, y + 4 * s + line * 26 * s, bw, 22 * s);
            bx += bw + 4 * s;
        }
    }
}

extern "C" void ui_adjust_set_buttons_visible(APP_STATE *app, int visible)
{
    // Stored before the check for the build, so ui_adjust_button_row_rect answers the last wish
    // even when there are no widgets yet.
    adj.buttons_shown = visible ? 1 : 0;
    if (!adj.built || !app || !app->gui)
        return;
    for (int i = 0; i < ADJ_VIEW_BUTTONS; i++)
        orv_gui_set_widget_visible(app->gui, adj.button[i], adj.buttons_shown);
}

extern "C" int ui_adjust_button_row_rect(float *x, float *y, float *w, float *h)
{
    float *out[4] = {x, y, w, h};
    for (int k = 0; k < 4; k++)
        if (out[k])
            *out[k] = adj.button_rect[k];
    return adj.buttons_shown;
}

extern "C" int ui_adjust_row_button_widget(int i)
{
    return adj.built && i >= 0 && i < ADJ_VIEW_BUTTONS ? adj.button[i] : -1;
}

extern "C" int ui_adjust_row_button_count(void)
{
    return ADJ_VIEW_BUTTONS;
}

extern "C" int ui_adjust_reset_widget(void)
{
    return adj.built ? adj.button[BTN_RESET] : -1;
}

extern "C" int ui_adjust_pick_white_widget(void)
{
    return adj.built ? adj.button[BTN_PICK_WHITE] : -1;
}

extern "C" void ui_adjust_sync_compare(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return;
    const int state = ui_develop_split();
    // A state outside 1 and 2 counts as off and shows the plain label. The button can change its
    // name without a new layout because its width was measured for the widest of the three.
    const bool on = state >= 1 && state <= 2;
    orv_gui_button_set_label(app->gui, adj.button[BTN_COMPARE], compare_labels[on ? state : 0]);
    orv_gui_button_set_toggled(app->gui, adj.button[BTN_COMPARE], on);
    orv_gui_mark_dirty(app->gui);
}
