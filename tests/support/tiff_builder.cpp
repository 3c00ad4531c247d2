/*
 * Assembles TIFF, JPEG and PNG byte streams in memory for tests of metadata readers. Entries keep
 * their values little-endian until tiff_build lays them out behind the header, where they are
 * swapped if big-endian is asked for. Directory offsets come from ifd_size before the directories
 * are written, so it and write_ifd must agree on sizes. The container functions wrap the finished
 * stream or insert an XMP packet into a finished picture. The JPEG and PNG made here have headers
 * but no pixel data.
 */
#include "tiff_builder.h"

#include <cstring>

namespace {

// Appends the low `bytes` bytes of v: 0x1234 in two bytes gives 12 34 with be set, else 34 12.
void put(std::vector<uint8_t> &out, uint64_t v, unsigned bytes, bool be)
{
    for (unsigned i = 0; i < bytes; i++) {
        unsigned shift = be ? 8 * (bytes - 1 - i) : 8 * i;
        out.push_back((uint8_t)(v >> shift));
    }
}

// Overwrites four bytes that must already exist; tiff_build fills in its directory pointers with
// it.
void set32(std::vector<uint8_t> &out, size_t at, uint32_t v, bool be)
{
    for (unsigned i = 0; i < 4; i++)
        out[at + i] = (uint8_t)(v >> (be ? 8 * (3 - i) : 8 * i));
}

// Stores little-endian whatever the stream will be, since the byte order is known only in
// tiff_build.
TiffEntry numbers(uint16_t tag, uint16_t type, unsigned unit, const std::vector<uint64_t> &v)
{
    TiffEntry e{tag, type, (uint32_t)v.size(), {}, unit};
    for (uint64_t x : v)
        put(e.value, x, unit, false);
    return e;
}

// Value bytes in the stream's order: each unit (or each half of a rational) swapped.
std::vector<uint8_t> ordered(const TiffEntry &e, bool be)
{
    if (!be || e.unit == 1)
        return e.value;
    std::vector<uint8_t> out(e.value);
    // A rational is two 32-bit numbers, so its 8 bytes swap in fours; swapping all eight would
    // also exchange numerator and denominator.
    unsigned part = e.type == 5 || e.type == 10 ? 4 : e.unit;
    for (size_t i = 0; i + part <= out.size(); i += part)
        for (unsigned k = 0; k < part / 2; k++)
            std::swap(out[i + k], out[i + part - 1 - k]);
    return out;
}

// Long values are rounded up to even: a directory of one 5-byte entry takes 2 + 12 + 4 + 6 = 24
// bytes.
size_t ifd_size(const TiffIfd &ifd)
{
    size_t s = 2 + 12 * ifd.size() + 4;
    for (const TiffEntry &e : ifd)
        if (e.value.size() > 4)
            s += (e.value.size() + 1) & ~(size_t)1;
    return s;
}

// Offsets count from the start of out, so out must begin with the TIFF header.
void write_ifd(std::vector<uint8_t> &out, const TiffIfd &ifd, bool be)
{
    size_t start = out.size();
    size_t data_at = start + 2 + 12 * ifd.size() + 4;
    put(out, ifd.size(), 2, be);
    std::vector<uint8_t> data;
    for (const TiffEntry &e : ifd) {
        put(out, e.tag, 2, be);
        put(out, e.type, 2, be);
        put(out, e.count, 4, be);
        std::vector<uint8_t> v = ordered(e, be);
        // Up to 4 bytes sit in the entry itself, zero-filled at the end; longer values leave their
        // offset there.
        if (v.size() <= 4) {
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            put(out, data_at + data.size(), 4, be);
            data.insert(data.end(), v.begin(), v.end());
            // The same rounding as in ifd_size; without it the next directory would miss its
            // pointer.
            if (data.size() % 2)
                data.push_back(0);
        }
    }
    put(out, 0, 4, be);
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

TiffEntry tiff_ascii(uint16_t tag, const std::string &text)
{
    // The count includes the closing NUL, so "abc" counts 4 and still fits in its entry.
    TiffEntry e{tag, 2, (uint32_t)text.size() + 1, {}, 1};
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
}

TiffEntry tiff_short(uint16_t tag, std::vector<uint16_t> values)
{
    return numbers(tag, 3, 2, std::vector<uint64_t>(values.begin(), values.end()));
}

TiffEntry tiff_long(uint16_t tag, std::vector<uint32_t> values)
{
    return numbers(tag, 4, 4, std::vector<uint64_t>(values.begin(), values.end()));
}

TiffEntry tiff_byte(uint16_t tag, std::vector<uint8_t> values)
{
    return numbers(tag, 1, 1, std::vector<uint64_t>(values.begin(), values.end()));
}

TiffEntry tiff_rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values)
{
    TiffEntry e{tag, 5, (uint32_t)values.size(), {}, 8};
    for (auto &v : values) {
        put(e.value, v.first, 4, false);
        put(e.value, v.second, 4, false);
    }
    return e;
}

std::vector<uint8_t> tiff_build(const TiffIfd &ifd0_in, const TiffIfd &exif, const TiffIfd &gps,
                                bool be, uint16_t magic, size_t pixels)
{
    TiffIfd ifd0(ifd0_in);
    // The placeholder goes in before ifd_size is called, so that the pointer's own entry is
    // counted.
    if (!exif.empty())
        ifd0.push_back(tiff_long(34665, {0}));
    if (!gps.empty())
        ifd0.push_back(tiff_long(34853, {0}));
    std::vector<uint8_t> out;
    out.push_back(be ? 'M' : 'I');
    out.push_back(be ? 'M' : 'I');
    put(out, magic, 2, be);
    put(out, 8 + pixels, 4, be);
    out.resize(8 + pixels, 0x80);
    // With no pixels and an IFD0 of just the EXIF pointer, this is 8 + 18 = 26.
    size_t exif_at = 8 + pixels + ifd_size(ifd0);
    size_t gps_at = exif_at + (exif.empty() ? 0 : ifd_size(exif));
    size_t ifd0_start = out.size();
    write_ifd(out, ifd0, be);
    // Patch the pointer values (inline in their entries).
    for (size_t i = 0; i < ifd0.size(); i++) {
        // Past the 2-byte entry count, an entry's value follows its tag, type and count, 8 bytes
        // in.
        size_t value_at = ifd0_start + 2 + 12 * i + 8;
        if (ifd0[i].tag == 34665 && !exif.empty())
            set32(out, value_at, (uint32_t)exif_at, be);
        if (ifd0[i].tag == 34853 && !gps.empty())
            set32(out, value_at, (uint32_t)gps_at, be);
    }
    // EXIF before GPS, the order the offsets above assume.
    if (!exif.empty())
        write_ifd(out, exif, be);
    if (!gps.empty())
        write_ifd(out, gps, be);
    return out;
}

std::vector<uint8_t> jpeg_with_exif(const std::vector<uint8_t> &tiff, uint16_t width,
                                    uint16_t height)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    if (!tiff.empty()) {
        // The length counts its own two bytes and the 6-byte signature; to fit 16 bits, the stream
        // may have at most 65527 bytes.
        size_t len = 2 + 6 + tiff.size();
        out.insert(out.end(), {0xFF, 0xE1, (uint8_t)(len >> 8), (uint8_t)len});
        out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
        out.insert(out.end(), tiff.begin(), tiff.end());
    }
    // A quantisation table segment before the frame header.
    out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01});
    // Baseline frame header with one component; JPEG stores the height before the width.
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, (uint8_t)(height >> 8), (uint8_t)height,
                           (uint8_t)(width >> 8), (uint8_t)width, 0x01, 0x01, 0x11, 0x00});
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> png_with_exif(const std::vector<uint8_t> &tiff, uint32_t width,
                                   uint32_t height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A PNG length covers the data alone, not the type or the CRC.
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        put(out, data.size(), 4, true);
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put(out, 0, 4, true); // the reader does not check CRCs
    };
    std::vector<uint8_t> ihdr;
    put(ihdr, width, 4, true);
    put(ihdr, height, 4, true);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    if (!tiff.empty())
        chunk("eXIf", tiff);
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> jpeg_with_xmp(std::vector<uint8_t> jpeg, const std::string &packet)
{
    static const char id[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof counts the NUL that ends the identifier: 29 bytes, so a packet of 10 gives 41.
    const size_t len = 2 + sizeof id + packet.size();
    std::vector<uint8_t> seg = {0xFF, 0xE1, (uint8_t)(len >> 8), (uint8_t)len};
    seg.insert(seg.end(), id, id + sizeof id);
    seg.insert(seg.end(), packet.begin(), packet.end());
    // Right after the two SOI bytes, thus ahead of an Exif segment already there.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

std::vector<uint8_t> png_with_xmp(std::vector<uint8_t> png, const std::string &packet)
{
    static const char keyword[] = "XML:com.adobe.xmp";
    std::vector<uint8_t> data(keyword, keyword + sizeof keyword);
    data.insert(data.end(), {0, 0, 0, 0}); // not compressed, no language, no translation
    data.insert(data.end(), packet.begin(), packet.end());
    std::vector<uint8_t> chunk;
    put(chunk, data.size(), 4, true);
    chunk.insert(chunk.end(), {'i', 'T', 'X', 't'});
    chunk.insert(chunk.end(), data.begin(), data.end());
    put(chunk, 0, 4, true);
    // An IEND chunk is 12 bytes (length, type, CRC), so the PNG must end with it and nothing
    // after.
    png.insert(png.end() - 12, chunk.begin(), chunk.end()); // before IEND
    return png;
}
