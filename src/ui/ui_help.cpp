/* The Help window and the page of the keys as bound. */
#include "ui/ui_help.h"

#include <stdlib.h>
#include <string.h>

#include "app/help_data.h"
#include "input/shortcuts.h"
#include "orv_gui.h"
#include "orv_gui_mdview.h"
#include "orv_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_tool_window.h"

namespace {

// Builds the Help window once, hidden, then fills and shows it on demand. Opening it, opening it
// on a title and clicking a list row all end in ui_help_show, which puts the topic's text in the
// view and selects its row. The last topic has no stored text: its page is written afresh from the
// current shortcuts on each showing. HS holds the widgets and the topic shown, and until
// ui_help_build succeeds the other calls that use the window do nothing or answer 0, null or -1.
const float W = 860, H = 560, GAP = 6, LIST_W = 236, BUTTON_W = 80, BUTTON_H = 24;
// The compiled-in topics are 0 to 10, and the keys page takes the index after them. Adding a
// compiled-in topic moves both numbers, since topic_text reads help_topic(n) for every other index
// without a null check.
const int KEYS_TOPIC = 11, TOPICS = 12;
const size_t PAGE_SIZE = 65536, PAGE_ROOM = 65407;
const char *const KEYS_TITLE = "Your keys, as bound";
/* Every group in the order the keys page lists them. */
const int GROUPS[] = {SHORTCUT_GROUP_EVERYWHERE, SHORTCUT_GROUP_BROWSER, SHORTCUT_GROUP_LOUPE,
                      SHORTCUT_GROUP_DEVELOP,    SHORTCUT_GROUP_MOUSE,   SHORTCUT_GROUP_PRESETS};

struct Help {
    int built = 0;
    int window = -1, list = -1, view = -1, close = -1;
    // The topic in the view; -1 until the first showing, so that a first pick of any row differs
    // from it.
    int shown = -1;
    char *keys_page = nullptr; /* owned, made anew at every showing */
};

Help HS;

bool ready(const APP_STATE *state)
{
    return HS.built && state && state->gui;
}

/* ---- the keys page ---- */

struct Page {
    char *text;
    size_t pos = 0;
    bool full = false;
};

/* Appends a row (or a heading) unless the page is already past its room. */
void page_add(Page &p, const char *a, int table = 0)
{
    // Once set, full drops every later piece, so the error is logged once per page however many
    // rows remain.
    if (p.full)
        return;
    ui_help_md_append(p.text, PAGE_SIZE, &p.pos, a, table);
    // Checked after the append: the piece that crosses 65407 stays in the page, and the ones after
    // it are left out.
    if (p.pos > PAGE_ROOM || p.pos >= PAGE_SIZE - 2) {
        orv_log(LOG_ERR, "the shortcut page does not fit in %d bytes", (int)PAGE_SIZE);
        p.full = true;
    }
}

void page_row(Page &p, int group, bool &headed, const char *label, const char *keys)
{
    // The heading waits for the first row, so a group without rows leaves no empty table. The
    // caller keeps the flag for the whole group, which lets the develop actions and the develop
    // keys share one table.
    if (!headed) {
        page_add(p, "\n## ");
        page_add(p, shortcut_group_name(group));
        page_add(p, "\n\n| Action | Keys |\n|---|---|\n");
        headed = true;
    }
    page_add(p, "| ");
    // Label and keys are escaped as cell text, while the bars around them go in unescaped because
    // they are the table's own column marks.
    page_add(p, label, 1);
    page_add(p, " | ");
    page_add(p, keys, 1);
    page_add(p, " |\n");
}

/* The develop keys that are bound and that the panel can name. */
void develop_rows(Page &p, const APP_STATE *state, bool &headed)
{
    const SHORTCUTS *b = &state->shortcuts;
    for (int i = 0; i < b->develop_count && i < SHORTCUT_DEVELOP_MAX; i++) {
        const SHORTCUT_DEVELOP *d = &b->develop[i];
        char label[160], keys[128];
        // Left out when neither of its two keys is set, or when the develop panel has no label for
        // the name.
        if ((d->key <= 0 && d->key2 <= 0) || !ui_adjust_develop_label(d->name, label, sizeof label))
            continue;
        shortcut_develop_text(b, d->name, keys, sizeof keys);
        page_row(p, SHORTCUT_GROUP_DEVELOP, headed, label, keys);
    }
}

char *make_keys_page(const APP_STATE *state)
{
    Page p;
    // The caller owns the page: topic_text keeps it in HS.keys_page and frees it at the next
    // showing.
    p.text = (char *)malloc(PAGE_SIZE);
    if (!p.text) {
        orv_log(LOG_ERR, "out of memory: %zu bytes for the shortcut page", PAGE_SIZE);
        return nullptr;
    }
    p.text[0] = '\0';
    page_add(p, "# Your keys, as bound\n\nWhat every action is bound to at this moment. Change any of it in View > "
                "Shortcuts.\n");
    // All actions are scanned once per group, so groups follow the order of GROUPS and actions
    // keep their own order within each.
    for (int group : GROUPS) {
        bool headed = false;
        for (int a = 0; a < SHORTCUT_ACTIONS; a++) {
            if (shortcut_action_group(a) != group)
                continue;
            char keys[128];
            shortcut_binding_text(&state->shortcuts, a, keys, sizeof keys);
            page_row(p, group, headed, shortcut_action_label(a), keys);
        }
        if (group == SHORTCUT_GROUP_DEVELOP)
            develop_rows(p, state, headed);
    }
    return p.text;
}

/* ---- showing ---- */

const char *topic_text(const APP_STATE *state, int n)
{
    if (n == KEYS_TOPIC) {
        // Text returned earlier for this topic is no longer valid after this. If the new page
        // cannot be allocated, the view gets an empty text.
        free(HS.keys_page);
        HS.keys_page = make_keys_page(state);
        return HS.keys_page ? HS.keys_page : "";
    }
    return help_topic(n)->text;
}

void on_pick(int, int index, int selected, void *user)
{
    auto *state = (APP_STATE *)user;
    // ui_help_show records the topic before it selects the row, so the callback from that
    // selection finds the same index here and stops instead of showing the page again.
    if (selected && index != HS.shown)
        ui_help_show(state, index);
}

void on_close(int, void *user)
{
    ui_help_close((APP_STATE *)user);
}

void open_on(APP_STATE *state, int n)
{
    ui_help_show(state, n);
    ui_tool_window_centre(state, HS.window);
    orv_gui_open_window(state->gui, HS.window);
    orv_gui_focus_window(state->gui, HS.window);
    orv_gui_mark_dirty(state->gui);
}

} // namespace

/* ---- escaping ---- */

extern "C" void ui_help_md_append(char *buffer, size_t size, size_t *position, const char *text, int table)
{
    // The size test also protects the subtraction below: size is unsigned, so 0 or 1 minus 2 would
    // wrap to a huge limit.
    if (!buffer || !position || !text || size <= 2)
        return;
    // With a size of 10, text may fill indices 0 to 7 and the NUL lands at 8 at the latest; a
    // longer text is cut there.
    size_t pos = *position < size - 2 ? *position : size - 2;
    // In a cell, a|b* comes out as a/b* between two backticks, while a|b has nothing to wrap and
    // becomes plain a/b.
    const bool wrap = table && strpbrk(text, "*_`[]~");
    auto put = [&](char c) {
        if (pos < size - 2)
            buffer[pos++] = c;
    };
    if (wrap)
        put('`');
    for (const char *c = text; *c; c++) {
        if (table && *c == '|')
            put('/');
        else if (wrap && *c == '`')
            put('\'');
        else
            put(*c);
    }
    if (wrap)
        put('`');
    // The position is left on the NUL, so the next append overwrites it and the pieces join up.
    buffer[pos] = '\0';
    *position = pos;
}

/* ---- entry points ---- */

extern "C" int ui_help_topic_count(void)
{
    return TOPICS;
}

extern "C" const char *ui_help_topic_title(int n)
{
    if (n == KEYS_TOPIC)
        return KEYS_TITLE;
    const HELP_TOPIC *t = help_topic(n);
    return t ? t->title : nullptr;
}

extern "C" int ui_help_build(APP_STATE *state)
{
    if (HS.built) {
        orv_log(LOG_ERR, "ui_help_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // The widgets are gathered in a local and copied to HS at the very end, so a build that fails
    // halfway leaves HS unbuilt.
    Help h;
    h.window = ui_tool_window_make(state, "Help", W, H);
    if (h.window < 0)
        return -1;
    // 560 - 24 - 18 = 518: the list runs from 6 to 524 and the button starts at 530, a gap of 6
    // each time. Sizes are unscaled until multiplied by s.
    const float inner_h = H - 24 - 18;
    ALLEGRO_FONT *regular = state->doc_font ? state->doc_font : state->font;
    // A face that was not loaded falls back to the regular font.
    auto face = [&](int i) { return state->doc_faces[i] ? state->doc_faces[i] : regular; };
    /* The faces as the start-up loads them: bold, oblique, bold oblique, mono, then three heading sizes. */
    const ORV_GUI_MD_FONTS fonts = {regular, face(0), face(1), face(2), face(3), face(4), face(5), face(6)};
    h.list = orv_gui_add_listbox(ctx, h.window, ORV_GUI_SELECT_SINGLE, on_pick, state, GAP * s, GAP * s, LIST_W * s,
                                 inner_h * s);
    h.view = orv_gui_add_markdownview(ctx, h.window, &fonts, (LIST_W + 2 * GAP) * s, GAP * s,
                                      (W - LIST_W - 18) * s, inner_h * s);
    h.close = orv_gui_add_button(ctx, h.window, "Close", 0, on_close, state, (W - GAP - BUTTON_W) * s,
                                 (H - GAP - BUTTON_H) * s, BUTTON_W * s, BUTTON_H * s);
    if (h.list < 0 || h.view < 0 || h.close < 0) {
        orv_gui_close_window(ctx, h.window);
        return -1;
    }
    // Rows are added in topic order, because on_pick takes the row's index as the topic number.
    for (int n = 0; n < TOPICS; n++)
        orv_gui_listbox_add_item(ctx, h.list, ui_help_topic_title(n));
    orv_gui_set_widget_tooltip(ctx, h.list, "Pick a page");
    orv_gui_set_widget_tooltip(ctx, h.close, "Close this window");
    orv_gui_close_window(ctx, h.window);
    h.built = 1;
    HS = h;
    return 0;
}

extern "C" void ui_help_open(APP_STATE *state)
{
    if (ready(state))
        open_on(state, 0);
}

extern "C" void ui_help_open_topic(APP_STATE *state, const char *title)
{
    if (!ready(state))
        return;
    // Topic 0 stays chosen when the title is null or matches nothing.
    int n = 0;
    for (int i = 0; title && i < TOPICS; i++)
        if (strcmp(ui_help_topic_title(i), title) == 0)
            n = i;
    open_on(state, n);
}

extern "C" int ui_help_show(APP_STATE *state, int n)
{
    if (!ready(state) || n < 0 || n >= TOPICS)
        return 0;
    orv_gui_markdownview_set_text(state->gui, HS.view, topic_text(state, n));
    orv_gui_markdownview_scroll_to(state->gui, HS.view, 0);
    HS.shown = n; /* first: selecting the row may call back */
    // Keeps the list in step when the topic was chosen by title or by the caller rather than by a
    // click.
    orv_gui_listbox_set_selected(state->gui, HS.list, n, 1);
    orv_gui_mark_dirty(state->gui);
    return 1;
}

extern "C" const char *ui_help_shown_text(APP_STATE *state)
{
    return ready(state) ? orv_gui_markdownview_get_text(state->gui, HS.view) : nullptr;
}

extern "C" size_t ui_help_shown_length(APP_STATE *state)
{
    const char *text = ui_help_shown_text(state);
    return text ? strlen(text) : 0;
}

extern "C" void ui_help_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    orv_gui_close_window(state->gui, HS.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_help_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, HS.window) ? 1 : 0;
}

extern "C" int ui_help_window(void)
{
    return HS.built ? HS.window : -1;
}

extern "C" void ui_help_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, HS.window);
}
