/* SER files as frame sources. Offsets are 64-bit throughout: recordings pass
   4 GiB. The LittleEndian flag is known to be written wrongly by some
   capture programs, so 16-bit data is sniffed for its byte order. */
#include "stack/stack_ser.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "stack/stack_options.h"

namespace {

// Serves the frames of a SER recording one at a time through the stacker's source interface,
// without loading the whole file. Opening parses and checks the header, trims the frame count to
// what the file holds, allocates one frame buffer and settles the byte order, in that order. After
// that each read seeks to its frame and fills the buffer, and sample_at decodes it either into a
// mosaic for the demosaicer or straight into float RGB. The file position and the buffer are
// shared by all reads of a source, so two reads must not overlap, and a frame's bytes last only
// until the next read.
typedef struct SER {
    FILE *file;
    char *path;
    uint32_t width;
    uint32_t height;
    uint32_t bits;
    // Bytes per sample, 1 for depths up to 8 bits and 2 above; big_endian matters only when this
    // is 2.
    uint32_t bytes;
    // Samples per pixel: 3 for colour IDs 100 and 101, otherwise 1, Bayer frames included.
    uint32_t planes;
    int colour;
    int big_endian;
    size_t frame_bytes;
    int demosaic;
    char camera[41];
    char telescope[41];
    char observer[41];
    int64_t capture_time;
    // Holds exactly one frame of frame_bytes, overwritten by read_frame.
    unsigned char *buf;
} SER;

constexpr int64_t epoch_seconds = 62135596800LL; /* 0001-01-01 to 1970-01-01 */
constexpr int64_t ticks_per_second = 10000000LL;

int32_t le32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 128 or more does not
    // overflow a signed int. Such a value comes out negative, and stack_ser_layout_ok then refuses
    // it as a size, depth or count.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

uint64_t le64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

/* Trailing blanks and control bytes cut, anything unprintable shown as '?'. */
void clean_text(char out[41], const unsigned char *field)
{
    // The field is 40 bytes and need not be terminated, hence the 41-byte output. A field of
    // blanks or zeros ends as an empty string.
    size_t n = 40;
    while (n > 0 && field[n - 1] <= 32)
        n--;
    for (size_t i = 0; i < n; i++)
        out[i] = field[i] >= 32 && field[i] <= 126 ? (char)field[i] : '?';
    out[n] = '\0';
}

int64_t unix_time(uint64_t ticks)
{
    // Times up to 1970 become 0, the value for no time, so the result is never negative. One
    // second later, 621355968010000000 ticks, gives 62135596801 - 62135596800 = 1.
    if (ticks <= (uint64_t)epoch_seconds * ticks_per_second)
        return 0;
    return (int64_t)(ticks / ticks_per_second) - epoch_seconds;
}

// The index counts samples, not bytes or pixels: pixel x of row y starts at (y * width + x) *
// planes. The value is not masked to the declared depth.
inline uint32_t sample_at(const SER *ser, size_t i)
{
    if (ser->bytes == 1)
        return ser->buf[i];
    const unsigned char *b = ser->buf + 2 * i;
    return ser->big_endian ? (uint32_t)b[0] << 8 | b[1] : (uint32_t)b[1] << 8 | b[0];
}

int read_frame(SER *ser, size_t k)
{
    // The operands are widened before multiplying, so offsets past 4 GiB stay exact. An 8-bit mono
    // 640x480 frame has 307200 bytes, so frame 2 starts at 178 + 614400 = 614578.
    off_t at = (off_t)STACK_SER_HEADER_BYTES + (off_t)k * (off_t)ser->frame_bytes;
    if (fseeko(ser->file, at, SEEK_SET) != 0 || fread(ser->buf, 1, ser->frame_bytes, ser->file) != ser->frame_bytes) {
        orv_log(LOG_ERR, "stack: %s: frame %zu could not be read", ser->path, k);
        return STACK_EDECODE;
    }
    return STACK_OK;
}

/* Sums of neighbour differences read both ways: smooth data is smoother in
   its true byte order. */
void sniff_byte_order(SER *ser, int flag_big)
{
    // If frame 0 can't be read, the order taken from the flag stays in place.
    if (read_frame(ser, 0) != STACK_OK)
        return;
    size_t rows = ser->height < 64 ? ser->height : 64;
    size_t n = (size_t)ser->planes * ser->width * rows;
    const unsigned char *b = ser->buf;
    double sum_big = 0.0, sum_little = 0.0;
    // Starting at planes and stepping back by planes compares a sample with the same channel of
    // the pixel before it, so interleaved colours don't add differences of their own.
    for (size_t i = ser->planes; i < n; i++) {
        const unsigned char *p = b + 2 * i, *q = b + 2 * (i - ser->planes);
        sum_big += fabs((double)(p[0] << 8 | p[1]) - (double)(q[0] << 8 | q[1]));
        sum_little += fabs((double)(p[1] << 8 | p[0]) - (double)(q[1] << 8 | q[0]));
    }
    // For the bytes 01 00 01 01, big endian reads 256 and 257, a difference of 1, while little
    // endian reads 1 and 257, a difference of 256, so big endian wins. The test is strict: equal
    // sums give little endian.
    ser->big_endian = sum_big < sum_little;
    if (ser->big_endian != flag_big)
        orv_log(LOG_NOTICE, "stack: %s: read %s endian, against its flag", ser->path,
                ser->big_endian ? "big" : "little");
}

// Puts the header's texts and time on the neutral description that stack_describe_frame makes. No
// pixels are attached; mosaic_of adds them for Bayer frames.
RAW_IMAGE *describe(const SER *ser, unsigned width, unsigned height)
{
    RAW_IMAGE *raw = stack_describe_frame(ser->path, width, height);
    if (!raw)
        return nullptr;
    snprintf(raw->model, sizeof raw->model, "%.*s", orv_str_utf8_cut(ser->camera, 127), ser->camera);
    snprintf(raw->lens, sizeof raw->lens, "%.*s", orv_str_utf8_cut(ser->telescope, 127), ser->telescope);
    snprintf(raw->artist, sizeof raw->artist, "%.*s", orv_str_utf8_cut(ser->observer, 127), ser->observer);
    raw->timestamp = ser->capture_time;
    return raw;
}

/* The described frame with its even-sized mosaic, rows taken at the file's
   full width. */
RAW_IMAGE *mosaic_of(const SER *ser, int *code)
{
    // Clearing the low bit drops an odd last column or row, so the mosaic holds whole 2x2 blocks:
    // 1281 becomes 1280. The layout check demands at least 2, so neither side can reach 0.
    unsigned w = ser->width & ~1u, h = ser->height & ~1u;
    RAW_IMAGE *raw = describe(ser, w, h);
    if (!raw) {
        *code = STACK_EMEMORY;
        return nullptr;
    }
    ORV_CALLOC(raw->bayer, (size_t)w * h, uint16_t);
    if (!raw->bayer) {
        raw_image_free(&raw);
        *code = STACK_EMEMORY;
        return nullptr;
    }
    for (size_t y = 0; y < h; y++) {
        uint16_t *out = raw->bayer + y * w;
        size_t row = y * ser->width;
        for (size_t x = 0; x < w; x++)
            out[x] = (uint16_t)sample_at(ser, row + x);
    }
    raw->filters = stack_ser_filters(ser->colour);
    memcpy(raw->cdesc, "RGBG", 5);
    // White is the largest value of the declared depth, 4095 for 12 bits, which takes the samples
    // as sitting in the low bits of their two bytes.
    raw->white = (float)((1u << ser->bits) - 1u);
    return raw;
}

struct ConvertJob {
    const SER *ser;
    PIPE_IMAGE *image;
    double max;
};

// Worker for a range of rows. Each row writes its own part of the image and the frame buffer is
// only read, so ranges can run side by side without locking.
void convert_rows(uint64_t first, uint64_t end, void *user)
{
    const ConvertJob *job = static_cast<const ConvertJob *>(user);
    const SER *ser = job->ser;
    const size_t w = ser->width;
    for (uint64_t y = first; y < end; y++) {
        float *out = job->image->rgb + y * w * 3;
        size_t at = y * w * ser->planes;
        for (size_t x = 0; x < w; x++, out += 3) {
            if (ser->planes == 1) {
                // A mono sample is repeated in the three channels, since the image is RGB
                // throughout.
                out[0] = out[1] = out[2] = (float)(sample_at(ser, at++) / job->max);
                continue;
            }
            float a = (float)(sample_at(ser, at) / job->max), b = (float)(sample_at(ser, at + 1) / job->max),
                  c = (float)(sample_at(ser, at + 2) / job->max);
            at += 3;
            // ID 101 stores blue first, so the outer two samples swap places and the middle one
            // stays green.
            bool bgr = ser->colour == 101;
            out[0] = bgr ? c : a;
            out[1] = b;
            out[2] = bgr ? a : c;
        }
    }
}

bool is_bayer(int colour)
{
    return colour >= 8 && colour <= 11;
}

// Bayer frames are demosaiced from a temporary mosaic, the others are scaled directly to floats
// where full depth is 1.0. The caller owns the returned image, and also the description if it
// asked for one; on failure both are freed here.
PIPE_IMAGE *ser_read(STACK_SOURCE *source, size_t k, int *code, RAW_IMAGE **raw)
{
    SER *ser = static_cast<SER *>(source->data);
    if ((*code = read_frame(ser, k)) != STACK_OK)
        return nullptr;
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *pic = nullptr;
    if (is_bayer(ser->colour)) {
        pic = mosaic_of(ser, code);
        if (!pic)
            return nullptr;
        int status = 0;
        image = pipe_develop_base_with(pic, 1, ser->demosaic, &status);
        // An image that comes with a non-zero status is discarded as well.
        if (!image || status != 0) {
            pipe_image_free(&image);
            raw_image_free(&pic);
            *code = STACK_EMEMORY;
            return nullptr;
        }
    } else {
        // The pixels can start uninitialised because convert_rows writes every channel of every
        // row.
        image = pipe_image_new_uninit(ser->width, ser->height);
        pic = describe(ser, ser->width, ser->height);
        if (!image || !pic) {
            pipe_image_free(&image);
            raw_image_free(&pic);
            *code = STACK_EMEMORY;
            return nullptr;
        }
        ConvertJob job = {ser, image, (double)((1u << ser->bits) - 1u)};
        orv_parallel_for(0, ser->height, 16, convert_rows, &job);
    }
    if (raw)
        *raw = pic;
    else
        raw_image_free(&pic);
    return image;
}

RAW_IMAGE *ser_read_raw(STACK_SOURCE *source, size_t k, int *code)
{
    SER *ser = static_cast<SER *>(source->data);
    // Mono and RGB recordings have no mosaic, so they are turned away before the file is touched.
    if (!is_bayer(ser->colour)) {
        *code = STACK_ENOTRAW;
        return nullptr;
    }
    if ((*code = read_frame(ser, k)) != STACK_OK)
        return nullptr;
    return mosaic_of(ser, code);
}

// Also frees a half-built SER: the struct is allocated zeroed, so members not yet set are null,
// and fclose must not be given a null file.
void ser_free(SER *ser)
{
    if (ser->file)
        fclose(ser->file);
    ORV_FREE(ser->path);
    ORV_FREE(ser->buf);
    free(ser);
}

void ser_release(STACK_SOURCE *source)
{
    if (source->data)
        ser_free(static_cast<SER *>(source->data));
    source->data = nullptr;
}

const STACK_SOURCE_OPS ser_backend = {ser_read, ser_read_raw, ser_release};

/* Frames held by the file: whole frames after the header. */
long long frames_held(FILE *f, size_t frame_bytes)
{
    // A failed seek counts as no frames, which makes stack_source_ser refuse the file. The
    // position is left at the end, which does no harm as read_frame seeks from the start.
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(f);
    // This also catches the -1 of a failed ftello, and keeps the unsigned subtraction below from
    // wrapping.
    if (size <= STACK_SER_HEADER_BYTES)
        return 0;
    return (long long)((uint64_t)(size - STACK_SER_HEADER_BYTES) / frame_bytes);
}

// For errors before a source has taken over the SER; the null result lets callers clean up and
// return in one statement.
STACK_SOURCE *fail(SER *ser, int *rc, int code)
{
    ser_free(ser);
    *rc = code;
    return nullptr;
}

} // namespace

extern "C" int stack_ser_parse_header(const unsigned char *bytes, size_t size, STACK_SER_HEADER *out)
{
    if (!bytes || !out || size < STACK_SER_HEADER_BYTES || memcmp(bytes, "LUCAM-RECORDER", 14) != 0)
        return 0;
    memset(out, 0, sizeof *out);
    // Reading starts at offset 18: the 14-byte file ID is followed by a 4-byte field that is not
    // used.
    out->colour = le32(bytes + 18);
    out->little_endian = le32(bytes + 22);
    out->width = le32(bytes + 26);
    out->height = le32(bytes + 30);
    out->bits = le32(bytes + 34);
    out->frames = le32(bytes + 38);
    clean_text(out->observer, bytes + 42);
    clean_text(out->camera, bytes + 82);
    clean_text(out->telescope, bytes + 122);
    uint64_t utc = le64(bytes + 170);
    // The UTC time at offset 170 is preferred; the time at 162 stands in when that one is zero.
    out->capture_time = unix_time(utc ? utc : le64(bytes + 162));
    return 1;
}

extern "C" int stack_ser_layout_ok(const STACK_SER_HEADER *h)
{
    if (!h)
        return 0;
    // 0 is mono, 8 to 11 are Bayer, 100 is RGB and 101 is BGR. Any ID added here also needs
    // handling in planes, is_bayer and convert_rows.
    bool colour = h->colour == 0 || is_bayer(h->colour) || h->colour == 100 || h->colour == 101;
    return colour && h->width >= 2 && h->width <= 65535 && h->height >= 2 && h->height <= 65535 && h->bits >= 1 &&
           h->bits <= 16 && h->frames >= 1;
}

extern "C" uint32_t stack_ser_filters(int colour)
{
    /* Colour index at (0,0), (0,1), (1,0), (1,1) of each 2x2 block, in "RGBG". */
    static const unsigned char pattern[4][4] = {{0, 1, 3, 2}, {1, 0, 2, 3}, {3, 2, 0, 1}, {2, 3, 1, 0}};
    if (!is_bayer(colour))
        return 0;
    const unsigned char *p = pattern[colour - 8];
    uint32_t word = 0;
    // The word holds 16 two-bit colours, for 8 rows of 2 columns, lowest bits first. For ID 8 the
    // even rows hold 0 and 1, giving 4, and the odd rows 3 and 2, giving 11, so each byte is 0xB4
    // and the word 0xB4B4B4B4. Index 3 is the second green.
    for (uint32_t row = 0; row < 8; row++)
        for (uint32_t col = 0; col < 2; col++)
            word |= (uint32_t)p[(row & 1) * 2 + col] << (2 * (((row * 2) & 14) | (col & 1)));
    return word;
}

extern "C" STACK_SOURCE *stack_source_ser(const char *path, int demosaic, int *code)
{
    int local = 0;
    // Lets the code be set unconditionally even when the caller passes null.
    int *rc = code ? code : &local;
    *rc = STACK_EARG;
    if (!path)
        return nullptr;
    SER *ser = nullptr;
    ORV_CALLOC(ser, 1, SER);
    ORV_ASSERT(ser, nullptr);
    ser->path = stack_copy_text(path);
    // The file is opened only once the path has been copied, so the one test below covers both
    // failures.
    ser->file = ser->path ? orv_file_fopen_regular(path) : nullptr;
    if (!ser->file) {
        orv_log(LOG_ERR, "stack: %s could not be read", path);
        return fail(ser, rc, STACK_EDECODE);
    }

    unsigned char head[STACK_SER_HEADER_BYTES];
    STACK_SER_HEADER h;
    if (fread(head, 1, sizeof head, ser->file) != sizeof head || !stack_ser_parse_header(head, sizeof head, &h)) {
        orv_log(LOG_ERR, "stack: %s is not a SER file", path);
        return fail(ser, rc, STACK_EFRAMES);
    }
    if (!stack_ser_layout_ok(&h)) {
        orv_log(LOG_ERR, "stack: %s: a SER layout not read (colour %d, %dx%d, %d bits, %lld frames)", path, h.colour,
                h.width, h.height, h.bits, (long long)h.frames);
        return fail(ser, rc, STACK_EFRAMES);
    }
    ser->width = (uint32_t)h.width;
    ser->height = (uint32_t)h.height;
    ser->bits = (uint32_t)h.bits;
    ser->bytes = ser->bits <= 8 ? 1 : 2;
    ser->planes = h.colour == 100 || h.colour == 101 ? 3 : 1;
    ser->colour = h.colour;
    // Widened first: the largest layout, 65535 x 65535 with 3 planes of 2 bytes, is far beyond 32
    // bits.
    ser->frame_bytes = (size_t)ser->width * ser->height * ser->planes * ser->bytes;
    ser->demosaic = demosaic >= 0 && demosaic <= 2 ? demosaic : 1;
    memcpy(ser->camera, h.camera, sizeof ser->camera);
    memcpy(ser->telescope, h.telescope, sizeof ser->telescope);
    memcpy(ser->observer, h.observer, sizeof ser->observer);
    ser->capture_time = h.capture_time;

    long long frames = h.frames, held = frames_held(ser->file, ser->frame_bytes);
    // A recording cut short is stacked from its whole frames. When the file holds more than the
    // header says, as with SER's trailing timestamps, the header's count stands.
    if (held < frames) {
        orv_log(LOG_WARNING, "stack: %s says %lld frames and holds %lld", path, frames, held);
        frames = held;
    }
    if (frames < 1 || frames > 100000) {
        orv_log(LOG_ERR, "stack: %s: %lld frames", path, frames);
        return fail(ser, rc, STACK_EFRAMES);
    }

    ORV_CALLOC(ser->buf, ser->frame_bytes, unsigned char);
    if (!ser->buf)
        return fail(ser, rc, STACK_EMEMORY);
    // Set before sniffing, which needs the buffer allocated above and may leave this value as it
    // is.
    ser->big_endian = h.little_endian == 0;
    if (ser->bytes == 2)
        sniff_byte_order(ser, h.little_endian == 0);

    STACK_SOURCE *src = stack_source_new(&ser_backend, (size_t)frames, ser);
    // stack_source_new does not free its data on failure, so the SER still belongs to this
    // function.
    if (!src)
        return fail(ser, rc, STACK_EMEMORY);
    orv_log(LOG_INFO, "stack: %s, %ux%u, %u bits, colour %d, %lld frames", path, ser->width, ser->height, ser->bits,
            ser->colour, frames);
    *rc = STACK_OK;
    return src;
}
