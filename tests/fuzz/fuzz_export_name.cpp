// Name patterns come from output presets that other people write: whatever
// the pattern, the expansion stays inside its buffer and is one file name,
// never a path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/export_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RAW_IMAGE *photo = [] {
        RAW_IMAGE *p = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
        strcpy(p->name, "IMG_0042.CR3");
        strcpy(p->path, "/photos/a:b\\Paris/IMG_0042.CR3");
        strcpy(p->lens, "EF 70-200mm f/2.8L <IS>");
        strcpy(p->model, "EOS|R5");
        p->iso = 100;
        p->aperture = 2.8f;
        p->shutter = 0.004f;
        p->focal = 200;
        p->timestamp = 1789826732;
        return p;
    }();
    if (size == 0)
        return 0;
    // The first byte picks the output size, the rest is the pattern.
    size_t out_size = data[0];
    std::vector<char> pattern(data + 1, data + size);
    pattern.push_back('\0');
    std::vector<char> out(out_size + 1, '\x7f');
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, photo, 7);
    info.total = 12;
    info.rating = 4;
    if (export_expand_name_info(pattern.data(), &info, out.data(), out_size) != 0)
        return 0;
    size_t n = strnlen(out.data(), out_size);
    if (n == 0 || n >= out_size || out[out_size] != '\x7f')
        abort();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)out[i];
        if (c < 32 || strchr("\"*/:<>?\\|", c))
            abort();
    }
    return 0;
}
