/* Weighted black and white: a weight per channel moves a colour by stops,
   scaled by its saturation, so a grey stays where it was; the weights are
   balanced, so moving all three together changes nothing. Needs only the
   maths library. */
#include "vrel_plugin.h"

#include <math.h>
#include <stddef.h>

/* kr, kg and kb are the weights less their mean and so sum to about zero. */
typedef struct Mono {
    const VREL_PLUGIN_CALL *call;
    float kr, kg, kb, tone, strength;
} Mono;

static void mono_pixels(uint64_t first, uint64_t last, void *user)
{
    const Mono *m = (const Mono *)user;
    const uint32_t channels = m->call->image->channels;
    float *px = m->call->image->rgb + first * channels;
    for (uint64_t i = first; i < last; i++, px += channels) {
        const float r = px[0], g = px[1], b = px[2];
        float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        if (y < 0.0f)
            y = 0.0f;
        const float mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        /* The exponent is in stops and is zero for a grey, where r, g and b equal y. With the red
           weight at 0 and the others at 100, pure red has y 0.2126 and moves by about -1.98 stops,
           to 0.054. The 0.01 keeps the division defined at black. */
        const float grey =
            y * exp2f(3.0f * (m->kr * (r - y) + m->kg * (g - y) + m->kb * (b - y)) / (0.01f + mx));
        /* Tone raises red and lowers blue by the same share while green stays at the grey. */
        const float nr = r + ((1.0f + m->tone) * grey - r) * m->strength;
        const float ng = g + (grey - g) * m->strength;
        const float nb = b + ((1.0f - m->tone) * grey - b) * m->strength;
        px[0] = nr > 0.0f ? nr : 0.0f;
        px[1] = ng > 0.0f ? ng : 0.0f;
        px[2] = nb > 0.0f ? nb : 0.0f;
    }
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3)
        return -1;
    const float *v = call->values;
    const int n = v ? call->count : 0;
    const float wr = n > 0 ? v[0] / 100.0f : 1.0f;
    const float wg = n > 1 ? v[1] / 100.0f : 1.0f;
    const float wb = n > 2 ? v[2] / 100.0f : 1.0f;
    Mono m;
    m.call = call;
    /* Full tone is a shift of 8 percent, so 100 gives red 1.08 and blue 0.92 times the grey. */
    m.tone = n > 3 ? v[3] / 100.0f * 0.08f : 0.0f;
    m.strength = n > 4 ? v[4] / 100.0f : 1.0f;
    if (m.strength <= 0.0f)
        return 0;
    const float dr = wr - 1.0f, dg = wg - 1.0f, db = wb - 1.0f;
    /* Removing the mean is what balances the weights: all three at 150 give differences of 0.5, a
       mean of 0.5 and factors of 0. Red at 0 alone gives -2/3, 1/3 and 1/3. */
    const float mean = (dr + dg + db) / 3.0f;
    m.kr = dr - mean;
    m.kg = dg - mean;
    m.kb = db - mean;
    const uint64_t pixels = (uint64_t)call->image->width * call->image->height;
    /* m is a local, so the loop must be over before this function returns. */
    if (call->host && call->host->parallel_for)
        call->host->parallel_for(0, pixels, 65536, mono_pixels, &m);
    else
        mono_pixels(0, pixels, &m);
    return 0;
}

/* apply() reads values in this order, and its fallbacks repeat the defaults given here. */
static const VREL_PLUGIN_PARAM params[] = {
    {"Red weight", 0.0f, 200.0f, 100.0f,
     "How much the red channel counts towards brightness. Lower darkens skin and a red filter's sky."},
    {"Green weight", 0.0f, 200.0f, 100.0f, "How much green counts. Foliage and skin both live here."},
    {"Blue weight", 0.0f, 200.0f, 100.0f,
     "How much blue counts. Lower darkens a clear sky, which is the oldest trick in the book."},
    {"Tone", -100.0f, 100.0f, 0.0f,
     "Warm or cool the result. Positive is a selenium brown, negative a cold blue black."},
    {"Strength", 0.0f, 100.0f, 100.0f,
     "How much of the conversion to apply. It starts at all of it, so using the effect gives a black and white "
     "at once; lower it to let some of the colour back."},
};

static const VREL_PLUGIN_PACK packs[] = {{"Channel mix", 0x7u, 0u, 0u}};

static const VREL_PLUGIN descriptor = {
    7, "mono-weigh", "Weighted mono", "Monochrome with a weight per colour and a print tone", "Vantrel", "1.1",
    5, params, 0, NULL, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 0, NULL, 1, packs, NULL, 0, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
