/* The develop view's state: opening a photograph (from memory, through the
   loupe's develop job, or at once when no job can be queued), closing it,
   the few photographs kept decoded for a quick return, and the parking of
   what a render job may still be reading. */
#include "ui/ui_develop.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/vrel_platform.h"
#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "edit/edit_auto_run.h"
#include "edit/edit_history.h"
#include "export/proof.h"
#include "lens/lens_profile.h"
#include "meta/meta_file.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "plugin/plugin_run.h"
#include "raw/img_open.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"
#include "ui/ui_histogram.h"

// Moves one global, `dev`, from photograph to photograph. An open saves and closes the present
// one, loads the edit and metadata, then gets the pixels: raw, base and the reduced proxy. Lens
// look-up and automatic corrections need the decoded picture, so they run only after that, and the
// tools that were on come back last. On closing, the pixels move by pointer to a short list,
// newest first, or go to the develop_retire functions, which free them or park them while renders
// are out. `generation` goes up at each new open and travels with the develop job.
DEVELOP_VIEW dev = [] {
    DEVELOP_VIEW v = {};
    // Widget ids, where -1 means not created yet.
    v.loupe = v.hbar = v.vbar = -1;
    v.zoom = 1;
    v.fit = 1;
    v.shown_scale = 1;
    v.kept_relative = v.kept_magnification = 1;
    // The kept centre is a fraction of the picture's width and height, so one half is the middle
    // whatever the size of the next picture.
    v.kept_centre_x = v.kept_centre_y = 0.5f;
    v.drag_overlay = -1;
    v.overlay_n = -1;
    return v;
}();

namespace {

// One photograph kept decoded. The entry owns its three pictures; time and size are the file's
// facts when it was kept, and take_held compares them with the file's present ones.
struct Held {
    char path[4096];
    int64_t time;
    int64_t size;
    RAW_IMAGE *raw;
    PIPE_IMAGE *base;
    PIPE_IMAGE *proxy;
};

// Entries 0 to held_count - 1 are in use, the most recently closed first, so the last is the one
// to give up. Slots past the count are zeroed.
Held held[DEVELOP_HELD_MAX];
int held_count;
int opened_from_memory;
// The limit for both width and height of the reduced picture that previews are made from. It
// outlives the photograph: the next open uses it too.
int proxy_edge = 1280;
double last_step_ms;

/* What render jobs may still read, parked until none is out. The lists
   start at 64 and grow: freeing early would pull pixels from under a
   worker, and a few more pointers cost nothing. */
std::vector<PIPE_IMAGE *> retired_images;
std::vector<RAW_IMAGE *> retired_raws;
std::vector<PROOF *> retired_proofs;

// Takes over the object: the caller's pointer is cleared even when the list cannot grow, so the
// caller can no longer reach or free it.
template <typename T> void park(std::vector<T *> &list, T **object, const char *what)
{
    if (list.capacity() == 0)
        list.reserve(64);
    try {
        list.push_back(*object);
    } catch (const std::bad_alloc &) {
        // Kept alive for good rather than freed under a running job.
        orv_log(LOG_ERR, "develop: no memory to park a %s; it stays until the program ends", what);
    }
    *object = nullptr;
}

// Both values become 0 for a null path or a file that cannot be read by stat, so the caller always
// gets defined values to compare.
void file_facts(const char *path, int64_t *time, int64_t *size)
{
    struct stat st;
    if (path && stat(path, &st) == 0) {
        *time = (int64_t)st.st_mtime;
        *size = (int64_t)st.st_size;
    } else {
        *time = *size = 0;
    }
}

const char *file_name(const char *path)
{
    const char *name = vrel_platform_basename(path);
    return name ? name : "";
}

// Gives up one entry and closes the gap. Pictures still in the entry are retired and not simply
// freed, since a render may be reading them; pointers that take_held has cleared are passed over.
void drop_held(int index)
{
    Held &h = held[index];
    develop_retire_image(&h.proxy);
    develop_retire_image(&h.base);
    develop_retire_raw(&h.raw);
    // With four entries and index 1, entries 2 and 3 move down to 1 and 2.
    for (int i = index; i + 1 < held_count; i++)
        held[i] = held[i + 1];
    held_count--;
    // The last slot still holds copies of pointers that now belong to its neighbour, so it is
    // cleared to leave each picture one owner.
    memset(&held[held_count], 0, sizeof held[held_count]);
}

/* Takes an unchanged photograph back out of memory; a changed one is dropped. */
bool take_held(const char *path, RAW_IMAGE **raw, PIPE_IMAGE **base, PIPE_IMAGE **proxy)
{
    if (!path[0] || held_count == 0)
        return false;
    int64_t time, size;
    file_facts(path, &time, &size);
    for (int i = 0; i < held_count; i++) {
        Held &h = held[i];
        if (strcmp(h.path, path) != 0)
            continue;
        // Either fact differing is enough: the decoded pixels may no longer match the file, so the
        // entry goes and the caller decodes afresh.
        if (h.time != time || h.size != size) {
            orv_log(LOG_DEBUG, "%s: changed since it was kept, decoding it again", file_name(path));
            drop_held(i);
            return false;
        }
        *raw = h.raw;
        *base = h.base;
        *proxy = h.proxy;
        // The caller owns the pictures now. Cleared before drop_held, which would otherwise retire
        // them from under the caller.
        h.raw = nullptr;
        h.base = h.proxy = nullptr;
        drop_held(i);
        return true;
    }
    return false;
}

// Moves the open photograph's pictures to the front of the list. dev.raw must be set, as its path
// names the entry; ui_develop_close checks that, and that `keep` is above 0.
void keep_held(int keep)
{
    const char *path = dev.raw->path;
    for (int i = 0; i < held_count; i++)
        if (strcmp(held[i].path, path) == 0) {
            // One entry per path: an older copy would otherwise take up a second place.
            drop_held(i);
            break;
        }
    int limit = std::min(keep, DEVELOP_HELD_MAX);
    // Makes room before the new entry goes in. With a limit of 3 and three held, the oldest goes,
    // two remain and the new one makes three. This also keeps the shift below inside the array.
    while (held_count > 0 && held_count >= limit)
        drop_held(held_count - 1);
    for (int i = held_count; i > 0; i--)
        held[i] = held[i - 1];
    Held &h = held[0];
    // Entry 0 has just been copied to entry 1, so its pointers are wiped here without being freed.
    memset(&h, 0, sizeof h);
    snprintf(h.path, sizeof h.path, "%s", path);
    file_facts(path, &h.time, &h.size);
    h.raw = dev.raw;
    h.base = dev.base;
    h.proxy = dev.proxy;
    // `path` points into dev.raw, so it has to be used for the last time before this. Clearing the
    // three pointers tells ui_develop_close that nothing is left to retire.
    dev.raw = nullptr;
    dev.base = dev.proxy = nullptr;
    held_count++;
}

void destroy_bitmap(ALLEGRO_BITMAP **bitmap)
{
    if (*bitmap)
        al_destroy_bitmap(*bitmap);
    *bitmap = nullptr;
}

/* The sidecar, then the metadata written in the file, then a fresh history. */
void load_sidecar(APP_STATE *app)
{
    edit_params_defaults(&dev.params);
    metadata_defaults(&dev.metadata);
    dev.unwritable = 0;
    int rc;
    // Version 0 has its edit and metadata read together. Another version takes the metadata from
    // the same call but its edit from its own record, and a missing sidecar does not stop that
    // second read.
    if (dev.version == 0) {
        rc = sidecar_read_all(dev.path, &dev.params, &dev.metadata);
    } else {
        rc = sidecar_read_all(dev.path, nullptr, &dev.metadata);
        if (rc == SIDECAR_OK || rc == SIDECAR_ENOENT)
            rc = sidecar_read_version(dev.path, dev.version, &dev.params, nullptr, 0);
    }
    if (rc == SIDECAR_OK) {
        if (!edit_params_is_default(&dev.params))
            orv_log(LOG_NOTICE, "%s: opened with its saved edit", file_name(dev.path));
    } else if (rc == SIDECAR_ENOENT) {
        // Only a photograph with no saved edit gets the automatic lens correction from the
        // settings; an edit that was saved keeps its own choice.
        if (dev.version == 0 && app && app->settings.lens_auto_new)
            dev.params.lens_auto = 1;
    } else {
        // The writers will not replace such a file, so the edits made now
        // cannot be saved to it: the photographer has to be told.
        char text[4096 + 160];
        snprintf(text, sizeof text, "%s: %s", dev.path, sidecar_strerror(rc));
        orv_log(LOG_ERR, "%s", text);
        app_state_set_status(app, text);
        // Whatever the failed read left behind is replaced by defaults. `unwritable` keeps the
        // error, which develop_refresh_status then shows ahead of the rest.
        edit_params_defaults(&dev.params);
        metadata_defaults(&dev.metadata);
        dev.unwritable = rc;
    }
    METADATA *own = new (std::nothrow) METADATA;
    if (own) {
        metadata_defaults(own);
        // Only empty fields are filled, so what the sidecar says wins over what the file says. If
        // the memory for this cannot be had, the fill is skipped and the open goes on.
        if (meta_file_read(dev.path, own, nullptr, nullptr, nullptr) == 0)
            metadata_fill_empty(&dev.metadata, own);
        delete own;
    }
    edit_history_free(&dev.history);
    // Made last, from the edit as loaded, so that edit is the state that Undo goes back to.
    dev.history = edit_history_new(&dev.params);
}

/* The look-up's result belongs to the opened state: a fresh history starts
   from it, so an Undo back to the start keeps the correction. */
void look_up_lens(void)
{
    dev.lens_for = nullptr; // a new picture, perhaps at a freed one's address
    if (develop_fill_lens(&dev.params) && dev.history && edit_history_depth(dev.history) < 2)
        edit_history_reset(dev.history, &dev.params);
}

/* Corrections asked for by the edit run once the picture is decoded; on a
   fresh history they become its start, not a step to undo. */
void resolve_auto(APP_STATE *app)
{
    if (!dev.raw || !dev.base || dev.params.auto_pending == 0)
        return;
    // The corrections are worked out on a copy and put back whole. Without memory for it the
    // request stays pending and the edit is unchanged.
    EDIT_PARAMS *copy = new (std::nothrow) EDIT_PARAMS;
    if (!copy)
        return;
    *copy = dev.params;
    char text[384] = "";
    edit_auto_run(dev.raw, dev.base, copy, copy->auto_pending, text, sizeof text);
    dev.params = *copy;
    delete copy;
    // A depth below 2 means the user has made no step yet, so the result replaces the start.
    // Otherwise it is pushed as a step of its own and can be undone.
    if (dev.history && edit_history_depth(dev.history) < 2)
        edit_history_reset(dev.history, &dev.params);
    else if (dev.history)
        edit_history_push(dev.history, &dev.params, 35);
    // Marked as changed so that the close saves the corrections found here.
    dev.dirty = 1;
    if (text[0])
        app_state_set_status(app, text);
}

/* The crop, level and guide tools that were on before the open. */
void reopen_tools(APP_STATE *app)
{
    // A bit mask from ui_develop_open_version: 1 for crop, 2 for level, 4 for guides, so 5 is crop
    // with guides. It is cleared before anything else, so one open restores the tools at most
    // once.
    int tools = dev.reopen;
    dev.reopen = 0;
    if (!tools || !dev.raw)
        return;
    if ((tools & 1) && app && !dev.crop_mode)
        crop_tool_switch(app, 1);
    if (tools & 2) {
        dev.level_mode = 1;
        dev.guide_mode = dev.guide_count = 0;
        dev.pick_white = 0;
        dev.level_drag = 0;
    }
    // Guides are drawn only inside the crop tool. If that did not come on, the guide bit just
    // clears the mode; if it did, guides replace the level tool.
    if ((tools & 4) && dev.crop_mode) {
        dev.guide_mode = 1;
        dev.level_mode = 0;
        dev.guide_count = 0;
        dev.pick_white = 0;
    } else if (tools & 4) {
        dev.guide_mode = dev.guide_count = 0;
    }
    develop_mark_dirty(app);
}

// Must run before ui_develop_close, which destroys the shown bitmap and resets zoom and centre.
void keep_view(const APP_STATE *app)
{
    bool preserve = app->settings.preserve_zoom != 0;
    if (preserve && dev.shown && dev.showing == 2 && dev.shown_scale > 0) {
        // In a 1200 by 800 view, a 3000 by 2000 bitmap fits at 0.4. At zoom 0.8 the kept relative
        // zoom is 0.8 / 0.4 = 2, and with a shown scale of 0.5 the kept magnification is 0.4.
        float bw = (float)al_get_bitmap_width(dev.shown), bh = (float)al_get_bitmap_height(dev.shown);
        float fit = bw > 0 && bh > 0 ? std::min(dev.view_w / bw, dev.view_h / bh) : 0;
        dev.kept_view = 1;
        dev.kept_magnification = dev.zoom * dev.shown_scale;
        dev.kept_relative = fit > 0 ? dev.zoom / fit : 1;
        dev.kept_fit = dev.fit;
        dev.kept_centre_x = bw > 0 ? dev.centre_x / bw : 0.5f;
        dev.kept_centre_y = bh > 0 ? dev.centre_y / bh : 0.5f;
        return;
    }
    // Stepping on before the developed picture appeared: the view kept from the earlier photograph
    // still holds, and the thumbnail's own view must not replace it.
    if (preserve && dev.open && dev.kept_view)
        return;
    dev.kept_view = 0;
    dev.kept_magnification = dev.kept_relative = 1;
    dev.kept_fit = 0;
    dev.kept_centre_x = dev.kept_centre_y = 0.5f;
}

void show_thumbnail(const APP_STATE *app)
{
    int64_t time, size;
    file_facts(dev.path, &time, &size);
    int64_t key = thumb_cache_edit_key_version(dev.path, dev.version);
    ALLEGRO_BITMAP *thumb = thumb_cache_load(dev.path, size, time, key, app->settings.preview_edge);
    // Unedited TIFF and FITS pictures, and every picture with developed
    // thumbnails on, are kept under the developed key.
    if (!thumb && key == 0)
        thumb = thumb_cache_load(dev.path, size, time, thumb_cache_developed_key(dev.path),
                                 app->settings.preview_edge);
    if (thumb) {
        dev.shown = develop_display_bitmap(thumb);
        dev.showing = dev.shown ? 1 : 0;
        dev.shown_scale = 1;
        if (dev.shown) {
            develop_place_view();
            return;
        }
    }
    dev.showing = 0;
    snprintf(dev.status, sizeof dev.status, "%.*s: opening...", orv_str_utf8_cut(file_name(dev.path), 180),
             file_name(dev.path));
}

/* The road without a job: decode and develop here. */
int open_at_once(APP_STATE *app)
{
    char status[256] = "";
    dev.raw = img_open_any(dev.path, &dev.base, status, sizeof status);
    // Without pixels nothing stays open: the path is emptied and the history freed, while the
    // decoder's message remains in the status.
    if (!dev.raw) {
        orv_log(LOG_ERR, "%s", status);
        orv_str_utf8_copy(dev.status, sizeof dev.status, status);
        pipe_image_free(&dev.base);
        dev.path[0] = '\0';
        dev.open = 0;
        edit_history_free(&dev.history);
        return -1;
    }
    // A base that is missing and a reduction that fails both end in a null proxy, so one test
    // covers the two.
    dev.proxy = dev.base ? pipe_image_reduce(dev.base, (uint32_t)proxy_edge, (uint32_t)proxy_edge) : nullptr;
    if (!dev.proxy) {
        ui_develop_close(app);
        return -1;
    }
    // The same order as develop_after_decode, but the render follows at once, so the first picture
    // already has the lens and automatic corrections in it.
    look_up_lens();
    resolve_auto(app);
    if (develop_render(app, 0) != 0) {
        snprintf(dev.status, sizeof dev.status, "%.*s: cannot build the preview", orv_str_utf8_cut(dev.path, 180),
                 dev.path);
        return -1;
    }
    dev.showing = 2;
    develop_place_view();
    reopen_tools(app);
    develop_refresh_status();
    return 0;
}

} // namespace

// Returns 1 only when a profile was put into the edit. A profile already named there is kept, and
// a picture marked as rendered gets none.
int develop_fill_lens(EDIT_PARAMS *edit)
{
    const RAW_IMAGE *raw = dev.raw;
    if (!edit || !edit->lens_auto || edit->lens_profile_name[0] || !raw || raw->rendered)
        return 0;
    // One look-up per decoded photograph: the answer is remembered against the raw's address, and
    // -1 records a failure so that it is not tried again. look_up_lens clears the address, because
    // a new picture may get the same one.
    if (dev.lens_for != raw) {
        dev.lens_for = raw;
        memset(dev.lens_looked_name, 0, sizeof dev.lens_looked_name);
        dev.lens_found = lens_profile_resolve(raw->make, raw->model, raw->lens, &dev.lens_looked,
                                              dev.lens_looked_name, sizeof dev.lens_looked_name, raw->focal,
                                              raw->aperture) == 0
                             ? 1
                             : -1;
    }
    if (dev.lens_found != 1)
        return 0;
    lens_profile_apply(&dev.lens_looked, dev.lens_looked_name, edit);
    return 1;
}

// For a picture that has just arrived from a job or from memory. The lens comes first so that the
// automatic corrections start from an edit that already has it; the tools come last, once the edit
// is settled.
void develop_after_decode(APP_STATE *app)
{
    develop_forget_kept();
    look_up_lens();
    resolve_auto(app);
    reopen_tools(app);
}

// A clock set in the app state goes first. Without one, Allegro's time needs its system installed,
// and 0 is the answer until then.
double develop_now(const APP_STATE *app)
{
    if (app && app->clock)
        return app->clock();
    return al_is_system_installed() ? al_get_time() : 0;
}

void develop_mark_dirty(const APP_STATE *app)
{
    if (app && app->gui)
        orv_gui_mark_dirty(app->gui);
}

// Takes over `memory`. It is destroyed once a video copy exists; without a display or when the
// copy fails, the same bitmap comes back, so the caller goes on with the returned pointer only.
ALLEGRO_BITMAP *develop_display_bitmap(ALLEGRO_BITMAP *memory, int mipmap)
{
    if (!memory || !al_get_current_display())
        return memory;
    // The flags steer every bitmap made afterwards on this thread, so they are set for the clone
    // and put back straight after it.
    int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | (mipmap ? ALLEGRO_MIPMAP : 0) | ALLEGRO_MIN_LINEAR);
    ALLEGRO_BITMAP *video = al_clone_bitmap(memory);
    al_set_new_bitmap_flags(flags);
    if (!video)
        return memory;
    al_destroy_bitmap(memory);
    return video;
}

/* Refilling a texture costs a fraction of making one with its mip chain,
   and a slider step always shows a picture of the same size. Both are
   locked in the memory bitmap's layout: 8-bit channels only change places. */
ALLEGRO_BITMAP *develop_display_refill(ALLEGRO_BITMAP *memory, ALLEGRO_BITMAP *into, int mipmap)
{
    const int wanted = (mipmap ? ALLEGRO_MIPMAP : 0) | ALLEGRO_MIN_LINEAR;
    // The bits that have to match exactly. Memory and magnifying-filter bits are in the mask but
    // not in `wanted`, so a bitmap that has either is not refilled.
    const int kind = ALLEGRO_MIPMAP | ALLEGRO_MIN_LINEAR | ALLEGRO_MEMORY_BITMAP | ALLEGRO_MAG_LINEAR;
    // A refill needs a display, a memory source and a target of the same size that is not a
    // sub-bitmap. Otherwise a new bitmap is made, and the old target stays with the caller, who
    // sees a returned pointer other than `into`.
    if (!memory || !into || into == memory || !al_get_current_display() ||
        (al_get_bitmap_flags(memory) & ALLEGRO_MEMORY_BITMAP) == 0 || al_is_sub_bitmap(into) ||
        (al_get_bitmap_flags(into) & kind) != wanted || al_get_bitmap_width(into) != al_get_bitmap_width(memory) ||
        al_get_bitmap_height(into) != al_get_bitmap_height(memory))
        return develop_display_bitmap(memory, mipmap);
    const int format = al_get_bitmap_format(memory);
    ALLEGRO_LOCKED_REGION *from = al_lock_bitmap(memory, format, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *to = from ? al_lock_bitmap(into, format, ALLEGRO_LOCK_WRITEONLY) : nullptr;
    if (!to) {
        if (from)
            al_unlock_bitmap(memory);
        return develop_display_bitmap(memory);
    }
    const int h = al_get_bitmap_height(memory);
    // The bytes of pixels in a row, without padding: 1280 pixels of 4 bytes are 5120.
    const size_t row = (size_t)al_get_bitmap_width(memory) * (size_t)from->pixel_size;
    // Copied row by row because the two pitches can differ. Allegro may also give a negative
    // pitch, so the offset is worked out as a signed number.
    for (int y = 0; y < h; y++)
        memcpy(static_cast<char *>(to->data) + (ptrdiff_t)y * to->pitch,
               static_cast<const char *>(from->data) + (ptrdiff_t)y * from->pitch, row);
    al_unlock_bitmap(into);
    al_unlock_bitmap(memory);
    al_destroy_bitmap(memory);
    return into;
}

// Frees at once when no render is out, otherwise parks. A job works on plain pointers, so freeing
// while one is out would take the pixels away from it.
void develop_retire_image(PIPE_IMAGE **image)
{
    if (!image || !*image)
        return;
    if (dev.renders_out == 0)
        pipe_image_free(image);
    else
        park(retired_images, image, "picture");
}

void develop_retire_raw(RAW_IMAGE **raw)
{
    if (!raw || !*raw)
        return;
    if (dev.renders_out == 0)
        raw_image_free(raw);
    else
        park(retired_raws, raw, "decoded photograph");
}

void develop_retire_proof(PROOF **proof)
{
    if (!proof || !*proof)
        return;
    if (dev.renders_out == 0)
        proof_close(proof);
    else
        park(retired_proofs, proof, "colour transform");
}

// Tests nothing itself: call it only when no render is out. The lists keep their room after clear,
// so later parking seldom has to allocate.
void develop_free_retired(void)
{
    for (PIPE_IMAGE *&image : retired_images)
        pipe_image_free(&image);
    for (RAW_IMAGE *&raw : retired_raws)
        raw_image_free(&raw);
    for (PROOF *&proof : retired_proofs)
        proof_close(&proof);
    retired_images.clear();
    retired_raws.clear();
    retired_proofs.clear();
}

int develop_retired_count(int list)
{
    switch (list) {
    case 0:
        return (int)retired_images.size();
    case 1:
        return (int)retired_raws.size();
    case 2:
        return (int)retired_proofs.size();
    default:
        return 0;
    }
}

void develop_refresh_status(void)
{
    char prefix[320] = "";
    size_t used = 0;
    // First, so that no other message and no cut end of the line hides it.
    if (dev.open && dev.unwritable)
        used = (size_t)snprintf(prefix, sizeof prefix, "edits not written: %s | ", sidecar_strerror(dev.unwritable));
    if (dev.raw && dev.raw->incomplete && used < sizeof prefix)
        used += (size_t)snprintf(prefix + used, sizeof prefix - used, "%s | ", IMG_INCOMPLETE_TEXT);
    char text[128] = "";
    // Returns how many of the edit's effects cannot run. With 3 the line reads as the text
    // followed by ", and 2 more effects".
    int unavailable = plugin_host_unavailable(&dev.params, text, 120);
    if (unavailable == 1)
        snprintf(prefix + used, sizeof prefix - used, "%s | ", text);
    else if (unavailable > 1)
        snprintf(prefix + used, sizeof prefix - used, "%s, and %d more effect%s | ", text, unavailable - 1,
                 unavailable - 1 == 1 ? "" : "s");
    // No picture yet: either the name with "opening..." or, with nothing open, an empty line.
    if (!dev.raw) {
        dev.status_zoom = 0;
        if (dev.open)
            snprintf(dev.status, sizeof dev.status, "%s%.*s: opening...", prefix,
                     orv_str_utf8_cut(file_name(dev.path), 180), file_name(dev.path));
        else
            dev.status[0] = '\0';
        return;
    }
    // Records the zoom this text was written for.
    dev.status_zoom = dev.zoom;
    // Edited is what the user changed: what a new photograph gets under the
    // settings in force, the lens looked up or not, is not.
    const int lens_auto_new = dev.opened_by ? dev.opened_by->settings.lens_auto_new : 0;
    // The before view wins over the edited mark; the two are never shown together.
    const char *suffix = dev.before                                             ? " | before"
                         : !edit_params_is_untouched(&dev.params, lens_auto_new) ? " | edited"
                                                                                 : "";
    const char *measured = dev.raw->black_measured ? " | black level measured" : "";
    // The zoom is relative to the bitmap shown, which may be reduced. At zoom 0.5 on a bitmap of
    // scale 0.5, the photograph itself is at 25%.
    double percent = (dev.shown_scale > 0 ? dev.zoom * dev.shown_scale : dev.zoom) * 100.0;
    const char *name = file_name(dev.path);
    char line[600];
    uint32_t width, height;
    raw_upright_size(dev.raw, &width, &height);
    // Camera and exposure appear only when the file gave a make or an ISO value; other pictures
    // get the shorter line without empty columns.
    if (dev.raw->make[0] || dev.raw->iso > 0) {
        char exposure[64], camera[256];
        ui_browser_exposure_text(exposure, sizeof exposure, dev.raw->iso, dev.raw->aperture, dev.raw->shutter);
        raw_camera_text(camera, sizeof camera, dev.raw->make, dev.raw->model);
        snprintf(line, sizeof line, "%s%.*s | %.*s | %ux%u | %s | %.0f%%%s%s", prefix, orv_str_utf8_cut(name, 60),
                 name, orv_str_utf8_cut(camera, 61), camera, width, height, exposure, percent,
                 suffix, measured);
    } else {
        snprintf(line, sizeof line, "%s%.*s | %ux%u | %.0f%%%s%s", prefix, orv_str_utf8_cut(name, 60), name,
                 width, height, percent, suffix, measured);
    }
    // Too long for the status, it ends in "..." after its last whole character.
    const size_t length = strlen(line);
    if (length < sizeof dev.status) {
        memcpy(dev.status, line, length + 1);
    } else {
        // Keeps 4 bytes free for the three dots and the terminator, which the last copy brings
        // along.
        const int keep = orv_str_utf8_cut(line, (int)sizeof dev.status - 4);
        memcpy(dev.status, line, (size_t)keep);
        memcpy(dev.status + keep, "...", 4);
    }
}

extern "C" int ui_develop_init(APP_STATE *app, int window)
{
    if (!app || !app->gui)
        return -1;
    dev.loupe = orv_gui_add_custom(app->gui, window, loupe_draw_callback, app, 0, 0, 640, 480);
    if (dev.loupe < 0) {
        orv_log(LOG_ERR, "cannot create the loupe widget");
        return -1;
    }
    dev.hbar = orv_gui_add_scrollbar(app->gui, window, 0, 0, loupe_scroll_callback, app, 0, 480, 640, 12, 1, 1);
    dev.vbar = orv_gui_add_scrollbar(app->gui, window, 1, 0, loupe_scroll_callback, app, 640, 0, 12, 480, 1, 1);
    if (dev.hbar < 0 || dev.vbar < 0) {
        orv_log(LOG_ERR, "cannot create the preview scrollbars");
        return -1;
    }
    // Hidden at first. The sizes given above are only a start, as nothing is open yet to scroll.
    orv_gui_set_widget_visible(app->gui, dev.hbar, 0);
    orv_gui_set_widget_visible(app->gui, dev.vbar, 0);
    dev.zoom = 1;
    dev.fit = 1;
    dev.loupe_app = app;
    return 0;
}

extern "C" int ui_develop_open(APP_STATE *app, const char *path)
{
    return ui_develop_open_version(app, path, 0);
}

// Returns 0 when the photograph is shown or its decoding is queued, so success does not mean the
// pixels are there.
extern "C" int ui_develop_open_version(APP_STATE *app, const char *path, int version)
{
    if (!app || !path || version < 0)
        return -1;
    // Noted before ui_develop_close switches these modes off; reopen_tools needs them after the
    // decode.
    int tools = (dev.crop_mode ? 1 : 0) | (dev.level_mode ? 2 : 0) | (dev.guide_mode ? 4 : 0);
    if (dev.open && strcmp(path, dev.path) == 0) {
        if (version == dev.version)
            return 0;
        // Saved while dev.version still names the old version; load_sidecar then overwrites the
        // edit in memory.
        if (dev.dirty)
            ui_develop_save(app);
        dev.version = version;
        dev.opened_by = app;
        load_sidecar(app);
        dev.dirty = 0;
        // The pixels are the same for each version, so only a new render is needed. While the
        // decode is still running there is nothing to render.
        if (dev.raw)
            develop_render_soon(app, 1);
        develop_refresh_status();
        develop_mark_dirty(app);
        return 0;
    }
    // A catalog row whose file was moved or deleted behind the program's
    // back: said as such, not as a file that would not decode.
    struct stat gone;
    // Other stat errors fall through to the ordinary open, which reports its own failure.
    if (stat(path, &gone) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        int64_t row = 0;
        const bool listed = app->catalog && catalog_file_id(app->catalog, path, &row) == CATALOG_OK;
        // Closes before the status is written, because closing empties it.
        ui_develop_close(app);
        const char *form = listed ? "%.*s is no longer at its path: moved or deleted outside Vantrel"
                                  : "%.*s: there is no such file";
        snprintf(dev.status, sizeof dev.status, form, orv_str_utf8_cut(file_name(path), 160), file_name(path));
        orv_log(LOG_NOTICE, "%s: %s", path, listed ? "no longer at its path" : "no such file");
        develop_mark_dirty(app);
        return -1;
    }
    keep_view(app);
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr, *proxy = nullptr;
    // Taken out before the close, which puts the present photograph on the same list. With room
    // for one, the close would otherwise push out the very photograph being opened.
    bool from_memory = take_held(path, &raw, &base, &proxy);
    opened_from_memory = from_memory ? 1 : 0;
    ui_develop_close(app);

    dev.open = 1;
    dev.opened_by = app;
    snprintf(dev.path, sizeof dev.path, "%.4095s", path);
    dev.version = version;
    // Raised for each new photograph and handed to the develop job, so a result can be told from
    // one meant for an earlier open.
    dev.generation++;
    dev.reopen = tools;
    load_sidecar(app);

    // The pixels are already here, so no job is queued and no thumbnail is needed.
    if (from_memory) {
        dev.raw = raw;
        dev.base = base;
        dev.proxy = proxy;
        develop_after_decode(app);
        if (develop_render_soon(app, 1) != 0) {
            snprintf(dev.status, sizeof dev.status, "%.*s: cannot build the preview",
                     orv_str_utf8_cut(file_name(dev.path), 180), file_name(dev.path));
            return -1;
        }
        dev.showing = 2;
        develop_place_view();
        develop_refresh_status();
        develop_mark_dirty(app);
        return 0;
    }
    // While the job decodes, the cached thumbnail fills the view. If the job cannot be queued, the
    // decode is done here and the call waits for it.
    if (jobs_submit_develop(dev.generation, dev.path, proxy_edge) == 0) {
        dev.open_pending = 1;
        show_thumbnail(app);
        develop_mark_dirty(app);
        return 0;
    }
    int rc = open_at_once(app);
    develop_mark_dirty(app);
    return rc;
}

// Can be called with nothing open: the save is skipped and the rest only resets empty fields. The
// proxy edge and the held photographs outlive it.
extern "C" void ui_develop_close(APP_STATE *app)
{
    // Has to come first, while the path, version and edit are still in place.
    if (dev.open && dev.dirty)
        ui_develop_save(app);
    dev.path[0] = '\0';
    dev.open = 0;
    dev.opened_by = nullptr;
    develop_forget_kept();
    ui_histogram_clear(app);
    destroy_bitmap(&dev.before_bitmap);
    destroy_bitmap(&dev.clip_overlay);
    dev.split_drag = 0;
    dev.panning = 0;
    dev.showing = 0;
    dev.open_pending = 0;
    dev.full_frame_pending = 0;
    destroy_bitmap(&dev.shown);
    destroy_bitmap(&dev.quick_spare);
    pipe_image_free(&dev.developed);
    dev.render_awaited = 0;
    develop_retire_image(&dev.full_frame);

    int keep = app ? app->settings.develop_keep : 0;
    // All three pictures are needed for a quick return; a half-decoded photograph is retired
    // instead. Without an app state the limit is 0 and nothing is kept.
    if (dev.raw && dev.base && dev.proxy && dev.raw->path[0] && keep > 0) {
        keep_held(keep);
    } else {
        develop_retire_image(&dev.proxy);
        develop_retire_image(&dev.base);
    }
    edit_history_free(&dev.history);
    // Does nothing when keep_held has taken the raw, since the pointer is then null.
    develop_retire_raw(&dev.raw);

    edit_params_defaults(&dev.params);
    metadata_defaults(&dev.metadata);
    dev.before = 0;
    dev.crop_mode = 0;
    dev.crop_new = dev.crop_move = dev.crop_edges = 0;
    dev.drag_overlay = -1;
    drag_layer_drop();
    dev.overlay_count = 0;
    dev.overlay_n = -1;
    dev.region_mode = 0;
    dev.region_selected = -1;
    dev.region_drag = 0;
    dev.local_mode = dev.local_kind = 0;
    dev.local_selected = -1;
    dev.local_drag = 0;
    dev.pointer_x = dev.pointer_y = -1;
    dev.brush_stroke = 0;
    dev.level_mode = dev.level_drag = 0;
    dev.guide_mode = dev.guide_drawing = dev.guide_count = 0;
    dev.pick_white = 0;
    dev.pick_plugin[0] = '\0';
    dev.pick_colour = 0;
    dev.pick_region = 0;
    // Work still owed belongs to the photograph being closed and must not be carried out on the
    // next one.
    dev.render_owed = dev.quick_owed = dev.recompose_owed = 0;
    dev.owed_app = nullptr;
    dev.dirty = 0;
    dev.status[0] = '\0';
    dev.shown_scale = 1;
    dev.zoom = 1;
    dev.fit = 1;
    dev.centre_x = dev.centre_y = 0;
    memset(dev.logged_rect, 0, sizeof dev.logged_rect);
    // Drop the develop's pooled working buffers: the next photograph may be another size.
    pipe_buffer_release();
}

extern "C" void ui_develop_release_held(void)
{
    // From the end, so no entry has to be moved. While a render is out the pictures are parked and
    // not yet freed.
    while (held_count > 0)
        drop_held(held_count - 1);
}

// Edges below 256 are refused. With nothing decoded only the number changes, and the next open
// uses it.
extern "C" void ui_develop_set_proxy_edge(APP_STATE *app, int edge)
{
    if (edge < 256 || edge == proxy_edge)
        return;
    // The time of the last step was measured at the old size and says nothing about the new one.
    last_step_ms = 0;
    proxy_edge = edge;
    if (!dev.open || !dev.base)
        return;
    PIPE_IMAGE *proxy = pipe_image_reduce(dev.base, (uint32_t)edge, (uint32_t)edge);
    // The old preview is replaced only once the new one exists, so a failed reduction leaves the
    // view as it was.
    if (!proxy)
        return;
    // Only the GUI thread reads the preview, so it need not be parked.
    develop_forget_kept();
    pipe_image_free(&dev.proxy);
    dev.proxy = proxy;
    if (app && dev.raw)
        develop_render_soon(app, 1);
}

extern "C" void ui_develop_set_metadata(APP_STATE *app, const METADATA *metadata)
{
    // An equal copy is ignored, so confirming unchanged fields does not mark the photograph for
    // saving.
    if (!metadata || !dev.raw || metadata_equal(metadata, &dev.metadata))
        return;
    dev.metadata = *metadata;
    dev.dirty = 1;
    dev.changed_at = develop_now(app);
}

extern "C" int ui_develop_has_image(void)
{
    // True from the open on, even while the decode is still running; ui_develop_raw tells whether
    // there are pixels.
    return dev.open;
}

extern "C" const char *ui_develop_path(void)
{
    return dev.open ? dev.path : nullptr;
}

extern "C" int ui_develop_version(void)
{
    return dev.open ? dev.version : 0;
}

extern "C" RAW_IMAGE *ui_develop_raw(void)
{
    // The view keeps ownership. Null until the decode is done, and after a close the raw may be
    // freed, parked or held.
    return dev.raw;
}

extern "C" PIPE_IMAGE *ui_develop_base(void)
{
    return dev.base;
}

extern "C" const EDIT_PARAMS *ui_develop_params(void)
{
    // Ready as soon as a photograph is open, before its pixels, while the metadata below waits for
    // the decode.
    return dev.open ? &dev.params : nullptr;
}

extern "C" const METADATA *ui_develop_metadata(void)
{
    return dev.raw ? &dev.metadata : nullptr;
}

extern "C" const char *ui_develop_status(void)
{
    return dev.status;
}

extern "C" int ui_develop_opened_from_memory(void)
{
    // Speaks of the last open that got as far as the held list; switching versions of the same
    // photograph leaves it unchanged.
    return opened_from_memory;
}

extern "C" int ui_develop_held_count(void)
{
    return held_count;
}

extern "C" int ui_develop_proxy_edge(void)
{
    return proxy_edge;
}

extern "C" double ui_develop_last_step_ms(void)
{
    return last_step_ms;
}

void develop_set_last_step_ms(double ms)
{
    last_step_ms = ms;
}
