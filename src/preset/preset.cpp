/* Edit presets. */
#include "preset/preset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/vrel_paths.h"
#include "orv_files.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"

// preset_path appends this ending and preset_list keeps and strips it. With another value the
// presets already stored would no longer be listed or found.
#define PRESET_EXT ".vrel-preset"
#define PRESET_PATH_SIZE 4096

namespace {

/* The characters special to file systems, each with the refusal naming it. */
const struct {
    char c;
    const char *why;
} refused_chars[] = {
    {'"', "a name cannot hold a double quote (\")"}, {'*', "a name cannot hold an asterisk (*)"},
    {'/', "a name cannot hold a slash (/)"},          {':', "a name cannot hold a colon (:)"},
    {'<', "a name cannot hold a less-than sign (<)"}, {'>', "a name cannot hold a greater-than sign (>)"},
    {'?', "a name cannot hold a question mark (?)"},  {'\\', "a name cannot hold a backslash (\\)"},
    {'|', "a name cannot hold a vertical bar (|)"},
};

/* A user-chosen name that becomes a file name: 1 to 63 bytes, no control
   byte, none of the characters that are special to file systems, never a
   folder reference. */
bool name_ok(const char *name)
{
    return preset_name_problem(name) == nullptr;
}

/* The presets folder in the user's settings folder, made when missing. */
int presets_folder(char *out, size_t size)
{
    return vrel_paths_config_dir(out, size, "presets");
}

// Checks the name before building anything, so no slash or ".." gets into the path. Saving,
// loading, deleting and the existence test all take their path from here.
int preset_path(const char *name, char *out, size_t size)
{
    if (!name_ok(name))
        return PRESET_EBADNAME;
    char folder[PRESET_PATH_SIZE];
    if (presets_folder(folder, sizeof(folder)) != 0)
        return PRESET_EIO;
    int n = snprintf(out, size, "%s/%s%s", folder, name, PRESET_EXT);
    // snprintf returns the length it wanted to write, so n >= size means the path was cut. A cut
    // path would name some other file, hence an error.
    return n < 0 || (size_t)n >= size ? PRESET_EIO : PRESET_OK;
}

} // namespace

// Returns at the first problem found. The text is static and must not be freed.
const char *preset_name_problem(const char *name)
{
    if (!name || !name[0])
        return "it has no name";
    if (strlen(name) > 63)
        return "a name is at most 63 bytes";
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return "a name cannot be \".\" or \"..\": those name folders";
    // Read as unsigned bytes so that UTF-8 letters pass: 0xC3 is 195 here, but -61 in a signed
    // char, which would count as a control character.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (*p < 32)
            return "a name cannot hold a control character";
        for (const auto &r : refused_chars)
            if (*p == (unsigned char)r.c)
                return r.why;
    }
    return nullptr;
}

// "  Warm " has start 2 and end 6, so the 4 bytes "Warm" are kept. Only spaces are dropped; a tab
// stays and is refused as a control character. A refused name such as "a/b" may still be left in
// out, so go by the return value.
const char *preset_name_trim(const char *typed, char *out, size_t size)
{
    if (!out || size == 0)
        return "it has no name";
    out[0] = 0;
    if (!typed || !typed[0])
        return "it has no name";
    // "Warm " and "Warm" would be two presets that look alike in every list.
    size_t start = 0, end = strlen(typed);
    while (start < end && typed[start] == ' ')
        start++;
    while (end > start && typed[end - 1] == ' ')
        end--;
    if (start == end)
        return "a name cannot be only blanks";
    // The second test keeps room for the closing zero. 63 bytes need 64 in out; a smaller buffer
    // gets the same message.
    if (end - start > 63 || end - start >= size)
        return "a name is at most 63 bytes";
    memcpy(out, typed + start, end - start);
    out[end - start] = 0;
    return preset_name_problem(out);
}

// lstat does not follow a link, so one whose target is gone still counts as taken. A name that is
// refused gives 0.
int preset_exists(const char *name)
{
    char path[PRESET_PATH_SIZE];
    struct stat st;
    return preset_path(name, path, sizeof(path)) == PRESET_OK && lstat(path, &st) == 0 ? 1 : 0;
}

// Starts from the defaults and merges only the preset groups, so crop, regions and plug-ins never
// come along. When memory runs out, out holds plain defaults.
void preset_from_edit(const EDIT_PARAMS *e, EDIT_PARAMS *out)
{
    if (!e || !out)
        return;
    EDIT_PARAMS *src = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!src) {
        edit_params_defaults(out);
        return;
    }
    *src = *e; /* e and out may be the same record */
    // Must come after the copy: preset_load passes one record as both e and out, and this call
    // overwrites it.
    edit_params_defaults(out);
    edit_params_merge(src, out, PRESET_GROUPS);
    free(src);
}

// Unlike preset_from_edit, nothing is reset first: the merge works on the target's own values,
// limited to the preset groups.
void preset_apply(const EDIT_PARAMS *preset, EDIT_PARAMS *target)
{
    edit_params_merge(preset, target, PRESET_GROUPS);
}

// Does not ask whether the name is taken; a caller who wants to warn before replacing must call
// preset_exists first. The name is checked before e.
int preset_save(const char *name, const EDIT_PARAMS *e)
{
    char path[PRESET_PATH_SIZE];
    int code = preset_path(name, path, sizeof(path));
    if (code != PRESET_OK)
        return code;
    if (!e)
        return PRESET_EBADNAME;
    EDIT_PARAMS *p = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!p)
        return PRESET_EIO;
    preset_from_edit(e, p);
    char *text = sidecar_to_json(p);
    free(p);
    if (!text)
        return PRESET_EIO;
    int ok = orv_file_write_atomic(path, text, strlen(text), 0644);
    free(text);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write the preset %s", path);
        return PRESET_EIO;
    }
    orv_log(LOG_NOTICE, "preset saved: %s", name);
    return PRESET_OK;
}

// A bad name leaves out untouched. Once the defaults are set, a missing, unreadable or malformed
// file leaves them in out.
int preset_load(const char *name, EDIT_PARAMS *out)
{
    char path[PRESET_PATH_SIZE];
    int code = preset_path(name, path, sizeof(path));
    if (code != PRESET_OK)
        return code;
    if (!out)
        return PRESET_EBADNAME;
    edit_params_defaults(out);
    if (access(path, F_OK) != 0)
        return PRESET_ENOENT;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, SIDECAR_MAX_BYTES, &data, &len))
        return PRESET_EIO;
    code = sidecar_from_json((const char *)data, out);
    free(data);
    if (code != SIDECAR_OK) {
        orv_log(LOG_ERR, "preset %s: %s", name, sidecar_strerror(code));
        // The parser may have filled some fields before it gave up, so they are reset rather than
        // handed out half read.
        edit_params_defaults(out);
        return PRESET_EFORMAT;
    }
    /* A hand-written preset holding a crop or regions loads without them. */
    preset_from_edit(out, out);
    return PRESET_OK;
}

int preset_delete(const char *name)
{
    char path[PRESET_PATH_SIZE];
    int code = preset_path(name, path, sizeof(path));
    if (code != PRESET_OK)
        return code;
    if (access(path, F_OK) != 0)
        return PRESET_ENOENT;
    return unlink(path) == 0 ? PRESET_OK : PRESET_EIO;
}

// Names come in the order the folder gives them, unsorted, and are added to what the list already
// holds. A folder that cannot be opened counts as having no presets.
int preset_list(LIST *list)
{
    if (!list)
        return PRESET_EBADNAME;
    char folder[PRESET_PATH_SIZE];
    if (presets_folder(folder, sizeof(folder)) != 0)
        return PRESET_EIO;
    DIR *d = opendir(folder);
    if (!d)
        return PRESET_OK;
    const size_t ext = strlen(PRESET_EXT);
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        // The first test also skips a file named just ".vrel-preset". "Warm.vrel-preset" has 16
        // bytes and the ending 12, which leaves the 4 of "Warm".
        if (n <= ext || strcmp(e->d_name + n - ext, PRESET_EXT) != 0)
            continue;
        char *name = strndup(e->d_name, n - ext);
        // A pushed name belongs to the list, which gets free to release it. A name the list
        // refuses is freed here and left out, and the listing goes on.
        if (name && !list_push(list, name, free))
            free(name);
    }
    closedir(d);
    return PRESET_OK;
}

const char *preset_strerror(int code)
{
    switch (code) {
    case PRESET_OK:
        return "no error";
    case PRESET_EBADNAME:
        return "bad preset name";
    case PRESET_ENOENT:
        return "there is no preset by that name";
    case PRESET_EIO:
        return "the preset could not be read or written";
    case PRESET_EFORMAT:
        return "the preset is not in the expected format";
    default:
        return "unknown error";
    }
}
