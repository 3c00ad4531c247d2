/* Stars of a luminance plane and the registration of two star lists:
   triangle voting between the brightest stars, a robust similarity, two
   affine refinements and, for distorted fields, a polynomial map of degree
   2 or 3 fitted to every paired star. Every call allocates its own work,
   so calls may run on any thread at once. */
#pragma once

#include <stddef.h>

#include "stack/stack_fit.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct STACK_STAR {
    double x; /* pixel centres at whole numbers */
    double y;
    float flux;      /* background-subtracted sum in the measuring circle */
    float peak;      /* highest background-subtracted value near the detection */
    float fwhm;      /* diameter of the disc as large as the half-maximum area */
    float roundness; /* sqrt(lambda_min / lambda_max) of the second moments */
} STACK_STAR;

/* Stars by flux, brightest first; the list owns the array. */
typedef struct STACK_STAR_LIST {
    STACK_STAR *star;
    size_t count;
    float background; /* median tile level */
    float noise;      /* median tile noise */
    float fwhm;       /* median FWHM of the listed stars; 0 for none */
} STACK_STAR_LIST;

/* threshold: deviations above the background, clamped to 3-20; max_stars 0
   keeps all. 0, or -1 with the list empty. */
int stack_stars_find(const STACK_PLANE *plane, size_t max_stars, STACK_STAR_LIST *list, float threshold);
void stack_stars_free(STACK_STAR_LIST *list);
/* xform maps reference positions to frame positions; pairs (may be null) is
   the pair count of the last refinement. 0, or -1 with nothing written. */
int stack_stars_match(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, STACK_XFORM *xform, size_t *pairs,
                      double tolerance);
/* As stack_stars_match, then a map of degree up to max_degree (at most 3)
   when it fits the pairs clearly better. xform, pairs and rms may be null. */
int stack_stars_match_map(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, int max_degree, unsigned width,
                          unsigned height, STACK_MAP *map, double tolerance, STACK_XFORM *xform, size_t *pairs,
                          double *rms);

#ifdef __cplusplus
}
#endif
