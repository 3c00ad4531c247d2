// HDR merges and image stacks started from the browser and their finished
// results, the automatic corrections that come back, and the keys that start
// them.
#include "fault_env.h"

#include <stdlib.h>

#include "app/task.h"
#include "input/shortcuts.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "dng_builder.h"
#include "tiff_builder.h"

using namespace browser_test;

namespace {

class Work : public TaskTest {
protected:
    // Makes f0, f1 and so on with the given extension and returns their paths in that order. The
    // first one matters, as its name becomes the title of the task.
    std::vector<std::string> frames(int n, const char *ext = "cr2")
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(touch("f" + std::to_string(i) + "." + ext));
        return out;
    }
    // A zeroed result such as a job hands back, for tests that play the job's part. It comes from
    // calloc because jobs_result_free releases it, and the test that made it has to call that.
    static JOB_RESULT *result(int kind)
    {
        auto *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = kind;
        return r;
    }
    // Walks the task list until task_info_at reports its end. If no task of this kind exists, the
    // check fails and a zeroed record comes back, so the caller can go on without reading stray
    // memory.
    TASK_INFO only_task(int kind)
    {
        TASK_INFO info{}, found{};
        int n = 0;
        for (int i = 0; task_info_at(i, &info) == 0; i++)
            if (info.kind == kind) {
                found = info;
                n++;
            }
        EXPECT_EQ(n, 1);
        return found;
    }
};

// Gives the browser's C functions the array of char pointers they take. The pointers lead into the
// strings of v, so that vector must outlive this object and stay unchanged; built from a
// temporary, it would point at freed text.
struct Paths {
    std::vector<char *> p;
    explicit Paths(const std::vector<std::string> &v)
    {
        for (const std::string &s : v)
            p.push_back(const_cast<char *>(s.c_str()));
    }
};

} // namespace

TEST_F(Work, HdrAndStackStartAsTasksHoldingTheirFrames)
{
    auto f = frames(3);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    Paths p(f);
    HDR_OPTIONS hdr;
    hdr_options_defaults(&hdr);
    ASSERT_EQ(ui_browser_hdr_start(state, p.p.data(), 3, &hdr), 0);
    EXPECT_STREQ(state->status, "merging 3 frames to HDR...");
    TASK_INFO t = only_task(TASK_HDR);
    EXPECT_STREQ(t.title, "f0.cr2");
    // The mask has one bit for each kind of task, so this asks about HDR tasks alone, and a value
    // above 0 means the file is held.
    for (const std::string &s : f)
        EXPECT_GT(task_holder(s.c_str(), 1u << TASK_HDR, nullptr), 0) << s;
    EXPECT_TRUE(ui_browser_hdr_running());

    STACK_OPTIONS stack;
    stack_options_defaults(&stack);
    // The merge still holds these same three frames, and the stack starts all the same: the two
    // kinds of work do not shut each other out. Only the move further down does.
    ASSERT_EQ(ui_browser_stack_start(state, p.p.data(), 3, &stack, nullptr), 0);
    EXPECT_STREQ(state->status, "stacking 3 frames...");
    t = only_task(TASK_STACK);
    EXPECT_STREQ(t.title, "f0.cr2");
    EXPECT_GT(task_holder(f[2].c_str(), 1u << TASK_STACK, nullptr), 0);
    EXPECT_TRUE(ui_browser_stack_running());
    // One frame that is not a file of frames, and too few for a merge.
    EXPECT_EQ(ui_browser_stack_start(state, p.p.data(), 1, &stack, nullptr), -1);
    EXPECT_EQ(ui_browser_hdr_start(state, p.p.data(), 1, &hdr), -1);

    // A move holding one frame refuses both.
    int move = task_create(TASK_MOVE, "away");
    ASSERT_EQ(task_hold(move, f[1].c_str(), 0), 0);
    LogCapture log(LOG_NOTICE);
    EXPECT_EQ(ui_browser_hdr_start(state, p.p.data(), 3, &hdr), -1);
    EXPECT_STREQ(state->status, "HDR merge cancelled");
    // One frame out of three is held by the move, and that is enough to refuse the whole merge; it
    // is not started with the remaining two.
    EXPECT_TRUE(log.contains("1 of these frame")) << log.text();
    EXPECT_EQ(ui_browser_stack_start(state, p.p.data(), 3, &stack, nullptr), -1);
    EXPECT_STREQ(state->status, "Image stack cancelled");
}

TEST_F(Work, HdrKeyRefusesWhatCannotBeMerged)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string data = std::string(build ? build : ".") + "/testdata";
    std::string cr2 = data + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    std::string png = data + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    // The real pictures are used if they were fetched. Otherwise files of the same names stand in,
    // which is enough because the refusals come before a merge is started.
    if (fs::exists(cr2) && fs::exists(png)) {
        fs::copy_file(cr2, photos + "/IMG_5952.CR2");
        fs::copy_file(png, photos + "/coffee.png");
    } else {
        touch("IMG_5952.CR2");
        touch("coffee.png");
    }
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    // The number of frames is checked before their kind: none or one gets the hint to choose more,
    // and only with two chosen does the PNG come up.
    struct Case {
        std::vector<int> chosen;
        const char *status;
    } cases[] = {
        {{}, "select the frames of the bracket first, two to nine, with Ctrl+click"},
        {{0}, "select the frames of the bracket first, two to nine, with Ctrl+click"},
        {{0, 1}, "only RAW frames can be merged, and coffee.png is not one"},
    };
    for (const Case &c : cases) {
        // The choice is set by hand, so the flags and chosen_count have to be kept in step; old
        // flags would carry over from the case before.
        for (uint64_t i = 0; i < br.count; i++)
            br.items[i].chosen = 0;
        for (int i : c.chosen)
            br.items[i].chosen = 1;
        br.chosen_count = c.chosen.size();
        // Ctrl+Shift+H, as bound by default.
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = ALLEGRO_KEY_H;
        ev.keyboard.modifiers = ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT;
        // If the key is bound, the event goes the user's way and counts as handled, giving 1 even
        // though the merge is refused. If not, the merge is called directly and gives -1. The
        // message must be the same on both ways.
        if (shortcut_test(&state->shortcuts, 50, &ev))
            EXPECT_EQ(ui_browser_handle_event(state, &ev), 1);
        else
            EXPECT_EQ(ui_browser_merge_hdr(state), -1);
        EXPECT_STREQ(state->status, c.status);
    }
}

TEST_F(Work, FinishedMergesAndStacksSayWhatTheyWrote)
{
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 0);
    JOB_RESULT *r = result(JOB_HDR);
    r->ok = 1;
    r->frame_count = 3;
    snprintf(r->text, sizeof r->text, "%s/merged.tif", root.c_str());
    // The largest turn is picked by size, with its sign kept for the message: -1.25 beats 0.5.
    float stops[3] = {0, -2, 2}, turn[3] = {0, 0.5f, -1.25f};
    for (int i = 0; i < 3; i++)
        r->hdr_frames[i].stops = stops[i], r->hdr_frames[i].angle = turn[i];
    // A single frame with ghost pixels is enough for the last part of the message.
    r->hdr_frames[2].ghost_pixels = 10;
    // The result stays with the caller: the same r is filled again and taken three times here,
    // then freed once.
    browser_take_work_result(state, r);
    EXPECT_STREQ(state->status, "3 frames merged into merged.tif, at +0.0, -2.0, +2.0 stops; turned up to -1.25 "
                                "degrees; what moved taken from one frame");
    EXPECT_EQ(std::string(ui_browser_hdr_file()), root + "/merged.tif");

    // Nine frames under a long name: cut at a whole part within 255 characters.
    r->frame_count = 9;
    // The 80 letters and .tif bring the message to 204 characters with its nine stops. The turn
    // adds 28, giving 232, which fits. The part on what moved would add 33 and make 265, so it is
    // left out whole rather than cut in the middle.
    snprintf(r->text, sizeof r->text, "%s/%s.tif", root.c_str(), std::string(80, 'n').c_str());
    for (int i = 0; i < 9; i++)
        r->hdr_frames[i].stops = -10000.5f, r->hdr_frames[i].angle = 12.25f, r->hdr_frames[i].ghost_pixels = 1;
    browser_take_work_result(state, r);
    std::string said = state->status;
    EXPECT_LE(said.size(), 255u);
    EXPECT_NE(said.find("; turned up to 12.25 degrees"), std::string::npos) << said;
    EXPECT_EQ(said.find("what moved"), std::string::npos) << said;

    // This capture stays open to the end of the test, so it also collects the stack messages that
    // are looked for after the table.
    LogCapture log(LOG_NOTICE);
    r->ok = 0;
    r->hdr_code = 1;
    browser_take_work_result(state, r);
    EXPECT_EQ(std::string(state->status), std::string("no HDR merge: ") + hdr_strerror(1));
    EXPECT_TRUE(log.contains(std::string("told: No HDR merge was written; ") + hdr_strerror(1)));
    jobs_result_free(&r);

    // given is how many frames went in and used is how many ended up in the picture. When
    // averaging, 40 and 37 give "37 of 40" and 3 that could not be aligned. In lucky mode 90 out
    // of 900 is the intended choice, so nothing is reported as left out.
    struct Case {
        int mode, ok, code;
        uint64_t given, used;
        bool stop;
        const char *status;
    } cases[] = {
        {STACK_MODE_AVERAGE, 1, 0, 40, 40, false, "40 frames stacked into out.tif"},
        {STACK_MODE_AVERAGE, 1, 0, 40, 37, false,
         "37 of 40 frames stacked into out.tif; 3 could not be aligned (see the log)"},
        {STACK_MODE_FOCUS, 1, 0, 12, 12, false, "12 frames focus stacked into out.tif"},
        {STACK_MODE_LUCKY, 1, 0, 900, 90, false, "90 frames chosen at the alignment points, stacked into out.tif"},
        {STACK_MODE_DEEP_SKY, 1, 0, 20, 18, false,
         "18 of 20 lights stacked into out.tif and its FITS file; the rest left out (see the log)"},
        {STACK_MODE_AVERAGE, 0, STACK_EALIGN, 5, 0, false,
         "no image stack: averaging is for still scenes; clear Align for frames from a tripod"},
        {STACK_MODE_AVERAGE, 0, STACK_ESTOPPED, 5, 0, true, "image stack stopped"},
    };
    for (const Case &c : cases) {
        JOB_RESULT *s = result(JOB_STACK);
        s->ok = c.ok, s->stack_code = c.code, s->stack_mode = c.mode;
        s->stack_frame_count = c.given, s->stack_frames_used = c.used;
        snprintf(s->text, sizeof s->text, "%s/out.tif", root.c_str());
        // A stop by the user is played with a real task that has been told to stop, as well as the
        // code. It gets a short message of its own, not the "no image stack" of a failure.
        if (c.stop) {
            s->task = task_create(TASK_STACK, "s");
            task_stop(s->task);
        }
        browser_take_work_result(state, s);
        EXPECT_STREQ(state->status, c.status);
        jobs_result_free(&s);
    }
    // The status line has only the short advice; the full reason for the failed alignment goes to
    // the log.
    EXPECT_TRUE(log.contains("told: No image stack was written; No other frame lined up with the first: they moved "
                             "too much."));
    EXPECT_EQ(std::string(ui_browser_stack_file()), root + "/out.tif");
}

// Automatic exposure worked out meanwhile is taken, unless the user moved the
// exposure since the job was asked for.
TEST_F(Work, AutomaticExposureLeavesAnExposureTheUserMoved)
{
    std::string a = touch("a.jpg"), b = touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    EDIT_PARAMS asked;
    edit_params_defaults(&asked);
    // Both photographs start with automatic exposure still pending. They differ only in that b.jpg
    // has had its exposure moved to -0.7 since.
    asked.auto_mode = asked.auto_pending = EDIT_AUTO_EXPOSURE;
    EDIT_PARAMS moved = asked;
    moved.exposure = -0.7f;
    ASSERT_EQ(sidecar_write(a.c_str(), &asked), SIDECAR_OK);
    ASSERT_EQ(sidecar_write(b.c_str(), &moved), SIDECAR_OK);
    // No job was really asked for, so the counter is set by hand. Each result taken lowers it by
    // one, to 0 after the two.
    br.auto_outstanding = 2;
    for (const std::string &path : {a, b}) {
        JOB_RESULT *r = result(JOB_AUTO);
        r->ok = 1;
        snprintf(r->text, sizeof r->text, "%s", path.c_str());
        snprintf(r->message, sizeof r->message, "exposure +1.20");
        r->auto_edits = (EDIT_PARAMS *)calloc(2, sizeof(EDIT_PARAMS));
        // The first edit is the state when the job was asked for and the second is what it worked
        // out. The sidecar's exposure is held against the first: for a.jpg they agree and 1.2 is
        // taken, for b.jpg -0.7 differs and stays.
        r->auto_edits[0] = asked;
        r->auto_edits[1] = asked;
        r->auto_edits[1].exposure = 1.2f;
        r->auto_edits[1].auto_pending = 0;
        // The result counts as dealt with, giving 1, even for b.jpg where the exposure is not
        // taken. A result of another kind gives 0, as checked at the end.
        EXPECT_EQ(ui_browser_auto_done(state, r), 1);
        jobs_result_free(&r);
    }
    EDIT_PARAMS e;
    ASSERT_EQ(sidecar_read(a.c_str(), &e), SIDECAR_OK);
    EXPECT_FLOAT_EQ(e.exposure, 1.2f);
    ASSERT_EQ(sidecar_read(b.c_str(), &e), SIDECAR_OK);
    EXPECT_FLOAT_EQ(e.exposure, -0.7f);
    EXPECT_EQ(br.auto_outstanding, 0);
    JOB_RESULT *other = result(JOB_THUMB);
    EXPECT_EQ(ui_browser_auto_done(state, other), 0);
    jobs_result_free(&other);
}

// Capture times changed under a grid sorted by them: the next tick re-sorts,
// keeping the choice; sorted by name nothing moves.
TEST_F(Work, TheTickReSortsAfterCaptureTimesChange)
{
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        touch(name);
    for (int sort : {0, 1}) {
        SCOPED_TRACE(sort ? "by capture time" : "by name");
        state->settings.grid_sort = sort;
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
        // The times are set anew for each sort, because the first pass leaves b.jpg at 50. By time
        // the grid now reads a, c, b.
        sql("UPDATE files SET captured = 100 WHERE name = 'a.jpg'; UPDATE files SET captured = 300 WHERE name = "
            "'b.jpg'; UPDATE files SET captured = 200 WHERE name = 'c.jpg';");
        ui_browser_refresh(state);
        br.pending_path[0] = '\0';
        // a.jpg is the first cell under either sort. Once b.jpg drops to 50 it goes before a.jpg
        // at 100, so by time the chosen photograph moves to the second cell; a choice kept by
        // position would end up on b.jpg.
        br.items[0].chosen = 1, br.chosen_count = 1;
        std::string chosen = br.items[0].entry.name;
        sql("UPDATE files SET captured = 50 WHERE name = 'b.jpg';");
        ui_browser_capture_time_changed(state);
        EXPECT_EQ(ui_browser_tick(state), 0);
        std::string order;
        for (uint64_t i = 0; i < br.count; i++)
            order += br.items[i].entry.name[0];
        EXPECT_EQ(order, sort ? "bac" : "abc");
        // The photograph is looked up by its id, since its place in the grid may have changed.
        int64_t at = ui_browser_index_of(id_of(chosen), 0);
        ASSERT_GE(at, 0);
        EXPECT_TRUE(br.items[at].chosen);
        EXPECT_EQ(br.chosen_count, 1u);
    }
}

// A folder opened for the first time lists its files before their capture
// times are read: once the real index job has read them, the grid sorted by
// capture time follows them without the folder being opened again, the
// cursor and the choice staying on their photographs; so does a file that
// appears later, as an export does.
TEST_F(Work, NewFilesTakeTheirPlaceByDateOnceIndexed)
{
    // Writes a JPEG with the date in its EXIF block, where the real index job can find it. The
    // dates run against the names, so sorting by name and by time cannot give the same order.
    auto dated = [&](const char *name, const char *when) {
        TiffIfd exif = {tiff_ascii(36867, when)};
        ASSERT_TRUE(write_bytes(photos + "/" + name, jpeg_with_exif(tiff_build({tiff_ascii(271, "Maker")}, exif))));
    };
    dated("a.jpg", "2021:03:01 09:00:00");
    dated("b.jpg", "2019:03:01 09:00:00");
    dated("c.jpg", "2020:03:01 09:00:00");
    // The job body is changed while no worker runs: stop the jobs, clear the shutdown mark, put
    // the real index body in, start again. The event source is then registered with the queue
    // again so that results reach it.
    jobs_shutdown(queue);
    _jobs_forget_shutdown();
    _jobs_set_body(JOB_INDEX, saved_index);
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    state->settings.grid_sort = 1;
    auto order = [] {
        std::string out;
        for (uint64_t i = 0; i < br.count; i++)
            out += br.items[i].entry.name[0];
        return out;
    };
    // By date the first three are b of 2019, c of 2020 and a of 2021. d.jpg of 2018 then goes
    // before them all.
    struct Step {
        const char *what, *order, *cursor, *chosen;
    } steps[] = {
        {"a new folder", "bca", "a.jpg", "c.jpg"},
        {"an export appears", "dbca", "a.jpg", "c.jpg"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The grid is empty only on the first step, so the folder is opened once. The second step
        // must take in the new file by a rescan alone.
        if (br.count == 0) {
            ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
            EXPECT_EQ(order(), "abc") << "nothing read yet: by name";
            choose({2});
        } else {
            dated("d.jpg", "2018:03:01 09:00:00");
            browser_rescan_in_place(state, nullptr, 0, 0);
            EXPECT_EQ(order(), "bcad") << "not read yet: last";
            // c.jpg is chosen in both steps: it is the third cell in "abc" and the second in
            // "bcad".
            choose({1});
        }
        // settle lets the index job finish and the tick after it does the sorting. The order is
        // checked only after both.
        settle();
        ui_browser_tick(state);
        EXPECT_EQ(order(), s.order);
        EXPECT_STREQ(br.items[br.cursor].entry.name, s.cursor);
        ASSERT_EQ(br.chosen_count, 1u);
        int64_t at = ui_browser_index_of(id_of(s.chosen), 0);
        ASSERT_GE(at, 0);
        EXPECT_TRUE(br.items[at].chosen);
    }
}

// Capture times learned while index jobs still run re-sort the grid at most
// once a second; once the last result is in, at once.
TEST_F(Work, LearnedTimesReSortAtMostOnceASecondWhileIndexing)
{
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        touch(name);
    state->settings.grid_sort = 1;
    thumbs.hold = true; // one index job stays running
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    br.pending_path[0] = '\0';
    // Plays one index result: writes the time to the catalog, marks that times were learned, lets
    // the browser tick, and returns the name now in the first cell. The mark is added to those
    // already waiting and does not replace them.
    auto first_after = [&](const char *name, int captured) {
        sql(std::string("UPDATE files SET captured = ") + std::to_string(captured) + " WHERE name = '" + name + "';");
        br.resort_pending |= RESORT_LEARNED;
        ui_browser_tick(state);
        return std::string(br.items[0].entry.name);
    };
    // At 100.0 c.jpg has the only time and goes first. At 100.5 b.jpg is already at 5 in the
    // catalog, but the grid is not sorted again. At 101.0 the waiting change comes in with the new
    // one, giving 5, 10, 20 and b.jpg first.
    struct Step {
        double at;
        const char *name;
        int captured;
        const char *first;
    } steps[] = {
        {100.0, "c.jpg", 10, "c.jpg"}, // the first at once
        {100.5, "b.jpg", 5, "c.jpg"},  // within the second: waits
        {101.0, "a.jpg", 20, "b.jpg"}, // a second on: b's time counts now
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        // The test sets the clock itself, so no real second has to pass.
        clock_now = s.at;
        EXPECT_EQ(first_after(s.name, s.captured), s.first);
    }
    thumbs.hold = false;
    settle();
    // This is only 0.2 seconds after the last sort, so the once-a-second limit would still hold
    // a.jpg back if an index job were running.
    clock_now = 101.2;
    EXPECT_EQ(first_after("a.jpg", 1), "a.jpg") << "no index job left: at once";
}
