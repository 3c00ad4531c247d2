// A private home, Allegro with the add-ons the host services use, and
// folders of fixture plug-ins copied in by name.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugin/plugin_host.h"

namespace plugin_env {

namespace fs = std::filesystem;

inline std::string fixture(const std::string &name)
{
    return std::string(VREL_PLUGIN_FIXTURE_DIR) + "/fixture_" + name + ".so";
}

class PluginTest : public ::testing::Test {
protected:
    std::string root, cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_plugin_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(root.c_str()), 0);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
    }

    void TearDown() override
    {
        plugin_host_unload();
        if (chdir(cwd.c_str()) != 0)
            perror("chdir");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A folder under the test's root holding copies of the named fixtures;
    // `as` renames them (same length as names when given).
    std::string folder(const std::string &name, const std::vector<std::string> &fixtures,
                       const std::vector<std::string> &as = {})
    {
        const std::string dir = root + "/" + name;
        fs::create_directories(dir);
        for (size_t i = 0; i < fixtures.size(); i++) {
            const std::string target = dir + "/" + (i < as.size() ? as[i] : fixtures[i]) + ".so";
            fs::copy_file(fixture(fixtures[i]), target, fs::copy_options::overwrite_existing);
        }
        return dir;
    }

    int load(const std::vector<std::string> &folders)
    {
        std::vector<const char *> list;
        for (const std::string &f : folders)
            list.push_back(f.c_str());
        return plugin_host_load_from(list.data(), (int)list.size());
    }
};

// Every row with its reason, for failure messages.
inline std::string table_text()
{
    std::string out;
    for (int i = 0; i < plugin_host_count(); i++)
        out += std::string(plugin_host_at(i)->path) + ": " +
               (plugin_host_at(i)->usable ? "usable" : plugin_host_at(i)->reason) + "\n";
    return out;
}

} // namespace plugin_env
