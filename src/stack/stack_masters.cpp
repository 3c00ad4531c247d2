/* Darks keep their bias (no base is subtracted from them), so a dark alone
   calibrates; the flat's base is the dark flat, else the bias, else its
   own black level. */
#include "stack/stack_masters.h"

#include <string.h>

#include "orv_log.h"

namespace {

// Turns the four calibration lists of a stack into finished masters, a list of faulty pixels and
// the calibration view. Paths enter at stack_masters_build_span, which makes each list a loaded
// master or a frame source and hands both to stack_masters_from_span. That one moves or builds the
// bias and dark, then the dark flat, then the flat, saves what it built and looks for faulty
// pixels. The bias and dark flat must come before the flat, which may take one of them as its
// base. Sources, loaded masters, frame counts and progress parts are indexed by the kind number.
enum { BIAS = STACK_KIND_BIAS, DARK = STACK_KIND_DARK, FLAT = STACK_KIND_FLAT, DARK_FLAT = STACK_KIND_DARK_FLAT };

// The pixel pointer alone decides, so a zeroed record, or one left by a successful build from a
// null source, counts as no master.
bool has(const STACK_MASTER *m)
{
    return m && m->v;
}

/* Moves a saved master into place. */
void take_preset(STACK_MASTER *from, int kind, STACK_MASTER *to)
{
    *to = *from;
    // The pixels change owner with the copy. If the source were not cleared, the caller's later
    // free of its loaded masters would release the same buffer a second time.
    memset(from, 0, sizeof *from);
    orv_log(LOG_NOTICE, "stack: master %s read, %zu frames", calib_names[kind], to->ncombine);
}

/* One progress record per kind, in building order, in proportion to the frames it reads. */
void split_progress(const STACK_PROGRESS *progress, const size_t frames[4], STACK_PROGRESS parts[4])
{
    static const int order[4] = {BIAS, DARK, DARK_FLAT, FLAT};
    const size_t total = frames[0] + frames[1] + frames[2] + frames[3];
    const long B = progress ? progress->base : 0, S = progress ? progress->span : 0;
    size_t before = 0;
    for (int k : order) {
        STACK_PROGRESS *p = &parts[k];
        p->per_mille = progress ? progress->per_mille : NULL;
        // With nothing to read, each part gets a zero span at the base, and the divisions by total
        // below are avoided.
        if (total == 0) {
            p->base = (int)B;
            p->span = 0;
            continue;
        }
        // Both ends come from the running total rather than the kind's own share, so rounding
        // leaves no gaps. Three kinds of one frame each over a span of 1000 get offsets 0, 333 and
        // 666 with spans 333, 333 and 334, which add up to 1000.
        const long offset = S * (long)(1000 * before / total) / 1000;
        const long end = S * (long)(1000 * (before + frames[k]) / total) / 1000;
        p->base = (int)(B + offset);
        p->span = (int)(end - offset);
        before += frames[k];
    }
}

void free_all(STACK_MASTERS *out, STACK_MASTER *dark_flat)
{
    stack_master_free(dark_flat);
    stack_masters_free(out);
}

} // namespace

extern "C" int stack_masters_from_span(STACK_SOURCE *const *sources, STACK_MASTER *loaded, const char *prefix,
                                       const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                                       STACK_MASTERS *out)
{
    ORV_ASSERT(out, STACK_EARG);
    memset(out, 0, sizeof *out);
    if (!sources || !cache_dir)
        return STACK_EARG;
    STACK_MASTER none[4];
    memset(none, 0, sizeof none);
    STACK_MASTER *pre = loaded ? loaded : none;

    size_t frames[4];
    for (int k = 0; k < 4; k++)
        frames[k] = has(&pre[k]) ? 0 : stack_source_count(sources[k]);
    // A saved flat means the dark flats are not read, so their frames must not claim a share of
    // the progress.
    if (has(&pre[FLAT]))
        frames[DARK_FLAT] = 0;
    STACK_PROGRESS parts[4];
    split_progress(progress, frames, parts);

    bool built[4] = {false, false, false, false};
    STACK_MASTER dark_flat;
    memset(&dark_flat, 0, sizeof dark_flat);
    STACK_MASTER *targets[3] = {&out->bias, &out->dark, &out->flat};
    for (int k = BIAS; k <= DARK; k++) {
        if (has(&pre[k])) {
            take_preset(&pre[k], k, targets[k]);
            continue;
        }
        const int code = build_kind(sources[k], k, NULL, 0, cache_dir, cancel, &parts[k], targets[k]);
        // Saved masters already moved into the output are freed with it here, while those not yet
        // taken stay with the caller.
        if (code != STACK_OK) {
            free_all(out, &dark_flat);
            return code;
        }
        // Success does not prove a master exists, since a null source also gives STACK_OK, so the
        // flag follows the pixels.
        built[k] = has(targets[k]);
    }

    int code = STACK_OK;
    if (has(&pre[FLAT])) {
        take_preset(&pre[FLAT], FLAT, &out->flat);
        if (has(&pre[DARK_FLAT]) || stack_source_count(sources[DARK_FLAT]) > 0)
            orv_log(LOG_NOTICE, "stack: the dark flats are not used with a saved master flat, which has them in it");
    } else {
        if (has(&pre[DARK_FLAT]))
            take_preset(&pre[DARK_FLAT], DARK_FLAT, &dark_flat);
        else {
            code = build_kind(sources[DARK_FLAT], DARK_FLAT, NULL, 0, cache_dir, cancel, &parts[DARK_FLAT],
                              &dark_flat);
            built[DARK_FLAT] = has(&dark_flat);
        }
        // A failed dark flat skips the flat and falls through to the shared cleanup below.
        if (code == STACK_OK) {
            const STACK_MASTER *base = has(&dark_flat) ? &dark_flat : has(&out->bias) ? &out->bias : NULL;
            code = build_kind(sources[FLAT], FLAT, base, 1, cache_dir, cancel, &parts[FLAT], &out->flat);
            built[FLAT] = has(&out->flat);
        }
    }
    if (code != STACK_OK) {
        free_all(out, &dark_flat);
        return code;
    }

    if (prefix) {
        // saved[i] must be the master of kind order[i], so the two arrays have to change together.
        // Loaded masters are not written again, and a failed save does not fail the build because
        // save_master returns nothing.
        const STACK_MASTER *saved[4] = {&out->bias, &out->dark, &dark_flat, &out->flat};
        static const int order[4] = {BIAS, DARK, DARK_FLAT, FLAT};
        for (int i = 0; i < 4; i++)
            if (built[order[i]])
                save_master(saved[i], order[i], prefix);
    }
    // The dark flat has no place in the output; it had to live this long as the flat's base and
    // for its own save.
    stack_master_free(&dark_flat);

    const STACK_MASTER *flat = has(&out->flat) ? &out->flat : NULL;
    if (has(&out->dark) || flat) {
        if (stack_defects_find(has(&out->dark) ? &out->dark : NULL, flat, &out->defects, 5.0f) != 0) {
            stack_masters_free(out);
            return STACK_EMEMORY;
        }
    }
    // These pointers lead into the caller's record, so copying that record by value leaves the
    // copy's view pointing at the original.
    out->calib.bias = has(&out->bias) ? &out->bias : NULL;
    out->calib.dark = has(&out->dark) ? &out->dark : NULL;
    out->calib.flat = flat;
    out->calib.defects = NULL;
    if (out->defects.count > 0) {
        out->calib.defects = &out->defects;
        orv_log(LOG_NOTICE, "stack: %zu faulty pixels will be repaired", out->defects.count);
    }
    return STACK_OK;
}

extern "C" int stack_masters_from(STACK_SOURCE *const *sources, STACK_MASTER *loaded, const char *prefix,
                                  const char *cache_dir, const int *cancel, int *per_mille, STACK_MASTERS *out)
{
    const STACK_PROGRESS progress = {per_mille, 0, 1000};
    return stack_masters_from_span(sources, loaded, prefix, cache_dir, cancel, &progress, out);
}

extern "C" int stack_masters_build_span(const STACK_CALIB_SET *set, int demosaic, const char *prefix,
                                        const char *cache_dir, const int *cancel, const STACK_PROGRESS *progress,
                                        STACK_MASTERS *out)
{
    ORV_ASSERT(out, STACK_EARG);
    memset(out, 0, sizeof *out);
    STACK_MASTER loaded[4];
    memset(loaded, 0, sizeof loaded);
    if (!set || !cache_dir)
        return STACK_EARG;
    STACK_SOURCE *sources[4] = {NULL, NULL, NULL, NULL};
    int code = STACK_OK;
    for (int i = 0; i < 4 && code == STACK_OK; i++) {
        if (!set->paths[i] || set->counts[i] == 0)
            continue;
        int kind = -1;
        // Only a list of exactly one file can be a saved master. A lone ordinary frame fails the
        // probe and becomes a source of one frame.
        if (set->counts[i] == 1 && stack_master_probe(set->paths[i][0], &kind, NULL)) {
            // The list's position doubles as its kind, so a master dark among the flats stops the
            // build instead of being used as a flat.
            if (kind != i) {
                orv_log(LOG_ERR, "stack: %s is a master %s, given as the %s", set->paths[i][0], calib_names[kind],
                        calib_names[i]);
                code = STACK_EFRAMES;
            } else
                code = stack_master_load(set->paths[i][0], NULL, &loaded[i]);
            continue;
        }
        sources[i] = stack_source_files(set->paths[i], set->counts[i], demosaic);
        if (!sources[i])
            code = STACK_EMEMORY;
    }
    if (code == STACK_OK)
        code = stack_masters_from_span(sources, loaded, prefix, cache_dir, cancel, progress, out);
    // Runs on success and failure alike. Masters that were taken have been zeroed by take_preset,
    // so this releases just the untaken ones, such as a dark flat beside a saved flat.
    for (int i = 0; i < 4; i++) {
        stack_source_free(&sources[i]);
        stack_master_free(&loaded[i]);
    }
    return code;
}

extern "C" int stack_masters_build(const STACK_CALIB_SET *set, int demosaic, const char *prefix,
                                   const char *cache_dir, const int *cancel, int *per_mille, STACK_MASTERS *out)
{
    const STACK_PROGRESS progress = {per_mille, 0, 1000};
    return stack_masters_build_span(set, demosaic, prefix, cache_dir, cancel, &progress, out);
}

// The final clearing also drops the view's pointers into the freed masters. Partly built records
// can be passed, because the builders zero the output first.
extern "C" void stack_masters_free(STACK_MASTERS *masters)
{
    if (!masters)
        return;
    stack_master_free(&masters->bias);
    stack_master_free(&masters->dark);
    stack_master_free(&masters->flat);
    stack_defects_free(&masters->defects);
    memset(masters, 0, sizeof *masters);
}

// Applies the same one-file test as stack_masters_build_span, so the counts match what a build
// reads. With 20 bias frames, a saved dark, a saved flat and 30 dark flats the result is 20, 0, 0,
// 0.
extern "C" void stack_calib_frames(const STACK_CALIB_SET *set, size_t frames[4])
{
    if (!frames)
        return;
    memset(frames, 0, 4 * sizeof *frames);
    if (!set)
        return;
    bool saved_flat = false;
    for (int i = 0; i < 4; i++) {
        if (!set->paths[i] || set->counts[i] == 0)
            continue;
        if (set->counts[i] == 1 && stack_master_probe(set->paths[i][0], NULL, NULL)) {
            saved_flat = saved_flat || i == FLAT;
            continue;
        }
        frames[i] = set->counts[i];
    }
    if (saved_flat)
        frames[DARK_FLAT] = 0;
}

// A null set gives 0, because the counts are zeroed before the set is looked at.
extern "C" size_t stack_masters_work(const STACK_CALIB_SET *set)
{
    size_t frames[4];
    stack_calib_frames(set, frames);
    return frames[0] + frames[1] + frames[2] + frames[3];
}
