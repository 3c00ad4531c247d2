/* Colour palettes. The values are 8-bit channels over 255; slots 13 and 14
   (the scrollbars) are translucent. */
#include "ui/ui_palette.h"

#include <string.h>

#include "orv_gui.h"

namespace {

// Divides the three colour channels by 255 but takes alpha as it stands, already from 0 to 1:
// C(255, 108, 0, 1.0f) gives about 1, 0.42, 0 and 1. The short name is undefined again right after
// the table.
#define C(r, g, b, a) ALLEGRO_COLOR{(r) / 255.0f, (g) / 255.0f, (b) / 255.0f, (a)}

// A row's position is its palette number, so THEME_DEFAULT, 9, means "Vantrel", and moving rows
// changes what a number kept elsewhere stands for. THEME_COUNT must match the number of rows: a
// row left out would have a null name, which strcmp in sorted() cannot take. The slots are read by
// index in theme_apply and theme_preview_surround, so their order must be the same in every row.
const THEME_PALETTE PALETTES[THEME_COUNT] = {
    {"Dark",
     {C(25, 28, 35, 1.0f), C(33, 37, 46, 1.0f), C(20, 22, 30, 1.0f),
      C(55, 60, 75, 1.0f), C(255, 108, 0, 1.0f), C(220, 223, 228, 1.0f),
      C(110, 115, 130, 1.0f), C(45, 50, 62, 1.0f), C(55, 60, 75, 1.0f),
      C(255, 108, 0, 1.0f), C(255, 138, 40, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(40, 43, 55, 0.90f), C(100, 105, 125, 0.90f)}},
    {"Light",
     {C(240, 240, 242, 1.0f), C(255, 255, 255, 1.0f), C(245, 245, 248, 1.0f),
      C(200, 205, 215, 1.0f), C(230, 90, 0, 1.0f), C(30, 35, 45, 1.0f),
      C(132, 137, 146, 1.0f), C(230, 232, 238, 1.0f), C(218, 222, 230, 1.0f),
      C(230, 90, 0, 1.0f), C(255, 120, 30, 1.0f), C(0, 0, 0, 1.0f),
      C(0, 0, 0, 1.0f), C(210, 212, 218, 0.95f), C(160, 165, 175, 0.95f)}},
    {"Solarized Dark",
     {C(0, 43, 54, 1.0f), C(7, 54, 66, 1.0f), C(0, 34, 45, 1.0f),
      C(38, 80, 96, 1.0f), C(181, 137, 0, 1.0f), C(147, 161, 161, 1.0f),
      C(102, 127, 135, 1.0f), C(18, 65, 78, 1.0f), C(28, 75, 88, 1.0f),
      C(38, 139, 210, 1.0f), C(68, 159, 230, 1.0f), C(253, 246, 227, 1.0f),
      C(253, 246, 227, 1.0f), C(10, 60, 72, 0.90f), C(60, 100, 115, 0.90f)}},
    {"High Contrast",
     {C(0, 0, 0, 1.0f), C(15, 15, 15, 1.0f), C(0, 0, 0, 1.0f),
      C(160, 160, 160, 1.0f), C(255, 220, 0, 1.0f), C(255, 255, 255, 1.0f),
      C(140, 140, 140, 1.0f), C(30, 30, 30, 1.0f), C(50, 50, 50, 1.0f),
      C(255, 220, 0, 1.0f), C(255, 255, 0, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(30, 30, 30, 0.95f), C(180, 180, 180, 0.95f)}},
    {"Monokai",
     {C(39, 40, 34, 1.0f), C(49, 50, 44, 1.0f), C(35, 36, 30, 1.0f),
      C(75, 76, 68, 1.0f), C(249, 38, 114, 1.0f), C(248, 248, 242, 1.0f),
      C(128, 124, 103, 1.0f), C(60, 62, 54, 1.0f), C(72, 74, 64, 1.0f),
      C(166, 226, 46, 1.0f), C(102, 217, 239, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(55, 56, 48, 0.90f), C(95, 96, 86, 0.90f)}},
    {"Nord",
     {C(46, 52, 64, 1.0f), C(59, 66, 82, 1.0f), C(40, 46, 58, 1.0f),
      C(76, 86, 106, 1.0f), C(136, 192, 208, 1.0f), C(216, 222, 233, 1.0f),
      C(130, 142, 166, 1.0f), C(67, 76, 94, 1.0f), C(76, 86, 106, 1.0f),
      C(129, 161, 193, 1.0f), C(163, 190, 140, 1.0f), C(236, 239, 244, 1.0f),
      C(236, 239, 244, 1.0f), C(55, 62, 78, 0.90f), C(95, 105, 125, 0.90f)}},
    {"Dracula",
     {C(40, 42, 54, 1.0f), C(68, 71, 90, 1.0f), C(33, 34, 44, 1.0f),
      C(98, 114, 164, 1.0f), C(189, 147, 249, 1.0f), C(248, 248, 242, 1.0f),
      C(141, 148, 183, 1.0f), C(55, 57, 72, 1.0f), C(68, 71, 90, 1.0f),
      C(255, 121, 198, 1.0f), C(139, 233, 253, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(50, 52, 66, 0.90f), C(110, 115, 150, 0.90f)}},
    {"Gruvbox Dark",
     {C(40, 40, 40, 1.0f), C(50, 48, 47, 1.0f), C(29, 32, 33, 1.0f),
      C(80, 73, 69, 1.0f), C(215, 153, 33, 1.0f), C(235, 219, 178, 1.0f),
      C(146, 131, 116, 1.0f), C(60, 56, 54, 1.0f), C(80, 73, 69, 1.0f),
      C(254, 128, 25, 1.0f), C(184, 187, 38, 1.0f), C(251, 241, 199, 1.0f),
      C(251, 241, 199, 1.0f), C(55, 52, 50, 0.90f), C(100, 92, 85, 0.90f)}},
    {"Light (dimmed)",
     {C(186, 187, 191, 1.0f), C(200, 201, 205, 1.0f), C(191, 192, 197, 1.0f),
      C(152, 157, 167, 1.0f), C(186, 68, 0, 1.0f), C(18, 20, 26, 1.0f),
      C(76, 80, 88, 1.0f), C(182, 184, 191, 1.0f), C(170, 174, 183, 1.0f),
      C(190, 72, 0, 1.0f), C(220, 98, 16, 1.0f), C(0, 0, 0, 1.0f),
      C(0, 0, 0, 1.0f), C(168, 171, 178, 0.95f), C(120, 125, 135, 0.95f)}},
    {"Vantrel",
     {C(43, 43, 43, 1.0f), C(58, 58, 58, 1.0f), C(34, 34, 34, 1.0f),
      C(84, 84, 84, 1.0f), C(92, 160, 226, 1.0f), C(214, 214, 214, 1.0f),
      C(146, 146, 146, 1.0f), C(70, 70, 70, 1.0f), C(84, 84, 84, 1.0f),
      C(92, 160, 226, 1.0f), C(130, 186, 240, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(50, 50, 50, 0.90f), C(104, 104, 104, 0.90f)}},
    {"Neutral Grey",
     {C(84, 84, 84, 1.0f), C(96, 96, 96, 1.0f), C(74, 74, 74, 1.0f),
      C(124, 124, 124, 1.0f), C(255, 204, 64, 1.0f), C(238, 238, 238, 1.0f),
      C(186, 186, 186, 1.0f), C(108, 108, 108, 1.0f), C(122, 122, 122, 1.0f),
      C(255, 204, 64, 1.0f), C(255, 224, 128, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(80, 80, 80, 0.90f), C(140, 140, 140, 0.90f)}},
    {"Catppuccin Mocha",
     {C(24, 24, 37, 1.0f), C(30, 30, 46, 1.0f), C(17, 17, 27, 1.0f),
      C(69, 71, 90, 1.0f), C(203, 166, 247, 1.0f), C(205, 214, 244, 1.0f),
      C(127, 132, 156, 1.0f), C(49, 50, 68, 1.0f), C(69, 71, 90, 1.0f),
      C(137, 180, 250, 1.0f), C(180, 190, 254, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(36, 36, 54, 0.90f), C(88, 91, 112, 0.90f)}},
    {"Tokyo Night",
     {C(22, 22, 30, 1.0f), C(31, 35, 53, 1.0f), C(26, 27, 38, 1.0f),
      C(59, 66, 97, 1.0f), C(122, 162, 247, 1.0f), C(192, 202, 245, 1.0f),
      C(115, 122, 162, 1.0f), C(41, 46, 66, 1.0f), C(59, 66, 97, 1.0f),
      C(187, 154, 247, 1.0f), C(125, 207, 255, 1.0f), C(255, 255, 255, 1.0f),
      C(255, 255, 255, 1.0f), C(36, 40, 59, 0.90f), C(84, 92, 126, 0.90f)}},
};

#undef C

// A copy of the palette in force, so the caller's colours may change or go away after theme_apply.
// The name is copied as a pointer, and its text has to outlive the palette's use.
THEME_PALETTE current;
// Tells the zeroed starting value of current from a real palette; theme_current fills in the
// default when it finds this false.
bool current_set = false;
// Goes up by one at each theme_apply. A value remembered earlier that differs from this one shows
// that a palette has been applied since.
unsigned generation = 0;

// The range test for palette numbers and for sorted positions, since both run from 0 to
// THEME_COUNT - 1.
bool known(int n)
{
    return n >= 0 && n < THEME_COUNT;
}

// The order of the names, compared as unsigned bytes, made afresh each time.
void sorted(int order[THEME_COUNT])
{
    // Starts with every number in its own place; the sort then only swaps entries, so order stays
    // a permutation of all palette numbers.
    for (int i = 0; i < THEME_COUNT; i++)
        order[i] = i;
    // An insertion sort, ample for thirteen names. Each new entry moves left while its name comes
    // before its neighbour's. A name that begins another comes first, so "Light" precedes "Light
    // (dimmed)".
    for (int i = 1; i < THEME_COUNT; i++)
        for (int j = i; j > 0 && strcmp(PALETTES[order[j]].name, PALETTES[order[j - 1]].name) < 0; j--) {
            int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
}

} // namespace

// Returns a pointer into the constant table, valid as long as the program runs and unaffected by
// theme_apply.
extern "C" const THEME_PALETTE *theme_get(int n)
{
    return &PALETTES[known(n) ? n : THEME_DEFAULT];
}

// The returned pointer is the same at each call and its contents change with the next theme_apply;
// a caller that needs the old colours must copy them. Filling in the default here does not raise
// the generation.
extern "C" const THEME_PALETTE *theme_current(void)
{
    if (!current_set) {
        current = PALETTES[THEME_DEFAULT];
        current_set = true;
    }
    return &current;
}

extern "C" void theme_apply(ORV_GUI_CTX *ctx, const THEME_PALETTE *palette)
{
    // Copied before the context is looked at, so without a GUI the palette in force still changes
    // and the generation still goes up. Passing theme_current() itself is fine, as it then copies
    // onto itself.
    current = palette ? *palette : PALETTES[THEME_DEFAULT];
    current_set = true;
    generation++;
    if (!ctx)
        return;
    const ALLEGRO_COLOR *c = current.colors;
    // The colours are told apart by position alone, so the slot numbers must stay in this order: a
    // swap would still compile and merely colour the wrong parts.
    orv_gui_set_default_theme(ctx, orv_gui_make_theme(c[1], c[7], c[8], c[3], c[9], c[10], c[5], c[11], c[12],
                                                      1.0f, 4.0f, 4.0f));
    // Comes after the new default is set, so that the widgets are reset to the new theme and not
    // to the old one.
    orv_gui_reset_all_widget_themes(ctx);
    // Tooltips and scrollbars take their colours from the context's style and not from the widget
    // theme, so they are written separately. The global scrollbar fields get the same two slots as
    // the ordinary ones.
    ORV_GUI_STYLE *style = &ctx->style;
    style->tooltip_bg_color = c[2];
    style->tooltip_border_color = c[3];
    style->tooltip_text_color = c[5];
    style->scrollbar_track_color = c[13];
    style->scrollbar_thumb_color = c[14];
    style->global_scrollbar_track_color = c[13];
    style->global_scrollbar_thumb_color = c[14];
    orv_gui_mark_dirty(ctx);
}

// Turns a row of a name-ordered list into a palette number. Position 0 gives 11, "Catppuccin
// Mocha", and position 1 gives 0, "Dark". theme_sorted_position is its inverse for numbers in
// range.
extern "C" int theme_sorted_id(int position)
{
    if (!known(position))
        return THEME_DEFAULT;
    int order[THEME_COUNT];
    sorted(order);
    return order[position];
}

extern "C" int theme_sorted_position(int n)
{
    // An unknown number is replaced before the search, so the result is the default palette's
    // place in the order: "Vantrel" sorts last, at position 12.
    if (!known(n))
        n = THEME_DEFAULT;
    int order[THEME_COUNT];
    sorted(order);
    for (int i = 0; i < THEME_COUNT; i++)
        if (order[i] == n)
            return i;
    // Not reached while order holds each number once; it is here so that every path returns a
    // value.
    return 0;
}

// Follows the palette in force, so the result must be asked for again after a theme_apply.
extern "C" ALLEGRO_COLOR theme_preview_surround(void)
{
    const ALLEGRO_COLOR bg = theme_current()->colors[0];
    // The plain mean of the three channels decides, with exactly 0.5 counting as dark. "Light
    // (dimmed)" has 186, 187 and 191, a mean of 188 / 255 or about 0.74, and gets grey 190;
    // "Neutral Grey", at 84 / 255 or about 0.33, gets 26.
    const float grey = (bg.r + bg.g + bg.b) / 3.0f > 0.5f ? 190 / 255.0f : 26 / 255.0f;
    return ALLEGRO_COLOR{grey, grey, grey, 1.0f};
}

extern "C" unsigned theme_generation(void)
{
    return generation;
}
