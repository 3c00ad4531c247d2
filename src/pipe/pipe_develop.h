/* Base develop (black level, white balance, demosaic) and the develop entry
   points the rest of the program calls. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

enum { PIPE_DEMOSAIC_BILINEAR = 0, PIPE_DEMOSAIC_RCD = 1, PIPE_DEMOSAIC_AMAZE = 2 };

/* A result needing more pixel bytes than this is refused. */
#define PIPE_DEVELOP_MAX_BYTES ((uint64_t)0x60000000)

/* Clamp probe: image before the clamp, highlight levels or NULL, image after, user. */
typedef void (*PIPE_CLAMP_PROBE)(const PIPE_IMAGE *before, const float *levels,
                                 const PIPE_IMAGE *after, void *user);

/* size_mode 1: full size; anything else: half size. status (may be NULL) is 0
   after success, -1 after a failure. */
PIPE_IMAGE *pipe_develop_base(const RAW_IMAGE *raw, int size_mode, int *status);
PIPE_IMAGE *pipe_develop_base_with(const RAW_IMAGE *raw, int size_mode, int demosaic, int *status);
PIPE_IMAGE *pipe_develop_base_balanced(const RAW_IMAGE *raw, int size_mode, int demosaic,
                                       const struct EDIT_PARAMS *edit, int *status);
PIPE_IMAGE *pipe_develop_binned(const RAW_IMAGE *raw, uint32_t max_side, int *status);
void pipe_develop_size(const RAW_IMAGE *raw, int size_mode, uint32_t *width, uint32_t *height);
const char *pipe_demosaic_name(int demosaic);
void pipe_edit_wb_multipliers(const RAW_IMAGE *raw, const struct EDIT_PARAMS *edit,
                              float multipliers[3]);
float pipe_pixel_scale(const RAW_IMAGE *raw, const PIPE_IMAGE *image);
/* The rendering version of developed pictures, for cache keys: of a picture
   from a sensor mosaic (from_mosaic 1) or of one that arrives developed (0).
   pipe_look_key is that of a mosaic. */
uint32_t pipe_look_key(void);
uint32_t pipe_look_key_of(int from_mosaic);
void pipe_set_gamut_compress(int on);
int pipe_gamut_compress(void);
void pipe_set_clamp_probe(PIPE_CLAMP_PROBE probe, void *user);
/* The installed probe and its user pointer (for the stage order's clamp). */
PIPE_CLAMP_PROBE pipe_clamp_probe(void **user);

#ifdef __cplusplus
}
#endif
