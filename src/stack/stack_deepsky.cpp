/* The deep-sky stack: measure, select, register, plan and combine. */
#include "stack/stack_deepsky.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_files.h"
#include "orv_log.h"
#include "stack/stack_cells.h"
#include "stack/stack_deepsky_frames.h"
#include "stack/stack_deepsky_pass.h"
#include "stack/stack_drizzle.h"

namespace {

// Shared by the whole process; stack_deepsky_cache_dir hands out this very buffer, so a later
// stack_set_cache_dir changes what an earlier caller's pointer shows.
char cache_folder[1024];

const size_t MAX_STARS = 500;
const double MATCH_TOLERANCE = 3.0;

// Compares instead of returning the difference, which as an int would make 2.3 and 2.1 equal.
int cmp_float(const void *a, const void *b)
{
    const float x = *(const float *)a, y = *(const float *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Maps a share of this stack's work into the caller's range: with base 200 and span 500, 300 per
// mille is stored as 350.
void report_at(const STACK_PROGRESS *p, long per_mille)
{
    if (p)
        stack_set_progress(p->per_mille, p->base + (int)((long)p->span * per_mille / 1000));
}

/* Everything one stack allocates, freed together. */
struct PLAN {
    // info, and the report, are indexed by source frame; order, weights, maps and comet_maps by
    // position in the combine, with the reference at 0. widths and counts are packed lists for the
    // medians. The destructor frees it all on each early return, so a PLAN is passed by pointer: a
    // copy would free the arrays twice.
    size_t n = 0;
    DS_FRAME *info = nullptr;
    size_t *order = nullptr;
    float *weights = nullptr, *widths = nullptr, *counts = nullptr;
    STACK_MAP *maps = nullptr, *comet_maps = nullptr;
    ~PLAN()
    {
        // info is null when its allocation failed, though n is already set by then.
        for (size_t i = 0; info && i < n; i++)
            stack_stars_free(&info[i].stars);
        free(info);
        free(order);
        free(weights);
        free(widths);
        free(counts);
        free(maps);
        free(comet_maps);
    }
    bool alloc(size_t frames)
    {
        n = frames;
        ORV_CALLOC(info, n, DS_FRAME);
        ORV_CALLOC(order, n, size_t);
        ORV_CALLOC(weights, n, float);
        ORV_CALLOC(widths, n, float);
        ORV_CALLOC(counts, n, float);
        ORV_CALLOC(maps, n, STACK_MAP);
        ORV_CALLOC(comet_maps, n, STACK_MAP);
        // On false some arrays may exist; the destructor releases them.
        return info && order && weights && widths && counts && maps && comet_maps;
    }
};

/* Step 4: every frame's stars and time, one developed frame at a time. */
int measure_frames(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *o, const int *cancel,
                   const STACK_PROGRESS *progress, PLAN *plan, unsigned *W, unsigned *H, size_t *m)
{
    // A single frame without a timestamp is enough to set this.
    bool timeless = false;
    *m = 0;
    for (size_t j = 0; j < plan->n; j++) {
        if (stack_cancelled(cancel))
            return STACK_ESTOPPED;
        PIPE_IMAGE *image = nullptr;
        RAW_IMAGE *raw = nullptr;
        int code = develop_for_stars(source, j, calib, &image, &raw);
        if (code != STACK_OK)
            return code;
        plan->info[j].time = (double)raw->timestamp;
        timeless |= raw->timestamp == 0;
        // Only the timestamp was needed from the raw, so it goes before the next allocations.
        raw_image_free(&raw);
        if (j == 0) {
            *W = image->width;
            *H = image->height;
        } else if (image->width != *W || image->height != *H) {
            orv_log(LOG_ERR, "deep-sky: frame %zu is %ux%u, the first %ux%u", j + 1, image->width, image->height,
                    *W, *H);
            pipe_image_free(&image);
            return STACK_ESIZE;
        }
        // The stars are searched in the luma plane alone, so the colour image is freed first to
        // keep the peak memory low.
        STACK_PLANE *luma = stack_luma(image);
        pipe_image_free(&image);
        DS_FRAME *f = &plan->info[j];
        // A failed luma plane is folded into the search's failure, and both end as STACK_EMEMORY.
        const int found = luma ? stack_stars_find(luma, MAX_STARS, &f->stars, (float)o->star_sigma) : -1;
        stack_plane_free(&luma);
        if (found != 0)
            return STACK_EMEMORY;
        // The same limit as in select_frames, so frames that will be left out for too few stars do
        // not pull the medians. m counts the packed entries and may be below the number of frames.
        if (f->stars.count > 5) {
            plan->widths[*m] = f->stars.fwhm;
            plan->counts[*m] = (float)f->stars.count;
            (*m)++;
        }
        orv_log(LOG_DEBUG, "deep-sky: frame %zu, %zu stars, FWHM %.2f, noise %.5f", j + 1, f->stars.count,
                f->stars.fwhm, f->stars.noise);
        // Measuring fills the first 300 per mille, the share run_passes leaves out of its own
        // range: with 4 frames the first one brings it to 75.
        report_at(progress, 300L * (long)(j + 1) / (long)plan->n);
    }
    if (timeless)
        for (size_t j = 0; j < plan->n; j++)
            plan->info[j].time = (double)j;
    return STACK_OK;
}

/* Step 7: weights by sharpness and noise; returns the reference. */
size_t select_frames(PLAN *plan, float F, float K)
{
    // F and K are the upper medians of the measured widths and counts. Of m measured frames at
    // least m/2 + 1 are no wider than F and m - m/2 have K stars or more; that adds up to m + 1,
    // so at least one frame passes both tests and the reference is a usable one.
    size_t ref = 0;
    double best = -1;
    for (size_t j = 0; j < plan->n; j++) {
        DS_FRAME *f = &plan->info[j];
        f->weight = 0;
        // With F at 2.0 and K at 90, a frame wider than 3.0 or with fewer than 30 stars is left
        // out. Its weight stays 0, which the later steps read as not taking part.
        if (f->stars.count <= 5 || f->stars.fwhm > 1.5f * F || (float)f->stars.count < K / 3) {
            orv_log(LOG_WARNING, "deep-sky: frame %zu left out: %zu stars of FWHM %.2f, the median %.0f of %.2f",
                    j + 1, f->stars.count, f->stars.fwhm, K, F);
            continue;
        }
        const double noise = f->stars.noise;
        // The floor is the square of 1e-9 and keeps a noiseless frame from dividing by zero.
        const double q = noise > 1e-9 ? noise * noise : 1e-18;
        // Inverse variance over the area of a star: at noise 0.01, a FWHM of 2 gives 2500 and a
        // FWHM of 4 gives 625.
        f->weight = 1.0 / ((double)f->stars.fwhm * f->stars.fwhm * q);
        // On a tie the earlier frame stays the reference.
        if (f->weight > best) {
            best = f->weight;
            ref = j;
        }
    }
    return ref;
}

/* Step 8 without a mosaic: every frame on the reference's stars. */
void register_frames(PLAN *plan, size_t ref, const STACK_OPTIONS *o, unsigned W, unsigned H)
{
    // Every frame starts with the identity, so the reference, which is never matched, has a valid
    // transform and map.
    for (size_t j = 0; j < plan->n; j++) {
        DS_FRAME *f = &plan->info[j];
        stack_xform_identity(&f->xform);
        stack_map_from_xform(&f->xform, W, H, &f->map);
    }
    for (size_t j = 0; j < plan->n; j++) {
        DS_FRAME *f = &plan->info[j];
        if (j == ref || f->weight <= 0)
            continue;
        size_t pairs = 0;
        double rms = 0;
        if (stack_stars_match_map(&plan->info[ref].stars, &f->stars, o->wide_field ? 3 : 1, W, H, &f->map,
                                  MATCH_TOLERANCE, &f->xform, &pairs, &rms) != 0) {
            orv_log(LOG_WARNING, "deep-sky: frame %zu left out: its stars could not be matched to the reference's",
                    j + 1);
            // Weight 0 keeps the frame out of the order that stack_deepsky_span builds next.
            f->weight = 0;
            continue;
        }
        orv_log(LOG_NOTICE, "deep-sky: frame %zu registered on %zu stars, degree %d, %.3f px off", j + 1, pairs,
                f->map.degree, rms);
    }
}

void fill_report(const PLAN *plan, size_t u, unsigned W, unsigned H, STACK_FRAME *report)
{
    // Only combined frames are filled in; the others keep the zeros set at the start, so placed
    // tells them apart.
    for (size_t e = 0; e < u; e++) {
        const DS_FRAME *f = &plan->info[plan->order[e]];
        STACK_FRAME *r = &report[plan->order[e]];
        double X, Y;
        // The shift is taken at the frame's centre, so that a rotation does not show up as a large
        // offset as it would at a corner.
        stack_xform_apply(&f->xform, W / 2.0, H / 2.0, &X, &Y);
        r->placed = 1;
        r->dx = (float)(X - W / 2.0);
        r->dy = (float)(Y - H / 2.0);
        r->angle = (float)(atan2(f->xform.c, f->xform.a) * 180.0 / M_PI);
        r->quality = plan->weights[e];
    }
}

/* Steps 13 and 14: the output's bytes and the cache's disk room. */
int check_room(unsigned cw, unsigned ch, int s, size_t u, const char *cache_dir)
{
    const uint64_t bytes = pipe_image_bytes(cw * s, ch * s);
    if (bytes > DS_MAX_BYTES) {
        orv_log(LOG_ERR, "deep-sky: a %ux%u stack is over the %zu byte limit", cw * s, ch * s, (size_t)DS_MAX_BYTES);
        return STACK_ESIZE;
    }
    uint64_t free_bytes = 0;
    // When the free space cannot be read, the stack goes ahead rather than being refused.
    if (!orv_file_free_space(cache_dir, &free_bytes))
        return STACK_OK;
    // 6 bytes per output pixel and frame, plus a margin: 20 frames of 6000 x 4000 at scale 1 need
    // 2.88 GB. The leading 6ull makes the whole product 64 bits wide.
    const uint64_t need = 6ull * s * s * u * cw * ch + DS_CACHE_MARGIN;
    if (free_bytes < need) {
        orv_log(LOG_ERR, "deep-sky: the cache needs %llu MB in %s and %llu MB are free",
                (unsigned long long)(need >> 20), cache_dir, (unsigned long long)(free_bytes >> 20));
        return STACK_EDISK;
    }
    return STACK_OK;
}

/* Step 16: one pass, or stars and comet added with the sky counted once. */
int run_passes(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *o, PLAN *plan, DS_PASS *pass,
               const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress, RAW_IMAGE **raw,
               PIPE_IMAGE **image)
{
    const int B = progress ? progress->base : 0, S = progress ? progress->span : 1000;
    int *cell = progress ? progress->per_mille : nullptr;
    // a is the part already used by measure_frames. With a span of 1000 the passes get 700; for
    // comet mode 2 the first runs from 300 to 650 and the second from 650 to 1000. The second
    // takes rest - half, so rounding loses nothing.
    const int a = 300 * S / 1000, rest = S - a, half = 500 * rest / 1000;
    STACK_PROGRESS first = {cell, B + a, o->comet == 2 ? half : rest};
    // Comet mode 1 stacks on the comet alone; mode 2 stacks on the stars here and on the comet
    // below.
    pass->maps = o->comet == 1 ? plan->comet_maps : plan->maps;
    int code = one_pass(source, calib, o, pass, cache_dir, cancel, &first, raw, image);
    if (code != STACK_OK || o->comet != 2)
        return code;
    float sky[3];
    // Copied out now because the same pass structure goes into the second run.
    memcpy(sky, pass->ref_median, sizeof sky);
    STACK_PROGRESS second = {cell, B + a + half, rest - half};
    pass->maps = plan->comet_maps;
    PIPE_IMAGE *comet = nullptr;
    // The raw comes from the first pass, so none is asked for here.
    code = one_pass(source, calib, o, pass, cache_dir, cancel, &second, nullptr, &comet);
    if (code != STACK_OK)
        return code;
    const size_t values = (size_t)(*image)->width * (*image)->height * 3;
    // Both images hold the sky, so one is taken off per channel: with a sky of 0.1, a star value
    // of 0.5 and a comet value of 0.3 give 0.7. Both passes share the same canvas and scale, so
    // the indices match.
    for (size_t i = 0; i < values; i++)
        (*image)->rgb[i] += comet->rgb[i] - sky[i % 3];
    pipe_image_free(&comet);
    return STACK_OK;
}

} // namespace

extern "C" void stack_set_cache_dir(const char *dir)
{
    // A longer path is cut to fit the buffer, and null stores an empty string.
    snprintf(cache_folder, sizeof cache_folder, "%s", dir ? dir : "");
}

extern "C" const char *stack_deepsky_cache_dir(void)
{
    return cache_folder;
}

extern "C" int stack_deepsky_span(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *options,
                                  const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                                  STACK_FRAME *report, size_t *count_out, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    // Cleared before the other arguments are checked, so that a caller finds null here after any
    // failure. count_out, in contrast, is written on success only.
    if (image_out)
        *image_out = nullptr;
    if (!raw_out)
        return STACK_EARG;
    *raw_out = nullptr;
    if (!source || !cache_dir || !image_out)
        return STACK_EARG;
    // Works on a copy, so forcing the mode and clamping leave the caller's options alone. The
    // scale is read after the clamp.
    STACK_OPTIONS o;
    if (options)
        o = *options;
    else
        stack_options_defaults(&o);
    o.mode = STACK_MODE_DEEP_SKY;
    stack_options_clamp(&o);
    const int s = stack_drizzle_scale(&o);
    const size_t n = stack_source_count(source);
    if (n < 2)
        return STACK_EARG;
    PLAN plan;
    if (!plan.alloc(n))
        return STACK_EMEMORY;
    // The report must have room for every source frame, not just the combined ones.
    if (report)
        memset(report, 0, n * sizeof *report);
    unsigned W = 0, H = 0;
    size_t m = 0;
    int code = measure_frames(source, calib, &o, cancel, progress, &plan, &W, &H, &m);
    if (code != STACK_OK)
        return code;
    if (m < 2) {
        orv_log(LOG_ERR, "deep-sky: %zu of %zu frames have stars enough to register", m, n);
        return STACK_EALIGN;
    }
    // Only the first m entries are filled. The two lists are sorted separately, so afterwards an
    // index no longer means the same frame in both.
    qsort(plan.widths, m, sizeof(float), cmp_float);
    qsort(plan.counts, m, sizeof(float), cmp_float);
    const size_t ref = select_frames(&plan, plan.widths[m / 2], plan.counts[m / 2]);
    if (o.mosaic)
        register_mosaic(plan.info, n, ref, W, H);
    else
        register_frames(&plan, ref, &o, W, H);
    // The reference goes first whatever its index; the rest follow in source order.
    size_t u = 0;
    plan.order[u++] = ref;
    for (size_t j = 0; j < n; j++)
        if (j != ref && plan.info[j].weight > 0)
            plan.order[u++] = j;
    if (u < 2) {
        orv_log(LOG_ERR, "deep-sky: %zu of %zu frames registered; a stack needs 2", u, n);
        return STACK_EALIGN;
    }
    // Relative to the reference, which gets 1: a frame of weight 625 beside a reference of 2500
    // counts 0.25.
    for (size_t e = 0; e < u; e++)
        plan.weights[e] = o.weigh ? (float)(plan.info[plan.order[e]].weight / plan.info[ref].weight) : 1.0f;
    if (report)
        fill_report(&plan, u, W, H, report);
    unsigned cw = W, ch = H;
    STACK_MAP *frame_maps;
    // Gathers the maps from source order into combine order, the order in which plan.maps is read.
    ORV_CALLOC(frame_maps, u, STACK_MAP);
    if (!frame_maps)
        return STACK_EMEMORY;
    for (size_t e = 0; e < u; e++)
        frame_maps[e] = plan.info[plan.order[e]].map;
    if (o.mosaic)
        code = mosaic_canvas(plan.info, plan.order, u, W, H, frame_maps, plan.maps, &cw, &ch);
    else
        memcpy(plan.maps, frame_maps, u * sizeof *frame_maps);
    free(frame_maps);
    // Each step runs only while code is still STACK_OK. The room is checked before the comet
    // search, so a stack that cannot fit fails early.
    if (code == STACK_OK)
        code = check_room(cw, ch, s, u, cache_dir);
    if (code == STACK_OK && o.comet)
        code = find_comet(source, calib, plan.info, plan.order, u, W, H, plan.maps, plan.comet_maps);
    if (code != STACK_OK)
        return code;
    DS_PASS pass;
    memset(&pass, 0, sizeof pass);
    // The pass borrows the plan's arrays, so the plan has to outlive it.
    pass.order = plan.order;
    pass.count = u;
    pass.weights = plan.weights;
    pass.width = cw;
    pass.height = ch;
    pass.scale = s;
    pass.warp_first = o.drizzle || o.mosaic;
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    code = run_passes(source, calib, &o, &plan, &pass, cache_dir, cancel, progress, &raw, &image);
    // The first image can already exist when the second comet pass fails, so both outputs are
    // released here.
    if (code != STACK_OK) {
        pipe_image_free(&image);
        raw_image_free(&raw);
        return code;
    }
    const size_t black = stack_fill_holes(image, o.drizzle ? 2 : 0);
    // A mosaic canvas can have areas that no frame covers, so black values there bring no warning.
    if (black && !o.mosaic)
        orv_log(LOG_WARNING, "deep-sky: %zu values no frame reached are black; more frames or a larger drop fill them",
                black);
    orv_log(LOG_NOTICE, "deep-sky: %zu of %zu frames combined; the reference is frame %zu, FWHM %.2f", u, n, ref + 1,
            plan.info[ref].stars.fwhm);
    *image_out = image;
    *raw_out = raw;
    if (count_out)
        *count_out = u;
    return STACK_OK;
}

extern "C" int stack_deepsky(STACK_SOURCE *source, const STACK_CALIB *calib, const STACK_OPTIONS *options,
                             const char *cache_dir, const int *cancel, int *per_mille, STACK_FRAME *report,
                             size_t *count_out, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    // A stack on its own owns the full range from 0 to 1000. per_mille may be null, as
    // stack_set_progress checks it.
    const STACK_PROGRESS progress = {per_mille, 0, 1000};
    return stack_deepsky_span(source, calib, options, cache_dir, cancel, &progress, report, count_out, image_out,
                              raw_out);
}
