#include "pipe/st_region.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <numeric>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_detail.h"
#include "pipe/st_hsl.h"

namespace {

/* What one application of a region's sliders does to a pixel, derived once
   per pass so the per-pixel code only multiplies. */
struct REGION_ADJUST {
    float gain_r, gain_g, gain_b;
    int contrast_on;
    float contrast_power;
    int saturation_on;
    float saturation;
    const EDIT_HSL *hsl; /* null when the identity */
    int tone_on;
    float shadows, highlights; /* stops */
};

/* 1 - 0.6 in single precision, which the shoulder's curve is tuned to. */
constexpr float SHOULDER_SPAN = 0.39999998f;
/* Rows of one mask band: small, as a brush stroke or a small radial
   region covers a few rows of the picture, and all of its work would
   otherwise fall to one or two threads. */
constexpr uint32_t BAND_ROWS = 8;
const float OVERLAY[3] = {0.8f, 0.02f, 0.02f};

inline float smoothstep(float s)
{
    return s * s * (3.0f - 2.0f * s);
}

inline void region_adjust(const REGION_ADJUST *a, const float *in, float *out)
{
    float o[3] = {in[0] * a->gain_r, in[1] * a->gain_g, in[2] * a->gain_b};
    float y = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2];
    if (y > 1e-6f) {
        if (a->tone_on) {
            // Shadows and highlights split on the cube root, a rough lightness.
            const float g = cbrtf(y);
            const float ws = g < 0.15f ? 1.0f : 1.0f - smoothstep(std::min((g - 0.15f) / 0.49999997f, 1.0f));
            const float wh = g >= 0.5f ? smoothstep(std::min((g - 0.5f) / 0.45f, 1.0f)) : 0.0f;
            const float k = exp2f(a->highlights * wh + a->shadows * ws);
            o[0] *= k;
            o[1] *= k;
            o[2] *= k;
            y *= k;
        }
        if (a->contrast_on && y > 1e-6f) {
            // A power curve pivoting on mid-grey, applied to luminance so hues keep.
            const float y2 = 0.18f * powf(y / 0.18f, a->contrast_power);
            const float k = y2 / y;
            o[0] *= k;
            o[1] *= k;
            o[2] *= k;
            y = y2;
        }
    }
    if (a->saturation_on)
        for (int c = 0; c < 3; c++)
            o[c] = y + (o[c] - y) * a->saturation;
    if (a->hsl)
        st_hsl_adjust_pixel(a->hsl, o, o);
    // Roll bright results off toward 1, but never darker than the input's own
    // brightest channel: the adjustment must not dim what was already there.
    const float m = std::max(o[0], std::max(o[1], o[2]));
    const float mi = std::max(in[0], std::max(in[1], in[2]));
    if (m > 0.6f && m > mi) {
        const float s = 0.6f + SHOULDER_SPAN * (1.0f - expf(-(m - 0.6f) / SHOULDER_SPAN));
        const float k = std::max(mi, s) / m;
        o[0] *= k;
        o[1] *= k;
        o[2] *= k;
    }
    out[0] = o[0];
    out[1] = o[1];
    out[2] = o[2];
}

void adjust_of(const EDIT_REGION *r, REGION_ADJUST *a)
{
    memset(a, 0, sizeof *a);
    const float gain = exp2f(r->exposure);
    if (r->temperature == 0.0f && r->tint == 0.0f) {
        // The luminance weights sum to 1, so neutral white balance is exactly the gain.
        a->gain_r = a->gain_g = a->gain_b = gain;
    } else {
        const float e = exp2f(r->temperature / 400.0f), t = exp2f(-0.3f * r->tint / 100.0f);
        const float y0 = 0.2126f * e + 0.7152f * t + 0.0722f / e;
        a->gain_r = gain * e / y0;
        a->gain_g = gain * t / y0;
        a->gain_b = gain * (1.0f / e) / y0;
    }
    a->contrast_on = r->contrast != 0.0f;
    a->contrast_power = 1.0f + 0.6f * r->contrast / 100.0f;
    a->saturation_on = r->saturation != 0.0f;
    a->saturation = 1.0f + r->saturation / 100.0f;
    a->hsl = edit_hsl_is_identity(&r->hsl) ? nullptr : &r->hsl;
    a->tone_on = r->shadows != 0.0f || r->highlights != 0.0f;
    a->shadows = r->shadows / 100.0f;
    a->highlights = r->highlights / 100.0f;
}

/* ---- the mask source ---- */

/* The hook is one pointer to an immutable record so a develop never pairs a
   function with another one's user pointer. Replaced records are kept for
   the program's life: a develop may still be reading one. */
struct MASK_SOURCE {
    ST_REGION_MASK_SOURCE source;
    void *user;
    MASK_SOURCE *retired;
};

std::atomic<MASK_SOURCE *> mask_source{nullptr};
std::mutex mask_source_lock; /* installs only */
MASK_SOURCE *mask_source_retired;

/* A learned mask as the hook gave it: null, or mw x mh values to free. */
float *learned_mask(const char *key, int kind, uint32_t *mw, uint32_t *mh)
{
    *mw = *mh = 0;
    const MASK_SOURCE *s = mask_source.load(std::memory_order_acquire);
    if (!s)
        return nullptr;
    float *mask = s->source(key, kind, mw, mh, s->user);
    if (mask && (*mw == 0 || *mh == 0)) {
        free(mask);
        mask = nullptr;
    }
    return mask;
}

/* ---- geometric masks ---- */

void mask_linear(const EDIT_REGION *r, uint32_t w, uint32_t h, uint32_t y0, uint32_t rows, float *mask)
{
    const float dx = (r->x1 - r->x0) * (float)w, dy = (r->y1 - r->y0) * (float)h;
    const float len2 = dx * dx + dy * dy;
    if (len2 < 1.0f) {
        memset(mask, 0, sizeof(float) * w * rows);
        return;
    }
    const float ox = r->x0 * (float)w, oy = r->y0 * (float)h;
    for (uint32_t j = 0; j < rows; j++) {
        const float py = (float)(y0 + j) + 0.5f - oy;
        float *m = mask + (size_t)j * w;
        for (uint32_t x = 0; x < w; x++) {
            const float t = (((float)x + 0.5f - ox) * dx + py * dy) / len2;
            m[x] = t <= 0.0f ? 1.0f : t >= 1.0f ? 0.0f : 1.0f - smoothstep(t);
        }
    }
}

/* The first and last column or row, within [0, n - 1], of a span around
   `centre`; false when it misses the picture (or the region is not finite). */
bool span_of(float centre, float half, uint32_t n, int64_t *first, int64_t *last)
{
    const float a = floorf(centre - half), b = ceilf(centre + half);
    if (!(a <= b) || !(b >= 0.0f) || !(a <= (float)n - 1.0f))
        return false;
    *first = (int64_t)std::max(a, 0.0f);
    *last = (int64_t)std::min(b, (float)n - 1.0f);
    return true;
}

void mask_radial(const EDIT_REGION *r, uint32_t w, uint32_t h, uint32_t y0, uint32_t rows, float *mask)
{
    memset(mask, 0, sizeof(float) * w * rows);
    const float f = (float)std::min(w, h) / 2.0f;
    const float ax = r->rx * f, ay = r->ry * f;
    if (!(ax >= 0.5f) || !(ay >= 0.5f))
        return;
    const float a = r->angle * (float)M_PI / 180.0f, s = sinf(a), c = cosf(a);
    const float inner = 1.0f - r->feather, soft = 1.0f - inner;
    const float ox = r->x0 * (float)w, oy = r->y0 * (float)h;
    // Past the turned ellipse's box every pixel is 0; two pixels spare for
    // the rounding of the distance, so only the box is worked out.
    const float bx = sqrtf(ax * ax * c * c + ay * ay * s * s) + 2.0f;
    const float by = sqrtf(ax * ax * s * s + ay * ay * c * c) + 2.0f;
    int64_t xa, xb, ya, yb;
    if (!span_of(ox, bx, w, &xa, &xb) || !span_of(oy - (float)y0, by, rows, &ya, &yb))
        return;
    for (int64_t j = ya; j <= yb; j++) {
        const float qy = (float)((int64_t)y0 + j) + 0.5f - oy;
        float *m = mask + (size_t)j * w;
        // Selects rather than branches, so the row vectorises.
        for (int x = (int)xa; x <= (int)xb; x++) { // 32-bit: converts to float in vectors
            const float qx = (float)x + 0.5f - ox;
            const float u = (c * qx + s * qy) / ax, v = (c * qy - s * qx) / ay;
            const float d = sqrtf(u * u + v * v);
            const float edge = d >= 1.0f ? 0.0f : 1.0f - smoothstep((d - inner) / soft);
            m[x] = d <= inner || (d < 1.0f && soft < 1e-6f) ? 1.0f : edge;
        }
    }
}

/* One dab over its box rows [ya, yb] of a band starting at y0. The sign of
   the strength is the same for the whole dab, so each road is a loop of
   its own without branches; a pixel past the radius takes 0, which leaves
   it exactly as it was. */
template <bool Add>
void dab_rows(const EDIT_DAB &dab, float cx, float cy, float rad, float inner, float soft, int64_t xa, int64_t xb,
              int64_t ya, int64_t yb, uint32_t y0, uint32_t w, float *mask)
{
    const float k = fabsf(dab.strength);
    for (int64_t y = ya; y <= yb; y++) {
        const float dy = (float)y + 0.5f - cy;
        float *m = mask + (size_t)(y - y0) * w;
        for (int x = (int)xa; x <= (int)xb; x++) {
            const float dx = (float)x + 0.5f - cx;
            const float d = sqrtf(dx * dx + dy * dy);
            const float edge = d >= rad ? 0.0f : k * (1.0f - smoothstep((d - inner) / soft));
            const float s = d <= inner || (d < rad && soft < 1e-6f) ? k : edge;
            m[x] = Add ? m[x] + s * (1.0f - m[x]) : m[x] * (1.0f - s);
        }
    }
}

void mask_brush(const EDIT_REGION *r, uint32_t w, uint32_t h, uint32_t y0, uint32_t rows, float *mask)
{
    memset(mask, 0, sizeof(float) * w * rows);
    const float f = (float)std::min(w, h) / 2.0f;
    const int n = std::clamp(r->nb_dabs, 0, EDIT_MAX_DABS);
    for (int i = 0; i < n; i++) {
        const EDIT_DAB &dab = r->dabs[i];
        const float rad = dab.radius * f, k = fabsf(dab.strength);
        if (!(rad >= 0.5f) || !(k > 0.0f))
            continue;
        const float cx = dab.x * (float)w, cy = dab.y * (float)h;
        // Only the dab's box, cut to this band.
        int64_t xa, xb, ya, yb;
        if (!span_of(cx, rad, w, &xa, &xb) || !span_of(cy - (float)y0, rad, rows, &ya, &yb))
            continue;
        ya += y0, yb += y0;
        const float inner = (1.0f - r->feather) * rad, soft = rad - inner;
        if (dab.strength > 0.0f)
            dab_rows<true>(dab, cx, cy, rad, inner, soft, xa, xb, ya, yb, y0, w, mask);
        else
            dab_rows<false>(dab, cx, cy, rad, inner, soft, xa, xb, ya, yb, y0, w, mask);
    }
}

/* ---- one region's pass ---- */

struct REGION_CONTEXT {
    PIPE_IMAGE *image;
    const EDIT_REGION *region;
    REGION_ADJUST adjust;
    int luma_on;
    float low, high, luma_width;
    int colour_on;
    float ref[3];
    float outer, inner;
    const PIPE_IMAGE *detail; /* null: adjust the pixel itself */
    const float *learned;     /* null: the geometric mask */
    uint32_t mask_w, mask_h;
    uint32_t band_rows;
    uint64_t bands, step; /* band i of a run is i × step mod bands */
    std::atomic<int> failed;
};

/* The learned mask bilinearly sampled for one band, 1 meaning "apply". */
void learned_rows(const REGION_CONTEXT *c, uint32_t y0, uint32_t rows, float *mask)
{
    const uint32_t w = c->image->width, mw = c->mask_w, mh = c->mask_h;
    const float sx = (float)mw / (float)w, sy = (float)mh / (float)c->image->height;
    const int kind = c->region->kind;
    for (uint32_t j = 0; j < rows; j++) {
        const float fy = std::clamp(((float)(y0 + j) + 0.5f) * sy - 0.5f, 0.0f, (float)(mh - 1));
        const uint32_t ya = (uint32_t)fy, yb = std::min(ya + 1, mh - 1);
        const float ty = fy - (float)ya;
        const float *ra = c->learned + (size_t)ya * mw, *rb = c->learned + (size_t)yb * mw;
        float *m = mask + (size_t)j * w;
        for (uint32_t x = 0; x < w; x++) {
            const float fx = std::clamp(((float)x + 0.5f) * sx - 0.5f, 0.0f, (float)(mw - 1));
            const uint32_t xa = (uint32_t)fx, xb = std::min(xa + 1, mw - 1);
            const float tx = fx - (float)xa;
            const float top = ra[xa] + (ra[xb] - ra[xa]) * tx, bottom = rb[xa] + (rb[xb] - rb[xa]) * tx;
            const float v = std::min(std::max(top + (bottom - top) * ty, 0.0f), 1.0f);
            m[x] = kind == EDIT_REGION_BACKGROUND ? 1.0f - v : v;
            if (c->region->invert)
                m[x] = 1.0f - m[x];
        }
    }
}

/* How much of the region a pixel takes after the luminance and colour gates. */
inline float gate(const REGION_CONTEXT *c, const float *p)
{
    float lab[3];
    st_region_oklab(p, lab);
    float g = 1.0f;
    if (c->luma_on) {
        const float w = c->luma_width;
        if (lab[0] < c->low) {
            const float s = (lab[0] - (c->low - w)) / w;
            g = s < 0.0f ? 0.0f : smoothstep(std::min(s, 1.0f));
        } else if (lab[0] > c->high) {
            g = 1.0f - smoothstep(std::min((lab[0] - c->high) / w, 1.0f));
        }
    }
    if (c->colour_on) {
        const float da = lab[1] - c->ref[1], db = lab[2] - c->ref[2], dl = 0.25f * (lab[0] - c->ref[0]);
        const float s = (sqrtf(da * da + db * db + dl * dl) - c->inner) / (c->outer - c->inner);
        if (s >= 0.0f)
            g *= 1.0f - smoothstep(std::min(s, 1.0f));
    }
    return g;
}

void region_bands(uint64_t first, uint64_t last, void *user)
{
    REGION_CONTEXT *c = (REGION_CONTEXT *)user;
    const uint32_t w = c->image->width, h = c->image->height;
    float *mask = (float *)malloc(sizeof(float) * w * c->band_rows);
    if (!mask) {
        orv_log(LOG_ERR, "adjustment regions: cannot allocate a %ux%u mask band", w, c->band_rows);
        c->failed.store(1, std::memory_order_relaxed);
        return;
    }
    const bool gated = c->luma_on || c->colour_on;
    const bool show = c->region->show_mask != 0;
    for (uint64_t i = first; i < last; i++) {
        const uint64_t b = i * c->step % c->bands;
        const uint32_t y0 = (uint32_t)b * c->band_rows, rows = std::min(c->band_rows, h - y0);
        if (c->learned)
            learned_rows(c, y0, rows, mask);
        else if (st_region_mask(c->region, w, h, y0, rows, mask) != 0)
            continue;
        const size_t at = (size_t)y0 * w;
        float *px = c->image->rgb + at * 3;
        const float *src = c->detail ? c->detail->rgb + at * 3 : px;
        for (size_t i = 0; i < (size_t)rows * w; i++, px += 3, src += 3) {
            float m = mask[i];
            if (!(m > 0.0f))
                continue;
            if (gated && !((m *= gate(c, px)) > 0.0f))
                continue;
            float to[3];
            if (show) {
                memcpy(to, OVERLAY, sizeof to);
                m *= 0.6f;
            } else {
                region_adjust(&c->adjust, src, to);
            }
            px[0] += (to[0] - px[0]) * m;
            px[1] += (to[1] - px[1]) * m;
            px[2] += (to[2] - px[2]) * m;
        }
    }
    free(mask);
}

/* The image put through the detail stage with the region's clarity,
   sharpness and noise alone; none when it has none of them. */
int region_detail(const PIPE_IMAGE *image, const EDIT_REGION *r, PIPE_IMAGE *copy, float scale)
{
    copy->rgb = nullptr;
    if (r->clarity == 0.0f && r->sharpness == 0.0f && r->noise == 0.0f)
        return 0;
    const size_t floats = (size_t)image->width * image->height * 3;
    EDIT_PARAMS *e = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    float *rgb = pipe_buffer_take(floats);
    if (!e || !rgb) {
        orv_log(LOG_ERR, "adjustment regions: no memory for a %ux%u detail copy", image->width, image->height);
        free(e);
        pipe_buffer_give(rgb, floats);
        return -1;
    }
    edit_params_defaults(e);
    e->clarity = r->clarity;
    if (r->sharpness > 0.0f) {
        e->sharpen_amount = r->sharpness / 100.0f * 150.0f;
        e->sharpen_radius = scale;
    } else if (r->sharpness < 0.0f) {
        e->smooth_amount = -r->sharpness;
        e->smooth_radius = 6.0f * scale;
    }
    if (r->noise > 0.0f) {
        e->noise_luminance = r->noise;
        e->noise_chroma = r->noise * scale;
    } else {
        e->noise_chroma = -1.0f;
    }
    memcpy(rgb, image->rgb, floats * sizeof(float));
    *copy = *image;
    copy->rgb = rgb;
    const int rc = st_detail_apply(copy, e);
    free(e);
    if (rc != 0) {
        pipe_buffer_give(rgb, floats);
        copy->rgb = nullptr;
        return -1;
    }
    return 0;
}

bool learned_kind(int kind)
{
    return kind == EDIT_REGION_SUBJECT || kind == EDIT_REGION_SKY || kind == EDIT_REGION_BACKGROUND;
}

/* One region over the whole image; -1 when the detail copy or a band failed. */
int region_apply(PIPE_IMAGE *image, const EDIT_REGION *r, const char *key, float scale)
{
    float *learned = nullptr;
    uint32_t mw = 0, mh = 0;
    if (learned_kind(r->kind)) {
        if (!key || !(learned = learned_mask(key, r->kind, &mw, &mh)))
            return 0; // no mask yet: the region waits for it
    }
    REGION_CONTEXT c;
    c.image = image;
    c.region = r;
    adjust_of(r, &c.adjust);
    c.luma_on = r->range_low > 0.0f || r->range_high < 1.0f;
    c.low = r->range_low;
    c.high = r->range_high;
    c.luma_width = std::max(0.25f * r->range_smooth, 0.01f);
    c.colour_on = r->has_colour_range != 0;
    memcpy(c.ref, r->colour_range, sizeof c.ref);
    c.outer = 0.2f * r->colour_amount + 0.03f;
    c.inner = c.outer / 2.0f;
    c.learned = learned;
    c.mask_w = mw;
    c.mask_h = mh;
    c.band_rows = std::min(BAND_ROWS, image->height);
    c.failed.store(0);
    PIPE_IMAGE copy{};
    if (!r->show_mask && region_detail(image, r, &copy, scale) != 0) {
        free(learned);
        return -1;
    }
    c.detail = copy.rgb ? &copy : nullptr;
    // Each thread's run of band numbers is spread over the whole picture by
    // stepping about 0.618 of the count, a step sharing no factor with it.
    c.bands = (image->height + c.band_rows - 1) / c.band_rows;
    c.step = std::max<uint64_t>(1, (uint64_t)((double)c.bands * 0.618 + 0.5));
    while (std::gcd(c.step, c.bands) != 1)
        c.step++;
    orv_parallel_for(0, c.bands, 1, region_bands, &c);
    pipe_buffer_give(copy.rgb, (size_t)image->width * image->height * 3);
    free(learned);
    return c.failed.load() ? -1 : 0;
}

bool region_runs(const EDIT_REGION *r)
{
    return r->show_mask || !edit_region_is_identity(r);
}

} // namespace

void st_region_set_mask_source(ST_REGION_MASK_SOURCE source, void *user)
{
    std::lock_guard<std::mutex> hold(mask_source_lock);
    MASK_SOURCE *record = nullptr;
    if (source) {
        record = new (std::nothrow) MASK_SOURCE{source, user, nullptr};
        if (!record)
            orv_log(LOG_ERR, "adjustment regions: no memory to install the mask source");
    }
    MASK_SOURCE *old = mask_source.exchange(record, std::memory_order_acq_rel);
    if (old) {
        old->retired = mask_source_retired;
        mask_source_retired = old;
    }
}

int st_region_mask(const EDIT_REGION *region, uint32_t width, uint32_t height, uint32_t first_row,
                   uint32_t rows, float *mask)
{
    ORV_ASSERT(region, -1);
    ORV_ASSERT(mask, -1);
    if (width == 0 || height == 0 || rows == 0 || (uint64_t)first_row + rows > height)
        return -1;
    if (region->kind == EDIT_REGION_LINEAR)
        mask_linear(region, width, height, first_row, rows, mask);
    else if (region->kind == EDIT_REGION_RADIAL)
        mask_radial(region, width, height, first_row, rows, mask);
    else if (learned_kind(region->kind))
        memset(mask, 0, sizeof(float) * width * rows);
    else
        mask_brush(region, width, height, first_row, rows, mask);
    if (region->invert)
        for (size_t i = 0; i < (size_t)width * rows; i++)
            mask[i] = 1.0f - mask[i];
    return 0;
}

void st_region_oklab(const float *rgb, float *lab)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float l = cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

void st_region_adjust_pixel(const EDIT_REGION *region, const float *in, float *out)
{
    ORV_ASSERT_VOID(region && in && out);
    REGION_ADJUST a;
    adjust_of(region, &a);
    region_adjust(&a, in, out);
}

int st_region_is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 1;
    const int n = std::clamp(edit->nb_regions, 0, EDIT_MAX_REGIONS);
    for (int i = 0; i < n; i++)
        if (region_runs(&edit->regions[i]))
            return 0;
    return 1;
}

int st_region_apply_keyed(PIPE_IMAGE *image, const EDIT_PARAMS *edit, const char *key, float scale)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (st_region_is_identity(edit) || image->height == 0 || image->width == 0)
        return 0;
    if (!(scale > 0.0f))
        scale = 1.0f;
    const int n = std::clamp(edit->nb_regions, 0, EDIT_MAX_REGIONS);
    for (int i = 0; i < n; i++) {
        const EDIT_REGION *r = &edit->regions[i];
        if (region_runs(r) && region_apply(image, r, key, scale) != 0)
            return -1;
    }
    return 0;
}

int st_region_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale)
{
    return st_region_apply_keyed(image, edit, nullptr, scale);
}

int st_contrast_apply(PIPE_IMAGE *image, float contrast)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    if (contrast == 0.0f)
        return 0;
    // A neutral region whose only slider is contrast.
    REGION_ADJUST a{};
    a.gain_r = a.gain_g = a.gain_b = 1.0f;
    a.contrast_on = 1;
    a.contrast_power = 1.0f + 0.6f * contrast / 100.0f;
    float *p = image->rgb;
    const uint64_t n = (uint64_t)image->width * image->height;
    for (uint64_t i = 0; i < n; i++, p += 3)
        region_adjust(&a, p, p);
    return 0;
}
