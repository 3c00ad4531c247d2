/* The TIFF writer: one little-endian image in one strip, optionally one
   Deflate stream with the horizontal predictor, compressed on every core. */
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "export/export_deflate.h"
#include "export/export_write.h"
#include "orv_log.h"

namespace {

// Writes an image as a TIFF: header, directory, a fixed value block, a text pool, an optional
// colour profile and then the pixels as one strip. write_tiff gathers the directory entries, sorts
// them, works out the offsets and writes everything ahead of the strip. write_strip then sends the
// rows through strip_row and strip_put, directly or by way of export_deflate_rows. The strip's
// length is known only afterwards, so it is patched into the directory at the end, which needs a
// seekable file that starts at offset 0.
enum { T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7 };

// The bytes of the values too long for an entry, at fixed places: three 16-bit depths at 0, two
// rationals at 6 and 14, three 16-bit sample formats at 22, so 6 + 8 + 8 + 6 = 28.
const size_t VALUE_BLOCK = 28;
const size_t POOL_LIMIT = 2080;

// Entries are collected before any offset is known. `where` tells the loop in write_tiff what to
// add to `value`, or what to use in its place, once the layout stands.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;           /* a number, or an offset filled once the layout is known */
    const char *text;         /* a text entry's value, or null */
    int where;                /* 0 value, 1 value block + value, 2 pool + value, 3 profile, 4 strip, 5 inline text */
};

// Bytes are placed one by one, so the result is little-endian on any host; 72 through put32 gives
// 48 00 00 00 in hex.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Rounds up to an even size, 5 to 6 while 6 stays, because TIFF wants values to begin on even
// offsets.
size_t padded(size_t n)
{
    return n + (n & 1);
}

/* Texts in the order they are tried; each is present when not empty and its
   pool room still fits, later ones tried all the same. */
void add_texts(std::vector<Entry> &list, std::vector<uint8_t> &pool, const EXPORT_META *meta, char *when)
{
    if (!meta)
        return;
    const METADATA *m = &meta->metadata;
    const struct {
        uint16_t tag;
        const char *text;
    } texts[5] = {
        {270, m->caption[0] ? m->caption : m->title},
        {305, export_meta_software()},
        {306, export_meta_exif_time(meta->capture_time, when) == 0 ? when : ""},
        {315, m->artist},
        {33432, m->copyright},
    };
    for (const auto &t : texts) {
        // The count includes the terminator, so an empty text has n = 1 and is skipped. "Bob" has
        // n = 4 and fits into the entry itself; "Anna" has 5 and takes 6 bytes of the pool.
        size_t n = strlen(t.text) + 1;
        if (n == 1)
            continue;
        if (n <= 4) {
            // Keeps a pointer and no copy, so the metadata and the caller's `when` buffer must
            // live until the directory has been filled.
            list.push_back({t.tag, T_ASCII, (uint32_t)n, 0, t.text, 5});
            continue;
        }
        if (pool.size() + padded(n) > POOL_LIMIT)
            continue;
        // The pool's size before the insertion is the offset of this text; write_tiff adds the
        // start of the pool later.
        list.push_back({t.tag, T_ASCII, (uint32_t)n, (uint32_t)pool.size(), nullptr, 2});
        pool.insert(pool.end(), t.text, t.text + n);
        if (n & 1)
            pool.push_back(0);
    }
}

bool put(FILE *f, const void *p, size_t n)
{
    return n == 0 || fwrite(p, 1, n, f) == n;
}

/* Each sample minus the same channel of the previous pixel, from the end of
   the row back, so every difference reads an untouched neighbour. */
template <typename T>
void difference(T *row, size_t samples)
{
    // Stops after index 3, so the first pixel keeps its full values. Reds of 10, 12, 15 become 10,
    // 2, 3, and a negative difference wraps: 5 - 7 is stored as 254 in 8 bits.
    for (size_t i = samples; i-- > 3;)
        row[i] = (T)(row[i] - row[i - 3]);
}

// The state both callbacks get through their `user` pointer. strip_row only reads it; strip_put
// adds to `written`, which ends up as the strip's length.
struct StripRows {
    const PIPE_IMAGE *image;
    const EXPORT_ENCODING *enc;
    int bits;
    bool predictor;
    FILE *f;
    long long written;
};

/* Row `y` as the strip holds it: encoded, then differenced when asked. */
const unsigned char *strip_row(void *user, uint32_t y, int, unsigned char *row)
{
    const StripRows *s = (const StripRows *)user;
    const size_t samples = (size_t)s->image->width * 3;
    // Float samples go out as they lie in the image, so the result points into it and `row` stays
    // unused. Callers must use the returned pointer, not their own buffer.
    if (s->bits == 32)
        return (const unsigned char *)(s->image->rgb + (size_t)y * samples);
    if (s->bits == 16)
        encode_row_16(s->image, s->enc, (int)y, (unsigned short *)row);
    else
        encode_row_8(s->image, s->enc, (int)y, row);
    if (s->predictor && s->bits == 16)
        difference((uint16_t *)row, samples);
    else if (s->predictor && s->bits == 8)
        difference(row, samples);
    return row;
}

// Returns 1 or 0 to suit the deflate callback; the raw loop in write_strip relies on the same
// result. Bytes are counted only after the whole block has been written.
int strip_put(void *user, const unsigned char *bytes, size_t n)
{
    StripRows *s = (StripRows *)user;
    if (!put(s->f, bytes, n))
        return 0;
    s->written += (long long)n;
    return 1;
}

/* The strip, raw row by row or as one Deflate stream compressed on every
   core; the bytes written, -2 out of memory, or -1. */
long long write_strip(const PIPE_IMAGE *image, FILE *f, const char *path, int bits, bool zip, bool predictor,
                      const EXPORT_ENCODING *enc, unsigned char *row)
{
    const size_t row_bytes = (size_t)image->width * 3 * (size_t)(bits / 8);
    StripRows rows = {image, enc, bits, predictor, f, 0};
    if (zip) {
        EXPORT_DEFLATE job = {image->height, row_bytes,           row_bytes, Z_DEFAULT_COMPRESSION,
                              Z_DEFAULT_STRATEGY, strip_row, strip_put, &rows};
        const int rc = export_deflate_rows(&job);
        if (rc == EXPORT_DEFLATE_ESTART)
            orv_log(LOG_ERR, "cannot start the deflate stream for %s", path);
        else if (rc == EXPORT_DEFLATE_EWRITE)
            orv_log(LOG_ERR, "cannot write %s, is the disk full?", path);
        // Running out of memory is kept apart as -2, so that write_tiff can report it as
        // EXPORT_ENOMEM and not as a write error.
        return rc == EXPORT_DEFLATE_OK ? rows.written : rc == EXPORT_DEFLATE_ENOMEM ? -2 : -1;
    }
    for (uint32_t y = 0; y < image->height; y++) {
        if (!strip_put(&rows, strip_row(&rows, y, 0, row), row_bytes)) {
            orv_log(LOG_ERR, "cannot write %s, is the disk full?", path);
            return -1;
        }
    }
    return rows.written;
}

} // namespace

extern "C" int write_tiff(const PIPE_IMAGE *image, FILE *f, const char *path, int bits, int deflate, int predictor,
                          const EXPORT_META *meta, const EXPORT_ENCODING *enc)
{
    if (!image || !image->rgb || !f || !path || !enc || (bits != 8 && bits != 16 && bits != 32))
        return EXPORT_EARG;
    const bool zip = deflate != 0;
    // The predictor needs compression and integer samples; strip_row and the directory both take
    // this one decision, so they can't disagree.
    const bool diff = zip && predictor && bits != 32;
    const bool profile = bits != 32 && enc->icc && enc->icc_size > 0;
    char when[20];
    std::vector<uint8_t> pool;
    // In entries whose last field is 1, the number before the null is an offset into the value
    // block: 0, 6 and 14 here, 22 for the float format. The zero under 279 is a placeholder for
    // the strip length.
    std::vector<Entry> list = {
        {256, T_LONG, 1, image->width, nullptr, 0},
        {257, T_LONG, 1, image->height, nullptr, 0},
        {258, T_SHORT, 3, 0, nullptr, 1},
        {259, T_SHORT, 1, zip ? 8u : 1u, nullptr, 0},
        {262, T_SHORT, 1, 2, nullptr, 0},
        {273, T_LONG, 1, 0, nullptr, 4},
        {277, T_SHORT, 1, 3, nullptr, 0},
        {278, T_LONG, 1, image->height, nullptr, 0},
        {279, T_LONG, 1, 0, nullptr, 0},
        {282, T_RATIONAL, 1, 6, nullptr, 1},
        {283, T_RATIONAL, 1, 14, nullptr, 1},
        {284, T_SHORT, 1, 1, nullptr, 0},
        {296, T_SHORT, 1, 2, nullptr, 0},
    };
    // Readers warn about a predictor on an uncompressed strip.
    if (zip)
        list.push_back({317, T_SHORT, 1, diff ? 2u : 1u, nullptr, 0});
    if (bits == 32)
        list.push_back({339, T_SHORT, 3, 22, nullptr, 1});
    if (profile)
        list.push_back({34675, T_UNDEFINED, (uint32_t)enc->icc_size, 0, nullptr, 3});
    add_texts(list, pool, meta, when);
    // TIFF requires ascending tags, while the optional entries were appended at the end. Sorting
    // has to come before the loop below, which derives file positions from the index.
    std::stable_sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });

    const size_t n = list.size();
    // 8 bytes of header, 2 for the entry count, 12 per entry and 4 for the next directory's
    // offset, which stays 0 as there is none. With 13 entries and neither texts nor profile, the
    // value block starts at 170 and the strip at 198.
    const size_t value_at = 8 + 2 + 12 * n + 4;
    const size_t pool_at = value_at + VALUE_BLOCK;
    const size_t icc_at = pool_at + pool.size();
    const size_t strip_at = icc_at + (profile ? padded(enc->icc_size) : 0);

    // Ends where the profile begins, since the profile is written straight from `enc` and not
    // copied in here.
    std::vector<uint8_t> head(strip_at - (profile ? padded(enc->icc_size) : 0), 0);
    memcpy(head.data(), "II", 2);
    put16(&head[2], 42);
    put32(&head[4], 8);
    put16(&head[8], (uint32_t)n);
    size_t strip_count_at = 0;
    for (size_t k = 0; k < n; k++) {
        const Entry &e = list[k];
        uint8_t *p = &head[10 + 12 * k];
        put16(p, e.tag);
        put16(p + 2, e.type);
        put32(p + 4, e.count);
        switch (e.where) {
        case 1: put32(p + 8, (uint32_t)(value_at + e.value)); break;
        case 2: put32(p + 8, (uint32_t)(pool_at + e.value)); break;
        case 3: put32(p + 8, (uint32_t)icc_at); break;
        case 4: put32(p + 8, (uint32_t)strip_at); break;
        case 5: memcpy(p + 8, e.text, e.count); break;
        default:
            if (e.type == T_SHORT && e.count == 1)
                put16(p + 8, e.value);
            else
                put32(p + 8, e.value);
        }
        // Remembers where the value of this entry lies in the file. As the ninth entry (k = 8) it
        // is at 10 + 96 + 8 = 114.
        if (e.tag == 279)
            strip_count_at = 10 + 12 * k + 8;
    }
    // Fills the places the entries point to. The three sample formats are written at every depth,
    // though an entry refers to them only at 32 bits.
    uint8_t *v = &head[value_at];
    for (int i = 0; i < 3; i++) {
        put16(v + 2 * i, (uint32_t)bits);
        put16(v + 22 + 2 * i, 3);
    }
    put32(v + 6, 72);
    put32(v + 10, 1);
    put32(v + 14, 72);
    put32(v + 18, 1);
    // With an empty pool and no texts, pool_at equals the size of `head`, so indexing there would
    // be out of range.
    if (!pool.empty())
        memcpy(&head[pool_at], pool.data(), pool.size());

    static const uint8_t zero = 0;
    // An odd-sized profile is followed by one zero byte, because strip_at was computed from its
    // padded size.
    if (!put(f, head.data(), head.size()) || (profile && !put(f, enc->icc, enc->icc_size)) ||
        (profile && (enc->icc_size & 1) && !put(f, &zero, 1))) {
        orv_log(LOG_ERR, "cannot write the TIFF header of %s", path);
        return EXPORT_EWRITE;
    }

    unsigned char *row = nullptr;
    ORV_CALLOC(row, (size_t)image->width * 3 * (size_t)(bits / 8), unsigned char);
    if (!row)
        return EXPORT_ENOMEM;
    long long written = write_strip(image, f, path, bits, zip, diff, enc, row);
    free(row);
    if (written < 0)
        return written == -2 ? EXPORT_ENOMEM : EXPORT_EWRITE;
    uint8_t count[4];
    put32(count, (uint32_t)written);
    // Goes back to put the real length over the placeholder. The file position is left inside the
    // directory, and closing the file is up to the caller.
    if (fseek(f, (long)strip_count_at, SEEK_SET) != 0 || !put(f, count, 4)) {
        orv_log(LOG_ERR, "cannot write the strip size of %s", path);
        return EXPORT_EWRITE;
    }
    return EXPORT_OK;
}
