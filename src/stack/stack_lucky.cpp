/* The lucky imaging flow: three passes over the frames. The first grades
   every frame and aligns it globally; the second builds the background and
   the reference luma from the best frames and grades every alignment point
   in every frame; the third aligns each point of its chosen frames locally
   and blends the points with Hann windows. */
#include "stack/stack_lucky.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "edit/edit_params.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop_edit.h"
#include "stack/stack_average.h"
#include "stack/stack_cells.h"
#include "stack/stack_lucky_points.h"
#include "stack/stack_match.h"
#include "stack/stack_measure.h"
#include "stack/stack_warp.h"

namespace {

/* One lucky stack's working record; lucky_free releases it on every path. */
struct Lucky {
    // A clamped private copy, so later steps can read options without checking their ranges again.
    STACK_OPTIONS o;
    size_t n = 0;
    // Index of the best-graded placed frame; first_pass sets it, and the offsets in info are then
    // relative to that frame.
    size_t reference = 0;
    size_t placed = 0;
    STACK_FRAME *info = nullptr;
    // Frame indexes in ranked order. Unplaced frames are ranked with -1, so the first `placed`
    // entries are the usable ones.
    size_t *order = nullptr;
    unsigned char *in_bg = nullptr;
    unsigned char *in_ref = nullptr;
    float *hann = nullptr;
    STACK_RECT *aps = nullptr;
    // Accumulators hold weighted sums, three doubles per pixel for colour, with one weight per
    // pixel beside them; the division waits until compose or reference_average.
    double *bg_sum = nullptr;
    float *bg_w = nullptr;
    double *luma_sum = nullptr;
    float *luma_w = nullptr;
    // One row per alignment point and one column per frame: point a in frame f is at a * n + f.
    // `sel` has the same layout, and both stay null when there are no points.
    float *q = nullptr;
    unsigned char *sel = nullptr;
    // Allocated by local_stack only when alignment points exist; compose takes a null `w` to mean
    // that nothing was stacked locally.
    double *sum = nullptr;
    float *w = nullptr;
    PIPE_IMAGE *ref = nullptr;
    // Released here unless stack_lucky hands it to the caller and clears this pointer.
    RAW_IMAGE *ref_raw = nullptr;
    STACK_PLANE *ref_luma = nullptr;
    STACK_PYRAMID *ref_pyramid = nullptr;
    ~Lucky()
    {
        free(info);
        free(order);
        free(in_bg);
        free(in_ref);
        free(hann);
        free(aps);
        free(bg_sum);
        free(bg_w);
        free(luma_sum);
        free(luma_w);
        free(q);
        free(sel);
        free(sum);
        free(w);
        pipe_image_free(&ref);
        raw_image_free(&ref_raw);
        stack_plane_free(&ref_luma);
        stack_pyramid_free(&ref_pyramid);
    }
};

// Null options mean the defaults. Both routes end in the clamp, and the caller's structure is left
// unchanged.
void working_options(const STACK_OPTIONS *opts, STACK_OPTIONS *o)
{
    if (opts)
        *o = *opts;
    else
        stack_options_defaults(o);
    stack_options_clamp(o);
}

/* Places one frame by matching its middle against the anchor's. */
int match_middle(STACK_PYRAMID **anchor, const STACK_PLANE *luma, size_t i, const STACK_OPTIONS *o, STACK_FRAME *f,
                 float last[2])
{
    const int levels = stack_search_levels(o->search);
    STACK_PYRAMID *p = stack_pyramid_new(luma, levels);
    if (!p)
        return STACK_EMEMORY;
    // The anchor takes ownership of the pyramid, so it must not be freed here; first_pass releases
    // it after its loop. The offset stays at the zero that the allocation gave it.
    if (i == 0 || !*anchor) {
        // Frame 0 is the anchor (it is the first frame read).
        *anchor = p;
        f->placed = 1;
        return STACK_OK;
    }
    // The central half in each direction: a 1000 x 800 frame gives a 500 x 400 rectangle at (250,
    // 200).
    STACK_RECT mid = {luma->width / 4, luma->height / 4, luma->width / 2, luma->height / 2};
    float out[3];
    // The search starts from the last accepted shift, so slow drift can be followed across the
    // sequence. A failed match or a score below 0.3 leaves the frame unplaced and `last`
    // unchanged, yet the function still returns STACK_OK so that one bad frame does not end the
    // run.
    if (mid.w > 0 && mid.h > 0 && stack_match(*anchor, p, &mid, (unsigned)o->search, out, last[0], last[1]) == 0 &&
        out[2] >= 0.3f) {
        f->placed = 1;
        f->dx = last[0] = out[0];
        f->dy = last[1] = out[1];
    }
    stack_pyramid_free(&p);
    return STACK_OK;
}

/* Grading and global alignment; `span` is the progress share (1000 or 333). */
int first_pass(Lucky &L, STACK_SOURCE *source, int *cancel, int *progress, int span)
{
    STACK_PYRAMID *anchor = nullptr;
    double anchor_xy[2] = {0.0, 0.0};
    bool have_anchor = false;
    float last[2] = {0.0f, 0.0f};
    int code = STACK_OK;
    for (size_t i = 0; i < L.n && code == STACK_OK; i++) {
        STACK_PLANE *luma = nullptr;
        if ((code = stack_read_luma_unless_stopped(source, i, cancel, &luma)) != STACK_OK)
            break;
        // A negative grade signals failure, not poor quality, which leaves -1 free to mark
        // unplaced frames in the later rankings.
        const double grade = grade_plane(luma, (unsigned)L.o.reduce);
        if (grade < 0.0)
            code = STACK_EMEMORY;
        L.info[i].quality = (float)grade;
        if (code == STACK_OK && L.o.lucky_align == 1) {
            double xy[2];
            // The first frame with a usable centroid becomes the origin, which need not be frame
            // 0. Frames without one stay unplaced, and the pass goes on.
            if (stack_centroid(luma, xy) == 0) {
                if (!have_anchor) {
                    anchor_xy[0] = xy[0];
                    anchor_xy[1] = xy[1];
                    have_anchor = true;
                }
                L.info[i].placed = 1;
                L.info[i].dx = (float)(xy[0] - anchor_xy[0]);
                L.info[i].dy = (float)(xy[1] - anchor_xy[1]);
            }
        } else if (code == STACK_OK) {
            code = match_middle(&anchor, luma, i, &L.o, &L.info[i], last);
        }
        stack_plane_free(&luma);
        stack_set_progress(progress, (int)((i + 1) * span / L.n));
    }
    stack_pyramid_free(&anchor);
    if (code != STACK_OK)
        return code;
    bool found = false;
    // Only placed frames compete. The strict comparison keeps the earlier frame on a tie, and
    // `found` stops the initial index 0 from counting as a candidate before one has been accepted.
    for (size_t i = 0; i < L.n; i++)
        if (L.info[i].placed && (!found || L.info[i].quality > L.info[L.reference].quality)) {
            L.reference = i;
            found = true;
        }
    if (!found)
        return STACK_EALIGN;
    // Copied before the loop because the loop also rewrites the reference's own entry to zero.
    // Shifts of 2, 5 and 9 with the middle frame as reference become -3, 0 and 4.
    const float rx = L.info[L.reference].dx, ry = L.info[L.reference].dy;
    for (size_t i = 0; i < L.n; i++)
        if (L.info[i].placed) {
            L.info[i].dx -= rx;
            L.info[i].dy -= ry;
            L.placed++;
        }
    return STACK_OK;
}

// Common start of the three entry points. The frame count is set before the allocation, so callers
// can clear their frame arrays even when this fails.
int begin(Lucky &L, STACK_SOURCE *source, const STACK_OPTIONS *opts, int *progress)
{
    working_options(opts, &L.o);
    L.n = stack_source_count(source);
    stack_set_progress(progress, 0);
    STACK_FRAME *info;
    ORV_CALLOC(info, L.n, STACK_FRAME);
    L.info = info;
    return L.info ? STACK_OK : STACK_EMEMORY;
}

/* Step 2: the background and reference-luma shares of the ranked frames. */
int choose_shares(Lucky &L, size_t *o_count)
{
    float *quality;
    size_t *order;
    unsigned char *in_bg, *in_ref;
    ORV_CALLOC(quality, L.n, float);
    ORV_CALLOC(order, L.n, size_t);
    ORV_CALLOC(in_bg, L.n, unsigned char);
    ORV_CALLOC(in_ref, L.n, unsigned char);
    L.order = order;
    L.in_bg = in_bg;
    L.in_ref = in_ref;
    // The three arrays already belong to L and are released with it; only the temporary `quality`
    // needs freeing here.
    if (!quality || !order || !in_bg || !in_ref) {
        free(quality);
        return STACK_EMEMORY;
    }
    for (size_t i = 0; i < L.n; i++)
        quality[i] = L.info[i].placed ? L.info[i].quality : -1.0f;
    stack_rank(quality, L.n, L.order);
    free(quality);
    // `o` is the number of frames to keep out of those placed. The reference share `m` is the
    // smallest of its own keep count, `o` and 50: with a keep count of 80, o = 200 gives 50 and o
    // = 30 gives 30. Because m never exceeds o, each reference frame is also a background frame,
    // which second_pass depends on when it sums both in add_background.
    const size_t k = L.placed, o = stack_keep_count(k, L.o.keep);
    size_t m = stack_keep_count(k, 10);
    m = m < o ? m : o;
    m = m < 50 ? m : 50;
    for (size_t j = 0; j < k; j++) {
        L.in_bg[L.order[j]] = j < o;
        L.in_ref[L.order[j]] = j < m;
    }
    *o_count = o;
    return STACK_OK;
}

/* The reduced, blurred luma the points are graded on. */
STACK_PLANE *graded_luma(const PIPE_IMAGE *frame, unsigned factor)
{
    STACK_PLANE *luma = stack_luma(frame);
    STACK_PLANE *reduced = luma ? stack_plane_reduce(luma, factor) : nullptr;
    stack_plane_free(&luma);
    // A failed blur is reported as a null result, so the return below relies on the free clearing
    // the pointer.
    if (reduced && stack_plane_blur(reduced, 1) != 0)
        stack_plane_free(&reduced);
    return reduced;
}

// Shifts one frame onto the reference grid by its global offset and adds it, weighted by coverage,
// to the background and, for the best frames, to the reference luma.
int add_background(Lucky &L, const PIPE_IMAGE *frame, size_t f)
{
    STACK_XFORM x;
    stack_xform_identity(&x);
    x.tx = L.info[f].dx;
    x.ty = L.info[f].dy;
    STACK_PLANE *cov = nullptr;
    const unsigned W = L.ref->width, H = L.ref->height;
    PIPE_IMAGE *warped = stack_warp(frame, &x, STACK_SAMPLE_BILINEAR, W, H, &cov);
    if (!warped)
        return STACK_EMEMORY;
    const bool luma = L.in_ref[f];
    const size_t P = (size_t)W * H;
    for (size_t p = 0; p < P; p++) {
        const float c = cov->v[p];
        // Pixels the shifted frame does not cover add neither colour nor weight. A pixel no frame
        // covers keeps weight zero, and compose then falls back to the reference picture.
        if (!(c > 0.0f))
            continue;
        const float *rgb = warped->rgb + 3 * p;
        L.bg_sum[3 * p] += (double)rgb[0] * c;
        L.bg_sum[3 * p + 1] += (double)rgb[1] * c;
        L.bg_sum[3 * p + 2] += (double)rgb[2] * c;
        L.bg_w[p] += c;
        if (luma) {
            // Green counts double: (0.4, 0.6, 0.8) gives 0.1 + 0.3 + 0.2 = 0.6. At coverage 0.5
            // this adds 0.3 to the sum and 0.5 to the weight, so the average is still 0.6.
            L.luma_sum[p] += (0.25 * rgb[0] + 0.5 * rgb[1] + 0.25 * rgb[2]) * c;
            L.luma_w[p] += c;
        }
    }
    pipe_image_free(&warped);
    stack_plane_free(&cov);
    return STACK_OK;
}

// Reads each placed frame once for both jobs. Frames outside the background share are read too,
// since a frame that is poor overall may still be among the best at a single point.
int second_pass(Lucky &L, STACK_SOURCE *source, size_t A, int *cancel, int *progress)
{
    for (size_t f = 0; f < L.n; f++) {
        if (!L.info[f].placed)
            continue;
        PIPE_IMAGE *frame = nullptr;
        int code = stack_read_unless_stopped(source, f, cancel, &frame);
        if (code != STACK_OK)
            return code;
        STACK_PLANE *graded = graded_luma(frame, (unsigned)L.o.reduce);
        if (!graded)
            code = STACK_EMEMORY;
        if (code == STACK_OK && L.in_bg[f])
            code = add_background(L, frame, f);
        if (code == STACK_OK && A) {
            // Starting at q + f with a stride of n makes this frame fill column f, the layout
            // choose_frames reads back. The points are graded in parallel.
            STACK_GRADE_POINTS g = {graded, L.aps, (unsigned)L.o.reduce, L.info[f].dx, L.info[f].dy, L.q + f, L.n};
            orv_parallel_for(0, A, 4, grade_points, &g);
        }
        stack_plane_free(&graded);
        pipe_image_free(&frame);
        if (code != STACK_OK)
            return code;
        stack_set_progress(progress, (int)(333 + (f + 1) * 333 / L.n));
    }
    return STACK_OK;
}

/* Step 7: the reference luma becomes the average of the best frames. */
int reference_average(Lucky &L, int levels)
{
    const size_t P = (size_t)L.ref->width * L.ref->height;
    // Pixels without weight keep the luma of the single reference frame, so the averaged plane has
    // no holes. The alignment points were laid out on the earlier plane and are not moved.
    for (size_t p = 0; p < P; p++)
        if (L.luma_w[p] > 0.0f)
            L.ref_luma->v[p] = (float)(L.luma_sum[p] / L.luma_w[p]);
    L.ref_pyramid = stack_pyramid_new(L.ref_luma, levels);
    return L.ref_pyramid ? STACK_OK : STACK_EMEMORY;
}

/* Step 8: every point's o best frames. */
int choose_frames(Lucky &L, size_t A, size_t o)
{
    float *graded;
    size_t *ranked;
    ORV_CALLOC(graded, L.n, float);
    ORV_CALLOC(ranked, L.n, size_t);
    if (!graded || !ranked) {
        free(graded);
        free(ranked);
        return STACK_EMEMORY;
    }
    for (size_t a = 0; a < A; a++) {
        // The ranking reorders `ranked`, so the identity order has to be restored for each point.
        // With n = 5 and o = 2, point 3 ranking frames 4 and 1 first sets sel[19] and sel[16].
        for (size_t f = 0; f < L.n; f++) {
            graded[f] = L.info[f].placed ? L.q[a * L.n + f] : -1.0f;
            ranked[f] = f;
        }
        stack_rank_with(graded, ranked, L.n);
        for (size_t j = 0; j < o && j < L.n; j++)
            L.sel[a * L.n + ranked[j]] = 1;
    }
    free(graded);
    free(ranked);
    return STACK_OK;
}

// Adds one alignment point's window from one frame to the local sums. (sx, sy) leads from
// reference positions to the frame's. There is no bounds check on the output, so the whole N x N
// window must lie inside the reference picture.
void blend_point(Lucky &L, const PIPE_IMAGE *frame, const STACK_RECT &p, float sx, float sy)
{
    // Clearing the lowest bit makes the size even, 65 becoming 64, and must match prepare, which
    // sizes the Hann table the same way.
    const unsigned N = (unsigned)(L.o.ap_size & ~1), W = L.ref->width;
    for (unsigned j = 0; j < N; j++)
        for (unsigned i = 0; i < N; i++) {
            const float weight = L.hann[i] * L.hann[j];
            float rgb[3];
            stack_sample(frame, L.o.interp, p.x + i + (double)sx, p.y + j + (double)sy, rgb);
            const size_t at = (size_t)(p.y + j) * W + p.x + i;
            L.sum[3 * at] += (double)rgb[0] * weight;
            L.sum[3 * at + 1] += (double)rgb[1] * weight;
            L.sum[3 * at + 2] += (double)rgb[2] * weight;
            L.w[at] += weight;
        }
}

/* One frame of the third pass: its chosen points aligned locally and added. */
int stack_frame_points(Lucky &L, const PIPE_IMAGE *frame, size_t f, size_t *which, size_t chosen, int levels, float *sx,
                       float *sy)
{
    STACK_PLANE *luma = stack_luma(frame);
    STACK_PYRAMID *pyr = luma ? stack_pyramid_new(luma, levels) : nullptr;
    stack_plane_free(&luma);
    if (!pyr)
        return STACK_EMEMORY;
    // `which` lists the chosen points compactly, so sx and sy are indexed by place in that list,
    // not by point number. The frame's global offset is handed to the matcher along with a range
    // of a quarter of the point size.
    STACK_MATCH_POINTS m = {L.ref_pyramid, pyr,          L.aps, which, (unsigned)(L.o.ap_size / 4),
                            L.info[f].dx,  L.info[f].dy, sx,    sy};
    orv_parallel_for(0, chosen, 2, match_points, &m);
    stack_pyramid_free(&pyr);
    // Blending stays serial because neighbouring windows overlap and add to the same pixels;
    // running it in parallel like the matching would lose updates.
    for (size_t k = 0; k < chosen; k++)
        blend_point(L, frame, L.aps[which[k]], sx[k], sy[k]);
    return STACK_OK;
}

// Goes frame by frame instead of point by point, so each frame is read at most once and only one
// is held at a time.
int third_pass(Lucky &L, STACK_SOURCE *source, size_t A, int *cancel, int *progress, STACK_FRAME *frames, size_t *count)
{
    size_t *which;
    float *sx, *sy;
    ORV_CALLOC(which, A, size_t);
    ORV_CALLOC(sx, A, float);
    ORV_CALLOC(sy, A, float);
    int code = which && sx && sy ? STACK_OK : STACK_EMEMORY;
    // Must give the same level count as the reference pyramid, which stack_lucky builds from the
    // same expression.
    const int levels = stack_search_levels(L.o.ap_size / 4);
    for (size_t f = 0; f < L.n && code == STACK_OK; f++) {
        size_t chosen = 0;
        for (size_t a = 0; a < A; a++)
            if (L.sel[a * L.n + f])
                which[chosen++] = a;
        // A frame that no point chose is not read at all and does not count as stacked.
        if (chosen == 0)
            continue;
        PIPE_IMAGE *frame = nullptr;
        if ((code = stack_read_unless_stopped(source, f, cancel, &frame)) != STACK_OK)
            break;
        code = stack_frame_points(L, frame, f, which, chosen, levels, sx, sy);
        pipe_image_free(&frame);
        if (code != STACK_OK)
            break;
        (*count)++;
        // Here `placed` means that the frame contributed to at least one point, which is narrower
        // than having been aligned in the first pass.
        if (frames)
            frames[f].placed = 1;
        stack_set_progress(progress, (int)(666 + (f + 1) * 334 / L.n));
    }
    free(which);
    free(sx);
    free(sy);
    return code;
}

// Mixes the local stack over the background according to how much local weight each pixel
// gathered. Without alignment points the result is the background alone.
PIPE_IMAGE *compose(const Lucky &L, size_t o)
{
    const unsigned W = L.ref->width, H = L.ref->height;
    PIPE_IMAGE *out = pipe_image_new(W, H);
    if (!out)
        return nullptr;
    // The pixel values derive from frames like the reference, so its white balance record goes
    // along with them.
    memcpy(out->wb_applied, L.ref->wb_applied, sizeof out->wb_applied);
    const size_t P = (size_t)W * H;
    for (size_t p = 0; p < P; p++) {
        double B[3], S[3];
        for (int c = 0; c < 3; c++)
            B[c] = L.bg_w[p] > 0.0f ? L.bg_sum[3 * p + c] / L.bg_w[p] : L.ref->rgb[3 * p + c];
        const double w = L.w ? L.w[p] : 0.0;
        for (int c = 0; c < 3; c++)
            S[c] = w > 0.0 ? L.sum[3 * p + c] / w : B[c];
        // Overlapping windows sum to 1 and each point adds o frames, so a fully covered pixel
        // reaches about w = o and uses only the local stack. Towards the edge of the points the
        // weight drops and the background fades in: w = 5 with o = 20 gives alpha 0.25, so S = 0.8
        // and B = 0.4 yield 0.5.
        const double alpha = fmin(1.0, w / (double)o);
        for (int c = 0; c < 3; c++)
            out->rgb[3 * p + c] = (float)(S[c] * alpha + B[c] * (1.0 - alpha));
    }
    return out;
}

/* Steps 3-5: the reference, its points and the accumulators. */
int prepare(Lucky &L, STACK_SOURCE *source, size_t *A)
{
    // The reference is read again because first_pass kept only its grade and offset. Its size
    // fixes the grid for the accumulators and the result.
    int code = stack_source_read_with(source, L.reference, &L.ref, &L.ref_raw);
    if (code != STACK_OK)
        return code;
    if (!(L.ref_luma = stack_luma(L.ref)))
        return STACK_EMEMORY;
    const unsigned W = L.ref->width, H = L.ref->height, N = (unsigned)(L.o.ap_size & ~1);
    const size_t P = (size_t)W * H, capacity = stack_ap_capacity(W, H, N);
    STACK_RECT *aps;
    double *bg_sum, *luma_sum;
    float *bg_w, *luma_w, *hann;
    ORV_CALLOC(aps, capacity, STACK_RECT);
    ORV_CALLOC(bg_sum, P * 3, double);
    ORV_CALLOC(bg_w, P, float);
    ORV_CALLOC(luma_sum, P, double);
    ORV_CALLOC(luma_w, P, float);
    ORV_CALLOC(hann, N, float);
    L.aps = aps;
    L.bg_sum = bg_sum;
    L.bg_w = bg_w;
    L.luma_sum = luma_sum;
    L.luma_w = luma_w;
    L.hann = hann;
    if (!aps || !bg_sum || !bg_w || !luma_sum || !luma_w || !hann)
        return STACK_EMEMORY;
    *A = stack_ap_grid(L.ref_luma, N, L.aps, capacity);
    // No points is a valid outcome: grading and local stacking are then skipped, and the
    // background becomes the picture.
    if (*A) {
        float *q;
        unsigned char *sel;
        ORV_CALLOC(q, *A * L.n, float);
        ORV_CALLOC(sel, *A * L.n, unsigned char);
        L.q = q;
        L.sel = sel;
        if (!q || !sel)
            return STACK_EMEMORY;
    }
    orv_log(LOG_INFO, "stack: lucky, %zu of %zu frames placed, reference %zu, %zu alignment points of %u", L.placed,
            L.n, L.reference, *A, N);
    // Windows at half-window steps sum to 1.
    for (unsigned i = 0; i < N; i++)
        L.hann[i] = (float)(0.5 - 0.5 * cos(2.0 * M_PI * (i + 0.5) / N));
    return STACK_OK;
}

// Needs the grades from second_pass and the pyramid from reference_average. The sums are allocated
// only now, when there are points to fill them.
int local_stack(Lucky &L, STACK_SOURCE *source, size_t A, size_t o, int *cancel, int *progress, STACK_FRAME *frames,
                size_t *count)
{
    int code = choose_frames(L, A, o);
    if (code != STACK_OK)
        return code;
    const size_t P = (size_t)L.ref->width * L.ref->height;
    double *sum;
    float *w;
    ORV_CALLOC(sum, P * 3, double);
    ORV_CALLOC(w, P, float);
    L.sum = sum;
    L.w = w;
    if (!sum || !w)
        return STACK_EMEMORY;
    return third_pass(L, source, A, cancel, progress, frames, count);
}

} // namespace

// Runs the steps in a fixed order, each guarded by `code`, so the first failure skips the rest.
// The outputs are cleared up front and set only at the end, so a failed run hands over no picture.
extern "C" int stack_lucky(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                           STACK_FRAME *frames, size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw)
{
    stack_clear_outputs(out_image, out_raw, stacked);
    if (!out_image || !source || stack_source_count(source) == 0)
        return STACK_EARG;
    Lucky L;
    int code = begin(L, source, opts, progress);
    if (frames)
        memset(frames, 0, L.n * sizeof *frames);
    if (code == STACK_OK)
        code = first_pass(L, source, cancel, progress, 333);
    size_t o = 0, A = 0, count = 0;
    if (code == STACK_OK)
        code = choose_shares(L, &o);
    if (code == STACK_OK)
        code = prepare(L, source, &A);
    if (code == STACK_OK)
        code = second_pass(L, source, A, cancel, progress);
    if (code == STACK_OK)
        code = reference_average(L, stack_search_levels(L.o.ap_size / 4));
    if (code == STACK_OK && A)
        code = local_stack(L, source, A, o, cancel, progress, frames, &count);
    PIPE_IMAGE *result = code == STACK_OK ? compose(L, o) : nullptr;
    if (code == STACK_OK && !result)
        code = STACK_EMEMORY;
    if (code != STACK_OK)
        return code;
    // `placed` is left as third_pass set it. The angle is zero because this flow only shifts
    // frames globally and does not rotate them.
    if (frames)
        for (size_t i = 0; i < L.n; i++) {
            frames[i].dx = L.info[i].dx;
            frames[i].dy = L.info[i].dy;
            frames[i].angle = 0.0f;
            frames[i].quality = L.info[i].quality;
        }
    if (stacked)
        *stacked = count;
    *out_image = result;
    if (out_raw) {
        *out_raw = L.ref_raw;
        // Ownership has moved to the caller; without clearing the pointer, the destructor would
        // free the raw image a second time.
        L.ref_raw = nullptr;
    }
    orv_log(LOG_INFO, "stack: lucky, %zu frames stacked at %zu points, %zu each", count, A, o);
    return STACK_OK;
}

// Runs the first pass alone, over the full progress range. Here `placed` reports global alignment,
// not use in a stack, and offsets are relative to the reported reference.
extern "C" int stack_lucky_analyse(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                                   STACK_FRAME *frames, size_t *reference)
{
    if (!source || !frames || stack_source_count(source) == 0)
        return STACK_EARG;
    Lucky L;
    int code = begin(L, source, opts, progress);
    memset(frames, 0, L.n * sizeof *frames);
    if (code == STACK_OK)
        code = first_pass(L, source, cancel, progress, 1000);
    if (code != STACK_OK)
        return code;
    memcpy(frames, L.info, L.n * sizeof *frames);
    if (reference)
        *reference = L.reference;
    return STACK_OK;
}

// Grades the frames, then returns the reference frame's full-size luma and a small picture of it
// for display. The caller owns both.
extern "C" int stack_lucky_preview(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                                   float *grades, size_t *reference, STACK_PLANE **luma, PIPE_IMAGE **preview,
                                   unsigned max_side)
{
    if (luma)
        *luma = nullptr;
    if (preview)
        *preview = nullptr;
    if (!source || !grades || !luma || !preview || stack_source_count(source) == 0)
        return STACK_EARG;
    Lucky L;
    int code = begin(L, source, opts, progress);
    if (code == STACK_OK)
        code = first_pass(L, source, cancel, progress, 1000);
    if (code != STACK_OK)
        return code;
    // An unplaced frame shows as grade 0, even if it was graded sharp, since the stack could not
    // use it.
    for (size_t i = 0; i < L.n; i++)
        grades[i] = L.info[i].placed ? L.info[i].quality : 0.0f;
    if ((code = stack_source_read_with(source, L.reference, &L.ref, &L.ref_raw)) != STACK_OK)
        return code;
    const unsigned side = max_side < 64 ? 64 : max_side;
    STACK_PLANE *y = stack_luma(L.ref);
    PIPE_IMAGE *small = pipe_image_reduce(L.ref, side, side);
    PIPE_IMAGE *shown = small;
    // With a raw image at hand, the reduced picture is developed with default edit settings and
    // then released. Otherwise `shown` is the reduced picture itself, so it must not be freed
    // here.
    if (small && L.ref_raw) {
        EDIT_PARAMS *neutral;
        ORV_CALLOC(neutral, 1, EDIT_PARAMS);
        shown = neutral ? pipe_develop_edit(L.ref_raw, small, edit_params_defaults(neutral), nullptr) : nullptr;
        free(neutral);
        pipe_image_free(&small);
    }
    // Either part may have failed alone, so both are released; the outputs are still null from the
    // start.
    if (!y || !shown) {
        stack_plane_free(&y);
        pipe_image_free(&shown);
        return STACK_EMEMORY;
    }
    *luma = y;
    *preview = shown;
    if (reference)
        *reference = L.reference;
    return STACK_OK;
}
