// Parses the first directory and, as callers do, the directory a LONG tag
// points at, then reads every entry both ways.
#include <cstddef>
#include <cstdint>

#include "orv_tiff.h"

static void read_all(const ORV_TIFF *t)
{
    double values[64];
    char text[64];
    for (uint64_t i = 0; i < t->nb_entries; i++) {
        orv_tiff_get_doubles(t, t->entries[i].tag, values, 64);
        orv_tiff_get_ascii(t, t->entries[i].tag, text, sizeof text);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data)
        return 0;
    ORV_TIFF *t = orv_tiff_parse(data, size);
    if (!t)
        return 0;
    read_all(t);
    double exif = 0;
    // A pointer tag read as a double must be range-checked before it becomes an offset.
    if (orv_tiff_get_doubles(t, 34665, &exif, 1) == 1 && exif >= 0 && exif < 4294967296.0) {
        ORV_TIFF *sub = orv_tiff_parse_ifd(data, size, (uint64_t)exif);
        if (sub)
            read_all(sub);
        orv_tiff_free(&sub);
    }
    orv_tiff_free(&t);
    return 0;
}
