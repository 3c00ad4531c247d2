/* The Timelapse window's Create, the start of its task, and the report of
   the finished video. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "app/batch_text.h"
#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "platform/vrel_platform.h"
#include "export/export_settings.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_confirm.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_timelapse_private.h"

namespace {

const char *const NO_ROOM = "There is no room for another task; wait for one to end.";

void say(APP_STATE *state, const char *text)
{
    orv_gui_label_set_text(state->gui, TL.message, text);
    orv_gui_mark_dirty(state->gui);
}

// Answers a pointer into `path` itself, so the result lives no longer than that string: "/a/b.mp4"
// gives "b.mp4", and a path without a slash comes back whole.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* A task that will not run: stopped, its batch closed, forgotten. */
void drop_task(int task)
{
    task_stop(task);
    jobs_export_close(task);
    task_forget_finished();
}

// Runs straight from Create or later from the Replace answer, and in both cases TL.output has been
// built already. Once a task has been asked for, a refusal leaves the window open with a message,
// so the user can press Create again.
void start(APP_STATE *state, int replace)
{
    TIMELAPSE_SETTINGS fields;
    tl_read_fields(state, &fields);
    const char *encoder = tl_encoder(&fields);
    const size_t n = TL.paths.size();
    if (!encoder || n == 0)
        return;
    // The resolved width and height go into `handed` alone, for the job. `fields` keeps the size
    // choice as it stands in the window, and that is what the settings remember for the next
    // video.
    TIMELAPSE_SETTINGS handed = fields;
    timelapse_size_resolve(&fields, TL.widths.data(), TL.heights.data(), n, &handed.width, &handed.height);
    state->settings.timelapse = fields;
    // A failed save is only logged: the video does not depend on it.
    if (app_settings_save(&state->settings) != 0)
        orv_log(LOG_ERR, "timelapse: the settings could not be saved");

    EXPORT_SETTINGS exp;
    export_settings_defaults(&exp);
    exp.demosaic = state->settings.demosaic_export;
    const int task = task_create(TASK_TIMELAPSE, base_name(TL.output));
    if (task < 0) {
        say(state, NO_ROOM);
        return;
    }
    // When this fails there is no batch to close, so the task is stopped and forgotten here and
    // not through drop_task.
    if (jobs_export_open(task, &exp, task_cancel_flag(task)) != 0) {
        task_stop(task);
        task_forget_finished();
        say(state, NO_ROOM);
        return;
    }
    jobs_export_set_progress(task, task_progress_slot(task));
    // The pointers borrow the strings in TL.paths, so that list must stay unchanged while they are
    // in use.
    std::vector<char *> paths;
    for (std::string &p : TL.paths)
        paths.push_back(p.data());
    // The three steps run in this order and stop at the first failure. By now the task has an open
    // batch, so one failing step is enough for drop_task to undo both.
    if (jobs_timelapse_prepare(task, paths.data(), TL.times.data(), n, &handed, state->settings.ffmpeg, encoder) != 0 ||
        jobs_timelapse_set_replace(task, replace) != 0 || task_add(task, TL.output, nullptr) != 0) {
        drop_task(task);
        say(state, "The timelapse could not be started.");
        return;
    }
    // The photographs and the output are held before task_start, so the holds stand when the work
    // begins.
    for (const std::string &p : TL.paths)
        task_hold(task, p.c_str(), 0);
    task_hold(task, TL.output, 1);
    task_start(task);
    app_state_set_status(state, "making the timelapse in the background...");
    // Closing comes last because it lets go of the photographs, which the loops above still read
    // from TL.
    ui_timelapse_close(state);
}

// The answer arrives after tl_create_pressed has returned, and the window may have been closed by
// then, its photographs gone. TL.output still holds the path the question was about.
void replace_confirmed(APP_STATE *state, void *)
{
    if (ui_timelapse_is_open(state))
        start(state, 1);
}

} // namespace

void tl_create_pressed(int, void *data)
{
    APP_STATE *state = static_cast<APP_STATE *>(data);
    if (!ui_timelapse_is_open(state))
        return;
    const char *program = orv_gui_textarea_get_text(state->gui, TL.ffmpeg);
    // Stored before the codec check, because tl_fill_codecs works from this setting and start
    // hands it to the job.
    snprintf(state->settings.ffmpeg, sizeof state->settings.ffmpeg, "%s", program ? program : "");
    const char *wanted = state->settings.ffmpeg[0] ? state->settings.ffmpeg : "ffmpeg";
    TIMELAPSE_SETTINGS fields;
    // The encoder listing belongs to one program. If the entry now names another, the combo is
    // filled again before the codec is judged; an empty entry counts as plain "ffmpeg".
    if (strcmp(wanted, TL.listing_path) != 0) {
        tl_read_fields(state, &fields);
        TL.syncing = 1;
        tl_fill_codecs(state, fields.codec);
        TL.syncing = 0;
        tl_refresh(state);
    }
    // Read again, since filling the combo may have changed which codec is selected.
    tl_read_fields(state, &fields);
    if (!tl_encoder(&fields)) {
        say(state, TL.listing ? "This ffmpeg cannot write that codec."
                              : "ffmpeg was not found: install it, or say where it is.");
        return;
    }
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", fields.folder);
    // An empty folder entry means the pictures directory. If that lookup fails, the buffer is
    // emptied so that the next test refuses it.
    if (!folder[0] && vrel_platform_pictures_dir(folder, sizeof folder) != 0)
        folder[0] = '\0';
    if (!folder[0]) {
        say(state, "Choose the folder the video goes in.");
        return;
    }
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        say(state, "That folder does not exist.");
        return;
    }
    // The cuts keep the path within its 1296 bytes: 1023 for the folder, 255 for the name, the
    // slash and the dot make 1280, which leaves 15 for the extension and one for the terminator.
    snprintf(TL.output, sizeof TL.output, "%.*s%c%.*s.%s", orv_str_utf8_cut(folder, 1023), folder, '/',
             orv_str_utf8_cut(fields.name, 255), fields.name, timelapse_codec_extension(fields.codec));
    // lstat also finds a symbolic link whose target is gone; stat would report that name as free.
    if (lstat(TL.output, &st) == 0) {
        char title[160];
        snprintf(title, sizeof title, "Replace %.*s?", orv_str_utf8_cut(base_name(TL.output), 100),
                 base_name(TL.output));
        // Nothing has started yet: only replace_confirmed goes on from here, with replace set to
        // 1.
        ui_confirm_ask(state, title, "A video of that name is already in the folder.", "Replace", replace_confirmed,
                       nullptr, nullptr, nullptr);
        return;
    }
    start(state, 0);
}

/* A video with black frames in it names the first photograph that gave one. */
static void say_black_frames(APP_STATE *state, const JOB_RESULT *result)
{
    // `substituted` counts black frames and previews together: 5 substituted with 2 black leaves 3
    // previews.
    const int black = result->timelapse_black, previews = result->substituted - black;
    char lead[1000], status[1400], text[600];
    snprintf(lead, sizeof lead, "timelapse written to %.*s; photographs shown", orv_str_utf8_cut(result->text, 900),
             result->text);
    const char *name = base_name(result->timelapse_black_path);
    const char *why = "it has neither a picture nor a preview, so its frame is black";
    batch_text_failed(status, sizeof status, lead, result->timelapse_stills - black, result->timelapse_stills, name,
                      why);
    batch_text_failed(text, sizeof text, "Photographs shown:", result->timelapse_stills - black,
                      result->timelapse_stills, name, why);
    if (previews > 0) {
        char more[96];
        snprintf(more, sizeof more, ". %d more came from their previews.", previews);
        // Appends at the terminator with the room that is left, so a full buffer simply takes no
        // more.
        snprintf(status + strlen(status), sizeof status - strlen(status), "%s", more);
        snprintf(text + strlen(text), sizeof text - strlen(text), "%s", more);
    }
    ui_confirm_notify(state, "The timelapse is written, with black frames in it", text);
    app_state_set_status(state, status);
}

extern "C" int ui_timelapse_done(APP_STATE *state, JOB_RESULT *result)
{
    if (!state || !result || result->kind != JOB_TIMELAPSE)
        return 0;
    char status[1400], text[600];
    const char *detail = result->timelapse_message;
    const int code = result->timelapse_code;
    // The order of the branches matters: a result with black frames also has substitutes, so it
    // must be caught before the branch that speaks of previews alone.
    if (result->ok && result->substituted == 0) {
        snprintf(status, sizeof status, "timelapse written to %.*s", orv_str_utf8_cut(result->text, 900), result->text);
    } else if (result->ok && result->timelapse_black > 0) {
        say_black_frames(state, result);
        return 1;
    } else if (result->ok) {
        snprintf(status, sizeof status,
                 "timelapse written to %.*s; %d photograph(s) could not be rendered and came from their previews "
                 "(see the log)",
                 orv_str_utf8_cut(result->text, 900), result->text, result->substituted);
        snprintf(text, sizeof text, "%d photograph(s) could not be rendered and came from their previews.",
                 result->substituted);
        ui_confirm_notify(state, "The timelapse is written, with previews in it", text);
    } else if (code == TIMELAPSE_STOPPED) {
        // A stop gets a status line but no dialog, unlike the failures below.
        snprintf(status, sizeof status, "the timelapse was stopped");
    } else {
        const char *error = timelapse_strerror(code);
        const char *colon = detail[0] ? ": " : "";
        snprintf(status, sizeof status, "the timelapse could not be written: %s%s%.*s", error, colon,
                 orv_str_utf8_cut(detail, 300), detail);
        snprintf(text, sizeof text, "%s%s%.*s", error, colon, orv_str_utf8_cut(detail, 180), detail);
        ui_confirm_notify(state, "No timelapse was written", text);
    }
    app_state_set_status(state, status);
    return 1;
}
