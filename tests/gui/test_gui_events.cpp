// Event processing fed with hand-filled Allegro events: the context has no
// display, so every event counts as the main display's. Times are set in the
// context instead of waited for.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_text.h"

namespace {

// Zeroes the whole event before filling it, so a field not set here, such as the timestamp, reads
// as 0. A test that needs a real press time must write it into the returned event before sending
// it.
ALLEGRO_EVENT mouse_event(ALLEGRO_EVENT_TYPE type, int x, int y, int button = 0, int dz = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.x = x, ev.mouse.y = y;
    ev.mouse.button = (unsigned)button;
    ev.mouse.dz = dz;
    return ev;
}

// Modifiers and repeat matter for key-char events. The key-down and key-up events below leave both
// at 0, and the context has to work out the held modifiers from the keycodes.
ALLEGRO_EVENT key(ALLEGRO_EVENT_TYPE type, int keycode, unsigned mods = 0, bool repeat = false)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.keyboard.keycode = keycode;
    ev.keyboard.modifiers = mods;
    ev.keyboard.repeat = repeat;
    return ev;
}

// Collects what the callbacks report, in firing order, so a test can check the order and the
// number of calls together. Only on_toggle fills states.
struct Clicks {
    std::vector<int> ids;
    std::vector<int> states;
};

// The user pointer must be the address of a Clicks, as the cast is unchecked. Tests pass &clicks
// of the fixture, which outlives the widgets' use of it within the test body.
void on_click(int id, void *user)
{
    ((Clicks *)user)->ids.push_back(id);
}

void on_toggle(int id, int checked, void *user)
{
    ((Clicks *)user)->ids.push_back(id);
    ((Clicks *)user)->states.push_back(checked);
}

// Gives each test one window with its top left at (100, 100), 300 by 200. The title bar takes the
// top 28 px, so a widget added at (10, 10) lies at canvas (110, 138). The helpers return what
// orv_gui_process_event returns: 1 when the GUI consumed the event, 0 when the program may use it.
class GuiEvents : public GuiTest {
protected:
    int win = -1;
    // googletest builds a new fixture for each test, so the record starts empty without any
    // clearing.
    Clicks clicks;

    void SetUp() override
    {
        // The base set-up has to come first, because the next line already needs the context.
        GuiTest::SetUp();
        win = orv_gui_add_window(ctx, "w", 100, 100, 300, 200); // content from (100, 128)
    }
    int send(const ALLEGRO_EVENT &ev) { return orv_gui_process_event(ctx, ev); }
    // Allegro reports wheel turns as axes events too, so a scroll is a move with a non-zero dz.
    // Negative dz scrolls the content down.
    int move_to(int x, int y, int dz = 0) { return send(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz)); }
    int press(int x, int y, int b = 1) { return send(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, b)); }
    int release(int x, int y, int b = 1) { return send(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, b)); }
    // Returns the result of the release alone; a test that cares whether the press was consumed
    // has to call press itself.
    int click(int x, int y)
    {
        press(x, y);
        return release(x, y);
    }
    // Focused widgets, Tab and the arrows are tested through key-char events, while button key
    // bindings and modifier tracking listen to key-down. Sending the wrong kind would test another
    // path.
    int key_char(int k, unsigned mods = 0, bool repeat = false)
    {
        return send(key(ALLEGRO_EVENT_KEY_CHAR, k, mods, repeat));
    }
};

} // namespace

TEST_F(GuiEvents, PointerOverAWindowIsConsumedAwayItIsNot)
{
    EXPECT_EQ(move_to(150, 150), 1); // no widget there
    EXPECT_EQ(press(150, 150), 1);
    EXPECT_EQ(release(150, 150), 1);
    EXPECT_EQ(move_to(20, 20), 0);
    EXPECT_EQ(press(20, 20), 0);
    EXPECT_EQ(release(20, 20), 0);
    // A null context is accepted and reports the event as not consumed.
    EXPECT_EQ(orv_gui_process_event(nullptr, mouse_event(ALLEGRO_EVENT_MOUSE_AXES, 1, 1)), 0);
}

TEST_F(GuiEvents, TimerEventsChangeNothing)
{
    move_to(150, 150);
    // Clears the redraw mark left by the move, so a timer event that set it again would show up in
    // the byte comparison below.
    ctx->dirty = 0;
    // The copy is shallow: the comparison covers the bytes of the context itself, not the contents
    // of anything it merely points to.
    ORV_GUI_CTX before = *ctx;
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_TIMER;
    EXPECT_EQ(send(ev), 0);
    EXPECT_EQ(memcmp(&before, ctx, sizeof before), 0);
}

TEST_F(GuiEvents, DoubleClickNeedsTheSameWidgetSoonAndNear)
{
    int b = orv_gui_add_button(ctx, win, "b", 1, nullptr, nullptr, 10, 10, 100, 40); // canvas 110..210, 138..178
    struct Case {
        const char *name;
        // Offset of the second press from the first. The limit is on the squared distance and
        // includes 16: (4, 0) gives 16 and pairs, (4, 1) gives 16 + 1 = 17 and does not.
        int dx, dy;
        double age; // seconds since the first press
        double interval;
        int want;
    } cases[] = {
        {"same spot", 0, 0, 0, 0.4, b},
        {"squared distance 16", 4, 0, 0, 0.4, b},
        {"squared distance 17", 4, 1, 0, 0.4, -1},
        {"too late", 0, 0, 0.5, 0.4, -1},
        {"interval 0 disables", 0, 0, 0, 0, -1},
    };
    for (const Case &c : cases) {
        orv_gui_set_double_click_time(ctx, c.interval);
        // Forgets the last press, otherwise the first click of a case could pair with the second
        // press of the case before it.
        ctx->last_click_id = -1;
        click(150, 150);
        EXPECT_EQ(orv_gui_double_clicked_widget(ctx), -1) << c.name;
        // Ages the first press by moving its stored time back. With an age of 0.5 the second press
        // comes at least 0.5 s after it, past the 0.4 s interval, without any waiting.
        ctx->last_click_time -= c.age;
        press(150 + c.dx, 150 + c.dy);
        EXPECT_EQ(orv_gui_double_clicked_widget(ctx), c.want) << c.name;
        release(150 + c.dx, 150 + c.dy);
        // The result holds only until the next event is processed, so a caller has to read it
        // straight after handling the press.
        EXPECT_EQ(orv_gui_double_clicked_widget(ctx), -1) << c.name << ": reset by the next event";
    }
    // A third quick press starts a new pair.
    orv_gui_set_double_click_time(ctx, 0.4);
    ctx->last_click_id = -1;
    click(150, 150);
    // The second press completes the pair and uses it up. The third, though just as quick and
    // near, counts as a first press again, so three fast clicks give one double click and not two.
    press(150, 150);
    EXPECT_EQ(orv_gui_double_clicked_widget(ctx), b);
    release(150, 150);
    press(150, 150);
    EXPECT_EQ(orv_gui_double_clicked_widget(ctx), -1);
    release(150, 150);
    // Presses off any widget never pair.
    click(300, 250);
    // (300, 250) is inside the window but right of the button's edge at 210, so both presses hit
    // the same spot with no widget to pair on.
    press(300, 250);
    EXPECT_EQ(orv_gui_double_clicked_widget(ctx), -1);
}

// The gap that counts is the one between the user's presses, as their events
// tell it, not the one between their handling: a busy frame must not split a
// double click, nor a stall join two slow clicks.
TEST_F(GuiEvents, DoubleClickTimesThePressesByTheirEvents)
{
    int b = orv_gui_add_button(ctx, win, "b", 1, nullptr, nullptr, 10, 10, 100, 40);
    orv_gui_set_double_click_time(ctx, 0.4);
    struct Case {
        const char *name;
        // Both cases turn round if handling time is used instead. A gap of 0.1 s handled 0.6 s
        // late must pair under the 0.4 s limit; a gap of 1.0 s handled at once must not.
        double gap;  // between the two events' timestamps
        double late; // how long the second waits to be handled
        int want;
    } cases[] = {
        {"quick presses handled late", 0.1, 0.6, b},
        {"slow presses handled together", 1.0, 0, -1},
    };
    for (const Case &c : cases) {
        ctx->last_click_id = -1;
        ALLEGRO_EVENT first = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 150, 150, 1);
        first.mouse.timestamp = al_get_time();
        send(first);
        release(150, 150);
        if (c.late > 0)
            al_rest(c.late);
        // Copying the first event keeps position and button equal, so the timestamp is the one
        // thing that can decide the outcome.
        ALLEGRO_EVENT second = first;
        second.mouse.timestamp = first.mouse.timestamp + c.gap;
        send(second);
        EXPECT_EQ(orv_gui_double_clicked_widget(ctx), c.want) << c.name;
        release(150, 150);
    }
}

TEST_F(GuiEvents, TooltipTimerKeepsWithinTwoPixels)
{
    int b = orv_gui_add_button(ctx, win, "b", 1, nullptr, nullptr, 10, 10, 100, 40);
    orv_gui_set_widget_tooltip(ctx, b, "tip");
    move_to(150, 150);
    EXPECT_EQ(ctx->tooltip_id, b);
    EXPECT_GT(ctx->anim_until, ctx->tooltip_time + 0.6);
    // A marker the clock cannot produce, since al_get_time does not go below 0. Still finding -5.0
    // proves the timer was kept, and any value from 0 up proves it was restarted.
    ctx->tooltip_time = -5.0;
    // Off by 2 px on both axes, which is about 2.8 px in a straight line, yet the timer stays: the
    // limit holds for each axis by itself.
    move_to(152, 148);
    EXPECT_EQ(ctx->tooltip_time, -5.0) << "2 px keeps the timer";
    // Just 1 px right of the last position but 3 px from where the timer began. The distance is
    // taken from the starting point, so a slow creep of small moves still restarts the timer.
    move_to(153, 150);
    EXPECT_GE(ctx->tooltip_time, 0.0) << "3 px restarts it";
    EXPECT_EQ(ctx->tooltip_x, 153);
    press(153, 150);
    EXPECT_EQ(ctx->tooltip_id, -1) << "a press drops it";
    release(153, 150);
    move_to(20, 20);
    EXPECT_EQ(ctx->tooltip_id, -1);
}

// A widget that shows its text cut offers the whole text as its tooltip, one
// that shows it whole has none to offer; a list offers the row under the pointer.
TEST_F(GuiEvents, ATextShownCutIsOfferedWholeAsTheTooltip)
{
    const std::string whole = "Colour 4:2:0 (smallest), the whole of it";
    const struct {
        const char *kind;
        // Each maker puts the given text where the point (130, 142) will find it, so the loop can
        // treat all kinds alike.
        std::function<int(const char *)> make; // at (10, 10) of the window, 90 wide
    } kinds[] = {
        {"label", [&](const char *t) { return orv_gui_add_label(ctx, win, t, 0, 10, 10, 90, 24); }},
        {"button", [&](const char *t) { return orv_gui_add_button(ctx, win, t, 1, nullptr, nullptr, 10, 10, 90, 24); }},
        {"check box",
         [&](const char *t) { return orv_gui_add_checkbox(ctx, win, t, 0, nullptr, nullptr, 10, 10, 90, 24); }},
        {"combo box",
         [&](const char *t) {
             int id = orv_gui_add_combobox(ctx, win, nullptr, nullptr, 10, 10, 90, 24);
             orv_gui_combobox_add_item(ctx, id, "short");
             orv_gui_combobox_add_item(ctx, id, t);
             // A combo box shows its selected item, so the text under test has to be selected;
             // index 0 would show "short".
             orv_gui_combobox_set_selected(ctx, id, 1);
             return id;
         }},
        {"list row",
         [&](const char *t) {
             int id = orv_gui_add_listbox(ctx, win, 0, nullptr, nullptr, 10, 10, 90, 120);
             orv_gui_listbox_add_item(ctx, id, t);
             orv_gui_listbox_add_item(ctx, id, "short");
             return id;
         }},
    };
    for (const auto &k : kinds)
        for (bool cut : {true, false}) {
            SCOPED_TRACE(std::string(k.kind) + (cut ? ", cut" : ", whole"));
            const int id = k.make(cut ? whole.c_str() : "Fits");
            // Starts non-empty so that the check for "" proves the call wrote an empty string when
            // nothing is cut, and did not just leave the buffer alone.
            char text[256] = "x";
            // The first row of a list, or the middle of any other widget.
            EXPECT_EQ(orv_gui_widget_cut_text(ctx, id, 130, 142, text, sizeof text), cut ? 1 : 0);
            EXPECT_EQ(std::string(text), cut ? whole : "");
            // Leaves the widget's place first, so the next move enters it afresh instead of
            // continuing an earlier hover.
            move_to(300, 300);
            move_to(130, 142);
            EXPECT_EQ(ctx->tooltip_id, cut ? id : -1);
            // The next widget is made at the same place. Hiding this one keeps it from taking the
            // pointer in the following round.
            orv_gui_set_widget_visible(ctx, id, 0);
        }
    // A justified label wraps what does not fit on one line: nothing is cut.
    int wrapped = orv_gui_add_label(ctx, win, whole.c_str(), ORV_GUI_ALIGN_JUSTIFY, 10, 10, 90, 120);
    // A null buffer of size 0 is allowed when the caller wants just the yes or no.
    EXPECT_EQ(orv_gui_widget_cut_text(ctx, wrapped, 130, 142, nullptr, 0), 0);
    orv_gui_set_widget_visible(ctx, wrapped, 0);
    // In a list, only the row under the pointer counts.
    int list = orv_gui_add_listbox(ctx, win, 0, nullptr, nullptr, 10, 10, 90, 120);
    orv_gui_listbox_add_item(ctx, list, "short");
    orv_gui_listbox_add_item(ctx, list, whole.c_str());
    const auto *ld = (const ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, list)->kind_data;
    const float line = (float)al_get_font_line_height(font);
    // The list's own item height counts only if it exceeds the font's line height; otherwise a row
    // is the line plus the style's padding. Adding one row to 142, which is 4 px into the first
    // row, lands 4 px into the second.
    const float row = ld->item_h > line ? ld->item_h : line + ctx->style.item_height_pad;
    EXPECT_EQ(orv_gui_widget_cut_text(ctx, list, 130, 142, nullptr, 0), 0);
    EXPECT_EQ(orv_gui_widget_cut_text(ctx, list, 130, 142 + row, nullptr, 0), 1);
}

TEST_F(GuiEvents, ButtonClickFiresOnceOnReleaseInside)
{
    int b = orv_gui_add_button(ctx, win, "b", 1, on_click, &clicks, 10, 10, 100, 40);
    int t = orv_gui_add_toggle_button(ctx, win, "t", 1, 0, on_click, &clicks, 10, 60, 100, 40); // 188..228
    press(150, 150);
    // Between press and release the button is held active but has not fired; the callback comes
    // with the release, and then the state is cleared.
    EXPECT_TRUE(orv_gui_get_widget(ctx, b)->state & ORV_GUI_STATE_ACTIVE);
    EXPECT_EQ(orv_gui_get_focus(ctx), -1) << "a click never focuses a button";
    EXPECT_TRUE(clicks.ids.empty());
    release(150, 150);
    EXPECT_EQ(clicks.ids, std::vector<int>{b});
    EXPECT_FALSE(orv_gui_get_widget(ctx, b)->state & ORV_GUI_STATE_ACTIVE);

    // Press, then release away: nothing fires and the toggle keeps its state.
    press(150, 200);
    // Still inside the window but off the toggle button (canvas 110 to 210 by 188 to 228), so what
    // counts is the widget under the release, not just being over the window.
    move_to(350, 250);
    release(350, 250);
    EXPECT_EQ(clicks.ids.size(), 1u);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, t), 0);
    click(150, 200);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, t), 1);
    EXPECT_EQ(clicks.ids.back(), t);

    // A disabled button takes no press.
    orv_gui_set_widget_enabled(ctx, b, 0);
    click(150, 150);
    // Still the two earlier clicks, one of b and one of t.
    EXPECT_EQ(clicks.ids.size(), 2u);
}

TEST_F(GuiEvents, CheckboxTogglesByClickAndKeys)
{
    int c = orv_gui_add_checkbox(ctx, win, "c", 0, on_toggle, &clicks, 10, 10, 100, 20);
    click(120, 145);
    EXPECT_EQ(orv_gui_checkbox_is_checked(ctx, c), 1);
    EXPECT_EQ(orv_gui_get_focus(ctx), c) << "a press focuses a checkbox";
    EXPECT_EQ(key_char(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_A), 0);
    // The click checks the box, Space unchecks it and Enter checks it again. The A key is left
    // unconsumed and adds no entry.
    EXPECT_EQ(clicks.states, (std::vector<int>{1, 0, 1}));
    press(20, 20); // outside every window
    EXPECT_EQ(orv_gui_get_focus(ctx), -1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_SPACE), 0);
}

TEST_F(GuiEvents, FocusedButtonFiresOnceForAHeldKey)
{
    int b = orv_gui_add_toggle_button(ctx, win, "b", 1, 0, on_click, &clicks, 10, 10, 100, 40);
    orv_gui_set_focus(ctx, b);
    double before = al_get_time();
    EXPECT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(key_char(ALLEGRO_KEY_ENTER, 0, true), 1) << "repeats are consumed";
    // The real proof that repeats do not fire. The toggle state alone would not show it: one press
    // plus 16 repeats make 17 toggles, an odd number, which would also end at 1.
    EXPECT_EQ(clicks.ids, std::vector<int>{b});
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, b), 1);
    const ORV_GUI_BUTTON_DATA *bd = (const ORV_GUI_BUTTON_DATA *)orv_gui_get_widget(ctx, b)->kind_data;
    // The flash lasts about 0.12 s. The tolerance covers the time that passes between reading the
    // clock and handling the key.
    EXPECT_NEAR(bd->flash_until - before, 0.12, 0.05);
    EXPECT_NEAR(ctx->anim_until, bd->flash_until + 0.05, 1e-9);
    EXPECT_EQ(key_char(ALLEGRO_KEY_PAD_ENTER), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(clicks.ids.size(), 3u);
}

TEST_F(GuiEvents, ArrowKeysWalkButtonsInReadingOrder)
{
    // Row 1: a (x 10), b (x 120, top 5 px lower: same row); row 2: c.
    int a = orv_gui_add_button(ctx, win, "a", 1, nullptr, nullptr, 10, 10, 100, 30);
    int c = orv_gui_add_button(ctx, win, "c", 1, nullptr, nullptr, 10, 60, 100, 30);
    // Added after c but walked before it: the order comes from the positions, not from the order
    // of creation. The 5 px difference in top still counts as the same row as a.
    int b = orv_gui_add_button(ctx, win, "b", 1, nullptr, nullptr, 120, 15, 100, 30);
    orv_gui_add_checkbox(ctx, win, "x", 0, nullptr, nullptr, 120, 60, 100, 30); // not a button
    // Right and Down step forward through a, b, c; Left and Up step back. Up from c therefore
    // gives b, although a is the one straight above c. Each step starts from the focus the
    // previous one left.
    struct Step {
        int key, want;
    } steps[] = {
        {ALLEGRO_KEY_RIGHT, b}, {ALLEGRO_KEY_DOWN, c}, {ALLEGRO_KEY_RIGHT, a}, // wraps to the first
        {ALLEGRO_KEY_LEFT, c},  {ALLEGRO_KEY_UP, b},   {ALLEGRO_KEY_LEFT, a},
    };
    orv_gui_set_focus(ctx, a);
    for (const Step &s : steps) {
        EXPECT_EQ(key_char(s.key), 1);
        EXPECT_EQ(orv_gui_get_focus(ctx), s.want) << "key " << s.key;
    }
    // A lone button keeps the focus; the key is consumed.
    int w2 = orv_gui_add_window(ctx, "lone", 500, 100, 200, 100);
    int lone = orv_gui_add_button(ctx, w2, "l", 1, nullptr, nullptr, 10, 10, 50, 20);
    orv_gui_set_focus(ctx, lone);
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 1);
    EXPECT_EQ(orv_gui_get_focus(ctx), lone);
}

TEST_F(GuiEvents, TabWrapsBothWays)
{
    // Nothing focusable: consumed, nothing changes.
    orv_gui_add_progressbar(ctx, win, 0, 0, 50, 10);
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB), 1);
    EXPECT_EQ(orv_gui_get_focus(ctx), -1);

    int a = orv_gui_add_button(ctx, win, "a", 1, nullptr, nullptr, 10, 10, 50, 20);
    int hidden = orv_gui_add_checkbox(ctx, win, "h", 0, nullptr, nullptr, 10, 40, 50, 20);
    int c = orv_gui_add_checkbox(ctx, win, "c", 0, nullptr, nullptr, 10, 70, 50, 20);
    // Hidden widgets are skipped, so Tab alternates between a and c in both directions. If this
    // one took part, the second step would land on it.
    orv_gui_set_widget_visible(ctx, hidden, 0);
    const unsigned shift = ALLEGRO_KEYMOD_SHIFT;
    struct Step {
        unsigned mods;
        int want;
    } steps[] = {{0, a}, {0, c}, {0, a}, {shift, c}, {shift, a}, {shift, c}};
    for (const Step &s : steps) {
        EXPECT_EQ(key_char(ALLEGRO_KEY_TAB, s.mods), 1);
        EXPECT_EQ(orv_gui_get_focus(ctx), s.want);
    }
    orv_gui_set_focus(ctx, -1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB, shift), 1);
    EXPECT_EQ(orv_gui_get_focus(ctx), c) << "Shift+Tab with no focus takes the last";
}

TEST_F(GuiEvents, ModifiersMeetInOnePlace)
{
    // Key-down and key-up keep left and right apart.
    send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_RCTRL));
    EXPECT_EQ(ctx->key_mods, 2);
    EXPECT_EQ(orv_gui_get_key_modifiers(ctx), ALLEGRO_KEYMOD_CTRL);
    send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT));
    // Each side of a modifier has its own bit here, so releasing the right Ctrl below removes 2
    // and leaves the left Shift's 4.
    EXPECT_EQ(ctx->key_mods, 2 | 4);
    send(key(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_RCTRL));
    EXPECT_EQ(ctx->key_mods, 4);
    // A key-char brings them in line with its own field.
    key_char(ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALTGR);
    EXPECT_EQ(ctx->key_mods, 1 | 0x20);
    EXPECT_EQ(orv_gui_get_key_modifiers(ctx), ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALTGR);
    key_char(ALLEGRO_KEY_A, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_ALT);
    EXPECT_EQ(ctx->key_mods, 4 | 0x10);

    // A custom widget hears them in Allegro's bits.
    struct Seen {
        int type = 0, button = 0, mods = 0;
        float x = 0, y = 0;
    } seen;
    int cw = orv_gui_add_custom(ctx, win, nullptr, nullptr, 10, 10, 50, 50);
    orv_gui_custom_set_mouse(
        ctx, cw,
        [](int, ORV_GUI_MOUSE_EVENT *e, void *u) {
            Seen *s = (Seen *)u;
            s->type = e->type, s->button = e->button, s->mods = e->modifiers, s->x = e->x, s->y = e->y;
            return 1;
        },
        &seen);
    // The widget's corner is at canvas (110, 138), so the handler gets the point (5, 5) relative
    // to it. The modifiers are those the last key-char left, because Allegro's mouse events carry
    // none.
    press(115, 143);
    EXPECT_EQ(seen.type, 1);
    EXPECT_EQ(seen.button, 1);
    EXPECT_EQ(seen.mods, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_ALT);
    EXPECT_FLOAT_EQ(seen.x, 5);
    EXPECT_FLOAT_EQ(seen.y, 5);
    move_to(120, 150);
    EXPECT_EQ(seen.type, 4) << "a move while pressed is a drag";
    release(120, 150);
    EXPECT_EQ(seen.type, 2);
    EXPECT_EQ(move_to(120, 150, 1), 1);
    EXPECT_EQ(seen.type, 5);
}

TEST_F(GuiEvents, KeyBindingsHonourFocusAndModifiers)
{
    int fire = orv_gui_add_button(ctx, win, "f", 1, on_click, &clicks, 10, 10, 50, 20);
    int field = orv_gui_add_checkbox(ctx, win, "x", 0, nullptr, nullptr, 10, 40, 50, 20);
    int other = orv_gui_add_checkbox(ctx, win, "y", 0, nullptr, nullptr, 10, 70, 50, 20);
    int ids[1] = {field};
    orv_gui_button_set_keycode_focused(ctx, fire, ALLEGRO_KEY_K, 0xFF, ids, 1);
    auto press_k = [&]() {
        int r = send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_K));
        return r;
    };
    // Ctrl and Shift and Alt and AltGr all held: mask 0x47.
    for (int k : {ALLEGRO_KEY_LCTRL, ALLEGRO_KEY_RSHIFT, ALLEGRO_KEY_ALT, ALLEGRO_KEY_ALTGR})
        send(key(ALLEGRO_EVENT_KEY_DOWN, k));
    // The focus is on a checkbox the binding does not list, so the key is ignored although the
    // modifiers match.
    orv_gui_set_focus(ctx, other);
    EXPECT_EQ(press_k(), 0) << "not one of its focus ids";
    orv_gui_set_focus(ctx, field);
    EXPECT_EQ(press_k(), 1);
    EXPECT_EQ(clicks.ids, std::vector<int>{fire});
    // Letting go of one modifier out of four is enough to stop the binding: the held set has to
    // match as a whole.
    send(key(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_ALT));
    EXPECT_EQ(press_k(), 0) << "mask differs";
    EXPECT_EQ(clicks.ids.size(), 1u);

    // A free binding fires with no focus, but not past a focused checkbox.
    int free_b = orv_gui_add_button(ctx, win, "g", 1, on_click, &clicks, 100, 10, 50, 20);
    // Ctrl, Shift and AltGr are still held from above, yet this binding fires below. A modifier
    // value of 0 therefore does not demand that none is held.
    orv_gui_button_set_keycode(ctx, free_b, ALLEGRO_KEY_G, 0);
    EXPECT_EQ(send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_G)), 0);
    orv_gui_set_focus(ctx, -1);
    EXPECT_EQ(send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_G)), 1);
    EXPECT_EQ(clicks.ids.back(), free_b);
    // A closed window's buttons do not listen.
    orv_gui_close_window(ctx, win);
    EXPECT_EQ(send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_G)), 0);
}

TEST_F(GuiEvents, TitleBarDragMovesAndSwitchOutEndsIt)
{
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    press(150, 110);
    EXPECT_TRUE(w->state & ORV_GUI_WIN_MOVING);
    // The window moves by as much as the pointer: 20 right and 30 down take it from (100, 100) to
    // (120, 130).
    move_to(170, 140);
    EXPECT_FLOAT_EQ(w->x, 120);
    EXPECT_FLOAT_EQ(w->y, 130);
    // Gives the switch-out a held key to forget. The key-up may go to another program after the
    // switch, and the modifier would otherwise stay stuck, as would the drag.
    send(key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LCTRL));
    ALLEGRO_EVENT out;
    memset(&out, 0, sizeof out);
    out.type = ALLEGRO_EVENT_DISPLAY_SWITCH_OUT;
    EXPECT_EQ(send(out), 0);
    EXPECT_FALSE(w->state & ORV_GUI_WIN_MOVING);
    EXPECT_EQ(ctx->key_mods, 0);
    EXPECT_EQ(ctx->mouse_down, 0);
    move_to(300, 300);
    EXPECT_FLOAT_EQ(w->x, 120);

    // Not movable, or maximised: the title bar holds still.
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NOT_MOVABLE);
    // The window now sits at (120, 130), so its title bar runs from y 130 to 158 and this press
    // does land on it.
    press(200, 140);
    move_to(220, 160);
    release(220, 160);
    EXPECT_FLOAT_EQ(w->x, 120);
}

TEST_F(GuiEvents, GripResizesDownToTheMinimum)
{
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_RESIZABLE);
    press(398, 298); // bottom-right corner at (400, 300)
    EXPECT_TRUE(w->state & ORV_GUI_WIN_RESIZING);
    move_to(448, 348);
    EXPECT_FLOAT_EQ(w->w, 350);
    EXPECT_FLOAT_EQ(w->h, 250);
    // Following the pointer would leave 300 - 288 = 12 by 200 - 188 = 12 px; the size stops at 120
    // by 60 instead.
    move_to(110, 110);
    EXPECT_FLOAT_EQ(w->w, 120);
    EXPECT_FLOAT_EQ(w->h, 60);
    release(110, 110);
    EXPECT_FALSE(w->state & ORV_GUI_WIN_RESIZING);

    // A maximised window neither moves nor resizes.
    orv_gui_set_display_size(ctx, 800, 600);
    orv_gui_maximize_window(ctx, win);
    // Taken after maximising, so the checks below compare with the maximised rectangle. The two
    // drags start where the grip and the title bar would be.
    float x = w->x, y = w->y, ww = w->w, wh = w->h;
    press((int)(x + ww - 2), (int)(y + wh - 2));
    move_to(300, 300);
    release(300, 300);
    press((int)(x + 50), (int)(y + 10));
    move_to(400, 400);
    release(400, 400);
    EXPECT_FLOAT_EQ(w->x, x);
    EXPECT_FLOAT_EQ(w->y, y);
    EXPECT_FLOAT_EQ(w->w, ww);
    EXPECT_FLOAT_EQ(w->h, wh);
}

TEST_F(GuiEvents, TitleButtonsActOnReleaseOverThemselves)
{
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_CLOSE_BTN | ORV_GUI_WF_MINIMIZE_BTN);
    float x, y, bw, bh;
    ASSERT_TRUE(orv_gui_window_button_rect(ctx, win, 3, &x, &y, &bw, &bh));
    // Kept apart from x and y, which the next rectangle query overwrites. The close button is
    // pressed again at this point at the end, when the window is minimised and shows just its
    // title bar.
    int cx = (int)(x + bw / 2), cy = (int)(y + bh / 2);
    press(cx, cy);
    release(cx - 60, cy); // slid off
    EXPECT_TRUE(orv_gui_window_is_open(ctx, win));
    ASSERT_TRUE(orv_gui_window_button_rect(ctx, win, 1, &x, &y, &bw, &bh));
    click((int)(x + bw / 2), (int)(y + bh / 2));
    EXPECT_TRUE(orv_gui_window_is_minimised(ctx, win));
    click(cx, cy);
    EXPECT_FALSE(orv_gui_window_is_open(ctx, win));
}

TEST_F(GuiEvents, WheelScrollsAScrollableWindowElseNothing)
{
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    orv_gui_add_button(ctx, win, "tall", 1, nullptr, nullptr, 0, 0, 50, 1000);
    // The wheel is consumed over the window even when it cannot scroll, so the program behind does
    // not scroll instead.
    EXPECT_EQ(move_to(350, 200, -2), 1);
    EXPECT_FLOAT_EQ(w->scroll_y, 0) << "not scrollable";
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_SCROLLABLE);
    EXPECT_EQ(move_to(350, 200, -2), 1);
    // Two notches move the content 40 px, 20 px each.
    EXPECT_FLOAT_EQ(w->scroll_y, 40);
    EXPECT_EQ(move_to(20, 20, -2), 0) << "no window and no canvas to scroll";

    // The window's own scrollbar thumb follows the pointer.
    w->scroll_y = 0;
    press(395, 128 + 86); // halfway down the 172 px track
    EXPECT_TRUE(w->state & ORV_GUI_WIN_VDRAG);
    // The content is 1000 px tall in a 172 px view, so the scroll range is 828 and the middle of
    // the track is near 414. The loose bound does not depend on the thumb's exact size.
    EXPECT_GT(w->scroll_y, 300);
    // Far above the window: the drag goes on outside it, and the scroll stops at 0.
    move_to(395, 20);
    EXPECT_FLOAT_EQ(w->scroll_y, 0);
    release(395, 20);
    EXPECT_FALSE(w->state & ORV_GUI_WIN_VDRAG);
}

TEST_F(GuiEvents, AFootStaysWhileTheContentScrollsAboveIt)
{
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_SCROLLABLE);
    const int top = orv_gui_add_button(ctx, win, "top", 1, on_click, &clicks, 10, 0, 100, 30);
    const int low = orv_gui_add_button(ctx, win, "low", 1, on_click, &clicks, 10, 200, 100, 30);
    const int go = orv_gui_add_button(ctx, win, "go", 1, on_click, &clicks, 200, 140, 80, 22);
    orv_gui_widget_set_pinned(ctx, go, 1);
    frame(500, 400);
    // The content scrolls by what it runs past the foot's top (content y 140, canvas 268).
    move_to(150, 200, -20);
    frame(500, 400);
    // Twenty notches ask for 400 px, but the content ends at 230 and the foot begins at 140, so
    // the scroll is held at 90. "low" then ends at canvas 268, exactly on the foot's top edge.
    EXPECT_FLOAT_EQ(w->scroll_y, 230 - 140);
    float x, y;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, go, &x, &y, nullptr, nullptr));
    EXPECT_FLOAT_EQ(x, 300);
    EXPECT_FLOAT_EQ(y, 268);
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, low, nullptr, &y, nullptr, nullptr));
    EXPECT_FLOAT_EQ(y, 128 + 200 - 90);
    click(340, 279);
    click(150, 250);
    EXPECT_EQ(clicks.ids, (std::vector<int>{go, low}));

    // Part-way, "low" (canvas 258 to 288) reaches into the foot: neither drawn nor pressed there.
    w->scroll_y = 70;
    frame(500, 400);
    // Both points are in the foot, one within the width of "low" and one clear of both "low" and
    // "go". Equal colours mean the button was not drawn over the foot.
    const ALLEGRO_COLOR in_low = al_get_pixel(canvas, 150, 280), beside = al_get_pixel(canvas, 250, 280);
    EXPECT_EQ(memcmp(&in_low, &beside, sizeof in_low), 0) << "the foot hides what scrolled under it";
    clicks.ids.clear();
    click(150, 280);
    click(150, 262);
    // Only the click at y 262, above the foot's top at 268, reaches the button; the one at y 280
    // falls on the foot.
    EXPECT_EQ(clicks.ids, (std::vector<int>{low}));
    // The scrollbar runs beside the content only, not beside the foot.
    press(395, 280);
    EXPECT_FALSE(w->state & ORV_GUI_WIN_VDRAG);
    release(395, 280);
    press(395, 200);
    EXPECT_TRUE(w->state & ORV_GUI_WIN_VDRAG);
    release(395, 200);
    EXPECT_NE(top, -1);
}

TEST_F(GuiEvents, WantsMouseOnlyOverOpenCanvasWindows)
{
    move_to(150, 150);
    EXPECT_EQ(orv_gui_wants_mouse(ctx), 1);
    move_to(50, 50);
    EXPECT_EQ(orv_gui_wants_mouse(ctx), 0);
    orv_gui_minimize_window(ctx, win);
    // The same point as at the start, but below the 28 px title bar that is left, so the mouse
    // belongs to the program again.
    move_to(150, 150);
    EXPECT_EQ(orv_gui_wants_mouse(ctx), 0) << "a minimised window is its title bar";
}
