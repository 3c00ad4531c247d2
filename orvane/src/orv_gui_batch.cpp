/* Batched drawing. On a software OpenGL renderer every Allegro drawing call
   costs far more than the pixels it covers, so the toolkit's shapes become
   triangles gathered in one array, and pictures and texts are drawn in runs
   inside al_hold_bitmap_drawing. A flush draws, in order: shapes, pictures,
   texts, marks. Within a run a shape is therefore never drawn over an
   earlier text; toolkit widgets do not overlap, windows that do are drawn in
   runs of their own (_batch_claim), and anything that draws by itself
   (custom widgets, content callbacks) is preceded by a flush, as is every
   change of the clip or the transform. GUI thread only. */
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"

namespace {

struct Picture {
    ALLEGRO_BITMAP *bitmap;
    float sx, sy, sw, sh, dx, dy, dw, dh;
    int flags;
};

struct Text {
    const ALLEGRO_FONT *font;
    ALLEGRO_COLOR colour;
    float x, y;
    int flags;
    std::string text;
};

std::vector<ALLEGRO_VERTEX> layers[2];
std::vector<float> claims; // x1, y1, x2, y2 of what the current run covers
std::vector<Picture> pictures;
std::vector<Text> texts;
size_t text_count = 0; // entries in use; the strings keep their storage

void vertex(std::vector<ALLEGRO_VERTEX> &v, float x, float y, ALLEGRO_COLOR c)
{
    ALLEGRO_VERTEX p;
    p.x = x, p.y = y, p.z = 0, p.u = 0, p.v = 0, p.color = c;
    v.push_back(p);
}

void triangle(std::vector<ALLEGRO_VERTEX> &v, float x1, float y1, float x2, float y2, float x3, float y3,
              ALLEGRO_COLOR c)
{
    vertex(v, x1, y1, c);
    vertex(v, x2, y2, c);
    vertex(v, x3, y3, c);
}

void quad(std::vector<ALLEGRO_VERTEX> &v, float ax, float ay, float bx, float by, float cx, float cy, float dx,
          float dy, ALLEGRO_COLOR c)
{
    triangle(v, ax, ay, bx, by, cx, cy, c);
    triangle(v, ax, ay, cx, cy, dx, dy, c);
}

/* Points around a rounded rectangle, clockwise from the top-left corner's
   left end; each with its corner's centre and the unit direction from it. */
struct Ring {
    float cx[40], cy[40], ux[40], uy[40];
    int n = 0;
};

void ring(Ring &r, float x1, float y1, float x2, float y2, float rx, float ry)
{
    // Few segments: the small radii of widgets need no more, and vertices cost.
    int seg = (int)(fmaxf(rx, ry) / 2) + 1;
    seg = seg > 9 ? 9 : seg;
    const float cxs[4] = {x1 + rx, x2 - rx, x2 - rx, x1 + rx};
    const float cys[4] = {y1 + ry, y1 + ry, y2 - ry, y2 - ry};
    for (int k = 0; k < 4; k++) {
        float a0 = (float)M_PI * (1.0f + 0.5f * k);
        for (int i = 0; i <= seg; i++) {
            float a = a0 + (float)M_PI * 0.5f * i / seg;
            r.cx[r.n] = cxs[k], r.cy[r.n] = cys[k];
            r.ux[r.n] = cosf(a), r.uy[r.n] = sinf(a);
            r.n++;
        }
    }
}

void clamp_radii(float x1, float y1, float x2, float y2, float *rx, float *ry)
{
    *rx = fmaxf(0.0f, fminf(*rx, (x2 - x1) / 2));
    *ry = fmaxf(0.0f, fminf(*ry, (y2 - y1) / 2));
}

} // namespace

void _batch_fill_rect(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c)
{
    quad(layers[layer], x1, y1, x2, y1, x2, y2, x1, y2, c);
}

void _batch_fill_rounded(int layer, float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    clamp_radii(x1, y1, x2, y2, &rx, &ry);
    if (rx < 0.5f && ry < 0.5f) {
        _batch_fill_rect(layer, x1, y1, x2, y2, c);
        return;
    }
    Ring r;
    ring(r, x1, y1, x2, y2, rx, ry);
    float mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    std::vector<ALLEGRO_VERTEX> &v = layers[layer];
    for (int i = 0; i < r.n; i++) {
        int j = (i + 1) % r.n;
        triangle(v, mx, my, r.cx[i] + rx * r.ux[i], r.cy[i] + ry * r.uy[i], r.cx[j] + rx * r.ux[j],
                 r.cy[j] + ry * r.uy[j], c);
    }
}

void _batch_rounded(int layer, float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c, float t)
{
    if (x2 < x1 || y2 < y1 || t <= 0)
        return;
    clamp_radii(x1, y1, x2, y2, &rx, &ry);
    float h = t / 2;
    std::vector<ALLEGRO_VERTEX> &v = layers[layer];
    if (rx < h && ry < h) {
        // Square corners, mitred.
        quad(v, x1 - h, y1 - h, x2 + h, y1 - h, x2 - h, y1 + h, x1 + h, y1 + h, c);
        quad(v, x2 + h, y1 - h, x2 + h, y2 + h, x2 - h, y2 - h, x2 - h, y1 + h, c);
        quad(v, x2 + h, y2 + h, x1 - h, y2 + h, x1 + h, y2 - h, x2 - h, y2 - h, c);
        quad(v, x1 - h, y2 + h, x1 - h, y1 - h, x1 + h, y1 + h, x1 + h, y2 - h, c);
        return;
    }
    Ring r;
    ring(r, x1, y1, x2, y2, rx, ry);
    float ox = rx + h, oy = ry + h, ix = fmaxf(0.0f, rx - h), iy = fmaxf(0.0f, ry - h);
    for (int i = 0; i < r.n; i++) {
        int j = (i + 1) % r.n;
        quad(v, r.cx[i] + ox * r.ux[i], r.cy[i] + oy * r.uy[i], r.cx[j] + ox * r.ux[j], r.cy[j] + oy * r.uy[j],
             r.cx[j] + ix * r.ux[j], r.cy[j] + iy * r.uy[j], r.cx[i] + ix * r.ux[i], r.cy[i] + iy * r.uy[i], c);
    }
}

void _batch_rect(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t)
{
    _batch_rounded(layer, x1, y1, x2, y2, 0, 0, c, t);
}

void _batch_line(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t)
{
    float dx = x2 - x1, dy = y2 - y1, len = hypotf(dx, dy);
    if (len <= 0 || t <= 0)
        return;
    float nx = -dy / len * t / 2, ny = dx / len * t / 2;
    quad(layers[layer], x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny, c);
}

void _batch_bitmap(ALLEGRO_BITMAP *bitmap, float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                   float dh, int flags)
{
    if (bitmap)
        pictures.push_back({bitmap, sx, sy, sw, sh, dx, dy, dw, dh, flags});
}

namespace {

/* Glyphs are sampled nearest: a glyph placed half a pixel off the grid has
   pixel centres on texel edges, where rounding drops or doubles a row or a
   column (a "+" loses its bar, differently at each scroll position). Centred
   texts, and text boxes of odd height, land there. So the pen starts on a
   whole pixel of the target, through the transform in force. */
void snap_to_pixel(float *x, float *y)
{
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (!t) {
        *x = floorf(*x + 0.5f), *y = floorf(*y + 0.5f);
        return;
    }
    const float sx = t->m[0][0], sy = t->m[1][1];
    if (t->m[0][1] != 0 || t->m[1][0] != 0 || sx <= 0 || sy <= 0)
        return; // turned or mirrored: no grid to snap to
    *x = (floorf(*x * sx + t->m[3][0] + 0.5f) - t->m[3][0]) / sx;
    *y = (floorf(*y * sy + t->m[3][1] + 0.5f) - t->m[3][1]) / sy;
}

} // namespace

void _batch_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, int flags, const char *text,
                 size_t len)
{
    if (!font || !text)
        return;
    if (text_count == texts.size())
        texts.emplace_back();
    Text &q = texts[text_count++];
    q.text = _text_shown(text, len);
    // Aligned here rather than by Allegro, so that the snapped pen is the left end.
    if (flags & (ALLEGRO_ALIGN_CENTRE | ALLEGRO_ALIGN_RIGHT)) {
        const float w = _text_w(font, q.text.c_str());
        x -= flags & ALLEGRO_ALIGN_CENTRE ? w / 2 : w;
        flags &= ~(ALLEGRO_ALIGN_CENTRE | ALLEGRO_ALIGN_RIGHT);
    }
    snap_to_pixel(&x, &y);
    q.font = font, q.colour = colour, q.x = x, q.y = y, q.flags = flags;
}

/* Shapes are drawn textured with a white bitmap of the target's display:
   switching between untextured shapes and textured glyphs stalls a software
   OpenGL renderer (about 0.5 ms a switch), switching textures does not. A
   display that went away turned its bitmaps into memory bitmaps, which is how
   a stale entry is recognised. */
namespace {

struct White {
    ALLEGRO_DISPLAY *display;
    ALLEGRO_BITMAP *bitmap;
};
White whites[8];
int white_next = 0;

ALLEGRO_BITMAP *white_for_target()
{
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    ALLEGRO_DISPLAY *d = al_get_current_display();
    if (!target || !d || (al_get_bitmap_flags(target) & ALLEGRO_MEMORY_BITMAP))
        return NULL;
    White *slot = NULL;
    for (White &w : whites)
        if (w.display == d && w.bitmap)
            slot = &w;
    if (slot && !(al_get_bitmap_flags(slot->bitmap) & ALLEGRO_MEMORY_BITMAP))
        return slot->bitmap;
    if (!slot) {
        slot = &whites[white_next];
        white_next = (white_next + 1) % 8;
    }
    if (slot->bitmap)
        al_destroy_bitmap(slot->bitmap);
    int old_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    slot->display = d;
    slot->bitmap = al_create_bitmap(4, 4);
    al_set_new_bitmap_flags(old_flags);
    if (slot->bitmap) {
        al_set_target_bitmap(slot->bitmap);
        al_clear_to_color(al_map_rgb(255, 255, 255));
        al_set_target_bitmap(target);
    }
    return slot->bitmap;
}

void draw_layer(std::vector<ALLEGRO_VERTEX> &v)
{
    if (v.empty())
        return;
    ALLEGRO_BITMAP *white = white_for_target();
    if (white)
        for (ALLEGRO_VERTEX &p : v)
            p.u = 2, p.v = 2;
    al_draw_prim(v.data(), NULL, white, 0, (int)v.size(), ALLEGRO_PRIM_TRIANGLE_LIST);
    v.clear();
}

} // namespace

void _batch_forget_display(ALLEGRO_DISPLAY *display)
{
    for (White &w : whites)
        if (w.display == display && w.bitmap) {
            al_destroy_bitmap(w.bitmap);
            w.bitmap = NULL;
            w.display = NULL;
        }
}

void _orvgui_flush(void)
{
    draw_layer(layers[ORVGUI_SHAPES]);
    if (!pictures.empty() || text_count) {
        bool held = al_is_bitmap_drawing_held();
        if (!held)
            al_hold_bitmap_drawing(true);
        for (const Picture &p : pictures)
            al_draw_scaled_bitmap(p.bitmap, p.sx, p.sy, p.sw, p.sh, p.dx, p.dy, p.dw, p.dh, p.flags);
        for (size_t i = 0; i < text_count; i++)
            al_draw_text(texts[i].font, texts[i].colour, texts[i].x, texts[i].y, texts[i].flags,
                         texts[i].text.c_str());
        if (!held)
            al_hold_bitmap_drawing(false);
        pictures.clear();
        text_count = 0;
    }
    draw_layer(layers[ORVGUI_MARKS]);
    claims.clear();
}

void _batch_claim(float x, float y, float w, float h)
{
    for (size_t i = 0; i + 3 < claims.size(); i += 4)
        if (x < claims[i + 2] && claims[i] < x + w && y < claims[i + 3] && claims[i + 1] < y + h) {
            _orvgui_flush();
            break;
        }
    claims.insert(claims.end(), {x, y, x + w, y + h});
}
