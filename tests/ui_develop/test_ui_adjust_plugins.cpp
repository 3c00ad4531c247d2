// The panel's plug-in block over the fixture plug-ins (watermark, film-grain,
// sixteen): which widgets a descriptor shows, boxes storing exactly 1 and 0,
// Remove on the only instance, "Add another" at 0 and at 12 instances, the
// export's marks as target, and under xvfb-run shots/plugins-block.png.
#include <gtest/gtest.h>

#include <string.h>

#include "adjust_env.h"
#include "plugin/plugin_host.h"
#include "ui/ui_adjust_plugins.h"
#include "ui/ui_export.h"

namespace {

// Runs the panel's plug-in block over three fixture plug-ins. A test opens a photograph, picks a
// plug-in by id with show(), then calls the panel's own callbacks directly instead of sending
// mouse events. The results are read back from two sides: the stored edit through edit(), and the
// widgets the panel laid out. The photograph has to be open first, because the callbacks change
// its edit, and show() has to come before the widget checks, because it decides which plug-in the
// widgets stand for.
class AdjustPlugins : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjplug"; }
    void configure() override
    {
        app_->ui_scale = 1;
        // The fixtures are loaded by names such as film_grain, while the edits and show() use the
        // plug-in's id, film-grain with a hyphen.
        ASSERT_EQ(load_fixture_plugins({"watermark", "film_grain", "sixteen"}), 3);
    }
    void after_release() override { plugin_host_unload(); }

    void open_coffee()
    {
        NEED(coffee);
        std::string path = photo(coffee);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
        ui_develop_flush();
        // The sync comes after the flush, so the panel is matched to the photograph once its
        // develop is done.
        ui_adjust_sync(app_);
    }
    void show(const char *id)
    {
        ASSERT_EQ(ui_adjust_show_plugin(app_, id), 1) << id;
        ui_adjust_show_section(app_, SEC_PLUGINS);
        ui_adjust_set_rect(app_, 600, 0, 300, 600);
    }
    ORV_GUI_WIDGET *widget(int id) const { return orv_gui_get_widget(ctx_, id); }
    // Reads the widget's own visible flag, so a widget that is scrolled out of sight still counts
    // as shown. An id without a widget counts as not shown.
    bool shown(int id) const { return widget(id) && widget(id)->visible; }
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    int count_of(const char *id) const { return plugin_count_of(&edit(), id); }
    // Needs at least one instance of the plug-in in the edit, so tests check count_of() or cause
    // an instance to be made first. The reference points into the current edit, not to a copy.
    const EDIT_PLUGIN &first(const char *id) const { return edit().plugins[plugin_nth(&edit(), id, 0)]; }
    // Goes straight to the handler and past the button's enabled flag, which lets a test reach the
    // handler's own refusal behind a disabled button.
    void press(int id) { on_instance_button(id, app_); }
    void on_off() { on_button(adj.plugin_on, app_); }
};

} // namespace

TEST_F(AdjustPlugins, SixteenParametersShowFifteenSlidersAndABox)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("sixteen");
    int sliders = 0;
    // Sliders and boxes share the parameter's index. Parameter 3 is the box, so slider 3 stays
    // hidden and 16 - 1 = 15 sliders are counted.
    for (int i = 0; i < 16; i++)
        sliders += shown(adj.plugin_slider[i]);
    EXPECT_EQ(sliders, 15);
    EXPECT_TRUE(shown(adj.plugin_check[3]));
    EXPECT_FALSE(shown(adj.plugin_slider[3]));
    EXPECT_FALSE(shown(adj.plugin_target_combo)) << "a develop-stage plug-in has no export target";
    EXPECT_FALSE(shown(adj.plugin_instance_combo)) << "it runs once";
    EXPECT_STREQ(orv_gui_checkbox_get_label(ctx_, adj.plugin_check[3]), "Box");
    EXPECT_EQ(ui_adjust_plugin_widget(13), adj.plugin_slider[3]);

    // Ticking stores exactly 1 and switches the new instance on; unticking 0.
    for (int ticked : {1, 0}) {
        on_plugin_check(adj.plugin_check[3], ticked, app_);
        // Still 1 on the second pass: the first tick made the instance and the untick reuses it.
        ASSERT_EQ(count_of("sixteen"), 1);
        EXPECT_EQ(first("sixteen").values[3], ticked ? 1.0f : 0.0f);
        EXPECT_EQ(first("sixteen").enabled, 1);
        EXPECT_EQ(first("sixteen").nb_values, 16);
    }
    // A slider of a switched-off instance switches it on.
    on_off();
    EXPECT_EQ(first("sixteen").enabled, 0);
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, adj.plugin_on), "Off");
    on_plugin_slider(adj.plugin_slider[0], 7.5, app_);
    EXPECT_EQ(first("sixteen").enabled, 1);
    EXPECT_EQ(first("sixteen").values[0], 7.5f);
    EXPECT_EQ(std::string(orv_gui_label_get_text(ctx_, adj.plugin_slider_label[0])), "Value 1 7.5");
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, adj.plugin_on), "On");
}

TEST_F(AdjustPlugins, AFontThatIsNotThereFallsBackToTheBuiltInFace)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("sixteen");
    EXPECT_TRUE(shown(adj.plugin_font[0]));
    EXPECT_TRUE(shown(adj.plugin_text[0]));
    // Nothing creates this file in the test's folder. The path is stored as typed all the same,
    // and only the label and the font list tell that the built-in face is used.
    const fs::path missing = dir_ / "gone.ttf";
    on_plugin_text(adj.plugin_text[0], missing.c_str(), app_);
    EXPECT_STREQ(first("sixteen").texts[0], missing.c_str());
    ui_adjust_sync(app_);
    EXPECT_STREQ(orv_gui_label_get_text(ctx_, adj.plugin_text_label[0]), "Font - not found here, DejaVu Sans is used");
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.plugin_font[0]), 0);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx_, adj.plugin_font[0], 0), "DejaVu Sans (built in)");
    EXPECT_EQ(adj.fonts_listed, 1);
    // A font of the list is chosen by its path, and item 0 empties it.
    if (adj.font_count > 0) {
        // Item 0 is the built-in face, so item n stands for fonts[n - 1]: choosing item 1 stores
        // the path of fonts[0].
        on_plugin_font(adj.plugin_font[0], 1, app_);
        EXPECT_STREQ(first("sixteen").texts[0], adj.fonts[0].path);
        EXPECT_STREQ(orv_gui_label_get_text(ctx_, adj.plugin_text_label[0]), "Font");
        EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.plugin_font[0]), 1);
    }
    on_plugin_font(adj.plugin_font[0], 0, app_);
    EXPECT_STREQ(first("sixteen").texts[0], "");
}

TEST_F(AdjustPlugins, RemovingTheOnlyInstancePutsItBack)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("watermark");
    // The slider and the text move away from their defaults, 60 to 20 and "Vantrel" to "Mine", so
    // the reset can be seen. Switching off afterwards tells a kept state from one that the reset
    // turned on again.
    on_plugin_slider(adj.plugin_slider[1], 20, app_);
    on_plugin_text(adj.plugin_multiline[0], "Mine", app_);
    on_off();
    ASSERT_EQ(count_of("watermark"), 1);
    ASSERT_EQ(first("watermark").enabled, 0);
    press(adj.plugin_remove_instance);
    ASSERT_EQ(count_of("watermark"), 1) << "the only one stays";
    // Taken after the press, so it reads the entry as the reset left it.
    const EDIT_PLUGIN &p = first("watermark");
    EXPECT_EQ(p.enabled, 0) << "its On/Off state is kept";
    EXPECT_EQ(p.values[1], 60.0f);
    EXPECT_EQ(p.values[0], 8.0f);
    EXPECT_STREQ(p.texts[0], "Vantrel");
    EXPECT_EQ(p.colors[0][3], 1.0f);
}

TEST_F(AdjustPlugins, AddAnotherNeedsOneAndRoom)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("watermark");
    EXPECT_TRUE(shown(adj.plugin_instance_combo));
    // None yet: disabled, and a press is refused.
    EXPECT_FALSE(widget(adj.plugin_add_instance)->enabled);
    press(adj.plugin_add_instance);
    EXPECT_STREQ(app_->status, "this photograph already has as many of these as it can");
    EXPECT_EQ(count_of("watermark"), 0);

    // With no instance yet, On/Off makes the first one, so the Add that follows gives two.
    on_off();
    EXPECT_TRUE(widget(adj.plugin_add_instance)->enabled);
    press(adj.plugin_add_instance);
    ASSERT_EQ(count_of("watermark"), 2);
    EXPECT_EQ(adj.plugin_instance, 1);
    ASSERT_EQ(orv_gui_combobox_get_count(ctx_, adj.plugin_instance_combo), 2);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx_, adj.plugin_instance_combo, 1), "Watermark 2");
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.plugin_instance_combo), 1);
    // Removing the second while it is shown shows 1 of 1.
    press(adj.plugin_remove_instance);
    EXPECT_EQ(count_of("watermark"), 1);
    EXPECT_EQ(adj.plugin_instance, 0);
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.plugin_instance_combo), 1);

    // Twelve instances of any plug-ins fill the edit.
    EDIT_PARAMS full = edit();
    // Starts after the one watermark left and fills the other slots with film-grain. The watermark
    // count stays at 1, so the refusal below comes from the whole edit being full, which has its
    // own message.
    for (int i = full.nb_plugins; i < EDIT_MAX_PLUGINS; i++) {
        full.plugins[i] = EDIT_PLUGIN{};
        snprintf(full.plugins[i].id, sizeof full.plugins[i].id, "%s", "film-grain");
    }
    full.nb_plugins = EDIT_MAX_PLUGINS;
    ui_develop_set_params(app_, &full, 0);
    ui_adjust_sync(app_);
    EXPECT_FALSE(widget(adj.plugin_add_instance)->enabled);
    press(adj.plugin_add_instance);
    EXPECT_STREQ(app_->status, "this photograph already uses as many plugins as it can");
    EXPECT_EQ(edit().nb_plugins, EDIT_MAX_PLUGINS);
}

TEST_F(AdjustPlugins, AColourPairedWithAParameterShowsItUnderItsRow)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("watermark");
    EXPECT_TRUE(shown(adj.plugin_swatch[0]));
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, adj.plugin_colour_button[0]), "#FFFFFFFF");
    // Opacity (parameter 1) sits under the colour, above Position (0).
    const float colour_y = widget(adj.plugin_colour_button[0])->y;
    EXPECT_GT(widget(adj.plugin_slider[1])->y, colour_y);
    EXPECT_LT(widget(adj.plugin_slider[1])->y, widget(adj.plugin_slider[0])->y);
    EXPECT_TRUE(shown(adj.plugin_multiline[0])) << "the line is a multi-line text";
    EXPECT_TRUE(shown(adj.plugin_text[1]));
    EXPECT_FALSE(shown(adj.plugin_font[0]));
    EXPECT_TRUE(shown(adj.plugin_target_combo)) << "an output-stage plug-in";
}

TEST_F(AdjustPlugins, TheExportsMarksNeverReachThePhotograph)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    ASSERT_EQ(ui_export_build(app_), 0);
    ASSERT_EQ(ui_adjust_edit_export_marks(app_), 1);
    EXPECT_EQ(adj.plugin_target, 1);
    // The shift binds before the &, so this tests the section's own bit in open_sections.
    EXPECT_TRUE(adj.open_sections >> SEC_PLUGINS & 1);
    EXPECT_EQ(ui_develop_export_marks_shown(), 1);
    ui_adjust_set_rect(app_, 600, 0, 300, 600);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, adj.plugin_target_combo), 1);
    EXPECT_FALSE(widget(adj.plugin_pick[0])->enabled) << "no picks for the export";

    // With the target at 1 the same slider callback writes to the export's marks, and the
    // photograph's count stays 0.
    on_plugin_slider(adj.plugin_slider[2], 40, app_);
    EDIT_PLUGIN marks[4];
    int skip = 0;
    ASSERT_EQ(ui_export_marks(marks, 4, &skip), 1);
    EXPECT_STREQ(marks[0].id, "watermark");
    EXPECT_EQ(marks[0].values[2], 40.0f);
    EXPECT_EQ(count_of("watermark"), 0) << "the photograph's edit";
    // The view shows them: an outline appended for the export's mark.
    refresh_handles();
    ASSERT_EQ(dev.overlay_count, 1);
    EXPECT_EQ(dev.overlay_is_mark[0], 1);

    // Another plug-in puts the target back to the photograph.
    show("film-grain");
    EXPECT_EQ(adj.plugin_target, 0);
    ui_develop_set_export_marks(app_, nullptr, 0, 0);
    ui_develop_show_export_marks(app_, 0);
}

TEST_F(AdjustPlugins, ShotOfTheBlock)
{
    ASSERT_NO_FATAL_FAILURE(open_coffee());
    show("watermark");
    on_off();
    // Tall enough for the whole block below the folded sections.
    orv_gui_set_display_size(ctx_, 960, 1000);
    orv_gui_window_set_rect(ctx_, window_, 0, 0, 960, 1000);
    ui_adjust_set_rect(app_, 600, 0, 300, 1000);
    place_view_buttons(0, 1000, 590);
    save_shot("plugins-block", 960, 1000);
    // Adds a failure for each cut text without stopping, so one run names them all.
    for (const std::string &t : cut_texts(adj.window))
        ADD_FAILURE() << "\"" << t << "\" is cut";
}
