/*
 * Checks date writers, strict parsers, the calendar conversion beneath them and a lap timer. Times
 * are signed seconds since 1970 and offsets are seconds east of UTC; years 1 to 9999 are
 * supported. Known instants pin down the exact text, a sweep compares the calendar with the C
 * library, and round trips tie writers to parsers. On the parsing side, a refused input must
 * return 0 and leave the output variable alone.
 */
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <string>

#include "orv_time.h"

namespace {

// Turns a failed write into the text "(refused)", so the tables can list successes and refusals in
// the same column. The string is copied before the local buffer goes away.
std::string http(int64_t t)
{
    char buf[64];
    return orv_time_http_date(t, buf, sizeof buf) ? buf : "(refused)";
}

// The offset shifts the printed clock and date but not the instant: t = 0 with -5400 prints 22:30
// on 31 Dec 1969, followed by -0130.
std::string rfc2822(int64_t t, int64_t offset)
{
    char buf[64];
    return orv_time_rfc2822(t, offset, buf, sizeof buf) ? buf : "(refused)";
}

std::string rfc3339(int64_t t, int64_t offset)
{
    char buf[64];
    return orv_time_rfc3339(t, offset, buf, sizeof buf) ? buf : "(refused)";
}

const int64_t first_second = -62135596800LL; // 0001-01-01 00:00:00 UTC
const int64_t last_second = 253402300799LL;  // 9999-12-31 23:59:59 UTC

} // namespace

TEST(OrvTime, WritersForKnownInstants)
{
    // The rows sit on calendar edges: 2000 and 1600 are leap years while 1900 is not, and an
    // offset of 86340 carries 29 Feb 1600 into 1 March, weekday included. INT64_MAX with 3600 must
    // be refused even though adding the two would overflow.
    const struct {
        int64_t t, offset;
        const char *http, *rfc2822, *rfc3339;
    } cases[] = {
        {0, 0, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 +0000",
         "1970-01-01T00:00:00+00:00"},
        {-1, 0, "Wed, 31 Dec 1969 23:59:59 GMT", "Wed, 31 Dec 1969 23:59:59 +0000",
         "1969-12-31T23:59:59+00:00"},
        {0, 3600, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 01:00:00 +0100",
         "1970-01-01T01:00:00+01:00"},
        {0, -5400, "Thu, 01 Jan 1970 00:00:00 GMT", "Wed, 31 Dec 1969 22:30:00 -0130",
         "1969-12-31T22:30:00-01:30"},
        {1709210096, 0, "Thu, 29 Feb 2024 12:34:56 GMT", "Thu, 29 Feb 2024 12:34:56 +0000",
         "2024-02-29T12:34:56+00:00"},
        {951868800, 0, "Wed, 01 Mar 2000 00:00:00 GMT", "Wed, 01 Mar 2000 00:00:00 +0000",
         "2000-03-01T00:00:00+00:00"},
        {-2203891200LL, 0, "Thu, 01 Mar 1900 00:00:00 GMT", "Thu, 01 Mar 1900 00:00:00 +0000",
         "1900-03-01T00:00:00+00:00"},
        {-11670976372LL, 86340, "Tue, 29 Feb 1600 06:07:08 GMT", "Wed, 01 Mar 1600 06:06:08 +2359",
         "1600-03-01T06:06:08+23:59"},
        {first_second, 0, "Mon, 01 Jan 0001 00:00:00 GMT", "Mon, 01 Jan 0001 00:00:00 +0000",
         "0001-01-01T00:00:00+00:00"},
        {last_second, 0, "Fri, 31 Dec 9999 23:59:59 GMT", "Fri, 31 Dec 9999 23:59:59 +0000",
         "9999-12-31T23:59:59+00:00"},
        // Outside years 1 to 9999, also when only the offset carries it out.
        {last_second + 1, 0, "(refused)", "(refused)", "(refused)"},
        {first_second - 1, 0, "(refused)", "(refused)", "(refused)"},
        {first_second, -60, "Mon, 01 Jan 0001 00:00:00 GMT", "(refused)", "(refused)"},
        {INT64_MAX, 0, "(refused)", "(refused)", "(refused)"},
        {INT64_MIN, 0, "(refused)", "(refused)", "(refused)"},
        {INT64_MAX, 3600, "(refused)", "(refused)", "(refused)"},
        // Offsets must be whole minutes under a day.
        {0, 90, "Thu, 01 Jan 1970 00:00:00 GMT", "(refused)", "(refused)"},
        {0, 86400, "Thu, 01 Jan 1970 00:00:00 GMT", "(refused)", "(refused)"},
        {0, -86400, "Thu, 01 Jan 1970 00:00:00 GMT", "(refused)", "(refused)"},
    };
    for (const auto &c : cases) {
        // This writer takes no offset, so rows with an unusable offset still expect a date here
        // and a refusal from the other two.
        EXPECT_EQ(http(c.t), c.http) << c.t;
        EXPECT_EQ(rfc2822(c.t, c.offset), c.rfc2822) << c.t << " " << c.offset;
        EXPECT_EQ(rfc3339(c.t, c.offset), c.rfc3339) << c.t << " " << c.offset;
    }
}

TEST(OrvTime, WritersNeedRoomForTheWholeText)
{
    char buf[40];
    // A known filler makes it visible whether a refused call wrote anything.
    memset(buf, 'x', sizeof buf);
    // The text has 29 characters and needs a 30th byte for the terminator. The other formats
    // follow the same rule: 31 characters need 32 bytes, and 25 need 26.
    EXPECT_EQ(orv_time_http_date(0, buf, 29), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(orv_time_http_date(0, buf, 30), 1);
    EXPECT_EQ(strlen(buf), 29u);
    EXPECT_EQ(orv_time_rfc2822(0, 0, buf, 31), 0);
    EXPECT_EQ(orv_time_rfc2822(0, 0, buf, 32), 1);
    EXPECT_EQ(strlen(buf), 31u);
    EXPECT_EQ(orv_time_rfc3339(0, 0, buf, 25), 0);
    EXPECT_EQ(orv_time_rfc3339(0, 0, buf, 26), 1);
    EXPECT_EQ(strlen(buf), 25u);
    // The size is ample, so the null buffer alone causes the refusal.
    EXPECT_EQ(orv_time_http_date(0, nullptr, 64), 0);
    EXPECT_EQ(orv_time_rfc2822(0, 0, nullptr, 64), 0);
    EXPECT_EQ(orv_time_rfc3339(0, 0, nullptr, 64), 0);
}

// The C library's proleptic Gregorian calendar as an independent reference.
TEST(OrvTime, CivilConversionAgreesWithTheCLibraryOverAllYears)
{
    const int64_t step = 86400LL * 97 + 3607; // walks through every month and hour of day
    int checked = 0;
    for (int64_t t = first_second; t <= last_second; t += step) {
        ORV_CIVIL c;
        // Offset 0 keeps the fields in UTC, matching what gmtime_r produces.
        ASSERT_EQ(_civil_of(t, 0, &c), 1) << t;
        time_t tt = (time_t)t;
        struct tm ref;
        ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
        // struct tm counts years from 1900 and months from 0, hence the two corrections.
        ASSERT_EQ(c.year, ref.tm_year + 1900LL) << t;
        ASSERT_EQ(c.month, (unsigned)ref.tm_mon + 1) << t;
        ASSERT_EQ(c.day, (unsigned)ref.tm_mday) << t;
        // Compares the time of day as one number of seconds.
        ASSERT_EQ(c.hour * 3600 + c.minute * 60 + c.second,
                  (unsigned)(ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec))
            << t;
        // tm_wday starts at Sunday = 0, so Thursday is 4 and (4 + 3) % 7 gives 0, while Sunday
        // gives 3. The count starts at Thursday because 1 Jan 1970 was one.
        ASSERT_EQ(c.weekday, (unsigned)(ref.tm_wday + 3) % 7) << t; // 0 is Thursday
        int64_t back = 0;
        // Converting the fields back must return the same second, which checks the inverse on the
        // same samples.
        ASSERT_EQ(_civil_to_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &back), 1);
        ASSERT_EQ(back, t);
        checked++;
    }
    // The sweep takes roughly 37,600 steps; this fails if a changed step or bound quietly reduces
    // the coverage.
    EXPECT_GT(checked, 30000);
}

TEST(OrvTime, CivilToTimeRefusesOutOfRangeFields)
{
    // February 29 passes in 2024 and 2000 but not in 2023 or 1900. Other rows go one past a limit,
    // including second 60, so leap seconds are not accepted, and years 0 and 10000.
    const struct {
        int64_t year;
        unsigned month, day, hour, minute, second;
        int ok;
    } cases[] = {
        {2024, 2, 29, 0, 0, 0, 1},  {2023, 2, 29, 0, 0, 0, 0},  {2000, 2, 29, 0, 0, 0, 1},
        {1900, 2, 29, 0, 0, 0, 0},  {2023, 4, 31, 0, 0, 0, 0},  {2023, 12, 31, 23, 59, 59, 1},
        {2023, 1, 1, 24, 0, 0, 0},  {2023, 1, 1, 0, 60, 0, 0},  {2023, 1, 1, 0, 0, 60, 0},
        {2023, 0, 1, 0, 0, 0, 0},   {2023, 13, 1, 0, 0, 0, 0},  {2023, 1, 0, 0, 0, 0, 0},
        {0, 12, 31, 0, 0, 0, 0},    {10000, 1, 1, 0, 0, 0, 0},  {1, 1, 1, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        // An arbitrary starting value that a refused call must leave in place.
        int64_t t = 12345;
        EXPECT_EQ(_civil_to_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &t), c.ok)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
        if (!c.ok) {
            EXPECT_EQ(t, 12345);
        }
    }
}

TEST(OrvTime, HttpDateParserIsStrict)
{
    // The accepted form is exactly 29 bytes with fixed punctuation. The weekday is checked against
    // the date, so a correct date with the wrong day name fails.
    const struct {
        const char *text;
        int ok;
        int64_t t;
    } cases[] = {
        {"Thu, 01 Jan 1970 00:00:00 GMT", 1, 0},
        {"Thu, 29 Feb 2024 12:34:56 GMT", 1, 1709210096},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 1, last_second},
        {"Fri, 01 Jan 1970 00:00:00 GMT", 0, 0},  // right date, wrong weekday
        {"Thu, 29 Feb 2023 12:34:56 GMT", 0, 0},  // no such day
        {"Thu, 01 Jan 1970 24:00:00 GMT", 0, 0},
        {"Thu, 01 Jan 1970 00:00:60 GMT", 0, 0},
        {"Thu, 01 jan 1970 00:00:00 GMT", 0, 0},  // names are case-sensitive
        {"thu, 01 Jan 1970 00:00:00 GMT", 0, 0},
        {"Thu, 01 Jan 1970 00:00:00 UTC", 0, 0},
        {"Thu, 1 Jan 1970 00:00:00 GMT", 0, 0},   // 28 bytes
        {"Thu, 01 Jan 1970 00:00:00 GMT ", 0, 0}, // 30 bytes
        {"Thu, 01 Jan 197x 00:00:00 GMT", 0, 0},
        {"Thu, 01 Jan 1970 00-00:00 GMT", 0, 0},
        {"Thu; 01 Jan 1970 00:00:00 GMT", 0, 0},
        {"Mon, 01 Jan 0000 00:00:00 GMT", 0, 0},
    };
    for (const auto &c : cases) {
        // A value that no accepted row expects, so an output written during a refused parse would
        // show.
        int64_t t = -777;
        EXPECT_EQ(orv_time_parse_http_date(c.text, strlen(c.text), &t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok ? c.t : -777) << c.text;
    }
    int64_t t = 0;
    // Either pointer being null is enough for a refusal, even when everything else is valid.
    EXPECT_EQ(orv_time_parse_http_date(nullptr, 29, &t), 0);
    EXPECT_EQ(orv_time_parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT", 29, nullptr), 0);
}

TEST(OrvTime, Rfc3339ParserIsStrict)
{
    // The date and time may be separated by T, t or a space, and text without a zone is read as
    // UTC. A zone is subtracted: 14:34:56+02:00 becomes 12:34:56 UTC. The year 1 row is within
    // range only after its five hours are taken off.
    const struct {
        const char *text;
        int ok;
        int64_t t;
    } cases[] = {
        {"2024-02-29T12:34:56Z", 1, 1709210096},
        {"2024-02-29t12:34:56z", 1, 1709210096},
        {"2024-02-29 12:34:56", 1, 1709210096},
        {"2024-02-29T12:34:56+00:00", 1, 1709210096},
        {"2024-02-29T14:34:56+02:00", 1, 1709210096}, // +02:00 is two hours earlier than Z
        {"2024-02-29T12:04:56-00:30", 1, 1709210096},
        {"0001-01-01T05:00:00+05:00", 1, first_second},
        {"2023-02-29T00:00:00Z", 0, 0},
        {"2024-01-01T24:00:00Z", 0, 0},
        {"2024-01-01T23:60:00Z", 0, 0},
        {"2024-01-01T12:00:00.5Z", 0, 0},   // no fractional seconds
        {"2024-01-01T12:00:00.500", 0, 0},
        {"2024-01-01T12:00:00+24:00", 0, 0},
        {"2024-01-01T12:00:00+01:60", 0, 0},
        {"2024-01-01T12:00:00+0100", 0, 0},
        {"2024-01-01T12:00:00+01-00", 0, 0},
        {"2024-01-01T12:00:00*01:00", 0, 0},
        {"2024-01-01T12:00:00X", 0, 0},
        {"2024-01-01X12:00:00Z", 0, 0},
        {"2024/01/01T12:00:00Z", 0, 0},
        {"2024-1-01T12:00:00Z", 0, 0},
        {"0000-01-01T00:00:00Z", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        int64_t t = -777;
        EXPECT_EQ(orv_time_parse_rfc3339(c.text, strlen(c.text), &t), c.ok) << c.text;
        EXPECT_EQ(t, c.ok ? c.t : -777) << c.text;
    }
}

TEST(OrvTime, WrittenDatesParseBack)
{
    // 86340 is 23:59, the largest whole-minute offset below a day, tried in both directions.
    const int64_t offsets[] = {0, 3600, -5400, 86340, -86340};
    // Staying a day away from both ends keeps each local date within years 1 to 9999 for all these
    // offsets. The step is about ten years plus 4421 seconds, so the time of day changes too,
    // giving around a thousand samples.
    for (int64_t t = first_second + 86400; t < last_second - 86400; t += 86400LL * 3653 + 4421) {
        char buf[64];
        int64_t back = 0;
        ASSERT_EQ(orv_time_http_date(t, buf, sizeof buf), 1);
        ASSERT_EQ(orv_time_parse_http_date(buf, strlen(buf), &back), 1) << buf;
        EXPECT_EQ(back, t) << buf;
        for (int64_t off : offsets) {
            ASSERT_EQ(orv_time_rfc3339(t, off, buf, sizeof buf), 1);
            ASSERT_EQ(orv_time_parse_rfc3339(buf, strlen(buf), &back), 1) << buf;
            // The text differs for each offset, yet it must lead back to the same instant.
            EXPECT_EQ(back, t) << buf;
        }
    }
}

TEST(OrvTime, StopwatchReadingsAreLaps)
{
    ORV_TIME timer;
    ASSERT_EQ(start_HiTimer(&timer), 1);
    EXPECT_EQ(timer.delta, 0);
    usleep(120 * 1000);
    int64_t first = get_msec(&timer);
    // Only a lower bound, since a sleep may last longer than asked on a busy machine.
    EXPECT_GE(first, 120);
    // A reading is returned and also kept in delta.
    EXPECT_EQ(timer.delta, first);
    // The next reading starts from the previous one, not from start_HiTimer.
    int64_t lap = get_usec(&timer);
    // Had this been measured from the start it would be at least 120000 microseconds, so staying
    // below 100000 shows that the previous reading moved the starting point.
    EXPECT_GE(lap, 0);
    EXPECT_LT(lap, 100000);
    EXPECT_GE(get_sec(&timer), 0);
    EXPECT_EQ(start_HiTimer(nullptr), 0);
    // Without a timer the reading is 0.
    EXPECT_EQ(get_msec(nullptr), 0);
}
