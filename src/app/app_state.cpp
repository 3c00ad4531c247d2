/* The application record and the small services that work on it. */
#include "app/app_state.h"

#include <math.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <memory>

#include "meta/xmp_sidecar.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"
#include "sidecar/sidecar.h"

namespace {

// Changes are saved this long after the last one of a series.
constexpr double FLUSH_DELAY = 0.5;

// Indexed by the size choice, 0 to 3; choice 1 is the plain size.
const float SIZE_FACTORS[] = {0.85f, 1.0f, 1.2f, 1.45f};

double now(const APP_STATE *state)
{
    return state->clock ? state->clock() : al_get_time();
}

int processors(void)
{
    // Clamped to 1 to 65536 while still a long, so the narrowing to int can't change the value.
    long n = get_nb_cpu_cores();
    return n < 1 ? 1 : n > 65536 ? 65536 : (int)n;
}

} // namespace

extern "C" float ui_size_factor(int choice)
{
    // A choice outside the table takes the nearest end: -1 gives 0.85, 9 gives 1.45.
    return SIZE_FACTORS[choice < 0 ? 0 : choice > 3 ? 3 : choice];
}

extern "C" float ui_scale_from_dpi(int choice, float dpi)
{
    // The density part is held to 1 to 3 before the size factor is applied, so the product can run
    // from 0.85 to 4.35. For example, 144 dpi with choice 2 gives 1.5 * 1.2 = 1.8. A dpi of 0 or
    // less counts as density 1.
    float scale = 1.0f;
    if (dpi > 0) {
        scale = dpi / 96.0f;
        scale = scale < 1.0f ? 1.0f : scale > 3.0f ? 3.0f : scale;
    }
    return scale * ui_size_factor(choice);
}

extern "C" float ui_scale_fit(float scale, float floor, int area_w, int area_h)
{
    // The tighter side wins: scale 2 with floor 1 in 1410 x 1280 gives min(2, 1.5, 2) = 1.5. At
    // 800 wide the fit drops to about 0.85, under the floor, so the result is 1. The floor never
    // raises a scale that was already below it.
    float fit = scale;
    if (area_w > 0)
        fit = fminf(fit, (float)area_w / UI_LEAST_W);
    if (area_h > 0)
        fit = fminf(fit, (float)area_h / UI_LEAST_H);
    // A screen too small for the plain size keeps it: the windows scroll and fold there.
    return fit < floor ? fminf(scale, floor) : fit;
}

extern "C" int ui_scale_font_px(float scale)
{
    // Adding 0.5 makes the truncation round to nearest: scale 1.2 gives 17.3, so 17 px. A NaN
    // fails both comparisons below and ends up as 8.
    float px = 14.0f * scale + 0.5f;
    // Held within int before the truncation: a wild scale gives a big font, not undefined behaviour.
    int v = px >= 8.0f && px < 1e6f ? (int)px : px >= 1e6f ? 1000000 : 8;
    return v < 8 ? 8 : v;
}

extern "C" int app_state_resolve_threads(int setting, int processors)
{
    // A setting of 0 or less means automatic, which leaves one processor free: 8 gives 7, and a
    // single one still gives 1 thread.
    int n = setting > 0 ? setting : processors - 1;
    return n < 1 ? 1 : n > 4096 ? 4096 : n;
}

extern "C" int app_state_resolve_io_threads(int setting, int processors)
{
    if (setting > 0)
        return setting > 64 ? 64 : setting;
    // Automatic takes half the processors, within 1 to 4: 6 gives 3, 16 gives 4. Only an explicit
    // setting goes higher, up to 64.
    int n = processors / 2;
    return n < 1 ? 1 : n > 4 ? 4 : n;
}

extern "C" APP_STATE *app_state_new(const APP_OPTIONS *options)
{
    ORV_ASSERT(options, nullptr);
    APP_STATE *app = nullptr;
    ORV_CALLOC(app, 1, APP_STATE);
    ORV_ASSERT(app, nullptr);
    app->options = *options;
    app->ui_size = 1;
    app->ui_scale = ui_scale_from_dpi(1, 96);
    app->font_px = ui_scale_font_px(app->ui_scale);
    int cores = processors();
    app->threads = app_state_resolve_threads(options->threads, cores);
    app->io_threads = app_state_resolve_io_threads(0, cores);
    app->running = 1;
    app->relayout = 1;
    app->view = 0;
    shortcut_defaults(&app->shortcuts);
    app_settings_defaults(&app->settings);
    return app;
}

extern "C" void app_state_free(APP_STATE **state)
{
    if (!state || !*state)
        return;
    APP_STATE *app = *state;
    // Iterated by reference so that the null lands in the record, not in a copy.
    for (ALLEGRO_FONT *&face : app->doc_faces) {
        if (face)
            al_destroy_font(face);
        face = nullptr;
    }
    // Only cleared, because destroying it as well as `font` would free the same font twice.
    app->doc_font = nullptr;
    if (app->font)
        al_destroy_font(app->font);
    catalog_close(&app->catalog);
    free(app);
    *state = nullptr;
}

extern "C" void app_state_settings_changed(APP_STATE *state)
{
    if (!state)
        return;
    // Each change moves the stamp, so a series is saved once: with changes at 10.0 and 10.3, an
    // unforced flush at 10.6 does nothing and one at 10.8 saves.
    double t = now(state);
    // A pending change is always above 0, even at the clock's start.
    state->settings_dirty_at = t > 0 ? t : 1e-9;
}

extern "C" int app_state_settings_flush(APP_STATE *state, int force)
{
    if (!state || !(state->settings_dirty_at > 0))
        return 0;
    if (!force && now(state) - state->settings_dirty_at < FLUSH_DELAY)
        return 0;
    if (app_settings_save(&state->settings) != 0)
        return 0;
    state->settings_dirty_at = 0;
    return 1;
}

extern "C" void app_state_set_status(APP_STATE *state, const char *text)
{
    if (!state)
        return;
    orv_str_utf8_copy(state->status, sizeof state->status, text ? text : "");
}

extern "C" int app_state_write_xmp(APP_STATE *state, const char *photo_path, const METADATA *metadata)
{
    if (!state || !photo_path)
        return 1;
    if (!xmp_sidecar_available())
        return 2;
    // Declared outside the block below because `metadata` may point into it until the write is
    // done.
    std::unique_ptr<METADATA> own;
    if (!metadata) {
        own = std::make_unique<METADATA>();
        metadata_defaults(own.get());
        sidecar_read_all(photo_path, nullptr, own.get());
        metadata = own.get();
    }
    // Rating and label stay 0 unless the catalog is open, knows the path and returns the entry; a
    // failed lookup doesn't stop the write.
    XMP_SIDECAR_FIELDS fields = {metadata, 0, 0};
    int64_t id = 0;
    if (state->catalog && catalog_file_id(state->catalog, photo_path, &id) == 0) {
        auto entry = std::make_unique<CATALOG_ENTRY>();
        if (catalog_get(state->catalog, id, entry.get()) == 0) {
            fields.rating = entry->rating;
            fields.label = entry->label;
        }
    }
    int rc = xmp_sidecar_write(photo_path, &fields);
    if (rc != 0)
        orv_log(LOG_ERR, "xmp: %s: %s", photo_path, xmp_sidecar_strerror(rc));
    return rc;
}

extern "C" void app_state_mirror_xmp(APP_STATE *state, const char *photo_path, const METADATA *metadata)
{
    // The result is dropped here, so a writer's error shows only in the log.
    if (state && photo_path && state->settings.write_xmp == 1)
        app_state_write_xmp(state, photo_path, metadata);
}
