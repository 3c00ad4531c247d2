/* Videos as frame sources through ffprobe and ffmpeg. The decoder is read
   forward and restarted from the first frame only when a frame before its
   position is asked for, so a stack that reads in order decodes once. */
#include "stack/stack_video.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "orv_common.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_output.h"
#include "stack/stack_options.h"

namespace {

// Serves the frames of a video as stack images by running ffprobe once for size and frame count
// and then reading raw 16-bit RGB from an ffmpeg child process through a pipe. Opening a source
// fills this record with names, sizes, a one-frame buffer and a decoding table; the decoder itself
// starts at the first read. A read skips forward to the wanted frame, then converts the buffer to
// floats on several threads. All reads of a source share the decoder, its position and the buffer
// without a lock, so they must not overlap.
typedef struct VIDEO {
    char *path;
    char ffmpeg[1024]; /* empty: "ffmpeg" on the PATH */
    uint32_t width;
    uint32_t height;
    size_t frame_bytes;
    size_t position;
    ORV_SPAWN_PIPE *decoder;
    unsigned char *buf;
    float *lut;
    char *input; /* "file:" and the absolute path */
} VIDEO;

// Videos beyond these limits are refused before any frame buffer exists. At the largest side a
// frame takes 65535 * 65535 * 6, about 25.8 billion bytes, which needs 64-bit arithmetic.
constexpr unsigned long long most_packets = 100000;
constexpr unsigned long long largest_side = 65535;

const char *program_of(const VIDEO *v)
{
    return v->ffmpeg[0] ? v->ffmpeg : "ffmpeg";
}

// A null decoder means none is running; video_read depends on the handle being cleared here to
// know that it must start a new one.
void stop_decoder(VIDEO *v)
{
    if (v->decoder)
        orv_spawn_pipe_close(&v->decoder, 1, nullptr);
}

int start_decoder(VIDEO *v)
{
    // The output has to match what probe measured: the same first video stream, no automatic
    // rotation that would swap width and height, and rgb48le with six bytes per pixel. Otherwise
    // frame_bytes would cut the stream in the wrong places.
    const char *args[] = {"-v",  "error",    "-nostdin", "-noautorotate", "-i",      v->input, "-map",
                          "0:v:0", "-f",     "rawvideo", "-pix_fmt",      "rgb48le", "-",      nullptr};
    v->decoder = orv_spawn_pipe_open_read(program_of(v), args, nullptr);
    v->position = 0;
    if (!v->decoder) {
        orv_log(LOG_ERR, "stack: ffmpeg could not be started on %s", v->path);
        return STACK_EDECODE;
    }
    return STACK_OK;
}

// Reads one whole frame into buf; a short read counts as the end of the video. `position` is the
// index of the frame the next call delivers, so after success buf holds frame position - 1.
int next_frame(VIDEO *v)
{
    ssize_t n = orv_spawn_pipe_read(v->decoder, v->buf, v->frame_bytes);
    if (n < 0 || (size_t)n != v->frame_bytes) {
        orv_log(LOG_ERR, "stack: %s ended at frame %zu", v->path, v->position);
        /* The next read starts a fresh decoder. */
        stop_decoder(v);
        return STACK_EDECODE;
    }
    v->position++;
    return STACK_OK;
}

struct ConvertJob {
    const VIDEO *v;
    PIPE_IMAGE *image;
};

// Converts rows first to end - 1. Each call writes only its own rows and only reads buf and lut,
// so ranges can run in parallel.
void convert_rows(uint64_t first, uint64_t end, void *user)
{
    const ConvertJob *job = static_cast<const ConvertJob *>(user);
    const size_t values = (size_t)job->v->width * 3;
    const float *lut = job->v->lut;
    for (uint64_t y = first; y < end; y++) {
        const unsigned char *in = job->v->buf + y * values * 2;
        float *out = job->image->rgb + y * values;
        // Samples are little-endian: bytes 0x34, 0x12 give index 0x1234 = 4660. Two bytes cannot
        // exceed 65535, so the index stays inside the table.
        for (size_t i = 0; i < values; i++)
            out[i] = lut[in[2 * i] | in[2 * i + 1] << 8];
    }
}

PIPE_IMAGE *video_read(STACK_SOURCE *source, size_t k, int *code, RAW_IMAGE **raw)
{
    VIDEO *v = static_cast<VIDEO *>(source->data);
    // After frame 5 the position is 6. Asking for frame 7 reads two more frames, while asking for
    // frame 5 again restarts and reads six.
    if (v->decoder && k < v->position)
        stop_decoder(v);
    if (!v->decoder && (*code = start_decoder(v)) != STACK_OK)
        return nullptr;
    while (v->position <= k)
        if ((*code = next_frame(v)) != STACK_OK)
            return nullptr;
    PIPE_IMAGE *image = pipe_image_new_uninit(v->width, v->height);
    RAW_IMAGE *pic = raw ? stack_describe_frame(v->path, v->width, v->height) : nullptr;
    // The decoder has already passed frame k, so asking for it again after this failure restarts
    // the decoding.
    if (!image || (raw && !pic)) {
        pipe_image_free(&image);
        raw_image_free(&pic);
        *code = STACK_EMEMORY;
        return nullptr;
    }
    ConvertJob job = {v, image};
    // The image was created without initial values, and this fills every row. The job lives on
    // this stack and the next read overwrites buf, so all rows must be done before returning.
    orv_parallel_for(0, v->height, 16, convert_rows, &job);
    if (raw)
        *raw = pic;
    // k is never below the position when the loop above is reached, so it ran at least once and
    // left STACK_OK in *code.
    return image;
}

RAW_IMAGE *video_read_raw(STACK_SOURCE *, size_t, int *code)
{
    *code = STACK_ENOTRAW;
    return nullptr;
}

// Also takes a partly filled record, since the record is allocated zeroed.
void video_free(VIDEO *v)
{
    stop_decoder(v);
    ORV_FREE(v->path);
    ORV_FREE(v->buf);
    ORV_FREE(v->lut);
    free(v->input);
    free(v);
}

void video_release(STACK_SOURCE *source)
{
    if (source->data)
        video_free(static_cast<VIDEO *>(source->data));
    source->data = nullptr;
}

// The entries follow the member order of STACK_SOURCE_OPS.
const STACK_SOURCE_OPS video_backend = {video_read, video_read_raw, video_release};

// Frees the record, sets the code and returns null, so an error path is one return statement. It
// must not be used once a source owns the record.
STACK_SOURCE *fail(VIDEO *v, int *rc, int code)
{
    video_free(v);
    *rc = code;
    return nullptr;
}

/* ffprobe's line "width,height,packets"; the code of what it says. */
int probe(VIDEO *v, unsigned long long *count)
{
    char prober[1024];
    stack_video_ffprobe_name(v->ffmpeg, prober, sizeof prober);
    // Counting packets reads through the file without decoding it, and the count is taken as the
    // number of frames. With csv=p=0 the answer is a bare line such as 1920,1080,250.
    const char *args[] = {"-v",           "error", "-select_streams", "v:0",     "-count_packets",
                          "-show_entries", "stream=width,height,nb_read_packets", "-of", "csv=p=0",
                          v->input,       nullptr};
    ORV_SPAWN_PIPE *sp = orv_spawn_pipe_open_read(prober, args, nullptr);
    if (!sp) {
        orv_log(LOG_ERR, "stack: %s could not be run", prober);
        return STACK_EDECODE;
    }
    char text[256];
    ssize_t n = orv_spawn_pipe_read(sp, text, sizeof text - 1);
    int status = -1;
    // The exit status is known only after closing, so the text is parsed afterwards.
    orv_spawn_pipe_close(&sp, 0, &status);
    if (n < 0 || status != 0) {
        orv_log(LOG_ERR, "stack: %s could not read %s (exit %d)", prober, v->path, status);
        return STACK_EDECODE;
    }
    text[n] = '\0';
    unsigned long long w = 0, h = 0, packets = 0;
    // A field that is not a number stops sscanf early, so fewer than three values are found.
    if (sscanf(text, "%llu,%llu,%llu", &w, &h, &packets) < 3 || w == 0 || h == 0 || packets == 0) {
        orv_log(LOG_ERR, "stack: %s has no video stream ffprobe can count", v->path);
        return STACK_EFRAMES;
    }
    if (packets > most_packets)
        return STACK_EFRAMES;
    /* The size decides the buffer every frame is read into. */
    if (w < 2 || h < 2 || w > largest_side || h > largest_side) {
        orv_log(LOG_ERR, "stack: %s: a %llux%llu video is not read", v->path, w, h);
        return STACK_EFRAMES;
    }
    v->width = (uint32_t)w;
    v->height = (uint32_t)h;
    // Three channels of two bytes: 1920 x 1080 gives 12441600 bytes.
    v->frame_bytes = (size_t)((uint64_t)w * h * 3 * 2);
    *count = packets;
    return STACK_OK;
}

} // namespace

extern "C" void stack_video_ffprobe_name(const char *ffmpeg, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    const char *slash = ffmpeg ? strrchr(ffmpeg, '/') : nullptr;
    const char *base = slash ? slash + 1 : ffmpeg;
    // Only the file name is searched, so a folder name stays as it is: /opt/ffmpeg/bin/ffmpeg-x
    // becomes /opt/ffmpeg/bin/ffprobe-x. A null, empty or differently named program gives plain
    // ffprobe, looked up on the PATH.
    const char *at = base && *base ? strstr(base, "ffmpeg") : nullptr;
    if (!at) {
        snprintf(out, size, "ffprobe");
        return;
    }
    snprintf(out, size, "%.*sffprobe%s", (int)(at - ffmpeg), ffmpeg, at + 6);
}

extern "C" char *stack_video_input_name(const char *path)
{
    if (!path)
        return nullptr;
    // The file: prefix keeps ffmpeg from taking a colon in the name for a protocol or a leading
    // dash for an option. In /data, a:b.mp4 becomes file:/data/a:b.mp4. For an absolute path cwd
    // stays empty and no slash is added. The caller frees the result.
    char cwd[PATH_MAX] = "";
    if (path[0] != '/' && !getcwd(cwd, sizeof cwd)) {
        orv_log(LOG_ERR, "stack: the working folder is unknown: %s", strerror(errno));
        return nullptr;
    }
    size_t n = strlen("file:") + strlen(cwd) + 1 + strlen(path) + 1;
    char *name = (char *)malloc(n);
    if (!name) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "name", n, "char",
                "out of memory", __LINE__, __FILE__);
        return nullptr;
    }
    snprintf(name, n, "file:%s%s%s", cwd, cwd[0] ? "/" : "", path);
    return name;
}

extern "C" STACK_SOURCE *stack_source_video(const char *path, const char *ffmpeg, int *code)
{
    int local = 0;
    int *rc = code ? code : &local;
    *rc = STACK_EARG;
    if (!path)
        return nullptr;
    VIDEO *v = nullptr;
    // The zeroed record lets fail clean up at any later step.
    ORV_CALLOC(v, 1, VIDEO);
    ORV_ASSERT(v, nullptr);
    snprintf(v->ffmpeg, sizeof v->ffmpeg, "%s", ffmpeg ? ffmpeg : "");
    v->path = stack_copy_text(path);
    v->input = stack_video_input_name(path);
    if (!v->path || !v->input)
        return fail(v, rc, STACK_EMEMORY);

    unsigned long long count = 0;
    // Must come before the frame buffer is allocated, as it sets frame_bytes.
    int probed = probe(v, &count);
    if (probed != STACK_OK)
        return fail(v, rc, probed);

    ORV_CALLOC(v->buf, v->frame_bytes, unsigned char);
    if (!v->buf)
        return fail(v, rc, STACK_EMEMORY);
    ORV_CALLOC(v->lut, 65536, float);
    if (!v->lut)
        return fail(v, rc, STACK_EMEMORY);
    // One entry per 16-bit value, with 65535 standing for 1.0, saves an sRGB decoding call for
    // each sample of each frame.
    for (int i = 0; i < 65536; i++)
        v->lut[i] = pipe_output_decode_srgb((float)i / 65535.0f);

    // On success the source owns the record and its release frees it; on null it is still owned
    // here.
    STACK_SOURCE *src = stack_source_new(&video_backend, (size_t)count, v);
    if (!src)
        return fail(v, rc, STACK_EMEMORY);
    orv_log(LOG_INFO, "stack: %s, %ux%u, %zu frames, through %s", path, v->width, v->height, (size_t)count,
            program_of(v));
    *rc = STACK_OK;
    return src;
}
