/*
 * Repairs or marks circular areas of an image in place. Layers are applied in list order, so each
 * works on the result of those before it; hidden ones are passed over then and tinted at the end.
 * Except for red eye, a layer needs a source disc, given by the layer or picked by scoring 96
 * places around the target in parallel. The disc is read whole into a buffer, shifted in colour
 * unless cloning, and only then blended over the target.
 */
#include "pipe/st_local.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

/* Distances (in radii) of the four candidate rings a spot's source is
   searched on, 24 candidates each. */
const float LOCAL_SEARCH_DISTANCES[4] = {2.2f, 3.0f, 4.0f, 5.5f};
// Four rings of 24: candidate_centre divides an index by 24 to pick the ring, so this must match
// the distance table.
constexpr int CANDIDATES = 96;
constexpr uint32_t MAX_OFFSETS = 2048;
const float TINT_TARGET[3] = {0.8f, 0.02f, 0.02f};
const float TINT_SOURCE[3] = {0.02f, 0.08f, 0.8f};
// Outer edge, in radii, of the ring that stands for a disc's surroundings; the inner edge is the
// disc's own rim.
constexpr float RING_OUTER = 1.6f;

inline float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

/* 1 inside the hard core, 0 outside the disc, a smooth fall between. */
inline float feathered(float d, float e, float i)
{
    if (d <= i)
        return 1.0f;
    if (d >= e)
        return 0.0f;
    // A feather of almost nothing would divide by about zero below.
    if (e - i < 0.000001f)
        return 1.0f;
    // Smoothstep from the core to the rim: with i = 10 and e = 20, d = 12.5 gives s = 0.25 and a
    // weight of 0.84375.
    const float s = (d - i) / (e - i);
    return 1.0f - s * s * (3.0f - 2.0f * s);
}

/* Inclusive pixel box of a circle, clipped to the image; empty when x0 > x1. */
struct BOX {
    int64_t x0, x1, y0, y1;
};

// Rounds outwards, so callers must still test each pixel's distance. A circle ending at -5 gets x1
// = -5 against x0 = 0, and the inclusive loops then do nothing.
BOX box_of(const PIPE_IMAGE *im, float cx, float cy, float r)
{
    BOX b;
    b.x0 = std::max<int64_t>((int64_t)floorf(cx - r), 0);
    b.x1 = std::min<int64_t>((int64_t)ceilf(cx + r), (int64_t)im->width - 1);
    b.y0 = std::max<int64_t>((int64_t)floorf(cy - r), 0);
    b.y1 = std::min<int64_t>((int64_t)ceilf(cy + r), (int64_t)im->height - 1);
    return b;
}

// No bounds check: x and y must already be clipped to the image.
inline float *pixel(const PIPE_IMAGE *im, int64_t x, int64_t y)
{
    return im->rgb + ((size_t)y * im->width + (size_t)x) * 3;
}

/* Mean colour and luminance variance of the ring a <= d <= b around a
   centre; false when no pixel centre falls in it. */
bool ring_statistics(const PIPE_IMAGE *im, float cx, float cy, float a, float b, float mean[3], double *var)
{
    const BOX box = box_of(im, cx, cy, b);
    const float a2 = a * a, b2 = b * b;
    double sum[3] = {0, 0, 0}, sy = 0, syy = 0;
    uint64_t n = 0;
    for (int64_t y = box.y0; y <= box.y1; y++) {
        const float dy = (float)y + 0.5f - cy;
        for (int64_t x = box.x0; x <= box.x1; x++) {
            const float dx = (float)x + 0.5f - cx, d2 = dx * dx + dy * dy;
            if (d2 < a2 || d2 > b2)
                continue;
            const float *p = pixel(im, x, y);
            const double l = luma(p);
            for (int c = 0; c < 3; c++)
                sum[c] += p[c];
            sy += l;
            syy += l * l;
            n++;
        }
    }
    // Both outputs stay unwritten here, so callers must test the result first.
    if (!n)
        return false;
    for (int c = 0; c < 3; c++)
        mean[c] = (float)(sum[c] / (double)n);
    *var = syy / (double)n - (sy / (double)n) * (sy / (double)n);
    return true;
}

/* One spot's source search: the target's ring and the 96 candidates' scores. */
struct SEARCH {
    const PIPE_IMAGE *image;
    float cx, cy, e;
    double noise;
    const int32_t *offsets; /* count pairs (dx, dy) */
    uint32_t count;
    const float *target; /* count samples */
    const uint8_t *target_ok;
    float target_mean[3];
    // Each candidate writes its own slots and no others, so the workers need no lock; a score
    // counts only where `valid` is 1.
    double score[CANDIDATES];
    int valid[CANDIDATES];
};

/* The ring samples around a centre, negatives raised to 0; returns how many
   lie inside the image and their mean. */
uint32_t read_border(const SEARCH *job, float cx, float cy, float *samples, uint8_t *ok, float mean[3])
{
    // A floored centre plus whole offsets makes sample i the same relative position for the target
    // and every candidate, so two lists can be compared index by index.
    const int64_t bx = (int64_t)floorf(cx), by = (int64_t)floorf(cy);
    const PIPE_IMAGE *im = job->image;
    double sum[3] = {0, 0, 0};
    uint32_t n = 0;
    for (uint32_t i = 0; i < job->count; i++) {
        const int64_t x = bx + job->offsets[2 * i], y = by + job->offsets[2 * i + 1];
        // Samples outside the image are left unwritten; readers must look at `ok` first.
        ok[i] = x >= 0 && y >= 0 && x < (int64_t)im->width && y < (int64_t)im->height;
        if (!ok[i])
            continue;
        const float *p = pixel(im, x, y);
        for (int c = 0; c < 3; c++) {
            samples[3 * i + c] = std::max(p[c], 0.0f);
            sum[c] += samples[3 * i + c];
        }
        n++;
    }
    for (int c = 0; c < 3; c++)
        mean[c] = n ? (float)(sum[c] / n) : 0.0f;
    return n;
}

/* Standard deviation of luminance over a disc; false when it holds no pixel. */
bool disc_deviation(const PIPE_IMAGE *im, float cx, float cy, float e, double *deviation)
{
    const BOX box = box_of(im, cx, cy, e);
    double sy = 0, syy = 0;
    uint64_t n = 0;
    for (int64_t y = box.y0; y <= box.y1; y++) {
        const float dy = (float)y + 0.5f - cy;
        for (int64_t x = box.x0; x <= box.x1; x++) {
            const float dx = (float)x + 0.5f - cx;
            if (dx * dx + dy * dy > e * e)
                continue;
            const double l = luma(pixel(im, x, y));
            sy += l;
            syy += l * l;
            n++;
        }
    }
    if (!n)
        return false;
    // Rounding can push the variance of a flat disc slightly below 0, where sqrt would give NaN.
    const double var = syy / (double)n - (sy / (double)n) * (sy / (double)n);
    *deviation = var > 0 ? sqrt(var) : 0.0;
    return true;
}

// Scoring and the final choice both derive the centre from the index here, so they agree. Odd
// rings are turned by half a step to fall between their neighbours' directions: u = 30 is ring 1,
// step 6, hence 97.5 degrees at 3 radii.
void candidate_centre(const SEARCH *job, int u, float *x, float *y)
{
    const int j = u / 24, s = u % 24;
    const float angle = ((float)s + (j % 2 ? 0.5f : 0.0f)) * 2.0f * (float)M_PI / 24.0f;
    const float r = job->e * LOCAL_SEARCH_DISTANCES[j];
    *x = job->cx + cosf(angle) * r;
    *y = job->cy + sinf(angle) * r;
}

void score_candidates(uint64_t first, uint64_t end, void *user)
{
    SEARCH *job = (SEARCH *)user;
    const PIPE_IMAGE *im = job->image;
    float *samples = (float *)malloc(sizeof(float) * 3 * job->count);
    uint8_t *ok = (uint8_t *)malloc(job->count);
    if (!samples || !ok) {
        // These candidates stay invalid.
        free(samples);
        free(ok);
        return;
    }
    const float e = job->e;
    for (uint64_t u = first; u < end; u++) {
        float x, y;
        candidate_centre(job, (int)u, &x, &y);
        // The whole disc must lie inside the image, so that no repeated edge pixels are copied;
        // the negated form rejects NaN too.
        if (!(x - e >= 0.0f && y - e >= 0.0f && x + e < (float)im->width && y + e < (float)im->height))
            continue;
        double deviation;
        if (!disc_deviation(im, x, y, e, &deviation))
            continue;
        float mean[3];
        read_border(job, x, y, samples, ok, mean);
        double shape = 0;
        uint32_t joint = 0;
        for (uint32_t i = 0; i < job->count; i++) {
            if (!ok[i] || !job->target_ok[i])
                continue;
            for (int c = 0; c < 3; c++) {
                // Each side's own mean is taken off, so this measures the pattern around the ring;
                // a plain colour difference is counted separately in `colour`.
                const double d = (samples[3 * i + c] - mean[c]) - (job->target[3 * i + c] - job->target_mean[c]);
                shape += d * d;
            }
            joint++;
        }
        // At least half the ring must be comparable. As count is at least 1, this also keeps
        // `joint` from being 0 in the division below.
        if (2 * (uint64_t)joint < job->count)
            continue;
        double colour = 0;
        for (int c = 0; c < 3; c++)
            colour += (double)(mean[c] - job->target_mean[c]) * (mean[c] - job->target_mean[c]);
        const double texture = deviation - job->noise;
        // Lower is better. The last factor favours near places by 5% a ring: 0.009 on the farthest
        // ring becomes 0.01035 and loses to 0.010 on the nearest.
        job->score[u] = (0.5 * colour + shape / joint + texture * texture) * (1.0 + 0.05 * (double)(u / 24));
        job->valid[u] = 1;
    }
    free(samples);
    free(ok);
}

/* A spot's source: the candidate disc nearby whose surroundings, texture
   and noise best match the target's. False when none fits. */
bool choose_source(const PIPE_IMAGE *im, float cx, float cy, float e, float *sx, float *sy)
{
    const float b = RING_OUTER * e;
    float ring_mean[3];
    double var;
    if (!ring_statistics(im, cx, cy, e, b, ring_mean, &var))
        return false;
    const int64_t R = (int64_t)ceilf(b);
    const float e2 = e * e, b2 = b * b;
    uint64_t count = 0;
    for (int64_t dy = -R; dy <= R; dy++)
        for (int64_t dx = -R; dx <= R; dx++) {
            const float d2 = (float)(dx * dx + dy * dy);
            count += d2 >= e2 && d2 <= b2;
        }
    if (!count)
        return false;
    // Keeping every k-th offset leaves at most MAX_OFFSETS, still spread over the whole ring. 5000
    // offsets give k = 3 and 1667 kept.
    const uint64_t k = (count + MAX_OFFSETS - 1) / MAX_OFFSETS;
    const uint32_t kept = (uint32_t)((count + k - 1) / k);
    int32_t *offsets = (int32_t *)malloc(sizeof(int32_t) * 2 * kept);
    float *target = (float *)malloc(sizeof(float) * 3 * kept);
    uint8_t *target_ok = (uint8_t *)malloc(kept);
    // Zeroed, so each candidate starts invalid and one skipped by a worker stays so.
    SEARCH *job = (SEARCH *)calloc(1, sizeof(SEARCH));
    bool found = false;
    if (!offsets || !target || !target_ok || !job) {
        orv_log(LOG_ERR, "local corrections: no memory to search for a spot's source");
    } else {
        uint64_t seen = 0;
        uint32_t n = 0;
        for (int64_t dy = -R; dy <= R; dy++)
            for (int64_t dx = -R; dx <= R; dx++) {
                const float d2 = (float)(dx * dx + dy * dy);
                if (d2 < e2 || d2 > b2)
                    continue;
                if (seen++ % k == 0 && n < kept) {
                    offsets[2 * n] = (int32_t)dx;
                    offsets[2 * n + 1] = (int32_t)dy;
                    n++;
                }
            }
        job->image = im;
        job->cx = cx;
        job->cy = cy;
        job->e = e;
        job->noise = var > 0 ? sqrt(var) : 0.0;
        job->offsets = offsets;
        job->count = n;
        job->target = target;
        job->target_ok = target_ok;
        // Must come before the parallel loop, whose workers compare with these samples and their
        // mean.
        read_border(job, cx, cy, target, target_ok, job->target_mean);
        orv_parallel_for(0, CANDIDATES, 1, score_candidates, job);
        int best = -1;
        // The strict comparison lets the lowest index win a tie, so the choice does not depend on
        // the order in which the workers ran.
        for (int u = 0; u < CANDIDATES; u++)
            if (job->valid[u] && (best < 0 || job->score[u] < job->score[best]))
                best = u;
        if (best >= 0) {
            candidate_centre(job, best, sx, sy);
            found = true;
        }
    }
    free(offsets);
    free(target);
    free(target_ok);
    free(job);
    return found;
}

/* One patch copy: the source disc read whole first (the discs may overlap),
   then blended over the target. */
struct PATCH {
    PIPE_IMAGE *image;
    float *cells; /* side x side RGB */
    // Box around the target disc in image pixels; it may reach past the image, and the writer
    // skips those cells.
    int64_t side, x0, y0;
    float tx, ty, sx, sy;
    float offset[3];
    float e, inner, opacity;
};

// Moves each target pixel's centre by source minus target and takes the pixel it falls in: with tx
// = 100.5 and sx = 140.5, column 100 reads column 140. Positions off the image repeat the nearest
// edge pixel, and the floor at 0 stops a negative offset from producing negative values.
void read_patch_rows(uint64_t first, uint64_t end, void *user)
{
    const PATCH *p = (const PATCH *)user;
    const PIPE_IMAGE *im = p->image;
    for (uint64_t r = first; r < end; r++) {
        const int64_t row = std::clamp<int64_t>((int64_t)floorf((float)(p->y0 + (int64_t)r) + 0.5f - p->ty + p->sy),
                                                0, (int64_t)im->height - 1);
        float *cell = p->cells + r * p->side * 3;
        for (int64_t q = 0; q < p->side; q++, cell += 3) {
            const int64_t col = std::clamp<int64_t>((int64_t)floorf((float)(p->x0 + q) + 0.5f - p->tx + p->sx), 0,
                                                    (int64_t)im->width - 1);
            const float *s = pixel(im, col, row);
            for (int c = 0; c < 3; c++)
                cell[c] = std::max(s[c] + p->offset[c], 0.0f);
        }
    }
}

// Blends from the buffer and the target's own old values, never from the source pixels. Cells off
// the image are stepped over, not left out, which keeps the buffer in line with the box.
void write_patch_rows(uint64_t first, uint64_t end, void *user)
{
    const PATCH *p = (const PATCH *)user;
    const PIPE_IMAGE *im = p->image;
    for (uint64_t r = first; r < end; r++) {
        const int64_t y = p->y0 + (int64_t)r;
        if (y < 0 || y >= (int64_t)im->height)
            continue;
        const float dy = (float)y + 0.5f - p->ty;
        const float *cell = p->cells + r * p->side * 3;
        for (int64_t q = 0; q < p->side; q++, cell += 3) {
            const int64_t x = p->x0 + q;
            if (x < 0 || x >= (int64_t)im->width)
                continue;
            const float dx = (float)x + 0.5f - p->tx;
            const float w = feathered(sqrtf(dx * dx + dy * dy), p->e, p->inner) * p->opacity;
            if (w > 0.0f) {
                // Written as a weighted sum so full weight copies exactly.
                float *t = pixel(im, x, y);
                for (int c = 0; c < 3; c++)
                    t[c] = cell[c] * w + t[c] * (1.0f - w);
            }
        }
    }
}

/* Copies the disc at the source over the target, shifted by the offset. */
int copy_disc(PIPE_IMAGE *im, const EDIT_LAYER *l, float e, float tx, float ty, float sx, float sy,
              const float offset[3])
{
    PATCH p;
    // Leaves a spare pixel before the disc and room for rounding after it. For e = 10 and tx =
    // 50.5 the box is columns 39 to 61, while the disc spans 40.5 to 60.5.
    p.side = (int64_t)(2.0f * e) + 3;
    p.cells = (float *)malloc(sizeof(float) * 3 * (size_t)(p.side * p.side));
    if (!p.cells) {
        orv_log(LOG_ERR, "local corrections: cannot allocate a patch");
        return -1;
    }
    p.image = im;
    p.x0 = (int64_t)floorf(tx - e) - 1;
    p.y0 = (int64_t)floorf(ty - e) - 1;
    p.tx = tx;
    p.ty = ty;
    p.sx = sx;
    p.sy = sy;
    memcpy(p.offset, offset, sizeof p.offset);
    p.e = e;
    // Feather 0 makes the whole disc solid; 1 lets it fall off from the centre.
    p.inner = (1.0f - l->feather) * e;
    p.opacity = l->opacity;
    // Reading must finish before writing starts: merging the two loops would let an overlapping
    // source pick up pixels already replaced.
    orv_parallel_for(0, (uint64_t)p.side, 16, read_patch_rows, &p);
    orv_parallel_for(0, (uint64_t)p.side, 16, write_patch_rows, &p);
    free(p.cells);
    return 0;
}

// Lowers red to the mean of green and blue where it exceeds 1.4 times that mean, and leaves other
// pixels alone. At full weight (0.6, 0.2, 0.2) becomes (0.2, 0.2, 0.2).
void red_eye(PIPE_IMAGE *im, const EDIT_LAYER *l, float e, float cx, float cy)
{
    const BOX box = box_of(im, cx, cy, e);
    const float inner = (1.0f - l->feather) * e;
    for (int64_t y = box.y0; y <= box.y1; y++) {
        const float dy = (float)y + 0.5f - cy;
        for (int64_t x = box.x0; x <= box.x1; x++) {
            const float dx = (float)x + 0.5f - cx;
            const float w = feathered(sqrtf(dx * dx + dy * dy), e, inner) * l->opacity;
            float *p = pixel(im, x, y);
            const float gb = (p[1] + p[2]) / 2.0f;
            if (w > 0.0f && p[0] > 1.4f * gb)
                p[0] += (gb - p[0]) * w;
        }
    }
}

// Mixes in a flat colour. `strength` scales the weight, so 0.6 at full opacity still lets 40% of
// the picture through.
void wash_disc(PIPE_IMAGE *im, const EDIT_LAYER *l, float e, float cx, float cy, const float colour[3],
               float strength)
{
    const BOX box = box_of(im, cx, cy, e);
    const float inner = (1.0f - l->feather) * e;
    for (int64_t y = box.y0; y <= box.y1; y++) {
        const float dy = (float)y + 0.5f - cy;
        for (int64_t x = box.x0; x <= box.x1; x++) {
            const float dx = (float)x + 0.5f - cx;
            const float w = l->opacity * feathered(sqrtf(dx * dx + dy * dy), e, inner) * strength;
            if (w > 0.0f) {
                float *p = pixel(im, x, y);
                for (int c = 0; c < 3; c++)
                    p[c] += (colour[c] - p[c]) * w;
            }
        }
    }
}

// The layer's radius is a fraction of half the shorter side: 0.1 on 4000 x 3000 gives 150 pixels.
float radius_px(const PIPE_IMAGE *im, const EDIT_LAYER *l)
{
    return (float)std::min(im->width, im->height) * l->radius * 0.5f;
}

// A source of exactly (0, 0) stands for none set; one non-zero coordinate is enough.
bool has_source(const EDIT_LAYER *l)
{
    return l->source_x != 0.0f || l->source_y != 0.0f;
}

/* One layer applied; -1 only when its patch cannot be allocated. */
int apply_layer(PIPE_IMAGE *im, const EDIT_LAYER *l, float e)
{
    const float tx = l->x * (float)im->width, ty = l->y * (float)im->height;
    if (l->kind == EDIT_LAYER_REDEYE) {
        red_eye(im, l, e, tx, ty);
        return 0;
    }
    float sx, sy;
    if (l->kind == EDIT_LAYER_SPOT) {
        // Without a fitting source the spot is left as it is, and the layers after it still run.
        if (!choose_source(im, tx, ty, e, &sx, &sy))
            return 0;
    } else {
        if (!has_source(l))
            return 0;
        sx = l->source_x * (float)im->width;
        sy = l->source_y * (float)im->height;
    }
    float offset[3] = {0, 0, 0};
    if (l->kind != EDIT_LAYER_CLONE) {
        // Match the source's colour to the target's surroundings.
        float ts[3], ss[3];
        double var;
        // If either ring has no pixel in the image, the offset stays 0 and the disc is copied
        // unshifted. Surroundings of 0.5 at the target and 0.4 at the source add 0.1.
        if (ring_statistics(im, tx, ty, e, RING_OUTER * e, ts, &var) &&
            ring_statistics(im, sx, sy, e, RING_OUTER * e, ss, &var))
            for (int c = 0; c < 3; c++)
                offset[c] = ts[c] - ss[c];
    }
    return copy_disc(im, l, e, tx, ty, sx, sy, offset);
}

/* Blue over the sources first, then red over every target, so a target's
   mark is never covered by another layer's source. */
void wash_shown(PIPE_IMAGE *im, const EDIT_PARAMS *edit, int n)
{
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++) {
            const EDIT_LAYER *l = &edit->layers[i];
            const float e = radius_px(im, l);
            if (!l->hidden || !l->enabled || !(l->opacity > 0.0f) || !(e >= 1.0f))
                continue;
            const float tx = l->x * (float)im->width, ty = l->y * (float)im->height;
            if (pass == 1) {
                wash_disc(im, l, e, tx, ty, TINT_TARGET, 0.6f);
                continue;
            }
            float sx, sy;
            if (l->kind == EDIT_LAYER_SPOT) {
                if (choose_source(im, tx, ty, e, &sx, &sy))
                    wash_disc(im, l, e, sx, sy, TINT_SOURCE, 0.36f);
            } else if (l->kind != EDIT_LAYER_REDEYE && has_source(l)) {
                wash_disc(im, l, e, l->source_x * (float)im->width, l->source_y * (float)im->height,
                          TINT_SOURCE, 0.36f);
            }
        }
}

} // namespace

int st_local_is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 1;
    const int n = std::clamp(edit->nb_layers, 0, EDIT_MAX_LAYERS);
    for (int i = 0; i < n; i++) {
        const EDIT_LAYER &l = edit->layers[i];
        // `hidden` is not looked at: a hidden layer still has to be drawn as a tint, so it makes
        // the edit count.
        if (l.enabled && l.radius > 0.0f && l.opacity > 0.0f)
            return 0;
    }
    return 1;
}

int st_local_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (st_local_is_identity(edit) || image->width == 0 || image->height == 0)
        return 0;
    const int n = std::clamp(edit->nb_layers, 0, EDIT_MAX_LAYERS);
    for (int i = 0; i < n; i++) {
        const EDIT_LAYER *l = &edit->layers[i];
        const float e = radius_px(image, l);
        // A disc under one pixel in radius is skipped; the negated tests turn away NaN as well.
        if (!l->enabled || !(l->opacity > 0.0f) || l->hidden || !(e >= 1.0f))
            continue;
        // On failure the layers already applied stay in the image.
        if (apply_layer(image, l, e) != 0)
            return -1;
    }
    // Comes last, so that no repair reads tinted pixels.
    wash_shown(image, edit, n);
    return 0;
}
