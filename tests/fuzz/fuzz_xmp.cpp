// XMP packets come embedded in photographs and beside them.
#include <cstdint>
#include <cstdlib>

#include "meta/xmp_sidecar.h"

// Ignores each listed row; the listing is run only for its walk through the packet.
static void row(const char *, const char *, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    METADATA m;
    // Defaults come first, so m is filled even when the packet gives nothing.
    metadata_defaults(&m);
    int rating, label;
    xmp_parse((const char *)data, size, &m, &rating, &label);
    xmp_list((const char *)data, size, row, nullptr);
    metadata_add_keyword(&m, "Places|France");
    XMP_SIDECAR_FIELDS f = {&m, 3, 2};
    char *out = nullptr;
    // out is freed here only when the merge returns 0.
    if (xmp_sidecar_merge((const char *)data, size, &f, &out, nullptr) == 0)
        free(out);
    return 0;
}
