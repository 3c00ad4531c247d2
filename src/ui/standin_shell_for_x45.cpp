/* Stand-ins for the shell's palettes and context menu: the default palette
   and its surround, and a menu that never opens. */
#include "ui/standin_shell_for_x45.h"

namespace {

constexpr float c(int v)
{
    return (float)v / 255.0f;
}

#define RGB(r, g, b) {c(r), c(g), c(b), 1.0f}

const THEME_PALETTE standin_default = {
    "Vantrel",
    {RGB(43, 43, 43), RGB(58, 58, 58), RGB(34, 34, 34), RGB(84, 84, 84), RGB(92, 160, 226), RGB(214, 214, 214),
     RGB(146, 146, 146), RGB(70, 70, 70), RGB(70, 70, 70), RGB(84, 84, 84), RGB(84, 84, 84), RGB(214, 214, 214),
     RGB(214, 214, 214), {c(34), c(34), c(34), 0.9f}, {c(84), c(84), c(84), 0.9f}},
};

} // namespace

extern "C" const THEME_PALETTE *theme_current(void)
{
    return &standin_default;
}

extern "C" ALLEGRO_COLOR theme_preview_surround(void)
{
    const float *bg = theme_current()->colour[0];
    return (bg[0] + bg[1] + bg[2]) / 3.0f > 0.5f ? al_map_rgb(190, 190, 190) : al_map_rgb(26, 26, 26);
}

extern "C" int ui_gridmenu_open_loupe(APP_STATE *, float, float)
{
    return 0;
}
