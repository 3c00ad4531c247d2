/*
 * Builds RGB images from a one-value-per-site sensor mosaic by averaging the samples of each
 * channel near a pixel. The bilinear routines give full size from a prepared plane, using a
 * table-driven parallel loop for 2 x 2 patterns and a slower per-site loop for others. The
 * half-size routine averages 2 x 2 blocks of such a plane, while the binned one starts from the
 * raw samples and applies black level, scale and white balance itself. Callers allocate the output
 * at the exact size, and a mismatch is refused.
 */
#include "pipe/st_demosaic.h"

#include <math.h>
#include <string.h>

#include "accel/accel.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_sensor.h"

namespace {

int channel_of_letter(char letter)
{
    return letter == 'R' ? 0 : letter == 'G' ? 1 : letter == 'B' ? 2 : -1;
}

// Goes through the colour description, so two filter colours with the same letter, such as both
// greens of RGBG, share one channel. Letters other than R, G and B give -1.
int channel_at(const RAW_IMAGE *raw, uint32_t row, uint32_t col)
{
    return channel_of_letter(raw->cdesc[raw_cfa_color(raw, row, col)]);
}

inline uint32_t clamp_index(int64_t v, uint32_t n)
{
    return v < 0 ? 0 : (v >= (int64_t)n ? n - 1 : (uint32_t)v);
}

/* Mean per channel of the 3 x 3 window with coordinates clamped to the edge;
   channel_of(row, col) gives each site's channel. */
template <typename ChannelOf>
bool window_mean(const float *plane, uint32_t w, uint32_t h, uint32_t y, uint32_t x,
                 ChannelOf channel_of, float *out)
{
    float sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; dy++) {
        // Clamping repeats edge sites instead of dropping them. At pixel (0, 0) the site itself
        // counts four times, (0, 1) and (1, 0) twice each and (1, 1) once, nine in total.
        uint32_t r = clamp_index((int64_t)y + dy, h);
        for (int dx = -1; dx <= 1; dx++) {
            uint32_t c = clamp_index((int64_t)x + dx, w);
            int ch = channel_of(r, c);
            if (ch < 0)
                return false;
            sum[ch] += plane[(size_t)r * w + c];
            count[ch]++;
        }
    }
    // A channel absent from the window becomes 0 rather than a division by zero.
    for (int ch = 0; ch < 3; ch++)
        out[ch] = count[ch] ? sum[ch] / (float)count[ch] : 0.0f;
    return true;
}

// Filled before the parallel loop and only read by the workers, whose bands cover separate output
// rows.
struct BilinearJob {
    const float *plane;
    uint32_t w, h;
    int pattern[4];
    /* For each site parity, the channel of each of the 9 window cells and the
       reciprocal count of each channel in an interior window. */
    int cell[4][9];
    float inv[4][3];
    PIPE_IMAGE *image;
    uint32_t frame; /* 0: every pixel; else only those this close to an edge */
};

constexpr uint32_t band_rows = 16;

void bilinear_bands(uint64_t first, uint64_t end, void *user)
{
    const BilinearJob *job = (const BilinearJob *)user;
    const uint32_t w = job->w, h = job->h;
    const float *plane = job->plane;
    auto pattern_channel = [job](uint32_t r, uint32_t c) { return job->pattern[(r & 1) * 2 + (c & 1)]; };
    for (uint64_t band = first; band < end; band++) {
        uint32_t y0 = (uint32_t)(band * band_rows);
        uint32_t y1 = y0 + band_rows < h ? y0 + band_rows : h;
        for (uint32_t y = y0; y < y1; y++) {
            float *out = job->image->rgb + (size_t)y * w * 3;
            const bool edge_row = y == 0 || y + 1 >= h;
            // True for rows where only the left and right strips of the frame are wanted; with
            // frame 0 it stays false and no pixel is skipped.
            const bool inner_row = job->frame && y >= job->frame && y + job->frame < h;
            for (uint32_t x = 0; x < w; x++) {
                // With width 100 and frame 4, x goes from 4 straight to 96. The skipped pixels are
                // not written and keep what the image held. The second condition makes sure the
                // jump only goes forward.
                if (inner_row && x == job->frame && x + job->frame < w)
                    x = w - job->frame; /* the frame's right side */
                // Border pixels need the clamped window; the direct reads below would run outside
                // the plane.
                if (edge_row || x == 0 || x + 1 >= w) {
                    window_mean(plane, w, h, y, x, pattern_channel, out + (size_t)x * 3);
                    continue;
                }
                const int parity = (int)((y & 1) * 2 + (x & 1));
                const int *cell = job->cell[parity];
                const float *up = plane + (size_t)(y - 1) * w + x - 1;
                const float *mid = up + w, *down = mid + w;
                // The table says which sum each neighbour belongs to, so no channel test is needed
                // per sample. At a red site of an RGGB mosaic the centre is the only red, with
                // four greens and four blues, and the factors are 1, 0.25 and 0.25.
                float sum[3] = {0, 0, 0};
                sum[cell[0]] += up[0];
                sum[cell[1]] += up[1];
                sum[cell[2]] += up[2];
                sum[cell[3]] += mid[0];
                sum[cell[4]] += mid[1];
                sum[cell[5]] += mid[2];
                sum[cell[6]] += down[0];
                sum[cell[7]] += down[1];
                sum[cell[8]] += down[2];
                float *o = out + (size_t)x * 3;
                o[0] = sum[0] * job->inv[parity][0];
                o[1] = sum[1] * job->inv[parity][1];
                o[2] = sum[2] * job->inv[parity][2];
            }
        }
    }
}

} // namespace

// Returns 1 if the mosaic repeats every 2 x 2 sites with only R, G and B, and 0 otherwise. pattern
// may hold values even when 0 is returned, so check the result before using it.
int st_demosaic_pattern(const RAW_IMAGE *raw, int pattern[4])
{
    ORV_ASSERT(raw, 0);
    ORV_ASSERT(pattern, 0);
    for (uint32_t i = 0; i < 4; i++) {
        pattern[i] = channel_at(raw, i / 2, i % 2);
        if (pattern[i] < 0)
            return 0;
    }
    // Checks the top left corner of up to 12 x 12 sites against the pattern; a layout with a
    // longer repeat, such as 6 x 6, fails here.
    uint32_t rows = raw->height < 12 ? raw->height : 12;
    uint32_t cols = raw->width < 12 ? raw->width : 12;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++)
            if (channel_at(raw, r, c) != pattern[(r & 1) * 2 + (c & 1)])
                return 0;
    return 1;
}

namespace {

int bilinear(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image, uint32_t frame)
{
    if (!raw || !plane || !image || !image->rgb)
        return -1;
    const uint32_t w = raw->width, h = raw->height;
    if (image->width != w || image->height != h) {
        orv_log(LOG_ERR, "bilinear demosaic wants %ux%u, got %ux%u", w, h, image->width,
                image->height);
        return -1;
    }
    BilinearJob job{};
    job.frame = frame;
    if (st_demosaic_pattern(raw, job.pattern)) {
        // The accelerated path is tried only for a full image. Any result but 0 falls through to
        // the loop below, which then computes every pixel.
        if (!frame && accel_demosaic(plane, w, h, job.pattern, image) == 0)
            return 0;
        for (int parity = 0; parity < 4; parity++) {
            int count[3] = {0, 0, 0};
            for (int k = 0; k < 9; k++) {
                int dy = k / 3 - 1, dx = k % 3 - 1;
                // The & 1 also wraps -1 to 1: at parity 0 the upper left neighbour has row and
                // column parity 1.
                int r = ((parity >> 1) + dy) & 1, c = ((parity & 1) + dx) & 1;
                job.cell[parity][k] = job.pattern[r * 2 + c];
                count[job.cell[parity][k]]++;
            }
            for (int ch = 0; ch < 3; ch++)
                job.inv[parity][ch] = count[ch] ? 1.0f / (float)count[ch] : 0.0f;
        }
        job.plane = plane;
        job.w = w;
        job.h = h;
        job.image = image;
        // Rounds up so that a short last band is included: 100 rows make 7 bands, the last with 4
        // rows.
        orv_parallel_for(0, (h + band_rows - 1) / band_rows, 1, bilinear_bands, &job);
        return 0;
    }
    // Handles other layouts on the calling thread, asking for the channel at each site. It ignores
    // frame and fills the whole image; an unknown filter letter ends it with -1, possibly after
    // some pixels were written.
    auto site_channel = [raw](uint32_t r, uint32_t c) { return channel_at(raw, r, c); };
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            if (!window_mean(plane, w, h, y, x, site_channel, image->rgb + ((size_t)y * w + x) * 3))
                return -1;
    return 0;
}

} // namespace

int st_demosaic_bilinear(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    return bilinear(raw, plane, image, 0);
}

int st_demosaic_bilinear_frame(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image, uint32_t frame)
{
    return bilinear(raw, plane, image, frame);
}

int st_demosaic_half(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    if (!raw || !plane || !image || !image->rgb)
        return -1;
    // An odd last row or column is dropped: a width of 4001 gives 2000.
    const uint32_t ow = raw->width / 2, oh = raw->height / 2;
    if (image->width != ow || image->height != oh) {
        orv_log(LOG_ERR, "half demosaic wants %ux%u, got %ux%u", ow, oh, image->width,
                image->height);
        return -1;
    }
    for (uint32_t y = 0; y < oh; y++) {
        for (uint32_t x = 0; x < ow; x++) {
            float sum[3] = {0, 0, 0};
            int count[3] = {0, 0, 0};
            for (uint32_t r = 2 * y; r < 2 * y + 2; r++)
                for (uint32_t c = 2 * x; c < 2 * x + 2; c++) {
                    int k = channel_at(raw, r, c);
                    if (k < 0)
                        return -1;
                    sum[k] += plane[(size_t)r * raw->width + c];
                    count[k]++;
                }
            float *o = image->rgb + ((size_t)y * ow + x) * 3;
            // The two greens of a Bayer block are averaged, 0.2 and 0.4 giving 0.3.
            for (int k = 0; k < 3; k++)
                o[k] = count[k] ? sum[k] / (float)count[k] : 0.0f;
        }
    }
    return 0;
}

int st_demosaic_binned(const RAW_IMAGE *raw, PIPE_IMAGE *image, uint32_t k)
{
    if (!raw || !raw->bayer || !image || !image->rgb || k == 0)
        return -1;
    // Twice k keeps whole 2 x 2 cells in a block. At k = 2, each output pixel averages 16 samples,
    // for a Bayer mosaic 4 red, 8 green and 4 blue.
    const uint32_t block = 2 * k;
    const uint32_t ow = raw->width / block, oh = raw->height / block;
    if (image->width != ow || image->height != oh) {
        orv_log(LOG_ERR, "binned demosaic wants %ux%u at factor %u, got %ux%u", ow, oh, k,
                image->width, image->height);
        return -1;
    }
    float black[4], scale[4], f[4];
    if (st_blacklevel_factors(raw, black, scale) != 0 || st_whitebalance_factors(raw, f) != 0)
        return -1;
    // Looked up once rather than per sample. The masks r & 15 and c & 1 below rely on the filter
    // layout repeating every 16 rows and 2 columns.
    int channel[16][2];
    for (uint32_t r = 0; r < 16; r++)
        for (uint32_t c = 0; c < 2; c++)
            channel[r][c] = channel_at(raw, r, c);
    for (uint32_t y = 0; y < oh; y++) {
        for (uint32_t x = 0; x < ow; x++) {
            double sum[3] = {0, 0, 0};
            uint32_t count[3] = {0, 0, 0};
            for (uint32_t r = y * block; r < (y + 1) * block; r++) {
                const uint16_t *row = raw->bayer + (size_t)r * raw->width;
                for (uint32_t c = x * block; c < (x + 1) * block; c++) {
                    int ch = channel[r & 15][c & 1];
                    if (ch < 0)
                        return -1;
                    int ci = raw_cfa_color(raw, r & 15, c & 1);
                    float v = ((float)row[c] - black[ci]) * scale[ci] * f[ci];
                    // Caps each sample at the balanced value of full scale before averaging, so
                    // one overshooting sample can't lift the block. With black 512, scale 1/4096
                    // and factor 2, a sample of 2560 gives 1.0 and the cap is 2.0. Values below
                    // black stay negative.
                    sum[ch] += fminf(v, f[ci]);
                    count[ch]++;
                }
            }
            float *o = image->rgb + ((size_t)y * ow + x) * 3;
            for (int ch = 0; ch < 3; ch++)
                o[ch] = count[ch] ? (float)(sum[ch] / count[ch]) : 0.0f;
        }
    }
    return 0;
}

// Gives the largest value white balance can raise a full-scale sample to, and never less than 1. A
// missing image or failed factors also give 1.
float st_demosaic_range(const RAW_IMAGE *raw, const float extra[3])
{
    if (!raw)
        return 1.0f;
    float f[4];
    if (st_whitebalance_factors(raw, f) != 0)
        return 1.0f;
    float range = 1.0f;
    for (float v : f)
        range = fmaxf(range, v);
    if (extra) {
        // Starting at 1 means the extra gains can only widen the range: a largest factor of 2.1
        // and a largest gain of 1.5 give 3.15.
        float e = 1.0f;
        for (int i = 0; i < 3; i++)
            e = fmaxf(e, extra[i]);
        range *= e;
    }
    return range;
}
