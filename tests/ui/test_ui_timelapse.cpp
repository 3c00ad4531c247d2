// The Timelapse window over a real catalog of dated pictures, a stand-in
// ffmpeg for the codec list, and the real task list with a recording
// dispatch hook; one test makes a real video with the installed ffmpeg.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <allegro5/allegro_image.h>
#include <fstream>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "catalog/catalog.h"
#include "log_capture.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "selftest/selftest.h"
#include "shell_out.h"
#include "test_needs.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_confirm.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_timelapse_private.h"
#include "ui_tools_env.h"

namespace fs = std::filesystem;

namespace {

// Lives outside the fixture because the dispatch hook below is a plain function with no access to
// it. SetUp sets it back to zero, so a count never carries over from one test to the next.
int handed_items = 0;
// Installed by SetUp as the task list's dispatch hook. Every item is refused with -1, so a task
// made by a click on Create stays in the list unworked and its title, kind and held paths can be
// checked at leisure. RealVideoAndReplace swaps this hook for dispatch_task_item when it needs the
// work done.
int take_item(int, const char *, const EDIT_PARAMS *, int, int, void *)
{
    handed_items++;
    return -1; // held back: the tests look at the task, not at a video
}

class TimelapseWindow : public ToolWindowTest {
protected:
    // Both pointers are read from ui_world when the fixture object is constructed, before SetUp
    // runs, so ui_world has to be up by then.
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;

    // The base class goes first, and everything after it builds paths from dir_. A failed ASSERT
    // here leaves SetUp early and googletest skips the test body, but TearDown still runs.
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        queue_ = tool_tasks_up(take_item, nullptr);
        ASSERT_NE(queue_, nullptr);
        handed_items = 0;
        fs::create_directories(dir_ + "/photos");
        fs::create_directories(dir_ + "/out");
        int code = 0;
        s->catalog = catalog_open((dir_ + "/catalog.db").c_str(), &code);
        ASSERT_NE(s->catalog, nullptr) << code;
        // The script prints the same two encoder lines whatever arguments it gets, in the column
        // layout of ffmpeg's own encoder list. Tests that use it can therefore count on exactly
        // H.265 and ProRes being offered, whatever is installed on the machine.
        fake_ffmpeg("both", "echo ' V....D libx265              libx265 H.265 / HEVC'\n"
                            "echo ' V....D prores_ks            Apple ProRes (iCodec Pro)'\n");
        // A program that runs and answers, but lists no encoder the window has a use for. That is
        // a different case from a path with no program behind it.
        fake_ffmpeg("none", "echo ' V....D libfoo               nothing we write'\n");
        // Written straight into the settings, so it must happen before a test opens the window.
        // The output folder in the next line is an existing one, which lets a test press Create
        // without filling in anything else.
        snprintf(s->settings.ffmpeg, sizeof s->settings.ffmpeg, "%s/both", dir_.c_str());
        snprintf(s->settings.timelapse.folder, sizeof s->settings.timelapse.folder, "%s/out", dir_.c_str());
    }
    // The catalog is closed last, after the base class and the task list have been taken down.
    void TearDown() override
    {
        ToolWindowTest::TearDown();
        tool_tasks_down(queue_);
        catalog_close(&s->catalog);
    }
    // Plays the main loop until the task has ended: the task list, the
    // jobs, and every result through the window that takes it.
    bool run_to_end(int task)
    {
        // al_get_time counts seconds, so a stuck encoder fails the test after three minutes
        // instead of hanging the whole run.
        const double deadline = al_get_time() + 180;
        while (al_get_time() < deadline) {
            TASK_INFO info;
            // The state alone is not enough: a task can be stopped while an item is still being
            // worked on, so the loop also waits for in_flight to reach zero before it closes the
            // export.
            if (task_info(task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
                info.in_flight == 0) {
                jobs_export_close(task);
                return true;
            }
            // The task list hands out its items first, then the job system gets its turn, and only
            // then does the loop wait. The wait is at most 20 ms, so both are pumped regularly
            // even when no event arrives.
            task_pump();
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.02))
                continue;
            // The queue can deliver events that carry no job result; those give null and are
            // passed over.
            JOB_RESULT *r = jobs_take_result(&event);
            if (!r)
                continue;
            // The window sees the result before the task is told its item is done, and the result
            // is freed last because both calls read from it. The window does not take ownership.
            if (r->kind == JOB_TIMELAPSE)
                ui_timelapse_done(s, r);
            task_item_done(r->task, r->ok);
            jobs_result_free(&r);
        }
        // Reached when the deadline passes; the caller's ASSERT_TRUE turns it into a failure.
        return false;
    }
    // Null until SetUp. The job results that run_to_end waits for arrive on this queue.
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    void fake_ffmpeg(const char *name, const char *body)
    {
        const std::string p = dir_ + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. That matters because Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
    }
    // A photograph in the catalog; seconds 0 leaves it undated.
    std::string photo(const char *name, int64_t seconds, int ms = 0, int w = 0, int h = 0)
    {
        const std::string p = dir_ + "/photos/" + name;
        std::ofstream(p) << "x";
        CATALOG_ENTRY *e = new CATALOG_ENTRY();
        EXPECT_EQ(catalog_folder_id(s->catalog, (dir_ + "/photos").c_str(), &e->folder_id), 0);
        snprintf(e->name, sizeof e->name, "%s", name);
        // The row has to exist before it has an id, so the entry is stored twice over: first by
        // folder and name, then, once the id has been looked up, with its size and capture time.
        EXPECT_EQ(catalog_put(s->catalog, e), 0);
        int64_t id = 0;
        EXPECT_EQ(catalog_file_id(s->catalog, p.c_str(), &id), 0);
        e->id = id;
        e->width = w;
        e->height = h;
        // Whole seconds and the milliseconds within that second are stored apart. The window joins
        // them: 1700000000 and 250 become 1700000000250.
        e->captured = seconds;
        e->captured_ms = ms;
        EXPECT_EQ(catalog_put_metadata(s->catalog, e), 0);
        delete e;
        return p;
    }
    // A JPEG of coffee.png stamped by exiftool, indexed as the browser indexes
    // it; "" leaves it undated.
    std::string stamped(const std::string &coffee, const char *name, const char *when, const char *subsec)
    {
        const std::string p = dir_ + "/photos/" + name;
        int code = -1;
        // Only the width is given, so convert works out the height from the picture's proportions.
        shell_output("convert '" + coffee + "' -resize 160x '" + p + "'", &code);
        EXPECT_EQ(code, 0);
        if (*when) {
            // With -overwrite_original exiftool leaves no backup copy beside the picture in the
            // photos folder. The sub-second tag holds decimal digits, so "25" means .25 s, or 250
            // ms.
            shell_output(std::string("exiftool -q -overwrite_original -DateTimeOriginal='") + when +
                             "' -SubSecTimeOriginal=" + subsec + " '" + p + "'",
                         &code);
            EXPECT_EQ(code, 0);
        }
        // Unlike photo(), this stores the name and folder alone. The size and time are left for
        // the indexer to read from the file, which is the point of using a real JPEG.
        CATALOG_ENTRY *e = new CATALOG_ENTRY();
        EXPECT_EQ(catalog_folder_id(s->catalog, (dir_ + "/photos").c_str(), &e->folder_id), 0);
        snprintf(e->name, sizeof e->name, "%s", name);
        EXPECT_EQ(catalog_put(s->catalog, e), 0);
        delete e;
        JOB *job = jobs_job_new(JOB_INDEX, p.c_str());
        // Comes from calloc rather than new because jobs_result_free disposes of it, as it does
        // for results from the job system.
        JOB_RESULT *result = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        job->catalog = s->catalog;
        EXPECT_EQ(catalog_file_id(s->catalog, p.c_str(), &job->file_id), 0);
        // Called directly on this thread, so the metadata is in the catalog when the function
        // returns and no event loop is needed.
        run_index(job, result);
        EXPECT_EQ(result->ok, 1) << name;
        jobs_job_free(&job);
        jobs_result_free(&result);
        return p;
    }
    // Nine dated photographs: a series of six a second apart, three singles an hour apart.
    void nine_dated()
    {
        const int64_t t0 = 1700000000;
        for (int i = 0; i < 6; i++)
            ui_fakes.chosen.push_back(photo(("s" + std::to_string(i) + ".png").c_str(), t0 + i, 250));
        for (int i = 0; i < 3; i++)
            ui_fakes.chosen.push_back(photo(("h" + std::to_string(i) + ".png").c_str(), t0 + 3600 * (i + 1)));
    }
    int entry(int i) const { return TL.numbers[i]; }
    std::string label(int id) const { return orv_gui_label_get_text(ctx, id); }
    // Joins the offered codecs in list order with a bar between them, so that one string
    // comparison checks the items, their number and their order.
    std::string codec_items() const
    {
        std::string all;
        for (int i = 0; i < orv_gui_combobox_get_count(ctx, TL.codec); i++)
            all += std::string(i ? "|" : "") + orv_gui_combobox_get_item_text(ctx, TL.codec, i);
        return all;
    }
    // An ASSERT in a helper returns from the helper, not from the test that called it. If the
    // click fails the test is marked failed but carries on with its next line.
    void create() { ASSERT_TRUE(ui_click(TL.create)); }
};

TEST_F(TimelapseWindow, BuildOnceAndLayout)
{
    // Must be in place before the second build, since it has to catch the error that call logs.
    LogCapture log(LOG_ERR);
    EXPECT_EQ(ui_timelapse_build(s), -1);
    EXPECT_TRUE(log.contains("ui_timelapse_build called twice"));
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_timelapse_window());
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->w, 600);
    EXPECT_FLOAT_EQ(win->h, 577 + win->titlebar_h);
    EXPECT_FALSE(ui_timelapse_is_open(s));
    const ORV_GUI_WIDGET *create = orv_gui_get_widget(ctx, TL.create);
    EXPECT_FLOAT_EQ(create->x, 425);
    EXPECT_FLOAT_EQ(create->y, 545);
}

// The pictures are chosen first because all three windows open on the same selection. One frame is
// run before measuring, so the texts are looked at as they are laid out with real contents.
TEST_F(TimelapseWindow, NothingClippedInTheThreeWindows)
{
    nine_dated();
    ui_timelapse_open(s);
    ui_output_open_sheet(s);
    ui_output_open_gallery(s);
    ui_frame();
    EXPECT_EQ(clipping_in_window(s, ui_timelapse_window(), "Timelapse"), 0);
    EXPECT_EQ(clipping_in_window(s, ui_output_window(0), "Contact sheet"), 0);
    EXPECT_EQ(clipping_in_window(s, ui_output_window(1), "Web gallery"), 0);
}

// The first two cases choose too few pictures. The third chooses two but has the fake selection
// hand over one, and the message changes from asking for a selection to saying the pictures could
// not be read.
TEST_F(TimelapseWindow, OpeningRefusals)
{
    const struct {
        std::vector<std::string> chosen;
        int handed;
        const char *status;
    } cases[] = {
        {{}, -1, "select the photographs of the timelapse first, two or more"},
        {{"/a.jpg"}, -1, "select the photographs of the timelapse first, two or more"},
        {{"/a.jpg", "/b.jpg"}, 1, "the selected photographs could not be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        ui_fakes.chosen = c.chosen;
        ui_fakes.handed = c.handed;
        ui_timelapse_open(s);
        EXPECT_EQ(status(), c.status);
        EXPECT_FALSE(ui_timelapse_is_open(s));
    }
}

TEST_F(TimelapseWindow, SummaryFromTheCatalogTimesAndDefaultsForEmptyEntries)
{
    nine_dated();
    // The steps inside the series are 1000 ms, more than 500, so each picture stands alone and the
    // first summary reads 9 singles.
    s->settings.timelapse.gap_ms = 500; // remembered: would break the series into singles
    s->settings.timelapse.fps = 48;     // not offered: the first rate is chosen
    ui_timelapse_open(s);
    ASSERT_TRUE(ui_timelapse_is_open(s));
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, TL.rate), 0);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, TL.rate, 0), "24 fps");
    EXPECT_EQ(label(TL.summary), "9 photographs: 9 singles, 0 series of 0 frames in all");
    // An emptied gap entry falls back to the default of 10000 ms. The one-second steps now stay
    // within a series, while the hour-long ones still break it.
    type_into(entry(0), "");
    // 30 fps from here on, as the defaults have it.
    orv_gui_combobox_set_selected(ctx, TL.rate, 2);
    // Six frames meet a minimum of five, so the series counts as one. This keystroke also
    // refreshes the labels, which brings in the rate chosen just above.
    type_into(entry(1), "5");
    EXPECT_EQ(label(TL.summary), "9 photographs: 3 singles, 1 series of 6 frames in all");
    EXPECT_EQ(label(TL.video), "The video: 0 min 12 s, 1920 x 1080");
    EXPECT_EQ(label(TL.extension), ".mp4");
    TIMELAPSE_SETTINGS read;
    tl_read_fields(s, &read);
    EXPECT_EQ(read.gap_ms, 10000);
    TIMELAPSE_PLAN plan;
    ASSERT_EQ(timelapse_plan(TL.times.data(), TL.times.size(), &read, &plan), 0);
    // At 30 frames a second, 363 frames last 12.1 s, which the label shows as 0 min 12 s.
    EXPECT_EQ(plan.total, 363);
    timelapse_plan_free(&plan);
    EXPECT_EQ(TL.times[0], 1700000000LL * 1000 + 250);
}

// Each row types into one entry and reads back one field through a member pointer. Fractions are
// cut off, not rounded: 7.9 gives 7 and 2500.9 gives 2500. Numbers out of range go to the nearest
// limit, so a series minimum of 1 becomes 2 and a quality of -3.7 becomes 0. Text that is no
// number, or none at all, gives the default: 5 for the minimum, 70 for the quality.
TEST_F(TimelapseWindow, WholeFieldsTruncateAndUnreadableTakesTheDefault)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    ui_timelapse_open(s);
    const struct {
        int entry;
        const char *text;
        int TIMELAPSE_SETTINGS::*field;
        int expected;
    } cases[] = {
        {1, "7.9", &TIMELAPSE_SETTINGS::series_min, 7},   {1, "abc", &TIMELAPSE_SETTINGS::series_min, 5},
        {1, "1", &TIMELAPSE_SETTINGS::series_min, 2},     {10, "-3.7", &TIMELAPSE_SETTINGS::quality, 0},
        {10, "", &TIMELAPSE_SETTINGS::quality, 70},       {0, "2500.9", &TIMELAPSE_SETTINGS::gap_ms, 2500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        type_into(entry(c.entry), c.text);
        TIMELAPSE_SETTINGS read;
        tl_read_fields(s, &read);
        EXPECT_EQ(read.*c.field, c.expected);
    }
}

TEST_F(TimelapseWindow, OnlyCustomEnablesTheSizeEntries)
{
    ui_fakes.chosen = {photo("a.jpg", 0, 0, 4000, 3000), photo("b.jpg", 0, 0, 3000, 4000)};
    ui_timelapse_open(s);
    ASSERT_EQ(orv_gui_combobox_get_count(ctx, TL.size), 8);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, TL.size, 7), "Custom");
    for (int size = 0; size < 8; size++) {
        SCOPED_TRACE(size);
        orv_gui_combobox_set_selected(ctx, TL.size, size);
        type_into(entry(10), "70"); // any keystroke refreshes
        // Entries 8 and 9 are the width and height. The comparison covers both directions: they
        // must be off for sizes 0 to 6 as well as on for 7.
        EXPECT_EQ(orv_gui_is_widget_enabled(ctx, entry(8)), size == 7);
        EXPECT_EQ(orv_gui_is_widget_enabled(ctx, entry(9)), size == 7);
    }
}

// The pictures are registered without a width or height, so the first size, which depends on them,
// has to say so, while a fixed size such as 1080p is listed as usual.
TEST_F(TimelapseWindow, UnknownSizesAreSaid)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    ui_timelapse_open(s);
    const std::string widest = orv_gui_combobox_get_item_text(ctx, TL.size, 0);
    EXPECT_NE(widest.find("(sizes unknown)"), std::string::npos) << widest;
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, TL.size, 3), "1080p (1920 x 1080)");
}

TEST_F(TimelapseWindow, UndatedKeepTheGridOrderAndDatedAreSorted)
{
    const std::string u1 = photo("u1.jpg", 0), u2 = photo("u2.jpg", 0), u3 = photo("u3.jpg", 0);
    // Neither name order nor the order of registering, so the check below can pass only if the
    // order of the selection is kept.
    ui_fakes.chosen = {u2, u3, u1};
    ui_timelapse_open(s);
    EXPECT_EQ(TL.paths, (std::vector<std::string>{u2, u3, u1}));
    ui_timelapse_close(s);
    // Closing drops the paths, so the next opening starts from its new selection and not from
    // these three.
    EXPECT_TRUE(TL.paths.empty());
    const std::string late = photo("late.jpg", 2000), early = photo("early.jpg", 1000);
    ui_fakes.chosen = {late, early};
    ui_timelapse_open(s);
    EXPECT_EQ(TL.paths, (std::vector<std::string>{early, late}));
    // The times are kept in milliseconds and sorted together with the paths: 1000 s becomes
    // 1000000 and stays at the same index as the early picture.
    EXPECT_EQ(TL.times, (std::vector<int64_t>{1000000, 2000000}));
}

TEST_F(TimelapseWindow, CodecsAreWhatThisFfmpegWrites)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    const struct {
        std::string program;
        const char *items, *message;
        bool create;
    } cases[] = {
        {dir_ + "/both", "H.265 (.mp4)|ProRes (.mov)", "", true},
        {dir_ + "/none", "no codec this ffmpeg can write",
         "ffmpeg was not found: install it, or say where it is, below.", false},
        {dir_ + "/missing", "ffmpeg not found", "ffmpeg was not found: install it, or say where it is, below.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        // Set before the window opens, since each case expects the codec list to match the program
        // named at that moment. Closing at the end of the round lets the next program be asked
        // afresh.
        snprintf(s->settings.ffmpeg, sizeof s->settings.ffmpeg, "%s", c.program.c_str());
        ui_timelapse_open(s);
        EXPECT_EQ(codec_items(), c.items);
        EXPECT_EQ(label(TL.message), c.message);
        // With no codec to write, Create is disabled. The list then holds a line of explanation
        // instead of a codec, so its item count alone does not tell the two apart.
        EXPECT_EQ(orv_gui_is_widget_enabled(ctx, TL.create) != 0, c.create);
        ui_timelapse_close(s);
    }
}

// The installed ffmpeg's own encoder list is the oracle: a codec is offered
// exactly when one of its encoders is a word of that list.
TEST_F(TimelapseWindow, CodecsOfTheInstalledFfmpeg)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    s->settings.ffmpeg[0] = '\0';
    ui_timelapse_open(s);
    const struct {
        const char *item, *encoders;
    } codecs[] = {{"H.264 (.mp4)", "libx264|libopenh264"}, {"H.265 (.mp4)", "libx265"},
                  {"VP9 (.webm)", "libvpx-vp9"},           {"AV1 (.mp4)", "libsvtav1|libaom-av1"},
                  {"ProRes (.mov)", "prores_ks|prores"}};
    std::string expected;
    for (const auto &c : codecs) {
        int found = -1;
        // The second column of the list is the encoder name. With -x grep must match the whole
        // name, so libx264rgb does not pass for libx264. The pipeline's exit status is grep's, and
        // 0 means found.
        shell_output(std::string("ffmpeg -hide_banner -encoders 2>/dev/null | awk '{print $2}' | grep -qxE '") +
                         c.encoders + "'",
                     &found);
        if (found == 0)
            expected += (expected.empty() ? "" : "|") + std::string(c.item);
    }
    ASSERT_FALSE(expected.empty()) << "this ffmpeg writes none of the codecs";
    EXPECT_EQ(codec_items(), expected);
}

// The window opens with a working ffmpeg, and the bad values are typed in afterwards, so it is
// Create itself that has to find the problem. A refusal must leave the window open, make no task
// and save no settings.
TEST_F(TimelapseWindow, CreateRefusals)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    const struct {
        std::string ffmpeg, folder;
        bool no_home;
        const char *message;
    } cases[] = {
        {dir_ + "/none", dir_ + "/out", false, "This ffmpeg cannot write that codec."},
        {dir_ + "/missing", dir_ + "/out", false, "ffmpeg was not found: install it, or say where it is."},
        {dir_ + "/both", dir_ + "/nowhere", false, "That folder does not exist."},
        {dir_ + "/both", "", true, "Choose the folder the video goes in."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        ui_timelapse_open(s);
        type_into(TL.ffmpeg, c.ffmpeg.c_str());
        type_into(TL.folder, c.folder.c_str());
        // Copied into a string because the pointer from getenv need not stay valid once the
        // variable is removed. HOME is put back right after the click, before any check, so later
        // cases and tests still have it.
        const std::string home = getenv("HOME");
        if (c.no_home)
            unsetenv("HOME");
        orv_gui_set_widget_enabled(ctx, TL.create, 1); // pressed as soon as it could be
        create();
        setenv("HOME", home.c_str(), 1);
        EXPECT_EQ(label(TL.message), c.message);
        EXPECT_TRUE(ui_timelapse_is_open(s));
        EXPECT_EQ(task_count(), 0);
        EXPECT_FALSE(settings_saved());
        ui_timelapse_close(s);
    }
}

// The task stays in the list because the hook refuses its items, which leaves time to see what it
// holds: the source pictures and the video still to be written.
TEST_F(TimelapseWindow, StartMakesAHoldingTaskAndRemembers)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    ui_timelapse_open(s);
    type_into(TL.name, "holiday");
    create();
    EXPECT_FALSE(ui_timelapse_is_open(s)) << label(TL.message);
    EXPECT_EQ(status(), "making the timelapse in the background...");
    ASSERT_EQ(task_count(), 1);
    TASK_INFO info;
    ASSERT_EQ(task_info_at(0, &info), 0);
    EXPECT_EQ(info.kind, TASK_TIMELAPSE);
    EXPECT_STREQ(info.title, "holiday.mp4");
    // The id is copied because the two lookups below write into the same info.
    const int task = info.id;
    EXPECT_EQ(task_holder(ui_fakes.chosen[1].c_str(), ~0u, &info), task);
    EXPECT_EQ(task_holder_under((dir_ + "/out/holiday.mp4").c_str(), &info), task);
    EXPECT_STREQ(s->settings.timelapse.name, "holiday");
    // The number saved is the codec's own, not its position in the list: H.265 is item 0 with this
    // ffmpeg but is remembered as 1.
    EXPECT_EQ(s->settings.timelapse.codec, 1); // H.265, the first this ffmpeg writes
    EXPECT_TRUE(settings_saved());
}

TEST_F(TimelapseWindow, DismissedReplaceStartsNothing)
{
    ui_fakes.chosen = {photo("a.jpg", 0), photo("b.jpg", 0)};
    // The name Create uses when the name entry is left as it is, so the click meets a file already
    // there.
    const std::string video = dir_ + "/out/timelapse.mp4";
    std::ofstream(video) << "an older video";
    struct stat before;
    ASSERT_EQ(stat(video.c_str(), &before), 0);
    ui_timelapse_open(s);
    create();
    ASSERT_TRUE(ui_confirm_is_open(s));
    EXPECT_STREQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(0)), "Replace timelapse.mp4?");
    EXPECT_STREQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(1)),
                 "A video of that name is already in the folder.");
    EXPECT_STREQ(orv_gui_button_get_label(ctx, ui_confirm_go_widget()), "Replace");
    ASSERT_TRUE(ui_click(ui_find(ui_confirm_window(), ORV_GUI_KIND_BUTTON, "Cancel")));
    EXPECT_FALSE(ui_confirm_is_open(s));
    EXPECT_EQ(task_count(), 0);
    EXPECT_FALSE(settings_saved());
    EXPECT_TRUE(ui_timelapse_is_open(s));
    struct stat after;
    ASSERT_EQ(stat(video.c_str(), &after), 0);
    // The three checks catch different kinds of damage: a file swapped for another changes the
    // inode, one rewritten in place changes the time, and the text shows whether the contents
    // survived.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(video);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "an older video");

    // The same click again, now confirmed. The dismissed question must not have left anything
    // behind, so exactly one task exists afterwards.
    create();
    ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
    EXPECT_EQ(task_count(), 1);
    EXPECT_FALSE(ui_timelapse_is_open(s));
}

// Feeds made-up results to the window and checks the status line and the notice for each. Pictures
// shown as black frames are included in substituted: with 3 substituted and 1 black out of 10, the
// text says 9 of 10 shown, 1 failed and 2 more from previews. A stopped timelapse gets a status
// line but no notice.
TEST_F(TimelapseWindow, DoneReports)
{
    const struct {
        int ok, code, substituted;
        const char *detail;
        std::string status;
        const char *notice_title, *notice;
        int black = 0; // of ten stills, the first /cards/g04.png
    } cases[] = {
        {1, TIMELAPSE_WRITTEN, 0, "", "timelapse written to /v/t.mp4", nullptr, nullptr},
        {1, TIMELAPSE_WRITTEN, 2, "",
         "timelapse written to /v/t.mp4; 2 photograph(s) could not be rendered and came from their previews (see the "
         "log)",
         "The timelapse is written, with previews in it",
         "2 photograph(s) could not be rendered and came from their previews."},
        {1, TIMELAPSE_WRITTEN, 3, "",
         "timelapse written to /v/t.mp4; photographs shown 9 of 10, 1 failed. g04.png: it has neither a picture nor a "
         "preview, so its frame is black. 2 more came from their previews.",
         "The timelapse is written, with black frames in it",
         "Photographs shown: 9 of 10, 1 failed. g04.png: it has neither a picture nor a preview, so its frame is "
         "black. 2 more came from their previews.",
         1},
        {0, TIMELAPSE_STOPPED, 0, "", "the timelapse was stopped", nullptr, nullptr},
        {0, TIMELAPSE_FFMPEG, 0, "Unknown encoder",
         std::string("the timelapse could not be written: ") + timelapse_strerror(TIMELAPSE_FFMPEG) +
             ": Unknown encoder",
         "No timelapse was written", nullptr},
    };
    // Notices an earlier test of the shared window left waiting would show first.
    for (int i = 0; i < 9; i++) {
        // A tick brings up the next waiting notice, if there is one. When nothing opens the queue
        // is empty; the limit of nine keeps the loop finite.
        ui_confirm_tick(s);
        if (!ui_confirm_is_open(s))
            break;
        ui_confirm_close(s);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Closes the notice of the case before, which would otherwise make the check for an open
        // window pass wrongly.
        ui_confirm_close(s);
        JOB_RESULT *r = new JOB_RESULT();
        r->kind = JOB_TIMELAPSE;
        r->ok = c.ok;
        r->timelapse_code = c.code;
        r->substituted = c.substituted;
        r->timelapse_stills = 10;
        r->timelapse_black = c.black;
        snprintf(r->timelapse_black_path, sizeof r->timelapse_black_path, "%s", c.black ? "/cards/g04.png" : "");
        snprintf(r->text, sizeof r->text, "/v/t.mp4");
        snprintf(r->timelapse_message, sizeof r->timelapse_message, "%s", c.detail);
        EXPECT_EQ(ui_timelapse_done(s, r), 1);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(ui_confirm_is_open(s) != 0, c.notice_title != nullptr);
        if (c.notice_title) {
            EXPECT_STREQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(0)), c.notice_title);
        }
        // The failure case gives a title but no body text, so there the body is left unchecked.
        if (c.notice) {
            EXPECT_STREQ(orv_gui_label_get_text(ctx, ui_confirm_label_widget(1)), c.notice);
        }
        // The same result under another kind must be turned down with 0, as the window handles
        // timelapse results alone. The result still belongs to the test after both calls, hence
        // the delete.
        r->kind = JOB_EXPORT;
        EXPECT_EQ(ui_timelapse_done(s, r), 0);
        delete r;
    }
}

// Nine dated coffee pictures made into a video by the installed ffmpeg,
// then made again over it with Replace confirmed; ffprobe reads both.
TEST_F(TimelapseWindow, RealVideoAndReplace)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    VREL_SKIP_WITHOUT_TOOL("ffprobe");
    const std::string coffee = std::string(VREL_TEST_FETCH_DIR) +
                               "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(coffee))
        GTEST_SKIP() << "no " << coffee;
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    VREL_SKIP_WITHOUT_TOOL("convert");
    // Six a second apart (the first at .250 s), three an hour apart, one undated left out.
    const char *times[] = {"2024:05:01 10:00:00", "2024:05:01 10:00:01", "2024:05:01 10:00:02",
                           "2024:05:01 10:00:03", "2024:05:01 10:00:04", "2024:05:01 10:00:05",
                           "2024:05:01 11:00:00", "2024:05:01 12:00:00", "2024:05:01 13:00:00"};
    // The grid hands them out of order: the window puts them in capture order.
    for (int i = 8; i >= 0; i--)
        ui_fakes.chosen.push_back(stamped(coffee, ("c" + std::to_string(i) + ".jpg").c_str(), times[i], "25"));
    const std::string undated = stamped(coffee, "undated.jpg", "", "");
    CATALOG_ENTRY *e = new CATALOG_ENTRY();
    int64_t id = 0;
    // The undated picture never joins the selection; it is read back from the catalog to show that
    // the indexer stored no capture time for a JPEG without one.
    ASSERT_EQ(catalog_file_id(s->catalog, undated.c_str(), &id), 0);
    ASSERT_EQ(catalog_get(s->catalog, id, e), 0);
    EXPECT_EQ(e->captured, 0) << "the undated picture has a time";
    delete e;
    ASSERT_TRUE(al_init_image_addon()); // the program's start-up does this
    // Replaces the refusing hook from SetUp, so that the task's item is really carried out while
    // run_to_end pumps.
    task_set_dispatch(dispatch_task_item, s);
    s->settings.ffmpeg[0] = '\0';
    // Index 7 is Custom, the one size for which the width and height below are used.
    s->settings.timelapse.size = 7; // small, so the test stays quick
    s->settings.timelapse.width = 320;
    s->settings.timelapse.height = 180;
    const std::string video = dir_ + "/out/timelapse.mp4";
    // The first round writes the video into an empty folder; the second finds it there and has to
    // go through the Replace question.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ui_timelapse_open(s);
        ASSERT_TRUE(ui_timelapse_is_open(s));
        ASSERT_GT(TL.codecs, 0) << "this ffmpeg lists no codec we write";
        EXPECT_EQ(label(TL.summary), "9 photographs: 3 singles, 1 series of 6 frames in all");
        EXPECT_EQ(label(TL.video), "The video: 0 min 12 s, 320 x 180");
        ASSERT_EQ(TL.paths.size(), 9u);
        EXPECT_EQ(fs::path(TL.paths[0]).filename(), "c0.jpg");
        EXPECT_EQ(TL.times[1] - TL.times[0], 1000);
        EXPECT_EQ(TL.times[0] % 1000, 250);
        orv_gui_combobox_set_selected(ctx, TL.codec, 0);
        create();
        ino_t old_inode = 0;
        if (round == 1) {
            struct stat st;
            ASSERT_EQ(stat(video.c_str(), &st), 0);
            // Taken before Replace is pressed, while the first video is still in place.
            old_inode = st.st_ino;
            ASSERT_TRUE(ui_confirm_is_open(s));
            ASSERT_TRUE(ui_click(ui_confirm_go_widget()));
        }
        // The finished task of the first round stays in the list, so the second one is the second
        // entry and round serves as its index.
        ASSERT_EQ(task_count(), 1 + round);
        TASK_INFO info;
        ASSERT_EQ(task_info_at(round, &info), 0);
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(run_to_end(info.id));
        EXPECT_EQ(status(), "timelapse written to " + video) << log.text();
        int exit_status = -1;
        const std::string probe =
            shell_line("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" + video + "'",
                       &exit_status);
        EXPECT_EQ(exit_status, 0);
        EXPECT_EQ(probe, "h264,320,180,30/1,363");
        // Replacing must reuse the name, not put a numbered copy beside the old video.
        EXPECT_FALSE(fs::exists(dir_ + "/out/timelapse-1.mp4"));
        if (round == 1) {
            struct stat st;
            ASSERT_EQ(stat(video.c_str(), &st), 0);
            EXPECT_NE(st.st_ino, old_inode); // a new video in its place
        }
    }
}

} // namespace
