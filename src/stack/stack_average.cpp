/* The aligned average. Each frame is placed by nine patch matches and a
   robust similarity fit, falling back to one central match, then warped
   onto the first frame and added with its coverage as weight. */
#include "stack/stack_average.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "stack/stack_cells.h"
#include "stack/stack_fit.h"
#include "stack/stack_match.h"
#include "stack/stack_warp.h"

namespace {

// Averages a burst by adding colour sums and one weight per pixel over all the placed frames, then
// dividing once at the end. stack_average reads frame 0 as the reference and adds it with weight
// 1; add_others then reads, places, warps and adds the rest one at a time. Each placed frame's
// transform becomes the starting guess for the next, so frames must be handled in source order.
// Average owns the buffers until the result is handed to the caller, and AddContext passes them to
// the parallel row workers.
struct AddContext {
    const PIPE_IMAGE *frame;
    const STACK_PLANE *coverage;
    double *sum;
    float *weight;
    size_t width;
};

// The range is half-open, [first, last), so bands that do not overlap touch separate pixels of sum
// and weight and need no lock.
void add_rows(uint64_t first, uint64_t last, void *user)
{
    const AddContext *a = (const AddContext *)user;
    const size_t begin = (size_t)first * a->width, end = (size_t)last * a->width;
    const float *rgb = a->frame->rgb;
    // Null coverage stands for a frame that fills the whole grid, so each pixel counts with weight
    // 1.
    if (!a->coverage) {
        for (size_t p = begin; p < end; p++) {
            a->sum[3 * p] += rgb[3 * p];
            a->sum[3 * p + 1] += rgb[3 * p + 1];
            a->sum[3 * p + 2] += rgb[3 * p + 2];
            a->weight[p] += 1.0f;
        }
        return;
    }
    const float *cov = a->coverage->v;
    for (size_t p = begin; p < end; p++) {
        const float c = cov[p];
        // Written as a negation so that a NaN coverage is skipped too; added once, it would stay
        // in the sum and the weight for good.
        if (!(c > 0.0f))
            continue;
        a->sum[3 * p] += (double)c * rgb[3 * p];
        a->sum[3 * p + 1] += (double)c * rgb[3 * p + 1];
        a->sum[3 * p + 2] += (double)c * rgb[3 * p + 2];
        a->weight[p] += c;
    }
}

// Both accumulators are indexed with the frame's own width, so it must have the reference's
// dimensions.
void add_frame(const PIPE_IMAGE *frame, const STACK_PLANE *coverage, double *sum, float *weight)
{
    AddContext a = {frame, coverage, sum, weight, frame->width};
    orv_parallel_for(0, frame->height, 16, add_rows, &a);
}

/* One side of a grid patch: its start and length along a side of `size`. */
void patch_span(unsigned size, int k, uint32_t *start, uint32_t *length)
{
    // An eighth of the side but at least 16 pixels, then cut to the side itself if that is
    // shorter.
    uint32_t len = size < 128 ? 16 : size / 8;
    if (len > size)
        len = size;
    const double half = size < 128 ? 8.0 : (double)(size / 8) * 0.5;
    // Centres patch k in the k-th third of the side. For size 6000 the length is 750, and k = 0
    // gives 1000 - 375 = 625.
    double s = (k + 0.5) * size / 3.0 - half;
    // Small sides push patches over the edges: for size 20 and length 16, k = 0 is held at 0, and
    // k = 2 would start at 8 and is pulled back to 4.
    uint32_t x0 = s > 0.0 ? (uint32_t)s : 0;
    if (x0 + len > size)
        x0 = size - len;
    *start = x0;
    *length = len;
}

/* The shift of `rect` predicted by the current transform, matched; 0 with
   a score of at least 0.5. */
int match_rect(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *rect, unsigned radius,
               const STACK_XFORM *current, double cx, double cy, double *fx, double *fy, float *score)
{
    double px, py;
    stack_xform_apply(current, cx, cy, &px, &py);
    float out[3];
    // The shift that the current transform predicts at the centre is the starting guess, yet
    // out[0] and out[1] are used as the whole shift, not as a correction to it. The negated
    // comparison also refuses a NaN score.
    if (stack_match(ref, frame, rect, radius, out, (float)(px - cx), (float)(py - cy)) != 0 || !(out[2] >= 0.5f))
        return -1;
    *fx = cx + out[0];
    *fy = cy + out[1];
    *score = out[2];
    return 0;
}

/* The frame's transform from the nine patches, else the central half. */
int place_frame(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, unsigned width, unsigned height, unsigned radius,
                STACK_XFORM *current)
{
    // current serves as the prediction for every match and is overwritten only on success; on -1
    // it is unchanged.
    STACK_POINT src[9], dst[9];
    float weights[9];
    size_t pairs = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            STACK_RECT rect;
            patch_span(width, c, &rect.x, &rect.w);
            patch_span(height, r, &rect.y, &rect.h);
            const double cx = rect.x + rect.w * 0.5, cy = rect.y + rect.h * 0.5;
            double fx, fy;
            float score;
            if (match_rect(ref, frame, &rect, radius, current, cx, cy, &fx, &fy, &score) != 0)
                continue;
            // Pairs go from reference to frame coordinates and are packed, so a patch that failed
            // to match leaves no gap in the arrays.
            src[pairs] = {cx, cy};
            dst[pairs] = {fx, fy};
            weights[pairs] = score;
            pairs++;
        }
    if (pairs >= 3) {
        // The tolerance is 2 pixels up to a width of 4000 and grows from there: 6000 gives 3.
        const double tolerance = fmax(2.0, width * 0.0005);
        // The fit goes into its own variable because, if it is rejected, the central match below
        // still needs the old transform as its prediction.
        STACK_XFORM fitted;
        if (stack_fit_similarity_robust(src, dst, weights, pairs, &fitted, nullptr, tolerance) >= 3) {
            *current = fitted;
            return 0;
        }
    }
    STACK_RECT centre = {width / 4, height / 4, width / 2, height / 2};
    const double cx = centre.x + centre.w * 0.5, cy = centre.y + centre.h * 0.5;
    double fx, fy;
    float score;
    if (centre.w == 0 || centre.h == 0 ||
        match_rect(ref, frame, &centre, radius, current, cx, cy, &fx, &fy, &score) != 0)
        return -1;
    // A single match gives a shift only, so any rotation or scale carried over from earlier frames
    // is dropped.
    stack_xform_identity(current);
    current->tx = fx - cx;
    current->ty = fy - cy;
    return 0;
}

void record_frame(STACK_FRAME *f, const STACK_XFORM *x, unsigned width, unsigned height)
{
    // The shift is measured at the image centre, not read from tx and ty: a pure turn about the
    // centre then reports 0, although its translation terms are not 0.
    const double cx = width * 0.5, cy = height * 0.5;
    double X, Y;
    stack_xform_apply(x, cx, cy, &X, &Y);
    f->placed = 1;
    f->dx = (float)(X - cx);
    f->dy = (float)(Y - cy);
    // A scale shared by a and c cancels in atan2, leaving the rotation in degrees.
    f->angle = (float)(atan2(x->c, x->a) * 180.0 / M_PI);
}

/* What one average holds; released on every path. */
struct Average {
    PIPE_IMAGE *ref = nullptr;
    RAW_IMAGE *ref_raw = nullptr;
    double *sum = nullptr;
    float *weight = nullptr;
    STACK_PYRAMID *pyramid = nullptr;
    // stack_average nulls the pointers it hands to the caller, so the finished picture is not
    // freed here.
    ~Average()
    {
        pipe_image_free(&ref);
        raw_image_free(&ref_raw);
        stack_pyramid_free(&pyramid);
        free(sum);
        free(weight);
    }
};

// Null from either step means null here, which the callers report as out of memory.
STACK_PYRAMID *luma_pyramid(const PIPE_IMAGE *image, int levels)
{
    STACK_PLANE *luma = stack_luma(image);
    if (!luma)
        return nullptr;
    STACK_PYRAMID *p = stack_pyramid_new(luma, levels);
    stack_plane_free(&luma);
    return p;
}

/* Frames 1 onwards; the number placed (frame 0 included) or a negated code. */
long add_others(STACK_SOURCE *source, const STACK_OPTIONS *o, Average &av, int *cancel, int *progress,
                STACK_FRAME *frames)
{
    const size_t count = stack_source_count(source);
    const unsigned width = av.ref->width, height = av.ref->height;
    const int levels = stack_search_levels(o->search);
    STACK_XFORM current;
    stack_xform_identity(&current);
    // Frame 0 is already in the sums. As the count starts at 1, a negative return can only be an
    // error code.
    long placed = 1;
    for (size_t i = 1; i < count; i++) {
        PIPE_IMAGE *frame = nullptr;
        int code = stack_read_unless_stopped(source, i, cancel, &frame);
        if (code != STACK_OK)
            return -code;
        STACK_PLANE *coverage = nullptr;
        if (o->align) {
            STACK_PYRAMID *fp = luma_pyramid(frame, levels);
            if (!fp) {
                pipe_image_free(&frame);
                return -STACK_EMEMORY;
            }
            // A frame that cannot be placed leaves current at the last placed one, so the next
            // search starts from there.
            STACK_XFORM tried = current;
            const int ok = place_frame(av.pyramid, fp, width, height, (unsigned)o->search, &tried);
            stack_pyramid_free(&fp);
            if (ok != 0) {
                pipe_image_free(&frame);
                orv_log(LOG_WARNING, "stack: frame %zu (%s) could not be placed, left out", i,
                        stack_source_name(source, i));
                // The frame adds nothing to the sums, and its record keeps placed at 0 from the
                // memset in stack_average.
                continue;
            }
            current = tried;
            PIPE_IMAGE *warped = stack_warp(frame, &current, o->interp, width, height, &coverage);
            pipe_image_free(&frame);
            if (!warped)
                return -STACK_EMEMORY;
            frame = warped;
        } else {
            // Without alignment coverage stays null, giving full weight, and the record shows no
            // shift or turn.
            stack_xform_identity(&current);
        }
        add_frame(frame, coverage, av.sum, av.weight);
        pipe_image_free(&frame);
        stack_plane_free(&coverage);
        placed++;
        if (frames)
            record_frame(&frames[i], &current, width, height);
        // Progress runs in thousandths: after i = 3 of 10 frames it is 400, and the last index
        // gives 1000.
        stack_set_progress(progress, (int)((i + 1) * 1000 / count));
    }
    return placed;
}

// Overwrites the reference picture, whose samples are already in sum. Frame 0 gave each pixel
// weight 1, so one that no other frame covers comes out with its original value.
void divide(PIPE_IMAGE *image, const double *sum, const float *weight)
{
    const size_t n = (size_t)image->width * image->height;
    for (size_t p = 0; p < n; p++) {
        if (!(weight[p] > 0.0f))
            continue;
        for (int ch = 0; ch < 3; ch++)
            image->rgb[3 * p + ch] = (float)(sum[3 * p + ch] / weight[p]);
    }
}

} // namespace

// One level below 4, then one more at 4 and at each doubling, up to 8: 4 gives 2, 32 gives 5, 256
// and above give 8. The cap also ends the doubling before s can overflow.
extern "C" int stack_search_levels(int search)
{
    int levels = 1;
    for (int s = 4; s <= search && levels < 8; s *= 2)
        levels++;
    return levels;
}

extern "C" int stack_average(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                             STACK_FRAME *frames, size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw)
{
    stack_clear_outputs(out_image, out_raw, stacked);
    const size_t count = source ? stack_source_count(source) : 0;
    if (!out_image || count == 0)
        return STACK_EARG;
    // Clamping changes the options, so it works on a copy and the caller's stay as they were.
    STACK_OPTIONS o;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    stack_set_progress(progress, 0);
    // Zeroed up front, so frames left out or never reached read as not placed.
    if (frames)
        memset(frames, 0, count * sizeof *frames);

    Average av;
    int code = stack_source_read_with(source, 0, &av.ref, &av.ref_raw);
    if (code != STACK_OK)
        return code;
    const size_t pixels = (size_t)av.ref->width * av.ref->height;
    double *sum;
    float *weight;
    ORV_CALLOC(sum, pixels * 3, double);
    av.sum = sum;
    if (!av.sum)
        return STACK_EMEMORY;
    ORV_CALLOC(weight, pixels, float);
    av.weight = weight;
    if (!av.weight)
        return STACK_EMEMORY;
    if (o.align && !(av.pyramid = luma_pyramid(av.ref, stack_search_levels(o.search))))
        return STACK_EMEMORY;
    add_frame(av.ref, nullptr, av.sum, av.weight);
    if (frames)
        frames[0].placed = 1;
    // A single frame is no stack. The test comes after frame 0 is recorded, so its record still
    // shows it as placed.
    if (count == 1)
        return STACK_EALIGN;
    const long placed = add_others(source, &o, av, cancel, progress, frames);
    if (placed < 0)
        return (int)-placed;
    if (placed < 2)
        return STACK_EALIGN;
    divide(av.ref, av.sum, av.weight);
    orv_log(LOG_INFO, "stack: %zu of %zu frames averaged", (size_t)placed, count);
    if (stacked)
        *stacked = (size_t)placed;
    *out_image = av.ref;
    // The caller owns the picture now; without this the destructor of av would free it.
    av.ref = nullptr;
    // If the caller does not want the raw picture, it stays in av and is freed there.
    if (out_raw) {
        *out_raw = av.ref_raw;
        av.ref_raw = nullptr;
    }
    return STACK_OK;
}
