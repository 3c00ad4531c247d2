// The hex view: its keys, its rows as drawn, its pointer input, and a real
// RAW file's first row against od.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_views_private.h"
#include "test_needs.h"

namespace {

// Counts the change reports and keeps the length given with the latest one. Tests reset it by
// assignment, so the address registered with the view stays valid.
struct Changes {
    int calls = 0;
    size_t length = 0;
};

void on_change(int, const unsigned char *, size_t length, void *user)
{
    ((Changes *)user)->calls++;
    ((Changes *)user)->length = length;
}

// Sets up a window with one hex view that reports its changes to the fixture. The view is not made
// editable here; tests that type into it do that first.
class GuiHexview : public GuiTest {
protected:
    int win = -1, hx = -1;
    Changes changes;

    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 800, 600);
        win = orv_gui_add_window(ctx, "w", 100, 100, 600, 400);
        hx = orv_gui_add_hexview(ctx, win, 10, 10, 560, 300);
        orv_gui_hexview_set_on_change(ctx, hx, on_change, &changes);
    }
    ORV_GUI_HEXVIEW_DATA *hd() { return (ORV_GUI_HEXVIEW_DATA *)orv_gui_get_widget(ctx, hx)->kind_data; }
    std::vector<unsigned char> bytes()
    {
        // Copies the bytes out, so a comparison does not depend on the view's buffer, which may
        // move when it grows. No data gives an empty vector.
        size_t n = 0;
        const unsigned char *p = orv_gui_hexview_get_data(ctx, hx, &n);
        return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
    }
    // Hands the key straight to the view's handler, without focus or event dispatch. The rows
    // argument is the number of visible rows, which sets the size of a page; the result is 1 when
    // the key was taken.
    int key(int keycode, int unichar = 0, int mods = 0, int rows = 4)
    {
        ALLEGRO_KEYBOARD_EVENT ev;
        // Fields that the test does not fill in would otherwise hold random values.
        memset(&ev, 0, sizeof ev);
        ev.keycode = keycode, ev.unichar = unichar, ev.modifiers = (unsigned)mods;
        return _hexview_handle_key(orv_gui_get_widget(ctx, hx), &ev, rows);
    }
    void set(std::vector<unsigned char> v, size_t cursor)
    {
        // The data goes in before the cursor, because the cursor's range depends on the length. A
        // cursor equal to the length is valid and stands at the place for appending.
        orv_gui_hexview_set_data(ctx, hx, v.data(), v.size());
        orv_gui_hexview_set_cursor(ctx, hx, cursor);
    }
};

TEST_F(GuiHexview, DigitsReplaceNibblesAndAppendAtTheEnd)
{
    orv_gui_hexview_set_editable(ctx, hx, 1);
    set({0x12, 0x34}, 0);
    EXPECT_EQ(key(ALLEGRO_KEY_A, 'a'), 1);
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0xA2, 0x34}));
    // The first digit replaced the high half of 0x12, giving 0xA2, and the cursor waits on the
    // same byte for the low half. Only the second digit moves it on.
    EXPECT_EQ(hd()->low_nibble, 1);
    key(ALLEGRO_KEY_F, 'F');
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0xAF, 0x34}));
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), 1u);
    EXPECT_EQ(hd()->low_nibble, 0);

    set({0x12, 0x34}, 2);
    // Cleared after the new data is set, so that only the key press below is counted.
    changes = {};
    key(ALLEGRO_KEY_5, '5');
    // At the end a digit appends a byte with that digit as its high half, 0x50, and the cursor
    // stays on the new byte for the second digit.
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x12, 0x34, 0x50}));
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), 2u);
    EXPECT_EQ(hd()->low_nibble, 1);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(changes.length, 3u);
    EXPECT_EQ(hd()->capacity, 4u); // doubled
    orv_gui_hexview_set_data(ctx, hx, nullptr, 0);
    key(ALLEGRO_KEY_5, '5');
    EXPECT_EQ(hd()->capacity, 64u); // from nothing growth starts at 64

    set({0x12}, 1);
    // This keypad key comes without a character, so the digit has to be taken from the key code.
    EXPECT_EQ(key(ALLEGRO_KEY_PAD_7, 0), 1);
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x12, 0x70}));
    // G is no hex digit, so the key is left for others: the result is 0 and the data is unchanged.
    EXPECT_EQ(key(ALLEGRO_KEY_G, 'g'), 0);
    EXPECT_EQ(bytes().size(), 2u);
}

TEST_F(GuiHexview, KeysTable)
{
    orv_gui_hexview_set_editable(ctx, hx, 1);
    // One key press each, on rows of 16 bytes with four rows visible. Page down from 3 goes to 3 +
    // 4 * 16 = 67, while from 30 in 70 bytes it would reach 94 and stops at 70. Down from 10 in 20
    // bytes would reach 26, past the end, so the cursor does not move at all.
    struct Case {
        const char *what;
        std::vector<unsigned char> in;
        size_t cursor;
        int keycode, mods;
        std::vector<unsigned char> want;
        // End goes to the last byte of a full row, 15, but in a last row that is not full to the
        // position after the data, 19 of 19.
        size_t want_cursor;
        int want_changes;
    } cases[] = {
        {"backspace", {0x12, 0x34}, 1, ALLEGRO_KEY_BACKSPACE, 0, {0x34}, 0, 1},
        {"backspace at 0", {0x12, 0x34}, 0, ALLEGRO_KEY_BACKSPACE, 0, {0x12, 0x34}, 0, 0},
        {"delete", {0x12, 0x34}, 0, ALLEGRO_KEY_DELETE, 0, {0x34}, 0, 1},
        {"delete at the end", {0x12, 0x34}, 2, ALLEGRO_KEY_DELETE, 0, {0x12, 0x34}, 2, 0},
        {"insert", {0x12, 0x34}, 1, ALLEGRO_KEY_INSERT, 0, {0x12, 0x00, 0x34}, 1, 1},
        {"end of a short last row", std::vector<unsigned char>(19, 1), 17, ALLEGRO_KEY_END, 0,
         std::vector<unsigned char>(19, 1), 19, 0},
        {"end of a full row", std::vector<unsigned char>(40, 1), 3, ALLEGRO_KEY_END, 0,
         std::vector<unsigned char>(40, 1), 15, 0},
        {"home", std::vector<unsigned char>(40, 1), 20, ALLEGRO_KEY_HOME, 0, std::vector<unsigned char>(40, 1), 16,
         0},
        {"ctrl+home", std::vector<unsigned char>(40, 1), 20, ALLEGRO_KEY_HOME, ALLEGRO_KEYMOD_CTRL,
         std::vector<unsigned char>(40, 1), 0, 0},
        {"ctrl+end", std::vector<unsigned char>(40, 1), 3, ALLEGRO_KEY_END, ALLEGRO_KEYMOD_CTRL,
         std::vector<unsigned char>(40, 1), 40, 0},
        {"page down by four rows", std::vector<unsigned char>(200, 1), 3, ALLEGRO_KEY_PGDN, 0,
         std::vector<unsigned char>(200, 1), 67, 0},
        {"page down to the end", std::vector<unsigned char>(70, 1), 30, ALLEGRO_KEY_PGDN, 0,
         std::vector<unsigned char>(70, 1), 70, 0},
        {"page up to 0", std::vector<unsigned char>(200, 1), 30, ALLEGRO_KEY_PGUP, 0,
         std::vector<unsigned char>(200, 1), 0, 0},
        {"down past the end stays", std::vector<unsigned char>(20, 1), 10, ALLEGRO_KEY_DOWN, 0,
         std::vector<unsigned char>(20, 1), 10, 0},
        {"up", std::vector<unsigned char>(20, 1), 18, ALLEGRO_KEY_UP, 0, std::vector<unsigned char>(20, 1), 2, 0},
    };
    for (const Case &c : cases) {
        set(c.in, c.cursor);
        changes = {};
        // Even a key with nothing to do, such as backspace at 0, counts as taken, but it reports
        // no change.
        EXPECT_EQ(key(c.keycode, 0, c.mods), 1) << c.what;
        EXPECT_EQ(bytes(), c.want) << c.what;
        EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), c.want_cursor) << c.what;
        EXPECT_EQ(changes.calls, c.want_changes) << c.what;
    }
    // Paging keeps the cursor's row in view.
    set(std::vector<unsigned char>(200, 1), 0);
    key(ALLEGRO_KEY_PGDN);
    key(ALLEGRO_KEY_PGDN);
    // Two pages down put the cursor at 128, which is row 8. With four rows in view the top row has
    // to be 8 - 3 = 5 for it to show as the last one.
    EXPECT_EQ(hd()->top_row, 5);
}

TEST_F(GuiHexview, AViewThatCannotBeEditedTakesNoKey)
{
    set({0x12, 0x34}, 1);
    // Movement keys are refused as well as editing keys, so the cursor stays where the program put
    // it.
    for (int k : {ALLEGRO_KEY_A, ALLEGRO_KEY_HOME, ALLEGRO_KEY_DELETE, ALLEGRO_KEY_DOWN})
        EXPECT_EQ(key(k, k == ALLEGRO_KEY_A ? 'a' : 0), 0);
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), 1u);
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x12, 0x34}));
}

TEST_F(GuiHexview, RowsAsDrawn)
{
    std::vector<unsigned char> v(40);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (unsigned char)(0x3E + i);
    // The first three bytes try the text column: 0x00 and 0x7F are not printable and become dots,
    // 0x41 shows as A.
    v[0] = 0x00, v[1] = 0x7F, v[2] = 0x41;
    set(v, 0);
    hd()->bytes_per_row = 0; // counts as 16
    char line[256];
    _hexview_row_text(hd(), 2, line);
    // Row 2 starts at offset 32, hex 20, and holds only 8 of 16 bytes. The absent ones are filled
    // with blanks, so the text column starts at the same place as in full rows.
    EXPECT_STREQ(line, "00000020  5E 5F 60 61 62 63 64 65                          |^_`abcde|");
    _hexview_row_text(hd(), 0, line);
    // 19 characters are the eight offset digits, two blanks and three groups of two digits and a
    // blank.
    EXPECT_EQ(std::string(line).substr(0, 19), "00000000  00 7F 41 ");
    EXPECT_NE(strstr(line, "|..A"), nullptr);
    frame(800, 600);
}

TEST_F(GuiHexview, APressPlacesTheCursorAndFocusesOnlyAnEditableView)
{
    std::vector<unsigned char> v(64, 0xAB);
    set(v, 0);
    float x, y, w, h;
    orv_gui_widget_screen_rect(ctx, hx, &x, &y, &w, &h);
    // This repeats the view's own geometry, so it has to follow when the padding or the row height
    // there changes.
    float pad = ctx->style.textarea_padding, rh = (float)al_get_font_line_height(font) + 2;
    // Past the offset column and then two and a half byte cells: the middle of column 2. With one
    // and a half rows down, the press lands on byte 16 + 2 = 18.
    float px = x + pad + al_get_text_width(font, "00000000  ") + 2.5f * al_get_text_width(font, "00 ");
    float py = y + pad + rh * 1.5f;
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)px, (int)py);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)px, (int)py);
    // A view that is not editable takes neither the focus nor the cursor, so the same press is
    // repeated after it has been made editable.
    EXPECT_EQ(ctx->focused_id, -1);
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), 0u);
    orv_gui_hexview_set_editable(ctx, hx, 1);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)px, (int)py);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)px, (int)py);
    EXPECT_EQ(ctx->focused_id, hx);
    EXPECT_EQ(orv_gui_hexview_get_cursor(ctx, hx), 18u);
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_CHAR);
    ev.keyboard.keycode = ALLEGRO_KEY_1, ev.keyboard.unichar = '1';
    // This time the key goes through the normal event path, so it arrives only because the press
    // gave the view the focus. The 1 replaces the high half of 0xAB.
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    EXPECT_EQ(bytes()[18], 0x1B);
}

// The first row of a Canon RAW reads as od shows it: the TIFF byte order
// mark, 42 and the ASCII "II*.".
TEST_F(GuiHexview, ARawFilesFirstRowMatchesOd)
{
    const std::string cr2 = std::string(VREL_TEST_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    std::ifstream in(cr2, std::ios::binary);
    if (!in)
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("od");
    std::vector<unsigned char> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure that a whole image was read and not some short placeholder.
    ASSERT_GT(v.size(), 1000000u);
    set(v, 0);
    char line[256];
    _hexview_row_text(hd(), 0, line);
    EXPECT_EQ(std::string(line).substr(0, 22), "00000000  49 49 2A 00 ");
    // The line ends with 16 text characters between two bars, so the text column is its last 18
    // characters.
    EXPECT_EQ(std::string(line).substr(strlen(line) - 18, 5), "|II*.");

    // With -A x the offsets are hex, x1z prints single bytes followed by their text, and -N 16
    // stops after one row.
    std::string cmd = "od -A x -t x1z -N 16 '" + cr2 + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char od[256] = {0};
    ASSERT_NE(fgets(od, sizeof od, p), nullptr);
    pclose(p);
    // od: "000000 49 49 2a 00 ... >II*.....<"
    std::string ods(od), mine(line);
    for (int k = 0; k < 16; k++) {
        // The byte columns start at different places: od has six offset digits and a blank before
        // them, 7 in all, and the view has eight digits and two blanks, 10 in all. From there both
        // use three characters for a byte.
        std::string want = ods.substr(7 + 3 * (size_t)k, 2);
        for (char &c : want)
            c = (char)toupper((unsigned char)c);
        EXPECT_EQ(mine.substr(10 + 3 * (size_t)k, 2), want) << k;
    }
    size_t lt = ods.find('>');
    ASSERT_NE(lt, std::string::npos);
    // Both show an unprintable byte as a dot, so the 16 characters after the opening mark can be
    // compared as they are.
    EXPECT_EQ(mine.substr(mine.find('|') + 1, 16), ods.substr(lt + 1, 16));
}

} // namespace

#include "alloc_fail.h"

namespace {
TEST_F(GuiHexview, AFailedGrowthTakesTheKeyAndChangesNothing)
{
    orv_gui_hexview_set_editable(ctx, hx, 1);
    set({0x12, 0x34}, 2);
    changes = {};
    alloc_fail_after(0, 1);
    EXPECT_EQ(key(ALLEGRO_KEY_5, '5'), 1);
    // Armed again, because the second key has to meet a failing allocation of its own.
    alloc_fail_after(0, 1);
    EXPECT_EQ(key(ALLEGRO_KEY_INSERT), 1);
    // Switched off before the checks, since bytes() allocates a vector itself.
    alloc_fail_off();
    EXPECT_EQ(bytes(), (std::vector<unsigned char>{0x12, 0x34}));
    EXPECT_EQ(changes.calls, 0);
    // The same key works once memory is available again, so the failed attempts left the view
    // usable.
    EXPECT_EQ(key(ALLEGRO_KEY_5, '5'), 1);
    EXPECT_EQ(bytes().size(), 3u);
}
} // namespace
