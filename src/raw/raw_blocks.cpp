/*
 * Collects a picture's metadata blocks into one heap buffer that the caller then owns. Both public
 * readers wrap their input in a Source, so the code behind them works with absolute offsets and
 * bounds-checked reads, whether a descriptor or memory supplies the bytes. gather picks a route
 * from the first eight bytes and fills a Gathered, and hand_over copies that into the C struct.
 * Blocks stay offsets until that last copy, because the growing vector may move its storage. The
 * outputs must be zeroed before gathering starts, as hand_over appends to the count.
 */
#include "raw/raw_blocks.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "orv_files.h"
#include "orv_log.h"

namespace {

/* What other files (RAW containers) are searched in. */
constexpr size_t head_bytes = 262144;
// Bounds loop passes rather than real segments: a fill byte or a marker without a length uses one
// up too.
constexpr int max_segments = 4096;   /* JPEG markers before the scan */
constexpr int max_chunks = 1 << 20;  /* PNG chunks before IEND */
constexpr uint32_t max_entries = 4096; /* of a TIFF directory, as the directory parser takes */
constexpr int max_exif = 8;

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before its shift; a plain int shifted left by 24 could run into the
    // sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint16_t rd16(const uint8_t *p, bool be)
{
    return be ? be16(p) : (uint16_t)(p[1] << 8 | p[0]);
}

uint32_t rd32(const uint8_t *p, bool be)
{
    return be ? be32(p) : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

void wr32(uint8_t *p, uint32_t v, bool be)
{
    // Byte i of the value, lowest first, goes to p[i] or, for big-endian, to p[3 - i]: 8 becomes
    // 08 00 00 00 or 00 00 00 08.
    for (int i = 0; i < 4; i++)
        p[be ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}

void wr16(uint8_t *p, uint16_t v, bool be)
{
    p[be ? 1 : 0] = (uint8_t)v;
    p[be ? 0 : 1] = (uint8_t)(v >> 8);
}

bool starts_tiff(const uint8_t *b, size_t len)
{
    // Only the byte-order letters are tested, not the number after them, so RAW variants of the
    // TIFF header pass as well.
    return len >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'));
}

const uint8_t *find_bytes(const uint8_t *hay, size_t hay_len, const char *needle, size_t n)
{
    return (const uint8_t *)memmem(hay, hay_len, needle, n);
}

/* A whole file, or bytes in memory standing for one. */
struct Source {
    const uint8_t *mem = nullptr;
    // Borrowed: whoever opened it closes it, and it must stay open while this Source is read.
    int fd = -1;
    uint64_t size = 0;

    // All or nothing for the caller: on false, dst may already hold part of the data and must not
    // be used.
    bool read(uint64_t at, void *dst, size_t n) const
    {
        // Written as a subtraction because at + n could wrap; the first test keeps size - at from
        // going below zero.
        if (at > size || n > size - at)
            return false;
        if (mem) {
            memcpy(dst, mem + at, n);
            return true;
        }
        uint8_t *p = (uint8_t *)dst;
        while (n > 0) {
            // pread may return fewer bytes than asked, hence the loop. It leaves the file position
            // alone.
            ssize_t got = pread(fd, p, n, (off_t)at);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file ends before the size taken at the start, for instance because it
            // was truncated meanwhile.
            if (got <= 0)
                return false;
            p += got;
            at += (uint64_t)got;
            n -= (size_t)got;
        }
        return true;
    }
    /* The bytes from `at` to the end, at most n. */
    size_t left(uint64_t at, size_t n) const { return at >= size ? 0 : (size - at < n ? (size_t)(size - at) : n); }
};

// Spans index into bytes and are listed in the order found. Whoever shrinks or replaces bytes must
// keep the spans in step.
struct Gathered {
    struct Span {
        int kind;
        size_t at, size;
    };
    std::vector<uint8_t> bytes;
    std::vector<Span> spans;
    uint32_t width = 0, height = 0;
    bool by_structure = false;

    int count(int kind) const
    {
        int n = 0;
        for (const Span &s : spans)
            n += s.kind == kind;
        return n;
    }
    /* n bytes of the file at `at` as one block, within the bounds. */
    void add(const Source &src, int kind, uint64_t at, size_t n)
    {
        // A block that does not fit is dropped whole, without an error: with 8,000,000 bytes held,
        // 388,608 remain, so one of 400,000 is left out while a later, smaller one may still go
        // in.
        if (n == 0 || spans.size() >= RAW_BLOCKS_MAX || n > RAW_BLOCKS_MAX_BYTES - bytes.size())
            return;
        const size_t start = bytes.size();
        bytes.resize(start + n);
        if (!src.read(at, bytes.data() + start, n)) {
            // Undoes the growth, so that no unread bytes stay in the buffer and the next block
            // starts where this one would have.
            bytes.resize(start);
            return;
        }
        spans.push_back({kind, start, n});
    }
};

bool is_frame(uint8_t m)
{
    // C4, C8 and CC lie within the range but are not frame headers (Huffman tables, a reserved
    // code, arithmetic conditioning), so their bytes must not be taken for a size.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

/* The segments before the first scan: what follows it (an appended picture,
   a comment's bytes) is not this picture's metadata. */
void walk_jpeg(const Source &src, Gathered &g)
{
    static const char xmp_id[] = "http://ns.adobe.com/xap/1.0/"; /* with its NUL */
    uint64_t pos = 2;
    for (int i = 0; i < max_segments; i++) {
        uint8_t m[4];
        // Two bytes only: a marker without a length may be the last thing in the file, where
        // reading four would fail.
        if (!src.read(pos, m, 2) || m[0] != 0xFF)
            return;
        if (m[1] == 0xFF) { /* fill byte */
            // One byte, not two, since the second FF may itself begin the real marker.
            pos++;
            continue;
        }
        if (m[1] == 0xDA || m[1] == 0xD9)
            return;
        // These markers carry no length field; reading one would take the following marker for a
        // length.
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD8)) {
            pos += 2;
            continue;
        }
        // The length counts its own two bytes, so less than 2 is invalid and would make n wrap
        // around. A length of 16 means 14 bytes of payload.
        if (!src.read(pos, m, 4) || be16(m + 2) < 2)
            return;
        const uint64_t body = pos + 4;
        const size_t n = be16(m + 2) - 2u;
        const size_t have = src.left(body, n); /* a segment cut by the file's end gives what it holds */
        // Six bytes of identifier, an eight-byte TIFF header and at least one byte more. It also
        // guarantees that the six-byte comparison below reads filled bytes.
        if (m[1] == 0xE1 && have > 14) {
            uint8_t id[sizeof xmp_id];
            const size_t idn = have < sizeof id ? have : sizeof id;
            if (src.read(body, id, idn)) {
                // The block starts after the identifier, at the TIFF header, because offsets
                // inside EXIF data count from there.
                if (memcmp(id, "Exif\0\0", 6) == 0 && g.count(RAW_TAGS_EXIF) < max_exif)
                    g.add(src, RAW_TAGS_EXIF, body + 6, have - 6);
                else if (idn == sizeof id && memcmp(id, xmp_id, sizeof id) == 0 && !g.count(RAW_TAGS_XMP))
                    g.add(src, RAW_TAGS_XMP, body + sizeof id, have - sizeof id);
            }
        } else if (is_frame(m[1]) && !g.width && have >= 5) {
            uint8_t f[5];
            if (src.read(body, f, 5)) {
                // The frame header holds the sample precision in byte 0, then the height, then the
                // width.
                g.height = be16(f + 1);
                g.width = be16(f + 3);
            }
        }
        // Steps by the declared n, not by have: after a segment cut short this lands past the end,
        // and the next read stops the walk.
        pos = body + n;
    }
}

/* The XMP text of an iTXt chunk (uncompressed) starting at `body`, as a block. */
void png_xmp(const Source &src, uint64_t body, size_t have, Gathered &g)
{
    static const char keyword[] = "XML:com.adobe.xmp"; /* with its NUL */
    // The keyword, the language and the translated keyword must all end within these 256 bytes,
    // otherwise the chunk gives no block. The text itself may be longer.
    uint8_t head[256];
    const size_t n = have < sizeof head ? have : sizeof head;
    if (n < sizeof keyword + 2 || !src.read(body, head, n) || memcmp(head, keyword, sizeof keyword) != 0 ||
        head[sizeof keyword] != 0)
        return;
    /* Past the compression flag and method, the language and the translated keyword. */
    size_t at = sizeof keyword + 2;
    // Each pass skips one NUL-terminated field. With both fields empty, at goes from 20 to 21 to
    // 22, and the text begins at 22.
    for (int field = 0; field < 2; field++) {
        const uint8_t *end = (const uint8_t *)memchr(head + at, 0, n - at);
        if (!end)
            return;
        at = (size_t)(end - head) + 1;
    }
    g.add(src, RAW_TAGS_XMP, body + at, have - at);
}

/* Every chunk up to IEND: an eXIf after the pixels is still taken, as other
   readers take it. */
void walk_png(const Source &src, Gathered &g)
{
    uint64_t pos = 8;
    for (int i = 0; i < max_chunks; i++) {
        uint8_t h[8];
        if (!src.read(pos, h, 8))
            return;
        const uint32_t len = be32(h);
        const uint64_t body = pos + 8;
        const size_t have = src.left(body, len);
        // Only the first chunk may give the size, which PNG stores as width, then height, the
        // reverse of a JPEG frame.
        if (i == 0 && memcmp(h + 4, "IHDR", 4) == 0 && have >= 8) {
            uint8_t d[8];
            if (src.read(body, d, 8)) {
                g.width = be32(d);
                g.height = be32(d + 4);
            }
        } else if (memcmp(h + 4, "eXIf", 4) == 0 && have > 8 && !g.count(RAW_TAGS_EXIF)) {
            uint8_t order[2];
            // A chunk refused here does not count as found, so a later eXIf can still be taken.
            if (src.read(body, order, 2) && starts_tiff(order, 2))
                g.add(src, RAW_TAGS_EXIF, body, have);
        } else if (memcmp(h + 4, "iTXt", 4) == 0 && !g.count(RAW_TAGS_XMP)) {
            png_xmp(src, body, have, g);
        } else if (memcmp(h + 4, "IEND", 4) == 0) {
            return;
        }
        // Past the data and its four-byte checksum: IHDR at 8 with 13 bytes has its body at 16, so
        // the next chunk is at 33. The 64-bit sum cannot wrap, and each pass advances at least 12
        // bytes.
        pos = body + (uint64_t)len + 4;
    }
}

unsigned type_size(uint16_t type)
{
    static const unsigned sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    // An unknown type has size 0, so compact_tiff sees no value to move and leaves that entry as
    // it is.
    return type <= 12 ? sizes[type] : 0;
}

constexpr uint16_t exif_pointer = 34665;
constexpr uint16_t gps_pointer = 34853;

/* The entries of the directory at `at`; empty when it cannot be read whole. */
std::vector<uint8_t> read_dir(const Source &src, bool be, uint64_t at)
{
    uint8_t c[2];
    // Offsets below 8 would lie in the header. This also turns the 0 from pointer_of into an empty
    // directory.
    if (at < 8 || !src.read(at, c, 2))
        return {};
    const uint32_t n = rd16(c, be);
    if (n < 1 || n > max_entries)
        return {};
    std::vector<uint8_t> entries(12 * (size_t)n);
    if (!src.read(at + 2, entries.data(), entries.size()))
        return {};
    return entries;
}

/* Where a pointer entry of IFD0 says its directory is: a single SHORT or LONG. */
uint64_t pointer_of(const std::vector<uint8_t> &ifd0, uint16_t tag, bool be)
{
    for (size_t i = 0; i + 12 <= ifd0.size(); i += 12) {
        const uint8_t *e = &ifd0[i];
        if (rd16(e, be) != tag || rd32(e + 4, be) != 1)
            continue;
        const uint16_t type = rd16(e + 2, be);
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order,
        // so reading it as a LONG would give a wrong offset in a big-endian file.
        return type == 3 ? rd16(e + 8, be) : type == 4 ? rd32(e + 8, be) : 0;
    }
    return 0;
}

/* A TIFF's first directory, wherever its header points, with its EXIF and
   GPS directories, copied into one small TIFF: the directories first, then
   each value they point to. A value that cannot be read gets an offset past
   the end, which the directory parser refuses as it would in the file. */
void compact_tiff(const Source &src, bool be, Gathered &g)
{
    uint8_t head[8];
    if (!src.read(0, head, 8))
        return;
    std::vector<uint8_t> dirs[3];
    dirs[0] = read_dir(src, be, rd32(head + 4, be));
    if (dirs[0].empty())
        return;
    for (int d = 1; d <= 2; d++) {
        const uint64_t at = pointer_of(dirs[0], d == 1 ? exif_pointer : gps_pointer, be);
        if (at < src.size)
            dirs[d] = read_dir(src, be, at);
    }
    std::vector<uint8_t> &out = g.bytes;
    out.assign(head, head + 8);
    // The copied header keeps its byte order and magic number, but its offset must now name the
    // first directory, which follows directly at 8.
    wr32(&out[4], 8, be);
    uint32_t placed[3] = {0, 0, 0};
    for (int d = 0; d < 3; d++) {
        if (dirs[d].empty())
            continue;
        // All directories are placed before any value, so the pointers can be set in the second
        // pass. With 10 entries the first one takes 2 + 120 + 4 bytes from 8, which puts the next
        // at 134. A 0 left in placed means there is no copy.
        placed[d] = (uint32_t)out.size();
        uint8_t count[2];
        wr16(count, (uint16_t)(dirs[d].size() / 12), be);
        out.insert(out.end(), count, count + 2);
        out.insert(out.end(), dirs[d].begin(), dirs[d].end());
        out.insert(out.end(), 4, 0); /* no next directory */
    }
    for (int d = 0; d < 3; d++) {
        for (size_t i = 0; i < dirs[d].size(); i += 12) {
            const size_t e = placed[d] + 2 + i; /* the entry in `out`; `out` grows, so no pointer */
            const uint16_t tag = rd16(&out[e], be), type = rd16(&out[e + 2], be);
            if (d == 0 && (tag == exif_pointer || tag == gps_pointer)) {
                const uint32_t to = placed[tag == exif_pointer ? 1 : 2];
                /* Not followed, or not placeable in a SHORT: 0, which is no
                   directory; a pointer of another form is left unreadable. */
                if (type == 3 && rd32(&out[e + 4], be) == 1)
                    wr16(&out[e + 8], to <= 0xFFFF ? (uint16_t)to : 0, be);
                else if (type == 4 && rd32(&out[e + 4], be) == 1)
                    wr32(&out[e + 8], to, be);
                else
                    wr16(&out[e + 2], 0, be);
                continue;
            }
            // Multiplied in 64 bits, as a count near the 32-bit limit times 8 would otherwise wrap
            // to a small size.
            const uint64_t bytes = (uint64_t)rd32(&out[e + 4], be) * type_size(type);
            // Values of up to four bytes are stored in the entry itself and came along with the
            // directory.
            if (bytes <= 4)
                continue;
            const uint64_t from = rd32(&out[e + 8], be);
            uint32_t to = 0xFFFFFFFFu;
            // TIFF wants values at even offsets. The limit is even too, so this byte cannot push
            // the size past it and make the subtraction below wrap.
            if (out.size() % 2)
                out.push_back(0);
            if (bytes <= RAW_BLOCKS_MAX_BYTES - out.size()) {
                const size_t at = out.size();
                out.resize(at + bytes);
                // Offsets that lie within a copied value are not adjusted; only the entry's own
                // offset is rewritten.
                if (src.read(from, &out[at], (size_t)bytes))
                    to = (uint32_t)at;
                else
                    out.resize(at);
            }
            wr32(&out[e + 8], to, be);
        }
    }
    g.spans.push_back({RAW_TAGS_TIFF, 0, out.size()});
}

void gather(const Source &src, Gathered &g)
{
    static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Zeroed so that a file shorter than eight bytes is compared against zeros instead of leftover
    // stack contents.
    uint8_t sig[8] = {};
    src.read(0, sig, src.left(0, 8));
    g.by_structure = true;
    if (sig[0] == 0xFF && sig[1] == 0xD8) {
        walk_jpeg(src, g);
    } else if (memcmp(sig, png_sig, 8) == 0) {
        walk_png(src, g);
    } else if ((sig[0] == 'I' && sig[1] == 'I' && sig[2] == 42 && sig[3] == 0) ||
               (sig[0] == 'M' && sig[1] == 'M' && sig[2] == 0 && sig[3] == 42)) {
        compact_tiff(src, sig[0] == 'M', g);
    } else {
        // Reached also by files that begin with II or MM but have another number than 42 after it;
        // raw_tags_blocks still accepts those as a TIFF stream.
        g.by_structure = false;
        g.bytes.resize(src.left(0, head_bytes));
        if (!src.read(0, g.bytes.data(), g.bytes.size()))
            g.bytes.clear();
        RAW_TAGS_BLOCK found[RAW_BLOCKS_MAX];
        const int n = raw_tags_blocks(g.bytes.data(), g.bytes.size(), found, RAW_BLOCKS_MAX);
        for (int i = 0; i < n; i++)
            g.spans.push_back({found[i].kind, (size_t)(found[i].data - g.bytes.data()), (size_t)found[i].size});
    }
}

int hand_over(Gathered &g, RAW_BLOCKS *out)
{
    // With nothing gathered, bytes stays null and the call still succeeds with no blocks.
    if (!g.bytes.empty()) {
        // Allocated with malloc because raw_blocks_free releases it with free.
        out->bytes = (uint8_t *)malloc(g.bytes.size());
        if (!out->bytes) {
            orv_log(LOG_ERR, "no memory for %zu bytes of metadata", g.bytes.size());
            return -1;
        }
        memcpy(out->bytes, g.bytes.data(), g.bytes.size());
        out->length = g.bytes.size();
    }
    for (const Gathered::Span &s : g.spans) {
        // Cannot overrun the array: add stops at RAW_BLOCKS_MAX, the search is given that
        // capacity, and a TIFF yields a single span.
        RAW_TAGS_BLOCK &b = out->blocks[out->count++];
        b.kind = s.kind;
        b.data = out->bytes + s.at;
        b.size = s.size;
    }
    out->by_structure = g.by_structure;
    out->width = g.width;
    out->height = g.height;
    return 0;
}

int gather_into(const Source &src, RAW_BLOCKS *out)
{
    // The vectors may throw, and an exception must not travel through the C interface to the
    // callers.
    try {
        Gathered g;
        gather(src, g);
        return hand_over(g, out);
    } catch (const std::bad_alloc &) {
        orv_log(LOG_ERR, "no memory to read a picture's metadata");
        return -1;
    }
}

} // namespace

int raw_tags_blocks(const uint8_t *bytes, size_t length, RAW_TAGS_BLOCK *blocks, int capacity)
{
    if (!bytes || !blocks || capacity <= 0)
        return 0;
    int count = 0;
    auto add = [&](int kind, const uint8_t *at) {
        if (count >= capacity)
            return;
        blocks[count].kind = kind;
        blocks[count].data = at;
        // No box or segment length is read, so blocks overlap, and a parser has to find the real
        // end from the data's own structure.
        blocks[count].size = (uint64_t)(bytes + length - at);
        count++;
    };
    if (length > 8 && starts_tiff(bytes, length))
        add(RAW_TAGS_TIFF, bytes);
    static const struct {
        const char *name;
        int kind;
    } boxes[] = {{"CMT1", RAW_TAGS_TIFF}, {"CMT2", RAW_TAGS_CMT2}, {"CMT3", RAW_TAGS_CMT3},
                 {"CMT4", RAW_TAGS_CMT4}};
    for (const auto &box : boxes) {
        // Only the first occurrence of each name counts, and the payload begins right after its
        // four letters.
        const uint8_t *at = find_bytes(bytes, length, box.name, 4);
        if (at && (size_t)(bytes + length - (at + 4)) >= 9)
            add(box.kind, at + 4);
    }
    if (length > 7 && bytes[0] == 0x89 && bytes[1] == 'P') {
        const uint8_t *at = find_bytes(bytes, length, "eXIf", 4);
        // Four letters of name, an eight-byte TIFF header and at least one byte more.
        if (at && (size_t)(bytes + length - at) > 12 && starts_tiff(at + 4, 2))
            add(RAW_TAGS_EXIF, at + 4);
    }
    const uint8_t *from = bytes;
    for (int i = 0; i < max_exif; i++) {
        const uint8_t *at = find_bytes(from, (size_t)(bytes + length - from), "Exif\0\0", 6);
        if (!at)
            break;
        if ((size_t)(bytes + length - at) > 14)
            add(RAW_TAGS_EXIF, at + 6);
        // Continues behind the identifier just found. A hit with too little after it adds no block
        // but still uses up one of the tries.
        from = at + 6;
    }
    return count;
}

int raw_blocks_of_bytes(const uint8_t *bytes, size_t length, RAW_BLOCKS *out)
{
    ORV_ASSERT(out, -1);
    memset(out, 0, sizeof *out);
    // Unlike an empty file in raw_blocks_read, which returns 0, empty input is a failure here.
    if (!bytes || length == 0)
        return -1;
    Source src;
    src.mem = bytes;
    src.size = length;
    out->file_size = length;
    return gather_into(src, out);
}

int raw_blocks_read(const char *path, RAW_BLOCKS *out)
{
    ORV_ASSERT(out, -1);
    memset(out, 0, sizeof *out);
    ORV_ASSERT(path, -1);
    FILE *f = orv_file_fopen_regular(path);
    if (!f)
        return -1;
    struct stat st;
    // Stands when fstat fails; otherwise the result of the gathering replaces it.
    int rc = -1;
    if (fstat(fileno(f), &st) == 0) {
        Source src;
        // The stream still owns this descriptor, so fclose has to wait until gathering is over.
        src.fd = fileno(f);
        src.size = (uint64_t)st.st_size;
        rc = src.size ? gather_into(src, out) : 0;
        out->file_size = src.size;
    }
    fclose(f);
    return rc;
}

void raw_blocks_free(RAW_BLOCKS *blocks)
{
    if (!blocks)
        return;
    free(blocks->bytes);
    // Clears the pointer along with the counts, so a second call frees null, which does nothing.
    // The struct itself remains the caller's.
    memset(blocks, 0, sizeof *blocks);
}
