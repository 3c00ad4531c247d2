// The screen shot in this process, over the develop view in a window of its
// own (under xvfb-run): what it leaves the view, and the file it writes or
// refuses. The shot as the program runs it is selftest_shot.sh.
#include <gtest/gtest.h>

#include "../ui_develop/develop_env.h"
#include "log_capture.h"
#include "selftest/selftest.h"
#include "test_needs.h"

namespace {

class Shot : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-shot"; }
    void configure() override { app_->ui_scale = 1; }
    void placed() override { orv_gui_widget_set_rect(ctx_, dev.loupe, 0, 0, 940, 600); }
};

// Zoomed to actual pixels, the loupe asks for a render at that zoom while the
// shot waits for the thumbnails: the view must get it, not be left waiting
// for it for good.
TEST_F(Shot, ZoomedShotLeavesTheViewSettled)
{
    NEED(cr2_source);
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display");
    ASSERT_EQ(jobs_init(2, 1), 0);
    al_register_event_source(queue_, jobs_event_source());
    ASSERT_EQ(ui_develop_open(app_, photo(cr2_source).c_str()), 0);
    app_->view = 1;
    app_->options.test_zoomed = 1;
    const std::string png = (dir_ / "zoomed.png").string();
    ASSERT_EQ(selftest_shot(app_, png.c_str()), 0);
    EXPECT_EQ(ui_develop_showing(), 2);
    EXPECT_FLOAT_EQ(ui_develop_zoom(nullptr), 1.0f / dev.shown_scale);
    // The before and after frames ask for renders of their own: once those
    // are back, none may be left out.
    double until = al_get_time() + 30;
    while ((dev.renders_out > 0 || !ui_develop_settled()) && al_get_time() < until)
        selftest_poll(app_, 0.05);
    EXPECT_EQ(dev.renders_out, 0) << "a render result was thrown away";
    EXPECT_TRUE(ui_develop_settled());
    ALLEGRO_BITMAP *shot = al_load_bitmap(png.c_str());
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(al_get_bitmap_width(shot), al_get_display_width(display_));
    EXPECT_EQ(al_get_bitmap_height(shot), al_get_display_height(display_));
    al_destroy_bitmap(shot);

    // A name no format handler takes: refused and said, nothing written.
    const std::string bad = (dir_ / "x.qqq").string();
    LogCapture log(7);
    EXPECT_EQ(selftest_shot(app_, bad.c_str()), -1);
    EXPECT_NE(log.text().find("selftest-shot: cannot write " + bad), std::string::npos) << log.text();
    EXPECT_FALSE(fs::exists(bad));
}

} // namespace
