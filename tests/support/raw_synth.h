// Synthetic decoded RAW pictures for pipeline tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "raw/raw_open.h"

struct RawFree {
    void operator()(RAW_IMAGE *r) const { raw_image_free(&r); }
};
using RawPtr = std::unique_ptr<RAW_IMAGE, RawFree>;

// An RGGB mosaic (second green as index 3, letters "RGBG") of w x h sites, all
// at `value`, with black 0 and white 16383 and multipliers 2, 1, 1.5, 1.
RawPtr raw_synth(uint32_t w, uint32_t h, uint16_t value = 0);
