/* Disk cache. Stores go through the atomic file write (private synced
   temporary file, renamed), so readers see old, none or complete. */
#include "orv_disk_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "orv_files.h"
#include "orv_hash.h"
#include "orv_log.h"

namespace {

// Keeps each entry in a file named by the hash of its key plus a suffix, so a lookup is a single
// open. Put, get, remove and path build the name through entry_path; size, prune and expire list
// the folder into records and work on those. The key itself is not stored, so a listing knows an
// entry by name, size and time alone. Nothing is locked: a record can be stale when it is used,
// and a file already gone counts as deleted. A changed seed gives keys new names, and entries
// stored under the old names are no longer found by key.
const uint64_t DC_SEED = ((uint64_t)'O' << 24) | ((uint64_t)'D' << 16) | ((uint64_t)'C' << 8) | (uint64_t)'1';
const size_t NAME_MAX_LEN = 96; /* names are shorter than this */
const size_t PATH_LIMIT = 4096;

// One listed entry, its name without the folder. Records of several caches are sorted together, so
// cache_index has to say which folder the name belongs to when the file is deleted.
struct DcRecord {
    char name[NAME_MAX_LEN];
    int64_t size;
    int64_t last_use;
    int cache_index;
};

/* Entry name for the key, or false when suffix or name is refused. */
bool entry_name(const void *key, size_t key_len, const char *suffix, char *name)
{
    if (!suffix)
        suffix = "";
    size_t slen = strlen(suffix);
    // At most 63 suffix bytes pass: 32 hex digits plus 63 make 95, which with the closing null
    // just fills NAME_MAX_LEN. A slash would place the entry outside the cache folder.
    if (slen >= 64 || strchr(suffix, '/') || strchr(suffix, '\\'))
        return false;
    uint64_t h[2];
    MurmurHash3_x64_128(key, key_len, DC_SEED, h);
    int n = snprintf(name, NAME_MAX_LEN, "%016llx%016llx%s", (unsigned long long)h[0], (unsigned long long)h[1],
                     suffix);
    // An entry must never look like a write in progress.
    return n > 0 && (size_t)n < NAME_MAX_LEN && !orv_file_is_temporary(name);
}

/* Full path of the entry into out (capacity out_size). */
bool entry_path(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, char *out,
                size_t out_size)
{
    char name[NAME_MAX_LEN];
    if (!entry_name(key, key_len, suffix, name))
        return false;
    int n = snprintf(out, out_size, "%s/%s", cache->dir, name);
    return n > 0 && (size_t)n < out_size;
}

// Accepts 32 lower-case hex digits followed by the end or a dot, so other files in the folder are
// neither counted nor deleted. A suffix therefore needs a leading dot for its entry to be listed.
// The test for the null byte comes first because strchr also finds the terminator of its text.
bool hex_name(const char *name)
{
    for (int i = 0; i < 32; i++)
        if (!name[i] || !strchr("0123456789abcdef", name[i]))
            return false;
    return name[32] == 0 || name[32] == '.';
}

/* Lists the entries of one cache into out; false when the folder cannot be
   listed or memory runs out. */
bool _orv_dc_walk(const ORV_DISK_CACHE *cache, int index, std::vector<DcRecord> &out)
{
    DIR *d = opendir(cache->dir);
    if (!d)
        return false;
    bool ok = true;
    // Growing the vector may throw. The catch turns that into a false result, so no exception
    // crosses the C interface and the folder is still closed.
    try {
        if (out.capacity() < out.size() + 256)
            out.reserve(out.size() + 256);
        struct dirent *e;
        char path[PATH_LIMIT];
        while ((e = readdir(d))) {
            size_t len = strlen(e->d_name);
            // A temporary file is another writer's entry in the making: it is
            // neither counted nor ever removed from under that writer.
            if (len > NAME_MAX_LEN - 1 || !hex_name(e->d_name) || orv_file_is_temporary(e->d_name))
                continue;
            int n = snprintf(path, sizeof path, "%s/%s", cache->dir, e->d_name);
            if (n < 0 || (size_t)n >= sizeof path)
                continue;
            struct stat st;
            // An entry deleted between readdir and this call fails here and is passed over; that
            // is no error of the listing.
            if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            DcRecord r{};
            memcpy(r.name, e->d_name, len + 1);
            r.size = (int64_t)st.st_size;
            // The access time is the file system's own record, so how closely it follows real
            // reads depends on the mount options. The modification time stands in when it is zero.
            r.last_use = st.st_atime ? (int64_t)st.st_atime : (int64_t)st.st_mtime;
            r.cache_index = index;
            if (out.size() == out.capacity())
                out.reserve(out.capacity() * 2);
            out.push_back(r);
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    closedir(d);
    return ok;
}

bool _orv_dc_older(const DcRecord &a, const DcRecord &b) { return a.last_use < b.last_use; }

bool _orv_dc_group_older(const DcRecord &a, const DcRecord &b) { return a.last_use < b.last_use; }

/* Deletes one listed entry; true when it is gone (also when it was already). */
bool delete_record(const ORV_DISK_CACHE *cache, const DcRecord &r)
{
    char path[PATH_LIMIT];
    int n = snprintf(path, sizeof path, "%s/%s", cache->dir, r.name);
    if (n < 0 || (size_t)n >= sizeof path)
        return false;
    // An entry that another process deleted first counts as removed, so the caller takes its size
    // off the sum and does not delete a newer entry in its place.
    return unlink(path) == 0 || errno == ENOENT;
}

/* Oldest first until the sum is within limit (0: everything). */
int prune_records(std::vector<DcRecord> &records, ORV_DISK_CACHE *const *caches, uint64_t limit, uint64_t *left,
                  bool group)
{
    uint64_t total = 0;
    for (const auto &r : records)
        total += (uint64_t)r.size;
    *left = total;
    if (records.empty() || (limit != 0 && total <= limit))
        return 0;
    // With sizes 40, 30 and 50 from oldest to newest and a limit of 60, the sum falls from 120 to
    // 80 to 50 and the loop stops with two removed.
    std::sort(records.begin(), records.end(), group ? _orv_dc_group_older : _orv_dc_older);
    int removed = 0;
    for (const auto &r : records) {
        if (limit != 0 && total <= limit)
            break;
        // A file that cannot be deleted keeps its share of the sum, and the loop goes on to the
        // next newer one.
        if (delete_record(caches[r.cache_index], r)) {
            removed++;
            total -= (uint64_t)r.size;
        }
    }
    *left = total;
    return removed;
}

} // namespace

extern "C" ORV_DISK_CACHE *orv_disk_cache_open(const char *dir)
{
    ORV_ASSERT(dir, nullptr);
    size_t len = strlen(dir);
    // Trailing separators go, as the paths add their own; the first character stays, so "/"
    // remains the root.
    while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\'))
        len--;
    // The longest folder still leaves room for any entry: 3999 bytes, a slash, a 95-byte name and
    // the null make 4096, which is PATH_LIMIT.
    if (len == 0 || len > 3999) {
        orv_log(LOG_ERR, "disk cache: unusable directory name");
        return nullptr;
    }
    ORV_DISK_CACHE *cache;
    ORV_CALLOC(cache, 1, ORV_DISK_CACHE);
    ORV_ASSERT(cache, nullptr);
    ORV_CALLOC(cache->dir, len + 1, char);
    if (!cache->dir) {
        free(cache);
        return nullptr;
    }
    memcpy(cache->dir, dir, len);
    struct stat st;
    // The folder must already exist; it is not created here.
    if (stat(cache->dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        orv_log(LOG_ERR, "disk cache: %s is not a directory", cache->dir);
        free(cache->dir);
        free(cache);
        return nullptr;
    }
    return cache;
}

extern "C" void orv_disk_cache_close(ORV_DISK_CACHE **cache)
{
    if (!cache || !*cache)
        return;
    free((*cache)->dir);
    free(*cache);
    *cache = nullptr;
}

extern "C" const char *orv_disk_cache_dir(const ORV_DISK_CACHE *cache) { return cache ? cache->dir : ""; }

extern "C" int orv_disk_cache_path(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                                   char *out, size_t out_size)
{
    ORV_ASSERT(cache, 0);
    ORV_ASSERT(key, 0);
    ORV_ASSERT(out, 0);
    return out_size > 0 && entry_path(cache, key, key_len, suffix, out, out_size) ? 1 : 0;
}

extern "C" int orv_disk_cache_put(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                                  const void *data, size_t data_len)
{
    ORV_ASSERT(cache, 0);
    ORV_ASSERT(key, 0);
    // Null data is accepted with length 0 and stores an empty entry.
    if (!data && data_len)
        return 0;
    char path[PATH_LIMIT];
    if (!entry_path(cache, key, key_len, suffix, path, sizeof path))
        return 0;
    // The write sets 0644 whatever the umask is.
    if (!orv_file_write_atomic(path, data, data_len, 0644)) {
        orv_log(LOG_DEBUG, "disk cache: cannot store %s", path);
        return 0;
    }
    return 1;
}

// Gives the caller a malloc block to free, or 0 with null and zero outputs. A missing entry, one
// over max_len and a read error all look the same to the caller. An entry replaced during the read
// does no harm, since the open descriptor stays on the old file.
extern "C" int orv_disk_cache_get(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix,
                                  size_t max_len, void **data, size_t *len)
{
    ORV_ASSERT(data, 0);
    ORV_ASSERT(len, 0);
    *data = nullptr;
    *len = 0;
    ORV_ASSERT(cache, 0);
    ORV_ASSERT(key, 0);
    char path[PATH_LIMIT];
    if (!entry_path(cache, key, key_len, suffix, path, sizeof path))
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || (uint64_t)end > max_len || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    size_t size = (size_t)end;
    // The extra byte holds a closing null, so text can be used directly; it is not part of *len.
    // It also keeps the request above zero for an empty entry.
    char *block = (char *)malloc(size + 1);
    if (!block) {
        close(fd);
        return 0;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, block + got, size - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    // A file that turned out shorter than measured is refused as a whole, not handed out in part.
    if (got != size) {
        free(block);
        return 0;
    }
    block[size] = 0;
    *data = block;
    *len = size;
    return 1;
}

extern "C" int orv_disk_cache_remove(const ORV_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix)
{
    ORV_ASSERT(cache, 0);
    ORV_ASSERT(key, 0);
    char path[PATH_LIMIT];
    if (!entry_path(cache, key, key_len, suffix, path, sizeof path))
        return 0;
    // Removing an entry that is not there is a success.
    return unlink(path) == 0 || errno == ENOENT ? 1 : 0;
}

// Returns the number of entries and puts the sum of their sizes in *total; -1 when the listing
// fails.
extern "C" int orv_disk_cache_size(const ORV_DISK_CACHE *cache, uint64_t *total)
{
    ORV_ASSERT(cache, -1);
    ORV_ASSERT(total, -1);
    *total = 0;
    std::vector<DcRecord> records;
    if (!_orv_dc_walk(cache, 0, records))
        return -1;
    for (const auto &r : records)
        *total += (uint64_t)r.size;
    return (int)records.size();
}

extern "C" int orv_disk_cache_prune(const ORV_DISK_CACHE *cache, uint64_t limit)
{
    ORV_ASSERT(cache, -1);
    std::vector<DcRecord> records;
    if (!_orv_dc_walk(cache, 0, records))
        return -1;
    // prune_records takes an array of caches, so the single cache becomes an array of one,
    // matching the index 0 given to the walk. The cast is there for the type; only the folder name
    // is read.
    ORV_DISK_CACHE *one[1] = {const_cast<ORV_DISK_CACHE *>(cache)};
    uint64_t left = 0;
    int removed = prune_records(records, one, limit, &left, false);
    if (removed > 0)
        orv_log(LOG_DEBUG, "disk cache: %s, removed %d entries, %llu bytes left", cache->dir, removed,
                (unsigned long long)left);
    return removed;
}

extern "C" int orv_disk_cache_prune_group(ORV_DISK_CACHE *const *caches, int count, uint64_t limit)
{
    ORV_ASSERT(caches, -1);
    if (count <= 0)
        return -1;
    std::vector<DcRecord> records;
    // Null places in the array are skipped but keep their index. One failed listing ends the call
    // before anything is deleted, as the common sum would be wrong.
    for (int i = 0; i < count; i++)
        if (caches[i] && !_orv_dc_walk(caches[i], i, records))
            return -1;
    uint64_t left = 0;
    int removed = prune_records(records, caches, limit, &left, true);
    if (removed > 0)
        orv_log(LOG_DEBUG, "disk cache: %d caches, removed %d entries, %llu bytes left", count, removed,
                (unsigned long long)left);
    return removed;
}

extern "C" int orv_disk_cache_expire(const ORV_DISK_CACHE *cache, int64_t max_age)
{
    ORV_ASSERT(cache, -1);
    if (max_age < 1)
        return 0;
    std::vector<DcRecord> records;
    if (!_orv_dc_walk(cache, 0, records))
        return -1;
    // At time 1000 with max_age 300 the cutoff is 700: an entry last used at 700 goes, one used at
    // 701 stays.
    int64_t cutoff = (int64_t)time(nullptr) - max_age;
    int removed = 0;
    for (const auto &r : records)
        if (r.last_use <= cutoff && delete_record(cache, r))
            removed++;
    if (removed > 0)
        orv_log(LOG_DEBUG, "disk cache: %s, removed %d entries unused for %lld s", cache->dir, removed,
                (long long)max_age);
    return removed;
}
