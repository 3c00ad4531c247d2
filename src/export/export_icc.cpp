/* Output profiles: the gamut's primaries and white with its tone curve. */
#include "export/export_icc.h"

#include <lcms2.h>
#include <stdlib.h>

#include "orv_log.h"
#include "pipe/st_colorspace.h"

// On success the caller owns the malloc'd buffer and releases it with free; on failure the outputs
// stay null and 0.
extern "C" int export_gamut_icc(int gamut, void **bytes, size_t *size)
{
    if (!bytes || !size)
        return -1;
    *bytes = nullptr;
    *size = 0;
    double xy[8];
    if (st_colorspace_gamut_primaries(gamut, xy) != 0)
        return -1;
    const char *name = st_colorspace_gamut_name(gamut);
    cmsCIExyY white = {xy[6], xy[7], 1.0};
    cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    cmsToneCurve *curve = nullptr;
    if (gamut == 1)
        curve = cmsBuildGamma(nullptr, 2.19921875);
    else if (gamut == 3)
        curve = cmsBuildGamma(nullptr, 1.8);
    else {
        // Little CMS type 4 takes gamma, a, b, c, d: (a*x + b)^gamma from d upwards and c*x below
        // it. At x = 0.04045 both branches give about 0.00313, so the curve has no step.
        const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    cmsHPROFILE profile = nullptr;
    cmsMLU *description = nullptr;
    void *out = nullptr;
    cmsUInt32Number n = 0;
    bool ok = false;
    if (curve) {
        cmsToneCurve *curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    if (profile)
        description = cmsMLUalloc(nullptr, 1);
    // The order matters: the description must be in the profile before it is measured. The first
    // save, without a buffer, only yields the size to allocate; the second fills it.
    if (description && cmsMLUsetASCII(description, "en", "US", name) &&
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description) && cmsSaveProfileToMem(profile, nullptr, &n) &&
        n > 0 && (out = malloc(n)) != nullptr && cmsSaveProfileToMem(profile, out, &n))
        ok = true;
    if (description)
        cmsMLUfree(description);
    if (profile)
        cmsCloseProfile(profile);
    if (curve)
        cmsFreeToneCurve(curve);
    if (!ok) {
        // Still holds the buffer if the second save failed, and is null after any earlier failure.
        free(out);
        orv_log(LOG_ERR, "export: could not make the %s profile", name);
        return -1;
    }
    *bytes = out;
    *size = n;
    return 0;
}
