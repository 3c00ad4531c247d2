/* What the browser does to the picked photographs' files on the GUI thread:
   deleting them (to the trash or for good, or one virtual copy) and making
   a virtual copy. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/batch_text.h"
#include "platform/vrel_platform.h"
#include "meta/xmp_sidecar.h"
#include "orv_log.h"
#include "orv_str.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"

namespace {

// What the last delete could not remove: the status names the first one.
BATCH_FAILURES not_deleted;

// The log gets the path and reason at once; the list is kept for the status after the whole
// delete.
void keep_unremoved(const char *path, const char *why)
{
    orv_log(LOG_ERR, "delete: %s could not be removed: %s", path, why);
    batch_failures_add(&not_deleted, path, why);
}

bool ready(const APP_STATE *state)
{
    return state && br.built && state->catalog;
}

/* A picked item goes, and so does every copy of a picked file. */
std::vector<char> going()
{
    std::vector<char> out(br.count, 0);
    std::vector<std::string> files;
    // Two passes are needed: a copy may be listed before its file, so the picked files must be
    // known before copies are matched to them.
    for (uint64_t i = 0; i < br.count; i++) {
        bool picked = br.chosen_count ? br.items[i].chosen != 0 : i == br.cursor;
        if (picked) {
            out[i] = 1;
            // Version 0 is the photograph itself and anything above is a virtual copy. Picking a
            // copy does not take its file or its sister copies.
            if (br.items[i].entry.version == 0)
                files.push_back(br.items[i].entry.path);
        }
    }
    for (uint64_t i = 0; i < br.count; i++)
        for (const std::string &f : files)
            if (br.items[i].entry.version > 0 && f == br.items[i].entry.path)
                out[i] = 1;
    return out;
}

bool picked(uint64_t i)
{
    return br.chosen_count ? br.items[i].chosen != 0 : i == br.cursor;
}

bool file_picked(const char *path)
{
    for (uint64_t i = 0; i < br.count; i++)
        if (br.items[i].entry.version == 0 && picked(i) && strcmp(br.items[i].entry.path, path) == 0)
            return true;
    return false;
}

/* Trash or remove for good; the new place in `where` when the trash gave one. */
bool discard(APP_STATE *state, const char *path, char *where, size_t size)
{
    where[0] = '\0';
    if (state->settings.delete_permanently)
        return vrel_platform_remove(path) == 0;
    return vrel_platform_trash(path, where, size) == 0;
}

// A missing file is no failure. lstat looks at the link itself, so a link whose target is gone is
// still removed. A failure goes to the log and does not count against the photograph.
void discard_beside(APP_STATE *state, const char *path)
{
    char where[BROWSER_PATH_SIZE];
    struct stat st;
    if (lstat(path, &st) == 0 && !discard(state, path, where, sizeof where))
        orv_log(LOG_ERR, "delete: %s could not be removed", path);
}

// The develop path is made absolute before it is compared with `path`. With `any_version` the open
// version does not matter, as when the whole file goes.
bool develop_shows(const char *path, int version, bool any_version)
{
    const char *open = ui_develop_path();
    if (!open || !open[0] || strcmp(browser_absolute_file(open), path) != 0)
        return false;
    return any_version || ui_develop_version() == version;
}

void on_delete_confirmed(APP_STATE *state, void *)
{
    int n = 0;
    // The grid may have changed while the question was open, so the conditions are checked again
    // before anything is removed.
    if (ready(state) && br.count && !browser_held_refused(state, "Delete cancelled", 8183, nullptr, 0))
        n = ui_browser_delete_chosen(state);
    char text[400];
    if (batch_failures_text(&not_deleted, "deleted", n, text, sizeof text))
        app_state_set_status(state, text);
    else
        browser_say_count(state, n, "", " deleted", "nothing was deleted");
    orv_gui_mark_dirty(br.ctx);
}

} // namespace

void browser_say_count(APP_STATE *state, int n, const char *before, const char *after, const char *none)
{
    // Texts are cut at whole UTF-8 characters, as a plain byte limit could split one. With after "
    // deleted", 1 gives "1 photograph deleted" and 3 gives "3 photographs deleted".
    char text[160];
    if (n > 0)
        snprintf(text, sizeof text, "%.*s%d photograph%s%.*s", orv_str_utf8_cut(before, 60), before, n,
                 n == 1 ? "" : "s", orv_str_utf8_cut(after, 60), after);
    else
        snprintf(text, sizeof text, "%.*s", orv_str_utf8_cut(none, 150), none);
    app_state_set_status(state, text);
}

extern "C" void ui_browser_ask_delete(APP_STATE *state)
{
    if (!ready(state))
        return;
    if (!br.count) {
        app_state_set_status(state, "there is nothing here to delete");
        return;
    }
    char title[160], text[400];
    const char *words = "The file goes", *whose = "its";
    if (br.chosen_count > 1) {
        snprintf(title, sizeof title, "Delete %zu photographs?", (size_t)br.chosen_count);
        words = "The files go";
        whose = "their";
    } else {
        // A single chosen item need not be the cursor's, so the question names the chosen one.
        uint64_t at = br.cursor;
        for (uint64_t i = 0; br.chosen_count && i < br.count; i++)
            if (br.items[i].chosen)
                at = i;
        const CATALOG_ENTRY *e = &br.items[at].entry;
        const char *base = vrel_platform_basename(e->path);
        if (e->version > 0) {
            snprintf(title, sizeof title, "Remove copy %d of %.*s?", e->version, orv_str_utf8_cut(base, 100), base);
            ui_confirm_ask(state, title,
                           "Only this version of the edit goes. The photograph and its other versions stay.", "Remove",
                           on_delete_confirmed, nullptr, nullptr, nullptr);
            return;
        }
        if (!base[0])
            base = "this photograph";
        snprintf(title, sizeof title, "Delete %.*s?", orv_str_utf8_cut(base, 100), base);
    }
    const char *folder = br.folder[0] ? vrel_platform_basename(br.folder) : "";
    if (!folder[0])
        folder = "this folder";
    snprintf(text, sizeof text, "From %.*s. %s %s, with %s edits.", orv_str_utf8_cut(folder, 120), folder, words,
             state->settings.delete_permanently ? "for good" : "to the trash", whose);
    ui_confirm_ask(state, title, text, "Delete", on_delete_confirmed, nullptr, nullptr, nullptr);
}

extern "C" int ui_browser_delete_chosen(APP_STATE *state)
{
    // Failures of an earlier delete would otherwise turn up in this one's status.
    batch_failures_clear(&not_deleted);
    if (!ready(state) || !br.count || browser_held_refused(state, "Delete cancelled", 8183, nullptr, 0))
        return 0;
    const bool had_choice = br.chosen_count > 0;
    // Worked out before anything is removed: the cursor's next place and the closing of the
    // develop view both depend on it.
    std::vector<char> goes = going();

    // Where the cursor goes: after the last item that goes, else before it.
    int64_t last = -1;
    for (uint64_t i = 0; i < br.count; i++)
        if (goes[i])
            last = (int64_t)i;
    // With six items and 1 and 4 going, `last` is 4 and the cursor goes to 5. If 4 and 5 go,
    // nothing follows, so the second loop walks back to 3. When everything goes, `next` stays -1.
    int64_t next = last < 0 ? (int64_t)br.cursor : -1;
    for (int64_t i = last + 1; last >= 0 && i < (int64_t)br.count && next < 0; i++)
        if (!goes[i])
            next = i;
    for (int64_t i = last - 1; last >= 0 && i >= 0 && next < 0; i--)
        if (!goes[i])
            next = i;
    // Path and version are kept instead of the index, which means nothing once the rescan has
    // rebuilt the items.
    std::string next_path;
    int next_version = 0;
    if (next >= 0) {
        next_path = br.items[next].entry.path;
        next_version = br.items[next].entry.version;
    }

    // The develop view saves now, while the files are still there: once they
    // went, nothing may be written beside them.
    for (uint64_t i = 0; i < br.count; i++)
        if (goes[i] &&
            develop_shows(br.items[i].entry.path, br.items[i].entry.version, br.items[i].entry.version == 0)) {
            ui_develop_close(state);
            break;
        }

    int n = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        if (!picked(i))
            continue;
        const CATALOG_ENTRY *e = &br.items[i].entry;
        if (e->version > 0) {
            // The copy goes with its picked file further down, so it is neither removed nor
            // counted on its own.
            if (file_picked(e->path))
                continue;
            const int code = sidecar_remove_copy(e->path, e->version);
            // If the sidecar is gone, so is the copy it held; the catalog row is then removed and
            // the copy counts as deleted.
            if (code != SIDECAR_OK && sidecar_exists(e->path)) {
                keep_unremoved(e->path, sidecar_strerror(code));
                continue;
            }
            catalog_remove_copy(state->catalog, e->id);
            n++;
            continue;
        }
        char where[BROWSER_PATH_SIZE];
        // Cleared so that the reason given below comes from this attempt and not from an earlier
        // call.
        errno = 0;
        if (!e->path[0] || !discard(state, e->path, where, sizeof where)) {
            // Saved at once, because later calls may overwrite errno.
            const int err = errno;
            char why[160];
            snprintf(why, sizeof why, "it could not %s%s%s", state->settings.delete_permanently ? "be removed"
                                                                                                : "go to the trash",
                     err ? ": " : "", err ? strerror(err) : "");
            keep_unremoved(e->path, why);
            continue;
        }
        n++;
        // The catalog row and the sidecars go after the file itself. A file that could not be
        // removed has already left through `continue` and keeps its row and edits.
        int64_t file = 0;
        if (catalog_file_id(state->catalog, e->path, &file) == CATALOG_OK)
            catalog_remove_file(state->catalog, file);
        if (where[0])
            orv_log(LOG_NOTICE, "delete: %s moved to %s", e->path, where);
        char beside[BROWSER_PATH_SIZE];
        if (sidecar_path(e->path, beside, sizeof beside) == 0)
            discard_beside(state, beside);
        if (xmp_sidecar_path(e->path, beside, sizeof beside) == 0)
            discard_beside(state, beside);
    }
    // Nothing removed means nothing to rescan, and the grid stays as it is.
    if (n > 0 && br.folder[0])
        browser_rescan_in_place(state, next_path.empty() ? nullptr : next_path.c_str(), next_version, had_choice);
    orv_log(LOG_NOTICE, "delete: %d file(s) removed", n);
    return n;
}

extern "C" int ui_browser_duplicate(APP_STATE *state)
{
    if (!ready(state) || !br.count)
        return -1;
    // A copy of the entry, because its path and name are still needed for the status after the
    // refresh has replaced the items.
    CATALOG_ENTRY e = br.items[br.cursor].entry;
    // Open edits are written to the sidecar first, so the new version is made from their current
    // state.
    if (develop_shows(e.path, 0, true))
        ui_develop_save(state);
    int version = sidecar_add_copy(e.path, e.version, nullptr);
    const char *base = vrel_platform_basename(e.path);
    char text[192];
    if (version <= 0) {
        // Both causes give a version of 0 or less; counting the copies tells a full sidecar from
        // one that could not be written.
        int ids[SIDECAR_MAX_COPIES];
        if (sidecar_copies(e.path, ids, SIDECAR_MAX_COPIES) >= SIDECAR_MAX_COPIES)
            snprintf(text, sizeof text, "%.*s has as many virtual copies as it can hold (%d)",
                     orv_str_utf8_cut(base, 100), base, SIDECAR_MAX_COPIES);
        else
            snprintf(text, sizeof text, "no virtual copy of %.*s was made: its sidecar could not be written",
                     orv_str_utf8_cut(base, 100), base);
        app_state_set_status(state, text);
        return -1;
    }
    int64_t file = 0, made = 0;
    if (catalog_file_id(state->catalog, e.path, &file) != CATALOG_OK ||
        catalog_put_copy(state->catalog, file, version, &made) != CATALOG_OK) {
        orv_log(LOG_ERR, "duplicate: the catalog has no row for copy %d of %s", version, e.path);
        // The sidecar keeps the copy; the grid shows only what the catalog lists.
        snprintf(text, sizeof text, "virtual copy %d of %.100s is in its sidecar, but the catalog could not list it",
                 version, base ? base : "");
        app_state_set_status(state, text);
        return -1;
    }
    ui_browser_refresh(state);
    // The new copy may be absent from the refreshed grid, for example when a filter leaves it out;
    // the cursor then stays where the refresh put it.
    int64_t at = made ? ui_browser_index_of(made, version) : -1;
    if (at >= 0) {
        br.cursor = br.anchor = (uint64_t)at;
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    }
    browser_set_pending_open();
    snprintf(text, sizeof text, "virtual copy %d of %.*s made", version, orv_str_utf8_cut(base, 100), base);
    app_state_set_status(state, text);
    orv_gui_mark_dirty(br.ctx);
    return version;
}
