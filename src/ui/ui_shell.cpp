/* The shell window: build order, columns, dividers, folding, detaching. */
#include "ui/ui_shell.h"

#include <math.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_folders.h"
#include "ui/ui_confirm.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_export.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_compare.h"
#include "ui/ui_cull.h"
#include "ui/ui_sections.h"
#include "ui/ui_paste.h"
#include "ui/ui_hdr.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_settings.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Lays out the main window and carries out the actions that reshape it. The fold flags and three
// width fractions in state->settings are the source of the layout: shell_column_rects turns them
// into pixel columns, and ui_shell_relayout stores these in the shared shell record and places the
// widgets from it. The fold and divider callbacks change the settings and raise the relayout flag
// instead of moving widgets themselves. Ids start at -1, and ui_shell_relayout returns at once
// until shell.built is set.
SHELL_STATE shell = [] {
    SHELL_STATE s{};
    shell_reset_ids(&s);
    return s;
}();

// The band's width in pixels, also the spacing unit for buttons and insets. The first divider
// speaks for all three, which build_columns gives the same band; before the build the design width
// is scaled instead: 6 * 1.5 = 9.
float band_of(const APP_STATE *state)
{
    const float s = ui_tool_scale(state);
    if (shell.built && state && state->gui) {
        const float b = orv_gui_splitpane_band(state->gui, shell.dividers[0]);
        if (b > 0)
            return b;
    }
    return SHELL_BAND_W * s;
}

int fold_flag(const APP_SETTINGS *settings, int column)
{
    switch (column) {
    case 0:
        return settings->fold_folders != 0;
    case 1:
        return settings->fold_thumbs != 0;
    case 2:
        return settings->fold_preview != 0;
    default:
        return settings->fold_panel != 0;
    }
}

// The photograph column shows while it is unfolded or everything else is folded.
bool preview_shown(const APP_SETTINGS *st)
{
    return !st->fold_preview || (st->fold_folders && st->fold_thumbs && st->fold_panel);
}

// Divider i lies between columns i and i + 1. It reads the raw preview flag, which is enough: when
// preview_shown overrides that flag, both neighbours are folded anyway.
bool divider_shown(const APP_SETTINGS *st, int divider)
{
    const bool open[4] = {!st->fold_folders, !st->fold_thumbs, !st->fold_preview, !st->fold_panel};
    return open[divider] && open[divider + 1];
}

void mark_dirty(APP_STATE *state)
{
    state->relayout = 1;
    if (state->gui)
        orv_gui_mark_dirty(state->gui);
}

} // namespace

extern "C" SHELL_STATE *ui_shell_state(void)
{
    return &shell;
}

void shell_reset_ids(SHELL_STATE *s)
{
    // Every id field of SHELL_STATE belongs here or in the loops below: creation is tested with <
    // 0, so one left at 0 would pass for a real widget.
    int *ids[] = {&s->toolbar, &s->content, &s->status, &s->about, &s->file_menu, &s->view_menu,
                  &s->workspace_menu, &s->settings, &s->plugins, &s->help_menu, &s->tasks_button,
                  &s->progress, &s->preview_fold, &s->placeholder, &s->status_left, &s->status_right,
                  &s->preview, &s->fetch_task};
    for (int *id : ids)
        *id = -1;
    for (int &id : s->dividers)
        id = -1;
    for (int &id : s->folds)
        id = -1;
}

// On failure the new values stay in state->settings, and callers that ignore the -1 still get the
// status message.
int shell_save_settings(APP_STATE *state)
{
    if (app_settings_save(&state->settings) == 0)
        return 0;
    app_state_set_status(state, "the settings could not be saved");
    return -1;
}

/* ---- columns ---- */

extern "C" void shell_column_rects(APP_STATE *state, float x[SHELL_COLUMNS], float w[SHELL_COLUMNS], float width)
{
    const APP_SETTINGS *st = &state->settings;
    const float s = ui_tool_scale(state), h = SHELL_FOLDED_W * s, m = SHELL_MIN_COLUMN_W * s, b = band_of(state);
    const bool folded[4] = {fold_flag(st, 0) != 0, fold_flag(st, 1) != 0, fold_flag(st, 2) != 0,
                            fold_flag(st, 3) != 0};
    // folders and thumbs are the right edges of the first two columns and panel the left edge of
    // the last, as fractions of the width. At 1000 wide, 0.2, 0.5 and 0.8 give 200, 300 and 200,
    // and the photograph gets the 300 left over.
    w[0] = folded[0] ? h : st->folders * width;
    w[1] = folded[1] ? h : (st->thumbs - st->folders) * width;
    w[2] = h;
    w[3] = folded[3] ? h : (1.0f - st->panel) * width;

    // One column takes whatever width is left: the photograph if it shows, else the thumbnails,
    // else the folders, and the panel only when it alone is unfolded.
    int flex = 3;
    if (!folded[2] || (folded[0] && folded[1] && folded[3]))
        flex = 2;
    else if (!folded[1])
        flex = 1;
    else if (!folded[0])
        flex = 0;

    const float browser_min = ui_browser_min_width(state), panel_min = ui_adjust_min_width(state);
    float fixed_min[4] = {m, fmaxf(m, browser_min + b + (folded[0] ? 0 : b)), m, fmaxf(m, panel_min + b)};
    float sum = 0;
    for (int i = 0; i < 4; i++) {
        if (i == flex)
            continue;
        // The photograph's column needs no minimum here: when it is not the flexible one it is a
        // tab. The fmaxf also lifts the negative width that a thumbs fraction below folders
        // produces.
        if (!folded[i] && i != 2)
            w[i] = fmaxf(w[i], fixed_min[i]);
        sum += w[i];
    }
    float own_min = m;
    if (flex == 1)
        own_min = fmaxf(m, browser_min + b + (folded[0] ? 0 : b));
    else if (flex == 3)
        own_min = fmaxf(m, panel_min + b);
    w[flex] = width - sum;
    // Too little is left, so the other columns, tabs included, give up their minimums and shrink
    // by one factor. If they sum to 620 in a width of 400 and own_min is 90, k is 310 / 620 = 0.5.
    // When width is own_min or less, k is 0 and they vanish.
    if (w[flex] < own_min && sum > 0) {
        const float k = width > own_min ? (width - own_min) / sum : 0;
        for (int i = 0; i < 4; i++)
            if (i != flex)
                w[i] *= k;
        w[flex] = own_min;
    }
    x[0] = 0;
    x[1] = w[0];
    x[2] = w[0] + w[1];
    x[3] = w[0] + w[1] + w[2];
}

/* ---- relayout ---- */

namespace {

void place_toolbar(APP_STATE *state, float W)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), T = SHELL_TOOLBAR_H * s, y = 3 * s, hh = T - 6 * s;
    float ws = 70 * s;
    if (state->font)
        ws = fmaxf(70 * s, (float)al_get_text_width(state->font, "Workspace") + 34 * s);
    orv_gui_widget_set_rect(ctx, shell.file_menu, 6 * s, y, 70 * s, hh);
    orv_gui_widget_set_rect(ctx, shell.view_menu, 82 * s, y, 70 * s, hh);
    orv_gui_widget_set_rect(ctx, shell.workspace_menu, 158 * s, y, ws, hh);
    orv_gui_widget_set_rect(ctx, shell.help_menu, 164 * s + ws, y, 70 * s, hh);
    orv_gui_widget_set_rect(ctx, shell.tasks_button, W - 216 * s, y, 210 * s, hh);
    // Progress fills the gap between Help and Tasks, 6 design pixels clear of each: at scale 1, ws
    // 70 and W 1000 it runs from 310 to 778, and Tasks starts at 784.
    const float px = 240 * s + ws;
    orv_gui_widget_set_rect(ctx, shell.progress, px, y, fmaxf(0, W - 222 * s - px), hh);
}

void place_folds(APP_STATE *state, float T, float K)
{
    ORV_GUI_CTX *ctx = state->gui;
    const APP_SETTINGS *st = &state->settings;
    const float s = ui_tool_scale(state), h = SHELL_FOLDED_W * s, b = band_of(state), bh = 20 * s;
    const float *x = shell.col_x;
    const bool detached = ui_shell_preview_detached(state) != 0;
    // Folded: the button is the whole tab. Open: a small button at the column's edge.
    struct Fold {
        bool folded;
        // Open buttons are two bands wide and placed so that neighbours do not overlap. With
        // divider 2 shown, a band of 6 and x[3] at 800, the photograph's covers 782 to 794 and the
        // panel's 794 to 806, centred on the divider.
        float open_x;
        const char *open_label, *tab_label;
        // False for an attached photograph, whose own window carries preview_fold instead;
        // detached, it is folded from the content window.
        bool visible_open;
    } f[4] = {
        {st->fold_folders != 0, x[1] - (divider_shown(st, 0) ? b : 2 * b), "<", ">", true},
        {st->fold_thumbs != 0, x[2] - (divider_shown(st, 1) ? b : 2 * b), "<", ">", true},
        {!preview_shown(st), x[3] - (divider_shown(st, 2) ? 3 * b : 2 * b), ">", "<", detached},
        {st->fold_panel != 0, divider_shown(st, 2) ? x[3] - b : x[3], ">", "<", true},
    };
    for (int i = 0; i < 4; i++) {
        const int id = shell.folds[i];
        if (f[i].folded) {
            orv_gui_widget_set_rect(ctx, id, x[i], T, h, K);
            orv_gui_button_set_label(ctx, id, f[i].tab_label);
            orv_gui_set_widget_visible(ctx, id, 1);
        } else {
            orv_gui_widget_set_rect(ctx, id, f[i].open_x, T, 2 * b, bh);
            orv_gui_button_set_label(ctx, id, f[i].open_label);
            orv_gui_set_widget_visible(ctx, id, f[i].visible_open);
        }
    }
}

void place_preview(APP_STATE *state, bool shown, float T, float U)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), b = band_of(state);
    if (ui_shell_preview_detached(state)) {
        orv_gui_set_widget_visible(ctx, shell.preview_fold, 0);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, shell.preview);
        if (win)
            ui_develop_set_rect(state, 0, 0, win->w, win->h);
        return;
    }
    if (!shown) {
        orv_gui_close_window(ctx, shell.preview);
        orv_gui_set_widget_visible(ctx, shell.preview_fold, 0);
        return;
    }
    if (!orv_gui_window_is_open(ctx, shell.preview))
        orv_gui_open_window(ctx, shell.preview);
    const float pw = fmaxf(1, shell.col_w[2] - 2 * b);
    // The y is in display coordinates: one T for the toolbar and one for the filter bar, which is
    // as tall. The develop view and the fold button below are placed relative to this window.
    orv_gui_window_set_rect(ctx, shell.preview, shell.col_x[2] + b, 2 * T, pw, U);
    ui_develop_set_rect(state, 0, 0, pw, U);
    orv_gui_widget_set_rect(ctx, shell.preview_fold, pw - 2 * b, 0, 2 * b, 20 * s);
    orv_gui_set_widget_visible(ctx, shell.preview_fold, 1);
}

void place_status(APP_STATE *state, float W, float S)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // With text on the right the bar is divided at 55 percent, 550 of 1000. Without it the left
    // label gets nearly everything, 994 - 12 = 982 at scale 1.
    const float split = shell.right_has_text ? 0.55f * W : W - 6 * s;
    orv_gui_widget_set_rect(ctx, shell.status_left, 6 * s, 0, fmaxf(1, split - 12 * s), S);
    orv_gui_widget_set_rect(ctx, shell.status_right, split, 0, fmaxf(1, W - split - 6 * s), S);
    orv_gui_set_widget_visible(ctx, shell.status_right, shell.right_has_text);
}

void center_window(ORV_GUI_CTX *ctx, int id, float W, float H)
{
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (win)
        orv_gui_window_set_rect(ctx, id, fmaxf(0, (W - win->w) / 2), fmaxf(0, (H - win->h) / 2), win->w, win->h);
}

// A tool window that has to follow the display's size needs an entry here; it is called on each
// relayout, open or not.
void relayout_tools(APP_STATE *state)
{
    void (*const tools[])(APP_STATE *) = {
        ui_export_relayout, ui_shortcuts_relayout, ui_tasks_relayout,     ui_paste_relayout,
        ui_compare_relayout, ui_import_relayout,   ui_sections_relayout,  ui_models_relayout,
        ui_dnpreview_relayout, ui_hdr_relayout,    ui_timelapse_relayout, ui_stack_relayout,
        ui_libs_relayout,    ui_meta_relayout,     ui_cull_relayout,      ui_output_relayout,
        ui_help_relayout,
    };
    for (auto relayout : tools)
        relayout(state);
}

} // namespace

extern "C" void ui_shell_relayout(APP_STATE *state)
{
    if (!state || !shell.built || !state->gui || !state->display)
        return;
    ORV_GUI_CTX *ctx = state->gui;
    const APP_SETTINGS *st = &state->settings;
    const float W = (float)al_get_display_width(state->display), H = (float)al_get_display_height(state->display);
    const float s = ui_tool_scale(state), T = SHELL_TOOLBAR_H * s, S = SHELL_STATUS_H * s;
    // E is the content window's height and K that of the columns below the filter bar. At scale 1
    // and H 800, E = 800 - 30 - 22 = 748 and K = 718.
    const float E = fmaxf(0, H - T - S), K = fmaxf(0, E - T), b = band_of(state);

    orv_gui_set_display_size(ctx, W, H);
    orv_gui_window_set_rect(ctx, shell.toolbar, 0, 0, W, T);
    orv_gui_window_set_rect(ctx, shell.content, 0, T, W, E);
    orv_gui_window_set_rect(ctx, shell.status, 0, T + E, W, S);
    place_toolbar(state, W);

    // Has to precede place_folds and place_preview, which read the columns from the shell record.
    shell_column_rects(state, shell.col_x, shell.col_w, W);
    shell.col_top = T;
    shell.col_h = K;
    const float *x = shell.col_x, *w = shell.col_w;

    const bool shown = preview_shown(st);
    const bool picture = ui_develop_has_image() != 0;
    float rows = 0, crop = 0, U = K;
    if (shown) {
        ui_crop_set_visible(state, ui_develop_crop_mode() && picture);
        rows = ui_adjust_button_row_height(state, w[2]);
        crop = ui_crop_height(state, w[2]);
        // The photograph gets the height left above the crop strip and button rows, and none when
        // those two need more than K.
        U = K - rows - crop;
        if (U < 0) {
            U = 0;
            rows = K;
        }
    } else {
        ui_crop_set_visible(state, 0);
    }
    orv_gui_widget_set_rect(ctx, shell.placeholder, x[2], T, fmaxf(1, w[2]), U);
    ui_browser_set_filter_rect(state, 0, 0, W, T);
    place_folds(state, T, K);

    const bool folders = !st->fold_folders, thumbs = !st->fold_thumbs, panel = !st->fold_panel;
    ui_browser_set_tree_rect(state, x[0], T + 20 * s, fmaxf(1, w[0] - b), K - 20 * s);
    // The insets mirror place_folds: where divider 1 is hidden the fold button lies wholly inside
    // the thumbnails' right edge and takes two bands, otherwise only half of it does.
    const float l = folders && thumbs ? b : 0, r = !thumbs || st->fold_preview ? 2 * b : b;
    ui_browser_set_grid_rect(state, x[1] + l, T, fmaxf(1, w[1] - l - r), K);
    place_preview(state, shown, T, U);
    ui_crop_set_rect(state, x[2], T + U, w[2], crop);
    ui_adjust_set_button_rect(state, x[2], T + U + crop, w[2], rows);
    ui_adjust_set_rect(state, x[3] + b, T + 20 * s, fmaxf(1, w[3] - b), K - 20 * s);
    ui_browser_set_tree_visible(state, folders);
    ui_browser_set_grid_visible(state, thumbs);
    ui_adjust_set_visible(state, panel && picture);
    ui_adjust_set_buttons_visible(state, picture && shown);

    for (int i = 0; i < 3; i++) {
        orv_gui_widget_set_rect(ctx, shell.dividers[i], 0, T, W, K);
        // Each splitpane spans the full width and its ratio alone places the band, so on_divider
        // can get the divider's x by multiplying the ratio by W.
        orv_gui_splitpane_set_ratio(ctx, shell.dividers[i], W > 0 ? x[i + 1] / W : 0);
        orv_gui_set_widget_visible(ctx, shell.dividers[i], divider_shown(st, i));
    }
    orv_gui_set_widget_visible(ctx, shell.placeholder, !picture && shown);
    place_status(state, W, S);
    relayout_tools(state);
    center_window(ctx, shell.about, W, H);
    ui_settings_relayout(state);
    center_window(ctx, shell.plugins, W, H);
    // Cleared last, so a call that returned early above leaves the request standing.
    state->relayout = 0;
}

/* ---- folding and dividers ---- */

extern "C" void toggle_column(APP_STATE *state, int column)
{
    if (!state)
        return;
    APP_SETTINGS *st = &state->settings;
    switch (column) {
    case 0:
        st->fold_folders = !st->fold_folders;
        break;
    case 1:
        st->fold_thumbs = !st->fold_thumbs;
        break;
    case 2:
        // With the other three folded preview_shown ignores this flag, so a toggle would be saved
        // without changing anything on screen.
        if (st->fold_folders && st->fold_thumbs && st->fold_panel) {
            app_state_set_status(state, "open another column first: the preview's width needs somewhere to go");
            return;
        }
        st->fold_preview = !st->fold_preview;
        if (st->fold_preview)
            state->view = 0;
        break;
    case 3:
        st->fold_panel = !st->fold_panel;
        break;
    default:
        return;
    }
    shell_save_settings(state);
    mark_dirty(state);
}

extern "C" void on_fold(int widget, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    if (widget == shell.preview_fold) {
        toggle_column(state, 2);
        return;
    }
    for (int i = 0; i < SHELL_COLUMNS; i++)
        if (widget == shell.folds[i])
            toggle_column(state, i);
}

void shell_drag_divider(APP_STATE *state, int divider, float p, float W)
{
    APP_SETTINGS *st = &state->settings;
    const float s = ui_tool_scale(state), m = SHELL_MIN_COLUMN_W * s, b = band_of(state);
    // Worked out anew from the settings, as several drags may arrive before a relayout refreshes
    // shell.col_x.
    float x[4], w[4];
    shell_column_rects(state, x, w, W);
    const float t = fmaxf(m, ui_browser_min_width(state) + b + (!st->fold_folders && !st->fold_thumbs ? b : 0));
    const float a = fmaxf(m, ui_adjust_min_width(state) + b);
    // The fmaxf is outermost in each of these clamps, so when a narrow display cannot meet both
    // limits the left one wins. W must be above 0.
    if (divider == 0)
        st->folders = fmaxf(m, fminf(x[2] - t, p)) / W;
    else if (divider == 1)
        st->thumbs = st->folders + (fmaxf(x[1] + t, fminf(x[3] - m, p)) - x[1]) / W;
    else
        st->panel = fmaxf(x[2] + m, fminf(W - a, p)) / W;
}

extern "C" void on_divider(int widget, float ratio, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !state->display || !shell.built)
        return;
    const float W = (float)al_get_display_width(state->display);
    if (W <= 0)
        return;
    int divider = 0;
    while (divider < 3 && shell.dividers[divider] != widget)
        divider++;
    if (divider == 3)
        return;
    shell_drag_divider(state, divider, ratio * W, W);
    app_state_settings_changed(state);
    mark_dirty(state);
}

extern "C" void ui_shell_detach_preview(APP_STATE *state, int on)
{
    if (!state || !shell.built || !state->gui)
        return;
    on = on != 0;
    if (ui_shell_preview_detached(state) == on)
        return;
    // The toolkit acts first and the setting follows only on success, so a refusal leaves the
    // stored choice as it was.
    if (on && orv_gui_window_detach(state->gui, shell.preview, ORV_GUI_NATIVE_RESIZABLE) != 0) {
        app_state_set_status(state, "the photograph could not be given its own window");
        return;
    }
    if (!on && orv_gui_window_attach(state->gui, shell.preview) != 0) {
        app_state_set_status(state, "the photograph could not be brought back");
        return;
    }
    state->settings.detach_preview = on;
    shell_save_settings(state);
    mark_dirty(state);
}

extern "C" int ui_shell_preview_detached(APP_STATE *state)
{
    if (!state || !shell.built || !state->gui)
        return 0;
    return orv_gui_window_is_detached(state->gui, shell.preview) != 0;
}

extern "C" int ui_shell_loupe_shown(APP_STATE *state)
{
    if (!state || state->view != 1)
        return 0;
    return preview_shown(&state->settings) || ui_shell_preview_detached(state);
}

/* ---- accessors ---- */

extern "C" int ui_shell_window(int kind)
{
    if (!shell.built)
        return -1;
    switch (kind) {
    case 0:
        return shell.toolbar;
    case 1:
        return shell.content;
    case 2:
        return shell.status;
    case 3:
        return shell.about;
    case 4:
        return shell.settings;
    case 5:
        return shell.plugins;
    case 6:
        return shell.preview;
    default:
        return -1;
    }
}

// Gives the columns as the last relayout left them; y counts from the content window's top, not
// the display's.
extern "C" int ui_shell_column_rect(int index, float *x, float *y, float *w, float *h)
{
    if (!shell.built || index < 0 || index >= SHELL_COLUMNS)
        return -1;
    if (x)
        *x = shell.col_x[index];
    if (y)
        *y = shell.col_top;
    if (w)
        *w = shell.col_w[index];
    if (h)
        *h = shell.col_h;
    return 0;
}

extern "C" int ui_shell_preview_fold_widget(void)
{
    return shell.built ? shell.preview_fold : -1;
}

extern "C" int ui_shell_workspace_menu(void)
{
    return shell.built ? shell.workspace_menu : -1;
}

extern "C" int ui_shell_help_menu(void)
{
    return shell.built ? shell.help_menu : -1;
}

namespace {

bool on_widget(ORV_GUI_CTX *ctx, int id, float x, float y)
{
    float wx, wy, ww, wh;
    // The order matters: wx to wh are read only after the toolkit has filled them. Right and
    // bottom edges are excluded, so a shared edge belongs to one button.
    return orv_gui_widget_is_visible(ctx, id) && orv_gui_widget_screen_rect(ctx, id, &wx, &wy, &ww, &wh) &&
           x >= wx && x < wx + ww && y >= wy && y < wy + wh;
}

} // namespace

extern "C" int over_fold_button(APP_STATE *state, float x, float y)
{
    if (!state || !shell.built || !state->gui)
        return 0;
    for (int id : shell.folds)
        if (on_widget(state->gui, id, x, y))
            return 1;
    return orv_gui_window_is_open(state->gui, shell.preview) && on_widget(state->gui, shell.preview_fold, x, y);
}
