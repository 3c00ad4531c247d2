/* What the Copy settings window's boxes stand for, and what pressing one
   does to the selection. No widgets here: the window asks and shows. */
#include <stdio.h>
#include <string.h>

#include "orv_str.h"
#include "plugin/plugin_host.h"
#include "ui/ui_paste_private.h"

// Turns a source edit and a selection mask into rows of ticks and labels, and turns a press on a
// row back into changes of that mask. The mask holds the whole selection and nothing is kept here
// between calls, so rows planned before a press show the old ticks until they are planned again.
// Group entries work on edit items and region bits. Plug-in entries work on a record per plug-in
// id, with a bit for each value, text and colour. Planning and pressing share the same pack and
// bit helpers, so a heading's tick and its press agree on what it covers.
const int ui_paste_group_bits[UI_PASTE_GROUPS] = {EDIT_GROUP_WHITE_BALANCE, EDIT_GROUP_TONE,   EDIT_GROUP_CURVES,
                                                  EDIT_GROUP_COLOUR,        EDIT_GROUP_MIXER,  EDIT_GROUP_DETAIL,
                                                  EDIT_GROUP_OPTICS,        EDIT_GROUP_LOCAL,  EDIT_GROUP_CROP};

namespace {

// The gate for plug-in code here: the helpers below follow e->plugin without a check because their
// entry came through this one. It is asked afresh on each call, so an entry that gets switched off
// yields null from then on and its callers do nothing or return an empty result.
const PLUGIN_ENTRY *offered_entry(int plugin)
{
    const PLUGIN_ENTRY *e = plugin_host_at(plugin);
    return e && e->usable && e->plugin && plugin_host_entry_enabled(e) ? e : nullptr;
}

// A mask with one bit for each of the first n settings, n held to `most`: 5 of at most 8 gives
// 0x1f, and 40 of at most 8 gives 0xff. Zero and negative counts give 0. 32 and above is its own
// case because shifting a 32-bit value by 32 is undefined.
uint32_t low_bits(int n, int most)
{
    if (n > most)
        n = most;
    return n <= 0 ? 0u : n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}

// The settings a plug-in declares, as bit masks.
struct Declared {
    uint32_t values = 0, texts = 0, colours = 0;
};

// Counts are capped at what an edit's plug-in slot can hold, so a setting past that cap gets no
// bit and hence no row.
Declared declared(const PLUGIN_ENTRY *e)
{
    Declared d;
    d.values = low_bits(e->plugin->param_count, EDIT_PLUGIN_VALUES);
    d.texts = low_bits(e->plugin->text_count, EDIT_PLUGIN_TEXTS);
    d.colours = low_bits(e->color_count, EDIT_PLUGIN_COLORS);
    return d;
}

// Clamped at both ends, because the result bounds loops over source->regions and sizes the region
// masks.
int region_count(const EDIT_PARAMS *e)
{
    return e->nb_regions < 0 ? 0 : e->nb_regions > EDIT_MAX_REGIONS ? EDIT_MAX_REGIONS : e->nb_regions;
}

// With a source that has no regions, `on` leaves take_regions at 1 and region_bits at 0, which is
// the state the "No regions" row shows as ticked.
void take_all_regions(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, bool on)
{
    mask->take_regions = on ? 1 : 0;
    mask->region_bits = on ? (int)low_bits(region_count(source), EDIT_MAX_REGIONS) : 0;
}

// Without regions `want` is 0, so the answer rests on take_regions alone. Bits above the source's
// region count are ignored.
bool all_regions_taken(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask)
{
    int want = (int)low_bits(region_count(source), EDIT_MAX_REGIONS);
    return mask->take_regions && (mask->region_bits & want) == want;
}

// The bits come from the counts stored in the source's slot, not from the plug-in's declared
// counts. When no record can be had for the id, the mask stays as it was.
void take_instance(EDIT_COPY_MASK *mask, const EDIT_PLUGIN *slot, bool on)
{
    EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin(mask, slot->id, 1);
    if (!p)
        return;
    p->take_enabled = on ? 1 : 0;
    p->value_bits = on ? low_bits(slot->nb_values, EDIT_PLUGIN_VALUES) : 0;
    p->text_bits = on ? low_bits(slot->nb_texts, EDIT_PLUGIN_TEXTS) : 0;
    p->colour_bits = on ? low_bits(slot->nb_colors, EDIT_PLUGIN_COLORS) : 0;
}

void take_every_instance(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask)
{
    int n = source->nb_plugins < 0 ? 0 : source->nb_plugins > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS : source->nb_plugins;
    for (int k = 0; k < n; k++)
        take_instance(mask, &source->plugins[k], true);
}

const char *region_kind_name(int kind)
{
    static const char *const names[] = {"Graduated", "Radial", "Brush", "Subject", "Sky", "Background"};
    return kind >= 0 && kind < 6 ? names[kind] : "Region";
}

// A row is added only while there is room: a long group offers its first rows.
struct Planner {
    UI_PASTE_ROW *rows;
    int n = 0;
    UI_PASTE_ROW *add(int kind, int index, bool ticked, bool enabled)
    {
        if (n >= UI_PASTE_ROWS)
            return nullptr;
        UI_PASTE_ROW *r = &rows[n++];
        memset(r, 0, sizeof *r);
        r->kind = kind;
        r->index = index;
        r->ticked = ticked ? 1 : 0;
        r->enabled = enabled ? 1 : 0;
        return r;
    }
};

const char *some(bool partly)
{
    return partly ? " (some)" : "";
}

// The items of a pack run starting at `first` in this group.
template <typename F> void for_pack(int group, int first, F f)
{
    const char *pack = edit_item_pack(first);
    for (int i = 0; i < edit_item_count(); i++)
        if (edit_item_group(i) == group && pack && edit_item_pack(i) && strcmp(edit_item_pack(i), pack) == 0)
            f(i);
}

// Walks the group's items in order and puts a heading row before an item whose pack differs from
// that of the item before it. A pack's items therefore need to be adjacent, or its heading would
// appear twice. The local corrections group gets its region rows after its items.
void plan_group(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, int group, Planner &p)
{
    const char *previous = nullptr;
    for (int i = 0; i < edit_item_count(); i++) {
        if (edit_item_group(i) != group)
            continue;
        const char *pack = edit_item_pack(i);
        if (pack && (!previous || strcmp(pack, previous) != 0)) {
            // The heading is ticked only when all are taken: 2 of 3 leaves it unticked with "
            // (some)" after the name. n is at least 1, as item i itself matches.
            int n = 0, taken = 0;
            for_pack(group, i, [&](int k) {
                n++;
                taken += edit_copy_mask_has(mask, k);
            });
            if (UI_PASTE_ROW *r = p.add(UI_PASTE_PACK, i, taken == n, true))
                snprintf(r->text, sizeof r->text, "%s%s", pack, some(taken > 0 && taken < n));
        }
        previous = pack;
        if (UI_PASTE_ROW *r = p.add(UI_PASTE_ITEM, i, edit_copy_mask_has(mask, i), true))
            snprintf(r->text, sizeof r->text, "%s%s%s", pack ? "    " : "", edit_item_name(i),
                     edit_item_is_default(source, i) ? " (default)" : "");
    }
    if (group != EDIT_GROUP_LOCAL)
        return;
    int regions = region_count(source);
    if (regions == 0) {
        if (UI_PASTE_ROW *r = p.add(UI_PASTE_NO_REGIONS, 0, mask->take_regions, true))
            snprintf(r->text, sizeof r->text, "No regions (clears the target's)");
        return;
    }
    // Counts ticked bits only among the regions that exist: with 3 regions the mask is 0x7, so
    // region_bits of 0x5 counts 2 and the heading reads "Regions (some)".
    int taken = mask->take_regions ? __builtin_popcount((unsigned)mask->region_bits & low_bits(regions, 8)) : 0;
    if (UI_PASTE_ROW *r = p.add(UI_PASTE_REGIONS, 0, all_regions_taken(source, mask), true))
        snprintf(r->text, sizeof r->text, "Regions%s", some(taken > 0 && taken < regions));
    for (int k = 0; k < regions; k++)
        if (UI_PASTE_ROW *r = p.add(UI_PASTE_REGION, k, mask->take_regions && (mask->region_bits >> k & 1), true))
            snprintf(r->text, sizeof r->text, "    %s %d", region_kind_name(source->regions[k].kind), k + 1);
}

// One value, text or colour row of a plug-in.
void plan_setting(const PLUGIN_ENTRY *e, const EDIT_COPY_PLUGIN *taken, int kind, int k, bool indent, bool used,
                  Planner &p)
{
    uint32_t bits = !taken ? 0 : kind == UI_PASTE_VALUE ? taken->value_bits
                             : kind == UI_PASTE_TEXT    ? taken->text_bits
                                                        : taken->colour_bits;
    const char *name = kind == UI_PASTE_VALUE ? e->plugin->params[k].name
                       : kind == UI_PASTE_TEXT ? e->plugin->texts[k].name
                                               : e->colors[k].name;
    if (UI_PASTE_ROW *r = p.add(kind, k, bits >> k & 1, used))
        snprintf(r->text, sizeof r->text, "%s%s", indent ? "    " : "", name ? name : "");
}

// Rows come out as values, then texts, then colours, each by rising number; 32 steps cover the
// full width of a mask.
void plan_settings_in(const PLUGIN_ENTRY *e, const EDIT_COPY_PLUGIN *taken, Declared in, bool indent, bool used,
                      Planner &p)
{
    for (int k = 0; k < 32; k++)
        if (in.values >> k & 1)
            plan_setting(e, taken, UI_PASTE_VALUE, k, indent, used, p);
    for (int k = 0; k < 32; k++)
        if (in.texts >> k & 1)
            plan_setting(e, taken, UI_PASTE_TEXT, k, indent, used, p);
    for (int k = 0; k < 32; k++)
        if (in.colours >> k & 1)
            plan_setting(e, taken, UI_PASTE_COLOUR, k, indent, used, p);
}

// A pack's own masks are cut to the declared settings, so a bit for a setting the plug-in does not
// declare can't lead plan_setting past the descriptor's arrays.
Declared pack_bits(const PLUGIN_ENTRY *e, int pack)
{
    Declared all = declared(e), d;
    d.values = e->packs[pack].params & all.values;
    d.texts = e->packs[pack].texts & all.texts;
    d.colours = e->packs[pack].colors & all.colours;
    return d;
}

// An empty set counts as covered as soon as a record exists, while touches() is false for it.
bool covers(const EDIT_COPY_PLUGIN *t, Declared d)
{
    return t && (t->value_bits & d.values) == d.values && (t->text_bits & d.texts) == d.texts &&
           (t->colour_bits & d.colours) == d.colours;
}

bool touches(const EDIT_COPY_PLUGIN *t, Declared d)
{
    return t && ((t->value_bits & d.values) || (t->text_bits & d.texts) || (t->colour_bits & d.colours));
}

// The on/off row comes first, then each pack with its settings indented, then the settings in no
// pack. When the source does not use the plug-in, only the on/off row is enabled, as there are no
// values to carry.
void plan_plugin(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, int plugin, Planner &p)
{
    const PLUGIN_ENTRY *e = offered_entry(plugin);
    if (!e)
        return;
    const bool used = ui_paste_instance(source, plugin) != nullptr;
    // The last argument 0 looks a record up without making one, so planning leaves the selection
    // alone; ui_paste_plan relies on this when it casts const away.
    const EDIT_COPY_PLUGIN *taken = edit_copy_mask_plugin(mask, e->plugin->id, 0);
    if (UI_PASTE_ROW *r = p.add(UI_PASTE_PLUGIN, 0, taken && taken->take_enabled, true))
        snprintf(r->text, sizeof r->text, "%s", used ? "On or off" : "Remove it from the target");
    // `loose` starts as everything declared and loses each pack's bits: declared values 0xf with
    // one pack of 0x6 leave 0x9, so values 0 and 3 are listed unindented at the end.
    Declared all = declared(e), loose = all;
    for (int k = 0; k < e->pack_count && e->packs; k++) {
        Declared in = pack_bits(e, k);
        loose.values &= ~in.values;
        loose.texts &= ~in.texts;
        loose.colours &= ~in.colours;
        bool whole = covers(taken, in);
        if (UI_PASTE_ROW *r = p.add(UI_PASTE_PLUGIN_PACK, k, whole, used))
            snprintf(r->text, sizeof r->text, "%s%s", e->packs[k].name, some(!whole && touches(taken, in)));
        plan_settings_in(e, taken, in, true, used, p);
    }
    plan_settings_in(e, taken, loose, false, used, p);
}

} // namespace

int ui_paste_offered(int *table, int capacity)
{
    int n = 0;
    // Stores table indexes, not positions in the list: with entries 0 and 2 offered, the table
    // becomes 0, 2 and the result is 2.
    for (int i = 0; i < plugin_host_count() && n < capacity; i++)
        if (offered_entry(i))
            table[n++] = i;
    return n;
}

const char *ui_paste_plugin_name(int plugin)
{
    const PLUGIN_ENTRY *e = offered_entry(plugin);
    return e && e->plugin->name ? e->plugin->name : "";
}

// Compares at most EDIT_PLUGIN_ID_SIZE - 1 characters, so a longer descriptor id still matches a
// stored id cut to that length. The pointer goes into `source` and is good only as long as that
// edit is.
const EDIT_PLUGIN *ui_paste_instance(const EDIT_PARAMS *source, int plugin)
{
    const PLUGIN_ENTRY *e = offered_entry(plugin);
    if (!e || !source)
        return nullptr;
    for (int k = 0; k < source->nb_plugins && k < EDIT_MAX_PLUGINS; k++)
        if (strncmp(source->plugins[k].id, e->plugin->id, EDIT_PLUGIN_ID_SIZE - 1) == 0)
            return &source->plugins[k];
    return nullptr;
}

void ui_paste_first_selection(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask)
{
    edit_copy_mask_clear(mask);
    for (int i = 0; i < edit_item_count(); i++)
        if (!edit_item_is_default(source, i))
            edit_copy_mask_tick(mask, i, 1);
    // Without regions in the source, the regions are not ticked here, so a plain copy does not
    // clear the target's. ui_paste_select_all ticks them in that case too.
    if (region_count(source) > 0)
        take_all_regions(source, mask, true);
    take_every_instance(source, mask);
}

void ui_paste_select_all(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask)
{
    edit_copy_mask_clear(mask);
    for (int i = 0; i < edit_item_count(); i++)
        if (edit_item_group(i) != EDIT_GROUP_PLUGINS)
            edit_copy_mask_tick(mask, i, 1);
    take_all_regions(source, mask, true);
    take_every_instance(source, mask);
}

// A partial answer can come only for a plug-in the source uses; otherwise the record's
// take_enabled alone decides between 1 and 0.
int ui_paste_plugin_state(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, int plugin)
{
    const PLUGIN_ENTRY *e = offered_entry(plugin);
    if (!e)
        return 0;
    if (const EDIT_PLUGIN *slot = ui_paste_instance(source, plugin))
        return edit_copy_mask_plugin_taken(mask, slot);
    const EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin(const_cast<EDIT_COPY_MASK *>(mask), e->plugin->id, 0);
    return p && p->take_enabled ? 1 : 0;
}

void ui_paste_toggle_group(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, int group)
{
    // Read once before the loop, since each tick changes the answer. A group ticked in part
    // becomes whole on the first press and empty on the next.
    const bool whole = (edit_copy_mask_groups(mask, source, nullptr) & group) != 0;
    for (int i = 0; i < edit_item_count(); i++)
        if (edit_item_group(i) == group)
            edit_copy_mask_tick(mask, i, !whole);
    if (group == EDIT_GROUP_LOCAL)
        take_all_regions(source, mask, !whole);
}

void ui_paste_toggle_plugin(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, int plugin)
{
    const PLUGIN_ENTRY *e = offered_entry(plugin);
    if (!e)
        return;
    // Taken before the mask is touched, so the press acts on the selection as it stood. Both 0 and
    // -1 lead to taking the instance whole; only 1 unticks it.
    const int state = ui_paste_plugin_state(source, mask, plugin);
    mask->all_plugins = 0;
    if (const EDIT_PLUGIN *slot = ui_paste_instance(source, plugin)) {
        take_instance(mask, slot, state != 1);
    } else if (EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin(mask, e->plugin->id, 1)) {
        // Ticked for a plug-in the source lacks means: take it off the targets.
        p->take_enabled = !p->take_enabled;
        // The source has no instance to read settings from, so the record carries nothing but the
        // on/off choice.
        p->value_bits = p->text_bits = p->colour_bits = 0;
    }
}

// entry.plugin decides the kind of entry: 0 or above is a plug-in, and entry.group is then not
// read. A null source or mask gives no rows.
int ui_paste_plan(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry,
                  UI_PASTE_ROW rows[UI_PASTE_ROWS])
{
    Planner p;
    p.rows = rows;
    if (!source || !mask)
        return 0;
    if (entry.plugin >= 0)
        plan_plugin(source, const_cast<EDIT_COPY_MASK *>(mask), entry.plugin, p);
    else
        plan_group(source, mask, entry.group, p);
    return p.n;
}

// Group and region kinds return from the first switch; the plug-in kinds go on to the second,
// which needs a record and makes one if there is none. row->index must come from a plan of the
// same entry, because its meaning depends on row->kind.
void ui_paste_press_row(const EDIT_PARAMS *source, EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry,
                        const UI_PASTE_ROW *row)
{
    switch (row->kind) {
    case UI_PASTE_PACK: {
        // Two passes, because ticking while still testing would change the answer for later items.
        // A pack taken in part is completed, and only a whole one is cleared.
        bool all = true;
        for_pack(entry.group, row->index, [&](int k) { all = all && edit_copy_mask_has(mask, k); });
        for_pack(entry.group, row->index, [&](int k) { edit_copy_mask_tick(mask, k, !all); });
        return;
    }
    case UI_PASTE_ITEM: edit_copy_mask_tick(mask, row->index, !edit_copy_mask_has(mask, row->index)); return;
    case UI_PASTE_REGIONS: take_all_regions(source, mask, !all_regions_taken(source, mask)); return;
    case UI_PASTE_REGION:
        mask->region_bits ^= 1 << row->index;
        // take_regions follows the bits: unticking the last region, such as bit 2 of 0x4, leaves 0
        // and carries no regions at all, rather than asking to clear the target's.
        mask->take_regions = (mask->region_bits & 0xff) != 0;
        return;
    case UI_PASTE_NO_REGIONS:
        // Here take_regions is toggled on its own with no bits set, the one press that asks for
        // the target's regions to be cleared.
        mask->take_regions = !mask->take_regions;
        mask->region_bits = 0;
        return;
    default: break;
    }
    const PLUGIN_ENTRY *e = offered_entry(entry.plugin);
    EDIT_COPY_PLUGIN *p = e ? edit_copy_mask_plugin(mask, e->plugin->id, 1) : nullptr;
    if (!p)
        return;
    mask->all_plugins = 0;
    switch (row->kind) {
    case UI_PASTE_PLUGIN: p->take_enabled = !p->take_enabled; break;
    case UI_PASTE_PLUGIN_PACK: {
        Declared in = pack_bits(e, row->index);
        // With pack values 0x6 and taken values 0x2 the pack is not covered, so the press gives
        // 0x6 and the next one 0. A setting that belongs to two packs changes under both.
        if (covers(p, in)) {
            p->value_bits &= ~in.values, p->text_bits &= ~in.texts, p->colour_bits &= ~in.colours;
        } else {
            p->value_bits |= in.values, p->text_bits |= in.texts, p->colour_bits |= in.colours;
        }
        break;
    }
    case UI_PASTE_VALUE: p->value_bits ^= 1u << row->index; break;
    case UI_PASTE_TEXT: p->text_bits ^= 1u << row->index; break;
    case UI_PASTE_COLOUR: p->colour_bits ^= 1u << row->index; break;
    default: break;
    }
}

void ui_paste_entry_text(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, UI_PASTE_ENTRY entry, char *text,
                         size_t size)
{
    static const char *const marks[] = {"[ ]", "[x]", "[-]"};
    if (entry.plugin < 0) {
        int partial = 0, whole = edit_copy_mask_groups(mask, source, &partial);
        // A group bit found in `whole` wins over `partial`; the result indexes marks as 0 empty, 1
        // ticked, 2 in part.
        int at = whole & entry.group ? 1 : partial & entry.group ? 2 : 0;
        snprintf(text, size, "%s %s", marks[at], edit_group_name(entry.group));
        return;
    }
    const PLUGIN_ENTRY *e = offered_entry(entry.plugin);
    int state = ui_paste_plugin_state(source, mask, entry.plugin);
    snprintf(text, size, "%s %s%s", marks[state == 1 ? 1 : state == -1 ? 2 : 0], e ? e->plugin->name : "",
             ui_paste_instance(source, entry.plugin) ? "" : " (not used: removes)");
}

void ui_paste_copied_text(const EDIT_PARAMS *source, const EDIT_COPY_MASK *mask, char *text, size_t size)
{
    int partial = 0, whole = edit_copy_mask_groups(mask, source, &partial);
    // A category counts once whether taken whole or in part: whole 0x3 with partial 0x6 joins to
    // 0x7, which is 3 categories.
    int settings = edit_copy_mask_count(mask), categories = __builtin_popcount((unsigned)(whole | partial) & 0x3ffu);
    snprintf(text, size, "%d setting%s from %d categor%s copied, ready to paste", settings, settings == 1 ? "" : "s",
             categories, categories == 1 ? "y" : "ies");
}

void ui_paste_synced_text(int settings, int frames, int auto_sync, char *text, size_t size)
{
    snprintf(text, size, "%d setting%s synced onto %d frame%s%s", settings, settings == 1 ? "" : "s", frames,
             frames == 1 ? "" : "s", auto_sync ? "; auto sync is on" : "");
}

void ui_paste_target_text(int sync, const char *path, size_t others, char *text, size_t size)
{
    // Only the part after the last slash is shown: "/a/b.raw" gives "b.raw", and a path without a
    // slash is used as it is. A null or empty path, or one ending in a slash, falls back to the
    // fixed wording.
    const char *slash = path ? strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : path;
    if (!name || !name[0])
        name = "the frame under the cursor";
    if (sync)
        snprintf(text, size, "Sync %.*s onto %zu other selected frame%s", orv_str_utf8_cut(name, 90), name, others,
                 others == 1 ? "" : "s");
    else
        snprintf(text, size, "Copy from %.*s", orv_str_utf8_cut(name, 100), name);
}
