/*
 * Applies the inline power across an array in place.
 */
#include "pipe/pipe_math.h"

PIPE_POWF_CLONES void pipe_powf_run(float *v, size_t n, float p)
{
    // NaN also fails the comparison, so it becomes 0.
    for (size_t i = 0; i < n; i++)
        v[i] = v[i] > 0.0f ? pipe_powf(v[i], p) : 0.0f;
}
