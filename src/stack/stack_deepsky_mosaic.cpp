/* Deep-sky mosaics (frames chained to the reference through each other)
   and comets (maps shifted so that the comet stays still). */
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "stack/stack_combine.h"
#include "stack/stack_deepsky_frames.h"
#include "stack/stack_deepsky_pass.h"
#include "stack/stack_measure.h"
#include "stack/stack_warp.h"

namespace {

const double MATCH_TOLERANCE = 3.0;
// A link with fewer star pairs than this is not trusted; the frame waits for another anchor or is
// left out.
const size_t SHARED_STARS = 12;
// Canvas area in units of one input frame, so the limit grows with the frame size.
const double CANVAS_FRAMES = 25.0;
const double COMET_SIGMAS = 8.0;
const double COMET_MOVE = 3.0;

/* The best match of frame q on the placed frame k: whole lists, then every
   pair of halves with more than 5 stars. */
size_t best_link(const DS_FRAME *k, const DS_FRAME *q, unsigned W, unsigned H, STACK_XFORM *T)
{
    // m is the pair count to beat. It stays 0 when nothing matches, and T then holds no usable
    // transform, so callers must look at the count first.
    size_t m = 0, pairs = 0;
    if (stack_stars_match(&k->stars, &q->stars, T, &pairs, MATCH_TOLERANCE) == 0)
        m = pairs;
    STACK_STAR_LIST hk[4], hq[4];
    // Zeroed because the filling loop may stop early, while the frees at the end run over all
    // eight lists.
    memset(hk, 0, sizeof hk);
    memset(hq, 0, sizeof hq);
    bool halves = true;
    // One failed allocation gives up on the halves altogether; the match of the whole lists still
    // counts.
    for (int h = 0; h < 4 && halves; h++)
        halves = half_stars(&k->stars, h, W, H, &hk[h]) == 0 && half_stars(&q->stars, h, W, H, &hq[h]) == 0;
    // Frames that overlap only along one side share few of their stars, and the others get in the
    // way of a match. The right half of k against the left half of q, for example, holds mostly
    // shared ones. The side of the overlap is unknown, so all sixteen pairs are tried.
    for (int a = 0; a < 4 && halves; a++)
        for (int b = 0; b < 4; b++) {
            STACK_XFORM t;
            if (hk[a].count <= 5 || hq[b].count <= 5)
                continue;
            // On a tie the earlier result stays, so the whole lists win over halves that give no
            // more pairs.
            if (stack_stars_match(&hk[a], &hq[b], &t, &pairs, MATCH_TOLERANCE) == 0 && pairs > m) {
                m = pairs;
                *T = t;
            }
        }
    for (int h = 0; h < 4; h++) {
        stack_stars_free(&hk[h]);
        stack_stars_free(&hq[h]);
    }
    return m;
}

/* A developed frame resampled onto the reference, as a blurred luma plane
   with NaN where the frame does not reach. */
STACK_PLANE *comet_plane(STACK_SOURCE *source, const STACK_CALIB *calib, size_t index, const STACK_MAP *map,
                         unsigned width, unsigned height)
{
    PIPE_IMAGE *frame = nullptr;
    if (develop(source, index, calib, &frame, nullptr) != 0)
        return nullptr;
    STACK_PLANE *coverage = nullptr;
    PIPE_IMAGE *warped = stack_warp_map(frame, map, 0, width, height, &coverage);
    pipe_image_free(&frame);
    STACK_PLANE *luma = warped && coverage ? stack_luma(warped) : nullptr;
    pipe_image_free(&warped);
    // The blur comes before the NaNs are set; a NaN within its reach would spread into good pixels
    // along the frame's edge.
    if (luma && stack_plane_blur(luma, 3) != 0)
        stack_plane_free(&luma);
    // NaN survives the later subtraction, so a pixel missing from either plane drops out of
    // diff_peaks instead of passing for a change in light.
    if (luma)
        for (size_t i = 0; i < (size_t)width * height; i++)
            if (coverage->v[i] < 0.999f)
                luma->v[i] = NAN;
    stack_plane_free(&coverage);
    return luma;
}

} // namespace

// Halves 0 and 1 are left and right, 2 and 3 top and bottom. The middle line belongs to the right
// and bottom ones: at a width of 6000, x = 3000 falls in half 1. The caller frees the new star
// array.
int half_stars(const STACK_STAR_LIST *list, int half, unsigned width, unsigned height, STACK_STAR_LIST *out)
{
    *out = *list;
    out->count = 0;
    // No half can exceed the whole list. At least one entry is asked for, so null means out of
    // memory even when the list is empty.
    ORV_CALLOC(out->star, list->count ? list->count : 1, STACK_STAR);
    if (!out->star)
        return -1;
    for (size_t i = 0; i < list->count; i++) {
        const STACK_STAR &s = list->star[i];
        const bool in = half == 0   ? s.x < width / 2.0
                        : half == 1 ? s.x >= width / 2.0
                        : half == 2 ? s.y < height / 2.0
                                    : s.y >= height / 2.0;
        if (in)
            out->star[out->count++] = s;
    }
    return 0;
}

// Grows outward from the reference: a frame is placed through whichever placed frame shares the
// most stars with it, and is not moved again afterwards. Frames of weight 0 are neither placed nor
// used as anchors, except the reference, which counts as placed from the start.
void register_mosaic(DS_FRAME *info, size_t n, size_t ref, unsigned W, unsigned H)
{
    for (size_t j = 0; j < n; j++) {
        stack_xform_identity(&info[j].xform);
        stack_map_from_xform(&info[j].xform, W, H, &info[j].map);
        info[j].placed = j == ref;
    }
    // A frame may only become reachable once another is placed. If frame 2 overlaps only frame 3,
    // and frame 3 overlaps the reference, the first round places 3 and the second places 2. The
    // loop ends after a round that places nothing.
    for (bool placed_any = true; placed_any;) {
        placed_any = false;
        for (size_t q = 0; q < n; q++) {
            if (info[q].placed || info[q].weight <= 0)
                continue;
            size_t best = 0, anchor = 0;
            STACK_XFORM best_t;
            for (size_t k = 0; k < n; k++) {
                if (k == q || !info[k].placed)
                    continue;
                STACK_XFORM T;
                const size_t m = best_link(&info[k], &info[q], W, H, &T);
                if (m > best) {
                    best = m;
                    anchor = k;
                    best_t = T;
                }
            }
            if (best >= SHARED_STARS) {
                // The anchor's transform leads from the reference to the anchor, and best_t from
                // there to q; chained, they lead from the reference straight to q. Small errors of
                // the links add up along a long chain.
                stack_xform_compose(&best_t, &info[anchor].xform, &info[q].xform);
                info[q].placed = 1;
                placed_any = true;
                orv_log(LOG_NOTICE, "deep-sky mosaic: frame %zu placed through frame %zu by %zu stars", q + 1,
                        anchor + 1, best);
            }
        }
    }
    for (size_t j = 0; j < n; j++) {
        if (info[j].weight > 0 && !info[j].placed) {
            orv_log(LOG_WARNING, "deep-sky mosaic: frame %zu left out: it shares %zu stars with no frame placed", j + 1,
                    SHARED_STARS);
            // Weight 0 is the mark for a frame left out; without it the frame would be stacked at
            // the identity transform, in the wrong place.
            info[j].weight = 0;
        }
        stack_map_from_xform(&info[j].xform, W, H, &info[j].map);
    }
}

int mosaic_canvas(const DS_FRAME *info, const size_t *order, size_t u, unsigned W, unsigned H,
                  const STACK_MAP *maps_in, STACK_MAP *maps, unsigned *cw, unsigned *ch)
{
    // The bounds start as the reference's own rectangle, so the canvas always holds it whole.
    double lx = 0, ly = 0, hx = W - 1.0, hy = H - 1.0;
    for (size_t e = 0; e < u; e++) {
        // The transforms lead from the reference to a frame, so the inverse is needed to bring a
        // frame's corners into reference coordinates.
        STACK_XFORM inv;
        if (stack_xform_invert(&info[order[e]].xform, &inv) != 0)
            return STACK_ESIZE;
        const double corners[4][2] = {{0, 0}, {W - 1.0, 0}, {0, H - 1.0}, {W - 1.0, H - 1.0}};
        for (const auto &c : corners) {
            double x, y;
            stack_xform_apply(&inv, c[0], c[1], &x, &y);
            lx = std::min(lx, x);
            ly = std::min(ly, y);
            hx = std::max(hx, x);
            hy = std::max(hy, y);
        }
    }
    // Pixel positions are whole numbers and both ends count. With lx = -120.4 and hx = 6010.7, x0
    // is -121 and the width is 6010 + 121 + 1 = 6132.
    const double x0 = floor(lx), y0 = floor(ly);
    const double width = floor(hx) - x0 + 1, height = floor(hy) - y0 + 1;
    const double frames = width * height / ((double)W * H);
    // Tested in double, before the casts to unsigned, so a wild transform cannot give an
    // overflowing size that looks small.
    if (frames > CANVAS_FRAMES) {
        orv_log(LOG_ERR, "deep-sky mosaic: the canvas would hold %.0f frames; a match must have gone wrong", frames);
        return STACK_ESIZE;
    }
    *cw = (unsigned)width;
    *ch = (unsigned)height;
    // Canvas pixel 0,0 stands for reference position x0,y0, hence the shift of each map by that
    // corner.
    for (size_t e = 0; e < u; e++)
        if (stack_map_shift(&maps_in[e], *cw, *ch, &maps[e], x0, y0) != 0)
            return STACK_EALIGN;
    orv_log(LOG_NOTICE, "deep-sky mosaic: %zu frames on a canvas of %ux%u, the reference at %ld,%ld", u, *cw, *ch,
            (long)-x0, (long)-y0);
    return STACK_OK;
}

// Finds the extremes of a - b and the noise to judge them by. The peaks are sought in every pixel,
// but the median and deviation come from a sample. above and below are measured from the median,
// so below is normally negative. Returns -1 when out of memory or with fewer than 16 samples.
int diff_peaks(const float *a, const float *b, size_t n, unsigned width, double max_at[2], double min_at[2],
               double *sigma, double *above, double *below)
{
    // For 24,000,000 pixels the step is 120 and about 200,000 values are sampled.
    const size_t step = n <= 200000 ? 1 : n / 200000;
    float *sample;
    ORV_CALLOC(sample, n / step + 1, float);
    if (!sample)
        return -1;
    size_t count = 0, hi = 0, lo = 0;
    double top = -INFINITY, bottom = INFINITY;
    for (size_t i = 0; i < n; i++) {
        const float d = a[i] - b[i];
        if (std::isnan(d))
            continue;
        if (d > top) {
            top = d;
            hi = i;
        }
        if (d < bottom) {
            bottom = d;
            lo = i;
        }
        if (i % step == 0)
            sample[count++] = d;
    }
    if (count < 16) {
        free(sample);
        return -1;
    }
    const float m = stack_median(sample, count);
    for (size_t i = 0; i < count; i++)
        sample[i] = fabsf(sample[i] - m);
    *sigma = 1.4826 * stack_median(sample, count);
    free(sample);
    *above = top - m;
    *below = bottom - m;
    max_at[0] = (double)(hi % width);
    max_at[1] = (double)(hi / width);
    min_at[0] = (double)(lo % width);
    min_at[1] = (double)(lo / width);
    return 0;
}

// Refines a whole-pixel peak to a fraction of a pixel, as the centroid of what rises above half
// the peak in a 19 x 19 window. sign is 1 for a maximum of a - b and -1 for a minimum. NaN pixels
// fail the w > 0 test, and with no weight the point stays as it was.
void peak_centre(const float *a, const float *b, unsigned width, unsigned height, double point[2], int sign)
{
    const long px = (long)point[0], py = (long)point[1];
    const double peak = sign * ((double)a[(size_t)py * width + px] - b[(size_t)py * width + px]);
    double sw = 0, sx = 0, sy = 0;
    for (long y = py - 9; y <= py + 9; y++)
        for (long x = px - 9; x <= px + 9; x++) {
            if (x < 0 || y < 0 || x >= (long)width || y >= (long)height)
                continue;
            const size_t i = (size_t)y * width + x;
            const double w = sign * ((double)a[i] - b[i]) - 0.5 * peak;
            if (w > 0) {
                sw += w;
                sx += x * w;
                sy += y * w;
            }
        }
    if (sw > 0) {
        point[0] = sx / sw;
        point[1] = sy / sw;
    }
}

// In the first light minus the last, fixed stars cancel and the comet leaves a maximum where it
// was and a minimum where it went. Those two points and the time between give its speed, which a
// middle light then confirms. order must hold at least one entry.
int find_comet(STACK_SOURCE *source, const STACK_CALIB *calib, const DS_FRAME *info, const size_t *order, size_t u,
               unsigned W, unsigned H, const STACK_MAP *maps, STACK_MAP *comet_maps)
{
    size_t first = 0, last = 0;
    for (size_t e = 1; e < u; e++) {
        if (info[order[e]].time < info[order[first]].time)
            first = e;
        if (info[order[e]].time > info[order[last]].time)
            last = e;
    }
    const double t1 = info[order[first]].time, T = info[order[last]].time - t1;
    if (T <= 0) {
        orv_log(LOG_ERR, "deep-sky comet: the lights were all taken at one time");
        return STACK_ENOCOMET;
    }
    // Stays -1 with only two lights; the track is then accepted without the check on a middle one.
    long middle = -1;
    const double mid_time = t1 + T / 2;
    for (size_t e = 0; e < u; e++)
        if (e != first && e != last &&
            (middle < 0 || fabs(info[order[e]].time - mid_time) < fabs(info[order[middle]].time - mid_time)))
            middle = (long)e;
    STACK_PLANE *A = comet_plane(source, calib, order[first], &info[order[first]].map, W, H);
    STACK_PLANE *B = A ? comet_plane(source, calib, order[last], &info[order[last]].map, W, H) : nullptr;
    STACK_PLANE *M = nullptr;
    int code = STACK_OK;
    double p1[2], p2[2], sigma = 0, above = 0, below = 0, vx = 0, vy = 0;
    if (!A || !B) {
        code = STACK_EMEMORY;
    } else if (diff_peaks(A->v, B->v, (size_t)W * H, W, p1, p2, &sigma, &above, &below) != 0) {
        code = STACK_EMEMORY;
    } else if (sigma <= 0 || above < COMET_SIGMAS * sigma || below > -COMET_SIGMAS * sigma) {
        orv_log(LOG_ERR, "deep-sky comet: nothing moved between the first light and the last; %.1f and %.1f deviations",
                sigma > 0 ? above / sigma : 0.0, sigma > 0 ? below / sigma : 0.0);
        code = STACK_ENOCOMET;
    } else {
        peak_centre(A->v, B->v, W, H, p1, 1);
        peak_centre(A->v, B->v, W, H, p2, -1);
        const double moved = hypot(p2[0] - p1[0], p2[1] - p1[1]);
        if (moved < COMET_MOVE) {
            orv_log(LOG_ERR, "deep-sky comet: it moved %.1f pixels over the night; the stack on the stars holds it",
                    moved);
            code = STACK_ENOCOMET;
        }
        vx = (p2[0] - p1[0]) / T;
        vy = (p2[1] - p1[1]) / T;
    }
    if (code == STACK_OK && middle >= 0) {
        // A comet moving 36 pixels in 3600 s has a speed of 0.01; a light 1800 s after the first
        // should show it 18 pixels along.
        const double dt = info[order[middle]].time - t1;
        const long x = lround(p1[0] + vx * dt), y = lround(p1[1] + vy * dt);
        double q1[2], q2[2], ms = 0, ma, mb;
        M = comet_plane(source, calib, order[middle], &info[order[middle]].map, W, H);
        // Only the deviation ms is used from this call; the peaks are ignored, since the predicted
        // point is what gets tested.
        if (!M || diff_peaks(M->v, A->v, (size_t)W * H, W, q1, q2, &ms, &ma, &mb) != 0) {
            code = STACK_EMEMORY;
        } else if (x < 0 || y < 0 || x >= (long)W || y >= (long)H) {
            orv_log(LOG_ERR, "deep-sky comet: the track leaves the frame");
            code = STACK_ENOCOMET;
        } else {
            // Subtracting the first light removes a star that happens to lie on the track, so only
            // something newly arrived passes.
            const float d = M->v[(size_t)y * W + x] - A->v[(size_t)y * W + x];
            if (std::isnan(d) || d < COMET_SIGMAS * ms) {
                orv_log(LOG_ERR,
                        "deep-sky comet: the light between the first and the last has nothing where the track goes");
                code = STACK_ENOCOMET;
            }
        }
    }
    stack_plane_free(&A);
    stack_plane_free(&B);
    stack_plane_free(&M);
    if (code != STACK_OK)
        return code;
    orv_log(LOG_NOTICE, "deep-sky comet: from %.1f,%.1f to %.1f,%.1f over %.0f s", p1[0], p1[1], p2[0], p2[1], T);
    // The comet is held where it stood in the first entry of order. Lights taken earlier have a
    // negative dt and shift the other way.
    const double t_ref = info[order[0]].time;
    for (size_t e = 0; e < u; e++) {
        const double dt = info[order[e]].time - t_ref;
        if (stack_map_shift(&maps[e], W, H, &comet_maps[e], vx * dt, vy * dt) != 0)
            return STACK_EALIGN;
    }
    return STACK_OK;
}
