// The image stack window on a real display: the layout of each mode, the
// fields it reads, the calibration lists, the start and its cache-room
// refusal, and the lucky-imaging analysis (its requests and results, the
// curve and the view). The grid's choice, the browser's start and the
// analysis job are wrapped at link time; a last test grades a real SER
// burst on the export worker. Shots go to shots/stack_*.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../stack/stack_test_util.h"
#include "../ui/ui_env.h"
#include "app/app_settings.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "app/vrel_jobs_analyse.h"
#include "catalog/catalog.h"
#include "log_capture.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "pipe/pipe_image.h"
#include "selftest/selftest.h"
#include "shell_out.h"
#include "stack/stack_lucky_points.h"
#include "stack/stack_master.h"
#include "test_needs.h"
#include "ui/ui_stack.h"
#include "ui/ui_stack_private.h"

namespace fs = std::filesystem;
using stack_test::Scratch;

namespace {

// One recorded request. The paths and options are copies, so they outlive the call, while `cancel`
// and `progress` stay pointers to the dialog's own cells: a test writes the progress through them
// and reads whether a stop was asked for.
struct Analysis {
    std::vector<std::string> paths;
    STACK_OPTIONS options;
    int serial;
    int *cancel, *progress;
};
// One recorded start. Of the calibration set only the number of files in each of the four lists is
// kept, not their paths.
struct Start {
    std::vector<std::string> paths;
    STACK_OPTIONS options;
    size_t calib[4];
};

// Both browser wrappers below answer from this list, so filling it is all a test needs to do to
// select frames.
std::vector<std::string> chosen;     // the grid's chosen frames
std::vector<Analysis> analyses;      // every analysis asked for
std::vector<Start> starts;           // every stack handed to the browser
bool real_jobs = false;              // pass analyses on to the worker
// What the wrapped calls return: 0 accepts the job or the stack, -1 makes the dialog see a
// refusal.
int analyse_answer = 0, start_answer = 0;

// The window is built once per process, so what happens before and during that build is stored
// here. The case that checks it then works whichever case runs first.
struct Before {
    int window = 0, second_build = 0, open_file = 0;
    bool logged_twice = false;
} before;

} // namespace

extern "C" uint64_t __wrap_ui_browser_selection_count(void)
{
    return chosen.size();
}

// Hands out pointers into the strings of `chosen`, not copies: they hold only until the list is
// next changed. At most `capacity` are written and the number written is returned.
extern "C" int __wrap_ui_browser_chosen_paths(APP_STATE *, const char **paths, int capacity)
{
    int n = 0;
    for (; n < capacity && n < (int)chosen.size(); n++)
        paths[n] = chosen[n].c_str();
    return n;
}

extern "C" int __real_jobs_submit_stack_analyse(char *const *frames, size_t count, const STACK_OPTIONS *options,
                                                const char *ffmpeg, int serial, int *cancel, int *progress);
// Records the request before deciding its outcome, so refused requests count in `analyses` too.
// With `real_jobs` set the worker's own answer is returned and `analyse_answer` plays no part.
extern "C" int __wrap_jobs_submit_stack_analyse(char *const *frames, size_t count, const STACK_OPTIONS *options,
                                                const char *ffmpeg, int serial, int *cancel, int *progress)
{
    Analysis a{{frames, frames + count}, *options, serial, cancel, progress};
    analyses.push_back(a);
    if (real_jobs)
        return __real_jobs_submit_stack_analyse(frames, count, options, ffmpeg, serial, cancel, progress);
    return analyse_answer;
}

// Records every start, also one that is then refused. A null calibration set is recorded as four
// zeros, so a test sees the same thing for no set and for empty lists.
extern "C" int __wrap_ui_browser_stack_start(APP_STATE *, char *const *paths, size_t n, const STACK_OPTIONS *options,
                                             const STACK_CALIB_SET *calibration)
{
    Start s{{paths, paths + n}, *options, {}};
    for (int k = 0; k < 4; k++)
        s.calib[k] = calibration ? calibration->counts[k] : 0;
    starts.push_back(s);
    return start_answer;
}

namespace {

// Runs from every SetUp but acts only the first time. The flag is set before the work, so a failed
// build is not tried again by the next case.
void build_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // These two calls must come before the build: they record what the window answers while it
    // does not exist yet.
    before.window = ui_stack_window();
    before.open_file = ui_stack_open_file(ui_world.state, "/x/a.ser");
    ASSERT_EQ(ui_stack_build(ui_world.state), 0);
    // Capturing starts only after the first build, so the error looked for can come from the
    // second one alone.
    LogCapture log(LOG_ERR);
    before.second_build = ui_stack_build(ui_world.state);
    before.logged_twice = log.contains("ui_stack_build called twice");
}

// A label without a text reads as an empty string, which lets the cases compare it directly.
std::string text_of(int label)
{
    const char *t = orv_gui_label_get_text(ui_world.ctx, label);
    return t ? t : "";
}

// Creates the folder when needed and makes sure the image addon is up, since al_save_bitmap needs
// it to write a PNG. Without VREL_BUILD_DIR the shots go below the current directory.
std::string shots_dir()
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string dir = std::string(build ? build : ".") + "/shots";
    fs::create_directories(dir);
    EXPECT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
    return dir;
}

bool shown(int id)
{
    return orv_gui_widget_is_visible(ui_world.ctx, id) != 0;
}

// Gives -1 for an unknown widget, which no row of the layout expects, so a missing widget fails
// the comparison instead of crashing.
float top_of(int id)
{
    const ORV_GUI_WIDGET *w = orv_gui_get_widget(ui_world.ctx, id);
    return w ? w->y : -1;
}

// Each case gets a fresh scratch home, but the window and the application state are shared by the
// whole process. SetUp and TearDown therefore put back everything a case may have changed.
class StackDialog : public ::testing::Test {
protected:
    Scratch home;
    UI_STACK_IDS ids{};
    APP_STATE *state = nullptr;

    void SetUp() override
    {
        // The folders and the variables come before build_once, so that settings and cache paths
        // looked up from here on lie in the scratch home and not in the user's own.
        for (const char *d : {"data", "config", "cache", "photos"})
            fs::create_directories(home / d);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        build_once();
        ids = ui_stack_ids();
        state = ui_world.state;
        // The state outlives the case, so the options remembered by an earlier one would otherwise
        // be what this one's window opens with.
        state->settings = APP_SETTINGS{};
        app_settings_defaults(&state->settings);
        chosen.clear();
        analyses.clear();
        starts.clear();
        analyse_answer = start_answer = 0;
        real_jobs = false;
    }
    void TearDown() override
    {
        // Closing alone keeps the calibration lists, as one of the cases checks, so the release is
        // needed to stop them leaking into the next case.
        ui_stack_close(state);
        ui_stack_release(); // the calibration lists too

    }
    // Only builds the path; the file is not created. Cases that need contents on disk write them
    // themselves.
    std::string photo(const std::string &name) { return home / ("photos/" + name); }
    // Selects n frames named burst-1.cr2 up to burst-n.cr2, none of which has to exist, and opens
    // the window on them. The frame drawn at the end lets the layout settle before positions are
    // read or widgets clicked.
    void open(size_t n)
    {
        chosen.clear();
        for (size_t i = 0; i < n; i++)
            chosen.push_back(photo("burst-" + std::to_string(i + 1) + ".cr2"));
        ui_stack_open(state);
        ASSERT_TRUE(ui_stack_is_open(state)) << state->status;
        ui_frame();
    }
    // Reads the options as the fields show them now, without starting or saving anything.
    STACK_OPTIONS read()
    {
        STACK_OPTIONS o;
        stack_read_fields(state, &o);
        return o;
    }
    // An analysis result for the latest request: grades in frame order, a
    // 256 x 192 reference with some detail and a picture of it.
    JOB_RESULT *result(const std::vector<float> &grades, int code = STACK_OK)
    {
        // Zeroed memory leaves every member not set below null or zero, which is what
        // jobs_result_free then finds. The buffers are allocated one by one because the result
        // owns them.
        auto *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = JOB_STACK_ANALYSE;
        // The serial of the newest request makes the dialog accept the result as current; a test
        // that wants a stale one changes it afterwards.
        r->serial = analyses.empty() ? 0 : (uint32_t)analyses.back().serial;
        r->ok = code == STACK_OK;
        r->stack_code = code;
        // A failed or stopped analysis carries only its code, with no grades and no pictures.
        if (!r->ok)
            return r;
        r->stack_frame_count = grades.size();
        r->stack_quality = (float *)calloc(grades.size(), sizeof(float));
        memcpy(r->stack_quality, grades.data(), grades.size() * sizeof(float));
        // An index in frame order, so the reference is the second frame, burst-2.cr2, whatever the
        // grades say.
        r->stack_reference = 1;
        const unsigned w = 256, h = 192;
        r->stack_plane = stack_plane_new(w, h);
        r->second_image = pipe_image_new(w, h);
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++) {
                // A checkerboard of 4-pixel squares: (0, 0) gives 0.3, (4, 0) gives 0.6 and (4, 4)
                // gives 0.3 again. The contrast is the detail that alignment points are placed on;
                // a flat plane would offer none.
                const float v = 0.3f + 0.3f * (((x / 4) + (y / 4)) % 2);
                r->stack_plane->v[y * w + x] = v;
                for (int c = 0; c < 3; c++)
                    r->second_image->rgb[3 * (y * w + x) + c] = v;
            }
        return r;
    }
    // Delivers a result as the main loop would and returns whether the dialog took it. The result
    // is freed here even when taken, so the caller must not use its pointer afterwards.
    int take(JOB_RESULT *r)
    {
        const int took = ui_stack_handle_job(state, r);
        jobs_result_free(&r);
        ui_frame();
        return took;
    }
};

TEST_F(StackDialog, BuildLeavesItClosedAndRefusesASecondBuild)
{
    EXPECT_EQ(before.window, -1);
    EXPECT_EQ(before.open_file, -1);
    EXPECT_EQ(before.second_build, -1);
    EXPECT_TRUE(before.logged_twice);
    EXPECT_FALSE(ui_stack_is_open(state));
    // A result of another kind has to be answered with 0, not taken, so that whoever asked for it
    // can still handle it.
    JOB_RESULT other{};
    other.kind = JOB_HDR_PREVIEW;
    EXPECT_EQ(ui_stack_handle_job(state, &other), 0);
}

TEST_F(StackDialog, RefusesFewerThanTwoFramesAndNonFrameFiles)
{
    // A selection of one frame is treated like no selection: the window stays closed and the
    // reason goes to the status line.
    chosen = {photo("a.cr2")};
    ui_stack_open(state);
    EXPECT_FALSE(ui_stack_is_open(state));
    EXPECT_NE(std::string(state->status).find("select the frames to stack first"), std::string::npos);
    EXPECT_EQ(ui_stack_open_file(state, photo("a.cr2").c_str()), -1);
    EXPECT_STREQ(state->status, "not a SER file or a video");
    // The extension counts in capitals too, and the name is enough at this point: no moon.SER
    // exists on disk.
    EXPECT_EQ(ui_stack_open_file(state, photo("moon.SER").c_str()), 0);
    EXPECT_EQ(text_of(ids.summary), "the frames of moon.SER");
}

// Rows by mode: where the message and the buttons land, the window's height,
// and what each mode shows. Lucky imaging is 11 pixels taller than the 800
// of the display: its content scrolls above the message and the buttons,
// which are raised by that much, beside a scroll bar the window is widened by.
TEST_F(StackDialog, LayoutFollowsTheModeAndTheDrizzle)
{
    open(3);
    // Positions are those of the full layout, and `cut` is how far the message and buttons are
    // raised when it does not fit. In lucky imaging the message lands at 724 - 11 = 713 and the
    // buttons at 751 - 11 = 740.
    struct Row {
        int mode, drizzle;
        float message, buttons, cut;
        bool lucky, deep, scale;
    } rows[] = {
        {0, 0, 199, 226, 0, false, false, false},
        {1, 0, 724, 751, 11, true, false, false},
        {2, 0, 226, 253, 0, false, false, false},
        {3, 0, 496, 523, 0, false, true, false},
        {3, 1, 550, 577, 0, false, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " drizzle " + std::to_string(r.drizzle));
        // The drizzle is chosen before the mode, so the switch to deep sky already lays out the
        // rows that belong to it.
        STACK_OPTIONS o;
        ui_stack_test_deepsky_grid(state, r.drizzle, 2, 80, 0, 0, &o);
        ui_stack_test_mode(state, r.mode);
        ui_frame();
        EXPECT_FLOAT_EQ(top_of(ids.message), r.message - r.cut);
        EXPECT_FLOAT_EQ(top_of(ids.stack), r.buttons - r.cut);
        EXPECT_FLOAT_EQ(top_of(ids.close), r.buttons - r.cut);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ids.window);
        // Only a window that scrolls is widened, by exactly the bar, so the content keeps its 560
        // pixels. The centring on the 1280-pixel display below has to include the bar as well.
        const float bar = r.cut > 0 ? ui_world.ctx->style.scrollbar_size : 0;
        EXPECT_FLOAT_EQ(win->w, 560 + bar);
        // The window ends 32 pixels below the top of the buttons, plus the title bar. For the
        // first row that is 226 + 32 = 258 and the title bar.
        EXPECT_FLOAT_EQ(win->h, r.buttons + 32 + win->titlebar_h - r.cut);
        EXPECT_FLOAT_EQ(win->x, (1280 - 560 - bar) / 2);
        EXPECT_GE(win->y, 0);
        EXPECT_LE(win->y + win->h, 800);
        EXPECT_EQ((orv_gui_window_get_flags(ui_world.ctx, ids.window) & ORV_GUI_WF_SCROLLABLE) != 0, r.cut > 0);
        EXPECT_EQ(shown(ids.view), r.lucky);
        EXPECT_EQ(shown(ids.controls[UI_STACK_AP_SIZE]), r.lucky);
        EXPECT_EQ(shown(ids.calib_add[0]), r.deep);
        EXPECT_EQ(shown(ids.controls[UI_STACK_SEARCH]), !r.deep);
        EXPECT_EQ(shown(ids.controls[UI_STACK_ALIGN]), r.mode == 0);
        EXPECT_EQ(shown(ids.controls[UI_STACK_CROP]), r.mode == 2);
        EXPECT_EQ(shown(ids.controls[UI_STACK_DRIZZLE_SCALE]), r.scale);
        EXPECT_TRUE(shown(ids.controls[UI_STACK_REF_EDIT]));
        EXPECT_TRUE(shown(ids.controls[UI_STACK_DEVIGNETTE]));
        // The curve and the view belong to the part that scrolls, so their positions are not
        // reduced by the cut.
        if (r.lucky) {
            EXPECT_FLOAT_EQ(top_of(ids.curve), 334);
            EXPECT_FLOAT_EQ(top_of(ids.view), 419);
        }
        if (r.deep) {
            // Drizzle inserts two rows of 27 pixels above the calibration lists. The same 54
            // separates the last two table rows: 496 becomes 550 and 523 becomes 577.
            const float shift = r.scale ? 54 : 0;
            EXPECT_FLOAT_EQ(top_of(ids.calib_status[0]), 307 + shift);
            EXPECT_FLOAT_EQ(top_of(ids.calib_clear[3]), 388 + shift);
        }
        EXPECT_EQ(clipping_in_window(state, ids.window, "stack"), 0);
        // Deep sky appears twice in the table; skipping the row with drizzle keeps it from
        // overwriting the plain shot of the same name.
        if (r.drizzle == 0)
            al_save_bitmap((shots_dir() + "/stack_mode" + std::to_string(r.mode) + ".png").c_str(),
                           al_get_backbuffer(ui_world.display));
    }
}

TEST_F(StackDialog, LargestShiftIsReadFromItsLeadingNumber)
{
    // The remembered shift is the fallback for a text without a leading number. It differs from
    // both limits, so the rows below can tell falling back from clamping.
    state->settings.stack.search = 100;
    open(2);
    struct Row {
        const char *text;
        int search;
    } rows[] = {{"900", 512}, {"abc", 100}, {"40px", 40}, {"-3", 1}, {"", 100}, {"513", 512}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        orv_gui_textarea_set_text(ui_world.ctx, ids.controls[UI_STACK_SEARCH], r.text);
        EXPECT_EQ(read().search, r.search);
    }
    // A number too long for an int stops at 513, one past the largest shift, so it still counts as
    // too large and neither wraps around nor becomes the fallback 7.
    EXPECT_EQ(ui_stack_shift_value("99999999999", 7), 513);
}

TEST_F(StackDialog, KappaFollowsTheRejectionAndAMosaicTakesTheCometOff)
{
    open(4);
    // Indexed by the rejection: the kappa fields are live for 1, 2 and 3 and greyed for 0 and 4.
    // The loop also checks that their values are still read while greyed.
    const int enabled[5] = {0, 1, 1, 1, 0};
    STACK_OPTIONS o;
    for (int reject = 0; reject < 5; reject++) {
        SCOPED_TRACE(reject);
        EXPECT_EQ(ui_stack_test_deepsky(state, reject, 24, 57, 9, 0, 1, &o), enabled[reject]);
        EXPECT_EQ(o.reject, reject);
        EXPECT_EQ(o.kappa_low, 24);
        EXPECT_EQ(o.kappa_high, 57);
        EXPECT_EQ(o.star_sigma, 9);
        EXPECT_EQ(o.weigh, 0);
        EXPECT_EQ(o.wide_field, 1);
    }
    // With drizzle on and no mosaic, both the drizzle fields and the comet list are live and the
    // helper returns 3. With the mosaic on and drizzle off it returns 0.
    EXPECT_EQ(ui_stack_test_deepsky_grid(state, 2, 3, 45, 0, 2, &o), 3);
    EXPECT_EQ(o.comet, 2);
    EXPECT_EQ(ui_stack_test_deepsky_grid(state, 0, 3, 45, 1, 2, &o), 0);
    EXPECT_EQ(o.mosaic, 1);
    // The comet was passed as 2 but is read as 0, because the mosaic rules it out. The drizzle
    // scale and drop are still read as 3 and 45 although drizzle is off.
    EXPECT_EQ(o.comet, 0);
    EXPECT_EQ(o.drizzle_scale, 3);
    EXPECT_EQ(o.drizzle_drop, 45);
    for (int mode = 0; mode < 4; mode++)
        EXPECT_EQ(ui_stack_test_result_rows(state, mode, mode % 2, mode % 2 == 0, &o), 1);
    // The options left by the last round, mode 3: 3 % 2 is 1 for the first flag and 3 % 2 == 0 is
    // false for the second.
    EXPECT_EQ(o.ref_edit, 1);
    EXPECT_EQ(o.devignette, 0);
    // Ticking the mosaic by hand greys the comet list at once.
    ASSERT_TRUE(ui_click(ids.controls[UI_STACK_MOSAIC]));
    // The mosaic was still ticked from the call above, so the first click unticks it and frees the
    // comet list, and the second ticks it and greys the list again.
    EXPECT_TRUE(orv_gui_is_widget_enabled(ui_world.ctx, ids.controls[UI_STACK_COMET]));
    ASSERT_TRUE(ui_click(ids.controls[UI_STACK_MOSAIC]));
    EXPECT_FALSE(orv_gui_is_widget_enabled(ui_world.ctx, ids.controls[UI_STACK_COMET]));
}

TEST_F(StackDialog, CalibrationListsSayWhatTheyHoldAndSurviveClosing)
{
    STACK_MASTER m{};
    m.width = 8, m.height = 8;
    std::vector<float> v(64, 100.0f);
    // The master borrows the vector's memory, so the vector has to live until the file is saved.
    m.v = v.data();
    m.ncombine = 20;
    const std::string master = photo("bias.fits"), plain = photo("light.fits"), other = photo("light2.fits");
    ASSERT_EQ(stack_master_save(&m, 0, master.c_str()), 0);
    // Six bytes are enough for files that are not recognised as masters; the lists count them as
    // plain files.
    for (const std::string &p : {plain, other})
        stack_test::put_bytes(p, {'S', 'I', 'M', 'P', 'L', 'E'});
    open(2);
    ui_stack_test_mode(state, 3);
    // The same path twice: the list must hold it once, which the count of 1 further down confirms.
    const char *one[] = {master.c_str(), master.c_str()};
    ui_stack_calib_add(state, 0, one, 2);
    ui_stack_calib_add(state, 1, one, 1);
    const char *two[] = {plain.c_str(), other.c_str()};
    // Adding one file and then that file with another leaves 2 files, not 3, so duplicates are
    // dropped across calls as well as within one.
    ui_stack_calib_add(state, 2, two, 1);
    ui_stack_calib_add(state, 2, two, 2);
    const char *mixed[] = {plain.c_str(), master.c_str()};
    ui_stack_calib_add(state, 3, mixed, 2);
    // List 1 was given the master saved for list 0 and must name the mismatch; list 3 holds a
    // plain file next to a master and must report the mixture.
    const char *want[4] = {"a master of 20 frames", "not a dark master", "2 files", "master with frames"};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(text_of(ids.calib_status[k]), want[k]) << k;
    EXPECT_EQ(stack_w.calib_count[0], 1u);
    ui_stack_close(state);
    open(2);
    EXPECT_EQ(text_of(ids.calib_status[0]), "a master of 20 frames");
    ui_stack_test_mode(state, 3);
    ui_frame();
    // Clearing a list empties it at once and greys its own button, since nothing is left to clear.
    ASSERT_TRUE(ui_click(ids.calib_clear[1]));
    EXPECT_EQ(text_of(ids.calib_status[1]), "none");
    EXPECT_FALSE(orv_gui_is_widget_enabled(ui_world.ctx, ids.calib_clear[1]));
    // Deep sky hands the lists over; other modes none.
    ASSERT_EQ(ui_stack_start(state), 0);
    // The counts follow the lists as they stand at the start: list 1 was cleared just before and
    // hands over nothing, list 2 still has its two files.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].calib[0], 1u);
    EXPECT_EQ(starts[0].calib[1], 0u);
    EXPECT_EQ(starts[0].calib[2], 2u);
    open(2);
    ui_stack_test_mode(state, 0);
    ASSERT_EQ(ui_stack_start(state), 0);
    EXPECT_EQ(starts[1].calib[0], 0u);
}

TEST_F(StackDialog, StartRemembersTheOptionsEvenWhenRefused)
{
    open(3);
    ui_stack_test_mode(state, 2);
    // The browser refuses the first start. The window has to stay open with its message, so that
    // the user can try again.
    start_answer = -1;
    ASSERT_TRUE(ui_click(ids.stack));
    EXPECT_TRUE(ui_stack_is_open(state));
    EXPECT_EQ(text_of(ids.message), "The stack could not be started; see the status line.");
    EXPECT_EQ(state->settings.stack.mode, 2);
    // Loaded afresh from disk, which shows that the refused start also saved the settings and did
    // not just change them in memory.
    APP_SETTINGS saved{};
    app_settings_load(&saved);
    EXPECT_EQ(saved.stack.mode, 2);
    start_answer = 0;
    ASSERT_TRUE(ui_click(ids.stack));
    EXPECT_FALSE(ui_stack_is_open(state));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].paths, chosen);
    EXPECT_EQ(starts[1].options.mode, 2);
    // This option is taken from the settings at the start and has to match them.
    EXPECT_EQ(starts[1].options.lens_auto_new, state->settings.lens_auto_new);
    // Close forgets what was changed since.
    open(3);
    // Mode 2 came from the last start. The switch to mode 1 is dropped by the close because no
    // start followed it, so the window opens in mode 2 again.
    EXPECT_EQ(read().mode, 2);
    ui_stack_test_mode(state, 1);
    ui_stack_close(state);
    open(3);
    EXPECT_EQ(read().mode, 2);
}

TEST_F(StackDialog, DeepSkyRefusesWhenTheCacheWouldNotFit)
{
    int code = 0;
    CATALOG *catalog = catalog_open((home / "catalog.db").c_str(), &code);
    ASSERT_NE(catalog, nullptr);
    // Lent to the shared state for this case only; it is taken back before the catalog is closed,
    // so that no later case meets a closed one.
    state->catalog = catalog;
    open(50);
    CATALOG_ENTRY e{};
    ASSERT_EQ(catalog_folder_id(catalog, (home / "photos").c_str(), &e.folder_id), 0);
    snprintf(e.path, sizeof e.path, "%s", chosen[0].c_str());
    snprintf(e.name, sizeof e.name, "burst-1.cr2");
    ASSERT_EQ(catalog_put(catalog, &e), 0);
    // The entry is read back by the id it got from the put, and the size is then added to that
    // complete record.
    ASSERT_EQ(catalog_get(catalog, e.id, &e), 0);
    // 60000 x 40000 is 2.4 billion pixels in one frame, meant to push the cache for 50 frames past
    // the free space of the disk the test runs on.
    e.width = 60000, e.height = 40000;
    e.indexed = 1;
    ASSERT_EQ(catalog_put_metadata(catalog, &e), 0);
    ui_stack_test_mode(state, 3);
    // The start refuses by itself: the browser is not called at all, yet the mode is remembered as
    // with any other refused start.
    EXPECT_EQ(ui_stack_start(state), -1);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(state->settings.stack.mode, 3);
    const std::string message = text_of(ids.message);
    // Both figures are parsed out of the message, so its wording is checked along with them.
    double need = 0, free_gb = 0;
    ASSERT_EQ(sscanf(message.c_str(), "Not enough disk: the cache needs %lf GB, %lf GB are free there.", &need,
                     &free_gb),
              2)
        << message;
    // The photos folder lies in the same scratch home as the cache, so df can stand in for it. Its
    // bytes are divided by 1e9 for decimal gigabytes, and 0.1 GB is allowed for other writes in
    // between.
    const std::string df = shell_output("df -B1 --output=avail '" + (home / "photos") + "' | tail -1");
    EXPECT_NEAR(free_gb, atof(df.c_str()) / 1e9, 0.1);
    EXPECT_GT(need, free_gb);
    state->catalog = nullptr;
    catalog_close(&catalog);
}

TEST_F(StackDialog, AnalyseStopsOnASecondPressAndKeepsOnlyTheLatestResult)
{
    open(4);
    ui_stack_test_mode(state, 1);
    ui_frame();
    EXPECT_EQ(text_of(ids.analysis), "Analyse grades every frame and shows the alignment points.");
    ASSERT_TRUE(ui_click(ids.analyse));
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].paths, chosen);
    EXPECT_EQ(analyses[0].options.mode, 1);
    EXPECT_EQ(orv_gui_button_get_label(ui_world.ctx, ids.analyse), std::string("Stop"));
    // The cell counts in thousandths: 423 is shown as 42%, cut down and without a decimal. The
    // text changes on the tick, not when the cell is written.
    jobs_cell_set(analyses[0].progress, 423);
    ui_stack_tick(state);
    EXPECT_EQ(text_of(ids.analysis), "Grading the frames... 42%");
    EXPECT_EQ(ui_stack_analyse(state), -1); // one at a time
    // The second press raises the cancel flag of the running job and submits nothing, so the count
    // stays at 1. The stopped result still has to arrive and be taken.
    ASSERT_TRUE(ui_click(ids.analyse));
    EXPECT_EQ(analyses.size(), 1u);
    EXPECT_EQ(jobs_cell_get(analyses[0].cancel), 1);
    EXPECT_EQ(take(result({}, STACK_ESTOPPED)), 1);
    EXPECT_EQ(text_of(ids.message), "The analysis was stopped.");
    EXPECT_EQ(orv_gui_button_get_label(ui_world.ctx, ids.analyse), std::string("Analyse"));

    // A result of an older request, or after the close, is taken and ignored.
    ASSERT_EQ(ui_stack_analyse(state), 0);
    JOB_RESULT *old = result({1, 2, 3, 4});
    // One below the current serial makes it the answer to an earlier request. It is taken, so that
    // nobody else handles it, but no grades are stored and the newer request goes on waiting.
    old->serial -= 1;
    EXPECT_EQ(take(old), 1);
    EXPECT_EQ(ui_stack_graded(), 0u);
    // Built before the close and so carrying the current serial: it is ignored because the window
    // has closed, not because of its number.
    JOB_RESULT *late = result({1, 2, 3, 4});
    ui_stack_close(state);
    EXPECT_EQ(jobs_cell_get(analyses.back().cancel), 1);
    EXPECT_EQ(take(late), 1);
    EXPECT_EQ(ui_stack_graded(), 0u);

    // A refused job says so.
    open(4);
    ui_stack_test_mode(state, 1);
    // A refused job must not leave the dialog believing one is running: the next call, with the
    // answer back at 0, is accepted.
    analyse_answer = -1;
    EXPECT_EQ(ui_stack_analyse(state), -1);
    EXPECT_EQ(text_of(ids.message), "The analysis could not be started.");
    analyse_answer = 0;
    ASSERT_EQ(ui_stack_analyse(state), 0);
    EXPECT_EQ(take(result({}, STACK_EDECODE)), 1);
    EXPECT_EQ(text_of(ids.message), stack_strerror(STACK_EDECODE));
}

TEST_F(StackDialog, AResultIsRankedAndItsLineFollowsTheSliders)
{
    open(4);
    ui_stack_test_lucky(state, 64);
    ASSERT_EQ(ui_stack_analyse(state), 0);
    // The grades are sorted from best to worst, with the frame that has no grade last. It still
    // counts as one of the 4 frames.
    EXPECT_EQ(take(result({0.2f, 0.9f, NAN, 0.5f})), 1);
    ASSERT_EQ(ui_stack_graded(), 4u);
    EXPECT_FLOAT_EQ(stack_w.grades[0], 0.9f);
    EXPECT_FLOAT_EQ(stack_w.grades[1], 0.5f);
    EXPECT_FLOAT_EQ(stack_w.grades[2], 0.2f);
    EXPECT_TRUE(isnan(stack_w.grades[3]));
    EXPECT_EQ(text_of(ids.summary), "4 frames; the reference is burst-2.cr2, the sharpest");
    const size_t points64 = ui_stack_points();
    EXPECT_GT(points64, 0u);
    char want[128];
    // One frame of four is a quarter; with the slider at 75 below, the line says 3.
    snprintf(want, sizeof want, "4 frames graded; 1 kept at each of %zu points", points64);
    EXPECT_EQ(text_of(ids.analysis), want);
    // The kept share and the point size change the line without a new analysis.
    orv_gui_slider_set_value(ui_world.ctx, ids.controls[UI_STACK_KEEP], 75);
    // The slider is set from code, so the line is rewritten by a direct call before it is read.
    stack_analysis_line(state);
    snprintf(want, sizeof want, "4 frames graded; 3 kept at each of %zu points", points64);
    EXPECT_EQ(text_of(ids.analysis), want);
    ui_stack_test_lucky(state, 32);
    // Smaller points need more of them to cover the same picture. They are placed anew on the
    // reference kept from the result, which is why the number of analyses stays at 1.
    EXPECT_GT(ui_stack_points(), points64);
    EXPECT_EQ(analyses.size(), 1u);
    // A mode change keeps the summary of the analysis.
    EXPECT_EQ(text_of(ids.summary), "4 frames; the reference is burst-2.cr2, the sharpest");
    ui_frame();
    al_save_bitmap((shots_dir() + "/stack_lucky_result.png").c_str(), al_get_backbuffer(ui_world.display));
    // The grades depend on the noise robustness, so the line asks for a new analysis instead of
    // showing outdated counts. The old grades are not thrown away.
    orv_gui_slider_set_value(ui_world.ctx, ids.controls[UI_STACK_REDUCE], 3);
    stack_analysis_line(state);
    EXPECT_EQ(text_of(ids.analysis), "The noise robustness changed: analyse again to see its grades.");
    EXPECT_EQ(ui_stack_graded(), 4u);
}

// A small one-plane 16-bit FITS of the test's own: SIMPLE to END in one
// 2880-byte block, a colour-filter keyword only when one is given.
void put_fits(const std::string &path, const char *bayerpat)
{
    const int w = 8, h = 6;
    std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                      "NAXIS   =                    2", "NAXIS1  =                    8",
                                      "NAXIS2  =                    6"};
    if (bayerpat)
        cards.push_back(std::string("BAYERPAT= '") + bayerpat + "'");
    cards.push_back("END");
    std::vector<unsigned char> bytes;
    // Each header card is padded to 80 characters, as FITS demands; the loop takes a copy because
    // it resizes it. Six cards make 480 bytes, and spaces fill the rest of the 2880-byte block.
    for (std::string c : cards) {
        c.resize(80, ' ');
        bytes.insert(bytes.end(), c.begin(), c.end());
    }
    bytes.resize(2880, ' ');
    // FITS stores 16-bit samples with the high byte first, so pixel i holds 256 + i: pixel 5 is
    // 0x0105, or 261. The 96 bytes of samples are then filled up with zeros to a second full
    // block.
    for (int i = 0; i < w * h; i++) {
        bytes.push_back(0x01);
        bytes.push_back((unsigned char)i);
    }
    bytes.resize(2 * 2880, 0);
    stack_test::put_bytes(path, bytes);
}

// Deep sky stacks only frames with a colour-filter pattern: grey FITS lights
// (and any frame neither a RAW file nor a FITS naming its pattern) are
// refused as soon as the window shows them in that mode, the first of them
// named; RAW files and FITS with a pattern are still taken.
TEST_F(StackDialog, DeepSkyRefusesFramesWithoutAColourFilterPattern)
{
    std::vector<std::string> grey;
    for (int i = 1; i <= 8; i++) {
        grey.push_back(photo("m31-" + std::to_string(i) + ".fits"));
        put_fits(grey.back(), nullptr);
    }
    const std::string mosaic = photo("m42.fits"), jpeg = photo("moon.jpg");
    put_fits(mosaic, "RGGB");
    // Only the start and end markers of a JPEG, which is enough for a file that is neither RAW nor
    // FITS. The two RAW files are not written at all.
    stack_test::put_bytes(jpeg, {0xff, 0xd8, 0xff, 0xd9});
    const std::string raw1 = photo("burst-1.cr2"), raw2 = photo("burst-2.cr2");
    // The expected text in one line; the window wraps its message, so the line breaks are turned
    // into spaces before the two are compared.
    auto refusal = [](const std::string &name) {
        return name + " has no colour-filter pattern: a deep-sky stack takes only frames with one, RAW files or "
                      "FITS frames whose header names it (BAYERPAT).";
    };
    struct Case {
        const char *what;
        std::vector<std::string> frames;
        const char *refused; // the frame named, or none
    } cases[] = {
        {"eight grey FITS lights", grey, "m31-1.fits"},
        {"a grey light after a mosaic and a RAW", {mosaic, raw1, grey[2]}, "m31-3.fits"},
        {"a JPEG", {raw1, jpeg, raw2}, "moon.jpg"},
        {"RAW files", {raw1, raw2}, nullptr},
        {"a mosaic FITS and RAW files", {mosaic, raw1, raw2}, nullptr},
    };
    state->settings.stack.mode = STACK_MODE_DEEP_SKY; // remembered: the window opens in deep sky
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chosen = c.frames;
        starts.clear();
        ui_stack_open(state);
        ASSERT_TRUE(ui_stack_is_open(state)) << state->status;
        ui_frame();
        // Read before the click, to show that the refusal is there on opening. The lines are
        // counted before the breaks are replaced, since afterwards they could not be told apart.
        std::string message = text_of(ids.message);
        const long lines = 1 + std::count(message.begin(), message.end(), '\n');
        std::replace(message.begin(), message.end(), '\n', ' ');
        ASSERT_TRUE(ui_click(ids.stack));
        if (c.refused) {
            EXPECT_EQ(message, refusal(c.refused));
            EXPECT_TRUE(ui_stack_is_open(state));
            EXPECT_TRUE(starts.empty());
            // Two lines above the buttons, inside the window.
            EXPECT_EQ(lines, 2);
            // The message keeps its usual place, and its second line pushes the buttons down by
            // one more row of 27: 496 + 54 = 550 instead of 523.
            EXPECT_FLOAT_EQ(top_of(ids.message), 496);
            EXPECT_FLOAT_EQ(top_of(ids.stack), 496 + 2 * 27);
            EXPECT_EQ(clipping_in_window(state, ids.window, "stack"), 0);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_FALSE(ui_stack_is_open(state));
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0].paths, c.frames);
        }
    }

    // Shown in deep sky the refusal is there at once; another mode takes the
    // grey frames and says nothing, and deep sky again refuses them.
    chosen = grey;
    ui_stack_open(state);
    ui_frame();
    al_save_bitmap((shots_dir() + "/stack_deepsky_refused.png").c_str(), al_get_backbuffer(ui_world.display));
    EXPECT_NE(text_of(ids.message), "");
    ui_stack_test_mode(state, 0);
    ui_frame();
    EXPECT_EQ(text_of(ids.message), "");
    // With the refusal gone the buttons return to where this mode has them with a short message.
    EXPECT_FLOAT_EQ(top_of(ids.stack), 226);
    ui_stack_test_mode(state, 3);
    // Called directly and not by a click, so the refusal is shown to lie in the start itself and
    // not in the button.
    EXPECT_EQ(ui_stack_start(state), -1);
    ui_stack_test_mode(state, 0);
    starts.clear();
    ASSERT_EQ(ui_stack_start(state), 0);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].options.mode, 0);
}

// A 40-frame burst of the Moon graded on the export worker.
TEST_F(StackDialog, GradesARealBurstAndShadesTheKeptShare)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string moon = stack_test::skimage_picture("moon.png");
    if (moon.empty())
        VREL_SKIP_UNFETCHED("python3-skimage");
    int status = 0;
    shell_output("python3 '" VREL_STACK_TEST_DIR "/make_lucky_ser.py' '" + home.path() + "/photos' '" + moon +
                     "' 40",
                 &status);
    ASSERT_EQ(status, 0);
    _jobs_forget_shutdown(); // a case before may have shut the pools down
    ASSERT_EQ(jobs_init(1, 1), 0);
    // The results arrive as Allegro events, so the case needs a queue of its own, registered
    // before the first job is submitted.
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    real_jobs = true;
    ASSERT_EQ(ui_stack_open_file(state, photo("moon.ser").c_str()), 0);
    ui_stack_test_lucky(state, 32);
    ASSERT_EQ(ui_stack_analyse(state), 0);
    // The wait ends on the grades, after 120 seconds, or when the button no longer says Stop. The
    // last catches a failed analysis at once, and its message is printed by the check after the
    // loop.
    const double deadline = al_get_time() + 120;
    while (ui_stack_graded() == 0 && al_get_time() < deadline && orv_gui_button_get_label(ui_world.ctx, ids.analyse) ==
                                                                     std::string("Stop")) {
        jobs_pump();
        ALLEGRO_EVENT ev;
        if (!al_wait_for_event_timed(queue, &ev, 0.02))
            continue;
        // Events that carry no result give null and are passed over. A taken result still has to
        // be freed here.
        if (JOB_RESULT *r = jobs_take_result(&ev)) {
            EXPECT_EQ(ui_stack_handle_job(state, r), 1);
            jobs_result_free(&r);
        }
        ui_stack_tick(state);
    }
    ui_frame();
    ASSERT_EQ(ui_stack_graded(), 40u) << text_of(ids.message);
    // 25 is the percentage the slider starts with, as this case does not touch it.
    const size_t kept = stack_keep_count(40, 25);
    char want[128];
    snprintf(want, sizeof want, "40 frames graded; %zu kept at each of %zu points", kept, ui_stack_points());
    EXPECT_EQ(text_of(ids.analysis), want);
    EXPECT_NE(text_of(ids.summary).find("the frames of moon.ser; the reference is frame "), std::string::npos);
    ALLEGRO_BITMAP *screen = al_get_backbuffer(ui_world.display);
    al_save_bitmap((shots_dir() + "/stack_lucky_moon.png").c_str(), screen);
    // The shaded share ends at x + K w / 40, read back from the screen.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ui_world.ctx, ids.curve, &x, &y, &w, &h));
    // The fraction of the curve's width that is shaded equals the fraction of frames kept; 10 of
    // 40, for instance, would end a quarter of the way along.
    const float edge = x + kept * w / 40;
    // Reads one pixel two rows above the bottom of the curve, from the frame drawn before the
    // checks.
    auto shade = [&](float px) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(screen, (int)px, (int)(y + h - 2)), &r, &g, &b);
        return std::vector<int>{r, g, b};
    };
    // Three pixels to either side of the edge leave room for rounding and still tell the shaded
    // colour from the plain background.
    EXPECT_EQ(shade(edge - 3), (std::vector<int>{40, 56, 40}));
    EXPECT_EQ(shade(edge + 3), (std::vector<int>{24, 24, 24}));
    // The order matters: the window lets go of its analysis first, then the pools stop, and the
    // queue is destroyed last because the shutdown is still given it.
    ui_stack_close(state);
    real_jobs = false;
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
}

} // namespace
