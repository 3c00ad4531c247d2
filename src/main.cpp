/* The program's entry: every service started in one fixed order, the main
   window built, what the command line names opened, then the main loop (or
   a self-test) and the shut-down. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_native_dialog.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <memory>

#include "accel/accel.h"
#include "app/app_cli.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "platform/vrel_download.h"
#include "platform/vrel_font.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_paths.h"
#include "platform/vrel_platform.h"
#include "cache/thumb_cache.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "catalog/catalog.h"
#include "export/proof.h"
#include "input/shortcuts.h"
#include "input/shortcuts_file.h"
#include "lens/lens_lensfun.h"
#include "model/model_denoise.h"
#include "model/model_runtime.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "pipe/st_denoise.h"
#include "plugin/plugin_host.h"
#include "raw/img_open.h"
#include "raw/raw_dng.h"
#include "selftest/selftest.h"
#include "ui/standin_develop.h"
#include "pipe/st_region.h"
#include "stack/stack_deepsky.h"
#include "model/model_denoise.h"
#include "model/model_mask.h"
#include "ui/ui_import.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_route.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"
#include "vrel_version.h"

namespace {

// What must be known before the window exists, from a scratch read of the settings.
void settings_before_display(APP_OPTIONS *options)
{
    // A temporary copy, because the application state is created only after the display; main
    // loads the settings again into the state. Options given on the command line win over the
    // values read here.
    auto early = std::make_unique<APP_SETTINGS>();
    app_settings_load(early.get());
    if (!options->accel_given)
        options->accel = early->accel;
    if (!options->threads_given && early->threads > 0)
        options->threads = early->threads;
    // Allegro takes display options only for displays created later. It reads 1 as vsync on and 2
    // as off; 0 in the settings leaves the driver's choice. ALLEGRO_SUGGEST keeps an unsupported
    // wish from failing the window.
    if (early->vsync != 0)
        al_set_new_display_option(ALLEGRO_VSYNC, early->vsync == 1 ? 1 : 2, ALLEGRO_SUGGEST);
    accel_opencl_set_device(early->opencl_device);
}

// Every self-test starts from the same screen.
void reset_layout(APP_SETTINGS *st)
{
    st->grid_sort = st->grid_group = st->grid_descending = 0;
    st->grid_size = 35;
    st->folders = 0.14f;
    st->thumbs = 0.32f;
    st->panel = 0.78f;
    st->fold_folders = st->fold_thumbs = st->fold_panel = st->fold_preview = 0;
}

// Passes the loaded settings on to the services. It runs after open_catalog, because it uses the
// catalog handle, and before jobs_init.
void configure_services(APP_STATE *state)
{
    const APP_SETTINGS *st = &state->settings;
    MODEL_RUNTIME_CONFIG config;
    app_settings_model_runtime(st, &config);
    model_runtime_configure(&config);
    // Has to precede the first lens lookup, since the extra folder is read only while the database
    // is being created.
    lens_lensfun_configure(st->lensfun_dir, st->lensfun_strict);
    img_open_set_icc(st->icc_intent_embedded, st->icc_bpc);
    camera_icc_set_options((unsigned)st->icc_intent_camera, st->icc_bpc);
    proof_set_bpc(st->icc_bpc);
    vrel_download_configure(st->curl_program, st->download_timeout, st->download_proxy);
    char folder[4096];
    // Without a cache folder the stacking code is simply not given one, and the start goes on.
    if (vrel_paths_cache_dir(folder, sizeof folder, "stack") == 0)
        stack_set_cache_dir(folder);
    if (state->catalog && st->catalog_sync_full)
        catalog_set_sync_full(state->catalog, true);
    if (st->cache_folder[0])
        thumb_cache_set_dir(st->cache_folder);
    else
        thumb_cache_init();
    raw_dng_init();
    // A failure here or in dcp_init costs only that kind of profile; it is logged and the start
    // continues.
    if (camera_icc_available() && camera_icc_init() != 0)
        orv_log(LOG_ERR, "camera ICC profiles are unavailable: their lock could not be made");
    if (dcp_init() != 0)
        orv_log(LOG_ERR, "DCP camera profiles are unavailable: their lock could not be made");
    raw_dng_set_converter(st->dng_converter);
    jobs_set_thumbs_developed(st->thumb_developed);
    jobs_set_demosaic(st->demosaic_view, st->demosaic_export);
    pipe_set_gamut_compress(st->gamut_compress);
    ui_develop_set_proxy_edge(nullptr, st->loupe_edge);
}

void start_models_and_tasks(APP_STATE *state)
{
    // The mask source and the request hook are installed only when the mask model initialised.
    if (model_mask_init() == 0) {
        st_region_set_mask_source(model_mask_source, nullptr);
        model_mask_set_request(request_mask, state);
    }
    model_runtime_set_gpu(state->settings.models_gpu);
    st_denoise_set_model(model_denoise_run, nullptr);
    task_init();
    task_set_dispatch(route_dispatch_task_item, state);
    jobs_set_import_dispatch(ui_import_dispatch);
    task_set_forget_hook(jobs_export_close);
    // Borrowed pointer: main keeps the state and hands it to app_shutdown at the end.
    task_app = state;
    // At least one slot, even when the thread count is 0.
    task_set_kind_capacity(TASK_AUTO, state->threads > 1 ? state->threads : 1);
}

} // namespace

// Failures before the application state exists return directly; once the font is being loaded,
// each exit goes through app_shutdown, which gets the state, the timer and the exit status. The
// order of the steps matters, since later ones use what earlier ones put into the state.
int main(int argc, char **argv)
{
    pipe_malloc_setup();
    vrel_platform_attach_console();
    auto options = std::make_unique<APP_OPTIONS>();
    // Any other result leaves the switch and the program starts normally.
    switch (app_cli_parse(argc, argv, options.get())) {
    case APP_CLI_EXIT_OK:
        return 0;
    case APP_CLI_EXIT_FAIL:
        return 1;
    }
    set_log_level(options->verbosity);
    orv_log(LOG_NOTICE, "%s %s starting on %s", VREL_PRODUCT_NAME, VREL_VERSION_TEXT, vrel_platform_name());
    // A self-test must never write over the user's settings.
    if (options->any_selftest)
        app_settings_hold_writes(1);

    // Passing atexit makes Allegro register its own shut-down, which is why the early returns
    // below do not undo it.
    if (!al_install_system(ALLEGRO_VERSION_INT, atexit)) {
        fprintf(stderr, "%s: al_init failed\n", VREL_PRODUCT_NAME);
        return 1;
    }
    // Evaluated left to right, which matters: the TTF addon needs the font addon to be initialised
    // first.
    if (!al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() || !al_init_image_addon() ||
        !al_init_native_dialog_addon()) {
        fprintf(stderr, "%s: an Allegro addon failed to initialise\n", VREL_PRODUCT_NAME);
        return 1;
    }
    if (!al_install_keyboard() || !al_install_mouse()) {
        fprintf(stderr, "%s: keyboard or mouse unavailable\n", VREL_PRODUCT_NAME);
        return 1;
    }
    // Makes the C number functions use a dot as decimal separator. It precedes the first settings
    // read, as under a comma locale strtod would stop at the dot and turn "0.14" into 0.
    setlocale(LC_NUMERIC, "C");
    // Allegro builds its per-user standard paths from this name, so it is set before the settings
    // are read.
    al_set_app_name("vantrel");
    settings_before_display(options.get());

    vrel_platform_enable_high_dpi();
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_RESIZABLE);
    // A screen smaller than the window, or denser, must not push it off the edge.
    int area_w = 0, area_h = 0, window_w = 0, window_h = 0;
    orv_gui_work_area(&area_w, &area_h);
    const float xft_dpi = orv_gui_xft_dpi();
    // Falls back to 96 DPI when no positive value is reported.
    first_window_size(ui_scale_from_dpi(1, xft_dpi > 0 ? xft_dpi : 96), area_w, area_h, &window_w, &window_h);
    orv_log(LOG_NOTICE, "first window %dx%d, work area %dx%d", window_w, window_h, area_w, area_h);
    ALLEGRO_DISPLAY *display = orv_gui_create_display(window_w, window_h);
    if (!display) {
        fprintf(stderr, "%s: cannot create a display\n", VREL_PRODUCT_NAME);
        return 1;
    }
    al_set_window_title(display, VREL_PRODUCT_NAME " " VREL_VERSION_TEXT);
    APP_STATE *state = app_state_new(options.get());
    if (!state) {
        orv_log(LOG_ERR, "cannot allocate the application state");
        // The display has not been handed to the state yet, so it is destroyed here.
        al_destroy_display(display);
        return 1;
    }
    state->display = display;
    // Declared null this early because app_shutdown takes its address on error paths that come
    // before its creation.
    ALLEGRO_TIMER *timer = nullptr;

    accel_init(state->options.accel, state->options.opencl_never);
    orv_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
    plugin_host_load();
    app_settings_load(&state->settings);
    // Must follow the load, which would bring the user's layout back, and precede building the
    // shell.
    if (state->options.any_selftest)
        reset_layout(&state->settings);
    state->io_threads = app_state_resolve_io_threads(state->settings.io_threads, al_get_cpu_count());
    // Needs both earlier steps: the plugins loaded and the list of disabled ones read from the
    // settings.
    plugin_host_apply_disabled(state->settings.disabled_plugins);
    const int keys = shortcut_load(&state->shortcuts);
    // Results 0 and 2 both pass silently; any other is logged and does not stop the start.
    if (keys != 0 && keys != 2)
        orv_log(LOG_ERR, "shortcuts: %s, using the defaults", shortcut_strerror(keys));

    state->font = vrel_font_at(14);
    if (!state->font) {
        orv_log(LOG_ERR, "cannot load any interface font");
        return app_shutdown(&state, &timer, 1);
    }
    state->gui = orv_gui_new_ctx(state->font);
    if (!state->gui) {
        orv_log(LOG_ERR, "cannot create the GUI context");
        return app_shutdown(&state, &timer, 1);
    }
    if (apply_ui_scale(state, 0) != 0)
        return app_shutdown(&state, &timer, 1);
    open_catalog(state);
    configure_services(state);
    if (jobs_init(state->threads, state->io_threads) != 0)
        return app_shutdown(&state, &timer, 1);
    start_models_and_tasks(state);
    // A negative theme option means none was given, and the one from the settings applies; 0 is a
    // valid choice.
    theme_apply(state->gui, theme_get(state->options.theme >= 0 ? state->options.theme : state->settings.theme));
    if (ui_shell_build(state) != 0)
        return app_shutdown(&state, &timer, 1);

    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    // Sixty ticks a second, but only from al_start_timer on, after the initial path is opened and
    // the self-test branch is passed.
    timer = al_create_timer(1.0 / 60.0);
    if (!queue || !timer) {
        orv_log(LOG_ERR, "cannot create the event queue or the timer");
        // The state does not know the queue yet, so it is destroyed by hand, while app_shutdown
        // receives the timer.
        if (queue)
            al_destroy_event_queue(queue);
        return app_shutdown(&state, &timer, 1);
    }
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_keyboard_event_source());
    al_register_event_source(queue, al_get_mouse_event_source());
    al_register_event_source(queue, al_get_timer_event_source(timer));
    vrel_platform_keymap_changed();
    // The job system may have no event source, in which case none is registered.
    if (ALLEGRO_EVENT_SOURCE *jobs = jobs_event_source())
        al_register_event_source(queue, jobs);
    orv_gui_set_event_queue(state->gui, queue);
    state->queue = queue;

    open_initial_path(state);
    if (state->settings.detach_preview)
        ui_shell_detach_preview(state, 1);
    ui_shell_relayout(state);
    orv_log(LOG_NOTICE, "gui display size %.0fx%.0f", state->gui->display_w, state->gui->display_h);
    // Checked only after the relayout, when the size should be known; a size of 0 ends the program
    // with status 1.
    if (state->gui->display_w <= 0 || state->gui->display_h <= 0) {
        orv_log(LOG_ERR, "the GUI context was never told the display size");
        return app_shutdown(&state, &timer, 1);
    }

    // A chosen self-test replaces the main loop: it runs with the timer stopped and without the
    // catalog offer, and its result becomes the exit status.
    if (const SELFTEST_TEST *test = selftest_chosen(&state->options))
        return app_shutdown(&state, &timer, selftest_run(state, test));
    offer_catalog_remedy(state);
    al_start_timer(timer);
    MAIN_LOOP loop;
    main_loop_init(&loop, state, queue);
    const int status = main_loop_run(&loop);
    return app_shutdown(&state, &timer, status);
}
