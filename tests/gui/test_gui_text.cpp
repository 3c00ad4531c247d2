// Labels and text areas without a display: the model, keys, hit tests,
// suggestions and the clipboard paths through the toolkit's test seams.
#include <string>
#include <vector>

#include "gui_env.h"
#include "log_capture.h"
#include "orv_clipboard.h"
#include "orv_gui_private.h"
#include "orv_gui_text_private.h"
#include "orv_str.h"

namespace {

// Fixture for the text tests: one window at the origin, unchecked access to the private data of
// labels and text areas, and helpers that send key events through the context. Many tests read or
// set that private data directly, so they depend on its field names and on offsets being counted
// in bytes.
class TextTest : public GuiTest {
protected:
    int win = -1;
    void SetUp() override
    {
        GuiTest::SetUp();
        win = orv_gui_add_window(ctx, "text", 0, 0, 600, 400);
        // With no title bar and the window at 0, 0, widget positions equal screen positions. The
        // pointer tests rely on this when they press at fixed coordinates.
        orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
    }
    // The hooks are globals and would outlive the test, so they are cleared here, where a test
    // that stopped at a failed ASSERT also passes.
    void TearDown() override
    {
        _orvgui_clipboard_put_hook = nullptr;
        _orvgui_clipboard_take_hook = nullptr;
        GuiTest::TearDown();
    }
    // The cast is not checked: the id must belong to a text area here, and to a label in the next
    // helper.
    ORV_GUI_TEXTAREA_DATA *area(int id) { return (ORV_GUI_TEXTAREA_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
    ORV_GUI_LABEL_DATA *label(int id) { return (ORV_GUI_LABEL_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
    // A key-char event as Allegro sends it to the focused widget.
    int key(int keycode, int unichar = 0, int mods = 0)
    {
        ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_CHAR);
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        ev.keyboard.modifiers = (unsigned)mods;
        return orv_gui_process_event(ctx, ev);
    }
    // The keycode is the same for every character; the text typed comes from unichar alone. A byte
    // above 127 would go in as a character of its own or as a negative number, hence ASCII only.
    void type(const char *ascii)
    {
        for (const char *c = ascii; *c; c++)
            key(ALLEGRO_KEY_A, *c);
    }
    // Adds a text area and gives it the focus, so the next key() goes to it. Earlier fields stay
    // in the window at the same place. A max_len of 0 asks for the default size.
    int field(int multiline, size_t max_len)
    {
        int id = orv_gui_add_textarea(ctx, win, multiline, max_len, nullptr, nullptr, 10, 10, 300, multiline ? 120 : 24);
        orv_gui_set_focus(ctx, id);
        return id;
    }
};

std::string g_clipboard;
// At 0 the put hook reports failure and leaves g_clipboard as it was. Tests that use the hook set
// this themselves, because the value carries over from one test to the next.
int g_put_ok = 1;
int put_clipboard(ORV_GUI_CTX *, const char *text)
{
    if (g_put_ok)
        g_clipboard = text;
    return g_put_ok;
}
char *take(ORV_GUI_CTX *)
{
    // Returns a fresh heap copy, so whoever receives it can free it without touching g_clipboard.
    return strdup(g_clipboard.c_str());
}

TEST_F(TextTest, LabelTextIsCutAndKeepsLineFeedsOnly)
{
    // One byte more than a label holds: 4096 characters are cut to 4095, which leaves room for the
    // terminating NUL.
    std::string long_text(4096, 'x');
    int id = orv_gui_add_label(ctx, win, long_text.c_str(), 0, 0, 0, 100, 20);
    EXPECT_EQ(strlen(orv_gui_label_get_text(ctx, id)), 4095u);
    orv_gui_label_set_text(ctx, id, "one\r\ntwo\r\nthree");
    EXPECT_STREQ(orv_gui_label_get_text(ctx, id), "one\ntwo\nthree");
    orv_gui_label_set_text(ctx, id, nullptr);
    EXPECT_STREQ(orv_gui_label_get_text(ctx, id), "");
    // Modes outside the known range fall back to 0 instead of keeping the previous mode.
    for (int mode : {3, -1, 7}) {
        orv_gui_label_set_truncate(ctx, id, mode);
        EXPECT_EQ(orv_gui_label_get_truncate(ctx, id), 0) << mode;
    }
    orv_gui_label_set_truncate(ctx, id, 2);
    EXPECT_EQ(orv_gui_label_get_truncate(ctx, id), 2);
    // The 9s show that the outputs are really written. Empty text, an unknown id and a null
    // context all count as fitting.
    float w = 9, h = 9;
    EXPECT_EQ(orv_gui_label_fits(ctx, id, &w, &h), 1); // empty
    EXPECT_EQ(w, 0);
    EXPECT_EQ(orv_gui_label_fits(ctx, 9999, &w, &h), 1);
    EXPECT_EQ(orv_gui_label_fits(nullptr, id, &w, &h), 1);
    EXPECT_EQ(h, 0);
    // An unknown label gives null, whereas an unknown text area gives an empty string.
    EXPECT_EQ(orv_gui_label_get_text(ctx, win + 100), nullptr);
}

TEST_F(TextTest, LabelSingleLineHitTest)
{
    int id = orv_gui_add_label(ctx, win, "héllo", 0, 0, 0, 200, 20);
    ORV_GUI_LABEL_DATA *ld = label(id);
    // Lengths and results are byte offsets. "é" takes two bytes, so "hé" is 3 long, the whole text
    // is 6, and the boundaries are 0, 1, 3, 4, 5 and 6. An offset of 2 would split the character.
    float w_h = _text_wn(font, "h", 1), w_he = _text_wn(font, "hé", 3);
    EXPECT_EQ(_label_char_at_x(ld, font, -5), 0);
    EXPECT_EQ(_label_char_at_x(ld, font, 1000), 6);
    // Just right of the middle of "é" lands after it; the middle itself keeps the earlier boundary.
    EXPECT_EQ(_label_char_at_x(ld, font, (w_h + w_he) / 2 + 0.5f), 3);
    EXPECT_EQ(_label_char_at_x(ld, font, (w_h + w_he) / 2), 1);
    // An empty label has no position to give, so the answer is -1 and not 0.
    ORV_GUI_LABEL_DATA empty = {};
    EXPECT_EQ(_label_char_at_x(&empty, font, 5), -1);
}

TEST_F(TextTest, LabelEffectiveWidthKeepsFittingCentredText)
{
    // Centred text that fits keeps the label's own width of 100. Centred text that is too wide, or
    // left-aligned text of any length, may use the space up to the right edge: 400 - 10 = 390.
    // With 0 for the outer width there is no edge to reach, and 100 stays.
    ORV_GUI_LABEL_DATA ld = {};
    strcpy(ld.text, "short");
    ld.align = ORV_GUI_ALIGN_CENTER;
    EXPECT_EQ(_label_effective_w(&ld, font, 100, 400, 10, 4), 100);
    strcpy(ld.text, "a text far too wide for one hundred pixels");
    EXPECT_EQ(_label_effective_w(&ld, font, 100, 400, 10, 4), 390);
    ld.align = ORV_GUI_ALIGN_LEFT;
    strcpy(ld.text, "short");
    EXPECT_EQ(_label_effective_w(&ld, font, 100, 400, 10, 4), 390);
    EXPECT_EQ(_label_effective_w(&ld, font, 100, 0, 10, 4), 100);
}

TEST_F(TextTest, JustifiedLayoutWordsAndLines)
{
    ORV_GUI_LABEL_DATA ld = {};
    std::string t;
    for (int i = 0; i < 300; i++)
        t += "w ";
    strcpy(ld.text, t.c_str());
    // The word arrays hold 256 entries. nl and first have one more, for the entry that follows the
    // last word or line.
    int starts[256], lens[256], nl[257], first[257], para[256];
    float widths[256];
    EXPECT_EQ(_split_words(&ld, font, starts, lens, widths, nl), 256);
    EXPECT_EQ(nl[256], 0); // text remains after the last word kept

    strcpy(ld.text, "aa bb\n\ncc");
    int n = _split_words(&ld, font, starts, lens, widths, nl);
    ASSERT_EQ(n, 3);
    // nl[i] counts the line feeds in front of word i: the two between "bb" and "cc" are stored
    // with word 2.
    EXPECT_EQ(nl[2], 2);
    int lines = _wrap_words(widths, nl, n, first, para, 5, 1000);
    // "aa bb" ends a paragraph, the empty line starts at the next word, "cc" ends the text.
    ASSERT_EQ(lines, 3);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(first[2], 2);
    EXPECT_EQ(first[3], 3);
    EXPECT_TRUE(para[0] && para[1] && para[2]);
    // A single word with no newline is one line high; with a trailing newline two lines.
    strcpy(ld.text, "word");
    float lh = (float)al_get_font_line_height(font);
    EXPECT_EQ(_label_content_height(&ld, font, 100), lh);
    strcpy(ld.text, "word\n");
    EXPECT_EQ(_label_content_height(&ld, font, 100), 2 * lh);
    // Spaces alone make no word, so there is no line and no height.
    strcpy(ld.text, "   ");
    EXPECT_EQ(_label_content_height(&ld, font, 100), 0);
}

TEST_F(TextTest, JustifiedHitTest)
{
    ORV_GUI_LABEL_DATA ld = {};
    strcpy(ld.text, "alpha beta");
    float lh = (float)al_get_font_line_height(font), wa = _text_wn(font, "alpha", 5);
    // The last two arguments are the pointer position. Left of the text gives 0, and both past the
    // end and below the text give 10, the length of "alpha beta".
    EXPECT_EQ(_justified_char_at_pos(&ld, font, 500, 0, 0, 0, -3, 2), 0);
    EXPECT_EQ(_justified_char_at_pos(&ld, font, 500, 0, 0, 0, wa + 1, 2), 5);   // left half of the gap
    EXPECT_EQ(_justified_char_at_pos(&ld, font, 500, 0, 0, 0, 1000, 2), 10);  // past the last word
    EXPECT_EQ(_justified_char_at_pos(&ld, font, 500, 0, 0, 0, 5, lh * 3), 10); // below every line
    ld.text[0] = 0;
    EXPECT_EQ(_justified_char_at_pos(&ld, font, 500, 0, 0, 0, 5, 2), -1);
}

TEST_F(TextTest, LabelMouseSelectionAndCopy)
{
    _orvgui_clipboard_put_hook = put_clipboard;
    // The string and the flag are shared by all tests, so both are put into a known state first.
    g_clipboard.clear();
    g_put_ok = 1;
    int a = orv_gui_add_label(ctx, win, "first label", 0, 10, 10, 300, 24);
    int b = orv_gui_add_label(ctx, win, "second", 0, 10, 50, 300, 24);
    frame(600, 400);
    // The press is close to the left edge of the first label and the drag ends beyond its text, so
    // the whole text is selected. The release ends the dragging but keeps the selection.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 12, 20);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 290, 20);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 290, 20);
    EXPECT_EQ(ctx->label_sel_id, a);
    EXPECT_EQ(label(a)->selecting, 0);
    // Ctrl goes in as a key press of its own before C, because this path is tested with key-down
    // events and no modifiers are filled in.
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_DOWN);
    ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
    orv_gui_process_event(ctx, ev);
    ev.keyboard.keycode = ALLEGRO_KEY_C;
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    EXPECT_EQ(g_clipboard, "first label");
    // A press on another label ends the first one's selection.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 300, 60);
    // A sel_start of -1 means no selection. In the second label the press was right of the text,
    // so its selection starts at 6, the end of "second".
    EXPECT_EQ(label(a)->sel_start, -1);
    EXPECT_EQ(ctx->label_sel_id, b);
    EXPECT_EQ(label(b)->sel_start, 6);
}

TEST_F(TextTest, AreaCreationAndAccessors)
{
    int id = field(0, 0);
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    // The default capacity includes the NUL, which is why the text below stops at 4095 bytes.
    EXPECT_EQ(td->capacity, 4096u);
    std::string big(5000, 'a');
    orv_gui_textarea_set_text(ctx, id, big.c_str());
    EXPECT_EQ(orv_gui_textarea_get_text_length(ctx, id), 4095u);
    key(ALLEGRO_KEY_B, 'b');
    EXPECT_EQ(td->len, 4095u); // full: the character is dropped
    orv_gui_textarea_set_text(ctx, id, "0123456789");
    // The end is cut from 100 to the text length of 10, and the cursor goes to the end of the
    // selection.
    orv_gui_textarea_set_selection(ctx, id, 2, 100);
    EXPECT_EQ(td->sel_anchor, 2u);
    EXPECT_EQ(td->sel_end, 10u);
    EXPECT_EQ(td->cursor, 10u);
    EXPECT_EQ(orv_gui_textarea_has_selection(ctx, id), 1);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, 9999), "");
    // A maximum of 3 bytes does not keep half of a two-byte character.
    int small = orv_gui_add_textarea(ctx, win, 0, 3, nullptr, nullptr, 0, 0, 50, 20);
    orv_gui_textarea_set_text(ctx, small, "abé");
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, small), "ab");
}

TEST_F(TextTest, AreaKeyTable)
{
    // Each row gives the field before the key, the key event, and what must come out. Rows that
    // expect 1 with unchanged text show that a key can be taken without having an effect.
    struct Case {
        const char *name;
        int multiline;
        const char *start;
        size_t cursor;
        int keycode, unichar, mods;
        int taken;
        const char *text;
        // Cursor positions are bytes: Left over "é" goes from 3 to 1, and U+FFFD is three bytes
        // long, so typing it at 1 ends at 4. Down from column 1 goes to 5, as the second line
        // starts at 4.
        size_t cursor_after;
    } cases[] = {
        {"backspace removes a whole é", 0, "aé", 3, ALLEGRO_KEY_BACKSPACE, 8, 0, 1, "a", 1},
        {"delete removes a whole é", 0, "éa", 0, ALLEGRO_KEY_DELETE, 127, 0, 1, "a", 0},
        {"left steps over é", 0, "aé", 3, ALLEGRO_KEY_LEFT, 0, 0, 1, "aé", 1},
        {"right steps over é", 0, "éa", 0, ALLEGRO_KEY_RIGHT, 0, 0, 1, "éa", 2},
        {"typed é is two bytes", 0, "ab", 1, ALLEGRO_KEY_E, 0xE9, 0, 1, "aéb", 3},
        {"a typed lone surrogate is U+FFFD", 0, "ab", 1, ALLEGRO_KEY_A, 0xD800, 0, 1, "a\uFFFD" "b", 4},
        {"Ctrl+Z has no effect", 0, "ab", 1, ALLEGRO_KEY_Z, 26, ALLEGRO_KEYMOD_CTRL, 1, "ab", 1},
        {"Tab has no effect", 0, "ab", 1, ALLEGRO_KEY_TAB, 9, ALLEGRO_KEYMOD_CTRL, 1, "ab", 1},
        {"Enter on one line is not taken", 0, "ab", 1, ALLEGRO_KEY_ENTER, 13, 0, 0, "ab", 1},
        {"Enter adds a line", 1, "ab", 1, ALLEGRO_KEY_ENTER, 13, 0, 1, "a\nb", 2},
        {"Up on the first line goes to 0", 1, "abc\ndef", 2, ALLEGRO_KEY_UP, 0, 0, 1, "abc\ndef", 0},
        {"Down on the last line goes to the end", 1, "abc\ndef", 5, ALLEGRO_KEY_DOWN, 0, 0, 1, "abc\ndef", 7},
        {"Down keeps the column", 1, "abc\ndef", 1, ALLEGRO_KEY_DOWN, 0, 0, 1, "abc\ndef", 5},
        {"Up and Down on one line do nothing", 0, "abc", 1, ALLEGRO_KEY_UP, 0, 0, 1, "abc", 1},
        {"Home", 0, "abc", 2, ALLEGRO_KEY_HOME, 0, 0, 1, "abc", 0},
        {"End", 0, "abc", 0, ALLEGRO_KEY_END, 0, 0, 1, "abc", 3},
    };
    for (const Case &c : cases) {
        int id = orv_gui_add_textarea(ctx, win, c.multiline, 0, nullptr, nullptr, 10, 10, 300, c.multiline ? 120 : 24);
        orv_gui_textarea_set_text(ctx, id, c.start);
        ORV_GUI_TEXTAREA_DATA *td = area(id);
        // All three must be equal for there to be no selection; otherwise Backspace or a typed
        // character would act on a selected range.
        td->cursor = td->sel_anchor = td->sel_end = c.cursor;
        ALLEGRO_KEYBOARD_EVENT ev = {};
        ev.keycode = c.keycode, ev.unichar = c.unichar, ev.modifiers = (unsigned)c.mods;
        // The handler is called directly, so the field needs no focus and its return value is
        // checked without the event dispatch around it.
        EXPECT_EQ(_textarea_handle_key(orv_gui_get_widget(ctx, id), &ev, font, ctx, 4, 12), c.taken) << c.name;
        EXPECT_STREQ(td->text, c.text) << c.name;
        EXPECT_EQ(td->cursor, c.cursor_after) << c.name;
    }
}

// X gives Ctrl+1 and Alt+a their characters: a chord with Ctrl or Alt types
// nothing, and only the field's editing chords are the field's to take.
TEST_F(TextTest, ChordsWithCtrlOrAltTypeNothing)
{
    const int C = ALLEGRO_KEYMOD_CTRL, A = ALLEGRO_KEYMOD_ALT, S = ALLEGRO_KEYMOD_SHIFT;
    // text is what "che" must become after the key. fields_own is what the field answers when
    // asked whether the chord belongs to it. AltGr is a modifier bit apart from Alt, so it still
    // types.
    struct Case {
        const char *what;
        int keycode, unichar, mods;
        const char *text;
        int fields_own;
    } cases[] = {
        {"Ctrl+1", ALLEGRO_KEY_1, '1', C, "che", 0},
        {"Ctrl+2 (NUL from X)", ALLEGRO_KEY_2, 0, C, "che", 0},
        {"Ctrl+Shift+1", ALLEGRO_KEY_1, '!', C | S, "che", 0},
        {"Alt+a", ALLEGRO_KEY_A, 'a', A, "che", 0},
        {"Ctrl+Alt+e", ALLEGRO_KEY_E, 'e', C | A, "che", 0},
        {"plain 1", ALLEGRO_KEY_1, '1', 0, "che1", 1},
        {"Shift+1", ALLEGRO_KEY_1, '!', S, "che!", 1},
        {"AltGr+q", ALLEGRO_KEY_Q, '@', ALLEGRO_KEYMOD_ALTGR, "che@", 1},
        {"Ctrl+A", ALLEGRO_KEY_A, 1, C, "che", 1},
        {"Ctrl+Z", ALLEGRO_KEY_Z, 26, C, "che", 1},
        {"Ctrl+Backspace", ALLEGRO_KEY_BACKSPACE, 8, C, "ch", 1},
        {"Alt+Left", ALLEGRO_KEY_LEFT, 0, A, "che", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int id = field(0, 0);
        orv_gui_textarea_set_text(ctx, id, "che");
        // Asked before the key is sent, since the answer depends on the focused field and the
        // chord, not on a key already handled.
        EXPECT_EQ(orv_gui_focus_takes_chord(ctx, c.keycode, (unsigned)c.mods), c.fields_own);
        // The focused field takes the character event even for a chord that types nothing, so this
        // result says nothing about who owns the chord.
        EXPECT_EQ(key(c.keycode, c.unichar, c.mods), 1);
        EXPECT_STREQ(orv_gui_textarea_get_text(ctx, id), c.text);
    }
    // Without a focused text area the answer is the plain key's.
    orv_gui_set_focus(ctx, -1);
    EXPECT_EQ(orv_gui_focus_takes_chord(ctx, ALLEGRO_KEY_1, ALLEGRO_KEYMOD_CTRL), 0);
}

TEST_F(TextTest, ShiftExtendsAndPlainArrowCollapses)
{
    int id = field(0, 0);
    orv_gui_textarea_set_text(ctx, id, "abcd");
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    // Setting the text left the cursor at its end. Shift+Left moves only sel_end, from 4 to 2,
    // while the anchor stays at 4.
    key(ALLEGRO_KEY_LEFT, 0, ALLEGRO_KEYMOD_SHIFT);
    key(ALLEGRO_KEY_LEFT, 0, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(td->sel_anchor, 4u);
    EXPECT_EQ(td->sel_end, 2u);
    // A plain arrow first drops the selection and goes to its edge on that side: 4 here, not 2 +
    // 1.
    key(ALLEGRO_KEY_RIGHT);
    EXPECT_EQ(td->cursor, 4u);
    EXPECT_EQ(td->sel_anchor, td->sel_end);
    key(ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(td->sel_anchor, 0u);
    EXPECT_EQ(td->sel_end, 4u);
    // The whole text is still selected, so the typed character replaces it.
    type("x");
    EXPECT_STREQ(td->text, "x");
}

TEST_F(TextTest, PasteFilterByMode)
{
    _orvgui_clipboard_take_hook = take;
    // Carriage return and tab are dropped in both modes. The line feed survives only in a
    // multi-line field, which gives "a\nbc" there and "abc" on one line.
    g_clipboard = "a\r\nb\tc";
    int one = field(0, 0);
    key(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, one), "abc");
    int multi = field(1, 0);
    key(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, multi), "a\nbc");
}

// A paste keeps what fits, as typing does, cut between characters; when
// not one character fits it must not cost the selection it would replace.
TEST_F(TextTest, PasteIsCutToTheRoomBetweenCharacters)
{
    _orvgui_clipboard_take_hook = take;
    // 3000 characters of two bytes make 6000 bytes, more than a single paste carries.
    std::string e_acute;
    for (int i = 0; i < 3000; i++)
        e_acute += "\xc3\xa9";
    // Six characters of three bytes each, so a cut at any length that is not a multiple of 3 would
    // split one.
    const std::string kana = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88";
    struct Case {
        const char *what;
        // The room counts text bytes without the NUL, and 0 means the default. In the kana case 10
        // - 2 leaves 8 bytes, enough for two characters, and the cursor ends at 2 + 6 = 8.
        size_t room;
        const char *before;
        // Equal values mean no selection. A selected range counts as free room: with 5 bytes and 1
        // to 3 selected, three bytes stay and "xyz" is cut to "xy".
        size_t sel_lo, sel_hi;
        std::string paste, after;
        size_t cursor;
        // Set only where the paste was refused: one selected byte would be freed but "é" needs
        // two, so the old text and its selection both remain.
        int selection_kept;
    } cases[] = {
        {"300 ASCII into 63", 63, "", 0, 0, std::string(300, 'q'), std::string(63, 'q'), 63, 0},
        {"two-byte characters into an odd room", 9, "", 0, 0, e_acute, e_acute.substr(0, 8), 8, 0},
        {"kana after text", 10, "ab", 2, 2, kana, "ab" + kana.substr(0, 6), 8, 0},
        {"replaces the selection, cut", 5, "abcde", 1, 3, "xyz", "axyde", 3, 0},
        {"nothing fits: selection kept", 5, "abcde", 1, 2, "\xc3\xa9", "abcde", 2, 1},
        {"full field", 5, "abcde", 5, 5, "xy", "abcde", 5, 0},
        {"beyond the paste's 4095 bytes", 0, "", 0, 0, e_acute, e_acute.substr(0, 4094), 4094, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int id = field(0, c.room);
        orv_gui_textarea_set_text(ctx, id, c.before);
        orv_gui_textarea_set_selection(ctx, id, c.sel_lo, c.sel_hi);
        g_clipboard = c.paste;
        key(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
        EXPECT_EQ(std::string(orv_gui_textarea_get_text(ctx, id)), c.after);
        EXPECT_EQ(area(id)->cursor, c.cursor);
        EXPECT_EQ(orv_gui_textarea_has_selection(ctx, id), c.selection_kept);
        // A cut inside a character would leave an incomplete sequence at the end of the paste, and
        // this catches it whatever the expected text is.
        EXPECT_EQ(orv_str_utf8_valid(orv_gui_textarea_get_text(ctx, id), area(id)->len), 1);
    }
}

// Pasted bytes that are not UTF-8 (Latin-1 text, a UTF-16 byte-order mark,
// an encoded surrogate, an overlong) come in as U+FFFD, one for each bad
// sequence, so that the field holds only what it shows.
TEST_F(TextTest, PasteTakesOnlyUtf8)
{
    _orvgui_clipboard_take_hook = take;
    // The UTF-8 form of U+FFFD. One bad byte thus grows to three, and the fit is decided on the
    // grown text.
    const std::string r = "\xef\xbf\xbd";
    // The encoded surrogate counts as three bad bytes and the overlong slash as two. In the last
    // case "ab" leaves 2 of 4 bytes, too few for the three of U+FFFD.
    const struct {
        const char *what;
        size_t room;
        std::string paste, after;
    } cases[] = {
        {"Latin-1", 0, "J\xfcrgen Caf\xe9", "J" + r + "rgen Caf" + r},
        {"byte-order mark", 0, "\xff\xfex", r + r + "x"},
        {"surrogate", 0, "\xed\xa0\x80!", r + r + r + "!"},
        {"overlong slash", 0, "\xc0\xaf", r + r},
        {"valid text untouched", 0, "\xc3\xa9\xe6\x97\xa5", "\xc3\xa9\xe6\x97\xa5"},
        {"a U+FFFD that does not fit goes whole", 4, "ab\xe9", "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int id = field(0, c.room);
        g_clipboard = c.paste;
        key(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
        EXPECT_EQ(std::string(orv_gui_textarea_get_text(ctx, id)), c.after);
        // The cursor follows the converted text, not the length of the clipboard's bytes.
        EXPECT_EQ(area(id)->cursor, c.after.size());
    }
}

// A text that is not UTF-8 (a folder's or file's Latin-1 name) is measured
// and drawn whole, U+FFFD for each bad byte: the font stops at the first.
TEST_F(TextTest, TextThatIsNotUtf8IsDrawnWhole)
{
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"caf\xe9.jpg", "caf\uFFFD.jpg"},
        {"\xff\xfe\xed\xa0\x80 photos from an old disk", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD photos from an old disk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // Equal widths show that measuring goes on after the first bad byte, as the second string
        // is valid throughout.
        EXPECT_EQ(_text_w(font, c.text), _text_w(font, c.shown));
        int w = 0, want = 0;
        _text_dims(font, c.text, nullptr, nullptr, &w, nullptr);
        _text_dims(font, c.shown, nullptr, nullptr, &want, nullptr);
        EXPECT_EQ(w, want);
        const int id = orv_gui_add_label(ctx, win, c.text, ORV_GUI_ALIGN_LEFT, 10, 10, 500, 24);
        frame(600, 60);
        // Finds the rightmost bright column within the label's rows. Text that stopped at a bad
        // byte would end far left of the measured width.
        int right = -1;
        for (int x = 0; x < 600; x++)
            for (int y = 10; y < 34; y++)
                if (probe(canvas, x, y).g > 150)
                    right = x;
        // The label starts at 10; the 6 pixels allow for padding-free space after the last
        // letter's ink.
        EXPECT_GT(right, 10 + (int)_text_w(font, c.shown) - 6) << "ink ends at " << right;
        // The next label is drawn at the same place, so this one must be hidden or its ink would
        // be counted again.
        orv_gui_set_widget_visible(ctx, id, 0);
    }
}

// Cut deletes only when the copy reached a clipboard.
TEST_F(TextTest, CutDeletesOnlyWhatWasCopied)
{
    _orvgui_clipboard_put_hook = put_clipboard;
    int id = field(0, 0);
    orv_gui_textarea_set_text(ctx, id, "keep this");
    orv_gui_textarea_set_selection(ctx, id, 0, 4);
    g_clipboard = "old";
    // The failed copy keeps the text, the old clipboard and also the selection, which is why the
    // second Ctrl+X works without selecting again.
    g_put_ok = 0;
    key(ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, id), "keep this");
    EXPECT_EQ(g_clipboard, "old");
    g_put_ok = 1;
    key(ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, id), " this");
    EXPECT_EQ(g_clipboard, "keep");
    // Without a display and without the seam nothing is copied or cut.
    _orvgui_clipboard_put_hook = nullptr;
    orv_gui_textarea_set_selection(ctx, id, 0, 2);
    key(ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, id), " this");
}

// The words offered by suggest(). Each test that uses it sets the list first.
std::vector<std::string> g_words;
// Adds the words that begin with the prefix, in list order. The list argument is only passed on to
// orv_gui_suggest_add; an empty prefix would match every word.
void suggest(const char *prefix, void *list, void *)
{
    for (const std::string &w : g_words)
        if (w.compare(0, strlen(prefix), prefix) == 0)
            orv_gui_suggest_add(list, w.c_str());
}

TEST_F(TextTest, SuggestionList)
{
    int id = field(0, 0);
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    g_words = {"apple", "apricot", "banana"};
    orv_gui_textarea_set_suggest(ctx, id, suggest, ",", nullptr);
    type("ap");
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 1);
    // "apple" and "apricot" match "ap"; "banana" does not.
    EXPECT_EQ(td->suggest_count, 2);
    EXPECT_EQ(ctx->suggest_owner, id);
    // A duplicate and a 65th word are refused.
    td->suggest_count = 0;
    // The list handle is the text area's own data, so words can be added here without going
    // through the callback. Setting the count to 0 just before emptied the list.
    EXPECT_EQ(orv_gui_suggest_add(td, "one"), 1);
    EXPECT_EQ(orv_gui_suggest_add(td, "one"), 0);
    EXPECT_EQ(orv_gui_suggest_add(td, ""), 0);
    EXPECT_EQ(orv_gui_suggest_add(nullptr, "x"), 0);
    // "one" and w1 to w63 make 64 words, the most the list takes.
    for (int i = 1; i < 64; i++)
        EXPECT_EQ(orv_gui_suggest_add(td, ("w" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(orv_gui_suggest_add(td, "w64"), 0);
    EXPECT_EQ(td->suggest_count, 64);
    // A separator closes the panel; Escape closes, Down reopens.
    type(",");
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 0);
    // One text area at a time owns the panel; -1 means that none does.
    EXPECT_EQ(ctx->suggest_owner, -1);
    // The space after the separator is not part of the prefix, so "ba" finds "banana". The space
    // stays in the text when the word is accepted.
    type(" ba");
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 1);
    key(ALLEGRO_KEY_ESCAPE, 27);
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 0);
    // With the panel closed, Down asks for suggestions again and counts as taken.
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 1);
    // With the panel open, Enter accepts the entry. Only the part after the separator is replaced,
    // so "ap," remains.
    key(ALLEGRO_KEY_ENTER, 13);
    EXPECT_STREQ(td->text, "ap, banana");
    EXPECT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 0);
}

TEST_F(TextTest, AcceptMidWordReplacesTheWholeWord)
{
    int id = field(0, 0);
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    g_words = {"apple", "apricot"};
    int changes = 0;
    // field() passes no callback, so the counter is put into the data directly. The lambda
    // captures nothing, which lets it convert to a plain function pointer.
    td->on_change = [](int, const char *, void *u) { ++*(int *)u; };
    td->on_change_user = &changes;
    orv_gui_textarea_set_suggest(ctx, id, suggest, ",", nullptr);
    orv_gui_textarea_set_text(ctx, id, "red,apXYZ,blue");
    // "red," is 4 bytes and "ap" 2 more. The prefix is the part of the word before the cursor,
    // "ap", even though the word goes on with "XYZ".
    td->cursor = td->sel_anchor = td->sel_end = 6; // after "ap"
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    ASSERT_EQ(orv_gui_textarea_suggest_is_open(ctx, id), 1);
    // The first Down only opened the list with its first entry chosen; this one moves to
    // "apricot".
    key(ALLEGRO_KEY_DOWN); // second entry
    key(ALLEGRO_KEY_TAB, 9);
    EXPECT_STREQ(td->text, "red,apricot,blue");
    // The word from byte 4 to 9 is replaced whole, and the cursor goes behind the new one: 4 + 7 =
    // 11.
    EXPECT_EQ(td->cursor, 11u);
    // Accepting counts as one change, though it both removes and inserts text. Setting the text
    // from code and moving through the list were not reported.
    EXPECT_EQ(changes, 1);
}

TEST_F(TextTest, FocusedSingleLineLetsEnterReachShortcuts)
{
    int fired = 0;
    int b = orv_gui_add_button(ctx, win, "OK", 0, [](int, void *u) { ++*(int *)u; }, &fired, 400, 10, 60, 24);
    // The shortcut is bound to Enter with no modifiers, so it competes with whatever field has the
    // focus.
    orv_gui_button_set_keycode(ctx, b, ALLEGRO_KEY_ENTER, 0);
    int one = field(0, 0);
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_DOWN);
    ev.keyboard.keycode = ALLEGRO_KEY_ENTER;
    // A single-line field has no use for Enter and lets the key-down pass to the button. The
    // multi-line field below holds it back: the event is not taken and the button does not fire.
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    EXPECT_EQ(fired, 1);
    field(1, 0);
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 0);
    EXPECT_EQ(fired, 1);
    (void)one;
}

TEST_F(TextTest, PointerPlacesCursorAndDragSelects)
{
    int id = field(0, 0);
    orv_gui_textarea_set_text(ctx, id, "hello world");
    frame(600, 400);
    // One pixel inside the field's left edge, which is before the first character, so the cursor
    // goes to 0. The press also gives the field the focus.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 11, 20);
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    EXPECT_EQ(td->cursor, 0u);
    EXPECT_EQ(orv_gui_get_focus(ctx), id);
    // The drag ends right of the text, so the selection runs to its end at byte 11 while the
    // anchor stays where the press was.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 300, 20);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 300, 20);
    EXPECT_EQ(td->sel_anchor, 0u);
    EXPECT_EQ(td->sel_end, 11u);
}

TEST_F(TextTest, StringTargetIsLatin1)
{
    // A character outside Latin-1 becomes one question mark however many bytes it had, as the
    // three-byte euro sign shows. A byte that is not UTF-8 becomes one too.
    const struct {
        const char *utf8, *latin1;
    } cases[] = {{"naïve café", "na\xefve caf\xe9"}, {"price €5", "price ?5"}, {"ok", "ok"}, {"\xff", "?"}};
    for (auto &c : cases) {
        // Latin-1 needs no more bytes than the UTF-8 it came from, so 64 is enough for these
        // texts. The length comes from the return value, not from a NUL.
        char out[64];
        size_t n = orv_clipboard_to_latin1(c.utf8, strlen(c.utf8), out);
        EXPECT_EQ(std::string(out, n), c.latin1) << c.utf8;
    }
}

TEST(Clipboard, ChunkFromRequestLength)
{
    // The middle two are four times the request length less 1024: 4096 * 4 - 1024 = 15360 and
    // 65535 * 4 - 1024 = 261116. The largest is held at 262144. For 1024 that sum would give just
    // 3072, and 65536 is used instead.
    EXPECT_EQ(orv_clipboard_chunk_size(1024), 65536u);
    EXPECT_EQ(orv_clipboard_chunk_size(4096), 15360u);
    EXPECT_EQ(orv_clipboard_chunk_size(65535), 261116u);
    EXPECT_EQ(orv_clipboard_chunk_size(4194303), 262144u);
}

TEST(Clipboard, BadIndexRefused)
{
    // The valid indexes are 0 and 1, so 2 and -1 are the nearest values outside.
    EXPECT_EQ(orv_clipboard_set(2, "x"), -1);
    EXPECT_EQ(orv_clipboard_set(-1, "x"), -1);
    EXPECT_EQ(orv_clipboard_get(2), nullptr);
    // Both start at 7 so that the -1 below is known to come from the call.
    size_t len = 7;
    int idx = 7;
    const char *names[] = {"UTF8_STRING"};
    EXPECT_EQ(orv_clipboard_get_data(5, names, 1, &len, &idx), nullptr);
    EXPECT_EQ(idx, -1);
    // The index is valid here; the missing length pointer alone makes the call fail.
    EXPECT_EQ(orv_clipboard_get_data(0, names, 1, nullptr, &idx), nullptr);
}

} // namespace

namespace {

// Without an X display the service says so once per try, and the text
// area's copy and paste fall back to Allegro's clipboard, here to nothing.
TEST_F(TextTest, NoDisplayDisablesTheService)
{
    const char *old = getenv("DISPLAY");
    // The string is copied because unsetenv can make the pointer from getenv invalid. Afterwards
    // old only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    // Drops the state an earlier test may have left, so the next call has to try the display again
    // and finds none.
    orv_clipboard_destroy();
    {
        // The capture must exist before the first call, as that is where the message is logged.
        LogCapture log;
        EXPECT_EQ(orv_clipboard_available(), 0);
        EXPECT_EQ(orv_clipboard_set(0, "x"), -1);
        EXPECT_EQ(orv_clipboard_get(1), nullptr);
        EXPECT_TRUE(log.contains("orv_clipboard: no X11 display, clipboard backend disabled"));
        int id = field(0, 0);
        orv_gui_textarea_set_text(ctx, id, "still here");
        orv_gui_textarea_set_selection(ctx, id, 0, 5);
        // No hook is set here. The copy fails, so the cut must not delete, and a paste that gets
        // nothing must not remove the selected "still".
        key(ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL);
        key(ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
        key(ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
        EXPECT_STREQ(orv_gui_textarea_get_text(ctx, id), "still here");
    }
    // Later tests in the same process see the old value again. The block above uses only EXPECT
    // checks, so this line is reached even when one fails.
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace

namespace {

// The most pixels of one colour in any single row of a band: an underline fills a row.
int longest_row(ALLEGRO_BITMAP *bmp, int x0, int x1, int y0, int y1, ALLEGRO_COLOR c)
{
    // The colour is turned into bytes to be compared with the probed pixels, with a tolerance for
    // smoothed edges.
    unsigned char r, g, b;
    al_unmap_rgb(c, &r, &g, &b);
    int best = 0;
    for (int y = y0; y <= y1; y++) {
        int n = 0;
        for (int x = x0; x < x1; x++)
            n += near_rgb(probe(bmp, x, y), {r, g, b}, 40) ? 1 : 0;
        // Matching pixels are counted for the whole row and need not touch each other. Letters
        // fill only part of a row, so the callers compare the count with the text width.
        best = n > best ? n : best;
    }
    return best;
}

TEST_F(TextTest, LinkUnderlineOnlyWhileHovered)
{
    int one = orv_gui_add_label_link(ctx, win, "open the manual", "manual", 0, nullptr, nullptr, 10, 10, 300, 30);
    int two = orv_gui_add_label_link(ctx, win, "two\nlines", "manual", 0, nullptr, nullptr, 10, 60, 300, 60);
    int bx, by, bw, bh;
    al_get_text_dimensions(font, "open the manual", &bx, &by, &bw, &bh);
    float pad = ctx->style.label_padding;
    // The text is centred in the label's height of 30, so its lower edge is at 10 + (30 - bh) / 2
    // + bh. The checks look two rows above and below, which covers rounding.
    int x0 = (int)(10 + pad), y = (int)(10 + (30 - bh) / 2.0f + bh);
    ALLEGRO_COLOR hover = ctx->style.link_color_hover;
    frame(400, 200);
    // Without an underline the letters alone stay under 60 percent of the width; the hovered link
    // must reach 90.
    EXPECT_LT(longest_row(canvas, x0, x0 + bw, y - 2, y + 2, ctx->style.link_color_normal), bw * 6 / 10);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 40, 25);
    frame(400, 200);
    EXPECT_GE(longest_row(canvas, x0, x0 + bw, y - 2, y + 2, hover), bw * 9 / 10);
    // A multi-line link label draws no underline, hovered or not.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 20, 90);
    frame(400, 200);
    // Makes sure that the pointer really is over the second label; otherwise the missing underline
    // would prove nothing.
    EXPECT_NE(orv_gui_get_widget(ctx, two)->state & ORV_GUI_STATE_HOVER, 0);
    EXPECT_LT(longest_row(canvas, x0, x0 + 40, 60, 120, hover), 30);
    (void)one;
}

TEST_F(TextTest, LabelTextWidensAScrollableWindow)
{
    int w = orv_gui_add_window(ctx, "scroll", 0, 0, 200, 200);
    orv_gui_window_set_flags(ctx, w, ORV_GUI_WF_SCROLLABLE);
    const char *t = "a label text that runs well past its own narrow width";
    orv_gui_add_label(ctx, w, t, 0, 10, 10, 50, 20);
    ORV_GUI_WINDOW *wr = orv_gui_get_window(ctx, w);
    // No frame is drawn in this test, so the content size is computed by a direct call.
    _window_update_content_size(wr, font);
    // The text reaches beyond the label's width of 50, so its measured width counts: left position
    // 10, the text, and 8 more.
    EXPECT_FLOAT_EQ(wr->content_w, 10 + _text_w(font, t) + 8);
    orv_gui_add_label(ctx, w, t, ORV_GUI_ALIGN_JUSTIFY, 10, 40, 50, 20);
    // Without the scrollable flag the labels count with their own boxes, 10 + 50 = 60, however
    // long the text is.
    orv_gui_window_set_flags(ctx, w, 0);
    _window_update_content_size(wr, font);
    EXPECT_FLOAT_EQ(wr->content_w, 60);
}

} // namespace

namespace {

// Drawing keeps the cursor in view; the wheel's offset holds until a key moves the cursor.
TEST_F(TextTest, DrawingScrollsTheCursorIntoView)
{
    int one = field(0, 0);
    ORV_GUI_TEXTAREA_DATA *td = area(one);
    orv_gui_textarea_set_text(ctx, one, "a single line far too long to be shown whole in three hundred pixels");
    frame(600, 400);
    float pad = ctx->style.textarea_padding, cw = ctx->style.textarea_cursor_width;
    float c = _text_w(font, td->text);
    // The cursor is at the end of the text. The offset is the part that does not fit between the
    // paddings, plus the cursor's width so that the bar itself is not cut off.
    EXPECT_FLOAT_EQ(td->scroll_x, c - (300 - 2 * pad) + cw);
    key(ALLEGRO_KEY_HOME);
    frame(600, 400);
    EXPECT_EQ(td->scroll_x, 0);
    key(ALLEGRO_KEY_END);
    frame(600, 400);
    EXPECT_GT(td->scroll_x, 0);
    orv_gui_set_focus(ctx, -1);
    frame(600, 400);
    EXPECT_EQ(td->scroll_x, 0); // without focus the text shows from its start

    int multi = field(1, 0);
    td = area(multi);
    std::string lines;
    // Thirty lines that each end with a line feed make 31 lines, the last one empty and holding
    // the cursor.
    for (int i = 0; i < 30; i++)
        lines += "line " + std::to_string(i) + "\n";
    orv_gui_textarea_set_text(ctx, multi, lines.c_str());
    frame(600, 400);
    float lh = (float)al_get_font_line_height(font), view = 120 - 2 * pad;
    EXPECT_EQ(td->scroll_y, (int)(31 * lh - view)); // the last, empty line is in view
    // The last argument is the wheel movement. A positive value scrolls towards the start, so
    // scroll_y gets smaller.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 50, 3);
    EXPECT_EQ(td->wheel_scrolled, 1);
    frame(600, 400);
    int wheeled = td->scroll_y;
    EXPECT_LT(wheeled, (int)(31 * lh - view));
    // A second frame shows that drawing does not pull the view back to the cursor while
    // wheel_scrolled is set.
    frame(600, 400);
    EXPECT_EQ(td->scroll_y, wheeled);
    // Moving the cursor clears the flag, and the next frame brings the cursor near the end of the
    // text back into view.
    key(ALLEGRO_KEY_LEFT);
    frame(600, 400);
    EXPECT_GT(td->scroll_y, wheeled);
    EXPECT_EQ(td->wheel_scrolled, 0);
}

} // namespace

namespace {

TEST_F(TextTest, CursorBlinksFromTheLastKey)
{
    int id = field(0, 0);
    ORV_GUI_TEXTAREA_DATA *td = area(id);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    // A period of one second shows the cursor in the first half second and hides it in the second.
    ctx->style.textarea_cursor_blink_period = 1;
    unsigned char r, g, b;
    al_unmap_rgb(wg->theme.text_active, &r, &g, &b);
    Rgb cursor = {r, g, b};
    al_unmap_rgb(wg->theme.bg_active, &r, &g, &b);
    Rgb back = {r, g, b};
    // The field is empty, so the cursor stands at the left padding. The probe is one pixel to the
    // right of that and at half of the field's height of 24.
    int x = (int)(10 + ctx->style.textarea_padding) + 1, y = 10 + 12;
    // Moving the start of the blink back in time avoids waiting. At 0.1 and 0.6 seconds there are
    // 0.4 seconds left before the phase changes, enough for drawing a frame.
    td->blink_start = al_get_time() - 0.1; // first half of the period
    frame(600, 400);
    EXPECT_TRUE(near_rgb(probe(canvas, x, y), cursor));
    td->blink_start = al_get_time() - 0.6; // second half
    frame(600, 400);
    EXPECT_TRUE(near_rgb(probe(canvas, x, y), back));
    key(ALLEGRO_KEY_A, 'a'); // a key restarts the blink
    // The start was 0.6 seconds in the past, so a value this recent can only come from the key.
    EXPECT_GT(td->blink_start, al_get_time() - 0.1);
}

} // namespace
