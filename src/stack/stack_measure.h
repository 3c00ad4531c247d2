/* Small operations on planes shared by the stacking modes: reduction by a
   whole factor, a box blur, a sharpness measure and a per-pixel sharpness
   map. Neighbours outside a plane repeat its nearest edge pixel. Results do
   not depend on the number of threads. */
#pragma once

#include <stdint.h>

#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle in plane pixels. */
typedef struct STACK_RECT {
    uint32_t x;
    uint32_t y;
    uint32_t w;
    uint32_t h;
} STACK_RECT;

/* Measure methods: the Laplacian's variance; any other value is the mean
   Sobel gradient energy (Tenengrad). */
#define STACK_MEASURE_LAPLACIAN 1
#define STACK_MEASURE_TENENGRAD 0

/* Block means; the remainder at the right and bottom is dropped. */
STACK_PLANE *stack_plane_reduce(const STACK_PLANE *plane, unsigned factor);
/* In place, a box of 2 radius + 1 along rows then columns; 0 or -1. */
int stack_plane_blur(STACK_PLANE *plane, int radius);
/* Of the plane, or of `rect` within it (null: all); normalised: divided by
   the squared mean value. */
double stack_measure(const STACK_PLANE *plane, int method, const STACK_RECT *rect, int normalise);
/* Per-pixel squared Laplacian or Tenengrad response, blurred by `radius`. */
STACK_PLANE *stack_measure_map(const STACK_PLANE *plane, int method, int radius);

#ifdef __cplusplus
}
#endif
