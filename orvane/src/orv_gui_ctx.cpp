/* The GUI context: its record, themes, style, redraw bookkeeping, cursor,
   held modifiers and text measuring. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orv_gui_private.h"
#include "orv_str.h"
#include "orv_log.h"
#include "orv_clipboard.h"

// Each part is cut to a byte, so the arguments must lie in 0 to 255; 256 would turn into 0. The
// colour parts are stored as given, not multiplied by alpha.
static ALLEGRO_COLOR rgba(int r, int g, int b, int a)
{
    return al_map_rgba((unsigned char)r, (unsigned char)g, (unsigned char)b, (unsigned char)a);
}

ORV_GUI_THEME orv_gui_default_theme(void)
{
    ORV_GUI_THEME t;
    t.bg_normal = rgba(50, 50, 60, 230);
    t.bg_hover = rgba(70, 70, 85, 240);
    t.bg_active = rgba(90, 90, 110, 250);
    t.border_normal = rgba(120, 120, 140, 255);
    t.border_hover = rgba(160, 160, 180, 255);
    t.border_active = rgba(200, 200, 220, 255);
    t.text_normal = rgba(220, 220, 220, 255);
    t.text_hover = rgba(255, 255, 255, 255);
    t.text_active = rgba(255, 255, 255, 255);
    t.border_thickness = 1.0f;
    t.corner_rx = t.corner_ry = 4.0f;
    t.selection_color = rgba(50, 100, 200, 120);
    return t;
}

// Background and border are fully transparent at rest, so what lies behind shows through; hovering
// and pressing only lay a thin white over it.
ORV_GUI_THEME orv_gui_default_tb_btn_theme(void)
{
    ORV_GUI_THEME t;
    t.bg_normal = rgba(0, 0, 0, 0);
    t.bg_hover = rgba(255, 255, 255, 40);
    t.bg_active = rgba(255, 255, 255, 80);
    t.border_normal = t.border_hover = t.border_active = rgba(0, 0, 0, 0);
    t.text_normal = rgba(200, 200, 200, 255);
    t.text_hover = t.text_active = rgba(255, 255, 255, 255);
    t.border_thickness = 0.0f;
    t.corner_rx = t.corner_ry = 2.0f;
    t.selection_color = rgba(0, 0, 0, 0);
    return t;
}

ORV_GUI_THEME orv_gui_default_tb_close_theme(void)
{
    // Starts from the other button theme so the two stay alike; only the hover and pressed
    // backgrounds differ.
    ORV_GUI_THEME t = orv_gui_default_tb_btn_theme();
    t.bg_hover = rgba(232, 17, 35, 220);
    t.bg_active = rgba(200, 10, 25, 255);
    return t;
}

ORV_GUI_THEME orv_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                                 ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover, ALLEGRO_COLOR border_active,
                                 ALLEGRO_COLOR text_normal, ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                                 float border_thickness, float corner_rx, float corner_ry)
{
    // The values are matched by position, so they must follow the order of the struct's fields.
    // The last one is the selection colour, which has no parameter and gets the same value as in
    // the default theme.
    ORV_GUI_THEME t = {bg_normal,   bg_hover,   bg_active,        border_normal, border_hover,
                       border_active, text_normal, text_hover, text_active,      border_thickness,
                       corner_rx,   corner_ry,  rgba(50, 100, 200, 120)};
    return t;
}

ORV_GUI_STYLE orv_gui_default_style(void)
{
    ORV_GUI_STYLE s;
    // Zeroed first, so a field without a line below starts as 0 and not as garbage.
    memset(&s, 0, sizeof s);
    s.titlebar_h = 28;
    s.min_win_w = 120;
    s.min_win_h = 60;
    s.title_padding = 8;
    s.title_max_w_reserve = 16;
    s.tb_btn_size = 0;
    s.tb_btn_spacing = 2;
    s.tb_btn_right_margin = 4;
    s.tb_btn_glyph_thickness = 1.5f;
    s.scrollbar_size = 12;
    s.scrollbar_thumb_min = 16;
    s.scrollbar_thumb_padding = 2;
    s.scrollbar_thumb_corner_r = 3;
    s.scrollbar_track_color = rgba(40, 40, 50, 200);
    s.scrollbar_thumb_color = rgba(120, 120, 140, 220);
    s.global_scrollbar_size = 14;
    s.global_scrollbar_thumb_min = 20;
    s.global_scrollbar_thumb_padding = 2;
    s.global_scrollbar_thumb_corner_r = 4;
    s.global_scrollbar_border_thickness = 1;
    s.global_scrollbar_track_color = rgba(30, 30, 40, 200);
    s.global_scrollbar_thumb_color = rgba(100, 100, 120, 220);
    s.global_scrollbar_thumb_border_color = rgba(140, 140, 160, 255);
    s.grip_size = 12;
    s.grip_line_thickness = 1;
    s.grip_color = rgba(160, 160, 180, 200);
    s.slider_track_size = 6;
    s.slider_track_corner_r = 3;
    s.slider_track_border_thickness = 1;
    s.slider_handle_min_r = 4;
    s.slider_handle_edge_offset = 2;
    s.slider_handle_border_thickness = 1.5f;
    s.slider_value_label_offset = 8;
    s.tooltip_delay = 0.6f;
    s.tooltip_bg_color = rgba(28, 30, 36, 240);
    s.tooltip_border_color = rgba(110, 115, 130, 255);
    s.tooltip_text_color = rgba(225, 225, 230, 255);
    s.tooltip_max_w = 480;
    s.textarea_padding = 4;
    s.textarea_cursor_width = 2;
    s.textarea_cursor_blink_period = 1;
    s.checkbox_max_size = 20;
    s.checkbox_mark_margin = 4;
    s.checkbox_mark_thickness = 2;
    s.checkbox_label_gap = 10;
    s.checkbox_label_offset = 6;
    s.radio_circle_min_r = 4;
    s.radio_circle_border_thickness = 1.5f;
    s.radio_inner_offset = 3;
    s.radio_label_gap = 6;
    s.listbox_default_item_height = 20;
    s.radiolist_default_item_height = 22;
    s.combobox_max_visible = 6;
    s.dropmenu_max_visible = 12;
    s.item_text_padding = 6;
    s.item_selection_inset = 1;
    s.item_height_pad = 4;
    s.dropdown_arrow_reserve = 16;
    s.dropdown_arrow_thickness = 1.5f;
    s.dropdown_arrow_half_h = 3;
    s.dropdown_arrow_half_w = 5;
    s.dropdown_border_thickness = 1;
    // orv_gui_set_shape_mode stores only 0 or 1, so -1 tells that no mode was chosen yet. The
    // combo box drawing rounds its corners only for 1.
    s.shape_mode = -1;
    s.label_padding = 4;
    s.link_underline_thickness = 1;
    s.link_color_normal = rgba(80, 140, 220, 255);
    s.link_color_hover = rgba(120, 180, 255, 255);
    s.scroll_step = 20;
    s.global_scroll_step = 30;
    // 0 sets no limit of its own; _combobox_dropdown_width then goes by the display's width.
    s.combobox_max_dropdown_width = 0;
    return s;
}

// The font is only borrowed: the context stores the pointer and orv_gui_destroy_ctx does not
// release it, so it must outlive its use here. Returns null without a font or memory, after
// undoing whatever was already made.
ORV_GUI_CTX *orv_gui_new_ctx(ALLEGRO_FONT *default_font)
{
    ORV_ASSERT(default_font, NULL);
    ORV_GUI_CTX *ctx = NULL;
    ORV_CALLOC(ctx, 1, ORV_GUI_CTX);
    if (!ctx)
        return NULL;
    ctx->windows = new_generic_list(-1);
    if (!ctx->windows) {
        orv_log(LOG_ERR, "orv_gui_new_ctx: failed to allocate window list");
        free(ctx);
        return NULL;
    }
    ctx->widgets = new_ht(256);
    if (!ctx->widgets) {
        orv_log(LOG_ERR, "orv_gui_new_ctx: failed to allocate widget hash table");
        list_destroy(&ctx->windows);
        free(ctx);
        return NULL;
    }
    // Ids start at 1. The zeroed record would leave 0 in the fields that name a widget, so those
    // meaning none are set to -1 below.
    ctx->next_widget_id = 1;
    ctx->next_id = 1;
    ctx->default_font = default_font;
    ctx->default_theme = orv_gui_default_theme();
    ctx->focused_id = -1;
    ctx->cursor_id = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ctx->want_cursor_id = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ctx->last_click_id = -1;
    // Far outside any real position, so the first click or pointer move is never taken as close to
    // an earlier one.
    ctx->last_click_x = ctx->last_click_y = -10000;
    ctx->dbl_click_id = -1;
    ctx->dbl_click_time = 0.4;
    ctx->dbl_click_dist = 4;
    ctx->tooltip_id = -1;
    ctx->tooltip_x = ctx->tooltip_y = -10000;
    ctx->open_combobox = -1;
    ctx->capture_id = -1;
    ctx->open_dropmenu = -1;
    ctx->suggest_owner = -1;
    ctx->dpi_scale = 1.0f;
    ctx->canvas_scale = 1.0f;
    ctx->style = orv_gui_default_style();
    ctx->label_sel_id = -1;
    ctx->syntax_sel_id = -1;
    ctx->tb_btn_theme = orv_gui_default_tb_btn_theme();
    ctx->tb_close_theme = orv_gui_default_tb_close_theme();
    // Makes orv_gui_needs_redraw ask for the first frame.
    ctx->dirty = 1;
    return ctx;
}

void orv_gui_destroy_ctx(ORV_GUI_CTX **ctx)
{
    ORV_ASSERT_VOID(ctx && *ctx);
    ORV_GUI_CTX *c = *ctx;
    // Windows with a display of their own are released while the list and the context still exist,
    // because _release_native_window needs both the window and the context.
    list_foreach(node, c->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        if (win->native_display)
            _release_native_window(c, win);
    }
    list_destroy(&c->windows);
    destroy_ht(&c->widgets);
    free(c->pending_layout);
    free(c->pending_widgets);
    free(c);
    *ctx = NULL;
    orv_clipboard_destroy();
}

int orv_gui_set_default_font(ORV_GUI_CTX *ctx, ALLEGRO_FONT *font)
{
    ORV_ASSERT(ctx, 0);
    ORV_ASSERT(font, 0);
    ctx->default_font = font;
    // Window content sizes depend on the font, so every window is measured again at once.
    list_foreach(node, ctx->windows) _window_update_content_size((ORV_GUI_WINDOW *)node->ptr, font);
    return 1;
}

void orv_gui_mark_dirty(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT_VOID(ctx);
    ctx->dirty = 1;
}

// Answers yes when in doubt, as for a null context. It only reads the dirty flag and does not
// clear it.
int orv_gui_needs_redraw(ORV_GUI_CTX *ctx)
{
    if (!ctx || ctx->dirty)
        return 1;
    // anim_until is a point on Allegro's clock, in seconds; until it passes, each call asks for
    // another frame.
    if (ctx->anim_until > 0 && al_get_time() < ctx->anim_until)
        return 1;
    // A focused text area asks for frames without any change, as its cursor blinks with time.
    ORV_GUI_WIDGET *focused = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    return focused && focused->kind == ORV_GUI_KIND_TEXTAREA;
}

// Replaces the alpha alone and leaves red, green and blue as they are.
static ALLEGRO_COLOR with_alpha(ALLEGRO_COLOR c, float a)
{
    c.a = a;
    return c;
}

void orv_gui_set_default_theme(ORV_GUI_CTX *ctx, ORV_GUI_THEME theme)
{
    ORV_ASSERT_VOID(ctx);
    ctx->default_theme = theme;
    ORV_GUI_STYLE *s = &ctx->style;
    // Scrollbar colours are derived from the theme and overwrite any set in the style before, so
    // own colours must be set after this call. The fractions match the default style closely: 0.78
    // of 255 is about 199 and 0.86 about 219, against 200 and 220.
    s->scrollbar_track_color = with_alpha(theme.bg_normal, 0.78f);
    s->scrollbar_thumb_color = with_alpha(theme.border_normal, 0.86f);
    s->global_scrollbar_track_color = with_alpha(theme.bg_active, 0.78f);
    s->global_scrollbar_thumb_color = with_alpha(theme.border_normal, 0.86f);
    s->global_scrollbar_thumb_border_color = with_alpha(theme.text_normal, 0.5f);
    // Only the text colours follow the theme; the backgrounds stay, so the close button keeps its
    // red.
    ORV_GUI_THEME *buttons[2] = {&ctx->tb_btn_theme, &ctx->tb_close_theme};
    for (ORV_GUI_THEME *b : buttons) {
        b->text_normal = with_alpha(theme.text_normal, 0.8f);
        b->text_hover = theme.text_hover;
        b->text_active = theme.text_active;
    }
}

void orv_gui_set_shape_mode(ORV_GUI_CTX *ctx, int mode)
{
    ORV_ASSERT_VOID(ctx);
    // Any value other than 1 is stored as 0.
    ctx->style.shape_mode = mode == 1 ? 1 : 0;
}

int orv_gui_get_shape_mode(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 1);
    return ctx->style.shape_mode;
}

void orv_gui_set_cursor(ORV_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom_cursor)
{
    ORV_ASSERT_VOID(ctx);
    // The wish is noted before any early return, so it is not lost while a mouse button is down.
    ctx->want_cursor_id = system_cursor_id;
    ctx->want_cursor_custom = custom_cursor;
    // A drag keeps the cursor it began with; event processing applies the wish later.
    if (ctx->mouse_down)
        return;
    // The display that gets the input is preferred over the main one. With neither, the choice is
    // still recorded below.
    ALLEGRO_DISPLAY *target = ctx->input_display ? ctx->input_display : ctx->display;
    if (custom_cursor) {
        if (custom_cursor == ctx->cursor_custom)
            return;
        if (target)
            al_set_mouse_cursor(target, custom_cursor);
        ctx->cursor_custom = custom_cursor;
        return;
    }
    // While a custom cursor shows, cursor_id still holds the system cursor from before it. Going
    // back to that same id must therefore reach Allegro, which is why the ids are compared only
    // without a custom cursor.
    if (!ctx->cursor_custom && system_cursor_id == ctx->cursor_id)
        return;
    if (target)
        al_set_system_mouse_cursor(target, (ALLEGRO_SYSTEM_MOUSE_CURSOR)system_cursor_id);
    ctx->cursor_custom = NULL;
    ctx->cursor_id = system_cursor_id;
}

// With a custom cursor the returned id is only the last system one, so callers must look at custom
// first. A null context gives 1, Allegro's default cursor.
int orv_gui_get_cursor(ORV_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom)
{
    if (!ctx) {
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, __FILE__);
        if (custom)
            *custom = NULL;
        return 1;
    }
    if (custom)
        *custom = ctx->cursor_custom;
    return ctx->cursor_id;
}

int orv_gui_get_key_modifiers(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    int m = 0;
    // Ctrl and Shift have two bits each and either is enough, so clearing one keeps the modifier
    // while the other is set. A value of 0x9 gives Ctrl and Shift.
    if (ctx->key_mods & 0x3)
        m |= ALLEGRO_KEYMOD_CTRL;
    if (ctx->key_mods & 0xC)
        m |= ALLEGRO_KEYMOD_SHIFT;
    if (ctx->key_mods & 0x10)
        m |= ALLEGRO_KEYMOD_ALT;
    if (ctx->key_mods & 0x20)
        m |= ALLEGRO_KEYMOD_ALTGR;
    return m;
}

/* Text measuring. Short texts are asked for many times a frame (truncation,
   hit tests), so they go through one process-wide table; a collision simply
   evicts. GUI thread only: the table is not locked. */

static ORV_GUI_MEAS_SLOT _orvgui_meas_cache[1024];
// Counts the measurements the table could not answer; long and mended texts bypass the table and
// are not counted.
static long meas_misses;

long _orvgui_meas_misses(void)
{
    return meas_misses;
}

// Finds the slot for a text or takes it over; the caller looks at the valid flags and measures if
// needed. The text is copied into the slot, so only short ones may come here: _text_w and
// _text_dims send those under 32 bytes. The slot may change hands at the next call, so it must not
// be kept.
ORV_GUI_MEAS_SLOT *_orvgui_meas_slot(const ALLEGRO_FONT *font, const char *text, size_t length)
{
    uint32_t hash = 0x811c9dc5u;
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ (unsigned char)text[i]) * 16777619u;
    int line_h = al_get_font_line_height(font);
    // The line height keys a font reloaded at another size at the same address.
    hash ^= (uint32_t)line_h * 0x9E3779B1u;
    ORV_GUI_MEAS_SLOT *slot = &_orvgui_meas_cache[hash & 1023u];
    // Equal hashes do not prove equal texts, so the bytes are compared as well, after the cheaper
    // tests.
    if (slot->font == font && slot->line_h == line_h && slot->hash == hash && slot->len == length &&
        memcmp(slot->bytes, text, length) == 0)
        return slot;
    slot->font = font;
    slot->line_h = line_h;
    slot->hash = hash;
    slot->len = (uint16_t)length;
    memcpy(slot->bytes, text, length);
    // Width and box are measured separately, each when first asked for, so a slot taken over must
    // lose both flags.
    slot->width_valid = slot->box_valid = 0;
    return slot;
}

/* Allegro stops drawing and measuring at the first byte that is not UTF-8,
   so a name from an old disk would show cut there: such a text is drawn and
   measured as its copy with U+FFFD for each bad sequence. */
std::string _text_shown(const char *text, size_t len)
{
    std::string bytes(text, len);
    if (orv_str_utf8_valid(bytes.data(), bytes.size()))
        return bytes;
    char *mended = orv_str_utf8_mended(bytes.c_str());
    // If no mended copy could be made, the original bytes are returned.
    if (mended)
        bytes = mended;
    free(mended);
    return bytes;
}

float _text_w(const ALLEGRO_FONT *font, const char *text)
{
    if (!font || !text || !text[0])
        return 0.0f;
    size_t len = strlen(text);
    // Validity comes first, so a malformed text never enters the table; it and texts of 32 bytes
    // or more are measured afresh on every call.
    if (!orv_str_utf8_valid(text, len))
        return (float)al_get_text_width(font, _text_shown(text, len).c_str());
    if (len >= 32)
        return (float)al_get_text_width(font, text);
    ORV_GUI_MEAS_SLOT *slot = _orvgui_meas_slot(font, text, len);
    if (!slot->width_valid) {
        meas_misses++;
        slot->width = al_get_text_width(font, text);
        slot->width_valid = 1;
    }
    return (float)slot->width;
}

void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h)
{
    // Without a font or text, all four results are 0. Each output pointer may be null when its
    // value is not wanted.
    int bx = 0, by = 0, bw = 0, bh = 0;
    size_t len = text ? strlen(text) : 0;
    if (font && len > 0 && !orv_str_utf8_valid(text, len)) {
        al_get_text_dimensions(font, _text_shown(text, len).c_str(), &bx, &by, &bw, &bh);
    } else if (font && len >= 32) {
        al_get_text_dimensions(font, text, &bx, &by, &bw, &bh);
    } else if (font && len > 0) {
        ORV_GUI_MEAS_SLOT *slot = _orvgui_meas_slot(font, text, len);
        if (!slot->box_valid) {
            meas_misses++;
            al_get_text_dimensions(font, text, &slot->bx, &slot->by, &slot->bw, &slot->bh);
            slot->box_valid = 1;
        }
        bx = slot->bx, by = slot->by, bw = slot->bw, bh = slot->bh;
    }
    if (x)
        *x = bx;
    if (y)
        *y = by;
    if (w)
        *w = bw;
    if (h)
        *h = bh;
}

// Asks Allegro directly, bypassing the table; a null font or text gives zeros.
ORV_GUI_TEXT_DIMS orv_gui_get_text_dims(ALLEGRO_FONT *font, const char *text)
{
    ORV_GUI_TEXT_DIMS d = {0, 0, 0, 0};
    if (font && text)
        al_get_text_dimensions(font, text, &d.x, &d.y, &d.w, &d.h);
    return d;
}
