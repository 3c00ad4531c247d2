/* What the deep-sky stack and its mosaic and comet steps share. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stack/stack_calib.h"
#include "stack/stack_fit.h"
#include "stack/stack_source.h"
#include "stack/stack_stars.h"

typedef struct DS_FRAME {
    STACK_STAR_LIST stars;
    double weight; /* 0: left out */
    STACK_XFORM xform; /* reference to frame */
    STACK_MAP map;
    double time;   /* capture seconds, or the frame's index */
    int32_t placed; /* mosaic: linked to the reference */
} DS_FRAME;

/* The stars shared by two frames' lists, or one of their halves. */
int half_stars(const STACK_STAR_LIST *list, int half, unsigned width, unsigned height, STACK_STAR_LIST *out);
void register_mosaic(DS_FRAME *info, size_t n, size_t ref, unsigned W, unsigned H);
/* Fills maps[] for the entries; the canvas size goes to *cw, *ch. A code. */
int mosaic_canvas(const DS_FRAME *info, const size_t *order, size_t u, unsigned W, unsigned H, const STACK_MAP *maps_in,
                  STACK_MAP *maps, unsigned *cw, unsigned *ch);
int diff_peaks(const float *a, const float *b, size_t n, unsigned width, double max_at[2], double min_at[2],
               double *sigma, double *above, double *below);
void peak_centre(const float *a, const float *b, unsigned width, unsigned height, double point[2], int sign);
/* Fills comet_maps[] from maps[] by the comet's motion. A code. */
int find_comet(STACK_SOURCE *source, const STACK_CALIB *calib, const DS_FRAME *info, const size_t *order, size_t u,
               unsigned W, unsigned H, const STACK_MAP *maps, STACK_MAP *comet_maps);
