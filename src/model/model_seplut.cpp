/* The network is evaluated on the processor from the checkpoint's tensors:
   it is small (about twenty million multiply-adds on a 256 x 256 input), so
   it needs neither the model runtime nor row bands. */
#include "model/model_seplut.h"

#include <allegro5/allegro.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/model_lock.h"
#include "orv_log.h"
#include "orv_pth.h"
#include "pipe/pipe_output.h"

namespace {

// Proposes tone curves for an image and writes them into an edit. A run takes the lock, points the
// shared `loaded` at the checkpoint's tensors, shrinks the image, sends it through the convolution
// layers and turns the pooled features into curves and a colour table. Tempering, the usability
// test and applying need no lock: they touch only the caller's result, and of that only the
// curves. Tempering changes the curves in place, so what is tested or applied afterwards is the
// tempered version. Shutdown takes the mutex away and frees the tensors.
constexpr int kInput = 256;
constexpr int kLayers = 5;
// Layer n turns kChannels[n] planes into kChannels[n + 1] while the side halves: 256, 128, 64, 32,
// 16, 8. The last layer thus leaves 64 planes of 8 x 8, which pool reduces to 64 * 4 = 256 values,
// the number kFeatures must hold.
constexpr int kChannels[kLayers + 1] = {3, 8, 16, 32, 64, 64};
constexpr int kFeatures = 256;
constexpr int kCurveValues = 3 * MODEL_SEPLUT_POINTS;
// With 17 points this is 3 * 4913 = 14739 rows, one for each float of MODEL_SEPLUT_RESULT's lut,
// so heads can fill the table with one flat loop.
constexpr int kBasisRows = 3 * MODEL_SEPLUT_POINTS * MODEL_SEPLUT_POINTS * MODEL_SEPLUT_POINTS;
constexpr const char *kUnreadable = "the SepLUT checkpoint could not be read";

// The pointers refer to values held by `pth` and are valid only until it is freed. The norm arrays
// are one shorter because the last layer is not normalised.
struct Checkpoint {
    ORV_PTH *pth = nullptr;
    char path[4096] = "";
    const float *conv_w[kLayers] = {}, *conv_b[kLayers] = {};
    const float *norm_w[kLayers - 1] = {}, *norm_b[kLayers - 1] = {};
    const float *curve_w = nullptr, *curve_b = nullptr;
    const float *mix_w = nullptr, *mix_b = nullptr;
    const float *basis = nullptr;
};

std::atomic<ALLEGRO_MUTEX *> the_lock{nullptr};
Checkpoint loaded;

void unload()
{
    // Resetting the whole struct clears the tensor pointers and the path together with the freed
    // handle, so load cannot take the old checkpoint for a loaded one.
    orv_pth_free(&loaded.pth);
    loaded = Checkpoint();
}

/* The tensor's values when it is there with `count` elements; else logs
   why and clears *ok. */
const float *take(const char *name, int64_t count, bool *ok)
{
    char full[160];
    snprintf(full, sizeof full, "state_dict.%s", name);
    const ORV_PTH_TENSOR *t = orv_pth_find(loaded.pth, full);
    // Only the total count is compared, not the shape. The loops in convolve, normalise and heads
    // index up to these counts with no check of their own.
    if (t && t->nb_values == count)
        return t->values;
    orv_log(LOG_ERR, "seplut: %s is %s", full, t ? "of another size" : "missing");
    *ok = false;
    return nullptr;
}

bool take_layer(int n)
{
    const int cin = kChannels[n], cout = kChannels[n + 1];
    char name[64];
    // One flag is shared by the layer's calls, so every bad tensor of the layer is logged before
    // the function gives up.
    bool ok = true;
    snprintf(name, sizeof name, "backbone.%d.0.weight", n);
    // Nine weights for each pair of input and output planes: layer 0 needs 3 * 8 * 9 = 216.
    loaded.conv_w[n] = take(name, (int64_t)cin * cout * 9, &ok);
    snprintf(name, sizeof name, "backbone.%d.0.bias", n);
    loaded.conv_b[n] = take(name, cout, &ok);
    if (n < kLayers - 1) {
        snprintf(name, sizeof name, "backbone.%d.2.weight", n);
        loaded.norm_w[n] = take(name, cout, &ok);
        snprintf(name, sizeof name, "backbone.%d.2.bias", n);
        loaded.norm_b[n] = take(name, cout, &ok);
    }
    return ok;
}

bool take_all()
{
    for (int n = 0; n < kLayers; n++)
        if (!take_layer(n))
            return false;
    bool ok = true;
    loaded.curve_w = take("lut1d_generator.lut1d_generator.weight", (int64_t)kCurveValues * kFeatures, &ok);
    loaded.curve_b = take("lut1d_generator.lut1d_generator.bias", kCurveValues, &ok);
    loaded.mix_w = take("lut3d_generator.weights_generator.weight", 3 * kFeatures, &ok);
    loaded.mix_b = take("lut3d_generator.weights_generator.bias", 3, &ok);
    // Each row holds one table entry as seen by the three basis tables, hence the factor 3.
    loaded.basis = take("lut3d_generator.basis_luts_bank.weight", (int64_t)kBasisRows * 3, &ok);
    return ok;
}

/* Under the lock. A wrong checkpoint is unloaded at once, so the next run
   reads the file again. */
bool load(const char *path)
{
    // The path alone decides: a file replaced under the same name is not read again until another
    // path or a shutdown unloads this one.
    if (loaded.pth && strcmp(loaded.path, path) == 0)
        return true;
    unload();
    // A longer path would be cut when stored and could not match on the next run. The previous
    // checkpoint is already gone by this point.
    if (strlen(path) >= sizeof loaded.path)
        return false;
    loaded.pth = orv_pth_load(path);
    if (!loaded.pth)
        return false;
    snprintf(loaded.path, sizeof loaded.path, "%s", path);
    if (take_all())
        return true;
    orv_log(LOG_ERR, "seplut: %s is not the SepLUT FiveK sRGB M8 checkpoint", path);
    unload();
    return false;
}

float encoded_tap(const float *rgb, uint32_t w, int y, int x, int c)
{
    // Pixels are interleaved here, while the network wants planes. The cast comes first so that
    // the row offset is computed in size_t, not in 32 bits.
    float v = rgb[((size_t)y * w + x) * 3 + c];
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return pipe_output_encode_srgb(v);
}

/* The image resampled to 256 x 256 planes of encoded R, G, B. */
void make_input(const PIPE_IMAGE *image, float *planes)
{
    const uint32_t w = image->width, h = image->height;
    for (int i = 0; i < kInput; i++) {
        // Pixel centres are aligned: at height 1024, row 0 maps to 0.5 * 4 - 0.5 = 1.5 and blends
        // rows 1 and 2 equally, and rows 0 and 3 are not sampled. At height 128 it maps to -0.25,
        // which is clamped to 0.
        float sy = ((float)i + 0.5f) * (float)h / kInput - 0.5f;
        if (sy < 0.0f)
            sy = 0.0f;
        // The last row stands in for its missing neighbour, so an image one pixel high or wide
        // works too.
        const int y0 = (int)sy, y1 = y0 + 1 < (int)h ? y0 + 1 : (int)h - 1;
        const float fy = sy - (float)y0;
        for (int j = 0; j < kInput; j++) {
            float sx = ((float)j + 0.5f) * (float)w / kInput - 0.5f;
            if (sx < 0.0f)
                sx = 0.0f;
            const int x0 = (int)sx, x1 = x0 + 1 < (int)w ? x0 + 1 : (int)w - 1;
            const float fx = sx - (float)x0;
            for (int c = 0; c < 3; c++) {
                // The taps are encoded before they are blended, so the interpolation runs on sRGB
                // values, not on the image's own.
                const float t00 = encoded_tap(image->rgb, w, y0, x0, c), t01 = encoded_tap(image->rgb, w, y0, x1, c);
                const float t10 = encoded_tap(image->rgb, w, y1, x0, c), t11 = encoded_tap(image->rgb, w, y1, x1, c);
                planes[((size_t)c * kInput + i) * kInput + j] =
                    ((1.0f - fx) * t00 + fx * t01) * (1.0f - fy) + ((1.0f - fx) * t10 + fx * t11) * fy;
            }
        }
    }
}

/* 3 x 3 convolution, stride 2, one pixel of zero padding, then the leaky
   rectifier. `size` is the input's side. */
void convolve(const float *in, int cin, int size, float *out, int cout, const float *weight, const float *bias)
{
    const int half = size / 2;
    for (int o = 0; o < cout; o++) {
        float *plane = out + (size_t)o * half * half;
        // The plane starts at the bias, and each input plane then adds its share. The rectifier
        // has to wait until all of them are in.
        for (int k = 0; k < half * half; k++)
            plane[k] = bias[o];
        for (int ci = 0; ci < cin; ci++) {
            const float *src = in + (size_t)ci * size * size;
            // Weights are ordered by output plane, input plane, kernel row and kernel column.
            const float *wk = weight + ((size_t)o * cin + ci) * 9;
            for (int oy = 0; oy < half; oy++)
                for (int ky = 0; ky < 3; ky++) {
                    // Output row 0 reads input rows -1, 0 and 1. Row -1 is padding and adds
                    // nothing, so it is skipped. For an even side such as 256 the last output row
                    // reads 253 to 255, so only the top and left padding is ever met.
                    const int iy = 2 * oy - 1 + ky;
                    if (iy < 0 || iy >= size)
                        continue;
                    const float *row = src + (size_t)iy * size;
                    float *dst = plane + (size_t)oy * half;
                    for (int ox = 0; ox < half; ox++) {
                        float sum = 0.0f;
                        for (int kx = 0; kx < 3; kx++) {
                            const int ix = 2 * ox - 1 + kx;
                            if (ix >= 0 && ix < size)
                                sum += wk[ky * 3 + kx] * row[ix];
                        }
                        dst[ox] += sum;
                    }
                }
        }
        for (int k = 0; k < half * half; k++)
            if (plane[k] <= 0.0f)
                plane[k] *= 0.2f;
    }
}

// Works in place on each plane by itself: the plane's own mean and variance are taken out, then
// the checkpoint's scale and offset are applied.
void normalise(float *planes, int channels, int size, const float *weight, const float *bias)
{
    const size_t n = (size_t)size * size;
    for (int c = 0; c < channels; c++) {
        float *p = planes + c * n;
        double sum = 0.0, squares = 0.0;
        for (size_t k = 0; k < n; k++) {
            sum += p[k];
            squares += (double)p[k] * p[k];
        }
        const double mean = sum / (double)n;
        // The mean of the squares less the square of the mean can come out slightly below zero on
        // a flat plane through rounding, and sqrt would then give NaN.
        double variance = squares / (double)n - mean * mean;
        if (variance < 0.0)
            variance = 0.0;
        // The small constant keeps the division finite when a plane is flat; such a plane comes
        // out as bias[c].
        const float scale = (float)(weight[c] / sqrt(variance + 1e-5));
        const float m = (float)mean;
        for (size_t k = 0; k < n; k++)
            p[k] = (p[k] - m) * scale + bias[c];
    }
}

/* 64 planes of 8 x 8 to 2 x 2 averages of 4 x 4 blocks: channel, row, column. */
void pool(const float *planes, float *features)
{
    for (int c = 0; c < kChannels[kLayers]; c++)
        for (int r = 0; r < 2; r++)
            for (int q = 0; q < 2; q++) {
                float sum = 0.0f;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++)
                        sum += planes[((size_t)c * 8 + r * 4 + y) * 8 + q * 4 + x];
                // The order must match the columns of the head weights: channel 1, lower left
                // block is feature 1 * 4 + 2 + 0 = 6.
                features[c * 4 + r * 2 + q] = sum / 16.0f;
            }
}

float dot(const float *a, const float *b, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; i++)
        s += a[i] * b[i];
    return s;
}

void heads(const float *features, MODEL_SEPLUT_RESULT *result)
{
    for (int k = 0; k < kCurveValues; k++) {
        const float v = loaded.curve_b[k] + dot(loaded.curve_w + (size_t)k * kFeatures, features, kFeatures);
        // The logistic function keeps each value within 0 to 1. Value 20 goes to channel 20 / 17 =
        // 1, point 20 % 17 = 3.
        result->curves[k / MODEL_SEPLUT_POINTS][k % MODEL_SEPLUT_POINTS] = 1.0f / (1.0f + expf(-v));
    }
    float mix[3];
    for (int j = 0; j < 3; j++)
        mix[j] = loaded.mix_b[j] + dot(loaded.mix_w + (size_t)j * kFeatures, features, kFeatures);
    float *table = &result->lut[0][0][0][0];
    for (int e = 0; e < kBasisRows; e++) {
        const float *row = loaded.basis + (size_t)e * 3;
        table[e] = row[0] * mix[0] + row[1] * mix[1] + row[2] * mix[2];
    }
}

/* The forward pass; false when memory runs out. */
bool forward(const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result)
{
    // The input is the largest set of planes: 196608 floats, against 8 * 128 * 128 = 131072 after
    // the first layer and fewer later. Both buffers therefore fit every layer; check this again
    // when kChannels changes.
    const size_t floats = (size_t)3 * kInput * kInput;
    float *a = (float *)malloc(floats * sizeof(float));
    float *b = (float *)malloc(floats * sizeof(float));
    if (!a || !b) {
        free(a);
        free(b);
        return false;
    }
    make_input(image, a);
    int size = kInput;
    for (int n = 0; n < kLayers; n++) {
        convolve(a, kChannels[n], size, b, kChannels[n + 1], loaded.conv_w[n], loaded.conv_b[n]);
        size /= 2;
        if (n < kLayers - 1)
            normalise(b, kChannels[n + 1], size, loaded.norm_w[n], loaded.norm_b[n]);
        // The swap makes this layer's output the next one's input, so after the loop `a` holds the
        // final planes.
        float *t = a;
        a = b;
        b = t;
    }
    float features[kFeatures];
    pool(a, features);
    heads(features, result);
    free(a);
    free(b);
    return true;
}

float curve_at(const float *points, float x)
{
    // x must not be negative, as it becomes an index. For x = 0.3, p is 4.8, and the result lies
    // 0.8 of the way from point 4 to point 5.
    const float p = 16.0f * (x < 1.0f ? x : 1.0f);
    const int k = (int)p;
    if (k > 15)
        return points[16];
    const float f = p - (float)k;
    return points[k] + (points[k + 1] - points[k]) * f;
}

/* How much of the proposal to keep: the mean lift and colour cast the
   curves give the image's own tones, and the shadow limit. */
float kept_share(const MODEL_SEPLUT_RESULT *r, const PIPE_IMAGE *image, double *lift_out, double *cast_out)
{
    // Counting encoded luminance in 256 bins means the curves are evaluated at most 256 times,
    // whatever the image's size.
    uint64_t bins[256] = {};
    const size_t n = (size_t)image->width * image->height;
    for (size_t i = 0; i < n; i++) {
        const float *p = image->rgb + i * 3;
        float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        y = y < 0.0f ? 0.0f : (y > 1.0f ? 1.0f : y);
        bins[(int)(pipe_output_encode_srgb(y) * 255.0f + 0.5f)]++;
    }
    double lift = 0.0, cast = 0.0;
    if (n > 0)
        for (int j = 0; j < 256; j++) {
            if (!bins[j])
                continue;
            const float x = (float)j / 255.0f;
            float v[3];
            for (int c = 0; c < 3; c++)
                v[c] = curve_at(r->curves[c], x);
            // The mean of the three channels less the input is the lift, which may be negative.
            // The largest distance of a channel from that mean is the cast.
            const float m = (v[0] + v[1] + v[2]) / 3.0f;
            const float spread = fmaxf(fabsf(v[0] - m), fmaxf(fabsf(v[1] - m), fabsf(v[2] - m)));
            lift += (double)(m - x) * (double)bins[j] / (double)n;
            cast += (double)spread * (double)bins[j] / (double)n;
        }
    float share = 1.0f;
    // The correction is scaled linearly, so a lift of 0.07 gives a share of 0.5 and lands on
    // 0.035. Darkening sets no limit. The cast is held to 0.02 likewise, and the smaller share
    // wins.
    if (lift > 0.035)
        share = (float)(0.035 / lift);
    if (cast > 0.02 && 0.02 / cast < share)
        share = (float)(0.02 / cast);
    for (int c = 0; c < 3; c++)
        for (int i = 1; i <= 4; i++) {
            const float x = (float)i / 16.0f, v = r->curves[c][i];
            // Points 1 to 4 may at most double their input. At x = 0.125 and v = 0.5 the share is
            // 0.125 / 0.375 = 1/3, which brings the point to 0.25.
            if (v > 2.0f * x && x / (v - x) < share)
                share = x / (v - x);
        }
    *lift_out = lift;
    *cast_out = cast;
    return share;
}

} // namespace

extern "C" int model_seplut_run(const char *model_path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result,
                                char *err, size_t err_size)
{
    if (err && err_size)
        err[0] = 0;
    if (!model_path || !image || !image->rgb || !image->width || !image->height || !result)
        return -1;
    ALLEGRO_MUTEX *lock = model_lock_made(the_lock);
    if (!lock)
        return -1;
    // Held through the whole forward pass, because a run with another path would free the tensors
    // that forward is reading.
    al_lock_mutex(lock);
    int rc = -1;
    if (!load(model_path)) {
        if (err && err_size)
            snprintf(err, err_size, "%s", kUnreadable);
    } else if (forward(image, result)) {
        rc = 0;
    }
    al_unlock_mutex(lock);
    return rc;
}

extern "C" void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image)
{
    if (!result || !image || !image->rgb)
        return;
    for (auto &c : result->curves) {
        // Copied first, since the loop's first step sets c[0] to 0. The subtraction fades out
        // along the curve: point 0 loses all of the lift, point 8 half, point 16 nothing. The
        // share is measured only after this.
        const float lift = c[0];
        for (int i = 0; i < MODEL_SEPLUT_POINTS; i++)
            c[i] -= lift * (float)(16 - i) / 16.0f;
    }
    double lift, cast;
    const float share = kept_share(result, image, &lift, &cast);
    if (share < 1.0f)
        for (auto &c : result->curves)
            for (int i = 0; i < MODEL_SEPLUT_POINTS; i++) {
                const float x = (float)i / 16.0f;
                // Blends towards the straight line y = x: at x = 0.5, a value of 0.7 with a share
                // of 0.5 becomes 0.6.
                c[i] = (c[i] - x) * share + x;
            }
    orv_log(LOG_INFO, "seplut: average lift %.3f, cast %.3f, %.0f%% of the proposal kept", lift, cast,
            (double)share * 100.0);
}

extern "C" int model_seplut_usable(const MODEL_SEPLUT_RESULT *result)
{
    if (!result)
        return 0;
    // The test is written as a negated comparison so that a NaN at either end also counts as
    // unusable.
    for (const auto &c : result->curves)
        if (!(c[MODEL_SEPLUT_POINTS - 1] - c[0] >= 0.4f))
            return 0;
    return 1;
}

/* The edit holds one point fewer than the model gives: the interior point
   that a straight line through its neighbours misses least is dropped. */
extern "C" void model_seplut_apply(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *e)
{
    if (!result || !e)
        return;
    for (int ch = 0; ch < 3; ch++) {
        float y[MODEL_SEPLUT_POINTS];
        const float *v = result->curves[ch];
        y[0] = v[0] < 0.0f ? 0.0f : (v[0] > 1.0f ? 1.0f : v[0]);
        for (int i = 1; i < MODEL_SEPLUT_POINTS; i++) {
            // A running maximum makes the curve monotone: 0.30 followed by 0.28 becomes 0.30
            // twice.
            const float m = v[i] > y[i - 1] ? v[i] : y[i - 1];
            y[i] = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
        }
        int drop = 1;
        float least = INFINITY;
        for (int i = 1; i < MODEL_SEPLUT_POINTS - 1; i++) {
            // The end points are not candidates. On a tie the lowest index goes, so a perfectly
            // straight curve loses point 1.
            const float miss = fabsf(y[i] - (y[i - 1] + y[i + 1]) / 2.0f);
            if (miss < least) {
                least = miss;
                drop = i;
            }
        }
        EDIT_CURVE *curve = &e->curves[EDIT_CHANNEL_RED + ch];
        curve->count = EDIT_CURVE_POINTS;
        int k = 0;
        for (int i = 0; i < MODEL_SEPLUT_POINTS; i++) {
            if (i == drop)
                continue;
            // x comes from the original index, so dropping point 3 leaves a step from 2/16 to 4/16
            // and the other points stay in place.
            curve->x[k] = (float)i / 16.0f;
            curve->y[k] = y[i];
            k++;
        }
    }
}

extern "C" void model_seplut_shutdown(void)
{
    // The exchange lets only one caller have the mutex; a second call finds null and returns. No
    // run may still be waiting for the mutex when it is destroyed.
    ALLEGRO_MUTEX *lock = the_lock.exchange(nullptr);
    if (!lock)
        return;
    al_lock_mutex(lock);
    unload();
    al_unlock_mutex(lock);
    al_destroy_mutex(lock);
}
