/* User folders over Allegro's standard paths for the application's name. */
#include "platform/vrel_paths.h"

#include <allegro5/allegro.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

#include "orv_log.h"

namespace {

constexpr size_t PATH_CAP = 4096;

int copy_out(char *out, size_t size, const char *path)
{
    size_t len = strlen(path);
    if (len + 1 > size) {
        orv_log(LOG_ERR, "path does not fit in %zu bytes: %s", size, path);
        return -1;
    }
    memcpy(out, path, len + 1);
    return 0;
}

int user_path(int which, const char *rel, bool folder, char *out, size_t size)
{
    // Allegro's standard paths need its system driver; without it there is no user folder.
    ALLEGRO_PATH *base = al_is_system_installed() ? al_get_standard_path(which) : nullptr;
    if (!base)
        return -1;
    if (rel && *rel) {
        ALLEGRO_PATH *add = folder ? al_create_path_for_directory(rel) : al_create_path(rel);
        if (!add || !al_join_paths(base, add)) {
            if (add)
                al_destroy_path(add);
            al_destroy_path(base);
            return -1;
        }
        al_destroy_path(add);
    }
    ALLEGRO_PATH *dir = al_clone_path(base);
    if (dir) {
        al_set_path_filename(dir, nullptr);
        const char *d = al_path_cstr(dir, '/');
        if (strlen(d) + 1 > PATH_CAP)
            orv_log(LOG_ERR, "path does not fit in %zu bytes: %s", PATH_CAP, d);
        else if (!al_make_directory(d))
            orv_log(LOG_ERR, "cannot create directory %s", d);
        al_destroy_path(dir);
    }
    int rc = copy_out(out, size, al_path_cstr(base, '/'));
    al_destroy_path(base);
    return rc;
}

} // namespace

extern "C" int vrel_paths_config(char *out, size_t size, const char *name)
{
    if (!out || size == 0)
        return -1;
    return user_path(ALLEGRO_USER_SETTINGS_PATH, name, false, out, size);
}

extern "C" int vrel_paths_config_dir(char *out, size_t size, const char *name)
{
    if (!out || size == 0 || !name || !*name)
        return -1;
    if (user_path(ALLEGRO_USER_SETTINGS_PATH, name, true, out, size) != 0)
        return -1;
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
    struct stat st;
    return stat(out, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

extern "C" int vrel_paths_data(char *out, size_t size, const char *name)
{
    if (!out || size == 0)
        return -1;
    return user_path(ALLEGRO_USER_DATA_PATH, name, false, out, size);
}

extern "C" int vrel_paths_cache_dir(char *out, size_t size, const char *name)
{
    if (!out || size == 0)
        return -1;
    std::string rel = name && *name ? std::string("cache/") + name : "cache";
    if (rel.size() >= PATH_CAP)
        return -1;
    return user_path(ALLEGRO_USER_DATA_PATH, rel.c_str(), true, out, size);
}

extern "C" int vrel_paths_cache(char *out, size_t size, const char *name)
{
    if (!out || size == 0)
        return -1;
    bool file = name && *name;
    std::string rel = file ? std::string("cache/") + name : "cache";
    if (rel.size() >= PATH_CAP)
        return -1;
    return user_path(ALLEGRO_USER_DATA_PATH, rel.c_str(), !file, out, size);
}

extern "C" int vrel_paths_beside_program(char *out, size_t size, const char *name)
{
    if (!out || size == 0 || !name || !al_is_system_installed())
        return -1;
    ALLEGRO_PATH *base = al_get_standard_path(ALLEGRO_RESOURCES_PATH);
    if (!base)
        return -1;
    std::string path = al_path_cstr(base, '/');
    al_destroy_path(base);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    struct stat st;
    if (path.size() + 1 > size || stat(path.c_str(), &st) != 0)
        return -1;
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

extern "C" int vrel_paths_resource(char *out, size_t size, const char *name)
{
    if (!out || size == 0 || !name)
        return -1;
    std::string rel = std::string("data/") + name;
    if (rel.size() >= PATH_CAP)
        return -1;
    if (ALLEGRO_PATH *base = al_get_standard_path(ALLEGRO_RESOURCES_PATH)) {
        ALLEGRO_PATH *add = al_create_path(rel.c_str());
        bool joined = add && al_join_paths(base, add);
        if (add)
            al_destroy_path(add);
        if (joined) {
            const char *full = al_path_cstr(base, '/');
            if (strlen(full) + 1 > PATH_CAP) {
                orv_log(LOG_ERR, "path does not fit in %zu bytes: %s", PATH_CAP, full);
            } else if (al_filename_exists(full)) {
                int rc = strlen(full) + 1 <= size ? (memcpy(out, full, strlen(full) + 1), 0) : -1;
                al_destroy_path(base);
                return rc;
            }
        }
        al_destroy_path(base);
    }
    if (!al_filename_exists(rel.c_str()))
        return -1;
    if (rel.size() + 1 > size)
        return -1;
    memcpy(out, rel.c_str(), rel.size() + 1);
    return 0;
}
