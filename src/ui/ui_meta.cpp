/* The File metadata window. The page is rebuilt from the file at every
   opening; tag values come straight from the file, so every text goes
   through a UTF-8 check before it reaches the page. */
#include "ui/ui_meta.h"

#include <stdlib.h>
#include <string.h>

#include "meta/meta_dump.h"
#include "orv_gui.h"
#include "orv_gui_mdview.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_help.h"
#include "ui/ui_meta_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Sizes before scaling; each use multiplies by ui_tool_scale. The buttons start at 560 - 6 - 24 =
// 530, and Close spans 634 to 714, one GAP short of the right edge.
const float W = 720, H = 560, GAP = 6, BUTTON_H = 24, COPY_W = 90, CLOSE_W = 80;
const char *const NO_PHOTO = "# No photograph\n\nOpen a photograph, or put the grid's cursor on one, and ask again.\n";

// The window's only state: widget ids, -1 while unmade, and built, which is set last so that
// ready() admits no half-made window.
struct Meta {
    int built = 0;
    int window = -1, view = -1, copy = -1, close = -1;
};

Meta M;

bool ready(const APP_STATE *state)
{
    return M.built && state && state->gui;
}

/* Length of the character that starts at `s` when it is whole and in its
   shortest form, else 0. */
size_t char_length(const unsigned char *s)
{
    // The lead byte gives the length, the payload bits and the smallest code that needs that
    // length. C0, C1 and F5 upwards cannot start a valid character and fall to the final else.
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned min, code;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000, code = c & 0x07;
    else
        return 0;
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0; // also stops at the terminating NUL
        // Each continuation byte adds six bits. E2 82 AC runs 2, then 130, then 8364, which is
        // U+20AC.
        code = code << 6 | (s[i] & 0x3F);
    }
    // Refuses overlong forms, codes past Unicode's end and surrogate halves. E0 80 80 passes the
    // byte checks but yields 0, below the 0x800 a three-byte form must reach.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

/* Cuts a page that filled its buffer back to its last whole character. */
void end_on_character(char *page, size_t *pos)
{
    // Walks back over at most four continuation bytes to find the lead byte of the last character.
    // A page ending in E2 82 stops at E2, finds no whole character there and drops both bytes.
    size_t lead = *pos;
    while (lead > 0 && *pos - lead < 4 && ((unsigned char)page[lead - 1] & 0xC0) == 0x80)
        lead--;
    if (lead > 0 && (unsigned char)page[lead - 1] >= 0xC0) {
        lead--;
        // The NUL has to be in place before char_length runs, so that it stops at the page's end
        // and does not read leftover bytes as part of the character.
        page[*pos] = '\0';
        if (char_length((const unsigned char *)page + lead) != *pos - lead)
            *pos = lead;
    }
    page[*pos] = '\0';
}

/* Appends a text from the file, made valid UTF-8 first. */
void add(char *page, size_t size, size_t *pos, const char *text, int table)
{
    // A stray byte grows into three, so 1024 of them take 3072 bytes and still fit with the NUL.
    // Longer text may be cut here, between characters.
    char clean[3 * 1024 + 4];
    ui_meta_utf8(text, clean, sizeof clean);
    ui_help_md_append(page, size, pos, clean, table);
}

void on_copy(int, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    // The copy works on the selection, so the whole page is selected first.
    orv_gui_markdownview_select_all(state->gui, M.view);
    orv_gui_markdownview_copy(state->gui, M.view);
}

void on_close(int, void *user)
{
    ui_meta_close(static_cast<APP_STATE *>(user));
}

int add_button(APP_STATE *state, const char *caption, ORV_GUI_CLICK_CB cb, const char *tip, float x, float w)
{
    const float s = ui_tool_scale(state);
    const int id = orv_gui_add_button(state->gui, M.window, caption, 0, cb, state, x * s, (H - GAP - BUTTON_H) * s,
                                      w * s, BUTTON_H * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

} // namespace

/* ---- the page ---- */

size_t ui_meta_utf8(const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    size_t pos = 0;
    for (const unsigned char *s = (const unsigned char *)(text ? text : ""); *s;) {
        // A broken sequence is taken one byte at a time: E2 82 followed by x gives two replacement
        // characters and then x, so a valid character after the damage is not lost.
        const size_t n = char_length(s);
        // A stray byte stands for itself alone, shown as the replacement character.
        const char *from = n ? (const char *)s : "\xEF\xBF\xBD";
        const size_t len = n ? n : 3;
        // Using >= keeps one byte for the NUL: with size 4 a three-byte character still fits, with
        // size 3 it does not.
        if (pos + len >= size)
            break;
        memcpy(out + pos, from, len);
        pos += len;
        s += n ? n : 1;
    }
    out[pos] = '\0';
    return pos;
}

size_t ui_meta_page(const char *path, char *page, size_t size)
{
    // At least 3 bytes are required because the fullness test at the end uses size - 2, which
    // would wrap round for a smaller unsigned size.
    if (!page || size < 3)
        return 0;
    size_t pos = 0;
    page[0] = '\0';
    if (!path || !*path) {
        ui_help_md_append(page, size, &pos, NO_PHOTO, 0);
        return pos;
    }
    const char *slash = strrchr(path, '/');
    ui_help_md_append(page, size, &pos, "# ", 0);
    add(page, size, &pos, slash ? slash + 1 : path, 1);
    ui_help_md_append(page, size, &pos, "\n", 0);
    META_DUMP dump;
    if (meta_dump_read(path, &dump) != 0) {
        ui_help_md_append(page, size, &pos, "\nThe file could not be read.\n", 0);
        return pos;
    }
    const char *group = nullptr;
    for (uint64_t i = 0; i < dump.count; i++) {
        const META_DUMP_ROW *row = &dump.rows[i];
        // A new heading and table start whenever the group differs from the previous row's. Only
        // neighbours are compared, so rows of one group must stand together or its heading appears
        // twice.
        if (!group || strcmp(group, row->group) != 0) {
            ui_help_md_append(page, size, &pos, "\n## ", 0);
            add(page, size, &pos, row->group, 0);
            ui_help_md_append(page, size, &pos, "\n\n| Tag | Value |\n|---|---|\n", 0);
        }
        group = row->group;
        ui_help_md_append(page, size, &pos, "| ", 0);
        add(page, size, &pos, row->name, 1);
        ui_help_md_append(page, size, &pos, " | ", 0);
        add(page, size, &pos, row->value[0] ? row->value : "(empty)", 1);
        ui_help_md_append(page, size, &pos, " |\n", 0);
    }
    // Here group is that of the last row. When it is still "File", no other group came after it.
    // The test has to run before the dump is freed, since group may point into its rows.
    if (group && strcmp(group, "File") == 0)
        ui_help_md_append(page, size, &pos, "\nThis file carries no EXIF and no XMP.\n", 0);
    if (dump.truncated)
        ui_help_md_append(page, size, &pos, "\nThere are more tags than this window lists.\n", 0);
    meta_dump_free(&dump);
    // A page this close to its limit may have been cut in the middle of a character by an append,
    // so its end is repaired.
    if (pos >= size - 2)
        end_on_character(page, &pos);
    return pos;
}

/* ---- entry points ---- */

extern "C" int ui_meta_build(APP_STATE *state)
{
    if (M.built) {
        orv_log(LOG_ERR, "ui_meta_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // Starts from unset ids, so that a build that failed earlier leaves nothing behind and can be
    // tried again.
    M = Meta();
    M.window = ui_tool_window_make(state, "File metadata", W, H);
    if (M.window < 0)
        return -1;
    ALLEGRO_FONT *regular = state->doc_font ? state->doc_font : state->font;
    // A missing document face falls back to the regular font, which itself falls back to the
    // interface font.
    auto face = [&](int i) { return state->doc_faces[i] ? state->doc_faces[i] : regular; };
    const ORV_GUI_MD_FONTS fonts = {regular, face(0), face(1), face(2), face(3), face(4), face(5), face(6)};
    // The view runs from 6 to 6 + 518 = 524 in unscaled units, leaving one GAP above the buttons
    // at 530. The 18 is therefore three GAPs and must follow if GAP changes.
    M.view = orv_gui_add_markdownview(ctx, M.window, &fonts, GAP * s, GAP * s, (W - 2 * GAP) * s,
                                      (H - BUTTON_H - 18) * s);
    M.copy = add_button(state, "Copy all", on_copy, "Copy every tag to the clipboard", GAP, COPY_W);
    M.close = add_button(state, "Close", on_close, "Close this window", W - GAP - CLOSE_W, CLOSE_W);
    orv_gui_close_window(ctx, M.window);
    // Tested once after the three widgets are made. The reset clears the ids, so ready() stays
    // false and the entry points do nothing.
    if (M.view < 0 || M.copy < 0 || M.close < 0) {
        M = Meta();
        return -1;
    }
    M.built = 1;
    return 0;
}

extern "C" void ui_meta_open(APP_STATE *state)
{
    if (!ready(state))
        return;
    const char *path = nullptr;
    // The loupe's path counts only while view is 1 and the path is not empty. Otherwise the grid's
    // selection is used, and if that is null the page becomes the "No photograph" one.
    if (state->view == 1 && ui_develop_path() && *ui_develop_path())
        path = ui_develop_path();
    else
        path = ui_browser_selected_path();
    ui_meta_open_path(state, path);
}

extern "C" void ui_meta_open_path(APP_STATE *state, const char *path)
{
    if (!ready(state))
        return;
    // The page buffer is taken from the heap because of its size. If that fails the window still
    // opens, with a short message in place of the tags.
    char *page = nullptr;
    ORV_CALLOC(page, UI_META_PAGE_SIZE, char);
    if (page) {
        ui_meta_page(path, page, UI_META_PAGE_SIZE);
        orv_gui_markdownview_set_text(state->gui, M.view, page);
        free(page);
    } else {
        orv_gui_markdownview_set_text(state->gui, M.view, "# Out of memory\n");
    }
    // The view may still be scrolled down from an earlier photograph, so the new page is brought
    // back to its top.
    orv_gui_markdownview_scroll_to(state->gui, M.view, 0);
    ui_tool_window_centre(state, M.window);
    orv_gui_open_window(state->gui, M.window);
    orv_gui_focus_window(state->gui, M.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_meta_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    orv_gui_close_window(state->gui, M.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_meta_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, M.window) ? 1 : 0;
}

extern "C" int ui_meta_window(void)
{
    return M.built ? M.window : -1;
}

extern "C" void ui_meta_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, M.window);
}

extern "C" const char *ui_meta_shown_text(APP_STATE *state)
{
    return ready(state) ? orv_gui_markdownview_get_text(state->gui, M.view) : nullptr;
}
