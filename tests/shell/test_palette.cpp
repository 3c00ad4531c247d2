// The palettes: their order by name, the fallback, the surround and what
// applying one gives the GUI context.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <string.h>

#include "orv_gui.h"
#include "ui/ui_palette.h"

namespace {

// Checks the table of palettes and what applying one changes. A palette has an id, which theme_get
// takes, and a separate position in the list sorted by name; theme_sorted_id and
// theme_sorted_position turn one into the other. theme_apply makes a palette current for the whole
// process and, when it is given a GUI context, copies the colours into it. The current palette
// therefore carries over from test to test, and each test applies what it needs.
TEST(Palette, SortedByNameBytewise)
{
    const char *want[THEME_COUNT] = {"Catppuccin Mocha", "Dark",  "Dracula",        "Gruvbox Dark",
                                     "High Contrast",    "Light", "Light (dimmed)", "Monokai",
                                     "Neutral Grey",     "Nord",  "Solarized Dark", "Tokyo Night",
                                     "Vantrel"};
    for (int i = 0; i < THEME_COUNT; i++) {
        const int id = theme_sorted_id(i);
        EXPECT_STREQ(theme_get(id)->name, want[i]) << "position " << i;
        EXPECT_EQ(theme_sorted_position(id), i);
    }
    // The list has 13 entries, so 13 is the first value out of range. Every such value leads to
    // Vantrel: as a position it gives id 9, as an id it gives position 12, the last in the list.
    struct {
        int in, sorted_id, position;
    } outside[] = {{-1, 9, 12}, {13, 9, 12}, {1000, 9, 12}};
    for (auto c : outside) {
        EXPECT_EQ(theme_sorted_id(c.in), c.sorted_id) << c.in;
        EXPECT_EQ(theme_sorted_position(c.in), c.position) << c.in;
        EXPECT_STREQ(theme_get(c.in)->name, "Vantrel") << c.in;
    }
}

TEST(Palette, ChannelsAreEightBitValuesOver255)
{
    const THEME_PALETTE *dark = theme_get(0);
    EXPECT_FLOAT_EQ(dark->colors[4].r, 255 / 255.0f);
    EXPECT_FLOAT_EQ(dark->colors[4].g, 108 / 255.0f);
    EXPECT_FLOAT_EQ(theme_get(12)->colors[14].b, 126 / 255.0f);
    // Translucent scrollbars: 0.95 in the three light or high-contrast palettes, else 0.90.
    for (int n = 0; n < THEME_COUNT; n++) {
        const THEME_PALETTE *p = theme_get(n);
        const bool light = !strcmp(p->name, "Light") || !strcmp(p->name, "High Contrast") ||
                           !strcmp(p->name, "Light (dimmed)");
        // Slots 0 to 12 are opaque. The alpha starts at slot 13, which the context uses for the
        // scrollbar track, with 14 for the window's thumb.
        for (int slot = 0; slot < THEME_SLOTS; slot++)
            EXPECT_FLOAT_EQ(p->colors[slot].a, slot < 13 ? 1.0f : light ? 0.95f : 0.90f) << p->name << slot;
    }
}

TEST(Palette, SurroundFollowsTheBackground)
{
    ALLEGRO_COLOR light = ALLEGRO_COLOR{190 / 255.0f, 190 / 255.0f, 190 / 255.0f, 1};
    ALLEGRO_COLOR dark = ALLEGRO_COLOR{26 / 255.0f, 26 / 255.0f, 26 / 255.0f, 1};
    for (int n = 0; n < THEME_COUNT; n++) {
        // Applying works without a GUI context too: the palette still becomes the current one,
        // which is what the surround is worked out from.
        theme_apply(nullptr, theme_get(n));
        const bool bright = n == 1 || n == 8;
        const ALLEGRO_COLOR got = theme_preview_surround(), want = bright ? light : dark;
        EXPECT_FLOAT_EQ(got.r, want.r) << theme_get(n)->name;
    }
}

TEST(Palette, ApplyingGivesTheContextItsColours)
{
    ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
    ASSERT_TRUE(al_init_font_addon());
    ALLEGRO_FONT *font = al_create_builtin_font();
    ORV_GUI_CTX *ctx = orv_gui_new_ctx(font);
    ASSERT_NE(ctx, nullptr);
    // Compared with its own earlier value, because other tests in the process apply palettes as
    // well and move the counter.
    const unsigned before = theme_generation();
    theme_apply(ctx, theme_get(5));
    EXPECT_EQ(theme_generation(), before + 1);
    EXPECT_STREQ(theme_current()->name, "Nord");
    const ALLEGRO_COLOR *c = theme_get(5)->colors;
    const ORV_GUI_THEME &t = ctx->default_theme;
    struct {
        ALLEGRO_COLOR got, want;
        const char *what;
    } checks[] = {
        {t.bg_normal, c[1], "background"},     {t.bg_hover, c[7], "background hover"},
        {t.bg_active, c[8], "background active"}, {t.border_normal, c[3], "border"},
        {t.border_hover, c[9], "border hover"}, {t.border_active, c[10], "border active"},
        {t.text_normal, c[5], "text"},         {t.text_hover, c[11], "text hover"},
        {t.text_active, c[12], "text active"}, {ctx->style.tooltip_bg_color, c[2], "tooltip"},
        {ctx->style.scrollbar_track_color, c[13], "track"},
        {ctx->style.global_scrollbar_thumb_color, c[14], "window thumb"},
    };
    for (auto &k : checks) {
        EXPECT_FLOAT_EQ(k.got.r, k.want.r) << k.what;
        EXPECT_FLOAT_EQ(k.got.a, k.want.a) << k.what;
    }
    EXPECT_FLOAT_EQ(t.border_thickness, 1);
    EXPECT_FLOAT_EQ(t.corner_rx, 4);
    // A null palette is not an error; it selects the same fallback as an id out of range.
    theme_apply(ctx, nullptr);
    EXPECT_STREQ(theme_current()->name, "Vantrel");
    // The context was made with this font, so it goes before the font does.
    orv_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}

} // namespace
