// The Shortcuts window driven as a person does: clicks on Set, then key
// events on the program's own road (the window takes them before anything
// else), with the bindings file read back after each change.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <allegro5/allegro_image.h>

#include "input/shortcuts.h"
#include "input/shortcuts_file.h"
#include "orv_gui_text.h"
#include "output/output_preset.h"
#include "ui/ui_shortcuts.h"
#include "ui_tools_env.h"

namespace fs = std::filesystem;

namespace {

// Bindings go back to the defaults in memory before a case, and the window is opened on the
// Everywhere tab with one frame drawn, so a case can click at once. The window is built when there
// is none yet and reused afterwards, so its widgets and chosen tab carry over between cases.
class ShortcutsWindow : public ToolWindowTest {
protected:
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;

    void SetUp() override
    {
        ToolWindowTest::SetUp();
        shortcut_defaults(&s->shortcuts);
        // A negative id means the window does not exist yet. ASSERT stops the case here, as the
        // lookups below have nothing to search without a window.
        if (ui_shortcuts_window() < 0) {
            ASSERT_EQ(ui_shortcuts_build(s), 0);
        }
        ui_shortcuts_open(s);
        // An earlier case may have left the window on Mouse, Develop or Export presets, and the
        // row numbers used below hold for Everywhere.
        ui_shortcuts_show_group(s, SHORTCUT_GROUP_EVERYWHERE);
        ui_frame();
    }
    void TearDown() override
    {
        ui_shortcuts_close(s);
        ToolWindowTest::TearDown();
    }
    int win() const { return ui_shortcuts_window(); }
    // The n-th widget of a kind and caption in the window, top to bottom.
    int nth(int kind, const char *caption, int n) const
    {
        // Walks the widget list in order and counts n down on a match. Hidden widgets count as
        // well, so numbers stay the same when rows are hidden. With "Set" and n = 1 the first
        // "Set" takes n to 0 and the second is returned; "Set 2nd" is another caption and is
        // passed over.
        ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win());
        for (LIST_NODE *node = w->widgets->start; node; node = node->next) {
            auto *wg = (ORV_GUI_WIDGET *)node->ptr;
            // The order of the tests matters: the label is asked for after the kind has matched,
            // and n drops only when both match.
            if (wg->kind == kind && (!caption || strcmp(orv_gui_button_get_label(ctx, wg->id), caption) == 0) &&
                n-- == 0)
                return wg->id;
        }
        return -1;
    }
    // Twelve rows of two labels take numbers 0 to 23, which is why the message is label 24
    // whatever tab is shown.
    std::string label(int n) const { return orv_gui_label_get_text(ctx, nth(ORV_GUI_KIND_LABEL, nullptr, n)); }
    // Row j's action label is label 2j, its keys 2j + 1; the message follows the rows.
    std::string message() const { return label(24); }
    // Hands one keyboard event straight to the window and returns its answer, 1 for taken and 0
    // for left alone. The frame drawn afterwards lets a case read the new texts right away.
    // Key-char is the default because that is the event a capture listens to.
    int key(int keycode, int mods = 0, ALLEGRO_EVENT_TYPE type = ALLEGRO_EVENT_KEY_CHAR)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.keyboard.keycode = keycode;
        ev.keyboard.modifiers = mods;
        ev.keyboard.display = ui_world.display;
        int took = ui_shortcuts_handle_event(s, &ev);
        ui_frame();
        return took;
    }
    // Reads the bindings back from the file and not from s->shortcuts, so a change that never
    // reached the disk is caught. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    SHORTCUTS saved() const
    {
        SHORTCUTS b;
        EXPECT_EQ(shortcut_load(&b), 0) << "shortcuts.json should have been written";
        return b;
    }
};

} // namespace

TEST_F(ShortcutsWindow, ShiftAloneIsSwallowedThenCtrlKIsBoundAndSaved)
{
    const int quit = shortcut_action_find("quit");
    // The clicks below go to row 0, so Quit has to be there or another action would be bound.
    ASSERT_EQ(label(0), shortcut_action_label(quit)); // the first row of Everywhere
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
    EXPECT_EQ(message(), "Press the key for Quit. Backspace clears it, Escape cancels.");
    EXPECT_TRUE(ui_shortcuts_is_capturing(s));
    // Allegro sends a key-down and then a key-char for one press. The capture must leave the first
    // alone and wait for the second.
    EXPECT_EQ(key(ALLEGRO_KEY_K, ALLEGRO_KEYMOD_CTRL, ALLEGRO_EVENT_KEY_DOWN), 0) << "a key-down is not taken";
    EXPECT_EQ(key(ALLEGRO_KEY_LSHIFT, ALLEGRO_KEYMOD_SHIFT), 1);
    EXPECT_TRUE(ui_shortcuts_is_capturing(s)) << "Shift alone goes on waiting";
    // NumLock is on in the event but must not become part of the binding: the file holds
    // SHORTCUT_CTRL alone, and the label reads "Ctrl+K".
    EXPECT_EQ(key(ALLEGRO_KEY_K, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_NUMLOCK), 1);
    EXPECT_FALSE(ui_shortcuts_is_capturing(s));
    EXPECT_EQ(message(), "");
    EXPECT_EQ(label(1), "Ctrl+K");
    EXPECT_EQ(saved().actions[quit].key, ALLEGRO_KEY_K);
    EXPECT_EQ(saved().actions[quit].mods, SHORTCUT_CTRL);

    // The picture goes to shots under the build directory, or under the current directory when the
    // variable is not set.
    const char *build = getenv("VREL_BUILD_DIR");
    const fs::path shots = fs::path(build ? build : ".") / "shots";
    fs::create_directories(shots);
    // al_save_bitmap chooses its writer by the file's extension, and the one for .png comes with
    // the image addon.
    ASSERT_TRUE(al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots / "shortcuts.png").c_str(), al_get_backbuffer(ui_world.display)));
}

TEST_F(ShortcutsWindow, EscapeBackspaceConflictAndRestore)
{
    const int quit = shortcut_action_find("quit");
    // A copy, taken while the defaults set in SetUp still hold, so it can be compared after the
    // key has been cleared and restored.
    const SHORTCUT_KEYS before = s->shortcuts.actions[quit];

    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(message(), "Left as it was.");
    EXPECT_EQ(s->shortcuts.actions[quit].key, before.key);

    // A taken key is refused with its owner named, of each kind, and nothing changes.
    ASSERT_EQ(shortcut_named_set(&s->shortcuts, "Web", 0, ALLEGRO_KEY_F9, 0), 0);
    // Three sorts of owner: a menu action, an export preset and a Develop key. F9 is taken only
    // through the preset bound just above; the other two are defaults. The action's own label is
    // "Export...", and the message drops the dots.
    struct Case {
        int key, mods;
        const char *want;
    } cases[] = {
        {ALLEGRO_KEY_E, ALLEGRO_KEYMOD_CTRL, "Ctrl+E already does Export. Nothing changed."},
        {ALLEGRO_KEY_F9, 0, "F9 already does the export preset Web. Nothing changed."},
        {ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT, "Alt+Up already does Exposure up. Nothing changed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // "Set 2nd" captures into key2, which is empty for Quit by default, so a refused key that
        // was stored all the same would show up as something other than 0.
        ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set 2nd", 0)));
        key(c.key, c.mods);
        EXPECT_EQ(message(), c.want);
        EXPECT_EQ(s->shortcuts.actions[quit].key2, 0);
        // A refusal ends the capture, which is why the next round has to click the button again.
        EXPECT_FALSE(ui_shortcuts_is_capturing(s));
    }

    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
    // During a capture Backspace is a command and not a key to bind. It stores 0, shown as
    // "unbound", and the file is written too.
    key(ALLEGRO_KEY_BACKSPACE);
    EXPECT_EQ(message(), "Cleared.");
    EXPECT_EQ(label(1), "unbound");
    EXPECT_EQ(saved().actions[quit].key, 0);

    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Restore defaults", 0)));
    EXPECT_EQ(message(), "Every key is back to the default.");
    // Restoring has to reach the file as well as the window, so both are checked against the
    // default.
    EXPECT_EQ(saved().actions[quit].key, before.key);
    EXPECT_EQ(label(1), "Ctrl+Q");
}

// A menu label's "..." is not run into the sentence's full stop.
TEST_F(ShortcutsWindow, ThePromptNamesTheActionWithoutItsDots)
{
    struct {
        int row;
        const char *label, *want;
    } rows[] = {
        {0, "Quit", "Press the key for Quit. Backspace clears it, Escape cancels."},
        {1, "Export...", "Press the key for Export. Backspace clears it, Escape cancels."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_EQ(label(2 * r.row), r.label);
        ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", r.row)));
        EXPECT_EQ(message(), r.want);
        // The picture is taken on the row whose dots are dropped, while the prompt is still up;
        // the Escape below would replace it.
        if (r.row == 1) {
            const char *build = getenv("VREL_BUILD_DIR");
            const fs::path shots = fs::path(build ? build : ".") / "shots";
            fs::create_directories(shots);
            ASSERT_TRUE(al_init_image_addon());
            EXPECT_TRUE(
                al_save_bitmap((shots / "shortcuts-prompt.png").c_str(), al_get_backbuffer(ui_world.display)));
        }
        key(ALLEGRO_KEY_ESCAPE);
    }
}

// The cross on the title bar closes the window, and a capture under way ends with it.
TEST_F(ShortcutsWindow, TheCrossClosesItMidCapture)
{
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
    // Without a capture under way the last check of this case would pass for no reason.
    ASSERT_TRUE(ui_shortcuts_is_capturing(s));
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_window_button_rect(ctx, win(), 3, &x, &y, &w, &h));
    ui_click_at(x + w / 2, y + h / 2);
    EXPECT_FALSE(ui_shortcuts_is_open(s));
    EXPECT_FALSE(ui_shortcuts_is_capturing(s));
}

TEST_F(ShortcutsWindow, TabsScrollingAndMouseRows)
{
    // The Mouse tab: labels, no Set buttons.
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Mouse", 0)));
    // The tabs work as a set: choosing Mouse must also let go of Everywhere, the one SetUp had
    // chosen.
    EXPECT_TRUE(orv_gui_button_is_toggled(ctx, nth(ORV_GUI_KIND_BUTTON, "Mouse", 0)));
    EXPECT_FALSE(orv_gui_button_is_toggled(ctx, nth(ORV_GUI_KIND_BUTTON, "Everywhere", 0)));
    EXPECT_EQ(label(0), "Choose a frame");
    EXPECT_EQ(label(1), "Click a thumbnail");
    // The buttons are hidden and not removed, so the lookup still finds one to ask about.
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, nth(ORV_GUI_KIND_BUTTON, "Set", 0)));

    // Everywhere has more than twelve actions: scrolled past the end, the
    // first row shown is the twelfth from the end.
    ui_shortcuts_show_group(s, SHORTCUT_GROUP_EVERYWHERE);
    int actions[SHORTCUT_ACTIONS];
    const int n = shortcut_group_actions(SHORTCUT_GROUP_EVERYWHERE, actions, SHORTCUT_ACTIONS);
    // With twelve rows or fewer there is nothing to scroll, and n - 12 below would be no useful
    // index.
    ASSERT_GT(n, 12);
    const int bar = nth(ORV_GUI_KIND_SCROLLBAR, nullptr, 0);
    EXPECT_TRUE(orv_gui_widget_is_visible(ctx, bar));
    // One notch for each action is twelve more than the view can use, so the scroll runs into its
    // end. With 20 actions the first row must stop at index 8, however many notches follow.
    for (int i = 0; i < n; i++) {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, nth(ORV_GUI_KIND_LABEL, nullptr, 0), &x, &y, &w, &h));
        ui_event(ALLEGRO_EVENT_MOUSE_AXES, x + 5, y + 5, -1); // the wheel over a label, not the bar
    }
    ui_frame();
    EXPECT_EQ(label(0), shortcut_action_label(actions[n - 12]));
}

TEST_F(ShortcutsWindow, AnExportPresetGetsAKeyAndALongLabelIsCut)
{
    // The fourth Everywhere label is wider than its 300 pixels.
    const std::string cut = label(6), full = shortcut_action_label(shortcut_action_find("sync-settings"));
    // Without this, size() - 3 could wrap round to a huge number and substr would throw.
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // rfind from position 0 tries that position alone, so a result of 0 means that the full label
    // starts with the cut text.
    EXPECT_EQ(full.rfind(cut.substr(0, cut.size() - 3), 0), 0u);
    EXPECT_NE(cut, full);
    float need_w = 0, need_h = 0;
    EXPECT_TRUE(orv_gui_label_fits(ctx, nth(ORV_GUI_KIND_LABEL, nullptr, 6), &need_w, &need_h)) << need_w;

    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    // Saved before the tab is clicked, so that the rows filled by the click include it.
    ASSERT_EQ(output_preset_save("Web", &settings), 0);
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Export presets", 0)));
    EXPECT_EQ(label(0), "Web");
    EXPECT_EQ(label(1), "unbound");
    // Label 2 is the name in the second row. Hidden, it shows that Web is the one preset listed.
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, nth(ORV_GUI_KIND_LABEL, nullptr, 2)));
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, nth(ORV_GUI_KIND_SCROLLBAR, nullptr, 0)));
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
    key(ALLEGRO_KEY_F9);
    EXPECT_EQ(label(1), "F9");
    const SHORTCUTS b = saved();
    // An assertion, since the lines below read named[0].
    ASSERT_EQ(b.named_count, 1);
    EXPECT_STREQ(b.named[0].name, "Web");
    EXPECT_EQ(b.named[0].key, ALLEGRO_KEY_F9);
}

TEST_F(ShortcutsWindow, DevelopKeysShowThePanelsLabels)
{
    ASSERT_TRUE(ui_click(nth(ORV_GUI_KIND_BUTTON, "Develop", 0)));
    int actions[SHORTCUT_ACTIONS];
    const int n = shortcut_group_actions(SHORTCUT_GROUP_DEVELOP, actions, SHORTCUT_ACTIONS);
    ASSERT_GT(n, 0);
    EXPECT_EQ(label(0), shortcut_action_label(actions[0]));
    float x, y, w, h;
    // The rectangle is taken once because the row labels stay in place while their texts scroll.
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, nth(ORV_GUI_KIND_LABEL, nullptr, 0), &x, &y, &w, &h));
    // The actions come first and fill n rows, so n notches of one row each bring the first slider
    // key to the top.
    for (int i = 0; i < n; i++)
        ui_event(ALLEGRO_EVENT_MOUSE_AXES, x + 5, y + 5, -1);
    ui_frame();
    // After the actions, three keys a slider row in the panel's order.
    char keys[64];
    // The expected keys come from the same bindings the window shows, so a changed default does
    // not break the case.
    ASSERT_EQ(shortcut_develop_text(&s->shortcuts, "slider-up:temp", keys, sizeof keys), 1);
    EXPECT_EQ(label(0), "Temp up");
    EXPECT_EQ(label(1), keys);
    EXPECT_EQ(label(2), "Temp down");
    EXPECT_EQ(label(4), "Temp back to default");
    EXPECT_EQ(label(5), "unbound");
    EXPECT_TRUE(orv_gui_widget_is_visible(ctx, nth(ORV_GUI_KIND_BUTTON, "Set", 0)));
}
