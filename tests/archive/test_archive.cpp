// Backing up and moving: trees repeated below the destination, names never
// replacing another file, and moves that lose nothing when anything fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "log_capture.h"
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const std::string &path, const std::string &bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha(const std::string &path)
{
    return shell_line("sha256sum '" + path + "' | cut -c1-64");
}

ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A photograph with both sidecars; each file's bytes name it.
void photo(const std::string &path)
{
    put(path, "raw bytes of " + path);
    put(path + ".vrel", "{\"edit\": \"" + path + "\"}");
    put(path + ".xmp", "<x:xmpmeta>" + path + "</x:xmpmeta>");
}

// Fingerprints of a photograph and its sidecars, to show nothing changed.
std::vector<std::string> prints(const std::string &path)
{
    std::vector<std::string> out;
    for (const char *suffix : {"", ".vrel", ".xmp"}) {
        std::string p = path + suffix;
        out.push_back(fs::is_directory(p) ? std::string("folder") : fs::exists(p) ? sha(p) : std::string("missing"));
    }
    return out;
}

class Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-archive-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        for (const std::string &p : locked_)
            shell_output("chattr -i '" + p + "' 2>/dev/null");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A folder nothing can be written into, even by root: mode 0500, and the
    // immutable flag where the process ignores modes.
    bool lock(const std::string &path)
    {
        chmod(path.c_str(), 0500);
        if (access(path.c_str(), W_OK) != 0)
            return true;
        int status = -1;
        shell_output("chattr +i '" + path + "' 2>/dev/null", &status);
        locked_.push_back(path);
        std::string probe = path + "/probe";
        int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0)
            return true;
        close(fd);
        unlink(probe.c_str());
        return false;
    }
    std::string dir_;
    std::vector<std::string> locked_;
};

TEST(ArchiveShared, LengthOfTheSharedFolder)
{
    struct Case {
        std::vector<const char *> paths;
        size_t length;
    } cases[] = {
        {{"/a/b/x.cr3", "/a/b/y.cr3"}, 4},
        {{"/a/bc/x.cr3", "/a/bd/y.cr3"}, 2},
        {{"/a/b/c/x.cr3", "/a/b/y.cr3"}, 4},
        {{"/a/b/y.cr3", "/a/b/c/x.cr3"}, 4},
        {{"/a/b/x.cr3", "/a/bx.cr3"}, 2},
        {{nullptr, "/a/b/x.cr3", nullptr, "/a/b/c/y.cr3"}, 4},
        {{"/s/day/x.cr3"}, 6},
        {{"x.cr3", "/a/y.cr3"}, 0},
        {{"/p/q/x.cr3", "/r/y.cr3"}, 0},
        {{"C:\\s\\a\\x.cr3", "C:\\s\\b\\y.cr3"}, 4},
        {{nullptr}, 0},
        {{}, 0},
    };
    for (const Case &c : cases) {
        std::vector<char *> list;
        for (const char *p : c.paths)
            list.push_back(const_cast<char *>(p));
        EXPECT_EQ(archive_shared(list.data(), list.size()), c.length) << (c.paths.empty() ? "" : c.paths.back());
    }
    EXPECT_EQ(archive_shared(nullptr, 3), 0u);
}

// The tree below the shared folder is repeated with both sidecars; the
// sources stay; a second back-up finds everything there.
TEST_F(Archive, BackUpRepeatsTheTreeAndFindsItThereAgain)
{
    std::string a = dir_ + "/s/2024/06/x.cr3", b = dir_ + "/s/2025/01/y.cr3", d = dir_ + "/d";
    photo(a);
    photo(b);
    auto before_a = prints(a), before_b = prints(b);
    char *photos[] = {a.data(), b.data()};
    std::vector<ARCHIVE_ITEM> items(2);
    size_t done = 99;
    ASSERT_EQ(archive_run(photos, 2, d.c_str(), 0, nullptr, items.data(), &done), 2u);
    EXPECT_EQ(done, 2u);
    EXPECT_STREQ(items[0].destination, (d + "/2024/06/x.cr3").c_str());
    EXPECT_STREQ(items[1].destination, (d + "/2025/01/y.cr3").c_str());
    EXPECT_EQ(items[0].status, ARCHIVE_COPIED);
    EXPECT_EQ(prints(d + "/2024/06/x.cr3"), before_a);
    EXPECT_EQ(prints(d + "/2025/01/y.cr3"), before_b);
    EXPECT_EQ(prints(a), before_a);
    EXPECT_EQ(prints(b), before_b);

    // Again, with the .vrel changed since: only that sidecar is copied, in
    // place of the old one, and no ".new" file is left behind.
    put(a + ".vrel", "{\"edit\": \"changed\"}");
    ASSERT_EQ(archive_run(photos, 2, d.c_str(), 0, nullptr, items.data(), nullptr), 2u);
    EXPECT_EQ(items[0].status, ARCHIVE_THERE);
    EXPECT_EQ(items[1].status, ARCHIVE_THERE);
    EXPECT_EQ(slurp(d + "/2024/06/x.cr3.vrel"), "{\"edit\": \"changed\"}");
    EXPECT_FALSE(fs::exists(d + "/2024/06/x.cr3.vrel.new"));
    EXPECT_FALSE(fs::exists(d + "/2024/06/x (2).cr3"));
}

// Where a photograph lands for a given shared length.
TEST_F(Archive, DestinationFolders)
{
    struct Case {
        const char *photo; // under dir_
        size_t shared;     // 0, or the length of the photo's own folder
        const char *landed;
    } cases[] = {
        {"/one/day/x.cr3", 1, "/x.cr3"},       // its folder is the shared one
        {"/p/q/x.cr3", 0, "/q/x.cr3"},         // nothing shared: its folder's last name
    };
    for (const Case &c : cases) {
        std::string p = dir_ + c.photo, d = dir_ + "/dest" + std::to_string(&c - cases);
        put(p, "bytes");
        size_t shared = c.shared ? p.size() - strlen("/x.cr3") : 0;
        ARCHIVE_ITEM item;
        EXPECT_EQ(archive_item(p.c_str(), shared, d.c_str(), 0, &item), 1) << c.photo;
        EXPECT_STREQ(item.destination, (d + c.landed).c_str());
        EXPECT_EQ(slurp(d + c.landed), "bytes");
    }
}

// A different file holding the name is never replaced: the photograph takes
// the next free name, and a second run finds it under that name.
TEST_F(Archive, OtherContentKeepsItsNameAndThePhotoTakesTheNext)
{
    std::string p = dir_ + "/s/x.cr3", d = dir_ + "/d";
    photo(p);
    put(d + "/x.cr3", "someone else's picture");
    put(d + "/x.cr3.vrel", "someone else's edit");
    ARCHIVE_ITEM item;
    ASSERT_EQ(archive_item(p.c_str(), p.size() - 6, d.c_str(), 0, &item), 1);
    EXPECT_EQ(item.status, ARCHIVE_COPIED);
    EXPECT_STREQ(item.destination, (d + "/x (2).cr3").c_str());
    EXPECT_EQ(slurp(d + "/x.cr3"), "someone else's picture");
    EXPECT_EQ(slurp(d + "/x.cr3.vrel"), "someone else's edit");
    EXPECT_EQ(prints(d + "/x (2).cr3"), prints(p));
    ASSERT_EQ(archive_item(p.c_str(), p.size() - 6, d.c_str(), 0, &item), 1);
    EXPECT_EQ(item.status, ARCHIVE_THERE);
    EXPECT_STREQ(item.destination, (d + "/x (2).cr3").c_str());
}

TEST_F(Archive, MoveLeavesTheFilesOnlyAtTheDestination)
{
    std::string p = dir_ + "/s/x.cr3", d = dir_ + "/d";
    photo(p);
    auto before = prints(p);
    char *photos[] = {p.data()};
    ARCHIVE_ITEM item;
    LogCapture log;
    ASSERT_EQ(archive_run(photos, 1, d.c_str(), 1, nullptr, &item, nullptr), 1u);
    EXPECT_EQ(prints(d + "/x.cr3"), before);
    EXPECT_EQ(prints(p), (std::vector<std::string>{"missing", "missing", "missing"}));
    EXPECT_TRUE(log.contains("archive: 1 of 1 photograph(s) moved to " + d)) << log.text();
}

// A destination that is the photograph itself (its own folder, a parent
// whose rebuilt folders land on the same paths, a link, a second name):
// already there, and nothing is removed.
TEST_F(Archive, MovingOntoItselfRemovesNothing)
{
    std::string s = dir_ + "/s", a = s + "/a/x.cr3", b = s + "/b/y.cr3";
    photo(a);
    photo(b);
    auto before_a = prints(a), before_b = prints(b);
    ino_t ia = inode(a), ib = inode(b);
    char *photos[] = {a.data(), b.data()};
    std::vector<ARCHIVE_ITEM> items(2);
    EXPECT_EQ(archive_run(photos, 2, s.c_str(), 1, nullptr, items.data(), nullptr), 2u);
    EXPECT_EQ(items[0].status, ARCHIVE_THERE);
    EXPECT_EQ(items[1].status, ARCHIVE_THERE);
    EXPECT_EQ(inode(a), ia);
    EXPECT_EQ(inode(b), ib);
    EXPECT_EQ(shell_line("stat -c %i '" + a + "'"), std::to_string(ia));
    EXPECT_EQ(prints(a), before_a);
    EXPECT_EQ(prints(b), before_b);

    // Into its own folder, shared length 0: the rebuilt "a" folder is itself.
    ARCHIVE_ITEM item;
    EXPECT_EQ(archive_item(a.c_str(), 0, s.c_str(), 1, &item), 1);
    EXPECT_EQ(item.status, ARCHIVE_THERE);
    EXPECT_EQ(prints(a), before_a);

    // Through a link to the photograph's folder.
    fs::create_directory_symlink(s + "/a", dir_ + "/link");
    EXPECT_EQ(archive_item(a.c_str(), a.size() - 6, (dir_ + "/link").c_str(), 1, &item), 1);
    EXPECT_EQ(item.status, ARCHIVE_THERE);
    EXPECT_EQ(prints(a), before_a);

    // A hard link already at the destination is the same file too.
    fs::create_directories(dir_ + "/d");
    ASSERT_EQ(link(a.c_str(), (dir_ + "/d/x.cr3").c_str()), 0);
    EXPECT_EQ(archive_item(a.c_str(), a.size() - 6, (dir_ + "/d").c_str(), 1, &item), 1);
    EXPECT_EQ(item.status, ARCHIVE_THERE);
    EXPECT_EQ(prints(a), before_a);
    EXPECT_EQ(inode(dir_ + "/d/x.cr3"), ia);
}

// Real faults during a move: the photograph fails and every source file is
// where it was, byte for byte; files already at the destination are kept.
TEST_F(Archive, FailedMoveKeepsEverySource)
{
    struct Case {
        const char *name;
        std::function<bool(const std::string &src, const std::string &dest)> fault;
        const char *why; // the start of the reason the user is given
    } cases[] = {
        {"the XMP sidecar cannot be read",
         [](const std::string &src, const std::string &) {
             fs::remove(src + ".xmp");
             fs::create_directories(src + ".xmp");
             return true;
         },
         "its sidecar could not be copied ("},
        {"a folder holds the destination's sidecar name",
         [](const std::string &, const std::string &dest) {
             fs::create_directories(dest + "/x.cr3.xmp");
             return true;
         },
         "its sidecar could not be copied ("},
        {"a folder holds the sidecar's .new name",
         [](const std::string &, const std::string &dest) {
             fs::create_directories(dest + "/x.cr3.vrel.new");
             return true;
         },
         "its sidecar could not be copied ("},
        {"a file holds the destination folder's name",
         [](const std::string &, const std::string &dest) {
             put(dest, "not a folder");
             return true;
         },
         "its folder at the destination could not be made"},
        {"the destination folder cannot be written",
         [this](const std::string &, const std::string &dest) {
             fs::create_directories(dest);
             return lock(dest);
         },
         "it could not be copied ("},
        // Copied and verified, but the originals cannot go: not moved.
        {"the source folder cannot be written",
         [this](const std::string &src, const std::string &) {
             return lock(fs::path(src).parent_path().string());
         },
         "it is copied but could not be removed here ("}};
    for (const Case &c : cases) {
        std::string case_dir = dir_ + "/" + std::to_string(&c - cases);
        std::string src = case_dir + "/s/x.cr3", dest = case_dir + "/d";
        photo(src);
        if (!c.fault(src, dest)) {
            // Root on a file system without the immutable flag: no way to
            // make a folder unwritable, so this case cannot be run here.
            std::cout << c.name << ": the fault could not be set up here\n";
            continue;
        }
        auto before = prints(src);
        ARCHIVE_ITEM item;
        LogCapture log;
        EXPECT_EQ(archive_item(src.c_str(), src.size() - 6, dest.c_str(), 1, &item), 0) << c.name;
        EXPECT_EQ(item.status, ARCHIVE_FAILED) << c.name;
        EXPECT_EQ(prints(src), before) << c.name;
        EXPECT_FALSE(fs::exists(dest + "/x.cr3.vrel.new") && fs::is_regular_file(dest + "/x.cr3.vrel.new"))
            << c.name;
        EXPECT_TRUE(log.contains("archive:")) << c.name;
        EXPECT_EQ(std::string(item.reason).rfind(c.why, 0), 0u) << c.name << ": " << item.reason;
    }
    EXPECT_EQ(slurp(dir_ + "/3/d"), "not a folder");
}

// The destination's name is taken by someone else while the copy is being
// made: whichever comes first, the newcomer's file and every source survive.
TEST_F(Archive, FileAppearingAtTheTargetIsNeverReplaced)
{
    std::string src = dir_ + "/s/x.cr3", dest = dir_ + "/d";
    put(src, std::string(8 << 20, 'p'));
    fs::create_directories(dest);
    int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dest.c_str(), IN_CREATE), 0);
    std::atomic<bool> stop{false}, planted{false};
    std::thread intruder([&] {
        char buf[4096];
        while (!stop && !planted) {
            ssize_t n = read(fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                auto *ev = (struct inotify_event *)(buf + at);
                if (ev->len && strstr(ev->name, ".part")) {
                    int out = open((dest + "/x.cr3").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                    if (out >= 0) {
                        (void)!write(out, "newcomer", 8);
                        close(out);
                        planted = true;
                    }
                }
                at += (ssize_t)sizeof *ev + ev->len;
            }
            if (n <= 0)
                std::this_thread::yield();
        }
    });
    auto before = sha(src);
    ARCHIVE_ITEM item;
    int ok = archive_item(src.c_str(), src.size() - 6, dest.c_str(), 1, &item);
    stop = true;
    intruder.join();
    close(fd);
    if (planted) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(slurp(dest + "/x.cr3"), "newcomer");
        EXPECT_EQ(sha(src), before);
    } else {
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(sha(item.destination), before);
        EXPECT_FALSE(fs::exists(src));
    }
    for (auto &e : fs::directory_iterator(dest))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Archive, CancelledRunMarksPhotographsNotRun)
{
    std::string p = dir_ + "/s/x.cr3";
    photo(p);
    char *photos[] = {p.data(), nullptr};
    std::vector<ARCHIVE_ITEM> items(2);
    int cancel = 1;
    size_t done = 7;
    EXPECT_EQ(archive_run(photos, 2, (dir_ + "/d").c_str(), 1, &cancel, items.data(), &done), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(items[0].status, ARCHIVE_NOT_RUN);
    EXPECT_STREQ(items[0].source, p.c_str());
    EXPECT_TRUE(fs::exists(p));
    EXPECT_FALSE(fs::exists(dir_ + "/d"));
    ARCHIVE_ITEM item;
    EXPECT_EQ(archive_item(nullptr, 0, "/d", 0, &item), 0);
    EXPECT_EQ(item.status, ARCHIVE_FAILED);
    EXPECT_EQ(archive_item(p.c_str(), 0, "/d", 0, nullptr), 0);
}

// A real RAW moved and checked against sha256sum's own reading.
TEST_F(Archive, RealRawMovesByteForByte)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    std::string p = dir_ + "/card/IMG_5952.CR2", d = dir_ + "/shoot";
    fs::create_directories(dir_ + "/card");
    fs::copy_file(cr2, p);
    std::string before = sha(p);
    ARCHIVE_ITEM item;
    ASSERT_EQ(archive_item(p.c_str(), p.size() - strlen("/IMG_5952.CR2"), d.c_str(), 1, &item), 1);
    EXPECT_EQ(sha(d + "/IMG_5952.CR2"), before);
    EXPECT_EQ(sha(cr2.string()), before);
    EXPECT_FALSE(fs::exists(p));
}

} // namespace
