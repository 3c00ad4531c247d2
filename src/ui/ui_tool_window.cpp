/*
 * Places and sizes popup windows in canvas pixels, and cuts or wraps text to the width a widget
 * offers. A window is made at the scaled design size and can then be limited to the display's
 * height with scrolling turned on; centring reads the size it has by then, so it belongs after the
 * fit. The two text functions measure in the widget's font, or else the context's default one, and
 * copy the text uncut by width when they have nothing to measure with. No state is kept here:
 * scale, display and fonts are read afresh at each call.
 */
#include "ui/ui_tool_window.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "orv_gui.h"
#include "orv_str.h"

extern "C" float ui_tool_scale(const APP_STATE *state)
{
    return state && state->ui_scale > 0 ? state->ui_scale : 1.0f;
}

extern "C" int ui_tool_window_make(APP_STATE *state, const char *title, float w, float h)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    const int id = orv_gui_add_window(ctx, title, 0, 0, w * s, h * s);
    if (id < 0)
        return -1;
    orv_gui_window_set_flags(ctx, id, orv_gui_window_get_flags(ctx, id) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, id, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    // The title bar's height can be read only once the window exists, so the size is set a second
    // time with it added.
    orv_gui_window_set_rect_axes(ctx, id, 0, 0, 0, 0, w * s, h * s + (win ? win->titlebar_h : 0));
    return id;
}

extern "C" float ui_tool_window_fit(APP_STATE *state, int window, float w, float h)
{
    if (!state || !state->gui)
        return 0;
    ORV_GUI_CTX *ctx = state->gui;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
    if (!win)
        return 0;
    const float room = state->display ? (float)al_get_display_height(state->display) : ctx->display_h;
    // With 1080 pixels of room, a height of 1200 gives a cut of 120 and a window of 1080; a height
    // of 900 gives 0.
    const float cut = room > 0 && h > room ? h - room : 0;
    // Both flags are cleared first, so a window that was too tall before and fits now stops
    // scrolling.
    int flags = orv_gui_window_get_flags(ctx, window) & ~(ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL);
    if (cut > 0)
        flags |= ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL;
    orv_gui_window_set_flags(ctx, window, flags);
    orv_gui_window_set_rect_axes(ctx, window, 0, 0, win->x, win->y, w + (cut > 0 ? ctx->style.scrollbar_size : 0),
                                 h - cut);
    return cut;
}

extern "C" void ui_tool_window_centre(APP_STATE *state, int window)
{
    if (!state || !state->gui || !state->display)
        return;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, window);
    if (!win)
        return;
    float x = ((float)al_get_display_width(state->display) - win->w) / 2;
    float y = ((float)al_get_display_height(state->display) - win->h) / 2;
    // A window taller than the display would start above it: 1080 against 1200 gives -60, which
    // becomes 0 and keeps the title bar in view.
    orv_gui_window_set_rect_axes(state->gui, window, 0, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, win->w, win->h);
}

extern "C" void ui_tool_fit_text(ORV_GUI_CTX *ctx, int widget, const char *text, int mode, char *out, int size)
{
    if (!out || size <= 0)
        return;
    const ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, widget) : nullptr;
    ALLEGRO_FONT *font = wg && wg->font ? wg->font : ctx ? ctx->default_font : nullptr;
    // A missing widget, a missing font and a failed shortening all end in a plain copy, limited
    // only by `size`.
    if (!wg || !font ||
        orv_gui_text_shorten(font, text ? text : "", mode, out, size, orv_gui_widget_text_room(ctx, widget)) < 0)
        snprintf(out, (size_t)size, "%s", text ? text : "");
}

namespace {

/* Bytes of the longest start of `word` (at least one character) that fits `room`. */
size_t fitting_start(const ALLEGRO_FONT *font, const std::string &word, float room)
{
    size_t best = 0;
    for (size_t n = 1; n <= word.size(); n++) {
        // A length that would split a UTF-8 character is passed over.
        if ((size_t)orv_str_utf8_cut(word.c_str(), (int)n) != n)
            continue;
        // The first character is taken without measuring, since `best` is still 0. The caller's
        // loop therefore moves on even when the room is narrower than one character.
        if (best && (float)al_get_text_width(font, word.substr(0, n).c_str()) > room)
            break;
        best = n;
    }
    return best ? best : word.size();
}

} // namespace

extern "C" void ui_tool_wrap_text(ORV_GUI_CTX *ctx, int widget, const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    const ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, widget) : nullptr;
    const ALLEGRO_FONT *font = wg && wg->font ? wg->font : ctx ? ctx->default_font : nullptr;
    const float room = wg ? orv_gui_widget_text_room(ctx, widget) : -1;
    if (!font || room <= 0) {
        orv_str_utf8_copy(out, size, text ? text : "");
        return;
    }
    auto width = [&](const std::string &s) { return (float)al_get_text_width(font, s.c_str()); };
    // `all` holds the finished lines and `line` the one being filled. `started` records that a
    // first line has been finished, which an empty `all` cannot tell when that line was blank.
    std::string all, line;
    bool started = false;
    for (const char *p = text ? text : ""; *p;) {
        const size_t n = strcspn(p, " \n");
        std::string word(p, n);
        p += n;
        // Several spaces in a row give empty words, which are skipped, so they shrink to one
        // space.
        if (!word.empty()) {
            const std::string joined = line.empty() ? word : line + " " + word;
            if (width(joined) <= room) {
                line = joined;
            } else if (width(word) <= room) {
                // `line` is not empty here: with an empty one, `joined` would be the word itself
                // and would have fitted above.
                all += (started ? "\n" : "") + line;
                started = true;
                line = word;
            } else {
                // Too long for any line: it fills this line's rest and the next ones.
                std::string rest = line.empty() ? word : line + " " + word;
                // With room for five equal characters, "ab" followed by "abcdefgh" gives "ab ab",
                // then "cdefg", and "h" stays as the open line.
                while (width(rest) > room) {
                    const size_t cut = fitting_start(font, rest, room);
                    std::string piece = rest.substr(0, cut);
                    // Spaces at the cut are dropped from both sides, so no line ends or begins
                    // with one.
                    while (!piece.empty() && piece.back() == ' ')
                        piece.pop_back();
                    all += (started ? "\n" : "") + piece;
                    started = true;
                    const size_t next = rest.find_first_not_of(' ', cut);
                    rest.erase(0, next == std::string::npos ? rest.size() : next);
                }
                line = rest;
            }
        }
        // An empty `line` is closed too, which keeps blank lines inside the text.
        if (*p == '\n') {
            all += (started ? "\n" : "") + line;
            started = true;
            line.clear();
        }
        if (*p)
            p++;
    }
    // A break at the very end adds no further line: "a\n" comes out as "a".
    if (!line.empty() || !started)
        all += (started ? "\n" : "") + line;
    orv_str_utf8_copy(out, size, all.c_str());
}
