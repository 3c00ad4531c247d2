/*
 * Builds a little-endian DNG in memory: a sorted main directory first, then the raw samples, then
 * an optional preview with its own directory, then an optional Exif directory. Offsets are unknown
 * while the main directory is being written, so it carries zeros that are overwritten once each
 * block has its place. That patching relies on the directory starting at byte 8 with its entries
 * in the order of the sorted list.
 */
#include "dng_builder.h"

#include <algorithm>
#include <fstream>

#include "tiff_builder.h"

namespace {

// Type 10 is TIFF's signed rational: numerator, then denominator, each four bytes with the lowest
// first. The cast to unsigned keeps the two's complement bits, so -907 is stored as 75 FC FF FF.
TiffEntry srational(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values)
{
    TiffEntry e{tag, 10, (uint32_t)values.size(), {}, 8};
    for (auto &v : values)
        for (int32_t x : {v.first, v.second})
            for (int i = 0; i < 4; i++)
                e.value.push_back((uint8_t)((uint32_t)x >> (8 * i)));
    return e;
}

// Overwrites four bytes in place and does not grow the buffer, so `at + 4` must not pass its end.
void put32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        out[at + k] = (uint8_t)(v >> (8 * k));
}

// A directory whose values all fit in their entries (SHORT or LONG, count 1),
// appended at the end; returns its offset.
uint32_t append_inline_ifd(std::vector<uint8_t> &out, const std::vector<std::pair<uint16_t, uint32_t>> &tags)
{
    // TIFF wants directories to begin on an even offset.
    if (out.size() % 2)
        out.push_back(0);
    uint32_t at = (uint32_t)out.size();
    // The entry count is a 16-bit field whose high byte is written as 0, so a directory made here
    // can hold at most 255 tags. They are written in the order given, and the caller must pass
    // them ascending.
    out.push_back((uint8_t)tags.size());
    out.push_back(0);
    for (auto &t : tags) {
        // Tag, type 4 (LONG) and count 1; the last four bytes start as 0 and receive the value
        // just below.
        uint8_t e[12] = {(uint8_t)t.first, (uint8_t)(t.first >> 8), 4, 0, 1, 0, 0, 0};
        out.insert(out.end(), e, e + 12);
        put32(out, out.size() - 4, t.second);
    }
    // A next-directory offset of 0 ends the chain.
    out.insert(out.end(), {0, 0, 0, 0});
    return at;
}

} // namespace

std::vector<uint8_t> dng_build(const DngSpec &s)
{
    const uint32_t samples = s.linear ? 3 : 1;
    const uint32_t bytes = s.width * s.height * samples * 2;
    TiffIfd ifd = {
        tiff_long(254, {0}),
        tiff_long(256, {s.width}),
        tiff_long(257, {s.height}),
        tiff_short(258, std::vector<uint16_t>(samples, 16)),
        tiff_short(259, {1}),
        tiff_short(262, {(uint16_t)(s.linear ? 34892 : 32803)}),
        tiff_ascii(271, s.make),
        tiff_ascii(272, s.model),
        tiff_long(273, {0}), // patched below
        tiff_short(277, {(uint16_t)samples}),
        tiff_long(278, {s.height}),
        tiff_long(279, {bytes}),
        tiff_short(284, {1}),
        tiff_byte(50706, {1, 4, 0, 0}),
        tiff_ascii(50708, s.make + " " + s.model),
        tiff_long(50717, {s.white}),
        // A plausible camera-from-XYZ matrix (D65).
        srational(50721, {{6461, 10000}, {-907, 10000}, {-882, 10000}, {-4300, 10000}, {12184, 10000},
                          {2378, 10000}, {-819, 10000}, {1944, 10000}, {5931, 10000}}),
        tiff_short(50778, {21}),
    };
    if (s.orientation)
        ifd.push_back(tiff_short(274, {(uint16_t)s.orientation}));
    if (!s.linear) {
        ifd.push_back(tiff_short(33421, {2, 2}));
        ifd.push_back(tiff_byte(33422, {s.cfa[0], s.cfa[1], s.cfa[2], s.cfa[3]}));
    }
    if (s.exposure_time[1])
        ifd.push_back(tiff_rational(33434, {{s.exposure_time[0], s.exposure_time[1]}}));
    if (s.f_number[1])
        ifd.push_back(tiff_rational(33437, {{s.f_number[0], s.f_number[1]}}));
    // The decoder reads the ISO only from an Exif directory.
    if (s.iso)
        ifd.push_back(tiff_long(34665, {0})); // patched below
    // A black level of 0 still gets its tag; only a negative one leaves it out.
    if (s.black >= 0)
        ifd.push_back(tiff_long(50714, {(uint32_t)s.black}));
    if (s.as_shot)
        ifd.push_back(tiff_rational(50728, {{1, 2}, {1, 1}, {4, 5}}));
    if (s.area[2] || s.area[3])
        ifd.push_back(tiff_long(50829, {s.area[0], s.area[1], s.area[2], s.area[3]}));
    // TIFF requires ascending tags. The sort must also come before tiff_build, since the patches
    // below turn an index in this list into a byte position.
    std::sort(ifd.begin(), ifd.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });

    std::vector<uint8_t> out = tiff_build(ifd);
    if (out.size() % 2)
        out.push_back(0);
    const uint32_t data_at = (uint32_t)out.size();
    // An entry's value sits after the 8-byte header, the 2-byte count, the 12-byte entries before
    // it and its own 8 bytes of tag, type and count. Tag 273 is at index 8 here, so its value
    // starts at 8 + 2 + 96 + 8 = 114.
    for (size_t i = 0; i < ifd.size(); i++)
        if (ifd[i].tag == 273)
            for (int k = 0; k < 4; k++)
                out[8 + 2 + 12 * i + 8 + k] = (uint8_t)(data_at >> (8 * k));
    out.reserve(out.size() + bytes);
    for (uint32_t r = 0; r < s.height; r++)
        for (uint32_t c = 0; c < s.width; c++)
            for (uint32_t k = 0; k < samples; k++) {
                // In a linear picture the three samples of a site all come from the same row and
                // column, so a callback that depends only on these gives a grey.
                uint16_t v = s.sample ? s.sample(r, c) : 4096;
                out.push_back((uint8_t)v);
                out.push_back((uint8_t)(v >> 8));
            }
    if (s.preview_width && s.preview_height) {
        const uint32_t pbytes = s.preview_width * s.preview_height * 3;
        uint32_t pixels_at = (uint32_t)out.size();
        for (uint32_t r = 0; r < s.preview_height; r++)
            for (uint32_t c = 0; c < s.preview_width; c++) {
                // Pixels are packed as 0xRRGGBB; the default ramp gives 16, 24, 128 at row 2,
                // column 3.
                uint32_t rgb = s.preview ? s.preview(r, c) : (r * 8) << 16 | (c * 8) << 8 | 128;
                out.insert(out.end(), {(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb});
            }
        uint32_t ifd1 = append_inline_ifd(out, {{254, 1},
                                                {256, s.preview_width},
                                                {257, s.preview_height},
                                                {258, 8},
                                                {259, 1},
                                                {262, 2},
                                                {273, pixels_at},
                                                {277, 3},
                                                {278, s.preview_height},
                                                {279, pbytes}});
        put32(out, 8 + 2 + 12 * ifd.size(), ifd1); // IFD0's next-directory pointer
    }
    // The placeholder entry was added under this same condition, so the search finds it whenever
    // there is an ISO to store.
    if (s.iso) {
        uint32_t exif = append_inline_ifd(out, {{34855, s.iso}});
        for (size_t i = 0; i < ifd.size(); i++)
            if (ifd[i].tag == 34665)
                put32(out, 8 + 2 + 12 * i + 8, exif);
    }
    return out;
}

// A failed open sets the stream's fail state, the write then does nothing, and the result is
// false. An existing file is replaced.
bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}
