/* The self-tests' read-only probes: whether a photograph is bright enough
   to judge, the pointer shape, cut-off texts of a window, widgets of the
   Copy settings window, what a paste carried, fingerprints of the drawn
   frame; and the few operations that supply or change the open edit around
   a test. Everything runs on the GUI thread. */
#include "selftest/selftest.h"

#include <allegro5/allegro_font.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/task.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "raw/img_formats.h"
#include "raw/img_open.h"
#include "sidecar/sidecar.h"
#include "app/app_state.h"
#include "ui/ui_paste.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

/* System pointer numbers as Allegro gives them. */
const int CURSOR_DEFAULT = 1, CURSOR_MOVE = 6, CURSOR_CROSSHAIR = 16;

// A non-null custom cursor decides the name alone; the shape number is looked at only without one.
// The name serves the printed line, while cursor_is judges by the raw values.
const char *cursor_name(APP_STATE *state, int shape, ALLEGRO_MOUSE_CURSOR *custom)
{
    if (custom)
        return custom == state->cursor ? "pipette" : "custom";
    switch (shape) {
    case CURSOR_MOVE:
        return "move";
    case CURSOR_CROSSHAIR:
        return "crosshair";
    case CURSOR_DEFAULT:
        return "default";
    default:
        return "other";
    }
}

/* Bounding-box width in the interface font, as the layout measured it. */
float text_width(APP_STATE *state, const char *text)
{
    const ALLEGRO_FONT *font = state->font ? state->font : state->gui->default_font;
    // Empty text counts as 0 wide, so it can never exceed the room a widget has.
    if (!font || !text || !text[0])
        return 0;
    int bx, by, bw, bh;
    al_get_text_dimensions(font, text, &bx, &by, &bw, &bh);
    return (float)bw;
}

/* The clipping checks of one widget already inside the client area; the
   number of lines printed. */
int clipped_texts(APP_STATE *state, const ORV_GUI_WIDGET *wg, float client_w, const char *name)
{
    ORV_GUI_CTX *ctx = state->gui;
    int found = 0;
    if (wg->kind == ORV_GUI_KIND_BUTTON || wg->kind == ORV_GUI_KIND_CHECKBOX) {
        const char *label = wg->kind == ORV_GUI_KIND_BUTTON ? ((const ORV_GUI_BUTTON_DATA *)wg->kind_data)->label
                                                            : ((const ORV_GUI_CHECKBOX_DATA *)wg->kind_data)->label;
        if (label[0]) {
            float need = text_width(state, label);
            float room = orv_gui_widget_text_room(ctx, wg->id);
            // Half a pixel of overrun is tolerated: 80 needed in 79.6 passes, 80 in 79.4 is
            // reported.
            if (need > room + 0.5f) {
                printf("  CLIP %s: \"%s\" needs %.0f and has %.0f\n", name, label, need, room);
                found++;
            }
        }
    } else if (wg->kind == ORV_GUI_KIND_SLIDER) {
        // The readout is judged by the space between the slider's right edge and the client edge:
        // a slider at x 10, 200 wide, in a client area of 300 leaves 90. A width of 0 or less
        // means there is no readout to check.
        float need = orv_gui_slider_value_width(ctx, wg->id);
        float room = client_w - (wg->x + wg->w);
        if (need > 0 && need > room + 0.5f) {
            printf("  CLIP %s: a slider's readout needs %.0f and has %.0f\n", name, need, room);
            found++;
        }
    } else if (wg->kind == ORV_GUI_KIND_COMBOBOX) {
        const ORV_GUI_COMBOBOX_DATA *cd = (const ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
        const float room = orv_gui_widget_text_room(ctx, wg->id);
        // An open list shows its entries in the room it opened with.
        const float open = ctx->open_combobox == wg->id ? orv_gui_combobox_list_room(ctx, wg->id) : -1;
        // Each entry is held against up to two rooms: the closed box's, if clipping_lists is set,
        // and the open list's, if this is the combobox now open. An entry too wide for both prints
        // two lines and counts twice.
        for (size_t i = 0; i < cd->count; i++) {
            float need = text_width(state, cd->items[i].text);
            if (clipping_lists && need > room + 0.5f) {
                printf("  CLIP %s: the entry \"%s\" needs %.0f and has %.0f\n", name, cd->items[i].text, need, room);
                found++;
            }
            // A negative room marks a list that is not open, so this check is skipped for it.
            if (open >= 0 && need > open + 0.5f) {
                printf("  CLIP %s: the open list's entry \"%s\" needs %.0f and has %.0f\n", name, cd->items[i].text,
                       need, open);
                found++;
            }
        }
    } else if (wg->kind == ORV_GUI_KIND_LISTBOX && clipping_lists) {
        const float room = orv_gui_widget_text_room(ctx, wg->id);
        for (int i = 0; i < orv_gui_listbox_get_count(ctx, wg->id); i++) {
            const char *entry = orv_gui_listbox_get_item_text(ctx, wg->id, i);
            float need = text_width(state, entry);
            if (need > room + 0.5f) {
                printf("  CLIP %s: the list's entry \"%s\" needs %.0f and has %.0f\n", name, entry, need, room);
                found++;
            }
        }
    } else if (wg->kind == ORV_GUI_KIND_LABEL) {
        float need_w, need_h;
        // A label set to truncate may cut its text on purpose, so only a label that neither fits
        // nor truncates is reported.
        if (!orv_gui_label_fits(ctx, wg->id, &need_w, &need_h) && !orv_gui_label_get_truncate(ctx, wg->id)) {
            printf("  CLIP %s: \"%s\" needs %.0fx%.0f in %.0fx%.0f\n", name, orv_gui_label_get_text(ctx, wg->id),
                   need_w, need_h, wg->w, wg->h);
            found++;
        }
    }
    return found;
}

/* Every covered byte of a frame into one fingerprint. */
uint64_t fingerprint_of(APP_STATE *state, int middle_only)
{
    float x = 0, y = 0, w = 0, h = 0;
    // Asked before the capture is taken, so this early return has nothing to release. 0 stands for
    // no fingerprint.
    if (middle_only && ui_shell_column_rect(2, &x, &y, &w, &h) != 0)
        return 0;
    SELFTEST_CAPTURE capture;
    if (!selftest_capture(state, &capture))
        return 0;
    int x0 = 0, x1 = capture.width, y0 = 0, y1 = capture.height;
    if (middle_only) {
        // Only the middle half of the column is hashed in each direction, so changes near its
        // edges do not count: a column at x 300, 800 wide, is asked for from 500 over 400 pixels.
        selftest_span(x + w / 4, w / 2, capture.width, &x0, &x1);
        selftest_span(y + h / 4, h / 2, capture.height, &y0, &y1);
    }
    uint64_t hash = selftest_hash_rows(&capture, x0, y0, x1, y1);
    // The release must come after hashing, which reads the pixels through the capture's lock.
    selftest_capture_release(&capture);
    return hash;
}

} // namespace

extern "C" {

// While nonzero, clipped_texts also checks the entries of list boxes and of closed comboboxes. An
// open combobox's list is checked either way.
int clipping_lists = 0;

// Develops a small version of the photograph with no edit and averages its sRGB-encoded samples
// over all three channels. Returns 1 for a mean from 0.1 to 0.8, and 0 also when the path is null
// or the file cannot be opened or developed.
int frame_is_lit(const char *path, double *mean)
{
    PIPE_IMAGE *base = nullptr;
    char message[256];
    RAW_IMAGE *raw = path ? img_open_small(path, 256, &base, message, sizeof message) : nullptr;
    int lit = 0;
    /* A turned picture would be judged in the wrong place: never lit. */
    if (raw && base && raw->flip == 0) {
        int status = 0;
        PIPE_IMAGE *shown = pipe_develop_edit(raw, base, nullptr, &status);
        // A failed development gives 0 samples, which also keeps the division below from dividing
        // by zero.
        size_t samples = shown ? (size_t)shown->width * shown->height * 3 : 0;
        if (samples > 0) {
            double sum = 0;
            // Samples are clamped to 0..1 before summing, so a few values far past white cannot
            // lift the mean of a dark picture.
            for (size_t i = 0; i < samples; i++)
                sum += fminf(fmaxf(pipe_output_encode_srgb(shown->rgb[i]), 0.0f), 1.0f);
            double m = sum / (double)samples;
            // The mean is handed out even for a frame judged not lit, but stays untouched when
            // nothing was developed.
            if (mean)
                *mean = m;
            lit = m >= 0.1 && m <= 0.8;
        }
        pipe_image_free(&shown);
    }
    pipe_image_free(&base);
    raw_image_free(&raw);
    return lit;
}

// Returns 0 for the right pointer and 1 for a wrong one, so results can be added up as failures.
int cursor_is(APP_STATE *state, const char *label, int shape, ALLEGRO_MOUSE_CURSOR *custom)
{
    ALLEGRO_MOUSE_CURSOR *shown = nullptr;
    int system = orv_gui_get_cursor(state->gui, &shown);
    printf("cursors: %-44s %s\n", label, cursor_name(state, system, shown));
    // With a custom cursor expected, only the cursor pointer is compared and shape is ignored.
    // Otherwise the system number must match and no custom cursor may be set, since one would take
    // precedence.
    int right = custom ? shown == custom : system == shape && !shown;
    if (right)
        return 0;
    printf("  FAIL: %s shows the wrong cursor\n", label);
    return 1;
}

// The largest channel minus the smallest, 0 for a neutral grey: 0.50, 0.40 and 0.45 give 0.10.
double colour_spread(double red, double green, double blue)
{
    return std::max({red, green, blue}) - std::min({red, green, blue});
}

// Returns the number of lines printed. A window that does not exist or has no widgets gives 0, the
// same as one where nothing is cut off, so a caller must know that the window is open.
int clipping_in_window(APP_STATE *state, int window, const char *name)
{
    ORV_GUI_WINDOW *win = state && state->gui ? orv_gui_get_window(state->gui, window) : nullptr;
    if (!win || !win->widgets)
        return 0;
    float client_w = win->w;
    // Widgets are placed relative to the client area, so a title bar's height is taken off first.
    float client_h = win->flags & ORV_GUI_WF_NO_TITLEBAR ? win->h : win->h - win->titlebar_h;
    // A scrolling window shows what lies past its edge when scrolled: nothing there is cut off.
    const bool scrolls = win->flags & ORV_GUI_WF_SCROLLABLE;
    // A window that scrolls only up and down still has its right edge checked, but not its bottom.
    const bool scrolls_across = scrolls && !(win->flags & ORV_GUI_WF_NO_HSCROLL);
    int found = 0;
    for (LIST_NODE *node = win->widgets->start; node; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        // clipped_texts reads the kind data without checking it, so widgets without any must be
        // passed over here.
        if (!wg->visible || !wg->kind_data)
            continue;
        float right = wg->x + wg->w, bottom = wg->y + wg->h;
        if ((!scrolls_across && right > client_w + 0.5f) || (!scrolls && bottom > client_h + 0.5f)) {
            printf("  CLIP %s: a widget ends at %.0f,%.0f in a client area of %.0fx%.0f\n", name, right, bottom,
                   client_w, client_h);
            found++;
            // A widget past the edge is reported once, and its text is not measured as well.
            continue;
        }
        found += clipped_texts(state, wg, client_w, name);
    }
    return found;
}

// Returns the id of the index-th visible widget of a kind, counted from the top of the window, or
// -1 if there is none. With right_of_list set, only widgets starting at or beyond the list box's
// right edge count.
int copyall_widget(APP_STATE *state, int kind, int index, int right_of_list)
{
    ORV_GUI_WINDOW *win = state && state->gui ? orv_gui_get_window(state->gui, ui_paste_window()) : nullptr;
    if (!win || !win->widgets || index < 0)
        return -1;
    float edge = 0;
    // The list's edge needs a pass of its own, because widgets to be compared with it may come
    // before the list box in the window's order. Without a list box the edge stays 0.
    for (LIST_NODE *node = win->widgets->start; node; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (wg->kind == ORV_GUI_KIND_LISTBOX)
            edge = wg->x + wg->w;
    }
    std::vector<const ORV_GUI_WIDGET *> found;
    // At most 64 matches are collected, so an index of 64 or more gives -1.
    for (LIST_NODE *node = win->widgets->start; node && found.size() < 64; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (wg->visible && wg->kind == kind && (!right_of_list || wg->x >= edge))
            found.push_back(wg);
    }
    // Widgets at the same height keep the window's order, so an index names the same widget on
    // each call.
    std::stable_sort(found.begin(), found.end(),
                     [](const ORV_GUI_WIDGET *a, const ORV_GUI_WIDGET *b) { return a->y < b->y; });
    return (size_t)index < found.size() ? found[(size_t)index]->id : -1;
}

// Merges the source into a copy of the target one item at a time. If the copy changes, the target
// did not have that item yet, so it is counted as missing. Returns the count, and 0 if either edit
// is null.
int copyall_differs(const char *label, const EDIT_PARAMS *source, const EDIT_PARAMS *target)
{
    if (!source || !target)
        return 0;
    auto scratch = std::make_unique<EDIT_PARAMS>();
    EDIT_COPY_MASK mask;
    int missing = 0;
    // The copy is refilled from the target on each call, so one item's merge cannot hide or cause
    // a difference in the next.
    auto differs = [&](const EDIT_COPY_MASK &m) {
        *scratch = *target;
        edit_params_merge_mask(source, scratch.get(), &m, nullptr);
        return !edit_params_equal(scratch.get(), target);
    };
    for (int i = 0; i < edit_item_count(); i++) {
        // The same mask serves each round; without clearing, the items ticked before would be
        // merged again.
        edit_copy_mask_clear(&mask);
        edit_copy_mask_tick(&mask, i, 1);
        if (differs(mask)) {
            char key[128];
            edit_item_key(i, key, sizeof key);
            printf("  FAIL: %s: %s did not arrive\n", label, key);
            missing++;
        }
    }
    // The regions are judged as one unit, as are the plugins below: one failure however many of
    // them differ.
    edit_copy_mask_clear(&mask);
    mask.take_regions = 1;
    mask.region_bits = 0xff;
    if (differs(mask)) {
        printf("  FAIL: %s: the regions did not arrive, %d of %d\n", label, target->nb_regions, source->nb_regions);
        missing++;
    }
    edit_copy_mask_clear(&mask);
    mask.all_plugins = 1;
    if (differs(mask)) {
        printf("  FAIL: %s: the plugins did not arrive, %d of %d\n", label, target->nb_plugins, source->nb_plugins);
        missing++;
    }
    return missing;
}

// Copies the edit kept for this path out of the set's three slots; the first match wins. Without a
// match, out keeps what it held.
void devsel_put(EDIT_PARAMS *out, const char *path, const DEVSEL_SET *set)
{
    if (!out || !path || !set)
        return;
    for (int i = 0; i < 3; i++)
        if (set->paths[i] && strcmp(set->paths[i], path) == 0) {
            *out = set->edits[i];
            return;
        }
}

// Fills out from the open edit if it belongs to this path, otherwise from the sidecar. Returns 1
// for the open edit and 0 when the sidecar was asked.
int devsel_edit(const char *path, EDIT_PARAMS *out)
{
    const EDIT_PARAMS *shown = ui_develop_params();
    const char *open = ui_develop_path();
    // The sidecar is read for version 0, so the open edit may stand in for it only while it shows
    // version 0 too.
    if (shown && open && path && strcmp(open, path) == 0 && ui_develop_version() == 0) {
        *out = *shown;
        return 1;
    }
    sidecar_read_version(path, 0, out, nullptr, 0);
    return 0;
}

// Records in flags which plugins were on and switches them off in the open edit. plugins_back_on
// takes the same array afterwards.
void plugins_off(APP_STATE *state, int flags[12])
{
    // Cleared before the early returns, so that plugins_back_on finds nothing to do if nothing was
    // switched off.
    memset(flags, 0, 12 * sizeof flags[0]);
    const EDIT_PARAMS *shown = ui_develop_params();
    if (!shown)
        return;
    auto edit = std::make_unique<EDIT_PARAMS>(*shown);
    // The flags array holds 12 entries, so no more plugins than that are touched.
    int n = std::clamp(edit->nb_plugins, 0, 12), on = 0;
    for (int i = 0; i < n; i++) {
        flags[i] = edit->plugins[i].enabled != 0;
        on += flags[i];
        edit->plugins[i].enabled = 0;
    }
    // With no plugin on, the edit is not set again and stays exactly as it was.
    if (on == 0)
        return;
    ui_develop_set_params(state, edit.get(), 0);
    printf("selftest: switched off %d plugin(s) the photograph uses, for the test\n", on);
}

// Starts from the edit as it is now, so what the test changed elsewhere is kept. Flags go by
// position: the plugins must stand in the same order as when plugins_off ran.
void plugins_back_on(APP_STATE *state, const int flags[12])
{
    const EDIT_PARAMS *shown = ui_develop_params();
    if (!shown)
        return;
    auto edit = std::make_unique<EDIT_PARAMS>(*shown);
    int n = std::clamp(edit->nb_plugins, 0, 12), changed = 0;
    for (int i = 0; i < n; i++)
        if (flags[i] && !edit->plugins[i].enabled) {
            edit->plugins[i].enabled = 1;
            changed = 1;
        }
    if (changed)
        ui_develop_set_params(state, edit.get(), 0);
}

// Hashes the bytes from x0 up to but not including x1, row by row, each step multiplying by 31 and
// adding the byte. Order therefore matters: bytes 1, 2, 3 give (1 * 31 + 2) * 31 + 3 = 1026. The
// value wraps at 64 bits. A missing lock or an empty area gives 0.
uint64_t selftest_hash_rows(const SELFTEST_CAPTURE *capture, int x0, int y0, int x1, int y1)
{
    if (!capture || !capture->lock)
        return 0;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, capture->width);
    y1 = std::min(y1, capture->height);
    const unsigned char *base = (const unsigned char *)capture->lock->data;
    uint64_t h = 0;
    for (int y = y0; y < y1; y++) {
        // Allegro may lock a bitmap with a negative pitch, so the row offset is computed in a
        // signed type. Each pixel takes 4 bytes.
        const unsigned char *p = base + (ptrdiff_t)y * capture->lock->pitch + (ptrdiff_t)x0 * 4;
        // If clamping leaves x1 at or before x0, the row is empty, instead of ending before it
        // starts.
        const unsigned char *end = p + (ptrdiff_t)(x1 > x0 ? x1 - x0 : 0) * 4;
        for (; p < end; p++)
            h = h * 31 + *p;
    }
    return h;
}

uint64_t preview_fingerprint(APP_STATE *state)
{
    return fingerprint_of(state, 1);
}

uint64_t frame_fingerprint(APP_STATE *state)
{
    return fingerprint_of(state, 0);
}

// Walks the grid's cells until one has no path. Without a raw file it falls back to the selected
// path, so the result need not be raw.
const char *first_raw_path(void)
{
    const char *path;
    for (uint64_t i = 0; (path = ui_browser_cell_path(i)) != nullptr; i++)
        if (img_format_of(path) == IMG_FORMAT_RAW)
            return path;
    return ui_browser_selected_path();
}

// A path that is not in the grid gives 0, as does the first cell, so a caller has to compare the
// cell's path, as click_shown does.
uint64_t cell_of(const char *path)
{
    if (!path)
        return 0;
    const char *shown;
    for (uint64_t i = 0; (shown = ui_browser_cell_path(i)) != nullptr; i++)
        if (strcmp(shown, path) == 0)
            return i;
    return 0;
}

int click_shown(APP_STATE *state, const char *path, int toggle)
{
    const uint64_t cell = cell_of(path);
    const char *shown = ui_browser_cell_path(cell);
    // Confirms that the cell really shows this path before clicking, since cell_of answers 0 for
    // an unknown one.
    if (!path || !shown || strcmp(path, shown) != 0) {
        printf("  FAIL: %s is not shown in the grid, so it was not clicked\n", path ? path : "(no frame)");
        return 0;
    }
    ui_browser_click_cell(state, cell, toggle, 0);
    return 1;
}

// The id of the last task of kind 0 in list order, or 0 if there is none.
int last_export_task(void)
{
    TASK_INFO info;
    int last = 0;
    for (int i = 0, n = task_count(); i < n; i++)
        if (task_info_at(i, &info) == 0 && info.kind == 0)
            last = info.id;
    return last;
}

} // extern "C"
