/* Defects are found once per stack from the masters; calibration is one
   pass over each light's mosaic without allocation. */
#include "stack/stack_calib.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_log.h"
#include "stack/stack_combine.h"

namespace {

// Finds faulty sensor pixels from the masters and corrects a light's raw mosaic in place.
// stack_defects_find compares dark and flat pixels with the median of their neighbours and lists
// the outliers; stack_calibrate subtracts and divides by the masters first, then replaces the
// listed pixels from their calibrated neighbours. The offsets move by two because a 2x2 Bayer
// pattern repeats its colours at that distance.
const int offsets[8][2] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0}, {2, 0}, {-2, 2}, {0, 2}, {2, 2}};

const size_t max_samples = 200000;

/* The same-colour neighbours of (x, y) inside the plane, in the fixed order. */
template <typename T>
size_t gather(const T *values, size_t width, size_t height, size_t y, size_t x, float *out)
{
    size_t n = 0;
    for (const auto &o : offsets) {
        // Signed, so a step off the left or top edge turns negative and is refused. A corner pixel
        // has 3 neighbours, an inner one 8, and a plane of 2 by 2 has none.
        const long nx = (long)x + o[0], ny = (long)y + o[1];
        if (nx >= 0 && ny >= 0 && (size_t)nx < width && (size_t)ny < height)
            out[n++] = (float)values[(size_t)ny * width + (size_t)nx];
    }
    return n;
}

// The colour pattern and its phase must match as well as the size, or pixels of one colour would
// be corrected with another's values.
bool fits_light(const STACK_MASTER *m, const RAW_IMAGE *light)
{
    return m->v && m->width == light->width && m->height == light->height && m->filters == light->filters &&
           m->cfa_row == (int32_t)light->cfa_row && m->cfa_col == (int32_t)light->cfa_col;
}

bool append(STACK_DEFECTS *out, size_t *room, size_t index)
{
    if (out->count == *room) {
        // Capacity lives with the caller in room and goes 1024, 2048, 4096, so long lists need few
        // reallocations.
        const size_t grown = *room ? *room * 2 : 1024;
        int ok = 0;
        ORV_REALLOC(out->at, size_t, grown, ok);
        if (!ok)
            return false;
        *room = grown;
    }
    out->at[out->count++] = index;
    return true;
}

/* Robust deviation of a dark from its neighbour medians, from at most
   about 200,000 samples whatever the sensor size; -1 without memory. */
float robust_sigma(const STACK_MASTER *dark)
{
    const size_t total = (size_t)dark->width * dark->height;
    // 24,000,000 pixels give step 120 and 200,000 samples. The division rounds down, so the count
    // can reach just under twice max_samples.
    const size_t step = total <= max_samples ? 1 : total / max_samples;
    float *sample = NULL;
    ORV_CALLOC(sample, total / step + 1, float);
    if (!sample)
        return -1.0f;
    size_t n = 0;
    for (size_t i = 0; i < total; i += step) {
        const float v = dark->v[i];
        sample[n++] = fabsf(v - neighbours(dark->v, dark->width, dark->height, (unsigned)(i / dark->width),
                                           (unsigned)(i % dark->width)));
    }
    const float mad = stack_median(sample, n);
    free(sample);
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
    // noise. The floor of 0.5 keeps a nearly uniform dark from giving a limit near 0, which would
    // flag harmless ripples.
    return fmaxf(0.5f, 1.4826f * mad);
}

} // namespace

extern "C" float neighbours(const float *values, unsigned width, unsigned height, unsigned y, unsigned x)
{
    float around[8];
    const size_t n = gather(values, width, height, y, x, around);
    // With no neighbours the pixel is its own reference, so its difference is 0 and it never
    // counts as hot.
    return n ? stack_median(around, n) : values[(size_t)y * width + x];
}

extern "C" int stack_defects_find(const STACK_MASTER *dark, const STACK_MASTER *flat, STACK_DEFECTS *out,
                                  float kappa)
{
    ORV_ASSERT(out, -1);
    // Emptied before any return, so the caller can pass out to stack_defects_free whatever the
    // result.
    memset(out, 0, sizeof *out);
    if (dark && !dark->v)
        dark = NULL;
    if (flat && !flat->v)
        flat = NULL;
    if (!dark && !flat)
        return 0;
    if (dark && flat && (dark->width != flat->width || dark->height != flat->height))
        return -1;
    const STACK_MASTER *shape = dark ? dark : flat;
    const size_t width = shape->width, height = shape->height;
    float limit = 0.0f;
    if (dark) {
        const float sigma = robust_sigma(dark);
        if (sigma < 0.0f)
            return -1;
        // A kappa below 3 acts as 3. With sigma 2 and kappa 5, a pixel must stand more than 10
        // above its neighbours to be hot.
        limit = sigma * fmaxf(3.0f, kappa);
    }
    size_t room = 0;
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++) {
            const size_t i = y * width + x;
            const bool hot = dark && dark->v[i] - neighbours(dark->v, (unsigned)width, (unsigned)height,
                                                             (unsigned)y, (unsigned)x) > limit;
            // Less than half the neighbours' median in the flat counts as dead. Hot pixels skip
            // this test, so each index is listed once, in ascending order.
            const bool dead = !hot && flat &&
                              flat->v[i] < 0.5f * neighbours(flat->v, (unsigned)width, (unsigned)height,
                                                             (unsigned)y, (unsigned)x);
            if ((hot || dead) && !append(out, &room, i)) {
                stack_defects_free(out);
                return -1;
            }
        }
    if (out->count > width * height / 100)
        orv_log(LOG_WARNING, "stack: %zu faulty pixels, over 1%% of the sensor: is the master dark a dark?",
                out->count);
    return 0;
}

extern "C" void stack_defects_free(STACK_DEFECTS *list)
{
    if (!list)
        return;
    free(list->at);
    memset(list, 0, sizeof *list);
}

extern "C" int stack_calibrate(RAW_IMAGE *light, const STACK_CALIB *calib)
{
    if (!light || !calib)
        return STACK_EARG;
    if (!light->bayer)
        return STACK_ENOTRAW;
    const STACK_MASTER *masters[3] = {calib->bias, calib->dark, calib->flat};
    // All masters are checked before the first pixel changes, so a refused light is left as it
    // was.
    for (const STACK_MASTER *m : masters)
        if (m && !fits_light(m, light)) {
            orv_log(LOG_ERR, "stack: a master is %ux%u, the light %ux%u, or its colours are laid out otherwise",
                    m->width, m->height, light->width, light->height);
            return STACK_ESIZE;
        }
    const STACK_MASTER *bias = calib->bias, *dark = calib->dark, *flat = calib->flat;
    double s = 1.0;
    // Scaling needs the bias as well, because only the part of the dark above it grows with
    // exposure. A 60 s light with a 30 s dark gives s = 2; a difference of up to 2% counts as
    // equal.
    if (dark && bias && light->shutter > 0.0f && dark->exptime > 0.0f) {
        s = (double)light->shutter / (double)dark->exptime;
        if (!(fabs(s - 1.0) > 0.02))
            s = 1.0;
    }
    const size_t width = light->width, height = light->height;
    const double white = light->white;
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++) {
            const size_t i = y * width + x;
            const double b = light->black[raw_cfa_color(light, (uint32_t)y, (uint32_t)x)];
            double v = light->bayer[i];
            // Saturated pixels keep their value, so clipped highlights still read as white.
            if (white > 0.0 && v >= white)
                continue;
            double d = b;
            // With dark 612, bias 512 and s = 2 this subtracts 100 * 2 + 512 = 712.
            if (dark && bias && s != 1.0)
                d = ((double)dark->v[i] - bias->v[i]) * s + bias->v[i];
            else if (dark)
                d = dark->v[i];
            else if (bias)
                d = bias->v[i];
            v -= d;
            // The floor of 0.05 limits the gain to 20 where the flat is almost black.
            if (flat)
                v /= (double)fmaxf(flat->v[i], 0.05f);
            // The black level goes back on, so light->black still holds for the result: 1500 less
            // 600, divided by 0.9, plus 512 gives 1512.
            v += b;
            // Catches NaN as well as negative values; with the upper limits below, the cast to 16
            // bits stays in range.
            if (!(v >= 0.0))
                v = 0.0;
            if (white > 0.0)
                v = fmin(v, white);
            v = fmin(v, 65535.0);
            light->bayer[i] = (uint16_t)floor(v + 0.5);
        }
    if (calib->defects) {
        const size_t total = width * height;
        float around[8];
        for (size_t k = 0; k < calib->defects->count; k++) {
            const size_t i = calib->defects->at[k];
            // Indices beyond this light are skipped, since the list is not tied to its size.
            if (i >= total)
                continue;
            const size_t n = gather(light->bayer, width, height, i / width, i % width, around);
            // Written in list order, so a neighbour listed earlier is already repaired when it is
            // read here. A pixel without neighbours keeps its value.
            if (n)
                light->bayer[i] = (uint16_t)floor(stack_median(around, n) + 0.5f);
        }
    }
    return STACK_OK;
}
