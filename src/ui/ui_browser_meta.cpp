/* What the browser writes about the picked photographs without touching the
   pictures: a shifted capture time, descriptive metadata given from the
   cursor's photograph, XMP sidecars, and the edit snapshots handed to an
   export task. Sidecars are the store; the catalog and the develop view
   follow. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <set>
#include <string>

#include "app/task.h"
#include "platform/vrel_platform.h"
#include "meta/xmp_sidecar.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"

namespace {

// Batch actions over the browser's picked items, working from the shared record `br` and the open
// catalog. The shift and the info copy read edit and metadata together through `read_all`, change
// the metadata, write both back to the sidecar, and only then update the catalog and call
// `after_written`. `Batch` holds their catalog writes in one transaction that commits when its
// scope closes. The ask functions put a question first, and their callbacks run the action and
// report its count. Export instead picks one edit snapshot per item and queues it on a task.
bool ready(const APP_STATE *state)
{
    return state && br.built && state->catalog;
}

// With nothing chosen the cursor's item stands in for the selection: if `chosen_count` is 0 and
// the cursor is 4, only item 4 passes. Once anything is chosen the cursor counts only if it is
// chosen too.
bool picked(uint64_t i)
{
    return br.chosen_count ? br.items[i].chosen != 0 : i == br.cursor;
}

const char *plural(long long n)
{
    return n == 1 ? "" : "s";
}

// The match is an exact string comparison after the develop path is made absolute, so `path` must
// already be in that absolute form. A true result also guarantees that `ui_develop_metadata()` is
// not null, which callers rely on when they dereference it.
bool develop_shows(const char *path)
{
    const char *open = ui_develop_path();
    return ui_develop_metadata() && open && open[0] && strcmp(browser_absolute_file(open), path) == 0;
}

/* The sidecar's edit and metadata, the develop view's metadata for the
   photograph open there; none (defaults) when there is no sidecar. False
   for a sidecar that is there and cannot be read: it must stay as it is. */
bool read_all(const char *path, EDIT_PARAMS *edit, METADATA *meta)
{
    int code = sidecar_read_all(path, edit, meta);
    if (code != SIDECAR_OK) {
        // A missing-file code alone is not enough to start from defaults. If the sidecar still
        // exists, defaults written back would replace its contents, so the read fails instead.
        if (code != SIDECAR_ENOENT || sidecar_exists(path))
            return false;
        edit_params_defaults(edit);
        metadata_defaults(meta);
    }
    // Only the metadata comes from the develop view; the edit stays as the sidecar gave it.
    if (develop_shows(path))
        *meta = *ui_develop_metadata();
    return true;
}

/* The catalog's writes of one action go in one transaction, begun with the first. */
struct Batch {
    CATALOG *catalog;
    bool begun = false;
    explicit Batch(CATALOG *c) : catalog(c) {}
    void begin()
    {
        // If the transaction cannot be started, `begun` stays false: the catalog calls still run,
        // the next write tries again, and the destructor commits nothing that was never begun.
        if (!begun)
            begun = catalog_begin(catalog) == CATALOG_OK;
    }
    ~Batch()
    {
        if (begun)
            catalog_commit(catalog);
    }
};

// Call this only after the sidecar write has succeeded, so that the develop view and the XMP never
// get ahead of the store.
void after_written(APP_STATE *state, const char *path, const METADATA *meta)
{
    if (develop_shows(path))
        ui_develop_set_metadata(state, meta);
    app_state_mirror_xmp(state, path, meta);
}

void on_shift_time_answered(APP_STATE *state, const char *text, void *)
{
    // The start value is deliberately not zero: a refused text that leaves it untouched reaches
    // the message below. A result of zero seconds skips the shift and is reported as a count of 0.
    int64_t seconds = INT64_MIN;
    if (metadata_parse_shift(text, &seconds) != 0 && seconds != 0) {
        app_state_set_status(state, "a shift is written like +1, -0:30 or +2:15:00");
        return;
    }
    int n = seconds ? ui_browser_shift_time(state, seconds) : 0;
    browser_say_count(state, n, "capture time moved on ", "", "no photograph with a capture time was chosen");
    orv_gui_mark_dirty(br.ctx);
}

/* The cursor's photograph's metadata, the one given to others. */
bool info_source(std::string &path, METADATA *meta)
{
    if (!br.count)
        return false;
    path = br.items[br.cursor].entry.path;
    // The edit is needed only because `read_all` fills both halves; it is thrown away here.
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    return edit && read_all(path.c_str(), edit.get(), meta);
}

// Titles and captions are not tested, since they are not among the fields given to others.
bool has_info(const METADATA *m)
{
    return m->artist[0] || m->copyright[0] || m->location[0] || m->city[0] || m->state[0] || m->country[0] ||
           m->keyword_count > 0;
}

void on_apply_info_confirmed(APP_STATE *state, void *)
{
    browser_say_count(state, ui_browser_apply_info(state), "info written onto ", "", "nothing was written");
}

void give_text(char *to, size_t size, const char *from)
{
    if (from[0])
        snprintf(to, size, "%s", from);
}

} // namespace

extern "C" void ui_browser_ask_shift_time(APP_STATE *state)
{
    if (!ready(state))
        return;
    if (!br.count) {
        app_state_set_status(state, "choose the photographs to shift first");
        return;
    }
    // This follows `picked`: with no choice the action falls on the cursor's item, so the question
    // says 1.
    uint64_t n = br.chosen_count ? br.chosen_count : 1;
    char title[96];
    snprintf(title, sizeof title, "Shift the capture time of %" PRIu64 " photograph%s by:", n, plural((long long)n));
    ui_confirm_ask_text(state, title, "Hours and minutes, + or -: +1, -0:30. The files are not changed.", "+1:00",
                        "Shift", on_shift_time_answered, nullptr);
}

extern "C" int ui_browser_shift_time(APP_STATE *state, int64_t seconds)
{
    if (!ready(state) || seconds == 0)
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    std::unique_ptr<METADATA> meta(new (std::nothrow) METADATA);
    if (!edit || !meta)
        return 0;
    // Several items can share one path under different versions, while the capture time belongs to
    // the file. Without this set, two listed versions shifted by 3600 s would move the file by
    // 7200 s.
    std::set<std::string> visited;
    int n = 0;
    {
        Batch batch(state->catalog);
        for (uint64_t i = 0; i < br.count; i++) {
            if (!picked(i))
                continue;
            const CATALOG_ENTRY *e = &br.items[i].entry;
            if (!visited.insert(e->path).second)
                continue;
            if (!read_all(e->path, edit.get(), meta.get())) {
                orv_log(LOG_ERR, "shift time: %s could not be written", e->path);
                continue;
            }
            const int64_t now = metadata_capture_time(meta.get(), e->captured);
            // Zero means no capture time is known, so there is nothing to shift.
            if (!now)
                continue;
            // With an override in place the catalog holds the corrected time, not
            // the camera's: an override recorded without an original keeps none,
            // else a later shift landing on that time would drop the override.
            const int64_t original = meta->captured ? meta->captured_camera : e->captured;
            // With no override and a catalog time of 1000, a shift of 3600 records original 1000
            // and new time 4600. A second such shift takes the original from `captured_camera`,
            // still 1000, rather than the catalog's 4600.
            metadata_set_capture_time(meta.get(), original, now + seconds);
            // The sidecar goes first: when it fails, the catalog keeps its old time and the two
            // still agree.
            if (sidecar_write_all(e->path, edit.get(), meta.get()) != SIDECAR_OK) {
                orv_log(LOG_ERR, "shift time: %s could not be written", e->path);
                continue;
            }
            batch.begin();
            catalog_set_captured(state->catalog, e->id, metadata_capture_time(meta.get(), original));
            after_written(state, e->path, meta.get());
            n++;
        }
    }
    orv_log(LOG_NOTICE, "shift time: %d file(s) moved by %lld s", n, (long long)seconds);
    // The batch has gone out of scope by now, so the new times are committed before the list is
    // read again.
    browser_refresh_keeping_selection(state);
    // The count is tested again because the refresh may have changed the list, and new times can
    // move the cursor's item elsewhere in the order.
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    return n;
}

extern "C" void ui_browser_ask_apply_info(APP_STATE *state)
{
    if (!ready(state))
        return;
    std::string source;
    METADATA meta;
    if (!info_source(source, &meta) || !has_info(&meta)) {
        app_state_set_status(state, "this photograph has no artist, copyright, place or keywords to give");
        return;
    }
    // Items sharing the source's path are left out, other versions included. With three chosen and
    // one of them the source, n is 2; with none chosen the loop does not run and the user is told
    // to choose.
    uint64_t n = 0;
    for (uint64_t i = 0; br.chosen_count && i < br.count; i++)
        n += br.items[i].chosen && source != br.items[i].entry.path;
    if (!n) {
        app_state_set_status(state, "choose the photographs to write it onto first");
        return;
    }
    char title[96];
    snprintf(title, sizeof title, "Apply this info to %" PRIu64 " photograph%s?", n, plural((long long)n));
    // No list travels with the question: on confirmation `ui_browser_apply_info` reads the cursor
    // and the picks afresh.
    ui_confirm_ask(state, title, "Artist, copyright, place and keywords. Titles and captions stay.", "Apply",
                   on_apply_info_confirmed, nullptr, nullptr, nullptr);
}

extern "C" int ui_browser_apply_info(APP_STATE *state)
{
    if (!ready(state))
        return 0;
    std::string source;
    std::unique_ptr<METADATA> from(new (std::nothrow) METADATA), meta(new (std::nothrow) METADATA);
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!from || !meta || !edit || !info_source(source, from.get()))
        return 0;
    // The mask 32 is bit 5, so a task of kind 5 holding a picked item refuses the action. The null
    // list means the picked items. It is asked before the first write, so a refusal leaves every
    // file as it was.
    if (browser_held_refused(state, "Apply info cancelled", 32, nullptr, 0))
        return 0;
    int n = 0;
    {
        Batch batch(state->catalog);
        for (uint64_t i = 0; i < br.count; i++) {
            const CATALOG_ENTRY *e = &br.items[i].entry;
            if (!picked(i) || source == e->path)
                continue;
            if (!read_all(e->path, edit.get(), meta.get())) {
                orv_log(LOG_ERR, "apply info: %s could not be written", e->path);
                continue;
            }
            // Only what the source has: an empty field never wipes the target's.
            give_text(meta->artist, sizeof meta->artist, from->artist);
            give_text(meta->copyright, sizeof meta->copyright, from->copyright);
            give_text(meta->location, sizeof meta->location, from->location);
            give_text(meta->city, sizeof meta->city, from->city);
            give_text(meta->state, sizeof meta->state, from->state);
            give_text(meta->country, sizeof meta->country, from->country);
            // Keywords are added to the target's own, whereas the text fields above replace what
            // was there.
            for (int k = 0; k < from->keyword_count; k++)
                metadata_add_keyword(meta.get(), from->keywords[k]);
            if (sidecar_write_all(e->path, edit.get(), meta.get()) != SIDECAR_OK) {
                orv_log(LOG_ERR, "apply info: %s could not be written", e->path);
                continue;
            }
            batch.begin();
            catalog_set_metadata(state->catalog, e->id, meta.get());
            after_written(state, e->path, meta.get());
            n++;
        }
    }
    orv_log(LOG_NOTICE, "apply info: %d file(s) written", n);
    return n;
}

extern "C" int ui_browser_write_xmp(APP_STATE *state)
{
    if (!ready(state))
        return 0;
    if (!xmp_sidecar_available()) {
        app_state_set_status(state, "this build has no XMP writer: it was made without libxml2");
        return 0;
    }
    int written = 0, refused = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        if (!picked(i))
            continue;
        const char *path = br.items[i].entry.path;
        // For the photograph open in the develop view its metadata is handed over directly, the
        // same preference `read_all` has.
        if (app_state_write_xmp(state, path, develop_shows(path) ? ui_develop_metadata() : nullptr) == 0)
            written++;
        else
            refused++;
    }
    char status[128];
    if (refused)
        snprintf(status, sizeof status, "XMP written beside %d photograph%s, %d left alone: see the log", written,
                 plural(written), refused);
    else
        snprintf(status, sizeof status, "XMP written beside %d photograph%s", written, plural(written));
    app_state_set_status(state, status);
    orv_log(LOG_NOTICE, "write xmp: %d written, %d refused", written, refused);
    return written;
}

// Needs no catalog, unlike the other actions. A non-zero `all` takes every listed item regardless
// of the choice, and the result counts only the items the task accepted.
extern "C" int ui_browser_export_chosen(APP_STATE *state, int task, int all)
{
    if (!state || !br.built)
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return 0;
    int n = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        if (!all && !picked(i))
            continue;
        const CATALOG_ENTRY *e = &br.items[i].entry;
        const char *open = ui_develop_path();
        int rc;
        // The version must match as well as the path, or the open version's edit would be exported
        // for its siblings. This case comes first so that the parameters on screen win over those
        // in the sidecar.
        if (ui_develop_params() && open && open[0] && ui_develop_version() == e->version &&
            strcmp(browser_absolute_file(open), e->path) == 0) {
            rc = task_add_version(task, e->path, ui_develop_params(), e->version);
        } else if (!sidecar_exists(e->path)) {
            edit_params_defaults(edit.get());
            // Automatic lens correction from the settings applies only to version 0 of a
            // photograph without a sidecar; one with a sidecar keeps what it stored.
            if (e->version == 0 && state->settings.lens_auto_new)
                edit->lens_auto = 1;
            rc = task_add_version(task, e->path, edit.get(), e->version);
        } else if (sidecar_read_version(e->path, e->version, edit.get(), nullptr, 0) == SIDECAR_OK) {
            rc = task_add_version(task, e->path, edit.get(), e->version);
        } else if (e->version == 0) {
            // The export reads the sidecar itself and says what is wrong with it.
            rc = task_add(task, e->path, nullptr);
        } else {
            // A version other than 0 that cannot be read is left out and not counted, since
            // queuing the plain file would export a different edit from the one chosen.
            continue;
        }
        n += rc == 0;
    }
    orv_log(LOG_NOTICE, "export: queued %d file(s)", n);
    return n;
}
