#include "dng_builder.h"

#include <algorithm>
#include <fstream>

#include "tiff_builder.h"

namespace {

TiffEntry srational(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values)
{
    TiffEntry e{tag, 10, (uint32_t)values.size(), {}, 8};
    for (auto &v : values)
        for (int32_t x : {v.first, v.second})
            for (int i = 0; i < 4; i++)
                e.value.push_back((uint8_t)((uint32_t)x >> (8 * i)));
    return e;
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
    if (s.black >= 0)
        ifd.push_back(tiff_long(50714, {(uint32_t)s.black}));
    if (s.as_shot)
        ifd.push_back(tiff_rational(50728, {{1, 2}, {1, 1}, {4, 5}}));
    if (s.area[2] || s.area[3])
        ifd.push_back(tiff_long(50829, {s.area[0], s.area[1], s.area[2], s.area[3]}));
    std::sort(ifd.begin(), ifd.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });

    std::vector<uint8_t> out = tiff_build(ifd);
    if (out.size() % 2)
        out.push_back(0);
    const uint32_t data_at = (uint32_t)out.size();
    for (size_t i = 0; i < ifd.size(); i++)
        if (ifd[i].tag == 273)
            for (int k = 0; k < 4; k++)
                out[8 + 2 + 12 * i + 8 + k] = (uint8_t)(data_at >> (8 * k));
    out.reserve(out.size() + bytes);
    for (uint32_t r = 0; r < s.height; r++)
        for (uint32_t c = 0; c < s.width; c++)
            for (uint32_t k = 0; k < samples; k++) {
                uint16_t v = s.sample ? s.sample(r, c) : 4096;
                out.push_back((uint8_t)v);
                out.push_back((uint8_t)(v >> 8));
            }
    return out;
}

bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}
