// The grid's context menu: what each opening shows, worked out without a
// window, and the real pop-up built once, opened, pressed and closed.
#include <stdlib.h>

#include <allegro5/allegro_image.h>
#include <filesystem>
#include <string>

#include "log_capture.h"
#include "orv_log.h"
#include "ui/ui_confirm.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_gridmenu_private.h"
#include "ui_env.h"

using namespace gridmenu;

namespace {

// The two arrays run in parallel: MODE_NAMES[m] labels MODES[m] in failure traces, so a mode added
// to one needs its name at the same index in the other.
const Mode MODES[] = {FROM_GRID, VIEW_ONLY, FROM_LOUPE};
const char *const MODE_NAMES[] = {"grid", "Thumbnails", "loupe"};

// Walks 18 contexts: three modes, three counts and two scopes. look_of gets a plain Context, so no
// window has to exist here.
TEST(GridMenuLook, FittingByPlaceCountAndScope)
{
    // The counts sit around two thresholds: 1 is too few for the actions that need several frames,
    // 3 is the one count that enables COMPARE, and 5 shows COMPARE off again while the others stay
    // on.
    for (int m = 0; m < 3; m++)
        for (uint64_t chosen : {1u, 3u, 5u})
            for (bool collection : {false, true}) {
                SCOPED_TRACE(std::string(MODE_NAMES[m]) + " chosen " + std::to_string(chosen) +
                             (collection ? " collection" : " folder"));
                Context c;
                c.mode = MODES[m];
                c.chosen = chosen;
                c.collection = collection;
                const Look l = look_of(c);
                // In this mode neither the count nor the collection may change anything: no action
                // is shown and just two submenus are. The continue matters, since the expectations
                // below would fail for it.
                if (c.mode == VIEW_ONLY) {
                    for (int a = 0; a < ACTIONS; a++)
                        EXPECT_FALSE(l.action_shown[a]) << a;
                    for (int s = 0; s < SUBMENUS; s++)
                        EXPECT_EQ(l.submenu_shown[s], s == SUB_CAPTIONS || s == SUB_SORT) << s;
                    continue;
                }
                const bool loupe = c.mode == FROM_LOUPE;
                EXPECT_EQ(l.submenu_shown[SUB_CAPTIONS], !loupe);
                EXPECT_EQ(l.submenu_shown[SUB_SORT], !loupe);
                EXPECT_TRUE(l.submenu_shown[SUB_RATING] && l.submenu_shown[SUB_ORGANISE] && l.submenu_shown[SUB_FILES]);
                for (int a : {OPEN_LOUPE, COMPARE, SYNC, APPLY_INFO, STACK, MERGE_HDR, SAVE_SMART, FIND_BURSTS,
                              TIMELAPSE, IMAGE_STACK})
                    EXPECT_EQ(l.action_shown[a], !loupe) << a;
                // Both conditions must hold: a collection opened from the loupe still hides these
                // two.
                for (int a : {COLLECTION_REMOVE, COLLECTION_DELETE})
                    EXPECT_EQ(l.action_shown[a], collection && !loupe) << a;
                // These have to be enabled at a count of 1 too, and from the loupe as well as the
                // grid.
                for (int a : {EXPORT, COPY, PASTE, WRITE_XMP, VIRTUAL_COPY, COLLECTION_ADD, UNSTACK, DELETE,
                              OPEN_FOLDER, EXTERNAL_EDIT, BACK_UP, MOVE_TO})
                    EXPECT_TRUE(l.action_shown[a] && l.action_enabled[a]) << a;
                // An exact match, not a minimum: 3 enables it, 1 and 5 do not. The enabled flags
                // are checked from the loupe as well, where these actions are hidden, so look_of
                // must work them out from the count whatever the mode.
                EXPECT_EQ(l.action_enabled[COMPARE], chosen == 3);
                for (int a : {SYNC, APPLY_INFO, STACK, MERGE_HDR, TIMELAPSE, IMAGE_STACK})
                    EXPECT_EQ(l.action_enabled[a], chosen > 1) << a;
            }
}

TEST(GridMenuLook, CheckMarksFollowTheGridSettings)
{
    // The last row sets sort to 1 and descending to 0, so mixing up those two fields would show;
    // the first two rows, all 0 and all 1, could not tell them apart.
    struct Case {
        int caption, sort, descending, group;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 4}, {0, 1, 0, 10}};
    // Every mode is tried, including the loupe, whose Captions and Sort submenus are hidden: the
    // marks must be right there too.
    for (const Case &k : cases)
        for (Mode mode : MODES) {
            SCOPED_TRACE(std::to_string(k.group) + " " + std::to_string(mode));
            Context c;
            c.mode = mode;
            c.caption = k.caption, c.sort = k.sort, c.descending = k.descending, c.group = k.group;
            const Look l = look_of(c);
            // Captions, sort and direction are pairs, so 1 - k gives the other entry: for k = 1,
            // entry 1 must be marked and entry 0 must not.
            EXPECT_TRUE(l.caption_checked[k.caption] && !l.caption_checked[1 - k.caption]);
            EXPECT_TRUE(l.sort_checked[k.sort] && !l.sort_checked[1 - k.sort]);
            EXPECT_TRUE(l.direction_checked[k.descending] && !l.direction_checked[1 - k.descending]);
            // Exactly one group may carry the mark, so every other entry is checked to be clear.
            for (int g = 0; g < GROUPS; g++)
                EXPECT_EQ(l.group_checked[g], g == k.group) << g;
        }
}

TEST(GridMenuLook, TitleNamesOneFrameOrCountsThem)
{
    // 74 characters with the extension. The 96-byte title buffer below could hold them all, so the
    // cut to 60 is title_of's own limit, and the extension is lost with it.
    const std::string long_name = std::string(70, 'n') + ".CR2";
    // no_path stands for a null pointer, which a std::string cannot hold; null and the empty path
    // must both give "one frame". With more than one frame the path is ignored.
    struct Case {
        uint64_t chosen;
        std::string path;
        bool no_path;
        std::string want;
    } cases[] = {
        {1, "/photos/2026/IMG_5952.CR2", false, "IMG_5952.CR2"},
        {1, "", true, "one frame"},
        {1, "", false, "one frame"},
        {1, "/p/" + long_name, false, std::string(60, 'n')},
        {5, "/photos/IMG_1.CR2", false, "5 frames"},
        {2, "", true, "2 frames"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        char title[96];
        title_of(title, sizeof title, c.chosen, c.no_path ? nullptr : c.path.c_str());
        EXPECT_EQ(std::string(title), c.want);
    }
}

// Answers 1 with the menu window's rectangle, or 0 with the outputs left untouched, so a caller
// must check the result before using them.
float root_rect(float *x, float *y, float *w, float *h)
{
    ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_gridmenu_window());
    if (!win)
        return 0;
    *x = win->x, *y = win->y, *w = win->w, *h = win->h;
    return 1;
}

// Needs a process in which the menu has not been built yet: the window starts at -1, and a second
// build is refused with -1, so this test cannot be repeated against the same ui_world.
TEST(GridMenuWindow, BuiltOnceOpensTheThumbnailsMenuAndCloses)
{
    APP_STATE *s = ui_world.state;
    EXPECT_EQ(ui_gridmenu_window(), -1);
    EXPECT_EQ(ui_gridmenu_is_open(s), 0);
    ASSERT_EQ(ui_gridmenu_build(s), 0);
    {
        LogCapture log(LOG_ERR);
        EXPECT_EQ(ui_gridmenu_build(s), -1);
        EXPECT_TRUE(log.contains("ui_gridmenu_build called twice")) << log.text();
    }
    // Without a photograph in the loupe there is nothing to act on.
    EXPECT_EQ(ui_gridmenu_open_loupe(s, 50, 50), 0);
    EXPECT_STREQ(s->status, "the photograph in the loupe is not in the grid; clear the filter to act on it");
    EXPECT_EQ(ui_gridmenu_is_open(s), 0);

    ui_gridmenu_open_view(s, 120, 90);
    ui_frame();
    ASSERT_EQ(ui_gridmenu_is_open(s), 1);
    EXPECT_EQ(ui_gridmenu_from_loupe(), 0);
    EXPECT_GE(ui_gridmenu_window(), 0);
    // Only Captions and Sort are in this menu: the others cannot be pressed.
    EXPECT_EQ(ui_gridmenu_open_submenu("Organise"), 0);
    // An unknown name gets the same 0 as a submenu that exists but is not shown in this mode.
    EXPECT_EQ(ui_gridmenu_open_submenu("No such menu"), 0);
    EXPECT_EQ(ui_gridmenu_open_submenu("Sort"), 1);
    EXPECT_EQ(ui_gridmenu_press_view("Group"), 1);
    ui_frame();
    float x, y, w, h;
    // Taken while the menu is open and kept, because the same centre point is tried again after
    // the close.
    ASSERT_TRUE(root_rect(&x, &y, &w, &h));
    EXPECT_EQ(ui_gridmenu_hit(s, x + w / 2, y + h / 2), 1);
    EXPECT_EQ(ui_gridmenu_hit(s, x + w + 400, y + h + 300), 0);
    // Without a state the answer is 0, even for a point inside the open menu.
    EXPECT_EQ(ui_gridmenu_hit(nullptr, x + w / 2, y + h / 2), 0);

    // The screenshot is optional: without VREL_BUILD_DIR the test goes straight on to closing the
    // menu.
    const char *build = getenv("VREL_BUILD_DIR");
    if (build) {
        std::filesystem::create_directories(std::string(build) + "/shots");
        al_init_image_addon();
        // Allegro draws into the current target bitmap, so the display's backbuffer must be chosen
        // first. It is saved before the flip, after which its contents can no longer be relied on.
        al_set_target_backbuffer(ui_world.display);
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_draw(ui_world.ctx);
        EXPECT_TRUE(al_save_bitmap((std::string(build) + "/shots/ui-gridmenu-thumbnails.png").c_str(),
                                   al_get_backbuffer(ui_world.display)));
        al_flip_display();
    }
    ui_gridmenu_close();
    EXPECT_EQ(ui_gridmenu_is_open(s), 0);
    // The point that was a hit a moment ago no longer is: a closed menu claims no part of the
    // screen.
    EXPECT_EQ(ui_gridmenu_hit(s, x + w / 2, y + h / 2), 0);
}

// Without a folder in the browser every operation refuses: each pick must
// say so in its own words, and a question must be asked with its own title.
TEST(GridMenuPick, RefusalsAndQuestionsSayWhatHappened)
{
    APP_STATE *s = ui_world.state;
    struct Case {
        int pick;
        const char *status; // null: a question is asked
        const char *title, *text, *go;
    } cases[] = {
        {COPY, "before", nullptr, nullptr, nullptr},
        {PASTE, "nothing copied yet", nullptr, nullptr, nullptr},
        {COLLECTION_REMOVE, "the grid is not showing a collection to take them out of", nullptr, nullptr, nullptr},
        {COLLECTION_DELETE, "the grid is not showing a collection", nullptr, nullptr, nullptr},
        {STACK, "select two frames or more to stack them", nullptr, nullptr, nullptr},
        {UNSTACK, "none of them is in a stack", nullptr, nullptr, nullptr},
        {OPEN_FOLDER, "no photograph under the cursor", nullptr, nullptr, nullptr},
        {COLLECTION_ADD, nullptr, "Add to collection", "The chosen frames go in; a new name makes a new collection.",
         "Add"},
        {SAVE_SMART, nullptr, "Save filter as smart collection",
         "Every frame of every folder the filter finds, now and later.", "Save"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pick);
        // A row that asks a question leaves it open, so it is closed here before the next pick;
        // otherwise a refusal would find the old question still showing.
        ui_confirm_close(s);
        // A known status keeps one row's message from passing for the next one's. COPY is expected
        // to leave it as it is.
        app_state_set_status(s, "before");
        run_pick(s, c.pick);
        ui_frame();
        if (c.status) {
            EXPECT_STREQ(s->status, c.status);
            EXPECT_FALSE(ui_confirm_is_open(s));
            continue;
        }
        ASSERT_TRUE(ui_confirm_is_open(s));
        EXPECT_STREQ(orv_gui_label_get_text(ui_world.ctx, ui_confirm_label_widget(0)), c.title);
        EXPECT_STREQ(orv_gui_label_get_text(ui_world.ctx, ui_confirm_label_widget(1)), c.text);
        EXPECT_STREQ(orv_gui_button_get_label(ui_world.ctx, ui_confirm_go_widget()), c.go);
    }
    // The answers, refused by the catalog-less browser.
    struct Answer {
        int pick;
        const char *name, *status;
    } answers[] = {
        {SAVE_SMART, "Keepers", "that name is taken, or the catalog refused it"},
        {COLLECTION_ADD, "Trips", "Trips is a smart collection, or could not be made"},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        // Asks the question afresh for each answer; the name can be typed only once its text field
        // is there.
        run_pick(s, a.pick);
        ui_frame();
        orv_gui_textarea_set_text(ui_world.ctx, ui_confirm_text_widget(), a.name);
        ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
        EXPECT_STREQ(s->status, a.status);
    }
    // ui_world is shared between tests, so no question may be left open in it.
    ui_confirm_close(s);
}

} // namespace
