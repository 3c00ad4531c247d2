/* The deep-sky combine pass through the disk frame cache. */
#include "stack/stack_deepsky_pass.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "accel/accel.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "pipe/st_sensor.h"
#include "stack/stack_cache.h"
#include "stack/stack_cells.h"
#include "stack/stack_combine.h"
#include "stack/stack_drizzle.h"
#include "stack/stack_warp.h"

namespace {

/* The combine's seven values as the OpenCL twin reads them. */
struct COMBINE_SETTINGS {
    // Field order and sizes are shared with the kernel: seven 4-byte values without padding. A
    // change here must be made there too.
    int32_t method;
    float kappa_low, kappa_high, percentile_low, percentile_high, code_scale, code_offset;
};

struct COMBINE_CONTEXT {
    // Whole frames one after another, each of width * rows * 3 codes; weights follows the same
    // frame order.
    const uint16_t *strip;
    size_t count;
    const float *weights;
    size_t width; /* W' */
    size_t rows;  /* t */
    STACK_REJECT reject;
    float *out;   /* the strip's first output row */
    // Set by any worker that runs out of memory and read after the parallel loop; atomic because
    // several may write it at once.
    std::atomic<int> error;
};

// Maps this pass's 0 to 1000 onto the caller's share of the bar: with base 200 and span 500, 600
// becomes 500. A null progress is allowed.
void report(const STACK_PROGRESS *p, long per_mille)
{
    if (p)
        stack_set_progress(p->per_mille, p->base + (int)((long)p->span * per_mille / 1000));
}

bool uses_calib(const STACK_CALIB *c)
{
    return c && (c->bias || c->dark || c->flat || c->defects);
}

// Worker for strip rows [first, last). Each worker allocates its own buffers, so workers share
// only the input and write separate output rows.
void combine_rows(uint64_t first, uint64_t last, void *user)
{
    COMBINE_CONTEXT *c = (COMBINE_CONTEXT *)user;
    float *v, *w, *scratch;
    ORV_CALLOC(v, c->count, float);
    ORV_CALLOC(w, c->count, float);
    ORV_CALLOC(scratch, c->count, float);
    if (!v || !w || !scratch) {
        c->error.store(1, std::memory_order_relaxed);
    } else {
        const size_t frame_len = c->width * c->rows * 3;
        for (uint64_t r = first; r < last; r++)
            for (size_t k = r * c->width * 3; k < (r + 1) * c->width * 3; k++) {
                size_t n = 0;
                // Gathers the same pixel and channel from all the frames. Code 0 means the frame
                // does not reach here; skipping it keeps v and w packed and in step.
                for (size_t i = 0; i < c->count; i++) {
                    const uint16_t code = c->strip[k + i * frame_len];
                    if (code) {
                        v[n] = code / DS_CODE_SCALE - DS_CODE_OFFSET;
                        w[n++] = c->weights[i];
                    }
                }
                // A pixel no frame covers becomes NaN rather than black, so later steps can tell
                // it from dark sky.
                c->out[k] = n ? stack_combine(v, w, n, &c->reject, scratch, nullptr) : NAN;
            }
    }
    free(v);
    free(w);
    free(scratch);
}

/* Median and median deviation of a channel over covered values; -1 when
   there is no sample. */
int channel_stats(const PIPE_IMAGE *img, const STACK_PLANE *coverage, int channel, float *median, float *spread)
{
    const size_t N = (size_t)img->width * img->height;
    // Every step-th pixel is enough for a median: 24,000,000 pixels give a step of 240 and 100,000
    // samples.
    const size_t step = N <= 100000 ? 1 : N / 100000;
    float *sample;
    ORV_CALLOC(sample, N / step + 1, float);
    if (!sample)
        return -1;
    size_t n = 0;
    for (size_t p = 0; p < N; p += step) {
        const float v = img->rgb[p * 3 + channel];
        // Both tests matter: a warped frame marks its gaps in the coverage plane, while a drizzled
        // one comes without such a plane.
        if (!std::isnan(v) && (!coverage || coverage->v[p] >= 0.999f))
            sample[n++] = v;
    }
    int result = -1;
    if (n) {
        const float m = stack_median(sample, n);
        for (size_t i = 0; i < n; i++)
            sample[i] = fabsf(sample[i] - m);
        *median = m;
        *spread = stack_median(sample, n);
        result = 0;
    }
    free(sample);
    return result;
}

// Normalises a frame and writes it as 16-bit codes, one row at a time, so no second full-size copy
// is needed. Uncovered pixels get 0, a code ds_code gives to no number.
int cache_frame(STACK_CACHE *cache, size_t e, const PIPE_IMAGE *img, const STACK_PLANE *coverage,
                const float gain[3], const float offset[3])
{
    const size_t W = img->width;
    uint16_t *row;
    ORV_CALLOC(row, W * 3, uint16_t);
    if (!row)
        return STACK_EWRITE;
    int code = STACK_OK;
    for (unsigned y = 0; y < img->height && code == STACK_OK; y++) {
        const float *src = img->rgb + (size_t)y * W * 3;
        for (size_t x = 0; x < W; x++) {
            const bool covered = !coverage || coverage->v[(size_t)y * W + x] >= 0.999f;
            for (int c = 0; c < 3; c++)
                row[x * 3 + c] = covered ? ds_code(src[x * 3 + c] * gain[c] + offset[c]) : 0;
        }
        if (stack_cache_write(cache, e, y, 1, row) != 0)
            code = STACK_EWRITE;
    }
    free(row);
    return code;
}

/* Frame `f`'s mosaic, calibrated; a frame without sensor data is refused. */
int read_calibrated(STACK_SOURCE *source, size_t f, const STACK_CALIB *calib, RAW_IMAGE **out)
{
    RAW_IMAGE *raw = nullptr;
    int code = stack_source_read_raw(source, f, &raw);
    if (code == STACK_OK && (!raw || !raw->bayer))
        code = STACK_ENOTRAW;
    if (code == STACK_OK && uses_calib(calib))
        code = stack_calibrate(raw, calib);
    if (code != STACK_OK)
        raw_image_free(&raw);
    *out = raw;
    return code;
}

/* A Bayer drizzle of one frame: the calibrated, balanced mosaic itself. */
int bayer_frame(STACK_SOURCE *source, size_t f, const STACK_CALIB *calib, const STACK_MAP *map, int scale,
                unsigned W, unsigned H, double drop, PIPE_IMAGE **out, RAW_IMAGE **raw_out)
{
    RAW_IMAGE *raw = nullptr;
    int code = read_calibrated(source, f, calib, &raw);
    if (code != STACK_OK)
        return code;
    float *plane;
    ORV_CALLOC(plane, (size_t)raw->width * raw->height, float);
    if (!plane) {
        orv_log(LOG_ERR, "develop_plane: no room for the plane of a %ux%u frame", raw->width, raw->height);
        // The black level must come off first; white balance multiplies, and would scale the
        // pedestal as well.
        code = STACK_EMEMORY;
    } else if (st_blacklevel_extract(raw, plane) != 0 || st_whitebalance_apply_balanced(raw, plane, nullptr) != 0) {
        code = STACK_EDECODE;
    } else {
        // A flat already corrects the lens's light fall-off, so correcting it again would brighten
        // the corners twice.
        if (source->devignette && !(calib && calib->flat)) {
            STACK_PLANE p = {raw->width, raw->height, plane};
            stack_devignette(nullptr, &p, raw);
        }
        *out = stack_drizzle_bayer(plane, raw, map, scale, W, H, drop);
    }
    free(plane);
    // The mosaic is handed over even when code reports a failure; one_pass frees it on that path.
    if (raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    return code;
}

/* Combines the cached frames strip by strip into `image`. */
int combine(STACK_CACHE *cache, const DS_PASS *pass, const STACK_OPTIONS *o, const int *cancel,
            const STACK_PROGRESS *progress, PIPE_IMAGE *image)
{
    const size_t W = image->width, H = image->height, n = pass->count;
    // Three channels of two bytes for each of n frames: 6000 pixels and 50 frames take 1,800,000
    // bytes a row. Width and count must not be zero, as the next line divides by this.
    const size_t per_row = W * n * 6;
    size_t t = per_row <= DS_STRIP_BYTES ? DS_STRIP_BYTES / per_row : 1;
    t = std::max<size_t>(1, std::min(t, H));
    uint16_t *strip;
    ORV_CALLOC(strip, W * t * n * 3, uint16_t);
    if (!strip)
        return STACK_EMEMORY;
    COMBINE_CONTEXT ctx;
    ctx.strip = strip;
    ctx.count = n;
    ctx.weights = pass->weights;
    ctx.width = W;
    // The options hold the kappas in tenths, so 30 means 3.0. The settings below must repeat these
    // values, or the two combine routes would differ.
    ctx.reject = {o->reject, o->kappa_low / 10.0f, o->kappa_high / 10.0f, 0.2f, 0.1f};
    const COMBINE_SETTINGS settings = {o->reject,         o->kappa_low / 10.0f, o->kappa_high / 10.0f, 0.2f, 0.1f,
                                       DS_CODE_SCALE, DS_CODE_OFFSET};
    int code = STACK_OK;
    for (size_t l = 0; l < H && code == STACK_OK; l += t) {
        if (stack_cancelled(cancel)) {
            code = STACK_ESTOPPED;
            break;
        }
        // The last strip may be shorter: 4000 rows in strips of 1500 go as 1500, 1500 and 1000.
        const size_t rows = std::min(t, H - l);
        for (size_t e = 0; e < n && code == STACK_OK; e++)
            if (stack_cache_read(cache, e, (unsigned)l, (unsigned)rows, strip + e * W * rows * 3) != 0)
                code = STACK_EWRITE;
        if (code != STACK_OK)
            break;
        ctx.rows = rows;
        ctx.out = image->rgb + l * W * 3;
        ctx.error.store(0, std::memory_order_relaxed);
        // A nonzero return means the accelerator did not do the strip; the processor then computes
        // it from the same codes.
        if (accel_stack_combine(strip, (uint32_t)n, (uint32_t)(W * rows * 3), pass->weights, &settings, ctx.out) !=
            0) {
            orv_parallel_for(0, rows, 2, combine_rows, &ctx);
            if (ctx.error.load(std::memory_order_relaxed))
                code = STACK_EMEMORY;
        }
        // Caching the frames took the first 600 per mille, combining fills the remaining 400.
        report(progress, (long)(floor((l + rows) * 400.0 / H) + 600));
    }
    free(strip);
    return code;
}

/* Spike removal over rows [first, end) of the mosaic: each sample is held
   to the highest of its eight same-colour neighbours, and to the highest of
   its eight adjacent samples, so two hot pixels side by side go as well.
   A star lights its neighbours of every colour and keeps its shape. */
struct DESPIKE {
    // Must not be the output buffer: neighbours have to be read before their own despiking.
    const uint16_t *in;
    uint16_t *out;
    size_t width, step;
};

/* The highest of the eight samples `s` away from *p. */
uint16_t ring_max(const uint16_t *p, size_t W, size_t s)
{
    const uint16_t *up = p - s * W, *down = p + s * W;
    const ptrdiff_t l = -(ptrdiff_t)s;
    return std::max({up[l], up[0], up[s], p[l], p[s], down[l], down[0], down[s]});
}

void despike_rows(uint64_t first, uint64_t end, void *user)
{
    const DESPIKE *d = (const DESPIKE *)user;
    const size_t W = d->width, s = d->step;
    for (size_t y = first; y < end; y++) {
        const uint16_t *row = d->in + y * W;
        uint16_t *out = d->out + y * W;
        // For a hot 9000 beside another hot 9000 of a different colour, the adjacent ring allows
        // 9000 but the same-colour ring, at 1200, brings it down to 1200. Two hot pixels of one
        // colour are caught by the adjacent ring instead.
        for (size_t x = s; x + s < W; x++)
            out[x] = std::min({row[x], ring_max(row + x, W, s), ring_max(row + x, W, 1)});
    }
}

/* Hot pixels out of the mosaic (a copy for finding stars, never stacked):
   0, or -1 out of memory with the mosaic unchanged. */
int despike_mosaic(RAW_IMAGE *raw)
{
    /* Same-colour neighbours lie one sample away on a grey sensor and two
       on a 2 x 2 colour filter; an X-Trans mosaic is left as it is. */
    const size_t step = raw->filters == 0 ? 1 : raw->filters == 9 ? 0 : 2;
    const size_t W = raw->width, H = raw->height;
    if (!step || W <= 2 * step || H <= 2 * step)
        return 0;
    uint16_t *out;
    ORV_CALLOC(out, W * H, uint16_t);
    if (!out)
        return -1;
    // The workers skip a border step samples wide; copying everything first keeps its original
    // values.
    memcpy(out, raw->bayer, W * H * sizeof *out);
    DESPIKE d = {raw->bayer, out, W, step};
    orv_parallel_for(step, H - step, 16, despike_rows, &d);
    free(raw->bayer);
    raw->bayer = out;
    return 0;
}

// Calibrated mosaic to developed image. On success the caller owns the image, and the mosaic too
// if raw_out is given; on failure the image is null, raw_out is not written and nothing is left to
// free.
int develop_frame(STACK_SOURCE *source, size_t index, const STACK_CALIB *calib, bool despike,
                  PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    *image_out = nullptr;
    RAW_IMAGE *raw = nullptr;
    int code = read_calibrated(source, index, calib, &raw);
    if (code != STACK_OK)
        return code;
    // Done after calibration and before demosaicing, which would smear a single hot pixel into a
    // small star-like blob.
    if (despike && despike_mosaic(raw) != 0) {
        raw_image_free(&raw);
        return STACK_EMEMORY;
    }
    int status = 0;
    PIPE_IMAGE *image = pipe_develop_base_with(raw, 1, (int)source->demosaic, &status);
    if (!image) {
        raw_image_free(&raw);
        return STACK_EDECODE;
    }
    if (source->devignette && !(calib && calib->flat) && stack_devignette(image, nullptr, raw) < 0) {
        pipe_image_free(&image);
        raw_image_free(&raw);
        return STACK_EMEMORY;
    }
    *image_out = image;
    if (raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    return STACK_OK;
}

} // namespace

// Adding 0.5 before truncating rounds to the nearest code. Were the scale 1000 and the offset 1,
// 0.5 would become 1500. Numbers are clamped to 1..65535, since 0 is kept for NaN; a very low
// value thus becomes 1 and still counts as covered.
extern "C" uint16_t ds_code(float v)
{
    if (std::isnan(v))
        return 0;
    const double c = trunc(((double)v + DS_CODE_OFFSET) * DS_CODE_SCALE + 0.5);
    return (uint16_t)std::min(65535.0, std::max(1.0, c));
}

extern "C" int develop(STACK_SOURCE *source, size_t index, const STACK_CALIB *calib, PIPE_IMAGE **image_out,
                       RAW_IMAGE **raw_out)
{
    return develop_frame(source, index, calib, false, image_out, raw_out);
}

// Hot pixels stay at the same sensor position and could pass for stars, which would pull the
// registration towards no movement.
extern "C" int develop_for_stars(STACK_SOURCE *source, size_t index, const STACK_CALIB *calib,
                                 PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    return develop_frame(source, index, calib, true, image_out, raw_out);
}

// Each frame is developed, brought onto the canvas, matched in level to the first entry and
// cached; only then are all of them combined in strips. The first entry of order sets the levels,
// so the caller must put the reference there. Its medians stay in pass->ref_median.
extern "C" int one_pass(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *o, DS_PASS *pass,
                        const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                        RAW_IMAGE **raw_out, PIPE_IMAGE **image_out)
{
    *image_out = nullptr;
    const unsigned W = pass->width * pass->scale, H = pass->height * pass->scale;
    const double drop = o->drizzle_drop / 100.0;
    STACK_CACHE *cache = stack_cache_new(cache_dir, pass->count, H, (size_t)W * 3);
    if (!cache)
        return STACK_EMEMORY;
    RAW_IMAGE *first_raw = nullptr;
    float spread_ref[3] = {0, 0, 0};
    int code = STACK_OK;
    for (size_t e = 0; e < pass->count && code == STACK_OK; e++) {
        if (stack_cancelled(cancel)) {
            code = STACK_ESTOPPED;
            break;
        }
        const size_t f = pass->order[e];
        RAW_IMAGE **want = e == 0 && raw_out ? &first_raw : nullptr;
        PIPE_IMAGE *frame = nullptr, *image = nullptr;
        STACK_PLANE *coverage = nullptr;
        if (o->drizzle == 2) {
            code = bayer_frame(source, f, calib, &pass->maps[e], pass->scale, W, H, drop, &image, want);
        } else if ((code = develop(source, f, calib, &frame, want)) == STACK_OK) {
            // The first entry can go in unresampled, which keeps it sharp. It must then already
            // have the canvas size, because cache_frame goes by the image's own width and height.
            if (e == 0 && !pass->warp_first) {
                image = frame;
                // Ownership has moved to image; without this the free below would release it.
                frame = nullptr;
            } else if (o->drizzle == 1) {
                image = stack_drizzle(frame, &pass->maps[e], pass->scale, W, H, drop);
            } else {
                image = stack_warp_map(frame, &pass->maps[e], o->interp, W, H, &coverage);
            }
            pipe_image_free(&frame);
        }
        if (code == STACK_OK && !image)
            code = STACK_EMEMORY;
        float gain[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
        for (int c = 0; c < 3 && code == STACK_OK; c++) {
            float m, s;
            if (channel_stats(image, coverage, c, &m, &s) != 0) {
                // Without a covered sample the frame has no level to match, so it counts as
                // misaligned.
                code = STACK_EALIGN;
            } else if (e == 0) {
                pass->ref_median[c] = m;
                spread_ref[c] = s;
            } else {
                // With a reference of median 0.10 and spread 0.02, a frame of 0.15 and 0.04 gets
                // gain 0.5 and offset 0.025, so its median lands on 0.10. A zero spread leaves the
                // gain at 1 and only the level is shifted.
                gain[c] = spread_ref[c] > 0 && s > 0 ? spread_ref[c] / s : 1.0f;
                offset[c] = pass->ref_median[c] - m * gain[c];
            }
        }
        if (code == STACK_OK)
            code = cache_frame(cache, e, image, coverage, gain, offset);
        pipe_image_free(&image);
        stack_plane_free(&coverage);
        report(progress, 600L * (long)(e + 1) / (long)pass->count);
    }
    PIPE_IMAGE *out = nullptr;
    if (code == STACK_OK && !(out = pipe_image_new(W, H)))
        code = STACK_EMEMORY;
    if (code == STACK_OK)
        code = combine(cache, pass, o, cancel, progress, out);
    stack_cache_free(&cache);
    if (code != STACK_OK) {
        pipe_image_free(&out);
        raw_image_free(&first_raw);
        return code;
    }
    // Handed over only on success; the failure path above has already freed it.
    if (raw_out)
        *raw_out = first_raw;
    *image_out = out;
    return STACK_OK;
}
