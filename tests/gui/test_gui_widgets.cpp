/*
 * Exercises what GUI widgets have in common, such as ids, rectangles, tooltips, focus and
 * enabling, and then the records of progress bars, images and custom widgets. The tests call the C
 * interface on the fixture's context and read the outcome back through getters or straight from
 * the widget records. Where a call is expected to be refused, a log capture shows the message.
 * Hover and tooltip state is written into the context or widget by hand, so no real input is
 * needed. The last test runs one text-cutting check over several kinds of widget.
 */
#include <string.h>

#include <functional>
#include <string>

#include "gui_env.h"
#include "log_capture.h"
#include "orv_str.h"

namespace {

// The user pointer is the test's own counter, which must outlive the widget that carries it.
void count_destroy(void *user)
{
    ++*(int *)user;
}

} // namespace

TEST_F(GuiTest, WidgetsAndWindowsNumberFromTheirOwnCounters)
{
    // Has to exist before the refused call below, whose log message is read from it.
    LogCapture cap(7);
    int w1 = orv_gui_add_window(ctx, "a", 0, 0, 200, 100);
    int w2 = orv_gui_add_window(ctx, "b", 0, 0, 200, 100);
    EXPECT_EQ(w1, 1);
    EXPECT_EQ(w2, 2);
    // The first widget gets 1 although a window already has that id, so a bare id does not tell
    // which of the two it names.
    EXPECT_EQ(orv_gui_add_progressbar(ctx, w1, 0, 0, 50, 10), 1);

    // An unknown window draws no id.
    EXPECT_EQ(orv_gui_add_custom(ctx, 77, nullptr, nullptr, 0, 0, 1, 1), -1);
    EXPECT_TRUE(cap.contains("if( !(win) ) assert")) << cap.text();
    // The id is 2, directly after the progress bar, which proves that the refused widget used none
    // up.
    EXPECT_EQ(orv_gui_add_image(ctx, w2, nullptr, 0, 20, 10, 100, 50), 2);
    ORV_GUI_WIDGET *img = orv_gui_get_widget(ctx, 2);
    ASSERT_NE(img, nullptr);
    // norm holds the rectangle as fractions of the window's size: x is 20 / 200 = 0.1 and height
    // is 50 / 100 = 0.5.
    EXPECT_FLOAT_EQ(img->norm[0], 0.1f);
    EXPECT_FLOAT_EQ(img->norm[3], 0.5f);

    // A negative width becomes 0, and the fractions are worked out anew: 5 / 200 = 0.025.
    orv_gui_widget_set_rect(ctx, 2, 5, 5, -10, 20);
    EXPECT_FLOAT_EQ(img->w, 0);
    EXPECT_FLOAT_EQ(img->norm[0], 0.025f);
    EXPECT_EQ(orv_gui_get_widget(ctx, 99), nullptr);
    EXPECT_EQ(orv_gui_get_widget(nullptr, 1), nullptr);
}

TEST_F(GuiTest, CommonOperations)
{
    LogCapture cap(7);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 200, 100);
    int a = orv_gui_add_custom(ctx, win, nullptr, nullptr, 0, 0, 10, 10);
    int b = orv_gui_add_image(ctx, win, nullptr, 0, 0, 0, 10, 10);

    orv_gui_set_widget_tooltip(ctx, a, "hello");
    // Setting the same text twice must leave it intact. An empty text removes the tooltip, so the
    // field is null afterwards and not "".
    orv_gui_set_widget_tooltip(ctx, a, "hello");
    EXPECT_STREQ(orv_gui_get_widget(ctx, a)->tooltip, "hello");
    orv_gui_set_widget_tooltip(ctx, a, "");
    EXPECT_EQ(orv_gui_get_widget(ctx, a)->tooltip, nullptr);

    orv_gui_set_focus(ctx, a);
    EXPECT_EQ(orv_gui_get_focus(ctx), a);
    // An unknown id is logged and also takes the focus away from the widget that had it, including
    // the flag in its state.
    orv_gui_set_focus(ctx, 555);
    EXPECT_TRUE(cap.contains("orv_gui_set_focus: widget 555 not found"));
    EXPECT_EQ(orv_gui_get_focus(ctx), -1);
    EXPECT_EQ(orv_gui_get_widget(ctx, a)->state & ORV_GUI_STATE_FOCUS, 0);

    // Custom widgets and images never take the focus of a window.
    orv_gui_set_focus(ctx, b);
    orv_gui_focus_window(ctx, win);
    EXPECT_EQ(orv_gui_get_focus(ctx), -1);
    // With nothing focused, Enter is left for others to handle.
    EXPECT_EQ(orv_gui_focus_takes_key(ctx, ALLEGRO_KEY_ENTER), 0);

    orv_gui_set_widget_enabled(ctx, b, 0);
    EXPECT_EQ(orv_gui_is_widget_enabled(ctx, b), 0);
    orv_gui_set_widget_visible(ctx, b, 0);
    EXPECT_EQ(orv_gui_widget_is_visible(ctx, b), 0);
    EXPECT_EQ(orv_gui_was_double_click(ctx, -1), 0);
    // Negative limits are stored as 0.
    orv_gui_set_double_click_time(ctx, -3);
    EXPECT_DOUBLE_EQ(ctx->dbl_click_time, 0);
    orv_gui_set_double_click_radius(ctx, -3);
    EXPECT_EQ(ctx->dbl_click_dist, 0);

    // The hovered widget is found by its state flag, so setting the flag stands for a pointer
    // move. Once the window is closed, its widget must no longer be reported.
    orv_gui_get_widget(ctx, a)->state = ORV_GUI_STATE_HOVER;
    EXPECT_EQ(orv_gui_hovered_widget(ctx), a);
    orv_gui_close_window(ctx, win);
    EXPECT_EQ(orv_gui_hovered_widget(ctx), -1);
}

// The result is 0 when no tip is to come, 1 while the delay is still running and 2 once the tip is
// due.
TEST_F(GuiTest, TooltipPendingFollowsDelayAndCover)
{
    int low = orv_gui_add_window(ctx, "low", 0, 0, 300, 300);
    int tip = orv_gui_add_custom(ctx, low, nullptr, nullptr, 10, 10, 50, 50);
    orv_gui_set_widget_tooltip(ctx, tip, "tip");
    // Stands for the pointer having come to rest on the widget; the time is when the wait began.
    ctx->tooltip_id = tip;
    ctx->mouse_x = 40, ctx->mouse_y = 60;
    ctx->tooltip_time = al_get_time();
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 1);
    // Moving the start back one second ends the wait without sleeping.
    ctx->tooltip_time = al_get_time() - 1.0;
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 2);
    // Spans 20 to 120 both ways, so it lies over the pointer at (40, 60) and suppresses the tip
    // beneath.
    int cover = orv_gui_add_window(ctx, "cover", 20, 20, 100, 100);
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 0);
    orv_gui_minimize_window(ctx, cover); // only its title bar covers now
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 2);

    // A question away from the pointer still takes the tips of what lies under it, not its own.
    int question = orv_gui_add_window(ctx, "question", 150, 150, 100, 60);
    // The window starts at (150, 150), well away from the pointer; being modal is enough to block
    // the tip. The old flags are kept by adding the new one to them.
    orv_gui_window_set_flags(ctx, question, orv_gui_window_get_flags(ctx, question) | ORV_GUI_WF_MODAL);
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 0);
    int own = orv_gui_add_custom(ctx, question, nullptr, nullptr, 5, 5, 40, 20);
    orv_gui_set_widget_tooltip(ctx, own, "own");
    ctx->tooltip_id = own;
    const ORV_GUI_WINDOW *q = orv_gui_get_window(ctx, question);
    // The title bar height is added so that the pointer lands in the window's content and not on
    // its bar.
    ctx->mouse_x = (int)(q->x + q->titlebar_h + 10), ctx->mouse_y = (int)(q->y + q->titlebar_h + 10);
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 2);
    orv_gui_close_window(ctx, question);
    // The tip and pointer are put back as they were, to show that closing the modal window lifts
    // the block.
    ctx->tooltip_id = tip;
    ctx->mouse_x = 40, ctx->mouse_y = 60;
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 2);

    // A delay of 0 turns tooltips off; it does not make them appear at once.
    ctx->style.tooltip_delay = 0;
    EXPECT_EQ(orv_gui_tooltip_pending(ctx), 0);
}

TEST_F(GuiTest, ProgressBarCustomAndImageRecords)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 200, 100);
    int bar = orv_gui_add_progressbar(ctx, win, 0, 0, 100, 10);
    EXPECT_EQ(orv_gui_is_widget_enabled(ctx, bar), 0); // input passes over it
    // Values are clamped to the range 0 to 1: -0.5 becomes 0, 1.7 becomes 1, and 0.25 passes
    // unchanged.
    struct {
        float in, out;
    } values[] = {{-0.5f, 0}, {1.7f, 1}, {0.25f, 0.25f}};
    for (auto v : values) {
        orv_gui_progressbar_set_value(ctx, bar, v.in);
        EXPECT_FLOAT_EQ(orv_gui_progressbar_get_value(ctx, bar), v.out) << v.in;
    }
    std::string long_text(5000, 'x');
    orv_gui_progressbar_set_text(ctx, bar, long_text.c_str());
    auto *pd = (ORV_GUI_PROGRESSBAR_DATA *)orv_gui_get_widget(ctx, bar)->kind_data;
    // Of 5000 characters 4095 remain, which with the terminator make 4096 bytes.
    EXPECT_EQ(strlen(pd->text), 4095u);
    // Null empties the text, so readers of the record find "" there.
    orv_gui_progressbar_set_text(ctx, bar, nullptr);
    EXPECT_STREQ(pd->text, "");

    // Setters of another kind change nothing.
    int img = orv_gui_add_image(ctx, win, nullptr, 0, 0, 0, 10, 10);
    orv_gui_progressbar_set_value(ctx, img, 0.5f);
    // Read from an image, the value is 0, not the 0.5 just passed in.
    EXPECT_FLOAT_EQ(orv_gui_progressbar_get_value(ctx, img), 0);
    // The bitmap stays the test's property: the image only refers to it, and it is destroyed here
    // after the context is gone.
    ALLEGRO_BITMAP *bmp = al_create_bitmap(4, 4);
    orv_gui_image_set_bitmap(ctx, img, bmp);
    EXPECT_EQ(((ORV_GUI_IMAGE_DATA *)orv_gui_get_widget(ctx, img)->kind_data)->bitmap, bmp);

    int destroyed = 0;
    int custom = orv_gui_add_custom(ctx, win, nullptr, &destroyed, 0, 0, 10, 10);
    orv_gui_custom_set_destroy(ctx, custom, count_destroy);
    // Runs the custom widget's destroy callback exactly once. The widget records go with the
    // context, so pd must not be used from here on.
    orv_gui_destroy_ctx(&ctx);
    EXPECT_EQ(destroyed, 1);
    al_destroy_bitmap(bmp);
}

// Every text a widget keeps in a room of its own is cut between characters,
// so what is drawn never ends in part of one.
TEST_F(GuiTest, TextsCutToTheirRoomKeepWholeCharacters)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int button = orv_gui_add_button(ctx, win, "", 0, nullptr, nullptr, 0, 0, 50, 20);
    int box = orv_gui_add_checkbox(ctx, win, "", 0, nullptr, nullptr, 0, 30, 50, 20);
    int combo = orv_gui_add_combobox(ctx, win, nullptr, nullptr, 0, 60, 50, 20);
    int list = orv_gui_add_listbox(ctx, win, 0, nullptr, nullptr, 0, 90, 50, 60);
    int menu = orv_gui_add_dropmenu(ctx, win, "", nullptr, nullptr, 0, 160, 50, 20);
    int grid = orv_gui_add_datagrid(ctx, win, nullptr, nullptr, 0, 190, 100, 60);
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    // Each entry stores a text in one kind of widget and returns what was kept, as a copy, so the
    // same checks serve them all.
    const struct {
        const char *what;
        std::function<std::string(const std::string &)> keep;
    } rooms[] = {
        {"button", [&](const std::string &t) {
             orv_gui_button_set_label(ctx, button, t.c_str());
             return std::string(orv_gui_button_get_label(ctx, button));
         }},
        {"check box", [&](const std::string &t) {
             orv_gui_checkbox_set_label(ctx, box, t.c_str());
             return std::string(orv_gui_checkbox_get_label(ctx, box));
         }},
        {"combo entry", [&](const std::string &t) {
             // Cleared first so that index 0 is the entry just added, not one from the previous
             // text.
             orv_gui_combobox_clear(ctx, combo);
             orv_gui_combobox_add_item(ctx, combo, t.c_str());
             return std::string(orv_gui_combobox_get_item_text(ctx, combo, 0));
         }},
        {"list entry", [&](const std::string &t) {
             orv_gui_listbox_clear(ctx, list);
             orv_gui_listbox_add_item(ctx, list, t.c_str());
             return std::string(orv_gui_listbox_get_item_text(ctx, list, 0));
         }},
        {"menu caption", [&](const std::string &t) {
             orv_gui_dropmenu_set_label(ctx, menu, t.c_str());
             return std::string(((const ORV_GUI_DROPMENU_DATA *)orv_gui_get_widget(ctx, menu)->kind_data)->label);
         }},
        {"grid column", [&](const std::string &t) {
             // Columns pile up from text to text, so the title is read by the index just returned.
             int c = orv_gui_datagrid_add_column(ctx, grid, t.c_str(), 80);
             return std::string(orv_gui_datagrid_get_column_title(ctx, grid, c));
         }},
        {"window caption", [&](const std::string &t) {
             orv_gui_window_set_caption(ctx, win, t.c_str());
             return std::string(w->caption);
         }},
    };
    // One character of two bytes and one of four, so a cut at a fixed byte count can fall inside
    // either.
    const std::string e = "\xc3\xa9", face = "\xf0\x9f\x98\x80";
    std::string two, four, after_one;
    for (int i = 0; i < 100; i++)
        two += e;
    for (int i = 0; i < 50; i++)
        four += face;
    // The leading single byte shifts the four-byte characters off multiples of four. With room for
    // 127 bytes, the three texts would keep 126, 124 and 125, none below the 124 demanded further
    // down.
    after_one = "a" + four;
    for (const auto &room : rooms)
        for (const std::string *text : {&two, &four, &after_one}) {
            SCOPED_TRACE(std::string(room.what) + " of " + std::to_string(text->size()) + " bytes");
            const std::string kept = room.keep(*text);
            EXPECT_TRUE(orv_str_utf8_valid(kept.data(), kept.size())) << kept;
            // What is kept must be an unchanged beginning of the text, with nothing substituted at
            // the cut.
            EXPECT_EQ(text->compare(0, kept.size(), kept), 0);
            EXPECT_GE(kept.size(), 124u) << "no more than one character is lost";
        }
}
