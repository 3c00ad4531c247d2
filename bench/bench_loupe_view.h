// The CR2 (rawtran-doc) open in the develop view's 1920 x 1080 loupe, on a
// display of its own (run under xvfb-run), for the loupe's benches.
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <stdlib.h>

#include "app/app_state.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "ui/ui_develop.h"

/* Made once; `prepare` runs once the display exists and may refuse (false).
   Null without a display, the CR2 or what `prepare` needs. */
inline APP_STATE *bench_loupe_view(const char *cr2, bool (*prepare)(void) = nullptr)
{
    static APP_STATE *app = nullptr;
    static bool tried = false;
    if (tried)
        return app;
    tried = true;
    set_log_level(LOG_ERR);
    if (!getenv("DISPLAY") || !al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_font_addon() ||
        !al_init_primitives_addon() || !al_create_display(1920, 1080) || (prepare && !prepare()))
        return nullptr;
    ORV_GUI_CTX *ctx = orv_gui_new_ctx(al_create_builtin_font());
    orv_gui_set_display_size(ctx, 1920, 1080);
    int window = orv_gui_add_window(ctx, "Photograph", 0, 0, 1920, 1080);
    orv_gui_open_window(ctx, window);
    APP_OPTIONS options = {};
    app = app_state_new(&options);
    app->gui = ctx;
    app->settings.develop_keep = 0;
    if (ui_develop_init(app, window) != 0 || ui_develop_open(app, cr2) != 0) {
        app_state_free(&app);
        return nullptr;
    }
    ui_develop_set_rect(app, 0, 0, 1920, 1080);
    return app;
}
