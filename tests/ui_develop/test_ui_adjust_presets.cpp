// The panel's Presets and History sections on coffee.png, pressed through
// the toolkit's events: the history list with its merged steps, its cap of
// 64 states and its cached texts; saving, choosing and failing presets; and
// the snapshots kept in the sidecar.
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adjust_env.h"
#include "orv_gui_text.h"
#include "preset/preset.h"
#include "platform/vrel_paths.h"
#include "sidecar/sidecar.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "test_needs.h"

namespace {

// Presses the panel's preset, history and snapshot widgets and compares the edit, the lists, the
// status text and the files on disk with what each press should leave. A test begins with OPEN,
// which opens a copy of a photograph and lays the panel out at a fixed size. After that, helpers
// either press a widget or change the edit straight through ui_develop_set_params. A press ends in
// tick(), while a direct change needs a tick() of its own before the lists are read. A second
// fixture adds the question dialog for the saves that ask before replacing a preset.
class AdjustPresets : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-presets"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
    }

    // The assertions and skips in here leave only this function, not the test that called it, so a
    // test goes through the OPEN macro.
    void open(const fs::path &source = coffee)
    {
        if (!display_)
            VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
        NEED(source);
        path_ = photo(source);
        ASSERT_EQ(ui_develop_open(app_, path_.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        // One bit for each section, and the shifts bind tighter than the bar, so this opens
        // exactly these two and closes the rest.
        ui_adjust_set_open_sections(app_, 1 << SEC_PRESETS | 1 << SEC_HISTORY);
        // Tall enough for both sections whole, so nothing needs scrolling.
        orv_gui_set_display_size(ctx_, 960, 1000);
        // The panel then covers x 600 to 940 and y 0 to 980, inside the 960 by 1000 window.
        orv_gui_window_set_rect(ctx_, window_, 0, 0, 960, 1000);
        ui_adjust_set_rect(app_, 600, 0, 340, 980);
        ui_adjust_sync(app_);
        tick();
    }
    // The panel is updated before it is drawn, so the frame shows the refreshed lists. The back
    // buffer is made the target again because other drawing may have left another bitmap there.
    // Nothing is flipped to the screen, since the tests read widget state.
    void tick()
    {
        ui_adjust_tick(app_);
        al_set_target_backbuffer(display_);
        orv_gui_draw(ctx_);
    }
    void event(int type, float x, float y) { panel_event(type, x, y); }
    // The pointer moves to the spot before the button goes down, as it would with a real mouse.
    // The closing tick lets the caller read refreshed lists straight away.
    void press_at(float x, float y)
    {
        event(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
        tick();
    }
    // A widget that is hidden or has no rectangle fails here and gets no press. The test itself
    // carries on after that failure, and its later checks then fail too.
    void click(int widget)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_is_visible(ctx_, widget)) << widget;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, widget, &x, &y, &w, &h));
        press_at(x + w / 2, y + h / 2);
    }
    void click_row(int list, int row)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, list, &x, &y, &w, &h));
        // Aims at the middle of the row: with items 20 pixels high, row 1 is pressed 2 + 1.5 * 20
        // = 32 pixels below the list's top. This counts from the first row, so the list must not
        // be scrolled.
        press_at(x + 20, y + 2 + (row + 0.5f) * ctx_->style.listbox_default_item_height);
    }
    /* A pick from the combo's list, as the toolkit hands it on. */
    void choose(int combo, int index)
    {
        auto *cd = (ORV_GUI_COMBOBOX_DATA *)orv_gui_get_widget(ctx_, combo)->kind_data;
        // The selection is stored before the handler runs, so that a handler which puts it back,
        // as for a preset that is gone, has the last word.
        cd->selected = index;
        cd->on_select(combo, index, cd->on_select_user);
        tick();
    }
    void type(int field, const char *text) { orv_gui_textarea_set_text(ctx_, field, text); }
    std::string field(int id) const { return orv_gui_textarea_get_text(ctx_, id); }
    /* One undo step of its own that moves exposure. */
    void change_exposure(float value)
    {
        // Starts from a copy of the current edit, so only exposure differs from the state before
        // and the history names the step after it.
        EDIT_PARAMS e = *ui_develop_params();
        e.exposure = value;
        ui_develop_set_params(app_, &e, 0);
    }
    // Copies the texts out, so a list kept in a test stays as it was when the widget is refilled
    // later.
    std::vector<std::string> rows(int list) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < orv_gui_listbox_get_count(ctx_, list); i++)
            out.push_back(orv_gui_listbox_get_item_text(ctx_, list, i));
        return out;
    }
    int chosen(int list) const { return orv_gui_listbox_get_selected(ctx_, list); }
    // Refers to the edit in use, so it follows later changes. A test that wants to alter fields or
    // keep old values copies it into an EDIT_PARAMS first.
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }

    // Set by open() and used afterwards to read the photograph's sidecar and to open its other
    // version.
    std::string path_;
};

using Rows = std::vector<std::string>;

// A skip inside the fixture's open ends the test too.
#define OPEN(...)                                                                                  \
    do {                                                                                           \
        ASSERT_NO_FATAL_FAILURE(open(__VA_ARGS__));                                                \
        if (IsSkipped())                                                                           \
            return;                                                                                \
    } while (0)

// Rows run from the newest state to the oldest, while history positions count from the oldest.
// With two states, position 1 is row 0 and position 0 is row 1.
TEST_F(AdjustPresets, TwoExposureMovesMergeIntoOneEntryAndAClickGoesBack)
{
    OPEN();
    EXPECT_EQ(rows(adj.history_list), Rows({"1. Opened"}));
    // The handler is called directly, twice for the same slider. Without merging there would be
    // three rows.
    on_slider(adj.slider[ROW_EXPOSURE], 0.5, app_);
    on_slider(adj.slider[ROW_EXPOSURE], 1.0, app_);
    tick();
    EXPECT_EQ(rows(adj.history_list), Rows({"2. Exposure", "1. Opened"}));
    EXPECT_EQ(chosen(adj.history_list), 0);

    click(adj.button[BTN_UNDO]);
    EXPECT_FLOAT_EQ(edit().exposure, 0);
    EXPECT_EQ(rows(adj.history_list), Rows({"2. Exposure", "1. Opened"})); // kept until the next change
    EXPECT_EQ(chosen(adj.history_list), 1);

    // The undone state is still listed above the chosen one, so pressing it works as a redo to
    // position 1.
    click_row(adj.history_list, 0);
    EXPECT_FLOAT_EQ(edit().exposure, 1.0f);
    EXPECT_EQ(edit_history_position(ui_develop_history()), 1);
    EXPECT_EQ(chosen(adj.history_list), 0);
    // The slider was brought back in line with the edit it went back to.
    EXPECT_FLOAT_EQ(orv_gui_slider_get_value(ctx_, adj.slider[ROW_EXPOSURE]), 1.0f);
}

TEST_F(AdjustPresets, SeventyChangesListTheSixtyFourKeptWithTheOldestAsOpened)
{
    OPEN();
    // With the opened state this makes 71, so seven must go to keep 64. The numbering restarts
    // from the oldest one kept, which is why the newest reads 64 and not 71.
    for (int i = 1; i <= 70; i++)
        change_exposure(0.01f * i);
    tick();
    const Rows list = rows(adj.history_list);
    ASSERT_EQ(list.size(), 64u);
    EXPECT_EQ(list.front(), "64. Exposure");
    EXPECT_EQ(list.back(), "1. Opened");
    // Row 0 is the newest state, so the position has kept up with the states dropped below it.
    EXPECT_EQ(chosen(adj.history_list), 0);
}

TEST_F(AdjustPresets, OnlyTheStatesThatChangedHaveTheirTextsWorkedOutAgain)
{
    OPEN();
    change_exposure(0.3f);
    // The same copy is carried through both steps, so each differs from the one before in a single
    // setting and gets that setting's name.
    EDIT_PARAMS e = edit();
    e.contrast = 20;
    ui_develop_set_params(app_, &e, 0);
    e.saturation = 10;
    ui_develop_set_params(app_, &e, 0);
    tick();
    ASSERT_EQ(rows(adj.history_list), Rows({"4. Saturation", "3. Contrast", "2. Exposure", "1. Opened"}));
    // Marks in the cache show which texts are worked out again.
    for (int k : {1, 2, 3})
        snprintf(adj.history_text[k], sizeof adj.history_text[k], "cached %d", k);

    // The marks are in the cache by now but must not show yet: the rows would read "cached" if
    // this tick had refilled the list.
    tick(); // nothing moved: the list is not even refilled
    EXPECT_EQ(rows(adj.history_list), Rows({"4. Saturation", "3. Contrast", "2. Exposure", "1. Opened"}));

    change_exposure(0.6f); // a new state on top of unchanged ones
    tick();
    // Cache slot k belongs to history position k, and the row shows k + 1 in front of it, so slot
    // 3 appears as "4. cached 3". The number is therefore not part of the cached text.
    EXPECT_EQ(rows(adj.history_list), Rows({"5. Exposure", "4. cached 3", "3. cached 2", "2. cached 1", "1. Opened"}));

    // Back two steps and a new change: state 3 is another edit now, and 4
    // is gone; states 1 and 2 keep their texts.
    ui_develop_undo(app_);
    ui_develop_undo(app_);
    // Read again after the undos. The old copy still holds saturation 10, which would make the new
    // step differ in two settings instead of vibrance alone.
    e = edit();
    e.vibrance = 15;
    ui_develop_set_params(app_, &e, 0);
    tick();
    // Position 3 held the mark "cached 3" until now. Showing "Vibrance" proves that its text was
    // worked out again although a state with that number existed before.
    EXPECT_EQ(rows(adj.history_list), Rows({"4. Vibrance", "3. cached 2", "2. cached 1", "1. Opened"}));
    EXPECT_EQ(chosen(adj.history_list), 0);
}

TEST_F(AdjustPresets, SaveChooseAndTheTwoFailures)
{
    OPEN();
    // Entry 0 is the prompt and stays there, so the first preset is entry 1 and every count below
    // is one more than the number of presets.
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 1);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx_, adj.preset_combo, 0), "Preset...");

    // An empty name saves nothing, and says why.
    click(adj.preset_save);
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 1);
    EXPECT_STREQ(app_->status, "the preset could not be saved: it has no name");

    EDIT_PARAMS e = edit();
    e.exposure = 0.7f, e.contrast = 12;
    ui_develop_set_params(app_, &e, 0);
    type(adj.preset_name, "bright");
    click(adj.preset_save);
    // The name field is emptied only when the save went through; a refused name stays in it, as
    // the next case checks.
    EXPECT_EQ(field(adj.preset_name), "");
    ASSERT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 2);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx_, adj.preset_combo, 1), "bright");

    // A name the preset module refuses: said, and left to be mended.
    app_state_set_status(app_, "");
    type(adj.preset_name, "a/b");
    click(adj.preset_save);
    EXPECT_EQ(field(adj.preset_name), "a/b");
    EXPECT_EQ(std::string(app_->status), "the preset could not be saved: a name cannot hold a slash (/)");
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 2);

    // Another look, cropped and turned; the preset replaces the look only.
    e = edit();
    // This copy is kept until the end of the test: it is set again before the preset is deleted,
    // so that a failed choice can be told from a successful one.
    e.exposure = -1, e.contrast = 0, e.rotation = 1;
    e.crop = {0.1f, 0.1f, 0.5f, 0.5f};
    ui_develop_set_params(app_, &e, 0);
    // Taken before both choices, so the single extra step counted below also shows that choosing
    // the prompt added nothing.
    const int depth = edit_history_depth(ui_develop_history());
    choose(adj.preset_combo, 0); // "Preset..." does nothing
    EXPECT_FLOAT_EQ(edit().exposure, -1);
    choose(adj.preset_combo, 1);
    EXPECT_FLOAT_EQ(edit().exposure, 0.7f);
    EXPECT_FLOAT_EQ(edit().contrast, 12);
    // Rotation and crop come from the edit in use, not from the preset, which was saved from an
    // uncropped and unturned edit.
    EXPECT_EQ(edit().rotation, 1);
    EXPECT_FLOAT_EQ(edit().crop.w, 0.5f);
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.preset_combo), 1);
    EXPECT_FLOAT_EQ(orv_gui_slider_get_value(ctx_, adj.slider[ROW_EXPOSURE]), 0.7f);

    // Removed since the list was filled: said, and the combo claims nothing.
    ui_develop_set_params(app_, &e, 0);
    // Deleted behind the panel's back: the combo still lists the name at entry 1, and only
    // choosing it finds out that the preset is gone.
    ASSERT_EQ(preset_delete("bright"), PRESET_OK);
    choose(adj.preset_combo, 1);
    EXPECT_STREQ(app_->status, "no preset called bright");
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.preset_combo), 0);
    // The failed choice left the edit alone; applying the preset would have given 0.7.
    EXPECT_FLOAT_EQ(edit().exposure, -1);
}

TEST_F(AdjustPresets, ApplyingByNameAndOverTheSelection)
{
    OPEN();
    EDIT_PARAMS e = edit();
    e.exposure = 0.4f;
    // Only the saved copy has exposure 0.4. The edit itself is not changed, so finding 0.4 in it
    // later shows that the preset was applied.
    ASSERT_EQ(preset_save("lift", &e), PRESET_OK);
    struct {
        const char *name;
        int applied;
    } cases[] = {{nullptr, 0}, {"", 0}, {"absent", 0}, {"../lift", 0}, {"lift", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(apply_preset(app_, c.name), c.applied);
    }
    EXPECT_FLOAT_EQ(edit().exposure, 0.4f);

    // The question's yes with a name that no longer loads, then with none.
    snprintf(pending_preset, sizeof pending_preset, "gone");
    on_preset_selection(app_, nullptr);
    EXPECT_STREQ(app_->status, "no preset called gone");
    EXPECT_STREQ(ui_develop_flash_text(), "no preset called gone");
    EXPECT_EQ(pending_preset[0], 0);
    app_state_set_status(app_, "");
    // The first call emptied the buffer, so a second yes has nothing to apply and must leave the
    // status as it is.
    on_preset_selection(app_, nullptr);
    EXPECT_STREQ(app_->status, "");

    // Over a selection (none here: the browser is not built), and the step
    // each photograph of one takes, which keeps its crop and rotation.
    preset_on_selection(app_, "lift");
    EXPECT_STREQ(app_->status, "Preset lift on 0 photographs");
    EDIT_PARAMS loaded, target = edit();
    ASSERT_EQ(preset_load("lift", &loaded), PRESET_OK);
    target.exposure = -2, target.rotation = 3, target.crop = {0, 0, 0.5f, 0.5f};
    // The step is tried directly on a made-up target: exposure goes from -2 to the preset's 0.4
    // while rotation 3 and the half-size crop stay.
    preset_frame(&target, &loaded);
    EXPECT_FLOAT_EQ(target.exposure, 0.4f);
    EXPECT_EQ(target.rotation, 3);
    EXPECT_FLOAT_EQ(target.crop.h, 0.5f);
}

TEST_F(AdjustPresets, SnapshotsTakenChosenDeletedAndFollowingTheVersion)
{
    OPEN();
    EXPECT_EQ(rows(adj.snapshot_list), Rows());
    // Nothing is selected in the empty list, so the press must only explain itself.
    click(adj.snapshot_delete);
    EXPECT_STREQ(app_->status, "select the snapshot to delete in the list first");

    change_exposure(0.5f);
    type(adj.snapshot_name, "half");
    click(adj.snapshot_take);
    EXPECT_EQ(field(adj.snapshot_name), "");
    change_exposure(1.5f);
    // The first take emptied the name field, so this snapshot is taken without a typed name.
    click(adj.snapshot_take);
    tick();
    const Rows two = rows(adj.snapshot_list);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], "half");
    char names[4][SIDECAR_NAME_SIZE];
    ASSERT_EQ(sidecar_snapshots(path_.c_str(), names, 4), 2);
    // A snapshot stored without a name is listed as "Snapshot". The sidecar is asked what it
    // holds, so the check is right with or without a stored name.
    EXPECT_EQ(two[1], names[1][0] ? names[1] : "Snapshot");

    const int depth = edit_history_depth(ui_develop_history());
    click_row(adj.snapshot_list, 0);
    EXPECT_FLOAT_EQ(edit().exposure, 0.5f);
    // Choosing a snapshot adds a step to the history, so the edit it replaced can still be reached
    // by undo.
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);

    // Deletes the row that the press above left selected, so the second snapshot is the one that
    // remains.
    click(adj.snapshot_delete);
    EXPECT_EQ(rows(adj.snapshot_list), Rows({two[1]}));
    EXPECT_EQ(sidecar_snapshots(path_.c_str(), names, 4), 1);

    // Another version of the same photograph: the list is read again.
    ASSERT_EQ(sidecar_add_copy(path_.c_str(), 0, "copy"), 1);
    ASSERT_EQ(ui_develop_open_version(app_, path_.c_str(), 1), 0);
    ui_develop_flush();
    // A row that belongs to no snapshot. If the tick did not rebuild the list for the new version,
    // the count below would be one too many.
    orv_gui_listbox_add_item(ctx_, adj.snapshot_list, "stale");
    tick();
    // The key is the path, a hash sign and the version number. It tells two versions of one
    // photograph apart, where the path alone would not.
    EXPECT_EQ(std::string(adj.snapshot_key), path_ + "#1");
    EXPECT_EQ(rows(adj.snapshot_list).size(), (size_t)sidecar_snapshots(path_.c_str(), names, 4));

    // Closed: both lists empty.
    ui_develop_close(app_);
    tick();
    EXPECT_EQ(rows(adj.history_list), Rows());
    EXPECT_EQ(rows(adj.snapshot_list), Rows());
}

TEST_F(AdjustPresets, AnAutomaticLensInThePresetIsLookedUpForTheRaw)
{
    OPEN(cr2_source);
    // A profile saved for this camera and lens is what the lookup finds.
    orv_gui_textarea_set_text(ctx_, adj.lens_name, "kit zoom");
    // The handler is called directly because open() shows only the Presets and History sections,
    // and click() refuses a widget that is not visible.
    on_button(adj.lens_save, app_);
    ASSERT_STREQ(app_->status, "lens profile saved");
    EDIT_PARAMS e = edit();
    e.lens_auto = 0;
    // With the name wiped from the edit, "kit zoom" can come back only through the lookup and not
    // as a leftover of the save above.
    memset(e.lens_profile_name, 0, sizeof e.lens_profile_name);
    ui_develop_set_params(app_, &e, 0);

    struct {
        const char *name;
        int lens_auto;
        const char *profile;
    } cases[] = {{"auto lens", 1, "kit zoom"}, {"no lens", 0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EDIT_PARAMS look = e;
        // The saved look asks for the automatic lens but carries an empty profile name, so the
        // name has to be found when the preset is applied.
        look.exposure = 0.25f, look.lens_auto = c.lens_auto;
        ASSERT_EQ(preset_save(c.name, &look), PRESET_OK);
        ASSERT_EQ(apply_preset(app_, c.name), 1);
        EXPECT_EQ(edit().lens_auto, c.lens_auto);
        EXPECT_STREQ(edit().lens_profile_name, c.profile);
        EXPECT_FLOAT_EQ(edit().exposure, 0.25f);
    }
}

// Saving over a name taken asks first, every save says it was saved, and a
// refusal names its reason until a later save succeeds. The question dialog
// is built once a process: a process a case.
class PresetSaving : public AdjustPresets {
protected:
    void placed() override
    {
        // The base puts the panel in place first, and the dialog is built after it in the same
        // toolkit context.
        AdjustPresets::placed();
        ASSERT_EQ(ui_confirm_build(app_), 0);
    }
    /* The preset's file, wherever under the private home the settings
       folder is for this program's name; empty when there is none. */
    fs::path file(const std::string &name) const
    {
        // Building the iterator throws if the home folder is not there, so this is for use after
        // the fixture has made it.
        for (const auto &e : fs::recursive_directory_iterator(dir_ / "home"))
            if (e.path().filename() == name + ".vrel-preset")
                return e.path();
        return {};
    }
    // Read in binary so that two results can be compared byte for byte. A file that cannot be
    // opened gives an empty string, so a caller must check that the first reading is not empty.
    static std::string bytes(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Puts the name in the field and presses Save. It returns either with the preset dealt with or
    // with the question open, and the caller checks which.
    void save_as(const char *name)
    {
        type(adj.preset_name, name);
        click(adj.preset_save);
    }
    /* A press on one of the question's buttons, through the toolkit. */
    void answer(int button)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, button, &x, &y, &w, &h));
        // Move, press and release at the button's centre, followed by one tick for all three.
        // Unlike click(), this does not check that the button is visible.
        for (int type : {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP})
            event(type, x + w / 2, y + h / 2);
        tick();
    }
    int cancel_button() const
    {
        // Found by its caption, so a change of the word on the button has to be made here too.
        return orv_gui_window_find_button(ctx_, ui_confirm_window(), "Cancel");
    }
    std::string label(int id) const { return orv_gui_label_get_text(ctx_, id); }
    void shot(const char *name)
    {
        // Cleared and drawn afresh, then saved without a flip in between, since a flip may leave
        // the back buffer's contents undefined. The folder is "shots" under VREL_BUILD_DIR, or
        // under the working directory when that is not set.
        al_set_target_backbuffer(display_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        orv_gui_draw(ctx_);
        fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
        fs::create_directories(shots);
        EXPECT_TRUE(al_save_bitmap((shots / name).c_str(), al_get_backbuffer(display_)));
    }
};

TEST_F(PresetSaving, ANameTakenIsReplacedOnlyWhenTheUserSaysSo)
{
    OPEN();
    change_exposure(0.7f);
    save_as("look");
    EXPECT_STREQ(app_->status, "Preset \"look\" saved");
    EXPECT_FALSE(ui_confirm_is_open(app_)) << "a new name is saved at once";
    const std::string first = bytes(file("look"));
    // An empty reading would make the comparisons below pass with no file at all.
    ASSERT_NE(first, "");

    // The edit now differs from the saved preset, so writing it too early would change the file's
    // bytes.
    change_exposure(-1);
    // Cancel has to come first: the second round compares the file with its first contents again,
    // which holds only while nothing has been replaced.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Replace" : "Cancel");
        save_as("look");
        ASSERT_TRUE(ui_confirm_is_open(app_)) << "a name taken is asked about";
        EXPECT_EQ(label(ui_confirm_label_widget(0)), "Replace a preset?");
        EXPECT_NE(label(ui_confirm_label_widget(1)).find("\"look\""), std::string::npos)
            << label(ui_confirm_label_widget(1));
        EXPECT_STREQ(orv_gui_button_get_label(ctx_, ui_confirm_go_widget()), "Replace");
        EXPECT_EQ(bytes(file("look")), first) << "nothing written before the answer";
        if (!yes)
            shot("preset_replace.png");
        ASSERT_NO_FATAL_FAILURE(answer(yes ? ui_confirm_go_widget() : cancel_button()));
        EXPECT_FALSE(ui_confirm_is_open(app_));
        if (!yes) {
            EXPECT_EQ(bytes(file("look")), first) << "Cancel keeps the old preset byte for byte";
            EXPECT_EQ(field(adj.preset_name), "look") << "left to be renamed";
            EXPECT_STREQ(app_->status, "a preset called \"look\" is there already") << "no earlier \"saved\"";
        }
    }
    // Loaded from disk rather than taken from the panel, so it shows what the yes really wrote.
    EDIT_PARAMS loaded;
    ASSERT_EQ(preset_load("look", &loaded), PRESET_OK);
    EXPECT_FLOAT_EQ(loaded.exposure, -1) << "replaced";
    EXPECT_STREQ(app_->status, "Preset \"look\" saved");
    EXPECT_EQ(field(adj.preset_name), "");
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 2) << "one entry for the name";
}

// Blanks typed at either end make no second preset that looks like the first.
TEST_F(PresetSaving, BlanksAtTheEndsAreNotPartOfTheName)
{
    OPEN();
    save_as("Warm");
    ASSERT_STREQ(app_->status, "Preset \"Warm\" saved");
    // The preset was first saved with the exposure as opened; 0.5 at the end shows that the
    // replacements reached the same file.
    change_exposure(0.5f);
    for (const char *typed : {"Warm ", " Warm", "  Warm  "}) {
        SCOPED_TRACE(std::string("[") + typed + "]");
        save_as(typed);
        // If the blanks counted, the name would be a new one and would be saved without a
        // question.
        ASSERT_TRUE(ui_confirm_is_open(app_)) << app_->status;
        EXPECT_NE(label(ui_confirm_label_widget(1)).find("\"Warm\""), std::string::npos)
            << label(ui_confirm_label_widget(1));
        ASSERT_NO_FATAL_FAILURE(answer(ui_confirm_go_widget()));
        EXPECT_STREQ(app_->status, "Preset \"Warm\" saved");
    }
    // The file names are compared exactly, blanks included, so these would find a second preset
    // that looks the same in the combo.
    EXPECT_TRUE(file("Warm ").empty());
    EXPECT_TRUE(file(" Warm").empty());
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 2) << "one entry for the name";
    EDIT_PARAMS loaded;
    ASSERT_EQ(preset_load("Warm", &loaded), PRESET_OK);
    EXPECT_FLOAT_EQ(loaded.exposure, 0.5f);
}

TEST_F(PresetSaving, ARefusalNamesItsReasonUntilASaveSucceeds)
{
    OPEN();
    // An empty name and one of blanks only are told apart. The backslashes are doubled for the
    // compiler: both the typed name and the reason hold a single one.
    const struct {
        const char *name, *why;
    } rows[] = {
        {"a/b", "a name cannot hold a slash (/)"},
        {"..", "a name cannot be \".\" or \"..\": those name folders"},
        {".", "a name cannot be \".\" or \"..\": those name folders"},
        {"", "it has no name"},
        {"why?", "a name cannot hold a question mark (?)"},
        {"c:d", "a name cannot hold a colon (:)"},
        {"back\\slash", "a name cannot hold a backslash (\\)"},
        {"tab\there", "a name cannot hold a control character"},
        {"   ", "a name cannot be only blanks"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        save_as(r.name);
        EXPECT_EQ(std::string(app_->status), std::string("the preset could not be saved: ") + r.why);
        EXPECT_EQ(field(adj.preset_name), r.name) << "left to be mended";
        EXPECT_FALSE(ui_confirm_is_open(app_));
        // Only the prompt is in the combo, so no refused name got into the list.
        EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.preset_combo), 1);
    }
    // The field still holds the last refused name and is overwritten here; the status must change
    // with the save that succeeds.
    save_as("a-b");
    EXPECT_STREQ(app_->status, "Preset \"a-b\" saved") << "the refusal is gone";
    EXPECT_FALSE(file("a-b").empty());
}

} // namespace
