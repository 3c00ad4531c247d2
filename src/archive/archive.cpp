/* Backing up and moving photographs with their sidecars. */
#include "archive/archive.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "meta/xmp_sidecar.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "sidecar/sidecar.h"

namespace {

// Copies photographs and their two sidecars into a destination tree and, for a move, deletes the
// sources afterwards. A run measures the folder that all paths share, then takes the photographs
// one at a time: make the folder, choose a name, copy, place the sidecars, compare everything
// again, and only then unlink. The flags `there` and `itself` carry what the earlier steps found
// to the end, where `itself` stops every removal. A failure in archive_one leaves a reason in the
// photograph's record, and the run goes on with the next one.
const size_t PATH_SIZE = 1024;
const int LAST_NUMBER = 999;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Position of the last separator, or -1. */
long last_separator(const char *path, size_t length)
{
    // Counts down with i one above the index looked at, so the unsigned counter stops at 0 instead
    // of wrapping.
    for (size_t i = length; i > 0; i--)
        if (is_separator(path[i - 1]))
            return (long)(i - 1);
    return -1;
}

// Gives 0 both for "b.jpg" and for "/b.jpg", so a caller that wants the name must still skip a
// separator.
size_t folder_length(const char *path)
{
    long p = last_separator(path, strlen(path));
    return p < 0 ? 0 : (size_t)p;
}

// Narrows the length path by path, starting from the folder of the first one that is not null. A
// single photograph therefore shares its whole folder and lands directly in the destination.
size_t shared_folder(char *const *paths, size_t count)
{
    size_t length = 0;
    bool first = true;
    for (size_t i = 0; paths && i < count; i++) {
        const char *p = paths[i];
        if (!p)
            continue;
        size_t own = folder_length(p);
        if (first) {
            length = own;
            first = false;
            continue;
        }
        // The length so far is a prefix of the first non-null path, so comparing with that one
        // path stands for all the earlier ones.
        const char *base = nullptr;
        for (size_t j = 0; j < i && !base; j++)
            base = paths[j];
        size_t n = 0;
        size_t most = own < length ? own : length;
        while (n < most && base[n] == p[n])
            n++;
        // A common part that stops inside a name is cut back to a whole folder.
        bool inside = (n < length && !is_separator(base[n])) || (n < own && !is_separator(p[n]));
        // For /p/2023/a and /p/2024/b the match ends at 6, inside a name; the last separator
        // before it gives 2, the length of "/p".
        if (inside) {
            long s = last_separator(p, n);
            n = s < 0 ? 0 : (size_t)s;
        }
        length = n;
    }
    return length;
}

struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

FileId file_id(const char *path)
{
    FileId id;
    struct stat st;
    if (stat(path, &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

/* Two names of one file: copying would compare it with itself and removing
   the source would delete the only copy. */
bool same_file(const FileId &a, const char *b)
{
    // stat follows links, so a hard link or a symbolic link to the photograph counts as the
    // photograph. Two missing files do not count as the same.
    FileId id = file_id(b);
    return a.exists && id.exists && a.dev == id.dev && a.ino == id.ino;
}

bool taken(const char *path)
{
    // lstat sees a symbolic link whose target is gone, so such a name is not offered as free.
    struct stat st;
    return lstat(path, &st) == 0;
}

// Follows links, unlike taken(): a link without a target is absent here but present there.
bool regular_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool fits(std::string &out, const std::string &value, size_t size = PATH_SIZE)
{
    if (value.size() >= size)
        return false;
    out = value;
    return true;
}

/* The folder below the destination that repeats the photograph's folder
   under the shared one; made when missing, the destination with it. */
bool destination_folder(const char *photo, size_t shared, const char *destination, std::string &folder)
{
    size_t length = strlen(photo);
    // A shared length beyond the path cannot belong to it and is treated as nothing shared.
    if (length < shared)
        shared = 0;
    long p = last_separator(photo, length);
    std::string part;
    // Compared as signed numbers, since p is -1 for a bare name. With "/p/2024/b.jpg" and 2
    // shared, p is 7 and the part "/2024" loses its leading separator below.
    if (p > (long)shared) {
        if (shared > 0) {
            part.assign(photo + shared, (size_t)p - shared);
        } else {
            // With nothing shared only the innermost folder name is kept: "/p/2024/b.jpg" goes to
            // "2024". Folders of equal name then merge, and free_name sorts out clashing files.
            long q = last_separator(photo, (size_t)p);
            part.assign(photo + (q + 1), (size_t)(p - (q + 1)));
        }
        size_t skip = 0;
        while (skip < part.size() && is_separator(part[skip]))
            skip++;
        part.erase(0, skip);
    }
    if (!fits(folder, part.empty() ? std::string(destination) : std::string(destination) + "/" + part))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        orv_log(LOG_ERR, "archive: cannot make %s", folder.c_str());
        return false;
    }
    return true;
}

/* Chooses the first free name or one already holding the photograph. */
bool free_name(const char *photo, const FileId &photo_id, const std::string &folder, std::string &chosen,
               bool &there, bool &itself)
{
    const char *name = photo + folder_length(photo);
    if (is_separator(*name))
        name++;
    // Only the last dot starts the extension, so "a.1.jpg" is tried next as "a.1 (2).jpg".
    const char *dot = strrchr(name, '.');
    std::string stem = dot ? std::string(name, (size_t)(dot - name)) : std::string(name);
    std::string ext = dot ? std::string(dot) : std::string();
    there = itself = false;
    for (int n = 1; n <= LAST_NUMBER; n++) {
        std::string file = n == 1 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + ext;
        std::string candidate = folder + "/" + file;
        if (candidate.size() >= PATH_SIZE)
            break;
        // Set before the tests, so on failure the caller can still report the last name tried.
        chosen = candidate;
        if (!taken(candidate.c_str()))
            return true;
        // Must come before the content test: a file equals itself, and without `itself` a move
        // would go on to delete the only copy.
        if (same_file(photo_id, candidate.c_str())) {
            there = itself = true;
            return true;
        }
        // Lets a repeated backup recognise its earlier copy instead of adding a numbered one.
        if (orv_file_same_content(photo, candidate.c_str())) {
            there = true;
            return true;
        }
    }
    orv_log(LOG_ERR, "archive: no place for %s in %s", photo, folder.c_str());
    return false;
}

/* Puts the photograph's sidecar in place of the destination's through a
   verified ".new" copy; a plain rename replaces the old one in one step. */
bool place_sidecar(const char *from, const char *to, const char *photo, bool &itself)
{
    // A photograph without this sidecar is no failure, and one already at the destination stays.
    if (!regular_exists(from))
        return true;
    if (same_file(file_id(from), to)) {
        itself = true;
        return true;
    }
    // A sidecar that differs from the source's is replaced further down, so the source's edits
    // win.
    if (regular_exists(to) && orv_file_same_content(from, to))
        return true;
    std::string fresh = std::string(to) + ".new";
    bool ok = fresh.size() < PATH_SIZE + 8;
    if (ok) {
        // Clears a leftover of the same name, a link included, but leaves a folder alone. The
        // ".new" file sits beside its target, so the rename stays within one folder.
        struct stat st;
        if (lstat(fresh.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            unlink(fresh.c_str());
        ok = orv_file_copy_verified(from, fresh.c_str(), nullptr) == 1;
        if (ok && rename(fresh.c_str(), to) != 0) {
            unlink(fresh.c_str());
            ok = false;
        }
    }
    if (!ok)
        orv_log(LOG_ERR, "archive: %s could not be copied; %s is left where it was", from, photo);
    return ok;
}

bool remove_source(const char *path)
{
    // A missing file counts as removed, because either sidecar may not exist.
    if (!taken(path))
        return true;
    if (unlink(path) == 0)
        return true;
    orv_log(LOG_ERR, "archive: %s is copied but could not be removed", path);
    return false;
}

/* The last look before a move deletes anything: every source file must be
   matched byte for byte at the destination right now. */
bool all_in_place(const char *photo, const std::string &dest, const char *const from[2], const char *const to[2])
{
    if (!orv_file_same_content(photo, dest.c_str()))
        return false;
    // `from` and `to` must list the sidecars in the same order; one the source lacks is skipped.
    for (int i = 0; i < 2; i++)
        if (regular_exists(from[i]) && !orv_file_same_content(from[i], to[i]))
            return false;
    return true;
}

/* Says why the photograph failed, with the system's reason when there is one. */
int refuse(ARCHIVE_ITEM *item, const char *why, int err = 0)
{
    // Returns the failed status so callers can fill the reason and leave in one statement. An
    // `err` of 0 drops the bracketed part.
    if (err)
        snprintf(item->reason, sizeof item->reason, "%s (%s)", why, strerror(err));
    else
        snprintf(item->reason, sizeof item->reason, "%s", why);
    return ARCHIVE_FAILED;
}

int archive_one(const char *photo, size_t shared, const char *destination, int move, ARCHIVE_ITEM *item)
{
    std::string folder;
    if (!destination_folder(photo, shared, destination, folder))
        return refuse(item, "its folder at the destination could not be made");
    char vrel[PATH_SIZE], xmp[PATH_SIZE];
    if (sidecar_path(photo, vrel, sizeof vrel) != 0 || xmp_sidecar_path(photo, xmp, sizeof xmp) != 0)
        return refuse(item, "its path is too long for its sidecars");
    FileId photo_id = file_id(photo);
    std::string dest;
    bool there = false, itself = false;
    bool named = free_name(photo, photo_id, folder, dest, there, itself);
    snprintf(item->destination, sizeof item->destination, "%s", dest.c_str());
    if (!named)
        return refuse(item, "no name is free for it at the destination");
    // Checked before copying: a name that just fits may have no room for a sidecar's path, and the
    // photograph would arrive without its edits.
    char dest_vrel[PATH_SIZE], dest_xmp[PATH_SIZE];
    if (sidecar_path(dest.c_str(), dest_vrel, sizeof dest_vrel) != 0 ||
        xmp_sidecar_path(dest.c_str(), dest_xmp, sizeof dest_xmp) != 0) {
        orv_log(LOG_ERR, "archive: no place for %s in %s", photo, folder.c_str());
        return refuse(item, "its path at the destination is too long");
    }
    if (!there && orv_file_copy_verified(photo, dest.c_str(), nullptr) != 1) {
        // Taken before the log call, which could change errno.
        const int err = errno;
        orv_log(LOG_ERR, "archive: %s could not be copied to %s", photo, dest.c_str());
        return refuse(item, "it could not be copied", err);
    }
    // Runs even when the photograph was already there, so a repeated backup still carries over
    // newer edits. A failure leaves the copied photograph in place, where the next run can find it
    // by content.
    if (!place_sidecar(vrel, dest_vrel, photo, itself) || !place_sidecar(xmp, dest_xmp, photo, itself))
        return refuse(item, "its sidecar could not be copied", errno);
    int status = there ? ARCHIVE_THERE : ARCHIVE_COPIED;
    if (!move)
        return status;
    // Set when the photograph or either sidecar is the same file at both ends; then all three
    // sources stay.
    if (itself) {
        orv_log(LOG_NOTICE, "archive: %s is already where it would be moved; nothing removed", photo);
        return status;
    }
    const char *const from[2] = {vrel, xmp};
    const char *const to[2] = {dest_vrel, dest_xmp};
    if (!all_in_place(photo, dest, from, to)) {
        orv_log(LOG_ERR, "archive: the copy of %s changed before the move; %s is left where it was", photo,
                photo);
        return refuse(item, "its copy changed before the move, so it is left where it was");
    }
    // The photograph first: one that stays keeps its sidecars beside it and
    // has not moved.
    if (!remove_source(photo))
        return refuse(item, "it is copied but could not be removed here", errno);
    // A sidecar that cannot be removed is only logged, since the photograph itself has moved by
    // now.
    remove_source(xmp);
    remove_source(vrel);
    return status;
}

} // namespace

extern "C" size_t archive_shared(char *const *paths, size_t count)
{
    return shared_folder(paths, count);
}

// `shared` should come from archive_shared over paths that include this one; a length that ends
// inside a folder name would give a cut-off folder at the destination.
extern "C" int archive_item(const char *photo, size_t shared, const char *destination, int move,
                            ARCHIVE_ITEM *item)
{
    if (!item)
        return 0;
    memset(item, 0, sizeof *item);
    // Failure is the starting state, so the early returns need not set it; null arguments leave
    // the reason empty.
    item->status = ARCHIVE_FAILED;
    if (!photo || !destination)
        return 0;
    if (strlen(photo) >= sizeof item->source) {
        orv_log(LOG_ERR, "archive: the path %.*s... is too long", orv_str_utf8_cut(photo, 64), photo);
        refuse(item, "its path is too long");
        return 0;
    }
    snprintf(item->source, sizeof item->source, "%s", photo);
    item->status = archive_one(photo, shared, destination, move, item);
    // Relies on the order of the enum: copied (0) and already there (1) lie below failed (2).
    return item->status < ARCHIVE_FAILED;
}

extern "C" size_t archive_run(char *const *photos, size_t count, const char *destination, int move,
                              const int *cancel, ARCHIVE_ITEM *items, size_t *done)
{
    if (done)
        *done = 0;
    if (!photos || !items || !destination)
        return 0;
    // Every record is marked not run first, so those after a cancel, and those of null paths,
    // already hold their final status.
    for (size_t i = 0; i < count; i++) {
        memset(&items[i], 0, sizeof items[i]);
        snprintf(items[i].source, sizeof items[i].source, "%s", photos[i] ? photos[i] : "");
        items[i].status = ARCHIVE_NOT_RUN;
    }
    // Measured once over the whole list, so a cancelled run that is repeated with the same list
    // builds the same tree.
    size_t shared = shared_folder(photos, count);
    size_t ok = 0, processed = 0;
    for (size_t i = 0; i < count; i++) {
        // Looked at only between photographs; one that has begun is finished, with its sidecars.
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED))
            break;
        if (!photos[i])
            continue;
        ok += (size_t)archive_item(photos[i], shared, destination, move, &items[i]);
        // Failures count as processed too, null paths do not, so `done` can exceed the returned
        // number.
        processed++;
    }
    if (done)
        *done = processed;
    orv_log(LOG_NOTICE, "archive: %zu of %zu photograph(s) %s %s", ok, count, move ? "moved to" : "backed up to",
            destination);
    return ok;
}
