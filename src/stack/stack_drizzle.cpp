/* Drizzle of a frame through its map, and hole filling. */
#include "stack/stack_drizzle.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Clipping a parallelogram against the four sides of a square adds at most one vertex a side, so 8
// are needed; clip_side drops any vertex past 12 instead of writing beyond the arrays.
const int MAX_VERTS = 12;
// Side of the precomputed colour table. Positions index it modulo 24, so the sensor's pattern has
// to repeat within that: Bayer's 2 sites and X-Trans's 6 both divide 24.
const int CFA_TABLE = 24;

// Shared by all worker threads and read by them without change, except for the pixels of out,
// which are divided by row. A non-null frame selects the developed image; otherwise mosaic and
// colour are used.
struct DRIZZLE_JOB {
    const PIPE_IMAGE *frame;
    const float *mosaic;
    int colour[CFA_TABLE][CFA_TABLE];
    unsigned fw, fh;
    STACK_MAP map;
    double scale, drop;
    PIPE_IMAGE *out;
};

/* Clips against x = line by swapping the axes around clip_side. */
int clip_x(double (*poly)[2], int n, int keep_above, double line, double (*out)[2])
{
    double swapped[MAX_VERTS][2], clipped[MAX_VERTS][2];
    for (int i = 0; i < n; i++) {
        swapped[i][0] = poly[i][1];
        swapped[i][1] = poly[i][0];
    }
    const int m = clip_side(swapped, n, keep_above, line, clipped);
    for (int i = 0; i < m; i++) {
        out[i][0] = clipped[i][1];
        out[i][1] = clipped[i][0];
    }
    return m;
}

/* Overlap area of a quadrilateral with the output square [-0.5, 0.5]². */
double overlap(double (*quad)[2])
{
    // The two buffers take turns as input and output, because clip_side still reads its polygon
    // while it writes the result.
    double a[MAX_VERTS][2], b[MAX_VERTS][2];
    int n = clip_x(quad, 4, 1, -0.5, a);
    n = clip_x(a, n, 0, 0.5, b);
    n = clip_side(b, n, 1, -0.5, a);
    n = clip_side(a, n, 0, 0.5, b);
    if (n < 3)
        return 0.0;
    double s = 0;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        s += b[i][0] * b[j][1] - b[j][0] * b[i][1];
    }
    // Shoelace formula. A mirroring map reverses the corner order and makes the sum negative,
    // hence the absolute value; a fully covered output pixel gives 1.
    return fabs(s) / 2;
}

// Linearises the map at this output pixel's centre, carries the drops that can reach it into the
// pixel's own coordinates and averages their values by overlap area. Dividing by the summed area
// keeps the brightness independent of scale and drop size.
void drizzle_pixel(const DRIZZLE_JOB *job, unsigned k, unsigned j, float *px)
{
    px[0] = px[1] = px[2] = NAN;
    const double s = job->scale, d = job->drop;
    // The output centre in reference pixels, whose centres are whole numbers. At scale 2, outputs
    // 0 and 1 give -0.25 and 0.25, the two halves of reference pixel 0.
    const double cx = (k + 0.5) / s - 0.5, cy = (j + 0.5) / s - 0.5;
    double p0x, p0y, p1x, p1y, p2x, p2y;
    stack_map_apply(&job->map, cx, cy, &p0x, &p0y);
    stack_map_apply(&job->map, cx + 0.5, cy, &p1x, &p1y);
    stack_map_apply(&job->map, cx, cy + 0.5, &p2x, &p2y);
    const double J11 = 2 * (p1x - p0x), J12 = 2 * (p2x - p0x), J21 = 2 * (p1y - p0y), J22 = 2 * (p2y - p0y);
    const double det = J11 * J22 - J12 * J21;
    // A map that collapses here has no inverse, so the pixel stays NaN.
    if (fabs(det) < 1e-12)
        return;
    // s J^-1: frame offsets to output-pixel-local positions.
    const double i11 = s * J22 / det, i12 = -s * J12 / det, i21 = -s * J21 / det, i22 = s * J11 / det;
    // Half extents, in frame pixels, of the output pixel's footprint plus half a drop. For an
    // unrotated map at scale 2 and drop 0.7 this is 0.25 + 0.35 = 0.6, so a centre at 2.25 visits
    // column 2 alone (ceil of 1.65 to floor of 2.85).
    const double hx = (fabs(J11) + fabs(J12)) * 0.5 / s + d / 2, hy = (fabs(J21) + fabs(J22)) * 0.5 / s + d / 2;
    const long c0 = std::max(0L, (long)ceil(p0x - hx)), c1 = std::min((long)job->fw - 1, (long)floor(p0x + hx));
    const long r0 = std::max(0L, (long)ceil(p0y - hy)), r1 = std::min((long)job->fh - 1, (long)floor(p0y + hy));
    if (c0 > c1 || r0 > r1)
        return;
    double sum[3] = {0, 0, 0}, total[3] = {0, 0, 0};
    static const double corner[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (long l = r0; l <= r1; l++)
        for (long m = c0; m <= c1; m++) {
            double quad[MAX_VERTS][2];
            for (int c = 0; c < 4; c++) {
                const double fx = m + corner[c][0] * d - p0x, fy = l + corner[c][1] * d - p0y;
                quad[c][0] = i11 * fx + i12 * fy;
                quad[c][1] = i21 * fx + i22 * fy;
            }
            const double w = overlap(quad);
            if (w <= 0)
                continue;
            if (job->frame) {
                const float *v = job->frame->rgb + ((size_t)l * job->fw + m) * 3;
                for (int c = 0; c < 3; c++)
                    sum[c] += w * v[c];
                total[0] += w;
            } else {
                // A site feeds one channel, so the three totals differ and a channel can stay NaN
                // while its neighbours get a value.
                const int c = job->colour[l % CFA_TABLE][m % CFA_TABLE];
                if (c < 0)
                    continue;
                sum[c] += w * job->mosaic[(size_t)l * job->fw + m];
                total[c] += w;
            }
        }
    if (job->frame)
        total[1] = total[2] = total[0];
    // Cover below 1e-4 of an output pixel counts as none, since dividing by such a sliver would
    // magnify rounding errors.
    for (int c = 0; c < 3; c++)
        if (total[c] > 1e-4)
            px[c] = (float)(sum[c] / total[c]);
}

void drizzle_rows(uint64_t first, uint64_t last, void *user)
{
    const DRIZZLE_JOB *job = (const DRIZZLE_JOB *)user;
    for (uint64_t j = first; j < last; j++)
        for (unsigned k = 0; k < job->out->width; k++)
            drizzle_pixel(job, k, (unsigned)j, job->out->rgb + ((size_t)j * job->out->width + k) * 3);
}

// The size given is that of the output and is not multiplied by scale here, so callers pass the
// enlarged size. The caller owns the returned image.
PIPE_IMAGE *run(DRIZZLE_JOB *job, const STACK_MAP *map, int scale, unsigned width, unsigned height, double drop)
{
    job->map = *map;
    job->scale = scale;
    job->drop = drop;
    job->out = pipe_image_new(width, height);
    if (!job->out)
        return nullptr;
    orv_parallel_for(0, height, 4, drizzle_rows, job);
    return job->out;
}

bool valid(const STACK_MAP *map, int scale, unsigned width, unsigned height, double drop)
{
    return map && scale > 0 && drop > 0 && drop <= 1 && width && height;
}

} // namespace

// Points on the line count as inside. The output must not overlap the input, and an empty polygon
// gives 0 vertices.
extern "C" int clip_side(const double (*poly)[2], int n, int keep_above, double line, double (*out)[2])
{
    int m = 0;
    auto inside = [&](const double *p) { return keep_above ? p[1] >= line : p[1] <= line; };
    auto put = [&](double x, double y) {
        if (m < MAX_VERTS) {
            out[m][0] = x;
            out[m][1] = y;
            m++;
        }
    };
    for (int i = 0; i < n; i++) {
        const double *a = poly[i], *b = poly[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        if (ia)
            put(a[0], a[1]);
        if (ia != ib) {
            const double t = (line - a[1]) / (b[1] - a[1]);
            put(a[0] + t * (b[0] - a[0]), line);
        }
    }
    return m;
}

extern "C" PIPE_IMAGE *stack_drizzle(const PIPE_IMAGE *frame, const STACK_MAP *map, int scale, unsigned width,
                                     unsigned height, double drop)
{
    if (!frame || !frame->rgb || !valid(map, scale, width, height, drop))
        return nullptr;
    DRIZZLE_JOB job;
    memset(&job, 0, sizeof job);
    job.frame = frame;
    job.fw = frame->width;
    job.fh = frame->height;
    PIPE_IMAGE *out = run(&job, map, scale, width, height, drop);
    if (out)
        memcpy(out->wb_applied, frame->wb_applied, sizeof out->wb_applied);
    return out;
}

extern "C" PIPE_IMAGE *stack_drizzle_bayer(const float *mosaic, const RAW_IMAGE *raw, const STACK_MAP *map, int scale,
                                           unsigned width, unsigned height, double drop)
{
    if (!mosaic || !raw || !valid(map, scale, width, height, drop))
        return nullptr;
    DRIZZLE_JOB job;
    memset(&job, 0, sizeof job);
    job.mosaic = mosaic;
    job.fw = raw->width;
    job.fh = raw->height;
    // Going by letter, not index, lets two greens with separate indices both feed channel 1. Sites
    // with another letter get -1 and are skipped.
    for (int r = 0; r < CFA_TABLE; r++)
        for (int c = 0; c < CFA_TABLE; c++) {
            const int index = raw_cfa_color(raw, (uint32_t)r, (uint32_t)c);
            const char letter = index >= 0 && index < 4 ? raw->cdesc[index] : 0;
            job.colour[r][c] = letter == 'R' ? 0 : letter == 'G' ? 1 : letter == 'B' ? 2 : -1;
        }
    PIPE_IMAGE *out = run(&job, map, scale, width, height, drop);
    if (out)
        out->wb_applied[0] = out->wb_applied[1] = out->wb_applied[2] = 1.0f;
    return out;
}

// Treats the channels separately. A pass closes a hole by one pixel from its rim, so 2 passes
// close a gap 4 pixels wide. The result counts values, not pixels: a pixel left wholly empty adds
// 3.
extern "C" size_t stack_fill_holes(PIPE_IMAGE *image, int passes)
{
    if (!image || !image->rgb)
        return 0;
    const unsigned W = image->width, H = image->height;
    const size_t n = (size_t)W * H * 3;
    float *next;
    ORV_CALLOC(next, n, float);
    if (!next && passes > 0)
        orv_log(LOG_ERR, "stack: no room to fill the holes of a %ux%u stack; they stay black", W, H);
    for (int pass = 0; next && pass < passes; pass++) {
        // Neighbours are read from image while results go to next, so a value filled in this pass
        // does not feed another in the same pass and nothing smears along the scan direction.
        memcpy(next, image->rgb, n * sizeof *next);
        size_t filled = 0;
        for (unsigned y = 0; y < H; y++)
            for (unsigned x = 0; x < W; x++)
                for (int c = 0; c < 3; c++) {
                    const size_t at = ((size_t)y * W + x) * 3 + c;
                    if (!std::isnan(image->rgb[at]))
                        continue;
                    double sum = 0;
                    int count = 0;
                    for (int j = -1; j <= 1; j++)
                        for (int i = -1; i <= 1; i++) {
                            const long xx = (long)x + i, yy = (long)y + j;
                            if ((i || j) && xx >= 0 && yy >= 0 && xx < W && yy < H) {
                                const float v = image->rgb[((size_t)yy * W + xx) * 3 + c];
                                if (!std::isnan(v)) {
                                    sum += v;
                                    count++;
                                }
                            }
                        }
                    if (count) {
                        next[at] = (float)(sum / count);
                        filled++;
                    }
                }
        memcpy(image->rgb, next, n * sizeof *next);
        if (!filled)
            break;
    }
    free(next);
    size_t left = 0;
    for (size_t i = 0; i < n; i++)
        if (std::isnan(image->rgb[i])) {
            image->rgb[i] = 0.0f;
            left++;
        }
    return left;
}
