/* Edits over many photographs: the settings clipboard, paste, sync and the
   changes of the choice, all through one batch edit that keeps the develop
   view in step and queues automatic corrections. Also the refusal while a
   running task holds a photograph. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "app/batch_text.h"
#include "app/task.h"
#include "app/vrel_jobs_analyse.h"
#include "lens/lens_profile.h"
#include "orv_log.h"
#include "plugin/plugin_host.h"
#include "preset/preset.h"
#include "raw/img_formats.h"
#include "raw/raw_open.h"
#include "sidecar/sidecar.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_tasks.h"

namespace {

// Caps the lists made from the choice, for a paste and for a sync. Items beyond the first 2000 are
// not changed by that call.
constexpr size_t MOST_CHANGED = 2000;
constexpr int ORIGIN_PASTE = 22;

// What the last batch left alone: the status names the first one.
BATCH_FAILURES left_alone;

// Logs the reason and records it in `left_alone`, from which the status text is later made.
void leave_alone(const char *path, const char *why)
{
    orv_log(LOG_ERR, "paste: %s was left alone: %s", path, why);
    batch_failures_add(&left_alone, path, why);
}

bool built(const APP_STATE *state)
{
    return state && br.built;
}

/* One change, with or without the path. */
struct Change {
    UI_BROWSER_EDIT_FN plain = nullptr;
    UI_BROWSER_EDIT_AT_FN at = nullptr;
    void *user = nullptr;
    const EDIT_PARAMS *source = nullptr; /* merged under `mask` when set */
    const EDIT_COPY_MASK *mask = nullptr;
    void run(EDIT_PARAMS *edit, const char *path) const
    {
        if (source)
            edit_params_merge_mask(source, edit, mask, plugin_host_fill_defaults);
        else if (at)
            at(edit, path, user);
        else if (plain)
            plain(edit, user);
    }
};

// Positions in br.items in list order. They hold only as long as the list is not rebuilt, so they
// are used within the same call.
std::vector<uint64_t> chosen_indices()
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < br.count && out.size() < MOST_CHANGED; i++)
        if (br.items[i].chosen)
            out.push_back(i);
    return out;
}

/* Newly asked lens correction on a RAW without a profile takes the one its
   camera and lens resolve to. */
void pick_up_lens(const char *path, const EDIT_PARAMS *before, EDIT_PARAMS *edit)
{
    if (!edit->lens_auto || edit->lens_profile_name[0])
        return;
    // The name is empty at this point. Correction just turned on passes, and so does a change that
    // cleared a name; correction on and unnamed both before and after stops here.
    if (edit->lens_auto == before->lens_auto && strcmp(edit->lens_profile_name, before->lens_profile_name) == 0)
        return;
    if (!img_format_is_raw(img_format_of(path)))
        return;
    RAW_INFO info;
    if (raw_read_info(path, &info) != RAW_OK)
        return;
    EDIT_LENS lens;
    char name[96] = "";
    // When nothing matches, the edit is written with the correction asked for and no profile name.
    if (lens_profile_resolve(info.make, info.model, info.lens, &lens, name, sizeof name, info.focal, info.aperture) ==
        0)
        lens_profile_apply(&lens, name, edit);
}

// The path alone is not enough, because several versions of one file can be listed and the develop
// view shows one of them.
bool shown_in_develop(const char *path, int version)
{
    const char *open = ui_develop_path();
    if (!ui_develop_params() || !open || !open[0] || ui_develop_version() != version)
        return false;
    // The open path may be relative, so it is made absolute before it is compared with the listed
    // one.
    return strcmp(browser_absolute_file(open), path) == 0;
}

// Owns its copy of the edit, because change_each uses a single buffer again for the next item.
struct AutoWork {
    uint64_t index;
    std::unique_ptr<EDIT_PARAMS> edit;
};

// Sends the collected edits off for automatic correction: four or more as a single task, fewer as
// separate jobs.
void submit_autos(std::vector<AutoWork> &work)
{
    int task = -1;
    // Four photographs make a task titled "4 photographs"; three leave `task` at -1 and go to the
    // loop at the end.
    if (work.size() > 3) {
        char title[64];
        snprintf(title, sizeof title, "%zu photographs", work.size());
        task = task_create(TASK_AUTO, title);
    }
    // If the task could not be created the work is not lost: it falls through to the separate
    // jobs, however many there are.
    if (task > 0) {
        for (AutoWork &w : work) {
            const CATALOG_ENTRY *e = &br.items[w.index].entry;
            // A photograph is held only once the task has accepted it, so one that was turned down
            // is not kept from other changes.
            if (task_add_version(task, e->path, w.edit.get(), e->version) == 0)
                task_hold(task, e->path, 0);
        }
        task_start(task);
        orv_gui_mark_dirty(br.ctx);
        return;
    }
    for (AutoWork &w : work) {
        const CATALOG_ENTRY *e = &br.items[w.index].entry;
        // Counts just the jobs that were accepted; work done through a task does not enter this
        // number.
        if (jobs_submit_auto(0, e->path, e->version, w.edit.get()) == 0)
            br.auto_outstanding++;
    }
}

/* Reads, changes and writes back each listed item's edit; how many were
   written. A sidecar that is there but cannot be read is left alone rather
   than rewritten from defaults. */
int change_each(APP_STATE *state, const std::vector<uint64_t> &indices, const Change &change, int origin)
{
    batch_failures_clear(&left_alone);
    // Two buffers serve the whole batch. `edit` is changed and written, while `before` keeps the
    // state it started from.
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS), before(new (std::nothrow) EDIT_PARAMS);
    if (!edit || !before) {
        orv_log(LOG_ERR, "out of memory for the edits to change");
        return 0;
    }
    std::vector<AutoWork> autos;
    int written = 0;
    for (uint64_t index : indices) {
        if (index >= br.count)
            continue;
        const CATALOG_ENTRY *e = &br.items[index].entry;
        // The develop view may hold changes that have not reached the sidecar, so its photograph
        // starts from the view's parameters instead of the file.
        const bool live = shown_in_develop(e->path, e->version);
        if (live) {
            *edit = *ui_develop_params();
        } else {
            int code = sidecar_read_version(e->path, e->version, edit.get(), nullptr, 0);
            // Defaults are used just when no sidecar exists. If the file is there but this version
            // is reported missing, the item is left alone like one that cannot be read.
            if (code == SIDECAR_ENOENT && !sidecar_exists(e->path)) {
                edit_params_defaults(edit.get());
            } else if (code != SIDECAR_OK) {
                leave_alone(e->path, sidecar_strerror(code));
                continue;
            }
        }
        *before = *edit;
        // `before` had to be filled ahead of this call: the lens lookup and the test for automatic
        // corrections both compare against it.
        change.run(edit.get(), e->path);
        pick_up_lens(e->path, before.get(), edit.get());
        int code = sidecar_write_version(e->path, e->version, edit.get());
        // An item that could not be written is neither counted nor shown in the develop view nor
        // queued, so the three agree with what is on disk.
        if (code != SIDECAR_OK) {
            leave_alone(e->path, sidecar_strerror(code));
            continue;
        }
        written++;
        if (live) {
            // The open photograph is handed to the develop view with `origin`, and no automatic
            // job is queued for it here.
            ui_develop_set_params(state, edit.get(), origin);
            continue;
        }
        const int asked = edit->auto_mode;
        // Queued when a mode bit is newly set or the change touched something an asked mode
        // depends on. Going from 1 to 3 leaves 3 & ~1 = 2, so it is queued; going from 3 to 1
        // leaves 0, so only the second test can queue it.
        if (!(asked & ~before->auto_mode) && !(edit_params_auto_touched(before.get(), edit.get()) & asked))
            continue;
        std::unique_ptr<EDIT_PARAMS> copy(new (std::nothrow) EDIT_PARAMS);
        bool kept = false;
        if (copy) {
            *copy = *edit;
            try {
                autos.push_back({index, std::move(copy)});
                kept = true;
            } catch (...) {
                orv_log(LOG_ERR, "out of memory for the autos");
            }
        } else {
            orv_log(LOG_ERR, "out of memory for the auto_params");
        }
        // When memory ran out for the copy or the list, `edit` is still intact, so its job is
        // submitted at once instead of with the others.
        if (!kept && jobs_submit_auto(0, e->path, e->version, edit.get()) == 0)
            br.auto_outstanding++;
    }
    // Waits until the loop is over, because the number collected decides between a task and
    // separate jobs.
    if (!autos.empty())
        submit_autos(autos);
    return written;
}

/* The refused change leaves only the refusal, its status and nothing written. */
int run_batch(APP_STATE *state, const std::vector<uint64_t> &indices, const Change &change, int origin)
{
    batch_failures_clear(&left_alone);
    // One held photograph refuses the whole batch, before the first sidecar is touched.
    if (browser_held_refused(state, "Change cancelled", 32, indices.data(), indices.size()))
        return 0;
    int n = change_each(state, indices, change, origin);
    browser_compose_status(state);
    return n;
}

} // namespace

// Returns 1 after showing a refusal, 0 when the caller may go on. With `indices` it looks at those
// `n` items; with null it ignores `n` and looks at the chosen ones, or at the cursor's item when
// none is chosen.
int browser_held_refused(APP_STATE *state, const char *title, unsigned kinds, const uint64_t *indices, size_t n)
{
    TASK_INFO first, info;
    size_t held = 0;
    auto look = [&](uint64_t i) {
        if (i >= br.count)
            return;
        // The first holder found stays in `first` for the refusal to name; later ones are written
        // to `info` and just counted.
        if (task_holder(br.items[i].entry.path, kinds, held ? &info : &first) > 0)
            held++;
    };
    if (indices) {
        for (size_t k = 0; k < n; k++)
            look(indices[k]);
    } else if (br.chosen_count) {
        for (uint64_t i = 0; i < br.count; i++)
            if (br.items[i].chosen)
                look(i);
    } else if (br.count) {
        look(br.cursor);
    }
    if (!held)
        return 0;
    char what[64];
    snprintf(what, sizeof what, "%zu of these photograph%s", held, held == 1 ? "" : "s");
    ui_tasks_refuse(state, title, &first, what);
    return 1;
}

// Lets other parts of the interface ask before they change the choice: 1 means the refusal has
// been shown and the change must not go on. A browser that is not built holds nothing back.
extern "C" int ui_browser_refuse_moving(APP_STATE *state, const char *title)
{
    if (!built(state))
        return 0;
    return browser_held_refused(state, title, 32, nullptr, 0);
}

// Common end of the two selection edits. It returns how many photographs were written, so 0 can
// also mean a refusal or an empty choice.
static int edit_chosen(APP_STATE *state, const Change &change, int origin)
{
    batch_failures_clear(&left_alone); // an earlier batch's are not this one's
    if (!built(state) || !br.chosen_count)
        return 0;
    return run_batch(state, chosen_indices(), change, origin);
}

// `user` is passed through to `change` untouched, once per photograph. A null `change` returns
// before the failures of the last batch are cleared.
extern "C" int ui_browser_edit_selection(APP_STATE *state, UI_BROWSER_EDIT_FN change, void *user, int origin)
{
    Change c;
    c.plain = change;
    c.user = user;
    return change ? edit_chosen(state, c, origin) : 0;
}

// For a change that depends on the file: `change` is given the path as well as the edit.
extern "C" int ui_browser_edit_selection_at(APP_STATE *state, UI_BROWSER_EDIT_AT_FN change, void *user, int origin)
{
    Change c;
    c.at = change;
    c.user = user;
    return change ? edit_chosen(state, c, origin) : 0;
}

// Describes the latest batch and must be read before another one starts, since that clears the
// list.
extern "C" int ui_browser_left_alone(void)
{
    return left_alone.count;
}

extern "C" int ui_browser_left_alone_text(const char *lead, int done, char *out, size_t size)
{
    return batch_failures_text(&left_alone, lead, done, out, size);
}

// Fills the clipboard from the develop view or from the cursor's photograph and returns 1. On a 0
// return the earlier clipboard is kept, as nothing in it is written until the new settings are at
// hand.
extern "C" int ui_browser_copy_mask(APP_STATE *state, const EDIT_COPY_MASK *mask)
{
    if (!built(state) || !mask || edit_copy_mask_count(mask) == 0)
        return 0;
    if (state->keyboard_owner == 1 && ui_develop_params()) {
        br.clip = *ui_develop_params();
    } else {
        if (!br.count)
            return 0;
        const CATALOG_ENTRY *e = &br.items[br.cursor].entry;
        // The settings are read back from the sidecar below, so unsaved changes in the develop
        // view have to be written first.
        if (shown_in_develop(e->path, e->version))
            ui_develop_save(state);
        std::unique_ptr<EDIT_PARAMS> read(new (std::nothrow) EDIT_PARAMS);
        if (!read)
            return 0;
        int code = sidecar_read_version(e->path, e->version, read.get(), nullptr, 0);
        // Any failed read gives defaults here, unlike in change_each. That is acceptable because
        // the result goes to the clipboard and not back over the sidecar.
        if (code != SIDECAR_OK)
            edit_params_defaults(read.get());
        br.clip = *read;
    }
    br.clip_mask = *mask;
    br.clip_full = 1;
    browser_compose_status(state);
    return 1;
}

extern "C" int ui_browser_copy_groups(APP_STATE *state, int groups)
{
    EDIT_COPY_MASK mask;
    edit_copy_mask_from_groups(&mask, groups);
    return ui_browser_copy_mask(state, &mask);
}

extern "C" int ui_browser_copy_settings(APP_STATE *state)
{
    return ui_browser_copy_groups(state, 1023);
}

extern "C" int ui_browser_has_clipboard(void)
{
    return br.built ? br.clip_full : 0;
}

// Works out the groups from the stored mask and settings; an empty clipboard gives 0.
extern "C" int ui_browser_clipboard_groups(void)
{
    if (!br.built || !br.clip_full)
        return 0;
    return edit_copy_mask_groups(&br.clip_mask, &br.clip, nullptr);
}

/* What a paste lands on: every frame shown, else the chosen ones, else the cursor's. */
static std::vector<uint64_t> paste_list(int all)
{
    std::vector<uint64_t> list;
    if (all) {
        for (uint64_t i = 0; i < br.count && list.size() < MOST_CHANGED; i++)
            list.push_back(i);
    } else if (br.chosen_count) {
        list = chosen_indices();
    } else if (br.count) {
        list.push_back(br.cursor);
    }
    return list;
}

// Carries the scope across the question. The list itself is made again when the answer comes, so
// it follows the choice as it is then.
static int pending_paste_all;

static void say_pasted(APP_STATE *state, int n)
{
    char text[400];
    // Failures come first, so a paste in which every photograph was left alone is not reported as
    // an empty clipboard.
    if (ui_browser_left_alone_text("adjustments pasted onto", n, text, sizeof text))
        app_state_set_status(state, text);
    else if (n <= 0)
        app_state_set_status(state, "nothing copied yet");
    else {
        snprintf(text, sizeof text, "adjustments pasted onto %d file%s", n, n == 1 ? "" : "s");
        app_state_set_status(state, text);
    }
}

static void on_paste_confirmed(APP_STATE *state, void *)
{
    say_pasted(state, ui_browser_paste_settings(state, pending_paste_all));
}

extern "C" void ui_browser_ask_paste(APP_STATE *state, int all)
{
    if (!built(state) || !br.clip_full || edit_copy_mask_count(&br.clip_mask) == 0) {
        app_state_set_status(state, "nothing copied yet");
        return;
    }
    // Only the loupe's photograph has an undo: several at once are asked for.
    const size_t n = paste_list(all).size();
    if (n <= 1) {
        say_pasted(state, ui_browser_paste_settings(state, all));
        return;
    }
    pending_paste_all = all;
    char question[96];
    snprintf(question, sizeof question, "Paste onto %zu photographs?", n);
    ui_confirm_ask(state, question, "The copied adjustments replace theirs. There is no undo across a selection.",
                   "Paste", on_paste_confirmed, nullptr, nullptr, nullptr);
}

// Returns the number of photographs written. An empty clipboard, nothing to paste onto and a held
// photograph all give 0.
extern "C" int ui_browser_paste_settings(APP_STATE *state, int all)
{
    batch_failures_clear(&left_alone);
    if (!built(state) || !br.clip_full || edit_copy_mask_count(&br.clip_mask) == 0)
        return 0;
    std::vector<uint64_t> list = paste_list(all);
    if (list.empty())
        return 0;
    Change c;
    // Points straight at the clipboard without a copy, which must therefore stay unchanged until
    // run_batch returns.
    c.source = &br.clip;
    c.mask = &br.clip_mask;
    int n = run_batch(state, list, c, ORIGIN_PASTE);
    orv_log(LOG_NOTICE, "pasted %d setting(s) onto %d file(s)", edit_copy_mask_count(&br.clip_mask), n);
    return n;
}

// Pastes onto the open photograph through the develop view alone: no sidecar is written here and
// the choice is not looked at.
extern "C" int ui_browser_paste_to_loupe(APP_STATE *state)
{
    if (!built(state) || !br.clip_full || edit_copy_mask_count(&br.clip_mask) == 0 || !ui_develop_params())
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return 0;
    *edit = *ui_develop_params();
    // Merged into a copy, so the view's own parameters change through ui_develop_set_params and
    // not behind its back.
    edit_params_merge_mask(&br.clip, edit.get(), &br.clip_mask, plugin_host_fill_defaults);
    ui_develop_set_params(state, edit.get(), ORIGIN_PASTE);
    ui_adjust_sync(state);
    return 1;
}

// Spreads one photograph's settings over the rest of the choice. `path` and `version` name the
// photograph they come from, which is left out.
extern "C" int ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                               const EDIT_COPY_MASK *mask)
{
    if (!built(state) || !source || !mask || edit_copy_mask_count(mask) == 0 || !br.chosen_count)
        return 0;
    // Without a path `self` is empty and equals no listed path, so nothing is left out.
    std::string self = path && path[0] ? browser_absolute_file(path) : "";
    std::vector<uint64_t> list;
    for (uint64_t i = 0; i < br.count && list.size() < MOST_CHANGED; i++) {
        const CATALOG_ENTRY *e = &br.items[i].entry;
        // Version and path must both match to be skipped: with version 1 of a file as the source,
        // a chosen version 2 of that file still receives the settings.
        if (br.items[i].chosen && !(e->version == version && self == e->path))
            list.push_back(i);
    }
    // Reached when the source is the one photograph chosen.
    if (list.empty())
        return 0;
    Change c;
    c.source = source;
    c.mask = mask;
    int n = run_batch(state, list, c, ORIGIN_PASTE);
    orv_log(LOG_NOTICE, "synced %d setting(s) onto %d file(s)", edit_copy_mask_count(mask), n);
    return n;
}

// Applies a preset to the whole list, without the limit of MOST_CHANGED. It writes the sidecars
// itself instead of using change_each, so no lens is looked up, no automatic correction is queued
// and `left_alone` is not touched.
extern "C" int ui_browser_apply_to_visible(APP_STATE *state, const EDIT_PARAMS *preset)
{
    if (!built(state) || !preset)
        return 0;
    std::vector<uint64_t> every;
    for (uint64_t i = 0; i < br.count; i++)
        every.push_back(i);
    // A single held photograph anywhere in the list stops the look from being applied to the
    // others too.
    if (browser_held_refused(state, "Look not applied", 32, every.data(), every.size()))
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return 0;
    int n = 0;
    for (uint64_t i : every) {
        const CATALOG_ENTRY *e = &br.items[i].entry;
        int code = sidecar_read_version(e->path, e->version, edit.get(), nullptr, 0);
        if (code == SIDECAR_ENOENT && !sidecar_exists(e->path))
            edit_params_defaults(edit.get());
        else if (code != SIDECAR_OK)
            continue;
        preset_apply(preset, edit.get());
        if (sidecar_write_version(e->path, e->version, edit.get()) == SIDECAR_OK)
            n++;
    }
    orv_log(LOG_NOTICE, "applied a look to %d file(s)", n);
    return n;
}
