/* Focus stacking: neighbour alignment, the three fusions and the crop to
   the area every frame covers. */
#include "stack/stack_focus.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "stack/stack_average.h"
#include "stack/stack_cells.h"
#include "stack/stack_fit.h"
#include "stack/stack_measure.h"
#include "stack/stack_warp.h"

namespace {

// Smoothing weights for halving an image, used along both axes. They add up to 1, so a flat area
// keeps its value.
const float focus_taps[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};

struct Resize {
    const PIPE_IMAGE *src;
    PIPE_IMAGE *dst;
};

// Clamps an index to 0..hi, which repeats the edge pixel wherever the filter reaches outside the
// image.
int clampi(int v, int hi)
{
    return v < 0 ? 0 : v > hi ? hi : v;
}

} // namespace

// Output pixel (x, y) is the 5 x 5 weighted mean around source pixel (2x, 2y). expand_rows relies
// on this placement when it samples at half the position; moving one without the other would shift
// the bands against each other.
extern "C" void reduce_rows(uint64_t first, uint64_t last, void *record)
{
    const Resize *r = (const Resize *)record;
    const PIPE_IMAGE *s = r->src;
    const int sw = (int)s->width, sh = (int)s->height;
    for (uint64_t y = first; y < last; y++)
        for (unsigned x = 0; x < r->dst->width; x++) {
            float acc[3] = {0, 0, 0};
            for (int i = 0; i < 5; i++) {
                const float *row = s->rgb + (size_t)clampi(2 * (int)y - 2 + i, sh - 1) * sw * 3;
                for (int j = 0; j < 5; j++) {
                    const float t = focus_taps[i] * focus_taps[j];
                    const float *p = row + (size_t)clampi(2 * (int)x - 2 + j, sw - 1) * 3;
                    acc[0] += t * p[0];
                    acc[1] += t * p[1];
                    acc[2] += t * p[2];
                }
            }
            float *o = r->dst->rgb + ((size_t)y * r->dst->width + x) * 3;
            o[0] = acc[0];
            o[1] = acc[1];
            o[2] = acc[2];
        }
}

// Output position x reads the small image at x / 2: even positions fall on its pixels, odd ones
// halfway between two.
extern "C" void expand_rows(uint64_t first, uint64_t last, void *record)
{
    const Resize *r = (const Resize *)record;
    for (uint64_t y = first; y < last; y++)
        for (unsigned x = 0; x < r->dst->width; x++)
            stack_sample(r->src, STACK_SAMPLE_BILINEAR, x * 0.5, y * 0.5,
                         r->dst->rgb + ((size_t)y * r->dst->width + x) * 3);
}

// Odd sizes round up, so a 25 pixel side becomes 13 and its last pixel 24 still has a counterpart,
// 12. The caller owns the result, and its wb_applied is not filled in here.
extern "C" PIPE_IMAGE *focus_reduce(const PIPE_IMAGE *image)
{
    PIPE_IMAGE *out = pipe_image_new_uninit((image->width + 1) / 2, (image->height + 1) / 2);
    if (!out)
        return nullptr;
    Resize r = {image, out};
    orv_parallel_for(0, out->height, 8, reduce_rows, &r);
    return out;
}

// The target size has to be given because halving loses it: both 25 and 26 reduce to 13.
extern "C" PIPE_IMAGE *focus_expand(const PIPE_IMAGE *image, unsigned width, unsigned height)
{
    PIPE_IMAGE *out = pipe_image_new_uninit(width, height);
    if (!out)
        return nullptr;
    Resize r = {image, out};
    orv_parallel_for(0, height, 8, expand_rows, &r);
    return out;
}

// Releases the levels, not the record itself, which belongs to the caller. Resetting count makes a
// second call do nothing.
extern "C" void laplace_free(STACK_LAPLACE *pyramid)
{
    if (!pyramid)
        return;
    for (int k = 0; k < pyramid->count; k++)
        pipe_image_free(&pyramid->level[k]);
    pyramid->count = 0;
}

// Level k holds what is lost by halving the image and enlarging it again; the last level holds the
// small image that remains. With 4 levels a side of 100 gives 100, 50, 25 and 13. The record must
// come in empty, since its count is reset without freeing anything. On failure the levels built so
// far are released.
extern "C" int laplace_build(const PIPE_IMAGE *image, int levels, STACK_LAPLACE *pyramid)
{
    if (!image || !pyramid || levels < 1 || levels > STACK_LAPLACE_LEVELS)
        return -1;
    pyramid->count = 0;
    PIPE_IMAGE *g = pipe_image_new_uninit(image->width, image->height);
    if (!g)
        return -1;
    // The differences are taken in place, so the caller's image has to be copied first.
    memcpy(g->rgb, image->rgb, (size_t)image->width * image->height * 3 * sizeof(float));
    memcpy(g->wb_applied, image->wb_applied, sizeof g->wb_applied);
    for (int k = 0; k < levels - 1; k++) {
        PIPE_IMAGE *next = focus_reduce(g);
        PIPE_IMAGE *up = next ? focus_expand(next, g->width, g->height) : nullptr;
        if (!up) {
            pipe_image_free(&next);
            pipe_image_free(&g);
            laplace_free(pyramid);
            return -1;
        }
        const size_t n = (size_t)g->width * g->height * 3;
        for (size_t i = 0; i < n; i++)
            g->rgb[i] -= up->rgb[i];
        pipe_image_free(&up);
        // g passes into the pyramid and the smaller image takes its place, so each image has one
        // owner at any time.
        pyramid->level[pyramid->count++] = g;
        g = next;
    }
    pyramid->level[pyramid->count++] = g;
    return 0;
}

// Runs laplace_build backwards, from the smallest level up. It uses the same focus_expand, so an
// unchanged pyramid gives its image back up to rounding. The result gets no wb_applied here;
// assemble copies it from the reference.
extern "C" PIPE_IMAGE *laplace_collapse(const STACK_LAPLACE *pyramid)
{
    if (!pyramid || pyramid->count < 1)
        return nullptr;
    const PIPE_IMAGE *low = pyramid->level[pyramid->count - 1];
    PIPE_IMAGE *g = pipe_image_new_uninit(low->width, low->height);
    if (!g)
        return nullptr;
    memcpy(g->rgb, low->rgb, (size_t)low->width * low->height * 3 * sizeof(float));
    for (int k = pyramid->count - 2; k >= 0; k--) {
        const PIPE_IMAGE *band = pyramid->level[k];
        PIPE_IMAGE *up = focus_expand(g, band->width, band->height);
        pipe_image_free(&g);
        if (!up)
            return nullptr;
        const size_t n = (size_t)band->width * band->height * 3;
        for (size_t i = 0; i < n; i++)
            up->rgb[i] += band->rgb[i];
        g = up;
    }
    return g;
}

namespace {

// Works on a private copy, so clamping leaves the caller's options alone; null options mean the
// defaults.
void working_options(const STACK_OPTIONS *opts, STACK_OPTIONS *o)
{
    if (opts)
        *o = *opts;
    else
        stack_options_defaults(o);
    stack_options_clamp(o);
}

// Start of patch k of four, centred at 1/8, 3/8, 5/8 and 7/8 of the side and pushed inside the
// image. Size 600 with patch 100 gives 25, 175, 325 and 475. The patch must not exceed the size,
// or size - patch would wrap; match_neighbours checks this first.
unsigned patch_start(unsigned size, unsigned patch, int k)
{
    const double s = (k + 0.5) * size * 0.25 - patch * 0.5;
    long x0 = (long)s;
    if (x0 < 0)
        x0 = 0;
    if ((unsigned long)x0 + patch > size)
        x0 = (long)(size - patch);
    return (unsigned)x0;
}

/* The step from the previous frame to this one; 0, or -1 when unmatched. */
int match_neighbours(const STACK_PYRAMID *prev, const STACK_PYRAMID *cur, unsigned radius, STACK_XFORM *step)
{
    const unsigned W = prev->level[0]->width, H = prev->level[0]->height;
    // A sixth of the side, but 16 pixels at least; the rule changes at 96, where both give 16.
    const unsigned pw = W <= 95 ? 16 : W / 6, ph = H <= 95 ? 16 : H / 6;
    if (W < pw || H < ph)
        return -1;
    STACK_POINT src[16], dst[16];
    float weights[16];
    size_t pairs = 0;
    for (int t = 0; t < 4; t++)
        for (int j = 0; j < 4; j++) {
            STACK_RECT r = {patch_start(W, pw, j), patch_start(H, ph, t), pw, ph};
            float out[3];
            // out[0] and out[1] are used as the patch's offset, out[2] as its quality and later as
            // its weight in the fit. The negated comparison also turns away a NaN quality.
            if (stack_match(prev, cur, &r, radius, out, 0.0f, 0.0f) != 0 || !(out[2] >= 0.4f))
                continue;
            const double cx = r.x + pw * 0.5, cy = r.y + ph * 0.5;
            src[pairs] = {cx, cy};
            dst[pairs] = {cx + out[0], cy + out[1]};
            weights[pairs++] = out[2];
        }
    if (pairs < 3)
        return -1;
    STACK_XFORM fitted;
    // Two pairs agree with the model drawn through them whatever they are, so a third has to
    // confirm it. The tolerance is 2 pixels up to a width of 4000 and grows beyond that, to 3 at
    // 6000.
    if (stack_fit_similarity_robust(src, dst, weights, pairs, &fitted, nullptr, fmax(2.0, 0.0005 * W)) < 3)
        return -1;
    *step = fitted;
    return 0;
}

// Turns steps between neighbours into transforms from the reference r to each frame. With 5 frames
// and r = 2, frame 4 gets step 2 followed by step 3, and frame 0 the inverse of step 1 followed by
// the inverse of step 0. Both loops walk outwards from r, as each entry builds on the one nearer
// to it.
void compose_chain(const STACK_XFORM *steps, size_t n, STACK_XFORM *xf, size_t r)
{
    stack_xform_identity(&xf[r]);
    for (size_t f = r + 1; f < n; f++)
        stack_xform_compose(&steps[f - 1], &xf[f - 1], &xf[f]);
    // Testing before decrementing lets an unsigned index reach 0 and stop without wrapping.
    for (size_t f = r; f-- > 0;) {
        STACK_XFORM inv;
        // A step without an inverse is taken as no movement, so the frames before it still get
        // usable transforms.
        if (stack_xform_invert(&steps[f], &inv) != 0)
            stack_xform_identity(&inv);
        stack_xform_compose(&inv, &xf[f + 1], &xf[f]);
    }
}

} // namespace

// Matches each frame to the one before it, because neighbours in a focus series look most alike,
// then chains the steps. Two pyramids are held at a time, whatever the number of frames.
// transforms needs room for one entry per frame and is written only on success.
extern "C" int stack_focus_align(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                                 STACK_XFORM *transforms, size_t *reference)
{
    const size_t n = source ? stack_source_count(source) : 0;
    if (!transforms || n == 0)
        return STACK_EARG;
    STACK_OPTIONS o;
    working_options(opts, &o);
    STACK_XFORM *step;
    ORV_CALLOC(step, n, STACK_XFORM);
    if (!step)
        return STACK_EMEMORY;
    STACK_PYRAMID *prev = nullptr;
    int code = STACK_OK;
    for (size_t i = 0; i < n; i++) {
        STACK_PLANE *luma = nullptr;
        if ((code = stack_read_luma_unless_stopped(source, i, cancel, &luma)) != STACK_OK)
            break;
        STACK_PYRAMID *cur = stack_pyramid_new(luma, stack_search_levels(o.search));
        stack_plane_free(&luma);
        if (!cur) {
            code = STACK_EMEMORY;
            break;
        }
        // Entry i describes the move from frame i to i + 1 and is filled on the next round; the
        // last one stays the identity and is not used.
        stack_xform_identity(&step[i]);
        if (prev && match_neighbours(prev, cur, (unsigned)o.search, &step[i - 1]) != 0) {
            stack_xform_identity(&step[i - 1]);
            orv_log(LOG_WARNING,
                    "stack: frames %zu and %zu of the focus stack could not be matched; taken as not moved", i - 1, i);
        }
        stack_pyramid_free(&prev);
        prev = cur;
        stack_set_progress(progress, (int)((i + 1) * 1000 / n));
    }
    stack_pyramid_free(&prev);
    if (code == STACK_OK) {
        // With the middle frame as reference the chains are about half as long as from an end, so
        // fewer matching errors add up.
        compose_chain(step, n, transforms, n / 2);
        if (reference)
            *reference = n / 2;
    }
    free(step);
    return code;
}

namespace {

/* The working record of one focus stack; focus_free releases it. */
struct Focus {
    STACK_OPTIONS o;
    size_t n = 0;
    size_t r = 0;
    int method = 0;
    int K = 1;
    unsigned W = 0, H = 0;
    PIPE_IMAGE *ref = nullptr;
    RAW_IMAGE *ref_raw = nullptr;
    double *sum = nullptr;
    double *wsum = nullptr;
    double *top_w = nullptr;
    STACK_PLANE *common = nullptr;
    STACK_LAPLACE fused = {0, {}};
    STACK_PLANE *top[STACK_LAPLACE_LEVELS] = {};
    STACK_PLANE *best_s = nullptr;
    STACK_PLANE *best_i = nullptr;
};

// Works at any stage of set-up because the pointers start out null. A raw image handed to the
// caller must be cleared from F first, or it would be freed here too.
void focus_free(Focus &F)
{
    pipe_image_free(&F.ref);
    raw_image_free(&F.ref_raw);
    free(F.sum);
    free(F.wsum);
    free(F.top_w);
    stack_plane_free(&F.common);
    laplace_free(&F.fused);
    for (STACK_PLANE *&p : F.top)
        stack_plane_free(&p);
    stack_plane_free(&F.best_s);
    stack_plane_free(&F.best_i);
}

// Pyramid depth for the shorter side m: 1 below 32, 2 from 32, 3 from 64, up to 8 from 2048. Until
// that cap the smallest level keeps at least 16 pixels a side. The depth must stay within
// STACK_LAPLACE_LEVELS, or laplace_build refuses it.
int pmax_depth(unsigned m)
{
    int k = 1;
    for (unsigned s = 32; s <= m && k < 8; s *= 2)
        k++;
    return k;
}

STACK_PLANE *filled_plane(unsigned w, unsigned h, float v)
{
    STACK_PLANE *p = stack_plane_new(w, h);
    if (p)
        for (size_t i = 0; i < (size_t)w * h; i++)
            p->v[i] = v;
    return p;
}

// Allocates what the chosen method needs and leaves the rest null. F.ref must be loaded, as it
// gives the size, and F.r must be set. After a failure the parts already allocated stay in F for
// focus_free.
int set_up(Focus &F)
{
    F.W = F.ref->width;
    F.H = F.ref->height;
    const size_t P = (size_t)F.W * F.H;
    // Starts fully covered; visit lowers it to the least cover any frame has at the pixel.
    if (!(F.common = filled_plane(F.W, F.H, 1.0f)))
        return STACK_EMEMORY;
    if (F.method == STACK_FOCUS_PMAX) {
        F.K = pmax_depth(F.W < F.H ? F.W : F.H);
        // Building from a black image gives levels of the very sizes add_pmax will meet, with
        // nothing in them yet.
        PIPE_IMAGE *black = pipe_image_new(F.W, F.H);
        const int built = black ? laplace_build(black, F.K, &F.fused) : -1;
        pipe_image_free(&black);
        if (built != 0)
            return STACK_EMEMORY;
        // Band energy is a sum of squares, so a start of -1 lets the first frame that fully covers
        // the pixel win even where its energy is 0.
        for (int k = 0; k < F.K - 1; k++)
            if (!(F.top[k] = filled_plane(F.fused.level[k]->width, F.fused.level[k]->height, -1.0f)))
                return STACK_EMEMORY;
        const PIPE_IMAGE *low = F.fused.level[F.K - 1];
        double *top_w;
        ORV_CALLOC(top_w, (size_t)low->width * low->height, double);
        F.top_w = top_w;
        return top_w ? STACK_OK : STACK_EMEMORY;
    }
    double *sum, *wsum;
    ORV_CALLOC(sum, P * 3, double);
    F.sum = sum;
    ORV_CALLOC(wsum, P, double);
    F.wsum = wsum;
    if (!sum || !wsum)
        return STACK_EMEMORY;
    // Pixels for which no frame qualifies keep the reference's index.
    if (F.method == STACK_FOCUS_DMAP &&
        (!(F.best_s = filled_plane(F.W, F.H, -1.0f)) || !(F.best_i = filled_plane(F.W, F.H, (float)F.r))))
        return STACK_EMEMORY;
    return STACK_OK;
}

// Mean detail around each pixel, measured on luminance. The radius follows the width, 2 up to 1199
// pixels and 15 at 6000, so the measure covers a similar part of the picture at any resolution.
// Null means out of memory, and the caller frees the plane.
STACK_PLANE *sharpness(const Focus &F, const PIPE_IMAGE *img)
{
    const int radius = F.W >= 800 ? (int)(F.W / 400) : 2;
    STACK_PLANE *luma = stack_luma(img);
    STACK_PLANE *s = luma ? stack_measure_map(luma, STACK_MEASURE_LAPLACIAN, radius) : nullptr;
    stack_plane_free(&luma);
    return s;
}

void add_weighted(Focus &F, const PIPE_IMAGE *img, const float *cov, const float *weight_of)
{
    const size_t P = (size_t)F.W * F.H;
    for (size_t p = 0; p < P; p++) {
        const double s = weight_of[p];
        // Squaring favours the sharper frame: sharpness 3 against 1 weighs 9 to 1. The tiny addend
        // gives equal weights where every frame measures 0, so flat areas are averaged and do not
        // fall back to the reference. Partial cover at a warped edge lowers the weight.
        const double w = (s * s + 1e-20) * cov[p];
        if (!(w > 0.0))
            continue;
        F.sum[3 * p] += img->rgb[3 * p] * w;
        F.sum[3 * p + 1] += img->rgb[3 * p + 1] * w;
        F.sum[3 * p + 2] += img->rgb[3 * p + 2] * w;
        F.wsum[p] += w;
    }
}

// Blends the two frames next to the smoothed index: at 3.25, frame 3 weighs 0.75 and frame 4 0.25,
// while the others weigh nothing. It needs smooth_index to have run, since whole indices would
// pick single frames and leave hard seams.
void add_dmap(Focus &F, const PIPE_IMAGE *img, const float *cov, size_t f)
{
    const size_t P = (size_t)F.W * F.H;
    for (size_t p = 0; p < P; p++) {
        const double near = fmax(0.0, 1.0 - fabs((double)F.best_i->v[p] - (double)f));
        const double w = near * cov[p];
        if (!(near > 0.0) || !(cov[p] > 0.0))
            continue;
        F.sum[3 * p] += img->rgb[3 * p] * w;
        F.sum[3 * p + 1] += img->rgb[3 * p + 1] * w;
        F.sum[3 * p + 2] += img->rgb[3 * p + 2] * w;
        F.wsum[p] += w;
    }
}

// Halves a coverage plane by taking the least of 2 x 2 pixels, so one uncovered pixel makes the
// smaller one uncovered as well. Averaging would hide it. Beyond an odd edge the last row or
// column is used again.
STACK_PLANE *reduce_coverage(const STACK_PLANE *c, unsigned w, unsigned h)
{
    STACK_PLANE *out = stack_plane_new(w, h);
    if (!out)
        return nullptr;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const unsigned x0 = 2 * x < c->width ? 2 * x : c->width - 1, y0 = 2 * y < c->height ? 2 * y : c->height - 1;
            const unsigned x1 = x0 + 1 < c->width ? x0 + 1 : c->width - 1,
                           y1 = y0 + 1 < c->height ? y0 + 1 : c->height - 1;
            float m = 1.0f;
            m = fminf(m, c->v[(size_t)y0 * c->width + x0]);
            m = fminf(m, c->v[(size_t)y0 * c->width + x1]);
            m = fminf(m, c->v[(size_t)y1 * c->width + x0]);
            m = fminf(m, c->v[(size_t)y1 * c->width + x1]);
            out->v[(size_t)y * w + x] = m;
        }
    return out;
}

// Compares the frame's bands with the best so far, level by level, and keeps the colours of
// whichever has more energy. The smallest level carries the overall brightness, where the
// strongest value would mean nothing, so it is summed by cover and averaged later in assemble.
int add_pmax(Focus &F, const PIPE_IMAGE *img, const STACK_PLANE *coverage)
{
    STACK_LAPLACE lp = {0, {}};
    if (laplace_build(img, F.K, &lp) != 0)
        return STACK_EMEMORY;
    // A copy, because the plane is replaced by a smaller one at each level while the original
    // still belongs to visit.
    STACK_PLANE *cov = stack_plane_new(coverage->width, coverage->height);
    int code = cov ? STACK_OK : STACK_EMEMORY;
    if (cov)
        memcpy(cov->v, coverage->v, (size_t)cov->width * cov->height * sizeof(float));
    for (int k = 0; k < F.K - 1 && code == STACK_OK; k++) {
        const PIPE_IMAGE *band = lp.level[k];
        const size_t n = (size_t)band->width * band->height;
        STACK_PLANE *energy = stack_plane_new(band->width, band->height);
        if (!energy) {
            code = STACK_EMEMORY;
            break;
        }
        for (size_t p = 0; p < n; p++) {
            const float *b = band->rgb + 3 * p;
            energy->v[p] = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        }
        // Spreading the energy over the neighbours makes nearby pixels tend to choose the same
        // frame, so single noisy pixels decide less.
        if (stack_plane_blur(energy, 1) != 0)
            code = STACK_EMEMORY;
        float *top = F.top[k]->v, *fused = F.fused.level[k]->rgb;
        for (size_t p = 0; p < n && code == STACK_OK; p++)
            if (cov->v[p] >= 1.0f && energy->v[p] > top[p]) {
                top[p] = energy->v[p];
                memcpy(fused + 3 * p, band->rgb + 3 * p, 3 * sizeof(float));
            }
        stack_plane_free(&energy);
        const PIPE_IMAGE *next = lp.level[k + 1];
        STACK_PLANE *smaller = code == STACK_OK ? reduce_coverage(cov, next->width, next->height) : nullptr;
        stack_plane_free(&cov);
        // After the last round cov has the size of the smallest level, as the sum below requires.
        // With a depth of 1 the loop does not run and the full-size plane already fits.
        cov = smaller;
        if (!cov)
            code = STACK_EMEMORY;
    }
    if (code == STACK_OK) {
        const PIPE_IMAGE *low = lp.level[F.K - 1];
        float *fused = F.fused.level[F.K - 1]->rgb;
        const size_t n = (size_t)low->width * low->height;
        for (size_t p = 0; p < n; p++) {
            const float c = cov->v[p];
            fused[3 * p] += low->rgb[3 * p] * c;
            fused[3 * p + 1] += low->rgb[3 * p + 1] * c;
            fused[3 * p + 2] += low->rgb[3 * p + 2] * c;
            F.top_w[p] += c;
        }
    }
    stack_plane_free(&cov);
    laplace_free(&lp);
    return code;
}

/* One visit of frame f in the given pass. */
int visit(Focus &F, STACK_SOURCE *source, const STACK_XFORM *xf, size_t f, int pass)
{
    PIPE_IMAGE *frame = nullptr;
    int code;
    // The raw image is requested again only if the first read of the reference left none.
    if (f == F.r && !F.ref_raw)
        code = stack_source_read_with(source, f, &frame, &F.ref_raw);
    else
        code = stack_source_read(source, f, &frame);
    if (code != STACK_OK)
        return code;
    STACK_PLANE *cov = nullptr;
    // xf[f] leads from reference to frame positions, so the result lies on the reference's grid
    // with size W x H whatever size the frame had.
    PIPE_IMAGE *warped = stack_warp(frame, &xf[f], F.o.interp, F.W, F.H, &cov);
    pipe_image_free(&frame);
    if (!warped)
        return STACK_EMEMORY;
    const size_t P = (size_t)F.W * F.H;
    // A second pass warps the frames the same way, so gathering the common cover once is enough.
    if (pass == 0)
        for (size_t p = 0; p < P; p++)
            F.common->v[p] = fminf(F.common->v[p], cov->v[p]);
    if (F.method == STACK_FOCUS_PMAX) {
        code = add_pmax(F, warped, cov);
    } else if (F.method == STACK_FOCUS_DMAP && pass == 1) {
        add_dmap(F, warped, cov->v, f);
    } else {
        // Reached by the weighted method and by the first DMap pass, which records the sharpest
        // frame per pixel and adds no colours yet.
        STACK_PLANE *s = sharpness(F, warped);
        if (!s) {
            code = STACK_EMEMORY;
        } else if (F.method == STACK_FOCUS_WEIGHTED) {
            add_weighted(F, warped, cov->v, s->v);
        } else {
            for (size_t p = 0; p < P; p++)
                if (cov->v[p] >= 1.0f && s->v[p] > F.best_s->v[p]) {
                    F.best_s->v[p] = s->v[p];
                    F.best_i->v[p] = (float)f;
                }
        }
        stack_plane_free(&s);
    }
    pipe_image_free(&warped);
    stack_plane_free(&cov);
    return code;
}

/* Between the DMap passes: the index map smoothed by sharpness. */
int smooth_index(Focus &F)
{
    // 4 pixels up to a width of 749, then growing with it: 40 at 6000.
    const int radius = F.W >= 600 ? (int)(F.W / 150) : 4;
    STACK_PLANE *a = stack_plane_new(F.W, F.H), *b = stack_plane_new(F.W, F.H);
    int code = a && b ? STACK_OK : STACK_EMEMORY;
    const size_t P = (size_t)F.W * F.H;
    if (code == STACK_OK) {
        // Blurring index times sharpness and sharpness alone, then dividing, gives a mean index
        // led by the sharp pixels. Index 2 with sharpness 9 beside index 6 with sharpness 1 gives
        // 24 / 10 = 2.4, where a plain mean would give 4. The index is kept where the blurred
        // sharpness is not positive.
        for (size_t p = 0; p < P; p++) {
            a->v[p] = F.best_s->v[p] * F.best_i->v[p];
            b->v[p] = F.best_s->v[p];
        }
        if (stack_plane_blur(a, radius) != 0 || stack_plane_blur(b, radius) != 0)
            code = STACK_EMEMORY;
    }
    if (code == STACK_OK)
        for (size_t p = 0; p < P; p++)
            if (b->v[p] > 0.0f)
                F.best_i->v[p] = a->v[p] / b->v[p];
    stack_plane_free(&a);
    stack_plane_free(&b);
    return code;
}

// Turns the gathered sums into the picture. For PMax the smallest level is divided in place, so
// this can run once per stack.
PIPE_IMAGE *assemble(Focus &F)
{
    PIPE_IMAGE *out;
    if (F.method == STACK_FOCUS_PMAX) {
        PIPE_IMAGE *low = F.fused.level[F.K - 1];
        const size_t n = (size_t)low->width * low->height;
        for (size_t p = 0; p < n; p++)
            for (int c = 0; c < 3; c++)
                low->rgb[3 * p + c] = F.top_w[p] > 0.0 ? (float)(low->rgb[3 * p + c] / F.top_w[p]) : 0.0f;
        out = laplace_collapse(&F.fused);
    } else {
        out = pipe_image_new_uninit(F.W, F.H);
        const size_t P = (size_t)F.W * F.H;
        // Pixels that gathered no weight take the reference's colours, so the picture has no
        // holes.
        for (size_t p = 0; out && p < P; p++)
            for (int c = 0; c < 3; c++)
                out->rgb[3 * p + c] = F.wsum[p] > 0.0 ? (float)(F.sum[3 * p + c] / F.wsum[p]) : F.ref->rgb[3 * p + c];
    }
    if (!out)
        return nullptr;
    // Recombined bands can undershoot beside strong edges when they come from different frames, so
    // negative values are cut to 0.
    const size_t n = (size_t)out->width * out->height * 3;
    for (size_t i = 0; i < n; i++)
        if (out->rgb[i] < 0.0f)
            out->rgb[i] = 0.0f;
    memcpy(out->wb_applied, F.ref->wb_applied, sizeof out->wb_applied);
    return out;
}

// Counts pixels of row y that some frame did not fully cover, over the half-open range x0 to x1.
// Limiting it to the current crop lets the count fall as other edges move in.
size_t uncovered_row(const STACK_PLANE *m, unsigned y, unsigned x0, unsigned x1)
{
    size_t n = 0;
    for (unsigned x = x0; x < x1; x++)
        n += m->v[(size_t)y * m->width + x] < 1.0f;
    return n;
}

size_t uncovered_column(const STACK_PLANE *m, unsigned x, unsigned y0, unsigned y1)
{
    size_t n = 0;
    for (unsigned y = y0; y < y1; y++)
        n += m->v[(size_t)y * m->width + x] < 1.0f;
    return n;
}

/* The result cut to the area every frame covers, edge by edge. */
PIPE_IMAGE *crop_common(PIPE_IMAGE *img, const STACK_PLANE *m)
{
    unsigned x0 = 0, y0 = 0, x1 = m->width, y1 = m->height;
    while (x0 < x1 && y0 < y1) {
        // Removes the edge with the most uncovered pixels and counts again. If the left column is
        // wholly uncovered and the top row misses just their shared corner, the left column goes
        // first and the top row then needs no cut. On a tie the order is top, bottom, left, right.
        const size_t c[4] = {uncovered_row(m, y0, x0, x1), uncovered_row(m, y1 - 1, x0, x1),
                             uncovered_column(m, x0, y0, y1), uncovered_column(m, x1 - 1, y0, y1)};
        int worst = 0;
        for (int k = 1; k < 4; k++)
            if (c[k] > c[worst])
                worst = k;
        if (c[worst] == 0)
            break;
        if (worst == 0)
            y0++;
        else if (worst == 1)
            y1--;
        else if (worst == 2)
            x0++;
        else
            x1--;
    }
    if (x0 >= x1 || y0 >= y1 || (x1 - x0 == m->width && y1 - y0 == m->height))
        return img;
    PIPE_IMAGE *cut = pipe_image_new_uninit(x1 - x0, y1 - y0);
    if (!cut)
        return img;
    for (unsigned y = y0; y < y1; y++)
        memcpy(cut->rgb + (size_t)(y - y0) * cut->width * 3, img->rgb + ((size_t)y * img->width + x0) * 3,
               (size_t)cut->width * 3 * sizeof(float));
    memcpy(cut->wb_applied, img->wb_applied, sizeof cut->wb_applied);
    pipe_image_free(&img);
    return cut;
}

// DMap needs two passes, the first to find the sharpest frame per pixel, the second to blend once
// the index is smoothed. Frames are read and warped again instead of being held in memory.
// Cancelling is checked before each frame.
int run_passes(Focus &F, STACK_SOURCE *source, const STACK_XFORM *xf, int *cancel, int *progress)
{
    const int passes = F.method == STACK_FOCUS_DMAP ? 2 : 1;
    size_t visits = 0;
    for (int pass = 0; pass < passes; pass++) {
        if (pass == 1) {
            int code = smooth_index(F);
            if (code != STACK_OK)
                return code;
        }
        for (size_t f = 0; f < F.n; f++) {
            if (stack_cancelled(cancel))
                return STACK_ESTOPPED;
            int code = visit(F, source, xf, f, pass);
            if (code != STACK_OK)
                return code;
            visits++;
            // Alignment has used the first 300 of 1000 steps. Two passes over 10 frames add 35 a
            // visit.
            stack_set_progress(progress, (int)(300 + visits * 700 / ((size_t)passes * F.n)));
        }
    }
    return STACK_OK;
}

// The order is fixed: alignment chooses the reference, the reference gives the size, and set_up
// needs both. On failure F keeps its parts for the caller to free, and neither frames nor result
// has been written.
int focus_run(Focus &F, STACK_SOURCE *source, STACK_XFORM *xf, int *cancel, int *progress, STACK_FRAME *frames,
              PIPE_IMAGE **result)
{
    // Progress is withheld here because alignment would report up to 1000 by itself and the bar
    // would then jump back to 300.
    int code = stack_focus_align(source, &F.o, cancel, nullptr, xf, &F.r);
    if (code != STACK_OK)
        return code;
    stack_set_progress(progress, 300);
    // The reference stays loaded to the end: assemble takes its colours where no frame counted,
    // and its white balance.
    if ((code = stack_source_read_with(source, F.r, &F.ref, &F.ref_raw)) != STACK_OK)
        return code;
    if (F.ref->width == 0 || F.ref->height == 0)
        return STACK_EDECODE;
    if ((code = set_up(F)) != STACK_OK)
        return code;
    if ((code = run_passes(F, source, xf, cancel, progress)) != STACK_OK)
        return code;
    PIPE_IMAGE *out = assemble(F);
    if (!out)
        return STACK_EMEMORY;
    if (F.o.crop)
        out = crop_common(out, F.common);
    if (frames)
        for (size_t f = 0; f < F.n; f++) {
            // Movement is reported at the picture's centre, because the transform's own shift
            // applies at the corner and mixes in rotation and scale. The angle in degrees comes
            // from sine and cosine times the same scale, which cancels.
            const double cx = F.W * 0.5, cy = F.H * 0.5;
            double X, Y;
            stack_xform_apply(&xf[f], cx, cy, &X, &Y);
            frames[f].placed = 1;
            frames[f].dx = (float)(X - cx);
            frames[f].dy = (float)(Y - cy);
            frames[f].angle = (float)(atan2(xf[f].c, xf[f].a) * 180.0 / M_PI);
        }
    *result = out;
    return STACK_OK;
}

} // namespace

// Owns the working record and the transforms, and frees both whatever focus_run returns. The
// caller receives the image and, if asked for, the reference's raw image.
extern "C" int stack_focus(STACK_SOURCE *source, const STACK_OPTIONS *opts, int *cancel, int *progress,
                           STACK_FRAME *frames, size_t *stacked, PIPE_IMAGE **out_image, RAW_IMAGE **out_raw)
{
    // Comes before the argument checks, so that an early return does not leave old values in the
    // outputs.
    stack_clear_outputs(out_image, out_raw, stacked);
    const size_t n = source ? stack_source_count(source) : 0;
    if (!out_image || n == 0)
        return STACK_EARG;
    Focus F;
    working_options(opts, &F.o);
    F.n = n;
    F.method = F.o.focus_method;
    STACK_XFORM *xf;
    ORV_CALLOC(xf, n, STACK_XFORM);
    if (!xf)
        return STACK_EMEMORY;
    PIPE_IMAGE *result = nullptr;
    const int code = focus_run(F, source, xf, cancel, progress, frames, &result);
    free(xf);
    if (code == STACK_OK) {
        orv_log(LOG_INFO, "stack: focus, %zu frames, method %d, %ux%u", n, F.method, result->width, result->height);
        if (stacked)
            *stacked = n;
        *out_image = result;
        if (out_raw) {
            *out_raw = F.ref_raw;
            // The raw image now belongs to the caller; without this focus_free would release it as
            // well.
            F.ref_raw = nullptr;
        }
    }
    focus_free(F);
    return code;
}
