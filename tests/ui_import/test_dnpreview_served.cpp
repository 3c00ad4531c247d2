// A served noise reduction model from the Detail section to the preview
// window, run by the real model runtime (npm's onnxruntime-node): the model is
// missing, so choosing it asks to fetch it; "Fetch" brings it from its file://
// address, checked against its SHA-256; Preview then shows the piece before
// and after. The model is the stand-in that returns its input, so the two
// halves on screen must agree, as ImageMagick reads them from a screenshot.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/task.h"
#include "import_env.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "platform/vrel_download.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_dnpreview_private.h"

namespace fs = std::filesystem;
using namespace import_test;

namespace {

// Takes one model from the combo through the download to a finished preview, by clicks and keys on
// the shared shell. SetUp copies the model catalogue into the fixture, points one row at a small
// generated file and hands the copy to the model store. The test then alternates between input and
// pumping until the background tasks are done. The changed row points into the fixture's own
// strings, so TearDown first lets the tasks end and then gives the store its own rows back.
const char *const kServedDenoiseKey = "scunet-real-psnr"; // a model applied on export only

// 255 x the mean of each channel of a region of a PNG, as ImageMagick reads it.
std::string served_region_means(const std::string &png, int w, int h, int x, int y)
{
    // ImageMagick's WxH+X+Y form: a 512 square at 40, 60 becomes "512x512+40+60".
    char geometry[64];
    snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", w, h, x, y);
    // `+repage` drops the offset that the crop would otherwise keep. The fx values run from 0 to
    // 1, hence the factor 255; the fourth number is the standard deviation, which tells a picture
    // from a flat area.
    return shell_line("convert '" + png + "' -crop " + geometry +
                      " +repage -format '%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b] "
                      "%[fx:255*standard_deviation]' info:");
}

class ServedDenoisePreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        // Set only after the skip above, so `app` stays null without a shell and TearDown returns
        // at once.
        app = world.app;
        const std::string library = real_runtime_library();
        if (library.empty())
            VREL_SKIP_UNFETCHED("onnxruntime-node");
        picture_ = skimage_picture("astronaut.png");
        if (picture_.empty())
            VREL_SKIP_UNFETCHED("python3-skimage");
        // A missing tool skips the test on a developer's machine but fails it on CI, where the
        // check must not vanish unnoticed.
        if (!vrel_tool_installed("convert") || !vrel_tool_installed("compare") || !vrel_tool_installed("curl")) {
            if (vrel_test_on_ci())
                FAIL() << "ImageMagick and curl are needed";
            GTEST_SKIP() << "ImageMagick or curl missing";
        }
        source_ = scratch("served-denoise");
        // Starts as a failure, so that only a reported 0 counts as success.
        int status = -1;
        shell_output("/usr/bin/python3 '" + std::string(VREL_MODEL_TEST_DIR) + "/make_mask_denoise_models.py' '" +
                         source_ + "' 2>&1",
                     &status);
        if (status != 0) {
            if (vrel_test_on_ci())
                FAIL() << "the model script failed (python3-onnx and numpy are needed)";
            GTEST_SKIP() << "python3-onnx missing";
        }
        const std::string served = source_ + "/identity.onnx";
        address_ = "file://" + served;
        // sha256sum prints the digest and then the file name; `cut` keeps the 64 hex digits.
        digest_ = shell_line("sha256sum '" + served + "' | cut -c1-64");
        n_ = model_store_count();
        // Guards the copy below, as `rows_` has room for 64 entries.
        ASSERT_LE(n_, 64);
        for (int i = 0; i < n_; i++) {
            // Every row is copied, not just the changed one, so the other models keep their places
            // in the list.
            rows_[i] = *model_store_at(i);
            if (strcmp(rows_[i].key, kServedDenoiseKey) != 0)
                continue;
            row_ = &rows_[i];
            // Borrowed pointers: `address_` and `digest_` must not change while the store uses
            // these rows.
            row_->address = address_.c_str();
            // Size and digest are taken from the generated file itself, so they match what the
            // download brings.
            row_->size = (int64_t)fs::file_size(served);
            row_->digest = digest_.c_str();
            // Clears what the catalogue's entry said about further files, leaving the row to
            // describe the served file alone.
            row_->data_file = row_->data_address = row_->data_digest = nullptr;
            row_->data_size = 0;
            row_->member = row_->member_digest = nullptr;
            row_->member_size = 0;
        }
        ASSERT_NE(row_, nullptr);
        model_store_use_rows(rows_);
        ASSERT_EQ(model_store_state(row_), 0) << "the model starts missing";
        vrel_download_configure("curl", 0, nullptr);
        app->settings.models_source[0] = '\0';
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", library.c_str());
        model_runtime_configure(&c);
        // With the GPU off, the caption the test expects, "on the processor", holds on any
        // machine.
        model_runtime_set_gpu(0);
        ASSERT_TRUE(model_runtime_load()) << model_runtime_status();
    }
    // Also runs after a skip or a failure halfway through SetUp, so each step has to cope with a
    // setup that did not finish.
    void TearDown() override
    {
        if (!app)
            return;
        ui_dnpreview_close(app);
        if (ui_confirm_is_open(app))
            ui_confirm_close(app);
        // Cancelling only asks; the pumping lets the tasks end before the rows they may be using
        // are taken away.
        task_cancel_all();
        pump_until([] { return task_active() == 0; }, 20);
        task_forget_finished();
        // Removed while the fixture's rows are still in use, so that the next run starts with the
        // model missing again. `row_` is null if SetUp stopped before finding it.
        if (row_)
            model_store_remove(row_);
        model_store_use_rows(nullptr);
        ui_develop_close(app);
        app->view = 0;
        app_state_set_status(app, "");
    }
    // Picks the combo's item `index` as a person does: open its list, arrow down, Enter.
    void pick(int combo, int index)
    {
        click(combo);
        // Counts from the current selection and only moves down: from item 0 to item 3 it sends
        // three presses, and for an item at or above the selection none.
        for (int i = orv_gui_combobox_get_selected(app->gui, combo); i < index; i++)
            key(ALLEGRO_KEY_DOWN);
        key(ALLEGRO_KEY_ENTER);
    }
    int served_item() const
    {
        // Combo items are one ahead of the model ids, so id 0 is item 1. The -1 for a missing
        // model fails the caller's check for at least 1.
        for (int j = 1; j <= adj.denoise_count; j++)
            if (strcmp(adj_denoise_id(j - 1), kServedDenoiseKey) == 0)
                return j;
        return -1;
    }
    std::string caption() const
    {
        // Relies on the caption being the first label in the window's widget list.
        return label_text(first_widget_of(ui_dnpreview_window(), ORV_GUI_KIND_LABEL));
    }

    APP_STATE *app = nullptr;
    std::string picture_, source_, address_, digest_;
    MODEL_INFO rows_[64] = {};
    // Points into `rows_`, so it is valid only as long as the fixture.
    MODEL_INFO *row_ = nullptr;
    int n_ = 0;
};

} // namespace

TEST_F(ServedDenoisePreview, FetchedWhenChosenThenPreviewedWithBothHalvesAlike)
{
    ASSERT_NO_FATAL_FAILURE(open_in_develop(picture_, SEC_DETAIL));
    const int item = served_item();
    ASSERT_GE(item, 1) << "the catalogue's noise reduction model is in the combo";
    ASSERT_NO_FATAL_FAILURE(pick(adj.denoise_model, item));

    // Missing: the question names its size, licence and served address; the choice is kept.
    ASSERT_TRUE(ui_confirm_is_open(app));
    const std::string name = row_->name;
    EXPECT_EQ(label_text(ui_confirm_label_widget(0)), "Fetch " + name + "?");
    std::string question = label_text(ui_confirm_label_widget(1));
    // The label breaks its lines with newlines; as spaces, the phrases below match wherever a
    // break falls.
    for (char &c : question)
        c = c == '\n' ? ' ' : c;
    // The generated model is so small that its size rounds to 0.0 MB.
    EXPECT_NE(question.find(": 0.0 MB, licence " + std::string(row_->licence)), std::string::npos) << question;
    EXPECT_NE(question.find("from " + address_), std::string::npos) << question;
    EXPECT_STREQ(ui_develop_params()->denoise_model, kServedDenoiseKey);
    EXPECT_EQ(orv_gui_combobox_get_selected(app->gui, adj.denoise_model), item);

    click(ui_confirm_go_widget());
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(std::string(app->status), "fetching " + name + ", 0.0 MB...");
    // No active task means finished, not succeeded, so the store's state is checked next.
    ASSERT_TRUE(pump_until([&] { return task_active() == 0; }, 60));
    ASSERT_EQ(model_store_state(row_), 1) << "fetched into the private cache";
    char path[4096], err[256] = "";
    ASSERT_EQ(model_store_checked_path(row_, path, sizeof path, err, sizeof err), 0) << err;
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    EXPECT_EQ(std::string(path).rfind(world.home + "/", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).parent_path().filename(), "models") << path;

    // Preview, pressed: the piece at the view's centre, on the processor.
    ASSERT_TRUE(orv_gui_get_widget(app->gui, adj.denoise_preview)->enabled);
    click(adj.denoise_preview);
    EXPECT_STREQ(app->status, "developing the piece and running the model...");
    ASSERT_TRUE(pump_until([&] { return ui_dnpreview_is_open(app) != 0; }, 60)) << app->status;
    EXPECT_STREQ(orv_gui_get_window(app->gui, ui_dnpreview_window())->title, "Noise reduction preview");
    EXPECT_STREQ(app->status, "noise reduction preview ready");
    const std::string said = caption();
    EXPECT_EQ(said.rfind("Before, and after the model: ", 0), 0u) << said;
    const std::string tail = " s for this 512x512 piece, on the processor";
    // Without this, a shorter caption would wrap the unsigned subtraction below and make substr
    // throw.
    ASSERT_GE(said.size(), tail.size());
    EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;

    // The two halves as drawn, read back by ImageMagick: the model changed nothing.
    const std::string png = shot("dnpreview-identity");
    const int canvas = first_widget_of(ui_dnpreview_window(), ORV_GUI_KIND_CUSTOM);
    float x, y, w, h, right = 0;
    ASSERT_TRUE(orv_gui_widget_screen_rect(app->gui, canvas, &x, &y, &w, &h));
    // `right` receives the distance from the canvas's left edge to the second half: with x at 100
    // and `right` at 520, that half starts at 620.
    const float scale = ui_dnpreview_scale(w, h, 512, 512, &right);
    const int side = (int)(512 * scale), left_x = (int)x, right_x = (int)(x + right), top = (int)y;
    // At a scale of 1 each screen pixel is one sample of the piece, so no resampling can blur a
    // difference.
    ASSERT_EQ(side, 512) << "the window as built shows the piece at full size";
    const std::string before = served_region_means(png, side, side, left_x, top);
    const std::string after = served_region_means(png, side, side, right_x, top);
    float b[4] = {}, a[4] = {};
    // An error message in place of the four numbers stops the test here.
    ASSERT_EQ(sscanf(before.c_str(), "%f %f %f %f", &b[0], &b[1], &b[2], &b[3]), 4) << before;
    ASSERT_EQ(sscanf(after.c_str(), "%f %f %f %f", &a[0], &a[1], &a[2], &a[3]), 4) << after;
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(a[c], b[c], 1.0) << "channel " << c << ": before " << before << ", after " << after;
    // Two blank halves would agree as well; a flat area has a deviation of 0, far below 20.
    EXPECT_GT(b[3], 20) << "the photograph itself is drawn, not an empty canvas: " << before;
    // Pixel by pixel too: no sample of the right half more than one level off the left one.
    char crop[2][64];
    snprintf(crop[0], sizeof crop[0], "%dx%d+%d+%d", side, side, left_x, top);
    snprintf(crop[1], sizeof crop[1], "%dx%d+%d+%d", side, side, right_x, top);
    const std::string halves = world.home + "/served-denoise/half";
    for (int i = 0; i < 2; i++)
        shell_output("convert '" + png + "' -crop " + crop[i] + " +repage '" + halves + std::to_string(i) + ".png'");
    // `compare` writes its metric to the error stream, hence the redirection, and `null:` discards
    // the difference image. PAE is the largest difference of any single sample.
    const std::string peak = shell_output("compare -metric PAE '" + halves + "0.png' '" + halves +
                                          "1.png' null: 2>&1");
    float levels = -1, fraction = -1;
    // The output has the form "257 (0.00392157)": the raw difference, then the same as a fraction
    // of full range.
    ASSERT_EQ(sscanf(peak.c_str(), "%f (%f)", &levels, &fraction), 2) << peak;
    // One level of 255 prints as 0.00392157, and times 255 that is 1.00000035, so the small slack
    // keeps rounding from failing an allowed difference.
    EXPECT_LE(fraction * 255.0f, 1.0f + 1e-3f) << peak;
}
