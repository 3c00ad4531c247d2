/* Frame matching by normalised cross-correlation, coarse to fine over image
   pyramids, and the affine transform every alignment produces. A frame's
   transform maps reference (output) positions to positions in the frame. */
#pragma once

#include "stack/stack_measure.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_PYRAMID_LEVELS 8

/* Level 0 is a copy of the plane, each next level the one before halved. */
typedef struct STACK_PYRAMID {
    int levels;
    STACK_PLANE *level[STACK_PYRAMID_LEVELS];
} STACK_PYRAMID;

/* x' = a x + b y + tx, y' = c x + d y + ty. */
typedef struct STACK_XFORM {
    double a, b, c, d, tx, ty;
} STACK_XFORM;

/* Up to `levels` (1-8) levels; a level below 16 pixels a side is the last. */
STACK_PYRAMID *stack_pyramid_new(const STACK_PLANE *plane, int levels);
void stack_pyramid_free(STACK_PYRAMID **pyramid);

/* The shift of the window `rect` of the reference into the frame, searched
   within `radius` level-0 pixels of the guess: the content at reference (x, y)
   lies at frame (x + out[0], y + out[1]); out[2] is the score of the best
   whole-pixel shift. 0, or -1 for refused arguments (nothing written). */
int stack_match(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *rect, unsigned radius,
                float out[3], float guess_x, float guess_y);

void stack_xform_identity(STACK_XFORM *x);
/* out(p) = outer(inner(p)); out may be either input. */
void stack_xform_compose(const STACK_XFORM *outer, const STACK_XFORM *inner, STACK_XFORM *out);
/* 0, or -1 for a singular transform (out untouched). */
int stack_xform_invert(const STACK_XFORM *x, STACK_XFORM *out);
void stack_xform_apply(const STACK_XFORM *x, double px, double py, double *fx, double *fy);

#ifdef __cplusplus
}
#endif
