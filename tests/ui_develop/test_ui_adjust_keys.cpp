// The panel's develop shortcuts: labels and what changes an edit, sections
// next and previous, the keyboard focus, cycling, the autos, the lens, Reset
// and presets, on the open photograph and on a selection in the browser.
#include <string.h>

#include <string>

#include "catalog/catalog.h"
#include "edit/edit_history.h"
#include "adjust_env.h"
#include "model/model_store.h"
#include "preset/preset.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"

namespace {

// An unknown name gives an id of SHORTCUT_ACTIONS or more, so a misspelt name in a table is
// reported here by name.
int action(const char *name)
{
    const int id = shortcut_action_find(name);
    EXPECT_LT(id, SHORTCUT_ACTIONS) << name;
    return id;
}

// The buffer starts as "x", so a refusal that leaves it untouched is noticed: the return value
// must be nonzero exactly when the text is not empty.
std::string label_of(const char *text)
{
    char buf[160] = "x";
    const int ok = ui_adjust_develop_label(text, buf, sizeof buf);
    EXPECT_EQ(ok != 0, buf[0] != 0) << (text ? text : "(null)");
    return buf;
}

TEST(DevelopKeys, LabelsAndWhatChangesAnEdit)
{
    // The part before the colon picks the wording and the part after it is looked up as a key. A
    // preset's name is taken as it stands, bar and spaces included, but an empty name has no
    // label.
    struct {
        const char *text, *label;
    } labels[] = {
        {"slider-up:exposure", "Exposure up"},
        {"slider-down:shadows-luminance", "Shadows luminance down"},
        {"slider-reset:temp", "Temp back to default"},
        {"section:toneeq", "Show the Tone equaliser section"},
        {"preset:Warm | soft", "Apply the preset Warm | soft"},
        {"preset:", ""},
        {"slider-up:nothing", ""},
        {"section:Basic", ""}, // keys are exact
        {"slider-up", ""},
        {"exposure", ""},
        {nullptr, ""},
    };
    for (const auto &c : labels)
        EXPECT_EQ(label_of(c.text), c.label) << (c.text ? c.text : "(null)");
    // A null buffer is refused even though the string is known and the size is not zero.
    EXPECT_EQ(ui_adjust_develop_label("section:basic", nullptr, 8), 0);

    // When a string is given it decides the answer instead of the action: "quit" alone changes
    // nothing, "quit" with a slider string counts as a change, and "quit" with a section string
    // does not.
    struct {
        const char *name, *text;
        int changes;
    } changes[] = {
        {"auto-exposure", nullptr, 1}, {"ai-auto", nullptr, 1},         {"pick-white", nullptr, 0},
        {"turn-left", nullptr, 1},     {"reset-adjustments", nullptr, 1}, {"detach-preview", nullptr, 0},
        {"section-next", nullptr, 0},  {"section-prev", nullptr, 0},    {"focus-panel", nullptr, 0},
        {"cycle-tone-mapper", nullptr, 1}, {"lens-auto", nullptr, 1},   {"quit", nullptr, 0},
        {"select-all", nullptr, 0},    {"quit", "section:basic", 0},    {"quit", "slider-up:exposure", 1},
        {"quit", "preset:Warm", 1},
    };
    for (const auto &c : changes)
        EXPECT_EQ(ui_adjust_develop_changes(action(c.name), c.text), c.changes)
            << c.name << " " << (c.text ? c.text : "");

    // Before the build: develop actions and known strings are taken, and
    // nothing happens; the rest is left to the caller.
    EXPECT_EQ(ui_adjust_develop_action(nullptr, action("turn-left")), 1);
    // Undo is a shortcut but not one of the develop actions, so it is handed back to the caller,
    // as is an id of -1.
    EXPECT_EQ(ui_adjust_develop_action(nullptr, action("undo")), 0);
    EXPECT_EQ(ui_adjust_develop_action(nullptr, -1), 0);
    // Taken is not the same as having a label: "preset:" is taken here, although it has no label
    // above. A wrong key after a slider or section prefix is not taken, nor is a misspelt prefix.
    struct {
        const char *text;
        int taken;
    } keys[] = {
        {"slider-up:exposure", 1}, {"slider-reset:nothing", 0}, {"section:history", 1}, {"section:nothing", 0},
        {"preset:Warm", 1},        {"preset:", 1},             {"slide-up:exposure", 0}, {nullptr, 0},
    };
    for (const auto &c : keys)
        EXPECT_EQ(ui_adjust_develop_key(nullptr, c.text), c.taken) << (c.text ? c.text : "(null)");
}

/* The panel beside the browser over a folder of photographs, and the
   question dialog. */
class Keys : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-keys"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
        int code = 0;
        app_->catalog = catalog_open((dir_ / "catalog.db").c_str(), &code);
        ASSERT_NE(app_->catalog, nullptr) << code;
    }
    // Builds the question dialog and the browser on top of what the base class places. The grid
    // ends at x 590 and the panel starts at 600, so the two do not overlap.
    void placed() override
    {
        AdjustPanelEnv::placed();
        ASSERT_EQ(ui_confirm_build(app_), 0);
        ASSERT_EQ(ui_browser_build(app_, window_), 0);
        ui_browser_set_grid_rect(app_, 0, 0, 590, 300);
    }
    // Takes things down in the reverse order of placed(): the browser goes before the base class
    // closes its part.
    void before_close() override
    {
        ui_browser_close();
        AdjustPanelEnv::before_close();
    }

    void open(const std::string &path)
    {
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        ui_adjust_sync(app_);
    }
    /* Two copies of coffee.png, both chosen in the grid, a.png open. */
    void two_chosen()
    {
        // Both files must exist before the folder is opened, or the grid would not count two. The
        // last check makes sure that the keys now act on the selection and not just on the open
        // photograph.
        a_ = photo(coffee, "a.png");
        b_ = photo(coffee, "b.png");
        ASSERT_EQ(ui_browser_open_folder(app_, (dir_ / "photos").c_str()), 2);
        ASSERT_NO_FATAL_FAILURE(open(a_));
        ui_browser_select_all(app_, 1);
        ASSERT_EQ(ui_browser_selection_count(), 2u);
        ASSERT_EQ(ui_adjust_keys_take_selection(app_), 1);
    }
    // An answer of 1 means only that the action was recognised and taken; it may have done no more
    // than set a status text.
    void press(const char *name) { EXPECT_EQ(ui_adjust_develop_action(app_, action(name)), 1) << name; }
    // Which rows are visible is settled by the layout, so tests call this after changing sections
    // or the tone mapper and before asking about visibility or focus.
    void relayout() { ui_adjust_set_rect(app_, 600, 0, 300, 600); }
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    static EDIT_PARAMS saved(const std::string &photo)
    {
        // Reads the edit back from the sidecar on disk, so it shows what was saved and not what is
        // in memory. The record is filled with defaults first, so it is whole even when the read
        // fails.
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        EXPECT_EQ(sidecar_read(photo.c_str(), &e), SIDECAR_OK) << photo;
        return e;
    }
    std::string status() const { return app_->status; }
    // There may be no flash text, and a std::string cannot be made from a null pointer, so that
    // case becomes an empty string.
    std::string flash() const { return ui_develop_flash_text() ? ui_develop_flash_text() : ""; }
    void answer_yes()
    {
        // Calls the confirm button's own click callback, so the answer takes the same path as a
        // click, without needing pointer events.
        ORV_GUI_WIDGET *go = orv_gui_get_widget(ctx_, ui_confirm_go_widget());
        ASSERT_TRUE(go && go->kind == ORV_GUI_KIND_BUTTON);
        auto *data = (ORV_GUI_BUTTON_DATA *)go->kind_data;
        ASSERT_TRUE(data->on_click);
        data->on_click(go->id, data->on_click_user);
    }
    std::string question() const { return orv_gui_label_get_text(ctx_, ui_confirm_label_widget(0)); }

    std::string a_, b_;
};

TEST_F(Keys, SectionsNextAndPreviousByDisplayOrder)
{
    // One bit for each section, all set: with three sections this would be 8 - 1 = 7, binary 111.
    const unsigned all = (1u << ADJ_SECTIONS) - 1;
    // The sections wrap round: next from Stretch gives Basic, previous from Basic gives Stretch.
    // With none open, next takes the first and previous the last. Hidden ones are stepped over.
    // Sections named in the order string come first and the rest follow, so with "info,history"
    // the one before Basic is History.
    struct Case {
        const char *order;
        unsigned open, hidden;
        const char *name;
        int want; // -1: nothing changes
    } cases[] = {
        {"", 1u << SEC_STRETCH, 0, "section-next", SEC_BASIC},
        {"", 0, 0, "section-next", SEC_BASIC},
        {"", 0, 0, "section-prev", SEC_STRETCH},
        {"", 0, 1u << SEC_BASIC, "section-next", SEC_CURVE},
        {"", 0, 1u << SEC_STRETCH, "section-prev", SEC_WAVELETS},
        {"", 1u << SEC_CURVE, 1u << SEC_COLOUR, "section-next", SEC_MIXER},
        {"", 1u << SEC_BASIC, 0, "section-prev", SEC_STRETCH},
        // A hidden section open does not count as the one on show.
        {"", 1u << SEC_BASIC | 1u << SEC_DETAIL, 1u << SEC_BASIC, "section-next", SEC_OPTICS},
        {"info,history", 0, 0, "section-next", SEC_INFO},
        {"info,history", 1u << SEC_INFO, 0, "section-next", SEC_HISTORY},
        {"info,history", 1u << SEC_BASIC, 0, "section-prev", SEC_HISTORY},
        {"", 1u << SEC_BASIC, all, "section-next", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " open " + std::to_string(c.open) + " hidden " + std::to_string(c.hidden));
        snprintf(app_->settings.panel_order, sizeof app_->settings.panel_order, "%s", c.order);
        app_->settings.panel_hidden = (int32_t)c.hidden;
        // The order and hidden settings take effect through this call, so it comes before the open
        // sections are set. Clearing the status afterwards makes an empty text proof that the key
        // said nothing.
        ui_adjust_apply_arrangement(app_);
        ui_adjust_set_open_sections(app_, (int)c.open);
        app_state_set_status(app_, "");
        press(c.name);
        // With every section hidden there is nowhere to go: the open mask stays as it was and no
        // name is announced.
        if (c.want < 0) {
            EXPECT_EQ(ui_adjust_open_sections(), c.open);
            EXPECT_EQ(status(), "");
            continue;
        }
        // Comparing the whole mask also shows that the section that was open has been closed.
        EXPECT_EQ(ui_adjust_open_sections(), 1u << c.want);
        EXPECT_EQ(status(), ui_adjust_section_name(c.want));
    }
    // The same by its string, on its own.
    app_->settings.panel_hidden = 0;
    // The last case hid every section, so they are brought back before one is asked for by its
    // string.
    ui_adjust_apply_arrangement(app_);
    EXPECT_EQ(ui_adjust_develop_key(app_, "section:optics"), 1);
    EXPECT_EQ(ui_adjust_open_sections(), 1u << SEC_OPTICS);
    EXPECT_EQ(status(), "Optics");
    EXPECT_EQ(flash(), "Optics");
}

TEST_F(Keys, FocusGoesToTheFirstSliderOnShow)
{
    NEED(cr2_source);
    // The presets section has no slider, so the key is taken but can only report that there is
    // nothing to focus.
    ui_adjust_show_section(app_, SEC_PRESETS);
    relayout();
    press("focus-panel");
    EXPECT_EQ(status(), "no slider is on show in the panel");

    // Tone equaliser open after Basic in the order: Basic comes first.
    ui_adjust_set_open_sections(app_, 1 << SEC_DETAIL | 1 << SEC_BASIC);
    relayout();
    press("focus-panel");
    EXPECT_EQ(status(), "keyboard on Temp");
    // The status is only text; this checks that the gui's focus really is on the slider it names.
    EXPECT_EQ(orv_gui_get_focus(ctx_), adj.slider[ROW_TEMP]);
    ui_adjust_show_section(app_, SEC_DETAIL);
    relayout();
    press("focus-panel");
    EXPECT_EQ(status(), "keyboard on Sharpen");
}

TEST_F(Keys, CyclingOnTheOpenPhotograph)
{
    NEED(cr2_source);
    // Without an open photograph or a selection the key is still taken, and it answers with a hint
    // in place of a change.
    press("cycle-tone-mapper");
    EXPECT_EQ(status(), "open a photograph first");
    ASSERT_NO_FATAL_FAILURE(open(photo(cr2_source)));
    EDIT_PARAMS e = edit();
    // 2 is the last of the three mappers, so the next press has to wrap round to 0.
    e.tone_mapper = 2;
    ui_develop_set_params(app_, &e, 0);
    ui_adjust_sync(app_);
    // Read after the setup change above, so that one is not counted among the three steps expected
    // later.
    const int depth = edit_history_position(ui_develop_history());
    // Cleared first, so the 1 found afterwards comes from the key. A new mapper changes which rows
    // are on show, so the panel has to be laid out again.
    app_->relayout = 0;
    press("cycle-tone-mapper");
    EXPECT_EQ(edit().tone_mapper, 0);
    EXPECT_EQ(flash(), "Tone mapper: Tone: base curve");
    EXPECT_EQ(status(), "Tone mapper: Tone: base curve");
    EXPECT_EQ(app_->relayout, 1);
    relayout();
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx_, adj.slider[ROW_TONE_CONTRAST]));
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx_, adj.slider[ROW_FILMIC_WHITE]));
    // Two presses of one action are two undo steps, sealed apart.
    press("cycle-highlight-mode");
    press("cycle-highlight-mode");
    // Two presses move on by two of three modes: from 2 that is (2 + 2) % 3 = 1. The depth grows
    // by three: one tone mapper step and two highlight steps.
    EXPECT_EQ(edit().highlight_mode, (e.highlight_mode + 2) % 3);
    EXPECT_EQ(edit_history_position(ui_develop_history()), depth + 3);
    // Finding the text at position 0 makes this a prefix check; the mode's own name after it
    // depends on where the photograph started.
    EXPECT_EQ(status().rfind("Highlights: Clipped colors: ", 0), 0u) << status();
}

TEST_F(Keys, AutosPickWhiteAndLensOnTheOpenPhotograph)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(photo(cr2_source)));
    press("auto-exposure");
    EXPECT_EQ(edit().auto_mode & EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(flash(), "Auto exposure on");
    press("auto-adjust");
    EXPECT_EQ(edit().auto_mode, EDIT_AUTO_ADJUST); // one excludes the other
    EXPECT_EQ(flash(), "Auto adjust on");
    // A second press of the same auto switches it off and leaves no other auto behind.
    press("auto-adjust");
    EXPECT_EQ(edit().auto_mode, 0);
    EXPECT_EQ(flash(), "Auto adjust off");

    press("pick-white");
    ASSERT_TRUE(ui_develop_pick_white_mode());
    // The same key starts the picking mode and puts it away again.
    press("pick-white");
    EXPECT_FALSE(ui_develop_pick_white_mode());
    EXPECT_EQ(status(), "pick white put away");

    // The starting value is read and not assumed, so the test holds whichever way the default
    // goes; two presses must return to it.
    const int lens = edit().lens_auto;
    press("lens-auto");
    EXPECT_EQ(edit().lens_auto, !lens);
    EXPECT_EQ(status(), lens ? "Lens correction: none" : "Lens correction: automatic");
    press("lens-auto");
    EXPECT_EQ(edit().lens_auto, lens);

    // The rotation gives the reset something to clear, so that its effect is visible.
    press("turn-right");
    EXPECT_EQ(edit().rotation, 1);
    EXPECT_EQ(flash(), "Turn R");
    press("reset-adjustments"); // nothing chosen: at once, no question
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_EQ(edit().rotation, 0);
}

TEST_F(Keys, CyclingAutosAndLensOnASelection)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(two_chosen());
    // The expected mapper is worked out from the open photograph's own value and must then be
    // found in three places: both sidecars and the live edit.
    const int tone = edit().tone_mapper;
    press("cycle-tone-mapper");
    const int want = (tone + 1) % 3;
    EXPECT_EQ(saved(a_).tone_mapper, want);
    EXPECT_EQ(saved(b_).tone_mapper, want);
    EXPECT_EQ(edit().tone_mapper, want);
    // The name comes from the panel's combobox, so rewording an entry there does not break this
    // check.
    const char *entry = orv_gui_combobox_get_item_text(ctx_, adj.tone_mapper_combo, want);
    EXPECT_EQ(status(), std::string("Tone mapper: ") + entry + " on 2 photographs");

    // The base edit (the open one) has Auto exposure: off on every one.
    EDIT_PARAMS e = edit();
    // Only the open edit gets Auto exposure; b.png does not have it. The direction is decided
    // once, from the open edit, for the whole selection. Toggling each photograph by itself would
    // have switched it on for b.png.
    e.auto_mode = EDIT_AUTO_EXPOSURE;
    ui_develop_set_params(app_, &e, 0);
    press("auto-exposure");
    EXPECT_EQ(saved(a_).auto_mode & EDIT_AUTO_EXPOSURE, 0);
    EXPECT_EQ(saved(b_).auto_mode & EDIT_AUTO_EXPOSURE, 0);
    EXPECT_EQ(status(), "Auto exposure off on 2 photographs");
    press("auto-adjust");
    EXPECT_EQ(saved(b_).auto_mode, EDIT_AUTO_ADJUST);
    // The auto is also marked as pending in the sidecar of b.png, which is not the open
    // photograph.
    EXPECT_EQ(saved(b_).auto_pending & EDIT_AUTO_ADJUST, EDIT_AUTO_ADJUST);
    EXPECT_EQ(status(), "Auto adjust on on 2 photographs");
    // The open edit is on Auto adjust now, so this press switches Auto exposure on, and the exact
    // comparison shows that it replaced the other auto.
    press("auto-exposure");
    EXPECT_EQ(saved(b_).auto_mode, EDIT_AUTO_EXPOSURE);

    // The whole record is compared before and after, so an AI Auto refused for want of its model
    // must not have altered any part of the saved edit.
    const EDIT_PARAMS before = saved(b_);
    press("ai-auto");
    EXPECT_EQ(status(), "AI Auto needs its model: fetch it from Models");
    const EDIT_PARAMS after = saved(b_);
    EXPECT_TRUE(edit_params_equal(&before, &after));

    const int lens = edit().lens_auto; // the base edit is the open one
    press("lens-auto");
    EXPECT_EQ(saved(b_).lens_auto, !lens);
    EXPECT_EQ(edit().lens_auto, !lens);
    EXPECT_EQ(status(), lens ? "Lens correction: none on 2 photographs" : "Lens correction: automatic on 2 photographs");

    // Reset over a selection asks; the same key with the thumbnails folded
    // resets the open photograph at once.
    press("reset-adjustments");
    ASSERT_TRUE(ui_confirm_is_open(app_));
    EXPECT_EQ(question(), "Reset 2 photographs?");
    // Closed without an answer, so the reset is not carried out and b.png still has its Auto
    // exposure for the check at the end.
    ui_confirm_close(app_);
    // Folding the thumbnails away takes the selection out of play although both photographs are
    // still chosen in the grid.
    app_->settings.fold_thumbs = 1;
    EXPECT_EQ(ui_adjust_keys_take_selection(app_), 0);
    press("reset-adjustments");
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_EQ(edit().auto_mode, 0);
    EXPECT_EQ(saved(b_).auto_mode, EDIT_AUTO_EXPOSURE);
}

TEST_F(Keys, SliderKeysOnTheOpenPhotographAndOnASelection)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(two_chosen());
    // A slider name that matches no row is not taken, so the caller is free to do something else
    // with the key.
    EXPECT_EQ(ui_adjust_develop_key(app_, "slider-up:nothing"), 0);
    EXPECT_EQ(ui_adjust_develop_key(app_, "slider-up:exposure"), 1);
    // One press moves exposure by a third of a stop, from 0 to 0.3333, and the status rounds it to
    // +0.33. The saved and the live edit must agree.
    EXPECT_NEAR(saved(b_).exposure, 1.0 / 3, 1e-6);
    EXPECT_NEAR(edit().exposure, 1.0 / 3, 1e-6);
    EXPECT_EQ(status(), "Exposure +0.33 EV on 2 photographs");
    app_->settings.fold_thumbs = 1;
    // With the thumbnails folded only the open photograph goes back to 0; the sidecar of b.png
    // keeps its third of a stop.
    EXPECT_EQ(ui_adjust_develop_key(app_, "slider-reset:exposure"), 1);
    EXPECT_EQ(edit().exposure, 0);
    EXPECT_NEAR(saved(b_).exposure, 1.0 / 3, 1e-6);
}

TEST_F(Keys, PresetsOnTheOpenPhotographAndOnASelection)
{
    NEED(coffee);
    // Starts from the defaults, so the preset differs from a plain edit in exposure and saturation
    // only.
    EDIT_PARAMS warm;
    edit_params_defaults(&warm);
    warm.exposure = 0.75f;
    warm.saturation = 20;
    ASSERT_EQ(preset_save("Warm", &warm), PRESET_OK);

    // The preset exists by now, so the message is about the photograph that is not open and not
    // about the name.
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:Warm"), 1);
    EXPECT_EQ(status(), "open a photograph first");
    ASSERT_NO_FATAL_FAILURE(two_chosen());
    app_->settings.fold_thumbs = 1;
    EDIT_PARAMS e = edit();
    // Differs from the 0 the preset was saved with, so a rotation of 1 afterwards shows that
    // applying it left this field alone.
    e.rotation = 1;
    ui_develop_set_params(app_, &e, 0);
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:Warm"), 1);
    EXPECT_EQ(status(), "Preset Warm");
    EXPECT_FLOAT_EQ(edit().exposure, 0.75f);
    EXPECT_EQ(edit().rotation, 1); // the photograph keeps its rotation
    // An unknown preset is still taken as a key; the status names it, and for an empty name the
    // text simply ends after the blank.
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:Cold"), 1);
    EXPECT_EQ(status(), "no preset called Cold");
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:"), 1);
    EXPECT_EQ(status(), "no preset called ");

    // Two chosen: the question first, the name kept until the answer.
    app_->settings.fold_thumbs = 0;
    // Pressing the key must only ask. No sidecar exists for b.png until the answer, which shows
    // that nothing is written early.
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:Warm"), 1);
    ASSERT_TRUE(ui_confirm_is_open(app_));
    EXPECT_EQ(question(), "Apply Warm to 2 photographs?");
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, ui_confirm_go_widget()), "Apply");
    EXPECT_FALSE(fs::exists(b_ + ".vrel"));
    // The click passes no preset name, so what is applied now is the name remembered when the key
    // was pressed.
    ASSERT_NO_FATAL_FAILURE(answer_yes());
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_FLOAT_EQ(saved(b_).exposure, 0.75f);
    EXPECT_FLOAT_EQ(saved(b_).saturation, 20);
    EXPECT_EQ(status(), "Preset Warm on 2 photographs");

    // One chosen: at once.
    ASSERT_EQ(ui_browser_choose_only(app_, b_.c_str(), 0), 1);
    // Reuses the record under a second name with another exposure, so -1 in the sidecar can only
    // come from Cool and not from the 0.75 that Warm left there.
    warm.exposure = -1;
    ASSERT_EQ(preset_save("Cool", &warm), PRESET_OK);
    EXPECT_EQ(ui_adjust_develop_key(app_, "preset:Cool"), 1);
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_FLOAT_EQ(saved(b_).exposure, -1);
    EXPECT_EQ(status(), "Preset Cool on 1 photograph");
}

} // namespace
