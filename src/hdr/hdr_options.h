/* What every HDR step shares: the merge options with their defaults and
   clamp, the per-frame report, and the merge's result codes.

   Each step works on its own clamped copy (hdr_options_working); the
   caller's record is never changed. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the merge entry points. */
#define HDR_OK 0
#define HDR_EARG 1      /* two to nine frames, and every refused argument */
#define HDR_EREAD 2
#define HDR_ESIZE 3
#define HDR_EOVERLAP 4
#define HDR_EMEMORY 5
#define HDR_EWRITE 6
#define HDR_ESTOPPED 7

typedef struct HDR_OPTIONS {
    int align;          /* 0 none, 1 shift only, 2 shift and turn */
    float max_angle;    /* degrees */
    int exposure;       /* 1: from the recorded exposure, else measured */
    int reference;      /* -1 or out of range: automatic; never stored */
    int deghost;
    float ghost_stops;
    float ghost_spread;
    float clip;         /* share of the white level */
    int tone;           /* 0 local, 1 global, 2 none */
    float tone_stops;
    float detail;
    float brightness;   /* stops */
    float white;
    int demosaic;       /* 0 bilinear, 1 RCD, 2 AMaZE */
    int edit_balance;
    int frame_corrections;
    int result_edit;
    int lens_auto;      /* never stored */
} HDR_OPTIONS;

typedef struct HDR_FRAME_RESULT {
    int32_t shift_x;   /* a merged pixel at x takes the frame's at x + shift_x */
    int32_t shift_y;
    float stops;       /* exposure against the reference; positive is brighter */
    float angle;       /* degrees; 0 when no turn was applied */
    uint64_t ghost_pixels;
} HDR_FRAME_RESULT;

void hdr_options_defaults(HDR_OPTIONS *options);
/* Brings every bounded field into its range. */
void hdr_options_clamp(HDR_OPTIONS *options);
/* The copy a step works on: `given` (the defaults when null), clamped. */
void hdr_options_working(const HDR_OPTIONS *given, HDR_OPTIONS *copy);
const char *hdr_strerror(int code);

#ifdef __cplusplus
}
#endif
