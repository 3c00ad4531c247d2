// Treats the input as an archive: finds its first member and reads it into
// memory. Extraction to a file unpacks the same way but syncs the file,
// which would slow every run to the disk's pace.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "orv_zip.h"

static std::string scratch()
{
    char tmpl[] = "/tmp/vrel-fuzz-zip-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string archive = scratch();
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
        if (orv_zip_read(archive.c_str(), name, 1 << 20, &block, &len) == 0)
            free(block);
    }
    unlink(archive.c_str());
    return 0;
}
