#include "pipe/st_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "edit/edit_params.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_math.h"

extern "C" const float st_detail_layer_noise[6] = {1.0f, 0.3418f, 0.1502f, 0.0731f, 0.0364f, 0.0182f};

namespace {

const float wavelet_taps[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
const float *const wavelet_layer_noise = st_detail_layer_noise;

constexpr float kR = 0.2126f, kG = 0.7152f, kB = 0.0722f;
constexpr int kMaxRadius = 31;
constexpr int kMaxLevel = 5; /* coarsest a trous level: spacing 32 */
/* Rows are worked in runs of this many floats so the inner loops have a fixed
   trip count and vectorise; the last run of a row is done the same way on a
   padded copy or with the scalar tail. */
constexpr int kRun = 256;
constexpr uint64_t kPixelGrain = 16384;
constexpr uint64_t kRowGrain = 16;

inline float luma(const float *p)
{
    return kR * p[0] + kG * p[1] + kB * p[2];
}

constexpr float kEncode = 0.45454544f, kDecode = 2.2f;

inline float encode(float v)
{
    return v > 0.0f ? pipe_powf(v, kEncode) : 0.0f;
}

inline float decode(float v)
{
    return v > 0.0f ? pipe_powf(v, kDecode) : 0.0f;
}

inline void luma_change(float *p, float y, float ny)
{
    if (y <= 0.000001f)
        return;
    const float m = std::max(p[0], std::max(p[1], p[2]));
    if (y < 0.25f * m) {
        /* Strongly coloured: move the channels together so no channel is
           pushed far past the others. */
        float k = (ny - y) / (0.25f * m) + 1.0f;
        if (k < 0.0f)
            k = 0.0f;
        const float add = ny - k * y;
        p[0] = k * p[0] + add;
        p[1] = k * p[1] + add;
        p[2] = k * p[2] + add;
    } else {
        float k = ny / y;
        if (k < 0.0f)
            k = 0.0f;
        p[0] *= k;
        p[1] *= k;
        p[2] *= k;
    }
}

inline int64_t clamp_index(int64_t i, int64_t n)
{
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

/* The run of a row from x0, with r values either side, into `pad`; past the
   row's ends the end values repeat. */
inline void padded_run(const float *row, int64_t w, int64_t x0, int r, float *pad)
{
    const int64_t from = x0 - r, count = kRun + 2 * r;
    if (from >= 0 && from + count <= w) {
        memcpy(pad, row + from, sizeof(float) * count);
    } else {
        for (int64_t i = 0; i < count; i++)
            pad[i] = row[clamp_index(from + i, w)];
    }
}

/* ---- per-pixel plane passes ---- */

/* luma_change over a run of pixels with selects for its branches, so that
   it vectorises; the same arithmetic, pixel by pixel. */
template <typename Count>
inline void luma_change_run(float *__restrict rgb, const float *__restrict from, const float *__restrict to,
                            Count n)
{
    for (Count j = 0; j < n; j++) {
        float *p = rgb + j * 3;
        const float y = from[j], ny = to[j];
        const float m = std::max(p[0], std::max(p[1], p[2]));
        const bool strong = y < 0.25f * m;
        float k = strong ? (ny - y) / (0.25f * m) + 1.0f : ny / y;
        k = k < 0.0f ? 0.0f : k;
        float add = strong ? ny - k * y : 0.0f;
        const bool keep = y <= 0.000001f;
        k = keep ? 1.0f : k;
        add = keep ? 0.0f : add;
        p[0] = k * p[0] + add;
        p[1] = k * p[1] + add;
        p[2] = k * p[2] + add;
    }
}

/* Pixels [first, last) of the wavelet merge: the luminance becomes the
   decoded residual plus what the levels kept. */
PIPE_VECTOR_CLONES void wavelet_merge(float *rgb, const float *plain, const float *approx, const float *kept,
                                      uint64_t first, uint64_t last)
{
    for (uint64_t i0 = first; i0 < last; i0 += kRun) {
        const uint64_t n = std::min<uint64_t>(kRun, last - i0);
        float target[kRun], before[kRun];
        for (uint64_t j = 0; j < n; j++)
            target[j] = approx[i0 + j] + kept[i0 + j];
        pipe_powf_run(target, n, kDecode);
        float *p = rgb + i0 * 3;
        if (plain)
            memcpy(before, plain + i0, sizeof(float) * n);
        else
            for (uint64_t j = 0; j < n; j++)
                before[j] = luma(p + j * 3);
        luma_change_run(p, before, target, n);
    }
}

struct PassJob {
    int kind;
    PIPE_IMAGE *image;
    float *p1, *p2, *p3;
    float amount, threshold;
};

void detail_pass_part(uint64_t first, uint64_t last, void *user)
{
    const PassJob *job = static_cast<const PassJob *>(user);
    float *rgb = job->image->rgb;
    float *p1 = job->p1, *p2 = job->p2, *p3 = job->p3;
    const float amount = job->amount, threshold = job->threshold;
    switch (job->kind) {
    case DETAIL_PASS_CHROMA_SPLIT:
        for (uint64_t i = first; i < last; i++) {
            const float *p = rgb + i * 3;
            const float y = luma(p);
            p1[i] = p[0] - y;
            p2[i] = p[2] - y;
        }
        break;
    case DETAIL_PASS_CHROMA_MERGE:
        for (uint64_t i = first; i < last; i++) {
            float *p = rgb + i * 3;
            const float y = luma(p);
            p[0] = p1[i] + y;
            p[2] = p2[i] + y;
            p[1] = (y - kR * p[0] - kB * p[2]) / kG;
        }
        break;
    case DETAIL_PASS_LUMINANCE:
        if (p2) {
            for (uint64_t i = first; i < last; i++)
                p1[i] = p2[i] = luma(rgb + i * 3);
        } else {
            for (uint64_t i = first; i < last; i++)
                p1[i] = luma(rgb + i * 3);
        }
        break;
    case DETAIL_PASS_CLARITY:
        for (uint64_t i = first; i < last; i++) {
            const float y = p1[i];
            if (!(y > 0.0f && y < 1.0f))
                continue;
            const float c = 2.0f * y - 1.0f;
            luma_change(rgb + i * 3, y, y + (y - p2[i]) * amount * (1.0f - c * c));
        }
        break;
    case DETAIL_PASS_SMOOTH:
        for (uint64_t i = first; i < last; i++) {
            const float y = p1[i];
            luma_change(rgb + i * 3, y, y + (p2[i] - y) * amount);
        }
        break;
    case DETAIL_PASS_SHARPEN:
        for (uint64_t i = first; i < last; i++) {
            const float y = p1[i], d = y - p2[i];
            if (threshold > fabsf(d))
                continue;
            luma_change(rgb + i * 3, y, y + d * amount);
        }
        break;
    /* Without P1 the luminance is not kept: the merge takes it again from
       the pixel, which the levels between split and merge do not touch. */
    /* The powers run in loops of their own, which the compiler vectorises;
       the branches of the luminance change would keep it from that. */
    case DETAIL_PASS_WAVELET_SPLIT:
        for (uint64_t i = first; i < last; i++)
            p2[i] = luma(rgb + i * 3);
        if (p1)
            memcpy(p1 + first, p2 + first, sizeof(float) * (last - first));
        pipe_powf_run(p2 + first, last - first, kEncode);
        memset(p3 + first, 0, sizeof(float) * (last - first));
        break;
    case DETAIL_PASS_WAVELET_MERGE:
        wavelet_merge(rgb, p1, p2, p3, first, last);
        break;
    default:
        break;
    }
}

/* ---- Gaussian plane blur ---- */

struct BlurJob {
    const float *src;
    float *dst;
    int64_t width, height;
    int radius;
    const float *taps; /* centre first, then one side: the kernel is symmetric */
};

/* out[j] = sum of taps over pad[radius + j - k .. radius + j + k], j < n. */
template <int N>
inline void blur_run(const float *__restrict pad, float *__restrict out, const float *taps, int radius)
{
    float acc[N];
    for (int j = 0; j < N; j++)
        acc[j] = taps[0] * pad[radius + j];
    for (int k = 1; k <= radius; k++) {
        const float t = taps[k];
        const float *lo = pad + radius - k, *hi = pad + radius + k;
        for (int j = 0; j < N; j++)
            acc[j] += t * (lo[j] + hi[j]);
    }
    memcpy(out, acc, sizeof acc);
}

PIPE_VECTOR_CLONES void blur_across(uint64_t first, uint64_t last, void *user)
{
    const BlurJob *job = static_cast<const BlurJob *>(user);
    const int64_t w = job->width;
    const int r = job->radius;
    float pad[kRun + 2 * kMaxRadius];
    float out[kRun];
    for (uint64_t y = first; y < last; y++) {
        const float *in = job->src + y * w;
        float *dst = job->dst + y * w;
        for (int64_t x0 = 0; x0 < w; x0 += kRun) {
            padded_run(in, w, x0, r, pad);
            blur_run<kRun>(pad, out, job->taps, r);
            memcpy(dst + x0, out, sizeof(float) * std::min<int64_t>(kRun, w - x0));
        }
    }
}

/* Vertical pass in strips of kRun columns so the rows a strip reads stay in
   the cache while it walks down its band. */
PIPE_VECTOR_CLONES void blur_down(uint64_t first, uint64_t last, void *user)
{
    const BlurJob *job = static_cast<const BlurJob *>(user);
    const int64_t w = job->width, h = job->height;
    const int r = job->radius;
    const float *taps = job->taps;
    for (int64_t x0 = 0; x0 < w; x0 += kRun) {
        const int64_t n = std::min<int64_t>(kRun, w - x0);
        for (uint64_t y = first; y < last; y++) {
            const float *src = job->src + x0;
            float acc[kRun];
            const float *c = src + (int64_t)y * w;
            if (n == kRun) {
                for (int j = 0; j < kRun; j++)
                    acc[j] = taps[0] * c[j];
                for (int k = 1; k <= r; k++) {
                    const float t = taps[k];
                    const float *lo = src + clamp_index((int64_t)y - k, h) * w;
                    const float *hi = src + clamp_index((int64_t)y + k, h) * w;
                    for (int j = 0; j < kRun; j++)
                        acc[j] += t * (lo[j] + hi[j]);
                }
            } else {
                for (int64_t j = 0; j < n; j++)
                    acc[j] = taps[0] * c[j];
                for (int k = 1; k <= r; k++) {
                    const float t = taps[k];
                    const float *lo = src + clamp_index((int64_t)y - k, h) * w;
                    const float *hi = src + clamp_index((int64_t)y + k, h) * w;
                    for (int64_t j = 0; j < n; j++)
                        acc[j] += t * (lo[j] + hi[j]);
                }
            }
            memcpy(job->dst + (int64_t)y * w + x0, acc, sizeof(float) * n);
        }
    }
}

/* The centre and one side of a normalised Gaussian of `sigma` > 0 into
   taps; returns the radius, 3 sigma within 1 to kMaxRadius. */
int gaussian_taps(float sigma, float taps[kMaxRadius + 1])
{
    const int radius = std::max(1, (int)std::min(3.0f * sigma + 0.5f, (float)kMaxRadius));
    double weights[kMaxRadius + 1];
    double sum = 0.0;
    for (int i = 0; i <= radius; i++) {
        weights[i] = exp(-(double)i * i / (2.0 * (double)sigma * sigma));
        sum += i ? 2.0 * weights[i] : weights[i];
    }
    for (int i = 0; i <= radius; i++)
        taps[i] = (float)(weights[i] / sum);
    return radius;
}

/* Gaussian blur of a plane in place, through a scratch plane. */
void blur_plane(float *plane, float *scratch, uint32_t width, uint32_t height, float sigma)
{
    if (!(sigma > 0.0f) || !width || !height || !plane || !scratch)
        return;
    float taps[kMaxRadius + 1];
    const int radius = gaussian_taps(sigma, taps);
    BlurJob across{plane, scratch, width, height, radius, taps};
    BlurJob down{scratch, plane, width, height, radius, taps};
    orv_parallel_for(0, height, kRowGrain, blur_across, &across);
    orv_parallel_for(0, height, kRowGrain, blur_down, &down);
}

/* ---- chroma noise: split, blur and merge in two passes ---- */

/* The chroma planes are blurred as the split makes each row and merged
   back as the pass down the columns finishes each: two passes over the
   image where four went, with the same sums in the same order. */
struct ChromaJob {
    PIPE_IMAGE *image;
    float *red, *blue; /* R - Y and B - Y, blurred along the rows */
    int radius;
    const float *taps;
};

PIPE_VECTOR_CLONES void chroma_split_across(uint64_t first, uint64_t last, void *user)
{
    const ChromaJob *job = static_cast<const ChromaJob *>(user);
    const int64_t w = job->image->width;
    const int r = job->radius;
    float *split = (float *)malloc(2 * (size_t)w * sizeof(float));
    if (!split) {
        orv_log(LOG_ERR, "detail stage: no memory for a row, chroma blurred down the columns only");
        for (uint64_t y = first; y < last; y++)
            for (int64_t x = 0; x < w; x++) {
                const float *p = job->image->rgb + (y * w + x) * 3;
                const float l = luma(p);
                job->red[y * w + x] = p[0] - l;
                job->blue[y * w + x] = p[2] - l;
            }
        return;
    }
    float pad[kRun + 2 * kMaxRadius];
    float out[kRun];
    for (uint64_t y = first; y < last; y++) {
        const float *row = job->image->rgb + y * w * 3;
        for (int64_t x = 0; x < w; x++) {
            const float l = luma(row + x * 3);
            split[x] = row[x * 3] - l;
            split[w + x] = row[x * 3 + 2] - l;
        }
        for (int k = 0; k < 2; k++) {
            float *dst = (k ? job->blue : job->red) + y * w;
            for (int64_t x0 = 0; x0 < w; x0 += kRun) {
                padded_run(split + k * w, w, x0, r, pad);
                blur_run<kRun>(pad, out, job->taps, r);
                memcpy(dst + x0, out, sizeof(float) * std::min<int64_t>(kRun, w - x0));
            }
        }
    }
    free(split);
}

/* Down the columns in strips, as blur_down; each finished run of a row goes
   straight back into the image with its luminance kept. */
PIPE_VECTOR_CLONES void chroma_down_merge(uint64_t first, uint64_t last, void *user)
{
    const ChromaJob *job = static_cast<const ChromaJob *>(user);
    const int64_t w = job->image->width, h = job->image->height;
    const int r = job->radius;
    const float *taps = job->taps;
    for (int64_t x0 = 0; x0 < w; x0 += kRun) {
        const int64_t n = std::min<int64_t>(kRun, w - x0);
        for (uint64_t y = first; y < last; y++) {
            float acc[2][kRun];
            for (int k = 0; k < 2; k++) {
                const float *src = (k ? job->blue : job->red) + x0;
                const float *c = src + (int64_t)y * w;
                for (int64_t j = 0; j < n; j++)
                    acc[k][j] = taps[0] * c[j];
                for (int i = 1; i <= r; i++) {
                    const float t = taps[i];
                    const float *lo = src + clamp_index((int64_t)y - i, h) * w;
                    const float *hi = src + clamp_index((int64_t)y + i, h) * w;
                    for (int64_t j = 0; j < n; j++)
                        acc[k][j] += t * (lo[j] + hi[j]);
                }
            }
            float *p = job->image->rgb + ((int64_t)y * w + x0) * 3;
            for (int64_t j = 0; j < n; j++, p += 3) {
                const float l = luma(p);
                p[0] = acc[0][j] + l;
                p[2] = acc[1][j] + l;
                p[1] = (l - kR * p[0] - kB * p[2]) / kG;
            }
        }
    }
}

/* Chroma noise reduction: R - Y and B - Y blurred by sigma, Y kept; the
   two planes are the caller's. */
void chroma_denoise(PIPE_IMAGE *image, float *red, float *blue, float sigma)
{
    float taps[kMaxRadius + 1];
    const int radius = gaussian_taps(sigma, taps);
    ChromaJob job{image, red, blue, radius, taps};
    orv_parallel_for(0, image->height, kRowGrain, chroma_split_across, &job);
    orv_parallel_for(0, image->height, kRowGrain, chroma_down_merge, &job);
}

/* ---- a trous wavelet levels ---- */

struct AtrousJob {
    float *approx, *rows, *kept;
    int64_t width, height;
    int spacing;
    float t, gain;
    /* The first level with the split folded in: each row's encoded
       luminance is made from the image as the row is read (its plain
       luminance kept in `before` when given) and kept starts at the level's
       detail, which spares two passes over the planes. */
    const PIPE_IMAGE *image = nullptr;
    float *before = nullptr;
    /* The last level with the merge folded in: each row is merged into this
       image as soon as the level has finished it. */
    PIPE_IMAGE *merge = nullptr;
};

/* One row of the split: encoded luminance into `out`, the plain one into
   `plain` when given; the same operations as the split pass. */
void split_row(const float *rgb, float *out, float *plain, int64_t w)
{
    for (int64_t x = 0; x < w; x++)
        out[x] = luma(rgb + x * 3);
    if (plain)
        memcpy(plain, out, sizeof(float) * w);
    pipe_powf_run(out, (size_t)w, kEncode);
}

/* Row y of a level's pass along the rows into `dst`: at the first level the
   row's luminance is split off the image first. */
PIPE_VECTOR_CLONES void atrous_row(const AtrousJob *job, uint64_t y, float *dst)
{
    const int64_t w = job->width;
    const int d = job->spacing, r = 2 * d;
    const float t0 = wavelet_taps[0], t1 = wavelet_taps[1], t2 = wavelet_taps[2];
    float pad[kRun + 4 * (1 << kMaxLevel)];
    float out[kRun];
    float *in = job->approx + y * w;
    if (job->image)
        split_row(job->image->rgb + y * w * 3, in, job->before ? job->before + y * w : nullptr, w);
    for (int64_t x0 = 0; x0 < w; x0 += kRun) {
        padded_run(in, w, x0, r, pad);
        const float *c = pad + r;
        for (int j = 0; j < kRun; j++)
            out[j] = t2 * c[j] + t1 * (c[j - d] + c[j + d]) + t0 * (c[j - r] + c[j + r]);
        memcpy(dst + x0, out, sizeof(float) * std::min<int64_t>(kRun, w - x0));
    }
}

/* Soft threshold of one run of detail coefficients; approx becomes the smooth.
   The first level starts kept from zero rather than reading it. */
template <bool First, typename Count>
inline void atrous_keep(float *__restrict approx, float *__restrict kept, const float *__restrict s, Count n,
                        float t, float gain)
{
    for (Count j = 0; j < n; j++) {
        const float u = approx[j] - s[j];
        const float shrunk = (u - t * t / u) * gain;
        const float k = First ? 0.0f : kept[j];
        kept[j] = k + ((u > t || u < -t) ? shrunk : 0.0f);
        approx[j] = s[j];
    }
}

template <typename Count>
inline void atrous_keep(bool first, float *approx, float *kept, const float *s, Count n, float t, float gain)
{
    if (first)
        atrous_keep<true>(approx, kept, s, n, t, gain);
    else
        atrous_keep<false>(approx, kept, s, n, t, gain);
}

/* Row y of a level's pass down the columns, from the rows along-filtered at
   y - 2d, y - d, y, y + d and y + 2d (clamped to the picture); at the last
   level the row is merged into the image. */
PIPE_VECTOR_CLONES void atrous_column_row(const AtrousJob *job, uint64_t y, const float *const near[5])
{
    const int64_t w = job->width;
    const float t0 = wavelet_taps[0], t1 = wavelet_taps[1], t2 = wavelet_taps[2];
    const bool split = job->image != nullptr;
    const float *u2 = near[0], *u1 = near[1], *c = near[2], *d1 = near[3], *d2 = near[4];
    float *approx = job->approx + (int64_t)y * w;
    float *kept = job->kept + (int64_t)y * w;
    float s[kRun];
    for (int64_t x0 = 0; x0 < w; x0 += kRun) {
        const int64_t n = std::min<int64_t>(kRun, w - x0);
        if (n == kRun) {
            for (int j = 0; j < kRun; j++)
                s[j] = t2 * c[x0 + j] + t1 * (u1[x0 + j] + d1[x0 + j]) + t0 * (u2[x0 + j] + d2[x0 + j]);
            atrous_keep(split, approx + x0, kept + x0, s, kRun, job->t, job->gain);
        } else {
            for (int64_t j = 0; j < n; j++)
                s[j] = t2 * c[x0 + j] + t1 * (u1[x0 + j] + d1[x0 + j]) + t0 * (u2[x0 + j] + d2[x0 + j]);
            atrous_keep(split, approx + x0, kept + x0, s, n, job->t, job->gain);
        }
    }
    if (job->merge)
        wavelet_merge(job->merge->rgb, job->before, job->approx, job->kept, y * (uint64_t)w, (y + 1) * (uint64_t)w);
}

/* One level in two passes over row bands. The rows filtered along sit in a
   ring of 4d + 1 rows per band while the pass down the columns needs them,
   so the level reads and writes the planes once instead of writing every
   filtered row out and reading it back. A band overwrites its approximation
   rows as it goes, so the rows its neighbours read across the border (its
   first and last 2d) are filtered into the rows plane first, by every band
   before any starts on its columns. The sums are those of the plain passes;
   only the order of the work differs. */
struct LevelBands {
    const AtrousJob *job;
    uint64_t bands;
};

void band_of(const LevelBands *lb, uint64_t b, uint64_t *y0, uint64_t *y1)
{
    const uint64_t h = (uint64_t)lb->job->height;
    *y0 = b * h / lb->bands;
    *y1 = (b + 1) * h / lb->bands;
}

/* Rows a neighbouring band reads: the first and last 2d of band [y0, y1). */
inline bool border_row(uint64_t y, uint64_t y0, uint64_t y1, uint64_t r)
{
    return y < y0 + r || y + r >= y1;
}

void level_borders(uint64_t first, uint64_t last, void *user)
{
    const LevelBands *lb = static_cast<const LevelBands *>(user);
    const AtrousJob *job = lb->job;
    const uint64_t w = (uint64_t)job->width, r = 2 * (uint64_t)job->spacing;
    for (uint64_t b = first; b < last; b++) {
        uint64_t y0, y1;
        band_of(lb, b, &y0, &y1);
        const uint64_t top = std::min(y1, y0 + r);
        for (uint64_t y = y0; y < top; y++)
            atrous_row(job, y, job->rows + y * w);
        for (uint64_t y = std::max(top, y1 > r ? y1 - r : 0); y < y1; y++)
            atrous_row(job, y, job->rows + y * w);
    }
}

void level_bands(uint64_t first, uint64_t last, void *user)
{
    const LevelBands *lb = static_cast<const LevelBands *>(user);
    const AtrousJob *job = lb->job;
    const uint64_t w = (uint64_t)job->width, h = (uint64_t)job->height;
    const int64_t d = job->spacing, r = 2 * d;
    const uint64_t ring_rows = 4 * (uint64_t)d + 1;
    /* Without room for the ring, the band's own rows go through the rows
       plane as the plain passes do. */
    float *ring = (float *)malloc(ring_rows * w * sizeof(float));
    for (uint64_t b = first; b < last; b++) {
        uint64_t y0, y1;
        band_of(lb, b, &y0, &y1);
        auto row_at = [&](uint64_t j) -> float * {
            if (!ring || j < y0 || j >= y1 || border_row(j, y0, y1, (uint64_t)r))
                return job->rows + j * w;
            return ring + (j % ring_rows) * w;
        };
        uint64_t next = y0; /* the next of the band's rows to filter along */
        if (!ring)
            for (; next < y1; next++)
                if (!border_row(next, y0, y1, (uint64_t)r))
                    atrous_row(job, next, job->rows + next * w);
        for (uint64_t y = y0; y < y1; y++) {
            const uint64_t need = std::min<uint64_t>(y + (uint64_t)r, y1 - 1);
            for (; next <= need; next++)
                if (!border_row(next, y0, y1, (uint64_t)r))
                    atrous_row(job, next, row_at(next));
            const float *near[5];
            const int64_t offsets[5] = {-r, -d, 0, d, r};
            for (int k = 0; k < 5; k++)
                near[k] = row_at((uint64_t)clamp_index((int64_t)y + offsets[k], (int64_t)h));
            atrous_column_row(job, y, near);
        }
    }
    free(ring);
}

void atrous_level_run(const AtrousJob *job)
{
    const uint64_t h = (uint64_t)job->height, r = 2 * (uint64_t)job->spacing;
    const long cores = get_nb_cpu_cores();
    /* Bands several times the border tall, so most rows stay in the ring. */
    const uint64_t bands = std::clamp<uint64_t>(h / std::max<uint64_t>(4 * r, kRowGrain), 1,
                                                (uint64_t)std::clamp<long>(cores, 1, 64));
    LevelBands lb{job, bands};
    orv_parallel_for(0, bands, 1, level_borders, &lb);
    orv_parallel_for(0, bands, 1, level_bands, &lb);
}

/* ---- impulse removal ---- */

struct ImpulseJob {
    float *source; /* the image as it was, read by every band */
    float *rgb;
    int64_t width, height;
    float threshold;
};

inline void sort2(float &a, float &b)
{
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo;
    b = hi;
}

inline void sort4(float &a, float &b, float &c, float &d)
{
    sort2(a, b);
    sort2(c, d);
    sort2(a, c);
    sort2(b, d);
    sort2(b, c);
}

inline float min2(float a, float b)
{
    return a < b ? a : b;
}

inline float max2(float a, float b)
{
    return a < b ? b : a;
}

/* Median of the eight neighbours (mean of the 4th and 5th smallest) of the
   elements of a run; on interleaved rows a neighbour of the same channel is
   3 floats away. Two sorted quadruples give the middle pair without a sort. */
template <typename Count>
inline void impulse_run(const float *__restrict up, const float *__restrict mid, const float *__restrict down,
                        float *__restrict out, Count n, float threshold)
{
    for (Count j = 0; j < n; j++) {
        float a0 = up[j - 3], a1 = up[j], a2 = up[j + 3], a3 = mid[j - 3];
        float b0 = mid[j + 3], b1 = down[j - 3], b2 = down[j], b3 = down[j + 3];
        sort4(a0, a1, a2, a3);
        sort4(b0, b1, b2, b3);
        const float lo = max2(max2(min2(a0, b3), min2(a1, b2)), max2(min2(a2, b1), min2(a3, b0)));
        const float hi = min2(min2(max2(a0, b3), max2(a1, b2)), min2(max2(a2, b1), max2(a3, b0)));
        const float median = 0.5f * (lo + hi);
        const float centre = mid[j];
        out[j] = fabsf(centre - median) > threshold ? median : centre;
    }
}

void impulse_rows(uint64_t first, uint64_t last, void *user)
{
    const ImpulseJob *job = static_cast<const ImpulseJob *>(user);
    const int64_t stride = job->width * 3;
    const int64_t n = stride - 6; /* every channel of the inner columns */
    for (uint64_t y = first; y < last; y++) {
        const float *mid = job->source + (int64_t)y * stride + 3;
        float *out = job->rgb + (int64_t)y * stride + 3;
        int64_t j = 0;
        for (; j + kRun <= n; j += kRun)
            impulse_run(mid - stride + j, mid + j, mid + stride + j, out + j, kRun, job->threshold);
        impulse_run(mid - stride + j, mid + j, mid + stride + j, out + j, n - j, job->threshold);
    }
}

void copy_rows(uint64_t first, uint64_t last, void *user)
{
    const ImpulseJob *job = static_cast<const ImpulseJob *>(user);
    const size_t stride = (size_t)job->width * 3;
    memcpy(job->source + first * stride, job->rgb + first * stride, (last - first) * stride * sizeof(float));
}

int remove_impulses(PIPE_IMAGE *image, float impulse)
{
    const size_t count = (size_t)image->width * image->height * 3;
    float *source;
    PIPE_BUFFER_TAKE(source, count);
    if (!source) {
        orv_log(LOG_ERR, "detail stage: cannot copy the image for the impulse filter");
        return -1;
    }
    /* Copied on row bands: the copy is a full pass over the image. */
    ImpulseJob job{source, image->rgb, image->width, image->height, (1.0f - impulse / 100.0f) * 0.25f + 0.02f};
    orv_parallel_for(0, image->height, kRowGrain, copy_rows, &job);
    if (image->width > 2 && image->height > 2)
        orv_parallel_for(1, image->height - 1, kRowGrain, impulse_rows, &job);
    pipe_buffer_give(source, count);
    return 0;
}

struct NoiseJob {
    const PIPE_IMAGE *image;
    float *samples;
    uint64_t step;
    float *encoded; /* every pixel's encoded luminance, or null */
};

/* Rows [first, last) of the encoded-luminance plane. */
void noise_encode_rows(uint64_t first, uint64_t last, void *user)
{
    const NoiseJob *job = static_cast<const NoiseJob *>(user);
    const uint64_t w = job->image->width;
    for (uint64_t i = first * w; i < last * w; i++)
        job->encoded[i] = luma(job->image->rgb + i * 3);
    pipe_powf_run(job->encoded + first * w, (last - first) * w, kEncode);
}

/* Samples [first, last): each is pixel index k = i * step; the difference
   between its encoded luminance and the 5 x 5 B3-spline smoothing of it. */
void noise_samples(uint64_t first, uint64_t last, void *user)
{
    const NoiseJob *job = static_cast<const NoiseJob *>(user);
    const int64_t w = job->image->width, h = job->image->height;
    const float *rgb = job->image->rgb;
    for (uint64_t i = first; i < last; i++) {
        const uint64_t k = i * job->step;
        const int64_t x = (int64_t)(k % (uint64_t)w), y = (int64_t)(k / (uint64_t)w);
        float v[25];
        if (job->encoded && x >= 2 && x + 2 < w && y >= 2 && y + 2 < h) {
            /* Most samples lie inside: their rows are read straight. */
            const float *row = job->encoded + (y - 2) * w + (x - 2);
            for (int dy = 0; dy < 5; dy++, row += w)
                for (int dx = 0; dx < 5; dx++)
                    v[dy * 5 + dx] = row[dx];
        } else if (job->encoded) {
            for (int dy = -2; dy <= 2; dy++) {
                const float *row = job->encoded + clamp_index(y + dy, h) * w;
                for (int dx = -2; dx <= 2; dx++)
                    v[(dy + 2) * 5 + dx + 2] = row[clamp_index(x + dx, w)];
            }
        } else {
            /* The 25 values are encoded in one loop the compiler vectorises. */
            for (int dy = -2; dy <= 2; dy++) {
                const float *row = rgb + clamp_index(y + dy, h) * w * 3;
                for (int dx = -2; dx <= 2; dx++)
                    v[(dy + 2) * 5 + dx + 2] = luma(row + clamp_index(x + dx, w) * 3);
            }
            pipe_powf_run(v, 25, kEncode);
        }
        float smooth = 0.0f;
        for (int dy = 0; dy < 5; dy++) {
            float across = 0.0f;
            for (int dx = 0; dx < 5; dx++)
                across += wavelet_taps[dx] * v[dy * 5 + dx];
            smooth += wavelet_taps[dy] * across;
        }
        job->samples[i] = fabsf(v[12] - smooth);
    }
}

} // namespace

/* Values of zero or more sort as their bit patterns do, so three counting
   passes over 11, 11 and 10 bits find the k-th, without the mispredicted
   branches of a partitioning select. */
float _st_detail_kth_smallest(const float *v, uint64_t n, uint64_t k)
{
    if (!v || k >= n)
        return 0.0f;
    static const int shifts[3] = {21, 10, 0}, widths[3] = {11, 11, 10};
    uint32_t prefix = 0, known = 0;
    uint64_t counts[1 << 11];
    for (int pass = 0; pass < 3; pass++) {
        const int shift = shifts[pass];
        const uint32_t digit = (1u << widths[pass]) - 1;
        memset(counts, 0, sizeof counts);
        for (uint64_t i = 0; i < n; i++) {
            uint32_t u;
            memcpy(&u, &v[i], sizeof u);
            counts[(u >> shift) & digit] += (u & known) == prefix;
        }
        uint32_t b = 0;
        while (b < digit && k >= counts[b])
            k -= counts[b++];
        prefix |= b << shift;
        known |= digit << shift;
    }
    float out;
    memcpy(&out, &prefix, sizeof out);
    return out;
}

namespace {

/* The levels of the luminance denoise on three planes the caller owns. */
void denoise_luma_planes(PIPE_IMAGE *image, const float thresholds[5], float *approx, float *rows, float *kept)
{
    _st_detail_atrous_split(image, nullptr, approx, rows, kept, thresholds[0], 1.0f);
    for (int level = 1; level < 4; level++)
        _st_detail_atrous_level(approx, rows, kept, image->width, image->height, level, thresholds[level], 1.0f);
    _st_detail_atrous_merge(image, nullptr, approx, rows, kept, 4, thresholds[4], 1.0f);
}

} // namespace

float st_detail_encode(float v)
{
    return encode(v);
}

float st_detail_decode(float v)
{
    return decode(v);
}

void st_luma_change(float *pixel, float old_y, float new_y)
{
    if (pixel)
        luma_change(pixel, old_y, new_y);
}

void _st_detail_pass(int kind, PIPE_IMAGE *image, float *p1, float *p2, float *p3, float amount,
                     float threshold)
{
    PassJob job{kind, image, p1, p2, p3, amount, threshold};
    orv_parallel_for(0, (uint64_t)image->width * image->height, kPixelGrain, detail_pass_part, &job);
}

void _st_detail_blur_plane(float *plane, float *scratch, uint32_t width, uint32_t height, float sigma)
{
    blur_plane(plane, scratch, width, height, sigma);
}

void _st_detail_atrous_level(float *approx, float *rows, float *kept, uint32_t width, uint32_t height,
                             int level, float t, float gain)
{
    if (!approx || !rows || !kept || level < 0 || level > kMaxLevel)
        return;
    AtrousJob job{approx, rows, kept, width, height, 1 << level, t, gain};
    atrous_level_run(&job);
}

void _st_detail_atrous_split(const PIPE_IMAGE *image, float *before, float *approx, float *rows, float *kept,
                             float t, float gain)
{
    if (!image || !image->rgb || !approx || !rows || !kept)
        return;
    AtrousJob job{approx, rows, kept, image->width, image->height, 1, t, gain, image, before};
    atrous_level_run(&job);
}

void _st_detail_atrous_merge(PIPE_IMAGE *image, const float *before, float *approx, float *rows, float *kept,
                             int level, float t, float gain)
{
    if (!image || !image->rgb || !approx || !rows || !kept || level < 0 || level > kMaxLevel)
        return;
    AtrousJob job{approx, rows, kept, image->width, image->height, 1 << level, t, gain};
    job.before = (float *)before;
    job.merge = image;
    atrous_level_run(&job);
}

int st_detail_is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 1;
    const bool sharpen = edit->sharpen_amount > 0.0f && edit->sharpen_radius > 0.0f;
    return !(edit->noise_impulse > 0.0f || edit->noise_chroma > 0.0f || edit->noise_luminance > 0.0f ||
             sharpen || edit->smooth_amount > 0.0f || edit->clarity != 0.0f);
}

float st_detail_noise_sigma(const PIPE_IMAGE *image)
{
    if (!image || !image->rgb || image->width <= 4 || image->height <= 4)
        return 0.0f;
    const int64_t w = image->width, h = image->height;
    const uint64_t n = (uint64_t)w * h;
    uint64_t step = 1;
    if (n > 65536) {
        step = std::max<uint64_t>(2, n / 65537 + 1);
        if (step % (uint64_t)w == 0)
            step++; /* keep the samples from lining up in one column */
    }
    const uint64_t count = (n + step - 1) / step;
    float *samples;
    ORV_CALLOC(samples, count, float);
    if (!samples)
        return 0.0f;
    NoiseJob job{image, samples, step, nullptr};
    /* Dense samples read each pixel's value several times: encoding every
       pixel once is then less work, and gives the same values. */
    if (n < 25 * count && (job.encoded = pipe_buffer_take(n)) != nullptr)
        orv_parallel_for(0, (uint64_t)h, kRowGrain, noise_encode_rows, &job);
    orv_parallel_for(0, count, 1024, noise_samples, &job);
    pipe_buffer_give(job.encoded, n);
    const uint64_t taken = count;
    const float median = _st_detail_kth_smallest(samples, taken, taken / 2);
    const float sigma = median / 0.6745f;
    free(samples);
    return sigma;
}

void st_detail_thresholds(float amount, float sigma, float thresholds[5])
{
    if (!thresholds)
        return;
    const float k = sigma * std::max(amount, 0.0f) / 100.0f * 3.0f;
    for (int i = 0; i < 5; i++)
        thresholds[i] = k * wavelet_layer_noise[i];
}

int st_detail_denoise_luma(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float sigma)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (!(edit->noise_luminance > 0.0f) || !(sigma > 0.0001f))
        return 0;
    const uint32_t w = image->width, h = image->height;
    const size_t pixels = (size_t)w * h;
    if (!pixels)
        return 0;
    float thresholds[5];
    st_detail_thresholds(edit->noise_luminance, sigma, thresholds);

    float *approx, *rows, *kept;
    PIPE_BUFFER_TAKE(approx, pixels);
    PIPE_BUFFER_TAKE(rows, pixels);
    PIPE_BUFFER_TAKE(kept, pixels);
    if (!approx || !rows || !kept) {
        orv_log(LOG_ERR, "detail stage: cannot allocate the wavelet planes");
        pipe_buffer_give(approx, pixels);
        pipe_buffer_give(rows, pixels);
        pipe_buffer_give(kept, pixels);
        return -1;
    }
    denoise_luma_planes(image, thresholds, approx, rows, kept);
    pipe_buffer_give(approx, pixels);
    pipe_buffer_give(rows, pixels);
    pipe_buffer_give(kept, pixels);
    return 0;
}

int st_detail_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (st_detail_is_identity(edit))
        return 0;
    const uint32_t w = image->width, h = image->height;
    const size_t pixels = (size_t)w * h;
    if (!pixels)
        return 0;
    const bool chroma = edit->noise_chroma > 0.0f, luminance = edit->noise_luminance > 0.0f;
    const bool clarity = edit->clarity != 0.0f, smooth = edit->smooth_amount > 0.0f;
    const bool sharpen = edit->sharpen_amount > 0.0f && edit->sharpen_radius > 0.0f;
    const float sigma = luminance ? st_detail_noise_sigma(image) : 0.0f;

    if (edit->noise_impulse > 0.0f && remove_impulses(image, edit->noise_impulse) != 0)
        return -1;
    if (!(chroma || luminance || clarity || smooth || sharpen))
        return 0; /* impulse removal alone needs no planes */

    /* Three planes serve every step, kept in the buffer pool between
       develops. The
       third one is optional for chroma and the blurred-luminance steps
       (they are skipped without it) but the wavelet levels need it. */
    float *plane, *scratch, *blurred;
    PIPE_BUFFER_TAKE(plane, pixels);
    PIPE_BUFFER_TAKE(scratch, pixels);
    if (!plane || !scratch) {
        orv_log(LOG_ERR, "detail stage: cannot allocate working planes");
        pipe_buffer_give(plane, pixels);
        pipe_buffer_give(scratch, pixels);
        return -1;
    }
    PIPE_BUFFER_TAKE(blurred, pixels);

    const float chroma_sigma = edit->noise_chroma / 100.0f * 6.0f;
    if (chroma && blurred && chroma_sigma > 0.0f)
        chroma_denoise(image, plane, blurred, chroma_sigma);

    if (luminance && sigma > 0.0001f) {
        if (!blurred) {
            orv_log(LOG_ERR, "detail stage: cannot allocate the wavelet planes");
            pipe_buffer_give(plane, pixels);
            pipe_buffer_give(scratch, pixels);
            return -1;
        }
        float thresholds[5];
        st_detail_thresholds(edit->noise_luminance, sigma, thresholds);
        denoise_luma_planes(image, thresholds, plane, scratch, blurred);
    }

    /* Clarity, smoothing and sharpening each compare the luminance with a
       blurred copy of it; the luminance pass fills both planes at once. */
    struct LumaStep {
        bool on;
        int kind;
        float sigma, amount, threshold;
    } const steps[3] = {
        {clarity, DETAIL_PASS_CLARITY, (float)w * 12.0f / 3000.0f, edit->clarity / 100.0f * 0.9f, 0.0f},
        {smooth, DETAIL_PASS_SMOOTH, edit->smooth_radius > 0.0f ? edit->smooth_radius : 2.0f,
         edit->smooth_amount / 100.0f, 0.0f},
        {sharpen, DETAIL_PASS_SHARPEN, edit->sharpen_radius, edit->sharpen_amount / 100.0f,
         edit->sharpen_threshold},
    };
    for (const LumaStep &step : steps) {
        if (!step.on || !blurred)
            continue;
        _st_detail_pass(DETAIL_PASS_LUMINANCE, image, plane, blurred, nullptr, 0.0f, 0.0f);
        blur_plane(blurred, scratch, w, h, step.sigma);
        _st_detail_pass(step.kind, image, plane, blurred, nullptr, step.amount, step.threshold);
    }
    pipe_buffer_give(blurred, pixels);
    pipe_buffer_give(plane, pixels);
    pipe_buffer_give(scratch, pixels);
    return 0;
}
