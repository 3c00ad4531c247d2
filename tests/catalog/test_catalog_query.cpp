/*
 * Checks what a catalog answers when it is asked for files: filters are run against seeded rows,
 * and the names that come back are compared, in order, with lists worked out by hand. A filter
 * starts from its defaults, a case edits a few fields, and the rows are often checked together
 * with the count. The collection and stack tests build up state call by call, so their steps
 * depend on order. The last tests need no catalog: they turn a filter into text and back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "catalog_fixture.h"
#include "log_capture.h"

using namespace catalog_test;

namespace {

// A small library: names chosen so natural and byte order differ.
class QueryTest : public CatalogTest {
protected:
    // Seeds seven files in two folders plus one extra version of img2.nef, eight rows in all. The
    // base SetUp has to run first, because everything below goes into its catalog.
    void SetUp() override
    {
        CatalogTest::SetUp();
        f = folder("/lib/a");
        g = folder("/lib/b");
        // Zeros matter here: a captured or iso of 0 stands for a file without that value, and the
        // sort cases expect such rows last. Two files share the capture second 2000 and differ in
        // ms alone, 0 against 500.
        struct Row {
            int64_t folder;
            const char *name;
            int rating, label, flag;
            const char *model, *lens;
            double iso, aperture, shutter;
            int64_t captured;
            int ms;
        } rows[] = {
            {f, "img10.nef", 5, 0, 1, "D850", "24-70 f/2.8", 100, 2.8, 0.01, 1000, 0},
            {f, "img2.nef", 3, 2, 0, "D850", "50mm f/1.8", 800, 1.8, 0.5, 2000, 0},
            {f, "IMG1.nef", 0, 1, -1, "Z 6", "", 3200, 4, 2, 0, 0},
            {g, "a 50% crop.jpg", 1, 0, 0, "X100V", "", 0, 0, 0, 2000, 500},
            {g, "a 500 crop.jpg", 0, 3, 0, "", "", 0, 0, 0, 0, 0},
            {g, "b_1.jpg", 2, 0, 0, "", "", 0, 0, 0, 3000, 0},
            {g, "bx1.jpg", 0, 0, 1, "", "", 0, 0, 0, 0, 0},
        };
        for (const Row &r : rows) {
            int64_t id = add(r.folder, r.name);
            ids[r.name] = id;
            // The entry is read back before it is changed, so the fields not set here go back as
            // the catalog gave them.
            CATALOG_ENTRY e = get(id);
            snprintf(e.model, sizeof e.model, "%s", r.model);
            snprintf(e.lens, sizeof e.lens, "%s", r.lens);
            e.iso = r.iso;
            e.aperture = r.aperture;
            e.shutter = r.shutter;
            e.captured = r.captured;
            e.captured_ms = r.ms;
            EXPECT_EQ(catalog_put_metadata(cat, &e), 0);
            EXPECT_EQ(catalog_set_rating(cat, id, r.rating), 0);
            EXPECT_EQ(catalog_set_label(cat, id, r.label), 0);
            EXPECT_EQ(catalog_set_flag(cat, id, r.flag), 0);
        }
        // A copy of img2 follows it in every order.
        EXPECT_EQ(catalog_put_copy(cat, ids["img2.nef"], 1, nullptr), 0);
        // These columns are written straight to the table. Sunset and Sundsvall put "sun" into two
        // different columns of two different files, and the title carries a percent sign for the
        // literal search.
        Raw raw(path);
        raw.exec("UPDATE files SET keywords='Sunset, sea' WHERE name='img10.nef';"
                 "UPDATE files SET place='Sundsvall, Sweden' WHERE name='bx1.jpg';"
                 "UPDATE files SET title='Under 100% zoom' WHERE name='IMG1.nef';");
    }
    // Runs one filter built from the defaults plus the caller's edits and returns the names in
    // order. Every call also checks the count, so each case in the tables tests both.
    std::vector<std::string> q(const std::function<void(CATALOG_FILTER &)> &set)
    {
        CATALOG_FILTER flt;
        catalog_filter_defaults(&flt);
        set(flt);
        auto got = names(&flt);
        // The count ignores the limit, so a limited query cannot be compared with its own rows.
        // With limit 2 the query returns 2 names while the count stays 8, the same as with the
        // limit removed.
        EXPECT_EQ(count(&flt), flt.limit > 0 ? count_unlimited(flt) : (int64_t)got.size());
        return got;
    }
    // Takes the filter by value, so clearing the limit leaves the caller's copy as it was.
    int64_t count_unlimited(CATALOG_FILTER flt)
    {
        flt.limit = 0;
        return count(&flt);
    }
    int64_t f = 0, g = 0;
    std::map<std::string, int64_t> ids;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(QueryTest, DefaultOrderIsNaturalWithVersionsFollowing)
{
    // Digit runs compare as numbers and case is ignored, which gives IMG1, img2, img10. Byte order
    // would put IMG1 before everything and img10 before img2.
    Names all = {"a 50% crop.jpg", "a 500 crop.jpg", "b_1.jpg", "bx1.jpg", "IMG1.nef",
                 "img2.nef",       "img2.nef#1",     "img10.nef"};
    EXPECT_EQ(names(nullptr), all);
    EXPECT_EQ(count(nullptr), 8);
    // This is not the first list reversed: the files run backwards, but img2.nef#1 still comes
    // after img2.nef.
    Names down = {"img10.nef", "img2.nef", "img2.nef#1", "IMG1.nef", "bx1.jpg", "b_1.jpg", "a 500 crop.jpg",
                  "a 50% crop.jpg"};
    EXPECT_EQ(q([](CATALOG_FILTER &x) { x.descending = 1; }), down);
}

TEST_F(QueryTest, Conditions)
{
    // Each case edits a default filter. The bounds are inclusive: ISO 200 to 3200 keeps the file
    // at exactly 3200. Zero is a real choice for rating and label, so it selects unrated or
    // unlabelled files. The copy of img2.nef appears wherever img2.nef does, since it has the same
    // rating, label and metadata.
    struct Case {
        const char *what;
        // The text cases go through snprintf, so "50%%" reaches the filter as "50%". Were that a
        // wildcard, "a 500 crop.jpg" would match too, and "b_" would also find bx1.jpg.
        std::function<void(CATALOG_FILTER &)> set;
        Names want;
    } cases[] = {
        {"folder", [&](CATALOG_FILTER &x) { x.folder_id = f; }, {"IMG1.nef", "img2.nef", "img2.nef#1", "img10.nef"}},
        {"rejected only", [](CATALOG_FILTER &x) { x.flag = -1; }, {"IMG1.nef"}},
        {"picked", [](CATALOG_FILTER &x) { x.flag = 1; }, {"bx1.jpg", "img10.nef"}},
        {"unrated only", [](CATALOG_FILTER &x) { x.min_rating = 0, x.max_rating = 0; },
         {"a 500 crop.jpg", "bx1.jpg", "IMG1.nef"}},
        {"rating 2 to 3", [](CATALOG_FILTER &x) { x.min_rating = 2, x.max_rating = 3; },
         {"b_1.jpg", "img2.nef", "img2.nef#1"}},
        {"label none", [](CATALOG_FILTER &x) { x.label = 0; },
         {"a 50% crop.jpg", "b_1.jpg", "bx1.jpg", "img10.nef"}},
        {"model contains 850, any case", [](CATALOG_FILTER &x) { snprintf(x.model, 128, "d85"); },
         {"img2.nef", "img2.nef#1", "img10.nef"}},
        {"lens with a slash", [](CATALOG_FILTER &x) { snprintf(x.lens, 128, "f/1.8"); }, {"img2.nef", "img2.nef#1"}},
        {"iso range", [](CATALOG_FILTER &x) { x.iso_min = 200, x.iso_max = 3200; },
         {"IMG1.nef", "img2.nef", "img2.nef#1"}},
        {"aperture range", [](CATALOG_FILTER &x) { x.aperture_min = 1, x.aperture_max = 2; },
         {"img2.nef", "img2.nef#1"}},
        {"shutter at least 1 s", [](CATALOG_FILTER &x) { x.shutter_min = 1; }, {"IMG1.nef"}},
        {"captured window", [](CATALOG_FILTER &x) { x.captured_min = 1500, x.captured_max = 2500; },
         {"a 50% crop.jpg", "img2.nef", "img2.nef#1"}},
        {"text in keywords and place", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "sun"); },
         {"bx1.jpg", "img10.nef"}},
        {"text in name", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "crop"); }, {"a 50% crop.jpg", "a 500 crop.jpg"}},
        {"percent is literal", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "50%%"); }, {"a 50% crop.jpg"}},
        {"percent in a title", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "100%%"); }, {"IMG1.nef"}},
        {"underscore is literal", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "b_"); }, {"b_1.jpg"}},
        {"backslash is literal", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "\\"); }, {}},
        {"limit", [](CATALOG_FILTER &x) { x.limit = 2; }, {"a 50% crop.jpg", "a 500 crop.jpg"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(q(c.set), c.want) << c.what;
}

TEST_F(QueryTest, SortsAndGroups)
{
    // Ties fall back to the name order. Sorting by rating gives 5, 3, 3, 2, 1 and then the three
    // unrated files by name.
    struct Case {
        const char *what;
        // Rating runs from the highest down even with descending at 0. Descending turns the order
        // inside a group but not the groups: by folder, /lib/a still precedes /lib/b while the
        // names in each run backwards. A group number of 11 is ignored and leaves the plain name
        // order.
        int sort, group, descending;
        Names want;
    } cases[] = {
        // Without a capture time last, in either direction; milliseconds break the tie.
        {"capture time", 1, 0, 0,
         {"img10.nef", "img2.nef", "img2.nef#1", "a 50% crop.jpg", "b_1.jpg", "a 500 crop.jpg", "bx1.jpg",
          "IMG1.nef"}},
        {"capture time down", 1, 0, 1,
         {"b_1.jpg", "a 50% crop.jpg", "img2.nef", "img2.nef#1", "img10.nef", "IMG1.nef", "bx1.jpg",
          "a 500 crop.jpg"}},
        {"rating", 2, 0, 0,
         {"img10.nef", "img2.nef", "img2.nef#1", "b_1.jpg", "a 50% crop.jpg", "a 500 crop.jpg", "bx1.jpg",
          "IMG1.nef"}},
        // Labelled by number, then the unlabelled.
        {"group by label", 0, 2, 0,
         {"IMG1.nef", "img2.nef", "img2.nef#1", "a 500 crop.jpg", "a 50% crop.jpg", "b_1.jpg", "bx1.jpg",
          "img10.nef"}},
        {"group by folder", 0, 10, 1,
         {"img10.nef", "img2.nef", "img2.nef#1", "IMG1.nef", "bx1.jpg", "b_1.jpg", "a 500 crop.jpg",
          "a 50% crop.jpg"}},
        {"group by ISO, none last", 0, 6, 0,
         {"img10.nef", "img2.nef", "img2.nef#1", "IMG1.nef", "a 50% crop.jpg", "a 500 crop.jpg", "b_1.jpg",
          "bx1.jpg"}},
        {"group out of range", 0, 11, 0,
         {"a 50% crop.jpg", "a 500 crop.jpg", "b_1.jpg", "bx1.jpg", "IMG1.nef", "img2.nef", "img2.nef#1",
          "img10.nef"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(q([&](CATALOG_FILTER &x) { x.sort = c.sort, x.group = c.group, x.descending = c.descending; }),
                  c.want)
            << c.what;
}

// The name orders are sorted outside SQLite unless a limit cuts the rows,
// where its ORDER BY keeps the first ones; both give the same order, with
// names equal but for case or leading zeros and names too long for an entry.
// One name in two folders may come in either order, so the folders are
// compared as sets; the long names, the same in an entry, by their folders.
TEST_F(QueryTest, NameOrdersAgreeWithTheDatabaseOrder)
{
    // The two names share their first 139 characters and differ in the last one, where long_b has
    // "a" and so sorts before long_a.
    const std::string long_a(140, 'z'), long_b = std::string(139, 'z') + "a";
    // Together with the seeded img2.nef these make near ties: img02 differs by a leading zero,
    // Img2 by case, and the DSC pair by both.
    for (const char *name : {"img02.nef", "Img2.nef", "dup.jpg", "DSC_0001.jpg", "dsc_1.jpg"})
        add(f, name);
    add(g, "dup.jpg");
    // Runs a query and returns name and version in order, and fills paths with the same rows plus
    // their path, in no particular order. A list made with 0 takes all the rows here, while the
    // one made with 3 in the limit test fills up.
    auto rows = [&](CATALOG_FILTER flt, std::multiset<std::string> &paths) {
        LIST *l = new_generic_list(0);
        EXPECT_EQ(catalog_query(cat, &flt, l), 0);
        std::vector<std::string> order;
        list_foreach(n, l)
        {
            auto *e = (CATALOG_ENTRY *)n->ptr;
            order.push_back(std::string(e->name) + "#" + std::to_string(e->version));
            // The long names read the same once cut to fit an entry, so the path is added to tell
            // which of the two came first.
            if (e->name[0] == 'z')
                order.back() += std::string(" in ") + e->path;
            paths.insert(order.back() + " in " + e->path);
        }
        list_destroy(&l);
        return order;
    };
    // The search text "g" matches through the jpg and img names, so the searched case still
    // returns enough rows to compare.
    struct Case {
        const char *what;
        int sort, descending;
        const char *text;
    } cases[] = {
        {"name", 0, 0, ""},        {"name down", 0, 1, ""}, {"rating", 2, 0, ""},
        {"rating down", 2, 1, ""}, {"searched", 0, 0, "g"},
    };
    // The pass without long names must come first, as the inserted rows stay in the catalog
    // afterwards.
    for (int with_long = 0; with_long < 2; with_long++) {
        if (with_long) // past what an entry holds: only the database sees the difference
            Raw(path).exec("INSERT INTO files(folder_id, name) VALUES(" + std::to_string(f) + ", '" + long_a + "'), (" +
                           std::to_string(g) + ", '" + long_b + "');");
        for (const Case &c : cases) {
            std::string what = std::string(c.what) + (with_long ? " with long names" : "");
            CATALOG_FILTER flt;
            catalog_filter_defaults(&flt);
            flt.sort = c.sort;
            flt.descending = c.descending;
            snprintf(flt.text, sizeof flt.text, "%s", c.text);
            std::multiset<std::string> all_paths, kept_paths, cut_paths;
            auto all = rows(flt, all_paths);
            // Guards the limits below. With a single row the cutting limit would become 0, which
            // means no limit at all.
            ASSERT_GT(all.size(), 3u) << what;
            flt.limit = (int)all.size();
            EXPECT_EQ(rows(flt, kept_paths), all) << what << ": a limit that keeps every row";
            EXPECT_EQ(kept_paths, all_paths) << what;
            // One less than the number of rows is the largest limit that cuts, so the result must
            // be the full order without its last row.
            flt.limit = (int)all.size() - 1;
            auto cut = rows(flt, cut_paths);
            all.pop_back();
            EXPECT_EQ(cut, all) << what << ": a limit that cuts";
        }
    }
}

TEST_F(CatalogTest, LimitCapsTheRowsButNotTheCount)
{
    int64_t f = folder("/big");
    // One transaction covers all 6000 adds; without it SQLite would commit each insert on its own,
    // which is far slower.
    ASSERT_EQ(catalog_begin(cat), 0);
    // The numbers have no leading zeros, so in natural order the row at index i is p followed by
    // i.
    for (int i = 0; i < 6000; i++)
        add(f, "p" + std::to_string(i));
    ASSERT_EQ(catalog_commit(cat), 0);
    CATALOG_FILTER flt;
    catalog_filter_defaults(&flt);
    flt.limit = 5000;
    auto got = names(&flt);
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got[0], "p0");
    EXPECT_EQ(got[2], "p2"); // p2 before p10
    EXPECT_EQ(count(&flt), 6000);

    // A list that holds fewer items stops the query with 5; what it got stays.
    LIST *l = new_generic_list(3);
    // The limit of 5000 allows more rows than the list has room for, so it is the list that ends
    // the query, after 3 items.
    EXPECT_EQ(catalog_query(cat, &flt, l), 5);
    EXPECT_EQ(l->item_count, 3u);
    list_destroy(&l);
    // A missing list and a missing catalog are both refused with 1, as is a count without a
    // catalog.
    EXPECT_EQ(catalog_query(cat, &flt, nullptr), 1);
    EXPECT_EQ(catalog_query(nullptr, &flt, nullptr), 1);
    int64_t n = 0;
    EXPECT_EQ(catalog_count(nullptr, &flt, &n), 1);
}

TEST_F(CatalogTest, KeywordCompletion)
{
    int64_t f = folder("/k");
    Raw raw(path);
    // Keywords are separated by commas. Sky occurs twice in different case and must be offered
    // once, blank pieces give nothing, and the bars make one keyword with three levels.
    const char *rows[] = {"Sky, sunset", "sky,Beach", "Places|France|Paris", "  ,  , ", ""};
    for (size_t i = 0; i < std::size(rows); i++) {
        int64_t id = add(f, "k" + std::to_string(i));
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(raw.db(), "UPDATE files SET keywords=? WHERE id=?;", -1, &s, nullptr);
        // SQLITE_STATIC makes SQLite use the string without copying it, which holds because the
        // literals outlive the statement.
        sqlite3_bind_text(s, 1, rows[i], -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, id);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    // A prefix is matched without regard to case at the start of any level, so "fr" and "PAR" both
    // find Places|France|Paris, and the whole keyword is returned. A null prefix and an empty one
    // both list everything, sorted without regard to case.
    struct Case {
        const char *prefix;
        int capacity;
        Names want;
    } cases[] = {
        {nullptr, 10, {"Beach", "Places|France|Paris", "Sky", "sunset"}},
        {"", 10, {"Beach", "Places|France|Paris", "Sky", "sunset"}},
        {"su", 10, {"sunset"}},
        {"fr", 10, {"Places|France|Paris"}},
        {"PAR", 10, {"Places|France|Paris"}},
        {"x", 10, {}},
        {nullptr, 2, {"Beach", "Places|France|Paris"}}, // a full list keeps the first in order
        {nullptr, 0, {}},
    };
    for (const Case &c : cases) {
        // Ten slots match the largest capacity in the table; a larger one would let the call write
        // past the array.
        char slots[10][64];
        int n = -1;
        ASSERT_EQ(catalog_keywords(cat, c.prefix, slots, c.capacity, &n), 0);
        Names got(slots, slots + n);
        // Sky or sky, whichever came first.
        for (auto &k : got)
            if (k == "sky")
                k = "Sky";
        EXPECT_EQ(got, c.want) << (c.prefix ? c.prefix : "null") << " " << c.capacity;
    }
    int n = 0;
    // With no slots a capacity of 4 is refused, whereas a capacity of 0 above succeeds and returns
    // no keywords.
    EXPECT_EQ(catalog_keywords(cat, nullptr, nullptr, 4, &n), 1);
}

TEST_F(CatalogTest, Collections)
{
    int64_t f = folder("/c");
    int64_t a = add(f, "a"), b = add(f, "b");
    int64_t plain = 0, smart = 0, other = 0;
    ASSERT_EQ(catalog_collection_create(cat, "Trip 10", false, nullptr, &plain), 0);
    ASSERT_EQ(catalog_collection_create(cat, "trip 9", true, "min_rating=4;", &smart), 0);
    ASSERT_EQ(catalog_collection_create(cat, "Alpha", false, nullptr, &other), 0);
    EXPECT_EQ(catalog_collection_create(cat, "Trip 10", false, nullptr, nullptr), 1); // taken
    EXPECT_EQ(catalog_collection_create(cat, "", false, nullptr, nullptr), 1);
    EXPECT_EQ(catalog_collection_create(cat, nullptr, false, nullptr, nullptr), 1);

    CATALOG_COLLECTION list[5];
    // The return value is the number of entries written, so a room of 1 gives 1 although three
    // exist. Names sort as files do: trip 9 comes before Trip 10, whatever their case.
    ASSERT_EQ(catalog_collections(cat, list, 5), 3);
    EXPECT_STREQ(list[0].name, "Alpha");
    EXPECT_STREQ(list[1].name, "trip 9");
    EXPECT_EQ(list[1].smart, 1);
    EXPECT_STREQ(list[1].rule, "min_rating=4;");
    EXPECT_STREQ(list[2].name, "Trip 10");
    EXPECT_STREQ(list[2].rule, "");
    EXPECT_EQ(catalog_collections(cat, list, 1), 1);
    EXPECT_EQ(catalog_collections(cat, list, 0), 0);
    EXPECT_EQ(catalog_collections(nullptr, list, 5), 0);

    // The last argument chooses between adding and removing. Adding a member twice succeeds and
    // leaves it in once.
    EXPECT_EQ(catalog_collection_set(cat, plain, a, true), 0);
    EXPECT_EQ(catalog_collection_set(cat, plain, a, true), 0); // already a member
    EXPECT_EQ(catalog_collection_set(cat, plain, b, true), 0);
    EXPECT_EQ(catalog_collection_set(cat, plain, b, false), 0);
    EXPECT_EQ(catalog_collection_set(cat, plain, 424242, true), 3); // no such file
    CATALOG_FILTER flt;
    catalog_filter_defaults(&flt);
    flt.collection_id = plain;
    EXPECT_EQ(names(&flt), Names{"a"});

    EXPECT_EQ(catalog_collection_delete(cat, plain), 0);
    // The filter still holds the deleted collection's id. It must then match nothing, not fall
    // back to every file.
    EXPECT_EQ(names(&flt), Names{});
    Raw raw(path);
    // The membership rows have to go with their collection, while the files themselves stay.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM collection_files;"), "0");
    EXPECT_EQ(count(nullptr), 2); // no files went
}

TEST_F(CatalogTest, StacksStayFlat)
{
    int64_t f = folder("/s");
    int64_t a = add(f, "A"), b = add(f, "B"), m = add(f, "M"), t = add(f, "T");
    const int64_t bm[] = {m};
    // Puts M under B. The top also carries its own id as stack_id, so B counts as part of its
    // stack.
    ASSERT_EQ(catalog_stack(cat, bm, 1, b), 0);
    EXPECT_EQ(get(b).stack_id, b);
    const int64_t ab[] = {a, b};
    // B brings its stack along: M is not in the list, yet it ends up under T instead of staying
    // under B, so no stack sits inside another.
    ASSERT_EQ(catalog_stack(cat, ab, 2, t), 0);
    for (int64_t id : {a, b, m, t})
        EXPECT_EQ(get(id).stack_id, t) << id;

    const int64_t out[] = {a};
    // A top of 0 takes the listed files out of their stack; B, M and T remain together until the
    // unstack.
    EXPECT_EQ(catalog_stack(cat, out, 1, 0), 0);
    EXPECT_EQ(get(a).stack_id, 0);
    EXPECT_EQ(catalog_unstack(cat, t), 0);
    for (int64_t id : {b, m, t})
        EXPECT_EQ(get(id).stack_id, 0) << id;

    // A top that does not exist changes nothing.
    EXPECT_EQ(catalog_stack(cat, ab, 2, 424242), 6);
    EXPECT_EQ(get(a).stack_id, 0);
    EXPECT_EQ(catalog_stack(cat, nullptr, 2, t), 1);
    // An empty list needs no array and still makes T the top of a stack of its own.
    EXPECT_EQ(catalog_stack(cat, nullptr, 0, t), 0);
    EXPECT_EQ(get(t).stack_id, t);
}

TEST(CatalogFilterText, WritesOnlyChangedFieldsAndReadsThemBack)
{
    CATALOG_FILTER flt;
    catalog_filter_defaults(&flt);
    flt.min_rating = 3;
    flt.label = 2;
    // The semicolon and the equals sign separate rules in the text, so in a value they are written
    // as spaces, and the name comes back changed.
    snprintf(flt.model, sizeof flt.model, "EOS;R5=x");
    // Folder and sort are left out of the text, so after reading they have their default of 0.
    flt.folder_id = 9;
    flt.sort = 2;
    char buf[1024];
    catalog_filter_to_text(&flt, buf, sizeof buf);
    EXPECT_STREQ(buf, "min_rating=3;label=2;model=EOS R5 x;");
    CATALOG_FILTER back;
    catalog_filter_from_text(buf, &back);
    EXPECT_EQ(back.min_rating, 3);
    EXPECT_EQ(back.label, 2);
    EXPECT_STREQ(back.model, "EOS R5 x");
    EXPECT_EQ(back.folder_id, 0);
    EXPECT_EQ(back.sort, 0);
    EXPECT_EQ(back.flag, -2);

    // Every field at once, with the longest texts, fits the browser's buffer
    // and survives the round trip.
    catalog_filter_defaults(&flt);
    flt.min_rating = 1, flt.max_rating = 4, flt.label = 5, flt.flag = -1;
    // 127 characters fill each 128 byte field up to its terminator, which remains from the
    // defaults.
    memset(flt.model, 'm', 127), memset(flt.lens, 'l', 127), memset(flt.text, 't', 127);
    flt.iso_min = 100, flt.iso_max = 12800, flt.aperture_min = 1.4, flt.aperture_max = 16;
    // The small fraction and the times, one negative and one past signed 32 bits, must come back
    // exactly.
    flt.shutter_min = 0.000125, flt.shutter_max = 30;
    flt.captured_min = -86400, flt.captured_max = 4102444800LL;
    catalog_filter_to_text(&flt, buf, sizeof buf);
    catalog_filter_from_text(buf, &back);
    // A byte comparison takes in every field and any padding, so both filters have to start from
    // the same defaults.
    EXPECT_EQ(memcmp(&back, &flt, sizeof flt), 0) << buf;

    // A short buffer holds whole rules only.
    char small[24];
    // The first rule takes 13 characters. "max_rating=4;" would make 26, too many for 24 bytes.
    // Although "label=5;" would still have fitted, it is absent as well: writing ends at the first
    // rule that does not fit.
    catalog_filter_to_text(&flt, small, sizeof small);
    EXPECT_STREQ(small, "min_rating=1;");
    catalog_filter_to_text(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "");
    catalog_filter_to_text(&flt, nullptr, 10);
}

TEST(CatalogFilterText, Reading)
{
    // Unknown keys, wrongly cased keys, pieces without an equals sign and empty keys are skipped.
    // A repeated key takes its last value, the final semicolon may be missing, and a value starts
    // after the first equals sign, so "text=a=b" gives "a=b".
    struct Case {
        const char *text;
        std::function<void(CATALOG_FILTER &)> want;
    } cases[] = {
        {"flag=-1;bogus=1;iso_min=200", [](CATALOG_FILTER &x) { x.flag = -1, x.iso_min = 200; }},
        {"label=1;label=4;", [](CATALOG_FILTER &x) { x.label = 4; }},
        {"Label=3;norule;;=5;text=a=b;", [](CATALOG_FILTER &x) { snprintf(x.text, 128, "a=b"); }},
        {"captured_min=-5;captured_max=99999999999;",
         [](CATALOG_FILTER &x) { x.captured_min = -5, x.captured_max = 99999999999LL; }},
        {"", [](CATALOG_FILTER &) {}},
        {nullptr, [](CATALOG_FILTER &) {}},
    };
    for (const Case &c : cases) {
        CATALOG_FILTER want, got;
        catalog_filter_defaults(&want);
        c.want(want);
        // Filling the target with a pattern shows that reading sets every byte, even for null
        // text, and does not rely on the caller's defaults.
        memset(&got, 0x5a, sizeof got);
        catalog_filter_from_text(c.text, &got);
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << (c.text ? c.text : "null");
    }
    // The 40 character key must be skipped without spoiling the rule after it, whose 300
    // characters are cut to the 127 that fit.
    std::string long_key = std::string(40, 'k') + "=1;text=" + std::string(300, 'v');
    CATALOG_FILTER got;
    catalog_filter_from_text(long_key.c_str(), &got);
    EXPECT_EQ(strlen(got.text), 127u);
    catalog_filter_from_text("x", nullptr); // ignored
    catalog_filter_defaults(nullptr);
}
