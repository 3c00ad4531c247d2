/* What a batch over several photographs could not do, in one wording. */
#include "app/batch_text.h"

#include <stdio.h>
#include <string.h>

#include "orv_str.h"

namespace {

// Bytes of a name kept before its reason: a 255-byte name would push the reason off the status line.
constexpr int NAME_MOST = 60;

const char *or_empty(const char *text)
{
    return text ? text : "";
}

} // namespace

extern "C" int batch_text_failed(char *out, size_t size, const char *lead, int done, int total, const char *name,
                                 const char *reason)
{
    if (!out || size == 0)
        return -1;
    name = or_empty(name);
    const int keep = orv_str_utf8_cut(name, NAME_MOST);
    const bool cut = name[keep] != '\0';
    snprintf(out, size, "%s %d of %d, %d failed. %.*s%s: %s", or_empty(lead), done, total, total - done, keep, name,
             cut ? "…" : "", or_empty(reason));
    return 0;
}

extern "C" void batch_failures_clear(BATCH_FAILURES *failures)
{
    if (failures)
        *failures = BATCH_FAILURES{};
}

extern "C" void batch_failures_add(BATCH_FAILURES *failures, const char *path, const char *reason)
{
    if (!failures || failures->count++ > 0)
        return;
    path = or_empty(path);
    const char *slash = strrchr(path, '/');
    orv_str_utf8_copy(failures->first_name, sizeof failures->first_name, slash ? slash + 1 : path);
    orv_str_utf8_copy(failures->first_reason, sizeof failures->first_reason, or_empty(reason));
}

extern "C" int batch_failures_text(const BATCH_FAILURES *failures, const char *lead, int done, char *out, size_t size)
{
    if (!failures || failures->count <= 0 || !out || size == 0)
        return 0;
    batch_text_failed(out, size, lead, done, done + failures->count, failures->first_name, failures->first_reason);
    return 1;
}
