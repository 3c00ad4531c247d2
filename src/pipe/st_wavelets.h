/* Wavelet layers: six a trous layers of the encoded luminance, each with a
   gain and a noise removal of its own, rebuilt into the image. */
#pragma once

#include "pipe/pipe_image.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

/* scale: the image's size relative to the full photograph (1 full size, 0.25
   a quarter-size preview); a reduced image's layer i carries the settings of
   the photograph's layer i + log2(1 / scale). 0 when done or nothing is set,
   -1 for a missing argument or no memory for its planes (image unchanged). */
int st_detail_wavelets(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit, float scale);
/* 1 when the edit is missing or sets no gain and no denoise, else 0. */
int st_detail_wavelets_is_identity(const struct EDIT_PARAMS *edit);

#ifdef __cplusplus
}
#endif
