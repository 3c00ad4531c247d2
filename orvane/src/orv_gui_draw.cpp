/* Drawing: one frame of the main display, one window, and the routines every
   widget look shares (themed rectangles, cut texts, scrollbars, tooltips).
   Everything goes through the batches of orv_gui_batch; the tooltip, drawn
   last, draws directly. */
#include <math.h>
#include <string.h>

#include <string>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_mdview_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"

namespace {

/* Length of the UTF-8 character starting with this byte. */
size_t utf8_len(unsigned char lead)
{
    // The top bits of a lead byte give the length: 0xC3 & 0xE0 is 0xC0, so that character takes
    // two bytes.
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // ASCII, stray continuation bytes and lead bytes of no known length count as one, so a scan
    // that adds this result moves forward even in malformed text.
    return 1;
}

/* Width of the first `len` bytes of a text. */
float prefix_w(const ALLEGRO_FONT *font, const char *text, size_t len)
{
    char buf[4096];
    // Longer prefixes are measured by their first 4095 bytes; the last byte of the buffer is kept
    // for the terminator written below.
    if (len >= sizeof buf)
        len = sizeof buf - 1;
    memcpy(buf, text, len);
    buf[len] = 0;
    return _text_w(font, buf);
}

/* Longest prefix of whole characters, at most `limit` bytes, within `room`. */
size_t fitting_prefix(const ALLEGRO_FONT *font, const char *text, size_t limit, float room)
{
    // Grows the prefix one character at a time and measures it whole again at each step, so the
    // cost rises with the square of the kept length.
    size_t best = 0, pos = 0, n = strlen(text);
    while (pos < n) {
        size_t next = pos + utf8_len((unsigned char)text[pos]);
        // The test against n comes first: a multi-byte character cut off by the end of the text
        // would otherwise make prefix_w copy bytes from beyond the terminator.
        if (next > n || next > limit || prefix_w(font, text, next) > room)
            break;
        best = pos = next;
    }
    return best;
}

bool rounded_mode(int shape_mode)
{
    return shape_mode == 1;
}

} // namespace

float _device_pixel(void)
{
    // The lengths of the two rows of the transform's 2x2 part are its scales along x and y. The
    // larger one decides, so under a scale of 2 the result is 0.5 units, the size of one pixel on
    // the target.
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    float s = 1.0f;
    if (t)
        s = fmaxf(hypotf(t->m[0][0], t->m[0][1]), hypotf(t->m[1][0], t->m[1][1]));
    // The floor of 0.01 avoids a division by zero under a collapsed transform and limits the
    // result to 100 units.
    return 1.0f / fmaxf(0.01f, s);
}

void _draw_themed_rect(const ORV_GUI_THEME *theme, int state, int rounded, float x, float y, float w, float h)
{
    // State is a set of bits: 2 (active) wins over 1 (hover), and with neither the normal colours
    // apply.
    ALLEGRO_COLOR bg = state & 2 ? theme->bg_active : state & 1 ? theme->bg_hover : theme->bg_normal;
    ALLEGRO_COLOR border = state & 2 ? theme->border_active : state & 1 ? theme->border_hover : theme->border_normal;
    // A border thinner than one device pixel could vanish when the canvas is scaled down, so it is
    // widened to that size.
    float t = fmaxf(theme->border_thickness, _device_pixel());
    // A stroke runs along the middle of its path, so the path moves in by half the thickness to
    // keep the outer edge on the rectangle. With x = 10, w = 100 and t = 2 the path goes from 11
    // to 109 and the stroke covers 10 to 110.
    float i = t / 2;
    if (rounded) {
        // The fill follows the same inset path and radii as the border, so no background shows
        // outside the rounded corners.
        _batch_fill_rounded(ORVGUI_SHAPES, x + i, y + i, x + w - i, y + h - i, theme->corner_rx, theme->corner_ry, bg);
        _batch_rounded(ORVGUI_SHAPES, x + i, y + i, x + w - i, y + h - i, theme->corner_rx, theme->corner_ry, border, t);
    } else {
        _batch_fill_rect(ORVGUI_SHAPES, x, y, x + w, y + h, bg);
        _batch_rect(ORVGUI_SHAPES, x + i, y + i, x + w - i, y + h - i, border, t);
    }
}

void _draw_text_truncated(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR colour, float x, float y,
                          float max_w)
{
    if (!font || !text || !text[0])
        return;
    if (_text_w(font, text) <= max_w) {
        _batch_text(font, colour, x, y, 0, text, strlen(text));
        return;
    }
    // When not even the dots fit, room is 0, no character is kept and the dots are drawn all the
    // same, wider than max_w.
    float room = fmaxf(0.0f, max_w - _text_w(font, "..."));
    // The limit of 4091 bytes stays below what prefix_w can measure in its buffer.
    size_t keep = fitting_prefix(font, text, 4091, room);
    std::string cut(text, keep);
    cut += "...";
    _batch_text(font, colour, x, y, 0, cut.c_str(), cut.size());
}

/* "..." followed by the longest tail of whole characters that fits. */
static int shorten_start(const ALLEGRO_FONT *font, const char *text, char *buffer, int size, float max_w)
{
    size_t n = strlen(text), pos = 0;
    char cand[4100];
    while (pos < n) {
        // The position moves on before the first try, so at least one character is dropped;
        // callers come here when the whole text did not fit. The first tail that fits is also the
        // longest.
        pos += utf8_len((unsigned char)text[pos]);
        if (pos > n)
            break;
        // The 4 stands for three dots and the terminator. A tail too long for either buffer is
        // passed over, not given up on, because the shorter ones after it may still fit.
        if (n - pos + 4 > (size_t)size || n - pos + 4 > sizeof cand)
            continue;
        snprintf(cand, sizeof cand, "...%s", text + pos);
        if (_text_w(font, cand) <= max_w) {
            snprintf(buffer, (size_t)size, "%s", cand);
            return 1;
        }
    }
    // Nothing fitted, so the dots stand alone whatever their width. Both callers need size > 4 for
    // this, which orv_gui_text_shorten has checked.
    snprintf(buffer, (size_t)size, "...");
    return 1;
}

int orv_gui_text_shorten(ALLEGRO_FONT *font, const char *text, int mode, char *buffer, int size, float max_w)
{
    // Returns -1 for unusable arguments, 0 when the text was copied whole and 1 when it was
    // shortened.
    if (!buffer || size <= 0)
        return -1;
    // Emptied before the remaining checks, so a caller that ignores -1 still finds a terminated
    // string.
    buffer[0] = 0;
    // Four bytes hold just the dots and the terminator; anything shorter or equal leaves no room
    // for a character of the text.
    if (!font || !text || size <= 4)
        return -1;
    size_t n = strlen(text);
    if (n < (size_t)size && _text_w(font, text) <= max_w) {
        memcpy(buffer, text, n + 1);
        return 0;
    }
    // Mode 2 shortens a path by dropping whole leading parts. "/srv/data/log.txt" is tried as
    // ".../srv/data/log.txt", then ".../data/log.txt", then ".../log.txt", and the first one that
    // fits both the width and the buffer is taken.
    if (mode == 2) {
        const char *start = text;
        char cand[4100];
        for (;;) {
            // The search starts at a leading separator if there is one, otherwise one character
            // further on. On an empty string it stays put, so it does not step over the
            // terminator.
            const char *sep = strpbrk(*start == '/' || *start == '\\' ? start : start + (*start ? 1 : 0), "/\\");
            if (!sep)
                break;
            // A run of separators counts as one, so "a//b" goes straight on to "b".
            while (*sep == '/' || *sep == '\\')
                sep++;
            size_t rest = strlen(sep);
            // A path that ends in a separator has no name left after it, so the search by parts
            // ends here.
            if (!*sep)
                break;
            snprintf(cand, sizeof cand, ".../%s", sep);
            // The snprintf above may have cut the candidate short; the length checks reject it in
            // that case, since a cut candidate would have lost the end of the path.
            if (rest + 4 < (size_t)size && rest + 4 < sizeof cand && _text_w(font, cand) <= max_w) {
                snprintf(buffer, (size_t)size, "%s", cand);
                return 1;
            }
            start = sep;
        }
        // Not even the last part fits, or there is no separator at all, so the cut may now fall
        // inside a name.
        return shorten_start(font, text, buffer, size, max_w);
    }
    if (mode == 1)
        return shorten_start(font, text, buffer, size, max_w);
    // Other modes keep the start of the text. If the dots alone are wider than max_w, room is
    // negative, no character fits and the result is just the dots.
    float room = max_w - _text_w(font, "...");
    // Keeping at most size - 4 bytes leaves exactly the four that the second memcpy writes: three
    // dots and the terminator.
    size_t keep = fitting_prefix(font, text, (size_t)size - 4, room);
    memcpy(buffer, text, keep);
    memcpy(buffer + keep, "...", 4);
    return 1;
}

void _draw_scrollbar_thumb(int flags, const ORV_GUI_SCROLLBAR_LOOK *look, const ORV_GUI_THEME *theme, float x,
                           float y, float w, float h)
{
    // Padding wider than half the bar gives the thumb a negative size, and then it is not drawn.
    if (w < 0 || h < 0)
        return;
    ALLEGRO_COLOR fill = look->thumb_color, outline = theme->border_normal;
    // Linear blend of all four channels, alpha included: k = 0 gives a, k = 1 gives b.
    auto towards = [](ALLEGRO_COLOR a, ALLEGRO_COLOR b, float k) {
        return al_map_rgba_f(a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k,
                             a.a + (b.a - a.a) * k);
    };
    // Flag bits 2 and 8 both mean in use; the window and canvas bars pass 8 during a drag. They
    // win over bit 1, the hover. Bit 4 alone changes no colour but still brings up the plain
    // outline below.
    if (flags & 0xA) {
        fill = towards(look->thumb_color, theme->border_active, 0.45f);
        outline = theme->border_active;
    } else if (flags & 1) {
        fill = towards(look->thumb_color, theme->border_hover, 0.30f);
        outline = theme->border_hover;
    }
    float p = _device_pixel(), r = look->thumb_corner_r;
    if (r > 0) {
        _batch_fill_rounded(ORVGUI_SHAPES, x, y, x + w, y + h, r, r, fill);
        // The look's own border goes first and the state outline after it on the same path, so
        // that hover and drag stay visible on a thumb that has a border.
        if (look->border_thickness > 0)
            _batch_rounded(ORVGUI_SHAPES, x, y, x + w, y + h, r, r, look->border_color, fmaxf(look->border_thickness, p));
        if (flags & 0xF)
            _batch_rounded(ORVGUI_SHAPES, x, y, x + w, y + h, r, r, outline, fmaxf(theme->border_thickness, p));
    } else {
        _batch_fill_rect(ORVGUI_SHAPES, x, y, x + w, y + h, fill);
        if (look->border_thickness > 0)
            _batch_rect(ORVGUI_SHAPES, x, y, x + w, y + h, look->border_color, fmaxf(look->border_thickness, p));
        if (flags & 0xF)
            _batch_rect(ORVGUI_SHAPES, x, y, x + w, y + h, outline, fmaxf(theme->border_thickness, p));
    }
}

void _draw_scrollbar_body(int vertical, int flags, ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_SCROLLBAR_LOOK *look,
                          const ORV_GUI_THEME *theme, float x, float y, float w, float h, float thumb_off,
                          float thumb_len)
{
    // The bar's rectangle is written back to the caller's record, and the record's hovered mark is
    // turned into flag bit 1. Window and canvas bars pass NULL and give their state through flags
    // alone.
    if (hit) {
        hit->x = x, hit->y = y, hit->w = w, hit->h = h;
        if (hit->hovered)
            flags |= 1;
    }
    float p = _device_pixel();
    if (look->rounded_track) {
        // The inset shortens a rounded track at both ends of its long axis. A bar no longer than
        // the two insets together, such as 10 units with an inset of 6, keeps its full length, as
        // the shortened track would have a negative size.
        float i = look->track_inset;
        if (vertical && h > 2 * i)
            _batch_fill_rounded(ORVGUI_SHAPES, x, y + i, x + w, y + h - i, w / 2, w / 2, look->track_color);
        else if (!vertical && w > 2 * i)
            _batch_fill_rounded(ORVGUI_SHAPES, x + i, y, x + w - i, y + h, h / 2, h / 2, look->track_color);
        else if (vertical)
            _batch_fill_rounded(ORVGUI_SHAPES, x, y, x + w, y + h, w / 2, w / 2, look->track_color);
        else
            _batch_fill_rounded(ORVGUI_SHAPES, x, y, x + w, y + h, h / 2, h / 2, look->track_color);
    } else {
        _batch_fill_rect(ORVGUI_SHAPES, x, y, x + w, y + h, look->track_color);
        // A line marks the side of the flat track that faces the content: the left of a vertical
        // bar, the top of a horizontal one. It is moved in by half its thickness to stay on the
        // track.
        float t = fmaxf(1.0f, p);
        if (vertical)
            _batch_line(ORVGUI_SHAPES, x + t / 2, y, x + t / 2, y + h, theme->border_normal, t);
        else
            _batch_line(ORVGUI_SHAPES, x, y + t / 2, x + w, y + t / 2, theme->border_normal, t);
    }
    // Padding narrows the thumb across the bar only; along the bar, thumb_off and thumb_len are
    // used as they come.
    float pad = look->thumb_padding;
    if (vertical)
        _draw_scrollbar_thumb(flags, look, theme, x + pad, y + thumb_off, w - 2 * pad, thumb_len);
    else
        _draw_scrollbar_thumb(flags, look, theme, x + thumb_off, y + pad, thumb_len, h - 2 * pad);
}

/* Thumb length and offset of a bar over `visible` of `extent`. */
static void thumb_geometry(float extent, float visible, float offset, float min_len, float *len, float *off)
{
    *len = extent > 0 ? fmaxf(min_len, fminf(1.0f, visible / extent) * visible) : fmaxf(min_len, visible);
    // Maps the scroll range onto the free part of the track. With extent 1000, visible 250, offset
    // 375 and a small minimum, the thumb is 62.5 long, the range is 750 and the thumb starts at
    // 0.5 * 187.5 = 93.75. At the full offset it ends flush with the track; with nothing to scroll
    // the offset is 0, which also avoids dividing by zero.
    float range = fmaxf(0.0f, extent - visible);
    *off = range > 0 ? offset / range * (visible - *len) : 0.0f;
}

static ORV_GUI_SCROLLBAR_LOOK widget_look(const ORV_GUI_STYLE *s)
{
    // The values go in by position, so they must follow the order of the structure's fields. The
    // border thickness of 0 means that thumbs with this look get no border of their own.
    ORV_GUI_SCROLLBAR_LOOK look = {s->scrollbar_track_color, s->scrollbar_thumb_color, s->scrollbar_thumb_padding,
                                   s->scrollbar_thumb_corner_r, al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
    return look;
}

void _draw_progressbar(const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float x, float y)
{
    const ORV_GUI_PROGRESSBAR_DATA *pd = (const ORV_GUI_PROGRESSBAR_DATA *)wg->kind_data;
    if (!pd)
        return;
    const ORV_GUI_THEME *t = &wg->theme;
    _batch_fill_rounded(ORVGUI_SHAPES, x, y, x + wg->w, y + wg->h, 3, 3, t->bg_normal);
    // The value is taken as a fraction of the width. Anything above zero shows at least one unit:
    // 0.001 of a 200 wide bar would be 0.2 and is drawn as 1.
    if (pd->value * wg->w > 0)
        _batch_fill_rounded(ORVGUI_SHAPES, x, y, x + fmaxf(1.0f, pd->value * wg->w), y + wg->h, 3, 3, t->bg_active);
    _batch_rounded(ORVGUI_SHAPES, x, y, x + wg->w, y + wg->h, 3, 3, t->border_normal, 1);
    if (font && pd->text[0])
        _batch_text(font, t->text_normal, x + wg->w / 2, y + (wg->h - al_get_font_line_height(font)) / 2,
                   ALLEGRO_ALIGN_CENTRE, pd->text, strlen(pd->text));
}

void _draw_image(const ORV_GUI_WIDGET *wg, float x, float y)
{
    const ORV_GUI_IMAGE_DATA *im = (const ORV_GUI_IMAGE_DATA *)wg->kind_data;
    if (!im)
        return;
    // The frame comes before the bitmap check, so an image widget without a bitmap still shows its
    // outline.
    _batch_rect(ORVGUI_SHAPES, x, y, x + wg->w, y + wg->h, wg->theme.border_normal, wg->theme.border_thickness);
    if (!im->bitmap)
        return;
    float bw = (float)al_get_bitmap_width(im->bitmap), bh = (float)al_get_bitmap_height(im->bitmap);
    // An empty bitmap would lead to a division by zero in the scaled mode below.
    if (bw <= 0 || bh <= 0)
        return;
    if (im->mode == ORV_GUI_IMAGE_STRETCH) {
        _batch_bitmap(im->bitmap, 0, 0, bw, bh, x, y, wg->w, wg->h, 0);
    } else if (im->mode == ORV_GUI_IMAGE_CENTER) {
        // Drawn at its own size: a bitmap larger than the widget gets a negative offset and
        // reaches out on both sides, which is why widgets_inside tests for that case.
        _batch_bitmap(im->bitmap, 0, 0, bw, bh, x + (wg->w - bw) / 2, y + (wg->h - bh) / 2, bw, bh, 0);
    } else {
        // The smaller ratio keeps the proportions with the whole bitmap inside. A 400x200 bitmap
        // in a 100x100 widget gets s = 0.25 and is drawn 100x50, 25 units from the top.
        float s = fminf(wg->w / bw, wg->h / bh);
        _batch_bitmap(im->bitmap, 0, 0, bw, bh, x + (wg->w - bw * s) / 2, y + (wg->h - bh * s) / 2, bw * s,
                              bh * s, 0);
    }
}

/* One widget at its canvas position; kinds without a look yet draw nothing. */
static void draw_widget(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float x, float y)
{
    // The widget's own font wins over the one passed in. Labels and text areas are handed the
    // passed font instead, together with the widget.
    ALLEGRO_FONT *f = wg->font ? wg->font : font;
    switch (wg->kind) {
    case ORV_GUI_KIND_PROGRESSBAR: _draw_progressbar(wg, f, x, y); break;
    case ORV_GUI_KIND_IMAGE: _draw_image(wg, x, y); break;
    case ORV_GUI_KIND_BUTTON: _draw_button(ctx, wg, f, x, y); break;
    // Subtracting the widget's own position gives the label the origin of the content area rather
    // than its own corner.
    case ORV_GUI_KIND_LABEL: _draw_label(wg, font, &ctx->style, x - wg->x, y - wg->y, _label_bound(ctx, _window_holding(ctx, wg))); break;
    case ORV_GUI_KIND_TEXTAREA: _draw_textarea(wg, font, &ctx->style, x, y); break;
    case ORV_GUI_KIND_CHECKBOX: _draw_checkbox(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_SLIDER: _draw_slider(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_SCROLLBAR: _draw_scrollbar_widget(ctx, wg, x, y); break;
    case ORV_GUI_KIND_SPLITPANE: _draw_splitpane(wg, x, y); break;
    case ORV_GUI_KIND_LISTBOX: _draw_listbox(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_RADIOLIST: _draw_radiolist(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_COMBOBOX: _draw_combobox(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_DROPMENU: _draw_dropmenu(ctx, wg, f, x, y); break;
    case ORV_GUI_KIND_MARKDOWNVIEW: _draw_markdownview(ctx, wg, x, y); break;
    case ORV_GUI_KIND_CUSTOM: {
        ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
        if (cd && cd->on_draw) {
            // The callback may draw directly, so the batched shapes queued so far must reach the
            // target first or they would land on top of its drawing.
            _orvgui_flush();
            cd->on_draw(wg, f, cd->draw_user, x, y);
        }
        break;
    }
    default: _views_draw(ctx, wg, f, x, y); break;
    }
    (void)ctx;
}

static int has_focus_ring(int kind)
{
    // A new kind that takes the keyboard focus must be listed here, or draw_in_window shows no
    // ring for it.
    switch (kind) {
    case ORV_GUI_KIND_BUTTON:
    case ORV_GUI_KIND_SLIDER:
    case ORV_GUI_KIND_CHECKBOX:
    case ORV_GUI_KIND_SCROLLBAR:
    case ORV_GUI_KIND_LISTBOX:
    case ORV_GUI_KIND_RADIOLIST:
    case ORV_GUI_KIND_COMBOBOX:
    case ORV_GUI_KIND_DROPMENU:
    case ORV_GUI_KIND_DATAGRID:
    case ORV_GUI_KIND_MARKDOWNVIEW: return 1;
    default: return 0;
    }
}

static void draw_focus_ring(const ORV_GUI_WIDGET *wg, float x, float y)
{
    float f = fmaxf(fmaxf(2.0f, 2 * wg->theme.border_thickness), _device_pixel());
    // A ring as thick as the widget would cover it completely, so tiny widgets go without.
    if (f >= wg->w || f >= wg->h)
        return;
    // Half the thickness inwards, so the ring stays inside the widget's rectangle and is not cut
    // at a clip that ends there.
    float h = f / 2;
    if (wg->theme.corner_rx > 0)
        _batch_rounded(ORVGUI_MARKS, x + h, y + h, x + wg->w - h, y + wg->h - h, wg->theme.corner_rx,
                                  wg->theme.corner_ry, wg->theme.border_active, f);
    else
        _batch_rect(ORVGUI_MARKS, x + h, y + h, x + wg->w - h, y + wg->h - h, wg->theme.border_active, f);
}

static void draw_title_bar(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style,
                           float T)
{
    float X = win->x, Y = win->y, W = win->w;
    const ORV_GUI_THEME *th = &win->theme;
    if (win->title_bitmap)
        _batch_bitmap(win->title_bitmap, 0, 0, al_get_bitmap_width(win->title_bitmap),
                              al_get_bitmap_height(win->title_bitmap), X, Y, W, T, 0);
    else
        _batch_fill_rounded(ORVGUI_SHAPES, X, Y, X + W, Y + T, th->corner_rx, th->corner_ry, th->bg_active);

    float s = _tb_button_size(win, style);
    int n = !!(win->flags & ORV_GUI_WF_MINIMIZE_BTN) + !!(win->flags & ORV_GUI_WF_MAXIMIZE_BTN) +
            !!(win->flags & ORV_GUI_WF_CLOSE_BTN);
    // Width kept free for the buttons: three of size 20 with a spacing of 4 and a margin of 6 take
    // 60 + 8 + 6 = 74. Without buttons the margin is not counted either.
    float reserve = n ? n * s + (n - 1) * style->tb_btn_spacing + style->tb_btn_right_margin : 0;
    // A caption, when set, is shown in place of the title.
    const char *text = win->caption[0] ? win->caption : win->title;
    ALLEGRO_FONT *tf = win->font ? win->font : font;
    if (tf && text[0]) {
        int bx, by, bw, bh;
        _text_dims(tf, text, &bx, &by, &bw, &bh);
        // Centres the visible glyphs, not the font's line box. With T = 24, by = 3 and bh = 10 the
        // text is placed at Y + 4, so its ink begins at Y + 7 and leaves 7 units above and below.
        _draw_text_truncated(tf, text, th->text_active, X + style->title_padding, Y + (T - bh) / 2 - by,
                             W - style->title_max_w_reserve - reserve);
    }
    float p = _device_pixel();
    // Button 1 minimises, 2 maximises and 3 closes; tb_pressed and tb_hover hold these same
    // numbers, while tb_bitmaps counts from 0.
    for (int b = 1; b <= 3; b++) {
        float bx, by, bw, bh;
        if (!_tb_button_rect(win, style, b, &bx, &by, &bw, &bh))
            continue;
        // Pressed wins over hovered. The number also picks the bitmap and serves as the state bits
        // of _draw_themed_rect.
        int st = win->tb_pressed == b ? 2 : win->tb_hover == b ? 1 : 0;
        // A state without a bitmap of its own falls back to the resting one. A bitmap replaces
        // both the themed face and the glyph.
        ALLEGRO_BITMAP *skin = win->tb_bitmaps[b - 1][st] ? win->tb_bitmaps[b - 1][st] : win->tb_bitmaps[b - 1][0];
        if (skin) {
            _batch_bitmap(skin, 0, 0, al_get_bitmap_width(skin), al_get_bitmap_height(skin), bx, by, bw, bh,
                                  0);
            continue;
        }
        const ORV_GUI_THEME *bt = b == 3 ? &win->tb_close_theme : &win->tb_btn_theme;
        _draw_themed_rect(bt, st, 1, bx, by, bw, bh);
        ALLEGRO_COLOR c = st == 2 ? bt->text_active : st == 1 ? bt->text_hover : bt->text_normal;
        float lt = fmaxf(style->tb_btn_glyph_thickness, p);
        // g is half the glyph's size: a button 20 wide gets a glyph reaching 4.4 units to each
        // side of its centre.
        float cx = bx + bw / 2, cy = by + bh / 2, g = 0.22f * bw;
        if (b == 1) {
            _batch_line(ORVGUI_SHAPES, cx - g, cy + g / 2, cx + g, cy + g / 2, c, lt);
        } else if (b == 2 && (win->state & ORV_GUI_WIN_MAXIMISED)) {
            // Two shifted, overlapping squares on a maximised window tell the button apart from
            // the single square of a normal one.
            _batch_rect(ORVGUI_SHAPES, cx - 0.6f * g, cy - g, cx + g, cy + 0.6f * g, c, lt);
            _batch_rect(ORVGUI_SHAPES, cx - g, cy - 0.6f * g, cx + 0.6f * g, cy + g, c, lt);
        } else if (b == 2) {
            _batch_rect(ORVGUI_SHAPES, cx - g, cy - g, cx + g, cy + g, c, lt);
        } else {
            _batch_line(ORVGUI_SHAPES, cx - g, cy - g, cx + g, cy + g, c, lt);
            _batch_line(ORVGUI_SHAPES, cx + g, cy - g, cx - g, cy + g, c, lt);
        }
    }
    (void)ctx;
}

/* Which content scrollbars a scrollable window shows, and the visible area. */
void _window_content_bars(const ORV_GUI_WINDOW *win, float S, float CH, int *vbar, int *hbar, float *vis_w,
                          float *vis_h)
{
    float W = win->w, cw = win->content_w, chc = win->content_h;
    // A window with a foot gets no horizontal bar, and its scrolling area ends where the foot
    // begins.
    int nohs = (win->flags & ORV_GUI_WF_NO_HSCROLL) != 0 || win->foot_y >= 0;
    if (win->foot_y >= 0)
        CH = fminf(CH, win->foot_y);
    *vbar = *hbar = 0;
    *vis_w = W, *vis_h = CH;
    // Each bar takes S from the other direction, so one can make the other necessary. With W =
    // 300, CH = 200 and S = 12, content of 320x195 needs the horizontal bar; that leaves a height
    // of 188, so the vertical one is needed as well.
    if (cw > W) {
        if (chc > CH - S) {
            *vbar = 1, *vis_w = W - S;
            if (!nohs)
                *hbar = 1, *vis_h = CH - S;
        } else if (nohs) {
            if (chc > CH)
                *vbar = 1, *vis_w = W - S;
        } else {
            *hbar = 1, *vis_h = CH - S;
        }
    } else if (chc > CH) {
        *vbar = 1, *vis_w = W - S;
        // The same in the other direction: content 295 wide fits into 300, but not into the 288
        // that the vertical bar leaves.
        if (cw > W - S && !nohs)
            *hbar = 1, *vis_h = CH - S;
    }
}

/* True when every visible widget, and what it draws, lies inside the
   content clip, so that clipping would change nothing. */
static int widgets_inside(const ORV_GUI_WINDOW *win, ALLEGRO_FONT *font, float ox, float oy, const int clip[4])
{
    list_foreach(node, win->widgets)
    {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (!wg->visible || wg->kind == ORV_GUI_KIND_CUSTOM) // custom widgets get a clip of their own
            continue;
        float x = ox + wg->x, y = oy + wg->y;
        // A widget that only touches the edge of the clip still counts as inside.
        if (x < clip[0] || y < clip[1] || x + wg->w > clip[0] + clip[2] || y + wg->h > clip[1] + clip[3])
            return 0;
        if (wg->kind == ORV_GUI_KIND_IMAGE && wg->kind_data) {
            const ORV_GUI_IMAGE_DATA *im = (const ORV_GUI_IMAGE_DATA *)wg->kind_data;
            // A centred bitmap is drawn at its own size and may be larger than its widget.
            if (im->bitmap && im->mode == ORV_GUI_IMAGE_CENTER &&
                (al_get_bitmap_width(im->bitmap) > wg->w || al_get_bitmap_height(im->bitmap) > wg->h))
                return 0;
        } else if (wg->kind == ORV_GUI_KIND_PROGRESSBAR && wg->kind_data) {
            const ORV_GUI_PROGRESSBAR_DATA *pd = (const ORV_GUI_PROGRESSBAR_DATA *)wg->kind_data;
            // The text of a progress bar is centred and not cut, so a long one sticks out on both
            // sides.
            if (_text_w(wg->font ? wg->font : font, pd->text) > wg->w)
                return 0;
        } else if (wg->kind != ORV_GUI_KIND_IMAGE && wg->kind != ORV_GUI_KIND_PROGRESSBAR) {
            return 0; // looks not known here may reach past their rectangle
        }
    }
    return 1;
}

/* One widget of a window at its canvas place: a disabled one in its resting
   look, dimmed; a focused one with its ring. */
static void draw_in_window(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float x, float y)
{
    // A progress bar is disabled only so that the pointer passes over
    // it; it takes no input to show as missing, so it is not dimmed.
    if (!wg->enabled && wg->kind != ORV_GUI_KIND_PROGRESSBAR) {
        // With the state cleared, a disabled widget does not look hovered, pressed or focused. It
        // is put back right after drawing, because the state belongs to the widget and not to this
        // frame.
        int saved = wg->state;
        wg->state = 0;
        draw_widget(ctx, wg, font, x, y);
        wg->state = saved;
        // Black at an alpha of 120 out of 255 darkens the look without hiding it.
        _batch_fill_rect(ORVGUI_MARKS, x, y, x + wg->w, y + wg->h, al_map_rgba(0, 0, 0, 120));
    } else {
        draw_widget(ctx, wg, font, x, y);
        if ((wg->state & ORV_GUI_STATE_FOCUS) && has_focus_ring(wg->kind))
            draw_focus_ring(wg, x, y);
    }
}

void _draw_window(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style)
{
    float X = win->x, Y = win->y, W = win->w, H = win->h;
    float T = _window_title_h(win);
    const ORV_GUI_THEME *th = &win->theme;
    float p = _device_pixel();
    float frame_t = fmaxf(th->border_thickness, p);
    // A window with a display of its own has nothing outside its edge, so the border moves in by
    // half its thickness to be seen in full. On the shared canvas the border straddles the edge.
    float inset = win->native_display ? frame_t / 2 : 0.0f;

    if (T > 0)
        draw_title_bar(ctx, win, font, style, T);
    // A minimised window is just its title bar with an outline; without a title bar nothing is
    // drawn. Returning here also leaves its scroll positions as they are.
    if (win->state & ORV_GUI_WIN_MINIMISED) {
        if (T > 0)
            _batch_rounded(ORVGUI_SHAPES, X + inset, Y + inset, X + W - inset, Y + T - inset, th->corner_rx,
                                      th->corner_ry, th->border_normal, frame_t);
        return;
    }

    float Yc = Y + T, CH = H - T, S = style->scrollbar_size;
    int vbar = 0, hbar = 0;
    float vis_w = W, vis_h = CH;
    if (win->flags & ORV_GUI_WF_SCROLLABLE) {
        // Measured before the bars are chosen, since _window_content_bars reads content_w and
        // content_h.
        _window_update_content_size(win, font);
        _window_content_bars(win, S, CH, &vbar, &hbar, &vis_w, &vis_h);
    }
    // Scroll positions are corrected here and stored in the window, so one that has grown does not
    // stay scrolled past its content. Content 500 high in a visible 200 allows 0 to 300, and a
    // direction without a bar goes back to 0.
    win->scroll_x = hbar ? fminf(fmaxf(0.0f, win->scroll_x), fmaxf(0.0f, win->content_w - vis_w)) : 0.0f;
    win->scroll_y = vbar ? fminf(fmaxf(0.0f, win->scroll_y), fmaxf(0.0f, win->content_h - vis_h)) : 0.0f;

    // The background begins one unit up under the title bar, so no gap shows between the two.
    float top = T > 0 ? Yc - 1 : Yc;
    if (win->bg_bitmap) {
        float bw = (float)al_get_bitmap_width(win->bg_bitmap), bh = (float)al_get_bitmap_height(win->bg_bitmap);
        float ah = Y + H - top;
        // Mode 1 stretches the bitmap, mode 2 centres it at its own size and any other mode scales
        // it to fit with its proportions kept.
        if (win->bg_mode == 1) {
            _batch_bitmap(win->bg_bitmap, 0, 0, bw, bh, X, top, W, ah, 0);
        } else if (win->bg_mode == 2) {
            _batch_bitmap(win->bg_bitmap, 0, 0, bw, bh, X + (W - bw) / 2, top + (ah - bh) / 2, bw, bh, 0);
        } else if (bw > 0 && bh > 0) {
            float s = fminf(W / bw, ah / bh);
            _batch_bitmap(win->bg_bitmap, 0, 0, bw, bh, X + (W - bw * s) / 2, top + (ah - bh * s) / 2, bw * s,
                                  bh * s, 0);
        }
    } else if (T == 0 && rounded_mode(style->shape_mode)) {
        // Without a title bar the background itself forms the top corners; a square fill would
        // show outside the rounded border.
        _batch_fill_rounded(ORVGUI_SHAPES, X, Y, X + W, Y + H, th->corner_rx, th->corner_ry, th->bg_normal);
    } else {
        _batch_fill_rect(ORVGUI_SHAPES, X, top, X + W, Y + H, th->bg_normal);
    }
    _batch_rounded(ORVGUI_SHAPES, X + inset, Y + inset, X + W - inset, Y + H - inset, th->corner_rx, th->corner_ry,
                              th->border_normal, frame_t);
    // The content clip costs a flush on each side; a window whose widgets all
    // lie inside its content area draws within the current run instead.
    float q = T > 0 ? style->scrollbar_thumb_padding : 0.0f;
    // The left edge moves in by q and the width shrinks by as much, so the right edge stays put: X
    // = 10, q = 3 and vis_w = 200 give 13 to 210.
    int clip[4] = {(int)(X + q), (int)Yc, (int)(vis_w - q), (int)vis_h};
    // The canvas position of the content's origin. Scrolling moves it left and up, and with it
    // every widget that is not pinned.
    float ox = X - win->scroll_x, oy = Yc - win->scroll_y;
    int clipped = vbar || hbar || !widgets_inside(win, font, ox, oy, clip);
    int cx, cy, cw, ch;
    // Kept so that the clip in force before this window can be put back after each change below.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    if (clipped) {
        // Queued shapes are drawn under the clip in force when they are flushed, so a flush has to
        // come before every change of the clip.
        _orvgui_flush();
        _set_clipping_rect_transformed(clip[0], clip[1], clip[2], clip[3]);
    }

    // Over a scrolling content the foot is drawn last, unscrolled, in a clip of its own.
    const int foot = (win->flags & ORV_GUI_WF_SCROLLABLE) && win->foot_y >= 0;
    list_foreach(node, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)node->ptr;
        // Pinned widgets wait for the second pass only when there is a foot; otherwise they scroll
        // with the rest.
        if (!wg->visible || (foot && wg->pinned))
            continue;
        // Just this one widget pays for the two flushes; the others in the window stay in the
        // running batch.
        int own_clip = !clipped && wg->kind == ORV_GUI_KIND_CUSTOM; // it may draw anywhere
        if (own_clip) {
            _orvgui_flush();
            _set_clipping_rect_transformed(clip[0], clip[1], clip[2], clip[3]);
        }
        draw_in_window(ctx, wg, font, ox + wg->x, oy + wg->y);
        if (own_clip) {
            _orvgui_flush();
            al_set_clipping_rectangle(cx, cy, cw, ch);
        }
    }
    if (clipped) {
        _orvgui_flush();
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
    if (foot) {
        _orvgui_flush();
        // The scrolling clip ends above the foot, so this one takes the full content height and
        // window width. The positions below start at X and Yc instead of ox and oy, which keeps
        // the foot still while the content scrolls.
        _set_clipping_rect_transformed((int)(X + q), (int)Yc, (int)(W - q), (int)CH);
        list_foreach(node, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)node->ptr;
            if (wg->visible && wg->pinned)
                draw_in_window(ctx, wg, font, X + wg->x, Yc + wg->y);
        }
        _orvgui_flush();
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }

    ORV_GUI_SCROLLBAR_LOOK look = widget_look(style);
    int resizable = (win->flags & ORV_GUI_WF_RESIZABLE) != 0;
    // A single bar would run into the corner with the resize grip and is shortened by S. With both
    // bars shown, vis_w and vis_h already leave that corner free.
    float grip_cut = resizable && (vbar != hbar) ? S : 0.0f;
    if (vbar) {
        float len, off, vh = vis_h - grip_cut;
        thumb_geometry(win->content_h, vis_h, win->scroll_y, style->scrollbar_thumb_min, &len, &off);
        // A drag (8) wins over a hover (1), so the thumb keeps its active look when the pointer
        // leaves it during the drag.
        int st = win->state & ORV_GUI_WIN_VDRAG ? 8 : win->state & ORV_GUI_WIN_VHOVER ? 1 : 0;
        if (T == 0 && rounded_mode(style->shape_mode)) {
            // Without a title bar the track would reach into the window's rounded corners, so it
            // is rounded and drawn in by the corner radius.
            look.rounded_track = 1;
            look.track_inset = th->corner_ry;
        }
        _draw_scrollbar_body(1, st, NULL, &look, th, X + W - S, Yc, S, vh, off, fminf(len, vh));
        // The horizontal bar uses the same look and must get its flat track back.
        look.rounded_track = 0;
        look.track_inset = 0;
    }
    if (hbar) {
        float len, off, hw = vis_w - grip_cut;
        thumb_geometry(win->content_w, vis_w, win->scroll_x, style->scrollbar_thumb_min, &len, &off);
        int st = win->state & ORV_GUI_WIN_HDRAG ? 8 : win->state & ORV_GUI_WIN_HHOVER ? 1 : 0;
        _draw_scrollbar_body(0, st, NULL, &look, th, X, Y + H - S, hw, S, off, fminf(len, hw));
    }
    if (resizable) {
        float rx = X + W, by = Y + H, G = style->grip_size;
        float t = fmaxf(style->grip_line_thickness, p);
        // Three parallel diagonals, each 4 units nearer the corner. With G = 14 they start 14, 10
        // and 6 units from the right edge and end as far from the bottom.
        for (int k = 0; k <= 8; k += 4)
            _batch_line(ORVGUI_SHAPES, rx - G + k, by - 2, rx - 2, by - G + k, style->grip_color, t);
    }
}

void _draw_tooltip(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->tooltip_id);
    ORV_GUI_WINDOW *win = wg ? _find_widget_window(ctx, wg->id) : NULL;
    ALLEGRO_FONT *font = ctx->default_font;
    // The tooltip is drawn only in the pass for the display that holds its widget's window;
    // drawing_display is NULL for the main one.
    if (!wg || !win || win->native_display != ctx->drawing_display || !wg->visible || !font)
        return;
    char tip[8192];
    if (_widget_tooltip_text(ctx, wg, (float)ctx->mouse_x, (float)ctx->mouse_y, tip, sizeof tip) == 0)
        return;
    float L = 0, Tp = 0, R = ctx->display_w, B = ctx->display_h;
    if (win->native_display) {
        float dw = (float)al_get_display_width(win->native_display);
        float dh = (float)al_get_display_height(win->native_display);
        // On a display of its own, the tooltip is kept within the part of the window that lies on
        // that display.
        L = fmaxf(0.0f, win->x), Tp = fmaxf(0.0f, win->y);
        R = fminf(win->x + win->w, dw), B = fminf(win->y + win->h, dh);
        // With less than 8 units left in either direction the window gives no useful bounds, and
        // the whole display is used.
        if (R - L < 8 || B - Tp < 8)
            L = 0, Tp = 0, R = dw, B = dh;
    }
    const ORV_GUI_STYLE *s = &ctx->style;
    float LH = (float)al_get_font_line_height(font) + 2;
    // The widest a line may get: 20 units less than the bounds, or the style's limit if that is
    // smaller. A style limit of 0 or less means none, and the floor of 1 keeps the width positive
    // in tiny bounds.
    float M = s->tooltip_max_w > 0 ? fmaxf(1.0f, fminf(s->tooltip_max_w, R - L - 20)) : fmaxf(1.0f, R - L - 20);
    float tw = _text_w(font, tip);
    int lines = 1;
    if (tw > M || strchr(tip, '\n')) {
        // Lines of their own, or wrapped at M: the box is as wide as the widest.
        struct Layout {
            const ALLEGRO_FONT *font;
            int lines;
            float widest;
        } layout = {font, 0, 0};
        // Allegro breaks the text exactly as the drawing call below will and hands over each line
        // with its length. The lambda captures nothing, so that it can serve as a C callback, and
        // reaches the totals through the extra pointer.
        al_do_multiline_text(
            font, M, tip,
            [](int, const char *line, int size, void *extra) -> bool {
                Layout *l = (Layout *)extra;
                l->lines++;
                l->widest = fmaxf(l->widest, _text_wn(l->font, line, (size_t)size));
                return true;
            },
            &layout);
        lines = layout.lines < 1 ? 1 : layout.lines;
        // A text wider than M as a whole gets a box of width M. Otherwise only its line breaks led
        // here, and the widest line sets the width.
        tw = tw > M ? M : fminf(M, layout.widest);
    }
    // The padding is 8 units at each side and 5 above and below, matching the x + 8 and y + 5 of
    // the text.
    float bw = tw + 16, bh = lines * LH + 10;
    float x = ctx->mouse_x + 14.0f, y = ctx->mouse_y + 20.0f;
    if (x + bw > R)
        x = R - bw;
    // The left bound is applied last and wins when the box is wider than the bounds, so the start
    // of the text stays visible.
    x = fmaxf(L, x);
    if (y + bh > B) {
        // Without room below the pointer the box goes 6 units above it. If it still reaches past
        // the bottom, because the pointer itself is beyond it, the box is moved up to end there.
        y = ctx->mouse_y - bh - 6;
        if (y + bh > B)
            y = B - bh;
    }
    y = fmaxf(Tp, y);
    al_draw_filled_rounded_rectangle(x, y, x + bw, y + bh, 4, 4, s->tooltip_bg_color);
    al_draw_rounded_rectangle(x, y, x + bw, y + bh, 4, 4, s->tooltip_border_color, 1);
    // M and LH must be the values used for measuring, or the lines would break differently and no
    // longer fit the box.
    al_draw_multiline_text(font, s->tooltip_text_color, x + 8, y + 5, M, LH, 0, tip);
}

/* Falls back to the target's size when the program never gave one. */
static void display_size_fallback(ORV_GUI_CTX *ctx)
{
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    // A size given by the program is not overridden, and without a target there is nothing to
    // measure.
    if (ctx->display_size_set || !target)
        return;
    float tw = (float)al_get_bitmap_width(target), th = (float)al_get_bitmap_height(target);
    // Nothing is recalculated while the target keeps its size, so this costs little on each frame.
    if (tw <= 0 || th <= 0 || (tw == ctx->display_w && th == ctx->display_h))
        return;
    // Logged once per context, though the size itself may be taken over again whenever the target
    // changes.
    if (!ctx->display_size_warned) {
        orv_log(LOG_NOTICE,
                "orv_gui: no display size was set, using the draw target's %.0fx%.0f; call "
                "orv_gui_set_display_size() at start up and on resize",
                tw, th);
        ctx->display_size_warned = 1;
    }
    ctx->display_w = tw;
    ctx->display_h = th;
    // The new size must take effect before orv_gui_draw reads it: either the layout is adapted, or
    // the scale and offset of the virtual canvas are worked out again.
    if (ctx->resize_mode == 1)
        orv_gui_apply_adaptive_resize(ctx, tw, th);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        orv_gui_update_transform(ctx);
}

void orv_gui_draw(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT_VOID(ctx);
    display_size_fallback(ctx);
    // NULL stands for the main display: the loops below then pick the windows whose native_display
    // is NULL.
    ctx->drawing_display = NULL;

    float R = 0, B = 0;
    // Finds the right and bottom edges of the open windows on the canvas; they decide whether the
    // canvas needs scrollbars.
    list_foreach(node, ctx->windows)
    {
        const ORV_GUI_WINDOW *win = (const ORV_GUI_WINDOW *)node->ptr;
        if ((win->state & ORV_GUI_WIN_OPEN) && !win->native_display) {
            R = fmaxf(R, win->x + win->w);
            B = fmaxf(B, win->y + win->h);
        }
    }
    ctx->content_w = R, ctx->content_h = B;

    int virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    // With a virtual size, windows and bars are laid out in virtual units, and canvas_scale brings
    // them to the display.
    float CW = virt ? ctx->virtual_w : ctx->display_w, CHh = virt ? ctx->virtual_h : ctx->display_h;
    float S = ctx->style.global_scrollbar_size;
    int vbar = 0, hbar = 0;
    float vis_w = CW, vis_h = CHh;
    if (CW > 0 && CHh > 0) {
        // The half unit of tolerance keeps a rounding remainder from bringing up a bar: 600.4 on a
        // height of 600 does not count as too tall.
        if (B > CHh + 0.5f) {
            vbar = 1, vis_w = CW - S;
            if (R > CW - S + 0.5f)
                hbar = 1, vis_h = CHh - S;
        } else if (R > CW + 0.5f) {
            hbar = 1, vis_h = CHh - S;
            // The horizontal bar takes S from the height. With a canvas of 800x600, S = 16 and
            // windows reaching 900x590, only 584 remain, so the vertical bar is needed too.
            if (B > CHh - S + 0.5f)
                vbar = 1, vis_w = CW - S;
        }
    }
    // The scroll position is kept within what the windows reach and goes back to 0 once its bar is
    // gone.
    ctx->scroll_x = hbar ? fminf(fmaxf(0.0f, ctx->scroll_x), fmaxf(0.0f, R - vis_w)) : 0.0f;
    ctx->scroll_y = vbar ? fminf(fmaxf(0.0f, ctx->scroll_y), fmaxf(0.0f, B - vis_h)) : 0.0f;

    ALLEGRO_TRANSFORM t0, t, canvas;
    // The caller's transform is kept, both to build on and to be restored at the end.
    al_copy_transform(&t0, al_get_current_transform());
    al_identity_transform(&canvas);
    int active = virt && ctx->canvas_scale > 0;
    if (active) {
        al_scale_transform(&canvas, ctx->canvas_scale, ctx->canvas_scale);
        al_translate_transform(&canvas, ctx->canvas_off_x, ctx->canvas_off_y);
    }
    // Each compose adds a step after those already in t: first the scroll in canvas units, then
    // scale and offset, then the caller's transform. With a scroll of 30, a scale of 2 and an
    // offset of 10, x = 50 becomes 20, then 40, then 50.
    al_identity_transform(&t);
    al_translate_transform(&t, -ctx->scroll_x, -ctx->scroll_y);
    al_compose_transform(&t, &canvas);
    al_compose_transform(&t, &t0);
    al_use_transform(&t);

    int cx = 0, cy = 0, cw = 0, ch = 0;
    int clipped = vbar || hbar;
    if (clipped) {
        // Allegro's clipping rectangle is in pixels of the target and ignores the transform, so
        // the canvas offset and scale are worked in by hand.
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        if (active)
            al_set_clipping_rectangle((int)ctx->canvas_off_x, (int)ctx->canvas_off_y,
                                      (int)(ctx->canvas_scale * vis_w), (int)(ctx->canvas_scale * vis_h));
        else
            al_set_clipping_rectangle(0, 0, (int)vis_w, (int)vis_h);
    }
    // All windows are fitted in a pass of their own, before the first one is drawn.
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        if (win->autofit && win->native_display == ctx->drawing_display)
            orv_gui_window_apply_autofit(ctx, win->id);
    }
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        // The list order is the stacking order: a later window is drawn over an earlier one.
        if (win->native_display != ctx->drawing_display || !(win->state & ORV_GUI_WIN_OPEN))
            continue;
        _batch_claim(win->x, win->y, win->w, win->h);
        _draw_window(ctx, win, ctx->default_font, &ctx->style);
        if (win->on_draw_content && !(win->state & ORV_GUI_WIN_MINIMISED)) {
            // The program's callback may draw directly, so the window's queued shapes must be on
            // the target before it runs.
            _orvgui_flush();
            win->on_draw_content(win->id, win->on_draw_content_user);
        }
    }
    _draw_overlays(ctx);
    _orvgui_flush();
    _draw_textarea_suggest(ctx); // over every window
    if (clipped)
        al_set_clipping_rectangle(cx, cy, cw, ch);

    // The bars lie outside the area visible to the windows, so the old clip is back in force
    // before they are drawn. Their transform leaves out the scroll, or they would move along with
    // the content.
    if (clipped) {
        ALLEGRO_TRANSFORM bars;
        al_copy_transform(&bars, &canvas);
        al_compose_transform(&bars, &t0);
        al_use_transform(&bars);
        const ORV_GUI_STYLE *s = &ctx->style;
        // By position again, in the order of the structure's fields; the last two ask for a flat
        // track without an inset.
        ORV_GUI_SCROLLBAR_LOOK look = {s->global_scrollbar_track_color,
                                       s->global_scrollbar_thumb_color,
                                       s->global_scrollbar_thumb_padding,
                                       s->global_scrollbar_thumb_corner_r,
                                       s->global_scrollbar_thumb_border_color,
                                       s->global_scrollbar_border_thickness,
                                       0,
                                       0.0f};
        float len, off;
        if (vbar) {
            thumb_geometry(B, vis_h, ctx->scroll_y, s->global_scrollbar_thumb_min, &len, &off);
            // The bar fills the strip of width S that was taken from the visible area, so it
            // starts at vis_w.
            _draw_scrollbar_body(1, ctx->vscroll_drag ? 8 : 0, NULL, &look, &ctx->default_theme, vis_w, 0, S, vis_h,
                                 off, len);
        }
        if (hbar) {
            thumb_geometry(R, vis_w, ctx->scroll_x, s->global_scrollbar_thumb_min, &len, &off);
            _draw_scrollbar_body(0, ctx->hscroll_drag ? 8 : 0, NULL, &look, &ctx->default_theme, 0, CHh - S, vis_w, S,
                                 off, len);
        }
        // Sent out while the transform of the bars is still in force, and before the tooltip,
        // which draws directly and must end up on top.
        _orvgui_flush();
    }
    if (orv_gui_tooltip_pending(ctx) == 2) {
        al_use_transform(&t0); // the pointer and the bounds are display positions
        _draw_tooltip(ctx);
    }
    // Needed even without a tooltip: otherwise the caller would be left with the scrolled canvas
    // or the bars' transform.
    al_use_transform(&t0);
    ctx->dirty = 0;
}
