/* Importing pictures into dated folders, with an optional second copy. */
#include "import/import.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/vrel_platform.h"
#include "export/export_settings.h"
#include "orv_files.h"
#include "orv_log.h"
#include "raw/img_formats.h"
#include "raw/raw_open.h"

namespace {

const int DEEPEST = 8;
const int LAST_NUMBER = 999;
const size_t NAME_SIZE = 256;

struct Scan {
    char *paths;
    size_t max;
    size_t stored;
    size_t left;
};

struct Entry {
    std::string key; /* a folder's name ends in "/", so entries sort as their paths do */
    bool folder;
};

/* Entries of one folder in the byte order of the paths they lead to. */
std::vector<Entry> read_entries(const std::string &folder)
{
    std::vector<Entry> out;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // Links to folders are not entered, so a loop cannot be walked.
        if (S_ISDIR(st.st_mode))
            out.push_back({std::string(e->d_name) + "/", true});
        else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
            out.push_back({e->d_name, false});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    return out;
}

void scan_folder(const std::string &folder, int depth, Scan &scan)
{
    for (const Entry &e : read_entries(folder)) {
        std::string path = folder + "/" + e.key;
        if (e.folder) {
            if (depth < DEEPEST) {
                path.pop_back();
                scan_folder(path, depth + 1, scan);
            }
            continue;
        }
        if (img_format_of(path.c_str()) == 0 || path.size() >= IMPORT_PATH_SIZE)
            continue;
        if (scan.stored < scan.max)
            memcpy(scan.paths + scan.stored++ * IMPORT_PATH_SIZE, path.c_str(), path.size() + 1);
        else
            scan.left++;
    }
}

const char *file_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The extension of the file name with its dot; empty when it has none. */
const char *extension(const char *path)
{
    const char *dot = strrchr(file_name(path), '.');
    return dot ? dot : "";
}

int64_t capture_time(const char *photo, RAW_IMAGE *record)
{
    RAW_INFO info;
    memset(&info, 0, sizeof info);
    int64_t when = 0;
    if (raw_read_info(photo, &info) == RAW_OK) {
        snprintf(record->make, sizeof record->make, "%s", info.make);
        snprintf(record->model, sizeof record->model, "%s", info.model);
        snprintf(record->lens, sizeof record->lens, "%s", info.lens);
        record->iso = info.iso;
        record->aperture = info.aperture;
        record->shutter = info.shutter;
        record->focal = info.focal;
        if (info.timestamp > 0)
            when = info.timestamp;
    }
    struct stat st;
    if (when <= 0 && stat(photo, &st) == 0)
        when = (int64_t)st.st_mtime;
    return when;
}

/* The reason of a failure, for the user; `why` may be null. */
struct Why {
    char *text;
    size_t size;
    const char *base = nullptr; /* the destination chosen: folders are named below it */
    const char *below(const char *folder) const
    {
        const size_t n = base ? strlen(base) : 0;
        return n && strncmp(folder, base, n) == 0 && folder[n] == '/' ? folder + n + 1 : folder;
    }
    int say(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (text && size && !text[0]) {
            va_list args;
            va_start(args, fmt);
            vsnprintf(text, size, fmt, args);
            va_end(args);
        }
        return IMPORT_FAILED;
    }
};

bool make_folder(const char *folder, Why &why)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        orv_log(LOG_ERR, "import: cannot make %s", folder);
        why.say("the folder %s could not be made (%s)", why.below(folder),
                ec ? ec.message().c_str() : "a file has its name");
        return false;
    }
    return true;
}

/* What a destination holds, read once per import: a copy made before counts
   wherever it is below the destination (a day folder renamed, or moved under
   another year), and only by its content. Files go by size, then by a digest
   of their first block, read only for a size some picture has; only those
   alike in both are compared whole. Comparing by size alone cost the square
   of the count, cameras that write uncompressed RAWs making every file one
   size. */
const size_t FIRST_BLOCK = 64 * 1024;
const size_t MOST_HELD = 500000;

struct Held {
    std::string path;
    uint64_t digest = 0;
    int state = 0; /* 0 digest not read yet, 1 read, -1 unreadable */
};

struct Holdings {
    bool read = false;
    size_t count = 0;
    struct stat card = {}; /* the folder imported from, when it lies below the destination */
    std::unordered_map<int64_t, std::vector<Held>> by_size;
};

std::mutex holdings_mutex;
std::unordered_map<std::string, Holdings> holdings; // by destination

std::string destination_key(const char *base)
{
    std::string key = base;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

/* A digest of the file's first block: a fast hash, whose ties the caller
   settles by comparing the files whole. */
bool first_block_digest(const char *path, uint64_t *digest)
{
    thread_local std::vector<char> block(FIRST_BLOCK);
    int fd = orv_file_open_regular(path);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < FIRST_BLOCK) {
        ssize_t r = read(fd, block.data() + got, FIRST_BLOCK - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    *digest = std::hash<std::string_view>()(std::string_view(block.data(), got));
    return true;
}

/* The pictures below `folder`, as deep as a scan reads; links are not
   followed, so nothing outside the destination is taken for a copy. */
void hold_folder(const std::string &folder, int depth, Holdings &h)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (h.count >= MOST_HELD)
            break;
        // A library holds sidecars and exports beside its pictures: their
        // type, known from the listing, spares reading them one by one.
        const unsigned char type = e->d_type;
        if (type != DT_DIR && type != DT_UNKNOWN && (type != DT_REG || img_format_of(e->d_name) == 0))
            continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth < DEEPEST) {
            // A folder imported from holds originals, not copies.
            if (st.st_dev != h.card.st_dev || st.st_ino != h.card.st_ino)
                hold_folder(path, depth + 1, h);
        }
        // Only pictures: a copy keeps its extension, and a half-made ".part" is no copy.
        else if (S_ISREG(st.st_mode) && img_format_of(path.c_str()) != 0 && path.size() < IMPORT_PATH_SIZE) {
            h.by_size[(int64_t)st.st_size].push_back({path});
            h.count++;
        }
    }
    closedir(d);
}

Holdings &holdings_of(const std::string &base, const char *source)
{
    Holdings &h = holdings[base];
    if (!h.read) {
        h.read = true;
        if (!source || !source[0] || stat(source, &h.card) != 0 || !S_ISDIR(h.card.st_mode))
            memset(&h.card, 0, sizeof h.card);
        hold_folder(base, 0, h);
        if (h.count >= MOST_HELD)
            orv_log(LOG_WARNING, "import: only the first %zu pictures in %s are looked at for earlier copies",
                    MOST_HELD, base.c_str());
    }
    return h;
}

/* The picture to import, known by its size and first block, and the
   folder it is imported from. */
struct Picture {
    const char *path;
    const char *source;
    int64_t size = -1;
    uint64_t digest = 0;
    Picture(const char *p, const char *from) : path(p), source(from)
    {
        struct stat st;
        if (stat(p, &st) == 0 && S_ISREG(st.st_mode) && first_block_digest(p, &digest))
            size = (int64_t)st.st_size;
    }
};

/* A file of the picture's content anywhere below `base`, under whatever
   name: the name a pattern gives depends on the sequence, which moves when
   the card grows, so only the content tells a picture imported before. */
std::string copy_held(const Picture &picture, const char *base)
{
    if (picture.size < 0)
        return "";
    std::lock_guard<std::mutex> hold(holdings_mutex);
    Holdings &h = holdings_of(destination_key(base), picture.source);
    auto it = h.by_size.find(picture.size);
    if (it == h.by_size.end())
        return "";
    for (Held &held : it->second) {
        if (held.state == 0)
            held.state = first_block_digest(held.path.c_str(), &held.digest) ? 1 : -1;
        if (held.state == 1 && held.digest == picture.digest &&
            orv_file_same_content(picture.path, held.path.c_str()))
            return held.path;
    }
    return "";
}

void hold_copy(const Picture &picture, const char *base, const std::string &path)
{
    if (picture.size < 0)
        return;
    std::lock_guard<std::mutex> hold(holdings_mutex);
    Holdings &h = holdings_of(destination_key(base), picture.source);
    h.by_size[picture.size].push_back({path, picture.digest, 1});
    h.count++;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

/* Copies the picture to `file` or the next free "name (n).ext"; a file of
   the same content below the destination counts as already there. `where`
   receives the folder that holds the picture in the end. */
int copy_one(const Picture &picture, const char *base, const char *folder, const char *file, std::string &where,
             Why &why)
{
    where = folder;
    const std::string held = copy_held(picture, base);
    if (!held.empty()) {
        where = folder_of(held);
        return IMPORT_THERE;
    }
    if (!make_folder(folder, why))
        return IMPORT_FAILED;
    const char *dot = strrchr(file, '.');
    const char *slash = strrchr(file, '/');
    size_t stem = dot && (!slash || dot > slash) ? (size_t)(dot - file) : strlen(file);
    const char *ext = file + stem;
    std::string candidate = file;
    for (int n = 2;; n++) {
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0)
            break;
        if (orv_file_same_content(picture.path, candidate.c_str()))
            return IMPORT_THERE;
        if (n > LAST_NUMBER)
            return why.say("no name is free for it in %s", why.below(folder));
        candidate = std::string(file, stem) + " (" + std::to_string(n) + ")" + ext;
        if (candidate.size() >= IMPORT_PATH_SIZE)
            return why.say("its new name is too long");
    }
    if (orv_file_copy_verified(picture.path, candidate.c_str(), nullptr) != 1)
        return why.say("it could not be copied to %s (%s)", why.below(folder), strerror(errno));
    hold_copy(picture, base, candidate);
    return IMPORT_COPIED;
}

int copy_under(const Picture &picture, const char *base, const char *pattern, int sequence, char *folder, Why &why)
{
    char file[IMPORT_PATH_SIZE];
    why.base = base;
    if (import_destination(picture.path, base, pattern, sequence, folder, file) != 0)
        return why.say("its new name or folder under %s is too long or cannot be made from the pattern", base);
    std::string where;
    const int outcome = copy_one(picture, base, folder, file, where, why);
    snprintf(folder, IMPORT_PATH_SIZE, "%s", where.c_str());
    return outcome;
}

} // namespace

extern "C" size_t import_scan_counted(const char *source, char *paths, size_t max, size_t *left)
{
    if (left)
        *left = 0;
    if (!source || !paths || max == 0)
        return 0;
    Scan scan = {paths, max, 0, 0};
    std::string root = source;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    scan_folder(root, 0, scan);
    if (scan.left)
        orv_log(LOG_WARNING, "import: %zu pictures in %s past the first %zu are not imported", scan.left, source,
                scan.stored);
    if (left)
        *left = scan.left;
    return scan.stored;
}

extern "C" size_t import_scan(const char *source, char *paths, size_t max)
{
    return import_scan_counted(source, paths, max, nullptr);
}

extern "C" int import_destination(const char *photo, const char *base, const char *pattern, int sequence,
                                  char *folder, char *file)
{
    if (!photo || !base || !folder || !file)
        return -1;
    folder[0] = file[0] = '\0';
    // The record is large (a camera look table): kept off the stack.
    std::unique_ptr<RAW_IMAGE, decltype(&free)> record((RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE)), &free);
    if (!record)
        return -1;
    snprintf(record->name, sizeof record->name, "%s", file_name(photo));
    snprintf(record->path, sizeof record->path, "%s", photo);
    int64_t when = capture_time(photo, record.get());
    record->timestamp = when;
    time_t t = (time_t)when;
    struct tm tm;
    int n;
    if (when > 0 && vrel_platform_localtime(&t, &tm) == 0)
        n = snprintf(folder, IMPORT_PATH_SIZE, "%s/%04d/%04d-%02d-%02d", base, tm.tm_year + 1900, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday);
    else
        n = snprintf(folder, IMPORT_PATH_SIZE, "%s/undated", base);
    if (n < 0 || n >= IMPORT_PATH_SIZE) {
        folder[0] = '\0';
        return -1;
    }
    char name[NAME_SIZE];
    if (export_expand_name(pattern, record.get(), sequence, name, sizeof name) != 0)
        return -1;
    n = snprintf(file, IMPORT_PATH_SIZE, "%s/%s%s", folder, name, extension(photo));
    if (n < 0 || n >= IMPORT_PATH_SIZE) {
        file[0] = '\0';
        return -1;
    }
    return 0;
}

extern "C" void import_begin(void)
{
    // All are forgotten, so that a large library is not held for longer than
    // an import; one running beside reads its destination again.
    std::lock_guard<std::mutex> hold(holdings_mutex);
    holdings.clear();
}

extern "C" int import_one(const char *photo, int sequence, const IMPORT_SETTINGS *settings, char *message)
{
    return import_one_why(photo, sequence, settings, message, nullptr, 0);
}

extern "C" int import_one_why(const char *photo, int sequence, const IMPORT_SETTINGS *settings, char *message,
                              char *reason, size_t reason_size)
{
    if (message)
        message[0] = '\0';
    if (reason && reason_size)
        reason[0] = '\0';
    Why why = {reason, reason_size};
    if (!photo || !settings || !settings->import_base[0])
        return why.say("there is nowhere to import it into");
    const Picture picture(photo, settings->import_source);
    char folder[IMPORT_PATH_SIZE];
    int outcome = copy_under(picture, settings->import_base, settings->import_pattern, sequence, folder, why);
    if (message)
        snprintf(message, IMPORT_PATH_SIZE, "%s", folder);
    if (outcome == IMPORT_FAILED || !settings->import_backup[0])
        return outcome;
    char backup[IMPORT_PATH_SIZE];
    int second = copy_under(picture, settings->import_backup, settings->import_pattern, sequence, backup, why);
    if (second == IMPORT_FAILED)
        return IMPORT_FAILED;
    return second == IMPORT_COPIED ? IMPORT_COPIED : outcome;
}

extern "C" size_t import_run(const char *photos, size_t count, const IMPORT_SETTINGS *settings, const int *cancel,
                             size_t *done, IMPORT_REPORT *report)
{
    if (done)
        *done = 0;
    if (report)
        memset(report, 0, sizeof *report);
    if (!photos || count == 0 || !settings || !settings->import_base[0])
        return 0;
    IMPORT_REPORT r;
    memset(&r, 0, sizeof r);
    r.found = count;
    import_begin();
    size_t processed = 0;
    for (size_t i = 0; i < count; i++) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED))
            break;
        char folder[IMPORT_PATH_SIZE];
        int outcome = import_one(photos + i * IMPORT_PATH_SIZE, (int)(i + 1), settings, folder);
        if (outcome == IMPORT_COPIED)
            r.copied++;
        else if (outcome == IMPORT_THERE)
            r.there++;
        else
            r.failed++;
        if (folder[0])
            snprintf(r.folder, sizeof r.folder, "%s", folder);
        processed++;
    }
    if (done)
        *done = processed;
    orv_log(LOG_NOTICE, "import: %zu found, %zu copied, %zu already there, %zu failed", (size_t)r.found,
            (size_t)r.copied, (size_t)r.there, (size_t)r.failed);
    if (report)
        *report = r;
    return (size_t)(r.copied + r.there);
}
