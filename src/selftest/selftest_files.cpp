/* Files and folders of the self-tests, and the sidecars kept around a test
   so that a test never leaves a photograph's edit changed. */
#include "selftest/selftest.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/vrel_platform.h"
#include "orv_files.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

// Sidecars are held in memory while a test runs and compared with the disk afterwards; only those
// that differ are replaced. keep_one notes each path as absent, read, a link or unread, and
// put_back_one acts on that note. Callers keep first, can ask selftest_kept_whole whether anything
// was unreadable, and put back last, which also frees the memory. The folder and file helpers
// stand apart from this: the folder makers return 1, or 0 with an empty name, while copy_file
// returns 0 or -1.
enum { KEPT_MAX = 64, KEPT_PATH = 1032 };
enum { KEPT_ABSENT, KEPT_READ, KEPT_UNREAD, KEPT_LINK };

// `bytes` is owned by the entry and freed by put_back_one. An entry must start zeroed: that means
// an empty path, no bytes and KEPT_ABSENT, and one with an empty path is passed over later.
struct KEPT_ENTRY {
    char path[KEPT_PATH]; // empty: the photograph has no sidecar path
    int state;
    unsigned char *bytes; // a file's bytes, or a link's text
    size_t size;
    unsigned mode;
};

// Kept on the heap as one block, since the paths alone take 64 times 1032, or 66048, bytes.
struct SELFTEST_KEPT {
    KEPT_ENTRY entries[KEPT_MAX];
    int count;
};

namespace {

// Sidecars are small; anything larger is no sidecar of ours to put back.
constexpr size_t SIDECAR_CAP = 64u << 20;

void keep_one(KEPT_ENTRY *entry, const char *photo)
{
    if (!photo || sidecar_path(photo, entry->path, sizeof entry->path) != 0) {
        entry->path[0] = 0;
        return;
    }
    struct stat st;
    if (lstat(entry->path, &st) != 0) {
        // Only ENOENT proves there was no sidecar. Any other error must not be noted as absent, or
        // put_back_one would delete a file that was there before the test.
        entry->state = errno == ENOENT ? KEPT_ABSENT : KEPT_UNREAD;
        return;
    }
    // Assumed until the bytes are in hand, so every failure below leaves the entry marked as
    // unread.
    entry->state = KEPT_UNREAD;
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    entry->mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        // The link itself is what the user made: its text, not what it reaches.
        char text[4096];
        const ssize_t n = readlink(entry->path, text, sizeof text);
        // A length equal to the buffer may be a cut text, so it is refused. That leaves at most
        // 4095 bytes, which put_back_link can hold with its closing zero.
        if (n > 0 && (size_t)n < sizeof text && (entry->bytes = (unsigned char *)malloc((size_t)n))) {
            memcpy(entry->bytes, text, (size_t)n);
            entry->size = (size_t)n;
            entry->state = KEPT_LINK;
        }
    } else if (S_ISREG(st.st_mode) &&
               orv_file_read_bounded(entry->path, SIDECAR_CAP, &entry->bytes, &entry->size)) {
        entry->state = KEPT_READ;
    }
}

// True when the path is still the kept link or the kept file, mode and all.
bool still_as_kept(const KEPT_ENTRY *entry)
{
    struct stat st;
    if (lstat(entry->path, &st) != 0)
        return false;
    if (entry->state == KEPT_LINK) {
        char text[4096];
        const ssize_t n = S_ISLNK(st.st_mode) ? readlink(entry->path, text, sizeof text) : -1;
        return n >= 0 && (size_t)n == entry->size && memcmp(text, entry->bytes, entry->size) == 0;
    }
    // Mode and size are compared first, so most changes are found without reading the file.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != entry->mode || (size_t)st.st_size != entry->size)
        return false;
    unsigned char *now = nullptr;
    size_t size = 0;
    // An empty file needs no comparison, and memcmp is not given pointers that may be null.
    const bool same = orv_file_read_bounded(entry->path, SIDECAR_CAP, &now, &size) && size == entry->size &&
                      (size == 0 || memcmp(now, entry->bytes, size) == 0);
    free(now);
    return same;
}

// The kept link made again under a free name beside it, then renamed over
// whatever the test left there: never through a link, never half made.
bool put_back_link(const KEPT_ENTRY *entry)
{
    char text[4096 + 1];
    memcpy(text, entry->bytes, entry->size);
    text[entry->size] = 0;
    char temp[KEPT_PATH + 32];
    for (int i = 0; i < 100; i++) {
        // Process 1234 first tries the sidecar's path with .1234-0.tmp added, then -1 and so on;
        // only a name already taken leads to another try.
        snprintf(temp, sizeof temp, "%s.%ld-%d.tmp", entry->path, (long)getpid(), i);
        if (symlink(text, temp) == 0) {
            if (rename(temp, entry->path) == 0)
                return true;
            unlink(temp);
            return false;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The kept bytes in a private file with the kept mode, synced and renamed
// over whatever the test left there.
bool put_back_file(const KEPT_ENTRY *entry)
{
    char *temp = nullptr;
    // Readable by the owner alone until the contents are complete; the kept mode is set just
    // before closing.
    const int fd = orv_file_create_temp(entry->path, ".tmp", 0600, &temp);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < entry->size;) {
        // write may take less than it is given: if 4096 of 10000 bytes go out, the next turn sends
        // 5904 from there. An interrupted call is repeated, and a result of 0 ends the loop as a
        // failure.
        const ssize_t n = write(fd, entry->bytes + done, entry->size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? (size_t)n : 0;
    }
    // Synced before the rename, so that a crash cannot leave the sidecar's name on contents that
    // never reached the disk.
    ok = ok && fsync(fd) == 0 && fchmod(fd, (mode_t)entry->mode) == 0;
    // close stands first so that it runs even after a failure; the other way round the descriptor
    // would leak.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, entry->path) == 0;
    if (!ok)
        unlink(temp);
    free(temp);
    return ok;
}

void put_back_one(KEPT_ENTRY *entry)
{
    if (!entry->path[0])
        return;
    if (entry->state == KEPT_READ || entry->state == KEPT_LINK) {
        // An unchanged sidecar is not written again, so its time stamps stay as they were.
        if (!still_as_kept(entry) && !(entry->state == KEPT_LINK ? put_back_link(entry) : put_back_file(entry)))
            orv_log(LOG_ERR, "selftest: the sidecar %s could not be put back", entry->path);
    } else if (entry->state == KEPT_ABSENT) {
        struct stat st;
        // There was nothing here before the test, so whatever is here now goes. An unread entry
        // matches neither branch and is left alone.
        if (lstat(entry->path, &st) == 0 && unlink(entry->path) != 0)
            orv_log(LOG_ERR, "selftest: the sidecar %s the test made could not be removed", entry->path);
    }
    free(entry->bytes);
    entry->bytes = nullptr;
}

int make_dir_in(const char *folder, char *buffer, size_t size, const char *name)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!folder || !name)
        return 0;
    const size_t n = strlen(folder);
    // "/tmp" gets a slash and "/tmp/" does not.
    const char *slash = n && folder[n - 1] == '/' ? "" : "/";
    const long now = (long)time(nullptr);
    for (int i = 0; i < 100; i++) {
        const int k = snprintf(buffer, size, "%s%s%s-%ld-%d", folder, slash, name, now, i);
        // A cut name would make a different folder from the one asked for. Later tries are no
        // shorter, so the loop ends.
        if (k < 0 || (size_t)k >= size)
            break;
        // mkdir makes only a new folder and never follows a planted link.
        if (mkdir(buffer, 0700) == 0)
            return 1;
    }
    buffer[0] = 0;
    return 0;
}

} // namespace

extern "C" SELFTEST_KEPT *selftest_keep_sidecars(APP_STATE *state)
{
    SELFTEST_KEPT *kept = (SELFTEST_KEPT *)calloc(1, sizeof *kept);
    if (!kept)
        return nullptr;
    const char *paths[KEPT_MAX];
    int n = ui_browser_visible_paths(state, paths, KEPT_MAX);
    if (n < 0)
        n = 0;
    // The open photograph may also be among the visible ones. Both entries then hold the same
    // bytes, and the second finds nothing left to put back.
    const char *open = ui_develop_path();
    if (open && n < KEPT_MAX)
        paths[n++] = open;
    for (int i = 0; i < n; i++)
        keep_one(&kept->entries[i], paths[i]);
    kept->count = n;
    return kept;
}

// Null, as after a failed allocation, is not whole. Photographs without a sidecar path do not
// count against it.
extern "C" int selftest_kept_whole(const SELFTEST_KEPT *kept)
{
    if (!kept)
        return 0;
    for (int i = 0; i < kept->count; i++)
        if (kept->entries[i].path[0] && kept->entries[i].state == KEPT_UNREAD)
            return 0;
    return 1;
}

extern "C" void selftest_put_back_sidecars(APP_STATE *state, SELFTEST_KEPT **kept)
{
    // Closing saves the open photograph's sidecar; only then is it put back.
    ui_develop_close(state);
    if (!kept || !*kept)
        return;
    for (int i = 0; i < (*kept)->count; i++)
        put_back_one(&(*kept)->entries[i]);
    free(*kept);
    *kept = nullptr;
}

extern "C" int make_temp_dir(char *buffer, size_t size, const char *name)
{
    ALLEGRO_PATH *temp = al_get_standard_path(ALLEGRO_TEMP_PATH);
    if (!temp) {
        if (buffer && size)
            buffer[0] = 0;
        return 0;
    }
    char folder[4096];
    // The text belongs to the Allegro path, so it is copied before the path is destroyed.
    snprintf(folder, sizeof folder, "%s", al_path_cstr(temp, '/'));
    al_destroy_path(temp);
    return make_dir_in(folder, buffer, size, name);
}

extern "C" int make_private_dir_in(const char *folder, char *buffer, size_t size, const char *name)
{
    return make_dir_in(folder, buffer, size, name);
}

extern "C" int copy_file(const char *from, const char *to)
{
    ALLEGRO_FILE *in = from ? al_fopen(from, "rb") : nullptr;
    if (!in)
        return -1;
    ALLEGRO_FILE *out = to ? al_fopen(to, "wb") : nullptr;
    if (!out) {
        al_fclose(in);
        return -1;
    }
    // Static to keep 64 KB off the stack, so two threads must not copy at the same time.
    static char block[65536];
    bool ok = true;
    for (;;) {
        const size_t got = al_fread(in, block, sizeof block);
        if (got > 0 && al_fwrite(out, block, got) != got) {
            ok = false;
            break;
        }
        // A short block means the end or an error, and al_ferror tells which. A file of 150000
        // bytes is read as 65536, 65536 and 18928.
        if (got < sizeof block) {
            ok = !al_ferror(in);
            break;
        }
    }
    al_fclose(in);
    // A full disk often shows only when the buffered rest is written out.
    if (!al_fclose(out))
        ok = false;
    return ok ? 0 : -1;
}

// Returns how many entries were removed, not counting the folder itself. It does not go into
// subfolders; one with contents stays, and so does the folder around it.
extern "C" int empty_and_remove(const char *folder)
{
    int removed = 0;
    ALLEGRO_FS_ENTRY *dir = folder ? al_create_fs_entry(folder) : nullptr;
    if (dir && al_open_directory(dir)) {
        while (ALLEGRO_FS_ENTRY *entry = al_read_directory(dir)) {
            if (al_remove_fs_entry(entry))
                removed++;
            al_destroy_fs_entry(entry);
        }
        al_close_directory(dir);
    }
    if (dir)
        al_destroy_fs_entry(dir);
    if (folder)
        al_remove_filename(folder);
    return removed;
}

extern "C" void write_stub_file(const char *path)
{
    if (!path)
        return;
    // O_EXCL makes this fail when the name exists, so a real file is never overwritten.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, "not a photograph", 16) != 16)
        orv_log(LOG_ERR, "selftest: %s could not be written", path);
    close(fd);
}

// Removes a trashed file and its record: for Trash/files/a.jpg the record is
// Trash/info/a.jpg.trashinfo, found by going two folders up. A path that no longer exists is left
// at once, record included.
extern "C" void forget_trashed(const char *path)
{
    if (!path || !path[0] || access(path, F_OK) != 0)
        return;
    char files[800], trash[800], base[800], record[900];
    if (vrel_platform_dirname(path, files, sizeof files) != 0 ||
        vrel_platform_dirname(files, trash, sizeof trash) != 0)
        return;
    snprintf(base, sizeof base, "%s", vrel_platform_basename(path));
    // A record name that did not fit is not used, since the cut name could belong to another file.
    if (snprintf(record, sizeof record, "%s/info/%s.trashinfo", trash, base) < (int)sizeof record)
        unlink(record);
    if (vrel_platform_remove(path) != 0)
        al_remove_filename(path);
}
