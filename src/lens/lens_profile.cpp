/* Own lens profiles. */
#include "lens/lens_profile.h"

#include <dirent.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "platform/vrel_paths.h"
#include "lens/lens_lensfun.h"
#include "orv_files.h"
#include "orv_log.h"

// Stores lens profiles as JSON files and scores them against a lens, a camera, a focal length and
// an aperture. A profile's name is also its file stem, so saving, loading and deleting check it
// with name_ok before profile_path builds the path. A search lists the stems, loads each file into
// one work record and keeps the highest score. lens_profile_resolve runs that search first and
// hands over to lensfun when it gives no profile. Names are compared by their letter and digit
// tokens, for the lensfun answer as well.
#define LENS_EXT ".vrel-lens"
#define LENS_PATH_SIZE 4096

namespace {

// sizeof counts the terminating zero, hence the - 1: the extension is 10 characters long.
constexpr size_t ext_len = sizeof(LENS_EXT) - 1;
constexpr int max_tokens = 32;
constexpr int max_token_chars = 23;

// Copies at most cap - 1 bytes, so a 96-byte name field holds 95 and the terminator. A null source
// gives an empty string; cap must be at least 1.
void copy_cut(char *dst, size_t cap, const char *src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

/* Non-empty, under 96 bytes, no control byte or character special to file
   systems, never a folder reference. */
bool name_ok(const char *name)
{
    if (!name)
        return false;
    // The bounded scan never looks past 96 bytes; reaching that limit means the name would not fit
    // its field with a terminator.
    size_t n = strnlen(name, LENS_PROFILE_NAME_SIZE);
    if (n < 1 || n >= LENS_PROFILE_NAME_SIZE || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // Bytes are compared unsigned so that those of UTF-8 letters, 128 and up, are not taken for
    // control bytes. Refusing the slash keeps the file inside the profile folder.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || strchr("\"*/:<>?\\|", *p))
            return false;
    return true;
}

/* The folder "lenses" of the settings folder, made when missing. */
int lenses_folder(char *out, size_t size)
{
    return vrel_paths_config_dir(out, size, "lenses");
}

// Expects a name that name_ok has accepted.
int profile_path(const char *name, char *out, size_t size)
{
    char folder[LENS_PATH_SIZE];
    if (lenses_folder(folder, sizeof folder) != 0)
        return LENS_PROFILE_IO;
    int n = snprintf(out, size, "%s/%s%s", folder, name, LENS_EXT);
    // snprintf returns the length it wanted to write, so a path that was cut short is an error
    // here and never names a different file.
    return n < 0 || (size_t)n >= size ? LENS_PROFILE_IO : LENS_PROFILE_OK;
}

/* A JSON number as a float; magnitudes beyond a float become infinities
   rather than an undefined conversion. */
float to_float(double v)
{
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -INFINITY;
    return (float)v;
}

// A missing key or a value of another type leaves dst alone, so a partial file keeps its defaults.
// dst must have room for LENS_PROFILE_NAME_SIZE bytes.
void read_text(const cJSON *root, const char *key, char *dst)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsString(item) && item->valuestring)
        copy_cut(dst, LENS_PROFILE_NAME_SIZE, item->valuestring);
}

void read_number(const cJSON *root, const char *key, float *dst)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsNumber(item))
        *dst = to_float(item->valuedouble);
}

/* Up to `count` leading elements; one that is not a number keeps the
   identity value already in place. */
void read_array(const cJSON *root, const char *key, float *dst, int count)
{
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsArray(arr))
        return;
    int i = 0;
    // The index moves on past a bad element too, so positions hold: [1, "x", 0.02] sets elements 0
    // and 2 and leaves element 1. Extra elements are ignored.
    for (const cJSON *el = arr->child; el && i < count; el = el->next, i++)
        if (cJSON_IsNumber(el))
            dst[i] = to_float(el->valuedouble);
}

// The new array belongs to root from the start, so after a failure the caller frees it by deleting
// root.
bool add_array(cJSON *root, const char *key, const float *src, int count)
{
    cJSON *arr = cJSON_AddArrayToObject(root, key);
    if (!arr)
        return false;
    for (int i = 0; i < count; i++) {
        cJSON *n = cJSON_CreateNumber((double)src[i]);
        if (!n || !cJSON_AddItemToArray(arr, n)) {
            // A number that was not added has no owner yet and must be deleted here.
            cJSON_Delete(n);
            return false;
        }
    }
    return true;
}

// Returns text the caller must free, or null. The chain of && stops at the first failed
// allocation, so an incomplete object is never printed.
char *profile_to_json(const LENS_PROFILE *p)
{
    cJSON *root = cJSON_CreateObject();
    if (!root)
        return nullptr;
    bool ok = cJSON_AddNumberToObject(root, "vrel_lens", 1) && cJSON_AddStringToObject(root, "name", p->name) &&
              cJSON_AddStringToObject(root, "lens", p->lens) &&
              cJSON_AddStringToObject(root, "camera", p->camera) &&
              cJSON_AddNumberToObject(root, "focal_min", (double)p->focal_min) &&
              cJSON_AddNumberToObject(root, "focal_max", (double)p->focal_max) &&
              cJSON_AddNumberToObject(root, "aperture_min", (double)p->aperture_min) &&
              cJSON_AddNumberToObject(root, "aperture_max", (double)p->aperture_max) &&
              add_array(root, "distortion", p->correction.distortion, 5) &&
              add_array(root, "tca", p->correction.tca, 6) && add_array(root, "vignetting", p->correction.vignetting, 3);
    char *text = ok ? cJSON_Print(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

/* Letters and digits in separate runs, lower-cased; each token at most 23
   characters, at most 32 tokens. */
int tokenise(const char *name, char tokens[max_tokens][max_token_chars + 1])
{
    int count = 0;
    if (!name)
        return 0;
    const unsigned char *p = (const unsigned char *)name;
    // "EF24-70mm f/2.8L" becomes ef, 24, 70, mm, f, 2, 8, l. Anything but ASCII letters and digits
    // only separates tokens, including the bytes of accented letters.
    while (*p && count < max_tokens) {
        bool alpha = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        bool digit = *p >= '0' && *p <= '9';
        if (!alpha && !digit) {
            p++;
            continue;
        }
        int len = 0;
        while (*p) {
            bool a = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
            bool d = *p >= '0' && *p <= '9';
            if ((alpha && !a) || (digit && !d))
                break;
            // Characters beyond the limit are dropped but still consumed, so that a long run stays
            // one token instead of starting another.
            if (len < max_token_chars)
                tokens[count][len++] = (char)(a && *p <= 'Z' ? *p + 32 : *p);
            p++;
        }
        tokens[count][len] = '\0';
        count++;
    }
    return count;
}

// The first character is enough, because tokenise never mixes letters and digits in one token.
bool is_number_token(const char *t)
{
    return t[0] >= '0' && t[0] <= '9';
}

// Compares whole tokens, so "70" is not found in "700". A token is not used up by a match: a
// repeated one can match the same entry again.
bool has_token(char tokens[][max_token_chars + 1], int count, const char *t)
{
    for (int i = 0; i < count; i++)
        if (strcmp(tokens[i], t) == 0)
            return true;
    return false;
}

int count_numbers(char tokens[][max_token_chars + 1], int count)
{
    int n = 0;
    for (int i = 0; i < count; i++)
        n += is_number_token(tokens[i]);
    return n;
}

// A folder that cannot be opened adds no stems and is not reported. The order is that of readdir,
// unsorted, and it decides between equal scores in lens_profile_find.
void list_stems(const char *folder, std::vector<std::string> &stems)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        // The length test comes first because the pointer arithmetic needs it; it also drops a
        // file named only ".vrel-lens", whose stem would be empty.
        if (len <= ext_len || strcmp(e->d_name + len - ext_len, LENS_EXT) != 0)
            continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        // Some file systems do not report the entry type, so stat has to settle it.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            std::string path = std::string(folder) + "/" + e->d_name;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        stems.emplace_back(e->d_name, len - ext_len);
    }
    closedir(dir);
}

} // namespace

void lens_profile_defaults(LENS_PROFILE *profile)
{
    if (!profile)
        return;
    memset(profile, 0, sizeof *profile);
    // Must follow the memset, which would otherwise wipe the identity values out again.
    edit_lens_defaults(&profile->correction);
}

int lens_profile_save(const LENS_PROFILE *profile)
{
    if (!profile || !name_ok(profile->name))
        return LENS_PROFILE_BAD_NAME;
    char path[LENS_PATH_SIZE];
    if (profile_path(profile->name, path, sizeof path) != LENS_PROFILE_OK)
        return LENS_PROFILE_IO;
    char *text = profile_to_json(profile);
    // A null text skips the write and ends in the same error; free accepts null.
    int ok = text && orv_file_write_atomic(path, text, strlen(text), 0644);
    free(text);
    if (!ok) {
        orv_log(LOG_ERR, "cannot write the lens profile %s", path);
        return LENS_PROFILE_IO;
    }
    orv_log(LOG_NOTICE, "lens profile saved: %s", profile->name);
    return LENS_PROFILE_OK;
}

int lens_profile_load(const char *name, LENS_PROFILE *profile)
{
    if (!profile)
        return LENS_PROFILE_BAD_NAME;
    // Done before the name check, so every failure after the null test leaves a cleared record.
    // Fields are filled only once the format has been accepted.
    lens_profile_defaults(profile);
    if (!name_ok(name))
        return LENS_PROFILE_BAD_NAME;
    char path[LENS_PATH_SIZE];
    if (profile_path(name, path, sizeof path) != LENS_PROFILE_OK)
        return LENS_PROFILE_IO;
    struct stat st;
    // The bounded read reports only success or failure; stat comes first to tell a missing profile
    // from an unreadable one.
    if (stat(path, &st) != 0)
        return errno == ENOENT ? LENS_PROFILE_NOT_FOUND : LENS_PROFILE_IO;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, LENS_PROFILE_MAX_BYTES, &data, &len))
        return LENS_PROFILE_IO;
    cJSON *root = cJSON_ParseWithLength((const char *)data, len);
    // cJSON keeps its own copies of the strings, so the raw bytes can go at once. After a failed
    // parse root is null, the lookup below gives null too, and the type checks reject the file.
    free(data);
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(root, "vrel_lens");
    /* The version truncated to an integer must be at most 1: below 2. */
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(version) || !(version->valuedouble < 2.0)) {
        cJSON_Delete(root);
        return LENS_PROFILE_FORMAT;
    }
    read_text(root, "lens", profile->lens);
    read_text(root, "camera", profile->camera);
    read_number(root, "focal_min", &profile->focal_min);
    read_number(root, "focal_max", &profile->focal_max);
    read_number(root, "aperture_min", &profile->aperture_min);
    read_number(root, "aperture_max", &profile->aperture_max);
    read_array(root, "distortion", profile->correction.distortion, 5);
    read_array(root, "tca", profile->correction.tca, 6);
    read_array(root, "vignetting", profile->correction.vignetting, 3);
    cJSON_Delete(root);
    /* The file's own "name" is never trusted over the file it came from. */
    copy_cut(profile->name, sizeof profile->name, name);
    return LENS_PROFILE_OK;
}

// Only the name field is used; the rest of the record may hold anything.
int lens_profile_delete(const LENS_PROFILE *profile)
{
    if (!profile || !name_ok(profile->name))
        return LENS_PROFILE_BAD_NAME;
    char path[LENS_PATH_SIZE];
    if (profile_path(profile->name, path, sizeof path) != LENS_PROFILE_OK)
        return LENS_PROFILE_IO;
    if (unlink(path) != 0)
        return errno == ENOENT ? LENS_PROFILE_NOT_FOUND : LENS_PROFILE_IO;
    return LENS_PROFILE_OK;
}

int lens_profile_list(LIST *names)
{
    ORV_ASSERT(names, LENS_PROFILE_BAD_NAME);
    char folder[LENS_PATH_SIZE];
    if (lenses_folder(folder, sizeof folder) != 0)
        return LENS_PROFILE_IO;
    std::vector<std::string> stems;
    // The callers see a C interface, so running out of memory must become an error code instead of
    // an exception leaving this function.
    try {
        list_stems(folder, stems);
    } catch (const std::bad_alloc &) {
        return LENS_PROFILE_IO;
    }
    for (const std::string &s : stems) {
        char *copy = strdup(s.c_str());
        // Once pushed, the copy belongs to the list, which frees it with the given destructor.
        // After a failure, names already pushed stay in the caller's list.
        if (!copy || !list_push(names, copy, free)) {
            free(copy);
            return LENS_PROFILE_IO;
        }
    }
    return LENS_PROFILE_OK;
}

// Takes the share of the shorter name's tokens found in the longer one, then the same for numbers
// alone, and returns the lower. "EF 50mm f/1.8" and "EF 85mm f/1.2" share 4 of 6 tokens, which is
// 66, but only 1 of 3 numbers, so the result is 33.
int lens_name_similarity(const char *a, const char *b)
{
    char ta[max_tokens][max_token_chars + 1], tb[max_tokens][max_token_chars + 1];
    int na = tokenise(a, ta), nb = tokenise(b, tb);
    // A single token says too little: even two identical one-token names score 0. This also covers
    // null names and rules out a division by zero below.
    if (na < 2 || nb < 2)
        return 0;
    bool a_short = na <= nb;
    char(*s)[max_token_chars + 1] = a_short ? ta : tb;
    char(*l)[max_token_chars + 1] = a_short ? tb : ta;
    int ns = a_short ? na : nb, nl = a_short ? nb : na;
    int found = 0;
    for (int i = 0; i < ns; i++)
        found += has_token(l, nl, s[i]);
    int score = found * 100 / ns;
    int nums_a = count_numbers(ta, na), nums_b = count_numbers(tb, nb);
    if (nums_a == 0 || nums_b == 0)
        return score;
    // The name with fewer numbers need not be the one with fewer tokens, so the sides are chosen
    // anew. Additional numbers in the fuller name then cost nothing: "Sigma 35mm" against "Sigma
    // 35mm f/1.4 DG" scores 100.
    bool a_fewer = nums_a <= nums_b;
    char(*n)[max_token_chars + 1] = a_fewer ? ta : tb;
    char(*m)[max_token_chars + 1] = a_fewer ? tb : ta;
    int nn = a_fewer ? na : nb, nm = a_fewer ? nb : na;
    int nfound = 0;
    for (int i = 0; i < nn; i++)
        if (is_number_token(n[i]))
            nfound += has_token(m, nm, n[i]);
    int nscore = nfound * 100 / (a_fewer ? nums_a : nums_b);
    return nscore < score ? nscore : score;
}

// A null name has no tokens and so never matches.
int lens_name_matches(const char *a, const char *b)
{
    return lens_name_similarity(a, b) >= 60 ? 1 : 0;
}

// Every condition the profile states must hold, or the result is 0; each one that holds adds
// weight. Lens and camera without ranges give 4 + 2 + 1 = 7, the same as lens and focal range with
// 4 + 3, so such a pair is decided by list order.
int lens_profile_matches(const LENS_PROFILE *profile, const char *lens, const char *camera, float focal,
                         float aperture)
{
    if (!profile)
        return 0;
    int score = 0;
    if (profile->lens[0]) {
        if (!lens_name_matches(profile->lens, lens))
            return 0;
        score += 4;
    }
    if (profile->camera[0]) {
        if (!lens_name_matches(profile->camera, camera))
            return 0;
        score += 2;
    }
    if (profile->focal_min > 0 || profile->focal_max > 0) {
        // Bounds are inclusive and one may stand alone: a minimum of 24 with a maximum of 0
        // accepts 24 and up. An unknown focal length fails a profile that has either bound.
        if (!(focal > 0) || (profile->focal_min > 0 && focal < profile->focal_min) ||
            (profile->focal_max > 0 && focal > profile->focal_max))
            return 0;
        score += 3;
    } else {
        // Keeps a profile without any condition above 0, so it fits everything but loses to a more
        // specific one.
        score += 1;
    }
    if (profile->aperture_min > 0 || profile->aperture_max > 0) {
        if (!(aperture > 0) || (profile->aperture_min > 0 && aperture < profile->aperture_min) ||
            (profile->aperture_max > 0 && aperture > profile->aperture_max))
            return 0;
        score += 1;
    }
    return score;
}

int lens_profile_find(const char *lens, const char *camera, LENS_PROFILE *out, float focal, float aperture)
{
    ORV_ASSERT(out, LENS_PROFILE_BAD_NAME);
    lens_profile_defaults(out);
    LIST *names = new_generic_list(0);
    if (!names)
        return LENS_PROFILE_IO;
    if (lens_profile_list(names) != LENS_PROFILE_OK) {
        list_destroy(&names);
        return LENS_PROFILE_IO;
    }
    // One record serves all files, since each load clears it before filling it.
    LENS_PROFILE *work = (LENS_PROFILE *)calloc(1, sizeof *work);
    if (!work) {
        list_destroy(&names);
        return LENS_PROFILE_IO;
    }
    int best = 0;
    list_foreach(node, names)
    {
        // A damaged or vanished file is passed over and does not end the search.
        if (lens_profile_load((const char *)node->ptr, work) != LENS_PROFILE_OK)
            continue;
        int score = lens_profile_matches(work, lens, camera, focal, aperture);
        if (score > best) {
            best = score;
            *out = *work;
        }
    }
    free(work);
    list_destroy(&names);
    return best > 0 ? LENS_PROFILE_OK : LENS_PROFILE_NOT_FOUND;
}

int lens_profile_resolve(const char *make, const char *model, const char *lens, EDIT_LENS *out, char *name,
                         size_t name_size, float focal, float aperture)
{
    ORV_ASSERT(out, LENS_PROFILE_BAD_NAME);
    edit_lens_defaults(out);
    if (name && name_size)
        name[0] = '\0';
    LENS_PROFILE *found = (LENS_PROFILE *)calloc(1, sizeof *found);
    // Own profiles are compared with the model alone, without the make. Failed allocations and
    // read errors end up at lensfun just as an unmatched lens does.
    if (found && lens_profile_find(lens, model, found, focal, aperture) == LENS_PROFILE_OK) {
        *out = found->correction;
        if (name && name_size)
            copy_cut(name, name_size, found->name);
        free(found);
        return LENS_PROFILE_OK;
    }
    free(found);
    // The numeric results agree with this module's codes: 0 is LENS_PROFILE_OK and 2 is
    // LENS_PROFILE_NOT_FOUND.
    return lens_lensfun_find(make, model, lens, out, name, name_size, focal, aperture);
}

void lens_profile_apply(const EDIT_LENS *correction, const char *name, EDIT_PARAMS *e)
{
    if (!correction || !e)
        return;
    e->lens = *correction;
    // copy_cut writes only up to the terminator; clearing first keeps the tail of a longer earlier
    // name out of the record.
    memset(e->lens_profile_name, 0, sizeof e->lens_profile_name);
    copy_cut(e->lens_profile_name, sizeof e->lens_profile_name, name);
    // Comes last so that the new coefficients go through the clamp too.
    edit_params_clamp(e);
}

// Returns string literals, which must not be freed. The codes of lens_profile_resolve can be
// passed in as well.
const char *lens_profile_strerror(int code)
{
    switch (code) {
    case LENS_PROFILE_OK:
        return "no error";
    case LENS_PROFILE_BAD_NAME:
        return "bad lens profile name";
    case LENS_PROFILE_NOT_FOUND:
        return "no lens profile matches";
    case LENS_PROFILE_IO:
        return "the lens profile could not be read or written";
    case LENS_PROFILE_FORMAT:
        return "the lens profile is not in the expected format";
    default:
        return "unknown error";
    }
}
