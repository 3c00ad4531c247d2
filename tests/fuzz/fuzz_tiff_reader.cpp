// The strip TIFF picture reader on arbitrary bytes, and its LZW decoder alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "raw/img_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data || size == 0)
        return 0;
    static uint8_t out[1 << 16];
    tiff_lzw(data, size, out, size % sizeof out);
    FILE *f = fmemopen((void *)data, size, "rb");
    if (!f)
        return 0;
    TIFF_INFO info;
    int code = tiff_read_directory(f, &info, nullptr);
    // Big pictures only cost time and memory here: the size checks are the
    // same for small ones.
    bool small = code == 0 && (uint64_t)info.width * info.height <= (1u << 20);
    tiff_info_free(&info);
    if (small) {
        PIPE_IMAGE *img = read_tiff(f, "fuzz.tif", &code, nullptr);
        pipe_image_free(&img);
    }
    fclose(f);
    return 0;
}
