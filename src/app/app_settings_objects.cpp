/* The sub-objects of settings.json: typed members, the tables that loading
   and saving walk together, and the migrations of older files. */
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "app/app_settings_private.h"

namespace settings_json {

namespace {

// Each group of settings has a reader and a writer here that must agree on keys and types. The
// readers go through small typed getters that leave the target alone when a key is absent or of
// the wrong type, so the defaults put there beforehand survive. Larger groups are driven by tables
// of key and byte offset which both directions walk, so one row serves loading and saving. The
// writers send nearly everything through Writer, whose `ok` turns false at the first failure and
// stays so, which lets them add members without checking each one. Older forms of the file are
// translated while reading; writing uses the present form.
const cJSON *number_at(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? item : nullptr;
}

// Truncated toward zero when that fits an int32; NaN and infinities never do.
bool to_int(double v, int32_t *out)
{
    // The bounds are open and one beyond the int32 limits because the fraction is cut off
    // afterwards: 2147483647.9 becomes 2147483647 and is accepted, 2147483648 is refused.
    // Converting a double that does not fit would be undefined behaviour, so the test must come
    // before the cast.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return false;
    *out = (int32_t)v;
    return true;
}

// One member of APP_SETTINGS as the file knows it. The offset carries no type, so `size` alone
// tells read_rows and write_rows whether to treat the bytes as a string or as an int32.
struct Row {
    const char *key;
    size_t offset;
    size_t size; /* string bytes; 0 for an integer */
};

// The field's name becomes the JSON key. Renaming such a field therefore changes the file format,
// and existing files would lose that setting.
#define LIB_INT(f) {#f, offsetof(APP_SETTINGS, f), 0}
// sizeof does not evaluate its operand, so the null pointer is not followed; it merely gives
// access to the array's type.
#define LIB_TEXT(f) {#f, offsetof(APP_SETTINGS, f), sizeof(((APP_SETTINGS *)nullptr)->f)}

const Row LIBRARIES[] = {
    LIB_TEXT(models_backend),  LIB_INT(models_device),     LIB_INT(models_threads),    LIB_INT(models_optimise),
    LIB_INT(models_log_level), LIB_TEXT(models_library),   LIB_TEXT(opencl_device),    LIB_TEXT(lensfun_dir),
    LIB_INT(lensfun_strict),   LIB_INT(icc_intent_embedded), LIB_INT(icc_intent_camera), LIB_INT(icc_bpc),
    LIB_INT(catalog_sync_full), LIB_INT(download_timeout), LIB_TEXT(download_proxy),   LIB_TEXT(curl_program),
    LIB_INT(vsync),
};
// Pins the number of rows, so adding or dropping one stops the build until the count is changed on
// purpose.
static_assert(sizeof LIBRARIES / sizeof LIBRARIES[0] == 17);

#undef LIB_INT
#undef LIB_TEXT

// Like Row, for members of HDR_OPTIONS, which here are numbers of two kinds.
struct HdrRow {
    const char *key;
    size_t offset;
    // True for a float, false for an int32. Both are accessed through a cast, so a wrong mark
    // would store the bits of one type in the other.
    bool real;
};

#define HDR_INT(f) {#f, offsetof(HDR_OPTIONS, f), false}
#define HDR_REAL(f) {#f, offsetof(HDR_OPTIONS, f), true}

// `reference` is left out on purpose: read_hdr gives it a fixed value, so it is not stored.
const HdrRow HDR[] = {
    HDR_INT(align),        HDR_REAL(max_angle), HDR_INT(exposure),      HDR_INT(deghost),
    HDR_REAL(ghost_stops), HDR_REAL(ghost_spread), HDR_REAL(clip),      HDR_INT(tone),
    HDR_REAL(tone_stops),  HDR_REAL(detail),    HDR_REAL(brightness),   HDR_REAL(white),
    HDR_INT(demosaic),     HDR_INT(edit_balance), HDR_INT(frame_corrections), HDR_INT(result_edit),
};
static_assert(sizeof HDR / sizeof HDR[0] == 16);

#undef HDR_INT
#undef HDR_REAL

// No type mark is needed, since each listed member is read and written as an int32. A float member
// could not simply be added to this table.
#define STACK_ROW(f) {#f, offsetof(STACK_OPTIONS, f)}

const struct {
    const char *key;
    size_t offset;
} STACK[] = {
    STACK_ROW(mode),       STACK_ROW(align),        STACK_ROW(search),     STACK_ROW(interp),
    STACK_ROW(lucky_align), STACK_ROW(keep),        STACK_ROW(ap_size),    STACK_ROW(reduce),
    STACK_ROW(wavelets),   STACK_ROW(focus_method), STACK_ROW(crop),       STACK_ROW(reject),
    STACK_ROW(kappa_low),  STACK_ROW(kappa_high),   STACK_ROW(star_sigma), STACK_ROW(weigh),
    STACK_ROW(wide_field), STACK_ROW(drizzle),      STACK_ROW(drizzle_scale), STACK_ROW(drizzle_drop),
    STACK_ROW(mosaic),     STACK_ROW(comet),        STACK_ROW(ref_edit),   STACK_ROW(devignette),
};
static_assert(sizeof STACK / sizeof STACK[0] == 24);

#undef STACK_ROW

// The sizes are typed by hand and must equal the arrays in APP_SETTINGS; a larger number would let
// get_text write past the field.
const Row IMPORT[] = {
    {"import_source", offsetof(APP_SETTINGS, import_source), 1024},
    {"import_base", offsetof(APP_SETTINGS, import_base), 1024},
    {"import_backup", offsetof(APP_SETTINGS, import_backup), 1024},
    {"import_pattern", offsetof(APP_SETTINGS, import_pattern), 128},
};

// Nothing checks that `offset` really leads to a T; the tables above are what guarantee it.
template <typename T> T *field(void *record, size_t offset)
{
    return (T *)((char *)record + offset);
}

template <typename T> const T *field(const void *record, size_t offset)
{
    return (const T *)((const char *)record + offset);
}

void read_rows(APP_SETTINGS *s, const cJSON *object, const Row *rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (rows[i].size)
            get_text(object, rows[i].key, field<char>(s, rows[i].offset), rows[i].size);
        else
            get_int(object, rows[i].key, field<int32_t>(s, rows[i].offset));
    }
}

// The array size also bounds the string, so a field that is full and unterminated is not read past
// its end.
void write_rows(Writer &w, cJSON *object, const APP_SETTINGS *s, const Row *rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (rows[i].size)
            w.text(object, rows[i].key, field<char>(s, rows[i].offset), rows[i].size);
        else
            w.number(object, rows[i].key, *field<int32_t>(s, rows[i].offset));
    }
}

int item_index(const char *key)
{
    return edit_item_find(key);
}

// A key that matches no edit item is dropped silently, so a file naming unknown items still loads
// with the rest of its ticks.
void tick_key(EDIT_COPY_MASK *mask, const char *key)
{
    int i = item_index(key);
    if (i >= 0)
        edit_copy_mask_tick(mask, i, 1);
}

// A bit word of a plug-in entry: an int32 or an unsigned 32-bit value.
uint32_t bit_word(const cJSON *object, const char *key)
{
    const cJSON *n = number_at(object, key);
    // The accepted range covers both spellings of the same 32 bits: -1 and 4294967295 both give
    // all bits set. Anything else, NaN included, counts as no bits.
    if (!n || !(n->valuedouble > -2147483649.0 && n->valuedouble < 4294967296.0))
        return 0;
    double v = trunc(n->valuedouble);
    // A negative value goes through int32 first, because converting a negative double straight to
    // unsigned is undefined, while int32 to uint32 wraps as wanted.
    return v < 0 ? (uint32_t)(int32_t)v : (uint32_t)v;
}

void read_copy_plugins(EDIT_COPY_MASK *mask, const cJSON *array)
{
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        // Entries beyond the fixed array are ignored.
        if (mask->nb_plugins >= EDIT_MAX_PLUGINS)
            break;
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "id");
        if (!cJSON_IsString(id) || !id->valuestring)
            continue;
        // The slot is taken only after the id proved to be a string, so a rejected entry leaves no
        // gap in the array.
        EDIT_COPY_PLUGIN &p = mask->plugins[mask->nb_plugins++];
        // Clears whatever the slot held before, since get_flag leaves its target untouched when
        // "state" is absent.
        memset(&p, 0, sizeof p);
        snprintf(p.id, sizeof p.id, "%s", id->valuestring);
        get_flag(item, "state", &p.take_enabled);
        p.value_bits = bit_word(item, "values");
        p.text_bits = bit_word(item, "texts");
        p.colour_bits = bit_word(item, "colors");
    }
}

// Expects a zeroed record whose name is already set, and leaves the ranges to the workspace_clamp
// call that follows in read_workspaces.
void read_workspace(WORKSPACE *ws, const cJSON *item, bool old_layout)
{
    // Absent numbers are 0, except the open sections.
    ws->panel_sections = 3;
    get_float(item, "folders", &ws->folders);
    get_float(item, "thumbs", &ws->thumbs);
    get_float(item, "panel", &ws->panel);
    get_int(item, "fold_folders", &ws->fold_folders);
    get_int(item, "fold_thumbs", &ws->fold_thumbs);
    get_int(item, "fold_panel", &ws->fold_panel);
    get_int(item, "fold_preview", &ws->fold_preview);
    get_int(item, "grid_size", &ws->grid_size);
    if (get_int(item, "panel_sections", &ws->panel_sections) && old_layout)
        ws->panel_sections = panel_sections_converted(ws->panel_sections);
    get_text(item, "panel_order", ws->panel_order, sizeof ws->panel_order);
    get_int(item, "panel_hidden", &ws->panel_hidden);
}

} // namespace

// False, with `out` unchanged, when the key is absent, is not a number or does not fit an int32.
// Callers may use the result to tell a value from the file from a default.
bool get_int(const cJSON *object, const char *key, int32_t *out)
{
    const cJSON *n = number_at(object, key);
    return n && to_int(n->valuedouble, out);
}

// Compares the magnitude with 1, so 0.5 gives 0 while 1, 2 and -1 give 1. JSON true and false are
// not numbers to cJSON and leave the default in place.
bool get_flag(const cJSON *object, const char *key, int32_t *out)
{
    const cJSON *n = number_at(object, key);
    if (!n)
        return false;
    *out = fabs(n->valuedouble) >= 1.0 ? 1 : 0;
    return true;
}

// The magnitude is tested before narrowing: 1e39 is a valid double but too large for a float and
// is refused. The negated form refuses NaN as well.
bool get_float(const cJSON *object, const char *key, float *out)
{
    const cJSON *n = number_at(object, key);
    if (!n || !(fabs(n->valuedouble) <= FLT_MAX))
        return false;
    *out = (float)n->valuedouble;
    return true;
}

// Applies no range of its own; for the slider steps app_settings_clamp does that later.
bool get_double(const cJSON *object, const char *key, double *out)
{
    const cJSON *n = number_at(object, key);
    if (!n)
        return false;
    *out = n->valuedouble;
    return true;
}

// A string that is too long is cut to `size` - 1 bytes and still terminated. An empty string in
// the file counts as a value and replaces the default.
bool get_text(const cJSON *object, const char *key, char *out, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item) || !item->valuestring || !size)
        return false;
    snprintf(out, size, "%s", item->valuestring);
    return true;
}

// Null for an absent key or for a value of another type, so callers can skip the whole group with
// one test.
const cJSON *get_object(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsObject(item) ? item : nullptr;
}

// Finds the shortest decimal that reads back as the same float. For 0.14f six digits give "0.14",
// which matches, so the file shows 0.14; widening the float directly would give about
// 0.1400000006.
double decimal(float value)
{
    // JSON has no form for NaN or infinity.
    if (!isfinite(value))
        return 0;
    char text[32];
    // Nine significant digits are enough to tell any two floats apart, so the last round ends with
    // a matching text even if the shorter ones failed.
    for (int digits = 6; digits <= 9; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, (double)value);
        if (strtof(text, nullptr) == value)
            break;
    }
    return strtod(text, nullptr);
}

// Takes over `item` in every case: it ends up in the tree or is deleted here. A null `object`
// counts as a failure, so members can be added to the result of a failed w.object without a check
// of their own.
cJSON *Writer::add(cJSON *object, const char *key, cJSON *item)
{
    if (!ok || !item || !object || !cJSON_AddItemToObject(object, key, item)) {
        // Reached only while the item is not part of the tree, so it cannot be freed twice.
        // Deleting null does nothing.
        cJSON_Delete(item);
        ok = false;
        return nullptr;
    }
    return item;
}

void Writer::number(cJSON *object, const char *key, double value)
{
    add(object, key, cJSON_CreateNumber(value));
}

void Writer::text(cJSON *object, const char *key, const char *value, size_t size)
{
    // strnlen stops at `size` even if the field has no terminator, and the string object supplies
    // the one that cJSON needs. Null is written as an empty string.
    std::string copy(value ? value : "", value ? strnlen(value, size) : 0);
    add(object, key, cJSON_CreateString(copy.c_str()));
}

// Keeps bits 0 to 6 and moves the bits from 7 upwards one place higher, leaving bit 7 clear. 131,
// that is 128 + 3, becomes 256 + 3 = 259. A second conversion would give 515, so it must run once
// per value, and just for the old layout.
int32_t panel_sections_converted(int32_t old)
{
    // Unsigned, so that a negative number shifts in zeros and not copies of its sign bit.
    uint32_t v = (uint32_t)old;
    return (int32_t)((v & 127u) | ((v >> 7) << 8));
}

void read_libraries(APP_SETTINGS *s, const cJSON *object)
{
    read_rows(s, object, LIBRARIES, sizeof LIBRARIES / sizeof LIBRARIES[0]);
}

void write_libraries(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    write_rows(w, w.object(root, "libraries"), s, LIBRARIES, sizeof LIBRARIES / sizeof LIBRARIES[0]);
}

void read_hdr(APP_SETTINGS *s, const cJSON *object)
{
    // Needed because app_settings_defaults leaves this record zeroed. Keys absent from the file
    // then get the HDR defaults and not zeros.
    hdr_options_defaults(&s->hdr);
    for (const HdrRow &r : HDR) {
        if (r.real)
            get_float(object, r.key, field<float>(&s->hdr, r.offset));
        else
            get_int(object, r.key, field<int32_t>(&s->hdr, r.offset));
    }
    // A stored record always means an automatic reference.
    s->hdr.reference = -1;
    // The cast turns a negative number into a huge one, so a single comparison catches both sides:
    // -1 and 3 both become 2.
    if ((unsigned)s->hdr.demosaic > 2)
        s->hdr.demosaic = 2;
    // Set even for an empty object; from then on write_hdr stores the group with every save.
    s->hdr_set = 1;
}

void write_hdr(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    if (!s->hdr_set)
        return;
    cJSON *o = w.object(root, "hdr");
    for (const HdrRow &r : HDR) {
        if (r.real)
            w.real(o, r.key, *field<float>(&s->hdr, r.offset));
        else
            w.number(o, r.key, *field<int32_t>(&s->hdr, r.offset));
    }
}

// Unlike the HDR group, the defaults are already in the record, so absent keys keep them. The
// clamp waits until all rows are in.
void read_stack(APP_SETTINGS *s, const cJSON *object)
{
    for (const auto &r : STACK)
        get_int(object, r.key, field<int32_t>(&s->stack, r.offset));
    stack_options_clamp(&s->stack);
}

// Written on every save, since this group has no flag saying whether it was ever set.
void write_stack(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *o = w.object(root, "stack");
    for (const auto &r : STACK)
        w.number(o, r.key, *field<int32_t>(&s->stack, r.offset));
}

void read_copy_mask(APP_SETTINGS *s, const cJSON *object)
{
    EDIT_COPY_MASK *mask = &s->copy_mask;
    // The stored list is the complete choice: whatever the mask held before must not mix with it.
    edit_copy_mask_clear(mask);
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(object, "items");
    // cJSON_ArrayForEach simply does not run on null, so a value that is not an array counts as an
    // empty list.
    const cJSON *list = cJSON_IsArray(items) ? items : nullptr, *item;
    cJSON_ArrayForEach(item, list)
    {
        if (!cJSON_IsString(item) || !item->valuestring)
            continue;
        const char *key = item->valuestring;
        // Older files split the crop into finer items.
        static const char CROP[] = "Crop and rotation:Crop:";
        // The prefix ends in a colon, so it matches just the finer keys such as "Crop and
        // rotation:Crop:" plus a name. Several of them may tick the one present item; the present
        // key itself takes the other branch.
        if (strncmp(key, CROP, sizeof CROP - 1) == 0)
            tick_key(mask, "Crop and rotation:Crop");
        else
            tick_key(mask, key);
    }
    // Written before the automatic items existed: they went with their neighbours.
    if (!cJSON_GetObjectItemCaseSensitive(object, "auto_items")) {
        // This has to follow the loop over the items, since it looks at what they ticked. An index
        // below 0 means the item is unknown and its neighbours are left alone.
        int exposure = item_index("Tone:Exposure"), red = item_index("Curves:Curves:Red curve");
        if (exposure >= 0 && edit_copy_mask_has(mask, exposure)) {
            tick_key(mask, "Tone:Auto exposure");
            tick_key(mask, "Tone:Auto adjust");
        }
        if (red >= 0 && edit_copy_mask_has(mask, red))
            tick_key(mask, "Curves:AI Auto");
    }
    get_flag(object, "take_regions", &mask->take_regions);
    get_int(object, "regions", &mask->region_bits);
    get_flag(object, "plugins_replace", &mask->all_plugins);
    const cJSON *plugins = cJSON_GetObjectItemCaseSensitive(object, "plugins");
    if (cJSON_IsArray(plugins))
        read_copy_plugins(mask, plugins);
    s->copy_mask_set = 1;
}

void write_copy_mask(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    if (!s->copy_mask_set)
        return;
    const EDIT_COPY_MASK *mask = &s->copy_mask;
    cJSON *o = w.object(root, "copy_mask");
    cJSON *items = w.array(o, "items");
    char key[160];
    // Items are stored by key and not by index, so a stored choice does not depend on the order of
    // the item list. The loop ends at the first failure, as the tree is then useless.
    for (int i = 0; i < edit_item_count() && w.ok; i++) {
        if (!edit_copy_mask_has(mask, i))
            continue;
        edit_item_key(i, key, sizeof key);
        cJSON *text = cJSON_CreateString(key);
        // Array elements have no key and so bypass Writer::add. The failed string must be freed
        // and `ok` cleared by hand, or print would write an incomplete list.
        if (!text || !cJSON_AddItemToArray(items, text)) {
            cJSON_Delete(text);
            w.ok = false;
        }
    }
    // Its presence tells read_copy_mask that the automatic items are listed in their own right.
    // Without it a load would tick them again whenever exposure or the red curve is ticked.
    w.number(o, "auto_items", 1);
    w.flag(o, "take_regions", mask->take_regions);
    w.number(o, "regions", mask->region_bits);
    w.flag(o, "plugins_replace", mask->all_plugins);
    cJSON *plugins = w.array(o, "plugins");
    // app_settings_clamp does not check this count, so it is bounded here before it indexes the
    // array.
    int count = mask->nb_plugins < 0 ? 0 : mask->nb_plugins > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS : mask->nb_plugins;
    for (int i = 0; i < count && w.ok; i++) {
        const EDIT_COPY_PLUGIN &p = mask->plugins[i];
        cJSON *entry = cJSON_CreateObject();
        if (!entry || !cJSON_AddItemToArray(plugins, entry)) {
            cJSON_Delete(entry);
            w.ok = false;
            // The entry has just been freed and must not receive the members below.
            break;
        }
        w.text(entry, "id", p.id, sizeof p.id - 1);
        w.flag(entry, "state", p.take_enabled);
        // A double holds any 32-bit value exactly, so bit_word gets back the same bits.
        w.number(entry, "values", p.value_bits);
        w.number(entry, "texts", p.text_bits);
        w.number(entry, "colors", p.colour_bits);
    }
}

// Takes the numbers as they stand; their ranges are applied by app_settings_clamp once the whole
// file is read. A new number here needs a rule there.
void read_cache(APP_SETTINGS *s, const cJSON *object)
{
    get_int(object, "max_mb", &s->max_mb);
    get_int(object, "max_days", &s->max_days);
    get_int(object, "preview_edge", &s->preview_edge);
    get_int(object, "develop_keep", &s->develop_keep);
    get_flag(object, "prefill", &s->prefill);
    get_text(object, "dir", s->cache_folder, sizeof s->cache_folder);
}

void write_cache(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *o = w.object(root, "cache");
    w.number(o, "max_mb", s->max_mb);
    w.number(o, "max_days", s->max_days);
    w.number(o, "preview_edge", s->preview_edge);
    w.number(o, "develop_keep", s->develop_keep);
    w.flag(o, "prefill", s->prefill);
    // The key in the file is "dir", although the field has another name; both directions must keep
    // it.
    w.text(o, "dir", s->cache_folder);
}

// The two edges accept a few exact sizes, which app_settings_clamp enforces afterwards.
void read_quality(APP_SETTINGS *s, const cJSON *object)
{
    get_int(object, "thumb_edge", &s->thumb_edge);
    get_flag(object, "thumb_developed", &s->thumb_developed);
    get_int(object, "loupe_edge", &s->loupe_edge);
    get_int(object, "demosaic_view", &s->demosaic_view);
    get_int(object, "demosaic_export", &s->demosaic_export);
}

void write_quality(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *o = w.object(root, "quality");
    w.number(o, "thumb_edge", s->thumb_edge);
    w.flag(o, "thumb_developed", s->thumb_developed);
    w.number(o, "loupe_edge", s->loupe_edge);
    w.number(o, "demosaic_view", s->demosaic_view);
    w.number(o, "demosaic_export", s->demosaic_export);
}

// The keys come from app_settings_unit_key, as in write_slider_steps, so a new unit needs a new
// name in that table and the matching count.
void read_slider_steps(APP_SETTINGS *s, const cJSON *object)
{
    for (int i = 0; i < APP_SETTINGS_UNITS; i++)
        get_double(object, app_settings_unit_key(i), &s->slider_steps[i]);
}

void write_slider_steps(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *o = w.object(root, "slider_steps");
    // The steps are doubles and are stored as they are, without the rounding that `decimal` does
    // for floats. A 0 is written too and keeps its meaning.
    for (int i = 0; i < APP_SETTINGS_UNITS; i++)
        w.number(o, app_settings_unit_key(i), s->slider_steps[i]);
}

// Leaves the ranges to sheet_settings_clamp, which read_rest calls afterwards.
void read_sheet(APP_SETTINGS *s, const cJSON *object)
{
    SHEET_SETTINGS *c = &s->contact_sheet;
    get_int(object, "columns", &c->columns);
    get_int(object, "cell", &c->cell);
    get_float(object, "background", &c->background);
    get_text(object, "title", c->title, sizeof c->title);
    get_int(object, "format", &c->format);
    get_int(object, "quality", &c->quality);
}

void write_sheet(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    const SHEET_SETTINGS *c = &s->contact_sheet;
    cJSON *o = w.object(root, "contact_sheet");
    w.number(o, "columns", c->columns);
    w.number(o, "cell", c->cell);
    // A float goes through w.real, while integers use w.number; read_sheet uses get_float for the
    // same member.
    w.real(o, "background", c->background);
    w.text(o, "title", c->title);
    w.number(o, "format", c->format);
    w.number(o, "quality", c->quality);
}

void read_gallery(APP_SETTINGS *s, const cJSON *object)
{
    GALLERY_SETTINGS *g = &s->gallery;
    get_text(object, "title", g->title, sizeof g->title);
    get_int(object, "long_edge", &g->long_edge);
    get_int(object, "quality", &g->quality);
    get_int(object, "thumb_edge", &g->thumb_edge);
    get_flag(object, "metadata", &g->metadata);
}

// The thumbnail edge here belongs to the gallery and is separate from the one in the "quality"
// object.
void write_gallery(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    const GALLERY_SETTINGS *g = &s->gallery;
    cJSON *o = w.object(root, "gallery");
    w.text(o, "title", g->title);
    w.number(o, "long_edge", g->long_edge);
    w.number(o, "quality", g->quality);
    w.number(o, "thumb_edge", g->thumb_edge);
    w.flag(o, "metadata", g->metadata);
}

void read_timelapse(APP_SETTINGS *s, const cJSON *object)
{
    TIMELAPSE_SETTINGS *t = &s->timelapse;
    TIMELAPSE_FIELD rows[TIMELAPSE_FIELDS];
    // Fills `rows` with keys and pointers into the record itself, so the getters below store
    // straight into it. A row with neither pointer is skipped.
    int n = timelapse_fields(t, rows);
    for (int i = 0; i < n; i++) {
        if (rows[i].real)
            get_float(object, rows[i].key, rows[i].real);
        else if (rows[i].integer)
            get_int(object, rows[i].key, rows[i].integer);
    }
    // The older key, in seconds; rounded half up and only when it fits.
    const cJSON *gap = number_at(object, "gap");
    // The newer key wins when both are there. A gap of 1.5 becomes 1500, and 0.0125 gives 12.5,
    // which rounds to 13. A result that does not fit an int32 leaves `gap_ms` as it was.
    if (gap && !number_at(object, "gap_ms"))
        to_int(floor(gap->valuedouble * 1000.0 + 0.5), &t->gap_ms);
    get_text(object, "folder", t->folder, sizeof t->folder);
    get_text(object, "name", t->name, sizeof t->name);
}

void write_timelapse(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    // timelapse_fields hands out writable pointers, which a const record cannot give. The rows
    // point into this copy, so it has to live until the loop is done.
    TIMELAPSE_SETTINGS copy = s->timelapse;
    TIMELAPSE_FIELD rows[TIMELAPSE_FIELDS];
    int n = timelapse_fields(&copy, rows);
    cJSON *o = w.object(root, "timelapse");
    for (int i = 0; i < n; i++) {
        if (rows[i].real)
            w.real(o, rows[i].key, *rows[i].real);
        else if (rows[i].integer)
            w.number(o, rows[i].key, *rows[i].integer);
    }
    w.text(o, "folder", copy.folder);
    w.text(o, "name", copy.name);
}

// The three fractions may still be unusable together after this; parse corrects them once
// everything is read.
void read_columns(APP_SETTINGS *s, const cJSON *object)
{
    get_float(object, "folders", &s->folders);
    get_float(object, "thumbs", &s->thumbs);
    get_float(object, "panel", &s->panel);
    get_flag(object, "fold_folders", &s->fold_folders);
    get_flag(object, "fold_thumbs", &s->fold_thumbs);
    get_flag(object, "fold_panel", &s->fold_panel);
    get_flag(object, "fold_preview", &s->fold_preview);
}

void write_columns(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *o = w.object(root, "columns");
    w.real(o, "folders", s->folders);
    w.real(o, "thumbs", s->thumbs);
    w.real(o, "panel", s->panel);
    w.flag(o, "fold_folders", s->fold_folders);
    w.flag(o, "fold_thumbs", s->fold_thumbs);
    w.flag(o, "fold_panel", s->fold_panel);
    w.flag(o, "fold_preview", s->fold_preview);
}

void read_workspaces(APP_SETTINGS *s, const cJSON *array, bool old_layout)
{
    // The list in the file replaces the one in the record. The count also tells how many entries
    // workspace_find should look at while the list grows.
    s->saved_workspaces = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        // Workspaces beyond the array's capacity are ignored.
        if (s->saved_workspaces >= WORKSPACE_SAVED_MAX)
            break;
        WORKSPACE ws;
        // Not every number need be in the file, and the getters skip absent ones; without this
        // they would keep whatever was on the stack.
        memset(&ws, 0, sizeof ws);
        // Kept as written, untrimmed; a trimmed twin of a known name is not taken.
        if (!get_text(item, "name", ws.name, sizeof ws.name) || !ws.name[0] || workspace_find(s, ws.name) >= 0)
            continue;
        read_workspace(&ws, item, old_layout);
        workspace_clamp(&ws);
        // Stored and counted last, when the entry is complete and clamped. Of two entries with the
        // same name the first one stays.
        s->workspaces[s->saved_workspaces++] = ws;
    }
}

void write_workspaces(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    cJSON *array = w.array(root, "workspaces");
    int count = s->saved_workspaces < 0 ? 0 : s->saved_workspaces > WORKSPACE_SAVED_MAX ? WORKSPACE_SAVED_MAX
                                                                                          : s->saved_workspaces;
    // A failed w.array gives null, and then the loop does not run at all.
    for (int i = 0; i < count && array; i++) {
        const WORKSPACE &ws = s->workspaces[i];
        cJSON *o = cJSON_CreateObject();
        if (!o || !cJSON_AddItemToArray(array, o)) {
            // The array ends at the element that could not be made.
            cJSON_Delete(o);
            // Stops the list without touching `w.ok`, unlike write_copy_mask, so the other
            // settings and the workspaces added so far can still be saved.
            break;
        }
        // The bound is one less than the array, so a stored name fits back into the field with its
        // terminator when it is loaded.
        w.text(o, "name", ws.name, sizeof ws.name - 1);
        w.real(o, "folders", ws.folders);
        w.real(o, "thumbs", ws.thumbs);
        w.real(o, "panel", ws.panel);
        w.number(o, "fold_folders", ws.fold_folders);
        w.number(o, "fold_thumbs", ws.fold_thumbs);
        w.number(o, "fold_panel", ws.fold_panel);
        w.number(o, "fold_preview", ws.fold_preview);
        w.number(o, "grid_size", ws.grid_size);
        w.number(o, "panel_sections", ws.panel_sections);
        w.text(o, "panel_order", ws.panel_order, sizeof ws.panel_order - 1);
        w.number(o, "panel_hidden", ws.panel_hidden);
    }
}

// Shares the table walk with the libraries group, but on the root object: these keys have no group
// of their own in the file.
void read_import(APP_SETTINGS *s, const cJSON *root)
{
    read_rows(s, root, IMPORT, sizeof IMPORT / sizeof IMPORT[0]);
}

// Adds its members directly to the root, so their names must not collide with any other top-level
// key.
void write_import(Writer &w, cJSON *root, const APP_SETTINGS *s)
{
    write_rows(w, root, s, IMPORT, sizeof IMPORT / sizeof IMPORT[0]);
}

} // namespace settings_json
