// The noise reduction preview window in the built shell: its caption, the
// two halves as drawn on screen, a failed preview, a model not fetched, and
// closing each way, which frees the pictures.
#include <filesystem>
#include <string>

#include "close_ways.h"
#include "import_env.h"
#include "model/model_store.h"
#include "pipe/pipe_image.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_dnpreview_private.h"
#include "ui/ui_loop.h"

using namespace import_test;

namespace {

PIPE_IMAGE *grey(unsigned w, unsigned h, float level)
{
    PIPE_IMAGE *image = pipe_image_new(w, h);
    for (size_t i = 0; image && i < (size_t)w * h * 3; i++)
        image->rgb[i] = level;
    return image;
}

class DnPreviewWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        app = world.app;
    }
    void TearDown() override
    {
        if (world.app)
            ui_dnpreview_close(app);
    }
    // A finished preview of a w x h piece, dark before and light after, as the router hands it.
    int hand(unsigned w, unsigned h, const char *device, int ok = 1)
    {
        JOB_RESULT result;
        memset(&result, 0, sizeof result);
        result.kind = JOB_DENOISE_PREVIEW;
        result.ok = ok;
        result.image = ok ? grey(w, h, 0.05f) : nullptr;
        result.second_image = ok ? grey(w, h, 0.6f) : nullptr;
        result.seconds = 1.24;
        snprintf(result.device, sizeof result.device, "%s", device);
        snprintf(result.message, sizeof result.message, "%s", ok ? "" : "the model is not fetched");
        const int taken = ui_dnpreview_handle_job(app, &result);
        pipe_image_free(&result.image);
        pipe_image_free(&result.second_image);
        pump();
        return taken;
    }
    std::string caption() const
    {
        return label_text(first_widget_of(ui_dnpreview_window(), ORV_GUI_KIND_LABEL));
    }
    // The green level at a point of the canvas in a frame drawn now.
    int canvas_level(float px, float py) const
    {
        const int canvas = first_widget_of(ui_dnpreview_window(), ORV_GUI_KIND_CUSTOM);
        float x, y, w, h;
        if (!orv_gui_widget_screen_rect(app->gui, canvas, &x, &y, &w, &h))
            return -1;
        al_set_target_backbuffer(app->display);
        draw_frame(app);
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(al_get_backbuffer(app->display), (int)(x + px), (int)(y + py)), &r, &g, &b);
        return g;
    }
    APP_STATE *app = nullptr;
};

} // namespace

TEST(DnPreviewLook, CaptionsAndScale)
{
    struct Caption {
        const char *device;
        const char *want;
    } captions[] = {
        {"", "Before, and after the model: 2.5 s for this 512x512 piece, on the processor"},
        {"processor", "Before, and after the model: 2.5 s for this 512x512 piece, on the processor"},
        {"MIGraphX", "Before, and after the model: 2.5 s for this 512x512 piece, on the graphics card (MIGraphX)"},
    };
    for (const Caption &c : captions) {
        char text[200];
        ui_dnpreview_caption(text, sizeof text, 2.5, 512, 512, c.device);
        EXPECT_STREQ(text, c.want);
    }
    struct Scale {
        float cw, ch, bw, bh, scale, right;
    } scales[] = {
        {1032, 512, 512, 512, 1.0f, 520},     // the window as built: full size twice
        {1400, 700, 512, 512, 1.0f, 704},     // never enlarged
        {608, 512, 512, 512, 0.5859375f, 308}, // a narrow window: both halves shrink alike
        {1032, 256, 512, 400, 0.5f, 520},     // a short one
    };
    for (const Scale &s : scales) {
        float right = 0;
        EXPECT_FLOAT_EQ(ui_dnpreview_scale(s.cw, s.ch, s.bw, s.bh, &right), s.scale) << s.cw << "x" << s.ch;
        EXPECT_FLOAT_EQ(right, s.right);
    }
}

TEST_F(DnPreviewWindow, AResultOpensItWithBothHalvesDrawn)
{
    JOB_RESULT other;
    memset(&other, 0, sizeof other);
    other.kind = JOB_MODEL;
    EXPECT_EQ(ui_dnpreview_handle_job(app, &other), 0) << "other kinds go on";
    ASSERT_EQ(hand(512, 512, "processor"), 1);
    ASSERT_TRUE(ui_dnpreview_is_open(app));
    EXPECT_STREQ(orv_gui_get_window(app->gui, ui_dnpreview_window())->title, "Noise reduction preview");
    EXPECT_EQ(caption(), "Before, and after the model: 1.2 s for this 512x512 piece, on the processor");
    EXPECT_STREQ(app->status, "noise reduction preview ready");
    shot("dnpreview");
    // The two halves on screen: dark on the left, light on the right, each 512 wide.
    const int before = canvas_level(256, 256), after = canvas_level(520 + 256, 256);
    EXPECT_LT(before, 90);
    EXPECT_GT(after, 170);
    EXPECT_EQ(canvas_level(2, 2), before);
    EXPECT_EQ(canvas_level(509, 509), before);
    EXPECT_EQ(canvas_level(522, 2), after);
    EXPECT_EQ(canvas_level(1029, 509), after);
}

TEST_F(DnPreviewWindow, AFailedPreviewSaysWhyAndLeavesTheWindowAsItWas)
{
    ASSERT_EQ(hand(0, 0, "", 0), 1);
    EXPECT_STREQ(app->status, "no preview: the model is not fetched");
    EXPECT_FALSE(ui_dnpreview_is_open(app));
    ASSERT_EQ(hand(64, 48, "CUDA"), 1);
    EXPECT_EQ(caption(), "Before, and after the model: 1.2 s for this 64x48 piece, on the graphics card (CUDA)");
    ASSERT_EQ(hand(0, 0, "", 0), 1);
    EXPECT_TRUE(ui_dnpreview_is_open(app));
    EXPECT_EQ(caption(), "Before, and after the model: 1.2 s for this 64x48 piece, on the graphics card (CUDA)");
}

// Preview pressed with a model whose file is not there: the model would
// leave the piece as it is, so there is nothing to compare; it says so and
// shows no window.
TEST_F(DnPreviewWindow, AModelNotFetchedIsSaidAndNothingIsShown)
{
    const std::string coffee =
        std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!std::filesystem::exists(coffee))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const char *key = "scunet-real-psnr"; // applied on export only, so it has a preview
    const MODEL_INFO *model = model_store_find(key);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model_store_state(model), 0);
    const std::string photo = scratch("not-fetched") + "/coffee.png";
    std::filesystem::copy_file(coffee, photo);
    ASSERT_NO_FATAL_FAILURE(open_in_develop(photo, SEC_DETAIL));
    EDIT_PARAMS edit = *ui_develop_params();
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", key);
    ui_develop_set_params(app, &edit, 0);
    ui_adjust_sync(app);
    pump();
    ASSERT_TRUE(orv_gui_get_widget(app->gui, adj.denoise_preview)->enabled);
    click(adj.denoise_preview);
    ASSERT_TRUE(pump_until([&] { return strncmp(app->status, "developing", 10) != 0; }, 60)) << app->status;
    EXPECT_EQ(std::string(app->status), "no preview: " + std::string(model->name) + " is not fetched: View > Models...");
    EXPECT_FALSE(ui_dnpreview_is_open(app));
    shot("dnpreview-not-fetched");
    ui_develop_close(app);
    app->view = 0;
}

TEST_F(DnPreviewWindow, ClosesEachWayAndANewResultOpensItAgain)
{
    close_each_way(ui_dnpreview_window(), "Close", [&] { hand(512, 512, ""); },
                   [&] { return ui_dnpreview_is_open(app) != 0; }, [&] {
                       // Shown again without a result, it has no pictures left to draw.
                       orv_gui_open_window(app->gui, ui_dnpreview_window());
                       pump();
                       EXPECT_LT(canvas_level(520 + 256, 256), 170);
                       orv_gui_close_window(app->gui, ui_dnpreview_window());
                   });
}
