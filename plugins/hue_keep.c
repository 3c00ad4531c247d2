/* Black and white except up to six chosen colours, compared by hue in the
   Oklab a-b plane; greys are never kept. Needs only the maths library: no
   allocation and no memory calls. */
#include "vrel_plugin.h"

#include <math.h>
#include <stddef.h>

#define KEPT_MAX 6

/* The direction has length one, so its dot product with a pixel's a-b vector, divided by that
   vector's length, is the cosine of the hue difference. */
typedef struct Kept {
    float da, db;  /* hue direction */
    float half;    /* radians kept fully */
    float soft;    /* radians fading out beyond */
} Kept;

typedef struct Keep {
    const VREL_PLUGIN_CALL *call;
    Kept kept[KEPT_MAX];
    int count;
    float amount;
} Keep;

/* Takes linear RGB and leaves out lightness, which the hue test doesn't need. The factors of a and
   of b each sum to zero, so a grey, whose l, m and s are equal, lands at the origin. */
static void oklab_ab(float r, float g, float b, float *oa, float *ob)
{
    float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
    l = cbrtf(l > 0.0f ? l : 0.0f);
    m = cbrtf(m > 0.0f ? m : 0.0f);
    s = cbrtf(s > 0.0f ? s : 0.0f);
    *oa = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    *ob = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

/* The chosen colours are sRGB-encoded and pass through here before oklab_ab(); the picture's
   pixels go to it directly. */
static float decode(float v)
{
    if (v <= 0.0f)
        return 0.0f;
    return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

static float keep_weight(const Keep *k, float r, float g, float b)
{
    float a, bb;
    oklab_ab(r, g, b, &a, &bb);
    const float ch = sqrtf(a * a + bb * bb);
    /* Fades in with chroma: nothing up to 0.015, half at 0.03, full from 0.045. Returning early at
       zero also keeps the division by ch below away from a grey's zero chroma. */
    const float w = (ch - 0.015f) / 0.03f;
    if (w <= 0.0f)
        return 0.0f;
    const float gate = w >= 1.0f ? 1.0f : w * w * (3.0f - 2.0f * w);
    float best = 0.0f;
    for (int i = 0; i < k->count; i++) {
        const Kept *c = &k->kept[i];
        float dot = (a * c->da + bb * c->db) / ch;
        /* Rounding can push the cosine just past 1, where acosf() would give NaN. */
        dot = dot < -1.0f ? -1.0f : (dot > 1.0f ? 1.0f : dot);
        const float angle = acosf(dot);
        float weight;
        if (angle <= c->half) {
            weight = 1.0f;
        } else if (c->soft <= 0.0f) {
            weight = 0.0f;
        } else {
            /* Smooth fall from 1 to 0 across the soft band. With range 30 and softness 40 the band
               starts at 0.384 radians and is 0.209 wide, so an angle of 0.489 gets about half. */
            const float t = (angle - c->half) / c->soft;
            weight = t < 1.0f ? 1.0f - t * t * (3.0f - 2.0f * t) : 0.0f;
        }
        /* The best match counts rather than the sum, so overlapping ranges can't lift the weight
           above 1. */
        if (weight > best)
            best = weight;
    }
    return best * gate;
}

static void keep_pixels(uint64_t first, uint64_t last, void *user)
{
    const Keep *k = (const Keep *)user;
    const uint32_t channels = k->call->image->channels;
    float *px = k->call->image->rgb + first * channels;
    for (uint64_t i = first; i < last; i++, px += channels) {
        const float r = px[0], g = px[1], b = px[2];
        const float kept = k->count > 0 ? keep_weight(k, r, g, b) : 0.0f;
        /* The share of colour left: 1 for a kept pixel, 1 - amount for one not kept. Amount 0.6
           with kept 0.5 gives 0.4 * 0.5 + 0.5 = 0.7. */
        const float factor = (1.0f - k->amount) * (1.0f - kept) + kept;
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        for (int c = 0; c < 3; c++) {
            const float v = y + (px[c] - y) * factor;
            px[c] = v > 0.0f ? v : 0.0f;
        }
    }
}

/* The chosen colours in use, as hue directions with their widths. */
static void prepare(const VREL_PLUGIN_CALL *call, float softness, Keep *k)
{
    k->count = 0;
    const int colours = call->colors ? (call->color_count < KEPT_MAX ? call->color_count : KEPT_MAX) : 0;
    for (int i = 0; i < colours; i++) {
        const float *rgba = call->colors + 4 * i;
        /* An alpha of zero marks a slot not in use. Skipped slots leave no gap in kept, and with
           none left keep_pixels() treats the whole picture as not kept. */
        if (!(rgba[3] > 0.0f))
            continue;
        float a, b;
        oklab_ab(decode(rgba[0]), decode(rgba[1]), decode(rgba[2]), &a, &b);
        const float ch = sqrtf(a * a + b * b);
        /* A near-grey choice has no usable hue, and dividing by its chroma would give a
           meaningless direction. */
        if (ch < 0.015f)
            continue;
        /* Indexed by the slot i, not by k->count, so a skipped colour doesn't shift the ranges of
           those after it. */
        const float range = call->values && call->count > i ? call->values[i] : 30.0f;
        Kept *c = &k->kept[k->count++];
        c->da = a / ch;
        c->db = b / ch;
        /* Range 0 still keeps 0.1 radians either side, and 100 keeps 1.0472, which is 60 degrees.
           Full softness adds 30 degrees more. */
        c->half = range / 100.0f * 0.9472f + 0.1f;
        c->soft = softness * 0.5236f;
    }
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3)
        return -1;
    const int n = call->values ? call->count : 0;
    Keep k;
    k.call = call;
    k.amount = n >= 8 ? call->values[7] / 100.0f : 1.0f;
    if (k.amount <= 0.0f)
        return 0;
    const float softness = n >= 7 ? call->values[6] / 100.0f : 0.4f;
    prepare(call, softness, &k);
    const uint64_t pixels = (uint64_t)call->image->width * call->image->height;
    /* k lives on this stack frame, so the loop must be finished before apply() returns. */
    if (call->host && call->host->parallel_for)
        call->host->parallel_for(0, pixels, 65536, keep_pixels, &k);
    else
        keep_pixels(0, pixels, &k);
    return 0;
}

#define RANGE_HELP "How far from this colour is kept. 0 keeps the colour itself, 100 a sixth of the colour wheel either side of it."
#define COLOUR_HELP "A colour to keep. Pick it on the photograph, or choose it."

static const VREL_PLUGIN_PARAM params[] = {
    {"Range of colour 1", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 2", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 3", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 4", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 5", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 6", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Softness", 0.0f, 100.0f, 40.0f, "How gradually a colour just outside a range fades to grey. 0 is a hard edge."},
    {"Amount", 0.0f, 100.0f, 100.0f,
     "How grey everything that is not kept goes. 100 is black and white; lower lets some of its colour back."},
};

/* The alpha of 0 in these presets means that prepare() passes over them until a slot is given a
   positive alpha. */
static const VREL_PLUGIN_COLOR colours[] = {
    {"Colour 1", {0.85f, 0.1f, 0.1f, 0.0f}, COLOUR_HELP},  {"Colour 2", {0.95f, 0.6f, 0.1f, 0.0f}, COLOUR_HELP},
    {"Colour 3", {0.2f, 0.7f, 0.2f, 0.0f}, COLOUR_HELP},   {"Colour 4", {0.1f, 0.7f, 0.8f, 0.0f}, COLOUR_HELP},
    {"Colour 5", {0.15f, 0.3f, 0.9f, 0.0f}, COLOUR_HELP},  {"Colour 6", {0.8f, 0.2f, 0.75f, 0.0f}, COLOUR_HELP},
};

/* Positions of the range parameters, the same pairing prepare() uses when it reads values[i] for
   colour i. */
static const int colour_params[] = {0, 1, 2, 3, 4, 5};

static const VREL_PLUGIN_PACK packs[] = {{"Kept colours", 0x3Fu, 0u, 0x3Fu}};

static const VREL_PLUGIN descriptor = {
    7, "hue-keep", "Hue keep", "Black and white, except the colours you choose to keep", "Vantrel", "1.0",
    8, params, 0, NULL, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 6, colours, 1, packs, colour_params, 1, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
