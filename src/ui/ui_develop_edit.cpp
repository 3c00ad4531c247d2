/* The develop view's edit path: every change of the open photograph's edit
   comes through ui_develop_set_params, which records the undo step, owes
   what the change needs to be seen and starts the quarter second before the
   sidecar is saved. Also undo and redo, snapshots, the before view, the
   before/after comparison, the clipping overlay switch and the short flash
   over the view. */
#include <allegro5/allegro.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "platform/vrel_platform.h"
#include "catalog/catalog.h"
#include "edit/edit_auto_run.h"
#include "edit/wb_temp.h"
#include "orv_log.h"
#include "orv_str.h"
#include "plugin/plugin_run.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/ui_develop_private.h"

namespace {

/* Scratch edits, too large for the stack; only the GUI thread uses them. */
EDIT_PARAMS incoming;
EDIT_PARAMS probe;
EDIT_PARAMS main_edit;

/* The last save failure put on the status line, so a failing save retried
   after every change does not repeat it. */
struct {
    char path[4096];
    int version;
    int code;
} reported;

const char *file_name(const char *path)
{
    const char *name = vrel_platform_basename(path);
    return name ? name : "";
}

/* True when `edit` and the stored edit differ, and only in what `same`
   copies over from the stored one. */
template <typename F> bool differs_only_in(const EDIT_PARAMS *edit, F same)
{
    if (edit_params_equal(edit, &dev.params))
        return false;
    probe = *edit;
    same(&probe, &dev.params);
    return edit_params_equal(&probe, &dev.params) != 0;
}

void destroy_bitmap(ALLEGRO_BITMAP **bitmap)
{
    if (*bitmap)
        al_destroy_bitmap(*bitmap);
    *bitmap = nullptr;
}

enum Needs { NEEDS_NOTHING, NEEDS_RECOMPOSE, NEEDS_RENDERS };

/* What a change to `edit` needs to be seen; ends a drag whose button is up. */
Needs change_needs(const EDIT_PARAMS *edit)
{
    bool quiet = differs_only_in(edit, [](EDIT_PARAMS *e, const EDIT_PARAMS *ref) {
        e->auto_mode = ref->auto_mode;
        e->auto_pending = ref->auto_pending;
    });
    // The crop tool shows the uncropped frame and draws the box itself.
    if (!quiet && dev.crop_mode)
        quiet = differs_only_in(edit, [](EDIT_PARAMS *e, const EDIT_PARAMS *ref) { e->crop = ref->crop; });
    bool only_output = plugin_host_differs_only_in_output(&dev.params, edit) != 0;
    if (dev.drag_overlay >= 0 && dev.left_button_held) {
        // The drag bitmaps show the move.
        if (dev.drag_backdrop && only_output)
            quiet = true;
    } else if (dev.drag_overlay >= 0) {
        dev.drag_overlay = -1;
        destroy_bitmap(&dev.drag_backdrop);
        destroy_bitmap(&dev.drag_sprite);
        dev.drag_is_mark = 0;
        dev.recompose_owed = 1;
    } else {
        destroy_bitmap(&dev.drag_backdrop);
        destroy_bitmap(&dev.drag_sprite);
    }
    if (quiet)
        return NEEDS_NOTHING;
    if (dev.developed && !dev.quick_owed && only_output && dev.proxy && dev.developed->width == dev.proxy->width)
        return NEEDS_RECOMPOSE;
    return NEEDS_RENDERS;
}

void report_save_failure(APP_STATE *app, int code)
{
    if (reported.code == code && reported.version == dev.version && strcmp(reported.path, dev.path) == 0)
        return;
    reported.code = code;
    reported.version = dev.version;
    snprintf(reported.path, sizeof reported.path, "%s", dev.path);
    // The reason first and the name cut short: a name of up to 255 bytes
    // would otherwise push the reason off the status bar.
    const char *name = file_name(dev.path);
    const int keep = orv_str_utf8_cut(name, 48);
    char text[256];
    snprintf(text, sizeof text, "edits not saved: %s | %.*s%s", sidecar_strerror(code), keep, name,
             name[keep] ? "\u2026" : "");
    app_state_set_status(app, text);
}

/* A copy keeps its own edit; the metadata, shared by every version, goes
   with the main edit, which is read back and written again unchanged. */
int write_copy(void)
{
    int rc = sidecar_write_version(dev.path, dev.version, &dev.params);
    if (rc != SIDECAR_OK)
        return rc;
    int read = sidecar_read(dev.path, &main_edit);
    if (read != SIDECAR_OK) {
        // Writing what was not read would put a neutral edit over the real one.
        orv_log(LOG_ERR, "%s: copy %d written, but the main edit could not be read back to store the metadata: %s",
                file_name(dev.path), dev.version, sidecar_strerror(read));
        return read;
    }
    return sidecar_write_all(dev.path, &main_edit, &dev.metadata);
}

void store_in_catalog(APP_STATE *app)
{
    int64_t id = 0;
    if (!app || !app->catalog || catalog_file_id(app->catalog, dev.path, &id) != 0)
        return;
    CATALOG_ENTRY *entry = new (std::nothrow) CATALOG_ENTRY;
    int64_t old_time = entry && catalog_get(app->catalog, id, entry) == 0 ? entry->captured : 0;
    delete entry;
    catalog_set_metadata(app->catalog, id, &dev.metadata);
    int64_t time = metadata_capture_time(&dev.metadata, dev.raw ? dev.raw->timestamp : 0);
    // Without a decoded picture only an override is known.
    if (time == 0 && !dev.raw)
        return;
    catalog_set_captured(app->catalog, id, time);
    if (time != old_time)
        ui_browser_capture_time_changed(app);
}

/* Takes a state the history handed out: whole, no clamp and no new step. */
int take_history_state(APP_STATE *app, int moved)
{
    if (!moved)
        return 0;
    dev.params = incoming;
    // A state kept before the decode had no lens to look up yet.
    develop_fill_lens(&dev.params);
    // A change after moving starts its own step rather than folding into this one.
    edit_history_seal(dev.history);
    dev.dirty = 1;
    dev.changed_at = develop_now(app);
    if (dev.raw)
        develop_render_soon(app, 1);
    develop_refresh_status();
    develop_mark_dirty(app);
    return 1;
}

} // namespace

extern "C" void ui_develop_set_params(APP_STATE *app, const EDIT_PARAMS *edit, int change_kind)
{
    if (!app || !edit || !dev.open)
        return;
    if (edit != &incoming)
        incoming = *edit;
    crop_follow_frame(&incoming);
    // A paste clears the lens for the destination's own: this one's.
    develop_fill_lens(&incoming);
    bool auto_button = change_kind == 19 || change_kind == 35 || change_kind == 36;
    if (!auto_button)
        edit_params_auto_settle(&dev.params, &incoming);
    if (incoming.auto_pending != 0 && dev.raw && dev.base) {
        char text[384] = "";
        edit_auto_run(dev.raw, dev.base, &incoming, incoming.auto_pending, text, sizeof text);
        if (text[0])
            app_state_set_status(app, text);
    }
    Needs needs = dev.raw ? change_needs(&incoming) : NEEDS_NOTHING;
    dev.params = incoming;
    edit_params_clamp(&dev.params);
    // The show-mask switch is set only on render copies.
    for (int i = 0; i < EDIT_MAX_REGIONS; i++)
        dev.params.regions[i].show_mask = 0;
    if (edit_history_push(dev.history, &dev.params, change_kind))
        dev.dirty = 1;
    dev.changed_at = develop_now(app);
    if (needs == NEEDS_RENDERS) {
        dev.quick_owed = 1;
        dev.render_owed = 1;
        dev.owed_app = app;
    } else if (needs == NEEDS_RECOMPOSE) {
        dev.recompose_owed = 1;
        dev.render_owed = 1;
        dev.owed_app = app;
    }
    develop_mark_dirty(app);
    develop_refresh_status();
}

extern "C" int ui_develop_save(APP_STATE *app)
{
    if (!dev.open || !dev.dirty)
        return 0;
    int rc = dev.version == 0 ? sidecar_write_all(dev.path, &dev.params, &dev.metadata) : write_copy();
    if (rc != SIDECAR_OK) {
        // Stays dirty: the next change tries again.
        dev.save_failed = 1;
        dev.save_failed_at = dev.changed_at;
        report_save_failure(app, rc);
        if (dev.unwritable != rc) {
            dev.unwritable = rc;
            develop_refresh_status();
        }
        return -1;
    }
    dev.save_failed = 0;
    if (dev.unwritable) {
        dev.unwritable = 0;
        develop_refresh_status();
    }
    reported.code = SIDECAR_OK;
    dev.dirty = 0;
    if (dev.version == 0)
        orv_log(LOG_DEBUG, "%s: sidecar written", file_name(dev.path));
    else
        orv_log(LOG_DEBUG, "%s: copy %d written", file_name(dev.path), dev.version);
    store_in_catalog(app);
    app_state_mirror_xmp(app, dev.path, &dev.metadata);
    return 0;
}

extern "C" int ui_develop_unwritable(void)
{
    return dev.open ? dev.unwritable : 0;
}

extern "C" int ui_develop_unwritten(APP_STATE *app)
{
    if (!dev.open || !dev.dirty)
        return 0;
    return ui_develop_save(app) != 0;
}

int develop_save_due(void)
{
    return dev.dirty && !(dev.save_failed && dev.changed_at == dev.save_failed_at);
}

extern "C" int ui_develop_undo(APP_STATE *app)
{
    if (!app || !dev.open)
        return 0;
    return take_history_state(app, edit_history_undo(dev.history, &incoming));
}

extern "C" int ui_develop_redo(APP_STATE *app)
{
    if (!app || !dev.open)
        return 0;
    return take_history_state(app, edit_history_redo(dev.history, &incoming));
}

extern "C" int ui_develop_history_goto(APP_STATE *app, int index)
{
    if (!app || !dev.open)
        return 0;
    return take_history_state(app, edit_history_goto(dev.history, index, &incoming));
}

extern "C" const EDIT_HISTORY *ui_develop_history(void)
{
    return dev.open ? dev.history : nullptr;
}

extern "C" void ui_develop_seal_history(void)
{
    edit_history_seal(dev.history);
}

extern "C" int ui_develop_snapshot_take(APP_STATE *app, const char *name)
{
    if (!app || !dev.open)
        return -1;
    int index = sidecar_add_snapshot(dev.path, name, &dev.params);
    if (index < 0) {
        app_state_set_status(app, "the snapshot could not be kept: this photograph has as many as it can, or its "
                                  "sidecar could not be written");
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "snapshot %d kept", index + 1);
    app_state_set_status(app, text);
    return index;
}

extern "C" int ui_develop_snapshot_apply(APP_STATE *app, int index)
{
    if (!app || !dev.open)
        return 0;
    if (sidecar_read_snapshot(dev.path, index, &incoming) != SIDECAR_OK)
        return 0;
    ui_develop_set_params(app, &incoming, 0);
    return 1;
}

extern "C" int ui_develop_snapshot_remove(APP_STATE *app, int index)
{
    if (!app || !dev.open)
        return 0;
    return sidecar_remove_snapshot(dev.path, index) == SIDECAR_OK ? 1 : 0;
}

extern "C" void ui_develop_show_before(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    if (!dev.raw || on == dev.before)
        return;
    dev.before = on;
    develop_render_soon(app, 1);
    dev.changed_at = develop_now(app);
    develop_refresh_status();
}

extern "C" int ui_develop_showing_before(void)
{
    return dev.before;
}

extern "C" void ui_develop_set_split(APP_STATE *app, int mode)
{
    static const char *const texts[] = {"before and after off", "before and after: drag the line",
                                        "before and after, side by side"};
    if (mode < 0 || mode > 2)
        mode = 0;
    dev.split = mode;
    dev.split_drag = 0;
    if (!(dev.split_pos > 0 && dev.split_pos < 1))
        dev.split_pos = 0.5f;
    app_state_set_status(app, texts[mode]);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_split(void)
{
    return dev.split;
}

extern "C" void ui_develop_set_clip_warning(APP_STATE *app, int on)
{
    dev.clip_warning = on ? 1 : 0;
    if (dev.clip_warning) {
        app_state_set_status(app, "clipping shown: red is white with nothing above it, blue is black");
        // The overlay is made when the render is installed.
        if (dev.raw)
            develop_render_soon(app, 1);
    } else {
        destroy_bitmap(&dev.clip_overlay);
        app_state_set_status(app, "clipping hidden");
    }
    develop_mark_dirty(app);
}

extern "C" int ui_develop_clip_warning(void)
{
    return dev.clip_warning;
}

extern "C" void ui_develop_flash(APP_STATE *app, const char *text)
{
    snprintf(dev.flash, sizeof dev.flash, "%s", text ? text : "");
    dev.flash_until = develop_now(app) + 1.2;
    develop_mark_dirty(app);
}

extern "C" const char *ui_develop_flash_text(void)
{
    return dev.flash;
}

extern "C" int ui_develop_has_camera_colour(void)
{
    if (!dev.raw)
        return 0;
    for (int i = 0; i < 9; i++)
        if ((&dev.raw->cam_xyz[0][0])[i] != 0)
            return 1;
    return 0;
}

extern "C" int ui_develop_as_shot(float *out)
{
    if (!out || !dev.raw)
        return -1;
    WB_TEMP_FRAME frame;
    wb_temp_frame(&dev.raw->cam_xyz[0][0], dev.raw->cam_mul, &frame);
    return wb_temp_estimate(&frame, frame.as_shot, out);
}

extern "C" void ui_develop_track_button(const ALLEGRO_EVENT *event)
{
    if (!event)
        return;
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 1)
        dev.left_button_held = 1;
    else if ((event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && event->mouse.button == 1) ||
             event->type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT)
        dev.left_button_held = 0;
}
