/*
 * Turns a filter into SQL, runs it for rows or for a count, and keeps the keyword, collection and
 * stack operations beside it. One function writes the conditions with placeholders and another
 * binds the values, so the two must test the same fields in the same order. Plain name and rating
 * orders are sorted in memory from byte keys, and SQLite orders the rest, including rows the
 * memory path has to give up on. Operations hold the catalog's re-entrant lock while they use the
 * connection, which lets the query call the count while locked. Filters can also be written as
 * short text rules and read back.
 */
#include "catalog/catalog_query.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalog_private.h"
#include "orv_log.h"
#include "orv_str.h"

using namespace catalog_detail;

namespace {

// LIKE patterns escape their wildcards with this, so a user's "50%" or "a_b"
// matches those characters literally.
const char *const kLike = " LIKE ? ESCAPE '\\'";

// Appends one condition per active field, with a placeholder for its value. Folder 7 with a
// minimum rating of 3 gives " WHERE 1=1 AND f.folder_id=? AND f.rating>=?", and bind_where then
// sets parameter 1 to 7 and 2 to 3. A condition added, moved or retested here needs the same
// change there, or later values land on the wrong columns.
void build_where(const CATALOG_FILTER *f, std::string &sql)
{
    // A condition that is true for each row, so the optional ones can all start with AND.
    sql += " WHERE 1=1";
    if (f->folder_id)
        sql += " AND f.folder_id=?";
    if (f->min_rating > 0)
        sql += " AND f.rating>=?";
    if (f->max_rating >= 0)
        sql += " AND f.rating<=?";
    if (f->label >= 0)
        sql += " AND f.label=?";
    // -1 is a real value here (rejected), so "no filter" has to lie below it, at -2.
    if (f->flag >= -1)
        sql += " AND f.flag=?";
    if (f->model[0])
        sql += std::string(" AND f.model") + kLike;
    if (f->lens[0])
        sql += std::string(" AND f.lens") + kLike;
    // A bound of 0 means none. SQL comparisons with NULL are not true, so a row without the value
    // drops out as soon as a bound is set on it.
    if (f->iso_min > 0)
        sql += " AND f.iso>=?";
    if (f->iso_max > 0)
        sql += " AND f.iso<=?";
    if (f->aperture_min > 0)
        sql += " AND f.aperture>=?";
    if (f->aperture_max > 0)
        sql += " AND f.aperture<=?";
    if (f->shutter_min > 0)
        sql += " AND f.shutter>=?";
    if (f->shutter_max > 0)
        sql += " AND f.shutter<=?";
    if (f->captured_min)
        sql += " AND f.captured>=?";
    if (f->captured_max)
        sql += " AND f.captured<=?";
    // Membership is read from collection_files alone; the rule text stored with a collection plays
    // no part here.
    if (f->collection_id)
        sql += " AND f.id IN (SELECT file_id FROM collection_files WHERE collection_id=?)";
    if (f->text[0]) {
        // The brackets are needed because AND binds tighter than OR: without them a match in a
        // later column would bypass the conditions before it. Each of the five columns has its own
        // placeholder, so bind_where binds the same pattern five times.
        sql += " AND (";
        const char *cols[] = {"f.name", "f.title", "f.caption", "f.keywords", "f.place"};
        for (int i = 0; i < 5; i++)
            sql += std::string(i ? " OR " : "") + cols[i] + kLike;
        sql += ")";
    }
}

// Builds a "contains" pattern: the value between two wildcards, with its own wildcards and
// backslashes escaped. "50%" becomes "%50\%%", which finds "at 50% off" but not "500". It works
// only together with the ESCAPE clause in kLike.
std::string like_pattern(const char *value)
{
    std::string p = "%";
    for (const char *c = value; *c; c++) {
        if (*c == '%' || *c == '_' || *c == '\\')
            p += '\\';
        p += *c;
    }
    p += '%';
    return p;
}

// Binds in build_where's order; answers the next free parameter number.
int bind_where(sqlite3_stmt *s, const CATALOG_FILTER *f)
{
    int n = 1;
    auto text = [&](const char *value) {
        std::string p = like_pattern(value);
        // The pattern dies when the lambda returns, before the statement is stepped, so SQLite has
        // to take its own copy.
        sqlite3_bind_text(s, n++, p.c_str(), (int)p.size(), SQLITE_TRANSIENT);
    };
    if (f->folder_id)
        sqlite3_bind_int64(s, n++, f->folder_id);
    if (f->min_rating > 0)
        sqlite3_bind_int(s, n++, f->min_rating);
    if (f->max_rating >= 0)
        sqlite3_bind_int(s, n++, f->max_rating);
    if (f->label >= 0)
        sqlite3_bind_int(s, n++, f->label);
    if (f->flag >= -1)
        sqlite3_bind_int(s, n++, f->flag);
    if (f->model[0])
        text(f->model);
    if (f->lens[0])
        text(f->lens);
    // The same order as the six range conditions in build_where, with the same test against 0, so
    // a bound that was left out there takes no parameter number here.
    const double ranges[] = {f->iso_min, f->iso_max, f->aperture_min, f->aperture_max, f->shutter_min, f->shutter_max};
    for (double r : ranges)
        if (r > 0)
            sqlite3_bind_double(s, n++, r);
    if (f->captured_min)
        sqlite3_bind_int64(s, n++, f->captured_min);
    if (f->captured_max)
        sqlite3_bind_int64(s, n++, f->captured_max);
    if (f->collection_id)
        sqlite3_bind_int64(s, n++, f->collection_id);
    if (f->text[0]) {
        std::string p = like_pattern(f->text);
        for (int i = 0; i < 5; i++)
            sqlite3_bind_text(s, n++, p.c_str(), (int)p.size(), SQLITE_TRANSIENT);
    }
    return n;
}

// Writes the ORDER BY: the group's terms first, then the chosen sort, then the version so that a
// photograph comes before its copies. Only fixed text goes into the buffer, never a value from the
// user. NATSORT is not one of SQLite's built-in collations, so it must be registered on the
// connection before such a statement is prepared.
void build_order(const CATALOG_FILTER *f, std::string &sql)
{
    // Terms such as "COALESCE(f.iso,0)<=0" yield 0 for a known value and 1 for a missing one, so
    // rows without the value sort after the others. The position in the table is the group number,
    // so the order of the entries matters, and a new one also needs the range tests here and in
    // sorted_here widened.
    static const char *const groups[] = {
        "",
        "f.rating DESC, ",
        "COALESCE(f.label,0)=0, f.label, ",
        "f.flag DESC, ",
        "(COALESCE(f.make,'')='' AND COALESCE(f.model,'')=''), f.make COLLATE NATSORT, f.model COLLATE NATSORT, ",
        "COALESCE(f.lens,'')='', f.lens COLLATE NATSORT, ",
        "COALESCE(f.iso,0)<=0, f.iso, ",
        "COALESCE(f.aperture,0)<=0, f.aperture, ",
        "COALESCE(f.shutter,0)<=0, f.shutter, ",
        "COALESCE(f.focal,0)<=0, f.focal, ",
        "d.path COLLATE NATSORT, ",
    };
    const char *prefix = (f->group >= 1 && f->group <= 10) ? groups[f->group] : "";
    const char *d = f->descending ? " DESC" : "";
    char buf[512];
    // The test for a missing date takes no DESC, so undated photographs stay last in both
    // directions. Milliseconds separate shots taken within one second.
    if (f->sort == 1)
        snprintf(buf, sizeof buf,
                 " ORDER BY %sCOALESCE(f.captured,0)=0, f.captured%s, f.captured_ms%s, f.name COLLATE NATSORT%s, f.version",
                 prefix, d, d, d);
    else if (f->sort == 2)
        snprintf(buf, sizeof buf, " ORDER BY %sf.rating DESC, f.name COLLATE NATSORT%s, f.version", prefix, d);
    else
        snprintf(buf, sizeof buf, " ORDER BY %sf.name COLLATE NATSORT%s, f.version", prefix, d);
    sql += buf;
}

void entry_free(void *p) { free(p); }

// Folds ASCII letters only; the bytes of other UTF-8 characters pass through unchanged, so
// accented capitals stay distinct from their small forms.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return s;
}

// `at` must not exceed the text's length, since the subtraction is unsigned and would wrap. Equal
// to the length is fine: nothing is left, so only an empty prefix matches.
bool starts_with_nocase(const std::string &text, size_t at, const std::string &prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++) {
        char a = text[at + i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = (char)(b + 32);
        if (a != b)
            return false;
    }
    return true;
}

// Tries the start of the keyword and then the start of each part after a '|'. "alp" matches
// "Places|Alps" through its second part, while "lps" matches nothing.
bool prefix_matches(const std::string &piece, const std::string &prefix)
{
    if (starts_with_nocase(piece, 0, prefix))
        return true;
    for (size_t i = 0; i < piece.size(); i++)
        if (piece[i] == '|' && starts_with_nocase(piece, i + 1, prefix))
            return true;
    return false;
}

// A text rule's value: at most 127 characters, no ';' or '=' left in it.
std::string rule_value(const char *value)
{
    // The same 127 characters that catalog_filter_from_text reads back. The two separators become
    // blanks because the text form has no escape for them.
    std::string v(value, strnlen(value, 127));
    for (char &c : v)
        if (c == ';' || c == '=')
            c = ' ';
    return v;
}

} // namespace

// Zero switches off most conditions, but it is a real value for the maximum rating, the label and
// the flag, so these three get values outside their ranges. A filter that is only zeroed would
// therefore select just unrated, unlabelled and unflagged rows.
void catalog_filter_defaults(CATALOG_FILTER *filter)
{
    if (!filter)
        return;
    memset(filter, 0, sizeof *filter);
    filter->max_rating = -1;
    filter->label = -1;
    filter->flag = -2;
}

namespace {

// The ungrouped name orders are sorted here rather than by SQLite: its sorter
// decodes two records and walks both names for each of the ~60,000
// comparisons a 5,000-row keystroke needs, more than half the query's time.
bool sorted_here(const CATALOG_FILTER *f)
{
    // Has to follow build_order's choices: a group outside 1 to 10 counts as no group, and a sort
    // other than 1 or 2 is the name order.
    return !(f->group >= 1 && f->group <= 10) && f->sort != 1;
}

// A row waiting to be sorted. It owns its entry until list_push accepts it, so each early exit
// must free it. The key is kept as an offset because the shared buffer may move whenever it grows.
struct Sortable {
    CATALOG_ENTRY *entry;
    size_t key, key_len; // the name's natural-order key in the rows' key buffer
};

// As build_order's ORDER BY for sort 0 and 2: rating first for 2 (never
// turned), the name naturally (turned when descending), then the version.
bool before(const CATALOG_FILTER *f, const unsigned char *keys, const Sortable &a, const Sortable &b)
{
    if (f->sort == 2 && a.entry->rating != b.entry->rating)
        return a.entry->rating > b.entry->rating;
    int c = memcmp(keys + a.key, keys + b.key, std::min(a.key_len, b.key_len));
    // When one key is the beginning of the other, the shorter comes first. This is decided before
    // the direction is applied, so descending order turns it too.
    if (!c && a.key_len != b.key_len)
        c = a.key_len < b.key_len ? -1 : 1;
    if (c)
        return f->descending ? c > 0 : c < 0;
    return a.entry->version < b.entry->version;
}

void free_all(std::vector<Sortable> &rows)
{
    for (Sortable &r : rows)
        free(r.entry);
    rows.clear();
}

// Runs the query, ordered by SQLite when `in_sql`; answers 1 when an entry
// could not hold a whole name, so only SQLite can order the rows.
int run_query(CATALOG *catalog, const CATALOG_FILTER *filter, LIST *result, bool in_sql, int *whole_names)
{
    // Sorted here, the limit is applied after the sort.
    bool limited = in_sql && filter->limit > 0;
    std::string sql = std::string("SELECT") + entry_columns + entry_from;
    build_where(filter, sql);
    if (in_sql)
        build_order(filter, sql);
    if (limited)
        sql += " LIMIT ?";
    sql += ";";

    // Declared before the statement, so the statement is finalised while the lock is still held.
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, sql.c_str()))
        return CATALOG_ERR_QUERY;
    int n = bind_where(s, filter);
    if (limited)
        sqlite3_bind_int(s, n, filter->limit);
    std::vector<Sortable> rows;
    std::vector<unsigned char> keys;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        // Not calloc: read_entry clears the whole entry itself.
        CATALOG_ENTRY *entry = (CATALOG_ENTRY *)malloc(sizeof(CATALOG_ENTRY));
        if (!entry) {
            free_all(rows);
            orv_log(LOG_ERR, "catalog: no memory for a row of the query");
            return CATALOG_ERR_NOMEM;
        }
        read_entry(s, entry);
        if (in_sql) {
            // In SQL order the rows go straight to the result, so a failure further on leaves the
            // earlier ones in it. The entry is freed here only because the list did not take it.
            if (!list_push(result, entry, entry_free)) {
                free(entry);
                return CATALOG_ERR_NOMEM;
            }
            continue;
        }
        // Column 3 is the name, and this is its length in the database rather than in the entry. A
        // name of 256 bytes or more was cut to fit the entry, and a key made from the cut copy
        // could order it wrongly.
        size_t len = (size_t)sqlite3_column_bytes(s, 3), key_len = 0, at = keys.size();
        try {
            if (len < sizeof entry->name) {
                // Makes room for the largest key allowed for, five bytes per byte of the name plus
                // one, then gives back what was not used. A 12-byte name gets 61 bytes at first.
                keys.resize(at + 5 * len + 1);
                key_len = str_natkey(entry->name, len, keys.data() + at, 5 * len + 1);
                keys.resize(at + key_len);
            }
            // No key was made, so the sort in memory is given up. The result is still untouched at
            // this point, which lets catalog_query run the whole query again in SQL order without
            // doubling rows.
            if (!key_len) {
                free(entry);
                free_all(rows);
                *whole_names = 0;
                return CATALOG_OK;
            }
            rows.push_back({entry, at, key_len});
        } catch (...) {
            // Growing either vector may throw. The current entry is not in `rows` yet, so it is
            // freed separately.
            free(entry);
            free_all(rows);
            return CATALOG_ERR_NOMEM;
        }
    }
    if (rc != SQLITE_DONE) {
        free_all(rows);
        return fail(catalog->db);
    }
    const unsigned char *k = keys.data();
    // Rows that compare equal, such as the same name in two folders, keep the order in which
    // SQLite returned them. In SQL order `rows` is empty and everything from here on does nothing.
    std::stable_sort(rows.begin(), rows.end(),
                     [filter, k](const Sortable &a, const Sortable &b) { return before(filter, k, a, b); });
    if (filter->limit > 0 && rows.size() > (size_t)filter->limit) {
        // Entries past the limit have no other owner, and resizing the vector would only drop the
        // pointers.
        for (size_t i = (size_t)filter->limit; i < rows.size(); i++)
            free(rows[i].entry);
        rows.resize((size_t)filter->limit);
    }
    for (size_t i = 0; i < rows.size(); i++)
        if (!list_push(result, rows[i].entry, entry_free)) {
            // Entries before i already belong to the list; this one and those after it are still
            // ours to free.
            for (size_t k = i; k < rows.size(); k++)
                free(rows[k].entry);
            return CATALOG_ERR_NOMEM;
        }
    return CATALOG_OK;
}

} // namespace

// Chooses who sorts. Rows are appended to `result`, which is not emptied first, and a missing
// filter means the defaults.
int catalog_query(CATALOG *catalog, const CATALOG_FILTER *filter, LIST *result)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(result, CATALOG_ERR_ARG);
    CATALOG_FILTER defaults;
    if (!filter) {
        catalog_filter_defaults(&defaults);
        filter = &defaults;
    }
    if (sorted_here(filter)) {
        // One view of the rows for the count and the query. A limit that
        // cuts is left to SQLite, which keeps only the first rows while
        // sorting rather than reading them all.
        Guard g(catalog);
        int64_t count = 0;
        // With a limit of 100, 80 matches are sorted in memory, while 5,000 go to SQLite with
        // LIMIT. A count that fails also leads to SQLite, whose own result code is then returned.
        if (filter->limit <= 0 || (catalog_count(catalog, filter, &count) == CATALOG_OK && count <= filter->limit)) {
            int whole_names = 1;
            int rc = run_query(catalog, filter, result, false, &whole_names);
            if (rc != CATALOG_OK || whole_names)
                return rc;
        }
    }
    int unused = 1;
    return run_query(catalog, filter, result, true, &unused);
}

// Counts the matches of the same conditions as the query but ignores the limit, which is what lets
// catalog_query see whether the limit would cut.
int catalog_count(CATALOG *catalog, const CATALOG_FILTER *filter, int64_t *count)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(count, CATALOG_ERR_ARG);
    CATALOG_FILTER defaults;
    if (!filter) {
        catalog_filter_defaults(&defaults);
        filter = &defaults;
    }
    std::string sql = std::string("SELECT COUNT(*)") + entry_from;
    build_where(filter, sql);
    sql += ";";

    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, sql.c_str()))
        return CATALOG_ERR_QUERY;
    bind_where(s, filter);
    if (sqlite3_step(s) != SQLITE_ROW)
        return fail(catalog->db);
    *count = sqlite3_column_int64(s, 0);
    return CATALOG_OK;
}

// Splits the stored comma-separated lists into single keywords and returns the distinct ones that
// match the prefix, sorted without regard to ASCII case. An empty or missing prefix matches all of
// them. `found` holds the spellings and `keys` their lower-case forms, position by position, so
// both must change together.
int catalog_keywords(CATALOG *catalog, const char *prefix, char (*keywords)[64], int capacity, int *count)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    ORV_ASSERT(catalog->db, CATALOG_ERR_ARG);
    ORV_ASSERT(keywords, CATALOG_ERR_ARG);
    ORV_ASSERT(count, CATALOG_ERR_ARG);
    *count = 0;
    if (capacity <= 0)
        return CATALOG_OK;
    std::string want = prefix ? prefix : "";
    std::vector<std::string> found; // kept in case-insensitive order
    std::vector<std::string> keys;  // their lower-case forms
    {
        Guard g(catalog);
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(catalog->db,
                               "SELECT DISTINCT keywords FROM files WHERE keywords IS NOT NULL AND keywords <> '';",
                               -1, &s, nullptr) != SQLITE_OK) {
            orv_log(LOG_ERR, "catalog: cannot read the keywords - %s", sqlite3_errmsg(catalog->db));
            sqlite3_finalize(s);
            return CATALOG_ERR_QUERY;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row = column_text(s, 0);
            size_t start = 0;
            // For "a, b" the pieces are "a" and " b"; after the last one `start` is one past the
            // length, which ends the loop.
            while (start <= row.size()) {
                size_t end = row.find(',', start);
                if (end == std::string::npos)
                    end = row.size();
                // Cut to 63 bytes before trimming, so a keyword fits its 64-byte slot with the
                // terminator.
                std::string piece = row.substr(start, std::min<size_t>(end - start, 63));
                start = end + 1;
                size_t a = piece.find_first_not_of(' ');
                if (a == std::string::npos)
                    continue;
                piece = piece.substr(a, piece.find_last_not_of(' ') - a + 1);
                if (!want.empty() && !prefix_matches(piece, want))
                    continue;
                std::string key = lower(piece);
                // A binary search gives both the duplicate test and the place to insert. Of "Alps"
                // and "alps", the spelling read first is kept.
                auto at = std::lower_bound(keys.begin(), keys.end(), key);
                if (at != keys.end() && *at == key)
                    continue;
                // A full list keeps the first in order, not the first read:
                // the rows come in no order of their own.
                const size_t i = (size_t)(at - keys.begin());
                if ((int)keys.size() >= capacity) {
                    // With room for two and "alps" and "lake" held, "sea" would go after both and
                    // is skipped, while "beach" pushes out "lake". A keyword once pushed out
                    // cannot return, as it would again sort last.
                    if (i == keys.size())
                        continue;
                    keys.pop_back();
                    found.pop_back();
                }
                keys.insert(keys.begin() + (ptrdiff_t)i, key);
                found.insert(found.begin() + (ptrdiff_t)i, piece);
            }
        }
        sqlite3_finalize(s);
    }
    for (size_t i = 0; i < found.size(); i++)
        snprintf(keywords[i], 64, "%s", found[i].c_str());
    *count = (int)found.size();
    return CATALOG_OK;
}

int catalog_collection_create(CATALOG *catalog, const char *name, bool smart, const char *rule, int64_t *id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (!name || !name[0])
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, "INSERT INTO collections(name, smart, rule) VALUES(?,?,?);"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_text(s, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, smart ? 1 : 0);
    // A missing rule is stored as NULL, an empty one as an empty text; catalog_collections returns
    // "" for both.
    if (rule)
        sqlite3_bind_text(s, 3, rule, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(s, 3);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_CONSTRAINT)
        return CATALOG_ERR_ARG; // the name is taken
    if (rc != SQLITE_DONE)
        return fail(catalog->db);
    if (id)
        *id = sqlite3_last_insert_rowid(catalog->db);
    return CATALOG_OK;
}

// Deleting an id that does not exist also succeeds, since the statement finishes normally without
// changing a row.
int catalog_collection_delete(CATALOG *catalog, int64_t id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, "DELETE FROM collections WHERE id=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) != SQLITE_DONE)
        return fail(catalog->db);
    return CATALOG_OK;
}

// Returns how many entries were filled, at most `capacity`. Failures also give 0, so a caller
// cannot tell them from having no collections.
int catalog_collections(CATALOG *catalog, CATALOG_COLLECTION *collections, int capacity)
{
    ORV_ASSERT(catalog, 0);
    ORV_ASSERT(collections, 0);
    if (capacity <= 0)
        return 0;
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, "SELECT id, name, smart, rule FROM collections ORDER BY name COLLATE NATSORT;"))
        return 0;
    int n = 0;
    while (n < capacity && sqlite3_step(s) == SQLITE_ROW) {
        CATALOG_COLLECTION *c = &collections[n++];
        memset(c, 0, sizeof *c);
        c->id = sqlite3_column_int64(s, 0);
        snprintf(c->name, sizeof c->name, "%s", column_text(s, 1));
        c->smart = sqlite3_column_int(s, 2) ? 1 : 0;
        snprintf(c->rule, sizeof c->rule, "%s", column_text(s, 3));
    }
    return n;
}

int catalog_collection_set(CATALOG *catalog, int64_t collection_id, int64_t file_id, bool member)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    Stmt s;
    // Both statements take the collection first and the file second, so they share the bindings
    // below. Removing a file that is not a member changes nothing and succeeds.
    if (s.prepare(catalog->db, member ? "INSERT OR IGNORE INTO collection_files(collection_id, file_id) VALUES(?,?);"
                                      : "DELETE FROM collection_files WHERE collection_id=? AND file_id=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, collection_id);
    sqlite3_bind_int64(s, 2, file_id);
    if (sqlite3_step(s) != SQLITE_DONE)
        return fail(catalog->db);
    return CATALOG_OK;
}

// A stack is the set of rows whose stack_id is the id of its top file, the top included. A `top`
// of 0 takes the listed files out of their stacks instead. Ids without a row are passed over,
// except that a missing top is refused with code 6.
int catalog_stack(CATALOG *catalog, const int64_t *files, int count, int64_t top)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    if (count < 0 || (count > 0 && !files))
        return CATALOG_ERR_ARG;
    Guard g(catalog);
    sqlite3 *db = catalog->db;
    Stmt one, members;
    if (one.prepare(db, "UPDATE files SET stack_id=? WHERE id=?;") ||
        (top && members.prepare(db, "UPDATE files SET stack_id=? WHERE stack_id=?;")))
        return CATALOG_ERR_QUERY;
    // Undone as a whole on failure, and never ends a transaction of the caller's.
    Txn t(db);
    // From here on each early return undoes the changes through the destructor of `t`; only the
    // commit at the end keeps them.
    if (t.begin())
        return CATALOG_ERR_QUERY;
    if (top) {
        // A top that is gone would leave its new members in a stack of nothing.
        Stmt s;
        if (s.prepare(db, "SELECT 1 FROM files WHERE id=?;"))
            return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(s, 1, top);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            return CATALOG_ERR_NOROW;
        if (rc != SQLITE_ROW)
            return fail(db);
    }
    auto run = [&](sqlite3_stmt *s, int64_t a, int64_t b) {
        // A statement that has been stepped must be reset before it accepts new bindings.
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, a);
        sqlite3_bind_int64(s, 2, b);
        return sqlite3_step(s) == SQLITE_DONE;
    };
    for (int i = 0; i < count; i++) {
        // Members of a stack this file tops move with it, so stacks stay flat.
        if (top && files[i] != top && !run(members, top, files[i]))
            return fail(db);
        if (!run(one, top, files[i]))
            return fail(db);
    }
    // The top need not be among the listed files, and it has to carry its own id to belong to its
    // stack.
    if (top && !run(one, top, top))
        return fail(db);
    return t.commit();
}

// Sets the stack_id of each member, the top included, back to 0. A stack without members is not an
// error.
int catalog_unstack(CATALOG *catalog, int64_t stack_id)
{
    ORV_ASSERT(catalog, CATALOG_ERR_ARG);
    Guard g(catalog);
    Stmt s;
    if (s.prepare(catalog->db, "UPDATE files SET stack_id=? WHERE stack_id=?;"))
        return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(s, 1, 0);
    sqlite3_bind_int64(s, 2, stack_id);
    if (sqlite3_step(s) != SQLITE_DONE)
        return fail(catalog->db);
    return CATALOG_OK;
}

// Writes the fields that differ from the defaults as "key=value;" rules, for example
// "min_rating=3;label=2;". Folder, collection, sort, group, direction and limit are not written,
// so a caller that needs them must keep them elsewhere.
void catalog_filter_to_text(const CATALOG_FILTER *filter, char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    buffer[0] = '\0';
    if (!filter)
        return;
    const CATALOG_FILTER *f = filter;
    std::vector<std::string> rules;
    char tmp[192];
    // The format must fit the type of the value passed, as snprintf cannot convert it; this is why
    // the 64-bit dates are cast to long long below.
    auto num = [&](const char *fmt, auto value) {
        snprintf(tmp, sizeof tmp, fmt, value);
        rules.push_back(tmp);
    };
    auto text = [&](const char *key, const char *value) { rules.push_back(std::string(key) + "=" + rule_value(value) + ";"); };
    if (f->min_rating)
        num("min_rating=%d;", f->min_rating);
    if (f->max_rating != -1)
        num("max_rating=%d;", f->max_rating);
    if (f->label != -1)
        num("label=%d;", f->label);
    if (f->flag != -2)
        num("flag=%d;", f->flag);
    if (f->model[0])
        text("model", f->model);
    if (f->lens[0])
        text("lens", f->lens);
    if (f->text[0])
        text("text", f->text);
    if (f->iso_min > 0)
        num("iso_min=%g;", f->iso_min);
    if (f->iso_max > 0)
        num("iso_max=%g;", f->iso_max);
    if (f->aperture_min > 0)
        num("aperture_min=%g;", f->aperture_min);
    if (f->aperture_max > 0)
        num("aperture_max=%g;", f->aperture_max);
    if (f->shutter_min > 0)
        num("shutter_min=%g;", f->shutter_min);
    if (f->shutter_max > 0)
        num("shutter_max=%g;", f->shutter_max);
    if (f->captured_min)
        num("captured_min=%lld;", (long long)f->captured_min);
    if (f->captured_max)
        num("captured_max=%lld;", (long long)f->captured_max);
    // Only whole rules go in: a rule cut short would read back as another value.
    size_t used = 0;
    for (const std::string &r : rules) {
        // Equality also stops, which keeps a byte for the terminator. With a size of 16,
        // "min_rating=3;" takes 13 bytes and "label=2;" no longer fits. Writing ends at the first
        // rule that does not fit, even if a later one would.
        if (used + r.size() >= size)
            break;
        memcpy(buffer + used, r.data(), r.size());
        used += r.size();
        buffer[used] = '\0';
    }
}

// Starts from the defaults, so fields not named in the text stay unfiltered. Unknown keys and
// pieces without '=' are skipped, and when a key is repeated the last one wins.
void catalog_filter_from_text(const char *text, CATALOG_FILTER *filter)
{
    if (!filter)
        return;
    catalog_filter_defaults(filter);
    if (!text)
        return;
    const char *p = text;
    while (*p) {
        // The last rule may lack its ';' and then runs to the end of the text.
        const char *end = strchr(p, ';');
        if (!end)
            end = p + strlen(p);
        const char *eq = (const char *)memchr(p, '=', (size_t)(end - p));
        if (eq) {
            std::string key(p, std::min<size_t>((size_t)(eq - p), 31));
            std::string value(eq + 1, std::min<size_t>((size_t)(end - eq - 1), 127));
            const char *v = value.c_str();
            // The 128 is the size assumed for the destination, so this may be used only for fields
            // at least that large.
            auto copy = [&](char *dst) { snprintf(dst, 128, "%s", v); };
            if (key == "min_rating")
                filter->min_rating = (int32_t)strtol(v, nullptr, 10);
            else if (key == "max_rating")
                filter->max_rating = (int32_t)strtol(v, nullptr, 10);
            else if (key == "label")
                filter->label = (int32_t)strtol(v, nullptr, 10);
            else if (key == "flag")
                filter->flag = (int32_t)strtol(v, nullptr, 10);
            else if (key == "model")
                copy(filter->model);
            else if (key == "lens")
                copy(filter->lens);
            else if (key == "text")
                copy(filter->text);
            else if (key == "iso_min")
                filter->iso_min = strtod(v, nullptr);
            else if (key == "iso_max")
                filter->iso_max = strtod(v, nullptr);
            else if (key == "aperture_min")
                filter->aperture_min = strtod(v, nullptr);
            else if (key == "aperture_max")
                filter->aperture_max = strtod(v, nullptr);
            else if (key == "shutter_min")
                filter->shutter_min = strtod(v, nullptr);
            else if (key == "shutter_max")
                filter->shutter_max = strtod(v, nullptr);
            else if (key == "captured_min")
                filter->captured_min = strtoll(v, nullptr, 10);
            else if (key == "captured_max")
                filter->captured_max = strtoll(v, nullptr, 10);
        }
        // Steps over the ';', but stays on the terminator when there was none, so the loop ends
        // there.
        p = *end ? end + 1 : end;
    }
}
