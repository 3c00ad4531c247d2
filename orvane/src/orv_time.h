/* Stopwatch, civil <-> Unix time and the date formats of the web and mail. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stopwatch in the caller's storage; every reading restarts it. */
typedef struct ORV_TIME {
    int64_t delta;
    struct timeval start;
} ORV_TIME;

/* Proleptic Gregorian civil time; weekday 0 is Thursday (1970-01-01). */
typedef struct ORV_CIVIL {
    int64_t year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned weekday;
} ORV_CIVIL;

int start_HiTimer(ORV_TIME *timer);
int64_t get_usec(ORV_TIME *timer);
int64_t get_msec(ORV_TIME *timer);
int64_t get_sec(ORV_TIME *timer);
int u_sleep(int usec);
void PAUSE(void);

/* Writers give 1, or 0 for a short buffer, a bad offset or a year outside
   1 to 9999. Offsets are seconds east of UTC, whole minutes, under a day. */
int orv_time_http_date(int64_t t, char *buffer, size_t size);
int orv_time_rfc2822(int64_t t, int64_t offset, char *buffer, size_t size);
int orv_time_rfc3339(int64_t t, int64_t offset, char *buffer, size_t size);

/* Strict parsers: 1 with the UTC instant stored, else 0 and `t` untouched. */
int orv_time_parse_http_date(const char *text, size_t length, int64_t *t);
int orv_time_parse_rfc3339(const char *text, size_t length, int64_t *t);

int _civil_of(int64_t t, int64_t offset, ORV_CIVIL *civil);
int _civil_to_time(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, int64_t *t);

#ifdef __cplusplus
}
#endif
