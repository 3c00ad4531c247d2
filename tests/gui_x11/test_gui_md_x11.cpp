// The Markdown view on a real X server with cJSON's README: xdotool scrolls
// it with the wheel and the keys, selects and copies, and xclip reads what
// reached CLIPBOARD and PRIMARY. Writes shots/markdown.png.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui_mdview.h"
#include "shell_out.h"
#include "test_needs.h"
#include "x11_env.h"

namespace fs = std::filesystem;

#define DEJAVU "/usr/share/fonts/truetype/dejavu/"

namespace {

// plain() must use the same options as the view. The tests compare its text with the clipboard
// byte for byte and take selection offsets from it, so a different set would put both out of step.
const int kView = ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING;

// Opens a display, fonts and a queue of its own and shows the README in a view at 10,10. The tests
// send input through xdo(), then call pump() until the view has reacted.
class MarkdownX11 : public ::testing::Test {
protected:
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    // The slots are in the order that f lists them: regular, bold, oblique, bold oblique, fixed
    // width, then three bold sizes of 24, 19 and 16. Slot 0 is also the context's own font.
    ALLEGRO_FONT *fonts[8] = {};
    ORV_GUI_CTX *ctx = nullptr;
    ORV_GUI_MD_FONTS f = {};
    int win = -1, view = -1;
    XGeom geom;
    std::string readme;

    void SetUp() override
    {
        // The skips come before Allegro starts. TearDown() runs even then, which is why it tests
        // each pointer before freeing it.
        fs::path gz = fs::path(VREL_TEST_FETCH_DIR) / "libcjson-dev/usr/share/doc/libcjson-dev/README.md.gz";
        if (!fs::exists(gz))
            VREL_SKIP_UNFETCHED("libcjson-dev");
        VREL_SKIP_WITHOUT_TOOL("xclip");
        VREL_SKIP_WITHOUT_TOOL("xdotool");
        readme = shell_output("zcat '" + gz.string() + "'");
        // A failed zcat would give an empty or short text and make the later comparisons
        // meaningless, so the size is checked first.
        ASSERT_GT(readme.size(), 20000u);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon() && al_init_ttf_addon() && al_init_primitives_addon());
        ASSERT_TRUE(al_install_keyboard() && al_install_mouse());
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        display = al_create_display(1270, 550);
        ASSERT_NE(display, nullptr);
        const char *files[8] = {"DejaVuSans.ttf",       "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf",  "DejaVuSans-Bold.ttf",
                                "DejaVuSans-Bold.ttf",  "DejaVuSans-Bold.ttf"};
        const int sizes[8] = {14, 14, 14, 14, 13, 24, 19, 16};
        for (int i = 0; i < 8; i++) {
            fonts[i] = al_load_ttf_font((std::string(DEJAVU) + files[i]).c_str(), sizes[i], 0);
            ASSERT_NE(fonts[i], nullptr) << files[i];
        }
        queue = al_create_event_queue();
        al_register_event_source(queue, al_get_display_event_source(display));
        al_register_event_source(queue, al_get_keyboard_event_source());
        al_register_event_source(queue, al_get_mouse_event_source());
        ctx = orv_gui_new_ctx(fonts[0]);
        orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 1270, 550);
        win = orv_gui_add_window(ctx, "markdown", 0, 0, 1270, 550);
        // Without a title bar the window's content starts at the display's corner, and at() can
        // reach the view by adding just its offset of 10.
        orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR | ORV_GUI_WF_NOT_MOVABLE);
        f = {fonts[0], fonts[1], fonts[2], fonts[3], fonts[4], fonts[5], fonts[6], fonts[7]};
        view = orv_gui_add_markdownview(ctx, win, &f, 10, 10, 620, 530);
        orv_gui_markdownview_set_text(ctx, view, readme.c_str());
        draw();
        geom = xwininfo_display(display);
        ASSERT_TRUE(geom.ok);
        // The server sends key presses to the window that has the focus, so the display must have
        // it before any test types.
        xdo("windowfocus " + std::to_string((unsigned long)al_get_x_window_id(display)));
        pump(200);
    }
    void TearDown() override
    {
        // Taken down from the user to the used: the context draws with the fonts and the display,
        // so it goes first and the display last.
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (queue)
            al_destroy_event_queue(queue);
        for (ALLEGRO_FONT *f : fonts)
            if (f)
                al_destroy_font(f);
        if (display)
            al_destroy_display(display);
    }
    void draw()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(30, 30, 34));
        orv_gui_draw(ctx);
        al_flip_display();
    }
    // Handles events and redraws for up to ms milliseconds, and returns true as soon as cond
    // holds. Without a condition it runs the full time and returns true.
    bool pump(int ms, const std::function<bool()> &cond = nullptr)
    {
        double until = al_get_time() + ms / 1000.0;
        while (al_get_time() < until) {
            ALLEGRO_EVENT ev;
            // The inner loop ends once no event has come for 20 ms, so a burst of input is handled
            // as a whole before the next frame and the next look at cond.
            while (al_wait_for_event_timed(queue, &ev, 0.02))
                orv_gui_process_event(ctx, ev);
            draw();
            if (cond && cond())
                return true;
        }
        return cond ? cond() : true;
    }
    // xdotool's errors and exit status are dropped. A failed command shows itself only when the
    // expected change doesn't come.
    void xdo(const std::string &args) { shell_output("xdotool " + args + " 2>&1"); }
    // A point of the view in screen coordinates.
    std::string at(int dx, int dy) { return std::to_string(geom.x + 10 + dx) + " " + std::to_string(geom.y + 10 + dy); }
    float scroll() { return orv_gui_markdownview_get_scroll(ctx, view); }
    std::string plain()
    {
        size_t n = 0;
        char *p = orv_markdown_to_plain(readme.data(), readme.size(), kView, &n);
        std::string s(p, n);
        free(p);
        return s;
    }
};

} // namespace

TEST_F(MarkdownX11, WheelAndKeysScroll)
{
    xdo("mousemove " + at(300, 300) + " click 5 click 5");
    ASSERT_TRUE(pump(2000, [&] { return scroll() == 2 * ctx->style.scroll_step; })) << scroll();
    xdo("click 4");
    ASSERT_TRUE(pump(2000, [&] { return scroll() == ctx->style.scroll_step; })) << scroll();
    // Keys go to the widget with the focus, so the view has to be clicked before Page Down, End
    // and Home can scroll it.
    xdo("click 1");
    pump(100);
    ASSERT_EQ(ctx->focused_id, view);
    xdo("key Next");
    EXPECT_TRUE(pump(2000, [&] { return scroll() > 400; })) << scroll();
    xdo("key End");
    // The furthest scroll is the content's height less the visible part, which is the view's 530
    // without its padding above and below. With a padding of 4 that part would be 522.
    float max = orv_gui_markdownview_content_height(ctx, view) - (530 - 2 * ctx->style.textarea_padding);
    EXPECT_TRUE(pump(2000, [&] { return scroll() == max; })) << scroll() << " of " << max;
    xdo("key Home");
    EXPECT_TRUE(pump(2000, [&] { return scroll() == 0; })) << scroll();
}

TEST_F(MarkdownX11, CtrlACtrlCAndDoubleClickReachXclip)
{
    const std::string whole = plain();
    xdo("mousemove " + at(300, 300) + " click 1");
    pump(150);
    xdo("key ctrl+a ctrl+c");
    ASSERT_TRUE(pump(3000, [&] { return shell_output("xclip -o -selection clipboard 2>/dev/null") == whole; }));
    // Selecting with ctrl+a must fill PRIMARY too, without any copy key.
    EXPECT_EQ(shell_output("xclip -o -selection primary 2>/dev/null"), whole);
    // A double click on the title selects the word and publishes it.
    xdo("mousemove " + at(20, 14) + " click --repeat 2 --delay 60 1");
    EXPECT_TRUE(pump(3000, [&] { return shell_output("xclip -o -selection primary 2>/dev/null") == "cJSON"; }))
        << shell_output("xclip -o -selection primary 2>/dev/null");
}

TEST_F(MarkdownX11, Screenshot)
{
    // Left: the top of the page with a selection (h1 and h2 underlined, the
    // nested contents). Right: the build section (code on its tint).
    const char *dir = getenv("VREL_SHOTS_DIR");
    std::string out = std::string(dir ? dir : "shots") + "/markdown.png";
    fs::create_directories(fs::path(out).parent_path());
    std::string whole = plain();
    // The offset is looked up in the plain text and not in the Markdown source, because the view
    // counts its selection in plain text.
    size_t toc = whole.find("Table of contents");
    ASSERT_NE(toc, std::string::npos);
    orv_gui_markdownview_set_selection(ctx, view, toc, toc + 120);
    int right = orv_gui_add_markdownview(ctx, win, &f, 640, 10, 620, 530);
    orv_gui_markdownview_set_text(ctx, right, readme.c_str());
    // The build section's top: the height of the page before it, one gap on.
    std::string before = readme.substr(0, readme.find("#### CMake"));
    // This has to be the width at which the view wraps its lines: 620 less the padding on both
    // sides and the scrollbar. With another width the lines would break elsewhere and the measured
    // height would miss the heading.
    float text_w = 620 - 2 * ctx->style.textarea_padding - ctx->style.scrollbar_size;
    // Taken from the view itself, so that the measurement uses the same gaps and sizes as the
    // drawing.
    ORV_GUI_MD_STYLE *st = &((ORV_GUI_MARKDOWNVIEW_DATA *)orv_gui_get_widget(ctx, right)->kind_data)->style;
    pump(100);
    float top = orv_gui_md_height(&f, st, before.c_str(), text_w) + st->block_gap;
    orv_gui_markdownview_scroll_to(ctx, right, top);
    pump(300);
    std::string id = std::to_string((unsigned long)al_get_x_window_id(display));
    const char *args[] = {"-window", id.c_str(), out.c_str(), nullptr};
    int status = -1;
    ASSERT_TRUE(orv_spawn_wait("import", args, &status));
    ASSERT_TRUE(fs::exists(out));
    // Nothing is drawn outside the views: the margins keep the window's colour.
    std::string bg = png_pixel(out, 2, 2);
    // The views cover y 10 to 540, so 3 and 546 lie just above and below them. The right view is
    // scrolled to mid-page, where lines that weren't clipped would spill over its edges.
    for (int x : {100, 320, 600, 700, 1000})
        for (int y : {3, 546})
            EXPECT_EQ(png_pixel(out, x, y), bg) << x << "," << y;
    // x 635 is in the gap between the left view, which ends at 630, and the right one, which
    // starts at 640.
    for (int y : {100, 300, 500})
        EXPECT_EQ(png_pixel(out, 635, y), bg) << y;
}
