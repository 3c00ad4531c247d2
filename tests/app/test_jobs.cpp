// The job pools run with trivial bodies installed per kind, so counts, drops,
// posting and shutdown are seen without any real work behind them.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "log_capture.h"

namespace {

std::atomic<int> gate_open{0};
std::atomic<int> gates_waiting{0};
std::atomic<int> bodies_run{0};

/* Copies what the tests compare; a job with serial 1 waits for the gate. */
void plain_body(JOB *job, JOB_RESULT *result)
{
    bodies_run++;
    if (job->serial == 1) {
        gates_waiting++;
        while (!gate_open.load())
            std::this_thread::yield();
    }
    result->serial = (uint32_t)job->serial;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    result->ok = 1;
}

/* Reports progress until its cancel cell is set, as long work does. */
void cancellable_body(JOB *job, JOB_RESULT *result)
{
    bodies_run++;
    int step = 0;
    while (!jobs_cell_get(job->cancel)) {
        jobs_cell_set(job->progress, ++step % 1000);
        std::this_thread::yield();
    }
    result->ok = 0;
}

JOB *new_job(int kind, int serial = 0)
{
    JOB *job = static_cast<JOB *>(calloc(1, sizeof(JOB)));
    job->kind = kind;
    job->serial = serial;
    job->task = 7;
    job->file_id = 42;
    snprintf(job->path, sizeof job->path, "/photos/%d.cr3", kind);
    return job;
}

int submit(JOB *job)
{
    int rc = _jobs_submit(job);
    if (rc != 0)
        jobs_job_free(&job);
    return rc;
}

class Jobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        _jobs_forget_shutdown();
        for (int kind = 1; kind < JOB_KIND_COUNT; kind++)
            saved_[kind] = _jobs_set_body(kind, plain_body);
        gate_open = 0;
        gates_waiting = 0;
        bodies_run = 0;
        queue_ = al_create_event_queue();
        ASSERT_NE(queue_, nullptr);
    }

    void TearDown() override
    {
        gate_open = 1;
        jobs_shutdown(queue_);
        al_destroy_event_queue(queue_);
        // The real bodies come back for whatever runs next in this process.
        for (int kind = 1; kind < JOB_KIND_COUNT; kind++)
            _jobs_set_body(kind, saved_[kind]);
    }

    void start(int develop, int files)
    {
        ASSERT_EQ(jobs_init(develop, files), 0);
        al_register_event_source(queue_, jobs_event_source());
    }

    /* Takes results until `want` arrived and nothing is pending; false on a
       stall (the guard is generous: the machine is shared). */
    template <typename F> bool collect(int want, F &&each)
    {
        double deadline = al_get_time() + 30;
        int got = 0;
        while (got < want || jobs_pending() > 0) {
            if (al_get_time() > deadline)
                return false;
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            JOB_RESULT *result = jobs_take_result(&event);
            if (!result)
                continue;
            got++;
            each(result);
            jobs_result_free(&result);
        }
        return got == want;
    }

    void wait_gates(int n)
    {
        while (gates_waiting.load() < n)
            std::this_thread::yield();
    }

    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    JOB_BODY saved_[JOB_KIND_COUNT] = {};
};

} // namespace

TEST_F(Jobs, StartsOnceReportsCountsAndRefusesAfterShutdown)
{
    LogCapture cap;
    start(0, -3);
    EXPECT_TRUE(cap.contains(
        "jobs: 1 worker(s), 1 file worker(s), 1 export worker, 1 copy worker, 1 network worker"))
        << cap.text();
    EXPECT_EQ(jobs_init(4, 4), -1);
    EXPECT_TRUE(cap.contains("jobs: already started"));

    ALLEGRO_EVENT key = {};
    key.type = ALLEGRO_EVENT_KEY_DOWN;
    EXPECT_EQ(jobs_take_result(&key), nullptr);
    EXPECT_EQ(jobs_take_result(nullptr), nullptr);
    EXPECT_EQ(jobs_running(24), 0);
    EXPECT_EQ(jobs_running(-1), 0);
    JOB_RESULT *none = nullptr;
    jobs_result_free(&none);
    jobs_result_free(nullptr);

    jobs_shutdown(queue_);
    EXPECT_TRUE(cap.contains("model: runs stopped for closing"));
    EXPECT_EQ(jobs_event_source(), nullptr);
    EXPECT_EQ(submit(new_job(JOB_EXPORT)), -1);
    EXPECT_EQ(submit(new_job(JOB_THUMB)), -1);
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_EQ(jobs_running(JOB_EXPORT), 0);
}

// Thumbnail and index jobs still waiting when the generation moves on are
// dropped; every other kind runs whatever its generation.
TEST_F(Jobs, OnlyThumbnailAndIndexJobsDropForTheirGeneration)
{
    start(1, 1);
    // Hold the one develop worker and the one file worker so the jobs behind
    // them wait in their pools' lists.
    ASSERT_EQ(submit(new_job(JOB_MASK, 1)), 0);
    ASSERT_EQ(submit(new_job(JOB_INDEX, 1)), 0);
    wait_gates(2);

    uint32_t before = jobs_generation();
    for (int kind = 1; kind < JOB_KIND_COUNT; kind++)
        ASSERT_EQ(submit(new_job(kind)), 0) << "kind " << kind;
    EXPECT_EQ(jobs_new_generation(), before + 1);
    gate_open = 1;

    std::map<int, int> posted;
    bool done = collect(2 + 21, [&](JOB_RESULT *r) {
        if (r->serial == 1)
            return;
        posted[r->kind]++;
        EXPECT_EQ(r->ok, 1);
        bool in_task = r->kind != 1 && r->kind != 2 && r->kind != 6 && r->kind != 7 && r->kind != 10 &&
                       r->kind != 14 && r->kind != 15 && r->kind != 17 && r->kind != 23;
        EXPECT_EQ(r->task, in_task ? 7 : 0) << "kind " << r->kind;
        bool with_file = r->kind == 3 || r->kind == 16;
        EXPECT_EQ(r->file_id, with_file ? 42 : 0) << "kind " << r->kind;
        bool stamped = r->kind != 16 && r->kind != 18;
        EXPECT_EQ(r->generation, stamped ? before : 0u) << "kind " << r->kind;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(posted.size(), 21u);

    struct Case {
        int kind;
        int posts;
    } cases[] = {{JOB_THUMB, 0}, {JOB_INDEX, 0}, {JOB_EXPORT, 1}, {JOB_CACHE, 1}, {JOB_DEVELOP, 1},
                 {JOB_RENDER, 1}, {JOB_MASK, 1}, {JOB_CULL, 1},  {JOB_AUTO, 1},   {JOB_STACK_ANALYSE, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(posted[c.kind], c.posts) << "kind " << c.kind;
    EXPECT_EQ(jobs_pending(), 0);
    for (int kind = 0; kind <= JOB_KIND_COUNT; kind++)
        EXPECT_EQ(jobs_running(kind), 0) << "kind " << kind;
}

// A kind whose work is missing still answers; a number that is not a kind
// never answers; both leave the counts at 0.
TEST_F(Jobs, MissingBodyAnswersAndUnknownKindIsDropped)
{
    LogCapture cap;
    start(1, 1);
    _jobs_set_body(JOB_MODEL, nullptr);
    ASSERT_EQ(submit(new_job(JOB_MODEL)), 0);
    JOB *stray = new_job(30);
    ASSERT_EQ(submit_to(jobs_pool_of(JOB_EXPORT), stray), 0);
    JOB *refused = new_job(JOB_EXPORT);
    EXPECT_EQ(submit_to(nullptr, refused), -1);
    jobs_job_free(&refused);
    int answers = 0;
    EXPECT_TRUE(collect(1, [&](JOB_RESULT *r) {
        answers++;
        EXPECT_EQ(r->kind, JOB_MODEL);
        EXPECT_EQ(r->ok, 0);
        EXPECT_STRNE(r->message, "");
    }));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(cap.contains("jobs: kind 13 cannot be run by this build")) << cap.text();
    EXPECT_TRUE(cap.contains("jobs: unknown kind 30")) << cap.text();
    EXPECT_EQ(jobs_running(JOB_MODEL), 0);
    EXPECT_EQ(jobs_pending(), 0);
    jobs_shutdown(queue_); // before the capture gives the log back: workers log too
}

// With no queue listening a result would reach nobody: the worker frees it
// (a leak here shows under valgrind and LeakSanitizer).
TEST_F(Jobs, ResultNobodyListensForIsFreedByTheWorker)
{
    ASSERT_EQ(jobs_init(2, 1), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(submit(new_job(JOB_MASK)), 0);
    while (jobs_pending() > 0 || bodies_run.load() < 3)
        std::this_thread::yield();
    jobs_shutdown(nullptr);
    EXPECT_EQ(bodies_run.load(), 3);
    EXPECT_TRUE(al_is_event_queue_empty(queue_));
}

// 100 jobs wait behind the one export worker and results wait in the queue:
// shutting down runs none of the waiting jobs, frees what they own and the
// queued results, and empties the queue.
TEST_F(Jobs, ShutdownReleasesWaitingJobsAndQueuedResults)
{
    start(2, 1);
    _jobs_set_body(JOB_EXPORT, cancellable_body);
    int cancel = 0, progress = -1;
    for (int i = 0; i < 100; i++) {
        JOB *job = new_job(JOB_EXPORT);
        job->cancel = &cancel;
        job->progress = &progress;
        job->frame_count = 2;
        job->frames = static_cast<char **>(calloc(2, sizeof(char *)));
        job->frames[0] = strdup("/photos/a.cr3");
        job->frames[1] = strdup("/photos/b.cr3");
        ASSERT_EQ(submit(job), 0);
    }
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(submit(new_job(JOB_MASK)), 0);
    while (jobs_running(JOB_MASK) > 0 || bodies_run.load() < 6)
        std::this_thread::yield();
    EXPECT_EQ(jobs_running(JOB_EXPORT), 100);

    jobs_cell_set(&cancel, 1); // as task_cancel_all does before the pools stop
    jobs_shutdown(queue_);
    // One export ran. The export worker may start one more in the moment
    // between the cancel and the shutdown; it sees the cancel at once. The
    // other 98 at least are released unrun.
    EXPECT_GE(bodies_run.load(), 6);
    EXPECT_LE(bodies_run.load(), 7);
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_EQ(jobs_running(JOB_EXPORT), 0);
    EXPECT_TRUE(al_is_event_queue_empty(queue_));
}

// Cells and flags cross threads: a body polls its cancel cell and writes its
// progress while this thread reads one and sets the other; results come from
// four workers at once.
TEST_F(Jobs, CellsFlagsAndResultsCrossThreadsCleanly)
{
    start(4, 1);
    _jobs_set_body(JOB_CACHE, cancellable_body);
    _jobs_set_body(JOB_AUTO, [](JOB *, JOB_RESULT *r) {
        jobs_thumb_record(jobs_thumbs_developed(), 1500);
        r->ok = jobs_demosaic_view() >= 0 && jobs_demosaic_export() >= 0;
    });
    // The counts are the process's: a test run in one process with others
    // judges only what it added.
    double mean_before = 0, developed_mean_before = 0;
    const int made_before = jobs_thumb_time(0, &mean_before);
    const int developed_before = jobs_thumb_time(1, &developed_mean_before);
    int cancel = 0, progress = -1;
    JOB *slow = new_job(JOB_CACHE);
    slow->cancel = &cancel;
    slow->progress = &progress;
    ASSERT_EQ(submit(slow), 0);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(submit(new_job(JOB_AUTO)), 0);
        if (i % 50 == 0)
            jobs_set_demosaic(i % 3, 2);
    }
    while (jobs_cell_get(&progress) <= 0)
        std::this_thread::yield();
    jobs_cell_set(&cancel, 1);

    int ok = 0;
    EXPECT_TRUE(collect(201, [&](JOB_RESULT *r) { ok += r->ok; }));
    EXPECT_EQ(ok, 200);
    double mean = 0;
    const int made = jobs_thumb_time(0, &mean);
    ASSERT_EQ(made - made_before, 200);
    EXPECT_NEAR((made * mean - made_before * mean_before) / 200, 1.5, 1e-6);
    EXPECT_EQ(jobs_thumb_time(1, &mean), developed_before);
    EXPECT_EQ(mean, developed_mean_before);
}

// The road of a batch: the task list hands items to a dispatcher that
// submits jobs carrying the task's cells; the results count the items back.
TEST_F(Jobs, TaskItemsRunAsJobsAndComeBack)
{
    start(2, 1);
    task_init();
    _jobs_set_body(JOB_EXPORT, [](JOB *job, JOB_RESULT *r) {
        for (int p = 0; p <= 1000 && !jobs_cell_get(job->cancel); p += 250)
            jobs_cell_set(job->progress, p);
        r->ok = 1;
    });
    task_set_dispatch(
        [](int task, const char *path, const EDIT_PARAMS *, int sequence, int, void *) {
            JOB *job = new_job(JOB_EXPORT);
            job->task = task;
            job->serial = sequence;
            job->cancel = task_cancel_flag(task);
            job->progress = task_progress_slot(task);
            snprintf(job->path, sizeof job->path, "%s", path);
            return submit(job);
        },
        nullptr);
    task_set_capacity(2);
    int id = task_create(TASK_EXPORT, "Prints");
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(task_add(id, ("/photos/" + std::to_string(i) + ".cr3").c_str(), nullptr), 0);
    ASSERT_EQ(task_start(id), 0);

    TASK_INFO info;
    double deadline = al_get_time() + 30;
    while (task_info(id, &info) == 0 && info.state == TASK_RUNNING && al_get_time() < deadline) {
        task_pump();
        jobs_pump();
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue_, &event, 0.01))
            continue;
        JOB_RESULT *r = jobs_take_result(&event);
        if (r && r->task)
            task_item_done(r->task, r->ok);
        jobs_result_free(&r);
        EXPECT_LE(info.in_flight, 2);
    }
    EXPECT_EQ(info.state, TASK_FINISHED);
    EXPECT_EQ(info.done, 12);
    EXPECT_EQ(info.failed, 0);
    task_cancel_all();
    task_shutdown();
}
