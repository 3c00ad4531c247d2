// The job-result router: booking against tasks, and the order of the chain,
// with recording takers in place of the windows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "log_capture.h"
#include "ui/ui_browser.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_route.h"
#include "ui/ui_tasks_private.h"
#include "shell_env.h"

namespace {

// Sends made-up job results through handle_job_event and checks two things: how each is booked on
// its task, and which takers see it in which order. The takers in RECORDING replace the windows;
// each appends its name to calls, and the tests compare that list with the expected chain. The
// tasks are real, but their items go to take_item, which starts no work, so a result arrives only
// when a test routes it. Two tests put a real dispatcher in its place. The takers, the dispatcher
// and task_app are process-wide, so the fixture sets them up and takes them back around each test.
std::vector<std::string> calls;
int take_at = -1;        // the develop taker's answer when the kind matches
int probe_task = 0;      // a task whose export batch the first taker looks at
bool batch_was_closed = false;

void note(const char *what) { calls.push_back(what); }

void rec_scanned(APP_STATE *, JOB_RESULT *) { note("import_scanned"); }
void rec_refresh(APP_STATE *) { note("tasks_refresh"); }
// Answers 1, which ends the chain, only for the kind in take_at; the -1 set by the fixture matches
// no kind routed here. When probe_task is set it also tests whether the router has already closed
// that task's batch.
int rec_develop(APP_STATE *, JOB_RESULT *r)
{
    note("develop");
    if (probe_task > 0) {
        // A batch that opens again was closed before this taker saw the result.
        int cancel = 0;
        batch_was_closed = jobs_batch_open(probe_task, &cancel) == 0;
        // Closes the batch that the probe itself has just opened.
        jobs_export_close(probe_task);
    }
    return r && r->kind == take_at;
}
void rec_synced(APP_STATE *) { note("develop_synced"); }
int rec_auto(APP_STATE *, JOB_RESULT *) { note("browser_auto"); return 0; }
void rec_sheet(APP_STATE *, JOB_RESULT *) { note("sheet"); }
void rec_gallery(APP_STATE *, JOB_RESULT *) { note("gallery"); }
void rec_profiles(APP_STATE *, JOB_RESULT *) { note("profiles"); }
int rec_timelapse(APP_STATE *, JOB_RESULT *) { note("timelapse"); return 1; }
void rec_clear(void) { note("clear_mask_requests"); }
void rec_sync_models(APP_STATE *) { note("sync_models"); }
int rec_models(APP_STATE *, JOB_RESULT *) { note("models"); return 0; }
void rec_masks(APP_STATE *, const char *) { note("masks_ready"); }
int rec_window(APP_STATE *, JOB_RESULT *) { note("window"); return 0; }
int rec_import(APP_STATE *, JOB_RESULT *) { note("import"); return 0; }
int rec_compare(APP_STATE *, JOB_RESULT *) { note("compare"); return 0; }
int rec_export(APP_STATE *, const ALLEGRO_EVENT *) { note("export"); return 0; }
// The last in the chain, so it must take whatever gets this far: it moves the result out of the
// event and frees it, as no later taker could.
int rec_browser(APP_STATE *, const ALLEGRO_EVENT *event)
{
    note("browser");
    JOB_RESULT *r = jobs_take_result(event);
    jobs_result_free(&r);
    return 1;
}

// The entries follow the field order of ROUTE_TAKERS, which is not the order of the calls:
// masks_ready stands before the windows here but runs after them. The four window fields share one
// recorder, so a result that passes them all notes "window" four times.
const ROUTE_TAKERS RECORDING = {
    rec_scanned, rec_refresh, rec_develop, rec_synced, rec_auto, rec_sheet, rec_gallery, rec_profiles,
    rec_timelapse, rec_clear, rec_sync_models, rec_models, rec_masks,
    {rec_window, rec_window, rec_window, rec_window}, rec_import, rec_compare, rec_export, rec_browser,
};

// Accepts every item by returning 0 and starts nothing, so an item handed out stays in flight
// until a test routes a result for it.
int take_item(int, const char *, const EDIT_PARAMS *, int, int, void *) { return 0; }

class Router : public UiEnv {
protected:
    void SetUp() override
    {
        UiEnv::SetUp();
        calls.clear();
        take_at = -1;
        probe_task = 0;
        batch_was_closed = false;
        route_set_takers(&RECORDING);
        task_init();
        task_set_dispatch(take_item, nullptr);
        task_app = state;
    }
    void TearDown() override
    {
        // The program's own takers come back first, and task_app is cleared before the base class
        // frees the state it points to.
        route_set_takers(nullptr);
        task_shutdown();
        task_app = nullptr;
        UiEnv::TearDown();
    }
    // A started task with `items` items, `out` of them handed out.
    int task_with(int kind, int items, int out)
    {
        const int task = task_create(kind, "t");
        for (int i = 0; i < items; i++)
            task_add(task, ("/photos/" + std::to_string(i) + ".raw").c_str(), nullptr);
        // The capacity limits how many items the pump hands out: with 3 items and a capacity of 1,
        // one is in flight and two wait.
        task_set_kind_capacity(kind, out);
        task_start(task);
        task_pump();
        return task;
    }
    // The result lives on the heap, zeroed, because whoever takes it frees it. It is handed over
    // with the event and not touched again here.
    void route(int kind, int task, int ok = 1)
    {
        JOB_RESULT *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = kind;
        r->task = task;
        r->ok = ok;
        ALLEGRO_EVENT event{};
        event.type = JOB_RESULT_EVENT_TYPE;
        event.user.data1 = (intptr_t)r;
        handle_job_event(state, &event);
    }
    TASK_INFO info(int task)
    {
        TASK_INFO i{};
        task_info(task, &i);
        return i;
    }
};

// Three ways of booking. A culling result for a move task leaves its counts alone, so the item is
// still in flight. A scan takes itself out of the import's total, which drops from 3 to 2 with
// nothing done. Any ordinary result finishes its item, and a failed one counts both as done and as
// failed.
TEST_F(Router, BooksEachKindAsItsTaskExpects)
{
    const int cull = task_with(TASK_MOVE, 3, 1);
    route(JOB_CULL, cull);
    EXPECT_EQ(info(cull).done, 0) << "a culling result is not the task's item";
    EXPECT_EQ(info(cull).in_flight, 1);

    const int import = task_with(TASK_IMPORT, 3, 1);
    // The culling result above has already filled the list; without this, the first entry would
    // not belong to the scan.
    calls.clear();
    route(JOB_IMPORT_SCAN, import);
    EXPECT_EQ(info(import).added, 2) << "a scan is withdrawn from the count";
    EXPECT_EQ(info(import).done, 0);
    EXPECT_EQ(calls[0], "import_scanned");

    const int other = task_with(TASK_BACKUP, 2, 1);
    route(JOB_ARCHIVE, other, 0);
    EXPECT_EQ(info(other).done, 1);
    EXPECT_EQ(info(other).failed, 1);
}

// A time-lapse the user stopped shows as stopped, not failed; one that
// could not be written is a failure.
TEST_F(Router, AStoppedTimelapseIsNoFailure)
{
    // A stopped run gives its item back without counting it, so the bar reads "0 of 1". A failed
    // one counts as done and failed, and its task still ends as finished; only the bar tells of
    // the failure.
    const struct {
        int code;
        bool stop;
        int done, failed, state;
        const char *bar;
    } cases[] = {
        {TIMELAPSE_STOPPED, true, 0, 0, TASK_STOPPED, "0 of 1"},
        {TIMELAPSE_FFMPEG, false, 1, 1, TASK_FINISHED, "1 of 1, 1 failed"},
        {TIMELAPSE_WRITTEN, false, 1, 0, TASK_FINISHED, "1 of 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const int task = task_with(TASK_TIMELAPSE, 1, 1);
        ASSERT_EQ(info(task).in_flight, 1);
        // Stopped while the item is still in flight, so the result below arrives at a task that is
        // already stopping.
        if (c.stop)
            task_stop(task);
        // Built by hand, since route fills in neither of the two code fields that this result
        // needs.
        JOB_RESULT *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
        r->kind = JOB_TIMELAPSE;
        r->task = task;
        r->timelapse_code = r->code = c.code;
        r->ok = c.code == TIMELAPSE_WRITTEN;
        ALLEGRO_EVENT event{};
        event.type = JOB_RESULT_EVENT_TYPE;
        event.user.data1 = (intptr_t)r;
        handle_job_event(state, &event);
        const TASK_INFO i = info(task);
        EXPECT_EQ(i.done, c.done);
        EXPECT_EQ(i.failed, c.failed);
        EXPECT_EQ(i.in_flight, 0);
        EXPECT_EQ(i.state, c.state);
        UI_TASKS_ROW_LOOK look;
        ui_tasks_row_look(&i, &look);
        EXPECT_STREQ(look.bar, c.bar);
        EXPECT_STREQ(look.state, c.stop ? "Stopped" : "Finished");
    }
}

// The task has a single item, so the one routed result is also the last. Setting probe_task makes
// rec_develop try to open the batch a second time, which works only if the router closed it before
// asking the takers.
TEST_F(Router, TheLastExportResultClosesItsBatchBeforeAnyTaker)
{
    ASSERT_EQ(jobs_init(1, 1), 0);
    const int task = task_with(TASK_EXPORT, 1, 1);
    int cancel = 0;
    ASSERT_EQ(jobs_batch_open(task, &cancel), 0);
    probe_task = task;
    route(JOB_EXPORT, task);
    EXPECT_EQ(info(task).state, TASK_FINISHED);
    EXPECT_TRUE(batch_was_closed);
    jobs_shutdown(nullptr);
}

// Every result here first passes tasks_refresh, develop and browser_auto. Sheets, galleries,
// profiles and time-lapses then stop at their own taker. A mask goes on past the models and all
// four windows and ends at masks_ready, so it never reaches the import window or the browser.
TEST_F(Router, ChainOrderAndWhereItStops)
{
    struct Case {
        int kind;
        int ok;
        std::vector<std::string> want;
    } cases[] = {
        // Nobody takes an unknown kind: it reaches the browser, which frees it.
        {99, 1, {"tasks_refresh", "develop", "browser_auto", "models", "window", "window", "window", "window",
                 "import", "compare", "export", "browser"}},
        // A model download that succeeded clears the mask requests before the models window.
        {JOB_MODEL, 1, {"tasks_refresh", "develop", "browser_auto", "clear_mask_requests", "sync_models", "models",
                        "window", "window", "window", "window", "import", "compare", "export", "browser"}},
        {JOB_MODEL, 0, {"tasks_refresh", "develop", "browser_auto", "sync_models", "models", "window", "window",
                        "window", "window", "import", "compare", "export", "browser"}},
        {JOB_SHEET, 1, {"tasks_refresh", "develop", "browser_auto", "sheet"}},
        {JOB_GALLERY, 1, {"tasks_refresh", "develop", "browser_auto", "gallery"}},
        {JOB_PROFILES, 1, {"tasks_refresh", "develop", "browser_auto", "profiles"}},
        {JOB_TIMELAPSE, 1, {"tasks_refresh", "develop", "browser_auto", "timelapse"}},
        {JOB_MASK, 1, {"tasks_refresh", "develop", "browser_auto", "models", "window", "window", "window", "window",
                       "masks_ready"}},
    };
    for (const Case &c : cases) {
        calls.clear();
        route(c.kind, 0, c.ok);
        EXPECT_EQ(calls, c.want) << "kind " << c.kind << " ok " << c.ok;
    }
    // The text comes from the mask result, the last case in the table; a case added after it could
    // replace the status.
    EXPECT_STREQ(state->status, "mask ready");
}

// With take_at set, develop answers 1: the chain ends there, develop_synced follows and a new
// layout is asked for.
TEST_F(Router, ATakenDevelopResultRelaysTheWindowOut)
{
    take_at = JOB_DEVELOP;
    state->relayout = 0;
    route(JOB_DEVELOP, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"tasks_refresh", "develop", "develop_synced"}));
    EXPECT_EQ(state->relayout, 1);
}

TEST_F(Router, TheProgramsOwnChainFreesAnUnknownResult)
{
    route_set_takers(nullptr);
    route(99, 0);
    route(JOB_MASK, 0, 0);
    EXPECT_STREQ(state->status, "no mask for this photograph: ");
}

// Atomic because a worker thread writes them while the test polls. The small edge is stored last,
// so once it is no longer 0 the other edge is there too.
std::atomic<int> cache_edges[2];
void record_cache(JOB *job, JOB_RESULT *result)
{
    cache_edges[0] = job->edge;
    cache_edges[1] = job->small_edge;
    result->ok = 1;
}

TEST_F(Router, PrefillMakesThumbnailsAtTheGridsEdge)
{
    JOB_BODY saved = _jobs_set_body(JOB_CACHE, record_cache);
    _jobs_forget_shutdown();
    ASSERT_EQ(jobs_init(1, 1), 0);
    // Replaces take_item with the real dispatcher, so that the item becomes a cache job and
    // reaches record_cache.
    task_set_dispatch(route_dispatch_task_item, state);
    state->settings.thumb_edge = 320;
    state->settings.preview_edge = 1600;
    cache_edges[0] = cache_edges[1] = 0;
    task_with(TASK_CACHE, 1, 1);
    // Waits for the worker in steps of a millisecond, about three seconds at most, and goes on as
    // soon as the small edge is there.
    for (int i = 0; i < 3000 && !cache_edges[1]; i++)
        al_rest(0.001);
    EXPECT_EQ(cache_edges[1], ui_browser_thumb_edge(state));
    // The thumbnail edge is scaled with the interface and cut to a whole number: at a scale of
    // 1.5, 320 would become 480. The preview edge is passed on unscaled.
    EXPECT_EQ(cache_edges[1], (int)(320 * state->ui_scale));
    EXPECT_EQ(cache_edges[0], 1600);
    // The workers stop before the saved body is put back, so none of them can run a job during the
    // change.
    jobs_shutdown(nullptr);
    _jobs_set_body(JOB_CACHE, saved);
}

TEST_F(Router, DispatchBooksWhatNoJobCanTake)
{
    task_set_dispatch(dispatch_task_item, nullptr);
    struct Case {
        int kind;
        const char *why;
    } cases[] = {
        {TASK_AUTO, "no settings to start from"}, // automatic settings without a snapshot
        {13, "unknown kind"},                      // once dispatched as an export
    };
    for (const Case &c : cases) {
        // Made anew for each case, so that a reason logged for one kind cannot satisfy the check
        // for the next.
        LogCapture log;
        const int task = task_create(c.kind, "t");
        task_add(task, "/photos/a.raw", nullptr);
        task_add(task, "/photos/b.raw", nullptr);
        task_start(task);
        // Pumped twice, so that the second item gets its turn even if one pump hands out only the
        // first.
        task_pump();
        task_pump();
        EXPECT_EQ(info(task).state, TASK_FINISHED) << c.kind << ": its items fail instead of waiting for ever";
        EXPECT_EQ(info(task).failed, 2) << c.kind;
        EXPECT_EQ(info(task).in_flight, 0) << c.kind;
        EXPECT_TRUE(log.contains(c.why)) << log.text();
    }
}

} // namespace
