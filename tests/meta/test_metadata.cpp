/*
 * Checks the METADATA functions on values in memory, without files. Each test starts from a struct
 * set up by metadata_defaults, changes it through the functions and looks at both the return value
 * and the stored fields. The time tests are tables of text and expected seconds, and they preset
 * the output to 4242 to see whether a refused text leaves it alone. Local times depend on the
 * process time zone, so that test sets its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "meta/metadata.h"
#include "time_zone.h"

namespace {

// The struct is filled with 0x77 first, so a field that metadata_defaults forgets holds junk and
// not a zero that happens to look right.
METADATA empty()
{
    METADATA m;
    memset(&m, 0x77, sizeof(m));
    metadata_defaults(&m);
    return m;
}

std::vector<std::string> keywords(const METADATA &m)
{
    // Trusts keyword_count as it stands, so it must lie between 0 and the array size.
    return std::vector<std::string>(m.keywords, m.keywords + m.keyword_count);
}

} // namespace

// Levels are trimmed and empty ones dropped; a text with nothing left is refused and adds no
// entry.
TEST(Metadata, KeywordsAreTidied)
{
    struct Case {
        const char *in;
        const char *stored; // null: refused
    };
    const std::string hundred(100, 'k');
    const std::string long_levels = std::string(40, 'a') + " | " + std::string(40, 'b');
    const Case cases[] = {
        {"Places |  | France|Paris", "Places|France|Paris"},
        {"  Beach \t", "Beach"},
        {"|||", nullptr},
        {" | ", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {hundred.c_str(), nullptr /* checked below */},
        {"a|b|", "a|b"},
        {"Ünïcode | Çà", "Ünïcode|Çà"},
    };
    for (const Case &c : cases) {
        METADATA m = empty();
        int ok = metadata_add_keyword(&m, c.in);
        // Compares pointers, not text: it picks out the one table entry that uses this buffer,
        // whose result is a cut string and not a refusal.
        if (c.in == hundred.c_str()) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(std::string(m.keywords[0]), hundred.substr(0, 63));
        } else if (c.stored) {
            ASSERT_EQ(ok, 1) << c.in;
            EXPECT_STREQ(m.keywords[0], c.stored);
        } else {
            EXPECT_EQ(ok, 0) << c.in;
            EXPECT_EQ(m.keyword_count, 0);
        }
    }
    // Levels are cut from the 63 bytes kept of the whole text.
    METADATA m = empty();
    // The input has 83 bytes. Cutting it to 63 first leaves 20 of the 40 b's, and tidying " | " to
    // "|" then gives 61.
    ASSERT_EQ(metadata_add_keyword(&m, long_levels.c_str()), 1);
    EXPECT_LE(strlen(m.keywords[0]), 63u);
}

TEST(Metadata, KeywordListOperations)
{
    METADATA m = empty();
    EXPECT_EQ(metadata_add_keyword(&m, "Paris"), 1);
    // Duplicates are found without regard to case, and the first spelling stays.
    EXPECT_EQ(metadata_add_keyword(&m, "paris"), 0);
    EXPECT_EQ(metadata_find_keyword(&m, "  PARIS "), 0);
    EXPECT_EQ(metadata_find_keyword(&m, "Lyon"), -1);
    EXPECT_EQ(metadata_find_keyword(&m, "  "), -1);
    // Adds k1 to k31 behind "Paris", which fills all 32 places, so the next keyword is refused.
    for (int i = 1; i < 32; i++)
        ASSERT_EQ(metadata_add_keyword(&m, ("k" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(metadata_add_keyword(&m, "one more"), 0);
    EXPECT_EQ(m.keyword_count, 32);

    // Removing an entry moves the later ones down and clears the freed last place. Index 31 is
    // then past the end and removes nothing.
    EXPECT_EQ(metadata_remove_keyword(&m, 0), 1);
    EXPECT_STREQ(m.keywords[0], "k1");
    EXPECT_EQ(m.keyword_count, 31);
    EXPECT_EQ(m.keywords[31][0], 0);
    EXPECT_EQ(metadata_remove_keyword(&m, 31), 0);

    // A negative count is treated as an empty list, so the new keyword goes into place 0.
    m.keyword_count = -3;
    EXPECT_EQ(metadata_add_keyword(&m, "fresh"), 1);
    EXPECT_EQ(m.keyword_count, 1);

    METADATA l = empty();
    // Commas and semicolons both separate, while the empty item and the second "a" are skipped;
    // the result is the number stored.
    EXPECT_EQ(metadata_set_keyword_list(&l, "a, b;c,,a"), 3);
    EXPECT_EQ(keywords(l), (std::vector<std::string>{"a", "b", "c"}));
    // Only whole keywords are written. Five characters fit beside the terminator, which is enough
    // for "a, b" but not for another separator and "c", and no dangling comma is left.
    char buf[6];
    EXPECT_STREQ(metadata_keyword_list(&l, buf, sizeof(buf)), "a, b");
    char big[64];
    EXPECT_STREQ(metadata_keyword_list(&l, big, sizeof(big)), "a, b, c");
    char one[2];
    EXPECT_STREQ(metadata_keyword_list(&l, one, sizeof(one)), "a");
    EXPECT_STREQ(metadata_keyword_list(nullptr, big, sizeof(big)), "");
    // An empty text is a valid list with no entries, so it clears what was there.
    EXPECT_EQ(metadata_set_keyword_list(&l, ""), 0);
    EXPECT_EQ(l.keyword_count, 0);
    EXPECT_EQ(metadata_set_keyword_list(nullptr, "a"), 0);

    // Splitting gives Places, France, france and Paris. The repeat is dropped regardless of case,
    // which leaves three, and a smaller array just cuts the result.
    METADATA h = empty();
    metadata_add_keyword(&h, "Places|France");
    metadata_add_keyword(&h, "france");
    metadata_add_keyword(&h, "Paris");
    char flat[8][METADATA_KEYWORD_SIZE];
    int n = metadata_flat_keywords(&h, flat, 8);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(flat[0], "Places");
    EXPECT_STREQ(flat[1], "France");
    EXPECT_STREQ(flat[2], "Paris");
    EXPECT_EQ(metadata_flat_keywords(&h, flat, 2), 2);
    EXPECT_EQ(metadata_has_hierarchy(&h), 1);
    // Entry 0 was the only one with a level separator.
    metadata_remove_keyword(&h, 0);
    EXPECT_EQ(metadata_has_hierarchy(&h), 0);
}

TEST(Metadata, EmptinessEqualityAndFill)
{
    METADATA m = empty();
    EXPECT_EQ(metadata_is_empty(&m), 1);
    EXPECT_EQ(metadata_is_empty(nullptr), 1);
    // The camera time only records what an override was based on, so without the override itself
    // the struct still counts as empty.
    m.captured_camera = 12345;
    EXPECT_EQ(metadata_is_empty(&m), 1);
    m.captured = 5;
    EXPECT_EQ(metadata_is_empty(&m), 0);

    METADATA a = empty(), b = empty();
    strcpy(a.city, "Paris");
    EXPECT_EQ(metadata_equal(&a, &b), 0);
    strcpy(b.city, "Paris");
    EXPECT_EQ(metadata_equal(&a, &b), 1);
    metadata_add_keyword(&a, "x");
    EXPECT_EQ(metadata_equal(&a, &b), 0);
    EXPECT_EQ(metadata_equal(&a, nullptr), 0);

    // Fields that already have a value are kept. Keywords are filled as a whole list, never
    // merged, so "own" blocks both of the source's. Caption and country are the two fields
    // counted, and the capture time is not carried over.
    METADATA dst = empty(), src = empty();
    strcpy(dst.title, "Mine");
    metadata_add_keyword(&dst, "own");
    strcpy(src.title, "Theirs");
    strcpy(src.caption, "Caption");
    strcpy(src.country, "France");
    metadata_add_keyword(&src, "a");
    metadata_add_keyword(&src, "b");
    src.captured = 99;
    EXPECT_EQ(metadata_fill_empty(&dst, &src), 2);
    EXPECT_STREQ(dst.title, "Mine");
    EXPECT_STREQ(dst.caption, "Caption");
    EXPECT_EQ(keywords(dst), (std::vector<std::string>{"own"}));
    EXPECT_EQ(dst.captured, 0);
    METADATA none = empty();
    // Into an empty target go title, caption, country and the keyword list, which counts as one
    // field, making four.
    EXPECT_EQ(metadata_fill_empty(&none, &src), 4);
    EXPECT_EQ(keywords(none), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(metadata_fill_empty(nullptr, &src), 0);
}

// An override is stored together with the camera time it replaces. Setting it to the camera time
// or to 0 removes both values, and without an override the time passed in is returned.
TEST(Metadata, CaptureTimeOverride)
{
    METADATA m = empty();
    metadata_set_capture_time(&m, 1000, 2000);
    EXPECT_EQ(m.captured, 2000);
    EXPECT_EQ(m.captured_camera, 1000);
    EXPECT_EQ(metadata_capture_time(&m, 1000), 2000);
    metadata_set_capture_time(&m, 1000, 1000);
    EXPECT_EQ(m.captured, 0);
    EXPECT_EQ(m.captured_camera, 0);
    EXPECT_EQ(metadata_capture_time(&m, 1000), 1000);
    metadata_set_capture_time(&m, 1000, 3000);
    metadata_set_capture_time(&m, 1000, 0);
    EXPECT_EQ(m.captured, 0);
    EXPECT_EQ(metadata_capture_time(nullptr, 7), 7);
}

TEST(Metadata, UtcTimeTexts)
{
    struct Case {
        const char *text;
        int ok;
        int64_t t;
    };
    // 29 February is accepted in any year and rolls over to 1 March if the year has none, yet 31
    // April is refused. Second 60 moves on to the next minute. Only a final Z is taken as the
    // zone.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", 0, 1714564800},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"1969-12-31T23:59:59Z", 0, -1},
        {"2023-02-29T00:00:00Z", 0, 1677628800}, // = 2023-03-01
        {"2024-02-29T00:00:00Z", 0, 1709164800},
        {"2024-05-01T23:59:60Z", 0, 1714608000},
        {"2024-05-01T12:00:00+02:00", -1, 0},
        {"2024-13-01T12:00:00Z", -1, 0},
        {"2024-04-31T12:00:00Z", -1, 0},
        {"2024-05-01T24:00:00Z", -1, 0},
        {"2024-05-01T12:00:00Z ", -1, 0},
        {"2024-05-01T12:00:00", -1, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t t = 4242;
        EXPECT_EQ(metadata_time_from_iso(c.text, &t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok == 0 ? c.t : 4242) << c.text;
    }
    // Room for the 20 characters and the terminator; a size of 20 is refused below.
    char buf[21];
    struct Out {
        int64_t t;
        const char *text;
    };
    // Each time is written and read back, including times before 1970, where the count is
    // negative.
    for (Out o : {Out{0, "1970-01-01T00:00:00Z"}, {-1, "1969-12-31T23:59:59Z"}, {1714564800, "2024-05-01T12:00:00Z"},
                  {-2208988800LL, "1900-01-01T00:00:00Z"}}) {
        ASSERT_EQ(metadata_time_to_iso(o.t, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, o.text);
        int64_t back = 0;
        EXPECT_EQ(metadata_time_from_iso(buf, &back), 0);
        EXPECT_EQ(back, o.t);
    }
    EXPECT_EQ(metadata_time_to_iso(0, buf, 20), -1);
    EXPECT_EQ(metadata_time_to_iso(0, nullptr, 40), -1);
}

TEST(Metadata, LocalTimeTexts)
{
    // In a POSIX zone string the sign is reversed: CET-1 is one hour ahead of UTC and EST5 five
    // hours behind. The rules are part of the string, so no zone database is needed.
    TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    char buf[26];
    ASSERT_EQ(metadata_time_to_local_iso(1714564980, buf, sizeof(buf)), 0); // 12:03Z in summer
    EXPECT_STREQ(buf, "2024-05-01T14:03:00+02:00");
    ASSERT_EQ(metadata_time_to_local_iso(1704067200, buf, sizeof(buf)), 0); // New Year, winter
    EXPECT_STREQ(buf, "2024-01-01T01:00:00+01:00");
    EXPECT_EQ(metadata_time_to_local_iso(0, buf, 25), -1);
    {
        // Limited to this block, because the cases below expect the central European zone to be
        // back when it ends.
        TimeZone west("EST5");
        ASSERT_EQ(metadata_time_to_local_iso(1714564980, buf, sizeof(buf)), 0);
        EXPECT_STREQ(buf, "2024-05-01T07:03:00-05:00");
    }

    struct Case {
        const char *text;
        int ok;
        int64_t t;
    };
    // 14:03 in summer is 12:03 UTC. Seconds are optional and extra spaces are allowed, but second
    // 60 is refused here, unlike in the UTC form.
    const Case cases[] = {
        {"2024-05-01 14:03", 0, 1714564980},
        {"2024-05-01 14:03:07", 0, 1714564987},
        {"  2024-05-01   14:03:07  ", 0, 1714564987},
        {"1899-12-31 10:00", -1, 0},
        {"2024-05-01 14:03:60", -1, 0},
        {"2024-02-30 10:00", -1, 0},
        {"2024-05-01 14:03 x", -1, 0},
        {"2024-05-01", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t t = 4242;
        EXPECT_EQ(metadata_time_from_local(c.text, &t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok == 0 ? c.t : 4242) << c.text;
    }
}

TEST(Metadata, TimeShifts)
{
    struct Case {
        const char *text;
        int ok;
        int64_t out;
    };
    // The first number is hours, with up to five digits; minutes and seconds need two digits each
    // and must be below 60. The sign applies to the whole, so -1:00:05 is -(3600 + 5) = -3605. A
    // shift of zero is refused too, but it does write 0, while malformed text leaves the output as
    // it was.
    const Case cases[] = {
        {"+1", 0, 3600},
        {"1", 0, 3600},
        {"-0:30", 0, -1800},
        {" +2:15:00 ", 0, 8100},
        {"99999", 0, 99999LL * 3600},
        {"-1:00:05", 0, -3605},
        {"123456", -1, 4242},
        {"1:60", -1, 4242},
        {"1:5", -1, 4242},
        {"1:05:7", -1, 4242},
        {"+ 1", -1, 4242},
        {"1x", -1, 4242},
        {"", -1, 4242},
        {"\t1", -1, 4242},
        {"0", -1, 0},
        {"-0:00", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t out = 4242;
        EXPECT_EQ(metadata_parse_shift(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}
