/* The Markdown dialect: one pass over the lines, each form told by its
   first line (a list or a table looks ahead line by line), nothing
   recognised by looking back. Text that fits no rule is plain text, so any
   input parses. Memory that cannot be had drops what it would have held
   and the rest of the document stands. */
#include "orv_markdown.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Line feed is left out on purpose of this set: paragraph and quote text is joined with line
// feeds, and a scan that must stop at one, such as the autolink scan, tests for it separately.
int is_ws(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes from 128 up count as word characters, so an underscore right after a non-ASCII UTF-8
// letter does not open emphasis, just as after an ASCII letter.
int is_word(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128;
}

int is_punct(unsigned char c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Returns a terminated copy the caller frees, or null when memory is short. With n at 0 the source
// is not read and the result is an empty string.
char *dup_n(const char *s, size_t n)
{
    char *d = (char *)malloc(n + 1);
    if (d) {
        if (n)
            memcpy(d, s, n);
        d[n] = 0;
    }
    return d;
}

/* A growing byte buffer; a failed growth leaves `failed` set. */
struct Buf {
    char *data = nullptr;
    size_t len = 0, cap = 0;
    int failed = 0;
    // Room for the terminator is part of the size test, so data stays a valid C string after a
    // successful add. Capacity doubles from 32: with 30 bytes held, adding 5 needs 36 and gives
    // 64. After a failed growth the old block is still held in data, and later adds do nothing
    // until reset. There is no destructor, so the owner frees data.
    void add(const char *s, size_t n)
    {
        if (failed)
            return;
        if (len + n + 1 > cap) {
            size_t c = cap ? cap : 32;
            while (c < len + n + 1)
                c *= 2;
            char *d = (char *)realloc(data, c);
            if (!d) {
                failed = 1;
                return;
            }
            data = d, cap = c;
        }
        if (n)
            memcpy(data + len, s, n);
        len += n;
        data[len] = 0;
    }
    // Keeps the allocation for the next text and clears the failure, so running short once costs
    // one text and not the ones after it.
    void reset() { len = 0, failed = 0; }
};

/* Arrays start at 4 and double, so the count alone tells when to grow. */
int grows(size_t count)
{
    // True at 0, 4, 8, 16 and so on, exactly the counts at which an array sized 4, 8, 16 is full.
    // This holds only while callers raise the count by one per stored element and grow to twice
    // the count.
    return count == 0 || (count >= 4 && (count & (count - 1)) == 0);
}

void free_runs(ORV_MD_RUNS *r)
{
    for (size_t i = 0; i < r->count; i++) {
        free(r->runs[i].text);
        free(r->runs[i].url);
    }
    free(r->runs);
    r->runs = nullptr;
    r->count = 0;
}

// Works on a half-built block too, because blocks start zeroed and free accepts null. The final
// memset leaves nothing dangling if the block is freed again.
void free_block(ORV_MD_BLOCK *b)
{
    free_runs(&b->runs);
    free(b->code);
    for (size_t i = 0; i < b->item_count; i++)
        free_runs(&b->items[i]);
    free(b->items);
    free(b->align);
    memset(b, 0, sizeof *b);
}

/* Takes text and url; frees them when the run cannot be stored. */
void add_run(ORV_MD_RUNS *r, char *text, char *url, unsigned style)
{
    // A null text is how a failed dup_n arrives, so that run is dropped here. A null url is kept:
    // it means a run without a target.
    if (!text || r->count >= ORV_MD_MAX_RUNS) {
        free(text);
        free(url);
        return;
    }
    if (grows(r->count)) {
        size_t cap = r->count ? r->count * 2 : 4;
        ORV_MD_RUN *n = (ORV_MD_RUN *)realloc(r->runs, cap * sizeof *n);
        if (!n) {
            free(text);
            free(url);
            return;
        }
        r->runs = n;
    }
    r->runs[r->count++] = {text, url, style};
}

/* Web target: http:// or https://, letters in either case; the scheme
   part's length, or 0. */
size_t web_scheme(const char *s, size_t n)
{
    static const char *const schemes[2] = {"https://", "http://"};
    for (const char *sc : schemes) {
        size_t k = strlen(sc), i = 0;
        if (n < k)
            continue;
        for (; i < k; i++) {
            unsigned char c = (unsigned char)s[i];
            if (c >= 'A' && c <= 'Z')
                c = (unsigned char)(c + 32);
            if (c != (unsigned char)sc[i])
                break;
        }
        if (i == k)
            return k;
    }
    return 0;
}

// Decides whether a link or image target may be used. Web addresses pass under any flags, and
// nothing else passes without ORV_MD_RELATIVE_LINKS. With it, mailto: needs at least one character
// after the colon, and the remaining targets must look like a path, query or fragment.
int acceptable(const char *t, size_t n, int flags)
{
    if (web_scheme(t, n))
        return 1;
    if (!(flags & ORV_MD_RELATIVE_LINKS))
        return 0;
    if (n > 7 && strncasecmp(t, "mailto:", 7) == 0)
        return 1;
    // Two leading slashes name another host under the current scheme, so this is not a relative
    // path.
    if (n >= 2 && t[0] == '/' && t[1] == '/')
        return 0;
    int before_sep = 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)t[i];
        if (c < 32 || c == 127 || c == '\\')
            return 0;
        if (c == '/' || c == '?' || c == '#')
            before_sep = 0;
        // A colon ahead of the first slash, question mark or hash would read as a scheme. So
        // "javascript:x" is refused, while "a/b:c" passes because the slash comes first.
        if (c == ':' && before_sep)
            return 0;
    }
    return 1;
}

/* Inline parsing of one text into a run list. */
struct Inline {
    int flags;
    ORV_MD_RUNS *out;
    // Plain characters gather here until a styled run or the end of the text flushes them. Nested
    // parse calls share it, so it has to be flushed before descending, or outer text would come
    // out in the inner style.
    Buf pending;

    void flush(unsigned style)
    {
        if (pending.len && !pending.failed)
            add_run(out, dup_n(pending.data, pending.len), nullptr, style);
        pending.reset();
    }
    // Text already gathered goes out first, in the surrounding style cur, which keeps the runs in
    // source order; only then is the new run added in its own style.
    void run(const char *s, size_t n, const char *url, size_t un, unsigned style, unsigned cur)
    {
        flush(cur);
        add_run(out, dup_n(s, n), url ? dup_n(url, un) : nullptr, style);
    }
    /* "(target)" at p, no whitespace, non-empty; its end past ')' or 0. */
    static size_t target_at(const char *s, size_t n, size_t p)
    {
        if (p >= n || s[p] != '(')
            return 0;
        // For "[x](u)" the call has p at 3, the scan stops at the ')' at 5 and the result is 6.
        // The first ')' ends the target, whatever parentheses came before it.
        size_t q = p + 1;
        while (q < n && s[q] != ')' && !is_ws((unsigned char)s[q]))
            q++;
        if (q >= n || s[q] != ')' || q == p + 1)
            return 0;
        return q + 1;
    }
    /* An underscore closer at q (run of length k) counts when what follows
       its underscores is no word character. */
    static int under_closes(const char *s, size_t n, size_t q)
    {
        while (q < n && s[q] == '_')
            q++;
        return q >= n || !is_word((unsigned char)s[q]);
    }
    /* The first run of k delimiters c from j on that closes; n when none. An
       asterisk closes at once; underscores only before a non-word character,
       else the search goes on past their run. */
    static size_t closer(const char *s, size_t n, size_t j, char c, size_t k)
    {
        // The bound j + k <= n also keeps the s[j + 1] test in range. In "_a_b_" the search from 1
        // meets the underscore at 2, sees the word character b behind it, moves past and settles
        // on 4.
        while (j + k <= n) {
            if (s[j] == c && (k == 1 || s[j + 1] == c)) {
                if (c == '*' || under_closes(s, n, j + k))
                    return j;
                while (j < n && s[j] == '_')
                    j++;
                continue;
            }
            j++;
        }
        return n;
    }
    void parse(const char *s, size_t n, unsigned style, int depth);
};

// Tries the inline forms at the current byte in a fixed order; one that is incomplete or empty
// falls through, and the byte ends up as plain text. Strike and emphasis recurse on their inner
// slice with the style bit added, down to ORV_MD_MAX_DEPTH, while code, image and link text is
// stored as it stands.
void Inline::parse(const char *s, size_t n, unsigned style, int depth)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        // Comes before the other tests so that the escaped character is never seen as an opener.
        // The backslash itself is dropped; before a letter, digit or space it stays as text.
        if (c == '\\' && (flags & ORV_MD_ESCAPES) && i + 1 < n && is_punct((unsigned char)s[i + 1])) {
            pending.add(s + i + 1, 1);
            i += 2;
            continue;
        }
        if (c == '`') {
            const char *e = (const char *)memchr(s + i + 1, '`', n - i - 1);
            // Demands at least one byte between the backticks, so two in a row stay text.
            if (e && e > s + i + 1) {
                size_t j = (size_t)(e - s);
                run(s + i + 1, j - i - 1, nullptr, 0, style | ORV_MD_CODE, style);
                i = j + 1;
                continue;
            }
        }
        // Has to precede the link test, else the '!' would become text and the rest a link, which
        // is what happens when ORV_MD_IMAGES is off. In "![a](u)" k is 3 and end is 7, so the
        // target starts at 5 and has length 7 - 1 - 5 = 1.
        if (c == '!' && (flags & ORV_MD_IMAGES) && i + 1 < n && s[i + 1] == '[') {
            const char *e = (const char *)memchr(s + i + 2, ']', n - i - 2);
            size_t k = e ? (size_t)(e - s) : 0, end = e ? target_at(s, n, k + 1) : 0;
            if (end) {
                const char *t = s + k + 2;
                size_t tn = end - 1 - (k + 2);
                int ok = acceptable(t, tn, flags);
                // Unlike a link, an image with a refused target still becomes an image run,
                // holding its alternative text and a null url.
                run(s + i + 2, k - i - 2, ok ? t : nullptr, tn, style | ORV_MD_IMAGE, style);
                i = end;
                continue;
            }
        }
        if (c == '[') {
            const char *e = (const char *)memchr(s + i + 1, ']', n - i - 1);
            size_t k = e ? (size_t)(e - s) : 0, end = e ? target_at(s, n, k + 1) : 0;
            if (end) {
                const char *t = s + k + 2;
                size_t tn = end - 1 - (k + 2);
                if (acceptable(t, tn, flags))
                    run(s + i + 1, k - i - 1, t, tn, style | ORV_MD_LINK, style);
                else
                    pending.add(s + i, end - i); // javascript: and the like stay their source
                i = end;
                continue;
            }
        }
        if (flags & ORV_MD_AUTOLINKS) {
            if (c == '<') {
                size_t sch = web_scheme(s + i + 1, n - i - 1), q = i + 1;
                while (sch && q < n && s[q] != '>' && !is_ws((unsigned char)s[q]) && s[q] != '\n')
                    q++;
                if (sch && q < n && s[q] == '>' && q - i - 1 > sch) {
                    run(s + i + 1, q - i - 1, s + i + 1, q - i - 1, style | ORV_MD_LINK, style);
                    i = q + 1;
                    continue;
                }
            }
            unsigned char prev = i ? (unsigned char)s[i - 1] : 0;
            int boundary = i == 0 || (prev < 128 && !is_word(prev) && prev != '/');
            size_t sch = boundary ? web_scheme(s + i, n - i) : 0;
            if (sch) {
                size_t q = i;
                // strchr also matches the terminator of its set, so a NUL byte in the text ends
                // the address too.
                while (q < n && !is_ws((unsigned char)s[q]) && !strchr("\n\"<>`", s[q]))
                    q++;
                size_t open = 0, close = 0;
                for (size_t k = i; k < q; k++)
                    open += s[k] == '(', close += s[k] == ')';
                for (;;) {
                    char last = q > i ? s[q - 1] : 0;
                    if (last && strchr("!\"'*,.:;?_~", last)) {
                        q--;
                    } else if (last == ')' && close > open) {
                        q--, close--;
                    } else {
                        break;
                    }
                }
                if (q - i > sch) {
                    run(s + i, q - i, s + i, q - i, style | ORV_MD_LINK, style);
                    i = q;
                    continue;
                }
                // Only the scheme's first letter is consumed. What follows then stands after a
                // letter, so the same address is not tried again.
                pending.add(s + i, 1);
                i++;
                continue;
            }
        }
        if (c == '~' && (flags & ORV_MD_STRIKETHROUGH) && depth < ORV_MD_MAX_DEPTH && i + 1 < n && s[i + 1] == '~') {
            size_t j = i + 2;
            while (j + 1 < n && !(s[j] == '~' && s[j + 1] == '~'))
                j++;
            // Both tildes of the closer must be present and the inside must not be empty, so
            // "~~~~" stays text.
            if (j + 1 < n && j > i + 2) {
                flush(style);
                parse(s + i + 2, j - i - 2, style | ORV_MD_STRIKE, depth + 1);
                i = j + 2;
                continue;
            }
        }
        if ((c == '*' || c == '_') && depth < ORV_MD_MAX_DEPTH) {
            int opens = 1;
            // An underscore opens only if the character before its whole run is no word character,
            // which leaves names like snake_case alone. The look back stops at the start of the
            // slice being parsed.
            if (c == '_') {
                size_t b = i;
                while (b > 0 && s[b - 1] == '_')
                    b--;
                opens = !(b > 0 && is_word((unsigned char)s[b - 1]));
            }
            // The double delimiter is tried first, since a single one would find its closer in the
            // second character and see an empty span. In "**a**" the closer is at 3, the inside is
            // one byte and parsing goes on at 5.
            if (opens && i + 1 < n && s[i + 1] == (char)c) {
                size_t j = closer(s, n, i + 2, (char)c, 2);
                if (j < n && j > i + 2) {
                    flush(style);
                    parse(s + i + 2, j - i - 2, style | ORV_MD_STRONG, depth + 1);
                    i = j + 2;
                    continue;
                }
            }
            // Reached when no strong span was found. For "**a*" the first asterisk has an empty
            // inside and becomes text; the second then opens emphasis around a.
            if (opens) {
                size_t j = closer(s, n, i + 1, c, 1);
                if (j < n && j > i + 1) {
                    flush(style);
                    parse(s + i + 1, j - i - 1, style | ORV_MD_EM, depth + 1);
                    i = j + 1;
                    continue;
                }
            }
        }
        pending.add(s + i, 1);
        i++;
    }
    // Also empties pending at the end of a nested call, so the outer level resumes with a clean
    // buffer.
    flush(style);
}

void parse_inline(const char *s, size_t n, int flags, ORV_MD_RUNS *out)
{
    Inline in;
    in.flags = flags;
    in.out = out;
    in.parse(s, n, 0, 0);
    // One buffer serves all nesting levels of this text and is released once here. The stored runs
    // own separate copies.
    free(in.pending.data);
}

/* One line of the source; s, n lose their leading whitespace under nesting. */
struct Line {
    const char *raw;
    size_t raw_n;
    const char *s;
    size_t n;
    // Width in columns, a tab advancing to the next multiple of 4, whereas removed counts bytes: a
    // single leading tab gives indent 4 and removed 1. Both stay 0 without ORV_MD_NESTING.
    int indent;
    size_t removed;
};

int blank(const Line &l)
{
    for (size_t i = 0; i < l.raw_n; i++)
        if (!is_ws((unsigned char)l.raw[i]))
            return 0;
    return 1;
}

// One to six hashes followed by a space; seven hashes, a tab after them or a lone "#" give 0.
// Without nesting s still has its leading whitespace, so an indented hash is no heading.
int heading_level(const Line &l, int flags)
{
    if (!(flags & ORV_MD_HEADINGS))
        return 0;
    size_t k = 0;
    while (k < l.n && l.s[k] == '#')
        k++;
    return k >= 1 && k <= 6 && k < l.n && l.s[k] == ' ' ? (int)k : 0;
}

/* Splits a row into at most 32 cells: [start, length) pairs. */
size_t split_row(const char *s, size_t n, size_t *starts, size_t *lens)
{
    // One outer pipe on either side is dropped, then the loop runs up to and including b to emit
    // the last cell. "|a|b|" gives the pairs (1, 1) and (3, 1), and an empty row gives one empty
    // cell. Cells are not trimmed here, and those past the limit are ignored.
    size_t a = 0, b = n;
    while (a < b && is_ws((unsigned char)s[a]))
        a++;
    while (b > a && is_ws((unsigned char)s[b - 1]))
        b--;
    if (a < b && s[a] == '|')
        a++;
    if (b > a && s[b - 1] == '|')
        b--;
    size_t count = 0, from = a;
    for (size_t i = a; i <= b && count < ORV_MD_MAX_CELLS; i++) {
        if (i == b || s[i] == '|') {
            starts[count] = from, lens[count] = i - from;
            count++;
            from = i + 1;
        }
    }
    return count;
}

void trim(const char *s, size_t *a, size_t *n)
{
    while (*n && is_ws((unsigned char)s[*a]))
        (*a)++, (*n)--;
    while (*n && is_ws((unsigned char)s[*a + *n - 1]))
        (*n)--;
}

// A cell qualifies with at least one dash and an optional colon at either end. No pipe is
// required, so "---" is a delimiter row of one cell; table_start asks for the pipe in the header
// line.
int delimiter_row(const Line &l)
{
    size_t st[ORV_MD_MAX_CELLS], ln[ORV_MD_MAX_CELLS];
    size_t cells = split_row(l.raw, l.raw_n, st, ln);
    for (size_t c = 0; c < cells; c++) {
        size_t a = st[c], n = ln[c];
        trim(l.raw, &a, &n);
        const char *p = l.raw + a, *e = p + n;
        if (p < e && *p == ':')
            p++;
        const char *d = p;
        while (p < e && *p == '-')
            p++;
        if (p == d)
            return 0;
        if (p < e && *p == ':')
            p++;
        if (p != e)
            return 0;
    }
    return cells > 0;
}

// The line tests look at lines by index and change nothing. Several can be true for one line, so
// the order in which Parser::run asks them decides what the line becomes.
struct Src {
    Line *lines;
    size_t count;
    int flags;
    int nesting() const { return (flags & ORV_MD_NESTING) != 0; }

    int table_start(size_t i) const
    {
        return (flags & ORV_MD_TABLES) && memchr(lines[i].raw, '|', lines[i].raw_n) && i + 1 < count &&
               delimiter_row(lines[i + 1]);
    }
    int rule(size_t i) const
    {
        if (!(flags & ORV_MD_RULES))
            return 0;
        // Whitespace may stand anywhere between the markers, so "- - -" is a rule as well as a
        // bullet line. Parser::run asks for the rule first.
        const Line &l = lines[i];
        char m = 0;
        int k = 0;
        for (size_t j = 0; j < l.raw_n; j++) {
            char c = l.raw[j];
            if (is_ws((unsigned char)c))
                continue;
            if ((c != '*' && c != '-' && c != '_') || (m && c != m))
                return 0;
            m = c, k++;
        }
        return k >= 3;
    }
    size_t fence(size_t i, char *ch) const
    {
        const Line &l = lines[i];
        if (!l.n || (l.s[0] != '`' && l.s[0] != '~'))
            return 0;
        size_t k = 0;
        while (k < l.n && l.s[k] == l.s[0])
            k++;
        *ch = l.s[0];
        // Fewer than three give 0, and ch means something only with a non-zero result. Text after
        // the fence characters is neither checked nor kept.
        return k >= 3 ? k : 0;
    }
    /* Content offset of a bullet item line, or -1. */
    long bullet(size_t i) const
    {
        const Line &l = lines[i];
        if (l.n < 2 || (l.s[0] != '-' && l.s[0] != '*') || !is_ws((unsigned char)l.s[1]))
            return -1;
        size_t p = 2;
        while (p < l.n && is_ws((unsigned char)l.s[p]))
            p++;
        return (long)p;
    }
    long ordered(size_t i, long *number) const
    {
        const Line &l = lines[i];
        size_t p = 0;
        long v = 0;
        while (p < l.n && l.s[p] >= '0' && l.s[p] <= '9') {
            int d = l.s[p] - '0';
            // An overlong number sticks at LONG_MAX and does not overflow, since further digits
            // meet the same test again.
            v = v > (LONG_MAX - d) / 10 ? LONG_MAX : v * 10 + d;
            p++;
        }
        if (p == 0 || p + 1 >= l.n || l.s[p] != '.' || !is_ws((unsigned char)l.s[p + 1]))
            return -1;
        // For "12. x" p is 2 at the dot and 4 at the content, so 4 is returned with 12 in number.
        // The number is written only when the line matches.
        p++;
        while (p < l.n && is_ws((unsigned char)l.s[p]))
            p++;
        if (number)
            *number = v;
        return (long)p;
    }
    // Tells which lines end a paragraph, a list item or a table without a blank line between. It
    // must cover the same forms as Parser::run, or a form left out would be swallowed as
    // continuation text.
    int begins_block(size_t i) const
    {
        const Line &l = lines[i];
        char ch;
        if (!l.raw_n)
            return 0;
        return heading_level(l, flags) || table_start(i) || rule(i) || fence(i, &ch) || (l.n && l.s[0] == '>') ||
               bullet(i) >= 0 || ordered(i, nullptr) >= 0;
    }
};

int add_item(ORV_MD_BLOCK *b, const char *s, size_t n, int flags, int keep)
{
    if (!keep || b->item_count >= ORV_MD_MAX_ITEMS)
        return 0;
    if (grows(b->item_count)) {
        size_t cap = b->item_count ? b->item_count * 2 : 4;
        ORV_MD_RUNS *it = (ORV_MD_RUNS *)realloc(b->items, cap * sizeof *it);
        if (!it)
            return 0;
        b->items = it;
    }
    // The grown array is uninitialised, so the new list is emptied before parse_inline appends to
    // it.
    ORV_MD_RUNS *r = &b->items[b->item_count++];
    r->runs = nullptr, r->count = 0;
    parse_inline(s, n, flags, r);
    return 1;
}

struct Parser {
    Src src;
    ORV_MD_DOC *doc;
    size_t cap = 0;
    // Indents of the lists still open, outermost first. Parser::run drops those a line is not
    // deeper than, and the number left is the block's depth.
    int stack[ORV_MD_MAX_DEPTH];
    int stack_n = 0;
    Buf text;

    int keep() const { return doc->count < ORV_MD_MAX_BLOCKS; }
    // Takes over the block's memory by a plain copy, or frees it when the document is full or
    // cannot grow. Either way the caller must not free it afterwards.
    void push(ORV_MD_BLOCK *b)
    {
        if (!keep()) {
            free_block(b);
            return;
        }
        if (doc->count == cap) {
            size_t c = cap ? cap * 2 : 16;
            ORV_MD_BLOCK *n = (ORV_MD_BLOCK *)realloc(doc->blocks, c * sizeof *n);
            if (!n) {
                free_block(b);
                return;
            }
            doc->blocks = n, cap = c;
        }
        doc->blocks[doc->count++] = *b;
    }
    size_t paragraph(size_t i, ORV_MD_BLOCK *b);
    size_t quote(size_t i, ORV_MD_BLOCK *b);
    size_t code(size_t i, ORV_MD_BLOCK *b, size_t fence_n, char ch);
    size_t list(size_t i, ORV_MD_BLOCK *b, int ordered);
    size_t table(size_t i, ORV_MD_BLOCK *b);
    void run();
};

// Like quote, code, list and table, consumes its lines and returns the index of the next unread
// one. Lines are consumed even when the document is full, so that parsing still reaches the end.
// Line breaks inside the paragraph are kept as line feeds.
size_t Parser::paragraph(size_t i, ORV_MD_BLOCK *b)
{
    b->type = ORV_MD_PARAGRAPH;
    text.reset();
    text.add(src.lines[i].s, src.lines[i].n);
    size_t j = i + 1;
    for (; j < src.count && !blank(src.lines[j]) && !src.begins_block(j); j++) {
        text.add("\n", 1);
        text.add(src.lines[j].s, src.lines[j].n);
    }
    if (keep() && !text.failed)
        parse_inline(text.data, text.len, src.flags, &b->runs);
    return j;
}

size_t Parser::quote(size_t i, ORV_MD_BLOCK *b)
{
    b->type = ORV_MD_QUOTE;
    text.reset();
    size_t j = i;
    // A quote has no continuation lines: a line without '>' ends it. One whitespace character
    // after the marker is removed, and the rest is parsed as inline text only, so a second '>'
    // stays in it.
    for (; j < src.count && src.lines[j].n && src.lines[j].s[0] == '>'; j++) {
        const Line &l = src.lines[j];
        size_t p = 1;
        if (p < l.n && is_ws((unsigned char)l.s[p]))
            p++;
        if (j > i)
            text.add("\n", 1);
        text.add(l.s + p, l.n - p);
    }
    if (keep() && !text.failed)
        parse_inline(text.data ? text.data : "", text.len, src.flags, &b->runs);
    return j;
}

size_t Parser::code(size_t i, ORV_MD_BLOCK *b, size_t fence_n, char ch)
{
    b->type = ORV_MD_CODE_BLOCK;
    text.reset();
    text.add("", 0);
    size_t fence_removed = src.lines[i].removed, j = i + 1;
    for (; j < src.count; j++) {
        const Line &l = src.lines[j];
        size_t k = 0;
        while (k < l.n && l.s[k] == ch)
            k++;
        // Closes on a line starting with at least as many of the same character as the opener, so
        // a block opened with four backticks can show three. Without a closer the block runs to
        // the end of the text.
        if (k >= fence_n)
            break;
        if (j > i + 1)
            text.add("\n", 1);
        // Removes no more indentation than the fence itself had: behind a fence indented by 2
        // spaces, a line with 6 keeps 4.
        size_t skip = src.nesting() ? (l.removed < fence_removed ? l.removed : fence_removed) : 0;
        text.add(l.raw + skip, l.raw_n - skip);
    }
    if (keep() && !text.failed)
        b->code = dup_n(text.data, text.len);
    return j < src.count ? j + 1 : j;
}

size_t Parser::list(size_t i, ORV_MD_BLOCK *b, int ordered)
{
    b->type = ordered ? ORV_MD_ORDERED : ORV_MD_BULLETS;
    int indent = src.lines[i].indent;
    long number = 0;
    // Only nesting records the first number; otherwise start stays 0 and orv_markdown_plain_marker
    // counts from 1.
    if (ordered && src.nesting()) {
        src.ordered(i, &number);
        b->start = number;
    }
    size_t j = i;
    for (;;) {
        const Line &first = src.lines[j];
        // Never -1 here: Parser::run tested the first line, and the check at the foot of the loop
        // tests each later one.
        long content = ordered ? src.ordered(j, nullptr) : src.bullet(j);
        text.reset();
        text.add(first.s + content, first.n - (size_t)content);
        for (j++; j < src.count && !blank(src.lines[j]) && !src.begins_block(j); j++) {
            const Line &l = src.lines[j];
            // A continuation must be indented deeper than the list under nesting, or merely start
            // with whitespace without it. Reading raw[0] is valid because the loop has ruled out
            // blank lines.
            if (src.nesting() ? l.indent <= indent : !is_ws((unsigned char)l.raw[0]))
                break;
            size_t p = 0;
            while (p < l.n && is_ws((unsigned char)l.s[p]))
                p++;
            text.add(" ", 1);
            text.add(l.s + p, l.n - p);
        }
        if (!text.failed)
            add_item(b, text.data, text.len, src.flags, keep());
        if (j >= src.count)
            break;
        // A blank line, another kind of list or, under nesting, another indent ends the block. So
        // "- a", "  - b", "- c" becomes three list blocks with depths 0, 1 and 0.
        int same = ordered ? src.ordered(j, nullptr) >= 0 : src.bullet(j) >= 0;
        if (!same || (src.nesting() && src.lines[j].indent != indent))
            break;
    }
    if (src.nesting() && stack_n < ORV_MD_MAX_DEPTH)
        stack[stack_n++] = indent;
    return j;
}

size_t Parser::table(size_t i, ORV_MD_BLOCK *b)
{
    b->type = ORV_MD_TABLE;
    size_t st[ORV_MD_MAX_CELLS], ln[ORV_MD_MAX_CELLS];
    const Line &head = src.lines[i];
    size_t cols = split_row(head.raw, head.raw_n, st, ln);
    // The header fixes the column count. Longer rows are cut and shorter ones padded with empty
    // items, so an item's row and column follow from its index alone.
    b->columns = cols ? cols : 1;
    if (keep()) {
        b->align = (unsigned char *)calloc(b->columns, 1);
        const Line &d = src.lines[i + 1];
        size_t ds[ORV_MD_MAX_CELLS], dl[ORV_MD_MAX_CELLS];
        size_t dn = split_row(d.raw, d.raw_n, ds, dl);
        for (size_t c = 0; b->align && c < b->columns && c < dn; c++) {
            size_t a = ds[c], n = dl[c];
            trim(d.raw, &a, &n);
            int left = n && d.raw[a] == ':', right = n && d.raw[a + n - 1] == ':';
            // Gives 1 for ":-:", 2 for "--:" and 0 for both ":--" and "--". Columns the delimiter
            // row lacks keep the 0 from calloc.
            b->align[c] = right ? (left ? 1 : 2) : 0;
        }
    }
    size_t j = i;
    for (;;) {
        const Line &l = src.lines[j];
        size_t cells = split_row(l.raw, l.raw_n, st, ln);
        for (size_t c = 0; c < b->columns; c++) {
            size_t a = c < cells ? st[c] : 0, n = c < cells ? ln[c] : 0;
            trim(l.raw, &a, &n);
            add_item(b, l.raw + a, n, src.flags, keep());
        }
        // From the header the step is two, over the delimiter row, then one line at a time.
        j = j == i ? i + 2 : j + 1;
        if (j >= src.count || blank(src.lines[j]) || !memchr(src.lines[j].raw, '|', src.lines[j].raw_n) ||
            src.begins_block(j))
            break;
    }
    return j;
}

void Parser::run()
{
    size_t i = 0;
    while (i < src.count) {
        const Line &l = src.lines[i];
        if (blank(l)) {
            i++;
            continue;
        }
        ORV_MD_BLOCK b;
        memset(&b, 0, sizeof b);
        if (src.nesting()) {
            // Blank lines skip this step, so an indented item after an empty line keeps its depth.
            // Lists at the same indent are dropped too, which makes a following block there a
            // sibling and not a child.
            while (stack_n > 0 && stack[stack_n - 1] >= l.indent)
                stack_n--;
            b.depth = stack_n;
        }
        char ch = 0;
        size_t fence_n = 0;
        long content = 0;
        // The order settles ambiguous lines, as with a rule against a bullet. Each branch moves i
        // on by at least one line, so the loop ends.
        int level = heading_level(l, src.flags);
        if (level) {
            b.type = ORV_MD_HEADING;
            b.level = level;
            size_t p = (size_t)level + 1;
            while (p < l.n && is_ws((unsigned char)l.s[p]))
                p++;
            if (keep())
                parse_inline(l.s + p, l.n - p, src.flags, &b.runs);
            i++;
        } else if (src.table_start(i)) {
            i = table(i, &b);
        } else if (src.rule(i)) {
            b.type = ORV_MD_RULE;
            i++;
        } else if (l.n && l.s[0] == '>') {
            i = quote(i, &b);
        } else if ((fence_n = src.fence(i, &ch)) != 0) {
            i = code(i, &b, fence_n, ch);
        } else if ((content = src.bullet(i)) >= 0) {
            i = list(i, &b, 0);
        } else if ((content = src.ordered(i, nullptr)) >= 0) {
            i = list(i, &b, 1);
        } else {
            i = paragraph(i, &b);
        }
        push(&b);
    }
}

} // namespace

void orv_markdown_parse_ex(const char *text, size_t length, int flags, ORV_MD_DOC *doc)
{
    if (!doc)
        return;
    // Old contents are overwritten without being freed, so a document in use has to go through
    // orv_markdown_free first. It stays empty on null text or when the working memory cannot be
    // had.
    doc->blocks = nullptr;
    doc->count = 0;
    if (!text)
        return;
    // Carriage returns become line feeds; CRLF becomes one.
    char *copy = (char *)malloc(length + 1);
    // Starts at 1 because there is one more line than there are line feeds; this count sizes the
    // line array. "a\r\nb\rc" becomes "a\nb\nc" with 3 lines.
    size_t n = 0, lines = 1;
    if (!copy)
        return;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < length && text[i + 1] == '\n')
                i++;
            c = '\n';
        }
        lines += c == '\n';
        copy[n++] = c;
    }
    copy[n] = 0;
    Line *ls = (Line *)malloc(lines * sizeof(Line));
    if (!ls) {
        free(copy);
        return;
    }
    size_t count = 0, from = 0;
    // Runs to i == n so that the last line is recorded without a line feed behind it. Text ending
    // in one yields a final empty line, which is skipped as blank.
    for (size_t i = 0; i <= n; i++) {
        if (i < n && copy[i] != '\n')
            continue;
        Line &l = ls[count++];
        l.raw = copy + from, l.raw_n = i - from;
        l.s = l.raw, l.n = l.raw_n, l.indent = 0, l.removed = 0;
        if (flags & ORV_MD_NESTING) {
            int col = 0;
            while (l.removed < l.raw_n && is_ws((unsigned char)l.raw[l.removed])) {
                col = l.raw[l.removed] == '\t' ? (col / 4 + 1) * 4 : col + 1;
                l.removed++;
            }
            l.s += l.removed, l.n -= l.removed, l.indent = col;
        }
        from = i + 1;
    }
    Parser p;
    p.src = {ls, count, flags};
    p.doc = doc;
    p.run();
    // The lines point into copy, while the document holds its own duplicates, so both can go once
    // parsing is done.
    free(p.text.data);
    free(ls);
    free(copy);
}

void orv_markdown_parse(const char *text, size_t length, ORV_MD_DOC *doc)
{
    orv_markdown_parse_ex(text, length, 0, doc);
}

void orv_markdown_free(ORV_MD_DOC *doc)
{
    if (!doc || !doc->blocks)
        return;
    for (size_t i = 0; i < doc->count; i++)
        free_block(&doc->blocks[i]);
    free(doc->blocks);
    doc->blocks = nullptr;
    doc->count = 0;
}

// Line feeds to put before a block: none before the first, one before a nested block, two between
// top-level ones. A top-level list after a nested block gets one, as it carries on the outer list.
size_t orv_markdown_plain_sep(const ORV_MD_DOC *doc, size_t index)
{
    if (!doc || index == 0 || index >= doc->count)
        return 0;
    const ORV_MD_BLOCK *b = &doc->blocks[index];
    if (b->depth > 0)
        return 1;
    if (doc->blocks[index - 1].depth <= 0)
        return 2;
    return b->type == ORV_MD_BULLETS || b->type == ORV_MD_ORDERED ? 1 : 2;
}

int orv_markdown_plain_marker(const ORV_MD_BLOCK *block, size_t item_index, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!block || (block->type != ORV_MD_BULLETS && block->type != ORV_MD_ORDERED))
        return 0;
    size_t p = 0;
    // Two spaces per depth level, stopping while there is still room for the terminator.
    for (int d = 0; d < block->depth && p + 2 < size; d++) {
        buffer[p++] = ' ';
        buffer[p++] = ' ';
    }
    buffer[p] = 0;
    int n;
    if (block->type == ORV_MD_BULLETS) {
        n = snprintf(buffer + p, size - p, "- ");
    } else {
        long start = block->start > 0 ? block->start : 1;
        // Added as unsigned because start can be LONG_MAX, where a signed sum would overflow.
        long number = (long)((unsigned long)start + (unsigned long)item_index);
        n = snprintf(buffer + p, size - p, "%ld. ", number);
    }
    size_t total = p + (n > 0 ? (size_t)n : 0);
    // snprintf reports the length it wanted, so the result is cut to what fits: "12. " in a buffer
    // of 4 returns 3.
    return (int)(total > size - 1 ? size - 1 : total);
}

// Copies text only, so styles and link targets vanish from the plain form. The text is never null,
// as add_run refuses such runs.
static void add_runs_text(Buf *out, const ORV_MD_RUNS *r)
{
    for (size_t i = 0; i < r->count; i++)
        out->add(r->runs[i].text, strlen(r->runs[i].text));
}

char *orv_markdown_doc_to_plain(const ORV_MD_DOC *doc, size_t *out_length)
{
    if (out_length)
        *out_length = 0;
    Buf out;
    // Forces an allocation, so an empty or null document gives an empty string the caller frees,
    // and null is left to mean a lack of memory.
    out.add("", 0);
    for (size_t bi = 0; doc && bi < doc->count; bi++) {
        const ORV_MD_BLOCK *b = &doc->blocks[bi];
        for (size_t k = orv_markdown_plain_sep(doc, bi); k > 0; k--)
            out.add("\n", 1);
        switch (b->type) {
        case ORV_MD_CODE_BLOCK:
            if (b->code)
                out.add(b->code, strlen(b->code));
            break;
        case ORV_MD_BULLETS:
        case ORV_MD_ORDERED:
            for (size_t i = 0; i < b->item_count; i++) {
                char m[64];
                if (i)
                    out.add("\n", 1);
                out.add(m, (size_t)orv_markdown_plain_marker(b, i, m, sizeof m));
                add_runs_text(&out, &b->items[i]);
            }
            break;
        case ORV_MD_TABLE:
            for (size_t i = 0; i < b->item_count; i++) {
                // Items lie row by row, so an index divisible by the column count starts a new
                // line. With 2 columns the separators before items 1, 2 and 3 are tab, line feed
                // and tab.
                if (i)
                    out.add(i % b->columns ? "\t" : "\n", 1);
                add_runs_text(&out, &b->items[i]);
            }
            break;
        case ORV_MD_RULE: out.add("---", 3); break;
        default: add_runs_text(&out, &b->runs); break;
        }
    }
    if (out.failed) {
        free(out.data);
        return nullptr;
    }
    if (out_length)
        *out_length = out.len;
    return out.data;
}

// Null comes only from failing to build the output; a parse that ran short of memory shows as
// missing text.
char *orv_markdown_to_plain(const char *text, size_t length, int flags, size_t *out_length)
{
    ORV_MD_DOC doc;
    orv_markdown_parse_ex(text, length, flags, &doc);
    char *plain = orv_markdown_doc_to_plain(&doc, out_length);
    orv_markdown_free(&doc);
    return plain;
}

int orv_markdown_has_markup_ex(const char *text, size_t length, int flags)
{
    if (!text)
        return 0;
    // Escapes are looked for in the source, because parsing drops the backslash and leaves no
    // styled run to find.
    if (flags & ORV_MD_ESCAPES)
        for (size_t i = 0; i + 1 < length; i++)
            if (text[i] == '\\' && is_punct((unsigned char)text[i + 1]))
                return 1;
    ORV_MD_DOC doc;
    orv_markdown_parse_ex(text, length, flags, &doc);
    // Two blocks already count as markup, so "a\n\nb" gives 1 although both are plain, while
    // "a\nb" is one paragraph and gives 0. A lone paragraph counts only if one of its runs has a
    // style.
    int markup = doc.count >= 2 || (doc.count == 1 && doc.blocks[0].type != ORV_MD_PARAGRAPH);
    for (size_t i = 0; !markup && doc.count == 1 && i < doc.blocks[0].runs.count; i++)
        markup = doc.blocks[0].runs.runs[i].style != 0;
    orv_markdown_free(&doc);
    return markup;
}

int orv_markdown_has_markup(const char *text, size_t length)
{
    return orv_markdown_has_markup_ex(text, length, 0);
}
