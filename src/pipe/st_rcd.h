/* Ratio Corrected Demosaicing of Bayer mosaics, in overlapping square tiles on
   top of the bilinear result, which it keeps in the outer frame. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

/* Read-only description of one call, shared by every slice. */
typedef struct RCD_TILE_JOB {
    const float *mosaic;
    PIPE_IMAGE *out;
    uint32_t width, height;
    int32_t tiles_across, tiles_down; /* ceil(size / 176) */
    int32_t pattern[4];               /* channels of sites (0,0), (0,1), (1,0), (1,1) */
    float range;                      /* no mosaic value exceeds it */
} RCD_TILE_JOB;

/* Sites of a tile, its unwritten border and the step between tiles. */
#define RCD_TILE 194
#define RCD_BORDER 9
#define RCD_STEP (RCD_TILE - 2 * RCD_BORDER)

/* 0 when `out` holds a complete picture (RCD inside, bilinear in the frame and
   wherever RCD did not run), -1 when it is not to be used. */
int st_demosaic_rcd(const RAW_IMAGE *raw, const float *mosaic, PIPE_IMAGE *out);

/* Slice procedure: tiles first .. end - 1 of an RCD_TILE_JOB. */
void rcd_tiles(uint64_t first, uint64_t end, void *job);
