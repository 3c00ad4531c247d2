/*
 * Decides whether LibRaw's camera list names a camera, and measures the black level from the
 * masked pixels at the frame's border. For the first, each list entry loses its make and is split
 * into alternatives, which are compared with the model without regard to case or blanks. For the
 * second, the left strip is tried first and the top strip only when the left is too narrow or
 * gives no result. Both strips go through one routine that averages each line, drops outlying
 * lines and then averages per colour. Nothing is kept between calls.
 */
#include "raw/raw_probe.h"

#include <libraw/libraw.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orv_log.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Lowers ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged: "A7 III" becomes "a7iii".
std::string squeeze_lower(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (!is_blank(c))
            out += (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return out;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        b++;
    while (e > b && is_blank(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

/* A list piece such as "9000D", "A7 III" or "K2000/K-m" against the model. */
bool piece_matches(const std::string &raw_piece, const std::string &model_key)
{
    std::string piece = trim(raw_piece);
    if (piece.empty())
        return false;
    if (squeeze_lower(piece) == model_key)
        return true;
    // Slash alternatives are looked for in the first word alone, and the rest of the piece belongs
    // to each of them: "A1/A2 Pro" is tried as "A1 Pro" and "A2 Pro".
    size_t blank = piece.find(' ');
    std::string word = piece.substr(0, blank);
    if (word.find('/') == std::string::npos)
        return false;
    std::string rest = blank == std::string::npos ? "" : piece.substr(blank);
    size_t start = 0;
    // start equals word.size() when the word ends in a slash; substr then yields an empty part
    // instead of throwing.
    while (start <= word.size()) {
        size_t slash = word.find('/', start);
        std::string part = word.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
        std::string candidate = part + rest;
        if (candidate.size() < 160 && squeeze_lower(candidate) == model_key)
            return true;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return false;
}

// model_key must be squeeze_lower(model). Tries the plain names first, then the text in brackets,
// then each name before the bracket.
bool entry_matches(const char *entry, const char *make, size_t make_len, const char *model,
                   const std::string &model_key)
{
    const char *text = entry;
    if (make_len && strncasecmp(entry, make, make_len) == 0) {
        text = entry + make_len;
        while (is_blank(*text))
            text++;
    }
    if (strcasecmp(text, model) == 0 || strcasecmp(entry, model) == 0)
        return true;
    std::string t(text);
    size_t open = t.find('(');
    // For "EOS 100D (Rebel SL1)" this tries "Rebel SL1" and leaves "EOS 100D " as the head.
    // Without a closing bracket only the head is tried.
    if (open != std::string::npos) {
        size_t close = t.find(')', open + 1);
        if (close != std::string::npos &&
            piece_matches(t.substr(open + 1, close - open - 1), model_key))
            return true;
    }
    std::string head = t.substr(0, open);
    size_t start = 0;
    for (;;) {
        // A slash with blanks around it separates whole names, while a bare slash inside a word is
        // left to piece_matches.
        size_t sep = head.find(" / ", start);
        if (piece_matches(head.substr(start, sep == std::string::npos ? std::string::npos
                                                                       : sep - start),
                          model_key))
            return true;
        if (sep == std::string::npos)
            return false;
        start = sep + 3;
    }
}

// The word holds sixteen 2-bit colour indices, for 8 rows of 2 columns. Row 1, column 1 gives a
// shift of ((2 | 1) << 1) = 6, so bits 6 and 7; row 8 wraps round to row 0.
inline int site_colour(uint32_t filters, uint32_t row, uint32_t col)
{
    return (int)((filters >> ((((row << 1) & 14u) | (col & 1u)) << 1)) & 3u);
}

/* Mean level per colour of a masked strip. `left` says whether lines are
   raw columns (left strip) or raw rows (top strip). */
bool measure_strip(const uint16_t *raw, size_t row_len, bool left, uint32_t margin,
                   uint32_t first, uint32_t end, uint32_t filters, float out[4])
{
    // Tested before the subtraction, which is unsigned and would wrap. The outermost 8 lines are
    // left out of the measurement.
    if (margin <= 8 || end <= first)
        return false;
    const uint32_t lines = margin - 8;
    if (lines <= 15)
        return false;
    const uint32_t n = end - first;
    std::vector<double> sums, means, sorted;
    try {
        sums.assign((size_t)lines * 4, 0.0);
        means.assign(lines, 0.0);
        // Room for the lines of either parity, so the push_back calls below, which stand outside
        // the try, never allocate.
        sorted.reserve(lines / 2 + 1);
    } catch (const std::bad_alloc &) {
        orv_log(LOG_ERR, "no memory to measure a masked strip of %u lines", lines);
        return false;
    }
    if (left) {
        for (uint32_t pos = first; pos < end; pos++) {
            const uint16_t *row = raw + (size_t)pos * row_len;
            for (uint32_t l = 0; l < lines; l++)
                sums[(size_t)l * 4 + site_colour(filters, pos, l + 8)] += row[l + 8];
        }
    } else {
        for (uint32_t l = 0; l < lines; l++) {
            const uint16_t *row = raw + (size_t)(l + 8) * row_len;
            double *s = &sums[(size_t)l * 4];
            for (uint32_t pos = first; pos < end; pos++)
                s[site_colour(filters, l + 8, pos)] += row[pos];
        }
    }
    for (uint32_t l = 0; l < lines; l++) {
        const double *s = &sums[(size_t)l * 4];
        means[l] = (s[0] + s[1] + s[2] + s[3]) / n;
    }
    // Even and odd lines get a median each, because neighbouring lines of a colour mosaic can hold
    // different colours at different levels. Neither list is empty, as there are at least 16
    // lines.
    double median[2];
    for (int parity = 0; parity < 2; parity++) {
        sorted.clear();
        for (uint32_t l = (uint32_t)parity; l < lines; l += 2)
            sorted.push_back(means[l]);
        std::sort(sorted.begin(), sorted.end());
        median[parity] = sorted[sorted.size() / 2];
    }
    // Walks outwards from the edge next to the visible picture, dropping lines more than 4 above
    // their median. With a median of 512, a line at 517 is dropped and one at 516 ends the walk.
    uint32_t remaining = lines;
    while (remaining > 0 && means[remaining - 1] > median[(remaining - 1) % 2] + 4.0)
        remaining--;
    const uint32_t lit = lines - remaining;
    // The loop below also leaves out the last 4 remaining lines, so this keeps its unsigned bound
    // from wrapping.
    if (remaining <= 4)
        return false;
    double total[4] = {0, 0, 0, 0};
    uint64_t count[4] = {0, 0, 0, 0};
    uint32_t kept = 0;
    for (uint32_t l = 0; l < remaining - 4; l++) {
        double d = means[l] - median[l % 2];
        if (d < -4.0 || d > 4.0)
            continue;
        kept++;
        for (int c = 0; c < 4; c++)
            total[c] += sums[(size_t)l * 4 + c];
        // Takes the colours along a line to repeat every two sites: with n = 5, the colour at
        // first has 3 sites and the next one 2. When both are the same colour, the two additions
        // still sum to n.
        uint32_t line = l + 8;
        int c_first = left ? site_colour(filters, first, line) : site_colour(filters, line, first);
        int c_second =
            left ? site_colour(filters, first + 1, line) : site_colour(filters, line, first + 1);
        count[c_first] += (n + 1) / 2;
        count[c_second] += n / 2;
    }
    if (kept < 16)
        return false;
    // Avoids a division by zero; a layout that uses fewer than four colour indices therefore gives
    // no result.
    for (int c = 0; c < 4; c++)
        if (count[c] == 0)
            return false;
    for (int c = 0; c < 4; c++)
        out[c] = (float)(total[c] / (double)count[c]);
    orv_log(LOG_DEBUG, "%s strip: %u of %u lines kept, %u lit at the inner end",
            left ? "left" : "top", kept, lines, lit);
    return true;
}

} // namespace

int raw_probe_model_known(const char *make, const char *model)
{
    if (!model || !model[0])
        return 0;
    const char **list = libraw_cameraList();
    if (!list)
        return 0;
    const int count = libraw_cameraCount();
    const size_t make_len = make ? strlen(make) : 0;
    // The strings may throw when memory runs out. Catching it here keeps exceptions from crossing
    // the C interface, and the camera then counts as not named.
    try {
        const std::string model_key = squeeze_lower(model);
        for (int i = 0; i < count; i++)
            if (list[i] && entry_matches(list[i], make, make_len, model, model_key))
                return 1;
    } catch (const std::exception &) {
        return 0;
    }
    return 0;
}

int raw_probe_estimate_black(const uint16_t *raw, size_t row_len, uint32_t raw_width,
                             uint32_t raw_height, uint32_t left_margin, uint32_t top_margin,
                             uint32_t visible_width, uint32_t visible_height, uint32_t filters,
                             float out[4])
{
    if (!raw || row_len == 0 || !out)
        return 0;
    /* Margins or a pitch that do not fit the frame would read outside it. */
    if (row_len < raw_width || left_margin > raw_width || top_margin > raw_height)
        return 0;
    // Measured into a local array and copied only on success, which leaves out untouched when both
    // strips fail.
    float level[4];
    if (left_margin > 27) {
        // Added in 64 bits so that the sum cannot wrap, then clamped to the frame so that no row
        // past its end is read.
        uint32_t end = (uint32_t)std::min<uint64_t>(raw_height, (uint64_t)top_margin + visible_height);
        if (measure_strip(raw, row_len, true, left_margin, top_margin, end, filters, level)) {
            orv_log(LOG_DEBUG, "black level from the left masked strip: %.1f %.1f %.1f %.1f",
                    level[0], level[1], level[2], level[3]);
            memcpy(out, level, sizeof level);
            return 1;
        }
    }
    if (top_margin > 27) {
        uint32_t end = (uint32_t)std::min<uint64_t>(raw_width, (uint64_t)left_margin + visible_width);
        if (measure_strip(raw, row_len, false, top_margin, left_margin, end, filters, level)) {
            orv_log(LOG_DEBUG, "black level from the top masked strip: %.1f %.1f %.1f %.1f",
                    level[0], level[1], level[2], level[3]);
            memcpy(out, level, sizeof level);
            return 1;
        }
    }
    return 0;
}
