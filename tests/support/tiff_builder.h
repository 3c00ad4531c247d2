// Builds small TIFF/EXIF byte streams for tests: IFD0 with optional EXIF and
// GPS directories, either byte order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value; // in little-endian order; swapped for big-endian
    unsigned unit;              // bytes per value
};

using TiffIfd = std::vector<TiffEntry>;

TiffEntry tiff_ascii(uint16_t tag, const std::string &text);
TiffEntry tiff_short(uint16_t tag, std::vector<uint16_t> values);
TiffEntry tiff_long(uint16_t tag, std::vector<uint32_t> values);
TiffEntry tiff_byte(uint16_t tag, std::vector<uint8_t> values);
TiffEntry tiff_rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values);

// IFD0 at offset 8 (after `pixels` bytes of grey, as libtiff writes a TIFF),
// then the EXIF and GPS directories when not empty (their pointer tags 34665
// and 34853 are added to IFD0).
std::vector<uint8_t> tiff_build(const TiffIfd &ifd0, const TiffIfd &exif = {},
                                const TiffIfd &gps = {}, bool big_endian = false,
                                uint16_t magic = 42, size_t pixels = 0);

// Containers around a TIFF stream.
std::vector<uint8_t> jpeg_with_exif(const std::vector<uint8_t> &tiff, uint16_t width = 16,
                                    uint16_t height = 8);
std::vector<uint8_t> png_with_exif(const std::vector<uint8_t> &tiff, uint32_t width = 16,
                                   uint32_t height = 8);
// The picture with an XMP packet where readers look for it: an APP1 segment
// after the JPEG's SOI, an iTXt chunk before the PNG's IEND.
std::vector<uint8_t> jpeg_with_xmp(std::vector<uint8_t> jpeg, const std::string &packet);
std::vector<uint8_t> png_with_xmp(std::vector<uint8_t> png, const std::string &packet);
