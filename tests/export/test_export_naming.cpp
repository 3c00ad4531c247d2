// File names from patterns, and the output path: where every export lands.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "export/export_settings.h"
#include "log_capture.h"
#include "orv_common.h"
#include "orv_str.h"
#include "raw/raw_open.h"
#include "time_zone.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {


// Lets Photo release a record with raw_image_free, which wants the address of a pointer and so
// gets that of the deleter's own parameter.
struct RawFree {
    void operator()(RAW_IMAGE *p) const { raw_image_free(&p); }
};
using Photo = std::unique_ptr<RAW_IMAGE, RawFree>;

// A photograph record as the opener fills it, without pixels.
Photo photo(const std::string &path)
{
    // The zeroed memory matters: fields that a test does not set read as 0 or empty text, which
    // the naming code treats as missing.
    RAW_IMAGE *p = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    snprintf(p->path, sizeof p->path, "%s", path.c_str());
    snprintf(p->name, sizeof p->name, "%s", fs::path(path).filename().c_str());
    return Photo(p);
}

// 2026-09-19 14:05:32 in the zone in force.
int64_t local_time_of_test()
{
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 19;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 32;
    // With -1, mktime decides by itself whether summer time applies. The result depends on the
    // zone, so the TimeZone object must exist before this function is called.
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

// The buffer is filled with x first, so a result without its terminator would show up as trailing
// letters. Its 256 bytes are also the limit that the length tests rely on. A failure returns
// "<failed>", with the code in rc when the caller passes one.
std::string expand(const char *pattern, const EXPORT_NAME_INFO &info, int *rc = nullptr)
{
    char out[256];
    memset(out, 'x', sizeof out);
    int r = export_expand_name_info(pattern, &info, out, sizeof out);
    if (rc)
        *rc = r;
    return r == 0 ? std::string(out) : std::string("<failed>");
}

} // namespace

TEST(ExportNames, PatternTable)
{
    // In this notation the sign is reversed: -5:30 means five and a half hours east of UTC.
    TimeZone tz("XYZ-5:30"); // half-hour offset: a UTC breakdown cannot pass
    Photo p = photo("/photos/Paris/IMG_0042.CR3");
    p->timestamp = local_time_of_test();
    snprintf(p->make, sizeof p->make, "Canon");
    snprintf(p->model, sizeof p->model, "EOS R5");
    p->iso = 100;
    p->aperture = 2.8f;
    p->shutter = 1.0f / 250;
    p->focal = 50.4f;
    METADATA meta = {};
    snprintf(meta.title, sizeof meta.title, "Quai");
    snprintf(meta.artist, sizeof meta.artist, "A. N. Other");
    EXPORT_NAME_INFO info;
    // The 7 is the sequence number behind {seq} and {num}. The record refers to the photograph,
    // and further down to meta, so both have to outlive it.
    export_name_info_init(&info, p.get(), 7);
    info.total = 12;
    info.rating = 4;
    info.metadata = &meta;

    struct Case {
        const char *pattern;
        const char *want;
    };
    // Widths 1 to 9 after {seq: pad with zeros; any other width makes the text an unknown token.
    // Unknown tokens are written back with their braces, with forbidden characters turned into
    // underscores and the name cut to 31 characters. Token names are case-sensitive, and a pattern
    // that expands to nothing gives the file's stem. The shutter of 1/250 becomes 1-250s because a
    // slash cannot stand in a file name.
    const Case cases[] = {
        {"", "IMG_0042"},
        {nullptr, "IMG_0042"},
        {"{lens}", "IMG_0042"}, // every token empty: the stem
        {"{dateiso}_{name}", "2026-09-19T14_05_32_IMG_0042"},
        {"web-{num}", "web-0007"},
        {"{folder}-{seq:3}-of-{total}", "Paris-007-of-12"},
        {"{rating}star_{name}", "4star_IMG_0042"},
        {"{ext}", "CR3"},
        {"{seq}", "7"},
        {"{seq:1}|{seq:9}", "7_000000007"},
        {"{date} {time}", "2026-09-19 14-05-32"},
        {"{datetime}", "2026-09-19_14-05-32"},
        {"{year}/{month}", "2026_09"}, // a pattern cannot make folders
        {"{day}{hour}{minute}{second}", "19140532"},
        {"{make}_{model}_{camera}", "Canon_EOS R5_EOS R5"},
        {"{iso}_{aperture}_{shutter}_{focal}", "100_f2.8_1-250s_50mm"},
        {"{title} by {artist}", "Quai by A. N. Other"},
        // Not tokens: written back, cleaned.
        {"{seq:0}{seq:12}{seq:a}", "{seq_0}{seq_12}{seq_a}"},
        {"{Name}{nope}", "{Name}{nope}"},
        {"{a/b}", "{a_b}"},
        {"x-{a:b", "x-{a_b"}, // unclosed: the rest of the pattern, cleaned
        {"a{name", "a{name"},
        {"{}", "{}"},
        {"{abcdefghijklmnopqrstuvwxyz0123456789}", "{abcdefghijklmnopqrstuvwxyz01234}"},
        {"a\"b*c/d:e<f>g?h\\i|j\tk\x01l", "a_b_c_d_e_f_g_h_i_j_k_l"},
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // multi-byte characters kept
    };
    // A null pattern is a valid case, but streaming a null string into the message is not, hence
    // the substitute text.
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.pattern, info), c.want) << (c.pattern ? c.pattern : "(null)");

    // The context's own time wins over the photograph's.
    info.time = p->timestamp + 86400;
    // The added 86400 seconds are one day, which moves the date from the 19th to the 20th.
    EXPECT_EQ(expand("{date}", info), "2026-09-20");
}

TEST(ExportNames, MissingValues)
{
    TimeZone tz("UTC0");
    Photo p = photo("IMG_0042.CR3");
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, p.get(), 3);
    // An unknown rating is stored as -1 but expands to 0, as the table below shows.
    EXPECT_EQ(info.rating, -1);

    struct Case {
        const char *pattern;
        const char *want;
    };
    // A timestamp of 0 counts as no date: single parts become zeros, combined tokens become
    // "no-date". The square brackets in the long pattern keep the result from being empty, which
    // would bring in the stem and hide what the tokens gave.
    const Case cases[] = {
        {"{year}-{month}", "0000-00"},
        {"{date}_{dateiso}_{time}_{datetime}", "no-date_no-date_no-date_no-date"},
        {"{hour}{minute}{second}{day}", "00000000"},
        {"[{make}{model}{lens}{aperture}{shutter}{focal}{title}{artist}{folder}{total}]", "[]"},
        {"{iso}", "0"},
        {"{rating}", "0"},
        {"{seq}", "3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.pattern, info), c.want) << c.pattern;

    Photo bare = photo("/README");
    EXPORT_NAME_INFO b;
    export_name_info_init(&b, bare.get(), 1);
    EXPECT_EQ(expand("{name}.{ext}|{folder}", b), "README._"); // no dot, no folder name
    // A rating out of range is treated like a missing one.
    b.rating = 9;
    EXPECT_EQ(expand("{rating}", b), "0");
    // The lens is set after export_name_info_init and still appears, because the photograph is
    // read at expansion time. Characters that come from a value are cleaned like those of the
    // pattern, so the slash becomes an underscore.
    snprintf(bare->lens, sizeof bare->lens, "EF 70-200mm f/2.8L");
    EXPECT_EQ(expand("{lens}", b), "EF 70-200mm f_2.8L");
    // Whole numbers lose their decimals, giving f8 and 2s; below one second the shutter is written
    // as a fraction, so 0.5 becomes 1-2s.
    bare->aperture = 8.0f;
    bare->shutter = 2.0f;
    EXPECT_EQ(expand("{aperture}_{shutter}", b), "f8_2s");
    bare->shutter = 0.5f;
    EXPECT_EQ(expand("{shutter}", b), "1-2s");
}

TEST(ExportNames, LengthLimitsAndBadArguments)
{
    Photo p = photo("/x/IMG_0042.CR3");
    snprintf(p->lens, sizeof p->lens, "%s", std::string(120, 'L').c_str());
    // Any non-zero time makes {datetime} expand to its full 19 characters instead of "no-date".
    p->timestamp = 1700000000;
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, p.get(), 1);
    int rc = 0;

    // 255 bytes fit a 256-byte buffer; one more does not.
    EXPECT_EQ(expand(std::string(255, 'a').c_str(), info, &rc).size(), 255u);
    EXPECT_EQ(rc, 0);
    expand(std::string(256, 'a').c_str(), info, &rc);
    EXPECT_EQ(rc, -1);
    // The pattern itself is only 136 bytes long, but with the date and a lens name of up to 120
    // bytes it grows to as much as 259, so the limit has to apply to the expanded text.
    std::string longer = std::string(100, 'a') + "{datetime}" + std::string(20, 'b') + "{lens}";
    expand(longer.c_str(), info, &rc);
    EXPECT_EQ(rc, -1);

    char out[8];
    EXPECT_EQ(export_expand_name_info("x", nullptr, out, sizeof out), -1);
    EXPECT_EQ(export_expand_name_info("x", &info, nullptr, sizeof out), -1);
    // One byte has room for the terminator only and is refused.
    EXPECT_EQ(export_expand_name_info("x", &info, out, 1), -1);
    EXPORT_NAME_INFO none;
    export_name_info_init(&none, nullptr, 1);
    EXPECT_EQ(export_expand_name_info("x", &none, out, sizeof out), -1);
    // This variant takes the photograph and the sequence number directly, without a name record.
    EXPECT_EQ(export_expand_name("{seq:2}", p.get(), 5, out, sizeof out), 0);
    EXPECT_STREQ(out, "05");
    // IMG_0042 has eight letters and needs a ninth byte for the terminator, one more than the
    // buffer holds.
    EXPECT_EQ(export_expand_name("{name}", p.get(), 5, out, sizeof out), -1);
}

// The real photograph, opened as the program opens it, named from its own facts.
TEST(ExportNames, RealCr2)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    // The -s3 option prints the bare value without a tag name. The list must end with a null
    // pointer.
    const char *args[] = {"-s3", "-DateTimeOriginal", cr2.c_str(), nullptr};
    ORV_STR *out = nullptr;
    int status = 0, flags = 0;
    int ran = orv_spawn_capture("exiftool", args, 20000, 0, &out, &status, &flags);
    // The text is copied before the captured string is freed, and an absent capture counts as
    // empty.
    std::string taken = out ? std::string(out->data, out->written) : "";
    free_orvstr_nolog(&out);
    ASSERT_TRUE(ran && status == 0) << "exiftool failed on " << cr2;
    // "2009:07:21 13:03:20" becomes "2009-07-21_13-03-20".
    taken = taken.substr(0, 19);
    // Cutting to 19 characters has already removed the line end that follows the date.
    for (char &c : taken)
        c = c == ':' ? '-' : c == ' ' ? '_' : c;
    ASSERT_EQ(taken.size(), 19u);

    // A private home keeps whatever opening the photograph stores out of the user's own folders.
    char tmpl[] = "/tmp/vrel-export-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("HOME", tmpl, 1);
    setenv("XDG_CACHE_HOME", tmpl, 1);
    setenv("XDG_DATA_HOME", tmpl, 1);
    setenv("XDG_CONFIG_HOME", tmpl, 1);
    ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
    // The camera's time carries no zone, so it is read as local time and must expand to the same
    // text again. One zone lies east and one west of UTC, and each stays in force for both the
    // opening and the expansion.
    for (const char *zone : {"XYZ-5:30", "ABC+7"}) {
        TimeZone tz(zone);
        int code = -1;
        Photo p(raw_open(cr2.c_str(), &code));
        ASSERT_EQ(code, RAW_OK) << zone;
        ASSERT_TRUE(p);
        EXPORT_NAME_INFO info;
        export_name_info_init(&info, p.get(), 1);
        EXPECT_EQ(expand("{make}_{model}_{iso}_{aperture}_{shutter}_{focal}", info),
                  "Canon_EOS 30D_640_f22_1-400s_22mm");
        EXPECT_EQ(expand("{datetime}", info), taken) << zone;
        EXPECT_EQ(expand("{name}.{ext}", info), "IMG_5952.CR2");
    }
    fs::remove_all(tmpl);
}

// ---- the output path ---------------------------------------------------

namespace {

// Gives each test a fresh temporary folder and default export settings, and turns a photograph's
// path into the output path chosen for it.
class TargetPath : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-export-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        export_settings_defaults(&s);
    }
    void TearDown() override { fs::remove_all(root); }

    // Tests change these settings in place between calls to target(), so a later expectation
    // depends on the changes made before it.
    EXPORT_SETTINGS s;

    static void touch(const fs::path &p, const std::string &bytes = "x")
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << bytes;
    }
    // The path for a photograph at `source`, or "code N".
    std::string target(const fs::path &source, int version = 0)
    {
        // The record holds only a path, and the source file need not exist on disk unless a test
        // is about the photograph itself.
        Photo p = photo(source.string());
        EXPORT_NAME_INFO info;
        export_name_info_init(&info, p.get(), 1);
        info.version = version;
        char path[1024];
        int code = export_target_path(&s, &info, path, sizeof path);
        return code == 0 ? std::string(path) : "code " + std::to_string(code);
    }
    void set_folder(const fs::path &f) { snprintf(s.folder, sizeof s.folder, "%s", f.c_str()); }
};

} // namespace

TEST_F(TargetPath, FreeNamesAndVersions)
{
    fs::path src = root / "src/IMG_0042.CR3";
    fs::path out = root / "out/deep";
    set_folder(out);
    EXPECT_EQ(target(src), (out / "IMG_0042.jpg").string());
    EXPECT_TRUE(fs::is_directory(out)); // made with its parents

    // Occupying a name pushes the next answer one number further: first the plain name, then -1,
    // then -2.
    touch(out / "IMG_0042.jpg");
    EXPECT_EQ(target(src), (out / "IMG_0042-1.jpg").string());
    touch(out / "IMG_0042-1.jpg");
    EXPECT_EQ(target(src), (out / "IMG_0042-2.jpg").string());

    // The version mark belongs to the name and comes before the collision number, hence -v2-1.
    EXPECT_EQ(target(src, 2), (out / "IMG_0042-v2.jpg").string());
    touch(out / "IMG_0042-v2.jpg");
    EXPECT_EQ(target(src, 2), (out / "IMG_0042-v2-1.jpg").string());

    s.format = EXPORT_TIFF;
    snprintf(s.name_pattern, sizeof s.name_pattern, "{name}-{seq:2}");
    EXPECT_EQ(target(src), (out / "IMG_0042-01.tif").string());
    // An unknown format falls back to the JPEG extension instead of failing.
    s.format = 42;
    EXPECT_EQ(target(src), (out / "IMG_0042-01.jpg").string());

    // With overwrite an existing export is the answer itself.
    s.format = EXPORT_JPEG;
    s.name_pattern[0] = '\0';
    s.overwrite = 1;
    EXPECT_EQ(target(src), (out / "IMG_0042.jpg").string());

    // No folder given: the photograph's own.
    s.folder[0] = '\0';
    // Overwrite is still on, but the CR3 source and the JPEG target have different names, so no
    // number is needed.
    EXPECT_EQ(target(src), (root / "src/IMG_0042.jpg").string());
}

TEST_F(TargetPath, AllNumbersTaken)
{
    fs::path out = root / "full";
    set_folder(out);
    touch(out / "IMG_7.jpg");
    // Together with the plain name this occupies all 1000 candidates, since 999 is the last number
    // tried.
    for (int n = 1; n <= 999; n++)
        touch(out / ("IMG_7-" + std::to_string(n) + ".jpg"));
    LogCapture log;
    EXPECT_EQ(target(root / "IMG_7.CR2"), "code 4");
    EXPECT_TRUE(log.contains("cannot find a free name for IMG_7 in " + out.string())) << log.text();
    EXPECT_TRUE(log.contains("export_target_path:")) << log.text();
}

TEST_F(TargetPath, NeverThePhotographItself)
{
    // A JPEG exported as JPEG under its own name, beside itself, with overwrite.
    fs::path jpg = root / "shots/IMG_1.jpg";
    touch(jpg, "original bytes");
    s.overwrite = 1;
    // Overwrite alone would allow IMG_1.jpg, but that is the source itself, so the next number is
    // used.
    EXPECT_EQ(target(jpg), (root / "shots/IMG_1-1.jpg").string());
    // The same file under another name is still the photograph.
    EXPECT_EQ(target(root / "shots/./IMG_1.jpg"), (root / "shots/./IMG_1-1.jpg").string());
    fs::create_directories(root / "linked");
    // A hard link is the same file in another folder. Comparing path texts would miss it; only the
    // identity of the file shows that overwriting it would destroy the photograph.
    fs::create_hard_link(jpg, root / "linked/IMG_1.jpg");
    set_folder(root / "linked");
    EXPECT_EQ(target(jpg), (root / "linked/IMG_1-1.jpg").string());

    // Reading the bytes back shows that choosing the paths left the photograph untouched.
    std::ifstream in(jpg);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "original bytes");
}

TEST_F(TargetPath, SubfolderStaysInside)
{
    fs::path out = root / "out";
    set_folder(out);
    snprintf(s.subfolder, sizeof s.subfolder, "web/small");
    EXPECT_EQ(target(root / "IMG_2.CR2"), (out / "web/small/IMG_2.jpg").string());
    // This is an ordinary folder name that merely begins with two dots and must not be taken for
    // the parent folder.
    snprintf(s.subfolder, sizeof s.subfolder, "..x");
    EXPECT_EQ(target(root / "IMG_2.CR2"), (out / "..x/IMG_2.jpg").string());

    // The output folder is removed first, so that its absence afterwards proves a refused
    // subfolder creates nothing, not even its parent.
    fs::remove_all(out);
    // The third entry first descends and then climbs out. The last one leads back to the output
    // folder itself and is refused too.
    for (const char *sub : {"../x", "/x", "a/../../x", "..", "a/.."}) {
        snprintf(s.subfolder, sizeof s.subfolder, "%s", sub);
        LogCapture log;
        EXPECT_EQ(target(root / "IMG_2.CR2"), "code 1") << sub;
        EXPECT_TRUE(log.contains(std::string("export: the subfolder ") + sub +
                                 " is not inside the output folder"))
            << log.text();
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists("/x"));
}

// A file name holds 255 bytes: a longer name is cut between characters,
// keeping the copy's mark, the number and the extension whole.
TEST_F(TargetPath, LongNamesAreCutBetweenCharacters)
{
    // Each character takes three bytes in UTF-8, so a cut at an arbitrary byte would usually split
    // one.
    auto kana = [](int n) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += "\xe3\x81\x82";
        return t;
    };
    const fs::path out = root / "out";
    set_folder(out);
    // The lengths are 64 * 3 + 4 = 196 and 83 * 3 + 1 = 250 bytes, which with a four-byte
    // extension make the 200 and 254 of the first two cases.
    const std::string two_hundred = kana(64) + "abcd", long_stem = kana(83) + "x";
    // With -v2.jpg the stem may keep 255 - 7 = 248 bytes, which holds 82 characters (246 bytes);
    // -v2-1.jpg leaves exactly 246. In the pattern case 196 + 1 + 4 bytes are used, and the
    // remaining 54 hold 18 characters.
    struct Case {
        const char *what;
        std::string source, pattern;
        int version;
        bool taken;
        std::string name;
    } cases[] = {
        {"a 200-byte name whole", two_hundred + ".jpg", "", 0, false, two_hundred + ".jpg"},
        {"a 254-byte name whole", long_stem + ".CR2", "", 0, false, long_stem + ".jpg"},
        {"the copy's mark kept", long_stem + ".CR2", "", 2, false, kana(82) + "-v2.jpg"},
        {"the number kept", long_stem + ".CR2", "", 2, true, kana(82) + "-v2-1.jpg"},
        {"a pattern longer than a name", two_hundred + ".jpg", "{name}-{name}", 0, false,
         two_hundred + "-" + kana(18) + ".jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(s.name_pattern, sizeof s.name_pattern, "%s", c.pattern.c_str());
        // Files left by an earlier case would occupy names and add numbers, so each case starts
        // with an empty folder.
        fs::remove_all(out);
        if (c.taken)
            touch(out / (kana(82) + "-v2.jpg"));
        const std::string got = target(root / "src" / c.source, c.version);
        EXPECT_EQ(got, (out / c.name).string());
        const std::string name = fs::path(got).filename().string();
        EXPECT_LE(name.size(), 255u);
        // A cut inside a character would leave an invalid sequence at the end of the stem.
        EXPECT_EQ(orv_str_utf8_valid(name.c_str(), name.size()), 1);
        touch(got);
        EXPECT_TRUE(fs::exists(got)) << "the file system takes the name";
    }
}

TEST_F(TargetPath, FailuresAndTheNextCandidate)
{
    // A plain file stands where a folder is needed, so creating the folder below it must fail.
    touch(root / "file");
    set_folder(root / "file/sub");
    {
        LogCapture log;
        EXPECT_EQ(target(root / "IMG_3.CR2"), "code 9");
        // The system's reason, not the "Success" of an errno nobody set.
        EXPECT_TRUE(log.contains("cannot create the output folder " + (root / "file/sub").string() +
                                 ": Not a directory"))
            << log.text();
        EXPECT_STREQ(export_folder_error(), "Not a directory");
    }
    set_folder(root / "ok");
    Photo p = photo((root / "IMG_3.CR2").string());
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, p.get(), 1);
    // The temporary folder's path alone has 23 characters, so no complete path fits.
    char small[16];
    EXPECT_EQ(export_target_path(&s, &info, small, sizeof small), 1);
    EXPECT_EQ(export_target_path(nullptr, &info, small, sizeof small), 1);
    EXPECT_EQ(export_target_path(&s, nullptr, small, sizeof small), 1);
    EXPECT_EQ(export_target_path(&s, &info, nullptr, 16), 1);
    EXPECT_EQ(export_target_path(&s, &info, small, 0), 1);
    char path[1024];
    info.version = 1;
    // Written out whole, 252 letters and .jpg would make 256 bytes, one more than a file name
    // holds. With a large buffer the call still succeeds, because the name is cut.
    snprintf(s.name_pattern, sizeof s.name_pattern, "%s", std::string(252, 'n').c_str());
    EXPECT_EQ(export_target_path(&s, &info, path, sizeof path), 0);
    // No name fits a path of 16 bytes.
    EXPECT_EQ(export_target_path(&s, &info, small, sizeof small), 1);

    // A writer that lost its name to another asks for the next one.
    s.name_pattern[0] = '\0';
    info.version = 0;
    // The last argument receives the number that was used, with 0 for the plain name; -1 shows
    // that the call really set it.
    int taken = -1;
    ASSERT_EQ(export_target_path_from(&s, &info, 0, path, sizeof path, &taken), 0);
    EXPECT_EQ(taken, 0);
    touch(path); // the other writer
    ASSERT_EQ(export_target_path_from(&s, &info, taken + 1, path, sizeof path, &taken), 0);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(std::string(path), (root / "ok/IMG_3-1.jpg").string());
    // The start number is only a lower bound: the search begins at 2, finds it occupied and
    // returns 3.
    touch(root / "ok/IMG_3-2.jpg");
    ASSERT_EQ(export_target_path_from(&s, &info, taken + 1, path, sizeof path, &taken), 0);
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(std::string(path), (root / "ok/IMG_3-3.jpg").string());
    // A start beyond 999 leaves no candidates and gives the same code as a folder with all names
    // taken.
    EXPECT_EQ(export_target_path_from(&s, &info, 1000, path, sizeof path, &taken), 4);
}
