/*
 * Reads and writes FITS pictures: grey or RGB files as float images, single planes with their
 * header cards, and Bayer mosaics as 16-bit raw counts. The readers first go through
 * read_header_cards, which checks the header and finds where the data start, and then check that
 * the file is long enough. read_rows takes the samples from the file in bands and converts each
 * band in parallel, while a callback from the caller decides where a row lands, which is also
 * where bottom-up files are turned over. The writers build the whole file in one buffer, cards
 * first and big-endian floats after, and hand it to an atomic write.
 */
#include "raw/img_fits.h"

#include <cmath>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "platform/vrel_platform.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "orv_time.h"
#include "vrel_version.h"

namespace {

// These values leave the extern "C" functions as plain ints, so their numbers must stay.
// FITS_EREAD also stands for a failed write.
enum { FITS_OK = 0, FITS_EARG = 1, FITS_EREAD = 2, FITS_EFORMAT = 3, FITS_EKIND = 4, FITS_ENOMEM = 5 };

// 36 with the standard's 2880-byte blocks of 80-byte cards.
constexpr int cards_per_block = FITS_BLOCK / FITS_CARD;
// Bounds the search for END to 36,000 cards, so a large file without one is not read to its end.
constexpr int max_header_blocks = 1000;
// Keeps a side within int32_t and lets the size products below fit in 64 bits.
constexpr int64_t max_side = 65536;
/* Rows are read in bands of about this many bytes, then converted in parallel. */
constexpr size_t band_bytes = 4u << 20;

template <typename F> void parallel_rows(uint64_t count, uint64_t grain, F &&fn)
{
    using Fn = std::remove_reference_t<F>;
    // A lambda without captures can be a plain function pointer; fn travels as the user pointer.
    // fn lives in the caller's frame, so every range must be finished when orv_parallel_for
    // returns.
    orv_parallel_for(0, count, grain,
                     [](uint64_t first, uint64_t end, void *user) { (*static_cast<Fn *>(user))(first, end); },
                     &fn);
}

/* ---------------------------------------------------------------- cards */

void keyword_of(const char *card, char kw[9])
{
    // The keyword fills the first 8 columns, padded with blanks. Cutting them turns "NAXIS   "
    // into "NAXIS", so strcmp can compare it.
    memcpy(kw, card, 8);
    kw[8] = 0;
    for (int i = 7; i >= 0 && (kw[i] == ' ' || kw[i] == 0); i--)
        kw[i] = 0;
}

// "= " in columns 9 and 10 marks a card with a value. COMMENT and HISTORY cards lack it and are
// passed over.
bool has_value(const char *card) { return card[8] == '=' && card[9] == ' '; }

/* The value text of one card: a quoted string with doubled quotes undone, or
   everything up to a comment; trailing blanks dropped. */
void card_value(const char *card, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    char text[FITS_CARD + 1];
    size_t n = 0;
    // The value starts in column 11, right after "= ".
    int i = 10;
    while (i < FITS_CARD && card[i] == ' ')
        i++;
    if (i < FITS_CARD && card[i] == '\'') {
        i++;
        while (i < FITS_CARD && n < 79) {
            // A doubled quote is one quote of the text, a single one ends it: 'it''s' gives it's.
            // A slash inside quotes is therefore kept.
            if (card[i] == '\'') {
                if (i + 1 < FITS_CARD && card[i + 1] == '\'') {
                    text[n++] = '\'';
                    i += 2;
                    continue;
                }
                break;
            }
            text[n++] = card[i++];
        }
    } else {
        // "16 / bits" stops at the slash and loses its trailing blank below, which leaves "16".
        while (i < FITS_CARD && card[i] != '/')
            text[n++] = card[i++];
    }
    while (n > 0 && text[n - 1] == ' ')
        n--;
    text[n] = 0;
    // A zero byte inside the card ends the value early. A value longer than the buffer is cut,
    // never written past it.
    size_t len = strnlen(text, n);
    if (len >= size)
        len = size - 1;
    memcpy(out, text, len);
    out[len] = 0;
}

// Text without a number gives 0, and a number out of range is held at the 64-bit limit.
int64_t parse_integer(const char *text)
{
    return strtoll(text, NULL, 10);
}

// A plain cast would wrap: BITPIX 4294967304 would become 8 and pass as valid. Held at 2147483647
// it is refused.
int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

/* Decimal number with a Fortran exponent letter 'D' taken as 'E'; the
   default stays when there is no number. */
double parse_real(const char *text, double fallback)
{
    // Works on a copy because the exponent letter is changed in place: "1.5D3" becomes "1.5E3",
    // which is 1500.
    char buf[FITS_CARD + 1];
    snprintf(buf, sizeof buf, "%s", text);
    for (char *p = buf; *p; p++)
        if (*p == 'D' || *p == 'd')
            *p = 'E';
    char *end = NULL;
    double v = strtod(buf, &end);
    // strtod leaves end at the start when it found no number.
    return end == buf ? fallback : v;
}

// Also completes the header: a two-axis image gets naxis3 = 1, so the code after it can count
// planes without looking at naxis. That overwrites any NAXIS3 such a file gave.
int check_header(FITS_HEADER *h)
{
    switch (h->bitpix) {
    case 8: case 16: case 32: case -32: case -64:
        break;
    default:
        orv_log(LOG_ERR, "FITS: BITPIX %d is not one this reader knows", h->bitpix);
        return FITS_EKIND;
    }
    if (h->naxis == 2) {
        h->naxis3 = 1;
    } else if (h->naxis != 3 || (h->naxis3 != 1 && h->naxis3 != 3)) {
        orv_log(LOG_ERR, "FITS: %d axes, %ld planes: only a grey or an RGB image is read", h->naxis,
                (long)h->naxis3);
        return FITS_EKIND;
    }
    // Later size computations and casts to 32 bits rely on these bounds.
    if (h->naxis1 < 1 || h->naxis1 > max_side || h->naxis2 < 1 || h->naxis2 > max_side)
        return FITS_EFORMAT;
    return FITS_OK;
}

/* One pass over the header blocks; keeps them in *cards when asked. */
int read_header_cards(FILE *f, FITS_HEADER *h, char **cards, uint64_t *card_count)
{
    // Zero is the right default for the other fields: no offset, and rows stored bottom up unless
    // ROWORDER says otherwise. Only the scale must start at 1.
    memset(h, 0, sizeof *h);
    h->bscale = 1.0;
    char block[FITS_BLOCK];
    for (int b = 0; b < max_header_blocks; b++) {
        // A file too short for its first block is not FITS; one that ends in a later block is a
        // damaged FITS file.
        if (fread(block, 1, FITS_BLOCK, f) != FITS_BLOCK)
            return b == 0 ? FITS_EFORMAT : FITS_EREAD;
        if (cards) {
            int ok = 0;
            // Grows by one block a round and must start from a null pointer. On an error the
            // blocks kept so far stay in *cards for the caller to free.
            ORV_REALLOC(*cards, char, (size_t)(b + 1) * FITS_BLOCK, ok);
            if (!ok)
                return FITS_ENOMEM;
            memcpy(*cards + (size_t)b * FITS_BLOCK, block, FITS_BLOCK);
        }
        for (int c = 0; c < cards_per_block; c++) {
            const char *card = block + c * FITS_CARD;
            char kw[9];
            keyword_of(card, kw);
            char value[FITS_CARD + 1];
            // The very first card must be SIMPLE with the value T, or the file is refused as
            // another format.
            if (b == 0 && c == 0) {
                card_value(card, value, sizeof value);
                if (strcmp(kw, "SIMPLE") != 0 || strcmp(value, "T") != 0)
                    return FITS_EFORMAT;
                continue;
            }
            // The count includes END itself: card 4 of block 1 gives 36 + 4 + 1 = 41. The data
            // begin at the next block boundary, here 2 x 2880 = 5760, however few cards the last
            // block uses.
            if (strcmp(kw, "END") == 0) {
                if (card_count)
                    *card_count = (uint64_t)b * cards_per_block + (uint64_t)c + 1;
                h->data_offset = (int64_t)(b + 1) * FITS_BLOCK;
                return check_header(h);
            }
            if (!has_value(card))
                continue;
            card_value(card, value, sizeof value);
            // When a keyword appears twice the last one wins here, while img_fits_plane_key
            // returns the first.
            if (strcmp(kw, "BITPIX") == 0)
                h->bitpix = clamp32(parse_integer(value));
            else if (strcmp(kw, "NAXIS") == 0)
                h->naxis = clamp32(parse_integer(value));
            else if (strcmp(kw, "NAXIS1") == 0)
                h->naxis1 = parse_integer(value);
            else if (strcmp(kw, "NAXIS2") == 0)
                h->naxis2 = parse_integer(value);
            else if (strcmp(kw, "NAXIS3") == 0)
                h->naxis3 = parse_integer(value);
            else if (strcmp(kw, "BZERO") == 0)
                h->bzero = parse_real(value, 0.0);
            else if (strcmp(kw, "BSCALE") == 0)
                h->bscale = parse_real(value, 1.0);
            else if (strcmp(kw, "ROWORDER") == 0)
                h->top_down = strcmp(value, "TOP-DOWN") == 0;
        }
    }
    // No END within the allowed number of blocks.
    return FITS_EFORMAT;
}

// Negative values mark floating-point samples: -32 gives 4 bytes, 16 gives 2.
size_t sample_bytes(int bitpix) { return (size_t)(bitpix < 0 ? -bitpix : bitpix) / 8; }

/* A header that promises more data than the file holds is refused before
   anything of the promised size is allocated. */
bool data_complete(FILE *f, const FITS_HEADER *h)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return true; /* the reads will tell */
    // Cannot overflow after check_header: at most 65536 x 65536 x 3 x 8 bytes. Only the samples
    // are asked for, so a file without its final padding passes.
    uint64_t need = (uint64_t)h->naxis1 * (uint64_t)h->naxis2 * (uint64_t)h->naxis3 * sample_bytes(h->bitpix);
    return (uint64_t)st.st_size >= (uint64_t)h->data_offset + need;
}

// FITS stores the high byte first. Shifting the bytes together gives the same result on any
// machine, and the casts keep the top byte from being shifted into an int's sign.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One sample as a double, which holds each of the five types exactly. 8-bit samples are unsigned,
// the wider integers signed: the bytes FF FE are 65534 as unsigned and -2 after the cast. Float
// bits are moved with memcpy, since reading them through a cast pointer is undefined.
template <int BITPIX> inline double sample_at(const uint8_t *p)
{
    if constexpr (BITPIX == 8) {
        return p[0];
    } else if constexpr (BITPIX == 16) {
        return (int16_t)(uint16_t)(p[0] << 8 | p[1]);
    } else if constexpr (BITPIX == 32) {
        return (int32_t)be32(p);
    } else if constexpr (BITPIX == -32) {
        uint32_t bits = be32(p);
        float v;
        memcpy(&v, &bits, 4);
        return v;
    } else {
        uint64_t bits = (uint64_t)be32(p) << 32 | be32(p + 4);
        double v;
        memcpy(&v, &bits, 8);
        return v;
    }
}

/* One file row to floats: (sample x scale + zero) / full, non-finite as 0,
   written every `step` floats, `copies` times side by side. */
template <int BITPIX>
void convert_row_t(const uint8_t *src, size_t n, double scale, double zero, double full, float *dst,
                   size_t step, int copies)
{
    constexpr size_t bytes = (BITPIX < 0 ? -BITPIX : BITPIX) / 8;
    // Divided once here, not for each sample. With BSCALE 1, BZERO 32768 and full 65535, the
    // sample -32768 gives 0 and 32767 gives 1, up to rounding.
    const double k = scale / full, z = zero / full;
    // Grey into an RGB image: each value fills one whole pixel, so step is not used and a pixel is
    // always three floats.
    if (copies == 3) {
        for (size_t i = 0; i < n; i++) {
            // Tested after the cast, so a double too large for a float, which turns infinite, also
            // becomes 0.
            float v = (float)(sample_at<BITPIX>(src + i * bytes) * k + z);
            if (!std::isfinite(v))
                v = 0.0f;
            dst[i * 3] = dst[i * 3 + 1] = dst[i * 3 + 2] = v;
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            float v = (float)(sample_at<BITPIX>(src + i * bytes) * k + z);
            dst[i * step] = std::isfinite(v) ? v : 0.0f;
        }
    }
}

// Picks the loop compiled for the sample type once per row. The default case is -64, since
// check_header lets only these five values through.
void convert_row(int bitpix, const uint8_t *src, size_t n, double scale, double zero, double full, float *dst,
                 size_t step, int copies)
{
    switch (bitpix) {
    case 8: convert_row_t<8>(src, n, scale, zero, full, dst, step, copies); break;
    case 16: convert_row_t<16>(src, n, scale, zero, full, dst, step, copies); break;
    case 32: convert_row_t<32>(src, n, scale, zero, full, dst, step, copies); break;
    case -32: convert_row_t<-32>(src, n, scale, zero, full, dst, step, copies); break;
    default: convert_row_t<-64>(src, n, scale, zero, full, dst, step, copies); break;
    }
}

/* Integer samples straight to 16-bit counts, the values the float plane
   would give: (float)(sample x bscale + bzero), rounded, held to 0..65535. */
template <int BITPIX> void count_row_t(const uint8_t *src, size_t n, double scale, double zero, uint16_t *dst)
{
    constexpr size_t bytes = BITPIX / 8;
    for (size_t i = 0; i < n; i++) {
        // The detour through float is deliberate: it rounds as the float plane does, so both ways
        // give the same count.
        float v = (float)(sample_at<BITPIX>(src + i * bytes) * scale + zero);
        if (!std::isfinite(v))
            v = 0.0f;
        // Limits are tested before the cast, because converting an out-of-range float to uint16_t
        // is undefined. Adding 0.5 rounds: 99.4 gives 99 and 99.5 gives 100.
        dst[i] = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : (uint16_t)(v + 0.5f);
    }
}

/* 16-bit samples with a whole offset and no scale (the usual camera file):
   sample + offset is a whole number well inside a float's exact range, so
   the rounding above is the identity and integer sums give the same counts. */
void count_row_whole16(const uint8_t *src, size_t n, int32_t zero, uint16_t *dst)
{
    for (size_t i = 0; i < n; i++) {
        // With an offset of 32768 the bytes 80 00 are -32768 and give 0, and 7F FF are 32767 and
        // give 65535. The sum stays far inside an int32_t, as the caller limits the offset.
        const int32_t v = (int16_t)(uint16_t)(src[2 * i] << 8 | src[2 * i + 1]) + zero;
        dst[i] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
}

void count_row(int bitpix, const uint8_t *src, size_t n, double scale, double zero, uint16_t *dst)
{
    // All the conditions are needed: a fraction would be lost in the cast to int32_t, and the
    // bound keeps the sum small enough for a float to hold exactly.
    if (bitpix == 16 && scale == 1.0 && zero == floor(zero) && fabs(zero) <= 65536.0) {
        count_row_whole16(src, n, (int32_t)zero, dst);
        return;
    }
    switch (bitpix) {
    case 8: count_row_t<8>(src, n, scale, zero, dst); break;
    case 16: count_row_t<16>(src, n, scale, zero, dst); break;
    // Stands for 32-bit samples; callers come here only with a positive BITPIX.
    default: count_row_t<32>(src, n, scale, zero, dst); break;
    }
}

/* Reads every plane of the data band by band; `row(p, k, src)` takes file
   row k of plane p, the rows of a band in parallel. */
template <typename Row> int read_rows(FILE *f, const char *path, const FITS_HEADER *h, Row &&row)
{
    const size_t width = (size_t)h->naxis1, height = (size_t)h->naxis2;
    const size_t row_bytes = width * sample_bytes(h->bitpix);
    // Whole rows per band: a 6000-pixel row of 16-bit samples has 12,000 bytes, so a band of
    // 4,194,304 bytes holds 349 rows. The result is then held between one row and the full height.
    size_t band = band_bytes / row_bytes;
    band = band < 1 ? 1 : band > height ? height : band;
    uint8_t *buf = NULL;
    ORV_CALLOC(buf, band * row_bytes, uint8_t);
    if (!buf)
        return FITS_ENOMEM;
    int code = FITS_OK;
    for (int64_t p = 0; p < h->naxis3 && code == FITS_OK; p++) {
        for (size_t k = 0; k < height; k += band) {
            size_t rows = height - k < band ? height - k : band;
            // Reads on from the current position, so the caller must have moved the file to the
            // start of the data. Planes follow each other without padding, which lets one loop run
            // through all of them.
            if (fread(buf, row_bytes, rows, f) != rows) {
                orv_log(LOG_ERR, "%s: the FITS data stop short", path);
                code = FITS_EREAD;
                break;
            }
            // Only the conversion is parallel; the file is read by the calling thread. buf is
            // filled again for the next band, so all its rows must be done by then. The callback
            // has to accept rows in any order and write only its own row.
            parallel_rows(rows, 16, [&](uint64_t first, uint64_t end) {
                for (uint64_t r = first; r < end; r++)
                    row((int)p, k + r, buf + r * row_bytes);
            });
        }
    }
    free(buf);
    return code;
}

/* read_rows into floats; `place` gives the destination, step and copies of
   file row k of plane p. */
template <typename Place>
int read_data(FILE *f, const char *path, const FITS_HEADER *h, double full, Place &&place)
{
    const size_t width = (size_t)h->naxis1;
    return read_rows(f, path, h, [&](int p, size_t k, const uint8_t *src) {
        size_t step;
        int copies;
        // Called from several threads at once, so place may only compute and not keep state.
        float *dst = place(p, k, &step, &copies);
        convert_row(h->bitpix, src, width, h->bscale, h->bzero, full, dst, step, copies);
    });
}

// The value that becomes 1.0. 16-bit files with BZERO 32768 hold unsigned counts up to 65535;
// without that offset the largest sample is 32767. Float samples are not divided here;
// rescale_float looks at them afterwards.
double full_scale(const FITS_HEADER *h)
{
    switch (h->bitpix) {
    case 8: return 255.0;
    case 16: return h->bzero >= 32768.0 ? 65535.0 : 32767.0;
    case 32: return h->bzero >= 2147483648.0 ? 4294967295.0 : 2147483647.0;
    default: return 1.0;
    }
}

/* Float files often hold 16-bit camera counts: when most values are above 1,
   bring them back to 0..1 by 65,535 or by the largest value. */
void rescale_float(PIPE_IMAGE *img)
{
    const size_t row = (size_t)img->width * 3;
    std::mutex lock;
    uint64_t above = 0;
    float largest = -INFINITY;
    parallel_rows(img->height, 16, [&](uint64_t first, uint64_t end) {
        // Each range counts into its own variables and takes the lock once at the end, so the
        // threads do not queue for every pixel.
        uint64_t n = 0;
        float m = -INFINITY;
        for (const float *p = img->rgb + first * row, *e = img->rgb + end * row; p < e; p++) {
            n += *p > 1.0f;
            m = *p > m ? *p : m;
        }
        std::lock_guard<std::mutex> hold(lock);
        above += n;
        largest = m > largest ? m : largest;
    });
    uint64_t total = (uint64_t)row * img->height;
    // Exactly half is not enough: of 100 values, 50 above 1 leave the image as it is and 51 have
    // it scaled. A normalised picture with a few bright spots above 1 is therefore kept.
    if (above * 2 <= total)
        return;
    // 66190.35 is 65535 plus one percent. Up to there the divisor stays 65535, so a largest value
    // of 66000 ends at about 1.007; beyond it the largest value itself becomes 1.
    const float divisor = largest > 66190.35f ? largest : 65535.0f;
    parallel_rows(img->height, 16, [&](uint64_t first, uint64_t end) {
        for (float *p = img->rgb + first * row, *e = img->rgb + end * row; p < e; p++)
            *p /= divisor;
    });
}

// Leaves the plane zeroed, so clearing it a second time does nothing.
void plane_clear(FITS_PLANE *plane)
{
    free(plane->v);
    free(plane->cards);
    memset(plane, 0, sizeof *plane);
}

/* With `counts` and integer samples, the samples go to a new buffer of
   16-bit counts in *counts instead of the float plane. */
int read_plane_file(const char *path, FITS_PLANE *plane, bool samples, FITS_HEADER *out_header,
                    uint16_t **counts = NULL)
{
    ORV_ASSERT(plane, FITS_EARG);
    // Done before the path is looked at, so after a failure the plane is empty and may be freed.
    // Whatever it held is overwritten, not freed; a plane in use must be released first.
    memset(plane, 0, sizeof *plane);
    ORV_ASSERT(path, FITS_EARG);
    FILE *f = orv_file_fopen_regular(path);
    if (!f)
        return FITS_EREAD;
    FITS_HEADER h;
    int code = read_header_cards(f, &h, &plane->cards, &plane->card_count);
    // check_header also lets three planes through, but these readers hold just one.
    if (code == FITS_OK && h.naxis3 != 1) {
        orv_log(LOG_ERR, "%s: %ld planes, one was expected", path, (long)h.naxis3);
        code = FITS_EKIND;
    }
    if (code == FITS_OK) {
        plane->width = (int32_t)h.naxis1;
        plane->height = (int32_t)h.naxis2;
        plane->bottom_up = !h.top_down;
    }
    if (code == FITS_OK && samples) {
        if (fseeko(f, (off_t)h.data_offset, SEEK_SET) != 0) {
            code = FITS_EREAD;
        } else if (!data_complete(f, &h)) {
            orv_log(LOG_ERR, "%s: the FITS data stop short", path);
            code = FITS_EREAD;
        } else {
            const size_t w = (size_t)h.naxis1, ht = (size_t)h.naxis2;
            const bool bottom_up = plane->bottom_up;
            // For float samples *counts is left as it was and the float plane is filled. The
            // caller must therefore start it at NULL, both to tell the two cases apart and because
            // the error path frees it.
            if (counts && h.bitpix > 0) {
                ORV_CALLOC(*counts, w * ht, uint16_t);
                uint16_t *c = *counts;
                pipe_huge_pages(c, w * ht * sizeof *c);
                code = !c ? FITS_ENOMEM : read_rows(f, path, &h, [&](int, size_t k, const uint8_t *src) {
                    // Row 0 of the result is always the top: in a bottom-up file of 100 rows, file
                    // row 0 goes to row 99.
                    count_row(h.bitpix, src, w, h.bscale, h.bzero, c + (bottom_up ? ht - 1 - k : k) * w);
                });
            } else {
                ORV_CALLOC(plane->v, w * ht, float);
                float *v = plane->v;
                // A full scale of 1 keeps the file's own values after BSCALE and BZERO; nothing is
                // brought to 0..1 here.
                code = !v ? FITS_ENOMEM : read_data(f, path, &h, 1.0, [&](int, size_t k, size_t *step, int *copies) {
                    *step = 1;
                    *copies = 1;
                    return v + (bottom_up ? ht - 1 - k : k) * w;
                });
            }
        }
    }
    fclose(f);
    // On any failure everything is released here, so callers that get an error have nothing to
    // free.
    if (code != FITS_OK) {
        plane_clear(plane);
        if (counts) {
            free(*counts);
            *counts = NULL;
        }
    } else if (out_header) {
        *out_header = h;
    }
    return code;
}

/* BAYERPAT as a pattern number (RGGB 0, GRBG 1, GBRG 2, BGGR 3), or -1. */
int bayer_pattern(const FITS_PLANE *plane)
{
    // Accepts lower case too, but only exactly four letters. The order of the table matters:
    // img_fits_read_mosaic takes the row shift from the number's half and the column shift from
    // its remainder.
    char value[FITS_CARD + 1];
    if (!img_fits_plane_key(plane, "BAYERPAT", value, sizeof value) || strlen(value) != 4)
        return -1;
    for (char *p = value; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    static const char *const patterns[] = {"RGGB", "GRBG", "GBRG", "BGGR"};
    for (int i = 0; i < 4; i++)
        if (strcmp(value, patterns[i]) == 0)
            return i;
    return -1;
}

/* ---------------------------------------------------------------- writing */

void put_card(char *header, size_t index, const char *text)
{
    // The header is already filled with blanks, so a short text leaves its card padded. The
    // closing zero is not copied, and text past 80 bytes is cut. index must lie inside the header
    // blocks.
    size_t n = strnlen(text, FITS_CARD);
    memcpy(header + index * FITS_CARD, text, n);
}

/* Printable ASCII without single quotes, so a value cannot end its string early. */
void clean_text(char *dst, size_t size, const char *src, size_t max)
{
    // Works on bytes, so a two-byte UTF-8 letter becomes two blanks. A null source gives an empty
    // text.
    size_t n = 0;
    for (; src && src[n] && n < max && n + 1 < size; n++) {
        unsigned char c = (unsigned char)src[n];
        dst[n] = (c < ' ' || c > '~' || c == '\'') ? ' ' : (char)c;
    }
    dst[n] = 0;
}

// High byte first, as FITS stores floats; be32 is its counterpart when reading.
void put_be_float(uint8_t *p, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    p[0] = (uint8_t)(bits >> 24);
    p[1] = (uint8_t)(bits >> 16);
    p[2] = (uint8_t)(bits >> 8);
    p[3] = (uint8_t)bits;
}

/* Header blocks and float data of `planes` planes, zero-padded; null when
   the size overflows or memory is short. */
uint8_t *new_file_buffer(size_t header_blocks, uint32_t width, uint32_t height, size_t planes, size_t *len)
{
    size_t data = 0;
    // Both products and the later sum with the header are tested, since a wrapped size would give
    // a buffer too small for the pixels.
    if (__builtin_mul_overflow((size_t)width, (size_t)height, &data) || __builtin_mul_overflow(data, planes * 4, &data) ||
        data > SIZE_MAX - FITS_BLOCK * (header_blocks + 1)) {
        orv_log(LOG_ERR, "FITS: a %ux%u picture is too large to write", width, height);
        return NULL;
    }
    // Rounds up to whole blocks: 4000 bytes become 5760, while 2880 stay 2880.
    size_t padded = (data + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK;
    *len = header_blocks * FITS_BLOCK + padded;
    uint8_t *buf = NULL;
    // The zeros from the allocation are the padding after the data. The header blocks are set to
    // blanks instead, because unused cards must be blank.
    ORV_CALLOC(buf, *len, uint8_t);
    if (buf)
        memset(buf, ' ', header_blocks * FITS_BLOCK);
    return buf;
}

int write_file(const char *path, const uint8_t *buf, size_t len)
{
    if (orv_file_write_atomic(path, buf, len, 0))
        return FITS_OK;
    char dir[4096];
    // Only chooses the log message. The folder is tested, not the file, since an atomic write
    // needs to create a new file there. A path without a folder means the current one.
    if (vrel_platform_dirname(path, dir, sizeof dir) == 0 && access(dir[0] ? dir : ".", W_OK) != 0)
        orv_log(LOG_ERR, "cannot open %s for writing", path);
    else
        orv_log(LOG_ERR, "cannot write %s, is the disk full?", path);
    return FITS_EREAD;
}

/* A card text cut to its 80 columns. */
void cut_card(char *buf, const char *text)
{
    // buf needs 81 bytes, for the full card and the closing zero.
    size_t n = strnlen(text, FITS_CARD);
    memcpy(buf, text, n);
    buf[n] = 0;
}

void software_card(char *card, size_t size)
{
    char name[128];
    snprintf(name, sizeof name, "%s %s", VREL_PRODUCT_NAME, VREL_VERSION_TEXT);
    // The cut at 60 makes the longest card 11 + 60 + 1 = 72 columns, so the closing quote is never
    // cut off.
    snprintf(card, size, "SWCREATE= '%.60s'", name);
}

} // namespace

/* ---------------------------------------------------------------- readers */

extern "C" PIPE_IMAGE *img_fits_read(const char *path, int *code)
{
    // Lets the code set *rc everywhere without asking whether the caller wanted it.
    int local = 0;
    int *rc = code ? code : &local;
    *rc = FITS_EARG;
    ORV_ASSERT(path, NULL);
    FILE *f = orv_file_fopen_regular(path);
    if (!f) {
        *rc = FITS_EREAD;
        return NULL;
    }
    FITS_HEADER h;
    *rc = read_header_cards(f, &h, NULL, NULL);
    if (*rc != FITS_OK) {
        fclose(f);
        return NULL;
    }
    if (!data_complete(f, &h)) {
        orv_log(LOG_ERR, "%s: the FITS data stop short", path);
        fclose(f);
        *rc = FITS_EREAD;
        return NULL;
    }
    PIPE_IMAGE *img = pipe_image_new((uint32_t)h.naxis1, (uint32_t)h.naxis2);
    if (!img) {
        fclose(f);
        *rc = FITS_ENOMEM;
        return NULL;
    }
    if (fseeko(f, (off_t)h.data_offset, SEEK_SET) != 0) {
        fclose(f);
        pipe_image_free(&img);
        *rc = FITS_EREAD;
        return NULL;
    }
    const size_t w = img->width, ht = img->height;
    // In an RGB file each plane fills every third float, starting at its own plane number. A grey
    // file has only plane 0, and each value is written three times. Files not marked top-down are
    // turned over on the way.
    const bool top_down = h.top_down, rgb = h.naxis3 == 3;
    float *pixels = img->rgb;
    *rc = read_data(f, path, &h, full_scale(&h), [&](int p, size_t k, size_t *step, int *copies) {
        *step = 3;
        *copies = rgb ? 1 : 3;
        return pixels + (top_down ? k : ht - 1 - k) * w * 3 + (rgb ? p : 0);
    });
    fclose(f);
    if (*rc != FITS_OK) {
        pipe_image_free(&img);
        return NULL;
    }
    // Integer samples were already divided by full_scale. Float files carry no such limit, so
    // their range is judged from the values.
    if (h.bitpix < 0)
        rescale_float(img);
    return img;
}

// Reads the header only. Either result pointer may be null, and on an error neither is written.
extern "C" int img_fits_size(const char *path, uint32_t *width, uint32_t *height)
{
    ORV_ASSERT(path, FITS_EARG);
    FILE *f = orv_file_fopen_regular(path);
    if (!f)
        return FITS_EREAD;
    FITS_HEADER h;
    int code = read_header_cards(f, &h, NULL, NULL);
    fclose(f);
    if (code == FITS_OK) {
        if (width)
            *width = (uint32_t)h.naxis1;
        if (height)
            *height = (uint32_t)h.naxis2;
    }
    return code;
}

// Gives floats for integer files too, top row first, with BSCALE and BZERO applied. The caller
// releases the plane with img_fits_plane_free.
extern "C" int img_fits_read_plane(const char *path, FITS_PLANE *plane)
{
    return read_plane_file(path, plane, true, NULL);
}

// Fills size, row order and cards but leaves the samples null. A three-plane file is refused here
// as well. The cards still have to be released with img_fits_plane_free.
extern "C" int img_fits_read_header(const char *path, FITS_PLANE *plane)
{
    return read_plane_file(path, plane, false, NULL);
}

// Returns 1 with the value of the first matching card, else 0 and an empty text. Upper and lower
// case are different keywords here.
extern "C" int img_fits_plane_key(const FITS_PLANE *plane, const char *keyword, char *buf, size_t size)
{
    if (buf && size)
        buf[0] = 0;
    ORV_ASSERT(plane && keyword && buf && size, 0);
    size_t len = strlen(keyword);
    if (len < 1 || len > 8 || !plane->cards)
        return 0;
    for (uint64_t i = 0; i < plane->card_count; i++) {
        const char *card = plane->cards + i * FITS_CARD;
        if (memcmp(card, keyword, len) != 0 || !has_value(card))
            continue;
        // The comparison above covers only the given letters, so "NAXIS" also matches NAXIS1. The
        // rest of the 8 columns must be blank for a true match.
        bool blank = true;
        for (size_t j = len; j < 8 && blank; j++)
            blank = card[j] == ' ';
        if (!blank)
            continue;
        card_value(card, buf, size);
        return 1;
    }
    return 0;
}

extern "C" void img_fits_plane_free(FITS_PLANE *plane)
{
    if (plane)
        plane_clear(plane);
}

// Reads only the header. A file that cannot be read gives 0, just like one without a known
// pattern.
extern "C" int img_fits_is_mosaic(const char *path)
{
    FITS_PLANE plane;
    if (!path || read_plane_file(path, &plane, false, NULL) != FITS_OK)
        return 0;
    int pattern = bayer_pattern(&plane);
    plane_clear(&plane);
    return pattern >= 0;
}

extern "C" RAW_IMAGE *img_fits_read_mosaic(const char *path, int *code)
{
    int local = 0;
    int *rc = code ? code : &local;
    FITS_PLANE plane;
    FITS_HEADER h;
    uint16_t *counts = NULL; /* integer samples skip the float plane */
    *rc = read_plane_file(path, &plane, true, &h, &counts);
    // read_plane_file has already released the plane and the counts.
    if (*rc != FITS_OK)
        return NULL;
    int pattern = bayer_pattern(&plane);
    if (pattern < 0) {
        free(counts);
        plane_clear(&plane);
        *rc = FITS_EKIND;
        return NULL;
    }
    // The pattern number splits into shifts: GRBG is 1, so row 0 and column 1; GBRG is 2, so row 1
    // and column 0; BGGR is 3, so both are 1.
    uint32_t row_shift = (uint32_t)pattern / 2, col_shift = (uint32_t)pattern % 2;
    char value[FITS_CARD + 1];
    /* Offsets may be negative; only their parity matters. */
    if (img_fits_plane_key(&plane, "XBAYROFF", value, sizeof value))
        col_shift += (uint32_t)((parse_integer(value) % 2 + 2) % 2);
    // % keeps the sign in C++, so 2 is added and the remainder taken again: -1 gives 1, as 1 does,
    // and never a negative shift.
    if (img_fits_plane_key(&plane, "YBAYROFF", value, sizeof value))
        row_shift += (uint32_t)((parse_integer(value) % 2 + 2) % 2);
    // The pattern describes the rows in file order, and they were turned over when read. With 100
    // rows the shift grows by 99 and the parity changes; with 101 it grows by 100 and stays.
    if (plane.bottom_up)
        row_shift += (uint32_t)plane.height - 1;
    row_shift %= 2;
    col_shift %= 2;

    RAW_IMAGE *raw = NULL;
    ORV_CALLOC(raw, 1, RAW_IMAGE);
    if (!raw) {
        free(counts);
        plane_clear(&plane);
        *rc = FITS_ENOMEM;
        return NULL;
    }
    const size_t w = (size_t)plane.width, ht = (size_t)plane.height;
    // raw takes over the counts, so from here on raw_image_free releases them and they must not be
    // freed separately.
    if (counts)
        raw->bayer = counts;
    else
        ORV_CALLOC(raw->bayer, w * ht, uint16_t);
    if (!raw->bayer) {
        raw_image_free(&raw);
        plane_clear(&plane);
        *rc = FITS_ENOMEM;
        return NULL;
    }
    raw->width = (uint32_t)w;
    raw->height = (uint32_t)ht;
    // The same mask for each pattern; the differences are carried by cfa_row and cfa_col alone.
    raw->filters = 0x94949494u;
    raw->cfa_row = row_shift;
    raw->cfa_col = col_shift;
    memcpy(raw->cdesc, "RGBG", 5);
    // No colour data are read from the header, so the multipliers are neutral and the matrix is
    // the identity.
    for (int i = 0; i < 4; i++)
        raw->cam_mul[i] = 1.0f;
    for (int i = 0; i < 3; i++)
        raw->rgb_cam[i][i] = 1.0f;
    // Belongs to the range of the counts: 8-bit files keep 0..255. The 65,535 also fits float
    // data, which are stretched to that value below.
    raw->white = h.bitpix == 8 ? 255.0f : 65535.0f;

    /* Normalised float data is brought to 16 bits; counts are kept. */
    float scale = 1.0f;
    if (!counts && h.bitpix < 0) {
        std::mutex lock;
        float largest = -INFINITY;
        parallel_rows(ht, 16, [&](uint64_t first, uint64_t end) {
            float m = -INFINITY;
            for (const float *p = plane.v + first * w, *e = plane.v + end * w; p < e; p++)
                m = *p > m ? *p : m;
            std::lock_guard<std::mutex> hold(lock);
            largest = m > largest ? m : largest;
        });
        // A largest value of at most 1 means normalised data, so 0.5 becomes 32767.5 and is stored
        // as 32768. Anything larger is taken to be counts already and is only rounded.
        if (largest <= 1.0f)
            scale = 65535.0f;
    }
    if (!counts)
        parallel_rows(ht, 16, [&](uint64_t first, uint64_t end) {
            for (size_t i = first * w; i < end * w; i++) {
                float x = plane.v[i] * scale;
                raw->bayer[i] = x <= 0.0f ? 0 : x >= 65535.0f ? 65535 : (uint16_t)(x + 0.5f);
            }
        });

    // EXPOSURE is read only when EXPTIME is missing, since || stops at the first hit.
    if (img_fits_plane_key(&plane, "EXPTIME", value, sizeof value) ||
        img_fits_plane_key(&plane, "EXPOSURE", value, sizeof value))
        raw->shutter = (float)parse_real(value, 0.0);
    if (img_fits_plane_key(&plane, "INSTRUME", value, sizeof value))
        snprintf(raw->model, sizeof raw->model, "%s", value);
    int64_t t = 0;
    // 19 characters cover the form YYYY-MM-DDThh:mm:ss, so fractions of a second are left off. A
    // value with the day alone is too short and sets no timestamp.
    if (img_fits_plane_key(&plane, "DATE-OBS", value, sizeof value) && strlen(value) >= 19 &&
        orv_time_parse_rfc3339(value, 19, &t))
        raw->timestamp = t;
    const char *base = vrel_platform_basename(path);
    snprintf(raw->name, sizeof raw->name, "%s", base ? base : path);
    snprintf(raw->path, sizeof raw->path, "%s", path);
    // Has to wait until here, because the lookups above read the cards held by the plane.
    plane_clear(&plane);
    orv_log(LOG_NOTICE, "%s: %ux%u Bayer FITS, CFA shift %u %u", raw->name, raw->width, raw->height, raw->cfa_row,
            raw->cfa_col);
    *rc = FITS_OK;
    return raw;
}

/* ---------------------------------------------------------------- cards and writers */

extern "C" void img_fits_card_number(char *buf, const char *keyword, double value, const char *comment)
{
    ORV_ASSERT_VOID(buf);
    bool note = comment && comment[0];
    char text[256];
    // Adds up to a full card at most: 8 for the keyword, 2 for "= ", 20 for the number, 3 for the
    // slash and 47 for the comment make 80. buf needs 81 bytes.
    snprintf(text, sizeof text, "%-8.8s= %20.10g%s%.47s", keyword ? keyword : "", value, note ? " / " : "",
             note ? comment : "");
    cut_card(buf, text);
}

extern "C" void img_fits_card_string(char *buf, const char *keyword, const char *value, const char *comment)
{
    ORV_ASSERT_VOID(buf);
    char text[61];
    clean_text(text, sizeof text, value ? value : "", 60);
    bool note = comment && comment[0];
    char card[256];
    // The text is padded to 8 characters, the least FITS allows for its fixed strings. With 60
    // characters the closing quote lands in column 72, so only the comment can be lost when the
    // card is cut. buf needs 81 bytes.
    snprintf(card, sizeof card, "%-8.8s= '%-8s'%s%.40s", keyword ? keyword : "", text, note ? " / " : "",
             note ? comment : "");
    cut_card(buf, card);
}

extern "C" int img_fits_write(const PIPE_IMAGE *image, const char *path, const FITS_INFO *info)
{
    ORV_ASSERT(image && image->rgb && path, FITS_EARG);
    if (image->width == 0 || image->height == 0)
        return FITS_EARG;
    const uint32_t w = image->width, h = image->height;
    size_t len = 0;
    // One header block is enough: with every optional card there are 14 including END, and 36 fit.
    // Adding cards beyond that would run into the data.
    uint8_t *buf = new_file_buffer(1, w, h, 3, &len);
    if (!buf)
        return FITS_ENOMEM;
    char *header = (char *)buf;
    char card[256];
    size_t n = 0;
    put_card(header, n++, "SIMPLE  =                    T / conforms to FITS standard");
    put_card(header, n++, "BITPIX  =                  -32 / IEEE single precision float");
    put_card(header, n++, "NAXIS   =                    3 / red, green and blue planes");
    snprintf(card, sizeof card, "NAXIS1  = %20u / width", w);
    put_card(header, n++, card);
    snprintf(card, sizeof card, "NAXIS2  = %20u / height", h);
    put_card(header, n++, card);
    put_card(header, n++, "NAXIS3  =                    3 / planes");
    put_card(header, n++, "EXTEND  =                    T");
    put_card(header, n++, "ROWORDER= 'BOTTOM-UP'          / first row is the bottom of the image");
    software_card(card, sizeof card);
    put_card(header, n++, card);
    if (info && info->exposure_time > 0) {
        snprintf(card, sizeof card, "EXPTIME = %20.6f / seconds, one frame", info->exposure_time);
        put_card(header, n++, card);
    }
    char when[64];
    if (info && info->time != 0 && orv_time_rfc3339(info->time, 0, when, sizeof when)) {
        // Cuts the time after the seconds, dropping the zone; the card's comment says UTC.
        when[19] = 0;
        snprintf(card, sizeof card, "DATE-OBS= '%s' / UTC", when);
        put_card(header, n++, card);
    }
    if (info && info->camera[0]) {
        char camera[64];
        // Without this a quote in the camera's name would end the string early.
        clean_text(camera, sizeof camera, info->camera, 63);
        snprintf(card, sizeof card, "INSTRUME= '%.60s'", camera);
        put_card(header, n++, card);
    }
    if (info && info->frame_count > 0) {
        snprintf(card, sizeof card, "STACKCNT= %20d / frames stacked", info->frame_count);
        put_card(header, n++, card);
    }
    put_card(header, n++, "END");

    /* Planes red, green, blue, each from the bottom row up. */
    uint8_t *data = buf + FITS_BLOCK;
    // The image holds three floats a pixel, the file three separate planes. Row k of plane c
    // starts at c * plane_bytes + k * w * 4 and takes image row h - 1 - k, so no two threads write
    // the same bytes.
    const size_t plane_bytes = (size_t)w * h * 4;
    parallel_rows(h, 16, [&](uint64_t first, uint64_t end) {
        for (uint64_t k = first; k < end; k++) {
            const float *src = image->rgb + (size_t)(h - 1 - k) * w * 3;
            for (int c = 0; c < 3; c++) {
                uint8_t *dst = data + c * plane_bytes + k * w * 4;
                for (size_t x = 0; x < w; x++)
                    put_be_float(dst + x * 4, src[x * 3 + c]);
            }
        }
    });
    int code = write_file(path, buf, len);
    free(buf);
    return code;
}

// Rows are written top first and marked so, which means img_fits_read_plane returns them in the
// same order. The extra cards are finished texts, as img_fits_card_number and img_fits_card_string
// make them.
extern "C" int img_fits_write_plane(const float *v, uint32_t width, uint32_t height, const char *path,
                                    const char *const *cards, size_t card_count)
{
    ORV_ASSERT(v && path, FITS_EARG);
    ORV_ASSERT(cards || card_count == 0, FITS_EARG);
    // The last test keeps the sum below from wrapping.
    if (width == 0 || height == 0 || card_count > SIZE_MAX - 44)
        return FITS_EARG;
    // 44 is the 8 cards written here, END, and 35 for rounding up. 27 extra cards give 71 / 36 = 1
    // block, exactly full; 28 give 72 / 36 = 2. A new fixed card below needs this number raised by
    // one.
    const size_t blocks = (card_count + 44) / cards_per_block;
    size_t len = 0;
    uint8_t *buf = new_file_buffer(blocks, width, height, 1, &len);
    if (!buf)
        return FITS_ENOMEM;
    char *header = (char *)buf;
    char card[256];
    size_t n = 0;
    put_card(header, n++, "SIMPLE  =                    T / conforms to FITS standard");
    put_card(header, n++, "BITPIX  =                  -32 / IEEE single precision float");
    put_card(header, n++, "NAXIS   =                    2 / one plane");
    snprintf(card, sizeof card, "NAXIS1  = %20u / width", width);
    put_card(header, n++, card);
    snprintf(card, sizeof card, "NAXIS2  = %20u / height", height);
    put_card(header, n++, card);
    put_card(header, n++, "EXTEND  =                    T");
    put_card(header, n++, "ROWORDER= 'TOP-DOWN'           / first row is the top of the image");
    software_card(card, sizeof card);
    put_card(header, n++, card);
    for (size_t i = 0; i < card_count; i++)
        if (cards[i])
            put_card(header, n++, cards[i]);
    put_card(header, n++, "END");

    uint8_t *data = buf + blocks * FITS_BLOCK;
    // The order in memory is already the file's order, so this only changes the byte order, each
    // thread in its own rows.
    parallel_rows(height, 16, [&](uint64_t first, uint64_t end) {
        for (size_t i = first * width; i < end * width; i++)
            put_be_float(data + i * 4, v[i]);
    });
    int code = write_file(path, buf, len);
    free(buf);
    return code;
}
