/*
 * Exercises the file helpers on real files: joining paths, scanning folders into a list, bounded
 * reads, comparison, verified copies, atomic writes, free space and temporary names. Nearly every
 * test builds its files in a fresh temporary folder, calls one helper, and then compares content,
 * mode and the complete list of names, so a temporary file left behind fails the test. Failures
 * are judged by the return value, by outputs reset to null or zero, and by the text that a
 * LogCapture opened beforehand has gathered. One test feeds a copy through a named pipe from a
 * second thread to fix the moment at which a rival target appears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_capture.h"
#include "orv_files.h"

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/orv_files_XXXXXX";
        path = mkdtemp(tmpl);
    }
    // The single quotes are enough because the path is a fixed prefix plus the letters and digits
    // that mkdtemp chose.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A failed ASSERT leaves only this helper, and the calling test goes on. The macro also requires
// the function to return nothing.
void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string read_file(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    // A marker in place of an empty string, so that a missing file cannot pass for an empty one in
    // a comparison.
    if (!f)
        return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void set_mtime(const std::string &path, time_t sec, long nsec = 0)
{
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sorted, because readdir promises no order. Hidden names are included, and a folder that cannot
// be opened gives an empty list.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> listed(LIST *l)
{
    std::vector<std::string> out;
    for (LIST_NODE *n = l->start; n; n = n->next)
        out.push_back(((ORV_FILE_INFO *)n->ptr)->path);
    return out;
}

// Frees the list on every way out of a test, including an early return from a failed ASSERT.
struct ListOwner {
    LIST *list = new_generic_list(0);
    ~ListOwner() { list_destroy(&list); }
};

// How many descriptors of this process refer to `path`.
int fds_open_on(const std::string &path)
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        char target[4096];
        // readlinkat adds no terminator, so the string is built from the returned length. The
        // names are resolved against the open folder, not the working folder.
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == path)
            count++;
    }
    if (d)
        closedir(d);
    return count;
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask strips the
// file type and keeps the permission and special bits.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return (mode_t)-1;
    return st.st_mode & 07777;
}

} // namespace

TEST(Files, PathJoin)
{
    // A slash is added unless the folder is empty or already ends in a slash or backslash. The
    // name is taken as it is, so "/a" and "/b" give "/a//b", and an empty name leaves "a/".
    struct Case {
        const char *folder, *name, *want;
    } cases[] = {
        {"/a/b", "c.txt", "/a/b/c.txt"}, {"/a/b/", "c.txt", "/a/b/c.txt"}, {"C:\\x\\", "c", "C:\\x\\c"},
        {"", "c.txt", "c.txt"},          {"/", "etc", "/etc"},              {"/a", "/b", "/a//b"},
        {"a", "", "a/"},
    };
    for (const Case &c : cases) {
        char *got = orv_path_join(c.folder, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << c.folder << " + " << c.name;
        // The joined path is newly allocated and belongs to the caller.
        free(got);
    }
    EXPECT_EQ(orv_path_join(nullptr, "x"), nullptr);
    EXPECT_EQ(orv_path_join("x", nullptr), nullptr);
}

TEST(Files, ScanListsRegularFilesOldestFirst)
{
    TempDir t;
    write_file(t / "new", "1");
    write_file(t / "old", "2");
    write_file(t / ".hidden", "3");
    set_mtime(t / "new", 3000);
    // Shares its second with the hidden file and is older by 2 ns, so the expected order only
    // comes out if nanoseconds are compared too.
    set_mtime(t / "old", 1000, 5);
    set_mtime(t / ".hidden", 1000, 7);
    ASSERT_EQ(symlink("missing-target", (t / "dangling").c_str()), 0);
    ASSERT_EQ(mkdir((t / "sub").c_str(), 0755), 0);
    write_file(t / "sub/inner", "4");
    set_mtime(t / "sub/inner", 2000);
    ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0600), 0);

    {
        LogCapture cap(7);
        ListOwner l;
        EXPECT_EQ(orv_scan_dir(t.path.c_str(), l.list, 0), 1);
        EXPECT_EQ(listed(l.list), (std::vector<std::string>{t / "old", t / ".hidden", t / "new"}));
        auto lines = cap.lines();
        // Only the dangling link deserves a message. The subfolder and the pipe are passed over in
        // silence.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("unable to stat " + (t / "dangling") + ", No such file or directory"), std::string::npos)
            << lines[0];
        auto *first = (ORV_FILE_INFO *)l.list->start->ptr;
        EXPECT_EQ(first->mtime_sec, 1000);
        EXPECT_EQ(first->mtime_nsec, 5);
    }
    ListOwner l;
    EXPECT_EQ(orv_scan_dir(t.path.c_str(), l.list, 1), 1);
    // The inner file, at 2000, lands between 1000 and 3000, so the sort covers all folders
    // together and not each one by itself.
    EXPECT_EQ(listed(l.list), (std::vector<std::string>{t / "old", t / ".hidden", t / "sub/inner", t / "new"}));
}

TEST(Files, ScanAddsToWhatTheListHoldsAndKeepsEqualTimesInOrder)
{
    TempDir a, b;
    write_file(a / "x", "");
    write_file(b / "y", "");
    // With equal times only the order of arrival is left: the entry from the first scan has to
    // stay in front when the second scan sorts again.
    set_mtime(a / "x", 500);
    set_mtime(b / "y", 500);
    ListOwner l;
    ASSERT_EQ(orv_scan_dir(a.path.c_str(), l.list, 0), 1);
    ASSERT_EQ(orv_scan_dir(b.path.c_str(), l.list, 0), 1);
    EXPECT_EQ(listed(l.list), (std::vector<std::string>{a / "x", b / "y"}));
}

TEST(Files, ScanFollowsFileLinksButNeverEntersFolderLinks)
{
    TempDir t;
    ASSERT_EQ(mkdir((t / "d").c_str(), 0755), 0);
    write_file(t / "d/font.ttf", "f");
    // A loop: d/up points back at the top folder.
    ASSERT_EQ(symlink(t.path.c_str(), (t / "d/up").c_str()), 0);
    ASSERT_EQ(symlink((t / "d/font.ttf").c_str(), (t / "alias.ttf").c_str()), 0);
    ListOwner l;
    EXPECT_EQ(orv_scan_dir(t.path.c_str(), l.list, 1), 1);
    auto got = listed(l.list);
    // Sorted by name here because the times were not set, and this test is about which files are
    // found.
    std::sort(got.begin(), got.end());
    // The link to a file appears under its own name next to its target. Had the folder link been
    // followed, longer paths through d/up would be listed as well.
    EXPECT_EQ(got, (std::vector<std::string>{t / "alias.ttf", t / "d/font.ttf"}));
}

TEST(Files, ScanErrors)
{
    LogCapture cap(7);
    ListOwner l;
    EXPECT_EQ(orv_scan_dir("/nonexistent/folder", l.list, 1), 0);
    EXPECT_TRUE(cap.contains("cannot open directory: /nonexistent/folder, No such file or directory"));
    EXPECT_EQ(orv_scan_dir(nullptr, l.list, 0), 0);
    EXPECT_TRUE(cap.contains("if( !(dir) ) assert"));
    EXPECT_EQ(orv_scan_dir("/tmp", nullptr, 0), 0);
    EXPECT_TRUE(cap.contains("if( !(result) ) assert"));
    // None of the failed calls may leave an entry in the list.
    EXPECT_EQ(l.list->item_count, 0u);
}

TEST(Files, ReadBounded)
{
    TempDir t;
    write_file(t / "ten", "0123456789");
    write_file(t / "empty", "");
    // The cap is inclusive: ten bytes pass with a cap of 10 and are refused with 9. An empty file
    // passes even with 0.
    struct Case {
        const char *name;
        size_t cap;
        int want;
        const char *log;
    } cases[] = {
        {"ten", 10, 1, nullptr},
        {"ten", 100, 1, nullptr},
        {"ten", 9, 0, "is 10 bytes, over the 9 cap"},
        {"empty", 0, 1, nullptr},
        {"missing", 10, 0, "orv_file_read_bounded: cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        LogCapture cap(3);
        // Address 1 and length 99 are markers. A failed call has to replace them with null and 0,
        // so the caller can free the pointer in either case.
        unsigned char *buf = (unsigned char *)1;
        size_t len = 99;
        EXPECT_EQ(orv_file_read_bounded((t / c.name).c_str(), c.cap, &buf, &len), c.want);
        if (c.want) {
            ASSERT_NE(buf, nullptr);
            std::string want = read_file(t / c.name);
            EXPECT_EQ(len, want.size());
            EXPECT_EQ(std::string((char *)buf, len), want);
            // One zero byte follows the content so that it can be used as a string; it is not
            // counted in the length.
            EXPECT_EQ(buf[len], 0);
            EXPECT_EQ(cap.text(), "");
        } else {
            EXPECT_EQ(buf, nullptr);
            EXPECT_EQ(len, 0u);
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        }
        free(buf);
    }
    // Pipes and devices are refused at once, whatever the cap.
    ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0600), 0);
    // Opening a pipe without a writer would normally block and /dev/zero never ends, so these must
    // be refused by their type and not by reading up to the cap.
    for (std::string special : {t / "pipe", std::string("/dev/zero"), std::string("/dev/null"), t.path}) {
        LogCapture cap(3);
        unsigned char *buf = (unsigned char *)1;
        // Cleared first, so that EINVAL can only come from this call.
        errno = 0;
        EXPECT_EQ(orv_file_read_bounded(special.c_str(), 1 << 20, &buf, nullptr), 0) << special;
        EXPECT_EQ(errno, EINVAL) << special;
        EXPECT_EQ(buf, nullptr);
        EXPECT_TRUE(cap.contains(special + " is not a regular file, not read")) << cap.text();
    }
    {
        LogCapture cap(3);
        unsigned char *over = nullptr;
        EXPECT_EQ(orv_file_read_bounded((t / "ten").c_str(), 9, &over, nullptr), 0);
        // A file that is too large gets its own errno, which lets a caller tell it from the EINVAL
        // of something that is no regular file.
        EXPECT_EQ(errno, EFBIG);
    }
    unsigned char *buf = nullptr;
    EXPECT_EQ(orv_file_read_bounded((t / "ten").c_str(), 10, &buf, nullptr), 1);
    free(buf);
    EXPECT_EQ(orv_file_read_bounded(nullptr, 10, &buf, nullptr), 0);
    EXPECT_EQ(orv_file_read_bounded((t / "ten").c_str(), 10, nullptr, nullptr), 0);
}

TEST(Files, SameContent)
{
    TempDir t;
    std::string big(600000, 'x'); // spans several comparison blocks
    std::string big_last = big;
    // The difference sits in the very last byte, so a comparison that stopped early would miss it.
    big_last.back() = 'y';
    std::string big_mid = big;
    // Here the differing byte is at offset 262144, which is 256 KiB, with equal data on both sides
    // of it.
    big_mid[262144] = 'z';
    // Some pairs agree up to the end of the shorter file, such as "abc" and "abcd". They must
    // count as different whichever comes first.
    struct Case {
        std::string a, b;
        int want;
    } cases[] = {
        {"abc", "abc", 1}, {"abc", "abd", 0}, {"abc", "abcd", 0},   {"abcd", "abc", 0},   {"", "", 1},
        {big, big, 1},     {big, big_last, 0}, {big, big_mid, 0},   {big, big + "x", 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string a = t / ("a" + std::to_string(i)), b = t / ("b" + std::to_string(i));
        write_file(a, c.a);
        write_file(b, c.b);
        EXPECT_EQ(orv_file_same_content(a.c_str(), b.c_str()), c.want) << "case " << i;
        i++;
    }
    EXPECT_EQ(orv_file_same_content((t / "a0").c_str(), (t / "a0").c_str()), 1);
    // A file that cannot be opened gives 0, the same answer as different content.
    EXPECT_EQ(orv_file_same_content((t / "a0").c_str(), (t / "missing").c_str()), 0);
    EXPECT_EQ(orv_file_same_content(nullptr, (t / "a0").c_str()), 0);
}

TEST(Files, CopyVerified)
{
    TempDir t;
    // Longer than one would copy in a single small block, and filled with a changing pattern:
    // bytes 0, 1 and 2 are 7, 38 and 69. A lost or repeated stretch would shift it and show.
    std::string content(700000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)(i * 31 + 7);
    write_file(t / "src.raw", content);
    uint64_t bytes = 1;
    ASSERT_EQ(orv_file_copy_verified((t / "src.raw").c_str(), (t / "dst.raw").c_str(), &bytes), 1);
    EXPECT_EQ(bytes, content.size());
    EXPECT_EQ(read_file(t / "dst.raw"), content);
    // Only the two real names remain, so the copy's temporary file is gone.
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"dst.raw", "src.raw"}));

    // An empty file is copied too.
    write_file(t / "empty", "");
    EXPECT_EQ(orv_file_copy_verified((t / "empty").c_str(), (t / "empty2").c_str(), nullptr), 1);
    EXPECT_EQ(read_file(t / "empty2"), "");
}

TEST(Files, CopyVerifiedNeverReplacesATarget)
{
    TempDir t;
    write_file(t / "src", "new bytes");
    write_file(t / "dst", "precious");
    // This link leads nowhere, so a check that followed it would find no target. The name is taken
    // all the same and must be respected.
    ASSERT_EQ(symlink("nowhere", (t / "link").c_str()), 0);
    for (const char *target : {"dst", "link"}) {
        LogCapture cap(3);
        uint64_t bytes = 5;
        EXPECT_EQ(orv_file_copy_verified((t / "src").c_str(), (t / target).c_str(), &bytes), 0);
        // The count is reset on failure, so the earlier 5 must not survive.
        EXPECT_EQ(bytes, 0u);
        EXPECT_TRUE(cap.contains("orv_file_copy_verified: " + (t / target) + " exists, not replaced"));
    }
    EXPECT_EQ(read_file(t / "dst"), "precious");
    EXPECT_EQ(read_file(t / "src"), "new bytes");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"dst", "link", "src"}));
}

TEST(Files, CopyVerifiedKeepsATargetThatAppearsDuringTheCopy)
{
    // The source is a pipe, so the test decides when the copy reads it and
    // can make the target in the middle of the copy.
    TempDir t;
    std::string fifo = t / "src", target = t / "dst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Counts this process's own descriptors on the pipe, the writer's and the reader's together.
    // It gives up after 20000 rounds of 500 microseconds, at least 10 s.
    auto wait_for_fds = [&](int want) {
        for (int i = 0; i < 20000 && fds_open_on(fifo) != want; i++)
            usleep(500);
    };
    std::thread feeder([&] {
        for (int pass = 0; pass < 2; pass++) { // the copy, then the comparison
            // The comparison must meet a fresh writer: wait until the copy
            // has let go of its reading.
            wait_for_fds(0);
            // Opening for writing blocks until the other thread has the pipe open for reading, so
            // each pass pairs up with one opening of the source.
            int fd = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            wait_for_fds(2); // the reader's descriptor is in place
            // Both passes send the same bytes, so the comparison finds no difference and the copy
            // can only fail at the final naming.
            ASSERT_EQ(write(fd, "payload", 7), 7);
            // The target is made before the writer closes. The copy has not seen the end of its
            // source yet, so the file surely appears after the first check for an existing target.
            if (pass == 0)
                write_file(target, "made by another program");
            close(fd);
        }
    });
    LogCapture cap(3);
    EXPECT_EQ(orv_file_copy_verified(fifo.c_str(), target.c_str(), nullptr), 0);
    feeder.join();
    // The last step has to fail on an existing name; a plain rename would silently replace the
    // other program's file.
    EXPECT_TRUE(cap.contains("orv_file_copy_verified: cannot name " + target + ": File exists")) << cap.text();
    EXPECT_EQ(read_file(target), "made by another program");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"dst", "src"}));
}

TEST(Files, CopyVerifiedFailures)
{
    TempDir t;
    write_file(t / "src", "x");
    LogCapture cap(7);
    EXPECT_EQ(orv_file_copy_verified((t / "missing").c_str(), (t / "dst").c_str(), nullptr), 0);
    EXPECT_TRUE(cap.contains("orv_file_copy_verified: cannot open " + (t / "missing")));
    EXPECT_EQ(orv_file_copy_verified((t / "src").c_str(), (t / "no/dst").c_str(), nullptr), 0);
    // The dot after "dst" matters: the file that cannot be opened is the temporary one beside the
    // target, whose name starts with the target's name.
    EXPECT_TRUE(cap.contains("orv_file_copy_verified: cannot open " + (t / "no/dst.")));
    EXPECT_EQ(orv_file_copy_verified(nullptr, "x", nullptr), 0);
    EXPECT_TRUE(cap.contains("if( !(from) ) assert"));
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"src"}));
}

TEST(Files, WriteAtomicLeavesExactModeAndNoTemporaryFile)
{
    struct Case {
        // A mode other than 0 is applied exactly, whatever the umask: 0666 under 077 stays 0666.
        // Mode 0 means the usual 0666 less the umask, so 022 gives 0644 and 077 gives 0600.
        mode_t umask_value;
        unsigned int mode;
        mode_t want;
    } cases[] = {
        {022, 0600, 0600}, {077, 0600, 0600}, {022, 0644, 0644}, {077, 0644, 0644},
        {077, 0666, 0666}, {022, 0, 0644},    {077, 0, 0600},
    };
    for (const Case &c : cases) {
        // The numbers in this trace are decimal: umask 022 is shown as 18 and mode 0600 as 384.
        SCOPED_TRACE("umask " + std::to_string(c.umask_value) + " mode " + std::to_string(c.mode));
        TempDir t;
        write_file(t / "settings.json", "old");
        // None of the rows expects 0640, so a mode carried over from the old file would be
        // noticed.
        chmod((t / "settings.json").c_str(), 0640);
        // The umask belongs to the whole process, so it is put back right after the call and
        // before anything else creates files.
        mode_t old = umask(c.umask_value);
        int ok = orv_file_write_atomic((t / "settings.json").c_str(), "{\"a\":1}", 7, c.mode);
        umask(old);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(read_file(t / "settings.json"), "{\"a\":1}");
        EXPECT_EQ(mode_of(t / "settings.json"), c.want);
        EXPECT_EQ(names_in(t.path), std::vector<std::string>{"settings.json"});
    }
}

TEST(Files, WriteAtomicNeverFollowsAPlantedLink)
{
    TempDir t;
    write_file(t / "victim", "untouched");
    // The link occupies the name one would get by simply adding ".tmp". Writing through it would
    // overwrite the victim, so the temporary file must use another name.
    ASSERT_EQ(symlink((t / "victim").c_str(), (t / "photo.vrel.tmp").c_str()), 0);
    ASSERT_EQ(orv_file_write_atomic((t / "photo.vrel").c_str(), "sidecar", 7, 0644), 1);
    EXPECT_EQ(read_file(t / "victim"), "untouched");
    EXPECT_EQ(read_file(t / "photo.vrel"), "sidecar");
    char target[256] = {0};
    // readlink does not terminate its result; the zeroed buffer and the byte held back do that.
    ASSERT_GT(readlink((t / "photo.vrel.tmp").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), t / "victim");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"photo.vrel", "photo.vrel.tmp", "victim"}));
}

TEST(Files, WriteAtomicEmptyAndBadArguments)
{
    TempDir t;
    LogCapture cap(7);
    // Null data is accepted when the length is 0 and makes an empty file. With length 5 it is
    // refused before any file appears.
    EXPECT_EQ(orv_file_write_atomic((t / "empty").c_str(), nullptr, 0, 0644), 1);
    EXPECT_EQ(read_file(t / "empty"), "");
    EXPECT_EQ(orv_file_write_atomic((t / "x").c_str(), nullptr, 5, 0644), 0);
    EXPECT_TRUE(cap.contains("orv_file_write_atomic: NULL data with len 5"));
    EXPECT_EQ(orv_file_write_atomic(nullptr, "a", 1, 0644), 0);
    EXPECT_TRUE(cap.contains("if( !(path) ) assert"));
    EXPECT_EQ(orv_file_write_atomic((t / "no/x").c_str(), "a", 1, 0644), 0);
    // This message and the next check give the start and the end of the temporary name and leave
    // out the part between, which is not known in advance.
    EXPECT_TRUE(cap.contains("orv_file_write_atomic: cannot create " + (t / "no/x.")));
    EXPECT_TRUE(cap.contains(".tmp: No such file or directory"));
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"empty"});
}

TEST(Files, WriteAtomicConcurrentWritersEachWriteWholeFiles)
{
    TempDir t;
    std::string path = t / "shared.json";
    // Different letters and lengths, so a file mixed from both writers or cut short equals
    // neither.
    std::string a(100000, 'a'), b(150000, 'b');
    auto writer = [&](const std::string *content) {
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(orv_file_write_atomic(path.c_str(), content->data(), content->size(), 0644), 1);
    };
    std::thread t1(writer, &a), t2(writer, &b);
    t1.join();
    t2.join();
    std::string got = read_file(path);
    // Which thread finishes last is open, so either content is right as long as it is whole.
    EXPECT_TRUE(got == a || got == b) << got.size();
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"shared.json"});
}

TEST(Files, FreeSpace)
{
    TempDir t;
    uint64_t bytes = 0;
    // The amount changes with the machine, so only success is checked.
    EXPECT_EQ(orv_file_free_space(t.path.c_str(), &bytes), 1);
    LogCapture cap(3);
    // A value other than 0 shows that the failed call clears the output.
    bytes = 7;
    EXPECT_EQ(orv_file_free_space("/nonexistent/x", &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(cap.contains("cannot read the free space of /nonexistent/x: No such file or directory"));
}

TEST(Files, TemporaryNamesStayLegalBesideTheLongestName)
{
    TempDir t;
    // A Linux file name may have 255 bytes, and the temporary ending, such as ".Ab3xY9.tmp", takes
    // 11. A name of 244 just fits with it (244 + 11 = 255); from 245 on the name has to be
    // shortened first.
    for (size_t len : {(size_t)200, (size_t)244, (size_t)245, (size_t)255}) {
        // A multi-byte character where the cut would fall must not be split.
        std::string name = std::string(len - 3, 'n') + "\xc3\xa9" + "x";
        // The parts already add up to the wanted length, for example 242 + 2 + 1 = 245, so this
        // only makes the size certain.
        name.resize(len);
        SCOPED_TRACE(len);
        ASSERT_EQ(orv_file_write_atomic((t / name).c_str(), "data", 4, 0644), 1);
        EXPECT_EQ(read_file(t / name), "data");
        // The full name must be back on the finished file; only the temporary name may be
        // shortened.
        EXPECT_EQ(names_in(t.path), std::vector<std::string>{name});
        unlink((t / name).c_str());
    }
    // A temporary name ends in a dot, six letters or digits and ".tmp"; folders in front do not
    // matter.
    EXPECT_EQ(orv_file_is_temporary("/a/b/photo.CR2.vrel.Ab3xY9.tmp"), 1);
    EXPECT_EQ(orv_file_is_temporary("0123456789abcdef0123456789abcdef.png.zZ09aa.tmp"), 1);
    // Each name misses part of that pattern: no ".tmp", no group of six, a hyphen within the
    // group, or more text after the ending.
    for (const char *name : {"photo.vrel", "x.tmp", "photo.Ab3xY9", "photo.Ab3x-9.tmp", "Ab3xY9.tmp.x", ""})
        EXPECT_EQ(orv_file_is_temporary(name), 0) << name;
}
