// The browser over a folder of 2,000 copies (symbolic links) of the
// scikit-image pictures of the fetched test data, in a private HOME.
// Run under xvfb-run -a -s "-screen 0 1920x1080x24".
// BM_OpenFolder: the scan into the catalog and the first refresh.
// BM_Refresh: one refresh of the 2,000 rows.
// BM_Thumbnails/developed: the 41 pictures' thumbnails on the develop pool,
// reported as items per second (reference: 320 ms a developed thumbnail,
// 10 ms from a camera preview); each run has an empty thumbnail cache.
// BM_SearchKeystroke: one key typed into (or taken out of) the search field
// over "All folders" of a 5,000-row catalog, the refresh it causes included
// (query, counts and items). Budget 8 ms, so typing never costs a frame.
// BM_GridFrame/pictures:1: one frame of the grid at 1920 x 1080 with 512-px
// thumbnails in every cell, scrolled a little further each time (pictures:0
// draws the cells without them). Budget 16 ms.
#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "catalog/catalog.h"
#include "orv_gui.h"
#include "orv_gui_grid.h"
#include "orv_log.h"
#include "raw/img_formats.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_private.h"

namespace fs = std::filesystem;

namespace {

const char *const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const kPictures = "/python3-skimage/usr/lib/python3/dist-packages/skimage/data";
constexpr int kCopies = 2000;

struct Scene {
    std::string root, folder;
    std::vector<std::string> pictures;
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    APP_STATE *app = nullptr;
    int win = -1;

    bool start(benchmark::State &state, bool with_display)
    {
        set_log_level(LOG_ERR);
        std::string data = std::string(VREL_BENCH_FETCH_DIR) + kPictures;
        for (const auto &e : fs::directory_iterator(data))
            if (e.is_regular_file() && img_format_of(e.path().c_str()) != IMG_FORMAT_UNKNOWN)
                pictures.push_back(e.path().string());
        if (pictures.empty()) {
            state.SkipWithError("no test data: run scripts/fetch-testdata.sh");
            return false;
        }
        char tmpl[] = "/tmp/vrel_bench_browser_XXXXXX";
        root = mkdtemp(tmpl);
        folder = root + "/photos";
        fs::create_directories(folder);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() ||
            !al_init_image_addon()) {
            state.SkipWithError("Allegro did not start");
            return false;
        }
        al_set_app_name("vantrel");
        if (with_display) {
            al_set_new_bitmap_flags(0);
            al_set_new_display_flags(ALLEGRO_WINDOWED);
            display = al_create_display(1920, 1080);
            if (!display) {
                state.SkipWithError("no display: run under xvfb-run");
                return false;
            }
        } else {
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        }
        font = al_load_ttf_font(kFont, 14, 0);
        ctx = font ? orv_gui_new_ctx(font) : nullptr;
        if (!ctx) {
            state.SkipWithError("no font");
            return false;
        }
        if (display)
            orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 1920, 1080);
        win = orv_gui_add_window(ctx, "bench", 0, 0, 1920, 1080);
        orv_gui_window_set_flags(ctx, win, orv_gui_window_get_flags(ctx, win) | ORV_GUI_WF_NO_TITLEBAR);
        APP_OPTIONS options;
        memset(&options, 0, sizeof options);
        app = app_state_new(&options);
        app->gui = ctx;
        app->font = al_load_ttf_font(kFont, 14, 0);
        int code = 0;
        app->catalog = catalog_open((root + "/catalog.db").c_str(), &code);
        if (!app->catalog || ui_browser_build(app, win) != 0) {
            state.SkipWithError("the browser could not be built");
            return false;
        }
        ui_browser_set_grid_rect(app, 0, 0, 1920, 1080);
        return true;
    }

    void fill(int copies)
    {
        for (int i = 0; i < copies; i++) {
            const std::string &src = pictures[(size_t)i % pictures.size()];
            std::string link = folder + "/" + std::to_string(10000 + i) + "_" + fs::path(src).filename().string();
            if (symlink(src.c_str(), link.c_str()) != 0)
                break;
        }
    }

    ~Scene()
    {
        ui_browser_close();
        if (app)
            app_state_free(&app);
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (font)
            al_destroy_font(font);
        if (display)
            al_destroy_display(display);
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
};

void BM_OpenFolder(benchmark::State &state)
{
    Scene s;
    if (!s.start(state, false))
        return;
    s.fill(kCopies);
    for (auto _ : state) {
        // Each run starts from an empty catalog: the scan writes every row.
        state.PauseTiming();
        catalog_close(&s.app->catalog);
        fs::remove(s.root + "/catalog.db");
        int code = 0;
        s.app->catalog = catalog_open((s.root + "/catalog.db").c_str(), &code);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ui_browser_open_folder(s.app, s.folder.c_str()));
    }
    state.counters["files"] = (double)ui_browser_frame_count();
}
BENCHMARK(BM_OpenFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Refresh(benchmark::State &state)
{
    Scene s;
    if (!s.start(state, false))
        return;
    s.fill(kCopies);
    ui_browser_open_folder(s.app, s.folder.c_str());
    for (auto _ : state)
        ui_browser_refresh(s.app);
    state.counters["rows"] = (double)ui_browser_frame_count();
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

void BM_Thumbnails(benchmark::State &state)
{
    Scene s;
    if (!s.start(state, false))
        return;
    s.fill((int)s.pictures.size());
    jobs_set_thumbs_developed((int)state.range(0));
    // The pools start once and stay for the process: they cannot start twice.
    static int pools = jobs_init(s.app->threads, 1);
    if (pools != 0) {
        state.SkipWithError("no job pools");
        return;
    }
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    ui_browser_open_folder(s.app, s.folder.c_str());
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(s.root + "/cache");
        ui_browser_reload_thumbs(s.app);
        for (uint64_t i = 0; i < br.count; i++)
            br.items[i].asked = 0;
        state.ResumeTiming();
        ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(s.ctx, br.grid)->kind_data;
        ORV_GUI_GRID *grid = (ORV_GUI_GRID *)cd->draw_user;
        grid->callbacks.visible_range(br.grid, 0, (size_t)br.count, grid->user);
        while (jobs_running(JOB_THUMB) > 0 || !al_is_event_queue_empty(queue)) {
            jobs_pump();
            ALLEGRO_EVENT ev;
            if (al_wait_for_event_timed(queue, &ev, 0.005))
                ui_browser_handle_job(s.app, &ev);
        }
        made += (int)br.count;
    }
    int pictures = 0;
    for (uint64_t i = 0; i < br.count; i++)
        pictures += br.items[i].bitmap ? 1 : 0;
    state.SetItemsProcessed(made);
    state.counters["pictures"] = pictures;
    ui_browser_close();
    al_unregister_event_source(queue, jobs_event_source());
    al_destroy_event_queue(queue);
}
BENCHMARK(BM_Thumbnails)->ArgName("developed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)
    ->UseRealTime();

// Rows of ten folders written straight into the catalog, indexed, with
// every other one a little metadata a search can find.
void fill_catalog(CATALOG *cat, int rows)
{
    catalog_begin(cat);
    for (int i = 0; i < rows; i++) {
        int64_t folder = 0;
        catalog_folder_id(cat, ("/photos/day" + std::to_string(i % 10)).c_str(), &folder);
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "IMG_%04d.CR2", i);
        e.size = 20000000;
        e.mtime = 1600000000 + i;
        if (catalog_put(cat, &e) != 0)
            continue;
        e.indexed = 1;
        e.iso = 100 << (i % 5);
        e.aperture = 2.8;
        e.shutter = 1.0 / 250;
        e.captured = 1600000000 + i * 60;
        snprintf(e.model, sizeof e.model, "EOS %dD", 5 + i % 3);
        catalog_put_metadata(cat, &e);
    }
    catalog_commit(cat);
}

void BM_SearchKeystroke(benchmark::State &state)
{
    Scene s;
    if (!s.start(state, false))
        return;
    constexpr int kRows = 5000;
    fill_catalog(s.app->catalog, kRows);
    ui_browser_open_folder(s.app, s.folder.c_str());
    ui_browser_set_scope(s.app, 1);
    const int search = ui_browser_search_widget();
    orv_gui_set_focus(s.ctx, search);
    ALLEGRO_EVENT key;
    memset(&key, 0, sizeof key);
    key.type = ALLEGRO_EVENT_KEY_CHAR;
    bool typed = false;
    for (auto _ : state) {
        // "1" typed, then taken out again: many rows match either way.
        key.keyboard.keycode = typed ? ALLEGRO_KEY_BACKSPACE : ALLEGRO_KEY_1;
        key.keyboard.unichar = typed ? 8 : '1';
        orv_gui_process_event(s.ctx, key);
        typed = !typed;
    }
    state.counters["rows"] = (double)ui_browser_frame_count();
    // 5,000 rows without the "1", 2,084 with it.
    if (ui_browser_frame_count() < 2000)
        state.SkipWithError("the search did not reach the grid");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_GridFrame(benchmark::State &state)
{
    Scene s;
    if (!s.start(state, true))
        return;
    s.fill(kCopies);
    ui_browser_open_folder(s.app, s.folder.c_str());
    // A 512 x 384 picture in every cell, as a finished folder has them.
    for (uint64_t i = 0; i < br.count && state.range(0); i++) {
        br.items[i].bitmap = al_create_bitmap(512, 384);
        al_set_target_bitmap(br.items[i].bitmap);
        al_clear_to_color(al_map_rgb((int)(i * 37 % 255), 90, 140));
        br.items[i].asked = 1;
    }
    al_set_target_backbuffer(s.display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(s.display);
    float scroll = 0;
    for (auto _ : state) {
        orv_gui_grid_set_scroll(s.ctx, br.grid, scroll += 37);
        al_clear_to_color(al_map_rgb(43, 43, 43));
        orv_gui_draw(s.ctx);
        benchmark::DoNotOptimize(al_get_pixel(backbuffer, 1000, 500));
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
    ui_browser_close(); // its bitmaps go before the display
}
BENCHMARK(BM_GridFrame)->ArgName("pictures")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
