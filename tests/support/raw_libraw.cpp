/*
 * Opens and unpacks a RAW file with LibRaw, copies the visible part of the mosaic and the colour
 * data into a RAW_IMAGE, and measures the noise floor on the result. Any failure to decode gives a
 * null pointer.
 */
#include "raw_libraw.h"

#include <libraw/libraw.h>

#include <cstring>

#include "pipe/st_sensor.h"

RawPtr raw_decode_for_test(const char *path)
{
    libraw_data_t *lr = libraw_init(0);
    if (!lr)
        return nullptr;
    // Some files unpack into another buffer than raw_image, which then stays null; they are
    // refused because the copy needs one sample per site.
    if (libraw_open_file(lr, path) != LIBRAW_SUCCESS || libraw_unpack(lr) != LIBRAW_SUCCESS ||
        !lr->rawdata.raw_image) {
        libraw_close(lr);
        return nullptr;
    }
    const libraw_image_sizes_t &s = lr->sizes;
    RAW_IMAGE *r = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    // Rounded down to even, so that only whole 2x2 mosaic cells remain: 4001 becomes 4000.
    r->width = s.width & ~1u;
    r->height = s.height & ~1u;
    r->bayer = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)r->width * r->height);
    // raw_pitch counts bytes, while the row arithmetic below counts 16-bit samples.
    const size_t pitch = s.raw_pitch / 2;
    for (uint32_t y = 0; y < r->height; y++)
        memcpy(r->bayer + (size_t)y * r->width,
               lr->rawdata.raw_image + (size_t)(y + s.top_margin) * pitch + s.left_margin,
               sizeof(uint16_t) * r->width);
    r->filters = lr->idata.filters;
    r->cfa_row = s.top_margin & 1;
    r->cfa_col = s.left_margin & 1;
    memcpy(r->cdesc, lr->idata.cdesc, 4);
    for (int c = 0; c < 4; c++) {
        r->black[c] = (float)(lr->color.black + lr->color.cblack[c]);
        r->cam_mul[c] = lr->color.cam_mul[c];
    }
    r->white = (float)lr->color.maximum;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            r->cam_xyz[i][j] = lr->color.cam_xyz[i][j];
        for (int j = 0; j < 4; j++)
            r->rgb_cam[i][j] = lr->color.rgb_cam[i][j];
    }
    r->flip = s.flip;
    // Closing frees LibRaw's buffers, so all copying must be done by now.
    libraw_close(lr);
    st_noise_floor_measure(r, r->noise_floor);
    return RawPtr(r);
}
