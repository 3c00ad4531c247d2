/* What every stacking operation shares: the options with their defaults and
   clamp, the per-frame report, the progress record and the error codes.

   An operation copies and clamps the caller's options (the defaults for
   none) and never changes the caller's record. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes: the int result of every operation of the stacker. */
#define STACK_OK 0
#define STACK_EARG 1
#define STACK_EDECODE 2
#define STACK_ESIZE 3
#define STACK_ENOTRAW 4
#define STACK_EMEMORY 5
#define STACK_ESTOPPED 6
#define STACK_EALIGN 7
#define STACK_EWRITE 8
#define STACK_EFRAMES 9
#define STACK_EDISK 10
#define STACK_ENOCOMET 11

/* Stacking modes. */
#define STACK_MODE_AVERAGE 0
#define STACK_MODE_LUCKY 1
#define STACK_MODE_FOCUS 2
#define STACK_MODE_DEEP_SKY 3

typedef struct STACK_OPTIONS {
    int32_t mode;         /* 0 aligned average, 1 lucky, 2 focus, 3 deep sky */
    int32_t align;
    int32_t search;       /* largest shift searched, pixels */
    int32_t interp;       /* 0 bilinear, 1 bicubic */
    int32_t lucky_align;  /* 0 middle of the frame, 1 centroid of a bright disc */
    int32_t keep;         /* percent of frames kept per alignment point */
    int32_t ap_size;
    int32_t reduce;
    int32_t wavelets;
    int32_t focus_method; /* 0 weighted, 1 PMax, 2 DMap */
    int32_t crop;
    int32_t reject;       /* 0 none, 1 sigma, 2 Winsorized, 3 linear fit, 4 percentile */
    int32_t kappa_low;    /* tenths of a deviation */
    int32_t kappa_high;
    int32_t star_sigma;
    int32_t weigh;
    int32_t wide_field;
    int32_t drizzle;      /* 0 off, 1 drizzle, 2 Bayer drizzle */
    int32_t drizzle_scale;
    int32_t drizzle_drop; /* percent of a pixel's side */
    int32_t mosaic;
    int32_t comet;        /* 0 stars, 1 comet, 2 both */
    int32_t ref_edit;
    int32_t devignette;
    int32_t lens_auto_new; /* no settings key: filled from the application setting */
} STACK_OPTIONS;

/* One source frame's report; the reference position p lies at p + (dx, dy)
   in the frame. */
typedef struct STACK_FRAME {
    int placed;
    float dx;
    float dy;
    float angle;   /* degrees */
    float quality; /* the frame's grade where the mode grades frames */
} STACK_FRAME;

/* A stage writes base + span * p / 1000 into *per_mille for its own p. */
typedef struct STACK_PROGRESS {
    int *per_mille;
    int base;
    int span;
} STACK_PROGRESS;

void stack_options_defaults(STACK_OPTIONS *opts);
void stack_options_clamp(STACK_OPTIONS *opts);
/* How much larger than a frame the result is: 1 unless drizzling a deep-sky stack. */
int stack_drizzle_scale(const STACK_OPTIONS *opts);
const char *stack_strerror(int code);
/* 1 for the file kinds read as a list of frames (SER files and videos). */
int stack_is_frames_file(const char *path);

#ifdef __cplusplus
}
#endif
