/* Detail stage: impulse removal, chroma and luminance noise reduction,
   clarity, smoothing and sharpening of a developed linear image, in place.
   The plane machinery (Gaussian blur, per-pixel plane passes, a trous
   levels) is shared with the wavelet layers. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"

struct EDIT_PARAMS;

#ifdef __cplusplus
extern "C" {
#endif

/* Runs every active step of the edit's detail settings, in order. 0 when done
   or nothing is active, -1 for a missing argument or exhausted memory. */
int st_detail_apply(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit);
/* 1 when the edit is missing or asks for no detail step, else 0. */
int st_detail_is_identity(const struct EDIT_PARAMS *edit);
/* Noise level of the encoded luminance from at most ~65536 samples; 0 when
   the image is missing, not larger than 4 x 4, or memory runs out. */
float st_detail_noise_sigma(const PIPE_IMAGE *image);
/* The five level thresholds of the luminance denoise for a strength (0..100)
   and a noise level. */
void st_detail_thresholds(float amount, float sigma, float thresholds[5]);
/* Luminance wavelet denoise alone, with the edit's noise_luminance. */
int st_detail_denoise_luma(PIPE_IMAGE *image, const struct EDIT_PARAMS *edit, float sigma);
/* Rescales one RGB pixel whose luminance was old_y so that it becomes new_y. */
void st_luma_change(float *pixel, float old_y, float new_y);
/* Encoded luminance: v^(1/2.2) above 0, else 0; and its inverse. */
float st_detail_encode(float v);
float st_detail_decode(float v);

/* Per-pixel plane passes (P1, P2, P3 are width x height planes). */
enum {
    DETAIL_PASS_CHROMA_SPLIT = 0, /* P1 = R - Y, P2 = B - Y */
    DETAIL_PASS_CHROMA_MERGE = 1, /* R, B from P1, P2 with Y kept */
    DETAIL_PASS_LUMINANCE = 2,    /* P1 = Y (and P2 = Y when P2 is given) */
    DETAIL_PASS_CLARITY = 3,      /* midtone contrast against the blur P2 */
    DETAIL_PASS_SMOOTH = 4,       /* toward the blur P2 */
    DETAIL_PASS_SHARPEN = 5,      /* away from the blur P2 above a threshold */
    DETAIL_PASS_WAVELET_SPLIT = 6, /* P1 = Y (when given), P2 = encoded Y, P3 = 0 */
    DETAIL_PASS_WAVELET_MERGE = 7  /* luminance from P1 (or the pixel's) to decode(P2 + P3) */
};

/* Shared with the wavelet layers; not for other callers. */
void _st_detail_pass(int kind, PIPE_IMAGE *image, float *p1, float *p2, float *p3, float amount,
                     float threshold);
/* Gaussian blur of a plane in place through `scratch`; radius 3 sigma, 1 to 31. */
void _st_detail_blur_plane(float *plane, float *scratch, uint32_t width, uint32_t height, float sigma);
/* One a trous level at spacing 2^level: approx is smoothed (through `rows`);
   detail beyond +-t is soft-thresholded, scaled by gain and added to kept. */
void _st_detail_atrous_level(float *approx, float *rows, float *kept, uint32_t width, uint32_t height,
                             int level, float t, float gain);
/* The split pass and the first level (spacing 1) in one: approx gets the
   image's encoded luminance and is smoothed, kept is set to the level's
   detail, and before, when given, gets the plain luminance. */
void _st_detail_atrous_split(const PIPE_IMAGE *image, float *before, float *approx, float *rows, float *kept,
                             float t, float gain);
/* A level at spacing 2^level, then the merge pass in the same run: each
   row of image takes the luminance of approx plus kept, decoded, its old
   luminance read from before when given, else from the pixel. */
void _st_detail_atrous_merge(PIPE_IMAGE *image, const float *before, float *approx, float *rows, float *kept,
                             int level, float t, float gain);
/* Internal, exposed for tests: the k-th smallest (from 0) of n values, all
   zero or more (a NaN counts as the largest); the values are left as they are. */
float _st_detail_kth_smallest(const float *values, uint64_t n, uint64_t k);
/* Relative noise of the six wavelet layers, finest first. */
extern const float st_detail_layer_noise[6];

#ifdef __cplusplus
}
#endif
