/* Frame order, measured exposure and alignment of an HDR bracket. */
#include "hdr/hdr_align.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "hdr/hdr_merge.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

const double TIE = 1e-9;

/* Brightest first; equal exposures by name, byte by byte. */
void sort_by_exposure(const float *exposures, const char *const *names, int count, int *sorted)
{
    // Insertion sort of indices; the exposures stay where they are. NaN must be ruled out
    // beforehand, since it compares false with everything. Frames equal in exposure and name keep
    // their given order.
    for (int i = 0; i < count; i++) {
        int j = i;
        while (j > 0) {
            int prev = sorted[j - 1];
            bool after = exposures[prev] < exposures[i] ||
                         (exposures[prev] == exposures[i] && strcmp(names[i], names[prev]) < 0);
            if (!after)
                break;
            sorted[j] = prev;
            j--;
        }
        sorted[j] = i;
    }
}

bool any_unknown(const float *exposures, int count)
{
    for (int i = 0; i < count; i++)
        if (isnan(exposures[i]))
            return true;
    return false;
}

bool names_given(const char *const *names, int count)
{
    for (int i = 0; i < count; i++)
        if (!names[i])
            return false;
    return true;
}

} // namespace

extern "C" int hdr_merge_order(const float *exposures, const char *const *names, int count, int *others)
{
    // Bad input returns 0 and leaves `others` unwritten, so 0 alone does not tell failure from
    // frame 0 being the reference.
    if (!exposures || !names || !others || count < 1 || count > 9 || !names_given(names, count))
        return 0;
    // One unknown exposure makes sorting meaningless, so the given order stands with frame 0 as
    // the reference.
    if (any_unknown(exposures, count)) {
        for (int i = 1; i < count; i++)
            others[i - 1] = i;
        return 0;
    }
    int sorted[9];
    sort_by_exposure(exposures, names, count, sorted);
    // The middle exposure, or the darker of the two middle ones when count is even. Exposures 1,
    // 4, 2 sort to frames 1, 2, 0, so frame 2 is the reference and `others` becomes 1, 0.
    int reference = sorted[count / 2];
    int n = 0;
    for (int i = 0; i < count; i++)
        if (sorted[i] != reference)
            others[n++] = sorted[i];
    return reference;
}

// Lets the caller name the reference. The automatic one then goes back among the others at its
// place by exposure, so they stay brightest first.
extern "C" int choose_order(const float *exposures, const char *const *names, int count, int wanted, int *others)
{
    int automatic = hdr_merge_order(exposures, names, count, others);
    // The same test as in hdr_merge_order, repeated because `others` was not filled in that case
    // and must not be read.
    if (!exposures || !names || !others || count < 1 || count > 9 || !names_given(names, count))
        return automatic;
    // A `wanted` out of range, such as a negative one, means the automatic choice.
    if (wanted < 0 || wanted >= count || wanted == automatic)
        return automatic;
    int rest[9];
    int n = 0;
    for (int i = 0; i < count - 1; i++)
        if (others[i] != wanted)
            rest[n++] = others[i];
    // Comparisons with an unknown (NaN) exposure are false, so such a
    // frame never moves the automatic reference forward.
    int at = n;
    // Finds the first frame that sorts after the automatic reference; with none, `at` stays n and
    // it goes last. For exposures 1, 4, 2 and wanted 0, `others` becomes 1, 2.
    for (int k = 0; k < n; k++) {
        int i = rest[k];
        if (exposures[automatic] > exposures[i] ||
            (exposures[automatic] == exposures[i] && strcmp(names[automatic], names[i]) < 0)) {
            at = k;
            break;
        }
    }
    int m = 0;
    // Runs to n inclusive so that an insertion at the very end still happens; count - 1 entries
    // are written in total.
    for (int k = 0; k <= n; k++) {
        if (k == at)
            others[m++] = automatic;
        if (k < n)
            others[m++] = rest[k];
    }
    return wanted;
}

// Takes the median of the per-sample log2 ratios and refines it with a mean around it. Positive
// stops mean the frame is brighter than the merge's samples. On -1 `stops` is untouched.
extern "C" int measure_exposure(const HDR_MERGE *merge, const PIPE_IMAGE *frame, int shift_x, int shift_y,
                                float *stops)
{
    if (!merge || !frame || !frame->rgb || !stops)
        return -1;
    // Bins of 1/64 stop covering -16 to just under +16: a ratio of 2 gives d = 1 and lands in bin
    // (1 + 16) * 64 = 1088.
    const int BINS = 2048;
    uint32_t counts[BINS] = {};
    double sums[BINS] = {};
    uint64_t total = 0;
    for (uint32_t sy = 0; sy < merge->sample_height; sy++) {
        // Sample n stands for pixel 4n of the reference; the shift leads to the matching pixel of
        // this frame.
        int64_t fy = (int64_t)sy * 4 + shift_y;
        if (fy < 0 || fy >= (int64_t)frame->height)
            continue;
        for (uint32_t sx = 0; sx < merge->sample_width; sx++) {
            size_t s = (size_t)sy * merge->sample_width + sx;
            float top = merge->sample_top[s];
            // Keeps values that are neither near black nor near clipping. Written as a negated
            // range so that NaN is dropped too; the frame's brightest channel passes the same test
            // below.
            if (!(top >= 0.01f && top <= 0.85f))
                continue;
            int64_t fx = (int64_t)sx * 4 + shift_x;
            if (fx < 0 || fx >= (int64_t)frame->width)
                continue;
            const float *p = frame->rgb + ((size_t)fy * frame->width + (size_t)fx) * 3;
            float m = std::max(p[0], std::max(p[1], p[2]));
            if (!(m >= 0.01f && m <= 0.85f))
                continue;
            double lf = hdr_luminance(p), lr = merge->sample_lum[s];
            if (!(lf > 0.0 && lr > 0.0))
                continue;
            double d = log2(lf / lr);
            double at = floor((d + 16.0) * 64.0);
            if (!(at >= 0.0 && at < BINS))
                continue;
            counts[(int)at]++;
            // The exact differences are summed beside the counts, so the final mean is finer than
            // a bin.
            sums[(int)at] += d;
            total++;
        }
    }
    // With fewer than 200 usable pairs the median is not trusted and the measurement fails.
    if (total < 200)
        return -1;
    int median = 0;
    uint64_t running = 0;
    // Stops at the first bin that brings the running count to half the total. That bin cannot be
    // empty, which keeps the divisor of the mean above zero.
    for (; median < BINS; median++) {
        running += counts[median];
        if (running * 2 >= total)
            break;
    }
    double sum = 0.0;
    uint64_t n = 0;
    // Averages at most five bins, about 0.08 stop in all, so outliers from movement or noise stay
    // out of the mean.
    for (int b = std::max(median - 2, 0); b <= std::min(median + 2, BINS - 1); b++) {
        sum += sums[b];
        n += counts[b];
    }
    *stops = (float)(sum / (double)n);
    return 0;
}

/* ---- pyramids ---- */

namespace {

/* Scale that puts the brightest 1 % of the sampled luminances at 1. */
float pyramid_scale(const PIPE_IMAGE *image)
{
    const uint64_t n = (uint64_t)image->width * image->height;
    // Strides so that at most 65536 pixels are looked at: 24 million pixels give a step of 367.
    const uint64_t k = n / 65536 + 1;
    uint32_t bins[1024] = {};
    for (uint64_t i = 0; i < n; i += k) {
        const float *p = image->rgb + i * 3;
        // An invalid pixel, such as those turn_rows writes where the source has no picture.
        if (p[0] < -0.5f)
            continue;
        float v = hdr_luminance(p) * 1023.0f;
        int b = v >= 1023.0f ? 1023 : v > 0.0f ? (int)v : 0;
        bins[b]++;
    }
    const uint64_t positions = n / k;
    uint64_t sum = 0;
    // Counts down from the brightest bin until 1 % of the positions is reached; a stop at bin 512
    // gives a scale of about 2. Bin 0 is left out, which avoids a division by zero, and a picture
    // that dark keeps a scale of 1.
    for (int i = 1023; i >= 1; i--) {
        sum += bins[i];
        if (sum * 100 >= positions)
            return 1023.0f / (float)i;
    }
    return 1.0f;
}

struct GreyJob {
    const PIPE_IMAGE *image;
    float scale;
    uint8_t *out;
};

/* Level 0's grey values, 255 for an invalid pixel; rows are independent. */
void grey_rows(uint64_t first, uint64_t end, void *user)
{
    const GreyJob *job = static_cast<const GreyJob *>(user);
    const uint64_t w = job->image->width;
    for (uint64_t i = first * w; i < end * w; i++) {
        const float *p = job->image->rgb + i * 3;
        if (p[0] < -0.5f) {
            job->out[i] = 255;
            continue;
        }
        float v = hdr_luminance(p) * job->scale;
        // The square root spreads the dark tones, and the top is 254 so that 255 stays free as the
        // invalid mark. NaN fails the comparison and becomes 0.
        job->out[i] = v >= 0.0f ? (uint8_t)(sqrtf(std::min(v, 1.0f)) * 254.0f + 0.5f) : 0;
    }
}

void halve(const HDR_LEVEL *src, HDR_LEVEL *dst)
{
    // Averages blocks of 2 x 2 grey values; an odd last row or column is dropped. One invalid
    // pixel spoils its block, while valid ones average to 254 at most and never look invalid.
    for (uint32_t y = 0; y < dst->height; y++) {
        const uint8_t *a = src->bits + (size_t)(2 * y) * src->width;
        const uint8_t *b = a + src->width;
        uint8_t *o = dst->bits + (size_t)y * dst->width;
        for (uint32_t x = 0; x < dst->width; x++) {
            unsigned p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], s = b[2 * x + 1];
            o[x] = (p == 255 || q == 255 || r == 255 || s == 255) ? 255 : (uint8_t)((p + q + r + s + 2) / 4);
        }
    }
}

void threshold(HDR_LEVEL *level)
{
    // Replaces greys by two bits in place: bit 0 says brighter than the median, bit 1 says more
    // than 4 away from it and so worth comparing. Pixels close to the median would flip with
    // noise.
    const size_t n = (size_t)level->width * level->height;
    uint64_t hist[256] = {};
    for (size_t i = 0; i < n; i++)
        hist[level->bits[i]]++;
    const uint64_t valid = n - hist[255];
    int m = 0;
    uint64_t running = 0;
    for (; m < 254; m++) {
        running += hist[m];
        if (running * 2 >= valid)
            break;
    }
    uint8_t map[256];
    // With a median of 100, grey 97 becomes 0, 103 becomes 1, 90 becomes 2 and 120 becomes 3.
    for (int v = 0; v < 255; v++)
        map[v] = (uint8_t)((v > m ? 1 : 0) + (abs(v - m) > 4 ? 2 : 0));
    // Invalid pixels get neither bit, so disagreement skips them.
    map[255] = 0;
    for (size_t i = 0; i < n; i++)
        level->bits[i] = map[level->bits[i]];
}

} // namespace

// Leaves the pyramid zeroed, so freeing it again does nothing.
extern "C" void pyramid_free(HDR_PYRAMID *pyramid)
{
    if (!pyramid)
        return;
    for (int i = 0; i < HDR_PYRAMID_SLOTS; i++)
        free(pyramid->level[i].bits);
    memset(pyramid, 0, sizeof *pyramid);
}

extern "C" int pyramid_build(const PIPE_IMAGE *image, HDR_PYRAMID *pyramid)
{
    if (!pyramid)
        return -1;
    // Cleared before the first check that can fail, so after -1 the pyramid holds nothing to free.
    memset(pyramid, 0, sizeof *pyramid);
    if (!image || !image->rgb || !image->width || !image->height)
        return -1;
    uint8_t *grey;
    ORV_CALLOC(grey, (size_t)image->width * image->height, uint8_t);
    if (!grey)
        return -1;
    GreyJob job = {image, pyramid_scale(image), grey};
    orv_parallel_for(0, image->height, 64, grey_rows, &job);
    // The pyramid owns the grey buffer from here on.
    pyramid->level[0] = {image->width, image->height, grey};
    pyramid->count = 1;
    for (;;) {
        HDR_LEVEL *last = &pyramid->level[pyramid->count - 1];
        // Halves while both sides exceed 127, so no halved level has a side below 64. A 6000 x
        // 4000 picture ends at 187 x 125, unless the level limit comes first.
        if (!(last->width > 127 && last->height > 127 && pyramid->count < HDR_PYRAMID_LEVELS))
            break;
        HDR_LEVEL *here = &pyramid->level[pyramid->count];
        here->width = last->width / 2;
        here->height = last->height / 2;
        ORV_CALLOC(here->bits, (size_t)here->width * here->height, uint8_t);
        if (!here->bits) {
            pyramid_free(pyramid);
            return -1;
        }
        halve(last, here);
        pyramid->count++;
    }
    // Waits until all levels exist, because halve averages grey values and could not work on the
    // two-bit pictures.
    for (int i = 0; i < pyramid->count; i++)
        threshold(&pyramid->level[i]);
    return 0;
}

// Compares reference pixel (px, py) with frame pixel (px + x, py + y) and returns the share of
// usable pairs that differ, 0 to 1. With nothing to compare it returns 2, worse than any real
// result yet below the 3 the searches start from.
extern "C" double disagreement(const HDR_LEVEL *ref, const HDR_LEVEL *frame, int x, int y)
{
    // The overlap in reference coordinates: two widths of 100 with x = 3 compare columns 0 to 96,
    // with x = -3 columns 3 to 99.
    const int64_t x0 = std::max<int64_t>(0, -x), x1 = std::min<int64_t>(ref->width, (int64_t)frame->width - x);
    const int64_t y0 = std::max<int64_t>(0, -y), y1 = std::min<int64_t>(ref->height, (int64_t)frame->height - y);
    if (x0 >= x1 || y0 >= y1)
        return 2.0;
    uint64_t usable = 0, differ = 0;
    const int64_t len = x1 - x0;
    for (int64_t py = y0; py < y1; py++) {
        const uint8_t *a = ref->bits + py * ref->width + x0;
        const uint8_t *b = frame->bits + (py + y) * frame->width + x0 + x;
        uint32_t u = 0, d = 0;
        for (int64_t i = 0; i < len; i++) {
            // Is 1 when both pixels have bit 1 set and 0 otherwise. Values 3 and 2 count as usable
            // and differing; 3 and 1 are skipped.
            unsigned both = (unsigned)(a[i] & b[i]) >> 1;
            u += both;
            d += both & (unsigned)(a[i] ^ b[i]);
        }
        usable += u;
        differ += d;
    }
    return usable ? (double)differ / (double)usable : 2.0;
}

extern "C" void align_pyramids(const HDR_PYRAMID *ref, const HDR_PYRAMID *frame, int *x, int *y)
{
    // Nine shifts are tried per level around the one carried down, so L levels reach up to 2^L - 1
    // pixels each way: 7 for three, 63 for six. Levels of the same index must have the same scale
    // in both pyramids.
    int cx = 0, cy = 0;
    int levels = std::min(ref->count, frame->count);
    for (int l = levels - 1; l >= 0; l--) {
        int bx = cx, by = cy;
        double best = 3.0;
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                int sx = cx + dx, sy = cy + dy;
                double d = disagreement(&ref->level[l], &frame->level[l], sx, sy);
                // A near tie goes to the smaller shift, so pictures without usable detail end at
                // no shift and not at the first corner tried.
                if (d < best - TIE ||
                    (fabs(d - best) <= TIE && abs(sx) + abs(sy) < abs(bx) + abs(by))) {
                    best = d;
                    bx = sx;
                    by = sy;
                }
            }
        }
        cx = bx;
        cy = by;
        // A pixel here is two pixels on the next finer level; level 0 is already in full-size
        // pixels.
        if (l > 0) {
            cx *= 2;
            cy *= 2;
        }
    }
    *x = cx;
    *y = cy;
}

/* ---- turns ---- */

extern "C" void turn_level(const HDR_LEVEL *level, HDR_LEVEL *out, double cos_a, double sin_a)
{
    // Walks the output and looks up the source pixel under each centre, which leaves no holes. The
    // nearest pixel is taken because two-bit values cannot be blended. out->bits must already have
    // room for the level.
    const double cx = level->width * 0.5, cy = level->height * 0.5;
    out->width = level->width;
    out->height = level->height;
    for (uint32_t y = 0; y < level->height; y++) {
        const double ey = y + 0.5 - cy;
        uint8_t *o = out->bits + (size_t)y * level->width;
        // The turned position of the row's first pixel centre; a step right then adds (cos, sin).
        // The direction matches turn_rows, so an angle found on a level also holds for the full
        // frame.
        double sx = cx - sin_a * ey + cos_a * (0.5 - cx);
        double sy = cy + cos_a * ey + sin_a * (0.5 - cx);
        for (uint32_t x = 0; x < level->width; x++, sx += cos_a, sy += sin_a) {
            double fx = floor(sx), fy = floor(sy);
            // Points outside the level become 0, which disagreement leaves out.
            o[x] = (fx >= 0 && fy >= 0 && fx < level->width && fy < level->height)
                       ? level->bits[(size_t)fy * level->width + (size_t)fx]
                       : 0;
        }
    }
}

namespace {

struct TurnJob {
    const PIPE_IMAGE *src;
    PIPE_IMAGE *dst;
    double cos_a, sin_a;
};

} // namespace

/* Row callback of the full-size turn: each band writes its own rows. */
static void turn_rows(uint64_t first_row, uint64_t end_row, void *user)
{
    const TurnJob *job = static_cast<const TurnJob *>(user);
    const PIPE_IMAGE *src = job->src;
    const uint32_t w = src->width, h = src->height;
    const double cx = w * 0.5, cy = h * 0.5, c = job->cos_a, s = job->sin_a;
    for (uint64_t y = first_row; y < end_row; y++) {
        const double ey = (double)y + 0.5 - cy;
        float *o = job->dst->rgb + y * w * 3;
        for (uint32_t x = 0; x < w; x++, o += 3) {
            const double ex = x + 0.5 - cx;
            // The final 0.5 turns a position measured to pixel centres into an index, so the
            // fractions below weight the four neighbours correctly.
            const double sx = cx + c * ex - s * ey - 0.5, sy = cy + s * ex + c * ey - 0.5;
            const double tx = floor(sx), ty = floor(sy);
            // All four neighbours must exist. Otherwise the pixel gets the negative mark that
            // pyramid_build reads as invalid.
            if (!(tx >= 0 && ty >= 0 && tx + 1 < w && ty + 1 < h)) {
                o[0] = o[1] = o[2] = -1.0f;
                continue;
            }
            const float fx = (float)(sx - tx), fy = (float)(sy - ty);
            const float *p = src->rgb + ((size_t)ty * w + (size_t)tx) * 3;
            const float *q = p + (size_t)w * 3;
            for (int ch = 0; ch < 3; ch++) {
                float top = p[ch] + (p[ch + 3] - p[ch]) * fx;
                float bottom = q[ch] + (q[ch + 3] - q[ch]) * fx;
                o[ch] = top + (bottom - top) * fy;
            }
        }
    }
}

// Returns a new image of the same size that the caller must free, or null. It may start
// uninitialised because turn_rows writes every pixel, either blended or marked.
extern "C" PIPE_IMAGE *hdr_turn_image(const PIPE_IMAGE *image, double degrees)
{
    if (!image || !image->rgb)
        return nullptr;
    PIPE_IMAGE *out = pipe_image_new_uninit(image->width, image->height);
    if (!out)
        return nullptr;
    memcpy(out->wb_applied, image->wb_applied, sizeof out->wb_applied);
    const double a = degrees * M_PI / 180.0;
    TurnJob job = {image, out, cos(a), sin(a)};
    orv_parallel_for(0, image->height, 16, turn_rows, &job);
    return out;
}

namespace {

// `value` is a disagreement, `angle` is in degrees, and the shift is in pixels of the level being
// searched, so it must be rescaled when the level changes.
struct Candidate {
    double value;
    double angle;
    int x, y;
};

/* The tie rule: a smaller turn, then a smaller shift, then the earlier. */
bool better(const Candidate &c, const Candidate &best)
{
    if (c.value < best.value - TIE)
        return true;
    if (fabs(c.value - best.value) > TIE)
        return false;
    if (fabs(c.angle) < fabs(best.angle) - 1e-6)
        return true;
    // The test above has ruled out a clearly smaller turn, so this accepts an equal one with a
    // smaller shift. A full tie returns false and keeps the earlier candidate.
    return fabs(c.angle) <= fabs(best.angle) + 1e-6 && abs(c.x) + abs(c.y) < abs(best.x) + abs(best.y);
}

/* Tries angles around `start` at one level, each compared at the shifts
   within `reach` of the start shift. */
Candidate search_angle(const HDR_LEVEL *ref, const HDR_LEVEL *frame, HDR_LEVEL *scratch, Candidate start,
                       int steps, double step, int reach)
{
    // The start's own value is dropped, since it may come from another level and would not
    // compare.
    Candidate best = {3.0, start.angle, start.x, start.y};
    for (int i = -steps; i <= steps; i++) {
        const double angle = start.angle + i * step;
        // Turns beyond 30 degrees are never tried; the small excess keeps rounding from losing 30
        // itself.
        if (fabs(angle) > 30.0001)
            continue;
        const double a = angle * M_PI / 180.0;
        // Turned once per angle, then compared at all the shifts. The scratch must hold a whole
        // level of the frame.
        turn_level(frame, scratch, cos(a), sin(a));
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++) {
                Candidate c = {0.0, angle, start.x + dx, start.y + dy};
                c.value = disagreement(ref, scratch, c.x, c.y);
                if (better(c, best))
                    best = c;
            }
    }
    return best;
}

/* The coarsest common level at least `min_width` wide, not below `lowest`; -1 when none. */
int coarsest_at_least(const HDR_PYRAMID *a, const HDR_PYRAMID *b, uint32_t min_width, int lowest)
{
    // Levels shrink as the index grows, so the first hit from the end is the smallest that
    // qualifies.
    for (int l = std::min(a->count, b->count) - 1; l >= lowest; l--)
        if (a->level[l].width >= min_width)
            return l;
    return -1;
}

/* The angle of the turn search, or 0 when it ends before finding one. */
double find_angle(const HDR_PYRAMID *ref, const HDR_PYRAMID *frame, const HDR_OPTIONS *o, int shift_x,
                  int shift_y)
{
    // The main search level. A picture 6000 wide has levels of 6000, 3000, 1500, 750 and 375, so r
    // is 3 and, if that fifth level exists, s below is 4.
    int r = coarsest_at_least(ref, frame, 400, 0);
    if (r < 0)
        r = 0;
    size_t scratch_size = (size_t)frame->level[r].width * frame->level[r].height;
    uint8_t *bytes = (uint8_t *)calloc(scratch_size, 1);
    if (!bytes) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "scratch", scratch_size,
                "uint8_t", "out of memory", __LINE__, __FILE__);
        // An angle of 0 makes hdr_align_frame keep the plain shift and not fail.
        return 0.0;
    }
    HDR_LEVEL scratch = {0, 0, bytes};
    int s = coarsest_at_least(ref, frame, 200, r + 1);
    Candidate best;
    if (s >= 0) {
        // Brings the full-size shift down to this level's pixels: 100 becomes 6 at level 4.
        Candidate start = {3.0, 0.0, shift_x / (1 << s), shift_y / (1 << s)};
        // Whole degrees first over the full range, then quarter degrees within one degree on the
        // finer level, which costs far fewer turns than quarter degrees throughout.
        best = search_angle(&ref->level[s], &frame->level[s], &scratch, start, (int)(o->max_angle + 0.5f), 1.0, 3);
        best.x *= 1 << (s - r);
        best.y *= 1 << (s - r);
        best = search_angle(&ref->level[r], &frame->level[r], &scratch, best, 4, 0.25, 3);
    } else {
        Candidate start = {3.0, 0.0, shift_x / (1 << r), shift_y / (1 << r)};
        best = search_angle(&ref->level[r], &frame->level[r], &scratch, start, (int)(o->max_angle * 4.0f + 0.5f),
                            0.25, 3);
    }
    double step = 0.25;
    for (int l = r; l >= 0; l--) {
        // A quarter of the last step, with four steps each way, spans exactly one step of the
        // previous search: 0.0625 covers 0.25 to either side. The first pass stays on level r.
        step /= 4.0;
        if (l < r) {
            if (frame->level[l].width > 2048)
                break;
            size_t need = (size_t)frame->level[l].width * frame->level[l].height;
            if (need > scratch_size) {
                // When realloc fails the old block is still owned by `scratch` and freed below;
                // the angle found so far is used.
                uint8_t *grown = (uint8_t *)realloc(scratch.bits, need);
                if (!grown) {
                    orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "scratch", need,
                            "uint8_t", "out of memory", __LINE__, __FILE__);
                    break;
                }
                scratch.bits = grown;
                scratch_size = need;
            }
            best.x *= 2;
            best.y *= 2;
        }
        best = search_angle(&ref->level[l], &frame->level[l], &scratch, best, 4, step, 2);
    }
    free(scratch.bits);
    // The shift is dropped here, because hdr_align_frame measures it again on the turned frame.
    return best.angle;
}

} // namespace

extern "C" int hdr_align_frame(const HDR_PYRAMID *ref, const HDR_PYRAMID *frame_pyramid, const PIPE_IMAGE *frame,
                               const HDR_OPTIONS *o, HDR_ALIGNMENT *out)
{
    // Zero means no shift, no turn and no turned image, which is the result when alignment is off.
    memset(out, 0, sizeof *out);
    if (o->align == 0)
        return HDR_OK;
    align_pyramids(ref, frame_pyramid, &out->shift_x, &out->shift_y);
    if (o->align != 2 || o->max_angle < 0.01f)
        return HDR_OK;
    double angle = find_angle(ref, frame_pyramid, o, out->shift_x, out->shift_y);
    // The finer passes can step past the limit: with 5 degrees allowed, the quarter-degree pass
    // may reach 6.
    angle = std::clamp(angle, -(double)o->max_angle, (double)o->max_angle);
    if (fabs(angle) < 0.01)
        return HDR_OK;
    PIPE_IMAGE *turned = hdr_turn_image(frame, angle);
    if (!turned)
        return HDR_EMEMORY;
    HDR_PYRAMID pyramid;
    if (pyramid_build(turned, &pyramid) != 0) {
        pipe_image_free(&turned);
        return HDR_EMEMORY;
    }
    // The first shift belonged to the unturned frame, so it is replaced by one measured on the
    // turned picture.
    align_pyramids(ref, &pyramid, &out->shift_x, &out->shift_y);
    pyramid_free(&pyramid);
    const double a = fabs(angle) * M_PI / 180.0, c = cos(a), s = sin(a);
    const double hw = frame->width / 2.0, hh = frame->height / 2.0;
    // Width of the border on each side where the turn may have found no source, plus a spare
    // pixel. For 6000 x 4000 turned by 1 degree this gives 36 columns and 54 rows.
    out->margin_x = (int)ceil(hw - std::clamp((hw - s * hh) / c, 0.0, hw)) + 1;
    out->margin_y = (int)ceil(hh - std::clamp((hh - s * hw) / c, 0.0, hh)) + 1;
    out->angle = (float)angle;
    // The caller now owns the turned image and must free it.
    out->turned = turned;
    return HDR_OK;
}

// Shift only, for two pictures of equal size: pixel (px, py) of `a` matches (px + x, py + y) of
// `b`. On -1 `x` and `y` are left unset.
extern "C" int hdr_align(const PIPE_IMAGE *a, const PIPE_IMAGE *b, int *x, int *y)
{
    if (!a || !b || !a->rgb || !b->rgb || !a->width || !a->height || a->width != b->width ||
        a->height != b->height || !x || !y)
        return -1;
    HDR_PYRAMID pa, pb;
    if (pyramid_build(a, &pa) != 0)
        return -1;
    if (pyramid_build(b, &pb) != 0) {
        pyramid_free(&pa);
        return -1;
    }
    align_pyramids(&pa, &pb, x, y);
    pyramid_free(&pa);
    pyramid_free(&pb);
    return 0;
}
