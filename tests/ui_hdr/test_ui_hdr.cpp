// The HDR merge window on a real display: its layout, the enabling rules, the
// request it sends (the preview job and the browser's start are wrapped at
// link time to see it), the results it shows or drops, Merge's remembered
// options and Defaults. A last test merges a real bracket's preview on the
// export worker and writes shots/hdr.png and shots/hdr_overlay.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../hdr/hdr_bracket.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "pipe/pipe_image.h"
#include "selftest/selftest.h"
#include "ui/ui_hdr.h"
#include "ui/ui_hdr_private.h"
#include "../ui/ui_env.h"

namespace fs = std::filesystem;

namespace {

// A copy of what a wrapped call was given, so a test can look at it after the caller's arrays are
// gone.
struct Request {
    std::vector<std::string> paths;
    HDR_OPTIONS options;
    int serial;
};

std::vector<Request> previews; // every preview request, a close's too
bool real_previews = false;     // pass requests on to the worker
std::vector<Request> starts;    // every merge handed to the browser
int start_answer = 0;

// What the entry points answered before the build, and the second build.
struct Before {
    int open = 0, second_build = 0;
    bool logged_twice = false;
} before;

} // namespace

// The linker's wrap option sends calls of jobs_submit_hdr_preview to the __wrap_ function and
// leaves the worker's own under the __real_ name.
extern "C" int __real_jobs_submit_hdr_preview(char *const *frames, size_t count, const HDR_OPTIONS *options,
                                              int serial);
extern "C" int __wrap_jobs_submit_hdr_preview(char *const *frames, size_t count, const HDR_OPTIONS *options,
                                              int serial)
{
    Request r{{}, {}, serial};
    for (size_t i = 0; i < count; i++)
        r.paths.push_back(frames[i]);
    // The options may be null, and the recorded ones then stay zeroed. A close is recorded with no
    // paths.
    if (options)
        r.options = *options;
    previews.push_back(r);
    // Recorded first, then either handed to the worker or answered with 0 as if it had been
    // accepted.
    return real_previews ? __real_jobs_submit_hdr_preview(frames, count, options, serial) : 0;
}

extern "C" int __wrap_ui_browser_hdr_start(APP_STATE *, char *const *paths, size_t n, const HDR_OPTIONS *options)
{
    // A merge has no serial, so 0 stands in its place. Unlike the preview's, these options must
    // not be null.
    Request r{{}, *options, 0};
    for (size_t i = 0; i < n; i++)
        r.paths.push_back(paths[i]);
    starts.push_back(r);
    // A test sets start_answer to -1 to play a browser that refuses. The call is recorded either
    // way.
    return start_answer;
}

namespace {

// The window is built once per process, on the shared display.
void build_once()
{
    static bool done = false;
    if (done)
        return;
    // Set before the build, so a build that fails is not tried again by each later test.
    done = true;
    // Writable arrays, as the entry point takes char pointers. The window does not exist yet, so
    // this open is expected to fail.
    char a[] = "/x/a.dng", b[] = "/x/b.dng";
    char *two[] = {a, b};
    before.open = ui_hdr_open(ui_world.state, two, 2);
    ASSERT_EQ(ui_hdr_build(ui_world.state), 0);
    // Captures from here on, so the message found can only come from the second build.
    LogCapture log(LOG_ERR);
    before.second_build = ui_hdr_build(ui_world.state);
    before.logged_twice = log.contains("ui_hdr_build called twice");
}

// Picks a combo's item with the keys, as a person does with it focused.
void choose(int combo, int index)
{
    orv_gui_set_focus(ui_world.ctx, combo);
    // Home gives a known start whatever was selected, and index presses of Down then reach the
    // item. Steps on the way may ask for previews too, so tests look at the last request.
    ui_key(ALLEGRO_KEY_HOME);
    for (int i = 0; i < index; i++)
        ui_key(ALLEGRO_KEY_DOWN);
}

std::string text_of(int label)
{
    const char *t = orv_gui_label_get_text(ui_world.ctx, label);
    return t ? t : "";
}

class HdrWindow : public HdrFilesEnv {
protected:
    UI_HDR_IDS ids{};
    // names owns the strings and argv points into them, so argv holds good only until names
    // changes.
    std::vector<std::string> names;
    std::vector<char *> argv;

    void SetUp() override
    {
        HdrFilesEnv::SetUp();
        build_once();
        ids = ui_hdr_ids();
        // The recordings outlive a test, and the close in the previous TearDown adds one, so each
        // test starts by emptying them.
        previews.clear();
        starts.clear();
        start_answer = 0;
        real_previews = false;
        ui_world.state->settings = APP_SETTINGS{};
        app_settings_defaults(&ui_world.state->settings);
        // With hdr_set at 0 there are no remembered options. The export's demosaic of 2 is then
        // what the first request carries.
        ui_world.state->settings.hdr_set = 0;
        ui_world.state->settings.demosaic_export = 2;
    }
    void TearDown() override
    {
        // Closed while the environment still stands, also when a test stopped halfway.
        ui_hdr_close(ui_world.state);
        HdrFilesEnv::TearDown();
    }
    void open(size_t n)
    {
        names.clear();
        argv.clear();
        for (size_t i = 0; i < n; i++)
            names.push_back(photo("IMG_" + std::to_string(i) + ".dng"));
        // A second loop, because a growing vector moves its strings and would leave earlier data()
        // pointers dangling.
        for (std::string &s : names)
            argv.push_back(s.data());
        ASSERT_EQ(ui_hdr_open(ui_world.state, argv.data(), n), 0);
        ui_frame();
    }
    // A shown preview of `w` x `h` for three ticked frames, reference 1.
    JOB_RESULT *result(int serial, uint32_t w = 64, uint32_t h = 48)
    {
        // Allocated with calloc because take() hands it to jobs_result_free, which releases the
        // result with its image and map.
        auto *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = JOB_HDR_PREVIEW;
        r->serial = (uint32_t)serial;
        r->ok = 1;
        r->second_image = pipe_image_new(w, h);
        for (size_t i = 0; i < (size_t)w * h * 3; i++)
            r->second_image->rgb[i] = 0.3f;
        r->ghost_map = (uint8_t *)calloc((size_t)w * h, 1);
        // A 10 x 10 patch of ghosts from (10, 10), so the size asked for must be at least 20 each
        // way.
        for (uint32_t y = 10; y < 20; y++)
            memset(r->ghost_map + y * w + 10, 255, 10);
        r->frame_count = 3;
        r->reference = 1;
        // Shifts are in preview pixels: at a scale of 4 the third frame's (2, -1) is shown as 8,-4
        // in full-size pixels.
        r->preview_scale = 4.0f;
        // NAN stands for a file without a usable exposure; the label then says +0.0.
        const float exposures[3] = {-2.0f, 0.0f, NAN};
        const float stops[3] = {-2.01f, 0.0f, 1.98f};
        for (int i = 0; i < 3; i++) {
            r->exposures[i] = exposures[i];
            r->hdr_frames[i].stops = stops[i];
        }
        r->hdr_frames[2].shift_x = 2, r->hdr_frames[2].shift_y = -1;
        r->hdr_frames[2].angle = 0.25f;
        r->hdr_frames[2].ghost_pixels = 7;
        r->seconds = 0.42;
        return r;
    }
    int take(JOB_RESULT *r)
    {
        // The window does not take the result over, so it is freed here whether it was shown or
        // dropped. The frame afterwards lets the labels and the view catch up.
        int took = ui_hdr_handle_job(ui_world.state, r);
        jobs_result_free(&r);
        ui_frame();
        return took;
    }
};

TEST_F(HdrWindow, BuildPlacesTheLayoutAndRefusesASecondBuild)
{
    EXPECT_EQ(before.open, -1);
    EXPECT_EQ(before.second_build, -1);
    EXPECT_TRUE(before.logged_twice);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ids.window);
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->w, 1032);
    // The design height is that of the content, and the title bar comes on top.
    EXPECT_FLOAT_EQ(win->h, 759 + win->titlebar_h);
    struct Place {
        int id;
        float x, y, w, h;
    };
    // The right column ends at 1024, 8 short of the window's 1032: 664 + 360, 794 + 230 and 934 +
    // 90 all meet there. Frame rows are 28 apart, so the ninth label sits at 467 + 224 = 691.
    const Place places[] = {
        {ids.view, 8, 8, 640, 427},
        {ids.status, 8, 439, 640, 24},
        {ids.frame_checks[0], 8, 467, 24, 24},
        {ids.frame_labels[8], 36, 467 + 28 * 8, 612, 24},
        {ids.rows[UI_HDR_REFERENCE], 794, 8, 230, 24},
        {ids.rows[UI_HDR_DEGHOST], 664, 120, 360, 24},
        {ids.rows[UI_HDR_SHOW_GHOSTS], 664, 204, 360, 24},
        {ids.rows[UI_HDR_DEMOSAIC], 794, 400, 230, 24},
        {ids.rows[UI_HDR_RESULT_EDIT], 664, 484, 360, 24},
        {ids.defaults, 664, 727, 90, 24},
        {ids.merge, 840, 727, 90, 24},
        {ids.cancel, 934, 727, 90, 24},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.id);
        const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ui_world.ctx, p.id);
        ASSERT_NE(wg, nullptr);
        EXPECT_FLOAT_EQ(wg->x, p.x);
        EXPECT_FLOAT_EQ(wg->y, p.y);
        EXPECT_FLOAT_EQ(wg->w, p.w);
        EXPECT_FLOAT_EQ(wg->h, p.h);
    }
    // A slider leaves room for its value text.
    const ORV_GUI_WIDGET *brightness = orv_gui_get_widget(ui_world.ctx, ids.rows[UI_HDR_BRIGHTNESS]);
    EXPECT_FLOAT_EQ(brightness->y, 372);
    // The text's width depends on the font, so it is asked for instead of written down.
    EXPECT_FLOAT_EQ(brightness->w, 230 - orv_gui_slider_value_width(ui_world.ctx, ids.rows[UI_HDR_BRIGHTNESS]));
    EXPECT_EQ(ui_hdr_is_open(ui_world.state), 0);
}

TEST_F(HdrWindow, NothingIsClippedWithTheFramesAndEntriesShown)
{
    // Nine is the most frames the window takes, so every frame row is on show.
    open(9);
    clipping_lists = 1; // the combos' entries are measured too
    const int clipped = clipping_in_window(ui_world.state, ids.window, "Merge to HDR");
    // The switch is global, so it is turned off before anything is judged, and later checks
    // measure as before.
    clipping_lists = 0;
    EXPECT_EQ(clipped, 0);
}

TEST_F(HdrWindow, OpensOnlyOverTwoToNineFrames)
{
    // One path ten times over; the calls below vary the count, the list pointer and one entry.
    std::vector<std::string> s(10, photo("a.dng"));
    std::vector<char *> p;
    for (std::string &x : s)
        p.push_back(x.data());
    EXPECT_EQ(ui_hdr_open(ui_world.state, p.data(), 1), -1);
    EXPECT_EQ(ui_hdr_open(ui_world.state, p.data(), 10), -1);
    EXPECT_EQ(ui_hdr_open(ui_world.state, nullptr, 3), -1);
    // A hole in the middle of the list, which a check of the first entry alone would let through.
    p[1] = nullptr;
    EXPECT_EQ(ui_hdr_open(ui_world.state, p.data(), 3), -1);
    EXPECT_EQ(ui_hdr_is_open(ui_world.state), 0);
    EXPECT_TRUE(previews.empty());
}

TEST_F(HdrWindow, EnablingFollowsAlignDeghostAndTone)
{
    struct Case {
        int align, deghost, tone;
        int turn, ghost, compression, detail, white;
    };
    // The turn limit needs align 2, the ghost rows need deghosting, detail needs tone 0, and tone
    // 2 switches off compression, detail and white together.
    const Case cases[] = {
        {2, 1, 0, 1, 1, 1, 1, 1},
        {1, 1, 1, 0, 1, 1, 0, 1},
        {0, 0, 2, 0, 0, 0, 0, 0},
        {2, 0, 1, 1, 0, 1, 0, 1},
    };
    open(3);
    // The cases share one open window, so each starts from the state the last one left. The combos
    // are set outright, the check is clicked only when it differs.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.align << "," << c.deghost << "," << c.tone);
        choose(ids.rows[UI_HDR_ALIGN], c.align);
        choose(ids.rows[UI_HDR_TONE], c.tone);
        if (orv_gui_checkbox_is_checked(ui_world.ctx, ids.rows[UI_HDR_DEGHOST]) != c.deghost)
            ASSERT_TRUE(ui_click(ids.rows[UI_HDR_DEGHOST]));
        // Clipping and brightness stay enabled in every case, so 1 is written in place of a
        // column.
        const std::pair<int, int> expect[] = {
            {UI_HDR_MAX_ANGLE, c.turn},      {UI_HDR_GHOST_STOPS, c.ghost},   {UI_HDR_GHOST_SPREAD, c.ghost},
            {UI_HDR_SHOW_GHOSTS, c.ghost},   {UI_HDR_TONE_STOPS, c.compression}, {UI_HDR_DETAIL, c.detail},
            {UI_HDR_WHITE, c.white},         {UI_HDR_CLIP, 1},                {UI_HDR_BRIGHTNESS, 1},
        };
        for (auto [row, on] : expect)
            EXPECT_EQ(orv_gui_is_widget_enabled(ui_world.ctx, ids.rows[row]), on) << "row " << row;
        ASSERT_FALSE(previews.empty());
        EXPECT_EQ(previews.back().options.align, c.align);
        EXPECT_EQ(previews.back().options.tone, c.tone);
        EXPECT_EQ(previews.back().options.deghost, c.deghost);
    }
}

TEST_F(HdrWindow, RequestHoldsTheTickedFramesAndTheReferenceAmongThem)
{
    // Set before the open, as the window takes its lens choice for the request from the settings.
    ui_world.state->settings.lens_auto_new = 1;
    open(3);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].paths, names);
    EXPECT_EQ(previews[0].options.reference, -1);
    EXPECT_EQ(previews[0].options.lens_auto, 1);
    EXPECT_EQ(previews[0].options.demosaic, 2);
    EXPECT_EQ(text_of(ids.status), "Merging the preview...");
    const int ref = ids.rows[UI_HDR_REFERENCE];
    // The automatic entry comes first, so three frames make four items, and item 3 is frame 2.
    ASSERT_EQ(orv_gui_combobox_get_count(ui_world.ctx, ref), 4);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ui_world.ctx, ref, 0), "Middle exposure (automatic)");
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ui_world.ctx, ref, 3), "IMG_2.dng");
    EXPECT_FALSE(orv_gui_widget_is_visible(ui_world.ctx, ids.frame_checks[3]));

    choose(ref, 3); // the third frame
    EXPECT_EQ(previews.back().options.reference, 2);
    // Frames 1 and 2 stay ticked. The reference is still the third file but now stands second in
    // the list sent, hence 1.
    ASSERT_TRUE(ui_click(ids.frame_checks[0]));
    EXPECT_EQ(previews.back().paths, (std::vector<std::string>{names[1], names[2]}));
    EXPECT_EQ(previews.back().options.reference, 1) << "its position among the ticked";
    // Unticks the reference itself and leaves one frame; ticking the first again makes two, enough
    // for a new request.
    ASSERT_TRUE(ui_click(ids.frame_checks[2]));
    ASSERT_TRUE(ui_click(ids.frame_checks[0]));
    EXPECT_EQ(previews.back().paths, (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(previews.back().options.reference, -1) << "an unticked reference is automatic";
    EXPECT_LT(previews[0].serial, previews.back().serial);

    // One ticked: no preview, no Merge.
    size_t asked = previews.size();
    ASSERT_TRUE(ui_click(ids.frame_checks[1]));
    EXPECT_EQ(previews.size(), asked);
    EXPECT_EQ(text_of(ids.status), "Tick two frames or more to merge.");
    EXPECT_FALSE(orv_gui_is_widget_enabled(ui_world.ctx, ids.merge));
    // Called past the disabled button, to show that the function itself refuses too few frames.
    EXPECT_EQ(ui_hdr_merge(ui_world.state), -1);
    EXPECT_TRUE(starts.empty());
}

TEST_F(HdrWindow, ChecksThatChangeNoPreviewAskForNone)
{
    open(3);
    const size_t asked = previews.size();
    ASSERT_TRUE(ui_click(ids.rows[UI_HDR_SHOW_GHOSTS]));
    ASSERT_TRUE(ui_click(ids.rows[UI_HDR_RESULT_EDIT]));
    EXPECT_EQ(previews.size(), asked);
    ASSERT_TRUE(ui_click(ids.rows[UI_HDR_FRAME_CORRECTIONS]));
    ASSERT_EQ(previews.size(), asked + 1);
    EXPECT_EQ(previews.back().options.frame_corrections, 0);
    // The earlier click on this check asked for no preview, yet its new state travels with the
    // next request.
    EXPECT_EQ(previews.back().options.result_edit, 1);
}

TEST_F(HdrWindow, ShowsOnlyTheLatestPreviewWhileOpen)
{
    open(3);
    const int serial = previews.back().serial;
    // Answered with 1 because a result of this kind is the window's to deal with, even when it is
    // too old to show.
    EXPECT_EQ(take(result(serial - 1)), 1);
    EXPECT_EQ(ui_hdr_previews(), 0) << "an older serial is dropped";
    JOB_RESULT other{};
    other.kind = JOB_RENDER;
    // Another kind of job is answered with 0, leaving it to whoever asked for it.
    EXPECT_EQ(ui_hdr_handle_job(ui_world.state, &other), 0);

    EXPECT_EQ(take(result(serial)), 1);
    EXPECT_EQ(ui_hdr_previews(), 1);
    // The 0.42 seconds are rounded to one decimal, and the 64x48 comes from the image in the
    // result.
    EXPECT_EQ(text_of(ids.status), "Preview of 3 frames at 64x48, merged in 0.4 s. Merge works at full size.");
    EXPECT_EQ(text_of(ids.frame_labels[0]),
              "IMG_0.dng: -2.01 stops (files say -2.0), shift 0,0, turn 0.00 deg");
    EXPECT_EQ(text_of(ids.frame_labels[1]), "IMG_1.dng: reference");
    EXPECT_EQ(text_of(ids.frame_labels[2]),
              "IMG_2.dng: +1.98 stops (files say +0.0), shift 8,-4, turn 0.25 deg, something moved");

    // Carries the serial already shown, which is still the latest, so the failure is accepted and
    // replaces the status text.
    JOB_RESULT *failed = result(serial);
    failed->ok = 0;
    failed->hdr_code = HDR_EOVERLAP;
    EXPECT_EQ(take(failed), 1);
    const char *why = nullptr;
    EXPECT_EQ(ui_hdr_refused(&why), 1);
    EXPECT_STREQ(why, hdr_strerror(HDR_EOVERLAP));
    EXPECT_EQ(text_of(ids.status), std::string("No preview: ") + hdr_strerror(HDR_EOVERLAP) + ".");

    ui_hdr_close(ui_world.state);
    EXPECT_TRUE(previews.back().paths.empty()) << "a close releases the worker's frames";
    // Even a result with the serial of the close's own request is taken and dropped, so the count
    // stays at 1.
    EXPECT_EQ(take(result(previews.back().serial)), 1);
    EXPECT_EQ(ui_hdr_previews(), 1) << "after the close nothing is shown";
}

TEST_F(HdrWindow, MergeRemembersTheOptionsForTheNextOpen)
{
    open(3);
    // Item 1 is the first frame, after the automatic entry, so the merge below must carry
    // reference 0.
    choose(ids.rows[UI_HDR_REFERENCE], 1);
    ui_hdr_set_ghost_stops(ui_world.state, 1.234f);
    EXPECT_FLOAT_EQ(previews.back().options.ghost_stops, 1.25f) << "the slider snaps to its step";
    // The refusal comes first. The same window must then be able to start the merge, which is why
    // two starts are counted.
    start_answer = -1;
    EXPECT_EQ(ui_hdr_merge(ui_world.state), -1);
    EXPECT_TRUE(ui_hdr_is_open(ui_world.state)) << "a refused start leaves the window open";
    start_answer = 0;
    ASSERT_TRUE(ui_click(ids.merge));
    EXPECT_FALSE(ui_hdr_is_open(ui_world.state));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].paths, names);
    EXPECT_EQ(starts[1].options.reference, 0);

    // Read back from the stored settings, not from the ones in memory, so the saving itself is
    // tested.
    APP_SETTINGS saved;
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_EQ(saved.hdr_set, 1);
    EXPECT_FLOAT_EQ(saved.hdr.ghost_stops, 1.25f);
    // The chosen reference is not kept, since its index belongs to this set of frames. The next
    // open is automatic again.
    EXPECT_EQ(saved.hdr.reference, -1);

    open(3);
    EXPECT_FLOAT_EQ(previews.back().options.ghost_stops, 1.25f);
    EXPECT_EQ(previews.back().options.reference, -1);
    EXPECT_EQ(orv_gui_combobox_get_selected(ui_world.ctx, ids.rows[UI_HDR_REFERENCE]), 0);
}

TEST_F(HdrWindow, DefaultsTicksEveryFrameAgain)
{
    ui_world.state->settings.hdr_set = 1;
    hdr_options_defaults(&ui_world.state->settings.hdr);
    // Both differ from what Defaults must give, so a value left as it was would show.
    ui_world.state->settings.hdr.tone = 2;
    ui_world.state->settings.hdr.demosaic = 0;
    open(4);
    EXPECT_EQ(previews.back().options.tone, 2);
    ASSERT_TRUE(ui_click(ids.frame_checks[1]));
    ASSERT_TRUE(ui_click(ids.defaults));
    EXPECT_EQ(previews.back().paths, names);
    EXPECT_EQ(previews.back().options.tone, 0);
    // Comes from the export's demosaic in the settings, 2 in SetUp, and not from the remembered 0.
    EXPECT_EQ(previews.back().options.demosaic, 2);
    EXPECT_EQ(orv_gui_combobox_get_selected(ui_world.ctx, ids.rows[UI_HDR_DEMOSAIC]), 2);
    EXPECT_TRUE(orv_gui_checkbox_is_checked(ui_world.ctx, ids.frame_checks[1]));
    // Tone 2 had disabled this row, so Defaults must redo the enabling as well as the values.
    EXPECT_TRUE(orv_gui_is_widget_enabled(ui_world.ctx, ids.rows[UI_HDR_DETAIL]));
}

// A bracket from a tripod on the export worker: 1/400, 1/100 and 1/25 s,
// the last with a dark square the others lack.
class HdrBracketPreview : public HdrWindow {
protected:
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::string shots;

    void SetUp() override
    {
        // Runs first because it sets real_previews to false; the flag is turned on further down,
        // once the pools and the queue are there.
        HdrWindow::SetUp();
        _jobs_forget_shutdown(); // a case before may have shut the pools down
        ASSERT_EQ(jobs_init(1, 1), 0);
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());
        real_previews = true;
        ASSERT_TRUE(al_init_image_addon());
        const char *build = getenv("VREL_BUILD_DIR");
        shots = std::string(build ? build : ".") + "/shots";
        fs::create_directories(shots);
    }
    void TearDown() override
    {
        // The close goes to a worker that still runs, and the shutdown needs the queue, so the
        // queue is destroyed after it. The flag is cleared before the base closes the window
        // again, so that close cannot reach pools already shut down.
        ui_hdr_close(ui_world.state);
        jobs_shutdown(queue);
        al_destroy_event_queue(queue);
        real_previews = false;
        HdrWindow::TearDown();
    }
    // Pumps the worker and hands results to the window until `shown` previews.
    bool wait_for(int shown)
    {
        // Ends on enough previews, on a refusal or after 90 seconds; the last two return false
        // unless the count was reached, and the caller then prints the status text.
        double deadline = al_get_time() + 90;
        while (ui_hdr_previews() < shown && ui_hdr_refused(nullptr) == 0 && al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT ev;
            // A short wait, so the pump runs about fifty times a second even when no event comes.
            if (!al_wait_for_event_timed(queue, &ev, 0.02))
                continue;
            if (JOB_RESULT *r = jobs_take_result(&ev)) {
                EXPECT_EQ(ui_hdr_handle_job(ui_world.state, r), 1);
                jobs_result_free(&r);
            }
        }
        // Draws what arrived, as the caller reads labels and back-buffer pixels next.
        ui_frame();
        return ui_hdr_previews() >= shown;
    }
    // Red minus green at a design point of the view, as drawn on screen.
    int redness(float vx, float vy)
    {
        float x, y, w, h;
        // The offsets are added to the view's screen corner unscaled, so design units must equal
        // screen pixels.
        orv_gui_widget_screen_rect(ui_world.ctx, ids.view, &x, &y, &w, &h);
        ALLEGRO_COLOR c = al_get_pixel(al_get_backbuffer(ui_world.display), (int)(x + vx), (int)(y + vy));
        unsigned char r, g, b;
        al_unmap_rgb(c, &r, &g, &b);
        // Near 0 for grey and large under a red overlay. Negative for green, hence the signed
        // result.
        return (int)r - (int)g;
    }
};

TEST_F(HdrBracketPreview, ShowsTheMergedPreviewAndWhatMoved)
{
    Bracket bright{"bright.dng", 25};
    bright.dark_square = true;
    // The numbers are parts of a second: each step is four times the light, so the outer frames
    // lie 2 stops below and above the middle one.
    names = {write_frame({"dark.dng", 400}), write_frame({"middle.dng", 100}), write_frame(bright)};
    argv.clear();
    for (std::string &n : names)
        argv.push_back(n.data());
    ASSERT_EQ(ui_hdr_open(ui_world.state, argv.data(), 3), 0);
    // The overlay check is the view's alone and outlives a close.
    if (orv_gui_checkbox_is_checked(ui_world.ctx, ids.rows[UI_HDR_SHOW_GHOSTS]))
        ASSERT_TRUE(ui_click(ids.rows[UI_HDR_SHOW_GHOSTS]));
    ASSERT_TRUE(wait_for(1)) << text_of(ids.status);
    EXPECT_NE(text_of(ids.status).find("Preview of 3 frames at "), std::string::npos) << text_of(ids.status);
    EXPECT_EQ(text_of(ids.frame_labels[1]), "middle.dng: reference");
    for (int f : {0, 2}) {
        const std::string label = text_of(ids.frame_labels[f]);
        SCOPED_TRACE(label);
        float stops = 0, said = 0;
        // Starts after the colon, so the file's name cannot disturb the scan. The first number is
        // measured from the pictures and gets a tolerance of 0.1, the one from the files 0.05.
        ASSERT_EQ(sscanf(strchr(label.c_str(), ':') + 1, " %f stops (files say %f)", &stops, &said), 2);
        const float expect = f == 0 ? -2.0f : 2.0f;
        EXPECT_NEAR(stops, expect, 0.1);
        EXPECT_NEAR(said, expect, 0.05);
    }
    EXPECT_NE(text_of(ids.frame_labels[2]).find(", something moved"), std::string::npos);
    unsigned pw = 0, ph = 0;
    // The preview's size is read from the status text, as the place of the square on screen
    // depends on it.
    ASSERT_EQ(sscanf(text_of(ids.status).c_str(), "Preview of 3 frames at %ux%u", &pw, &ph), 2);
    EXPECT_TRUE(al_save_bitmap((shots + "/hdr.png").c_str(), al_get_backbuffer(ui_world.display)));

    const size_t asked = previews.size();
    ASSERT_TRUE(ui_click(ids.rows[UI_HDR_SHOW_GHOSTS]));
    // The overlay is drawn from the ghost map already received, so no new merge is needed.
    EXPECT_EQ(previews.size(), asked);
    ui_frame();
    EXPECT_TRUE(al_save_bitmap((shots + "/hdr_overlay.png").c_str(), al_get_backbuffer(ui_world.display)));
    EXPECT_TRUE(orv_gui_checkbox_is_checked(ui_world.ctx, ids.rows[UI_HDR_SHOW_GHOSTS]));
    // The square's centre, (230, 90) of the 320 x 240 reference, against a
    // point far from it; the preview is a half-size copy.
    const float k = fminf(640.0f / pw, 427.0f / ph), left = (640 - pw * k) / 2, top = (427 - ph * k) / 2;
    // Compared with a second point instead of a fixed colour, so a tint of the whole picture does
    // not count as overlay.
    EXPECT_GT(redness(left + 115 * k, top + 45 * k), redness(left + 20 * k, top + 100 * k) + 60);
}

} // namespace
