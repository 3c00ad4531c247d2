/* Syntax view drawing: the per-mode tokenizers that cut a line into
   coloured runs, and the view itself. Every line is coloured on its own:
   a block comment or string left open ends with its line. */
#include <ctype.h>
#include <math.h>
#include <string.h>

#include "orv_gui_views_private.h"

// Splits one text line at a time into runs and paints the visible part of a syntax view with them.
// _draw_syntaxview settles the scroll positions, fills the selection, then passes each shown line
// to _syntax_line_spans, which picks a tokenizer by mode. The tokenizers share a SPANS record and
// report runs through out(), as offsets within the line. Runs must come left to right and cover
// the line without gaps, because draw_span feeds them to _syntax_run, which moves its x position
// on by the width of each one. A tokenizer that skipped a byte would shift the text after it.
typedef struct SPANS {
    const ORV_GUI_THEME *th;
    ORV_GUI_SYNTAX_SPAN_CB emit;
    void *user;
    // Points into the whole text, so the line does not end in a NUL; scans must stop at n.
    const char *s;
    size_t n;
} SPANS;

static void out(SPANS *sp, size_t from, size_t to, ALLEGRO_COLOR c)
{
    // An empty run is dropped here, so callers can pass from == to, as yaml_line does for a line
    // without indentation.
    if (to > from)
        sp->emit(from, to - from, c, sp->user);
}

/* Index after a quoted run starting at i (backslash escapes), or the line end. */
static size_t quoted_end(const char *s, size_t n, size_t i)
{
    char q = s[i];
    for (size_t k = i + 1; k < n; k++) {
        // Skipping the escaped byte keeps an escaped quote from closing the run: for "a\"b" the
        // quote at 3 is passed over and 6 is returned. A backslash as the last byte pushes k past
        // n, which ends the loop and gives n.
        if (s[k] == '\\')
            k++;
        else if (s[k] == q)
            return k + 1;
    }
    return n;
}

// Colours a message made of a start line, header lines and a body. index is the line's number in
// the whole text and first_blank that of the first empty line; lines between the two are headers
// if they hold a colon.
static void message_line(SPANS *sp, int index, int first_blank)
{
    const ORV_GUI_THEME *th = sp->th;
    if (index == 0) {
        out(sp, 0, sp->n, th->text_active);
        return;
    }
    // The search starts at the second byte, so a name that itself begins with a colon is kept
    // whole: ":path: x" splits at 5, not at 0. The n > 1 test also keeps n - 1 from wrapping on an
    // empty line.
    const char *colon = sp->n > 1 ? (const char *)memchr(sp->s + 1, ':', sp->n - 1) : NULL;
    if (index < first_blank && colon) {
        size_t c = (size_t)(colon - sp->s);
        out(sp, 0, c, th->border_active);
        out(sp, c, sp->n, th->text_normal);
        return;
    }
    out(sp, 0, sp->n, th->text_normal);
}

// Each branch takes at least the byte at i, so the loop moves on even over malformed input. Keys
// and string values get the same colour, since nothing here tracks nesting.
static void json_line(SPANS *sp)
{
    const ORV_GUI_THEME *th = sp->th;
    const char *s = sp->s;
    size_t n = sp->n, i = 0;
    while (i < n) {
        char c = s[i];
        size_t j = i + 1;
        if (c == '"') {
            j = quoted_end(s, n, i);
            out(sp, i, j, th->text_active);
        } else if (c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}') {
            // A minus counts as a number only with a digit right after it. The run then takes
            // digits, signs, points and exponents without checking their order, so -1.5e+3 is one
            // run.
            out(sp, i, j, th->border_hover);
        } else if (isdigit((unsigned char)c) || (c == '-' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
            while (j < n && (isdigit((unsigned char)s[j]) || strchr("+-.Ee", s[j])))
                j++;
            out(sp, i, j, th->border_active);
        } else {
            // A minus that starts a number ends the run too, so "a": -1 colours the -1 whole.
            while (j < n && !isdigit((unsigned char)s[j]) && !strchr("\",:[]{}", s[j]) &&
                   !(s[j] == '-' && j + 1 < n && isdigit((unsigned char)s[j + 1])))
                j++;
            out(sp, i, j, th->text_normal);
        }
        i = j;
    }
}

// The colon is included so that a prefixed name such as svg:rect is coloured as one name.
static int name_char(char c)
{
    return isalnum((unsigned char)c) || c == '-' || c == ':' || c == '_';
}

// Walks the line as comments, tags and the text between them. In <a b="1>"> the runs are <, a, the
// plain part up to and including =, the quoted "1>" and the final >.
static void markup_line(SPANS *sp)
{
    const ORV_GUI_THEME *th = sp->th;
    const char *s = sp->s;
    size_t n = sp->n, i = 0;
    while (i < n) {
        if (n - i >= 4 && !memcmp(s + i, "<!--", 4)) {
            size_t j = i + 4;
            while (j < n && !(n - j >= 3 && !memcmp(s + j, "-->", 3)))
                j++;
            // j stops on the first dash of the closing mark, so 3 more bytes take all of it in; an
            // unclosed comment runs to the line end.
            j = j < n ? j + 3 : n;
            out(sp, i, j, th->border_hover);
            i = j;
        } else if (s[i] == '<') {
            size_t j = i + 1;
            while (j < n && strchr("!/?", s[j]))
                j++;
            out(sp, i, j, th->border_hover);
            i = j;
            while (j < n && name_char(s[j]))
                j++;
            out(sp, i, j, th->border_active);
            i = j;
            // Quoted values are consumed whole, so a > inside one does not end the tag. A
            // backslash is an ordinary character here, which is why quoted_end is not used.
            while (i < n && s[i] != '>') {
                if (s[i] == '"' || s[i] == '\'') {
                    j = i + 1;
                    while (j < n && s[j] != s[i])
                        j++;
                    j = j < n ? j + 1 : n;
                    out(sp, i, j, th->text_active);
                } else {
                    j = i;
                    while (j < n && s[j] != '"' && s[j] != '\'' && s[j] != '>')
                        j++;
                    out(sp, i, j, th->text_normal);
                }
                i = j;
            }
            // i equals n when the tag is still open at the line end, and then there is no bracket
            // to colour.
            if (i < n) {
                out(sp, i, i + 1, th->border_hover);
                i++;
            }
        } else {
            size_t j = i + 1;
            while (j < n && s[j] != '<')
                j++;
            out(sp, i, j, th->text_normal);
            i = j;
        }
    }
}

/* The YAML-like value: quoted strings, a comment, plain runs. */
static void yaml_value(SPANS *sp, size_t i)
{
    const ORV_GUI_THEME *th = sp->th;
    const char *s = sp->s;
    size_t n = sp->n;
    while (i < n) {
        size_t j;
        if (s[i] == '"' || s[i] == '\'') {
            j = quoted_end(s, n, i);
            out(sp, i, j, th->text_active);
        } else if (s[i] == '#') {
            j = n;
            out(sp, i, j, th->border_hover);
        } else {
            j = i + 1;
            while (j < n && !strchr("\"'#", s[j]))
                j++;
            out(sp, i, j, th->text_normal);
        }
        i = j;
    }
}

// Takes indentation, list dashes and a key off the front in that order, then leaves the rest to
// yaml_value. When no key is found, i stays where it was and yaml_value gets the whole remainder.
static void yaml_line(SPANS *sp)
{
    const ORV_GUI_THEME *th = sp->th;
    const char *s = sp->s;
    size_t n = sp->n, i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        i++;
    out(sp, 0, i, th->text_normal);
    // The loop handles nested items such as "- - a". The space is required, so "-1" and "---" are
    // not read as list marks.
    while (i + 1 < n && s[i] == '-' && s[i + 1] == ' ') {
        out(sp, i, i + 1, th->border_hover);
        out(sp, i + 1, i + 2, th->text_normal);
        i += 2;
    }
    if (i < n && s[i] == '#') {
        out(sp, i, n, th->border_hover);
        return;
    }
    for (size_t k = i; k < n; k++) {
        if (s[k] == '"' || s[k] == '\'') {
            // quoted_end returns the index after the quote and the loop adds one, hence the - 1.
            // Skipping the quoted part keeps a colon inside it from ending the key.
            k = quoted_end(s, n, k) - 1;
            continue;
        }
        if (s[k] == ':' && (k + 1 == n || s[k + 1] == ' ')) {
            out(sp, i, k, th->border_active);
            out(sp, k, k + 1, th->border_hover);
            i = k + 1;
            break;
        }
    }
    yaml_value(sp, i);
}

static const char *const KEYWORDS[] = {
    "async",   "await",    "break",  "case",   "catch",  "class",      "const",  "continue", "debugger",
    "default", "delete",   "do",     "else",   "export", "extends",    "false",  "finally",  "for",
    "function", "if",      "import", "in",     "instanceof", "let",    "new",    "null",     "of",
    "return",  "static",   "super",  "switch", "this",   "throw",      "true",   "try",      "typeof",
    "undefined", "var",    "void",   "while",  "with",   "yield"};
// Words after which a slash opens a regular expression instead of dividing. Keywords that stand
// for a value, such as this or true, are left out because a slash after them is a division.
static const char *const BEFORE_REGEX[] = {"await", "case", "delete", "do", "else", "in", "instanceof",
                                           "new", "of", "return", "throw", "typeof", "void", "yield"};

// Compares lengths first, because s is a slice of the line with no NUL after the word; "in"
// therefore does not match "instanceof".
static int in_list(const char *const *list, size_t count, const char *s, size_t n)
{
    for (size_t k = 0; k < count; k++)
        if (strlen(list[k]) == n && !memcmp(list[k], s, n))
            return 1;
    return 0;
}

static int ident_start(char c)
{
    return isalpha((unsigned char)c) || c == '$' || c == '_';
}

/* The end of a regular-expression literal starting with the slash at i. */
static size_t regex_end(const char *s, size_t n, size_t i)
{
    // Inside a [...] class a slash is literal. For /[/]/g the slash at 2 is passed over, the one
    // at 4 closes, and the flag letter brings the result to 6.
    int klass = 0;
    size_t k = i + 1;
    for (; k < n; k++) {
        if (s[k] == '\\')
            k++;
        else if (s[k] == '[')
            klass = 1;
        else if (s[k] == ']')
            klass = 0;
        else if (s[k] == '/' && !klass)
            break;
    }
    if (k >= n)
        return n;
    k++;
    while (k < n && isalpha((unsigned char)s[k]))
        k++;
    return k;
}

// Cuts script text into tokens while remembering the last one, which is the only way to tell a
// division from a regular expression. In "a / 2" the last character is a, so the slash is plain;
// in "return /x/" after_keyword is set and the slash opens a literal.
static void script_line(SPANS *sp)
{
    const ORV_GUI_THEME *th = sp->th;
    const char *s = sp->s;
    size_t n = sp->n, i = 0;
    char last = 0;         // the last significant character, 0 for none
    int after_keyword = 0; // the previous token may precede a literal
    while (i < n) {
        char c = s[i];
        size_t j = i + 1;
        int keyword_token = 0;
        // Both comment forms are tested before the regular expression branch; otherwise "//" at
        // the start of a line would be taken for a literal.
        if (c == '/' && j < n && s[j] == '/') {
            j = n;
            out(sp, i, j, th->border_hover);
        } else if (c == '/' && j < n && s[j] == '*') {
            j = i + 2;
            while (j < n && !(s[j] == '*' && j + 1 < n && s[j + 1] == '/'))
                j++;
            j = j < n ? j + 2 : n;
            out(sp, i, j, th->border_hover);
        } else if (c == '"' || c == '\'' || c == '`') {
            j = quoted_end(s, n, i);
            out(sp, i, j, th->text_active);
        } else if (isdigit((unsigned char)c)) {
            // Letters are accepted so that forms like 0x1F and 10n stay in one run.
            while (j < n && (isalnum((unsigned char)s[j]) || s[j] == '.'))
                j++;
            out(sp, i, j, th->border_active);
        } else if (ident_start(c)) {
            while (j < n && (isalnum((unsigned char)s[j]) || s[j] == '$' || s[j] == '_'))
                j++;
            int kw = in_list(KEYWORDS, sizeof KEYWORDS / sizeof *KEYWORDS, s + i, j - i);
            keyword_token = in_list(BEFORE_REGEX, sizeof BEFORE_REGEX / sizeof *BEFORE_REGEX, s + i, j - i);
            out(sp, i, j, kw ? th->border_active : th->text_normal);
        } else if (strchr("(),:;[]{}", c)) {
            out(sp, i, j, th->border_hover);
        } else if (c == ' ' || c == '\t' || c == '#') {
            // !last must come first: strchr also matches the terminating NUL, and a zero last
            // means that nothing but blanks came before, where a literal may start.
            out(sp, i, j, th->text_normal);
        } else if (c == '/' && (!last || strchr("(,=:[!&|?;{}<>+-*%~^", last) || after_keyword)) {
            j = regex_end(s, n, i);
            out(sp, i, j, th->text_active);
        } else {
            out(sp, i, j, th->text_normal);
        }
        // Blanks leave both values alone, so the decision survives the space in "return /x/".
        if (c != ' ' && c != '\t') {
            last = s[j - 1];
            after_keyword = keyword_token;
        }
        i = j;
    }
}

// Colours the whole line by its first bytes. The colours are fixed and do not follow the theme,
// except for context lines.
static ALLEGRO_COLOR diff_colour(const SPANS *sp)
{
    if (sp->n >= 2 && sp->s[0] == '@' && sp->s[1] == '@')
        return al_map_rgb(96, 148, 200);
    if (sp->n >= 1 && sp->s[0] == '+')
        return al_map_rgb(64, 160, 72);
    if (sp->n >= 1 && sp->s[0] == '-')
        return al_map_rgb(200, 72, 72);
    return sp->th->text_normal;
}

// Reports the runs of one line, given without its line break, through emit before returning.
// Offsets are relative to s, an empty line reports nothing, and index and first_blank matter only
// in message mode. An unknown mode gives one plain run.
void _syntax_line_spans(int mode, const ORV_GUI_THEME *th, const char *s, size_t n, int index, int first_blank,
                        ORV_GUI_SYNTAX_SPAN_CB emit, void *user)
{
    SPANS sp = {th, emit, user, s, n};
    switch (mode) {
    case ORV_GUI_SYNTAX_MESSAGE: message_line(&sp, index, first_blank); break;
    case ORV_GUI_SYNTAX_JSON: json_line(&sp); break;
    case ORV_GUI_SYNTAX_MARKUP: markup_line(&sp); break;
    case ORV_GUI_SYNTAX_YAML: yaml_line(&sp); break;
    case ORV_GUI_SYNTAX_SCRIPT: script_line(&sp); break;
    case ORV_GUI_SYNTAX_DIFF: out(&sp, 0, n, diff_colour(&sp)); break;
    default: out(&sp, 0, n, th->text_normal); break;
    }
}

// Carries the pen position and stop flag from one span to the next, with the line start needed to
// turn an offset into a pointer.
typedef struct RUN_LINE {
    ORV_GUI_SYNTAX_RUN run;
    const char *s;
} RUN_LINE;

static void draw_span(size_t from, size_t len, ALLEGRO_COLOR c, void *user)
{
    RUN_LINE *rl = (RUN_LINE *)user;
    _syntax_run(&rl->run, rl->s + from, len, c);
}

// Draws the frame and background even without text or a font, and leaves the rows and bars out in
// that case. It also writes the clamped scroll values back to the view.
void _draw_syntaxview(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float X, float Y)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data;
    if (!yd)
        return;
    const ORV_GUI_THEME *th = &wg->theme;
    float w = wg->w, h = wg->h, pad = st->textarea_padding, S = st->scrollbar_size;
    float rh = font ? (float)al_get_font_line_height(font) + 2 : 18.0f;
    ORV_GUI_SYNTAX_METRICS m = _syntaxview_hmetrics(wg, yd, font, st);
    // Clamped here because orv_gui_syntaxview_set_h_scroll limits only the lower end, and the
    // content may have become narrower since.
    yd->h_scroll = fminf(fmaxf(yd->h_scroll, 0), fmaxf(0, m.content_w - m.view_w));
    float x0 = X + pad - yd->h_scroll;
    _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->bg_normal);
    _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->border_normal, fmaxf(th->border_thickness, _device_pixel()));
    int V = m.visible, T = yd->line_count;
    float vb = V < T ? S : 0, hb = m.hbar ? S : 0;
    // Relies on _syntaxview_hmetrics having refreshed line_count. With 3 lines and room for 10,
    // most is -7, so the upper clamp must come before the one to 0.
    int most = T - V;
    yd->top_line = yd->top_line > most ? most : yd->top_line;
    yd->top_line = yd->top_line < 0 ? 0 : yd->top_line;
    // Reset before the early return, so a frame that draws no bar does not keep the previous
    // frame's bar width.
    wg->vscroll.w = wg->hscroll.w = 0;
    if (!yd->text || !font)
        return;
    size_t lo = 0, hi = 0;
    int has_sel = yd->sel_start >= 0 && yd->sel_end >= 0 && yd->sel_start != yd->sel_end;
    if (has_sel) {
        size_t a = (size_t)yd->sel_start, b = (size_t)yd->sel_end;
        a = a > yd->length ? yd->length : a;
        b = b > yd->length ? yd->length : b;
        lo = a < b ? a : b, hi = a < b ? b : a;
        // Both ends may clamp to the same offset, which leaves nothing to highlight.
        has_sel = hi > lo;
    }
    int cx, cy, cw, ch;
    // Queued drawing has to go out before the clip changes, and again before the old clip is
    // restored, or it would be drawn under the wrong rectangle.
    _orvgui_flush();
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)X, (int)Y, (int)(w - vb), (int)(h - hb));
    // The first shown line's start, found once per frame by walking the newlines.
    size_t start = 0;
    // length + 1 marks the end of the text, while start == length is still valid: it is the empty
    // last line after a final newline.
    for (int l = 0; l < yd->top_line && start <= yd->length; l++) {
        const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
        start = nl ? (size_t)(nl - yd->text) + 1 : yd->length + 1;
    }
    size_t first = start;
    // The first pass fills the selection of every shown row and the second draws the text, so no
    // highlight can cover letters.
    for (int pass = 0; pass < 2; pass++) {
        start = first;
        for (int k = 0; k < V && start <= yd->length; k++) {
            const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
            size_t end = nl ? (size_t)(nl - yd->text) : yd->length, len = end - start;
            if (len && yd->text[end - 1] == '\r')
                len--;
            float LY = Y + pad + (float)k * rh;
            const char *line = yd->text + start;
            if (pass == 0 && has_sel && lo <= start + len && hi > start) {
                // Cuts the selection down to this line. For a line at 10 of length 5 and a
                // selection 12 to 20, a is 2 and b is 5.
                size_t a = lo > start ? lo - start : 0, b = hi < start + len ? hi - start : len;
                float xa = x0 + _syntax_prefix_w_lim(font, line, a, 0);
                float xb = x0 + _syntax_prefix_w_lim(font, line, b, 0);
                _batch_fill_rect(ORVGUI_SHAPES, xa, LY, xb, LY + rh, th->selection_color);
            } else if (pass == 1) {
                RUN_LINE rl = {{font, x0, LY, X, X + w - vb, 0}, line};
                // The index counts from the start of the text, not of the view, so message mode
                // still knows headers from body after scrolling.
                _syntax_line_spans(yd->mode, th, line, len, yd->top_line + k, yd->first_blank_line, draw_span, &rl);
            }
            if (!nl)
                break;
            start = end + 1;
        }
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (V < T)
        _draw_rows_scrollbar(T, V, yd->top_line, &wg->vscroll, st, th, X, Y, w, h - hb,
                             wg->state & ORV_GUI_STATE_DRAG && !yd->h_dragging ? 8 : 0);
    if (m.hbar)
        _draw_cols_scrollbar(&wg->hscroll, st, th, X, Y + h - hb, m.view_w, m.content_w, yd->h_scroll,
                             yd->h_dragging ? 8 : 0);
}
