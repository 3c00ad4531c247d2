// Importing: what a scan finds and in which order, dated folders and names,
// copies checked by sha256sum, and nothing lost or replaced on failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "full_disk.h"
#include "import/import.h"
#include "log_capture.h"
#include "shell_out.h"
#include "test_needs.h"
#include "time_zone.h"

namespace fs = std::filesystem;

namespace {

// Runs the importer on a throwaway card and library under /tmp and checks what ends up on disk. A
// test usually writes pictures with fixed contents and times, scans them into an array of
// fixed-size path slots, and passes those slots to import_run, or one path to import_one; then
// reports, log lines and checksums are compared. The checksums come from sha256sum and one
// expected order from sort, so the importer is not judged by its own code. File times become
// folder names through the local time zone, so the tests that expect dated folders hold it at UTC.
const char *SKIMAGE = "python3-skimage/usr/lib/python3/dist-packages/skimage/data/";

// Replaces an existing file and makes missing parent folders. The stream is a temporary, closed at
// the end of the statement, so a set_mtime that follows is not undone by a late write.
void put(const std::string &path, const std::string &bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sha(const std::string &path)
{
    return shell_line("sha256sum '" + path + "' | cut -c1-64");
}

void set_mtime(const std::string &path, time_t t)
{
    struct utimbuf u = {t, t};
    utime(path.c_str(), &u);
}

// Each slot is IMPORT_PATH_SIZE bytes and holds one zero-terminated path, so picture i starts at i
// * IMPORT_PATH_SIZE. n must not exceed the number of slots.
std::vector<std::string> listed(const std::vector<char> &slots, size_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++)
        out.push_back(&slots[i * IMPORT_PATH_SIZE]);
    return out;
}

// The oracle's order: find's picture paths through a byte-order sort.
std::vector<std::string> sorted_by_sort(const std::string &root, size_t keep)
{
    // $PWD is expanded after the cd, so find prints full paths like those the scan returns, and
    // LC_ALL=C makes sort compare bytes instead of following the locale.
    std::string text = shell_output("cd '" + root + "' && find \"$PWD\" -type f -name '*.jpg' -not -path '*/.*'" +
                                    " | LC_ALL=C sort | head -n " + std::to_string(keep));
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

class Import : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-import-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Zeroing leaves the backup, pattern and source empty; a test fills in what it needs, here
        // or in a copy of the settings.
        memset(&settings_, 0, sizeof settings_);
        snprintf(settings_.import_base, sizeof settings_.import_base, "%s/in", dir_.c_str());
    }
    void TearDown() override
    {
        // An immutable folder cannot be deleted even by root, so the flag is cleared before
        // remove_all. The error_code form keeps a failed clean-up from throwing.
        for (const std::string &p : locked_)
            shell_output("chattr -i '" + p + "' 2>/dev/null");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A folder nothing can be written into, even by root.
    bool lock(const std::string &path)
    {
        // Mode 0500 is enough for an ordinary user; root passes the access check regardless, and
        // then needs the immutable flag.
        chmod(path.c_str(), 0500);
        if (access(path.c_str(), W_OK) != 0)
            return true;
        shell_output("chattr +i '" + path + "' 2>/dev/null");
        // Noted before the probe, so TearDown clears the flag whatever the probe shows.
        locked_.push_back(path);
        // Creating a file is the real proof, since chattr may be missing or the file system may
        // not support the flag. If the probe succeeds it is removed again, and false tells the
        // caller that the fault could not be made.
        int fd = open((path + "/probe").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0)
            return true;
        close(fd);
        unlink((path + "/probe").c_str());
        return false;
    }
    // A skimage picture copied to `path` with its capture time written by
    // exiftool; false when the data or the tool is missing.
    bool dated(const char *picture, const std::string &path, const char *when)
    {
        fs::path from = fs::path(VREL_TEST_FETCH_DIR) / SKIMAGE / picture;
        if (!fs::exists(from) || !vrel_tool_installed("exiftool"))
            return false;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        if (when) {
            int status = -1;
            // Without -overwrite_original exiftool would leave a second file ending in _original
            // beside the picture. The picture itself is rewritten, so a wanted file time must be
            // set after this call.
            shell_output("exiftool -q -overwrite_original '-DateTimeOriginal=" + std::string(when) + "' '" + path + "'",
                         &status);
            return status == 0;
        }
        return true;
    }
    std::string dir_;
    std::vector<std::string> locked_;
    IMPORT_SETTINGS settings_;
};

// Hidden names are skipped, eight levels below the source are read and the
// ninth is not, other files are ignored, and the order is sort's.
TEST_F(Import, ScanRulesAndOrder)
{
    std::string src = dir_ + "/card";
    std::string deep = src;
    for (int i = 1; i <= 9; i++) {
        deep += "/d" + std::to_string(i);
        put(deep + "/level" + std::to_string(i) + ".jpg", "x");
    }
    for (const char *name : {"a.jpg", "a/b.jpg", "a-b.jpg", "a0.jpg", "B.JPG", ".hidden.jpg", ".cache/x.jpg",
                             "notes.txt", "DCIM/100/IMG_1.CR2", "DCIM/100/IMG_2.cr3", "noext"})
        put(src + "/" + name, "x");
    std::vector<char> slots(64 * IMPORT_PATH_SIZE);
    // Preset to a wrong value, so the check for 0 also proves that the scan wrote it.
    size_t left = 99;
    // The trailing slash given here must not be doubled in the results: the wanted paths have a
    // single one.
    size_t n = import_scan_counted((src + "/").c_str(), slots.data(), 64, &left);
    std::vector<std::string> got = listed(slots, n);
    EXPECT_EQ(left, 0u);
    std::vector<std::string> want;
    // Whole paths are compared byte by byte: '-' is 0x2d, '.' is 0x2e, '/' is 0x2f and '0' is
    // 0x30, so a-b.jpg, a.jpg, a/b.jpg and a0.jpg follow in that order, and capitals come before
    // small letters.
    for (const char *name : {"B.JPG", "DCIM/100/IMG_1.CR2", "DCIM/100/IMG_2.cr3", "a-b.jpg", "a.jpg", "a/b.jpg",
                             "a0.jpg"})
        want.push_back(src + "/" + name);
    deep = src;
    for (int i = 1; i <= 8; i++) {
        deep += "/d" + std::to_string(i);
        want.push_back(deep + "/level" + std::to_string(i) + ".jpg");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

    // No source, no slots or a missing folder all give 0 pictures.
    EXPECT_EQ(import_scan(nullptr, slots.data(), 4), 0u);
    EXPECT_EQ(import_scan(src.c_str(), slots.data(), 0), 0u);
    EXPECT_EQ(import_scan((dir_ + "/absent").c_str(), slots.data(), 4), 0u);
}

// More pictures than slots: the first ones in sorted order are kept, the
// rest counted and reported rather than silently dropped.
TEST_F(Import, ScanKeepsTheFirstTwentyThousandAndCountsTheRest)
{
    std::string src = dir_ + "/card";
    for (int f = 0; f < 25; f++) {
        // 7 shares no factor with 25, nor 7919 with 1000, so both formulas visit each number once
        // in a scattered order: folders go 0, 7, 14, 21, 3 and so on. That makes 25000 files
        // created out of order, with unpadded numbers, so IMG_10.jpg sorts before IMG_2.jpg.
        std::string folder = src + "/" + std::to_string(f * 7 % 25) + "CANON";
        fs::create_directories(folder);
        for (int i = 0; i < 1000; i++) {
            std::string p = folder + "/IMG_" + std::to_string((i * 7919) % 1000) + ".jpg";
            close(open(p.c_str(), O_CREAT | O_WRONLY, 0644));
        }
    }
    std::vector<char> slots((size_t)IMPORT_MAX_PICTURES * IMPORT_PATH_SIZE);
    size_t left = 0;
    LogCapture log;
    size_t n = import_scan_counted(src.c_str(), slots.data(), IMPORT_MAX_PICTURES, &left);
    ASSERT_EQ(n, 20000u);
    EXPECT_EQ(left, 5000u);
    EXPECT_EQ(listed(slots, n), sorted_by_sort(src, 20000));
    EXPECT_TRUE(log.contains("import: 5000 pictures in " + src + " past the first 20000 are not imported"))
        << log.text();
}

TEST_F(Import, DatedFoldersAndNames)
{
    TimeZone utc("UTC0");
    std::string base = dir_ + "/in";
    std::string plain = dir_ + "/card/x.CR3";
    // The contents hold no capture time, so the date has to come from the file's own time.
    put(plain, "not really a raw");
    set_mtime(plain, 1789812000); // 2026-09-19 10:00 UTC
    std::string zero = dir_ + "/card/old.jpg";
    put(zero, "x");
    set_mtime(zero, 0);
    // An empty pattern keeps the name, {seq:3} pads 7 to 007, and a slash in the pattern becomes
    // an underscore, so it cannot add a folder. The extension comes from the picture in each case.
    // A file time of zero and a file that does not exist both lead to undated.
    struct Case {
        std::string photo;
        const char *pattern;
        int seq;
        std::string folder, file;
    } cases[] = {
        {plain, "", 1, base + "/2026/2026-09-19", base + "/2026/2026-09-19/x.CR3"},
        {plain, "{seq:3}", 7, base + "/2026/2026-09-19", base + "/2026/2026-09-19/007.CR3"},
        {plain, "trip/{name}", 1, base + "/2026/2026-09-19", base + "/2026/2026-09-19/trip_x.CR3"},
        {zero, "", 1, base + "/undated", base + "/undated/old.jpg"},
        {dir_ + "/card/gone.jpg", "", 1, base + "/undated", base + "/undated/gone.jpg"},
    };
    for (const Case &c : cases) {
        char folder[IMPORT_PATH_SIZE], file[IMPORT_PATH_SIZE];
        ASSERT_EQ(import_destination(c.photo.c_str(), base.c_str(), c.pattern, c.seq, folder, file), 0) << c.pattern;
        EXPECT_EQ(std::string(folder), c.folder) << c.photo;
        EXPECT_EQ(std::string(file), c.file) << c.photo << " " << c.pattern;
    }
    char folder[IMPORT_PATH_SIZE], file[IMPORT_PATH_SIZE];
    // A path that does not fit is refused with -1 instead of being cut short.
    std::string long_base(1020, 'b');
    EXPECT_EQ(import_destination(plain.c_str(), long_base.c_str(), "", 1, folder, file), -1);
}

// The capture time inside the file wins over the file's own time; checked
// against exiftool's reading of the same file.
TEST_F(Import, CaptureTimeComesFromTheFile)
{
    TimeZone utc("UTC0");
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    // -s3 prints the bare value and -d shapes it as year/year-month-day, the importer's own folder
    // layout, so the strings can be compared directly.
    std::string day = shell_line("exiftool -s3 -d '%Y/%Y-%m-%d' -DateTimeOriginal '" + cr2.string() + "'");
    ASSERT_FALSE(day.empty());
    char folder[IMPORT_PATH_SIZE], file[IMPORT_PATH_SIZE];
    ASSERT_EQ(import_destination(cr2.c_str(), "/in", "{seq:2}", 3, folder, file), 0);
    EXPECT_EQ(std::string(folder), "/in/" + day);
    EXPECT_EQ(std::string(file), "/in/" + day + "/03.CR2");

    std::string jpg = dir_ + "/card/burst1.jpg";
    // One second before midnight, so even a small shift forward in time would land in the next
    // day's folder.
    if (!dated("rocket.jpg", jpg, "2026:09:19 23:59:59"))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // 365 days after the start of 1970 is 1 January 1971; a folder of that year would show that
    // the file's own time had been used.
    set_mtime(jpg, 86400 * 365);
    ASSERT_EQ(import_destination(jpg.c_str(), "/in", "", 1, folder, file), 0);
    EXPECT_EQ(std::string(folder), "/in/2026/2026-09-19");
}

// A card with a burst and an undated picture imported into a base and a
// backup, twice; then with other files holding the names.
TEST_F(Import, WholeImportIsVerifiedAndRepeatable)
{
    TimeZone utc("UTC0");
    std::string card = dir_ + "/card/DCIM";
    // IMG_0004 is the same photograph as IMG_0001, but exiftool has written into the first, so
    // their bytes differ and both count as pictures to copy. With no capture time written and a
    // file time of zero, the fourth goes to undated.
    if (!dated("rocket.jpg", card + "/IMG_0001.jpg", "2026:09:19 10:00:00") ||
        !dated("retina.jpg", card + "/IMG_0002.jpg", "2026:09:19 10:00:01") ||
        !dated("hubble_deep_field.jpg", card + "/IMG_0003.jpg", "2026:09:19 10:00:02") ||
        !dated("rocket.jpg", card + "/IMG_0004.jpg", nullptr))
        VREL_SKIP_UNFETCHED("python3-skimage");
    set_mtime(card + "/IMG_0004.jpg", 0);
    snprintf(settings_.import_backup, sizeof settings_.import_backup, "%s/backup", dir_.c_str());
    snprintf(settings_.import_pattern, sizeof settings_.import_pattern, "trip-{seq:3}");
    std::vector<char> slots(16 * IMPORT_PATH_SIZE);
    // Scanned before the library exists, as the whole of dir_ is read here; the later runs reuse
    // these slots, because a new scan would find the copies too.
    size_t n = import_scan(dir_.c_str(), slots.data(), 16);
    ASSERT_EQ(n, 4u);
    // Kept in scan order, so before[i] belongs to the picture that gets sequence number i + 1.
    std::vector<std::string> before;
    for (const std::string &p : listed(slots, n))
        before.push_back(sha(p));

    IMPORT_REPORT report;
    size_t done = 0;
    LogCapture log;
    EXPECT_EQ(import_run(slots.data(), n, &settings_, nullptr, &done, &report), 4u);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(report.found, 4u);
    EXPECT_EQ(report.copied, 4u);
    EXPECT_EQ(report.failed, 0u);
    // The folder reported is that of the last picture handled, here the undated one.
    EXPECT_EQ(std::string(report.folder), dir_ + "/in/undated");
    EXPECT_TRUE(log.contains("import: 4 found, 4 copied, 0 already there, 0 failed")) << log.text();
    const char *dated_names[] = {"2026/2026-09-19/trip-001.jpg", "2026/2026-09-19/trip-002.jpg",
                                 "2026/2026-09-19/trip-003.jpg", "undated/trip-004.jpg"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sha(dir_ + "/in/" + dated_names[i]), before[i]) << dated_names[i];
        EXPECT_EQ(sha(dir_ + "/backup/" + dated_names[i]), before[i]) << dated_names[i];
        EXPECT_EQ(sha(listed(slots, n)[i]), before[i]);
    }

    // The same card again: everything is already there, nothing copied.
    EXPECT_EQ(import_run(slots.data(), n, &settings_, nullptr, nullptr, &report), 4u);
    EXPECT_EQ(report.there, 4u);
    EXPECT_EQ(report.copied, 0u);
    EXPECT_FALSE(fs::exists(dir_ + "/in/2026/2026-09-19/trip-001 (2).jpg"));

    // Missing from the backup only: copied. A different file under the name:
    // the picture takes "(2)" and the other file stays as it was.
    fs::remove(dir_ + "/backup/2026/2026-09-19/trip-001.jpg");
    put(dir_ + "/in/2026/2026-09-19/trip-002.jpg", "another picture");
    char message[IMPORT_PATH_SIZE];
    // The result is copied although the main copy was already there, because the backup had to be
    // written. On success the message holds the folder under the base.
    EXPECT_EQ(import_one(listed(slots, n)[0].c_str(), 1, &settings_, message), IMPORT_COPIED);
    EXPECT_EQ(std::string(message), dir_ + "/in/2026/2026-09-19");
    EXPECT_EQ(import_one(listed(slots, n)[1].c_str(), 2, &settings_, message), IMPORT_COPIED);
    EXPECT_EQ(slurp(dir_ + "/in/2026/2026-09-19/trip-002.jpg"), "another picture");
    EXPECT_EQ(sha(dir_ + "/in/2026/2026-09-19/trip-002 (2).jpg"), before[1]);
}

// Real faults: the picture fails, nothing at the destination is replaced,
// no partial file is left, and the card is untouched.
TEST_F(Import, AFullDiskIsReportedAndLeavesNoPartialCopy)
{
    TimeZone utc("UTC0");
    std::string pic = dir_ + "/card/big.jpg";
    std::string bytes(300000, '\0');
    // Fills the file with a varying pattern; its 300000 bytes are well above the 65536 handed to
    // on_full_disk.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7919 >> 3);
    put(pic, bytes);
    set_mtime(pic, 1789812000);
    const std::string before = sha(pic);
    LogCapture log;
    EXPECT_EQ(on_full_disk(65536, [&] { return import_one(pic.c_str(), 1, &settings_, nullptr); }), IMPORT_FAILED)
        << log.text();
    EXPECT_EQ(sha(pic), before);
    const std::string folder = dir_ + "/in/2026/2026-09-19";
    EXPECT_FALSE(fs::exists(folder + "/big.jpg"));
    // The day folder may have been made before the copy failed; if so, it must be empty.
    if (fs::exists(folder))
        EXPECT_TRUE(fs::is_empty(folder)) << "a partial copy was left behind";
    // With room again the same import goes through.
    EXPECT_EQ(import_one(pic.c_str(), 1, &settings_, nullptr), IMPORT_COPIED);
    EXPECT_EQ(sha(folder + "/big.jpg"), before);
}

TEST_F(Import, FailuresLoseAndReplaceNothing)
{
    TimeZone utc("UTC0");
    std::string pic = dir_ + "/card/a.jpg";
    put(pic, "picture bytes");
    set_mtime(pic, 1789812000);
    std::string before = sha(pic);
    struct Case {
        const char *name;
        // Sets up the obstacle under the given base and returns false where that cannot be done. A
        // plain function pointer would not do, since one of the lambdas captures this.
        std::function<bool(const std::string &base)> fault;
        const char *log;
        const char *why; // the start of the reason the user is given
    } cases[] = {
        {"a file holds the dated folder's name",
         [](const std::string &base) {
             put(base + "/2026", "a file");
             return true;
         },
         "import: cannot make", "the folder 2026/2026-09-19 could not be made ("},
        {"the dated folder cannot be written",
         [this](const std::string &base) {
             fs::create_directories(base + "/2026/2026-09-19");
             return lock(base + "/2026/2026-09-19");
         },
         "orv_file_copy_verified", "it could not be copied to 2026/2026-09-19 ("},
    };
    for (const Case &c : cases) {
        std::string base = dir_ + "/base" + std::to_string(&c - cases);
        if (!c.fault(base)) {
            // Root on a file system without the immutable flag.
            std::cout << c.name << ": the fault could not be set up here\n";
            continue;
        }
        IMPORT_SETTINGS s = settings_;
        snprintf(s.import_base, sizeof s.import_base, "%s", base.c_str());
        LogCapture log;
        char why[256] = "untouched";
        EXPECT_EQ(import_one_why(pic.c_str(), 1, &s, nullptr, why, sizeof why), IMPORT_FAILED) << c.name;
        EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
        // rfind with position 0 tests the start only; the text after the bracket is the system's
        // reason and is not compared here.
        EXPECT_EQ(std::string(why).rfind(c.why, 0), 0u) << c.name << ": " << why;
        EXPECT_EQ(sha(pic), before) << c.name;
    }
    EXPECT_EQ(slurp(dir_ + "/base0/2026"), "a file");
    for (auto &e : fs::recursive_directory_iterator(dir_ + "/base1", fs::directory_options::skip_permission_denied))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();

    // A failed backup fails the picture even though the main copy was made.
    IMPORT_SETTINGS s = settings_;
    put(dir_ + "/bk", "a file where the backup folder should be");
    snprintf(s.import_backup, sizeof s.import_backup, "%s/bk", dir_.c_str());
    char why[256];
    EXPECT_EQ(import_one_why(pic.c_str(), 1, &s, nullptr, why, sizeof why), IMPORT_FAILED);
    // bk is a plain file, so making folders under it fails with ENOTDIR; the main copy stays in
    // place all the same.
    EXPECT_STREQ(why, "the folder 2026/2026-09-19 could not be made (Not a directory)");
    EXPECT_EQ(sha(dir_ + "/in/2026/2026-09-19/a.jpg"), before);

    // No base, no settings, a cancelled run.
    IMPORT_SETTINGS none = settings_;
    none.import_base[0] = '\0';
    EXPECT_EQ(import_one(pic.c_str(), 1, &none, nullptr), IMPORT_FAILED);
    EXPECT_EQ(import_one(pic.c_str(), 1, nullptr, nullptr), IMPORT_FAILED);
    std::vector<char> slots(IMPORT_PATH_SIZE);
    memcpy(slots.data(), pic.c_str(), pic.size() + 1);
    // Set before the run, so no picture is started: done goes from 5 to 0, while found still
    // counts the slot.
    int cancel = 1;
    size_t done = 5;
    IMPORT_REPORT report;
    EXPECT_EQ(import_run(slots.data(), 1, &settings_, &cancel, &done, &report), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(report.found, 1u);
}

// A card imported, one picture added that sorts before the others (so every
// sequence number moves), imported again: only the new picture is copied,
// whatever the pattern, and no two files at the destination are alike.
TEST_F(Import, AGrowingCardCopiesOnlyWhatIsNew)
{
    TimeZone utc("UTC0");
    const char *patterns[] = {"trip_{date}_{seq:3}", "{seq:3}", ""};
    for (size_t p = 0; p < std::size(patterns); p++) {
        const char *pattern = patterns[p];
        SCOPED_TRACE(pattern);
        const std::string root = dir_ + "/" + std::to_string(p);
        const std::string card = root + "/card/DCIM";
        for (int i = 2; i <= 5; i++) {
            const std::string pic = card + "/IMG_000" + std::to_string(i) + ".jpg";
            // Picture i is 9 + 1000 * i bytes long, so number 2 has 2009. The picture added later
            // also has 9 + 2000 bytes, which means that size alone cannot tell it from number 2.
            put(pic, "picture " + std::to_string(i) + std::string(1000 * i, (char)('a' + i)));
            set_mtime(pic, 1789812000 + i);
        }
        IMPORT_SETTINGS settings = settings_;
        snprintf(settings.import_base, sizeof settings.import_base, "%s/in", root.c_str());
        snprintf(settings.import_backup, sizeof settings.import_backup, "%s/backup", root.c_str());
        snprintf(settings.import_pattern, sizeof settings.import_pattern, "%s", pattern);
        std::vector<char> slots(16 * IMPORT_PATH_SIZE);
        IMPORT_REPORT report;
        size_t n = import_scan((root + "/card").c_str(), slots.data(), 16);
        ASSERT_EQ(n, 4u);
        EXPECT_EQ(import_run(slots.data(), n, &settings, nullptr, nullptr, &report), 4u);
        EXPECT_EQ(report.copied, 4u);
        EXPECT_EQ(import_run(slots.data(), n, &settings, nullptr, nullptr, &report), 4u);
        EXPECT_EQ(report.copied, 0u);

        // The same size as one imported already, other bytes, an earlier time.
        put(card + "/IMG_0001.jpg", "picture 1" + std::string(2000, 'z'));
        // Its name sorts first, so it takes sequence number 1 and the others move to 2 to 5. A
        // check by name alone would then look for their copies under the wrong numbers.
        set_mtime(card + "/IMG_0001.jpg", 1789812000);
        n = import_scan((root + "/card").c_str(), slots.data(), 16);
        ASSERT_EQ(n, 5u);
        LogCapture log;
        EXPECT_EQ(import_run(slots.data(), n, &settings, nullptr, nullptr, &report), 5u);
        EXPECT_EQ(report.copied, 1u);
        EXPECT_EQ(report.there, 4u);
        EXPECT_TRUE(log.contains("import: 5 found, 1 copied, 4 already there, 0 failed")) << log.text();
        for (const char *dest : {"/in", "/backup"}) {
            std::vector<std::string> sums;
            for (auto &e : fs::recursive_directory_iterator(root + dest))
                if (e.is_regular_file())
                    sums.push_back(sha(e.path().string()));
            // Sorting puts equal checksums side by side, where adjacent_find would see them.
            std::sort(sums.begin(), sums.end());
            EXPECT_EQ(sums.size(), 5u) << dest;
            EXPECT_EQ(std::adjacent_find(sums.begin(), sums.end()), sums.end()) << dest << ": two files alike";
        }
    }
}

// Three pictures imported; then the destination is reorganised as people do,
// or the card changes, and the card is imported again: a copy anywhere under
// the destination counts, by its content, whatever its folder or name.
TEST_F(Import, ACopyAnywhereUnderTheDestinationCounts)
{
    TimeZone utc("UTC0");
    const size_t size = 100 * 1024; // more than the first block a copy is known by
    // change alters the library or the card between two runs; copied and there are what the second
    // run must report, and last belongs to the last picture in scan order.
    struct Case {
        const char *name;
        std::function<void(const std::string &in, const std::string &card)> change;
        uint64_t copied, there;
        const char *last; // the folder reported, below the destination (empty: the destination)
    } cases[] = {
        {"the day folder renamed",
         [](const std::string &in, const std::string &) {
             fs::rename(in + "/2026/2026-05-17", in + "/2026/2026-05-17_Wedding");
         },
         0, 3, "2026/2026-05-17_Wedding"},
        {"the day folder moved under another year",
         [](const std::string &in, const std::string &) {
             fs::create_directories(in + "/2025");
             fs::rename(in + "/2026/2026-05-17", in + "/2025/2026-05-17");
         },
         0, 3, "2025/2026-05-17"},
        {"a copy renamed and moved to the top",
         [](const std::string &in, const std::string &) {
             // IMG_0003 is last in scan order, so the folder reported is where its copy now lies,
             // the destination itself.
             fs::rename(in + "/2026/2026-05-17/IMG_0003.jpg", in + "/best.jpg");
         },
         0, 3, ""},
        {"a copy deleted",
         [](const std::string &in, const std::string &) { fs::remove(in + "/2026/2026-05-17/IMG_0002.jpg"); }, 1,
         2, "2026/2026-05-17"},
        {"the copies reached only through a link out of the destination, beside a looping link",
         [](const std::string &in, const std::string &) {
             // The move puts the copies beside the destination, and links are not followed, so the
             // three pictures are copied anew. Following loop, which points back at the
             // destination, would lead round in circles.
             fs::rename(in + "/2026/2026-05-17", in + "/../elsewhere");
             fs::create_directory_symlink(in + "/../elsewhere", in + "/2026/linked");
             fs::create_directory_symlink(in, in + "/2026/loop");
         },
         3, 0, "2026/2026-05-17"},
        {"a new picture alike in size and first block, not after",
         [&](const std::string &, const std::string &card) {
             std::string bytes = slurp(card + "/IMG_0001.jpg");
             // Flips one bit in the last byte, index 102399, so size and beginning match IMG_0001
             // and only a comparison that reaches the end can tell them apart.
             bytes[size - 1] ^= 1;
             put(card + "/IMG_0004.jpg", bytes);
             set_mtime(card + "/IMG_0004.jpg", 1779012000);
         },
         1, 3, "2026/2026-05-17"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir_ + "/" + std::to_string(&c - cases), card = root + "/card", in = root + "/in";
        for (int i = 1; i <= 3; i++) {
            std::string bytes(size, '\0');
            // The factor i + 2 gives the three pictures different bytes at the same size.
            for (size_t k = 0; k < size; k++)
                bytes[k] = (char)((k * (i + 2) * 7919) >> 5);
            put(card + "/IMG_000" + std::to_string(i) + ".jpg", bytes);
            set_mtime(card + "/IMG_000" + std::to_string(i) + ".jpg", 1779012000 + i); // 2026-05-17
        }
        IMPORT_SETTINGS settings = settings_;
        snprintf(settings.import_base, sizeof settings.import_base, "%s", in.c_str());
        std::vector<char> slots(8 * IMPORT_PATH_SIZE);
        IMPORT_REPORT report;
        size_t n = import_scan(card.c_str(), slots.data(), 8);
        ASSERT_EQ(import_run(slots.data(), n, &settings, nullptr, nullptr, &report), 3u);
        ASSERT_EQ(report.copied, 3u);

        c.change(in, card);
        // Taken after the change and before the second run, so it tells whether that run made the
        // day folder again.
        const bool day_was = fs::exists(in + "/2026/2026-05-17");
        n = import_scan(card.c_str(), slots.data(), 8);
        import_run(slots.data(), n, &settings, nullptr, nullptr, &report);
        EXPECT_EQ(report.copied, c.copied);
        EXPECT_EQ(report.there, c.there);
        EXPECT_EQ(report.failed, 0u);
        EXPECT_EQ(std::string(report.folder), c.last[0] ? in + "/" + c.last : in);
        // Nothing is made for pictures that are there: a renamed day stays renamed.
        if (c.copied == 0) {
            EXPECT_EQ(fs::exists(in + "/2026/2026-05-17"), day_was);
        }
        size_t files = 0;
        // The iterator does not enter linked folders by default, and links are left out of the
        // count, so files reached through linked do not pass for copies.
        for (auto &e : fs::recursive_directory_iterator(in))
            files += e.is_regular_file() && !e.is_symlink();
        EXPECT_EQ(files, c.there + c.copied);
    }
}

// Photographs gathered in a folder inside the library, imported into it:
// the folder imported from holds originals, not copies made before.
TEST_F(Import, AFolderInsideTheDestinationIsImportedFrom)
{
    TimeZone utc("UTC0");
    // The source lies within the library, so a search for existing copies has to leave it out, or
    // the originals would count as their own copies.
    const std::string in = dir_ + "/in", card = in + "/incoming";
    for (int i = 1; i <= 3; i++) {
        put(card + "/IMG_000" + std::to_string(i) + ".jpg", "picture " + std::string(5000, (char)('a' + i)));
        set_mtime(card + "/IMG_000" + std::to_string(i) + ".jpg", 1779012000 + i);
    }
    IMPORT_SETTINGS settings = settings_;
    // The setting ends in a slash while the scan was given none; both must be taken as the same
    // folder.
    snprintf(settings.import_source, sizeof settings.import_source, "%s/", card.c_str());
    std::vector<char> slots(8 * IMPORT_PATH_SIZE);
    IMPORT_REPORT report;
    const size_t n = import_scan(card.c_str(), slots.data(), 8);
    ASSERT_EQ(n, 3u);
    // The first run copies all three, as the originals do not count; the second finds those copies
    // in the day folder and copies nothing.
    for (uint64_t copied : {3u, 0u}) {
        import_run(slots.data(), n, &settings, nullptr, nullptr, &report);
        EXPECT_EQ(report.copied, copied);
        EXPECT_EQ(report.there, 3u - copied);
    }
    EXPECT_TRUE(fs::exists(in + "/2026/2026-05-17/IMG_0003.jpg"));
}

} // namespace
