/* Kept copies of refused files beside them. */
#include "platform/vrel_refused.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

#include "orv_files.h"
#include "orv_log.h"

namespace {

// Enough for a user who keeps starting the program on a broken file; past it
// something is wrong with the folder, not the file.
constexpr int MAX_KEPT = 100;

bool name_taken(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

std::string kept_name(const char *path, int n)
{
    return n == 1 ? std::string(path) + ".bad" : std::string(path) + ".bad-" + std::to_string(n);
}

} // namespace

extern "C" int vrel_keep_refused(const char *area, const char *path, char *kept, size_t kept_size)
{
    ORV_ASSERT(path, 0);
    if (!area)
        area = "files";
    if (kept && kept_size)
        kept[0] = '\0';
    for (int n = 1; n <= MAX_KEPT; n++) {
        std::string target = kept_name(path, n);
        bool reused = false;
        if (name_taken(target)) {
            if (!orv_file_same_content(path, target.c_str()))
                continue;
            reused = true;
        } else if (!orv_file_copy_verified(path, target.c_str(), nullptr)) {
            // Someone may have taken the name meanwhile: try the next one.
            if (name_taken(target))
                continue;
            break;
        }
        if (kept && kept_size)
            snprintf(kept, kept_size, "%s", target.c_str());
        if (reused)
            orv_log(LOG_WARNING, "%s: %s cannot be used; it is already kept as %s", area, path, target.c_str());
        else
            orv_log(LOG_WARNING, "%s: %s cannot be used; its bytes are kept as %s", area, path, target.c_str());
        return 1;
    }
    orv_log(LOG_ERR, "%s: %s cannot be used and no copy of it could be kept", area, path);
    return 0;
}
