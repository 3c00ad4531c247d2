/* Lucky imaging: a burst of short frames of the Moon, the Sun or a planet
   turned into one sharp picture by taking every small region from the
   frames sharpest there, aligned region by region and blended with
   overlapping windows over a background of the best whole frames. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stack error code; stacked gets the frames of the local stack. The
   source is read up to three times, each time in frame order. */
int stack_lucky(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress, STACK_FRAME *frames,
                size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw);

/* The analysis the stack window shows: grades (0 for unplaced frames), the
   reference's index, its full-size luma and a preview of at most max_side
   (at least 64) on a side. */
int stack_lucky_preview(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress, float *grades,
                        size_t *reference, STACK_PLANE **luma, PIPE_IMAGE **preview, unsigned max_side);

/* Grading and global alignment alone, into frames[n]. */
int stack_lucky_analyse(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                        STACK_FRAME *frames, size_t *reference);

#ifdef __cplusplus
}
#endif
