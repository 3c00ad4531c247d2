// Every FITS reader on one file: the picture, its size, the plane with its
// cards and a key lookup, and the mosaic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "raw/img_fits.h"

static std::string scratch()
{
    char tmpl[] = "/tmp/vrel-fuzz-fits-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    return tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = scratch();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    int code = 0;
    PIPE_IMAGE *img = img_fits_read(path.c_str(), &code);
    pipe_image_free(&img);
    uint32_t w = 0, h = 0;
    img_fits_size(path.c_str(), &w, &h);
    FITS_PLANE plane;
    if (img_fits_read_plane(path.c_str(), &plane) == 0) {
        char value[16];
        img_fits_plane_key(&plane, "BAYERPAT", value, sizeof value);
        img_fits_plane_free(&plane);
    }
    if (img_fits_is_mosaic(path.c_str())) {
        RAW_IMAGE *raw = img_fits_read_mosaic(path.c_str(), &code);
        raw_image_free(&raw);
    }
    unlink(path.c_str());
    return 0;
}
