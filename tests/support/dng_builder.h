// Small uncompressed DNGs for decoder tests: a 16-bit CFA mosaic (or a
// three-sample linear picture) with optional active area, black level and
// as-shot white balance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DngSpec {
    uint32_t width = 64; // whole frame, masked border included
    uint32_t height = 48;
    // Active area top, left, bottom, right; all zero: the whole frame.
    uint32_t area[4] = {0, 0, 0, 0};
    uint8_t cfa[4] = {0, 1, 1, 2}; // RGGB
    int black = 256;               // below 0: no BlackLevel tag
    uint32_t white = 16383;
    bool as_shot = true; // AsShotNeutral 0.5, 1, 0.8
    bool linear = false; // three samples per site, no mosaic
    int orientation = 0; // TIFF orientation; 0: no tag
    // An 8-bit RGB preview of this size in a second directory; 0: none.
    uint32_t preview_width = 0;
    uint32_t preview_height = 0;
    // Exposure facts as rationals {numerator, denominator}; a zero
    // denominator (or ISO 0) leaves the tag out.
    uint32_t exposure_time[2] = {0, 0};
    uint32_t f_number[2] = {0, 0};
    uint16_t iso = 0;
    std::string make = "Vantrel";
    std::string model = "Synth One";
    // Sample at frame row, column; default a mid grey.
    std::function<uint16_t(uint32_t row, uint32_t col)> sample;
    // Preview pixel (R, G, B) at row, column; default a ramp.
    std::function<uint32_t(uint32_t row, uint32_t col)> preview;
};

std::vector<uint8_t> dng_build(const DngSpec &spec);
// Writes the bytes to `path`; false on failure.
bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
