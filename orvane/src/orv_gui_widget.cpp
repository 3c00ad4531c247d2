/* The widget record, its creation and freeing, the operations common to
   every kind, and the small kinds: progress bars, custom widgets, images. */
#include <math.h>
#include <string.h>

#include "orv_gui_mdview_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Creates, finds, changes and frees widgets, and works out which of their texts are drawn cut. A
// kind's add function allocates its record and hands it to _add_widget, which owns it from then
// on, even when it fails. The window's list holds the widget together with _destroy_widget, while
// the context's table maps the id, written as decimal text, to the same pointer. Later calls go
// from id to widget through that table, and the kind is checked before a record is cast. Focus,
// double click and tooltip state live in the context.
ORV_GUI_WIDGET *orv_gui_get_widget(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    char key[16];
    snprintf(key, sizeof key, "%d", id);
    void *ptr = NULL;
    if (ht_get_ptr(ctx->widgets, key, &ptr) != 1)
        return NULL;
    return (ORV_GUI_WIDGET *)ptr;
}

/* The widget's record when it is of the kind and has one. */
static void *kind_record(ORV_GUI_CTX *ctx, int id, int kind)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == kind ? wg->kind_data : NULL;
}

// Works from the inside out: what a record points to goes first, then the record, then the widget,
// since the kind and kind_data are needed to reach the inner parts. It gets no context, so the id
// table and the focus are left as they are. A kind whose record owns further memory needs its own
// branch here.
void _destroy_widget(void *ptr)
{
    ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)ptr;
    if (!wg)
        return;
    free(wg->tooltip);
    if (wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data)
        _textarea_free((ORV_GUI_TEXTAREA_DATA *)wg->kind_data);
    if (wg->kind == ORV_GUI_KIND_LISTBOX && wg->kind_data)
        free(((ORV_GUI_LISTBOX_DATA *)wg->kind_data)->items);
    if (wg->kind == ORV_GUI_KIND_COMBOBOX && wg->kind_data)
        free(((ORV_GUI_COMBOBOX_DATA *)wg->kind_data)->items);
    if (wg->kind == ORV_GUI_KIND_RADIOLIST && wg->kind_data)
        free(((ORV_GUI_RADIOLIST_DATA *)wg->kind_data)->items);
    if (wg->kind == ORV_GUI_KIND_DROPMENU && wg->kind_data)
        free(((ORV_GUI_DROPMENU_DATA *)wg->kind_data)->entries);
    if (wg->kind == ORV_GUI_KIND_MARKDOWNVIEW && wg->kind_data)
        _markdownview_free((ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data);
    _views_free(wg);
    if (wg->kind == ORV_GUI_KIND_CUSTOM && wg->kind_data) {
        ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
        // The callback gets draw_user, not mouse_user, and runs while the widget and its record
        // still exist.
        if (cd->on_destroy)
            cd->on_destroy(cd->draw_user);
    }
    free(wg->kind_data);
    free(wg);
}

// Stores the rectangle as fractions of the window: in a 400 x 300 window, a widget at 100, 75 of
// size 200 x 150 gives 0.25, 0.25, 0.5, 0.5. A missing or empty window leaves the old fractions,
// which avoids a division by zero.
void _widget_set_norm(ORV_GUI_WIDGET *wg, const ORV_GUI_WINDOW *win)
{
    if (!win || win->w <= 0 || win->h <= 0)
        return;
    wg->norm[0] = wg->x / win->w;
    wg->norm[1] = wg->y / win->h;
    wg->norm[2] = wg->w / win->w;
    wg->norm[3] = wg->h / win->h;
}

// Takes ownership of the record: each failing path frees it, so callers must not touch it after a
// -1. The frees stand before the asserts because those leave the function. The window is tested
// before the record, so a bad window spends no id.
int _add_widget(ORV_GUI_CTX *ctx, int window_id, int kind, void *record, float x, float y, float w, float h)
{
    if (!ctx || !ctx->windows) {
        free(record);
        ORV_ASSERT(ctx, -1);
        ORV_ASSERT(ctx->windows, -1);
    }
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window_id);
    if (!win) {
        free(record);
        ORV_ASSERT(win, -1);
    }
    if (!record) // the caller logged the failed allocation; its id is spent all the same
        ctx->next_widget_id++;
    ORV_ASSERT(record, -1);
    ORV_GUI_WIDGET *wgt = NULL;
    ORV_CALLOC(wgt, 1, ORV_GUI_WIDGET);
    if (!wgt) {
        free(record);
        ORV_ASSERT(wgt, -1);
    }
    wgt->id = ctx->next_widget_id++;
    wgt->kind = kind;
    wgt->x = x, wgt->y = y, wgt->w = w, wgt->h = h;
    wgt->visible = 1;
    wgt->enabled = 1;
    // The theme is copied by value, so a later change of the default reaches this widget only when
    // it is assigned again, as orv_gui_reset_all_widget_themes does.
    wgt->theme = ctx->default_theme;
    wgt->kind_data = record;
    // From here the widget holds the record, so on failure _destroy_widget frees both and the
    // record must not be freed separately.
    if (!list_push(win->widgets, wgt, _destroy_widget)) {
        _destroy_widget(wgt);
        return -1;
    }
    _widget_set_norm(wgt, win);
    char key[16];
    snprintf(key, sizeof key, "%d", wgt->id);
    // The table gets no destroy function, since the list already has one and a second would free
    // the widget twice.
    ht_put_ptr(ctx->widgets, key, wgt, NULL, NULL);
    ctx->dirty = 1;
    return wgt->id;
}

void orv_gui_set_widget_visible(ORV_GUI_CTX *ctx, int id, int visible)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (wg)
        wg->visible = visible;
}

void orv_gui_set_widget_enabled(ORV_GUI_CTX *ctx, int id, int enabled)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (wg)
        wg->enabled = enabled;
}

// An unknown id answers 0, the same as a disabled widget.
int orv_gui_is_widget_enabled(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg ? wg->enabled : 0;
}

// Negative sizes become 0. The fractions are worked out again after the clamp, so they match the
// stored rectangle.
void orv_gui_widget_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg)
        return;
    wg->x = x, wg->y = y;
    wg->w = w < 0 ? 0 : w;
    wg->h = h < 0 ? 0 : h;
    _widget_set_norm(wg, _window_holding(ctx, wg));
    ctx->dirty = 1;
}

void orv_gui_widget_set_pinned(ORV_GUI_CTX *ctx, int id, int pinned)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg)
        return;
    wg->pinned = pinned != 0;
    ctx->dirty = 1;
}

void orv_gui_set_widget_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (wg)
        wg->theme = theme;
}

// Overwrites themes set on single windows and widgets too. The title bar buttons take the
// context's own button themes, not the default theme.
void orv_gui_reset_all_widget_themes(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT_VOID(ctx);
    ORV_ASSERT_VOID(ctx->windows);
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        win->theme = ctx->default_theme;
        win->tb_btn_theme = ctx->tb_btn_theme;
        win->tb_close_theme = ctx->tb_close_theme;
        list_foreach(w, win->widgets)((ORV_GUI_WIDGET *)w->ptr)->theme = ctx->default_theme;
    }
}

// Keeps its own copy of the text. Null or empty text removes the tooltip.
void orv_gui_set_widget_tooltip(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg)
        return;
    free(wg->tooltip);
    wg->tooltip = text && text[0] ? strdup(text) : NULL;
}

// Answers the widget's own key, not a copy, so the pointer must not outlive the widget.
char *orv_gui_widget_get_persist_key(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg ? wg->persist_key : NULL;
}

/* A window's rectangle as the pointer sees it: a minimised one is its title bar. */
static int window_contains(const ORV_GUI_WINDOW *win, float px, float py)
{
    float h = win->state & ORV_GUI_WIN_MINIMISED ? _window_title_h(win) : win->h;
    return px >= win->x && px <= win->x + win->w && py >= win->y && py <= win->y + h;
}

// Answers 0 for no tip, 1 while the delay runs and 2 once it is due. With a delay of 0.5 s, 0.3 s
// after tooltip_time gives 1 and 0.5 s gives 2. A delay of 0 or less turns tips off.
int orv_gui_tooltip_pending(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    if (ctx->style.tooltip_delay <= 0 || ctx->tooltip_id < 0)
        return 0;
    ORV_GUI_WINDOW *owner = _find_widget_window(ctx, ctx->tooltip_id);
    if (owner) {
        ORV_GUI_WINDOW *top = NULL;
        int owner_seen = 0;
        list_foreach(node, ctx->windows)
        {
            ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
            // The list runs from the bottom window to the top one, so this flag limits the modal
            // test to windows above the owner.
            owner_seen |= win == owner;
            // The tip would be drawn over the question that holds the input.
            if (owner_seen && win != owner && (win->state & ORV_GUI_WIN_OPEN) && (win->flags & ORV_GUI_WF_MODAL))
                return 0;
            // A later match replaces an earlier one, which leaves the topmost open window under
            // the pointer. If that is not the owner, the widget is covered and gets no tip.
            if ((win->state & ORV_GUI_WIN_OPEN) && win->native_display == ctx->drawing_display &&
                window_contains(win, (float)ctx->mouse_x, (float)ctx->mouse_y))
                top = win;
        }
        if (top != owner)
            return 0;
    }
    return al_get_time() - ctx->tooltip_time >= ctx->style.tooltip_delay ? 2 : 1;
}

// The old widget loses its flag before the new id is looked up, so an unknown id ends with nothing
// focused, as a negative one does. Visibility and enabled state are not tested here;
// orv_gui_focus_window does that before it calls.
void orv_gui_set_focus(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT_VOID(ctx);
    if (ctx->focused_id >= 0) {
        ORV_GUI_WIDGET *old = orv_gui_get_widget(ctx, ctx->focused_id);
        if (old)
            old->state &= ~ORV_GUI_STATE_FOCUS;
    }
    if (id < 0) {
        ctx->focused_id = -1;
        return;
    }
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg) {
        orv_log(LOG_ERR, "orv_gui_set_focus: widget %d not found", id);
        ctx->focused_id = -1;
        return;
    }
    ctx->focused_id = id;
    wg->state |= ORV_GUI_STATE_FOCUS;
    if (wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data) // the cursor shows at once
        ((ORV_GUI_TEXTAREA_DATA *)wg->kind_data)->blink_start = al_get_time();
    ORV_GUI_WINDOW *win = _window_holding(ctx, wg);
    if (win && (win->state & ORV_GUI_WIN_OPEN))
        orv_gui_raise_window(ctx, win->id);
}

// The first test is a range over the kind numbers, so it depends on their order: a kind placed
// between slider and combo box takes focus too.
static int takes_focus(int kind)
{
    return (kind >= ORV_GUI_KIND_SLIDER && kind <= ORV_GUI_KIND_COMBOBOX) || kind == ORV_GUI_KIND_DROPMENU ||
           kind == ORV_GUI_KIND_DATAGRID || kind == ORV_GUI_KIND_MARKDOWNVIEW;
}

// Focus goes to the first visible, enabled widget in list order whose kind takes it. When there is
// none, the focus is cleared, so keys do not stay with a widget of another window.
void orv_gui_focus_window(ORV_GUI_CTX *ctx, int window_id)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window_id);
    if (!win)
        return;
    orv_gui_raise_window(ctx, window_id); // only normal and popup windows move
    list_foreach(node, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)node->ptr;
        if (wg->visible && wg->enabled && takes_focus(wg->kind)) {
            orv_gui_set_focus(ctx, wg->id);
            return;
        }
    }
    orv_gui_set_focus(ctx, -1);
}

int orv_gui_hovered_widget(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, -1);
    // Walks from the list's end, the top window, downwards, so of two overlapping windows the
    // upper one answers first.
    for (LIST_NODE *node = ctx->windows ? ctx->windows->end : NULL; node; node = node->prev) {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        if (!(win->state & ORV_GUI_WIN_OPEN))
            continue;
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            // Active counts as well as hover, so a widget being held is found even without the
            // hover flag.
            if (wg->visible && wg->enabled && (wg->state & (ORV_GUI_STATE_HOVER | ORV_GUI_STATE_ACTIVE)))
                return wg->id;
        }
    }
    return -1;
}

int orv_gui_double_clicked_widget(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, -1);
    return ctx->dbl_click_id;
}

int orv_gui_was_double_click(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, 0);
    // The sign test keeps a caller's -1 from matching when dbl_click_id is itself negative.
    return id >= 0 && id == ctx->dbl_click_id;
}

void orv_gui_set_double_click_time(ORV_GUI_CTX *ctx, double seconds)
{
    ORV_ASSERT_VOID(ctx);
    // Written so that a NaN fails the comparison and becomes 0 as well.
    ctx->dbl_click_time = seconds > 0 ? seconds : 0;
}

void orv_gui_set_double_click_radius(ORV_GUI_CTX *ctx, int pixels)
{
    ORV_ASSERT_VOID(ctx);
    ctx->dbl_click_dist = pixels < 0 ? 0 : pixels;
}

/* Progress bars. */

int orv_gui_add_progressbar(ORV_GUI_CTX *ctx, int window_id, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // With no such window, _add_widget is called without a record just to fail in its usual way,
    // and nothing is allocated.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_PROGRESSBAR, NULL, x, y, w, h);
    ORV_GUI_PROGRESSBAR_DATA *pd = NULL;
    ORV_CALLOC(pd, 1, ORV_GUI_PROGRESSBAR_DATA);
    int id = _add_widget(ctx, window_id, ORV_GUI_KIND_PROGRESSBAR, pd, x, y, w, h);
    // Disabled, so that the pointer passes over it to nothing.
    if (id >= 0)
        orv_gui_get_widget(ctx, id)->enabled = 0;
    return id;
}

void orv_gui_progressbar_set_value(ORV_GUI_CTX *ctx, int id, float fraction)
{
    ORV_GUI_PROGRESSBAR_DATA *pd = (ORV_GUI_PROGRESSBAR_DATA *)kind_record(ctx, id, ORV_GUI_KIND_PROGRESSBAR);
    // Clamped to 0 to 1, so -0.2 is stored as 0 and 1.7 as 1.
    if (pd)
        pd->value = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

float orv_gui_progressbar_get_value(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_PROGRESSBAR_DATA *pd = (ORV_GUI_PROGRESSBAR_DATA *)kind_record(ctx, id, ORV_GUI_KIND_PROGRESSBAR);
    return pd ? pd->value : 0.0f;
}

// The text is copied into the record's fixed buffer, cut to fit. Null clears it.
void orv_gui_progressbar_set_text(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_PROGRESSBAR_DATA *pd = (ORV_GUI_PROGRESSBAR_DATA *)kind_record(ctx, id, ORV_GUI_KIND_PROGRESSBAR);
    if (pd)
        orv_str_utf8_copy(pd->text, sizeof pd->text, text ? text : "");
}

/* Custom widgets. */

int orv_gui_add_custom(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CUSTOM_DRAW on_draw, void *draw_user, float x,
                       float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_CUSTOM, NULL, x, y, w, h);
    ORV_GUI_CUSTOM_DATA *cd = NULL;
    ORV_CALLOC(cd, 1, ORV_GUI_CUSTOM_DATA);
    // A failed allocation still goes on to _add_widget, which spends an id and answers -1.
    if (cd) {
        cd->on_draw = on_draw;
        cd->draw_user = draw_user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_CUSTOM, cd, x, y, w, h);
}

void orv_gui_custom_set_mouse(ORV_GUI_CTX *ctx, int id, ORV_GUI_CUSTOM_MOUSE on_mouse, void *mouse_user)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)kind_record(ctx, id, ORV_GUI_KIND_CUSTOM);
    if (!cd)
        return;
    cd->on_mouse = on_mouse;
    cd->mouse_user = mouse_user;
}

// Set apart from creation, so a failed orv_gui_add_custom does not call it and the caller still
// owns draw_user.
void orv_gui_custom_set_destroy(ORV_GUI_CTX *ctx, int id, ORV_GUI_CUSTOM_DESTROY on_destroy)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)kind_record(ctx, id, ORV_GUI_KIND_CUSTOM);
    if (cd)
        cd->on_destroy = on_destroy;
}

/* Images. */

int orv_gui_add_image(ORV_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *bitmap, int mode, float x, float y, float w,
                      float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_IMAGE, NULL, x, y, w, h);
    ORV_GUI_IMAGE_DATA *id = NULL;
    ORV_CALLOC(id, 1, ORV_GUI_IMAGE_DATA);
    if (id) {
        id->bitmap = bitmap;
        id->mode = mode;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_IMAGE, id, x, y, w, h);
}

// Swaps the pointer and leaves the old bitmap alone, so destroying it stays with the caller.
void orv_gui_image_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap)
{
    ORV_GUI_IMAGE_DATA *im = (ORV_GUI_IMAGE_DATA *)kind_record(ctx, id, ORV_GUI_KIND_IMAGE);
    if (im)
        im->bitmap = bitmap;
}

// The width left for text, in pixels, or -1 for an unknown widget or a kind not handled here. A
// checkbox 120 wide and 20 high, with a largest box of 16 and a gap of 6, leaves 98. A very narrow
// widget can give a negative width too.
float orv_gui_widget_text_room(ORV_GUI_CTX *ctx, int widget_id)
{
    const ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, widget_id) : NULL;
    if (!wg)
        return -1.0f;
    const ORV_GUI_STYLE *st = &ctx->style;
    switch (wg->kind) {
    case ORV_GUI_KIND_LABEL:
    case ORV_GUI_KIND_BUTTON: return wg->w - 2 * st->label_padding;
    case ORV_GUI_KIND_CHECKBOX: return wg->w - fminf(wg->h, st->checkbox_max_size) - st->checkbox_label_gap;
    case ORV_GUI_KIND_COMBOBOX: return wg->w - st->item_text_padding - st->dropdown_arrow_reserve;
    case ORV_GUI_KIND_LISTBOX: {
        const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
        const ORV_GUI_LISTBOX_DATA *ld = (const ORV_GUI_LISTBOX_DATA *)wg->kind_data;
        return ld ? _listbox_hmetrics(wg, ld, font, st).view_w - 2 * st->item_text_padding : -1.0f;
    }
    default: return -1.0f;
    }
}

/* ---- texts shown cut ---- */

/* A label's text when a line of it is drawn shortened; a justified label wraps instead. */
static const char *cut_label(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font)
{
    const ORV_GUI_LABEL_DATA *ld = (const ORV_GUI_LABEL_DATA *)wg->kind_data;
    if (ld->align == ORV_GUI_ALIGN_JUSTIFY || !ld->text[0])
        return NULL;
    const float pad = ctx->style.label_padding;
    const float bound = _label_bound(ctx, _window_holding(ctx, wg));
    const float inner = _label_effective_w(ld, font, wg->w, bound, wg->x, pad) - 2 * pad;
    if (!strchr(ld->text, '\n')) {
        int bx, by, bw, bh;
        _text_dims(font, ld->text, &bx, &by, &bw, &bh);
        // A single line is measured by its drawn box, while the lines of a longer text go through
        // _text_wn below.
        return (float)bw > inner ? ld->text : NULL;
    }
    // The last line has no newline, so it is measured to the end of the string and s becomes null.
    // One line too wide is enough, and the whole text is answered, not that line alone.
    for (const char *s = ld->text; s;) {
        const char *e = strchr(s, '\n');
        if (_text_wn(font, s, e ? (size_t)(e - s) : strlen(s)) > inner)
            return ld->text;
        s = e ? e + 1 : NULL;
    }
    return NULL;
}

/* The row under the point when it is wider than the list shows. */
static const char *cut_list_row(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, float px,
                                float py)
{
    const ORV_GUI_LISTBOX_DATA *ld = (const ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    const ORV_GUI_WINDOW *win = _window_holding(ctx, wg);
    if (!win)
        return NULL;
    float x, y;
    _widget_canvas_origin(win, wg, &x, &y);
    const ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, &ctx->style);
    // A point above the list must be turned away here: the cast below truncates towards zero and
    // would take it for row 0. The right limit is view_w, not the widget's full width.
    if (px < x || px >= x + m.view_w || py < y)
        return NULL;
    // With rows 20 high, a point 45 below the top is on shown row 2; with first_visible at 10 that
    // is item 12.
    const int i = (int)((py - y) / m.row_h), row = ld->first_visible + i;
    // The sign is tested before the cast to size_t, which would turn a negative row into a huge
    // one.
    if (i >= m.rows || row < 0 || (size_t)row >= ld->count)
        return NULL;
    const char *text = ld->items[row].text;
    return text[0] && _text_w(font, text) > m.view_w - 2 * ctx->style.item_text_padding ? text : NULL;
}

// Answers the widget's own string or null, so it holds only until that text changes or the widget
// goes. The point matters for list boxes alone, where it picks the row.
const char *_widget_cut_text(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, float px, float py)
{
    const ALLEGRO_FONT *font = wg && wg->kind_data ? (wg->font ? wg->font : ctx->default_font) : NULL;
    if (!font)
        return NULL;
    const char *text = NULL;
    switch (wg->kind) {
    case ORV_GUI_KIND_LABEL: return cut_label(ctx, wg, font);
    case ORV_GUI_KIND_LISTBOX: return cut_list_row(ctx, wg, font, px, py);
    case ORV_GUI_KIND_BUTTON: {
        const ORV_GUI_BUTTON_DATA *bd = (const ORV_GUI_BUTTON_DATA *)wg->kind_data;
        // A button with a glyph from 1 to 8 reports nothing, whatever its label holds.
        if (bd->glyph >= 1 && bd->glyph <= 8)
            return NULL;
        text = bd->label;
        break;
    }
    case ORV_GUI_KIND_CHECKBOX: text = ((const ORV_GUI_CHECKBOX_DATA *)wg->kind_data)->label; break;
    case ORV_GUI_KIND_COMBOBOX: {
        const ORV_GUI_COMBOBOX_DATA *cd = (const ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
        if (cd->selected >= 0 && (size_t)cd->selected < cd->count)
            text = cd->items[cd->selected].text;
        break;
    }
    default: return NULL;
    }
    if (!text || !text[0])
        return NULL;
    // Buttons measure their caption's box, as they draw it.
    int bx, by, bw, bh;
    _text_dims(font, text, &bx, &by, &bw, &bh);
    const float need = wg->kind == ORV_GUI_KIND_BUTTON ? (float)bw : _text_w(font, text);
    return need > orv_gui_widget_text_room(ctx, wg->id) ? text : NULL;
}

// The return value tells whether a text is cut, even without a buffer. With one, out becomes empty
// when nothing is cut, and a text longer than the buffer is shortened while the answer stays 1.
int orv_gui_widget_cut_text(ORV_GUI_CTX *ctx, int id, float x, float y, char *out, size_t size)
{
    const ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, id) : NULL;
    const char *text = wg ? _widget_cut_text(ctx, wg, x, y) : NULL;
    if (out && size)
        orv_str_utf8_copy(out, size, text ? text : "");
    return text != NULL;
}

// Puts the cut text first, then an empty line, then the widget's own tooltip, and answers the
// bytes written without the terminator. A cut text of 9 bytes and a tooltip of 8 give 19.
size_t _widget_tooltip_text(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, float px, float py, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    const char *cut = _widget_cut_text(ctx, wg, px, py);
    const char *own = wg->tooltip && wg->tooltip[0] ? wg->tooltip : NULL;
    // A tooltip that already says the whole text is enough alone.
    if (cut && own && strstr(own, cut))
        cut = NULL;
    size_t n = orv_str_utf8_copy(out, size, cut ? cut : "");
    // Room is needed for two newlines and the terminator: in a 64-byte buffer n may be at most 61.
    // Without that room the separator is left out.
    if (cut && own && n + 2 < size) {
        memcpy(out + n, "\n\n", 3);
        n += 2;
    }
    if (own)
        n += orv_str_utf8_copy(out + n, size - n, own);
    return n;
}
