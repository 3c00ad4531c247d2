/* Powers for per-pixel loops: the C library's powf is a call the compiler
   cannot vectorise, and at two calls a pixel it was a large share of the
   detail stage. */
#pragma once

#include <stdint.h>
#include <string.h>

/* v^p for v > 0, worked in double through log2 and exp2 series whose error
   is far below float's last place, so the float result agrees with powf to
   within one unit there (almost always exactly). No branch and no call: a
   loop over it vectorises. Infinite v or a result past float's range gives
   infinity, a result below it 0, as powf does; v <= 0 or NaN is the
   caller's to keep out. */
static inline double pipe_bits_double(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

static inline uint64_t pipe_double_bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

static inline float pipe_powf(float v, float p)
{
    /* 2^52: a whole number below it sits in the low bits of the mantissa. */
    const double two52 = 4503599627370496.0;
    const uint64_t bits = pipe_double_bits((double)v);
    const double e = pipe_bits_double(0x4330000000000000ull | ((bits >> 52) & 0x7ff)) - two52 - 1023.0;
    const double m = pipe_bits_double((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    /* m in [1, 2): ln m = ln c + 2 atanh((m - c) / (m + c)) with c next to
       the square root of 2, so |t| <= 0.1716 and the t^15 term is below
       1e-13; log2 c is 1/2 to within 1e-16. */
    const double c = 1.4142135623730951;
    const double t = (m - c) / (m + c), t2 = t * t;
    const double s =
        1.0 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9 + t2 * (1.0 / 11 + t2 * (1.0 / 13))))));
    const double log2v = e + 0.5 + 2.0 * t * s * 1.4426950408889634;
    double y = (double)p * log2v;
    y = y < -1022.0 ? -1022.0 : y;
    y = y > 1023.0 ? 1023.0 : y;
    /* 2^y = 2^n 2^f with n the nearest whole number and |f| <= 1/2; adding
       1.5 x 2^52 rounds y and leaves n in the low bits. */
    const double shifted = y + 1.5 * two52;
    const double n = shifted - 1.5 * two52;
    const double g = (y - n) * 0.6931471805599453;
    const double ef =
        1.0 + g * (1.0 + g * (1.0 / 2 + g * (1.0 / 6 + g * (1.0 / 24 + g * (1.0 / 120 + g * (1.0 / 720 + g * (1.0 / 5040 + g * (1.0 / 40320 + g * (1.0 / 362880 + g * (1.0 / 3628800))))))))));
    const double scale = pipe_bits_double((pipe_double_bits(shifted) + 1023) << 52);
    return (float)(ef * scale);
}

/* For the hottest row loops: a copy built for 256-bit vectors, chosen at
   load time on processors that have them. Without fused multiply-add, so
   every operation rounds as in the baseline copy and results are the same.
   GCC's only: clang (the fuzz build) names the clones of a function defined
   in another file differently from its callers, which then fail to link.
   Not in the thread-check build: its instrumented resolvers run before the
   checker is loaded and crash the program at start. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PIPE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
/* The powers, bound by arithmetic rather than memory, also get a copy for
   512-bit vectors: eight doubles at a time, about twice the speed of the
   256-bit copy. Those processors can fuse a multiply and an add, which the
   pixel sources are built not to do (see CMakeLists.txt), so this copy too
   rounds every operation as the baseline does. */
#define PIPE_POWF_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PIPE_VECTOR_CLONES
#define PIPE_POWF_CLONES
#endif

/* v[i] = v[i]^p where v[i] > 0, else 0, over n values in place. The
   processors that have them run it on 512-bit or 256-bit vectors (eight or
   four doubles at a time), the others on the baseline's two: the same
   operations either way, so the same results. */
void pipe_powf_run(float *v, size_t n, float p);
