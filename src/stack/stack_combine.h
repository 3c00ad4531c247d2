/* The per-value combine of a stack with outlier rejection, and the in-place
   median and range filter it is built on.

   Nothing here allocates, logs or keeps state: callers pass their own value,
   weight and scratch arrays, one set per thread. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_REJECT_NONE 0
#define STACK_REJECT_SIGMA 1
#define STACK_REJECT_WINSOR 2
#define STACK_REJECT_LINEAR 3
#define STACK_REJECT_PERCENTILE 4

typedef struct STACK_REJECT {
    int method;            /* one of STACK_REJECT_*; others combine without rejection */
    float kappa_low;       /* deviations below the centre, methods 1-3 */
    float kappa_high;
    float percentile_low;  /* fractions of the median's magnitude, method 4 */
    float percentile_high;
} STACK_REJECT;

/* The combined value of values[n]; the survivors (and their weights) end up
   first, their number in *kept (may be null). weights may be null; scratch
   holds n floats. */
float stack_combine(float *values, float *weights, size_t n, const STACK_REJECT *reject, float *scratch,
                    size_t *kept);
/* stack_combine without weights of four stacks of n values at once, value k
   of stack l at lanes[k * 4 + l], into out[l]: the same results as four
   calls, faster for short stacks. scratch holds 8 x n floats. */
void stack_combine_four(const float *lanes, size_t n, const STACK_REJECT *reject, float *scratch, float out[4]);
/* The element of rank n/2 (the upper median for even n); reorders values. */
float stack_median(float *values, size_t n);
/* Moves the values within [low, high] to the front, in order, when at least
   3 are within and at least one is not; returns the new count (else n). */
size_t keep_within(float *values, float *weights, size_t n, double low, double high);

#ifdef __cplusplus
}
#endif
