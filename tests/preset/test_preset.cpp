/*
 * Tests saving, loading, listing, applying and deleting edit presets in a real folder. The fixture
 * gives each test a fresh settings directory and works out where the preset code should put its
 * files. Tests then go through the preset calls and look at the resulting files, or plant
 * hand-made files and see how the calls answer. Save, load and delete return 0 on success and 1
 * for a bad name; load and delete return 2 for a missing preset.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "log_capture.h"
#include "preset/preset.h"

namespace {

// Points the user's settings folder at a private folder for each test.
class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/vrel-preset-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The value is copied into old_ because setenv may invalidate the pointer from getenv.
        // had_ keeps an unset variable apart from an empty one.
        const char *old = getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // TearDown leaves Allegro installed, so a later test in the same process can skip the
        // install.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        folder_ = dir_ + "/vantrel-test/presets";
    }
    void TearDown() override
    {
        if (had_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static std::unique_ptr<EDIT_PARAMS> edit()
    {
        auto e = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(e.get());
        return e;
    }
    void put(const std::string &file, const std::string &text)
    {
        // No save may have run yet, so the folder is made here. The unnamed stream closes at the
        // end of its statement, before a preset call reads the file.
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ + "/" + file) << text;
    }
    std::vector<std::string> listed()
    {
        LIST *l = new_generic_list(0);
        EXPECT_EQ(preset_list(l), 0);
        std::vector<std::string> names;
        // Names are copied out before list_destroy, then sorted so that comparisons do not depend
        // on the list's order.
        for (LIST_NODE *n = l->start; n; n = n->next)
            names.emplace_back((const char *)n->ptr);
        list_destroy(&l);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_, folder_, old_;
    bool had_ = false;
};

} // namespace

TEST_F(Presets, NamesAreChecked)
{
    auto e = edit();
    e->exposure = 1;
    struct Case {
        std::string name;
        int code;
    };
    // The length limit lies between 63 and 64 characters. "..a" passes although "." and ".." fail,
    // so leading dots alone are no reason to refuse, and accented letters are accepted.
    const Case cases[] = {
        {"a/b", 1},
        {"c:d", 1},
        {"why?", 1},
        {"..", 1},
        {".", 1},
        {"", 1},
        {std::string(64, 'n'), 1},
        {std::string("tab\there"), 1},
        {"back\\slash", 1},
        {"pipe|", 1},
        {"star*", 1},
        {"..a", 0},
        {std::string(63, 'n'), 0},
        {"Été doré 2024", 0},
    };
    for (const Case &c : cases) {
        // A refusal has a reason to give, and only a refusal.
        EXPECT_EQ(preset_name_problem(c.name.c_str()) != nullptr, c.code == 1) << c.name;
        EXPECT_EQ(preset_save(c.name.c_str(), e.get()), c.code) << c.name;
        EXPECT_EQ(preset_exists(c.name.c_str()), c.code == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(preset_load(c.name.c_str(), e.get()), c.code == 1 ? 1 : 0) << c.name;
        // The load wrote into this same edit, so the value is set again for the next save.
        e->exposure = 1;
    }
    EXPECT_EQ(preset_save(nullptr, e.get()), 1);
    EXPECT_EQ(preset_save("ok", nullptr), 1);
    // Nothing escaped the folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/vantrel-test/a"));
    EXPECT_STREQ(preset_strerror(1), "bad preset name");
}

TEST_F(Presets, SaveLoadApplyDelete)
{
    auto e = edit();
    e->exposure = 1.25f;
    e->temperature = 5200;
    // Crop, regions, plug-ins and rotation belong to one picture. They are set here so that their
    // absence from the saved text means something.
    e->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    e->nb_regions = 2;
    edit_region_defaults(&e->regions[0], EDIT_REGION_RADIAL);
    edit_region_defaults(&e->regions[1], EDIT_REGION_LINEAR);
    int slot = edit_params_plugin_slot(e.get(), "fx");
    e->plugins[slot].enabled = 1;
    e->rotation = 1;
    ASSERT_EQ(preset_save("Warm", e.get()), 0);
    std::ifstream in(folder_ + "/Warm.vrel-preset");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("{\n\t\"vrel_sidecar\":\t1,", 0), 0u) << text;
    EXPECT_EQ(text.find("crop"), std::string::npos);
    EXPECT_EQ(text.find("regions"), std::string::npos);
    EXPECT_EQ(text.find("plugins"), std::string::npos);
    EXPECT_EQ(text.find("rotation"), std::string::npos);

    auto p = edit();
    ASSERT_EQ(preset_load("Warm", p.get()), 0);
    EXPECT_EQ(p->exposure, 1.25f);
    EXPECT_EQ(p->temperature, 5200);
    EXPECT_EQ(p->crop.w, 0);
    EXPECT_EQ(p->nb_regions, 0);

    // Applying keeps the target's plug-ins, local corrections and crop.
    auto target = edit();
    target->crop = {0, 0, 0.5f, 0.5f};
    target->nb_regions = 1;
    edit_region_defaults(&target->regions[0], EDIT_REGION_BRUSH);
    edit_params_plugin_slot(target.get(), "mine");
    // The preset holds contrast 0, so this 20 must be overwritten along with the exposure.
    target->contrast = 20;
    preset_apply(p.get(), target.get());
    EXPECT_EQ(target->exposure, 1.25f);
    EXPECT_EQ(target->contrast, 0); // the tone group travels whole
    EXPECT_EQ(target->crop.w, 0.5f);
    EXPECT_EQ(target->nb_regions, 1);
    EXPECT_STREQ(target->plugins[0].id, "mine");

    auto from = edit();
    preset_from_edit(e.get(), from.get());
    EXPECT_EQ(from->exposure, 1.25f);
    EXPECT_EQ(from->nb_plugins, 0);
    EXPECT_EQ(from->rotation, 0);

    EXPECT_EQ(listed(), (std::vector<std::string>{"Warm"}));
    EXPECT_EQ(preset_delete("Warm"), 0);
    EXPECT_EQ(preset_exists("Warm"), 0);
    EXPECT_EQ(preset_delete("Warm"), 2);
    EXPECT_EQ(preset_load("Warm", p.get()), 2);
    // The failed load has to clear the 1.25 exposure that p still held from the earlier load.
    EXPECT_EQ(edit_params_is_default(p.get()), 1);
    EXPECT_EQ(preset_delete("a/b"), 1);
}

TEST_F(Presets, HandWrittenFiles)
{
    LogCapture quiet(3);
    put("newer.vrel-preset", R"({"vrel_sidecar": 2, "edit": {"exposure": 1}})");
    put("text.vrel-preset", R"({"vrel_sidecar": "1", "edit": {"exposure": 1}})");
    put("broken.vrel-preset", "{");
    put("crop.vrel-preset", R"({"vrel_sidecar": 1, "edit": {"exposure": 1, "crop": {"x": 0, "y": 0, "w": 0.5, "h": 0.5},
        "regions": [{"kind": "radial"}], "plugins": [{"id": "fx"}]}})");
    // This file has the right ending but an empty name, so the listing must leave it out. Listing
    // does not judge content: "broken" and "x" still appear.
    put(".vrel-preset", "{}");
    put("x.vrel-preset", R"({"vrel_sidecar": 1})");
    put("other.txt", "{}");
    auto e = edit();
    for (const char *name : {"newer", "text", "broken"}) {
        // A value other than the default shows that a refused load resets the edit.
        e->exposure = 3;
        EXPECT_EQ(preset_load(name, e.get()), 4) << name;
        EXPECT_EQ(edit_params_is_default(e.get()), 1) << name;
    }
    ASSERT_EQ(preset_load("crop", e.get()), 0);
    EXPECT_EQ(e->exposure, 1);
    EXPECT_EQ(e->crop.w, 0);
    EXPECT_EQ(e->nb_regions, 0);
    EXPECT_EQ(e->nb_plugins, 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"broken", "crop", "newer", "text", "x"}));
}

TEST_F(Presets, PipeAtAPresetNameIsRefusedAtOnce)
{
    std::filesystem::create_directories(folder_);
    // A blocking open of a pipe without a writer would wait for ever, so a loader that simply
    // opened the file would hang this test.
    ASSERT_EQ(mkfifo((folder_ + "/Warm.vrel-preset").c_str(), 0600), 0);
    LogCapture quiet(3);
    auto e = edit();
    EXPECT_EQ(preset_load("Warm", e.get()), 3);
    EXPECT_TRUE(quiet.contains("is not a regular file, not read")) << quiet.text();
}
