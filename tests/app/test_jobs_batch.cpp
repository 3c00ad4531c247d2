// Batches of tasks: the table's rules, what a prepared batch hands its jobs
// (seen through recording bodies), real exports pumped through the task
// list, and the import scan's cap.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "log_capture.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

/* Hands back what the job was given: its frame count and lent heading. */
void record_body(JOB *job, JOB_RESULT *result)
{
    result->frame_count = job->frame_count;
    result->reference = (uint64_t)(uintptr_t)job->sheet_heading;
    result->ok = 1;
}

class Batches : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_image_addon());
        char tmpl[] = "/tmp/vrel-batch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        _jobs_forget_shutdown();
        task_init();
        queue_ = al_create_event_queue();
        ASSERT_EQ(jobs_init(2, 1), 0);
        al_register_event_source(queue_, jobs_event_source());
    }
    void TearDown() override
    {
        jobs_shutdown(queue_);
        al_destroy_event_queue(queue_);
        task_shutdown();
        for (auto &[kind, body] : saved_)
            _jobs_set_body(kind, body);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void record(int kind) { saved_.emplace_back(kind, _jobs_set_body(kind, record_body)); }

    /* Plays the result router: counts every result with its task until the
       task has ended with nothing in flight, then closes the batch. */
    template <typename F> bool route(int task, F &&each)
    {
        const double deadline = al_get_time() + 120;
        for (;;) {
            TASK_INFO info;
            if (task_info(task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
                info.in_flight == 0) {
                jobs_export_close(task);
                return true;
            }
            if (al_get_time() > deadline)
                return false;
            task_pump();
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            JOB_RESULT *r = jobs_take_result(&event);
            if (!r)
                continue;
            each(r);
            if (r->kind == JOB_IMPORT_SCAN)
                task_item_dropped(r->task);
            else
                task_item_done(r->task, r->ok);
            jobs_result_free(&r);
        }
    }
    std::string photo(const std::string &name)
    {
        const std::string p = dir_ + "/" + name;
        const std::string src = std::string(VREL_TEST_FETCH_DIR) +
                                "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name;
        fs::copy_file(src, p);
        return p;
    }

    std::string dir_;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    std::vector<std::pair<int, JOB_BODY>> saved_;
};

char *const *paths_of(std::vector<const char *> &v)
{
    return const_cast<char *const *>(v.data());
}

} // namespace

TEST_F(Batches, TableRulesAndWhatPreparesKeep)
{
    int cancel = 0;
    LogCapture log;
    ASSERT_EQ(jobs_batch_open(1, &cancel), 0);
    EXPECT_EQ(jobs_batch_open(1, &cancel), -1);
    EXPECT_TRUE(log.contains("task 1 already has a batch"));
    EXPECT_EQ(jobs_export_open(2, nullptr, &cancel), -1) << "an export batch needs its settings";
    for (int t = 2; t <= JOB_BATCHES; t++)
        ASSERT_EQ(jobs_batch_open(t, &cancel), 0) << t;
    EXPECT_EQ(jobs_batch_open(JOB_BATCHES + 1, &cancel), -1);
    EXPECT_TRUE(log.contains("no room for another export batch at 64"));
    EXPECT_EQ(jobs_batch_open(0, &cancel), -1);

    // HDR: 2 to 9 frames; null paths are left out.
    std::vector<const char *> one = {"/a.cr2"}, ten(10, "/a.cr2"), three = {"/a.cr2", nullptr, "/c.cr2"};
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(one), 1, nullptr), -1);
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(ten), 10, nullptr), -1);
    ASSERT_EQ(jobs_hdr_prepare(3, paths_of(three), 3, nullptr), 0);
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(three), 3, nullptr), -1) << "frames are prepared once";
    record(JOB_HDR);
    ASSERT_EQ(jobs_hdr_submit(3), 0);

    // A sheet prepared twice: the second heading is destroyed, the first is lent.
    ALLEGRO_BITMAP *first = al_create_bitmap(8, 8), *second = al_create_bitmap(8, 8);
    std::vector<const char *> sheet = {"/a.jpg", "/b.jpg"};
    ASSERT_EQ(jobs_sheet_prepare(4, paths_of(sheet), 2, nullptr, first), 0);
    EXPECT_EQ(jobs_sheet_prepare(4, paths_of(sheet), 2, nullptr, second), -1);
    EXPECT_EQ(jobs_sheet_prepare(999, paths_of(sheet), 2, nullptr, al_create_bitmap(4, 4)), -1);
    record(JOB_SHEET);
    EXPECT_EQ(jobs_sheet_submit(4, ""), -1);
    ASSERT_EQ(jobs_sheet_submit(4, "/out/sheet.jpg"), 0);
    int got = 0;
    const double deadline = al_get_time() + 30;
    while (got < 2 && al_get_time() < deadline) {
        jobs_pump();
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue_, &event, 0.01))
            continue;
        JOB_RESULT *r = jobs_take_result(&event);
        if (!r)
            continue;
        got++;
        EXPECT_EQ(r->frame_count, 2u) << r->kind;
        if (r->kind == JOB_SHEET) {
            EXPECT_EQ(r->reference, (uint64_t)(uintptr_t)first);
        }
        jobs_result_free(&r);
    }
    ASSERT_EQ(got, 2);
    for (int t = 1; t <= JOB_BATCHES; t++)
        jobs_export_close(t);
    // Closed slots open again.
    EXPECT_EQ(jobs_batch_open(5, &cancel), 0);
    jobs_export_close(5);
}

TEST_F(Batches, AnExportTaskWritesEveryPhotographAndNamesTheOneThatFails)
{
    const std::string a = photo("astronaut.png"), b = photo("coffee.png"), c = photo("chelsea.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    std::ofstream(dir_ + "/notes.jpg") << "not a picture";
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    snprintf(s.folder, sizeof s.folder, "%s/out", dir_.c_str());
    fs::create_directories(s.folder);
    task_set_dispatch(dispatch_task_item, nullptr);
    task_set_forget_hook(jobs_export_close);
    const int task = task_create(TASK_EXPORT, "three");
    ASSERT_GT(task, 0);
    ASSERT_EQ(jobs_export_open(task, &s, task_cancel_flag(task)), 0);
    jobs_export_set_progress(task, task_progress_slot(task));
    for (const std::string &p : {a, b, c, dir_ + "/notes.jpg"})
        ASSERT_EQ(task_add(task, p.c_str(), nullptr), 0);
    ASSERT_EQ(task_start(task), 0);
    LogCapture log;
    int written = 0;
    ASSERT_TRUE(route(task, [&](JOB_RESULT *r) { written += r->ok; }));
    TASK_INFO info;
    ASSERT_EQ(task_info(task, &info), 0);
    EXPECT_EQ(info.state, TASK_FINISHED);
    EXPECT_EQ(info.done, 4);
    EXPECT_EQ(info.failed, 1);
    EXPECT_EQ(written, 3);
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(s.folder))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(log.contains("export of " + dir_ + "/notes.jpg: ")) << log.text();
}

TEST_F(Batches, ImportScanKeepsTheFirstPicturesAndCountsTheRest)
{
    const std::string source = dir_ + "/card";
    fs::create_directories(source);
    for (int i = 0; i < 20005; i++)
        std::ofstream(source + "/" + std::to_string(100000 + i) + ".jpg");
    IMPORT_SETTINGS settings;
    memset(&settings, 0, sizeof settings);
    snprintf(settings.import_source, sizeof settings.import_source, "%s", source.c_str());
    int cancel = 0;
    ASSERT_EQ(jobs_batch_open(9, &cancel), 0);
    ASSERT_EQ(jobs_import_prepare(9, &settings), 0);
    LogCapture log;
    JOB_RESULT *scan = nullptr;
    auto wait = [&] {
        const double deadline = al_get_time() + 60;
        while (!scan && al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT event;
            if (al_wait_for_event_timed(queue_, &event, 0.01))
                scan = jobs_take_result(&event);
        }
    };
    ASSERT_EQ(jobs_import_scan(9), 0);
    wait();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->ok, 1);
    EXPECT_EQ(scan->scan_count, 20000u);
    EXPECT_EQ(scan->scan_left, 5u);
    EXPECT_EQ(std::string(scan->scan_paths[0]), source + "/100000.jpg");
    EXPECT_TRUE(log.contains("import: " + source + " holds 5 more pictures than one import takes; they were left out"));
    jobs_result_free(&scan);
    // A cancelled scan hands back nothing.
    cancel = 1;
    ASSERT_EQ(jobs_import_scan(9), 0);
    wait();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->ok, 0);
    EXPECT_EQ(scan->scan_count, 0u);
    jobs_result_free(&scan);
    jobs_export_close(9);
}

TEST_F(Batches, ShutDownAsksEveryOpenBatchToStop)
{
    int cancel = 0;
    ASSERT_EQ(jobs_batch_open(11, &cancel), 0);
    jobs_shutdown(queue_);
    EXPECT_EQ(cancel, 1);
    // The slot is free again after the shut-down.
    _jobs_forget_shutdown();
    ASSERT_EQ(jobs_init(1, 1), 0);
    EXPECT_EQ(jobs_batch_open(11, &cancel), 0);
    jobs_export_close(11);
}
