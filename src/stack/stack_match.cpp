/* Pyramid matching and affine transforms. The full search runs only at the
   coarsest usable level; each finer level checks the 5 x 5 shifts around
   twice the shift found above it. Large searches are offered to the OpenCL
   device, whose answer must equal the processor scan's. */
#include "stack/stack_match.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "accel/accel.h"
#include "orv_log.h"

namespace {

// Finds how far a window of the reference has moved in a frame, and provides the affine arithmetic
// for alignments. stack_match takes two pyramids, picks a starting level and runs scan once per
// level, each result centring the next search, then refines the level-0 shift with vertex. scan
// scores candidates with ncc or hands the level to scan_offloaded, and both keep the first best in
// the same order. The two pyramids must have level-0 planes of equal size. The transform functions
// stand apart from the search and share no state with it.
inline int64_t clamp_to(int64_t i, uint32_t n)
{
    return i < 0 ? 0 : i >= (int64_t)n ? (int64_t)n - 1 : i;
}

/* Correlation of A's w x h window at (x0, y0) with B shifted by (dx, dy),
   B's coordinates clamped to its edge. */
double ncc(const STACK_PLANE *A, const STACK_PLANE *B, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int dx,
           int dy)
{
    // Five running sums give the correlation in one pass, with no separate pass for the means. For
    // a = 1, 2, 3 and b = 2, 4, 6 the variance terms are 14 - 12 = 2 and 56 - 48 = 8, the
    // covariance term is 28 - 24 = 4, and 4 / sqrt(16) = 1.
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (uint32_t j = 0; j < h; j++) {
        // The reference side is not clamped, so the caller must keep the window inside A.
        const float *ra = A->v + (size_t)(y0 + j) * A->width + x0;
        const float *rb = B->v + (size_t)clamp_to((int64_t)y0 + j + dy, B->height) * B->width;
        const int64_t bx = (int64_t)x0 + dx;
        for (uint32_t i = 0; i < w; i++) {
            double a = ra[i], b = rb[clamp_to(bx + i, B->width)];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    }
    const double n = (double)w * h;
    const double var_a = saa - sa * sa / n;
    // A window with practically no variation has no defined correlation. The limit scales with the
    // signal's energy, and the score of 0 avoids dividing by zero.
    if (var_a <= 1e-12 * (saa + 1e-30))
        return 0.0;
    const double var_b = sbb - sb * sb / n;
    if (var_b <= 1e-12 * (sbb + 1e-30))
        return 0.0;
    return (sab - sa * sb / n) / sqrt(var_a * var_b);
}

/* One level's search window and its candidate square. */
struct Level {
    const STACK_PLANE *ref;
    const STACK_PLANE *frame;
    uint32_t x, y, w, h;
    int cx, cy, R;
};

/* Scores of every candidate from the device, in scan order; false when it
   declined or the buffers could not be had. */
bool scan_offloaded(const Level &l, int *best_dx, int *best_dy, double *best_score)
{
    const uint32_t side = (uint32_t)(2 * l.R + 1);
    // The frame window is wider by R on every side, so it holds the pixels of every candidate
    // shift. Edge clamping happens while it is filled, just as ncc would do it.
    const uint32_t fw = l.w + 2 * (uint32_t)l.R, fh = l.h + 2 * (uint32_t)l.R;
    float *ref_window = (float *)malloc((size_t)l.w * l.h * sizeof(float));
    float *frame_window = (float *)malloc((size_t)fw * fh * sizeof(float));
    double *scores = (double *)malloc((size_t)side * side * sizeof(double));
    bool done = false;
    if (ref_window && frame_window && scores) {
        for (uint32_t j = 0; j < l.h; j++)
            memcpy(ref_window + (size_t)j * l.w, l.ref->v + (size_t)(l.y + j) * l.ref->width + l.x,
                   l.w * sizeof(float));
        for (uint32_t j = 0; j < fh; j++) {
            const float *row =
                l.frame->v + (size_t)clamp_to((int64_t)l.y + l.cy - l.R + j, l.frame->height) * l.frame->width;
            for (uint32_t i = 0; i < fw; i++)
                frame_window[(size_t)j * fw + i] = row[clamp_to((int64_t)l.x + l.cx - l.R + i, l.frame->width)];
        }
        if (accel_stack_ncc(ref_window, frame_window, l.w, l.h, (uint32_t)l.R, scores) == 0) {
            double best = -2.0;
            // Scores lie row by row with dx running fastest. With R = 2, cx = 6 and cy = 0, index
            // 13 is column 3 of row 2, which is dx = 7 and dy = 0.
            for (uint32_t k = 0; k < side * side; k++)
                if (scores[k] > best) {
                    best = scores[k];
                    *best_dx = l.cx - l.R + (int)(k % side);
                    *best_dy = l.cy - l.R + (int)(k / side);
                }
            *best_score = best;
            done = true;
        }
    }
    free(ref_window);
    free(frame_window);
    free(scores);
    return done;
}

/* The best candidate of a level: the first strict maximum in scan order. */
void scan(const Level &l, int *best_dx, int *best_dy, double *best_score)
{
    const uint64_t side = (uint64_t)(2 * l.R + 1);
    // The product counts the pixel pairs to visit. A 5 x 5 search of a 64 x 64 window is 102400
    // and stays here; the same search of a 256 x 256 window is 1638400 and may be offloaded. When
    // that fails, the loop below does the whole search.
    if (side * side * l.w * l.h > 0xFFFFFu && accel_backend() == 1 &&
        scan_offloaded(l, best_dx, best_dy, best_score))
        return;
    // Lower than any correlation, so the first real score replaces it.
    double best = -2.0;
    *best_dx = l.cx - l.R;
    *best_dy = l.cy - l.R;
    for (int dy = l.cy - l.R; dy <= l.cy + l.R; dy++)
        for (int dx = l.cx - l.R; dx <= l.cx + l.R; dx++) {
            double s = ncc(l.ref, l.frame, l.x, l.y, l.w, l.h, dx, dy);
            if (s > best) {
                best = s;
                *best_dx = dx;
                *best_dy = dy;
            }
        }
    *best_score = best;
}

/* Half-way cases away from zero. */
int round_away(double v)
{
    return (int)(v < 0.0 ? -floor(-v + 0.5) : floor(v + 0.5));
}

/* Parabola vertex through three scores, at most half a pixel away. */
double vertex(double below, double centre, double above)
{
    const double c = below - 2.0 * centre + above;
    // Without a downward curve there is no peak to locate, so the whole-pixel shift stands.
    if (c >= 0.0)
        return 0.0;
    // Scores 0.8, 0.9, 0.86 give c = -0.14 and an offset of about 0.21 towards the higher
    // neighbour. The limit below matters when a neighbour beats the centre, as can happen when the
    // best shift lies on the border of the searched square.
    double offset = (below - above) * 0.5 / c;
    return offset < -0.5 ? -0.5 : offset > 0.5 ? 0.5 : offset;
}

} // namespace

extern "C" STACK_PYRAMID *stack_pyramid_new(const STACK_PLANE *plane, int levels)
{
    ORV_ASSERT(plane, nullptr);
    if (levels < 1 || levels > STACK_PYRAMID_LEVELS)
        return nullptr;
    STACK_PYRAMID *pyr = nullptr;
    ORV_CALLOC(pyr, 1, STACK_PYRAMID);
    ORV_ASSERT(pyr, nullptr);
    pyr->level[0] = stack_plane_new(plane->width, plane->height);
    if (!pyr->level[0]) {
        free(pyr);
        return nullptr;
    }
    memcpy(pyr->level[0]->v, plane->v, (size_t)plane->width * plane->height * sizeof(float));
    pyr->levels = 1;
    while (pyr->levels < levels) {
        const STACK_PLANE *last = pyr->level[pyr->levels - 1];
        // Tests the level about to be halved, so a 64 x 64 plane gives sides 64, 32, 16 and 8 and
        // then stops. The result can hold fewer levels than asked for.
        if (last->width < 16 || last->height < 16)
            break;
        pyr->level[pyr->levels] = stack_plane_reduce(last, 2);
        // The zeroed allocation leaves unused slots null, so a partly filled pyramid can go
        // through the normal free.
        if (!pyr->level[pyr->levels]) {
            stack_pyramid_free(&pyr);
            return nullptr;
        }
        pyr->levels++;
    }
    return pyr;
}

extern "C" void stack_pyramid_free(STACK_PYRAMID **pyramid)
{
    if (!pyramid || !*pyramid)
        return;
    for (int i = 0; i < STACK_PYRAMID_LEVELS; i++)
        stack_plane_free(&(*pyramid)->level[i]);
    free(*pyramid);
    *pyramid = nullptr;
}

extern "C" int stack_match(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *rect,
                           unsigned radius, float out[3], float guess_x, float guess_y)
{
    if (!ref || !frame || !rect || !out || radius == 0 || ref->levels < 1 || frame->levels < 1)
        return -1;
    const STACK_PLANE *r0 = ref->level[0], *f0 = frame->level[0];
    if (!r0 || !f0 || r0->width != f0->width || r0->height != f0->height)
        return -1;
    const uint32_t x = rect->x, y = rect->y, w = rect->w, h = rect->h;
    // The order matters: x and y are known to be inside the plane before the unsigned
    // subtractions, which would otherwise wrap.
    if (w < 8 || h < 8 || x >= r0->width || y >= r0->height || r0->width - x < w || r0->height - y < h)
        return -1;

    const int usable = (ref->levels < frame->levels ? ref->levels : frame->levels) - 1;
    int top = 0;
    // Goes coarser while the radius there is still at least 2 and the window at least 8 a side.
    // Radius 42 and a 64 x 64 window stop at level 3, given enough levels, since level 4 would
    // leave a window of 4.
    while (top < usable && (radius >> (top + 1)) >= 2 && (w >> (top + 1)) >= 8 && (h >> (top + 1)) >= 8)
        top++;

    Level l{};
    // Rounded up so that the coarse search covers the full radius: 42 at level 3 gives 6, hence
    // 169 candidates instead of the 7225 of a full search at level 0.
    l.R = (int)((radius + (1u << top) - 1) >> top);
    l.cx = round_away(guess_x / (double)(1u << top));
    l.cy = round_away(guess_y / (double)(1u << top));
    int dx = 0, dy = 0;
    double score = 0.0;
    for (int level = top; level >= 0; level--) {
        l.ref = ref->level[level];
        l.frame = frame->level[level];
        l.x = x >> level;
        l.y = y >> level;
        // Cut to what is left of the plane, because ncc reads the reference without clamping.
        l.w = (w >> level) < l.ref->width - l.x ? (w >> level) : l.ref->width - l.x;
        l.h = (h >> level) < l.ref->height - l.y ? (h >> level) : l.ref->height - l.y;
        if (level < top) {
            l.cx = 2 * dx;
            l.cy = 2 * dy;
            l.R = 2;
        }
        scan(l, &dx, &dy, &score);
    }

    /* Sub-pixel refinement always on the processor, at level 0. */
    const double ox = vertex(ncc(r0, f0, x, y, w, h, dx - 1, dy), score, ncc(r0, f0, x, y, w, h, dx + 1, dy));
    const double oy = vertex(ncc(r0, f0, x, y, w, h, dx, dy - 1), score, ncc(r0, f0, x, y, w, h, dx, dy + 1));
    out[0] = (float)(dx + ox);
    out[1] = (float)(dy + oy);
    out[2] = (float)score;
    return 0;
}

extern "C" void stack_xform_identity(STACK_XFORM *x)
{
    ORV_ASSERT_VOID(x);
    *x = STACK_XFORM{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
}

extern "C" void stack_xform_compose(const STACK_XFORM *outer, const STACK_XFORM *inner, STACK_XFORM *out)
{
    ORV_ASSERT_VOID(outer && inner && out);
    // Copies are taken first because out may be one of the inputs, whose fields would otherwise
    // change halfway through.
    const STACK_XFORM O = *outer, I = *inner;
    out->a = O.a * I.a + O.b * I.c;
    out->b = O.a * I.b + O.b * I.d;
    out->c = O.c * I.a + O.d * I.c;
    out->d = O.c * I.b + O.d * I.d;
    out->tx = O.a * I.tx + O.b * I.ty + O.tx;
    out->ty = O.c * I.tx + O.d * I.ty + O.ty;
}

extern "C" int stack_xform_invert(const STACK_XFORM *x, STACK_XFORM *out)
{
    ORV_ASSERT(x && out, -1);
    const double det = x->a * x->d - x->b * x->c;
    if (fabs(det) < 1e-12)
        return -1;
    const STACK_XFORM X = *x;
    out->a = X.d / det;
    out->b = -X.b / det;
    out->c = -X.c / det;
    out->d = X.a / det;
    // The inverse matrix applied to the negated shift. Scaling by 2 with tx = 6 has det 4 and
    // inverts to a scale of 0.5 with tx = -3, so 10 goes to 26 and back to 10.
    out->tx = -(X.d * X.tx - X.b * X.ty) / det;
    out->ty = -(X.a * X.ty - X.c * X.tx) / det;
    return 0;
}

// The result is neither rounded nor limited, so a reference position near the edge can land
// outside the frame.
extern "C" void stack_xform_apply(const STACK_XFORM *x, double px, double py, double *fx, double *fy)
{
    ORV_ASSERT_VOID(x && fx && fy);
    const double X = x->a * px + x->b * py + x->tx;
    const double Y = x->c * px + x->d * py + x->ty;
    *fx = X;
    *fy = Y;
}
