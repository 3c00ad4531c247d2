/* A merge in progress: the reference, then each further frame aligned,
   scaled to the reference's exposure and weighted by how well exposed each
   of its pixels is, with what moved left out; finished by dividing the
   light by the weight inside the area every frame covered.

   The result is linear light at the reference's exposure. A refused add
   leaves the merge as it was. */
#pragma once

#include <stdint.h>

#include "hdr/hdr_align.h"
#include "hdr/hdr_options.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HDR_MERGE {
    uint32_t width;
    uint32_t height;
    float *acc;        /* weighted red, green, blue */
    float *weight;
    HDR_PYRAMID pyramid; /* the reference's */
    float *ref_lum;
    /* A luminance a later frame saw where the reference was unusable:
       (log2 L + 16) x 2048, 0 for none. Written once. */
    uint16_t *witness;
    float *sample_lum; /* the reference at every fourth pixel both ways */
    float *sample_top; /* its largest channel there */
    uint32_t sample_width;
    uint32_t sample_height;
    uint32_t left, top, right, bottom; /* what every frame covered */
    HDR_OPTIONS options;               /* clamped copy */
    uint8_t *ghost_mask;               /* null unless given */
    float wb_applied[3];               /* the reference's, handed to the result */
} HDR_MERGE;

HDR_MERGE *hdr_merge_begin_with(const PIPE_IMAGE *reference, const HDR_OPTIONS *options);
HDR_MERGE *hdr_merge_begin(const PIPE_IMAGE *reference);
/* 0, or 1 (missing merge or frame, no pixels), 3 (another size), 4 (the
   exposure cannot be measured), 5 (memory, a turn). `stops` NaN: measured. */
int hdr_merge_add_at(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_RESULT *result, float stops);
int hdr_merge_add(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_RESULT *result);
/* Gives the merge a zeroed ghost mask of one byte per pixel; 0 or -1. */
int hdr_merge_keep_ghosts(HDR_MERGE *merge);
uint8_t *hdr_merge_ghost_mask(HDR_MERGE *merge);
/* The merged image of the crop's size or null; the merge is freed either way. */
PIPE_IMAGE *hdr_merge_finish(HDR_MERGE **merge);
void hdr_merge_free(HDR_MERGE **merge);

/* Mean over distance `radius`, rows into `scratch` then columns into
   `destination`, the window cut at the edges. */
void box_average(const float *source, float *destination, float *scratch, uint32_t width, uint32_t height,
                 int radius);

#ifdef __cplusplus
}
#endif
