/* Faulty pixels and the calibration of a light frame's sensor mosaic with
   the masters of a stack, before demosaicing. */
#pragma once

#include <stddef.h>

#include "raw/raw_open.h"
#include "stack/stack_master.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Faulty-pixel list: indices y * width + x in scan order; all zero when empty. */
typedef struct STACK_DEFECTS {
    size_t *at;
    size_t count;
} STACK_DEFECTS;

/* What a light receives; a view that owns nothing. All null: no calibration. */
typedef struct STACK_CALIB {
    const STACK_MASTER *bias;
    const STACK_MASTER *dark; /* holds the bias too */
    const STACK_MASTER *flat; /* mean 1 per CFA colour slot */
    const STACK_DEFECTS *defects;
} STACK_CALIB;

/* Upper median of the same-colour pixels at distance 2 inside the plane; the
   pixel's own value when there is none. */
float neighbours(const float *values, unsigned width, unsigned height, unsigned y, unsigned x);
/* Hot pixels from a dark, dead ones from a flat (either may be null); kappa
   is raised to 3. 0, or -1 (the list is then empty). */
int stack_defects_find(const STACK_MASTER *dark, const STACK_MASTER *flat, STACK_DEFECTS *out, float kappa);
void stack_defects_free(STACK_DEFECTS *list);
/* Calibrates the mosaic in place: 0, 1, 4 (no mosaic) or 3 (a master does not fit). */
int stack_calibrate(RAW_IMAGE *light, const STACK_CALIB *calib);

#ifdef __cplusplus
}
#endif
