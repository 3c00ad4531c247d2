/* Output sharpening: the unsharp mask of the detail stage on the encoded
   luminance, so that one amount looks alike in shadows and highlights. */
#include "pipe/st_output_sharpen.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_detail.h"

namespace {

constexpr uint64_t kSlice = 16384;

struct Job {
    PIPE_IMAGE *image;
    const float *plane;
    const float *blurred;
    float amount;
    float threshold;
};

// Moves each pixel's encoded luminance away from its blurred value and hands the old and new
// luminance, both decoded, to the colour change. A value of 0.5 over a blur of 0.4 with an amount
// of 0.5 becomes 0.55.
void output_sharpen_part(uint64_t first, uint64_t last, void *user)
{
    const Job *job = (const Job *)user;
    for (uint64_t i = first; i < last; i++) {
        const float e = job->plane[i], d = e - job->blurred[i];
        // Strictly below, so a threshold of 0 skips nothing.
        if (fabsf(d) < job->threshold)
            continue;
        st_luma_change(job->image->rgb + i * 3, st_detail_decode(e), st_detail_decode(e + d * job->amount));
    }
}

} // namespace

int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold)
{
    if (!image || !image->rgb || !(radius > 0.0f))
        return -1;
    // The radius is checked first, so a bad one fails even when the amount is 0.
    if (!(amount > 0.0f))
        return 0;
    const uint64_t n = (uint64_t)image->width * image->height;
    float *plane, *blurred, *scratch;
    ORV_CALLOC(plane, n, float);
    ORV_CALLOC(blurred, n, float);
    ORV_CALLOC(scratch, n, float);
    if (!plane || !blurred || !scratch) {
        orv_log(LOG_ERR, "output sharpening: cannot allocate its planes");
        ORV_FREE(plane);
        ORV_FREE(blurred);
        ORV_FREE(scratch);
        return -1;
    }
    for (uint64_t i = 0; i < n; i++) {
        const float *p = image->rgb + i * 3;
        plane[i] = st_detail_encode(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
    }
    // The blur works on a copy because the unblurred plane is still needed for the difference.
    memcpy(blurred, plane, sizeof(float) * n);
    _st_detail_blur_plane(blurred, scratch, image->width, image->height, radius);
    Job job{image, plane, blurred, amount, threshold};
    // The job is on this stack and the planes are freed right after, so the loop must be finished
    // when it returns.
    orv_parallel_for(0, n, kSlice, output_sharpen_part, &job);
    ORV_FREE(plane);
    ORV_FREE(blurred);
    ORV_FREE(scratch);
    return 0;
}
