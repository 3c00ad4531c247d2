// Decodes the input as a thumbnail cache entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cache/thumb_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t w = 0, h = 0;
    unsigned char *rgba = nullptr;
    if (_thumb_cache_decode(data, size, &w, &h, &rgba) == 0) {
        // Touch the last byte so a short buffer shows under the sanitizers.
        volatile unsigned char last = rgba[(size_t)w * h * 4 - 1];
        (void)last;
        free(rgba);
    }
    return 0;
}
