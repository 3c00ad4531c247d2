/*
 * Exercises the platform helpers against real files, environment variables, file descriptors and
 * an X server. Small guard objects set up temporary folders and variables and undo them when a
 * test ends, also when an ASSERT leaves it early, so the order of their declarations decides the
 * order of the clean-up. The trash tests look at the files and the info records left on disk as
 * well as at the return value. The X tests open their own connection to change the server, then
 * ask the helpers what they see over theirs.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vrel_platform.h"
#include "log_capture.h"
#include "test_needs.h"

namespace {

// Owns one temporary folder and deletes it with its contents at the end of the scope. It must not
// be copied, since the first copy to go would delete the folder under the other. A failed creation
// leaves the path empty, and the destructor then runs no command.
struct TempDir {
    std::string path;
    explicit TempDir(const char *root = "/tmp")
    {
        std::string tmpl = std::string(root) + "/vrel_plat_XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer with
        // a terminator.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        path = mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Sets an environment variable for one test and puts the old value back.
struct EnvVar {
    std::string name;
    // Tells a variable that was unset from one that was set to an empty text, so that the
    // destructor can bring back either.
    bool had;
    std::string old;
    EnvVar(const char *n, const char *value) : name(n)
    {
        // The old value is copied before setenv runs, because a later change to the environment
        // may invalidate the pointer from getenv.
        const char *o = getenv(n);
        had = o != nullptr;
        if (o)
            old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvVar()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    // ASSERT needs a function that returns void, and it leaves this helper alone: the calling test
    // goes on after the failure.
    ASSERT_NE(f, nullptr) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string read_file(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    // A marker instead of an empty string keeps a missing file apart from an empty one in the
    // comparisons.
    if (!f)
        return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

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
    // readdir gives no fixed order, so the names are sorted to be compared with a literal list. A
    // folder that can't be opened gives the same empty list as an empty one.
    std::sort(out.begin(), out.end());
    return out;
}

void expect_info(const std::string &info, const std::string &encoded_path)
{
    std::string text = read_file(info);
    std::regex re("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    std::smatch m;
    // regex_match has to cover the whole text, so an extra line or a missing last line break fails
    // too. The group holds the path as it was encoded.
    ASSERT_TRUE(std::regex_match(text, m, re)) << info << ":\n" << text;
    EXPECT_EQ(m[1].str(), encoded_path);
}

dev_t device_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_dev : (dev_t)-1;
}

} // namespace

TEST(Platform, DirnameAndBasename)
{
    struct Case {
        const char *path;
        // The buffer size passed to the call. It must hold the folder and a terminator: "ab" fits
        // in 3 bytes, "abc" does not.
        size_t size;
        int want;
        const char *dir;
    } cases[] = {
        {"/file", 64, 0, "/"},        {"a/b/c", 64, 0, "a/b"},   {"name", 64, -1, nullptr},
        {"ab/c", 3, 0, "ab"},         {"abc/d", 3, -1, nullptr}, {"/x", 2, 0, "/"},
        {"/x", 1, -1, nullptr},       {"a//b", 64, 0, "a/"},     {"C:\\d\\e.jpg", 64, 0, "C:\\d"},
        {"", 64, -1, nullptr},        {"/a/b/", 64, 0, "/a/b"},
    };
    for (const Case &c : cases) {
        char out[64] = "unchanged";
        // The cut is made at the last separator alone, so "a//b" keeps one slash and gives "a/",
        // while "/file" keeps its root. A name without a separator has no folder and fails.
        EXPECT_EQ(vrel_platform_dirname(c.path, out, c.size), c.want) << c.path;
        if (c.want == 0) {
            EXPECT_STREQ(out, c.dir) << c.path;
        }
    }
    char out[8];
    EXPECT_EQ(vrel_platform_dirname(nullptr, out, sizeof out), -1);
    EXPECT_EQ(vrel_platform_dirname("/a/b", nullptr, 8), -1);
    EXPECT_EQ(vrel_platform_dirname("/a/b", out, 0), -1);

    struct Base {
        const char *path, *want;
    } bases[] = {{"/a/b.jpg", "b.jpg"}, {"C:\\x\\y.cr2", "y.cr2"}, {"/a/dir/", ""}, {"plain", "plain"}, {"a/b\\c", "c"}};
    for (const Base &b : bases)
        EXPECT_STREQ(vrel_platform_basename(b.path), b.want) << b.path;
    EXPECT_EQ(vrel_platform_basename(nullptr), nullptr);
    const char *p = "/a/b";
    // The result points into the argument and is no copy, so it lives no longer than the path it
    // came from.
    EXPECT_EQ(vrel_platform_basename(p), p + 3);
}

TEST(Platform, SmallFileOperations)
{
    TempDir t;
    write_file(t / "f", "x");
    // The target is stored as written and is resolved from the link's own folder, so "f" finds the
    // file beside the link.
    EXPECT_EQ(vrel_platform_make_symlink("f", (t / "l").c_str()), 0);
    EXPECT_EQ(vrel_platform_make_symlink("f", (t / "l").c_str()), -1);
    EXPECT_EQ(vrel_platform_is_symlink((t / "l").c_str()), 1);
    EXPECT_EQ(vrel_platform_is_symlink((t / "f").c_str()), 0);
    EXPECT_EQ(vrel_platform_is_symlink(""), 0);
    EXPECT_EQ(vrel_platform_is_symlink(nullptr), 0);
    // Removing the link must leave its target alone; the fopen of f below depends on that.
    EXPECT_EQ(vrel_platform_remove((t / "l").c_str()), 0);
    EXPECT_EQ(vrel_platform_remove((t / "l").c_str()), -1);
    EXPECT_EQ(vrel_platform_remove(nullptr), -1);
    EXPECT_EQ(vrel_platform_fopen(nullptr, "rb"), nullptr);
    EXPECT_EQ(vrel_platform_fopen((t / "f").c_str(), nullptr), nullptr);
    FILE *f = vrel_platform_fopen((t / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);

    time_t now = 86400 * 365;
    struct tm tm;
    EXPECT_EQ(vrel_platform_localtime(&now, &tm), 0);
    EXPECT_EQ(vrel_platform_localtime(nullptr, &tm), -1);
    EXPECT_EQ(vrel_platform_localtime(&now, nullptr), -1);

    char roots[32][32];
    EXPECT_EQ(vrel_platform_roots(roots, 32), 1);
    EXPECT_STREQ(roots[0], "/");
    EXPECT_EQ(vrel_platform_roots(roots, 0), 0);
    EXPECT_EQ(vrel_platform_roots(nullptr, 32), 0);
    EXPECT_EQ(vrel_platform_separator(), '/');
    EXPECT_STREQ(vrel_platform_name(), "linux");
}

TEST(Platform, HomeTrashNumbersSameNamesAndEncodesPaths)
{
    TempDir t;
    EnvVar home("HOME", t.path.c_str());
    EnvVar data("XDG_DATA_HOME", (t / "data").c_str());
    ASSERT_EQ(mkdir((t / "data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((t / "a dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "b%").c_str(), 0755), 0);
    write_file(t / "a dir/Photo 1é.jpg", "first");
    write_file(t / "b%/Photo 1é.jpg", "second");

    std::string trash = t / "data/Trash";
    char out[4096];
    ASSERT_EQ(vrel_platform_trash((t / "a dir/Photo 1é.jpg").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), trash + "/files/Photo 1é.jpg");
    // Both files have the same name but come from different folders, so the second one gets the
    // suffix .1 in files/ and in info/.
    ASSERT_EQ(vrel_platform_trash((t / "b%/Photo 1é.jpg").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), trash + "/files/Photo 1é.jpg.1");

    EXPECT_FALSE(exists(t / "a dir/Photo 1é.jpg"));
    EXPECT_EQ(read_file(trash + "/files/Photo 1é.jpg"), "first");
    EXPECT_EQ(read_file(trash + "/files/Photo 1é.jpg.1"), "second");
    EXPECT_EQ(names_in(trash + "/info"),
              (std::vector<std::string>{"Photo 1é.jpg.1.trashinfo", "Photo 1é.jpg.trashinfo"}));
    // The path is percent-encoded byte by byte with the slashes kept: a space becomes %20 and the
    // two UTF-8 bytes of é become %C3%A9. In the next check the percent sign of the folder becomes
    // %25.
    expect_info(trash + "/info/Photo 1é.jpg.trashinfo", t.path + "/a%20dir/Photo%201%C3%A9.jpg");
    expect_info(trash + "/info/Photo 1é.jpg.1.trashinfo", t.path + "/b%25/Photo%201%C3%A9.jpg");
    struct stat st;
    ASSERT_EQ(stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file left in files/ without its info file is never overwritten.
    write_file(trash + "/files/orphan", "old");
    write_file(t / "orphan", "new");
    // The move succeeds although the result path does not fit: out gets the first 7 characters and
    // a terminator.
    ASSERT_EQ(vrel_platform_trash((t / "orphan").c_str(), out, 8), 0);
    EXPECT_STREQ(out, (trash.substr(0, 7)).c_str());
    EXPECT_EQ(read_file(trash + "/files/orphan"), "old");
    EXPECT_EQ(read_file(trash + "/files/orphan.1"), "new");
    // The name that was already taken in files/ must not leave an info record behind, as it would
    // describe the old file.
    EXPECT_FALSE(exists(trash + "/info/orphan.trashinfo"));
    EXPECT_TRUE(exists(trash + "/info/orphan.1.trashinfo"));
}

TEST(Platform, TrashRefusesAndLeavesTheFile)
{
    TempDir t;
    EnvVar home("HOME", t.path.c_str());
    EnvVar data("XDG_DATA_HOME", nullptr); // home/.local/share is missing: not made
    write_file(t / "keep.jpg", "x");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    char out[64] = "stale";
    // The file is there in the current folder, so the relative path itself is what gets refused.
    // The old text in out must be cleared as well.
    EXPECT_EQ(vrel_platform_trash("keep.jpg", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(vrel_platform_trash("", out, sizeof out), -1);
    EXPECT_EQ(vrel_platform_trash(nullptr, out, sizeof out), -1);
    EXPECT_EQ(vrel_platform_trash((t / "missing/keep.jpg").c_str(), out, sizeof out), -1);
    // The path is good this time; what is missing is a data folder to hold the trash.
    EXPECT_EQ(vrel_platform_trash((t / "keep.jpg").c_str(), out, sizeof out), -1);
    EXPECT_EQ(read_file(t / "keep.jpg"), "x");
    // The listing also shows that no .local folder was made while trying.
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"keep.jpg"});
}

TEST(Platform, VolumeTrashIsUsedOnlyWhenItIsTheUsersRealFolder)
{
    // Needs a second file system with its own top folder: /dev/shm.
    const char *vol = "/dev/shm";
    TempDir home_dir;
    // A /dev/shm on the same device as /dev or /tmp is no volume of its own, and the volume rules
    // would not be reached.
    if (device_of(vol) == (dev_t)-1 || device_of(vol) == device_of("/dev") || device_of(vol) == device_of("/tmp") ||
        access(vol, W_OK) != 0)
        GTEST_SKIP() << "no separate writable volume at /dev/shm";
    // The volume's top folder is shared by every test run on this machine.
    int lock = open("/tmp/vrel-volume-trash-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    // Waits for another run to finish, since both would use the same trash names at the top of the
    // volume.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Closing the descriptor releases the lock. Being declared before the folders and the
    // clean-up, this object is destroyed after them, so the next run starts when everything is
    // gone.
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lock};
    std::string uid = std::to_string((unsigned long)getuid());
    std::string own = std::string(vol) + "/.Trash-" + uid, shared = std::string(vol) + "/.Trash";
    // This check has to come before the Cleanup object exists, because that object deletes both
    // folders and would take a user's real trash with them.
    if (exists(own) || exists(shared))
        GTEST_SKIP() << "a trash folder already exists on " << vol;
    EnvVar home("HOME", home_dir.path.c_str());
    TempDir t(vol);
    // Drops the volume and its slash: "/dev/shm/vrel_plat_abc123" becomes "vrel_plat_abc123", the
    // form expected in the info records here.
    std::string rel = t.path.substr(strlen(vol) + 1);
    struct Cleanup {
        std::string a, b;
        ~Cleanup() { std::system(("rm -rf '" + a + "' '" + b + "'").c_str()); }
    } cleanup{own, shared};
    char out[4096];

    // No shared folder: the user's own .Trash-<uid> at the top, paths relative to it.
    write_file(t / "a b.jpg", "1");
    ASSERT_EQ(vrel_platform_trash((t / "a b.jpg").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), own + "/files/a b.jpg");
    expect_info(own + "/info/a b.jpg.trashinfo", rel + "/a%20b.jpg");

    // A link planted at the user's trash name is refused.
    std::system(("rm -rf '" + own + "'").c_str());
    TempDir elsewhere(vol);
    ASSERT_EQ(symlink(elsewhere.path.c_str(), own.c_str()), 0);
    write_file(t / "c.jpg", "2");
    EXPECT_EQ(vrel_platform_trash((t / "c.jpg").c_str(), out, sizeof out), -1);
    EXPECT_EQ(read_file(t / "c.jpg"), "2");
    // Nothing may be written through the link, not even an empty files or info folder.
    EXPECT_TRUE(names_in(elsewhere.path).empty());
    unlink(own.c_str());

    // A folder of another user is refused.
    if (getuid() == 0) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        // Giving a folder to another user needs root, so this part is left out for an ordinary
        // user.
        ASSERT_EQ(chown(own.c_str(), 12345, 12345), 0);
        EXPECT_EQ(vrel_platform_trash((t / "c.jpg").c_str(), out, sizeof out), -1);
        EXPECT_EQ(read_file(t / "c.jpg"), "2");
        EXPECT_TRUE(names_in(own).empty());
        // Works because the folder is still empty. It has to go, or the next part could not use
        // its own trash folder.
        rmdir(own.c_str());
    }

    // A shared sticky .Trash is a link: not used, the own folder is.
    TempDir sticky(vol);
    // The target gets the sticky mode that a shared trash should have, so the link remains as the
    // reason to pass it over.
    ASSERT_EQ(chmod(sticky.path.c_str(), 01777), 0);
    ASSERT_EQ(symlink(sticky.path.c_str(), shared.c_str()), 0);
    ASSERT_EQ(vrel_platform_trash((t / "c.jpg").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), own + "/files/c.jpg");
    EXPECT_TRUE(names_in(sticky.path).empty());
    // Removes the link alone; its target belongs to the sticky guard.
    unlink(shared.c_str());

    // A real sticky .Trash: .Trash/<uid>.
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, so the exact mode is set afterwards.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    write_file(t / "d.jpg", "3");
    ASSERT_EQ(vrel_platform_trash((t / "d.jpg").c_str(), out, sizeof out), 0);
    // The user's own folder from the part before still exists, so this also shows that a proper
    // shared trash is preferred to it.
    EXPECT_EQ(std::string(out), shared + "/" + uid + "/files/d.jpg");
    expect_info(shared + "/" + uid + "/info/d.jpg.trashinfo", rel + "/d.jpg");
}

TEST(Platform, PicturesFolderFromUserDirs)
{
    TempDir t;
    EnvVar home("HOME", "/home/ann");
    EnvVar config("XDG_CONFIG_HOME", t.path.c_str());
    struct Case {
        // The text of the settings file and the folder expected from it. A null text stands for no
        // file at all. A relative or indented entry falls back to Pictures in the home folder, a
        // missing end quote ends the value at the line end, and the first of two entries counts.
        const char *file, *want;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/ann/Bilder"},
        {"# c\nXDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"Bilder\"\n", "/home/ann/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Fotos\nX=1\n", "/home/ann/Fotos"},
        {"XDG_PICTURES_DIR=\"/first\"\nXDG_PICTURES_DIR=\"/second\"\n", "/first"},
        {" XDG_PICTURES_DIR=\"/indented\"\n", "/home/ann/Pictures"},
        {nullptr, "/home/ann/Pictures"},
    };
    for (const Case &c : cases) {
        // Removes the file of the case before, so that the null case really has none.
        unlink((t / "user-dirs.dirs").c_str());
        if (c.file)
            write_file(t / "user-dirs.dirs", c.file);
        char out[256];
        EXPECT_EQ(vrel_platform_pictures_dir(out, sizeof out), 0) << (c.file ? c.file : "no file");
        EXPECT_STREQ(out, c.want) << (c.file ? c.file : "no file");
    }
    // A pipe at the settings file's name is passed over at once.
    unlink((t / "user-dirs.dirs").c_str());
    ASSERT_EQ(mkfifo((t / "user-dirs.dirs").c_str(), 0600), 0);
    {
        LogCapture quiet(3);
        char pictures[256];
        // An ordinary open for reading waits until a pipe has a writer. There is none here, so a
        // helper that opened it that way would hang the test.
        EXPECT_EQ(vrel_platform_pictures_dir(pictures, sizeof pictures), 0);
        EXPECT_STREQ(pictures, "/home/ann/Pictures");
    }
    char out[8];
    EXPECT_EQ(vrel_platform_pictures_dir(nullptr, 8), -1);
    // Hides the first HOME guard. Guards are destroyed in reverse order, so this one puts back its
    // predecessor's value before that one restores the real one.
    EnvVar no_home("HOME", "");
    EXPECT_EQ(vrel_platform_pictures_dir(out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(Platform, FontAndProfileFoldersOnlyWhenTheyExist)
{
    TempDir t;
    EnvVar home("HOME", t.path.c_str());
    ASSERT_EQ(mkdir((t / ".fonts").c_str(), 0755), 0);
    ASSERT_EQ(system(("mkdir -p '" + (t / ".config/RawTherapee/dcpprofiles") + "'").c_str()), 0);
    char dirs[8][1024];
    int n = vrel_platform_font_dirs(dirs, 8);
    ASSERT_GE(n, 1);
    // The user's own folder comes last. Folders of the system may stand before it, so the test
    // counts from the end.
    EXPECT_EQ(std::string(dirs[n - 1]), t / ".fonts");
    for (int i = 0; i < n; i++)
        EXPECT_NE(std::string(dirs[i]), t / ".local/share/fonts");
    if (n > 1) {
        // With more than one folder found, a capacity of 1 must limit the count.
        EXPECT_EQ(vrel_platform_font_dirs(dirs, 1), 1);
    }
    EXPECT_EQ(vrel_platform_font_dirs(dirs, 0), 0);
    EXPECT_EQ(vrel_platform_font_dirs(nullptr, 8), 0);
    n = vrel_platform_dcp_dirs(dirs, 8);
    ASSERT_GE(n, 1);
    EXPECT_EQ(std::string(dirs[n - 1]), t / ".config/RawTherapee/dcpprofiles");
}

TEST(Platform, SystemFoldersFollowTheSharedDataList)
{
    TempDir t;
    EnvVar home("HOME", t.path.c_str());
    ASSERT_EQ(system(("mkdir -p '" + (t / "a/fonts") + "' '" + (t / "b/rawtherapee/dcpprofiles") + "' '" +
                      (t / "c/fonts") + "' '" + (t / "c/rawtherapee/dcpprofiles") + "'")
                         .c_str()),
              0);
    // Most wanted first; relative and empty entries do not count.
    EnvVar data("XDG_DATA_DIRS", (t / "a/:rel::" + t / "nowhere" + ":" + t / "b" + ":" + t / "c").c_str());
    char dirs[8][1024];
    // The list reads a/, rel, an empty entry, nowhere, b and c. Two of these hold fonts, a and c,
    // and the slash after a must not be doubled in the result.
    ASSERT_EQ(vrel_platform_font_dirs(dirs, 8), 2);
    EXPECT_EQ(std::string(dirs[0]), t / "a/fonts");
    EXPECT_EQ(std::string(dirs[1]), t / "c/fonts");
    ASSERT_EQ(vrel_platform_dcp_dirs(dirs, 8), 2);
    EXPECT_EQ(std::string(dirs[0]), t / "b/rawtherapee/dcpprofiles");
    EXPECT_EQ(std::string(dirs[1]), t / "c/rawtherapee/dcpprofiles");
}

// Every test program hides the machine's shared data folders (another raw
// developer's profiles, fonts) from every test that does not choose them.
TEST(Platform, TestsSeeNoSystemDataFolder)
{
    TempDir t;
    EnvVar home("HOME", t.path.c_str());
    const char *data = getenv("XDG_DATA_DIRS");
    ASSERT_NE(data, nullptr) << "the test programs set the shared data list before any test";
    char dirs[8][1024];
    // The home folder is empty too, so a count above zero can come from nowhere but a shared
    // folder.
    EXPECT_EQ(vrel_platform_font_dirs(dirs, 8), 0) << dirs[0];
    EXPECT_EQ(vrel_platform_dcp_dirs(dirs, 8), 0) << dirs[0];
}

TEST(Platform, QuietStandardErrorNestsWithoutCountingAndRestores)
{
    TempDir t;
    // Keeps the real standard error, which is put back before the file is read.
    int saved = dup(2);
    int fd = open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    EXPECT_EQ(vrel_platform_quiet_stderr(1), 0);
    // Switched on twice and off once: the single call below must already bring the output back.
    EXPECT_EQ(vrel_platform_quiet_stderr(1), 0);
    fprintf(stderr, "lost");
    // Each text is flushed before the next switch, so that it goes where standard error points at
    // that moment.
    fflush(stderr);
    EXPECT_EQ(vrel_platform_quiet_stderr(0), 0);
    fprintf(stderr, "kept");
    fflush(stderr);
    // Switching off once more must leave standard error as it is; the "!" shows that it still
    // reaches the file.
    EXPECT_EQ(vrel_platform_quiet_stderr(0), 0);
    fprintf(stderr, "!");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(read_file(t / "err"), "kept!");
}

TEST(Platform, OnceLockSerialises)
{
    ASSERT_EQ(vrel_platform_once_lock(1), 0);
    std::atomic<int> entered{0};
    std::thread other([&] {
        vrel_platform_once_lock(1);
        entered = 1;
        vrel_platform_once_lock(0);
    });
    // Gives the thread 50 ms to reach the lock. A slow start can't fail the check, as entered is
    // then still 0.
    usleep(50000);
    EXPECT_EQ(entered.load(), 0);
    // The lock has to be released before the join, or both threads would wait for each other.
    EXPECT_EQ(vrel_platform_once_lock(0), 0);
    other.join();
    EXPECT_EQ(entered.load(), 1);
}

TEST(PlatformX, WithoutADisplayTheHelpersAnswerNone)
{
    unsetenv("DISPLAY");
    // The false start values show that the call clears both results even when it finds nothing.
    unsigned char *data = (unsigned char *)1;
    uint64_t size = 5;
    EXPECT_EQ(vrel_platform_display_icc(&data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(vrel_platform_modifiers(), 0);
    EXPECT_EQ(vrel_platform_keymap_changed(), 0);
    // A missing result pointer is an error, -1, and is kept apart from "no profile", 0.
    EXPECT_EQ(vrel_platform_display_icc(nullptr, &size), -1);
}

TEST(PlatformX, DisplayProfileIsTheRootWindowProperty)
{
    if (!getenv("DISPLAY"))
        VREL_SKIP_NO_DISPLAY("no X display");
    Display *x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    Window root = RootWindow(x, DefaultScreen(x));
    Atom atom = XInternAtom(x, "_ICC_PROFILE", False);
    std::vector<unsigned char> profile(70000);
    // Seven times the index repeats every 256 bytes; adding i >> 8 moves each block on by one, so
    // a misplaced block shows. Byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < profile.size(); i++)
        profile[i] = (unsigned char)(i * 7 + (i >> 8));
    profile[10] = 0; // binary data, not text
    XChangeProperty(x, root, atom, XA_CARDINAL, 8, PropModeReplace, profile.data(), (int)profile.size());
    // Waits until the server has handled the change. The helper reads over another connection and
    // could otherwise look too early.
    XSync(x, False);

    unsigned char *data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(vrel_platform_display_icc(&data, &size), 1);
    ASSERT_EQ(size, profile.size());
    EXPECT_EQ(memcmp(data, profile.data(), profile.size()), 0);
    // The caller owns the profile and releases it with free.
    free(data);

    // A property of 32-bit items is no profile.
    long words[2] = {1, 2};
    XChangeProperty(x, root, atom, XA_CARDINAL, 32, PropModeReplace, (unsigned char *)words, 2);
    XSync(x, False);
    EXPECT_EQ(vrel_platform_display_icc(&data, &size), 0);
    // The pointer still held the freed profile, so it must be reset to null here.
    EXPECT_EQ(data, nullptr);

    XDeleteProperty(x, root, atom);
    XSync(x, False);
    EXPECT_EQ(vrel_platform_display_icc(&data, &size), 0);
    EXPECT_EQ(size, 0u);
    XCloseDisplay(x);
}

TEST(PlatformX, KeyboardStateAndMapChanges)
{
    if (!getenv("DISPLAY"))
        VREL_SKIP_NO_DISPLAY("no X display");
    EXPECT_EQ(vrel_platform_modifiers(), 0); // nothing pressed on a fresh server
    vrel_platform_keymap_changed();          // opens the connection and drains
    EXPECT_EQ(vrel_platform_keymap_changed(), 0);

    Display *x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(x, &min_code, &max_code);
    KeySym *syms = XGetKeyboardMapping(x, (KeyCode)max_code, 1, &per);
    ASSERT_NE(syms, nullptr);
    // Picks whichever of two keys is not there now, so that the map really changes, also on a
    // server that an earlier run has changed.
    syms[0] = syms[0] == XK_F35 ? XK_F34 : XK_F35;
    // Writes back the row just read, with its first symbol replaced and the same number of symbols
    // for the key.
    XChangeKeyboardMapping(x, max_code, per, syms, 1);
    XFree(syms);
    XSync(x, False);
    XCloseDisplay(x);

    int changed = 0;
    // The notice reaches the helper's connection some time later, so it is polled up to 200 times,
    // 10 ms apart, about 2 seconds in all.
    for (int i = 0; i < 200 && !changed; i++) {
        changed = vrel_platform_keymap_changed();
        if (!changed)
            usleep(10000);
    }
    EXPECT_EQ(changed, 1);
    // A change is reported once; the call that returned 1 has used it up.
    EXPECT_EQ(vrel_platform_keymap_changed(), 0);
}
