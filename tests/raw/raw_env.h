// A private user folder tree (settings, data, cache) with Allegro's system
// installed and the DNG fallback started, for tests that open RAWs.
#pragma once

#include <allegro5/allegro.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "raw/raw_dng.h"

class RawEnv : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-rawopen-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "photos");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
    }
    void TearDown() override
    {
        raw_dng_shutdown();
        raw_dng_set_time_limit(0);
        std::filesystem::remove_all(root);
    }
    std::string photo(const std::string &name) const { return (root / "photos" / name).string(); }
    std::filesystem::path dng_dir() const { return root / "data/vantrel/cache/dng"; }
    // A shell script at `name` with `body`, executable.
    std::string script(const std::string &name, const std::string &body) const
    {
        std::string p = (root / name).string();
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
        return p;
    }
};
