/* The image is padded by the margin on every side (mirrored, the edge pixel
   not repeated) and cut into overlapping tiles; a tile's pixels fade in over
   its margin so seams take the inner parts of both neighbours, and the
   outermost quarter of a margin, which a model sees with too little
   context, counts not at all. The image is written only in the last step,
   so a failure or a stop leaves it as it came. */
#include "model/model_denoise.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "model/model_lock.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_output.h"
#include "pipe/st_denoise.h"

// Runs a denoising network over an image and mixes its estimate back in. model_denoise_run looks
// up the recipe, turns down calls with nothing to do, takes a kept session and hands run_tiles a
// Work holding the buffers. For each tile, fill builds the tensor, the session runs and accumulate
// adds the weighted output to the sums; blend_rows divides by the weights once the last tile is
// in. Sessions outlast the call in a table under kept_lock, so model_denoise_shutdown belongs
// after the last run. Progress and stop cells are per thread and read by the calling thread, not
// by the pool workers.
static_assert(std::is_same_v<decltype(&model_denoise_run), ST_DENOISE_HOOK>, "the develop installs it as its hook");

namespace {

// What one model needs from the tiling and the colour conversion. `tile` has to be a multiple of
// `multiple`: the tensor buffer is allocated as tile by tile, and a side rounded up past that
// would overrun it.
struct Recipe {
    const char *key;
    int tile;       /* tile side */
    int multiple;   /* tensor sides are multiples of it; >= tile: fixed size */
    int margin;
    int live;       /* may run on interactive renders */
    int noise_input; /* a fourth plane holds the noise level */
    int linear;     /* linear Rec. 2020 input instead of encoded sRGB */
    float noise;
    float strength; /* default, percent */
    int gpu;
};
// The row with the null key ends the search in recipe_of, so new models go above it. The noise
// level is in the units of the encoded input: 11 on a 0..255 scale is about 0.043.
const Recipe recipes[] = {
    {"scunet-real-psnr", 512, 64, 32, 0, 0, 0, 0.0f, 60.0f, 0},
    {"rawnind-linear", 512, 512, 32, 0, 0, 1, 0.0f, 100.0f, 1},
    {"drunet-color", 512, 8, 32, 0, 1, 0, 11.0f / 255.0f, 100.0f, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0},
};

constexpr int kKept = 8;
// Bounds nx * ny before run_tiles stores the product in an int.
constexpr int kMaxTiles = 1 << 20;

// Linear sRGB primaries to Rec. 2020, with from2020 as the inverse; the two have to change
// together. Each row sums to 1 within rounding, so a grey stays the same grey in both directions.
constexpr float to2020[3][3] = {
    {0.627404f, 0.329283f, 0.043313f}, {0.069097f, 0.91954f, 0.011362f}, {0.016391f, 0.088013f, 0.895595f}};
constexpr float from2020[3][3] = {
    {1.660491f, -0.587641f, -0.07285f}, {-0.12455f, 1.1329f, -0.008349f}, {-0.018151f, -0.100579f, 1.11873f}};

// Guards kept_keys and kept, which are parallel arrays: a null key marks a free slot.
std::atomic<ALLEGRO_MUTEX *> kept_lock{nullptr};
const char *kept_keys[kKept];
MODEL_SESSION *kept[kKept];

thread_local int *watch_permille;
thread_local const int *watch_cancel;

const Recipe *recipe_of(const char *key)
{
    if (!key)
        return nullptr;
    for (const Recipe *r = recipes; r->key; r++)
        if (strcmp(r->key, key) == 0)
            return r;
    return nullptr;
}

/* Tile origins along a padded side of p pixels. */
int origins_of(const Recipe &r, int64_t p, int *out, int max)
{
    // Neighbouring tiles overlap by one margin. With tile 512 and margin 32 the step is 480, so an
    // image side of 1000 is padded to 1064 and gets origins 0, 480 and 960, the last tile being
    // 104 pixels long. A fixed-size model instead has its last tile pulled back to end at the
    // padded edge: 0, 480 and 552. The count is returned even when it exceeds max, so a first call
    // with max 0 sizes the array.
    const int t = r.tile, m = r.margin;
    const int step = t - m > 0 ? t - m : t;
    const bool fixed = r.multiple >= t;
    int n = 0;
    for (int64_t x = 0;;) {
        if (n < max)
            out[n] = (int)x;
        n++;
        if (x + t >= p)
            break;
        const int64_t next = x + step;
        if (fixed && next + t > p) {
            if (n < max)
                out[n] = (int)std::max<int64_t>(0, p - t);
            n++;
            break;
        }
        x = next;
    }
    return n;
}

int round_up(int v, int multiple)
{
    // Integer division drops the remainder: 104 with multiple 64 gives 167 / 64 * 64 = 128.
    return (v + multiple - 1) / multiple * multiple;
}

/* Mirrors v into 0..n-1 without repeating the edge pixel. */
int64_t mirror(int64_t v, int64_t n)
{
    if (n <= 1)
        return 0;
    // Loops because a margin can be longer than the image. With n = 10, -32 goes to 32, -14, 14
    // and ends at 4; with n = 5, -1 becomes 1 and 5 becomes 3.
    while (v < 0 || v >= n)
        v = v < 0 ? -v : 2 * n - 2 - v;
    return v;
}

/* Weight of tile row r (of `size`) at padded origin `at` on a side of p. */
float ramp(int r, int size, int64_t at, int64_t p, int margin)
{
    // With margin 32, q is 8: rows 0 to 7 weigh nothing, row 8 weighs 0.5 / 24 and row 31 weighs
    // 23.5 / 24. The far end mirrors this. In a 32-pixel overlap one tile's zero rows meet the
    // other's heavier ones, so no pixel is left without weight. The two ramps do not add up to 1,
    // which is why blend_rows divides by the accumulated weight.
    const int q = margin / 4;
    if (margin - q <= 0)
        return 1.0f;
    float w = 1.0f;
    // A tile at the padded edge has no neighbour there and keeps full weight on that side.
    if (at > 0 && r < margin)
        w = std::min(w, ((float)(r - q) + 0.5f) / (float)(margin - q));
    if (at + size < p && r >= size - margin)
        w = std::min(w, ((float)(size - r - q) - 0.5f) / (float)(margin - q));
    return w < 0.0f ? 0.0f : w;
}

MODEL_SESSION *kept_session(const Recipe &r, const MODEL_INFO *model, char *reason, size_t size)
{
    ALLEGRO_MUTEX *lock = model_lock_made(kept_lock);
    if (!lock) {
        snprintf(reason, size, "%s", "no lock for the denoise models");
        return nullptr;
    }
    // Held while the model is opened too, so two threads asking for the same model do not both
    // open it.
    al_lock_mutex(lock);
    MODEL_SESSION *s = nullptr;
    int free_at = -1;
    for (int i = 0; i < kKept && !s; i++) {
        if (kept_keys[i] && strcmp(kept_keys[i], r.key) == 0)
            s = kept[i];
        else if (!kept_keys[i] && free_at < 0)
            free_at = i;
    }
    if (!s) {
        s = model_store_open_where(model, r.gpu, reason, size);
        // A failed open stores nothing, so the next call tries again. The key is kept as a pointer
        // into the static recipe table and needs no copy.
        if (s && free_at >= 0) {
            kept_keys[free_at] = r.key;
            kept[free_at] = s;
        }
    }
    al_unlock_mutex(lock);
    return s;
}

// Shared by all tiles of one run. run_tiles sets the position and sizes before fill, and `out` and
// `gain` before accumulate; the workers only read these and write to rows of their own.
struct Work {
    const Recipe &r;
    PIPE_IMAGE *image;
    int channels;
    float keep;
    float *sums = nullptr;    /* 3 per pixel */
    float *weights = nullptr; /* 1 per pixel */
    float *tensor = nullptr;
    int *columns = nullptr;   /* mirrored image column of each tensor column */
    float *column_weights = nullptr;
    double *row_sums = nullptr; /* a linear model's input sum per tensor row */
    /* the tile in hand */
    int64_t x = 0, y = 0;
    // tw and th are the tile's real size, tw2 and th2 the tensor's after rounding up. The extra
    // rows and columns hold further mirrored pixels and are not accumulated.
    int tw = 0, th = 0, tw2 = 0, th2 = 0;
    const float *out = nullptr;
    float gain = 1.0f;
};

/* Tensor rows [first, end) of the tile. */
void fill_rows(uint64_t first, uint64_t end, void *user)
{
    Work &k = *(Work *)user;
    const PIPE_IMAGE *img = k.image;
    const size_t plane = (size_t)k.tw2 * k.th2;
    for (uint64_t r = first; r < end; r++) {
        // Tile positions are in padded coordinates; subtracting the margin gives image
        // coordinates, which may be negative or past the end until mirrored.
        const float *row = img->rgb + (size_t)mirror(k.y - k.r.margin + (int64_t)r, img->height) * img->width * 3;
        float *t = k.tensor + (size_t)r * k.tw2;
        double total = 0.0;
        if (k.r.linear) {
            for (int s = 0; s < k.tw2; s++) {
                const float *p = row + (size_t)k.columns[s] * 3;
                // Negative values are cut before the matrix mixes the channels; otherwise one
                // negative channel would lower the others.
                const float c[3] = {std::max(p[0], 0.0f), std::max(p[1], 0.0f), std::max(p[2], 0.0f)};
                for (int ch = 0; ch < 3; ch++) {
                    const float v = to2020[ch][0] * c[0] + to2020[ch][1] * c[1] + to2020[ch][2] * c[2];
                    t[ch * plane + s] = v;
                    total += v;
                }
            }
        } else {
            for (int s = 0; s < k.tw2; s++) {
                const float *p = row + (size_t)k.columns[s] * 3;
                for (int ch = 0; ch < 3; ch++)
                    t[ch * plane + s] = pipe_output_encode_srgb(std::clamp(p[ch], 0.0f, 1.0f));
            }
        }
        // One sum per row keeps the workers from sharing a total, and fill adds them in row order,
        // so the result does not depend on how the rows were split among threads.
        k.row_sums[r] = total;
        if (k.channels == 4)
            std::fill(t + 3 * plane, t + 3 * plane + k.tw2, k.r.noise);
    }
}

/* The tile's tensor; the sum of its values for a linear model. */
double fill(Work &k)
{
    // Worked out once per tile, as each row uses the same columns.
    for (int s = 0; s < k.tw2; s++)
        k.columns[s] = (int)mirror(k.x - k.r.margin + s, k.image->width);
    orv_parallel_for(0, (uint64_t)k.th2, 32, fill_rows, &k);
    double total = 0.0;
    for (int r = 0; r < k.th2; r++)
        total += k.row_sums[r];
    return total;
}

/* Tile rows [first, end) into the sums; each lands on its own image row. */
void accumulate_rows(uint64_t first, uint64_t end, void *user)
{
    Work &k = *(Work *)user;
    const PIPE_IMAGE *img = k.image;
    const int m = k.r.margin;
    const int64_t ph = (int64_t)img->height + 2 * m;
    const size_t plane = (size_t)k.tw2 * k.th2;
    // Limits the columns to those inside the image. The first tile with margin 32 starts at s =
    // 32, since its columns 0 to 31 are padding.
    const int64_t s0 = std::max<int64_t>(0, m - k.x), s1 = std::min<int64_t>(k.tw, (int64_t)img->width + m - k.x);
    for (uint64_t r = first; r < end; r++) {
        const int64_t iy = k.y - m + (int64_t)r;
        if (iy < 0 || iy >= (int64_t)img->height)
            continue;
        const float wr = ramp((int)r, k.th, k.y, ph, m);
        if (wr <= 0.0f)
            continue;
        const float *o = k.out + r * k.tw2;
        const size_t at = (size_t)iy * img->width;
        for (int64_t s = s0; s < s1; s++) {
            const float w = wr * k.column_weights[s];
            if (w <= 0.0f)
                continue;
            float v[3];
            if (k.r.linear) {
                // The gain is applied before the matrix, which is linear, so it scales all three
                // channels alike.
                const float c[3] = {o[s] * k.gain, o[plane + s] * k.gain, o[2 * plane + s] * k.gain};
                for (int ch = 0; ch < 3; ch++)
                    v[ch] = from2020[ch][0] * c[0] + from2020[ch][1] * c[1] + from2020[ch][2] * c[2];
            } else {
                for (int ch = 0; ch < 3; ch++)
                    v[ch] = pipe_output_decode_srgb(o[ch * plane + s]);
            }
            // Tiles are accumulated one after another and a tile's rows are distinct image rows,
            // so no two workers touch the same sum and no lock is needed.
            const size_t i = at + (size_t)(k.x - m + s);
            k.sums[i * 3] += w * v[0];
            k.sums[i * 3 + 1] += w * v[1];
            k.sums[i * 3 + 2] += w * v[2];
            k.weights[i] += w;
        }
    }
}

void accumulate(Work &k)
{
    const int64_t pw = (int64_t)k.image->width + 2 * k.r.margin;
    for (int s = 0; s < k.tw; s++)
        k.column_weights[s] = ramp(s, k.tw, k.x, pw, k.r.margin);
    orv_parallel_for(0, (uint64_t)k.th, 32, accumulate_rows, &k);
}

/* Image rows [first, end) mixed with the estimate. */
void blend_rows(uint64_t first, uint64_t end, void *user)
{
    const Work &k = *(const Work *)user;
    PIPE_IMAGE *img = k.image;
    // keep 0.4 gives a = 0.6: the result moves 60 percent of the way to the estimate.
    const float a = 1.0f - k.keep;
    for (size_t i = (size_t)first * img->width; i < (size_t)end * img->width; i++) {
        const float w = k.weights[i];
        // Also keeps the division below from dividing by zero; such a pixel stays as it was.
        if (!(w > 0.0f))
            continue;
        for (int ch = 0; ch < 3; ch++) {
            float &o = img->rgb[i * 3 + ch];
            const float d = k.sums[i * 3 + ch] / w;
            // The model saw a negative value as 0 and, when encoded, a value above 1 as 1. Only
            // the change against what it saw is added, so highlights survive: o = 3 with d = 0.9
            // and a = 0.6 gives 3 + 0.6 * (0.9 - 1) = 2.94.
            if (o < 0.0f)
                o = o + a * d;
            else if (k.r.linear)
                o = o + a * (d - o);
            else
                o = o + a * (d - std::min(o, 1.0f));
        }
    }
}

int fail(const MODEL_INFO *model, const char *reason)
{
    orv_log(LOG_ERR, "denoise: %s: %s", model->name, reason);
    return -1;
}

/* Every tile run and accumulated; -1 on a failure (logged) or a stop. */
int run_tiles(Work &k, MODEL_SESSION *session, const MODEL_INFO *model)
{
    const Recipe &r = k.r;
    const int64_t pw = (int64_t)k.image->width + 2 * r.margin, ph = (int64_t)k.image->height + 2 * r.margin;
    const int nx = origins_of(r, pw, nullptr, 0), ny = origins_of(r, ph, nullptr, 0);
    if ((int64_t)nx * ny > kMaxTiles)
        return fail(model, "the image is too large");
    // One block holds both origin lists, so freeing xs frees ys as well.
    int *xs = (int *)malloc(sizeof(int) * (size_t)(nx + ny));
    if (!xs)
        return -1;
    int *ys = xs + nx;
    origins_of(r, pw, xs, nx);
    origins_of(r, ph, ys, ny);
    const int total = nx * ny;
    int done = 0;
    if (watch_permille)
        *watch_permille = 0;
    int rc = 0;
    for (int j = 0; j < ny && rc == 0; j++) {
        for (int i = 0; i < nx && rc == 0; i++) {
            const int tw = (int)std::min<int64_t>(r.tile, pw - xs[i]), th = (int)std::min<int64_t>(r.tile, ph - ys[j]);
            const int tw2 = round_up(tw, r.multiple), th2 = round_up(th, r.multiple);
            k.x = xs[i];
            k.y = ys[j];
            k.tw = tw;
            k.th = th;
            k.tw2 = tw2;
            k.th2 = th2;
            const double in_sum = fill(k);
            const int64_t shape[4] = {1, k.channels, th2, tw2};
            float *out = nullptr;
            int64_t oshape[4] = {};
            int orank = 0;
            char reason[256] = "";
            if (model_session_run(session, k.tensor, shape, 4, 0, &out, oshape, &orank, reason, sizeof reason) != 0) {
                rc = fail(model, reason[0] ? reason : "an output of another shape");
                break;
            }
            // The sum below and accumulate_rows read three planes of th2 by tw2 values, so the
            // shape has to match before either runs.
            if (orank != 4 || oshape[1] != 3 || oshape[2] != th2 || oshape[3] != tw2) {
                free(out);
                rc = fail(model, "an output of another shape");
                break;
            }
            double gain = 1.0;
            if (r.linear) {
                double out_sum = 0.0;
                for (size_t v = 0; v < (size_t)3 * th2 * tw2; v++)
                    out_sum += out[v];
                // Brings the output back to the input's overall level: sums of 600 in and 400 out
                // give a gain of 1.5. A black tile or an output summing to almost nothing keeps a
                // gain of 1.
                if (fabs(out_sum) > 1e-30 && in_sum > 0.0)
                    gain = in_sum / out_sum;
            }
            k.out = out;
            k.gain = (float)gain;
            accumulate(k);
            // k.out points into this block, so it can go only after accumulate has returned.
            free(out);
            done++;
            if (watch_permille)
                *watch_permille = (int)((int64_t)done * 1000 / total);
            // Looked at once per tile, so a stop waits for the tile in hand. Even after the last
            // tile it returns -1, and the blend is skipped.
            if (watch_cancel && *watch_cancel)
                rc = -1;
        }
    }
    free(xs);
    return rc;
}

} // namespace

extern "C" int model_denoise_run(PIPE_IMAGE *image, const char *key, int live, float keep, void *)
{
    const Recipe *r = recipe_of(key);
    if (!image || !image->rgb || image->width == 0 || image->height == 0 || !r)
        return 0;
    const MODEL_INFO *model = model_store_find(key);
    // Written as a negated comparison so that a NaN keep is turned down too.
    if (!model || (live && !r->live) || !(keep < 1.0f) || model_store_state(model) != 1)
        return 0;
    char reason[256] = "";
    MODEL_SESSION *session = kept_session(*r, model, reason, sizeof reason);
    if (!session)
        return fail(model, reason);
    const size_t n = (size_t)image->width * image->height;
    Work k{*r, image, r->noise_input ? 4 : 3, keep};
    // The sums and weights have to start at zero because accumulate_rows adds to them; the other
    // buffers are filled before they are read.
    k.sums = (float *)calloc(n * 3, sizeof(float));
    k.weights = (float *)calloc(n, sizeof(float));
    k.tensor = (float *)malloc(sizeof(float) * (size_t)r->tile * r->tile * k.channels);
    k.columns = (int *)malloc(sizeof(int) * (size_t)r->tile);
    k.column_weights = (float *)malloc(sizeof(float) * (size_t)r->tile);
    k.row_sums = (double *)malloc(sizeof(double) * (size_t)r->tile);
    int rc = -1;
    if (k.sums && k.weights && k.tensor && k.columns && k.column_weights && k.row_sums) {
        rc = run_tiles(k, session, model);
        // The first write to the image, reached only when every tile succeeded.
        if (rc == 0)
            orv_parallel_for(0, image->height, 32, blend_rows, &k);
    } else {
        orv_log(LOG_ERR, "denoise: no memory for a %ux%u image", image->width, image->height);
    }
    free(k.sums);
    free(k.weights);
    free(k.tensor);
    free(k.columns);
    free(k.column_weights);
    free(k.row_sums);
    return rc;
}

extern "C" float model_denoise_strength(const char *key)
{
    const Recipe *r = recipe_of(key);
    return r ? r->strength : 100.0f;
}

extern "C" int model_denoise_live(const char *key)
{
    const Recipe *r = recipe_of(key);
    return r ? r->live : 0;
}

extern "C" const char *model_denoise_device(const char *key)
{
    // Loaded without creating a lock: if there is none, no session has been kept.
    ALLEGRO_MUTEX *lock = kept_lock.load();
    if (!key || !lock)
        return "";
    const char *device = "";
    al_lock_mutex(lock);
    for (int i = 0; i < kKept; i++)
        if (kept_keys[i] && strcmp(kept_keys[i], key) == 0)
            device = model_session_device(kept[i]);
    al_unlock_mutex(lock);
    return device;
}

extern "C" void model_denoise_watch(int *permille, const int *cancel)
{
    // The pointers are stored, not the values, so both cells must stay valid until they are
    // replaced or cleared from the same thread.
    watch_permille = permille;
    watch_cancel = cancel;
}

extern "C" void model_denoise_shutdown(void)
{
    // Taking the pointer out first makes a second call return at once.
    ALLEGRO_MUTEX *lock = kept_lock.exchange(nullptr);
    if (!lock)
        return;
    al_lock_mutex(lock);
    for (int i = 0; i < kKept; i++) {
        model_session_close(&kept[i]);
        kept_keys[i] = nullptr;
    }
    al_unlock_mutex(lock);
    al_destroy_mutex(lock);
}

extern "C" int model_denoise_tiles(const char *key, uint32_t length, int *origins, int *sizes, int *tensor_sizes,
                                   int max)
{
    const Recipe *r = recipe_of(key);
    if (!r)
        return -1;
    const int64_t p = (int64_t)length + 2 * r->margin;
    // Without an origins array the tiles are only counted, and sizes and tensor_sizes stay
    // untouched. For "scunet-real-psnr" and length 1000 the answer is 3, with sizes 512, 512, 104
    // and tensor sizes 512, 512, 128.
    const int n = origins_of(*r, p, origins, origins ? max : 0);
    for (int i = 0; origins && i < n && i < max; i++) {
        const int at = origins[i];
        const int size = (int)std::min<int64_t>(r->tile, p - at);
        if (sizes)
            sizes[i] = size;
        if (tensor_sizes)
            tensor_sizes[i] = round_up(size, r->multiple);
    }
    return n;
}
