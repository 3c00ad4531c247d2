/* Calibration masters: the per-pixel combination of bias frames, darks,
   flats or dark flats at sensor resolution, in raw counts and the sensor's
   own colour-filter layout; built through the frame cache, saved as a
   one-plane FITS file with the program's own cards, and read back. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_KIND_BIAS 0
#define STACK_KIND_DARK 1
#define STACK_KIND_FLAT 2
#define STACK_KIND_DARK_FLAT 3

/* All fields zero: no master. */
typedef struct STACK_MASTER {
    uint32_t width;
    uint32_t height;
    float *v;         /* width x height raw counts (a flat: a gain around 1); owned */
    uint32_t filters; /* the raw decoder's layout word */
    int32_t cfa_row;
    int32_t cfa_col;
    float black[4];   /* per CFA colour slot, raw counts */
    float exptime;    /* mean exposure of the frames, seconds */
    size_t ncombine;
} STACK_MASTER;

/* Per kind: the name in logs and VRMASTER, the IMAGETYP value, the file name part. */
extern const char *const calib_names[4];
extern const char *const calib_imagetyp[4];
extern const char *const file_names[4];

/* Stack error codes; `out` is left empty on any failure. */
int master_build(STACK_SOURCE *source, const STACK_MASTER *base, int normalise, const char *cache_dir,
                 const int *cancel, const STACK_PROGRESS *progress, STACK_MASTER *out);
/* master_build with its logging; a null source builds nothing and gives 0. */
int build_kind(STACK_SOURCE *source, int kind, const STACK_MASTER *base, int normalise, const char *cache_dir,
               const int *cancel, const STACK_PROGRESS *progress, STACK_MASTER *out);
int stack_master_build(STACK_SOURCE *source, const STACK_MASTER *base, int normalise, const char *cache_dir,
                       const int *cancel, int *per_mille, STACK_MASTER *out);
void stack_master_free(STACK_MASTER *master);

/* 0, 1 (bad arguments), 5 (memory) or 8 (the write failed). */
int stack_master_save(const STACK_MASTER *master, int kind, const char *path);
/* Saves as "<prefix>-master-<kind>.fits" or the first free "-N" name; only logs. */
void save_master(const STACK_MASTER *master, int kind, const char *prefix);

/* 1 for a master this program saved, with its kind and frame count (either may be null). */
int stack_master_probe(const char *path, int *kind, size_t *count);
/* 0, 1, 2 (unreadable), 5 or 9 (not a master of this program). */
int stack_master_load(const char *path, int *kind, STACK_MASTER *out);

#ifdef __cplusplus
}
#endif
