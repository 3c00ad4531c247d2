/* Thumbnail cache. One lock guards the cache handle and the folder texts;
   PNG coding and file reads run outside it on the caller's thread. Entries
   are written through the atomic file write, so a reader sees the old entry,
   none or a complete one. */
#include "cache/thumb_cache.h"

#include <errno.h>

#include <allegro5/allegro.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/vrel_paths.h"
#include "edit/edit_params.h"
#include "orv_files.h"
#include "orv_hash.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "raw/img_formats.h"
#include "sidecar/sidecar.h"

namespace {

constexpr size_t DIR_CAP = 4096;
constexpr uint32_t KEY_TAG = 0x564E544Cu; /* "VNTL" */
constexpr uint32_t DEVELOPED_STEP = 0x9E3779B9u;
/* Entries are thumbnails; anything far larger is not one of ours. */
constexpr size_t ENTRY_MAX_BYTES = 64u << 20;
constexpr uint32_t ENTRY_MAX_SIDE = 16384;
constexpr uint64_t ENTRY_MAX_PIXELS = 1u << 25;

/* The lock itself is never destroyed, so a load racing a shut-down finds the
   module stopped instead of a freed lock. */
std::mutex lock;
struct State {
    bool started = false;
    ORV_DISK_CACHE *cache = nullptr;
    char dir[DIR_CAP] = "";
    char override_dir[DIR_CAP] = "";
};
State state;

void copy_text(char *dst, const char *src)
{
    size_t n = src ? strnlen(src, DIR_CAP - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

/* Opens `dir` (null: none) as the cache in use; 0 when one is in use. */
int use_dir(const char *dir)
{
    ORV_DISK_CACHE *opened = dir && *dir ? orv_disk_cache_open(dir) : nullptr;
    std::lock_guard<std::mutex> guard(lock);
    state.started = true;
    orv_disk_cache_close(&state.cache);
    state.cache = opened;
    copy_text(state.dir, opened ? orv_disk_cache_dir(opened) : "");
    if (!opened)
        return -1;
    orv_log(LOG_NOTICE, "thumbnail cache: %s", state.dir);
    return 0;
}

bool make_dir(const char *dir)
{
    if (strlen(dir) >= DIR_CAP)
        return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
}

/* The entry's key text into `out`; false when the entry is unusable. */
bool key_text(const char *photo, int64_t size, int64_t mtime, int64_t edit_key, int thumb_size,
              char (&out)[THUMB_CACHE_KEY_MAX + 1], size_t *len)
{
    if (!photo || !*photo)
        return false;
    // Pictures that carry an EXIF orientation are shown turned by it; their
    // entries from before were sideways, so they go under texts of their own.
    // A RAW's texts stay as they were.
    const int format = img_format_of(photo);
    const bool oriented = format >= IMG_FORMAT_JPEG && format <= IMG_FORMAT_PCX;
    int n = snprintf(out, sizeof out, "%s|%lld|%lld|%lld|%d%s", photo, (long long)size, (long long)mtime,
                     (long long)edit_key, thumb_size, oriented ? "|upright" : "");
    if (n <= 0 || (size_t)n > THUMB_CACHE_KEY_MAX)
        return false;
    *len = (size_t)n;
    return true;
}

/* The entry's file path, or false when the module is stopped, has no cache
   or the key is unusable. */
bool entry_path(const char *photo, int64_t size, int64_t mtime, int64_t edit_key, int thumb_size,
                char (&path)[DIR_CAP])
{
    char key[THUMB_CACHE_KEY_MAX + 1];
    size_t len = 0;
    if (!key_text(photo, size, mtime, edit_key, thumb_size, key, &len))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    return state.started && state.cache && orv_disk_cache_path(state.cache, key, len, ".png", path, sizeof path);
}

/* The rendering version of the photograph's developed pictures: what the
   RAW decoder opens comes from a sensor mosaic, the rest arrives developed. */
uint32_t key_seed(const char *photo)
{
    const int format = photo ? img_format_of(photo) : IMG_FORMAT_RAW;
    const int mosaic = format == IMG_FORMAT_UNKNOWN || img_format_is_raw(format);
    return pipe_look_key_of(mosaic) ^ KEY_TAG;
}

int64_t fold_key(const EDIT_PARAMS *e, uint32_t seed)
{
    unsigned char h[16];
    MurmurHash3_x64_128(e, sizeof *e, seed, h);
    uint64_t a = 0, b = 0;
    for (int i = 7; i >= 0; i--) {
        a = (a << 8) | h[i];
        b = (b << 8) | h[8 + i];
    }
    return (int64_t)(a ^ b);
}

/* A new memory bitmap holding the R, G, B, A rows, or null. */
ALLEGRO_BITMAP *bitmap_of(const unsigned char *rgba, uint32_t w, uint32_t h)
{
    if (!al_is_system_installed())
        return nullptr;
    const int old_flags = al_get_new_bitmap_flags();
    const int old_format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bmp = al_create_bitmap((int)w, (int)h);
    al_set_new_bitmap_flags(old_flags);
    al_set_new_bitmap_format(old_format);
    if (!bmp)
        return nullptr;
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!r) {
        al_destroy_bitmap(bmp);
        return nullptr;
    }
    for (uint32_t y = 0; y < h; y++)
        memcpy((unsigned char *)r->data + (ptrdiff_t)y * r->pitch, rgba + (size_t)y * w * 4, (size_t)w * 4);
    al_unlock_bitmap(bmp);
    return bmp;
}

/* The bitmap as PNG bytes (caller frees), RGB when every pixel is opaque. */
unsigned char *encode_png(ALLEGRO_BITMAP *bmp, size_t *out_len)
{
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    if (w <= 0 || h <= 0 || (uint32_t)w > ENTRY_MAX_SIDE || (uint32_t)h > ENTRY_MAX_SIDE)
        return nullptr;
    unsigned char *rgba = (unsigned char *)malloc((size_t)w * h * 4);
    if (!rgba)
        return nullptr;
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!r) {
        free(rgba);
        return nullptr;
    }
    for (int y = 0; y < h; y++)
        memcpy(rgba + (size_t)y * w * 4, (const unsigned char *)r->data + (ptrdiff_t)y * r->pitch, (size_t)w * 4);
    al_unlock_bitmap(bmp);

    bool opaque = true;
    const size_t pixels = (size_t)w * h;
    for (size_t i = 0; i < pixels && opaque; i++)
        opaque = rgba[i * 4 + 3] == 255;
    if (opaque)
        for (size_t i = 0; i < pixels; i++)
            memmove(rgba + i * 3, rgba + i * 4, 3);

    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    // A cache entry is read back by this program only: speed over size,
    // and one deflate into a buffer of the bound rather than a sizing pass.
    img.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(img);
    unsigned char *png = (unsigned char *)malloc(size);
    if (png && !png_image_write_to_memory(&img, png, &size, 0, rgba, 0, nullptr)) {
        free(png);
        png = nullptr;
    } else if (png) {
        if (unsigned char *fit = (unsigned char *)realloc(png, size))
            png = fit;
    }
    png_image_free(&img);
    free(rgba);
    *out_len = png ? (size_t)size : 0;
    return png;
}

/* The decoder's own allocation failures say so in its message. */
bool out_of_memory(const png_image &img)
{
    return strcasestr(img.message, "out of memory") != nullptr;
}

} // namespace

extern "C" int _thumb_cache_decode(const void *data, size_t len, uint32_t *width, uint32_t *height,
                                   unsigned char **rgba)
{
    ORV_ASSERT(width && height && rgba, -1);
    *width = *height = 0;
    *rgba = nullptr;
    if (!data || len == 0 || len > ENTRY_MAX_BYTES)
        return -1;
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, len))
        return out_of_memory(img) ? -2 : -1;
    if (img.width == 0 || img.height == 0 || img.width > ENTRY_MAX_SIDE || img.height > ENTRY_MAX_SIDE ||
        (uint64_t)img.width * img.height > ENTRY_MAX_PIXELS) {
        png_image_free(&img);
        return -1;
    }
    img.format = PNG_FORMAT_RGBA;
    unsigned char *buf = (unsigned char *)malloc(PNG_IMAGE_SIZE(img));
    if (!buf || !png_image_finish_read(&img, nullptr, buf, 0, nullptr)) {
        const int code = !buf || out_of_memory(img) ? -2 : -1;
        free(buf);
        png_image_free(&img);
        return code;
    }
    png_image_free(&img);
    *width = img.width;
    *height = img.height;
    *rgba = buf;
    return 0;
}

extern "C" int thumb_cache_init(void)
{
    char over[DIR_CAP];
    {
        std::lock_guard<std::mutex> guard(lock);
        copy_text(over, state.override_dir);
    }
    if (*over) {
        if (make_dir(over) && use_dir(over) == 0)
            return 0;
        orv_log(LOG_WARNING, "cache directory %s cannot be used, falling back", over);
        std::lock_guard<std::mutex> guard(lock);
        state.override_dir[0] = 0;
    }
    /* The user folders come from Allegro's system, which may not be up. */
    char dir[DIR_CAP];
    if (al_is_system_installed() && vrel_paths_cache_dir(dir, sizeof dir, "thumbs") == 0 && use_dir(dir) == 0)
        return 0;
    orv_log(LOG_WARNING, "no usable cache directory, thumbnails will be rebuilt every time");
    use_dir(nullptr);
    return -1;
}

extern "C" int thumb_cache_set_dir(const char *dir)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (dir && strlen(dir) >= DIR_CAP) {
            orv_log(LOG_WARNING, "cache directory %s cannot be used, falling back", dir);
            state.override_dir[0] = 0;
        } else {
            copy_text(state.override_dir, dir);
        }
    }
    return thumb_cache_init();
}

extern "C" const char *thumb_cache_dir(void)
{
    static thread_local char shown[DIR_CAP];
    std::lock_guard<std::mutex> guard(lock);
    copy_text(shown, state.dir);
    return shown;
}

extern "C" void thumb_cache_shutdown(void)
{
    std::lock_guard<std::mutex> guard(lock);
    orv_disk_cache_close(&state.cache);
    state.dir[0] = 0;
    state.override_dir[0] = 0;
    state.started = false;
}

extern "C" int64_t thumb_cache_developed_key(const char *photo_path)
{
    static const EDIT_PARAMS neutral{};
    int64_t key = fold_key(&neutral, key_seed(photo_path) + DEVELOPED_STEP);
    return key ? key : 2;
}

extern "C" int64_t thumb_cache_edit_key_version(const char *photo_path, int version)
{
    if (!photo_path || !*photo_path)
        return 0;
    EDIT_PARAMS *e;
    ORV_CALLOC(e, 1, EDIT_PARAMS);
    if (!e)
        return 0;
    int64_t key = 0;
    if (sidecar_read_version(photo_path, version, e, nullptr, 0) == SIDECAR_OK && !edit_params_is_default(e)) {
        key = fold_key(e, key_seed(photo_path));
        if (key == 0)
            key = 1;
    }
    free(e);
    return key;
}

extern "C" int64_t thumb_cache_edit_key(const char *photo_path) { return thumb_cache_edit_key_version(photo_path, 0); }

extern "C" ALLEGRO_BITMAP *thumb_cache_load(const char *photo_path, int64_t size, int64_t mtime, int64_t edit_key,
                                            int thumb_size)
{
    ORV_ASSERT(photo_path, nullptr);
    char path[DIR_CAP];
    if (!entry_path(photo_path, size, mtime, edit_key, thumb_size, path))
        return nullptr;
    struct stat st;
    if (stat(path, &st) != 0)
        return nullptr;
    unsigned char *data = nullptr, *rgba = nullptr;
    size_t len = 0;
    uint32_t w = 0, h = 0;
    if (!S_ISREG(st.st_mode))
        return nullptr;
    // Only an entry read whole that does not decode, or one too large to be
    // ours, is damaged; a failed read (no file handle left, no memory) says
    // nothing about the entry, which stays for the next load.
    bool damaged = (uint64_t)st.st_size > ENTRY_MAX_BYTES;
    bool readable = false;
    if (!damaged) {
        if (orv_file_read_bounded(path, ENTRY_MAX_BYTES, &data, &len)) {
            const int decoded = _thumb_cache_decode(data, len, &w, &h, &rgba);
            readable = decoded == 0;
            damaged = decoded == -1;
        } else {
            damaged = errno == EFBIG;
        }
    }
    free(data);
    if (damaged) {
        orv_log(LOG_DEBUG, "unreadable cache entry, removing: %s", path);
        unlink(path);
    }
    if (!readable)
        return nullptr;
    ALLEGRO_BITMAP *bmp = bitmap_of(rgba, w, h);
    free(rgba);
    return bmp;
}

extern "C" int thumb_cache_store(const char *photo_path, int64_t size, int64_t mtime, int64_t edit_key,
                                 int thumb_size, ALLEGRO_BITMAP *bitmap)
{
    ORV_ASSERT(photo_path, -1);
    ORV_ASSERT(bitmap, -1);
    char path[DIR_CAP];
    if (!entry_path(photo_path, size, mtime, edit_key, thumb_size, path))
        return -1;
    size_t len = 0;
    unsigned char *png = encode_png(bitmap, &len);
    int rc = png && orv_file_write_atomic(path, png, len, 0644) ? 0 : -1;
    free(png);
    if (rc != 0)
        orv_log(LOG_DEBUG, "cannot write the cache entry %s", path);
    return rc;
}

extern "C" uint64_t thumb_cache_size(void)
{
    std::lock_guard<std::mutex> guard(lock);
    uint64_t total = 0;
    if (!state.cache || orv_disk_cache_size(state.cache, &total) < 0)
        return 0;
    return total;
}

extern "C" int thumb_cache_prune(uint64_t limit)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!state.cache)
        return -1;
    int removed = orv_disk_cache_prune(state.cache, limit);
    if (removed > 0)
        orv_log(LOG_NOTICE, "thumbnail cache: removed %d entries", removed);
    return removed;
}

extern "C" int thumb_cache_prune_with(uint64_t limit, ORV_DISK_CACHE *other)
{
    if (!other)
        return thumb_cache_prune(limit);
    std::lock_guard<std::mutex> guard(lock);
    if (!state.cache)
        return -1;
    ORV_DISK_CACHE *both[2] = {state.cache, other};
    int removed = orv_disk_cache_prune_group(both, 2, limit);
    if (removed > 0)
        orv_log(LOG_NOTICE, "thumbnail and DNG caches: removed %d entries", removed);
    return removed;
}

extern "C" int thumb_cache_expire(int64_t max_age)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!state.cache)
        return -1;
    int removed = orv_disk_cache_expire(state.cache, max_age);
    if (removed > 0)
        orv_log(LOG_NOTICE, "thumbnail cache: removed %d entries older than %lld second(s)", removed,
                (long long)max_age);
    return removed;
}
