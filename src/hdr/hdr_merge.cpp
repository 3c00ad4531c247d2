/* Weighted accumulation of HDR frames with ghost removal. */
#include "hdr/hdr_merge.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

const float FALLBACK_WEIGHT = 0.000001f;

/* The job of adding one frame. */
struct AddJob {
    HDR_MERGE *merge;
    const PIPE_IMAGE *frame;
    int shift_x, shift_y;
    float weight_factor;
    float scale; /* to the reference's exposure */
    float ghost_hi, ghost_lo;
    uint32_t x0, x1, y0, y1; /* merge pixels to add, ends excluded */
    float *counts;           /* per sample-grid cell, or null */
    float *mask;
    uint32_t grid_width, grid_height;
    // Row tasks run side by side, so each one counts locally and adds its total here once at its
    // end.
    std::atomic<uint64_t> ghosts{0};
};

inline float largest(const float *p)
{
    return std::max(p[0], std::max(p[1], p[2]));
}

/* 1 in the middle tones, falling to 0 towards black and the clip level. */
inline float exposure_weight(float v)
{
    // The negated test also sends NaN to 0.
    if (!(v > 0.0f && v < 1.0f))
        return 0.0f;
    // The weight is 1 - t^12, with t running from -1 at black to 1 at the clip level: 0.5 gives 1,
    // 0.9 about 0.93 and 0.99 about 0.22, so nearly the full weight lasts until close to either
    // end.
    float t = 2.0f * v - 1.0f;
    float t2 = t * t, t4 = t2 * t2;
    return 1.0f - t4 * t4 * t4;
}

// Undoes witness_code up to its rounding. Code 0 has to be sorted out by the caller, as it would
// read as a luminance of 2^-16.
inline float witness_luminance(uint16_t code)
{
    return exp2f((float)code / 2048.0f - 16.0f);
}

// Packs a luminance into 16 bits at 2048 steps per stop, offset by 16 stops: 1.0 becomes 32768 and
// 0.5 becomes 30720. The lower bound is 1 because code 0 means that there is no witness.
inline uint16_t witness_code(float lum)
{
    double c = floor((log2((double)lum) + 16.0) * 2048.0 + 0.5);
    return c < 1.0 ? 1 : c > 65535.0 ? 65535 : (uint16_t)c;
}

// The shift is added in unsigned arithmetic: y = 10 with shift_y = -3 wraps round to 7. Nothing is
// checked here; the sum stays inside the frame because of the bounds x0 to y1 set by
// hdr_merge_add_at.
const float *frame_pixel(const AddJob *job, uint32_t x, uint32_t y)
{
    const PIPE_IMAGE *f = job->frame;
    return f->rgb + ((size_t)(y + job->shift_y) * f->width + (size_t)(x + job->shift_x)) * 3;
}

/* Counts, per grid cell, the frame pixels that differ from what the
   reference (or a witness) saw by more than the ghost threshold. */
void find_ghost_rows(uint64_t first, uint64_t end, void *user)
{
    AddJob *job = static_cast<AddJob *>(user);
    const HDR_MERGE *m = job->merge;
    const float clip = m->options.clip;
    uint64_t found = 0;
    // first and end count grid rows of four pixel rows each, so two tasks never write the same
    // cells. The outer cells may reach past y0 and y1, hence the cut.
    const uint32_t y_from = std::max<uint32_t>(job->y0, (uint32_t)first * 4);
    const uint32_t y_end = std::min<uint32_t>(job->y1, (uint32_t)end * 4);
    for (uint32_t y = y_from; y < y_end; y++) {
        float *cells = job->counts + (size_t)(y / 4) * job->grid_width;
        for (uint32_t x = job->x0; x < job->x1; x++) {
            const float *p = frame_pixel(job, x, y);
            if (p[0] < -0.5f)
                continue;
            const float lum = hdr_luminance(p);
            if (!(lum > 0.01f))
                continue;
            // A frame pixel that is itself clipped has lost its true brightness, so a difference
            // would prove nothing.
            if (!(exposure_weight(largest(p) / clip) > 0.0f))
                continue;
            const size_t at = (size_t)y * m->width + x;
            float compare = m->ref_lum[at];
            // Between 0.01 and 0.85 the reference itself is the measure. Outside that range it is
            // too dark or too near clipping, and the witness left by an earlier frame takes its
            // place; without one the pixel cannot be judged.
            if (!(compare > 0.01f && compare < 0.85f)) {
                if (!m->witness[at])
                    continue;
                compare = witness_luminance(m->witness[at]);
            }
            const float seen = lum * job->scale;
            // With ghost_stops at 1 the bounds are 2 and 0.5. A frame pixel of 0.4 at +2 stops is
            // seen as 0.1; against a reference of 0.25 that lies below 0.125 and counts as a
            // ghost.
            if (seen > job->ghost_hi * compare || seen < job->ghost_lo * compare) {
                cells[x / 4] += 1.0f;
                found++;
            }
        }
    }
    job->ghosts.fetch_add(found, std::memory_order_relaxed);
}

/* The ghost mask at a merge pixel, read bilinearly from the grid. */
float mask_at(const AddJob *job, uint32_t x, uint32_t y)
{
    // Maps pixel centres to cell centres: x = 5 gives 0.875, so cell 1 has 7/8 of the weight and
    // cell 0 the rest. x = 0 gives -0.375, whose floor is -1; both columns are then clamped to
    // cell 0. A plain cast would round towards zero and spoil the fraction.
    const float fx = (x + 0.5f) / 4.0f - 0.5f, fy = (y + 0.5f) / 4.0f - 0.5f;
    const float lx = floorf(fx), ly = floorf(fy);
    const int gx = (int)lx, gy = (int)ly;
    const int c0 = std::max(gx, 0), c1 = std::min(gx + 1, (int)job->grid_width - 1);
    const int r0 = std::max(gy, 0), r1 = std::min(gy + 1, (int)job->grid_height - 1);
    const float wx = fx - lx, wy = fy - ly;
    const float *a = job->mask + (size_t)r0 * job->grid_width, *b = job->mask + (size_t)r1 * job->grid_width;
    const float top = a[c0] + (a[c1] - a[c0]) * wx;
    const float bottom = b[c0] + (b[c1] - b[c0]) * wx;
    return top + (bottom - top) * wy;
}

// Adds rows of a frame to the running sums; the reference itself comes through here too, without
// counts. A task writes only its own rows of acc, weight, witness and ghost_mask, so no lock is
// needed.
void accumulate_rows(uint64_t first, uint64_t end, void *user)
{
    AddJob *job = static_cast<AddJob *>(user);
    HDR_MERGE *m = job->merge;
    const float inv_clip = 1.0f / m->options.clip;
    const float s = job->scale;
    for (uint64_t y = first; y < end; y++) {
        for (uint32_t x = job->x0; x < job->x1; x++) {
            const float *p = frame_pixel(job, x, (uint32_t)y);
            if (p[0] < -0.5f)
                continue;
            const size_t at = (size_t)y * m->width + x;
            const float top = largest(p);
            float w = job->weight_factor * exposure_weight(top * inv_clip);
            if (job->counts) {
                // One differing pixel drops this frame's whole 4 x 4 cell; the softer mask read
                // below fades the frame out around it.
                if (job->counts[(y / 4) * job->grid_width + x / 4] > 0.0f) {
                    if (m->ghost_mask)
                        m->ghost_mask[at] = 255;
                    continue;
                }
                const float g = mask_at(job, x, (uint32_t)y);
                if (g > 0.0f && m->ghost_mask) {
                    uint8_t v = (uint8_t)(std::min(g, 1.0f) * 255.0f + 0.5f);
                    // Keeps the strongest mark over the frames added so far.
                    if (v > m->ghost_mask[at])
                        m->ghost_mask[at] = v;
                }
                if (g >= 0.999f)
                    continue;
                w *= 1.0f - g;
                const float lum = hdr_luminance(p);
                const float ref = m->ref_lum[at];
                // Where the reference is too dark or too bright to compare with, the first frame
                // that sees the pixel well and mostly free of ghosts leaves its luminance, at the
                // reference's exposure, for later frames to be checked against. An existing
                // witness is not replaced.
                if (g < 0.5f && !m->witness[at] && lum > 0.01f && top < 0.85f && (ref <= 0.01f || ref >= 0.85f))
                    m->witness[at] = witness_code(lum * s);
            }
            float *acc = m->acc + at * 3;
            // The scale brings the sample to the reference's exposure and the weight goes into
            // both sums, so that finish_rows gets the weighted mean by dividing acc by weight.
            if (w > 0.0f) {
                acc[0] += p[0] * w * s;
                acc[1] += p[1] * w * s;
                acc[2] += p[2] * w * s;
                m->weight[at] += w;
            } else if (m->weight[at] <= FALLBACK_WEIGHT) {
                // Where every frame is clipped or black, the brightest
                // scaled value offered so far stands in.
                const float wt = m->weight[at];
                // The -1 lets the first frame win over an empty pixel. A reference clipped at 1.0
                // then stands at 1.0; a clipped frame at +2 stops offers 0.25 and loses, one at -2
                // stops offers 4.0 and replaces it.
                const float present = wt > 0.0f ? largest(acc) / wt : -1.0f;
                if (present < top * s) {
                    acc[0] = p[0] * s * FALLBACK_WEIGHT;
                    acc[1] = p[1] * s * FALLBACK_WEIGHT;
                    acc[2] = p[2] * s * FALLBACK_WEIGHT;
                    m->weight[at] = FALLBACK_WEIGHT;
                }
            }
        }
    }
}

/* Ghost buffers of the sample grid; false (and nothing kept) when one
   cannot be had, and the frame is then added without ghost handling. */
bool ghost_buffers(AddJob &job, float **scratch_out)
{
    const size_t cells = (size_t)job.grid_width * job.grid_height;
    float *scratch;
    ORV_CALLOC(job.counts, cells, float);
    ORV_CALLOC(job.mask, cells, float);
    ORV_CALLOC(scratch, cells, float);
    if (job.counts && job.mask && scratch) {
        *scratch_out = scratch;
        return true;
    }
    free(job.counts);
    free(job.mask);
    free(scratch);
    // Null counts tell accumulate_rows to leave out the ghost handling, and they make the caller's
    // later free calls harmless.
    job.counts = job.mask = nullptr;
    return false;
}

// Turns the counts into a soft mask: the share of a cell's 16 pixels, averaged over 7 x 7 cells,
// times the spread and capped at 1. A single fully differing cell gives 1/49, about 0.02, or about
// 0.2 with a spread of 10.
void find_ghosts(AddJob *job, float *scratch)
{
    const HDR_MERGE *m = job->merge;
    // The range is rounded outwards to whole cells: y0 = 5 and y1 = 10 take in grid rows 1 and 2.
    orv_parallel_for(job->y0 / 4, (job->y1 + 3) / 4, 8, find_ghost_rows, job);
    const size_t cells = (size_t)job->grid_width * job->grid_height;
    for (size_t i = 0; i < cells; i++)
        job->counts[i] *= 1.0f / 16.0f;
    box_average(job->counts, job->mask, scratch, job->grid_width, job->grid_height, 3);
    const float spread = m->options.ghost_spread;
    for (size_t i = 0; i < cells; i++)
        job->mask[i] = std::min(job->mask[i] * spread, 1.0f);
}

void fill_samples(HDR_MERGE *m, const PIPE_IMAGE *ref)
{
    for (uint32_t sy = 0; sy < m->sample_height; sy++)
        for (uint32_t sx = 0; sx < m->sample_width; sx++) {
            // Samples the top left pixel of each 4 x 4 cell. The grid size is rounded up, so a
            // width of 10 has samples at 0, 4 and 8 and the index stays inside the image.
            const float *p = ref->rgb + ((size_t)sy * 4 * ref->width + (size_t)sx * 4) * 3;
            m->sample_lum[(size_t)sy * m->sample_width + sx] = hdr_luminance(p);
            m->sample_top[(size_t)sy * m->sample_width + sx] = largest(p);
        }
    struct Lum {
        const PIPE_IMAGE *ref;
        float *out;
    } lum = {ref, m->ref_lum};
    // The lambda captures nothing so that it converts to a plain function pointer, and its data
    // travels through user. That data lies on the stack, so the call must not return before the
    // last task is done.
    orv_parallel_for(
        0, ref->height, 64,
        [](uint64_t first, uint64_t end, void *user) {
            const Lum *l = static_cast<const Lum *>(user);
            const uint64_t w = l->ref->width;
            for (uint64_t i = first * w; i < end * w; i++)
                l->out[i] = hdr_luminance(l->ref->rgb + i * 3);
        },
        &lum);
}

bool usable_image(const PIPE_IMAGE *image)
{
    return image && image->rgb && image->width && image->height;
}

} // namespace

// Averages along the rows into scratch, then down the columns into destination, so scratch must
// overlap neither of the other two buffers. The running sums make the cost independent of the
// radius; a negative radius counts as 0.
extern "C" void box_average(const float *source, float *destination, float *scratch, uint32_t width,
                            uint32_t height, int radius)
{
    const int64_t r = std::max(radius, 0);
    for (uint32_t y = 0; y < height; y++) {
        const float *in = source + (size_t)y * width;
        float *out = scratch + (size_t)y * width;
        double sum = 0.0;
        int64_t lo = 0, hi = -1; // window [lo, hi] summed so far
        for (int64_t x = 0; x < width; x++) {
            while (hi < std::min<int64_t>(x + r, width - 1))
                sum += in[++hi];
            while (lo < x - r)
                sum -= in[lo++];
            // The window shrinks at the borders and the divisor with it: with a radius of 1, x = 0
            // averages two values and x = 2 averages the three from 1 to 3.
            out[x] = (float)(sum / (double)(hi - lo + 1));
        }
    }
    for (uint32_t x = 0; x < width; x++) {
        double sum = 0.0;
        int64_t lo = 0, hi = -1;
        for (int64_t y = 0; y < height; y++) {
            while (hi < std::min<int64_t>(y + r, height - 1))
                sum += scratch[(size_t)(++hi) * width + x];
            while (lo < y - r)
                sum -= scratch[(size_t)(lo++) * width + x];
            destination[(size_t)y * width + x] = (float)(sum / (double)(hi - lo + 1));
        }
    }
}

// Also takes a half-built merge from hdr_merge_begin_with, whose unset buffers are null from the
// zeroed allocation. Clearing the caller's pointer makes a second call do nothing.
extern "C" void hdr_merge_free(HDR_MERGE **merge)
{
    if (!merge || !*merge)
        return;
    HDR_MERGE *m = *merge;
    ORV_FREE(m->acc);
    ORV_FREE(m->weight);
    pyramid_free(&m->pyramid);
    ORV_FREE(m->ref_lum);
    ORV_FREE(m->witness);
    ORV_FREE(m->sample_lum);
    ORV_FREE(m->sample_top);
    free(m->ghost_mask);
    free(m);
    *merge = nullptr;
}

extern "C" HDR_MERGE *hdr_merge_begin_with(const PIPE_IMAGE *reference, const HDR_OPTIONS *options)
{
    if (!usable_image(reference))
        return nullptr;
    HDR_MERGE *merge;
    ORV_CALLOC(merge, 1, HDR_MERGE);
    if (!merge)
        return nullptr;
    hdr_options_working(options, &merge->options);
    merge->width = reference->width;
    merge->height = reference->height;
    merge->sample_width = (reference->width + 3) / 4;
    merge->sample_height = (reference->height + 3) / 4;
    const size_t n = (size_t)reference->width * reference->height;
    const size_t samples = (size_t)merge->sample_width * merge->sample_height;
    ORV_CALLOC(merge->acc, n * 3, float);
    ORV_CALLOC(merge->weight, n, float);
    ORV_CALLOC(merge->ref_lum, n, float);
    ORV_CALLOC(merge->witness, n, uint16_t);
    ORV_CALLOC(merge->sample_lum, samples, float);
    ORV_CALLOC(merge->sample_top, samples, float);
    // pyramid_build stands last in the chain, so it runs once the buffers are there; a failure at
    // any point frees what was made.
    if (!merge->acc || !merge->weight || !merge->ref_lum || !merge->witness || !merge->sample_lum ||
        !merge->sample_top || pyramid_build(reference, &merge->pyramid) != 0) {
        hdr_merge_free(&merge);
        return nullptr;
    }
    memcpy(merge->wb_applied, reference->wb_applied, sizeof merge->wb_applied);
    fill_samples(merge, reference);
    // left and top are already 0 from the allocation, so the crop starts as the whole reference
    // and later frames can only narrow it.
    merge->right = merge->width;
    merge->bottom = merge->height;
    AddJob job;
    job.merge = merge;
    job.frame = reference;
    // The reference is added like a frame without shift and with factors of 1. The ghost bounds
    // are mere fillers, as nothing reads them while counts is null.
    job.shift_x = job.shift_y = 0;
    job.weight_factor = job.scale = 1.0f;
    job.ghost_hi = job.ghost_lo = 1.0f;
    job.x0 = job.y0 = 0;
    job.x1 = merge->width;
    job.y1 = merge->height;
    job.counts = job.mask = nullptr;
    job.grid_width = merge->sample_width;
    job.grid_height = merge->sample_height;
    orv_parallel_for(0, merge->height, 16, accumulate_rows, &job);
    return merge;
}

extern "C" HDR_MERGE *hdr_merge_begin(const PIPE_IMAGE *reference)
{
    return hdr_merge_begin_with(reference, nullptr);
}

// To be called before the first frame is added, as earlier ghosts are not marked afterwards. A
// second call keeps the existing mask.
extern "C" int hdr_merge_keep_ghosts(HDR_MERGE *merge)
{
    if (!merge)
        return -1;
    if (merge->ghost_mask)
        return 0;
    ORV_CALLOC(merge->ghost_mask, (size_t)merge->width * merge->height, uint8_t);
    return merge->ghost_mask ? 0 : -1;
}

extern "C" uint8_t *hdr_merge_ghost_mask(HDR_MERGE *merge)
{
    // The mask stays the merge's property, goes away with hdr_merge_finish and covers the whole
    // reference, not the crop. It is null unless hdr_merge_keep_ghosts was called.
    return merge ? merge->ghost_mask : nullptr;
}

extern "C" int hdr_merge_add_at(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_RESULT *result, float stops)
{
    if (!merge || !usable_image(frame))
        return HDR_EARG;
    if (frame->width != merge->width || frame->height != merge->height)
        return HDR_ESIZE;
    // With alignment off these zeros stand: no shift, no margin and no turned image.
    HDR_ALIGNMENT align = {};
    if (merge->options.align != 0) {
        HDR_PYRAMID pyramid;
        if (pyramid_build(frame, &pyramid) != 0)
            return HDR_EMEMORY;
        int code = hdr_align_frame(&merge->pyramid, &pyramid, frame, &merge->options, &align);
        pyramid_free(&pyramid);
        if (code != HDR_OK)
            return code;
    }
    const PIPE_IMAGE *used = align.turned ? align.turned : frame;
    // Measuring has to wait for the alignment, because it compares the turned and shifted frame
    // with the reference. Stops that are already known skip it.
    if (isnan(stops) && measure_exposure(merge, used, align.shift_x, align.shift_y, &stops) != 0) {
        pipe_image_free(&align.turned);
        return HDR_EOVERLAP;
    }
    AddJob job;
    job.merge = merge;
    job.frame = used;
    job.shift_x = align.shift_x;
    job.shift_y = align.shift_y;
    // A frame at +2 stops gets a weight factor of 4 and a scale of 0.25, so a brighter frame
    // counts for more wherever it is not clipped.
    job.weight_factor = exp2f(stops);
    job.scale = exp2f(-stops);
    job.ghost_hi = exp2f(merge->options.ghost_stops);
    job.ghost_lo = exp2f(-merge->options.ghost_stops);
    // The bounds keep x + shift_x inside the frame less its margin. With width 100, margin 2 and
    // shift 5, x runs from 0 to 92 and reads frame columns 5 to 97; with shift -5 it runs from 7
    // to 99 and reads 2 to 94. Clamping at 0 before the cast keeps a negative bound from turning
    // into a huge one.
    job.x0 = (uint32_t)std::max<int64_t>((int64_t)align.margin_x - align.shift_x, 0);
    job.x1 = (uint32_t)std::max<int64_t>(
        std::min<int64_t>((int64_t)merge->width - align.margin_x - align.shift_x, merge->width), 0);
    job.y0 = (uint32_t)std::max<int64_t>((int64_t)align.margin_y - align.shift_y, 0);
    job.y1 = (uint32_t)std::max<int64_t>(
        std::min<int64_t>((int64_t)merge->height - align.margin_y - align.shift_y, merge->height), 0);
    job.counts = job.mask = nullptr;
    job.grid_width = merge->sample_width;
    job.grid_height = merge->sample_height;
    // A frame without overlap adds nothing and leaves the crop alone; the call still returns
    // HDR_OK.
    if (job.x0 < job.x1 && job.y0 < job.y1) {
        float *scratch = nullptr;
        if (merge->options.deghost && ghost_buffers(job, &scratch)) {
            // The search must come before the adding: accumulate_rows needs the finished mask, and
            // the witnesses it leaves must not be compared with the very frame they came from.
            find_ghosts(&job, scratch);
            free(scratch);
        }
        orv_parallel_for(job.y0, job.y1, 16, accumulate_rows, &job);
        free(job.counts);
        free(job.mask);
        // The crop is the intersection of the overlaps, so it ends up as the area that the added
        // frames have in common.
        merge->left = std::max(merge->left, job.x0);
        merge->top = std::max(merge->top, job.y0);
        merge->right = std::min(merge->right, job.x1);
        merge->bottom = std::min(merge->bottom, job.y1);
    }
    // job.frame may point to the turned image, so it can go only after the last row has been
    // added.
    pipe_image_free(&align.turned);
    if (result) {
        result->shift_x = align.shift_x;
        result->shift_y = align.shift_y;
        result->stops = stops;
        result->angle = align.angle;
        result->ghost_pixels = job.ghosts.load(std::memory_order_relaxed);
    }
    return HDR_OK;
}

extern "C" int hdr_merge_add(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_RESULT *result)
{
    return hdr_merge_add_at(merge, frame, result, NAN);
}

namespace {

struct FinishJob {
    const HDR_MERGE *merge;
    PIPE_IMAGE *out;
};

void finish_rows(uint64_t first, uint64_t end, void *user)
{
    const FinishJob *job = static_cast<const FinishJob *>(user);
    const HDR_MERGE *m = job->merge;
    PIPE_IMAGE *out = job->out;
    for (uint64_t y = first; y < end; y++)
        for (uint32_t x = 0; x < out->width; x++) {
            const size_t at = (size_t)(m->top + y) * m->width + (m->left + x);
            const float w = m->weight[at];
            // A weight of 0 would divide 0 by 0; such a pixel keeps what the new image held.
            if (!(w > 0.0f))
                continue;
            float *o = out->rgb + ((size_t)y * out->width + x) * 3;
            o[0] = m->acc[at * 3] / w;
            o[1] = m->acc[at * 3 + 1] / w;
            o[2] = m->acc[at * 3 + 2] / w;
        }
}

} // namespace

extern "C" PIPE_IMAGE *hdr_merge_finish(HDR_MERGE **merge)
{
    if (!merge || !*merge)
        return nullptr;
    HDR_MERGE *m = *merge;
    PIPE_IMAGE *out = nullptr;
    if (m->left < m->right && m->top < m->bottom)
        out = pipe_image_new(m->right - m->left, m->bottom - m->top);
    if (out) {
        memcpy(out->wb_applied, m->wb_applied, sizeof out->wb_applied);
        FinishJob job = {m, out};
        orv_parallel_for(0, out->height, 16, finish_rows, &job);
    }
    // The merge is used up whether or not an image was made. Null comes back for an empty crop as
    // well as for a failed allocation.
    hdr_merge_free(merge);
    return out;
}
