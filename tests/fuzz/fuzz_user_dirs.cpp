// The pictures folder is read from a file the desktop writes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/vrel_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made once and shared by all inputs. If mkdtemp fails, dir stays empty and the next input
    // tries again.
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/fuzz_user_dirs_XXXXXX";
        if (!mkdtemp(tmpl))
            return 0;
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // A fixed home keeps results independent of the account that runs this.
        setenv("HOME", "/home/fuzz", 1);
        atexit([] {
            // The file must go first, because rmdir refuses a folder that still has entries.
            unlink((dir + "/user-dirs.dirs").c_str());
            rmdir(dir.c_str());
        });
    }
    std::string file = dir + "/user-dirs.dirs";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    // The same file is read into a short and a long buffer, to cover paths that fit only one.
    char out[64];
    vrel_platform_pictures_dir(out, sizeof out);
    char big[4096];
    vrel_platform_pictures_dir(big, sizeof big);
    return 0;
}
