/* ICC profile extraction. Every container walk checks each length against
   the bytes actually held before looking inside. */
#include "orv_icc.h"

#include <zlib.h>

#include "orv_files.h"
#include "orv_log.h"
#include "orv_tiff.h"

namespace {

// Finds the embedded ICC profile in image bytes or in a file and returns a malloc'd copy that has
// passed orv_icc_is_profile. extract picks a container walker by signature; the walkers answer 1
// for a profile, 0 for none, -1 for an error, or MORE when the bytes ran out first.
// orv_icc_from_buffer turns MORE into 0, while orv_icc_from_file reads a larger prefix and scans
// again from the start. A TIFF on disk bypasses that loop and is searched by seeking.
const size_t ICC_MIN = 132;
const size_t ICC_MAX = 16777216;
const size_t FILE_FIRST = 262144;
const size_t FILE_MAX = 17825792;
const int MORE = 2; /* not in the bytes given; more of the file could hold it */
const uint16_t TAG_ICC = 34675;

// The casts come before the shifts, because a byte promoted to int and shifted by 24 could reach
// the sign bit. Bytes 00 00 02 0C give 524.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t *p) { return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]; }

int hand_out(const uint8_t *p, size_t n, uint8_t **icc, size_t *icc_len)
{
    if (n < ICC_MIN || n > ICC_MAX || !orv_icc_is_profile(p, n)) {
        orv_log(LOG_ERR, "icc: an embedded profile of %zu bytes is not a valid profile", n);
        return -1;
    }
    uint8_t *copy = (uint8_t *)malloc(n);
    if (!copy)
        return -1;
    memcpy(copy, p, n);
    *icc = copy;
    *icc_len = n;
    return 1;
}

int from_jpeg(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    // Indexed by sequence number, which starts at 1 and fits in a byte, so slot 0 stays empty. The
    // pointers refer into data, and nothing is copied until the walk is over.
    const uint8_t *chunk[256] = {nullptr};
    size_t chunk_len[256] = {0};
    int announced = 0, found = 0;
    uint64_t total = 0;
    bool ran_out = false;
    size_t pos = 2;
    for (;;) {
        if (pos >= len) {
            ran_out = true;
            break;
        }
        if (data[pos] != 0xFF)
            break;
        while (pos < len && data[pos] == 0xFF)
            pos++;
        if (pos >= len) {
            ran_out = true;
            break;
        }
        uint8_t code = data[pos++];
        // End of image or start of scan: compressed data follows the scan header, so the walk from
        // segment to segment ends here.
        if (code == 0xD9 || code == 0xDA)
            break;
        // Restart markers and 0x01 carry no length field, so the next marker follows directly.
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01)
            continue;
        if (len - pos < 2) {
            ran_out = true;
            break;
        }
        size_t seg = (size_t)data[pos] << 8 | data[pos + 1];
        if (seg < 2)
            break;
        if (seg > len - pos) {
            ran_out = true;
            break;
        }
        const uint8_t *payload = data + pos + 2;
        // The 12 compared bytes include the string's terminating zero. With the 2 length bytes and
        // the two chunk numbers they make 16, so a segment of 65535 carries 65519 profile bytes.
        if (code == 0xE2 && seg >= 16 && memcmp(payload, "ICC_PROFILE", 12) == 0) {
            int seq = payload[12], count = payload[13];
            // Chunks may arrive in any order, but a repeated number or a changed count leaves no
            // single way to join them.
            if (seq == 0 || count == 0 || seq > count || (announced && count != announced) || chunk[seq]) {
                orv_log(LOG_ERR, "icc: JPEG profile chunks do not agree (%d found)", found);
                return -1;
            }
            announced = count;
            chunk[seq] = payload + 14;
            chunk_len[seq] = seg - 16;
            total += seg - 16;
            found++;
        }
        pos += seg;
    }
    if (found == 0)
        return ran_out ? MORE : 0;
    // Reading on helps only while chunks are missing; with the full set in hand, the early end of
    // the bytes does not matter.
    if (ran_out && found < announced)
        return MORE;
    if (total > ICC_MAX || found < announced) {
        orv_log(LOG_ERR, "icc: JPEG profile has %d of %d chunks", found, announced);
        return -1;
    }
    // malloc(0) may return null, which would look like a failed allocation, so a set of empty
    // chunks still asks for one byte.
    uint8_t *out = (uint8_t *)malloc(total ? (size_t)total : 1);
    if (!out)
        return -1;
    size_t at = 0;
    for (int s = 1; s <= announced; s++) {
        memcpy(out + at, chunk[s], chunk_len[s]);
        at += chunk_len[s];
    }
    if (at > 131 && orv_icc_is_profile(out, at)) {
        *icc = out;
        *icc_len = at;
        return 1;
    }
    free(out);
    orv_log(LOG_ERR, "icc: the JPEG's profile chunks do not make a profile");
    return -1;
}

/* Inflates a zlib stream into a growing buffer of at most ICC_MAX bytes. */
int inflate_profile(const uint8_t *src, size_t n, uint8_t **icc, size_t *icc_len)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return -1;
    // Doubling from 65536 reaches ICC_MAX exactly after eight steps, so the cap test below stops
    // growth right at the limit.
    size_t cap = 65536, used = 0;
    uint8_t *buf = (uint8_t *)malloc(cap);
    bool ok = false;
    zs.next_in = (Bytef *)src;
    zs.avail_in = (uInt)n;
    while (buf) {
        zs.next_out = buf + used;
        zs.avail_out = (uInt)(cap - used);
        int ret = inflate(&zs, Z_NO_FLUSH);
        used = cap - zs.avail_out;
        if (ret == Z_STREAM_END) {
            ok = orv_icc_is_profile(buf, used);
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible; the tests below decide whether to
        // grow the buffer or give up.
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            break;
        if (zs.avail_out == 0) {
            if (cap >= ICC_MAX)
                break;
            uint8_t *grown = (uint8_t *)realloc(buf, cap * 2);
            if (!grown) {
                inflateEnd(&zs);
                free(buf);
                return -1;
            }
            buf = grown;
            cap *= 2;
        } else if (zs.avail_in == 0) {
            break; /* input ended before the stream did */
        }
    }
    inflateEnd(&zs);
    if (!buf)
        return -1;
    if (!ok) {
        free(buf);
        orv_log(LOG_ERR, "icc: a PNG iCCP chunk that does not inflate to a profile");
        return -1;
    }
    *icc = buf;
    *icc_len = used;
    return 1;
}

int from_png(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    size_t pos = 8;
    // An empty chunk takes 12 bytes: length, type and checksum. A chunk is stepped over only after
    // its whole size was found to fit, so pos stays within len and the subtraction cannot wrap.
    while (len - pos >= 12) {
        size_t dlen = be32(data + pos);
        const uint8_t *type = data + pos + 4;
        if (dlen > len - pos - 8)
            return MORE;
        if (!memcmp(type, "IDAT", 4) || !memcmp(type, "IEND", 4))
            return 0;
        if (!memcmp(type, "iCCP", 4)) {
            const uint8_t *d = data + pos + 8;
            // The profile name takes 1 to 79 bytes plus a zero, so 80 bytes are enough to find its
            // end. One compression method byte follows, and the zlib stream starts at nlen + 2.
            size_t look = dlen < 80 ? dlen : 80;
            const uint8_t *nul = look ? (const uint8_t *)memchr(d, 0, look) : nullptr;
            size_t nlen = nul ? (size_t)(nul - d) : 0;
            if (dlen == 0 || !nul || nlen < 1 || nlen > 79 || dlen < nlen + 2 || d[nlen + 1] != 0) {
                orv_log(LOG_ERR, "icc: a PNG iCCP chunk with a broken header");
                return -1;
            }
            return inflate_profile(d + nlen + 2, dlen - nlen - 2, icc, icc_len);
        }
        if (dlen > len - pos - 12)
            break;
        pos += 12 + dlen;
    }
    return MORE;
}

int from_webp(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    size_t pos = 12;
    while (len - pos >= 8) {
        const uint8_t *code = data + pos;
        size_t size = le32(data + pos + 4);
        if (size > len - pos - 8)
            return MORE;
        if (!memcmp(code, "VP8 ", 4) || !memcmp(code, "VP8L", 4) || !memcmp(code, "ANIM", 4))
            return 0;
        if (!memcmp(code, "ICCP", 4))
            return hand_out(code + 8, size, icc, icc_len);
        // Chunk data is padded to an even length that the size field leaves out: size 5 advances 8
        // + 5 + 1 = 14 bytes.
        size_t step = 8 + size + (size & 1);
        if (step > len - pos)
            break;
        pos += step;
    }
    return MORE;
}

int from_tiff_buffer(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    ORV_TIFF *t = orv_tiff_parse(data, len);
    if (!t)
        return 0;
    const ORV_TIFF_ENTRY *e = orv_tiff_find(t, TAG_ICC);
    int r = 0;
    // Both accepted types have one-byte elements, so count is also the length in bytes.
    if (e && (e->type == 7 || e->type == 1))
        r = hand_out(data + e->offset, e->count, icc, icc_len);
    orv_tiff_free(&t);
    return r;
}

int extract(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    if (len < 4)
        return 0;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return from_jpeg(data, len, icc, icc_len);
    if (len < 8)
        return 0;
    static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!memcmp(data, png_sig, 8))
        return from_png(data, len, icc, icc_len);
    if (len >= 12 && !memcmp(data, "RIFF", 4) && !memcmp(data + 8, "WEBP", 4))
        return from_webp(data, len, icc, icc_len);
    if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))
        return from_tiff_buffer(data, len, icc, icc_len);
    return 0;
}

bool read_at(FILE *f, uint64_t offset, void *buf, size_t n)
{
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

/* The TIFF is searched in the file: its profile may lie anywhere in it. */
int from_tiff_file(FILE *f, uint8_t **icc, size_t *icc_len)
{
    uint8_t head[8];
    if (!read_at(f, 0, head, 8))
        return 0;
    bool be = head[0] == 'M';
    auto u16 = [be](const uint8_t *p) { return be ? (unsigned)(p[0] << 8 | p[1]) : (unsigned)(p[1] << 8 | p[0]); };
    auto u32 = [be](const uint8_t *p) { return be ? be32(p) : le32(p); };
    uint8_t cnt[2];
    if (!read_at(f, u32(head + 4), cnt, 2))
        return 0;
    unsigned n = u16(cnt);
    if (n < 1 || n > 4096)
        return 0;
    uint8_t e[12];
    // Entries are read in sequence from where the count ended, so nothing may move the file
    // position until the profile tag is found.
    for (unsigned i = 0; i < n; i++) {
        if (fread(e, 1, 12, f) != 12)
            return 0;
        if (u16(e) != TAG_ICC)
            continue;
        unsigned type = u16(e + 2);
        size_t count = u32(e + 4);
        uint8_t *buf = nullptr;
        // Data of ICC_MIN bytes or more cannot fit in the entry's four-byte value field, so that
        // field holds a file offset.
        if ((type == 7 || type == 1) && count >= ICC_MIN && count <= ICC_MAX) {
            buf = (uint8_t *)malloc(count);
            if (!buf)
                return -1;
            if (read_at(f, u32(e + 8), buf, count) && orv_icc_is_profile(buf, count)) {
                *icc = buf;
                *icc_len = count;
                return 1;
            }
        }
        free(buf);
        orv_log(LOG_ERR, "icc: the TIFF's profile tag does not hold a profile");
        return -1;
    }
    return 0;
}

} // namespace

// The first four bytes declare the profile's size, big-endian. It may be below len, so trailing
// bytes are accepted, but not above it. The ICC_MIN test also keeps the read at offset 36 inside
// the data.
extern "C" int orv_icc_is_profile(const uint8_t *data, size_t len)
{
    if (!data || len < ICC_MIN)
        return 0;
    uint32_t size = be32(data);
    return size >= ICC_MIN && size <= len && !memcmp(data + 36, "acsp", 4) ? 1 : 0;
}

extern "C" int orv_icc_from_buffer(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len)
{
    ORV_ASSERT(data, -1);
    ORV_ASSERT(icc, -1);
    ORV_ASSERT(icc_len, -1);
    *icc = nullptr;
    *icc_len = 0;
    int r = extract(data, len, icc, icc_len);
    return r == MORE ? 0 : r;
}

extern "C" int orv_icc_from_file(const char *path, uint8_t **icc, size_t *icc_len)
{
    ORV_ASSERT(path, -1);
    ORV_ASSERT(icc, -1);
    ORV_ASSERT(icc_len, -1);
    *icc = nullptr;
    *icc_len = 0;
    FILE *f = orv_file_fopen_regular(path);
    if (!f)
        return -1;
    size_t cap = FILE_FIRST;
    uint8_t *buf = (uint8_t *)malloc(cap);
    if (!buf) {
        fclose(f);
        return -1;
    }
    size_t n = fread(buf, 1, cap, f);
    int r;
    if (n >= 8 && ((buf[0] == 'I' && buf[1] == 'I') || (buf[0] == 'M' && buf[1] == 'M'))) {
        r = from_tiff_file(f, icc, icc_len);
    } else {
        for (;;) {
            r = extract(buf, n, icc, icc_len);
            if (r != MORE)
                break;
            // A short read means the file has ended, so a larger buffer could not change the
            // answer and no profile is reported.
            if (n < cap || cap >= FILE_MAX) {
                r = 0;
                break;
            }
            // The prefix grows through 262144, 1048576, 4194304 and 16777216 to 17825792, where
            // FILE_MAX cuts the last step.
            size_t grown = cap * 4 < FILE_MAX ? cap * 4 : FILE_MAX;
            uint8_t *bigger = (uint8_t *)realloc(buf, grown);
            if (!bigger) {
                r = -1;
                break;
            }
            buf = bigger;
            cap = grown;
            n += fread(buf + n, 1, cap - n, f);
        }
    }
    free(buf);
    fclose(f);
    return r;
}
