/* Two render slots keep the outgoing and incoming photographs of a fade, so
   a photograph shown in consecutive entries (hold, fade, hold) is rendered
   once; fades are blended in integers on whole buffers. */
#include "timelapse/timelapse_run.h"

#include <allegro5/allegro.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "export/export_run.h"
#include "export/export_settings.h"
#include "orv_common.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_output.h"
#include "raw/raw_thumb.h"

namespace {

constexpr size_t kLogLimit = 1 << 20;
constexpr int kProbeMs = 20000;

const char *program_of(const char *ffmpeg)
{
    return ffmpeg && *ffmpeg ? ffmpeg : "ffmpeg";
}

struct Slot {
    int64_t index = -1;
    unsigned char *rgb = nullptr;
};

struct Run {
    const TIMELAPSE_JOB *job;
    const int *cancel;
    size_t frame_bytes;
    Slot slots[2];
    unsigned char *mix = nullptr;
    int substituted = 0;
    unsigned char table[4096];
};

bool cancelled(const int *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

void make_table(unsigned char *table)
{
    for (int i = 0; i < 4096; i++)
        table[i] = (unsigned char)lroundf(255.0f * pipe_output_encode_srgb((float)i / 4095.0f));
}

/* The image fitted (never enlarged) and centred on a black frame. */
int place(Run *r, PIPE_IMAGE *image, unsigned char *out)
{
    const int W = r->job->settings.width, H = r->job->settings.height;
    const double s = std::min((double)W / image->width, (double)H / image->height);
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

PIPE_IMAGE *preview(const char *path, int side)
{
    int code = 0;
    ALLEGRO_BITMAP *bitmap = raw_thumb_load(path, side, &code);
    if (!bitmap)
        return nullptr;
    PIPE_IMAGE *image = pipe_output_from_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    return image;
}

/* Renders photograph `index` into `out`: developed as an export would, or
   its preview, or black. */
int render_still(Run *r, int64_t index, unsigned char *out)
{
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
    if (!image) {
        image = preview(path, std::max(job->settings.width, job->settings.height));
        if (!image) {
            orv_log(LOG_WARNING, "timelapse: %s has no preview either, it is a black frame", path);
            memset(out, 0, r->frame_bytes);
            r->substituted++;
            return TIMELAPSE_WRITTEN;
        }
        if (!job->settings.draft)
            r->substituted++;
    }
    return place(r, image, out);
}

/* The slot holding photograph `index`, rendered into the slot not holding
   `keep` when no slot has it. */
int fetch(Run *r, int64_t index, int64_t keep, unsigned char **frame)
{
    for (Slot &s : r->slots)
        if (s.index == index) {
            *frame = s.rgb;
            return TIMELAPSE_WRITTEN;
        }
    Slot &s = r->slots[0].index == keep ? r->slots[1] : r->slots[0];
    s.index = -1;
    const int code = render_still(r, index, s.rgb);
    if (code != TIMELAPSE_WRITTEN)
        return code;
    s.index = index;
    *frame = s.rgb;
    return TIMELAPSE_WRITTEN;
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
    make_table(r.table);
    r.slots[0].rgb = (unsigned char *)malloc(r.frame_bytes);
    r.slots[1].rgb = (unsigned char *)malloc(r.frame_bytes);
    r.mix = (unsigned char *)malloc(r.frame_bytes);
    int code = TIMELAPSE_WRITTEN;
    char *tmp = nullptr;
    std::string log;
    if (!r.slots[0].rgb || !r.slots[1].rgb || !r.mix) {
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
    free(tmp);
    free(r.slots[0].rgb);
    free(r.slots[1].rgb);
    free(r.mix);
    timelapse_plan_free(&plan);
    if (substituted)
        *substituted = r.substituted;
    return code;
}

extern "C" const char *timelapse_strerror(int code)
{
    return code >= 0 && code <= TIMELAPSE_STOPPED ? code_texts[code] : "unknown error";
}
