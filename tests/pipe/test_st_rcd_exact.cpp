// The RCD tiles against a copy of their first, plainly scalar form, which
// every faster form must match bit for bit: on the real CR2 and on synthetic
// mosaics whose sizes leave every kind of partial tile at the right and
// bottom, in each of the four Bayer arrangements.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "demosaic_fixture.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_rcd.h"
#include "pipe/st_sensor.h"
#include "raw/raw_open.h"
#include "test_needs.h"

// Tests are built without optimisation; the copy is built as the program's
// stages are, so that it costs a second rather than many.
#if defined(__GNUC__) && !defined(__clang__)
#define RCD_REFERENCE_OPT __attribute__((optimize("O2", "no-trapping-math")))
#else
#define RCD_REFERENCE_OPT
#endif

namespace rcd_reference {

const int S = RCD_TILE;              /* row stride of every tile buffer */
const size_t PLANE = (size_t)S * S;  /* one full-resolution tile plane */
const size_t HALF = PLANE / 2;       /* one value per red or blue site */
/* Samples, three colour planes, V/H discrimination, diagonal discrimination
   (first the low-pass filter), two diagonal high-pass arrays. */
const size_t TILE_FLOATS = PLANE * 5 + HALF * 3;
const float EPS = 1e-5f, EPSSQ = 1e-10f;

inline float sq(float x) { return x * x; }

/* The discrimination value itself, or the mean of its diagonal neighbours when
   that is the more decided of the two. */
inline float refine(float centre, float around) { return fabsf(0.5f - centre) < fabsf(0.5f - around) ? around : centre; }

struct Tile {
    float *cfa, *rgb[3], *vh, *pq, *phpf, *qhpf;
};

/* Column parity of the red and blue sites of a row of parity p. */
inline int rb_col(const int32_t *pattern, int p) { return pattern[p * 2] == 1 ? 1 : 0; }

RCD_REFERENCE_OPT void rcd_tile(const RCD_TILE_JOB *job, const Tile &t, uint32_t row_start, uint32_t col_start, int H, int W, float scale)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S, w4 = 4 * S;
    float *__restrict cfa = t.cfa;
    float *__restrict vh = t.vh;
    float *__restrict pq = t.pq;
    float *__restrict phpf = t.phpf;
    float *__restrict qhpf = t.qhpf;
    float *const *rgb = t.rgb;
    const int32_t *pat = job->pattern;

    for (int r = 0; r < H; r++) {
        const float *src = job->mosaic + (size_t)(row_start + r) * job->width + col_start;
        float *dst = cfa + r * S;
        for (int c = 0; c < W; c++) {
            float v = std::clamp(src[c] * scale, 0.0f, 1.0f);
            dst[c] = v;
            rgb[pat[(r & 1) * 2 + (c & 1)]][r * S + c] = v;
        }
    }

    /* Vertical and horizontal discrimination from squared high-pass filters
       summed over three sites; three rows of the vertical filter are kept. */
    {
        float vbuf[3][S], hbuf[S];
        auto vrow = [&](int r, float *dst) {
            for (int c = 4; c < W - 4; c++) {
                int i = r * S + c;
                dst[c] = sq((cfa[i - w3] - cfa[i - w1] - cfa[i + w1] + cfa[i + w3]) - 3.0f * (cfa[i - w2] + cfa[i + w2]) +
                            6.0f * cfa[i]);
            }
        };
        vrow(3, vbuf[0]);
        vrow(4, vbuf[1]);
        for (int r = 4; r < H - 4; r++) {
            vrow(r + 1, vbuf[(r - 2) % 3]);
            const float *vu = vbuf[(r - 4) % 3], *vc = vbuf[(r - 3) % 3], *vd = vbuf[(r - 2) % 3];
            for (int c = 3; c < W - 3; c++) {
                int i = r * S + c;
                hbuf[c] = sq((cfa[i - 3] - cfa[i - 1] - cfa[i + 1] + cfa[i + 3]) - 3.0f * (cfa[i - 2] + cfa[i + 2]) +
                             6.0f * cfa[i]);
            }
            for (int c = 4; c < W - 4; c++) {
                float v = std::max(EPSSQ, vu[c] + vc[c] + vd[c]);
                float h = std::max(EPSSQ, hbuf[c - 1] + hbuf[c] + hbuf[c + 1]);
                vh[r * S + c] = v / (v + h);
            }
        }
    }
    /* The refinement reads one row and column beyond what was just filled;
       zero them so every tile sees the same there, whichever tiles this
       buffer held before. */
    for (int c = 3; c < W - 3; c++)
        vh[3 * S + c] = vh[(H - 4) * S + c] = 0.0f;
    for (int r = 3; r < H - 3; r++)
        vh[r * S + 3] = vh[r * S + W - 4] = 0.0f;

    /* Low-pass filter at the red and blue sites. */
    for (int r = 2; r < H - 2; r++)
        for (int c = 2 + rb_col(pat, r & 1); c < W - 2; c += 2) {
            int i = r * S + c;
            pq[i >> 1] = cfa[i] + 0.5f * (cfa[i - w1] + cfa[i + w1] + cfa[i - 1] + cfa[i + 1]) +
                         0.25f * (cfa[i - w1 - 1] + cfa[i - w1 + 1] + cfa[i + w1 - 1] + cfa[i + w1 + 1]);
        }

    /* Green at the red and blue sites. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c, j = i >> 1;
            float disc = refine(vh[i], 0.25f * (vh[i - w1 - 1] + vh[i - w1 + 1] + vh[i + w1 - 1] + vh[i + w1 + 1]));
            float ng = EPS + fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(cfa[i] - cfa[i - w2]) + fabsf(cfa[i - w1] - cfa[i - w3]) +
                       fabsf(cfa[i - w2] - cfa[i - w4]);
            float sg = EPS + fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(cfa[i] - cfa[i + w2]) + fabsf(cfa[i + w1] - cfa[i + w3]) +
                       fabsf(cfa[i + w2] - cfa[i + w4]);
            float wg = EPS + fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(cfa[i] - cfa[i - 2]) + fabsf(cfa[i - 1] - cfa[i - 3]) +
                       fabsf(cfa[i - 2] - cfa[i - 4]);
            float eg = EPS + fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(cfa[i] - cfa[i + 2]) + fabsf(cfa[i + 1] - cfa[i + 3]) +
                       fabsf(cfa[i + 2] - cfa[i + 4]);
            float l2 = pq[j] + pq[j];
            float ne = cfa[i - w1] * l2 / (EPS + pq[j] + pq[(i - w2) >> 1]);
            float se = cfa[i + w1] * l2 / (EPS + pq[j] + pq[(i + w2) >> 1]);
            float we = cfa[i - 1] * l2 / (EPS + pq[j] + pq[(i - 2) >> 1]);
            float ee = cfa[i + 1] * l2 / (EPS + pq[j] + pq[(i + 2) >> 1]);
            float ve = (sg * ne + ng * se) / (ng + sg);
            float he = (wg * ee + eg * we) / (eg + wg);
            rgb[1][i] = disc * he + (1.0f - disc) * ve;
        }

    /* Diagonal discrimination from squared high-pass filters. */
    for (int r = 3; r < H - 3; r++)
        for (int c = 3 + ((rb_col(pat, r & 1) + 1) & 1); c < W - 3; c += 2) {
            int i = r * S + c;
            phpf[i >> 1] = sq((cfa[i - w3 - 3] - cfa[i - w1 - 1] - cfa[i + w1 + 1] + cfa[i + w3 + 3]) -
                              3.0f * (cfa[i - w2 - 2] + cfa[i + w2 + 2]) + 6.0f * cfa[i]);
            qhpf[i >> 1] = sq((cfa[i - w3 + 3] - cfa[i - w1 + 1] - cfa[i + w1 - 1] + cfa[i + w3 - 3]) -
                              3.0f * (cfa[i - w2 + 2] + cfa[i + w2 - 2]) + 6.0f * cfa[i]);
        }
    /* The same one-site ring as above, in the array that held the low-pass filter. */
    for (int r = 3; r < H - 3; r++) {
        int rb = rb_col(pat, r & 1);
        if (r == 3 || r == H - 4) {
            for (int c = 3 + ((rb + 1) & 1); c < W - 3; c += 2)
                pq[(r * S + c) >> 1] = 0.0f;
            continue;
        }
        if (rb == 1)
            pq[(r * S + 3) >> 1] = 0.0f;
        if (((W - 4) & 1) == rb)
            pq[(r * S + W - 4) >> 1] = 0.0f;
    }
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c;
            float p = std::max(EPSSQ, phpf[(i - w1 - 1) >> 1] + phpf[i >> 1] + phpf[(i + w1 + 1) >> 1]);
            float q = std::max(EPSSQ, qhpf[(i - w1 + 1) >> 1] + qhpf[i >> 1] + qhpf[(i + w1 - 1) >> 1]);
            pq[i >> 1] = p / (p + q);
        }

    /* Red at the blue sites and blue at the red ones. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c;
            const float *__restrict x = rgb[2 - pat[(r & 1) * 2 + (c & 1)]];
            const float *__restrict g = rgb[1];
            float disc = refine(pq[i >> 1], 0.25f * (pq[(i - w1 - 1) >> 1] + pq[(i - w1 + 1) >> 1] + pq[(i + w1 - 1) >> 1] +
                                                     pq[(i + w1 + 1) >> 1]));
            float nwg = EPS + fabsf(x[i - w1 - 1] - x[i + w1 + 1]) + fabsf(x[i - w1 - 1] - x[i - w3 - 3]) + fabsf(g[i] - g[i - w2 - 2]);
            float neg = EPS + fabsf(x[i - w1 + 1] - x[i + w1 - 1]) + fabsf(x[i - w1 + 1] - x[i - w3 + 3]) + fabsf(g[i] - g[i - w2 + 2]);
            float swg = EPS + fabsf(x[i - w1 + 1] - x[i + w1 - 1]) + fabsf(x[i + w1 - 1] - x[i + w3 - 3]) + fabsf(g[i] - g[i + w2 - 2]);
            float seg = EPS + fabsf(x[i - w1 - 1] - x[i + w1 + 1]) + fabsf(x[i + w1 + 1] - x[i + w3 + 3]) + fabsf(g[i] - g[i + w2 + 2]);
            float nwe = x[i - w1 - 1] - g[i - w1 - 1], nee = x[i - w1 + 1] - g[i - w1 + 1];
            float swe = x[i + w1 - 1] - g[i + w1 - 1], see = x[i + w1 + 1] - g[i + w1 + 1];
            float pe = (nwg * see + seg * nwe) / (nwg + seg);
            float qe = (neg * swe + swg * nee) / (neg + swg);
            rgb[2 - pat[(r & 1) * 2 + (c & 1)]][i] = g[i] + (1.0f - disc) * pe + disc * qe;
        }

    /* Red and blue at the green sites. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + (rb_col(pat, r & 1) ^ 1); c < W - 4; c += 2) {
            int i = r * S + c;
            const float *__restrict g = rgb[1];
            float disc = refine(vh[i], 0.25f * (vh[i - w1 - 1] + vh[i - w1 + 1] + vh[i + w1 - 1] + vh[i + w1 + 1]));
            for (int k = 0; k <= 2; k += 2) {
                float *__restrict x = rgb[k];
                float ng = EPS + fabsf(g[i] - g[i - w2]) + fabsf(x[i - w1] - x[i + w1]) + fabsf(x[i - w1] - x[i - w3]);
                float sg = EPS + fabsf(g[i] - g[i + w2]) + fabsf(x[i + w1] - x[i - w1]) + fabsf(x[i + w1] - x[i + w3]);
                float wg = EPS + fabsf(g[i] - g[i - 2]) + fabsf(x[i - 1] - x[i + 1]) + fabsf(x[i - 1] - x[i - 3]);
                float eg = EPS + fabsf(g[i] - g[i + 2]) + fabsf(x[i + 1] - x[i - 1]) + fabsf(x[i + 1] - x[i + 3]);
                float ne = x[i - w1] - g[i - w1], se = x[i + w1] - g[i + w1];
                float we = x[i - 1] - g[i - 1], ee = x[i + 1] - g[i + 1];
                float ve = (ng * se + sg * ne) / (ng + sg);
                float he = (eg * we + wg * ee) / (eg + wg);
                x[i] = g[i] + (1.0f - disc) * ve + disc * he;
            }
        }

    const float range = job->range;
    const uint32_t width = job->width;
    for (int r = RCD_BORDER; r < H - RCD_BORDER; r++) {
        float *o = job->out->rgb + ((size_t)(row_start + r) * width + col_start) * 3;
        for (int c = RCD_BORDER; c < W - RCD_BORDER; c++) {
            int i = r * S + c;
            o[c * 3 + 0] = std::max(0.0f, rgb[0][i]) * range;
            o[c * 3 + 1] = std::max(0.0f, rgb[1][i]) * range;
            o[c * 3 + 2] = std::max(0.0f, rgb[2][i]) * range;
        }
    }
}


/* The whole of what the tiles write, one tile after another, over an image
   that already holds the bilinear frame. */
void run(const RAW_IMAGE *raw, const float *mosaic, PIPE_IMAGE *out)
{
    int pattern[4];
    ASSERT_TRUE(st_demosaic_pattern(raw, pattern));
    RCD_TILE_JOB job = {mosaic, out, raw->width, raw->height, (int32_t)((raw->width + RCD_STEP - 1) / RCD_STEP),
                        (int32_t)((raw->height + RCD_STEP - 1) / RCD_STEP), {pattern[0], pattern[1], pattern[2], pattern[3]},
                        st_demosaic_range(raw, out->wb_applied)};
    std::vector<float> block(TILE_FLOATS, 0.0f);
    Tile t;
    t.cfa = block.data();
    for (int k = 0; k < 3; k++)
        t.rgb[k] = block.data() + PLANE * (size_t)(k + 1);
    t.vh = block.data() + PLANE * 4;
    t.pq = block.data() + PLANE * 5;
    t.phpf = t.pq + HALF;
    t.qhpf = t.phpf + HALF;
    const float scale = 1.0f / job.range;
    for (int n = 0; n < job.tiles_across * job.tiles_down; n++) {
        uint32_t row_start = RCD_STEP * (uint32_t)(n / job.tiles_across), col_start = RCD_STEP * (uint32_t)(n % job.tiles_across);
        uint32_t row_end = std::min(row_start + RCD_TILE, job.height), col_end = std::min(col_start + RCD_TILE, job.width);
        if (row_end - row_start <= 2 * RCD_BORDER || col_end - col_start <= 2 * RCD_BORDER)
            continue;
        rcd_tile(&job, t, row_start, col_start, (int)(row_end - row_start), (int)(col_end - col_start), scale);
    }
}

/* Index of the first float where the two pictures differ, -1 when none does. */
long first_difference(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    const size_t n = (size_t)a->width * a->height * 3;
    if (memcmp(a->rgb, b->rgb, n * sizeof(float)) == 0)
        return -1;
    for (size_t i = 0; i < n; i++)
        if (memcmp(&a->rgb[i], &b->rgb[i], sizeof(float)) != 0)
            return (long)i;
    return -1;
}

/* The demosaic as built against the copy on the same mosaic. */
void expect_same(const RAW_IMAGE *raw, const float *mosaic)
{
    ImageHolder built(raw->width, raw->height), copy(raw->width, raw->height);
    ASSERT_EQ(st_demosaic_rcd(raw, mosaic, built.img), 0);
    ASSERT_EQ(st_demosaic_bilinear_frame(raw, mosaic, copy.img, RCD_BORDER), 0);
    run(raw, mosaic, copy.img);
    long at = first_difference(built.img, copy.img);
    EXPECT_EQ(at, -1) << "first at pixel " << at / 3 % raw->width << "," << at / 3 / raw->width << " channel " << at % 3 << ": "
                      << (at >= 0 ? built.img->rgb[at] : 0.0f) << " against " << (at >= 0 ? copy.img->rgb[at] : 0.0f);
}

} // namespace rcd_reference

TEST(DemosaicRcdExact, SyntheticMosaicsOfEveryTileEdgeMatchTheScalarForm)
{
    // Widths and heights past a whole number of tile steps (176) by 18 (no
    // partial tile), 19, 20, 21 and 22 sites, odd and even, and one exactly
    // a tile; a range above one and sites outside it, flat patches (equal
    // discriminations, zero gradients) and a ramp.
    struct Case {
        uint32_t w, h, filters;
    } cases[] = {
        {373, 372, 0x94949494u}, {371, 197, 0x16161616u}, {194, 375, 0x61616161u},
        {198, 194, 0x49494949u}, {547, 550, 0x94949494u}, {20, 21, 0x61616161u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filters " << std::hex << c.filters);
        RawHolder r(c.w, c.h, c.filters);
        r.raw->cam_mul[0] = 1.7f;
        r.raw->cam_mul[2] = 1.3f;
        std::vector<float> m = random_mosaic(c.w, c.h, -0.2f, 1.9f, c.w * 31 + c.h);
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++) {
                if (x % 97 < 30 && y % 89 < 25)
                    m[(size_t)y * c.w + x] = (x / 97 + y / 89) % 2 ? 0.0f : 0.5f;
                else if (x % 61 < 12)
                    m[(size_t)y * c.w + x] = (float)y / (float)c.h;
            }
        rcd_reference::expect_same(r.raw, m.data());
    }
}

TEST(DemosaicRcdExact, TheRealCr2MatchesTheScalarForm)
{
    std::filesystem::path cr2 = std::filesystem::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!std::filesystem::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    int code = -1;
    RAW_IMAGE *raw = raw_open(cr2.c_str(), &code);
    ASSERT_TRUE(raw) << "raw_open gave code " << code;
    std::vector<float> plane((size_t)raw->width * raw->height);
    EXPECT_EQ(st_blacklevel_extract(raw, plane.data()), 0);
    EXPECT_EQ(st_whitebalance_apply_balanced(raw, plane.data(), nullptr), 0);
    rcd_reference::expect_same(raw, plane.data());
    raw_image_free(&raw);
}
