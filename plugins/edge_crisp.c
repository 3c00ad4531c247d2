/* Sharpening at a fine and a coarse radius, applied as one gain per pixel so
   colours keep their ratios; the added contrast is capped against the
   contrast the edge already has, which is what holds the halos down. */
#include "vrel_plugin.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

/* Farthest reach of a blur in pixels, and so the size of the tap array. A radius of 4 gives the
   coarse pass a sigma of 16, which would want 48 taps a side; it is cut to 31 and blur() rescales
   the taps to sum to one. */
#define MAX_HALF 31

/* The loop workers take this as const and write only through its pointers. src, dst, taps and half
   describe the pass now running, so blur() changes them between runs. */
typedef struct Crisp {
    const VREL_PLUGIN_CALL *call;
    float *lum, *fine_blur, *coarse_blur, *scratch;
    float fine, coarse, halo, edges;
    /* one blur pass */
    const float *src;
    float *dst;
    float taps[MAX_HALF + 1];
    int half;
} Crisp;

/* The callers rely on the work being finished on return: blur() swaps its planes and apply() frees
   them right after. */
static void run(const Crisp *c, uint64_t n, uint64_t grain, VREL_PLUGIN_LOOP fn)
{
    const VREL_PLUGIN_HOST *host = c->call->host;
    if (host && host->parallel_for)
        host->parallel_for(0, n, grain, fn, (void *)c);
    else
        fn(0, n, (void *)c);
}

static void luminance(uint64_t first, uint64_t last, void *user)
{
    const Crisp *c = (const Crisp *)user;
    const uint32_t channels = c->call->image->channels;
    const float *px = c->call->image->rgb + first * channels;
    for (uint64_t i = first; i < last; i++, px += channels) {
        const float y = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
        c->lum[i] = c->fine_blur[i] = c->coarse_blur[i] = y;
    }
}

/* Interior columns tap by tap over the row, which vectorises; the few
   columns whose taps cross an edge read the edge pixel. */
static void blur_across(uint64_t first, uint64_t last, void *user)
{
    const Crisp *c = (const Crisp *)user;
    const int64_t w = c->call->image->width, half = c->half;
    /* Columns lo to hi - 1 have their whole window inside the row: 3 to 96 for w 100 and half 3.
       In a row too narrow for that, hi equals lo and the margin loop below takes every column. */
    const int64_t lo = half < w ? half : w, hi = w - half > lo ? w - half : lo;
    for (uint64_t y = first; y < last; y++) {
        const float *in = c->src + y * w;
        float *out = c->dst + y * w;
        for (int64_t x = lo; x < hi; x++)
            out[x] = c->taps[0] * in[x];
        for (int k = 1; k <= half; k++) {
            const float t = c->taps[k];
            for (int64_t x = lo; x < hi; x++)
                out[x] += t * (in[x - k] + in[x + k]);
        }
        for (int64_t x = 0; x < w; x = x + 1 == lo ? hi : x + 1) {
            float sum = c->taps[0] * in[x];
            for (int k = 1; k <= half; k++) {
                const int64_t l = x - k < 0 ? 0 : x - k, r = x + k >= w ? w - 1 : x + k;
                sum += c->taps[k] * (in[l] + in[r]);
            }
            out[x] = sum;
        }
    }
}

static void blur_down(uint64_t first, uint64_t last, void *user)
{
    const Crisp *c = (const Crisp *)user;
    const int64_t w = c->call->image->width, h = c->call->image->height;
    for (uint64_t y = first; y < last; y++) {
        float *out = c->dst + y * w;
        const float *mid = c->src + y * w;
        for (int64_t x = 0; x < w; x++)
            out[x] = c->taps[0] * mid[x];
        for (int k = 1; k <= c->half; k++) {
            /* The casts matter: y is unsigned, and y - k would wrap near the top instead of going
               below zero. */
            const int64_t up = (int64_t)y - k < 0 ? 0 : (int64_t)y - k;
            const int64_t dn = (int64_t)y + k >= h ? h - 1 : (int64_t)y + k;
            const float *a = c->src + up * w, *b = c->src + dn * w;
            const float t = c->taps[k];
            for (int64_t x = 0; x < w; x++)
                out[x] += t * (a[x] + b[x]);
        }
    }
}

/* Separable Gaussian of a plane in place, through the scratch plane. */
static int blur(Crisp *c, float *plane, float sigma)
{
    int half = (int)(3.0f * sigma + 0.5f);
    half = half < 1 ? 1 : (half > MAX_HALF ? MAX_HALF : half);
    float sum = 0.0f;
    for (int i = 0; i <= half; i++) {
        c->taps[i] = expf(-0.5f * ((float)i / sigma) * ((float)i / sigma));
        /* Taps other than the centre serve both sides, so they count twice. Dividing by this sum
           leaves a flat area at its value. */
        sum += i ? 2.0f * c->taps[i] : c->taps[i];
    }
    if (!(sum > 0.0f))
        return -1;
    for (int i = 0; i <= half; i++)
        c->taps[i] /= sum;
    c->half = half;
    const uint64_t rows = c->call->image->height;
    /* In place, a pass would read neighbours it had already overwritten, so the rows go into
       scratch and the columns come back into plane. */
    c->src = plane;
    c->dst = c->scratch;
    run(c, rows, 16, blur_across);
    c->src = c->scratch;
    c->dst = plane;
    run(c, rows, 16, blur_down);
    return 0;
}

static void sharpen(uint64_t first, uint64_t last, void *user)
{
    const Crisp *c = (const Crisp *)user;
    const uint32_t channels = c->call->image->channels;
    float *px = c->call->image->rgb + first * channels;
    /* Contrast at which sharpening reaches full strength: with edges 0.5 the gate is 0.025, and a
       pixel whose d is 0.01 gets 0.4 of it. */
    const float gate = c->edges * 0.05f;
    for (uint64_t i = first; i < last; i++, px += channels) {
        const float y = c->lum[i], f = c->fine_blur[i], e = c->coarse_blur[i];
        /* The first term is detail finer than the fine blur, the second what lies between the two
           blurs; with both amounts at 1 they add up to y - e. */
        float s = (y - f) * c->fine + (f - e) * c->coarse;
        const float d = fabsf(y - e);
        if (c->edges > 0.0f && gate > 1e-6f) {
            const float q = d / gate;
            s *= q < 1.0f ? q : 1.0f;
        }
        if (c->halo < 1.0f) {
            /* A halo of 0.7 allows 1.6 times d: where d is 0.1, s stays within 0.16 either way. */
            const float m = (2.0f * c->halo + 0.2f) * d;
            s = s < -m ? -m : (s > m ? m : s);
        }
        /* Near black the quotient would explode, so such pixels stay as they are. Elsewhere y 0.5
           with s 0.1 gives a gain of 1.2. */
        if (y > 1e-6f) {
            float k = (y + s) / y;
            k = k > 0.0f ? k : 0.0f;
            px[0] *= k;
            px[1] *= k;
            px[2] *= k;
        }
    }
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3)
        return -1;
    const float *v = call->values;
    const int n = v ? call->count : 0;
    Crisp c;
    c.call = call;
    const float radius = n > 2 ? v[2] : 1.0f;
    c.fine = n > 0 ? v[0] / 100.0f : 0.0f;
    c.coarse = n > 1 ? v[1] / 100.0f : 0.0f;
    c.halo = n > 3 ? v[3] / 100.0f : 0.7f;
    c.edges = n > 4 ? v[4] / 100.0f : 0.0f;
    /* Nothing to do counts as success. The negated test also turns away a NaN radius. */
    if ((c.fine <= 0.0f && c.coarse <= 0.0f) || !(radius > 0.0f))
        return 0;
    const size_t pixels = (size_t)call->image->width * call->image->height;
    c.lum = malloc(pixels * sizeof(float));
    c.fine_blur = malloc(pixels * sizeof(float));
    c.coarse_blur = malloc(pixels * sizeof(float));
    c.scratch = malloc(pixels * sizeof(float));
    /* Stays -1 until sharpen() has run, the one step that writes the picture, so a failure leaves
       the picture untouched. */
    int rc = -1;
    if (c.lum && c.fine_blur && c.coarse_blur && c.scratch) {
        run(&c, pixels, 65536, luminance);
        if (blur(&c, c.fine_blur, radius) == 0 && blur(&c, c.coarse_blur, 4.0f * radius) == 0) {
            run(&c, pixels, 65536, sharpen);
            rc = 0;
        }
    }
    free(c.lum);
    free(c.fine_blur);
    free(c.coarse_blur);
    free(c.scratch);
    return rc;
}

/* apply() reads values by position in this table, so the order here and the indexes there must
   change together. */
static const VREL_PLUGIN_PARAM params[] = {
    {"Fine", 0.0f, 200.0f, 0.0f, "Detail at the scale of a pixel or two: hair, thread, grain of wood."},
    {"Coarse", 0.0f, 200.0f, 0.0f, "Definition at the scale of an edge: where a branch meets the sky."},
    {"Radius", 0.3f, 4.0f, 1.0f, "How wide the fine pass is, in pixels. The coarse pass is four times it."},
    {"Halo limit", 0.0f, 100.0f, 70.0f,
     "How much the sharpening may exceed what the edge itself has. Lower is safer; a hundred lets it do whatever "
     "the amount asks for."},
    {"Edges only", 0.0f, 100.0f, 0.0f,
     "Keeps the sharpening off flat areas, where the only thing to sharpen is the noise. Higher is stricter."},
};

static const VREL_PLUGIN_PACK packs[] = {{"Amounts", 0x3u, 0u, 0u}, {"Limits", 0x18u, 0u, 0u}};

static const VREL_PLUGIN descriptor = {
    7, "edge-crisp", "Sharpen, two radii", "Fine and coarse sharpening with the halos held down", "Vantrel", "1.0",
    5, params, 0, NULL, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 0, NULL, 2, packs, NULL, 0, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
