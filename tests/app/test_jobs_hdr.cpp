// The HDR preview job on the real export worker: refusals, the skip of a
// preview that is no longer the latest, the kept frames reused while only
// tone settings change, and the release request.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../hdr/hdr_bracket.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "log_capture.h"

namespace {

// Runs the HDR preview job over three small frames written to disk, with the body of JOB_EXPORT
// swapped for one that spins on a flag. Submissions go in on the test thread, and drain pumps the
// job system and collects results from an Allegro queue until nothing is left. The two atomics
// link the threads: holding tells the test that the blocker is running, and gate lets it return.
std::atomic<int> gate{0};
std::atomic<int> holding{0};

/* Holds the export worker until the gate opens. */
void blocking_body(JOB *, JOB_RESULT *result)
{
    holding = 1;
    while (!gate.load())
        std::this_thread::yield();
    result->ok = 1;
}

class HdrPreviewJob : public HdrFilesEnv {
protected:
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::vector<std::string> paths;
    // Points into the strings of paths, so paths must not change once this is filled.
    std::vector<char *> frames;
    JOB_BODY saved = nullptr;

    void SetUp() override
    {
        HdrFilesEnv::SetUp();
        _jobs_forget_shutdown();
        ASSERT_EQ(jobs_init(1, 1), 0);
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());
        paths = {write_frame({"a.dng", 100}), write_frame({"b.dng", 400}), write_frame({"c.dng", 25, 2, -2})};
        for (std::string &p : paths)
            frames.push_back(p.data());
        // An earlier TearDown leaves the gate open, and the next export would run straight through
        // it.
        gate = 0;
        saved = _jobs_set_body(JOB_EXPORT, blocking_body);
    }
    void TearDown() override
    {
        // A test that failed early may have left the worker spinning, and its body returns only
        // once the gate is open.
        gate = 1;
        jobs_shutdown(queue);
        al_destroy_event_queue(queue);
        // The old body goes back after the shutdown, when no job is left to run the blocker.
        _jobs_set_body(JOB_EXPORT, saved);
        HdrFilesEnv::TearDown();
    }

    /* Every result until nothing is pending; empty on a stall. */
    std::vector<JOB_RESULT *> drain()
    {
        std::vector<JOB_RESULT *> got;
        double deadline = al_get_time() + 60;
        // Both conditions are needed: a finished job may still have its event waiting in the
        // queue.
        while (!_jobs_settled() || !al_is_event_queue_empty(queue)) {
            if (al_get_time() > deadline) {
                ADD_FAILURE() << "stalled";
                break;
            }
            jobs_pump();
            ALLEGRO_EVENT event;
            // The short wait lets the loop pump again and look at the deadline even if no event
            // comes.
            if (!al_wait_for_event_timed(queue, &event, 0.01))
                continue;
            if (JOB_RESULT *r = jobs_take_result(&event))
                got.push_back(r);
        }
        return got;
    }
    static void free_all(std::vector<JOB_RESULT *> &results)
    {
        // By reference, because jobs_result_free takes the address of the pointer.
        for (JOB_RESULT *&r : results)
            jobs_result_free(&r);
        results.clear();
    }
    static HDR_OPTIONS options(int corrections, int tone)
    {
        HDR_OPTIONS o;
        hdr_options_defaults(&o);
        o.frame_corrections = corrections;
        o.tone = tone;
        o.exposure = 1;
        o.max_angle = 1.0f;
        return o;
    }
};

TEST_F(HdrPreviewJob, RefusedSubmissions)
{
    // Ten valid paths, so the count alone is the reason for the refusal.
    char *ten[10];
    for (auto &f : ten)
        f = frames[0];
    EXPECT_EQ(jobs_submit_hdr_preview(frames.data(), 1, nullptr, 1), -1);
    EXPECT_EQ(jobs_submit_hdr_preview(ten, 10, nullptr, 1), -1);
    EXPECT_EQ(jobs_submit_hdr_preview(nullptr, 3, nullptr, 1), -1);
    char *with_hole[3] = {frames[0], nullptr, frames[2]};
    EXPECT_EQ(jobs_submit_hdr_preview(with_hole, 3, nullptr, 1), -1);
    // A release request is taken and answers nothing.
    EXPECT_EQ(jobs_submit_hdr_preview(nullptr, 0, nullptr, 1), 0);
    std::vector<JOB_RESULT *> got = drain();
    EXPECT_TRUE(got.empty());
    free_all(got);
}

TEST_F(HdrPreviewJob, OnlyTheLatestPostsAndKeptFramesAreReused)
{
    // Both previews wait behind a running export, so the first reaches the
    // worker after the second was submitted.
    JOB *hold = jobs_job_new(JOB_EXPORT, "");
    holding = 0;
    ASSERT_EQ(jobs_submit_own(hold), 0);
    // The hold must be on the worker before the previews queue behind it.
    for (int i = 0; i < 30000 && !holding.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait gives up after 30000 sleeps of 1 ms, and the test stops here because the order
    // below would prove nothing.
    ASSERT_TRUE(holding.load());
    HDR_OPTIONS o = options(0, 0);
    ASSERT_EQ(jobs_submit_hdr_preview(frames.data(), 3, &o, 1), 0);
    ASSERT_EQ(jobs_submit_hdr_preview(frames.data(), 3, &o, 2), 0);
    gate = 1;
    std::vector<JOB_RESULT *> got = drain();
    // One result is the export's and one the second preview's; the overtaken preview posts none.
    ASSERT_EQ(got.size(), 2u);
    JOB_RESULT *preview = got[0]->kind == JOB_HDR_PREVIEW ? got[0] : got[1];
    ASSERT_EQ(preview->kind, JOB_HDR_PREVIEW);
    EXPECT_EQ(preview->serial, 2u);
    EXPECT_EQ(preview->hdr_code, HDR_OK);
    ASSERT_EQ(preview->ok, 1);
    ASSERT_NE(preview->second_image, nullptr);
    EXPECT_EQ(preview->reference, 0u);
    EXPECT_EQ(preview->frame_count, 3u);
    // The frames were written with 100, 400 and 25: 100 / 25 = 4 is two stops up, and 100 / 400 =
    // 1/4 is two stops down for the second frame.
    EXPECT_FLOAT_EQ(preview->exposures[2] - preview->exposures[0], 2.0f);
    EXPECT_FLOAT_EQ(preview->hdr_frames[1].stops, -2.0f);
    EXPECT_FLOAT_EQ(preview->preview_scale, 2.0f); // 320 sites binned to 160 pixels
    ASSERT_NE(preview->ghost_map, nullptr);
    free_all(got);

    // The steps build on each other: reads is true just where the corrections differ from the
    // preview before, 0 to 1 in the second step.
    struct Step {
        const char *what;
        HDR_OPTIONS options;
        bool reads;
    } steps[] = {
        {"a tone slider", options(0, 1), false},
        {"frame corrections on", options(1, 1), true},
        {"a tone slider again", options(1, 2), false},
    };
    int serial = 3;
    for (const Step &s : steps) {
        // A new capture for each step, so a line about b.dng from an earlier read cannot count.
        LogCapture log(7);
        ASSERT_EQ(jobs_submit_hdr_preview(frames.data(), 3, &s.options, serial), 0);
        got = drain();
        ASSERT_EQ(got.size(), 1u) << s.what;
        EXPECT_EQ(got[0]->serial, (uint32_t)serial) << s.what;
        EXPECT_EQ(got[0]->ok, 1) << s.what;
        EXPECT_EQ(log.contains("b.dng: "), s.reads) << s.what << "\n" << log.text();
        free_all(got);
        serial++;
    }
    // Released, the next preview reads the photographs again.
    ASSERT_EQ(jobs_submit_hdr_preview(nullptr, 0, nullptr, 0), 0);
    got = drain();
    EXPECT_TRUE(got.empty());
    LogCapture log(7);
    // The same options as the last step, which read nothing, so a read here comes from the
    // release.
    HDR_OPTIONS o2 = options(1, 2);
    ASSERT_EQ(jobs_submit_hdr_preview(frames.data(), 3, &o2, serial), 0);
    got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(log.contains("b.dng: "));
    free_all(got);
}

} // namespace
