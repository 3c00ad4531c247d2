/* Masters stay in raw counts and the sensor's layout so that they can be
   applied to a light's mosaic before demosaicing. Frames go through the disk
   cache once and come back strip by strip, so the number of frames is
   bounded by disk space, not memory. */
#include "stack/stack_master.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "orv_files.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "raw/img_fits.h"
#include "stack/stack_cache.h"
#include "stack/stack_combine.h"

// The three tables share the index used as the master's kind, 0 to 3. These names are also written
// as VRMASTER and compared when a file is read back, so changing one makes masters saved earlier
// unrecognisable.
extern "C" const char *const calib_names[4] = {"bias", "dark", "flat", "dark flat"};
extern "C" const char *const calib_imagetyp[4] = {"Master Bias", "Master Dark", "Master Flat", "Master Dark Flat"};
// Used in file names only, hence no space in the last one.
extern "C" const char *const file_names[4] = {"bias", "dark", "flat", "darkflat"};

namespace {

const size_t strip_budget = 67108864; /* bytes of 16-bit values per strip of all frames */

// A null flag means the work cannot be stopped. The load is atomic because another thread may set
// the flag meanwhile.
bool stopped(const int *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

// Maps a step's own 0 to 1000 into the caller's share of the whole: with base 250 and span 250,
// 600 becomes 400.
void put_progress(const STACK_PROGRESS *progress, long per_mille)
{
    if (progress && progress->per_mille)
        __atomic_store_n(progress->per_mille, (int)(progress->base + progress->span * per_mille / 1000),
                         __ATOMIC_RELAXED);
}

struct ROWS_JOB {
    // The frames' bands lie one after another, each width * h values, so a pixel's value in the
    // next frame is that far ahead.
    const uint16_t *strip;
    size_t n;
    size_t width;
    size_t h;
    float *out; /* the master's row o */
    int error;  /* any slice short of scratch memory */
};

/* Four columns at a time: their values gathered side by side let the
   combine overlap the four stacks' sums. */
void master_rows(uint64_t first, uint64_t last, void *context)
{
    ROWS_JOB *job = (ROWS_JOB *)context;
    float *v = NULL, *scratch = NULL;
    // Both buffers belong to one slice and serve all its rows. They hold four and eight values per
    // frame, enough for the four-column call; the single-column call uses the same memory.
    ORV_CALLOC(v, 4 * job->n, float);
    ORV_CALLOC(scratch, 8 * job->n, float);
    if (!v || !scratch) {
        // A loop body cannot return an error, so it leaves a flag that combine_strips turns into
        // STACK_EMEMORY once the loop has ended.
        __atomic_store_n(&job->error, 1, __ATOMIC_RELAXED);
        free(v);
        free(scratch);
        return;
    }
    // Every master is combined with the same rejection settings, whatever its kind.
    const STACK_REJECT reject = {STACK_REJECT_WINSOR, 3.0f, 3.0f, 0.0f, 0.0f};
    const size_t plane = job->width * job->h, n = job->n;
    for (uint64_t r = first; r < last; r++) {
        const uint16_t *row = job->strip + r * job->width;
        float *out = job->out + r * job->width;
        size_t x = 0;
        for (; x + 4 <= job->width; x += 4) {
            // Values are stored frame by frame with the four columns adjacent: column 1 of frame 2
            // lands in v[9].
            for (size_t k = 0; k < n; k++)
                for (size_t l = 0; l < 4; l++)
                    v[k * 4 + l] = row[k * plane + x + l];
            stack_combine_four(v, n, &reject, scratch, out + x);
        }
        // The last columns of a width not divisible by 4 are combined singly; a width of 6002
        // leaves two.
        for (; x < job->width; x++) {
            for (size_t k = 0; k < n; k++)
                v[k] = row[k * plane + x];
            out[x] = stack_combine(v, NULL, n, &reject, scratch, NULL);
        }
    }
    free(v);
    free(scratch);
}

// The colour pattern and its shifts must agree as well as the size, or values of different colours
// would be combined. Black levels are not compared; the first frame's are kept.
bool same_layout(const STACK_MASTER *m, uint32_t width, uint32_t height, uint32_t filters, int32_t row, int32_t col)
{
    return m->width == width && m->height == height && m->filters == filters && m->cfa_row == row &&
           m->cfa_col == col;
}

int cfa_slot(const STACK_MASTER *m, size_t x, size_t y)
{
    // The filters word holds 2 bits per pixel for a pattern 8 rows high and 2 columns wide. Row 1,
    // column 1 without shifts gives (2 | 1) * 2 = 6, so bits 6 and 7 name the slot. A word of 0
    // puts every pixel in slot 0.
    return (int)(m->filters >> (((((y + (size_t)m->cfa_row) * 2) & 14) | ((x + (size_t)m->cfa_col) & 1)) * 2) & 3);
}

/* The frames read and waiting for the writer, and what the writer did. */
struct CACHE_QUEUE {
    // Guards the frames, closed, failed and done. The cache, n and progress are set before a
    // writer starts and only read afterwards.
    std::mutex lock;
    // Shared by the reader, waiting for an empty queue, and the writers, waiting for a frame or
    // the close. Every change therefore wakes all of them, as waking one could pick the wrong
    // side.
    std::condition_variable cond;
    std::deque<std::pair<size_t, RAW_IMAGE *>> frames;
    bool closed = false;
    bool failed = false; /* a cache write failed; later frames are only released */
    size_t done = 0;     /* frames written */
    STACK_CACHE *cache = NULL;
    size_t n = 0;
    const STACK_PROGRESS *progress = NULL;
};

/* Progress moves only here, under the lock, so it never goes back. */
bool cache_one(CACHE_QUEUE *q, size_t j, RAW_IMAGE *raw)
{
    // The flag is copied under the lock and the slow write is done outside it, so both writers can
    // work at once.
    bool skip;
    {
        std::lock_guard<std::mutex> hold(q->lock);
        skip = q->failed;
    }
    const bool ok = !skip && stack_cache_write(q->cache, j, 0, raw->height, raw->bayer) == 0;
    // The frame is owned here and released whether it was written, skipped or failed.
    raw_image_free(&raw);
    std::lock_guard<std::mutex> hold(q->lock);
    // Caching fills the first 600 of 1000 and combining the rest: the third of 10 frames written
    // gives 600 * 3 / 10 = 180.
    if (!ok)
        q->failed = true;
    else
        put_progress(q->progress, (long)(600 * ++q->done / q->n));
    // Wakes a reader waiting in cache_hand, which must notice a failure even if the queue does not
    // empty.
    q->cond.notify_all();
    return ok;
}

// Runs until the queue is both closed and empty, so frames handed over before the close are still
// taken.
void cache_writer(CACHE_QUEUE *q)
{
    for (;;) {
        std::unique_lock<std::mutex> hold(q->lock);
        q->cond.wait(hold, [q] { return q->closed || !q->frames.empty(); });
        if (q->frames.empty())
            return;
        const std::pair<size_t, RAW_IMAGE *> next = q->frames.front();
        q->frames.pop_front();
        q->cond.notify_all();
        // cache_one takes the same lock, which is not recursive; calling it with the lock held
        // would deadlock.
        hold.unlock();
        cache_one(q, next.first, next.second);
    }
}

/* Hands a frame to the writers, waiting while one is already queued so that
   at most four frames are in memory; false once a write has failed. */
bool cache_hand(CACHE_QUEUE *q, bool threaded, size_t j, RAW_IMAGE *raw)
{
    // Without a writer thread nobody would empty the queue, so the frame is written here before
    // the next is read.
    if (!threaded)
        return cache_one(q, j, raw);
    std::unique_lock<std::mutex> hold(q->lock);
    // The four frames are two being written, one queued and one held by the reader. A failure also
    // ends the wait.
    q->cond.wait(hold, [q] { return q->failed || q->frames.empty(); });
    if (q->failed) {
        hold.unlock();
        // The frame was given to this function in every case, so it is released here and the
        // caller must not touch it again.
        raw_image_free(&raw);
        return false;
    }
    q->frames.emplace_back(j, raw);
    q->cond.notify_all();
    return true;
}

/* Reads every frame into the cache and fixes the master's layout from the
   first. The next frame is read while two writers cache the last ones (the
   copy into the page cache is as slow as the read); a failed write counts
   before any later frame's read error, as in order. */
int cache_frames(STACK_SOURCE *source, size_t n, const char *cache_dir, const int *cancel,
                 const STACK_PROGRESS *progress, STACK_MASTER *out, STACK_CACHE **cache, double *exposure)
{
    // The writers hold a pointer to this local queue. Every early end of the loop below is
    // therefore a break that leads to the joins, never a return.
    CACHE_QUEUE q;
    q.n = n;
    q.progress = progress;
    std::thread writers[2];
    size_t started = 0;
    int code = STACK_OK;
    for (size_t j = 0; j < n && code == STACK_OK; j++) {
        if (stopped(cancel)) {
            code = STACK_ESTOPPED;
            break;
        }
        RAW_IMAGE *raw = NULL;
        code = stack_source_read_raw(source, j, &raw);
        if (code != STACK_OK)
            break;
        // Masters are made from mosaic data only; a frame without it ends the build.
        if (!raw->bayer) {
            raw_image_free(&raw);
            code = STACK_ENOTRAW;
            break;
        }
        // The cache can be made only now, because its dimensions come from the first frame.
        if (j == 0) {
            out->width = raw->width;
            out->height = raw->height;
            out->filters = raw->filters;
            out->cfa_row = (int32_t)raw->cfa_row;
            out->cfa_col = (int32_t)raw->cfa_col;
            memcpy(out->black, raw->black, sizeof out->black);
            *cache = stack_cache_new(cache_dir, n, raw->height, raw->width);
            if (!*cache) {
                raw_image_free(&raw);
                code = STACK_EMEMORY;
                break;
            }
            // Must be set before the first thread starts, since the writers read it without the
            // lock.
            q.cache = *cache;
            // No more writers than frames left after the first: one frame starts none, two start
            // one, three or more start two.
            for (size_t w = 0; w < 2 && w + 1 < n; w++) {
                // Starting a thread can throw. The loop then goes on with the writers it has.
                try {
                    writers[w] = std::thread(cache_writer, &q);
                    started++;
                } catch (...) {
                    break; /* no thread at all: every frame is written here */
                }
            }
        } else if (!same_layout(out, raw->width, raw->height, raw->filters, (int32_t)raw->cfa_row,
                                (int32_t)raw->cfa_col)) {
            orv_log(LOG_ERR, "stack: calibration frame %zu is %ux%u, the first %ux%u", j + 1, raw->width,
                    raw->height, out->width, out->height);
            raw_image_free(&raw);
            code = STACK_ESIZE;
            break;
        }
        *exposure += raw->shutter;
        // Passes on ownership of the frame, which may be freed at once; the exposure had to be
        // added before this call.
        if (!cache_hand(&q, started > 0, j, raw))
            code = STACK_EWRITE;
    }
    {
        // Closing under the lock keeps a writer from missing it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> hold(q.lock);
        q.closed = true;
        q.cond.notify_all();
    }
    // Destroying a std::thread that was not joined ends the program. After the joins, q.failed is
    // final and can be read without the lock.
    for (size_t w = 0; w < started; w++)
        writers[w].join();
    // A write can fail after the loop has handed over its last frame, so the flag is checked again
    // here.
    return q.failed ? STACK_EWRITE : code;
}

/* Each frame's band of the strip is read on its own thread. */
struct STRIP_READ {
    STACK_CACHE *cache;
    uint16_t *strip;
    size_t width;
    // First row of the strip in the frame; h is the number of rows.
    size_t o;
    size_t h;
    int error;
};

void read_bands(uint64_t first, uint64_t last, void *context)
{
    STRIP_READ *job = (STRIP_READ *)context;
    // Bands are packed by the strip's actual height h, not the full strip height, so a shorter
    // last strip keeps the spacing master_rows expects.
    for (uint64_t k = first; k < last; k++)
        if (stack_cache_read(job->cache, k, (unsigned)job->o, (unsigned)job->h, job->strip + k * job->width * job->h) !=
            0)
            __atomic_store_n(&job->error, 1, __ATOMIC_RELAXED);
}

// Goes down the image strip by strip with only one strip of all frames in memory. The pixels
// allocated here stay in out on failure too; master_build releases them.
int combine_strips(STACK_CACHE *cache, size_t n, const int *cancel, const STACK_PROGRESS *progress,
                   STACK_MASTER *out)
{
    const size_t width = out->width, height = out->height;
    ORV_CALLOC(out->v, width * height, float);
    if (!out->v)
        return STACK_EMEMORY;
    const size_t row_bytes = width * n * 2;
    // For 100 frames 6000 wide, one row of all frames takes 1200000 bytes and a strip gets 55
    // rows. If a single row exceeds the budget, the strip is still one row high.
    size_t r = row_bytes <= strip_budget ? strip_budget / row_bytes : 1;
    r = r < height ? r : height;
    uint16_t *strip = NULL;
    ORV_CALLOC(strip, width * r * n, uint16_t);
    if (!strip)
        return STACK_EMEMORY;
    int code = STACK_OK;
    for (size_t o = 0; o < height && code == STACK_OK; o += r) {
        // The last strip takes what is left: 4000 rows in strips of 55 end with one of 40.
        const size_t h = o + r <= height ? r : height - o;
        if (stopped(cancel)) {
            code = STACK_ESTOPPED;
            break;
        }
        STRIP_READ bands = {cache, strip, width, o, h, 0};
        // All bands must be in memory before any row is combined, since each pixel needs its value
        // from every frame.
        orv_parallel_for(0, n, 1, read_bands, &bands);
        if (__atomic_load_n(&bands.error, __ATOMIC_RELAXED)) {
            code = STACK_EWRITE;
            break;
        }
        ROWS_JOB job = {strip, n, width, h, out->v + o * width, 0};
        orv_parallel_for(0, h, 4, master_rows, &job);
        if (__atomic_load_n(&job.error, __ATOMIC_RELAXED))
            code = STACK_EMEMORY;
        // Continues from the 600 reached by caching: halfway down the image it gives 800.
        put_progress(progress, (long)(floor((double)(o + h) * 400.0 / (double)height) + 600));
    }
    free(strip);
    return code;
}

/* Divides each CFA colour slot by its mean, so that a flat averages 1. */
int normalise_flat(STACK_MASTER *m, bool own_black)
{
    // Summed in double, as a float would lose small additions over millions of pixels.
    double sum[4] = {0, 0, 0, 0};
    size_t count[4] = {0, 0, 0, 0};
    for (size_t y = 0; y < m->height; y++)
        for (size_t x = 0; x < m->width; x++) {
            const int c = cfa_slot(m, x, y);
            float *p = m->v + y * m->width + x;
            // The frames' black level is removed only when no base master was subtracted. A base
            // in raw counts already contains that level, and taking it off twice would falsify the
            // ratios.
            if (own_black)
                *p -= m->black[c];
            sum[c] += *p;
            count[c]++;
        }
    float mean[4];
    for (size_t c = 0; c < 4; c++) {
        // A slot that no pixel uses is fine, as with a filters word of 0, and gets a mean of 1. A
        // used slot with a mean of 0 or less cannot serve as a divisor.
        if (count[c] > 0 && sum[c] <= 0.0) {
            orv_log(LOG_ERR, "stack: the flat's colour %zu is black, not a flat", c);
            return STACK_EFRAMES;
        }
        mean[c] = count[c] ? (float)(sum[c] / (double)count[c]) : 1.0f;
    }
    // Needs a second pass, because the means are known only after every pixel was summed. With a
    // slot mean of 20000, a pixel of 15000 becomes 0.75.
    for (size_t y = 0; y < m->height; y++)
        for (size_t x = 0; x < m->width; x++)
            m->v[y * m->width + x] /= mean[cfa_slot(m, x, y)];
    return STACK_OK;
}

/* The number after "= " of a card's value text; false when it holds none. */
bool card_number(const FITS_PLANE *plane, const char *keyword, double *value)
{
    char text[81];
    if (!img_fits_plane_key(plane, keyword, text, sizeof text))
        return false;
    char *end = NULL;
    // strtod sets errno on a range error but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    const double v = strtod(text, &end);
    // Text without a leading number is refused, and so are the words for infinity and
    // not-a-number, which strtod accepts. The caller's value is then left alone.
    if (end == text || errno == ERANGE || !isfinite(v))
        return false;
    *value = v;
    return true;
}

// The whole text must equal one of the names, so "dark flat" is not taken for "dark". A missing or
// unknown card gives -1.
int master_kind(const FITS_PLANE *plane)
{
    char text[81];
    if (!img_fits_plane_key(plane, "VRMASTER", text, sizeof text))
        return -1;
    for (int i = 0; i < 4; i++)
        if (strcmp(text, calib_names[i]) == 0)
            return i;
    return -1;
}

} // namespace

// Caches the frames, combines them, subtracts the base and then normalises. The order matters: a
// flat must lose its offset before it is divided by its mean. On any failure out ends up empty, so
// the caller has nothing to release.
extern "C" int master_build(STACK_SOURCE *source, const STACK_MASTER *base, int normalise, const char *cache_dir,
                            const int *cancel, const STACK_PROGRESS *progress, STACK_MASTER *out)
{
    ORV_ASSERT(out, STACK_EARG);
    memset(out, 0, sizeof *out);
    const size_t n = stack_source_count(source);
    if (!source || !cache_dir || n == 0)
        return STACK_EARG;
    STACK_CACHE *cache = NULL;
    double exposure = 0.0;
    int code = cache_frames(source, n, cache_dir, cancel, progress, out, &cache, &exposure);
    // The base can be checked only here, because the layout is known once the first frame has been
    // read.
    if (code == STACK_OK && base &&
        (!base->v || !same_layout(base, out->width, out->height, out->filters, out->cfa_row, out->cfa_col)))
        code = STACK_ESIZE;
    if (code == STACK_OK)
        code = combine_strips(cache, n, cancel, progress, out);
    stack_cache_free(&cache);
    if (code == STACK_OK && base)
        for (size_t i = 0, count = (size_t)out->width * out->height; i < count; i++)
            out->v[i] -= base->v[i];
    if (code == STACK_OK && normalise)
        code = normalise_flat(out, base == NULL);
    if (code != STACK_OK) {
        stack_master_free(out);
        return code;
    }
    out->ncombine = n;
    // The mean exposure of the frames: 10, 10 and 13 seconds give 11.
    out->exptime = (float)(exposure / (double)n);
    return STACK_OK;
}

// A missing source is not an error: out stays empty and the result is STACK_OK, so callers must
// look at out->v to know whether a master exists. Otherwise it runs master_build and logs the
// outcome.
extern "C" int build_kind(STACK_SOURCE *source, int kind, const STACK_MASTER *base, int normalise,
                          const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                          STACK_MASTER *out)
{
    ORV_ASSERT(out, STACK_EARG);
    memset(out, 0, sizeof *out);
    if (!source)
        return STACK_OK;
    const char *name = kind >= 0 && kind < 4 ? calib_names[kind] : "?";
    put_progress(progress, 0);
    const int code = master_build(source, base, normalise, cache_dir, cancel, progress, out);
    if (code != STACK_OK)
        orv_log(LOG_ERR, "stack: the master %s could not be made: %s", name, stack_strerror(code));
    else
        orv_log(LOG_NOTICE, "stack: master %s from %zu frames", name, out->ncombine);
    return code;
}

// Base 0 and span 1000 give this one master the whole progress range.
extern "C" int stack_master_build(STACK_SOURCE *source, const STACK_MASTER *base, int normalise,
                                  const char *cache_dir, const int *cancel, int *per_mille, STACK_MASTER *out)
{
    const STACK_PROGRESS progress = {per_mille, 0, 1000};
    return master_build(source, base, normalise, cache_dir, cancel, &progress, out);
}

// Releases the pixels but not the struct itself. Clearing it makes a second call harmless.
extern "C" void stack_master_free(STACK_MASTER *master)
{
    if (!master)
        return;
    free(master->v);
    memset(master, 0, sizeof *master);
}

extern "C" int stack_master_save(const STACK_MASTER *master, int kind, const char *path)
{
    if (!master || !master->v || master->width == 0 || master->height == 0 || kind < 0 || kind > 3 || !path)
        return STACK_EARG;
    // Seven cards plus four black levels. stack_master_load insists on all of them except
    // IMAGETYP, so a keyword changed here must be changed there too.
    char cards[11][96];
    img_fits_card_string(cards[0], "VRMASTER", calib_names[kind], "Vantrel calibration master");
    img_fits_card_string(cards[1], "IMAGETYP", calib_imagetyp[kind], NULL);
    img_fits_card_number(cards[2], "NCOMBINE", (double)master->ncombine, "frames combined");
    img_fits_card_number(cards[3], "EXPTIME", master->exptime, "seconds, mean of the frames");
    img_fits_card_number(cards[4], "VRFILTRS", master->filters, "CFA layout, LibRaw filters");
    img_fits_card_number(cards[5], "VRCFAROW", master->cfa_row, "CFA row shift");
    img_fits_card_number(cards[6], "VRCFACOL", master->cfa_col, "CFA column shift");
    for (int c = 0; c < 4; c++) {
        char keyword[16];
        // VRBLACK0 to VRBLACK3 use all 8 characters a FITS keyword may have.
        snprintf(keyword, sizeof keyword, "VRBLACK%c", "0123"[c]);
        img_fits_card_number(cards[7 + c], keyword, master->black[c], "black level, raw counts");
    }
    const char *list[11];
    for (int i = 0; i < 11; i++)
        list[i] = cards[i];
    const int rc = img_fits_write_plane(master->v, master->width, master->height, path, list, 11);
    return rc == 0 ? STACK_OK : rc == 5 ? STACK_EMEMORY : STACK_EWRITE;
}

/* The master is written once to a private file, which then takes the first
   name nothing holds: a taken name, a dangling link or an unreadable file is
   never written through or replaced. */
extern "C" void save_master(const STACK_MASTER *master, int kind, const char *prefix)
{
    if (!master || !master->v || !prefix || kind < 0 || kind > 3)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s-master-%s.fits", prefix, file_names[kind]);
    char *temp = NULL;
    const int fd = orv_file_create_temp(path, ".tmp", 0, &temp);
    if (fd < 0) {
        orv_log(LOG_WARNING, "stack: the master %s could not be saved as %s", calib_names[kind], path);
        return;
    }
    // Only the reserved name is needed; stack_master_save writes the file by its path.
    close(fd);
    if (stack_master_save(master, kind, temp) != STACK_OK) {
        unlink(temp);
        free(temp);
        orv_log(LOG_WARNING, "stack: the master %s could not be saved as %s", calib_names[kind], path);
        return;
    }
    // Tries the plain name first, then -1, -2 and so on up to -999, which makes 1000 attempts.
    // Only a name already taken leads to another try; any other error ends the loop.
    for (int counter = 1;; counter++) {
        if (orv_file_rename_noreplace(temp, path) == 0) {
            orv_log(LOG_NOTICE, "stack: master %s saved as %s", calib_names[kind], path);
            free(temp);
            return;
        }
        if (errno != EEXIST || counter >= 1000)
            break;
        snprintf(path, sizeof path, "%s-master-%s-%d.fits", prefix, file_names[kind], counter);
    }
    // No name could be had, so the private file is removed. The failure is only logged, as the
    // function returns nothing.
    unlink(temp);
    free(temp);
    orv_log(LOG_WARNING, "stack: the master %s could not be saved as %s", calib_names[kind], path);
}

// Reads just the header and returns 1 for a master, 0 otherwise. It is less strict than
// stack_master_load: without a usable NCOMBINE the file still counts and the count is 0. Either
// output may be null.
extern "C" int stack_master_probe(const char *path, int *kind, size_t *count)
{
    if (!path)
        return 0;
    FITS_PLANE plane;
    memset(&plane, 0, sizeof plane);
    if (img_fits_read_header(path, &plane) != 0) {
        img_fits_plane_free(&plane);
        return 0;
    }
    const int k = master_kind(&plane);
    double frames = 0.0;
    const bool have = card_number(&plane, "NCOMBINE", &frames) && frames > 0.0;
    img_fits_plane_free(&plane);
    if (k < 0)
        return 0;
    if (kind)
        *kind = k;
    if (count)
        *count = have ? (size_t)frames : 0;
    return 1;
}

// Takes a file only if every card needed to apply the master is there and in range. On failure out
// stays empty; on success the caller owns its pixels and releases them with stack_master_free.
extern "C" int stack_master_load(const char *path, int *kind, STACK_MASTER *out)
{
    ORV_ASSERT(out, STACK_EARG);
    memset(out, 0, sizeof *out);
    if (!path)
        return STACK_EARG;
    FITS_PLANE plane;
    memset(&plane, 0, sizeof plane);
    const int rc = img_fits_read_plane(path, &plane);
    if (rc != 0) {
        img_fits_plane_free(&plane);
        return rc == 5 ? STACK_EMEMORY : rc == 2 ? STACK_EDECODE : STACK_EFRAMES;
    }
    const int k = master_kind(&plane);
    double ncombine = 0, exptime = 0, filters = 0, row = 0, col = 0, black[4] = {0, 0, 0, 0};
    bool ok = k >= 0 && card_number(&plane, "NCOMBINE", &ncombine) && card_number(&plane, "EXPTIME", &exptime) &&
              card_number(&plane, "VRFILTRS", &filters) && card_number(&plane, "VRCFAROW", &row) &&
              card_number(&plane, "VRCFACOL", &col);
    for (int c = 0; c < 4 && ok; c++) {
        char keyword[16];
        snprintf(keyword, sizeof keyword, "VRBLACK%c", "0123"[c]);
        ok = card_number(&plane, keyword, &black[c]);
    }
    // The ranges are checked before the casts below, because converting a double outside the
    // target type's range is undefined. 4294967295 is the largest 32-bit filters word.
    ok = ok && !plane.bottom_up && plane.v && plane.width > 0 && plane.height > 0 && filters >= 0 &&
         filters <= 4294967295.0 && row >= 0 && row <= 1 && col >= 0 && col <= 1 && ncombine >= 1;
    if (!ok) {
        orv_log(LOG_ERR, "%s is not a calibration master this program saved", path);
        img_fits_plane_free(&plane);
        return STACK_EFRAMES;
    }
    out->width = (uint32_t)plane.width;
    out->height = (uint32_t)plane.height;
    out->v = plane.v;
    // The pixels now belong to out; clearing the pointer keeps img_fits_plane_free from releasing
    // them.
    plane.v = NULL;
    out->filters = (uint32_t)filters;
    out->cfa_row = (int32_t)row;
    out->cfa_col = (int32_t)col;
    out->ncombine = (size_t)ncombine;
    out->exptime = (float)exptime;
    for (int c = 0; c < 4; c++)
        out->black[c] = (float)black[c];
    img_fits_plane_free(&plane);
    if (kind)
        *kind = k;
    return STACK_OK;
}
