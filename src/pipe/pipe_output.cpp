#include "pipe/pipe_output.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_math.h"

float pipe_output_encode_srgb(float v)
{
    if (v <= 0.0f)
        return 0.0f;
    if (v >= 1.0f)
        return 1.0f;
    if (v <= 0.0031308f)
        return 12.92f * v;
    return 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

float pipe_output_decode_srgb(float e)
{
    if (e <= 0.0f)
        return 0.0f;
    if (e >= 1.0f)
        return 1.0f;
    if (e <= 0.04045f)
        return e / 12.92f;
    return powf((e + 0.055f) / 1.055f, 2.4f);
}

namespace {

/* ---- the shared encode table ---- */

float encode_lut[4098]; /* 4097 entries and a copy of the last */
std::atomic<int> encode_lut_state{0}; /* 0 not built, 1 being built, 2 ready */

void encode_lut_ready()
{
    if (encode_lut_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    if (encode_lut_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        for (int i = 0; i <= 4096; i++)
            encode_lut[i] = pipe_output_encode_srgb((float)i / 4096.0f);
        encode_lut[4097] = encode_lut[4096];
        encode_lut_state.store(2, std::memory_order_release);
        return;
    }
    while (encode_lut_state.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
}

/* Branch-free: the clamp sends NaN and values at or below 0 to entry 0 and
   values at or above 1 to entry 4096, whose neighbour repeats it. */
inline uint8_t encode_byte(float v)
{
    const float c = v > 0.0f ? v : 0.0f;
    const float p = (c < 1.0f ? c : 1.0f) * 4096.0f;
    const int i = (int)p;
    const float e = encode_lut[i] + (encode_lut[i + 1] - encode_lut[i]) * (p - (float)i);
    return (uint8_t)(int)(e * 255.0f + 0.5f);
}

/* ---- bitmap output ---- */

struct EncodeJob {
    const PIPE_IMAGE *src;
    uint32_t k;
    uint32_t width;
    uint8_t *data;
    int pitch;
};

/* Pixels are encoded in runs of this many: the channels of a run as one flat
   loop, which compiles to straight vector code, then spread into RGBA. */
constexpr uint32_t kEncodeRun = 256;

/* n <= kEncodeRun interleaved RGB pixels to RGBA bytes. */
PIPE_VECTOR_CLONES void encode_run(const float *__restrict rgb, uint8_t *__restrict out, uint32_t n)
{
    uint8_t bytes[3 * kEncodeRun];
    for (uint32_t j = 0; j < 3 * n; j++)
        bytes[j] = encode_byte(rgb[j]);
    for (uint32_t x = 0; x < n; x++) {
        out[4 * x] = bytes[3 * x];
        out[4 * x + 1] = bytes[3 * x + 1];
        out[4 * x + 2] = bytes[3 * x + 2];
        out[4 * x + 3] = 255;
    }
}

void encode_rows(uint64_t first, uint64_t last, void *user)
{
    const EncodeJob *job = static_cast<const EncodeJob *>(user);
    const uint32_t k = job->k, sw = job->src->width;
    float mean[3 * kEncodeRun];
    for (uint64_t y = first; y < last; y++) {
        uint8_t *out = job->data + (int64_t)y * job->pitch;
        for (uint32_t x0 = 0; x0 < job->width; x0 += kEncodeRun) {
            const uint32_t n = std::min(kEncodeRun, job->width - x0);
            if (k == 1) {
                encode_run(job->src->rgb + ((size_t)y * sw + x0) * 3, out + (size_t)x0 * 4, n);
                continue;
            }
            for (uint32_t i = 0; i < n; i++)
                pipe_image_block_mean(job->src, k, x0 + i, (uint32_t)y, mean + 3 * i);
            encode_run(mean, out + (size_t)x0 * 4, n);
        }
    }
}

/* ---- histogram ---- */

struct HistogramJob {
    const PIPE_IMAGE *src;
    const uint16_t *guess;
    float edge[257];
    PIPE_HISTOGRAM *out;
};

constexpr uint32_t kHistogramRun = 256;
constexpr int kDark = 256, kBright = 257; /* counted in the first and last bins too */

/* The bins of a run of values, channels alike. A guess cell is 1/65536
   wide and the narrowest bin about twenty cells, so the cell's bin or the
   next is the value's: one comparison decides. Zero, below and NaN are
   dark, 1 and above bright. */
void histogram_bins(const float *__restrict v, uint32_t n, const uint16_t *__restrict guess,
                    const float *__restrict edge, uint16_t *__restrict bin)
{
    for (uint32_t i = 0; i < n; i++) {
        const float x = v[i];
        const bool lit = x > 0.0f, top = x >= 1.0f;
        const float t = lit && !top ? x : 0.0f;
        int j = guess[(int)(t * 65536.0f)];
        j += t >= edge[j + 1];
        bin[i] = (uint16_t)(top ? kBright : lit ? std::min(j, 255) : kDark);
    }
}

void histogram_rows(uint64_t first, uint64_t last, void *user)
{
    const HistogramJob *job = static_cast<const HistogramJob *>(user);
    /* Even and odd pixels count apart: neighbours often share a bin, and a
       counter bumped back to back waits on its own last store. */
    uint64_t bins[2][3][258];
    memset(bins, 0, sizeof bins);
    const uint64_t w = job->src->width;
    const float *p = job->src->rgb + first * w * 3;
    uint16_t bin[3 * kHistogramRun];
    for (uint64_t left = (last - first) * w; left > 0;) {
        const uint32_t n = (uint32_t)std::min<uint64_t>(kHistogramRun, left);
        histogram_bins(p, 3 * n, job->guess, job->edge, bin);
        for (uint32_t i = 0; i < n; i++) {
            uint64_t(*b)[258] = bins[i & 1];
            b[0][bin[i * 3]]++;
            b[1][bin[i * 3 + 1]]++;
            b[2][bin[i * 3 + 2]]++;
        }
        p += (size_t)n * 3;
        left -= n;
    }
    uint64_t low[3], high[3];
    for (int c = 0; c < 3; c++) {
        low[c] = bins[0][c][kDark] + bins[1][c][kDark];
        high[c] = bins[0][c][kBright] + bins[1][c][kBright];
        bins[0][c][0] += low[c];
        bins[0][c][255] += high[c];
    }
    /* Bands add their counts into the caller's record once each. */
    auto add = [](uint64_t &dst, uint64_t n) {
        if (n)
            std::atomic_ref<uint64_t>(dst).fetch_add(n, std::memory_order_relaxed);
    };
    for (int c = 0; c < 3; c++) {
        for (int j = 0; j < 256; j++)
            add(job->out->bin[c][j], bins[0][c][j] + bins[1][c][j]);
        add(job->out->low[c], low[c]);
        add(job->out->high[c], high[c]);
    }
}

/* ---- bitmap input ---- */

struct DecodeJob {
    const PIPE_IMAGE *img;
    const uint8_t *data;
    int pitch;
    float table[256];
};

int decode_band(PIPE_IMAGE *band, void *user)
{
    const DecodeJob *job = static_cast<const DecodeJob *>(user);
    const uint32_t y0 = pipe_image_band_row(job->img, band);
    for (uint32_t y = 0; y < band->height; y++) {
        const uint8_t *in = job->data + (int64_t)(y0 + y) * job->pitch;
        float *out = band->rgb + (size_t)y * band->width * 3;
        for (uint32_t x = 0; x < band->width; x++, in += 4, out += 3) {
            out[0] = job->table[in[0]];
            out[1] = job->table[in[1]];
            out[2] = job->table[in[2]];
        }
    }
    return 0;
}

} // namespace

ALLEGRO_BITMAP *pipe_output_bitmap(const PIPE_IMAGE *image, uint32_t max_width, uint32_t max_height)
{
    const PIPE_IMAGE *img = image;
    ORV_ASSERT(img, NULL);
    ORV_ASSERT(img->rgb, NULL);
    if (!img->width || !img->height) {
        orv_log(LOG_ERR, "a %ux%u image cannot be reduced by %u", img->width, img->height, 1u);
        return NULL;
    }
    const uint32_t k = pipe_image_reduce_factor(img->width, img->height, max_width, max_height);
    const uint32_t w = img->width / k, h = img->height / k;
    encode_lut_ready();

    /* Without Allegro's system a bitmap cannot be made at all. */
    if (!al_is_system_installed() || w > INT32_MAX || h > INT32_MAX) {
        orv_log(LOG_ERR, "cannot create a %ux%u bitmap", w, h);
        return NULL;
    }
    const int old_flags = al_get_new_bitmap_flags();
    const int old_format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    /* Same layout as the lock, so locking needs no conversion. */
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bmp = al_create_bitmap((int)w, (int)h);
    al_set_new_bitmap_flags(old_flags);
    al_set_new_bitmap_format(old_format);
    if (!bmp) {
        orv_log(LOG_ERR, "cannot create a %ux%u bitmap", w, h);
        return NULL;
    }
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!region) {
        orv_log(LOG_ERR, "cannot lock the output bitmap");
        al_destroy_bitmap(bmp);
        return NULL;
    }
    EncodeJob job{img, k, w, static_cast<uint8_t *>(region->data), region->pitch};
    orv_parallel_for(0, h, 16, encode_rows, &job);
    al_unlock_bitmap(bmp);
    return bmp;
}

int pipe_output_histogram(const PIPE_IMAGE *image, PIPE_HISTOGRAM *histogram)
{
    const PIPE_IMAGE *img = image;
    ORV_ASSERT(histogram, -1);
    memset(histogram, 0, sizeof *histogram);
    ORV_ASSERT(img, -1);
    ORV_ASSERT(img->rgb, -1);
    /* The bin edges and the guess table depend on nothing: built once. */
    struct Tables {
        float edge[257];
        uint16_t guess[65536];
    };
    static const Tables *const tables = [] {
        static Tables t;
        for (int j = 0; j <= 256; j++)
            t.edge[j] = pipe_output_decode_srgb((float)j / 256.0f);
        /* Entry i: the bin of the value i / 65536. */
        int j = 0;
        for (int i = 0; i < 65536; i++) {
            const float v = (float)i / 65536.0f;
            while (j < 255 && !(v < t.edge[j + 1]))
                j++;
            t.guess[i] = (uint16_t)j;
        }
        return &t;
    }();
    HistogramJob job;
    job.src = img;
    job.guess = tables->guess;
    job.out = histogram;
    memcpy(job.edge, tables->edge, sizeof job.edge);
    orv_parallel_for(0, img->height, 32, histogram_rows, &job);
    return 0;
}

PIPE_IMAGE *pipe_output_from_bitmap(ALLEGRO_BITMAP *bitmap)
{
    ALLEGRO_BITMAP *bmp = bitmap;
    ORV_ASSERT(bmp, NULL);
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    if (w <= 0 || h <= 0)
        return NULL;
    PIPE_IMAGE *img = pipe_image_new((uint32_t)w, (uint32_t)h);
    if (!img)
        return NULL;
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!region) {
        pipe_image_free(&img);
        return NULL;
    }
    DecodeJob job;
    job.img = img;
    job.data = static_cast<const uint8_t *>(region->data);
    job.pitch = region->pitch;
    for (int i = 0; i < 256; i++)
        job.table[i] = pipe_output_decode_srgb((float)i / 255.0f);
    pipe_image_parallel(img, decode_band, &job);
    al_unlock_bitmap(bmp);
    return img;
}
