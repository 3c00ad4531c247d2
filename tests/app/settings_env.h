// A private settings folder under a temporary XDG_CONFIG_HOME, shared by the
// settings and application-state tests.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include "shell_out.h"

namespace settings_test {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string run(const std::string &command, int *status = nullptr) { return shell_line(command, status); }

class SettingsEnv : public ::testing::Test {
protected:
    std::string root, dir, path;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_settings_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
        dir = root + "/config/vantrel";
        path = dir + "/settings.json";
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("chmod -R u+rwx '" + root + "'; rm -rf '" + root + "'").c_str()); }
    std::string jq(const std::string &filter) { return run("jq -c '" + filter + "' '" + path + "'"); }
};

} // namespace settings_test
