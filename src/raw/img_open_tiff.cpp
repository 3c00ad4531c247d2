/* The program's own reader of baseline strip TIFF pictures: first directory
   read straight from the file, one strip in memory at a time. Every offset,
   count and size from the file is checked against the file's length and
   against overflow before it is used. */
#include "raw/img_open.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "orv_log.h"

namespace {

// Turns a strip TIFF into float RGB in a fixed order: directory, supported features, layout,
// extents, allocation, pixels. A Reader carries the directory and the sizes derived from it;
// check_layout fills the row and strip sizes that check_extents and read_pixels depend on, so the
// order of the checks matters. For each strip read_pixels decompresses, undoes the predictor row
// by row and converts to floats. Helpers return numeric codes with the values of the IMG_ERR
// codes. Integer samples are decoded as sRGB while floats pass through unchanged, which the caller
// learns from float_samples.
constexpr uint32_t all_rows = 0xFFFFFFFFu;

/* Refusals are reported under the reader's own name, whichever helper finds them. */
#define tiff_refuse(...) _orv_log(LOG_ERR, __FILE__, "read_tiff", __LINE__, __VA_ARGS__)

// The bytes 01 02 give 0x0201 = 513 in little-endian order and 0x0102 = 258 in big-endian order.
uint16_t get16(const uint8_t *p, int little)
{
    return little ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[0] << 8 | p[1]);
}

// Each shifted byte is widened to uint32_t first; as a plain int, a byte of 0x80 or more shifted
// by 24 would run into the sign bit.
uint32_t get32(const uint8_t *p, int little)
{
    return little ? (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24
                  : (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// An offset above INT64_MAX would turn negative as an off_t, so it is refused before the cast.
bool seek_to(FILE *f, uint64_t offset)
{
    return offset <= (uint64_t)INT64_MAX && fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

// A short read counts as a failure. The call moves the file position, so readers here pass an
// absolute offset and do not continue from where the last read ended.
bool read_at(FILE *f, uint64_t offset, void *buf, size_t len)
{
    return seek_to(f, offset) && fread(buf, 1, len, f) == len;
}

/* Length of the file, or -1 when it cannot be told. */
int64_t file_length(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    off_t end = ftello(f);
    return end < 0 ? -1 : (int64_t)end;
}

// Type 3 is SHORT and type 4 is LONG. The 0 for other types is the signal by which callers ignore
// the entry's value.
unsigned value_size(uint16_t type)
{
    return type == 3 ? 2 : type == 4 ? 4 : 0;
}

/* The index-th value of a SHORT or LONG entry (12 raw bytes); 0 for another
   type, an index past the count or a failed read. */
uint32_t tiff_value(const uint8_t *entry, int little, FILE *f, uint32_t index)
{
    uint16_t type = get16(entry + 2, little);
    uint32_t count = get32(entry + 4, little);
    unsigned size = value_size(type);
    if (!size || index >= count)
        return 0;
    const uint8_t *p = entry + 8;
    uint8_t buf[4];
    // Values of up to 4 bytes sit in the entry itself, longer lists at the offset stored there.
    // Two SHORTs fit, with index 1 at entry + 10; three take 6 bytes, so index 2 is read from
    // offset + 4.
    if ((uint64_t)count * size > 4) {
        uint64_t at = (uint64_t)get32(entry + 8, little) + (uint64_t)index * size;
        if (!read_at(f, at, buf, size))
            return 0;
        p = buf;
    } else {
        p += (size_t)index * size;
    }
    return size == 2 ? get16(p, little) : get32(p, little);
}

/* StripOffsets or StripByteCounts. Values outside the entry are read as one
   block, which must lie inside the file: a huge count in a small file is
   refused before anything is allocated. */
int read_array(const uint8_t *entry, int little, FILE *f, int64_t length, uint64_t **out,
               uint32_t *n, const char *name)
{
    uint16_t type = get16(entry + 2, little);
    uint32_t count = get32(entry + 4, little);
    unsigned size = value_size(type);
    free(*out); /* a repeated tag replaces the earlier one */
    *out = NULL;
    *n = 0;
    if (!size || count == 0)
        return 0; /* no usable values: as if absent */
    // Computed in 64 bits, since a 32-bit count times 4 can exceed 32 bits.
    uint64_t bytes = (uint64_t)count * size;
    std::vector<uint8_t> block;
    const uint8_t *src = entry + 8;
    if (bytes > 4) {
        uint64_t at = get32(entry + 8, little);
        // Compared by subtraction after at is known to be within the file, so at + bytes is not
        // formed and cannot overflow. An unknown length is refused as well.
        if (length < 0 || at > (uint64_t)length || bytes > (uint64_t)length - at)
            return 3;
        block.resize((size_t)bytes);
        if (!read_at(f, at, block.data(), (size_t)bytes))
            return 2;
        src = block.data();
    }
    // SHORT and LONG lists both become 64-bit values, so later code need not know which type the
    // file used. The caller owns the array through *out.
    uint64_t *values = (uint64_t *)calloc(count, sizeof(uint64_t));
    if (!values) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", name,
                (size_t)count, "unsigned long", "malloc error", __LINE__, __FILE__);
        return 5;
    }
    for (uint32_t i = 0; i < count; i++)
        values[i] = size == 2 ? get16(src + (size_t)i * 2, little) : get32(src + (size_t)i * 4, little);
    *out = values;
    *n = count;
    return 0;
}

// A header byte n of 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the next byte 1 - n
// times, and -128 is skipped. FE AA 01 10 20 has n = -2, then n = 1, and gives AA AA AA 10 20.
int decode_packbits(const uint8_t *in, size_t in_len, uint8_t *out, size_t expected)
{
    size_t i = 0, o = 0;
    while (i < in_len && o < expected) {
        int n = (int8_t)in[i++];
        if (n >= 0) {
            size_t run = (size_t)n + 1;
            // A run that overshoots the input or the output ends the loop with too few bytes
            // written, which the final comparison reports as failure.
            if (run > in_len - i || run > expected - o)
                break;
            memcpy(out + o, in + i, run);
            i += run;
            o += run;
        } else if (n != -128) {
            size_t run = (size_t)(1 - n);
            if (i >= in_len || run > expected - o)
                break;
            memset(out + o, in[i++], run);
            o += run;
        }
    }
    return o == expected;
}

int decode_deflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t expected)
{
    uLongf out_len = (uLongf)expected;
    // uLong can be narrower than size_t, so lengths that do not survive the conversion are refused
    // instead of being cut.
    if ((size_t)out_len != expected || (uLong)in_len != in_len)
        return 0;
    // On success zlib sets out_len to the bytes produced; a stream that ends with fewer than
    // expected is a failure too.
    return uncompress(out, &out_len, in, (uLong)in_len) == Z_OK && out_len == expected;
}

// Samples are stored as differences from the same channel of the pixel to the left. Going left to
// right in place adds an already restored value: RGB bytes 10 20 30 5 5 5 become 10 20 30 15 25
// 35. Sums wrap at the sample size, as the encoding requires.
void unpredict_int(uint8_t *row, size_t row_len, uint32_t samples, uint32_t bits, int little)
{
    if (bits == 8) {
        for (size_t i = samples; i < row_len; i++)
            row[i] = (uint8_t)(row[i] + row[i - samples]);
        return;
    }
    size_t stride = (size_t)samples * 2;
    // Whole 16-bit values are added, so a carry passes between the bytes: 0x00FF plus a difference
    // of 0x0001 gives 0x0100. The result goes back in the file's byte order, which convert_row
    // expects.
    for (size_t i = stride; i + 1 < row_len; i += 2) {
        uint16_t prev = get16(row + i - stride, little);
        uint16_t cur = (uint16_t)(get16(row + i, little) + prev);
        row[i] = little ? (uint8_t)cur : (uint8_t)(cur >> 8);
        row[i + 1] = little ? (uint8_t)(cur >> 8) : (uint8_t)cur;
    }
}

/* Floating-point predictor: byte differences, then four byte planes (most
   significant first, whatever the file's byte order) put back together as
   floats in the file's byte order. */
void unpredict_float(uint8_t *row, uint8_t *tmp, size_t row_len, uint32_t samples, int little)
{
    // The differences are between bytes spaced by the sample count, not by the pixel size, and
    // must be undone before the planes are taken apart.
    for (size_t i = samples; i < row_len; i++)
        row[i] = (uint8_t)(row[i] + row[i - samples]);
    size_t count = row_len / 4;
    memcpy(tmp, row, row_len);
    // With two floats in a row, count is 2 and float 1 collects tmp[1], tmp[3], tmp[5] and tmp[7],
    // most significant first. For a little-endian file they are stored in reverse.
    for (size_t j = 0; j < count; j++)
        for (size_t b = 0; b < 4; b++)
            row[j * 4 + (little ? 3 - b : b)] = tmp[b * count + j];
}

// The state passed between the steps of one read. The file belongs to the caller; the arrays in
// info are released by read_tiff.
struct Reader {
    FILE *file;
    const char *path;
    TIFF_INFO info;
    int little;
    int64_t length;
    // Bytes of one decoded row, padding-free, set by check_layout.
    uint64_t row_len;
    // The file's RowsPerStrip limited to the picture height; use this one rather than the raw
    // value in info.
    uint32_t rows_per_strip;
    uint64_t strip_len; /* bytes of the strip buffer */
    // Points into a vector local to read_pixels, so it is valid while that function runs. It stays
    // NULL for 32-bit samples, which need no table.
    const float *lut; /* integer sample -> linear value */
};

float float_at(const uint8_t *p, int little)
{
    uint32_t bits = get32(p, little);
    float v;
    // Copying the bits avoids reading the value through a pointer of another type.
    memcpy(&v, &bits, 4);
    return v;
}

// Writes three floats a pixel. One or two samples are grey, repeated into the three channels; with
// three or four the first three are RGB. An extra sample is stepped over by the row stride and not
// read.
void convert_row(const Reader &r, const uint8_t *row, float *out)
{
    const uint32_t width = r.info.width;
    const uint32_t samples = r.info.samples;
    const bool grey = samples < 3;
    if (r.info.bits == 32) {
        for (uint32_t x = 0; x < width; x++, row += (size_t)samples * 4, out += 3) {
            float s1 = float_at(row, r.little);
            out[0] = s1;
            out[1] = grey ? s1 : float_at(row + 4, r.little);
            out[2] = grey ? s1 : float_at(row + 8, r.little);
        }
    } else if (r.info.bits == 16) {
        for (uint32_t x = 0; x < width; x++, row += (size_t)samples * 2, out += 3) {
            float s1 = r.lut[get16(row, r.little)];
            out[0] = s1;
            out[1] = grey ? s1 : r.lut[get16(row + 2, r.little)];
            out[2] = grey ? s1 : r.lut[get16(row + 4, r.little)];
        }
    } else {
        for (uint32_t x = 0; x < width; x++, row += samples, out += 3) {
            float s1 = r.lut[row[0]];
            out[0] = s1;
            out[1] = grey ? s1 : r.lut[row[1]];
            out[2] = grey ? s1 : r.lut[row[2]];
        }
    }
}

/* Refusals of features this reader does not have: code 4, or 0 when fine. */
int check_supported(const Reader &r)
{
    const TIFF_INFO &i = r.info;
    const char *path = r.path;
    // 1 is stored, 5 LZW, 8 and 32946 Deflate, 32773 PackBits. A value added here also needs a
    // case in read_strip, whose default branch takes whatever is left as PackBits.
    if (i.compression != 1 && i.compression != 5 && i.compression != 8 && i.compression != 32773 &&
        i.compression != 32946) {
        tiff_refuse("%s: TIFF compression %u is not one this reader knows", path, i.compression);
        return 4;
    }
    // Predictor 3 is tied to 32 bits because unpredict_float rebuilds values from exactly four
    // byte planes.
    if (i.predictor != 1 && i.predictor != 2 && !(i.predictor == 3 && i.bits == 32)) {
        tiff_refuse("%s: TIFF predictor %u is not one this reader knows", path, i.predictor);
        return 4;
    }
    if (i.planar) {
        tiff_refuse("%s: a planar TIFF is not supported", path);
        return 4;
    }
    // Float samples and 32 bits go together, each requiring the other. Later code can therefore
    // tell floats by bits == 32 alone.
    if ((i.sample_format != 1 && i.sample_format != 3) || (i.sample_format == 3 && i.bits != 32) ||
        (i.bits == 32 && i.sample_format != 3)) {
        tiff_refuse("%s: TIFF sample format %u at %u bits is not supported", path,
                i.sample_format, i.bits);
        return 4;
    }
    if (i.bits == 32 && i.predictor == 2) {
        tiff_refuse("%s: a predictor on float samples is not supported", path);
        return 4;
    }
    if (i.bits != 32 && i.bits != 8 && i.bits != 16) {
        tiff_refuse("%s: %u bits a sample is not supported", path, i.bits);
        return 4;
    }
    if (i.samples < 1 || i.samples > 4)
        return 4;
    return 0;
}

/* Layout checks the file's numbers must pass before anything is allocated
   from them: 0 or code 3. */
int check_layout(Reader &r)
{
    const TIFF_INFO &i = r.info;
    if (i.rows_per_strip == 0) {
        /* Strips of no rows would leave the picture blank yet "read". */
        orv_log(LOG_ERR, "%s: TIFF RowsPerStrip is 0", r.path);
        return 3;
    }
    // check_supported has limited bits to 8, 16 or 32, so the division is exact. At 16-bit RGB a
    // pixel is 6 bytes, and a row of 6000 pixels takes 36000.
    uint64_t bytes_per_pixel = (uint64_t)i.samples * (i.bits / 8);
    if (__builtin_mul_overflow((uint64_t)i.width, bytes_per_pixel, &r.row_len)) {
        orv_log(LOG_ERR, "%s: a TIFF row of %u pixels is too long", r.path, i.width);
        return 3;
    }
    // The default for an absent tag and a value beyond the height both mean a single strip. The
    // height is not 0 after tiff_read_directory, so neither is the divisor below.
    r.rows_per_strip = i.rows_per_strip == all_rows || i.rows_per_strip > i.height ? i.height
                                                                                   : i.rows_per_strip;
    // Rounds up: 100 rows in strips of 32 need (100 + 31) / 32 = 4 strips, the last holding 4
    // rows.
    uint64_t needed = ((uint64_t)i.height + r.rows_per_strip - 1) / r.rows_per_strip;
    // check_extents and read_strip index both arrays by strip number without a test of their own,
    // so both must reach this count.
    if (i.strips < needed || i.strip_byte_counts < needed) {
        orv_log(LOG_ERR, "%s: TIFF has %u strip offsets and %u strip byte counts for %llu strips",
                r.path, i.strips, i.strip_byte_counts, (unsigned long long)needed);
        return 3;
    }
    uint64_t strip_len = 0;
    // The buffer is one row larger than a strip. Checking this product also covers the smaller
    // row_len * rows products formed later.
    if (__builtin_mul_overflow(r.row_len, (uint64_t)r.rows_per_strip + 1, &strip_len) ||
        strip_len > SIZE_MAX) {
        orv_log(LOG_ERR, "%s: a TIFF strip of %u rows of %llu bytes is too large", r.path,
                r.rows_per_strip, (unsigned long long)r.row_len);
        return 3;
    }
    r.strip_len = strip_len;
    return 0;
}

/* Every strip the picture needs must lie inside the file (a short file would
   fail at that strip anyway, but only after the whole picture was allocated
   from its numbers): 0 or code 2. */
int check_extents(const Reader &r)
{
    const TIFF_INFO &i = r.info;
    // The caller has already refused a negative length, which this cast would turn into a huge
    // one.
    const uint64_t length = (uint64_t)r.length;
    uint32_t done = 0;
    for (uint32_t s = 0; done < i.height; s++) {
        uint32_t rows = i.height - done < r.rows_per_strip ? i.height - done : r.rows_per_strip;
        // For uncompressed data the size follows from the rows, matching read_strip, which does
        // not use StripByteCounts in that case.
        uint64_t size = i.compression == 1 ? r.row_len * rows : i.strip_bytes[s];
        if (i.strip_offset[s] > length || size > length - i.strip_offset[s]) {
            orv_log(LOG_ERR, "%s: TIFF strip %u lies beyond the end of the file", r.path, s);
            return 2;
        }
        done += rows;
    }
    return 0;
}

/* Reads and decodes strip `index` of `rows` rows into buf: 0 or a code. */
int read_strip(Reader &r, uint32_t index, uint32_t rows, uint8_t *buf, std::vector<uint8_t> &raw)
{
    // The exact number of bytes the strip must yield; the last strip has fewer rows and so a
    // smaller count.
    const size_t expected = (size_t)(r.row_len * rows);
    const uint64_t offset = r.info.strip_offset[index];
    const uint64_t length = (uint64_t)(r.length < 0 ? 0 : r.length);
    if (r.info.compression == 1) {
        if (offset > length || expected > length - offset)
            return 2;
        return read_at(r.file, offset, buf, expected) ? 0 : 2;
    }
    const uint64_t stored = r.info.strip_bytes[index];
    if (offset > length || stored > length - offset)
        return 2;
    try {
        // The vector is reused from strip to strip. It keeps at least one byte, so data() is a
        // real pointer even when the strip stores nothing.
        raw.resize(stored ? (size_t)stored : 1);
    } catch (...) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "raw",
                (size_t)stored, "unsigned char", "malloc error", __LINE__, __FILE__);
        return 5;
    }
    if (!read_at(r.file, offset, raw.data(), (size_t)stored))
        return 2;
    int ok = 0;
    switch (r.info.compression) {
    case 5:
        ok = tiff_lzw(raw.data(), (size_t)stored, buf, expected);
        break;
    case 8:
    case 32946:
        ok = decode_deflate(raw.data(), (size_t)stored, buf, expected);
        break;
    default:
        ok = decode_packbits(raw.data(), (size_t)stored, buf, expected);
        break;
    }
    // A strip that yields too little or too much is refused; otherwise bytes left in buf by the
    // previous strip could show up in the picture.
    if (!ok) {
        orv_log(LOG_ERR, "%s: strip %u does not decode to the %zu bytes it should", r.path, index,
                expected);
        return 3;
    }
    return 0;
}

/* Integer sample -> linear value, inversion for WhiteIsZero included. */
std::vector<float> make_lut(uint32_t bits, uint32_t photometric)
{
    const uint32_t n = bits == 16 ? 65536u : 256u;
    std::vector<float> lut(n);
    const float top = (float)(n - 1);
    for (uint32_t v = 0; v < n; v++) {
        float x = (float)v / top;
        // Inverted before the sRGB decoding, because the file inverts the encoded value: for 8
        // bits, 255 becomes x = 0 and so black, and 0 becomes white.
        if (photometric == 0)
            x = 1.0f - x;
        lut[v] = img_srgb_decode(x);
    }
    return lut;
}

// Expects a Reader that has passed the three checks and an image of the directory's size. On
// failure the image is left partly filled for read_tiff to free.
int read_pixels(Reader &r, PIPE_IMAGE *img)
{
    const TIFF_INFO &i = r.info;
    std::vector<float> lut;
    if (i.bits != 32) {
        lut = make_lut(i.bits, i.photometric);
        r.lut = lut.data();
    }
    const uint64_t buf_len = r.strip_len;
    uint8_t *strip = (uint8_t *)calloc((size_t)buf_len, 1);
    if (!strip) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "strip",
                (size_t)buf_len, "unsigned char", "malloc error", __LINE__, __FILE__);
        return 5;
    }
    uint8_t *tmp = NULL;
    // unpredict_float needs a copy of the row to pick the planes from, so one row of scratch space
    // serves the whole picture.
    if (i.predictor == 3) {
        tmp = (uint8_t *)malloc((size_t)r.row_len);
        if (!tmp) {
            _orv_log(LOG_ERR, __FILE__, "tiff_unpredict_float", __LINE__,
                     "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "tmp", (size_t)r.row_len,
                     "unsigned char", "malloc error", __LINE__, __FILE__);
            free(strip);
            return 5;
        }
    }
    std::vector<uint8_t> raw;
    int code = 0;
    uint32_t done = 0;
    // Ends once the rows are complete, so strips beyond those needed are ignored.
    for (uint32_t s = 0; s < i.strips && done < i.height && code == 0; s++) {
        uint32_t rows = i.height - done < r.rows_per_strip ? i.height - done : r.rows_per_strip;
        code = read_strip(r, s, rows, strip, raw);
        if (code)
            break;
        // The predictor restarts in each row and has to be undone before convert_row, which
        // expects real sample values.
        for (uint32_t y = 0; y < rows; y++) {
            uint8_t *row = strip + (size_t)(r.row_len * y);
            if (i.predictor == 2)
                unpredict_int(row, (size_t)r.row_len, i.samples, i.bits, r.little);
            else if (i.predictor == 3)
                unpredict_float(row, tmp, (size_t)r.row_len, i.samples, r.little);
            convert_row(r, row, img->rgb + (size_t)(done + y) * i.width * 3);
        }
        done += rows;
    }
    free(tmp);
    free(strip);
    return code;
}

} // namespace

// Clearing the pointers makes a second call harmless. The counts and the other fields stay as they
// were.
void tiff_info_free(TIFF_INFO *info)
{
    if (!info)
        return;
    free(info->strip_offset);
    free(info->strip_bytes);
    info->strip_offset = NULL;
    info->strip_bytes = NULL;
}

int tiff_read_directory(FILE *file, TIFF_INFO *info, int *little_endian)
{
    ORV_ASSERT(file, 1);
    ORV_ASSERT(info, 1);
    memset(info, 0, sizeof *info);
    // Values for tags the file leaves out: one uncompressed 8-bit sample, no predictor, and one
    // strip for the whole picture. They must be set before the entries are read, which overwrite
    // them.
    info->bits = 8;
    info->sample_format = 1;
    info->samples = 1;
    info->compression = 1;
    info->predictor = 1;
    info->photometric = 1;
    info->rows_per_strip = all_rows;
    uint8_t head[8];
    if (!read_at(file, 0, head, 8))
        return 2;
    int little;
    // "II" marks little-endian and "MM" big-endian; the number 42 is then read in that order, so a
    // mismatched header is refused.
    if (head[0] == 'I' && head[1] == 'I' && get16(head + 2, 1) == 42)
        little = 1;
    else if (head[0] == 'M' && head[1] == 'M' && get16(head + 2, 0) == 42)
        little = 0;
    else
        return 3;
    if (little_endian)
        *little_endian = little;
    const int64_t length = file_length(file);
    const uint64_t ifd = get32(head + 4, little);
    uint8_t count_bytes[2];
    if (!read_at(file, ifd, count_bytes, 2))
        return 2;
    const uint16_t entries = get16(count_bytes, little);
    for (uint32_t e = 0; e < entries; e++) {
        uint8_t entry[12];
        // Entries are 12 bytes after a 2-byte count: with the directory at 8, entry 2 is at 8 + 2
        // + 24 = 34. Each is fetched by absolute position because tiff_value and read_array may
        // have moved the file position.
        if (!read_at(file, ifd + 2 + (uint64_t)e * 12, entry, 12))
            return 2;
        const uint16_t tag = get16(entry, little);
        int code = 0;
        switch (tag) {
        case 256: info->width = tiff_value(entry, little, file, 0); break;
        case 257: info->height = tiff_value(entry, little, file, 0); break;
        case 258: info->bits = tiff_value(entry, little, file, 0); break;
        case 339: info->sample_format = tiff_value(entry, little, file, 0); break;
        case 277: info->samples = tiff_value(entry, little, file, 0); break;
        case 259: info->compression = tiff_value(entry, little, file, 0); break;
        case 317: info->predictor = tiff_value(entry, little, file, 0); break;
        case 262: info->photometric = tiff_value(entry, little, file, 0); break;
        case 278: info->rows_per_strip = tiff_value(entry, little, file, 0); break;
        case 284: info->planar = tiff_value(entry, little, file, 0) == 2; break;
        case 273:
            code = read_array(entry, little, file, length, &info->strip_offset, &info->strips,
                              "info->strip_offset");
            break;
        case 279:
            code = read_array(entry, little, file, length, &info->strip_bytes,
                              &info->strip_byte_counts, "info->strip_bytes");
            break;
        default: break;
        }
        // Arrays read so far stay in info for the caller's tiff_info_free.
        if (code)
            return code;
    }
    // Missing StripByteCounts is not an error here, so the size can still be read from such a
    // file; read_tiff makes that check itself.
    return info->width && info->height && info->strips && info->strip_offset ? 0 : 3;
}

int tiff_lzw(const uint8_t *in, size_t in_len, uint8_t *out, size_t expected)
{
    if (!in || in_len < 2)
        return expected == 0;
    if (!out)
        return 0;
    enum { clear = 256, end_code = 257, table_size = 4096 };
    // An entry is the string of its prefix code plus one suffix byte. Its first byte and length
    // are kept beside it, so neither needs a walk along the chain.
    uint16_t prefix[table_size];
    uint16_t length[table_size];
    uint8_t suffix[table_size];
    uint8_t first[table_size];
    for (unsigned c = 0; c < 256; c++) {
        prefix[c] = 0;
        suffix[c] = first[c] = (uint8_t)c;
        length[c] = 1;
    }
    unsigned next = 258, width = 9;
    int prev = -1;
    size_t o = 0;
    uint64_t bitpos = 0;
    const uint64_t total_bits = (uint64_t)in_len * 8;
    // Stops when fewer bits remain than a code needs. A missing end code is therefore accepted if
    // the output is complete.
    while (bitpos + width <= total_bits) {
        unsigned code = 0;
        for (unsigned b = 0; b < width; b++, bitpos++)
            code = code << 1 | ((in[bitpos >> 3] >> (7 - (bitpos & 7))) & 1u);
        // Resetting next is enough to empty the table, since codes at or above it count as
        // undefined.
        if (code == clear) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == end_code)
            break;
        // A code equal to next names the entry about to be made: the previous string plus its own
        // first byte. After "A", code 258 writes "AA" and then becomes that entry. It needs a
        // previous code, so it is refused right after a clear.
        const bool kwkwk = code == next;
        if (code > next || (kwkwk && prev < 0))
            return 0;
        const unsigned src = kwkwk ? (unsigned)prev : code;
        const size_t len = (size_t)length[src] + (kwkwk ? 1 : 0);
        const uint8_t head = first[src];
        // Checked before writing, because the string is filled from its end and would otherwise
        // begin outside the output.
        if (len > expected - o)
            return 0;
        /* Strings are chains of prefixes, so they are written back to front. */
        size_t at = o + len;
        if (kwkwk)
            out[--at] = head;
        for (unsigned c = src;; c = prefix[c]) {
            out[--at] = suffix[c];
            if (c < 256)
                break;
        }
        o += len;
        // The new entry is the previous string plus the first byte of the current one: "A"
        // followed by "B" defines 258 as "AB". When next reaches 511 the width becomes 10 bits. A
        // full table of 4096 gains no entries until a clear.
        if (prev >= 0 && next < table_size) {
            prefix[next] = (uint16_t)prev;
            suffix[next] = head;
            first[next] = first[prev];
            length[next] = (uint16_t)(length[prev] + 1);
            next++;
            /* Early change: the writer widens one code before the table needs it. */
            if (width < 12 && next + 1 >= (1u << width))
                width++;
        }
        prev = (int)code;
    }
    return o == expected;
}

// Runs the steps while *code stays 0, so the first failure skips the rest and reaches the shared
// cleanup. The file stays open for the caller to close.
PIPE_IMAGE *read_tiff(FILE *file, const char *path, int *code, int *float_samples)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    if (float_samples)
        *float_samples = 0;
    *code = 1;
    ORV_ASSERT(file, NULL);
    if (!path)
        path = "";
    Reader r{};
    r.file = file;
    r.path = path;
    *code = tiff_read_directory(file, &r.info, &r.little);
    PIPE_IMAGE *img = NULL;
    if (*code == 0)
        *code = check_supported(r);
    // Must come before check_extents and read_strip, which read this array for compressed strips.
    if (*code == 0 && !r.info.strip_bytes)
        *code = 3;
    if (*code == 0)
        *code = check_layout(r);
    if (*code == 0) {
        r.length = file_length(file);
        *code = r.length < 0 ? 2 : check_extents(r);
    }
    if (*code == 0) {
        // Allocated after the extents check, so numbers the file cannot back up do not lead to a
        // large allocation.
        img = pipe_image_new(r.info.width, r.info.height);
        if (!img)
            *code = 5;
    }
    if (*code == 0)
        *code = read_pixels(r, img);
    // Needed on both outcomes. It frees the strip arrays but leaves info.bits readable for the
    // float_samples result below.
    tiff_info_free(&r.info);
    if (*code != 0) {
        pipe_image_free(&img);
        return NULL;
    }
    if (float_samples)
        *float_samples = r.info.bits == 32;
    return img;
}
