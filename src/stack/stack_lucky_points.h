/* The building blocks of lucky imaging: a frame's sharpness grade, the
   ranking of frames by a quality, the share of frames kept, the grid of
   alignment points on the reference with its brightness and detail tests,
   the centroid of a bright disc, and the per-point loop bodies that grade
   and match the points of one frame. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stack/stack_match.h"
#include "stack/stack_measure.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The grade of every frame of the source into grades[n]; `factor` 1-4 (0: 1).
   A stack error code. cancel and progress may be null. */
int stack_grade(STACK_SOURCE *source, unsigned factor, int *cancel, int *progress, float *grades);
/* The normalised Tenengrad of the plane reduced by `factor` and blurred;
   -1 when the plane cannot be reduced or blurred. */
double grade_plane(const STACK_PLANE *plane, unsigned factor);

/* order[0..count-1]: indices by quality, highest first, equal qualities by
   index; qualities that are not numbers come last. */
void stack_rank(const float *quality, size_t count, size_t *order);
/* The ranking's comparison of two indices, for qsort while the quality
   array is the one given to stack_rank_with. */
int rank_compare(const void *a, const void *b);
/* Sorts `order` (count indices) by `quality` with rank_compare. */
void stack_rank_with(const float *quality, size_t *order, size_t count);

/* The rounded percentage of count, at least 1 and at most count (0 for none). */
size_t stack_keep_count(size_t count, int percent);
/* An upper bound of the points stack_ap_grid writes for this size. */
size_t stack_ap_capacity(unsigned width, unsigned height, unsigned size);
/* The alignment points on the luma of the reference; how many (0: none). */
size_t stack_ap_grid(const STACK_PLANE *luma, unsigned size, STACK_RECT *rects, size_t capacity);
/* The level the brightest 1 % of the values reach. */
double bright_end(unsigned width, unsigned height, const float *values);
int detail_compare(const void *a, const void *b);

/* The intensity centroid of a bright disc: 0 with xy, or -1. */
int stack_centroid(const STACK_PLANE *plane, double xy[2]);

/* Body records of the per-point loops (orv_parallel_for over point indices). */
typedef struct STACK_GRADE_POINTS {
    const STACK_PLANE *plane; /* reduced and blurred luma of the frame */
    const STACK_RECT *points;
    unsigned factor;
    float dx, dy;
    float *grades; /* this frame's cell of point 0 */
    size_t stride; /* frame count */
} STACK_GRADE_POINTS;

typedef struct STACK_MATCH_POINTS {
    const STACK_PYRAMID *ref;
    const STACK_PYRAMID *frame;
    const STACK_RECT *points;
    const size_t *list; /* chosen point indices */
    unsigned radius;
    float dx, dy;
    float *sx, *sy; /* one per listed point */
} STACK_MATCH_POINTS;

void grade_points(uint64_t first, uint64_t last, void *record);
void match_points(uint64_t first, uint64_t last, void *record);

#ifdef __cplusplus
}
#endif
