/* Memory bitmaps from picture files; JPEG through libjpeg. */
#include "raw/img_bitmap.h"

#include <limits.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
// jerror.h needs jpeglib.h first.
#include <jerror.h>

#include <new>

#include "orv_files.h"
#include "orv_log.h"

namespace {

// 134,217,728 pixels, which at four bytes each is a bitmap of 512 MiB. Checked before the bitmap
// is created.
constexpr uint64_t JPEG_MAX_PIXELS = (uint64_t)1 << 27;
constexpr size_t JPEG_MAX_FILE = (size_t)512 << 20;

// The state of one decode. pub must stay the first member: the callbacks get a pointer to it and
// cast that to the whole struct.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    void (*emit)(j_common_ptr, int);
    int ended_early;
};

// libjpeg requires that error_exit does not return, and its own handler ends the program. This one
// jumps back to the setjmp of the running decode, which cleans up.
void jpeg_fail(j_common_ptr cinfo)
{
    longjmp(((JpegError *)cinfo->err)->jump, 1);
}

// Replaces the library's handler, which prints to stderr.
void jpeg_note(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    orv_log(LOG_DEBUG, "jpeg: %s", text);
}

/* Notes a file that ends before its picture: the decoder fills the rest and
   only warns. */
void jpeg_warning(j_common_ptr cinfo, int level)
{
    JpegError *err = (JpegError *)cinfo->err;
    // Levels below 0 are warnings, the others trace messages.
    if (level < 0 && err->pub.msg_code == JWRN_JPEG_EOF)
        err->ended_early = 1;
    err->emit(cinfo, level);
}

// Judges by content, so a JPEG with a wrong extension is still found. A file shorter than three
// bytes is not one.
bool starts_as_jpeg(const char *path)
{
    unsigned char magic[3] = {0, 0, 0};
    FILE *f = orv_file_fopen_regular(path);
    if (!f)
        return false;
    size_t n = fread(magic, 1, sizeof magic, f);
    fclose(f);
    return n == sizeof magic && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
}

} // namespace

/* New-bitmap flags and format are per thread: set around each creation, then
   restored. The format is the R, G, B, A byte layout every reader and writer
   here locks in, so a lock hands out the pixels instead of a converted copy. */
extern "C" ALLEGRO_BITMAP *img_bitmap_new(int width, int height)
{
    int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(width, height);
    al_set_new_bitmap_format(format);
    al_set_new_bitmap_flags(flags);
    return b;
}

/* No C++ object lives in this frame: the decoder's errors leave it by longjmp. */
extern "C" ALLEGRO_BITMAP *img_bitmap_decode_jpeg_noting(const unsigned char *data, size_t length, int *ended_early)
{
    if (ended_early)
        *ended_early = 0;
    // jpeg_mem_src takes an unsigned long, which is narrower than size_t on some platforms; a
    // longer buffer would be cut without notice.
    if (!data || length == 0 || length > ULONG_MAX)
        return nullptr;
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Volatile because these change after setjmp and are read after a longjmp; the language leaves
    // ordinary locals undefined there, and the cleanup would free garbage.
    ALLEGRO_BITMAP *volatile bmp = nullptr;
    volatile bool locked = false;
    unsigned char *volatile row = nullptr;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.output_message = jpeg_note;
    // Saved before it is replaced; the other way round jpeg_warning would call itself without end.
    err.emit = err.pub.emit_message;
    err.pub.emit_message = jpeg_warning;
    err.ended_early = 0;
    // Failures raised by the library and those found below both land here. The bitmap is unlocked
    // before it is destroyed, and free accepts a row that was never allocated.
    if (setjmp(err.jump)) {
        if (locked)
            al_unlock_bitmap(bmp);
        if (bmp)
            al_destroy_bitmap(bmp);
        free(row);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // Comes after setjmp because creating the decoder can already raise an error.
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    jpeg_read_header(&cinfo, TRUE);
#ifdef JCS_ALPHA_EXTENSIONS
    // Straight into the bitmap's R, G, B, A bytes, alpha opaque; the decoder
    // takes the same pictures as for RGB.
    cinfo.out_color_space = JCS_EXT_RGBA;
    constexpr int components = 4;
#else
    cinfo.out_color_space = JCS_RGB;
    constexpr int components = 3;
#endif
    jpeg_start_decompress(&cinfo);
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    // The component test guards the row size: with a different count the decoder would write rows
    // of another length than the bitmap or row buffer holds. The product is taken in 64 bits so it
    // cannot wrap.
    if (w == 0 || h == 0 || cinfo.output_components != components || (uint64_t)w * h > JPEG_MAX_PIXELS)
        longjmp(err.jump, 1);
    bmp = img_bitmap_new((int)w, (int)h);
#ifndef JCS_ALPHA_EXTENSIONS
    row = (unsigned char *)malloc((size_t)w * 3);
    if (!row)
        longjmp(err.jump, 1);
#endif
    if (!bmp)
        longjmp(err.jump, 1);
    ALLEGRO_LOCKED_REGION *out = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!out)
        longjmp(err.jump, 1);
    locked = true;
    while (cinfo.output_scanline < h) {
        uint32_t y = cinfo.output_scanline;
        // Signed arithmetic, since Allegro's pitch may be negative when rows are stored bottom up.
        uint8_t *o = (uint8_t *)out->data + (int64_t)y * out->pitch;
#ifdef JCS_ALPHA_EXTENSIONS
        JSAMPROW rows[1] = {o};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            longjmp(err.jump, 1);
#else
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            longjmp(err.jump, 1);
        for (uint32_t x = 0; x < w; x++, o += 4) {
            o[0] = row[3 * x];
            o[1] = row[3 * x + 1];
            o[2] = row[3 * x + 2];
            o[3] = 255;
        }
#endif
    }
    // Can still raise an error, and the cleanup would then unlock the bitmap itself. That is why
    // the unlock waits until the decoder is gone.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    al_unlock_bitmap(bmp);
    free(row);
    if (ended_early)
        *ended_early = err.ended_early;
    return bmp;
}

extern "C" ALLEGRO_BITMAP *img_bitmap_decode_jpeg(const unsigned char *data, size_t length)
{
    return img_bitmap_decode_jpeg_noting(data, length, nullptr);
}

namespace {

// Null means loads on this thread are not watched. Only the address is kept, so the cell must
// outlive the loads that look at it.
thread_local const int *watch_cancel;

/* The file under Allegro's loader, with every read refused once the stop
   cell is set: the loader then fails at once, as on a cut-off file. */
struct Watched {
    ALLEGRO_FILE *file;
    const int *cancel;
};

Watched *watched(ALLEGRO_FILE *f) { return static_cast<Watched *>(al_get_file_userdata(f)); }
bool stopped(const Watched *w) { return *w->cancel != 0; }

// Closes the real file along with the handle, so load_watched closes only the handle once that
// exists.
bool w_fclose(ALLEGRO_FILE *f)
{
    Watched *w = watched(f);
    const bool ok = al_fclose(w->file);
    delete w;
    return ok;
}
size_t w_fread(ALLEGRO_FILE *f, void *ptr, size_t size)
{
    Watched *w = watched(f);
    return stopped(w) ? 0 : al_fread(w->file, ptr, size);
}
size_t w_fwrite(ALLEGRO_FILE *, const void *, size_t) { return 0; }
bool w_fflush(ALLEGRO_FILE *) { return false; }
int64_t w_ftell(ALLEGRO_FILE *f) { return al_ftell(watched(f)->file); }
bool w_fseek(ALLEGRO_FILE *f, int64_t offset, int whence)
{
    Watched *w = watched(f);
    return !stopped(w) && al_fseek(w->file, offset, whence);
}
// Reports the end of the file after a stop, so a loader that reads until the end leaves its loop.
bool w_feof(ALLEGRO_FILE *f)
{
    Watched *w = watched(f);
    return stopped(w) || al_feof(w->file);
}
int w_ferror(ALLEGRO_FILE *f)
{
    Watched *w = watched(f);
    return stopped(w) ? 1 : al_ferror(w->file);
}
const char *w_ferrmsg(ALLEGRO_FILE *f)
{
    Watched *w = watched(f);
    return stopped(w) ? "stopped" : al_ferrmsg(w->file);
}
void w_fclearerr(ALLEGRO_FILE *f) { al_fclearerr(watched(f)->file); }
int w_fungetc(ALLEGRO_FILE *f, int c) { return al_fungetc(watched(f)->file, c); }
off_t w_fsize(ALLEGRO_FILE *f) { return (off_t)al_fsize(watched(f)->file); }

// The entries follow the slot order of ALLEGRO_FILE_INTERFACE. The open slot is null because the
// handle is made over a file that is already open.
const ALLEGRO_FILE_INTERFACE watched_interface = {nullptr, w_fclose, w_fread,    w_fwrite,    w_fflush,
                                                  w_ftell,  w_fseek,  w_feof,     w_ferror,    w_ferrmsg,
                                                  w_fclearerr, w_fungetc, w_fsize};

/* Allegro's loader on the file behind the stop cell; the loader is chosen as
   al_load_bitmap_flags chooses it, by content first, then by extension. */
ALLEGRO_BITMAP *load_watched(const char *path, int flags, const int *cancel)
{
    ALLEGRO_FILE *file = al_fopen(path, "rb");
    if (!file)
        return nullptr;
    Watched *w = new (std::nothrow) Watched{file, cancel};
    ALLEGRO_FILE *handle = w ? al_create_file_handle(&watched_interface, w) : nullptr;
    // Without a handle nothing owns the file or the record yet, so both are released by hand.
    if (!handle) {
        delete w;
        al_fclose(file);
        return nullptr;
    }
    const char *ident = al_identify_bitmap_f(handle);
    if (!ident)
        ident = strrchr(path, '.');
    ALLEGRO_BITMAP *b = ident && !stopped(w) ? al_load_bitmap_flags_f(handle, ident, flags) : nullptr;
    // Frees w as well, through w_fclose; it must not be used after this.
    al_fclose(handle);
    return b;
}

} // namespace

// Does not affect JPEG files, which are read whole and decoded without looking at the cell.
extern "C" void img_bitmap_watch(const int *cancel)
{
    watch_cancel = cancel;
}

extern "C" ALLEGRO_BITMAP *img_bitmap_load(const char *path, int flags)
{
    return img_bitmap_load_noting(path, flags, nullptr);
}

// For JPEG content, flags and the stop cell are not used. For other formats *ended_early stays 0
// even if the file is cut off.
extern "C" ALLEGRO_BITMAP *img_bitmap_load_noting(const char *path, int flags, int *ended_early)
{
    if (ended_early)
        *ended_early = 0;
    ORV_ASSERT(path, nullptr);
    if (starts_as_jpeg(path)) {
        unsigned char *bytes = nullptr;
        size_t len = 0;
        if (!orv_file_read_bounded(path, JPEG_MAX_FILE, &bytes, &len))
            return nullptr;
        ALLEGRO_BITMAP *b = img_bitmap_decode_jpeg_noting(bytes, len, ended_early);
        free(bytes);
        return b;
    }
    int old = al_get_new_bitmap_flags();
    // Set around the load so the result is a memory bitmap, then put back because the setting
    // belongs to the whole thread.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = watch_cancel ? load_watched(path, flags, watch_cancel) : al_load_bitmap_flags(path, flags);
    al_set_new_bitmap_flags(old);
    return b;
}
