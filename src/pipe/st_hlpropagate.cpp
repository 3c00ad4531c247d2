/* Colour propagation of clipped highlights. Values are worked at 16-bit
   scale (times 65535) so the fixed thresholds below keep their meaning. The
   heavy passes are limited to a work area around the clipped pixels and the
   spreading runs on a grid four times coarser in each direction. */
#include "pipe/st_hlpropagate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_log.h"

namespace {

// Serves both as a guard against dividing by zero and as the weight at or below which a grid cell
// counts as unsampled.
constexpr float kEps = 1e-5f;
constexpr float kScale = 65535.0f;
// Margin in pixels added on each side of the clipped pixels' bounding box, so that the area also
// holds unclipped surroundings to take colour from.
constexpr int64_t kGrow = 256;
enum { R = 0, G = 1, B = 2, W = 3 };

/* A grid of cells with four planes: R, G, B and weight. */
struct Grid {
    float *p[4];
    int rows, cols;
    bool in(int i, int j) const { return i >= 0 && j >= 0 && i < rows && j < cols; }
    // Unchecked access: callers keep their loops inside the grid or test with in() first. The cast
    // makes the index product 64-bit on 64-bit platforms.
    float &at(int plane, int i, int j) { return p[plane][(size_t)i * cols + j]; }
};

// State of one run. The image is borrowed; the planes and grids are owned and released by
// free_work, which relies on unallocated pointers being null, so a Work must start zeroed.
struct Work {
    PIPE_IMAGE *image;
    // Per-channel limits at 16-bit scale: max_f is where a channel counts as clipped and thresh
    // where it counts as bright. whitept is the highest of the three max_f values and clippt the
    // lowest.
    float max_f[3], thresh[3], whitept, clippt;
    int64_t x0, y0;      /* the work area's corner in the image */
    int aw, ah;          /* its size */
    size_t stride;       /* its plane row length, a multiple of 16 floats */
    float *blur[3], *scratch, *diff, *s[4], *mark;
    Grid h;              /* the sampled grid, (hfh + 1) x (hfw + 1) */
    Grid d[4];           /* from the left, right, top, bottom */
    int hfw, hfh;
};

enum { DL = 0, DR = 1, DT = 2, DB = 3 };

// Takes the pointer by reference and nulls it, so a plane released early can pass through
// free_work again without a double free.
void free_plane(float *&plane)
{
    free(plane);
    plane = nullptr;
}

void free_work(Work &w)
{
    for (float *&b : w.blur)
        free_plane(b);
    for (float *&s : w.s)
        free_plane(s);
    free_plane(w.scratch);
    free_plane(w.diff);
    free_plane(w.mark);
    for (float *&p : w.h.p)
        free_plane(p);
    for (Grid &g : w.d)
        for (float *&p : g.p)
            free_plane(p);
}

// The zero fill matters: pixels that are never sampled, and the padding at the end of each row,
// must read as weight 0. Returns null when memory runs out.
float *area_plane(const Work &w)
{
    return (float *)calloc(w.stride * (size_t)w.ah, sizeof(float));
}

bool grid_alloc(Grid &g, int rows, int cols)
{
    g.rows = rows;
    g.cols = cols;
    // At least one cell is requested because calloc of zero bytes may return null, which would be
    // mistaken for a failure when the area is under 4 pixels wide or high.
    const size_t cells = std::max<size_t>(1, (size_t)rows * cols);
    bool ok = true;
    // The assignment comes before the test of ok, so each pointer is set even after an earlier
    // failure, and free_work can release whatever was obtained.
    for (float *&p : g.p)
        ok = (p = (float *)calloc(cells, sizeof(float))) != nullptr && ok;
    return ok;
}

// y and x are relative to the work area, not the image, and are not checked.
float *pixel(const Work &w, int y, int x)
{
    return w.image->rgb + ((uint64_t)(w.y0 + y) * w.image->width + (uint64_t)(w.x0 + x)) * 3;
}

/* Box mean of radius r in place, rows then columns, through w.scratch. The
   window is clipped to the area, so near the ends fewer samples count; this
   also covers an area narrower than the window. Running means: growing,
   sliding, shrinking. */
void box_mean(const Work &w, float *plane, int r)
{
    const int n = w.aw;
    for (int y = 0; y < w.ah; y++) {
        const float *src = plane + (size_t)y * w.stride;
        float *dst = w.scratch + (size_t)y * w.stride;
        // The first window holds sample 0 and up to r samples to its right. With r = 4 and n = 10
        // the count starts at 5, grows to 9 by index 4, then shrinks again towards the far end.
        // With n = 3 it starts at 3, no branch below applies, and the mean stays constant.
        int cnt = std::min(r, n - 1) + 1;
        float mean = 0.0f;
        for (int k = 0; k < cnt; k++)
            mean += src[k];
        mean /= (float)cnt;
        dst[0] = mean;
        for (int i = 0; i + 1 < n; i++) {
            const int enter = i + 1 + r, leave = i - r;
            if (enter < n && leave >= 0) {
                mean += (src[enter] - src[leave]) / (float)cnt;
            } else if (enter < n) {
                mean = (mean * (float)cnt + src[enter]) / (float)(cnt + 1);
                cnt++;
            } else if (leave >= 0) {
                mean = (mean * (float)cnt - src[leave]) / (float)(cnt - 1);
                cnt--;
            }
            dst[i + 1] = mean;
        }
    }
    /* The column pass keeps a running mean per column, a whole row at once. */
    const int m = w.ah;
    const size_t s = w.stride;
    int cnt = std::min(r, m - 1) + 1;
    for (int x = 0; x < n; x++) {
        float sum = 0.0f;
        for (int k = 0; k < cnt; k++)
            sum += w.scratch[(size_t)k * s + x];
        plane[x] = sum / (float)cnt;
    }
    for (int i = 0; i + 1 < m; i++) {
        const int enter = i + 1 + r, leave = i - r;
        // The previous output row is the running state, so rows must be produced in order.
        // Entering and leaving samples come from scratch, since the plane's own rows are being
        // overwritten.
        const float *prev = plane + (size_t)i * s;
        float *next = plane + (size_t)(i + 1) * s;
        const float *in = enter < m ? w.scratch + (size_t)enter * s : nullptr;
        const float *out = leave >= 0 ? w.scratch + (size_t)leave * s : nullptr;
        if (enter < m && leave >= 0) {
            for (int x = 0; x < n; x++)
                next[x] = prev[x] + (in[x] - out[x]) / (float)cnt;
        } else if (enter < m) {
            for (int x = 0; x < n; x++)
                next[x] = (prev[x] * (float)cnt + in[x]) / (float)(cnt + 1);
            cnt++;
        } else if (leave >= 0) {
            for (int x = 0; x < n; x++)
                next[x] = (prev[x] * (float)cnt - out[x]) / (float)(cnt - 1);
            cnt--;
        } else {
            memcpy(next, prev, sizeof(float) * (size_t)n);
        }
    }
}

// One channel at its limit is enough. The limits come from measure, so the pixel must already be
// at 16-bit scale.
bool clipped(const Work &w, const float *v)
{
    return v[0] >= w.max_f[0] || v[1] >= w.max_f[1] || v[2] >= w.max_f[2];
}

/* Steps 5 to 7: the smoothness of the area, its bright smooth samples and the
   pruning of samples near the edge of a bright region. */
bool sample_highlights(Work &w)
{
    for (float *&b : w.blur)
        b = area_plane(w);
    w.scratch = area_plane(w);
    w.diff = area_plane(w);
    if (!w.blur[0] || !w.blur[1] || !w.blur[2] || !w.scratch || !w.diff)
        return false;
    for (int y = 0; y < w.ah; y++)
        for (int x = 0; x < w.aw; x++) {
            const float *v = pixel(w, y, x);
            for (int c = 0; c < 3; c++)
                w.blur[c][(size_t)y * w.stride + x] = v[c];
        }
    for (float *b : w.blur)
        box_mean(w, b, 4);
    for (int y = 0; y < w.ah; y++)
        for (int x = 0; x < w.aw; x++) {
            const float *v = pixel(w, y, x);
            const size_t i = (size_t)y * w.stride + x;
            // The roughness of a pixel is the sum over the channels of its distance from the 9 x 9
            // mean; noise and edges give large values.
            w.diff[i] = fabsf(w.blur[0][i] - v[0]) + fabsf(w.blur[1][i] - v[1]) + fabsf(w.blur[2][i] - v[2]);
        }
    for (float *&b : w.blur)
        free_plane(b);

    for (float *&s : w.s)
        s = area_plane(w);
    w.mark = area_plane(w);
    if (!w.s[0] || !w.s[1] || !w.s[2] || !w.s[3] || !w.mark)
        return false;
    double sum = 0.0;
    uint64_t count = 0;
    for (int y = 0; y < w.ah; y++)
        for (int x = 0; x < w.aw; x++) {
            const float *v = pixel(w, y, x);
            const bool bright = v[0] > w.thresh[0] || v[1] > w.thresh[1] || v[2] > w.thresh[2];
            // Clipped pixels have lost their true colour, so only bright pixels with all channels
            // below their limits become samples.
            if (!bright || clipped(w, v))
                continue;
            const size_t i = (size_t)y * w.stride + x;
            w.s[0][i] = v[0];
            w.s[1][i] = v[1];
            w.s[2][i] = v[2];
            w.s[3][i] = 1.0f;
            sum += w.diff[i];
            count++;
        }
    // The cut is twice the mean roughness of the samples. With no samples the sum is 0 and kEps
    // keeps the quotient at 0 instead of NaN.
    const float avg = (float)(2.0 * sum / ((double)count + kEps));
    memcpy(w.mark, w.s[3], sizeof(float) * w.stride * (size_t)w.ah);
    // A 3 x 3 mean of the weights shows whether all neighbours are samples too. One missing
    // neighbour gives 8/9, about 0.89, which is under 0.95, so the sample is dropped; the mark is
    // a separate copy so that pruning does not spread.
    box_mean(w, w.mark, 1);
    for (size_t i = 0; i < w.stride * (size_t)w.ah; i++)
        if (w.diff[i] > avg || (w.mark[i] > kEps && w.mark[i] < 0.95f))
            w.s[0][i] = w.s[1][i] = w.s[2][i] = w.s[3][i] = 0.0f;
    free_plane(w.diff);
    free_plane(w.mark);
    return true;
}

/* Step 8: each sampled cell is the mean of the samples within 2 rows and 2
   columns of its pixel, the window clipped to the area. */
void sample_grid(Work &w)
{
    for (int i = 0; i <= w.hfh; i++) {
        const int ya = std::max(0, 4 * i - 2), yb = std::min(w.ah - 1, 4 * i + 2);
        for (int j = 0; j <= w.hfw; j++) {
            const int xa = std::max(0, 4 * j - 2), xb = std::min(w.aw - 1, 4 * j + 2);
            const float n = (float)((yb - ya + 1) * (xb - xa + 1));
            for (int p = 0; p < 4; p++) {
                float sum = 0.0f;
                for (int y = ya; y <= yb; y++)
                    for (int x = xa; x <= xb; x++)
                        sum += w.s[p][(size_t)y * w.stride + x];
                // Pixels without a sample count as zeros, so the weight is the sampled share and
                // colour over weight gives the samples' mean. Five samples of 40000 among 25
                // pixels give colour 8000 and weight 0.2, and 8000 / 0.2 = 40000.
                w.h.at(p, i, j) = sum / n;
            }
        }
    }
}

// Written as a negated comparison so that a NaN weight also counts as empty.
bool h_empty(Work &w, int i, int j) { return !(w.h.at(W, i, j) > kEps); }

/* One cell of a scan: (pi, pj) is the cell in the previous line, (di, dj)
   the step across the scan to its five neighbours. */
void spread_cell(Work &w, Grid &g, int plane, int i, int j, int pi, int pj, int di, int dj, bool colour_rule)
{
    float sw = 0.0f, sv = 0.0f;
    for (int k = -2; k <= 2; k++) {
        sw += g.at(W, pi + k * di, pj + k * dj);
        sv += g.at(plane, pi + k * di, pj + k * dj);
    }
    const float hw = w.h.at(W, i, j);
    // A sampled cell gets weight 1 and its mean colour; an empty one gets weight 0.1 and a tenth
    // of its neighbours' colour. If the five neighbours are sampled at 40000, the cell holds 0.1 *
    // 200000 / 5 = 4000 with weight 0.1, so colour over weight is still 40000, however far it
    // travels.
    if (plane == W && !colour_rule)
        g.at(W, i, j) = hw > kEps ? 1.0f : (sw != 0.0f ? 0.1f : 0.0f);
    else
        g.at(plane, i, j) = hw > kEps ? w.h.at(plane, i, j) / hw : 0.1f * sv / (sw + kEps);
}

/* dst(di, dj) = (or +=) src(si, sj) when H is empty at (hi, hj); an index
   outside its grid (small work areas) skips the step. */
void seed(Work &w, Grid &dst, int di, int dj, Grid &src, int si, int sj, int hi, int hj, int plane, bool add)
{
    if (!dst.in(di, dj) || !src.in(si, sj) || !w.h.in(hi, hj) || !h_empty(w, hi, hj))
        return;
    const float v = src.at(plane, si, sj);
    dst.at(plane, di, dj) = add ? dst.at(plane, di, dj) + v : v;
}

// Weights go first because the colour passes divide by the weights of the previous line, which
// must be complete by then.
const int kPlaneOrder[4] = {W, R, G, B};

// Runs four scans, each carrying colour away from one side. The order is fixed: the left scan
// seeds the right one, both seed the top and bottom ones, and the top scan seeds the bottom one.
void spread(Work &w)
{
    Grid &dl = w.d[DL], &dr = w.d[DR], &dt = w.d[DT], &db = w.d[DB];
    const int hfw = w.hfw, hfh = w.hfh;
    for (int p : kPlaneOrder) {
        for (int j = 1; j <= hfw - 2; j++) {
            // Rows stop two short of either end because spread_cell reads two cells to each side
            // without a bounds check. On a grid too small for that the loop simply does not run.
            for (int i = 2; i <= hfh - 3; i++)
                spread_cell(w, dl, p, i, j, i, j - 1, 1, 0, false);
            // Where the left scan passed over unsampled cells near the top and bottom, its result
            // becomes the start of the vertical scans. These are plain stores; the right scan adds
            // to them later.
            seed(w, dt, 0, j, dl, 2, j, 2, j, p, false);
            seed(w, dt, 1, j, dl, 3, j, 3, j, p, false);
            seed(w, db, hfh - 1, j, dl, hfh - 3, j, hfh - 3, j, p, false);
            seed(w, db, hfh - 2, j, dl, hfh - 4, j, hfh - 4, j, p, false);
        }
        for (int i = 2; i <= hfh - 3; i++)
            seed(w, dr, i, hfw - 1, dl, i, hfw - 2, i, hfw - 2, p, false);
    }
    for (int p : kPlaneOrder) {
        for (int j = hfw - 2; j >= 1; j--) {
            for (int i = 2; i <= hfh - 3; i++)
                spread_cell(w, dr, p, i, j, i, j + 1, 1, 0, false);
            seed(w, dt, 0, j, dr, 2, j, 2, j, p, true);
            seed(w, db, hfh - 1, j, dr, hfh - 3, j, hfh - 3, j, p, true);
        }
        // Columns 1 and hfw - 2 are not written by the vertical scans but are read as side
        // neighbours, so they are filled here from the right scan.
        for (int i = 2; i <= hfh - 3; i++)
            for (int col : {1, hfw - 2}) {
                seed(w, dt, i - 2, col, dr, i, col, i, col, p, true);
                seed(w, db, i + 2, col, dr, i, col, i, col, p, true);
            }
    }
    for (int p : kPlaneOrder) {
        for (int i = 1; i <= hfh - 2; i++)
            for (int j = 2; j <= hfw - 3; j++)
                spread_cell(w, dt, p, i, j, i - 1, j, 0, 1, false);
        for (int j = 2; j <= hfw - 3; j++)
            seed(w, db, hfh - 1, j, dt, hfh - 2, j, hfh - 2, j, p, true);
    }
    for (int p : kPlaneOrder)
        for (int i = hfh - 2; i >= 1; i--)
            for (int j = 2; j <= hfw - 3; j++)
                spread_cell(w, db, p, i, j, i + 1, j, 0, 1, false);
    // Rewrites the bottom scan's weights with the colour formula, giving roughly 0.1 or 0 in empty
    // cells. It must follow the colour passes, which divide by the weights of the first pass.
    for (int i = hfh - 2; i >= 1; i--)
        for (int j = 2; j <= hfw - 3; j++)
            spread_cell(w, db, W, i, j, i + 1, j, 0, 1, true);
}

void copy_cell(Grid &g, int p, int di, int dj, int si, int sj)
{
    if (g.in(di, dj) && g.in(si, sj))
        g.at(p, di, dj) = g.at(p, si, sj);
}

// Copies the nearest inner cells over the outermost rows and columns of each direction grid, then
// over the 2 x 2 corner blocks. It has to wait until spread is done, as it overwrites the border
// seeds that the scans start from.
void edges(Work &w)
{
    const int hfw = w.hfw, hfh = w.hfh;
    for (Grid &g : w.d)
        for (int p = 0; p < 4; p++) {
            for (int i = 1; i <= hfh - 2; i++) {
                copy_cell(g, p, i, 0, i, 1);
                copy_cell(g, p, i, hfw - 1, i, hfw - 2);
            }
            for (int j = 1; j <= hfw - 2; j++) {
                copy_cell(g, p, 0, j, 1, j);
                copy_cell(g, p, hfh - 1, j, hfh - 2, j);
            }
            const struct {
                int bi, bj, si, sj;
            } corners[4] = {{0, 0, 2, 2},
                            {0, hfw - 2, 2, hfw - 3},
                            {hfh - 2, 0, hfh - 3, 2},
                            {hfh - 2, hfw - 2, hfh - 3, hfw - 3}};
            for (const auto &c : corners)
                for (int a = 0; a < 2; a++)
                    for (int b = 0; b < 2; b++)
                        copy_cell(g, p, c.bi + a, c.bj + b, c.si, c.sj);
        }
}

// Rewrites clipped pixels in place. Each result depends only on the pixel itself and the finished
// grids, so the visiting order does not matter.
void rebuild(Work &w)
{
    if (w.hfw <= 0 || w.hfh <= 0)
        return; /* no grid cell: no direction can count */
    static const int order[4] = {DL, DT, DB, DR};
    for (int y = 0; y < w.ah; y++)
        for (int x = 0; x < w.aw; x++) {
            float *v = pixel(w, y, x);
            if (!clipped(w, v))
                continue;
            float b[3];
            // Channels under the lowest limit are set to zero, so the shares compared below
            // describe only the strongly lit channels.
            for (int c = 0; c < 3; c++)
                b[c] = v[c] > w.clippt ? v[c] : 0.0f;
            const float ysum = kEps + b[0] + b[1] + b[2];
            for (float &bc : b)
                bc /= ysum;
            // The clamp covers leftover pixels: an area 10 high has 2 grid rows, and row 9 would
            // give index 2, so it uses row 1.
            const int i1 = std::min(y / 4, w.hfh - 1), j1 = std::min(x / 4, w.hfw - 1);
            float fix[3] = {0.0f, 0.0f, 0.0f};
            bool counted = false;
            for (int o : order) {
                Grid &g = w.d[o];
                const float d[3] = {g.at(R, i1, j1), g.at(G, i1, j1), g.at(B, i1, j1)};
                const float q = 1.0f / (d[0] + d[1] + d[2]);
                // A direction counts only if its colour sum exceeds 0.5 at 16-bit scale. An empty
                // cell gives an infinite q, which fails the test, as does NaN.
                if (!(q < 2.0f))
                    continue;
                float e = 0.0f;
                for (int c = 0; c < 3; c++)
                    e += (b[c] - d[c] * q) * (b[c] - d[c] * q);
                // Directions whose colour shares resemble the pixel's count most: shares off by
                // 0.01 in two channels give e = 0.0002 and a factor of about 1/14. Dividing by the
                // cell weight restores the full level of colours carried at 0.1.
                const float k = 1.0f / ((1.0f + kScale * e) * (g.at(W, i1, j1) + kEps));
                for (int c = 0; c < 3; c++)
                    fix[c] += k * d[c];
                counted = true;
            }
            if (!counted)
                continue;
            // This test is strict while clipped() includes equality, so a pixel exactly at a limit
            // may have no channel over and then keeps its values, apart from the luminance cap.
            const bool over[3] = {v[0] > w.max_f[0], v[1] > w.max_f[1], v[2] > w.max_f[2]};
            float nv[3] = {v[0], v[1], v[2]};
            if (over[0] && over[1] && over[2]) {
                // With no intact channel left, only the propagated hue is used, scaled to a
                // luminance of whitept. The sum in fix needs no averaging, because its overall
                // size cancels out here.
                const float lc = 0.299f * fix[0] + 0.587f * fix[1] + 0.114f * fix[2];
                for (int c = 0; c < 3; c++)
                    nv[c] = fix[c] * w.whitept / lc;
            } else {
                float sv = 0.0f, sf = 0.0f;
                for (int c = 0; c < 3; c++)
                    if (!over[c]) {
                        sv += v[c];
                        sf += fix[c];
                    }
                for (int c = 0; c < 3; c++)
                    if (over[c])
                        nv[c] = std::max(v[c], fix[c] * sv / (sf + kEps));
            }
            const float l = 0.299f * nv[0] + 0.587f * nv[1] + 0.114f * nv[2];
            // One common factor for all channels lowers the luminance to whitept without changing
            // the hue.
            const float k = l > w.whitept ? w.whitept / l : 1.0f;
            for (int c = 0; c < 3; c++)
                v[c] = nv[c] * k;
        }
}

// Covers the whole image, not just the work area, so each forward call must be paired with one
// back call.
void scale_image(PIPE_IMAGE *im, bool back)
{
    const uint64_t n = (uint64_t)im->width * im->height * 3;
    if (back)
        for (uint64_t i = 0; i < n; i++)
            im->rgb[i] /= kScale;
    else
        for (uint64_t i = 0; i < n; i++)
            im->rgb[i] *= kScale;
}

/* Steps 3 and 4: channel factors and thresholds, and the work area; false
   when nothing is clipped. */
bool measure(Work &w, const float *chmax, const float *clips)
{
    float clmax[3], f[3];
    for (int c = 0; c < 3; c++) {
        clmax[c] = kScale * clips[c];
        f[c] = chmax[c] / clmax[c];
    }
    // Only when the maxima of all three channels exceed their clip levels are the factors used;
    // otherwise the limits follow from the image's own maxima.
    const float min_f = std::min(f[0], std::min(f[1], f[2]));
    if (min_f > 1.0f) {
        int top = 0;
        for (int c = 0; c < 3; c++)
            f[c] /= min_f;
        for (int c = 1; c < 3; c++)
            if (chmax[c] / f[c] > chmax[top] / f[top])
                top = c;
        // Keeps the limits from rising above the clip levels. With clips of 1 and maxima of 1.5,
        // 1.2 and 2.0 times 65535, min_f is 1.2 and clip_f 0.83, so the factors grow by 1.14 and
        // each max_f comes out at 65535.
        const float clip_f = clmax[top] / (chmax[top] / f[top]);
        if (clip_f < 0.95f)
            for (float &fc : f)
                fc *= 0.95f / clip_f;
    } else {
        f[0] = f[1] = f[2] = 1.0f;
    }
    for (int c = 0; c < 3; c++) {
        // With factors of 1, a channel maximum of 60000 gives a clip limit of 57000 and a bright
        // threshold of 15000.
        w.max_f[c] = 0.95f * chmax[c] / f[c];
        w.thresh[c] = 0.25f * chmax[c] / f[c];
    }
    w.whitept = std::max(w.max_f[0], std::max(w.max_f[1], w.max_f[2]));
    w.clippt = std::min(w.max_f[0], std::min(w.max_f[1], w.max_f[2]));

    const PIPE_IMAGE *im = w.image;
    int64_t lx = INT64_MAX, ly = INT64_MAX, hx = -1, hy = -1;
    for (uint32_t y = 0; y < im->height; y++) {
        const float *p = im->rgb + (uint64_t)y * im->width * 3;
        for (uint32_t x = 0; x < im->width; x++, p += 3)
            if (clipped(w, p)) {
                lx = std::min<int64_t>(lx, x);
                hx = std::max<int64_t>(hx, x);
                ly = std::min<int64_t>(ly, y);
                hy = std::max<int64_t>(hy, y);
            }
    }
    if (hx < 0)
        return false;
    // One box encloses all clipped pixels, so two far apart can make the area as large as the
    // image.
    w.x0 = std::max<int64_t>(0, lx - kGrow);
    w.y0 = std::max<int64_t>(0, ly - kGrow);
    w.aw = (int)(std::min<int64_t>(im->width - 1, hx + kGrow) - w.x0 + 1);
    w.ah = (int)(std::min<int64_t>(im->height - 1, hy + kGrow) - w.y0 + 1);
    // Rounds up to a multiple of 16: a width of 100 gives a stride of 112.
    w.stride = ((size_t)w.aw + 15) & ~(size_t)15;
    w.hfw = w.aw / 4;
    w.hfh = w.ah / 4;
    return true;
}

// Returns 0 when done or when there is nothing to do, and -1 when memory runs out. Pixels are
// changed only in rebuild, after all allocations, so a failure leaves the picture as it was apart
// from the scaling round trip.
int hl_propagate(PIPE_IMAGE *image, const float *clips)
{
    float chmax[3] = {0.0f, 0.0f, 0.0f};
    scale_image(image, false);
    const uint64_t n = (uint64_t)image->width * image->height;
    for (uint64_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            chmax[c] = std::max(chmax[c], image->rgb[i * 3 + c]);
    // Zeroed, and declared before the first goto: the cleanup at done frees its pointers on each
    // path, and C++ forbids jumping past an initialisation.
    Work w{};
    w.image = image;
    int rc = 0;
    // A channel without a positive value ends the run, as its limit would be 0 and every
    // non-negative pixel would count as clipped.
    if (!(chmax[0] > 0.0f && chmax[1] > 0.0f && chmax[2] > 0.0f) || !measure(w, chmax, clips))
        goto done;
    if (!sample_highlights(w) || !grid_alloc(w.h, w.hfh + 1, w.hfw + 1)) {
        rc = -1;
        goto done;
    }
    sample_grid(w);
    // The samples now live on in the coarse grid, so the full-size planes go before the four
    // direction grids are allocated, which lowers peak memory.
    for (float *&s : w.s)
        free_plane(s);
    free_plane(w.scratch);
    for (Grid &g : w.d)
        if (!grid_alloc(g, w.hfh, w.hfw))
            rc = -1;
    if (rc != 0)
        goto done;
    spread(w);
    edges(w);
    rebuild(w);
done:
    if (rc != 0)
        orv_log(LOG_ERR, "colour propagation: no memory for the %dx%d highlight area", w.aw, w.ah);
    free_work(w);
    scale_image(image, true);
    return rc;
}

} // namespace

int st_hlrebuild_propagate(PIPE_IMAGE *image, const float *clips)
{
    if (!image || !image->rgb || !clips)
        return -1;
    // Clip levels are divisors in measure, so zero, negative and NaN levels are refused before the
    // image is touched.
    if (!(clips[0] > 0.0f && clips[1] > 0.0f && clips[2] > 0.0f))
        return -1;
    return hl_propagate(image, clips);
}
