/* Key-value table: rows of key, value and description fields with an "on"
   checkbox, a header, an add button and per-row buttons, laid out in
   columns whose widths two split panes change. A removed row keeps its
   slot and widgets, hidden, for the next row added. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "orv_gui_private.h"
#include "orv_log.h"

// Lays out and runs a table of rows built from ordinary widgets, one set per slot of a fixed
// array. Slot order is display order; rows are moved and duplicated by rewriting texts and checks
// between slots, not by moving widgets. Adding or removing rows and changing columns or offset end
// in one layout function, which computes the positions from the window's size and three column
// fractions; the split panes feed drags back into those fractions. Widget callbacks carry the
// table pointer and find their slot by widget id, so the table must outlive any click on its
// widgets.
typedef struct KV_CONTENT {
    char *key, *value, *desc;
    int on;
} KV_CONTENT;

static void _orv_gui_kv_apply_layout(ORV_GUI_KVTABLE *t);
static void _orv_gui_kv_refresh_actions(ORV_GUI_KVTABLE *t);

static void show(ORV_GUI_CTX *ctx, int id, int flag)
{
    orv_gui_set_widget_visible(ctx, id, flag);
}

static void _orv_gui_kv_split_a_changed(int id, float r, void *user)
{
    (void)id;
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    // With three columns the first divider shifts width between key and value and leaves the
    // description alone; with two it shares out the whole width. Fractions 0.3, 0.4, 0.3 and r 0.5
    // become 0.5, 0.2, 0.3.
    int three = t->show_value && t->show_desc;
    float next = (three ? t->frac_key + t->frac_value : 1.0f) - r;
    t->frac_key = r;
    if (t->show_value)
        t->frac_value = next;
    else
        t->frac_desc = next;
    _orv_gui_kv_apply_layout(t);
}

static void _orv_gui_kv_split_b_changed(int id, float r, void *user)
{
    (void)id;
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    // This pane spans all text columns, so its ratio is key plus value together: key 0.3 and r 0.7
    // leave 0.4 for the value and 0.3 for the description.
    t->frac_value = r - t->frac_key;
    t->frac_desc = 1.0f - r;
    _orv_gui_kv_apply_layout(t);
}

static int slot_of(ORV_GUI_KVTABLE *t, int id, size_t member)
{
    // The member argument is the byte offset of an int id inside the row structure, so one search
    // serves each kind of button. Hidden slots are skipped, and the -1 for no match is rejected by
    // the move and duplicate functions it is passed to.
    for (int i = 0; i < t->slot_count; i++)
        if (*(const int *)((const char *)&t->rows[i] + member) == id && t->rows[i].used)
            return i;
    return -1;
}

static void _orv_gui_kv_add_clicked(int id, void *user)
{
    (void)id;
    orv_gui_kvtable_add_row((ORV_GUI_KVTABLE *)user, NULL, NULL, NULL, 1);
}

static void _orv_gui_kv_remove_clicked(int id, void *user)
{
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    int slot = slot_of(t, id, offsetof(ORV_GUI_KV_ROW, remove_id));
    if (slot < 0)
        return;
    orv_gui_kvtable_remove_row(t, slot);
    // Reported only for this button; orv_gui_kvtable_remove_row itself stays silent. The slot is
    // already out of use when the callback gets it.
    if (t->on_change)
        t->on_change(slot, t->user);
}

static void _orv_gui_kv_up_clicked(int id, void *user)
{
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    orv_gui_kvtable_move_row(t, slot_of(t, id, offsetof(ORV_GUI_KV_ROW, up_id)), -1);
}

static void _orv_gui_kv_down_clicked(int id, void *user)
{
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    orv_gui_kvtable_move_row(t, slot_of(t, id, offsetof(ORV_GUI_KV_ROW, down_id)), 1);
}

static void _orv_gui_kv_dup_clicked(int id, void *user)
{
    ORV_GUI_KVTABLE *t = (ORV_GUI_KVTABLE *)user;
    orv_gui_kvtable_duplicate_row(t, slot_of(t, id, offsetof(ORV_GUI_KV_ROW, dup_id)));
}

ORV_GUI_KVTABLE *orv_gui_kvtable_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_KV_CB on_change, void *user,
                                        float row_h, float margin)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_KVTABLE *t = NULL;
    ORV_CALLOC(t, 1, ORV_GUI_KVTABLE);
    if (!t)
        return NULL;
    t->ctx = ctx;
    t->window_id = window_id;
    t->row_h = row_h, t->margin = margin, t->header_h = 20;
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window_id);
    // The size at creation is the reference for later scaling; a missing window leaves 0, which
    // the layout treats as no scaling.
    t->ref_w = win ? win->w : 0, t->ref_h = win ? win->h : 0;
    t->on_change = on_change, t->user = user;
    t->show_value = t->show_desc = t->show_on = 1;
    t->split_a = orv_gui_add_splitpane(ctx, window_id, 0, _orv_gui_kv_split_a_changed, t, margin, margin, 10, 10, 0.5f);
    t->split_b = orv_gui_add_splitpane(ctx, window_id, 0, _orv_gui_kv_split_b_changed, t, margin, margin, 10, 10, 0.5f);
    t->key_label = orv_gui_add_label(ctx, window_id, "Key", 0, margin, margin, 40, 18);
    t->value_label = orv_gui_add_label(ctx, window_id, "Value", 0, margin, margin, 40, 18);
    t->desc_label = orv_gui_add_label(ctx, window_id, "Description", 0, margin, margin, 40, 18);
    t->on_label = orv_gui_add_label(ctx, window_id, "On", 0, margin, margin, 40, 18);
    t->add_id = orv_gui_add_button(ctx, window_id, "+", ORV_GUI_BUTTON_ROUNDED, _orv_gui_kv_add_clicked, t, margin,
                                   margin, 30, row_h);
    // Labels, button and panes are created with provisional rectangles, and this first layout
    // places them. frac_cols is still 0 from the zeroed allocation, so the fractions get their
    // defaults here too.
    _orv_gui_kv_apply_layout(t);
    return t;
}

static void set_row_texts(ORV_GUI_KVTABLE *t, int slot, const char *key, const char *value, const char *desc, int on)
{
    ORV_GUI_KV_ROW *r = &t->rows[slot];
    // NULL becomes empty text, which also wipes what a reused slot still holds from its former
    // row.
    orv_gui_textarea_set_text(t->ctx, r->key_id, key ? key : "");
    orv_gui_textarea_set_text(t->ctx, r->value_id, value ? value : "");
    orv_gui_textarea_set_text(t->ctx, r->desc_id, desc ? desc : "");
    orv_gui_checkbox_set_checked(t->ctx, r->on_id, on);
}

static void remove_look(ORV_GUI_KVTABLE *t, int id)
{
    orv_gui_button_set_glyph(t->ctx, id, t->row_actions ? ORV_GUI_GLYPH_CROSS : ORV_GUI_GLYPH_NONE);
    orv_gui_set_widget_tooltip(t->ctx, id, t->row_actions ? "Remove" : NULL);
}

static int new_slot(ORV_GUI_KVTABLE *t)
{
    ORV_GUI_CTX *ctx = t->ctx;
    int w = t->window_id;
    ORV_GUI_KV_ROW *r = &t->rows[t->slot_count];
    r->key_id = orv_gui_add_textarea(ctx, w, 0, 256, NULL, NULL, 0, 0, 10, 10);
    r->value_id = orv_gui_add_textarea(ctx, w, 0, 1024, NULL, NULL, 0, 0, 10, 10);
    r->desc_id = orv_gui_add_textarea(ctx, w, 0, 256, NULL, NULL, 0, 0, 10, 10);
    r->on_id = orv_gui_add_checkbox(ctx, w, "", 0, NULL, NULL, 0, 0, 10, 10);
    r->remove_id = orv_gui_add_button(ctx, w, "x", ORV_GUI_BUTTON_RECT, _orv_gui_kv_remove_clicked, t, 0, 0, 10, 10);
    static const char *const tips[3] = {"Move up", "Move down", "Duplicate"};
    static const int glyphs[3] = {ORV_GUI_GLYPH_UP, ORV_GUI_GLYPH_DOWN, ORV_GUI_GLYPH_SQUARES};
    static const ORV_GUI_CLICK_CB cbs[3] = {_orv_gui_kv_up_clicked, _orv_gui_kv_down_clicked, _orv_gui_kv_dup_clicked};
    int *ids[3] = {&r->up_id, &r->down_id, &r->dup_id};
    for (int k = 0; k < 3; k++) {
        *ids[k] = orv_gui_add_button(ctx, w, tips[k], ORV_GUI_BUTTON_RECT, cbs[k], t, 0, 0, 10, 10);
        orv_gui_button_set_glyph(ctx, *ids[k], glyphs[k]);
        orv_gui_set_widget_tooltip(ctx, *ids[k], tips[k]);
        show(ctx, *ids[k], t->row_actions);
    }
    // The slot counts only once these widgets exist: on failure slot_count stays as it was, and
    // used is left for the caller to set.
    if (r->key_id < 0 || r->value_id < 0 || r->desc_id < 0 || r->on_id < 0 || r->remove_id < 0)
        return -1;
    remove_look(t, r->remove_id);
    if (t->key_placeholder)
        orv_gui_textarea_set_placeholder(ctx, r->key_id, t->key_placeholder);
    if (t->value_placeholder)
        orv_gui_textarea_set_placeholder(ctx, r->value_id, t->value_placeholder);
    return t->slot_count++;
}

int orv_gui_kvtable_add_row(ORV_GUI_KVTABLE *t, const char *key, const char *value, const char *desc, int on)
{
    if (!t)
        return -1;
    int slot = -1;
    // The first free slot wins over a new one, so an added row can appear between others: with
    // slots 0 to 2 and 1 removed, the new row takes 1 and shows second.
    for (int i = 0; i < t->slot_count && slot < 0; i++)
        if (!t->rows[i].used)
            slot = i;
    if (slot >= 0) {
        ORV_GUI_KV_ROW *r = &t->rows[slot];
        for (int id : {r->key_id, r->value_id, r->desc_id, r->on_id, r->remove_id})
            show(t->ctx, id, 1);
        for (int id : {r->up_id, r->down_id, r->dup_id})
            show(t->ctx, id, t->row_actions);
    } else if (t->slot_count < ORV_GUI_KV_MAX) {
        slot = new_slot(t);
    }
    if (slot < 0)
        return -1;
    set_row_texts(t, slot, key, value, desc, on);
    // Marked as used before the layout, which skips unused slots and would leave the new widgets
    // unplaced.
    t->rows[slot].used = 1;
    t->used_count++;
    _orv_gui_kv_apply_layout(t);
    if (t->row_actions)
        _orv_gui_kv_refresh_actions(t);
    return slot;
}

static void hide_row(ORV_GUI_KVTABLE *t, int slot)
{
    ORV_GUI_KV_ROW *r = &t->rows[slot];
    for (int id : {r->key_id, r->value_id, r->desc_id, r->on_id, r->remove_id, r->up_id, r->down_id, r->dup_id})
        show(t->ctx, id, 0);
    r->used = 0;
    t->used_count--;
}

void orv_gui_kvtable_remove_row(ORV_GUI_KVTABLE *t, int slot)
{
    if (!t || slot < 0 || slot >= t->slot_count || !t->rows[slot].used)
        return;
    hide_row(t, slot);
    _orv_gui_kv_apply_layout(t);
}

void orv_gui_kvtable_clear(ORV_GUI_KVTABLE *t)
{
    if (!t)
        return;
    for (int i = 0; i < t->slot_count; i++)
        if (t->rows[i].used)
            hide_row(t, i);
    t->used_count = 0;
    _orv_gui_kv_apply_layout(t);
}

void orv_gui_kvtable_set_columns(ORV_GUI_KVTABLE *t, int show_value, int show_desc, int show_on)
{
    if (!t)
        return;
    t->show_value = show_value != 0, t->show_desc = show_desc != 0, t->show_on = show_on != 0;
    _orv_gui_kv_apply_layout(t);
}

void orv_gui_kvtable_set_row_actions(ORV_GUI_KVTABLE *t, int flag)
{
    if (!t)
        return;
    t->row_actions = flag != 0;
    for (int i = 0; i < t->slot_count; i++) {
        ORV_GUI_KV_ROW *r = &t->rows[i];
        remove_look(t, r->remove_id);
        for (int id : {r->up_id, r->down_id, r->dup_id})
            show(t->ctx, id, t->row_actions && r->used);
    }
    orv_gui_button_set_glyph(t->ctx, t->add_id, t->row_actions ? ORV_GUI_GLYPH_PLUS : ORV_GUI_GLYPH_NONE);
    orv_gui_set_widget_tooltip(t->ctx, t->add_id, t->row_actions ? "Add row" : NULL);
    _orv_gui_kv_apply_layout(t);
    if (t->row_actions)
        _orv_gui_kv_refresh_actions(t);
}

static KV_CONTENT _orv_gui_kv_content_grab(ORV_GUI_KVTABLE *t, int slot)
{
    ORV_GUI_KV_ROW *r = &t->rows[slot];
    const char *k = orv_gui_textarea_get_text(t->ctx, r->key_id), *v = orv_gui_textarea_get_text(t->ctx, r->value_id);
    const char *d = orv_gui_textarea_get_text(t->ctx, r->desc_id);
    // The texts are copied because a swap writes into the same textareas they are read from;
    // content_free must release each result.
    KV_CONTENT c = {strdup(k ? k : ""), strdup(v ? v : ""), strdup(d ? d : ""),
                    orv_gui_checkbox_is_checked(t->ctx, r->on_id)};
    return c;
}

static void _orv_gui_kv_content_put(ORV_GUI_KVTABLE *t, int slot, const KV_CONTENT *c)
{
    set_row_texts(t, slot, c->key, c->value, c->desc, c->on);
}

static void content_free(KV_CONTENT *c)
{
    free(c->key), free(c->value), free(c->desc);
}

/* The used slots in slot order; returns how many. */
static int used_slots(const ORV_GUI_KVTABLE *t, int *slots)
{
    int n = 0;
    for (int i = 0; i < t->slot_count; i++)
        if (t->rows[i].used)
            slots[n++] = i;
    return n;
}

int orv_gui_kvtable_move_row(ORV_GUI_KVTABLE *t, int slot, int direction)
{
    if (!t || slot < 0 || slot >= t->slot_count || !t->rows[slot].used || direction == 0)
        return -1;
    int slots[ORV_GUI_KV_MAX], n = used_slots(t, slots), at = 0;
    while (slots[at] != slot)
        at++;
    // The neighbour is the next used slot, not the next index: with 0, 2 and 5 in use, moving 2
    // down swaps contents with 5 and returns 5. Moving past either end returns -1.
    int to = direction < 0 ? at - 1 : at + 1;
    if (to < 0 || to >= n)
        return -1;
    KV_CONTENT a = _orv_gui_kv_content_grab(t, slot), b = _orv_gui_kv_content_grab(t, slots[to]);
    _orv_gui_kv_content_put(t, slot, &b);
    _orv_gui_kv_content_put(t, slots[to], &a);
    content_free(&a);
    content_free(&b);
    _orv_gui_kv_refresh_actions(t);
    t->ctx->dirty = 1;
    return slots[to];
}

int orv_gui_kvtable_duplicate_row(ORV_GUI_KVTABLE *t, int slot)
{
    if (!t || slot < 0 || slot >= t->slot_count || !t->rows[slot].used)
        return -1;
    int slots[ORV_GUI_KV_MAX], n = used_slots(t, slots), at = 0;
    while (slots[at] != slot)
        at++;
    KV_CONTENT rows[ORV_GUI_KV_MAX + 1];
    int total = n + 1;
    // All contents are gathered before a slot is added, since the free slot may lie anywhere. With
    // A in 0, C in 2 and 1 free, duplicating A gathers A, A, C; the add takes slot 1, and writing
    // the list back in order puts the copy in 1, which is returned.
    for (int i = 0, k = 0; i < n; i++) {
        rows[k++] = _orv_gui_kv_content_grab(t, slots[i]);
        if (i == at)
            rows[k++] = _orv_gui_kv_content_grab(t, slots[i]);
    }
    // A full table makes this fail; the rows then keep their contents and -1 is returned.
    int added = orv_gui_kvtable_add_row(t, NULL, NULL, NULL, 0);
    int result = -1;
    if (added >= 0) {
        n = used_slots(t, slots);
        for (int i = 0; i < n; i++)
            _orv_gui_kv_content_put(t, slots[i], &rows[i]);
        result = slots[at + 1];
    }
    for (int i = 0; i < total; i++) // a failed duplicate frees its copies too
        content_free(&rows[i]);
    return result;
}

void orv_gui_kvtable_set_placeholders(ORV_GUI_KVTABLE *t, const char *key, const char *value)
{
    if (!t)
        return;
    free(t->key_placeholder);
    free(t->value_placeholder);
    t->key_placeholder = key ? strdup(key) : NULL;
    t->value_placeholder = value ? strdup(value) : NULL;
    for (int i = 0; i < t->slot_count; i++) {
        orv_gui_textarea_set_placeholder(t->ctx, t->rows[i].key_id, t->key_placeholder);
        orv_gui_textarea_set_placeholder(t->ctx, t->rows[i].value_id, t->value_placeholder);
    }
}

void orv_gui_kvtable_set_top_offset(ORV_GUI_KVTABLE *t, float offset)
{
    if (!t)
        return;
    t->top_offset = offset;
    _orv_gui_kv_apply_layout(t);
}

int orv_gui_kvtable_get_count(ORV_GUI_KVTABLE *t)
{
    return t ? t->used_count : 0;
}

void orv_gui_kvtable_relayout(ORV_GUI_KVTABLE *t)
{
    if (t)
        _orv_gui_kv_apply_layout(t);
}

void orv_gui_kvtable_free(ORV_GUI_KVTABLE **t)
{
    if (!t || !*t)
        return;
    // Frees only the table and its placeholder strings. The widgets stay in the window, and their
    // callbacks still hold this pointer.
    free((*t)->key_placeholder);
    free((*t)->value_placeholder);
    free(*t);
    *t = NULL;
}

static void _orv_gui_kv_refresh_actions(ORV_GUI_KVTABLE *t)
{
    int slots[ORV_GUI_KV_MAX], n = used_slots(t, slots);
    for (int i = 0; i < n; i++) {
        // The first row cannot go up nor the last down; a lone row gets both buttons disabled.
        orv_gui_set_widget_enabled(t->ctx, t->rows[slots[i]].up_id, i > 0);
        orv_gui_set_widget_enabled(t->ctx, t->rows[slots[i]].down_id, i < n - 1);
    }
}

static void place(ORV_GUI_KVTABLE *t, int id, float x, float y, float w, float h)
{
    orv_gui_widget_set_rect(t->ctx, id, x, y, w, h); // keeps the proportional rectangle in step
}

/* Where the text columns and the "on" column lie; vcol and dcol index the
   value and description columns, -1 when hidden. */
typedef struct COLUMNS {
    float cx[3], cw[3];
    float on_x, on_w;
    int vcol, dcol, show_on;
} COLUMNS;

/* One line of the table, the header or a row: each widget in its column, the hidden ones hidden. */
static void place_columns(ORV_GUI_KVTABLE *t, const COLUMNS *c, int key, int value, int desc, int on, float y,
                          float h)
{
    place(t, key, c->cx[0], y, c->cw[0], h);
    // Column 0 is the key's, so an index above 0 means shown and -1 hidden. Hidden widgets are not
    // placed and keep their old rectangle.
    show(t->ctx, value, c->vcol > 0);
    show(t->ctx, desc, c->dcol > 0);
    show(t->ctx, on, c->show_on);
    if (c->vcol > 0)
        place(t, value, c->cx[c->vcol], y, c->cw[c->vcol], h);
    if (c->dcol > 0)
        place(t, desc, c->cx[c->dcol], y, c->cw[c->dcol], h);
    if (c->show_on)
        place(t, on, c->on_x, y, c->on_w, h);
}

static float maxf(float a, float b)
{
    return a > b ? a : b;
}

static void _orv_gui_kv_apply_layout(ORV_GUI_KVTABLE *t)
{
    ORV_GUI_CTX *ctx = t->ctx;
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, t->window_id);
    if (!win)
        return;
    // Widths follow the window whatever its resize policy: at twice the width it had at creation,
    // sx is 2 and the gap 12.
    float sx = t->ref_w != 0 ? win->w / t->ref_w : 1, g = 6 * sx, ix = 4 * sx;
    float sy = 1, label_h = 18, iy = 4;
    // Heights scale only under this condition and with a known reference height; otherwise sy
    // stays 1 and rows keep the height they were given.
    int scales = win->resize_policy == 2 || (win->native_display && (win->native_flags & 2));
    if (scales && t->ref_h > 0) {
        sy = win->h / t->ref_h;
        label_h = maxf(1, 18 * sy);
        iy = 4 * sy;
    }
    float mx = t->margin * sx, hr = 20 * sy, rp = t->row_h * sy;
    float fh = maxf(1, t->row_h * sy - iy), bs = maxf(1, t->row_h * sx - ix);
    int D = 1 + t->show_value + t->show_desc;
    float oc = t->show_on ? bs + g : 0;
    // What is left for the text columns after margins, the checkbox, the remove button and, if on,
    // three action buttons. At scale 1 with width 400, margin 10 and row height 28, bs is 24 and g
    // 6, so A is 380 - 60 = 320, or 230 with the actions.
    float A = maxf(0, maxf(0, win->w - 2 * mx) - (oc + g + bs + (t->row_actions ? 3 * (bs + g) : 0)));
    // Default fractions come back only when the number of columns changes, so dragged widths
    // survive other relayouts.
    if (D != t->frac_cols) {
        t->frac_key = D == 1 ? 1.0f : D == 2 ? 0.5f : 1.0f / 3.0f;
        t->frac_value = D == 3 ? 1.0f / 3.0f : D == 2 && t->show_value ? 0.5f : 0;
        t->frac_desc = D == 3 ? 1.0f / 3.0f : D == 2 && !t->show_value ? 0.5f : 0;
        t->frac_cols = D;
    }
    // The least fraction that gives a column 40 scaled pixels, cut so that the minimums of all
    // columns together take at most 0.9. For A 320 it is 0.125; for A 100 and three columns 0.4
    // becomes 0.3.
    float mf = A > 0 ? 40 * sx / A : 0.1f;
    if ((float)D * mf > 0.9f)
        mf = 0.9f / (float)D;
    float d = 5 * sx, cx[3] = {mx, 0, 0}, cw[3] = {maxf(1, A), 0, 0};
    float *second = t->show_value ? &t->frac_value : &t->frac_desc;
    if (D == 2) {
        t->frac_key = t->frac_key < mf ? mf : t->frac_key > 1 - mf ? 1 - mf : t->frac_key;
        *second = 1 - t->frac_key;
        cw[0] = maxf(1, A * t->frac_key - d);
        cx[1] = mx + A * t->frac_key + d, cw[1] = maxf(1, A * *second - d);
    } else if (D == 3) {
        // First key plus value is held at or below 1 - mf to keep room for the description, then
        // the key is held between mf and kv - mf to keep room for the value.
        float kv = t->frac_key + t->frac_value;
        kv = kv > 1 - mf ? 1 - mf : kv;
        t->frac_key = t->frac_key < mf ? mf : t->frac_key > kv - mf ? kv - mf : t->frac_key;
        t->frac_value = kv - t->frac_key;
        t->frac_desc = 1 - kv;
        cw[0] = maxf(1, A * t->frac_key - d);
        // The middle column gives up d on both sides, as a divider runs along each; the outer
        // columns give it up once.
        cx[1] = mx + A * t->frac_key + d, cw[1] = maxf(1, A * t->frac_value - 2 * d);
        cx[2] = mx + A * kv + d, cw[2] = maxf(1, A * t->frac_desc - d);
    }
    float E = mx + A, HT = sy * (t->top_offset + t->margin);
    // Column 1 is the value column when shown, else the description; column 2 the description.
    COLUMNS c = {{cx[0], cx[1], cx[2]}, {cw[0], cw[1], cw[2]}, E + g, bs, t->show_value ? 1 : -1,
                 t->show_desc ? (t->show_value ? 2 : 1) : -1, t->show_on};
    place_columns(t, &c, t->key_label, t->value_label, t->desc_label, t->on_label, HT, label_h);
    float top = HT + hr;
    for (int i = 0; i < t->slot_count; i++) {
        ORV_GUI_KV_ROW *r = &t->rows[i];
        // Unused slots take no height, and placing them would show their hidden widgets again.
        if (!r->used)
            continue;
        place_columns(t, &c, r->key_id, r->value_id, r->desc_id, r->on_id, top, fh);
        float x = E + oc;
        if (t->row_actions)
            for (int id : {r->up_id, r->down_id, r->dup_id}) {
                place(t, id, x + g, top, bs, fh);
                x += g + bs;
            }
        // With the 400-wide window above, this button runs from 366 to 390, where the right margin
        // begins. Action buttons move E left and x right by the same 90, so it ends there either
        // way.
        place(t, r->remove_id, x + g, top, bs, fh);
        top += rp;
    }
    place(t, t->add_id, mx, top, 30 * sx, fh);
    float span_h = maxf(1, top - HT);
    int a_shown = D >= 2 && A > 1;
    show(ctx, t->split_a, a_shown);
    show(ctx, t->split_b, D == 3 && A > 1);
    // Both panes cover the whole text area, header and rows, so their ratios are fractions of A
    // and match frac_key and kv directly.
    place(t, t->split_a, mx, HT, A, span_h);
    place(t, t->split_b, mx, HT, A, span_h);
    if (D == 2) {
        orv_gui_splitpane_set_limits(ctx, t->split_a, mf, 1 - mf);
        orv_gui_splitpane_set_ratio(ctx, t->split_a, t->frac_key);
    } else if (D == 3) {
        float kv = t->frac_key + t->frac_value;
        // Each divider's limit depends on where the other stands, so neither can squeeze the value
        // column below mf.
        orv_gui_splitpane_set_limits(ctx, t->split_a, mf, kv - mf);
        orv_gui_splitpane_set_ratio(ctx, t->split_a, t->frac_key);
        orv_gui_splitpane_set_limits(ctx, t->split_b, t->frac_key + mf, 1 - mf);
        orv_gui_splitpane_set_ratio(ctx, t->split_b, kv);
    }
}
