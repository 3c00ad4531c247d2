/* DNG camera profiles: reading the TIFF-structured ".dcp" files, finding the
   ones that fit a body, white-balance blending and the hue/sat tables. */
#include "camera/dcp.h"

#include <dirent.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <allegro5/allegro.h>
#include <new>
#include <string>
#include <vector>

#include "platform/vrel_platform.h"
#include "camera/camera_paths.h"
#include "camera/camera_profile.h"
#include "edit/wb_temp.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "orv_tiff.h"

namespace {

// Upper limit on the bytes read for one profile; dcp_load and dcp_import both pass it on, so a
// file that can be imported is also small enough to be loaded.
constexpr size_t FILE_CAP = 16u * 1024u * 1024u;
// Limit on directory entries, counted afresh for each folder in scan_folder and also handed to the
// importer, so a huge folder cannot hold up a lookup without end.
constexpr size_t LIST_CAP = 20000;
constexpr int PLATFORM_DIRS = 8;

enum : uint16_t {
    TAG_UNIQUE_MODEL = 50708,
    TAG_COLOR_MATRIX1 = 50721,
    TAG_COLOR_MATRIX2 = 50722,
    TAG_ILLUMINANT1 = 50778,
    TAG_ILLUMINANT2 = 50779,
    TAG_PROFILE_NAME = 50936,
    TAG_MAP_DIMS = 50937,
    TAG_MAP_DATA1 = 50938,
    TAG_MAP_DATA2 = 50939,
    TAG_TONE_CURVE = 50940,
    TAG_FORWARD1 = 50964,
    TAG_FORWARD2 = 50965,
    TAG_LOOK_DIMS = 50981,
    TAG_LOOK_DATA = 50982,
    TAG_MAP_ENCODING = 51107,
    TAG_LOOK_ENCODING = 51108,
};

// State shared by the public calls. The lock is null until dcp_init and so doubles as the
// "initialised" flag that callers test before locking. The bodies are a scan cache that dcp_rescan
// may empty, while the loaded profiles stay until dcp_shutdown because dcp_for hands out pointers
// to them.
struct Store {
    ALLEGRO_MUTEX *lock = nullptr;
    std::vector<DCP_BODY *> bodies;
    std::vector<DCP_PROFILE *> loaded;
};
Store store;

/* ProPhoto <-> linear sRGB, fixed for the program's life. */
struct Matrices {
    float srgb_to_pp[3][3];
    float pp_to_srgb[3][3];
    bool ok;
};

// Computed once, on the first call, and constant afterwards, so the pixel threads can read it
// without the lock. dcp_init makes that first call and refuses to start when an inversion failed.
const Matrices &matrices()
{
    static const Matrices m = [] {
        Matrices r{};
        const float pp_to_xyz50[3][3] = {{0.7976749f, 0.1351917f, 0.0313534f},
                                         {0.2880402f, 0.7118741f, 0.0000857f},
                                         {0.0f, 0.0f, 0.82521f}};
        const float srgb_to_xyz50[3][3] = {{0.4360747f, 0.3850649f, 0.1430804f},
                                           {0.2225045f, 0.7168786f, 0.0606169f},
                                           {0.0139322f, 0.0971045f, 0.7141733f}};
        float xyz_to_pp[3][3];
        // The route is linear sRGB to D50 XYZ to ProPhoto. Both source matrices use the D50 white,
        // so they can be multiplied directly, without a step that adapts one white to another.
        r.ok = wb_temp_invert3(pp_to_xyz50, xyz_to_pp) == 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double s = 0;
                for (int k = 0; k < 3; k++)
                    s += (double)xyz_to_pp[i][k] * srgb_to_xyz50[k][j];
                r.srgb_to_pp[i][j] = (float)s;
            }
        // Inverting the product, rather than chaining a second set of rounded constants, keeps the
        // way back matched to the way in, so a pixel the tables leave unchanged returns to its own
        // colour within float precision.
        r.ok = r.ok && wb_temp_invert3(r.srgb_to_pp, r.pp_to_srgb) == 0;
        return r;
    }();
    return m;
}

const float xyz50_to_srgb[3][3] = {{3.133856f, -1.6168667f, -0.4906146f},
                                   {-0.9787684f, 1.9161415f, 0.033454f},
                                   {0.0719453f, -0.2289914f, 1.4052427f}};

/* ASCII letters and digits, lower-cased, at most `cap` characters. */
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

// The length test requires at least one character before the extension, so a file called just
// ".dcp" is refused; it also keeps the pointer from starting before the name.
bool is_dcp_name(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".dcp") == 0;
}

void copy_cut(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text ? text : "");
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Temperature in kelvin for a calibration illuminant code, for example 2856 for code 17 and 6504
// for code 21. Zero means there is no usable temperature, and parse_profile chooses a fallback.
float illuminant_temperature(double code)
{
    static const float table[25] = {0,     5500, 3500, 2850, 5500, 0,    0,    0,    0,
                                    5500,  6500, 7500, 6430, 5000, 4150, 3450, 0,    2856,
                                    4874,  6774, 5503, 6504, 7504, 5003, 3200};
    // Written as a negated range test so that NaN is refused too; the check must come before the
    // cast that makes the table index.
    if (!(code >= 1 && code <= 24) || code != floor(code))
        return 0;
    return table[(int)code];
}

// Fills the matrix row by row, and only once all nine values were read; on failure the output is
// untouched, so a matrix missing from a profile stays zero.
bool read_matrix(const ORV_TIFF *t, uint16_t tag, float out[3][3])
{
    double v[9];
    if (orv_tiff_get_doubles(t, tag, v, 9) != 9)
        return false;
    for (int i = 0; i < 9; i++)
        out[i / 3][i % 3] = (float)v[i];
    return true;
}

void clear_table(DCP_TABLE *table)
{
    free(table->data[0]);
    free(table->data[1]);
    memset(table, 0, sizeof *table);
}

// Reads up to `allowed` data blocks that share one set of dimensions. The table ends up either
// with a count of at least one and that many owned arrays, or wholly zero. A bad table does not
// make the profile fail; it is just left out.
void read_table(const ORV_TIFF *t, const char *path, uint16_t dims_tag, const uint16_t *data_tags,
                int allowed, uint16_t encoding_tag, DCP_TABLE *table)
{
    memset(table, 0, sizeof *table);
    double d[3];
    if (orv_tiff_get_doubles(t, dims_tag, d, 3) != 3)
        return;
    // Saturation needs two divisions because table_apply interpolates between a cell and its
    // right-hand neighbour, while hue and value may have one. The upper limit keeps the later
    // products small, and the negated form refuses NaN.
    if (!(d[0] >= 1 && d[0] <= 512 && d[1] >= 2 && d[1] <= 512 && d[2] >= 1 && d[2] <= 512)) {
        orv_log(LOG_WARNING, "dcp %s: table dimensions %g %g %g ignored", path, d[0], d[1], d[2]);
        return;
    }
    table->hue_divisions = (int)d[0];
    table->sat_divisions = (int)d[1];
    table->val_divisions = (int)d[2];
    double encoding = 0;
    if (orv_tiff_get_doubles(t, encoding_tag, &encoding, 1) == 1)
        table->srgb_gamma = encoding == 1 ? 1 : 0;
    // Three floats per cell: hue shift, saturation factor and value factor. A 90 x 30 x 1 table
    // therefore needs 8100 values.
    uint64_t need = (uint64_t)table->hue_divisions * table->sat_divisions * table->val_divisions * 3;
    for (int k = 0; k < allowed; k++) {
        // Stopping at the first block that does not fit means a second block is never kept without
        // the first. With a count of 1 on a two-illuminant profile, dcp_prepare uses the one table
        // at every temperature.
        if (orv_tiff_count(t, data_tags[k]) != need)
            break;
        double *values = (double *)malloc(need * sizeof(double));
        float *data = (float *)malloc(need * sizeof(float));
        if (!values || !data || orv_tiff_get_doubles(t, data_tags[k], values, need) != need) {
            free(values);
            free(data);
            break;
        }
        for (uint64_t i = 0; i < need; i++)
            data[i] = (float)values[i];
        free(values);
        table->data[k] = data;
        table->count = k + 1;
    }
    if (table->count == 0) {
        if (orv_tiff_find(t, data_tags[0]))
            orv_log(LOG_WARNING, "dcp %s: a table does not match its dimensions, ignored", path);
        clear_table(table);
    }
}

// Expects a zeroed profile and copies everything it keeps, so the TIFF and its bytes can be
// released afterwards. Only the magic number, the camera model and the first colour matrix are
// required. On false, the caller must free what was filled in.
bool parse_profile(const ORV_TIFF *t, const char *path, DCP_PROFILE *p)
{
    char model[DCP_NAME_SIZE];
    // A plain TIFF carries 42 as its magic number and is turned away here, before any tag is read.
    if (t->magic != 0x4352 || orv_tiff_get_ascii(t, TAG_UNIQUE_MODEL, model, sizeof model) != 0 ||
        !model[0] || !read_matrix(t, TAG_COLOR_MATRIX1, p->color_matrix1))
        return false;
    copy_cut(p->camera_model, sizeof p->camera_model, model);
    copy_cut(p->name, sizeof p->name, base_name(path));
    copy_cut(p->path, sizeof p->path, path);
    char profile_name[DCP_NAME_SIZE];
    if (orv_tiff_get_ascii(t, TAG_PROFILE_NAME, profile_name, sizeof profile_name) == 0 && profile_name[0]) {
        copy_cut(p->profile_name, sizeof p->profile_name, profile_name);
    } else {
        // Without an embedded name the file name is shown less its last four characters, so
        // "Portrait.dcp" becomes "Portrait".
        copy_cut(p->profile_name, sizeof p->profile_name, p->name);
        size_t n = strlen(p->profile_name);
        if (n > 4)
            p->profile_name[n - 4] = 0;
    }
    p->illuminants = 1;
    double code = 0;
    float t1 = orv_tiff_get_doubles(t, TAG_ILLUMINANT1, &code, 1) == 1 ? illuminant_temperature(code) : 0;
    // An absent or unknown first illuminant counts as 6504 K, so the temperature is positive and
    // first_weight can divide by it.
    p->temperature1 = t1 > 0 ? t1 : 6504.0f;
    if (read_matrix(t, TAG_COLOR_MATRIX2, p->color_matrix2)) {
        code = 0;
        float t2 = orv_tiff_get_doubles(t, TAG_ILLUMINANT2, &code, 1) == 1 ? illuminant_temperature(code) : 0;
        // A second illuminant counts only with a known temperature that differs from the first.
        // Equal temperatures would make the divisor in first_weight zero. Otherwise the profile
        // stays a one-matrix profile, even though color_matrix2 has been filled.
        if (t2 > 0 && t2 != p->temperature1) {
            p->temperature2 = t2;
            p->illuminants = 2;
        }
    }
    if (read_matrix(t, TAG_FORWARD1, p->forward_matrix1)) {
        p->has_forward = 1;
        // With only one forward matrix present, the copy makes blending give that same matrix at
        // any weight, so dcp_prepare needs no special case.
        if (p->illuminants == 2 && !read_matrix(t, TAG_FORWARD2, p->forward_matrix2))
            memcpy(p->forward_matrix2, p->forward_matrix1, sizeof p->forward_matrix2);
    }
    const uint16_t map_tags[2] = {TAG_MAP_DATA1, TAG_MAP_DATA2};
    read_table(t, path, TAG_MAP_DIMS, map_tags, p->illuminants, TAG_MAP_ENCODING, &p->hue_sat_map);
    const uint16_t look_tags[1] = {TAG_LOOK_DATA};
    read_table(t, path, TAG_LOOK_DIMS, look_tags, 1, TAG_LOOK_ENCODING, &p->look_table);
    uint32_t n = orv_tiff_count(t, TAG_TONE_CURVE);
    // The curve is stored as x, y pairs, so the count must be even, and at least two points are
    // needed to interpolate. Any other count leaves the profile without a curve but still valid.
    if (n >= 4 && n % 2 == 0) {
        double *values = (double *)malloc(n * sizeof(double));
        float *curve = (float *)malloc(n * sizeof(float));
        if (values && curve && orv_tiff_get_doubles(t, TAG_TONE_CURVE, values, n) == n) {
            for (uint32_t i = 0; i < n; i++)
                curve[i] = (float)values[i];
            p->tone_curve = curve;
            p->tone_points = (int)(n / 2);
            // The profile now owns the array; clearing the local pointer turns the free below into
            // a no-op.
            curve = nullptr;
        }
        free(values);
        free(curve);
    }
    return true;
}

/* Under the lock. */
DCP_BODY *find_body(const std::string &key)
{
    for (DCP_BODY *b : store.bodies)
        if (key == b->key)
            return b;
    return nullptr;
}

void drop_bodies()
{
    for (DCP_BODY *b : store.bodies)
        free(b);
    store.bodies.clear();
}

bool in_body(const DCP_BODY *body, const char *name)
{
    for (int i = 0; i < body->count; i++)
        if (strcmp(body->names[i], name) == 0)
            return true;
    return false;
}

// The model stored in a profile may or may not begin with the make, so the bare model is tried
// first and then make and model joined. The model must not be null here.
bool fits_camera(const char *camera_model, const char *make, const char *model)
{
    if (camera_name_matches(camera_model, model))
        return true;
    std::string joined = std::string(make ? make : "") + " " + model;
    return camera_name_matches(camera_model, joined.c_str()) != 0;
}

// Working state of one body_for call. The make and model pointers are borrowed from the caller,
// and `work` is reused for each candidate, so it must be freed after every successful load.
struct Scan {
    DCP_BODY *body;
    std::string filter;
    const char *make;
    const char *model;
    DCP_PROFILE work;
};

// Adds one file to the body if it fits, running the cheap name tests before the costly load. It
// does not check for room itself: scan_folder calls it only while the count is below DCP_BODY_MAX.
void consider(Scan &scan, const std::string &folder, const char *name, int user)
{
    DCP_BODY *body = scan.body;
    // A name already listed is skipped, so the folder scanned first wins. This is how a user's
    // file takes the place of a shipped one with the same name. Names that would be cut are
    // refused, since a cut name could not be matched later.
    if (!is_dcp_name(name) || strlen(name) >= DCP_NAME_SIZE || in_body(body, name))
        return;
    // The file name has to contain the reduced model, which spares parsing unrelated files. It is
    // only a coarse sieve: a model "X10" also lets "X100.dcp" through, and fits_camera then
    // decides by the model stored inside the file.
    if (scan.filter.empty() || reduce(name, 255).find(scan.filter) == std::string::npos)
        return;
    std::string path = folder + "/" + name;
    if (path.size() >= DCP_PATH_SIZE)
        return;
    if (dcp_load(path.c_str(), &scan.work) != 0)
        return;
    if (fits_camera(scan.work.camera_model, scan.make, scan.model)) {
        int i = body->count++;
        copy_cut(body->names[i], DCP_NAME_SIZE, name);
        copy_cut(body->paths[i], DCP_PATH_SIZE, path.c_str());
        body->user[i] = user;
    }
    dcp_profile_free(&scan.work);
}

/* Files of `folder`, then, while `descend` > 0, its non-hidden sub-folders
   with one level less. */
void scan_folder(Scan &scan, const std::string &folder, int user, int descend)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> subs;
    size_t seen = 0;
    while (scan.body->count < DCP_BODY_MAX && seen < LIST_CAP) {
        struct dirent *e = readdir(dir);
        if (!e)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        seen++;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so linked files and folders are accepted; the falling
        // `descend` count is what keeps a loop of links finite.
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (descend > 0 && e->d_name[0] != '.')
                subs.push_back(e->d_name);
        } else if (S_ISREG(st.st_mode)) {
            consider(scan, folder, e->d_name, user);
        }
    }
    closedir(dir);
    // Sub-folders are visited only after the handle is closed, so the recursion holds one
    // directory open at a time, and files nearer the top are listed before deeper ones of the same
    // name.
    for (const std::string &sub : subs) {
        if (scan.body->count >= DCP_BODY_MAX)
            break;
        scan_folder(scan, folder + "/" + sub, user, descend - 1);
    }
}

/* Under the lock: the cached or newly scanned body; null on memory failure. */
DCP_BODY *body_for(const char *make, const char *model)
{
    // The reduced key lets different spellings of one camera share a cache entry. A body with no
    // profiles is cached as well, so the folders are not searched again until dcp_rescan.
    std::string key = reduce((std::string(make ? make : "") + " " + model).c_str(), 255);
    if (DCP_BODY *b = find_body(key))
        return b;
    DCP_BODY *body;
    ORV_CALLOC(body, 1, DCP_BODY);
    if (!body)
        return nullptr;
    copy_cut(body->key, sizeof body->key, key.c_str());
    Scan scan;
    // Must be zeroed before the try block, because the handler frees it even if no profile was
    // loaded yet.
    memset(&scan.work, 0, sizeof scan.work);
    scan.body = body;
    scan.make = make;
    scan.model = model;
    try {
        scan.filter = reduce(model, 127);
        char folder[4096];
        // The order of the folders is the order of precedence: the user's, the shipped ones, then
        // those of the platform. Only the first are flagged as the user's, which choose relies on
        // for its default.
        if (camera_paths_user_folder("dcp", folder, sizeof folder) == 0)
            scan_folder(scan, folder, 1, 0);
        if (camera_paths_resource_folder("dcp", folder, sizeof folder) == 0)
            scan_folder(scan, folder, 0, 0);
        char platform[PLATFORM_DIRS][1024];
        int n = vrel_platform_dcp_dirs(platform, PLATFORM_DIRS);
        for (int i = 0; i < n && i < PLATFORM_DIRS; i++)
            scan_folder(scan, platform[i], 0, 3); /* files down to three levels below */
        orv_log(LOG_INFO, "dcp: %d profile(s) for %s %s", body->count, make ? make : "", model);
        // The cache takes ownership here; if the push throws, the handler still frees the body.
        store.bodies.push_back(body);
    } catch (const std::bad_alloc &) {
        dcp_profile_free(&scan.work);
        free(body);
        return nullptr;
    }
    return body;
}

// Holds the store's lock for a scope and releases it also when an exception unwinds, as dcp_for
// needs. Test store.lock first. The mutex is not recursive, so code under the lock must not call
// dcp_list, dcp_for or dcp_rescan.
struct Lock {
    Lock() { al_lock_mutex(store.lock); }
    ~Lock() { al_unlock_mutex(store.lock); }
};

/* Under the lock: the loaded profile of `path`, loading it on first use. */
const DCP_PROFILE *loaded_profile(const char *path)
{
    // Exact comparison works because dcp_load refuses paths too long for the profile's own field,
    // so the stored path is complete.
    for (const DCP_PROFILE *p : store.loaded)
        if (strcmp(p->path, path) == 0)
            return p;
    DCP_PROFILE *p;
    ORV_CALLOC(p, 1, DCP_PROFILE);
    if (!p)
        return nullptr;
    // A failed load leaves nothing allocated inside the profile, so freeing the record is enough.
    // Failures are not remembered, and the next request tries the file again.
    if (dcp_load(path, p) != 0) {
        free(p);
        return nullptr;
    }
    try {
        store.loaded.push_back(p);
    } catch (const std::bad_alloc &) {
        dcp_profile_free(p);
        free(p);
        return nullptr;
    }
    return p;
}

void blend(const float a[3][3], float wa, const float b[3][3], float wb, float out[3][3])
{
    if (wb == 0) { /* an unused second matrix may hold anything */
        memcpy(out, a, sizeof(float[3][3]));
        return;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][j] * wa + b[i][j] * wb;
}

/* Weight of the first calibration illuminant at temperature `t`. */
float first_weight(const DCP_PROFILE *p, float t)
{
    if (p->illuminants < 2)
        return 1.0f;
    // Interpolates linearly in reciprocal temperature, and works whichever illuminant is the
    // warmer. With 2856 K and 6504 K, 5000 K gives (0.0002000 - 0.0001538) / (0.0003501 -
    // 0.0001538), about 0.24 for the first. Temperatures outside the pair are clamped to the
    // nearer one.
    double inv1 = 1.0 / p->temperature1, inv2 = 1.0 / p->temperature2;
    double w = (1.0 / t - inv2) / (inv1 - inv2);
    if (!(w > 0))
        return 0.0f;
    return w > 1 ? 1.0f : (float)w;
}

// Used only to find the position on a table's value axis; the pixel's value itself stays linear.
// For example 0.5 encodes to about 0.735, which in a table of 16 levels falls just past level 11.
inline float srgb_encode(float v)
{
    return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

// A borrowed view of one table, laid out by value, then hue, then saturation, with three floats in
// each cell.
struct TableView {
    const float *data;
    int hues, sats, vals;
    int srgb_gamma;
};

/* Shifts hue (sextants 0-6), scales saturation and value by the table. */
inline void table_apply(const TableView &t, float &hue, float &sat, float &val)
{
    float hp = hue * t.hues / 6.0f;
    // Hue is circular: past the last division the neighbour is division 0. With 90 divisions a hue
    // of 5.99 lands at 89.85, between cells 89 and 0.
    int h0 = hp >= 0 ? (int)fminf(hp, (float)(t.hues - 1)) : 0;
    int h1 = h0 == t.hues - 1 ? 0 : h0 + 1;
    float fh = hp - h0;
    float sp = sat * (t.sats - 1);
    // The lower cell stops at the last but one, so that the neighbour read below exists. Full
    // saturation with 30 divisions gives position 29, hence cell 28 and fraction 1.
    int s0 = sp >= 0 ? (int)fminf(sp, (float)(t.sats - 2)) : 0;
    float fs = sp - s0;
    int v0 = 0, v1 = 0;
    float fv = 0;
    if (t.vals >= 2) {
        // Only the lookup position is clamped to 1; brighter pixels use the top level's factors
        // and keep their headroom, since val is multiplied unclamped at the end.
        float v = val >= 0 ? fminf(val, 1.0f) : 0.0f;
        if (t.srgb_gamma)
            v = srgb_encode(v);
        float vp = v * (t.vals - 1);
        v0 = (int)fminf(vp, (float)(t.vals - 2));
        v1 = v0 + 1;
        fv = vp - v0;
    }
    const int stride_h = t.sats * 3, stride_v = t.hues * t.sats * 3;
    float r[3];
    for (int k = 0; k < 3; k++) {
        float slice[2];
        for (int vi = 0; vi < 2; vi++) {
            const float *base = t.data + (size_t)(vi ? v1 : v0) * stride_v + s0 * 3 + k;
            const float *a = base + (size_t)h0 * stride_h, *b = base + (size_t)h1 * stride_h;
            // The next saturation cell lies three floats further on. Each value level is
            // interpolated along saturation, then hue, and the two levels are mixed last. A table
            // with one level reads the same slice twice with fraction 0.
            float along_a = a[0] + (a[3] - a[0]) * fs;
            float along_b = b[0] + (b[3] - b[0]) * fs;
            slice[vi] = along_a + (along_b - along_a) * fh;
        }
        r[k] = slice[0] + (slice[1] - slice[0]) * fv;
    }
    // The table's shift is in degrees and a sextant is 60 of them, so a shift of 30 adds 0.5.
    float h = hue + r[0] / 60.0f;
    if (!(h >= 0 && h < 6)) {
        h = fmodf(h, 6.0f);
        if (h < 0)
            h += 6.0f;
        // Adding 6 to a tiny negative remainder can round to exactly 6, and NaN fails any range
        // test; both become 0, keeping the hue within [0, 6).
        if (!(h >= 0 && h < 6))
            h = 0;
    }
    hue = h;
    float s = sat * r[1];
    sat = s > 0 ? (s < 1 ? s : 1.0f) : 0.0f;
    val = val * r[2];
}

struct ApplyJob {
    PIPE_IMAGE *image;
    const Matrices *m;
    TableView map, look;
    bool has_map, has_look;
};

// Converts each pixel to ProPhoto and to hue, saturation and value, applies the tables and
// converts back. It writes only rows from `first` up to but not including `end` and only reads the
// job, so separate ranges can run at the same time.
void apply_rows(uint64_t first, uint64_t end, void *user)
{
    const ApplyJob &job = *(const ApplyJob *)user;
    const float(*to_pp)[3] = job.m->srgb_to_pp;
    const float(*to_srgb)[3] = job.m->pp_to_srgb;
    const size_t width = job.image->width;
    for (uint64_t y = first; y < end; y++) {
        float *px = job.image->rgb + y * width * 3;
        for (size_t x = 0; x < width; x++, px += 3) {
            float r = to_pp[0][0] * px[0] + to_pp[0][1] * px[1] + to_pp[0][2] * px[2];
            float g = to_pp[1][0] * px[0] + to_pp[1][1] * px[1] + to_pp[1][2] * px[2];
            float b = to_pp[2][0] * px[0] + to_pp[2][1] * px[1] + to_pp[2][2] * px[2];
            float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b));
            /* Also leaves NaN and infinite pixels alone. */
            if (!(mx > 0) || !(mn >= 0) || !(mx < INFINITY))
                continue;
            // For r, g, b of 0.8, 0.4, 0.2 the value is 0.8, the saturation 0.75 and the hue
            // 0.333. A grey pixel has no hue and saturation 0, so the tables can change only its
            // brightness.
            float delta = mx - mn, hue = 0, sat = 0, val = mx;
            if (delta > 0) {
                sat = delta / mx;
                if (r == mx) {
                    hue = (g - b) / delta;
                    if (hue < 0)
                        hue += 6.0f;
                } else if (g == mx) {
                    hue = (b - r) / delta + 2.0f;
                } else {
                    hue = (r - g) / delta + 4.0f;
                }
            }
            if (job.has_map)
                table_apply(job.map, hue, sat, val);
            // The look table comes second and is indexed by the colour the hue/sat map has already
            // changed; swapping the two would give different results.
            if (job.has_look)
                table_apply(job.look, hue, sat, val);
            int i = (int)hue;
            if (i > 5)
                i = 0;
            float f = hue - i;
            // These are the channel levels inside a sextant. The example above, unchanged by
            // tables, gives p = 0.2 and t = 0.4 in sextant 0, which restores 0.8, 0.4, 0.2.
            float p = val * (1 - sat), q = val * (1 - sat * f), t = val * (1 - sat * (1 - f));
            switch (i) {
            case 0: r = val; g = t; b = p; break;
            case 1: r = q; g = val; b = p; break;
            case 2: r = p; g = val; b = t; break;
            case 3: r = p; g = q; b = val; break;
            case 4: r = t; g = p; b = val; break;
            default: r = val; g = p; b = q; break;
            }
            px[0] = to_srgb[0][0] * r + to_srgb[0][1] * g + to_srgb[0][2] * b;
            px[1] = to_srgb[1][0] * r + to_srgb[1][1] * g + to_srgb[1][2] * b;
            px[2] = to_srgb[2][0] * r + to_srgb[2][1] * g + to_srgb[2][2] * b;
        }
    }
}

const DCP_PROFILE *choose(const DCP_BODY *body, const char *choice);

} // namespace

// Must succeed before dcp_list and dcp_for return anything. Calling it again is harmless, as an
// existing lock ends it at once.
extern "C" int dcp_init(void)
{
    if (store.lock)
        return 0;
    if (!matrices().ok) {
        orv_log(LOG_ERR, "dcp: the ProPhoto matrices cannot be inverted");
        return -1;
    }
    store.lock = al_create_mutex();
    return store.lock ? 0 : -1;
}

// Frees the profiles that dcp_for handed out, so no render or caller may still use one. It does
// not take the lock, and other threads must have stopped using the store.
extern "C" void dcp_shutdown(void)
{
    if (!store.lock)
        return;
    drop_bodies();
    for (DCP_PROFILE *p : store.loaded) {
        dcp_profile_free(p);
        free(p);
    }
    store.loaded.clear();
    store.loaded.shrink_to_fit();
    store.bodies.shrink_to_fit();
    al_destroy_mutex(store.lock);
    store.lock = nullptr;
}

extern "C" int dcp_load(const char *path, DCP_PROFILE *profile)
{
    ORV_ASSERT(profile, -1);
    // Cleared before the remaining checks, so the caller may pass the profile to dcp_profile_free
    // after any failure. Old contents are overwritten, not freed: a profile in use must be freed
    // first.
    memset(profile, 0, sizeof *profile);
    ORV_ASSERT(path, -1);
    if (strlen(path) >= DCP_PATH_SIZE)
        return -1;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, FILE_CAP, &data, &len))
        return -1;
    int rc = _dcp_load_memory(data, len, path, profile);
    free(data);
    return rc;
}

extern "C" int _dcp_load_memory(const unsigned char *data, size_t size, const char *path, DCP_PROFILE *profile)
{
    ORV_ASSERT(profile, -1);
    memset(profile, 0, sizeof *profile);
    ORV_ASSERT(data, -1);
    ORV_ASSERT(path, -1);
    ORV_TIFF *t = orv_tiff_parse(data, size);
    bool ok = t && parse_profile(t, path, profile);
    orv_tiff_free(&t);
    if (!ok) {
        // Releases whatever was read before the parse failed and zeroes the record, so failure
        // hands no ownership to the caller.
        dcp_profile_free(profile);
        orv_log(LOG_ERR, "dcp %s: not a DCP this build can read", path);
        return -1;
    }
    return 0;
}

extern "C" void dcp_profile_free(DCP_PROFILE *profile)
{
    if (!profile)
        return;
    clear_table(&profile->hue_sat_map);
    clear_table(&profile->look_table);
    free(profile->tone_curve);
    memset(profile, 0, sizeof *profile);
}

extern "C" int dcp_list(const char *make, const char *model, char (*names)[DCP_NAME_SIZE], int capacity)
{
    if (!store.lock || !model || !names || capacity <= 0)
        return 0;
    Lock lock;
    const DCP_BODY *body = body_for(make, model);
    if (!body)
        return 0;
    int n = 0;
    // Names are copied out under the lock because dcp_rescan may free the body as soon as the lock
    // is released.
    for (; n < body->count && n < capacity; n++)
        copy_cut(names[n], DCP_NAME_SIZE, body->names[n]);
    return n;
}

// Null means that no profile applies: the choice is "builtin", nothing fits, or loading failed. A
// returned profile belongs to the store and stays valid until dcp_shutdown, even across
// dcp_rescan.
extern "C" const DCP_PROFILE *dcp_for(const char *make, const char *model, const char *choice)
{
    if (!store.lock || !model)
        return nullptr;
    if (choice && strcmp(choice, "builtin") == 0)
        return nullptr;
    Lock lock;
    try {
        return choose(body_for(make, model), choice);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {

/* Under the lock: the named profile, or by default the user's first, an
   Adobe Standard one, else the first. */
const DCP_PROFILE *choose(const DCP_BODY *body, const char *choice)
{
    if (!body || body->count == 0)
        return nullptr;
    int pick = -1;
    // A named choice that is not in the list yields null instead of falling back to the default,
    // so the caller can tell that it is gone.
    if (choice && choice[0]) {
        for (int i = 0; i < body->count && pick < 0; i++)
            if (strcmp(body->names[i], choice) == 0)
                pick = i;
    } else {
        for (int i = 0; i < body->count && pick < 0; i++)
            if (body->user[i])
                pick = i;
        // Comparing reduced names makes the match independent of case, spaces and dashes in the
        // file name.
        for (int i = 0; i < body->count && pick < 0; i++)
            if (reduce(body->names[i], 255).find("adobestandard") != std::string::npos)
                pick = i;
        if (pick < 0)
            pick = 0;
    }
    return pick < 0 ? nullptr : loaded_profile(body->paths[pick]);
}

} // namespace

extern "C" int dcp_prepare(const DCP_PROFILE *profile, const float *cam_mul, int want_look, int want_curve,
                           DCP_RENDER *render)
{
    ORV_ASSERT(profile, -1);
    ORV_ASSERT(cam_mul, -1);
    ORV_ASSERT(render, -1);
    memset(render, 0, sizeof *render);
    // Borrowed, not copied: the profile must outlive the render, since dcp_apply_tables reads the
    // look table and the dimensions from it.
    render->profile = profile;
    float t = 5000.0f;
    float cm[3][3];
    if (profile->illuminants == 2) {
        // Temperature and matrix depend on each other, so they are refined in turn from 5000 K.
        // The loop ends when the reciprocal moves by less than 0.5 per million kelvin: 5000 to
        // 5010 is a step of 0.4 and settles, 5000 to 5100 is 3.9 and does not. A failed estimate
        // keeps the last temperature.
        for (int i = 1; i <= 20; i++) {
            float w1 = first_weight(profile, t);
            blend(profile->color_matrix1, w1, profile->color_matrix2, 1 - w1, cm);
            WB_TEMP_FRAME frame;
            wb_temp_frame(&cm[0][0], cam_mul, &frame);
            float est[2];
            if (wb_temp_estimate(&frame, cam_mul, est) != 0 || !(est[0] > 0))
                break;
            bool settled = fabs(1e6 / est[0] - 1e6 / t) < 0.5;
            t = est[0];
            if (settled)
                break;
        }
        render->temperature = t;
    } else {
        render->temperature = profile->temperature1;
    }
    float w1 = first_weight(profile, t), w2 = 1 - w1;
    blend(profile->color_matrix1, w1, profile->color_matrix2, w2, cm);
    // Forward matrices lead from the camera to D50 XYZ, so one product with the sRGB matrix
    // completes the path. Without them the blended colour matrix, which runs from XYZ to the
    // camera, has to be inverted.
    if (profile->has_forward) {
        float fm[3][3];
        blend(profile->forward_matrix1, w1, profile->forward_matrix2, w2, fm);
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                double s = 0;
                for (int k = 0; k < 3; k++)
                    s += (double)xyz50_to_srgb[i][k] * fm[k][j];
                render->rgb_cam[i][j] = (float)s;
            }
            render->rgb_cam[i][3] = 0;
        }
    } else if (camera_profile_rgb_cam(cm, render->rgb_cam) != 0) {
        orv_log(LOG_ERR, "dcp %s: its matrix cannot be inverted", profile->name);
        return -1;
    }
    const DCP_TABLE &map = profile->hue_sat_map;
    if (map.count > 0) {
        size_t n = (size_t)map.hue_divisions * map.sat_divisions * map.val_divisions * 3;
        ORV_CALLOC(render->hue_sat_map, n, float);
        if (!render->hue_sat_map)
            return -1;
        // Blending once here, with the weights used for the matrices, leaves a single table to
        // look up per pixel. The result belongs to the render and is released by dcp_render_free.
        if (map.count == 2)
            for (size_t i = 0; i < n; i++)
                render->hue_sat_map[i] = map.data[0][i] * w1 + map.data[1][i] * w2;
        else
            memcpy(render->hue_sat_map, map.data[0], n * sizeof(float));
    }
    render->use_look = want_look && profile->look_table.count > 0;
    render->use_curve = want_curve && profile->tone_points > 1;
    return 0;
}

extern "C" void dcp_render_free(DCP_RENDER *render)
{
    if (!render)
        return;
    free(render->hue_sat_map);
    render->hue_sat_map = nullptr;
}

extern "C" int dcp_has_tables(const DCP_RENDER *render)
{
    return render && (render->hue_sat_map || render->use_look) ? 1 : 0;
}

extern "C" void dcp_apply_tables(const DCP_RENDER *render, PIPE_IMAGE *image)
{
    if (!dcp_has_tables(render) || !render->profile || !image || !image->rgb || !matrices().ok)
        return;
    const DCP_PROFILE *p = render->profile;
    ApplyJob job{};
    job.image = image;
    job.m = &matrices();
    job.has_map = render->hue_sat_map != nullptr;
    // The map's values come from the render, already blended, but its dimensions and encoding
    // still come from the profile.
    job.map = {render->hue_sat_map, p->hue_sat_map.hue_divisions, p->hue_sat_map.sat_divisions,
               p->hue_sat_map.val_divisions, p->hue_sat_map.srgb_gamma};
    job.has_look = render->use_look && p->look_table.count > 0;
    job.look = {p->look_table.data[0], p->look_table.hue_divisions, p->look_table.sat_divisions,
                p->look_table.val_divisions, p->look_table.srgb_gamma};
    orv_parallel_for(0, image->height, 16, apply_rows, &job);
}

// Piecewise linear through the curve's points. With points (0, 0), (0.5, 0.7) and (1, 1), an input
// of 0.25 gives 0.35. A profile without a usable curve returns the input unchanged.
extern "C" float dcp_curve_map(const DCP_PROFILE *profile, float value)
{
    if (!profile || !profile->tone_curve || profile->tone_points < 2)
        return value;
    const float *c = profile->tone_curve;
    int n = profile->tone_points;
    if (value <= c[0])
        return c[1];
    // Beyond the last point the curve goes on with slope 1 instead of clipping, so highlights keep
    // their differences; below the first point it is flat.
    if (value >= c[2 * (n - 1)])
        return value - c[2 * (n - 1)] + c[2 * (n - 1) + 1];
    int i = 1;
    while (i < n - 1 && !(value <= c[2 * i]))
        i++;
    float x0 = c[2 * (i - 1)], y0 = c[2 * (i - 1) + 1], x1 = c[2 * i], y1 = c[2 * i + 1];
    // Two points at the same x form a step; returning the upper point's y avoids dividing by zero.
    if (!(x1 > x0))
        return y1;
    return y0 + (y1 - y0) * (value - x0) / (x1 - x0);
}

namespace {

int dcp_wanted(const char *name)
{
    return is_dcp_name(name);
}

// Tests a candidate with the same loader that will read it later, working from the path and
// ignoring the bytes it is given.
int dcp_valid(const char *path, const unsigned char *, size_t)
{
    DCP_PROFILE work;
    memset(&work, 0, sizeof work);
    int rc = dcp_load(path, &work);
    dcp_profile_free(&work);
    return rc == 0;
}

} // namespace

extern "C" int dcp_import(const char *folder, int *imported, int *refused)
{
    static const CAMERA_IMPORT how = {"dcp", "dcp", "not a DCP this build can use, or not copied",
                                      FILE_CAP, LIST_CAP, dcp_wanted, dcp_valid};
    int rc = camera_paths_import(folder, &how, imported, refused);
    // New files become visible only once the cached bodies are dropped, as a body's list is
    // otherwise not scanned again.
    if (rc == 0)
        dcp_rescan();
    return rc;
}

// Drops the lists of files but keeps the loaded profiles, since callers may still hold them. The
// next dcp_list or dcp_for for a camera scans the folders afresh.
extern "C" void dcp_rescan(void)
{
    if (!store.lock)
        return;
    Lock lock;
    drop_bodies();
}
