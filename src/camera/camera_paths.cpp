/* Where camera profiles live, and the shared file helpers they are read and
   written with. The two folder lookups are local until the program's user
   folder module lands; every caller goes through here so the swap is one file. */
#include "camera/camera_paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include <allegro5/allegro.h>

#include "platform/vrel_paths.h"
#include "orv_files.h"
#include "orv_log.h"

namespace {

bool make_dirs(const std::string &path)
{
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash, so "/a/b" gives the parts "/a" and
        // then "/a/b"; the last part comes when find returns npos, which also ends the loop.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file of that name as well, so this check is what proves the
    // whole path ended up as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int copy_out(const std::string &s, char *out, size_t size)
{
    // The NUL needs a byte too: a buffer of 5 takes at most 4 characters. A longer path is refused
    // rather than cut, because a cut path would name something else.
    if (s.size() >= size)
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

} // namespace

int camera_paths_settings(char *out, size_t size)
{
    ORV_ASSERT(out, -1);
    if (size == 0)
        return -1;
    std::string base;
    const char *xdg = getenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead; HOME only has to be
    // non-empty.
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0])
        base = std::string(home) + "/.config";
    else
        return -1;
    std::string dir = base + "/vantrel/cameras";
    // The folders are made on each call, so a caller that merely looks a profile up creates them
    // too.
    if (!make_dirs(dir))
        return -1;
    return copy_out(dir, out, size);
}

int camera_paths_resource(char *out, size_t size)
{
    ORV_ASSERT(out, -1);
    if (size == 0)
        return -1;
    char exe[PATH_MAX];
    // readlink adds no terminator, hence the byte held back here and the NUL written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // The data folder is expected beside the executable: "/opt/v/app" gives
        // "/opt/v/data/cameras".
        dir = dir.substr(0, dir.rfind('/')) + "/data/cameras";
        if (is_dir(dir))
            return copy_out(dir, out, size);
    }
    // Second choice, reached when the executable's path is unknown or has no data folder beside
    // it.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        std::string dir = std::string(cwd) + "/data/cameras";
        if (is_dir(dir))
            return copy_out(dir, out, size);
    }
    return -1;
}

int camera_paths_read_bounded(const char *path, size_t cap, unsigned char **out, size_t *len)
{
    return orv_file_read_bounded(path, cap, out, len);
}

int camera_paths_write_atomic(const char *path, const void *data, size_t len, unsigned int mode)
{
    return orv_file_write_atomic(path, data, len, mode);
}

int camera_paths_user_folder(const char *name, char *out, size_t size)
{
    ORV_ASSERT(name, -1);
    ORV_ASSERT(out, -1);
    char base[4096];
    /* The standard folders come from Allegro, which must be running. */
    if (size == 0 || !al_is_system_installed() || vrel_paths_config(base, sizeof base, nullptr) != 0)
        return -1;
    std::string dir(base);
    // Drops trailing slashes so that exactly one is added below: "/cfg//" becomes "/cfg". A lone
    // "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    dir += "/";
    dir += name;
    // Makes one level only, unlike make_dirs, so the configuration folder itself must already
    // exist.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        orv_log(LOG_ERR, "cannot create directory %s", dir.c_str());
        return -1;
    }
    if (!is_dir(dir))
        return -1;
    return copy_out(dir, out, size);
}

int camera_paths_resource_folder(const char *name, char *out, size_t size)
{
    ORV_ASSERT(name, -1);
    ORV_ASSERT(out, -1);
    char dir[4096];
    if (size == 0 || !al_is_system_installed() || vrel_paths_resource(dir, sizeof dir, name) != 0 || !is_dir(dir))
        return -1;
    return copy_out(dir, out, size);
}

extern "C" int camera_paths_import(const char *folder, const CAMERA_IMPORT *how, int *imported, int *refused)
{
    // Cleared before the argument checks and set again only at the end, so a return of -1 leaves
    // both counts at 0, even when memory ran out after some files had been copied.
    if (imported)
        *imported = 0;
    if (refused)
        *refused = 0;
    ORV_ASSERT(folder, -1);
    ORV_ASSERT(how, -1);
    char target[4096];
    if (camera_paths_user_folder(how->target, target, sizeof target) != 0)
        return -1;
    DIR *dir = opendir(folder);
    if (!dir)
        return -1;
    int good = 0, bad = 0;
    size_t seen = 0;
    try {
        while (seen < how->list_cap) {
            struct dirent *e = readdir(dir);
            if (!e)
                break;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            // Entries skipped below are counted as well, so list_cap bounds what is looked at, not
            // what is copied.
            seen++;
            std::string from = std::string(folder) + "/" + e->d_name;
            struct stat st;
            // stat follows symbolic links, so a link to a folder is skipped like a folder. Skipped
            // entries appear in neither count.
            if ((stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) || !how->wanted(e->d_name))
                continue;
            std::string to = std::string(target) + "/" + e->d_name;
            unsigned char *data = nullptr;
            size_t len = 0;
            // The order matters: `valid` needs the bytes just read, and the write comes last so
            // that a rejected file cannot replace one of the same name in the target. If the path
            // is too long, data is still null and free accepts that.
            bool ok = to.size() <= 4095 && orv_file_read_bounded(from.c_str(), how->file_cap, &data, &len) &&
                      how->valid(from.c_str(), data, len) && orv_file_write_atomic(to.c_str(), data, len, 0644);
            free(data);
            if (ok) {
                good++;
            } else {
                orv_log(LOG_ERR, "%s %s refused: %s", how->kind, from.c_str(), how->reason);
                bad++;
            }
        }
    } catch (const std::bad_alloc &) {
        closedir(dir);
        return -1;
    }
    closedir(dir);
    if (imported)
        *imported = good;
    if (refused)
        *refused = bad;
    return 0;
}
