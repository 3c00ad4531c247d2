/* Focus stacking: frames of one scene at stepped focus distances fused
   into one picture sharp throughout. Each frame is aligned to its
   neighbour, the chain is composed onto the middle frame, and the frames
   are fused by local sharpness (weighted), by the strongest detail of a
   Laplacian pyramid (PMax) or by a smoothed map of the sharpest frame
   (DMap). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_match.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_FOCUS_WEIGHTED 0
#define STACK_FOCUS_PMAX 1
#define STACK_FOCUS_DMAP 2

#define STACK_LAPLACE_LEVELS 8

/* Levels 0..count-2 are band-pass, the last the low-pass rest. */
typedef struct STACK_LAPLACE {
    int count;
    PIPE_IMAGE *level[STACK_LAPLACE_LEVELS];
} STACK_LAPLACE;

int stack_focus(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress, STACK_FRAME *frames,
                size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw);
/* transforms[n], each from reference positions to the frame's; the
   reference is n / 2. */
int stack_focus_align(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                      STACK_XFORM *transforms, size_t *reference);

/* 0 or -1; levels 1-8. */
int laplace_build(const PIPE_IMAGE *image, int levels, STACK_LAPLACE *pyramid);
void laplace_free(STACK_LAPLACE *pyramid);
/* The full-size picture of a pyramid (the levels added back up). */
PIPE_IMAGE *laplace_collapse(const STACK_LAPLACE *pyramid);

/* One step down (5-tap, halved) and one up (bilinear, to the given size). */
PIPE_IMAGE *focus_reduce(const PIPE_IMAGE *image);
PIPE_IMAGE *focus_expand(const PIPE_IMAGE *image, unsigned width, unsigned height);
void reduce_rows(uint64_t first, uint64_t last, void *record);
void expand_rows(uint64_t first, uint64_t last, void *record);

#ifdef __cplusplus
}
#endif
