/* Which frame of a bracket is the reference, the order the others are added
   in, how much brighter each is, and how each is shifted and turned against
   the reference: pyramids of median-threshold bitmaps with an exclusion band.

   A shift (x, y) means the reference pixel (px, py) is the frame pixel
   (px + x, py + y). A float pixel whose red is below -0.5 is invalid; a
   turned frame marks what fell outside its source with (-1, -1, -1). */
#pragma once

#include <stdint.h>

#include "hdr/hdr_options.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDR_PYRAMID_SLOTS 12
#define HDR_PYRAMID_LEVELS 9

/* After the build: bit 0 brighter than the level's median, bit 1 usable
   (valid and more than 4 grey steps from the median); 0 unusable. */
typedef struct HDR_LEVEL {
    uint32_t width;
    uint32_t height;
    uint8_t *bits; /* width x height, owned by the pyramid */
} HDR_LEVEL;

typedef struct HDR_PYRAMID {
    int count;
    HDR_LEVEL level[HDR_PYRAMID_SLOTS];
} HDR_PYRAMID;

/* What the alignment of one frame found. `turned` is a new image (the frame
   turned by `angle`) or null when the frame is merged unturned. */
typedef struct HDR_ALIGNMENT {
    int shift_x;
    int shift_y;
    float angle;
    int margin_x;
    int margin_y;
    PIPE_IMAGE *turned;
} HDR_ALIGNMENT;

struct HDR_MERGE;

/* 0.25 red + 0.5 green + 0.25 blue, throughout the merge. */
static inline float hdr_luminance(const float *p)
{
    return 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2];
}

/* The reference's index, `others` filled with the rest in adding order;
   exposures NaN when unknown, names break ties. 0 and nothing filled for a
   missing argument or a count outside 1 to 9. */
int hdr_merge_order(const float *exposures, const char *const *names, int count, int *others);
/* As hdr_merge_order, honouring `wanted` when it is a valid index; returns
   the reference used. */
int choose_order(const float *exposures, const char *const *names, int count, int wanted, int *others);
/* The frame's exposure against the merge's reference, in stops, from the
   merge's samples; -1 when fewer than 200 pixels compare. */
int measure_exposure(const struct HDR_MERGE *merge, const PIPE_IMAGE *frame, int shift_x, int shift_y,
                     float *stops);

/* 0, or -1 (memory; nothing is left allocated). */
int pyramid_build(const PIPE_IMAGE *image, HDR_PYRAMID *pyramid);
void pyramid_free(HDR_PYRAMID *pyramid);
/* Share of the pixels usable in both whose bit 0 differs at shift (x, y);
   2 when none is usable in both. */
double disagreement(const HDR_LEVEL *ref, const HDR_LEVEL *frame, int x, int y);
void align_pyramids(const HDR_PYRAMID *ref, const HDR_PYRAMID *frame, int *x, int *y);

/* Turns a level about its centre by (cos, sin), nearest byte; outside is 0. */
void turn_level(const HDR_LEVEL *level, HDR_LEVEL *out, double cos_a, double sin_a);
/* A new image: `image` turned by `degrees`, bilinear, outside (-1, -1, -1). */
PIPE_IMAGE *hdr_turn_image(const PIPE_IMAGE *image, double degrees);

/* Aligns `frame` (its pyramid already built) against the reference's
   pyramid as the options say: shift, and with align 2 the turn search.
   0, or 5 when the turned frame or its pyramid cannot be made. */
int hdr_align_frame(const HDR_PYRAMID *ref, const HDR_PYRAMID *frame_pyramid, const PIPE_IMAGE *frame,
                    const HDR_OPTIONS *options, HDR_ALIGNMENT *out);

/* The shift between two images of one size; -1 when one is missing, empty
   or of another size, or a pyramid cannot be built. */
int hdr_align(const PIPE_IMAGE *a, const PIPE_IMAGE *b, int *x, int *y);

#ifdef __cplusplus
}
#endif
