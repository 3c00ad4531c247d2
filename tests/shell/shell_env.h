// An application state over a private HOME and XDG folders, with Allegro
// started without a display: what the shell, router and loop tests share.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>

#include "app/app_cli.h"
#include "app/app_settings.h"
#include "app/app_state.h"

// Builds an application state inside a fresh temporary folder and removes both afterwards. HOME
// and the XDG variables are set before app_state_new runs, so settings_path and whatever else is
// looked up through them lie under root. A derived fixture calls this SetUp before its own steps
// and this TearDown after them, because its own parts use state in between.
class UiEnv : public ::testing::Test {
protected:
    std::string root, settings_path;
    APP_STATE *state = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_ui_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
        settings_path = root + "/config/vantrel/settings.json";
        APP_OPTIONS options;
        app_cli_defaults(&options);
        state = app_state_new(&options);
        ASSERT_NE(state, nullptr);
    }

    void TearDown() override
    {
        // The hold is not tied to a state, so a test that left writes held would pass the hold on
        // to the next one.
        app_settings_hold_writes(0);
        app_state_free(&state);
        std::system(("chmod -R u+rwx '" + root + "'; rm -rf '" + root + "'").c_str());
    }

    std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};
