#include "pipe/pipe_image.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "orv_log.h"
#include "orv_thread_pool.h"

#include <numeric>

namespace {

/* Buffers under this size come back from the allocator's own free lists. */
constexpr size_t POOL_MIN_BYTES = (size_t)256 << 10;
/* A develop holds a dozen or more large buffers at once; a level line gives
   a picture of a new size each time, so a few sets are kept. */
constexpr int POOL_SLOTS = 64;

/* `floats` is what the buffer holds, which may be more than was asked for:
   a buffer serves any request it holds with at most an eighth to spare. */
struct PoolSlot {
    float *buffer;
    size_t floats;
};

std::mutex pool_lock;
PoolSlot pool[POOL_SLOTS];
int pool_count = 0;
size_t pool_bytes = 0;

/* At most a quarter of the memory, and no more than 2 GiB: a develop of a
   24-megapixel photograph uses under 1 GiB of buffers at its peak. */
size_t pool_limit()
{
    static const size_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        size_t quarter = pages > 0 && page > 0 ? (size_t)pages * (size_t)page / 4 : (size_t)512 << 20;
        return std::min(quarter, (size_t)2 << 30);
    }();
    return limit;
}

struct ZeroRun {
    float *rgb;
    size_t row_floats;
};

void zero_slice(uint64_t first, uint64_t last, void *user)
{
    const ZeroRun *z = static_cast<const ZeroRun *>(user);
    memset(z->rgb + first * z->row_floats, 0, (size_t)(last - first) * z->row_floats * sizeof(float));
}

/* A fresh buffer's first write is where the kernel supplies its pages, and
   a full-size image is hundreds of them: on one thread that is the longest
   serial step before the demosaic, on every core it is a few milliseconds. */
void zero_rows(float *rgb, size_t row_floats, uint32_t height)
{
    ZeroRun z{rgb, row_floats};
    if (row_floats * height * sizeof(float) < ((size_t)8 << 20))
        zero_slice(0, height, &z);
    else
        orv_parallel_for(0, height, 32, zero_slice, &z);
}

PIPE_IMAGE *image_new(uint32_t width, uint32_t height, bool zero)
{
    if (width == 0 || height == 0) {
        orv_log(LOG_ERR, "refusing a %ux%u image", width, height);
        return NULL;
    }
    PIPE_IMAGE *img = NULL;
    ORV_CALLOC(img, 1, PIPE_IMAGE);
    if (!img)
        return NULL;
    img->width = width;
    img->height = height;
    img->wb_applied[0] = img->wb_applied[1] = img->wb_applied[2] = 1.0f;
    /* The count must not wrap before the allocation checks it. */
    size_t count = 0;
    if (__builtin_mul_overflow((size_t)width, (size_t)height, &count) || __builtin_mul_overflow(count, (size_t)3, &count))
        count = SIZE_MAX / sizeof(float);
    PIPE_BUFFER_TAKE(img->rgb, count);
    if (!img->rgb) {
        orv_log(LOG_ERR, "cannot allocate %zu bytes for a %ux%u image", (size_t)pipe_image_bytes(width, height), width, height);
        free(img);
        return NULL;
    }
    if (zero)
        zero_rows(img->rgb, (size_t)width * 3, height);
    return img;
}

} // namespace

PIPE_IMAGE *pipe_image_new(uint32_t width, uint32_t height)
{
    return image_new(width, height, true);
}

PIPE_IMAGE *pipe_image_new_uninit(uint32_t width, uint32_t height)
{
    return image_new(width, height, false);
}

float *pipe_buffer_take(size_t floats)
{
    if (floats == 0 || floats > SIZE_MAX / sizeof(float))
        return NULL;
    const size_t bytes = floats * sizeof(float);
    if (bytes >= POOL_MIN_BYTES) {
        std::lock_guard<std::mutex> hold(pool_lock);
        int best = -1;
        for (int i = pool_count - 1; i >= 0; i--)
            if (pool[i].floats >= floats && pool[i].floats - floats <= floats / 8 &&
                (best < 0 || pool[i].floats < pool[best].floats))
                best = i;
        if (best >= 0) {
            float *buffer = pool[best].buffer;
            pool_bytes -= pool[best].floats * sizeof(float);
            // Kept in order of age: the oldest go first when room is made.
            memmove(pool + best, pool + best + 1, sizeof(PoolSlot) * (size_t)(pool_count - best - 1));
            pool_count--;
            return buffer;
        }
    }
    float *buffer = (float *)malloc(bytes);
    if (!buffer && pipe_buffer_kept() > 0) {
        /* Memory is short: what the pool keeps goes first. */
        pipe_buffer_release();
        buffer = (float *)malloc(bytes);
    }
    pipe_huge_pages(buffer, bytes);
    return buffer;
}

void pipe_buffer_give(float *buffer, size_t floats)
{
    if (!buffer)
        return;
    // The allocator knows the block's true size, which a later, slightly
    // larger request can use.
    floats = std::max(floats, malloc_usable_size(buffer) / sizeof(float));
    const size_t bytes = floats * sizeof(float);
    if (bytes >= POOL_MIN_BYTES && bytes <= pool_limit()) {
        std::lock_guard<std::mutex> hold(pool_lock);
        /* Room is made by dropping the oldest kept buffers. */
        while (pool_count > 0 && (pool_count == POOL_SLOTS || pool_bytes + bytes > pool_limit())) {
            free(pool[0].buffer);
            pool_bytes -= pool[0].floats * sizeof(float);
            memmove(pool, pool + 1, sizeof(PoolSlot) * (size_t)(--pool_count));
        }
        pool[pool_count++] = {buffer, floats};
        pool_bytes += bytes;
        return;
    }
    free(buffer);
}

void pipe_buffer_release(void)
{
    std::lock_guard<std::mutex> hold(pool_lock);
    for (int i = 0; i < pool_count; i++)
        free(pool[i].buffer);
    pool_count = 0;
    pool_bytes = 0;
}

size_t pipe_buffer_kept(void)
{
    std::lock_guard<std::mutex> hold(pool_lock);
    return pool_bytes;
}

void pipe_huge_pages(void *memory, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    /* Every page of a fresh buffer faults on its first write; with huge pages
       a large buffer takes one fault per 2 MiB instead of one per 4 KiB, which
       is most of the cost of a fresh full-size image. Advice only. */
    const long page = sysconf(_SC_PAGESIZE);
    if (!memory || bytes < ((size_t)8 << 20) || page <= 0)
        return;
    const uintptr_t mask = ~(uintptr_t)(page - 1);
    const uintptr_t start = ((uintptr_t)memory + (uintptr_t)page - 1) & mask;
    const uintptr_t end = ((uintptr_t)memory + bytes) & mask;
    if (end > start)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void pipe_malloc_setup(void)
{
    /* glibc's own threshold starts at 128 KiB and only rises as mapped
       blocks are freed; fixed at its ceiling, the 8-bit copy, the texture's
       lock buffer and the preview's planes of a slider step come from the
       heap. Full-size planes stay mapped and go to the pool. */
#ifdef M_MMAP_THRESHOLD
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1)
        orv_log(LOG_DEBUG, "the allocator keeps its own mapping threshold");
#endif
    /* A fixed mapping threshold also fixes the trim threshold at 128 KiB: a
       worker's freed band buffers went back to the kernel at once (a TLB
       flush on every core) and faulted in afresh the next develop. */
#ifdef M_TRIM_THRESHOLD
    if (mallopt(M_TRIM_THRESHOLD, 64 << 20) != 1)
        orv_log(LOG_DEBUG, "the allocator keeps its own trim threshold");
#endif
}

void pipe_image_free(PIPE_IMAGE **image)
{
    if (!image || !*image)
        return;
    pipe_buffer_give((*image)->rgb, (size_t)(*image)->width * (*image)->height * 3);
    free(*image);
    *image = NULL;
}

uint64_t pipe_image_bytes(uint32_t width, uint32_t height)
{
    uint64_t bytes = 0;
    /* Saturates: a wrapped size would pass a budget check it should fail. */
    if (__builtin_mul_overflow((uint64_t)width * height, (uint64_t)12, &bytes))
        return UINT64_MAX;
    return bytes;
}

namespace {

struct BandRun {
    PIPE_IMAGE *image;
    PIPE_BAND_FN callback;
    void *user;
    uint64_t bands;
    uint64_t step; /* coprime with `bands` */
    std::atomic<int> failed;
};

void band_slice(uint64_t first, uint64_t last, void *user)
{
    BandRun *run = static_cast<BandRun *>(user);
    const uint64_t h = run->image->height;
    for (uint64_t i = first; i < last; i++) {
        const uint64_t b = i * run->step % run->bands;
        const uint64_t y0 = b * h / run->bands, y1 = (b + 1) * h / run->bands;
        PIPE_IMAGE band;
        band.width = run->image->width;
        band.height = (uint32_t)(y1 - y0);
        band.rgb = run->image->rgb + y0 * run->image->width * 3;
        band.wb_applied[0] = run->image->wb_applied[0];
        band.wb_applied[1] = run->image->wb_applied[1];
        band.wb_applied[2] = run->image->wb_applied[2];
        if (run->callback(&band, run->user) != 0)
            run->failed.store(1, std::memory_order_relaxed);
    }
}

} // namespace

int pipe_image_parallel(PIPE_IMAGE *image, PIPE_BAND_FN callback, void *user)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(callback, -1);
    /* Each thread takes a run of band numbers, and stepping through the
       bands by about 0.618 of their count spreads every such run over the
       whole picture: work that gathers in one part of a photograph (a bright
       sky for the highlight steps) would otherwise fall to one thread while
       the others wait. */
    uint64_t bands = std::clamp<uint64_t>(image->height / 32, 1, 64);
    /* Whole rounds for the threads: 18 bands on 8 processors gave two of
       them a third band while the other six waited. */
    const uint64_t procs = (uint64_t)std::max(1L, _orv_usable_processors());
    if (bands > procs)
        bands -= bands % procs;
    uint64_t step = std::max<uint64_t>(1, (uint64_t)((double)bands * 0.618 + 0.5));
    while (std::gcd(step, bands) != 1)
        step++;
    BandRun run{image, callback, user, bands, step, {0}};
    orv_parallel_for(0, bands, 1, band_slice, &run);
    return run.failed.load() ? -1 : 0;
}

/* ---- whole-factor reduction ---- */

namespace {

uint32_t reduce_factor_for(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height)
{
    if (!max_width && !max_height)
        return 1;
    for (uint32_t k = 1; k <= 64; k++) {
        bool w_ok = !max_width || width / k <= max_width;
        bool h_ok = !max_height || height / k <= max_height;
        if (w_ok && h_ok)
            return k;
    }
    return 65;
}

struct ReduceJob {
    const PIPE_IMAGE *src;
    PIPE_IMAGE *dst;
    uint32_t k;
};

int reduce_band(PIPE_IMAGE *band, void *user)
{
    const ReduceJob *job = static_cast<const ReduceJob *>(user);
    const uint32_t y0 = pipe_image_band_row(job->dst, band);
    for (uint32_t y = 0; y < band->height; y++) {
        float *out = band->rgb + (size_t)y * band->width * 3;
        for (uint32_t x = 0; x < band->width; x++)
            pipe_image_block_mean(job->src, job->k, x, y0 + y, out + x * 3);
    }
    return 0;
}

} // namespace

uint32_t pipe_image_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height)
{
    uint32_t k = reduce_factor_for(width, height, max_width, max_height);
    return (width < k || height < k) ? 1 : k;
}

PIPE_IMAGE *pipe_image_reduce(const PIPE_IMAGE *image, uint32_t max_width, uint32_t max_height)
{
    const PIPE_IMAGE *src = image;
    ORV_ASSERT(src, NULL);
    ORV_ASSERT(src->rgb, NULL);
    uint32_t k = pipe_image_reduce_factor(src->width, src->height, max_width, max_height);
    PIPE_IMAGE *dst = pipe_image_new(src->width / k, src->height / k);
    if (!dst)
        return NULL;
    for (int c = 0; c < 3; c++)
        dst->wb_applied[c] = src->wb_applied[c];
    ReduceJob job{src, dst, k};
    pipe_image_parallel(dst, reduce_band, &job);
    return dst;
}

/* ---- exact-size resampling ---- */

namespace {

/* Taps of one axis: target index i reads `count[i]` source indices from
   `start[i]` with weights at `weight[i * stride]`. */
struct Taps {
    uint32_t stride = 0;
    uint32_t *start = NULL;
    uint32_t *count = NULL;
    float *weight = NULL;
    ~Taps()
    {
        free(start);
        free(count);
        free(weight);
    }
};

bool taps_build(Taps &t, uint32_t src_len, uint32_t dst_len)
{
    const double s = (double)src_len / dst_len;
    t.stride = s > 1 ? (uint32_t)std::ceil(s) + 1 : 2;
    t.start = (uint32_t *)calloc(dst_len, sizeof(uint32_t));
    t.count = (uint32_t *)calloc(dst_len, sizeof(uint32_t));
    t.weight = (float *)calloc((size_t)dst_len * t.stride, sizeof(float));
    if (!t.start || !t.count || !t.weight)
        return false;
    for (uint32_t i = 0; i < dst_len; i++) {
        float *w = t.weight + (size_t)i * t.stride;
        uint32_t n = 0;
        if (s > 1) {
            const double a = i * s, b = (i + 1) * s;
            const double end = std::min(std::ceil(b), (double)src_len);
            uint32_t j = (uint32_t)std::floor(a);
            t.start[i] = j;
            for (; j < end && n < t.stride; j++)
                w[n++] = (float)((std::min((double)j + 1, b) - std::max((double)j, a)) / s);
        } else {
            double u = (i + 0.5) * s - 0.5;
            if (u < 0)
                u = 0;
            const uint32_t j0 = (uint32_t)std::floor(u);
            if (j0 + 1 < src_len) {
                t.start[i] = j0;
                w[n++] = (float)(1.0 - (u - j0));
                w[n++] = (float)(u - j0);
                /* A zero second tap would turn an infinite neighbour into NaN. */
                if (w[1] == 0.0f)
                    n = 1;
            } else {
                t.start[i] = src_len - 1;
                w[n++] = 1.0f;
            }
        }
        t.count[i] = n;
    }
    return true;
}

struct ResampleJob {
    const PIPE_IMAGE *src;
    PIPE_IMAGE *dst;
    const Taps *h;
    const Taps *v;
};

int resample_band(PIPE_IMAGE *band, void *user)
{
    const ResampleJob *job = static_cast<const ResampleJob *>(user);
    const uint32_t tw = band->width, sw = job->src->width;
    std::vector<float> scratch;
    try {
        scratch.resize((size_t)tw * 3);
    } catch (...) {
        orv_log(LOG_ERR, "pipe_image_resample: no memory for %ux%u", job->dst->width, job->dst->height);
        return -1;
    }
    const Taps &h = *job->h, &v = *job->v;
    const uint32_t y0 = pipe_image_band_row(job->dst, band);
    for (uint32_t y = 0; y < band->height; y++) {
        float *out = band->rgb + (size_t)y * tw * 3;
        const uint32_t ty = y0 + y;
        const float *vw = v.weight + (size_t)ty * v.stride;
        for (uint32_t vt = 0; vt < v.count[ty]; vt++) {
            const float *row = job->src->rgb + (size_t)(v.start[ty] + vt) * sw * 3;
            for (uint32_t x = 0; x < tw; x++) {
                const float *hw = h.weight + (size_t)x * h.stride;
                const float *p = row + (size_t)h.start[x] * 3;
                float r = 0, g = 0, b = 0;
                for (uint32_t ht = 0; ht < h.count[x]; ht++, p += 3) {
                    r += p[0] * hw[ht];
                    g += p[1] * hw[ht];
                    b += p[2] * hw[ht];
                }
                scratch[x * 3 + 0] = r;
                scratch[x * 3 + 1] = g;
                scratch[x * 3 + 2] = b;
            }
            const float wv = vw[vt];
            for (size_t i = 0; i < (size_t)tw * 3; i++)
                out[i] += scratch[i] * wv;
        }
    }
    return 0;
}

} // namespace

PIPE_IMAGE *pipe_image_resample(const PIPE_IMAGE *image, uint32_t width, uint32_t height)
{
    const PIPE_IMAGE *src = image;
    ORV_ASSERT(src, NULL);
    ORV_ASSERT(src->rgb, NULL);
    if (!width || !height || !src->width || !src->height)
        return NULL;
    Taps h, v;
    if (!taps_build(h, src->width, width) || !taps_build(v, src->height, height))
        return NULL;
    PIPE_IMAGE *dst = pipe_image_new(width, height);
    if (!dst) {
        orv_log(LOG_ERR, "pipe_image_resample: no memory for %ux%u", width, height);
        return NULL;
    }
    for (int c = 0; c < 3; c++)
        dst->wb_applied[c] = src->wb_applied[c];
    ResampleJob job{src, dst, &h, &v};
    if (pipe_image_parallel(dst, resample_band, &job) != 0)
        pipe_image_free(&dst);
    return dst;
}
