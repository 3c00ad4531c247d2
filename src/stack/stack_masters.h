/* The masters of one deep-sky stack: per kind a saved master or frames to
   combine, built in a fixed order, saved beside the lights, with the
   sensor's faulty pixels and the calibration view the stack receives. */
#pragma once

#include <stddef.h>

#include "stack/stack_calib.h"
#include "stack/stack_master.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user's lists: bias, darks, flats, dark flats. */
typedef struct STACK_CALIB_SET {
    char **paths[4];
    size_t counts[4];
} STACK_CALIB_SET;

typedef struct STACK_MASTERS {
    STACK_MASTER bias;
    STACK_MASTER dark;
    STACK_MASTER flat;
    STACK_DEFECTS defects;
    STACK_CALIB calib; /* points into this record */
} STACK_MASTERS;

int stack_masters_build_span(const STACK_CALIB_SET *set, int demosaic, const char *prefix, const char *cache_dir,
                             const int *cancel, const STACK_PROGRESS *progress, STACK_MASTERS *out);
int stack_masters_build(const STACK_CALIB_SET *set, int demosaic, const char *prefix, const char *cache_dir,
                        const int *cancel, int *per_mille, STACK_MASTERS *out);
/* sources[4] and loaded[4] (may be null) per kind; loaded masters taken are moved out. */
int stack_masters_from_span(STACK_SOURCE *const *sources, STACK_MASTER *loaded, const char *prefix,
                            const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                            STACK_MASTERS *out);
int stack_masters_from(STACK_SOURCE *const *sources, STACK_MASTER *loaded, const char *prefix,
                       const char *cache_dir, const int *cancel, int *per_mille, STACK_MASTERS *out);
void stack_masters_free(STACK_MASTERS *masters);
/* Calibration frames that will be read per kind. */
void stack_calib_frames(const STACK_CALIB_SET *set, size_t frames[4]);
size_t stack_masters_work(const STACK_CALIB_SET *set);

#ifdef __cplusplus
}
#endif
