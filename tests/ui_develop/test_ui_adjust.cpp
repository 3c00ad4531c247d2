// The adjustment panel: its row table and what a row shows and stores, the
// keyboard nudges, the sections and their layout, the button row's lines
// and the buttons' actions, on the CR2 (camera colour) and coffee.png (none).
#include <math.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "catalog/catalog.h"
#include "edit/wb_temp.h"
#include "adjust_env.h"
#include "platform/vrel_paths.h"
#include "edit/edit_history.h"
#include "model/model_store.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_shell.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"

namespace {

// Exercises the adjustment panel at three depths: row and order helpers called alone, the panel's
// callbacks called directly on a built panel, and mouse and key events sent through the toolkit.
// The fixtures open a private copy of a photograph, and the tests then compare the view's current
// edit with what the labels, the sliders, the undo history and the sidecar say. Time for the panel
// is this counter, which stands still until a test adds to it, so the merging of nudges does not
// depend on how fast the machine runs.
double now_s = 100;

// Installed as the state's clock by configure(); two calls return the same second unless a test
// has moved now_s in between.
double test_clock(void)
{
    return now_s;
}

// Calls the panel's callbacks and row helpers directly, which needs neither a display nor a
// visible widget. edit() and depth() are for use after open(): with nothing open the view has no
// parameters, and edit() would dereference null.
class Adjust : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjust"; }
    // Runs after the state is made and before the view and the panel are built, so both start with
    // this scale and clock. A fixture that overrides it must call it first, as AdjustSelection
    // does.
    void configure() override
    {
        app_->ui_scale = 1;
        app_->clock = test_clock;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
        // The counter is global and outlives a test, so it is put back here; otherwise a test
        // would start at whatever time the one before it left.
        now_s = 100;
    }

    // Copies the source over any earlier copy in the test's folder but leaves a sidecar beside it
    // alone, so a second open of the same photograph reads what was saved. The flush and the sync
    // come last so that labels and slider values can be read as soon as this returns.
    void open(const fs::path &source)
    {
        std::string path = photo(source);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        ui_adjust_sync(app_);
    }

    // A position in the undo history. Tests compare it with a value taken after opening, so they
    // do not rely on how many steps the opening itself leaves.
    int depth() const { return edit_history_position(ui_develop_history()); }
    // Refers to the view's live parameters. A test that wants the state before a change must copy
    // them into an EDIT_PARAMS, as the reference follows the next edit.
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    std::string label(int row) const { return orv_gui_label_get_text(ctx_, adj.slider_label[row]); }
    ORV_GUI_WIDGET *widget(int id) const { return orv_gui_get_widget(ctx_, id); }
    // Calls the callback with the button's widget id, as the toolkit would, but sends no event; a
    // button that is hidden or not yet placed can be pressed this way.
    void press(int button) { on_button(adj.button[button], app_); }
};

// Rows run from 0 to 69 and units from 0 to 6; an index outside gives null, 0 or, for the unit of
// row 70, the value 7, which is one past the last unit.
TEST(AdjustRows, TheTableItsUnitsAndTheirNumbers)
{
    EXPECT_EQ(ui_adjust_slider_count(), 70);
    EXPECT_STREQ(ui_adjust_row_name(5), "Exposure");
    EXPECT_STREQ(ui_adjust_row_id(69), "tilt-horizontal");
    EXPECT_EQ(ui_adjust_row_name(70), nullptr);
    EXPECT_EQ(ui_adjust_row_id(-1), nullptr);
    EXPECT_EQ(ui_adjust_row_unit(70), 7);
    // This test has no fixture and so no panel; the lookup must answer -1 instead of a widget id.
    EXPECT_EQ(ui_adjust_slider_widget(0), -1); // not built
    double min = 0, max = 0;
    ASSERT_EQ(ui_adjust_row_range(27, &min, &max, nullptr), 1);
    // The limit is 0.3 held as a float and widened to double, so it is compared with that exact
    // value; a plain 0.3 would not be equal.
    EXPECT_EQ(min, 0.30000001192092896);
    EXPECT_EQ(max, 5);
    // The range call takes null for results the caller does not want, and returns 0 for a row
    // outside the table.
    EXPECT_EQ(ui_adjust_row_range(70, &min, nullptr, nullptr), 0);
    EXPECT_EQ(ui_adjust_unit_default_step(2), 1.0 / 3.0);
    EXPECT_STREQ(ui_adjust_unit_name(0), "Temperature, in kelvin");
    EXPECT_EQ(ui_adjust_unit_name(7), nullptr);
    EXPECT_EQ(ui_adjust_unit_default_step(-1), 0);
    // Every key is unique, and every row sits in its section's place.
    for (int a = 0; a < 70; a++)
        for (int b = a + 1; b < 70; b++)
            EXPECT_STRNE(row_defs[a].key, row_defs[b].key);
    EXPECT_EQ(row_defs[65].section, SEC_OPTICS);
    EXPECT_EQ(row_defs[56].section, SEC_TONEEQ);

    // The signed units print a plus for zero as well, so 0 reads "+0". Stops keep two decimals,
    // 4/3 giving "+1.33 EV", and in unit 6 both 0 and negative values read "off".
    struct {
        int unit;
        double value;
        const char *text;
    } cases[] = {
        {0, 5000, "5000 K"}, {1, -30, "-30"},   {1, 0, "+0"},          {2, 4.0 / 3, "+1.33 EV"},
        {3, 0.02, "0.020"},  {4, 25, "25"},     {5, 150, "150%"},      {6, 1, "1.0 px"},
        {6, 0, "off"},       {6, -1, "off"},
    };
    for (const auto &c : cases) {
        char out[32];
        row_number_text(c.unit, out, c.value);
        EXPECT_STREQ(out, c.text) << c.unit << " " << c.value;
    }
}

// Shadows and Highlights are one signed slider over two unsigned fields: -30 on Shadows stores 30
// in shadow_darken and 0 in fill_light, while 40 does the reverse. Each case stores a value and
// then reads it back through row_display.
TEST(AdjustRows, TheSplitPairsBlackAndNoiseStoreAndShowBack)
{
    struct {
        int row;
        double value;
        float fill, darken, recovery, boost, black, noise;
        double shown;
    } cases[] = {
        {ROW_SHADOWS, -30, 0, 30, 0, 0, 0, 0, -30},    {ROW_SHADOWS, 40, 40, 0, 0, 0, 0, 0, 40},
        {ROW_SHADOWS, 0, 0, 0, 0, 0, 0, 0, 0},          {ROW_HIGHLIGHTS, -20, 0, 0, 20, 0, 0, 0, -20},
        {ROW_HIGHLIGHTS, 15, 0, 0, 0, 15, 0, 0, 15},    {ROW_BLACK, 0.1, 0, 0, 0, 0, 0.02f, 0, 0.1},
        {ROW_NOISE_LUM, 0, 0, 0, 0, 0, 0, -1, 0},       {ROW_NOISE_LUM, 40, 0, 0, 0, 0, 0, 40, 40},
    };
    for (const auto &c : cases) {
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        // Starting both sides at 7 shows that storing one side clears the other. If the old 7
        // stayed in fill_light, a Shadows value of -30 would read back as -23.
        e.fill_light = e.shadow_darken = e.highlight_recovery = e.highlight_boost = 7; // both of a pair set
        row_store_value(&e, c.row, c.value);
        if (c.row == ROW_SHADOWS) {
            EXPECT_FLOAT_EQ(e.fill_light, c.fill) << c.value;
            EXPECT_FLOAT_EQ(e.shadow_darken, c.darken) << c.value;
        } else if (c.row == ROW_HIGHLIGHTS) {
            EXPECT_FLOAT_EQ(e.highlight_recovery, c.recovery) << c.value;
            EXPECT_FLOAT_EQ(e.highlight_boost, c.boost) << c.value;
        } else if (c.row == ROW_BLACK) {
            // The black row is not a fixed multiple of its field: 0.1 on the slider stores 0.02,
            // yet a stored 0.5 below shows as 0.5.
            EXPECT_NEAR(e.black_point, c.black, 1e-7);
        } else {
            // A slider at 0 stores -1, because a stored 0 already means "use the photograph's
            // default", which is 25 for a RAW. Writing 0 here would turn the noise reduction on
            // again.
            EXPECT_FLOAT_EQ(e.noise_luminance, c.noise) << c.value;
        }
        EXPECT_NEAR(row_display(&e, c.row), c.shown, 1e-6) << c.row << " " << c.value;
    }
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.black_point = 0.5f;
    EXPECT_NEAR(row_display(&e, ROW_BLACK), 0.5, 1e-7);
    // Putting back: the pair's difference is what counts.
    e.fill_light = 5, e.shadow_darken = 5;
    // 5 against 5 shows as 0, so the row counts as unmoved and the call returns 0 although neither
    // field is 0.
    EXPECT_EQ(put_value_back(&e, ROW_SHADOWS), 0);
    e.shadow_darken = 0;
    // Now the difference is 5: the row has moved, the call returns 1 and the remaining side is
    // cleared.
    EXPECT_EQ(put_value_back(&e, ROW_SHADOWS), 1);
    EXPECT_EQ(e.fill_light, 0);
    // A row that already stands at its default reports 0, meaning there was nothing to put back.
    EXPECT_EQ(put_value_back(&e, ROW_EXPOSURE), 0);
}

// The same rows have different defaults by kind of file: both noise rows start at 25 for the CR2
// and at 0 for the PNG, and the temperature label gives kelvins for the first and "relative" for
// the second.
TEST_F(Adjust, TheCr2AndCoffeeShowTheirOwnDefaults)
{
    NEED(cr2_source);
    NEED(coffee);
    struct {
        const fs::path *file;
        double noise;
        bool relative;
    } cases[] = {{&cr2_source, 25, false}, {&coffee, 0, true}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(open(*c.file));
        SCOPED_TRACE(c.file->filename().string());
        const EDIT_PARAMS *e = ui_develop_params();
        double def = -1;
        for (int row : {ROW_NOISE_LUM, ROW_NOISE_CHROMA}) {
            EXPECT_EQ(row_display(e, row), c.noise);
            ASSERT_EQ(ui_adjust_row_range(row, nullptr, nullptr, &def), 1);
            EXPECT_EQ(def, c.noise);
        }
        // The default of the temperature row is 0, not a kelvin number: 0 stands for "as shot",
        // and row_display replaces it with the estimate from ui_develop_as_shot, as checked below.
        ui_adjust_row_range(ROW_TEMP, nullptr, nullptr, &def);
        EXPECT_EQ(def, 0);
        ui_adjust_row_range(ROW_RADIUS, nullptr, nullptr, &def);
        EXPECT_EQ(def, 1);
        ui_adjust_row_range(ROW_SMOOTH_RADIUS, nullptr, nullptr, &def);
        EXPECT_EQ(def, 2);
        EXPECT_EQ(label(ROW_RADIUS), "Radius 1.0 px");
        EXPECT_EQ(label(ROW_SMOOTH_RADIUS), "Smooth radius 2.0 px");
        float as_shot[2] = {0, 0};
        ASSERT_EQ(ui_develop_as_shot(as_shot), 0);
        EXPECT_GT(as_shot[0], 0);
        EXPECT_NEAR(row_display(e, ROW_TEMP), as_shot[0], 1e-3);
        if (c.relative) {
            EXPECT_EQ(label(ROW_TEMP), "Temp relative");
        } else {
            char want[96];
            snprintf(want, sizeof want, "Temp %.0f K", as_shot[0]);
            EXPECT_EQ(label(ROW_TEMP), want);
        }
        // Luminance NR dragged to 0 is stored off; put back it shows the default again.
        on_slider(adj.slider[ROW_NOISE_LUM], 0, app_);
        EXPECT_EQ(ui_develop_params()->noise_luminance, c.noise > 0 ? -1 : -1);
        // The stored -1 must not leak into the display, where the row reads 0.
        EXPECT_EQ(row_display(ui_develop_params(), ROW_NOISE_LUM), 0);
        EXPECT_EQ(label(ROW_NOISE_LUM), "Luminance NR 0");
        // A nudge of zero steps is the put-back. It stores 0, the "default" mark, so the row shows
        // 25 again on the CR2 and 0 on coffee.png.
        nudge_row_by(app_, ROW_NOISE_LUM, 0);
        EXPECT_EQ(ui_develop_params()->noise_luminance, 0);
        EXPECT_EQ(row_display(ui_develop_params(), ROW_NOISE_LUM), c.noise);
        ui_develop_close(app_);
    }
}

// Covers how nudges form undo steps, how they stop at the slider's end, and where their size comes
// from.
TEST_F(Adjust, NudgesMergeUnderASecondAndStopAtTheEnds)
{
    NEED(cr2_source);
    // With nothing open the nudge must stop at a status message, as there are no parameters to
    // change.
    nudge_row_by(app_, ROW_EXPOSURE, 1);
    EXPECT_STREQ(app_->status, "open a photograph first");
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    const int start = depth();
    // Four nudges of 1/3 EV make 4/3. They fall at 0, 0.6, 1.2 and 1.8 seconds, so the first and
    // last are more than a second apart and still share one undo step: the time is measured from
    // the previous nudge, not from the first.
    for (int i = 0; i < 4; i++) {
        nudge_row_by(app_, ROW_EXPOSURE, 1);
        now_s += 0.6;
    }
    EXPECT_NEAR(edit().exposure, 4.0 / 3, 1e-6);
    EXPECT_EQ(depth(), start + 1);
    EXPECT_STREQ(ui_develop_flash_text(), "Exposure +1.33 EV");
    EXPECT_NEAR(orv_gui_slider_get_value(ctx_, adj.slider[ROW_EXPOSURE]), 4.0 / 3, 1e-6);
    EXPECT_EQ(label(ROW_EXPOSURE), "Exposure +1.33 EV");
    // With the 0.6 the loop added last, 2.1 seconds have passed since the fourth nudge, so this
    // one starts a new undo step.
    now_s += 1.5;
    nudge_row_by(app_, ROW_EXPOSURE, -1);
    EXPECT_EQ(depth(), start + 2);

    EDIT_PARAMS e = edit();
    e.exposure = 4.9f;
    ui_develop_set_params(app_, &e, 0);
    now_s += 5;
    // 4.9 plus 1/3 would be 5.23; the result is cut to the row's maximum of 5.
    nudge_row_by(app_, ROW_EXPOSURE, 1);
    EXPECT_EQ(edit().exposure, 5);
    const int at_end = depth();
    // Already at the end, the nudge changes nothing and must not leave an empty step for Undo to
    // walk through.
    nudge_row_by(app_, ROW_EXPOSURE, 1);
    EXPECT_EQ(depth(), at_end);
    EXPECT_EQ(edit().exposure, 5);

    // A user step of 0 is the unit's own; another one is taken as it is.
    app_->settings.slider_steps[UNIT_STOPS] = 0;
    EXPECT_EQ(unit_step(app_, UNIT_STOPS), 1.0 / 3.0);
    app_->settings.slider_steps[UNIT_KELVIN] = 200;
    EXPECT_EQ(unit_step(app_, UNIT_KELVIN), 200);
    // A changed setting reaches the built sliders through this call; after it their arrow keys
    // move by the user's step too.
    ui_adjust_apply_steps(app_);
    EXPECT_EQ(orv_gui_slider_get_key_step(ctx_, adj.slider[ROW_TEMP]), 200);

    // A copy, not a reference, so that the comparison below really sets the edit before the nudge
    // against the one after it.
    const EDIT_PARAMS before = edit();
    nudge_row_by(app_, ROW_TONE_CONTRAST, 1); // the base curve has no tone contrast
    EXPECT_STREQ(app_->status, "Tone contrast is not used by this tone mapper");
    EXPECT_TRUE(edit_params_equal(&before, &edit()));
}

// step_frame changes an edit for a photograph named by path, with nothing open in the view. The
// stored defaults are just a 0, so it has to look at the file to learn the number a relative step
// starts from.
TEST_F(Adjust, TheSelectionStepReadsEachPhotographsOwnFile)
{
    NEED(cr2_source);
    NEED(coffee);
    const std::string raw = photo(cr2_source), png = photo(coffee);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    // A step holds its row, the signed number of steps and the size of one; {ROW_TEMP, -1, 50}
    // below therefore means 50 kelvin down.
    ADJ_STEP noise = {ROW_NOISE_CHROMA, 1, 1};
    step_frame(&e, raw.c_str(), &noise);
    EXPECT_EQ(e.noise_chroma, 26); // 25 of a RAW, plus a step
    edit_params_defaults(&e);
    step_frame(&e, png.c_str(), &noise);
    // The same step on the PNG starts from 0, not 25, which shows that the base comes from the
    // file and not from the row table.
    EXPECT_EQ(e.noise_chroma, 1);
    ADJ_STEP temp = {ROW_TEMP, -1, 50};
    edit_params_defaults(&e);
    step_frame(&e, png.c_str(), &temp);
    // No colour facts: the built-in sRGB frame's neutral, as the panel shows
    // it for a developed picture, less a step.
    WB_TEMP_FRAME srgb;
    // Null for both colour inputs selects the built-in frame, whose own as-shot values are then
    // turned into a temperature to compare with.
    wb_temp_frame(nullptr, nullptr, &srgb);
    float neutral[2];
    ASSERT_EQ(wb_temp_estimate(&srgb, srgb.as_shot, neutral), 0);
    EXPECT_NEAR(e.temperature, neutral[0] - 50, 0.5);
    // A second check with a fixed number, which puts the neutral near 6504 K, so an error shared
    // by the estimate and the step would still show.
    EXPECT_NEAR(e.temperature, 6454, 100);
    edit_params_defaults(&e);
    step_frame(&e, raw.c_str(), &temp);
    EXPECT_GT(e.temperature, 1500);
    EXPECT_NE(e.temperature, 8200); // estimated from the file's colour
    ADJ_STEP filmic = {ROW_FILMIC_WHITE, 1, 1};
    step_frame(&e, raw.c_str(), &filmic);
    // The edit still has the default tone mapper, which does not use the filmic rows, so the step
    // leaves tone_white at 0.
    EXPECT_EQ(e.tone_white, 0);
    int row = ROW_TEMP;
    // The row to reset is passed by address. Temperature goes back to 0, the "as shot" mark, and
    // not to an estimated number.
    reset_row_frame(&e, &row);
    EXPECT_EQ(e.temperature, 0);
}

// A parsed order must hold each section once, whatever the text says, because the panel lays out
// from it; formatting goes the other way.
TEST(AdjustOrder, ParsesAndFormatsSectionKeys)
{
    int out[15];
    ASSERT_EQ(ui_adjust_parse_order("info,basic,nonsense,info", out, 15), 15);
    // "info" is section 9 and "basic" 0. The unknown word and the repeated "info" are dropped, and
    // the sections not named follow in their natural order, which makes 15 again.
    const int want[15] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
    EXPECT_EQ(std::vector<int>(out, out + 15), std::vector<int>(want, want + 15));
    ASSERT_EQ(ui_adjust_parse_order("", out, 15), 15);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(out[i], i);
    // The capacity limits the result: the named section 14 comes first, and one place is left for
    // the first unnamed one, 0.
    EXPECT_EQ(ui_adjust_parse_order("stretch", out, 2), 2);
    EXPECT_EQ(out[0], 14);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(ui_adjust_parse_order("basic", nullptr, 15), 0);
    EXPECT_EQ(ui_adjust_parse_order("basic", out, 0), 0);

    const int idx[4] = {9, 0, 99, 1};
    char buf[64];
    ui_adjust_format_order(idx, 4, buf, sizeof buf);
    // Index 99 has no section and is left out without leaving an empty place between commas.
    EXPECT_STREQ(buf, "info,basic,curve");
    char small[6];
    ui_adjust_format_order(idx, 4, small, sizeof small);
    // Six bytes hold five characters and the terminator, so the text is cut after "info,"; the cut
    // falls where the buffer ends, not between whole entries.
    EXPECT_STREQ(small, "info,");
}

TEST_F(Adjust, ThreeHundredPixelsLayOutAsDesigned)
{
    EXPECT_EQ(ui_adjust_build(app_, window_), -1); // a second build
    EXPECT_FLOAT_EQ(adj.sections->w, 270);
    // Three buttons of 92 with two gaps of 4 make 284, which is the panel's 300 less a margin of 8
    // on both sides.
    for (int i = BTN_UNDO; i <= BTN_RESET; i++)
        EXPECT_FLOAT_EQ(widget(adj.button[i])->w, 92);
    // Redo stands one button and one gap, 92 + 4, after the panel's left margin. This x includes
    // the panel's 600, whereas AI Auto's below does not, being counted from within the section
    // list.
    EXPECT_FLOAT_EQ(widget(adj.button[BTN_REDO])->x, 600 + 8 + 96);
    // Two buttons of 133 with a gap of 4 fill the section list's 270, so the second starts 137
    // after the first.
    EXPECT_FLOAT_EQ(widget(adj.button[BTN_AUTO_ADJUST])->w, 133);
    EXPECT_FLOAT_EQ(widget(adj.button[BTN_AI_AUTO])->x, 8 + 137);
    EXPECT_FLOAT_EQ(widget(adj.slider[ROW_EXPOSURE])->w, 270);
    EXPECT_GT(ui_adjust_min_width(app_), 0);
    // Hidden, the panel takes Undo, Redo and Reset with it.
    ui_adjust_set_visible(app_, 0);
    EXPECT_FALSE(widget(adj.button[BTN_UNDO])->visible);
    EXPECT_EQ(ui_adjust_is_visible(), 0);
}

// Rows the chosen tone mapper does not use are hidden and give up their space, which moves the
// rows below them.
TEST_F(Adjust, TheToneMapperDecidesWhichToneRowsTakeRoom)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_BASIC);
    ui_adjust_set_rect(app_, 600, 0, 300, 600);
    const float base_y = widget(adj.slider[ROW_EXPOSURE])->y;
    for (int row : {ROW_TONE_CONTRAST, ROW_FILMIC_WHITE, ROW_FILMIC_BLACK})
        EXPECT_FALSE(widget(adj.slider[row])->visible) << row;
    on_tone_mapper(adj.tone_mapper_combo, 2, app_);
    EXPECT_EQ(edit().tone_mapper, 2);
    // The callback only asks for a new layout; in these tests no shell answers the request, so the
    // test calls ui_adjust_set_rect itself before it looks at positions or visibility.
    EXPECT_EQ(app_->relayout, 1);
    ui_adjust_set_rect(app_, 600, 0, 300, 600);
    for (int row : {ROW_TONE_CONTRAST, ROW_FILMIC_WHITE, ROW_FILMIC_BLACK})
        EXPECT_TRUE(widget(adj.slider[row])->visible) << row;
    // Exposure lies below the three tone rows. Each takes a label of 18, a slider of 22 and a gap
    // of 4, so it moves down by 3 x 44 = 132.
    EXPECT_FLOAT_EQ(widget(adj.slider[ROW_EXPOSURE])->y, base_y + 3 * (18 + 22 + 4));
    on_tone_mapper(adj.tone_mapper_combo, 1, app_); // sigmoid: tone contrast alone
    ui_adjust_set_rect(app_, 600, 0, 300, 600);
    EXPECT_TRUE(widget(adj.slider[ROW_TONE_CONTRAST])->visible);
    EXPECT_FALSE(widget(adj.slider[ROW_FILMIC_WHITE])->visible);
    on_highlight_mode(adj.highlight_combo, 1, app_);
    EXPECT_EQ(edit().highlight_mode, 1);
}

// The open sections are a bit mask, one bit per section index. Showing a section from code changes
// the setting in memory, while a user's click also writes the settings file.
TEST_F(Adjust, FoldingByAClickSavesAndShowingOnlySets)
{
    ui_adjust_show_section(app_, SEC_REGIONS);
    // 128 is bit 7 alone, so showing Regions has also folded the sections that were open before.
    EXPECT_EQ(ui_adjust_open_sections(), 128u);
    EXPECT_EQ(app_->settings.panel_sections, 128);
    char where[4096];
    ASSERT_EQ(vrel_paths_config(where, sizeof where, "settings.json"), 0);
    const fs::path file = where;
    // A search from position 0 that answers 0 means the path begins with the test's folder.
    // Checking this first keeps the test from judging or writing a settings file elsewhere.
    ASSERT_EQ(file.string().rfind(dir_.string(), 0), 0u) << file; // the test's own home
    EXPECT_FALSE(fs::exists(file));
    // A click on the Mixer header, through the section list.
    orv_gui_sectionlist_set_folded(adj.sections, SEC_MIXER, 0);
    // A real click does two things, changing the list's fold state and calling back; the test
    // makes both calls in that order.
    on_section_toggle(SEC_MIXER, 0, app_);
    ASSERT_TRUE(fs::exists(file));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    std::string packed = text.str();
    // Spaces and line breaks are removed so that the search depends on the saved value and not on
    // the file's formatting. The expected 136 is 128 for Regions plus 8 for the Mixer.
    packed.erase(std::remove_if(packed.begin(), packed.end(), ::isspace), packed.end());
    EXPECT_NE(packed.find("\"panel_sections\":136"), std::string::npos) << text.str();
    EXPECT_EQ(ui_adjust_show_section(app_, 15), 0);
    EXPECT_STREQ(ui_adjust_section_key(11), "toneeq");
    EXPECT_STREQ(ui_adjust_section_name(14), "Stretch");
    EXPECT_EQ(ui_adjust_section_name(15), nullptr);
}

// The row is not filled greedily: once the number of lines is known, the buttons are shared out
// evenly over them.
TEST_F(Adjust, TheButtonRowBreaksIntoEvenLines)
{
    EXPECT_EQ(ui_adjust_row_button_widget(10), -1);
    EXPECT_EQ(ui_adjust_row_button_count(), 10);
    float natural[10], all = 0;
    for (int i = 0; i < 10; i++)
        all += natural[i] = button_natural_width(app_, i);
    EXPECT_EQ(natural[BTN_COMPARE], button_natural_width(app_, BTN_COMPARE));
    // Wide enough for all ten: one line, 30 high, every button widened alike.
    const float wide = all + 9 * 4 + 16 + 90;
    // The width is the ten natural widths, nine gaps of 4, margins of 16 together and 90 to spare;
    // shared by ten buttons, that widens each by 9.
    EXPECT_FLOAT_EQ(ui_adjust_button_row_height(app_, wide), 30);
    ui_adjust_set_button_rect(app_, 10, 700, wide, 30);
    for (int i = 0; i < 10; i++)
        EXPECT_NEAR(widget(adj.button[i])->w, natural[i] + 9, 1e-3) << i;
    // Just too narrow for the eighth: two lines of five, 56 high.
    float seven = 16;
    for (int i = 0; i < 7; i++)
        seven += natural[i] + (i ? 4 : 0);
    int starts[11];
    // The width holds seven buttons with one pixel over, so the eighth does not fit. A greedy
    // break would give 7 and 3; the expected second line starts at button 5, giving 5 and 5.
    ASSERT_EQ(break_button_lines(app_, seven + 1, starts), 2);
    EXPECT_EQ(starts[1], 5);
    EXPECT_FLOAT_EQ(ui_adjust_button_row_height(app_, seven + 1), 56);
    // Narrower: three lines hold 4, 4 and 2; four lines 3, 3, 3 and 1.
    std::vector<int> seen(11, -1);
    // Narrows the row a pixel at a time and keeps the first break found for each number of lines,
    // so the test needs no fixed widths, which would depend on the font. The starts are packed as
    // digits: 480 is lines starting at 4 and 8, and 369 lines starting at 3, 6 and 9.
    for (float w = wide; w > 20; w -= 1) {
        int n = break_button_lines(app_, w, starts);
        if (seen[n] < 0)
            seen[n] = starts[1] * 100 + starts[2] * 10 + (n > 3 ? starts[3] : 0);
    }
    EXPECT_EQ(seen[3], 480);
    EXPECT_EQ(seen[4], 369);
    // Detached, the last reads Attach and keeps its width.
    ui_adjust_set_buttons_visible(app_, 1);
    float x, w;
    // Null is accepted for any of the four results, here for the position down and the height.
    EXPECT_EQ(ui_adjust_button_row_rect(&x, nullptr, &w, nullptr), 1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(ui_adjust_button_row_rect(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Adjust, CompareTurnsAndTheAutoButtons)
{
    NEED(cr2_source);
    press(BTN_TURN_R);
    EXPECT_EQ(ui_develop_params(), nullptr); // nothing open, nothing done
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    const char *labels[] = {"Split", "Side by side", "Compare"};
    // Compare cycles through three states; the button names the current one and looks pressed in
    // the first two, and the third press is back at the start.
    for (int i = 0; i < 3; i++) {
        press(BTN_COMPARE);
        EXPECT_STREQ(orv_gui_button_get_label(ctx_, adj.button[BTN_COMPARE]), labels[i]);
        EXPECT_EQ(orv_gui_button_is_toggled(ctx_, adj.button[BTN_COMPARE]), i < 2);
    }
    const int start = depth();
    for (int i = 0; i < 4; i++)
        press(BTN_TURN_R);
    EXPECT_EQ(edit().rotation, 0);
    // Unlike quick nudges, turns are not merged, even with the clock standing still: four presses
    // bring the picture round to 0 and leave four undo steps.
    EXPECT_EQ(depth(), start + 4);
    press(BTN_TURN_L);
    // Rotation counts quarter turns to the right from 0 to 3, so one turn left from 0 wraps to 3.
    EXPECT_EQ(edit().rotation, 3);
    press(BTN_MIRROR);
    EXPECT_EQ(edit().flip_horizontal, 1);

    press(BTN_AUTO_EXPOSURE);
    EXPECT_EQ(edit().auto_mode & EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE);
    EXPECT_TRUE(orv_gui_button_is_toggled(ctx_, adj.button[BTN_AUTO_EXPOSURE]));
    EDIT_PARAMS e = edit();
    // The AI flag is set by hand, since its button is not offered yet. It must survive Auto adjust
    // being switched on and off again.
    e.auto_mode |= EDIT_AUTO_AI;
    ui_develop_set_params(app_, &e, 0);
    press(BTN_AUTO_ADJUST);
    EXPECT_EQ(edit().auto_mode, EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    ui_develop_flush();
    // Read after the flush, so that it is the value Auto adjust settled on; switching it off must
    // leave that value in place.
    const float exposure = edit().exposure;
    press(BTN_AUTO_ADJUST);
    EXPECT_STREQ(app_->status, "Auto adjust off: the sliders keep what it set");
    EXPECT_EQ(edit().auto_mode, EDIT_AUTO_AI);
    EXPECT_EQ(edit().exposure, exposure);
    EXPECT_FALSE(orv_gui_button_is_toggled(ctx_, adj.button[BTN_AUTO_ADJUST]));
    // Without the curve model AI Auto is not offered; once its file is in
    // the cache at its size, it is.
    EXPECT_FALSE(orv_gui_is_widget_enabled(ctx_, adj.button[BTN_AI_AUTO]));
    const MODEL_INFO *model = model_store_find("seplut-fivek-srgb");
    ASSERT_NE(model, nullptr);
    char where[4096];
    ASSERT_EQ(model_store_path(model, where, sizeof where), 0);
    // Stops before anything is created if the model's path lies outside the test's folder.
    ASSERT_EQ(std::string(where).rfind(dir_.string(), 0), 0u) << where; // the test's own cache
    fs::create_directories(fs::path(where).parent_path());
    std::ofstream(where).close();
    // An empty file stretched to the expected size is enough for the button: the sync goes by
    // presence and size and does not read the content.
    fs::resize_file(where, (uintmax_t)(model->member ? model->member_size : model->size));
    ui_adjust_sync(app_);
    EXPECT_TRUE(orv_gui_is_widget_enabled(ctx_, adj.button[BTN_AI_AUTO]));

    app_->settings.lens_auto_new = 1;
    press(BTN_RESET); // nothing selected: the open photograph, at once
    // Reset gives the state of a new photograph, not bare defaults, so with the setting on the
    // lens look-up is asked for again; with it off, below, the edit is fully default.
    EXPECT_EQ(edit().lens_auto, 1);
    EXPECT_EQ(edit().rotation, 0);
    EXPECT_EQ(edit().auto_mode, 0);
    app_->settings.lens_auto_new = 0;
    press(BTN_TURN_L);
    press(BTN_RESET);
    EXPECT_TRUE(edit_params_is_default(&edit()));
    on_button(adj.planetary, app_);
    EXPECT_GT(edit().wavelet_gain[0], 0);
}

// "Edited" is what the user changed: a new photograph and a Reset one are
// not, with the lens look-up of new photographs on or off; a moved slider is.
TEST_F(Adjust, OnlyTheUsersChangesReadAsEdited)
{
    NEED(cr2_source);
    NEED(lensfun_db);
    const fs::path sidecar = dir_ / "photos" / "IMG_5952.CR2.vrel";
    // Reads the status line, so the test checks the word the user sees and not an internal flag.
    auto edited = [] { return std::string(ui_develop_status()).find(" | edited") != std::string::npos; };
    for (int lens_auto_new : {1, 0}) {
        SCOPED_TRACE(lens_auto_new ? "looked up" : "not looked up");
        app_->settings.lens_auto_new = lens_auto_new;
        ui_develop_close(app_);
        // Removed after the close, so that anything the close saved is gone too and the photograph
        // opens as one never edited.
        fs::remove(sidecar);
        ASSERT_NO_FATAL_FAILURE(open(cr2_source));
        EXPECT_EQ(edit().lens_auto, lens_auto_new);
        // With the look-up on, the lens correction does something although the user changed
        // nothing, which is exactly the case that must not read as edited.
        EXPECT_EQ(edit_lens_is_identity(&edit().lens), lens_auto_new == 0); // the maker notes' lens found
        EXPECT_FALSE(edited()) << ui_develop_status();
        on_slider(adj.slider[10], 30, app_);
        EXPECT_TRUE(edited()) << ui_develop_status();
        press(BTN_RESET);
        EXPECT_EQ(edit().lens_auto, lens_auto_new);
        EXPECT_FALSE(edited()) << ui_develop_status();
        // Opened again from what Reset saved.
        ui_develop_close(app_);
        ASSERT_NO_FATAL_FAILURE(open(cr2_source));
        EXPECT_FALSE(edited()) << ui_develop_status();
    }
}

// The lens looked up for a new photograph is part of the state it opens
// with: going back to an edit that asks for the look-up but holds no profile
// (Undo past the first step, a paste that clears the lens for the
// destination's own) looks it up again, so the block, the loupe's edit and
// the saved sidecar an export reads all name the profile.
TEST_F(Adjust, TheLensLookedUpStaysWithTheOpenPhotograph)
{
    NEED(cr2_source);
    NEED(lensfun_db);
    const fs::path sidecar = dir_ / "photos" / "IMG_5952.CR2.vrel";
    app_->settings.lens_auto_new = 1;
    struct Way {
        const char *what;
        std::function<void()> back;
    };
    // Each way leads to an edit that has lens_auto set but no profile name; the checks after it
    // are the same for both.
    const Way ways[] = {
        {"a slider step and two Undos",
         [&] {
             // One slider step and two Undos: the second goes past the user's change, to where the
             // look-up had not yet filled in the profile.
             on_slider(adj.slider[10], 30, app_);
             ui_develop_undo(app_);
             ui_develop_undo(app_);
             EXPECT_EQ(edit().contrast, 0);
         }},
        {"the optics pasted from another photograph",
         [&] {
             on_slider(adj.slider[10], 30, app_);
             EDIT_PARAMS other = edit();
             // The source gets a different profile name, so a paste that carried the lens across
             // would show up as "Another lens".
             snprintf(other.lens_profile_name, sizeof other.lens_profile_name, "Another lens");
             EDIT_COPY_MASK optics;
             edit_copy_mask_from_groups(&optics, 0x40);
             EDIT_PARAMS pasted = edit();
             edit_params_merge_mask(&other, &pasted, &optics, nullptr);
             ASSERT_STREQ(pasted.lens_profile_name, "") << "the paste leaves the lens to be looked up";
             ui_develop_set_params(app_, &pasted, 22);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        ui_develop_close(app_);
        fs::remove(sidecar);
        ASSERT_NO_FATAL_FAILURE(open(cr2_source));
        const std::string name = edit().lens_profile_name;
        ASSERT_FALSE(name.empty()) << "lensfun knows the CR2's lens";
        // Copied by value, because the way back changes the live edit that it is compared with
        // afterwards.
        const EDIT_LENS looked = edit().lens;
        ASSERT_NO_FATAL_FAILURE(way.back());
        ui_adjust_sync(app_);
        EXPECT_EQ(edit().lens_auto, 1);
        EXPECT_EQ(edit().lens_profile_name, name);
        EXPECT_EQ(memcmp(&edit().lens, &looked, sizeof looked), 0) << "the loupe develops with the profile";
        EXPECT_EQ(std::string(orv_gui_label_get_text(ctx_, adj.lens_label)), "Profile: " + name);
        // Saved and read back from disk, as a right lens in memory would not prove that the
        // sidecar has it.
        ASSERT_EQ(ui_develop_save(app_), 0);
        EDIT_PARAMS saved;
        ASSERT_EQ(sidecar_read(ui_develop_path(), &saved), SIDECAR_OK);
        EXPECT_EQ(std::string(saved.lens_profile_name), name) << "an export takes what the loupe shows";
    }
    app_->settings.lens_auto_new = 0;
}

TEST_F(Adjust, ADoubleClickPutsAMovedRowBack)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    on_slider(adj.slider[10], 30, app_);
    EXPECT_EQ(edit().contrast, 30);
    EXPECT_EQ(label(10), "Contrast +30");
    // Sets the toolkit's double-click mark by hand, so the put-back is tested without a display or
    // any click timing.
    ctx_->dbl_click_id = adj.slider[10]; // as the toolkit reports it
    ui_adjust_after_event(app_);
    EXPECT_EQ(edit().contrast, 0);
    EXPECT_EQ(label(10), "Contrast +0");
    EXPECT_EQ(orv_gui_slider_get_value(ctx_, adj.slider[10]), 0);
}

} // namespace

namespace {

// The same put-back as above, but through real press and release events, together with the
// keyboard focus a click gives. The section is shown and laid out first, since the click needs the
// slider's place on screen.
TEST_F(Adjust, ARealDoubleClickPutsTheRowBackAndAClickedSliderTakesTheArrows)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_BASIC);
    ui_adjust_set_rect(app_, 600, 0, 300, 600);
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.slider[10], &x, &y, &w, &h));
    auto send = [&](int type, float px, float py, int keycode = 0) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.display = display_;
        ev.mouse.x = (int)px, ev.mouse.y = (int)py, ev.mouse.button = 1;
        // An Allegro event is a union, so the keyboard fields share memory with the mouse fields;
        // they are written last for a key event to make them the ones that hold.
        if (keycode) {
            ev.keyboard.display = display_;
            ev.keyboard.keycode = keycode;
        }
        orv_gui_process_event(ctx_, ev);
        ui_adjust_after_event(app_);
    };
    // Three quarters along the slider, so that the first click leaves a value well away from 0 and
    // the later put-back can be seen.
    const float px = x + 0.75f * w, py = y + h / 2;
    orv_gui_set_double_click_time(ctx_, 30.0); // a busy machine is no slower hand
    send(ALLEGRO_EVENT_MOUSE_AXES, px, py);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py);
    const float clicked = edit().contrast;
    EXPECT_GT(clicked, 20);
    EXPECT_EQ(label(10), "Contrast " + std::string(clicked > 0 ? "+" : "") + std::to_string((int)lroundf(clicked)));
    // A second press at the same point completes the double click. The slider may take the click's
    // value first; what counts is that it ends at 0.
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py);
    EXPECT_EQ(edit().contrast, 0);
    EXPECT_EQ(label(10), "Contrast +0");
    // The clicked slider has the keyboard: the right arrow nudges it by its step.
    send(ALLEGRO_EVENT_KEY_DOWN, px, py, ALLEGRO_KEY_RIGHT);
    // Allegro reports a key as a key-down event and then a character event, so both are sent.
    // Contrast goes from 0 to 1.
    send(ALLEGRO_EVENT_KEY_CHAR, px, py, ALLEGRO_KEY_RIGHT);
    EXPECT_NEAR(edit().contrast, 1, 1e-4);
}

} // namespace

namespace {

/* The panel with the browser beside it over a folder of two photographs and
   the question dialog, driven by clicks as a person would. */
class AdjustSelection : public Adjust {
protected:
    const char *prefix() const override { return "vrel-adjust-sel"; }
    void configure() override
    {
        Adjust::configure();
        int code = 0;
        app_->catalog = catalog_open((dir_ / "catalog.db").c_str(), &code);
        ASSERT_NE(app_->catalog, nullptr) << code;
    }
    // A skip here ends the set-up and keeps the test body from running. The button row is placed
    // below the grid, so that clicks on its buttons do not land on thumbnails.
    void placed() override
    {
        Adjust::placed();
        // The dialog is built once a process, in the first context it sees.
        if (ui_confirm_window() >= 0)
            GTEST_SKIP() << "the question dialog belongs to an earlier test's context";
        ASSERT_EQ(ui_confirm_build(app_), 0);
        ASSERT_EQ(ui_browser_build(app_, window_), 0);
        ui_browser_set_grid_rect(app_, 0, 0, 590, 300);
        ui_adjust_set_button_rect(app_, 0, 560, 590, 80);
        ui_adjust_set_buttons_visible(app_, 1);
    }
    // The browser is closed while the panel and the context still exist; the base class then
    // clears the panel.
    void before_close() override
    {
        ui_browser_close();
        Adjust::before_close();
    }

    // Motion carries button 0 and the rest button 1. The panel's after-event work follows every
    // event, as the shell does it.
    void send(int type, float x, float y)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.display = display_;
        ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        orv_gui_process_event(ctx_, ev);
        ui_adjust_after_event(app_);
    }
    /* A click on the middle of a shown widget; false when it is not on screen. */
    bool click(int id)
    {
        float x, y, w, h;
        if (id < 0 || !orv_gui_widget_is_visible(ctx_, id) || !orv_gui_widget_screen_rect(ctx_, id, &x, &y, &w, &h))
            return false;
        // The pointer is moved there before the press, as a real mouse would do, so that the
        // toolkit has seen it over the widget.
        send(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 2, y + h / 2);
        return true;
    }
    // Finds a button by its caption, for dialogs whose Cancel id the test does not hold. A missing
    // one gives -1, which click() turns into false.
    int find_button(int window, const char *caption)
    {
        ORV_GUI_WINDOW *win = orv_gui_get_window(ctx_, window);
        for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (wg->kind == ORV_GUI_KIND_BUTTON && strcmp(orv_gui_button_get_label(ctx_, wg->id), caption) == 0)
                return wg->id;
        }
        return -1;
    }
    // A sidecar that does not exist reads as an empty string, so two missing ones would compare
    // equal; callers check that the text is not empty first.
    static std::string bytes(const std::string &photo)
    {
        std::stringstream text;
        text << std::ifstream(photo + ".vrel", std::ios::binary).rdbuf();
        return text.str();
    }
    // Gives -1 when the sidecar cannot be read, which cannot be mistaken for a rotation of 0 to 3.
    static int rotation_of(const std::string &photo)
    {
        EDIT_PARAMS e;
        return sidecar_read(photo.c_str(), &e) == SIDECAR_OK ? e.rotation : -1;
    }
};

// With the thumbnails shown, the buttons act on both selected photographs; with them folded, on
// the open one alone, even though the selection is kept.
TEST_F(AdjustSelection, ButtonsActOnTheSelectionOnlyWhileTheThumbnailsShow)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(coffee);
    const std::string a = photo(coffee, "a.png"), b = photo(coffee, "b.png");
    ASSERT_EQ(ui_browser_open_folder(app_, (dir_ / "photos").c_str()), 2);
    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0) << ui_develop_status();
    ui_develop_flush();
    ui_adjust_sync(app_);
    ui_browser_select_all(app_, 1);
    ASSERT_EQ(ui_browser_selection_count(), 2u);
    ASSERT_EQ(app_->settings.fold_thumbs, 0);

    // Turn L over both: the open one through the view, the other in its sidecar.
    ASSERT_TRUE(click(adj.button[BTN_TURN_L]));
    EXPECT_STREQ(app_->status, "2 photographs turned");
    EXPECT_EQ(edit().rotation, 3);
    // The open photograph's sidecar is checked as well, so its turn must be on disk and not just
    // in the view.
    EXPECT_EQ(rotation_of(a), 3);
    EXPECT_EQ(rotation_of(b), 3);

    // Reset asks first; Cancel leaves both sidecars byte for byte.
    const std::string a_before = bytes(a), b_before = bytes(b);
    ASSERT_FALSE(a_before.empty());
    ASSERT_FALSE(b_before.empty());
    // With two photographs selected Reset opens the question, whereas with no selection it acts at
    // once.
    ASSERT_TRUE(click(adj.button[BTN_RESET]));
    ASSERT_TRUE(ui_confirm_is_open(app_));
    EXPECT_EQ(std::string(orv_gui_label_get_text(ctx_, ui_confirm_label_widget(0))), "Reset 2 photographs?");
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, ui_confirm_go_widget()), "Reset");
    ASSERT_TRUE(click(find_button(ui_confirm_window(), "Cancel")));
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_EQ(bytes(a), a_before);
    EXPECT_EQ(bytes(b), b_before);
    EXPECT_EQ(edit().rotation, 3);

    // The thumbnails folded: the selection is out of sight, so Turn L turns
    // the open photograph alone.
    toggle_column(app_, 1);
    ASSERT_EQ(app_->settings.fold_thumbs, 1);
    ASSERT_EQ(ui_browser_selection_count(), 2u); // still chosen, only hidden
    ASSERT_TRUE(click(adj.button[BTN_TURN_L]));
    // From 3 to 2 is one more quarter turn left, for the open photograph; the other one's sidecar
    // must stay byte for byte the same.
    EXPECT_EQ(edit().rotation, 2);
    EXPECT_EQ(bytes(b), b_before);
    EXPECT_EQ(rotation_of(b), 3);
}

} // namespace
