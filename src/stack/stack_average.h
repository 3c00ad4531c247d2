/* The aligned average: a burst of a still scene placed frame by frame on
   the first frame and averaged, which lowers the noise. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stack error code. Uses `align`, `search` and `interp`. frames (may be
   null) gets one record per source frame; out_raw (may be null) the first
   frame's picture. */
int stack_average(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress, STACK_FRAME *frames,
                  size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw);

/* Levels of the matching pyramids for a largest shift of `search` pixels. */
int stack_search_levels(int search);

#ifdef __cplusplus
}
#endif
