/* The Settings window's closing rules, the cache folder and its two
   clean-ups, the choosers with the steps that follow them, the profile
   imports and the camera-profile fetch. */
#include <allegro5/allegro_native_dialog.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/task.h"
#include "camera/camera_icc.h"
#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "cache/thumb_cache.h"
#include "orv_disk_cache.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "raw/raw_dng.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_settings.h"
#include "ui/ui_settings_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_tasks.h"

namespace {

// The extensions are listed in lower and upper case because a file chooser may match patterns
// case-sensitively. The proof and the monitor chooser share this list.
const char *const ICC_PATTERNS = "*.icc;*.icm;*.ICC;*.ICM";
// The longest path, in bytes and without the closing zero, that fits() lets into a text field:
// 1023 bytes pass and 1024 are refused.
const size_t FIELD_MAX = 1023;

// Zero takes the plural too, so the notes read "0 files", "1 file", "2 files".
const char *plural(int n)
{
    return n == 1 ? "" : "s";
}

// A null text from the widget becomes an empty string, so callers can hand the result straight to
// strcmp, strlen or strtol.
const char *field(APP_STATE *state, int id)
{
    const char *text = orv_gui_textarea_get_text(state->gui, id);
    return text ? text : "";
}

void set_field_int(APP_STATE *state, int id, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    orv_gui_textarea_set_text(state->gui, id, text);
}

// A field that does not start with a number leaves the value as it was.
void read_int(APP_STATE *state, int id, int32_t *value)
{
    // strtol stops at the first character that is not part of the number, so "12abc" gives 12. A
    // number too large for a long comes back as the nearest long, and the last line then limits it
    // to the int range. The limits of each setting are applied later, by app_settings_clamp.
    const char *text = field(state, id);
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    // With no digits read, strtol leaves end at the start of the text. This separates an empty or
    // wordy field from a typed 0, which is a real value.
    if (end == text)
        return;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int32_t)v;
}

// Spaces at both ends removed, into a setting of `size` bytes.
void take_trimmed(const char *text, char *out, size_t size)
{
    // The casts to unsigned char are needed because isspace is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    while (isspace((unsigned char)*text))
        text++;
    // The length is taken after the leading spaces are skipped. A text of spaces alone ends here
    // with n = 0 and is stored as an empty setting.
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1]))
        n--;
    // Longer text is cut to leave a byte for the closing zero, so size must be at least 1.
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Reads one slider step. With a default of 0.1, typing 0.1004 differs by 0.0004 and stores 0, the
// mark for "use the default", while 0.102 differs by 0.002 and is stored as typed.
void read_step(APP_STATE *state, int unit)
{
    const char *text = field(state, settings_ids()->step[unit]);
    char *end = nullptr;
    const double v = strtod(text, &end);
    // strtod also accepts "inf" and "nan", so the finite check keeps those out of the settings. As
    // with a field that holds no number, the earlier step stays.
    if (end == text || !isfinite(v))
        return;
    // The default typed back, to three decimals, means "the default", so a later change of the default follows.
    state->settings.slider_steps[unit] = fabs(v - ui_adjust_unit_default_step(unit)) <= 0.0005 ? 0 : v;
}

// Writes the numeric settings back into their fields. on_settings_close calls it after clamping,
// so a value that was out of range is replaced on screen by the one really kept.
void show_fields(APP_STATE *state)
{
    const SETTINGS_IDS *S = settings_ids();
    const APP_SETTINGS *st = &state->settings;
    set_field_int(state, S->threads, st->threads);
    set_field_int(state, S->io_threads, st->io_threads);
    set_field_int(state, S->max_mb, st->max_mb);
    set_field_int(state, S->max_days, st->max_days);
    set_field_int(state, S->preview_edge, st->preview_edge);
    set_field_int(state, S->develop_keep, st->develop_keep);
    char text[64];
    for (int u = 0; u < APP_SETTINGS_UNITS; u++) {
        settings_step_text(settings_step_of(st, u), text, sizeof text);
        orv_gui_textarea_set_text(state->gui, S->step[u], text);
    }
}

/* The end of a long path, from a whole character, after "...". */
void path_tail(const char *path, size_t room, char *out, size_t size)
{
    // Lengths are counted in bytes, and the three dots come on top of room: with room 32, a
    // 40-byte path is shown from byte 8, as up to 35 bytes plus the closing zero.
    const size_t n = strlen(path);
    if (n <= room) {
        snprintf(out, size, "%s", path);
        return;
    }
    const char *tail = path + n - room;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward to the next
    // first byte. The closing zero does not match the mask, so the loop cannot pass the end.
    while ((*tail & 0xC0) == 0x80)
        tail++;
    snprintf(out, size, "...%s", tail);
}

// Takes the monitor profile from the widgets, not from arguments, so callers must set the mode box
// and the path field first. It runs when a choice is made and again when the window closes.
void apply_display(APP_STATE *state)
{
    const SETTINGS_IDS *S = settings_ids();
    int mode = orv_gui_combobox_get_selected(state->gui, S->display_mode);
    if (mode < 0 || mode > 2)
        mode = 0;
    const char *path = field(state, S->display_profile);
    APP_SETTINGS *st = &state->settings;
    // When neither the mode nor the path has changed, nothing is saved and the develop side is not
    // told. Without this, each closing of the window would set the display profile again.
    if (mode == st->display_profile_mode && strcmp(path, st->display_profile) == 0)
        return;
    st->display_profile_mode = mode;
    snprintf(st->display_profile, sizeof st->display_profile, "%s", path);
    shell_save_settings(state);
    ui_develop_set_display_profile(state);
}

// Returns what choose_paths returns and drops the count. No size is passed for out, so the buffer
// must hold whatever choose_paths writes; both callers give it 4096 bytes.
int choose(APP_STATE *state, const char *title, const char *patterns, int mode, char *out)
{
    size_t count = 0;
    return choose_paths(state, title, patterns, mode, out, &count);
}

// A chosen path the window's fields can hold; else the note says so.
bool fits(APP_STATE *state, const char *path, const char *too_long)
{
    // The check comes before the path reaches a field, because a shortened path would name a
    // different file or folder.
    if (strlen(path) <= FIELD_MAX)
        return true;
    settings_note(state, too_long);
    return false;
}

// A chooser, then the step that takes its path.
void browse(void *user, const char *title, const char *patterns, int mode, void (*then)(APP_STATE *, const char *))
{
    // user is the state pointer given to the button callbacks. When the chooser gives no path,
    // then is not called and the settings stay as they are.
    APP_STATE *state = (APP_STATE *)user;
    char path[4096];
    if (state && choose(state, title, patterns, mode, path))
        then(state, path);
}

void choose_import(APP_STATE *state, int which)
{
    // The titles are indexed by which, in the same order as the tables in settings_import_from.
    // There is no range check here: the three import callbacks pass 0, 1 and 2.
    static const char *const titles[] = {"Import camera profiles from", "Import DCP camera profiles from",
                                         "Import camera ICC profiles from"};
    char path[4096];
    if (choose(state, titles[which], nullptr, ALLEGRO_FILECHOOSER_FOLDER, path))
        settings_import_from(state, which, path);
}

// A folder the cache can live in: made when missing, and a file can be made in it.
bool writable_folder(const char *dir)
{
    // The error from create_directories is not looked at; the is_directory test below decides. The
    // error_code overloads are used so that a failure is reported through ec and not thrown.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec))
        return false;
    // mkstemp replaces the six X characters in place with a unique ending, so the name needs a
    // writable string, and the same string then names the file to unlink. Really making a file
    // also catches cases that permission bits do not show, such as a read-only file system.
    std::string probe = std::string(dir) + "/.vrel-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The camera-profile task that still runs or has items out, copied into `info`; 0 for none.
int running_fetch(TASK_INFO *info)
{
    // Looks through every task, not just the one recorded in fetch_task. On a hit, info is left
    // describing that task for the caller; after a return of 0 its contents mean nothing.
    for (int i = 0, n = task_count(); i < n; i++) {
        if (task_info_at(i, info) != 0 || info->kind != TASK_PROFILES)
            continue;
        // A stopped task still counts while items are in flight: stopped with 2 items out returns
        // its id, stopped with 0 out is passed over.
        if (info->state != TASK_FINISHED && !(info->state == TASK_STOPPED && info->in_flight == 0))
            return info->id;
    }
    return 0;
}

} // namespace

/* ---- closing ---- */

extern "C" void on_settings_close(int, void *user)
{
    // Nothing is read until the window has been built, since the widget ids come from that step.
    // The numbers are handled first, then the folder and profiles, then the trimmed text fields.
    APP_STATE *state = (APP_STATE *)user;
    SETTINGS_IDS *S = settings_ids();
    if (!state || !state->gui || !S->built)
        return;
    APP_SETTINGS *st = &state->settings;
    read_int(state, S->threads, &st->threads);
    read_int(state, S->io_threads, &st->io_threads);
    read_int(state, S->max_mb, &st->max_mb);
    read_int(state, S->max_days, &st->max_days);
    read_int(state, S->preview_edge, &st->preview_edge);
    read_int(state, S->develop_keep, &st->develop_keep);
    for (int u = 0; u < APP_SETTINGS_UNITS; u++)
        read_step(state, u);
    // Clamping comes before the fields are shown again, before the save and before
    // ui_adjust_apply_steps, so all of them see the same limited values.
    app_settings_clamp(st);
    show_fields(state);
    // This note is written before the cache folder is applied, so that a note about a move or a
    // refusal comes after it and is the one left to read.
    settings_note(state, shell_save_settings(state) == 0
                             ? "saved. The thread counts take effect next time you start the program"
                             : "the settings could not be saved");
    // A refused folder keeps the window open on its note: closed, it would say nothing.
    const bool refused = settings_apply_cache_dir(state) != 0;
    settings_apply_proof(state);
    apply_display(state);
    take_trimmed(field(state, S->profile_source), st->profile_source, sizeof st->profile_source);
    take_trimmed(field(state, S->dng_converter), st->dng_converter, sizeof st->dng_converter);
    raw_dng_set_converter(st->dng_converter);
    take_trimmed(field(state, S->external_editor), st->external_editor, sizeof st->external_editor);
    // A second save is needed because the profile source, the converter and the editor were read
    // after the first one.
    shell_save_settings(state);
    ui_adjust_apply_steps(state);
    if (!refused)
        orv_gui_close_window(state->gui, S->window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void settings_show_in_force(APP_STATE *state)
{
    const SETTINGS_IDS *S = settings_ids();
    if (!state || !state->gui || !S->built)
        return;
    // Copies settings to widgets, the opposite direction to on_settings_close, and saves nothing.
    const APP_SETTINGS *st = &state->settings;
    show_fields(state);
    const struct {
        int id;
        const char *value;
    } texts[] = {{S->cache_dir, st->cache_folder},         {S->external_editor, st->external_editor},
                 {S->dng_converter, st->dng_converter},   {S->profile_source, st->profile_source},
                 {S->proof_profile, st->proof_profile},   {S->display_profile, st->display_profile}};
    for (const auto &t : texts)
        orv_gui_textarea_set_text(state->gui, t.id, t.value);
    orv_gui_combobox_set_selected(state->gui, S->proof_intent, st->proof_intent == 1);
    orv_gui_checkbox_set_checked(state->gui, S->proof_gamut, st->proof_gamut != 0);
    // A stored mode outside 0 to 2 is shown as 0, the same fallback apply_display uses when
    // reading the box.
    const int mode = st->display_profile_mode;
    orv_gui_combobox_set_selected(state->gui, S->display_mode, mode >= 0 && mode <= 2 ? mode : 0);
}

extern "C" void settings_apply_proof(APP_STATE *state)
{
    const SETTINGS_IDS *S = settings_ids();
    APP_SETTINGS *st = &state->settings;
    // Reads all three proof widgets together, so whichever of them changed, the settings match the
    // window. The develop view is updated only when proofing is already on; otherwise the values
    // are just stored and saved.
    snprintf(st->proof_profile, sizeof st->proof_profile, "%s", field(state, S->proof_profile));
    st->proof_intent = orv_gui_combobox_get_selected(state->gui, S->proof_intent) == 1;
    st->proof_gamut = orv_gui_checkbox_is_checked(state->gui, S->proof_gamut) != 0;
    shell_save_settings(state);
    if (ui_develop_proofing())
        ui_develop_set_proof(state, 1);
}

extern "C" void on_display_chosen(int, int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (state && settings_ids()->built)
        apply_display(state);
}

/* ---- the cache folder ---- */

extern "C" int settings_apply_cache_dir(APP_STATE *state)
{
    SETTINGS_IDS *S = settings_ids();
    APP_SETTINGS *st = &state->settings;
    // Returns 0 when the folder is unchanged or the move worked, and -1 when it was refused, in
    // which case the setting, the cache and the field are all put back.
    const char *wanted = field(state, S->cache_dir);
    if (strcmp(wanted, st->cache_folder) == 0)
        return 0;
    // Two different things are remembered: before is the folder the cache really uses, kept is the
    // setting, which may be empty for the usual folder. The first is needed to offer the old cache
    // for deletion, the second to undo a refused move.
    char before[SETTINGS_OLD_DIR_SIZE], kept[sizeof st->cache_folder];
    snprintf(before, sizeof before, "%s", thumb_cache_dir());
    snprintf(kept, sizeof kept, "%s", st->cache_folder);
    snprintf(st->cache_folder, sizeof st->cache_folder, "%s", wanted);
    // The cache module falls back to the usual folder on its own; that is not a move the user asked for.
    const bool usable = !st->cache_folder[0] || writable_folder(st->cache_folder);
    // The tests run in order: a folder that failed the probe never reaches the cache module. The
    // last one compares the folder in force with the one asked for, which catches a fallback that
    // reported success. An empty setting passes nullptr and skips that comparison.
    if (!usable || thumb_cache_set_dir(st->cache_folder[0] ? st->cache_folder : nullptr) != 0 ||
        (st->cache_folder[0] && strcmp(thumb_cache_dir(), st->cache_folder) != 0)) {
        // The cache stays where it was: the folder the user chose before is theirs, not ours to drop.
        snprintf(st->cache_folder, sizeof st->cache_folder, "%s", kept);
        // The cache was told to move only if the folder passed the probe, so only then must it be
        // sent back.
        if (usable)
            thumb_cache_set_dir(kept[0] ? kept : nullptr);
        // The field shows the folder in force again; the note names the one refused.
        char name[64], text[128];
        // The name is made before the field is overwritten below, because wanted was obtained from
        // that same field. An empty wanted gives an empty name, and the note then says "the usual
        // folder".
        path_tail(wanted, 32, name, sizeof name);
        snprintf(text, sizeof text, "the cache has not moved: cannot write to %s", name[0] ? name : "the usual folder");
        orv_gui_textarea_set_text(state->gui, S->cache_dir, kept);
        settings_note(state, text);
        return -1;
    }
    shell_save_settings(state);
    // The setting can change while the folder stays the same, for example when the usual folder is
    // typed out by name. Offering deletion then would empty the cache in use.
    if (before[0] && strcmp(before, thumb_cache_dir()) != 0) {
        snprintf(S->old_cache_dir, sizeof S->old_cache_dir, "%s", before);
        orv_gui_set_widget_visible(state->gui, S->cache_delete_old, 1);
        settings_note(state, "the cache starts fresh here. The old one is still on disk");
    } else {
        settings_note(state, "the cache is here now");
    }
    return 0;
}

extern "C" void settings_cache_chosen(APP_STATE *state, const char *path)
{
    if (!fits(state, path, "that folder's name is too long"))
        return;
    // The path goes through the field because settings_apply_cache_dir reads it from there, so a
    // chosen folder and a typed one follow the same checks.
    orv_gui_textarea_set_text(state->gui, settings_ids()->cache_dir, path);
    settings_apply_cache_dir(state);
}

extern "C" void on_cache_browse(int, void *user)
{
    browse(user, "Put the cache in", nullptr, ALLEGRO_FILECHOOSER_FOLDER, settings_cache_chosen);
}

extern "C" void on_cache_clear(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    // A negative result from the prune is reported as 0 files.
    int n = thumb_cache_prune(0);
    if (n < 0)
        n = 0;
    char text[96];
    snprintf(text, sizeof text, "cache emptied, %d file%s removed", n, plural(n));
    settings_note(state, text);
}

// Only cache entries go, and the folder only when nothing else is left in it: it is a folder the user chose.
extern "C" void on_cache_delete_old(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    SETTINGS_IDS *S = settings_ids();
    // An empty old_cache_dir means there is nothing to delete. It is filled by a successful move
    // and cleared below, so a second call does nothing.
    if (!state || !S->old_cache_dir[0])
        return;
    ORV_DISK_CACHE *cache = orv_disk_cache_open(S->old_cache_dir);
    if (!cache) {
        settings_note(state, "the old cache folder could not be opened");
        return;
    }
    int n = orv_disk_cache_prune(cache, 0);
    orv_disk_cache_close(&cache);
    if (n < 0)
        n = 0;
    // rmdir removes a directory only when it is empty, which is what protects other files in it. A
    // folder that has already vanished, ENOENT, counts as gone.
    const bool gone = rmdir(S->old_cache_dir) == 0 || errno == ENOENT;
    char text[128];
    if (gone)
        snprintf(text, sizeof text, "the old cache is gone, %d file%s removed", n, plural(n));
    else
        snprintf(text, sizeof text, "%d cache file%s removed; the folder holds other files and was kept", n,
                 plural(n));
    settings_note(state, text);
    // Reached whether or not the folder itself could be removed. When the cache cannot be opened,
    // the early return above keeps the name and the button, so the user can try again.
    S->old_cache_dir[0] = 0;
    orv_gui_set_widget_visible(state->gui, S->cache_delete_old, 0);
}

/* ---- profiles ---- */

extern "C" void settings_proof_chosen(APP_STATE *state, const char *path)
{
    if (!fits(state, path, "that file's name is too long"))
        return;
    orv_gui_textarea_set_text(state->gui, settings_ids()->proof_profile, path);
    settings_apply_proof(state);
}

extern "C" void settings_display_chosen(APP_STATE *state, const char *path)
{
    if (!fits(state, path, "that file's name is too long"))
        return;
    const SETTINGS_IDS *S = settings_ids();
    orv_gui_textarea_set_text(state->gui, S->display_profile, path);
    // Mode 2 goes with a chosen profile file. The box and the path must both be set before
    // apply_display, which reads them together and saves them as a pair.
    orv_gui_combobox_set_selected(state->gui, S->display_mode, 2);
    apply_display(state);
}

extern "C" void on_proof_browse(int, void *user)
{
    browse(user, "Proof against this profile", ICC_PATTERNS, ALLEGRO_FILECHOOSER_FILE_MUST_EXIST,
           settings_proof_chosen);
}

extern "C" void on_display_browse(int, void *user)
{
    browse(user, "The monitor's colour profile", ICC_PATTERNS, ALLEGRO_FILECHOOSER_FILE_MUST_EXIST,
           settings_display_chosen);
}

extern "C" void settings_import_from(APP_STATE *state, int which, const char *folder)
{
    // The three tables share one order: camera profiles, DCP, camera ICC. A new kind needs an
    // entry in each, in the titles of choose_import, and a wider range check below.
    static int (*const imports[])(const char *, int *, int *) = {camera_profile_import, dcp_import,
                                                                 camera_icc_import};
    static const char *const kinds[] = {"camera profile", "DCP profile", "camera ICC profile"};
    static const char *const empty[] = {"no .vrel-camera file in that folder", "no .dcp file in that folder",
                                        "no .icc or .icm file in that folder"};
    if (which < 0 || which > 2)
        return;
    int imported = 0, refused = 0;
    char text[160];
    // A nonzero result means the folder could not be read, and the counts are then ignored.
    // Otherwise they choose the wording: 1 imported and 2 refused with which = 1 gives "1 DCP
    // profile imported, 2 files refused".
    if (imports[which](folder, &imported, &refused) != 0)
        snprintf(text, sizeof text, "that folder could not be read");
    else if (imported == 0 && refused == 0)
        snprintf(text, sizeof text, "%s", empty[which]);
    else if (refused == 0)
        snprintf(text, sizeof text, "%d %s%s imported", imported, kinds[which], plural(imported));
    else
        snprintf(text, sizeof text, "%d %s%s imported, %d file%s refused", imported, kinds[which], plural(imported),
                 refused, plural(refused));
    settings_note(state, text);
}

extern "C" void on_import_profiles(int, void *user)
{
    if (user)
        choose_import((APP_STATE *)user, 0);
}

extern "C" void on_import_dcp(int, void *user)
{
    if (user)
        choose_import((APP_STATE *)user, 1);
}

extern "C" void on_import_icc(int, void *user)
{
    if (user)
        choose_import((APP_STATE *)user, 2);
}

extern "C" void on_fetch_profiles(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !settings_ids()->built)
        return;
    TASK_INFO info;
    // Pressing the button while a fetch is still active goes to ui_tasks_refuse with that task's
    // details, and no second download is started.
    if (running_fetch(&info)) {
        ui_tasks_refuse(state, "Fetch cancelled", &info, "the download folder");
        return;
    }
    APP_SETTINGS *st = &state->settings;
    // The source is read from the field here because the window is still open, and its closing
    // step is what would otherwise store it.
    take_trimmed(field(state, settings_ids()->profile_source), st->profile_source, sizeof st->profile_source);
    shell_save_settings(state);
    const int task = task_create(TASK_PROFILES, st->profile_source);
    // The calls are chained so that each runs only if the one before worked. With no source set,
    // the item is a single space in place of an empty text.
    if (task < 0 || task_add(task, st->profile_source[0] ? st->profile_source : " ", nullptr) != 0 ||
        task_start(task) != 0) {
        // A task that was created but could not be filled or started is stopped and then
        // forgotten, so it does not stay in the list and pass for a running fetch. A negative id
        // means there is nothing to undo.
        if (task >= 0) {
            task_stop(task);
            task_forget_finished();
        }
        settings_note(state, "the fetch could not be started");
        return;
    }
    // Recorded only after a successful start; ui_shell_fetching_profiles asks about this id.
    ui_shell_state()->fetch_task = task;
    settings_note(state, "fetching camera profiles...");
}

extern "C" int ui_shell_fetching_profiles(void)
{
    const int task = ui_shell_state()->fetch_task;
    TASK_INFO info;
    // An id of 0 or less means no fetch was recorded. A task that can no longer be looked up is
    // reported as not running.
    if (task <= 0 || task_info(task, &info) != 0)
        return 0;
    return info.state != TASK_FINISHED && !(info.state == TASK_STOPPED && info.in_flight == 0);
}
