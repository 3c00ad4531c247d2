/* Embedded previews. Only the preview is unpacked, never the sensor data. */
#include "raw/raw_thumb.h"

#include <allegro5/allegro_image.h>
#include <libraw/libraw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "raw/img_bitmap.h"
#include "raw/img_formats.h"
#include "raw/raw_dng.h"
#include "raw/raw_file.h"
#include "raw/raw_open.h"
#include "raw/raw_tags.h"

namespace {

// Closes the decoder on every way out of the function that holds it. unique_ptr does not call this
// for a null pointer, so a failed libraw_init needs no special case.
struct LibrawClose {
    void operator()(libraw_data_t *lr) const { libraw_close(lr); }
};
using Decoder = std::unique_ptr<libraw_data_t, LibrawClose>;

/* Both bitmaps locked in the R, G, B, A byte layout, released on leaving. */
struct LockPair {
    ALLEGRO_BITMAP *src, *dst;
    ALLEGRO_LOCKED_REGION *in = nullptr, *out = nullptr;
    LockPair(ALLEGRO_BITMAP *s, ALLEGRO_BITMAP *d) : src(s), dst(d)
    {
        in = al_lock_bitmap(src, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        // The destination is locked only after the source. When ok() is false, out is therefore
        // null and dst is not locked, so callers may destroy dst while the pair is still in scope.
        if (in)
            out = al_lock_bitmap(dst, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    }
    ~LockPair()
    {
        // Pixels written through a lock reach the bitmap on unlocking, so the pair must leave its
        // scope before the destination is handed on.
        if (out)
            al_unlock_bitmap(dst);
        if (in)
            al_unlock_bitmap(src);
    }
    bool ok() const { return in && out; }
};

// Shared by all workers and not changed while they run. Each worker writes only its own output
// rows, so no further locking is needed.
struct ReduceJob {
    const ALLEGRO_LOCKED_REGION *in, *out;
    int src_w, src_h, dst_w, f;
};

// Fills output rows first to end - 1, each pixel being the mean of a block of f by f source
// pixels.
void reduce_rows(uint64_t first, uint64_t end, void *user)
{
    const ReduceJob &j = *(const ReduceJob *)user;
    for (uint64_t y = first; y < end; y++) {
        /* A picture thinner than the factor has one partial block on that
           side: it averages the rows and columns that exist. */
        int y0 = (int)y * j.f, y1 = y0 + j.f < j.src_h ? y0 + j.f : j.src_h;
        // Allegro's pitch is signed and can be negative, so row offsets are computed in signed
        // 64-bit arithmetic.
        uint8_t *dst = (uint8_t *)j.out->data + (int64_t)y * j.out->pitch;
        for (int x = 0; x < j.dst_w; x++) {
            int x0 = x * j.f, x1 = x0 + j.f < j.src_w ? x0 + j.f : j.src_w;
            // A full block at the largest factor adds up to 64 * 64 * 255 = 1,044,480, far below
            // the 32-bit limit.
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; sy++) {
                const uint8_t *p = (const uint8_t *)j.in->data + (int64_t)sy * j.in->pitch + 4 * x0;
                for (int sx = x0; sx < x1; sx++, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    sum[3] += p[3];
                }
            }
            // Counts the pixels really summed, which is fewer than f * f in a partial block. It is
            // at least 1, since each block starts inside the picture. The division rounds down.
            uint32_t n = (uint32_t)(x1 - x0) * (uint32_t)(y1 - y0);
            for (int k = 0; k < 4; k++)
                dst[4 * x + k] = (uint8_t)(sum[k] / n);
        }
    }
}

/* The turned copy, or NULL when it cannot be made. `flip` is the record's
   orientation code: a turn, with a left-right mirror before it when
   RAW_FLIP_MIRRORED is set. */
ALLEGRO_BITMAP *turned(ALLEGRO_BITMAP *src, int flip)
{
    int w = al_get_bitmap_width(src), h = al_get_bitmap_height(src);
    const bool mirrored = (flip & RAW_FLIP_MIRRORED) != 0;
    const int turn = flip & ~RAW_FLIP_MIRRORED;
    bool quarter = raw_flip_is_quarter(flip);
    // A quarter turn swaps width and height.
    ALLEGRO_BITMAP *dst = img_bitmap_new(quarter ? h : w, quarter ? w : h);
    if (!dst)
        return nullptr;
    {
        LockPair lock(src, dst);
        if (!lock.ok()) {
            al_destroy_bitmap(dst);
            return nullptr;
        }
        int ow = al_get_bitmap_width(dst), oh = al_get_bitmap_height(dst);
        for (int oy = 0; oy < oh; oy++) {
            uint32_t *o = (uint32_t *)((uint8_t *)lock.out->data + (int64_t)oy * lock.out->pitch);
            for (int ox = 0; ox < ow; ox++) {
                // Works backwards, from each output pixel to the source pixel it shows, so no
                // output pixel is missed or written twice. For a clockwise turn of a 4 by 3
                // picture, output (0, 0) takes source (0, 2): the bottom left corner moves to the
                // top left.
                int ix = ox, iy = oy;
                if (turn == 3) {
                    ix = w - 1 - ox;
                    iy = h - 1 - oy;
                } else if (turn == 6) { /* clockwise */
                    ix = oy;
                    iy = h - 1 - ox;
                } else if (turn == 5) { /* counter-clockwise */
                    ix = w - 1 - oy;
                    iy = ox;
                }
                // The mirror comes before the turn, so in this backward mapping it is applied
                // last, to the source column.
                if (mirrored)
                    ix = w - 1 - ix;
                const uint8_t *row = (const uint8_t *)lock.in->data + (int64_t)iy * lock.in->pitch;
                // Both locks use the same byte layout, so a pixel is copied as a unit.
                memcpy(&o[ox], row + 4 * ix, 4);
            }
        }
    }
    return dst;
}

/* `small` turned upright, taking it over; unturned rather than nothing when
   the turned copy cannot be made. */
ALLEGRO_BITMAP *upright(ALLEGRO_BITMAP *small, int flip)
{
    if (flip == 0)
        return small;
    ALLEGRO_BITMAP *turned_copy = turned(small, flip);
    if (!turned_copy)
        return small;
    al_destroy_bitmap(small);
    return turned_copy;
}

/* The smallest whole factor (1-64) that brings both sides within `size`. */
int reduce_factor(int w, int h, int size)
{
    int f = 1;
    // Uses whole-number division: for a side of 1000 and size 256, factor 3 gives 333 and factor 4
    // gives 250, so 4 is chosen. The cap can leave a very large picture above size: 10000 for size
    // 100 stops at 10000 / 64 = 156.
    while (f < 64 && (w / f > size || h / f > size))
        f++;
    return f;
}

/* `full` reduced for `size`, taking it over: a picture that already fits is
   its own thumbnail, as averaging blocks of one pixel would copy it. */
ALLEGRO_BITMAP *reduced(ALLEGRO_BITMAP *full, int size)
{
    if (reduce_factor(al_get_bitmap_width(full), al_get_bitmap_height(full), size) == 1)
        return full;
    // full is destroyed whether or not the reduction succeeds, so the caller must go on with the
    // returned pointer alone, which may be null.
    ALLEGRO_BITMAP *small = raw_thumb_reduce(full, size);
    al_destroy_bitmap(full);
    return small;
}

/* Unpacks the preview that serves `size`. */
int unpack_preview(libraw_data_t *lr, int size)
{
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
    RAW_THUMB_ENTRY list[LIBRAW_THUMBNAIL_MAXCOUNT];
    int count = lr->thumbs_list.thumbcount;
    if (count > LIBRAW_THUMBNAIL_MAXCOUNT)
        count = LIBRAW_THUMBNAIL_MAXCOUNT;
    // No entry is left out, even if it is unusable, because the chosen index is passed back to
    // LibRaw as an index into its own list.
    for (int i = 0; i < count; i++) {
        const auto &t = lr->thumbs_list.thumblist[i];
        list[i] = RAW_THUMB_ENTRY{(int)t.tformat, (int)t.twidth, (int)t.theight, (unsigned)t.tlength};
    }
    int chosen = raw_thumb_choose(list, count, size);
    // With no suitable JPEG in the list, control falls through to the decoder's default preview.
    if (chosen >= 0)
        return libraw_unpack_thumb_ex(lr, chosen);
#else
    /* This decoder lists no previews: its default one is used. */
    (void)size;
#endif
    return libraw_unpack_thumb(lr);
}

// Makes the thumbnail from this one file, without looking for a substitute. Ordinary pictures are
// decoded in full, RAWs through their embedded preview. code must not be null; it starts as the
// argument error, so the early returns need not set it.
ALLEGRO_BITMAP *thumb_direct(const char *path, int size, int *code)
{
    *code = RAW_ERR_ARGUMENT;
    ORV_ASSERT(path, nullptr);
    if (size <= 0)
        return nullptr;
    int format = img_format_of(path);
    if (format != IMG_FORMAT_RAW) {
        // Relies on the order of the format constants: everything from JPEG to FITS has to be a
        // picture that img_bitmap_load handles.
        if (format < IMG_FORMAT_JPEG || format > IMG_FORMAT_FITS) {
            *code = RAW_ERR_UNSUPPORTED;
            return nullptr;
        }
        ALLEGRO_BITMAP *full = img_bitmap_load(path, 0);
        if (!full) {
            orv_log(LOG_ERR, "%s: could not be decoded for a thumbnail", path);
            *code = RAW_ERR_READ;
            return nullptr;
        }
        ALLEGRO_BITMAP *small = reduced(full, size);
        *code = small ? RAW_OK : RAW_ERR_MEMORY;
        // Turning comes after reducing, so far fewer pixels are moved. FITS pictures are not
        // turned.
        if (small && format != IMG_FORMAT_FITS)
            small = upright(small, raw_tags_read_flip(path));
        return small;
    }

    // Locals are destroyed in reverse order, so this has to stay declared before lr.
    RAW_FILE_BYTES bytes; /* outlives the decoder */
    Decoder lr(libraw_init(0));
    if (!lr) {
        *code = RAW_ERR_MEMORY;
        return nullptr;
    }
    int rc = raw_file_open(lr.get(), path, &bytes, 0);
    if (rc != LIBRAW_SUCCESS) {
        orv_log(LOG_ERR, "%s: %s", path, libraw_strerror(rc));
        *code = rc == LIBRAW_FILE_UNSUPPORTED ? RAW_ERR_UNSUPPORTED : RAW_ERR_READ;
        return nullptr;
    }
    // A reference into the decoder: unpack_preview fills these fields, and they are gone after
    // lr.reset().
    const libraw_thumbnail_t &t = lr->thumbnail;
    if (unpack_preview(lr.get(), size) != LIBRAW_SUCCESS || !t.thumb || t.tlength == 0) {
        orv_log(LOG_ERR, "%s: no usable embedded preview", path);
        *code = RAW_ERR_UNSUPPORTED;
        return nullptr;
    }
    ALLEGRO_BITMAP *full =
        raw_thumb_decode((int)t.tformat, t.twidth, t.theight, (const unsigned char *)t.thumb, t.tlength);
    if (!full) {
        orv_log(LOG_ERR, "%s: embedded preview is in a format this build cannot read (%d)", path, (int)t.tformat);
        *code = RAW_ERR_UNSUPPORTED;
        return nullptr;
    }
    // Copied out before the decoder is closed. LibRaw's codes 3, 5 and 6 are the turns that
    // turned() handles, so they need no conversion.
    int flip = lr->sizes.flip;
    // Closed before reducing, so the decoder's buffers are not held along with both bitmaps.
    lr.reset();
    ALLEGRO_BITMAP *small = reduced(full, size);
    if (!small) {
        *code = RAW_ERR_MEMORY;
        return nullptr;
    }
    *code = RAW_OK;
    return upright(small, flip);
}

} // namespace

// Picks the smallest JPEG whose longer side is at least 1.5 times size, else the largest JPEG, and
// gives -1 when there is none. For size 256 the target is 384: of sides 160, 1616 and 6000 it
// takes 1616, and of 160 and 320 it takes 320.
extern "C" int raw_thumb_choose(const RAW_THUMB_ENTRY *list, int count, int size)
{
    if (!list || count <= 0)
        return -1;
    const long target = (long)(1.5 * size);
    int above = -1, largest = -1;
    long above_side = 0, largest_side = 0;
    for (int i = 0; i < count; i++) {
        const RAW_THUMB_ENTRY &e = list[i];
        long side = e.width > e.height ? e.width : e.height;
        if (e.format != 4 || side <= 0 || e.length == 0) /* 4: JPEG in the decoder's list */
            continue;
        // The strict comparison keeps the earlier of two entries with equal sides.
        if (side >= target && (above < 0 || side < above_side)) {
            above = i;
            above_side = side;
        }
        if (largest < 0 || side > largest_side) {
            largest = i;
            largest_side = side;
        }
    }
    return above >= 0 ? above : largest;
}

extern "C" ALLEGRO_BITMAP *raw_thumb_decode(int format, int width, int height, const unsigned char *data,
                                            size_t length)
{
    if (!data || length == 0)
        return nullptr;
    // The given width and height are not used for a JPEG.
    if (format == LIBRAW_THUMBNAIL_JPEG)
        return img_bitmap_decode_jpeg(data, length);
    // Divides instead of multiplying so that huge dimensions cannot overflow. A 640 by 480 bitmap
    // needs 921,600 bytes; one byte less gives 307,199 / 640 = 479 and is refused.
    if (format != LIBRAW_THUMBNAIL_BITMAP || width <= 0 || height <= 0 ||
        (uint64_t)length / 3 / (uint64_t)width < (uint64_t)height)
        return nullptr;
    ALLEGRO_BITMAP *b = img_bitmap_new(width, height);
    if (!b)
        return nullptr;
    ALLEGRO_LOCKED_REGION *out = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!out) {
        al_destroy_bitmap(b);
        return nullptr;
    }
    for (int y = 0; y < height; y++) {
        uint8_t *o = (uint8_t *)out->data + (int64_t)y * out->pitch;
        // Input rows are packed without padding, three bytes a pixel, while output rows follow the
        // lock's pitch.
        const unsigned char *in = data + (size_t)y * (size_t)width * 3;
        for (int x = 0; x < width; x++, o += 4, in += 3) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
            o[3] = 255;
        }
    }
    al_unlock_bitmap(b);
    return b;
}

// src stays with the caller and the result is a new bitmap, even when the factor is 1.
extern "C" ALLEGRO_BITMAP *raw_thumb_reduce(ALLEGRO_BITMAP *src, int size)
{
    ORV_ASSERT(src, nullptr);
    if (size <= 0)
        return nullptr;
    int w = al_get_bitmap_width(src), h = al_get_bitmap_height(src);
    int f = reduce_factor(w, h, size);
    // A side thinner than the factor still gets one pixel: 2000 by 5 for size 200 has factor 10
    // and becomes 200 by 1. On longer sides the remainder is dropped: 1000 at factor 7 gives 142
    // pixels, and the last 6 columns are not used.
    int dw = w / f > 1 ? w / f : 1, dh = h / f > 1 ? h / f : 1;
    ALLEGRO_BITMAP *dst = img_bitmap_new(dw, dh);
    if (!dst)
        return nullptr;
    {
        LockPair lock(src, dst);
        if (!lock.ok()) {
            al_destroy_bitmap(dst);
            return nullptr;
        }
        ReduceJob job{lock.in, lock.out, w, h, dw, f};
        // job and the locks live in this scope, so all rows have to be finished when the call
        // returns.
        orv_parallel_for(0, (uint64_t)dh, 16, reduce_rows, &job);
    }
    return dst;
}

// code may be null. Tries the file itself, then for a RAW the DNG that raw_dng_find gives for it.
extern "C" ALLEGRO_BITMAP *raw_thumb_load(const char *path, int size, int *code)
{
    int local;
    if (!code)
        code = &local;
    ALLEGRO_BITMAP *b = thumb_direct(path, size, code);
    // Only a read failure or an unsupported file is worth a second try; bad arguments and lack of
    // memory are returned at once.
    if (b || (*code != RAW_ERR_READ && *code != RAW_ERR_UNSUPPORTED) || img_format_of(path) != IMG_FORMAT_RAW)
        return b;
    char dng[1024];
    // Without a DNG, code keeps the error of the first try; otherwise the second try replaces it.
    if (!raw_dng_find(path, 1, dng, sizeof dng))
        return nullptr;
    return thumb_direct(dng, size, code);
}
