// Browser refreshes over a 100,000-photograph catalog: the default filter
// (whole library, natural name order) and a free-text filter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_query.h"
#include "orv_list.h"

namespace {

constexpr int kRows = 100000;

// Builds the catalog once in its constructor and removes it with its directory in the destructor.
// A failure to make the directory or open the catalog leaves the pointer null, which the
// benchmarks test before they run.
class Library {
public:
    Library()
    {
        // mkdtemp writes the finished name over the X's, so this has to be a writable array rather
        // than a literal.
        char tmpl[] = "/tmp/vrel-bench-catalog-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        std::string path = dir_ + "/catalog.db";
        int code = 0;
        cat_ = catalog_open(path.c_str(), &code);
        if (!cat_)
            return;
        // One transaction spans all the inserts; otherwise SQLite would commit each row on its
        // own, which is far slower.
        catalog_begin(cat_);
        int64_t folder = 0;
        for (int i = 0; i < kRows; i++) {
            // The folder changes every 1,000 rows and its id is kept for the rows between: i =
            // 12000 gives /photos/2002/roll12, used up to i = 12999.
            if (i % 1000 == 0) {
                std::string f = "/photos/" + std::to_string(2000 + i / 5000) + "/roll" + std::to_string(i / 1000);
                catalog_folder_id(cat_, f.c_str(), &folder);
            }
            CATALOG_ENTRY e{};
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "IMG_%d.CR3", i);
            e.size = 25000000 + i;
            e.mtime = 1600000000 + i;
            catalog_put(cat_, &e);
            // Every seventh row gets a rating from 0 to 5, so i = 14 gets 2 and i = 42 gets 0. It
            // follows catalog_put because the record's id is zero before that call.
            if (i % 7 == 0)
                catalog_set_rating(cat_, e.id, i % 6);
        }
        catalog_commit(cat_);
        // Descriptive texts on a share of the rows, written directly: the
        // catalog's own setter takes a metadata record.
        sqlite3 *db = nullptr;
        // A second connection sees only committed rows, so this has to come after the commit.
        sqlite3_open(path.c_str(), &db);
        // "sun" occurs in the keywords and in the place, in different letter case. No row has
        // both: an id divisible by 10 never leaves 1 when divided by 25.
        sqlite3_exec(db,
                     "UPDATE files SET keywords='beach, sunset, family' WHERE id % 10 = 0;"
                     "UPDATE files SET place='Sundsvall, Sweden' WHERE id % 25 = 1;"
                     "UPDATE files SET title='Evening walk' WHERE id % 3 = 0;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~Library()
    {
        // The catalog is closed before its database file is deleted.
        catalog_close(&cat_);
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    CATALOG *get() { return cat_; }

private:
    std::string dir_;
    CATALOG *cat_ = nullptr;
};

CATALOG *library()
{
    // Built on the first call, ahead of the caller's timed loop, then shared by the later
    // benchmarks until the process exits.
    static Library lib;
    return lib.get();
}

void run_query(benchmark::State &state, const CATALOG_FILTER &filter)
{
    CATALOG *cat = library();
    if (!cat) {
        state.SkipWithError("catalog could not be built");
        return;
    }
    size_t rows = 0;
    for (auto _ : state) {
        // A fresh list for each pass, so filling and freeing the rows both count in the time.
        LIST *l = new_generic_list(0);
        if (catalog_query(cat, &filter, l) != 0)
            state.SkipWithError("query failed");
        rows = l->item_count;
        list_destroy(&l);
    }
    state.counters["rows"] = (double)rows;
}

// The browser's whole-library refresh: at most 5000 rows, plus two counts.
constexpr int kBrowserLimit = 5000;

void BM_QueryDefault(benchmark::State &state)
{
    CATALOG_FILTER f;
    catalog_filter_defaults(&f);
    // Set after the defaults so that they cannot overwrite it.
    f.limit = kBrowserLimit;
    run_query(state, f);
}
BENCHMARK(BM_QueryDefault)->Unit(benchmark::kMillisecond);

void BM_QueryText(benchmark::State &state)
{
    CATALOG_FILTER f;
    catalog_filter_defaults(&f);
    f.limit = kBrowserLimit;
    snprintf(f.text, sizeof f.text, "sun");
    run_query(state, f);
}
BENCHMARK(BM_QueryText)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State &state)
{
    CATALOG *cat = library();
    if (!cat) {
        state.SkipWithError("catalog could not be built");
        return;
    }
    CATALOG_FILTER f;
    catalog_filter_defaults(&f);
    // Argument 0 counts with the default filter, 1 with the text filter.
    if (state.range(0))
        snprintf(f.text, sizeof f.text, "sun");
    int64_t n = 0;
    for (auto _ : state)
        catalog_count(cat, &f, &n);
    state.counters["rows"] = (double)n;
}
BENCHMARK(BM_Count)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every row materialised: each entry is a ~3.8 KB record, so this mostly
// measures allocating and faulting in ~380 MB.
void BM_QueryDefaultUnlimited(benchmark::State &state)
{
    CATALOG_FILTER f;
    catalog_filter_defaults(&f);
    run_query(state, f);
}
BENCHMARK(BM_QueryDefaultUnlimited)->Unit(benchmark::kMillisecond);

} // namespace
