/* Layout files: each window's rectangle, state, options and detached-display
   data, and the state of split panes and data grids that carry a persist
   key. Loading changes the windows that exist and keeps the rest pending
   for windows created and keys given later. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "orv_gui_views_private.h"
#include "orv_log.h"

// Writes the window layout to a JSON file and brings it back. Saving goes through ctx->windows and
// writes each window that is not superseded, with its keyed split panes and grids. Loading works
// in passes over the entries, with a parallel array of marks: entries replaced by a later open one
// are marked first, then each window takes the first unmarked entry of its title, and what is left
// goes to ctx->pending_layout. Widget records go to ctx->pending_widgets, from which
// _apply_pending_widget takes them one at a time. Windows are recognised by title, not by id.
static int same_title(const char *a, const char *b)
{
    return strncmp(a, b, 128) == 0;
}

/* A closed window whose title a window of higher id shares is not written. */
static int superseded(ORV_GUI_CTX *ctx, const ORV_GUI_WINDOW *win)
{
    if ((win->state & ORV_GUI_WIN_OPEN) || !win->title[0])
        return 0;
    list_foreach(n, ctx->windows)
    {
        const ORV_GUI_WINDOW *o = (const ORV_GUI_WINDOW *)n->ptr;
        // The other window need not be open: a closed "Log" with id 3 is left out as soon as
        // another "Log" has id 7.
        if (o != win && o->id > win->id && same_title(o->title, win->title))
            return 1;
    }
    return 0;
}

static void add_widgets(cJSON *wobj, const ORV_GUI_WINDOW *win)
{
    cJSON *arr = NULL;
    list_foreach(n, win->widgets)
    {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)n->ptr;
        // The persist key is what ties a record to its widget on loading, so widgets without one
        // are not written.
        if (!wg->persist_key[0] || !wg->kind_data ||
            (wg->kind != ORV_GUI_KIND_SPLITPANE && wg->kind != ORV_GUI_KIND_DATAGRID))
            continue;
        // The array is made at the first widget that qualifies, so a window without any has no
        // "widgets" field.
        if (!arr)
            arr = cJSON_AddArrayToObject(wobj, "widgets");
        cJSON *o = cJSON_CreateObject();
        cJSON_AddItemToArray(arr, o);
        cJSON_AddStringToObject(o, "key", wg->persist_key);
        if (wg->kind == ORV_GUI_KIND_SPLITPANE) {
            cJSON_AddStringToObject(o, "kind", "splitpane");
            cJSON_AddNumberToObject(o, "ratio", ((const ORV_GUI_SPLITPANE_DATA *)wg->kind_data)->ratio);
            continue;
        }
        const ORV_GUI_DATAGRID_DATA *gd = (const ORV_GUI_DATAGRID_DATA *)wg->kind_data;
        // fill_widget cuts to the same 64 columns on loading; the two limits belong together.
        int n_cols = gd->ncols < 64 ? (int)gd->ncols : 64;
        cJSON_AddStringToObject(o, "kind", "datagrid");
        cJSON_AddNumberToObject(o, "ncols", n_cols);
        cJSON *order = cJSON_AddArrayToObject(o, "order"), *vis = cJSON_AddArrayToObject(o, "visible");
        cJSON *width = cJSON_AddArrayToObject(o, "width");
        for (int k = 0; k < n_cols; k++) {
            // "order" goes by shown position: element k is the index of the column shown there, or
            // k itself when no order is set. "visible" and "width" go by column index.
            int at = gd->order && (int)gd->order[k] >= 0 ? (int)gd->order[k] : k;
            cJSON_AddItemToArray(order, cJSON_CreateNumber(at));
            cJSON_AddItemToArray(vis, cJSON_CreateNumber(gd->cols[k].visible));
            cJSON_AddItemToArray(width, cJSON_CreateNumber(gd->cols[k].width));
        }
    }
}

static void add_window(cJSON *arr, const ORV_GUI_WINDOW *win)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddItemToArray(arr, o);
    // While a window has a display of its own, the rectangle and flags it had inside the main one
    // are in saved_rect and saved_flags, and those are written.
    const float *r = win->native_display ? win->saved_rect : NULL;
    cJSON_AddStringToObject(o, "title", win->title);
    cJSON_AddNumberToObject(o, "x", r ? r[0] : win->x);
    cJSON_AddNumberToObject(o, "y", r ? r[1] : win->y);
    cJSON_AddNumberToObject(o, "w", r ? r[2] : win->w);
    cJSON_AddNumberToObject(o, "h", r ? r[3] : win->h);
    // Only the bits of this mask are stored. apply_entry and pending_geometry use the same mask,
    // so the three must change together.
    cJSON_AddNumberToObject(o, "state", win->state & 0x43);
    cJSON_AddNumberToObject(o, "flags", r ? win->saved_flags : win->flags);
    // The wish to be detached is saved even when no native display exists at the moment; the
    // stored size and position then stand in for the live ones read below.
    if (win->detach_wanted) {
        cJSON_AddNumberToObject(o, "native", 1);
        cJSON_AddNumberToObject(o, "detach_flags", win->native_flags);
        float nw = win->native_w, nh = win->native_h;
        int px = win->native_x, py = win->native_y;
        if (win->native_display) {
            nw = (float)al_get_display_width(win->native_display);
            nh = (float)al_get_display_height(win->native_display);
            al_get_window_position(win->native_display, &px, &py);
        }
        if (nw > 0 && nh > 0) {
            cJSON_AddNumberToObject(o, "native_w", nw);
            cJSON_AddNumberToObject(o, "native_h", nh);
        }
        // INT32_MIN means the position is unknown. The fields are then left out, and apply_entry
        // puts the same value back when they are missing.
        if (px != INT32_MIN && py != INT32_MIN) {
            cJSON_AddNumberToObject(o, "native_pos_x", px);
            cJSON_AddNumberToObject(o, "native_pos_y", py);
        }
    }
    cJSON_AddNumberToObject(o, "z_order", win->z_mode);
    cJSON_AddNumberToObject(o, "z_value", win->z_value);
    cJSON_AddNumberToObject(o, "norm_x", win->norm[0]);
    cJSON_AddNumberToObject(o, "norm_y", win->norm[1]);
    cJSON_AddNumberToObject(o, "norm_w", win->norm[2]);
    cJSON_AddNumberToObject(o, "norm_h", win->norm[3]);
    cJSON_AddNumberToObject(o, "autofit_flags", win->autofit);
    cJSON_AddNumberToObject(o, "autofit_border", win->autofit_pad);
    cJSON_AddNumberToObject(o, "resize_policy", win->resize_policy);
    add_widgets(o, win);
}

int orv_gui_save_layout_json(ORV_GUI_CTX *ctx, const char *filepath)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(filepath, -1);
    cJSON *root = cJSON_CreateObject();
    if (!root)
        return -1;
    // The display size goes into the file so that loading on a display of another size can scale
    // the positions.
    cJSON_AddNumberToObject(root, "version", 1);
    cJSON_AddNumberToObject(root, "display_w", ctx->display_w);
    cJSON_AddNumberToObject(root, "display_h", ctx->display_h);
    cJSON *arr = cJSON_AddArrayToObject(root, "windows");
    list_foreach(n, ctx->windows)
    {
        const ORV_GUI_WINDOW *win = (const ORV_GUI_WINDOW *)n->ptr;
        if (!superseded(ctx, win))
            add_window(arr, win);
    }
    return _json_write_file(root, filepath);
}

// Gives NULL for a missing title or one that is not a string. The string belongs to the JSON tree
// and lasts only until the tree is deleted.
static const char *title_of(const cJSON *entry)
{
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(entry, "title");
    return cJSON_IsString(t) && t->valuestring ? t->valuestring : NULL;
}

static int entry_open(const cJSON *entry, int *known)
{
    double v;
    *known = _json_number(cJSON_GetObjectItemCaseSensitive(entry, "state"), &v);
    // An entry without a numeric state counts as not open.
    return *known && (_json_int_of(v) & ORV_GUI_WIN_OPEN);
}

static double num_or(const cJSON *entry, const char *key, double fallback)
{
    double v;
    return _json_number(cJSON_GetObjectItemCaseSensitive(entry, key), &v) ? v : fallback;
}

/* A float field: a number beyond the float range would become infinite, so it counts as missing too. */
static float fnum_or(const cJSON *entry, const char *key, float fallback)
{
    double v = num_or(entry, key, fallback);
    // A value such as 1e300 is a fine double but becomes infinite as a float, so the fallback is
    // used.
    return isfinite((float)v) ? (float)v : fallback;
}

// Applies one entry to an existing window. The order matters: the rectangle and flags must be in
// place before the detached part copies them into saved_rect and saved_flags.
static void apply_entry(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, const cJSON *e, float sx, float sy)
{
    // The position follows the display's size: x 400 saved on a display 1920 wide becomes 200 on
    // one 960 wide.
    float x = fnum_or(e, "x", win->x) * sx, y = fnum_or(e, "y", win->y) * sy;
    float w = fnum_or(e, "w", win->w), h = fnum_or(e, "h", win->h);
    if (ctx->display_w > 0) {
        // A position outside the display goes back to 0, not to the nearest edge: x 2000 on a
        // width of 1280 becomes 0. Without a known display size nothing is limited.
        x = x < 0 || x > ctx->display_w ? 0 : x;
        w = w < 20 ? 20 : w > ctx->display_w ? ctx->display_w : w;
    }
    if (ctx->display_h > 0) {
        y = y < 0 || y > ctx->display_h ? 0 : y;
        h = h < 20 ? 20 : h > ctx->display_h ? ctx->display_h : h;
    }
    win->x = x, win->y = y, win->w = w, win->h = h;
    int state;
    if (_json_get_int(e, "state", &state))
        win->state = (win->state & ~0x43) | (state & 0x43);
    _json_get_int(e, "flags", &win->flags);
    _json_get_int(e, "z_order", &win->z_mode);
    _json_get_int(e, "z_value", &win->z_value);
    _json_get_float(e, "norm_x", &win->norm[0]);
    _json_get_float(e, "norm_y", &win->norm[1]);
    _json_get_float(e, "norm_w", &win->norm[2]);
    _json_get_float(e, "norm_h", &win->norm[3]);
    _json_get_int(e, "autofit_flags", &win->autofit);
    _json_get_float(e, "autofit_border", &win->autofit_pad);
    _json_get_int(e, "resize_policy", &win->resize_policy);
    double native;
    // An entry with no "native" field, or with 0 there, leaves the window's detached state as it
    // is.
    if (!_json_number(cJSON_GetObjectItemCaseSensitive(e, "native"), &native) || _json_int_of(native) == 0)
        return;
    // add_window writes these copies while the window is detached, so they take the rectangle just
    // loaded.
    win->saved_rect[0] = win->x, win->saved_rect[1] = win->y, win->saved_rect[2] = win->w, win->saved_rect[3] = win->h;
    win->saved_flags = win->flags;
    win->native_flags = _json_int_of(num_or(e, "detach_flags", 0));
    win->native_w = fnum_or(e, "native_w", 0);
    win->native_h = fnum_or(e, "native_h", 0);
    win->native_x = _json_int_of(num_or(e, "native_pos_x", INT32_MIN));
    win->native_y = _json_int_of(num_or(e, "native_pos_y", INT32_MIN));
    win->detach_wanted = 1;
    // The window is detached at once only if there is an event queue, it is open and it has no
    // display yet. Otherwise detach_wanted alone records the wish.
    if (ctx->event_queue && !win->native_display && (win->state & ORV_GUI_WIN_OPEN))
        orv_gui_window_detach(ctx, win->id, win->native_flags);
}

static int title_of_window(ORV_GUI_CTX *ctx, const char *title)
{
    list_foreach(n, ctx->windows)
    if (same_title(((ORV_GUI_WINDOW *)n->ptr)->title, title)) return 1;
    return 0;
}

// Replaces the pending list with the entries no window has taken. It needs the marks of both
// earlier passes, and copies what it keeps, since the JSON tree is deleted afterwards.
static void pending_geometry(ORV_GUI_CTX *ctx, const cJSON *arr, const char *marks, float sx, float sy)
{
    free(ctx->pending_layout);
    ctx->pending_layout = NULL;
    ctx->pending_layout_count = 0;
    int count = 0, i = 0;
    for (const cJSON *e = arr->child; e; e = e->next, i++)
        count += !marks[i];
    if (!count)
        return;
    ORV_CALLOC(ctx->pending_layout, count, ORV_GUI_PENDING_GEOM);
    if (!ctx->pending_layout)
        return;
    int filled = 0;
    i = 0;
    for (const cJSON *e = arr->child; e && filled < count; e = e->next, i++) {
        const char *t = title_of(e);
        // Each window takes one entry, so a second "Log" entry may stay unmarked beside a single
        // "Log" window. It is dropped here instead of waiting for a later window.
        if (marks[i] || !t || !*t || title_of_window(ctx, t))
            continue;
        ORV_GUI_PENDING_GEOM *g = &ctx->pending_layout[filled++];
        snprintf(g->title, sizeof g->title, "%s", t);
        g->x = fnum_or(e, "x", 0) * sx, g->y = fnum_or(e, "y", 0) * sy;
        g->w = fnum_or(e, "w", 0) * sx, g->h = fnum_or(e, "h", 0) * sy;
        g->state = _json_int_of(num_or(e, "state", 0)) & 0x43;
    }
    ctx->pending_layout_count = filled;
}

// Returns 1 when the slot is filled and 0 when the item is unusable. The caller adds the result to
// its count, so a rejected slot is used again by the next item.
static int fill_widget(ORV_GUI_PENDING_WIDGET *pw, const char *title, const cJSON *item)
{
    const cJSON *key = cJSON_GetObjectItemCaseSensitive(item, "key");
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(item, "kind");
    if (!cJSON_IsString(key) || !key->valuestring[0] || !cJSON_IsString(kind))
        return 0;
    // The slot may hold the title and key of an item rejected before it, so it is cleared first.
    memset(pw, 0, sizeof *pw);
    snprintf(pw->title, sizeof pw->title, "%s", title);
    snprintf(pw->key, sizeof pw->key, "%s", key->valuestring);
    if (!strcmp(kind->valuestring, "splitpane")) {
        pw->kind = ORV_GUI_KIND_SPLITPANE;
        pw->ratio = fnum_or(item, "ratio", 0.5);
        return 1;
    }
    if (strcmp(kind->valuestring, "datagrid"))
        return 0;
    pw->kind = ORV_GUI_KIND_DATAGRID;
    double c;
    if (!_json_number(cJSON_GetObjectItemCaseSensitive(item, "ncols"), &c))
        return 1;
    int cols = _json_int_of(c);
    // A count of 200 becomes 64 and -3 becomes 0, which also bounds the loop below.
    pw->ncols = cols < 0 ? 0 : cols > 64 ? 64 : cols;
    const cJSON *order = cJSON_GetObjectItemCaseSensitive(item, "order");
    const cJSON *vis = cJSON_GetObjectItemCaseSensitive(item, "visible");
    const cJSON *width = cJSON_GetObjectItemCaseSensitive(item, "width");
    for (int k = 0; k < pw->ncols; k++) {
        double v;
        // Each missing or unusable element gets its own default: the column's own index, visible,
        // and width 0, which _apply_pending_widget takes as no width to set.
        pw->order[k] = cJSON_IsArray(order) && _json_number(cJSON_GetArrayItem(order, k), &v) ? _json_int_of(v) : k;
        pw->visible[k] = cJSON_IsArray(vis) && _json_number(cJSON_GetArrayItem(vis, k), &v) ? _json_int_of(v) != 0 : 1;
        pw->width[k] = cJSON_IsArray(width) && _json_number(cJSON_GetArrayItem(width, k), &v) &&
                               isfinite((float)v)
                           ? (float)v
                           : 0;
    }
    return 1;
}

// The marks play no part here: records are also kept from entries that a window has already taken,
// because a widget may get its key only later.
static void pending_widgets(ORV_GUI_CTX *ctx, const cJSON *arr)
{
    free(ctx->pending_widgets);
    ctx->pending_widgets = NULL;
    ctx->pending_widgets_count = 0;
    int count = 0;
    for (const cJSON *e = arr->child; e; e = e->next) {
        const cJSON *w = cJSON_GetObjectItemCaseSensitive(e, "widgets");
        // As in pending_geometry this is an upper limit, since fill_widget may reject items.
        count += cJSON_IsArray(w) ? cJSON_GetArraySize(w) : 0;
    }
    if (!count)
        return;
    ORV_CALLOC(ctx->pending_widgets, count, ORV_GUI_PENDING_WIDGET);
    if (!ctx->pending_widgets)
        return;
    int filled = 0;
    for (const cJSON *e = arr->child; e && filled < count; e = e->next) {
        const char *t = title_of(e);
        const cJSON *w = cJSON_GetObjectItemCaseSensitive(e, "widgets");
        if (!t || !*t || !cJSON_IsArray(w))
            continue;
        for (const cJSON *item = w->child; item && filled < count; item = item->next)
            filled += fill_widget(&ctx->pending_widgets[filled], t, item);
    }
    ctx->pending_widgets_count = filled;
}

// Returns -1 when the file cannot be read, has no "windows" array or the marks cannot be
// allocated. Each of these comes before the first change, so windows and pending lists stay as
// they were. A result of 0 does not mean that a window matched.
int orv_gui_load_layout_json(ORV_GUI_CTX *ctx, const char *filepath)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(filepath, -1);
    cJSON *root = _json_read_file(filepath, 4194304, "orv_gui_load_layout_json: %s not found (first run?)");
    if (!root)
        return -1;
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "windows");
    if (!cJSON_IsArray(arr)) {
        cJSON_Delete(root);
        return -1;
    }
    double fw = 0, fh = 0;
    _json_number(cJSON_GetObjectItemCaseSensitive(root, "display_w"), &fw);
    _json_number(cJSON_GetObjectItemCaseSensitive(root, "display_h"), &fh);
    // Saved on a width of 2560 and loaded on 1280, sx is 0.5. If either size is not positive the
    // scale is 1.
    float sx = ctx->display_w > 0 && fw > 0 ? (float)(ctx->display_w / fw) : 1;
    float sy = ctx->display_h > 0 && fh > 0 ? (float)(ctx->display_h / fh) : 1;
    sx = isfinite(sx) ? sx : 1, sy = isfinite(sy) ? sy : 1; // a display size of 1e-300 in the file
    int n = cJSON_GetArraySize(arr);
    char *marks = NULL;
    // With no entries marks stays NULL, and the pending geometry is simply emptied further down.
    if (n > 0) {
        char *consumed = NULL;
        ORV_CALLOC(consumed, n, char);
        if (!consumed) {
            cJSON_Delete(root);
            return -1;
        }
        marks = consumed;
    }
    // A closed entry is superseded by a later open one of the same title.
    int i = 0;
    // For a closed "Log" followed by an open "Log" only the second can be applied. This must run
    // before windows choose, as they take the first unmarked entry.
    for (const cJSON *e = arr->child; e; e = e->next, i++) {
        int known;
        const char *t = title_of(e);
        if (!t || entry_open(e, &known))
            continue;
        for (const cJSON *l = e->next; l; l = l->next) {
            const char *lt = title_of(l);
            if (entry_open(l, &known) && lt && !strcmp(lt, t)) {
                marks[i] = 1;
                break;
            }
        }
    }
    list_foreach(wn, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)wn->ptr;
        i = 0;
        for (const cJSON *e = arr->child; e; e = e->next, i++) {
            const char *t = title_of(e);
            if (marks[i] || !t || !same_title(t, win->title))
                continue;
            // The mark keeps another window of the same title from taking this entry again: two
            // "Log" windows get the first and the second "Log" entry in turn.
            marks[i] = 1;
            apply_entry(ctx, win, e, sx, sy);
            break;
        }
    }
    if (marks)
        pending_geometry(ctx, arr, marks, sx, sy);
    else
        free(ctx->pending_layout), ctx->pending_layout = NULL, ctx->pending_layout_count = 0;
    // The records are copied out of the tree, so this has to come before cJSON_Delete.
    pending_widgets(ctx, arr);
    free(marks);
    cJSON_Delete(root);
    return 0;
}

// Gives a widget the saved state that waits for its window title, key and kind. A widget that no
// window holds, or that has no match, is left alone.
void _apply_pending_widget(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_WINDOW *win = _window_holding(ctx, wg);
    if (!win || !ctx->pending_widgets)
        return;
    ORV_GUI_PENDING_WIDGET *pw = NULL;
    for (int i = 0; i < ctx->pending_widgets_count && !pw; i++) {
        ORV_GUI_PENDING_WIDGET *p = &ctx->pending_widgets[i];
        // Records already used are passed over, so two widgets with the same title, key and kind
        // take two records in file order.
        if (!p->used && same_title(p->title, win->title) && !strncmp(p->key, wg->persist_key, 128) &&
            p->kind == wg->kind)
            pw = p;
    }
    if (!pw)
        return;
    if (wg->kind == ORV_GUI_KIND_SPLITPANE)
        orv_gui_splitpane_set_ratio(ctx, wg->id, pw->ratio);
    ORV_GUI_DATAGRID_DATA *gd = wg->kind == ORV_GUI_KIND_DATAGRID ? (ORV_GUI_DATAGRID_DATA *)wg->kind_data : NULL;
    // Saved columns are matched by index alone, so they are applied only if the grid has exactly
    // as many. Otherwise the grid stays as it is, though the record is still used up.
    if (gd && pw->ncols > 0 && (size_t)pw->ncols == gd->ncols) {
        for (int k = 0; k < pw->ncols; k++) {
            gd->cols[k].visible = pw->visible[k] != 0;
            // A width of 0 or less leaves the column's own width; a smaller one such as 9 is
            // raised to 16.
            if (pw->width[k] > 0)
                gd->cols[k].width = pw->width[k] > 16 ? pw->width[k] : 16;
        }
        // Places are settled from the left: for each p the wanted column is looked for from p
        // onwards and moved to p. From 0,1,2 to a saved 2,0,1, column 2 moves from place 2 to 0,
        // and the others then already fit. A wanted column not found from p on, such as a
        // duplicate, causes no move.
        for (int p = 0; p < pw->ncols; p++) {
            for (int q = p; q < pw->ncols; q++) {
                if ((int)_datagrid_column_at(gd, (size_t)q) != pw->order[p])
                    continue;
                if (q != p)
                    orv_gui_datagrid_move_column(ctx, wg->id, q, p);
                break;
            }
        }
    }
    pw->used = 1;
}
