// Export, contact-sheet and gallery options: defaults, clamps and tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "export/export_settings.h"

namespace {

// Gives each test its starting settings. make_unique zeroes the struct, so the 0x5a fill is
// needed: without it a field that export_settings_defaults forgot would read 0 and pass for a
// default of 0.
std::unique_ptr<EXPORT_SETTINGS> defaults()
{
    auto s = std::make_unique<EXPORT_SETTINGS>();
    memset(s.get(), 0x5a, sizeof *s);
    export_settings_defaults(s.get());
    return s;
}

} // namespace

// The defaults must already be legal values, so clamping them changes nothing. The sheet and
// gallery defaults are only checked value by value.
TEST(ExportSettings, DefaultsAreTheirOwnClamp)
{
    auto s = defaults();
    EXPECT_EQ(s->format, 0);
    EXPECT_EQ(s->quality, 90);
    EXPECT_EQ(s->bit_depth, 8);
    EXPECT_EQ(s->png_level, 6);
    EXPECT_EQ(s->tiff_deflate, 1);
    EXPECT_EQ(s->tiff_predictor, 1);
    EXPECT_EQ(s->long_edge, 2048);
    EXPECT_EQ(s->percent, 100);
    EXPECT_EQ(s->sharpen_for, 0);
    EXPECT_EQ(s->sharpen_amount, 1);
    EXPECT_STREQ(s->folder, "");
    EXPECT_EQ(s->mark_count, 0);
    // With a default count of 0 no mark is in use, yet the slots themselves must be set too; the
    // fill pattern would otherwise show here as a huge count.
    EXPECT_EQ(s->marks[3].nb_values, 0);
    auto c = std::make_unique<EXPORT_SETTINGS>(*s);
    export_settings_clamp(c.get());
    // Comparing bytes covers the fields not listed above as well, so a new field whose default
    // lies outside its own clamp fails here.
    EXPECT_EQ(memcmp(c.get(), s.get(), sizeof *s), 0);

    SHEET_SETTINGS sheet;
    memset(&sheet, 0x5a, sizeof sheet);
    sheet_settings_defaults(&sheet);
    EXPECT_EQ(sheet.columns, 0);
    EXPECT_EQ(sheet.cell, 320);
    EXPECT_EQ(sheet.background, 0.0f);
    EXPECT_STREQ(sheet.title, "");
    EXPECT_EQ(sheet.quality, 90);

    GALLERY_SETTINGS g;
    memset(&g, 0x5a, sizeof g);
    gallery_settings_defaults(&g);
    EXPECT_STREQ(g.title, "Photographs");
    EXPECT_EQ(g.long_edge, 1600);
    EXPECT_EQ(g.quality, 85);
    EXPECT_EQ(g.thumb_edge, 320);
    EXPECT_EQ(g.metadata, 1);

    // Null is accepted by these four calls. There is nothing to compare: returning at all is the
    // result.
    export_settings_defaults(nullptr);
    export_settings_clamp(nullptr);
    sheet_settings_clamp(nullptr);
    gallery_settings_clamp(nullptr);
}

TEST(ExportSettings, ClampTable)
{
    // One row is one change and one field to look at. The lambdas capture nothing, so they convert
    // to plain function pointers, and the member pointer lets a single loop read whichever int
    // field the row names.
    struct Case {
        const char *what;
        void (*set)(EXPORT_SETTINGS *);
        int EXPORT_SETTINGS::*field;
        int want;
    };
    // Bad values are handled in three ways. Amounts move to the nearest bound: quality 101 gives
    // 100, long edge 70000 gives 65535. Choices fall back to a fixed entry, so PNG level 12 gives
    // 6 and not the highest level. Switches turn any nonzero value into 1, -1 included. Bit depth
    // also depends on the format, which is why those rows set both: 16 stays 16 for PNG but
    // becomes 8 under the default JPEG.
    const Case cases[] = {
        {"quality 0", [](EXPORT_SETTINGS *s) { s->quality = 0; }, &EXPORT_SETTINGS::quality, 1},
        {"quality 101", [](EXPORT_SETTINGS *s) { s->quality = 101; }, &EXPORT_SETTINGS::quality, 100},
        {"16 bits JPEG", [](EXPORT_SETTINGS *s) { s->bit_depth = 16; }, &EXPORT_SETTINGS::bit_depth, 8},
        {"16 bits PNG", [](EXPORT_SETTINGS *s) { s->format = 1, s->bit_depth = 16; }, &EXPORT_SETTINGS::bit_depth, 16},
        {"32 bits TIFF", [](EXPORT_SETTINGS *s) { s->format = 2, s->bit_depth = 32; }, &EXPORT_SETTINGS::bit_depth, 16},
        {"12 bits TIFF", [](EXPORT_SETTINGS *s) { s->format = 2, s->bit_depth = 12; }, &EXPORT_SETTINGS::bit_depth, 8},
        {"chroma 3", [](EXPORT_SETTINGS *s) { s->jpeg_chroma = 3; }, &EXPORT_SETTINGS::jpeg_chroma, 0},
        {"chroma 2", [](EXPORT_SETTINGS *s) { s->jpeg_chroma = 2; }, &EXPORT_SETTINGS::jpeg_chroma, 2},
        {"coding -1", [](EXPORT_SETTINGS *s) { s->jpeg_coding = -1; }, &EXPORT_SETTINGS::jpeg_coding, 0},
        {"png 12", [](EXPORT_SETTINGS *s) { s->png_level = 12; }, &EXPORT_SETTINGS::png_level, 6},
        {"png 0", [](EXPORT_SETTINGS *s) { s->png_level = 0; }, &EXPORT_SETTINGS::png_level, 0},
        {"deflate 7", [](EXPORT_SETTINGS *s) { s->tiff_deflate = 7; }, &EXPORT_SETTINGS::tiff_deflate, 1},
        {"predictor -3", [](EXPORT_SETTINGS *s) { s->tiff_predictor = -3; }, &EXPORT_SETTINGS::tiff_predictor, 1},
        {"long edge 0", [](EXPORT_SETTINGS *s) { s->long_edge = 0; }, &EXPORT_SETTINGS::long_edge, 1},
        {"long edge 70000", [](EXPORT_SETTINGS *s) { s->long_edge = 70000; }, &EXPORT_SETTINGS::long_edge, 65535},
        {"percent 0", [](EXPORT_SETTINGS *s) { s->percent = 0; }, &EXPORT_SETTINGS::percent, 1},
        {"percent 200", [](EXPORT_SETTINGS *s) { s->percent = 200; }, &EXPORT_SETTINGS::percent, 100},
        {"sharpen for 4", [](EXPORT_SETTINGS *s) { s->sharpen_for = 4; }, &EXPORT_SETTINGS::sharpen_for, 0},
        {"amount 5", [](EXPORT_SETTINGS *s) { s->sharpen_amount = 5; }, &EXPORT_SETTINGS::sharpen_amount, 2},
        {"amount -1", [](EXPORT_SETTINGS *s) { s->sharpen_amount = -1; }, &EXPORT_SETTINGS::sharpen_amount, 0},
        {"overwrite 9", [](EXPORT_SETTINGS *s) { s->overwrite = 9; }, &EXPORT_SETTINGS::overwrite, 1},
        {"ask 2", [](EXPORT_SETTINGS *s) { s->ask_folder = 2; }, &EXPORT_SETTINGS::ask_folder, 1},
        {"all shown -1", [](EXPORT_SETTINGS *s) { s->all_shown = -1; }, &EXPORT_SETTINGS::all_shown, 1},
        {"gamut 7", [](EXPORT_SETTINGS *s) { s->gamut = 7; }, &EXPORT_SETTINGS::gamut, 0},
        {"gamut 3", [](EXPORT_SETTINGS *s) { s->gamut = 3; }, &EXPORT_SETTINGS::gamut, 3},
        {"marks 9", [](EXPORT_SETTINGS *s) { s->mark_count = 9; }, &EXPORT_SETTINGS::mark_count, 4},
        {"marks -2", [](EXPORT_SETTINGS *s) { s->mark_count = -2; }, &EXPORT_SETTINGS::mark_count, 0},
        {"skip 4", [](EXPORT_SETTINGS *s) { s->skip_own_marks = 4; }, &EXPORT_SETTINGS::skip_own_marks, 1},
        // Not clamped here.
        {"format 9", [](EXPORT_SETTINGS *s) { s->format = 9; }, &EXPORT_SETTINGS::format, 9},
        {"resize 5", [](EXPORT_SETTINGS *s) { s->resize = 5; }, &EXPORT_SETTINGS::resize, 5},
        {"demosaic 8", [](EXPORT_SETTINGS *s) { s->demosaic = 8; }, &EXPORT_SETTINGS::demosaic, 8},
    };
    for (const Case &c : cases) {
        // Fresh settings for each row, so that a format set by one row cannot change the bit depth
        // another row gets.
        auto s = defaults();
        c.set(s.get());
        export_settings_clamp(s.get());
        // unique_ptr has no ->* operator, hence the dereference before the member pointer is
        // applied.
        EXPECT_EQ((*s).*(c.field), c.want) << c.what;
    }
}

// Settings full of garbage must come out with terminated texts, counts within their arrays and
// finite values, while whatever was already legal stays as it was.
TEST(ExportSettings, MarksAndTextsAreMadeSafe)
{
    auto s = defaults();
    memset(s->folder, 'f', sizeof s->folder);
    memset(s->subfolder, 's', sizeof s->subfolder);
    memset(s->name_pattern, 'n', sizeof s->name_pattern);
    memset(s->marks, 0x7f, sizeof s->marks); // unterminated texts, huge counts
    // Two marks in use: slots 0 and 1 are repaired in place, slots 2 and 3 are expected to be
    // wiped.
    s->mark_count = 2;
    EDIT_PLUGIN &m = s->marks[0];
    m.enabled = 5;
    m.nb_values = -4;
    m.nb_texts = 9;
    m.nb_colors = 99;
    // NaN fails every ordered comparison, so a clamp made only of "too small" and "too big" tests
    // could let it through. The values after it try infinity, both signs far out of range, and two
    // ordinary numbers that must survive.
    m.values[0] = NAN;
    m.values[1] = INFINITY;
    m.values[2] = 1e9f;
    m.values[3] = -1e9f;
    m.values[4] = 999999.0f;
    m.values[5] = -0.5f;
    // One more than the 16 values a mark may hold.
    s->marks[1].nb_values = 17;
    s->marks[1].colors[0][0] = 7.0f; // colours are not range-checked
    export_settings_clamp(s.get());

    // The terminator goes into the last byte and the rest of the text is kept, so the length is
    // exactly one less than the array.
    EXPECT_EQ(strlen(s->folder), sizeof s->folder - 1);
    EXPECT_EQ(strlen(s->subfolder), sizeof s->subfolder - 1);
    EXPECT_EQ(strlen(s->name_pattern), sizeof s->name_pattern - 1);
    EXPECT_EQ(strlen(m.id), sizeof m.id - 1);
    EXPECT_EQ(m.enabled, 1);
    EXPECT_EQ(m.nb_values, 0);
    EXPECT_EQ(m.nb_texts, 3);
    EXPECT_EQ(m.nb_colors, 6);
    // An out-of-range value becomes 0 and is not pulled to a limit: 1e9 gives 0, while 999999 is
    // kept.
    const float want[] = {0, 0, 0, 0, 999999.0f, -0.5f};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.values[i], want[i]) << i;
    for (int t = 0; t < 3; t++)
        EXPECT_EQ(strlen(m.texts[t]), sizeof m.texts[t] - 1);
    EXPECT_EQ(s->marks[1].nb_values, 16);
    EXPECT_EQ(s->marks[1].colors[0][0], 7.0f);
    // Beyond the count: cleared.
    EDIT_PLUGIN zero;
    // memset also zeroes any padding, which memcmp looks at; the slots compared held 0x7f in every
    // byte before the clamp.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&s->marks[2], &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&s->marks[3], &zero, sizeof zero), 0);
}

TEST(ExportSettings, SheetAndGalleryClamps)
{
    struct SheetCase {
        int columns, cell;
        float background;
        int format, quality;
        int want_columns, want_cell;
        float want_background;
        int want_format, want_quality;
    };
    // The first two rows push fields below and above their ranges, giving 0 to 64 columns, cells
    // of 32 to 2048 and a background of 0 to 1. An unknown format becomes 0 from either side. The
    // last row is legal except for its NaN background, which becomes 0.
    const SheetCase sheets[] = {
        {-1, 10, -0.5f, 7, 0, 0, 32, 0.0f, 0, 1},
        {65, 5000, 1.5f, -1, 101, 64, 2048, 1.0f, 0, 100},
        {8, 400, NAN, 6, 50, 8, 400, 0.0f, 6, 50},
    };
    for (const SheetCase &c : sheets) {
        SHEET_SETTINGS s;
        sheet_settings_defaults(&s);
        memset(s.title, 't', sizeof s.title);
        s.columns = c.columns, s.cell = c.cell, s.background = c.background;
        s.format = c.format, s.quality = c.quality;
        sheet_settings_clamp(&s);
        EXPECT_EQ(s.columns, c.want_columns);
        EXPECT_EQ(s.cell, c.want_cell);
        EXPECT_EQ(s.background, c.want_background);
        EXPECT_EQ(s.format, c.want_format);
        EXPECT_EQ(s.quality, c.want_quality);
        EXPECT_EQ(strlen(s.title), sizeof s.title - 1);
    }

    struct GalleryCase {
        int long_edge, thumb_edge, quality, metadata;
        int want_long, want_thumb, want_quality, want_metadata;
    };
    // The thumbnail has a floor of 32, but the clamped long edge has the last word. With 20 and 10
    // the thumbnail would rise to 32, yet ends at 20; with 0 and 320 the long edge becomes 1 and
    // the thumbnail follows it to 1. Applying the floor last would leave thumbnails larger than
    // their image.
    const GalleryCase galleries[] = {
        {0, 320, 85, 1, 1, 1, 85, 1},
        {-5, 10, 0, 3, 1, 1, 1, 1},
        {70000, 10, 101, 0, 65535, 32, 100, 0},
        {100, 320, 85, 1, 100, 100, 85, 1},
        {20, 10, 85, 1, 20, 20, 85, 1},
    };
    for (const GalleryCase &c : galleries) {
        GALLERY_SETTINGS g;
        gallery_settings_defaults(&g);
        g.long_edge = c.long_edge, g.thumb_edge = c.thumb_edge, g.quality = c.quality, g.metadata = c.metadata;
        gallery_settings_clamp(&g);
        EXPECT_EQ(g.long_edge, c.want_long) << c.long_edge;
        EXPECT_EQ(g.thumb_edge, c.want_thumb) << c.long_edge;
        EXPECT_EQ(g.quality, c.want_quality);
        EXPECT_EQ(g.metadata, c.want_metadata);
    }
}

// The array index is the format number, so reordering the formats breaks these tables.
TEST(ExportSettings, FormatTables)
{
    const char *names[] = {"JPEG", "PNG", "TIFF", "WebP", "BMP", "Targa", "PCX"};
    const char *exts[] = {".jpg", ".png", ".tif", ".webp", ".bmp", ".tga", ".pcx"};
    for (int f = 0; f < 7; f++) {
        EXPECT_STREQ(export_format_name(f), names[f]);
        EXPECT_STREQ(export_format_extension(f), exts[f]);
        EXPECT_EQ(export_format_has_quality(f), f == 0 || f == 3);
        EXPECT_EQ(export_format_has_depth(f), f == 1 || f == 2);
        EXPECT_EQ(export_format_has_metadata(f), f <= 2);
        EXPECT_EQ(export_format_has_profile(f), f <= 2);
    }
    // Numbers just outside the table, on either side, read as JPEG.
    EXPECT_STREQ(export_format_name(-1), "JPEG");
    EXPECT_STREQ(export_format_extension(7), ".jpg");

    struct PathCase {
        const char *path;
        int want;
    };
    // -7 is the caller's own fallback and no format number, so getting it back shows that it was
    // passed through. Case is ignored, the long spellings .jpeg and .tiff count too, and only the
    // last extension matters: "x.jpg.txt" is no JPEG.
    const PathCase paths[] = {
        {"a/b.JPEG", 0}, {"b.jpg", 0}, {"b.PnG", 1}, {"b.tiff", 2}, {"b.TIF", 2}, {"x.webp", 3},
        {"x.bmp", 4},    {"x.TGA", 5}, {"x.pcx", 6}, {"x.gif", -7}, {"noext", -7}, {nullptr, -7},
        {"x.jpg.txt", -7},
    };
    for (const PathCase &c : paths)
        EXPECT_EQ(export_format_of_path(c.path, -7), c.want) << (c.path ? c.path : "(null)");

    EXPECT_STREQ(export_format_patterns(), "*.jpg;*.JPG;*.png;*.PNG;*.tif;*.TIF;*.webp;*.WEBP;*.bmp;*.BMP;"
                                           "*.tga;*.TGA;*.pcx;*.PCX;*");
    // On char pointers EXPECT_EQ compares addresses, so repeated calls must return the same
    // string, not merely equal text.
    EXPECT_EQ(export_format_patterns(), export_format_patterns());
}

TEST(ExportSettings, SharpeningPresets)
{
    const char *names[] = {"Off", "Screen", "Matte paper", "Glossy paper"};
    for (int t = 0; t < 4; t++)
        EXPECT_STREQ(export_sharpen_name(t), names[t]);
    EXPECT_STREQ(export_sharpen_name(4), "Off");
    EXPECT_STREQ(export_sharpen_name(-1), "Off");

    const float radius[] = {0.6f, 1.0f, 0.8f};
    // One row per preset from Screen on, one column per strength. Off has no row, hence the t - 1
    // below.
    const float amount[3][3] = {{0.25f, 0.45f, 0.7f}, {0.5f, 0.8f, 1.2f}, {0.35f, 0.55f, 0.85f}};
    auto s = defaults();
    for (int t = 1; t <= 3; t++)
        for (int a = -1; a <= 3; a++) {
            s->sharpen_for = t;
            // Strengths -1 and 3 go in without a clamp call, so export_sharpen_params has to limit
            // them itself: preset 2 with strength 3 reads amount[1][2], 1.2.
            s->sharpen_amount = a;
            float r = 0, am = 0, th = 0;
            ASSERT_EQ(export_sharpen_params(s.get(), &r, &am, &th), 1);
            EXPECT_EQ(r, radius[t - 1]);
            EXPECT_EQ(am, amount[t - 1][a < 0 ? 0 : a > 2 ? 2 : a]) << t << " " << a;
            EXPECT_EQ(th, 0.004f);
            // Each output is optional; the return value alone tells whether to sharpen.
            EXPECT_EQ(export_sharpen_params(s.get(), nullptr, nullptr, nullptr), 1);
        }
    // A marker that must survive: with Off, an unknown preset or null settings the function
    // returns 0 and leaves the output untouched.
    float r = -1;
    s->sharpen_for = 0;
    EXPECT_EQ(export_sharpen_params(s.get(), &r, nullptr, nullptr), 0);
    s->sharpen_for = 4;
    EXPECT_EQ(export_sharpen_params(s.get(), &r, nullptr, nullptr), 0);
    EXPECT_EQ(export_sharpen_params(nullptr, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r, -1);
}

TEST(ExportSettings, ErrorTexts)
{
    // Indexed by error code, so a code inserted in the middle shifts every later text.
    const char *texts[] = {
        "no error",
        "bad argument",
        "the photograph could not be read",
        "the pipeline failed, most likely for want of memory",
        "the file could not be written",
        "cancelled",
        "out of memory",
        "it uses an effect that is not available here",
        "its black level is not below its white level",
        "the output folder could not be made",
    };
    for (int c = 0; c < 10; c++)
        EXPECT_STREQ(export_strerror(c), texts[c]);
    // The first code past the table and a negative one both get a text, never a null pointer.
    EXPECT_STREQ(export_strerror(10), "unknown error");
    EXPECT_STREQ(export_strerror(-1), "unknown error");
}
