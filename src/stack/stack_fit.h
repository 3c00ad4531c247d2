/* Geometric models fitted to point pairs: polynomial maps of degree 1 to 3
   (least squares), the weighted similarity, its robust form that survives
   wrong pairs, and the weighted affine transform. Every fit maps source
   points to destination points and leaves its output untouched when the
   data cannot determine the model. */
#pragma once

#include <stddef.h>

#include "stack/stack_match.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct STACK_POINT {
    double x;
    double y;
} STACK_POINT;

#define STACK_MAP_TERMS 10

/* With u = (x - cx) / scale, v = (y - cy) / scale, the terms are 1, u, v, u²,
   uv, v², u³, u²v, uv², v³; degree d uses the first (d + 1)(d + 2) / 2. */
typedef struct STACK_MAP {
    int degree;
    double cx;
    double cy;
    double scale;
    double X[STACK_MAP_TERMS];
    double Y[STACK_MAP_TERMS];
} STACK_MAP;

void stack_map_from_xform(const STACK_XFORM *x, unsigned width, unsigned height, STACK_MAP *out);
void stack_map_apply(const STACK_MAP *m, double x, double y, double *fx, double *fy);
/* 0, or -1 (bad arguments, fewer than twice the terms' pairs, singular). */
int stack_fit_map(const STACK_POINT *src, const STACK_POINT *dst, size_t n, int degree, unsigned width,
                  unsigned height, STACK_MAP *out);
/* A map of m's degree with out(p) ≈ m(p + (dx, dy)). */
int stack_map_shift(const STACK_MAP *m, unsigned width, unsigned height, STACK_MAP *out, double dx, double dy);

/* weights may be null (all 1). */
int stack_fit_similarity(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
                         STACK_XFORM *out);
/* The inlier count (2 or more) with the model of the best agreeing pairs,
   or -1; flags_out (may be null) gets 1 for each inlier. */
int stack_fit_similarity_robust(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
                                STACK_XFORM *out, unsigned char *flags_out, double tolerance);
int stack_fit_affine(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
                     STACK_XFORM *out);

#ifdef __cplusplus
}
#endif
