// Pictures for the geometry and line tests: skimage's sample images (fetched
// test data) read through ImageMagick, which is also the oracle that crops,
// turns, tilts and keystones them.
#pragma once

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "pipe/pipe_image.h"
#include "shell_out.h"

struct PictureFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Picture = std::unique_ptr<PIPE_IMAGE, PictureFree>;

inline std::string skimage_file(const char *name)
{
    return std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name;
}

/* What `convert <file> <options>` makes, as 8-bit values over 255 (no
   decoding: the geometry is the same on any scale); null when it failed. */
inline Picture magick(const std::string &file, const std::string &options)
{
    int status = -1;
    const std::string ppm =
        shell_output("convert '" + file + "' " + options + " -depth 8 -type TrueColor ppm:- 2>/dev/null", &status);
    if (status != 0)
        return nullptr;
    // The header's four fields, with ImageMagick's comment lines between them.
    unsigned fields[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int f = 0; f < 4; f++) {
        while (at < ppm.size() && (isspace((unsigned char)ppm[at]) || ppm[at] == '#')) {
            if (ppm[at] == '#')
                while (at < ppm.size() && ppm[at] != '\n')
                    at++;
            else
                at++;
        }
        if (f == 0) {
            if (ppm.compare(at, 2, "P6") != 0)
                return nullptr;
            at += 2;
            continue;
        }
        while (at < ppm.size() && isdigit((unsigned char)ppm[at]))
            fields[f] = fields[f] * 10 + (unsigned)(ppm[at++] - '0');
    }
    const unsigned w = fields[1], h = fields[2];
    const size_t used = at + 1; // the single blank after the header
    if (fields[3] != 255 || ppm.size() < used + (size_t)w * h * 3)
        return nullptr;
    Picture p(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        p->rgb[i] = (unsigned char)ppm[used + i] / 255.0f;
    return p;
}
