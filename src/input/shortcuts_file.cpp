/* The key binding file: differences from the defaults, read and written. */
#include "input/shortcuts_file.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <string>

#include "platform/vrel_paths.h"
#include "platform/vrel_refused.h"
#include "orv_files.h"
#include "orv_log.h"

namespace {

// Turns the JSON binding file into a key record and back, storing what differs from the defaults.
// Loading starts from the defaults and overlays the file's three arrays, while marks note which
// entries the file set; a last pass then takes a default key away where the file gave that key to
// something else. Saving compares the record with fresh defaults, builds a JSON tree and replaces
// the file in one step. Both directions share the path of a refused file that could not be kept,
// which loading records and saving checks before it writes.
constexpr size_t FILE_CAP = 262144;
constexpr int NONE = SHORTCUT_ACTIONS;

// A refused file that could not be kept: saving must not replace it. Only
// the GUI thread loads and saves.
std::string unkept;

// True where the file itself set the entry, by action index and by position in the develop table.
// Named entries have no marks: whichever holds a key counts as given by the file. Develop marks
// stay valid because entries are appended and not moved while loading.
struct Marks {
    bool action[SHORTCUT_ACTIONS] = {};
    bool develop[SHORTCUT_DEVELOP_MAX] = {};
};

bool file_path(char *path, size_t size)
{
    return vrel_paths_config(path, size, "shortcuts.json") == 0;
}

// One slot: the key by name (any case), else by code; modifiers only with a key.
void read_slot(const cJSON *item, const char *suffix, int32_t *key, int32_t *mods)
{
    // Holds the member name plus its suffix: "" gives key, code and mods for the first slot, "2"
    // gives key2, code2 and mods2 for the second.
    char name[16];
    *key = 0;
    *mods = 0;
    snprintf(name, sizeof name, "key%s", suffix);
    const cJSON *text = cJSON_GetObjectItemCaseSensitive(item, name);
    if (cJSON_IsString(text) && text->valuestring && *text->valuestring) {
        // The loop ends at the first match, so if two codes shared a name the lower one would be
        // taken.
        for (int c = 1; c <= SHORTCUT_KEY_MAX && !*key; c++)
            if (strcasecmp(text->valuestring, shortcut_key_name(c)) == 0)
                *key = c;
    }
    // Reached when the name is missing or matches no key, so the code written beside it still
    // restores the binding. A fraction is cut off: 65.9 gives 65, while 226.5 is already out of
    // range.
    if (!*key) {
        snprintf(name, sizeof name, "code%s", suffix);
        const cJSON *code = cJSON_GetObjectItemCaseSensitive(item, name);
        // Range first: a huge number must not wrap into a valid code.
        if (cJSON_IsNumber(code) && code->valuedouble >= 1 && code->valuedouble <= SHORTCUT_KEY_MAX)
            *key = (int32_t)code->valuedouble;
    }
    // Leaves the slot as 0 and 0, so an empty slot never carries modifiers.
    if (!*key)
        return;
    snprintf(name, sizeof name, "mods%s", suffix);
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(item, name);
    if (cJSON_IsString(m) && m->valuestring) {
        // The words are searched for anywhere in the text, so their order and the spaces between
        // them do not matter; "ctrl shift " gives 2 | 1 = 3.
        if (strstr(m->valuestring, "ctrl"))
            *mods |= SHORTCUT_CTRL;
        if (strstr(m->valuestring, "shift"))
            *mods |= SHORTCUT_SHIFT;
        if (strstr(m->valuestring, "alt"))
            *mods |= SHORTCUT_ALT;
    }
}

template <typename Entry> void read_slots(const cJSON *item, Entry &e)
{
    read_slot(item, "", &e.key, &e.mods);
    read_slot(item, "2", &e.key2, &e.mods2);
}

// The result points into the parsed tree and is valid until that tree is deleted, which is why the
// readers copy names into the record.
const char *string_member(const cJSON *item, const char *name)
{
    const cJSON *s = cJSON_GetObjectItemCaseSensitive(item, name);
    return cJSON_IsString(s) && s->valuestring ? s->valuestring : nullptr;
}

// An entry replaces both slots of its action. One without a usable key leaves the action unbound
// but still marked, and that is how a binding the user removed survives a restart. If an action is
// listed twice, the later entry wins.
void read_bindings(SHORTCUTS *b, const cJSON *array, Marks &marks)
{
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        const char *id = cJSON_IsObject(item) ? string_member(item, "action") : nullptr;
        if (!id)
            continue;
        // The older name of the action.
        int a = shortcut_action_find(strcmp(id, "paste-settings-parts") == 0 ? "copy-settings-parts" : id);
        // An unknown or unbindable action is skipped, and the rest of the file still applies.
        if (a == NONE || !shortcut_action_is_bindable(a))
            continue;
        b->actions[a] = {0, 0, 0, 0};
        read_slots(item, b->actions[a]);
        marks.action[a] = true;
    }
}

void read_named(SHORTCUTS *b, const cJSON *array)
{
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        if (b->named_count >= SHORTCUT_NAMED_MAX)
            break;
        const char *name = cJSON_IsObject(item) ? string_member(item, "name") : nullptr;
        size_t len = name ? strlen(name) : 0;
        // Leaves room for the terminator that the copy of len + 1 bytes includes: 63 bytes fit the
        // 64-byte field, 64 do not. A longer name is skipped rather than cut, since a cut name
        // would be a different one.
        if (len < 1 || len >= sizeof b->named[0].name)
            continue;
        SHORTCUT_NAMED &e = b->named[b->named_count];
        memset(&e, 0, sizeof e);
        memcpy(e.name, name, len + 1);
        read_slots(item, e);
        // The entry is filled in place past the end of the list and joins it only by this count.
        // Without a key it is wiped, and the next entry reuses the place.
        if (e.key || e.key2)
            b->named_count++;
        else
            memset(&e, 0, sizeof e);
    }
}

// An id already in the table, default or repeated in the file, is overwritten where it stands; a
// new one is appended. Unlike a named entry, one without keys is kept, because it records that a
// default develop key was removed.
void read_develop(SHORTCUTS *b, const cJSON *array, Marks &marks)
{
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        const char *id = cJSON_IsObject(item) ? string_member(item, "id") : nullptr;
        size_t len = id ? strlen(id) : 0;
        if (len < 1 || len >= sizeof b->develop[0].name)
            continue;
        int at = 0;
        while (at < b->develop_count && strcmp(b->develop[at].name, id) != 0)
            at++;
        if (at == b->develop_count) {
            if (b->develop_count >= SHORTCUT_DEVELOP_MAX)
                return;
            b->develop_count++;
        }
        SHORTCUT_DEVELOP &e = b->develop[at];
        memset(&e, 0, sizeof e);
        memcpy(e.name, id, len + 1);
        read_slots(item, e);
        marks.develop[at] = true;
    }
}

int develop_index(const SHORTCUTS *b, const char *name)
{
    for (int i = 0; i < b->develop_count; i++)
        if (strcmp(b->develop[i].name, name) == 0)
            return i;
    return -1;
}

void give_up(int32_t *key, int32_t *mods, const char *who, const char *holder)
{
    *key = 0;
    *mods = 0;
    orv_log(LOG_INFO, "shortcuts: %s gives up its default key, which the file gives to %s", who, holder);
}

// The holder of an action's default key when the file gave that key away;
// null when the default stays.
const char *action_taker(const SHORTCUTS *b, int action, int key, int mods, const Marks &marks)
{
    // The action itself is passed as the excluded one, so that it does not count as the holder of
    // its own key.
    int h = shortcut_holder(b, shortcut_action_group(action), key, mods, action);
    // Another action holding the key settles the matter: it takes the key if the file set it, and
    // a holder that is itself a default takes nothing.
    if (h != NONE)
        return marks.action[h] ? shortcut_action_id(h) : nullptr;
    for (int i = 0; i < b->named_count; i++) {
        const SHORTCUT_NAMED &n = b->named[i];
        if ((n.key == key && n.mods == mods) || (n.key2 == key && n.mods2 == mods))
            return n.name;
    }
    for (int i = 0; i < b->develop_count; i++) {
        const SHORTCUT_DEVELOP &d = b->develop[i];
        // The mark is tested as well, since the table also holds default entries, and those must
        // not push out an action's default.
        if (marks.develop[i] && ((d.key == key && d.mods == mods) || (d.key2 == key && d.mods2 == mods)))
            return d.name;
    }
    return nullptr;
}

const char *develop_taker(const SHORTCUTS *b, int entry, int key, int mods, const Marks &marks)
{
    SHORTCUT_OWNER owner;
    // NONE excludes no action, while the entry's own name keeps it from being reported as the
    // owner of its own key.
    if (!shortcut_key_owner(b, key, mods, NONE, b->develop[entry].name, &owner))
        return nullptr;
    if (owner.kind == 1)
        return marks.action[owner.action] ? shortcut_action_id(owner.action) : nullptr;
    if (owner.kind == 2)
        return owner.name;
    // The owner is reported by name but marks go by position, so the name is looked up again.
    int d = develop_index(b, owner.name);
    return d >= 0 && marks.develop[d] ? owner.name : nullptr;
}

// A key the file gives to something takes it from the default that had it;
// defaults never take keys from each other, and a key the user gave stays.
void drop_shadowed(SHORTCUTS *b, const Marks &marks)
{
    // Must run after all three arrays are read, since a named or develop entry can take an
    // action's key. Example: the file gives a named entry key 10 with mods 2, and an unmarked
    // action has 10 and 2 by default with no other action holding it. The action's slot becomes 0
    // and 0, and its other slot is judged separately.
    for (int a = 0; a < SHORTCUT_ACTIONS; a++) {
        if (marks.action[a] || !shortcut_action_is_bindable(a))
            continue;
        SHORTCUT_KEYS &k = b->actions[a];
        const char *t;
        // An empty slot is not looked up: key 0 with mods 0 would match the empty slots of other
        // entries.
        if (k.key && (t = action_taker(b, a, k.key, k.mods, marks)))
            give_up(&k.key, &k.mods, shortcut_action_id(a), t);
        if (k.key2 && (t = action_taker(b, a, k.key2, k.mods2, marks)))
            give_up(&k.key2, &k.mods2, shortcut_action_id(a), t);
    }
    for (int i = 0; i < b->develop_count; i++) {
        if (marks.develop[i])
            continue;
        SHORTCUT_DEVELOP &d = b->develop[i];
        const char *t;
        if (d.key && (t = develop_taker(b, i, d.key, d.mods, marks)))
            give_up(&d.key, &d.mods, d.name, t);
        if (d.key2 && (t = develop_taker(b, i, d.key2, d.mods2, marks)))
            give_up(&d.key2, &d.mods2, d.name, t);
    }
}

// A file that exists but is refused is kept before anything can replace it.
void keep_refused(const char *path)
{
    if (vrel_keep_refused("shortcuts", path, nullptr, 0))
        unkept.clear();
    else
        unkept = path;
}

int parse(SHORTCUTS *b, const char *path)
{
    struct stat st;
    // Only a file that does not exist counts as absent. Any other stat error goes on to the read,
    // so that its failure is handled as a refusal.
    if (stat(path, &st) != 0 && errno == ENOENT)
        return 2;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, FILE_CAP, &data, &len)) {
        keep_refused(path);
        return 3;
    }
    int rc = shortcut_load_text(b, (const char *)data, len);
    free(data);
    // The file is kept here, before the caller returns to the defaults and a later save could
    // replace it. A good load clears the path left by an earlier refusal.
    if (rc != 0)
        keep_refused(path);
    else
        unkept.clear();
    return rc;
}

// An empty slot writes nothing and succeeds. Otherwise both name and code are written: reading
// tries the name first and falls back to the code.
bool add_slot(cJSON *item, const char *suffix, int key, int mods)
{
    if (key == 0)
        return true;
    char name[16];
    snprintf(name, sizeof name, "key%s", suffix);
    bool ok = cJSON_AddStringToObject(item, name, shortcut_key_name(key)) != nullptr;
    snprintf(name, sizeof name, "code%s", suffix);
    ok = ok && cJSON_AddNumberToObject(item, name, key) != nullptr;
    if (ok && (mods & SHORTCUT_MODS)) {
        // The longest text, "ctrl shift alt", takes 14 characters and the terminator, which fits.
        char text[16];
        snprintf(text, sizeof text, "%s%s%s", mods & SHORTCUT_CTRL ? "ctrl " : "", mods & SHORTCUT_SHIFT ? "shift " : "",
                 mods & SHORTCUT_ALT ? "alt" : "");
        snprintf(name, sizeof name, "mods%s", suffix);
        ok = cJSON_AddStringToObject(item, name, text) != nullptr;
    }
    return ok;
}

// {label: name, slots...} appended to `array`; false when it could not be made.
bool add_entry(cJSON *array, const char *label, const char *name, int key, int mods, int key2, int mods2)
{
    cJSON *item = cJSON_CreateObject();
    if (!item)
        return false;
    // The item joins the array as the last step, so on any failure it still belongs to this
    // function and can be deleted without touching the array.
    if (!cJSON_AddStringToObject(item, label, name) || !add_slot(item, "", key, mods) ||
        !add_slot(item, "2", key2, mods2) || !cJSON_AddItemToArray(array, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

// A default develop key has one slot, so any second key is a difference. With a default of key 5
// and mods 0, an entry of 5 and 0 is left out, while one with key 0 is written with its id alone
// and reads back as removed. A name outside the defaults is written when it has a key.
bool develop_differs(const SHORTCUT_DEVELOP &d)
{
    SHORTCUT_PAIR def;
    if (!shortcut_develop_default(d.name, &def))
        return d.key || d.key2;
    return d.key != def.key || (d.key && d.mods != def.mods) || d.key2 != 0;
}

cJSON *build(const SHORTCUTS *b)
{
    cJSON *root = cJSON_CreateObject();
    if (!root)
        return nullptr;
    cJSON *bindings = nullptr, *named = nullptr, *develop = nullptr;
    // The arrays belong to the root as soon as they are added, so deleting the root frees
    // whichever were made.
    if (!cJSON_AddNumberToObject(root, "vrel_shortcuts", 1) || !(bindings = cJSON_AddArrayToObject(root, "bindings")) ||
        !(named = cJSON_AddArrayToObject(root, "named")) || !(develop = cJSON_AddArrayToObject(root, "develop"))) {
        cJSON_Delete(root);
        return nullptr;
    }
    SHORTCUTS defaults;
    shortcut_defaults(&defaults);
    for (int a = 0; a < SHORTCUT_ACTIONS; a++) {
        // The record is four 32-bit integers without padding, so comparing bytes compares the
        // values.
        const SHORTCUT_KEYS &k = b->actions[a], &d = defaults.actions[a];
        if (!shortcut_action_is_bindable(a) || memcmp(&k, &d, sizeof k) == 0)
            continue;
        if (!add_entry(bindings, "action", shortcut_action_id(a), k.key, k.mods, k.key2, k.mods2))
            break;
    }
    for (int i = 0; i < b->named_count && i < SHORTCUT_NAMED_MAX; i++) {
        const SHORTCUT_NAMED &n = b->named[i];
        if (!n.name[0] || (!n.key && !n.key2))
            continue;
        if (!add_entry(named, "name", n.name, n.key, n.mods, n.key2, n.mods2))
            break;
    }
    for (int i = 0; i < b->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_DEVELOP &d = b->develop[i];
        if (!d.name[0] || !develop_differs(d))
            continue;
        if (!add_entry(develop, "id", d.name, d.key, d.mods, d.key2, d.mods2))
            break;
    }
    return root;
}

} // namespace

extern "C" int shortcut_load_text(SHORTCUTS *bindings, const char *text, size_t length)
{
    if (!bindings)
        return 1;
    cJSON *root = text ? cJSON_ParseWithLength(text, length) : nullptr;
    const cJSON *version = root ? cJSON_GetObjectItemCaseSensitive(root, "vrel_shortcuts") : nullptr;
    // A missing or non-numeric version, or text that did not parse, is refused here, before the
    // record is changed. cJSON accepts the null pointers that this path can pass to it.
    if (!cJSON_IsNumber(version) || version->valueint > 1) {
        cJSON_Delete(root);
        return 4;
    }
    Marks marks;
    const cJSON *array = cJSON_GetObjectItemCaseSensitive(root, "bindings");
    if (cJSON_IsArray(array))
        read_bindings(bindings, array, marks);
    array = cJSON_GetObjectItemCaseSensitive(root, "named");
    if (cJSON_IsArray(array))
        read_named(bindings, array);
    array = cJSON_GetObjectItemCaseSensitive(root, "develop");
    if (cJSON_IsArray(array))
        read_develop(bindings, array, marks);
    cJSON_Delete(root);
    // The tree can be gone by now, since the record holds its own copies of the names.
    drop_shadowed(bindings, marks);
    return 0;
}

extern "C" int shortcut_load(SHORTCUTS *bindings)
{
    if (!bindings)
        return 1;
    // Done before the path is looked up, so that the early return below also leaves the defaults.
    shortcut_defaults(bindings);
    char path[4096];
    if (!file_path(path, sizeof path))
        return 3;
    int rc = parse(bindings, path);
    // Whatever was read before a refusal is not kept: exactly the defaults.
    if (rc != 0)
        shortcut_defaults(bindings);
    return rc;
}

extern "C" int shortcut_save(const SHORTCUTS *bindings)
{
    if (!bindings)
        return 1;
    char path[4096];
    if (!file_path(path, sizeof path))
        return 3;
    // Tries once more to keep the refused file, as the cause of the earlier failure may have
    // passed. If it fails again, nothing is written and the user's file stays in place.
    if (!unkept.empty() && unkept == path) {
        struct stat st;
        // lstat looks at the path itself, so a link whose target is gone still counts as something
        // to keep. If nothing is there any more, the block is lifted and the save goes ahead.
        if (lstat(path, &st) == 0) {
            keep_refused(path);
            if (!unkept.empty()) {
                orv_log(LOG_ERR, "shortcuts: %s is left as it is, since no copy of it could be kept", path);
                return 3;
            }
        }
        unkept.clear();
    }
    cJSON *root = build(bindings);
    char *text = root ? cJSON_Print(root) : nullptr;
    cJSON_Delete(root);
    if (!text)
        return 3;
    int ok = orv_file_write_atomic(path, text, strlen(text), 0644);
    cJSON_free(text);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write the shortcuts to %s", path);
        return 3;
    }
    return 0;
}
