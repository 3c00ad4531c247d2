/* Output presets. */
#include "output/output_preset.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/vrel_paths.h"
#include "platform/vrel_platform.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "sidecar/sidecar.h"

#define PRESET_PATH_SIZE 4096
#define PRESET_MAX_BYTES 65536

namespace {

/* A user-chosen name that becomes a file name. */
bool name_ok(const char *name)
{
    if (!name)
        return false;
    // The length counts bytes, so a name of two-byte UTF-8 letters holds at most 31 of them.
    const size_t n = strlen(name);
    if (n < 1 || n > 63 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // Bytes are read as unsigned because UTF-8 bytes above 127 would be negative in a signed char
    // and fail the test against 32.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || strchr("\"*/:<>?\\|", *p))
            return false;
    return true;
}

int preset_path(const char *name, char *out, size_t size)
{
    char folder[PRESET_PATH_SIZE];
    if (vrel_paths_config_dir(folder, sizeof folder, "outputs") != 0)
        return OUTPUT_PRESET_EIO;
    const int n = snprintf(out, size, "%s/%s%s", folder, name, OUTPUT_PRESET_EXT);
    // snprintf returns the length it wanted to write: with a size of 4096, a result of 4096
    // already means that the last character was lost to the terminator.
    return n < 0 || (size_t)n >= size ? OUTPUT_PRESET_EIO : OUTPUT_PRESET_OK;
}

/* The integers of the record, in the file's order. */
struct NumberKey {
    const char *key;
    // A pointer to member lets one row serve both directions: output_preset_to_json reads the
    // field through it and output_preset_from_json sets it. A changed key leaves the value in
    // older files unread.
    int EXPORT_SETTINGS::*field;
};
const NumberKey NUMBERS[] = {
    {"format", &EXPORT_SETTINGS::format},
    {"quality", &EXPORT_SETTINGS::quality},
    {"bit_depth", &EXPORT_SETTINGS::bit_depth},
    {"jpeg_chroma", &EXPORT_SETTINGS::jpeg_chroma},
    {"jpeg_coding", &EXPORT_SETTINGS::jpeg_coding},
    {"png_level", &EXPORT_SETTINGS::png_level},
    {"tiff_deflate", &EXPORT_SETTINGS::tiff_deflate},
    {"tiff_predictor", &EXPORT_SETTINGS::tiff_predictor},
    {"gamut", &EXPORT_SETTINGS::gamut},
    {"resize", &EXPORT_SETTINGS::resize},
    {"long_edge", &EXPORT_SETTINGS::long_edge},
    {"percent", &EXPORT_SETTINGS::percent},
    {"sharpen_for", &EXPORT_SETTINGS::sharpen_for},
    {"sharpen_amount", &EXPORT_SETTINGS::sharpen_amount},
};
const NumberKey FLAGS[] = {
    {"overwrite", &EXPORT_SETTINGS::overwrite},
    {"ask_folder", &EXPORT_SETTINGS::ask_folder},
    {"all_shown", &EXPORT_SETTINGS::all_shown},
    {"skip_own_marks", &EXPORT_SETTINGS::skip_own_marks},
};

/* A number from a file as an int: a value out of range must not be
   converted as it stands. */
int as_int(double v)
{
    // NaN is unequal to itself; without this test it would pass both limits below and reach the
    // cast.
    if (!(v == v))
        return 0;
    if (v <= (double)INT32_MIN)
        return INT32_MIN;
    if (v >= (double)INT32_MAX)
        return INT32_MAX;
    return (int)v;
}

// Returns the item rather than its value, so callers can tell a missing key from a stored 0. A
// quoted number, true or false counts as missing.
const cJSON *number(const cJSON *root, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsNumber(item) ? item : nullptr;
}

// The text belongs to the JSON tree, so it must be copied before the tree is deleted.
const char *text(const cJSON *root, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

/* The old block's value `key` x `scale`, or `fallback` without it. */
float old_value(const cJSON *block, const char *key, float scale, float fallback)
{
    const cJSON *item = number(block, key);
    return item ? (float)(item->valuedouble * scale) : fallback;
}

/* The kind of an old watermark block that has something to stamp: 1 text,
   2 image, else 0. */
int old_kind(const cJSON *block)
{
    if (!cJSON_IsObject(block))
        return 0;
    const cJSON *k = number(block, "kind");
    const int kind = k ? as_int(k->valuedouble) : 0;
    const char *t = text(block, kind == 2 ? "image_path" : "text");
    return (kind == 1 || kind == 2) && t && t[0] ? kind : 0;
}

/* An old watermark block becomes the export's own watermark mark. */
void convert_old(const cJSON *block, EXPORT_SETTINGS *s)
{
    const int kind = old_kind(block);
    // A non-zero kind also proves that the text read further down exists. With the mark list full,
    // the old block is dropped.
    if (!kind || s->mark_count >= EXPORT_MAX_MARKS)
        return;
    EDIT_PLUGIN *m = &s->marks[s->mark_count++];
    memset(m, 0, sizeof *m);
    snprintf(m->id, sizeof m->id, "%s", "watermark");
    m->enabled = 1;
    m->nb_values = 7;
    const cJSON *position = number(block, "position");
    // Truncated as a double, so a huge number is never cast to an integer. 3.9 gives position 3; a
    // missing one, -2 or 12 gives 8.
    const double p = position ? trunc(position->valuedouble) : -1;
    m->values[0] = p >= 0 && p <= 8 ? (float)p : 8.0f;
    // Opacity, scale and margin grow by a factor of 100, so an old opacity of 0.6 becomes 60; the
    // fallbacks are already in the new scale.
    m->values[1] = old_value(block, "opacity", 100.0f, 60.0f);
    m->values[2] = old_value(block, "scale", 100.0f, 25.0f);
    m->values[3] = old_value(block, "rotation", 1.0f, 0.0f);
    m->values[4] = old_value(block, "margin", 100.0f, 3.0f);
    m->values[5] = 50.0f;
    m->values[6] = 50.0f;
    m->nb_texts = 2;
    const int slot = kind == 1 ? 0 : 1;
    const char *old = text(block, kind == 1 ? "text" : "image_path");
    snprintf(m->texts[slot], sizeof m->texts[slot], "%.*s", orv_str_utf8_cut(old, 511), old);
}

} // namespace

extern "C" char *output_preset_to_json(const EXPORT_SETTINGS *settings)
{
    if (!settings)
        return nullptr;
    // Works on a copy, so clamping does not change the caller's settings.
    EXPORT_SETTINGS s = *settings;
    export_settings_clamp(&s);
    cJSON *root = cJSON_CreateObject();
    // The flag `ok` chains the additions: after the first failure the rest are skipped and the
    // function returns null. The number vrel_output is the mark output_preset_from_json looks for
    // before it accepts a text.
    bool ok = root && cJSON_AddNumberToObject(root, "vrel_output", 1);
    for (const NumberKey &k : NUMBERS)
        ok = ok && cJSON_AddNumberToObject(root, k.key, s.*k.field);
    ok = ok && cJSON_AddStringToObject(root, "folder", s.folder) &&
         cJSON_AddStringToObject(root, "subfolder", s.subfolder) &&
         cJSON_AddStringToObject(root, "name_pattern", s.name_pattern);
    for (const NumberKey &k : FLAGS)
        ok = ok && cJSON_AddNumberToObject(root, k.key, s.*k.field ? 1 : 0);
    // Without marks no array is written, and the reader then looks for an old watermark block,
    // which this function never writes.
    if (ok && s.mark_count > 0) {
        cJSON *marks = cJSON_AddArrayToObject(root, "marks");
        ok = marks != nullptr;
        for (int i = 0; ok && i < s.mark_count; i++) {
            cJSON *mark = sidecar_plugin_to_json(&s.marks[i]);
            ok = mark && cJSON_AddItemToArray(marks, mark);
            // A mark that did not get into the array has no other owner, so it is freed here;
            // cJSON_Delete accepts null when the mark itself could not be made.
            if (!ok)
                cJSON_Delete(mark);
        }
    }
    char *out = ok ? cJSON_Print(root) : nullptr;
    cJSON_Delete(root);
    return out;
}

extern "C" int output_preset_from_json(const char *json, EXPORT_SETTINGS *s)
{
    if (!s)
        return OUTPUT_PRESET_EBADNAME;
    // Set before parsing, so a missing key or a skipped value keeps its default.
    export_settings_defaults(s);
    cJSON *root = json ? cJSON_Parse(json) : nullptr;
    // Null or broken JSON leaves root null and ends here too. The value of vrel_output is not
    // compared, just its type.
    if (!cJSON_IsObject(root) || !number(root, "vrel_output")) {
        cJSON_Delete(root);
        return OUTPUT_PRESET_EFORMAT;
    }
    for (const NumberKey &k : NUMBERS) {
        const cJSON *item = number(root, k.key);
        if (!item)
            continue;
        const int v = as_int(item->valuedouble);
        // A format or resize out of range is skipped, so a resize of 3 leaves the default; other
        // numbers go in as read and wait for the clamp at the end.
        if ((k.field == &EXPORT_SETTINGS::format && (v < 0 || v >= EXPORT_FORMATS)) ||
            (k.field == &EXPORT_SETTINGS::resize && (v < 0 || v > 2)))
            continue;
        s->*k.field = v;
    }
    // An empty text counts as present and replaces the default. snprintf's own limit counts bytes
    // and could split a UTF-8 character, hence the length from orv_str_utf8_cut.
    if (const char *t = text(root, "folder"))
        snprintf(s->folder, sizeof s->folder, "%.*s", orv_str_utf8_cut(t, 1023), t);
    if (const char *t = text(root, "subfolder"))
        snprintf(s->subfolder, sizeof s->subfolder, "%.*s", orv_str_utf8_cut(t, 255), t);
    if (const char *t = text(root, "name_pattern"))
        snprintf(s->name_pattern, sizeof s->name_pattern, "%.*s", orv_str_utf8_cut(t, 255), t);
    for (const NumberKey &k : FLAGS) {
        const cJSON *item = number(root, k.key);
        if (item)
            s->*k.field = k.field == &EXPORT_SETTINGS::skip_own_marks ? as_int(item->valuedouble)
                                                                      : item->valuedouble != 0;
    }
    const cJSON *marks = cJSON_GetObjectItemCaseSensitive(root, "marks");
    // Even an empty marks array counts as the new form, so an old watermark block beside it is
    // ignored.
    if (cJSON_IsArray(marks)) {
        const cJSON *item;
        cJSON_ArrayForEach(item, marks)
        {
            if (s->mark_count >= EXPORT_MAX_MARKS)
                break;
            // Each mark is read straight into the next free slot; a failed one does not raise the
            // count, so the next item uses the slot again.
            if (sidecar_plugin_from_json(item, &s->marks[s->mark_count]) == 0)
                s->mark_count++;
        }
    } else {
        convert_old(cJSON_GetObjectItemCaseSensitive(root, "watermark"), s);
    }
    // The tree can go only now, because the texts used above point into it.
    cJSON_Delete(root);
    export_settings_clamp(s);
    return OUTPUT_PRESET_OK;
}

extern "C" int output_preset_json_has_old_watermark(const char *json)
{
    cJSON *root = json ? cJSON_Parse(json) : nullptr;
    const int kind = cJSON_IsObject(root) ? old_kind(cJSON_GetObjectItemCaseSensitive(root, "watermark")) : 0;
    cJSON_Delete(root);
    return kind != 0;
}

extern "C" int output_preset_save(const char *name, const EXPORT_SETTINGS *settings)
{
    if (!name_ok(name) || !settings)
        return OUTPUT_PRESET_EBADNAME;
    char path[PRESET_PATH_SIZE];
    if (preset_path(name, path, sizeof path) != OUTPUT_PRESET_OK)
        return OUTPUT_PRESET_EIO;
    char *json = output_preset_to_json(settings);
    if (!json)
        return OUTPUT_PRESET_EIO;
    const int ok = orv_file_write_atomic(path, json, strlen(json), 0644);
    free(json);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write the output preset %s", path);
        return OUTPUT_PRESET_EIO;
    }
    orv_log(LOG_NOTICE, "output preset saved: %s", name);
    return OUTPUT_PRESET_OK;
}

namespace {

/* The preset's text; 0, 1, 2 (missing, unreadable or too long) or 3. */
int read_preset(const char *name, char **json)
{
    *json = nullptr;
    if (!name_ok(name))
        return OUTPUT_PRESET_EBADNAME;
    char path[PRESET_PATH_SIZE];
    if (preset_path(name, path, sizeof path) != OUTPUT_PRESET_OK)
        return OUTPUT_PRESET_EIO;
    unsigned char *data = nullptr;
    if (!orv_file_read_bounded(path, PRESET_MAX_BYTES, &data, nullptr))
        return OUTPUT_PRESET_ENOENT;
    *json = (char *)data;
    return OUTPUT_PRESET_OK;
}

} // namespace

extern "C" int output_preset_load(const char *name, EXPORT_SETTINGS *settings)
{
    if (!name_ok(name) || !settings)
        return OUTPUT_PRESET_EBADNAME;
    char *json;
    int code = read_preset(name, &json);
    // Up to here `settings` is untouched: a bad name or a failed read leaves the caller's record
    // as it was, while a text that is no preset resets it to the defaults.
    if (code != OUTPUT_PRESET_OK)
        return code;
    code = output_preset_from_json(json, settings);
    free(json);
    return code;
}

extern "C" int output_preset_has_old_watermark(const char *name)
{
    char *json;
    if (read_preset(name, &json) != OUTPUT_PRESET_OK)
        return 0;
    const int old = output_preset_json_has_old_watermark(json);
    free(json);
    if (old)
        orv_log(LOG_NOTICE,
                "output preset %s carries a watermark from 0.21.27 or earlier; it is applied as the export's "
                "own watermark, and saving the preset keeps it in the new form",
                name);
    return old;
}

extern "C" int output_preset_list(LIST *names)
{
    if (!names)
        return OUTPUT_PRESET_EBADNAME;
    char folder[PRESET_PATH_SIZE];
    if (vrel_paths_config_dir(folder, sizeof folder, "outputs") != 0)
        return OUTPUT_PRESET_EIO;
    DIR *d = opendir(folder);
    // A folder that cannot be opened gives an empty list, not an error.
    if (!d)
        return OUTPUT_PRESET_OK;
    const size_t ext = strlen(OUTPUT_PRESET_EXT);
    while (struct dirent *e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        // The name must be longer than the extension, so a file called just .vrel-output is left
        // out. web.vrel-output has 15 bytes, the extension 12, and the first 3 become the name.
        if (n <= ext || strcmp(e->d_name + n - ext, OUTPUT_PRESET_EXT) != 0)
            continue;
        char *name = strndup(e->d_name, n - ext);
        // Once the push succeeds, the list releases the name with free; after a failed push it is
        // still ours.
        if (name && !list_push(names, name, free))
            free(name);
    }
    closedir(d);
    return OUTPUT_PRESET_OK;
}

extern "C" int output_preset_delete(const char *name)
{
    if (!name_ok(name))
        return OUTPUT_PRESET_EBADNAME;
    char path[PRESET_PATH_SIZE];
    if (preset_path(name, path, sizeof path) != OUTPUT_PRESET_OK)
        return OUTPUT_PRESET_EIO;
    // Any failure to remove the file is reported as a missing preset.
    return vrel_platform_remove(path) == 0 ? OUTPUT_PRESET_OK : OUTPUT_PRESET_ENOENT;
}

extern "C" const char *output_preset_strerror(int code)
{
    switch (code) {
    case OUTPUT_PRESET_OK:
        return "ok";
    case OUTPUT_PRESET_EBADNAME:
        return "that is not a usable name";
    case OUTPUT_PRESET_ENOENT:
        return "there is no output preset by that name";
    case OUTPUT_PRESET_EIO:
        return "the file could not be read or written";
    case OUTPUT_PRESET_EFORMAT:
        return "that file is not an output preset";
    default:
        return "unknown error";
    }
}
