/* The question dialog and the notice queue. One window serves every kind of
   question; each show places the widgets afresh for its kind, so nothing of
   an earlier question survives into the next one. */
#include "ui/ui_confirm.h"
#include "ui/ui_tool_window.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"

namespace {

// One modal window asks every question; its widget ids, the current callbacks and the waiting
// notices sit in the static record D. ui_confirm_build makes the widgets once, and until it
// succeeds nothing can be shown. The asking and telling calls lead to show(), which stores the
// callbacks, fills in the texts and has place() lay out the window. Go, Cancel and the other
// button end in pressed(), which closes the window and then runs at most one callback. Notices
// queue up and pass through the same show() one at a time, from ui_confirm_notify or
// ui_confirm_tick.
enum Kind { PLAIN, MESSAGE, TEXT, CHOICE };

const int NOTICES = 8;
// Limits the text area and sizes the answer buffer in pressed(), which adds one byte for the
// terminator.
const int ENTRY_MAX = 255;

// Holds its own copies of the strings, since a notice may wait long after the caller's buffers are
// gone.
struct Notice {
    char title[128];
    char text[256];
};

struct Confirm {
    int built;
    int window;
    int title_label, text_label;
    int wrapped_label; /* the text over several lines, when one row cannot hold it */
    int go, cancel, other;
    int entry;
    int list;
    int choice_count;
    // A null callback means that its button only closes the window. When on_text is set, it takes
    // the go button and on_go is not run.
    UI_CONFIRM_TEXT_FN on_text;
    UI_CONFIRM_FN on_go;
    UI_CONFIRM_FN on_other;
    void *user;
    // The oldest notice is at index 0, and only the first `queued` slots hold waiting ones.
    Notice queue[NOTICES];
    int queued;
};

// The values follow the field order of Confirm, so a field added in the middle needs its value at
// the same place here.
Confirm D = {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, nullptr, nullptr, nullptr, nullptr, {}, 0};

const char *or_empty(const char *s)
{
    return s ? s : "";
}

// The display is needed as well as the GUI, because place() reads its size to centre the window.
bool can_show(const APP_STATE *state)
{
    return D.built && state && state->gui && state->display;
}

bool is_open(APP_STATE *state)
{
    return D.built && state && state->gui && orv_gui_window_is_open(state->gui, D.window);
}

/* Height the text takes: one row when it fits the text label, else the
   wrapped label's lines (at most 10 rows; more scroll), which then stands
   in for the text label so that no part of a message is lost. */
float text_height(ORV_GUI_CTX *ctx, float r)
{
    float need_w = 0, need_h = 0;
    bool one_row = orv_gui_label_fits(ctx, D.text_label, nullptr, nullptr) != 0;
    orv_gui_set_widget_visible(ctx, D.text_label, one_row);
    orv_gui_set_widget_visible(ctx, D.wrapped_label, !one_row);
    if (one_row)
        return r;
    orv_gui_label_fits(ctx, D.wrapped_label, &need_w, &need_h);
    float h = ceilf(need_h);
    // Between one and ten rows: with r = 24, a need of 10 gives 24, 60.2 gives 61 and 300 gives
    // 240.
    return h < r ? r : h > 10 * r ? 10 * r : h;
}

/* The other button grows to show its whole caption, short of Cancel's place. */
float other_width(ORV_GUI_CTX *ctx, float m, float b, float room)
{
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, D.other);
    const ALLEGRO_FONT *font = wg && wg->font ? wg->font : ctx->default_font;
    const char *caption = orv_gui_button_get_label(ctx, D.other);
    if (!font || !caption)
        return b;
    int bx, by, tw, th;
    al_get_text_dimensions(font, caption, &bx, &by, &tw, &th);
    float w = ceilf((float)tw + 2 * ctx->style.label_padding);
    // Never narrower than the standard width b. At scale 1 with Cancel shown, room is 150, so the
    // button ends at 10 + 140 = 150 at most and keeps a gap of 10 before Cancel at 160.
    return w < b ? b : w > room - m ? room - m : w;
}

/* Places the widgets for a kind with n choices and centres the window on
   its final size; a negative edge is clamped to 0. */
void place(APP_STATE *state, Kind kind, int n)
{
    ORV_GUI_CTX *ctx = state->gui;
    float s = ui_tool_scale(state), m = 10 * s, r = 24 * s, b = 110 * s, W = 400 * s;
    float text_h = text_height(ctx, r);
    orv_gui_widget_set_rect(ctx, D.wrapped_label, m, m + r, W - 2 * m, text_h);
    // e is the first free edge below title and text. At scale 1 with one row of text it is 20 + 24
    // + 24 = 68, which is where the buttons of a plain question go. A choice of three puts the
    // list at 68, the entry at 68 + 72 + 10 = 150 and the buttons at 184.
    float e = 2 * m + r + text_h, by = e;
    bool entry = kind == TEXT || kind == CHOICE;
    // The list shows six rows at most; with no items it gets no height, is hidden below, and the
    // entry moves up into its place.
    float list_h = kind == CHOICE ? (float)(n < 6 ? n : 6) * r : 0;
    if (entry) {
        float ey = list_h > 0 ? e + list_h + m : e;
        if (list_h > 0)
            orv_gui_widget_set_rect(ctx, D.list, m, e, W - 2 * m, list_h);
        orv_gui_widget_set_rect(ctx, D.entry, m, ey, W - 2 * m, r);
        by = ey + m + r;
    }
    orv_gui_set_widget_visible(ctx, D.entry, entry);
    orv_gui_set_widget_visible(ctx, D.list, list_h > 0);
    float cancel_x = W - 2 * m - 2 * b, go_x = W - m - b;
    // Depends on what show() has just set: without Cancel, the other button may grow as far as the
    // go button.
    bool cancel = orv_gui_widget_is_visible(ctx, D.cancel) != 0;
    orv_gui_widget_set_rect(ctx, D.other, m, by, other_width(ctx, m, b, (cancel ? cancel_x : go_x) - m), r);
    orv_gui_widget_set_rect(ctx, D.cancel, cancel_x, by, b, r);
    orv_gui_widget_set_rect(ctx, D.go, go_x, by, b, r);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, D.window);
    // The widget positions leave out the title bar, so its height is added to the window here.
    float h = by + r + m + (win ? win->titlebar_h : 0);
    float x = ((float)al_get_display_width(state->display) - W) / 2;
    float y = ((float)al_get_display_height(state->display) - h) / 2;
    orv_gui_window_set_rect_axes(ctx, D.window, 0, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, W, h);
}

/* Shows one question or message. Every callback the kind does not use is
   cleared, so a new question silently replaces one still open. */
void show(APP_STATE *state, Kind kind, const char *title, const char *text, const char *initial,
          const char *const *items, int count, const char *go_caption, const char *other_caption,
          UI_CONFIRM_FN on_go, UI_CONFIRM_TEXT_FN on_text, UI_CONFIRM_FN on_other, void *user)
{
    ORV_GUI_CTX *ctx = state->gui;
    bool entry = kind == TEXT || kind == CHOICE;
    int n = 0;
    if (entry) {
        orv_gui_listbox_clear(ctx, D.list);
        // Null items and items the list refuses are skipped, so n counts the rows really there and
        // place() sizes the list by it.
        for (int i = 0; kind == CHOICE && items && i < count; i++)
            if (items[i] && orv_gui_listbox_add_item(ctx, D.list, items[i]) >= 0)
                n++;
    }
    bool has_other = other_caption != nullptr;
    D.on_text = on_text;
    D.on_go = on_go;
    // Without a caption the button is hidden, so its callback is dropped too.
    D.on_other = has_other ? on_other : nullptr;
    D.user = kind == MESSAGE ? nullptr : user;
    D.choice_count = n;
    // Names in a message come as their bytes; the font would stop at the
    // first that is not UTF-8.
    char head[256];
    orv_str_utf8_mend(head, sizeof head, title);
    char *body = orv_str_utf8_mended(or_empty(text));
    orv_gui_label_set_text(ctx, D.title_label, head);
    // Both labels get the same text because text_height() decides later which one is seen. If no
    // mended copy could be had, the text goes in as it came.
    orv_gui_label_set_text(ctx, D.text_label, body ? body : or_empty(text));
    orv_gui_label_set_text(ctx, D.wrapped_label, body ? body : or_empty(text));
    free(body);
    orv_gui_button_set_label(ctx, D.go, go_caption ? go_caption : "OK");
    orv_gui_button_set_label(ctx, D.other, or_empty(other_caption));
    // The captions and the visibility of these buttons must be settled before place(), which
    // measures the one and reads the other.
    orv_gui_set_widget_visible(ctx, D.other, has_other);
    orv_gui_set_widget_visible(ctx, D.cancel, kind != MESSAGE);
    if (entry)
        orv_gui_textarea_set_text(ctx, D.entry, or_empty(initial));
    place(state, kind, n);
    orv_gui_open_window(ctx, D.window);
    orv_gui_raise_window(ctx, D.window);
    // With the focus on the entry the user can type at once; otherwise Enter answers with the go
    // button.
    orv_gui_set_focus(ctx, entry ? D.entry : D.go);
    orv_gui_mark_dirty(ctx);
}

/* Takes the oldest notice off the queue and shows it; without a display it
   is dropped unseen. */
void show_notice(APP_STATE *state)
{
    if (D.queued <= 0)
        return;
    // Copied out first, because the shift below overwrites slot 0 and show() still needs the
    // strings. With three waiting, two move down.
    Notice head = D.queue[0];
    memmove(&D.queue[0], &D.queue[1], sizeof(Notice) * (size_t)(D.queued - 1));
    D.queued--;
    if (!can_show(state))
        return;
    show(state, PLAIN, head.title, head.text, nullptr, nullptr, 0, "OK", nullptr, nullptr, nullptr, nullptr,
         nullptr);
    // show() makes Cancel visible for a plain question, so it can only be hidden afterwards. With
    // no callbacks stored, OK just closes the notice.
    orv_gui_set_widget_visible(state->gui, D.cancel, 0);
}

/* Every callback is cleared before one runs, so the callback may ask again. */
void pressed(int widget, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    char text[ENTRY_MAX + 1] = "";
    // The answer is copied before any callback runs, since a callback that asks again refills the
    // same entry.
    if (D.on_text)
        snprintf(text, sizeof text, "%s", or_empty(orv_gui_textarea_get_text(state->gui, D.entry)));
    orv_gui_close_window(state->gui, D.window);
    orv_gui_mark_dirty(state->gui);
    UI_CONFIRM_TEXT_FN on_text = D.on_text;
    UI_CONFIRM_FN on_go = D.on_go, on_other = D.on_other;
    void *user = D.user;
    D.on_text = nullptr;
    D.on_go = D.on_other = nullptr;
    D.user = nullptr;
    // Cancel matches neither branch: the window is closed, the callbacks are forgotten and nothing
    // runs.
    if (widget == D.go) {
        if (on_text)
            on_text(state, text, user);
        else if (on_go)
            on_go(state, user);
    } else if (widget == D.other && on_other) {
        on_other(state, user);
    }
}

// Runs when a row of the list is chosen. The row only fills the entry, so the user can still edit
// the text before pressing go; a row without text changes nothing.
void chosen(int widget, int index, int selected, void *data)
{
    (void)selected;
    auto *state = static_cast<APP_STATE *>(data);
    const char *item = orv_gui_listbox_get_item_text(state->gui, widget, index);
    if (!item)
        return;
    orv_gui_textarea_set_text(state->gui, D.entry, item);
    orv_gui_mark_dirty(state->gui);
}

} // namespace

extern "C" int ui_confirm_build(APP_STATE *state)
{
    if (D.built) {
        orv_log(LOG_ERR, "ui_confirm_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    float s = ui_tool_scale(state), m = 10 * s, r = 24 * s, b = 110 * s, W = 400 * s;
    // The ids are gathered in a copy, and D is replaced only when everything was made. A failed
    // build thus leaves D.built at 0, and the call may be tried again.
    Confirm c = D;
    c.window = orv_gui_add_window(ctx, "Confirm", 0, 0, W, 3 * m + 3 * r);
    if (c.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, c.window, orv_gui_window_get_flags(ctx, c.window) | ORV_GUI_WF_CLOSE_BTN |
                                                  ORV_GUI_WF_MODAL);
    orv_gui_window_set_zorder(ctx, c.window, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, c.window);
    // The height is set a second time because the title bar's height is read from the window once
    // it exists.
    orv_gui_window_set_rect_axes(ctx, c.window, 0, 0, 0, 0, W, 3 * m + 3 * r + win->titlebar_h);
    c.title_label = orv_gui_add_label(ctx, c.window, "", ORV_GUI_ALIGN_LEFT, m, m, W - 2 * m, r);
    c.text_label = orv_gui_add_label(ctx, c.window, "", ORV_GUI_ALIGN_LEFT, m, m + r, W - 2 * m, r);
    c.wrapped_label = orv_gui_add_label(ctx, c.window, "", ORV_GUI_ALIGN_JUSTIFY, m, m + r, W - 2 * m, r);
    float by = 2 * (m + r);
    // The three buttons share pressed(), which tells them apart by widget id. The positions given
    // here are provisional, as place() sets them at each show.
    c.other = orv_gui_add_button(ctx, c.window, "", ORV_GUI_BUTTON_ROUNDED, pressed, state, m, by, b, r);
    c.cancel = orv_gui_add_button(ctx, c.window, "Cancel", ORV_GUI_BUTTON_ROUNDED, pressed, state,
                                  W - 2 * m - 2 * b, by, b, r);
    c.go = orv_gui_add_button(ctx, c.window, "OK", ORV_GUI_BUTTON_ROUNDED, pressed, state, W - m - b, by, b, r);
    c.entry = orv_gui_add_textarea(ctx, c.window, 0, ENTRY_MAX, nullptr, nullptr, m, by, W - 2 * m, r);
    c.list = orv_gui_add_listbox(ctx, c.window, ORV_GUI_SELECT_SINGLE, chosen, state, m, by, W - 2 * m, r);
    if (c.title_label < 0 || c.text_label < 0 || c.wrapped_label < 0 || c.other < 0 || c.cancel < 0 || c.go < 0 || c.entry < 0 ||
        c.list < 0) {
        orv_gui_close_window(ctx, c.window);
        return -1;
    }
    orv_gui_set_widget_visible(ctx, c.entry, 0);
    orv_gui_set_widget_visible(ctx, c.wrapped_label, 0);
    orv_gui_set_widget_visible(ctx, c.list, 0);
    orv_gui_set_widget_tooltip(ctx, c.cancel, "Leave everything as it is");
    // The window starts out closed; show() opens it when there is something to ask.
    orv_gui_close_window(ctx, c.window);
    c.built = 1;
    D = c;
    return 0;
}

extern "C" void ui_confirm_ask(APP_STATE *state, const char *title, const char *text, const char *go_caption,
                               UI_CONFIRM_FN go, void *user, const char *other_caption, UI_CONFIRM_FN other)
{
    if (can_show(state))
        show(state, PLAIN, title, text, nullptr, nullptr, 0, go_caption, other_caption, go, nullptr, other, user);
}

// No go callback is passed on, so OK only closes the message, and the other button is the one way
// to trigger an action from it.
extern "C" void ui_confirm_tell(APP_STATE *state, const char *title, const char *text, const char *other_caption,
                                UI_CONFIRM_FN other)
{
    if (can_show(state))
        show(state, MESSAGE, title, text, nullptr, nullptr, 0, "OK", other_caption, nullptr, nullptr, other,
             nullptr);
}

extern "C" void ui_confirm_ask_text(APP_STATE *state, const char *title, const char *text, const char *initial,
                                    const char *go_caption, UI_CONFIRM_TEXT_FN on_text, void *user)
{
    if (can_show(state))
        show(state, TEXT, title, text, initial, nullptr, 0, go_caption, nullptr, nullptr, on_text, nullptr, user);
}

extern "C" void ui_confirm_ask_choice(APP_STATE *state, const char *title, const char *text, const char *initial,
                                      const char *const *items, int count, const char *go_caption,
                                      UI_CONFIRM_TEXT_FN on_text, void *user)
{
    if (can_show(state))
        show(state, CHOICE, title, text, initial, items, count, go_caption, nullptr, nullptr, on_text, nullptr,
             user);
}

extern "C" void ui_confirm_notify(APP_STATE *state, const char *title, const char *text)
{
    // Logged before any test, so the notice leaves a trace even when it can't be queued or shown.
    orv_log(LOG_NOTICE, "told: %s; %s", or_empty(title), or_empty(text));
    if (!D.built || !state || !state->gui)
        return;
    // A full queue gives up its oldest entry: eight become seven, and the new notice takes index
    // 7.
    if (D.queued == NOTICES) {
        memmove(&D.queue[0], &D.queue[1], sizeof(Notice) * (NOTICES - 1));
        D.queued--;
    }
    Notice *n = &D.queue[D.queued++];
    orv_str_utf8_mend(n->title, sizeof n->title, title);
    orv_str_utf8_mend(n->text, sizeof n->text, text);
    // What appears is the head of the queue, which may be an older notice than the one just added,
    // so the order of arrival is kept.
    if (!is_open(state))
        show_notice(state);
}

extern "C" void ui_confirm_tick(APP_STATE *state)
{
    // Waits for the window to close, so a notice never replaces an open question; several waiting
    // notices appear one after the other.
    if (D.built && state && state->gui && D.queued > 0 && !is_open(state))
        show_notice(state);
}

extern "C" int ui_confirm_handle_key(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!event || event->type != ALLEGRO_EVENT_KEY_CHAR || !is_open(state))
        return 0;
    const int k = event->keyboard.keycode;
    // Enter counts only while the entry is both focused and visible. Plain questions and notices
    // hide it, and their Enter is left to the GUI.
    if ((k != ALLEGRO_KEY_ENTER && k != ALLEGRO_KEY_PAD_ENTER) || orv_gui_get_focus(state->gui) != D.entry ||
        !orv_gui_widget_is_visible(state->gui, D.entry))
        return 0;
    // A held key repeats: an answer that asks again must not be answered by the same press.
    if (!event->keyboard.repeat)
        pressed(D.go, state);
    // A repeated Enter is reported as used too, although it pressed nothing, so the caller doesn't
    // hand it on.
    return 1;
}

extern "C" void ui_confirm_close(APP_STATE *state)
{
    if (!D.built || !state || !state->gui)
        return;
    // The callbacks stay stored in D but aren't run; the next show() overwrites them.
    orv_gui_close_window(state->gui, D.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_confirm_is_open(APP_STATE *state)
{
    return is_open(state) ? 1 : 0;
}

extern "C" int ui_confirm_pending(APP_STATE *state, UI_CONFIRM_FN go)
{
    // The open test is needed because closing without a button press leaves on_go set. A null go
    // is refused, or it would match any message or notice, which store none.
    return go && is_open(state) && D.on_go == go ? 1 : 0;
}

extern "C" int ui_confirm_window(void)
{
    return D.built ? D.window : -1;
}

extern "C" int ui_confirm_go_widget(void)
{
    return D.built ? D.go : -1;
}

extern "C" int ui_confirm_other_widget(void)
{
    return D.built ? D.other : -1;
}

extern "C" int ui_confirm_cancel_widget(void)
{
    return D.built ? D.cancel : -1;
}

extern "C" int ui_confirm_text_widget(void)
{
    return D.built ? D.entry : -1;
}

extern "C" int ui_confirm_label_widget(int which)
{
    if (!D.built)
        return -1;
    return which ? D.text_label : D.title_label;
}
