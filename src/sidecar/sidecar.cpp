/* The sidecar module: the "edit" JSON object and the files that hold it. */
#include "sidecar/sidecar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <unistd.h>

#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"

// This root member both marks a file as a sidecar and carries its format version. check_version
// refuses a file without it, or with a higher number than the version below.
#define SIDECAR_KEY "vrel_sidecar"
#define SIDECAR_VERSION 1

namespace {

// The four name tables are part of the file format: the position is the index or kind in the edit,
// the text is what stands in the file. Changing a text loses the matching data of files already
// written, and changing the order assigns it to another kind.
const char *const hsl_names[8] = {"reds", "oranges", "yellows", "greens", "aquas", "blues", "purples", "magentas"};
const char *const layer_kinds[4] = {"spot", "heal", "clone", "redeye"};
const char *const region_kinds[6] = {"linear", "radial", "brush", "subject", "sky", "background"};
const char *const channel_names[4] = {"rgb", "red", "green", "blue"};

// Brings a stored count into 0 to max before it bounds a loop: with max 8, -3 gives 0 and 12 gives
// 8.
inline int cap(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

/* Writes the first `count` items (capped, so an unclamped edit is never read
   past its array) as an array under `key`; nothing when there are none. */
template <class T>
void add_array(cJSON *obj, const char *key, const T *items, int count, int max, cJSON *(*to_json)(const T *))
{
    if (count <= 0)
        return;
    // A failed allocation is carried along instead of tested at each step: the loop does not run
    // for a null array, and cJSON ignores the adding of a null item.
    cJSON *arr = cJSON_CreateArray();
    int n = cap(count, max);
    for (int i = 0; arr && i < n; i++) {
        // An item that cannot be built ends the array, so what is stored is an unbroken run from
        // the front.
        cJSON *item = to_json(&items[i]);
        if (!item)
            break;
        cJSON_AddItemToArray(arr, item);
    }
    cJSON_AddItemToObject(obj, key, arr);
}

/* ---- reading helpers: a wrong type leaves the field as it was ---- */

const cJSON *member(const cJSON *obj, const char *key)
{
    // The lookup minds the case, unlike cJSON's plain one. A null object gives null, and the cJSON
    // type tests say false for null, so callers chain lookups without testing for a missing
    // member.
    return cJSON_GetObjectItemCaseSensitive(obj, key);
}

/* The JSON number rounded to the nearest float; beyond the float range it
   becomes the infinity it points to (the clamp then takes over). */
float to_float(double d)
{
    // The limits are the largest finite float. A cast of a double beyond them is undefined in C++,
    // so 1e300 is turned into infinity here. A NaN fails both comparisons and stays a NaN.
    if (d > 3.4028234663852886e38)
        return INFINITY;
    if (d < -3.4028234663852886e38)
        return -INFINITY;
    return (float)d;
}

/* Cut towards zero; beyond the int range it stops at the range's end. */
int to_int(double d)
{
    // The comparison is negated so that a NaN also lands here, where it becomes 0; -3e9 becomes
    // INT32_MIN. In between, the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (!(d > -2147483648.0))
        return d != d ? 0 : INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return (int)d;
}

// A missing key also leaves the value alone, so callers must set the defaults before they read.
void read_float(const cJSON *obj, const char *key, float *out)
{
    const cJSON *v = member(obj, key);
    if (cJSON_IsNumber(v))
        *out = to_float(v->valuedouble);
}

void read_int(const cJSON *obj, const char *key, int *out)
{
    const cJSON *v = member(obj, key);
    if (cJSON_IsNumber(v))
        *out = to_int(v->valuedouble);
}

// Fills at most n places. A short array leaves the rest as they were, and further items are
// ignored.
void read_floats(const cJSON *arr, float *out, int n)
{
    if (!cJSON_IsArray(arr))
        return;
    int i = 0;
    const cJSON *v;
    cJSON_ArrayForEach(v, arr)
    {
        if (i >= n)
            break;
        if (cJSON_IsNumber(v))
            out[i] = to_float(v->valuedouble);
        // Counts items that are not numbers too, so the later ones keep their places: [1, "a", 3]
        // sets out[0] and out[2] and leaves out[1].
        i++;
    }
}

// Copies at most size - 1 bytes and always ends a copied text with a zero; size must be at least
// 1, or the subtraction would wrap. Anything but a string leaves out untouched, which lets callers
// put a fallback there first.
void read_text(const cJSON *v, char *out, size_t size)
{
    if (!cJSON_IsString(v) || !v->valuestring)
        return;
    size_t n = strlen(v->valuestring);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, v->valuestring, n);
    out[n] = 0;
}

// Counts items of every type, also those a reader will pass over, so a count taken from it matches
// the places that read_floats steps through.
int count_items(const cJSON *arr)
{
    int n = 0;
    const cJSON *v;
    cJSON_ArrayForEach(v, arr) n++;
    return n;
}

/* ---- writing helpers ---- */

/* The double nearest the shortest decimal that reads back as `v`: the
   printer then writes 0.3 for 0.3f, not 0.300000011920929, which keeps the
   largest edit within what the reader accepts. */
double short_double(float v)
{
    // Infinity and NaN have no JSON form. cJSON prints them as null, which read_float takes for a
    // missing value.
    if (!std::isfinite(v))
        return (double)v;
    char buf[32];
    auto printed = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    // The decimal is used only if it turns back into the very same float. Should printing or
    // parsing fail, the plain widened value is stored, which is longer but equally exact.
    if (printed.ec != std::errc() || std::from_chars(buf, printed.ptr, d).ec != std::errc() || (float)d != v)
        return (double)v;
    return d;
}

cJSON *float_number(float v)
{
    return cJSON_CreateNumber(short_double(v));
}

void add_number(cJSON *obj, const char *key, float v)
{
    cJSON_AddItemToObject(obj, key, float_number(v));
}

// Zero is left out of the file, so a missing key stands for the default that the reader has set
// beforehand. This keeps the sidecar of a small edit short.
void add_nonzero(cJSON *obj, const char *key, float v)
{
    if (v != 0)
        add_number(obj, key, v);
}

void add_int_nonzero(cJSON *obj, const char *key, int v)
{
    if (v != 0)
        cJSON_AddItemToObject(obj, key, cJSON_CreateNumber(v));
}

// Gives null when the array cannot be made, and a shorter array when a number cannot. With n = 0
// the result is an empty array, not null.
cJSON *float_array(const float *v, int n)
{
    cJSON *arr = cJSON_CreateArray();
    if (!arr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        cJSON *num = float_number(v[i]);
        if (!num)
            break;
        cJSON_AddItemToArray(arr, num);
    }
    return arr;
}

bool any_nonzero(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (v[i] != 0)
            return true;
    return false;
}

// One value other than zero writes the whole array, since the reader goes by position: {0, 0, 0.5}
// is stored as [0, 0, 0.5].
void add_array_if_any(cJSON *obj, const char *key, const float *v, int n)
{
    if (any_nonzero(v, n))
        cJSON_AddItemToObject(obj, key, float_array(v, n));
}

/* Text fields of an unclamped edit may lack their terminator: never read past
   the field. */
template <size_t N> void add_text_if_any(cJSON *obj, const char *key, const char (&s)[N])
{
    size_t n = strnlen(s, N);
    if (n == 0)
        return;
    // One byte more than the field, for the terminator when all N bytes are in use.
    char buf[N + 1];
    memcpy(buf, s, n);
    buf[n] = 0;
    cJSON_AddItemToObject(obj, key, cJSON_CreateString(buf));
}

// Unlike add_text_if_any it makes a string for an empty field too. The texts of a plug-in need
// that, because they are read back by position.
template <size_t N> cJSON *string_of(const char (&s)[N])
{
    size_t n = strnlen(s, N);
    char buf[N + 1];
    memcpy(buf, s, n);
    buf[n] = 0;
    return cJSON_CreateString(buf);
}

} // namespace

/* ---- selective colour ---- */

static void hsl_to_json(cJSON *parent, const EDIT_HSL *h)
{
    // Both callers ask edit_hsl_is_identity first, so a neutral set of colours does not get here
    // and no "hsl" member is written for it.
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return;
    for (int i = 0; i < 8; i++) {
        // A colour is left out only when all three of its values are zero; one other value writes
        // all three.
        if (h->hue[i] == 0 && h->saturation[i] == 0 && h->lightness[i] == 0)
            continue;
        cJSON *r = cJSON_CreateObject();
        if (!r)
            continue;
        add_number(r, "hue", h->hue[i]);
        add_number(r, "saturation", h->saturation[i]);
        add_number(r, "lightness", h->lightness[i]);
        cJSON_AddItemToObject(obj, hsl_names[i], r);
    }
    cJSON_AddItemToObject(parent, "hsl", obj);
}

// Finds each colour by name, so the order in the file does not matter. Colours and values that are
// missing keep what the caller has put there.
static void hsl_from_json(const cJSON *parent, EDIT_HSL *h)
{
    const cJSON *obj = member(parent, "hsl");
    if (!cJSON_IsObject(obj))
        return;
    for (int i = 0; i < 8; i++) {
        const cJSON *r = member(obj, hsl_names[i]);
        if (!cJSON_IsObject(r))
            continue;
        read_float(r, "hue", &h->hue[i]);
        read_float(r, "saturation", &h->saturation[i]);
        read_float(r, "lightness", &h->lightness[i]);
    }
}

/* ---- plug-in instances ---- */

cJSON *sidecar_plugin_to_json(const EDIT_PLUGIN *p)
{
    // The caller owns the tree that comes back. The counts are capped before they bound a loop, so
    // an edit that was never clamped can be written.
    if (!p)
        return nullptr;
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    cJSON_AddItemToObject(obj, "id", string_of(p->id));
    // Written only when the instance is off; sidecar_plugin_from_json assumes 1 when the member is
    // missing.
    if (!p->enabled)
        cJSON_AddItemToObject(obj, "enabled", cJSON_CreateNumber(0));
    // The values are stored even when there are none, as an empty array, while texts and colours
    // without items leave no member.
    cJSON_AddItemToObject(obj, "values", float_array(p->values, cap(p->nb_values, EDIT_PLUGIN_VALUES)));
    int nt = cap(p->nb_texts, EDIT_PLUGIN_TEXTS);
    if (nt > 0) {
        cJSON *texts = cJSON_CreateArray();
        for (int i = 0; texts && i < nt; i++) {
            cJSON *s = string_of(p->texts[i]);
            if (!s)
                break;
            cJSON_AddItemToArray(texts, s);
        }
        cJSON_AddItemToObject(obj, "texts", texts);
    }
    int nc = cap(p->nb_colors, EDIT_PLUGIN_COLORS);
    if (nc > 0) {
        cJSON *colors = cJSON_CreateArray();
        for (int i = 0; colors && i < nc; i++) {
            cJSON *c = float_array(p->colors[i], 4);
            if (c) /* a failed colour is skipped */
                cJSON_AddItemToArray(colors, c);
        }
        cJSON_AddItemToObject(obj, "colors", colors);
    }
    return obj;
}

// Fills slot only on success. An element that is not an object, or has no id text, gives -1 and
// leaves slot as it was.
int sidecar_plugin_from_json(const cJSON *v, EDIT_PLUGIN *slot)
{
    if (!slot || !cJSON_IsObject(v))
        return -1;
    const cJSON *id = member(v, "id");
    if (!cJSON_IsString(id) || !id->valuestring || !id->valuestring[0])
        return -1;
    EDIT_PLUGIN p;
    // Cleared as a whole, so values of a wrong type read as 0 and texts of a wrong type as empty.
    memset(&p, 0, sizeof(p));
    read_text(id, p.id, sizeof(p.id));
    p.enabled = 1;
    read_int(v, "enabled", &p.enabled);
    const cJSON *values = member(v, "values");
    if (cJSON_IsArray(values)) {
        // The count comes from the array's length, capped to the room there is, and bounds the
        // read that follows. Items that are not numbers are counted and keep their 0.
        p.nb_values = cap(count_items(values), EDIT_PLUGIN_VALUES);
        read_floats(values, p.values, p.nb_values);
    }
    const cJSON *texts = member(v, "texts");
    if (cJSON_IsArray(texts)) {
        p.nb_texts = cap(count_items(texts), EDIT_PLUGIN_TEXTS);
        int i = 0;
        const cJSON *t;
        cJSON_ArrayForEach(t, texts)
        {
            if (i >= p.nb_texts)
                break;
            // The index moves on for each item, string or not, so a bad one leaves an empty text
            // and the next ones keep their places.
            read_text(t, p.texts[i++], EDIT_PLUGIN_TEXT_SIZE);
        }
    }
    const cJSON *colors = member(v, "colors");
    if (cJSON_IsArray(colors)) {
        p.nb_colors = cap(count_items(colors), EDIT_PLUGIN_COLORS);
        int i = 0;
        const cJSON *c;
        cJSON_ArrayForEach(c, colors)
        {
            if (i >= p.nb_colors)
                break;
            // A colour that is not an array still takes its place and stays at four zeros; a
            // shorter one has zeros at its end.
            read_floats(c, p.colors[i++], 4);
        }
    }
    *slot = p;
    return 0;
}

/* ---- layers and regions ---- */

static cJSON *layer_to_json(const EDIT_LAYER *l)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    // The cast makes a negative kind a very large number, so one comparison catches both ends of
    // the range. Such a layer is written as a spot, which keeps the index into layer_kinds valid.
    int kind = (unsigned)l->kind <= EDIT_LAYER_REDEYE ? l->kind : EDIT_LAYER_SPOT;
    cJSON_AddItemToObject(obj, "kind", cJSON_CreateString(layer_kinds[kind]));
    add_number(obj, "x", l->x);
    add_number(obj, "y", l->y);
    add_number(obj, "radius", l->radius);
    add_number(obj, "feather", l->feather);
    add_number(obj, "opacity", l->opacity);
    // The two source coordinates go together: one other than zero writes both.
    if (l->source_x != 0 || l->source_y != 0) {
        add_number(obj, "source_x", l->source_x);
        add_number(obj, "source_y", l->source_y);
    }
    if (!l->enabled)
        cJSON_AddItemToObject(obj, "enabled", cJSON_CreateNumber(0));
    return obj;
}

static cJSON *region_to_json(const EDIT_REGION *r)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    // A kind outside the table is written as a brush. From here on the local kind counts, not
    // r->kind, so the shape members fit the name that was stored.
    int kind = (unsigned)r->kind <= EDIT_REGION_BACKGROUND ? r->kind : EDIT_REGION_BRUSH;
    cJSON_AddItemToObject(obj, "kind", cJSON_CreateString(region_kinds[kind]));
    if (!r->enabled)
        cJSON_AddItemToObject(obj, "enabled", cJSON_CreateNumber(0));
    if (r->invert)
        cJSON_AddItemToObject(obj, "invert", cJSON_CreateNumber(1));
    // Only the members that belong to the shape are stored: two points for a linear region, a
    // point with radii and angle for a radial one, and the feather alone for the others.
    if (kind == EDIT_REGION_LINEAR) {
        add_number(obj, "x0", r->x0);
        add_number(obj, "y0", r->y0);
        add_number(obj, "x1", r->x1);
        add_number(obj, "y1", r->y1);
    } else if (kind == EDIT_REGION_RADIAL) {
        add_number(obj, "x0", r->x0);
        add_number(obj, "y0", r->y0);
        add_number(obj, "rx", r->rx);
        add_number(obj, "ry", r->ry);
        add_number(obj, "angle", r->angle);
        add_number(obj, "feather", r->feather);
    } else {
        add_number(obj, "feather", r->feather);
    }
    // These five are written even at zero; the five after them only when they differ from it.
    add_number(obj, "exposure", r->exposure);
    add_number(obj, "contrast", r->contrast);
    add_number(obj, "saturation", r->saturation);
    add_number(obj, "temperature", r->temperature);
    add_number(obj, "tint", r->tint);
    add_nonzero(obj, "highlights", r->highlights);
    add_nonzero(obj, "shadows", r->shadows);
    add_nonzero(obj, "clarity", r->clarity);
    add_nonzero(obj, "sharpness", r->sharpness);
    add_nonzero(obj, "noise", r->noise);
    if (!edit_hsl_is_identity(&r->hsl))
        hsl_to_json(obj, &r->hsl);
    // The range is left out while it spans 0 to 1. range_smooth is stored only together with a
    // narrower range.
    if (r->range_low != 0 || r->range_high != 1) {
        add_number(obj, "range_low", r->range_low);
        add_number(obj, "range_high", r->range_high);
        add_number(obj, "range_smooth", r->range_smooth);
    }
    // The flag itself has no member in the file: the reader sets it when it finds a "colour_range"
    // of three numbers.
    if (r->has_colour_range) {
        cJSON_AddItemToObject(obj, "colour_range", float_array(r->colour_range, 3));
        add_number(obj, "colour_amount", r->colour_amount);
    }
    if (kind == EDIT_REGION_BRUSH) {
        cJSON *dabs = cJSON_CreateArray();
        int n = cap(r->nb_dabs, EDIT_MAX_DABS);
        for (int i = 0; dabs && i < n; i++) {
            // Reads four floats in a row beginning at x, so the first four members of EDIT_DAB
            // must stay adjacent floats, in the order in which regions_from_json fills them from
            // f[0] to f[3].
            cJSON *d = float_array(&r->dabs[i].x, 4);
            if (!d) /* a failed dab ends the array */
                break;
            cJSON_AddItemToArray(dabs, d);
        }
        cJSON_AddItemToObject(obj, "dabs", dabs);
    }
    return obj;
}

// The index of an exact match, case included, or -1 for an unknown name and for anything but a
// string. The callers differ in what -1 means: a layer becomes a spot, a region is dropped.
static int find_name(const cJSON *v, const char *const *names, int n)
{
    if (!cJSON_IsString(v) || !v->valuestring)
        return -1;
    for (int i = 0; i < n; i++)
        if (strcmp(v->valuestring, names[i]) == 0)
            return i;
    return -1;
}

// Appends after the layers already counted. nb_layers must not be negative, which edit_read_json
// sees to before the call.
static void layers_from_json(const cJSON *arr, EDIT_PARAMS *e)
{
    const cJSON *v;
    cJSON_ArrayForEach(v, arr)
    {
        // Further layers in the file are ignored once the array is full.
        if (e->nb_layers >= EDIT_MAX_LAYERS)
            break;
        if (!cJSON_IsObject(v))
            continue;
        int kind = find_name(member(v, "kind"), layer_kinds, 4);
        EDIT_LAYER l;
        // The defaults depend on the kind, so it is settled first; the members that follow replace
        // only what the file states.
        edit_layer_defaults(&l, kind < 0 ? EDIT_LAYER_SPOT : kind);
        read_float(v, "x", &l.x);
        read_float(v, "y", &l.y);
        read_float(v, "source_x", &l.source_x);
        read_float(v, "source_y", &l.source_y);
        read_float(v, "radius", &l.radius);
        read_float(v, "feather", &l.feather);
        read_float(v, "opacity", &l.opacity);
        read_int(v, "enabled", &l.enabled);
        e->layers[e->nb_layers++] = l;
    }
}

static void regions_from_json(const cJSON *arr, EDIT_PARAMS *e)
{
    // Only float members may stand here, since the loop below writes through a float pointer at
    // the offset. The keys must match those of region_to_json.
    static const struct {
        const char *key;
        size_t offset;
    } floats[] = {
        {"x0", offsetof(EDIT_REGION, x0)},
        {"y0", offsetof(EDIT_REGION, y0)},
        {"x1", offsetof(EDIT_REGION, x1)},
        {"y1", offsetof(EDIT_REGION, y1)},
        {"rx", offsetof(EDIT_REGION, rx)},
        {"ry", offsetof(EDIT_REGION, ry)},
        {"angle", offsetof(EDIT_REGION, angle)},
        {"feather", offsetof(EDIT_REGION, feather)},
        {"exposure", offsetof(EDIT_REGION, exposure)},
        {"contrast", offsetof(EDIT_REGION, contrast)},
        {"saturation", offsetof(EDIT_REGION, saturation)},
        {"temperature", offsetof(EDIT_REGION, temperature)},
        {"tint", offsetof(EDIT_REGION, tint)},
        {"highlights", offsetof(EDIT_REGION, highlights)},
        {"shadows", offsetof(EDIT_REGION, shadows)},
        {"clarity", offsetof(EDIT_REGION, clarity)},
        {"sharpness", offsetof(EDIT_REGION, sharpness)},
        {"noise", offsetof(EDIT_REGION, noise)},
        {"range_low", offsetof(EDIT_REGION, range_low)},
        {"range_high", offsetof(EDIT_REGION, range_high)},
        {"range_smooth", offsetof(EDIT_REGION, range_smooth)},
        {"colour_amount", offsetof(EDIT_REGION, colour_amount)},
    };
    const cJSON *v;
    cJSON_ArrayForEach(v, arr)
    {
        if (e->nb_regions >= EDIT_MAX_REGIONS)
            break;
        if (!cJSON_IsObject(v))
            continue;
        int kind = find_name(member(v, "kind"), region_kinds, 6);
        // Skipped before its slot is touched: the name decides which shape members apply, so there
        // is nothing to fall back on.
        if (kind < 0)
            continue;
        // Filled in place. The slot is not part of the edit until nb_regions is raised at the end
        // of the loop.
        EDIT_REGION *r = &e->regions[e->nb_regions];
        edit_region_defaults(r, kind);
        read_int(v, "enabled", &r->enabled);
        read_int(v, "invert", &r->invert);
        for (const auto &f : floats)
            read_float(v, f.key, (float *)((char *)r + f.offset));
        hsl_from_json(v, &r->hsl);
        const cJSON *cr = member(v, "colour_range");
        // Taken only as a whole. With another length or an item that is not a number, the flag and
        // the colour stay as the defaults set them.
        if (cJSON_IsArray(cr) && count_items(cr) == 3) {
            bool numbers = true;
            const cJSON *c;
            cJSON_ArrayForEach(c, cr) numbers = numbers && cJSON_IsNumber(c);
            if (numbers) {
                r->has_colour_range = 1;
                read_floats(cr, r->colour_range, 3);
            }
        }
        const cJSON *dabs = member(v, "dabs");
        if (kind == EDIT_REGION_BRUSH && cJSON_IsArray(dabs)) {
            const cJSON *d;
            cJSON_ArrayForEach(d, dabs)
            {
                // A dab must have exactly four items, or it is skipped. An item among the four
                // that is not a number counts as 0.
                if (!cJSON_IsArray(d) || count_items(d) != 4)
                    continue;
                float f[4] = {0, 0, 0, 0};
                read_floats(d, f, 4);
                EDIT_DAB dab = {f[0], f[1], f[2], f[3]};
                // When the region takes no more dabs, the rest are dropped and the region is kept
                // with those it has.
                if (edit_region_add_dab(r, &dab) != 0)
                    break;
            }
        }
        e->nb_regions++;
    }
}

/* ---- the edit ---- */

static void edit_fill_json(cJSON *obj, const EDIT_PARAMS *e)
{
    // Writes the edit sparsely: what is neutral gets no member. The keys and types must agree with
    // edit_read_json, so a new field needs an entry in both, and a field missing there is written
    // but not read back.
    add_nonzero(obj, "temperature", e->temperature);
    add_nonzero(obj, "tint", e->tint);
    add_nonzero(obj, "saturation", e->saturation);
    add_nonzero(obj, "exposure", e->exposure);
    add_nonzero(obj, "black_point", e->black_point);
    add_nonzero(obj, "fill_light", e->fill_light);
    add_nonzero(obj, "highlight_recovery", e->highlight_recovery);
    add_nonzero(obj, "shadow_darken", e->shadow_darken);
    add_nonzero(obj, "highlight_boost", e->highlight_boost);
    add_nonzero(obj, "whites", e->whites);
    add_array_if_any(obj, "toneeq", e->toneeq, 9);
    add_array_if_any(obj, "wavelet_gain", e->wavelet_gain, 6);
    add_array_if_any(obj, "wavelet_denoise", e->wavelet_denoise, 6);
    add_nonzero(obj, "stretch_gradient", e->stretch_gradient);
    add_nonzero(obj, "stretch_amount", e->stretch_amount);
    add_array_if_any(obj, "stretch_black", e->stretch_black, 3);
    add_int_nonzero(obj, "highlight_mode", e->highlight_mode);
    add_int_nonzero(obj, "tone_mapper", e->tone_mapper);
    add_nonzero(obj, "tone_contrast", e->tone_contrast);
    add_nonzero(obj, "tone_white", e->tone_white);
    add_nonzero(obj, "tone_black", e->tone_black);
    add_nonzero(obj, "contrast", e->contrast);
    add_nonzero(obj, "sharpen_amount", e->sharpen_amount);
    add_nonzero(obj, "sharpen_radius", e->sharpen_radius);
    add_nonzero(obj, "sharpen_threshold", e->sharpen_threshold);
    add_nonzero(obj, "clarity", e->clarity);
    add_nonzero(obj, "vibrance", e->vibrance);
    if (!edit_hsl_is_identity(&e->hsl))
        hsl_to_json(obj, &e->hsl);
    add_nonzero(obj, "smooth_amount", e->smooth_amount);
    add_nonzero(obj, "smooth_radius", e->smooth_radius);
    add_nonzero(obj, "noise_luminance", e->noise_luminance);
    add_text_if_any(obj, "denoise_model", e->denoise_model);
    add_nonzero(obj, "denoise_keep", e->denoise_keep);
    add_nonzero(obj, "noise_chroma", e->noise_chroma);
    add_nonzero(obj, "noise_impulse", e->noise_impulse);
    add_nonzero(obj, "noise_banding", e->noise_banding);
    add_nonzero(obj, "distortion", e->distortion);
    add_nonzero(obj, "vignetting", e->vignetting);
    add_nonzero(obj, "ca_red", e->ca_red);
    add_nonzero(obj, "ca_blue", e->ca_blue);
    add_nonzero(obj, "defringe_purple", e->defringe_purple);
    add_nonzero(obj, "defringe_green", e->defringe_green);
    add_nonzero(obj, "defringe_core", e->defringe_core);
    add_int_nonzero(obj, "lens_auto", e->lens_auto);
    add_int_nonzero(obj, "auto_mode", e->auto_mode);
    add_int_nonzero(obj, "auto_pending", e->auto_pending);
    add_text_if_any(obj, "dcp_profile", e->dcp_profile);
    add_int_nonzero(obj, "dcp_no_look", e->dcp_no_look);
    add_int_nonzero(obj, "dcp_tone_curve", e->dcp_tone_curve);
    add_int_nonzero(obj, "rotation", e->rotation);
    add_int_nonzero(obj, "flip_horizontal", e->flip_horizontal);
    add_int_nonzero(obj, "flip_vertical", e->flip_vertical);
    add_nonzero(obj, "straighten", e->straighten);
    add_nonzero(obj, "perspective_vertical", e->perspective_vertical);
    add_nonzero(obj, "perspective_horizontal", e->perspective_horizontal);
    // A crop without width or height is no crop and leaves no member. Otherwise all four numbers
    // are stored, zeros included, as one rectangle.
    if (e->crop.w > 0 && e->crop.h > 0) {
        cJSON *crop = cJSON_CreateObject();
        if (crop) {
            add_number(crop, "x", e->crop.x);
            add_number(crop, "y", e->crop.y);
            add_number(crop, "w", e->crop.w);
            add_number(crop, "h", e->crop.h);
            cJSON_AddItemToObject(obj, "crop", crop);
        }
    }
    if (!edit_balance_is_identity(e)) {
        cJSON *bal = cJSON_CreateObject();
        if (bal) {
            add_array_if_any(bal, "warm", e->balance.warm, 3);
            add_array_if_any(bal, "tint", e->balance.tint, 3);
            cJSON_AddItemToObject(obj, "balance", bal);
        }
    }
    add_array_if_any(obj, "grade_lum", e->grade_lum, 4);
    add_nonzero(obj, "grade_warm", e->grade_warm);
    add_nonzero(obj, "grade_tint", e->grade_tint);
    add_nonzero(obj, "grade_balance", e->grade_balance);
    add_nonzero(obj, "grade_blend", e->grade_blend);
    add_array_if_any(obj, "mixer", e->mixer, 6);
    // The lens object is also written when only a profile name is set, so the name survives with
    // neutral coefficients.
    if (!edit_lens_is_identity(&e->lens) || e->lens_profile_name[0]) {
        cJSON *lens = cJSON_CreateObject();
        if (lens) {
            // The neutral coefficients here are not all zero, so the test for zeros used elsewhere
            // would always write them. They are compared with the neutral arrays instead: a
            // distortion of {1, 0, 0, 0, 0} is left out, {1, 0.01, 0, 0, 0} is written in full.
            const float d_id[5] = {1, 0, 0, 0, 0}, t_id[6] = {1, 1, 0, 0, 0, 0};
            if (!std::equal(e->lens.distortion, e->lens.distortion + 5, d_id))
                cJSON_AddItemToObject(lens, "distortion", float_array(e->lens.distortion, 5));
            if (!std::equal(e->lens.tca, e->lens.tca + 6, t_id))
                cJSON_AddItemToObject(lens, "tca", float_array(e->lens.tca, 6));
            add_array_if_any(lens, "vignetting", e->lens.vignetting, 3);
            if (strnlen(e->lens_profile_name, sizeof(e->lens_profile_name)) > 0)
                cJSON_AddItemToObject(lens, "profile", string_of(e->lens_profile_name));
            cJSON_AddItemToObject(obj, "lens", lens);
        }
    }
    add_array(obj, "plugins", e->plugins, e->nb_plugins, EDIT_MAX_PLUGINS, sidecar_plugin_to_json);
    add_array(obj, "layers", e->layers, e->nb_layers, EDIT_MAX_LAYERS, layer_to_json);
    add_array(obj, "regions", e->regions, e->nb_regions, EDIT_MAX_REGIONS, region_to_json);
    bool any_levels = false, any_curves = false;
    // A first pass over the four channels, so that no empty "levels" or "curves" object is
    // written.
    for (int c = 0; c < 4; c++) {
        any_levels = any_levels || !edit_levels_is_identity(&e->levels[c]);
        any_curves = any_curves || e->curves[c].count != 0;
    }
    if (any_levels) {
        cJSON *lv = cJSON_CreateObject();
        for (int c = 0; lv && c < 4; c++) {
            const EDIT_LEVELS &l = e->levels[c];
            // Channels are stored by name, so a neutral one can be left out without moving the
            // others: with only green changed, the object holds "green" alone.
            if (edit_levels_is_identity(&l))
                continue;
            cJSON *o = cJSON_CreateObject();
            if (!o)
                continue;
            add_number(o, "in_black", l.in_black);
            add_number(o, "in_white_cut", l.in_white_cut);
            add_number(o, "midtones", l.midtones);
            add_number(o, "out_black", l.out_black);
            add_number(o, "out_white_cut", l.out_white_cut);
            cJSON_AddItemToObject(lv, channel_names[c], o);
        }
        cJSON_AddItemToObject(obj, "levels", lv);
    }
    if (any_curves) {
        cJSON *cv = cJSON_CreateObject();
        for (int c = 0; cv && c < 4; c++) {
            const EDIT_CURVE &k = e->curves[c];
            if (k.count == 0)
                continue;
            cJSON *arr = cJSON_CreateArray();
            int np = cap(k.count, EDIT_CURVE_POINTS);
            for (int i = 0; arr && i < np; i++) {
                // Each point is stored as a pair [x, y], in the order of the curve.
                const float pt[2] = {k.x[i], k.y[i]};
                cJSON *p = float_array(pt, 2);
                if (!p)
                    break;
                cJSON_AddItemToArray(arr, p);
            }
            cJSON_AddItemToObject(cv, channel_names[c], arr);
        }
        cJSON_AddItemToObject(obj, "curves", cv);
    }
}

static void edit_read_json(const cJSON *j, EDIT_PARAMS *e)
{
    // Drives the reading of all plain members. count picks the array reader and is_int the integer
    // one, and the loop casts the offset to match, so an entry with the wrong type would write
    // through the wrong pointer. Texts and nested objects are read after the loop.
    static const struct {
        const char *key;
        size_t offset;
        int count; /* 0: a single number; otherwise a fixed array */
        bool is_int;
    } fields[] = {
        {"temperature", offsetof(EDIT_PARAMS, temperature), 0, false},
        {"tint", offsetof(EDIT_PARAMS, tint), 0, false},
        {"saturation", offsetof(EDIT_PARAMS, saturation), 0, false},
        {"exposure", offsetof(EDIT_PARAMS, exposure), 0, false},
        {"black_point", offsetof(EDIT_PARAMS, black_point), 0, false},
        {"fill_light", offsetof(EDIT_PARAMS, fill_light), 0, false},
        {"highlight_recovery", offsetof(EDIT_PARAMS, highlight_recovery), 0, false},
        {"shadow_darken", offsetof(EDIT_PARAMS, shadow_darken), 0, false},
        {"highlight_boost", offsetof(EDIT_PARAMS, highlight_boost), 0, false},
        {"whites", offsetof(EDIT_PARAMS, whites), 0, false},
        {"toneeq", offsetof(EDIT_PARAMS, toneeq), 9, false},
        {"wavelet_gain", offsetof(EDIT_PARAMS, wavelet_gain), 6, false},
        {"wavelet_denoise", offsetof(EDIT_PARAMS, wavelet_denoise), 6, false},
        {"stretch_gradient", offsetof(EDIT_PARAMS, stretch_gradient), 0, false},
        {"stretch_amount", offsetof(EDIT_PARAMS, stretch_amount), 0, false},
        {"stretch_black", offsetof(EDIT_PARAMS, stretch_black), 3, false},
        {"highlight_mode", offsetof(EDIT_PARAMS, highlight_mode), 0, true},
        {"tone_mapper", offsetof(EDIT_PARAMS, tone_mapper), 0, true},
        {"tone_contrast", offsetof(EDIT_PARAMS, tone_contrast), 0, false},
        {"tone_white", offsetof(EDIT_PARAMS, tone_white), 0, false},
        {"tone_black", offsetof(EDIT_PARAMS, tone_black), 0, false},
        {"contrast", offsetof(EDIT_PARAMS, contrast), 0, false},
        {"sharpen_amount", offsetof(EDIT_PARAMS, sharpen_amount), 0, false},
        {"sharpen_radius", offsetof(EDIT_PARAMS, sharpen_radius), 0, false},
        {"sharpen_threshold", offsetof(EDIT_PARAMS, sharpen_threshold), 0, false},
        {"clarity", offsetof(EDIT_PARAMS, clarity), 0, false},
        {"vibrance", offsetof(EDIT_PARAMS, vibrance), 0, false},
        {"smooth_amount", offsetof(EDIT_PARAMS, smooth_amount), 0, false},
        {"smooth_radius", offsetof(EDIT_PARAMS, smooth_radius), 0, false},
        {"noise_luminance", offsetof(EDIT_PARAMS, noise_luminance), 0, false},
        {"denoise_keep", offsetof(EDIT_PARAMS, denoise_keep), 0, false},
        {"noise_chroma", offsetof(EDIT_PARAMS, noise_chroma), 0, false},
        {"noise_impulse", offsetof(EDIT_PARAMS, noise_impulse), 0, false},
        {"noise_banding", offsetof(EDIT_PARAMS, noise_banding), 0, false},
        {"distortion", offsetof(EDIT_PARAMS, distortion), 0, false},
        {"vignetting", offsetof(EDIT_PARAMS, vignetting), 0, false},
        {"ca_red", offsetof(EDIT_PARAMS, ca_red), 0, false},
        {"ca_blue", offsetof(EDIT_PARAMS, ca_blue), 0, false},
        {"defringe_purple", offsetof(EDIT_PARAMS, defringe_purple), 0, false},
        {"defringe_green", offsetof(EDIT_PARAMS, defringe_green), 0, false},
        {"defringe_core", offsetof(EDIT_PARAMS, defringe_core), 0, false},
        {"lens_auto", offsetof(EDIT_PARAMS, lens_auto), 0, true},
        {"auto_mode", offsetof(EDIT_PARAMS, auto_mode), 0, true},
        {"auto_pending", offsetof(EDIT_PARAMS, auto_pending), 0, true},
        {"dcp_no_look", offsetof(EDIT_PARAMS, dcp_no_look), 0, true},
        {"dcp_tone_curve", offsetof(EDIT_PARAMS, dcp_tone_curve), 0, true},
        {"rotation", offsetof(EDIT_PARAMS, rotation), 0, true},
        {"flip_horizontal", offsetof(EDIT_PARAMS, flip_horizontal), 0, true},
        {"flip_vertical", offsetof(EDIT_PARAMS, flip_vertical), 0, true},
        {"straighten", offsetof(EDIT_PARAMS, straighten), 0, false},
        {"perspective_vertical", offsetof(EDIT_PARAMS, perspective_vertical), 0, false},
        {"perspective_horizontal", offsetof(EDIT_PARAMS, perspective_horizontal), 0, false},
        {"grade_lum", offsetof(EDIT_PARAMS, grade_lum), 4, false},
        {"grade_warm", offsetof(EDIT_PARAMS, grade_warm), 0, false},
        {"grade_tint", offsetof(EDIT_PARAMS, grade_tint), 0, false},
        {"grade_balance", offsetof(EDIT_PARAMS, grade_balance), 0, false},
        {"grade_blend", offsetof(EDIT_PARAMS, grade_blend), 0, false},
        {"mixer", offsetof(EDIT_PARAMS, mixer), 6, false},
    };
    char *base = (char *)e;
    for (const auto &f : fields) {
        // An array is tested for first and is taken as floats whatever is_int says.
        if (f.count)
            read_floats(member(j, f.key), (float *)(base + f.offset), f.count);
        else if (f.is_int)
            read_int(j, f.key, (int *)(base + f.offset));
        else
            read_float(j, f.key, (float *)(base + f.offset));
    }
    hsl_from_json(j, &e->hsl);
    read_text(member(j, "denoise_model"), e->denoise_model, sizeof(e->denoise_model));
    read_text(member(j, "dcp_profile"), e->dcp_profile, sizeof(e->dcp_profile));

    const cJSON *crop = member(j, "crop");
    // Each number is taken by itself, so a crop with members missing keeps the earlier values
    // there; read_edit_member clamps the result afterwards.
    if (cJSON_IsObject(crop)) {
        read_float(crop, "x", &e->crop.x);
        read_float(crop, "y", &e->crop.y);
        read_float(crop, "w", &e->crop.w);
        read_float(crop, "h", &e->crop.h);
    }
    const cJSON *bal = member(j, "balance");
    if (cJSON_IsObject(bal)) {
        read_floats(member(bal, "warm"), e->balance.warm, 3);
        read_floats(member(bal, "tint"), e->balance.tint, 3);
    }
    const cJSON *lens = member(j, "lens");
    if (cJSON_IsObject(lens)) {
        // The lens is made neutral first, because the writer leaves out neutral parts: an object
        // with only "profile" gives neutral coefficients and that name.
        edit_lens_defaults(&e->lens);
        read_floats(member(lens, "distortion"), e->lens.distortion, 5);
        read_floats(member(lens, "tca"), e->lens.tca, 6);
        read_floats(member(lens, "vignetting"), e->lens.vignetting, 3);
        read_text(member(lens, "profile"), e->lens_profile_name, sizeof(e->lens_profile_name));
    }
    const cJSON *plugins = member(j, "plugins");
    if (cJSON_IsArray(plugins)) {
        // The count is used as an index below, so a negative one is brought to 0 first. The counts
        // of layers and regions are treated the same way.
        if (e->nb_plugins < 0)
            e->nb_plugins = 0;
        const cJSON *v;
        cJSON_ArrayForEach(v, plugins)
        {
            if (e->nb_plugins >= EDIT_MAX_PLUGINS)
                break;
            // Read into a scratch value, so an element that is refused takes no slot and the
            // accepted ones stand side by side.
            EDIT_PLUGIN scratch;
            if (sidecar_plugin_from_json(v, &scratch) == 0)
                e->plugins[e->nb_plugins++] = scratch;
        }
    }
    if (e->nb_layers < 0)
        e->nb_layers = 0;
    if (e->nb_regions < 0)
        e->nb_regions = 0;
    const cJSON *layers = member(j, "layers");
    if (cJSON_IsArray(layers))
        layers_from_json(layers, e);
    const cJSON *regions = member(j, "regions");
    if (cJSON_IsArray(regions))
        regions_from_json(regions, e);
    const cJSON *levels = member(j, "levels");
    if (cJSON_IsObject(levels)) {
        for (int c = 0; c < 4; c++) {
            const cJSON *o = member(levels, channel_names[c]);
            if (!cJSON_IsObject(o))
                continue;
            // Values that a channel does not state stay as they were before the read.
            EDIT_LEVELS &l = e->levels[c];
            read_float(o, "in_black", &l.in_black);
            read_float(o, "in_white_cut", &l.in_white_cut);
            read_float(o, "midtones", &l.midtones);
            read_float(o, "out_black", &l.out_black);
            read_float(o, "out_white_cut", &l.out_white_cut);
        }
    }
    const cJSON *curves = member(j, "curves");
    if (cJSON_IsObject(curves)) {
        for (int c = 0; c < 4; c++) {
            EDIT_CURVE &k = e->curves[c];
            // The mere presence of "curves" clears all four channels, so a channel it does not
            // name ends with no points. Without that object the curves are left alone.
            memset(&k, 0, sizeof(k));
            const cJSON *arr = member(curves, channel_names[c]);
            if (!cJSON_IsArray(arr))
                continue;
            const cJSON *p;
            cJSON_ArrayForEach(p, arr)
            {
                if (k.count >= EDIT_CURVE_POINTS)
                    break;
                if (!cJSON_IsArray(p))
                    continue;
                // The first two items are the point; more are ignored. An empty array or a single
                // number gives a null y, which fails the test below, and the point is skipped.
                const cJSON *x = p->child, *y = x ? x->next : nullptr;
                if (!cJSON_IsNumber(x) || !cJSON_IsNumber(y))
                    continue;
                // Points are appended in the order of the file; nothing is sorted here.
                k.x[k.count] = to_float(x->valuedouble);
                k.y[k.count] = to_float(y->valuedouble);
                k.count++;
            }
        }
    }
}

/* ---- texts ---- */

int sidecar_schema_version(void)
{
    return SIDECAR_VERSION;
}

// The texts are constants that the caller must not free. Codes it does not know get the last one.
const char *sidecar_strerror(int code)
{
    switch (code) {
    case SIDECAR_OK:
        return "no error";
    case SIDECAR_EARG:
        return "bad argument";
    case SIDECAR_ENOENT:
        return "there is no sidecar for this file";
    case SIDECAR_EIO:
        return "the sidecar could not be read or written";
    case SIDECAR_EFORMAT:
        return "the sidecar is not in the expected format";
    case SIDECAR_ENEWER:
        return "the sidecar was written by a newer version of this program";
    case SIDECAR_ENOMEM:
        return "out of memory";
    default:
        return "unknown error";
    }
}

/* ---- metadata ---- */

namespace {

// Ties a JSON key to a text field of METADATA. The size bounds both directions: how far the writer
// looks for the terminator and how much the reader copies.
struct MetaText {
    const char *key;
    size_t offset, size;
};

// The field's own name becomes the JSON key, so renaming one of these fields in METADATA changes
// the file format. The sizeof looks only at the type; the null pointer is not followed.
#define MT(f) {#f, offsetof(METADATA, f), sizeof(((METADATA *)0)->f)}
const MetaText meta_texts[] = {MT(title), MT(caption),  MT(artist), MT(copyright),
                               MT(location), MT(city), MT(state),  MT(country)};
#undef MT

cJSON *metadata_to_json(const METADATA *m)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    for (const MetaText &t : meta_texts) {
        const char *text = (const char *)m + t.offset;
        size_t n = strnlen(text, t.size);
        if (n == 0)
            continue;
        // The field may be full and without a terminator, and its size is known only at run time,
        // so string_of cannot serve here. cJSON_CreateString makes its own copy, after which this
        // one is freed.
        char *copy = strndup(text, n);
        if (copy)
            cJSON_AddItemToObject(obj, t.key, cJSON_CreateString(copy));
        free(copy);
    }
    char iso[32];
    // A time of 0 means there is none. The camera's time is stored only beside a capture time, and
    // metadata_from_json reads it under the same condition.
    if (m->captured != 0 && metadata_time_to_iso(m->captured, iso, sizeof(iso)) == 0) {
        cJSON_AddItemToObject(obj, "captured", cJSON_CreateString(iso));
        // The buffer can be used again, because cJSON has already copied the first time out of it.
        if (m->captured_camera != 0 && metadata_time_to_iso(m->captured_camera, iso, sizeof(iso)) == 0)
            cJSON_AddItemToObject(obj, "captured_camera", cJSON_CreateString(iso));
    }
    int n = m->keyword_count < 0 ? 0 : m->keyword_count > METADATA_MAX_KEYWORDS ? METADATA_MAX_KEYWORDS : m->keyword_count;
    if (n > 0) {
        cJSON *arr = cJSON_CreateArray();
        for (int i = 0; arr && i < n; i++)
            cJSON_AddItemToArray(arr, string_of(m->keywords[i]));
        cJSON_AddItemToObject(obj, "keywords", arr);
    }
    return obj;
}

// False for anything but a string that metadata_time_from_iso accepts. Only the first 31 bytes are
// looked at.
bool read_time(const cJSON *v, int64_t *out)
{
    if (!cJSON_IsString(v) || !v->valuestring)
        return false;
    char text[32];
    read_text(v, text, sizeof(text));
    return metadata_time_from_iso(text, out) == 0;
}

void metadata_from_json(const cJSON *obj, METADATA *m)
{
    if (!cJSON_IsObject(obj))
        return;
    for (const MetaText &t : meta_texts)
        read_text(member(obj, t.key), (char *)m + t.offset, t.size);
    // Both times go through locals, so a time that cannot be read leaves the field in m as it was.
    int64_t captured;
    if (read_time(member(obj, "captured"), &captured)) {
        m->captured = captured;
        int64_t camera;
        if (read_time(member(obj, "captured_camera"), &camera))
            m->captured_camera = camera;
    }
    const cJSON *kw = member(obj, "keywords");
    if (cJSON_IsArray(kw)) {
        const cJSON *k;
        cJSON_ArrayForEach(k, kw)
        {
            // Items that are not strings are skipped. Keywords are added one by one, and one that
            // is not taken does not stop the rest.
            if (cJSON_IsString(k) && k->valuestring)
                metadata_add_keyword(m, k->valuestring);
        }
    }
}

/* The watcher may be called from any writing thread. */
std::atomic<SIDECAR_WATCHER> watcher_fn{nullptr};
std::atomic<void *> watcher_user{nullptr};

// Called after a sidecar was written or removed, on the thread that did it. The watcher therefore
// runs inside the save and delays it for as long as it takes.
void notify(const char *photo)
{
    // Loaded once, so the test and the call see the same function even if another thread clears
    // the watcher in between.
    SIDECAR_WATCHER fn = watcher_fn.load();
    if (fn)
        fn(photo, watcher_user.load());
}

} // namespace

/* ---- texts ---- */

/* A new object holding the format version and the edit, or null. */
static cJSON *root_with_edit(const EDIT_PARAMS *e)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *edit = cJSON_CreateObject();
    // Any of the three can fail for want of memory. cJSON_Delete takes null, so both trees are
    // given back without asking which one exists.
    if (!root || !edit || !cJSON_AddNumberToObject(root, SIDECAR_KEY, SIDECAR_VERSION)) {
        cJSON_Delete(root);
        cJSON_Delete(edit);
        return nullptr;
    }
    // The edit is written as it stands, without a clamp; the capped counts in the writer are what
    // keeps it within the arrays.
    edit_fill_json(edit, e);
    cJSON_AddItemToObject(root, "edit", edit);
    return root;
}

/* The tree as formatted text. cJSON copies a string's bytes as they are, so a
   text that is not UTF-8 (pasted, or from an older file) would make a file
   no JSON reader accepts: each bad sequence is written as U+FFFD. */
static char *print_json(const cJSON *root)
{
    char *text = cJSON_Print(root);
    if (!text || orv_str_utf8_valid(text, strlen(text)))
        return text;
    char *mended = orv_str_utf8_mended(text);
    free(text);
    return mended;
}

// The text belongs to the caller, who releases it with free. Null means no edit was given or
// memory ran out.
char *sidecar_to_json(const EDIT_PARAMS *e)
{
    if (!e)
        return nullptr;
    cJSON *root = root_with_edit(e);
    if (!root)
        return nullptr;
    char *text = print_json(root);
    cJSON_Delete(root);
    return text;
}

char *sidecar_to_json_all(const EDIT_PARAMS *e, const METADATA *m)
{
    if (!e)
        return nullptr;
    cJSON *root = root_with_edit(e);
    if (!root)
        return nullptr;
    if (m && !metadata_is_empty(m)) {
        cJSON *meta = metadata_to_json(m);
        // Fails as a whole when the metadata cannot be built: a text without it would look
        // complete, and writing it would drop what was stored.
        if (!meta) {
            cJSON_Delete(root);
            return nullptr;
        }
        cJSON_AddItemToObject(root, "metadata", meta);
    }
    char *text = print_json(root);
    cJSON_Delete(root);
    return text;
}

/* The format version of a parsed sidecar: 0 when it is one this build reads,
   else the code that refuses it. */
static int check_version(const cJSON *root)
{
    const cJSON *v = member(root, SIDECAR_KEY);
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(v))
        return SIDECAR_EFORMAT;
    // The fraction is cut, so 1.9 counts as version 1. Only a higher number than SIDECAR_VERSION
    // is refused; lower ones are read.
    int version = to_int(v->valuedouble);
    if (version > SIDECAR_VERSION) {
        orv_log(LOG_ERR, "sidecar is version %d, this build knows %d", version, SIDECAR_VERSION);
        return SIDECAR_ENEWER;
    }
    return SIDECAR_OK;
}

/* Reads the "edit" member of an object into a neutral edit and clamps it. */
static void read_edit_member(const cJSON *obj, EDIT_PARAMS *e)
{
    // The defaults come first because the file holds only what differs from them. The clamp comes
    // last and runs even without an "edit" member, so callers get values within range.
    edit_params_defaults(e);
    const cJSON *edit = member(obj, "edit");
    if (cJSON_IsObject(edit))
        edit_read_json(edit, e);
    edit_params_clamp(e);
}

// Either output may be null, but not both. Once the arguments pass, both are set to their defaults
// before the text is parsed, so a text that is refused leaves a neutral edit and empty metadata.
int sidecar_from_json_all(const char *text, EDIT_PARAMS *e, METADATA *m)
{
    if (!text || (!e && !m))
        return SIDECAR_EARG;
    if (e)
        edit_params_defaults(e);
    if (m)
        metadata_defaults(m);
    cJSON *root = cJSON_Parse(text);
    if (!root)
        return SIDECAR_EFORMAT;
    // The version is judged before anything is taken out of the tree, so nothing from a newer
    // format gets into the outputs.
    int code = check_version(root);
    if (code == SIDECAR_OK) {
        if (m)
            metadata_from_json(member(root, "metadata"), m);
        if (e)
            read_edit_member(root, e);
    }
    cJSON_Delete(root);
    return code;
}

int sidecar_from_json(const char *text, EDIT_PARAMS *e)
{
    if (!text || !e)
        return SIDECAR_EARG;
    return sidecar_from_json_all(text, e, nullptr);
}

/* ---- files ---- */

int sidecar_path(const char *photo, char *buf, size_t size)
{
    // The suffix goes behind the whole name, so "a.jpg" has "a.jpg.vrel" and "a.png" beside it has
    // its own sidecar.
    if (!photo || !buf || size == 0)
        return SIDECAR_EARG;
    int n = snprintf(buf, size, "%s.vrel", photo);
    // snprintf returns the length it wanted. A path that was cut is refused, since it would name
    // another file: with size 16, 15 characters fit and 16 do not.
    return n < 0 || (size_t)n >= size ? SIDECAR_EARG : SIDECAR_OK;
}

// A path too long to build also counts as no sidecar.
int sidecar_exists(const char *photo)
{
    char path[SIDECAR_PATH_SIZE];
    if (sidecar_path(photo, path, sizeof(path)) != 0)
        return 0;
    return access(path, F_OK) == 0;
}

void sidecar_set_watcher(SIDECAR_WATCHER watcher, void *user)
{
    // The user pointer is stored first, so a thread that finds the new function also finds the
    // pointer that came with it.
    watcher_user.store(user);
    watcher_fn.store(watcher);
}

/* Reads and parses the sidecar; the tree, or null with the code. */
static cJSON *load_root(const char *photo, int *code_out)
{
    int dummy;
    // Gives callers that pass no code a place to write to, so the steps below can set it without a
    // test.
    int &code = code_out ? *code_out : dummy;
    char path[SIDECAR_PATH_SIZE];
    if (sidecar_path(photo, path, sizeof(path)) != 0) {
        code = SIDECAR_EARG;
        return nullptr;
    }
    // A missing file gets its own code, because callers take it as the normal start of a new
    // sidecar, while one that is there but cannot be read must not be replaced.
    if (access(path, F_OK) != 0) {
        code = SIDECAR_ENOENT;
        return nullptr;
    }
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, SIDECAR_MAX_BYTES, &data, &len)) {
        code = SIDECAR_EIO;
        return nullptr;
    }
    cJSON *root = cJSON_ParseWithLength((const char *)data, len);
    free(data);
    if (!root) {
        code = SIDECAR_EFORMAT;
        return nullptr;
    }
    code = SIDECAR_OK;
    return root;
}

/* load_root for a change: a file that is not a sidecar this build can read
   is refused, so that the change never replaces what it cannot keep. */
static cJSON *load_root_for_change(const char *photo, int *code)
{
    // Unlike in load_root, code must not be null here, as the result of the version test is stored
    // through it.
    cJSON *root = load_root(photo, code);
    if (root) {
        *code = check_version(root);
        if (*code != SIDECAR_OK) {
            cJSON_Delete(root);
            return nullptr;
        }
    }
    return root;
}

static int write_text(const char *photo, const char *text)
{
    char path[SIDECAR_PATH_SIZE];
    if (sidecar_path(photo, path, sizeof(path)) != 0)
        return SIDECAR_EARG;
    // Whatever is written must be readable again: a file over the read limit
    // would open unedited and refuse every later save.
    size_t len = strlen(text);
    // A text of exactly the limit is still written.
    if (len > SIDECAR_MAX_BYTES) {
        orv_log(LOG_ERR, "%s: the sidecar would be %zu bytes, over the %d-byte limit; not written", path, len,
                SIDECAR_MAX_BYTES);
        return SIDECAR_EIO;
    }
    if (!orv_file_write_atomic(path, text, len, 0644)) {
        orv_log(LOG_ERR, "cannot write %s", path);
        return SIDECAR_EIO;
    }
    // Reached only after the file is in place, so a watcher that reads the sidecar finds the new
    // content.
    notify(photo);
    return SIDECAR_OK;
}

// The root stays with the caller, who deletes it whether or not the save worked.
static int save_root(const char *photo, const cJSON *root)
{
    char *text = print_json(root);
    if (!text)
        return SIDECAR_ENOMEM;
    int code = write_text(photo, text);
    free(text);
    return code;
}

/* A fresh sidecar tree holding the version and the neutral edit. */
static cJSON *fresh_root(void)
{
    static const EDIT_PARAMS neutral{};
    return root_with_edit(&neutral);
}

// Reads the main edit, the metadata or both. Once the arguments pass, the outputs hold their
// defaults whatever the later outcome, and sidecar_write_all counts on that for a photo without a
// sidecar.
int sidecar_read_all(const char *photo, EDIT_PARAMS *e, METADATA *m)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || (!e && !m) || sidecar_path(photo, path, sizeof(path)) != 0)
        return SIDECAR_EARG;
    if (e)
        edit_params_defaults(e);
    if (m)
        metadata_defaults(m);
    // Having no sidecar is usual, so this code is returned without a log entry.
    if (access(path, F_OK) != 0)
        return SIDECAR_ENOENT;
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!orv_file_read_bounded(path, SIDECAR_MAX_BYTES, &data, &len)) {
        orv_log(LOG_ERR, "cannot read %s", path);
        return SIDECAR_EIO;
    }
    int code = sidecar_from_json_all((const char *)data, e, m);
    free(data);
    // Only the log line folds the other codes into the format message; the caller gets the code as
    // it was.
    if (code != SIDECAR_OK)
        orv_log(LOG_ERR, "%s: %s", path, sidecar_strerror(code == SIDECAR_ENEWER ? SIDECAR_ENEWER : SIDECAR_EFORMAT));
    return code;
}

int sidecar_read(const char *photo, EDIT_PARAMS *e)
{
    if (!e)
        return SIDECAR_EARG;
    return sidecar_read_all(photo, e, nullptr);
}

/* Takes an array member out of the root; an empty or wrong-typed one is dropped. */
static cJSON *detach_list(cJSON *root, const char *key)
{
    // What comes back no longer belongs to the root: the caller must attach it elsewhere or delete
    // it.
    cJSON *v = cJSON_DetachItemFromObjectCaseSensitive(root, key);
    if (v && (!cJSON_IsArray(v) || !v->child)) {
        cJSON_Delete(v);
        v = nullptr;
    }
    return v;
}

// Writes the main edit and keeps the copies and snapshots of the file. A null m means the metadata
// on disk is to stay: it is read first and written back. A sidecar that would hold nothing is
// removed instead.
int sidecar_write_all(const char *photo, const EDIT_PARAMS *e, const METADATA *m)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || !e || sidecar_path(photo, path, sizeof(path)) != 0)
        return SIDECAR_EARG;
    METADATA stored;
    if (!m) {
        // For a missing file, stored holds the defaults that sidecar_read_all has set, so m is
        // valid in both cases that go on.
        int code = sidecar_read_all(photo, nullptr, &stored);
        if (code != SIDECAR_OK && code != SIDECAR_ENOENT)
            return code; /* what the user typed there would be lost */
        m = &stored;
    }
    int code;
    cJSON *versions = nullptr, *snapshots = nullptr;
    // Opened a second time for the lists. A file that is damaged or from a newer version stops the
    // write here with its code.
    cJSON *old = load_root_for_change(photo, &code);
    if (!old && code != SIDECAR_ENOENT)
        return code;
    bool exists = old != nullptr;
    if (old) {
        // The lists are cut out of the old tree before it is deleted, so they outlive it. The old
        // edit and metadata go with the tree.
        versions = detach_list(old, "versions");
        snapshots = detach_list(old, "snapshots");
        cJSON_Delete(old);
    }
    // Nothing differs from a photo without a sidecar. An existing file is deleted; with none
    // there, nothing is written and the watcher is not called.
    if (!versions && !snapshots && edit_params_is_default(e) && metadata_is_empty(m))
        return exists ? sidecar_remove(photo) : SIDECAR_OK;

    char *text = sidecar_to_json_all(e, m);
    if (!text) {
        cJSON_Delete(versions);
        cJSON_Delete(snapshots);
        return SIDECAR_ENOMEM;
    }
    // Without lists the text is final and is written directly.
    if (!versions && !snapshots) {
        code = write_text(photo, text);
        free(text);
        return code;
    }
    // The text is parsed again so that the lists can be hung into its tree. From then on the root
    // owns them, and its deletion frees them as well.
    cJSON *root = cJSON_Parse(text);
    free(text);
    if (!root) {
        cJSON_Delete(versions);
        cJSON_Delete(snapshots);
        return SIDECAR_ENOMEM;
    }
    if (versions)
        cJSON_AddItemToObject(root, "versions", versions);
    if (snapshots)
        cJSON_AddItemToObject(root, "snapshots", snapshots);
    code = save_root(photo, root);
    cJSON_Delete(root);
    return code;
}

// Stored metadata, copies and snapshots are kept, because the null makes sidecar_write_all read
// the metadata back.
int sidecar_write(const char *photo, const EDIT_PARAMS *e)
{
    return sidecar_write_all(photo, e, nullptr);
}

// Deletes the whole file, with its metadata, copies and snapshots. The watcher is told only when
// the deletion worked.
int sidecar_remove(const char *photo)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || sidecar_path(photo, path, sizeof(path)) != 0)
        return SIDECAR_EARG;
    if (access(path, F_OK) != 0)
        return SIDECAR_ENOENT;
    if (unlink(path) != 0) {
        orv_log(LOG_ERR, "cannot remove %s", path);
        return SIDECAR_EIO;
    }
    notify(photo);
    return SIDECAR_OK;
}

/* ---- versions ---- */

/* The id of a "versions" element, or 0 when it is not a usable copy. */
static int element_id(const cJSON *v)
{
    if (!cJSON_IsObject(v))
        return 0;
    const cJSON *id = member(v, "id");
    if (!cJSON_IsNumber(id))
        return 0;
    // Ids start at 1, since version 0 means the main edit. The fraction is cut, so 2.7 is copy 2
    // and 0.5 is not usable.
    int n = to_int(id->valuedouble);
    return n >= 1 ? n : 0;
}

// The version must be at least 1: 0 is what element_id gives for an unusable element and would
// match one. When an id occurs twice, the first element is taken. The result points into root and
// ends with it.
static cJSON *find_version(cJSON *root, int version)
{
    cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "versions");
    if (!cJSON_IsArray(list))
        return nullptr;
    cJSON *v;
    cJSON_ArrayForEach(v, list)
    {
        if (element_id(v) == version)
            return v;
    }
    return nullptr;
}

// Version 0 is the main edit, which has no name, so name comes back empty. Higher numbers are
// looked up among the copies by id, not by position.
int sidecar_read_version(const char *photo, int version, EDIT_PARAMS *e, char *name, size_t name_size)
{
    if (!photo || !e || version < 0)
        return SIDECAR_EARG;
    if (name && name_size)
        name[0] = 0;
    if (version == 0)
        return sidecar_read_all(photo, e, nullptr);
    // Set before the file is opened, so that a missing sidecar or copy leaves a neutral edit.
    edit_params_defaults(e);
    int code;
    cJSON *root = load_root(photo, &code);
    if (!root)
        return code;
    cJSON *v = find_version(root, version);
    if (!v) {
        cJSON_Delete(root);
        return SIDECAR_ENOENT;
    }
    // A copy without a name text keeps the empty string from above.
    if (name && name_size)
        read_text(member(v, "name"), name, name_size);
    read_edit_member(v, e);
    cJSON_Delete(root);
    return SIDECAR_OK;
}

/* A clamped copy of the edit as a new "edit" object. */
static cJSON *edit_object_of(const EDIT_PARAMS *e)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    // The clamp works in place and the caller's edit is const, so it is done on a heap copy, which
    // is freed once the JSON is built.
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!copy) {
        cJSON_Delete(obj);
        return nullptr;
    }
    *copy = *e;
    edit_params_clamp(copy);
    edit_fill_json(obj, copy);
    free(copy);
    return obj;
}

// Changes a copy that exists and does not create one: an unknown id gives SIDECAR_ENOENT and
// writes nothing. Version 0 goes to sidecar_write_all, the only path here that can remove an
// emptied file.
int sidecar_write_version(const char *photo, int version, const EDIT_PARAMS *e)
{
    if (!photo || !e || version < 0)
        return SIDECAR_EARG;
    if (version == 0)
        return sidecar_write_all(photo, e, nullptr);
    int code;
    cJSON *root = load_root_for_change(photo, &code);
    if (!root)
        return code;
    cJSON *v = find_version(root, version);
    cJSON *edit = v ? edit_object_of(e) : nullptr;
    if (!v)
        code = SIDECAR_ENOENT;
    else if (!edit)
        code = SIDECAR_ENOMEM;
    else {
        if (cJSON_HasObjectItem(v, "edit"))
            cJSON_ReplaceItemInObjectCaseSensitive(v, "edit", edit);
        else
            cJSON_AddItemToObject(v, "edit", edit);
        // The loaded tree was changed in place, so the copy's id and name, the other copies and
        // all further members are saved as they were read.
        code = save_root(photo, root);
    }
    cJSON_Delete(root);
    return code;
}

int sidecar_copies(const char *photo, int *ids, int capacity)
{
    return sidecar_copies_checked(photo, ids, capacity, nullptr);
}

// With ids null the result is the number of usable copies; otherwise it is how many ids were
// stored, in rising order. The code tells a photo without copies from a sidecar that could not be
// read, as both give 0.
int sidecar_copies_checked(const char *photo, int *ids, int capacity, int *code)
{
    int dummy;
    int &loaded = code ? *code : dummy;
    // Set first, so a null photo reports a bad argument.
    loaded = SIDECAR_EARG;
    if (!photo)
        return 0;
    cJSON *root = load_root(photo, &loaded);
    if (!root)
        return 0;
    int count = 0, stored = 0;
    const cJSON *list = member(root, "versions");
    if (cJSON_IsArray(list)) {
        const cJSON *v;
        cJSON_ArrayForEach(v, list)
        {
            int id = element_id(v);
            if (!id)
                continue;
            count++;
            // When ids is full, further copies are counted but not stored: it holds the first ones
            // in the file's order, not the lowest.
            if (ids && stored < capacity) {
                int k = stored++;
                // Insertion by size: larger ids move one place up until the new one fits. For 3,
                // 1, 2 in the file, ids goes from {3} to {1, 3} to {1, 2, 3}. sidecar_add_copy
                // relies on the highest being last.
                while (k > 0 && ids[k - 1] > id) {
                    ids[k] = ids[k - 1];
                    k--;
                }
                ids[k] = id;
            }
        }
    }
    cJSON_Delete(root);
    if (ids)
        return count < capacity ? count : (capacity > 0 ? capacity : 0);
    return count;
}

/* A name cut to 47 bytes, or the fallback form with a number. */
static void make_name(char out[SIDECAR_NAME_SIZE], const char *given, const char *fallback, int n)
{
    if (given && given[0]) {
        size_t len = strnlen(given, SIDECAR_NAME_SIZE - 1);
        memcpy(out, given, len);
        out[len] = 0;
    } else {
        // The fallback is used as a printf format and must hold exactly one %d: "Copy %d" with 4
        // gives "Copy 4".
        snprintf(out, SIDECAR_NAME_SIZE, fallback, n);
    }
}

/* The loaded tree, a fresh one when there is no sidecar, or null with the
   code when the sidecar there cannot be kept. */
static cJSON *root_for_add(const char *photo, int *code)
{
    cJSON *root = load_root_for_change(photo, code);
    // Only a missing file leads to a fresh tree, and the code then tells whether that tree could
    // be made. Any other code is passed on with null.
    if (!root && *code == SIDECAR_ENOENT) {
        root = fresh_root();
        *code = root ? SIDECAR_OK : SIDECAR_ENOMEM;
    }
    return root;
}

/* The array under key, replacing whatever else stands there. */
static cJSON *list_of(cJSON *root, const char *key)
{
    cJSON *list = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsArray(list))
        return list;
    // A member of another type is deleted before the array is added. cJSON would otherwise keep
    // two members of one name, and lookups would go on finding the first.
    cJSON_DeleteItemFromObjectCaseSensitive(root, key);
    list = cJSON_CreateArray();
    if (list)
        cJSON_AddItemToObject(root, key, list);
    return list;
}

// Stores a clamped duplicate of version from_version under a new id and returns that id, or -1
// when nothing was saved. The source itself is not changed.
int sidecar_add_copy(const char *photo, int from_version, const char *name)
{
    if (!photo || from_version < 0)
        return -1;
    EDIT_PARAMS *e = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!e)
        return -1;
    int code = sidecar_read_version(photo, from_version, e, nullptr, 0);
    if (code != SIDECAR_OK) {
        // A copy that cannot be read ends the call. Failing to read the main edit does not: a
        // photo without a sidecar is copied as the neutral edit. A file that is there but unusable
        // is refused later by root_for_add.
        if (from_version != 0) {
            free(e);
            return -1;
        }
        edit_params_defaults(e);
    }
    int ids[SIDECAR_MAX_COPIES];
    // The ids come sorted, so ids[n - 1] is the highest and the new one is the next number: after
    // 1, 2 and 5 comes 6, and the gap is not filled. With no copies the first id is 1.
    int n = sidecar_copies(photo, ids, SIDECAR_MAX_COPIES);
    int result = -1;
    // A hand-edited id at the top of the range leaves no next number.
    int id = n == 0 ? 1 : ids[n - 1] < INT32_MAX ? ids[n - 1] + 1 : -1;
    if (id < 0)
        orv_log(LOG_ERR, "%s.vrel: the highest copy number %d leaves no room for another copy", photo, ids[n - 1]);
    if (n < SIDECAR_MAX_COPIES && id > 0) {
        char label[SIDECAR_NAME_SIZE];
        make_name(label, name, "Copy %d", id);
        // Each line hands null to the next when its step fails, so the one test of edit below
        // covers them all.
        cJSON *root = root_for_add(photo, &code);
        cJSON *list = root ? list_of(root, "versions") : nullptr;
        cJSON *item = list ? cJSON_CreateObject() : nullptr;
        cJSON *edit = item ? edit_object_of(e) : nullptr;
        if (edit) {
            cJSON_AddNumberToObject(item, "id", id);
            cJSON_AddItemToObject(item, "name", cJSON_CreateString(label));
            cJSON_AddItemToObject(item, "edit", edit);
            cJSON_AddItemToArray(list, item);
            // The list owns the item now. Clearing the pointer keeps the cJSON_Delete below from
            // freeing it a second time; an item that was not attached is still freed there.
            item = nullptr;
            // The id is reported only once the file is saved.
            if (save_root(photo, root) == SIDECAR_OK)
                result = id;
        }
        cJSON_Delete(item);
        cJSON_Delete(root);
    }
    free(e);
    return result;
}

/* After a copy or snapshot went: rewrites version 0 so that a sidecar left
   with nothing in it disappears. */
static int tidy(const char *photo)
{
    EDIT_PARAMS *e = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    // The removal is already on disk at this point, so a lack of memory only skips the tidying and
    // is no failure.
    if (!e)
        return SIDECAR_OK;
    METADATA m;
    int code = SIDECAR_OK;
    // Reading and writing back the same content looks idle, but sidecar_write_all deletes a file
    // that holds only defaults and no lists. The watcher is therefore told twice of one removal:
    // once for the save and once here.
    if (sidecar_read_all(photo, e, &m) == SIDECAR_OK)
        code = sidecar_write_all(photo, e, &m);
    free(e);
    return code;
}

/* Removes an element from the list under key, and the key when it empties. */
static void remove_from(cJSON *root, const char *key, cJSON *list, cJSON *item)
{
    // Detached first, as cJSON_Delete alone would leave the list pointing at freed memory. Neither
    // item nor list may be used by the caller afterwards, because the list may go with its key.
    cJSON_Delete(cJSON_DetachItemViaPointer(list, item));
    if (!list->child)
        cJSON_DeleteItemFromObjectCaseSensitive(root, key);
}

// Versions below 1 are refused, so the main edit cannot be removed this way. The ids of the other
// copies stay as they are.
int sidecar_remove_copy(const char *photo, int version)
{
    if (!photo || version < 1)
        return SIDECAR_EARG;
    int code;
    cJSON *root = load_root_for_change(photo, &code);
    if (!root)
        return code;
    cJSON *v = find_version(root, version);
    if (!v) {
        cJSON_Delete(root);
        return SIDECAR_ENOENT;
    }
    remove_from(root, "versions", cJSON_GetObjectItemCaseSensitive(root, "versions"), v);
    // The shorter tree must be saved before tidy runs, since tidy starts again from the file.
    code = save_root(photo, root);
    cJSON_Delete(root);
    return code != SIDECAR_OK ? code : tidy(photo);
}

/* ---- snapshots ---- */

int sidecar_snapshots(const char *photo, char (*names)[SIDECAR_NAME_SIZE], int capacity)
{
    // With names null the result is the number of snapshots, otherwise how many names were filled
    // in. A sidecar that is missing or cannot be read gives 0 as well.
    if (!photo)
        return 0;
    cJSON *root = load_root(photo, nullptr);
    if (!root)
        return 0;
    int count = 0;
    const cJSON *list = member(root, "snapshots");
    if (cJSON_IsArray(list)) {
        const cJSON *v;
        cJSON_ArrayForEach(v, list)
        {
            if (names && count < capacity) {
                const cJSON *name = cJSON_IsObject(v) ? member(v, "name") : nullptr;
                // The fallback is put in first; read_text replaces it only if the element has a
                // name text.
                strcpy(names[count], "Snapshot");
                read_text(name, names[count], SIDECAR_NAME_SIZE);
            }
            // Elements that are not objects count too, so the index of a name is the position that
            // sidecar_read_snapshot and sidecar_remove_snapshot expect.
            count++;
        }
    }
    cJSON_Delete(root);
    if (names)
        return count < capacity ? count : (capacity > 0 ? capacity : 0);
    return count;
}

// Appends a clamped copy of the edit and returns its position, counted from 0, or -1 when nothing
// was saved. A photo without a sidecar gets one.
int sidecar_add_snapshot(const char *photo, const char *name, const EDIT_PARAMS *e)
{
    if (!photo || !e)
        return -1;
    int code;
    cJSON *root = root_for_add(photo, &code);
    if (!root)
        return -1;
    int result = -1;
    cJSON *list = list_of(root, "snapshots");
    // A list that could not be made counts as full, so the block below is passed over and -1 is
    // returned.
    int n = list ? cJSON_GetArraySize(list) : SIDECAR_MAX_SNAPSHOTS;
    if (n < SIDECAR_MAX_SNAPSHOTS) {
        char label[SIDECAR_NAME_SIZE];
        // The number is only a label: the third snapshot is "Snapshot 3" at position 2. After a
        // removal a label can occur twice, as snapshots are found by position and not by name.
        make_name(label, name, "Snapshot %d", n + 1);
        cJSON *item = cJSON_CreateObject();
        cJSON *edit = item ? edit_object_of(e) : nullptr;
        if (edit) {
            cJSON_AddItemToObject(item, "name", cJSON_CreateString(label));
            cJSON_AddItemToObject(item, "edit", edit);
            cJSON_AddItemToArray(list, item);
            // The list owns it from here on, so the deletion below must find null.
            item = nullptr;
            if (save_root(photo, root) == SIDECAR_OK)
                result = n;
        }
        cJSON_Delete(item);
    }
    cJSON_Delete(root);
    return result;
}

// The position is an index into the list as it stands now; removing an earlier snapshot lowers it
// by one.
int sidecar_read_snapshot(const char *photo, int position, EDIT_PARAMS *e)
{
    if (!photo || !e || position < 0)
        return SIDECAR_EARG;
    edit_params_defaults(e);
    int code;
    cJSON *root = load_root(photo, &code);
    if (!root)
        return code;
    const cJSON *list = member(root, "snapshots");
    const cJSON *item = cJSON_IsArray(list) ? cJSON_GetArrayItem(list, position) : nullptr;
    // A position past the end and an element without an edit object are answered alike, and e
    // keeps the defaults set above.
    if (!item || !cJSON_IsObject(member(item, "edit"))) {
        cJSON_Delete(root);
        return SIDECAR_ENOENT;
    }
    read_edit_member(item, e);
    cJSON_Delete(root);
    return SIDECAR_OK;
}

// The snapshots after this one move up by one place, so positions that a caller has noted must be
// fetched again.
int sidecar_remove_snapshot(const char *photo, int position)
{
    if (!photo || position < 0)
        return SIDECAR_EARG;
    int code;
    cJSON *root = load_root_for_change(photo, &code);
    if (!root)
        return code;
    cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "snapshots");
    cJSON *item = cJSON_IsArray(list) ? cJSON_GetArrayItem(list, position) : nullptr;
    if (!item) {
        cJSON_Delete(root);
        return SIDECAR_ENOENT;
    }
    // Also drops the "snapshots" member when this was the last one, which lets the tidy below
    // delete a sidecar that holds nothing else.
    remove_from(root, "snapshots", list, item);
    code = save_root(photo, root);
    cJSON_Delete(root);
    return code != SIDECAR_OK ? code : tidy(photo);
}
