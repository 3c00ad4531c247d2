// The library widgets at their largest on a 1920 x 1080 display: a data
// grid of 100,000 rows, a syntax view of 1 MB of script and a hex view of
// 1 MiB, one frame each finished by a one-pixel read-back, against the 16 ms
// of a frame at 60 Hz; and sorting 5,000 rows of a grid (the sort is an
// insertion, quadratic by design, so it has no target).
// Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui.h"

namespace {

struct Scene {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    int win = -1;

    bool start(benchmark::State &state)
    {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
            state.SkipWithError("Allegro did not start");
            return false;
        }
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        display = al_create_display(1920, 1080);
        if (!display) {
            state.SkipWithError("no display: run under xvfb-run");
            return false;
        }
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        ctx = font ? orv_gui_new_ctx(font) : nullptr;
        if (!ctx) {
            state.SkipWithError("no font");
            return false;
        }
        orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 1920, 1080);
        win = orv_gui_add_window(ctx, "Bench", 0, 0, 1900, 1060);
        return true;
    }
    ~Scene()
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (font)
            al_destroy_font(font);
        if (display)
            al_destroy_display(display);
    }
    void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_draw(ctx);
        al_get_pixel(al_get_backbuffer(display), 5, 5); // waits for the drawing to finish
        al_flip_display();
    }
};

std::string script(size_t bytes)
{
    static const char *lines[] = {"  var re = /^\\s*(\\w|\\$)+\\s*$/g, n = (stop - start) / step;\n",
                                  "  function escapeChar(match) { return '\\\\' + escapes[match]; }\n",
                                  "  // When customizing `_.templateSettings`, if you don't want to define\n",
                                  "  if (typeof obj === 'function' && obj.length > 0) return 1.5e3;\n"};
    std::string t;
    for (int i = 0; t.size() < bytes; i++)
        t += lines[i % 4];
    return t;
}

// kind 0: grid of 100,000 rows; 1: syntax view of 1 MB; 2: hex view of 1 MiB;
// 3: the empty window alone, the clear and the read-back to weigh the others against.
void BM_LibraryFrame(benchmark::State &state)
{
    Scene s;
    if (!s.start(state))
        return;
    int kind = (int)state.range(0);
    if (kind == 0) {
        int g = orv_gui_add_datagrid(s.ctx, s.win, nullptr, nullptr, 10, 10, 1880, 1000);
        for (const char *t : {"File", "ISO", "Lens", "Date"})
            orv_gui_datagrid_add_column(s.ctx, g, t, 300);
        for (int r = 0; r < 100000; r++) {
            std::string a = "IMG_" + std::to_string(r) + ".CR2", b = std::to_string(100 << (r % 6));
            const char *row[4] = {a.c_str(), b.c_str(), "EF 50mm f/1.8", "2026-12-15 04:00"};
            orv_gui_datagrid_add_row(s.ctx, g, row);
            if (r % 7 == 0)
                orv_gui_datagrid_set_row_color(s.ctx, g, r, al_map_rgb(60, 90, 160));
        }
        orv_gui_datagrid_set_scroll_offset(s.ctx, g, 50000);
        orv_gui_datagrid_set_selected(s.ctx, g, 50003);
    } else if (kind == 1) {
        int v = orv_gui_add_syntaxview(s.ctx, s.win, 5, 10, 10, 1880, 1000);
        std::string text = script(1000000);
        orv_gui_syntaxview_set_text(s.ctx, v, text.c_str());
        orv_gui_syntaxview_scroll_to_offset(s.ctx, v, text.size() / 2);
    } else if (kind == 2) {
        int h = orv_gui_add_hexview(s.ctx, s.win, 10, 10, 1880, 1000);
        std::vector<unsigned char> bytes(1 << 20);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (unsigned char)(i * 31 + (i >> 8));
        orv_gui_hexview_set_data(s.ctx, h, bytes.data(), bytes.size());
        orv_gui_hexview_set_editable(s.ctx, h, 1);
        orv_gui_hexview_set_cursor(s.ctx, h, bytes.size() / 2);
        ((ORV_GUI_HEXVIEW_DATA *)orv_gui_get_widget(s.ctx, h)->kind_data)->top_row = 32768;
    }
    s.frame(); // the glyph caches fill once
    for (auto _ : state)
        s.frame();
    state.counters["target_ms"] = 16;
}
BENCHMARK(BM_LibraryFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_GridSort5000(benchmark::State &state)
{
    Scene s;
    if (!s.start(state))
        return;
    int g = orv_gui_add_datagrid(s.ctx, s.win, nullptr, nullptr, 10, 10, 800, 600);
    orv_gui_datagrid_add_column(s.ctx, g, "n", 100);
    orv_gui_datagrid_add_column(s.ctx, g, "name", 100);
    for (int r = 0; r < 5000; r++) {
        std::string a = std::to_string((r * 7919) % 5000), b = "Row " + std::to_string((r * 104729) % 5000);
        const char *row[2] = {a.c_str(), b.c_str()};
        orv_gui_datagrid_add_row(s.ctx, g, row);
    }
    int dir = 1;
    for (auto _ : state) {
        orv_gui_datagrid_sort(s.ctx, g, (int)state.range(0), dir);
        dir = -dir;
    }
}
BENCHMARK(BM_GridSort5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
