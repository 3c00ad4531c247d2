/* Lens corrections from the lensfun database. */
#include "lens/lens_lensfun.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include <lensfun/lensfun.h>

#include "lens/lens_profile.h"
#include "orv_log.h"

namespace {

// Looks a lens up in the lensfun database and turns its calibrations into the coefficient arrays
// of EDIT_LENS. The settings, the database handle and the version text share one static record.
// The extra folder must be configured before the first lookup, because it is read only when
// std::call_once runs create_database. A lookup then finds the camera, searches lenses for it,
// takes the first answer if its name agrees, and interpolates distortion, colour fringing and
// vignetting independently of each other.
struct Kept {
    char extra_dir[1024] = "";
    int strict = 0;
    lfDatabase *db = nullptr; /* kept for the rest of the run */
    std::once_flag created;   /* creation and loading happen once, whoever asks first */
    char version[32] = "";
    std::once_flag version_once;
};
Kept kept;

// Cuts at cap - 1 bytes and always terminates; a null source gives an empty string. A cap of 0
// would wrap round in cap - 1, so callers with a variable size check it first.
void copy_cut(char *dst, size_t cap, const char *src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

void create_database()
{
    lfDatabase *db = lf_db_new();
    if (!db) {
        orv_log(LOG_ERR, "lensfun: cannot create the database");
        return;
    }
    // A partial load is only logged and the handle stays in use, so the extra folder can still
    // supply lenses.
    if (lf_db_load(db) != LF_NO_ERROR)
        orv_log(LOG_NOTICE, "lensfun: the database did not load completely");
    if (kept.extra_dir[0]) {
        if (lf_db_load_directory(db, kept.extra_dir))
            orv_log(LOG_NOTICE, "lensfun: %s read as well", kept.extra_dir);
        else
            orv_log(LOG_WARNING, "lensfun: %s could not be read", kept.extra_dir);
    }
    // Stored last. When creation fails the pointer stays null, and since std::call_once has then
    // completed, later lookups do not try again but return 2.
    kept.db = db;
}

void map_distortion(const lfLensCalibDistortion &c, EDIT_LENS *out)
{
    // Element i is the factor of the radius to the power i, so the start values 1, 0, 0, 0, 0 mean
    // no change and remain for a model not handled below.
    float *d = out->distortion;
    d[0] = 1;
    d[1] = d[2] = d[3] = d[4] = 0;
    switch (c.Model) {
    case LF_DIST_MODEL_POLY3:
        // The constant term makes the factors add up to 1, which leaves radius 1 in place: a term
        // of 0.02 gives 0.98 + 0.02 r^2. PTLENS below follows the same rule, with its terms stored
        // from the highest power down.
        d[0] = 1 - c.Terms[0];
        d[2] = c.Terms[0];
        break;
    case LF_DIST_MODEL_POLY5:
        d[2] = c.Terms[0];
        d[4] = c.Terms[1];
        break;
    case LF_DIST_MODEL_PTLENS:
        d[0] = 1 - c.Terms[0] - c.Terms[1] - c.Terms[2];
        d[1] = c.Terms[2];
        d[2] = c.Terms[1];
        d[3] = c.Terms[0];
        break;
    default:
        break;
    }
}

void map_tca(const lfLensCalibTCA &c, EDIT_LENS *out)
{
    // Red and blue alternate in this array. The linear model has one scale for each and leaves the
    // other four at 0; POLY3 already stores its six terms in this order.
    float *t = out->tca;
    t[0] = t[1] = 1;
    t[2] = t[3] = t[4] = t[5] = 0;
    switch (c.Model) {
    case LF_TCA_MODEL_LINEAR:
        t[0] = c.Terms[0];
        t[1] = c.Terms[1];
        break;
    case LF_TCA_MODEL_POLY3:
        for (int i = 0; i < 6; i++)
            t[i] = c.Terms[i];
        break;
    default:
        break;
    }
}

// Owns just the array lensfun returns, not the cameras in it. Those belong to the database, so a
// camera pointer taken from the list is still valid after the array is freed.
struct CameraList {
    const lfCamera **list = nullptr;
    ~CameraList() { lf_free(list); }
};
struct LensList {
    const lfLens **list = nullptr;
    ~LensList() { lf_free(list); }
};

} // namespace

extern "C" void lens_lensfun_configure(const char *extra_dir, int strict)
{
    copy_cut(kept.extra_dir, sizeof kept.extra_dir, extra_dir);
    kept.strict = strict != 0;
}

extern "C" int lens_lensfun_available(void)
{
    return 1;
}

extern "C" const char *lens_lensfun_version(void)
{
    /* The version this build links: Debian's lensfun has no run-time
       version query, so its header's numbers are the ones reported. */
    std::call_once(kept.version_once, [] {
        snprintf(kept.version, sizeof kept.version, "%d.%d.%d", LF_VERSION_MAJOR, LF_VERSION_MINOR,
                 LF_VERSION_MICRO);
    });
    // Points into static storage, so the caller must not free it.
    return kept.version;
}

extern "C" int lens_lensfun_find(const char *make, const char *model, const char *lens, EDIT_LENS *out, char *name,
                                 size_t name_size, float focal, float aperture)
{
    ORV_ASSERT(out, 1);
    edit_lens_defaults(out);
    if (name && name_size)
        name[0] = '\0';
    // The negated comparison also turns away a NaN focal length.
    if (!lens || !lens[0] || !(focal > 0))
        return 2;
    std::call_once(kept.created, create_database);
    if (!kept.db)
        return 2;

    const lfCamera *camera = nullptr;
    CameraList cameras, loose;
    /* Without a model there is no body to look up; the lens is searched alone. */
    bool has_model = model && model[0];
    if (has_model)
        cameras.list = lf_db_find_cameras(kept.db, make && make[0] ? make : nullptr, model);
    if (cameras.list && cameras.list[0]) {
        camera = cameras.list[0];
    } else if (has_model && !kept.strict) {
        // Tried only after the exact search came back empty. If this finds nothing either, camera
        // stays null and the lens is searched without a body.
        loose.list = lf_db_find_cameras_ext(kept.db, make && make[0] ? make : nullptr, model, LF_SEARCH_LOOSE);
        if (loose.list && loose.list[0])
            camera = loose.list[0];
    }
    LensList lenses;
    lenses.list = lf_db_find_lenses_hd(kept.db, camera, nullptr, lens, kept.strict ? 0 : LF_SEARCH_LOOSE);
    if (!lenses.list || !lenses.list[0])
        return 2;
    /* lensfun's best answer only, and only when it names the same lens. */
    const lfLens *best = lenses.list[0];
    const char *answered = best->Model ? best->Model : "";
    if (!lens_name_matches(lens, answered)) {
        orv_log(LOG_DEBUG, "lensfun: '%s' answered '%s', which is not the same lens", lens, answered);
        return 2;
    }

    bool found = false;
    lfLensCalibDistortion dist;
    // Each calibration is optional and one is enough for success; whatever is not found keeps its
    // default in the output.
    if (lf_lens_interpolate_distortion(best, focal, &dist)) {
        map_distortion(dist, out);
        found = true;
    }
    lfLensCalibTCA tca;
    if (lf_lens_interpolate_tca(best, focal, &tca)) {
        map_tca(tca, out);
        found = true;
    }
    lfLensCalibVignetting vig;
    // Vignetting also depends on the aperture, so it is skipped when that is unknown. The 10 is
    // the subject distance in metres, fixed because the caller supplies none.
    if (aperture > 0 && lf_lens_interpolate_vignetting(best, focal, aperture, 10, &vig)) {
        for (int i = 0; i < 3; i++)
            out->vignetting[i] = vig.Terms[i];
        found = true;
    }
    if (!found)
        return 2;
    if (name && name_size && answered[0])
        copy_cut(name, name_size, answered);
    return 0;
}
