// What the model benches share: a scratch folder of their own and the model
// runtime pointed at the library the test set-up fetched, on the CPU.
#pragma once

#include <allegro5/allegro.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "model/model_runtime.h"

/* One temporary folder per program, named from `prefix` and removed at exit;
   empty if it could not be made. */
inline std::string bench_folder(const char *prefix)
{
    struct Folder {
        std::string path;
        ~Folder()
        {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
    };
    static Folder dir;
    if (dir.path.empty()) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            dir.path = tmpl;
    }
    return dir.path;
}

inline std::string bench_ort_library()
{
    return std::string(VREL_BENCH_BUILD_DIR) +
           "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
}

/* Models and settings go below `folder`, never into the user's own. */
inline void bench_model_runtime(const std::string &folder, const std::string &lib)
{
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    if (!al_is_system_installed())
        al_install_system(ALLEGRO_VERSION_INT, nullptr);
    al_set_app_name("vantrel-bench");
    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    snprintf(c.library, sizeof c.library, "%s", lib.c_str());
    model_runtime_configure(&c);
    model_runtime_set_gpu(0);
}
