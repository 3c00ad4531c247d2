// settings.json is a file the user may have edited by hand.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/app_settings.h"

namespace {

bool in(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static APP_SETTINGS s;
    if (app_settings_load_text(&s, (const char *)data, size) != 0)
        return 0;
    // Whatever the text says, the record is one the program can use.
    if (!in(s.saved_workspaces, 0, WORKSPACE_SAVED_MAX) || !in(s.threads, 0, 256) || !in(s.grid_size, 10, 100) ||
        !in(s.theme, 0, 12) || !in(s.display_profile_mode, 0, 2) || !in(s.copy_mask.nb_plugins, 0, EDIT_MAX_PLUGINS) ||
        (s.hdr_set && !in(s.hdr.demosaic, 0, 2)) || !(s.folders > 0.02f && s.folders <= 0.4f) ||
        !(s.panel <= 0.98f) || !memchr(s.download_proxy, 0, sizeof s.download_proxy))
        abort();
    for (int i = 0; i < s.saved_workspaces; i++) {
        const WORKSPACE &w = s.workspaces[i];
        if (!w.name[0] || !memchr(w.name, 0, sizeof w.name) || !(w.grid_size == 0 || in(w.grid_size, 10, 100)))
            abort();
    }
    for (double step : s.slider_steps)
        if (!(step >= 0 && step <= 1000))
            abort();
    return 0;
}
