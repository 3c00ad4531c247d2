/* The detector's outputs are indexed by cell, so their sizes are checked
   against the cell counts before any is read: a model with smaller outputs
   is refused, never read past. */
#include "model/model_eyes.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/model_runtime.h"
#include "model/model_store.h"
#include "model/model_lock.h"
#include "orv_log.h"
#include "pipe/pipe_output.h"

namespace {

// Finds faces with one network, places landmarks on each with a second, and reports the smallest
// eye openness among them. model_eyes_measure resets its outputs, takes the lock and calls
// measure_locked, which opens the sessions if needed, runs detect on a shrunken or enlarged copy
// and then measure_face on a crop of each large enough face. Both networks read the source image
// through sample, which interpolates sRGB-encoded values. The two sessions are shared and stay
// open between calls under the_lock, until model_eyes_shutdown closes them.
constexpr int kDetectSide = 640;
constexpr int kCropSide = 256;
constexpr int kStrides[3] = {8, 16, 32};
// Size of the candidate array in detect, shared by the three strides.
constexpr int kMaxCandidates = 64;
constexpr int kMaxFaces = 8;
constexpr float kMinScore = 0.6f;
// In source image pixels, not detector pixels.
constexpr float kMinFaceWidth = 40.0f;
constexpr float kMinFaceScore = 5.0f;
constexpr int64_t kLandmarkValues = 1434; /* 478 landmarks of x, y, z */
// Only outputs 0 to 8 are read: two scores and a box for each stride. The rest are requested and
// freed.
constexpr int kDetectOutputs = 12;
constexpr int kLandmarkOutputs = 2;

/* Corners p0 and p3, lid pairs p1/p5 and p2/p4. */
constexpr int eye_right[6] = {33, 160, 158, 133, 153, 144};
// The order matters: aspect pairs the entries by position.
constexpr int eye_left[6] = {362, 385, 387, 263, 373, 380};

// x and y are the top left corner; position and size are in source image pixels.
struct Face {
    float score, x, y, width, height;
};

// Guards both sessions and is held for a whole measurement, so measurements run one at a time.
std::atomic<ALLEGRO_MUTEX *> the_lock{nullptr};
MODEL_SESSION *detector = nullptr;
MODEL_SESSION *landmarks = nullptr;

void say(char *err, size_t size, const char *text)
{
    if (err && size)
        snprintf(err, size, "%s", text);
}

bool open_sessions(char *err, size_t size)
{
    const char *const keys[2] = {"yunet-2023mar", "mediapipe-face-landmarks"};
    MODEL_SESSION **slots[2] = {&detector, &landmarks};
    for (int i = 0; i < 2; i++) {
        // An open session is reused. If the second model fails to open, the first stays open and a
        // later call retries only the missing one.
        if (*slots[i])
            continue;
        const MODEL_INFO *row = model_store_find(keys[i]);
        if (!row) {
            say(err, size, "the eye models are not in the catalogue");
            return false;
        }
        *slots[i] = model_store_open_where(row, 0, err, size);
        if (!*slots[i])
            return false;
    }
    return true;
}

float encoded(const PIPE_IMAGE *image, int64_t x, int64_t y, int c)
{
    // sample asks for the neighbour at x0 + 1 even on the last column; clamping repeats the edge
    // pixel there.
    x = std::clamp<int64_t>(x, 0, (int64_t)image->width - 1);
    y = std::clamp<int64_t>(y, 0, (int64_t)image->height - 1);
    const float v = image->rgb[((size_t)y * image->width + (size_t)x) * 3 + c];
    return pipe_output_encode_srgb(std::clamp(v, 0.0f, 1.0f));
}

/* Bilinear sample of encoded channel c at a source position; 0 beyond half
   a pixel outside the image. */
float sample(const PIPE_IMAGE *image, float sx, float sy, int c)
{
    // A pixel's centre lies at its whole number, so a width of 100 covers -0.5 to 99.5.
    if (sx < -0.5f || sy < -0.5f || sx > (float)image->width - 0.5f || sy > (float)image->height - 0.5f)
        return 0.0f;
    const float fx0 = floorf(sx), fy0 = floorf(sy);
    const int64_t x0 = (int64_t)fx0, y0 = (int64_t)fy0;
    const float fx = sx - fx0, fy = sy - fy0;
    const float top = (1.0f - fx) * encoded(image, x0, y0, c) + fx * encoded(image, x0 + 1, y0, c);
    const float bottom = (1.0f - fx) * encoded(image, x0, y0 + 1, c) + fx * encoded(image, x0 + 1, y0 + 1, c);
    return top * (1.0f - fy) + bottom * fy;
}

int64_t count_of(const int64_t *shape, int rank)
{
    int64_t n = 1;
    // An unknown or negative dimension counts as 0, which makes the whole output count as empty
    // and fail the size checks.
    for (int i = 0; i < rank; i++)
        n *= shape[i] > 0 ? shape[i] : 0;
    return n;
}

void free_all(float **outputs, int count)
{
    for (int i = 0; i < count; i++) {
        free(outputs[i]);
        outputs[i] = nullptr;
    }
}

/* Each score output holds one value per cell, each box output four. */
bool detector_outputs_fit(const int64_t *shapes, const int *ranks, char *err, size_t size)
{
    // Strides 8, 16 and 32 give 6400, 1600 and 400 cells. The outputs are grouped by kind, then
    // stride: 0 to 2 and 3 to 5 are scores, 6 to 8 are boxes of four values a cell.
    for (int k = 0; k < 3; k++) {
        const int64_t cells = (int64_t)(kDetectSide / kStrides[k]) * (kDetectSide / kStrides[k]);
        const int64_t want[3] = {cells, cells, 4 * cells};
        for (int kind = 0; kind < 3; kind++) {
            const int o = kind * 3 + k;
            if (count_of(shapes + 4 * o, ranks[o]) < want[kind]) {
                if (err && size)
                    snprintf(err, size, "the face detector's output %d is too small", o);
                return false;
            }
        }
    }
    return true;
}

/* Candidates of one stride appended to `out`, up to the cap. */
void decode_stride(const float *cls, const float *obj, const float *box, int stride, float c, Face *out, int *n)
{
    const int side = kDetectSide / stride;
    for (int cell = 0; cell < side * side && *n < kMaxCandidates; cell++) {
        const float cl = cls[cell] < 0.0f ? 0.0f : std::min(cls[cell], 1.0f);
        const float ob = obj[cell] < 0.0f ? 0.0f : std::min(obj[cell], 1.0f);
        // The geometric mean needs both scores to be fair: 0.9 and 0.5 give 0.67 and pass, 0.9 and
        // 0.3 give 0.52 and do not. The negated test below also drops a NaN.
        const float score = sqrtf(cl * ob);
        if (!(score > kMinScore))
            continue;
        const float *b = box + (size_t)cell * 4;
        // Cells run row by row. At stride 16 a row has 40 cells, so cell 85 is column 5, row 2.
        // Offsets of 0.5 put the centre at 88, 40, and a log size of 1.1 makes the box about 48
        // wide. Dividing by c = 0.5 returns it to source pixels: left edge 128, width 96.
        const float cx = ((float)(cell % side) + b[0]) * (float)stride;
        const float cy = ((float)(cell / side) + b[1]) * (float)stride;
        const float bw = expf(b[2]) * (float)stride, bh = expf(b[3]) * (float)stride;
        out[(*n)++] = {score, (cx - bw / 2.0f) / c, (cy - bh / 2.0f) / c, bw / c, bh / c};
    }
}

/* Faces found, best first, overlaps dropped; -1 on failure. */
int detect(const PIPE_IMAGE *image, Face *faces, char *err, size_t size)
{
    const size_t plane = (size_t)kDetectSide * kDetectSide;
    float *input = (float *)calloc(3 * plane, sizeof(float));
    if (!input) {
        say(err, size, "no memory for the face detector's input");
        return -1;
    }
    // Fits the longer side to 640: a 6000 by 4000 image becomes 640 by 426. The remainder of the
    // square stays at the zeros from calloc.
    const float c = (float)kDetectSide / (float)std::max(image->width, image->height);
    const int rows = (int)((float)image->height * c), cols = (int)((float)image->width * c);
    for (int i = 0; i < rows && i < kDetectSide; i++)
        for (int j = 0; j < cols && j < kDetectSide; j++) {
            // Maps pixel centres to pixel centres. At c = 0.5, output pixel 0 samples source
            // position 0.5, halfway between pixels 0 and 1.
            const float sx = ((float)j + 0.5f) / c - 0.5f, sy = ((float)i + 0.5f) / c - 0.5f;
            for (int ch = 0; ch < 3; ch++) /* planes B, G, R */
                input[(size_t)(2 - ch) * plane + (size_t)i * kDetectSide + j] = sample(image, sx, sy, ch) * 255.0f;
        }
    const int64_t shape[4] = {1, 3, kDetectSide, kDetectSide};
    float *out[kDetectOutputs] = {};
    int64_t shapes[4 * kDetectOutputs] = {};
    int ranks[kDetectOutputs] = {};
    const int rc = model_session_run_outputs(detector, input, shape, 4, kDetectOutputs, out, shapes, ranks, err, size);
    free(input);
    if (rc != 0)
        return -1;
    // Has to come before decode_stride, which indexes the outputs without checking.
    if (!detector_outputs_fit(shapes, ranks, err, size)) {
        free_all(out, kDetectOutputs);
        return -1;
    }
    Face candidates[kMaxCandidates];
    int n = 0;
    for (int k = 0; k < 3; k++)
        decode_stride(out[k], out[3 + k], out[6 + k], kStrides[k], c, candidates, &n);
    free_all(out, kDetectOutputs);
    // The loop below keeps whichever box comes first, so the best must lead.
    std::stable_sort(candidates, candidates + n, [](const Face &a, const Face &b) { return a.score > b.score; });
    int taken = 0;
    for (int i = 0; i < n && taken < kMaxFaces; i++) {
        // A box is a duplicate when its corner lies within half the kept face's size on both axes.
        // Next to a kept face at x = 100 with width 80, that means x from 60 to 140, with y close
        // as well.
        const Face &f = candidates[i];
        bool overlaps = false;
        for (int t = 0; t < taken && !overlaps; t++)
            overlaps = fabsf(f.x - faces[t].x) <= faces[t].width / 2.0f &&
                       fabsf(f.y - faces[t].y) <= faces[t].height / 2.0f;
        if (!overlaps)
            faces[taken++] = f;
    }
    return taken;
}

float distance(const float *points, int a, int b)
{
    // Points are x, y, z triples; depth is ignored.
    const float dx = points[3 * a] - points[3 * b], dy = points[3 * a + 1] - points[3 * b + 1];
    return sqrtf(dx * dx + dy * dy);
}

float aspect(const float *points, const int *eye)
{
    const float a = distance(points, eye[0], eye[3]);
    // Coinciding corners would divide by zero, so they count as closed. Otherwise lid gaps of 9
    // and 11 over a width of 40 give 20 / 80 = 0.25.
    if (!(a > 0.0f))
        return 0.0f;
    return (distance(points, eye[1], eye[5]) + distance(points, eye[2], eye[4])) / (2.0f * a);
}

/* The face's openness into *open; 1 measured, 0 skipped, -1 failed. */
int measure_face(const PIPE_IMAGE *image, const Face &face, float *crop, float *open, char *err, size_t size)
{
    // A square around the face's centre, half as large again as its longer side. A 100 by 120 face
    // at 200, 100 gives a side of 180 starting at 160, 70. Parts outside the image come out as 0.
    // Unlike the detector's input, the crop is interleaved R, G, B in 0..1.
    const float m = 1.5f * std::max(face.width, face.height);
    const float left = face.x + face.width / 2.0f - m / 2.0f, top = face.y + face.height / 2.0f - m / 2.0f;
    const float step = m / (float)kCropSide;
    for (int i = 0; i < kCropSide; i++)
        for (int j = 0; j < kCropSide; j++) {
            const float sx = ((float)j + 0.5f) * step + left - 0.5f, sy = ((float)i + 0.5f) * step + top - 0.5f;
            for (int ch = 0; ch < 3; ch++)
                crop[((size_t)i * kCropSide + j) * 3 + ch] = sample(image, sx, sy, ch);
        }
    const int64_t shape[4] = {1, kCropSide, kCropSide, 3};
    float *out[kLandmarkOutputs] = {};
    int64_t shapes[4 * kLandmarkOutputs] = {};
    int ranks[kLandmarkOutputs] = {};
    if (model_session_run_outputs(landmarks, crop, shape, 4, kLandmarkOutputs, out, shapes, ranks, err, size) != 0)
        return -1;
    // Stays 0, a skip and not a failure, when the landmark output is too short or the face score
    // is below kMinFaceScore. The more open eye counts: 0.05 and 0.28 give 0.28, so a wink is not
    // taken for closed eyes.
    int rc = 0;
    if (count_of(shapes + 4, ranks[1]) < 1) {
        say(err, size, "the face landmark model's output 1 is empty");
        rc = -1;
    } else if (ranks[0] >= 1 && shapes[ranks[0] - 1] >= kLandmarkValues && out[1][0] >= kMinFaceScore) {
        *open = std::max(aspect(out[0], eye_right), aspect(out[0], eye_left));
        rc = 1;
    }
    free_all(out, kLandmarkOutputs);
    return rc;
}

int measure_locked(const PIPE_IMAGE *image, float *measure, int *count, char *err, size_t size)
{
    // The caller must hold the_lock and have set *measure to -1.
    if (!open_sessions(err, size))
        return -1;
    Face faces[kMaxFaces];
    const int found = detect(image, faces, err, size);
    if (found < 0)
        return -1;
    // One buffer serves all faces, since measure_face overwrites it completely.
    float *crop = (float *)malloc(sizeof(float) * kCropSide * kCropSide * 3);
    if (!crop) {
        say(err, size, "no memory for the face landmark model's input");
        return -1;
    }
    int measured = 0;
    for (int i = 0; i < found; i++) {
        if (faces[i].width < kMinFaceWidth)
            continue;
        float open = 0.0f;
        const int rc = measure_face(image, faces[i], crop, &open, err, size);
        if (rc < 0) {
            free(crop);
            return -1;
        }
        if (rc == 0)
            continue;
        // A negative value means no face measured yet, so the first one is taken as it is and
        // later ones only lower it.
        if (*measure < 0.0f || open < *measure)
            *measure = open;
        measured++;
    }
    free(crop);
    *count = measured;
    return 0;
}

} // namespace

extern "C" int model_eyes_ready(void)
{
    const MODEL_INFO *face = model_store_find("yunet-2023mar");
    const MODEL_INFO *marks = model_store_find("mediapipe-face-landmarks");
    // The runtime is loaded only if both models are in place; no session is opened here.
    return face && marks && model_store_state(face) == 1 && model_store_state(marks) == 1 && model_runtime_load() == 1;
}

extern "C" int model_eyes_measure(const PIPE_IMAGE *image, float *measure, int *faces, char *err, size_t errsize)
{
    if (err && errsize)
        err[0] = 0;
    // Set before the arguments are checked, so an early return still leaves defined outputs.
    if (measure)
        *measure = -1.0f;
    if (faces)
        *faces = 0;
    if (!measure || !image || !image->rgb || !image->width || !image->height)
        return -1;
    ALLEGRO_MUTEX *lock = model_lock_made(the_lock);
    if (!lock) {
        say(err, errsize, "no lock for the eye models");
        return -1;
    }
    al_lock_mutex(lock);
    int count = 0;
    const int rc = measure_locked(image, measure, &count, err, errsize);
    al_unlock_mutex(lock);
    // Counts the faces measured, not those detected. With none measured the call still succeeds,
    // with 0 faces and a measure of -1.
    if (faces)
        *faces = rc == 0 ? count : 0;
    return rc;
}

extern "C" void model_eyes_shutdown(void)
{
    // The exchange lets only one caller go on to close the sessions; it belongs after the last
    // measurement, because the mutex is destroyed here.
    ALLEGRO_MUTEX *lock = the_lock.exchange(nullptr);
    if (!lock)
        return;
    al_lock_mutex(lock);
    model_session_close(&detector);
    model_session_close(&landmarks);
    al_unlock_mutex(lock);
    al_destroy_mutex(lock);
}
