// The culling window: its rows and summary from a table of measured frames,
// then passes driven with results as the cull jobs would hand them back,
// and the three actions on a real catalog.
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_image.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "catalog/catalog.h"
#include "catalog/catalog_query.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "review_env.h"
#include "ui/ui_cull.h"
#include "ui/ui_cull_private.h"

using namespace cull_window;

namespace {

// Builds the parallel arrays that report_of reads: frame i has its name in the i-th slot of NAME
// characters. Groups are pushed by the tests themselves as 1 for a burst or 0 for the same
// picture, then the number of members and the index of the first one, so a group's frames must be
// added one after another.
struct Frames {
    std::vector<CULL_FRAME> frames;
    std::vector<char> names;
    std::vector<CULL_GROUP> groups;
    // A measured frame; group -1 for none.
    void add(const char *name, int group, bool best = false, float ratio = 1, bool soft = false, bool eyes = false,
             bool closed = false)
    {
        CULL_FRAME f;
        memset(&f, 0, sizeof f);
        f.id = (int64_t)frames.size() + 1;
        f.measured = 1;
        f.group = group;
        f.best = best;
        f.ratio = ratio;
        f.soft = soft;
        f.measure.eyes_measured = eyes;
        f.closed_eyes = closed;
        frames.push_back(f);
        names.resize(frames.size() * NAME);
        // The address is taken after the resize, which may have moved the buffer. A name too long
        // for its slot is cut and still terminated.
        snprintf(&names[(frames.size() - 1) * NAME], NAME, "%s", name);
    }
    Report report(size_t submitted = 0) const
    {
        // A submitted count of 0 stands for as many as were added; a larger one plays frames that
        // gave no result.
        return report_of(frames.data(), names.data(), frames.size(), groups.data(), groups.size(),
                         submitted ? submitted : frames.size());
    }
};

TEST(CullLook, NoGroupsSaysSoAndAsksForTheEyeModels)
{
    Frames f;
    f.add("a.jpg", -1);
    f.add("b.jpg", -1);
    // Three were submitted, two are in the table and one of those is unmeasured, so the count must
    // be 1 and the summary must mention files that could not be opened. No frame had its eyes
    // measured, which brings the sentence about the models in place of a count.
    f.frames[1].measured = 0;
    const Report r = f.report(3);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], "No bursts and no picture taken twice.");
    EXPECT_EQ(r.summary, "1 photograph measured: 0 groups (0 photographs), 0 soft next to their group's sharpest. "
                         "Closed eyes are looked for once the YuNet face detector and the MediaPipe face landmarks "
                         "are fetched in View > Models. Some could not be opened.");
    EXPECT_FALSE(r.can_stack || r.can_reject || r.can_select);
}

TEST(CullLook, GroupsListTheirSharpestAndSoftFrames)
{
    Frames f;
    f.add("r0.jpg", 0, true);
    f.add("r1.jpg", 0);
    f.add("r2.jpg", 0);
    // From here on the frames have their eyes measured, the three before do not; that is enough
    // for the summary to count closed eyes instead of asking for the models. The ratios are
    // rounded to whole percents, so 0.136 reads 14%.
    f.add("c0.jpg", 1, true, 1, false, true);
    f.add("c1.jpg", 1, false, 0.42f, true, true);
    f.add("c2.jpg", 1, false, 0.136f, true, true);
    f.add("alone.jpg", -1, false, 1, false, true);
    f.groups.push_back({1, 3, 0, 0});
    f.groups.push_back({0, 3, 3, 0});
    const Report r = f.report();
    ASSERT_EQ(r.rows.size(), 2u);
    // A burst whose frames are all sharp has no soft part.
    EXPECT_EQ(r.rows[0], "Burst of 3, -, sharpest r0.jpg");
    EXPECT_EQ(r.rows[1], "Same picture of 3, -, sharpest c0.jpg; soft: c1.jpg (42%), c2.jpg (14%)");
    EXPECT_EQ(r.summary, "7 photographs measured: 2 groups (6 photographs), 2 soft next to their group's sharpest. "
                         "0 with their eyes closed.");
    EXPECT_TRUE(r.can_stack && r.can_reject && r.can_select);
    // Without soft frames the groups can still be stacked and their other members selected; only
    // rejecting has nothing left to act on.
    f.frames[4].soft = f.frames[5].soft = 0;
    const Report sharp = f.report();
    EXPECT_TRUE(sharp.can_stack && sharp.can_select);
    EXPECT_FALSE(sharp.can_reject); // nothing soft, no eyes closed
}

TEST(CullLook, ClosedEyesSixToARowAndLongRowsCut)
{
    Frames f;
    f.add("best.jpg", 0, true, 1, false, true);
    // Each of these names takes 30 characters, 36 with its percentage and 38 with the comma and
    // blank, so sixty of them go far past the limit of 511. A row that stops only when the next
    // name no longer fits is longer than 511 - 38 = 473, which the looser bound of 471 below
    // accepts.
    for (int i = 0; i < 60; i++) {
        char name[64];
        snprintf(name, sizeof name, "a_rather_long_file_name_%02d.jpg", i);
        f.add(name, 0, false, 0.2f, true, true);
    }
    // Thirteen names at six to a row make rows of 6, 6 and 1, which with the group's row gives the
    // four expected. They belong to no group, so they can appear only in the closed eyes part.
    for (int i = 0; i < 13; i++) {
        char name[16];
        snprintf(name, sizeof name, "e%02d.jpg", i);
        f.add(name, -1, false, 1, false, true, true);
    }
    f.groups.push_back({1, 61, 0, 0});
    const Report r = f.report();
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_LE(r.rows[0].size(), 511u);
    EXPECT_GT(r.rows[0].size(), 511u - 40);
    EXPECT_EQ(r.rows[0].rfind("(20%)"), r.rows[0].size() - 5); // cut between names, never inside one
    EXPECT_EQ(r.rows[1], "Eyes closed: e00.jpg, e01.jpg, e02.jpg, e03.jpg, e04.jpg, e05.jpg");
    EXPECT_EQ(r.rows[2], "  e06.jpg, e07.jpg, e08.jpg, e09.jpg, e10.jpg, e11.jpg");
    EXPECT_EQ(r.rows[3], "  e12.jpg");
    EXPECT_EQ(r.closed, 13u);
    EXPECT_NE(r.summary.find(" 13 with their eyes closed."), std::string::npos);
}

// One of a thing is said in the singular, none and more in the plural.
TEST(CullLook, CountsOfOneAreSingular)
{
    const struct {
        int groups, members, alone;
        const char *start;
    } cases[] = {
        {1, 1, 0, "1 photograph measured: 1 group (1 photograph), "},
        {1, 2, 0, "2 photographs measured: 1 group (2 photographs), "},
        {2, 2, 1, "5 photographs measured: 2 groups (4 photographs), "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        Frames f;
        for (int g = 0; g < c.groups; g++) {
            for (int i = 0; i < c.members; i++)
                f.add(("g" + std::to_string(g) + "_" + std::to_string(i) + ".jpg").c_str(), g, i == 0);
            // The third value is where the group starts: with two groups of two, the second starts
            // at frame 2. The lone frames come after all groups and so shift none of these
            // indices.
            f.groups.push_back({1, c.members, g * c.members, 0});
        }
        for (int i = 0; i < c.alone; i++)
            f.add("alone.jpg", -1);
        EXPECT_EQ(f.report().summary.rfind(c.start, 0), 0u) << f.report().summary;
    }
}

class CullWindow : public ReviewTest {
protected:
    void SetUp() override
    {
        ReviewTest::SetUp();
        // Built by whichever test runs first and kept for the rest, since a second build is
        // refused.
        if (ui_cull_window() < 0) {
            EXPECT_EQ(ui_cull_start(ui_world.state), 0u); // before the build
            ASSERT_EQ(ui_cull_build(ui_world.state), 0);
            LogCapture log(LOG_ERR);
            EXPECT_EQ(ui_cull_build(ui_world.state), -1);
            EXPECT_TRUE(log.contains("ui_cull_build called twice"));
        }
    }
    void TearDown() override
    {
        // The catalog's file lies in the folder that the base class deletes, so it is closed
        // first. The state's pointer is cleared as well, or the next test would start with a
        // closed catalog.
        if (catalog_)
            catalog_close(&catalog_);
        ui_world.state->catalog = nullptr;
        ReviewTest::TearDown();
    }
    void fill_grid(int n)
    {
        for (int i = 0; i < n; i++) {
            char name[32];
            snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            fakes.shown.push_back(fake_entry(500 + i, name));
            // One second apart, close enough for frames with equal hashes to count as a burst.
            fakes.shown.back().captured = 1700000000 + i;
        }
    }
    // The result of a cull job: a plain frame of its own layout.
    static int give(int run, int64_t id, uint64_t hash, float sharpness = 50, int ok = 1)
    {
        JOB_RESULT r;
        memset(&r, 0, sizeof r);
        r.kind = JOB_CULL;
        r.task = run;
        r.file_id = id;
        r.ok = ok;
        r.cull.dhash = hash;
        // Bit k of the hash becomes 50 when set and -50 when clear, starting over after 64 values.
        // Equal hashes thus give equal signatures, and a test steers the grouping with the hash
        // alone.
        for (int k = 0; k < CULL_SIGNATURE; k++)
            r.cull.signature[k] = (int8_t)((int)(hash >> (k % 64) & 1) * 100 - 50);
        r.cull.sharpness = sharpness;
        r.cull.eye_openness = -1;
        return ui_cull_handle_job(ui_world.state, &r);
    }
    std::string summary() const
    {
        const int label = ui_find(ui_cull_window(), ORV_GUI_KIND_LABEL);
        return orv_gui_label_get_text(ui_world.ctx, label);
    }
    int button(const char *caption) const { return ui_find(ui_cull_window(), ORV_GUI_KIND_BUTTON, caption); }
    bool enabled(const char *caption) const { return orv_gui_is_widget_enabled(ui_world.ctx, button(caption)); }
    CATALOG *catalog_ = nullptr;
};

TEST_F(CullWindow, AnEmptyGridOpensNothing)
{
    APP_STATE *s = ui_world.state;
    EXPECT_EQ(ui_cull_start(s), 0u);
    EXPECT_STREQ(s->status, "there is nothing in the grid to look through");
    EXPECT_FALSE(ui_cull_is_open(s));
    EXPECT_TRUE(fakes.culls.empty());
}

// The summary is rewritten after the 10th and 20th result and the groups
// listed after the last; a second start makes the first pass's late
// results change nothing.
TEST_F(CullWindow, APassCountsItsResultsAndIgnoresAnEarlierOnes)
{
    APP_STATE *s = ui_world.state;
    fill_grid(25);
    ASSERT_EQ(ui_cull_start(s), 25u);
    ASSERT_TRUE(ui_cull_is_open(s));
    ASSERT_EQ(fakes.culls.size(), 25u);
    const int first_run = fakes.culls[0].run;
    EXPECT_EQ(fakes.culls[3].path, "/photos/IMG_0003.jpg");
    EXPECT_EQ(summary(), "Measuring 25 photographs...");
    EXPECT_FALSE(enabled("Stack the groups") || enabled("Reject flagged") || enabled("Select"));
    // Closed while measuring, then started again.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(give(first_run, 500 + i, 0x1234u * (i + 1)), 1);
    ui_cull_close(s);
    EXPECT_FALSE(ui_cull_is_open(s));
    // A result is taken even when the window is closed or the run is over: 1 says it was dealt
    // with, not that it was counted.
    EXPECT_EQ(give(first_run, 505, 7), 1);
    fakes.culls.clear();
    ASSERT_EQ(ui_cull_start(s), 25u);
    const int run = fakes.culls[0].run;
    EXPECT_NE(run, first_run);
    for (int i = 0; i < 25; i++) {
        SCOPED_TRACE(i);
        // Every frame of the first pass answers late, in between.
        EXPECT_EQ(give(first_run, 500 + i, 1), 1);
        // Frames 0-2 one burst (a second apart), the rest each its own picture.
        const uint64_t hash = i < 3 ? 0xF0F0F0F0F0F0F0F0ull : 0x9E3779B97F4A7C15ull * (uint64_t)(i + 1);
        EXPECT_EQ(give(run, 500 + i, hash, i == 2 ? 5.0f : 50.0f), 1);
        const size_t done = (size_t)i + 1;
        // Ten late results of the first run have arrived by the tenth of this one. Had they been
        // counted, the text would have changed already at the fifth, where the first sentence must
        // still stand.
        if (done == 10 || done == 20) {
            EXPECT_EQ(summary(), "Measuring... " + std::to_string(done) + " of 25");
        } else if (done < 10) {
            EXPECT_EQ(summary(), "Measuring 25 photographs...");
        }
    }
    EXPECT_EQ(summary().rfind("25 photographs measured: 1 group (3 photographs), ", 0), 0u) << summary();
    const int list = ui_find(ui_cull_window(), ORV_GUI_KIND_LISTBOX);
    ASSERT_GE(orv_gui_listbox_get_count(ui_world.ctx, list), 1);
    const std::string row = orv_gui_listbox_get_item_text(ui_world.ctx, list, 0);
    EXPECT_EQ(row.rfind("Burst of 3, ", 0), 0u) << row;
    EXPECT_NE(row.find("soft: IMG_0002.jpg"), std::string::npos) << row;
    EXPECT_TRUE(enabled("Stack the groups") && enabled("Reject flagged") && enabled("Select"));
    ui_frame();
    EXPECT_TRUE(shot("ui-cull-pass"));
    // A result after the pass changed nothing.
    EXPECT_EQ(give(run, 500, 1), 1);
    EXPECT_EQ(orv_gui_listbox_get_item_text(ui_world.ctx, list, 0), row);
    // Without a catalog the actions do nothing.
    ASSERT_TRUE(ui_click(button("Select")));
    EXPECT_TRUE(fakes.selected.empty());
    EXPECT_STREQ(s->status, "");
}

// Stack and Reject on a real catalog: the rows they leave in it.
TEST_F(CullWindow, StackAndRejectWriteTheCatalog)
{
    APP_STATE *s = ui_world.state;
    int code = 0;
    catalog_ = catalog_open((dir_ + "/catalog.db").c_str(), &code);
    ASSERT_NE(catalog_, nullptr) << code;
    s->catalog = catalog_;
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(catalog_, "/photos", &folder), CATALOG_OK);
    for (int i = 0; i < 4; i++) {
        // Given without an id; the put fills in the one that the grid, the jobs and the later
        // reads share. The capture time is added after the put, so it reaches the grid's copy and
        // not the stored row.
        CATALOG_ENTRY e = fake_entry(0, ("P" + std::to_string(i) + ".jpg").c_str());
        e.folder_id = folder;
        ASSERT_EQ(catalog_put(catalog_, &e), CATALOG_OK);
        e.captured = 1700000000;
        fakes.shown.push_back(e);
    }
    ASSERT_EQ(ui_cull_start(s), 4u);
    const int run = fakes.culls[0].run;
    const int64_t a = fakes.shown[0].id, b = fakes.shown[1].id, c = fakes.shown[2].id, d = fakes.shown[3].id;
    // The first two share a hash and a capture time and form the group; 10 beside 80 makes the
    // second soft. The third has a hash of its own, and the fourth failed to open, so neither may
    // be stacked or flagged.
    give(run, a, 0xAAAAAAAAAAAAAAAAull, 80);
    give(run, b, 0xAAAAAAAAAAAAAAAAull, 10);
    give(run, c, 0x0123456789ABCDEFull, 50);
    give(run, d, 0x0F1E2D3C4B5A6978ull, 50, 0);
    EXPECT_NE(summary().find(" Some could not be opened."), std::string::npos) << summary();
    ASSERT_TRUE(ui_click(button("Stack the groups")));
    EXPECT_STREQ(s->status, "1 stack made, each under its sharpest frame; Unstack in the grid menu undoes one");
    ASSERT_TRUE(ui_click(button("Reject flagged")));
    EXPECT_STREQ(s->status, "1 frame flagged rejected: the soft ones and those with eyes closed");
    // Read back from the catalog rather than from the fakes. The wrapped marking call stores
    // nothing there, so a flag of -1 in the row shows that the action wrote it.
    CATALOG_ENTRY e[4];
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(catalog_get(catalog_, fakes.shown[i].id, &e[i]), CATALOG_OK);
    EXPECT_NE(e[0].stack_id, 0);
    EXPECT_EQ(e[1].stack_id, e[0].stack_id);
    EXPECT_EQ(e[2].stack_id, 0);
    EXPECT_EQ(e[0].flag, 0);
    EXPECT_EQ(e[1].flag, -1);
    EXPECT_EQ(e[2].flag, 0);
    // Select: the others of the group, the soft one among them.
    ASSERT_TRUE(ui_click(button("Select")));
    // The sharpest frame is left out, and b is listed once although it counts both as another of
    // its group and as soft.
    EXPECT_EQ(fakes.selected, (std::vector<int64_t>{b}));
    EXPECT_STREQ(s->status, "1 frame selected: the others of each group, the soft ones, closed eyes");
    ASSERT_TRUE(ui_click(button("Close")));
    EXPECT_FALSE(ui_cull_is_open(s));
}

// Real pictures measured on the job workers: coffee twice byte for byte and
// once blurred by ImageMagick, beside two pictures of their own.
TEST_F(CullWindow, RealPicturesGroupTheirDuplicatesAndSoftCopies)
{
    const std::string data = std::string(VREL_TEST_FETCH_DIR) +
                             "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";
    if (!std::filesystem::exists(data + "coffee.png") || system("command -v convert >/dev/null") != 0)
        GTEST_SKIP() << "needs the skimage pictures and ImageMagick's convert";
    const std::string coffee = data + "coffee.png";
    // Joined by &&, so a failure at any step gives a nonzero result and stops the test before
    // anything is measured.
    const std::string made = "cp '" + coffee + "' '" + dir_ + "/coffee-a.png' && cp '" + coffee + "' '" + dir_ +
                             "/coffee-b.png' && convert '" + coffee + "' -blur 0x3 '" + dir_ +
                             "/coffee-soft.png' && cp '" + data + "astronaut.png' '" + data + "chelsea.png' '" +
                             dir_ + "/'";
    ASSERT_EQ(system(made.c_str()), 0);
    const char *const names[] = {"astronaut.png", "chelsea.png", "coffee-a.png", "coffee-b.png", "coffee-soft.png"};
    for (int i = 0; i < 5; i++) {
        fakes.shown.push_back(fake_entry(700 + i, names[i]));
        // The workers open this path, so the made-up one under /photos is replaced by the real
        // file.
        snprintf(fakes.shown.back().path, sizeof fakes.shown.back().path, "%s/%s", dir_.c_str(), names[i]);
    }
    ASSERT_TRUE(al_init_image_addon()); // the pictures are read through it
    _jobs_forget_shutdown();
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    ASSERT_EQ(jobs_init(2, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    // Set before the start, which submits the jobs at once; otherwise they would be recorded and
    // never run.
    fakes.real_culls = true;
    APP_STATE *s = ui_world.state;
    ASSERT_EQ(ui_cull_start(s), 5u);
    int taken = 0;
    // Ends after five results or two minutes, so a lost job fails the test instead of hanging it.
    // The short wait lets jobs_pump run again even when no event arrives.
    for (const double deadline = al_get_time() + 120; taken < 5 && al_get_time() < deadline;) {
        jobs_pump();
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue, &event, 0.01))
            continue;
        if (JOB_RESULT *r = jobs_take_result(&event)) {
            taken += ui_cull_handle_job(s, r);
            // Freed here whether or not the window took it, since jobs_take_result handed it over
            // to this loop.
            jobs_result_free(&r);
        }
    }
    // Stopped ahead of the assertion, which would leave the test at once with the workers still
    // running, and ahead of destroying the queue their events go to.
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
    ASSERT_EQ(taken, 5);
    EXPECT_EQ(summary().rfind("5 photographs measured: 1 group (3 photographs), 1 soft", 0), 0u) << summary();
    const int list = ui_find(ui_cull_window(), ORV_GUI_KIND_LISTBOX);
    const std::string row = orv_gui_listbox_get_item_text(ui_world.ctx, list, 0);
    // The two copies are equally sharp, so either may be named and the text is compared only up to
    // the hyphen. These entries have no capture time, hence the dash and a group of the same
    // picture instead of a burst.
    EXPECT_EQ(row.rfind("Same picture of 3, -, sharpest coffee-", 0), 0u) << row;
    EXPECT_NE(row.find("; soft: coffee-soft.png ("), std::string::npos) << row;
}

} // namespace
