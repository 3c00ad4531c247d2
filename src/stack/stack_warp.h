/* Resampling frames onto the reference grid: a point sampler and the warps
   through a transform or a polynomial map, each optionally with a coverage
   plane telling which output pixels the frame really reached. Positions
   have pixel centres at whole numbers; edges repeat. */
#pragma once

#include "pipe/pipe_image.h"
#include "stack/stack_fit.h"
#include "stack/stack_match.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Methods: 1 bicubic (Catmull-Rom, results at or below 0 stored as 0), any
   other value bilinear (negatives kept). */
#define STACK_SAMPLE_BILINEAR 0
#define STACK_SAMPLE_BICUBIC 1

void stack_sample(const PIPE_IMAGE *src, int method, double x, double y, float out[3]);
/* Output pixel (i, j) samples src at xform(i, j). coverage (may be null) is
   cleared, then on success gets a plane of 1 where the frame reached. */
PIPE_IMAGE *stack_warp(const PIPE_IMAGE *src, const STACK_XFORM *xform, int method, unsigned width,
                       unsigned height, STACK_PLANE **coverage);
PIPE_IMAGE *stack_warp_map(const PIPE_IMAGE *src, const STACK_MAP *map, int method, unsigned width,
                           unsigned height, STACK_PLANE **coverage);

#ifdef __cplusplus
}
#endif
