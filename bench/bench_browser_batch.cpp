// The browser acting on many photographs, in a private HOME without a
// display: pasting every adjustment onto 500 photographs that have sidecars
// (target 2 s in all, reported as ms per photograph), an auto sync from the
// open photograph onto the 20 others chosen with it (target 100 ms, as it
// runs on the window's thread), and deleting 200 to the freedesktop trash
// (target 1 s). The photographs are small stand-in
// files: neither action reads a picture.
#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_private.h"

namespace fs = std::filesystem;

namespace {

const char *const kBatchFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct BatchScene {
    std::string root, folder;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    APP_STATE *app = nullptr;

    bool start(benchmark::State &state)
    {
        set_log_level(LOG_ERR);
        char tmpl[] = "/tmp/vrel_bench_batch_XXXXXX";
        root = mkdtemp(tmpl);
        folder = root + "/photos";
        fs::create_directories(folder);
        fs::create_directories(root + "/data");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
            state.SkipWithError("Allegro did not start");
            return false;
        }
        al_set_app_name("vantrel");
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_load_ttf_font(kBatchFont, 14, 0);
        ctx = font ? orv_gui_new_ctx(font) : nullptr;
        if (!ctx) {
            state.SkipWithError("no font");
            return false;
        }
        int win = orv_gui_add_window(ctx, "bench", 0, 0, 1920, 1080);
        APP_OPTIONS options;
        memset(&options, 0, sizeof options);
        app = app_state_new(&options);
        app->gui = ctx;
        app->settings.write_xmp = 0;
        int code = 0;
        app->catalog = catalog_open((root + "/catalog.db").c_str(), &code);
        if (!app->catalog || ui_browser_build(app, win) != 0) {
            state.SkipWithError("the browser could not be built");
            return false;
        }
        return true;
    }

    // n photographs, each with a sidecar; all of them chosen.
    void fill(int n)
    {
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        e.exposure = 0.3f;
        e.contrast = 10;
        for (int i = 0; i < n; i++) {
            std::string p = folder + "/" + std::to_string(10000 + i) + ".jpg";
            std::ofstream(p, std::ios::binary) << "stand-in picture " << i;
            sidecar_write(p.c_str(), &e);
        }
        ui_browser_open_folder(app, folder.c_str());
        ui_browser_select_all(app, 1);
    }

    ~BatchScene()
    {
        ui_browser_close();
        if (app)
            app_state_free(&app);
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (font)
            al_destroy_font(font);
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
};

void BM_PasteOnto500(benchmark::State &state)
{
    BatchScene s;
    if (!s.start(state))
        return;
    s.fill(500);
    br.cursor = 0;
    ui_browser_copy_settings(s.app);
    int written = 0;
    for (auto _ : state)
        written = ui_browser_paste_settings(s.app, 0);
    state.counters["written"] = written;
    state.counters["ms_each"] = benchmark::Counter(written * (double)state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PasteOnto500)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the develop view's tick does once an edit has settled with auto sync
// on: every setting of a changed edit written onto the other 20 chosen.
void BM_AutoSyncOnto20(benchmark::State &state)
{
    BatchScene s;
    if (!s.start(state))
        return;
    s.fill(21);
    const char *source = ui_browser_cell_path(0);
    if (!source || ui_browser_selected_other(s.app, source, 0) != 20) {
        state.SkipWithError("the source is not chosen with 20 others");
        return;
    }
    EDIT_COPY_MASK mask;
    edit_copy_mask_clear(&mask);
    edit_copy_mask_from_groups(&mask, 1023);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.contrast = 12;
    int synced = 0, step = 0;
    for (auto _ : state) {
        edit.exposure = 0.01f * (float)(++step % 100); // a new value each time, as a drag gives
        synced = ui_browser_sync(s.app, &edit, source, 0, &mask);
    }
    state.counters["synced"] = synced;
}
BENCHMARK(BM_AutoSyncOnto20)->Unit(benchmark::kMillisecond);

void BM_DeleteToTrash200(benchmark::State &state)
{
    BatchScene s;
    if (!s.start(state))
        return;
    int deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.fill(200);
        state.ResumeTiming();
        deleted = ui_browser_delete_chosen(s.app);
    }
    state.counters["deleted"] = deleted;
}
BENCHMARK(BM_DeleteToTrash200)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
