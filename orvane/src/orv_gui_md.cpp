/* Markdown layout: one pass (md_run) over the parsed blocks in four modes,
   measure, draw, link test and offset test, so that what is drawn, what is
   hit and what is selected always agree. Each run of text becomes one atom
   per character, measured alone through a small cache, and the atoms are
   broken into lines by orv_wrap. Drawing goes through the toolkit's batches
   (shapes, then texts, then marks) and is flushed before returning. */
#include "orv_gui_md.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui_private.h"
#include "orv_str.h"
#include "orv_wrap.h"

namespace {

// Lays out Markdown text for measuring, drawing, finding links and mapping points to offsets in
// the plain text. The public functions fill a Pass and call md_run, which parses the text, gathers
// each block's characters with add_runs or add_text, and has flow wrap them; the wrapper hands
// every line back to Pass::line, where the mode decides what happens. The running offset has to
// advance alike in every mode, even for characters that are not laid out. The one-line functions
// gather atoms the same way but skip flow. Widths come from a cache shared by all passes.
enum Mode { MEASURE, DRAW, LINK, OFFSET };
// Picks the colour through kind_color, and a change of kind starts a new drawing group.
enum Kind { K_TEXT = 0, K_LINK = 1, K_CODE = 2, K_HEADING = 3, K_QUOTE = 4 };
// How a character takes part in wrapping; fill_items turns it into the wrapper's flags.
enum Cls { C_ORD = 0, C_SPACE = 1, C_BREAK = 2 };

// One character as drawn. The target is borrowed from the parsed document and must not be read
// after that is freed. In the one-line form the atoms outlive the document, and only their other
// fields are used there.
struct Atom {
    const ALLEGRO_FONT *font;
    const char *target;
    float adv;
    // Not terminated: nbytes says how many are in use, and a line break has none.
    char bytes[4];
    uint8_t nbytes, kind, cls, strike;
    uint8_t plen;
    // Where the character starts in the plain text. Decoration shares the offset of the text it
    // stands beside, so it is selected along with it.
    size_t off;
};

/* Character widths by font and character: a direct-mapped cache, so a
   layout costs a lookup per character and widths stay Allegro's. */
struct WidthSlot {
    const ALLEGRO_FONT *font;
    // Part of the key beside the font's address, so that another font later loaded at the same
    // address is noticed when its line height differs.
    int line_h;
    uint32_t ch;
    float w;
};
// Starts out zeroed, and a slot with a null font matches no real font. The size must stay a power
// of two for the mask in char_width, and as there is no lock, layouts must not run on two threads
// at once.
WidthSlot width_cache[4096];

// Takes 1 to 4 bytes, which are packed into one number as the key: C3 A9 becomes 0xC3A9. A
// character that lands on a slot in use replaces it, so a clash costs a new measurement and never
// a wrong width.
float char_width(const ALLEGRO_FONT *font, const char *bytes, int n)
{
    uint32_t ch = 0;
    for (int i = 0; i < n; i++)
        ch = ch << 8 | (uint8_t)bytes[i];
    int lh = al_get_font_line_height(font);
    uintptr_t f = (uintptr_t)font;
    uint32_t h = (uint32_t)(f >> 4) * 2654435761u ^ ch * 40503u;
    WidthSlot &s = width_cache[(h ^ h >> 16) & 4095];
    if (s.font == font && s.ch == ch && s.line_h == lh)
        return s.w;
    char tmp[5];
    memcpy(tmp, bytes, (size_t)n);
    tmp[n] = 0;
    s.font = font, s.ch = ch, s.line_h = lh;
    s.w = (float)al_get_text_width(font, tmp);
    return s.w;
}

/* Bytes of the character at s (lead and present continuation bytes). */
int char_len(const char *s, size_t n)
{
    // Reads s[0], so n must be at least 1.
    unsigned char c = (unsigned char)s[0];
    int want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // The result is at least 1, so loops that step by it move on even over broken text. For E2 80
    // followed by "A" the lead byte asks for 3, but the count stops at 2 and "A" becomes a
    // character of its own.
    int k = 1;
    while (k < want && (size_t)k < n && ((unsigned char)s[k] & 0xC0) == 0x80)
        k++;
    return k;
}

struct Fonts {
    const ALLEGRO_FONT *regular, *bold, *italic, *bold_italic, *mono, *h[3];
};

// Fills every slot so that later code need not test for missing fonts; only the regular one is
// required. Bold italic falls back to bold, then italic, then regular, and a missing heading font
// to whatever bold became.
Fonts resolve(const ORV_GUI_MD_FONTS *f)
{
    Fonts r;
    r.regular = f->regular;
    r.bold = f->bold ? f->bold : f->regular;
    r.italic = f->italic ? f->italic : f->regular;
    r.bold_italic = f->bold_italic ? f->bold_italic : f->bold ? f->bold : f->italic ? f->italic : f->regular;
    r.mono = f->mono ? f->mono : f->regular;
    const ALLEGRO_FONT *hs[3] = {f->h1, f->h2, f->h3};
    for (int i = 0; i < 3; i++)
        r.h[i] = hs[i] ? hs[i] : r.bold;
    return r;
}

/* How a flow treats its runs. */
struct FlowOpts {
    int kind;                  /* the block's colour kind */
    const ALLEGRO_FONT *force; /* headings and table headers: every run but code */
    int lf_breaks;             /* a line feed outside code breaks the line */
};

// The settings, working buffers and results of one layout. It owns raw memory that its destructor
// frees, so it is passed by reference and must not be copied.
struct Pass {
    Mode mode = MEASURE;
    Fonts f = {};
    const ORV_GUI_MD_STYLE *st = nullptr;
    float L = 16;
    /* draw */
    int has_sel = 0;
    // Half open: a character is selected when its offset is at least sel_lo and below sel_hi.
    size_t sel_lo = 0, sel_hi = 0;
    ALLEGRO_COLOR sel_color = {0, 0, 0, 0};
    float vis_top = -INFINITY, vis_bottom = INFINITY; /* lines outside the clip are not drawn */
    /* link and offset tests */
    float px = 0, py = 0;
    char *hit = nullptr; /* a copy: the document goes with the pass */
    int hit_found = 0;
    int have_best = 0;
    // Distance of the nearest line found so far, vertical and horizontal; best_off is the offset
    // that goes with it.
    float best_vd = 0, best_hd = 0;
    size_t best_off = 0;
    /* atoms and wrap items, grown as needed */
    Atom *atoms = nullptr;
    // Has to run after the last atom of a flow is added and before wrapping, since the wrapper
    // sees only these items and not the atoms.
    void fill_items()
    {
        for (size_t i = 0; i < n; i++) {
            items[i].width = atoms[i].adv;
            items[i].flags = atoms[i].cls == C_SPACE ? ORV_WRAP_BREAK : atoms[i].cls == C_BREAK ? ORV_WRAP_NEWLINE : 0;
        }
    }
    // Grown together with the atoms and the same length, so item i describes atom i.
    ORV_WRAP_ITEM *items = nullptr;
    size_t n = 0, cap = 0;
    // Set when memory runs out. Further atoms are then dropped until flow or the table code resets
    // it, so one failure costs a single flow and not the rest of the document.
    int failed = 0;
    // Counts bytes of the source's plain-text form: run texts, separators and list markers, but no
    // decoration.
    size_t off = 0; /* running plain-text offset */

    ~Pass()
    {
        free(atoms);
        free(items);
        free(hit);
    }
    Atom *push()
    {
        if (failed)
            return nullptr;
        if (n == cap) {
            size_t c = cap ? cap * 2 : 256;
            Atom *a = (Atom *)realloc(atoms, c * sizeof *a);
            // The moved block is kept even if the second realloc fails. cap changes only when both
            // have grown, so the next attempt starts from a valid state.
            if (a)
                atoms = a;
            ORV_WRAP_ITEM *it = a ? (ORV_WRAP_ITEM *)realloc(items, c * sizeof *it) : nullptr;
            if (!it) {
                failed = 1;
                return nullptr;
            }
            items = it, cap = c;
        }
        // The pointer holds only until the next push, which may move the array.
        return &atoms[n++];
    }
    void add_char(const char *s, int len, const ALLEGRO_FONT *font, const char *target, int kind, int strike,
                  size_t at, int plen, int cls)
    {
        Atom *a = push();
        if (!a)
            return;
        a->font = font, a->target = target, a->kind = (uint8_t)kind, a->strike = (uint8_t)strike;
        a->off = at, a->plen = (uint8_t)plen, a->cls = (uint8_t)cls;
        // A break has no bytes and no width, but it keeps its offset, so a point can still map to
        // it.
        if (cls == C_BREAK) {
            a->nbytes = 0, a->adv = 0;
        } else {
            // Allegro's text functions can loop for ever on a sequence past
            // U+10FFFF: no broken character reaches them.
            if ((unsigned char)s[0] >= 0x80 && !orv_str_utf8_valid(s, (size_t)len))
                s = "\xEF\xBF\xBD", len = 3;
            // At most 4 bytes, as callers pass one character from char_len. A broken character has
            // become the 3 bytes of the replacement sign here, while add_text still advances the
            // offset by its original length.
            memcpy(a->bytes, s, (size_t)len);
            a->nbytes = (uint8_t)len;
            a->adv = char_width(font, s, len);
        }
    }
    /* Decoration text (markers, image brackets): no plain-text bytes. */
    void add_deco(const char *s, const ALLEGRO_FONT *font, const char *target, int kind, size_t at)
    {
        // The offset stays at the value given and the running one is not moved, so adding
        // decoration does not shift any later position.
        for (size_t i = 0, n = strlen(s); i < n;) {
            int k = char_len(s + i, n - i);
            add_char(s + i, k, font, target, kind, 0, at, 0, s[i] == ' ' ? C_SPACE : C_ORD);
            i += (size_t)k;
        }
    }
    // Code keeps its fixed-width font even in headings and table headers; a forced font beats bold
    // and italic.
    const ALLEGRO_FONT *run_font(unsigned style, const ALLEGRO_FONT *force) const
    {
        if (style & ORV_MD_CODE)
            return f.mono;
        if (force)
            return force;
        int b = (style & ORV_MD_STRONG) != 0, i = (style & ORV_MD_EM) != 0;
        return b && i ? f.bold_italic : b ? f.bold : i ? f.italic : f.regular;
    }
    void add_runs(const ORV_MD_RUNS *r, const FlowOpts &o);
    void add_text(const char *s, const ALLEGRO_FONT *font, const char *target, int kind, int strike, int lf_breaks,
                  int code);
    float flow(float left, float top, float width, float lh, int align, size_t end_off);
    void line(size_t first, size_t end, size_t idx, double lw);
    /* The line being handed to the mode. */
    float lx = 0, ltop = 0, llh = 0, lfirst_top = 0;
    // The offset just after the flow's text, used for a point past the end of its last line.
    size_t lend_off = 0;
    // The width given to flow, for any block and not just tables; alignment is worked out within
    // it.
    float table_cell_w = 0;
    // 1 centres the line, 2 puts it at the right, and anything else leaves it at the left.
    int lalign = 0;
};

// A line feed becomes a break in code or when lf_breaks is set, and otherwise a space; it counts
// as one byte in either case. "a", line feed, "b" therefore gives offsets 0, 1 and 2 in both
// forms.
void Pass::add_text(const char *s, const ALLEGRO_FONT *font, const char *target, int kind, int strike, int lf_breaks,
                    int code)
{
    size_t n = strlen(s);
    for (size_t i = 0; i < n;) {
        int k = char_len(s + i, n - i);
        char c = s[i];
        if (c == '\n' && (code || lf_breaks))
            add_char(s + i, 1, font, target, kind, strike, off, 1, C_BREAK);
        else if (c == '\n')
            add_char(" ", 1, font, target, kind, strike, off, 1, C_SPACE);
        else
            add_char(s + i, k, font, target, kind, strike, off, k, c == ' ' || c == '\t' ? C_SPACE : C_ORD);
        // Moves on even when the atom could not be stored, so the offsets of later blocks stay
        // right after a failure.
        off += (size_t)k;
        i += (size_t)k;
    }
}

void Pass::add_runs(const ORV_MD_RUNS *r, const FlowOpts &o)
{
    // A null list adds nothing.
    for (size_t i = 0; r && i < r->count; i++) {
        const ORV_MD_RUN &run = r->runs[i];
        const ALLEGRO_FONT *font = run_font(run.style, o.force);
        // The first match wins: link, code, image, then the block's own kind. A linked image is
        // thus coloured as a link.
        int kind = run.style & ORV_MD_LINK ? K_LINK : run.style & ORV_MD_CODE ? K_CODE
                   : run.style & ORV_MD_IMAGE ? K_QUOTE : o.kind;
        int strike = (run.style & ORV_MD_STRIKE) != 0, code = (run.style & ORV_MD_CODE) != 0;
        if (run.style & ORV_MD_IMAGE) {
            // The brackets are decoration: an image with the text "cat" shows "[image: cat]" but
            // moves the offset by 3. Without text it reads "[image]".
            add_deco(run.text[0] ? "[image: " : "[image", font, run.url, kind, off);
            add_text(run.text, font, run.url, kind, strike, 0, 0);
            add_deco("]", font, run.url, kind, off);
        } else {
            add_text(run.text, font, run.url, kind, strike, o.lf_breaks, code);
        }
    }
}

void wrap_line(size_t first, size_t end, size_t line, void *user, double width)
{
    ((Pass *)user)->line(first, end, line, width);
}

ALLEGRO_COLOR kind_color(const ORV_GUI_MD_STYLE *st, int kind)
{
    switch (kind) {
    case K_LINK: return st->link_color;
    case K_CODE: return st->code_color;
    case K_HEADING: return st->heading_color;
    case K_QUOTE: return st->quote_color;
    default: return st->text_color;
    }
}

/* One group of atoms: same font, kind and strike, at most 1023 bytes. */
void draw_group(const ORV_GUI_MD_STYLE *st, const Atom *a, size_t from, size_t to, float x, float y)
{
    char buf[1024];
    size_t len = 0;
    float w = 0;
    for (size_t i = from; i < to; i++) {
        // Needs no terminator, since the length goes along with the text; callers keep the total
        // within 1023 bytes.
        memcpy(buf + len, a[i].bytes, a[i].nbytes);
        len += a[i].nbytes;
        w += a[i].adv;
    }
    ALLEGRO_COLOR c = kind_color(st, a[from].kind);
    _batch_text(a[from].font, c, x, y, 0, buf, len);
    if (a[from].strike) {
        float asc = (float)al_get_font_ascent(a[from].font);
        // The line grows with the font but stays at least 1 thick: an ascent of 28 gives 2, one of
        // 10 gives 1. It spans the summed advances, so it ends where the next group starts.
        float t = asc > 14 ? asc / 14 : 1;
        float sy = y + 0.66f * asc;
        _batch_fill_rect(ORVGUI_MARKS, x, sy - t / 2, x + w, sy + t / 2, c);
    }
}

void draw_atoms(const ORV_GUI_MD_STYLE *st, const Atom *a, size_t first, size_t end, float x, float y)
{
    size_t g = first, bytes = 0;
    float gx = x, cx = x;
    for (size_t i = first; i < end; i++) {
        const Atom &t = a[i];
        // Ends the group before the atom that differs or would overflow the buffer in draw_group.
        // 1500 plain letters of one style go out as 1023 and 477. The next group starts at the sum
        // of the advances so far, so the drawn positions agree with the hit tests.
        if (i > g && (t.font != a[g].font || t.kind != a[g].kind || t.strike != a[g].strike ||
                      bytes + t.nbytes > 1023)) {
            if (bytes)
                draw_group(st, a, g, i, gx, y);
            g = i, gx = cx, bytes = 0;
        }
        bytes += t.nbytes;
        cx += t.adv;
    }
    // A group of nothing but line breaks has no bytes and is skipped.
    if (end > g && bytes)
        draw_group(st, a, g, end, gx, y);
}

// Receives one wrapped line, the atoms from first up to but not including end. Measuring does not
// come here, because flow then gives the wrapper no callback.
void Pass::line(size_t first, size_t end, size_t idx, double lwd)
{
    float lw = (float)lwd;
    float x = lx;
    // In a cell of 100, a line of 40 moves right by 30 when centred and by 60 when aligned right.
    // A line wider than the cell stays at the left edge.
    if (lalign == 1)
        x += fmaxf(0.0f, (table_cell_w - lw) / 2);
    else if (lalign == 2)
        x += fmaxf(0.0f, table_cell_w - lw);
    float top = lfirst_top + (float)idx * llh;
    if (mode == DRAW) {
        // Only the drawing is skipped; the line is still counted, so the height does not depend on
        // the clip.
        if (top >= vis_bottom || top + llh <= vis_top)
            return;
        if (has_sel) {
            float ax = x;
            for (size_t i = first; i < end; i++) {
                const Atom &t = atoms[i];
                // One rectangle per character, queued as shapes and thus under the text. Breaks
                // have no width and get none.
                if (t.adv > 0 && t.off >= sel_lo && t.off < sel_hi)
                    _batch_fill_rect(ORVGUI_SHAPES, ax, top, ax + t.adv, top + llh, sel_color);
                ax += t.adv;
            }
        }
        draw_atoms(st, atoms, first, end, x, top);
    } else if (mode == LINK) {
        // The first hit is kept, and the ranges are half open, so a point on the edge between two
        // lines or characters belongs to the later one.
        if (hit_found || py < top || py >= top + llh)
            return;
        float ax = x;
        for (size_t i = first; i < end; i++) {
            if (atoms[i].target && px >= ax && px < ax + atoms[i].adv) {
                hit_found = 1;
                hit = strdup(atoms[i].target);
                return;
            }
            ax += atoms[i].adv;
        }
    } else if (mode == OFFSET) {
        // The small extra for a point below a line breaks ties: midway between two lines, the
        // lower one is nearer. It also keeps a point exactly on the bottom edge from counting as
        // inside.
        float vd = py >= top && py < top + llh ? 0 : py < top ? top - py : py - (top + llh) + 0.001f;
        float hd = px >= x && px <= x + lw ? 0 : px < x ? x - px : px - (x + lw);
        // Vertical distance decides first, then horizontal, which picks the right cell in a table
        // row. On a full tie the earlier line stays.
        if (have_best && (best_vd < vd || (best_vd == vd && best_hd <= hd)))
            return;
        have_best = 1, best_vd = vd, best_hd = hd;
        // The answer if the point lies past the middle of the last character: the start of the
        // next line's text, or the end of the flow.
        best_off = end < n ? atoms[end].off : lend_off;
        float ax = x;
        for (size_t i = first; i < end; i++) {
            // The point goes to the nearer edge of a character. With characters 10 wide from 0, a
            // point at 14 gives the second one's offset and a point at 16 the third's.
            if (ax + atoms[i].adv / 2 > px) {
                best_off = atoms[i].off;
                break;
            }
            ax += atoms[i].adv;
        }
    }
}

/* Breaks the atoms gathered since the last flow into lines at left, top;
   their height. */
float Pass::flow(float left, float top, float width, float lh, int align, size_t end_off)
{
    // After running out of memory the flow takes the height of one line and draws nothing. Both
    // fields are reset so that the next flow starts clean.
    if (failed) {
        failed = 0, n = 0;
        return lh;
    }
    fill_items();
    // Set before wrapping, as Pass::line reads these while the wrapper is running.
    lx = left, lfirst_top = top, llh = lh, lalign = align, table_cell_w = width, lend_off = end_off;
    size_t lines = orv_wrap_layout(items, n, mode == MEASURE ? nullptr : wrap_line, this, width);
    // Only now may the atoms go: the callback reads them, including the one just after the line.
    n = 0;
    return (float)lines * lh;
}

/* Table columns: widths W and text widths; the sum of W. */
float table_columns(Pass &p, const ORV_MD_BLOCK *b, size_t cols, float avail, float *W, float *tw)
{
    const ORV_GUI_MD_STYLE *st = p.st;
    // Measuring adds the same runs that the layout adds again later; without putting the offset
    // back, the table's text would count twice.
    size_t save = p.off;
    float sum = 0;
    for (size_t c = 0; c < cols; c++) {
        float N = 0;
        // Steps by the real column count, since cols may have been cut to the limit.
        for (size_t i = c; i < b->item_count; i += b->columns) {
            FlowOpts o = {K_TEXT, i < b->columns ? p.f.bold : nullptr, 0};
            p.add_runs(&b->items[i], o);
            float w = 0;
            for (size_t k = 0; k < p.n; k++)
                w += p.atoms[k].adv;
            p.n = 0, p.failed = 0;
            N = fmaxf(N, w);
        }
        tw[c] = N;
        W[c] = N + 2 * st->pad;
        sum += W[c];
    }
    p.off = save;
    if (sum > avail) {
        float s2 = 0;
        // Shrinks in proportion, but not below the minimum. With 100 available and a minimum of
        // 20, widths 300 and 100 become 75 and 25. Widths 380 and 20 become 95 and 20, which is
        // too much, so both end at 50. The old sum is still needed in this loop and is replaced
        // only afterwards.
        for (size_t c = 0; c < cols; c++)
            s2 += W[c] = fmaxf(st->min_column, W[c] * avail / sum);
        if (s2 > avail + 0.01f) // rounding of an exact fit is no overflow
            for (size_t c = 0; c < cols; c++)
                W[c] = avail / (float)cols;
        sum = 0;
        // Text widths follow the new columns. They can drop to zero or below in a narrow table,
        // which is why table uses at least 1.
        for (size_t c = 0; c < cols; c++)
            tw[c] = W[c] - 2 * st->pad, sum += W[c];
    }
    return sum;
}

float table(Pass &p, const ORV_MD_BLOCK *b, float left, float top, float avail)
{
    // Bounds the two arrays below. Columns past the limit are not shown.
    size_t cols = b->columns < ORV_MD_MAX_CELLS ? b->columns : ORV_MD_MAX_CELLS;
    if (cols == 0 || b->item_count < b->columns) { // no whole row: no height, offsets still count
        for (size_t i = 0; i < b->item_count; i++)
            for (size_t k = 0; k < b->items[i].count; k++)
                p.off += strlen(b->items[i].runs[k].text);
        // One separator between neighbouring cells, the same count that the layout loop adds.
        p.off += b->item_count ? b->item_count - 1 : 0;
        return 0;
    }
    float W[ORV_MD_MAX_CELLS], tw[ORV_MD_MAX_CELLS];
    float total_w = table_columns(p, b, cols, avail, W, tw);
    // Rounds up, so a short last row is still laid out: 7 cells in 3 columns make 3 rows.
    size_t rows = (b->item_count + b->columns - 1) / b->columns;
    float y = top;
    for (size_t r = 0; r < rows; r++) {
        float row_h = 0, cx = left;
        for (size_t c = 0; c < b->columns; c++) {
            size_t i = r * b->columns + c;
            if (i >= b->item_count)
                break;
            if (i)
                p.off++;
            FlowOpts o = {K_TEXT, r == 0 ? p.f.bold : nullptr, 0};
            if (c >= cols) { // not laid out, still counted
                // The runs are added just to move the offset on, then the atoms are thrown away
                // before they can leak into the next cell.
                p.add_runs(&b->items[i], o);
                p.n = 0, p.failed = 0;
                continue;
            }
            p.add_runs(&b->items[i], o);
            int align = b->align ? b->align[c] : 0;
            float tww = fmaxf(1.0f, tw[c]);
            // All cells of a row start at the same y, and the tallest sets the row's height.
            row_h = fmaxf(row_h, p.flow(cx + p.st->pad, y, tww, p.L, align, p.off));
            cx += W[c];
        }
        y += row_h;
        if (r == 0) {
            if (p.mode == DRAW)
                _batch_fill_rect(ORVGUI_SHAPES, left, y + 1, left + total_w, y + 2, p.st->rule_color);
            // Added in every mode and not only when drawing, or the rows below would be measured
            // and hit in a different place than drawn.
            y += 3;
        }
    }
    return y - top;
}

/* Parses the text with the style's flags and readies the pass's fonts. */
void begin(Pass &p, const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *st, const char *text, ORV_MD_DOC *doc)
{
    // The caller must free the document, and not before the atoms' targets are done with.
    orv_markdown_parse_ex(text ? text : "", text ? strlen(text) : 0, st->flags, doc);
    p.f = resolve(fonts);
    p.st = st;
}

/* The pass over every block; the height. */
float md_run(Pass &p, const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *st, const char *text, float x, float y,
             float width)
{
    ORV_MD_DOC doc;
    begin(p, fonts, st, text, &doc);
    p.L = (float)al_get_font_line_height(fonts->regular);
    float L = p.L, h = 0;
    int lf = st->hard_breaks != 0;
    for (size_t bi = 0; bi < doc.count; bi++) {
        const ORV_MD_BLOCK *b = &doc.blocks[bi];
        // Nesting takes at most half the width: at width 200 and indent 16, depth 10 asks for 160
        // and gets 100.
        float ind = fminf((float)b->depth * st->indent, width / 2);
        float left = x + ind, avail = width - ind, top = y + h;
        // Counts what separates this block from the one before in the plain text, so it has to
        // come before any of the block's own text.
        p.off += orv_markdown_plain_sep(&doc, bi);
        float bh = 0;
        switch (b->type) {
        case ORV_MD_PARAGRAPH: {
            FlowOpts o = {K_TEXT, nullptr, lf};
            p.add_runs(&b->runs, o);
            bh = p.flow(left, top, avail, L, 0, p.off);
            break;
        }
        case ORV_MD_QUOTE: {
            FlowOpts o = {K_QUOTE, nullptr, lf};
            p.add_runs(&b->runs, o);
            bh = p.flow(left + st->indent, top, avail - st->indent, L, 0, p.off);
            // Drawn after the text because the bar needs the height that flow returns.
            if (p.mode == DRAW)
                _batch_fill_rect(ORVGUI_SHAPES, left, top, left + 2, top + bh, st->quote_color);
            break;
        }
        case ORV_MD_CODE_BLOCK: {
            float M = (float)al_get_font_line_height(p.f.mono);
            p.add_text(b->code ? b->code : "", p.f.mono, nullptr, K_CODE, 0, 1, 1);
            // The background goes first so that the text lands on it.
            size_t lines = 1;
            // Wraps once without a callback just to count lines. The width must be the same as in
            // the flow below, or the background would not fit the text. After a failure one line
            // is assumed, which is also what flow returns.
            if (!p.failed) {
                p.fill_items();
                lines = orv_wrap_layout(p.items, p.n, nullptr, nullptr, fmaxf(1.0f, avail - 2 * st->indent));
            }
            float ch = (float)lines * M;
            if (p.mode == DRAW)
                _batch_fill_rect(ORVGUI_SHAPES, left, top - st->pad, left + avail, top + ch + st->pad,
                                 st->code_background);
            p.flow(left + st->indent, top, fmaxf(1.0f, avail - 2 * st->indent), M, 0, p.off);
            bh = ch + 2 * st->pad;
            break;
        }
        case ORV_MD_BULLETS:
        case ORV_MD_ORDERED: {
            float iy = top;
            // A missing or negative start counts from 1.
            long start = b->start > 0 ? b->start : 1;
            for (size_t i = 0; i < b->item_count; i++) {
                if (i)
                    p.off++;
                size_t item_start = p.off;
                char pm[64], mark[32];
                // Only the length of the plain marker is used. The marker drawn is decoration
                // placed at the item's start, so selecting the marker's bytes highlights it.
                p.off += (size_t)orv_markdown_plain_marker(b, i, pm, sizeof pm);
                if (b->type == ORV_MD_BULLETS)
                    snprintf(mark, sizeof mark, "-  ");
                else
                    snprintf(mark, sizeof mark, "%ld. ", (long)((unsigned long)start + i));
                p.add_deco(mark, p.f.regular, nullptr, K_TEXT, item_start);
                FlowOpts o = {K_TEXT, nullptr, lf};
                p.add_runs(&b->items[i], o);
                iy += p.flow(left + st->indent, iy, fmaxf(1.0f, avail - st->indent), L, 0, p.off);
            }
            bh = iy - top;
            break;
        }
        case ORV_MD_HEADING: {
            // Level 3 and deeper share the third heading font.
            const ALLEGRO_FONT *hf = p.f.h[b->level <= 1 ? 0 : b->level == 2 ? 1 : 2];
            FlowOpts o = {K_HEADING, hf, 0};
            p.add_runs(&b->runs, o);
            bh = p.flow(left, top, avail, (float)al_get_font_line_height(hf), 0, p.off);
            if (b->level <= 2) {
                if (p.mode == DRAW)
                    _batch_fill_rect(ORVGUI_SHAPES, left, top + bh + 1, left + avail, top + bh + 2, st->rule_color);
                // Room for the rule, added whatever the mode so that all modes agree on what lies
                // below.
                bh += 3;
            }
            break;
        }
        case ORV_MD_TABLE: bh = table(p, b, left, top, avail); break;
        case ORV_MD_RULE:
            if (p.mode == DRAW)
                _batch_fill_rect(ORVGUI_SHAPES, left, top + L / 2, left + avail, top + L / 2 + 1, st->rule_color);
            bh = L;
            // A rule has no atoms but takes 3 bytes of the plain text.
            p.off += 3;
            break;
        default: break;
        }
        h += bh + st->block_gap;
    }
    orv_markdown_free(&doc);
    // Each block added a gap after itself, so the last one comes off: two lines of 16 with gaps of
    // 7 make 39. An empty document gives 0 and not a negative height.
    return doc.count || h > 0 ? h - st->block_gap : 0;
}

int usable(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style)
{
    return fonts && fonts->regular && style;
}

} // namespace

float orv_gui_md_height(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float width)
{
    if (!usable(fonts, style))
        return 0;
    Pass p;
    p.mode = MEASURE;
    return md_run(p, fonts, style, text, 0, 0, width);
}

float orv_gui_md_draw_ex(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text,
                         size_t sel_start, size_t sel_end, float x, float y, float width, ALLEGRO_COLOR sel_color)
{
    if (!usable(fonts, style))
        return 0;
    Pass p;
    p.mode = DRAW;
    // The ends may come in either order, as when selecting backwards; equal ends mean no
    // selection.
    p.sel_lo = sel_start < sel_end ? sel_start : sel_end;
    p.sel_hi = sel_start < sel_end ? sel_end : sel_start;
    p.has_sel = p.sel_lo < p.sel_hi;
    p.sel_color = sel_color;
    // A long page is mostly outside the clip: its lines cost a glyph lookup
    // each when handed to Allegro, so only the band inside it is drawn.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (target && t) {
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        // The clip is in target pixels while lines are placed in drawing coordinates, so its
        // corners go through the inverse transform. At a scale of 2, a clip from 0 to 200 covers
        // lines from 0 to 100, plus 1 of slack at each end. A flipping transform swaps the
        // corners, hence the min and max.
        ALLEGRO_TRANSFORM inv = *t;
        al_invert_transform(&inv);
        float x0 = (float)cx, y0 = (float)cy, x1 = (float)(cx + cw), y1 = (float)(cy + ch);
        al_transform_coordinates(&inv, &x0, &y0);
        al_transform_coordinates(&inv, &x1, &y1);
        p.vis_top = fminf(y0, y1) - 1, p.vis_bottom = fmaxf(y0, y1) + 1;
    }
    float h = md_run(p, fonts, style, text, x, y, width);
    _orvgui_flush();
    return h;
}

float orv_gui_md_draw(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                      float y, float width)
{
    return orv_gui_md_draw_ex(fonts, style, text, 0, 0, x, y, width, al_map_rgba(0, 0, 0, 0));
}

char *_orv_gui_md_link_dup(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                           float y, float width, float px, float py)
{
    if (!usable(fonts, style))
        return nullptr;
    Pass p;
    p.mode = LINK;
    p.px = px, p.py = py;
    md_run(p, fonts, style, text, x, y, width);
    char *t = p.hit;
    // Taken out of the pass so that its destructor does not free it; the caller now has to. The
    // result is NULL when there is no link at the point.
    p.hit = nullptr;
    return t;
}

int orv_gui_md_link_at(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, char *buffer,
                       size_t size, float x, float y, float width, float px, float py)
{
    // Cleared before the search, so the buffer holds an empty string when nothing is found.
    // Without a buffer the function only tells whether a link is there.
    if (buffer && size)
        buffer[0] = 0;
    char *t = _orv_gui_md_link_dup(fonts, style, text, x, y, width, px, py);
    if (!t)
        return 0;
    if (buffer && size)
        snprintf(buffer, size, "%s", t);
    free(t);
    return 1;
}

size_t orv_gui_md_offset_at(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                            float y, float width, float px, float py)
{
    if (!usable(fonts, style))
        return 0;
    Pass p;
    p.mode = OFFSET;
    p.px = px, p.py = py;
    float h = md_run(p, fonts, style, text, x, y, width);
    // Above the text the answer is the start, and below it the end, whatever the horizontal
    // position. Only in between does the nearest line decide.
    if (py < y || !p.have_best)
        return 0;
    if (py >= y + h)
        return p.off; // the whole plain text
    return p.best_off;
}

namespace {

/* The one-line form: every block end to end, markers and rules left out;
   the sum of the advances. */
float one_line_atoms(Pass &p, const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *st, const char *text)
{
    ORV_MD_DOC doc;
    begin(p, fonts, st, text, &doc);
    for (size_t bi = 0; bi < doc.count; bi++) {
        const ORV_MD_BLOCK *b = &doc.blocks[bi];
        switch (b->type) {
        case ORV_MD_CODE_BLOCK:
            // Nothing calls flow here, so the atoms of all blocks pile up, and a non-zero count
            // means that a separator is needed.
            if (p.n)
                p.add_deco(" ", p.f.regular, nullptr, K_TEXT, 0);
            // The code flag is off, so line feeds become spaces and the text stays on one line.
            p.add_text(b->code ? b->code : "", p.f.mono, nullptr, K_CODE, 0, 0, 0);
            break;
        case ORV_MD_BULLETS:
        case ORV_MD_ORDERED:
        case ORV_MD_TABLE:
            for (size_t i = 0; i < b->item_count; i++) {
                // Non-zero for cells after the first in their row. Two rows of two cells read "a |
                // b c | d".
                int cell = b->type == ORV_MD_TABLE && i % b->columns;
                if (p.n)
                    p.add_deco(cell ? " | " : " ", p.f.regular, nullptr, K_TEXT, 0);
                FlowOpts o = {K_TEXT, nullptr, 0};
                p.add_runs(&b->items[i], o);
            }
            break;
        case ORV_MD_RULE: break;
        default: {
            if (p.n)
                p.add_deco(" ", p.f.regular, nullptr, K_TEXT, 0);
            // A heading keeps its colour but not its larger font, as no font is forced.
            FlowOpts o = {b->type == ORV_MD_HEADING ? K_HEADING : b->type == ORV_MD_QUOTE ? K_QUOTE : K_TEXT,
                          nullptr, 0};
            p.add_runs(&b->runs, o);
            break;
        }
        }
    }
    orv_markdown_free(&doc);
    float w = 0;
    for (size_t i = 0; i < p.n; i++)
        w += p.atoms[i].adv;
    return w;
}

int has_ellipsis_glyph(const ALLEGRO_FONT *font)
{
    // Asked with a size of 0, Allegro gives just the number of ranges. Any failure here returns 0,
    // and the caller then writes three dots.
    int n = al_get_font_ranges((ALLEGRO_FONT *)font, 0, NULL);
    if (n <= 0 || n > 4096)
        return 0;
    int *r = (int *)malloc(sizeof(int) * 2 * (size_t)n);
    if (!r)
        return 0;
    al_get_font_ranges((ALLEGRO_FONT *)font, n, r);
    int found = 0;
    for (int i = 0; i < n && !found; i++)
        found = r[2 * i] <= 0x2026 && 0x2026 <= r[2 * i + 1];
    // The ranges are pairs of first and last code point, both included, which is why two integers
    // were reserved for each.
    free(r);
    return found;
}

} // namespace

float orv_gui_md_line_width(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text)
{
    if (!usable(fonts, style))
        return 0;
    Pass p;
    // The full width from the same atoms that orv_gui_md_draw_line uses, so the two agree when
    // nothing is cut.
    return one_line_atoms(p, fonts, style, text);
}

float orv_gui_md_draw_line(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                           float y, float max_width)
{
    if (!usable(fonts, style))
        return 0;
    Pass p;
    p.mode = DRAW;
    float w = one_line_atoms(p, fonts, style, text);
    size_t count = p.n;
    const char *ell = nullptr;
    float ell_w = 0;
    // A limit of zero or less means no limit. If not even the ellipsis fits, nothing is drawn and
    // 0 is returned.
    if (max_width > 0 && w > max_width) {
        ell = has_ellipsis_glyph(fonts->regular) ? "\xe2\x80\xa6" : "...";
        ell_w = (float)al_get_text_width(fonts->regular, ell);
        if (ell_w > max_width)
            return 0;
        float room = max_width - ell_w;
        w = 0, count = 0;
        // With a limit of 100 and an ellipsis of 12, 88 remain: 8 characters of 10 fit. If the
        // eighth is a space it is dropped as well, so the ellipsis follows the word directly, and
        // the result is 70 + 12 = 82.
        while (count < p.n && w + p.atoms[count].adv <= room)
            w += p.atoms[count++].adv;
        while (count > 0 && p.atoms[count - 1].cls == C_SPACE)
            w -= p.atoms[--count].adv;
    }
    // Groups share the regular font's baseline.
    float asc = (float)al_get_font_ascent(fonts->regular), gx = x;
    for (size_t g = 0; g < count;) {
        size_t e = g, bytes = 0;
        float gw = 0;
        // The same conditions as in draw_atoms, so each call there draws one group. They are
        // repeated here because the height differs with the font.
        while (e < count && p.atoms[e].font == p.atoms[g].font && p.atoms[e].kind == p.atoms[g].kind &&
               p.atoms[e].strike == p.atoms[g].strike && bytes + p.atoms[e].nbytes <= 1023)
            bytes += p.atoms[e].nbytes, gw += p.atoms[e++].adv;
        // A regular ascent of 12 and a code ascent of 10 put the code 2 lower, so both rest on the
        // same line.
        draw_atoms(style, p.atoms, g, e, gx, y + asc - (float)al_get_font_ascent(p.atoms[g].font));
        gx += gw, g = e;
    }
    if (ell) {
        _batch_text(fonts->regular, style->text_color, gx, y, 0, ell, strlen(ell));
        w += ell_w;
    }
    _orvgui_flush();
    return w;
}

void orv_gui_md_style_default(ORV_GUI_MD_STYLE *st, ALLEGRO_COLOR text, ALLEGRO_COLOR bg, float line_height)
{
    if (!st)
        return;
    // A missing or tiny line height becomes 16, since every distance below is a multiple of it. A
    // height of 20 gives a gap of 9, indent 16, padding 7 and a smallest column of 50.
    float L = line_height < 1 ? 16 : line_height;
    st->text_color = st->heading_color = st->code_color = text;
    st->link_color = al_map_rgb(120, 170, 245);
    // A faint tint that darkens a light background and lightens a dark one.
    if ((bg.r + bg.g + bg.b) / 3 > 0.5f)
        st->code_background = al_map_rgba_f(0, 0, 0, 0.06f);
    else
        st->code_background = al_map_rgba_f(0.1f, 0.1f, 0.1f, 0.1f);
    // All four channels are scaled, alpha included, as Allegro's default blending expects
    // premultiplied colours; this makes the colour fainter instead of darker.
    st->quote_color = al_map_rgba_f(text.r * 0.8f, text.g * 0.8f, text.b * 0.8f, text.a * 0.8f);
    st->rule_color = al_map_rgba_f(text.r * 0.35f, text.g * 0.35f, text.b * 0.35f, text.a * 0.35f);
    st->block_gap = 0.45f * L;
    st->indent = 0.8f * L;
    st->pad = 0.35f * L;
    st->min_column = 2.5f * L;
    // Handed to the parser by begin, so it decides which constructs become blocks at all.
    st->flags = ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING;
    // Line feeds inside paragraphs, quotes and list items then become spaces; set it to make them
    // break the line.
    st->hard_breaks = 0;
}
