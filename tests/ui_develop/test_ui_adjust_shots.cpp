// Pictures of the adjustment panel: each section shown alone with the CR2
// open, at scale 1 and at scale 2 with a 28-pixel font, at the panel's
// default width and at its minimum, the button row in one line and in two,
// and Curve and Colour with an edit in their tools, saved under
// build/shots/. Every text of the panel must fit its widget.
#include <allegro5/allegro_ttf.h>
#include <math.h>

#include "develop_env.h"
#include "orv_gui_text.h"
#include "preset/preset.h"
#include "ui/ui_adjust_private.h"
#include "test_needs.h"

namespace {

// Font file for use_scale. If it can't be loaded, the ASSERT there ends the test before anything
// is drawn.
const char *const FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The panel is built once, in placed(), and the tests then only resize it, switch its sections and
// change the scale. State lives in two places: the global adj, which outlasts the fixture and is
// cleared in before_close(), and fonts_, which keeps the fonts alive while the GUI context uses
// one of them.
class AdjustShots : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-shots"; }
    bool with_ttf() const override { return true; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
    }
    void placed() override
    {
        // The shell's content window: fixed, without a title bar, under the panel.
        orv_gui_window_set_flags(ctx_, window_, ORV_GUI_WF_NOT_MOVABLE | ORV_GUI_WF_NO_TITLEBAR);
        orv_gui_window_set_zorder(ctx_, window_, ORV_GUI_ZORDER_FIXED, 0);
        ASSERT_EQ(ui_adjust_build(app_, window_), 0);
    }
    void before_close() override
    {
        // The section list has to be freed before the memset wipes the pointers to it. adj is
        // global, so zeroing it lets the next test in this program build its panel from an empty
        // state.
        orv_gui_sectionlist_free(&adj.sections);
        memset(&adj, 0, sizeof adj);
        // The context goes back to the fixture's own font first; otherwise its default font would
        // be one that the loop below destroys.
        orv_gui_set_default_font(ctx_, font_);
        for (ALLEGRO_FONT *f : fonts_)
            al_destroy_font(f);
    }

    // Sets the scale and loads a default font of the matching size. Call it before any width is
    // asked for, and inside ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in here leaves this
    // helper alone and the test would run on.
    void use_scale(float s)
    {
        app_->ui_scale = s;
        ALLEGRO_FONT *font = al_load_ttf_font(FACE, ui_scale_font_px(s), 0);
        ASSERT_NE(font, nullptr);
        // Kept until before_close(), as the context goes on using the font after this call. A null
        // font never gets here, so each entry can be destroyed.
        fonts_.push_back(font);
        orv_gui_set_default_font(ctx_, font);
    }

    std::vector<ALLEGRO_FONT *> fonts_;
};

// Two scales, two widths and each section give one picture per combination. A cut text is reported
// with ADD_FAILURE, which doesn't stop the loops, so one run lists each text that doesn't fit.
TEST_F(AdjustShots, EverySectionAtBothScalesAndWidths)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(cr2_source);
    std::string path = photo(cr2_source);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
    for (float s : {1.0f, 2.0f}) {
        ASSERT_NO_FATAL_FAILURE(use_scale(s));
        // Asked again at each scale, and rounded up so that the panel is never a fraction of a
        // pixel narrower than its minimum.
        const float minimum = ceilf(ui_adjust_min_width(app_));
        // The shell's default panel column: 22 % of a 1280-wide display.
        const float widths[2] = {fmaxf(minimum, 0.22f * 1280 * s), minimum};
        // widths[0] is never below widths[1]: the column is 281.6 pixels at scale 1 and 563.2 at
        // scale 2, or the minimum if that is larger. The display and host window can therefore be
        // sized once, from widths[0], for both widths.
        const float H = 760 * s;
        orv_gui_set_display_size(ctx_, widths[0] + 40, H + 40);
        orv_gui_window_set_rect(ctx_, window_, 0, 0, widths[0] + 40, H + 40);
        ui_adjust_set_visible(app_, 1);
        ui_adjust_set_buttons_visible(app_, 0); // the view buttons are pictured on their own
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < ADJ_SECTIONS; i++) {
                ui_adjust_show_section(app_, i);
                ui_adjust_set_rect(app_, 0, 0, widths[k], H);
                ui_adjust_sync(app_);
                char name[96];
                // For example adjust.s2.min. followed by the section's key; scale, width and key
                // together keep the pictures from overwriting each other.
                snprintf(name, sizeof name, "adjust.s%.0f.%s.%s", s, k ? "min" : "default", ui_adjust_section_key(i));
                // The picture is as wide as for the default width even when the panel is at its
                // minimum, so the pair can be laid side by side.
                save_shot(name, widths[0] + 20, H + 10);
                for (const std::string &t : cut_texts(adj.window))
                    ADD_FAILURE() << name << ": \"" << t << "\" is cut";
                // The panel has a window of its own, so the host window is searched as well.
                for (const std::string &t : cut_texts(window_))
                    ADD_FAILURE() << name << ": \"" << t << "\" is cut";
            }
        ui_adjust_set_visible(app_, 0);
    }
}

// Needs no photograph: the panel is hidden and just the button row is laid out, once with room to
// spare and once too narrow for a single line.
TEST_F(AdjustShots, TheButtonRowInOneLineAndInTwo)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    for (float s : {1.0f, 2.0f}) {
        ASSERT_NO_FATAL_FAILURE(use_scale(s));
        // Width of the whole row in one line: a fixed part of 52 pixels at scale 1 or 104 at scale
        // 2, plus each button's natural width at the current font.
        float all = 16 * s + 9 * 4 * s;
        for (int i = 0; i < ADJ_VIEW_BUTTONS; i++)
            all += button_natural_width(app_, i);
        struct {
            const char *name;
            float width;
            // The expected height, 30 or 56 pixels at scale 1 and twice that at scale 2. The first
            // width exceeds the row by 40 scaled pixels; the second is 70 % of it, so the buttons
            // have to wrap.
            float height;
        } rows[] = {{"one-line", all + 40 * s, 30 * s}, {"two-lines", all * 0.7f, 56 * s}};
        orv_gui_set_display_size(ctx_, all + 60 * s, 80 * s);
        orv_gui_window_set_rect(ctx_, window_, 0, 0, all + 60 * s, 80 * s);
        ui_adjust_set_visible(app_, 0);
        ui_adjust_set_buttons_visible(app_, 1);
        for (const auto &r : rows) {
            // The height follows from the width, so it is asked for first and then handed back in
            // the rectangle. A wrong height is an EXPECT, and the picture is still taken to show
            // it.
            const float h = ui_adjust_button_row_height(app_, r.width);
            EXPECT_FLOAT_EQ(h, r.height) << r.name;
            ui_adjust_set_button_rect(app_, 10, 10, r.width, h);
            char name[64];
            snprintf(name, sizeof name, "adjust.buttons.s%.0f.%s", s, r.name);
            save_shot(name, all + 60 * s, 80 * s);
            for (const std::string &t : cut_texts(window_))
                ADD_FAILURE() << name << ": \"" << t << "\" is cut";
        }
    }
}

TEST_F(AdjustShots, TheColourToolsWithAnEditInThem)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(cr2_source);
    std::string path = photo(cr2_source);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
    ui_develop_flush(); // the histogram behind the curve
    // The edit is changed in a copy and handed back whole, so that the view takes it up as one
    // change.
    EDIT_PARAMS edit = *ui_develop_params();
    edit.levels[EDIT_CHANNEL_RGB].in_black = 0.25f;
    edit.levels[EDIT_CHANNEL_RGB].in_white_cut = 0.1f;
    // Three points, (0, 0), (0.45, 0.6) and (1, 1): the middle is lifted and the ends stay, which
    // gives the curve a visible bend.
    edit.curves[EDIT_CHANNEL_RGB] = {3, {0, 0.45f, 1}, {0, 0.6f, 1}};
    edit.balance.warm[0] = 60, edit.balance.tint[0] = -30, edit.grade_tint = 50;
    edit.hsl.saturation[1] = -40;
    ui_develop_set_params(app_, &edit, 0);
    // The same index as in hsl.saturation[1] above, so the range on show is the one that was
    // edited.
    orv_gui_combobox_set_selected(ctx_, adj.hsl_range, 1);
    for (float s : {1.0f, 2.0f}) {
        ASSERT_NO_FATAL_FAILURE(use_scale(s));
        const float W = fmaxf(ceilf(ui_adjust_min_width(app_)), 0.22f * 1280 * s), H = 1000 * s; // Colour whole
        orv_gui_set_display_size(ctx_, W + 40, H + 40);
        orv_gui_window_set_rect(ctx_, window_, 0, 0, W + 40, H + 40);
        ui_adjust_set_visible(app_, 1);
        ui_adjust_set_buttons_visible(app_, 0);
        for (int section : {SEC_CURVE, SEC_COLOUR}) {
            ui_adjust_show_section(app_, section);
            ui_adjust_set_rect(app_, 0, 0, W, H);
            ui_adjust_sync(app_);
            char name[96];
            snprintf(name, sizeof name, "adjust.s%.0f.colourtools.%s", s, ui_adjust_section_key(section));
            save_shot(name, W + 20, H + 10);
            for (const std::string &t : cut_texts(adj.window))
                ADD_FAILURE() << name << ": \"" << t << "\" is cut";
        }
        ui_adjust_set_visible(app_, 0);
    }
}

// Builds up a preset, three changes and a snapshot, then opens both sections at once and checks
// the lists as well as the texts.
TEST_F(AdjustShots, PresetsAndHistoryOpenTogether)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(coffee);
    std::string path = photo(coffee);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
    ASSERT_NO_FATAL_FAILURE(use_scale(1));
    EDIT_PARAMS edit = *ui_develop_params();
    edit.exposure = 0.4f;
    // The preset holds the exposure alone; contrast, saturation and vibrance are changed in the
    // copy afterwards.
    ASSERT_EQ(preset_save("Warm evening", &edit), PRESET_OK);
    ui_develop_set_params(app_, &edit, 0);
    edit.contrast = 15;
    ui_develop_set_params(app_, &edit, 0);
    ASSERT_GE(ui_develop_snapshot_take(app_, "Before the sky"), 0);
    edit.saturation = -10, edit.vibrance = 20;
    ui_develop_set_params(app_, &edit, 0);
    // The panel was built before this preset was saved, so its list has to be read again.
    reload_presets(app_);
    const float W = fmaxf(ceilf(ui_adjust_min_width(app_)), 0.22f * 1280), H = 860;
    orv_gui_set_display_size(ctx_, W + 40, H + 40);
    orv_gui_window_set_rect(ctx_, window_, 0, 0, W + 40, H + 40);
    ui_adjust_set_visible(app_, 1);
    ui_adjust_set_buttons_visible(app_, 0);
    // One bit per section, which lets two be open together, where ui_adjust_show_section shows a
    // single one.
    ui_adjust_set_open_sections(app_, 1 << SEC_PRESETS | 1 << SEC_HISTORY);
    ui_adjust_set_rect(app_, 0, 0, W, H);
    ui_adjust_sync(app_);
    ui_adjust_tick(app_);
    // Filled in after the sync and the tick, directly before the picture, so that the name field
    // is not pictured empty.
    orv_gui_textarea_set_text(ctx_, adj.snapshot_name, "Dusk");
    save_shot("adjust.s1.presets-history", W + 20, H + 10);
    for (const std::string &t : cut_texts(adj.window))
        ADD_FAILURE() << "\"" << t << "\" is cut";
    // Expected after the open and three ui_develop_set_params calls; the one snapshot is counted
    // in its own list below.
    EXPECT_EQ(orv_gui_listbox_get_count(ctx_, adj.history_list), 4);
    EXPECT_EQ(orv_gui_listbox_get_count(ctx_, adj.snapshot_list), 1);
}

} // namespace
