/*
 * Turns raw sensor counts into a float plane where black is 0 and the white level is 1, then
 * scales each site by its colour's white balance factor. Both plane passes take a per-colour table
 * built from the RAW_IMAGE and run over row bands on the thread pool, sharing one colour lookup.
 * Extraction has to come before balancing, because balancing clips at 1.0, which is the white
 * level only in extracted units. The noise floor is measured from the raw counts instead and
 * converted to balanced units with the same black levels, scales and factors.
 */
#include "pipe/st_sensor.h"

#include <cmath>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Brightness ceilings above black, as fractions of the range, tried from the darkest up until the
// scarcest colour has pair_target pairs.
constexpr float noise_limits[] = {0.02f, 0.05f, 0.1f, 0.25f, 1.0f};
constexpr unsigned pair_target = 20000;

/* The colour of each site in a 16 x 2 tile of visible coordinates, so the
   inner loops index a table instead of shifting the layout word. */
struct CfaTable {
    uint8_t colour[16][2];
    // Only rows 0 to 15 and columns 0 and 1 are asked for; at() and the row workers wrap onto
    // them, so the layout must repeat with that period.
    explicit CfaTable(const RAW_IMAGE *raw)
    {
        for (uint32_t r = 0; r < 16; r++)
            for (uint32_t c = 0; c < 2; c++)
                colour[r][c] = (uint8_t)raw_cfa_color(raw, r, c);
    }
    int at(uint32_t row, uint32_t col) const { return colour[row & 15][col & 1]; }
};

// The job and its CfaTable live on the caller's stack, so orv_parallel_for must not return before
// the last band is done.
struct PlaneJob {
    const RAW_IMAGE *raw;
    float *plane;
    const CfaTable *cfa;
    float a[4]; /* per colour: extraction offset or balance factor */
    float b[4]; /* per colour: extraction range (white - black) */
};

void extract_rows(uint64_t first, uint64_t end, void *user)
{
    const PlaneJob *job = (const PlaneJob *)user;
    const uint32_t w = job->raw->width;
    for (uint64_t y = first; y < end; y++) {
        const uint16_t *src = job->raw->bayer + y * w;
        float *dst = job->plane + y * w;
        const uint8_t *row_cfa = job->cfa->colour[y & 15];
        /* Dividing by the range (rather than multiplying by its inverse) puts
           a value at the white level at exactly 1. */
        const float b0 = job->a[row_cfa[0]], r0 = job->b[row_cfa[0]];
        const float b1 = job->a[row_cfa[1]], r1 = job->b[row_cfa[1]];
        uint32_t x = 0;
        for (; x + 1 < w; x += 2) {
            dst[x] = ((float)src[x] - b0) / r0;
            dst[x + 1] = ((float)src[x + 1] - b1) / r1;
        }
        // An odd width leaves one last site in an even column, so it takes the row's first colour.
        if (x < w)
            dst[x] = ((float)src[x] - b0) / r0;
    }
}

void balance_rows(uint64_t first, uint64_t end, void *user)
{
    const PlaneJob *job = (const PlaneJob *)user;
    const uint32_t w = job->raw->width;
    for (uint64_t y = first; y < end; y++) {
        float *p = job->plane + y * w;
        const uint8_t *row_cfa = job->cfa->colour[y & 15];
        const float f0 = job->a[row_cfa[0]], f1 = job->a[row_cfa[1]];
        uint32_t x = 0;
        for (; x + 1 < w; x += 2) {
            // With a factor of 2, a reading of 1.05 becomes 2.0 rather than 2.1, so a site at or
            // over the white level ends at exactly its colour's factor. Values below black stay
            // negative.
            p[x] = f0 * fminf(p[x], 1.0f);
            p[x + 1] = f1 * fminf(p[x + 1], 1.0f);
        }
        if (x < w)
            p[x] = f0 * fminf(p[x], 1.0f);
    }
}

} // namespace

int st_blacklevel_factors(const RAW_IMAGE *raw, float black[4], float scale[4])
{
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(black, -1);
    ORV_ASSERT(scale, -1);
    for (unsigned c = 0; c < 4; c++) {
        // Refusing a range under 16 counts also rules out dividing by zero. On failure the entries
        // before the failing one have already been written.
        if (raw->white - raw->black[c] < 16.0f) {
            orv_log(LOG_ERR, "black %.1f and saturation %.1f leave no range on channel %u",
                    raw->black[c], raw->white, c);
            return -1;
        }
        black[c] = raw->black[c];
        scale[c] = 1.0f / (raw->white - raw->black[c]);
    }
    return 0;
}

int st_blacklevel_extract(const RAW_IMAGE *raw, float *plane)
{
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(raw->bayer, -1);
    ORV_ASSERT(plane, -1);
    PlaneJob job{};
    float scale[4];
    // The scale goes unused here: the call fills job.a with the black levels and refuses a range
    // too small for extract_rows to divide by.
    if (st_blacklevel_factors(raw, job.a, scale) != 0)
        return -1;
    for (int c = 0; c < 4; c++)
        job.b[c] = raw->white - raw->black[c];
    CfaTable cfa(raw);
    job.raw = raw;
    job.plane = plane;
    job.cfa = &cfa;
    orv_parallel_for(0, raw->height, 32, extract_rows, &job);
    return 0;
}

int st_whitebalance_factors(const RAW_IMAGE *raw, float factors[4])
{
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(factors, -1);
    float f[4];
    memcpy(f, raw->cam_mul, sizeof f);
    // A missing multiplier borrows entry 1: 2000, 1000, 1500, 0 gets 1000 as its fourth and yields
    // the factors 2, 1, 1.5, 1. Entry 1 has no substitute, so a bad value there fails the check
    // below.
    for (int i : {0, 2, 3})
        if (f[i] <= 0.0f)
            f[i] = f[1];
    // NaN and infinity are no multipliers either; fminf would skip a NaN.
    bool usable = true;
    for (float v : f)
        usable = usable && std::isfinite(v) && v > 0.0f;
    float m = fminf(fminf(f[0], f[1]), fminf(f[2], f[3]));
    if (!usable) {
        orv_log(LOG_ERR, "white balance multipliers are unusable: %.1f %.1f %.1f %.1f", f[0], f[1],
                f[2], f[3]);
        return -1;
    }
    for (int i = 0; i < 4; i++)
        factors[i] = f[i] / m;
    return 0;
}

int st_whitebalance_apply_balanced(const RAW_IMAGE *raw, float *plane, const float extra[3])
{
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(plane, -1);
    PlaneJob job{};
    if (st_whitebalance_factors(raw, job.a) != 0)
        return -1;
    // Gains are matched by colour letter, so two green entries both get extra[1]. They come after
    // the normalisation, so a factor may end below 1. A zero, negative or non-finite gain is
    // ignored.
    if (extra)
        for (int k = 0; k < 4; k++) {
            int ch = raw->cdesc[k] == 'R' ? 0 : raw->cdesc[k] == 'G' ? 1 : raw->cdesc[k] == 'B' ? 2 : -1;
            if (ch >= 0 && extra[ch] > 0.0f && std::isfinite(extra[ch]))
                job.a[k] *= extra[ch];
        }
    CfaTable cfa(raw);
    job.raw = raw;
    job.plane = plane;
    job.cfa = &cfa;
    orv_parallel_for(0, raw->height, 32, balance_rows, &job);
    return 0;
}

int st_whitebalance_apply(const RAW_IMAGE *raw, float *plane)
{
    return st_whitebalance_apply_balanced(raw, plane, NULL);
}

int st_whitebalance_adjust(PIPE_IMAGE *image, const float multipliers[3])
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(multipliers, -1);
    const float m0 = multipliers[0], m1 = multipliers[1], m2 = multipliers[2];
    if (m0 == 1.0f && m1 == 1.0f && m2 == 1.0f)
        return 0;
    const size_t n = (size_t)image->width * image->height;
    float *p = image->rgb;
    for (size_t i = 0; i < n; i++, p += 3) {
        p[0] *= m0;
        p[1] *= m1;
        p[2] *= m2;
    }
    return 0;
}

// Estimates noise from the differences between same-colour neighbours two columns apart, where
// smooth picture content mostly cancels; taking the median keeps edges from dominating. A colour
// without pairs keeps a floor of 0.
int st_noise_floor_measure(const RAW_IMAGE *raw, float noise_floor[4])
{
    ORV_ASSERT(noise_floor, -1);
    for (int c = 0; c < 4; c++)
        noise_floor[c] = 0.0f;
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(raw->bayer, -1);
    if (raw->width <= 2)
        return -1;
    float black[4], scale[4], w[4];
    if (st_blacklevel_factors(raw, black, scale) != 0 || st_whitebalance_factors(raw, w) != 0)
        return -1;
    unsigned *hist = NULL;
    ORV_CALLOC(hist, 4 * 65536, unsigned);
    if (!hist) {
        orv_log(LOG_ERR, "noise floor: cannot allocate the difference table");
        return -1;
    }
    CfaTable cfa(raw);
    uint64_t count[4] = {0, 0, 0, 0};
    for (float limit : noise_limits) {
        memset(hist, 0, sizeof(unsigned) * 4 * 65536);
        memset(count, 0, sizeof count);
        float threshold[4];
        for (int c = 0; c < 4; c++)
            threshold[c] = limit * (raw->white - black[c]);
        // 3 shares no factor with the 16-row table, so a third of the rows still samples the whole
        // pattern.
        for (uint32_t row = 0; row < raw->height; row += 3) {
            const uint16_t *p = raw->bayer + (size_t)row * raw->width;
            for (uint32_t x = 0; x + 2 < raw->width; x++) {
                int c = cfa.at(row, x);
                float a = p[x], b = p[x + 2];
                if ((a + b) * 0.5f - black[c] <= threshold[c]) {
                    count[c]++;
                    hist[(size_t)c * 65536 + (size_t)abs((int)p[x + 2] - (int)p[x])]++;
                }
            }
        }
        // The smallest nonzero count decides: a colour index the layout does not use has no pairs
        // and must not push the search to the widest limit.
        uint64_t m = 0;
        for (uint64_t n : count)
            if (n > 0 && (m == 0 || n < m))
                m = n;
        if (m >= pair_target)
            break;
    }
    for (int c = 0; c < 4; c++) {
        if (count[c] == 0)
            continue;
        const uint64_t half = count[c] / 2;
        uint64_t run = 0;
        // The value for bin 65535, which the loop leaves out: 65535 * 1.4826 / 1.4142135 is about
        // 68704.
        float sigma = 68704.04f;
        const unsigned *h = hist + (size_t)c * 65536;
        for (unsigned j = 0; j < 65535; j++) {
            run += h[j];
            if (run > half) {
                // 1.4826 turns a median absolute deviation into a standard deviation for normal
                // noise, and the square root of 2 undoes the doubled variance of a difference. A
                // median of 4 counts gives about 4.19.
                sigma = (float)j * 1.4826f / 1.4142135f;
                break;
            }
        }
        noise_floor[c] = sigma * scale[c] * w[c];
    }
    free(hist);
    return 0;
}

// Root mean square of red, mean green and blue. It reads raw->noise_floor, which must have been
// filled beforehand. Greens of 0.002 and 0.004 count once, as 0.003, so a second green adds no
// weight.
float st_noise_floor_level(const RAW_IMAGE *raw)
{
    if (!raw)
        return 0.0f;
    float r = 0, g = 0, b = 0;
    int greens = 0;
    for (int i = 0; i < 4; i++) {
        switch (raw->cdesc[i]) {
        case 'R':
            r = raw->noise_floor[i];
            break;
        case 'B':
            b = raw->noise_floor[i];
            break;
        case 'G':
            g += raw->noise_floor[i];
            greens++;
            break;
        default:
            break;
        }
    }
    if (greens)
        g /= (float)greens;
    return sqrtf((g * g + r * r + b * b) / 3.0f);
}
