/* Edit items, copy masks and merging: copy and paste, sync and presets carry
   named parts of an edit rather than the whole record. */
#include <cstdio>
#include <cstring>

#include <memory>
#include <new>

#include "edit/edit_params.h"

namespace {

// Copies one item whose transfer needs more than a single byte range. The last argument comes from
// the table row, so one function can serve several rows, as a flag for copy_auto or an array index
// for the range copiers.
typedef void (*CopyFn)(const EDIT_PARAMS *s, EDIT_PARAMS *d, int arg);

// One row of the item table. A row's index is also its bit number in EDIT_COPY_MASK::items, so
// inserting or reordering rows changes what an existing mask means.
struct EDIT_ITEM {
    // Null for an item that stands by itself; its key then has two parts instead of three.
    const char *pack;
    const char *name;
    size_t start, length; /* field range, used when there is no copy function */
    CopyFn copy;
    int group;
    int arg;
};

/* The mode that excludes a given one: Auto exposure and Auto adjust never run together. */
int excluded_by(int f)
{
    return f == EDIT_AUTO_EXPOSURE ? EDIT_AUTO_ADJUST : f == EDIT_AUTO_ADJUST ? EDIT_AUTO_EXPOSURE : 0;
}

// Carries one automatic mode. If it is off in the source, it goes off in the destination, pending
// bit included; if it is already on there, nothing changes. Otherwise it is switched on, marked
// pending, and displaces the mode it excludes. With f = 2 and a destination auto_mode of 1,
// auto_mode ends as 2 and bit 2 is pending.
void copy_auto(const EDIT_PARAMS *s, EDIT_PARAMS *d, int f)
{
    if (!(s->auto_mode & f)) {
        d->auto_mode &= ~f;
        d->auto_pending &= ~f;
        return;
    }
    if (d->auto_mode & f)
        return;
    d->auto_mode &= ~excluded_by(f);
    // The excluded mode has just left auto_mode, so this mask drops its pending bit as well.
    // Setting f in auto_mode must come after.
    d->auto_pending = (d->auto_pending & d->auto_mode) | f;
    d->auto_mode |= f;
}

void copy_lens_auto(const EDIT_PARAMS *s, EDIT_PARAMS *d, int)
{
    int old = d->lens_auto;
    d->lens_auto = s->lens_auto;
    // Switching the look-up off clears the found correction too. Only when neither side uses the
    // look-up do the destination's own lens values stay.
    if (old || s->lens_auto) {
        /* Looked up again for the destination's own camera and lens. */
        edit_lens_defaults(&d->lens);
        memset(d->lens_profile_name, 0, sizeof(d->lens_profile_name));
    }
}

// The index runs from 0 to 2 (shadows, midtones, highlights). grade_lum has a fourth entry, which
// travels with copy_grade_global instead.
void copy_balance_range(const EDIT_PARAMS *s, EDIT_PARAMS *d, int i)
{
    d->balance.warm[i] = s->balance.warm[i];
    d->balance.tint[i] = s->balance.tint[i];
    d->grade_lum[i] = s->grade_lum[i];
}

void copy_grade_global(const EDIT_PARAMS *s, EDIT_PARAMS *d, int)
{
    d->grade_warm = s->grade_warm;
    d->grade_tint = s->grade_tint;
    d->grade_lum[3] = s->grade_lum[3];
    d->grade_balance = s->grade_balance;
    d->grade_blend = s->grade_blend;
}

void copy_hsl_range(const EDIT_PARAMS *s, EDIT_PARAMS *d, int i)
{
    d->hsl.hue[i] = s->hsl.hue[i];
    d->hsl.saturation[i] = s->hsl.saturation[i];
    d->hsl.lightness[i] = s->hsl.lightness[i];
}

void copy_layers(const EDIT_PARAMS *s, EDIT_PARAMS *d, int)
{
    d->nb_layers = s->nb_layers;
    memcpy(d->layers, s->layers, sizeof(d->layers));
}

void copy_crop(const EDIT_PARAMS *s, EDIT_PARAMS *d, int)
{
    d->crop = s->crop;
}

// FLD and FN both expand to the three initialisers start, length and copy, so either can stand in
// the same place of a row. The null pointer inside sizeof is never dereferenced, because the
// operand is not evaluated.
#define FLD(f) offsetof(EDIT_PARAMS, f), sizeof(((EDIT_PARAMS *)0)->f), nullptr
#define FN(fn) 0, 0, fn
#define G_WB EDIT_GROUP_WHITE_BALANCE
#define G_TONE EDIT_GROUP_TONE
#define G_CURVES EDIT_GROUP_CURVES
#define G_COLOUR EDIT_GROUP_COLOUR
#define G_MIXER EDIT_GROUP_MIXER
#define G_DETAIL EDIT_GROUP_DETAIL
#define G_OPTICS EDIT_GROUP_OPTICS
#define G_LOCAL EDIT_GROUP_LOCAL
#define G_CROP EDIT_GROUP_CROP

// Regions and plug-ins have no row because the mask carries them in fields of its own. The lens
// correction and profile name have none either; they are only reset, through copy_lens_auto. The
// array size is fixed by EDIT_ITEM_COUNT: a missing row would still compile and leave a zeroed
// entry with a null name, so the count and the rows must change together. The group, pack and name
// together must be unique, since edit_item_find returns the first row whose key matches.
const EDIT_ITEM edit_items[EDIT_ITEM_COUNT] = {
    {nullptr, "Temperature", FLD(temperature), G_WB, 0},
    {nullptr, "Tint", FLD(tint), G_WB, 0},
    {nullptr, "Auto exposure", FN(copy_auto), G_TONE, EDIT_AUTO_EXPOSURE},
    {nullptr, "Auto adjust", FN(copy_auto), G_TONE, EDIT_AUTO_ADJUST},
    {nullptr, "Exposure", FLD(exposure), G_TONE, 0},
    {nullptr, "Black point", FLD(black_point), G_TONE, 0},
    {nullptr, "Fill light", FLD(fill_light), G_TONE, 0},
    {nullptr, "Highlight recovery", FLD(highlight_recovery), G_TONE, 0},
    {nullptr, "Shadows, darkening", FLD(shadow_darken), G_TONE, 0},
    {nullptr, "Highlights, brightening", FLD(highlight_boost), G_TONE, 0},
    {nullptr, "Whites", FLD(whites), G_TONE, 0},
    {nullptr, "Tone equaliser", FLD(toneeq), G_TONE, 0},
    {nullptr, "Highlight reconstruction", FLD(highlight_mode), G_TONE, 0},
    {nullptr, "Contrast", FLD(contrast), G_TONE, 0},
    {"Tone mapping", "Method", FLD(tone_mapper), G_TONE, 0},
    {"Tone mapping", "Contrast", FLD(tone_contrast), G_TONE, 0},
    {"Tone mapping", "White", FLD(tone_white), G_TONE, 0},
    {"Tone mapping", "Black", FLD(tone_black), G_TONE, 0},
    {"Stretch", "Gradient", FLD(stretch_gradient), G_TONE, 0},
    {"Stretch", "Amount", FLD(stretch_amount), G_TONE, 0},
    {"Stretch", "Black points", FLD(stretch_black), G_TONE, 0},
    {nullptr, "AI Auto", FN(copy_auto), G_CURVES, EDIT_AUTO_AI},
    {"Curves", "RGB curve", FLD(curves[0]), G_CURVES, 0},
    {"Curves", "Red curve", FLD(curves[1]), G_CURVES, 0},
    {"Curves", "Green curve", FLD(curves[2]), G_CURVES, 0},
    {"Curves", "Blue curve", FLD(curves[3]), G_CURVES, 0},
    {"Levels", "RGB levels", FLD(levels[0]), G_CURVES, 0},
    {"Levels", "Red levels", FLD(levels[1]), G_CURVES, 0},
    {"Levels", "Green levels", FLD(levels[2]), G_CURVES, 0},
    {"Levels", "Blue levels", FLD(levels[3]), G_CURVES, 0},
    {"Colour balance", "Shadows", FN(copy_balance_range), G_COLOUR, 0},
    {"Colour balance", "Midtones", FN(copy_balance_range), G_COLOUR, 1},
    {"Colour balance", "Highlights", FN(copy_balance_range), G_COLOUR, 2},
    {"Colour balance", "Global, balance, blending", FN(copy_grade_global), G_COLOUR, 0},
    {nullptr, "Saturation", FLD(saturation), G_COLOUR, 0},
    {nullptr, "Camera profile", FLD(dcp_profile), G_COLOUR, 0},
    {nullptr, "Camera profile look table", FLD(dcp_no_look), G_COLOUR, 0},
    {nullptr, "Camera profile tone curve", FLD(dcp_tone_curve), G_COLOUR, 0},
    {nullptr, "Vibrance", FLD(vibrance), G_COLOUR, 0},
    {"Selective colour", "Reds", FN(copy_hsl_range), G_COLOUR, 0},
    {"Selective colour", "Oranges", FN(copy_hsl_range), G_COLOUR, 1},
    {"Selective colour", "Yellows", FN(copy_hsl_range), G_COLOUR, 2},
    {"Selective colour", "Greens", FN(copy_hsl_range), G_COLOUR, 3},
    {"Selective colour", "Aquas", FN(copy_hsl_range), G_COLOUR, 4},
    {"Selective colour", "Blues", FN(copy_hsl_range), G_COLOUR, 5},
    {"Selective colour", "Purples", FN(copy_hsl_range), G_COLOUR, 6},
    {"Selective colour", "Magentas", FN(copy_hsl_range), G_COLOUR, 7},
    {nullptr, "Red row", offsetof(EDIT_PARAMS, mixer[0]), 2 * sizeof(float), nullptr, G_MIXER, 0},
    {nullptr, "Green row", offsetof(EDIT_PARAMS, mixer[2]), 2 * sizeof(float), nullptr, G_MIXER, 0},
    {nullptr, "Blue row", offsetof(EDIT_PARAMS, mixer[4]), 2 * sizeof(float), nullptr, G_MIXER, 0},
    {"Sharpening", "Amount", FLD(sharpen_amount), G_DETAIL, 0},
    {"Sharpening", "Radius", FLD(sharpen_radius), G_DETAIL, 0},
    {"Sharpening", "Threshold", FLD(sharpen_threshold), G_DETAIL, 0},
    {"Wavelets", "Layer gains", FLD(wavelet_gain), G_DETAIL, 0},
    {"Wavelets", "Layer denoise", FLD(wavelet_denoise), G_DETAIL, 0},
    {nullptr, "Clarity", FLD(clarity), G_DETAIL, 0},
    {"Smoothing", "Amount", FLD(smooth_amount), G_DETAIL, 0},
    {"Smoothing", "Radius", FLD(smooth_radius), G_DETAIL, 0},
    {"Noise reduction", "Luminance", FLD(noise_luminance), G_DETAIL, 0},
    {"Noise reduction", "Colour", FLD(noise_chroma), G_DETAIL, 0},
    {"Noise reduction", "Impulse", FLD(noise_impulse), G_DETAIL, 0},
    {"Noise reduction", "Banding", FLD(noise_banding), G_DETAIL, 0},
    {"Noise reduction", "Model", FLD(denoise_model), G_DETAIL, 0},
    {"Noise reduction", "Model strength", FLD(denoise_keep), G_DETAIL, 0},
    {nullptr, "Distortion", FLD(distortion), G_OPTICS, 0},
    {nullptr, "Vignetting", FLD(vignetting), G_OPTICS, 0},
    {"Chromatic aberration", "Red", FLD(ca_red), G_OPTICS, 0},
    {"Chromatic aberration", "Blue", FLD(ca_blue), G_OPTICS, 0},
    {"Defringe", "Purple", FLD(defringe_purple), G_OPTICS, 0},
    {"Defringe", "Green", FLD(defringe_green), G_OPTICS, 0},
    {"Defringe", "Core", FLD(defringe_core), G_OPTICS, 0},
    {nullptr, "Look up the lens", FN(copy_lens_auto), G_OPTICS, 0},
    {nullptr, "Spots and repairs", FN(copy_layers), G_LOCAL, 0},
    {nullptr, "Rotation", FLD(rotation), G_CROP, 0},
    {nullptr, "Mirror", FLD(flip_horizontal), G_CROP, 0},
    {nullptr, "Flip", FLD(flip_vertical), G_CROP, 0},
    {nullptr, "Straighten", FLD(straighten), G_CROP, 0},
    {"Perspective", "Vertical", FLD(perspective_vertical), G_CROP, 0},
    {"Perspective", "Horizontal", FLD(perspective_horizontal), G_CROP, 0},
    {nullptr, "Crop", FN(copy_crop), G_CROP, 0},
};

#undef FLD
#undef FN

// The groups edit_copy_mask_groups reports on. EDIT_GROUP_PLUGINS is listed although no table row
// belongs to it; its state comes from the plug-in entries of the mask.
const int group_bits[] = {G_WB, G_TONE, G_CURVES, G_COLOUR, G_MIXER, G_DETAIL, G_OPTICS, EDIT_GROUP_PLUGINS, G_LOCAL, G_CROP};

inline bool valid_item(int i)
{
    return i >= 0 && i < EDIT_ITEM_COUNT;
}

/* Copies item i from s into d, as a copy of the item alone. */
void copy_item(int i, const EDIT_PARAMS *s, EDIT_PARAMS *d)
{
    const EDIT_ITEM &it = edit_items[i];
    if (it.copy)
        it.copy(s, d, it.arg);
    else
        memcpy((char *)d + it.start, (const char *)s + it.start, it.length);
}

/* The fields the automatic corrections own, kept apart so a merge can
   compare before and after without a whole second record. */
struct Owned {
    // Both Auto exposure and Auto adjust set these two, so a change here touches both modes; the
    // fields on the next line belong to Auto adjust alone.
    float exposure, black_point;
    float temperature, tint, highlight_recovery, highlight_boost, fill_light, shadow_darken, contrast, vibrance;
    // Owned by AI Auto. The RGB curve is left out, so editing it never switches that mode off.
    EDIT_CURVE curves[3]; /* red, green, blue */
};

Owned owned_of(const EDIT_PARAMS *e)
{
    Owned o;
    o.exposure = e->exposure;
    o.black_point = e->black_point;
    o.temperature = e->temperature;
    o.tint = e->tint;
    o.highlight_recovery = e->highlight_recovery;
    o.highlight_boost = e->highlight_boost;
    o.fill_light = e->fill_light;
    o.shadow_darken = e->shadow_darken;
    o.contrast = e->contrast;
    o.vibrance = e->vibrance;
    // Shifts the index by one: entry 0 here is EDIT_CHANNEL_RED, which is curves[1] in the record.
    for (int c = 0; c < 3; c++)
        o.curves[c] = e->curves[c + 1];
    return o;
}

/* Exact float comparison: a NaN differs from everything. */
int owned_diff(const Owned &r, const Owned &e)
{
    // Collects the flags of the corrections whose fields differ. A changed contrast gives 2; a
    // changed contrast and green curve give 2 | 4 = 6.
    int out = 0;
    // A difference here already yields both flags, so the fields of Auto adjust alone need no
    // further test.
    if (r.exposure != e.exposure || r.black_point != e.black_point)
        out = EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST;
    else if (r.temperature != e.temperature || r.tint != e.tint || r.highlight_recovery != e.highlight_recovery ||
             r.highlight_boost != e.highlight_boost || r.fill_light != e.fill_light ||
             r.shadow_darken != e.shadow_darken || r.contrast != e.contrast || r.vibrance != e.vibrance)
        out = EDIT_AUTO_ADJUST;
    for (int c = 0; c < 3; c++) {
        const EDIT_CURVE &a = r.curves[c], &b = e.curves[c];
        bool differ = a.count != b.count;
        // Only points within the count are compared, so leftovers beyond it do not matter. The
        // bound keeps an out-of-range count from reading past the arrays, as records may arrive
        // here before being clamped.
        int n = a.count < 0 ? 0 : a.count > EDIT_CURVE_POINTS ? EDIT_CURVE_POINTS : a.count;
        for (int k = 0; k < n && !differ; k++)
            differ = a.x[k] != b.x[k] || a.y[k] != b.y[k];
        if (differ) {
            out |= EDIT_AUTO_AI;
            // All three curves map to the same flag, so one difference settles it.
            break;
        }
    }
    return out;
}

// Bounds the stored count to 0..EDIT_MAX_PLUGINS, so loops stay inside the array even for a record
// that has not been clamped.
int plugin_count(const EDIT_PARAMS *e)
{
    return e->nb_plugins < 0 ? 0 : e->nb_plugins > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS : e->nb_plugins;
}

int mask_plugin_count(const EDIT_COPY_MASK *m)
{
    return m->nb_plugins < 0 ? 0 : m->nb_plugins > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS : m->nb_plugins;
}

// A mask of the n lowest bits: 3 gives 0x7. Counts of 32 or more are handled apart because
// shifting a 32-bit value by 32 is undefined.
uint32_t low_bits(int n)
{
    if (n <= 0)
        return 0;
    return n >= 32 ? 0xffffffffu : (1u << n) - 1;
}

// Only bits within the slot's own counts matter. For a slot with 3 values, v is 0x7, so value_bits
// of 0x17 covers them all. Without take_enabled the result is never 1, even with every setting
// ticked; with it the result is never 0, and a slot without settings is then fully taken.
int plugin_taken(const EDIT_COPY_PLUGIN &e, const EDIT_PLUGIN &s)
{
    uint32_t v = low_bits(s.nb_values), t = low_bits(s.nb_texts), c = low_bits(s.nb_colors);
    if (e.take_enabled)
        return ((e.value_bits & v) == v && (e.text_bits & t) == t && (e.colour_bits & c) == c) ? 1 : -1;
    return ((e.value_bits & v) == 0 && (e.text_bits & t) == 0 && (e.colour_bits & c) == 0) ? 0 : -1;
}

// Compares at most 31 characters, the longest id that fits with its terminator, so an overlong id
// still matches the cut form stored by edit_copy_mask_plugin.
bool same_id(const char *a, const char *b)
{
    return strncmp(a, b, EDIT_PLUGIN_ID_SIZE - 1) == 0;
}

// Pairs the instances of one plug-in by their order: the k-th in the source goes to the k-th in
// the destination. Only ticked settings overwrite an existing instance, and missing instances are
// appended.
void merge_plugin(const EDIT_PARAMS *s, EDIT_PARAMS *d, const EDIT_COPY_PLUGIN &e, EDIT_PLUGIN_FILL fill)
{
    // A local copy with a forced terminator, since the id is handed on as a C string.
    char id[EDIT_PLUGIN_ID_SIZE];
    memcpy(id, e.id, sizeof(id));
    id[EDIT_PLUGIN_ID_SIZE - 1] = 0;
    if (!id[0])
        return;
    int count = edit_params_count_instances(s, id);
    if (e.take_enabled) {
        // Taking the instances themselves makes their number follow the source, so surplus ones
        // go, last first. With 1 in the source and 3 in the destination, instances 2 and 1 are
        // removed and instance 0 stays to be merged. A source without the plug-in removes them
        // all.
        while (edit_params_count_instances(d, id) > count) {
            int last = edit_params_find_instance(d, id, edit_params_count_instances(d, id) - 1);
            edit_params_remove_plugin(d, last);
        }
        if (count == 0)
            return;
    } else if (count == 0 || (e.value_bits == 0 && e.text_bits == 0 && e.colour_bits == 0)) {
        // With nothing ticked the loop below would still append missing instances, so it must not
        // be reached.
        return;
    }
    for (int k = 0; k < count; k++) {
        const EDIT_PLUGIN &src = s->plugins[edit_params_find_instance(s, id, k)];
        int di = edit_params_find_instance(d, id, k);
        if (di < 0) {
            // A full destination skips the instance without reporting it.
            if (plugin_count(d) >= EDIT_MAX_PLUGINS)
                continue;
            if (d->nb_plugins < 0)
                d->nb_plugins = 0;
            // Appending keeps the pairing intact: the new slot comes after the existing instances
            // of this id and so becomes the k-th.
            di = d->nb_plugins++;
            EDIT_PLUGIN &slot = d->plugins[di];
            // With a fill function the new slot starts from the plug-in's defaults, and only
            // ticked settings are then laid over them. Without one the whole source slot is taken,
            // unticked settings included. The id is set before the call so that the function can
            // tell which plug-in it is completing.
            if (fill) {
                memset(&slot, 0, sizeof(slot));
                memcpy(slot.id, id, sizeof(slot.id));
                fill(&slot);
                slot.enabled = src.enabled;
            } else {
                slot = src;
            }
        }
        EDIT_PLUGIN &dst = d->plugins[di];
        if (e.take_enabled)
            dst.enabled = src.enabled;
        // Only the upper bound needs care; a negative count simply makes the loop run zero times.
        int nv = src.nb_values > EDIT_PLUGIN_VALUES ? EDIT_PLUGIN_VALUES : src.nb_values;
        for (int v = 0; v < nv; v++)
            if (e.value_bits & (1u << v)) {
                dst.values[v] = src.values[v];
                // The count must reach the copied value, or it would lie beyond the end and be
                // ignored. With 2 values in the destination and bit 4 ticked, the count becomes 5.
                if (dst.nb_values < v + 1)
                    dst.nb_values = v + 1;
            }
        int nt = src.nb_texts > EDIT_PLUGIN_TEXTS ? EDIT_PLUGIN_TEXTS : src.nb_texts;
        for (int t = 0; t < nt; t++)
            if (e.text_bits & (1u << t)) {
                memcpy(dst.texts[t], src.texts[t], sizeof(dst.texts[t]));
                if (dst.nb_texts < t + 1)
                    dst.nb_texts = t + 1;
            }
        int nc = src.nb_colors > EDIT_PLUGIN_COLORS ? EDIT_PLUGIN_COLORS : src.nb_colors;
        for (int c = 0; c < nc; c++)
            if (e.colour_bits & (1u << c)) {
                memcpy(dst.colors[c], src.colors[c], sizeof(dst.colors[c]));
                if (dst.nb_colors < c + 1)
                    dst.nb_colors = c + 1;
            }
    }
}

} // namespace

int edit_item_count(void)
{
    return EDIT_ITEM_COUNT;
}

int edit_item_group(int i)
{
    // 0 for a bad index, which matches no group bit.
    return valid_item(i) ? edit_items[i].group : 0;
}

const char *edit_item_pack(int i)
{
    // Null both for an item without a pack and for a bad index, so callers must allow for it.
    return valid_item(i) ? edit_items[i].pack : nullptr;
}

const char *edit_item_name(int i)
{
    return valid_item(i) ? edit_items[i].name : "";
}

// Expects exactly one group bit; a combination such as 0x3 gives an empty string. The names form
// the first part of every item key, so changing one changes the keys of its items.
const char *edit_group_name(int group)
{
    switch (group) {
    case EDIT_GROUP_WHITE_BALANCE:
        return "White balance";
    case EDIT_GROUP_TONE:
        return "Tone";
    case EDIT_GROUP_CURVES:
        return "Curves";
    case EDIT_GROUP_COLOUR:
        return "Colour";
    case EDIT_GROUP_MIXER:
        return "Mixer";
    case EDIT_GROUP_DETAIL:
        return "Detail";
    case EDIT_GROUP_OPTICS:
        return "Optics";
    case EDIT_GROUP_PLUGINS:
        return "Plugins";
    case EDIT_GROUP_LOCAL:
        return "Local corrections";
    case EDIT_GROUP_CROP:
        return "Crop and rotation";
    default:
        return "";
    }
}

int edit_item_key(int i, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // Emptied before the index is checked, so a bad index leaves a valid empty string.
    buf[0] = 0;
    if (!valid_item(i))
        return 0;
    const EDIT_ITEM &it = edit_items[i];
    // snprintf returns the length the whole key needs, so a result of size or more means the text
    // was cut.
    if (it.pack)
        return snprintf(buf, size, "%s:%s:%s", edit_group_name(it.group), it.pack, it.name);
    return snprintf(buf, size, "%s:%s", edit_group_name(it.group), it.name);
}

int edit_item_find(const char *key)
{
    if (!key)
        return -1;
    // Roomy enough for every key in the table; a longer one would be cut and never match.
    char buf[128];
    for (int i = 0; i < EDIT_ITEM_COUNT; i++) {
        edit_item_key(i, buf, sizeof(buf));
        if (strcmp(buf, key) == 0)
            return i;
    }
    return -1;
}

void edit_copy_mask_clear(EDIT_COPY_MASK *m)
{
    if (m)
        memset(m, 0, sizeof(*m));
}

int edit_copy_mask_has(const EDIT_COPY_MASK *m, int bit)
{
    // The mask has two words of 64 bits. Bit 64 is bit 0 of items[1], and bits from
    // EDIT_ITEM_COUNT up to 127 can be stored but name no item.
    if (!m || bit < 0 || bit > 127)
        return 0;
    return (int)((m->items[bit / 64] >> (bit % 64)) & 1);
}

EDIT_COPY_MASK *edit_copy_mask_tick(EDIT_COPY_MASK *m, int bit, int on)
{
    if (!m || bit < 0 || bit > 127)
        return m;
    // The cast matters: shifting a plain int by 32 or more would be undefined.
    uint64_t b = (uint64_t)1 << (bit % 64);
    if (on)
        m->items[bit / 64] |= b;
    else
        m->items[bit / 64] &= ~b;
    return m;
}

int edit_copy_mask_items_equal(const EDIT_COPY_MASK *a, const EDIT_COPY_MASK *b)
{
    // Two null masks count as equal, a null and a real one do not. Below, only item bits are
    // compared; regions and plug-in choices are ignored.
    if (!a || !b)
        return a == b;
    return a->items[0] == b->items[0] && a->items[1] == b->items[1];
}

// Replaces the contents of the mask rather than adding to them. Local corrections need the region
// fields besides the item bits, and plug-ins need all_plugins, since neither is reached through
// the table alone.
void edit_copy_mask_from_groups(EDIT_COPY_MASK *m, int groups)
{
    if (!m)
        return;
    edit_copy_mask_clear(m);
    for (int i = 0; i < EDIT_ITEM_COUNT; i++)
        if (edit_items[i].group & groups)
            edit_copy_mask_tick(m, i, 1);
    if (groups & EDIT_GROUP_LOCAL) {
        m->take_regions = 1;
        m->region_bits = 0xff;
    }
    if (groups & EDIT_GROUP_PLUGINS)
        m->all_plugins = 1;
}

// For each group, n counts what there is to take and s what is taken. The group is full when both
// agree and n is not 0, and partial when only some is taken. Regions and plug-ins depend on what
// the edit really holds, so they adjust these counts when an edit is given.
int edit_copy_mask_groups(const EDIT_COPY_MASK *m, const EDIT_PARAMS *e, int *partial_out)
{
    int full = 0, partial = 0;
    if (m) {
        for (int g : group_bits) {
            int n = 0, s = 0;
            for (int i = 0; i < EDIT_ITEM_COUNT; i++)
                if (edit_items[i].group == g) {
                    n++;
                    s += edit_copy_mask_has(m, i);
                }
            // Forces the group to partial whatever the counts say, for a choice that is itself
            // only half taken.
            bool part = false;
            if (g == EDIT_GROUP_LOCAL) {
                int regions = e ? (e->nb_regions < 0 ? 0 : e->nb_regions > 8 ? 8 : e->nb_regions) : 0;
                bool all_taken = false;
                if (e && regions > 0) {
                    // One bit for each region present: 3 regions give 0x7. region_bits of 0x5 then
                    // takes some but not all.
                    int want = (1 << regions) - 1;
                    int taken = m->take_regions ? (m->region_bits & want) : 0;
                    // Untaken regions count as one more thing to take, so ticking only the layers
                    // gives n = 2, s = 1 and a partial group.
                    if (taken == 0)
                        n++;
                    else if (taken == want)
                        all_taken = true;
                    else
                        part = true;
                } else if (!e && m->take_regions && (m->region_bits & 0xff)) {
                    // Without an edit there is no region count to compare with, so any region bit
                    // passes for all of them.
                    all_taken = true;
                }
                // Settled here because the general test below would call the group untouched when
                // the regions are taken but the layer item is not (s = 0).
                if (all_taken) {
                    if (s == n)
                        full |= g;
                    else
                        partial |= g;
                    continue;
                }
            } else if (g == EDIT_GROUP_PLUGINS) {
                if (m->all_plugins) {
                    full |= g;
                    continue;
                }
                int entries = mask_plugin_count(m);
                // Without an edit the slots are unknown, so chosen plug-ins can only be reported
                // as partial.
                if (!e) {
                    if (entries > 0)
                        part = true;
                } else {
                    int slots = plugin_count(e);
                    // Each plug-in slot is one thing to take. An edit without plug-ins leaves n at
                    // 0 and the group neither full nor partial.
                    n += slots;
                    for (int k = 0; k < slots; k++) {
                        int decide = 0;
                        for (int j = 0; j < entries; j++) /* the last entry with the id decides */
                            if (same_id(m->plugins[j].id, e->plugins[k].id))
                                decide = plugin_taken(m->plugins[j], e->plugins[k]);
                        if (decide == 1)
                            s++;
                        else if (decide == -1)
                            part = true;
                    }
                }
            }
            if (part)
                partial |= g;
            else if (n > 0 && s == n)
                full |= g;
            else if (s > 0)
                partial |= g;
        }
    }
    if (partial_out)
        *partial_out = partial;
    return full;
}

int edit_copy_mask_count(const EDIT_COPY_MASK *m)
{
    if (!m)
        return 0;
    int n = 0;
    for (int i = 0; i < EDIT_ITEM_COUNT; i++)
        n += edit_copy_mask_has(m, i);
    if (m->take_regions) {
        int r = __builtin_popcount((unsigned)m->region_bits & 0xffu);
        // Taking regions with no bit set still counts as one choice, because the merge then
        // empties the destination's region list.
        n += r ? r : 1;
    }
    if (m->all_plugins)
        n++;
    int entries = mask_plugin_count(m);
    for (int j = 0; j < entries; j++) {
        const EDIT_COPY_PLUGIN &p = m->plugins[j];
        n += (p.take_enabled ? 1 : 0) + __builtin_popcount(p.value_bits) + __builtin_popcount(p.text_bits) +
             __builtin_popcount(p.colour_bits);
    }
    return n;
}

// Finds the entry for an id or, with add set, appends one that takes nothing until the caller
// ticks something. Returns null when it is absent and not to be added, or when the mask is full.
// The pointer leads into the mask itself, so clearing the mask wipes what it points to.
EDIT_COPY_PLUGIN *edit_copy_mask_plugin(EDIT_COPY_MASK *m, const char *id, int add)
{
    if (!m || !id || !*id)
        return nullptr;
    int entries = mask_plugin_count(m);
    for (int j = 0; j < entries; j++)
        if (same_id(m->plugins[j].id, id))
            return &m->plugins[j];
    if (!add || entries >= EDIT_MAX_PLUGINS)
        return nullptr;
    EDIT_COPY_PLUGIN *p = &m->plugins[entries];
    memset(p, 0, sizeof(*p));
    // The cleared last byte is left alone, so a long id is cut but still terminated.
    strncpy(p->id, id, EDIT_PLUGIN_ID_SIZE - 1);
    m->nb_plugins = entries + 1;
    return p;
}

int edit_copy_mask_plugin_taken(const EDIT_COPY_MASK *m, const EDIT_PLUGIN *slot)
{
    if (!m || !slot)
        return 0;
    if (m->all_plugins)
        return 1;
    int entries = mask_plugin_count(m);
    for (int j = 0; j < entries; j++)
        if (same_id(m->plugins[j].id, slot->id))
            return plugin_taken(m->plugins[j], *slot);
    return 0;
}

void edit_params_merge_mask(const EDIT_PARAMS *s, EDIT_PARAMS *d, const EDIT_COPY_MASK *m, EDIT_PLUGIN_FILL fill)
{
    if (!s || !d || !m)
        return;
    // Must be taken before any item is copied; the comparison at the end needs the destination's
    // old values.
    Owned before = owned_of(d);
    int carried = 0;
    for (int i = 0; i < EDIT_ITEM_COUNT; i++) {
        if (!edit_copy_mask_has(m, i))
            continue;
        const EDIT_ITEM &it = edit_items[i];
        // Remembers the modes that are ticked and on in the source, so that the values pasted with
        // them do not switch them off again.
        if (it.copy == copy_auto && (s->auto_mode & it.arg))
            carried |= it.arg;
        copy_item(i, s, d);
    }
    // Replaces the destination's region list rather than adding to it. The chosen regions close
    // up: bits 0x5 put source regions 0 and 2 at positions 0 and 1.
    if (m->take_regions) {
        int n = 0;
        int sn = s->nb_regions < 0 ? 0 : s->nb_regions > EDIT_MAX_REGIONS ? EDIT_MAX_REGIONS : s->nb_regions;
        for (int k = 0; k < sn; k++)
            if (m->region_bits & (1 << k))
                d->regions[n++] = s->regions[k];
        d->nb_regions = n;
    }
    if (m->all_plugins) {
        // Takes the whole slot array and ignores the single entries. The count is copied as it
        // stands, and the clamp at the end brings it into range.
        d->nb_plugins = s->nb_plugins;
        memcpy(d->plugins, s->plugins, sizeof(d->plugins));
    } else {
        int entries = mask_plugin_count(m);
        for (int j = 0; j < entries; j++)
            merge_plugin(s, d, m->plugins[j], fill);
    }
    /* A pasted owned field switches the destination's correction off; a
       pasted mode stays on and is worked out again from the destination. */
    int x = owned_diff(before, owned_of(d));
    // Reads auto_mode before the next line changes it. Pasting only Contrast onto an edit with
    // Auto adjust on gives x = 2 and carried = 0, so the mode goes off. With the mode itself
    // pasted too, carried is 2: it stays on and becomes pending. Pasting an equal value leaves x
    // at 0 and the mode on.
    d->auto_pending |= carried & d->auto_mode & x;
    d->auto_mode = (d->auto_mode & ~x) | carried;
    edit_params_clamp(d);
}

void edit_params_merge(const EDIT_PARAMS *s, EDIT_PARAMS *d, int groups)
{
    // With no group the destination is left exactly as it is, not even clamped.
    if (!s || !d || groups == 0)
        return;
    EDIT_COPY_MASK m;
    edit_copy_mask_from_groups(&m, groups);
    // No fill function is needed: a mask built from groups holds no single plug-in entries, and
    // whole slots are copied instead.
    edit_params_merge_mask(s, d, &m, nullptr);
}

// Returns how many items differ and names the first in table order. When no item differs, the text
// tells of regions, plug-ins or just "Edit" while the result is 0, so 0 does not mean that the
// edits are the same.
int edit_params_describe_change(const EDIT_PARAMS *a, const EDIT_PARAMS *b, char *buf, size_t size)
{
    if (buf && size)
        buf[0] = 0;
    if (!a || !b || !buf || size == 0)
        return 0;
    /* One scratch record on this (GUI) thread's stack, reused for every item. */
    EDIT_PARAMS scratch;
    /* A merge may do more than copy (an automatic lens is looked up again),
       so b is compared as it would be had it taken its own item. */
    std::unique_ptr<EDIT_PARAMS> own(new (std::nothrow) EDIT_PARAMS);
    int first = -1, n = 0;
    for (int i = 0; i < EDIT_ITEM_COUNT; i++) {
        const EDIT_ITEM &it = edit_items[i];
        bool differs;
        // For an item with a copy function, a's item is merged into a copy of b; if that alters
        // the edit, the item differs. Plain fields are compared byte by byte.
        if (it.copy) {
            scratch = *b;
            EDIT_COPY_MASK m;
            edit_copy_mask_clear(&m);
            edit_copy_mask_tick(&m, i, 1);
            edit_params_merge_mask(a, &scratch, &m, nullptr);
            // If the allocation failed, b itself is the reference, and side effects of the merge
            // may then count as a difference.
            const EDIT_PARAMS *ref = b;
            if (own) {
                *own = *b;
                edit_params_merge_mask(b, own.get(), &m, nullptr);
                ref = own.get();
            }
            differs = !edit_params_equal(&scratch, ref);
        } else {
            differs = memcmp((const char *)a + it.start, (const char *)b + it.start, it.length) != 0;
        }
        if (differs) {
            if (first < 0)
                first = i;
            n++;
        }
    }
    if (n > 0) {
        const EDIT_ITEM &it = edit_items[first];
        int len;
        if (it.pack && strcmp(it.pack, it.name) != 0)
            len = snprintf(buf, size, "%s %s", it.pack, it.name);
        else
            len = snprintf(buf, size, "%s", it.name);
        // Added only when the first part fitted whole. Three differing items starting with the RGB
        // curve read "Curves RGB curve and 2 more".
        if (n > 1 && len >= 0 && (size_t)len < size)
            snprintf(buf + len, size - (size_t)len, " and %d more", n - 1);
        return n;
    }
    if (a->nb_regions != b->nb_regions) {
        snprintf(buf, size, "%s", b->nb_regions > a->nb_regions ? "New region" : "Region removed");
        return 0;
    }
    // The counts are equal at this point, so bounding one of them serves both sides.
    int rn = b->nb_regions < 0 ? 0 : b->nb_regions > EDIT_MAX_REGIONS ? EDIT_MAX_REGIONS : b->nb_regions;
    if (memcmp(a->regions, b->regions, sizeof(EDIT_REGION) * (size_t)rn) != 0) {
        snprintf(buf, size, "%s", "Region");
        return 0;
    }
    // Gives b the plug-ins of a. If that changes nothing, the plug-ins are not what differs and
    // the general word is used, as it is for two identical edits.
    scratch = *b;
    scratch.nb_plugins = a->nb_plugins;
    memcpy(scratch.plugins, a->plugins, sizeof(scratch.plugins));
    snprintf(buf, size, "%s", edit_params_equal(&scratch, b) ? "Edit" : "Plugins");
    return 0;
}

int edit_params_auto_touched(const EDIT_PARAMS *r, const EDIT_PARAMS *e)
{
    if (!r || !e)
        return 0;
    // Reports by fields alone, whether or not the modes concerned are switched on.
    return owned_diff(owned_of(r), owned_of(e));
}

int edit_params_auto_settle(const EDIT_PARAMS *r, EDIT_PARAMS *e)
{
    if (!r || !e)
        return 0;
    // Drops a mode that is on and whose fields were changed by hand, but spares pending ones,
    // whose values are still to be worked out. With auto_mode 6, auto_pending 4 and a difference
    // of 6, only 2 is dropped and 4 stays.
    int dropped = e->auto_mode & ~e->auto_pending & owned_diff(owned_of(r), owned_of(e));
    e->auto_mode &= ~dropped;
    return dropped;
}

void edit_params_auto_take(const EDIT_PARAMS *s, EDIT_PARAMS *e, int flags)
{
    if (!s || !e)
        return;
    // The fields follow the same division as in owned_diff; a field given to a correction must be
    // added in both places, and in Owned.
    if (flags & (EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST)) {
        e->exposure = s->exposure;
        e->black_point = s->black_point;
    }
    if (flags & EDIT_AUTO_ADJUST) {
        e->temperature = s->temperature;
        e->tint = s->tint;
        e->fill_light = s->fill_light;
        e->highlight_recovery = s->highlight_recovery;
        e->shadow_darken = s->shadow_darken;
        e->highlight_boost = s->highlight_boost;
        e->contrast = s->contrast;
        e->vibrance = s->vibrance;
    }
    if (flags & EDIT_AUTO_AI)
        for (int c = 1; c <= 3; c++)
            e->curves[c] = s->curves[c];
    // Keeps the three known flags. For these, mode and pending bits are taken from the source
    // whether set or clear; other flags keep their state in the destination.
    int f = flags & 7;
    e->auto_mode = (e->auto_mode & ~f) | (s->auto_mode & f);
    e->auto_pending = (e->auto_pending & ~f) | (s->auto_pending & f);
    edit_params_clamp(e);
}

int edit_item_is_default(const EDIT_PARAMS *e, int i)
{
    if (!e || !valid_item(i))
        return 0;
    // Value-initialised, so every field is zero, which is the neutral edit.
    static const EDIT_PARAMS neutral{};
    EDIT_PARAMS copy = *e; /* GUI thread: one record on its stack */
    // Resets just this item in the copy. If the edit stays the same, the item was at its default
    // already; as the comparison clamps, a value that clamps to neutral counts as default too.
    copy_item(i, &neutral, &copy);
    return edit_params_equal(&copy, e);
}
