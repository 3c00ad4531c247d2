// The shared display and state, and the answers of the entry points before
// their build (each process builds once, so they are taken here).
#include "ui_env.h"

#include <stdlib.h>

#include "log_capture.h"
#include "orv_log.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

// Brings up Allegro, a 1280 by 800 display, a font, a GUI context and an application state, and
// shares them with the tests through ui_world. On the way it calls entry points of the dialog and
// the Tasks window before either is built, then builds both, tries a second build of each and
// keeps the answers in ui_before. The order of the steps in SetUp is what gives those answers
// their meaning.
UiWorld ui_world;
UiBeforeBuild ui_before;

namespace {

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once; googletest then runs no tests but still calls
        // TearDown.
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need an X server: run them under xvfb-run";
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        ui_world.display = al_create_display(1280, 800);
        ASSERT_NE(ui_world.display, nullptr);
        ui_world.font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_scale_font_px(1.0f), 0);
        ASSERT_NE(ui_world.font, nullptr);
        ui_world.ctx = orv_gui_new_ctx(ui_world.font);
        ASSERT_NE(ui_world.ctx, nullptr);
        orv_gui_set_display(ui_world.ctx, ui_world.display);
        orv_gui_set_display_size(ui_world.ctx, 1280, 800);
        ui_world.state = new APP_STATE();
        ui_world.state->display = ui_world.display;
        ui_world.state->gui = ui_world.ctx;
        ui_world.state->font = ui_world.font;
        ui_world.state->ui_scale = 1.0f;

        APP_STATE *s = ui_world.state;
        UiBeforeBuild &b = ui_before;
        {
            LogCapture log(LOG_NOTICE);
            b.confirm_window = ui_confirm_window();
            b.confirm_go = ui_confirm_go_widget();
            b.confirm_other = ui_confirm_other_widget();
            b.confirm_text = ui_confirm_text_widget();
            b.confirm_label0 = ui_confirm_label_widget(0);
            b.confirm_label1 = ui_confirm_label_widget(1);
            b.tasks_window = ui_tasks_window();
            ui_confirm_ask(s, "Early", "Too early", nullptr, nullptr, nullptr, nullptr, nullptr);
            b.confirm_open_after_ask = ui_confirm_is_open(s);
            ui_confirm_notify(s, "Posted early", "before the build");
            b.logged_told = log.contains("told: Posted early; before the build");
        }
        ASSERT_EQ(ui_confirm_build(s), 0);
        ASSERT_EQ(ui_tasks_build(s), 0);
        {
            LogCapture log(LOG_ERR);
            b.confirm_second_build = ui_confirm_build(s);
            b.tasks_second_build = ui_tasks_build(s);
            b.logged_twice_confirm = log.contains("ui_confirm_build called twice");
            b.logged_twice_tasks = log.contains("ui_tasks_build called twice");
        }
        // The early notice was dropped, not kept for later.
        ui_confirm_tick(s);
        // Read after a tick, so that a notice kept from before the build would have had its chance
        // to open the dialog.
        b.confirm_open_after_notice = ui_confirm_is_open(s);
    }
    void TearDown() override
    {
        // SetUp may have stopped early, so the handles can be null. The context goes before the
        // font and display it was given.
        if (ui_world.ctx)
            orv_gui_destroy_ctx(&ui_world.ctx);
        delete ui_world.state;
        if (ui_world.font)
            al_destroy_font(ui_world.font);
        if (ui_world.display)
            al_destroy_display(ui_world.display);
    }
};

// The initializer registers the environment during static initialization, ahead of the test run;
// googletest owns the object and deletes it.
const auto *registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace
