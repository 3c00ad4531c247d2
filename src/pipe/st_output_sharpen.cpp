/* Output sharpening: the unsharp mask of the detail stage, on the encoded
   luminance so that the same amount looks alike in shadows and highlights. */
#include "pipe/st_output_sharpen.h"

#include <cmath>
#include <cstdlib>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_detail.h"

namespace {

constexpr uint64_t kSlice = 16384;

struct Job {
    PIPE_IMAGE *image;
    float *plane;
    float *blurred;
    float amount;
    float threshold;
};

float luminance(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

void encode_part(uint64_t first, uint64_t end, void *user)
{
    const Job *job = (const Job *)user;
    for (uint64_t i = first; i < end; i++) {
        const float y = luminance(job->image->rgb + i * 3);
        job->plane[i] = job->blurred[i] = y > 0.0f ? powf(y, 1.0f / 2.2f) : 0.0f;
    }
}

void sharpen_part(uint64_t first, uint64_t end, void *user)
{
    const Job *job = (const Job *)user;
    for (uint64_t i = first; i < end; i++) {
        const float l = job->plane[i], d = l - job->blurred[i];
        if (fabsf(d) < job->threshold)
            continue;
        const float target = l + job->amount * d;
        float *p = job->image->rgb + i * 3;
        st_luma_change(p, powf(l, 2.2f), target > 0.0f ? powf(target, 2.2f) : 0.0f);
    }
}

} // namespace

int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold)
{
    if (!image || !image->rgb || !(radius > 0.0f))
        return -1;
    if (!(amount > 0.0f))
        return 0;
    const uint64_t n = (uint64_t)image->width * image->height;
    float *plane = (float *)malloc(sizeof(float) * n);
    float *blurred = (float *)malloc(sizeof(float) * n);
    float *scratch = (float *)malloc(sizeof(float) * n);
    int result = 0;
    if (!plane || !blurred || !scratch) {
        orv_log(LOG_ERR, "output sharpening: cannot allocate its planes");
        result = -1;
    } else {
        Job job{image, plane, blurred, amount, threshold};
        orv_parallel_for(0, n, kSlice, encode_part, &job);
        _st_detail_blur_plane(blurred, scratch, image->width, image->height, radius);
        orv_parallel_for(0, n, kSlice, sharpen_part, &job);
    }
    free(plane);
    free(blurred);
    free(scratch);
    return result;
}
