// The Markdown view without a display: its record, measuring, scrolling,
// word selection, copying and the pointer and key reactions.
#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_mdview.h"
#include "orv_gui_text_private.h"

namespace {

// Holds copies of the targets, so they can be compared after the callback has returned.
std::vector<std::string> g_links;
// The user pointer must point to an int, which counts the calls.
void on_link(int, const char *target, void *user)
{
    g_links.push_back(target);
    *(int *)user += 1;
}

std::string g_clip;
// Takes the place of the system clipboard through the put hook, so copying can be checked without
// a display.
int put(ORV_GUI_CTX *, const char *text)
{
    g_clip = text;
    return 1;
}

// The window stands at 0, 0 without a title bar, so the view's rectangle, 10, 10 with size 300 x
// 200, is also its place in pointer coordinates.
class MdViewTest : public GuiTest {
protected:
    int win = -1, id = -1;
    // The base set-up has to run first, since it provides the context used here. The two globals
    // outlive a test and are emptied so that no result leaks into the next one.
    void SetUp() override
    {
        GuiTest::SetUp();
        win = orv_gui_add_window(ctx, "md", 0, 0, 600, 400);
        orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
        id = orv_gui_add_markdownview(ctx, win, nullptr, 10, 10, 300, 200);
        ASSERT_GE(id, 0);
        g_links.clear();
        g_clip.clear();
        ctx->dbl_click_time = 0; // presses in a row stay single clicks here
    }
    // The hook is global, not part of the context; left in place, it would also catch the copies
    // of later tests.
    void TearDown() override
    {
        _orvgui_clipboard_put_hook = nullptr;
        GuiTest::TearDown();
    }
    ORV_GUI_MARKDOWNVIEW_DATA *md() { return (ORV_GUI_MARKDOWNVIEW_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
    // The height in which text shows: the view's 200 less the padding above and below. The
    // greatest scroll offset is the content height minus this.
    float inner() { return 200 - 2 * ctx->style.textarea_padding; }
    // The empty line after each entry makes it a paragraph of its own; single line feeds would
    // join them into one.
    std::string lines(int n)
    {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "line " + std::to_string(i) + "\n\n";
        return s;
    }
    // The view's text origin in the window (no title bar, window at 0, 0).
    float ox() { return 10 + ctx->style.textarea_padding; }
    float oy() { return 10 + ctx->style.textarea_padding; }
};

} // namespace

TEST_F(MdViewTest, NewViewAndSetText)
{
    ORV_GUI_MARKDOWNVIEW_DATA *d = md();
    EXPECT_STREQ(d->text, "");
    // No width has been measured yet; together with the dirty mark this makes the first draw lay
    // out the text.
    EXPECT_EQ(d->layout_w, -1);
    EXPECT_EQ(d->layout_dirty, 1);
    EXPECT_EQ(d->style_auto, 1);
    EXPECT_EQ(d->style.flags, ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING);
    orv_gui_markdownview_set_text(ctx, id, "# Head\n\nsome words here");
    frame(600, 400);
    // From here each piece of state that belongs to the old text gets a value, so the next
    // set_text has something to reset.
    d->scroll_y = 30;
    orv_gui_markdownview_set_selection(ctx, id, 2, 5);
    // A heap copy, because the view owns this pointer from now on.
    d->pending_link = strdup("https://e.org");
    orv_gui_markdownview_set_text(ctx, id, "new");
    EXPECT_EQ(d->scroll_y, 0);
    EXPECT_EQ(d->sel_anchor, 0u);
    EXPECT_EQ(d->sel_caret, 0u);
    EXPECT_EQ(d->pending_link, nullptr);
    EXPECT_EQ(d->plain, nullptr);
    EXPECT_EQ(d->layout_dirty, 1);
    EXPECT_STREQ(orv_gui_markdownview_get_text(ctx, id), "new");
    // A null text counts as an empty one, and the getter gives back an empty string, not null.
    orv_gui_markdownview_set_text(ctx, id, nullptr);
    EXPECT_STREQ(orv_gui_markdownview_get_text(ctx, id), "");
    // Wrong kind or id: failure values.
    int label = orv_gui_add_label(ctx, win, "x", 0, 0, 0, 10, 10);
    EXPECT_EQ(orv_gui_markdownview_get_text(ctx, label), nullptr);
    EXPECT_EQ(orv_gui_markdownview_style(ctx, 999), nullptr);
    EXPECT_EQ(orv_gui_markdownview_copy(ctx, label), 0);
    EXPECT_EQ(orv_gui_markdownview_get_selection_range(ctx, label, nullptr, nullptr), 0);
}

TEST_F(MdViewTest, ScrollIsClampedAtTheNextDraw)
{
    orv_gui_markdownview_set_text(ctx, id, lines(40).c_str());
    // The offset may lie far past the end until the next draw, which knows the content height and
    // cuts it to that height minus the inner height.
    orv_gui_markdownview_scroll_to(ctx, id, 1e6f);
    frame(600, 400);
    float ch = orv_gui_markdownview_content_height(ctx, id);
    EXPECT_GT(ch, inner());
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), ch - inner());
    // The lower limit needs no layout, so a negative offset becomes 0 at once, without a frame.
    orv_gui_markdownview_scroll_to(ctx, id, -50);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
    // A short text never scrolls.
    orv_gui_markdownview_set_text(ctx, id, "short");
    orv_gui_markdownview_scroll_to(ctx, id, 100);
    frame(600, 400);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
}

TEST_F(MdViewTest, TallTextIsMeasuredNarrowerAndShowsTheBar)
{
    // Find a paragraph count just taller than the view at the full width.
    ORV_GUI_MD_FONTS f = {};
    f.regular = font;
    float W = 300 - 2 * ctx->style.textarea_padding, bar = ctx->style.scrollbar_size;
    std::string words;
    // Stops at the first text that is too tall, so it overflows by little and the view has just
    // begun to need its bar. Plain words need only the regular font.
    while (orv_gui_md_height(&f, &md()->style, words.c_str(), W) <= inner())
        words += "alpha beta gamma delta epsilon zeta eta theta ";
    orv_gui_markdownview_set_text(ctx, id, words.c_str());
    frame(600, 400);
    // The bar takes its width from the text, so the height that counts is the one measured at W -
    // bar, not the one at full width.
    EXPECT_FLOAT_EQ(orv_gui_markdownview_content_height(ctx, id), orv_gui_md_height(&f, &md()->style, words.c_str(), W - bar));
    // The strip's width tells whether the bar is shown: above 0 here, and 0 again once the text is
    // short.
    EXPECT_GT(orv_gui_get_widget(ctx, id)->vscroll.w, 0);
    orv_gui_markdownview_set_text(ctx, id, "short");
    frame(600, 400);
    EXPECT_EQ(orv_gui_get_widget(ctx, id)->vscroll.w, 0);
}

TEST_F(MdViewTest, TakenStyleMeasuresOncePerWidth)
{
    orv_gui_markdownview_set_text(ctx, id, "one line");
    // Asking for the style is the set-up itself; the returned record is left unchanged.
    ASSERT_NE(orv_gui_markdownview_style(ctx, id), nullptr);
    frame(600, 400);
    float h1 = orv_gui_markdownview_content_height(ctx, id);
    // Slip a longer text under the view: a second draw at the same width
    // must not measure it, a resize must.
    char *old = md()->text;
    md()->text = strdup(lines(10).c_str());
    free(old);
    frame(600, 400);
    EXPECT_EQ(orv_gui_markdownview_content_height(ctx, id), h1);
    // The width goes from 300 to 280, so the kept layout no longer applies and the ten paragraphs
    // are measured at last.
    orv_gui_widget_set_rect(ctx, id, 10, 10, 280, 200);
    frame(600, 400);
    EXPECT_GT(orv_gui_markdownview_content_height(ctx, id), h1);
}

TEST_F(MdViewTest, WordSelectionAndSelectionText)
{
    orv_gui_markdownview_set_text(ctx, id, "foo_bar baz ,x");
    // The text has 14 bytes. Offset 7 is the space after "foo_bar" and takes the word that ends
    // there; the underscore belongs to the word. Offset 12 is the comma, which stands alone, and
    // 99 is cut to the end and takes the "x".
    struct {
        size_t at, lo, hi;
    } cases[] = {{7, 0, 7}, {10, 8, 11}, {12, 12, 13}, {0, 0, 7}, {99, 13, 14}};
    for (auto &c : cases) {
        orv_gui_markdownview_select_word(ctx, id, c.at);
        // 9 is not an expected limit in any case, so an output that was never written shows up.
        size_t lo = 9, hi = 9;
        EXPECT_EQ(orv_gui_markdownview_get_selection_range(ctx, id, &lo, &hi), 1) << c.at;
        EXPECT_EQ(lo, c.lo) << c.at;
        EXPECT_EQ(hi, c.hi) << c.at;
    }
    // The anchor lies behind the caret, as after a drag to the left; the text still comes out in
    // reading order. The caller frees the copy.
    orv_gui_markdownview_set_selection(ctx, id, 10, 4);
    char *sel = orv_gui_markdownview_get_selection(ctx, id);
    ASSERT_NE(sel, nullptr);
    EXPECT_STREQ(sel, "bar ba"); // 6 bytes from 4
    free(sel);
    // An empty selection gives null, not an empty string.
    orv_gui_markdownview_set_selection(ctx, id, 3, 3);
    EXPECT_EQ(orv_gui_markdownview_get_selection(ctx, id), nullptr);
    orv_gui_markdownview_set_selection(ctx, id, 500, 2);
    EXPECT_EQ(md()->sel_anchor, 14u); // cut to the plain length
    // A change of parse flags rebuilds the plain text and cuts the ends.
    orv_gui_markdownview_set_text(ctx, id, "# abc");
    orv_gui_markdownview_select_all(ctx, id);
    EXPECT_EQ(md()->sel_caret, 3u);
    // The flags change through the pointer, with no call that tells the view. It has to notice
    // this itself: without heading parsing the "# " stays in the plain text, which grows from 3 to
    // 5 bytes.
    orv_gui_markdownview_style(ctx, id)->flags = 0;
    EXPECT_STREQ(orv_gui_markdownview_get_plain(ctx, id), "# abc");
    _orvgui_clipboard_put_hook = put;
    // Selects again, because the earlier selection ended at 3 and would miss the end of the longer
    // text.
    orv_gui_markdownview_select_all(ctx, id);
    EXPECT_EQ(orv_gui_markdownview_copy(ctx, id), 1);
    EXPECT_EQ(g_clip, "# abc");
    orv_gui_markdownview_set_selection(ctx, id, 0, 0);
    EXPECT_EQ(orv_gui_markdownview_copy(ctx, id), 0);
}

TEST_F(MdViewTest, LinkClicks)
{
    int calls = 0;
    // 14 characters plus 286 make 300, long enough to reveal a target cut to a short fixed buffer.
    std::string target = "https://e.org/" + std::string(286, 'p');
    ASSERT_EQ(target.size(), 300u);
    std::string text = "[link](" + target + ") and more words to drag across";
    orv_gui_markdownview_set_text(ctx, id, text.c_str());
    orv_gui_markdownview_set_on_link(ctx, id, on_link, &calls);
    frame(600, 400);
    // Five pixels into the first line, which is on the word "link".
    int x = (int)ox() + 5, y = (int)oy() + 5;
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, x, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(g_links[0], target); // whole, not cut
    // The target is held only between press and release; once the click is done it must be gone.
    EXPECT_EQ(md()->pending_link, nullptr);
    // Press on the link, drag across words, release: a selection, no call.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    // Moving away turns the press into a selection, so the release must not follow the link,
    // although the press was on it.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, x + 150, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 150, y);
    EXPECT_EQ(calls, 1);
    size_t lo, hi;
    EXPECT_EQ(orv_gui_markdownview_get_selection_range(ctx, id, &lo, &hi), 1);
    // The press was within the first characters and the drag ends past "link and m", so the range
    // has to cover both sides of the link's end.
    EXPECT_LE(lo, 1u);
    EXPECT_GT(hi, 10u);
    // A press elsewhere than a link calls nothing on release.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 150, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 150, y);
    EXPECT_EQ(calls, 1);
}

TEST_F(MdViewTest, WheelKeysAndDrags)
{
    orv_gui_markdownview_set_text(ctx, id, lines(60).c_str());
    frame(600, 400);
    // The greatest offset, which End, a further page down and the bottom of the strip must all
    // reach exactly.
    float max = orv_gui_markdownview_content_height(ctx, id) - inner(), L = 17, step = ctx->style.scroll_step;
    L = (float)al_get_font_line_height(font);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 100, 100);
    // Two notches towards the end of the text move by two scroll steps; ten back would pass the
    // top and are held at 0.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 100, 100, -2);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 2 * step);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 100, 100, 10);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0); // clamped at the top
    // Keys reach the focused view (a press focused it).
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, 100);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 100, 100);
    ASSERT_EQ(ctx->focused_id, id);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_DOWN), 1);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), L);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_PGDN), 1);
    // A page is the inner height less one line, so one line of the old page stays in sight.
    // Starting from L, the offset becomes exactly the inner height.
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), L + inner() - L);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_END), 1);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), max);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_PGDN), 1);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), max);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_HOME), 1);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
    // A plain letter means nothing to the view and is reported as unused.
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_X), 0);
    // A selecting drag below the view scrolls by the distance.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, 100);
    // The view ends at 210 and its text 4 pixels higher, at 206. The pointer is 30 below that, so
    // the text scrolls by 30.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 100, 210 - 4 + 30);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 30);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 100, -100);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 100, 50);
    // The scroll strip: a press there follows the thumb and captures.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 308, 205);
    EXPECT_EQ(ctx->capture_id, id);
    EXPECT_FLOAT_EQ(orv_gui_markdownview_get_scroll(ctx, id), max);
    // The pointer is above the view here; the drag goes on because of the capture, and the offset
    // stops at 0.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 308, 0);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 308, 0);
    EXPECT_EQ(ctx->capture_id, -1);
}

TEST_F(MdViewTest, ShortPageDragStaysAtTop)
{
    orv_gui_markdownview_set_text(ctx, id, "short page");
    frame(600, 400);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 50, 20);
    // The pointer is far below the view, yet there is nothing to scroll to. No frame follows
    // before the check, so the drag itself has to keep the limit.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 300);
    EXPECT_EQ(orv_gui_markdownview_get_scroll(ctx, id), 0);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 50, 300);
}

TEST_F(MdViewTest, CtrlKeysSelectAndCopy)
{
    _orvgui_clipboard_put_hook = put;
    orv_gui_markdownview_set_text(ctx, id, "# Title\n\n- a\n- b");
    frame(600, 400);
    // Focus is set directly, so no press can change the selection before the keys arrive.
    orv_gui_set_focus(ctx, id);
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_CHAR);
    ev.keyboard.keycode = ALLEGRO_KEY_A;
    // The modifier stays set in the event for both keys: Ctrl+A selects everything, then Ctrl+C
    // copies it.
    ev.keyboard.modifiers = ALLEGRO_KEYMOD_CTRL;
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    ev.keyboard.keycode = ALLEGRO_KEY_C;
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    // The plain text is copied, not the Markdown source: the heading mark is gone, while the list
    // markers remain.
    EXPECT_EQ(g_clip, "Title\n\n- a\n- b");
}

TEST_F(MdViewTest, DoubleClickSelectsTheWord)
{
    // The fixture switched double clicks off; this test needs them back, with half a second and 4
    // pixels of tolerance.
    ctx->dbl_click_time = 0.5;
    ctx->dbl_click_dist = 4;
    orv_gui_markdownview_set_text(ctx, id, "hello world");
    frame(600, 400);
    int x = (int)ox() + 60, y = (int)oy() + 5; // inside "world"
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, x, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    // The double click is already known at the second press, before the button comes up.
    EXPECT_EQ(orv_gui_double_clicked_widget(ctx), id);
    // The release must leave the word selected; the check comes after it for that reason.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    char *sel = orv_gui_markdownview_get_selection(ctx, id);
    ASSERT_NE(sel, nullptr);
    EXPECT_STREQ(sel, "world");
    free(sel);
}
