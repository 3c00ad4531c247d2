/* The metadata record: keyword rules, capture-time rules and time texts. */
#include "meta/metadata.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A fixed ASCII set, so the result does not depend on the locale as isspace would.
inline bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds ASCII letters only. Bytes of accented UTF-8 letters pass unchanged, so such letters match
// only in the same case.
inline unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

bool same_keyword(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (fold((unsigned char)*a) != fold((unsigned char)*b))
            return false;
    // The loop ends when either text does. Both must end together, otherwise "cat" would equal
    // "cats".
    return *a == *b;
}

/* Copies [s, s+n) without surrounding white space, at most 63 bytes; the length. */
size_t trimmed(const char *s, size_t n, char *out)
{
    while (n && is_space((unsigned char)*s))
        s++, n--;
    while (n && is_space((unsigned char)s[n - 1]))
        n--;
    // Cut after the leading space is gone, so that blanks do not use up the 63 bytes.
    if (n > METADATA_KEYWORD_SIZE - 1)
        n = METADATA_KEYWORD_SIZE - 1;
    memcpy(out, s, n);
    out[n] = 0;
    return n;
}

/* Tidy form of a keyword; false when nothing is left. */
bool tidy_keyword(const char *text, char out[METADATA_KEYWORD_SIZE])
{
    char whole[METADATA_KEYWORD_SIZE];
    if (trimmed(text, strlen(text), whole) == 0)
        return false;
    if (!strchr(whole, '|')) {
        memcpy(out, whole, METADATA_KEYWORD_SIZE);
        return true;
    }
    // Trims each level of a hierarchy and drops empty ones, so " a | | b " becomes "a|b". A text
    // made of bars alone leaves nothing and returns false.
    size_t len = 0;
    const char *p = whole;
    while (true) {
        const char *bar = strchr(p, '|');
        size_t n = bar ? (size_t)(bar - p) : strlen(p);
        char level[METADATA_KEYWORD_SIZE];
        size_t ln = trimmed(p, n, level);
        if (ln) {
            /* The joined text never outgrows the trimmed whole, so it fits. */
            if (len)
                out[len++] = '|';
            memcpy(out + len, level, ln);
            len += ln;
        }
        if (!bar)
            break;
        p = bar + 1;
    }
    out[len] = 0;
    return len > 0;
}

// Clamps the stored count to the array, so loops stay inside it even when the record holds a bad
// number.
inline int keyword_count(const METADATA *m)
{
    return m->keyword_count < 0 ? 0 : m->keyword_count > METADATA_MAX_KEYWORDS ? METADATA_MAX_KEYWORDS : m->keyword_count;
}

// The size comes from the array type, so dst cannot be a plain pointer. At most N - 1 bytes of src
// are read, which allows a source without a terminator in that range.
template <size_t N> void copy_text(char (&dst)[N], const char *src)
{
    size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

/* Days from 1970-01-01 of a proleptic Gregorian date (month 1..12). */
int64_t days_from_civil(int64_t y, int m, int d)
{
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369 and
    // day of year 306, so doe is 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment rounds
    // down for negative years, keeping yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. Day 11017 becomes 730485 after the shift, which is era 5 with
// nothing left over, and so 2000-03-01.
void civil_from_days(int64_t z, int64_t *y, int *m, int *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, otherwise the last days of some years would
    // fall into the next one.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, and the year goes up by
    // one for them.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// C++ division rounds towards zero, but times before 1970 need rounding down. Second -1 must fall
// on day -1 with 86399 seconds, giving 23:59:59 on 1969-12-31.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace

void metadata_defaults(METADATA *m)
{
    if (m)
        memset(m, 0, sizeof(*m));
}

// A null record counts as empty. captured_camera is not looked at, as it matters only beside a set
// capture time.
int metadata_is_empty(const METADATA *m)
{
    if (!m)
        return 1;
    return !m->title[0] && !m->caption[0] && !m->artist[0] && !m->copyright[0] && !m->location[0] && !m->city[0] &&
           !m->state[0] && !m->country[0] && m->captured == 0 && m->keyword_count <= 0;
}

int metadata_equal(const METADATA *a, const METADATA *b)
{
    if (!a || !b)
        return 0;
// Bounded by the field size, so a field filled to its last byte is not read past its end.
#define SAME(f) (strncmp(a->f, b->f, sizeof(a->f)) == 0)
    if (!SAME(title) || !SAME(caption) || !SAME(artist) || !SAME(copyright) || !SAME(location) || !SAME(city) ||
        !SAME(state) || !SAME(country))
        return 0;
#undef SAME
    // The counts must match before the loop, which uses the count of a for both records. Keywords
    // are then compared by exact case and order, unlike in metadata_find_keyword.
    if (a->captured != b->captured || a->captured_camera != b->captured_camera || a->keyword_count != b->keyword_count)
        return 0;
    for (int i = 0; i < keyword_count(a); i++)
        if (strncmp(a->keywords[i], b->keywords[i], METADATA_KEYWORD_SIZE) != 0)
            return 0;
    return 1;
}

// The text is tidied first, so " Cat " finds a stored "cat".
int metadata_find_keyword(const METADATA *m, const char *text)
{
    char k[METADATA_KEYWORD_SIZE];
    if (!m || !text || !tidy_keyword(text, k))
        return -1;
    for (int i = 0; i < keyword_count(m); i++)
        if (same_keyword(m->keywords[i], k))
            return i;
    return -1;
}

int metadata_add_keyword(METADATA *m, const char *text)
{
    if (!m || !text)
        return 0;
    if (m->keyword_count < 0)
        m->keyword_count = 0;
    char k[METADATA_KEYWORD_SIZE];
    // tidy_keyword must run before the search because it fills k. A full list, a blank text and a
    // keyword already present all return 0, and the spelling stored first is kept.
    if (m->keyword_count >= METADATA_MAX_KEYWORDS || !tidy_keyword(text, k) || metadata_find_keyword(m, k) >= 0)
        return 0;
    memcpy(m->keywords[m->keyword_count++], k, METADATA_KEYWORD_SIZE);
    return 1;
}

int metadata_remove_keyword(METADATA *m, int index)
{
    if (!m || index < 0 || index >= keyword_count(m))
        return 0;
    int n = keyword_count(m);
    // The rows overlap, so memmove is required. With five keywords, removing index 1 moves 5 - 1 -
    // 1 = 3 rows, and removing the last one moves none.
    memmove(m->keywords[index], m->keywords[index + 1], (size_t)(n - index - 1) * METADATA_KEYWORD_SIZE);
    memset(m->keywords[n - 1], 0, METADATA_KEYWORD_SIZE);
    m->keyword_count = n - 1;
    return 1;
}

int metadata_set_keyword_list(METADATA *m, const char *text)
{
    if (!m || !text)
        return 0;
    // The old list is wiped before text is read, so text must not point into this record. A null
    // text leaves the list alone, while an empty one clears it.
    m->keyword_count = 0;
    memset(m->keywords, 0, sizeof(m->keywords));
    int added = 0;
    const char *p = text;
    while (true) {
        // Commas and semicolons both separate keywords, while a bar stays inside one: "sea, Sea;
        // a|b" adds two, sea and a|b.
        size_t n = strcspn(p, ",;");
        char piece[METADATA_KEYWORD_SIZE];
        if (trimmed(p, n, piece))
            added += metadata_add_keyword(m, piece);
        if (!p[n])
            break;
        p += n + 1;
    }
    return added;
}

char *metadata_keyword_list(const METADATA *m, char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    buf[0] = 0;
    if (!m)
        return buf;
    size_t len = 0;
    for (int i = 0; i < keyword_count(m); i++) {
        const char *sep = i ? ", " : "";
        size_t need = strlen(sep) + strnlen(m->keywords[i], METADATA_KEYWORD_SIZE - 1);
        // Only whole keywords are written, with one byte kept for the terminator. For "sea" and
        // "beach" in 10 bytes the second needs 3 + 7 + 1 = 11, so the result is "sea". The list
        // stops there, even if a later keyword would fit.
        if (len + need + 1 > size)
            break;
        len += (size_t)snprintf(buf + len, size - len, "%s%.*s", sep, METADATA_KEYWORD_SIZE - 1, m->keywords[i]);
    }
    return buf;
}

// Splits hierarchies into single levels and lists each once, ignoring case: "places|Rome" and
// "rome" give places and Rome. Levels past max are left out.
int metadata_flat_keywords(const METADATA *m, char (*out)[METADATA_KEYWORD_SIZE], int max)
{
    if (!m || !out || max <= 0)
        return 0;
    int n = 0;
    for (int i = 0; i < keyword_count(m); i++) {
        const char *p = m->keywords[i];
        size_t left = strnlen(p, METADATA_KEYWORD_SIZE);
        while (true) {
            const char *bar = (const char *)memchr(p, '|', left);
            size_t len = bar ? (size_t)(bar - p) : left;
            char level[METADATA_KEYWORD_SIZE];
            if (trimmed(p, len, level) && n < max) {
                bool seen = false;
                for (int k = 0; k < n && !seen; k++)
                    seen = same_keyword(out[k], level);
                if (!seen)
                    memcpy(out[n++], level, METADATA_KEYWORD_SIZE);
            }
            if (!bar)
                break;
            // left must shrink by the level and its bar together, since memchr relies on it to
            // stay within the keyword.
            left -= len + 1;
            p = bar + 1;
        }
    }
    return n;
}

int metadata_has_hierarchy(const METADATA *m)
{
    if (!m)
        return 0;
    for (int i = 0; i < keyword_count(m); i++)
        if (memchr(m->keywords[i], '|', strnlen(m->keywords[i], METADATA_KEYWORD_SIZE)))
            return 1;
    return 0;
}

// A captured value of 0 means no correction, so the file's own time is used.
int64_t metadata_capture_time(const METADATA *m, int64_t file_time)
{
    return m && m->captured ? m->captured : file_time;
}

void metadata_set_capture_time(METADATA *m, int64_t file_time, int64_t new_time)
{
    if (!m)
        return;
    // A corrected time is stored along with the file time it replaced. Setting 0 or the file time
    // itself removes the correction, so an unchanged time is not kept as an edit.
    if (new_time != 0 && new_time != file_time) {
        m->captured = new_time;
        m->captured_camera = file_time;
    } else {
        m->captured = 0;
        m->captured_camera = 0;
    }
}

int metadata_time_to_iso(int64_t t, char *buf, size_t size)
{
    // The text takes 20 characters, as in "1970-01-01T00:00:00Z", plus the terminator.
    if (!buf || size <= 20)
        return -1;
    int64_t days = floor_div(t, 86400), secs = t - days * 86400, y;
    int mo, d;
    civil_from_days(days, &y, &mo, &d);
    snprintf(buf, size, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)y, mo, d, (int)(secs / 3600),
             (int)(secs / 60 % 60), (int)(secs % 60));
    return 0;
}

int metadata_time_from_iso(const char *text, int64_t *out)
{
    if (!text || !out)
        return -1;
    int y, mo, d, h, mi, s, n = -1;
    char z = 0;
    // %n is not counted among the 7 conversions, so n is tested separately; it shows that the text
    // ends right after the Z.
    if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &n) != 7 || n < 0 ||
        text[n] != 0 || z != 'Z')
        return -1;
    static const int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // %2d also accepts a sign, so negative parts are refused here. Second 60 is allowed for leap
    // seconds and comes out as the first second of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60)
        return -1;
    /* February 29 of a common year is the day after February 28. */
    *out = (days_from_civil(y, mo, 1) + d - 1) * 86400 + h * 3600 + mi * 60 + s;
    return 0;
}

int metadata_time_to_local_iso(int64_t t, char *buf, size_t size)
{
    // An offset such as "+02:00" replaces the Z, making 25 characters plus the terminator.
    if (!buf || size <= 25)
        return -1;
    time_t tt = (time_t)t;
    struct tm lt;
    if (!localtime_r(&tt, &lt))
        return -1;
    // Reading the local clock fields as if they were UTC and subtracting the true time gives the
    // zone offset, daylight time included. At time 0 in a zone one hour ahead the clock shows
    // 01:00, so the offset is 3600 and prints as "+01:00".
    int64_t as_utc = days_from_civil((int64_t)lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) * 86400 +
                     lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
    int64_t off = as_utc - t;
    // The sign is taken off first so that hours and minutes are both positive: -12600 prints as
    // "-03:30".
    char sign = off >= 0 ? '+' : '-';
    if (off < 0)
        off = -off;
    snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, sign, (int)(off / 3600), (int)(off / 60 % 60));
    return 0;
}

int metadata_time_from_local(const char *text, int64_t *out)
{
    if (!text || !out)
        return -1;
    int y, mo, d, h, mi, s = 0, n = -1;
    // Tries the form with seconds, then the one without. The space before %n skips trailing
    // blanks, and anything left after them is refused below, as in "12:30:xx".
    int got = sscanf(text, " %4d-%2d-%2d %2d:%2d:%2d %n", &y, &mo, &d, &h, &mi, &s, &n);
    if (got != 6) {
        s = 0;
        n = -1;
        got = sscanf(text, " %4d-%2d-%2d %2d:%2d %n", &y, &mo, &d, &h, &mi, &n);
        if (got != 5)
            return -1;
    }
    if (n < 0 || text[n] != 0)
        return -1;
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Lets mktime work out whether daylight time applies on that date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // mktime turns an impossible date into a real one, such as February 30 into a day in March, so
    // a changed day or month shows that the input was wrong.
    if (t == (time_t)-1 || tm.tm_mday != d || tm.tm_mon != mo - 1)
        return -1;
    *out = (int64_t)t;
    return 0;
}

// Reads a shift as hours with optional minutes and seconds: "2" is 7200 and "-0:00:30" is -30.
int metadata_parse_shift(const char *text, int64_t *out)
{
    if (!text || !out)
        return -1;
    const char *p = text;
    while (*p == ' ')
        p++;
    int sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    int64_t hours = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        // Five digits at most, which keeps the sum far from overflow.
        if (++digits > 5)
            return -1;
        hours = hours * 10 + (*p++ - '0');
    }
    if (digits == 0)
        return -1;
    int parts[2] = {0, 0};
    for (int k = 0; k < 2 && *p == ':'; k++) {
        // The first digit is tested before the second is read, so a text that ends after the colon
        // is not read past its terminator.
        if (!(p[1] >= '0' && p[1] <= '5') || !(p[2] >= '0' && p[2] <= '9'))
            return -1;
        parts[k] = (p[1] - '0') * 10 + (p[2] - '0');
        p += 3;
    }
    while (*p == ' ')
        p++;
    if (*p)
        return -1;
    // The sign covers the whole sum, so "-1:30" is -(3600 + 1800) = -5400.
    int64_t v = sign * (hours * 3600 + parts[0] * 60 + parts[1]);
    *out = v;
    // A shift of zero is reported as -1, though *out has been set to 0 by then.
    return v == 0 ? -1 : 0;
}

int metadata_fill_empty(METADATA *m, const METADATA *src)
{
    if (!m || !src)
        return 0;
    int filled = 0;
    // The three arrays run in parallel, so a new text field must be added to all of them in the
    // same place and to the loop count.
    char *dst_texts[] = {m->title, m->caption, m->artist, m->copyright, m->location, m->city, m->state, m->country};
    const char *src_texts[] = {src->title,    src->caption, src->artist, src->copyright,
                               src->location, src->city,    src->state,  src->country};
    const size_t sizes[] = {sizeof(m->title),    sizeof(m->caption), sizeof(m->artist), sizeof(m->copyright),
                            sizeof(m->location), sizeof(m->city),    sizeof(m->state),  sizeof(m->country)};
    for (int i = 0; i < 8; i++) {
        if (dst_texts[i][0] || !src_texts[i][0])
            continue;
        size_t n = strnlen(src_texts[i], sizes[i] - 1);
        memcpy(dst_texts[i], src_texts[i], n);
        dst_texts[i][n] = 0;
        filled++;
    }
    // Keyword lists are not merged: the source's list is taken only when the record has none, and
    // it counts as one filled field however long it is.
    if (m->keyword_count <= 0 && src->keyword_count > 0) {
        for (int i = 0; i < keyword_count(src); i++) {
            char k[METADATA_KEYWORD_SIZE];
            // metadata_add_keyword expects terminated text, which this copy ensures.
            copy_text(k, src->keywords[i]);
            metadata_add_keyword(m, k);
        }
        filled++;
    }
    return filled;
}
