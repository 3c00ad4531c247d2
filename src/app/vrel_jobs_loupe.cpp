/* The loupe's jobs (a screen-size open, the full-size base, renders of an
   edit) and the denoise preview of the adjustment panel. The develop view
   tells stale answers apart by their serials. */
#include <allegro5/allegro.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "export/proof.h"
#include "model/model_denoise.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "raw/img_formats.h"
#include "raw/img_open.h"

namespace {

// Side in pixels of the square the denoise preview works on; a smaller photograph is used whole.
constexpr uint32_t PIECE = 512;

/* The generation and render serial of the newest render, one word so that
   a worker reads both at once. */
std::atomic<uint64_t> newest_render{0};

// The generation fills the upper 32 bits and the render serial the lower: 2 and 5 give
// 0x200000005. Going through uint32_t keeps a negative serial from spreading its sign into the
// other half.
uint64_t render_key(int serial, int render_serial)
{
    return (uint64_t)(uint32_t)serial << 32 | (uint32_t)render_serial;
}

/* The developed image of a photograph for the denoise preview, or null. */
PIPE_IMAGE *develop_for_preview(const char *path, const EDIT_PARAMS *edit)
{
    RAW_IMAGE *picture = nullptr;
    PIPE_IMAGE *base = nullptr;
    // A raw file is demosaiced here with the export's method, not the view's, while for other
    // formats the opening already delivers the base. The picture stays open in both cases, as the
    // development needs it beside the base.
    if (img_format_is_raw(img_format_of(path))) {
        picture = raw_open(path, nullptr);
        if (picture)
            base = pipe_develop_base_balanced(picture, 1, jobs_demosaic_export(), edit, nullptr);
    } else {
        char error[256] = "";
        picture = img_open_any(path, &base, error, sizeof error);
    }
    PIPE_IMAGE *developed = nullptr;
    if (picture && base) {
        // The model runs on the piece below; run inside the develop too, it
        // would leave no "before" to compare and denoise the "after" twice.
        EDIT_PARAMS without = *edit;
        without.denoise_model[0] = '\0';
        developed = pipe_develop_edit(picture, base, &without, nullptr);
    }
    pipe_image_free(&base);
    raw_image_free(&picture);
    return developed;
}

// The target's size sets how much is copied. The caller must see that x plus its width and y plus
// its height stay within the source, which jobs_piece_place ensures. Rows are packed, three floats
// to a pixel.
void copy_piece(const PIPE_IMAGE *from, uint32_t x, uint32_t y, PIPE_IMAGE *to)
{
    for (uint32_t row = 0; row < to->height; row++)
        memcpy(to->rgb + (size_t)row * to->width * 3, from->rgb + ((size_t)(y + row) * from->width + x) * 3,
               (size_t)to->width * 3 * sizeof(float));
}

} // namespace

// Places a piece of at most 512 pixels around `centre`, a fraction of `size`, and shifts it inward
// at the borders. For size 4000, centre 0.5 starts at 2000 - 256 = 1744, centre 0 starts at 0
// instead of -256, and centre 1 at 3488 instead of 3744. A size of 300 gives start 0 and length
// 300.
extern "C" void jobs_piece_place(uint32_t size, float centre, uint32_t *start, uint32_t *length)
{
    uint32_t n = std::min(size, PIECE);
    double first = (double)centre * size - n / 2.0;
    if (first < 0)
        first = 0;
    if (first + n > size)
        first = size - n;
    *start = (uint32_t)first;
    *length = n;
}

// Opens the photograph and adds a copy reduced to `edge` for the screen. The picture, the base and
// the reduced copy all travel in the result. `ok` asks for the reduced copy, so a file that opens
// without an image is not ok. The serial goes in first, so that a failed answer can be matched
// too.
extern "C" void run_develop(JOB *job, JOB_RESULT *result)
{
    result->serial = (uint32_t)job->serial;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    char error[256] = "";
    result->picture = img_open_any(job->path, &result->image, error, sizeof error);
    if (!result->picture) {
        orv_log(LOG_ERR, "%s", error[0] ? error : job->path);
        return;
    }
    if (result->image)
        result->second_image = pipe_image_reduce(result->image, (uint32_t)job->edge, (uint32_t)job->edge);
    result->ok = result->second_image != nullptr;
}

// Delivers the full-size base alone; the opened file is closed again here. Raw files use the
// view's demosaic method.
extern "C" void run_develop_full(JOB *job, JOB_RESULT *result)
{
    result->serial = (uint32_t)job->serial;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    PIPE_IMAGE *base = nullptr;
    if (img_format_is_raw(img_format_of(job->path))) {
        RAW_IMAGE *raw = raw_open(job->path, nullptr);
        if (raw)
            base = pipe_develop_base_with(raw, 1, jobs_demosaic_view(), nullptr);
        raw_image_free(&raw);
    } else {
        char error[256] = "";
        RAW_IMAGE *picture = img_open_any(job->path, &base, error, sizeof error);
        raw_image_free(&picture);
    }
    result->image = base;
    result->ok = base != nullptr;
}

// Develops the edit from a picture and base it borrows and does not free, then adds the histogram,
// the bitmap and the proof in turn. `ok` stands for the developed image alone; the later steps
// have their own marks in the result.
extern "C" void run_render(JOB *job, JOB_RESULT *result)
{
    result->serial = (uint32_t)job->serial;
    result->render_serial = (uint32_t)job->render_serial;
    // Loaded once, so that both halves belong to the same render.
    const uint64_t newest = newest_render.load(std::memory_order_acquire);
    // Serials are compared within one generation only. With 7 and 12 as the newest, job 7/11 stops
    // here, 7/12 runs, and 6/3 is not stopped by this test.
    if (newest >> 32 == (uint32_t)job->serial && (uint32_t)newest > (uint32_t)job->render_serial)
        return; // overtaken before it started: its result would be dropped
    result->image = pipe_develop_edit(job->render_picture, job->render_base, &job->edit, nullptr);
    result->ok = result->image != nullptr;
    if (!result->image)
        return;
    // Counted from the developed image before any proofing, so the histogram does not change when
    // the proof is switched on.
    result->histogram_ok = pipe_output_histogram(result->image, &result->histogram) == 0;
    if (job->no_bitmap)
        return;
    result->bitmap = pipe_output_bitmap(result->image, 0, 0);
    if (!result->bitmap || !job->proof)
        return;
    // The lock names a fixed byte format because the proof works on raw bytes, and it is
    // read-write because the pixels are changed in place. Rows are `pitch` bytes apart, which need
    // not be the width times four.
    ALLEGRO_LOCKED_REGION *locked =
        al_lock_bitmap(result->bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
    // The bitmap is still delivered, and `proofed` stays unset to tell that it shows no proof.
    if (!locked)
        return;
    proof_apply(job->proof, static_cast<unsigned char *>(locked->data), al_get_bitmap_width(result->bitmap),
                al_get_bitmap_height(result->bitmap), locked->pitch);
    al_unlock_bitmap(result->bitmap);
    result->proofed = 1;
}

// Delivers the same piece twice, `image` before the model and `second_image` after it. Where a
// step fails, `message` holds the text to show and `ok` stays unset.
extern "C" void run_denoise_preview(JOB *job, JOB_RESULT *result)
{
    snprintf(result->text, sizeof result->text, "%s", job->path);
    // Without its file the model leaves the piece as it is: two like halves
    // would pass for its work.
    const MODEL_INFO *model = model_store_find(job->edit.denoise_model);
    if (model_store_state(model) != 1) {
        const char *name = model ? model->name : "the model";
        snprintf(result->message, sizeof result->message, "%.*s is not fetched: View > Models...",
                 orv_str_utf8_cut(name, 120), name);
        return;
    }
    PIPE_IMAGE *developed = develop_for_preview(job->path, &job->edit);
    if (!developed) {
        snprintf(result->message, sizeof result->message, "%s", "the photograph could not be developed");
        return;
    }
    uint32_t x, y, w, h;
    // Placed on the developed image, so the centre is a fraction of the photograph as the edit
    // shows it, not of the file's frame.
    jobs_piece_place(developed->width, job->preview_centre[0], &x, &w);
    jobs_piece_place(developed->height, job->preview_centre[1], &y, &h);
    result->image = pipe_image_new(w, h);
    result->second_image = pipe_image_new(w, h);
    if (!result->image || !result->second_image) {
        snprintf(result->message, sizeof result->message, "%s", "no memory for the piece");
        pipe_image_free(&developed);
        return;
    }
    copy_piece(developed, x, y, result->image);
    // The model overwrites its input, so it gets a copy of its own and `image` remains the
    // "before".
    copy_piece(developed, x, y, result->second_image);
    // The full-size image is released before the model runs; the two pieces are all it needs.
    pipe_image_free(&developed);

    auto start = std::chrono::steady_clock::now();
    // The amount to keep is stored in percent: 25 is passed as 0.25.
    if (model_denoise_run(result->second_image, job->edit.denoise_model, 0, job->edit.denoise_keep / 100.0f,
                          nullptr) != 0) {
        snprintf(result->message, sizeof result->message, "%s", "the model failed; see the log");
        return;
    }
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    snprintf(result->device, sizeof result->device, "%.*s",
             orv_str_utf8_cut(model_denoise_device(job->edit.denoise_model), 31),
             model_denoise_device(job->edit.denoise_model));
    result->ok = 1;
}

extern "C" int jobs_submit_develop(int serial, const char *path, int edge)
{
    if (!path || !path[0] || edge <= 0 || !jobs_pool_of(JOB_DEVELOP))
        return -1;
    JOB *job = jobs_job_new(JOB_DEVELOP, path);
    if (!job)
        return -1;
    job->serial = serial;
    job->edge = edge;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_develop_full(int serial, const char *path)
{
    if (!path || !path[0] || !jobs_pool_of(JOB_DEVELOP_FULL))
        return -1;
    JOB *job = jobs_job_new(JOB_DEVELOP_FULL, path);
    if (!job)
        return -1;
    job->serial = serial;
    return jobs_submit_own(job);
}

// Picture, base and proof are stored as pointers and must stay alive until the job has run. The
// edit is copied, so the caller may go on changing its own.
extern "C" int jobs_submit_render(int serial, int render_serial, RAW_IMAGE *picture, PIPE_IMAGE *base,
                                  const EDIT_PARAMS *edit, int no_bitmap, PROOF *proof)
{
    if (!picture || !base || !edit || !jobs_pool_of(JOB_RENDER))
        return -1;
    JOB *job = jobs_job_new(JOB_RENDER, nullptr);
    if (!job)
        return -1;
    job->serial = serial;
    job->render_serial = render_serial;
    job->render_picture = picture;
    job->render_base = base;
    job->edit = *edit;
    job->has_edit = 1;
    job->no_bitmap = no_bitmap;
    job->proof = proof;
    return jobs_submit_own(job);
}

// Announces the newest render, letting run_render skip the ones it overtook. jobs_submit_render
// does not do this itself; without the call, queued older renders would run to their end.
extern "C" void jobs_render_newest(int serial, int render_serial)
{
    newest_render.store(render_key(serial, render_serial), std::memory_order_release);
}

// The centre is not checked here, because jobs_piece_place pulls a piece that would lie outside
// back to the border. The edit is copied.
extern "C" int jobs_submit_denoise_preview(const char *path, const EDIT_PARAMS *edit, float centre_x,
                                           float centre_y)
{
    if (!path || !edit || !jobs_pool_of(JOB_DENOISE_PREVIEW))
        return -1;
    JOB *job = jobs_job_new(JOB_DENOISE_PREVIEW, path);
    if (!job)
        return -1;
    job->edit = *edit;
    job->has_edit = 1;
    job->preview_centre[0] = centre_x;
    job->preview_centre[1] = centre_y;
    return jobs_submit_own(job);
}
