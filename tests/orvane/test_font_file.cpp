/*
 * Checks two library calls: one that tells from a name whether it is a font file, and one that
 * finds the bold or italic sibling of a given font on disk. The sibling tests need real directory
 * entries, so a temporary folder is filled with empty files first and deleted when the test's
 * helper object goes out of scope. Each table row then names a starting font, the wanted style and
 * the expected sibling, or null when the call must return 0. The last checks cover unusable
 * arguments and the exact buffer size at which a found path fits.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "orv_font_file.h"

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orv_font_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    // Leaves an empty file behind; the lookup's answers here therefore depend on names and file
    // kinds, not on font data.
    void touch(const std::string &name) const
    {
        FILE *f = fopen((*this / name).c_str(), "wb");
        if (f)
            fclose(f);
    }
};

} // namespace

TEST(FontFile, IsFont)
{
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"a.ttf", 1},  {"A.TTF", 1},     {"x/y.Otf", 1}, {"c.ttc", 1},  {".ttf", 1},  {"ttf", 0},
        {"a.tt", 0},   {"a.ttf.txt", 0}, {"readme", 0},  {"a.woff", 0}, {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orv_font_file_is_font(c.name), c.want) << c.name;
    EXPECT_EQ(orv_font_file_is_font(nullptr), 0);
}

TEST(FontFile, StyledSiblings)
{
    TempDir t;
    for (const char *f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "Arial-Regular.ttf",
                          "Arialz.ttf", "Arialbd.TTF", "Noto-BoldItalic.otf", "Noto.otf", "Fam-Regular.ttf",
                          "Fam-RegularBold.ttf", "Book-Bold.ttf", "-Bold.ttf"})
        t.touch(f);
    // The name is exactly what a bold lookup for Dir.ttf would want, so only the check for a
    // regular file can turn it down.
    mkdir((t / "Dir-Bold.ttf").c_str(), 0755);
    t.touch("Dir.ttf");
    // A row reads as follows: for DejaVuSans-Oblique.ttf with bold set, the style word is cut to
    // leave DejaVuSans, and the bold tail then gives DejaVuSans-Bold.ttf.
    struct Case {
        const char *font;
        int bold, italic;
        const char *want; // null: none
    } cases[] = {
        {"DejaVuSans.ttf", 1, 0, "DejaVuSans-Bold.ttf"},
        {"DejaVuSans.ttf", 0, 1, "DejaVuSans-Oblique.ttf"},
        {"DejaVuSans-Bold.ttf", 1, 0, nullptr},            // the given file itself is no answer
        {"DejaVuSans-Oblique.ttf", 1, 0, "DejaVuSans-Bold.ttf"},
        {"Arial-Regular.ttf", 1, 1, "Arialz.ttf"},          // after the five earlier tails
        {"Arial-Regular.ttf", 1, 0, nullptr},               // Arialbd.TTF: the extension is the given one
        {"Noto.otf", 1, 1, "Noto-BoldItalic.otf"},
        {"Fam-Regular.ttf", 1, 0, nullptr},                 // one word is cut: never "Fam-RegularBold"
        {"Book.ttf", 1, 0, "Book-Bold.ttf"},                // "Book" alone is the family, not a style
        {"-Bold.ttf", 1, 0, nullptr},                       // a cut must leave part of the name
        {"Dir.ttf", 1, 0, nullptr},                         // folders are no fonts
        {"DejaVuSans.ttf", 0, 0, nullptr},
    };
    t.touch("Book.ttf");
    for (const Case &c : cases) {
        char out[4096] = "";
        int got = orv_font_file_style((t / c.font).c_str(), c.bold, c.italic, out, sizeof out);
        SCOPED_TRACE(std::string(c.font) + " bold " + std::to_string(c.bold) + " italic " + std::to_string(c.italic));
        EXPECT_EQ(got, c.want ? 1 : 0) << out;
        if (c.want) {
            EXPECT_EQ(std::string(out), t / c.want);
        }
    }
    char out[4096];
    // No extension in the file name, only in a folder name.
    EXPECT_EQ(orv_font_file_style("/f.ttf/DejaVuSans", 1, 0, out, sizeof out), 0);
    EXPECT_EQ(orv_font_file_style((t / "notes.txt").c_str(), 1, 0, out, sizeof out), 0);
    EXPECT_EQ(orv_font_file_style("", 1, 0, out, sizeof out), 0);
    EXPECT_EQ(orv_font_file_style(nullptr, 1, 0, out, sizeof out), 0);
    EXPECT_EQ(orv_font_file_style((t / "DejaVuSans.ttf").c_str(), 1, 0, nullptr, 10), 0);
    // Found but too long for the buffer.
    std::string want = t / "DejaVuSans-Bold.ttf";
    // size() leaves out the terminating null, so a buffer of that size is one byte short and the
    // call must return 0; one byte more is an exact fit.
    EXPECT_EQ(orv_font_file_style((t / "DejaVuSans.ttf").c_str(), 1, 0, out, want.size()), 0);
    EXPECT_EQ(orv_font_file_style((t / "DejaVuSans.ttf").c_str(), 1, 0, out, want.size() + 1), 1);
}
