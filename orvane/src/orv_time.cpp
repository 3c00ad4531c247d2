/* Pure arithmetic on seconds since the epoch: no time zone or locale is
   consulted, so results are the same in every process. */
#include "orv_time.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "orv_log.h"

namespace {

// Measures elapsed time and converts between epoch seconds and calendar fields or date text.
// _civil_of and _civil_to_time are inverse conversions that the text functions build on: the
// writers split a time with the first and print its fields, while the parsers check fixed
// character positions, read the digits and join them with the second. The timer functions share
// one record, which start_HiTimer must fill before read_clock can measure from it. The calendar
// and text functions return 1 on success and 0 on refusal.
const char *const wday_names[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const unsigned md[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds toward negative infinity where C division truncates toward zero: -1 by 146097 gives -1,
// not 0.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* Reads `count` decimal digits at `p`; false when any is not a digit. */
bool digits(const char *p, int count, unsigned *out)
{
    unsigned v = 0;
    for (int k = 0; k < count; k++) {
        if (p[k] < '0' || p[k] > '9')
            return false;
        v = v * 10 + (unsigned)(p[k] - '0');
    }
    *out = v;
    return true;
}

// The zone is printed as hours and minutes only, so an offset must be whole minutes and shorter
// than a day.
bool offset_ok(int64_t offset) { return offset >= -86399 && offset <= 86399 && offset % 60 == 0; }

// Works as a lap timer: each read stores the result in delta and moves start to now, so the next
// read counts from this one. The microsecond difference may be negative and is made up by the
// seconds: from 1.9 s to 2.1 s gives 1 * 1000000 - 800000 = 200000.
int64_t read_clock(ORV_TIME *timer, int64_t unit_usec)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    int64_t sec = (int64_t)now.tv_sec - (int64_t)timer->start.tv_sec;
    int64_t usec = (int64_t)now.tv_usec - (int64_t)timer->start.tv_usec;
    int64_t result;
    if (unit_usec == 1)
        result = sec * 1000000 + usec;
    else if (unit_usec == 1000)
        result = sec * 1000 + usec / 1000;
    else
        result = sec + usec / 1000000;
    timer->delta = result;
    timer->start = now;
    return result;
}

} // namespace

int start_HiTimer(ORV_TIME *timer)
{
    ORV_ASSERT(timer, 0);
    timer->delta = 0;
    if (gettimeofday(&timer->start, NULL) != 0)
        return 0;
    return 1;
}

int64_t get_usec(ORV_TIME *timer)
{
    ORV_ASSERT(timer, 0);
    return read_clock(timer, 1);
}

int64_t get_msec(ORV_TIME *timer)
{
    ORV_ASSERT(timer, 0);
    return read_clock(timer, 1000);
}

int64_t get_sec(ORV_TIME *timer)
{
    ORV_ASSERT(timer, 0);
    return read_clock(timer, 1000000);
}

int u_sleep(int usec)
{
    if (usec < 0) /* would become an enormous unsigned sleep */
        return -1;
    return usleep((useconds_t)usec);
}

void PAUSE(void)
{
    char c = 0;
    printf("Press enter to continue...");
    // The prompt has no newline, so a line-buffered stdout could hold it back while scanf waits.
    fflush(stdout);
    // Cleared so that a value left by an earlier call is not reported as a read error; a plain end
    // of input takes the last branch.
    errno = 0;
    int r = scanf("%c", &c);
    if (r == 1)
        orv_log(LOG_DEBUG, "Enter key was pressed !");
    else if (r == EOF && ferror(stdin) && errno != 0)
        orv_log(LOG_ERR, "error %s when waiting for a key !", strerror(errno));
    else
        orv_log(LOG_DEBUG, "No matching characters");
    printf("\n");
}

int _civil_of(int64_t t, int64_t offset, ORV_CIVIL *civil)
{
    if (!civil)
        return 0;
    int64_t s = 0;
    // A sum that does not fit in 64 bits is refused rather than wrapped.
    if (__builtin_add_overflow(t, offset, &s))
        return 0;
    int64_t days = s / 86400, secs = s % 86400;
    // For t = -1 the division gives day 0 and second -1, which becomes day -1 and second 86399:
    // 1969-12-31 23:59:59.
    if (secs < 0) { /* times before 1970 fall on the previous day */
        secs += 86400;
        days -= 1;
    }
    /* 0001-01-01 and 9999-12-31 as days since the epoch. */
    if (days < -719162 || days > 2932896)
        return 0;
    // Counts days from 0000-03-01. Years starting in March put the leap day last, so month lengths
    // follow one formula; 146097 is the number of days in a 400-year era. For 2000-02-29, days
    // 11016 gives z 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, hence day 29, month 2,
    // and year 399 + 1600 + 1 = 2000.
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (y < 1 || y > 9999)
        return 0;
    civil->year = y;
    civil->month = (unsigned)m;
    civil->day = (unsigned)d;
    civil->hour = (unsigned)(secs / 3600);
    civil->minute = (unsigned)(secs % 3600 / 60);
    civil->second = (unsigned)(secs % 60);
    // Day 0 was a Thursday, which is why wday_names starts there. Adding 7 keeps earlier days in
    // range: day -1 gives 6, Wednesday.
    civil->weekday = (unsigned)(((days % 7) + 7) % 7);
    return 1;
}

// Refuses dates that do not exist, such as 29 February in a common year, and also second 60. On
// refusal *t is left untouched.
int _civil_to_time(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, int64_t *t)
{
    if (!t || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return 0;
    unsigned month_days = md[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > month_days || hour > 23 || minute > 59 || second > 59)
        return 0;
    // January and February count as the end of the previous March-based year. For 1970-01-01, y is
    // 1969, era 4, yoe 369, doy 306 and doe 135080, so days = 584388 + 135080 - 719468 = 0.
    int64_t y = year - (month <= 2 ? 1 : 0);
    int64_t era = y / 400; /* y >= 0 here */
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    *t = days * 86400 + hour * 3600 + minute * 60 + second;
    return 1;
}

int orv_time_http_date(int64_t t, char *buffer, size_t size)
{
    ORV_CIVIL c;
    // The text is always 29 characters, as years are held to four digits, plus the terminator.
    if (!buffer || size < 30 || !_civil_of(t, 0, &c))
        return 0;
    snprintf(buffer, size, "%s, %02u %s %04lld %02u:%02u:%02u GMT", wday_names[c.weekday], c.day,
             month_names[c.month - 1], (long long)c.year, c.hour, c.minute, c.second);
    return 1;
}

int orv_time_rfc2822(int64_t t, int64_t offset, char *buffer, size_t size)
{
    ORV_CIVIL c;
    if (!buffer || size < 32 || !offset_ok(offset) || !_civil_of(t, offset, &c))
        return 0;
    // The sign is printed apart from the magnitude because -1800 / 3600 is 0 and would lose it;
    // this way -1800 prints as -0030.
    long a = (long)(offset < 0 ? -offset : offset);
    snprintf(buffer, size, "%s, %02u %s %04lld %02u:%02u:%02u %c%02ld%02ld", wday_names[c.weekday],
             c.day, month_names[c.month - 1], (long long)c.year, c.hour, c.minute, c.second,
             offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    return 1;
}

int orv_time_rfc3339(int64_t t, int64_t offset, char *buffer, size_t size)
{
    ORV_CIVIL c;
    // 25 characters and the terminator; the zone is written numerically even for offset 0, as
    // +00:00.
    if (!buffer || size < 26 || !offset_ok(offset) || !_civil_of(t, offset, &c))
        return 0;
    long a = (long)(offset < 0 ? -offset : offset);
    snprintf(buffer, size, "%04lld-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", (long long)c.year,
             c.month, c.day, c.hour, c.minute, c.second, offset < 0 ? '-' : '+', a / 3600,
             a % 3600 / 60);
    return 1;
}

// The exact length is checked first, which keeps every fixed position below within the text. Names
// must match in letter case, and *t is written only on success.
int orv_time_parse_http_date(const char *text, size_t length, int64_t *t)
{
    if (!text || !t || length != 29)
        return 0;
    /* "Thu, 01 Jan 1970 00:00:00 GMT" */
    if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text[25] != ' ' ||
        memcmp(text + 26, "GMT", 3) != 0)
        return 0;
    int wday = -1, month = -1;
    for (int k = 0; k < 7; k++)
        if (memcmp(text, wday_names[k], 3) == 0)
            wday = k;
    for (int k = 0; k < 12; k++)
        if (memcmp(text + 8, month_names[k], 3) == 0)
            month = k + 1;
    unsigned day, year, hh, mm, ss;
    if (wday < 0 || month < 0 || !digits(text + 5, 2, &day) || !digits(text + 12, 4, &year) ||
        !digits(text + 17, 2, &hh) || !digits(text + 20, 2, &mm) || !digits(text + 23, 2, &ss))
        return 0;
    int64_t value;
    if (!_civil_to_time(year, (unsigned)month, day, hh, mm, ss, &value))
        return 0;
    ORV_CIVIL c;
    // Converting back yields the true weekday, so a date whose day name disagrees, such as "Fri,
    // 01 Jan 1970", is refused.
    if (!_civil_of(value, 0, &c) || (int)c.weekday != wday)
        return 0;
    *t = value;
    return 1;
}

// The length alone selects the form: 19 has no zone and is read as UTC, 20 ends in Z, 25 carries
// an offset. Fractional seconds therefore do not parse.
int orv_time_parse_rfc3339(const char *text, size_t length, int64_t *t)
{
    if (!text || !t || (length != 19 && length != 20 && length != 25))
        return 0;
    /* "YYYY-MM-DDThh:mm:ss" then nothing, "Z", or "+hh:mm" */
    char sep = text[10];
    if (text[4] != '-' || text[7] != '-' || (sep != 'T' && sep != 't' && sep != ' ') ||
        text[13] != ':' || text[16] != ':')
        return 0;
    unsigned year, month, day, hh, mm, ss;
    if (!digits(text, 4, &year) || !digits(text + 5, 2, &month) || !digits(text + 8, 2, &day) ||
        !digits(text + 11, 2, &hh) || !digits(text + 14, 2, &mm) || !digits(text + 17, 2, &ss))
        return 0;
    int64_t offset = 0;
    if (length == 20 && text[19] != 'Z' && text[19] != 'z')
        return 0;
    if (length == 25) {
        unsigned oh, om;
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':' || !digits(text + 20, 2, &oh) ||
            !digits(text + 23, 2, &om) || oh > 23 || om > 59)
            return 0;
        offset = (int64_t)oh * 3600 + om * 60;
        if (text[19] == '-')
            offset = -offset;
    }
    // The fields are local time, so the offset is subtracted to reach UTC: 01:00:00+01:00 on
    // 1970-01-01 gives 3600 - 3600 = 0.
    int64_t value;
    if (!_civil_to_time(year, month, day, hh, mm, ss, &value))
        return 0;
    *t = value - offset;
    return 1;
}
