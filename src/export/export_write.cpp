/* Image writers: row encoding into the output colour space, JPEG through
   libjpeg, PNG through libpng, TIFF through our own writer, and WebP, BMP,
   Targa and PCX through Allegro's image add-on. */
#include "export/export_write.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>

#include "export/export_batch.h"
#include "export/export_deflate.h"
#include "export/export_icc.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_output.h"
#include "pipe/st_colorspace.h"

namespace {

/* ---- transfer curves ----

   One table per curve, indexed by the float's exponent and top mantissa
   bits: 1024 steps per octave from 2^-40 to 1 keep the error far below a
   16-bit level even where a pure power curve is steepest, near 0. */

const int CURVE_OCTAVES = 40;
const int CURVE_STEPS = 1024; /* per octave: 10 mantissa bits */
// Bit pattern of the float 2^-40: exponent field 87, mantissa zero. For positive floats the bit
// patterns rise in the same order as the values, so subtracting this base turns a float into a
// distance along the table.
const uint32_t CURVE_BASE = (uint32_t)(127 - CURVE_OCTAVES) << 23;
// The two extra entries are index 40960, which is exactly 1.0, and a copy of it at 40961.
// curve_apply reads entry i + 1 even for v = 1, so without the copy full white would read past the
// end.
const int CURVE_SIZE = CURVE_OCTAVES * CURVE_STEPS + 2;

struct Curve {
    float t[CURVE_SIZE];
};

/* 0 the sRGB curve (sRGB, Display P3), 1 Adobe RGB's power, 2 ProPhoto's. */
double curve_exact(int kind, double v)
{
    if (kind == 1)
        return pow(v, 0.45470694);
    if (kind == 2)
        return pow(v, 1.0 / 1.8);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

// Fills the table for a curve the first time it is asked for and returns the same static storage
// from then on. Rows are encoded on several threads at once, so call_once makes latecomers wait
// until the table is complete; each curve has its own flag, so unused ones cost no time. `kind`
// must be 0, 1 or 2.
const Curve *curve_table(int kind)
{
    static Curve curves[3];
    static std::once_flag once[3];
    std::call_once(once[kind], [kind] {
        Curve &c = curves[kind];
        for (int i = 0; i < CURVE_SIZE - 1; i++) {
            // A shift of 13 leaves the top 10 of the 23 mantissa bits to count steps, and 1024
            // steps carry into the exponent. Entry 1024 is therefore 2^-39, and entry 40960 is 2^0
            // = 1. curve_apply must take the bits apart with the same shift.
            uint32_t bits = CURVE_BASE + ((uint32_t)i << 13);
            float v;
            memcpy(&v, &bits, sizeof v);
            c.t[i] = (float)curve_exact(kind, v);
        }
        c.t[CURVE_SIZE - 1] = c.t[CURVE_SIZE - 2];
    });
    return &curves[kind];
}

// Gamuts 0 and 2 share the sRGB curve, and so does any number not listed here. Gamut and curve
// numbers differ: gamut 3 uses curve 2.
int curve_kind(int gamut)
{
    return gamut == 1 ? 1 : gamut == 3 ? 2 : 0;
}

/* Clamps to 0..1 (NaN to 0), then interpolates inside the octave, where the
   mantissa is linear in the value. */
inline float curve_apply(const float *t, float v)
{
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    // Values below the first entry, zero included, would make the subtraction below wrap round.
    // The line used instead reaches t[0] exactly at 2^-40, so the curve has no jump there.
    if (bits < CURVE_BASE)
        return t[0] * v * 1099511627776.0f; /* 2^40: a straight line from 0 */
    uint32_t d = bits - CURVE_BASE;
    // The upper bits pick the step and the low 13 bits say how far into it the value lies. For v =
    // 0.5, d is 39 << 23, so i is 39936 and f is 0, and the result is that entry itself.
    uint32_t i = d >> 13;
    float f = (float)(d & 8191) * (1.0f / 8192.0f);
    return t[i] + (t[i + 1] - t[i]) * f;
}

// Encodes one row of linear RGB floats into `out`, which needs room for width * 3 samples. T is
// the sample type and SCALE its largest value. Adding 0.5 before the cut to int rounds to nearest,
// and since curve_apply stays within 0..1 the result cannot pass SCALE: 1.0 gives 255.5, cut to
// 255.
template <typename T, int SCALE>
void encode_row(const PIPE_IMAGE *image, const EXPORT_ENCODING *enc, int row, T *out)
{
    const float *p = image->rgb + (size_t)row * image->width * 3;
    const float *t = curve_table(curve_kind(enc->gamut))->t;
    const uint32_t w = image->width;
    // Gamut 0 needs no matrix, so the row is treated as one flat run of samples.
    if (enc->gamut == 0) {
        for (uint32_t i = 0; i < w * 3; i++)
            out[i] = (T)(int)(curve_apply(t, p[i]) * (float)SCALE + 0.5f);
        return;
    }
    // The matrix works on linear values and so comes before the curve. A colour outside the target
    // gamut can give a negative channel or one above 1; curve_apply clamps each channel by itself.
    const float *m = enc->matrix;
    for (uint32_t x = 0; x < w; x++, p += 3, out += 3) {
        const float r = p[0], g = p[1], b = p[2];
        out[0] = (T)(int)(curve_apply(t, m[0] * r + m[1] * g + m[2] * b) * (float)SCALE + 0.5f);
        out[1] = (T)(int)(curve_apply(t, m[3] * r + m[4] * g + m[5] * b) * (float)SCALE + 0.5f);
        out[2] = (T)(int)(curve_apply(t, m[6] * r + m[7] * g + m[8] * b) * (float)SCALE + 0.5f);
    }
}

/* ---- JPEG ---- */

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

/* libjpeg's own handler ends the process; a full disk must only fail the file. */
void jpeg_fail(j_common_ptr c)
{
    JpegError *e = (JpegError *)c->err;
    c->err->format_message(c, e->message);
    // libjpeg requires that error_exit does not return. The jump lands at the setjmp in
    // write_jpeg, which frees its buffers and reports the message stored above.
    longjmp(e->jump, 1);
}

// Takes the place of libjpeg's default, which prints to stderr. It returns normally, so the
// encoding goes on after a warning.
void jpeg_note(j_common_ptr c)
{
    char message[JMSG_LENGTH_MAX];
    c->err->format_message(c, message);
    orv_log(LOG_DEBUG, "export: libjpeg: %s", message);
}

const char XMP_ID[] = "http://ns.adobe.com/xap/1.0/"; /* with its zero: 29 bytes */

// Writes EXIF and XMP as two separate APP1 markers, told apart by the identifier at their start.
// Both are optional: if the buffer cannot be had or a block cannot be built, the picture is
// written without it. Has to run between jpeg_start_compress and the first scanline, where libjpeg
// accepts markers.
void jpeg_metadata(jpeg_compress_struct *c, const EXPORT_META *meta, int gamut)
{
    // Both limits keep a block well within the 65533 bytes one marker can carry. The buffer is
    // sized for the larger, the XMP with its identifier, and is used again for it once the EXIF is
    // written.
    static const size_t EXIF_ROOM = 4096, XMP_ROOM = 24576;
    unsigned char *buf = (unsigned char *)malloc(sizeof XMP_ID + XMP_ROOM);
    if (!buf)
        return;
    size_t n = 0;
    if (export_meta_exif_gamut(meta, gamut, buf, EXIF_ROOM, &n) == 0)
        jpeg_write_marker(c, JPEG_APP0 + 1, buf, (unsigned)n);
    // The terminating zero is part of the identifier, so sizeof is wanted here and not strlen; the
    // packet starts right after it.
    memcpy(buf, XMP_ID, sizeof XMP_ID);
    if (export_meta_xmp(meta, (char *)buf + sizeof XMP_ID, XMP_ROOM, &n) == 0)
        jpeg_write_marker(c, JPEG_APP0 + 1, buf, (unsigned)(sizeof XMP_ID + n));
    free(buf);
}

// Splits the ICC profile over as many APP2 markers as it needs. With no profile, or one that would
// take more than 255 pieces, nothing is written, since the piece count has to fit in one byte.
void jpeg_profile(jpeg_compress_struct *c, const EXPORT_ENCODING *enc)
{
    // A marker holds 65533 bytes of data, and 14 of them go to the header of each piece. A profile
    // of 100000 bytes makes two pieces, of 65519 and 34481 bytes.
    const size_t CHUNK = 65519;
    size_t chunks = (enc->icc_size + CHUNK - 1) / CHUNK;
    if (!enc->icc || chunks == 0 || chunks > 255)
        return;
    unsigned char *buf = (unsigned char *)malloc(CHUNK + 14);
    if (!buf)
        return;
    for (size_t i = 0; i < chunks; i++) {
        size_t at = i * CHUNK;
        size_t n = enc->icc_size - at < CHUNK ? enc->icc_size - at : CHUNK;
        // The header is the name with its zero, 12 bytes, then the piece's number counted from 1,
        // then the number of pieces. Readers use the last two to put the profile together again.
        memcpy(buf, "ICC_PROFILE", 12);
        buf[12] = (unsigned char)(i + 1);
        buf[13] = (unsigned char)chunks;
        memcpy(buf + 14, (const unsigned char *)enc->icc + at, n);
        jpeg_write_marker(c, JPEG_APP0 + 2, buf, (unsigned)(n + 14));
    }
    free(buf);
}

/* Rows are encoded to 8 bits a block at a time on every core, then handed to
   the encoder, which can only take them in order on one thread. */
const uint32_t JPEG_BLOCK_ROWS = 128;

// What the workers share for one block. `rows` holds just the current block, while `first` is the
// image row its first line stands for.
struct JpegBlock {
    const PIPE_IMAGE *image;
    const EXPORT_ENCODING *enc;
    unsigned char *rows;
    uint32_t first;
};

// Encodes a range of rows counted from the start of the block, so `y` alone gives the place in the
// buffer and first + y the row in the image. Ranges do not overlap, so the workers need no lock.
void jpeg_block_rows(uint64_t first, uint64_t last, void *user)
{
    const JpegBlock *b = static_cast<const JpegBlock *>(user);
    const size_t stride = (size_t)b->image->width * 3;
    for (uint64_t y = first; y < last; y++)
        encode_row_8(b->image, b->enc, (int)(b->first + y), b->rows + y * stride);
}

// Encodes the whole picture into `file`, which stays open for the caller to flush and close.
// libjpeg errors come back through the setjmp below, so any call into the library may end there.
int write_jpeg(const PIPE_IMAGE *image, FILE *file, const char *path, const EXPORT_SETTINGS *s,
               const EXPORT_META *meta, const EXPORT_ENCODING *enc)
{
    const size_t stride = (size_t)image->width * 3;
    unsigned char *row = nullptr;
    ORV_CALLOC(row, stride * std::min(image->height, JPEG_BLOCK_ROWS), unsigned char);
    if (!row)
        return EXPORT_ENOMEM;
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.output_message = jpeg_note;
    // Set before jpeg_create_compress, because that call can already fail. `row` got its value
    // before setjmp and is not changed afterwards, which is what keeps it valid to free after the
    // jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(row);
        orv_log(LOG_ERR, "cannot write %s, is the disk full?", path);
        orv_log(LOG_DEBUG, "export: libjpeg: %s", err.message);
        return EXPORT_EWRITE;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = image->width;
    c.image_height = image->height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Picks its defaults from in_color_space, so that must be set first. It also resets quality,
    // sampling and coding, so the settings below have to follow it.
    jpeg_set_defaults(&c);
    int q = s->quality < 1 ? 1 : s->quality > 100 ? 100 : s->quality;
    jpeg_set_quality(&c, q, TRUE);
    // The sampling factors of the first component, luma, against 1x1 for the other two decide the
    // chroma resolution: 2x1 halves it across (4:2:2), 1x1 keeps it whole (4:4:4). Any other
    // setting leaves libjpeg's default of 2x2 (4:2:0).
    if (s->jpeg_chroma == 1) {
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
    } else if (s->jpeg_chroma == 2) {
        c.comp_info[0].h_samp_factor = 1;
        c.comp_info[0].v_samp_factor = 1;
    }
    if (s->jpeg_coding == 1)
        c.optimize_coding = TRUE;
    else if (s->jpeg_coding == 2)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (meta)
        jpeg_metadata(&c, meta, enc->gamut);
    jpeg_profile(&c, enc);
    JpegBlock block{image, enc, row, 0};
    for (uint32_t y = 0; y < image->height; y += JPEG_BLOCK_ROWS) {
        // The last block may be short: an image 300 rows high goes through as 128, 128 and 44.
        const uint32_t n = std::min(JPEG_BLOCK_ROWS, image->height - y);
        block.first = y;
        // The block must be complete before the loop below reads it, and the next turn overwrites
        // the same buffer.
        orv_parallel_for(0, n, 8, jpeg_block_rows, &block);
        for (uint32_t i = 0; i < n; i++) {
            JSAMPROW rows[1] = {row + i * stride};
            jpeg_write_scanlines(&c, rows, 1);
        }
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(row);
    return EXPORT_OK;
}

/* ---- PNG ---- */

void png_fail(png_structp png, png_const_charp message)
{
    orv_log(LOG_DEBUG, "export: libpng: %s", message);
    // libpng does not allow its error handler to return. This goes back to the setjmp in
    // write_png.
    png_longjmp(png, 1);
}

void png_note(png_structp, png_const_charp message)
{
    orv_log(LOG_DEBUG, "export: libpng: %s", message);
}

bool ascii(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p >= 0x80)
            return false;
    return true;
}

/* tEXt is Latin-1: a text beyond ASCII goes in an uncompressed iTXt, which
   is UTF-8, under the same keyword. */
void png_add_text(png_text *list, int *n, const char *key, const char *text)
{
    if (!text[0])
        return;
    png_text &t = list[(*n)++];
    memset(&t, 0, sizeof t);
    t.key = (png_charp)key;
    t.text = (png_charp)text;
    t.text_length = strlen(text);
    t.compression = ascii(text) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    // For iTXt libpng has a length field of its own, so the length moves there and text_length
    // stays zero.
    if (t.compression == PNG_ITXT_COMPRESSION_NONE) {
        t.itxt_length = t.text_length;
        t.text_length = 0;
    }
}

/* The keywords flat, as the XMP's dc:subject has them: every level of a
   hierarchy once, joined by ", ". The list is on the heap, away from the
   worker's stack. */
void png_keywords(const METADATA *m, char *out, size_t size)
{
    out[0] = '\0';
    const int MAX = METADATA_MAX_KEYWORDS * 4;
    char (*list)[METADATA_KEYWORD_SIZE] = new (std::nothrow) char[MAX][METADATA_KEYWORD_SIZE];
    if (!list)
        return;
    size_t len = 0;
    for (int i = 0, n = metadata_flat_keywords(m, list, MAX); i < n; i++) {
        // Room for the separator, except before the first keyword, and for the text. The loop
        // stops at the first keyword that does not fit with its ending zero, so the list is cut
        // between keywords and not inside one or in the middle of a UTF-8 character.
        const size_t need = (i ? 2 : 0) + strlen(list[i]);
        if (len + need + 1 > size)
            break;
        len += (size_t)snprintf(out + len, size - len, "%s%s", i ? ", " : "", list[i]);
    }
    delete[] list;
}

/* The rows as the image data of the PNG: each encoded (16-bit samples
   big-endian) and filtered the way libpng chooses by default, the filter of
   the least sum of absolute byte values read as signed. */
struct PngRows {
    const PIPE_IMAGE *image;
    const EXPORT_ENCODING *enc;
    int depth;
    size_t samples_bytes;
    FILE *file;
};

void png_encode(const PngRows *p, uint32_t y, unsigned char *out)
{
    if (p->depth == 8) {
        encode_row_8(p->image, p->enc, (int)y, out);
        return;
    }
    unsigned short *s = (unsigned short *)out;
    encode_row_16(p->image, p->enc, (int)y, s);
    // Swaps in place: each sample is read whole before its two bytes are overwritten. Splitting by
    // shifts gives big-endian order whatever the machine's own order is.
    for (size_t i = 0; i < p->samples_bytes / 2; i++) {
        const unsigned short v = s[i];
        out[2 * i] = (unsigned char)(v >> 8);
        out[2 * i + 1] = (unsigned char)v;
    }
}

template <int KIND>
inline int png_predict(int a, int b, int c)
{
    if constexpr (KIND == 1)
        return a;
    else if constexpr (KIND == 2)
        return b;
    else if constexpr (KIND == 3)
        return (a + b) >> 1;
    else if constexpr (KIND == 4) {
        // Paeth: the neighbour closest to a + b - c wins, with the distances simplified. For a =
        // 10, b = 20, c = 12 they are 8, 2 and 6, so `b` is taken. Ties must go to a, then b, then
        // c, since a decoder repeats this choice to undo the filter.
        const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    return 0;
}

/* The row filtered into `out` and its sum, or SIZE_MAX as soon as the sum
   passes `limit` (the row is then of no use). The first pixel has no left
   neighbour; the rest runs without a test. */
template <int KIND>
size_t png_filter(const unsigned char *__restrict cur, const unsigned char *__restrict prev, size_t n, size_t bpp,
                  size_t limit, unsigned char *__restrict out)
{
    out[0] = (unsigned char)KIND;
    unsigned char *o = out + 1;
    size_t sum = 0;
    const size_t head = std::min(n, bpp);
    for (size_t i = 0; i < head; i++) {
        const unsigned char v = (unsigned char)(cur[i] - png_predict<KIND>(0, prev[i], 0));
        o[i] = v;
        // The cost of a byte is its distance from zero as a signed value: 250 stands for -6 and
        // adds 6.
        sum += v < 128 ? v : 256u - v;
    }
    // The limit is tested once per 1024 bytes, which leaves the inner loop plain arithmetic while
    // a hopeless row is still dropped early.
    const size_t PIECE = 1024;
    for (size_t start = head; start < n; start += PIECE) {
        const size_t end = std::min(n, start + PIECE);
        for (size_t i = start; i < end; i++) {
            const unsigned char v = (unsigned char)(cur[i] - png_predict<KIND>(cur[i - bpp], prev[i], prev[i - bpp]));
            o[i] = v;
            sum += v < 128 ? v : 256u - v;
        }
        if (sum > limit)
            return SIZE_MAX;
    }
    return sum;
}

/* Scratch: the row before, this row, the best filtered row, a candidate. */
const unsigned char *png_row(void *user, uint32_t y, int fresh, unsigned char *scratch)
{
    const PngRows *p = (const PngRows *)user;
    const size_t n = p->samples_bytes, bpp = (size_t)p->depth / 8 * 3;
    // The first two parts take n bytes each and the last two n + 1, for the filter byte: 4 * n + 2
    // together, the scratch size write_png asks for.
    unsigned char *prev = scratch, *cur = scratch + n, *best = scratch + 2 * n, *cand = scratch + 3 * n + 1;
    // A fresh scratch has no earlier row, so the row above is encoded again just to predict from
    // it. Above row 0 PNG defines a row of zeros.
    if (fresh && y > 0)
        png_encode(p, y - 1, prev);
    else if (fresh)
        memset(prev, 0, n);
    png_encode(p, y, cur);
    size_t least = png_filter<0>(cur, prev, n, bpp, SIZE_MAX, best);
    size_t (*const others[4])(const unsigned char *, const unsigned char *, size_t, size_t, size_t,
                              unsigned char *) = {png_filter<1>, png_filter<2>, png_filter<3>, png_filter<4>};
    // Each filter gets the best sum so far as its limit. A candidate must be strictly smaller to
    // win, so on a tie the lower filter number stays. Swapping the pointers keeps the winner and
    // frees the other buffer for the next try.
    for (auto filter : others) {
        const size_t sum = filter(cur, prev, n, bpp, least, cand);
        if (sum < least) {
            least = sum;
            std::swap(best, cand);
        }
    }
    // The unfiltered row is what the next one is predicted from, so `cur` is kept and not `best`.
    memcpy(prev, cur, n);
    return best;
}

// Most significant byte first, as PNG wants its lengths and checksums: 13 becomes 0, 0, 0, 13.
void put_be32(unsigned char *p, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        p[k] = (unsigned char)(v >> (24 - 8 * k));
}

// Writes one chunk: length, type, data, checksum. The checksum covers type and data but not the
// length. Returns nonzero on success.
int png_chunk(FILE *f, const char *type, const unsigned char *data, size_t n)
{
    unsigned char head[8], tail[4];
    put_be32(head, (uint32_t)n);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    // zlib's crc32 returns its starting value when given a null pointer, which would throw away
    // the sum over the type. An empty chunk such as IEND passes null, so the call is skipped.
    if (n)
        crc = crc32(crc, data, (uInt)n);
    put_be32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (n == 0 || fwrite(data, 1, n, f) == n) && fwrite(tail, 1, 4, f) == 4;
}

// Each run of deflated bytes becomes an IDAT chunk of its own. A decoder joins consecutive IDATs
// into one stream, so the runs may be cut anywhere but must arrive in order.
int png_idat(void *user, const unsigned char *bytes, size_t n)
{
    return png_chunk(((PngRows *)user)->file, "IDAT", bytes, n);
}

/* libpng writes the header and the texts; the image data, deflated on every
   core, and the end go in after them as chunks of our own. */
int write_png(const PIPE_IMAGE *image, FILE *file, const char *path, int depth, const EXPORT_SETTINGS *s,
              const EXPORT_META *meta, const EXPORT_ENCODING *enc)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_note);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, &info);
        return EXPORT_ENOMEM;
    }
    // Collected before the setjmp below, so no libpng jump can pass over the heap list inside
    // png_keywords.
    char keywords[4096];
    if (meta)
        png_keywords(&meta->metadata, keywords, sizeof keywords);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        orv_log(LOG_ERR, "libpng failed writing %s", path);
        return EXPORT_EWRITE;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image->width, image->height, depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s->png_level != 6)
        png_set_compression_level(png, s->png_level);
    if (meta) {
        const METADATA *m = &meta->metadata;
        png_text text[5];
        int n = 0;
        png_add_text(text, &n, "Title", m->title);
        png_add_text(text, &n, "Description", m->caption);
        png_add_text(text, &n, "Author", m->artist);
        png_add_text(text, &n, "Copyright", m->copyright);
        png_add_text(text, &n, "Keywords", keywords);
        if (n > 0)
            png_set_text(png, info, text, n);
    }
    // Only a gamut other than 0 comes with a profile here; see write_image.
    if (enc->icc)
        png_set_iCCP(png, info, st_colorspace_gamut_name(enc->gamut), PNG_COMPRESSION_TYPE_BASE,
                     (png_const_bytep)enc->icc, (png_uint_32)enc->icc_size);
    // Puts the signature and all the chunks set above into the file. libpng is then finished with
    // and its jump buffer gone, so failures from here on arrive as return codes. The file position
    // is right after the header chunks, where the image data belongs.
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);

    // For a 16-bit image 100 pixels wide this is 600: a filtered row is then 601 bytes and the
    // scratch 2402.
    const size_t samples_bytes = (size_t)image->width * 3 * (size_t)(depth / 8);
    PngRows rows = {image, enc, depth, samples_bytes, file};
    /* libpng's own defaults for filtered rows: level 6 and Z_FILTERED. */
    EXPORT_DEFLATE job = {image->height, samples_bytes + 1, 4 * samples_bytes + 2,
                          s->png_level == 6 ? Z_DEFAULT_COMPRESSION : s->png_level, Z_FILTERED, png_row, png_idat,
                          &rows};
    const int rc = export_deflate_rows(&job);
    if (rc == EXPORT_DEFLATE_ENOMEM)
        return EXPORT_ENOMEM;
    if (rc != EXPORT_DEFLATE_OK || !png_chunk(file, "IEND", nullptr, 0)) {
        orv_log(LOG_ERR, "libpng failed writing %s", path);
        return EXPORT_EWRITE;
    }
    return EXPORT_OK;
}

/* ---- Allegro formats ---- */

/* The WebP quality lives in Allegro's one system configuration, which every
   thread shares: one lock across setting it, saving and putting it back, and
   around every save, since the savers read that configuration. */
std::mutex allegro_save_lock;

// Returns a locked-and-filled, then unlocked bitmap that the caller must destroy, or null with
// `code` set. On success `code` is left as it was.
ALLEGRO_BITMAP *allegro_bitmap(const PIPE_IMAGE *image, const EXPORT_ENCODING *enc, const char *path, int *code)
{
    unsigned char *row = nullptr;
    ORV_CALLOC(row, (size_t)image->width * 3, unsigned char);
    if (!row) {
        *code = EXPORT_ENOMEM;
        return nullptr;
    }
    ALLEGRO_BITMAP *bmp = nullptr;
    // Bitmap creation needs Allegro's system to be up; without it `bmp` stays null and takes the
    // error path below. The flags and format for new bitmaps are settings of the thread, so they
    // are put back right after use.
    if (al_is_system_installed()) {
        /* Held in the layout it is filled and saved in, so neither lock
           converts the whole picture through a buffer of its own. */
        int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        bmp = al_create_bitmap((int)image->width, (int)image->height);
        al_set_new_bitmap_flags(flags);
        al_set_new_bitmap_format(format);
    }
    if (!bmp) {
        orv_log(LOG_ERR, "cannot make a %ux%u bitmap to write %s", image->width, image->height, path);
        free(row);
        *code = EXPORT_ENOMEM;
        return nullptr;
    }
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) {
        orv_log(LOG_ERR, "cannot lock the bitmap to write %s", path);
        al_destroy_bitmap(bmp);
        free(row);
        *code = EXPORT_ENOMEM;
        return nullptr;
    }
    for (uint32_t y = 0; y < image->height; y++) {
        encode_row_8(image, enc, (int)y, row);
        // Allegro's pitch may be negative, for a bitmap stored bottom up, so the offset is
        // computed signed.
        unsigned char *d = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (uint32_t x = 0; x < image->width; x++) {
            // The little-endian ABGR layout is red, green, blue, alpha in memory, so samples go
            // over in order and alpha is set to opaque.
            d[4 * x] = row[3 * x];
            d[4 * x + 1] = row[3 * x + 1];
            d[4 * x + 2] = row[3 * x + 2];
            d[4 * x + 3] = 255;
        }
    }
    al_unlock_bitmap(bmp);
    free(row);
    return bmp;
}

/* Saves into the descriptor and closes it, synced; an export result code. */
int write_allegro(const PIPE_IMAGE *image, int fd, const char *path, const EXPORT_SETTINGS *s,
                  const EXPORT_ENCODING *enc)
{
    int code = EXPORT_OK;
    // Filled before the lock is taken, so other exports are not held up by the encoding of this
    // one.
    ALLEGRO_BITMAP *bmp = allegro_bitmap(image, enc, path, &code);
    if (!bmp) {
        close(fd);
        return code;
    }
    const char *ext = export_format_extension(s->format);
    bool webp = s->format == EXPORT_WEBP;
    bool saved = false;
    {
        std::lock_guard<std::mutex> hold(allegro_save_lock);
        // Checked under the lock, so two exports starting together do not both set the add-on up.
        if (!al_is_image_addon_initialized())
            al_init_image_addon();
        ALLEGRO_CONFIG *config = webp ? al_get_system_config() : nullptr;
        char before[16] = "";
        bool had = false;
        if (config) {
            // The returned string belongs to the configuration and may go away when the key is
            // set, so it is copied first. `had` tells a missing key from an empty one.
            const char *v = al_get_config_value(config, "image", "webp_quality_level");
            if (v) {
                had = true;
                snprintf(before, sizeof before, "%s", v);
            }
            char level[16];
            // A quality of 99 is passed as "99"; 100 and above ask for lossless.
            if (s->quality < 100)
                snprintf(level, sizeof level, "%d", s->quality);
            else
                snprintf(level, sizeof level, "lossless");
            al_set_config_value(config, "image", "webp_quality_level", level);
        }
        // Once this succeeds the Allegro file owns the descriptor and al_fclose closes it. If it
        // fails the descriptor is still ours to close.
        ALLEGRO_FILE *f = al_fopen_fd(fd, "wb");
        if (!f) {
            close(fd);
            orv_log(LOG_ERR, "cannot open %s for writing", path);
            code = EXPORT_EWRITE;
        } else {
            saved = al_save_bitmap_f(f, ext, bmp);
            // The sync reaches the disk through Allegro's own buffer first.
            if (saved && (!al_fflush(f) || fsync(fd) != 0))
                saved = false;
            if (!al_fclose(f)) {
                orv_log(LOG_ERR, "cannot close %s, is the disk full?", path);
                saved = false;
            }
        }
        if (config) {
            if (had)
                al_set_config_value(config, "image", "webp_quality_level", before);
            else
                al_remove_config_key(config, "image", "webp_quality_level");
        }
    }
    al_destroy_bitmap(bmp);
    // Set only when the file could not be opened, which has been logged already.
    if (code != EXPORT_OK)
        return code;
    if (!saved) {
        orv_log(LOG_ERR, "Allegro could not write %s as %s", path, ext);
        return EXPORT_EWRITE;
    }
    return EXPORT_OK;
}

/* ---- dispatch and naming ---- */

/* Flushes, syncs and closes a stdio file; false when any step fails. */
bool finish_file(FILE *f, const char *path, bool ok)
{
    if (ok && (fflush(f) != 0 || fsync(fileno(f)) != 0)) {
        orv_log(LOG_ERR, "cannot write %s, is the disk full?", path);
        ok = false;
    }
    if (fclose(f) != 0 && ok) {
        orv_log(LOG_ERR, "cannot close %s, is the disk full?", path);
        ok = false;
    }
    return ok;
}

/* Writes the file into the open temporary; the descriptor is closed on
   every path. */
int write_into(const PIPE_IMAGE *image, int fd, const char *path, const EXPORT_SETTINGS *s, const EXPORT_META *meta,
               const EXPORT_ENCODING *enc, int depth)
{
    int format = s->format;
    // Relies on the Allegro formats standing together in the enum, from EXPORT_WEBP to EXPORT_PCX.
    if (format >= EXPORT_WEBP && format <= EXPORT_PCX)
        return write_allegro(image, fd, path, s, enc);
    // From here the stream owns the descriptor, and finish_file closes both. Data has to be synced
    // before write_image renames the temporary, so that the final name does not appear ahead of
    // its contents.
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        orv_log(LOG_ERR, "cannot open %s for writing", path);
        return EXPORT_EWRITE;
    }
    int code;
    if (format == EXPORT_PNG)
        code = write_png(image, f, path, depth == 16 ? 16 : 8, s, meta, enc);
    else if (format == EXPORT_TIFF)
        code = write_tiff(image, f, path, depth, s->tiff_deflate, s->tiff_predictor, meta, enc);
    else
        code = write_jpeg(image, f, path, s, meta, enc);
    // A failed close turns success into a write error, but an earlier code is kept because it says
    // more.
    if (!finish_file(f, path, code == EXPORT_OK) && code == EXPORT_OK)
        code = EXPORT_EWRITE;
    return code;
}

/* Where a finished temporary goes when its name is taken: the path
   builder's next name, when the caller named the file through it. */
struct Namer {
    const EXPORT_SETTINGS *settings;
    const EXPORT_NAME_INFO *info;
    int taken;
};

// Moves the finished temporary to its final name. `path` is changed in place when another name has
// to be used, which is how the caller learns where the file went. On failure the temporary is left
// for write_image to remove.
int name_file(const char *tmp, char *path, size_t size, const EXPORT_SETTINGS *s, Namer *namer)
{
    if (s->overwrite && s->batch == 0) {
        if (rename(tmp, path) == 0)
            return EXPORT_OK;
        orv_log(LOG_ERR, "cannot name %s: %s", path, strerror(errno));
        return EXPORT_EWRITE;
    }
    for (;;) {
        // A batch replaces what was there before it, never its own files.
        if (export_batch_rename(s->batch, tmp, path, s->overwrite) == 0)
            return EXPORT_OK;
        // Only a taken name is worth another try, and only when a Namer can supply one. With a
        // path fixed by the caller it is an error.
        if (errno != EEXIST || !namer) {
            orv_log(LOG_ERR, "cannot name %s: %s", path, strerror(errno));
            return EXPORT_EWRITE;
        }
        // Taken while this file was written: the builder's next free name.
        char next[EXPORT_FOLDER_SIZE];
        // The search starts one past the number found last. If `taken` is 3 it asks from 4 on, so
        // the name that has just failed is not offered again.
        int code = export_target_path_from(s, namer->info, namer->taken + 1, next, sizeof next, &namer->taken);
        if (code != EXPORT_OK)
            return code;
        // A name too long for the caller's buffer is refused, since a cut one would be a different
        // file.
        if (strlen(next) >= size)
            return EXPORT_EARG;
        snprintf(path, size, "%s", next);
    }
}

// Writes to a temporary and renames it once it is complete, so a failed export leaves no
// half-written file under the final name. `namer` may be null, and then `path` is used as given.
int write_image(const PIPE_IMAGE *image, char *path, size_t size, const EXPORT_SETTINGS *s, const EXPORT_META *meta,
                Namer *namer)
{
    if (!image || !image->rgb || image->width == 0 || image->height == 0 || !path || !s)
        return EXPORT_EARG;
    // 32 bits exist for TIFF alone: asked of a PNG, they become 8 and not 16.
    int depth = s->bit_depth == 16 ? 16 : (s->bit_depth == 32 && s->format == EXPORT_TIFF) ? 32 : 8;
    EXPORT_ENCODING enc;
    // Zeroing leaves the profile null for gamut 0, so the writers embed none and the free calls
    // below do nothing.
    memset(&enc, 0, sizeof enc);
    enc.gamut = export_effective_gamut(s);
    st_colorspace_gamut_matrix(enc.gamut, enc.matrix);
    if (enc.gamut != 0 && export_gamut_icc(enc.gamut, &enc.icc, &enc.icc_size) != 0)
        return EXPORT_EPIPE;
    char *tmp = nullptr;
    int fd = orv_file_create_temp(path, ".part", 0666, &tmp);
    if (fd < 0) {
        orv_log(LOG_ERR, "cannot open %s for writing", path);
        free(enc.icc);
        return EXPORT_EWRITE;
    }
    int code = write_into(image, fd, path, s, meta, &enc, depth);
    if (code == EXPORT_OK)
        code = name_file(tmp, path, size, s, namer);
    if (code != EXPORT_OK)
        unlink(tmp);
    free(tmp);
    free(enc.icc);
    return code;
}

} // namespace

extern "C" int export_gamut_available(int gamut)
{
    return gamut >= 0 && gamut <= 3;
}

// The gamut really used: formats other than JPEG, PNG and TIFF are written here without a profile,
// so they fall back to 0. A WebP with gamut 3 set is encoded as sRGB. Null settings and numbers
// out of range give 0 as well.
extern "C" int export_effective_gamut(const EXPORT_SETTINGS *s)
{
    if (!s || (s->format != EXPORT_JPEG && s->format != EXPORT_PNG && s->format != EXPORT_TIFF))
        return 0;
    return s->gamut >= 1 && s->gamut <= 3 ? s->gamut : 0;
}

extern "C" void encode_row_8(const PIPE_IMAGE *image, const EXPORT_ENCODING *enc, int row, unsigned char *out)
{
    encode_row<unsigned char, 255>(image, enc, row, out);
}

// Samples come out in the machine's own byte order; png_encode turns them round for PNG.
extern "C" void encode_row_16(const PIPE_IMAGE *image, const EXPORT_ENCODING *enc, int row, unsigned short *out)
{
    encode_row<unsigned short, 65535>(image, enc, row, out);
}

extern "C" int export_write_image(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
                                  const EXPORT_META *meta)
{
    if (!path)
        return EXPORT_EARG;
    // write_image takes a path it may change, so the caller's constant one is copied. With no
    // Namer the copy keeps its value, and a name that is taken fails unless the settings allow
    // overwriting.
    char target[EXPORT_FOLDER_SIZE + EXPORT_NAME_SIZE];
    if (strlen(path) >= sizeof target)
        return EXPORT_EARG;
    snprintf(target, sizeof target, "%s", path);
    return write_image(image, target, sizeof target, settings, meta, nullptr);
}

// Builds the name from the settings and `info`, and returns it in `path`. The name may change
// while the image is written, so `path` is to be read after a successful return and not before.
extern "C" int export_write_image_named(const PIPE_IMAGE *image, const EXPORT_SETTINGS *settings,
                                        const EXPORT_META *meta, const EXPORT_NAME_INFO *info, char *path,
                                        size_t size)
{
    if (!image || !settings || !info || !path || size == 0)
        return EXPORT_EARG;
    Namer namer{settings, info, 0};
    // The first search starts at 0 and stores the number it settled on in `taken`, where name_file
    // goes on if another file gets that name first.
    int code = export_target_path_from(settings, info, 0, path, size, &namer.taken);
    if (code != EXPORT_OK)
        return code;
    return write_image(image, path, size, settings, meta, &namer);
}
