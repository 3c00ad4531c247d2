// The Local and Regions sections beside the loupe on the CR2: Show mask
// tints the spots and their sources only while the local tool is on, the
// open section switches its tool on again when the next photograph has
// opened, and the three roads of the model kinds (the Fetch question, the
// mask being found, a mask asked for once) with the stand-in runtime and
// models served from a private folder.
#include <math.h>
#include <string.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "adjust_env.h"
#include "app/task.h"
#include "model/model_mask.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "platform/vrel_download.h"
#include "selftest/selftest.h"
#include "ui/ui_loop.h"
#include "ui/ui_confirm.h"
#include "ui/ui_models.h"
#include "window_shot.h"
#include "test_needs.h"

namespace {

class MaskPanel : public AdjustPanelEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-masks"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
    }
    void placed() override
    {
        AdjustPanelEnv::placed();
        ui_adjust_set_rect(app_, 600, 0, 360, 640);
    }

    /* A photograph opened at once (no job pools) into a 590 x 640 loupe. */
    void open_photo(const fs::path &source, const std::string &name = "")
    {
        if (!display_)
            VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
        NEED(source);
        std::string path = photo(source, name);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_set_rect(app_, 0, 0, 590, 640);
        dev.view_x = 0, dev.view_y = 0, dev.view_w = 590, dev.view_h = 640;
        ui_develop_zoom_fit(app_);
        ui_develop_flush();
    }
    void show(int section)
    {
        ui_adjust_show_section(app_, section);
        app_->relayout = 0;
        ui_adjust_set_rect(app_, 600, 0, 360, 640);
        ui_adjust_sync(app_);
        frame();
    }
    void frame()
    {
        al_set_target_backbuffer(display_);
        orv_gui_draw(ctx_);
    }
    /* A press at the middle of a widget that shows without scrolling. */
    void press(int widget)
    {
        frame();
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx_, widget, &x, &y, &w, &h)) << widget;
        ASSERT_TRUE(orv_gui_widget_is_visible(ctx_, widget)) << widget;
        ASSERT_LT(y + h, 640) << "below the panel's bottom";
        panel_event(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2);
        panel_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2);
        panel_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w / 2, y + h / 2);
        frame();
    }
    /* The shown picture's colour at a source point (no geometry here). */
    void colour_at(float fx, float fy, float rgb[3])
    {
        ui_develop_flush();
        ASSERT_NE(dev.shown, nullptr);
        const int w = al_get_bitmap_width(dev.shown), h = al_get_bitmap_height(dev.shown);
        al_unmap_rgb_f(al_get_pixel(dev.shown, (int)(fx * (float)w), (int)(fy * (float)h)), &rgb[0], &rgb[1],
                       &rgb[2]);
    }
    static float red_over(const float c[3]) { return c[0] - fmaxf(c[1], c[2]); }
    static float blue_over(const float c[3]) { return c[2] - fmaxf(c[0], c[1]); }
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
};

TEST_F(MaskPanel, ShowMaskTintsTheSpotsOnlyUnderTheLocalTool)
{
    ASSERT_NO_FATAL_FAILURE(open_photo(cr2_source));
    // A clone in the sky copying from the dark ground, far enough apart that
    // neither disc covers the other.
    EDIT_PARAMS e = edit();
    EDIT_LAYER l;
    edit_layer_defaults(&l, EDIT_LAYER_CLONE);
    l.x = 0.3f, l.y = 0.15f, l.source_x = 0.6f, l.source_y = 0.8f;
    ASSERT_GE(edit_params_add_layer(&e, &l), 0);
    ui_develop_set_params(app_, &e, 0);
    ASSERT_NO_FATAL_FAILURE(show(SEC_LOCAL));
    ASSERT_EQ(ui_develop_local_mode(), 1);
    float plain_t[3], plain_s[3], t[3], s[3];
    ASSERT_NO_FATAL_FAILURE(colour_at(0.3f, 0.15f, plain_t));
    ASSERT_NO_FATAL_FAILURE(colour_at(0.6f, 0.8f, plain_s));

    ASSERT_NO_FATAL_FAILURE(press(adj.local_mask));
    EXPECT_EQ(ui_develop_mask_shown(), 1);
    EXPECT_STREQ(orv_gui_button_get_label(ctx_, adj.local_mask), "Hide mask");
    ASSERT_NO_FATAL_FAILURE(colour_at(0.3f, 0.15f, t));
    ASSERT_NO_FATAL_FAILURE(colour_at(0.6f, 0.8f, s));
    SCOPED_TRACE(testing::Message() << "target " << t[0] << " " << t[1] << " " << t[2] << " was " << plain_t[0]
                                    << " " << plain_t[1] << " " << plain_t[2] << "; source " << s[0] << " " << s[1]
                                    << " " << s[2] << " was " << plain_s[0] << " " << plain_s[1] << " "
                                    << plain_s[2]);
    EXPECT_GT(red_over(t), 0.2f) << "the spot is red";
    EXPECT_LT(red_over(plain_t), 0.05f) << "where it showed the cloned ground";
    EXPECT_GT(blue_over(s), 0.2f) << "its source is blue";
    EXPECT_LT(blue_over(plain_s), 0.05f) << "where it showed the ground";
    EXPECT_EQ(edit().layers[0].hidden, 0) << "the stored edit keeps no marker";

    // Under the region tool the spots are repaired again, the mask still on.
    ASSERT_NO_FATAL_FAILURE(show(SEC_REGIONS));
    ASSERT_EQ(ui_develop_local_mode(), 0);
    EXPECT_EQ(ui_develop_mask_shown(), 1);
    ASSERT_NO_FATAL_FAILURE(colour_at(0.3f, 0.15f, t));
    EXPECT_LT(red_over(t), 0.05f);
    // Back in Local: Hide mask shows the repair.
    ASSERT_NO_FATAL_FAILURE(show(SEC_LOCAL));
    ASSERT_NO_FATAL_FAILURE(colour_at(0.3f, 0.15f, t));
    EXPECT_GT(red_over(t), 0.2f);
    ASSERT_NO_FATAL_FAILURE(press(adj.local_mask));
    EXPECT_EQ(ui_develop_mask_shown(), 0);
    ASSERT_NO_FATAL_FAILURE(colour_at(0.3f, 0.15f, t));
    EXPECT_LT(red_over(t), 0.05f);
}

TEST_F(MaskPanel, TheOpenSectionsToolComesBackWithTheNextPhotograph)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open_photo(cr2_source));
    struct {
        const char *what;
        int section, kind, crop;
        int local, region;
    } cases[] = {
        {"Regions", SEC_REGIONS, 0, 0, 0, 1},
        {"Local with Clone chosen", SEC_LOCAL, 2, 0, 1, 0},
        {"Local, the crop tool on", SEC_LOCAL, 0, 1, 0, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(show(c.section));
        orv_gui_combobox_set_selected(ctx_, adj.local_tool, c.kind);
        if (c.section == SEC_LOCAL)
            ui_develop_set_local_mode(app_, 1, c.kind);
        if (c.crop)
            ui_develop_set_crop_mode(app_, 1);
        // Another photograph: the close puts every tool away...
        const fs::path next = n++ % 2 ? cr2_source : coffee;
        ASSERT_NO_FATAL_FAILURE(open_photo(next, "next" + std::to_string(n) + next.extension().string()));
        EXPECT_EQ(ui_develop_local_mode() + ui_develop_region_mode(), 0);
        if (c.crop)
            ui_develop_set_crop_mode(app_, 1);
        // ...and the panel's sync after the develop brings the section's back.
        ui_adjust_sync(app_);
        EXPECT_EQ(ui_develop_local_mode(), c.local);
        EXPECT_EQ(ui_develop_region_mode(), c.region);
        if (c.local) {
            EXPECT_EQ(dev.local_kind, c.kind);
        }
        ui_develop_set_crop_mode(app_, 0);
    }
}

/* Shows a file under build/shots: the loupe with three spots and the mask,
   beside the Local section. */
TEST_F(MaskPanel, LoupeWithTheMaskShown)
{
    ASSERT_NO_FATAL_FAILURE(open_photo(cr2_source));
    EDIT_PARAMS e = edit();
    const float spots[3][5] = {{EDIT_LAYER_HEAL, 0.25f, 0.2f, 0.45f, 0.25f},
                               {EDIT_LAYER_CLONE, 0.7f, 0.3f, 0.55f, 0.75f},
                               {EDIT_LAYER_SPOT, 0.4f, 0.7f, 0, 0}};
    for (const auto &p : spots) {
        EDIT_LAYER l;
        edit_layer_defaults(&l, (int)p[0]);
        l.x = p[1], l.y = p[2], l.source_x = p[3], l.source_y = p[4];
        ASSERT_GE(edit_params_add_layer(&e, &l), 0);
    }
    ui_develop_set_params(app_, &e, 0);
    ASSERT_NO_FATAL_FAILURE(show(SEC_LOCAL));
    ASSERT_NO_FATAL_FAILURE(press(adj.local_mask));
    ui_develop_select_layer(app_, 1);
    ui_adjust_sync(app_);
    ui_develop_flush();
    place_view_buttons(0, 640, 590);
    frame();
    ASSERT_NO_FATAL_FAILURE(save_shot("loupe_local_mask", 960, 640));
    EXPECT_TRUE(cut_texts(adj.window).empty());
}

/* The output of a command line, "" when it fails. */
std::string band_oracle_run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    return pclose(p) == 0 ? out : "";
}

// The band tables of the regions, levels and hsl self-tests are read from
// the drawn frame; ImageMagick reads the same bands from an X shot of the
// window after the frame was shown, and the two agree within 1.
TEST_F(MaskPanel, ImageMagickReadsTheSelfTestsBands)
{
    if (band_oracle_run("command -v import >/dev/null && command -v convert >/dev/null && echo yes").empty())
        GTEST_SKIP() << "ImageMagick's import and convert are not installed";
    ASSERT_NO_FATAL_FAILURE(open_photo(cr2_source));
    EDIT_PARAMS e = edit();
    EDIT_REGION g;
    edit_region_defaults(&g, EDIT_REGION_LINEAR);
    g.exposure = 1.5f;
    ASSERT_GE(edit_params_add_region(&e, &g), 0);
    ui_develop_set_params(app_, &e, 0);
    ASSERT_NO_FATAL_FAILURE(show(SEC_REGIONS));
    ui_develop_flush();
    double bands[10];
    photo_profile(app_, bands);
    std::array<std::array<double, 3>, 10> rgb;
    float x, y, w, h;
    ASSERT_TRUE(ui_develop_drawn_rect(&x, &y, &w, &h));
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(rect_rgb(app_, rgb[i].data(), x + 0.25f * w, y + ((float)i * h) / 10.0f, 0.5f * w, h / 10.0f));
    const std::string shot = (dir_ / "window.png").string();
    ASSERT_EQ(window_shot(display_, shot,
                          [&] {
                              al_set_target_backbuffer(display_);
                              draw_frame(app_);
                              al_flip_display();
                          }),
              "");
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        int x0, x1, y0, y1;
        selftest_span(x + 0.25f * w, 0.5f * w, al_get_display_width(display_), &x0, &x1);
        selftest_span(y + ((float)i * h) / 10.0f, h / 10.0f, al_get_display_height(display_), &y0, &y1);
        char crop[96];
        snprintf(crop, sizeof crop, "%dx%d+%d+%d", x1 - x0, y1 - y0, x0, y0);
        const std::string said =
            band_oracle_run("convert '" + shot + "' -crop " + crop + " -format '%[fx:255*mean]' info:");
        ASSERT_FALSE(said.empty()) << crop;
        const double oracle = atof(said.c_str());
        const double grey = (rgb[i][0] + rgb[i][1] + rgb[i][2]) / 3;
        printf("  band %d  %s  program %6.1f  grey %6.1f  ImageMagick %6.1f\n", i, crop, bands[i], grey, oracle);
        EXPECT_NEAR(bands[i], oracle, 1.0);
        EXPECT_NEAR(grey, oracle, 1.0);
    }
    EXPECT_GT(bands[0] - bands[9], 20) << "the lit sky over the dark ground: bands that differ";
}

#ifdef VREL_FAKE_ORT
/* The mask requests the model module would hand to the jobs. */
struct MaskAsked {
    std::vector<std::string> paths;
    std::vector<int> roles;
};

void note_mask_asked(const char *path, int role, void *user)
{
    auto *asked = static_cast<MaskAsked *>(user);
    asked->paths.push_back(path ? path : "");
    asked->roles.push_back(role);
}

// The subject and sky rows served from a private folder as file:// addresses,
// with the stand-in runtime: nothing is ever fetched from the network.
class ModelRoads : public MaskPanel {
protected:
    void configure() override
    {
        MaskPanel::configure();
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", VREL_FAKE_ORT);
        model_runtime_configure(&c);
        served_ = (dir_ / "served").string();
        fs::create_directories(served_);
        for (const char *file : {"subject.onnx", "sky.onnx"})
            std::ofstream(served_ + "/" + file, std::ios::binary) << std::string(3000, 'm');
        texts_ = {"file://" + served_ + "/subject.onnx", "file://" + served_ + "/sky.onnx",
                  std::string(64, '0')};
        n_ = model_store_count();
        ASSERT_GE(n_, 2);
        for (int i = 0; i < n_; i++)
            rows_[i] = *model_store_at(i);
        rows_[0] = {"subject-standin", "Subject stand-in", MODEL_ROLE_SUBJECT, "subject-standin.onnx",
                    texts_[0].c_str(), 3000, texts_[2].c_str(), nullptr, nullptr, 0, nullptr, "MIT", nullptr,
                    nullptr, 0, nullptr};
        rows_[1] = {"sky-standin", "Sky stand-in", MODEL_ROLE_SKY, "sky-standin.onnx", texts_[1].c_str(), 2400000,
                    texts_[2].c_str(), nullptr, nullptr, 0, nullptr, "Apache-2.0", nullptr, nullptr, 0, nullptr};
        model_store_use_rows(rows_);
        vrel_download_configure("curl", 0, nullptr);
        ASSERT_EQ(model_mask_init(), 0);
        model_mask_set_request(note_mask_asked, &asked_);
    }
    void placed() override
    {
        MaskPanel::placed();
        if (ui_confirm_window() < 0) {
            ASSERT_EQ(ui_confirm_build(app_), 0);
        }
    }
    void after_close() override
    {
        if (ui_confirm_is_open(app_))
            ui_confirm_close(app_);
        task_cancel_all();
        task_forget_finished();
        model_mask_set_request(nullptr, nullptr);
        model_mask_shutdown();
        for (int i = 0; i < 2; i++)
            model_store_remove(&rows_[i]);
        model_store_use_rows(nullptr);
    }
    /* The served file copied into the cache as the download would leave it. */
    void fetched(int row)
    {
        char to[1024];
        ASSERT_EQ(model_store_path(&rows_[row], to, sizeof to), 0);
        fs::create_directories(fs::path(to).parent_path());
        std::ofstream(to, std::ios::binary) << std::string((size_t)rows_[row].size, 'm');
        ASSERT_EQ(model_store_state(&rows_[row]), 1);
    }
    std::string confirm_label(int which) const
    {
        return orv_gui_label_get_text(ctx_, ui_confirm_label_widget(which));
    }

    std::string served_;
    std::vector<std::string> texts_;
    MODEL_INFO rows_[64];
    int n_ = 0;
    MaskAsked asked_;
};

TEST_F(ModelRoads, FetchQuestionThenTheMaskIsFoundOnce)
{
    ASSERT_NO_FATAL_FAILURE(open_photo(cr2_source));
    ASSERT_LE(n_, 64);
    ASSERT_TRUE(model_runtime_load()) << model_runtime_status();
    ASSERT_NO_FATAL_FAILURE(show(SEC_REGIONS));

    // No model on this computer: the question, and the region made anyway.
    ASSERT_NO_FATAL_FAILURE(press(adj.region_kind_button[EDIT_REGION_SKY]));
    ASSERT_TRUE(ui_confirm_is_open(app_));
    EXPECT_EQ(confirm_label(0), "Fetch Sky stand-in?");
    EXPECT_EQ(confirm_label(1), "This region's mask is found by a model that is not on this computer yet: 2.3 MB, "
                                "licence Apache-2.0, from " +
                                    texts_[1] + ". The region waits for it.");
    ASSERT_EQ(edit().nb_regions, 1);
    EXPECT_EQ(edit().regions[0].kind, EDIT_REGION_SKY);
    EXPECT_EQ(ui_develop_selected_region(), 0);
    EXPECT_EQ(ui_develop_region_mode(), 1);
    EXPECT_TRUE(asked_.roles.empty()) << "no mask is asked for without its model";
    // "Fetch" starts the download as a task of the model's own.
    ASSERT_NO_FATAL_FAILURE(press(ui_confirm_go_widget()));
    EXPECT_FALSE(ui_confirm_is_open(app_));
    EXPECT_STREQ(app_->status, "fetching Sky stand-in, 2.3 MB...");
    EXPECT_GT(ui_models_fetching("sky-standin", nullptr), 0);
    task_cancel_all();
    task_forget_finished();

    // The model is there, the photograph's mask is not: it is asked for.
    ASSERT_NO_FATAL_FAILURE(fetched(1));
    ASSERT_NO_FATAL_FAILURE(fetched(0));
    struct {
        int kind;
        const char *status;
        size_t asked;
        int role;
    } roads[] = {
        {EDIT_REGION_SKY, "finding the sky...", 1, MODEL_ROLE_SKY},
        {EDIT_REGION_SUBJECT, "finding the subject...", 2, MODEL_ROLE_SUBJECT},
        // The background is the subject's mask turned over: asked for once.
        {EDIT_REGION_BACKGROUND, "finding the subject...", 2, MODEL_ROLE_SUBJECT},
    };
    for (const auto &r : roads) {
        SCOPED_TRACE(r.kind);
        const int before = edit().nb_regions;
        app_state_set_status(app_, "");
        ASSERT_NO_FATAL_FAILURE(press(adj.region_kind_button[r.kind]));
        EXPECT_FALSE(ui_confirm_is_open(app_));
        EXPECT_STREQ(app_->status, r.status);
        ASSERT_EQ(asked_.roles.size(), r.asked);
        EXPECT_EQ(asked_.roles.back(), r.role);
        EXPECT_EQ(asked_.paths.back(), ui_develop_path());
        ASSERT_EQ(edit().nb_regions, before + 1);
        EXPECT_EQ(edit().regions[before].kind, r.kind);
        EXPECT_EQ(ui_develop_selected_region(), before);
        app_->relayout = 0;
        ui_adjust_set_rect(app_, 600, 0, 360, 640);
        EXPECT_EQ(adj.region_layout, 3) << "a model's region lays out without Soft edge";
        EXPECT_FALSE(orv_gui_widget_is_visible(ctx_, adj.region_slider[0]));
    }
}
#endif

} // namespace
