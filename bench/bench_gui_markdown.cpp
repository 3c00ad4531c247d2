// One frame of a 620 x 530 Markdown view, as the help and metadata windows
// show it: cJSON's README (27 KB, from the fetched test data) and a
// generated 70 KB page of headings, nested lists, tables and code. The view
// follows the theme, so every frame parses, measures and draws the whole
// page; the budget is the 16 ms of a frame at 60 Hz.
// Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <zlib.h>

#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui_mdview.h"

namespace {

// Unpacks the gzip file into one string. It returns an empty string when the file cannot be
// opened, which BM_MarkdownFrame takes as the sign to skip the run.
std::string readme()
{
    std::string path = std::string(VREL_BENCH_FETCH_DIR) + "/libcjson-dev/usr/share/doc/libcjson-dev/README.md.gz";
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    if (!f)
        return out;
    char buf[8192];
    int n;
    // gzread gives 0 at the end of the file and -1 on an error, so both end the loop and the text
    // gathered so far is kept.
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    gzclose(f);
    return out;
}

// Whole sections are added until the size reaches `bytes`, so the page ends on a complete code
// block and may run over by up to one section. The text depends on the section number alone, so
// each run measures the same page.
std::string generated(size_t bytes)
{
    std::string t;
    for (int s = 0; t.size() < bytes; s++) {
        t += "## Section " + std::to_string(s) + "\n\nA paragraph with *emphasis*, **strong** words, `code` and a "
             "[link](https://example.invalid/" + std::to_string(s) + ") that wraps over the width of the view "
             "once or twice before it ends.\n\n";
        for (int i = 0; i < 4; i++)
            t += "- item " + std::to_string(i) + " of the list\n  - nested item with more words\n";
        // The leading newline leaves a blank line that separates the table from the list. The
        // second row aligns the columns left, right and centre.
        t += "\n| key | value | note |\n|:--|--:|:-:|\n";
        for (int r = 0; r < 5; r++)
            t += "| row " + std::to_string(r) + " | " + std::to_string(r * 37) + " | a longer note cell |\n";
        t += "\n```\nint main(void)\n{\n    return 0;\n}\n```\n\n";
    }
    return t;
}

void BM_MarkdownFrame(benchmark::State &state)
{
    std::string text = state.range(0) == 0 ? readme() : generated(70 * 1024);
    if (text.empty()) {
        state.SkipWithError("libcjson-dev not fetched");
        return;
    }
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(640, 550);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const char *dir = "/usr/share/fonts/truetype/dejavu/";
    const char *files[6] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                            "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf"};
    const int sizes[6] = {14, 14, 14, 13, 24, 19};
    // Starting from nulls, a face that fails to load stays null. Only fonts[0] is required to go
    // on, and the cleanup loop skips the nulls.
    ALLEGRO_FONT *fonts[6] = {};
    for (int i = 0; i < 6; i++)
        fonts[i] = al_load_ttf_font((std::string(dir) + files[i]).c_str(), sizes[i], 0);
    ORV_GUI_CTX *ctx = fonts[0] ? orv_gui_new_ctx(fonts[0]) : nullptr;
    if (!ctx) {
        state.SkipWithError("no font");
        al_destroy_display(display);
        return;
    }
    orv_gui_set_display(ctx, display);
    orv_gui_set_display_size(ctx, 640, 550);
    int win = orv_gui_add_window(ctx, "markdown", 0, 0, 640, 550);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    // fonts[1] fills two slots here, but cleanup walks fonts[], where each loaded face stands
    // once, so the shared one is destroyed a single time.
    ORV_GUI_MD_FONTS f = {fonts[0], fonts[1], fonts[2], nullptr, fonts[3], fonts[4], fonts[5], fonts[1]};
    int view = orv_gui_add_markdownview(ctx, win, &f, 10, 10, 620, 530);
    orv_gui_markdownview_set_text(ctx, view, text.c_str());
    orv_gui_markdownview_scroll_to(ctx, view, 2000);
    al_set_target_backbuffer(display);
    // This first draw stays outside the timed loop, so the cost of filling the caches is not
    // counted.
    orv_gui_draw(ctx); // warms the glyph and width caches
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        orv_gui_draw(ctx);
        // Reading a pixel makes the driver finish the queued drawing, so the time covers rendering
        // and not just the issuing of commands. There is no flip, so no wait for the display's
        // refresh is included.
        benchmark::DoNotOptimize(al_get_pixel(al_get_backbuffer(display), 0, 0));
    }
    state.counters["bytes"] = (double)text.size();
    state.counters["budget_ms"] = 16;
    // The context was given the fonts and the display, so it goes first. The display goes last,
    // because the fonts' glyph bitmaps may belong to it.
    orv_gui_destroy_ctx(&ctx);
    for (ALLEGRO_FONT *font : fonts)
        if (font)
            al_destroy_font(font);
    al_destroy_display(display);
}
BENCHMARK(BM_MarkdownFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
