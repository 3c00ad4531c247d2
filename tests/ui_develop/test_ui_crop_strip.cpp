// The crop tool's strip over the CR2 (3522 x 2348, exactly 3:2), driven by
// clicks and keys through the toolkit: the two- and three-row layouts,
// Done's fields as a table (numbers only: "nan", "inf" and exponents count
// as empty), the ratios, Swap, Clear, the angle slider and Level, and under
// xvfb-run the strip drawn in two rows, in the interface's face, into
// shots/crop_strip.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <math.h>
#include <string.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "develop_env.h"
#include "orv_gui_text.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "sidecar/sidecar.h"
#include "ui/ui_develop_private.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

const float FW = 3522, FH = 2348, STRIP_H = 56, WIDTH = 960;

class CropStrip : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-cropstrip"; }
    void configure() override { app_->ui_scale = 1; }
    void placed() override
    {
        // The strip is built once a process, as in the program, and lives in
        // this test's toolkit context: ctest runs every test in a process of its own.
        static bool built = false;
        if (built)
            GTEST_SKIP() << "the strip was built in an earlier test of this process";
        built = true;
        ASSERT_EQ(ui_crop_build(app_, window_), 0);
        EXPECT_EQ(ui_crop_build(app_, window_), -1) << "a second build fails";
        ui_crop_set_visible(app_, 1);
        ui_crop_set_rect(app_, 0, 0, WIDTH, STRIP_H);
    }
    bool with_ttf() const override { return true; }
    void before_close() override
    {
        ui_crop_set_visible(app_, 0);
        if (font_ttf_) {
            orv_gui_set_default_font(ctx_, font_);
            al_destroy_font(font_ttf_);
        }
    }

    /* The CR2 open with the loupe under the strip and the crop tool on. */
    void open_cr2()
    {
        ASSERT_NO_FATAL_FAILURE(open_copy(""));
        ASSERT_TRUE(ui_crop_choose_ratio(app_, "Free"));
        ui_crop_sync(app_);
    }
    /* A copy of the CR2 under `name` open, the tool opened on it and the
       strip filled, as the router fills it after the decode. */
    void open_copy(const std::string &name)
    {
        if (!display_)
            VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
        NEED(cr2_source);
        std::string path = photo(cr2_source, name);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
        ASSERT_EQ(ui_develop_showing(), 2);
        ui_develop_set_rect(app_, 0, STRIP_H, 940, 560);
        dev.view_x = 0, dev.view_y = STRIP_H, dev.view_w = 940, dev.view_h = 560;
        ui_develop_zoom_fit(app_);
        ui_develop_set_crop_mode(app_, 1);
        ui_crop_sync(app_);
    }

    void send(int type, float x, float y, int keycode = 0, int unichar = 0)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        if (type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR) {
            ev.keyboard.display = display_;
            ev.keyboard.keycode = keycode;
            ev.keyboard.unichar = unichar;
        } else {
            ev.mouse.display = display_;
            ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.button = 1;
        }
        orv_gui_process_event(ctx_, ev);
    }
    void click(int widget)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, widget, &x, &y, &w, &h));
        send(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 2, y + h / 2);
    }
    /* A press at `share` of a widget's width, in its middle row. */
    void click_across(int widget, float share)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, widget, &x, &y, &w, &h));
        send(ALLEGRO_EVENT_MOUSE_AXES, x + w * share, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w * share, y + h / 2);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w * share, y + h / 2);
    }
    std::string shown_row() const
    {
        const int combo = ui_crop_ratio_widget();
        return orv_gui_combobox_get_item_text(ctx_, combo, orv_gui_combobox_get_selected(ctx_, combo));
    }
    /* The box in pixels of the frame in force: width over height. */
    static float box_shape()
    {
        float fw, fh;
        if (!ui_develop_crop_frame(&fw, &fh))
            return 0;
        const EDIT_CROP &c = dev.params.crop;
        const bool box = c.w > 0 && c.h > 0;
        return (box ? c.w * fw : fw) / (box ? c.h * fh : fh);
    }
    int button(const char *caption) { return orv_gui_window_find_button(ctx_, window_, caption); }
    /* Clicks into a field, empties it and types the text key by key. */
    void type(int field, const std::string &text)
    {
        ASSERT_NO_FATAL_FAILURE(click(field));
        orv_gui_textarea_set_text(ctx_, field, "");
        for (char c : text)
            send(ALLEGRO_EVENT_KEY_CHAR, 0, 0, 0, (unsigned char)c);
    }
    int field(int i) const { return field_ids_[i]; }
    void find_fields()
    {
        // The strip's four text areas, made in order X, Y, W, H.
        int n = 0;
        for (int id = 0; id < 4096 && n < 4; id++) {
            ORV_GUI_WIDGET *w = orv_gui_get_widget(ctx_, id);
            if (w && w->kind == ORV_GUI_KIND_TEXTAREA)
                field_ids_[n++] = id;
        }
        ASSERT_EQ(n, 4);
    }
    std::string text(int id) const { return orv_gui_textarea_get_text(ctx_, id); }

    /* What the tool is used for before a Cancel, one way each. */
    void angle_to_two(int slider)
    {
        ASSERT_NO_FATAL_FAILURE(click_across(slider, 0.5f));
        for (int i = 0; i < 20; i++) // tenths of a degree from the middle
            send(ALLEGRO_EVENT_KEY_CHAR, 0, 0, ALLEGRO_KEY_RIGHT);
        EXPECT_GT(dev.params.straighten, 1.0f);
    }
    void guides_and_upright()
    {
        ASSERT_NO_FATAL_FAILURE(click(button("Guides")));
        EXPECT_EQ(ui_develop_guide_mode(), 1);
        ASSERT_NO_FATAL_FAILURE(click(button("Upright")));
    }
    void clear_all()
    {
        ASSERT_NO_FATAL_FAILURE(click(button("Guides")));
        ASSERT_NO_FATAL_FAILURE(click(button("Clear")));
        EXPECT_EQ(dev.params.straighten, 0);
    }

    int field_ids_[4] = {-1, -1, -1, -1};
    ALLEGRO_FONT *font_ttf_ = nullptr;
};

TEST_F(CropStrip, HeightAndRowsFollowTheWidth)
{
    struct {
        float scale, width, height;
    } cases[] = {{1, 757, 82}, {1, 758, 56}, {1, 1280, 56}, {2, 1515, 164}, {2, 1516, 112}};
    for (const auto &c : cases) {
        app_->ui_scale = c.scale;
        EXPECT_FLOAT_EQ(ui_crop_height(app_, c.width), c.height) << c.scale << " x " << c.width;
    }
    app_->ui_scale = 1;
    ui_crop_set_visible(app_, 0);
    EXPECT_FLOAT_EQ(ui_crop_height(app_, 1280), 0) << "hidden";
    ui_crop_set_visible(app_, 1);

    // Every widget inside the strip and none overlapping another, in both layouts.
    ASSERT_NO_FATAL_FAILURE(find_fields());
    for (float width : {757.f, 758.f, 960.f}) {
        const float h = ui_crop_height(app_, width);
        ui_crop_set_rect(app_, 0, 0, width, h);
        std::vector<int> ids = {ui_crop_ratio_widget(), button("Swap"),   button("Clear"),
                                button("Done"),        button("Cancel"), ui_crop_angle_widget(),
                                ui_crop_level_widget(), button("Guides"), button("Upright")};
        for (int i = 0; i < 4; i++)
            ids.push_back(field(i));
        std::vector<std::array<float, 4>> r;
        for (int id : ids) {
            float x, y, w, hh;
            ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, id, &x, &y, &w, &hh)) << id;
            float ox, oy, ow, oh;
            orv_gui_widget_screen_rect(ctx_, ui_crop_ratio_widget(), &ox, &oy, &ow, &oh);
            EXPECT_GE(x, ox - 0.5f) << width << ": widget " << id;
            EXPECT_LE(x + w, ox - 8 + width + 0.5f) << width << ": widget " << id;
            EXPECT_LE(y + hh, oy - 4 + h + 0.5f) << width << ": widget " << id;
            EXPECT_GE(w, 20) << width << ": widget " << id << " too narrow";
            r.push_back({x, y, w, hh});
        }
        for (size_t i = 0; i < r.size(); i++)
            for (size_t j = i + 1; j < r.size(); j++) {
                const bool apart = r[i][0] + r[i][2] <= r[j][0] + 0.5f || r[j][0] + r[j][2] <= r[i][0] + 0.5f ||
                                   r[i][1] + r[i][3] <= r[j][1] + 0.5f || r[j][1] + r[j][3] <= r[i][1] + 0.5f;
                EXPECT_TRUE(apart) << width << ": widgets " << ids[i] << " and " << ids[j] << " overlap";
            }
        float x0, y0, w0, h0, xf, yf, wf, hf;
        orv_gui_widget_screen_rect(ctx_, ui_crop_ratio_widget(), &x0, &y0, &w0, &h0);
        orv_gui_widget_screen_rect(ctx_, field(0), &xf, &yf, &wf, &hf);
        EXPECT_EQ(yf > y0, h > 60) << width << ": the fields have a row of their own only in three rows";
    }
}

TEST_F(CropStrip, DoneTakesOnlyNumbersAndAlwaysEndsTheTool)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ASSERT_NO_FATAL_FAILURE(find_fields());
    const EDIT_CROP none = {0, 0, 0, 0};
    struct {
        const char *x, *y, *w, *h;
        EDIT_CROP want;
    } cases[] = {
        {"352", "470", "1761", "1174", {0.1f, 470 / FH, 0.5f, 0.5f}},
        {" 352 ", "+470", "1761.0", "1174", {0.1f, 470 / FH, 0.5f, 0.5f}},
        {"-50", "-1", "1761", "1174", {0, 0, 0.5f, 0.5f}},       // negatives become 0
        {"3000", "2000", "9999", "1174", {0, 0.5f, 1, 0.5f}},    // pulled back inside
        {"352", "470", "1761", "", none},                       // three fields typed
        {"nan", "470", "1761", "1174", none},
        {"352", "inf", "1761", "1174", none},
        {"352", "470", "-inf", "1174", none},
        {"352", "470", "1e9", "1174", none},
        {"352", "470", "1761", "1e39", none},
        {"0x10", "470", "1761", "1174", none},
        {"352px", "470", "1761", "1174", none},
        {"352", "470", "0", "1174", none},                      // no width: nothing
        {".", "470", "1761", "1174", none},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.x) + "," + c.y + "," + c.w + "," + c.h;
        dev.params.crop = none;
        ui_develop_set_crop_mode(app_, 1);
        ui_crop_sync(app_);
        const char *texts[4] = {c.x, c.y, c.w, c.h};
        for (int i = 0; i < 4; i++)
            ASSERT_NO_FATAL_FAILURE(type(field(i), texts[i]));
        EXPECT_EQ(text(field(3)), c.h) << what << ": typed key by key";
        ASSERT_NO_FATAL_FAILURE(click(button("Done")));
        const EDIT_CROP &got = dev.params.crop;
        EXPECT_NEAR(got.x, c.want.x, 1e-4) << what;
        EXPECT_NEAR(got.y, c.want.y, 1e-4) << what;
        EXPECT_NEAR(got.w, c.want.w, 1e-4) << what;
        EXPECT_NEAR(got.h, c.want.h, 1e-4) << what;
        EXPECT_TRUE(isfinite(got.x) && isfinite(got.y) && isfinite(got.w) && isfinite(got.h)) << what;
        EXPECT_EQ(ui_develop_crop_mode(), 0) << what << ": Done ends the tool";
    }
}

TEST_F(CropStrip, RatiosSwapAndTheFieldsFollowTheEdit)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ASSERT_NO_FATAL_FAILURE(find_fields());
    EXPECT_EQ(text(field(2)), "3522") << "no crop: the whole frame";
    EXPECT_EQ(text(field(3)), "2348");

    // "5:4", picked in the combo's list (six rows from "Free"), with no crop:
    // too tall for the frame at full width, so the full height.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, ui_crop_ratio_widget(), &x, &y, &w, &h));
    ASSERT_NO_FATAL_FAILURE(click(ui_crop_ratio_widget()));
    const float row = y + h + 5.5f * h; // the list opens below, one row per entry
    send(ALLEGRO_EVENT_MOUSE_AXES, x + 20, row);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 20, row);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 20, row);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx_, ui_crop_ratio_widget()), 5);
    EXPECT_NEAR(ui_crop_ratio(), 1.25f, 1e-5);
    EXPECT_NEAR(dev.params.crop.h, 1, 1e-5);
    EXPECT_NEAR(dev.params.crop.w, 1.25f * FH / FW, 1e-5);
    EXPECT_EQ(text(field(2)), "2935");
    // "16:9" with no crop: the full width, the height from the ratio.
    dev.params.crop = EDIT_CROP{0, 0, 0, 0};
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "16:9"));
    EXPECT_NEAR(dev.params.crop.w, 1, 1e-5);
    EXPECT_NEAR(dev.params.crop.h, FW / (16.f / 9) / FH, 1e-5);
    EXPECT_EQ(text(field(3)), "1981");
    // "3:2" on a frame that is exactly 3:2 gives the whole frame.
    dev.params.crop = EDIT_CROP{0, 0, 0, 0};
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "3:2"));
    EXPECT_NEAR(dev.params.crop.w, 1, 1e-5);
    EXPECT_NEAR(dev.params.crop.h, 1, 1e-5);
    EXPECT_FALSE(ui_crop_choose_ratio(app_, "2:1"));

    // "Original" on a portrait box turns the photograph's ratio over.
    dev.params.crop = EDIT_CROP{0.3f, 0.1f, 0.2f, 0.8f};
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "Original"));
    EXPECT_NEAR(ui_crop_ratio(), FH / FW, 1e-5);
    EXPECT_NEAR(dev.params.crop.w * FW / (dev.params.crop.h * FH), FH / FW, 1e-4) << "portrait kept";
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "Free"));
    EXPECT_EQ(ui_crop_ratio(), 0);

    // Swap of a square box keeps it square and centred; of a landscape box turns it.
    dev.params.crop = EDIT_CROP{0.25f, 0.25f, 1000 / FW, 1000 / FH};
    const float cx = 0.25f + 500 / FW, cy = 0.25f + 500 / FH;
    ASSERT_NO_FATAL_FAILURE(click(button("Swap")));
    const EDIT_CROP &c = dev.params.crop;
    EXPECT_NEAR(c.w * FW, 1000, 0.05);
    EXPECT_NEAR(c.h * FH, 1000, 0.05);
    EXPECT_NEAR(c.x + c.w / 2, cx, 1e-5);
    EXPECT_NEAR(c.y + c.h / 2, cy, 1e-5);
    dev.params.crop = EDIT_CROP{0, 0, 0, 0};
    ASSERT_NO_FATAL_FAILURE(click(button("Swap")));
    EXPECT_NEAR(c.h, 1, 1e-5) << "the whole frame on its side is as tall as the frame";
    EXPECT_NEAR(c.w * FW, FH * FH / FW, 0.05);
    EXPECT_NEAR(c.x + c.w / 2, 0.5f, 1e-5);
    EXPECT_EQ(text(field(3)), "2348");
}

// One photograph cropped at 16:9, Crop opened on another, uncropped: the
// list shows the row this photograph's box is at, opening applies nothing,
// and straightening keeps the row shown. Back on the first, its 16:9.
TEST_F(CropStrip, CropOnAnotherPhotographShowsTheRatioItsBoxHolds)
{
    ASSERT_NO_FATAL_FAILURE(open_copy("first.CR2"));
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "16:9"));
    ASSERT_NO_FATAL_FAILURE(click(button("Done")));
    ASSERT_NEAR(box_shape(), 16.0f / 9, 1e-3);

    ASSERT_NO_FATAL_FAILURE(open_copy("second.CR2"));
    EXPECT_EQ(dev.params.crop.w, 0) << "opening the tool crops nothing";
    EXPECT_EQ(shown_row(), "Original");
    EXPECT_NEAR(ui_crop_ratio(), 1.5f, 1e-5);
    EXPECT_NEAR(dev.crop_ratio, 1.5f, 1e-5) << "the loupe holds what the list shows";
    ASSERT_NO_FATAL_FAILURE(click_across(ui_crop_angle_widget(), 0.7f));
    ASSERT_GT(dev.params.straighten, 5.0f);
    float fw, fh;
    ASSERT_TRUE(ui_develop_crop_frame(&fw, &fh));
    EXPECT_GT(fabsf(fw / fh - 1.5f), 0.01f) << "the turned frame is not 3:2 itself";
    EXPECT_NEAR(box_shape(), 1.5f, 1.5f / fh) << "straightened, still 3:2";
    EXPECT_EQ(shown_row(), "Original");
    ui_develop_flush();
    ui_develop_zoom_fit(app_);
    ui_crop_sync(app_);
    EXPECT_EQ(shown_row(), "Original") << "a later fill keeps it";
    al_set_target_backbuffer(display_);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    orv_gui_draw(ctx_);
    fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
    fs::create_directories(shots);
    EXPECT_TRUE(al_save_bitmap((shots / "crop_strip_second.png").c_str(), al_get_backbuffer(display_)));
    ASSERT_NO_FATAL_FAILURE(click(button("Done")));

    ASSERT_NO_FATAL_FAILURE(open_copy("first.CR2"));
    EXPECT_EQ(shown_row(), "16:9");
    ASSERT_NO_FATAL_FAILURE(click_across(ui_crop_angle_widget(), 0.3f));
    ASSERT_LT(dev.params.straighten, -5.0f);
    ASSERT_TRUE(ui_develop_crop_frame(&fw, &fh));
    EXPECT_NEAR(box_shape(), 16.0f / 9, 1.5f / fh) << "straightened, still 16:9";
}

// Which row a fresh opening shows, for the row chosen before and the box.
TEST_F(CropStrip, TheRowShownIsTheOneTheBoxIsAt)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    const float k = FH / FW; // a width fraction per height fraction for square pixels
    const struct {
        const char *what, *chosen;
        EDIT_CROP box;
        const char *want;
    } rows[] = {
        {"no box after 16:9", "16:9", {0, 0, 0, 0}, "Original"},
        {"a 16:9 box after Original", "Original", {0.1f, 0.1f, 0.8f, 0.8f * FW / (16.f / 9) / FH}, "16:9"},
        {"a portrait 2:3 box after 16:9", "16:9", {0.3f, 0.1f, 0.4f * k * 2 / 3, 0.4f}, "Original"},
        {"a square box after 4:3", "4:3", {0.2f, 0.2f, 0.5f * k, 0.5f}, "1:1"},
        {"a 3:2 box after 3:2 stays 3:2", "3:2", {0, 0, 1, 1}, "3:2"},
        {"a box at no row after 16:9", "16:9", {0.1f, 0.2f, 0.5f, 0.3f}, "Free"},
        {"Free stays free", "Free", {0.1f, 0.1f, 0.8f, 0.8f * FW / (16.f / 9) / FH}, "Free"},
    };
    const int combo = ui_crop_ratio_widget();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ui_develop_set_crop_mode(app_, 0);
        EDIT_PARAMS edit = dev.params;
        edit.crop = r.box;
        ui_develop_set_params(app_, &edit, 0);
        const EDIT_CROP before = dev.params.crop;
        int chosen = -1;
        for (int i = 0; i < orv_gui_combobox_get_count(ctx_, combo); i++)
            if (std::string(orv_gui_combobox_get_item_text(ctx_, combo, i)) == r.chosen)
                chosen = i;
        ASSERT_GE(chosen, 0);
        orv_gui_combobox_set_selected(ctx_, combo, chosen);
        ui_develop_set_crop_mode(app_, 1);
        ui_crop_sync(app_);
        EXPECT_EQ(shown_row(), r.want);
        EXPECT_EQ(memcmp(&dev.params.crop, &before, sizeof before), 0) << "the box is left as it was";
        ui_crop_sync(app_); // a later fill keeps the row
        EXPECT_EQ(shown_row(), r.want);
    }
}

TEST_F(CropStrip, AngleClearCancelAndLevel)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    // The slider takes the arrows in steps of a tenth of a degree.
    const int slider = ui_crop_angle_widget();
    ASSERT_NO_FATAL_FAILURE(click(slider));
    const float clicked = dev.params.straighten;
    EXPECT_NEAR(clicked, 0, 0.5f) << "the middle of the slider is level";
    send(ALLEGRO_EVENT_KEY_DOWN, 0, 0, ALLEGRO_KEY_RIGHT);
    send(ALLEGRO_EVENT_KEY_CHAR, 0, 0, ALLEGRO_KEY_RIGHT);
    EXPECT_NEAR(dev.params.straighten, clicked + 0.1f, 1e-4);

    // Clear: every geometry setting back in one step of its own.
    EDIT_PARAMS edit = dev.params;
    edit.rotation = 1, edit.flip_horizontal = 1, edit.perspective_vertical = 10;
    edit.crop = EDIT_CROP{0.1f, 0.1f, 0.5f, 0.5f};
    ui_develop_set_params(app_, &edit, 0);
    const int depth = edit_history_depth(ui_develop_history());
    ASSERT_NO_FATAL_FAILURE(click(button("Clear")));
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);
    EXPECT_EQ(dev.params.rotation, 0);
    EXPECT_EQ(dev.params.flip_horizontal, 0);
    EXPECT_EQ(dev.params.straighten, 0);
    EXPECT_EQ(dev.params.perspective_vertical, 0);
    EXPECT_EQ(dev.params.crop.w, 0);
    EXPECT_EQ(orv_gui_slider_get_value(ctx_, slider), 0) << "the strip filled again";

    // Cancel puts back the box the tool opened with and ends the tool.
    ui_develop_set_crop_mode(app_, 0);
    dev.params.crop = EDIT_CROP{0.2f, 0.2f, 0.4f, 0.4f};
    ui_develop_set_crop_mode(app_, 1);
    ASSERT_TRUE(ui_crop_choose_ratio(app_, "1:1"));
    EXPECT_NE(dev.params.crop.h, 0.4f);
    ASSERT_NO_FATAL_FAILURE(click(button("Cancel")));
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    EXPECT_FLOAT_EQ(dev.params.crop.h, 0.4f);
    ui_develop_set_crop_mode(app_, 1);

    ASSERT_NO_FATAL_FAILURE(click(ui_crop_level_widget()));
    EXPECT_EQ(ui_develop_level_mode(), 1);
    EXPECT_STREQ(app_->status, "drag a line along something that should be level or upright");
}

TEST_F(CropStrip, CancelPutsBackEverythingTheToolSet)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    const int slider = ui_crop_angle_widget();
    ui_develop_set_crop_mode(app_, 0);
    // A photograph already turned, tilted and cropped: Cancel must put that
    // back, not merely a level frame.
    EDIT_PARAMS start = dev.params;
    start.straighten = -1.5f, start.perspective_vertical = 4, start.flip_horizontal = 1;
    start.crop = EDIT_CROP{0.1f, 0.1f, 0.6f, 0.6f};
    ui_develop_set_params(app_, &start, 0);
    start = dev.params;
    struct Case {
        const char *what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"the angle slider to 2 degrees", [&] { angle_to_two(slider); }},
        {"Guides, then Upright", [&] { guides_and_upright(); }},
        {"the ratio 1:1", [&] { ASSERT_TRUE(ui_crop_choose_ratio(app_, "1:1")); }},
        {"Clear", [&] { clear_all(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui_develop_set_crop_mode(app_, 1);
        ui_crop_sync(app_);
        ASSERT_EQ(shown_row(), "Free");
        c.act();
        EXPECT_FALSE(edit_params_equal(&dev.params, &start)) << "the tool changed the edit";
        ASSERT_NO_FATAL_FAILURE(click(button("Cancel")));
        EXPECT_EQ(ui_develop_crop_mode(), 0);
        EXPECT_EQ(ui_develop_guide_mode(), 0);
        EXPECT_FLOAT_EQ(dev.params.straighten, -1.5f);
        EXPECT_FLOAT_EQ(dev.params.perspective_vertical, 4);
        EXPECT_FLOAT_EQ(dev.params.perspective_horizontal, 0);
        EXPECT_EQ(dev.params.flip_horizontal, 1);
        EXPECT_EQ(dev.params.rotation, 0);
        EXPECT_EQ(memcmp(&dev.params.crop, &start.crop, sizeof start.crop), 0);
        EXPECT_TRUE(edit_params_equal(&dev.params, &start));
        EXPECT_EQ(shown_row(), "Free") << "the ratio chosen goes back too";
        EXPECT_FLOAT_EQ(orv_gui_slider_get_value(ctx_, slider), -1.5f) << "the strip shows the angle put back";
    }
    // What is saved is what was put back.
    ASSERT_EQ(ui_develop_save(app_), 0);
    EDIT_PARAMS saved;
    ASSERT_EQ(sidecar_read(ui_develop_path(), &saved), SIDECAR_OK);
    EXPECT_FLOAT_EQ(saved.straighten, -1.5f);
    EXPECT_FLOAT_EQ(saved.perspective_vertical, 4);
}

TEST_F(CropStrip, GuidesAndUpright)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ASSERT_NO_FATAL_FAILURE(click(button("Guides")));
    EXPECT_EQ(ui_develop_guide_mode(), 1);
    EXPECT_EQ(std::string(app_->status).rfind("drag guides along lines that should be upright or level", 0), 0u)
        << app_->status;
    dev.guide_count = 2; // as if drawn
    ASSERT_NO_FATAL_FAILURE(click(button("Guides")));
    EXPECT_EQ(ui_develop_guide_mode(), 0);
    EXPECT_EQ(dev.guide_count, 0);
    EXPECT_STREQ(app_->status, "guides put away");

    // The CR2's masts and horizon give Upright its edges; one step to undo.
    ASSERT_NO_FATAL_FAILURE(click(button("Guides")));
    const int depth = edit_history_depth(ui_develop_history());
    ASSERT_NO_FATAL_FAILURE(click(button("Upright")));
    EXPECT_EQ(ui_develop_guide_mode(), 0) << "Upright puts the guides away";
    EXPECT_EQ(std::string(app_->status).rfind("upright from ", 0), 0u) << app_->status;
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);
    EXPECT_NE(dev.params.straighten, 0.0f);
    EXPECT_LT(fabsf(dev.params.straighten), 5.0f);
}

TEST_F(CropStrip, DrawnOverTheCr2InTwoRowsWithEveryTextWhole)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    font_ttf_ = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_scale_font_px(1), 0);
    ASSERT_NE(font_ttf_, nullptr);
    orv_gui_set_default_font(ctx_, font_ttf_);
    const float width = 760;
    ASSERT_FLOAT_EQ(ui_crop_height(app_, width), STRIP_H);
    ui_crop_set_rect(app_, 0, 0, width, STRIP_H);
    ui_develop_set_rect(app_, 0, STRIP_H, width, 560);
    dev.view_x = 0, dev.view_y = STRIP_H, dev.view_w = width, dev.view_h = 560;
    ui_develop_zoom_fit(app_);
    dev.params.crop = EDIT_CROP{0.1f, 0.1f, 0.7f, 0.7f};
    ui_crop_sync(app_);
    for (const std::string &t : cut_texts(window_))
        ADD_FAILURE() << "cut off at " << width << ": " << t;
    al_set_target_backbuffer(display_);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    orv_gui_draw(ctx_);
    fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
    fs::create_directories(shots);
    EXPECT_TRUE(al_save_bitmap((shots / "crop_strip.png").c_str(), al_get_backbuffer(display_)));
}

} // namespace
