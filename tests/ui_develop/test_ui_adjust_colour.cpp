// The panel's colour tools on the CR2: selective colour over the photograph
// and inside the selected region, the levels rows and their channel, the
// tone-curve editor with its undo steps and its background, the colour
// wheels; the pointer-driven ones by real events in the panel's window.
#include <math.h>
#include <string.h>

#include "adjust_env.h"
#include "edit/edit_history.h"
#include "orv_gui_curve.h"
#include "orv_gui_wheel.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_histogram.h"
#include "ui/ui_palette.h"
#include "test_needs.h"

namespace {

// The tests reach the panel in three ways: by calling a widget's stored callback, by setting a
// combobox and then syncing, and by sending mouse events through the gui context. Expected results
// are read from the live edit, from the history position and from the labels. A setting changed
// directly in a combobox or in the edit shows in the other widgets after a sync, so the order is
// change, sync, then look.
class AdjustColour : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-colour"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
    }

    // Opens the photograph, flushes the develop work and only then syncs, so the widgets are
    // filled from the opened edit. A failed ASSERT leaves this helper alone, not the test calling
    // it, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open_cr2()
    {
        NEED(cr2_source);
        std::string path = photo(cr2_source);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        ui_adjust_sync(app_);
    }
    /* Shows one section alone, laid out. */
    void show(int section)
    {
        // The rectangle and the relayout must come before any screen rectangle is read, since the
        // pointer tests aim at positions taken from the layout.
        ui_adjust_show_section(app_, section);
        ui_adjust_set_rect(app_, 600, 0, 300, 600);
        orv_gui_sectionlist_relayout(adj.sections);
    }
    void add_region()
    {
        // The edit is read-only from here, so the region goes into a copy that is handed back
        // whole. The region is not selected by this; a test that wants it selected sets
        // dev.region_selected itself.
        EDIT_PARAMS copy = edit();
        EDIT_REGION region;
        edit_region_defaults(&region, EDIT_REGION_LINEAR);
        ASSERT_GE(edit_params_add_region(&copy, &region), 0);
        ui_develop_set_params(app_, &copy, 0);
    }
    // Hands one mouse event straight to the gui context, without an event queue. Coordinates are
    // rounded, not cut off, so 74.6 lands on pixel 75. A move carries button 0, since no button
    // causes it.
    void send(int type, float x, float y, int button = 1)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.display = display_;
        ev.mouse.x = (int)lroundf(x), ev.mouse.y = (int)lroundf(y);
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : button;
        orv_gui_process_event(ctx_, ev);
    }
    /* Where the editor draws (u, v) of its unit square, on the screen. */
    void curve_point(float u, float v, float *px, float *py)
    {
        // v grows upwards while screen y grows downwards, hence the 1 - v. For an editor at (10,
        // 20), 200 wide and 100 high, the point (0.25, 0.75) lies at x = 10 + 50 = 60 and y = 20 +
        // 25 = 45.
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.curve, &x, &y, &w, &h));
        *px = x + u * w, *py = y + (1 - v) * h;
    }

    /* The record of a custom widget (the curve editor, a wheel). */
    void *custom_record(int id) const
    {
        // Gives null for an unknown id or for a widget of another kind. The pointer is untyped, so
        // the caller must cast it to the record belonging to that id.
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx_, id);
        return wg && wg->kind == ORV_GUI_KIND_CUSTOM ? ((ORV_GUI_CUSTOM_DATA *)wg->kind_data)->draw_user : nullptr;
    }
    // Compared as a difference from an earlier reading, so the tests do not depend on how many
    // steps opening the photograph left behind.
    int depth() const { return edit_history_position(ui_develop_history()); }
    // A reference to the live record: each call sees the latest change, and a test that needs to
    // alter it makes a copy first.
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    std::string label(int id) const { return orv_gui_label_get_text(ctx_, id); }
    double value(int slider) const { return orv_gui_slider_get_value(ctx_, slider); }
};

// The selective colour index runs from 0 to 7 in two blocks of four: the range combobox and then
// its three sliders, first for the photograph, then for the region. So 2 is the photograph's
// second slider and 7 the region's third.
TEST_F(AdjustColour, TheAccessorsAnswerMinusOneBeforeTheBuildAndForBadIndices)
{
    // The panel record is global, so it is put aside, zeroed to look unbuilt, and restored. The
    // checks in between are EXPECTs, which do not return early and so cannot leave it zeroed.
    const ADJ_PANEL kept = adj;
    memset(&adj, 0, sizeof adj);
    EXPECT_EQ(ui_adjust_hsl_widget(0), -1);
    EXPECT_EQ(ui_adjust_levels_widget(0), -1);
    EXPECT_EQ(ui_adjust_curve_widget(), -1);
    EXPECT_EQ(ui_adjust_curve_held(app_), 0);
    adj = kept;
    EXPECT_EQ(ui_adjust_hsl_widget(0), adj.hsl_range);
    EXPECT_EQ(ui_adjust_hsl_widget(2), adj.hsl_slider[1]);
    EXPECT_EQ(ui_adjust_hsl_widget(4), adj.region_hsl_range);
    EXPECT_EQ(ui_adjust_hsl_widget(7), adj.region_hsl_slider[2]);
    EXPECT_EQ(ui_adjust_levels_widget(4), adj.levels_slider[4]);
    EXPECT_EQ(ui_adjust_curve_widget(), adj.curve);
    for (int bad : {-1, 8})
        EXPECT_EQ(ui_adjust_hsl_widget(bad), -1);
    for (int bad : {-1, 5})
        EXPECT_EQ(ui_adjust_levels_widget(bad), -1);
    EXPECT_EQ(ui_adjust_curve_held(nullptr), 0);
}

TEST_F(AdjustColour, OrangesSaturationChangesOnlyItsElementAndLeavesTheRegionAlone)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ASSERT_NO_FATAL_FAILURE(add_region());
    // With the region selected its own sliders are live too, so an edit landing in the wrong block
    // would show in regions[0].
    dev.region_selected = 0;
    orv_gui_combobox_set_selected(ctx_, adj.hsl_range, 1);
    ui_adjust_sync(app_);
    // Closes the step made by adding the region; otherwise the slider's change could merge into it
    // and the count below would mean nothing.
    ui_develop_seal_history();
    const int before = depth();
    // The slider's own callback as a drag calls it: one merged step.
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx_, adj.hsl_slider[1]);
    ASSERT_NE(wg, nullptr);
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)wg->kind_data;
    // Two values in a row without a seal between them stand for one drag: the history grows by one
    // and the last value, -100, is the one kept. The callback alone does not set the slider's own
    // value, which the syncs further down do.
    sd->on_change(adj.hsl_slider[1], -60, sd->on_change_user);
    sd->on_change(adj.hsl_slider[1], -100, sd->on_change_user);
    EXPECT_EQ(depth(), before + 1);
    // Checks all eight ranges in all three properties, so a write to a neighbouring element or to
    // hue or lightness is caught as well.
    for (int r = 0; r < 8; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(edit().hsl.saturation[r], r == 1 ? -100 : 0);
        EXPECT_EQ(edit().hsl.hue[r], 0);
        EXPECT_EQ(edit().hsl.lightness[r], 0);
        EXPECT_EQ(edit().regions[0].hsl.saturation[r], 0);
    }
    EXPECT_EQ(label(adj.hsl_label[1]), "Saturation -100");
    EXPECT_EQ(label(adj.region_hsl_label[1]), "Saturation +0");
    // Another range shows its own zero; Oranges again its -100.
    orv_gui_combobox_set_selected(ctx_, adj.hsl_range, 2);
    // Changing the range only changes which element the sliders show, so going to range 2 and back
    // must leave the stored -100 as it was.
    sync_hsl(app_);
    EXPECT_EQ(value(adj.hsl_slider[1]), 0);
    orv_gui_combobox_set_selected(ctx_, adj.hsl_range, 1);
    sync_hsl(app_);
    EXPECT_EQ(value(adj.hsl_slider[1]), -100);
}

TEST_F(AdjustColour, TheRegionBlockIsInertWithoutARegionAndEditsTheSelectedOne)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // Moves the slider before calling its callback, as a drag would. When the change is refused
    // the slider is already standing at 40, so the zero expected afterwards has to come from the
    // panel putting it back.
    auto region_slider = [&](int i, double v) {
        ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)orv_gui_get_widget(ctx_, adj.region_hsl_slider[i])->kind_data;
        orv_gui_slider_set_value(ctx_, adj.region_hsl_slider[i], v);
        sd->on_change(adj.region_hsl_slider[i], v, sd->on_change_user);
    };
    orv_gui_combobox_set_selected(ctx_, adj.region_hsl_range, 3);
    const int before = depth();
    region_slider(0, 40);
    EXPECT_EQ(depth(), before);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(value(adj.region_hsl_slider[i]), 0) << i;
        // Compares only the last three characters, so one check serves the three differently named
        // labels.
        const std::string text = label(adj.region_hsl_label[i]);
        EXPECT_EQ(text.substr(text.size() - 3), " +0") << text;
    }
    ASSERT_NO_FATAL_FAILURE(add_region());
    dev.region_selected = 0;
    ui_develop_seal_history();
    const int selected = depth();
    // Index 2 is lightness, and range 3 was chosen at the top, so the value must land in
    // lightness[3] of the region and not of the photograph. The two moves merge, and 25 replaces
    // 10.
    region_slider(2, 10);
    region_slider(2, 25);
    EXPECT_EQ(depth(), selected + 1);
    EXPECT_EQ(edit().regions[0].hsl.lightness[3], 25);
    EXPECT_EQ(edit().hsl.lightness[3], 0);
    EXPECT_EQ(label(adj.region_hsl_label[2]), "Lightness +25");
    // Deselected, the block shows nothing again, though the region keeps it.
    dev.region_selected = -1;
    // The selection was changed directly in the develop state, so the sliders drop to zero only
    // when this sync runs.
    ui_adjust_sync(app_);
    EXPECT_EQ(value(adj.region_hsl_slider[2]), 0);
    EXPECT_EQ(edit().regions[0].hsl.lightness[3], 25);
}

TEST_F(AdjustColour, LevelsStoreWhatTheyShowInTheChosenChannel)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // Whites are stored as the distance from 1, so that 0 is the neutral value: shown 0.8 is
    // stored as 0.2. Black and white labels count on a 0 to 255 scale: 0.8 gives 204, 0.25 gives
    // 63.75 and reads 64, 0.1 gives 25.5 and reads 26. The member pointer names the field each
    // case must reach.
    struct {
        int channel, slider;
        double shown;
        const char *text;
        float EDIT_LEVELS::*field;
        float stored;
    } cases[] = {
        {EDIT_CHANNEL_RGB, 1, 0.8, "Input white 204", &EDIT_LEVELS::in_white_cut, 0.2f},
        {EDIT_CHANNEL_RGB, 2, 1.0, "Midtones 2.00", &EDIT_LEVELS::midtones, 1.0f},
        {EDIT_CHANNEL_GREEN, 0, 0.25, "Input black 64", &EDIT_LEVELS::in_black, 0.25f},
        {EDIT_CHANNEL_BLUE, 4, 0.6, "Output white 153", &EDIT_LEVELS::out_white_cut, 0.4f},
        {EDIT_CHANNEL_RED, 3, 0.1, "Output black 26", &EDIT_LEVELS::out_black, 0.1f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The levels rows have no channel choice of their own; they follow the curve editor's
        // combobox, and the sync loads the chosen channel's record into them.
        orv_gui_combobox_set_selected(ctx_, adj.curve_channel, c.channel);
        ui_adjust_sync(app_);
        const int id = adj.levels_slider[c.slider];
        ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)orv_gui_get_widget(ctx_, id)->kind_data;
        orv_gui_slider_set_value(ctx_, id, c.shown);
        sd->on_change(id, c.shown, sd->on_change_user);
        EXPECT_NEAR(edit().levels[c.channel].*c.field, c.stored, 1e-6);
        EXPECT_EQ(label(adj.levels_label[c.slider]), c.text);
        // No two cases use the same field, so a nonzero value of this field in another colour
        // channel can only have spilled over from this case. The composite is left out of the
        // comparison.
        for (int other = 0; other < 4; other++) {
            if (other != c.channel && other != EDIT_CHANNEL_RGB) {
                EXPECT_EQ(edit().levels[other].*c.field, 0) << other;
            }
        }
    }
    // The green record shows when Green is chosen, the composite's when RGB is.
    orv_gui_combobox_set_selected(ctx_, adj.curve_channel, EDIT_CHANNEL_GREEN);
    ui_adjust_sync(app_);
    EXPECT_NEAR(value(adj.levels_slider[0]), 0.25, 1e-6);
    // Green's white was not touched: its stored cut of 0 shows as a slider at 1.
    EXPECT_EQ(value(adj.levels_slider[1]), 1);
    orv_gui_combobox_set_selected(ctx_, adj.curve_channel, EDIT_CHANNEL_RGB);
    ui_adjust_sync(app_);
    EXPECT_EQ(value(adj.levels_slider[0]), 0);
    EXPECT_NEAR(value(adj.levels_slider[1]), 0.8, 1e-6);
    EXPECT_EQ(label(adj.levels_label[2]), "Midtones 2.00");
}

TEST_F(AdjustColour, TheCurveEditorShowsTheChannelsPointsOrTheIdentitysEnds)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    EDIT_PARAMS copy = edit();
    copy.curves[EDIT_CHANNEL_RGB].count = 1; // one point: the identity's ends in the editor
    copy.curves[EDIT_CHANNEL_RGB].x[0] = copy.curves[EDIT_CHANNEL_RGB].y[0] = 0.3f;
    // The initialiser gives the count, then the x values, then the y values; the remaining array
    // elements become 0.
    copy.curves[EDIT_CHANNEL_GREEN] = {3, {0, 0.5f, 1}, {0, 0.7f, 1}};
    ui_develop_set_params(app_, &copy, 0);
    ui_adjust_sync(app_);
    float xs[16], ys[16];
    ASSERT_EQ(orv_gui_curve_get_points(ctx_, adj.curve, xs, ys, 16), 2);
    EXPECT_EQ(xs[0], 0);
    EXPECT_EQ(ys[0], 0);
    EXPECT_EQ(xs[1], 1);
    EXPECT_EQ(ys[1], 1);
    orv_gui_combobox_set_selected(ctx_, adj.curve_channel, EDIT_CHANNEL_GREEN);
    ORV_GUI_WIDGET *combo = orv_gui_get_widget(ctx_, adj.curve_channel);
    ASSERT_NE(combo, nullptr);
    // The combobox was set without its callback, so the editor takes over Green's three points at
    // this sync.
    ui_adjust_sync(app_);
    ASSERT_EQ(orv_gui_curve_get_points(ctx_, adj.curve, xs, ys, 16), 3);
    EXPECT_FLOAT_EQ(ys[1], 0.7f);
    // The editor draws what the develop applies.
    EXPECT_NEAR(orv_gui_curve_eval(ctx_, adj.curve, 0.5f), edit_curve_eval(&edit().curves[EDIT_CHANNEL_GREEN], 0.5f),
                1e-6);
}

TEST_F(AdjustColour, ADragIsOneUndoStepAndAnAddedPointItsOwn)
{
    // The events sent below name the window's display as their source, so there has to be one.
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    show(SEC_CURVE);
    // Sealed after the section is shown, so the added point starts a fresh step and start is a
    // firm base for the counts.
    ui_develop_seal_history();
    const int start = depth();
    float px, py;
    // A click on the diagonal's middle adds a point: a step of its own.
    ASSERT_NO_FATAL_FAILURE(curve_point(0.5f, 0.5f, &px, &py));
    send(ALLEGRO_EVENT_MOUSE_AXES, px, py);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
    // The untouched curve holds fewer than two points, so adding one writes the identity's two
    // ends along with it: three in all.
    EXPECT_EQ(edit().curves[EDIT_CHANNEL_RGB].count, 3);
    EXPECT_EQ(depth(), start + 1);
    EXPECT_EQ(ui_adjust_curve_held(app_), 1);
    // Dragging it up in several moves is one more step.
    for (int k = 1; k <= 6; k++)
        send(ALLEGRO_EVENT_MOUSE_AXES, px, py - 12 * k);
    // Released where the sixth move ended, 6 * 12 = 72 pixels up, so letting go adds no movement
    // of its own.
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py - 72);
    EXPECT_EQ(ui_adjust_curve_held(app_), 0);
    EXPECT_EQ(depth(), start + 2);
    // With the point following the pointer, 72 pixels must lift it by more than 0.3 from 0.5. That
    // holds while the editor is less than 240 pixels high; a taller one needs a longer drag here.
    EXPECT_GT(edit().curves[EDIT_CHANNEL_RGB].y[1], 0.8f);
    // Undo takes the drag back alone, then the added point.
    ASSERT_TRUE(ui_develop_undo(app_));
    ui_adjust_sync(app_);
    EXPECT_EQ(edit().curves[EDIT_CHANNEL_RGB].count, 3);
    // The press was rounded to a whole pixel, so the point sits near 0.5 and not exactly on it.
    EXPECT_NEAR(edit().curves[EDIT_CHANNEL_RGB].y[1], 0.5f, 0.02f);
    ASSERT_TRUE(ui_develop_undo(app_));
    ui_adjust_sync(app_);
    EXPECT_LT(edit().curves[EDIT_CHANNEL_RGB].count, 2);
    float xs[16], ys[16];
    // The edit has no usable points left, yet the editor still shows the two ends of the identity.
    EXPECT_EQ(orv_gui_curve_get_points(ctx_, adj.curve, xs, ys, 16), 2);
}

TEST_F(AdjustColour, TheBackgroundMarksTheInputEndsInAmber)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_histogram_set(nullptr); // no coloured bars to mistake for the line
    ORV_GUI_CURVE *c = (ORV_GUI_CURVE *)custom_record(adj.curve);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->background, nullptr);
    const int W = 200, H = 60;
    unsigned char fr, fg, fb;
    // The field colour is taken from the current theme, so the comparisons hold in whichever
    // palette is active.
    al_unmap_rgb(theme_current()->colors[2], &fr, &fg, &fb);
    ALLEGRO_BITMAP *target = al_create_bitmap(W, H);
    ASSERT_NE(target, nullptr);
    // Stores the given black input, draws the background into the small bitmap and returns the
    // columns of row 1 that look amber. The previous target is restored at once, as the target
    // bitmap is shared state in Allegro.
    auto amber_columns = [&](float in_black) {
        EDIT_PARAMS copy = edit();
        copy.levels[EDIT_CHANNEL_RGB].in_black = in_black;
        ui_develop_set_params(app_, &copy, 0);
        ALLEGRO_BITMAP *was = al_get_target_bitmap();
        al_set_target_bitmap(target);
        c->background(c->background_user, 0, 0, W, H);
        al_set_target_bitmap(was);
        std::vector<int> found;
        for (int x = 0; x < W; x++) {
            // The red minus blue difference is measured against the field's own. With a field of
            // 40, 40, 50 that is -10; a pixel of 200, 150, 40 gives 160, which is 170 more and
            // well over 60.
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(target, x, 1), &r, &g, &b); // above any histogram bar
            // Amber over the field: redder against blue than the field by far.
            if ((int)r - (int)b - ((int)fr - (int)fb) > 60 && g > b)
                found.push_back(x);
        }
        return found;
    };
    // 0.25 of a width of 200 is column 50, and the line must be exactly one column wide.
    const std::vector<int> quarter = amber_columns(0.25f);
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_EQ(quarter[0], W / 4);
    // This call also leaves the bitmap holding a background without a line, which the field colour
    // check below reads.
    EXPECT_TRUE(amber_columns(0).empty());
    // Elsewhere the field colour of the palette.
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(target, 10, 1), &r, &g, &b);
    EXPECT_EQ(r, fr);
    EXPECT_EQ(g, fg);
    EXPECT_EQ(b, fb);
    al_destroy_bitmap(target);
}

TEST_F(AdjustColour, WheelsAreWarmerRightMagentaUpAndStoreTheirPoint)
{
    // Expected values follow 0.5 + 0.35 dx + 0.175 dy for red, 0.5 - 0.35 dy for green and 0.5 -
    // 0.35 dx + 0.175 dy for blue. At (-1, -1) red comes to -0.025 and is held at 0.
    struct {
        float dx, dy;
        float r, g, b;
    } colours[] = {
        {0, 0, 0.5f, 0.5f, 0.5f},
        {1, 0, 0.85f, 0.5f, 0.15f},
        {0, 1, 0.675f, 0.15f, 0.675f},
        {-1, -1, 0, 0.85f, 0.675f},
    };
    for (const auto &c : colours) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        float r, g, b;
        al_unmap_rgb_f(wheel_colour(c.dx, c.dy), &r, &g, &b);
        EXPECT_NEAR(r, c.r, 0.003f);
        EXPECT_NEAR(g, c.g, 0.003f);
        EXPECT_NEAR(b, c.b, 0.003f);
    }
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_seal_history();
    const int start = depth();
    for (int i = 0; i < 4; i++) {
        ORV_GUI_COLORWHEEL *wh = (ORV_GUI_COLORWHEEL *)custom_record(adj.wheel[i]);
        ASSERT_NE(wh, nullptr);
        // The point is placed in the wheel's record and the callback gets 0 as its value, so it
        // has to read the point from the wheel. The edit stores it times 100: 0.3 becomes warm 30
        // and -0.4 becomes tint -40.
        wh->x = 0.3f, wh->y = -0.4f;
        wh->on_change(adj.wheel[i], 0, wh->user);
    }
    EXPECT_EQ(depth(), start + 1); // kind 16 merges the four
    // The first three wheels write the balance arrays by index; the fourth writes the separate
    // grade fields.
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(edit().balance.warm[i], 30, 1e-4);
        EXPECT_NEAR(edit().balance.tint[i], -40, 1e-4);
    }
    EXPECT_NEAR(edit().grade_warm, 30, 1e-4);
    EXPECT_NEAR(edit().grade_tint, -40, 1e-4);
    // The sync puts each point back where the edit says.
    EDIT_PARAMS copy = edit();
    // Grade warm is cleared because with 30 left in place the point would be (0.3, 1), about 1.04
    // from the centre and outside the disc.
    copy.balance.warm[1] = -50, copy.grade_warm = 0, copy.grade_tint = 100; // the disc's top
    ui_develop_set_params(app_, &copy, 0);
    ui_adjust_sync(app_);
    float x, y;
    ASSERT_TRUE(orv_gui_colorwheel_get(ctx_, adj.wheel[1], &x, &y));
    EXPECT_FLOAT_EQ(x, -0.5f);
    ASSERT_TRUE(orv_gui_colorwheel_get(ctx_, adj.wheel[3], &x, &y));
    EXPECT_FLOAT_EQ(y, 1);
}

TEST_F(AdjustColour, TheBlocksSitInTheirSectionsAndTakeTheirKeySteps)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    app_->settings.slider_steps[UNIT_FRACTION] = 0.05;
    // A changed step setting reaches the sliders through this call. The fraction step applies to
    // the levels slider, while the selective colour sliders keep a step of 1.
    ui_adjust_apply_steps(app_);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx_, adj.levels_slider[2]), 0.05);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx_, adj.hsl_slider[0]), 1);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx_, adj.region_hsl_slider[2]), 1);
    show(SEC_COLOUR);
    float lx, ly, wx, wy, sx, sy, hx, hy, rx, ry;
    // Takes the slider of the row just before Shadows luminance, so the order checks below pin the
    // wheels between two neighbouring rows. Callers may pass null for the sizes they do not need.
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.slider[ROW_SHADOWS_LUM - 1], &lx, &ly, nullptr, nullptr));
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.wheel[0], &wx, &wy, nullptr, nullptr));
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.wheel[1], &rx, &ry, nullptr, nullptr));
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.slider_label[ROW_SHADOWS_LUM], &sx, &sy, nullptr, nullptr));
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.hsl_range, &hx, &hy, nullptr, nullptr));
    EXPECT_LT(ly, wy);      // the wheels after the row before Shadows luminance
    EXPECT_LT(wy, sy);      // and before it
    EXPECT_FLOAT_EQ(ry, wy); // two side by side
    EXPECT_GT(rx, wx);
    EXPECT_GT(hy, sy);       // selective colour after the rows
    float ww, wh;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, adj.wheel[0], nullptr, nullptr, &ww, &wh));
    EXPECT_FLOAT_EQ(ww, wh); // squares
}

} // namespace
