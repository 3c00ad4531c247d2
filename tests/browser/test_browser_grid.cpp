// The thumbnail grid: geometry, requests and their results, stale marks and
// the look of a cell, probed on a memory canvas.
#include <allegro5/allegro_image.h>

#include "browser_env.h"

#include "sidecar/sidecar.h"

using namespace browser_test;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb probe(ALLEGRO_BITMAP *bmp, float x, float y)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, (int)x, (int)y), &r, &g, &b, &a);
    return {r, g, b};
}

bool near(Rgb got, int r, int g, int b)
{
    return abs(got.r - r) <= 2 && abs(got.g - g) <= 2 && abs(got.b - b) <= 2;
}

} // namespace

TEST_F(BrowserTest, CellGeometryFollowsEdgeAndSize)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    ASSERT_EQ(state->settings.grid_size, 35);
    ASSERT_EQ(state->settings.thumb_edge, 512);
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 0, &x, &y, &w, &h));
    EXPECT_FLOAT_EQ(w, 179.2f);
    EXPECT_FLOAT_EQ(h, 213.2f);
    float x1, y1, w1, h1;
    touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 1, &x1, &y1, &w1, &h1));
    EXPECT_FLOAT_EQ(x1 - x, 179.2f + 8);
    frame();
    settle();
    EXPECT_EQ(thumbs.edge.load(), 512); // asked at the settings' edge, drawn smaller

    struct {
        int percent;
        int want;
    } sizes[] = {{50, 50}, {5, 10}, {140, 100}};
    for (const auto &c : sizes) {
        ui_browser_set_grid_size(state, c.percent);
        EXPECT_EQ(state->settings.grid_size, c.want);
        EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, br.size_slider), c.want);
    }
    EXPECT_EQ(thumbs.asked.load(), 2); // the slider never asks again
}

TEST_F(BrowserTest, CtrlWheelOverTheGridChangesTheSize)
{
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(ctx, br.grid)->kind_data;
    ORV_GUI_GRID *grid = (ORV_GUI_GRID *)cd->draw_user;
    struct {
        int delta, mods, taken, size;
    } cases[] = {{1, ALLEGRO_KEYMOD_CTRL, 1, 40}, {-2, ALLEGRO_KEYMOD_CTRL, 1, 30}, {1, 0, 0, 30},
                 {0, ALLEGRO_KEYMOD_CTRL, 0, 30}, {-9, ALLEGRO_KEYMOD_CTRL, 1, 10}};
    for (const auto &c : cases) {
        EXPECT_EQ(grid->callbacks.wheel(br.grid, c.delta, c.mods, grid->user), c.taken) << c.delta;
        EXPECT_EQ(state->settings.grid_size, c.size) << c.delta;
    }
}

TEST_F(BrowserTest, FailedThumbnailIsNotAskedAgainByScrolling)
{
    touch("a.jpg");
    thumbs.picture = false;
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    frame();
    settle();
    EXPECT_EQ(br.items[0].failed, 1);
    EXPECT_EQ(br.items[0].asked, 1);
    for (int i = 0; i < 3; i++) {
        frame();
        settle();
    }
    EXPECT_EQ(thumbs.asked.load(), 1);
    // "no preview" in the muted colour is drawn in the square.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 0, &x, &y, &w, &h));
    int muted = 0;
    for (int px = (int)x; px < (int)(x + w); px++)
        for (int py = (int)y; py < (int)(y + w); py++)
            muted += near(probe(canvas, px, py), 146, 146, 146);
    EXPECT_GT(muted, 20);
    // A reload retries it.
    EXPECT_EQ(ui_browser_reload_thumbs(state), 1);
    thumbs.picture = true;
    frame();
    settle();
    EXPECT_EQ(thumbs.asked.load(), 2);
    EXPECT_NE(br.items[0].bitmap, nullptr);
    EXPECT_EQ(br.items[0].stale, 0);
}

TEST_F(BrowserTest, ResultsOfAnOlderGenerationAreDropped)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    settle();
    JOB_RESULT *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
    r->kind = JOB_THUMB;
    r->file_id = br.items[0].entry.id;
    r->generation = jobs_generation() - 1;
    r->bitmap = al_create_bitmap(2, 2);
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.user.type = JOB_RESULT_EVENT_TYPE;
    ev.user.data1 = (intptr_t)r;
    EXPECT_EQ(ui_browser_handle_job(state, &ev), 1);
    EXPECT_EQ(br.items[0].bitmap, nullptr);
}

// Marks never touch the sidecar: a rewritten sidecar is what makes a thumbnail stale.
TEST_F(BrowserTest, RewrittenSidecarMarksTheThumbnailStaleAndKeepsThePicture)
{
    std::string a = touch("a.jpg");
    touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    frame();
    settle();
    ALLEGRO_BITMAP *old = br.items[0].bitmap;
    ASSERT_NE(old, nullptr);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.exposure = 1.0f;
    LogCapture log;
    ASSERT_EQ(sidecar_write(a.c_str(), &edit), 0);
    ui_browser_tick(state);
    EXPECT_TRUE(log.contains("thumbnails: 1 frame(s) want a new one"));
    EXPECT_EQ(br.items[0].stale, 1);
    EXPECT_EQ(br.items[0].asked, 0);
    EXPECT_EQ(br.items[0].bitmap, old); // shown until the new one comes
    EXPECT_EQ(br.items[1].stale, 0);
    frame();
    settle();
    EXPECT_EQ(thumbs.asked.load(), 3);
    EXPECT_EQ(br.items[0].stale, 0);
    EXPECT_NE(br.items[0].bitmap, old);
}

// A worker may finish a request made for an earlier edit after the request
// for the edit the frame has now: that picture must not stand for it.
TEST_F(BrowserTest, ThumbnailMadeForAnEarlierEditIsNotTaken)
{
    std::string a = touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    frame();
    settle();
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.exposure = 3.0f;
    ASSERT_EQ(sidecar_write(a.c_str(), &edit), 0);
    const int64_t lit_key = thumb_cache_edit_key_version(a.c_str(), 0);
    ASSERT_NE(lit_key, 0);
    ui_browser_tick(state);
    frame();
    settle();
    edit_params_defaults(&edit);
    ASSERT_EQ(sidecar_write(a.c_str(), &edit), 0); // the edit undone
    ui_browser_tick(state);
    ASSERT_EQ(br.items[0].stale, 1);

    auto late = [&](int64_t key) {
        JOB_RESULT *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = JOB_THUMB;
        r->file_id = br.items[0].entry.id;
        r->generation = jobs_generation();
        r->edit_key = key;
        r->bitmap = grey_bitmap(2, 2, 255);
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.user.type = JOB_RESULT_EVENT_TYPE;
        ev.user.data1 = (intptr_t)r;
        return ui_browser_handle_job(state, &ev);
    };
    double bright = -1;
    // Before the new request: the lit picture arrives late and is refused.
    EXPECT_EQ(late(lit_key), 1);
    EXPECT_EQ(br.items[0].stale, 1);
    EXPECT_EQ(ui_browser_thumb_brightness(0, &bright), 0);
    frame();
    settle();
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    EXPECT_NEAR(bright, 128 / 255.0, 0.01);
    // After it: the neutral picture stays.
    EXPECT_EQ(late(lit_key), 1);
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    EXPECT_NEAR(bright, 128 / 255.0, 0.01);
    // One made for the edit the frame has is taken even when asked for earlier.
    EXPECT_EQ(late(0), 1);
    ASSERT_EQ(ui_browser_thumb_brightness(0, &bright), 1);
    EXPECT_NEAR(bright, 1.0, 0.01);
}

TEST_F(BrowserTest, IndexJobsAreAskedOncePerGeneration)
{
    touch("a.jpg");
    touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    settle();
    // The camera lists and the refresh each ask for every unindexed row: once.
    EXPECT_EQ(thumbs.index_asked.load(), 2);
    ui_browser_refresh(state);
    settle();
    EXPECT_EQ(thumbs.index_asked.load(), 2);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    settle();
    EXPECT_EQ(thumbs.index_asked.load(), 4);
    EXPECT_EQ(br.metadata_arrived, 1);
}

TEST_F(BrowserTest, CursorFrameAndChoiceOutline)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    frame();
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 0, &x, &y, &w, &h));
    // Nothing chosen: the cursor cell carries the accent frame 3 beyond its edge.
    EXPECT_TRUE(near(probe(canvas, x - 2, y + h / 2), 92, 160, 226));
    float x1, y1, w1, h1;
    ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 1, &x1, &y1, &w1, &h1));
    EXPECT_TRUE(near(probe(canvas, x1 - 2, y1 + h1 / 2), 43, 43, 43));
    // Two others chosen: they get the frame, the cursor only the text-coloured outline.
    br.items[1].chosen = br.items[2].chosen = 1;
    br.chosen_count = 2;
    frame();
    EXPECT_TRUE(near(probe(canvas, x1 - 2, y1 + h1 / 2), 92, 160, 226));
    EXPECT_FALSE(near(probe(canvas, x - 2, y + h / 2), 92, 160, 226));
    EXPECT_TRUE(near(probe(canvas, x - 5, y + h / 2), 214, 214, 214));
}

TEST_F(BrowserTest, EmptyGridSaysWhy)
{
    auto has_text = [&]() {
        int lit = 0;
        for (int px = 300; px < 700; px++)
            for (int py = 360; py < 420; py++)
                lit += near(probe(canvas, px, py), 214, 214, 214);
        return lit;
    };
    frame();
    EXPECT_GT(has_text(), 10); // "Open a folder to start"
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 0);
    frame();
    EXPECT_GT(has_text(), 10); // "This folder has no photographs"
    // A grid narrowed to a strip keeps its message inside, on more lines.
    ui_browser_set_grid_rect(state, 300, 40, 150, 700);
    frame();
    int inside = 0, outside = 0, rows_lit = 0;
    for (int py = 250; py < 550; py++) {
        int lit = 0;
        for (int px = 0; px < 1000; px++) {
            const bool text = near(probe(canvas, px, py), 214, 214, 214);
            (px >= 300 && px < 450 ? inside : outside) += text;
            lit += text;
        }
        rows_lit += lit > 0;
    }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(rows_lit, 2 * al_get_font_line_height(state->font) / 2); // more than one line
}

// An empty folder says it is empty; a filter is named only when it hides
// something.
TEST_F(BrowserTest, TheEmptyGridNamesTheCause)
{
    EXPECT_STREQ(browser_empty_text(), "Open a folder to start");
    const std::string empty = root + "/empty";
    fs::create_directories(empty);
    touch("one.jpg");
    const struct {
        const std::string *folder;
        int rating; // the rating filter's item
        const char *said;
    } cases[] = {
        {&empty, 0, "This folder has no photographs"},
        {&empty, 5, "This folder has no photographs"},
        {&photos, 5, "Nothing here matches the filter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.folder + " " + std::to_string(c.rating));
        orv_gui_combobox_set_selected(ctx, br.rating_combo, c.rating);
        ASSERT_GE(ui_browser_open_folder(state, c.folder->c_str()), 0);
        settle();
        ui_browser_refresh(state);
        ASSERT_EQ(br.count, 0u);
        EXPECT_STREQ(browser_empty_text(), c.said);
    }
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 0);
    ASSERT_GE(ui_browser_open_folder(state, empty.c_str()), 0);
    frame();
    const char *build = getenv("VREL_BUILD_DIR");
    const std::string shots = std::string(build ? build : ".") + "/shots";
    fs::create_directories(shots);
    ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots + "/browser-empty-folder.png").c_str(), canvas));
}

TEST_F(BrowserTest, SizeStripTakesOneOrTwoRows)
{
    ui_browser_set_grid_rect(state, 0, 0, 600, 500);
    EXPECT_EQ(br.strip_shown, 1);
    ORV_GUI_WIDGET *slider = orv_gui_get_widget(ctx, br.size_slider);
    ORV_GUI_WIDGET *label = orv_gui_get_widget(ctx, br.size_label);
    EXPECT_FLOAT_EQ(slider->y, label->y);  // one row
    EXPECT_FLOAT_EQ(slider->w, 192);       // the room is capped
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, br.grid)->h, 470); // the strip's 30 below it
    ui_browser_set_grid_rect(state, 0, 0, 120, 500);
    EXPECT_GT(slider->y, label->y); // two rows
    ui_browser_set_grid_rect(state, 0, 0, 600, 50);
    EXPECT_EQ(br.strip_shown, 0);
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, br.size_slider));
    EXPECT_GT(ui_browser_min_width(state), 72);
}

namespace {

ALLEGRO_EVENT input(ALLEGRO_EVENT_TYPE type)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    return ev;
}

} // namespace

// A row too narrow for every field at its width: the fields give way, in
// order, each combo box still showing its first entry whole, and Clear ends
// inside the row, after the search field.
TEST_F(BrowserTest, ClearStaysInsideTheFilterRow)
{
    const int order[] = {br.scope_combo,  br.rating_combo, br.label_combo,   br.flag_combo,
                         br.camera_combo, br.lens_combo,   br.iso_text,      br.aperture_text,
                         br.shutter_text, br.search_text,  br.clear_button};
    for (float width : {1024.0f, 1280.0f, 1400.0f}) {
        SCOPED_TRACE(width);
        ui_browser_set_filter_rect(state, 0, 0, width, 36);
        float edge = 0;
        for (int id : order) {
            const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
            EXPECT_GE(wg->x, edge + 1) << id;
            edge = wg->x + wg->w;
            if (wg->kind == ORV_GUI_KIND_COMBOBOX) {
                const char *first = orv_gui_combobox_get_item_text(ctx, id, 0);
                EXPECT_LE(al_get_text_width(ctx->default_font, first), orv_gui_widget_text_room(ctx, id)) << first;
            }
        }
        const ORV_GUI_WIDGET *clear = orv_gui_get_widget(ctx, br.clear_button);
        const ORV_GUI_WIDGET *search = orv_gui_get_widget(ctx, br.search_text);
        EXPECT_LE(clear->x + clear->w, width);
        EXPECT_LE(al_get_text_width(ctx->default_font, "Clear"), orv_gui_widget_text_room(ctx, br.clear_button));
        EXPECT_GT(search->w, 60.0f);
    }
    // Past every field's least width they shrink alike and Clear still ends inside.
    ui_browser_set_filter_rect(state, 0, 0, 600, 36);
    const ORV_GUI_WIDGET *clear = orv_gui_get_widget(ctx, br.clear_button);
    EXPECT_LE(clear->x + clear->w, 600);
}

// Widths give way in proportion to what each can spare, then alike.
TEST(BrowserGiveWay, SharesTheShortfall)
{
    const float natural[] = {100, 50, 80}, least[] = {60, 50, 40};
    struct {
        float room;
        float want[3];
    } cases[] = {
        {300, {100, 50, 80}}, {230, {100, 50, 80}}, {190, {80, 50, 60}},
        {150, {60, 50, 40}},  {75, {30, 25, 20}},   {0, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        float out[3];
        browser_give_way(natural, least, 3, c.room, out);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(out[i], c.want[i]) << i;
    }
}

// Real input through the toolkit's event entry: Ctrl held with the wheel over
// the grid, then a click on "Clear".
TEST_F(BrowserTest, CtrlWheelAndClearThroughTheEventQueue)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    ui_browser_set_filter_rect(state, 0, 0, 1000, 36);
    frame();
    float gx, gy, gw, gh;
    ASSERT_TRUE(ui_browser_grid_rect(&gx, &gy, &gw, &gh));
    ALLEGRO_EVENT ev = input(ALLEGRO_EVENT_KEY_DOWN);
    ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
    orv_gui_process_event(ctx, ev);
    ev = input(ALLEGRO_EVENT_MOUSE_AXES);
    ev.mouse.x = (int)(gx + gw / 2), ev.mouse.y = (int)(gy + gh / 2), ev.mouse.dz = 2;
    orv_gui_process_event(ctx, ev);
    EXPECT_EQ(state->settings.grid_size, 45);
    ev = input(ALLEGRO_EVENT_KEY_UP);
    ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
    orv_gui_process_event(ctx, ev);
    ev = input(ALLEGRO_EVENT_MOUSE_AXES);
    ev.mouse.x = (int)(gx + gw / 2), ev.mouse.y = (int)(gy + gh / 2), ev.mouse.dz = -1;
    orv_gui_process_event(ctx, ev);
    EXPECT_EQ(state->settings.grid_size, 45); // without Ctrl the grid scrolls

    orv_gui_combobox_set_selected(ctx, br.rating_combo, 5);
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 0u);
    float bx, by, bw, bh;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, br.clear_button, &bx, &by, &bw, &bh));
    const ALLEGRO_EVENT_TYPE click[] = {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN,
                                        ALLEGRO_EVENT_MOUSE_BUTTON_UP};
    for (ALLEGRO_EVENT_TYPE t : click) {
        ev = input(t);
        ev.mouse.x = (int)(bx + bw / 2), ev.mouse.y = (int)(by + bh / 2);
        ev.mouse.button = t == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        orv_gui_process_event(ctx, ev);
    }
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.rating_combo), 0);
    EXPECT_EQ(br.count, 1u);
}

// A name that is not UTF-8 (Latin-1 from an old disk) is captioned whole,
// U+FFFD for each bad byte: the font would stop at the first of them.
TEST_F(BrowserTest, ANameThatIsNotUtf8IsCaptionedWhole)
{
    const struct {
        const char *name, *shown;
    } cases[] = {
        {"caf\xe9.jpg", "caf\uFFFD.jpg"},
        {"\xff\xfe.jpg", "\uFFFD\uFFFD.jpg"},
    };
    ui_browser_set_grid_size(state, 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove_all(photos);
        fs::create_directories(photos);
        touch(c.name);
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
        ASSERT_STREQ(br.items[0].entry.name, c.name) << "the catalog keeps the real bytes";
        frame();
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_grid_cell_rect(ctx, br.grid, 0, &x, &y, &w, &h));
        // The caption's right end: the last column with the text's colour
        // in the band below the thumbnail.
        const float top = y + w, line = (float)al_get_font_line_height(state->font);
        int right = -1;
        for (int px = (int)x; px < (int)(x + w); px++)
            for (int py = (int)top; py < (int)(top + line + 4); py++)
                if (probe(canvas, (float)px, (float)py).r > 150)
                    right = px;
        const float expected = x + 4 + (float)al_get_text_width(state->font, c.shown);
        EXPECT_NEAR(right, expected, 3) << "the caption ends at " << right - x;
    }
}
