/* Culling measures and burst groups. */
#include "cull/cull.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "edit/edit_params.h"
#include "model/model_eyes.h"
#include "orv_log.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "raw/img_open.h"

namespace {

// Turns each photograph into a small set of numbers, then groups photographs by comparing those
// numbers alone. cull_measure opens a reduced picture, derives one grey plane from it and feeds
// that plane to the hash, sharpness and signature steps, while the eye step works from the colour
// picture instead. cull_group takes frames whose measures are already filled in, joins similar
// ones in a union-find over frame indices, numbers the resulting sets and ranks their members by
// sharpness. The two stages share no state beyond the CULL_MEASURE inside each frame, so measuring
// must come before grouping.
const uint32_t OPEN_SIDE = 1024;
// At 48 pixels a side each of the 16 cells spans 3 pixels, and an edge cell still keeps 2 after
// sharpness trims the border.
const uint32_t SMALLEST = 48;
const int CELLS = 16;
const int SHARPEST = 25;
const float CLOSED_BELOW = 0.17f;
// Exclusive limit on the gap between neighbouring frames: whole-second times 2 apart can join, 3
// apart cannot.
const int64_t BURST_SECONDS = 3;
const int BURST_BITS = 12;
const float BURST_DIFFERENCE = 10.0f;
// Tighter than the burst limits because the duplicate rule has no capture time to support the
// match.
const int DUPLICATE_BITS = 6;
const float DUPLICATE_DIFFERENCE = 6.0f;
// Fraction of the group best's sharpness, not an absolute level. With a best of 50, a frame at 8
// has ratio 0.16 and is soft, while one at 15 has 0.3 and is not.
const float SOFT_BELOW = 0.2f;

// Writes only into a still empty buffer, so a more specific message left by the opener survives
// the general one. This relies on cull_measure emptying the buffer first.
void put_error(char *error, size_t size, const char *text)
{
    if (error && size && !error[0])
        snprintf(error, size, "%s", text);
}

/* sRGB-encoded luminance, 0..1, one float per pixel. */
void grey_plane(const PIPE_IMAGE *img, float *grey)
{
    size_t n = (size_t)img->width * img->height;
    const float *p = img->rgb;
    for (size_t i = 0; i < n; i++, p += 3) {
        float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        // Clamped before encoding so that out-of-range linear values cannot leave the 0..1 range
        // the later steps scale from.
        y = y < 0.0f ? 0.0f : y > 1.0f ? 1.0f : y;
        grey[i] = pipe_output_encode_srgb(y);
    }
}

/* Mean of the plane over rows [y0, y1) and columns [x0, x1); 0 when empty. */
double cell_mean(const float *grey, uint32_t w, uint32_t y0, uint32_t y1, uint32_t x0, uint32_t x1)
{
    if (y1 <= y0 || x1 <= x0)
        return 0.0;
    double sum = 0.0;
    for (uint32_t y = y0; y < y1; y++) {
        const float *row = grey + (size_t)y * w;
        for (uint32_t x = x0; x < x1; x++)
            sum += row[x];
    }
    return sum / ((double)(y1 - y0) * (x1 - x0));
}

// Averages the plane into 8 rows of 9 cells and compares each cell with its right neighbour,
// giving 8 bits a row and 64 in all. A bit is 1 when brightness rises to the right, so the hash
// records the direction of change and not its size.
uint64_t difference_hash(const float *grey, uint32_t w, uint32_t h)
{
    uint64_t hash = 0;
    for (uint32_t r = 0; r < 8; r++) {
        // Multiplying before dividing spreads the remainder and leaves no gaps: a width of 48
        // gives column bounds 0, 5, 10, 16 and so on up to 48.
        uint32_t y0 = r * h / 8, y1 = (r + 1) * h / 8;
        double cells[9];
        for (uint32_t c = 0; c < 9; c++)
            cells[c] = cell_mean(grey, w, y0, y1, c * w / 9, (c + 1) * w / 9);
        for (int c = 0; c < 8; c++)
            hash = (hash << 1) | (cells[c] < cells[c + 1] ? 1u : 0u);
    }
    return hash;
}

/* The mean squared Laplacian of the 25 busiest of 16 x 16 cells, so a
   sharp subject on a soft background still counts as sharp. */
float sharpness(const float *grey, uint32_t w, uint32_t h)
{
    double cells[CELLS * CELLS];
    for (uint32_t r = 0; r < (uint32_t)CELLS; r++) {
        // The outermost rows and columns are left out because the Laplacian reads one pixel in
        // every direction.
        uint32_t y0 = std::max(r * h / CELLS, 1u), y1 = std::min((r + 1) * h / CELLS, h - 1);
        for (uint32_t c = 0; c < (uint32_t)CELLS; c++) {
            uint32_t x0 = std::max(c * w / CELLS, 1u), x1 = std::min((c + 1) * w / CELLS, w - 1);
            double sum = 0.0;
            for (uint32_t y = y0; y < y1; y++) {
                const float *row = grey + (size_t)y * w, *up = row - w, *down = row + w;
                for (uint32_t x = x0; x < x1; x++) {
                    // Zero on flat areas and even gradients: 4 x 0.5 - 0.4 - 0.6 - 0.5 - 0.5 = 0.
                    // Only abrupt changes add to the sum.
                    float l = 4.0f * row[x] - row[x - 1] - row[x + 1] - up[x] - down[x];
                    sum += (double)l * l;
                }
            }
            // Dividing by the cell's own pixel count keeps trimmed edge cells comparable with full
            // ones.
            double n = y1 > y0 && x1 > x0 ? (double)(y1 - y0) * (x1 - x0) : 0.0;
            cells[r * CELLS + c] = n > 0 ? sum / n : 0.0;
        }
    }
    // Only the first 25 cells end up in descending order; the rest are left in no particular order
    // and must not be read as sorted.
    std::partial_sort(cells, cells + SHARPEST, cells + CELLS * CELLS, std::greater<double>());
    double top = 0.0;
    for (int i = 0; i < SHARPEST; i++)
        top += cells[i];
    return (float)(top * 1000.0 / SHARPEST);
}

// Stores each cell's offset from the mean of all cells, so an equal shift of every cell cancels
// out and the layout remains.
void signature(const float *grey, uint32_t w, uint32_t h, int8_t *out)
{
    double cells[CELLS * CELLS], mean = 0.0;
    for (uint32_t r = 0; r < (uint32_t)CELLS; r++)
        for (uint32_t c = 0; c < (uint32_t)CELLS; c++) {
            double v = cell_mean(grey, w, r * h / CELLS, (r + 1) * h / CELLS, c * w / CELLS, (c + 1) * w / CELLS);
            cells[r * CELLS + c] = v;
            mean += v;
        }
    mean /= CELLS * CELLS;
    for (int i = 0; i < CELLS * CELLS; i++) {
        long v = lround((cells[i] - mean) * 255.0);
        // Offsets can exceed a signed byte: a cell of 0.9 against a mean of 0.3 gives 153, which
        // is stored as 127.
        out[i] = (int8_t)(v < -128 ? -128 : v > 127 ? 127 : v);
    }
}

/* Eyes on the neutral develop of the reduced photograph; a failure leaves
   them unmeasured without failing the measure. */
void measure_eyes(const RAW_IMAGE *raw, const PIPE_IMAGE *base, CULL_MEASURE *m)
{
    m->eye_openness = -1.0f;
    if (!model_eyes_ready())
        return;
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    if (!edit)
        return;
    edit_params_defaults(edit);
    int status = 0;
    PIPE_IMAGE *developed = pipe_develop_edit(raw, base, edit, &status);
    free(edit);
    if (!developed)
        return;
    float openness = -1.0f;
    if (model_eyes_measure(developed, &openness, nullptr, nullptr, 0) == 0) {
        m->eyes_measured = 1;
        m->eye_openness = openness;
    }
    pipe_image_free(&developed);
}

/* ---- grouping ---------------------------------------------------------- */

/* Union-find with path halving; a set's root is its lowest index. */
size_t find_root(size_t *parent, size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Hangs the higher root under the lower one, which is what keeps every root the lowest index of
// its set. Joining two frames already in one set changes nothing.
void join(size_t *parent, size_t a, size_t b)
{
    size_t ra = find_root(parent, a), rb = find_root(parent, b);
    if (ra < rb)
        parent[rb] = ra;
    else if (rb < ra)
        parent[ra] = rb;
}

// Both tests must pass: the hash compares where brightness rises, the signature by how much cells
// differ. The cheaper hash test runs first and spares most of the work when it fails.
bool alike(const CULL_FRAME &a, const CULL_FRAME &b, int bits, float difference)
{
    return cull_distance(a.measure.dhash, b.measure.dhash) <= bits &&
           cull_difference(&a.measure, &b.measure) <= difference;
}

// Scratch arrays of cull_group, one element per frame. The destructor releases them on every
// return path, including a partly failed allocation, since unset pointers stay null.
struct Work {
    size_t *parent = nullptr;
    size_t *order = nullptr;
    size_t *members = nullptr; /* measured frames per root */
    int *number = nullptr;     /* group number per root, -1 none */
    unsigned char *burst = nullptr;
    ~Work()
    {
        free(parent);
        free(order);
        free(members);
        free(number);
        free(burst);
    }
};

} // namespace

// Two signed bytes differ by at most 255, so the value for a null argument equals the largest
// possible result and exceeds both grouping limits.
extern "C" float cull_difference(const CULL_MEASURE *a, const CULL_MEASURE *b)
{
    if (!a || !b)
        return 255.0f;
    int sum = 0;
    for (int i = 0; i < CULL_SIGNATURE; i++)
        sum += abs((int)a->signature[i] - (int)b->signature[i]);
    return (float)sum / CULL_SIGNATURE;
}

extern "C" int cull_distance(uint64_t a, uint64_t b)
{
    return __builtin_popcountll(a ^ b);
}

extern "C" int cull_measure(const char *path, CULL_MEASURE *measure, char *error, size_t error_size)
{
    if (error && error_size)
        error[0] = '\0';
    if (!path || !measure)
        return -1;
    memset(measure, 0, sizeof *measure);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open_small(path, OPEN_SIDE, &img, error, error_size);
    // Pictures other than RAWs open at full size: measured at the same scale.
    if (img && (img->width > OPEN_SIDE || img->height > OPEN_SIDE)) {
        // A failed reduction leaves img null, which the check below turns into an error.
        PIPE_IMAGE *small = pipe_image_reduce(img, OPEN_SIDE, OPEN_SIDE);
        pipe_image_free(&img);
        img = small;
    }
    if (!raw || !img || img->width < SMALLEST || img->height < SMALLEST) {
        pipe_image_free(&img);
        raw_image_free(&raw);
        put_error(error, error_size, "could not be opened");
        return -1;
    }
    uint32_t w = img->width, h = img->height;
    float *grey = (float *)malloc((size_t)w * h * sizeof(float));
    if (!grey) {
        measure->eye_openness = -1.0f;
        pipe_image_free(&img);
        raw_image_free(&raw);
        put_error(error, error_size, "out of memory");
        return -1;
    }
    grey_plane(img, grey);
    measure->dhash = difference_hash(grey, w, h);
    measure->sharpness = sharpness(grey, w, h);
    signature(grey, w, h, measure->signature);
    free(grey);
    // Needs both the raw and the reduced picture, so neither may be released before this call.
    measure_eyes(raw, img, measure);
    pipe_image_free(&img);
    raw_image_free(&raw);
    return 0;
}

// Works in passes that depend on their order: reset fields, sort by time, join bursts, join
// duplicates, count, number, then pick the best and rate the others. Joins are transitive, so two
// members of a group need not be alike themselves. On failure the outputs stay null and 0.
extern "C" int cull_group(CULL_FRAME *frames, size_t count, CULL_GROUP **groups, size_t *group_count)
{
    if (!groups || !group_count)
        return -1;
    *groups = nullptr;
    *group_count = 0;
    if (!frames || count == 0)
        return 0;
    Work w;
    w.parent = (size_t *)malloc(count * sizeof(size_t));
    w.order = (size_t *)malloc(count * sizeof(size_t));
    w.members = (size_t *)calloc(count, sizeof(size_t));
    w.number = (int *)malloc(count * sizeof(int));
    w.burst = (unsigned char *)calloc(count, 1);
    if (!w.parent || !w.order || !w.members || !w.number || !w.burst) {
        orv_log(LOG_ERR, "cull: out of memory grouping %zu frames", count);
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        CULL_FRAME &f = frames[i];
        f.group = -1;
        f.best = f.soft = 0;
        f.ratio = 1.0f;
        // The openness must be tested for being non-negative, because -1 would otherwise count as
        // closed. The flag is set for ungrouped frames too.
        f.closed_eyes = f.measured && f.measure.eyes_measured && f.measure.eye_openness >= 0.0f &&
                        f.measure.eye_openness < CLOSED_BELOW;
        w.parent[i] = w.order[i] = i;
        w.number[i] = -1;
    }
    // The index as last key makes the order total, so frames with equal time and id always sort
    // the same way.
    std::sort(w.order, w.order + count, [frames](size_t a, size_t b) {
        if (frames[a].time != frames[b].time)
            return frames[a].time < frames[b].time;
        if (frames[a].id != frames[b].id)
            return frames[a].id < frames[b].id;
        return a < b;
    });
    for (size_t k = 0; k + 1 < count; k++) {
        const CULL_FRAME &a = frames[w.order[k]], &b = frames[w.order[k + 1]];
        // Sorting makes the time difference non-negative. Only neighbours are compared, yet a
        // burst can outlast the limit: alike frames at 100, 102 and 104 seconds form one group.
        if (a.measured && b.measured && a.time != 0 && b.time != 0 && b.time - a.time < BURST_SECONDS &&
            alike(a, b, BURST_BITS, BURST_DIFFERENCE)) {
            join(w.parent, w.order[k], w.order[k + 1]);
            w.burst[w.order[k]] = w.burst[w.order[k + 1]] = 1;
        }
    }
    // Compares every pair of measured frames whatever their times, so the cost grows with the
    // square of the count. It can also merge two bursts.
    for (size_t i = 0; i < count; i++)
        for (size_t j = i + 1; frames[i].measured && j < count; j++)
            if (frames[j].measured && alike(frames[i], frames[j], DUPLICATE_BITS, DUPLICATE_DIFFERENCE))
                join(w.parent, i, j);
    for (size_t i = 0; i < count; i++)
        if (frames[i].measured)
            w.members[find_root(w.parent, i)]++;
    int numbered = 0;
    // Walking in sorted order numbers groups by their first member in time order, without gaps.
    // Sets of one frame keep -1.
    for (size_t k = 0; k < count; k++) {
        size_t i = w.order[k], root = find_root(w.parent, i);
        if (frames[i].measured && w.number[root] < 0 && w.members[root] > 1)
            w.number[root] = numbered++;
    }
    if (numbered == 0)
        return 0;
    CULL_GROUP *out = (CULL_GROUP *)calloc((size_t)numbered, sizeof(CULL_GROUP));
    if (!out) {
        orv_log(LOG_ERR, "cull: out of memory grouping %zu frames", count);
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        int g = frames[i].measured ? w.number[find_root(w.parent, i)] : -1;
        if (g < 0)
            continue;
        CULL_GROUP &grp = out[g];
        frames[i].group = g;
        // The count test comes first because a zeroed best would point at frame 0, which may
        // belong elsewhere. On equal sharpness the lowest index wins.
        if (grp.count == 0 || frames[i].measure.sharpness > frames[grp.best].measure.sharpness)
            grp.best = (int)i;
        grp.count++;
        if (frames[i].time != 0 && (grp.time == 0 || frames[i].time < grp.time))
            grp.time = frames[i].time;
        if (w.burst[i])
            grp.burst = 1;
    }
    // Marked only after all members have been seen, since the best can change until then.
    for (int g = 0; g < numbered; g++)
        frames[out[g].best].best = 1;
    for (size_t i = 0; i < count; i++) {
        if (frames[i].group < 0)
            continue;
        float s = frames[out[frames[i].group].best].measure.sharpness;
        // A best of zero sharpness would divide by zero; such groups keep the ratio of 1 and no
        // soft flag set at the start.
        if (s > 0.0f) {
            frames[i].ratio = frames[i].measure.sharpness / s;
            frames[i].soft = frames[i].ratio < SOFT_BELOW;
        }
    }
    *groups = out;
    *group_count = (size_t)numbered;
    return 0;
}
