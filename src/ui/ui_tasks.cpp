/* The Tasks window. It reads the task list through TASK_INFO copies and
   changes it only through the task list's own operations, so a task that
   moved on between a refresh and a press is refused there, not here. */
#include "ui/ui_tasks.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "app/app_state.h"
#include "ui/ui_export.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Shows the task list eight rows at a time, with a list below of what one chosen task has not
// started. All window state lives in `T`; the tasks themselves stay in the task list and are
// copied out afresh on each refresh. A press finds its row by widget identifier, asks the task
// list for the change and then calls refresh_rows, so the screen shows what was really accepted.
// ui_tasks_row_look decides how a row looks and show_row applies it. ui_tasks_build must succeed
// once before the other entry points do anything.
const int ROWS = 8;

struct Row {
    int name, bar, state, up, down, pause, stop, photos;
    // The identifier of the task shown, or 0 for a hidden row, whose presses row_pressed then
    // ignores.
    int task;
    // Whether the task was paused when the row was drawn, so that a press does what the button's
    // caption said at that moment.
    int held;
    char name_text[160]; /* the full name last fitted to the label */
};

/* A listed waiting item as it was when listed: the queue may hand items out
   before Remove is pressed, so positions alone cannot name it. */
struct Listed {
    std::string path;
    int version;
};

struct Tasks {
    int built = 0;
    int window = -1;
    Row rows[ROWS] = {};
    // The position in the task list of the task in the top row; refresh_rows clamps it before use.
    int first = 0;
    int scrollbar = -1, summary = -1, clear = -1, pause_all = -1, close = -1;
    int wait_label = -1, wait_list = -1, remove = -1;
    // The identifier of the task whose waiting items are listed below, or 0 for none. Being an
    // identifier, it still names the same task after the rows scroll or are reordered.
    int chosen = 0;
    // How many items were queued when the list was last filled, or -1 when it must be filled anew.
    int listed = -1;
    // Runs parallel to the listbox: entry i describes list line i, which remove_pressed relies on.
    std::vector<Listed> entries;
};

Tasks T;

const char *const TIP_PAUSE = "Let the photograph being written finish, and start no more";
const char *const TIP_RESUME = "Carry on from where it was held";
const char *const HINT = "Photos on a task lists what it has not started yet, to take some out.";

// Running, paused and any further state count as still going.
bool ended(int state)
{
    return state == TASK_FINISHED || state == TASK_STOPPED;
}

// Kinds not named here get no Photos button on their row.
bool lists_photos(int kind)
{
    return kind == TASK_EXPORT || kind == TASK_BACKUP || kind == TASK_MOVE || kind == TASK_IMPORT ||
           kind == TASK_AUTO;
}

/* Appends to a bar text that still has room. */
void append(char *text, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void append(char *text, size_t size, const char *format, ...)
{
    size_t len = strlen(text);
    // With no byte left beside the terminator there is nothing to add. Otherwise vsnprintf cuts
    // the addition to the space left and terminates it.
    if (len + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(text + len, size - len, format, args);
    va_end(args);
}

/* Length of the UTF-8 character that ends at `end`. */
size_t last_char(const char *text, size_t end)
{
    // Needs `end` to be at least 1. It steps back over continuation bytes, those of the form
    // 10xxxxxx: in "aé", three bytes long, it passes the last byte, stops at the first byte of é
    // and returns 2.
    size_t at = end - 1;
    while (at > 0 && ((unsigned char)text[at] & 0xC0) == 0x80)
        at--;
    return end - at;
}

/* The label's text: the name whole when it fits the label's room, else the
   longest prefix that fits followed by "...", down to one character. */
void fit_name(ORV_GUI_CTX *ctx, int label, const char *name)
{
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, label);
    // The label's own font is measured when it has one, else the toolkit's default. With no font
    // at all nothing can be measured and the name goes in whole.
    const ALLEGRO_FONT *font = wg && wg->font ? wg->font : ctx->default_font;
    float room = wg ? orv_gui_widget_text_room(ctx, label) : 0;
    if (!font || al_get_text_width(font, name) <= room) {
        orv_gui_label_set_text(ctx, label, name);
        return;
    }
    // The array's size already counts a terminator, so four more bytes cover the three dots with
    // one to spare.
    char cut[sizeof(UI_TASKS_ROW_LOOK::name) + 4];
    size_t len = strlen(name);
    // Takes one whole character off the end per turn, so a cut does not split a UTF-8 sequence:
    // "Héron" is tried as "Héro...", "Hér...", "Hé..." and at last "H...", which is kept even when
    // it is too wide.
    for (;;) {
        size_t step = last_char(name, len);
        if (step >= len)
            break; // the first character stays, whatever its width
        len -= step;
        snprintf(cut, sizeof cut, "%.*s...", (int)len, name);
        if (al_get_text_width(font, cut) <= room)
            break;
    }
    // Composed again because a name of a single character leaves the loop before `cut` has been
    // written.
    snprintf(cut, sizeof cut, "%.*s...", (int)len, name);
    orv_gui_label_set_text(ctx, label, cut);
}

// Also forgets the task and the fitted name, so presses on the row do nothing and the next task
// shown here has its name measured afresh.
void hide_row(ORV_GUI_CTX *ctx, Row *row)
{
    for (int id : {row->name, row->bar, row->state, row->up, row->down, row->pause, row->stop, row->photos})
        orv_gui_set_widget_visible(ctx, id, 0);
    orv_gui_button_set_label(ctx, row->pause, "Pause");
    row->held = 0;
    row->task = 0;
    row->name_text[0] = '\0';
}

void show_row(ORV_GUI_CTX *ctx, Row *row, const TASK_INFO *info)
{
    UI_TASKS_ROW_LOOK look;
    ui_tasks_row_look(info, &look);
    row->task = info->id;
    row->held = look.held;
    orv_gui_set_widget_visible(ctx, row->name, 1);
    orv_gui_set_widget_visible(ctx, row->bar, 1);
    orv_gui_set_widget_visible(ctx, row->state, 1);
    // Refreshes follow every job result: measure a name only when it changed.
    if (strcmp(row->name_text, look.name) != 0) {
        fit_name(ctx, row->name, look.name);
        orv_gui_set_widget_tooltip(ctx, row->name, look.name);
        snprintf(row->name_text, sizeof row->name_text, "%s", look.name);
    }
    orv_gui_progressbar_set_value(ctx, row->bar, look.value);
    orv_gui_progressbar_set_text(ctx, row->bar, look.bar);
    orv_gui_label_set_text(ctx, row->state, look.state);
    orv_gui_button_set_label(ctx, row->pause, look.held ? "Resume" : "Pause");
    orv_gui_set_widget_tooltip(ctx, row->pause, look.held ? TIP_RESUME : TIP_PAUSE);
    orv_gui_set_widget_visible(ctx, row->pause, look.pause_shown);
    orv_gui_set_widget_enabled(ctx, row->pause, look.pause_enabled);
    orv_gui_set_widget_visible(ctx, row->stop, look.stop_shown);
    orv_gui_set_widget_enabled(ctx, row->stop, look.stop_enabled);
    for (int id : {row->up, row->down}) {
        orv_gui_set_widget_visible(ctx, id, look.arrows_shown);
        orv_gui_set_widget_enabled(ctx, id, look.arrows_enabled);
    }
    orv_gui_set_widget_visible(ctx, row->photos, look.photos_shown);
    orv_gui_set_widget_enabled(ctx, row->photos, look.photos_enabled);
    // The pressed look is set from the chosen identifier and not left to the button, so it follows
    // the task when scrolling or reordering puts it on another row.
    orv_gui_button_set_toggled(ctx, row->photos, info->id == T.chosen);
}

/* The file name of a waiting item, with its copy number for a virtual copy. */
std::string entry_text(const char *path, int version)
{
    // A path without a slash is used whole. "/p/a.nef" with version 2 gives "a.nef, copy 2".
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    char text[256];
    if (version > 0)
        snprintf(text, sizeof text, "%.*s, copy %d", orv_str_utf8_cut(base, 150), base, version);
    else
        snprintf(text, sizeof text, "%.*s", orv_str_utf8_cut(base, 180), base);
    return text;
}

// Has three outcomes: a chosen task that is still going has its waiting items listed; with nothing
// chosen and no force, only Remove is disabled; in the remaining cases, such as a chosen task that
// ended or is gone, the choice is dropped and the hint returns. `force` refills the list even when
// the count has not changed.
void refresh_waiting(APP_STATE *state, bool force)
{
    ORV_GUI_CTX *ctx = state->gui;
    TASK_INFO info;
    if (T.chosen > 0 && task_info(T.chosen, &info) == 0 && !ended(info.state)) {
        // Refreshes come often, so the list is left alone while the count is the same; refilling
        // it each time would disturb what the user has selected.
        if (!force && info.queued == T.listed)
            return;
        orv_gui_listbox_clear(ctx, T.wait_list);
        T.entries.clear();
        char path[1024];
        int version = 0;
        // Stops at the first position that can no longer be read, as the queue may shrink
        // meanwhile. Both lists grow in the same turn, which keeps their indexes equal.
        for (int i = 0; i < info.queued && task_queued_at(T.chosen, i, path, sizeof path, &version) == 0; i++) {
            orv_gui_listbox_add_item(ctx, T.wait_list, entry_text(path, version).c_str());
            T.entries.push_back({path, version});
        }
        char label[160];
        snprintf(label, sizeof label, "Waiting in %.*s: %d not started", orv_str_utf8_cut(info.title, 100), info.title,
                 info.queued);
        orv_gui_label_set_text(ctx, T.wait_label, label);
        orv_gui_set_widget_enabled(ctx, T.remove, info.queued > 0);
        T.listed = info.queued;
        return;
    }
    if (T.chosen == 0 && !force) {
        orv_gui_set_widget_enabled(ctx, T.remove, 0);
        return;
    }
    T.chosen = 0;
    T.listed = -1;
    T.entries.clear();
    orv_gui_listbox_clear(ctx, T.wait_list);
    orv_gui_label_set_text(ctx, T.wait_label, HINT);
    orv_gui_set_widget_enabled(ctx, T.remove, 0);
}

void refresh_rows(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    int n = task_count();
    // The list may have become shorter since the last refresh, so the top row is corrected before
    // any row is read.
    T.first = ui_tasks_clamp_first(T.first, n);
    for (int i = 0; i < ROWS; i++) {
        TASK_INFO info;
        // Positions past the end of the list give no task, and their rows are hidden.
        if (task_info_at(T.first + i, &info) == 0)
            show_row(ctx, &T.rows[i], &info);
        else
            hide_row(ctx, &T.rows[i]);
    }
    orv_gui_scrollbar_set_sizes(ctx, T.scrollbar, n, ROWS);
    orv_gui_scrollbar_set_pos(ctx, T.scrollbar, T.first);
    orv_gui_set_widget_visible(ctx, T.scrollbar, n > ROWS);

    // Counts over the whole list and not just the visible rows, because the summary and the
    // buttons below speak for every task.
    int going = 0, running = 0, paused = 0;
    for (int i = 0; i < n; i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0)
            continue;
        going += !ended(info.state);
        running += info.state == TASK_RUNNING;
        paused += info.state == TASK_PAUSED;
    }
    char summary[96];
    const char *plural = n == 1 ? "" : "s";
    if (n == 0)
        snprintf(summary, sizeof summary, "Nothing is running.");
    else if (going > 0)
        snprintf(summary, sizeof summary, "%d task%s, %d still going", n, plural, going);
    else
        snprintf(summary, sizeof summary, "%d task%s, all finished", n, plural);
    orv_gui_label_set_text(ctx, T.summary, summary);
    // Enabled once at least one task has ended: with 5 tasks and 3 going, 3 < 5 holds.
    orv_gui_set_widget_enabled(ctx, T.clear, going < n);
    // Offers Resume all only when something is paused and nothing runs. With one running and two
    // paused it stays Pause all, the same choice pause_all_pressed makes.
    orv_gui_button_set_label(ctx, T.pause_all, paused > 0 && running == 0 ? "Resume all" : "Pause all");
    orv_gui_set_widget_enabled(ctx, T.pause_all, running + paused > 0);
    refresh_waiting(state, false);
    orv_gui_mark_dirty(ctx);
}

// Searches only the five buttons, since the name, bar and state widgets have no press callback.
// Null when the widget belongs to no row.
Row *row_of(int widget)
{
    for (Row &row : T.rows)
        for (int id : {row.up, row.down, row.pause, row.stop, row.photos})
            if (id == widget)
                return &row;
    return nullptr;
}

// The one callback for all five buttons of all rows. The results of the task operations are not
// looked at: the closing refresh reads the list again and shows whatever came of the press.
void row_pressed(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    Row *row = row_of(widget);
    if (!row || row->task <= 0)
        return;
    if (widget == row->up || widget == row->down) {
        task_move(row->task, widget == row->up ? -1 : 1);
    } else if (widget == row->pause) {
        if (row->held)
            task_resume(row->task);
        else
            task_pause(row->task);
    } else if (widget == row->stop) {
        task_stop(row->task);
    } else if (widget == row->photos) {
        // A second press on the same task's Photos button closes its list. The forced refresh then
        // takes the path that brings the hint back.
        T.chosen = T.chosen == row->task ? 0 : row->task;
        T.listed = -1;
        refresh_waiting(state, true);
    }
    refresh_rows(state);
}

/* Where the listed entry waits now: its listed position when that still
   holds it, else wherever it moved to; -1 once it was handed out. */
int find_waiting(int task, int position, const Listed &entry)
{
    char path[1024];
    int version = 0;
    // The listed position is tried first, which is quick and keeps two equal entries apart. If A,
    // B, C were listed and A has been handed out, C is no longer at position 2 and the scan finds
    // it at 1.
    if (task_queued_at(task, position, path, sizeof path, &version) == 0 && version == entry.version &&
        entry.path == path)
        return position;
    for (int i = 0; task_queued_at(task, i, path, sizeof path, &version) == 0; i++)
        if (version == entry.version && entry.path == path)
            return i;
    return -1;
}

void remove_pressed(int widget, void *data)
{
    (void)widget;
    auto *state = static_cast<APP_STATE *>(data);
    int taken = 0;
    int count = orv_gui_listbox_get_count(state->gui, T.wait_list);
    // Held to the entries, so that the index below stays inside the vector.
    if (count > (int)T.entries.size())
        count = (int)T.entries.size();
    for (int i = count - 1; i >= 0 && T.chosen > 0; i--) {
        if (!orv_gui_listbox_is_selected(state->gui, T.wait_list, i))
            continue;
        int at = find_waiting(T.chosen, i, T.entries[(size_t)i]);
        // An item already handed out gives -1 and is skipped, so the status counts only what was
        // really taken out.
        if (at >= 0 && task_remove_queued(T.chosen, at) == 0)
            taken++;
    }
    if (taken > 0) {
        char status[64];
        snprintf(status, sizeof status, "%d photograph%s taken out", taken, taken == 1 ? "" : "s");
        app_state_set_status(state, status);
    }
    refresh_waiting(state, true);
    refresh_rows(state);
}

void pause_all_pressed(int widget, void *data)
{
    (void)widget;
    auto *state = static_cast<APP_STATE *>(data);
    bool running = false;
    TASK_INFO info;
    // Reads the states afresh instead of trusting the caption, which may be older than the press.
    // A single running task is enough to make the press a pause.
    for (int i = 0; task_info_at(i, &info) == 0; i++)
        running = running || info.state == TASK_RUNNING;
    if (running)
        task_pause_all();
    else
        task_resume_all();
    refresh_rows(state);
}

void clear_pressed(int widget, void *data)
{
    (void)widget;
    ui_tasks_clear_finished(static_cast<APP_STATE *>(data));
}

void close_pressed(int widget, void *data)
{
    (void)widget;
    ui_tasks_close(static_cast<APP_STATE *>(data));
}

void scrolled(int widget, double value, void *data)
{
    (void)widget;
    // The scrollbar reports a fraction and the rows move by whole tasks, so 2.6 becomes 3.
    T.first = (int)lround(value);
    refresh_rows(static_cast<APP_STATE *>(data));
}

// The action behind the "Show the tasks" button of the dialog that ui_tasks_refuse raises.
void show_tasks(APP_STATE *state, void *user)
{
    (void)user;
    ui_tasks_open(state);
}

void centre(APP_STATE *state)
{
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, T.window);
    if (!win || !state->display)
        return;
    float x = ((float)al_get_display_width(state->display) - win->w) / 2;
    float y = ((float)al_get_display_height(state->display) - win->h) / 2;
    // A window larger than the display is put at 0 and not at a negative place, so its top left
    // corner stays on screen.
    orv_gui_window_set_rect_axes(state->gui, T.window, 0, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, win->w, win->h);
}

// `state` is handed over as the callback's data, which every press handler casts back. A negative
// identifier means failure, and the build code checks for it.
int add_button(APP_STATE *state, const char *caption, ORV_GUI_CLICK_CB on_click, const char *tip, float x, float y,
               float w, float h)
{
    int id = orv_gui_add_button(state->gui, T.window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, state, x, y, w, h);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

/* One row's widgets; false when one cannot be made. */
bool build_row(APP_STATE *state, Row *row, int i)
{
    ORV_GUI_CTX *ctx = state->gui;
    float s = ui_tool_scale(state), d = 6 * s, r = 24 * s, bw = 66 * s, name_w = 250 * s, state_w = 74 * s;
    // The bar takes what the fixed parts leave: three wide buttons, and three square places for
    // the two arrows and the window's scrollbar. At scale 1 that is 860 - 12 - 250 - 74 - 216 - 90
    // = 218. A new column must be taken off here too, or the Photos button runs under the
    // scrollbar.
    float bar_w = 860 * s - 2 * d - name_w - state_w - 3 * (bw + d) - 3 * (r + d);
    float y = d + (float)i * r, x = name_w + d;
    row->name = orv_gui_add_label(ctx, T.window, "", ORV_GUI_ALIGN_LEFT, d, y, name_w, r);
    row->bar = orv_gui_add_progressbar(ctx, T.window, x, y + 0.15f * r, bar_w, 0.7f * r);
    x += bar_w + d;
    row->state = orv_gui_add_label(ctx, T.window, "", ORV_GUI_ALIGN_LEFT, x, y, state_w, r);
    x += state_w;
    row->up = add_button(state, "", row_pressed,
                         "Run it sooner: the tasks run one after the other, in this order. The one being written "
                         "keeps its place",
                         x, y, r, r);
    x += r + d;
    row->down = add_button(state, "", row_pressed, "Run it later", x, y, r, r);
    x += r + d;
    row->pause = add_button(state, "Pause", row_pressed, TIP_PAUSE, x, y, bw, r);
    x += bw + d;
    row->stop = add_button(state, "Stop", row_pressed, "Give up, including on the one being written", x, y, bw, r);
    x += bw + d;
    row->photos = orv_gui_add_toggle_button(ctx, T.window, "Photos", ORV_GUI_BUTTON_ROUNDED, 0, row_pressed, state, x,
                                            y, bw, r);
    if (row->name < 0 || row->bar < 0 || row->state < 0 || row->up < 0 || row->down < 0 || row->pause < 0 ||
        row->stop < 0 || row->photos < 0)
        return false;
    orv_gui_button_set_glyph(ctx, row->up, ORV_GUI_GLYPH_UP);
    orv_gui_button_set_glyph(ctx, row->down, ORV_GUI_GLYPH_DOWN);
    orv_gui_set_widget_tooltip(ctx, row->photos,
                               "List the photographs it has not started yet, below, to take some out");
    return true;
}

} // namespace

int ui_tasks_clamp_first(int first, int n)
{
    // The 7 and 8 follow from the eight rows and must change with `ROWS`. With 12 tasks, 5 becomes
    // 4, the last start that fills the window; with 3 tasks the result is negative and the return
    // makes it 0.
    if (first >= n - 7)
        first = n - 8;
    return first < 0 ? 0 : first;
}

// Works from the copied record alone and touches no widget; show_row puts the result on screen.
void ui_tasks_row_look(const TASK_INFO *info, UI_TASKS_ROW_LOOK *look)
{
    memset(look, 0, sizeof *look);
    const char *kind = task_kind_text(info->kind);
    // A task whose title is just its kind's name shows that name once, not twice.
    if (strcmp(info->title, kind) != 0)
        snprintf(look->name, sizeof look->name, "%s: %s", kind, info->title);
    else
        snprintf(look->name, sizeof look->name, "%s", info->title);

    // Progress is in thousandths of the current item, and a negative value means there is none to
    // show. With 3 of 10 done and progress 500 the bar stands at (3 + 0.5) / 10 = 0.35; with
    // nothing added it stays at 0, which also avoids dividing by zero.
    double part = info->progress > 0 ? info->progress / 1000.0 : 0;
    look->value = info->added > 0 ? (float)((info->done + part) / info->added) : 0.0f;

    // A note takes the place of the count, and the other parts follow either one, as in "3 of 10,
    // 1 failed, 42s left, 50%". A negative `remaining` leaves the time out.
    if (info->note[0])
        snprintf(look->bar, sizeof look->bar, "%s", info->note);
    else
        snprintf(look->bar, sizeof look->bar, "%d of %d", info->done, info->added);
    if (info->failed > 0)
        append(look->bar, sizeof look->bar, ", %d failed", info->failed);
    if (info->remaining >= 0)
        append(look->bar, sizeof look->bar, ", %.0fs left", info->remaining);
    if (info->progress >= 0) {
        if (info->current_label[0])
            append(look->bar, sizeof look->bar, ", denoise %d%%", info->progress / 10);
        else
            append(look->bar, sizeof look->bar, ", %d%%", info->progress / 10);
    }
    look->state = task_state_text(info->state);

    bool over = ended(info->state);
    // A running task with something done or in flight keeps its place, so its arrows are disabled.
    // A paused one may still be moved.
    bool begun = info->state == TASK_RUNNING && (info->done > 0 || info->in_flight > 0);
    look->held = info->state == TASK_PAUSED;
    look->pause_shown = !over;
    look->pause_enabled = info->state == TASK_RUNNING || look->held;
    look->stop_shown = 1;
    look->stop_enabled = !over;
    look->arrows_shown = task_kind_ordered(info->kind) != 0;
    look->arrows_enabled = !over && !begun;
    look->photos_shown = lists_photos(info->kind);
    look->photos_enabled = !over && info->queued > 0;
}

extern "C" int ui_tasks_build(APP_STATE *state)
{
    if (T.built) {
        orv_log(LOG_ERR, "ui_tasks_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // Starts from a fresh record, so identifiers left by an earlier build that failed are not
    // mixed with the new ones.
    T = Tasks();
    float s = ui_tool_scale(state), d = 6 * s, r = 24 * s, W = 860 * s, bw = 66 * s;
    T.window = orv_gui_add_window(ctx, "Tasks", 0, 0, W, 16 * r + 6 * d);
    if (T.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, T.window, orv_gui_window_get_flags(ctx, T.window) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, T.window, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, T.window);
    // The title bar's height can be read only once the window exists, so the size is set a second
    // time with that height added to the content's.
    orv_gui_window_set_rect_axes(ctx, T.window, 0, 0, 0, 0, W, 16 * r + 6 * d + win->titlebar_h);
    bool ok = true;
    for (int i = 0; i < ROWS && ok; i++)
        ok = build_row(state, &T.rows[i], i);
    if (ok) {
        T.scrollbar = orv_gui_add_scrollbar(ctx, T.window, 1, 0, scrolled, state, W - d - r, d, r, ROWS * r, ROWS,
                                            ROWS);
        T.summary = orv_gui_add_label(ctx, T.window, "", ORV_GUI_ALIGN_LEFT, d, 8 * r + 2 * d, W - 2 * d, r);
        T.wait_label = orv_gui_add_label(ctx, T.window, HINT, ORV_GUI_ALIGN_LEFT, d, 9 * r + 3 * d, W - 2 * d, r);
        float list_w = W - 3 * d - 1.4f * bw;
        T.wait_list = orv_gui_add_listbox(ctx, T.window, ORV_GUI_SELECT_MULTI, nullptr, nullptr, d, 10 * r + 3 * d,
                                          list_w, 4 * r);
        T.remove = add_button(state, "Remove", remove_pressed,
                              "Take the photographs selected in the list out of the task; they are not written",
                              2 * d + list_w, 10 * r + 3 * d, 1.4f * bw, r);
        float y = 14 * r + 4 * d;
        T.clear = add_button(state, "Clear finished", clear_pressed,
                             "Take away the rows that have finished or been stopped", d, y, 200 * s, r);
        T.pause_all = add_button(state, "Pause all", pause_all_pressed,
                                 "Hold everything: the photograph being written finishes and nothing more starts. "
                                 "Then Resume all lets them go again, in their order",
                                 200 * s + 2 * d, y, 150 * s, r);
        T.close = add_button(state, "Close", close_pressed, nullptr, W - d - bw, y, bw, r);
        ok = T.scrollbar >= 0 && T.summary >= 0 && T.wait_label >= 0 && T.wait_list >= 0 && T.remove >= 0 &&
             T.clear >= 0 && T.pause_all >= 0 && T.close >= 0;
    }
    // Closed whether or not the build worked, so the window stays out of sight until
    // ui_tasks_open.
    orv_gui_close_window(ctx, T.window);
    if (!ok)
        return -1;
    orv_gui_scrollbar_set_wheel_step(ctx, T.scrollbar, 1);
    orv_gui_window_set_wheel_scrollbar(ctx, T.window, T.scrollbar);
    // Set only when every widget exists. After a failed build it stays 0, and opening, closing and
    // refreshing do nothing.
    T.built = 1;
    refresh_rows(state);
    return 0;
}

extern "C" void ui_tasks_open(APP_STATE *state)
{
    if (!T.built || !state || !state->gui)
        return;
    centre(state);
    // ui_tasks_refresh skips a closed window, so the rows may be out of date and are brought up to
    // date before it is shown.
    refresh_rows(state);
    orv_gui_open_window(state->gui, T.window);
    orv_gui_focus_window(state->gui, T.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_tasks_close(APP_STATE *state)
{
    if (!T.built || !state || !state->gui)
        return;
    orv_gui_close_window(state->gui, T.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_tasks_is_open(APP_STATE *state)
{
    return T.built && state && state->gui && orv_gui_window_is_open(state->gui, T.window) ? 1 : 0;
}

extern "C" int ui_tasks_window(void)
{
    return T.built ? T.window : -1;
}

extern "C" void ui_tasks_relayout(APP_STATE *state)
{
    if (T.built && state && state->gui)
        centre(state);
}

// Cheap to call after any change to the tasks, because a closed window is not redrawn.
extern "C" void ui_tasks_refresh(APP_STATE *state)
{
    if (ui_tasks_is_open(state))
        refresh_rows(state);
}

extern "C" void ui_tasks_clear_finished(APP_STATE *state)
{
    if (!T.built || !state || !state->gui)
        return;
    // The ended tasks must go first, so that the loop below looks at what remains.
    task_forget_finished();
    bool others = false;
    TASK_INFO info;
    // Cache tasks do not count: the export's last result is cleared when nothing else is still
    // going, even if such a task is.
    for (int i = 0; task_info_at(i, &info) == 0; i++)
        others = others || (!ended(info.state) && info.kind != TASK_CACHE);
    if (!others)
        ui_export_clear_result(state);
    T.first = 0;
    refresh_rows(state);
}

// Tells the user that an action was refused because a task still needs something. `action` serves
// as both the status line and the dialog's title. A null `what` reads "them", and without a task
// the text says only that nothing was done.
extern "C" void ui_tasks_refuse(APP_STATE *state, const char *action, const TASK_INFO *task, const char *what)
{
    char text[288];
    if (!action)
        action = "";
    if (task) {
        const char *kind = task_kind_text(task->kind), *st = task_state_text(task->state);
        const char *needs = what ? what : "them";
        if (strcmp(task->title, kind) == 0)
            snprintf(text, sizeof text, "%s (%s) still needs %s. Nothing was done.", task->title, st, needs);
        else
            snprintf(text, sizeof text, "%s \"%.*s\" (%s) still needs %s. Nothing was done.", kind,
                     orv_str_utf8_cut(task->title, 60), task->title, st, needs);
    } else {
        snprintf(text, sizeof text, "Nothing was done.");
    }
    orv_log(LOG_NOTICE, "refused: %s; %s", action, text);
    app_state_set_status(state, action);
    ui_confirm_tell(state, action, text, "Show the tasks", show_tasks);
}
