/*
 * Runs the catalog's calls against real SQLite files in scratch folders and confirms the outcome
 * through a second raw connection, the captured log or the bytes on disk. Where a file must be in
 * some state before catalog_open runs, the test builds it itself; otherwise CatalogTest supplies
 * an open, empty catalog. The tests go from opening, upgrading and repairing a file, through the
 * rows of single photographs, to batches shared by threads. Result codes are often plain numbers:
 * 0 is success, 1 a bad argument, 3 a failed query and 6 a change aimed at a row that does not
 * exist.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "catalog/catalog_private.h"
#include "catalog_fixture.h"
#include "log_capture.h"

// POSIX leaves it to the program to declare environ. It is handed to the child so that the script
// runs with the same PATH as the test.
extern char **environ;

using namespace catalog_test;

namespace {

// Walks PATH entry by entry and looks for an executable file named sqlite3. With "/usr/bin:/bin"
// the first entry spans 0 to 8 and the second 9 to 13; at then becomes 14, past the size of 13,
// and the loop ends.
bool have_sqlite3_cli()
{
    const char *p = getenv("PATH");
    std::string path = p ? p : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        if (access((path.substr(at, end - at) + "/sqlite3").c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// Builds an old catalog with the fixture script; false when it failed.
bool make_old_catalog(const std::string &version, const std::string &out)
{
    std::string script = std::string(VREL_TEST_DATA_DIR) + "/catalog/make_old_catalog.sh";
    // The argument list has to end with a null pointer. The cast at the call only satisfies the
    // signature of posix_spawnp, which does not modify the strings.
    const char *argv[] = {"sh", script.c_str(), version.c_str(), out.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, (char *const *)argv, environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a script
    // killed by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Opening

TEST(CatalogOpen, NewCatalogHasSchemaJournalAndIndexes)
{
    ScratchDir dir;
    std::string path = dir.file("catalog.db");
    // The capture has to exist before catalog_open, because the message about the schema version
    // is logged while the catalog is being opened.
    LogCapture log(7);
    int code = -1;
    CATALOG *cat = catalog_open(path.c_str(), &code);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(log.contains("catalog: " + path + " is now schema version 6"));
    // The tests name version 6 in several places and use 7 and 9 as versions that are too new.
    // Raising the schema version means changing all of these together, or version 7 would no
    // longer be one to refuse.
    EXPECT_EQ(catalog_schema_version(), 6);
    {
        // This connection closes at the end of the block, before catalog_close. SQLite merges and
        // removes the write-ahead log only when the last connection closes, so a raw connection
        // still open would spoil the log check at the end.
        Raw raw(path);
        EXPECT_EQ(raw.one("PRAGMA user_version;"), "6");
        EXPECT_EQ(raw.one("PRAGMA journal_mode;"), "wal");
        // Lists tables and indexes together, without the objects that SQLite creates for itself.
        // Sorting by name gives the comparison a fixed order, so a new table or index belongs in
        // its alphabetical place in the list.
        auto names = raw.column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;");
        std::vector<std::string> want = {"collection_files", "collection_files_file", "collections", "files",
                                         "files_captured",   "files_flag",            "files_folder", "files_iso",
                                         "files_label",      "files_model",           "files_rating", "files_stack",
                                         "folders"};
        EXPECT_EQ(names, want);
        auto cols = raw.column("SELECT name FROM pragma_table_info('files');");
        std::vector<std::string> want_cols = {"id",       "folder_id", "name",     "size",   "mtime",    "rating",
                                              "label",    "flag",      "indexed",  "make",   "model",    "lens",
                                              "iso",      "aperture",  "shutter",  "focal",  "width",    "height",
                                              "captured", "title",     "caption",  "keywords", "version", "stack_id",
                                              "place",    "captured_ms"};
        EXPECT_EQ(cols, want_cols);
    }
    catalog_close(&cat);
    EXPECT_EQ(cat, nullptr);
    catalog_close(&cat); // a null pointer does nothing
    catalog_close(nullptr);
    // Closing merged and truncated (or removed) the write-ahead log.
    EXPECT_EQ(read_bytes(path + "-wal"), "");
}

// Each case builds a file that catalog_open has to refuse, and the main file and its log are
// compared before and after. The refusal must therefore come before any write: neither an upgrade
// nor a change of journal mode nor a merge of the log on closing may touch the file.
TEST(CatalogOpen, RefusedFilesStayByteIdentical)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        int code;
        const char *log;
    };
    const Case cases[] = {
        {"newer schema",
         [](const std::string &p) {
             Raw raw(p);
             raw.exec("CREATE TABLE files(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO files VALUES(1,'a');"
                      "PRAGMA user_version=7;");
         },
         4, "is schema version 7, this build knows 6"},
        {"newer schema with an unmerged write-ahead log",
         [](const std::string &p) {
             Raw raw(p);
             raw.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); PRAGMA user_version=9;");
             // The tables and the version 9 were written after the switch to WAL, so they sit in
             // the log and not in the main file. Closing the only connection would normally merge
             // the log and delete it, and the case would then be the same as the first one.
             raw.exec("INSERT INTO t VALUES(1),(2),(3);");
             // Leave the last writes in the log, as a crash of the newer program would.
             sqlite3_db_config(raw.db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         },
         4, "is schema version 9, this build knows 6"},
        {"not a database",
         [](const std::string &p) {
             std::ofstream f(p, std::ios::binary);
             f << std::string(4096, 'x');
         },
         7, "catalog: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string path = dir.file("catalog.db");
        c.make(path);
        std::string before = read_bytes(path), wal_before = read_bytes(path + "-wal");
        // An empty file here would mean that the case built nothing, and the comparisons below
        // would then hold without proving anything.
        ASSERT_FALSE(before.empty());
        LogCapture log(7);
        int code = -1;
        CATALOG *cat = catalog_open(path.c_str(), &code);
        EXPECT_EQ(cat, nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_EQ(read_bytes(path + "-wal"), wal_before);
    }
    EXPECT_STREQ(catalog_strerror(4), "this catalog was written by a newer version of the program");
}

TEST(CatalogOpen, ArgumentAndPathFailures)
{
    LogCapture log(7);
    int code = -1;
    EXPECT_EQ(catalog_open(nullptr, &code), nullptr);
    EXPECT_EQ(code, 1);
    // SQLite creates a missing database file but not a missing folder, so this path fails at the
    // opening itself and gives 2, with the path in the log.
    EXPECT_EQ(catalog_open("/nonexistent-folder/sub/catalog.db", &code), nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(log.contains("catalog: cannot open /nonexistent-folder/sub/catalog.db: "));
    // The index is the error code. Entry 4 is null because RefusedFilesStayByteIdentical checks
    // that text; 6 and 9 get the general fallback, as does a negative code.
    const char *texts[] = {"no error",
                           "bad argument",
                           "the catalog file could not be opened",
                           "a catalog query failed",
                           nullptr,
                           "out of memory",
                           "unknown error",
                           "the catalog file is damaged: it is not a database this program can read",
                           "the catalog is in use by another program",
                           "unknown error"};
    for (int i = 0; i < 10; i++)
        if (texts[i]) {
            EXPECT_STREQ(catalog_strerror(i), texts[i]) << i;
        }
    EXPECT_STREQ(catalog_strerror(-1), "unknown error");
}

// A catalog that cannot be used says why: damaged (set it aside), held by
// another program (wait for it), or something else; never a failed query.
TEST(CatalogOpen, DamagedAndLockedAreToldApart)
{
    struct Case {
        const char *what;
        // The second argument lets a case leave a connection open, with its lock, after make
        // returns. The cases that need no lock leave it null.
        std::function<void(const std::string &, std::unique_ptr<Raw> &)> make;
        int code;
    };
    const Case cases[] = {
        {"text where the database should be",
         [](const std::string &p, std::unique_ptr<Raw> &) {
             std::ofstream f(p, std::ios::binary);
             f << "these are not the pages of a database\n" << std::string(8192, 'x');
         },
         CATALOG_ERR_DAMAGED},
        {"a database whose schema page is overwritten",
         [](const std::string &p, std::unique_ptr<Raw> &) {
             {
                 // The page size is fixed so that bytes 100 to 4095 are exactly the rest of the
                 // first page. The header stays intact, so the file still looks like a database
                 // and the damage shows only when the schema is read. The inner block closes the
                 // connection before the bytes are overwritten.
                 Raw raw(p);
                 raw.exec("PRAGMA page_size=4096; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
             }
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(100); // past the header, over the table list
             f << std::string(4096 - 100, '\xff');
         },
         CATALOG_ERR_DAMAGED},
        {"held exclusively by another connection (rollback journal)",
         [](const std::string &p, std::unique_ptr<Raw> &holder) {
             holder = std::make_unique<Raw>(p);
             // The transaction is left open on purpose. With a rollback journal, an exclusive lock
             // keeps out readers as well as writers.
             holder->exec("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);");
         },
         CATALOG_ERR_LOCKED},
        {"held exclusively by another connection (write-ahead log)",
         [](const std::string &p, std::unique_ptr<Raw> &holder) {
             int code = -1;
             // A real catalog is made first because catalog_open puts the file into WAL mode.
             // There an exclusive transaction blocks other writers but not readers, and the open
             // is still expected to report the lock.
             CATALOG *made = catalog_open(p.c_str(), &code);
             ASSERT_NE(made, nullptr);
             catalog_close(&made);
             holder = std::make_unique<Raw>(p);
             holder->exec("BEGIN EXCLUSIVE; INSERT INTO folders(path) VALUES('/held');");
         },
         CATALOG_ERR_LOCKED},
        {"a folder at the catalog's path",
         [](const std::string &p, std::unique_ptr<Raw> &) { std::filesystem::create_directory(p); },
         CATALOG_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string path = dir.file("catalog.db");
        // Declared after dir, so the holding connection is closed before the folder is removed.
        std::unique_ptr<Raw> holder;
        c.make(path, holder);
        LogCapture log(7);
        int code = -1;
        CATALOG *cat = catalog_open(path.c_str(), &code);
        EXPECT_EQ(cat, nullptr);
        EXPECT_EQ(code, c.code) << log.text();
        // Matters only if the open succeeded against expectation; otherwise cat is null and
        // nothing happens.
        catalog_close(&cat);
    }
}

// Another program taking the catalog after it was opened: recording a new
// folder and a folder's batch say it is held, not that a query failed.
TEST_F(CatalogTest, HeldByAnotherProgramAfterOpening)
{
    int64_t id = 0;
    ASSERT_EQ(catalog_folder_id(cat, "/known", &id), CATALOG_OK);
    Raw holder(path);
    // In WAL mode this lock stops other writers and lets readers go on. That is why looking up
    // /known still works, while /new, which needs an insert, and the start of a batch are refused.
    holder.exec("BEGIN EXCLUSIVE; INSERT INTO folders(path) VALUES('/held');");
    LogCapture log(7);
    EXPECT_EQ(catalog_folder_id(cat, "/known", &id), CATALOG_OK) << "a known folder is only read";
    EXPECT_EQ(catalog_folder_id(cat, "/new", &id), CATALOG_ERR_LOCKED);
    EXPECT_EQ(catalog_begin(cat), CATALOG_ERR_LOCKED);
    holder.exec("COMMIT;");
    // The refused begin must leave no batch behind, or this one would count as nested and fail.
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    EXPECT_EQ(catalog_commit(cat), CATALOG_OK);
}

// Setting a damaged catalog aside keeps it byte for byte under a new name,
// with its log, never over an existing file, and frees the path for a new one.
TEST(CatalogSetAside, KeepsTheFileAndNeverReplaces)
{
    ScratchDir dir;
    const std::string path = dir.file("catalog.db");
    const std::string garbage = "not a database\n" + std::string(5000, 'q');
    {
        // The block closes both streams, so their contents are on disk before the file is moved.
        std::ofstream f(path, std::ios::binary);
        f << garbage;
        std::ofstream w(path + "-wal", std::ios::binary);
        w << "old log";
    }
    // The names of this second and the next are taken already.
    std::vector<std::string> taken;
    // The call may still run in this second or already in the next. Both names are taken, so it
    // meets an existing file either way and has to choose another name.
    const time_t now = time(nullptr);
    for (time_t t = now; t <= now + 1; t++) {
        char stamp[32];
        struct tm tm;
        localtime_r(&t, &tm);
        // The names collide only if catalog_set_aside builds its own in this form, with local time
        // after ".damaged-". If that naming changes, this has to follow, or the test no longer
        // exercises the collision.
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        taken.push_back(path + ".damaged-" + stamp);
        std::ofstream f(taken.back(), std::ios::binary);
        f << "taken";
    }
    char moved[4096] = "";
    ASSERT_EQ(catalog_set_aside(path.c_str(), moved, sizeof moved), CATALOG_OK);
    // rfind with position 0 can match only at the start, so this checks that the new name begins
    // with the old path and the suffix.
    EXPECT_EQ(std::string(moved).rfind(path + ".damaged-", 0), 0u) << moved;
    for (const std::string &t : taken) {
        EXPECT_NE(t, moved);
        EXPECT_EQ(read_bytes(t), "taken");
    }
    EXPECT_EQ(read_bytes(moved), garbage);
    EXPECT_EQ(read_bytes(std::string(moved) + "-wal"), "old log");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    int code = -1;
    CATALOG *fresh = catalog_open(path.c_str(), &code);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(code, CATALOG_OK);
    catalog_close(&fresh);
    EXPECT_EQ(read_bytes(moved), garbage);
    // moved still holds the name from the first call, so the empty string afterwards shows that a
    // failed call clears the buffer.
    EXPECT_EQ(catalog_set_aside(dir.file("absent.db").c_str(), moved, sizeof moved), CATALOG_ERR_OPEN);
    EXPECT_STREQ(moved, "");
}

// Upgrades catalogs of schema 2 and 5 and compares rows, copies, memberships and indexes with what
// the script put in. The script needs the sqlite3 command line, so the test is skipped without it.
TEST(CatalogOpen, OldSchemasUpgradeKeepingRows)
{
    if (!have_sqlite3_cli())
        GTEST_SKIP() << "sqlite3 command line not installed";
    for (const char *version : {"2", "5"}) {
        SCOPED_TRACE(version);
        ScratchDir dir;
        std::string path = dir.file("catalog.db");
        ASSERT_TRUE(make_old_catalog(version, path));
        LogCapture log(7);
        int code = -1;
        CATALOG *cat = catalog_open(path.c_str(), &code);
        ASSERT_NE(cat, nullptr) << log.text();
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(log.contains("catalog: " + path + " upgraded from schema version " + version));
        EXPECT_TRUE(log.contains("catalog: " + path + " is now schema version 6"));

        CATALOG_ENTRY e{};
        // The ids and values have to match the rows that make_old_catalog.sh inserts. Rows 7 and 9
        // are expected in both old versions; row 8, a copy, is looked for only in version 5.
        ASSERT_EQ(catalog_get(cat, 7, &e), 0);
        EXPECT_EQ(std::string(e.path), "/photos/2019/IMG_0002.CR2");
        EXPECT_EQ(e.folder_id, 3);
        EXPECT_EQ(e.size, 1000);
        EXPECT_EQ(e.mtime, 1500000000);
        EXPECT_EQ(e.rating, 4);
        EXPECT_EQ(e.label, 2);
        EXPECT_EQ(e.flag, 1);
        EXPECT_EQ(e.indexed, 0); // indexed again after an upgrade
        EXPECT_STREQ(e.make, "Canon");
        EXPECT_STREQ(e.model, "EOS 5D");
        EXPECT_STREQ(e.lens, "EF 50mm");
        EXPECT_DOUBLE_EQ(e.iso, 400);
        EXPECT_DOUBLE_EQ(e.aperture, 1.8);
        EXPECT_DOUBLE_EQ(e.shutter, 0.004);
        EXPECT_DOUBLE_EQ(e.focal, 50);
        EXPECT_EQ(e.width, 4368);
        EXPECT_EQ(e.height, 2912);
        EXPECT_EQ(e.captured, 1550000000);
        EXPECT_EQ(e.version, 0);
        EXPECT_EQ(e.stack_id, 0);
        EXPECT_EQ(e.captured_ms, 0);
        ASSERT_EQ(catalog_get(cat, 9, &e), 0);
        EXPECT_EQ(e.flag, -1);
        EXPECT_EQ(e.captured, 0);
        int64_t id = 0;
        EXPECT_EQ(catalog_file_id(cat, "/photos/2019/IMG_0010.CR2", &id), 0);
        EXPECT_EQ(id, 9);
        if (std::string(version) == "5") {
            ASSERT_EQ(catalog_get(cat, 8, &e), 0);
            EXPECT_EQ(e.version, 1);
            EXPECT_EQ(e.label, 5);
            EXPECT_STREQ(e.keywords, "sea, boats");
        }
        // New rows and copies work on the upgraded table.
        EXPECT_EQ(catalog_put_copy(cat, 9, 2, &id), 0);
        catalog_close(&cat);

        // Opened after catalog_close, so these checks see what was stored in the file and not
        // something the open catalog still held.
        Raw raw(path);
        EXPECT_EQ(raw.one("PRAGMA user_version;"), "6");
        EXPECT_EQ(raw.one("SELECT COUNT(*) FROM files WHERE indexed!=0;"), "0");
        EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('files_stack','files_rating');"), "2");
        if (std::string(version) == "2") { // the membership survived the table rebuild
            EXPECT_EQ(raw.column("SELECT file_id FROM collection_files;"), std::vector<std::string>{"7"});
        }
        EXPECT_EQ(raw.one("PRAGMA foreign_key_check;"), "");
    }
}

// The "2-broken" file makes the upgrade stop because a table named files_v3 is already there. The
// raw queries then show that nothing was half done: the version is still 2, both rows and the
// membership remain, and files has no version column. The code is 3, a failed query, and not 7,
// which would call the file damaged.
TEST(CatalogOpen, FailedRebuildKeepsTheOldTable)
{
    if (!have_sqlite3_cli())
        GTEST_SKIP() << "sqlite3 command line not installed";
    ScratchDir dir;
    std::string path = dir.file("catalog.db");
    ASSERT_TRUE(make_old_catalog("2-broken", path));
    LogCapture log(7);
    int code = -1;
    EXPECT_EQ(catalog_open(path.c_str(), &code), nullptr);
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(log.contains("catalog: table files_v3 already exists")) << log.text();
    Raw raw(path);
    EXPECT_EQ(raw.one("PRAGMA user_version;"), "2");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM files;"), "2");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM pragma_table_info('files') WHERE name='version';"), "0");
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM collection_files;"), "1");
}

TEST(CatalogOpen, StacksAreRepaired)
{
    ScratchDir dir;
    std::string path = dir.file("catalog.db");
    int code = -1;
    // The first open only creates the tables, so that inconsistent rows can be inserted behind the
    // catalog's back. The second open, below, does the repairs and logs them.
    CATALOG *cat = catalog_open(path.c_str(), &code);
    ASSERT_NE(cat, nullptr);
    catalog_close(&cat);
    {
        // stack_id is the id of the row on top of the stack, and the top carries its own id. 0
        // means that the row is in no stack.
        Raw raw(path);
        // 10 tops a stack but lost its own mark; 20's members point at a gone
        // row 99; 30 <- 31 <- 32 <- 33 is a chain of three nested stacks.
        raw.exec("INSERT INTO folders(id, path) VALUES(1, '/p');"
                 "INSERT INTO files(id, folder_id, name, stack_id) VALUES"
                 "(10,1,'a',0),(11,1,'b',10),(12,1,'c',10),"
                 "(21,1,'d',99),(22,1,'e',99),"
                 "(30,1,'f',30),(31,1,'g',30),(32,1,'h',31),(33,1,'i',32),(40,1,'j',0);");
    }
    LogCapture log(7);
    cat = catalog_open(path.c_str(), &code);
    ASSERT_NE(cat, nullptr);
    EXPECT_TRUE(log.contains("catalog: 1 stack top(s) put back in their own stack")) << log.text();
    EXPECT_TRUE(log.contains("catalog: 2 frame(s) taken out of a stack whose top is gone"));
    EXPECT_TRUE(log.contains("frame(s) moved out of a nested stack"));
    catalog_close(&cat);
    Raw raw(path);
    // Row 10 is pointed at by 11 and 12, so it gets its own id back. 21 and 22 pointed at the
    // missing 99 and fall to 0. 32 followed 31 and 33 followed 32, and both end at 30, the top of
    // the chain. 40 was never stacked and stays at 0.
    EXPECT_EQ(raw.column("SELECT id || ':' || stack_id FROM files ORDER BY id;"),
              (std::vector<std::string>{"10:10", "11:10", "12:10", "21:0", "22:0", "30:30", "31:30", "32:30", "33:30",
                                        "40:0"}));
}

// ---------------------------------------------------------------------------
// Maintenance

TEST_F(CatalogTest, CheckCompactAndSyncMode)
{
    char answer[64] = "";
    EXPECT_EQ(catalog_check(cat, answer, sizeof answer), 0);
    EXPECT_STREQ(answer, "ok");
    // The answer text is optional: a null buffer with size 0 still runs the check.
    EXPECT_EQ(catalog_check(cat, nullptr, 0), 0);
    int64_t f = folder("/p");
    // The rows are added and then all pruned, since a null list of names to keep keeps none. This
    // leaves unused space in the file for the compaction to work on.
    for (int i = 0; i < 200; i++)
        add(f, "n" + std::to_string(i));
    EXPECT_EQ(catalog_prune(cat, f, nullptr, 0), 0);
    int64_t before = 0, after = 0;
    EXPECT_EQ(catalog_compact(cat, &before, &after), 0);
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    // Compaction must not make the file larger, but it need not make it smaller, so equal sizes
    // pass.
    EXPECT_LE(after, before);
    EXPECT_EQ(catalog_compact(cat, nullptr, nullptr), 0);
    EXPECT_EQ(catalog_set_sync_full(cat, true), 0);
    EXPECT_EQ(catalog_set_sync_full(cat, false), 0);
}

TEST(CatalogArgs, MissingCatalogAnswersBadArgument)
{
    CATALOG_ENTRY e{};
    int64_t id = 0;
    // The signatures differ, so each call is wrapped in a lambda without arguments. A failure is
    // reported by position counted from 0; call 6, for example, is catalog_put.
    const std::vector<std::function<int()>> calls = {
        [] { return catalog_set_sync_full(nullptr, true); },
        [] { return catalog_check(nullptr, nullptr, 0); },
        [] { return catalog_compact(nullptr, nullptr, nullptr); },
        [] { return catalog_begin(nullptr); },
        [] { return catalog_commit(nullptr); },
        [&] { return catalog_folder_id(nullptr, "/p", &id); },
        [&] { return catalog_put(nullptr, &e); },
        [&] { return catalog_put_metadata(nullptr, &e); },
        [&] { return catalog_version_id(nullptr, "/p/a", 0, &id); },
        [] { return catalog_set_rating(nullptr, 1, 1); },
        [] { return catalog_set_label(nullptr, 1, 1); },
        [] { return catalog_set_flag(nullptr, 1, 1); },
        [] { return catalog_set_captured(nullptr, 1, 1); },
        [&] { return catalog_get(nullptr, 1, &e); },
        [] { return catalog_prune(nullptr, 1, nullptr, 0); },
        [] { return catalog_put_copy(nullptr, 1, 1, nullptr); },
        [] { return catalog_remove_copy(nullptr, 1); },
        [] { return catalog_sync_copies(nullptr, 1, nullptr, 0); },
        [] { return catalog_remove_file(nullptr, 1); },
        [] { return catalog_move_file(nullptr, 1, "/p/a"); },
    };
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(calls[i](), 1) << "call " << i;
}

// ---------------------------------------------------------------------------
// Rows of single photographs

TEST_F(CatalogTest, PutRegistersAndOnlyRefreshesSizeAndTime)
{
    // Folder and name identify a photograph for catalog_put. Putting the same pair again returns
    // the same id and updates the row in place.
    int64_t f = folder("/photos/a");
    EXPECT_EQ(folder("/photos/a"), f); // the same folder keeps its id
    int64_t id = add(f, "IMG_1.CR2", 100, 1000);
    ASSERT_GT(id, 0);
    ASSERT_EQ(catalog_set_rating(cat, id, 3), 0);
    // Starting from the stored row gives catalog_put_metadata the right id and leaves the other
    // facts as they were, so only the model changes.
    CATALOG_ENTRY facts = get(id);
    snprintf(facts.model, sizeof facts.model, "X100");
    ASSERT_EQ(catalog_put_metadata(cat, &facts), 0);

    // add passes an otherwise zeroed entry, with rating 0 and no model. That 3 and X100 survive
    // shows that a second put writes only size and time. indexed also stays 1, although both of
    // them changed.
    EXPECT_EQ(add(f, "IMG_1.CR2", 200, 2000), id);
    CATALOG_ENTRY e = get(id);
    EXPECT_EQ(e.size, 200);
    EXPECT_EQ(e.mtime, 2000);
    EXPECT_EQ(e.rating, 3);
    EXPECT_STREQ(e.model, "X100");
    EXPECT_EQ(e.indexed, 1);
    EXPECT_STREQ(e.path, "/photos/a/IMG_1.CR2");

    CATALOG_ENTRY bad{};
    EXPECT_EQ(catalog_put(cat, &bad), 1); // no folder, no name
    bad.folder_id = f;
    EXPECT_EQ(catalog_put(cat, &bad), 1); // no name
    // Reading a missing row gives 3, the code of a failed query, whereas the setters answer 6 for
    // the same missing row.
    EXPECT_EQ(catalog_get(cat, 12345, &e), 3);
}

TEST_F(CatalogTest, PutMetadataCoversEveryVersion)
{
    int64_t f = folder("/p");
    int64_t id = add(f, "a.nef");
    int64_t copy = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 1, &copy), 0);
    CATALOG_ENTRY facts{};
    // The id given is that of the copy, yet the photograph's own row has to change too: camera
    // facts belong to the file, so they are written to every version of it.
    facts.id = copy;
    snprintf(facts.make, sizeof facts.make, "Nikon");
    snprintf(facts.lens, sizeof facts.lens, "24-70");
    facts.iso = 800;
    facts.aperture = 2.8;
    facts.shutter = 0.01;
    facts.focal = 35;
    facts.width = 6000;
    facts.height = 4000;
    facts.captured = 1700000000;
    // 250 and 999 are stored as they are, while 1500 and -3 become 0. They are not clamped to the
    // range, and 1500 does not carry a second over into captured. The row held 999 just before, so
    // the 0 was really written.
    struct {
        int ms_in;
        int ms_stored;
    } ms_cases[] = {{250, 250}, {999, 999}, {1500, 0}, {-3, 0}};
    for (auto c : ms_cases) {
        facts.captured_ms = c.ms_in;
        ASSERT_EQ(catalog_put_metadata(cat, &facts), 0);
        for (int64_t row : {id, copy}) {
            CATALOG_ENTRY e = get(row);
            EXPECT_EQ(e.captured_ms, c.ms_stored) << c.ms_in;
            EXPECT_EQ(e.indexed, 1);
            EXPECT_STREQ(e.make, "Nikon");
            EXPECT_DOUBLE_EQ(e.iso, 800);
            EXPECT_EQ(e.width, 6000);
            EXPECT_EQ(e.captured, 1700000000);
        }
    }
    facts.id = 0;
    EXPECT_EQ(catalog_put_metadata(cat, &facts), 1);
}

TEST_F(CatalogTest, SettersCheckRangesAndChangeTheirRowsOnly)
{
    int64_t f = folder("/p");
    int64_t id = add(f, "a.nef");
    int64_t copy = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 1, &copy), 0);
    // The three setters share one signature, which lets a table hold them as function pointers.
    // Ratings and labels are accepted at 5 and refused at -1 and 6; flags are accepted at -1 and
    // refused at -2 and 2.
    struct Case {
        const char *what;
        int (*set)(CATALOG *, int64_t, int);
        int value;
        int want;
    } cases[] = {
        {"rating 6", catalog_set_rating, 6, 1},   {"rating -1", catalog_set_rating, -1, 1},
        {"rating 5", catalog_set_rating, 5, 0},   {"label 6", catalog_set_label, 6, 1},
        {"label -1", catalog_set_label, -1, 1},   {"label 5", catalog_set_label, 5, 0},
        {"flag 2", catalog_set_flag, 2, 1},       {"flag -2", catalog_set_flag, -2, 1},
        {"flag -1", catalog_set_flag, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set(cat, copy, c.value), c.want) << c.what;
        // A row that does not exist is reported, not silently accepted.
        if (c.want == 0) {
            EXPECT_EQ(c.set(cat, 424242, c.value), 6) << c.what;
        }
    }
    CATALOG_ENTRY e = get(copy);
    EXPECT_EQ(e.rating, 5);
    EXPECT_EQ(e.label, 5);
    EXPECT_EQ(e.flag, -1);
    // Rating, label and flag belong to one version. The loop changed the copy, so the photograph's
    // own row still has the zeros it was registered with.
    e = get(id);
    EXPECT_EQ(e.rating, 0);
    EXPECT_EQ(e.label, 0);
    EXPECT_EQ(e.flag, 0);

    // The capture time moves every version; no range check.
    EXPECT_EQ(catalog_set_captured(cat, copy, -5), 0);
    EXPECT_EQ(get(id).captured, -5);
    EXPECT_EQ(get(copy).captured, -5);
    EXPECT_EQ(catalog_set_captured(cat, 424242, 1), 6);
    CATALOG_ENTRY missing{};
    missing.id = 424242;
    EXPECT_EQ(catalog_put_metadata(cat, &missing), 6);
}

TEST_F(CatalogTest, DescriptiveTextsCoverEveryVersion)
{
    int64_t f = folder("/p");
    int64_t id = add(f, "a.dng"), other = add(f, "b.dng");
    int64_t c1 = 0, c2 = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 1, &c1), 0);
    ASSERT_EQ(catalog_put_copy(cat, id, 2, &c2), 0);
    // Empty parts are left out together with their separator, so these four give "Paris, France"
    // without stray commas.
    const char *parts[4] = {"", "Paris", "", "France"};
    std::string place = catalog_detail::join_place(parts);
    EXPECT_EQ(place, "Paris, France");
    // Written through the second copy and expected in all three rows of the photograph, but not in
    // b.dng, which is a different one.
    ASSERT_EQ(catalog_detail::set_descriptive(cat, c2, "Title", "Caption", "a, b|c", place.c_str()), 0);
    Raw raw(path);
    for (int64_t row : {id, c1, c2}) {
        CATALOG_ENTRY e = get(row);
        EXPECT_STREQ(e.title, "Title");
        EXPECT_STREQ(e.caption, "Caption");
        EXPECT_STREQ(e.keywords, "a, b|c");
        EXPECT_EQ(raw.one("SELECT place FROM files WHERE id=" + std::to_string(row)), "Paris, France");
    }
    EXPECT_STREQ(get(other).title, "");
    EXPECT_EQ(catalog_detail::set_descriptive(cat, 424242, "t", "", "", ""), 6);
    EXPECT_EQ(catalog_detail::set_descriptive(cat, 0, "t", "", "", ""), 1);

    // A part that would not fit whole ends the joining.
    std::string big(400, 'x');
    // Two parts give 400 + 2 + 400 = 802 characters, and a third would make 1204, so it is left
    // out whole instead of being cut. Norway is missing as well, because joining stops at that
    // point and does not go on to shorter parts.
    const char *long_parts[4] = {big.c_str(), big.c_str(), big.c_str(), "Norway"};
    EXPECT_EQ(catalog_detail::join_place(long_parts), big + ", " + big);
    // A null part counts as an empty one.
    const char *none[4] = {"", nullptr, "", ""};
    EXPECT_EQ(catalog_detail::join_place(none), "");
}

TEST_F(CatalogTest, SetMetadataFromTheRecord)
{
    int64_t f = folder("/p");
    int64_t id = add(f, "a.dng");
    int64_t c1 = 0, c2 = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 1, &c1), 0);
    ASSERT_EQ(catalog_put_copy(cat, id, 2, &c2), 0);
    METADATA md;
    // Fills the whole record first, so the fields that the test does not set hold defaults and not
    // whatever was on the stack.
    metadata_defaults(&md);
    snprintf(md.title, sizeof md.title, "Quay");
    // The doubled percent sign is meant for snprintf, which writes a single one; the caption read
    // back below therefore has "50% fog".
    snprintf(md.caption, sizeof md.caption, "Morning; 50%% fog");
    snprintf(md.city, sizeof md.city, "Bergen");
    snprintf(md.country, sizeof md.country, "Norway");
    // The result is the number of keywords. Commas separate them and bars only mark levels within
    // one, so "Places|Norway|Bergen" counts once and the total is 2.
    ASSERT_EQ(metadata_set_keyword_list(&md, "harbour, Places|Norway|Bergen"), 2);
    ASSERT_EQ(catalog_set_metadata(cat, c1, &md), 0);
    Raw raw(path);
    for (int64_t row : {id, c1, c2}) {
        CATALOG_ENTRY e = get(row);
        EXPECT_STREQ(e.title, "Quay");
        EXPECT_STREQ(e.caption, "Morning; 50% fog");
        EXPECT_STREQ(e.keywords, "harbour, Places|Norway|Bergen");
        EXPECT_EQ(raw.one("SELECT place FROM files WHERE id=" + std::to_string(row)), "Bergen, Norway");
    }
    EXPECT_EQ(catalog_set_metadata(cat, 0, &md), 1);
    EXPECT_EQ(catalog_set_metadata(cat, id, nullptr), 1);
    EXPECT_EQ(catalog_set_metadata(nullptr, id, &md), 1);
    EXPECT_EQ(catalog_set_metadata(cat, 424242, &md), 6);
}

TEST_F(CatalogTest, VersionLookupSplitsThePath)
{
    int64_t f = folder("/photos/x");
    int64_t id = add(f, "a.jpg");
    int64_t copy = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 2, &copy), 0);
    int64_t root = add(folder("/"), "top.jpg");
    // The only copy was made as version 2, so asking for version 1 of the same path gives 6.
    // /top.jpg must split into the folder "/" and the name, not into an empty folder. A path
    // without a slash, or with nothing after the last one, is a bad argument.
    struct Case {
        const char *path;
        int version;
        int want;
        int64_t id;
    } cases[] = {
        {"/photos/x/a.jpg", 0, 0, id},   {"/photos/x/a.jpg", 2, 0, copy}, {"/photos/x/a.jpg", 1, 6, 0},
        {"/photos/x/b.jpg", 0, 6, 0},    {"/top.jpg", 0, 0, root},        {"a.jpg", 0, 1, 0},
        {"/photos/x/", 0, 1, 0},         {"", 0, 1, 0},                   {nullptr, 0, 1, 0},
    };
    for (const Case &c : cases) {
        // Starts at 77 so that a failed lookup has to write 0 itself; an id that was merely left
        // alone would show.
        int64_t out = 77;
        EXPECT_EQ(catalog_version_id(cat, c.path, c.version, &out), c.want) << (c.path ? c.path : "null");
        EXPECT_EQ(out, c.id) << (c.path ? c.path : "null");
    }
    // The folder part has 1101 characters. It is refused as a bad argument and not shortened,
    // which could have named a different folder.
    std::string long_folder = "/" + std::string(1100, 'd') + "/a.jpg";
    int64_t out = 0;
    EXPECT_EQ(catalog_version_id(cat, long_folder.c_str(), 0, &out), 1);
}

TEST_F(CatalogTest, PruneKeepsListedNamesOnly)
{
    int64_t f = folder("/p"), g = folder("/q");
    int64_t a = add(f, "a"), b = add(f, "b");
    add(f, "c");
    int64_t other = add(g, "c");
    ASSERT_EQ(catalog_put_copy(cat, b, 1, nullptr), 0);
    // b tops a stack holding a photograph of another folder.
    const int64_t members[] = {other};
    ASSERT_EQ(catalog_stack(cat, members, 1, b), 0);

    LogCapture log(7);
    // A null entry, a repeated name and a name that is not in the folder are all allowed in the
    // list and change nothing.
    const char *keep[] = {"a", nullptr, "a", "zzz"};
    EXPECT_EQ(catalog_prune(cat, f, keep, 4), 0);
    // The count is of rows, not photographs: b, the copy of b and c make 3.
    EXPECT_TRUE(log.contains("catalog: 3 file(s) gone from folder " + std::to_string(f))) << log.text();
    CATALOG_ENTRY e{};
    EXPECT_EQ(catalog_get(cat, a, &e), 0);
    EXPECT_EQ(catalog_get(cat, b, &e), 3);
    // The stack lost its top, so its member is out of it.
    EXPECT_EQ(get(other).stack_id, 0);

    log.clear();
    EXPECT_EQ(catalog_prune(cat, f, nullptr, 0), 0);
    // Only a was left in this folder. The photograph named c in /q survives, since pruning is
    // limited to the folder it is given.
    EXPECT_TRUE(log.contains("catalog: 1 file(s) gone from folder"));
    EXPECT_EQ(catalog_get(cat, a, &e), 3);
    EXPECT_EQ(catalog_get(cat, other, &e), 0);
    EXPECT_EQ(catalog_prune(cat, 0, nullptr, 0), 1);
    // A null list with a count above zero is refused. Reading it as an empty list would remove
    // every row of the folder.
    EXPECT_EQ(catalog_prune(cat, f, nullptr, 2), 1);
}

TEST_F(CatalogTest, VirtualCopies)
{
    int64_t f = folder("/p");
    int64_t id = add(f, "a.raf", 10, 20);
    ASSERT_EQ(catalog_set_rating(cat, id, 4), 0);
    Raw raw(path);
    // Written directly to give the photograph a place and make it the top of its own stack, so
    // that the next checks can tell which values a copy takes over.
    raw.exec("UPDATE files SET place='Oslo', stack_id=" + std::to_string(id) + ", title='T' WHERE id=" +
             std::to_string(id) + ";");
    int64_t c1 = 0;
    ASSERT_EQ(catalog_put_copy(cat, id, 1, &c1), 0);
    // Rating 4, size 10 and the title T come over from the photograph. The stack and the place do
    // not: they start at 0 and NULL.
    CATALOG_ENTRY e = get(c1);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.rating, 4);
    EXPECT_EQ(e.size, 10);
    EXPECT_STREQ(e.title, "T");
    EXPECT_EQ(e.stack_id, 0);
    EXPECT_EQ(raw.one("SELECT place FROM files WHERE id=" + std::to_string(c1)), "NULL");
    // An existing copy stays as it is.
    ASSERT_EQ(catalog_set_rating(cat, c1, 1), 0);
    int64_t again = 0;
    EXPECT_EQ(catalog_put_copy(cat, id, 1, &again), 0);
    EXPECT_EQ(again, c1);
    EXPECT_EQ(get(c1).rating, 1);
    // Version 0 is the photograph itself, so it cannot be asked for as a copy.
    EXPECT_EQ(catalog_put_copy(cat, id, 0, nullptr), 1);
    EXPECT_EQ(catalog_put_copy(cat, 424242, 1, &again), 6);

    for (int v : {2, 4})
        ASSERT_EQ(catalog_put_copy(cat, id, v, nullptr), 0);
    // Versions 0, 1, 2 and 4 exist at this point. Syncing to 1 and 3 keeps 1, removes 2 and 4 and
    // creates 3. Version 0 is not listed and stays all the same, which gives 0, 1, 3.
    const int want[] = {1, 3};
    EXPECT_EQ(catalog_sync_copies(cat, id, want, 2), 0);
    EXPECT_EQ(raw.column("SELECT version FROM files WHERE name='a.raf' ORDER BY version;"),
              (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_EQ(get(c1).rating, 1); // copy 1 was kept, not remade
    EXPECT_EQ(catalog_sync_copies(cat, id, nullptr, 0), 0);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM files WHERE name='a.raf';"), "1");
    EXPECT_EQ(catalog_sync_copies(cat, 0, nullptr, 0), 1);
    EXPECT_EQ(catalog_sync_copies(cat, id, nullptr, 1), 1);

    EXPECT_EQ(catalog_remove_copy(cat, id), 6); // the photograph's own row stays
    ASSERT_EQ(catalog_put_copy(cat, id, 5, &c1), 0);
    EXPECT_EQ(catalog_remove_copy(cat, c1), 0);
    EXPECT_EQ(catalog_remove_copy(cat, c1), 6);
}

TEST_F(CatalogTest, RemoveAndMovePhotographs)
{
    int64_t f = folder("/p");
    int64_t a = add(f, "a.cr3"), b = add(f, "b.cr3");
    int64_t acopy = 0, bcopy = 0;
    ASSERT_EQ(catalog_put_copy(cat, a, 1, &acopy), 0);
    ASSERT_EQ(catalog_put_copy(cat, b, 1, &bcopy), 0);
    ASSERT_EQ(catalog_set_rating(cat, a, 5), 0);
    CATALOG_ENTRY e{};

    // A move of a missing row leaves the photograph at the target alone.
    EXPECT_EQ(catalog_move_file(cat, 424242, "/p/b.cr3"), 6);
    EXPECT_EQ(catalog_get(cat, b, &e), 0);

    // Onto another catalogued photograph: that one's rows go first.
    EXPECT_EQ(catalog_move_file(cat, acopy, "/p/b.cr3"), 0);
    // The move was asked for through the copy, but it takes the whole photograph along: both rows
    // of a now have the new name. The photograph that was at the target is gone with its copy.
    EXPECT_EQ(catalog_get(cat, bcopy, &e), 3);
    e = get(a);
    EXPECT_STREQ(e.name, "b.cr3");
    EXPECT_EQ(e.rating, 5);
    EXPECT_STREQ(get(acopy).name, "b.cr3");

    // To a new folder; then onto its own path, which keeps it.
    EXPECT_EQ(catalog_move_file(cat, a, "/q/new.cr3"), 0);
    // /q was not in the catalog before, so the move had to register it. Asking for the copy's path
    // shows that the copy followed.
    e = get(acopy);
    EXPECT_STREQ(e.path, "/q/new.cr3");
    // A move clears the rows at its target first, so a target equal to the current path has to be
    // recognised, or the photograph would remove itself.
    EXPECT_EQ(catalog_move_file(cat, a, "/q/new.cr3"), 0);
    EXPECT_EQ(catalog_get(cat, a, &e), 0);

    for (const char *bad : {"noslash", "/q/", ""})
        EXPECT_EQ(catalog_move_file(cat, a, bad), 1) << bad;
    EXPECT_EQ(catalog_move_file(cat, 0, "/q/x"), 1);

    // Removing a photograph takes its memberships and frees the frames it topped.
    int64_t coll = 0, member = add(f, "m.cr3");
    ASSERT_EQ(catalog_collection_create(cat, "c", false, nullptr, &coll), 0);
    ASSERT_EQ(catalog_collection_set(cat, coll, a, true), 0);
    const int64_t frames[] = {member};
    ASSERT_EQ(catalog_stack(cat, frames, 1, a), 0);
    // Removing by the id of the copy removes the whole photograph, including its own row, which is
    // why the second removal, by that row's id, finds nothing and gives 6.
    EXPECT_EQ(catalog_remove_file(cat, acopy), 0);
    EXPECT_EQ(catalog_get(cat, a, &e), 3);
    EXPECT_EQ(get(member).stack_id, 0);
    Raw raw(path);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM collection_files;"), "0");
    EXPECT_EQ(catalog_remove_file(cat, a), 6);
}

// ---------------------------------------------------------------------------
// Transactions shared by threads

TEST_F(CatalogTest, BatchIsEndedOnlyByItsOwnThread)
{
    int64_t f = folder("/p");
    LogCapture log(7);
    EXPECT_EQ(catalog_commit(cat), 3); // nothing begun

    ASSERT_EQ(catalog_begin(cat), 0);
    EXPECT_EQ(catalog_begin(cat), 3); // no nesting; the first stays open
    int64_t kept = add(f, "kept");
    // A failing multi-statement operation inside the batch undoes only itself.
    const int64_t files[] = {kept};
    // The top 424242 does not exist, hence 6. The batch has to stay open with its earlier work, so
    // the row added before this call must still reach the file when the batch is committed.
    EXPECT_EQ(catalog_stack(cat, files, 1, 424242), 6);
    // Another thread can neither commit the batch nor write into it.
    std::atomic<bool> other_done{false};
    int other_commit = -1, other_rating = -1;
    // The commit waits here until the main thread's batch ends. It then finds no batch of its own
    // and gives 3, while the rating that follows is an ordinary write and succeeds.
    std::thread other([&] {
        other_commit = catalog_commit(cat);
        other_rating = catalog_set_rating(cat, kept, 2);
        other_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other_done.load()); // waiting for the batch to end
    // The commit has to come before the join: the other thread waits for the batch to end, so
    // joining first would leave both waiting for ever. After the join its two plain int results
    // can be read without a race.
    EXPECT_EQ(catalog_commit(cat), 0);
    other.join();
    EXPECT_EQ(other_commit, 3);
    EXPECT_EQ(other_rating, 0);
    EXPECT_EQ(get(kept).rating, 2);
    // A separate connection sees only committed data, so finding the row here shows that the batch
    // reached the database.
    Raw raw(path);
    EXPECT_EQ(raw.one("SELECT name FROM files WHERE id=" + std::to_string(kept)), "kept");
}

TEST_F(CatalogTest, StackingAndPruningFromTwoThreadsStaysConsistent)
{
    int64_t f = folder("/stress"), g = folder("/steady");
    std::vector<int64_t> steady;
    for (int i = 0; i < 40; i++)
        steady.push_back(add(g, "s" + std::to_string(i)));
    // Both threads run until the same moment, so they overlap for nearly the whole 800
    // milliseconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    std::atomic<int> failures{0};

    // The seeds are fixed, which repeats each thread's random numbers from run to run, though not
    // the way the two threads interleave.
    std::thread stacker([&] {
        std::mt19937 rng(1);
        while (std::chrono::steady_clock::now() < deadline) {
            // Stack a few rows of both folders under a row of the pruned one.
            LIST *l = new_generic_list(0);
            CATALOG_FILTER flt;
            catalog_filter_defaults(&flt);
            flt.folder_id = f;
            if (catalog_query(cat, &flt, l) != 0)
                failures++;
            std::vector<int64_t> ids;
            list_foreach(n, l) ids.push_back(((CATALOG_ENTRY *)n->ptr)->id);
            list_destroy(&l);
            // The folder is empty before the first photographs are added and after a prune that
            // kept none. There is nothing to stack then, so the loop tries again.
            if (ids.empty())
                continue;
            int64_t top = ids[rng() % ids.size()];
            // The top comes from the folder being pruned and two members from the one that is not.
            // A prune can thus take the top away while its members stay, which is the state the
            // final query looks for. Repeated ids, or the top itself, may turn up among the four.
            int64_t files[4] = {ids[rng() % ids.size()], steady[rng() % steady.size()],
                                steady[rng() % steady.size()], ids[rng() % ids.size()]};
            int rc = catalog_stack(cat, files, 4, top);
            if (rc != 0 && rc != 6) // 6: the top was pruned meanwhile
                failures++;
            // About one round in five dissolves the stack again. Unlike stacking, this has to
            // return 0 even if the top was pruned in the meantime.
            if (rng() % 5 == 0 && catalog_unstack(cat, top) != 0)
                failures++;
        }
    });
    std::thread pruner([&] {
        std::mt19937 rng(2);
        while (std::chrono::steady_clock::now() < deadline) {
            // Picks 12 times among the names p0 to p23. A name drawn twice, or one that survived
            // the last prune, only refreshes its row.
            for (int i = 0; i < 12; i++)
                add(f, "p" + std::to_string(rng() % 24));
            std::vector<std::string> keep;
            for (int i = 0; i < 24; i++)
                if (rng() % 2)
                    keep.push_back("p" + std::to_string(i));
            // These pointers refer to the strings in keep, which therefore must not change before
            // the prune is done. If no name was drawn the count is 0 and the whole folder is
            // emptied.
            std::vector<const char *> names;
            for (auto &k : keep)
                names.push_back(k.c_str());
            if (catalog_prune(cat, f, names.data(), (int)names.size()) != 0)
                failures++;
        }
    });
    stacker.join();
    pruner.join();
    EXPECT_EQ(failures.load(), 0);

    // Every stacked row names a top that exists and tops its own stack.
    Raw raw(path);
    // The left join keeps a member whose top is gone, with t.id null, so such rows are counted and
    // not dropped. The second condition counts members of a top that has lost its own mark or sits
    // in another stack.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM files m LEFT JOIN files t ON t.id=m.stack_id "
                      "WHERE m.stack_id!=0 AND (t.id IS NULL OR t.stack_id!=t.id);"),
              "0");
    char answer[32];
    EXPECT_EQ(catalog_check(cat, answer, sizeof answer), 0);
}
