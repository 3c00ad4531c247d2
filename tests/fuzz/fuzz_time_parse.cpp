// Date texts come from outside files (FITS headers) and servers: the parsers
// must refuse garbage without reading past the given length, and whatever
// they accept must write back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orv_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy without terminator, so an overread is caught.
    std::vector<char> text(data, data + size);
    const char *p = text.empty() ? "" : text.data();
    char buf[64];
    int64_t t = 0, back = 0;
    if (orv_time_parse_http_date(p, size, &t)) {
        if (!orv_time_http_date(t, buf, sizeof buf) || strlen(buf) != size || memcmp(buf, p, size))
            abort();
    }
    if (orv_time_parse_rfc3339(p, size, &t)) {
        if (!orv_time_rfc3339(t, 0, buf, sizeof buf) ||
            !orv_time_parse_rfc3339(buf, strlen(buf), &back) || back != t)
            abort();
    }
    if (size >= 8) {
        int64_t any;
        memcpy(&any, data, 8);
        ORV_CIVIL c;
        if (_civil_of(any, 0, &c)) {
            if (!_civil_to_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &back) ||
                back != any)
                abort();
        }
    }
    return 0;
}
