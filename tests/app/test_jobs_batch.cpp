// Batches of tasks: the table's rules, what a prepared batch hands its jobs
// (seen through recording bodies), real exports pumped through the task
// list, and the import scan's cap.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "export/export_sheet.h"
#include "log_capture.h"
#include "stack/stack_run.h"
#include "timelapse/timelapse_run.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

/* Hands back what a stack job was given: its frames, the lent dark list and
   its count, and the ffmpeg program. */
void record_stack(JOB *job, JOB_RESULT *result)
{
    result->frame_count = job->frame_count;
    // The list's address travels as a number in an unrelated field. The test only asks whether it
    // is set and never follows it.
    result->reference = (uint64_t)(uintptr_t)job->calibration.paths[1];
    // Index 1 is the slot in which the test passes its darks, both for the list and for its count.
    result->stack_frames_used = job->calibration.counts[1];
    result->stack_mode = job->stack_options.mode;
    snprintf(result->text, sizeof result->text, "%s", job->ffmpeg);
    result->ok = 1;
}

/* Waits until the shut-down asks the export to stop, then runs the real
   export: the code it ends with is kept for the test. */
std::atomic<int> export_started{0}, export_code{-1};
void held_export(JOB *job, JOB_RESULT *result)
{
    // Raised before the wait, so the test shuts down only once a worker is inside this body.
    export_started = 1;
    // The limit keeps a worker from hanging if the stop never comes. The export would then run
    // without a stop, and the test would see a code other than EXPORT_ECANCEL.
    const double deadline = al_get_time() + 30;
    while (!jobs_cell_get(job->cancel) && al_get_time() < deadline)
        al_rest(0.001);
    // The stop is already set when the real export begins, so where it notices the stop does not
    // depend on timing.
    run_export(job, result);
    // Kept in a global because the test reads the code after jobs_shutdown() without taking a
    // result.
    export_code = result->code;
}

/* Hands back what the job was given: its frame count and lent heading. */
void record_body(JOB *job, JOB_RESULT *result)
{
    result->frame_count = job->frame_count;
    // Only the address is passed on, so the test can tell which of its bitmaps the job was lent.
    result->reference = (uint64_t)(uintptr_t)job->sheet_heading;
    result->ok = 1;
}

// Adds the task list to the job pools. Tests either submit jobs directly or start a task and let
// route() carry results back to it until it ends.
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
        // Needed before each new start in the same process, because the previous test ended with
        // jobs_shutdown().
        _jobs_forget_shutdown();
        task_init();
        queue_ = al_create_event_queue();
        ASSERT_EQ(jobs_init(2, 1), 0);
        al_register_event_source(queue_, jobs_event_source());
    }
    void TearDown() override
    {
        // The jobs go first, since they may still hold cancel flags and progress slots that belong
        // to the task list shut down below.
        jobs_shutdown(queue_);
        al_destroy_event_queue(queue_);
        task_shutdown();
        thumb_cache_shutdown();
        // The real bodies return only when no worker is running. The list is replayed front to
        // back, so a test should replace the body of a kind once: a second entry for it would put
        // the recording body back.
        for (auto &[kind, body] : saved_)
            _jobs_set_body(kind, body);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // _jobs_set_body returns the body it replaces, and that is what TearDown restores.
    void record(int kind) { saved_.emplace_back(kind, _jobs_set_body(kind, record_body)); }

    /* Plays the result router: counts every result with its task until the
       task has ended with nothing in flight, then closes the batch. An
       import scan's pictures become the task's items, as the import window
       does. */
    template <typename F> bool route(int task, F &&each)
    {
        // A generous limit for whole tasks. When it passes, route() returns false and the caller's
        // ASSERT_TRUE fails, so the test does not hang.
        const double deadline = al_get_time() + 120;
        for (;;) {
            TASK_INFO info;
            // The state alone is not enough: a stopped task can still have jobs running, and those
            // use what the batch lent them.
            if (task_info(task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
                info.in_flight == 0) {
                jobs_export_close(task);
                return true;
            }
            if (al_get_time() > deadline)
                return false;
            // Both pumps are needed in each round, one to move the task list on and one for the
            // pools. The short wait below keeps them turning while no event comes.
            task_pump();
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            JOB_RESULT *r = jobs_take_result(&event);
            if (!r)
                continue;
            // The callback sees the result before it is freed, so it has to copy any text it wants
            // to keep.
            each(r);
            if (r->kind == JOB_IMPORT_SCAN) {
                jobs_import_scan_note(r);
                // The pictures are added before the scan's own item is dropped. The other way
                // round, the task could be left with no items and end before its pictures arrive.
                for (uint64_t i = 0; i < r->scan_count; i++)
                    task_add(r->task, r->scan_paths[i], nullptr);
                // Dropped and not done, so the scan is not counted: a card with two pictures ends
                // with 2 items done, not 3.
                task_item_dropped(r->task);
            }
            else
                task_item_done(r->task, r->ok);
            jobs_result_free(&r);
        }
    }
    std::string photo(const std::string &name)
    {
        // Tests work on copies in their own folder, which leaves the shared sample pictures
        // untouched.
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
    // The prepare calls take char *const *, while the tests hold const strings. The result points
    // into the vector, so it is good only until the vector is resized or destroyed.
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
    // The refusal must not use up a slot, as the loop below opens task 2 again and expects
    // success.
    EXPECT_EQ(jobs_export_open(2, nullptr, &cancel), -1) << "an export batch needs its settings";
    // Together with task 1 this fills the table, so the next open fails for want of room although
    // its task number is new.
    for (int t = 2; t <= JOB_BATCHES; t++)
        ASSERT_EQ(jobs_batch_open(t, &cancel), 0) << t;
    EXPECT_EQ(jobs_batch_open(JOB_BATCHES + 1, &cancel), -1);
    EXPECT_TRUE(log.contains("no room for another export batch at 64"));
    EXPECT_EQ(jobs_batch_open(0, &cancel), -1);

    // HDR: 2 to 9 frames; null paths are left out.
    std::vector<const char *> one = {"/a.cr2"}, ten(10, "/a.cr2"), three = {"/a.cr2", nullptr, "/c.cr2"};
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(one), 1, nullptr), -1);
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(ten), 10, nullptr), -1);
    // Three entries with one null leave two frames, still enough for a merge. The recorded frame
    // count of 2 confirms this further down.
    ASSERT_EQ(jobs_hdr_prepare(3, paths_of(three), 3, nullptr), 0);
    EXPECT_EQ(jobs_hdr_prepare(3, paths_of(three), 3, nullptr), -1) << "frames are prepared once";
    // The paths do not exist, so the real merge would fail. The recording body only reports what
    // the job was handed.
    record(JOB_HDR);
    ASSERT_EQ(jobs_hdr_submit(3), 0);

    // A sheet prepared twice: the second heading is destroyed, the first is lent.
    ALLEGRO_BITMAP *first = al_create_bitmap(8, 8), *second = al_create_bitmap(8, 8);
    std::vector<const char *> sheet = {"/a.jpg", "/b.jpg"};
    ASSERT_EQ(jobs_sheet_prepare(4, paths_of(sheet), 2, nullptr, first), 0);
    EXPECT_EQ(jobs_sheet_prepare(4, paths_of(sheet), 2, nullptr, second), -1);
    // Task 999 has no batch. As with second, the test does not destroy this bitmap itself, because
    // a heading belongs to the call once it is passed.
    EXPECT_EQ(jobs_sheet_prepare(999, paths_of(sheet), 2, nullptr, al_create_bitmap(4, 4)), -1);
    record(JOB_SHEET);
    // An empty output path is refused without spoiling the batch, since the next line submits it
    // successfully.
    EXPECT_EQ(jobs_sheet_submit(4, ""), -1);
    ASSERT_EQ(jobs_sheet_submit(4, "/out/sheet.jpg"), 0);
    // The merge and the sheet can finish in either order, so results are counted and told apart by
    // kind.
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
            // Finding the first address shows that the refused second prepare did not replace the
            // heading already held.
            EXPECT_EQ(r->reference, (uint64_t)(uintptr_t)first);
        }
        jobs_result_free(&r);
    }
    ASSERT_EQ(got, 2);
    // Closed only after both results are in, because the jobs were working with memory lent by
    // their batches.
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
    // The dispatcher turns each item of a running task into a job, and the hook closes a task's
    // batch when the task is forgotten.
    task_set_dispatch(dispatch_task_item, nullptr);
    task_set_forget_hook(jobs_export_close);
    const int task = task_create(TASK_EXPORT, "three");
    ASSERT_GT(task, 0);
    // The batch shares the task's own cancel flag, so stopping the task also stops its exports.
    ASSERT_EQ(jobs_export_open(task, &s, task_cancel_flag(task)), 0);
    jobs_export_set_progress(task, task_progress_slot(task));
    // The last item is text under a .jpg name; it must fail alone without holding up the other
    // three.
    for (const std::string &p : {a, b, c, dir_ + "/notes.jpg"})
        ASSERT_EQ(task_add(task, p.c_str(), nullptr), 0);
    ASSERT_EQ(task_start(task), 0);
    LogCapture log;
    int written = 0;
    ASSERT_TRUE(route(task, [&](JOB_RESULT *r) { written += r->ok; }));
    TASK_INFO info;
    ASSERT_EQ(task_info(task, &info), 0);
    EXPECT_EQ(info.state, TASK_FINISHED);
    // Done counts the failed item as well: 4 finished, 1 of them failed, 3 files written.
    EXPECT_EQ(info.done, 4);
    EXPECT_EQ(info.failed, 1);
    EXPECT_EQ(written, 3);
    size_t files = 0;
    // Counting what is really in the folder would also reveal a partial file left by the failed
    // export.
    for (const auto &e : fs::directory_iterator(s.folder))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(log.contains("export of " + dir_ + "/notes.jpg: ")) << log.text();
    // An outside reader takes each written file for the picture it claims to be.
    if (vrel_tool_installed("exiftool")) {
        for (const auto &e : fs::directory_iterator(s.folder)) {
            // With -s3 exiftool prints the bare value, so the first line read is the file type
            // itself.
            const std::string cmd = "exiftool -q -q -s3 -FileType '" + e.path().string() + "'";
            FILE *p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char type[32] = "";
            // fgets returns null when the tool printed nothing, which counts as a failure below.
            const bool read = fgets(type, sizeof type, p) != nullptr;
            pclose(p);
            EXPECT_TRUE(read && strncmp(type, "JPEG", 4) == 0) << e.path() << ": " << type;
        }
    }
}

// With "replace existing" on, an export replaces what was there before it,
// never a file it has just written itself: photographs whose names come out
// alike each keep a file, numbered as with replace off.
TEST_F(Batches, AnExportThatReplacesKeepsEveryPhotographsFile)
{
    const std::string skimage = std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";
    if (!fs::exists(skimage + "astronaut.png"))
        VREL_SKIP_UNFETCHED("python3-skimage");
    task_set_dispatch(dispatch_task_item, nullptr);
    task_set_forget_hook(jobs_export_close);
    // In each case two or more photographs lead to the same output name: by differing only in
    // extension, by coming from different folders, or through a pattern that is the same for each
    // of them.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> photos; // source, name under the case's folder
        const char *pattern;
        const char *stem;
    } const cases[] = {
        {"a RAW+JPEG pair", {{"astronaut.png", "IMG_0001.png"}, {"rocket.jpg", "IMG_0001.jpg"}}, "", "IMG_0001"},
        {"one name from two cards", {{"astronaut.png", "a/IMG_0001.png"}, {"coffee.png", "b/IMG_0001.png"}}, "",
         "IMG_0001"},
        {"a pattern without a sequence", {{"astronaut.png", "x.png"}, {"coffee.png", "y.png"}, {"chelsea.png", "z.png"}},
         "Holiday", "Holiday"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, so files from one cannot enter the counts of the next.
        const std::string base = dir_ + "/case" + std::to_string(++n);
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.overwrite = 1;
        snprintf(s.name_pattern, sizeof s.name_pattern, "%s", c.pattern);
        snprintf(s.folder, sizeof s.folder, "%s/out", base.c_str());
        fs::create_directories(s.folder);
        // There before the export: this one is replaced.
        const std::string before = std::string(s.folder) + "/" + c.stem + ".jpg";
        std::ofstream(before) << "an earlier export";
        const int task = task_create(TASK_EXPORT, c.what);
        ASSERT_GT(task, 0);
        ASSERT_EQ(jobs_export_open(task, &s, task_cancel_flag(task)), 0);
        jobs_export_set_progress(task, task_progress_slot(task));
        for (const auto &[source, name] : c.photos) {
            const std::string p = base + "/" + name;
            // Names such as a/IMG_0001.png need their subfolder before the copy can be made.
            fs::create_directories(fs::path(p).parent_path());
            fs::copy_file(skimage + source, p);
            ASSERT_EQ(task_add(task, p.c_str(), nullptr), 0);
        }
        ASSERT_EQ(task_start(task), 0);
        std::vector<std::string> written;
        ASSERT_TRUE(route(task, [&](JOB_RESULT *r) {
            EXPECT_EQ(r->code, EXPORT_OK);
            // Copied at once, because route() frees the result as soon as this callback returns.
            written.push_back(fs::path(r->text).filename().string());
        }));
        // Exports may finish in any order, so the names are compared as sorted lists.
        std::sort(written.begin(), written.end());
        std::vector<std::string> want, files;
        // The first name is plain and later ones are numbered from 1: Holiday.jpg, Holiday-1.jpg,
        // Holiday-2.jpg for the three photographs of the last case.
        for (size_t i = 0; i < c.photos.size(); i++)
            want.push_back(std::string(c.stem) + (i ? "-" + std::to_string(i) : "") + ".jpg");
        // The expected list needs sorting too: '-' comes before '.', which puts Holiday-1.jpg
        // ahead of Holiday.jpg.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(written, want);
        for (const auto &e : fs::directory_iterator(s.folder))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, want);
        // Each a picture of its own: no file is an earlier one's copy.
        std::vector<uintmax_t> sizes;
        for (const std::string &f : files)
            sizes.push_back(fs::file_size(std::string(s.folder) + "/" + f));
        // unique() only finds equal neighbours, so the sizes are sorted first. Different sizes are
        // enough to show that the pictures differ.
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(std::unique(sizes.begin(), sizes.end()), sizes.end());
        // The placeholder text is 17 bytes long, so a file of more than 1000 bytes cannot be the
        // old one.
        EXPECT_GT(fs::file_size(before), 1000u) << "the earlier export is replaced";
    }
}

// A gallery or a sheet that leaves a photograph out is still made, and its
// result says how many were left out and the first one's reason.
TEST_F(Batches, GalleriesAndSheetsSayWhatTheyLeftOut)
{
    const std::string a = photo("astronaut.png"), b = photo("coffee.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // Despite its name, gone.png exists; like notes.jpg it fails because its content is not a
    // picture.
    const std::string broken = dir_ + "/notes.jpg", gone = dir_ + "/gone.png";
    std::ofstream(broken) << "not a picture";
    std::ofstream(gone) << "not a picture either";
    task_set_dispatch(dispatch_task_item, nullptr);
    task_set_forget_hook(jobs_export_close);
    // The unreadable files stand second and fourth, so both count as left out but only notes.jpg,
    // the first, is named with its reason.
    std::vector<const char *> four = {a.c_str(), broken.c_str(), b.c_str(), gone.c_str()};
    const struct {
        int kind;
        std::string out;
        const char *said;
    } cases[] = {
        {TASK_GALLERY, dir_ + "/gallery", "2 photographs left out, notes.jpg: the photograph could not be read"},
        {TASK_SHEET, dir_ + "/sheet.jpg", "2 photographs left out, notes.jpg: it could not be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const int task = task_create(c.kind, "four");
        ASSERT_GT(task, 0);
        // Galleries and sheets have no export settings, so their batch is opened with the cancel
        // flag alone.
        ASSERT_EQ(jobs_batch_open(task, task_cancel_flag(task)), 0);
        jobs_export_set_progress(task, task_progress_slot(task));
        ASSERT_EQ(c.kind == TASK_GALLERY ? jobs_gallery_prepare(task, paths_of(four), 4, nullptr)
                                         : jobs_sheet_prepare(task, paths_of(four), 4, nullptr, nullptr),
                  0);
        // The task's only item is the output path; the photographs come from the prepared batch.
        // One item therefore gives one result for the four pictures.
        ASSERT_EQ(task_add(task, c.out.c_str(), nullptr), 0);
        ASSERT_EQ(task_start(task), 0);
        std::string said;
        int ok = 0;
        ASSERT_TRUE(route(task, [&](JOB_RESULT *r) {
            said = r->message;
            ok = r->ok;
        }));
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(Batches, ImportScanKeepsTheFirstPicturesAndCountsTheRest)
{
    const std::string source = dir_ + "/card";
    fs::create_directories(source);
    // Empty files made with the plain calls: a stream each costs seconds under the sanitizers.
    char name[64];
    for (int i = 0; i < 25000; i++) {
        // Starting at 100000 gives each name six digits, so alphabetical and numeric order agree
        // and the first picture kept is known to be 100000.jpg.
        snprintf(name, sizeof name, "/%d.jpg", 100000 + i);
        const int fd = open((source + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    IMPORT_SETTINGS settings;
    // Zeroed so that settings the test does not fill in are empty and not random.
    memset(&settings, 0, sizeof settings);
    snprintf(settings.import_source, sizeof settings.import_source, "%s", source.c_str());
    // The batch gets this local cell and not the task's flag, so the test can cancel the second
    // scan directly.
    int cancel = 0;
    // The task is never started: the test submits the scan itself and plays the router, which lets
    // it look at the raw result.
    const int task = task_create(TASK_IMPORT, "card");
    ASSERT_GT(task, 0);
    ASSERT_EQ(jobs_batch_open(task, &cancel), 0);
    ASSERT_EQ(jobs_import_prepare(task, &settings), 0);
    LogCapture log;
    JOB_RESULT *scan = nullptr;
    // Returns at once if scan is already set, so the second use depends on jobs_result_free()
    // having reset the pointer to null.
    auto wait = [&] {
        const double deadline = al_get_time() + 60;
        while (!scan && al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT event;
            if (al_wait_for_event_timed(queue_, &event, 0.01))
                scan = jobs_take_result(&event);
        }
    };
    ASSERT_EQ(jobs_import_scan(task), 0);
    wait();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->ok, 1);
    EXPECT_EQ(scan->scan_count, 20000u);
    // Of the 25000 files, 20000 are kept and the remaining 5000 are only counted.
    EXPECT_EQ(scan->scan_left, 5000u);
    EXPECT_EQ(std::string(scan->scan_paths[0]), source + "/100000.jpg");
    // Logged once, by the scan.
    std::vector<std::string> lines = log.lines();
    // Looks for both words in one line, so that a second report of the same overflow in other
    // words would be caught as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("5000") != l.npos && l.find("pictures") != l.npos; }),
              1)
        << log.text();
    EXPECT_TRUE(log.contains("import: 5000 pictures in " + source + " past the first 20000 are not imported"));
    // The task says so too, where the photographer looks before formatting the card.
    jobs_import_scan_note(scan);
    TASK_INFO info;
    ASSERT_EQ(task_info(task, &info), 0);
    EXPECT_STREQ(info.note, "5000 pictures left out: one import takes 20000");
    jobs_result_free(&scan);
    // A cancelled scan hands back nothing.
    cancel = 1;
    // No second prepare is needed, as the batch still holds the import settings after a scan.
    ASSERT_EQ(jobs_import_scan(task), 0);
    wait();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->ok, 0);
    EXPECT_EQ(scan->scan_count, 0u);
    jobs_result_free(&scan);
    jobs_export_close(task);
}

TEST_F(Batches, ShutDownAsksEveryOpenBatchToStop)
{
    int cancel = 0;
    // No job is submitted: the batch being open is enough for the shut-down to raise its cancel
    // cell.
    ASSERT_EQ(jobs_batch_open(11, &cancel), 0);
    jobs_shutdown(queue_);
    EXPECT_EQ(cancel, 1);
    // The slot is free again after the shut-down.
    _jobs_forget_shutdown();
    // The event source is not registered this time, because the test submits no job after the
    // restart.
    ASSERT_EQ(jobs_init(1, 1), 0);
    EXPECT_EQ(jobs_batch_open(11, &cancel), 0);
    jobs_export_close(11);
}

TEST_F(Batches, StackPreparesKeepTheirRulesAndLendTheCalibration)
{
    int cancel = 0;
    // The cases use separate batches, since one that has taken frames refuses a second prepare.
    for (int t = 1; t <= 8; t++)
        ASSERT_EQ(jobs_batch_open(t, &cancel), 0);
    std::vector<const char *> jpeg = {"/n/a.jpg"}, ser = {"/n/jupiter.SER"}, two = {"/n/a.png", "/n/b.png"};
    static std::vector<const char *> many(STACK_MAX_PATHS + 1, "/n/a.png");
    // One list mixes a null with two usable paths and the other holds nothing usable, to tell
    // skipping a null apart from ending up empty.
    std::vector<const char *> darks = {nullptr, "/n/dark1.png", "/n/dark2.png"}, nulls = {nullptr, nullptr};
    size_t three = 3, two_count = 2;
    // Eight pointers: a list sits at its index and the pointer to its count four places further
    // on. The darks are at 1 and their count at 5.
    const void *good[8] = {nullptr, darks.data(), nullptr, nullptr, nullptr, &three, nullptr, nullptr};
    // Claims three darks but gives no list, so the prepare has to refuse before reading from it.
    const void *no_list[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, &three, nullptr, nullptr};
    // The list at 0 has its count at 4: two entries, both null, which leave nothing to copy.
    const void *all_null[8] = {nulls.data(), nullptr, nullptr, nullptr, &two_count, nullptr, nullptr, nullptr};
    // The cases run in order and depend on it: task 4 is prepared successfully before its second
    // prepare is refused, and the refusals for task 3 leave it free for the good call after the
    // loop.
    struct Case {
        const char *what;
        int task;
        std::vector<const char *> *frames;
        size_t count;
        const void *const *calibration;
        int expect;
    } cases[] = {
        {"one JPEG is no frames file", 1, &jpeg, 1, nullptr, -1},
        {"one SER file holds its frames", 2, &ser, 1, nullptr, 0},
        {"no frames", 3, &two, 0, nullptr, -1},
        {"more than the stacker takes", 3, &many, STACK_MAX_PATHS + 1, nullptr, -1},
        {"a counted list that is missing", 3, &two, 2, no_list, -1},
        {"a list of which nothing is copied", 3, &two, 2, all_null, -1},
        {"two pictures with darks", 4, &two, 2, good, 0},
        {"a second prepare", 4, &two, 2, nullptr, -1},
        {"no batch", 99, &two, 2, nullptr, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jobs_stack_prepare(c.task, paths_of(*c.frames), c.count, nullptr, "/usr/bin/ffmpeg", c.calibration),
                  c.expect)
            << c.what;
    // The failed prepares left the batch empty: a good one is still taken.
    EXPECT_EQ(jobs_stack_prepare(3, paths_of(two), 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(jobs_stack_submit(5), -1) << "a batch without frames has nothing to stack";
    // The frames do not exist, so the real stacker is replaced before the submission; TearDown
    // puts it back.
    saved_.emplace_back(JOB_STACK, _jobs_set_body(JOB_STACK, record_stack));
    ASSERT_EQ(jobs_stack_submit(4), 0);
    JOB_RESULT *r = nullptr;
    const double deadline = al_get_time() + 30;
    while (!r && al_get_time() < deadline) {
        jobs_pump();
        ALLEGRO_EVENT event;
        if (al_wait_for_event_timed(queue_, &event, 0.01))
            r = jobs_take_result(&event);
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, 2u);
    // record_stack() puts the number of darks in this field: three were listed, one was null, two
    // remain.
    EXPECT_EQ(r->stack_frames_used, 2u) << "the null dark path is left out";
    EXPECT_NE(r->reference, 0u) << "the darks are lent to the job";
    EXPECT_STREQ(r->text, "/usr/bin/ffmpeg");
    jobs_result_free(&r);
    // The lent lists belong to the batch, so it is closed only after the job's result has been
    // taken.
    for (int t = 1; t <= 8; t++)
        jobs_export_close(t);
}

TEST_F(Batches, TasksOfEveryKindRunEndToEnd)
{
    const std::string a = photo("astronaut.png"), b = photo("coffee.png"), c = photo("chelsea.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    task_set_dispatch(dispatch_task_item, nullptr);
    task_set_forget_hook(jobs_export_close);
    // The pointers refer to the strings a, b and c, which stay alive until the last task has
    // ended.
    std::vector<const char *> three = {a.c_str(), b.c_str(), c.c_str()};
    const std::string gallery = dir_ + "/gallery", sheet = dir_ + "/sheet.jpg", backup = dir_ + "/backup",
                      card = dir_ + "/card", library = dir_ + "/library";
    // The pictures lie one level down, so the scan has to go into subfolders to find them.
    fs::create_directories(card + "/DCIM");
    fs::copy_file(a, card + "/DCIM/IMG_0001.png");
    fs::copy_file(b, card + "/DCIM/IMG_0002.png");
    IMPORT_SETTINGS import;
    memset(&import, 0, sizeof import);
    snprintf(import.import_source, sizeof import.import_source, "%s", card.c_str());
    snprintf(import.import_base, sizeof import.import_base, "%s", library.c_str());
    // Each row gives the items to add, the step that fills the batch for a given task number, the
    // number of items that must end as done, and a check on what reached the disk.
    struct Case {
        const char *what;
        int kind;
        std::vector<std::string> items;
        std::function<int(int)> prepare;
        int done;
        std::function<bool()> wrote;
    } cases[] = {
        {"gallery", TASK_GALLERY, {gallery},
         [&](int t) { return jobs_gallery_prepare(t, paths_of(three), 3, nullptr); }, 1,
         [&] { return fs::exists(gallery + "/index.html"); }},
        {"contact sheet", TASK_SHEET, {sheet},
         [&](int t) { return jobs_sheet_prepare(t, paths_of(three), 3, nullptr, nullptr); }, 1,
         [&] { return fs::file_size(sheet) > 1000; }},
        {"cache", TASK_CACHE, {a, b}, [&](int) { return thumb_cache_set_dir((dir_ + "/thumbs").c_str()); }, 2,
         [&] {
             // The error_code keeps a missing thumbnail folder from throwing; the count then stays
             // 0 and the check fails in the ordinary way.
             size_t n = 0;
             std::error_code ec;
             for (const auto &e : fs::recursive_directory_iterator(dir_ + "/thumbs", ec))
                 n += e.is_regular_file();
             return n > 0;
         }},
        {"back-up", TASK_BACKUP, {a, b},
         [&](int t) { return jobs_archive_prepare(t, paths_of(three), 2, backup.c_str(), 0); }, 2,
         [&] { return fs::exists(backup + "/astronaut.png") && fs::exists(backup + "/coffee.png") && fs::exists(a); }},
        {"import", TASK_IMPORT, {card}, [&](int t) { return jobs_import_prepare(t, &import); }, 2,
         [&] {
             // Only .png files are counted, so anything else the import may leave in the library
             // does not upset the expected 2.
             size_t n = 0;
             for (const auto &e : fs::recursive_directory_iterator(library))
                 n += e.is_regular_file() && e.path().extension() == ".png";
             return n == 2;
         }},
    };
    for (const Case &k : cases) {
        const int task = task_create(k.kind, k.what);
        ASSERT_GT(task, 0) << k.what;
        // Opened for each kind alike, including the cache task, whose prepare step only sets the
        // thumbnail folder and ignores the task number.
        ASSERT_EQ(jobs_batch_open(task, task_cancel_flag(task)), 0) << k.what;
        jobs_export_set_progress(task, task_progress_slot(task));
        ASSERT_EQ(k.prepare(task), 0) << k.what;
        for (const std::string &item : k.items)
            ASSERT_EQ(task_add(task, item.c_str(), nullptr), 0);
        ASSERT_EQ(task_start(task), 0);
        int ok = 0;
        // The scan's result is left out of the sum. Otherwise the import would give 3 good results
        // against the 2 items expected.
        ASSERT_TRUE(route(task, [&](JOB_RESULT *r) { ok += r->kind != JOB_IMPORT_SCAN && r->ok; })) << k.what;
        TASK_INFO info;
        ASSERT_EQ(task_info(task, &info), 0);
        EXPECT_EQ(info.state, TASK_FINISHED) << k.what;
        EXPECT_EQ(info.done, k.done) << k.what;
        EXPECT_EQ(info.failed, 0) << k.what;
        EXPECT_EQ(ok, k.done) << k.what;
        EXPECT_TRUE(k.wrote()) << k.what;
    }
    // What was written is a picture to an outside reader, and a copy is the original's bytes.
    if (vrel_tool_installed("identify")) {
        // Only the exit status matters: identify returns 0 when it can read the file.
        EXPECT_EQ(system(("identify '" + sheet + "' >/dev/null 2>&1").c_str()), 0);
    }
    if (vrel_tool_installed("cmp")) {
        // With -s cmp prints nothing and returns 0 only if the two files are the same byte for
        // byte.
        EXPECT_EQ(system(("cmp -s '" + a + "' '" + backup + "/astronaut.png'").c_str()), 0);
    }
}

TEST_F(Batches, MergeStackAndTimeLapseTasksPostTheirModulesCodes)
{
    const std::string a = photo("astronaut.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // A second file with the same bytes makes up the pair for the stack that is meant to succeed.
    fs::copy_file(a, dir_ + "/astronaut2.png");
    const std::string a2 = dir_ + "/astronaut2.png", missing = dir_ + "/missing.png";
    task_set_dispatch(dispatch_task_item, nullptr);
    // The same absent path twice satisfies the two-frame minimum, so the prepare succeeds and the
    // failure comes from the job itself.
    std::vector<const char *> gone = {missing.c_str(), missing.c_str()}, pair = {a.c_str(), a2.c_str()};
    // One time for each frame, matching the count of 2 given to the prepare.
    const int64_t times[2] = {0, 1000};
    TIMELAPSE_SETTINGS tl;
    memset(&tl, 0, sizeof tl);
    struct Case {
        const char *what;
        int kind;
        std::string item;
        std::function<int(int)> prepare;
        int expect_ok;
        const char *logged; /* a failure's line */
    } cases[] = {
        {"merge of missing frames", TASK_HDR, missing,
         [&](int t) { return jobs_hdr_prepare(t, paths_of(gone), 2, nullptr); }, 0, "hdr: "},
        {"stack of missing frames", TASK_STACK, missing,
         [&](int t) { return jobs_stack_prepare(t, paths_of(gone), 2, nullptr, nullptr, nullptr); }, 0, "stack: "},
        {"stack of two pictures", TASK_STACK, a,
         [&](int t) { return jobs_stack_prepare(t, paths_of(pair), 2, nullptr, nullptr, nullptr); }, 1, nullptr},
        {"time-lapse of missing frames", TASK_TIMELAPSE, dir_ + "/film.mp4",
         [&](int t) {
             // Neither the frames nor the program exist, so the film cannot be made whatever is
             // installed on the machine.
             return jobs_timelapse_prepare(t, paths_of(gone), times, 2, &tl, "/nonexistent/ffmpeg", "libx264");
         },
         0, nullptr},
    };
    for (const Case &k : cases) {
        const int task = task_create(k.kind, k.what);
        ASSERT_GT(task, 0);
        ASSERT_EQ(jobs_batch_open(task, task_cancel_flag(task)), 0);
        ASSERT_EQ(k.prepare(task), 0) << k.what;
        ASSERT_EQ(task_add(task, k.item.c_str(), nullptr), 0);
        ASSERT_EQ(task_start(task), 0);
        // A fresh capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        // Starts at -1, a value no case expects for ok, so a task that posts no result fails the
        // check below.
        int code = -1, ok = -1;
        std::string text;
        ASSERT_TRUE(route(task, [&](JOB_RESULT *r) {
            // Each module has its own code field. The general code has to carry the same value, so
            // a reader who does not know the module still sees the failure.
            code = k.kind == TASK_HDR ? r->hdr_code : k.kind == TASK_STACK ? r->stack_code : r->timelapse_code;
            EXPECT_EQ(r->code, code) << k.what;
            ok = r->ok;
            // The stack's item is one of its source pictures, so the path of the file it wrote can
            // only come from the result.
            text = r->text;
        })) << k.what;
        EXPECT_EQ(ok, k.expect_ok) << k.what << ": code " << code;
        if (!k.expect_ok) {
            // A finished time-lapse is reported as TIMELAPSE_WRITTEN, while the other two modules
            // use 0 for success.
            EXPECT_NE(code, k.kind == TASK_TIMELAPSE ? TIMELAPSE_WRITTEN : 0) << k.what;
        }
        if (k.logged) {
            EXPECT_TRUE(log.contains(k.logged)) << k.what << "\n" << log.text();
        }
        if (k.expect_ok) {
            // The stack's output, read by an outside reader.
            EXPECT_TRUE(fs::exists(text)) << text;
            if (vrel_tool_installed("identify")) {
                EXPECT_EQ(system(("identify '" + text + "' >/dev/null 2>&1").c_str()), 0) << text;
            }
        }
    }
}

TEST_F(Batches, ShutDownStopsARunningExportAndFreesItsSlot)
{
    const std::string a = photo("astronaut.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // The real export could be over before the shut-down begins; the held one cannot start its
    // work until the stop has been asked for.
    saved_.emplace_back(JOB_EXPORT, _jobs_set_body(JOB_EXPORT, held_export));
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    // Only the name is set here and the folder is not created, so the check at the end accepts a
    // missing folder as well as an empty one.
    snprintf(s.folder, sizeof s.folder, "%s/out", dir_.c_str());
    int cancel = 0;
    // These globals outlive the test, so they are reset in case it runs more than once in one
    // process.
    export_started = 0;
    export_code = -1;
    ASSERT_EQ(jobs_export_open(21, &s, &cancel), 0);
    ASSERT_EQ(jobs_export_submit(21, a.c_str(), nullptr, 1, 1, -1, 0), 0);
    const double deadline = al_get_time() + 30;
    // Pumps until a worker has entered the body. Shutting down earlier might drop the job while it
    // is still queued, which is not the case under test.
    while (!export_started && al_get_time() < deadline)
        jobs_pump();
    ASSERT_TRUE(export_started);
    // The shut-down has to raise the cancel cell, which releases held_export(), and wait for the
    // worker, since the code is read right after it.
    jobs_shutdown(queue_);
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(export_code, EXPORT_ECANCEL);
    EXPECT_FALSE(fs::exists(s.folder) && !fs::is_empty(s.folder)) << "a stopped export leaves nothing";
    _jobs_forget_shutdown();
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue_, jobs_event_source());
    EXPECT_EQ(jobs_batch_open(21, &cancel), 0) << "the slot was freed";
    jobs_export_close(21);
}

TEST_F(Batches, DownloadAndCorrectionTasksNeedNoBatch)
{
    const std::string a = photo("astronaut.png"), b = photo("coffee.png");
    if (!fs::exists(a))
        VREL_SKIP_UNFETCHED("python3-skimage");
    task_set_dispatch(dispatch_task_item, nullptr);
    // No batch is opened: the item itself is the model's name and tells the job what to fetch.
    const int model = task_create(TASK_MODEL, "nope");
    ASSERT_EQ(task_add(model, "nope", nullptr), 0);
    ASSERT_EQ(task_start(model), 0);
    std::string message;
    ASSERT_TRUE(route(model, [&](JOB_RESULT *r) { message = r->message; }));
    TASK_INFO info;
    ASSERT_EQ(task_info(model, &info), 0);
    EXPECT_EQ(info.state, TASK_FINISHED);
    // A failed item does not change how the task ends: the state is still finished, and the
    // failure shows only in the count.
    EXPECT_EQ(info.failed, 1);
    EXPECT_EQ(message, "no model is called nope");

    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.auto_pending = EDIT_AUTO_EXPOSURE;
    const int correct = task_create(TASK_AUTO, "auto");
    for (const std::string &p : {a, b})
        ASSERT_EQ(task_add(correct, p.c_str(), &edit), 0);
    ASSERT_EQ(task_start(correct), 0);
    int cleared = 0;
    ASSERT_TRUE(route(correct, [&](JOB_RESULT *r) {
        // A fatal assertion leaves only this callback, not the test. The result then adds nothing,
        // and the count of 2 below fails too.
        ASSERT_NE(r->auto_edits, nullptr);
        // Adds 1 only if the job succeeded, the corrected edit has nothing pending and the earlier
        // edit still has its bit, so 2 means both photographs passed on all three points.
        cleared += r->ok && r->auto_edits[1].auto_pending == 0 && r->auto_edits[0].auto_pending == EDIT_AUTO_EXPOSURE;
    }));
    ASSERT_EQ(task_info(correct, &info), 0);
    EXPECT_EQ(info.state, TASK_FINISHED);
    EXPECT_EQ(info.done, 2);
    EXPECT_EQ(info.failed, 0);
    EXPECT_EQ(cleared, 2);
}
