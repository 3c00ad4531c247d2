/* The About and plug-ins windows. The plug-in table belongs to the host:
   this file reads it through plugin_host_at and changes it only through the
   host's own switch and reload. */
#include "ui/ui_about.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "accel/accel.h"
#include "app/lib_info.h"
#include "platform/vrel_platform.h"
#include "lens/lens_lensfun.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "plugin/plugin_host.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_tool_window.h"
#include "vrel_version.h"

namespace {

// Builds two popup windows once and keeps them closed until the shell opens them. The widget ids
// and the fixed part of the About text are shared through A, while the window ids go into
// ui_shell_state(). A.built is set only at the end of build_plugins, and the openers and the close
// and plug-in handlers of both windows do nothing before that. Opening a window refreshes its
// content first: About gathers the library list again, and the plug-in list is refilled from the
// host's table. The selected line's index is used directly as the host's index, so the two must
// stay in step.
const int INFO_LABELS = 5;
// The least number of text lines the About label gets room for; place_about makes it taller when
// the text needs more.
const int ABOUT_LINES = 33;

// Ids of the widgets in both windows, -1 until each is created.
struct About {
    // Becomes 1 only when every widget of the plug-ins window exists, so a build that stopped
    // halfway leaves the handlers idle.
    int built = 0;
    int label = -1, close = -1, copy = -1;
    char text[768] = "";
    int list = -1;
    // The rows from the top: name and version or a message, summary or failure reason, author and
    // control count, path, and whether it is in use.
    int info[INFO_LABELS] = {-1, -1, -1, -1, -1};
    int toggle = -1, again = -1, close_plugins = -1;
};

About A;

// Gives h no title bar: its height can only be read from the window once that exists, so both
// callers set the rectangle again with title_height added.
int popup_window(APP_STATE *state, const char *title, float w, float h)
{
    const int id = orv_gui_add_window(state->gui, title, 0, 0, w, h);
    if (id < 0)
        return -1;
    orv_gui_window_set_flags(state->gui, id, ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(state->gui, id, ORV_GUI_ZORDER_POPUP, 0);
    return id;
}

float title_height(APP_STATE *state, int window)
{
    // A window that cannot be found counts as having no title bar.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, window);
    return win ? win->titlebar_h : 0;
}

// Without a loaded font, a line is taken as 16 pixels times the tool scale.
int font_line(APP_STATE *state)
{
    return state->font ? al_get_font_line_height(state->font) : (int)(16 * ui_tool_scale(state));
}

// Runs once, from build_about, so the thread count and acceleration shown are those of that
// moment. The library list is not part of it, as ui_shell_open_about adds that at each opening.
void make_about_text(APP_STATE *state)
{
    snprintf(A.text, sizeof A.text,
             "%s %s\n\nNon-destructive RAW photo editor.\nBuilt on Allegro 5 and orvane-library.\n\n"
             "Copyright the Vantrel developers.\nFree software under the GNU GPL, version 3.\n"
             "It comes with no warranty of any kind.\nSee the files LICENSE and NOTICE.\n\n"
             "platform: %s\nacceleration: %.*s\nworker threads: %d\nlens database: %s",
             VREL_PRODUCT_NAME, VREL_VERSION_TEXT, vrel_platform_name(), orv_str_utf8_cut(accel_backend_name(), 40),
             accel_backend_name(), state->threads, lens_lensfun_version());
}

const char *plural(int n)
{
    return n == 1 ? "" : "s";
}

// The selected line's entry, or null; the list mirrors the host's table line for line.
const PLUGIN_ENTRY *selected_entry(APP_STATE *state, int *index)
{
    // The index is handed out even when it fits no entry and the result is null, so callers test
    // the entry before they use the index.
    const int i = orv_gui_listbox_get_selected(state->gui, A.list);
    if (index)
        *index = i;
    return i >= 0 && i < plugin_host_count() ? plugin_host_at(i) : nullptr;
}

void set_info(APP_STATE *state, int which, const char *text)
{
    orv_gui_label_set_text(state->gui, A.info[which], text);
}

// Fills the five rows and the toggle from the selected entry. There are three cases: nothing
// selected, an entry that did not load, and a loaded plug-in.
void refresh_plugin_info(APP_STATE *state)
{
    // Every row is cleared first because no branch below fills all five; otherwise text of the
    // entry shown before would remain.
    for (int i = 0; i < INFO_LABELS; i++)
        set_info(state, i, "");
    orv_gui_set_widget_tooltip(state->gui, A.info[3], "");
    const PLUGIN_ENTRY *entry = selected_entry(state, nullptr);
    char text[320];
    if (!entry) {
        if (plugin_host_count() > 0) {
            set_info(state, 0, "Pick one from the list");
        } else {
            set_info(state, 0, "No plugins are installed");
            set_info(state, 1, "They go in a plugins folder beside the program,");
            set_info(state, 2, "or in your own data directory.");
        }
    } else if (!entry->usable || !entry->plugin) {
        set_info(state, 0, "This one did not load.");
        snprintf(text, sizeof text, "%.*s", orv_str_utf8_cut(entry->reason, 200), entry->reason);
        set_info(state, 1, text);
    } else {
        const VREL_PLUGIN *p = entry->plugin;
        const char *version = p->version ? p->version : "", *summary = p->summary ? p->summary : "";
        // A null author and an empty one both read as "somebody".
        const char *author = p->author && p->author[0] ? p->author : "somebody";
        snprintf(text, sizeof text, "%.*s %.*s", orv_str_utf8_cut(p->name, 60), p->name, orv_str_utf8_cut(version, 20),
                 version);
        set_info(state, 0, text);
        snprintf(text, sizeof text, "%.*s", orv_str_utf8_cut(summary, 200), summary);
        set_info(state, 1, text);
        // One parameter reads "1 control", three read "3 controls".
        snprintf(text, sizeof text, "by %.*s, %d control%s", orv_str_utf8_cut(author, 60), author, p->param_count,
                 plural(p->param_count));
        set_info(state, 2, text);
        set_info(state, 4, plugin_host_entry_enabled(entry) ? "In use" : "Switched off");
    }
    // The path is shown for broken entries too, so the user can find the file that failed. The
    // tooltip holds it whole, since the row may cut it.
    if (entry) {
        set_info(state, 3, entry->path);
        orv_gui_set_widget_tooltip(state->gui, A.info[3], entry->path);
    }
    // An entry that did not load has nothing to switch, so the toggle then shows Off and is
    // disabled. on is computed only for a loaded one.
    const bool loaded = entry && entry->usable && entry->plugin;
    const bool on = loaded && plugin_host_entry_enabled(entry);
    orv_gui_button_set_label(state->gui, A.toggle, on ? "On" : "Off");
    orv_gui_button_set_toggled(state->gui, A.toggle, on);
    orv_gui_set_widget_enabled(state->gui, A.toggle, loaded);
    orv_gui_mark_dirty(state->gui);
}

// Refills the list from the host's table without making the host look for plug-ins again. A select
// outside the list, such as -1 or 4 with three entries, falls back to the first line.
void reload_plugin_list(APP_STATE *state, int select)
{
    orv_gui_listbox_clear(state->gui, A.list);
    const int n = plugin_host_count();
    char line[160];
    // Each entry gets exactly one line, broken ones included. Skipping one here would make
    // selected_entry return the wrong plug-in for every line after it.
    for (int i = 0; i < n; i++) {
        const PLUGIN_ENTRY *e = plugin_host_at(i);
        if (e->usable && e->plugin)
            snprintf(line, sizeof line, "%s%.*s", plugin_host_entry_enabled(e) ? "" : "(off) ",
                     orv_str_utf8_cut(e->plugin->name, 100), e->plugin->name);
        else
            snprintf(line, sizeof line, "(broken) %.*s", orv_str_utf8_cut(e->path, 100), e->path);
        orv_gui_listbox_add_item(state->gui, A.list, line);
    }
    if (n > 0)
        orv_gui_listbox_set_selected(state->gui, A.list, select >= 0 && select < n ? select : 0, 1);
    // Called directly so that the rows are also right for an empty list, where no line gets
    // selected.
    refresh_plugin_info(state);
}

// Flips the selected plug-in and carries the change through: host first, then the saved settings,
// the list, the adjustment panel and the develop view.
void switch_selected(APP_STATE *state)
{
    int index = -1;
    const PLUGIN_ENTRY *entry = selected_entry(state, &index);
    if (!entry || !entry->usable || !entry->plugin)
        return;
    // The host must be switched before plugin_host_disabled_list is asked, because the text that
    // is saved is derived from the host's state.
    plugin_host_set_enabled(index, !plugin_host_entry_enabled(entry));
    plugin_host_disabled_list(state->settings.disabled_plugins, sizeof state->settings.disabled_plugins);
    shell_save_settings(state);
    // Passing index keeps the same line selected. entry can still be read after this, since only
    // the listbox is refilled and not the host's table.
    reload_plugin_list(state, index);
    ui_adjust_plugins_switched(state);
    ui_develop_plugin_switched(state, entry->plugin->id);
}

/* The About window sized to its text: as wide as its widest line (a device's
   name can be long), up to the display's width, where a line still too long
   is wrapped; as tall as its lines, scrolling above its buttons when the
   display is lower. */
void place_about(APP_STATE *state, const char *text)
{
    ORV_GUI_CTX *ctx = state->gui;
    const int window = ui_shell_state()->about;
    const float s = ui_tool_scale(state), M = 6 * s, R = 26 * s;
    const float display_w = state->display ? (float)al_get_display_width(state->display) : ctx->display_w;
    // The text goes in before measuring, as orv_gui_label_fits is given only the label.
    orv_gui_label_set_text(ctx, A.label, text);
    float need_w = 0, need_h = 0;
    orv_gui_label_fits(ctx, A.label, &need_w, &need_h);
    // At scale 1 a widest line of 500 gives a window of 512, and one of 200 still gives the
    // minimum of 340.
    float w = fmaxf(340 * s, need_w + 2 * M);
    if (display_w > 0 && w > display_w)
        w = fmaxf(340 * s, display_w);
    const float lines = (float)(ABOUT_LINES * font_line(state));
    // The label gets its final width before the wrapping below, which is passed the label and no
    // width of its own.
    orv_gui_widget_set_rect(ctx, A.label, M, M, w - 2 * M, lines);
    // The half pixel absorbs rounding from adding and subtracting the margins, so a window that
    // was sized to its text does not wrap it.
    if (need_w > w - 2 * M + 0.5f) {
        char wrapped[4096];
        ui_tool_wrap_text(ctx, A.label, text, wrapped, sizeof wrapped);
        orv_gui_label_set_text(ctx, A.label, wrapped);
        // Wrapping adds lines, so only the height has to be measured again.
        orv_gui_label_fits(ctx, A.label, nullptr, &need_h);
    }
    const float tall = fmaxf(lines, need_h);
    const float row = M + tall + M;
    // cut is how much the buttons must move up to stay in the window: with row at 600 and a cut of
    // 150 they sit at 450, while the label keeps its full height.
    const float cut = ui_tool_window_fit(state, window, w, row + R + M + title_height(state, window));
    orv_gui_widget_set_rect(ctx, A.label, M, M, w - 2 * M, tall);
    orv_gui_widget_set_rect(ctx, A.close, w - M - 80 * s, row - cut, 80 * s, R);
    orv_gui_widget_set_rect(ctx, A.copy, M, row - cut, 120 * s, R);
    ui_tool_window_centre(state, window);
}

} // namespace

/* ---- About ---- */

extern "C" int build_about(APP_STATE *state)
{
    // A label id already set means an earlier build got that far, so a second call is refused
    // instead of making the widgets twice.
    if (!state || !state->gui || A.label >= 0)
        return -1;
    const float s = ui_tool_scale(state);
    make_about_text(state);
    const float lines = (float)(ABOUT_LINES * font_line(state));
    const float w = 340 * s;
    const int window = popup_window(state, "About Vantrel", w, 6 * s + lines + 6 * s + 26 * s + 6 * s);
    if (window < 0)
        return -1;
    orv_gui_window_set_rect(state->gui, window, 0, 0, w, 6 * s + lines + 6 * s + 26 * s + 6 * s +
                                                           title_height(state, window));
    // The title bar's close box takes the same path as the Close button; -1 stands for no widget,
    // and on_about_close ignores that argument.
    orv_gui_window_set_close_callback(state->gui, window, [](int, void *user) { on_about_close(-1, user); }, state);
    const float row = 6 * s + lines + 6 * s;
    A.label = orv_gui_add_label(state->gui, window, A.text, ORV_GUI_ALIGN_LEFT, 6 * s, 6 * s, w - 12 * s, lines);
    A.close = orv_gui_add_button(state->gui, window, "Close", 0, on_about_close, state, w - 6 * s - 80 * s, row,
                                 80 * s, 26 * s);
    A.copy = orv_gui_add_button(state->gui, window, "Copy versions", 0, on_about_copy, state, 6 * s, row, 120 * s,
                                26 * s);
    if (A.label < 0 || A.close < 0 || A.copy < 0)
        return -1;
    orv_gui_set_widget_tooltip(state->gui, A.close, "Close this window");
    orv_gui_set_widget_tooltip(state->gui, A.copy, "The program's and every library's version, for a bug report");
    // The window is only closed, not removed, so its id stays good for later openings. It is
    // published in the shell state after everything has succeeded.
    orv_gui_close_window(state->gui, window);
    ui_shell_state()->about = window;
    return 0;
}

extern "C" void on_about_close(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (state && state->gui && A.built)
        orv_gui_close_window(state->gui, ui_shell_state()->about);
}

// Needs no widget of the window, so unlike the other handlers it does not wait for A.built.
extern "C" void on_about_copy(int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state)
        return;
    char libs[2048], text[2400];
    lib_info_text(libs, sizeof libs, state->settings.dng_converter);
    snprintf(text, sizeof text, "%s %s\nplatform: %s\n%s\n", VREL_PRODUCT_NAME, VREL_VERSION_TEXT,
             vrel_platform_name(), libs);
    // With no display there is no clipboard to write to, and the status line then reports that the
    // copy failed.
    const bool copied = state->display && al_set_clipboard_text(state->display, text);
    app_state_set_status(state, copied ? "the versions are copied" : "the versions could not be copied");
}

// Gathers the library list afresh because it depends on the dng_converter setting, then sizes the
// window to the new text before opening it.
extern "C" void ui_shell_open_about(APP_STATE *state)
{
    if (!state || !state->gui || !A.built)
        return;
    // Large enough for both parts: at most 767 bytes of A.text, 13 of heading and 2047 of
    // libraries come to 2827 and a terminator.
    char libs[2048], text[3000];
    lib_info_text(libs, sizeof libs, state->settings.dng_converter);
    snprintf(text, sizeof text, "%s\n\nlibraries:\n%s", A.text, libs);
    place_about(state, text);
    const int window = ui_shell_state()->about;
    orv_gui_open_window(state->gui, window);
    orv_gui_focus_window(state->gui, window);
    orv_gui_mark_dirty(state->gui);
}

/* ---- Plug-ins ---- */

extern "C" int build_plugins(APP_STATE *state)
{
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), M = 6 * s, R = 26 * s, W = 1.4f * 340 * s;
    // Margin, list, margin, five rows, margin, button row, margin: at scale 1 that is 6 + 130 + 6
    // + 130 + 6 + 26 + 6 = 310.
    const float H = M + 130 * s + M + 5 * R + M + R + M;
    const int window = popup_window(state, "Plugins", W, H);
    if (window < 0)
        return -1;
    orv_gui_window_set_rect(ctx, window, 0, 0, W, H + title_height(state, window));
    orv_gui_window_set_close_callback(ctx, window, [](int, void *user) {
        APP_STATE *st = (APP_STATE *)user;
        orv_gui_close_window(st->gui, ui_shell_state()->plugins);
    }, state);
    A.list =
        orv_gui_add_listbox(ctx, window, ORV_GUI_SELECT_SINGLE, on_plugin_selected, state, M, M, W - 2 * M, 130 * s);
    if (A.list < 0)
        return -1;
    orv_gui_set_widget_tooltip(ctx, A.list, "Everything that was found, whether or not it loaded");
    for (int i = 0; i < INFO_LABELS; i++) {
        // At scale 1 row i starts at 142 + 26 * i, so the path, row 3, is at 220.
        A.info[i] = orv_gui_add_label(ctx, window, "", ORV_GUI_ALIGN_LEFT, M, M + 130 * s + M + i * R, W - 2 * M, R);
        if (A.info[i] < 0)
            return -1;
    }
    // The path loses its beginning when too long, which keeps the file name at its end readable.
    orv_gui_label_set_truncate(ctx, A.info[3], ORV_GUI_TRUNCATE_START);
    const float y = M + 130 * s + M + 5 * R + M;
    A.toggle = orv_gui_add_toggle_button(ctx, window, "On", 0, 1, on_plugin_button, state, M, y, 80 * s, R);
    A.again = orv_gui_add_button(ctx, window, "Look again", 0, on_plugin_button, state, 2 * M + 80 * s, y,
                                 1.2f * 80 * s, R);
    A.close_plugins = orv_gui_add_button(ctx, window, "Close", 0, on_plugin_button, state, W - M - 80 * s, y,
                                         80 * s, R);
    if (A.toggle < 0 || A.again < 0 || A.close_plugins < 0)
        return -1;
    orv_gui_set_widget_tooltip(ctx, A.toggle, "On: the selected plugin is offered and runs. Off: it is not, on any "
                                              "photograph. Remembered between runs.");
    orv_gui_set_widget_tooltip(ctx, A.again, "Look for plugins again, after installing one");
    orv_gui_set_widget_tooltip(ctx, A.close_plugins, "Close this window");
    orv_gui_close_window(ctx, window);
    ui_shell_state()->plugins = window;
    // Must stay after the last widget check, since this also releases the handlers and openers of
    // the About window.
    A.built = 1;
    return 0;
}

// Ignores the reported index and reads the selection back from the listbox, so every refresh uses
// the same source.
extern "C" void on_plugin_selected(int, int, int, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (state && state->gui && A.built)
        refresh_plugin_info(state);
}

// Serves all three buttons and tells them apart by widget id.
extern "C" void on_plugin_button(int widget, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !state->gui || !A.built)
        return;
    if (widget == A.close_plugins) {
        orv_gui_close_window(state->gui, ui_shell_state()->plugins);
    } else if (widget == A.again) {
        // The saved switched-off list is applied after loading and before the list is refilled, so
        // the "(off)" marks and the toggle agree with the settings.
        plugin_host_load();
        plugin_host_apply_disabled(state->settings.disabled_plugins);
        reload_plugin_list(state, -1);
        app_state_set_status(state, "plugins reloaded");
    } else if (widget == A.toggle) {
        switch_selected(state);
    }
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_shell_open_plugins(APP_STATE *state)
{
    if (!state || !state->gui || !A.built)
        return;
    // Refilled at each opening to show the host's current state; the selection returns to the
    // first line.
    reload_plugin_list(state, -1);
    const int window = ui_shell_state()->plugins;
    orv_gui_open_window(state->gui, window);
    orv_gui_focus_window(state->gui, window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_about_label(void)
{
    // The About label exists earlier, but its id is withheld until the plug-ins window is built as
    // well.
    return A.built ? A.label : -1;
}

extern "C" int ui_plugins_list(void)
{
    return A.built ? A.list : -1;
}

extern "C" int ui_plugins_info(int which)
{
    return A.built && which >= 0 && which < INFO_LABELS ? A.info[which] : -1;
}

// An unknown number gives -1, like a call before the build.
extern "C" int ui_plugins_button(int which)
{
    if (!A.built)
        return -1;
    return which == 0 ? A.toggle : which == 1 ? A.again : which == 2 ? A.close_plugins : -1;
}
