// Looks for a profile in the input as a buffer, and a TIFF also as a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "orv_icc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *icc = nullptr;
    size_t len = 0;
    if (data && orv_icc_from_buffer(data, size, &icc, &len) == 1)
        free(icc);
    // Only TIFFs take a path of their own when read from a file.
    if (size < 2 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return 0;
    static const std::string path = [] {
        char tmpl[] = "/tmp/vrel-fuzz-icc-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    icc = nullptr;
    if (orv_icc_from_file(path.c_str(), &icc, &len) == 1)
        free(icc);
    unlink(path.c_str());
    return 0;
}
