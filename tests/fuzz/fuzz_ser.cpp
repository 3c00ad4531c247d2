// The SER reader on one file: the header alone, then the file opened as a
// frame source, its first frame developed and its last read as a mosaic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "stack/stack_ser.h"

static std::string scratch()
{
    char tmpl[] = "/tmp/vrel-fuzz-ser-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = scratch();
    STACK_SER_HEADER header;
    if (stack_ser_parse_header(data, size, &header))
        stack_ser_layout_ok(&header);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    int code = 0;
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, &code);
    if (src) {
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        stack_source_read_with(src, 0, &img, &raw);
        pipe_image_free(&img);
        raw_image_free(&raw);
        stack_source_read_raw(src, stack_source_count(src) - 1, &raw);
        raw_image_free(&raw);
        stack_source_free(&src);
    }
    unlink(path.c_str());
    return 0;
}
