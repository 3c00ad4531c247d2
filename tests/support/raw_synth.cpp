/*
 * Makes a uniform mosaic with fixed sensor constants, zeroing the fields it does not set.
 */
#include "raw_synth.h"

#include <cstring>

RawPtr raw_synth(uint32_t w, uint32_t h, uint16_t value)
{
    RAW_IMAGE *r = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    r->width = w;
    r->height = h;
    // The extra two bytes keep the request above zero for an empty picture.
    r->bayer = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)w * h + 2);
    for (size_t i = 0; i < (size_t)w * h; i++)
        r->bayer[i] = value;
    r->filters = 0xb4b4b4b4u;
    memcpy(r->cdesc, "RGBG", 5);
    r->white = 16383;
    r->cam_mul[0] = 2;
    r->cam_mul[1] = 1;
    r->cam_mul[2] = 1.5f;
    r->cam_mul[3] = 1;
    return RawPtr(r);
}
