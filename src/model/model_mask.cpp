/* Masks are computed on a small develop in the sensor's orientation, so one
   mask serves every crop, rotation and size of the photograph. A file holds
   one byte per value; its name hashes the photograph's size and time, the
   model and the recipe, so a changed input never finds an old file. Files
   are written through a private temporary file and renamed: two
   computations of one mask (a render's job and an export) cannot mix. */
#include "model/model_mask.h"

#include <allegro5/allegro.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/vrel_paths.h"
#include "edit/edit_params.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_sha256.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "pipe/st_region.h"
#include "raw/img_open.h"

// Serves region masks to develop threads from a small table in memory, then from cache files, and
// fills both by running a segmentation model. A develop enters at model_mask_source, which asks
// copy_of; on a miss it notes the mask in `pending` and calls the application's callback.
// model_mask_compute opens the photograph small, develops it, scales it to the model's input, runs
// the session, writes the file and holds the result, which also clears the pending note. `lock`
// guards the slots, clock, pending notes and sessions, while file reading, model opening and model
// runs happen outside it. model_mask_init must come first, since it makes that lock.
static_assert(std::is_same_v<decltype(&model_mask_source), ST_REGION_MASK_SOURCE>,
              "the regions stage installs it as its mask source");

namespace {

constexpr int kSlots = 8;
constexpr int kPending = 8;
constexpr int kRoles = 5;
// The longest path of 4095 characters, its nul, the role's character and a closing nul take 4098
// bytes, so an entry fits.
constexpr size_t kEntry = 4100;
constexpr size_t kPathMax = 4096;
constexpr uint32_t kMaxSide = 4096;
constexpr int kRecipe = 2; /* part of every file name: a new recipe finds no old file */
constexpr char kMagic[8] = {'V', 'R', 'E', 'L', 'M', 'S', 'K', '1'};
// Mean and spread per channel in R, G, B order: a red value of 1.0 reaches the model as (1.0 -
// 0.485) / 0.229 = 2.249.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

struct Recipe {
    uint32_t side;  /* model input side; 0: the role has no mask */
    int last;       /* take the last output, else the first */
    int logistic;   /* the output is logits */
};
// Indexed by role. Role 0 takes the last output of a 1024 input and turns logits into 0..1; role 1
// takes the first output of a 320 input as it is. Roles 2 to 4 have side 0, which
// model_mask_compute refuses.
constexpr Recipe recipes[kRoles] = {{1024, 1, 1}, {320, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

struct Slot {
    char path[kPathMax];
    int role;
    uint32_t width, height;
    float *values; /* null: empty */
    // Value of clock_now at the last use; the smallest stamp is the slot to give up when all are
    // full.
    uint64_t stamp;
};

/* Develop threads read the flag without the lock. */
std::atomic<int> started{0};
// Guards slots, clock_now, pending and sessions; exists only between model_mask_init and
// model_mask_shutdown.
ALLEGRO_MUTEX *lock;
Slot slots[kSlots];
uint64_t clock_now;
// Masks asked for and not yet held: the path, a nul, then the role as one character. A first byte
// of zero marks a free entry.
char pending[kPending][kEntry];
MODEL_SESSION *sessions[kRoles];

/* The callback may be set before the service starts, so it has a lock of
   its own that always exists. */
std::mutex request_lock;
MODEL_MASK_REQUEST request_fn;
void *request_user;

void say(char *err, size_t size, const char *text)
{
    if (err && size)
        snprintf(err, size, "%s", text);
}

/* The mask file's full name; false when there is none. */
bool file_name(const char *path, int role, char *out, size_t size)
{
    struct stat st;
    long long bytes = 0, seconds = 0;
    // A photograph that cannot be examined still gets a name, with size and time 0. The path is
    // hashed too, so a moved photograph gets a new mask.
    if (stat(path, &st) == 0) {
        bytes = (long long)st.st_size;
        seconds = (long long)st.st_mtime;
    }
    const MODEL_INFO *model = model_store_for(role);
    char key[4224];
    snprintf(key, sizeof key, "%s|%lld|%lld|%s|%d", path, bytes, seconds, model ? model->key : "", kRecipe);
    uint8_t digest[32];
    char hex[65];
    orv_sha256(key, strlen(key), digest);
    orv_sha256_hex(digest, hex);
    char dir[kPathMax];
    if (vrel_paths_cache_dir(dir, sizeof dir, "masks") != 0)
        return false;
    const int n = snprintf(out, size, "%s/%s.mask", dir, hex);
    // snprintf gives the length it wanted, so a name that was cut short is refused here instead of
    // being used as a wrong file.
    return n > 0 && (size_t)n < size && n < (int)kPathMax;
}

uint8_t to_byte(float v)
{
    // Written as a negated test so that NaN gives 0 too; converting NaN to an integer is
    // undefined. In range, 0.5 becomes 127.5, rounds to 128 and reads back as 0.502.
    if (!(v >= 0.0f))
        return 0;
    return (uint8_t)roundf(std::min(v, 1.0f) * 255.0f);
}

void write_file(const char *path, int role, const float *values, uint32_t width, uint32_t height)
{
    char name[kPathMax];
    if (!file_name(path, role, name, sizeof name))
        return;
    const size_t n = (size_t)width * height;
    uint8_t *bytes = (uint8_t *)malloc(16 + n);
    if (!bytes) {
        orv_log(LOG_WARNING, "masks: could not keep %s", name);
        return;
    }
    // The header is 16 bytes: 8 of magic, then width and height in the machine's byte order. A
    // 1024 x 1024 mask makes a file of 1048592 bytes.
    memcpy(bytes, kMagic, 8);
    memcpy(bytes + 8, &width, 4);
    memcpy(bytes + 12, &height, 4);
    for (size_t i = 0; i < n; i++)
        bytes[16 + i] = to_byte(values[i]);
    if (!orv_file_write_atomic(name, bytes, 16 + n, 0))
        orv_log(LOG_WARNING, "masks: could not keep %s", name);
    free(bytes);
}

/* The file's values as floats; null when it is missing, damaged or foreign. */
float *read_file(const char *path, int role, uint32_t *width, uint32_t *height)
{
    char name[kPathMax];
    if (!file_name(path, role, name, sizeof name))
        return nullptr;
    FILE *f = orv_file_fopen_regular(name);
    if (!f)
        return nullptr;
    char magic[8];
    uint32_t w = 0, h = 0;
    float *values = nullptr;
    uint8_t *bytes = nullptr;
    // The sides are checked before anything is allocated, so a damaged header can ask for at most
    // 4096 x 4096 values. A file shorter than its header says fails at the last read.
    if (fread(magic, 1, 8, f) == 8 && memcmp(magic, kMagic, 8) == 0 && fread(&w, 4, 1, f) == 1 &&
        fread(&h, 4, 1, f) == 1 && w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide) {
        const size_t n = (size_t)w * h;
        bytes = (uint8_t *)malloc(n);
        values = (float *)malloc(n * sizeof(float));
        if (bytes && values && fread(bytes, 1, n, f) == n) {
            for (size_t i = 0; i < n; i++)
                values[i] = (float)bytes[i] / 255.0f;
        } else {
            free(values);
            values = nullptr;
        }
    }
    free(bytes);
    fclose(f);
    if (values) {
        *width = w;
        *height = h;
    }
    return values;
}

bool same_entry(const char *entry, const char *path, int role)
{
    return strcmp(entry, path) == 0 && entry[strlen(entry) + 1] == (char)('0' + role);
}

/* Under the lock; takes `values`. */
void hold_locked(const char *path, int role, float *values, uint32_t width, uint32_t height)
{
    // Picks the slot in three steps: the one already holding this path and role, so no mask is
    // held twice; else the first empty one; else the least recently used.
    int at = -1;
    for (int i = 0; i < kSlots && at < 0; i++)
        if (slots[i].values && slots[i].role == role && strcmp(slots[i].path, path) == 0)
            at = i;
    for (int i = 0; i < kSlots && at < 0; i++)
        if (!slots[i].values)
            at = i;
    if (at < 0) {
        at = 0;
        for (int i = 1; i < kSlots; i++)
            if (slots[i].stamp < slots[at].stamp)
                at = i;
    }
    Slot &s = slots[at];
    free(s.values);
    snprintf(s.path, sizeof s.path, "%s", path);
    s.role = role;
    s.width = width;
    s.height = height;
    s.values = values;
    s.stamp = ++clock_now;
    // The mask has arrived, so its request is forgotten; if it is later lost from both memory and
    // disk it can be asked for again.
    for (int i = 0; i < kPending; i++)
        if (pending[i][0] && same_entry(pending[i], path, role))
            pending[i][0] = 0;
}

/* A copy for the caller of the held or filed mask, or null. */
float *copy_of(const char *path, int role, uint32_t *width, uint32_t *height)
{
    al_lock_mutex(lock);
    for (int i = 0; i < kSlots; i++) {
        Slot &s = slots[i];
        if (!s.values || s.role != role || strcmp(s.path, path) != 0)
            continue;
        s.stamp = ++clock_now;
        const size_t bytes = (size_t)s.width * s.height * sizeof(float);
        // Copied while the lock is held, because another thread may replace the slot and free its
        // values as soon as the lock is released.
        float *copy = (float *)malloc(bytes);
        if (copy) {
            memcpy(copy, s.values, bytes);
            *width = s.width;
            *height = s.height;
            al_unlock_mutex(lock);
            return copy;
        }
        break;
    }
    al_unlock_mutex(lock);
    uint32_t w = 0, h = 0;
    // The disk is read without the lock so that other threads are not held up. Two threads may
    // read the same file; the second hold_locked then replaces the first one's values.
    float *values = read_file(path, role, &w, &h);
    if (!values)
        return nullptr;
    const size_t bytes = (size_t)w * h * sizeof(float);
    // The caller's copy is made before `values` is handed over, since from then on another thread
    // may evict and free it. If the copy fails the mask is still held, but the caller gets null.
    float *copy = (float *)malloc(bytes);
    if (copy) {
        memcpy(copy, values, bytes);
        *width = w;
        *height = h;
    }
    al_lock_mutex(lock);
    hold_locked(path, role, values, w, h);
    al_unlock_mutex(lock);
    return copy;
}

/* The role's session, opened once: a thread that lost the race to open it
   closes its own. */
MODEL_SESSION *session_of(int role, const MODEL_INFO *model, char *err, size_t size)
{
    al_lock_mutex(lock);
    MODEL_SESSION *s = sessions[role];
    al_unlock_mutex(lock);
    if (s)
        return s;
    // Opening a model is slow, so it is done without the lock; the second look at sessions[role]
    // below settles which thread's session stays.
    MODEL_SESSION *opened = model_store_open_where(model, 0, err, size);
    if (!opened)
        return nullptr;
    al_lock_mutex(lock);
    if (sessions[role])
        model_session_close(&opened);
    else
        sessions[role] = opened;
    s = sessions[role];
    al_unlock_mutex(lock);
    return s;
}

/* The small base developed neutrally in the sensor's orientation and
   encoded; null when it cannot be. */
PIPE_IMAGE *upright_develop(const RAW_IMAGE *raw, const PIPE_IMAGE *base)
{
    RAW_IMAGE *upright = (RAW_IMAGE *)malloc(sizeof *raw);
    if (!upright)
        return nullptr;
    memcpy(upright, raw, sizeof *raw); /* shares the buffers; freed as a record only */
    // No turn is applied, so the mask lies in the sensor's orientation whatever the photograph's
    // own flip says.
    upright->flip = 0;
    int status = -1;
    PIPE_IMAGE *image = pipe_develop_edit(upright, base, nullptr, &status);
    free(upright);
    if (!image)
        return nullptr;
    const size_t n = (size_t)image->width * image->height * 3;
    // Developed values may lie outside 0..1, so they are clamped before encoding. The image is
    // changed in place.
    for (size_t i = 0; i < n; i++)
        image->rgb[i] = pipe_output_encode_srgb(std::clamp(image->rgb[i], 0.0f, 1.0f));
    return image;
}

} // namespace

extern "C" int model_mask_init(void)
{
    if (started.load())
        return 0;
    lock = al_create_mutex();
    if (!lock)
        return -1;
    // Set only after the lock exists, because other functions take a flag of 1 to mean that `lock`
    // can be used.
    started.store(1);
    return 0;
}

extern "C" void model_mask_shutdown(void)
{
    if (!started.load())
        return;
    al_lock_mutex(lock);
    started.store(0);
    for (Slot &s : slots) {
        free(s.values);
        s = Slot{};
    }
    for (char *entry : pending)
        entry[0] = 0;
    clock_now = 0;
    for (MODEL_SESSION *&s : sessions)
        model_session_close(&s);
    al_unlock_mutex(lock);
    al_destroy_mutex(lock);
    lock = nullptr;
}

extern "C" void model_mask_set_request(MODEL_MASK_REQUEST callback, void *user)
{
    // Callback and user pointer change together under this lock, so model_mask_source never pairs
    // a new callback with an old pointer.
    std::lock_guard<std::mutex> hold(request_lock);
    request_fn = callback;
    request_user = user;
}

extern "C" void model_mask_clear_requests(void)
{
    if (!started.load())
        return;
    al_lock_mutex(lock);
    for (char *entry : pending)
        entry[0] = 0;
    al_unlock_mutex(lock);
}

extern "C" int model_mask_role_of(int region_kind)
{
    switch (region_kind) {
    case EDIT_REGION_SUBJECT:
    case EDIT_REGION_BACKGROUND:
        return 0;
    case EDIT_REGION_SKY:
        return 1;
    default:
        return -1;
    }
}

extern "C" int model_mask_ready(const char *path, int role)
{
    if (!started.load() || !path || role < 0)
        return 0;
    uint32_t w = 0, h = 0;
    // copy_of is called for its side effect as well: a mask found only on disk is now held in
    // memory. The copy itself is not needed.
    float *copy = copy_of(path, role, &w, &h);
    free(copy);
    return copy != nullptr;
}

extern "C" float *model_mask_source(const char *path, int kind, uint32_t *width, uint32_t *height, void *)
{
    const int role = model_mask_role_of(kind);
    if (role < 0 || !started.load() || !path || !width || !height)
        return nullptr;
    float *copy = copy_of(path, role, width, height);
    if (copy)
        return copy;
    MODEL_MASK_REQUEST fn;
    void *user;
    {
        // Taken out under the lock but called after it is released, so the callback may itself
        // call model_mask_set_request.
        std::lock_guard<std::mutex> hold(request_lock);
        fn = request_fn;
        user = request_user;
    }
    // Without a callback nothing is noted as pending, so a callback set later is still asked.
    if (!fn)
        return nullptr;
    static thread_local char entry[kEntry];
    // Entries are compared over all kEntry bytes, so what a longer path left behind on this thread
    // must be wiped or equal requests would look different.
    memset(entry, 0, sizeof entry);
    snprintf(entry, sizeof entry, "%s%c%c", path, 0, '0' + role);
    al_lock_mutex(lock);
    int free_at = -1;
    for (int i = 0; i < kPending; i++) {
        if (pending[i][0] && memcmp(pending[i], entry, kEntry) == 0) {
            al_unlock_mutex(lock);
            return nullptr; /* asked for once */
        }
        if (!pending[i][0] && free_at < 0)
            free_at = i;
    }
    // When all eight entries are taken, the new request replaces entry 0; the mask displaced there
    // may then be asked for a second time.
    memcpy(pending[free_at < 0 ? 0 : free_at], entry, kEntry);
    al_unlock_mutex(lock);
    fn(path, role, user);
    return nullptr;
}

extern "C" void model_mask_prepare(const PIPE_IMAGE *image, uint32_t side, const float *mean, const float *std,
                                   float *out)
{
    if (!image || !out || side == 0)
        return;
    const uint64_t W = image->width, H = image->height, d = side;
    const size_t plane = (size_t)side * side;
    for (uint64_t i = 0; i < d; i++) {
        // Output row i averages source rows r0 up to r1. With 1066 rows and side 320, row 0 takes
        // 0..2 and row 1 takes 3..5. With only 200 rows, r0 + 1 still gives each output row one
        // source row. Height and width are scaled separately, so the whole picture fills the
        // square.
        const uint64_t r0 = i * H / d;
        const uint64_t r1 = std::min(std::max((i + 1) * H / d, r0 + 1), H);
        for (uint64_t j = 0; j < d; j++) {
            const uint64_t c0 = j * W / d;
            const uint64_t c1 = std::min(std::max((j + 1) * W / d, c0 + 1), W);
            double sum[3] = {0, 0, 0};
            for (uint64_t r = r0; r < r1; r++) {
                const float *p = image->rgb + (r * W + c0) * 3;
                for (uint64_t c = c0; c < c1; c++, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // Zero only for an image without rows or columns, which then gives 0 before
            // normalising.
            const double count = (double)((r1 > r0 ? r1 - r0 : 0) * (c1 > c0 ? c1 - c0 : 0));
            for (int ch = 0; ch < 3; ch++) {
                float v = count > 0 ? (float)(sum[ch] / count) : 0.0f;
                if (mean && std)
                    v = (v - mean[ch]) / std[ch];
                // Planes follow one another: at side 320, green at row 2, column 5 goes to 102400
                // + 640 + 5 = 103045.
                out[(size_t)ch * plane + i * d + j] = v;
            }
        }
    }
}

extern "C" int model_mask_compute(const char *path, int role, char *err, size_t errsize)
{
    if (err && errsize)
        err[0] = 0;
    if (!started.load() || !path || role < 0 || role >= kRoles || recipes[role].side == 0) {
        say(err, errsize, "no mask of that kind");
        return -1;
    }
    const Recipe &recipe = recipes[role];
    const MODEL_INFO *model = model_store_for(role);
    if (!model || model_store_state(model) != 1) {
        if (err && errsize)
            snprintf(err, errsize, "%s is not fetched: View > Models...", model ? model->name : "the model");
        return -1;
    }
    PIPE_IMAGE *base = nullptr;
    RAW_IMAGE *raw = img_open_small(path, 1600, &base, err, errsize);
    if (!raw)
        return -1;
    MODEL_SESSION *session = session_of(role, model, err, errsize);
    PIPE_IMAGE *image = session ? upright_develop(raw, base) : nullptr;
    // Photograph and base are released before either failure is reported, so each path out of here
    // has already freed them.
    pipe_image_free(&base);
    raw_image_free(&raw);
    if (!session)
        return -1;
    if (!image) {
        say(err, errsize, "the photograph could not be developed");
        return -1;
    }
    const size_t plane = (size_t)recipe.side * recipe.side;
    float *input = (float *)malloc(3 * plane * sizeof(float));
    if (input)
        model_mask_prepare(image, recipe.side, kMean, kStd, input);
    pipe_image_free(&image);
    if (!input)
        return -1;
    const int64_t shape[4] = {1, 3, recipe.side, recipe.side};
    float *out = nullptr;
    int64_t oshape[4] = {};
    int orank = 0;
    const int rc = model_session_run(session, input, shape, 4, recipe.last ? -1 : 0, &out, oshape, &orank, err,
                                     errsize);
    free(input);
    if (rc != 0)
        return -1;
    // Expects one channel of height by width. The upper bound keeps both sides within uint32_t for
    // the casts below.
    if (orank != 4 || oshape[1] != 1 || oshape[2] <= 0 || oshape[3] <= 0 || oshape[2] > UINT32_MAX / 4 ||
        oshape[3] > UINT32_MAX / 4) {
        free(out);
        say(err, errsize, "the model gave a mask of an unexpected shape");
        return -1;
    }
    const uint32_t h = (uint32_t)oshape[2], w = (uint32_t)oshape[3];
    const size_t n = (size_t)w * h;
    // Squeezes logits into 0..1: 0 becomes 0.5 and 2 becomes 0.881.
    if (recipe.logistic)
        for (size_t i = 0; i < n; i++)
            out[i] = 1.0f / (1.0f + expf(-out[i]));
    // The file is written first because hold_locked takes `out`, after which another thread may
    // free it. A failed write is only logged; the mask is still held.
    write_file(path, role, out, w, h);
    al_lock_mutex(lock);
    hold_locked(path, role, out, w, h);
    al_unlock_mutex(lock);
    orv_log(LOG_NOTICE, "masks: %s for %s", model->name, path);
    return 0;
}
