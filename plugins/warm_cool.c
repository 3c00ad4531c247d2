/* Split toning: warms one end of the tonal range and cools the other by
   moving red against blue in proportion to the pixel's luminance. It links
   nothing, not even the C library, so it uses no library call at all. */
#include "vrel_plugin.h"

#include <stddef.h>

/* Moves red and blue in opposite directions, in place, by an amount that follows each pixel's
   luminance. The host finds the entry point in the descriptor and calls apply, which checks the
   image, scales the settings into a Tone and gives tone_pixels ranges of pixel indexes, through
   parallel_for when the host offers it. Ranges share the Tone read-only and write separate pixels.
   The Tone lives on apply's stack, so parallel_for has to finish its ranges before it returns. */
typedef struct Tone {
    const VREL_PLUGIN_CALL *call;
    float hi, sh, balance;
} Tone;

static void tone_pixels(uint64_t first, uint64_t last, void *user)
{
    const Tone *t = (const Tone *)user;
    const uint32_t channels = t->call->image->channels;
    float *px = t->call->image->rgb + first * channels;
    for (uint64_t i = first; i < last; i++, px += channels) {
        const float y = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
        /* With balance 0, y 0.75 gives p 0.5 and half of hi; y 0.25 gives p -0.5 and half of sh.
           Beyond 1 either way the full amount holds. */
        const float p = (y - 0.5f - t->balance) * 2.0f;
        float amount;
        if (p > 1.0f)
            amount = t->hi;
        else if (p < -1.0f)
            amount = t->sh;
        else if (p > 0.0f)
            amount = p * t->hi;
        else
            amount = -p * t->sh;
        if (amount == 0.0f)
            continue;
        /* The factor y leaves black unmoved: amount 1 at y 0.8 shifts by 0.08. */
        const float d = amount * y * 0.1f;
        const float r = px[0] + d, b = px[2] - d;
        px[0] = r > 0.0f ? r : 0.0f;
        px[2] = b > 0.0f ? b : 0.0f;
    }
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3)
        return -1;
    /* Without settings the picture stays as it is, which counts as success. */
    if (call->count < 1 || !call->values)
        return 0;
    Tone t;
    t.call = call;
    t.hi = call->values[0] / 100.0f;
    t.sh = call->count > 1 ? call->values[1] / 100.0f : 0.0f;
    /* A slider at 100 gives 0.5, which moves the crossover from luminance 0.5 to 1. */
    t.balance = call->count > 2 ? call->values[2] / 200.0f : 0.0f;
    if (t.hi == 0.0f && t.sh == 0.0f)
        return 0;
    /* Widened first, so the product is formed in 64 bits. */
    const uint64_t n = (uint64_t)call->image->width * call->image->height;
    if (call->host && call->host->parallel_for)
        call->host->parallel_for(0, n, 65536, tone_pixels, &t);
    else
        tone_pixels(0, n, &t);
    return 0;
}

/* The order here fixes the indexes apply reads from values. */
static const VREL_PLUGIN_PARAM params[] = {
    {"Highlights", -100.0f, 100.0f, 0.0f, "Warm or cool the bright end. Positive is warmer."},
    {"Shadows", -100.0f, 100.0f, 0.0f, "Warm or cool the dark end. Negative is cooler."},
    {"Balance", -100.0f, 100.0f, 0.0f, "Where the two meet. Positive gives the shadows more of the picture."},
};

static const VREL_PLUGIN_PACK packs[] = {{"Tones", 0x3u, 0u, 0u}};

static const VREL_PLUGIN descriptor = {
    7, "warm-cool", "Warm and cool", "Warms one end of the tonal range and cools the other", "Vantrel", "1.0",
    3, params, 0, NULL, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 0, NULL, 1, packs, NULL, 0, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
