// Markdown layout and drawing with DejaVu faces of known line heights:
// heights, the link and offset tests, and pixels of a memory bitmap.
#include <math.h>

#include <string>

#include "gui_env.h"
#include "orv_gui_md.h"

#define DEJAVU_BOLD "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#define DEJAVU_MONO "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"

namespace {

class MdTest : public ::testing::Test {
protected:
    ALLEGRO_FONT *regular = nullptr, *bold = nullptr, *mono = nullptr, *big = nullptr;
    ALLEGRO_BITMAP *bmp = nullptr;
    ORV_GUI_MD_FONTS fonts = {};
    ORV_GUI_MD_STYLE st;

    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        // A negative size asks for that many pixels of line height.
        regular = al_load_ttf_font(DEJAVU_SANS, -16, 0);
        bold = al_load_ttf_font(DEJAVU_BOLD, -16, 0);
        mono = al_load_ttf_font(DEJAVU_MONO, -15, 0);
        big = al_load_ttf_font(DEJAVU_BOLD, -24, 0);
        ASSERT_TRUE(regular && bold && mono && big);
        ASSERT_EQ(al_get_font_line_height(regular), 16);
        ASSERT_EQ(al_get_font_line_height(mono), 15);
        fonts.regular = regular, fonts.bold = bold, fonts.mono = mono, fonts.h1 = big;
        orv_gui_md_style_default(&st, al_map_rgb(255, 255, 255), al_map_rgb(0, 0, 0), 16);
    }
    void TearDown() override
    {
        if (bmp)
            al_destroy_bitmap(bmp);
        for (ALLEGRO_FONT *f : {regular, bold, mono, big})
            if (f)
                al_destroy_font(f);
    }
    // A w x h bitmap cleared to bg as the drawing target.
    void target(int w, int h, ALLEGRO_COLOR bg)
    {
        if (bmp)
            al_destroy_bitmap(bmp);
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        al_clear_to_color(bg);
    }
    // The layout's width of a text: one character at a time.
    float chars_w(const ALLEGRO_FONT *f, const char *s)
    {
        float w = 0;
        for (; *s; s++) {
            char c[2] = {*s, 0};
            w += (float)al_get_text_width(f, c);
        }
        return w;
    }
    float height(const char *md, float width = 400) { return orv_gui_md_height(&fonts, &st, md, width); }
    int link(const char *md, float px, float py, float width = 400)
    {
        return orv_gui_md_link_at(&fonts, &st, md, nullptr, 0, 0, 0, width, px, py);
    }
};

} // namespace

TEST_F(MdTest, StyleDefault)
{
    EXPECT_FLOAT_EQ(st.block_gap, 7.2f);
    EXPECT_FLOAT_EQ(st.indent, 12.8f);
    EXPECT_FLOAT_EQ(st.pad, 5.6f);
    EXPECT_FLOAT_EQ(st.min_column, 40.0f);
    EXPECT_EQ(st.flags, ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING);
    EXPECT_EQ(st.hard_breaks, 0);
    unsigned char r, g, b, a;
    al_unmap_rgba(st.link_color, &r, &g, &b, &a);
    EXPECT_EQ(r, 120);
    EXPECT_EQ(g, 170);
    EXPECT_EQ(b, 245);
    // Dark background: white at 0.1, premultiplied.
    EXPECT_FLOAT_EQ(st.code_background.r, 0.1f);
    EXPECT_FLOAT_EQ(st.code_background.a, 0.1f);
    EXPECT_FLOAT_EQ(st.rule_color.r, 0.35f);
    EXPECT_FLOAT_EQ(st.quote_color.a, 0.8f);
    ORV_GUI_MD_STYLE light;
    orv_gui_md_style_default(&light, al_map_rgb(0, 0, 0), al_map_rgb(240, 240, 240), 0);
    EXPECT_FLOAT_EQ(light.code_background.r, 0.0f);
    EXPECT_FLOAT_EQ(light.code_background.a, 0.06f);
    EXPECT_FLOAT_EQ(light.block_gap, 0.45f * 16); // a line height below 1 counts 16
    orv_gui_md_style_default(nullptr, light.text_color, light.text_color, 16);
}

TEST_F(MdTest, BlockHeights)
{
    EXPECT_FLOAT_EQ(height("one\n\ntwo"), 39.2f);
    EXPECT_FLOAT_EQ(height("```\na\nb\n```"), 41.2f);
    EXPECT_FLOAT_EQ(height("# Title"), 24 + 3.0f);
    EXPECT_FLOAT_EQ(height("## Title"), 16 + 3.0f); // h2 falls back to bold
    EXPECT_FLOAT_EQ(height("### Title"), 16.0f);
    EXPECT_FLOAT_EQ(height("- a\n- b\n- c"), 48.0f);
    EXPECT_FLOAT_EQ(height(""), 0.0f);
    EXPECT_FLOAT_EQ(height("a\nb"), 16.0f); // a soft line feed is a space
    st.hard_breaks = 1;
    EXPECT_FLOAT_EQ(height("a\nb"), 32.0f);
    // Wrapping: a long paragraph in a narrow column takes several lines.
    float h = height("word word word word word word word word", 60);
    EXPECT_GT(h, 16.0f * 3);
    EXPECT_EQ(fmodf(h, 16.0f), 0.0f);
    // Nothing without a regular font or a style.
    ORV_GUI_MD_FONTS none = {};
    EXPECT_EQ(orv_gui_md_height(&none, &st, "x", 100), 0.0f);
    EXPECT_EQ(orv_gui_md_height(&fonts, nullptr, "x", 100), 0.0f);
    EXPECT_EQ(orv_gui_md_height(nullptr, &st, "x", 100), 0.0f);
}

TEST_F(MdTest, DepthIndentCappedAtHalfTheWidth)
{
    // Depth 6 wants 76.8 px of indent; a 100-px column gives 50.
    std::string md;
    for (int d = 0; d < 6; d++)
        md += std::string((size_t)d * 2, ' ') + "- x\n";
    md += std::string(12, ' ') + "- [L](https://e.org)";
    float item_y = 6 * 16 + 6 * st.block_gap + 1;
    float link_x = 50 + st.indent + chars_w(regular, "-  ");
    EXPECT_EQ(link(md.c_str(), link_x + 1, item_y, 100), 1);
    EXPECT_EQ(link(md.c_str(), link_x - 1, item_y, 100), 0);
}

TEST_F(MdTest, TableColumnsShrinkThenSplitEvenly)
{
    // Natural widths: 2 pads around the widest cell; body links mark where
    // the second column starts.
    const char *md = "|a|b|\n|-|-|\n|xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|[L](https://e.org) yyyyyyyyyyyy|";
    float W0 = chars_w(regular, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx") + 2 * st.pad;
    float W1 = chars_w(regular, "L yyyyyyyyyyyy") + 2 * st.pad;
    float avail = 300;
    ASSERT_GT(W0 + W1, avail);
    float w0 = W0 * avail / (W0 + W1);
    ASSERT_GT(W1 * avail / (W0 + W1), st.min_column); // proportional, no column at its floor
    float row1 = 16 + 3 + 1;
    EXPECT_EQ(link(md, w0 + st.pad + 1, row1, avail), 1);
    EXPECT_EQ(link(md, w0 + st.pad - 1, row1, avail), 0);
    // Too narrow for two narrowest columns: each gets half.
    st.min_column = 200;
    EXPECT_EQ(link(md, 150 + st.pad + 1, row1, avail), 1);
    EXPECT_EQ(link(md, 150 + st.pad - 1, row1, avail), 0);
    // Header row: its line plus 3 px; a table without a whole row takes none.
    EXPECT_FLOAT_EQ(height("|a|b|\n|-|-|"), 16 + 3.0f);
}

TEST_F(MdTest, OffsetTests)
{
    // Plain text "first line\n\nsecond".
    const char *md = "first line\n\nsecond";
    size_t n = 0;
    free(orv_markdown_to_plain(md, strlen(md), st.flags, &n));
    ASSERT_EQ(n, 18u);
    float y2 = 16 + st.block_gap + 2;
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, -20, 5), 0u);   // left of line 1
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, 390, 5), 10u); // right of it
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, -20, y2), 12u);
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, 390, y2), 18u);
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, 10, 500), 18u); // below the text
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 10, 400, 10, 5), 0u);   // above it
    // Inside the first word: the character whose middle lies right of x.
    float f_w = chars_w(regular, "f");
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md, 0, 0, 400, f_w + 0.5f, 5), 1u);
    // A list item's marker stands at the item's start; its text after "- ".
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, "- ab", 0, 0, 400, 400, 5), 4u);
    EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, "- ab", 0, 0, 400, 0, 5), 0u);
}

// A broken character (past U+10FFFF, cut short, a stray continuation
// byte, an overlong form) is laid out and drawn as U+FFFD, and keeps its
// plain-text bytes.
TEST_F(MdTest, BrokenCharactersShowAsTheReplacement)
{
    const float fffd = chars_w(regular, "ab") + (float)al_get_text_width(regular, "\xEF\xBF\xBD");
    ASSERT_GT(fffd, chars_w(regular, "ab"));
    const struct {
        const char *what, *bytes;
    } cases[] = {{"stray continuation", "\xA7"},
                 {"cut short", "\xE1\x80"},
                 {"overlong", "\xC0\x80"},
                 {"past U+10FFFF, where Allegro would hang", "\xF4\x90\x80\x80"},
                 {"lead F5", "\xF5\x80\x80\x80"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string md = std::string("a") + c.bytes + "b";
        EXPECT_FLOAT_EQ(orv_gui_md_line_width(&fonts, &st, md.c_str()), fffd);
        EXPECT_EQ(orv_gui_md_offset_at(&fonts, &st, md.c_str(), 0, 0, 400, 390, 5), md.size());
        target(60, 20, al_map_rgb(0, 0, 0));
        EXPECT_GT(orv_gui_md_draw(&fonts, &st, md.c_str(), 0, 0, 60), 0.0f);
    }
}

TEST_F(MdTest, LinksAndTheirTargets)
{
    const char *md = "see [here](https://e.org/a) now";
    float x0 = chars_w(regular, "see ");
    char buf[8];
    EXPECT_EQ(orv_gui_md_link_at(&fonts, &st, md, buf, sizeof buf, 0, 0, 400, x0 + 2, 8), 1);
    EXPECT_STREQ(buf, "https:/"); // cut to the buffer
    EXPECT_EQ(orv_gui_md_link_at(&fonts, &st, md, buf, sizeof buf, 0, 0, 400, x0 - 2, 8), 0);
    EXPECT_STREQ(buf, "");
    std::string longt = "https://e.org/" + std::string(300, 'q');
    std::string md2 = "[x](" + longt + ")";
    char *whole = _orv_gui_md_link_dup(&fonts, &st, md2.c_str(), 0, 0, 400, 2, 8);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole, longt);
    free(whole);
}

TEST_F(MdTest, OneLineForm)
{
    const char *md = "# Head\n\nsome *text*\n\n- item";
    float full = orv_gui_md_line_width(&fonts, &st, md);
    EXPECT_FLOAT_EQ(full, chars_w(regular, "Head some text item")); // no italic face: regular
    target(400, 40, al_map_rgb(0, 0, 0));
    EXPECT_FLOAT_EQ(orv_gui_md_draw_line(&fonts, &st, md, 0, 0, 0), full);
    // Narrower than the ellipsis: nothing drawn, width 0.
    target(400, 40, al_map_rgb(0, 0, 0));
    EXPECT_EQ(orv_gui_md_draw_line(&fonts, &st, md, 0, 0, 2), 0.0f);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 400; x++)
            ASSERT_TRUE(near_rgb(probe(bmp, x, y), {0, 0, 0}, 0)) << x << "," << y;
    float cut = orv_gui_md_draw_line(&fonts, &st, md, 0, 0, 60);
    EXPECT_GT(cut, 0.0f);
    EXPECT_LE(cut, 60.0f);
}

TEST_F(MdTest, PixelsOfRulesBarsTintAndSelection)
{
    ALLEGRO_COLOR black = al_map_rgb(0, 0, 0);
    // h1 and h2 underlines: 1 px in the rule colour, 1 px below the heading.
    for (const char *h : {"# T", "## T"}) {
        target(200, 60, black);
        float lh = h[1] == '#' ? 16 : 24;
        orv_gui_md_draw(&fonts, &st, h, 0, 0, 200);
        EXPECT_TRUE(near_rgb(probe(bmp, 150, (int)lh + 1), {89, 89, 89})) << h;
        EXPECT_TRUE(near_rgb(probe(bmp, 150, (int)lh), {0, 0, 0}, 0)) << h;
        EXPECT_TRUE(near_rgb(probe(bmp, 150, (int)lh + 2), {0, 0, 0}, 0)) << h;
    }
    // The quote bar: 2 px at the left edge in the quote colour.
    target(200, 40, black);
    orv_gui_md_draw(&fonts, &st, "> quoted", 0, 0, 200);
    EXPECT_TRUE(near_rgb(probe(bmp, 0, 8), {204, 204, 204}));
    EXPECT_TRUE(near_rgb(probe(bmp, 1, 8), {204, 204, 204}));
    EXPECT_TRUE(near_rgb(probe(bmp, 2, 8), {0, 0, 0}, 0));
    // The code tint lightens a dark background and darkens a light one.
    target(200, 60, black);
    orv_gui_md_draw(&fonts, &st, "```\ncode\n```", 0, 10, 200);
    EXPECT_TRUE(near_rgb(probe(bmp, 190, 15), {25, 25, 25}, 1));
    ORV_GUI_MD_STYLE light;
    orv_gui_md_style_default(&light, black, al_map_rgb(255, 255, 255), 16);
    target(200, 60, al_map_rgb(255, 255, 255));
    orv_gui_md_draw(&fonts, &light, "```\ncode\n```", 0, 10, 200);
    EXPECT_TRUE(near_rgb(probe(bmp, 190, 15), {240, 240, 240}, 1));
    // The selection lies behind the text: white glyph pixels show on blue.
    target(200, 20, black);
    orv_gui_md_draw_ex(&fonts, &st, "HHHH", 4, 0, 0, 0, 200, al_map_rgb(0, 0, 255));
    int blue = 0, white = 0;
    float w = chars_w(regular, "HHHH");
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < (int)w; x++) {
            Rgb p = probe(bmp, x, y);
            blue += near_rgb(p, {0, 0, 255}, 0);
            white += near_rgb(p, {255, 255, 255}, 0);
        }
    EXPECT_GT(blue, 50);
    EXPECT_GT(white, 10);
    EXPECT_TRUE(near_rgb(probe(bmp, (int)w + 3, 8), {0, 0, 0}, 0)); // nothing past the text
    // A list marker counts at its item's start: [0, 1) lights the marker only.
    target(200, 20, black);
    orv_gui_md_draw_ex(&fonts, &st, "- ab", 0, 1, 0, 0, 200, al_map_rgb(0, 0, 255));
    float text_x = st.indent + chars_w(regular, "-  ");
    EXPECT_TRUE(near_rgb(probe(bmp, (int)text_x - 2, 2), {0, 0, 255}, 0));
    int lit = 0;
    for (int y = 0; y < 16; y++)
        for (int x = (int)text_x + 1; x < (int)(text_x + chars_w(regular, "ab")); x++)
            lit += near_rgb(probe(bmp, x, y), {0, 0, 255}, 0);
    EXPECT_EQ(lit, 0);
}
