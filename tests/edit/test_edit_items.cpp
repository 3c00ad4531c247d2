/*
 * Exercises the table of copyable edit items and what is built on it: masks that choose items,
 * regions and plug-in settings, merging one edit into another under a mask, naming a change, and
 * ownership of values set by an automatic mode. Small builders make a neutral edit, a mask and
 * plug-in slots; a test then sets a few fields, merges or compares, and reads the result back.
 * Items are addressed by table index, so inserting or moving a table entry shifts the numbers used
 * here. The plug-in host is replaced by a function that fills fixed values and counts its calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "edit/edit_params.h"

namespace {

std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

std::unique_ptr<EDIT_PARAMS> copy_of(const EDIT_PARAMS &e)
{
    return std::make_unique<EDIT_PARAMS>(e);
}

EDIT_COPY_MASK mask_of(std::initializer_list<int> items)
{
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    for (int i : items)
        edit_copy_mask_tick(&m, i, 1);
    return m;
}

int item(const char *key)
{
    // The check is non-fatal because the fatal gtest checks need a function returning void. After
    // a failure the caller still gets the negative index.
    int i = edit_item_find(key);
    EXPECT_GE(i, 0) << key;
    return i;
}

// Indexes into the item table of 80 entries, so 79 is the last one.
const int EXPOSURE = 4, CONTRAST = 13, AUTO_EXPOSURE = 2, LOOKUP_LENS = 71, SPOTS = 72, CROP = 79;

// Adds a plug-in slot with n values 1, 2, 3, ... and the given on/off state.
int add_plugin(EDIT_PARAMS *e, const char *id, int n, int enabled, float base = 1)
{
    // Asking for the instance numbered by the present count appends one slot: with instances 0 and
    // 1 present it asks for 2. A free slot must remain, because the returned index is used
    // directly.
    int i = edit_params_instance_slot(e, id, edit_params_count_instances(e, id));
    e->plugins[i].enabled = enabled;
    e->plugins[i].nb_values = n;
    for (int v = 0; v < n; v++)
        e->plugins[i].values[v] = base + (float)v;
    return i;
}

int fills = 0;
// Stand-in for the plug-in host: four values 10, 11, 12, 13 and one text.
void fill_defaults(EDIT_PLUGIN *slot)
{
    fills++;
    // Filling starts at the number of values already present, so those are kept: an empty slot
    // gets 10, 11, 12, 13, one with two values gets 12 and 13.
    for (int v = slot->nb_values; v < 4; v++)
        slot->values[v] = 10.0f + (float)v;
    slot->nb_values = 4;
    strcpy(slot->texts[0], "default");
    slot->nb_texts = 1;
}

} // namespace

TEST(EditItems, TableKeysAndGroups)
{
    ASSERT_EQ(edit_item_count(), 80);
    char buf[128];
    // The key of an index must lead back to the same index, which also proves that no two items
    // share a key.
    for (int i = 0; i < edit_item_count(); i++) {
        int len = edit_item_key(i, buf, sizeof(buf));
        EXPECT_EQ(len, (int)strlen(buf));
        EXPECT_EQ(edit_item_find(buf), i) << buf;
        EXPECT_NE(edit_item_group(i), 0);
        EXPECT_STRNE(edit_item_name(i), "");
    }
    edit_item_key(14, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Tone:Tone mapping:Method");
    edit_item_key(0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "White balance:Temperature");
    edit_item_key(72, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Local corrections:Spots and repairs");
    // The item belongs to a pack, so the key without its middle part finds nothing.
    EXPECT_EQ(edit_item_find("Tone:Method"), -1);
    EXPECT_EQ(edit_item_find(nullptr), -1);

    // Cut keys still report the full length.
    char small[6];
    // White balance has 13 characters, the colon 1 and Temperature 11, so the reported length is
    // 25 although 5 characters and the terminator fit.
    EXPECT_EQ(edit_item_key(0, small, sizeof(small)), 25);
    EXPECT_STREQ(small, "White");
    EXPECT_EQ(edit_item_key(80, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(edit_item_key(0, nullptr, 5), 0);

    EXPECT_EQ(edit_item_group(80), 0);
    EXPECT_EQ(edit_item_group(-1), 0);
    EXPECT_EQ(edit_item_pack(0), nullptr);
    EXPECT_STREQ(edit_item_pack(14), "Tone mapping");
    EXPECT_EQ(edit_item_pack(99), nullptr);
    EXPECT_STREQ(edit_item_name(99), "");
    EXPECT_STREQ(edit_group_name(EDIT_GROUP_LOCAL), "Local corrections");
    EXPECT_STREQ(edit_group_name(EDIT_GROUP_CROP), "Crop and rotation");
    EXPECT_STREQ(edit_group_name(3), "");
}

TEST(EditItems, MaskBitsAndGroups)
{
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    // Index 127 is accepted although the table ends at 79, while 128 is ignored. The call returns
    // the mask it was given, also when that is null.
    EXPECT_EQ(edit_copy_mask_tick(&m, 127, 1), &m);
    EXPECT_EQ(edit_copy_mask_has(&m, 127), 1);
    edit_copy_mask_tick(&m, 128, 1);
    edit_copy_mask_tick(&m, -1, 1);
    EXPECT_EQ(edit_copy_mask_has(&m, 128), 0);
    EXPECT_EQ(edit_copy_mask_has(nullptr, 3), 0);
    EXPECT_EQ(edit_copy_mask_tick(nullptr, 3, 1), nullptr);
    edit_copy_mask_tick(&m, 127, 0);
    EXPECT_EQ(m.items[1], 0u);

    edit_copy_mask_from_groups(&m, EDIT_GROUP_TONE);
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(edit_copy_mask_has(&m, i), i >= 2 && i <= 20) << i;
    edit_copy_mask_from_groups(&m, EDIT_GROUP_PLUGINS);
    EXPECT_EQ(m.all_plugins, 1);
    EXPECT_EQ(m.items[0] | m.items[1], 0u);
    // The local group means the spots item and the regions, with one bit for each of 8 regions,
    // which gives the count 1 + 8.
    edit_copy_mask_from_groups(&m, EDIT_GROUP_LOCAL);
    EXPECT_EQ(edit_copy_mask_has(&m, SPOTS), 1);
    EXPECT_EQ(m.take_regions, 1);
    EXPECT_EQ(m.region_bits, 0xff);
    EXPECT_EQ(edit_copy_mask_count(&m), 1 + 8);
    int partial = -1;
    EXPECT_EQ(edit_copy_mask_groups(&m, nullptr, &partial), EDIT_GROUP_LOCAL);
    EXPECT_EQ(partial, 0);

    EDIT_COPY_MASK a, b;
    edit_copy_mask_from_groups(&a, EDIT_GROUP_TONE | EDIT_GROUP_CURVES);
    EXPECT_EQ(edit_copy_mask_groups(&a, nullptr, &partial), EDIT_GROUP_TONE | EDIT_GROUP_CURVES);
    EXPECT_EQ(partial, 0);
    b = a;
    b.take_regions = 1;
    EXPECT_EQ(edit_copy_mask_items_equal(&a, &b), 1);
    // Unticking one of its 19 items moves the tone group from the full result to the partial one.
    edit_copy_mask_tick(&a, EXPOSURE, 0);
    EXPECT_EQ(edit_copy_mask_items_equal(&a, &b), 0);
    EXPECT_EQ(edit_copy_mask_groups(&a, nullptr, &partial), EDIT_GROUP_CURVES);
    EXPECT_EQ(partial, EDIT_GROUP_TONE);

    // Regions against an edit holding three.
    auto e = neutral();
    e->nb_regions = 3;
    struct RegionCase {
        int bits;
        bool spots;
        int full, partial;
    };
    // A row gives the region bits, whether the spots item is ticked, and the groups expected as
    // full and as partial. With three regions 0x7 is complete, 0x3 lacks region 2, and the higher
    // bits of 0xff make no difference. Without the spots item even a complete set of regions
    // leaves the group partial.
    const RegionCase cases[] = {
        {0x3, true, 0, EDIT_GROUP_LOCAL},
        {0x7, true, EDIT_GROUP_LOCAL, 0},
        {0x7, false, 0, EDIT_GROUP_LOCAL},
        {0xff, true, EDIT_GROUP_LOCAL, 0},
        {0x0, true, 0, EDIT_GROUP_LOCAL}, // the regions count as one choice left out
        {0x0, false, 0, 0},
    };
    for (const RegionCase &c : cases) {
        EDIT_COPY_MASK r = mask_of({});
        r.take_regions = 1;
        r.region_bits = c.bits;
        edit_copy_mask_tick(&r, SPOTS, c.spots);
        EXPECT_EQ(edit_copy_mask_groups(&r, e.get(), &partial), c.full) << c.bits << c.spots;
        EXPECT_EQ(partial, c.partial) << c.bits << c.spots;
    }

    // Counting: regions with no bit set count once.
    EDIT_COPY_MASK c = mask_of({0, 1});
    c.take_regions = 1;
    EXPECT_EQ(edit_copy_mask_count(&c), 3);
    c.all_plugins = 1;
    // The entry adds 4: its on/off state, the two values in 0x5 and the colour in 0x1. With
    // all_plugins as one more, the count is 3 + 1 + 4 = 8.
    EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin(&c, "fx", 1);
    p->take_enabled = 1;
    p->value_bits = 0x5;
    p->colour_bits = 0x1;
    EXPECT_EQ(edit_copy_mask_count(&c), 3 + 1 + 4);
    EXPECT_EQ(edit_copy_mask_count(nullptr), 0);
}

TEST(EditItems, PluginEntriesAndGroups)
{
    EDIT_COPY_MASK m = mask_of({});
    // With 0 as the last argument an entry is looked up and not created; with 1 it is added when
    // absent, and a second call returns the same entry.
    EXPECT_EQ(edit_copy_mask_plugin(&m, "a", 0), nullptr);
    EDIT_COPY_PLUGIN *a = edit_copy_mask_plugin(&m, "a", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(edit_copy_mask_plugin(&m, "a", 1), a);
    EXPECT_EQ(m.nb_plugins, 1);
    // Entry a and eleven more fill the 12 places, so the next id gets null.
    for (int i = 1; i < 12; i++)
        ASSERT_NE(edit_copy_mask_plugin(&m, ("p" + std::to_string(i)).c_str(), 1), nullptr);
    EXPECT_EQ(edit_copy_mask_plugin(&m, "over", 1), nullptr);
    EXPECT_EQ(edit_copy_mask_plugin(&m, "", 1), nullptr);

    auto e = neutral();
    int s = add_plugin(e.get(), "a", 2, 1);
    add_plugin(e.get(), "b", 1, 1);
    EDIT_COPY_MASK t = mask_of({});
    // The result is 0 for nothing taken, -1 for a part and 1 for the whole slot. Slot a has two
    // values, so the whole needs the on/off state and bits 0x3; 0x1 with the on/off state still
    // lacks value 1.
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[s]), 0);
    EDIT_COPY_PLUGIN *pa = edit_copy_mask_plugin(&t, "a", 1);
    pa->value_bits = 0x1;
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[s]), -1);
    pa->take_enabled = 1;
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[s]), -1);
    pa->value_bits = 0x3;
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[s]), 1);
    pa->take_enabled = 0;
    pa->value_bits = 0x4; // a value the slot does not use
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[s]), 0);

    int partial = 0;
    // Without an edit any entry is partial; with one, each slot counts.
    EXPECT_EQ(edit_copy_mask_groups(&t, nullptr, &partial), 0);
    EXPECT_EQ(partial, EDIT_GROUP_PLUGINS);
    pa->take_enabled = 1;
    pa->value_bits = 0x3;
    EXPECT_EQ(edit_copy_mask_groups(&t, e.get(), &partial), 0);
    EXPECT_EQ(partial, EDIT_GROUP_PLUGINS); // b is not taken
    EDIT_COPY_PLUGIN *pb = edit_copy_mask_plugin(&t, "b", 1);
    pb->take_enabled = 1;
    pb->value_bits = 0x1;
    EXPECT_EQ(edit_copy_mask_groups(&t, e.get(), &partial), EDIT_GROUP_PLUGINS);
    EXPECT_EQ(partial, 0);
    t.all_plugins = 1;
    EXPECT_EQ(edit_copy_mask_plugin_taken(&t, &e->plugins[0]), 1);
}

TEST(EditItems, MergeKeepsAutomaticCorrectionsHonest)
{
    // Pasting exposure alone switches off the destination's Auto exposure.
    auto src = neutral();
    src->exposure = 1.5f;
    auto dst = neutral();
    dst->auto_mode = EDIT_AUTO_EXPOSURE;
    dst->exposure = 0.3f;
    // The mask leaves out the mode item. The pasted exposure is not one the automatic mode found
    // for the destination, so the mode has to go off or it would claim a value it did not set.
    EDIT_COPY_MASK m = mask_of({EXPOSURE});
    edit_params_merge_mask(src.get(), dst.get(), &m, nullptr);
    EXPECT_EQ(dst->exposure, 1.5f);
    EXPECT_EQ(dst->auto_mode, 0);

    // Pasting the mode onto Auto adjust swaps the modes and marks it pending.
    auto s2 = neutral();
    s2->auto_mode = EDIT_AUTO_EXPOSURE;
    s2->exposure = 1;
    auto d2 = neutral();
    d2->auto_mode = EDIT_AUTO_ADJUST;
    // Auto exposure and Auto adjust exclude each other, so the mode taken replaces the one in
    // place. It becomes pending although the source had nothing pending.
    m = mask_of({AUTO_EXPOSURE, EXPOSURE});
    edit_params_merge_mask(s2.get(), d2.get(), &m, nullptr);
    EXPECT_EQ(d2->auto_mode, EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(d2->auto_pending, EDIT_AUTO_EXPOSURE);

    // A mode item from a source without the mode clears it.
    auto d3 = neutral();
    d3->auto_mode = EDIT_AUTO_AI;
    d3->auto_pending = EDIT_AUTO_AI;
    // Item 21 carries the EDIT_AUTO_AI mode. The pending bit has to go with it, since a pending
    // bit is not kept without its mode.
    m = mask_of({21});
    edit_params_merge_mask(neutral().get(), d3.get(), &m, nullptr);
    EXPECT_EQ(d3->auto_mode, 0);
    EXPECT_EQ(d3->auto_pending, 0);

    // The result is clamped.
    auto s4 = neutral();
    s4->exposure = 50;
    auto d4 = neutral();
    m = mask_of({EXPOSURE});
    edit_params_merge_mask(s4.get(), d4.get(), &m, nullptr);
    EXPECT_EQ(d4->exposure, 5);

    // Merging by groups: white balance alone, never exposure.
    auto s5 = neutral();
    s5->temperature = 5000;
    s5->tint = 10;
    s5->exposure = 1;
    auto d5 = neutral();
    edit_params_merge(s5.get(), d5.get(), EDIT_GROUP_WHITE_BALANCE);
    EXPECT_EQ(d5->temperature, 5000);
    EXPECT_EQ(d5->tint, 10);
    EXPECT_EQ(d5->exposure, 0);
    edit_params_merge(s5.get(), d5.get(), 0);
    edit_params_merge_mask(nullptr, d5.get(), &m, nullptr);
}

TEST(EditItems, MergeCopyFunctions)
{
    // Look up the lens: the destination's lens is reset only when either side has it on.
    struct LensCase {
        int src_auto, dst_auto;
        bool reset;
    };
    // The rows go through the four on/off combinations. The destination starts with a lens curve
    // and a profile name of its own, which survive in the one row where both sides are off.
    for (LensCase c : {LensCase{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}}) {
        auto s = neutral();
        s->lens_auto = c.src_auto;
        auto d = neutral();
        d->lens_auto = c.dst_auto;
        d->lens.distortion[1] = 0.25f;
        strcpy(d->lens_profile_name, "Some lens");
        EDIT_COPY_MASK m = mask_of({LOOKUP_LENS});
        edit_params_merge_mask(s.get(), d.get(), &m, nullptr);
        EXPECT_EQ(d->lens_auto, c.src_auto);
        EXPECT_EQ(d->lens.distortion[1], c.reset ? 0 : 0.25f);
        EXPECT_EQ(d->lens_profile_name[0] == 0, c.reset);
        if (c.reset) {
            EXPECT_EQ(edit_lens_is_identity(&d->lens), 1);
        }
    }

    auto s = neutral();
    s->balance.warm[1] = 10;
    s->balance.tint[1] = 20;
    s->grade_lum[1] = 30;
    s->grade_lum[0] = 40;
    s->grade_lum[3] = 50;
    s->hsl.hue[3] = 5;
    s->hsl.lightness[3] = 6;
    s->hsl.hue[4] = 7;
    s->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    s->nb_layers = 1;
    edit_layer_defaults(&s->layers[0], EDIT_LAYER_HEAL);
    auto d = neutral();
    // Items 31 and 42 each copy several fields: 31 takes warm, tint and luminance at index 1, 42
    // takes hue and lightness at index 3. The source also has values at other indexes, so a copy
    // that reached too far would show as something other than 0.
    EDIT_COPY_MASK m = mask_of({31, 42, SPOTS, CROP});
    edit_params_merge_mask(s.get(), d.get(), &m, nullptr);
    EXPECT_EQ(d->balance.warm[1], 10);
    EXPECT_EQ(d->balance.tint[1], 20);
    EXPECT_EQ(d->grade_lum[1], 30);
    EXPECT_EQ(d->grade_lum[0], 0);
    EXPECT_EQ(d->grade_lum[3], 0);
    EXPECT_EQ(d->hsl.hue[3], 5);
    EXPECT_EQ(d->hsl.lightness[3], 6);
    EXPECT_EQ(d->hsl.hue[4], 0);
    EXPECT_EQ(d->crop.w, 0.5f);
    EXPECT_EQ(d->nb_layers, 1);
    EXPECT_EQ(d->layers[0].kind, EDIT_LAYER_HEAL);
    // This merge goes into the same destination. Item 33 reaches the luminance at index 3, while
    // index 0, which no ticked item covers, stays 0.
    m = mask_of({33});
    edit_params_merge_mask(s.get(), d.get(), &m, nullptr);
    EXPECT_EQ(d->grade_lum[3], 50);
    EXPECT_EQ(d->grade_lum[0], 0);
}

TEST(EditItems, MergeRegions)
{
    auto s = neutral();
    for (int k = 0; k < 3; k++) {
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_RADIAL);
        r.exposure = (float)k + 1;
        edit_params_add_region(s.get(), &r);
    }
    auto d = neutral();
    for (int k = 0; k < 5; k++) {
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_LINEAR);
        edit_params_add_region(d.get(), &r);
    }
    EDIT_COPY_MASK m = mask_of({});
    m.take_regions = 1;
    // 0x6 has bits 1 and 2 set, so the source regions with exposures 2 and 3 are taken. They
    // replace the five regions of the destination and land at indexes 0 and 1.
    m.region_bits = 0x6;
    edit_params_merge_mask(s.get(), d.get(), &m, nullptr);
    ASSERT_EQ(d->nb_regions, 2);
    EXPECT_EQ(d->regions[0].exposure, 2);
    EXPECT_EQ(d->regions[1].exposure, 3);
    EXPECT_EQ(d->regions[2].kind, 0); // cleared by the clamp
    EXPECT_EQ(d->regions[2].enabled, 0);

    // The source has no regions, yet the choice is still carried out, which empties the
    // destination.
    m.region_bits = 0xff;
    edit_params_merge_mask(neutral().get(), d.get(), &m, nullptr);
    EXPECT_EQ(d->nb_regions, 0);
}

TEST(EditItems, MergePlugins)
{
    // Taking the instances: one source instance leaves one in the destination.
    auto s = neutral();
    // The source holds 100 and 101 and is on; the destination instances hold 1 and 2 and are off,
    // so a value tells which side it came from. Bits 0x2 choose value 1.
    add_plugin(s.get(), "fx", 2, 1, 100);
    auto d = neutral();
    for (int k = 0; k < 3; k++)
        add_plugin(d.get(), "fx", 2, 0);
    EDIT_COPY_MASK m = mask_of({});
    EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin(&m, "fx", 1);
    // p points into m, so later changes of p->take_enabled alter the mask used by the merges that
    // follow.
    p->take_enabled = 1;
    p->value_bits = 0x2;
    edit_params_merge_mask(s.get(), d.get(), &m, nullptr);
    EXPECT_EQ(edit_params_count_instances(d.get(), "fx"), 1);
    EXPECT_EQ(d->plugins[0].enabled, 1);
    EXPECT_EQ(d->plugins[0].values[0], 1);
    EXPECT_EQ(d->plugins[0].values[1], 101);

    // Without taking the instances: the destination keeps its three and only
    // instance 0 receives the chosen value.
    auto d2 = neutral();
    for (int k = 0; k < 3; k++)
        add_plugin(d2.get(), "fx", 2, 0);
    p->take_enabled = 0;
    edit_params_merge_mask(s.get(), d2.get(), &m, nullptr);
    EXPECT_EQ(edit_params_count_instances(d2.get(), "fx"), 3);
    EXPECT_EQ(d2->plugins[0].values[1], 101);
    EXPECT_EQ(d2->plugins[0].enabled, 0);
    EXPECT_EQ(d2->plugins[1].values[1], 2);

    // A destination without the plug-in gets a slot completed with the
    // defaults and the source's on/off state, even for one chosen value.
    auto d3 = neutral();
    fills = 0;
    // The chosen value 101 comes from the source and the rest from the fill: value 0 is 10 and not
    // the source's 100. The on/off state is the source's although take_enabled is 0.
    edit_params_merge_mask(s.get(), d3.get(), &m, fill_defaults);
    EXPECT_EQ(fills, 1);
    ASSERT_EQ(d3->nb_plugins, 1);
    EXPECT_STREQ(d3->plugins[0].id, "fx");
    EXPECT_EQ(d3->plugins[0].enabled, 1);
    EXPECT_EQ(d3->plugins[0].nb_values, 4);
    EXPECT_EQ(d3->plugins[0].values[0], 10);
    EXPECT_EQ(d3->plugins[0].values[1], 101);
    EXPECT_STREQ(d3->plugins[0].texts[0], "default");

    // Without a fill function the source instance is copied whole.
    auto d4 = neutral();
    edit_params_merge_mask(s.get(), d4.get(), &m, nullptr);
    EXPECT_EQ(d4->plugins[0].values[0], 100);

    // With 12 slots in use nothing is added.
    auto full = neutral();
    for (int k = 0; k < 12; k++)
        add_plugin(full.get(), ("p" + std::to_string(k)).c_str(), 1, 1);
    auto before = copy_of(*full);
    edit_params_merge_mask(s.get(), full.get(), &m, fill_defaults);
    EXPECT_EQ(edit_params_equal(before.get(), full.get()), 1);
    EXPECT_EQ(edit_params_find_plugin(full.get(), "fx"), -1);

    // Taking the instances from a source that has none removes them all.
    auto d5 = neutral();
    add_plugin(d5.get(), "fx", 1, 1);
    add_plugin(d5.get(), "other", 1, 1);
    p->take_enabled = 1;
    edit_params_merge_mask(neutral().get(), d5.get(), &m, nullptr);
    EXPECT_EQ(d5->nb_plugins, 1);
    EXPECT_STREQ(d5->plugins[0].id, "other");

    // The whole list.
    auto d6 = neutral();
    add_plugin(d6.get(), "other", 1, 1);
    EDIT_COPY_MASK all = mask_of({});
    all.all_plugins = 1;
    // Taking the whole list replaces it, so the destination's own plug-in goes although the source
    // does not hold it.
    edit_params_merge_mask(s.get(), d6.get(), &all, nullptr);
    EXPECT_EQ(d6->nb_plugins, 1);
    EXPECT_STREQ(d6->plugins[0].id, "fx");
}

TEST(EditItems, DescribeChange)
{
    struct Case {
        const char *what;
        void (*change)(EDIT_PARAMS &);
        const char *text;
        int result;
    };
    // The result counts changed table items, so region, plug-in and lens name changes give 0
    // although they have a text. When several items change, the first in table order is named:
    // exposure is item 4 and contrast 13, hence Exposure and 1 more. A lens name alone falls back
    // to the general text Edit.
    const Case cases[] = {
        {"exposure", [](EDIT_PARAMS &e) { e.exposure = 1; }, "Exposure", 1},
        {"exposure and contrast", [](EDIT_PARAMS &e) { e.exposure = 1, e.contrast = 5; }, "Exposure and 1 more", 2},
        {"rgb curve", [](EDIT_PARAMS &e) { e.curves[0].count = 2, e.curves[0].x[1] = 1; }, "Curves RGB curve", 1},
        {"tone mapping", [](EDIT_PARAMS &e) { e.tone_mapper = 1; }, "Tone mapping Method", 1},
        {"crop", [](EDIT_PARAMS &e) { e.crop = {0.1f, 0.1f, 0.2f, 0.2f}; }, "Crop", 1},
        {"auto mode", [](EDIT_PARAMS &e) { e.auto_mode = 1; }, "Auto exposure", 1},
        {"selective colour", [](EDIT_PARAMS &e) { e.hsl.hue[7] = 5; }, "Selective colour Magentas", 1},
        {"new region", [](EDIT_PARAMS &e) { edit_region_defaults(&e.regions[e.nb_regions++], 1); }, "New region", 0},
        {"region removed", [](EDIT_PARAMS &e) { e.nb_regions = 0; }, "Region removed", 0},
        {"region exposure", [](EDIT_PARAMS &e) { e.regions[0].exposure = 1; }, "Region", 0},
        {"plug-in value", [](EDIT_PARAMS &e) { e.plugins[0].values[0] = 7; }, "Plugins", 0},
        {"lens name", [](EDIT_PARAMS &e) { strcpy(e.lens_profile_name, "x"); }, "Edit", 0},
        {"automatic lens turned on", [](EDIT_PARAMS &e) { e.lens_auto = 1; }, "Look up the lens", 1},
    };
    auto base = neutral();
    // The base needs one region and one plug-in so that the rows can remove or change them.
    base->nb_regions = 1;
    edit_region_defaults(&base->regions[0], EDIT_REGION_RADIAL);
    add_plugin(base.get(), "fx", 1, 1);
    char buf[64];
    for (const Case &c : cases) {
        auto changed = copy_of(*base);
        c.change(*changed);
        strcpy(buf, "junk");
        EXPECT_EQ(edit_params_describe_change(base.get(), changed.get(), buf, sizeof(buf)), c.result) << c.what;
        EXPECT_STREQ(buf, c.text) << c.what;
    }
    EXPECT_EQ(edit_params_describe_change(base.get(), nullptr, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    auto changed = copy_of(*base);
    changed->exposure = 2;
    // With the lens looked up automatically on both, only what moved is named.
    auto looked_up = copy_of(*base);
    looked_up->lens_auto = 1;
    strcpy(looked_up->lens_profile_name, "found");
    auto brighter = copy_of(*looked_up);
    brighter->exposure = 1;
    EXPECT_EQ(edit_params_describe_change(looked_up.get(), brighter.get(), buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "Exposure");
    char tiny[4];
    // Three characters and the terminator fit; the return value remains the number of items, not a
    // length.
    EXPECT_EQ(edit_params_describe_change(base.get(), changed.get(), tiny, sizeof(tiny)), 1);
    EXPECT_STREQ(tiny, "Exp");
}

TEST(EditItems, AutomaticOwnership)
{
    auto r = neutral();
    auto e = neutral();
    e->exposure = 1;
    e->auto_mode = EDIT_AUTO_EXPOSURE;
    e->auto_pending = EDIT_AUTO_EXPOSURE;
    // While the bit is pending, a difference in exposure is not taken as a change by hand, so the
    // mode stays. Once it is cleared, the same difference ends the automatic mode: the call
    // returns the bit and removes it from auto_mode.
    EXPECT_EQ(edit_params_auto_settle(r.get(), e.get()), 0);
    EXPECT_EQ(e->auto_mode, EDIT_AUTO_EXPOSURE);
    e->auto_pending = 0;
    EXPECT_EQ(edit_params_auto_settle(r.get(), e.get()), EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(e->auto_mode, 0);

    struct Touch {
        const char *what;
        void (*change)(EDIT_PARAMS &);
        int flags;
    };
    // The flags add up the modes that own the field: 1 for auto exposure, 2 for auto adjust, 4 for
    // the AI mode. The black point belongs to the first two, hence 3; whites and the RGB curve
    // belong to none. The row with a point beyond the count gives 4 because its count also goes
    // from 0 to 1.
    const Touch touches[] = {
        {"black point", [](EDIT_PARAMS &x) { x.black_point = 0.1f; }, 3},
        {"vibrance", [](EDIT_PARAMS &x) { x.vibrance = 4; }, 2},
        {"temperature", [](EDIT_PARAMS &x) { x.temperature = 5000; }, 2},
        {"blue curve", [](EDIT_PARAMS &x) { x.curves[3].count = 1; }, 4},
        {"rgb curve", [](EDIT_PARAMS &x) { x.curves[0].count = 1; }, 0},
        {"point beyond the count", [](EDIT_PARAMS &x) { x.curves[1].count = 1, x.curves[1].x[3] = 0.5f; }, 4},
        {"whites", [](EDIT_PARAMS &x) { x.whites = 4; }, 0},
    };
    for (const Touch &t : touches) {
        auto x = neutral();
        t.change(*x);
        EXPECT_EQ(edit_params_auto_touched(r.get(), x.get()), t.flags) << t.what;
    }
    // Equal counts that differ only beyond the count are not a change.
    auto a = neutral(), b = neutral();
    a->curves[1].count = b->curves[1].count = 1;
    b->curves[1].x[5] = 0.5f;
    EXPECT_EQ(edit_params_auto_touched(a.get(), b.get()), 0);
    EXPECT_EQ(edit_params_auto_touched(a.get(), nullptr), 0);

    auto s = neutral();
    s->exposure = 2;
    s->black_point = 0.1f;
    s->temperature = 4000;
    s->curves[0].count = 1;
    s->curves[2].count = 1;
    s->curves[2].y[0] = 0.5f;
    // The source has both modes but only the AI one pending, so taking auto exposure leaves the
    // destination's pending bits at 0, and the AI bit arrives with the second call. Exposure and
    // black point go with the first, curve 2 with the second; curve 0 goes with neither.
    s->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    s->auto_pending = EDIT_AUTO_AI;
    auto d = neutral();
    d->auto_mode = EDIT_AUTO_AI;
    edit_params_auto_take(s.get(), d.get(), EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(d->exposure, 2);
    EXPECT_EQ(d->black_point, 0.1f);
    EXPECT_EQ(d->temperature, 0);
    EXPECT_EQ(d->auto_mode, EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI);
    EXPECT_EQ(d->auto_pending, 0);
    edit_params_auto_take(s.get(), d.get(), EDIT_AUTO_AI);
    EXPECT_EQ(d->curves[2].y[0], 0.5f);
    EXPECT_EQ(d->curves[0].count, 0);
    EXPECT_EQ(d->auto_pending, EDIT_AUTO_AI);
}

TEST(EditItems, ItemIsDefault)
{
    auto e = neutral();
    for (int i = 0; i < 80; i++)
        EXPECT_EQ(edit_item_is_default(e.get(), i), 1) << i;
    // The item looks at lens_auto and not at the lens numbers themselves.
    e->lens.distortion[2] = 0.5f; // set by hand, lens lookup off
    EXPECT_EQ(edit_item_is_default(e.get(), LOOKUP_LENS), 1);
    e->lens_auto = 1;
    EXPECT_EQ(edit_item_is_default(e.get(), LOOKUP_LENS), 0);
    EXPECT_EQ(edit_item_is_default(e.get(), CROP), 1);
    e->crop = {0, 0, 0.5f, 0.5f};
    EXPECT_EQ(edit_item_is_default(e.get(), CROP), 0);
    e->exposure = 9;
    EXPECT_EQ(edit_item_is_default(e.get(), EXPOSURE), 0);
    EXPECT_EQ(edit_item_is_default(e.get(), CONTRAST), 1);
    e->rotation = 4; // clamps to 0
    EXPECT_EQ(edit_item_is_default(e.get(), item("Crop and rotation:Rotation")), 1);
    // An index outside the table and a null edit answer 0, so 0 alone does not prove that an item
    // was changed.
    EXPECT_EQ(edit_item_is_default(e.get(), 80), 0);
    EXPECT_EQ(edit_item_is_default(nullptr, 0), 0);
}
