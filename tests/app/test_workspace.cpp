/*
 * Checks the functions that keep named screen layouts: built-in ones at indexes 0 to 2, then saved
 * ones from index 3 up, held in the settings' workspaces array. Saving captures the current layout
 * from the settings into a slot, applying copies a layout back into them, and out-of-range values
 * are repaired both ways. Each test starts from default settings and edits the fields directly, so
 * later expectations in a test rest on the steps before them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>

#include "app/app_settings.h"

namespace {

std::unique_ptr<APP_SETTINGS> fresh()
{
    auto s = std::make_unique<APP_SETTINGS>();
    app_settings_defaults(s.get());
    return s;
}

} // namespace

TEST(Workspace, BuiltInsAndFind)
{
    auto s = fresh();
    EXPECT_EQ(workspace_count(nullptr), 3);
    EXPECT_EQ(workspace_count(s.get()), 3);
    s->saved_workspaces = -2;
    EXPECT_EQ(workspace_count(s.get()), 3);
    // The stored number is limited to the 16 slots before use, so 40 counts as 3 + 16 = 19.
    s->saved_workspaces = 40;
    EXPECT_EQ(workspace_count(s.get()), 19);
    // Back to no saved entries, so index 3 below is just past the end.
    s->saved_workspaces = 0;
    EXPECT_EQ(workspace_is_builtin(2), 1);
    EXPECT_EQ(workspace_is_builtin(3), 0);
    EXPECT_EQ(workspace_is_builtin(-1), 0);

    WORKSPACE w;
    ASSERT_EQ(workspace_get(nullptr, 1, &w), 0);
    EXPECT_STREQ(w.name, "Develop");
    EXPECT_FLOAT_EQ(w.thumbs, 0.26f);
    EXPECT_FLOAT_EQ(w.panel, 0.76f);
    EXPECT_EQ(w.fold_folders, 1);
    ASSERT_EQ(workspace_get(s.get(), 2, &w), 0);
    EXPECT_STREQ(w.name, "Browse, no preview");
    EXPECT_EQ(w.fold_preview, 1);
    EXPECT_EQ(workspace_get(s.get(), 3, &w), -1);
    EXPECT_EQ(workspace_get(s.get(), -1, &w), -1);
    EXPECT_EQ(workspace_get(s.get(), 0, nullptr), -1);

    struct {
        const char *name;
        int want;
    } finds[] = {
        {"  Develop \t", 1}, {"develop", -1}, {"Browse", 0}, {"Browse, no preview", 2},
        {"", -1},            {"   ", -1},     {nullptr, -1},
    };
    for (auto &f : finds)
        EXPECT_EQ(workspace_find(s.get(), f.name), f.want) << (f.name ? f.name : "null");
    // 48 characters are one too many: the name field holds 47 and a terminator.
    EXPECT_EQ(workspace_find(s.get(), std::string(48, 'a').c_str()), -1);
}

TEST(Workspace, SaveAndDelete)
{
    auto s = fresh();
    EXPECT_EQ(workspace_save(s.get(), "Browse"), -1);
    EXPECT_EQ(workspace_save(s.get(), " Develop"), -1);
    EXPECT_EQ(workspace_save(s.get(), "  "), -1);
    EXPECT_EQ(workspace_save(s.get(), std::string(48, 'n').c_str()), -1);
    EXPECT_EQ(workspace_save(nullptr, "Mine"), -1);

    s->grid_size = 50;
    EXPECT_EQ(workspace_save(s.get(), "Mine"), 3);
    s->grid_size = 60;
    // The trimmed name equals the saved one, so slot 0 is overwritten and the index stays 3.
    EXPECT_EQ(workspace_save(s.get(), " Mine"), 3);
    EXPECT_EQ(s->saved_workspaces, 1);
    EXPECT_STREQ(s->workspaces[0].name, "Mine");
    EXPECT_EQ(s->workspaces[0].grid_size, 60);

    // The captured layout is clamped as it is stored.
    s->folders = 0.5f;
    s->fold_panel = 7;
    s->grid_size = 150;
    snprintf(s->panel_order, sizeof s->panel_order, "a,b");
    s->panel_sections = 12;
    EXPECT_EQ(workspace_save(s.get(), "Other"), 4);
    const WORKSPACE &o = s->workspaces[1];
    EXPECT_FLOAT_EQ(o.folders, 0.14f);
    EXPECT_EQ(o.fold_panel, 1);
    EXPECT_EQ(o.grid_size, 35);
    EXPECT_STREQ(o.panel_order, "a,b");
    EXPECT_EQ(o.panel_sections, 12);

    // Fills slots 2 to 15, and a slot's index is its number plus 3, so W9 is found at 12 below.
    for (int i = 2; i < 16; i++)
        EXPECT_EQ(workspace_save(s.get(), ("W" + std::to_string(i)).c_str()), 3 + i);
    EXPECT_EQ(workspace_save(s.get(), "Seventeenth"), -1);
    EXPECT_EQ(workspace_save(s.get(), "W9"), 12) << "a full list still replaces by name";
    EXPECT_EQ(workspace_count(s.get()), 19);

    EXPECT_EQ(workspace_delete(s.get(), 2), -1);
    EXPECT_EQ(workspace_delete(s.get(), 19), -1);
    EXPECT_EQ(workspace_delete(nullptr, 3), -1);
    // Index 3 is slot 0: the later entries move down one and the freed last slot is zeroed.
    ASSERT_EQ(workspace_delete(s.get(), 3), 0);
    EXPECT_STREQ(s->workspaces[0].name, "Other");
    EXPECT_EQ(s->saved_workspaces, 15);
    WORKSPACE zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&s->workspaces[15], &zero, sizeof zero), 0);
    // After that shift W2 to W15 sit in slots 1 to 14, so index 17 removes W15 and leaves W14
    // last.
    ASSERT_EQ(workspace_delete(s.get(), 17), 0);
    EXPECT_EQ(s->saved_workspaces, 14);
    EXPECT_STREQ(s->workspaces[13].name, "W14");
}

TEST(Workspace, ApplyAndClamp)
{
    struct Case {
        float folders, thumbs, panel;
        int grid, want_grid;
        float want_folders, want_thumbs, want_panel;
    } cases[] = {
        {0.5f, 0.1f, 0.3f, 0, 44, 0.14f, 0.32f, 0.78f},
        {0.2f, 0.22f, 0.9f, 150, 35, 0.2f, 0.38f, 0.9f},
        {0.02f, 0.19f, 0.29f, 10, 10, 0.14f, 0.19f, 0.29f},
        {0.4f, 0.46f, 0.57f, 100, 100, 0.4f, 0.46f, 0.57f},
        {0.1f, 0.7f, 0.99f, -5, 35, 0.1f, 0.7f, 0.78f},
    };
    for (const Case &c : cases) {
        auto s = fresh();
        s->grid_size = 44;
        WORKSPACE w;
        memset(&w, 0, sizeof w);
        snprintf(w.name, sizeof w.name, "X");
        w.folders = c.folders;
        w.thumbs = c.thumbs;
        w.panel = c.panel;
        w.grid_size = c.grid;
        w.fold_thumbs = -3;
        w.panel_sections = 9;
        w.panel_hidden = 2;
        snprintf(w.panel_order, sizeof w.panel_order, "x");
        workspace_apply(s.get(), &w);
        SCOPED_TRACE(c.folders);
        EXPECT_EQ(s->grid_size, c.want_grid);
        EXPECT_FLOAT_EQ(s->folders, c.want_folders);
        EXPECT_FLOAT_EQ(s->thumbs, c.want_thumbs);
        EXPECT_FLOAT_EQ(s->panel, c.want_panel);
        EXPECT_EQ(s->fold_thumbs, 1);
        EXPECT_EQ(s->panel_sections, 9);
        EXPECT_EQ(s->panel_hidden, 2);
        EXPECT_STREQ(s->panel_order, "x");
    }
    WORKSPACE w;
    // Leaves both strings without a terminator, so the lengths below hold only if the clamp ends
    // each in its last byte.
    memset(&w, 'q', sizeof w);
    workspace_clamp(&w);
    EXPECT_EQ(strlen(w.name), 47u);
    EXPECT_EQ(strlen(w.panel_order), 191u);
    // Null arguments must simply return; a crash is the only way these two calls can fail.
    workspace_clamp(nullptr);
    workspace_apply(nullptr, &w);

    auto s = fresh();
    workspace_capture(s.get(), "  ", &w);
    EXPECT_STREQ(w.name, "");
    workspace_capture(s.get(), " Tidy ", &w);
    EXPECT_STREQ(w.name, "Tidy");
    EXPECT_EQ(w.grid_size, 35);
    EXPECT_FLOAT_EQ(w.thumbs, 0.32f);
}
