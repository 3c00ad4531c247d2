// Treats the input as an archive: finds its first member, reads it into
// memory and, when that works, extracts it to a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "orv_zip.h"

static std::string scratch(const char *what)
{
    char tmpl[] = "/tmp/vrel-fuzz-zip-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return std::string(tmpl) + what;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string archive = scratch(".zip"), out = scratch(".out");
    FILE *f = fopen(archive.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    char name[256];
    if (orv_zip_find_ending(archive.c_str(), "", name, sizeof name) == 0) {
        void *block = nullptr;
        size_t len = 0;
        if (orv_zip_read(archive.c_str(), name, 1 << 20, &block, &len) == 0) {
            free(block);
            orv_zip_extract(archive.c_str(), name, out.c_str());
            unlink(out.c_str());
        }
    }
    unlink(archive.c_str());
    return 0;
}
