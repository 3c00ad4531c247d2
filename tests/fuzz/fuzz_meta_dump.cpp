// The metadata dump of one file: directory listing with every value format,
// and the XMP listing. Seeds are copies of the raw-tag reader's seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "meta/meta_dump.h"

static std::string scratch()
{
    char tmpl[] = "/tmp/vrel-fuzz-dump-XXXXXX.jpg";
    int fd = mkstemps(tmpl, 4);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = scratch();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    META_DUMP dump;
    meta_dump_read(path.c_str(), &dump);
    meta_dump_free(&dump);
    unlink(path.c_str());
    return 0;
}
