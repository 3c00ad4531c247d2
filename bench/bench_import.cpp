// The Import window's import of 200 JPEGs through the real scan and copy
// jobs, with the shell drawing a frame on every pass as the main loop does:
// photographs a second, and the window thread's processor time of a frame
// while it runs (the aim is under 16 ms). And the catalog's Compact over 50,000 rows, in ms.
// And the import itself of a card of 1,000 files of one size (as cameras
// writing uncompressed RAWs leave them) into an empty destination and onto
// one holding 5,000 other files of that size; the aim is within 1.5 times.
// Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/task.h"
#include "bench_shell_up.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "catalog/catalog.h"
#include "import/import.h"
#include "orv_clipboard.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "ui/ui_import.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_route.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace fs = std::filesystem;

namespace {

const int kPhotos = 200;
APP_STATE *import_app = nullptr;
ALLEGRO_EVENT_QUEUE *queue = nullptr;
std::string root;

// Before the statics go: the jobs' threads and the clipboard's.
void world_down()
{
    jobs_shutdown(queue);
    task_shutdown();
    orv_clipboard_destroy();
}

double cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); // the window's thread alone: the copies run beside it
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// The shell, the jobs and a card of 200 different JPEGs, made once.
bool world_up(benchmark::State &state)
{
    if (import_app)
        return true;
    char tmpl[] = "/tmp/vrel-bench-import-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    root = tmpl;
    setenv("HOME", tmpl, 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1280, 800);
    APP_STATE *a = display ? bench_app_up(state, display) : nullptr;
    if (!a)
        return false;
    if (apply_ui_scale(a, 1) != 0 || ui_shell_build(a) != 0 || jobs_init(2, 2) != 0) {
        state.SkipWithError("the shell could not be built");
        return false;
    }
    theme_apply(a->gui, theme_get(a->settings.theme));
    task_init();
    task_set_dispatch(dispatch_task_item, a);
    task_set_forget_hook(jobs_export_close);
    jobs_set_import_dispatch(ui_import_dispatch);
    task_app = a;
    queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    fs::create_directories(root + "/card/DCIM/100TEST");
    ALLEGRO_BITMAP *picture = al_create_bitmap(640, 480);
    for (int i = 0; i < kPhotos; i++) {
        al_set_target_bitmap(picture);
        al_clear_to_color(al_map_rgb(i, 255 - i, (i * 7) & 255));
        al_draw_filled_circle(320, 240, 40 + i, al_map_rgb(255 - i, i, 90));
        char name[64];
        snprintf(name, sizeof name, "/card/DCIM/100TEST/IMG_%04d.JPG", i + 1);
        al_save_bitmap((root + name).c_str(), picture);
    }
    al_destroy_bitmap(picture);
    import_app = a;
    atexit(world_down);
    return true;
}

void BM_ImportWindow200(benchmark::State &state)
{
    if (!world_up(state))
        return;
    const MAIN_LOOP_HOOKS *hooks = main_loop_hooks();
    // A frame is a whole pass of the loop: the results handed in, then the drawing.
    // The first import of a run is the first to draw its progress texts; later ones show the rest.
    double frames = 0, frame_ms = 0, worst_ms = 0, worst_later_ms = 0, seconds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string into = root + "/library" + std::to_string(round++);
        ui_import_open(import_app, (root + "/card").c_str(), 0);
        orv_gui_textarea_set_text(import_app->gui, ui_import_widget(UI_IMPORT_INTO), into.c_str());
        float x, y, w, h;
        orv_gui_widget_screen_rect(import_app->gui, ui_import_widget(UI_IMPORT_GO), &x, &y, &w, &h);
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.mouse.display = import_app->display;
        ev.mouse.x = (int)(x + w / 2), ev.mouse.y = (int)(y + h / 2);
        // A person sees the shell and the window for many frames before the
        // press; the very first drawings fill the fonts' glyph caches (some
        // 20 ms for the interface font's ASCII alone), paid once at start-up.
        for (int i = 0; i < 3; i++) {
            ui_shell_refresh(import_app);
            draw_frame(import_app);
            al_flip_display();
        }
        state.ResumeTiming();
        const double start = al_get_time();
        for (ALLEGRO_EVENT_TYPE type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN,
                                        ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
            ev.type = type;
            ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
            hooks->input(import_app, &ev);
            hooks->settle(import_app, &ev);
        }
        while (task_active() > 0 && al_get_time() - start < 300) {
            ALLEGRO_EVENT job;
            const double before = cpu_ms();
            while (al_get_next_event(queue, &job)) {
                hooks->job(import_app, &job);
                hooks->settle(import_app, &job);
            }
            hooks->settle(import_app, &ev);
            ui_shell_refresh(import_app);
            draw_frame(import_app);
            const double spent = cpu_ms() - before;
            al_flip_display();
            frames++, frame_ms += spent, worst_ms = std::max(worst_ms, spent);
            if (round > 1)
                worst_later_ms = std::max(worst_later_ms, spent);
            al_rest(0.004);
        }
        ui_shell_refresh(import_app); // the tick that reports the outcome
        seconds += al_get_time() - start;
        state.PauseTiming();
        task_forget_finished();
        std::error_code ec;
        fs::remove_all(into, ec);
        state.ResumeTiming();
    }
    state.counters["photographs_per_s"] = seconds > 0 ? kPhotos * (double)state.iterations() / seconds : 0;
    state.counters["frame_cpu_ms"] = frames > 0 ? frame_ms / frames : 0;
    state.counters["worst_frame_cpu_ms"] = worst_ms;
    state.counters["worst_later_frame_cpu_ms"] = worst_later_ms;
}
BENCHMARK(BM_ImportWindow200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The Compact button's work on a catalog of 50,000 photographs with 20,000
// rows' worth of free pages, made again before every run.
void BM_CatalogCompact50k(benchmark::State &state)
{
    char tmpl[] = "/tmp/vrel-bench-compact-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string dir = tmpl;
    int code = 0;
    CATALOG *cat = catalog_open((dir + "/catalog.db").c_str(), &code);
    if (!cat) {
        state.SkipWithError("no catalog");
        return;
    }
    catalog_begin(cat);
    int64_t folder = 0;
    catalog_folder_id(cat, "/photos/2024", &folder);
    for (int i = 0; i < 50000; i++) {
        CATALOG_ENTRY e{};
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "IMG_%05d.CR3", i);
        e.size = 25000000 + i;
        e.mtime = 1600000000 + i;
        catalog_put(cat, &e);
    }
    catalog_commit(cat);
    int64_t before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        catalog_begin(cat);
        for (int i = 0; i < 20000; i++) {
            CATALOG_ENTRY e{};
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "GONE_%05d.CR3", i);
            catalog_put(cat, &e);
        }
        catalog_commit(cat);
        // Deleted in one statement by another connection: the catalog removes one row at a time.
        sqlite3 *db = nullptr;
        sqlite3_open((dir + "/catalog.db").c_str(), &db);
        sqlite3_exec(db, "DELETE FROM files WHERE name LIKE 'GONE_%';", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.ResumeTiming();
        if (catalog_compact(cat, &before, &after) != 0)
            state.SkipWithError("compact failed");
    }
    state.counters["mib_before"] = (double)before / 1048576.0;
    state.counters["mib_after"] = (double)after / 1048576.0;
    catalog_close(&cat);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_CatalogCompact50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The card and the filled destination, made once: files of 256 KiB, none
// alike, the card's dated by their file time.
const int kCardFiles = 1000;
const int kHeldFiles = 5000;
const size_t kFileBytes = 256 * 1024;
std::string import_card_root;

void import_card_file(const std::string &path, uint64_t seed)
{
    std::vector<uint64_t> words(kFileBytes / 8);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t &w : words) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        w = x;
    }
    std::ofstream(path, std::ios::binary).write((const char *)words.data(), (std::streamsize)kFileBytes);
}

bool import_card_up(benchmark::State &state)
{
    if (!import_card_root.empty())
        return true;
    char tmpl[] = "/tmp/vrel-bench-card-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    const std::string root = tmpl;
    fs::create_directories(root + "/card/DCIM/100TEST");
    for (int i = 0; i < kCardFiles; i++) {
        char name[64];
        snprintf(name, sizeof name, "/card/DCIM/100TEST/IMG_%04d.CR2", i + 1);
        import_card_file(root + name, (uint64_t)i + 1);
        const struct timespec when[2] = {{1779019200 + i, 0}, {1779019200 + i, 0}}; // 2026-05-17
        utimensat(AT_FDCWD, (root + name).c_str(), when, 0);
    }
    for (int i = 0; i < kHeldFiles; i++) {
        char folder[64], name[96];
        snprintf(folder, sizeof folder, "/held/2025/2025-%02d-%02d", 1 + i / 1000, 1 + i / 100 % 10);
        snprintf(name, sizeof name, "%s/IMG_%04d.CR2", folder, i + 1);
        fs::create_directories(root + folder);
        import_card_file(root + name, (uint64_t)(kCardFiles + i) + 1);
    }
    sync(); // the writing back of 1.5 GB would slow the copies' syncs
    import_card_root = root;
    atexit([] {
        std::error_code ec;
        fs::remove_all(import_card_root, ec);
    });
    return true;
}

// The argument: how many files of the card's size the destination holds.
void BM_ImportCard1000(benchmark::State &state)
{
    if (!import_card_up(state))
        return;
    const std::string base = import_card_root + (state.range(0) ? "/held" : "/empty");
    std::vector<char> slots((size_t)kCardFiles * IMPORT_PATH_SIZE);
    const size_t n = import_scan((import_card_root + "/card").c_str(), slots.data(), kCardFiles);
    IMPORT_SETTINGS settings;
    memset(&settings, 0, sizeof settings);
    snprintf(settings.import_base, sizeof settings.import_base, "%s", base.c_str());
    IMPORT_REPORT report;
    for (auto _ : state) {
        import_run(slots.data(), n, &settings, nullptr, nullptr, &report);
        state.PauseTiming();
        if (report.copied != (uint64_t)kCardFiles)
            state.SkipWithError("the card was not copied whole");
        std::error_code ec;
        fs::remove_all(base + "/2026", ec);
        state.ResumeTiming();
    }
    state.counters["files_per_s"] =
        benchmark::Counter((double)kCardFiles * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportCard1000)->Arg(0)->Arg(kHeldFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
