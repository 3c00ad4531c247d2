/* The device side: every kernel the binding creates, compiled from this text
   when OpenCL starts. Each mirrors processor code that stays the reference,
   step for step, so that both give the same pictures. */
#include "accel/accel_opencl.h"

// Holds the OpenCL C program as one string, together with its build options and its length.
// Kernels receive their real extent as arguments and return at once for work items beyond it, so a
// global size may be rounded up. edit_pixels does its whole pass in place on interleaved RGB
// floats, while the detail kernels form chains that pass single-channel planes on through buffers.
// The stacking kernels follow the acc_t typedef and sum in double where the device has it, leaving
// partial sums or one value per position in their output buffers.
const char accel_build_options[] = "-cl-std=CL1.2 -DST_SAT_FROM=0.3f -DST_SAT_TO=0.7f -DST_NO_MARGIN=1e30f";

// lut_apply spreads 1024 entries over 0..4, so v = 1 lands at p = 255.75 and mixes entries 255 and
// 256 with weight 0.75 on the second. From 4 upwards the last entry holds. The second test on i is
// needed because p can round up to 1023 just below 4, and t[i + 1] would then lie past the table.
// A negative v gives 2 * t[0] - r, which continues the curve through t[0] without a jump. Zero and
// NaN both fail the m > 0 test and return t[0].
const char accel_kernel_source[] = R"CL(
#define LUT_SIZE 1024
#define LUT_MAX 4.0f
#define REJECT_MIN_KEPT 3
#define REJECT_MAX_ROUNDS 10

__constant float WL_TAPS[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

inline float luma(float r, float g, float b)
{
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

/* Tables over 0..4, mirrored about the first entry below zero. */
inline float lut_apply(__global const float *t, float v)
{
    const float m = fabs(v);
    if (!(m > 0.0f))
        return t[0];
    float r;
    if (m >= LUT_MAX) {
        r = t[LUT_SIZE - 1];
    } else {
        const float p = m / LUT_MAX * (float)(LUT_SIZE - 1);
        const int i = (int)p;
        if (i >= LUT_SIZE - 1) {
            r = t[LUT_SIZE - 1];
        } else {
            const float f = p - (float)i;
            r = t[i] + (t[i + 1] - t[i]) * f;
        }
    }
    return v < 0.0f ? 2.0f * t[0] - r : r;
}

__kernel void edit_pixels(__global float *img, int width, int height, float wb0, float wb1, float wb2,
                          int has_vignette, float vig_amount, float vk1, float vk2, float vk3,
                          int has_tone, __global const float *tone, __global const float *matrix,
                          int has_curve, __global const float *curves, float toe, float margin,
                          __global const float *lmap, int lmap_w, int lmap_h, int lmap_factor)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    __global float *p = img + ((size_t)y * width + x) * 3;
    float r = p[0] * wb0, g = p[1] * wb1, b = p[2] * wb2;
    if (has_vignette) {
        const float cx = width * 0.5f, cy = height * 0.5f;
        const float corner = sqrt(cx * cx + cy * cy);
        const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        const float d = sqrt(dx * dx + dy * dy) / corner;
        const float r2 = d * d;
        float gain = 1.0f + vig_amount * r2;
        if (vk1 != 0.0f || vk2 != 0.0f || vk3 != 0.0f)
            gain /= fmax(1.0f + vk1 * r2 + vk2 * r2 * r2 + vk3 * r2 * r2 * r2, 0.05f);
        if (gain < 0.0f)
            gain = 0.0f;
        r *= gain;
        g *= gain;
        b *= gain;
    }
    if (has_tone) {
        r = lut_apply(tone, r);
        g = lut_apply(tone, g);
        b = lut_apply(tone, b);
    }
    float n0 = matrix[0] * r + matrix[1] * g + matrix[2] * b;
    float n1 = matrix[3] * r + matrix[4] * g + matrix[5] * b;
    float n2 = matrix[6] * r + matrix[7] * g + matrix[8] * b;
    const float top = fmax(r, fmax(g, b));
    if (top > 0.0f) {
        float lit = 1.0f;
        if (margin > 0.0f && margin < ST_NO_MARGIN)
            lit = clamp((top - margin) / margin, 0.0f, 1.0f);
        const float low = fmax(fmin(r, fmin(g, b)), 0.0f);
        float t = clamp(((top - low) / top - ST_SAT_FROM) / (ST_SAT_TO - ST_SAT_FROM), 0.0f, 1.0f);
        t = t * t * (3.0f - 2.0f * t) * lit;
        if (t > 0.0f) {
            const float s0 = matrix[9] * r + matrix[10] * g + matrix[11] * b;
            const float s1 = matrix[12] * r + matrix[13] * g + matrix[14] * b;
            const float s2 = matrix[15] * r + matrix[16] * g + matrix[17] * b;
            n0 += (s0 - n0) * t;
            n1 += (s1 - n1) * t;
            n2 += (s2 - n2) * t;
        }
    }
    if (toe > 0.0f) {
        const float most = fmax(n0, fmax(n1, n2));
        float ay = fmax(fabs(luma(n0, n1, n2)), most - margin);
        if (lmap_w > 0) {
            const float fx = clamp((x + 0.5f) / lmap_factor - 0.5f, 0.0f, (float)(lmap_w - 1));
            const float fy = clamp((y + 0.5f) / lmap_factor - 0.5f, 0.0f, (float)(lmap_h - 1));
            const int x0 = (int)fx, y0 = (int)fy;
            const int x1 = x0 + 1 < lmap_w ? x0 + 1 : x0, y1 = y0 + 1 < lmap_h ? y0 + 1 : y0;
            const float ax = fx - x0, ay0 = fy - y0;
            const float upper = lmap[y0 * lmap_w + x0] * (1 - ax) + lmap[y0 * lmap_w + x1] * ax;
            const float lower = lmap[y1 * lmap_w + x0] * (1 - ax) + lmap[y1 * lmap_w + x1] * ax;
            const float w = upper * (1 - ay0) + lower * ay0;
            if (w > 0.0f && w * most > ay)
                ay = w * most;
        }
        if (ay > 0.0f) {
            const float norm = 1.0f - toe + toe * exp(-1.0f / toe);
            const float u = ay / toe;
            const float gain = u < 0.05f ? u * (0.5f - u / 6.0f + u * u / 24.0f) / norm
                                         : (ay - toe + toe * exp(-u)) / norm / ay;
            n0 *= gain;
            n1 *= gain;
            n2 *= gain;
        }
    }
    if (has_curve) {
        n0 = lut_apply(curves, n0);
        n1 = lut_apply(curves + LUT_SIZE, n1);
        n2 = lut_apply(curves + 2 * LUT_SIZE, n2);
    }
    p[0] = n0;
    p[1] = n1;
    p[2] = n2;
}

/* ---- detail stage ---- */

inline void luma_change(__global float *img, size_t i, float before, float after)
{
    if (!(before > 0.000001f))
        return;
    __global float *p = img + i * 3;
    const float level = 0.25f * fmax(p[0], fmax(p[1], p[2]));
    if (!(level > before)) {
        float k = after / before;
        if (k < 0.0f)
            k = 0.0f;
        p[0] *= k;
        p[1] *= k;
        p[2] *= k;
    } else {
        float k = 1.0f + (after - before) / level;
        if (k < 0.0f)
            k = 0.0f;
        const float add = after - before * k;
        p[0] = p[0] * k + add;
        p[1] = p[1] * k + add;
        p[2] = p[2] * k + add;
    }
}

__kernel void impulse(__global float *img, __global const float *source, int width, int height, float threshold)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
        return;
    for (int c = 0; c < 3; c++) {
        float v[8];
        int k = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (dx || dy)
                    v[k++] = source[((size_t)(y + dy) * width + x + dx) * 3 + c];
        for (int i = 1; i < 8; i++) {
            const float e = v[i];
            int j = i - 1;
            while (j >= 0 && v[j] > e) {
                v[j + 1] = v[j];
                j--;
            }
            v[j + 1] = e;
        }
        const float median = 0.5f * (v[3] + v[4]);
        const float centre = source[((size_t)y * width + x) * 3 + c];
        if (fabs(centre - median) > threshold)
            img[((size_t)y * width + x) * 3 + c] = median;
    }
}

__kernel void chroma_split(__global const float *img, __global float *red, __global float *blue, int count)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    __global const float *p = img + (size_t)i * 3;
    const float y = luma(p[0], p[1], p[2]);
    red[i] = p[0] - y;
    blue[i] = p[2] - y;
}

__kernel void chroma_merge(__global float *img, __global const float *red, __global const float *blue, int count)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    __global float *p = img + (size_t)i * 3;
    const float y = luma(p[0], p[1], p[2]);
    p[0] = y + red[i];
    p[2] = y + blue[i];
    p[1] = (y - 0.2126f * p[0] - 0.0722f * p[2]) / 0.7152f;
}

__kernel void blur_h(__global const float *src, __global float *dst, int width, int height,
                     __global const float *weights, int radius)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    __global const float *row = src + (size_t)y * width;
    float sum = 0.0f;
    for (int k = -radius; k <= radius; k++)
        sum += weights[k + radius] * row[clamp(x + k, 0, width - 1)];
    dst[(size_t)y * width + x] = sum;
}

__kernel void blur_v(__global const float *src, __global float *dst, int width, int height,
                     __global const float *weights, int radius)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    float sum = 0.0f;
    for (int k = -radius; k <= radius; k++)
        sum += weights[k + radius] * src[(size_t)clamp(y + k, 0, height - 1) * width + x];
    dst[(size_t)y * width + x] = sum;
}

__kernel void luma_plane(__global const float *img, __global float *plane, int count)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    __global const float *p = img + (size_t)i * 3;
    plane[i] = luma(p[0], p[1], p[2]);
}

/* Powers as exp2(log2): several times faster than pow on processor devices
   and well within the detail stage's agreement with the processor. */
__kernel void wl_encode(__global const float *img, __global float *before, __global float *approx,
                        __global float *kept, int count, float gamma)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    __global const float *p = img + (size_t)i * 3;
    const float y = luma(p[0], p[1], p[2]);
    before[i] = y;
    approx[i] = y > 0.0f ? exp2(log2(y) / gamma) : 0.0f;
    kept[i] = 0.0f;
}

__kernel void wl_rows(__global const float *src, __global float *dst, int width, int height, int hole)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    __global const float *row = src + (size_t)y * width;
    float sum = 0.0f;
    for (int t = -2; t <= 2; t++)
        sum += WL_TAPS[t + 2] * row[clamp(x + t * hole, 0, width - 1)];
    dst[(size_t)y * width + x] = sum;
}

__kernel void sharpen(__global float *img, __global const float *plane, __global const float *blurred, int count,
                      float amount, float threshold)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    const float y = plane[i], d = y - blurred[i];
    if (fabs(d) < threshold)
        return;
    luma_change(img, i, y, y + d * amount);
}

/* ---- bilinear demosaic ---- */

__kernel void demosaic(__global const float *plane, __global float *out, int width, int height,
                       __global const int *cfa)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    int count[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; dy++) {
        const int r = clamp(y + dy, 0, height - 1);
        for (int dx = -1; dx <= 1; dx++) {
            const int c = clamp(x + dx, 0, width - 1);
            const int ch = cfa[(r & 1) * 2 + (c & 1)];
            sum[ch] += plane[(size_t)r * width + c];
            count[ch]++;
        }
    }
    __global float *o = out + ((size_t)y * width + x) * 3;
    for (int ch = 0; ch < 3; ch++)
        o[ch] = count[ch] ? sum[ch] / (float)count[ch] : 0.0f;
}

/* ---- wavelet levels of the luminance denoise ---- */

__kernel void wl_columns(__global const float *rows, __global float *approx, __global float *kept, int width,
                         int height, int hole, float threshold)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    float next = 0.0f;
    for (int t = -2; t <= 2; t++)
        next += WL_TAPS[t + 2] * rows[(size_t)clamp(y + t * hole, 0, height - 1) * width + x];
    const size_t i = (size_t)y * width + x;
    const float detail = approx[i] - next;
    if (detail > threshold || detail < -threshold)
        kept[i] += detail - threshold * threshold / detail;
    approx[i] = next;
}

__kernel void wl_gain(__global float *img, __global const float *before, __global const float *approx,
                      __global const float *kept, int count, float gamma)
{
    const int i = get_global_id(0);
    if (i >= count)
        return;
    const float e = approx[i] + kept[i];
    luma_change(img, i, before[i], e > 0.0f ? exp2(log2(e) * gamma) : 0.0f);
}

/* ---- stacking measures: sums in acc_t, no contraction, so the device
   follows the processor's rounding ---- */

#pragma OPENCL FP_CONTRACT OFF
#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
typedef double acc_t;
#else
typedef float acc_t;
#endif

/* Value k of a work item lives at k x stride. */
float sk_median(__global const float *v, __global float *copy, int m, int stride)
{
    for (int k = 0; k < m; k++)
        copy[k * stride] = v[k * stride];
    const int want = m / 2;
    int lo = 0, hi = m - 1;
    while (lo < hi) {
        const float pivot = copy[((lo + hi) / 2) * stride];
        int i = lo, j = hi;
        while (i <= j) {
            while (copy[i * stride] < pivot)
                i++;
            while (copy[j * stride] > pivot)
                j--;
            if (i <= j) {
                const float t = copy[i * stride];
                copy[i * stride] = copy[j * stride];
                copy[j * stride] = t;
                i++;
                j--;
            }
        }
        if (want <= j)
            hi = j;
        else if (want >= i)
            lo = i;
        else
            break;
    }
    return copy[want * stride];
}

acc_t sk_deviation(__global const float *v, int m, int stride)
{
    acc_t sum = 0;
    for (int k = 0; k < m; k++)
        sum += (acc_t)v[k * stride];
    const acc_t mean = sum / (acc_t)m;
    acc_t sq = 0;
    for (int k = 0; k < m; k++) {
        const acc_t d = (acc_t)v[k * stride] - mean;
        sq += d * d;
    }
    return sqrt(sq / (acc_t)m);
}

/* Keeps the values within [lo, hi] at the front, in their order; nothing
   goes when all are inside or too few would remain. The new count. */
int sk_keep(__global float *v, __global float *w, int m, int stride, acc_t lo, acc_t hi)
{
    int inside = 0;
    for (int k = 0; k < m; k++)
        if ((acc_t)v[k * stride] >= lo && (acc_t)v[k * stride] <= hi)
            inside++;
    if (inside == m || inside < REJECT_MIN_KEPT)
        return m;
    int n = 0;
    for (int k = 0; k < m; k++) {
        const float value = v[k * stride];
        if ((acc_t)value >= lo && (acc_t)value <= hi) {
            const float weight = w[k * stride];
            v[n * stride] = value;
            w[n * stride] = weight;
            n++;
        }
    }
    return n;
}

void sk_sort(__global float *v, __global float *w, int m, int stride)
{
    int gap = 1;
    while (gap * 3 + 1 < m)
        gap = gap * 3 + 1;
    for (; gap >= 1; gap = (gap - 1) / 3) {
        for (int i = gap; i < m; i++) {
            const float value = v[i * stride], weight = w[i * stride];
            int j = i;
            while (j >= gap && v[(j - gap) * stride] > value) {
                v[j * stride] = v[(j - gap) * stride];
                w[j * stride] = w[(j - gap) * stride];
                j -= gap;
            }
            v[j * stride] = value;
            w[j * stride] = weight;
        }
    }
}

/* One round of the linear-fit rejection on sorted values; the new count,
   or -1 to stop. */
int sk_linear_round(__global float *v, __global float *w, int m, int stride, float klo, float khi)
{
    acc_t si = 0, sii = 0, sv = 0, siv = 0;
    for (int i = 0; i < m; i++) {
        const acc_t value = v[i * stride];
        si += (acc_t)i;
        sii += (acc_t)i * (acc_t)i;
        sv += value;
        siv += (acc_t)i * value;
    }
    const acc_t den = (acc_t)m * sii - si * si;
    if (den <= 0)
        return -1;
    const acc_t b = ((acc_t)m * siv - si * sv) / den;
    const acc_t a = (sv - b * si) / (acc_t)m;
    acc_t sigma = 0;
    for (int i = 0; i < m; i++)
        sigma += fabs(a + b * (acc_t)i - (acc_t)v[i * stride]);
    sigma /= (acc_t)m;
    if (sigma <= 0)
        return -1;
    int inside = 0;
    for (int i = 0; i < m; i++) {
        const acc_t fit = a + b * (acc_t)i, value = v[i * stride];
        if (fit - value <= klo * sigma && value - fit <= khi * sigma)
            inside++;
    }
    if (inside == m || inside < REJECT_MIN_KEPT)
        return -1;
    int n = 0;
    for (int i = 0; i < m; i++) {
        const acc_t fit = a + b * (acc_t)i, value = v[i * stride];
        if (fit - value <= klo * sigma && value - fit <= khi * sigma) {
            const float keep_v = v[i * stride], keep_w = w[i * stride];
            v[n * stride] = keep_v;
            w[n * stride] = keep_w;
            n++;
        }
    }
    return n;
}

/* The Winsorized deviation: clamped copies, refined up to ten times. */
acc_t sk_winsor_sigma(__global const float *v, __global float *copy, int m, int stride, float med, acc_t sigma)
{
    for (int it = 0; it < 10; it++) {
        const acc_t lo = (acc_t)med - 1.5 * sigma, hi = (acc_t)med + 1.5 * sigma;
        for (int k = 0; k < m; k++) {
            acc_t value = v[k * stride];
            value = value < lo ? lo : value > hi ? hi : value;
            copy[k * stride] = (float)value;
        }
        const acc_t next = 1.134 * sk_deviation(copy, m, stride);
        const int settled = fabs(next - sigma) <= 0.0005 * sigma;
        sigma = next;
        if (settled)
            break;
    }
    return sigma;
}

__kernel void stack_combine(__global const ushort *strip, int frames, int frame_len, int first, int count,
                            __global const float *weight, int method, float klo, float khi, float plo, float phi,
                            float code_scale, float code_offset, __global float *scratch, int chunk,
                            __global float *out)
{
    const int gid = get_global_id(0);
    if (gid >= count)
        return;
    const int position = first + gid;
    __global float *v = scratch + gid;
    __global float *w = scratch + (size_t)frames * chunk + gid;
    __global float *copy = scratch + (size_t)2 * frames * chunk + gid;
    const int stride = chunk;
    int m = 0;
    for (int f = 0; f < frames; f++) {
        const ushort code = strip[(size_t)f * frame_len + position];
        if (code == 0)
            continue;
        v[m * stride] = (float)((acc_t)code / (acc_t)code_scale) - code_offset;
        w[m * stride] = weight[f];
        m++;
    }
    if (m == 0) {
        out[gid] = NAN;
        return;
    }
    if (method == 1 || method == 2) {
        for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
            const float med = sk_median(v, copy, m, stride);
            acc_t sigma = sk_deviation(v, m, stride);
            if (method == 2)
                sigma = sk_winsor_sigma(v, copy, m, stride, med, sigma);
            if (sigma <= 0)
                break;
            const int n = sk_keep(v, w, m, stride, (acc_t)med - klo * sigma, (acc_t)med + khi * sigma);
            if (n == m)
                break;
            m = n;
        }
    } else if (method == 3) {
        for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
            sk_sort(v, w, m, stride);
            const int n = sk_linear_round(v, w, m, stride, klo, khi);
            if (n < 0)
                break;
            m = n;
        }
    } else if (method == 4 && m >= REJECT_MIN_KEPT) {
        const float med = sk_median(v, copy, m, stride);
        const acc_t spread = fabs((acc_t)med);
        m = sk_keep(v, w, m, stride, (acc_t)med - plo * spread, (acc_t)med + phi * spread);
    }
    acc_t sw = 0, swv = 0, sv = 0;
    for (int k = 0; k < m; k++) {
        const acc_t value = v[k * stride], wk = w[k * stride];
        sw += wk;
        swv += wk * value;
        sv += value;
    }
    out[gid] = sw > 0 ? (float)(swv / sw) : (float)(sv / (acc_t)m);
}

__kernel void stack_reduce(__global const float *plane, int width, __global float *reduced, int ow, int oh,
                           int factor)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= ow || y >= oh)
        return;
    acc_t sum = 0;
    for (int dy = 0; dy < factor; dy++)
        for (int dx = 0; dx < factor; dx++)
            sum += (acc_t)plane[(size_t)(y * factor + dy) * width + x * factor + dx];
    reduced[(size_t)y * ow + x] = (float)(sum / (acc_t)(factor * factor));
}

__kernel void stack_blur_line(__global const float *src, __global float *dst, int n, int lines, int line_step,
                              int stride, int radius)
{
    const int i = get_global_id(0), l = get_global_id(1);
    if (i >= n || l >= lines)
        return;
    __global const float *line = src + (size_t)l * line_step;
    acc_t sum = 0;
    for (int k = i - radius; k <= i + radius; k++)
        sum += (acc_t)line[(size_t)clamp(k, 0, n - 1) * stride];
    dst[(size_t)l * line_step + (size_t)i * stride] = (float)(sum / (acc_t)(2 * radius + 1));
}

__kernel void stack_tenengrad(__global const float *plane, int ow, int oh, __global acc_t *sums)
{
    const int y = get_global_id(0);
    if (y >= oh)
        return;
    __global const float *up = plane + (size_t)clamp(y - 1, 0, oh - 1) * ow;
    __global const float *mid = plane + (size_t)y * ow;
    __global const float *down = plane + (size_t)clamp(y + 1, 0, oh - 1) * ow;
    acc_t value = 0, total = 0;
    for (int x = 0; x < ow; x++) {
        const int l = clamp(x - 1, 0, ow - 1), r = clamp(x + 1, 0, ow - 1);
        const acc_t a = up[l], b = up[x], c = up[r];
        const acc_t d = mid[l], f = mid[r];
        const acc_t g = down[l], h = down[x], i = down[r];
        const acc_t gx = (c + 2 * f + i) - (a + 2 * d + g);
        const acc_t gy = (g + 2 * h + i) - (a + 2 * b + c);
        value += (acc_t)mid[x];
        total += gx * gx + gy * gy;
    }
    sums[2 * y] = value;
    sums[2 * y + 1] = total;
}

__kernel void stack_ncc(__global const float *ref, __global const float *win, int width, int height, int radius,
                        int block, int blocks, __global acc_t *partial)
{
    const int s = get_global_id(0), b = get_global_id(1);
    const int side = 2 * radius + 1;
    if (s >= side * side || b >= blocks)
        return;
    const int ox = s % side, oy = s / side;
    const int ww = width + 2 * radius;
    const int y0 = b * block, y1 = min((b + 1) * block, height);
    acc_t sa = 0, sc = 0, saa = 0, scc = 0, sac = 0;
    for (int j = y0; j < y1; j++) {
        __global const float *rr = ref + (size_t)j * width;
        __global const float *wr = win + (size_t)(j + oy) * ww + ox;
        for (int i = 0; i < width; i++) {
            const acc_t a = rr[i], c = wr[i];
            sa += a;
            sc += c;
            saa += a * a;
            scc += c * c;
            sac += a * c;
        }
    }
    __global acc_t *o = partial + ((size_t)s * blocks + b) * 5;
    o[0] = sa;
    o[1] = sc;
    o[2] = saa;
    o[3] = scc;
    o[4] = sac;
}

__kernel void stack_acc_size(__global int *out)
{
    if (get_global_id(0) == 0)
        out[0] = (int)sizeof(acc_t);
}
)CL";

// sizeof counts the whole text because accel_kernel_source is an array; with a pointer it would
// give the pointer's size. The 1 taken off is the closing null, which is not part of the program.
const size_t accel_kernel_source_size = sizeof accel_kernel_source - 1;
