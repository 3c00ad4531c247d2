/* File utilities: every file the system replaces goes through a private
   temporary file that is synced and then renamed, so a crash leaves either
   the old or the whole new content. */
#include "orv_files.h"

#include <atomic>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "orv_log.h"

namespace {

// Creates, replaces, copies, reads, compares and lists files. Both writers let create_unique make
// a new file beside the target, which keeps the final rename within one folder; they then write,
// flush, sync and close before the rename, and delete the new file on failure. The atomic write
// replaces an existing target, while the verified copy refuses one. Bounded reads go through
// orv_file_open_regular, which turns away pipes and devices. Many failures are told through errno,
// so it is saved before cleanup or logging can change it. BLOCK is the piece size for copying and
// comparing.
constexpr size_t BLOCK = 262144;

/* A fresh name suffix; the names only need to be hard to guess and distinct
   between writers, the exclusive create does the rest. */
void random_tag(char *tag, size_t n)
{
    // Letters and digits alone, because orv_file_is_temporary recognises a tag by exactly these.
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    unsigned char bytes[16] = {0};
    // The random source may refuse when it is not ready, as the call does not wait. `n` must not
    // exceed the 16 bytes of the buffer.
    if (getrandom(bytes, n, GRND_NONBLOCK) != (ssize_t)n) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The fallback mixes clock, process id and a counter. Nanoseconds stay below 2^30, so the
        // id in the upper half does not overlap them, and the counter separates threads that read
        // the same clock value.
        uint64_t x = (uint64_t)ts.tv_nsec ^ ((uint64_t)getpid() << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
        for (size_t i = 0; i < n; i++) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            bytes[i] = (unsigned char)(x >> 56);
        }
    }
    for (size_t i = 0; i < n; i++)
        tag[i] = chars[bytes[i] % (sizeof chars - 1)];
    tag[n] = '\0';
}

/* `base` with its last component cut so that the component plus `extra`
   bytes still fits a file name; the cut falls between UTF-8 characters. */
std::string fitting_base(const char *base, size_t extra)
{
    std::string out(base);
    size_t slash = out.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (out.size() - start + extra <= NAME_MAX)
        return out;
    // For ".tmp" the extra is 11, a dot, six tag characters and four for the suffix. With a
    // NAME_MAX of 255, a 250-byte name is cut to 244 bytes.
    size_t keep = NAME_MAX > extra ? NAME_MAX - extra : 0;
    size_t end = start + keep;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
    // starts it.
    while (end > start && ((unsigned char)out[end] & 0xC0) == 0x80)
        end--;
    out.resize(end);
    return out;
}

/* Creates "<base>.XXXXXX<suffix>" exclusively, never through a link planted
   at the name; the chosen name goes to `name`. A long base is shortened so
   that the temporary name stays a legal file name wherever the base is.
   -1 with errno on failure. */
int create_unique(const char *base, const char *suffix, mode_t mode, std::string &name)
{
    const std::string stem = fitting_base(base, 7 + strlen(suffix));
    for (int attempt = 0; attempt < 100; attempt++) {
        char tag[7];
        random_tag(tag, 6);
        name = stem + "." + tag + suffix;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name that is already taken is worth another tag. Other errors, such as a missing
        // folder, would come again and are returned at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

/* Gives `from` the name `to` only while no file has that name. */
int rename_noreplace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // File systems without the flag: a hard link refuses an existing name too.
    if (link(from, to) != 0)
        return -1;
    // Both names exist for a moment. The target is already complete, so a failure to drop the old
    // name is not reported.
    unlink(from);
    return 0;
}

} // namespace

// Returns a malloc block the caller frees. An empty folder gets no separator, so the name stays
// relative instead of moving to the root.
extern "C" char *orv_path_join(const char *folder, const char *name)
{
    if (!folder || !name)
        return nullptr;
    size_t fl = strlen(folder);
    bool sep = fl > 0 && folder[fl - 1] != '/' && folder[fl - 1] != '\\';
    size_t nl = strlen(name);
    char *out = (char *)malloc(fl + (sep ? 1 : 0) + nl + 1);
    if (!out)
        return nullptr;
    memcpy(out, folder, fl);
    if (sep)
        out[fl++] = '/';
    memcpy(out + fl, name, nl + 1);
    return out;
}

// Orders by modification time, oldest first, with nanoseconds deciding within one second. The
// arguments point to the records themselves, not to pointers to them.
extern "C" int orv_comp_file_info(const void *a, const void *b)
{
    const ORV_FILE_INFO *x = (const ORV_FILE_INFO *)a;
    const ORV_FILE_INFO *y = (const ORV_FILE_INFO *)b;
    if (!x)
        return -1;
    if (!y)
        return 1;
    if (x->mtime_sec != y->mtime_sec)
        return x->mtime_sec < y->mtime_sec ? -1 : 1;
    if (x->mtime_nsec != y->mtime_nsec)
        return x->mtime_nsec < y->mtime_nsec ? -1 : 1;
    return 0;
}

extern "C" void orv_free_file_info(void *ptr)
{
    ORV_FILE_INFO *info = (ORV_FILE_INFO *)ptr;
    if (!info)
        return;
    free(info->path);
    free(info);
}

extern "C" void orv_set_time_from_stat(ORV_FILE_INFO *info, const struct stat *st)
{
    if (!info || !st)
        return;
    info->mtime_sec = (int64_t)st->st_mtim.tv_sec;
    info->mtime_nsec = (int64_t)st->st_mtim.tv_nsec;
}

// Adds regular files to the list, sorted by time. An entry that cannot be examined and a subfolder
// that fails are logged and passed over; when the result is 0, files found so far stay in the
// list.
extern "C" int orv_scan_dir(const char *dir, LIST *result, int recursive)
{
    ORV_ASSERT(dir, 0);
    ORV_ASSERT(result, 0);
    DIR *d = opendir(dir);
    if (!d) {
        orv_log(LOG_ERR, "cannot open directory: %s, %s", dir, strerror(errno));
        return 0;
    }
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared before every call, since stat, logging and free in the loop body may leave a value
    // behind.
    errno = 0;
    struct dirent *ent;
    while ((ent = readdir(d))) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            errno = 0;
            continue;
        }
        char *path = orv_path_join(dir, name);
        if (!path) {
            orv_log(LOG_ERR, "malloc failed building path for %s/%s", dir, name);
            closedir(d);
            return 0;
        }
        struct stat st;
        // stat follows links, so a link to a regular file is listed like a file.
        if (stat(path, &st) != 0) {
            orv_log(LOG_ERR, "unable to stat %s, %s", path, strerror(errno));
        } else if (S_ISDIR(st.st_mode)) {
            // Only real folders are entered: a link back up the tree would
            // otherwise make the walk endless.
            struct stat lst;
            if (recursive && lstat(path, &lst) == 0 && !S_ISLNK(lst.st_mode)) {
                if (!orv_scan_dir(path, result, recursive))
                    orv_log(LOG_ERR, "error while recursively scanning %s", path);
            }
        } else if (S_ISREG(st.st_mode)) {
            ORV_FILE_INFO *file = nullptr;
            ORV_CALLOC(file, 1, ORV_FILE_INFO);
            if (file) {
                file->path = strdup(path);
                orv_set_time_from_stat(file, &st);
                // The record belongs to the list only after a successful insert; until then it is
                // freed here.
                if (!file->path || !list_push_sorted(result, file, orv_comp_file_info, orv_free_file_info))
                    orv_free_file_info(file);
            }
        }
        free(path);
        errno = 0;
    }
    if (errno != 0) {
        orv_log(LOG_ERR, "readdir failed for %s: %s", dir, strerror(errno));
        closedir(d);
        return 0;
    }
    closedir(d);
    return 1;
}

extern "C" int orv_file_open_regular(const char *path)
{
    ORV_ASSERT(path, -1);
    // Without O_NONBLOCK the open of a pipe waits for a writer forever.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The check is made on the open descriptor, so the file examined is the file that is read,
    // even when the name is given to another one meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        orv_log(LOG_ERR, "%s is not a regular file, not read", path);
        errno = EINVAL;
        return -1;
    }
    // The flag was needed for the open alone; the caller gets a descriptor with ordinary blocking
    // reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The stream takes over the descriptor, and fclose ends both. When no stream can be made the
// descriptor is closed here.
extern "C" FILE *orv_file_fopen_regular(const char *path)
{
    int fd = orv_file_open_regular(path);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

extern "C" int orv_file_is_temporary(const char *name)
{
    if (!name)
        return 0;
    const char *slash = strrchr(name, '/');
    if (slash)
        name = slash + 1;
    size_t n = strlen(name);
    // "<name>.XXXXXX.tmp", as create_unique makes them.
    if (n < 12 || strcmp(name + n - 4, ".tmp") != 0 || name[n - 11] != '.')
        return 0;
    for (size_t i = n - 10; i < n - 4; i++)
        if (!isalnum((unsigned char)name[i]))
            return 0;
    return 1;
}

// Reads a whole file of at most `cap` bytes into a block the caller frees. An empty file succeeds
// with a block that holds just the closing null, which *len does not count.
extern "C" int orv_file_read_bounded(const char *path, size_t cap, unsigned char **out, size_t *len)
{
    ORV_ASSERT(path, 0);
    ORV_ASSERT(out, 0);
    *out = nullptr;
    if (len)
        *len = 0;
    int fd = orv_file_open_regular(path);
    if (fd < 0) {
        int err = errno;
        orv_log(LOG_ERR, "orv_file_read_bounded: cannot open %s: %s", path, strerror(err));
        errno = err;
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return 0;
    }
    if ((uint64_t)st.st_size > cap) {
        orv_log(LOG_ERR, "orv_file_read_bounded: %s is %ld bytes, over the %zu cap", path, (long)st.st_size, cap);
        close(fd);
        errno = EFBIG;
        return 0;
    }
    size_t size = (size_t)st.st_size;
    unsigned char *buf = nullptr;
    ORV_CALLOC(buf, size + 1, unsigned char);
    if (!buf) {
        close(fd);
        errno = ENOMEM;
        return 0;
    }
    size_t got = 0;
    int err = 0;
    // Reads up to the size measured before, so bytes appended meanwhile are left out. A file that
    // shrank ends early and is reported as EIO, because read sets no errno at the end of a file.
    while (got < size) {
        ssize_t r = read(fd, buf + got, size - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            err = r < 0 ? errno : EIO;
            break;
        }
        got += (size_t)r;
    }
    close(fd);
    if (got != size) {
        orv_log(LOG_ERR, "orv_file_read_bounded: short read on %s", path);
        free(buf);
        errno = err;
        return 0;
    }
    buf[size] = '\0';
    *out = buf;
    if (len)
        *len = size;
    return 1;
}

// 0 means different or not comparable: a failed open, lack of memory and a read error all give it.
extern "C" int orv_file_same_content(const char *a, const char *b)
{
    ORV_ASSERT(a, 0);
    ORV_ASSERT(b, 0);
    FILE *fa = fopen(a, "rb");
    if (!fa)
        return 0;
    FILE *fb = fopen(b, "rb");
    if (!fb) {
        fclose(fa);
        return 0;
    }
    unsigned char *x = nullptr, *y = nullptr;
    ORV_CALLOC(x, BLOCK, unsigned char);
    if (x)
        ORV_CALLOC(y, BLOCK, unsigned char);
    int same = 0;
    if (x && y) {
        same = 1;
        for (;;) {
            size_t na = fread(x, 1, BLOCK, fa);
            size_t nb = fread(y, 1, BLOCK, fb);
            // fread returns fewer bytes than asked only at the end or on an error, so unequal
            // counts mean unequal lengths. Two files of 300000 bytes compare 262144 bytes, then
            // 37856, and the short piece ends the loop.
            if (na != nb || memcmp(x, y, na) != 0) {
                same = 0;
                break;
            }
            if (na < BLOCK)
                break;
        }
        // Read errors at the same place in both files would otherwise pass for a common end.
        if (same && (ferror(fa) || ferror(fb)))
            same = 0;
    }
    free(x);
    free(y);
    fclose(fa);
    fclose(fb);
    return same;
}

// Copies to a ".part" file, syncs it, compares it with the source and only then gives it the final
// name. The copy gets ordinary creation permissions under the umask, not those of the source. An
// empty source is copied too, with *bytes 0.
extern "C" int orv_file_copy_verified(const char *from, const char *to, uint64_t *bytes)
{
    ORV_ASSERT(from, 0);
    ORV_ASSERT(to, 0);
    if (bytes)
        *bytes = 0;
    // Anything at the name counts, a dangling link included.
    struct stat st;
    if (lstat(to, &st) == 0) {
        orv_log(LOG_ERR, "orv_file_copy_verified: %s exists, not replaced", to);
        errno = EEXIST;
        return 0;
    }
    unsigned char *block = nullptr;
    ORV_CALLOC(block, BLOCK, unsigned char);
    if (!block) {
        errno = ENOMEM;
        return 0;
    }

    FILE *src = fopen(from, "rb");
    if (!src) {
        const int err = errno;
        orv_log(LOG_ERR, "orv_file_copy_verified: cannot open %s: %s", from, strerror(err));
        free(block);
        errno = err;
        return 0;
    }
    std::string part;
    int fd = create_unique(to, ".part", 0666, part);
    FILE *dst = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!dst) {
        const int err = errno;
        orv_log(LOG_ERR, "orv_file_copy_verified: cannot open %s: %s", part.c_str(), strerror(err));
        if (fd >= 0) {
            close(fd);
            unlink(part.c_str());
        }
        fclose(src);
        free(block);
        errno = err;
        return 0;
    }

    uint64_t copied = 0;
    bool ok = true;
    int err = 0; // the first failure's, told to the caller through errno
    for (;;) {
        size_t n = fread(block, 1, BLOCK, src);
        if (n > 0 && fwrite(block, 1, n, dst) != n) {
            err = errno;
            orv_log(LOG_ERR, "orv_file_copy_verified: writing %s: %s", part.c_str(), strerror(err));
            ok = false;
            break;
        }
        copied += n;
        if (n < BLOCK)
            break;
    }
    free(block);
    if (ok && ferror(src)) {
        err = errno ? errno : EIO;
        orv_log(LOG_ERR, "orv_file_copy_verified: reading %s: %s", from, strerror(err));
        ok = false;
    }
    // fflush moves the stream's buffer to the kernel and fsync moves it on to the disk; in the
    // other order the last bytes would miss the sync.
    if (ok && (fflush(dst) != 0 || fsync(fileno(dst)) != 0)) {
        err = errno;
        ok = false;
    }
    // The close comes first in the condition so that it also runs after an earlier failure, whose
    // error is then kept.
    if (fclose(dst) != 0 && ok) {
        err = errno;
        ok = false;
    }
    fclose(src);
    // The new file is read back by name after closing, as buffered bytes would not be visible
    // before. A source that changed during the copy fails here as well.
    if (ok && !orv_file_same_content(from, part.c_str())) {
        orv_log(LOG_ERR, "orv_file_copy_verified: the copy of %s does not match it", from);
        err = EIO;
        ok = false;
    }
    // A target made by someone else since the check above is kept.
    if (ok && rename_noreplace(part.c_str(), to) != 0) {
        err = errno;
        orv_log(LOG_ERR, "orv_file_copy_verified: cannot name %s: %s", to, strerror(err));
        ok = false;
    }
    if (!ok) {
        unlink(part.c_str());
        errno = err ? err : EIO;
        return 0;
    }
    if (bytes)
        *bytes = copied;
    return 1;
}

// Null data with length 0 writes an empty file. A mode of 0 means 0666 reduced by the umask;
// another mode is set exactly. A link at the target name is itself replaced, and the file it
// points to stays unchanged.
extern "C" int orv_file_write_atomic(const char *path, const void *data, size_t len, unsigned int mode)
{
    ORV_ASSERT(path, 0);
    if (!data && len) {
        orv_log(LOG_ERR, "orv_file_write_atomic: NULL data with len %zu", len);
        return 0;
    }
    // A private name per writer: two writers never share a temporary file and
    // a link planted beside the target is never followed.
    std::string tmp;
    int fd = create_unique(path, ".tmp", mode ? (mode_t)mode : 0666, tmp);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        orv_log(LOG_ERR, "orv_file_write_atomic: cannot create %s: %s", tmp.c_str(), strerror(err));
        return 0;
    }
    bool ok = (len == 0 || fwrite(data, 1, len, f) == len) && fflush(f) == 0;
    // A failed sync means the bytes may never reach the disk: not a success.
    if (ok && fsync(fileno(f)) != 0)
        ok = false;
    // Creation applies the umask: 0644 under umask 077 starts as 0600, and this sets it to 0644
    // before the file gets its final name.
    if (ok && mode && fchmod(fileno(f), (mode_t)mode) != 0)
        ok = false;
    if (fclose(f) != 0)
        ok = false;
    // Reached with the file closed and synced, so the final name never points to partly written
    // content.
    if (ok && rename(tmp.c_str(), path) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

// Counts the blocks open to ordinary users, without those reserved for the superuser. The casts
// come before the product so that it is computed in 64 bits: 1000 blocks of 4096 bytes give
// 4096000.
extern "C" int orv_file_free_space(const char *path, uint64_t *bytes)
{
    ORV_ASSERT(path, 0);
    ORV_ASSERT(bytes, 0);
    *bytes = 0;
    struct statvfs sv;
    if (statvfs(path, &sv) != 0) {
        orv_log(LOG_ERR, "cannot read the free space of %s: %s", path, strerror(errno));
        return 0;
    }
    *bytes = (uint64_t)sv.f_bavail * (uint64_t)sv.f_frsize;
    return 1;
}

// Returns a descriptor open for writing and its name in *name; the caller closes the one and frees
// the other. The mode is reduced by the umask, with 0 meaning 0666.
extern "C" int orv_file_create_temp(const char *path, const char *suffix, unsigned int mode, char **name)
{
    ORV_ASSERT(path, -1);
    ORV_ASSERT(name, -1);
    *name = nullptr;
    std::string tmp;
    int fd = create_unique(path, suffix ? suffix : "", mode ? (mode_t)mode : 0666, tmp);
    if (fd < 0)
        return -1;
    *name = strdup(tmp.c_str());
    // Without the name the caller could neither rename nor delete the file, so it is removed here.
    if (!*name) {
        close(fd);
        unlink(tmp.c_str());
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

// 0 on success, -1 with errno when the rename fails, EEXIST when the name is taken.
extern "C" int orv_file_rename_noreplace(const char *from, const char *to)
{
    ORV_ASSERT(from, -1);
    ORV_ASSERT(to, -1);
    return rename_noreplace(from, to);
}
