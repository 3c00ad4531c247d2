/* Astro stretch. The background model is fitted to per-cell medians of a
   24-column grid with outlier cells (stars, galaxies) rejected, so only the
   sky's slow variation is removed; the sampling and the fit are tiny and run
   on the calling thread, the subtraction and the stretch on row bands. */
#include "pipe/st_stretch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "edit/edit_params.h"
#include "orv_linalg.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

constexpr int kColumns = 24;
// Equals terms_of(3), for the highest degree st_stretch_gradient lets through. Raising that cap
// needs more room here and in the a[3][4] of gradient_rows.
constexpr int kMaxTerms = 10;
constexpr uint64_t kGrain = 16;
constexpr double kTarget = 0.0508; /* about 0.25 once sRGB-encoded */

int terms_of(int degree) { return (degree + 1) * (degree + 2) / 2; }

/* The monomials x^(k-p) y^p, k = 0..P, p = 0..k. */
void monomials(double x, double y, int degree, double *t)
{
    // Rising total degree, then rising power of y, is the layout of the coefficient arrays, and
    // gradient_rows walks it with the same loops. pow(0, 0) is 1, so the constant term also holds
    // at the image centre.
    int n = 0;
    for (int k = 0; k <= degree; k++)
        for (int p = 0; p <= k; p++)
            t[n++] = std::pow(x, k - p) * std::pow(y, p);
}

double model_at(const double *coef, double x, double y, int degree)
{
    double t[kMaxTerms], s = 0.0;
    monomials(x, y, degree, t);
    for (int i = 0; i < terms_of(degree); i++)
        s += coef[i] * t[i];
    return s;
}

// Least squares through the normal equations: the kept cells are summed into a and coef, and the
// solver then replaces the right-hand side in coef with the solution.
int fit(const double *u, const double *v, const double *z, const unsigned char *keep, int count, int degree,
        double *coef)
{
    const int n = terms_of(degree);
    double a[kMaxTerms * kMaxTerms] = {}, t[kMaxTerms];
    int kept = 0;
    for (int i = 0; i < kMaxTerms; i++)
        coef[i] = 0.0;
    for (int c = 0; c < count; c++) {
        if (!keep[c])
            continue;
        kept++;
        monomials(u[c], v[c], degree, t);
        // The matrix is packed n x n rather than kMaxTerms wide, matching the size handed to the
        // solver.
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                a[i * n + j] += t[i] * t[j];
            coef[i] += t[i] * z[c];
        }
    }
    // At least two cells per unknown are required, so degree 3 needs 20 kept cells.
    if (kept < 2 * n)
        return -1;
    return orv_linalg_solve(a, coef, (uint64_t)n) == 1 ? 0 : -1;
}

int cmp_float(const void *a, const void *b)
{
    const float x = *(const float *)a, y = *(const float *)b;
    // Comparing instead of subtracting matters: a difference such as 0.3 - 0.1 would become 0 as
    // an int and leave the values unsorted.
    return (x > y) - (x < y);
}

/* The value at index count / 2 of the values in ascending order. */
float middle(float *values, size_t count)
{
    // This reorders the caller's buffer and needs at least one value. An even count takes the
    // upper of the two middle values: 1, 2, 3, 4 gives 3.
    qsort(values, count, sizeof(float), cmp_float);
    return values[count / 2];
}

// Picks the row count that makes cells roughly square: 6000 x 4000 gives 16 rows. The minimum of 4
// keeps enough rows to follow a vertical gradient in very wide images.
int grid_rows(uint32_t width, uint32_t height)
{
    return std::max<int>(4, (int)std::lround((double)height * kColumns / width));
}

// Maps 0..size-1 onto -1..1. The cell centres and the pixels must both go through this, or the
// fitted model would be evaluated in the wrong place.
double norm(uint64_t at, uint32_t size) { return size > 1 ? 2.0 * (double)at / (size - 1) - 1.0 : 0.0; }

struct GradientJob {
    PIPE_IMAGE *image;
    double coef[3][kMaxTerms];
    double pedestal[3];
    int degree;
};

void gradient_rows(uint64_t first, uint64_t end, void *user)
{
    const GradientJob *job = (const GradientJob *)user;
    const uint32_t w = job->image->width;
    for (uint64_t y = first; y < end; y++) {
        /* Along a row the model is a polynomial in x alone. */
        const double yn = norm(y, job->image->height);
        // a[c][j] gathers the factor of x^j for this row, with the powers of y already multiplied
        // in, so the pixel loop needs no pow().
        double a[3][4] = {};
        for (int c = 0; c < 3; c++) {
            int n = 0;
            for (int k = 0; k <= job->degree; k++)
                for (int p = 0; p <= k; p++)
                    a[c][k - p] += job->coef[c][n++] * std::pow(yn, p);
            // Lowering the model by the pedestal keeps the sky at its typical level instead of
            // pulling it to 0: a pixel of 0.12 with model 0.05 and pedestal 0.04 becomes 0.11.
            a[c][0] -= job->pedestal[c];
        }
        float *px = job->image->rgb + y * w * 3;
        for (uint32_t x = 0; x < w; x++, px += 3) {
            const double xn = norm(x, w);
            for (int c = 0; c < 3; c++) {
                double m = 0.0;
                // Horner's scheme, from the highest power of x down.
                for (int j = job->degree; j >= 0; j--)
                    m = m * xn + a[c][j];
                px[c] = (float)(px[c] - m);
            }
        }
    }
}

struct StretchJob {
    PIPE_IMAGE *image;
    double black[3];
    double m;
};

void stretch_rows(uint64_t first, uint64_t end, void *user)
{
    const StretchJob *job = (const StretchJob *)user;
    const uint64_t w = job->image->width;
    float *px = job->image->rgb + first * w * 3;
    for (uint64_t i = 0; i < (end - first) * w; i++, px += 3)
        for (int c = 0; c < 3; c++) {
            // Moves black to 0 while 1 stays at 1: with black 0.1, a value of 0.28 becomes 0.2.
            // Black must not be 1. Results below 0 are cut, but those above 1 pass through.
            double v = ((double)px[c] - job->black[c]) / (1.0 - job->black[c]);
            if (v <= 0.0)
                v = 0.0;
            px[c] = (float)(job->m == 0.5 ? v : st_stretch_mtf(v, job->m));
        }
}

// Owns the work buffers so that each early return in st_stretch_gradient releases them;
// unallocated ones are null, which free() accepts. A copy would free them twice.
struct Arrays {
    double *u = nullptr, *v = nullptr, *z[4] = {}, *res = nullptr;
    unsigned char *keep = nullptr;
    float *sample = nullptr;
    ~Arrays()
    {
        free(u);
        free(v);
        for (double *p : z)
            free(p);
        free(res);
        free(keep);
        free(sample);
    }
};

/* Per-cell medians of red, green, blue and their mean from at most 256
   pixels of each cell. */
void sample_cells(const PIPE_IMAGE *im, int d, Arrays &a)
{
    const uint32_t w = im->width, h = im->height;
    for (int o = 0; o < d; o++)
        for (int k = 0; k < kColumns; k++) {
            const int cell = o * kColumns + k;
            const uint64_t x0 = (uint64_t)k * w / kColumns, x1 = (uint64_t)(k + 1) * w / kColumns;
            const uint64_t y0 = (uint64_t)o * h / d, y1 = (uint64_t)(o + 1) * h / d;
            a.u[cell] = norm((x0 + x1) / 2, w);
            a.v[cell] = norm((y0 + y1) / 2, h);
            a.keep[cell] = 1;
            // The + 1 keeps the samples within 256: a 250 x 250 cell has 62500 pixels, a step of
            // 245 and 256 samples.
            const uint64_t cw = x1 - x0, q = cw * (y1 - y0), step = q / 256 + 1;
            for (int c = 0; c < 4; c++) {
                size_t n = 0;
                for (uint64_t at = 0; at < q; at += step) {
                    const float *p = im->rgb + ((y0 + at / cw) * w + x0 + at % cw) * 3;
                    a.sample[n++] = c < 3 ? p[c] : (p[0] + p[1] + p[2]) / 3.0f;
                }
                a.z[c][cell] = n ? middle(a.sample, n) : 0.0;
            }
        }
}

// Only logs a failure and leaves the pointer null; the caller has to test it.
#define STRETCH_CALLOC(ptr, name, count, type)                                                     \
    do {                                                                                           \
        errno = 0;                                                                                 \
        (ptr) = (type *)calloc((size_t)(count), sizeof(type));                                     \
        if (!(ptr))                                                                                \
            orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", name,      \
                    (size_t)(count), #type, errno ? strerror(errno) : "malloc error", __LINE__,   \
                    __FILE__);                                                                     \
    } while (0)

} // namespace

double st_stretch_mtf(double x, double m)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0 || m == 0.5)
        return x;
    // Midtones curve that fixes 0 and 1 and sends x = m to 0.5. With m = 0.25, x = 0.25 gives
    // -0.1875 / -0.375 = 0.5. A smaller m brightens more.
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

double st_stretch_midtones(float amount)
{
    // An amount of 0 gives 0.5, the identity, and every 25 more divides the midtone by ten: 25
    // gives 0.05, 100 gives 0.00005.
    return 0.5 * std::pow(10.0, -(double)amount / 25.0);
}

int st_stretch_is_identity(const EDIT_PARAMS *edit)
{
    // The gradient slider is rounded to a degree later, so anything below 0.5 means degree 0 and
    // no background removal.
    return !edit || (edit->stretch_gradient < 0.5f && edit->stretch_amount <= 0.0f && edit->stretch_black[0] <= 0.0f &&
                     edit->stretch_black[1] <= 0.0f && edit->stretch_black[2] <= 0.0f);
}

int st_stretch_gradient(PIPE_IMAGE *image, int degree)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    if (degree < 1 || image->width == 0)
        return 0;
    const int d = grid_rows(image->width, image->height);
    // Cells need about two pixels each way for a useful median. Smaller images are left unchanged
    // and count as success.
    if (image->width < 48 || image->height < 2u * (uint32_t)d)
        return 0;
    const int P = std::min(degree, 3), cells = kColumns * d;
    Arrays a;
    STRETCH_CALLOC(a.u, "u", cells, double);
    STRETCH_CALLOC(a.v, "v", cells, double);
    STRETCH_CALLOC(a.keep, "keep", cells, unsigned char);
    // Holds either one cell's pixels (up to 256) or one value per cell, hence the larger of the
    // two.
    STRETCH_CALLOC(a.sample, "sample", std::max(cells, 256), float);
    for (double *&z : a.z)
        if (a.u && a.v && a.keep && a.sample)
            STRETCH_CALLOC(z, "z[c]", cells, double);
    if (!a.u || !a.v || !a.keep || !a.sample || !a.z[0] || !a.z[1] || !a.z[2] || !a.z[3])
        return -1;
    sample_cells(image, d, a);

    GradientJob job{};
    job.image = image;
    job.degree = P;
    double coef[kMaxTerms];
    // Outliers are judged on the mean of the three colours, so all channels later use the same
    // cells. Each pass fits the kept cells but tests all of them, so a rejected cell can return
    // once the model improves.
    for (int pass = 0; pass < 3; pass++) {
        if (fit(a.u, a.v, a.z[3], a.keep, cells, P, coef) != 0)
            return -1;
        free(a.res);
        STRETCH_CALLOC(a.res, "res", cells, double);
        if (!a.res)
            return -1;
        size_t n = 0;
        for (int c = 0; c < cells; c++) {
            a.res[c] = a.z[3][c] - model_at(coef, a.u[c], a.v[c], P);
            if (a.keep[c])
                a.sample[n++] = (float)std::fabs(a.res[c]);
        }
        const double sigma = n ? middle(a.sample, n) * 1.4826 : 0.0;
        // With no spread the limit would be 0 and reject everything but exact fits, so all cells
        // are kept instead.
        for (int c = 0; c < cells; c++)
            a.keep[c] = (n == 0 || sigma <= 0.0) ? 1 : std::fabs(a.res[c]) <= 2.5 * sigma;
    }
    for (int ch = 0; ch < 3; ch++) {
        if (fit(a.u, a.v, a.z[ch], a.keep, cells, P, job.coef[ch]) != 0)
            return -1;
        size_t n = 0;
        for (int c = 0; c < cells; c++)
            if (a.keep[c])
                a.sample[n++] = (float)model_at(job.coef[ch], a.u[c], a.v[c], P);
        // The median of the model itself, not of the samples, over the kept cells.
        job.pedestal[ch] = n ? middle(a.sample, n) : 0.0;
    }
    // The image is first written here, so the failures above leave it untouched.
    orv_parallel_for(0, image->height, kGrain, gradient_rows, &job);
    return 0;
}

int st_stretch_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (st_stretch_is_identity(edit))
        return 0;
    // The background goes first because st_stretch_auto measures its black points after the same
    // subtraction.
    if (st_stretch_gradient(image, (int)std::lround(edit->stretch_gradient)) != 0)
        return -1;
    const float *b = edit->stretch_black;
    if (edit->stretch_amount <= 0.0f && b[0] <= 0.0f && b[1] <= 0.0f && b[2] <= 0.0f)
        return 0;
    StretchJob job{image, {b[0], b[1], b[2]}, 0.5};
    if (edit->stretch_amount > 0.0f)
        job.m = st_stretch_midtones(edit->stretch_amount);
    orv_parallel_for(0, image->height, kGrain, stretch_rows, &job);
    return 0;
}

// Measures black points and amount on a copy, since the gradient removal works in place and the
// caller's image must stay as it is.
int st_stretch_auto(const PIPE_IMAGE *image, EDIT_PARAMS *edit)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (!image->width || !image->height)
        return -1;
    PIPE_IMAGE *copy = pipe_image_new_uninit(image->width, image->height);
    if (!copy)
        return -1;
    const uint64_t n = (uint64_t)image->width * image->height;
    memcpy(copy->rgb, image->rgb, sizeof(float) * 3 * n);
    float *sample = nullptr;
    // Thins large images: 24 million pixels give a step of 120 and 200000 samples per channel.
    const uint64_t step = n > 200000 ? n / 200000 : 1;
    if (st_stretch_gradient(copy, (int)std::lround(edit->stretch_gradient)) != 0) {
        pipe_image_free(&copy);
        return -1;
    }
    STRETCH_CALLOC(sample, "sample", n / step + 1, float);
    if (!sample) {
        pipe_image_free(&copy);
        return -1;
    }
    float black[3];
    double e = 0.0;
    for (int c = 0; c < 3; c++) {
        size_t count = 0;
        for (uint64_t i = 0; i < n; i += step)
            sample[count++] = copy->rgb[i * 3 + c];
        const float median = middle(sample, count);
        for (size_t i = 0; i < count; i++)
            sample[i] = std::fabs(sample[i] - median);
        const float mad = middle(sample, count);
        // Black goes a little below the sky's median so that faint sky noise is not cut off; it is
        // then held to 0..0.5, and level is where the median lands once that black is removed.
        const float g = median - 4.15128f * mad; /* 2.8 normalised deviations */
        float level;
        if (g < 0.0f) {
            black[c] = 0.0f;
            level = median;
        } else if (g > 0.5f) {
            black[c] = 0.5f;
            level = (median - 0.5f) * 2.0f;
        } else {
            black[c] = g;
            level = (median - g) / (1.0f - g);
        }
        e += level / 3.0;
    }
    free(sample);
    pipe_image_free(&copy);
    float amount = 0.0f;
    if (e > 0.0 && e < kTarget) {
        // Solves st_stretch_mtf(e, m) = kTarget for m; 0.9492 is 1 - kTarget and 0.1016 is 2 *
        // kTarget, so these literals must change with it. A level of 0.01 gives m of about 0.159
        // and an amount of about 12.5. A sky already at the target or brighter keeps amount 0.
        const double m = -0.9492 * e / (0.1016 * e - 0.0508 - e);
        if (m > 0.0 && m < 0.5)
            amount = (float)std::min(100.0, 25.0 * std::log10(0.5 / m));
    }
    // The edit is written only after everything has succeeded, so a failure leaves its old
    // settings.
    memcpy(edit->stretch_black, black, sizeof black);
    edit->stretch_amount = amount;
    return 0;
}
