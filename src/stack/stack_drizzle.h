/* Drizzle: every frame pixel, shrunk to a drop, is spread over a finer
   output grid by the area it covers there, a developed frame or a raw
   mosaic whose sites feed only their own colour. Output values no drop
   reached are NaN until the stack fills its holes. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_fit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* map: reference position to frame position; scale: output pixels per
   reference pixel; drop: side of a drop in frame pixels, in (0, 1]. */
PIPE_IMAGE *stack_drizzle(const PIPE_IMAGE *frame, const STACK_MAP *map, int scale, unsigned width, unsigned height,
                          double drop);
/* mosaic: raw->width x raw->height site values. */
PIPE_IMAGE *stack_drizzle_bayer(const float *mosaic, const RAW_IMAGE *raw, const STACK_MAP *map, int scale,
                                unsigned width, unsigned height, double drop);
/* Fills NaN values from their neighbours for up to `passes` passes, then
   sets what is left to 0; returns how many values that was. */
size_t stack_fill_holes(PIPE_IMAGE *image, int passes);

/* Sutherland-Hodgman step against y = line (y >= line when keep_above);
   at most 12 vertices. Internal, for tests. */
int clip_side(const double (*polygon)[2], int n, int keep_above, double line, double (*out)[2]);

#ifdef __cplusplus
}
#endif
