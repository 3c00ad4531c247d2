/* Two render slots keep the outgoing and incoming photographs of a fade, so
   a photograph shown in consecutive entries (hold, fade, hold) is rendered
   once; fades are blended in integers on whole buffers. The stills are
   rendered ahead on threads of their own, in the order the slots will ask
   for them, into a bounded set of buffers, so ffmpeg is never kept waiting
   on a decode. */
#include "timelapse/timelapse_run.h"

#include <allegro5/allegro.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "export/export_run.h"
#include "export/export_settings.h"
#include "orv_common.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_output.h"
#include "raw/raw_thumb.h"

namespace {

constexpr size_t kLogLimit = 1 << 20;
constexpr int kProbeMs = 20000;
constexpr int kMostDraftWorkers = 4;

/* Render threads of a run; below 0 the run's own choice. For tests. */
int ahead_workers_asked = -1;

const char *program_of(const char *ffmpeg)
{
    return ffmpeg && *ffmpeg ? ffmpeg : "ffmpeg";
}

struct Slot {
    int64_t index = -1;
    unsigned char *rgb = nullptr;
};

/* One still of the render order, once a thread has rendered it. */
struct Render {
    unsigned char *rgb = nullptr;
    int code = 0;
    int substituted = 0;
    bool done = false;
    int64_t black = -1; /* the photograph when it was shown as black */
};

/* The stills rendered ahead: `order` is the photograph of each render the
   slots will ask for; a render takes a spare buffer and the feed gives one
   back each time a slot lets its photograph go, which bounds the queue. */
struct Ahead {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> order;
    std::vector<Render> renders;
    std::vector<unsigned char *> spare;
    size_t claimed = 0;
    size_t taken = 0;
    bool stop = false;
    std::vector<std::thread> workers;
};

struct Run {
    const TIMELAPSE_JOB *job;
    const int *cancel;
    size_t frame_bytes;
    Slot slots[2];
    unsigned char *mix = nullptr;
    int substituted = 0;
    std::vector<char> black; /* per photograph: shown as black */
    unsigned char table[4096];
    unsigned char bytes[256]; /* an 8-bit channel through decode and table */
    std::vector<unsigned char *> buffers; /* every render buffer, owned */
    Ahead ahead;
};

bool cancelled(const int *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

/* `bytes` gives what an 8-bit channel becomes through the float image and
   `place`, so a still shown at its own size skips the float image. */
void make_tables(Run *r)
{
    for (int i = 0; i < 4096; i++)
        r->table[i] = (unsigned char)lroundf(255.0f * pipe_output_encode_srgb((float)i / 4095.0f));
    for (int i = 0; i < 256; i++) {
        const float v = pipe_output_decode_srgb((float)i / 255.0f);
        r->bytes[i] = v > 0.0f ? r->table[lroundf(4095.0f * std::min(v, 1.0f))] : r->table[0];
    }
}

/* The scale that fits a picture in the frame; below 1 it is resampled. */
double fit_scale(const Run *r, uint32_t width, uint32_t height)
{
    const int W = r->job->settings.width, H = r->job->settings.height;
    return std::min((double)W / width, (double)H / height);
}

/* The image fitted (never enlarged) and centred on a black frame. */
int place(const Run *r, PIPE_IMAGE *image, unsigned char *out)
{
    const int W = r->job->settings.width, H = r->job->settings.height;
    const double s = fit_scale(r, image->width, image->height);
    if (s < 1.0) {
        const uint32_t w = (uint32_t)std::clamp<long>(lround(image->width * s), 1, W);
        const uint32_t h = (uint32_t)std::clamp<long>(lround(image->height * s), 1, H);
        PIPE_IMAGE *small = pipe_image_resample(image, w, h);
        pipe_image_free(&image);
        if (!small)
            return TIMELAPSE_NOMEM;
        image = small;
    }
    memset(out, 0, r->frame_bytes);
    const uint32_t x0 = (W - image->width) / 2, y0 = (H - image->height) / 2;
    for (uint32_t y = 0; y < image->height; y++) {
        const float *src = image->rgb + (size_t)y * image->width * 3;
        unsigned char *dst = out + ((size_t)(y0 + y) * W + x0) * 3;
        for (uint32_t k = 0; k < image->width * 3; k++) {
            const float v = src[k];
            dst[k] = v > 0.0f ? r->table[lroundf(4095.0f * std::min(v, 1.0f))] : r->table[0];
        }
    }
    pipe_image_free(&image);
    return TIMELAPSE_WRITTEN;
}

/* A bitmap that fits unscaled, centred on a black frame: `place`'s bytes. */
bool place_bitmap(const Run *r, ALLEGRO_BITMAP *bitmap, unsigned char *out)
{
    ALLEGRO_LOCKED_REGION *in = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!in)
        return false;
    const uint32_t W = (uint32_t)r->job->settings.width, H = (uint32_t)r->job->settings.height;
    const uint32_t w = (uint32_t)al_get_bitmap_width(bitmap), h = (uint32_t)al_get_bitmap_height(bitmap);
    const uint32_t x0 = (W - w) / 2, y0 = (H - h) / 2;
    memset(out, 0, r->frame_bytes);
    for (uint32_t y = 0; y < h; y++) {
        const unsigned char *src = (const unsigned char *)in->data + (ptrdiff_t)y * in->pitch;
        unsigned char *dst = out + ((size_t)(y0 + y) * W + x0) * 3;
        for (uint32_t x = 0; x < w; x++, src += 4, dst += 3) {
            dst[0] = r->bytes[src[0]];
            dst[1] = r->bytes[src[1]];
            dst[2] = r->bytes[src[2]];
        }
    }
    al_unlock_bitmap(bitmap);
    return true;
}

/* The preview of `path` placed in `out`, the code of `place` in `code`;
   false when it has none. */
bool place_preview(const Run *r, const char *path, unsigned char *out, int *code)
{
    int err = 0;
    const int side = std::max(r->job->settings.width, r->job->settings.height);
    ALLEGRO_BITMAP *bitmap = raw_thumb_load(path, side, &err);
    if (!bitmap)
        return false;
    const int w = al_get_bitmap_width(bitmap), h = al_get_bitmap_height(bitmap);
    if (w > 0 && h > 0 && fit_scale(r, (uint32_t)w, (uint32_t)h) >= 1.0) {
        const bool placed = place_bitmap(r, bitmap, out);
        al_destroy_bitmap(bitmap);
        *code = TIMELAPSE_WRITTEN;
        return placed;
    }
    PIPE_IMAGE *image = pipe_output_from_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    if (!image)
        return false;
    *code = place(r, image, out);
    return true;
}

/* Renders photograph `index` into `out`: developed as an export would, or
   its preview, or black. Runs on the render threads. */
int render_still(const Run *r, int64_t index, unsigned char *out, int *substituted, bool *black)
{
    *black = false;
    const TIMELAPSE_JOB *job = r->job;
    const char *path = job->paths[index];
    PIPE_IMAGE *image = nullptr;
    if (!job->settings.draft) {
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.resize = 0;
        s.sharpen_for = 0;
        s.gamut = 0;
        s.demosaic = job->demosaic;
        const int code = export_render(path, nullptr, &s, r->cancel, &image);
        if (code == EXPORT_ECANCEL)
            return TIMELAPSE_STOPPED;
        if (code != EXPORT_OK)
            orv_log(LOG_WARNING, "timelapse: %s could not be rendered (%s), its preview is used", path,
                    export_strerror(code));
    }
    if (image)
        return place(r, image, out);
    int code = TIMELAPSE_WRITTEN;
    if (!place_preview(r, path, out, &code)) {
        orv_log(LOG_WARNING, "timelapse: %s has no preview either, it is a black frame", path);
        memset(out, 0, r->frame_bytes);
        ++*substituted;
        *black = true;
        return TIMELAPSE_WRITTEN;
    }
    if (!job->settings.draft)
        ++*substituted;
    return code;
}

/* The slot photograph `index` is to be rendered into, the one not holding
   `keep`; -1 when a slot already holds it. */
int slot_for(const int64_t held[2], int64_t index, int64_t keep)
{
    if (held[0] == index || held[1] == index)
        return -1;
    return held[0] == keep ? 1 : 0;
}

/* The renders the feed will ask for, in order: its fetches played on the
   slots' photographs alone. */
void plan_renders(const TIMELAPSE_PLAN *plan, std::vector<int64_t> *order)
{
    int64_t held[2] = {-1, -1};
    auto ask = [&](int64_t index, int64_t keep) {
        const int k = slot_for(held, index, keep);
        if (k >= 0) {
            held[k] = index;
            order->push_back(index);
        }
    };
    for (size_t e = 0; e < plan->count; e++) {
        const TIMELAPSE_ENTRY &entry = plan->frames[e];
        ask(entry.from, entry.to);
        if (entry.kind == TIMELAPSE_FADE)
            ask(entry.to, entry.from);
    }
}

/* Claims the next render of the order and renders it, the lock let go
   meanwhile; false when none is left or no buffer is spare. */
bool render_next(Run *r, std::unique_lock<std::mutex> &hold)
{
    Ahead &a = r->ahead;
    if (a.claimed >= a.order.size() || a.spare.empty())
        return false;
    const size_t k = a.claimed++;
    unsigned char *rgb = a.spare.back();
    a.spare.pop_back();
    hold.unlock();
    int substituted = 0;
    bool black = false;
    const int code = render_still(r, a.order[k], rgb, &substituted, &black);
    hold.lock();
    a.renders[k] = {rgb, code, substituted, true, black ? a.order[k] : -1};
    a.changed.notify_all();
    return true;
}

void render_ahead(Run *r)
{
    Ahead &a = r->ahead;
    std::unique_lock<std::mutex> hold(a.lock);
    for (;;) {
        a.changed.wait(hold, [&] { return a.stop || a.claimed >= a.order.size() || !a.spare.empty(); });
        if (a.stop || a.claimed >= a.order.size())
            return;
        render_next(r, hold);
    }
}

/* The next render of the order, waited for (or made here when no thread
   renders ahead); the buffer `done_with` goes back to the spares. */
Render take_render(Run *r, unsigned char *done_with)
{
    Ahead &a = r->ahead;
    std::unique_lock<std::mutex> hold(a.lock);
    if (done_with) {
        a.spare.push_back(done_with);
        a.changed.notify_all();
    }
    const size_t k = a.taken++;
    // Never waits on a render nobody will make.
    if (k >= a.renders.size() || (a.workers.empty() && !render_next(r, hold)))
        return Render{nullptr, TIMELAPSE_NOMEM, 0, true};
    a.changed.wait(hold, [&] { return a.renders[k].done; });
    return a.renders[k];
}

/* The slot holding photograph `index`, rendered into the slot not holding
   `keep` when no slot has it. */
int fetch(Run *r, int64_t index, int64_t keep, unsigned char **frame)
{
    const int64_t held[2] = {r->slots[0].index, r->slots[1].index};
    const int k = slot_for(held, index, keep);
    if (k < 0) {
        *frame = r->slots[held[0] == index ? 0 : 1].rgb;
        return TIMELAPSE_WRITTEN;
    }
    Slot &s = r->slots[k];
    s.index = -1;
    const Render got = take_render(r, s.rgb);
    s.rgb = got.rgb;
    r->substituted += got.substituted;
    if (got.black >= 0 && (size_t)got.black < r->black.size())
        r->black[(size_t)got.black] = 1;
    if (got.code != TIMELAPSE_WRITTEN)
        return got.code;
    s.index = index;
    *frame = s.rgb;
    return TIMELAPSE_WRITTEN;
}

/* Render threads for a run: a draft still is a preview decoded and
   resampled, so several render at once beside ffmpeg; a full develop
   already fills every core, so one develops ahead. */
int workers_for(const TIMELAPSE_JOB *job)
{
    if (ahead_workers_asked >= 0)
        return ahead_workers_asked;
    const long cores = get_nb_cpu_cores();
    return job->settings.draft ? (int)std::clamp<long>(cores / 2, 1, kMostDraftWorkers) : 1;
}

/* The render order, its buffers (the two slots' and one per thread ahead
   beside a spare; at least one beyond the slots) and the threads; false
   out of memory. Threads that do not start leave their work to the feed. */
bool start_ahead(Run *r, const TIMELAPSE_PLAN *plan)
{
    Ahead &a = r->ahead;
    int workers = workers_for(r->job);
    try {
        plan_renders(plan, &a.order);
        a.renders.resize(a.order.size());
        workers = std::min<int>(workers, (int)a.order.size());
        const int want = 2 + std::max(1, workers + 1);
        for (int i = 0; i < want; i++) {
            unsigned char *rgb = (unsigned char *)malloc(r->frame_bytes);
            if (!rgb)
                break;
            r->buffers.push_back(rgb);
            a.spare.push_back(rgb);
        }
        if (r->buffers.size() < 3)
            return false;
        for (int i = 0; i < workers && i + 3 <= (int)r->buffers.size(); i++)
            a.workers.emplace_back(render_ahead, r);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::system_error &) {
        // Fewer threads, or none: the feed renders what they do not.
    }
    return true;
}

void stop_ahead(Run *r)
{
    Ahead &a = r->ahead;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.stop = true;
    }
    a.changed.notify_all();
    for (std::thread &t : a.workers)
        t.join();
    a.workers.clear();
}

void blend(unsigned char *mix, const unsigned char *out, const unsigned char *in, size_t n, unsigned w)
{
    for (size_t k = 0; k < n; k++)
        mix[k] = (unsigned char)((w * in[k] + (1024 - w) * out[k] + 512) >> 10);
}

/* The last line ffmpeg wrote to the log, trailing blanks dropped. */
void last_line(const char *log, char *message, size_t size)
{
    if (!log || !message || !size)
        return;
    unsigned char *bytes = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(log, kLogLimit, &bytes, &len) || !bytes)
        return;
    char *text = (char *)bytes;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' '))
        len--;
    text[len] = '\0';
    const char *nl = strrchr(text, '\n');
    snprintf(message, size, "%s", nl ? nl + 1 : text);
    free(text);
}

/* A private log file in the temporary folder; empty when there is none. */
std::string make_log()
{
    ALLEGRO_PATH *tmp = al_is_system_installed() ? al_get_standard_path(ALLEGRO_TEMP_PATH) : nullptr;
    if (!tmp)
        return "";
    al_set_path_filename(tmp, "vantrel-ffmpeg");
    std::string base = al_path_cstr(tmp, '/');
    al_destroy_path(tmp);
    char *name = nullptr;
    const int fd = orv_file_create_temp(base.c_str(), ".txt", 0600, &name);
    if (fd < 0)
        return "";
    close(fd);
    std::string out = name;
    free(name);
    return out;
}

/* Gives the finished video its name: the output itself when the user
   confirmed replacing it, else the output or its next free name. */
int name_video(const char *tmp, const char *output, int replace, std::string *written)
{
    *written = output;
    if (replace)
        return rename(tmp, output) == 0 ? 0 : -1;
    const char *slash = strrchr(output, '/');
    const char *dot = strrchr(output, '.');
    const size_t stem = dot && (!slash || dot > slash) ? (size_t)(dot - output) : strlen(output);
    for (int n = 0; n < 10000; n++) {
        if (n > 0)
            *written = std::string(output, stem) + "-" + std::to_string(n) + (output + stem);
        if (orv_file_rename_noreplace(tmp, written->c_str()) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

const char *const code_texts[] = {"written", "nothing to make a timelapse of", "not enough memory for the frames",
                                  "ffmpeg could not encode the video", "stopped"};

int fail(int code, const char *message)
{
    const bool said = message && *message;
    orv_log(LOG_ERR, "timelapse: %s%s%s", code_texts[code], said ? ": " : "", said ? message : "");
    return code;
}

/* Every planned frame into the pipe; a TIMELAPSE_* code. */
int feed(Run *r, const TIMELAPSE_PLAN *plan, ORV_SPAWN_PIPE *pipe, int *progress, int64_t *written)
{
    for (size_t e = 0; e < plan->count; e++) {
        const TIMELAPSE_ENTRY &entry = plan->frames[e];
        unsigned char *from = nullptr, *to = nullptr;
        int code = fetch(r, entry.from, entry.to, &from);
        if (code == TIMELAPSE_WRITTEN && entry.kind == TIMELAPSE_FADE)
            code = fetch(r, entry.to, entry.from, &to);
        if (code != TIMELAPSE_WRITTEN)
            return code;
        for (int64_t i = 0; i < entry.frames; i++) {
            if (cancelled(r->cancel))
                return TIMELAPSE_STOPPED;
            const unsigned char *frame = from;
            if (entry.kind == TIMELAPSE_FADE) {
                const unsigned w = (unsigned)lroundf(1024.0f * timelapse_fade_weight(i, entry.frames));
                blend(r->mix, from, to, r->frame_bytes, w);
                frame = r->mix;
            }
            if (!orv_spawn_pipe_write(pipe, frame, r->frame_bytes))
                return TIMELAPSE_FFMPEG;
            ++*written;
            if (progress && plan->total > 0)
                __atomic_store_n(progress, (int)(*written * 1000 / plan->total), __ATOMIC_RELAXED);
        }
    }
    return TIMELAPSE_WRITTEN;
}

/* Encodes into `tmp`; a TIMELAPSE_* code with ffmpeg stopped and waited for. */
int encode(Run *r, const TIMELAPSE_PLAN *plan, const char *tmp, const std::string &log, int *progress,
           char *message, size_t message_size, int64_t *frames)
{
    const TIMELAPSE_JOB *job = r->job;
    const char *argv[TIMELAPSE_ARGS_MAX + 2];
    char scratch[TIMELAPSE_ARGS_SCRATCH];
    argv[0] = program_of(job->ffmpeg);
    // Without it ffmpeg ends with status 0 when the video's last writes fail
    // (a full disk), and a cut video would be named as finished.
    argv[1] = "-xerror";
    if (timelapse_ffmpeg_args(&job->settings, job->encoder, tmp, scratch, sizeof scratch, argv + 2) < 0)
        return TIMELAPSE_FFMPEG;
    ORV_SPAWN_PIPE *pipe = orv_spawn_pipe_open(argv[0], argv + 1, log.empty() ? nullptr : log.c_str());
    orv_log(LOG_NOTICE, "timelapse: %zu photographs, %zu single(s), %zu series, %ld frames at %d fps to %s",
            job->count, plan->singles, plan->series, (long)plan->total, job->settings.fps, job->output);
    int64_t written = 0;
    int code = pipe ? feed(r, plan, pipe, progress, &written) : TIMELAPSE_FFMPEG;
    // A stopped run waits for no render still ahead.
    stop_ahead(r);
    int status = -1;
    if (pipe) {
        const int stop = code == TIMELAPSE_STOPPED || code == TIMELAPSE_NOMEM;
        orv_spawn_pipe_close(&pipe, stop, &status);
        if (code == TIMELAPSE_WRITTEN && status != 0)
            code = TIMELAPSE_FFMPEG;
    }
    if (code == TIMELAPSE_FFMPEG)
        last_line(log.empty() ? nullptr : log.c_str(), message, message_size);
    *frames = written;
    return code;
}

// How many photographs were shown as black, and the first of them, for the job's caller.
void say_black(const Run *r)
{
    const TIMELAPSE_JOB *job = r->job;
    int n = 0;
    const char *first = nullptr;
    for (size_t i = 0; i < r->black.size(); i++)
        if (r->black[i]) {
            if (!n++)
                first = job->paths[i];
        }
    if (job->black)
        *job->black = n;
    if (job->first_black && job->first_black_size)
        snprintf(job->first_black, job->first_black_size, "%s", first ? first : "");
}

} // namespace

extern "C" char *timelapse_probe_encoders(const char *ffmpeg)
{
    const char *args[] = {"-hide_banner", "-encoders", nullptr};
    ORV_STR *out = nullptr;
    int status = -1, flags = 0;
    const int ok = orv_spawn_capture(program_of(ffmpeg), args, kProbeMs, kLogLimit, &out, &status, &flags);
    char *text = nullptr;
    if (ok && out && out->data && out->written > 0 && !(flags & ORV_CAPTURE_OUTPUT_CUT))
        text = strdup(out->data);
    free_orvstr_nolog(&out);
    return text;
}

extern "C" int timelapse_run(const TIMELAPSE_JOB *job, const int *cancel, int *progress, int *substituted,
                             char *message, size_t message_size)
{
    if (substituted)
        *substituted = 0;
    if (message && message_size)
        message[0] = '\0';
    if (progress)
        __atomic_store_n(progress, 0, __ATOMIC_RELAXED);
    if (!job || !job->paths || !job->times || !job->encoder || !job->output || !*job->output || job->count == 0)
        return TIMELAPSE_NOTHING;
    TIMELAPSE_JOB j = *job;
    timelapse_settings_clamp(&j.settings);
    if (j.settings.width <= 0 || j.settings.height <= 0)
        return TIMELAPSE_NOTHING;
    TIMELAPSE_PLAN plan;
    if (timelapse_plan(j.times, j.count, &j.settings, &plan) != 0)
        return TIMELAPSE_NOMEM;
    Run r;
    r.job = &j;
    r.cancel = cancel;
    r.frame_bytes = (size_t)j.settings.width * j.settings.height * 3;
    try {
        r.black.assign(j.count, 0);
    } catch (...) {
        timelapse_plan_free(&plan);
        return TIMELAPSE_NOMEM;
    }
    make_tables(&r);
    r.mix = (unsigned char *)malloc(r.frame_bytes);
    int code = TIMELAPSE_WRITTEN;
    char *tmp = nullptr;
    std::string log;
    if (!r.mix || !start_ahead(&r, &plan)) {
        code = fail(TIMELAPSE_NOMEM, nullptr);
    } else {
        // The video is made in a private file beside the output, so nothing
        // already at the output is touched until ffmpeg has succeeded.
        const char *dot = strrchr(j.output, '.');
        const int fd = orv_file_create_temp(j.output, dot && !strchr(dot, '/') ? dot : "", 0644, &tmp);
        if (fd < 0) {
            snprintf(message ? message : nullptr, message ? message_size : 0, "%s: %s", j.output, strerror(errno));
            code = fail(TIMELAPSE_FFMPEG, message);
        } else {
            close(fd);
            log = make_log();
            int64_t frames = 0;
            code = encode(&r, &plan, tmp, log, progress, message, message_size, &frames);
            std::string written;
            if (code == TIMELAPSE_WRITTEN && name_video(tmp, j.output, j.replace, &written) != 0) {
                if (message && message_size)
                    snprintf(message, message_size, "%s: %s", j.output, strerror(errno));
                code = TIMELAPSE_FFMPEG;
            }
            if (code == TIMELAPSE_WRITTEN && j.written && j.written_size)
                snprintf(j.written, j.written_size, "%s", written.c_str());
            if (code == TIMELAPSE_WRITTEN)
                orv_log(LOG_NOTICE, "timelapse: %ld frames written to %s, %d photograph(s) substituted",
                        (long)frames, written.c_str(), r.substituted);
            else
                fail(code, message);
            if (code != TIMELAPSE_WRITTEN)
                unlink(tmp);
            if (!log.empty())
                unlink(log.c_str());
        }
    }
    stop_ahead(&r);
    free(tmp);
    for (unsigned char *rgb : r.buffers)
        free(rgb);
    free(r.mix);
    timelapse_plan_free(&plan);
    if (substituted)
        *substituted = r.substituted;
    say_black(&r);
    return code;
}

extern "C" void _timelapse_set_ahead(int workers)
{
    ahead_workers_asked = workers;
}

extern "C" const char *timelapse_strerror(int code)
{
    return code >= 0 && code <= TIMELAPSE_STOPPED ? code_texts[code] : "unknown error";
}
