// Outlines and dragging of plug-ins that put something on the picture, with
// a fixture whose square follows its first three values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugin/plugin_host.h"
#include "plugin/plugin_place.h"
#include "plugin_env.h"

using plugin_env::PluginTest;

namespace {

std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

EDIT_PLUGIN *add(EDIT_PARAMS *e, const char *id, std::vector<float> values = {}, int enabled = 1)
{
    EDIT_PLUGIN *p = &e->plugins[e->nb_plugins++];
    memset(p, 0, sizeof *p);
    snprintf(p->id, sizeof p->id, "%s", id);
    p->enabled = enabled;
    p->nb_values = (int)values.size();
    for (size_t i = 0; i < values.size(); i++)
        p->values[i] = values[i];
    return p;
}

} // namespace

TEST_F(PluginTest, OutlinesFollowTheValuesAndSkipWhatCannotBePlaced)
{
    ASSERT_EQ(load({folder("a", {"place", "place_nodrag", "noop"})}), 3) << plugin_env::table_text();
    auto edit = neutral();
    add(edit.get(), "place", {50, 25, 10, 0});
    add(edit.get(), "place-fixed");                // no values: the declared ones
    add(edit.get(), "noop");                       // no outline to give
    add(edit.get(), "place", {1, 2, 3, 4}, 0);     // switched off in the photograph
    add(edit.get(), "place", {1, 2, 3, 99});       // its outline fails
    add(edit.get(), "place", {1, 2, 0, 0});        // no size
    add(edit.get(), "absent");
    PLUGIN_OVERLAY items[8];
    ASSERT_EQ(plugin_host_overlays(edit.get(), 600, 400, items, 8), 2);
    EXPECT_EQ(items[0].instance, 0);
    EXPECT_FLOAT_EQ(items[0].x, 0.5f);
    EXPECT_FLOAT_EQ(items[0].y, 0.25f);
    EXPECT_FLOAT_EQ(items[0].w, 0.1f);
    EXPECT_FLOAT_EQ(items[0].angle, 15.0f);
    EXPECT_EQ(items[0].draggable, 1);
    EXPECT_EQ(items[1].instance, 1);
    EXPECT_FLOAT_EQ(items[1].x, 0.1f);
    EXPECT_FLOAT_EQ(items[1].w, 0.3f);
    EXPECT_EQ(items[1].draggable, 0);
    // Without a drag function, dragging changes nothing.
    EXPECT_EQ(plugin_host_drag(edit.get(), 1, 600, 400, 1, 0.2f, 0.2f), 0);
    EXPECT_EQ(edit->plugins[1].nb_values, 0);

    // Switched off for the program: no outline.
    plugin_host_set_enabled(plugin_host_find("place"), 0);
    EXPECT_EQ(plugin_host_overlays(edit.get(), 600, 400, items, 8), 1);
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 600, 400, 1, 0.2f, 0.2f), 0);
    plugin_host_set_enabled(plugin_host_find("place"), 1);

    struct Bad {
        int width, height, capacity;
    } const bad[] = {{0, 400, 8}, {600, 0, 8}, {600, 400, 0}, {600, 400, -1}};
    for (const Bad &b : bad)
        EXPECT_EQ(plugin_host_overlays(edit.get(), b.width, b.height, items, b.capacity), 0);
    EXPECT_EQ(plugin_host_overlays(nullptr, 600, 400, items, 8), 0);
    EXPECT_EQ(plugin_host_overlays(edit.get(), 600, 400, nullptr, 8), 0);
}

TEST_F(PluginTest, CapacityKeepsTheFirstOutlinesInOrder)
{
    ASSERT_EQ(load({folder("a", {"place"})}), 1);
    auto edit = neutral();
    for (int i = 0; i < 10; i++)
        add(edit.get(), "place", {(float)i, 0, 10, 0});
    PLUGIN_OVERLAY items[8];
    ASSERT_EQ(plugin_host_overlays(edit.get(), 100, 100, items, 8), 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(items[i].instance, i);
        EXPECT_FLOAT_EQ(items[i].x, i / 100.0f);
    }
}

TEST_F(PluginTest, DragStoresClampedValuesAndCompletesMissingOnes)
{
    ASSERT_EQ(load({folder("a", {"place", "place_nan"})}), 2);
    auto edit = neutral();
    add(edit.get(), "place", {10, 20, 30, 40});
    // x 1.0 asks for 250 in a 0..100 parameter: 100 is stored.
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 600, 400, 0, 1.0f, 0.5f), 1);
    EXPECT_EQ(edit->plugins[0].values[0], 100.0f);
    EXPECT_EQ(edit->plugins[0].values[1], 50.0f);
    EXPECT_EQ(edit->plugins[0].values[3], 40.0f);
    // The same drag again changes nothing.
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 600, 400, 1, 1.0f, 0.5f), 0);
    // A refused drag leaves the values.
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 600, 400, 1, -0.5f, 0.5f), 0);
    EXPECT_EQ(edit->plugins[0].values[0], 100.0f);

    // Two values held of four declared: all four stored, a change even
    // though the plug-in wrote back what it was given.
    add(edit.get(), "place", {40, 30});
    EXPECT_EQ(plugin_host_drag(edit.get(), 1, 600, 400, 1, 0.16f, 0.3f), 1);
    EXPECT_EQ(edit->plugins[1].nb_values, 4);
    EXPECT_FLOAT_EQ(edit->plugins[1].values[0], 40.0f);
    EXPECT_FLOAT_EQ(edit->plugins[1].values[1], 30.0f);
    EXPECT_EQ(edit->plugins[1].values[2], 30.0f);
    EXPECT_EQ(edit->plugins[1].values[3], 40.0f);

    // Not a number becomes the parameter's minimum.
    add(edit.get(), "place-nan", {10, 20, 30, 40});
    EXPECT_EQ(plugin_host_drag(edit.get(), 2, 600, 400, 1, 0.1f, 0.1f), 1);
    EXPECT_EQ(edit->plugins[2].values[1], 0.0f);

    EXPECT_EQ(plugin_host_drag(edit.get(), 3, 600, 400, 1, 0.1f, 0.1f), 0);
    EXPECT_EQ(plugin_host_drag(edit.get(), -1, 600, 400, 1, 0.1f, 0.1f), 0);
    EXPECT_EQ(plugin_host_drag(edit.get(), 0, 0, 400, 1, 0.1f, 0.1f), 0);
    EXPECT_EQ(plugin_host_drag(nullptr, 0, 600, 400, 1, 0.1f, 0.1f), 0);
}
