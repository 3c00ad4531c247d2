// The tiny stand-in models of make_mask_denoise_models.py served as catalogue
// models from private folders, run by the model runtime fetched from npm.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "model/model_runtime.h"
#include "model/model_store.h"
#include "test_needs.h"

// Fixture that redirects the home and data folders to a temporary one, generates the models there
// and gives the store a private copy of its catalogue. A test calls install to put a generated
// model behind a catalogue key. TearDown undoes the redirection even when SetUp skipped or failed.
class ServedModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *build = getenv("VREL_BUILD_DIR");
        library_ = std::string(build ? build : ".") +
                   "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
        if (!std::filesystem::exists(library_))
            VREL_SKIP_UNFETCHED("onnxruntime-node");
        char tmpl[] = "/tmp/vrel-served-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const char *old = getenv(name);
            // The flag tells an unset variable from one set to an empty string, so that TearDown
            // can restore either state exactly.
            saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
            setenv(name, (dir_ + "/" + name).c_str(), 1);
        }
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        const std::string cmd = "/usr/bin/python3 '" + std::string(VREL_TEST_SOURCE_DIR) +
                                "/make_mask_denoise_models.py' '" + dir_ + "/models' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            if (vrel_test_on_ci())
                FAIL() << "the model script failed (python3-onnx and numpy are needed)";
            GTEST_SKIP() << "python3-onnx missing";
        }
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", library_.c_str());
        model_runtime_configure(&c);
        model_runtime_set_gpu(0);
        n_ = model_store_count();
        // The private table has room for 64 rows, so the count is checked before the copy.
        ASSERT_LE(n_, 64);
        for (int i = 0; i < n_; i++)
            rows_[i] = *model_store_at(i);
        model_store_use_rows(rows_);
    }
    void TearDown() override
    {
        // The store has been using rows_, which dies with the fixture, so it must let go of the
        // array first.
        model_store_use_rows(nullptr);
        for (auto &[name, value] : saved_)
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        std::error_code ec;
        // The name is still empty if SetUp ended before creating the folder.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string &name) const { return dir_ + "/models/" + name; }
    static std::string sha256(const std::string &path)
    {
        FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
        // A SHA-256 digest is 64 hex digits, plus one byte for the terminator. The scan stops
        // there and ignores the file name that sha256sum prints after it.
        char hex[65] = "";
        if (p) {
            if (fscanf(p, "%64s", hex) != 1)
                hex[0] = 0;
            pclose(p);
        }
        return hex;
    }
    // Serves the script's `name` as the catalogue's model `key`; the caller
    // closes sessions it kept of that key first.
    void install(const char *key, const std::string &name)
    {
        const std::string from = file(name);
        // The row keeps a bare pointer to this string. Map entries do not move when others are
        // added, so digests of other keys stay valid.
        digests_[key] = sha256(from);
        for (int i = 0; i < n_; i++)
            if (strcmp(rows_[i].key, key) == 0) {
                rows_[i].size = (int64_t)std::filesystem::file_size(from);
                rows_[i].digest = digests_[key].c_str();
                rows_[i].member = nullptr;
                rows_[i].data_file = nullptr;
            }
        model_store_use_rows(rows_);
        char target[4096];
        // The target path comes from the store itself, so the copy lands where the store will look
        // for that key. Overwriting is allowed because a test may serve a second model under the
        // same key.
        ASSERT_EQ(model_store_path(model_store_find(key), target, sizeof target), 0);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
    }

    std::string library_, dir_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
    MODEL_INFO rows_[64];
    int n_ = 0;
    std::map<std::string, std::string> digests_;
};
