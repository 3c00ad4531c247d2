/*
 * These tests load and save shortcuts.json on the real file system, inside a temporary folder made
 * for each test. Loading lays the file's bindings over the defaults, and a default key that the
 * file gives to something else is dropped with a log line; saving writes only what differs from
 * the defaults. A file that cannot be used gives the plain defaults and is copied aside before a
 * save may replace it. The results are checked in the table, in the captured log and in the
 * written JSON, which is read with the jq tool.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "input/shortcuts_file.h"
#include "log_capture.h"
#include "shell_out.h"

namespace {

constexpr int S = SHORTCUT_SHIFT, C = SHORTCUT_CTRL, A = SHORTCUT_ALT;

// Binary mode keeps the bytes as they are, which the comparisons of kept copies need. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is in the file before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link would still count as an existing
    // name.
    return lstat(path.c_str(), &st) == 0;
}

int action(const char *id)
{
    return shortcut_action_find(id);
}

// The settings folder under a private XDG_CONFIG_HOME.
class ShortcutFile : public ::testing::Test {
protected:
    std::string root, dir, path;
    std::unique_ptr<SHORTCUTS> b = std::make_unique<SHORTCUTS>();
    // def is filled once in SetUp and then only compared against, while b is the table that tests
    // load into and change.
    std::unique_ptr<SHORTCUTS> def = std::make_unique<SHORTCUTS>();
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/vrel_keys_XXXXXX";
        root = mkdtemp(tmpl);
        // The three variables point below root before the first load or save, which keeps the
        // user's own settings out of the tests.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        // The application name is the last part of the settings folder, so it has to match the
        // path built below.
        al_set_app_name("vantrel");
        dir = root + "/config/vantrel";
        path = dir + "/shortcuts.json";
        // The folder is made in advance because tests put files there before anything has been
        // saved.
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        shortcut_defaults(def.get());
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
    int load(const std::string &text)
    {
        write_file(path, text);
        return shortcut_load(b.get());
    }
    // The filter goes to the shell in single quotes, so it must not contain any itself. With -c
    // the JSON comes back on one line, in the order in which it was saved.
    std::string jq(const std::string &filter) { return shell_line("jq -c '" + filter + "' '" + path + "'"); }
    // Comparing raw bytes also covers list entries beyond the counts, so a load that falls back to
    // the defaults must leave nothing behind from an earlier one.
    bool is_defaults() { return memcmp(b.get(), def.get(), sizeof *b) == 0; }
};

} // namespace

TEST_F(ShortcutFile, NoFileGivesTheDefaultsQuietly)
{
    LogCapture log;
    // Code 2 sets a missing file apart from 0, a file that was read, and from 3 and 4, a file that
    // was refused.
    EXPECT_EQ(shortcut_load(b.get()), 2);
    EXPECT_TRUE(is_defaults());
    EXPECT_FALSE(log.contains("shortcuts"));
    EXPECT_EQ(shortcut_load(nullptr), 1);
    EXPECT_EQ(shortcut_save(nullptr), 1);
}

TEST_F(ShortcutFile, AKeyGivenAwayLeavesItsDefault)
{
    LogCapture log;
    ASSERT_EQ(load(R"({"vrel_shortcuts": 1, "bindings": [{"action": "export", "key": "Q", "code": 17, "mods": "ctrl "}]})"), 0);
    EXPECT_EQ(b->actions[action("export")].key, ALLEGRO_KEY_Q);
    EXPECT_EQ(b->actions[action("export")].mods, C);
    EXPECT_EQ(b->actions[action("quit")].key, 0);
    EXPECT_EQ(b->actions[action("quit")].key2, 0);
    EXPECT_TRUE(log.contains("shortcuts: quit gives up its default key, which the file gives to export"));
    ASSERT_EQ(shortcut_save(b.get()), 0);
    // Records come out in the order of the action table, so quit, at index 0, precedes export. The
    // bare quit record is what stops the next load from giving Ctrl+Q back to it.
    EXPECT_EQ(jq(".bindings"), R"([{"action":"quit"},{"action":"export","key":"Q","code":17,"mods":"ctrl "}])");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Read back, the record is the same: the file says quit has no key now.
    auto again = std::make_unique<SHORTCUTS>();
    ASSERT_EQ(shortcut_load(again.get()), 0);
    EXPECT_EQ(memcmp(again.get(), b.get(), sizeof *b), 0);
}

TEST_F(ShortcutFile, AnExtendingKeyTakesEveryExtendedForm)
{
    LogCapture log;
    ASSERT_EQ(load(R"({"vrel_shortcuts": 1, "bindings": [{"action": "cursor-up", "key": "A"}]})"), 0);
    // One record costs three actions their defaults, because cursor-up also claims A with
    // modifiers added, such as the Ctrl+Shift+A of select-none.
    for (const char *id : {"zoom-actual", "select-all", "select-none"}) {
        EXPECT_EQ(b->actions[action(id)].key, 0) << id;
        EXPECT_TRUE(log.contains(std::string("shortcuts: ") + id + " gives up its default key, which the file gives to cursor-up"));
    }
    EXPECT_EQ(b->actions[action("cursor-up")].key2, 0);
    // Keys the file did not give away stay: defaults never take from each other.
    EXPECT_EQ(b->actions[action("cursor-down")].key, ALLEGRO_KEY_DOWN);
    EXPECT_EQ(b->develop[0].key, ALLEGRO_KEY_UP);
}

TEST_F(ShortcutFile, ReadingSlots)
{
    // Key names ignore case, and an unknown name falls back to the code, so last gets 84, the Up
    // key. Codes such as 1e300 and 3.0e9 lie far outside the key range and count as no key. Of two
    // records for quit the later one wins. Records with an unknown action, a number as action or
    // no object at all are skipped without failing the load.
    ASSERT_EQ(load(R"({"vrel_shortcuts": 1, "bindings": [
        {"action": "first", "key": "page up"},
        {"action": "last", "key": "no such key", "code": 84, "mods2": "alt"},
        {"action": "compare", "key": "", "code": 1e300, "key2": "numpad enter", "mods2": "shift+ctrl"},
        {"action": "undo", "code": 3.0e9},
        {"action": "mouse-pan", "key": "F2"},
        {"action": "paste-settings-parts", "key": "F3", "mods": "Ctrl alt"},
        {"action": "no-such-action", "key": "F4"},
        {"action": "quit", "key": "F5"},
        {"action": "quit", "key": "F6"},
        {"action": 7, "key": "F7"},
        "stray"
    ]})"), 0);
    struct {
        const char *id;
        SHORTCUT_KEYS want;
    } rows[] = {
        {"first", {ALLEGRO_KEY_PGUP, 0, 0, 0}},
        {"last", {ALLEGRO_KEY_UP, 0, 0, 0}},
        {"compare", {0, 0, ALLEGRO_KEY_PAD_ENTER, S | C}},
        {"undo", {0, 0, 0, 0}},
        {"copy-settings-parts", {ALLEGRO_KEY_F3, A, 0, 0}}, // "Ctrl" has the wrong case
        {"quit", {ALLEGRO_KEY_F6, 0, 0, 0}},
        {"mouse-pan", {0, 0, 0, 0}},
    };
    // undo shows that a record without a usable key empties the default instead of keeping it.
    // last shows that mods2 is dropped when there is no second key.
    for (auto &r : rows) {
        SCOPED_TRACE(r.id);
        const SHORTCUT_KEYS &k = b->actions[action(r.id)];
        EXPECT_EQ(k.key, r.want.key);
        EXPECT_EQ(k.mods, r.want.mods);
        EXPECT_EQ(k.key2, r.want.key2);
        EXPECT_EQ(k.mods2, r.want.mods2);
    }
}

TEST_F(ShortcutFile, NamedAndDevelopEntries)
{
    ASSERT_EQ(load(R"({"vrel_shortcuts": 1,
        "named": [{"name": "Nothing", "key": "nope"}, {"name": "Web", "key2": "F9", "mods2": "ctrl "},
                  {"name": "", "key": "F10"}, {"key": "F10"}],
        "develop": [{"id": "slider-down:exposure"}, {"id": "slider-up:vibrance", "code": 48, "mods": "alt"},
                    {"id": "slider-up:exposure", "key": "Up", "mods": "alt", "key2": "F12"}]})"), 0);
    // Only Web is kept: "Nothing" has no usable key, and the other two records have no usable
    // name.
    ASSERT_EQ(b->named_count, 1);
    EXPECT_STREQ(b->named[0].name, "Web");
    EXPECT_EQ(b->named[0].key2, ALLEGRO_KEY_F9);
    // The 13 defaults plus slider-up:vibrance make 14. The other two records change entries that
    // were already there.
    EXPECT_EQ(b->develop_count, 14);
    EXPECT_EQ(b->develop[1].key, 0);
    EXPECT_EQ(b->develop[1].key2, 0);
    EXPECT_STREQ(b->develop[13].name, "slider-up:vibrance");
    // The record held only code 48, one above F1 at 47, and that is enough to bind F2.
    EXPECT_EQ(b->develop[13].key, ALLEGRO_KEY_F2);

    ASSERT_EQ(shortcut_save(b.get()), 0);
    EXPECT_EQ(jq(".named"), R"([{"name":"Web","key2":"F9","code2":55,"mods2":"ctrl "}])");
    // The order is that of the table, not of the file that was read. slider-up:exposure is written
    // in full because its added second key makes it differ from the default.
    EXPECT_EQ(jq(".develop"), R"([{"id":"slider-up:exposure","key":"Up","code":84,"mods":"alt","key2":"F12","code2":58},)"
                              R"({"id":"slider-down:exposure"},{"id":"slider-up:vibrance","key":"F2","code":48,"mods":"alt"}])");
}

TEST_F(ShortcutFile, RemovedDevelopDefaultRoundTrips)
{
    shortcut_defaults(b.get());
    ASSERT_EQ(shortcut_develop_set(b.get(), "slider-down:exposure", 0, 0, 0), 0);
    ASSERT_EQ(shortcut_save(b.get()), 0);
    // The record with only an id stands for the removed key. The other 12 develop defaults are
    // unchanged and therefore not written.
    EXPECT_EQ(jq("."), R"({"vrel_shortcuts":1,"bindings":[],"named":[],"develop":[{"id":"slider-down:exposure"}]})");
    auto again = std::make_unique<SHORTCUTS>();
    ASSERT_EQ(shortcut_load(again.get()), 0);
    EXPECT_EQ(again->develop[1].key, 0);
    EXPECT_EQ(again->develop[1].key2, 0);

    // Restoring brings the removed key back, so nothing differs from the defaults and all three
    // lists are saved empty.
    shortcut_restore_defaults(b.get());
    ASSERT_EQ(shortcut_save(b.get()), 0);
    EXPECT_EQ(jq("."), R"({"vrel_shortcuts":1,"bindings":[],"named":[],"develop":[]})");
}

// A develop key the file gives away and a named key both take defaults.
TEST_F(ShortcutFile, DevelopAndNamedKeysTakeDefaults)
{
    LogCapture log;
    // Each of the three records hits a different default: L belongs to fold-preview, Ctrl+Z to
    // undo and Alt+Down to the develop entry slider-down:exposure.
    ASSERT_EQ(load(R"({"vrel_shortcuts": 1, "named": [{"name": "Web", "key": "L"}],
        "develop": [{"id": "slider-up:vibrance", "key": "Z", "mods": "ctrl "},
                    {"id": "slider-up:clarity", "key": "Down", "mods": "alt"}]})"), 0);
    EXPECT_EQ(b->actions[action("fold-preview")].key, 0);
    EXPECT_EQ(b->actions[action("undo")].key, 0);
    EXPECT_EQ(b->develop[1].key, 0);
    EXPECT_TRUE(log.contains("shortcuts: fold-preview gives up its default key, which the file gives to Web"));
    EXPECT_TRUE(log.contains("shortcuts: undo gives up its default key, which the file gives to slider-up:vibrance"));
    EXPECT_TRUE(log.contains("shortcuts: slider-down:exposure gives up its default key, which the file gives to slider-up:clarity"));
}

// A file that exists but is refused loads as exactly the defaults, and its
// bytes survive the next save under a kept name.
TEST_F(ShortcutFile, RefusedFilesAreKept)
{
    // This is well-formed JSON with the accepted version, so only its size can be the reason for
    // refusal. That is why it gets code 3 and the others get 4.
    std::string big = R"({"vrel_shortcuts": 1, "pad": ")" + std::string(300 * 1024, 'x') + "\"}";
    struct {
        const char *what;
        std::string text;
        int code;
    } cases[] = {
        {"not JSON", "{\"vrel_shortcuts\": 1, \"bindings\": [", 4},
        {"300 KiB", big, 3},
        {"newer", R"({"vrel_shortcuts": 2, "bindings": [{"action": "export", "key": "Q", "mods": "ctrl"}]})", 4},
        {"no version", R"({"bindings": []})", 4},
        {"version text", R"({"vrel_shortcuts": "1"})", 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty folder. A .bad file left by the previous case would hold other
        // bytes and push the new copy to .bad-2.
        std::system(("rm -f '" + dir + "'/*").c_str());
        LogCapture log;
        EXPECT_EQ(load(c.text), c.code);
        // The newer file holds a readable binding for export, so this also shows that nothing from
        // a refused file is applied.
        EXPECT_TRUE(is_defaults());
        EXPECT_TRUE(log.contains("shortcuts: " + path + " cannot be used; its bytes are kept as " + path + ".bad"));
        EXPECT_EQ(shortcut_save(b.get()), 0);
        write_file(root + "/original", c.text);
        // By now the save has replaced the refused file, so the kept copy is compared with a
        // second copy of the text outside the settings folder.
        EXPECT_EQ(shell_line("cmp '" + root + "/original' '" + path + ".bad' && echo same"), "same");
        EXPECT_EQ(jq(".vrel_shortcuts"), "1");
    }
}

TEST_F(ShortcutFile, KeptCopiesAreNeverReplacedNorRepeated)
{
    const std::string broken = "not json at all";
    write_file(path + ".bad", "an older broken file");
    ASSERT_EQ(load(broken), 4);
    EXPECT_EQ(read_file(path + ".bad"), "an older broken file");
    // The name .bad is taken by different bytes, so the copy moves on to the next free number.
    EXPECT_EQ(read_file(path + ".bad-2"), broken);
    // The same bytes refused again reuse their copy.
    LogCapture log;
    ASSERT_EQ(shortcut_load(b.get()), 4);
    EXPECT_FALSE(exists(path + ".bad-3"));
    EXPECT_TRUE(log.contains("it is already kept as " + path + ".bad-2"));
    // Loading copies the refused file and leaves it in place, which is also why the second load
    // above could refuse it again.
    EXPECT_EQ(shell_line("cmp '" + path + "' '" + path + ".bad-2' && echo same"), "same");
}

TEST_F(ShortcutFile, SaveLeavesARefusedFileThatCannotBeKept)
{
    const std::string broken = "{ broken";
    write_file(path + ".bad", "other");
    // With .bad itself this fills all 100 names that are tried. Each holds different text, so none
    // can pass for an existing copy of the broken file.
    for (int n = 2; n <= 100; n++)
        write_file(path + ".bad-" + std::to_string(n), "other " + std::to_string(n));
    LogCapture log;
    ASSERT_EQ(load(broken), 4);
    EXPECT_TRUE(log.contains("no copy of it could be kept"));
    b->actions[0].key = ALLEGRO_KEY_F1;
    // Writing now would destroy the only copy of the refused bytes, so the save fails with 3 and
    // the file stays as it was.
    EXPECT_EQ(shortcut_save(b.get()), 3);
    EXPECT_EQ(read_file(path), broken);

    // Once room is made, the next save keeps it first and then writes.
    unlink((path + ".bad-50").c_str());
    EXPECT_EQ(shortcut_save(b.get()), 0);
    // The copy lands in the gap at 50, so the search takes any free number in the range and not
    // just one after the last.
    EXPECT_EQ(read_file(path + ".bad-50"), broken);
    EXPECT_EQ(jq(".bindings[0].key"), "\"F1\"");
}

TEST_F(ShortcutFile, FailedWriteIsReported)
{
    LogCapture log;
    // A folder where the file should be cannot be replaced by a rename.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The inner folder keeps the outer one from being empty, so it could not be removed with a
    // plain rmdir either.
    ASSERT_EQ(mkdir((path + "/inside").c_str(), 0700), 0);
    shortcut_defaults(b.get());
    // Code 3 is the same as for a refused file that could not be kept, so only the log line tells
    // the two failures apart.
    EXPECT_EQ(shortcut_save(b.get()), 3);
    EXPECT_TRUE(log.contains("cannot write the shortcuts to " + path));
}
