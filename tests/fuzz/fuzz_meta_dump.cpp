// The metadata dump's directory listing with every value format, on every
// input; the whole dump of a file (which also opens it with the RAW decoder,
// slow under the sanitizers) on every 64th. Seeds are copies of the raw-tag
// reader's seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    // One row store for every run: the full-size block per input would cost
    // more than the parsing under the sanitizers.
    static META_DUMP_ROW *rows = (META_DUMP_ROW *)calloc(META_DUMP_MAX_ROWS, sizeof(META_DUMP_ROW));
    META_DUMP dump = {rows, 0, 0};
    if (rows)
        _meta_dump_directories(data, size, &dump);

    static unsigned runs = 0;
    if (runs++ % 64 != 0)
        return 0;
    static const std::string path = scratch();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    dump = {};
    meta_dump_read(path.c_str(), &dump);
    meta_dump_free(&dump);
    unlink(path.c_str());
    return 0;
}
