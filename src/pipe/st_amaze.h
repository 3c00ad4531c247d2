/* Aliasing Minimization and Zipper Elimination demosaicing of Bayer mosaics,
   in square tiles whose margins beyond the picture are mirrored from inside. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

/* Read-only description of one call, shared by every slice. */
typedef struct AMAZE_TILE_JOB {
    const float *mosaic;
    float *pixels; /* the output image's rgb */
    uint32_t width, height;
    int32_t tiles_across; /* (width + 143) / 128 */
    int32_t pattern[4];   /* channels of sites (0,0), (0,1), (1,0), (1,1) */
    float range;
} AMAZE_TILE_JOB;

#define AMAZE_TILE 160
#define AMAZE_BORDER 16
#define AMAZE_STEP (AMAZE_TILE - 2 * AMAZE_BORDER)
/* One slice's working block: fourteen tile planes, the texture flags, spacing
   between the arrays and slack for aligning the start to 64 bytes. */
#define AMAZE_BLOCK_BYTES (14u * 4u * AMAZE_TILE * AMAZE_TILE + AMAZE_TILE * (AMAZE_TILE / 2) + 2304u + 63u)

/* 0 when `out` holds a complete picture (AMaZE, or bilinear where it did not
   run), -1 when it is not to be used. Every AMaZE pixel lies in 0 .. range. */
int st_demosaic_amaze(const RAW_IMAGE *raw, const float *mosaic, PIPE_IMAGE *out);

/* Slice procedure: tiles first .. end - 1 of an AMAZE_TILE_JOB. */
void amaze_tiles(uint64_t first, uint64_t end, void *job);
