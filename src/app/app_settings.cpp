/* settings.json: the record's defaults and ranges, and the whole file read
   and written. The file may carry a proxy password: it is written for its
   owner only, and no value of it is ever logged. */
#include "app/app_settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

#include "app/app_settings_private.h"
#include "platform/vrel_paths.h"
#include "platform/vrel_refused.h"
#include "model/model_runtime.h"
#include "orv_files.h"
#include "orv_log.h"

using namespace settings_json;

namespace {

// Loading fills a record with defaults, lays the file's values over them through the settings_json
// readers and then clamps the result, so a record is usable even when loading fails. Saving goes
// the other way: it clamps a private copy, builds a JSON tree from it with a Writer, prints the
// tree and hands the text to an atomic write. The two meet in `unkept`: a load that refuses a file
// and cannot copy it leaves the path there, and a later save must settle that before it may
// replace the file. A separate flag lets a self-test turn saving into a successful no-op.
constexpr size_t FILE_CAP = 65536;
constexpr unsigned FILE_MODE = 0600;

// The position is the index into `slider_steps` and the string is the key in the file's
// "slider_steps" object. Reordering the names would attach stored steps to other units.
const char *const UNITS[APP_SETTINGS_UNITS] = {"kelvin", "signed", "stops", "fraction", "count", "percent", "pixels"};

// A refused file that could not be kept: saving must not replace it. Only
// the GUI thread loads and saves.
std::string unkept;

bool file_path(char *path, size_t size)
{
    return vrel_paths_config(path, size, "settings.json") == 0;
}

// Both ends belong to the range.
bool in_range(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// A value outside the range is replaced by `otherwise`, not moved to the nearest bound: a grid
// size of 5 with the range 10 to 100 becomes 35, not 10.
void range(int32_t *v, int32_t lo, int32_t hi, int32_t otherwise)
{
    if (!in_range(*v, lo, hi))
        *v = otherwise;
}

// For settings that accept a few exact values: a thumbnail edge of 500 is not in the set and
// becomes 512, while 384 stays.
void one_of(int32_t *v, const int32_t *set, size_t count, int32_t otherwise)
{
    for (size_t i = 0; i < count; i++)
        if (*v == set[i])
            return;
    *v = otherwise;
}

void force_flag(int32_t *v)
{
    *v = *v ? 1 : 0;
}

// The copy of a refused file may hold the proxy password, like the file.
void keep_refused(const char *path)
{
    // Larger than the 4096-byte path buffers of the callers, which leaves room for a copy's name
    // that is longer than the original path.
    char kept[4200];
    // Success forgets the path and failure remembers it, so `unkept` is empty after this call
    // exactly when the copy was made. refused_file_kept relies on that.
    if (vrel_keep_refused("settings", path, kept, sizeof kept)) {
        chmod(kept, FILE_MODE);
        unkept.clear();
    } else {
        unkept = path;
    }
}

// Each value is taken when its key exists with a fitting type; otherwise the default already in
// the record stays. Ranges are mostly left to app_settings_clamp, which parse calls at the end.
void read_top(APP_SETTINGS *s, const cJSON *root)
{
    const cJSON *accel = cJSON_GetObjectItemCaseSensitive(root, "accel");
    // A string that names no known choice gives 0, automatic; a value that is not a string leaves
    // the default.
    if (cJSON_IsString(accel))
        s->accel = app_settings_accel_of_name(accel->valuestring);
    get_int(root, "threads", &s->threads);
    get_text(root, "dng_converter", s->dng_converter, sizeof s->dng_converter);
    get_text(root, "ffmpeg", s->ffmpeg, sizeof s->ffmpeg);
    get_text(root, "profile_source", s->profile_source, sizeof s->profile_source);
    get_text(root, "models_source", s->models_source, sizeof s->models_source);
    get_flag(root, "models_gpu", &s->models_gpu);
    get_flag(root, "copy_advanced", &s->copy_advanced);
    if (const cJSON *o = get_object(root, "hdr"))
        read_hdr(s, o);
    if (const cJSON *o = get_object(root, "stack"))
        read_stack(s, o);
    if (const cJSON *o = get_object(root, "libraries"))
        read_libraries(s, o);
    if (const cJSON *o = get_object(root, "copy_mask"))
        read_copy_mask(s, o);
    get_text(root, "external_editor", s->external_editor, sizeof s->external_editor);
    get_text(root, "proof_profile", s->proof_profile, sizeof s->proof_profile);
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(root, "proof_intent");
    // Narrower than get_flag: 1 and 1.9 give 1, but 2, 0.5 and -1 give 0, where get_flag would
    // turn 2 and -1 into 1.
    if (cJSON_IsNumber(n))
        s->proof_intent = n->valuedouble >= 1.0 && n->valuedouble < 2.0 ? 1 : 0;
    int32_t mode;
    // Checked here because app_settings_clamp has no rule for this field. The order of the two
    // tests matters: `mode` has no value until get_int succeeds.
    if (get_int(root, "display_profile_mode", &mode) && in_range(mode, 0, 2))
        s->display_profile_mode = mode;
    get_text(root, "display_profile", s->display_profile, sizeof s->display_profile);
    get_flag(root, "proof_gamut", &s->proof_gamut);
}

void read_browser(APP_SETTINGS *s, const cJSON *root, bool old_layout)
{
    get_text(root, "last_folder", s->last_folder, sizeof s->last_folder);
    get_int(root, "grid_sort", &s->grid_sort);
    get_int(root, "grid_group", &s->grid_group);
    get_flag(root, "grid_descending", &s->grid_descending);
    get_flag(root, "grid_caption", &s->grid_caption);
    get_int(root, "grid_size", &s->grid_size);
    get_text(root, "panel_order", s->panel_order, sizeof s->panel_order);
    get_int(root, "panel_hidden", &s->panel_hidden);
    // Just a number that came from the file is converted. When the key is absent, the default is
    // already in the present bit layout.
    if (get_int(root, "panel_sections", &s->panel_sections) && old_layout)
        s->panel_sections = panel_sections_converted(s->panel_sections);
    get_flag(root, "delete_full_folders", &s->delete_full_folders);
    get_flag(root, "delete_permanently", &s->delete_permanently);
    get_flag(root, "write_xmp", &s->write_xmp);
    get_flag(root, "preserve_zoom", &s->preserve_zoom);
    get_flag(root, "lens_auto_new", &s->lens_auto_new);
    get_flag(root, "gamut_compress", &s->gamut_compress);
    get_int(root, "theme", &s->theme);
}

void read_rest(APP_SETTINGS *s, const cJSON *root, bool old_layout)
{
    if (const cJSON *o = get_object(root, "cache"))
        read_cache(s, o);
    if (const cJSON *o = get_object(root, "quality"))
        read_quality(s, o);
    get_int(root, "io_threads", &s->io_threads);
    // The import keys lie at the top level of the file, so this reader gets the root and not a
    // sub-object.
    read_import(s, root);
    get_flag(root, "detach_compare", &s->detach_compare);
    get_flag(root, "detach_preview", &s->detach_preview);
    if (const cJSON *o = get_object(root, "slider_steps"))
        read_slider_steps(s, o);
    if (const cJSON *o = get_object(root, "contact_sheet"))
        read_sheet(s, o);
    if (const cJSON *o = get_object(root, "gallery"))
        read_gallery(s, o);
    // The clamps for the sheet, gallery and time-lapse run even when their objects are absent.
    // app_settings_clamp does not cover these three records, so this is where their ranges are
    // enforced on loading.
    sheet_settings_clamp(&s->contact_sheet);
    gallery_settings_clamp(&s->gallery);
    if (const cJSON *o = get_object(root, "timelapse"))
        read_timelapse(s, o);
    timelapse_settings_clamp(&s->timelapse);
    get_text(root, "disabled_plugins", s->disabled_plugins, sizeof s->disabled_plugins);
    if (const cJSON *o = get_object(root, "columns"))
        read_columns(s, o);
    const cJSON *array = cJSON_GetObjectItemCaseSensitive(root, "workspaces");
    if (cJSON_IsArray(array))
        read_workspaces(s, array, old_layout);
}

// The settings' text read into a record holding the defaults: 0, or -1 when
// it is not JSON. `newer` tells a file of a later format, read all the same.
int parse(APP_SETTINGS *s, const char *text, size_t length, bool *newer)
{
    *newer = false;
    // A null text takes the same path as malformed JSON: the record is left untouched, still
    // holding the caller's defaults.
    cJSON *root = text ? cJSON_ParseWithLength(text, length) : nullptr;
    if (!root) {
        orv_log(LOG_ERR, "the settings file is not readable, using the defaults");
        return -1;
    }
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(root, "vrel_settings");
    *newer = cJSON_IsNumber(version) && version->valuedouble > 1;
    // A file without a numeric "panel_layout", or with 1 or less, has the older section bits. One
    // flag serves both the top-level sections and those inside each workspace.
    const cJSON *layout = cJSON_GetObjectItemCaseSensitive(root, "panel_layout");
    bool old_layout = !cJSON_IsNumber(layout) || layout->valuedouble <= 1;
    read_top(s, root);
    read_browser(s, root, old_layout);
    read_rest(s, root, old_layout);
    // The readers copy strings into the record's own arrays, so nothing in it points into the tree
    // once this is gone.
    cJSON_Delete(root);
    // The three pane fractions are corrected together, after all of them have been read;
    // app_settings_clamp leaves them alone.
    workspace_fix_fractions(&s->folders, &s->thumbs, &s->panel);
    app_settings_clamp(s);
    return 0;
}

void write_top(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    // The written format number is 1 whatever was loaded. Parse calls anything above 1 newer,
    // which is why the loader keeps a copy of such a file before a save can turn it into this
    // format.
    w.number(root, "vrel_settings", 1);
    w.text(root, "accel", app_settings_accel_name(s->accel), 16);
    w.number(root, "threads", s->threads);
    w.text(root, "disabled_plugins", s->disabled_plugins);
    w.text(root, "last_folder", s->last_folder);
    w.number(root, "grid_sort", s->grid_sort);
    w.number(root, "grid_group", s->grid_group);
    w.flag(root, "grid_descending", s->grid_descending);
    w.flag(root, "grid_caption", s->grid_caption);
    w.number(root, "grid_size", s->grid_size);
    w.text(root, "external_editor", s->external_editor);
    w.flag(root, "copy_advanced", s->copy_advanced);
    // Writes nothing unless `copy_mask_set` is on; write_hdr below does the same with `hdr_set`.
    // Leaving the object out lets the next load see that no choice was stored.
    write_copy_mask(w, root, s);
    w.text(root, "dng_converter", s->dng_converter);
    w.text(root, "ffmpeg", s->ffmpeg);
    w.text(root, "profile_source", s->profile_source);
    w.text(root, "models_source", s->models_source);
    w.flag(root, "models_gpu", s->models_gpu);
    write_hdr(w, root, s);
    write_stack(w, root, s);
    write_libraries(w, root, s);
    w.text(root, "proof_profile", s->proof_profile);
    w.flag(root, "proof_intent", s->proof_intent);
    w.flag(root, "proof_gamut", s->proof_gamut);
    w.number(root, "display_profile_mode", s->display_profile_mode);
    w.text(root, "display_profile", s->display_profile);
}

void write_rest(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    w.flag(root, "preserve_zoom", s->preserve_zoom);
    w.flag(root, "lens_auto_new", s->lens_auto_new);
    w.flag(root, "gamut_compress", s->gamut_compress);
    w.flag(root, "delete_full_folders", s->delete_full_folders);
    w.flag(root, "delete_permanently", s->delete_permanently);
    w.flag(root, "write_xmp", s->write_xmp);
    // Must go with "panel_sections". Without it the next load would take the bits for the old
    // layout and convert them again, moving bit 8 to bit 9, so 256 would come back as 512.
    w.number(root, "panel_layout", 2);
    w.number(root, "panel_sections", s->panel_sections);
    w.text(root, "panel_order", s->panel_order);
    w.number(root, "panel_hidden", s->panel_hidden);
    w.flag(root, "detach_preview", s->detach_preview);
    w.flag(root, "detach_compare", s->detach_compare);
    write_import(w, root, s);
    w.number(root, "theme", s->theme);
    w.number(root, "io_threads", s->io_threads);
    write_cache(w, root, s);
    write_quality(w, root, s);
    write_slider_steps(w, root, s);
    write_sheet(w, root, s);
    write_gallery(w, root, s);
    write_timelapse(w, root, s);
    write_columns(w, root, s);
    write_workspaces(w, root, s);
}

// The formatted text of a clamped copy; null when it could not be made.
char *print(const APP_SETTINGS *settings)
{
    // On the heap because the record holds many kilobyte-sized strings and a whole array of
    // workspaces. The copy lets clamping work while the caller's record stays const.
    APP_SETTINGS *copy = (APP_SETTINGS *)malloc(sizeof *copy);
    cJSON *root = copy ? cJSON_CreateObject() : nullptr;
    char *text = nullptr;
    if (root) {
        memcpy(copy, settings, sizeof *copy);
        app_settings_clamp(copy);
        Writer w;
        write_top(w, root, copy);
        write_rest(w, root, copy);
        // Text is made from a complete tree or not at all. After a failed addition the result is
        // null, the save stops and the file on disk keeps its content. The caller releases the
        // text with cJSON_free.
        if (w.ok)
            text = cJSON_Print(root);
    }
    cJSON_Delete(root);
    free(copy);
    return text;
}

// False when a refused file is still there and still cannot be kept.
bool refused_file_kept(const char *path)
{
    // Nothing is owed unless the last refusal concerned this very path.
    if (unkept.empty() || unkept != path)
        return true;
    struct stat st;
    // A second attempt at the copy, made at save time because the cause may have passed, such as a
    // full disk. If the file is gone there is nothing left to preserve. lstat looks at the entry
    // itself, so a dangling link still counts as present.
    if (lstat(path, &st) == 0) {
        keep_refused(path);
        if (!unkept.empty()) {
            orv_log(LOG_ERR, "settings: %s is left as it is, since no copy of it could be kept", path);
            return false;
        }
    }
    unkept.clear();
    return true;
}

} // namespace

// The numbers here and the fallbacks in app_settings_clamp are kept equal, for example theme 9 and
// grid size 35. Change both together, or a rejected value would end up different from an absent
// one.
extern "C" void app_settings_defaults(APP_SETTINGS *s)
{
    if (!s)
        return;
    // Zero is the default of each field not set below: empty strings, no saved workspaces,
    // automatic acceleration, and `hdr_set` and `copy_mask_set` off.
    memset(s, 0, sizeof *s);
    s->grid_size = 35;
    s->folders = 0.14f;
    s->thumbs = 0.32f;
    s->panel = 0.78f;
    s->preserve_zoom = 1;
    s->lens_auto_new = 1;
    s->gamut_compress = 1;
    // The two lowest section bits are set; read_workspace starts from the same value.
    s->panel_sections = 3;
    sheet_settings_defaults(&s->contact_sheet);
    gallery_settings_defaults(&s->gallery);
    timelapse_settings_defaults(&s->timelapse);
    stack_options_defaults(&s->stack);
    s->theme = 9;
    s->max_mb = 1024;
    s->max_days = 90;
    s->preview_edge = 2048;
    s->thumb_edge = 512;
    s->demosaic_view = 1;
    s->demosaic_export = 2;
    s->loupe_edge = 1280;
    s->develop_keep = 2;
    s->prefill = 1;
    s->models_gpu = 1;
    s->models_log_level = 2;
    s->icc_intent_camera = 1;
}

// Works in place and is run on both ways, after reading and on the copy about to be written. A
// value that is already valid comes out unchanged, so repeated calls do no harm.
extern "C" APP_SETTINGS *app_settings_clamp(APP_SETTINGS *s)
{
    if (!s)
        return nullptr;
    static const int32_t THUMB_EDGES[] = {256, 384, 512, 768, 1024};
    static const int32_t LOUPE_EDGES[] = {960, 1280, 1600, 1920, 2560};
    range(&s->threads, 0, 256, 0);
    range(&s->grid_sort, 0, 1, 0);
    range(&s->grid_group, 0, 10, 0);
    force_flag(&s->grid_descending);
    force_flag(&s->grid_caption);
    range(&s->grid_size, 10, 100, 35);
    // Has to come before the loop, which uses the count as its bound. A count outside the array
    // becomes 0 and drops the list instead of indexing past the end.
    range(&s->saved_workspaces, 0, WORKSPACE_SAVED_MAX, 0);
    for (int i = 0; i < s->saved_workspaces; i++)
        workspace_clamp(&s->workspaces[i]);
    range(&s->theme, 0, 12, 9);
    range(&s->max_mb, 0, 262144, 1024);
    range(&s->max_days, 0, 3650, 90);
    range(&s->preview_edge, 512, 8192, 2048);
    one_of(&s->thumb_edge, THUMB_EDGES, 5, 512);
    force_flag(&s->thumb_developed);
    range(&s->demosaic_view, 0, 2, 1);
    range(&s->demosaic_export, 0, 2, 2);
    one_of(&s->loupe_edge, LOUPE_EDGES, 5, 1280);
    range(&s->develop_keep, 0, 8, 2);
    // The test is negated so that NaN, which fails every comparison, is replaced too. 1000 stays,
    // 1000.5 and -1 become 0, the unit's own step.
    for (double &step : s->slider_steps)
        if (!(step >= 0 && step <= 1000))
            step = 0;
    force_flag(&s->prefill);
    range(&s->models_device, 0, 15, 0);
    range(&s->models_threads, 0, 256, 0);
    range(&s->models_optimise, 0, 3, 0);
    range(&s->models_log_level, 0, 4, 2);
    force_flag(&s->lensfun_strict);
    range(&s->icc_intent_embedded, 0, 3, 0);
    range(&s->icc_intent_camera, 0, 3, 1);
    force_flag(&s->icc_bpc);
    force_flag(&s->catalog_sync_full);
    range(&s->download_timeout, 0, 86400, 0);
    range(&s->vsync, 0, 2, 0);
    range(&s->io_threads, 0, 64, 0);
    return s;
}

extern "C" int app_settings_load_text(APP_SETTINGS *settings, const char *text, size_t length)
{
    if (!settings)
        return -1;
    app_settings_defaults(settings);
    // The answer is dropped: with text from memory there is no file whose bytes would need
    // keeping.
    bool newer;
    return parse(settings, text, length, &newer);
}

extern "C" int app_settings_load(APP_SETTINGS *settings)
{
    if (!settings)
        return -1;
    // Comes before every step that can fail, so each -1 below still leaves defaults behind.
    app_settings_defaults(settings);
    char path[4096];
    if (!file_path(path, sizeof path))
        return -1;
    struct stat st;
    // No file yet is the normal first start: nothing is logged, and an earlier refusal no longer
    // matters. Any other lstat error goes on to the read, which decides.
    if (lstat(path, &st) != 0 && errno == ENOENT) {
        unkept.clear();
        return -1;
    }
    unsigned char *data = nullptr;
    size_t len = 0;
    // A file that cannot be read, or is larger than FILE_CAP, counts as refused and is copied
    // aside just like one with broken JSON.
    if (!orv_file_read_bounded(path, FILE_CAP, &data, &len)) {
        keep_refused(path);
        return -1;
    }
    bool newer = false;
    int rc = parse(settings, (const char *)data, len, &newer);
    free(data);
    // A later format's keys would be dropped by the next save: keep its bytes.
    if (rc != 0 || newer)
        keep_refused(path);
    else
        unkept.clear();
    // A newer file still answers 0, since its known keys were read, although it was kept aside.
    return rc;
}

namespace {
int writes_held = 0;
}

extern "C" void app_settings_hold_writes(int hold)
{
    writes_held = hold != 0;
}

extern "C" int app_settings_save(const APP_SETTINGS *settings)
{
    if (!settings)
        return -1;
    // Answers success so that callers do not report an error during a self-test.
    if (writes_held)
        return 0;
    char path[4096];
    if (!file_path(path, sizeof path))
        return -1;
    // Must precede the write, which would otherwise replace the one remaining copy of a refused
    // file.
    if (!refused_file_kept(path))
        return -1;
    // The text is finished before the disk is touched, so running out of memory cannot cost the
    // user the old file.
    char *text = print(settings);
    if (!text)
        return -1;
    // The length leaves out the terminating zero. An atomic write means a reader finds the old
    // content or the new, not a half-written file.
    int ok = orv_file_write_atomic(path, text, strlen(text), FILE_MODE);
    cJSON_free(text);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write %s", path);
        return -1;
    }
    return 0;
}

// Any value other than 1 and 2 gives "auto", so the file gets a valid name even though
// app_settings_clamp does not check this field.
extern "C" const char *app_settings_accel_name(int value)
{
    return value == 1 ? "cpu" : value == 2 ? "opencl" : "auto";
}

// The inverse of app_settings_accel_name. The comparison is exact, so "CPU" gives 0 like any
// unknown name.
extern "C" int app_settings_accel_of_name(const char *name)
{
    if (!name)
        return 0;
    return strcmp(name, "cpu") == 0 ? 1 : strcmp(name, "opencl") == 0 ? 2 : 0;
}

// The range check lets a caller pass any index; outside 0 to 6 the answer is an empty string, not
// null.
extern "C" const char *app_settings_unit_key(int index)
{
    return index >= 0 && index < APP_SETTINGS_UNITS ? UNITS[index] : "";
}

extern "C" void app_settings_model_runtime(const APP_SETTINGS *settings, MODEL_RUNTIME_CONFIG *config)
{
    // Runs first so that whatever is not copied below keeps the runtime's own default. The two
    // snprintf calls cut a string to the target's size and terminate it.
    model_runtime_config_defaults(config);
    snprintf(config->backend, sizeof config->backend, "%s", settings->models_backend);
    config->device = settings->models_device;
    config->threads = settings->models_threads;
    config->optimise = settings->models_optimise;
    config->log_level = settings->models_log_level;
    snprintf(config->library, sizeof config->library, "%s", settings->models_library);
}
