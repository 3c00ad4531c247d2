// The self-tests' folders and copies, and the sidecars kept around a test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../browser/browser_env.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"

using namespace browser_test;

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so only a
// comparison with non-empty text proves that the file exists.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Gives each test its own folder and points TMPDIR at it, which is where make_temp_dir is expected
// to create its folders. TearDown unsets the variable, so a later test in the same process does
// not inherit a path that is gone.
class SelftestFolders : public ::testing::Test {
protected:
    std::string tmp;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_selftest_XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        tmp = mkdtemp(tmpl);
        setenv("TMPDIR", tmp.c_str(), 1);
        ASSERT_TRUE(al_init());
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        std::error_code ec;
        // remove_all deletes a symbolic link itself and does not follow it. This matters here
        // because one test plants a link to "/" in the folder. The error_code form reports failure
        // without throwing.
        fs::remove_all(tmp, ec);
    }
};

// Each folder is new and private; a name taken, or a link planted at it,
// is passed over rather than used.
TEST_F(SelftestFolders, TempFolderIsNewPrivateAndNeverAPlantedOne)
{
    // Names end in the second and a counter, and the first two counters are taken here. The clock
    // may tick before the call, so the checks below only rule out those two names instead of
    // expecting "-2".
    const long now = (long)time(nullptr);
    fs::create_directory(tmp + "/vrel-tree-" + std::to_string(now) + "-0");
    fs::create_directory_symlink("/", tmp + "/vrel-tree-" + std::to_string(now) + "-1");
    char path[4096];
    ASSERT_EQ(make_temp_dir(path, sizeof path, "vrel-tree"), 1);
    const std::string made = path;
    EXPECT_EQ(made.rfind(tmp + "/vrel-tree-", 0), 0u) << made;
    EXPECT_NE(made, tmp + "/vrel-tree-" + std::to_string(now) + "-0");
    EXPECT_NE(made, tmp + "/vrel-tree-" + std::to_string(now) + "-1");
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a directory behind it.
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::directory_iterator(path), fs::directory_iterator()) << "a new folder is empty";
}

TEST_F(SelftestFolders, HundredNamesTakenGiveNoFolder)
{
    // Take every name of this second and the next, in case the clock ticks.
    const long now = (long)time(nullptr);
    for (long t = now; t <= now + 1; t++)
        for (int i = 0; i < 100; i++)
            fs::create_directory(tmp + "/vrel-order-" + std::to_string(t) + "-" + std::to_string(i));
    // The buffer starts with text so that the check below shows it was cleared on failure, and not
    // merely left untouched.
    char path[4096] = "left over";
    EXPECT_EQ(make_temp_dir(path, sizeof path, "vrel-order"), 0);
    EXPECT_STREQ(path, "");
}

TEST_F(SelftestFolders, CopyIsWholeAndAFullDeviceFails)
{
    std::string from = tmp + "/from.bin", to = tmp + "/to.bin";
    // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
    // buffers: a block that is lost, repeated or out of place changes the comparison.
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7919 % 251);
    write_file(from, bytes);
    EXPECT_EQ(copy_file(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(slurp(to), bytes);
    // /dev/full opens normally and fails only when data is written, so this reaches the write
    // path, while the two calls below fail on opening.
    EXPECT_EQ(copy_file(from.c_str(), "/dev/full"), -1) << "a write that fails must fail the copy";
    EXPECT_EQ(copy_file((tmp + "/missing").c_str(), to.c_str()), -1);
    EXPECT_EQ(copy_file(from.c_str(), (tmp + "/no/such/folder/x").c_str()), -1);
}

TEST_F(SelftestFolders, StubIsWrittenOnlyAsANewFile)
{
    const std::string stub = tmp + "/a.jpg", kept = tmp + "/b.jpg";
    write_stub_file(stub.c_str());
    EXPECT_EQ(slurp(stub), "not a photograph");
    write_file(kept, "mine");
    write_stub_file(kept.c_str());
    EXPECT_EQ(slurp(kept), "mine");
    fs::create_directory(tmp + "/f");
    write_file(tmp + "/f/one", "1");
    write_file(tmp + "/f/two", "2");
    // The result counts the files deleted, not the folder itself, which must be gone as well.
    EXPECT_EQ(empty_and_remove((tmp + "/f").c_str()), 2);
    EXPECT_FALSE(fs::exists(tmp + "/f"));
}

// These tests share one order: create photographs and sidecars, open the folder and settle so that
// the state lists them, keep, change the files, then put back. Sidecars made before the keep are
// the reference; putting back takes the pointer's address and leaves it null.
class KeptSidecars : public BrowserTest {};

// After a test every sidecar is as it was: rewritten ones restored byte for
// byte, new ones removed, and one that could not be read left alone.
TEST_F(KeptSidecars, PutBackAsTheyWere)
{
    const std::string a = touch("a.jpg"), b = touch("b.jpg"), c = touch("c.jpg");
    const std::string sa = a + ".vrel", sb = b + ".vrel", sc = c + ".vrel";
    write_file(sa, "{\"the user's\": \"edit\"}\n");
    chmod(sa.c_str(), 0640);
    fs::create_directory(sc); // exists, but no whole read is possible
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    settle();

    SELFTEST_KEPT *kept = selftest_keep_sidecars(state);
    ASSERT_NE(kept, nullptr);
    // One sidecar that cannot be read makes the whole answer 0, yet the kept set is still returned
    // and still restores the others.
    EXPECT_EQ(selftest_kept_whole(kept), 0) << "the unreadable sidecar must be reported";
    write_file(sa, "{\"a test's\": \"edit\"}");
    write_file(sb, "{}");
    LogCapture log;
    selftest_put_back_sidecars(state, &kept);
    EXPECT_FALSE(log.contains("could not")) << log.text();
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(slurp(sa), "{\"the user's\": \"edit\"}\n");
    struct stat st;
    ASSERT_EQ(stat(sa.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // b.jpg had no sidecar when the set was kept, so putting back has to delete this one, not
    // empty it.
    EXPECT_FALSE(fs::exists(sb));
    EXPECT_TRUE(fs::is_directory(sc));
    for (const auto &entry : fs::directory_iterator(photos))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A sidecar link comes back as the same link, whatever the test wrote over
// it, and what it reaches is never written; a file keeps its own mode.
TEST_F(KeptSidecars, ALinkComesBackAsTheLinkAndAFileWithItsMode)
{
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directory(elsewhere);
    const std::string shared = elsewhere + "/shared.vrel";
    write_file(shared, "{\"vrel_sidecar\": 1, \"edit\": {\"exposure\": 0.5}}\n");
    chmod(shared.c_str(), 0640);
    struct Case {
        const char *what, *photo;
        std::string link; // empty: a regular file
        unsigned mode;
    } cases[] = {
        {"a link to a sidecar elsewhere", "linked.jpg", shared, 0},
        {"a relative link", "relative.jpg", "../elsewhere/shared.vrel", 0},
        {"a private file", "private.jpg", "", 0600},
        {"a read-only file", "locked.jpg", "", 0444},
    };
    // What lies at a path, seen without following links: a link has its text, no bytes and mode 0;
    // a regular file has an empty link, its bytes and its mode. A missing path gets the text
    // "(nothing)", so it cannot compare equal to an empty file.
    struct Found {
        std::string link, bytes;
        unsigned mode;
    };
    auto found = [](const std::string &path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return Found{"(nothing)", "", 0};
        char text[4096];
        // readlink does not add a terminating zero, so the string is built from the returned
        // length.
        const ssize_t n = S_ISLNK(st.st_mode) ? readlink(path.c_str(), text, sizeof text) : -1;
        return Found{n > 0 ? std::string(text, (size_t)n) : "", S_ISLNK(st.st_mode) ? "" : slurp(path),
                     S_ISLNK(st.st_mode) ? 0u : (unsigned)(st.st_mode & 07777)};
    };
    for (const Case &c : cases) {
        const std::string sidecar = touch(c.photo) + ".vrel";
        if (!c.link.empty()) {
            ASSERT_EQ(symlink(c.link.c_str(), sidecar.c_str()), 0);
        } else {
            write_file(sidecar, std::string("{\"vrel_sidecar\": 1, \"edit\": {}, \"of\": \"") + c.what + "\"}");
            chmod(sidecar.c_str(), c.mode);
        }
    }
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), (int)std::size(cases));
    settle();
    std::vector<Found> before;
    for (const Case &c : cases)
        before.push_back(found(photos + "/" + c.photo + ".vrel"));
    const Found target = found(shared);

    SELFTEST_KEPT *kept = selftest_keep_sidecars(state);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(selftest_kept_whole(kept), 1) << "a link is kept whole by its text";
    // What a test's edit does: the program's own writer replaces each one.
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    edit_params_defaults(edit);
    edit->exposure = 1.5f;
    // The write must succeed for the links and for the file with mode 0444 too, so that putting
    // back has a real change to undo in every case.
    for (const Case &c : cases)
        EXPECT_EQ(sidecar_write((photos + "/" + c.photo).c_str(), edit), SIDECAR_OK) << c.what;
    delete edit;
    LogCapture log;
    selftest_put_back_sidecars(state, &kept);
    EXPECT_FALSE(log.contains("could not")) << log.text();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        const Found after = found(photos + "/" + cases[i].photo + ".vrel");
        EXPECT_EQ(after.link, before[i].link);
        EXPECT_EQ(after.bytes, before[i].bytes);
        EXPECT_EQ(after.mode, before[i].mode);
    }
    // Reading the target again catches a write that went through a link, either by the sidecar
    // writer or while putting back.
    const Found reached = found(shared);
    EXPECT_EQ(reached.bytes, target.bytes) << "the link's target is never written";
    EXPECT_EQ(reached.mode, 0640u);
    for (const auto &entry : fs::directory_iterator(photos))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(KeptSidecars, AllReadAreWhole)
{
    const std::string a = touch("a.jpg");
    touch("b.jpg");
    write_file(a + ".vrel", "{}");
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    settle();
    SELFTEST_KEPT *kept = selftest_keep_sidecars(state);
    ASSERT_NE(kept, nullptr);
    // b.jpg has no sidecar, and that still counts as whole: only one that exists but cannot be
    // read brings the answer to 0.
    EXPECT_EQ(selftest_kept_whole(kept), 1);
    selftest_put_back_sidecars(state, &kept);
    EXPECT_EQ(slurp(a + ".vrel"), "{}");
}
