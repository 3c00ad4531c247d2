/* TIFF directory reader: every offset and length is checked against the
   stream before an entry is accepted, so readers never leave the buffer. */
#include "orv_tiff.h"

#include "orv_log.h"
#include "orv_str.h"

namespace {

// Decodes numbers of either byte order and turns one directory of a TIFF stream into a table of
// entries that record where their values lie. orv_tiff_parse takes the directory position from the
// stream header and hands over to orv_tiff_parse_ifd, which validates and builds the table. The
// getters look a tag up through orv_tiff_find and decode its values on demand. Parsing copies no
// values, so the getters read the caller's buffer again and rely on the ranges accepted earlier.
uint16_t rd16(const uint8_t *p, int be)
{
    return be ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}

// Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
// run into the sign bit.
uint32_t rd32(const uint8_t *p, int be)
{
    return be ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
              : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

uint64_t rd64(const uint8_t *p, int be)
{
    uint64_t a = rd32(p, be), b = rd32(p + 4, be);
    return be ? a << 32 | b : b << 32 | a;
}

/* 0 little, 1 big, -1 not a byte-order mark. */
int byte_order(const uint8_t *data)
{
    if (data[0] == 'I' && data[1] == 'I')
        return 0;
    if (data[0] == 'M' && data[1] == 'M')
        return 1;
    return -1;
}

/* Bytes per value of a field type, 0 for an unknown type. */
unsigned type_size(uint16_t type)
{
    static const unsigned sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? sizes[type] : 0;
}

} // namespace

// Needs 8 bytes: the order mark at 0, the magic at 2 and the 32-bit directory position at 4.
extern "C" ORV_TIFF *orv_tiff_parse(const uint8_t *data, size_t size)
{
    ORV_ASSERT(data, nullptr);
    if (size < 8)
        return nullptr;
    int be = byte_order(data);
    if (be < 0)
        return nullptr;
    return orv_tiff_parse_ifd(data, size, rd32(data + 4, be));
}

extern "C" ORV_TIFF *orv_tiff_parse_ifd(const uint8_t *data, size_t size, uint64_t ifd_offset)
{
    ORV_ASSERT(data, nullptr);
    if (size < 8)
        return nullptr;
    ORV_TIFF *tiff;
    ORV_CALLOC(tiff, 1, ORV_TIFF);
    ORV_ASSERT(tiff, nullptr);
    tiff->data = data;
    tiff->size = size;
    int be = byte_order(data);
    // The subtraction cannot wrap since size is at least 8, and it leaves room for the two-byte
    // entry count read below.
    if (be < 0 || ifd_offset < 8 || ifd_offset > size - 2) {
        free(tiff);
        return nullptr;
    }
    tiff->big_endian = be;
    tiff->magic = rd16(data + 2, be);
    uint64_t n = rd16(data + ifd_offset, be);
    // Each entry takes 12 bytes after the count, so one entry at offset 8 needs a stream of at
    // least 22 bytes.
    if (n < 1 || n > 4096 || size < ifd_offset + 2 + 12 * n) {
        free(tiff);
        return nullptr;
    }
    ORV_CALLOC(tiff->entries, n, ORV_TIFF_ENTRY);
    if (!tiff->entries) {
        free(tiff);
        return nullptr;
    }
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t *e = data + ifd_offset + 2 + 12 * i;
        uint16_t tag = rd16(e, be), type = rd16(e + 2, be);
        uint32_t count = rd32(e + 4, be);
        unsigned vsize = type_size(type);
        // Unusable entries are skipped, not fatal, so nb_entries may end below n, even at 0.
        // Dividing avoids overflow: with 100 bytes and 8-byte values, 100 / 8 = 12, so a count of
        // 13 is refused.
        if (vsize == 0 || count == 0 || size / vsize < count)
            continue;
        uint64_t bytes = (uint64_t)count * vsize; /* <= size, no overflow */
        uint64_t offset;
        // Up to four bytes sit in the entry's own value field: two 16-bit values (4 bytes) are
        // inline, three (6 bytes) lie at the stored offset.
        if (bytes <= 4) {
            offset = ifd_offset + 2 + 12 * i + 8;
        } else {
            offset = rd32(e + 8, be);
            if (offset > size || size - offset < bytes)
                continue;
        }
        ORV_TIFF_ENTRY *out = &tiff->entries[tiff->nb_entries++];
        out->tag = tag;
        out->type = type;
        out->count = count;
        out->offset = offset;
    }
    return tiff;
}

extern "C" void orv_tiff_free(ORV_TIFF **tiff)
{
    if (!tiff || !*tiff)
        return;
    free((*tiff)->entries);
    free(*tiff);
    *tiff = nullptr;
}

// Entries keep directory order, so the first of duplicate tags wins. The result points into the
// table and dies with orv_tiff_free.
extern "C" const ORV_TIFF_ENTRY *orv_tiff_find(const ORV_TIFF *tiff, uint16_t tag)
{
    ORV_ASSERT(tiff, nullptr);
    for (uint64_t i = 0; i < tiff->nb_entries; i++)
        if (tiff->entries[i].tag == tag)
            return &tiff->entries[i];
    return nullptr;
}

extern "C" uint32_t orv_tiff_count(const ORV_TIFF *tiff, uint16_t tag)
{
    const ORV_TIFF_ENTRY *e = orv_tiff_find(tiff, tag);
    return e ? e->count : 0;
}

// Returns how many values were written, at most capacity; orv_tiff_count gives the full number.
// Types 2 and 7 yield 0, and a fraction with a zero denominator becomes 0.
extern "C" size_t orv_tiff_get_doubles(const ORV_TIFF *tiff, uint16_t tag, double *out, size_t capacity)
{
    ORV_ASSERT(tiff, 0);
    ORV_ASSERT(out, 0);
    const ORV_TIFF_ENTRY *e = orv_tiff_find(tiff, tag);
    if (!e || e->type == 2 || e->type == 7)
        return 0;
    size_t n = capacity < e->count ? capacity : e->count;
    unsigned vsize = type_size(e->type);
    int be = tiff->big_endian;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = tiff->data + e->offset + i * vsize;
        double v = 0;
        switch (e->type) {
        case 1: v = p[0]; break;
        case 3: v = rd16(p, be); break;
        case 4: v = rd32(p, be); break;
        case 5: {
            uint32_t num = rd32(p, be), den = rd32(p + 4, be);
            v = den ? (double)num / den : 0;
            break;
        }
        case 6: v = (int8_t)p[0]; break;
        case 8: v = (int16_t)rd16(p, be); break;
        case 9: v = (int32_t)rd32(p, be); break;
        case 10: {
            int32_t num = (int32_t)rd32(p, be), den = (int32_t)rd32(p + 4, be);
            v = den ? (double)num / den : 0;
            break;
        }
        case 11: {
            uint32_t bits = rd32(p, be);
            float f;
            // Copying the bits reinterprets them as a float; a cast would convert the integer's
            // value instead.
            memcpy(&f, &bits, 4);
            v = f;
            break;
        }
        case 12: {
            uint64_t bits = rd64(p, be);
            memcpy(&v, &bits, 8);
            break;
        }
        }
        out[i] = v;
    }
    return n;
}

extern "C" int orv_tiff_get_ascii(const ORV_TIFF *tiff, uint16_t tag, char *out, size_t out_size)
{
    ORV_ASSERT(out, -1);
    if (out_size == 0)
        return -1;
    // Set before the remaining checks, so a missing tag or wrong type still leaves an empty string
    // beside the -1.
    out[0] = 0;
    ORV_ASSERT(tiff, -1);
    const ORV_TIFF_ENTRY *e = orv_tiff_find(tiff, tag);
    if (!e || e->type != 2)
        return -1;
    size_t n = e->count < out_size - 1 ? e->count : out_size - 1;
    const uint8_t *src = tiff->data + e->offset;
    size_t i = 0;
    for (; i < n && src[i]; i++)
        out[i] = (char)src[i];
    out[i] = 0;
    // A text longer than the room loses its last character whole, not in part.
    if (i == n && n < e->count && src[n])
        out[orv_str_utf8_cut(out, (int)n)] = 0;
    return 0;
}
