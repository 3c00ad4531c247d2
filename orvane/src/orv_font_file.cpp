/* Font files: styled siblings are found by the naming habits of font
   families (DejaVuSans-Bold.ttf, Arialbd.ttf, ...). */
#include "orv_font_file.h"

#include <string.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Only the first match is stripped, so "-Regular" stands before "Regular"; otherwise
// "Sans-Regular" would leave "Sans-" as the stem.
const char *const style_words[] = {"-BoldOblique", "-BoldItalic", "-Regular", "-Oblique", "-Italic",
                                   "-Roman",       "-Bold",       "-Book",    "Regular"};
// Each list runs in order of preference and ends with a null pointer, which stops the search loop.
const char *const both_tails[] = {"-BoldItalic", "-BoldOblique", "BoldItalic", "BoldOblique", "bi", "z", nullptr};
const char *const italic_tails[] = {"-Italic", "-Oblique", "Italic", "Oblique", "i", nullptr};
const char *const bold_tails[] = {"-Bold", "Bold", "bd", "b", nullptr};

constexpr size_t PATH_CAP = 4096;

} // namespace

extern "C" int orv_font_file_is_font(const char *name)
{
    if (!name)
        return 0;
    size_t len = strlen(name);
    if (len <= 3)
        return 0;
    // The length check above keeps this pointer inside the name.
    const char *tail = name + len - 4;
    return strcasecmp(tail, ".ttf") == 0 || strcasecmp(tail, ".otf") == 0 || strcasecmp(tail, ".ttc") == 0;
}

extern "C" int orv_font_file_style(const char *path, int bold, int italic, char *out, size_t size)
{
    if (!path || !*path || !out || size == 0 || (!bold && !italic))
        return 0;
    const char *ext = strrchr(path, '.');
    const char *fname = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            fname = p + 1;
    // A last dot before the file name belongs to a folder, as in "fonts.d/Arial", and is no
    // extension.
    if (!ext || ext < fname || !orv_font_file_is_font(path))
        return 0;
    size_t fname_at = (size_t)(fname - path);
    std::string stem(path, (size_t)(ext - path));
    if (stem.size() >= PATH_CAP)
        return 0;
    for (const char *word : style_words) {
        size_t wl = strlen(word);
        // The comparison with fname_at leaves at least one character of the file name, so
        // "/f/-Bold.ttf" keeps its stem.
        if (wl < stem.size() && stem.size() - wl > fname_at && strcasecmp(stem.c_str() + stem.size() - wl, word) == 0) {
            stem.resize(stem.size() - wl);
            break;
        }
    }
    const char *const *tails = bold && italic ? both_tails : bold ? bold_tails : italic_tails;
    for (; *tails; tails++) {
        // For italic, "/f/DejaVuSans-Bold.ttf" gives "/f/DejaVuSans-Italic.ttf", then
        // "/f/DejaVuSans-Oblique.ttf"; the extension keeps its letter case.
        std::string candidate = stem + *tails + ext;
        struct stat st;
        // The input file never counts as its own sibling.
        if (candidate.size() >= PATH_CAP || candidate == path || stat(candidate.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        // An existing sibling too long for the buffer ends the search, with out untouched.
        if (candidate.size() >= size)
            return 0;
        memcpy(out, candidate.c_str(), candidate.size() + 1);
        return 1;
    }
    return 0;
}
