/*
 * Draws small scenes into a bitmap and compares single pixels with colours worked out from the
 * layout. The scenes set the display size, add windows and widgets, often write state straight
 * into the structures instead of sending events, and then draw a frame. The canvas is magenta
 * before drawing, so that colour at a probe means nothing was painted there. Text shortening is
 * checked on strings alone, and one test draws in a child process that has no display.
 */
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gui_env.h"
#include "orv_gui_private.h"

namespace {

// Fills its rectangle with the theme colour of its state, as widget looks do.
void draw_by_state(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *, void *, float x, float y)
{
    // Two clearly different colours make it visible which state the drawing code was given.
    ALLEGRO_COLOR c = wg->state & 1 ? wg->theme.bg_hover : wg->theme.bg_normal;
    al_draw_filled_rectangle(x, y, x + wg->w, y + wg->h, c);
}

// True when each lead byte is followed by the right number of continuation bytes. A character cut
// short meets the terminator, which is no continuation byte, so the check fails there and never
// reads past the end.
bool valid_utf8(const char *s)
{
    for (size_t i = 0; s[i];) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!n)
            return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

TEST_F(GuiTest, CanvasScrollbarWhenWindowsOverflow)
{
    // The windows reach 300 + 800 = 1100 and 700 + 800 = 1500. On a display 1280 wide that leaves
    // 1500 - 1280 = 220 to scroll, and the 5000 below is cut to it while drawing.
    orv_gui_set_display_size(ctx, 1280, 800);
    orv_gui_add_window(ctx, "a", 300, 0, 800, 300);
    orv_gui_add_window(ctx, "b", 700, 300, 800, 200);
    ctx->scroll_x = 5000;
    frame(1280, 800);
    EXPECT_FLOAT_EQ(ctx->scroll_x, 220);
    EXPECT_FLOAT_EQ(ctx->content_w, 1500);
    EXPECT_TRUE(near_rgb(probe(canvas, 100, 785), {255, 0, 255})); // above the bar: nothing drawn
    EXPECT_TRUE(near_rgb(probe(canvas, 100, 786), {120, 120, 140})); // the track's edge line
    // Alpha 200 lets 55 of 255 through, which adds 55 to red and blue; magenta has no green to
    // add.
    Rgb track = {30 + 55, 30, 40 + 55}; // alpha 200 over the magenta background
    EXPECT_TRUE(near_rgb(probe(canvas, 100, 793), track));
    EXPECT_FALSE(near_rgb(probe(canvas, 1000, 793), track)); // the thumb, scrolled to the end
    EXPECT_TRUE(near_rgb(probe(canvas, 1275, 600), {255, 0, 255})); // no vertical bar

    // Closed windows leave the canvas alone.
    orv_gui_close_window(ctx, 2);
    frame(1280, 800);
    // Only the first window is left and its 1100 px fit the display, so the offset returns to 0
    // and the bar goes.
    EXPECT_FLOAT_EQ(ctx->scroll_x, 0);
    EXPECT_TRUE(near_rgb(probe(canvas, 100, 793), {255, 0, 255}));
}

TEST_F(GuiTest, DisabledWidgetIsItsRestingLookDimmed)
{
    orv_gui_set_display_size(ctx, 200, 100);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 200, 100);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    int on = orv_gui_add_custom(ctx, win, draw_by_state, nullptr, 10, 10, 40, 40);
    int off = orv_gui_add_custom(ctx, win, draw_by_state, nullptr, 100, 10, 40, 40);
    ORV_GUI_THEME t = orv_gui_default_theme();
    t.bg_normal = al_map_rgb(200, 100, 50);
    t.bg_hover = al_map_rgb(0, 255, 0);
    orv_gui_set_widget_theme(ctx, on, t);
    orv_gui_set_widget_theme(ctx, off, t);
    // Both widgets are put under hover by hand; only the enabled one may show the hover green.
    orv_gui_get_widget(ctx, on)->state = ORV_GUI_STATE_HOVER;
    orv_gui_get_widget(ctx, off)->state = ORV_GUI_STATE_HOVER;
    orv_gui_set_widget_enabled(ctx, off, 0);
    frame(200, 100);
    EXPECT_TRUE(near_rgb(probe(canvas, 30, 30), {0, 255, 0}));
    // Dimming is black at alpha 120 over the normal colour, a factor of about 0.53: 200, 100, 50
    // become 106, 53, 26.
    float k = 1 - 120 / 255.0f;
    EXPECT_TRUE(near_rgb(probe(canvas, 120, 30), {(int)(200 * k + 0.5f), (int)(100 * k + 0.5f), (int)(50 * k + 0.5f)}));
    EXPECT_EQ(orv_gui_get_widget(ctx, off)->state, ORV_GUI_STATE_HOVER); // restored after drawing
}

TEST_F(GuiTest, ImageWidgetFitsAndCentres)
{
    orv_gui_set_display_size(ctx, 400, 400);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 400, 400);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    // 400 x 200 fitted into 100 x 100 becomes 100 x 50 and lies between y 25 and 75. The 200 x 200
    // picture is not scaled: centred on a box of 100 at 200 it covers 150 to 350.
    ALLEGRO_BITMAP *wide = al_create_bitmap(400, 200);
    ALLEGRO_BITMAP *square = al_create_bitmap(200, 200);
    al_set_target_bitmap(wide);
    al_clear_to_color(al_map_rgb(255, 0, 0));
    al_set_target_bitmap(square);
    al_clear_to_color(al_map_rgb(0, 0, 255));
    orv_gui_add_image(ctx, win, wide, ORV_GUI_IMAGE_FIT, 0, 0, 100, 100);
    orv_gui_add_image(ctx, win, square, ORV_GUI_IMAGE_CENTER, 200, 200, 100, 100);
    frame(400, 400);
    EXPECT_FALSE(near_rgb(probe(canvas, 50, 20), {255, 0, 0}));
    EXPECT_TRUE(near_rgb(probe(canvas, 50, 26), {255, 0, 0}));
    EXPECT_TRUE(near_rgb(probe(canvas, 50, 74), {255, 0, 0}));
    EXPECT_FALSE(near_rgb(probe(canvas, 50, 80), {255, 0, 0}));
    EXPECT_TRUE(near_rgb(probe(canvas, 152, 152), {0, 0, 255})); // half the excess on each side
    EXPECT_TRUE(near_rgb(probe(canvas, 347, 347), {0, 0, 255}));
    EXPECT_FALSE(near_rgb(probe(canvas, 147, 147), {0, 0, 255}));
    // Freed only after the frame, since the image widgets draw from these bitmaps.
    al_destroy_bitmap(wide);
    al_destroy_bitmap(square);
}

TEST_F(GuiTest, ScrollableWindowShowsTheBarsItNeeds)
{
    orv_gui_set_display_size(ctx, 800, 600);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 228); // content area 200 high
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_SCROLLABLE);
    // 320 wide in a window of 300 gives 20 px to scroll sideways. 100 high fits the 200 even with
    // a bar in place, so the vertical offset drops to 0.
    orv_gui_add_custom(ctx, win, nullptr, nullptr, 0, 0, 320, 100);
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    w->scroll_x = 500, w->scroll_y = 500;
    frame(800, 600);
    EXPECT_FLOAT_EQ(w->scroll_x, 20);
    EXPECT_FLOAT_EQ(w->scroll_y, 0);
    // Samples a point on the bottom bar and one where a vertical bar would be. Once sideways
    // scrolling is off the first must change and the second must not, with no tolerance.
    Rgb bar = probe(canvas, 150, 222);
    Rgb no_vbar = probe(canvas, 294, 100);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL);
    frame(800, 600);
    EXPECT_FLOAT_EQ(w->scroll_x, 0);
    EXPECT_FALSE(near_rgb(probe(canvas, 150, 222), bar, 0));
    EXPECT_TRUE(near_rgb(probe(canvas, 294, 100), no_vbar, 0));
}

TEST_F(GuiTest, TooltipStaysOnTheDisplay)
{
    orv_gui_set_display_size(ctx, 1280, 800);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 1280, 800);
    int wid = orv_gui_add_custom(ctx, win, nullptr, nullptr, 0, 0, 1280, 770);
    orv_gui_set_widget_tooltip(ctx, wid, "A tooltip near the edge");
    ctx->tooltip_id = wid;
    // As if the pointer had rested for 5 s, so the tooltip's delay is over without waiting.
    ctx->tooltip_time = al_get_time() - 5;
    ctx->mouse_x = 1270, ctx->mouse_y = 790;
    frame(1280, 800);
    // The box is the text plus 16 wide and one line plus 10 high. From x 1270 it would run past
    // the display, so it is moved left to end at 1280.
    float bw = al_get_text_width(font, "A tooltip near the edge") + 16.0f;
    float bh = al_get_font_line_height(font) + 2 + 10.0f;
    Rgb tip = {28, 30, 36};
    EXPECT_TRUE(near_rgb(probe(canvas, 1276, (int)(790 - bh)), tip, 6)); // flipped above the pointer, ends at 1280
    // Three pixels left of the box, which shows that it is no wider than its text needs.
    EXPECT_FALSE(near_rgb(probe(canvas, (int)(1280 - bw - 3), (int)(790 - bh)), tip, 6));
}

// The tooltip of a check box whose label is cut: the whole label, then after
// a blank line the box's own tooltip; the box is as tall as those lines and
// as wide as the widest. A label shown whole leaves the own tooltip alone.
TEST_F(GuiTest, TooltipOfACutTextShowsItWholeBeforeItsOwn)
{
    orv_gui_set_display_size(ctx, 640, 480);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 640, 480);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    const char *whole = "White balance (some), whole";
    // 90 px are too few for the long label, so it is drawn cut.
    int box = orv_gui_add_checkbox(ctx, win, whole, 0, nullptr, nullptr, 0, 0, 90, 24);
    orv_gui_set_widget_tooltip(ctx, box, "own");
    const float LH = (float)al_get_font_line_height(font) + 2;
    const Rgb tip = {28, 30, 36};
    // The cut label gives three lines: itself, a blank one and "own". "Fits" is shown whole, which
    // leaves the one line of the box's own tooltip.
    const struct {
        const char *label;
        int lines;
        float width;
    } cases[] = {
        {whole, 3, (float)al_get_text_width(font, whole) + 16},
        {"Fits", 1, (float)al_get_text_width(font, "own") + 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        orv_gui_checkbox_set_label(ctx, box, c.label);
        ctx->tooltip_id = box;
        ctx->tooltip_time = al_get_time() - 5;
        ctx->mouse_x = 40, ctx->mouse_y = 12;
        frame(640, 480);
        // The box starts 14 right of and 20 below the pointer: 40 + 14 = 54 and 12 + 20 = 32. The
        // probes lie 3 px inside and outside its far edges.
        const int x = 54, y = 32, h = (int)(c.lines * LH + 10);
        EXPECT_TRUE(near_rgb(probe(canvas, x + 3, y + h - 3), tip, 6)) << "as tall as its lines";
        EXPECT_FALSE(near_rgb(probe(canvas, x + 3, y + h + 3), tip, 6));
        EXPECT_TRUE(near_rgb(probe(canvas, x + (int)c.width - 3, y + 3), tip, 6)) << "as wide as the widest";
        EXPECT_FALSE(near_rgb(probe(canvas, x + (int)c.width + 3, y + 3), tip, 6));
    }
}

TEST_F(GuiTest, TextShortenModes)
{
    char buf[256];
    const char *path = "/home/user/photos/a.raw";
    // Limits are measured from the expected texts, so the cases hold for whatever widths the font
    // has.
    auto w = [&](const char *s) { return (float)al_get_text_width(font, s); };
    // A text exactly as wide as the limit counts as fitting: it is copied unchanged and the result
    // is 0.
    EXPECT_EQ(orv_gui_text_shorten(font, path, 2, buf, sizeof buf, w(path)), 0);
    EXPECT_STREQ(buf, path);
    // Mode 2 drops whole directories from the front, one more each time the limit shrinks. When
    // even ".../a.raw" is too wide it cuts the file name itself.
    struct {
        const char *fits, *want;
    } steps[] = {{".../user/photos/a.raw", ".../user/photos/a.raw"},
                 {".../photos/a.raw", ".../photos/a.raw"},
                 {".../a.raw", ".../a.raw"},
                 {"...raw", "...raw"}};
    for (auto s : steps) {
        EXPECT_EQ(orv_gui_text_shorten(font, path, 2, buf, sizeof buf, w(s.fits)), 1);
        EXPECT_STREQ(buf, s.want);
    }
    // A buffer of 4 is refused even with ample width, and the text is left empty; the loops below
    // therefore start at 5.
    EXPECT_EQ(orv_gui_text_shorten(font, path, 2, buf, 4, 1000), -1);
    EXPECT_STREQ(buf, "");
    // Mode 0 keeps the beginning of the text.
    EXPECT_EQ(orv_gui_text_shorten(font, path, 0, buf, sizeof buf, w("/home...")), 1);
    EXPECT_STREQ(buf, "/home...");
    // Mode 1 keeps the end.
    EXPECT_EQ(orv_gui_text_shorten(font, path, 1, buf, sizeof buf, w("...a.raw")), 1);
    EXPECT_STREQ(buf, "...a.raw");
    // The dots alone are the shortest result, even where they are wider than the limit.
    EXPECT_EQ(orv_gui_text_shorten(font, path, 1, buf, sizeof buf, 1), 1);
    EXPECT_STREQ(buf, "...");

    // Cuts fall between characters in every mode, at every width and buffer size.
    const char *text = "Größe \xe2\x82\xac \xf0\x9f\x93\xb7 überall";
    // The text mixes characters of one to four bytes, so a cut by bytes alone would soon split
    // one.
    for (int mode = 0; mode <= 2; mode++)
        for (int size = 5; size <= 40; size += 3)
            for (float mw = 0; mw < 200; mw += 7) {
                ASSERT_GE(orv_gui_text_shorten(font, text, mode, buf, size, mw), 0);
                ASSERT_TRUE(valid_utf8(buf)) << mode << " " << size << " " << mw << " " << buf;
            }
}

TEST(GuiNoDisplay, StartsAndDrawsWithoutDisplay)
{
    // A fresh process without DISPLAY proves the toolkit needs no X server.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips the exit handlers and buffers inherited from the
    // test program. Its code names the step that failed: 2 for starting the library, 3 for the
    // font, context or bitmap, 4 for a title bar that was not drawn.
    if (pid == 0) {
        unsetenv("DISPLAY");
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon())
            _exit(2);
        // Memory bitmaps are drawn in software and need no display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_FONT *f = al_load_ttf_font(DEJAVU_SANS, 14, 0);
        ORV_GUI_CTX *c = f ? orv_gui_new_ctx(f) : nullptr;
        ALLEGRO_BITMAP *b = al_create_bitmap(320, 200);
        if (!c || !b)
            _exit(3);
        int win = orv_gui_add_window(c, "Title", 10, 10, 300, 150);
        orv_gui_window_set_flags(c, win, 0x700);
        orv_gui_progressbar_set_value(c, orv_gui_add_progressbar(c, win, 10, 10, 200, 20), 0.5f);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        orv_gui_draw(c);
        unsigned char r, g, bl, a;
        al_unmap_rgba(al_get_pixel(b, 100, 15), &r, &g, &bl, &a); // title bar
        orv_gui_destroy_ctx(&c);
        _exit(r > 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False when the child was ended by a signal, so a crash fails here rather than as a wrong
    // exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(GuiTest, ProgressBarIsNotDimmedForBeingDisabled)
{
    orv_gui_set_display_size(ctx, 200, 100);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 200, 100);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    int bar = orv_gui_add_progressbar(ctx, win, 10, 10, 100, 20);
    ORV_GUI_THEME t = orv_gui_default_theme();
    t.bg_normal = al_map_rgb(10, 20, 30);
    t.bg_active = al_map_rgb(200, 180, 160);
    orv_gui_set_widget_theme(ctx, bar, t);
    orv_gui_progressbar_set_value(ctx, bar, 0.5f);
    frame(200, 100);
    // Half of 100 px from x 10 fills up to 60, so x 30 is in the filled part and x 90 in the rest.
    // A dimmed bar would show about 106 instead of 200.
    EXPECT_TRUE(near_rgb(probe(canvas, 30, 20), {200, 180, 160}));
    EXPECT_TRUE(near_rgb(probe(canvas, 90, 20), {10, 20, 30}));
}

TEST_F(GuiTest, WidgetsReachingPastTheContentAreClipped)
{
    orv_gui_set_display_size(ctx, 300, 200);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 100, 100);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    int inside = orv_gui_add_window(ctx, "i", 150, 0, 100, 100);
    orv_gui_window_set_flags(ctx, inside, ORV_GUI_WF_NO_TITLEBAR);
    ALLEGRO_BITMAP *red = al_create_bitmap(8, 8);
    al_set_target_bitmap(red);
    al_clear_to_color(al_map_rgb(255, 0, 0));
    // Reaches from x 80 to 140 in a window that ends at 100: 95 is drawn and 110 is cut off.
    orv_gui_add_image(ctx, win, red, ORV_GUI_IMAGE_STRETCH, 80, 10, 60, 40);
    // The same picture inside its window, from 160 to 220, shows that the clipping of the first
    // window does not carry over to the next.
    orv_gui_add_image(ctx, inside, red, ORV_GUI_IMAGE_STRETCH, 10, 10, 60, 40);
    frame(300, 200);
    EXPECT_TRUE(near_rgb(probe(canvas, 95, 30), {255, 0, 0}));
    EXPECT_TRUE(near_rgb(probe(canvas, 110, 30), {255, 0, 255}));
    EXPECT_TRUE(near_rgb(probe(canvas, 200, 30), {255, 0, 0}));
    al_destroy_bitmap(red);
}

TEST_F(GuiTest, LongTitleEndsBeforeTheButtons)
{
    orv_gui_set_display_size(ctx, 200, 100);
    int win = orv_gui_add_window(ctx, "A rather long window title that cannot fit", 0, 0, 150, 100);
    orv_gui_window_set_flags(ctx, win, 0x700);
    ORV_GUI_THEME t = orv_gui_default_theme();
    // Black bar, green title and blue buttons, so that a strongly green pixel can only belong to
    // the title.
    t.bg_active = al_map_rgb(0, 0, 0);
    t.text_active = al_map_rgb(0, 255, 0);
    orv_gui_get_window(ctx, win)->theme = t;
    orv_gui_get_window(ctx, win)->tb_btn_theme.text_normal = al_map_rgb(0, 0, 255);
    orv_gui_get_window(ctx, win)->tb_close_theme.text_normal = al_map_rgb(0, 0, 255);
    frame(200, 100);
    // Room: 150 - 16 - (3 x 24 + 2 x 2 + 4) = 54 from x 8.
    int first = -1, last = -1;
    // Goes column by column, so first and last become the leftmost and rightmost columns with
    // title pixels. They stay -1 if there are none, which fails the check on first.
    for (int x = 0; x < 150; x++)
        for (int y = 4; y < 24; y++)
            if (probe(canvas, x, y).g > 120 && probe(canvas, x, y).r < 100) {
                if (first < 0)
                    first = x;
                last = x;
            }
    EXPECT_GE(first, 8);
    EXPECT_LE(last, 8 + 54);
    EXPECT_GT(last, 8 + 40); // cut, not dropped: "..." ends near the limit
}
