/* DNG fallback for RAWs the decoder refuses. Conversions run one at a time
   under one lock; the first cache look-up does not take it, so RAWs whose
   DNG is already there are never held up by a running conversion. */
#include "raw/raw_dng.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

#include "platform/vrel_paths.h"
#include "orv_common.h"
#include "orv_files.h"
#include "orv_list.h"
#include "orv_log.h"
#include "raw/img_formats.h"

namespace {

constexpr int FAILED_RING = 64;
constexpr int DEFAULT_TIME_LIMIT_MS = 300000;

char g_converter[1024] = "dnglab";
int g_converter_missing = 0;
unsigned long long g_failed[FAILED_RING];
int g_failed_next = 0;
ORV_DISK_CACHE *g_cache = nullptr;
std::mutex *g_lock = nullptr;
/* Guards g_cache and g_lock themselves: callers hold it shared for as long
   as they use them, so shutdown, which holds it alone, never frees either
   under a late caller. It lives as long as the program. */
std::shared_mutex g_state;
int g_time_limit_ms = DEFAULT_TIME_LIMIT_MS;

/* Wakes the watchdog of a running conversion early: at shutdown, or when
   the conversion ends. */
std::mutex g_watch_mutex;
std::condition_variable g_watch_cv;
bool g_stopping = false;

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool ends_with_dng(const char *path)
{
    size_t n = strlen(path);
    return n > 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'd' && (path[n - 2] | 0x20) == 'n' &&
           (path[n - 1] | 0x20) == 'g';
}

/* The same name with ".dng" or ".DNG" in place of its extension. */
bool beside(const char *path, char *out, size_t size)
{
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    if (!dot || (slash && dot < slash))
        return false;
    size_t stem = (size_t)(dot - path);
    for (const char *ext : {".dng", ".DNG"}) {
        if (stem + 5 > size)
            continue;
        memcpy(out, path, stem);
        memcpy(out + stem, ext, 5);
        if (exists(out))
            return true;
    }
    return false;
}

void key_bytes(unsigned long long key, unsigned char bytes[8])
{
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)(key >> (8 * i));
}

bool entry_path(unsigned long long key, const char *suffix, char *out, size_t size)
{
    unsigned char bytes[8];
    key_bytes(key, bytes);
    return g_cache && orv_disk_cache_path(g_cache, bytes, 8, suffix, out, size);
}

/* 1 with the cached conversion's path; its access time marks it used, so
   expiry removes only conversions nobody opens. */
int cached(unsigned long long key, char *out, size_t size)
{
    if (!entry_path(key, ".dng", out, size) || !exists(out))
        return 0;
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, out, times, 0);
    return 1;
}

bool failed_before(unsigned long long key)
{
    for (unsigned long long k : g_failed)
        if (k == key)
            return true;
    return false;
}

/* Runs the converter, stopped once it outlives the time limit or the module
   shuts down: every decode that needs a DNG waits on this lock. Returns the
   exit status (-1 for a stopped or killed program); *timed_out tells why. */
int run_converter(const char *raw, const char *part, bool *timed_out)
{
    *timed_out = false;
    int cancel = 0;
    bool done = false;
    bool stopped_for_shutdown = false;
    int limit = g_time_limit_ms;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lk(g_watch_mutex);
        bool ended = g_watch_cv.wait_for(lk, std::chrono::milliseconds(limit), [&] { return done || g_stopping; });
        if (done)
            return;
        if (ended)
            stopped_for_shutdown = true;
        else
            *timed_out = true;
        __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    });
    const char *args[] = {"convert", raw, part, nullptr};
    int status = -1;
    orv_spawn_wait_cancel(g_converter, args, &status, &cancel);
    {
        std::lock_guard<std::mutex> lk(g_watch_mutex);
        done = true;
    }
    g_watch_cv.notify_all();
    watchdog.join();
    if (stopped_for_shutdown)
        status = -2;
    return status;
}

/* Under the lock. */
int convert(const char *raw, unsigned long long key, char *out, size_t size)
{
    if (g_converter_missing || failed_before(key) || !g_cache)
        return 0;
    char part[1024];
    if (!entry_path(key, ".part", part, sizeof part) || !entry_path(key, ".dng", out, size))
        return 0;
    unlink(part);
    orv_log(LOG_NOTICE, "raw_dng: %s convert %s", g_converter, raw);
    bool timed_out = false;
    int status = run_converter(raw, part, &timed_out);
    if (status == 0 && exists(part) && rename(part, out) == 0) {
        orv_log(LOG_NOTICE, "raw_dng: %s read through %s", raw, out);
        return 1;
    }
    unlink(part);
    if (status == -2) /* stopped because the program is closing */
        return 0;
    if (status == 127) {
        orv_log(LOG_ERR, "raw_dng: the DNG converter %s could not be run; install dnglab or set one in Settings",
                g_converter);
        g_converter_missing = 1;
        return 0;
    }
    if (timed_out)
        orv_log(LOG_ERR, "raw_dng: %s did not finish %s within %.1f s and was stopped", g_converter, raw,
                g_time_limit_ms / 1000.0);
    else
        orv_log(LOG_ERR, "raw_dng: %s could not convert %s (exit %d)", g_converter, raw, status);
    g_failed[g_failed_next] = key;
    g_failed_next = (g_failed_next + 1) % FAILED_RING;
    return 0;
}

int remove_legacy(const char *dir)
{
    LIST files{};
    if (!orv_scan_dir(dir, &files, 0)) {
        list_empty(&files);
        return 0;
    }
    int removed = 0;
    list_foreach(node, &files)
    {
        const ORV_FILE_INFO *f = (const ORV_FILE_INFO *)node->ptr;
        const char *slash = strrchr(f->path, '/');
        if (raw_dng_is_legacy_name(slash ? slash + 1 : f->path) && unlink(f->path) == 0)
            removed++;
    }
    list_empty(&files);
    return removed;
}

} // namespace

extern "C" unsigned long long raw_dng_key(const char *path, long long size, long long mtime)
{
    unsigned long long key = 0x14650fb0739d0383ULL;
    const unsigned long long prime = 0x100000001b3ULL;
    for (const unsigned char *p = (const unsigned char *)path; p && *p; p++)
        key = (key ^ *p) * prime;
    for (unsigned long long v : {(unsigned long long)size, (unsigned long long)mtime})
        for (int i = 0; i < 8; i++)
            key = (key ^ ((v >> (8 * i)) & 0xff)) * prime;
    return key ? key : 1;
}

extern "C" int raw_dng_init(void)
{
    std::unique_lock<std::shared_mutex> state(g_state);
    if (g_lock)
        return 0;
    {
        std::lock_guard<std::mutex> lk(g_watch_mutex);
        g_stopping = false;
    }
    char dir[1024];
    if (vrel_paths_cache_dir(dir, sizeof dir, "dng") == 0) {
        int removed = remove_legacy(dir);
        if (removed > 0)
            orv_log(LOG_NOTICE, "raw_dng: removed %d conversion(s) under their old names", removed);
        g_cache = orv_disk_cache_open(dir);
    }
    if (!g_cache)
        orv_log(LOG_WARNING, "raw_dng: no cache directory; only DNGs beside the RAWs will be used");
    g_lock = new (std::nothrow) std::mutex;
    if (!g_lock) {
        orv_log(LOG_ERR, "raw_dng: no lock; only DNGs already there will be used");
        return -1;
    }
    return 0;
}

extern "C" void raw_dng_shutdown(void)
{
    {
        std::lock_guard<std::mutex> lk(g_watch_mutex);
        g_stopping = true;
    }
    g_watch_cv.notify_all();
    /* Waits for every caller, a running conversion (now being stopped)
       included; later callers find neither lock nor cache. */
    std::unique_lock<std::shared_mutex> state(g_state);
    delete g_lock;
    g_lock = nullptr;
    orv_disk_cache_close(&g_cache);
}

extern "C" ORV_DISK_CACHE *raw_dng_cache(void)
{
    return g_cache;
}

extern "C" int raw_dng_expire(long long seconds)
{
    std::shared_lock<std::shared_mutex> state(g_state);
    if (!g_cache)
        return 0;
    int removed = orv_disk_cache_expire(g_cache, seconds);
    if (removed > 0)
        orv_log(LOG_NOTICE, "DNG cache: removed %d conversion(s) unused for %lld second(s)", removed, seconds);
    return removed > 0 ? removed : 0;
}

extern "C" void raw_dng_set_converter(const char *program)
{
    std::shared_lock<std::shared_mutex> state(g_state);
    std::unique_lock<std::mutex> lk;
    if (g_lock)
        lk = std::unique_lock<std::mutex>(*g_lock);
    snprintf(g_converter, sizeof g_converter, "%s", program && *program ? program : "dnglab");
    g_converter_missing = 0;
    memset(g_failed, 0, sizeof g_failed);
}

extern "C" void raw_dng_set_time_limit(int milliseconds)
{
    std::shared_lock<std::shared_mutex> state(g_state);
    std::unique_lock<std::mutex> lk;
    if (g_lock)
        lk = std::unique_lock<std::mutex>(*g_lock);
    g_time_limit_ms = milliseconds > 0 ? milliseconds : DEFAULT_TIME_LIMIT_MS;
}

extern "C" int raw_dng_find(const char *path, int allow_convert, char *out, size_t size)
{
    if (!out || size == 0 || !path)
        return 0;
    if (ends_with_dng(path) || img_format_of(path) != IMG_FORMAT_RAW)
        return 0;
    if (beside(path, out, size))
        return 1;
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    unsigned long long key = raw_dng_key(path, (long long)st.st_size, (long long)st.st_mtime);
    std::shared_lock<std::shared_mutex> state(g_state);
    if (cached(key, out, size))
        return 1;
    if (!allow_convert || !g_lock)
        return 0;
    std::lock_guard<std::mutex> lk(*g_lock);
    if (cached(key, out, size))
        return 1;
    return convert(path, key, out, size);
}

extern "C" int raw_dng_is_legacy_name(const char *name)
{
    if (!name)
        return 0;
    for (int i = 0; i < 16; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return 0;
    return strcmp(name + 16, ".dng") == 0 || strcmp(name + 16, "-part.dng") == 0;
}

extern "C" const char *raw_decoder_version(void)
{
    return libraw_version();
}
