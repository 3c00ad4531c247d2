// Guides and automatic upright, driven through the view's event handler:
// on the CR2 the guide table (lengths, kinds, the fifth guide, removal by a
// right press, the tool's switches), and on pictures ImageMagick draws a
// tilted horizon levelled by Upright, checked in a screen shot under
// xvfb-run, and a plain grey with no edges at all.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <math.h>

#include <filesystem>
#include <string>

#include "crop_env.h"
#include "shell_out.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"
#include "window_shot.h"

namespace fs = std::filesystem;

namespace {

class CropGuides : public CropEnv {
protected:
    const char *prefix() const override { return "vrel-guides"; }

    /* A picture drawn by ImageMagick into the photographs folder. */
    std::string magick(const std::string &name, const std::string &arguments)
    {
        std::string path = (dir_ / "photos" / name).string();
        int status = -1;
        std::string out = shell_line("convert " + arguments + " '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return path;
    }

    /* A guide's ends on screen as the loupe draws it. */
    bool guide_ends(int i, float l[4])
    {
        GEOMETRY_MAP map;
        return guide_map(&map) && guide_on_screen(&map, &dev.guides[i], l);
    }
    /* The loupe drawn and flipped, an X shot of its window taken with
       import into build/shots/<name>.png, and in it the first green row
       under the sky at 30 % and at 70 % of the picture's width. */
    void expect_level_in_shot(const std::string &name)
    {
        fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
        fs::create_directories(shots);
        fs::path shot = shots / (name + ".png");
        ASSERT_EQ(window_shot(display_, shot.string(),
                              [&] {
                                  al_set_target_backbuffer(display_);
                                  al_clear_to_color(al_map_rgb(0, 0, 0));
                                  orv_gui_draw(ctx_);
                                  al_flip_display();
                              }),
                  "");
        ALLEGRO_BITMAP *picture = al_load_bitmap(shot.c_str());
        ASSERT_NE(picture, nullptr);
        auto boundary = [&](float u) {
            int x = (int)(left_ + W_ * u);
            for (int y = (int)(top_ + 0.05f * H_); y < (int)(top_ + 0.95f * H_); y++) {
                unsigned char r, g, b;
                al_unmap_rgb(al_get_pixel(picture, x, y), &r, &g, &b);
                if (b < 120 && g < 150)
                    return y;
            }
            return -1;
        };
        int row30 = boundary(0.3f), row70 = boundary(0.7f);
        al_destroy_bitmap(picture);
        // The first rows looked at are sky: a black or covered shot has no boundary.
        EXPECT_GT(row30, (int)(top_ + 0.05f * H_));
        EXPECT_GT(row70, (int)(top_ + 0.05f * H_));
        EXPECT_LE(abs(row30 - row70), 2) << "rows " << row30 << " and " << row70;
    }
    /* The picture brought up to date with the edit, as the next frame does. */
    void rerender()
    {
        loupe_owed_render();
        ASSERT_TRUE(loupe_picture_rect(&left_, &top_, &W_, &H_));
    }
};

const char *const fit_prefix = "1 guide(s): vertical tilt ";

} // namespace

TEST_F(CropGuides, TheToolNeedsThePhotographAndTheCropTool)
{
    ui_develop_set_guide_mode(app_, 1);
    EXPECT_EQ(ui_develop_guide_mode(), 0) << "no photograph";
    ASSERT_NO_FATAL_FAILURE(open_cr2(false));
    ui_develop_set_guide_mode(app_, 1);
    EXPECT_EQ(ui_develop_guide_mode(), 0) << "no crop tool";
    ui_develop_set_crop_mode(app_, 1);
    ui_develop_set_pick_white(app_, 1);
    ui_develop_set_guide_mode(app_, 1);
    EXPECT_EQ(ui_develop_guide_mode(), 1);
    EXPECT_EQ(ui_develop_pick_white_mode(), 0) << "the guides end a white pick";
    EXPECT_EQ(ui_develop_cursor_at(sx(0.5f), sy(0.5f)), 2) << "the precision cross";

    line(sx(0.5f), sy(0.2f), sx(0.5f) + 8, sy(0.8f), "a guide");
    ASSERT_EQ(dev.guide_count, 1);
    ui_develop_set_guide_mode(app_, 1);
    EXPECT_EQ(dev.guide_count, 0) << "on again: a fresh set";

    line(sx(0.5f), sy(0.2f), sx(0.5f) + 8, sy(0.8f), "a guide");
    ui_develop_set_level_mode(app_, 1);
    EXPECT_EQ(ui_develop_guide_mode(), 0) << "the level tool takes the guides' place";
    EXPECT_EQ(dev.guide_count, 0);

    ui_develop_set_guide_mode(app_, 1);
    EXPECT_EQ(ui_develop_level_mode(), 0) << "and the guides the level tool's";
    line(sx(0.5f), sy(0.2f), sx(0.5f) + 8, sy(0.8f), "a guide");
    ui_develop_set_crop_mode(app_, 0);
    EXPECT_EQ(ui_develop_guide_mode(), 0) << "the crop tool off takes the guides with it";
    EXPECT_EQ(dev.guide_count, 0);
    EXPECT_EQ(ui_develop_cursor_at(sx(0.5f), sy(0.5f)), 0);
}

TEST_F(CropGuides, GuideTable)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_guide_mode(app_, 1);
    struct Row {
        const char *what;
        float x0, y0, dx, dy; // the drawn line, from a picture point, in screen pixels
        int count, kind;      // the guides after it and the last one's kind
        const char *status;   // the status line or its beginning
    } rows[] = {
        {"19 px is refused", 0.5f, 0.5f, 19, 0, 0, -1,
         "draw a longer guide along something that should be upright or level"},
        {"an upright's small tilt", 0.3f, 0.2f, 10, 300, 1, 1, fit_prefix},
        {"a second, level one", 0.2f, 0.7f, 400, -14, 2, 0, "2 guide(s): vertical tilt "},
        {"45 degrees counts as level", 0.6f, 0.3f, 100, 100, 3, 0, "3 guide(s): "},
        {"just more vertical", 0.7f, 0.3f, 99, 100, 4, 1, "4 guide(s): "},
    };
    for (const Row &r : rows) {
        line(sx(r.x0), sy(r.y0), sx(r.x0) + r.dx, sy(r.y0) + r.dy, r.what);
        EXPECT_EQ(dev.guide_drawing, 0) << r.what;
        EXPECT_EQ(dev.guide_count, r.count) << r.what;
        if (r.kind >= 0 && dev.guide_count > 0) {
            EXPECT_EQ(dev.guides[dev.guide_count - 1].kind, r.kind) << r.what;
        }
        EXPECT_EQ(std::string(app_->status).rfind(r.status, 0), 0u) << r.what << ": " << app_->status;
        ASSERT_NO_FATAL_FAILURE(rerender());
        if (r.count == 1) { // one upright guide turns the picture until it stands plumb on screen
            float l[4];
            ASSERT_TRUE(guide_ends(0, l));
            EXPECT_NEAR(l[0], l[2], 1.5f) << "straighten " << dev.params.straighten;
            EXPECT_GT(fabsf(dev.params.straighten), 1.0f);
            EXPECT_LT(fabsf(dev.params.straighten), 3.0f);
            EXPECT_EQ(dev.params.perspective_vertical, 0.0f) << "one guide fits no perspective";
        }
    }
    // A fifth replaces the first drawn; the rest move down.
    DEVELOP_GUIDE was[4];
    memcpy(was, dev.guides, sizeof was);
    line(sx(0.4f), sy(0.1f), sx(0.4f) - 6, sy(0.5f), "a fifth");
    EXPECT_EQ(dev.guide_count, 4);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(memcmp(&dev.guides[i], &was[i + 1], sizeof was[0]), 0) << "guide " << i;
    EXPECT_EQ(dev.guides[3].kind, 1);
    EXPECT_NE(memcmp(&dev.guides[3], &was[3], sizeof was[0]), 0);
}

TEST_F(CropGuides, ARightPressRemovesTheNearestGuideOnly)
{
    ASSERT_NO_FATAL_FAILURE(open_cr2());
    ui_develop_set_guide_mode(app_, 1);
    line(sx(0.3f), sy(0.2f), sx(0.3f) + 10, sy(0.2f) + 300, "an upright");
    line(sx(0.2f), sy(0.8f), sx(0.2f) + 400, sy(0.8f) - 10, "a level one");
    ASSERT_EQ(dev.guide_count, 2);
    ASSERT_NO_FATAL_FAILURE(rerender());
    EDIT_PARAMS kept = dev.params;
    if (display_) { // both kinds drawn over the whole frame, a third on its way
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx(0.7f), sy(0.15f)), 1);
        EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, sx(0.72f), sy(0.6f), 0), 1);
        al_set_target_backbuffer(display_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        orv_gui_draw(ctx_);
        fs::path shots = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
        fs::create_directories(shots);
        EXPECT_TRUE(al_save_bitmap((shots / "crop_guides.png").c_str(), al_get_backbuffer(display_)));
        dev.guide_drawing = 0;
    }

    // Far from both: taken, so no menu and no pan, and nothing removed.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx(0.9f), sy(0.1f), 2), 1);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, sx(0.9f), sy(0.1f), 2), 0);
    EXPECT_EQ(dev.guide_count, 2);
    EXPECT_EQ(dev.panning, 0);
    EXPECT_EQ(memcmp(&kept, &dev.params, sizeof kept), 0);

    // 7 px off the upright's middle: within reach, the other guide refitted alone.
    float l[4];
    ASSERT_TRUE(guide_ends(0, l));
    DEVELOP_GUIDE level = dev.guides[1];
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (l[0] + l[2]) / 2 + 7, (l[1] + l[3]) / 2, 2), 1);
    ASSERT_EQ(dev.guide_count, 1);
    EXPECT_EQ(memcmp(&dev.guides[0], &level, sizeof level), 0);
    EXPECT_EQ(std::string(app_->status).rfind(fit_prefix, 0), 0u) << app_->status;
    ASSERT_NO_FATAL_FAILURE(rerender());

    // 9 px off the last one: out of reach. On it: removed, the correction kept.
    ASSERT_TRUE(guide_ends(0, l));
    float mx = (l[0] + l[2]) / 2, my = (l[1] + l[3]) / 2;
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, mx, my + 9.5f, 2), 1);
    EXPECT_EQ(dev.guide_count, 1);
    float straighten = dev.params.straighten;
    EXPECT_NE(straighten, 0.0f);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, mx, my, 2), 1);
    EXPECT_EQ(dev.guide_count, 0);
    EXPECT_STREQ(app_->status, "guide removed; the correction is kept");
    EXPECT_EQ(dev.params.straighten, straighten);
    EXPECT_EQ(ui_develop_guide_mode(), 1) << "the tool stays on";
}

TEST_F(CropGuides, ALevelLineAndUprightEachLevelATiltedHorizon)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    // 3.81 degrees: from row 330 on the left to row 270 on the right.
    std::string horizon = magick("horizon.png", "-size 900x600 xc:'rgb(135,206,235)' -fill 'rgb(30,90,30)' -draw "
                                                "'polygon 0,330 900,270 900,600 0,600'");
    auto boundary_v = [](float u) { return (330 - 60 * u) / 600; };
    EXPECT_EQ(ui_develop_auto_upright(app_), -1) << "nothing open";
    ASSERT_NO_FATAL_FAILURE(open_picture(horizon, false));
    const EDIT_PARAMS plain = dev.params;
    for (const char *way : {"level", "upright"}) {
        SCOPED_TRACE(way);
        ui_develop_set_params(app_, &plain, 0);
        ASSERT_NO_FATAL_FAILURE(rerender());
        if (way[0] == 'l') { // drawn along the boundary, on screen
            float x0, y0, x1, y1;
            ASSERT_TRUE(ui_develop_source_to_screen(&x0, &y0, 0.1f, boundary_v(0.1f)));
            ASSERT_TRUE(ui_develop_source_to_screen(&x1, &y1, 0.9f, boundary_v(0.9f)));
            ui_develop_set_level_mode(app_, 1);
            line(x0, y0, x1, y1, "along the horizon");
        } else {
            int used = ui_develop_auto_upright(app_);
            ASSERT_GT(used, 0) << app_->status;
            EXPECT_EQ(std::string(app_->status).rfind("upright from " + std::to_string(used) + " of ", 0), 0u)
                << app_->status;
        }
        EXPECT_NEAR(fabsf(dev.params.straighten), 3.81f, 0.3f) << app_->status;
        ASSERT_NO_FATAL_FAILURE(rerender());
        float x1, y1, x2, y2;
        ASSERT_TRUE(ui_develop_source_to_screen(&x1, &y1, 0.3f, boundary_v(0.3f)));
        ASSERT_TRUE(ui_develop_source_to_screen(&x2, &y2, 0.7f, boundary_v(0.7f)));
        EXPECT_NEAR(y1, y2, 2.0f) << "straighten " << dev.params.straighten;
        if (display_ && vrel_tool_installed("import"))
            expect_level_in_shot(std::string(way) + "_horizon");
    }
}

TEST_F(CropGuides, UprightFindsNothingOnPlainGrey)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    std::string grey = magick("grey.png", "-size 600x400 xc:gray50");
    ASSERT_NO_FATAL_FAILURE(open_picture(grey, false));
    EDIT_PARAMS kept = dev.params;
    EXPECT_EQ(ui_develop_auto_upright(app_), -1);
    EXPECT_STREQ(app_->status, "no straight edges found to level or upright the photograph by");
    EXPECT_EQ(memcmp(&kept, &dev.params, sizeof kept), 0);
}
