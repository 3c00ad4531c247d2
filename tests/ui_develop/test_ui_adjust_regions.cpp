// The panel's Regions and Local blocks on the CR2, pressed as a person
// presses them (pointer events through the toolkit, in a panel tall enough
// to show the whole section): the kind buttons and the model road
// without a runtime, the list and its selection, the rows and their labels,
// the Luma ends pushing each other, Invert, On/off and Remove with where the
// selection goes, the corrections' list and buttons, and the sections
// switching the loupe's tools.
#include <math.h>
#include <string.h>

#include <string>

#include "develop_env.h"
#include "orv_gui_text.h"
#include "ui/ui_adjust_private.h"
#include "test_needs.h"

namespace {

// Presses the Regions and Local controls with pointer events and checks the edit, the selection,
// the labels and which loupe tool is on. open() loads the raw photograph, shows one section, lays
// the panel out and syncs it. A press then goes through event(), which hands it to the toolkit and
// lets the panel react, and click() first scrolls the widget into view. Changes made without a
// press need ui_adjust_sync or ui_adjust_tick before the panel is read. A derived fixture draws
// the same sections into image files at two scales and looks for cut texts.
class AdjustRegions : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-regions"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
    }
    void placed() override
    {
        // A window that cannot be moved and has no title bar keeps the panel where layout() puts
        // it, so a press cannot drag it away.
        orv_gui_window_set_flags(ctx_, window_, ORV_GUI_WF_NOT_MOVABLE | ORV_GUI_WF_NO_TITLEBAR);
        orv_gui_window_set_zorder(ctx_, window_, ORV_GUI_ZORDER_FIXED, 0);
        ASSERT_EQ(ui_adjust_build(app_, window_), 0);
        ui_adjust_set_visible(app_, 1);
    }
    void before_close() override
    {
        // The section list is freed before the structure is wiped; the other way round its
        // pointers would be lost. Wiping it leaves nothing of this panel in the shared state for
        // the next test.
        orv_gui_sectionlist_free(&adj.sections);
        memset(&adj, 0, sizeof adj);
    }

    void open(int section)
    {
        if (!display_)
            VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
        NEED(cr2_source);
        std::string path = photo(cr2_source);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        // The section is shown before the layout, so the panel is placed with its rows open, and
        // the sync then fills in the values.
        ui_adjust_show_section(app_, section);
        layout();
        ui_adjust_sync(app_);
    }
    // Also called from click() when the panel asks for a new layout, so it must give the same
    // geometry each time.
    void layout()
    {
        // Tall enough for the whole Regions section: the toolkit's events do
        // not need the pixels behind them.
        orv_gui_set_display_size(ctx_, 960, 1800);
        orv_gui_window_set_rect(ctx_, window_, 0, 0, 960, 1800);
        ui_adjust_set_rect(app_, 600, 0, 340, 1780);
        frame();
    }
    // Only draws. Unlike a tick it does not bring the lists up to date with an edit that was
    // changed from outside the panel.
    void frame()
    {
        al_set_target_backbuffer(display_);
        orv_gui_draw(ctx_);
    }
    // The event is zeroed first so that fields not set here hold no rubbish. Positions are cut to
    // whole pixels, and dz is the wheel step, which is 0 for moves and presses.
    void event(int type, float x, float y, int dz = 0)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.display = display_;
        ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.dz = dz, ev.mouse.button = 1;
        orv_gui_process_event(ctx_, ev);
        // The panel acts on what the toolkit recorded, so this has to follow every event.
        ui_adjust_after_event(app_);
    }
    /* Scrolls the panel by the wheel until the widget shows, then presses it
       at a fraction of its width. */
    void click(int widget, float fraction = 0.5f)
    {
        // A lookup such as ui_adjust_region_widget gives -1 for an index it does not know; that is
        // caught here.
        ASSERT_GE(widget, 0);
        float last_y = 0;
        // The limit turns a widget that never comes into view into a failure instead of an endless
        // loop.
        for (int pass = 0; pass < 80; pass++) {
            if (app_->relayout) {
                // Cleared before the layout runs, so a request raised during it is kept for the
                // next pass.
                app_->relayout = 0;
                layout();
            }
            frame();
            const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx_, adj.window);
            float x, y, w, h;
            ASSERT_TRUE(win && orv_gui_widget_screen_rect(ctx_, widget, &x, &y, &w, &h));
            ASSERT_TRUE(orv_gui_widget_is_visible(ctx_, widget)) << widget;
            // The whole height must show, with 2 pixels to spare at the bottom. In a window from 0
            // to 1780, a widget 20 high at y 1760 ends at 1780, past 1778, and is scrolled first.
            if (y >= win->y && y + h <= win->y + win->h - 2) {
                const float px = x + fraction * w, py = y + h / 2;
                event(ALLEGRO_EVENT_MOUSE_AXES, px, py);
                event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
                event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py);
                frame();
                return;
            }
            last_y = y;
            // The wheel turns with the pointer halfway down the window and just left of the
            // widget. It goes up for a widget above the top edge and down otherwise, and the next
            // pass reads the new position.
            event(ALLEGRO_EVENT_MOUSE_AXES, x - 3, win->y + win->h / 2, y < win->y ? 1 : -1);
        }
        FAIL() << "widget " << widget << " never came into view, last at " << last_y;
    }
    /* A row of a list box, pressed. */
    void click_row(int list, int row)
    {
        // Does not scroll, unlike click(), so the list must already be in view and at its first
        // row.
        frame();
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, list, &x, &y, &w, &h));
        const float item = ctx_->style.listbox_default_item_height;
        const float py = y + 2 + (row + 0.5f) * item;
        event(ALLEGRO_EVENT_MOUSE_AXES, x + 20, py);
        event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 20, py);
        event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 20, py);
    }
    /* A slider set to a value by a press where the value stands. */
    void set_slider(int slider, double value, double min, double max)
    {
        float x, y, w, h;
        frame();
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, slider, &x, &y, &w, &h));
        (void)x, (void)y, (void)h;
        // Only the width is needed here: click() finds the position itself, after any scrolling.
        click(slider, press_fraction(w, (float)((value - min) / (max - min))));
    }
    static float press_fraction(float w, float t)
    {
        const float r = 7; // the handle's radius keeps the track inside the ends
        // For a slider 200 pixels wide, the lowest value is pressed at 7/200 = 0.035 of the width,
        // the middle at 0.5 and the highest at 193/200 = 0.965.
        return (r + t * (w - 2 * r)) / w;
    }
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    std::string label(int id) const { return orv_gui_label_get_text(ctx_, id); }
    std::string row_text(int list, int row) const { return orv_gui_listbox_get_item_text(ctx_, list, row); }
    // Makes a graduated, a radial and a brush region in that order and leaves the last one
    // selected.
    void make_three()
    {
        for (int k : {0, 1, 2})
            click(ui_adjust_region_widget(k));
        ASSERT_EQ(edit().nb_regions, 3);
    }
};

TEST_F(AdjustRegions, KindButtonsMakeSelectAndListRegions)
{
    // These two lookups need no photograph, as the panel was built when the fixture was placed.
    EXPECT_EQ(ui_adjust_region_widget(0), adj.region_kind_button[0]);
    EXPECT_EQ(ui_adjust_region_widget(16), -1);
    ASSERT_NO_FATAL_FAILURE(open(SEC_REGIONS));
    EXPECT_EQ(ui_develop_region_mode(), 1) << "showing Regions turns the tool on";
    EXPECT_EQ(orv_gui_listbox_get_count(ctx_, adj.region_list), 0);
    ASSERT_NO_FATAL_FAILURE(make_three());
    // The brush brought other rows into the panel, so it is laid out again before its labels are
    // read.
    layout();
    EXPECT_EQ(ui_develop_selected_region(), 2);
    EXPECT_EQ(row_text(adj.region_list, 0), "1. Graduated");
    EXPECT_EQ(row_text(adj.region_list, 2), "3. Brush");
    EXPECT_TRUE(orv_gui_listbox_is_selected(ctx_, adj.region_list, 2));
    EXPECT_EQ(adj.region_layout, 2) << "a brush lays out its own rows";
    EXPECT_EQ(label(adj.brush_label[0]), "Brush size 8%");

    // Without a model runtime a model kind makes nothing and says why.
    click(adj.region_kind_button[EDIT_REGION_SKY]);
    // The count is still that of make_three(), so the refused kind added no empty region.
    EXPECT_EQ(edit().nb_regions, 3);
    EXPECT_STREQ(app_->status, "this needs ONNX Runtime, which is not installed: see View > Models...");

    // Reselecting the selected row deselects it: a new graduated region shows.
    click_row(adj.region_list, 0);
    EXPECT_EQ(ui_develop_selected_region(), 0);
    click(adj.region_slider[1], 0.9f);
    // The press at 0.9 of the slider gives the first region an exposure that differs from a new
    // region's, which the labels below depend on.
    EXPECT_GT(edit().regions[0].exposure, 2);
    click_row(adj.region_list, 0);
    EXPECT_EQ(ui_develop_selected_region(), -1);
    EXPECT_FALSE(orv_gui_listbox_is_selected(ctx_, adj.region_list, 0));
    // With nothing selected the rows show a new region's values, so the exposure just given to the
    // first region must not appear.
    EXPECT_EQ(label(adj.region_slider_label[1]), "Exposure +0.00 EV");
    EXPECT_EQ(label(adj.region_slider_label[13]), "Luma smoothness 50%");
    EXPECT_EQ(label(adj.region_slider_label[14]), "Colour range: pick a colour first");
}

TEST_F(AdjustRegions, OnOffInvertAndRemoveMoveTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(open(SEC_REGIONS));
    ASSERT_NO_FATAL_FAILURE(make_three());
    // Each case goes on from the one before, so the order counts. On/off moves to the next region
    // and stays put on the last, Invert keeps its region, and removing the last one selects the
    // new last.
    struct {
        const char *what;
        int selected, button, want_count, want_selected;
        const char *row; /* the pressed region's row afterwards, at `selected` */
    } cases[] = {
        {"On/off on 2 of 3", 1, 10, 3, 2, "2. Radial (off)"},
        {"On/off on 3 of 3", 2, 10, 3, 2, "3. Brush (off)"},
        {"Invert keeps the selection", 0, 9, 3, 0, "1. Graduated (inverted)"},
        {"Remove the last of three", 2, 11, 2, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ui_develop_select_region(app_, c.selected);
        // The selection was changed from outside the panel, so the panel is synced before its
        // button is pressed.
        ui_adjust_sync(app_);
        click(ui_adjust_region_widget(c.button));
        EXPECT_EQ(edit().nb_regions, c.want_count);
        EXPECT_EQ(ui_develop_selected_region(), c.want_selected);
        // After Remove there is no row left at the old index, so that case has none to compare.
        if (c.row) {
            EXPECT_EQ(row_text(adj.region_list, c.selected), c.row);
        }
    }
    ui_develop_select_region(app_, 0);
    ui_adjust_sync(app_);
    // The first region was inverted by the third case and still is, so its button shows the other
    // caption.
    EXPECT_EQ(orv_gui_button_get_label(ctx_, adj.region_invert), std::string("Inverted"));
    click(adj.region_mask);
    EXPECT_EQ(ui_develop_mask_shown(), 1);
    EXPECT_EQ(orv_gui_button_get_label(ctx_, adj.region_mask), std::string("Hide mask"));
    click(adj.region_mask);
    EXPECT_EQ(ui_develop_mask_shown(), 0);
    click(adj.region_no_colour);
    click(adj.region_pick_colour);
    EXPECT_EQ(ui_develop_picking_region_colour(), 1);
    EXPECT_EQ(orv_gui_button_get_label(ctx_, adj.region_pick_colour), std::string("Click the photo"));
    // A second press on the same button gives up picking; no colour was taken from the photograph.
    click(adj.region_pick_colour);
    EXPECT_EQ(ui_develop_picking_region_colour(), 0);
}

TEST_F(AdjustRegions, TheLumaEndsPushEachOther)
{
    ASSERT_NO_FATAL_FAILURE(open(SEC_REGIONS));
    click(ui_adjust_region_widget(0));
    // Row 11 is the lower end and row 12 the upper, and each case starts from the last one's
    // result. Moving the lower end to 0.8 lifts the upper from 0.6, and moving the upper to 0.1
    // pulls the lower down from 0.8.
    struct {
        int row;
        double value;
        float low, high;
        const char *low_label, *high_label;
    } cases[] = {
        {12, 0.6, 0, 0.6f, "Luma from 0%", "Luma to 60%"},
        {11, 0.8, 0.8f, 0.8f, "Luma from 80%", "Luma to 80%"},
        {12, 0.1, 0.1f, 0.1f, "Luma from 10%", "Luma to 10%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_NO_FATAL_FAILURE(set_slider(adj.region_slider[c.row], c.value, 0, 1));
        // A press lands on a whole pixel, so the value is only close to the one asked for.
        EXPECT_NEAR(edit().regions[0].range_low, c.low, 0.02);
        EXPECT_NEAR(edit().regions[0].range_high, c.high, 0.02);
    }
    // Labels: every unit's format, from the table.
    struct {
        int row;
        double value;
        int colour;
        const char *text;
    } labels[] = {{1, 1.5, 0, "Exposure +1.50 EV"}, {2, -30, 0, "Contrast -30"}, {10, 40, 0, "Noise 40"},
                  {0, 0.25, 0, "Soft edge 25%"},    {14, 0.5, 1, "Colour range 50%"},
                  {14, 0.5, 0, "Colour range: pick a colour first"}};
    for (const auto &l : labels) {
        char out[128];
        // The colour flag matters for row 14: the same value reads as a percentage with a colour
        // and as a request to pick one without.
        region_label_text(l.row, l.value, l.colour, out);
        EXPECT_STREQ(out, l.text);
    }
}

TEST_F(AdjustRegions, TheLocalBlockListsAndChangesCorrections)
{
    ASSERT_NO_FATAL_FAILURE(open(SEC_LOCAL));
    EXPECT_EQ(ui_develop_local_mode(), 1) << "showing Local turns the spot tool on";
    EXPECT_EQ(ui_develop_region_mode(), 0);
    EXPECT_EQ(ui_adjust_local_remove_widget(), adj.layer_remove);
    EDIT_PARAMS e = edit();
    for (int kind : {0, 1, 2}) {
        EDIT_LAYER l;
        edit_layer_defaults(&l, kind);
        // The spots stand at x 0.2, 0.4 and 0.6, so no two share a place.
        l.x = 0.2f + 0.2f * kind, l.y = 0.5f;
        edit_params_add_layer(&e, &l);
    }
    ui_develop_set_params(app_, &e, 0);
    // The corrections came in through the edit and not by a press, so the list is filled by this
    // tick.
    ui_adjust_tick(app_);
    ASSERT_EQ(orv_gui_listbox_get_count(ctx_, adj.layer_list), 3);
    EXPECT_EQ(row_text(adj.layer_list, 1), "2. Heal");
    click_row(adj.layer_list, 1);
    EXPECT_EQ(ui_develop_selected_layer(), 1);
    // The slider starts at 0.005 and not at 0, so 0.2 stands at 0.195 / 0.995, about 0.196 of the
    // track.
    ASSERT_NO_FATAL_FAILURE(set_slider(adj.local_slider[0], 0.2, 0.005, 1));
    EXPECT_NEAR(edit().layers[1].radius, 0.2, 0.02);
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the beginning of the label and leaves the number open.
    EXPECT_EQ(label(adj.local_label[0]).rfind("Size ", 0), 0u);
    click(adj.layer_toggle);
    EXPECT_EQ(row_text(adj.layer_list, 1), "2. Heal (off)");
    EXPECT_EQ(ui_develop_selected_layer(), 2) << "On/off moves to the next";
    // On/off moved the selection on to the third correction, so that is the one removed here and
    // the switched-off one stays.
    click(adj.layer_remove);
    EXPECT_EQ(edit().nb_layers, 2);
    EXPECT_EQ(ui_develop_selected_layer(), 1) << "the last removed: the new last";
    // Regions shown instead: the spot tool goes off, the region tool on.
    ui_adjust_show_section(app_, SEC_REGIONS);
    EXPECT_EQ(ui_develop_local_mode(), 0);
    EXPECT_EQ(ui_develop_region_mode(), 1);
    // A single bit, 1 << 7, so showing Regions also closed Local.
    EXPECT_EQ(ui_adjust_open_sections(), 128u);
}

} // namespace

namespace {

// The font has to be installed at this path, or use_scale() fails the test.
const char *const FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Pictures under build/shots/: Regions with a graduated region selected and
// with a brush region, and Local with three spots, at scale 1 and 2 (the
// loupe with a mask shown is the regions self-test's picture). No text of
// the panel may be cut.
class RegionShots : public AdjustRegions {
protected:
    bool with_ttf() const override { return true; }
    // The context gets the fixture's own font back before the loaded ones are destroyed, so that
    // it never points at a font that is gone.
    void before_close() override
    {
        AdjustRegions::before_close();
        orv_gui_set_default_font(ctx_, font_);
        for (ALLEGRO_FONT *f : fonts_)
            al_destroy_font(f);
    }
    // Loads a font on every call, even for a scale used before, and keeps it until the end, since
    // the context may still draw with it. The minimum width is asked for after the font is set,
    // because it depends on the text, and is at least 300 times the scale, so 600 at scale 2.
    void use_scale(float s)
    {
        app_->ui_scale = s;
        ALLEGRO_FONT *font = al_load_ttf_font(FACE, ui_scale_font_px(s), 0);
        ASSERT_NE(font, nullptr);
        fonts_.push_back(font);
        orv_gui_set_default_font(ctx_, font);
        ui_adjust_set_rect(app_, 0, 0, fmaxf(ceilf(ui_adjust_min_width(app_)), 300 * s), 1780);
    }
    // Draws into a bitmap of its own, so a picture can be taller than the display. The former
    // target is put back before this bitmap is destroyed.
    void shoot(const std::string &name, float w, float h)
    {
        ALLEGRO_BITMAP *target = al_create_bitmap((int)w, (int)h);
        ASSERT_NE(target, nullptr);
        ALLEGRO_BITMAP *was = al_get_target_bitmap();
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(30, 30, 30));
        orv_gui_draw(ctx_);
        al_set_target_bitmap(was);
        fs::path dir = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
        fs::create_directories(dir);
        EXPECT_TRUE(al_save_bitmap((dir / (name + ".png")).c_str(), target)) << name;
        al_destroy_bitmap(target);
        // Each cut text is a failure of its own, and the remaining pictures are still made.
        for (const std::string &t : cut_texts(adj.window))
            ADD_FAILURE() << name << ": \"" << t << "\" is cut";
    }
    std::vector<ALLEGRO_FONT *> fonts_;
};

TEST_F(RegionShots, RegionsAndLocalAtBothScales)
{
    ASSERT_NO_FATAL_FAILURE(open(SEC_REGIONS));
    for (float s : {1.0f, 2.0f}) {
        SCOPED_TRACE(s);
        ASSERT_NO_FATAL_FAILURE(use_scale(s));
        // The panel's width has just been set by use_scale(), so it is read after that call; 20
        // pixels are left beside it. At scale 2 the picture is 2600 high.
        const float w = adj.panel_rect[2] + 20, h = 1300 * s;
        char name[64];
        // The regions are made in the first round only, and the second scale shows the same two.
        if (edit().nb_regions == 0) {
            click(ui_adjust_region_widget(0));
            click(ui_adjust_region_widget(2));
        }
        ui_develop_select_region(app_, 0);
        ui_adjust_sync(app_);
        // Another region can bring other rows and labels, so the width is worked out again for
        // them.
        use_scale(s);
        snprintf(name, sizeof name, "regions.s%.0f.graduated", s);
        shoot(name, w, h);
        // The brush was the second region made, so it has index 1 although its kind button is
        // number 2.
        ui_develop_select_region(app_, 1);
        ui_adjust_sync(app_);
        use_scale(s);
        snprintf(name, sizeof name, "regions.s%.0f.brush", s);
        shoot(name, w, h);
    }
    ui_adjust_show_section(app_, SEC_LOCAL);
    EDIT_PARAMS e = edit();
    for (int kind : {0, 1, 2}) {
        EDIT_LAYER l;
        edit_layer_defaults(&l, kind);
        // Each spot takes its source straight below itself, at y 0.8 against 0.6.
        l.x = 0.25f + 0.25f * kind, l.y = 0.6f, l.source_x = l.x, l.source_y = 0.8f;
        edit_params_add_layer(&e, &l);
    }
    ui_develop_set_params(app_, &e, 0);
    for (float s : {1.0f, 2.0f}) {
        ASSERT_NO_FATAL_FAILURE(use_scale(s));
        ui_develop_select_layer(app_, 1);
        // Synced after the scale and the selection are both set, so the picture shows the second
        // spot's values.
        ui_adjust_sync(app_);
        char name[64];
        snprintf(name, sizeof name, "local.s%.0f.three", s);
        shoot(name, adj.panel_rect[2] + 20, 700 * s);
    }
}

} // namespace
