// The loupe's tool tests' environment: a photograph open at scale 1 and
// fitted into a 940 x 600 loupe, the crop tool on or off, and mouse events
// sent through the view's own handler.
#pragma once

#include <math.h>
#include <string.h>

#include <string>

#include "develop_env.h"
#include "ui/ui_loupe.h"

class CropEnv : public DevelopEnv {
protected:
    void configure() override { app_->ui_scale = 1; }

    void open_picture(const std::string &path, bool tool)
    {
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0); // no job pools: at once
        ASSERT_EQ(ui_develop_showing(), 2);
        ui_develop_set_rect(app_, 0, 0, 940, 600);
        dev.view_x = 0, dev.view_y = 0, dev.view_w = 940, dev.view_h = 600; // as the draw stores it
        ui_develop_zoom_fit(app_);
        ASSERT_TRUE(loupe_picture_rect(&left_, &top_, &W_, &H_));
        if (tool)
            ui_develop_set_crop_mode(app_, 1);
    }

    /* The CR2 open, the tool on unless told. */
    void open_cr2(bool tool = true)
    {
        NEED(cr2_source);
        ASSERT_NO_FATAL_FAILURE(open_picture(photo(cr2_source), tool));
    }

    int send(int type, float x, float y, int button = 1)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.x = (int)lroundf(x), ev.mouse.y = (int)lroundf(y);
        ev.mouse.button = (unsigned)button;
        ev.mouse.display = display_;
        return ui_develop_handle_event(app_, &ev);
    }
    /* Press, one motion and release. */
    void line(float x0, float y0, float x1, float y1, const char *what)
    {
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0), 1) << what;
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, x1, y1, 0), 1) << what;
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1), 1) << what;
    }
    float sx(float u) const { return left_ + W_ * u; }
    float sy(float v) const { return top_ + H_ * v; }

    float left_ = 0, top_ = 0, W_ = 0, H_ = 0;
};
