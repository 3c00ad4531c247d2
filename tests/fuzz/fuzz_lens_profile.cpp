// The lens-profile reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "lens/lens_profile.h"

namespace {

// A private settings folder, removed when the run ends.
std::string lenses_file()
{
    // root is set once and stays for the process. Being static, it can be used by the exit handler
    // without a capture, and since it is constructed before atexit is called, the handler runs
    // before its destructor.
    static std::string root;
    if (root.empty()) {
        char tmpl[] = "/tmp/fuzz_lens_profile_XXXXXX";
        if (!mkdtemp(tmpl))
            return "";
        root = tmpl;
        // Set before the first save, so the profile lands under root and not in the user's own
        // settings.
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        if (!al_is_system_installed() && !al_install_system(ALLEGRO_VERSION_INT, nullptr))
            return "";
        al_set_app_name("vantrel-fuzz");
        atexit([] {
            // rmdir removes only empty folders, so the file goes first and then the folders from
            // the innermost outwards.
            std::string file = root + "/vantrel-fuzz/lenses/f.vrel-lens";
            unlink(file.c_str());
            rmdir((root + "/vantrel-fuzz/lenses").c_str());
            rmdir((root + "/vantrel-fuzz").c_str());
            rmdir(root.c_str());
        });
        LENS_PROFILE p;
        lens_profile_defaults(&p);
        snprintf(p.name, sizeof p.name, "f");
        lens_profile_save(&p); // makes the folder
    }
    return root + "/vantrel-fuzz/lenses/f.vrel-lens";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Computed on the first input only. If the setup failed, path stays empty and every later
    // input is skipped too.
    static std::string path = lenses_file();
    if (path.empty())
        return 0;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    // p starts uninitialised, so it is matched only after a load that reports LENS_PROFILE_OK.
    LENS_PROFILE p;
    if (lens_profile_load("f", &p) == LENS_PROFILE_OK)
        lens_profile_matches(&p, "ZX 24-70mm f/2.8", "Body Mark 5", 50, 4);
    return 0;
}
