/* Weak stand-ins for the modules the browser calls, answering "nothing
   there" until the real ones are linked. */
#include "ui/standin_shell_for_browser.h"

#define WEAK __attribute__((weak))

extern "C" WEAK const char *ui_develop_path(void)
{
    return nullptr;
}

extern "C" WEAK void ui_develop_close(APP_STATE *) {}

extern "C" WEAK void ui_confirm_ask(APP_STATE *, const char *, const char *, const char *,
                                    void (*)(APP_STATE *, void *), void *, const char *,
                                    void (*)(APP_STATE *, void *))
{
}

extern "C" WEAK void ui_tasks_refuse(APP_STATE *state, const char *title, const TASK_INFO *, const char *)
{
    app_state_set_status(state, title);
}

/* The default palette's colours until the palettes module is linked. */
extern "C" WEAK ALLEGRO_COLOR ui_browser_palette_slot(int slot)
{
    static const unsigned char rgb[15][3] = {
        {43, 43, 43},    {58, 58, 58},    {34, 34, 34},    {84, 84, 84},    {92, 160, 226},
        {214, 214, 214}, {146, 146, 146}, {70, 70, 70},    {84, 84, 84},    {92, 160, 226},
        {130, 186, 240}, {255, 255, 255}, {255, 255, 255}, {50, 50, 50},    {104, 104, 104},
    };
    if (slot < 0 || slot > 14)
        slot = 0;
    return al_map_rgb(rgb[slot][0], rgb[slot][1], rgb[slot][2]);
}
