// A private home for the profile stores: settings folder, the other raw
// converters' DCP folder under HOME, and a working folder holding data/.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

class StoreEnv : public ::testing::Test {
protected:
    std::string root, settings, platform, resource, old_cwd;
    std::vector<std::pair<std::string, std::string>> saved_env;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char *name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char *v = getenv(name);
            saved_env.push_back({name, v ? v : std::string("\x01")});
        }
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        settings = root + "/config/vantrel-test";
        platform = root + "/.config/RawTherapee/dcpprofiles";
        resource = root + "/work/data";
        std::filesystem::create_directories(resource);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    }
    void TearDown() override
    {
        if (chdir(old_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << old_cwd;
        for (auto &s : saved_env) {
            if (s.second == "\x01")
                unsetenv(s.first.c_str());
            else
                setenv(s.first.c_str(), s.second.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    static std::vector<uint8_t> read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static std::string fetched(const std::string &rel)
    {
        std::string p = std::string(VREL_TEST_FETCH_DIR) + "/" + rel;
        return std::filesystem::exists(p) ? p : std::string();
    }
};
