/* From linear pipeline images to what a screen or file shows: the sRGB
   transfer curve, 8-bit RGBA memory bitmaps and the histogram. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"

typedef struct ALLEGRO_BITMAP ALLEGRO_BITMAP;

/* 774 counters: 256 bins per channel of the sRGB-encoded value, then the
   counts of values at or below 0 and at or above 1 (these also count in the
   first and last bin). */
typedef struct PIPE_HISTOGRAM {
    uint64_t bin[3][256];
    uint64_t low[3];
    uint64_t high[3];
} PIPE_HISTOGRAM;

float pipe_output_encode_srgb(float v);
float pipe_output_decode_srgb(float e);

/* Clears the counters, then counts every channel value. 0, or -1. */
int pipe_output_histogram(const PIPE_IMAGE *image, PIPE_HISTOGRAM *histogram);

/* A new memory bitmap (R, G, B, A bytes, alpha 255), box-reduced by the
   whole factor that fits the maxima (0: no limit). Null on failure. */
ALLEGRO_BITMAP *pipe_output_bitmap(const PIPE_IMAGE *image, uint32_t max_width, uint32_t max_height);

/* A new linear image from a bitmap's R, G, B bytes. Null on failure. */
PIPE_IMAGE *pipe_output_from_bitmap(ALLEGRO_BITMAP *bitmap);
