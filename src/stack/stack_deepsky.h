/* The deep-sky stack: the lights of a night calibrated, measured by their
   stars, selected, registered on the best frame's stars, weighted and
   combined with rejection through the disk cache, optionally drizzled, as a
   mosaic or following a comet. Also the process-wide cache folder. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_calib.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The output may hold no more pixel bytes than this. */
#define DS_MAX_BYTES ((uint64_t)1610612736)
/* Kept free beside the cache. */
#define DS_CACHE_MARGIN ((uint64_t)268435456)

int stack_deepsky_span(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *options,
                       const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress, STACK_FRAME *report,
                       size_t *count_out, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out);
int stack_deepsky(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *options, const char *cache_dir,
                  const int *cancel, int *per_mille, STACK_FRAME *report, size_t *count_out, PIPE_IMAGE **image_out,
                  RAW_IMAGE **raw_out);
/* Set once at start-up; null clears it. */
void stack_set_cache_dir(const char *dir);
const char *stack_deepsky_cache_dir(void);

#ifdef __cplusplus
}
#endif
