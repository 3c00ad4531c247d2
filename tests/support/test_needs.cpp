/*
 * Answers two questions about the machine: whether the CI variable is set to something other than
 * 0 or false, and whether a program can be found on PATH.
 */
#include "test_needs.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool vrel_test_on_ci()
{
    const char *ci = getenv("CI");
    return ci && *ci && strcmp(ci, "0") != 0 && strcmp(ci, "false") != 0;
}

bool vrel_tool_installed(const char *program)
{
    const char *path = getenv("PATH");
    if (!program || !*program || !path)
        return false;
    std::string all(path);
    // The <= lets a trailing colon count as an empty last entry, which stands for the current
    // folder: "/bin:" also tries "./program".
    for (size_t start = 0; start <= all.size();) {
        size_t colon = all.find(':', start);
        std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}
