/* Camera input ICC profiles over Little CMS: accepted profile kinds, the
   transform cache and the row pass that keeps highlights above white. */
#include "camera/camera_icc.h"

#include <dirent.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <allegro5/allegro.h>
#include <new>
#include <string>
#include <vector>

#include "camera/camera_paths.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Builds Little CMS transforms from camera ICC profiles to linear sRGB and runs float RGB images
// through them. camera_icc_init comes first, as camera_icc_transform answers null without the
// lock. A transform is built when its name is first asked for and then kept in the store, which
// owns it: callers must not delete it, nor use it after camera_icc_shutdown. Intent and black
// point compensation are read while a transform is built, so they have to be set before that first
// request. Listing and import work on folders and leave the store alone.
constexpr size_t FILE_CAP = 33554432;
constexpr size_t LIST_CAP = 4096;

struct Entry {
    char name[CAMERA_ICC_NAME_SIZE];
    cmsHTRANSFORM transform;
};

struct Store {
    // Null until camera_icc_init succeeds and again after shutdown, so it also tells whether the
    // store is in use.
    ALLEGRO_MUTEX *lock = nullptr;
    std::vector<Entry> entries;
    unsigned int intent = INTENT_RELATIVE_COLORIMETRIC;
    int bpc = 0;
};
Store store;

// Asks for at least one character before the ending, so camera_icc_list can cut four characters
// off an admitted name.
bool is_icc_name(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && (strcasecmp(name + n - 4, ".icc") == 0 || strcasecmp(name + n - 4, ".icm") == 0);
}

// Keeps ASCII letters, lowered, and digits: "AB-12 Mark II" and "ab12_mark_ii" both give
// "ab12markii". Null gives an empty text. `cap` limits the characters kept, not those read.
std::string reduce(const char *s, size_t cap)
{
    std::string out;
    for (; s && *s && out.size() < cap; s++) {
        char c = *s;
        if (c >= 'A' && c <= 'Z')
            out += (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Opens the bytes as a profile when they are one of the accepted kinds. */
cmsHPROFILE open_accepted(const unsigned char *data, size_t len)
{
    cmsHPROFILE in = cmsOpenProfileFromMem(data, (cmsUInt32Number)len);
    if (!in)
        return nullptr;
    cmsProfileClassSignature c = cmsGetDeviceClass(in);
    // The transform is set up for three channels, so a grey or CMYK profile could not feed it.
    // Printer, link and other classes are refused too.
    if (cmsGetColorSpace(in) != cmsSigRgbData ||
        (c != cmsSigInputClass && c != cmsSigDisplayClass && c != cmsSigColorSpaceClass)) {
        cmsCloseProfile(in);
        return nullptr;
    }
    return in;
}

// Has the sRGB primaries and D65 white but a gamma of 1.0, so values stay proportional to light.
// The row pass depends on this when it scales highlights back up.
cmsHPROFILE linear_srgb()
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.0);
    if (!curve)
        return nullptr;
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE out = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve, which was one object used for all three
    // channels and is freed once.
    cmsFreeToneCurve(curve);
    return out;
}

cmsHTRANSFORM make_transform(const std::string &path)
{
    if (path.size() > 4095)
        return nullptr;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path.c_str(), FILE_CAP, &data, &len))
        return nullptr;
    cmsHPROFILE in = open_accepted(data, len);
    // Little CMS copied the bytes when it opened the profile, so the buffer can go before the
    // transform is made.
    free(data);
    if (!in)
        return nullptr;
    cmsHPROFILE out = linear_srgb();
    cmsHTRANSFORM t = nullptr;
    if (out) {
        // NOCACHE turns off the one-pixel cache of Little CMS, which suits a transform that
        // several threads use at once.
        cmsUInt32Number flags = cmsFLAGS_NOCACHE | (store.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
        t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, store.intent, flags);
        // A finished transform no longer needs its profiles, so both are closed whether or not it
        // could be made.
        cmsCloseProfile(out);
    }
    cmsCloseProfile(in);
    return t;
}

struct Lock {
    // Holds the lock for a scope, so every return from camera_icc_transform releases it.
    // store.lock must not be null.
    Lock() { al_lock_mutex(store.lock); }
    ~Lock() { al_unlock_mutex(store.lock); }
};

/* Under the lock: the settings folder's file first, then the shipped one. */
cmsHTRANSFORM build(const char *name)
{
    cmsHTRANSFORM t = nullptr;
    char folder[4096];
    if (camera_paths_user_folder("icc", folder, sizeof folder) == 0) {
        std::string path = std::string(folder) + "/" + name;
        if (is_file(path))
            t = make_transform(path);
    }
    // Also reached when the user's file exists but gives no transform, so a bad file there does
    // not hide the shipped one of the same name.
    if (!t && camera_paths_resource_folder("icc", folder, sizeof folder) == 0)
        t = make_transform(std::string(folder) + "/" + name);
    return t;
}

/* Appends the ICC files of `folder` that `want` admits and that are not yet
   in the list. */
template <typename Want>
void list_folder(const char *folder, char (*names)[CAMERA_ICC_NAME_SIZE], int capacity, int &n, Want want)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    size_t seen = 0;
    // `seen` counts refused entries too, which bounds the scan of a huge folder at 4096. Names
    // come in readdir's order, unsorted.
    while (n < capacity && seen < LIST_CAP) {
        struct dirent *e = readdir(dir);
        if (!e)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        seen++;
        if (!is_icc_name(e->d_name) || strlen(e->d_name) >= CAMERA_ICC_NAME_SIZE || !want(e->d_name))
            continue;
        if (!is_file(std::string(folder) + "/" + e->d_name))
            continue;
        // The user's folder is listed before the shipped one, so a name found in both appears
        // once.
        bool dup = false;
        for (int i = 0; i < n && !dup; i++)
            dup = strcmp(names[i], e->d_name) == 0;
        if (!dup)
            memcpy(names[n++], e->d_name, strlen(e->d_name) + 1); /* length checked above */
    }
    closedir(dir);
}

struct ApplyJob {
    cmsHTRANSFORM transform;
    PIPE_IMAGE *image;
};

void apply_rows(uint64_t first, uint64_t end, void *user)
{
    const ApplyJob &job = *(const ApplyJob *)user;
    const uint32_t width = job.image->width;
    /* Little CMS works in 0-1; brighter pixels go through scaled down. */
    float *scale = (float *)malloc((size_t)width * sizeof(float));
    for (uint64_t y = first; y < end; y++) {
        float *row = job.image->rgb + y * (uint64_t)width * 3;
        // Without memory for the factors the rows are still transformed, with bright pixels passed
        // in as they are.
        if (scale) {
            for (uint32_t x = 0; x < width; x++) {
                float *p = row + 3 * x;
                // A pixel (2, 1, 0.5) has m = 2, goes in as (1, 0.5, 0.25) and is multiplied by 2
                // afterwards. One divisor for all three channels keeps their ratios, where
                // clipping each would shift the colour.
                float m = fmaxf(p[0], fmaxf(p[1], p[2]));
                if (m > 1) {
                    p[0] /= m;
                    p[1] /= m;
                    p[2] /= m;
                    scale[x] = m;
                } else {
                    // Has to be written for ordinary pixels as well, because the buffer starts
                    // uncleared and the second loop reads every element.
                    scale[x] = 1;
                }
            }
        }
        // The row is both input and output, which works because both formats are three floats per
        // pixel.
        cmsDoTransform(job.transform, row, row, width);
        if (scale) {
            for (uint32_t x = 0; x < width; x++) {
                float *p = row + 3 * x;
                p[0] *= scale[x];
                p[1] *= scale[x];
                p[2] *= scale[x];
            }
        }
    }
    free(scale);
}

} // namespace

extern "C" int camera_icc_available(void)
{
    return 1;
}

extern "C" int camera_icc_init(void)
{
    // A second call keeps the existing lock and transforms.
    if (store.lock)
        return 0;
    store.lock = al_create_mutex();
    return store.lock ? 0 : -1;
}

extern "C" void camera_icc_shutdown(void)
{
    if (!store.lock)
        return;
    // Runs without taking the lock, which is itself destroyed below, so no other thread may still
    // be using the store or its transforms.
    for (Entry &e : store.entries)
        cmsDeleteTransform(e.transform);
    store.entries.clear();
    store.entries.shrink_to_fit();
    al_destroy_mutex(store.lock);
    store.lock = nullptr;
}

extern "C" void camera_icc_set_options(unsigned int intent, int black_point_compensation)
{
    // 0 to 3 are the four ICC rendering intents; a larger number falls back to relative
    // colorimetric.
    store.intent = intent <= 3 ? intent : INTENT_RELATIVE_COLORIMETRIC;
    store.bpc = black_point_compensation ? 1 : 0;
}

extern "C" void _camera_icc_options(unsigned int *intent, int *black_point_compensation)
{
    if (intent)
        *intent = store.intent;
    if (black_point_compensation)
        *black_point_compensation = store.bpc;
}

extern "C" int camera_icc_list(const char *make, const char *model, char (*names)[CAMERA_ICC_NAME_SIZE],
                               int capacity)
{
    if (!names || capacity <= 0)
        return 0;
    // Declared outside the try block, so names found before memory ran out are still answered.
    int n = 0;
    try {
        char folder[4096];
        if (camera_paths_user_folder("icc", folder, sizeof folder) == 0)
            list_folder(folder, names, capacity, n, [](const char *) { return true; });
        std::string model_key = reduce(model, 127);
        // Without a usable model there is nothing to match shipped files against, and the list
        // ends with the user's own, which are taken for any camera.
        if (model_key.empty() || camera_paths_resource_folder("icc", folder, sizeof folder) != 0)
            return n;
        char joined[256];
        // `model` cannot be null here, as its key is not empty. The limits give at most 201
        // characters, so the text fits.
        snprintf(joined, sizeof joined, "%.100s %.100s", make ? make : "", model);
        std::string make_model_key = reduce(joined, 255);
        // For make "Abc" and model "X-10", "x10.icc" and "ABC X10.icm" match; "x100.icc" does not,
        // since whole keys are compared.
        list_folder(folder, names, capacity, n, [&](const char *name) {
            std::string stem(name, strlen(name) - 4);
            std::string key = reduce(stem.c_str(), 255);
            return key == model_key || key == make_model_key;
        });
    } catch (const std::bad_alloc &) {
    }
    return n;
}

extern "C" cmsHTRANSFORM camera_icc_transform(const char *name)
{
    // The name is joined to folder paths, so one with a separator is refused.
    if (!store.lock || !name || !name[0] || strchr(name, '/') || strchr(name, '\\'))
        return nullptr;
    Lock lock;
    for (const Entry &e : store.entries)
        if (strcmp(e.name, name) == 0)
            return e.transform;
    // A name too long for Entry would be stored cut short and never found again, so it is not
    // built.
    cmsHTRANSFORM t = strlen(name) < CAMERA_ICC_NAME_SIZE ? build(name) : nullptr;
    if (!t) {
        orv_log(LOG_ERR, "camera icc %s cannot be used", name);
        // A failure is not stored, so the next request for the name tries the files again.
        return nullptr;
    }
    Entry entry;
    snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.transform = t;
    try {
        store.entries.push_back(entry);
    } catch (const std::bad_alloc &) {
        // With no entry to own it, the transform would leak.
        cmsDeleteTransform(t);
        return nullptr;
    }
    return t;
}

extern "C" int camera_icc_apply(cmsHTRANSFORM transform, PIPE_IMAGE *image)
{
    ORV_ASSERT(transform, -1);
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ApplyJob job = {transform, image};
    // Each range writes just its own rows and has its own scale buffer, so ranges can run side by
    // side.
    orv_parallel_for(0, image->height, 16, apply_rows, &job);
    return 0;
}

namespace {

int icc_wanted(const char *name)
{
    return is_icc_name(name);
}

// Uses the same test as make_transform, so import and loading agree on which profiles are
// accepted.
int icc_valid(const char *, const unsigned char *data, size_t len)
{
    cmsHPROFILE p = open_accepted(data, len);
    if (p)
        cmsCloseProfile(p);
    return p != nullptr;
}

} // namespace

extern "C" int camera_icc_import(const char *folder, int *imported, int *refused)
{
    // The size limit is the one used for loading, so an imported file is not too large to be read
    // later.
    static const CAMERA_IMPORT how = {"icc", "camera icc", "not an RGB profile lcms2 opens, or not copied",
                                      FILE_CAP, LIST_CAP, icc_wanted, icc_valid};
    return camera_paths_import(folder, &how, imported, refused);
}
