/*
 * Keeps a catalog of photographs in an SQLite database: folders, the files in them with their
 * ratings, metadata, stacks and extra versions, and the collections they belong to. catalog_open
 * checks the schema version, brings older tables up to date and repairs stacks before it hands out
 * the catalog. The calls that read or change rows then take the catalog's lock, prepare a
 * statement, bind, step and turn SQLite's answer into a CATALOG_ code. The lock may be taken again
 * by the thread that holds it, so catalog_begin can keep it over many calls until catalog_commit
 * on the same thread. Helpers whose names end in _locked expect the lock to be held already.
 * catalog_set_aside works on the file itself, without a connection.
 */
#include "catalog/catalog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/catalog_private.h"
#include "platform/vrel_platform.h"
#include "orv_log.h"
#include "orv_str.h"

using namespace catalog_detail;

namespace {

// Written to user_version at the end of catalog_open. Raising it alone is not enough: catalog_open
// calls upgrade() only for versions 1 to 5, so that range has to grow with it.
constexpr int kSchemaVersion = 6;

// Version 0 is the photograph itself and versions above 0 are its copies; all share folder_id and
// name. UNIQUE(folder_id, name, version) is what the upsert in catalog_put and the INSERT OR
// IGNORE in put_copy_locked rely on. stack_id is 0 outside a stack, else the id of the stack's top
// row, and the top carries its own id. The files table is spelled out again in kRebuild, so a
// column added here must be added there and in kAddColumns. The index on stack_id is left to
// catalog_open, because an old table may not have that column yet when this runs.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,"
    " rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0,"
    " flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0,"
    " make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL,"
    " width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT,"
    " version INTEGER NOT NULL DEFAULT 0, stack_id INTEGER NOT NULL DEFAULT 0, place TEXT,"
    " captured_ms INTEGER NOT NULL DEFAULT 0, UNIQUE(folder_id, name, version));"
    "CREATE TABLE IF NOT EXISTS collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " smart INTEGER NOT NULL DEFAULT 0, rule TEXT);"
    "CREATE TABLE IF NOT EXISTS collection_files("
    " collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,"
    " file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,"
    " PRIMARY KEY(collection_id, file_id));"
    "CREATE INDEX IF NOT EXISTS collection_files_file ON collection_files(file_id);"
    "CREATE INDEX IF NOT EXISTS files_folder ON files(folder_id);"
    "CREATE INDEX IF NOT EXISTS files_rating ON files(rating);"
    "CREATE INDEX IF NOT EXISTS files_label ON files(label);"
    "CREATE INDEX IF NOT EXISTS files_flag ON files(flag);"
    "CREATE INDEX IF NOT EXISTS files_model ON files(model);"
    "CREATE INDEX IF NOT EXISTS files_iso ON files(iso);"
    "CREATE INDEX IF NOT EXISTS files_captured ON files(captured);";

// Columns that older schemas lack; adding one that exists fails harmlessly.
const char *const kAddColumns[] = {
    "ALTER TABLE files ADD COLUMN title TEXT;",
    "ALTER TABLE files ADD COLUMN caption TEXT;",
    "ALTER TABLE files ADD COLUMN keywords TEXT;",
    "ALTER TABLE files ADD COLUMN stack_id INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE files ADD COLUMN place TEXT;",
    "ALTER TABLE files ADD COLUMN captured_ms INTEGER NOT NULL DEFAULT 0;",
};

// The files table of the current schema under a temporary name, and the
// copy from an old table that has every column but version (the added
// columns above are present by then, so nothing the old table held is lost).
const char *const kRebuild =
    "CREATE TABLE files_v3(id INTEGER PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,"
    " rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0,"
    " flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0,"
    " make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL,"
    " width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT,"
    " version INTEGER NOT NULL DEFAULT 0, stack_id INTEGER NOT NULL DEFAULT 0, place TEXT,"
    " captured_ms INTEGER NOT NULL DEFAULT 0, UNIQUE(folder_id, name, version));"
    "INSERT INTO files_v3(id, folder_id, name, size, mtime, rating, label, flag, indexed, make,"
    " model, lens, iso, aperture, shutter, focal, width, height, captured, title, caption,"
    " keywords, stack_id, place, captured_ms)"
    " SELECT id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model, lens,"
    " iso, aperture, shutter, focal, width, height, captured, title, caption, keywords,"
    " stack_id, place, captured_ms FROM files;"
    "DROP TABLE files;"
    "ALTER TABLE files_v3 RENAME TO files;";

// Members of stacks whose top row is gone leave the stack.
const char *const kReleaseOrphans =
    "UPDATE files SET stack_id=0 WHERE stack_id!=0 AND stack_id NOT IN (SELECT id FROM files);";

// Names sort as the user sees them everywhere: digit runs by value, letters
// without regard to case.
int natsort_collation(void *, int na, const void *a, int nb, const void *b)
{
    // SQLite passes the texts with their lengths and promises no terminator, so the lengths must
    // go along.
    return str_natncasecmp((const char *)a, (size_t)na, (const char *)b, (size_t)nb);
}

// Without printf: a query copies eight texts a row, 5,000 rows a keystroke.
void copy_text(char *dst, size_t size, const char *src)
{
    // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a
    // huge number.
    if (!size)
        return;
    // The cut is made in bytes: "abcdef" into a buffer of 4 gives "abc" and the terminator. A null
    // source gives an empty text.
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// Splits a photograph's path into its folder (at most 1023 characters) and
// base name; false for a path without folder or name.
bool split_path(const char *path, std::string &folder, std::string &name)
{
    // The outputs are set only at the end, so on false both strings keep what they held.
    char dir[1024];
    if (!path || vrel_platform_dirname(path, dir, sizeof dir) != 0)
        return false;
    const char *base = vrel_platform_basename(path);
    if (!*base)
        return false;
    folder = dir;
    name = base;
    return true;
}

// What the connection's last failure means for the user: a file that is
// no database (or is damaged) and one another program holds need different
// remedies from a failed query.
int trouble_of(sqlite3 *db, int otherwise)
{
    // The mask strips SQLite's extended codes down to the primary one: SQLITE_BUSY_SNAPSHOT is
    // 517, and 517 & 0xff is 5, SQLITE_BUSY. Call this straight after the failure, since the next
    // call on the connection replaces the code.
    switch (db ? sqlite3_errcode(db) & 0xff : SQLITE_OK) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return CATALOG_ERR_DAMAGED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return CATALOG_ERR_LOCKED;
    default: return otherwise;
    }
}

// Counterpart of the calloc and placement new in catalog_open: the destructor is run by hand and
// the memory goes back with free, never delete. It also serves a half-opened catalog whose db is
// still null. sqlite3_close_v2 accepts a connection with unfinished statements and lets it go when
// the last of them is finalized.
void free_catalog(CATALOG *c)
{
    if (c->db)
        sqlite3_close_v2(c->db);
    c->~CATALOG();
    free(c);
}

// Reads "PRAGMA user_version;": 1 and the version, 0 when no row came, -1 on failure.
int read_user_version(sqlite3 *db, int *version)
{
    Stmt s;
    if (s.prepare(db, "PRAGMA user_version;"))
        return -1;
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *version = sqlite3_column_int(s, 0);
        return 1;
    }
    if (rc == SQLITE_DONE)
        return 0;
    fail(db);
    return -1;
}

// 1 when the files table has a version column, 0 when not, -1 on failure.
int has_version_column(sqlite3 *db)
{
    // table_info gives one row per column, with the column's name in field 1.
    Stmt s;
    if (s.prepare(db, "PRAGMA table_info(files);"))
        return -1;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        if (!strcmp(column_text(s, 1), "version"))
            return 1;
    if (rc != SQLITE_DONE) {
        fail(db);
        return -1;
    }
    return 0;
}

// Results are dropped on purpose and nothing is logged, because on most tables some of these
// columns exist already and SQLite then refuses the statement without changing anything.
void add_columns(sqlite3 *db)
{
    for (const char *sql : kAddColumns)
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Brings a schema 1 to 5 database to the current tables; 0 or 3.
int upgrade(sqlite3 *db, const char *path, int version)
{
    // The columns come before the rebuild because kRebuild selects title, stack_id, place and the
    // others by name and would fail on a table without them.
    add_columns(db);
    int has = has_version_column(db);
    if (has < 0)
        return CATALOG_ERR_QUERY;
    if (!has) {
        // Rebuilt with foreign keys off: dropping the old table with them on
        // would cascade into collection_files and lose every membership.
        exec(db, "PRAGMA foreign_keys=OFF;");
        char *err = nullptr;
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, &err);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, kRebuild, nullptr, nullptr, &err);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            orv_log(LOG_ERR, "catalog: %s", err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
            // Some errors make SQLite roll back by itself; a second ROLLBACK would then only fail.
            if (!sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            exec(db, "PRAGMA foreign_keys=ON;");
            return CATALOG_ERR_QUERY;
        }
        exec(db, "PRAGMA foreign_keys=ON;");
        // Dropping the old table dropped its indexes too, so the schema runs again to create them
        // on the new one.
        if (exec(db, kSchema))
            return CATALOG_ERR_QUERY;
        add_columns(db);
    }
    // Marks every row as not indexed, since rows read under an older schema have no values in the
    // columns added since. catalog_put_metadata sets the mark again.
    if (exec(db, "UPDATE files SET indexed=0;"))
        return CATALOG_ERR_QUERY;
    orv_log(LOG_NOTICE, "catalog: %s upgraded from schema version %d", path, version);
    return CATALOG_OK;
}

// Restores the stack rules in three steps whose order matters. A row that others name as their top
// but that has stack_id 0 gets its own id; members whose top no longer exists are released; and
// members of a top that itself belongs to another stack move to that other stack. Failures are
// logged and do not stop the catalog from opening.
void repair_stacks(sqlite3 *db)
{
    char *err = nullptr;
    int rc = sqlite3_exec(db,
                          "UPDATE files SET stack_id=id WHERE stack_id=0 AND id IN "
                          "(SELECT stack_id FROM files WHERE stack_id!=0 AND stack_id!=id);",
                          nullptr, nullptr, &err);
    if (rc == SQLITE_OK) {
        int n = sqlite3_changes(db);
        if (n > 0)
            orv_log(LOG_NOTICE, "catalog: %d stack top(s) put back in their own stack", n);
        rc = sqlite3_exec(db, kReleaseOrphans, nullptr, nullptr, &err);
        if (rc == SQLITE_OK) {
            n = sqlite3_changes(db);
            if (n > 0)
                orv_log(LOG_NOTICE, "catalog: %d frame(s) taken out of a stack whose top is gone", n);
        }
    }
    if (rc != SQLITE_OK) {
        orv_log(LOG_ERR, "catalog: cannot repair stacks: %s", err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        err = nullptr;
    }
    // With row 1 in stack 1, row 2 in stack 1 and row 3 in stack 2, row 3 names a top that is
    // itself a member, so it takes row 2's stack and ends in stack 1. Longer chains may need
    // several passes. The loop stops when a pass changes nothing, and the limit of 16 ends it even
    // if the links never settle.
    for (int pass = 0; pass < 16; pass++) {
        rc = sqlite3_exec(db,
                          "UPDATE files SET stack_id=(SELECT t.stack_id FROM files t WHERE "
                          "t.id=files.stack_id) WHERE stack_id!=0 AND stack_id IN (SELECT id FROM "
                          "files WHERE stack_id!=0 AND stack_id!=id);",
                          nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            orv_log(LOG_ERR, "catalog: cannot flatten stacks: %s", err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
            break;
        }
        int n = sqlite3_changes(db);
        if (n <= 0)
            break;
        orv_log(LOG_NOTICE, "catalog: %d frame(s) moved out of a nested stack", n);
    }
}

// Reads one integer from a statement with one id parameter: 0, 6 when no row, 3.
int select_id(sqlite3 *db, const char *sql, int64_t a, int64_t *out)
{
    Stmt s;
    if (s.prepare(db, sql))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, a);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *out = sqlite3_column_int64(s, 0);
        return CATALOG_OK;
    }
    if (rc == SQLITE_DONE)
        return CATALOG_ERR_NOROW;
    return fail(db);
}

// On false, code tells the two cases apart: CATALOG_ERR_NOROW for a missing row, CATALOG_ERR_QUERY
// for a failed query. Callers return it as it is.
bool row_exists(sqlite3 *db, int64_t id, int *code)
{
    int64_t dummy = 0;
    *code = select_id(db, "SELECT id FROM files WHERE id=?;", id, &dummy);
    return *code == CATALOG_OK;
}

// Runs a prepared change; 0 when rows changed, 6 when none, 3 on failure.
int step_change(sqlite3 *db, sqlite3_stmt *s)
{
    // sqlite3_changes counts the rows the statement matched, so setting a value a row already
    // holds still gives CATALOG_OK. Rows removed by a cascade are not counted.
    if (sqlite3_step(s) != SQLITE_DONE)
        return fail(db);
    return sqlite3_changes(db) > 0 ? CATALOG_OK : CATALOG_ERR_NOROW;
}

// One-row setter: "UPDATE ... SET x=? WHERE id=?".
int set_one(CATALOG *c, const char *sql, int64_t value, int64_t id)
{
    // The SQL must have the value as its first parameter and the id as its second. How many rows
    // change depends on its WHERE clause: catalog_set_captured passes one that reaches every
    // version of the photograph.
    Guard g(c);
    Stmt s;
    if (s.prepare(c->db, sql))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, value);
    sqlite3_bind_int64(s, 2, id);
    return step_change(c->db, s);
}

// Finds the folder's id, adding the folder first if it is new. A failed insert does not end the
// call: a folder that is already listed can still be read while another program holds the write
// lock. Only when the folder is also missing does the lock become the answer, CATALOG_ERR_LOCKED.
// Paths are compared byte for byte, so "/a" and "/a/" would be two folders.
int folder_id_locked(sqlite3 *db, const char *path, int64_t *id)
{
    bool held = false; // the insert waited out another program's lock
    {
        Stmt s;
        if (!s.prepare(db, "INSERT OR IGNORE INTO folders(path) VALUES(?);")) {
            sqlite3_bind_text(s, 1, path, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE) {
                fail(db);
                held = trouble_of(db, CATALOG_ERR_QUERY) == CATALOG_ERR_LOCKED;
            }
        }
    }
    Stmt s;
    if (s.prepare(db, "SELECT id FROM folders WHERE path=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_text(s, 1, path, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *id = sqlite3_column_int64(s, 0);
        return CATALOG_OK;
    }
    if (rc != SQLITE_DONE) {
        fail(db);
        return trouble_of(db, CATALOG_ERR_QUERY);
    }
    return held ? CATALOG_ERR_LOCKED : CATALOG_ERR_QUERY;
}

// Removes the photograph that id belongs to with all its versions, even when id is one of the
// copies. The removed rows may have been stack tops, hence the release of orphans afterwards.
// Callers that need both statements to succeed or fail together open a Txn around it.
int remove_file_locked(sqlite3 *db, int64_t id)
{
    Stmt s;
    if (s.prepare(db, "DELETE FROM files WHERE (folder_id, name) IN "
                      "(SELECT folder_id, name FROM files WHERE id=?);"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, id);
    int rc = step_change(db, s);
    if (rc == CATALOG_OK && exec(db, kReleaseOrphans))
        return CATALOG_ERR_QUERY;
    return rc;
}

// The test version>0 keeps the photograph's own row from being deleted here: its id gives
// CATALOG_ERR_NOROW, the same as an unknown id.
int remove_copy_locked(sqlite3 *db, int64_t id)
{
    Stmt s;
    if (s.prepare(db, "DELETE FROM files WHERE id=? AND version>0;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, id);
    int rc = step_change(db, s);
    if (rc == CATALOG_OK && exec(db, kReleaseOrphans))
        return CATALOG_ERR_QUERY;
    return rc;
}

// Adds the copy row of `version` unless it exists; 0 with its id, 6 when the
// photograph's row is missing, 3 on failure.
int put_copy_locked(sqlite3 *db, int64_t id, int version, int64_t *new_id)
{
    {
        // A copy that exists is left alone with its own rating and label, because the unique key
        // makes the insert a no-op. stack_id is not in the list, so a new copy starts outside any
        // stack. If id is unknown the inner SELECT yields nothing and nothing is inserted, which
        // the lookup below then reports as a missing row.
        Stmt s;
        if (s.prepare(db, "INSERT OR IGNORE INTO files(folder_id, name, size, mtime, rating, label,"
                          " flag, indexed, make, model, lens, iso, aperture, shutter, focal, width,"
                          " height, captured, captured_ms, title, caption, keywords, version)"
                          " SELECT folder_id, name, size, mtime, rating, label, flag, indexed, make,"
                          " model, lens, iso, aperture, shutter, focal, width, height, captured,"
                          " captured_ms, title, caption, keywords, ? FROM files WHERE id=?;"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int(s, 1, version);
        sqlite3_bind_int64(s, 2, id);
        if (sqlite3_step(s) != SQLITE_DONE)
            return fail(db);
    }
    // Looked up instead of taken from the last insert id, which would be wrong when the insert was
    // ignored.
    Stmt s;
    if (s.prepare(db, "SELECT c.id FROM files c JOIN files p ON c.folder_id=p.folder_id AND "
                      "c.name=p.name WHERE p.id=? AND c.version=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int(s, 2, version);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        if (new_id)
            *new_id = sqlite3_column_int64(s, 0);
        return CATALOG_OK;
    }
    if (rc == SQLITE_DONE)
        return CATALOG_ERR_NOROW;
    return fail(db);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared inside the module.

namespace catalog_detail {

// A lock the owning thread may take repeatedly. The mutex guards only depth and owner and is
// released on return; what holds the catalog is depth being above 0. That lets the hold outlast
// the call, as a batch needs. Each call must be matched by one unlock on the same thread.
void lock(CATALOG *c)
{
    std::unique_lock<std::mutex> l(c->mutex);
    std::thread::id self = std::this_thread::get_id();
    if (c->depth > 0 && c->owner == self) {
        c->depth++;
        return;
    }
    c->cond.wait(l, [c] { return c->depth == 0; });
    c->owner = self;
    c->depth = 1;
}

// Only the outermost unlock frees the catalog: after two locks depth goes 2, 1, 0 and waiters wake
// at 0. Clearing owner leaves an id that matches no running thread. Waking one waiter is enough,
// since only one can take the catalog.
void unlock(CATALOG *c)
{
    std::lock_guard<std::mutex> l(c->mutex);
    if (--c->depth == 0) {
        c->owner = std::thread::id();
        c->cond.notify_one();
    }
}

// Can be called again on the same object: the earlier statement is finalized first. After a
// failure s_ is null and the error has been logged, so callers only pass the code on. SQLite
// compiles just the first statement of the text; several at once need exec.
int Stmt::prepare(sqlite3 *db, const char *sql)
{
    sqlite3_finalize(s_);
    s_ = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
        fail(db);
        sqlite3_finalize(s_);
        s_ = nullptr;
        return CATALOG_ERR_QUERY;
    }
    return CATALOG_OK;
}

// Runs one or more statements separated by semicolons and stops at the first that fails. Rows they
// return are ignored. The message belongs to SQLite's allocator and must go back through
// sqlite3_free.
int exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK)
        return CATALOG_OK;
    orv_log(LOG_ERR, "catalog: %s", err ? err : "unknown error");
    sqlite3_free(err);
    return CATALOG_ERR_QUERY;
}

// Logs the connection's latest error and always gives CATALOG_ERR_QUERY, so a caller can write
// "return fail(db)". Another call on the connection in between would replace the message.
int fail(sqlite3 *db)
{
    const char *msg = sqlite3_errmsg(db);
    orv_log(LOG_ERR, "catalog: %s", msg ? msg : "unknown error");
    return CATALOG_ERR_QUERY;
}

// SQLite cannot nest BEGIN, so inside a running transaction, such as a batch from catalog_begin, a
// savepoint is used instead. A failed catalog_move_file in a batch can then be undone without
// losing the rest of the batch.
int Txn::begin()
{
    savepoint_ = !sqlite3_get_autocommit(db_);
    if (exec(db_, savepoint_ ? "SAVEPOINT catalog_op;" : "BEGIN IMMEDIATE;"))
        return CATALOG_ERR_QUERY;
    open_ = true;
    return CATALOG_OK;
}

// Releasing a savepoint only merges its changes into the surrounding transaction; they reach the
// disk with that one's COMMIT. A COMMIT that fails, for instance on a lock, can leave the
// transaction open, so it is rolled back here.
int Txn::commit()
{
    if (!open_)
        return CATALOG_ERR_QUERY;
    if (exec(db_, savepoint_ ? "RELEASE catalog_op;" : "COMMIT;")) {
        rollback();
        return CATALOG_ERR_QUERY;
    }
    open_ = false;
    return CATALOG_OK;
}

// open_ is cleared first, so a second call does nothing. ROLLBACK TO undoes the changes but keeps
// the savepoint on SQLite's stack, and RELEASE then removes it. The autocommit test covers errors
// after which SQLite has already rolled back by itself.
void Txn::rollback()
{
    if (!open_)
        return;
    open_ = false;
    if (savepoint_)
        exec(db_, "ROLLBACK TO catalog_op; RELEASE catalog_op;");
    else if (!sqlite3_get_autocommit(db_))
        exec(db_, "ROLLBACK;");
}

// Joins the parts that are not empty with ", ": "Paris", null, "" and "France" give "Paris,
// France", 5 + 2 + 6 = 13 bytes. Parts go in whole or not at all, up to 1031 bytes in total. The
// first that does not fit ends the list, so no later, shorter part follows a gap.
std::string join_place(const char *const parts[4])
{
    std::string place;
    for (int i = 0; i < 4; i++) {
        if (!parts[i] || !parts[i][0])
            continue;
        size_t need = (place.empty() ? 0 : 2) + strlen(parts[i]);
        if (place.size() + need > 1031)
            break;
        if (!place.empty())
            place += ", ";
        place += parts[i];
    }
    return place;
}

// Writes the four texts to all versions of the photograph, whichever version id names. A null text
// is stored as an empty one, so it clears the column and does not keep the old value.
int set_descriptive(CATALOG *c, int64_t id, const char *title, const char *caption, const char *keywords,
                    const char *place)
{
    if (!id)
        return CATALOG_ERR_ARG;
    Guard g(c);
    Stmt s;
    if (s.prepare(c->db, "UPDATE files SET title=?, caption=?, keywords=?, place=? WHERE (folder_id, name) IN "
                         "(SELECT folder_id, name FROM files WHERE id=?);"))
        return CATALOG_ERR_QUERY;
    const char *texts[] = {title, caption, keywords, place};
    for (int i = 0; i < 4; i++)
        sqlite3_bind_text(s, i + 1, texts[i] ? texts[i] : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, id);
    return step_change(c->db, s);
}

// read_entry reads these columns by position, 0 for f.id to 25 for f.captured_ms. Inserting or
// moving one here means renumbering there. Both strings start with a space because they are
// appended directly to a "SELECT".
const char *const entry_columns =
    " f.id, f.folder_id, d.path, f.name, f.size, f.mtime, f.rating, f.label, f.flag, f.indexed,"
    " f.make, f.model, f.lens, f.iso, f.aperture, f.shutter, f.focal, f.width, f.height,"
    " f.captured, f.title, f.caption, f.keywords, f.version, f.stack_id, f.captured_ms";
const char *const entry_from = " FROM files f JOIN folders d ON d.id=f.folder_id";

// Turns NULL, as in rows whose metadata has not been read yet, into an empty text. The pointer
// belongs to the statement and ends with its next step, reset or finalize, so callers copy or
// compare it at once.
const char *column_text(sqlite3_stmt *s, int col)
{
    const unsigned char *t = sqlite3_column_text(s, col);
    return t ? (const char *)t : "";
}

// Expects a statement that stands on a row and was built from entry_columns. The entry is cleared
// first and its texts are copied, so it stays valid after the statement is gone.
void read_entry(sqlite3_stmt *s, CATALOG_ENTRY *e)
{
    memset(e, 0, sizeof *e);
    e->id = sqlite3_column_int64(s, 0);
    e->folder_id = sqlite3_column_int64(s, 1);
    // The whole name and as much of the folder as the 1024 bytes leave: the
    // browser records only files whose path fits.
    const char *folder = column_text(s, 2), *name = column_text(s, 3);
    // The 2 is for the slash and the terminator. With 1024 bytes and a name of 8, the folder gets
    // at most 1014: 1014 + 1 + 8 + 1 = 1024. A folder that is too long is cut, never the name.
    size_t nn = strnlen(name, sizeof e->name - 1), nf = strnlen(folder, sizeof e->path - 2 - nn);
    memcpy(e->path, folder, nf);
    e->path[nf] = '/';
    memcpy(e->path + nf + 1, name, nn);
    e->path[nf + 1 + nn] = '\0';
    copy_text(e->name, sizeof e->name, column_text(s, 3));
    e->size = sqlite3_column_int64(s, 4);
    e->mtime = sqlite3_column_int64(s, 5);
    e->rating = sqlite3_column_int(s, 6);
    e->label = sqlite3_column_int(s, 7);
    e->flag = sqlite3_column_int(s, 8);
    e->indexed = sqlite3_column_int(s, 9);
    copy_text(e->make, sizeof e->make, column_text(s, 10));
    copy_text(e->model, sizeof e->model, column_text(s, 11));
    copy_text(e->lens, sizeof e->lens, column_text(s, 12));
    e->iso = sqlite3_column_double(s, 13);
    e->aperture = sqlite3_column_double(s, 14);
    e->shutter = sqlite3_column_double(s, 15);
    e->focal = sqlite3_column_double(s, 16);
    e->width = sqlite3_column_int(s, 17);
    e->height = sqlite3_column_int(s, 18);
    e->captured = sqlite3_column_int64(s, 19);
    copy_text(e->title, sizeof e->title, column_text(s, 20));
    copy_text(e->caption, sizeof e->caption, column_text(s, 21));
    copy_text(e->keywords, sizeof e->keywords, column_text(s, 22));
    e->version = sqlite3_column_int(s, 23);
    e->stack_id = sqlite3_column_int64(s, 24);
    e->captured_ms = sqlite3_column_int(s, 25);
}

} // namespace catalog_detail

// ---------------------------------------------------------------------------

int catalog_schema_version(void) { return kSchemaVersion; }

// The texts are constants; callers must not free them.
const char *catalog_strerror(int code)
{
    switch (code) {
    case CATALOG_OK: return "no error";
    case CATALOG_ERR_ARG: return "bad argument";
    case CATALOG_ERR_OPEN: return "the catalog file could not be opened";
    case CATALOG_ERR_QUERY: return "a catalog query failed";
    case CATALOG_ERR_NEWER: return "this catalog was written by a newer version of the program";
    case CATALOG_ERR_NOMEM: return "out of memory";
    case CATALOG_ERR_DAMAGED: return "the catalog file is damaged: it is not a database this program can read";
    case CATALOG_ERR_LOCKED: return "the catalog is in use by another program";
    default: return "unknown error";
    }
}

CATALOG *catalog_open(const char *path, int *code)
{
    int ignored = 0;
    // A caller that passes no code gets a local one, so the returns below can write it without a
    // test.
    if (!code)
        code = &ignored;
    *code = CATALOG_ERR_ARG;
    ORV_ASSERT(path, nullptr);

    CATALOG *c = nullptr;
    ORV_CALLOC(c, 1, CATALOG);
    if (!c) {
        *code = CATALOG_ERR_NOMEM;
        return nullptr;
    }
    // ORV_CALLOC gives only zeroed bytes, and members such as the mutex and the condition variable
    // need their constructors. From here on every exit must go through free_catalog.
    new (c) CATALOG();

    // Every use of the connection holds the catalog's own lock, so SQLite's
    // per-call mutex would only be taken and dropped again for each column read.
    if (sqlite3_open_v2(path, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. It holds the error text
        // and code, so both are read before free_catalog closes it.
        orv_log(LOG_ERR, "catalog: cannot open %s: %s", path, c->db ? sqlite3_errmsg(c->db) : "out of memory");
        *code = trouble_of(c->db, CATALOG_ERR_OPEN);
        free_catalog(c);
        return nullptr;
    }
    sqlite3 *db = c->db;
    // Waits up to 5 seconds for another program's lock before a statement gives SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);

    // The version is read before anything writes: a catalog of a newer
    // program must stay byte for byte as it was, so neither the journal
    // mode nor a checkpoint on close may touch it before it is refused.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int version = 0;
    // SQLite opens files lazily, so this is the first real read: a file that is no database shows
    // up here, not in the open call above.
    int got = read_user_version(db, &version);
    if (got < 0) {
        *code = trouble_of(db, CATALOG_ERR_QUERY);
        free_catalog(c);
        return nullptr;
    }
    // Version 7 would be refused here, with 6 as the newest known. A brand-new file reads as 0 and
    // goes on.
    if (got && version > kSchemaVersion) {
        orv_log(LOG_ERR, "catalog: %s is schema version %d, this build knows %d", path, version, kSchemaVersion);
        free_catalog(c);
        *code = CATALOG_ERR_NEWER;
        return nullptr;
    }
    // A write-ahead log lets readers past another program's exclusive hold,
    // so only taking the write lock tells that the catalog cannot be used.
    if (exec(db, "BEGIN IMMEDIATE;") == CATALOG_OK)
        exec(db, "COMMIT;");
    else if (trouble_of(db, CATALOG_ERR_QUERY) == CATALOG_ERR_LOCKED) {
        orv_log(LOG_ERR, "catalog: %s is held by another program", path);
        free_catalog(c);
        *code = CATALOG_ERR_LOCKED;
        return nullptr;
    }
    // The version is accepted, so closing may fold the log into the database again.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);

    // WAL mode is stored in the database, but synchronous and foreign_keys belong to the
    // connection and must be set at each open. Without foreign_keys the ON DELETE CASCADE clauses
    // do nothing, and deleting files would leave their rows in collection_files.
    exec(db, "PRAGMA journal_mode=WAL;");
    exec(db, "PRAGMA synchronous=NORMAL;");
    exec(db, "PRAGMA foreign_keys=ON;");

    // Collations belong to the connection as well. A query that sorts by NATSORT cannot be
    // prepared on one that has not registered it.
    if (sqlite3_create_collation_v2(db, "NATSORT", SQLITE_UTF8, nullptr, natsort_collation, nullptr) !=
        SQLITE_OK) {
        orv_log(LOG_ERR, "catalog: cannot register the NATSORT collation: %s", sqlite3_errmsg(db));
        free_catalog(c);
        *code = CATALOG_ERR_OPEN;
        return nullptr;
    }

    if (!got)
        version = 0;
    // On an old catalog IF NOT EXISTS leaves the existing files table as it is and adds only
    // missing tables and indexes; upgrade() then changes the table. A new file, version 0, needs
    // no upgrade.
    int rc = exec(db, kSchema);
    if (rc == CATALOG_OK && version >= 1 && version <= 5)
        rc = upgrade(db, path, version);
    // Only now is stack_id certain to exist, in old catalogs too, so this index cannot be part of
    // kSchema.
    if (rc == CATALOG_OK)
        rc = exec(db, "CREATE INDEX IF NOT EXISTS files_stack ON files(stack_id);");
    if (rc != CATALOG_OK) {
        *code = rc == CATALOG_ERR_QUERY ? trouble_of(db, rc) : rc;
        free_catalog(c);
        return nullptr;
    }
    // Runs at every open, and after the upgrade because it reads stack_id.
    repair_stacks(db);
    if (!got || version != kSchemaVersion) {
        char sql[64];
        snprintf(sql, sizeof sql, "PRAGMA user_version=%d;", kSchemaVersion);
        exec(db, sql);
        orv_log(LOG_NOTICE, "catalog: %s is now schema version %d", path, kSchemaVersion);
    }
    *code = CATALOG_OK;
    return c;
}

namespace {

// Renames without ever replacing: renameat2 where the file system has it,
// else a hard link and the old name's removal. 0, or errno.
int move_no_replace(const char *from, const char *to)
{
    // ENOSYS means the kernel lacks the call, EINVAL that the file system lacks the flag. Other
    // errors are real answers, among them EEXIST for a taken name.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link also refuses an existing target with EEXIST, so the fallback replaces nothing either.
    if (link(from, to) != 0)
        return errno;
    // If the old name cannot be removed, the new one is taken away again so the file does not stay
    // under two names. errno is saved first because the second unlink may change it.
    if (unlink(from) != 0) {
        const int e = errno;
        unlink(to);
        return e;
    }
    return 0;
}

// lstat does not follow links, so a dangling symbolic link counts as a taken name too.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// Renames a catalog file and its log files so that a new one can be created at path. Close the
// catalog first: a connection still open would go on writing to the renamed file. The new name is
// the path, ".damaged-" and the local time; if that is taken, "-2", "-3" and so on up to "-100"
// are added. moved_to is empty unless the call succeeds.
int catalog_set_aside(const char *path, char *moved_to, size_t size)
{
    ORV_ASSERT(path && *path, CATALOG_ERR_ARG);
    if (moved_to && size)
        moved_to[0] = '\0';
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    static const char *const kCompanions[] = {"-wal", "-shm"};
    for (int attempt = 1; attempt <= 100; attempt++) {
        std::string to = std::string(path) + ".damaged-" + stamp;
        if (attempt > 1)
            to += "-" + std::to_string(attempt);
        // A name is taken when the file or one of its companions exists.
        if (exists(to) || exists(to + kCompanions[0]) || exists(to + kCompanions[1]))
            continue;
        // The checks above can be overtaken by another program, so EEXIST from the rename itself
        // also leads to the next name.
        int e = move_no_replace(path, to.c_str());
        if (e == EEXIST)
            continue;
        if (e) {
            orv_log(LOG_ERR, "catalog: cannot set %s aside as %s: %s", path, to.c_str(), strerror(e));
            return CATALOG_ERR_OPEN;
        }
        // A log left beside a new database would be played into it.
        for (const char *companion : kCompanions) {
            const std::string from = std::string(path) + companion;
            if (!exists(from))
                continue;
            // SQLite looks for the log under the database's full name plus "-wal". Adding the
            // suffix to the new name keeps the log with its database, along with changes it may
            // hold that are not in the main file yet.
            e = move_no_replace(from.c_str(), (to + companion).c_str());
            if (e) {
                orv_log(LOG_ERR, "catalog: cannot set %s aside: %s; %s is put back", from.c_str(), strerror(e),
                        path);
                if (move_no_replace(to.c_str(), path) != 0)
                    orv_log(LOG_ERR, "catalog: %s stays as %s", path, to.c_str());
                return CATALOG_ERR_OPEN;
            }
        }
        orv_log(LOG_NOTICE, "catalog: %s set aside as %s", path, to.c_str());
        if (moved_to && size)
            snprintf(moved_to, size, "%s", to.c_str());
        return CATALOG_OK;
    }
    orv_log(LOG_ERR, "catalog: no free name to set %s aside under", path);
    return CATALOG_ERR_OPEN;
}

// Folds the write-ahead log into the database and empties it before closing. It takes no lock, so
// no other thread may still be using the catalog. The caller's pointer becomes null, which makes a
// second call harmless.
void catalog_close(CATALOG **catalog)
{
    if (!catalog || !*catalog)
        return;
    CATALOG *c = *catalog;
    exec(c->db, "PRAGMA wal_checkpoint(TRUNCATE);");
    free_catalog(c);
    *catalog = nullptr;
}

// In WAL mode NORMAL syncs at checkpoints only, so a power cut can lose the latest commits without
// damaging the database; FULL also syncs the log at each commit. SQLite refuses the change inside
// a transaction, so call it outside a batch.
int catalog_set_sync_full(CATALOG *catalog, bool full)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    return exec(catalog->db, full ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
}

// quick_check leaves out the comparison of indexes with their tables, which makes it faster than
// integrity_check; the argument 1 stops it at the first problem. A sound database answers with the
// single row "ok". SQLite's own words go to answer in either case, copied before the statement
// that owns them is finalized.
int catalog_check(CATALOG *catalog, char *answer, size_t size)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    auto put = [&](const char *text) {
        if (answer && size)
            copy_text(answer, size, text);
    };
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1);", -1, &s, nullptr) != SQLITE_OK) {
        put(sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return CATALOG_ERR_QUERY;
    }
    int rc = sqlite3_step(s);
    int result;
    if (rc == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(s, 0);
        put(t ? (const char *)t : "no answer");
        result = (t && !strcmp((const char *)t, "ok")) ? CATALOG_OK : 4; // damage found
    } else if (rc == SQLITE_DONE) {
        put("no answer");
        result = CATALOG_ERR_QUERY;
    } else {
        put(sqlite3_errmsg(db));
        result = CATALOG_ERR_QUERY;
    }
    sqlite3_finalize(s);
    return result;
}

namespace {

int64_t measure(sqlite3 *db)
{
    int64_t pages = 0, page_size = 0;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count;", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        pages = sqlite3_column_int64(s, 0);
    else
        pages = -1;
    sqlite3_finalize(s);
    s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size;", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        page_size = sqlite3_column_int64(s, 0);
    else
        page_size = -1;
    sqlite3_finalize(s);
    return (pages < 0 || page_size < 0) ? -1 : pages * page_size;
}

} // namespace

// Rebuilds the database without its free pages. VACUUM cannot run inside a transaction, so the
// call fails within this thread's own batch, while another thread's batch is waited for by the
// Guard. bytes_after is filled in even when the work failed.
int catalog_compact(CATALOG *catalog, int64_t *bytes_before, int64_t *bytes_after)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    if (bytes_before)
        *bytes_before = measure(db);
    int rc = exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
    if (rc == CATALOG_OK)
        rc = exec(db, "VACUUM;");
    if (bytes_after)
        *bytes_after = measure(db);
    return rc;
}

// Opens a batch: the calls that follow on this thread join one transaction, while other threads
// wait for the lock until catalog_commit. A successful call must therefore be followed by a commit
// on the same thread. Each failing path gives the lock back itself.
int catalog_begin(CATALOG *catalog)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    lock(catalog);
    if (catalog->batch) {
        orv_log(LOG_ERR, "catalog: a transaction is already open");
        unlock(catalog);
        return CATALOG_ERR_QUERY;
    }
    // IMMEDIATE takes the write lock now, so a conflict with another program shows here and not in
    // the middle of the batch. The code is worked out before unlock, after which another thread
    // could replace the connection's error.
    if (exec(catalog->db, "BEGIN IMMEDIATE;")) {
        const int rc = trouble_of(catalog->db, CATALOG_ERR_QUERY) == CATALOG_ERR_LOCKED ? CATALOG_ERR_LOCKED
                                                                                        : CATALOG_ERR_QUERY;
        unlock(catalog);
        return rc;
    }
    // batch is written under the mutex because catalog_commit reads it there before it knows
    // whether its thread holds the catalog.
    std::lock_guard<std::mutex> l(catalog->mutex);
    catalog->batch = true; // the lock stays with this thread until commit
    return CATALOG_OK;
}

// Ends the batch and gives up the lock whether or not COMMIT worked; after a failure the whole
// batch is rolled back and has to be repeated. A call without a batch of this thread changes
// nothing and releases nothing.
int catalog_commit(CATALOG *catalog)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    {
        // Only the thread that began the batch may end it.
        std::lock_guard<std::mutex> l(catalog->mutex);
        if (!catalog->batch || catalog->owner != std::this_thread::get_id()) {
            orv_log(LOG_ERR, "catalog: no transaction of this thread to commit");
            return CATALOG_ERR_QUERY;
        }
    }
    int rc = exec(catalog->db, "COMMIT;");
    // A failed commit must not leave the batch open with the lock held.
    if (rc != CATALOG_OK && !sqlite3_get_autocommit(catalog->db))
        exec(catalog->db, "ROLLBACK;");
    {
        std::lock_guard<std::mutex> l(catalog->mutex);
        catalog->batch = false;
    }
    // Releases the hold taken in catalog_begin. batch is cleared before this, so the next thread
    // in finds no open batch.
    unlock(catalog);
    return rc;
}

int catalog_folder_id(CATALOG *catalog, const char *folder_path, int64_t *id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(folder_path, CATALOG_ERR_ARG);
    ORV_ASSERT(id, CATALOG_ERR_ARG);
    Guard g(catalog);
    return folder_id_locked(catalog->db, folder_path, id);
}

// Records a file found on disk and sets entry->id. A known file gets just its size and mtime
// updated, so its id, rating, stack and collections survive a new scan. folder_id must come from
// catalog_folder_id: the foreign key refuses an unknown folder.
int catalog_put(CATALOG *catalog, CATALOG_ENTRY *entry)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(entry, CATALOG_ERR_ARG);
    if (!entry->folder_id || !entry->name[0])
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    {
        Stmt s;
        if (s.prepare(db, "INSERT INTO files(folder_id, name, size, mtime) VALUES(?,?,?,?) "
                          "ON CONFLICT(folder_id, name, version) DO UPDATE SET "
                          "size=excluded.size, mtime=excluded.mtime;"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(s, 1, entry->folder_id);
        sqlite3_bind_text(s, 2, entry->name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, entry->size);
        sqlite3_bind_int64(s, 4, entry->mtime);
        if (sqlite3_step(s) != SQLITE_DONE)
            return fail(db);
    }
    // The insert names no version, so the row is version 0. Its id is queried because an upsert
    // that only updates does not set the last insert id.
    Stmt s;
    if (s.prepare(db, "SELECT id FROM files WHERE folder_id=? AND name=? AND version=0;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, entry->folder_id);
    sqlite3_bind_text(s, 2, entry->name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_ROW)
        return CATALOG_ERR_QUERY;
    entry->id = sqlite3_column_int64(s, 0);
    return CATALOG_OK;
}

// Stores what was read from the file in all its versions and marks them as indexed. Ratings,
// labels, flags and the descriptive texts are left alone.
int catalog_put_metadata(CATALOG *catalog, const CATALOG_ENTRY *entry)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(entry, CATALOG_ERR_ARG);
    if (!entry->id)
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db,
                  "UPDATE files SET indexed=1, make=?, model=?, lens=?, iso=?, aperture=?, shutter=?,"
                  " focal=?, width=?, height=?, captured=?, captured_ms=? WHERE (folder_id, name) IN"
                  " (SELECT folder_id, name FROM files WHERE id=?);"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_text(s, 1, entry->make, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, entry->model, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, entry->lens, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 4, entry->iso);
    sqlite3_bind_double(s, 5, entry->aperture);
    sqlite3_bind_double(s, 6, entry->shutter);
    sqlite3_bind_double(s, 7, entry->focal);
    sqlite3_bind_int(s, 8, entry->width);
    sqlite3_bind_int(s, 9, entry->height);
    sqlite3_bind_int64(s, 10, entry->captured);
    // The milliseconds are a fraction of a second: 250 is stored as it is, 1250 or -1 as 0.
    sqlite3_bind_int(s, 11, entry->captured_ms >= 0 && entry->captured_ms <= 999 ? entry->captured_ms : 0);
    sqlite3_bind_int64(s, 12, entry->id);
    return step_change(catalog->db, s);
}

// Looks a row up by path and version without adding anything. id is 0 unless the call succeeds. A
// path that cannot be split gives CATALOG_ERR_ARG, an unknown file or version CATALOG_ERR_NOROW.
int catalog_version_id(CATALOG *catalog, const char *path, int version, int64_t *id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(id, CATALOG_ERR_ARG);
    *id = 0;
    std::string folder, name;
    if (!split_path(path, folder, name))
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, "SELECT f.id FROM files f JOIN folders d ON d.id=f.folder_id "
                               "WHERE d.path=? AND f.name=? AND f.version=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_text(s, 1, folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, version);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *id = sqlite3_column_int64(s, 0);
        return CATALOG_OK;
    }
    if (rc == SQLITE_DONE)
        return CATALOG_ERR_NOROW;
    return fail(catalog->db);
}

int catalog_file_id(CATALOG *catalog, const char *path, int64_t *id)
{
    return catalog_version_id(catalog, path, 0, id);
}

// Takes no lock itself; the texts are put together first and set_descriptive locks only for the
// update.
int catalog_set_metadata(CATALOG *catalog, int64_t id, const METADATA *metadata)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(metadata, CATALOG_ERR_ARG);
    if (!id)
        return CATALOG_ERR_ARG;
    // 32 * 63 = 2016 bytes of keywords, 31 separators of two bytes make 62, and the terminator
    // brings it to 2079.
    char keywords[2079]; // 32 keywords of 63 bytes with their separators
    metadata_keyword_list(metadata, keywords, sizeof keywords);
    const char *parts[4] = {metadata->location, metadata->city, metadata->state, metadata->country};
    std::string place = join_place(parts);
    return set_descriptive(catalog, id, metadata->title, metadata->caption, keywords, place.c_str());
}

// Rates one row only, so a copy can have a rating that differs from its photograph's. Values
// outside 0 to 5 are refused before the database is touched; an unknown id gives
// CATALOG_ERR_NOROW.
int catalog_set_rating(CATALOG *catalog, int64_t id, int rating)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (rating < 0 || rating > 5)
        return CATALOG_ERR_ARG;
    return set_one(catalog, "UPDATE files SET rating=? WHERE id=?;", rating, id);
}

int catalog_set_label(CATALOG *catalog, int64_t id, int label)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (label < 0 || label > 5)
        return CATALOG_ERR_ARG;
    return set_one(catalog, "UPDATE files SET label=? WHERE id=?;", label, id);
}

// Accepts -1, 0 and 1, and like the rating it applies to one version only.
int catalog_set_flag(CATALOG *catalog, int64_t id, int flag)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (flag < -1 || flag > 1)
        return CATALOG_ERR_ARG;
    return set_one(catalog, "UPDATE files SET flag=? WHERE id=?;", flag, id);
}

// Unlike the three setters above this reaches all versions, since the capture time belongs to the
// photograph and not to one rendering of it.
int catalog_set_captured(CATALOG *catalog, int64_t id, int64_t seconds)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    return set_one(catalog,
                   "UPDATE files SET captured=? WHERE (folder_id, name) IN "
                   "(SELECT folder_id, name FROM files WHERE id=?);",
                   seconds, id);
}

// A missing row gives CATALOG_ERR_QUERY here, not CATALOG_ERR_NOROW, and is not logged. On failure
// the entry is left untouched.
int catalog_get(CATALOG *catalog, int64_t id, CATALOG_ENTRY *entry)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(entry, CATALOG_ERR_ARG);
    std::string sql = std::string("SELECT") + entry_columns + entry_from + " WHERE f.id=?;";
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, sql.c_str()))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            fail(catalog->db);
        return CATALOG_ERR_QUERY;
    }
    read_entry(s, entry);
    return CATALOG_OK;
}

// Removes the folder's rows whose names are not in the list, copies included. A count of 0
// therefore empties the folder, so callers must not pass an empty list after a failed directory
// read. Names are compared byte for byte.
int catalog_prune(CATALOG *catalog, int64_t folder_id, const char *const *names, int count)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (!folder_id || count < 0 || (count > 0 && !names))
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    // The keep list lives in this connection's temporary table; the lock and
    // the transaction keep every other prune out until it is emptied again.
    Txn t(db);
    if (t.begin())
        return CATALOG_ERR_QUERY;
    if (exec(db, "CREATE TEMP TABLE IF NOT EXISTS keep_names(name TEXT PRIMARY KEY);") ||
        exec(db, "DELETE FROM keep_names;"))
        return CATALOG_ERR_QUERY;
    {
        Stmt s;
        if (s.prepare(db, "INSERT OR IGNORE INTO keep_names(name) VALUES(?);"))
            return CATALOG_ERR_QUERY;
        for (int i = 0; i < count; i++) {
            // A null name would be stored as NULL, and NOT IN over a list that contains NULL is
            // never true, so nothing would be deleted.
            if (!names[i])
                continue;
            // A statement that has been stepped must be reset before it takes new values.
            // SQLITE_STATIC avoids a copy and is allowed because the caller's names stay in place
            // during the call.
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, names[i], -1, SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE)
                return fail(db);
        }
    }
    int gone = 0;
    {
        Stmt s;
        if (s.prepare(db, "DELETE FROM files WHERE folder_id=? AND name NOT IN (SELECT name FROM keep_names);"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(s, 1, folder_id);
        if (sqlite3_step(s) != SQLITE_DONE)
            return fail(db);
        // Read at once, because the next statement overwrites the count. It counts rows, so a
        // photograph with two copies adds 3.
        gone = sqlite3_changes(db);
    }
    // Evaluated from left to right, so the commit is reached only when the orphans are released
    // and the keep list is empty.
    if ((gone > 0 && exec(db, kReleaseOrphans)) || exec(db, "DELETE FROM keep_names;") || t.commit())
        return CATALOG_ERR_QUERY;
    if (gone > 0)
        orv_log(LOG_NOTICE, "catalog: %d file(s) gone from folder %lld", gone, (long long)folder_id);
    return CATALOG_OK;
}

// Version 0 is the photograph itself and cannot be made here. Asking for a copy that exists
// succeeds and gives its id.
int catalog_put_copy(CATALOG *catalog, int64_t id, int version, int64_t *new_id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (version < 1)
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    return put_copy_locked(catalog->db, id, version, new_id);
}

int catalog_remove_copy(CATALOG *catalog, int64_t id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    return remove_copy_locked(catalog->db, id);
}

// Makes the copies in the catalog match the given versions. With copies 1 and 3 stored and 2 and 3
// wanted, 2 is added, 3 stays as it is and 1 is removed. Numbers of 0 or less are skipped and
// duplicates do no harm. A version that fails does not stop the others; the call then ends with
// CATALOG_ERR_QUERY.
int catalog_sync_copies(CATALOG *catalog, int64_t id, const int *versions, int count)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (!id || count < 0 || (count > 0 && !versions))
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    int rc = CATALOG_OK;
    if (!row_exists(db, id, &rc))
        return rc;
    std::unordered_set<int> wanted;
    for (int i = 0; i < count; i++) {
        if (versions[i] <= 0)
            continue;
        wanted.insert(versions[i]);
        if (put_copy_locked(db, id, versions[i], nullptr) != CATALOG_OK)
            rc = CATALOG_ERR_QUERY;
    }
    // The ids are collected first and deleted after the query has ended, because deleting rows
    // from a table while a SELECT walks it makes the remaining results unpredictable.
    std::vector<int64_t> extra;
    {
        Stmt s;
        if (s.prepare(db, "SELECT c.id, c.version FROM files c JOIN files p ON c.folder_id=p.folder_id "
                          "AND c.name=p.name WHERE p.id=? AND c.version>0;"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(s, 1, id);
        int step;
        while ((step = sqlite3_step(s)) == SQLITE_ROW)
            if (!wanted.count(sqlite3_column_int(s, 1)))
                extra.push_back(sqlite3_column_int64(s, 0));
        if (step != SQLITE_DONE)
            return fail(db);
    }
    // A copy that is already gone is not an error here, as the wanted state is reached.
    for (int64_t copy : extra)
        if (remove_copy_locked(db, copy) == CATALOG_ERR_QUERY)
            rc = CATALOG_ERR_QUERY;
    return rc;
}

// Removes the photograph with all its copies; the transaction ties that to the release of stack
// members left without a top.
int catalog_remove_file(CATALOG *catalog, int64_t id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    Txn t(catalog->db);
    if (t.begin())
        return CATALOG_ERR_QUERY;
    int rc = remove_file_locked(catalog->db, id);
    if (rc == CATALOG_OK && t.commit())
        return CATALOG_ERR_QUERY;
    return rc;
}

// Records that a photograph now lies at new_path; the file on disk is not touched. All versions
// move together and keep their ids, so ratings, stacks and collections stay with them. Whatever
// the catalog listed at the target is removed.
int catalog_move_file(CATALOG *catalog, int64_t id, const char *new_path)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    std::string folder, name;
    if (!id || !split_path(new_path, folder, name))
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    int rc = CATALOG_OK;
    // Checked first: a move of a missing row must not remove the photograph
    // that sits at the target.
    if (!row_exists(db, id, &rc))
        return rc;
    // One transaction, so a failed move never leaves the target's rows removed.
    Txn t(db);
    if (t.begin())
        return CATALOG_ERR_QUERY;
    int64_t folder_id = 0;
    // Adds the target folder if the catalog does not have it yet, within the same transaction.
    if (folder_id_locked(db, folder.c_str(), &folder_id))
        return CATALOG_ERR_QUERY;
    // Another photograph at the target goes first; the photograph itself
    // (a move onto its own path) stays.
    int64_t other = 0;
    {
        Stmt s;
        // "me" is the row being moved and "o" the photograph at the target. The NOT clause drops
        // the match when both are the same photograph, which would otherwise be deleted by a move
        // onto its own path.
        if (s.prepare(db, "SELECT o.id FROM files o, files me WHERE o.folder_id=? AND o.name=? AND "
                          "o.version=0 AND me.id=? AND NOT (me.folder_id=o.folder_id AND me.name=o.name);"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(s, 1, folder_id);
        sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, id);
        int step = sqlite3_step(s);
        if (step == SQLITE_ROW)
            other = sqlite3_column_int64(s, 0);
        else if (step != SQLITE_DONE)
            return fail(db);
    }
    // This has to precede the update: two rows with the same folder, name and version would break
    // the unique key. All versions at the target go, including copies the moved photograph has no
    // counterpart for.
    if (other && remove_file_locked(db, other) == CATALOG_ERR_QUERY)
        return CATALOG_ERR_QUERY;
    Stmt s;
    if (s.prepare(db, "UPDATE files SET folder_id=?, name=? WHERE (folder_id, name) IN "
                      "(SELECT folder_id, name FROM files WHERE id=?);"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, folder_id);
    sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, id);
    rc = step_change(db, s);
    if (rc == CATALOG_OK && t.commit())
        return CATALOG_ERR_QUERY;
    return rc;
}
