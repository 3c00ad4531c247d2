// The task list on its own: a recording dispatch hook stands in for the job
// submitters and a settable clock for time.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "app/task.h"
#include "log_capture.h"

namespace {

struct Handed {
    int task;
    std::string path;
    int sequence;
    int version;
    bool with_edit;
};

std::vector<Handed> handed;
bool refuse = false;
double now = 0;
std::vector<int> forgotten;

int record(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int version, void *)
{
    if (refuse)
        return 1;
    handed.push_back({task, path, sequence, version, snapshot != nullptr});
    return 0;
}

double test_clock()
{
    return now;
}

class Task : public ::testing::Test {
protected:
    void SetUp() override
    {
        task_init();
        task_set_dispatch(record, nullptr);
        task_set_forget_hook([](int id) { forgotten.push_back(id); });
        task_set_clock(test_clock);
        handed.clear();
        forgotten.clear();
        refuse = false;
        now = 0;
    }
    void TearDown() override { task_shutdown(); }
};

int make(int kind, int items, const char *prefix = "/photos/")
{
    int id = task_create(kind, nullptr);
    for (int i = 0; i < items; i++)
        task_add(id, (prefix + std::to_string(id) + "-" + std::to_string(i) + ".cr3").c_str(), nullptr);
    return id;
}

TASK_INFO info_of(int id)
{
    TASK_INFO info;
    EXPECT_EQ(task_info(id, &info), 0);
    return info;
}

/* Pumps once and brings back every item it handed out; the task ids in order. */
std::vector<int> pump_and_return()
{
    handed.clear();
    task_pump();
    std::vector<int> ids;
    for (const Handed &h : handed) {
        ids.push_back(h.task);
        task_item_done(h.task, 1);
    }
    return ids;
}

} // namespace

TEST_F(Task, ListHoldsSixtyFourAndIdsNeverRepeat)
{
    LogCapture cap;
    int first = task_create(TASK_BACKUP, "");
    EXPECT_STREQ(info_of(first).title, "Back up");
    int work = task_create(99, nullptr);
    EXPECT_STREQ(info_of(work).title, "Work");
    std::string long_title(200, 'x');
    long_title.replace(126, 2, "\xC3\xA9"); // an accented letter across the cut
    int cut = task_create(TASK_EXPORT, long_title.c_str());
    EXPECT_EQ(strlen(info_of(cut).title), 126u);
    for (int i = 3; i < TASK_MAX; i++)
        ASSERT_GT(task_create(TASK_EXPORT, "x"), 0);
    EXPECT_EQ(task_create(TASK_EXPORT, "one too many"), -1);
    EXPECT_TRUE(cap.contains("task: the list is full at 64")) << cap.text();
    EXPECT_EQ(task_count(), 64);

    // Ids go on counting through every way tasks leave the list.
    int last = first + 63;
    task_stop(last);
    EXPECT_EQ(task_forget_finished(), 1);
    int after_forget = task_create(TASK_EXPORT, nullptr);
    EXPECT_EQ(after_forget, last + 1);
    task_init();
    int after_init = task_create(TASK_EXPORT, nullptr);
    EXPECT_EQ(after_init, after_forget + 1);
    task_shutdown();
    EXPECT_EQ(task_create(TASK_EXPORT, nullptr), after_init + 1);
    EXPECT_EQ(task_count(), 1);

    EXPECT_STREQ(task_kind_text(TASK_AUTO), "Auto settings");
    EXPECT_STREQ(task_kind_text(-1), "Work");
    EXPECT_STREQ(task_state_text(TASK_STOPPED), "Stopped");
    EXPECT_STREQ(task_state_text(5), "?");
    EXPECT_EQ(task_kind_ordered(TASK_SHEET), 1);
    EXPECT_EQ(task_kind_ordered(TASK_CACHE), 0);
    EXPECT_EQ(task_kind_ordered(-1), 0);
}

TEST_F(Task, PumpSharesOneCapacityAndGivesOthersTheirOwn)
{
    struct Case {
        const char *name;
        std::function<void()> run;
    } cases[] = {
        {"export and cache prefill alternate under capacity 1",
         [] {
             int e = make(TASK_EXPORT, 3), c = make(TASK_CACHE, 3);
             task_start(e);
             task_start(c);
             std::vector<int> order;
             for (int i = 0; i < 6; i++) {
                 handed.clear();
                 EXPECT_EQ(task_pump(), 1);
                 EXPECT_EQ(task_pump(), 0); // the one slot is taken
                 order.push_back(handed[0].task);
                 task_item_done(handed[0].task, 1);
             }
             EXPECT_EQ(order, (std::vector<int>{e, c, e, c, e, c}));
             EXPECT_EQ(info_of(e).state, TASK_FINISHED);
         }},
        {"a second running export waits for the first to end or pause",
         [] {
             int a = make(TASK_EXPORT, 3), b = make(TASK_EXPORT, 2);
             task_start(a);
             task_start(b);
             EXPECT_EQ(pump_and_return(), (std::vector<int>{a}));
             task_pause(a);
             EXPECT_EQ(pump_and_return(), (std::vector<int>{b}));
             task_resume(a);
             EXPECT_EQ(pump_and_return(), (std::vector<int>{a}));
             EXPECT_EQ(pump_and_return(), (std::vector<int>{a}));
             EXPECT_EQ(info_of(a).state, TASK_FINISHED);
             EXPECT_EQ(pump_and_return(), (std::vector<int>{b}));
             EXPECT_EQ(info_of(b).state, TASK_FINISHED);
         }},
        {"a wider capacity lets one export have several items out",
         [] {
             int a = make(TASK_EXPORT, 3);
             task_set_capacity(2);
             task_start(a);
             EXPECT_EQ(task_pump(), 2);
             EXPECT_EQ(info_of(a).in_flight, 2);
         }},
        {"two back-ups have one item each in flight",
         [] {
             int a = make(TASK_BACKUP, 3), b = make(TASK_BACKUP, 3);
             task_start(a);
             task_start(b);
             EXPECT_EQ(task_pump(), 2);
             EXPECT_EQ(task_pump(), 0);
             EXPECT_EQ(info_of(a).in_flight, 1);
             EXPECT_EQ(info_of(b).in_flight, 1);
         }},
        {"auto settings with capacity 4 has 4 in flight",
         [] {
             task_set_kind_capacity(TASK_AUTO, 4);
             int a = make(TASK_AUTO, 6), q = make(TASK_AUTO, 6);
             task_start(a);
             EXPECT_EQ(task_pump(), 4);
             EXPECT_EQ(info_of(a).in_flight, 4);
             EXPECT_EQ(info_of(q).in_flight, 0); // a queued task hands out nothing
         }},
        {"a kind without a capacity of its own has one in flight",
         [] {
             int w = make(40, 3);
             task_set_kind_capacity(40, 5); // ignored
             task_start(w);
             EXPECT_EQ(task_pump(), 1);
         }},
        {"a refusing hook leaves the item first",
         [] {
             int e = make(TASK_EXPORT, 2);
             task_start(e);
             refuse = true;
             EXPECT_EQ(task_pump(), 0);
             char path[1024];
             ASSERT_EQ(task_queued_at(e, 0, path, sizeof path, nullptr), 0);
             EXPECT_EQ(path, "/photos/" + std::to_string(e) + "-0.cr3");
             EXPECT_EQ(info_of(e).queued, 2);
             EXPECT_EQ(info_of(e).in_flight, 0);
             refuse = false;
             EXPECT_EQ(task_pump(), 1);
             EXPECT_EQ(handed[0].path, path);
             EXPECT_EQ(handed[0].sequence, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        task_init();
        task_set_dispatch(record, nullptr);
        task_set_clock(test_clock);
        handed.clear();
        c.run();
    }
}

TEST_F(Task, MoveKeepsBegunExportsInPlace)
{
    int run = make(TASK_EXPORT, 2), gallery = make(TASK_GALLERY, 1), backup = make(TASK_BACKUP, 1),
        queued = make(TASK_EXPORT, 1);
    task_start(run);
    task_pump();
    ASSERT_EQ(info_of(run).in_flight, 1);

    auto order = [] {
        std::vector<int> ids;
        TASK_INFO info;
        for (int i = 0; task_info_at(i, &info) == 0; i++)
            ids.push_back(info.id);
        return ids;
    };
    struct Case {
        int task, direction, result;
        std::vector<int> after;
    } cases[] = {
        {queued, -1, 0, {run, queued, backup, gallery}},  // swaps with the gallery, the back-up stays
        {queued, -1, -1, {run, queued, backup, gallery}}, // the running export has begun
        {run, 1, -1, {run, queued, backup, gallery}},     // nor may it move itself
        {gallery, 1, -1, {run, queued, backup, gallery}}, // nothing behind it
        {backup, -1, -1, {run, queued, backup, gallery}}, // not an ordered kind
        {queued, 0, -1, {run, queued, backup, gallery}},
        {gallery, -1, 0, {run, gallery, backup, queued}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(task_move(c.task, c.direction), c.result) << c.task << " " << c.direction;
        EXPECT_EQ(order(), c.after) << c.task << " " << c.direction;
    }
    task_stop(queued);
    EXPECT_EQ(task_move(queued, -1), -1); // ended
}

TEST_F(Task, EstimateFromTimedItems)
{
    int id = make(TASK_BACKUP, 4);
    EXPECT_EQ(info_of(id).remaining, -1);
    task_start(id);
    task_pump();
    now = 10;
    task_item_done(id, 1);
    task_pump();
    now = 30;
    task_item_done(id, 0);
    EXPECT_EQ(info_of(id).remaining, 30); // 15 s each, 2 left, nothing out
    task_pump();
    *task_progress_slot(id) = 500;
    now = 36;
    TASK_INFO info = info_of(id);
    EXPECT_DOUBLE_EQ(info.remaining, 24);
    EXPECT_DOUBLE_EQ(info.elapsed, 6);
    EXPECT_EQ(info.progress, 500);
    EXPECT_EQ(info.failed, 1);
    EXPECT_EQ(info.current_item, "/photos/" + std::to_string(id) + "-2.cr3");
    now = 100; // running late: never below 0
    EXPECT_EQ(info_of(id).remaining, 0);
    task_pause(id);
    EXPECT_DOUBLE_EQ(info_of(id).remaining, 30);
    task_item_done(id, 1);
    info = info_of(id);
    EXPECT_EQ(info.elapsed, -1);
    EXPECT_EQ(info.progress, -1);
    EXPECT_STREQ(info.current_item, "");
}

TEST_F(Task, HoldersOfFilesAndFolders)
{
    int exp = task_create(TASK_EXPORT, nullptr);
    task_add(exp, "/photos/a.cr3", nullptr);
    task_add(exp, "/photos2/b.cr3", nullptr);
    int hdr = task_create(TASK_HDR, nullptr);
    task_add(hdr, "/merge/in.cr3", nullptr); // not a photograph item kind
    task_hold(hdr, "/merge/out.tif", 0);
    task_hold(hdr, "/shots", 1);
    int cache = task_create(TASK_CACHE, nullptr);
    task_add(cache, "/cache/d.cr3", nullptr);
    int model = task_create(TASK_MODEL, nullptr);
    task_add(model, "/models/e.onnx", nullptr);

    const unsigned all = ~0u;
    struct Case {
        const char *path;
        unsigned kinds;
        int holder;
    } files[] = {
        {"/photos/a.cr3", all, exp},
        {"/photos/a.cr3", all & ~(1u << TASK_EXPORT), 0},
        {"/merge/in.cr3", all, 0},
        {"/merge/out.tif", 1u << TASK_HDR, hdr},
        {"/shots", all, 0}, // folder holds never answer for a file
        {"/cache/d.cr3", all, cache},
    };
    for (const Case &c : files)
        EXPECT_EQ(task_holder(c.path, c.kinds, nullptr), c.holder) << c.path;

    struct Under {
        const char *folder;
        int holder;
    } folders[] = {
        {"/photos/", exp}, {"/photos", exp}, {"/photos2", exp}, {"/photo", 0},
        {"/shots/day1", 0}, {"/", 0},        {"/shots", hdr},   {"/shots//", hdr},
        {"/merge", hdr},   {"/cache", 0},   {"/models", 0},     {"", 0},
    };
    for (const Under &c : folders)
        EXPECT_EQ(task_holder_under(c.folder, nullptr), c.holder) << c.folder;

    int only = task_create(TASK_BACKUP, nullptr);
    task_add(only, "/photos", nullptr);
    task_add(only, "/photos2/a.cr3", nullptr);
    task_remove_queued(exp, 0);
    TASK_INFO info;
    EXPECT_EQ(task_holder_under("/photos/", &info), only);
    EXPECT_EQ(info.kind, TASK_BACKUP);

    char a[] = "/photos/x.cr3", b[] = "/photos2/b.cr3", c[] = "/merge/out.tif";
    char *paths[] = {a, nullptr, b, c};
    size_t held = 0;
    EXPECT_EQ(task_holder_of(paths, 4, all, &info, &held), exp);
    EXPECT_EQ(held, 2u);
    EXPECT_EQ(task_holder_of(paths, 4, 1u << TASK_HDR, nullptr, &held), hdr);
    EXPECT_EQ(held, 1u);

    task_stop(exp);
    EXPECT_EQ(task_holder("/photos2/b.cr3", all, nullptr), 0); // stopped, nothing out
    EXPECT_EQ(task_hold(hdr, "", 0), -1);
}

TEST_F(Task, ItemsComeBackAndTasksEnd)
{
    LogCapture cap;
    EDIT_PARAMS edit = {};
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", "soft-v2");
    int id = task_create(TASK_EXPORT, "Prints");
    EXPECT_EQ(task_add_version(id, "/photos/a.cr3", &edit, -4), 0);
    EXPECT_EQ(task_add_version(id, "/photos/b.cr3", nullptr, 3), 0);
    EXPECT_EQ(task_add(id, "", nullptr), -1);
    EXPECT_EQ(task_add(id, std::string(1100, 'a').c_str(), nullptr), -1); // would be cut
    EXPECT_EQ(task_add(12345, "/photos/c.cr3", nullptr), -1);
    int version = -1;
    char path[8];
    EXPECT_EQ(task_queued_at(id, 1, path, sizeof path, &version), 0);
    EXPECT_STREQ(path, "/photos");
    EXPECT_EQ(version, 3);
    EXPECT_EQ(task_queued_at(id, 2, nullptr, 0, nullptr), -1);
    EDIT_PARAMS got;
    EXPECT_EQ(task_queued_edit(id, 0, &got), 1);
    EXPECT_STREQ(got.denoise_model, "soft-v2");
    EXPECT_EQ(task_queued_edit(id, 1, &got), 0);
    EXPECT_EQ(task_queued_edit_set(id, 1, &edit), 0);
    EXPECT_EQ(task_queued_edit(id, 1, &got), 1);
    EXPECT_EQ(task_queued_edit(id, 5, &got), -1);

    task_start(id);
    task_pump();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].version, 0);
    EXPECT_TRUE(handed[0].with_edit);
    EXPECT_STREQ(info_of(id).current_label, "soft-v2");
    EXPECT_EQ(task_stop(id), 0);
    EXPECT_TRUE(cap.contains("task " + std::to_string(id) + " stopped after 0 of 2")) << cap.text();
    EXPECT_EQ(*task_cancel_flag(id), 1);
    EXPECT_EQ(info_of(id).queued, 0);
    EXPECT_EQ(task_forget_finished(), 0); // one item still out
    task_item_done(id, 1);
    EXPECT_EQ(info_of(id).state, TASK_STOPPED);
    EXPECT_EQ(task_stop(id), -1);
    EXPECT_EQ(task_start(id), -1);

    // Removing the last queued item ends a task: stopped when nothing was done.
    int lone = make(TASK_BACKUP, 1), some = make(TASK_BACKUP, 2), scan = make(TASK_IMPORT, 1);
    task_start(lone);
    task_start(some);
    task_start(scan);
    EXPECT_EQ(task_remove_queued(lone, 0), 0);
    EXPECT_EQ(info_of(lone).state, TASK_STOPPED);
    EXPECT_EQ(info_of(lone).added, 0);
    handed.clear();
    task_pump();
    task_item_done(some, 1);
    EXPECT_EQ(task_remove_queued(some, 0), 0);
    EXPECT_EQ(info_of(some).state, TASK_FINISHED);
    task_item_dropped(scan);
    EXPECT_EQ(info_of(scan).state, TASK_FINISHED);
    EXPECT_EQ(info_of(scan).added, 0);

    EXPECT_EQ(task_active(), 0);
    EXPECT_EQ(task_forget_finished(), 4);
    EXPECT_EQ(forgotten, (std::vector<int>{id, lone, some, scan}));
    EXPECT_EQ(task_count(), 0);

    // Shut down forgets every task, running or not, and removes the hooks.
    int left = make(TASK_EXPORT, 2);
    task_start(left);
    int *cancel = task_cancel_flag(left);
    EXPECT_EQ(*cancel, 0);
    EXPECT_EQ(task_pause_all(), 1);
    EXPECT_EQ(task_resume_all(), 1);
    forgotten.clear();
    task_shutdown();
    EXPECT_EQ(forgotten, std::vector<int>{left});
    EXPECT_EQ(task_cancel_flag(left), nullptr);
    int again = make(TASK_EXPORT, 1);
    task_start(again);
    EXPECT_EQ(task_pump(), 0); // no dispatch hook any more
}
