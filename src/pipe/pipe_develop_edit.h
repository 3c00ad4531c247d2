/* The develop of an edit: every stage, in its fixed order, from a base image
   to linear RGB with the sRGB primaries (or an output gamut's). */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

#define PIPE_LUT_SIZE 1024

/* A new image, or null with status -1. A null edit is the neutral edit; gamut
   0 is the sRGB primaries, else an output-gamut index. The base is unchanged. */
PIPE_IMAGE *pipe_develop_edit_gamut(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                                    const struct EDIT_PARAMS *edit, int gamut, int *status);
PIPE_IMAGE *pipe_develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                              const struct EDIT_PARAMS *edit, int *status);
/* For a picture whose geometry alone changes (a level line, a crop): as
   pipe_develop_edit, also handing back in `*unshaped` a new copy of the
   picture before its geometry (null when there was no memory for it);
   pipe_develop_reshape then develops another edit from that copy, the same
   as pipe_develop_edit would when pipe_develop_same_before_geometry says 1
   for the two edits (same base and photograph). */
PIPE_IMAGE *pipe_develop_edit_keep(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                                   const struct EDIT_PARAMS *edit, PIPE_IMAGE **unshaped, int *status);
PIPE_IMAGE *pipe_develop_reshape(const RAW_IMAGE *raw, const PIPE_IMAGE *unshaped,
                                 const struct EDIT_PARAMS *edit, int *status);
int pipe_develop_same_before_geometry(const struct EDIT_PARAMS *a, const struct EDIT_PARAMS *b);
/* For a picture whose retouching alone changes (spots, regions, a brush
   stroke): as pipe_develop_edit_keep, also handing back in `*unretouched`
   (when not null) a new copy of the picture before its local corrections.
   Given `retouch_from`, such a copy kept from an edit for which
   pipe_develop_same_before_retouch says 1 (same base and photograph), the
   develop starts from it instead, with the same result, and `*unretouched`
   stays null. */
PIPE_IMAGE *pipe_develop_retouch(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                                 const struct EDIT_PARAMS *edit, const PIPE_IMAGE *retouch_from,
                                 PIPE_IMAGE **unretouched, PIPE_IMAGE **unshaped, int *status);
/* 1 when the two edits differ at most in their spots, regions (with their
   shown masks), geometry and the preview's denoise flag. */
int pipe_develop_same_before_retouch(const struct EDIT_PARAMS *a, const struct EDIT_PARAMS *b);
/* Base develop (bilinear) then the neutral edit; the base is freed. */
PIPE_IMAGE *pipe_develop(const RAW_IMAGE *raw, int size_mode, int *status);

/* One table of PIPE_LUT_SIZE entries over 0..4: 0 and NaN read entry 0,
   magnitudes of 4 or more the last entry, and below 0 the table is mirrored
   about its first entry. */
float lut_apply(const float *lut, float value);

/* Internal, exposed for tests: the tables a develop would build. */
typedef struct PIPE_DEVELOP_TABLES {
    int has_tone;
    int has_curves;
    int has_lmap;
    float toe;
    float margin; /* as mapped through the tables */
    float lit;
    float tone[PIPE_LUT_SIZE];
    float curves[3 * PIPE_LUT_SIZE];
} PIPE_DEVELOP_TABLES;
int _pipe_develop_tables(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                         const struct EDIT_PARAMS *edit, PIPE_DEVELOP_TABLES *tables);

/* Internal, for benchmarks: the stages a develop of an edit is timed by. */
enum {
    PIPE_STAGE_COPY,       /* the working copy of the base */
    PIPE_STAGE_HIGHLIGHTS, /* banding, clip levels, highlight reconstruction */
    PIPE_STAGE_PREPARE,    /* camera colour, tables, light map */
    PIPE_STAGE_PIXELS,     /* the per-pixel pass */
    PIPE_STAGE_COLOUR,     /* contrast, colour balance, selective colour */
    PIPE_STAGE_DETAIL,
    PIPE_STAGE_CLAMP,
    PIPE_STAGE_GEOMETRY,
    PIPE_STAGE_COUNT
};
typedef struct PIPE_STAGE_TIMES {
    double ms[PIPE_STAGE_COUNT];
} PIPE_STAGE_TIMES;
const char *pipe_stage_name(int stage);
/* While set, every develop of an edit on the calling thread adds its
   stages' milliseconds to `times`; null stops. */
void _pipe_develop_stage_times(PIPE_STAGE_TIMES *times);
/* Internal, for tests: while set, the clamp takes every pixel through its
   steps one at a time, rather than only those a step may change. */
void _pipe_clamp_every_pixel(int on);

#ifdef __cplusplus
}
#endif
