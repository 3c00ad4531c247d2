/*
 * Maps a path's extension to a format code and builds a file-dialog style pattern string from the
 * same table, so one row serves lookup, enumeration and patterns alike. Lookups only read constant
 * data. The pattern text sits in a shared static buffer, filled on the first request and unchanged
 * afterwards.
 */
#include "raw/img_formats.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

namespace {

struct FormatRow {
    const char *ext;
    // Handed back as is by img_format_of, so it must agree with the IMG_FORMAT constants callers
    // compare against.
    int code;
};

/* Order matters: rows are handed out by index and the pattern list follows it. */
const FormatRow format_table[] = {
    {"cr2", 1},  {"cr3", 1},  {"crw", 1},  {"nef", 1},  {"nrw", 1},  {"arw", 1},   {"arq", 1},
    {"srf", 1},  {"sr2", 1},  {"dng", 1},  {"orf", 1},  {"ori", 1},  {"raf", 1},   {"rw2", 1},
    {"rwl", 1},  {"raw", 1},  {"pef", 1},  {"ptx", 1},  {"srw", 1},  {"mrw", 1},   {"erf", 1},
    {"x3f", 1},  {"dcr", 1},  {"kdc", 1},  {"k25", 1},  {"kc2", 1},  {"dc2", 1},   {"mos", 1},
    {"iiq", 1},  {"cap", 1},  {"mef", 1},  {"3fr", 1},  {"fff", 1},  {"sti", 1},   {"bay", 1},
    {"bmq", 1},  {"cs1", 1},  {"drf", 1},  {"dsc", 1},  {"mdc", 1},  {"obm", 1},   {"pxn", 1},
    {"qtk", 1},  {"rdc", 1},  {"rwz", 1},  {"cine", 1}, {"jpg", 2},  {"jpeg", 2},  {"png", 3},
    {"tif", 4},  {"tiff", 4}, {"webp", 5}, {"bmp", 6},  {"tga", 7},  {"pcx", 8},   {"fits", 9},
    {"fit", 9},  {"fts", 9},
};

constexpr int format_rows = (int)(sizeof format_table / sizeof format_table[0]);
static_assert(format_rows == 58, "the extension table has 58 rows");

char pattern_text[2048];
std::once_flag patterns_once;

/* "*.cr2;*.CR2;...;*": every extension in both cases, then anything. */
void build_patterns()
{
    size_t len = 0;
    pattern_text[0] = '\0';
    for (const FormatRow &row : format_table) {
        // Leaves at least 16 bytes spare, enough for the closing star.
        if (len >= 2032)
            break;
        char upper[16];
        size_t n = 0;
        for (; row.ext[n] && n < 15; n++)
            upper[n] = (char)((row.ext[n] >= 'a' && row.ext[n] <= 'z') ? row.ext[n] - 32 : row.ext[n]);
        upper[n] = '\0';
        int w = snprintf(pattern_text + len, sizeof pattern_text - len, "*.%s;*.%s;", row.ext, upper);
        // snprintf returns the full length wanted, so a cut-off entry is caught here; len stays
        // put and the final star overwrites the fragment.
        if (w < 0 || (size_t)w >= sizeof pattern_text - len)
            break;
        len += (size_t)w;
    }
    snprintf(pattern_text + len, sizeof pattern_text - len, "*");
}

} // namespace

int img_format_of(const char *path)
{
    if (!path)
        return IMG_FORMAT_UNKNOWN;
    // The last dot decides: "m31.tar.FITS" gives "FITS", which matches "fits" without regard to
    // case and yields 9. A trailing dot leaves an empty extension, which matches no row.
    const char *dot = strrchr(path, '.');
    if (!dot)
        return IMG_FORMAT_UNKNOWN;
    const char *ext = dot + 1;
    /* A dot inside a folder name is not an extension. */
    if (strchr(ext, '/'))
        return IMG_FORMAT_UNKNOWN;
    for (const FormatRow &row : format_table)
        if (strcasecmp(ext, row.ext) == 0)
            return row.code;
    return IMG_FORMAT_UNKNOWN;
}

int img_format_is_raw(int format)
{
    return format == IMG_FORMAT_RAW ? 1 : 0;
}

int img_format_count(void)
{
    return format_rows;
}

// Valid indexes run from 0 to img_format_count() - 1; the returned string is static and must not
// be freed.
const char *img_format_extension(int index)
{
    if (index < 0 || index >= format_rows)
        return NULL;
    return format_table[index].ext;
}

const char *img_format_patterns(void)
{
    // Built once: the first callers may come from several threads at once.
    std::call_once(patterns_once, build_patterns);
    return pattern_text;
}
