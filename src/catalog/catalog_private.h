// Inside of the catalog module, shared by its two sources only.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "catalog/catalog.h"

// The connection is shared by every thread. The engine serialises single
// calls, but an operation of several statements (or a caller's begin/commit
// batch) must not interleave with another thread's, or one would commit or
// undo the other's work. So each operation holds this lock, re-entrant for
// the thread that holds it; catalog_begin keeps it until catalog_commit.
struct CATALOG {
    sqlite3 *db = nullptr;
    std::mutex mutex;
    std::condition_variable cond;
    std::thread::id owner;
    int depth = 0;
    bool batch = false; // a catalog_begin transaction is open (by owner)
};

namespace catalog_detail {

void lock(CATALOG *c);
void unlock(CATALOG *c);

class Guard {
public:
    explicit Guard(CATALOG *c) : c_(c) { lock(c_); }
    ~Guard() { unlock(c_); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    CATALOG *c_;
};

// A prepared statement finalised when it goes out of scope.
class Stmt {
public:
    Stmt() = default;
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    // 0, or 3 with "catalog: %s" logged.
    int prepare(sqlite3 *db, const char *sql);
    sqlite3_stmt *get() const { return s_; }
    operator sqlite3_stmt *() const { return s_; }

private:
    sqlite3_stmt *s_ = nullptr;
};

// Runs statements without results; 0, or 3 with "catalog: %s" logged.
int exec(sqlite3 *db, const char *sql);
// Logs "catalog: %s" with the connection's last message; answers 3.
int fail(sqlite3 *db);

// Makes one operation atomic: its own immediate transaction when none is
// open, else a savepoint inside the open one, so it never ends a
// transaction it did not begin. Undone on destruction unless committed.
class Txn {
public:
    explicit Txn(sqlite3 *db) : db_(db) {}
    ~Txn() { rollback(); }
    Txn(const Txn &) = delete;
    Txn &operator=(const Txn &) = delete;
    int begin();
    int commit();
    void rollback();

private:
    sqlite3 *db_;
    bool open_ = false;
    bool savepoint_ = false;
};

// The 26 columns every read of rows selects, in CATALOG_ENTRY order.
extern const char *const entry_columns;
extern const char *const entry_from;
void read_entry(sqlite3_stmt *s, CATALOG_ENTRY *e);

// Joins the non-empty place parts with ", " into at most 1031 characters;
// a part that would not fit whole ends the joining.
std::string join_place(const char *const parts[4]);
// Stores title, caption, keyword list and place for every version of the
// photograph of row `id`; 0, 1 for id 0, 3, 6 when there is no such row.
int set_descriptive(CATALOG *c, int64_t id, const char *title, const char *caption, const char *keywords,
                    const char *place);

// Text of a column, "" for NULL.
const char *column_text(sqlite3_stmt *s, int col);

} // namespace catalog_detail
