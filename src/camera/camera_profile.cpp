/*
 * Stores camera colour profiles as JSON files and turns their matrices into what a raw conversion
 * needs. Names are looked up in the user's settings folder first and then in the shipped
 * resources, while saving and deleting touch the settings folder only. Finding a profile for a
 * body lists the stems of both folders, loads each in turn and stops at the first whose make and
 * model match. Loading resets the record before reading, because the parser leaves fields alone
 * when their key is absent. Zero therefore serves as "not set" throughout, and the writer leaves
 * such optional keys out.
 */
#include "camera/camera_profile.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "camera/camera_paths.h"
#include "edit/wb_temp.h"
#include "orv_log.h"

namespace {

// 4 MiB, the largest profile file that will be read.
constexpr size_t profile_file_cap = 4194304;
// Directory entries looked at per folder, whatever their names; "." and ".." use up two of them.
constexpr size_t max_scan_entries = 4096;
const char profile_ext[] = ".vrel-camera";

struct StyleRow {
    int code;
    const char *name;
};
// Used in both directions: code to name when writing, name to code when reading. No row may have
// code 0, which stands for "no style".
const StyleRow picture_styles[] = {
    {129, "Standard"}, {130, "Portrait"},   {131, "Landscape"}, {132, "Neutral"},
    {133, "Faithful"}, {134, "Monochrome"}, {135, "Auto"},      {136, "Fine Detail"},
};

/* sRGB (D65) linear RGB to XYZ. */
const double xyz_from_srgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375},
    {0.2126729, 0.7151522, 0.072175},
    {0.0193339, 0.119192, 0.9503041},
};

// A null source becomes an empty string, and text that is too long is cut but still terminated.
void copy_cut(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// The name becomes a file name, so '/' must stay forbidden: it keeps the result a single entry
// inside the profile folder. Control characters 1 to 31 are refused as well; bytes above 127 pass.
bool name_is_safe(const char *name)
{
    if (!name || !name[0] || !strcmp(name, ".") || !strcmp(name, ".."))
        return false;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if ((*p >= 0x01 && *p <= 0x1F) || strchr("\"*/:<>?\\|", *p))
            return false;
    return true;
}

bool name_is_good(const char *name)
{
    return name && name[0] && strlen(name) < 96 && name_is_safe(name);
}

/* Letters and digits only, lower case, at most 191 characters. */
std::string reduce_name(const char *name)
{
    // "AB-12 c" becomes "ab12c". Bytes outside ASCII are dropped, so a name made only of those
    // reduces to the empty string.
    std::string out;
    for (const char *p = name; *p && out.size() < 191; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            out += (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

/* Stems of "*.vrel-camera" entries in folder order, appended when new. */
bool scan_profile_dir(const char *folder, std::vector<std::string> &stems)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    size_t seen = 0;
    const size_t ext_len = strlen(profile_ext);
    while (struct dirent *e = readdir(dir)) {
        if (seen++ >= max_scan_entries)
            break;
        size_t len = strlen(e->d_name);
        // The extension is 12 characters long, so a longer name is needed for a stem of at least
        // one: "A.vrel-camera" has 13 and gives "A". The length test must come first, or the
        // pointer below could start before the name.
        if (len <= 12 || strcmp(e->d_name + len - ext_len, profile_ext))
            continue;
        std::string stem(e->d_name, len - ext_len);
        // The vector may already hold stems of another folder. A shipped profile with the same
        // stem as a user's is dropped here, so it is listed once.
        bool known = false;
        for (const std::string &s : stems)
            known = known || s == stem;
        if (!known)
            stems.push_back(stem);
    }
    closedir(dir);
    return true;
}

bool profile_path(const char *folder, const char *stem, std::string &out)
{
    // The path is set even when it is too long and false is returned; the import's log message
    // relies on that.
    out = std::string(folder) + "/" + stem + profile_ext;
    return out.size() <= 4095;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* Rule checks of the reader; each returns false when a present key is bad. */
bool read_floats(const cJSON *array, float *out, int count, double lo, double hi)
{
    // The count must match exactly and both bounds are inclusive. A failure half-way leaves the
    // earlier items already written to `out`, which is harmless only because camera_profile_read
    // parses into a working copy.
    if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) != count)
        return false;
    int i = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        if (!cJSON_IsNumber(item) || item->valuedouble < lo || item->valuedouble > hi)
            return false;
        out[i++] = (float)item->valuedouble;
    }
    return true;
}

bool number_is(const cJSON *obj, const char *key, double want)
{
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(obj, key);
    // A missing key gives a null item, which is not a number, so the key is required.
    return cJSON_IsNumber(n) && n->valuedouble == want;
}

int style_code_of(const char *name)
{
    // Compared in reduced form, so "fine detail" and "FineDetail" both give 136.
    for (const StyleRow &row : picture_styles)
        if (camera_name_matches(row.name, name))
            return row.code;
    return 0;
}

/* Checks and copies every key into `p`; false at the first broken rule. */
bool parse_profile(const cJSON *root, CAMERA_PROFILE *p)
{
    if (!cJSON_IsObject(root))
        return false;
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(root, "vrel_camera");
    /* The version truncated to an integer must be at most 2. */
    if (!cJSON_IsNumber(v) || !(v->valuedouble < 3.0))
        return false;
    // These four keys are optional here: one that is missing or not a string leaves its field as
    // it was, and long text is cut to the field.
    struct TextKey {
        const char *key;
        char *field;
        size_t size;
    } texts[] = {{"name", p->name, sizeof p->name},
                 {"make", p->make, sizeof p->make},
                 {"model", p->model, sizeof p->model},
                 {"source", p->source, sizeof p->source}};
    for (const TextKey &t : texts) {
        const cJSON *s = cJSON_GetObjectItemCaseSensitive(root, t.key);
        if (cJSON_IsString(s) && s->valuestring)
            copy_cut(t.field, t.size, s->valuestring);
    }
    // The one matrix a file must have; a missing key fails as "not an array". The infinite bounds
    // mean that only count and type are checked.
    if (!read_floats(cJSON_GetObjectItemCaseSensitive(root, "xyz_cam"), &p->xyz_cam[0][0], 9,
                     -HUGE_VAL, HUGE_VAL))
        return false;
    const cJSON *a = cJSON_GetObjectItemCaseSensitive(root, "xyz_cam_a");
    if (a && !read_floats(a, &p->xyz_cam_a[0][0], 9, -HUGE_VAL, HUGE_VAL))
        return false;
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(root, "shoulder_at_white");
    if (n) {
        // 0 to 1 inclusive. A stored 0 reads back the same as a missing key in a reset record.
        if (!cJSON_IsNumber(n) || n->valuedouble < 0.0 || n->valuedouble > 1.0)
            return false;
        p->shoulder_at_white = (float)n->valuedouble;
    }
    n = cJSON_GetObjectItemCaseSensitive(root, "shoulder_top");
    if (n) {
        // Above 1 and up to 4. Written as a negated "greater than" so that 1 itself is refused.
        if (!cJSON_IsNumber(n) || !(n->valuedouble > 1.0) || n->valuedouble > 4.0)
            return false;
        p->shoulder_top = (float)n->valuedouble;
    }
    const cJSON *look = cJSON_GetObjectItemCaseSensitive(root, "look");
    if (look) {
        // The cells are one flat array, so the three dimensions must equal the compiled-in ones; a
        // table of another shape would put values in the wrong cells. Changing those constants
        // makes existing files with a look unreadable.
        if (!cJSON_IsObject(look) || !number_is(look, "hues", CAMERA_LOOK_HUES) ||
            !number_is(look, "chromas", CAMERA_LOOK_CHROMAS) ||
            !number_is(look, "levels", CAMERA_LOOK_LEVELS) ||
            !read_floats(cJSON_GetObjectItemCaseSensitive(look, "cells"), p->look,
                         CAMERA_LOOK_CELLS, -4.0, 4.0))
            return false;
        p->has_look = 1;
    }
    const cJSON *style = cJSON_GetObjectItemCaseSensitive(root, "picture_style");
    if (style) {
        // 0 covers both a value that is not a string and an unknown name; either one refuses the
        // whole file.
        int code = cJSON_IsString(style) ? style_code_of(style->valuestring) : 0;
        if (!code)
            return false;
        p->picture_style = code;
    }
    n = cJSON_GetObjectItemCaseSensitive(root, "toe_scale");
    if (n) {
        if (!cJSON_IsNumber(n) || !(n->valuedouble > 0.0) || n->valuedouble > 4.0)
            return false;
        p->toe_scale = (float)n->valuedouble;
    }
    const cJSON *gains = cJSON_GetObjectItemCaseSensitive(root, "tone_gains");
    if (gains) {
        if (!read_floats(gains, p->tone_gains, CAMERA_TONE_GAINS, 0.1, 10.0))
            return false;
        p->has_tone_gains = 1;
    }
    // Checked on the record rather than on the key, so a model the caller had already filled in
    // also satisfies it.
    if (!p->model[0])
        return false;
    // A file without the second matrix keeps the flag, and the matrix, that the record came with.
    p->has_xyz_cam_a = a ? 1 : p->has_xyz_cam_a;
    return true;
}

// Takes off the digits that widening a float to double brings in: 0.1f is about 0.1000000015 as a
// double, and a scale of 1e6 makes it 0.1 again.
double rounded(double v, double scale)
{
    return round(v * scale) / scale;
}

// The caller owns the returned array. An item belongs to the array only once it has been added, so
// a failed one is deleted separately; cJSON_Delete accepts null.
cJSON *float_array(const float *values, int count, double scale)
{
    cJSON *arr = cJSON_CreateArray();
    if (!arr)
        return NULL;
    for (int i = 0; i < count; i++) {
        cJSON *n = cJSON_CreateNumber(rounded(values[i], scale));
        if (!n || !cJSON_AddItemToArray(arr, n)) {
            cJSON_Delete(n);
            cJSON_Delete(arr);
            return NULL;
        }
    }
    return arr;
}

cJSON *build_json(const CAMERA_PROFILE *p)
{
    cJSON *root = cJSON_CreateObject();
    if (!root)
        return NULL;
    // Version 2 marks a file with the second matrix; without it the file is written as version 1.
    bool ok = cJSON_AddNumberToObject(root, "vrel_camera", p->has_xyz_cam_a ? 2 : 1) &&
              cJSON_AddStringToObject(root, "name", p->name) &&
              cJSON_AddStringToObject(root, "make", p->make) &&
              cJSON_AddStringToObject(root, "model", p->model) &&
              cJSON_AddStringToObject(root, "source", p->source);
    // A null item counts as a failure too, so the results of float_array and the cJSON
    // constructors can be passed straight in and checked once at the end.
    auto add = [&](const char *key, cJSON *item) {
        if (!ok)
            return;
        if (!item || !cJSON_AddItemToObject(root, key, item)) {
            cJSON_Delete(item);
            ok = false;
        }
    };
    add("xyz_cam", float_array(&p->xyz_cam[0][0], 9, 1e6));
    if (p->has_xyz_cam_a)
        add("xyz_cam_a", float_array(&p->xyz_cam_a[0][0], 9, 1e6));
    // From here on a key is written only when its field is set; a reset record reads the missing
    // key back as 0.
    if (p->shoulder_at_white > 0)
        add("shoulder_at_white", cJSON_CreateNumber(rounded(p->shoulder_at_white, 1e6)));
    if (p->shoulder_top > 0)
        add("shoulder_top", cJSON_CreateNumber(rounded(p->shoulder_top, 1e6)));
    // No name exists for code 0 or an unknown code, and then the key is left out.
    if (const char *style = camera_picture_style_name(p->picture_style))
        add("picture_style", cJSON_CreateString(style));
    if (p->toe_scale > 0)
        add("toe_scale", cJSON_CreateNumber(rounded(p->toe_scale, 1e6)));
    if (p->has_tone_gains)
        add("tone_gains", float_array(p->tone_gains, CAMERA_TONE_GAINS, 1e4));
    if (p->has_look) {
        cJSON *look = cJSON_CreateObject();
        // Attached to the root before it is filled, so deleting the root on a later failure frees
        // it as well.
        add("look", look);
        if (ok)
            ok = cJSON_AddNumberToObject(look, "hues", CAMERA_LOOK_HUES) &&
                 cJSON_AddNumberToObject(look, "chromas", CAMERA_LOOK_CHROMAS) &&
                 cJSON_AddNumberToObject(look, "levels", CAMERA_LOOK_LEVELS);
        if (ok) {
            cJSON *cells = float_array(p->look, CAMERA_LOOK_CELLS, 1e4);
            if (!cells || !cJSON_AddItemToObject(look, "cells", cells)) {
                cJSON_Delete(cells);
                ok = false;
            }
        }
    }
    if (!ok) {
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

/* Settings copy first, else the shipped one; "" when neither exists. */
std::string locate_profile(const char *name)
{
    char dir[4096];
    std::string path;
    // A user's profile hides a shipped one of the same name. If the settings folder cannot be had,
    // the shipped copy is still tried.
    if (camera_paths_settings(dir, sizeof dir) == 0 && profile_path(dir, name, path) &&
        file_exists(path))
        return path;
    if (camera_paths_resource(dir, sizeof dir) == 0 && profile_path(dir, name, path) &&
        file_exists(path))
        return path;
    return "";
}

/* Both folders' stems, the settings folder first. */
void list_stems(std::vector<std::string> &stems)
{
    char dir[4096];
    if (camera_paths_settings(dir, sizeof dir) == 0)
        scan_profile_dir(dir, stems);
    if (camera_paths_resource(dir, sizeof dir) == 0)
        scan_profile_dir(dir, stems);
}

} // namespace

void camera_profile_defaults(CAMERA_PROFILE *profile)
{
    // All flags off, texts empty and numbers 0, which the reader and writer take as "not set".
    if (profile)
        memset(profile, 0, sizeof *profile);
}

int camera_profile_read(const char *path, CAMERA_PROFILE *profile)
{
    ORV_ASSERT(path, CAMERA_PROFILE_BAD_NAME);
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    unsigned char *text = NULL;
    size_t len = 0;
    if (!camera_paths_read_bounded(path, profile_file_cap, &text, &len))
        return CAMERA_PROFILE_IO;
    cJSON *root = cJSON_ParseWithLength((const char *)text, len);
    // The parsed tree holds its own copies of the strings, so the file text can go at once.
    free(text);
    if (!root)
        return CAMERA_PROFILE_FORMAT;
    /* Work on a copy so a file that breaks a rule half-way leaves the
       caller's record as it was. */
    CAMERA_PROFILE *work = (CAMERA_PROFILE *)malloc(sizeof *work);
    if (!work) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "work",
                (size_t)1, "CAMERA_PROFILE", strerror(errno), __LINE__, __FILE__);
        cJSON_Delete(root);
        return CAMERA_PROFILE_IO;
    }
    // Starting from the caller's record rather than from zeros means keys absent from the file
    // keep the caller's values. Callers that want only the file's content must reset the record
    // first.
    memcpy(work, profile, sizeof *work);
    bool ok = parse_profile(root, work);
    cJSON_Delete(root);
    if (ok)
        memcpy(profile, work, sizeof *work);
    free(work);
    return ok ? CAMERA_PROFILE_OK : CAMERA_PROFILE_FORMAT;
}

int camera_profile_write(const CAMERA_PROFILE *profile, const char *path)
{
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    ORV_ASSERT(path, CAMERA_PROFILE_BAD_NAME);
    cJSON *root = build_json(profile);
    if (!root)
        return CAMERA_PROFILE_IO;
    // The text comes from cJSON's allocator and is released with cJSON_free below.
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (!text)
        return CAMERA_PROFILE_IO;
    int ok = camera_paths_write_atomic(path, text, strlen(text), 0644);
    cJSON_free(text);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write the camera profile %s", path);
        return CAMERA_PROFILE_IO;
    }
    orv_log(LOG_NOTICE, "camera profile saved: %s", profile->name);
    return CAMERA_PROFILE_OK;
}

int camera_profile_save(const CAMERA_PROFILE *profile)
{
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    // The file name is taken from the profile's own name, so it is checked before a path is built
    // from it. An existing user profile of that name is replaced.
    if (!name_is_good(profile->name))
        return CAMERA_PROFILE_BAD_NAME;
    char dir[4096];
    std::string path;
    if (camera_paths_settings(dir, sizeof dir) != 0 || !profile_path(dir, profile->name, path))
        return CAMERA_PROFILE_IO;
    return camera_profile_write(profile, path.c_str());
}

int camera_profile_load(const char *name, CAMERA_PROFILE *profile)
{
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    // Reset before the name is checked, so a failed load leaves an empty record and not the
    // previous profile.
    camera_profile_defaults(profile);
    if (!name_is_good(name))
        return CAMERA_PROFILE_BAD_NAME;
    std::string path = locate_profile(name);
    if (path.empty())
        return CAMERA_PROFILE_NOT_FOUND;
    int rc = camera_profile_read(path.c_str(), profile);
    // The file name wins over the "name" key inside, so saving the loaded profile again goes to
    // the same stem even if the file had been renamed.
    if (rc == CAMERA_PROFILE_OK)
        copy_cut(profile->name, sizeof profile->name, name);
    return rc;
}

int camera_profile_delete(const char *name)
{
    if (!name_is_good(name))
        return CAMERA_PROFILE_BAD_NAME;
    char dir[4096];
    std::string path;
    // Only the settings folder is considered: a name that is merely shipped gives NOT_FOUND, and
    // deleting a user's copy brings a shipped one of that name back into use.
    if (camera_paths_settings(dir, sizeof dir) != 0 || !profile_path(dir, name, path))
        return CAMERA_PROFILE_IO;
    if (!file_exists(path))
        return CAMERA_PROFILE_NOT_FOUND;
    if (unlink(path.c_str()) != 0)
        return CAMERA_PROFILE_IO;
    return CAMERA_PROFILE_OK;
}

int camera_profile_list(LIST *names)
{
    ORV_ASSERT(names, 1);
    std::vector<std::string> stems;
    list_stems(stems);
    for (const std::string &s : stems) {
        char *copy = strdup(s.c_str());
        // When a copy or a push fails, the list keeps the names added so far and the result is
        // still 0.
        if (!copy || !list_push(names, copy, free)) {
            free(copy);
            break;
        }
    }
    return 0;
}

int camera_profile_import(const char *folder, int *imported, int *refused)
{
    if (imported)
        *imported = 0;
    if (refused)
        *refused = 0;
    ORV_ASSERT(folder, CAMERA_PROFILE_BAD_NAME);
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
        return CAMERA_PROFILE_IO;
    std::vector<std::string> stems;
    if (!scan_profile_dir(folder, stems))
        return CAMERA_PROFILE_IO;
    CAMERA_PROFILE *work = (CAMERA_PROFILE *)calloc(1, sizeof *work);
    if (!work)
        return CAMERA_PROFILE_IO;
    int good = 0, bad = 0;
    for (const std::string &stem : stems) {
        // Without this reset, keys missing from one file would be filled from the file before it.
        camera_profile_defaults(work);
        std::string src;
        float rgb_cam[3][4];
        // The conversion matrix is computed only as a test that xyz_cam can be inverted; the
        // result is thrown away.
        if (!profile_path(folder, stem.c_str(), src) ||
            camera_profile_read(src.c_str(), work) != CAMERA_PROFILE_OK ||
            camera_profile_rgb_cam(work->xyz_cam, rgb_cam) != CAMERA_PROFILE_OK) {
            orv_log(LOG_ERR, "camera profile %s refused: not a profile this build can use",
                    src.c_str());
            bad++;
            continue;
        }
        // A file without a name is saved under its own stem. Otherwise the inner name decides the
        // target, so two files with the same inner name both count as imported and the later one
        // remains.
        if (!work->name[0])
            copy_cut(work->name, sizeof work->name, stem.c_str());
        if (!name_is_good(work->name) || camera_profile_save(work) != CAMERA_PROFILE_OK) {
            bad++;
            continue;
        }
        good++;
    }
    free(work);
    if (imported)
        *imported = good;
    if (refused)
        *refused = bad;
    return CAMERA_PROFILE_OK;
}

int camera_name_matches(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    std::string ra = reduce_name(a), rb = reduce_name(b);
    // Two names that reduce to nothing do not match, or every name without ASCII letters and
    // digits would equal every other.
    return !ra.empty() && ra == rb ? 1 : 0;
}

int camera_profile_matches(const CAMERA_PROFILE *profile, const char *make, const char *model)
{
    if (!profile)
        return 0;
    // A profile without a make fits bodies of any make.
    if (profile->make[0] && !camera_name_matches(profile->make, make))
        return 0;
    if (camera_name_matches(profile->model, model))
        return 1;
    // Covers profiles whose model includes the make: make "Foo" and model "AB12" are joined as
    // "Foo AB12" and compared again. Two parts of 95 characters, the space and the NUL fill the
    // 192 bytes exactly.
    if (make && make[0] && model) {
        char joined[192];
        snprintf(joined, sizeof joined, "%.95s %.95s", make, model);
        return camera_name_matches(profile->model, joined);
    }
    return 0;
}

int camera_profile_find(const char *make, const char *model, CAMERA_PROFILE *profile)
{
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    camera_profile_defaults(profile);
    if (!model || !model[0])
        return CAMERA_PROFILE_NOT_FOUND;
    std::vector<std::string> stems;
    try {
        list_stems(stems);
    } catch (const std::bad_alloc &) {
        return CAMERA_PROFILE_IO;
    }
    CAMERA_PROFILE *work = (CAMERA_PROFILE *)calloc(1, sizeof *work);
    if (!work)
        return CAMERA_PROFILE_IO;
    int rc = CAMERA_PROFILE_NOT_FOUND;
    for (const std::string &stem : stems) {
        // Files that fail to load are passed over, so one broken profile does not stop the search.
        // Stems of 96 characters or more are listed but end here too.
        if (camera_profile_load(stem.c_str(), work) != CAMERA_PROFILE_OK)
            continue;
        if (camera_profile_matches(work, make, model)) {
            // Copied only on a match; otherwise the caller keeps the reset record. User profiles
            // come first in the list, so they win over shipped ones for the same body.
            memcpy(profile, work, sizeof *work);
            rc = CAMERA_PROFILE_OK;
            break;
        }
    }
    free(work);
    return rc;
}

int camera_profile_rgb_cam(const float xyz_cam[3][3], float out[3][4])
{
    ORV_ASSERT(xyz_cam, CAMERA_PROFILE_BAD_NAME);
    ORV_ASSERT(out, CAMERA_PROFILE_BAD_NAME);
    double a[3][3];
    for (int i = 0; i < 3; i++) {
        double sum = 0;
        for (int j = 0; j < 3; j++) {
            a[i][j] = 0;
            // xyz_cam takes XYZ to camera values, so multiplying by the sRGB-to-XYZ matrix gives
            // linear sRGB to camera.
            for (int k = 0; k < 3; k++)
                a[i][j] += (double)xyz_cam[i][k] * xyz_from_srgb[k][j];
            sum += a[i][j];
        }
        // Dividing each row by its sum makes sRGB white (1, 1, 1) come out as camera (1, 1, 1),
        // and the inverse then keeps white neutral as well. A sum near 0 cannot be scaled that
        // way.
        if (fabs(sum) <= 1e-5)
            return CAMERA_PROFILE_FORMAT;
        for (int j = 0; j < 3; j++)
            a[i][j] /= sum;
    }
    /* (AᵀA)⁻¹ by Gauss-Jordan on [AᵀA | I], no row exchanges. */
    double w[3][6];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            w[i][j] = 0;
            for (int k = 0; k < 3; k++)
                w[i][j] += a[k][i] * a[k][j];
            w[i][j + 3] = i == j ? 1.0 : 0.0;
        }
    for (int p = 0; p < 3; p++) {
        double pivot = w[p][p];
        // AᵀA is symmetric with no negative eigenvalues, which is why elimination can do without
        // row exchanges; a pivot this small means the matrix has no usable inverse.
        if (fabs(pivot) <= 1e-5)
            return CAMERA_PROFILE_FORMAT;
        for (int j = 0; j < 6; j++)
            w[p][j] /= pivot;
        for (int i = 0; i < 3; i++) {
            if (i == p)
                continue;
            // Saved first, because the loop below turns w[i][p] itself into 0 when j reaches p.
            double f = w[i][p];
            for (int j = 0; j < 6; j++)
                w[i][j] -= f * w[p][j];
        }
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double s = 0;
            // Multiplies the inverse in columns 3 to 5 by Aᵀ, giving (AᵀA)⁻¹Aᵀ. For an invertible
            // 3x3 matrix this is the plain inverse, so the result goes from camera to linear sRGB.
            for (int k = 0; k < 3; k++)
                s += w[i][k + 3] * a[j][k];
            out[i][j] = (float)s;
        }
        // Only three camera channels contribute, so the fourth column is 0.
        out[i][3] = 0.0f;
    }
    return CAMERA_PROFILE_OK;
}

namespace {

// Weight 1 gives xyz_cam_a alone and weight 0 gives xyz_cam alone.
void blend(const CAMERA_PROFILE *p, float weight, float out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = p->xyz_cam_a[i][j] * weight + p->xyz_cam[i][j] * (1.0f - weight);
}

float weight_of(float temperature)
{
    // Linear in 1/temperature, not in temperature: 0 at 6504 K, 1 at about 2856 K, and clamped
    // outside that span. At 5000 K it is (0.0002 - 0.00015375) / 0.00019639, about 0.235.
    float w = (1.0f / temperature - 0.00015375153f) / 0.00019638853f;
    return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
}

} // namespace

int camera_profile_interpolate(const CAMERA_PROFILE *profile, const float as_shot[3],
                               float out[3][3], float *temperature)
{
    if (temperature)
        *temperature = 0.0f;
    ORV_ASSERT(profile, CAMERA_PROFILE_BAD_NAME);
    ORV_ASSERT(as_shot, CAMERA_PROFILE_BAD_NAME);
    ORV_ASSERT(out, CAMERA_PROFILE_BAD_NAME);
    // With a single matrix there is nothing to blend, and the temperature stays 0 to show that
    // none was estimated.
    if (!profile->has_xyz_cam_a) {
        memcpy(out, profile->xyz_cam, sizeof profile->xyz_cam);
        return CAMERA_PROFILE_OK;
    }
    // The matrix depends on the temperature and the temperature is estimated through the matrix,
    // so the two are refined in turn from 5000 K, for at most 20 rounds.
    float t = 5000.0f, t_next = 0.0f;
    for (int i = 0; i < 20; i++) {
        WB_TEMP_FRAME frame{};
        blend(profile, weight_of(t), frame.matrix);
        float est[2];
        // The negated comparison also catches a NaN estimate. The fallback still counts as
        // success: it gives xyz_cam and reports 6504 K, the point where its weight is full.
        if (wb_temp_estimate(&frame, as_shot, est) != 0 || !(est[0] > 0.0f)) {
            orv_log(LOG_WARNING,
                    "camera profile %s: no temperature from the white balance, using D65",
                    profile->name);
            memcpy(out, profile->xyz_cam, sizeof profile->xyz_cam);
            if (temperature)
                *temperature = 6504.0f;
            return CAMERA_PROFILE_OK;
        }
        t_next = est[0];
        // Compared as 1e6/T, so the tolerance in kelvin grows with temperature: about 12 K at 5000
        // K but only about 3 K at 2500 K.
        if (fabsf(1e6f / t_next - 1e6f / t) < 0.5f)
            break;
        t = t_next;
    }
    // Blended once more with the newest estimate, so the matrix and the reported temperature
    // belong together. The temperature is not clamped, although the weight is.
    blend(profile, weight_of(t_next), out);
    if (temperature)
        *temperature = t_next;
    return CAMERA_PROFILE_OK;
}

// The string is static and must not be freed; null means the code is not in the table.
const char *camera_picture_style_name(int code)
{
    for (const StyleRow &row : picture_styles)
        if (row.code == code)
            return row.name;
    return NULL;
}

const char *camera_profile_strerror(int code)
{
    // Returns static text for any code, so the caller needs neither a null check nor a free.
    switch (code) {
    case CAMERA_PROFILE_OK:
        return "no error";
    case CAMERA_PROFILE_BAD_NAME:
        return "bad camera profile name";
    case CAMERA_PROFILE_NOT_FOUND:
        return "there is no camera profile for that body";
    case CAMERA_PROFILE_IO:
        return "the camera profile could not be read or written";
    case CAMERA_PROFILE_FORMAT:
        return "the camera profile is not in the expected format";
    default:
        return "unknown error";
    }
}
