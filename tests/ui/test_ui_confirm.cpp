// The question dialog and the notice queue, driven through the toolkit's
// event road on a real display.
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_confirm.h"
#include "ui_env.h"

namespace {

// What the callbacks below saw, in the order they ran. `user_seen` starts as a pointer that is not
// null, so a callback that was handed null can be told from one that never ran.
struct Calls {
    std::vector<std::string> log;
    const char *text_seen = nullptr; // the pointer handed to the text callback
    void *user_seen = (void *)1;
};
// The callbacks are plain functions and their user pointer is itself under test, so they record
// into this global; each test starts with a fresh one.
Calls calls;

// Each callback logs a name of its own, so comparing the log shows which ones ran, how often and
// in what order.
void go_a(APP_STATE *, void *user)
{
    calls.log.push_back("go a");
    calls.user_seen = user;
}
void go_b(APP_STATE *, void *user)
{
    calls.log.push_back("go b");
    calls.user_seen = user;
}
void other_a(APP_STATE *, void *user)
{
    calls.log.push_back("other a");
    calls.user_seen = user;
}
void other_b(APP_STATE *, void *user)
{
    calls.log.push_back("other b");
    calls.user_seen = user;
}
// Null and empty answers leave different entries, "text (null)" and "text ", which lets a test
// insist on the empty string.
void answer(APP_STATE *, const char *text, void *user)
{
    calls.text_seen = text;
    calls.log.push_back(std::string("text ") + (text ? text : "(null)"));
    calls.user_seen = user;
}
// Asks again from inside its own callback.
void ask_again(APP_STATE *state, void *)
{
    calls.log.push_back("again");
    // This question's go callback is go_b, so a later "go b" in the log proves that the second
    // question survived the end of the first.
    ui_confirm_ask(state, "Second", "asked from the callback", "Yes", go_b, nullptr, nullptr, nullptr);
}

// All tests share the one dialog and notice queue of `ui_world`, so each test drains them before
// it starts and after it ends. Otherwise a notice left waiting would come up in the middle of the
// next test.
class Confirm : public ::testing::Test {
protected:
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;
    int cancel = -1, list = -1;

    void SetUp() override
    {
        calls = Calls();
        drain();
        // Cancel and the list are looked up in the window by kind, Cancel also by its caption, and
        // both ids must be valid before a test uses them.
        cancel = ui_find(ui_confirm_window(), ORV_GUI_KIND_BUTTON, "Cancel");
        list = ui_find(ui_confirm_window(), ORV_GUI_KIND_LISTBOX);
        ASSERT_GE(cancel, 0);
        ASSERT_GE(list, 0);
    }
    void TearDown() override { drain(); }
    // Closes the dialog and whatever notices still wait.
    void drain()
    {
        // A close frees the dialog and the tick brings up the next waiting notice, so each round
        // removes one. Twenty rounds are more than the eight notices the queue is seen to keep
        // further down.
        for (int i = 0; i < 20; i++) {
            ui_confirm_close(s);
            ui_confirm_tick(s);
        }
        // The last tick may have opened another notice, so the dialog is closed once more.
        ui_confirm_close(s);
    }
    // Label 0 is the title and label 1 is the text below it.
    std::string label(int which) { return orv_gui_label_get_text(ctx, ui_confirm_label_widget(which)); }
    bool shown(int id) { return orv_gui_widget_is_visible(ctx, id) != 0; }
    const ORV_GUI_WIDGET *widget(int id) { return orv_gui_get_widget(ctx, id); }
};

TEST_F(Confirm, EntryPointsBeforeTheBuildAnswerNothing)
{
    // These answers were recorded before the dialog existed and are only read here, since by now
    // it has been built. -1 is the answer where there is no widget or window to name.
    EXPECT_EQ(ui_before.confirm_window, -1);
    EXPECT_EQ(ui_before.confirm_go, -1);
    EXPECT_EQ(ui_before.confirm_other, -1);
    EXPECT_EQ(ui_before.confirm_text, -1);
    EXPECT_EQ(ui_before.confirm_label0, -1);
    EXPECT_EQ(ui_before.confirm_label1, -1);
    EXPECT_EQ(ui_before.confirm_open_after_ask, 0);
    EXPECT_TRUE(ui_before.logged_told) << "a notice is logged before any other check";
    EXPECT_EQ(ui_before.confirm_open_after_notice, 0) << "a notice posted before the build is dropped";
    // Building a second time is refused with -1 and leaves a line in the log.
    EXPECT_EQ(ui_before.confirm_second_build, -1);
    EXPECT_TRUE(ui_before.logged_twice_confirm);
}

TEST_F(Confirm, BuiltClosedWithItsWidgets)
{
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_confirm_window());
    ASSERT_NE(win, nullptr);
    EXPECT_STREQ(win->title, "Confirm");
    EXPECT_TRUE(win->flags & ORV_GUI_WF_CLOSE_BTN);
    EXPECT_EQ(orv_gui_window_get_zorder(ctx, ui_confirm_window()), ORV_GUI_ZORDER_POPUP);
    EXPECT_FALSE(ui_confirm_is_open(s));
    EXPECT_STREQ(widget(cancel)->tooltip, "Leave everything as it is");
    EXPECT_EQ(widget(ui_confirm_text_widget())->kind, ORV_GUI_KIND_TEXTAREA);
    EXPECT_EQ(widget(ui_confirm_label_widget(0))->kind, ORV_GUI_KIND_LABEL);
    EXPECT_NE(ui_confirm_label_widget(0), ui_confirm_label_widget(1));
}

// Each kind places its own widgets: m 10, r 24, b 110, W 400 at scale 1.
TEST_F(Confirm, PlacementByKind)
{
    // Seven items are more than the list shows at once, and the null in the other array must take
    // up no row.
    const char *items7[] = {"a", "b", "c", "d", "e", "f", "g"};
    const char *items3[] = {"one", nullptr, "two", "three"};
    struct Case {
        const char *name;
        std::function<void()> show;
        bool entry, list, cancel, other;
        // The list's height is compared only where the list is shown. `buttons_y` is the top of
        // the button row, inside the window.
        float list_h, buttons_y;
        bool focus_entry;
    } cases[] = {
        {"question", [&] { ui_confirm_ask(s, "T", "x", nullptr, go_a, nullptr, nullptr, nullptr); }, false, false,
         true, false, 0, 68, false},
        {"question with other", [&] { ui_confirm_ask(s, "T", "x", "Go", go_a, nullptr, "Else", other_a); }, false,
         false, true, true, 0, 68, false},
        {"message", [&] { ui_confirm_tell(s, "T", "x", nullptr, nullptr); }, false, false, false, false, 0, 68, false},
        {"text", [&] { ui_confirm_ask_text(s, "T", "x", "start", nullptr, answer, nullptr); }, true, false, true,
         false, 0, 102, true},
        {"choice of 7", [&] { ui_confirm_ask_choice(s, "T", "x", "", items7, 7, nullptr, answer, nullptr); }, true,
         true, true, false, 144, 68 + 144 + 44, true},
        {"choice of 3 and a null", [&] { ui_confirm_ask_choice(s, "T", "x", "", items3, 4, nullptr, answer, nullptr); },
         true, true, true, false, 72, 68 + 72 + 44, true},
        {"choice of 0", [&] { ui_confirm_ask_choice(s, "T", "x", "", nullptr, 0, nullptr, answer, nullptr); }, true,
         false, true, false, 0, 102, true},
    };
    // The expected heights add up from the base of 68. An entry adds a row and a margin, 24 + 10 =
    // 34, giving 102. A list adds its own height and 10 more: seven items show as six rows, 6 * 24
    // = 144, so the buttons sit at 68 + 144 + 44 = 256. Three items give 72 and 184, and with no
    // items the layout is that of a text question.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ui_frame();
        ASSERT_TRUE(ui_confirm_is_open(s));
        EXPECT_EQ(shown(ui_confirm_text_widget()), c.entry);
        EXPECT_EQ(shown(list), c.list);
        EXPECT_EQ(shown(cancel), c.cancel);
        EXPECT_EQ(shown(ui_confirm_other_widget()), c.other);
        if (c.list) {
            EXPECT_FLOAT_EQ(widget(list)->h, c.list_h);
        }
        EXPECT_FLOAT_EQ(widget(ui_confirm_go_widget())->y, c.buttons_y);
        // Buttons line up from the right edge: go starts at 400 - 10 - 110 = 280 and Cancel, one
        // button and one margin further left, at 160. Cancel is placed there even when it is
        // hidden.
        EXPECT_FLOAT_EQ(widget(ui_confirm_go_widget())->x, 400 - 10 - 110);
        EXPECT_FLOAT_EQ(widget(cancel)->x, 400 - 20 - 220);
        EXPECT_FLOAT_EQ(widget(cancel)->y, c.buttons_y);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_confirm_window());
        EXPECT_FLOAT_EQ(win->w, 400);
        // Below the buttons' top come their row and a margin, and the title bar is added to that.
        // A plain question is therefore 68 + 24 + 10 = 102 high plus the bar.
        EXPECT_FLOAT_EQ(win->h, c.buttons_y + 24 + 10 + win->titlebar_h);
        // Centred on a display of 1280 x 800, so x is 440; y changes with the height of each kind.
        EXPECT_FLOAT_EQ(win->x, (1280 - 400) / 2.0f);
        EXPECT_FLOAT_EQ(win->y, (800 - win->h) / 2);
        // The keyboard starts in the entry where there is one and on the go button otherwise, so
        // Enter or typing works without a click first.
        EXPECT_EQ(orv_gui_get_focus(ctx), c.focus_entry ? ui_confirm_text_widget() : ui_confirm_go_widget());
        ui_confirm_close(s);
    }
    EXPECT_TRUE(calls.log.empty()) << "closing runs no callback";
}

// A text too long for its row is wrapped in full below the title and pushes
// the rest down; a short one keeps the single row.
TEST_F(Confirm, LongTextWrapsAndTheOtherCaptionFits)
{
    std::string text = "Web gallery \"Holiday, the long one\" (Running) still needs 2 of these photographs. "
                       "Nothing was done.";
    ui_confirm_tell(s, "Move cancelled", text.c_str(), "Show the tasks", other_a);
    ui_frame();
    // The usual text label is hidden for a long text but still holds it; a separate label shows
    // the wrapped lines.
    int plain = ui_confirm_label_widget(1);
    EXPECT_EQ(label(1), text) << "the text label holds the whole text";
    EXPECT_FALSE(shown(plain));
    int wrapped = -1;
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_confirm_window());
    // The wrapped label is found by elimination: it is the visible label that is not the title, as
    // the plain one is hidden.
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        auto *wg = (ORV_GUI_WIDGET *)n->ptr;
        if (wg->kind == ORV_GUI_KIND_LABEL && wg->visible && wg->id != ui_confirm_label_widget(0))
            wrapped = wg->id;
    }
    ASSERT_GE(wrapped, 0);
    EXPECT_EQ(orv_gui_label_get_text(ctx, wrapped), text);
    EXPECT_EQ(orv_gui_label_fits(ctx, wrapped, nullptr, nullptr), 1);
    float h = widget(wrapped)->h;
    EXPECT_GT(h, 24);
    // The wrapped text takes the place of one row of 24, so the buttons move down by the
    // difference. If it were 72 high they would sit at 68 + 72 - 24 = 116.
    EXPECT_FLOAT_EQ(widget(ui_confirm_go_widget())->y, 68 + h - 24);
    EXPECT_GE(widget(wrapped)->y + h, widget(plain)->y + 24);
    EXPECT_LE(widget(wrapped)->y + h, widget(ui_confirm_go_widget())->y);

    // The caption is whole, and the button stays clear of the go button.
    const ORV_GUI_WIDGET *other = widget(ui_confirm_other_widget());
    int bx, by, tw, th;
    al_get_text_dimensions(ui_world.font, "Show the tasks", &bx, &by, &tw, &th);
    // The caption needs the label padding on both sides of its measured width, so the button has
    // to grow with it.
    EXPECT_LE(tw + 2 * ctx->style.label_padding, other->w);
    EXPECT_LE(other->x + other->w + 10, widget(ui_confirm_go_widget())->x);
    // A question also has Cancel at x 160, so this button must end at 150 or earlier, however long
    // its caption is.
    ui_confirm_ask(s, "Q", "x", nullptr, go_a, nullptr, "A much longer caption than fits", other_a);
    other = widget(ui_confirm_other_widget());
    EXPECT_LE(other->x + other->w + 10, widget(cancel)->x) << "never over Cancel";

    // Going back to a short text and caption must undo the wrapping and the wider button, since
    // the same widgets serve every question.
    ui_confirm_ask(s, "Short", "Fits on its row.", nullptr, go_a, nullptr, "Tasks", other_a);
    EXPECT_TRUE(shown(plain));
    EXPECT_FALSE(shown(wrapped));
    EXPECT_FLOAT_EQ(widget(ui_confirm_go_widget())->y, 68);
    EXPECT_FLOAT_EQ(widget(ui_confirm_other_widget())->w, 110);
}

TEST_F(Confirm, ChoiceCountsOnlyTheItemsGiven)
{
    const char *items[] = {"one", nullptr, "two", "three"};
    // The count passed is the length of the array, 4 with the null in it; the list closes up, so
    // index 1 is "two".
    ui_confirm_ask_choice(s, "T", "x", "", items, 4, nullptr, answer, nullptr);
    ASSERT_EQ(orv_gui_listbox_get_count(ctx, list), 3);
    EXPECT_STREQ(orv_gui_listbox_get_item_text(ctx, list, 1), "two");
    ui_confirm_ask_text(s, "T", "x", "", nullptr, answer, nullptr);
    EXPECT_EQ(orv_gui_listbox_get_count(ctx, list), 0) << "a text question empties the choices";
}

TEST_F(Confirm, ReplacedQuestionNeverRunsItsCallbacks)
{
    int a = 1, b = 2;
    ui_confirm_ask(s, "First", "one", "Go", go_a, &a, "Other", other_a);
    // other_b comes without a caption, and it is the caption that decides whether the button
    // appears.
    ui_confirm_ask(s, "Second", "two", "Go", go_b, &b, nullptr, other_b);
    EXPECT_FALSE(shown(ui_confirm_other_widget())) << "no other caption, no other button";
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_EQ(calls.log, std::vector<std::string>{"go b"});
    // The user pointer has to be replaced along with the callback; `&a` here would mean that part
    // of the first question was still in place.
    EXPECT_EQ(calls.user_seen, &b);
    EXPECT_FALSE(ui_confirm_is_open(s));

    // A text question replaced by a plain one: the text callback is gone.
    calls = Calls();
    ui_confirm_ask_text(s, "Name", "x", "typed", nullptr, answer, &a);
    // With no go callback at all, the button only closes the dialog, and the answer callback of
    // the text question must not step in.
    ui_confirm_ask(s, "Plain", "y", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Confirm, ButtonsRunTheirOwnCallbackOnce)
{
    int u = 7;
    struct Case {
        const char *name;
        // A function and not an id, because the table needs no lookup of its own; null stands for
        // Cancel, whose id the fixture holds.
        int (*button)();
        std::vector<std::string> want;
    } cases[] = {
        {"go", ui_confirm_go_widget, {"go a"}},
        {"other", ui_confirm_other_widget, {"other a"}},
        {"cancel", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls = Calls();
        ui_confirm_ask(s, "Q", "x", "Go", go_a, &u, "Other", other_a);
        ASSERT_TRUE(ui_click(c.button ? c.button() : cancel));
        EXPECT_EQ(calls.log, c.want);
        EXPECT_FALSE(ui_confirm_is_open(s));
        // A second press on the closed dialog does nothing.
        ui_click_at(widget(ui_confirm_go_widget())->x, widget(ui_confirm_go_widget())->y);
        EXPECT_EQ(calls.log, c.want);
    }
}

TEST_F(Confirm, EnterOnTheFocusedGoButtonPressesIt)
{
    ui_confirm_ask(s, "Q", "x", "Go", go_a, nullptr, nullptr, nullptr);
    // No click or focus call is needed first, because asking a plain question puts the focus on
    // the go button.
    ui_key(ALLEGRO_KEY_ENTER);
    EXPECT_EQ(calls.log, std::vector<std::string>{"go a"});
}

TEST_F(Confirm, TextAnswers)
{
    int u = 3;
    // Left empty: "" and never null.
    ui_confirm_ask_text(s, "Name", "x", nullptr, "Save", answer, &u);
    EXPECT_STREQ(orv_gui_button_get_label(ctx, ui_confirm_go_widget()), "Save");
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    ASSERT_EQ(calls.log, std::vector<std::string>{"text "});
    EXPECT_EQ(calls.user_seen, &u);

    // The initial text is the answer when left alone.
    calls = Calls();
    ui_confirm_ask_text(s, "Name", "x", "Holiday", nullptr, answer, nullptr);
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_EQ(calls.log, std::vector<std::string>{"text Holiday"});

    // Cancel runs nothing.
    calls = Calls();
    // The entry holds a text, so an empty log shows that Cancel drops the answer and does not pass
    // it on.
    ui_confirm_ask_text(s, "Name", "x", "Holiday", nullptr, answer, nullptr);
    ASSERT_TRUE(ui_click(cancel));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Confirm, ChoosingAnItemFillsTheEntry)
{
    const char *items[] = {"Summer", "Winter", "Spring"};
    ui_confirm_ask_choice(s, "Pick", "x", "typed", items, 3, nullptr, answer, nullptr);
    ui_frame(); // the list learns its row height when drawn
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, list, &x, &y, &w, &h));
    float row = ((const ORV_GUI_LISTBOX_DATA *)widget(list)->kind_data)->item_h;
    ASSERT_GT(row, 0);
    // One and a half rows down is the middle of the second row: with rows of 20 that is 30,
    // between 20 and 40.
    ui_click_at(x + w / 2, y + 1.5f * row); // the second row
    // The chosen item takes the place of what was in the entry, and the go button then answers
    // with the entry's text, so the list needs no answer of its own.
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, ui_confirm_text_widget()), "Winter");
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_EQ(calls.log, std::vector<std::string>{"text Winter"});
}

TEST_F(Confirm, CallbackMayAskAgain)
{
    ui_confirm_ask(s, "First", "x", nullptr, ask_again, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    // The first question must be closed before its callback runs. Closing it afterwards would take
    // down the question that the callback has just opened.
    ASSERT_TRUE(ui_confirm_is_open(s));
    EXPECT_EQ(label(0), "Second");
    EXPECT_EQ(ui_confirm_pending(s, go_b), 1);
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"again", "go b"}));
}

TEST_F(Confirm, MessageHasNoCancelAndNoUser)
{
    // This question leaves a user pointer, a go callback and another callback behind, so the
    // message that follows can show that it inherits none of them.
    ui_confirm_ask(s, "Earlier", "x", nullptr, go_a, &calls, "Other", other_a);
    ui_confirm_tell(s, "Done", "It was written.", "Show", other_b);
    EXPECT_FALSE(shown(cancel));
    EXPECT_TRUE(shown(ui_confirm_other_widget()));
    EXPECT_STREQ(orv_gui_button_get_label(ctx, ui_confirm_go_widget()), "OK");
    EXPECT_STREQ(orv_gui_button_get_label(ctx, ui_confirm_other_widget()), "Show");
    EXPECT_EQ(label(0), "Done");
    EXPECT_EQ(label(1), "It was written.");
    ASSERT_TRUE(ui_click(ui_confirm_other_widget()));
    EXPECT_EQ(calls.log, std::vector<std::string>{"other b"});
    // A message takes no user pointer, so its callback gets null and not the earlier `&calls`.
    EXPECT_EQ(calls.user_seen, nullptr);

    // Its OK runs nothing, not even the earlier question's go callback.
    calls = Calls();
    ui_confirm_tell(s, "Done", "again", nullptr, nullptr);
    EXPECT_FALSE(shown(ui_confirm_other_widget()));
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Confirm, PendingNamesTheOpenGoCallback)
{
    EXPECT_EQ(ui_confirm_pending(s, go_a), 0);
    ui_confirm_ask(s, "Q", "x", nullptr, go_a, nullptr, nullptr, nullptr);
    EXPECT_EQ(ui_confirm_pending(s, go_a), 1);
    EXPECT_EQ(ui_confirm_pending(s, go_b), 0);
    // Null matches nothing, even while a question is open.
    EXPECT_EQ(ui_confirm_pending(s, nullptr), 0);
    ui_confirm_close(s);
    // Closing forgets the callback as well, so a caller may ask again without finding its old
    // question still pending.
    EXPECT_EQ(ui_confirm_pending(s, go_a), 0);
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Confirm, NineNoticesBehindAQuestionComeUpSecondToNinth)
{
    ui_confirm_ask(s, "Busy", "a question first", nullptr, go_a, nullptr, nullptr, nullptr);
    // The queue keeps eight notices. The ninth pushes out the oldest, so "Notice 1" is lost and 2
    // to 9 remain, in the order they were posted.
    for (int i = 1; i <= 9; i++)
        ui_confirm_notify(s, ("Notice " + std::to_string(i)).c_str(), "text");
    EXPECT_EQ(label(0), "Busy") << "a notice never interrupts a question";
    ASSERT_TRUE(ui_click(cancel));
    EXPECT_TRUE(calls.log.empty());
    for (int i = 2; i <= 9; i++) {
        SCOPED_TRACE(i);
        // Closing alone brings nothing up; it takes a tick with the dialog free to show the next
        // notice.
        EXPECT_FALSE(ui_confirm_is_open(s));
        ui_confirm_tick(s);
        ASSERT_TRUE(ui_confirm_is_open(s));
        EXPECT_EQ(label(0), "Notice " + std::to_string(i));
        EXPECT_FALSE(shown(cancel)) << "a notice cannot be cancelled";
        EXPECT_FALSE(shown(ui_confirm_other_widget()));
        ui_confirm_tick(s);
        EXPECT_EQ(label(0), "Notice " + std::to_string(i)) << "the next waits until this one is closed";
        ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    }
    // After eight notices the queue is empty and a tick leaves the dialog closed.
    ui_confirm_tick(s);
    EXPECT_FALSE(ui_confirm_is_open(s));
}

TEST_F(Confirm, NoticeShowsAtOnceWhenFreeAndIsCut)
{
    std::string title(200, 't'), text(300, 'x');
    // With the dialog free a notice opens without waiting for a tick. Of the 200 and 300
    // characters, the first 127 and 255 are kept.
    ui_confirm_notify(s, title.c_str(), text.c_str());
    ASSERT_TRUE(ui_confirm_is_open(s));
    EXPECT_EQ(label(0), std::string(127, 't'));
    EXPECT_EQ(label(1), std::string(255, 'x'));
    // The dialog is busy, so this one waits in the queue; null strings do not make it vanish, and
    // it comes up with an empty title.
    ui_confirm_notify(s, nullptr, nullptr); // null counts as empty
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    ui_confirm_tick(s);
    ASSERT_TRUE(ui_confirm_is_open(s));
    EXPECT_EQ(label(0), "");
}

TEST_F(Confirm, TitleBarCloseRunsNothingAndLetsTheNextNoticeUp)
{
    ui_confirm_notify(s, "First", "one");
    ui_confirm_notify(s, "Second", "two");
    float x, y, w, h;
    // Button 3 of the title bar is the one that closes the window. Its rectangle is asked for each
    // time, as the window's place depends on its height.
    ASSERT_TRUE(orv_gui_window_button_rect(ctx, ui_confirm_window(), 3, &x, &y, &w, &h));
    ui_click_at(x + w / 2, y + h / 2);
    EXPECT_FALSE(ui_confirm_is_open(s));
    ui_confirm_tick(s);
    ASSERT_TRUE(ui_confirm_is_open(s));
    EXPECT_EQ(label(0), "Second");

    // A question closed by its title bar keeps quiet too.
    ui_confirm_close(s);
    ui_confirm_ask(s, "Q", "x", nullptr, go_a, nullptr, nullptr, nullptr);
    ASSERT_TRUE(orv_gui_window_button_rect(ctx, ui_confirm_window(), 3, &x, &y, &w, &h));
    ui_click_at(x + w / 2, y + h / 2);
    EXPECT_FALSE(ui_confirm_is_open(s));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(Confirm, NothingShowsWithoutADisplay)
{
    // The real display is put back below before the last check, and no ASSERT stands in between
    // that could leave the shared state without one.
    ALLEGRO_DISPLAY *d = s->display;
    s->display = nullptr;
    ui_confirm_ask(s, "Q", "x", nullptr, go_a, nullptr, nullptr, nullptr);
    ui_confirm_tell(s, "M", "x", nullptr, nullptr);
    ui_confirm_ask_text(s, "T", "x", "", nullptr, answer, nullptr);
    EXPECT_FALSE(ui_confirm_is_open(s));
    // A notice taken from the queue without a display is dropped unseen.
    ui_confirm_notify(s, "Lost", "x");
    s->display = d;
    ui_confirm_tick(s);
    EXPECT_FALSE(ui_confirm_is_open(s));
}

} // namespace
