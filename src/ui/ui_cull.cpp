/* The culling window. A pass measures every photograph the grid shows as
   cull jobs; `run` is raised at every start and close, so the results of an
   earlier pass that are still on their way are recognised and ignored. */
#include "ui/ui_cull.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/vrel_jobs_analyse.h"
#include "catalog/catalog.h"
#include "catalog/catalog_query.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_cull_private.h"
#include "ui/ui_tool_window.h"

using namespace cull_window;

namespace {

// Runs the culling window over one global, `cw`, which holds the widget ids and the arrays of the
// pass in hand. ui_cull_start turns the grid's entries into frame records and submits a job for
// each, ui_cull_handle_job files the results by photograph id, and the last result brings on
// finish, which groups the frames and fills the list. The three action buttons work only from then
// on, because they read the marks that grouping leaves in the frames. Names lie in a flat array in
// step with the frames, so one index serves both.
const float WIDTH = 620, MARGIN = 10, ROW = 26;

struct Cull {
    int built = 0;
    int window = -1;
    int summary = -1, list = -1;
    int stack_button = -1, reject_button = -1, select_button = -1, close_button = -1;
    int run = 0;
    // The three arrays belong to one pass and are owned here; drop_pass and ui_cull_release free
    // them. A group's `best` is an index into `frames`, and so into `names` as well.
    CULL_FRAME *frames = nullptr;
    char *names = nullptr; /* NAME bytes per frame */
    CULL_GROUP *groups = nullptr;
    size_t group_count = 0;
    // frame_count is the number of jobs accepted and measured the number of results received,
    // failed ones included; the pass ends when the two meet.
    size_t frame_count = 0, measured = 0;
    bool grouped = false; /* every result came and the frames were grouped */
    Report report;
};

Cull cw;

/* The ending of a count's noun: "1 group", "2 groups". */
const char *plural(size_t n)
{
    return n == 1 ? "" : "s";
}

// Before a successful build the widget ids are -1 or belong to a half-made window, so the handlers
// and entry points ask this before they use one.
bool usable(const APP_STATE *state)
{
    return cw.built && state && state->gui;
}

// Ends the pass and keeps only the window's ids and `run`. Because `run` goes up, a result that
// carries the old number no longer matches in ui_cull_handle_job.
void drop_pass()
{
    cw.run++;
    free(cw.frames);
    free(cw.names);
    free(cw.groups);
    cw.frames = nullptr, cw.names = nullptr, cw.groups = nullptr;
    cw.group_count = cw.frame_count = cw.measured = 0;
    cw.grouped = false;
    cw.report = Report();
}

// The report's answers count only after a grouping that had frames to work on, so a running or
// dropped pass greys all three buttons. Close is left alone.
void sync_buttons(ORV_GUI_CTX *ctx)
{
    const bool done = cw.grouped && cw.frame_count > 0;
    orv_gui_set_widget_enabled(ctx, cw.stack_button, done && cw.report.can_stack);
    orv_gui_set_widget_enabled(ctx, cw.reject_button, done && cw.report.can_reject);
    orv_gui_set_widget_enabled(ctx, cw.select_button, done && cw.report.can_select);
}

void say(ORV_GUI_CTX *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(ORV_GUI_CTX *ctx, const char *format, ...)
{
    // Enough for the short progress lines; vsnprintf cuts a longer one. The summary of a pass can
    // be longer than this, so finish sets the label directly.
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    orv_gui_label_set_text(ctx, cw.summary, text);
    orv_gui_mark_dirty(ctx);
}

/* After the last result: group, list, sum up. */
void finish(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    // On failure `grouped` stays false, so the buttons remain grey and on_button refuses to act.
    // The frames are kept until the next start or close.
    if (cull_group(cw.frames, cw.frame_count, &cw.groups, &cw.group_count) != 0) {
        say(ctx, "Out of memory while grouping.");
        return;
    }
    cw.grouped = true;
    // The last argument is frame_count, the jobs accepted, so a shortfall in the report means a
    // measurement that failed and not a submission that was refused.
    cw.report = report_of(cw.frames, cw.names, cw.frame_count, cw.groups, cw.group_count, cw.frame_count);
    orv_gui_listbox_clear(ctx, cw.list);
    for (const std::string &row : cw.report.rows)
        orv_gui_listbox_add_item(ctx, cw.list, row.c_str());
    orv_gui_label_set_text(ctx, cw.summary, cw.report.summary.c_str());
    sync_buttons(ctx);
    orv_log(LOG_NOTICE, "cull: %zu photographs, %zu groups, %zu soft", cw.report.measured, cw.group_count,
            cw.report.soft);
    orv_gui_mark_dirty(ctx);
}

void stack_groups(APP_STATE *state)
{
    size_t made = 0;
    // The frames carry their group's number, so the members are found by going through the frames
    // once per group. A group of one has nothing to stack and is skipped.
    for (size_t g = 0; g < cw.group_count; g++) {
        if (cw.groups[g].count < 2)
            continue;
        std::vector<int64_t> ids;
        for (size_t i = 0; i < cw.frame_count; i++)
            if (cw.frames[i].group == (int)g)
                ids.push_back(cw.frames[i].id);
        const int64_t top = cw.frames[cw.groups[g].best].id;
        // The comparison adds 1 only when the catalog took the stack, so the status line counts
        // stacks made and not groups tried.
        made += catalog_stack(state->catalog, ids.data(), (int)ids.size(), top) == CATALOG_OK;
    }
    ui_browser_refresh(state);
    char text[160];
    snprintf(text, sizeof text, "%zu stack%s made, each under its sharpest frame; Unstack in the grid menu undoes one",
             made, plural(made));
    app_state_set_status(state, text);
}

void reject_flagged(APP_STATE *state)
{
    // Counts photographs, not reasons: a frame that is both soft and has closed eyes is flagged
    // once and adds 1.
    size_t flagged = 0;
    for (size_t i = 0; i < cw.frame_count; i++)
        if (cw.frames[i].soft || cw.frames[i].closed_eyes)
            flagged += catalog_set_flag(state->catalog, cw.frames[i].id, -1) == CATALOG_OK;
    ui_browser_refresh(state);
    char text[160];
    snprintf(text, sizeof text, "%zu frame%s flagged rejected: the soft ones and those with eyes closed", flagged,
             plural(flagged));
    app_state_set_status(state, text);
}

void select_found(APP_STATE *state)
{
    std::vector<int64_t> ids;
    for (size_t i = 0; i < cw.frame_count; i++) {
        const CULL_FRAME &f = cw.frames[i];
        // The sharpest frame of a group is spared only if it has no fault of its own. A burst of
        // five with nothing soft gives four ids; if the sharpest has closed eyes, it gives all
        // five.
        if ((f.group >= 0 && !f.best) || f.soft || f.closed_eyes)
            ids.push_back(f.id);
    }
    // The browser reports how many it selected, and the message uses that number instead of the
    // size of the list.
    const int chosen = ui_browser_select_ids(state, ids.data(), (int)ids.size());
    char text[160];
    snprintf(text, sizeof text, "%d frame%s selected: the others of each group, the soft ones, closed eyes", chosen,
             plural((size_t)chosen));
    app_state_set_status(state, text);
}

void on_button(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (!usable(state))
        return;
    // Close is handled before the test for a finished grouping, so it also works while photographs
    // are still being measured.
    if (widget == cw.close_button) {
        ui_cull_close(state);
        return;
    }
    // Until the grouping is done, `group` is -1 and the marks are unset, so an action would find
    // nothing to work on. The catalog is needed to stack and to flag.
    if (!cw.grouped || !state->catalog)
        return;
    if (widget == cw.stack_button)
        stack_groups(state);
    else if (widget == cw.reject_button)
        reject_flagged(state);
    else if (widget == cw.select_button)
        select_found(state);
}

void window_closed(int, void *data)
{
    ui_cull_close(static_cast<APP_STATE *>(data));
}

int add_button(APP_STATE *state, const char *caption, const char *tip, float x, float y, float w)
{
    // Positions and widths come in unscaled units and are multiplied here; the caller must not
    // scale them first.
    const float s = ui_tool_scale(state);
    int id = orv_gui_add_button(state->gui, cw.window, caption, ORV_GUI_BUTTON_ROUNDED, on_button, state, x * s,
                                y * s, w * s, ROW * s);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

/* Appends `piece` when the row stays within ROW_MAX characters. */
bool fits(std::string *row, const std::string &piece)
{
    // A row of 500 characters takes a piece of 11 but refuses one of 12, since 512 is over
    // ROW_MAX. A refused piece leaves the row as it was.
    if (row->size() + piece.size() > ROW_MAX)
        return false;
    *row += piece;
    return true;
}

std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *format, ...)
{
    // ROW_MAX characters and the terminator; longer text is cut, so a formatted row starts within
    // the limit that fits keeps to.
    char text[ROW_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

/* ---- What is shown ------------------------------------------------------- */

Report cull_window::report_of(const CULL_FRAME *frames, const char *names, size_t count, const CULL_GROUP *groups,
                              size_t group_count, size_t submitted)
{
    Report r;
    std::vector<const char *> closed;
    for (size_t i = 0; i < count; i++) {
        const CULL_FRAME &f = frames[i];
        r.measured += f.measured != 0;
        r.grouped += f.group >= 0;
        r.soft += f.soft != 0;
        // Counts the frames where eyes could be judged at all. It decides between giving the
        // number of closed eyes and telling the user what has to be fetched first.
        r.eyes += f.measure.eyes_measured != 0;
        if (f.closed_eyes)
            closed.push_back(names + i * NAME);
    }
    r.closed = closed.size();
    for (size_t g = 0; g < group_count; g++) {
        const CULL_GROUP &group = groups[g];
        // The dash stays when the group has no time or the time cannot be converted.
        char when[16] = "-";
        const time_t t = (time_t)group.time;
        struct tm local;
        if (group.time != 0 && localtime_r(&t, &local))
            strftime(when, sizeof when, "%H:%M:%S", &local);
        // `best` times NAME is the byte where the sharpest frame's name starts: frame 3 has its
        // name at byte 192.
        std::string row = formatted("%s of %d, %s, sharpest %s", group.burst ? "Burst" : "Same picture", group.count,
                                    when, names + (size_t)group.best * NAME);
        bool first = true;
        for (size_t i = 0; i < count; i++) {
            if (frames[i].group != (int)g || !frames[i].soft)
                continue;
            // The ratio is shown as a percentage: a ratio of 0.42 after the row's opening words
            // gives "; soft: name (42%)", and later frames follow after a comma.
            const std::string piece = formatted("%s%s (%.0f%%)", first ? "; soft: " : ", ", names + i * NAME,
                                                100.0 * frames[i].ratio);
            // Stops at the first name that does not fit instead of trying shorter ones after it,
            // so the names shown are the first soft frames in order, without gaps.
            if (!fits(&row, piece))
                break;
            first = false;
        }
        r.rows.push_back(row);
    }
    if (group_count == 0)
        r.rows.push_back("No bursts and no picture taken twice.");
    // Six names to a row: eight names make a row with the heading and an indented one with two.
    // With names of at most 63 characters, the longest row is 13 + 6 * 63 + 5 * 2 = 401
    // characters, within ROW_MAX.
    for (size_t i = 0; i < closed.size(); i += 6) {
        std::string row = i == 0 ? "Eyes closed: " : "  ";
        for (size_t k = i; k < closed.size() && k < i + 6; k++)
            row += std::string(k > i ? ", " : "") + closed[k];
        r.rows.push_back(row);
    }
    const std::string eyes =
        r.eyes > 0 ? formatted(" %zu with their eyes closed.", r.closed)
                   : " Closed eyes are looked for once the YuNet face detector and the MediaPipe face landmarks are "
                     "fetched in View > Models.";
    r.summary = formatted("%zu photograph%s measured: %zu group%s (%zu photograph%s), %zu soft next to their group's "
                          "sharpest.%s%s",
                          r.measured, plural(r.measured), group_count, plural(group_count), r.grouped,
                          plural(r.grouped), r.soft, eyes.c_str(),
                          r.measured < submitted ? " Some could not be opened." : "");
    r.can_stack = group_count > 0;
    // A frame that is soft and has closed eyes counts in both numbers, which does no harm here
    // because only zero matters.
    r.can_reject = r.soft + r.closed > 0;
    r.can_select = r.can_stack || r.can_reject;
    return r;
}

/* ---- Entry points -------------------------------------------------------- */

extern "C" int ui_cull_build(APP_STATE *state)
{
    if (cw.built) {
        orv_log(LOG_ERR, "ui_cull_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // In unscaled units the list starts at 10 + 52 + 10 = 72 and the buttons at 72 + 312 + 10 =
    // 394, which makes the window 430 high.
    const float s = ui_tool_scale(state), m = MARGIN, list_y = m + 2 * ROW + m, buttons_y = list_y + 12 * ROW + m;
    // The size goes in unscaled, unlike the widgets below, which are placed with `s` already
    // applied.
    const int window = ui_tool_window_make(state, "Bursts, duplicates and soft frames", WIDTH, buttons_y + ROW + m);
    if (window < 0)
        return -1;
    cw = Cull();
    cw.window = window;
    // Justified labels wrap: the summary's sentences take two rows.
    cw.summary =
        orv_gui_add_label(ctx, window, "", ORV_GUI_ALIGN_JUSTIFY, m * s, m * s, (WIDTH - 2 * m) * s, 2 * ROW * s);
    cw.list = orv_gui_add_listbox(ctx, window, ORV_GUI_SELECT_NONE, nullptr, nullptr, m * s, list_y * s,
                                  (WIDTH - 2 * m) * s, 12 * ROW * s);
    cw.stack_button = add_button(state, "Stack the groups",
                                 "Put each group in a stack under its sharpest frame, folded in the grid. Unstack in "
                                 "the grid menu takes one apart.",
                                 m, buttons_y, 140);
    cw.reject_button = add_button(state, "Reject flagged",
                                  "Flag as rejected the soft frames and those with eyes closed. A soft frame is one "
                                  "far less sharp than the sharpest of its group; a photograph on its own is never "
                                  "called soft.",
                                  2 * m + 140, buttons_y, 140);
    cw.select_button = add_button(state, "Select",
                                  "Select in the grid every frame of a group but its sharpest, the soft ones and "
                                  "those with eyes closed, to look at them or act on them with the usual tools",
                                  3 * m + 280, buttons_y, 84);
    cw.close_button = add_button(state, "Close", nullptr, WIDTH - m - 84, buttons_y, 84);
    // The window stays shut until ui_cull_start opens it. The close callback is set only after
    // this, so this call does not run window_closed.
    orv_gui_close_window(ctx, window);
    if (cw.summary < 0 || cw.list < 0 || cw.stack_button < 0 || cw.reject_button < 0 || cw.select_button < 0 ||
        cw.close_button < 0) {
        // Forgets the ids again; `built` stays 0 and the other entry points keep refusing.
        cw = Cull();
        return -1;
    }
    orv_gui_window_set_close_callback(ctx, window, window_closed, state);
    cw.built = 1;
    sync_buttons(ctx);
    return 0;
}

extern "C" size_t ui_cull_start(APP_STATE *state)
{
    if (!usable(state))
        return 0;
    const uint64_t shown = ui_browser_frame_count();
    // Returns before drop_pass, so the results of an earlier pass stay in place when the grid is
    // empty.
    if (shown == 0) {
        app_state_set_status(state, "there is nothing in the grid to look through");
        return 0;
    }
    drop_pass();
    // Read after drop_pass has raised it: the jobs must carry the new number, or their results
    // would be ignored.
    const int run = cw.run;
    auto *entries = static_cast<CATALOG_ENTRY *>(calloc(shown, sizeof(CATALOG_ENTRY)));
    cw.frames = static_cast<CULL_FRAME *>(calloc(shown, sizeof(CULL_FRAME)));
    cw.names = static_cast<char *>(calloc(shown, NAME));
    if (!entries || !cw.frames || !cw.names) {
        free(entries);
        // Frees whichever of the two arrays was allocated, since free accepts a null pointer.
        drop_pass();
        return 0;
    }
    // The browser takes the room as an int, so the count is capped to what an int can hold.
    const int n = ui_browser_visible_entries(entries, shown > INT32_MAX ? INT32_MAX : (int)shown);
    for (int i = 0; i < n; i++) {
        CULL_FRAME &f = cw.frames[cw.frame_count];
        f = CULL_FRAME();
        f.id = entries[i].id;
        f.time = entries[i].captured;
        f.group = -1;
        const char *slash = strrchr(entries[i].path, '/');
        snprintf(cw.names + cw.frame_count * NAME, NAME, "%s", slash ? slash + 1 : entries[i].path);
        // The record is filled first and counted only when the job is accepted. After a refusal
        // the next entry overwrites the same slot, so the arrays have no holes and frame_count
        // matches the results to expect.
        if (jobs_submit_cull(run, f.id, entries[i].path) == 0)
            cw.frame_count++;
    }
    free(entries);
    ORV_GUI_CTX *ctx = state->gui;
    orv_gui_listbox_clear(ctx, cw.list);
    say(ctx, "Measuring %zu photograph%s...", cw.frame_count, plural(cw.frame_count));
    sync_buttons(ctx);
    ui_tool_window_centre(state, cw.window);
    orv_gui_open_window(ctx, cw.window);
    orv_gui_focus_window(ctx, cw.window);
    return cw.frame_count;
}

extern "C" int ui_cull_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_CULL)
        return 0;
    // Turns away results of another pass, and those that come once the pass is complete. They are
    // still reported as taken, because the kind belongs to this window alone.
    if (!usable(state) || result->task != cw.run || !cw.frames || cw.grouped || cw.measured >= cw.frame_count)
        return 1;
    for (size_t i = 0; i < cw.frame_count; i++) {
        CULL_FRAME &f = cw.frames[i];
        if (f.id != result->file_id)
            continue;
        // A failed measurement counts as a result too; without that, one unreadable photograph
        // would keep the pass from ever finishing.
        f.measured = result->ok != 0;
        f.measure = result->cull;
        cw.measured++;
        // The last result leads to finish instead of a progress line. With 25 photographs the
        // label changes at 10 and 20, then shows the summary.
        if (cw.measured == cw.frame_count)
            finish(state);
        else if (cw.measured % 10 == 0)
            say(state->gui, "Measuring... %zu of %zu", cw.measured, cw.frame_count);
        break;
    }
    return 1;
}

extern "C" void ui_cull_close(APP_STATE *state)
{
    if (!usable(state))
        return;
    // Dropped first, so sync_buttons below sees an empty pass and greys the buttons.
    drop_pass();
    sync_buttons(state->gui);
    if (orv_gui_window_is_open(state->gui, cw.window))
        orv_gui_close_window(state->gui, cw.window);
    orv_gui_mark_dirty(state->gui);
}

// Needs no APP_STATE and touches no widget, so it does not depend on the GUI. Pointers and counts
// are cleared, and a result that comes later finds no frames and is ignored.
extern "C" void ui_cull_release(void)
{
    free(cw.frames);
    free(cw.names);
    free(cw.groups);
    cw.frames = nullptr, cw.names = nullptr, cw.groups = nullptr;
    cw.group_count = cw.frame_count = cw.measured = 0;
}

extern "C" int ui_cull_is_open(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_open(state->gui, cw.window) ? 1 : 0;
}

extern "C" int ui_cull_window(void)
{
    return cw.built ? cw.window : -1;
}

extern "C" void ui_cull_relayout(APP_STATE *state)
{
    if (usable(state))
        ui_tool_window_centre(state, cw.window);
}
