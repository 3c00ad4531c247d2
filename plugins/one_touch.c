/* One-click correction. Everything it measures (exposure, cast, the
   edge-preserving base of the tones) is measured on a grid of about 800
   cells on the long side; only the last pass touches every pixel. */
#include "vrel_plugin.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#define GREY_LOG2 (-2.47f) /* an 18 % grey */
/* The base-two logarithm of the smallest luminance log_luma() lets through; the two belong
   together. */
#define FLOOR_LOG2 (-14.000832f)
/* Variance, in squared stops, at which the filter keeps half of the local detail in its base: 0.06
   gives a factor of 0.5, a variance of 1 about 0.94. */
#define GUIDE_EPS 0.06

/* apply() fills this step by step. The planes hold one float per grid cell, f is the side of a
   cell in pixels, and s holds the parameters in table order, divided by 100. */
typedef struct Touch {
    const VREL_PLUGIN_CALL *call;
    float s[7];
    uint32_t f, gw, gh;
    float *cell[4];    /* mean R, G, B, log-luminance */
    float *mean, *sq, *a, *b, *tmp; /* guided filter */
    float *A, *B;      /* its smoothed coefficients */
    int radius;
    float gain[3];
    float ev, black;
    /* one box mean */
    const float *box_in;
    float *box_out;
    int box_square;
} Touch;

static float luma(float r, float g, float b)
{
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

static float log_luma(float y)
{
    /* The floor keeps black and negative pixels from giving minus infinity or NaN, which would
       spread through the means. */
    return log2f(y > 6.1e-5f ? y : 6.1e-5f);
}

static void run(const Touch *t, uint64_t n, uint64_t grain, VREL_PLUGIN_LOOP fn)
{
    const VREL_PLUGIN_HOST *host = t->call->host;
    if (host && host->parallel_for)
        host->parallel_for(0, n, grain, fn, (void *)t);
    else
        fn(0, n, (void *)t);
}

static void measure_rows(uint64_t first, uint64_t last, void *user)
{
    const Touch *t = (const Touch *)user;
    const VREL_PLUGIN_IMAGE *im = t->call->image;
    for (uint64_t gy = first; gy < last; gy++) {
        /* Cells in the last row and column may be cut by the picture's edge, so each sum is
           divided by the pixels really counted. */
        const uint32_t y0 = (uint32_t)gy * t->f, y1 = y0 + t->f < im->height ? y0 + t->f : im->height;
        for (uint32_t gx = 0; gx < t->gw; gx++) {
            const uint32_t x0 = gx * t->f, x1 = x0 + t->f < im->width ? x0 + t->f : im->width;
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (uint32_t y = y0; y < y1; y++) {
                const float *px = im->rgb + ((size_t)y * im->width + x0) * im->channels;
                for (uint32_t x = x0; x < x1; x++, px += im->channels) {
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                    /* The logarithm is averaged pixel by pixel; the logarithm of the mean would
                       let a few bright pixels outweigh the rest. */
                    sum[3] += log_luma(luma(px[0], px[1], px[2]));
                }
            }
            const double n = (double)(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 4; c++)
                t->cell[c][gy * t->gw + gx] = (float)(sum[c] / n);
        }
    }
}

/* Row means of a window cut at the edges (the input squared when asked). */
static void box_across(uint64_t first, uint64_t last, void *user)
{
    const Touch *t = (const Touch *)user;
    const int w = (int)t->gw, r = t->radius;
    for (uint64_t y = first; y < last; y++) {
        const float *in = t->box_in + y * w;
        float *out = t->tmp + y * w;
        for (int x = 0; x < w; x++) {
            const int lo = x - r < 0 ? 0 : x - r, hi = x + r >= w ? w - 1 : x + r;
            double sum = 0.0;
            for (int k = lo; k <= hi; k++)
                sum += t->box_square ? (double)in[k] * in[k] : in[k];
            out[x] = (float)(sum / (hi - lo + 1));
        }
    }
}

static void box_down(uint64_t first, uint64_t last, void *user)
{
    const Touch *t = (const Touch *)user;
    const int w = (int)t->gw, h = (int)t->gh, r = t->radius;
    for (uint64_t y = first; y < last; y++) {
        const int lo = (int)y - r < 0 ? 0 : (int)y - r, hi = (int)y + r >= h ? h - 1 : (int)y + r;
        for (int x = 0; x < w; x++) {
            double sum = 0.0;
            for (int k = lo; k <= hi; k++)
                sum += t->tmp[(size_t)k * w + x];
            /* For a given x the rows in tmp were averaged over windows of equal width, so the mean
               of these row means is the true mean of the rectangle, also at the edges. */
            t->box_out[y * w + x] = (float)(sum / (hi - lo + 1));
        }
    }
}

/* box_down() needs the finished tmp, so the first run must be complete before the second starts.
   The window settings live in t, so two boxes can't run at the same time on one Touch. */
static void box(Touch *t, const float *in, float *out, int square)
{
    t->box_in = in;
    t->box_out = out;
    t->box_square = square;
    run(t, t->gh, 8, box_across);
    run(t, t->gh, 8, box_down);
}

/* The guided filter of the log-luminance with itself as the guide. */
static void guided_filter(Touch *t)
{
    const size_t n = (size_t)t->gw * t->gh;
    box(t, t->cell[3], t->mean, 0);
    box(t, t->cell[3], t->sq, 1);
    for (size_t i = 0; i < n; i++) {
        const double var = (double)t->sq[i] - (double)t->mean[i] * t->mean[i];
        /* Mean of squares less square of the mean; rounding can make it slightly negative, hence
           the guard. In flat areas a nears 0 and the base is the local mean; across a strong edge
           a nears 1 and the base follows the edge. */
        t->a[i] = (float)(var / ((var > 0.0 ? var : 0.0) + GUIDE_EPS));
        t->b[i] = t->mean[i] - t->a[i] * t->mean[i];
    }
    /* The coefficients are smoothed rather than the result, so correct_rows() can interpolate them
       and apply them to the full-size luminance, which keeps edges sharp. */
    box(t, t->a, t->A, 0);
    box(t, t->b, t->B, 0);
}

static float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Gains that take out the cast measured on the near-grey cells. */
static void measure_cast(Touch *t)
{
    /* Set first, because the early returns below mean that no cast is corrected. */
    t->gain[0] = t->gain[1] = t->gain[2] = 1.0f;
    if (!(t->s[4] > 0.0f))
        return;
    const size_t n = (size_t)t->gw * t->gh;
    double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (size_t i = 0; i < n; i++) {
        const float r = t->cell[0][i], g = t->cell[1][i], b = t->cell[2][i];
        const float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b));
        /* Cells near black or near clipping say little about the cast. The lower limit also keeps
           the division by mx sound. */
        if (mx < 0.01f || mx > 0.95f)
            continue;
        const float sat = (mx - mn) / mx;
        if (!(sat < 0.35f))
            continue;
        /* The greyer the cell, the more it counts: a saturation of 0.07 weighs 0.8, one of 0.35
           nothing. */
        const double w = 1.0 - sat / 0.35;
        sum[0] += w * r;
        sum[1] += w * g;
        sum[2] += w * b;
        weight += w;
    }
    /* With a total weight below a hundredth of the cells there is too little grey to judge by. */
    if (weight < 0.01 * (double)n || !(weight > 0.0))
        return;
    const float m[3] = {(float)(sum[0] / weight), (float)(sum[1] / weight), (float)(sum[2] / weight)};
    const float y = luma(m[0], m[1], m[2]);
    if (!(y > 1e-6f && m[0] > 1e-6f && m[1] > 1e-6f && m[2] > 1e-6f))
        return;
    /* Pulls each channel's mean towards the luminance, by at most half a stop before the strength.
       A red mean of 0.25 against y 0.2 asks for -0.32 stops; at strength 0.5 the gain is about
       0.89. */
    for (int c = 0; c < 3; c++)
        t->gain[c] = exp2f(t->s[4] * clampf(log2f(y / m[c]), -0.5f, 0.5f));
    /* Dividing by the luminance of the gains leaves the brightness of a grey unchanged. */
    const float gy = luma(t->gain[0], t->gain[1], t->gain[2]);
    if (gy > 1e-6f)
        for (int c = 0; c < 3; c++)
            t->gain[c] /= gy;
}

static int compare_floats(const void *a, const void *b)
{
    const float x = *(const float *)a, y = *(const float *)b;
    return (x > y) - (x < y);
}

static void measure_exposure(Touch *t)
{
    const size_t n = (size_t)t->gw * t->gh;
    /* These hold if the allocation fails: the correction goes on without an exposure change. */
    t->ev = 0.0f;
    t->black = FLOOR_LOG2;
    float *sorted = malloc(n * sizeof(float));
    if (!sorted)
        return;
    double total = 0.0;
    for (size_t i = 0; i < n; i++) {
        sorted[i] = t->cell[3][i];
        total += sorted[i];
    }
    qsort(sorted, n, sizeof(float), compare_floats);
    const float p995 = sorted[(size_t)((double)(n - 1) * 0.995)];
    /* Taken before the test of the exposure amount, because correct_rows() needs the black point
       even when exposure is off. */
    t->black = sorted[(size_t)((double)(n - 1) * 0.02)];
    const float mu = (float)(total / (double)n);
    free(sorted);
    if (!(t->s[1] > 0.0f))
        return;
    const float e = (GREY_LOG2 - mu) * t->s[1];
    /* Room left before the bright end passes a tenth of a stop below 1, widened by Light, which
       pulls highlights down later. With p995 at -0.3 and Light 0.5 it is 0.7, so a wanted 1.07
       stops becomes 0.7. Darkening isn't bound by it. */
    const float headroom = fmaxf(0.0f, -0.1f - p995 + t->s[2]);
    if (e < -1.5f)
        t->ev = -1.5f;
    else if (e <= 0.0f)
        t->ev = e;
    else if (e <= 1.5f)
        t->ev = fminf(e, headroom);
    else
        t->ev = fminf(1.5f, headroom);
}

static float bilinear(const float *plane, uint32_t w, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, float fx,
                      float fy)
{
    const float top = plane[(size_t)y0 * w + x0] * (1.0f - fx) + plane[(size_t)y0 * w + x1] * fx;
    const float bottom = plane[(size_t)y1 * w + x0] * (1.0f - fx) + plane[(size_t)y1 * w + x1] * fx;
    return top * (1.0f - fy) + bottom * fy;
}

/* How much the pixel looks like skin: hues near 25 degrees, neither grey nor
   fully saturated. */
static float skin(float r, float g, float b)
{
    const float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b)), c = mx - mn;
    /* Red highest and blue lowest confines the hue to 0 to 60 degrees, so the short formula below
       is enough. */
    if (!(c > 1e-6f) || r != mx || b != mn)
        return 0.0f;
    const float hue = 60.0f * (g - b) / c;
    /* Full at 25 degrees, gone at 5 and 45. For 0.8, 0.55, 0.4 the hue is 22.5, which gives 0.875,
       and the saturation of 0.5 leaves it so. */
    float k = 1.0f - fabsf(hue - 25.0f) / 20.0f;
    if (k > 0.0f) {
        const float s = c / mx;
        if (s < 0.15f)
            k *= s / 0.15f;
        else if (s > 0.75f)
            k *= s < 0.95f ? (0.95f - s) / 0.2f : 0.0f;
    }
    return k > 0.0f ? k : 0.0f;
}

static void correct_rows(uint64_t first, uint64_t last, void *user)
{
    const Touch *t = (const Touch *)user;
    const VREL_PLUGIN_IMAGE *im = t->call->image;
    const float inv = 1.0f / (float)t->f;
    const float s0 = t->s[0], s2 = t->s[2], s3 = t->s[3], s5 = t->s[5], s6 = t->s[6];
    for (uint64_t y = first; y < last; y++) {
        /* Maps the pixel's centre to grid coordinates in which whole numbers are cell centres.
           With f 8, row 11 becomes 0.9375, between cells 0 and 1. The clamp holds the outer half
           cell at the border value. */
        const float gy = clampf(((float)y + 0.5f) * inv - 0.5f, 0.0f, (float)(t->gh - 1));
        const uint32_t y0 = (uint32_t)gy, y1 = y0 + 1 < t->gh ? y0 + 1 : y0;
        const float fy = gy - (float)y0;
        float *px = im->rgb + (size_t)y * im->width * im->channels;
        for (uint32_t x = 0; x < im->width; x++, px += im->channels) {
            const float gx = clampf(((float)x + 0.5f) * inv - 0.5f, 0.0f, (float)(t->gw - 1));
            const uint32_t x0 = (uint32_t)gx, x1 = x0 + 1 < t->gw ? x0 + 1 : x0;
            const float fx = gx - (float)x0;
            const float R = px[0], G = px[1], B = px[2];
            const float L = log_luma(luma(R, G, B));
            const float base =
                bilinear(t->A, t->gw, x0, x1, y0, y1, fx, fy) * L + bilinear(t->B, t->gw, x0, x1, y0, y1, fx, fy);
            float r = R * t->gain[0], g = G * t->gain[1], b = B * t->gain[2];
            /* Skin is judged after the cast is removed, so a cast doesn't hide it or fake it. */
            const float protect = 1.0f - skin(r, g, b) * s6;
            const float v = base + t->ev, u = v + 2.47f;
            /* Local contrast fades in deep shadow: full at -4.47 stops, half at -5.97, none from
               -7.47 down. */
            const float d = v < -4.47f ? s3 * fmaxf(0.0f, (v + 7.47f) / 3.0f) * protect : s3 * protect;
            /* Bends the base around middle grey, which stays put. With s2 at 0.5, two stops below
               becomes about 1.57 below and two stops above becomes 1.75 above. The denominators
               stay at 1.5 or more. */
            const float u2 = u < 0.0f ? u + s2 * 0.75f * u * u / (1.5f - u) : u - s2 * 0.5f * u * u / (u + 2.0f);
            float target = (1.0f + d) * (L - base) + (u2 - 2.47f);
            /* Holds the darkest tones: up to half a stop above the black point the target falls
               back to L, and from three stops above the full change applies. At 1.75 stops above,
               half of it does. */
            const float tb = ((base - t->black) - 0.5f) / 2.5f;
            if (tb < 1.0f) {
                const float tp = fmaxf(tb, 0.0f);
                target = L + (target - L) * tp * tp * (3.0f - 2.0f * tp);
            }
            const float gain = clampf(exp2f(target - L), 1.0f / 16.0f, 16.0f);
            r *= gain;
            g *= gain;
            b *= gain;
            if (s5 > 0.0f) {
                const float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b));
                if (mx > 1e-6f) {
                    /* Weak colours gain more: at s5 0.3, without skin, a saturation of 0.2 is
                       multiplied by 1.17 and one of 0.9 by 1.003. Scaling about yy keeps the
                       luminance. */
                    const float q = 1.0f - (mx - mn) / mx;
                    const float m = 1.0f + s5 * 0.9f * q * q * protect;
                    const float yy = luma(r, g, b);
                    r = yy + (r - yy) * m;
                    g = yy + (g - yy) * m;
                    b = yy + (b - yy) * m;
                }
            }
            px[0] = fmaxf(0.0f, R + (r - R) * s0);
            px[1] = fmaxf(0.0f, G + (g - G) * s0);
            px[2] = fmaxf(0.0f, B + (b - B) * s0);
        }
    }
}

/* Stand in for values the call doesn't give, so they must match the defaults and the order in
   params. */
static const float initial[7] = {100.0f, 70.0f, 50.0f, 30.0f, 50.0f, 30.0f, 70.0f};

static void free_planes(Touch *t)
{
    for (int c = 0; c < 4; c++)
        free(t->cell[c]);
    free(t->mean);
    free(t->sq);
    free(t->a);
    free(t->b);
    free(t->tmp);
    free(t->A);
    free(t->B);
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    /* An empty picture is refused here, since the grid code divides by the cell count and
       subtracts one from the unsigned grid sizes. */
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3 || !call->image->width ||
        !call->image->height)
        return -1;
    Touch t;
    t.call = call;
    const int given = call->values ? (call->count < 7 ? call->count : 7) : 0;
    for (int i = 0; i < 7; i++)
        t.s[i] = (i < given ? call->values[i] : initial[i]) / 100.0f;
    if (t.s[0] <= 0.0f)
        return 0;
    const VREL_PLUGIN_IMAGE *im = call->image;
    const uint32_t longest = im->width > im->height ? im->width : im->height;
    /* Rounds the long side over 800 to the nearest whole cell size, at least 1: 6000 pixels give 8
       and so 750 cells. The grid sizes below round up, so a partial last cell is counted. */
    t.f = longest + 400 >= 800 ? (longest + 400) / 800 : 1;
    t.gw = (im->width + t.f - 1) / t.f;
    t.gh = (im->height + t.f - 1) / t.f;
    const size_t cells = (size_t)t.gw * t.gh;
    float **planes[11] = {&t.cell[0], &t.cell[1], &t.cell[2], &t.cell[3], &t.mean, &t.sq,
                          &t.a,       &t.b,       &t.tmp,     &t.A,       &t.B};
    /* The loop goes on after a failure so that every plane pointer is set, to a block or to null,
       before free_planes() sees it. */
    int missing = 0;
    for (int i = 0; i < 11; i++)
        missing |= (*planes[i] = malloc(cells * sizeof(float))) == NULL;
    if (missing) {
        free_planes(&t);
        return -1;
    }
    run(&t, t.gh, 8, measure_rows);
    /* Four percent of the short side of the grid, rounded, at least 1: 500 cells give 20. */
    const float side = (float)(t.gw < t.gh ? t.gw : t.gh) * 0.04f + 0.5f;
    t.radius = (int)side > 1 ? (int)side : 1;
    /* The three measuring steps need the cells from measure_rows(), and correct_rows() needs the
       results of all three. It alone writes the picture, so the measurements see it unchanged. */
    guided_filter(&t);
    measure_cast(&t);
    measure_exposure(&t);
    run(&t, im->height, 16, correct_rows);
    free_planes(&t);
    return 0;
}

static const VREL_PLUGIN_PARAM params[] = {
    {"Strength", 0.0f, 100.0f, 100.0f, "How much of the whole correction to apply, over the photograph as it was."},
    {"Exposure", 0.0f, 100.0f, 70.0f,
     "How much of the measured exposure correction to take. It aims the average at a middle grey and keeps the "
     "highlights on the page."},
    {"Light", 0.0f, 100.0f, 50.0f,
     "Opens the shadows and holds the highlights, area by area, as a burn and dodge would. Zero leaves the tonal "
     "range as it is."},
    {"Depth", 0.0f, 100.0f, 30.0f,
     "Local contrast that follows the edges and makes no halo on them. Kept off skin by the skin control."},
    {"Colour cast", 0.0f, 100.0f, 50.0f,
     "How much of the colour cast measured on the greys to take out. Capped, so a sunset stays warm."},
    {"Vibrance", 0.0f, 100.0f, 30.0f, "Raises the colours that have least of it and leaves the strong ones."},
    {"Skin", 0.0f, 100.0f, 70.0f,
     "How much skin is kept out of the vibrance and the depth. A face that came out orange or rough wants more of "
     "it."},
};

static const VREL_PLUGIN_PACK packs[] = {{"Tone", 0xEu, 0u, 0u}, {"Colour", 0x70u, 0u, 0u}};

static const VREL_PLUGIN descriptor = {
    7, "one-touch", "One touch", "One click fix of exposure, light, depth, cast and vibrance", "Vantrel", "1.0",
    7, params, 0, NULL, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 0, NULL, 2, packs, NULL, 0, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
