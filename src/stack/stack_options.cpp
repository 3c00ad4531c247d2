/* Stack options, frame records and error codes. */
#include "stack/stack_options.h"

#include <string.h>
#include <strings.h>

#include "orv_log.h"

// Fills the option record with defaults, forces a caller's values into range and answers small
// lookups on drizzle scale, error codes and file kinds. The clamp treats amounts and choices
// differently: an amount moves to the nearest bound, a choice outside its list returns to its
// default. The defaults pass the clamp unchanged, and a new field needs a line in both functions
// as well as a new count here.
static_assert(sizeof(STACK_OPTIONS) == 25 * 4, "twenty-five 32-bit fields");

namespace {

int32_t limit(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// For codes, where the nearest bound would mean an unrelated choice: mode 7 becomes 0, not 3.
int32_t outside_to(int32_t v, int32_t lo, int32_t hi, int32_t fallback)
{
    return v < lo || v > hi ? fallback : v;
}

// Any non-zero value, negative ones included, becomes 1.
int32_t flag(int32_t v)
{
    return v != 0;
}

} // namespace

extern "C" void stack_options_defaults(STACK_OPTIONS *opts)
{
    ORV_ASSERT_VOID(opts);
    memset(opts, 0, sizeof *opts);
    opts->mode = STACK_MODE_AVERAGE;
    opts->align = 1;
    opts->search = 64;
    opts->interp = 1;
    opts->lucky_align = 0;
    opts->keep = 25;
    opts->ap_size = 64;
    opts->reduce = 2;
    opts->wavelets = 1;
    opts->focus_method = 1;
    opts->crop = 1;
    opts->reject = 2;
    // In tenths, so 30 means 3.0 deviations; the clamp's 10 to 100 is 1.0 to 10.0.
    opts->kappa_low = 30;
    opts->kappa_high = 30;
    opts->star_sigma = 5;
    opts->weigh = 1;
    opts->wide_field = 1;
    opts->drizzle = 0;
    opts->drizzle_scale = 2;
    opts->drizzle_drop = 80;
    opts->mosaic = 0;
    opts->comet = 0;
    opts->ref_edit = 0;
    opts->devignette = 0;
    opts->lens_auto_new = 1;
}

extern "C" void stack_options_clamp(STACK_OPTIONS *opts)
{
    ORV_ASSERT_VOID(opts);
    STACK_OPTIONS *o = opts;
    o->mode = outside_to(o->mode, 0, 3, 0);
    o->align = flag(o->align);
    o->search = limit(o->search, 1, 512);
    o->interp = outside_to(o->interp, 0, 1, 1);
    o->lucky_align = outside_to(o->lucky_align, 0, 1, 0);
    o->keep = limit(o->keep, 1, 100);
    o->ap_size = limit(o->ap_size, 16, 512);
    o->reduce = limit(o->reduce, 1, 4);
    o->wavelets = flag(o->wavelets);
    o->focus_method = outside_to(o->focus_method, 0, 2, 1);
    o->crop = flag(o->crop);
    o->reject = outside_to(o->reject, 0, 4, 2);
    o->kappa_low = limit(o->kappa_low, 10, 100);
    o->kappa_high = limit(o->kappa_high, 10, 100);
    o->star_sigma = limit(o->star_sigma, 3, 20);
    o->weigh = flag(o->weigh);
    o->wide_field = flag(o->wide_field);
    o->drizzle = outside_to(o->drizzle, 0, 2, 0);
    o->drizzle_scale = limit(o->drizzle_scale, 1, 3);
    o->drizzle_drop = limit(o->drizzle_drop, 10, 100);
    /* A mosaic has no comet to follow: read before mosaic is made a flag. */
    o->comet = o->mosaic ? 0 : outside_to(o->comet, 0, 2, 0);
    o->mosaic = flag(o->mosaic);
    o->ref_edit = flag(o->ref_edit);
    o->devignette = flag(o->devignette);
    o->lens_auto_new = flag(o->lens_auto_new);
}

extern "C" int stack_drizzle_scale(const STACK_OPTIONS *opts)
{
    // Drizzle settings left over from another mode have no effect on the size.
    if (!opts || opts->mode != STACK_MODE_DEEP_SKY || !opts->drizzle)
        return 1;
    // Limited again because the caller's record may not have been through the clamp.
    return limit(opts->drizzle_scale, 1, 3);
}

extern "C" const char *stack_strerror(int code)
{
    // Indexed by the code itself, so the order must follow the STACK_E values from 0 to 11.
    static const char *const TEXTS[] = {
        "no error",
        "invalid arguments",
        "a frame could not be decoded",
        "the frames are not all the same size",
        "a frame is not a RAW file and has no sensor data",
        "out of memory",
        "the stack was stopped",
        "no frame could be aligned to the first",
        "the stacked TIFF could not be written",
        "not a file of frames this program reads",
        "not enough free disk space for the deep-sky stack's cache",
        "no comet found moving against the stars",
    };
    if (code < 0 || code >= (int)(sizeof TEXTS / sizeof TEXTS[0]))
        return "unknown error";
    return TEXTS[code];
}

extern "C" int stack_is_frames_file(const char *path)
{
    static const char *const KINDS[] = {".ser", ".avi", ".mp4", ".mov", ".mkv", ".m4v", ".webm"};
    // The last dot starts the compared text, and case is ignored, so "clip.SER" matches. A dot in
    // a folder name leaves the rest of the path attached and matches nothing. The list has to
    // agree with what stack_source_open accepts for a single path.
    const char *dot = path ? strrchr(path, '.') : nullptr;
    if (!dot)
        return 0;
    for (const char *kind : KINDS)
        if (strcasecmp(dot, kind) == 0)
            return 1;
    return 0;
}
