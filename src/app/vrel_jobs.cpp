/* The job pools. Counts, the generation and the option flags are atomics:
   submitters on the GUI thread and bodies on the workers touch them at once.
   This module holds no lock of its own; each pool has its own. */
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <initializer_list>

#include "model/model_runtime.h"
#include "orv_log.h"

namespace {

/* Which pool runs a kind. */
enum PoolId { NONE, DEVELOP, FILES, LOUPE, EXPORT, COPY, NETWORK };

// Indexed by job kind, so a new kind needs its entry here as well as in the bodies table. An entry
// left off the end would be zero, which is NONE, and jobs_pool_of would then give no pool and the
// submission be refused. Kind 9, for instance, reads COPY and so runs on file_pool.
const PoolId KIND_POOL[JOB_KIND_COUNT] = {
    NONE,    DEVELOP, FILES,  EXPORT,  EXPORT,  DEVELOP, LOUPE,  LOUPE,
    EXPORT,  COPY,    LOUPE,  NETWORK, COPY,    NETWORK, DEVELOP, EXPORT,
    DEVELOP, EXPORT,  DEVELOP, EXPORT, COPY,    EXPORT,  EXPORT, EXPORT,
};

/* Which kinds copy a field of the job into their result; bit k for kind k. */
constexpr uint32_t bits(std::initializer_list<int> kinds)
{
    // Kinds must stay below 32 for the shift to be defined. The list 1, 2, 3, 16 gives 2 + 4 + 8 +
    // 65536 = 65550.
    uint32_t mask = 0;
    for (int k : kinds)
        mask |= 1u << k;
    return mask;
}
// A kind missing here leaves the result's task at 0, whatever task the job carried.
const uint32_t TASK_KINDS = bits({3, 4, 5, 8, 9, 11, 12, 13, 16, 18, 19, 20, 21, 22});
const uint32_t FILE_ID_KINDS = bits({1, 2, 3, 16});
// The inverse of the two masks above: a kind listed here does not get the job's generation in its
// result.
const uint32_t UNGENERATIONED_KINDS = bits({16, 18});

struct Jobs {
    THREAD_POOL *pool = nullptr;       /* develop workers */
    THREAD_POOL *io_pool = nullptr;    /* file workers */
    THREAD_POOL *loupe_pool = nullptr; /* two loupe workers */
    THREAD_POOL *export_pool = nullptr;
    THREAD_POOL *file_pool = nullptr; /* the copy worker */
    THREAD_POOL *net_pool = nullptr;
    // Starts at 1, so the 0 of a freshly zeroed job is not taken for the current generation before
    // the number wraps.
    std::atomic<uint32_t> generation{1};
    // Raised once in submit_to and lowered once by count_finished, on whichever path the job ends.
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> pending_kind[JOB_KIND_COUNT] = {};
    std::atomic<int32_t> posting{0}; /* results counted down, not yet posted */
    std::atomic<int> thumbs_developed{0};
    std::atomic<int> demosaic_view{1};
    std::atomic<int> demosaic_export{2};
    std::atomic<uint64_t> thumb_count[2] = {};  /* plain, developed */
    std::atomic<uint64_t> thumb_micros[2] = {};
    // jobs_init does not clear this. A restart after jobs_shutdown has to go through
    // _jobs_forget_shutdown first, or each new job is released unrun.
    std::atomic<int> shutting_down{0};
    // Initialised only while source_ready is true; jobs_event_source hides it otherwise.
    ALLEGRO_EVENT_SOURCE job_source;
    bool source_ready = false;
    /* Set only while no job runs; a submission orders it before the worker's read. */
    JOB_BODY bodies[JOB_KIND_COUNT] = {
        nullptr,         run_thumb,       run_index,   run_export,          /* kinds 0 to 3 */
        run_gallery,     run_cache,       run_develop, run_develop_full,    /* 4 */
        run_hdr,         run_archive,     run_render,  run_profiles,        /* 8 */
        run_import,      run_model,       run_mask,    run_denoise_preview, /* 12 */
        run_cull,        run_hdr_preview, run_auto,    run_sheet,           /* 16 */
        run_import_scan, run_timelapse,   run_stack,   run_stack_analyse,   /* 20 */
    };
};
Jobs jobs;

bool is_kind(int kind)
{
    return kind >= 1 && kind < JOB_KIND_COUNT;
}

// The range test must match the one in submit_to, or a kind's own count would drift away from the
// total. A number outside the table is counted in the total alone.
void count_finished(int kind)
{
    jobs.pending.fetch_sub(1, std::memory_order_acq_rel);
    if (kind >= 0 && kind < JOB_KIND_COUNT)
        jobs.pending_kind[kind].fetch_sub(1, std::memory_order_acq_rel);
}

/* Waits for a pool to run or release everything it holds, then ends it. */
void stop_pool(THREAD_POOL **pool)
{
    if (!*pool)
        return;
    // Jobs still queued pass through job_worker during this wait. With shutting_down set it frees
    // them without running a body, so the wait lasts about as long as the bodies already started.
    wait_for_threaded_pool(*pool);
    destroy_threaded_pool(pool, 100);
}

// The shift relies on job_worker having checked the kind first. Kind 1 gets its file id and
// generation but no task; kind 16 gets its task and file id but no generation; kind 18 gets its
// task alone.
void fill_common(const JOB *job, JOB_RESULT *result)
{
    uint32_t bit = 1u << job->kind;
    result->kind = job->kind;
    if (bit & TASK_KINDS)
        result->task = job->task;
    if (bit & FILE_ID_KINDS)
        result->file_id = job->file_id;
    if (!(bit & UNGENERATIONED_KINDS))
        result->generation = job->generation;
}

/* A kind whose work is not part of this build still answers, so a task
   counts its item and a window stops waiting. */
void run_missing(JOB *job, JOB_RESULT *result)
{
    orv_log(LOG_ERR, "jobs: kind %d cannot be run by this build", job->kind);
    result->ok = 0;
    snprintf(result->message, sizeof result->message, "%s", "not available in this build");
}

// Ownership of the result travels in data1 as a plain integer and jobs_take_result turns it back.
// The event has no destructor, so Allegro does not free the result: the receiver or the shutdown
// drain must.
void post(JOB_RESULT *result)
{
    ALLEGRO_EVENT event = {};
    event.user.type = JOB_RESULT_EVENT_TYPE;
    event.user.data1 = (intptr_t)result;
    // No queue listening means nobody would ever free it.
    if (!al_emit_user_event(&jobs.job_source, &event, nullptr))
        jobs_result_free(&result);
}

// Runs on a pool thread and owns the job: each way out lowers the counts once and frees the job
// once.
void *job_worker(void *argument)
{
    JOB *job = static_cast<JOB *>(argument);
    int kind = job->kind;
    // Tested once, before the body starts. A thumbnail submitted in generation 7 is dropped if the
    // number is 8 by now, while one already running is not stopped by this test.
    bool stale = (kind == JOB_THUMB || kind == JOB_INDEX) &&
                 job->generation != jobs.generation.load(std::memory_order_acquire);
    // A job dropped here posts no result; the falling counts are the only sign that it has gone.
    if (jobs.shutting_down.load(std::memory_order_acquire) || stale) {
        count_finished(kind);
        jobs_job_free(&job);
        return nullptr;
    }
    // jobs_pool_of refuses such kinds, but submit_to takes whatever pool it is given, and the kind
    // is about to index the bodies table.
    if (!is_kind(kind)) {
        orv_log(LOG_ERR, "jobs: unknown kind %d", kind);
        count_finished(kind);
        jobs_job_free(&job);
        return nullptr;
    }
    JOB_RESULT *result;
    ORV_CALLOC(result, 1, JOB_RESULT);
    if (result) {
        fill_common(job, result);
        JOB_BODY body = jobs.bodies[kind];
        (body ? body : run_missing)(job, result);
    }
    // Counted down before posting: a receiver may see the count at 0 while
    // the result is still on its way through the queue.
    jobs.posting.fetch_add(1, std::memory_order_acq_rel);
    count_finished(kind);
    // Read after the body, which may set it, and before the job is freed. Freeing the result also
    // nulls the pointer, and that is what makes the test below skip posting.
    if (result && job->silent)
        jobs_result_free(&result);
    // The job is gone before the receiver can see the result, so a body must not leave pointers
    // into the job in its result.
    jobs_job_free(&job);
    if (result)
        post(result);
    jobs.posting.fetch_sub(1, std::memory_order_acq_rel);
    return nullptr;
}

// Null entries are harmless, so a list that was only partly filled can be released with its full
// count. Clearing both fields makes a second call do nothing.
void free_paths(char ***paths, uint64_t *count)
{
    if (*paths) {
        for (uint64_t i = 0; i < *count; i++)
            free((*paths)[i]);
        free(*paths);
    }
    *paths = nullptr;
    *count = 0;
}

} // namespace

extern "C" int jobs_init(int develop_workers, int file_workers)
{
    // The develop pool is the first one made, so its pointer doubles as the mark that the module
    // is started.
    if (jobs.pool) {
        orv_log(LOG_ERR, "jobs: already started");
        return -1;
    }
    int develop = develop_workers > 0 ? develop_workers : 1;
    int files = file_workers > 0 ? file_workers : 1;
    struct Made {
        THREAD_POOL **slot;
        int workers;
        const char *failure; /* takes the worker count, or ignores it */
    } made[] = {
        {&jobs.pool, develop, "jobs: cannot create a pool of %d workers"},
        {&jobs.io_pool, files, "jobs: cannot create a pool of %d file workers"},
        {&jobs.loupe_pool, 2, "jobs: cannot create the loupe's workers"},
        {&jobs.export_pool, 1, "jobs: cannot create the export worker"},
        {&jobs.file_pool, 1, "jobs: cannot create the file and network workers"},
        {&jobs.net_pool, 1, "jobs: cannot create the file and network workers"},
    };
    for (size_t i = 0; i < sizeof made / sizeof made[0]; i++) {
        *made[i].slot = new_thread_pool((uint64_t)made[i].workers, 0);
        if (*made[i].slot)
            continue;
        // The worker count is passed for each message; a format that does not use it simply
        // ignores the extra argument.
        orv_log(LOG_ERR, made[i].failure, made[i].workers);
        // Undoes the pools made before the failing one, newest first: a failure at index 2
        // destroys 1 and then 0.
        while (i-- > 0)
            destroy_threaded_pool(made[i].slot, 100);
        return -1;
    }
    // Done last, so a failed start has no event source to take down.
    al_init_user_event_source(&jobs.job_source);
    jobs.source_ready = true;
    orv_log(LOG_NOTICE, "jobs: %d worker(s), %d file worker(s), 1 export worker, 1 copy worker, 1 network worker",
            develop, files);
    return 0;
}

// Null stands both for a number that is not a kind and for a pool that is not running; submit_to
// turns either into a refusal.
extern "C" THREAD_POOL *jobs_pool_of(int kind)
{
    if (!is_kind(kind))
        return nullptr;
    switch (KIND_POOL[kind]) {
    case DEVELOP:
        return jobs.pool;
    case FILES:
        return jobs.io_pool;
    case LOUPE:
        // Develops fall back on the develop workers; a render needs the loupe's own.
        if (!jobs.loupe_pool && kind != JOB_RENDER)
            return jobs.pool;
        return jobs.loupe_pool;
    case EXPORT:
        return jobs.export_pool;
    case COPY:
        return jobs.file_pool;
    case NETWORK:
        return jobs.net_pool;
    default:
        return nullptr;
    }
}

// After 0 the job belongs to the worker and may already be freed, so the caller must not touch it.
// After -1 it is still the caller's to free.
extern "C" int submit_to(THREAD_POOL *pool, JOB *job)
{
    if (!pool || !job)
        return -1;
    int kind = job->kind;
    // Overwrites whatever the submitter left in the field, so the stale test compares against the
    // moment of submission.
    job->generation = jobs.generation.load(std::memory_order_acquire);
    // Counted before the hand-over: a quick worker could otherwise finish first and take the count
    // below zero.
    jobs.pending.fetch_add(1, std::memory_order_acq_rel);
    if (kind >= 0 && kind < JOB_KIND_COUNT)
        jobs.pending_kind[kind].fetch_add(1, std::memory_order_acq_rel);
    if (!add_threaded_process(pool, job_worker, job, NORMAL_PROC)) {
        count_finished(kind);
        return -1;
    }
    return 0;
}

extern "C" JOB *jobs_job_new(int kind, const char *path)
{
    JOB *job;
    ORV_CALLOC(job, 1, JOB);
    if (!job)
        return nullptr;
    job->kind = kind;
    snprintf(job->path, sizeof job->path, "%.1023s", path ? path : "");
    return job;
}

// Consumes the job whether or not it is accepted, so submitters need no clean-up of their own on
// failure.
extern "C" int jobs_submit_own(JOB *job)
{
    if (!job)
        return -1;
    if (submit_to(jobs_pool_of(job->kind), job) == 0)
        return 0;
    jobs_job_free(&job);
    return -1;
}

// Frees only what the job owns. The catalog, the task's cells, the render inputs and the lent
// sheet heading are borrowed and stay untouched.
extern "C" void jobs_job_free(JOB **job)
{
    if (!job || !*job)
        return;
    free_paths(&(*job)->sheet_frames, &(*job)->sheet_frame_count);
    free_paths(&(*job)->frames, &(*job)->frame_count);
    free((*job)->tl_captured);
    free(*job);
    *job = nullptr;
}

extern "C" void jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue)
{
    // Must come before the waits below, or the pools would work through their whole queues instead
    // of releasing them.
    jobs.shutting_down.store(1, std::memory_order_release);
    model_runtime_stop_all();
    // Every open batch's task is asked to stop, so its running job ends.
    jobs_batches_cancel();
    stop_pool(&jobs.export_pool);
    stop_pool(&jobs.file_pool);
    stop_pool(&jobs.net_pool);
    // The export worker has stopped: nothing else touches the kept frames.
    jobs_hdr_release();
    // Sheet and stack jobs use a heading and calibration lists lent by their batch, so the batches
    // may go only once the export worker has ended.
    jobs_batches_release();
    if (jobs.pool || jobs.io_pool) {
        jobs_new_generation();
        stop_pool(&jobs.pool);
        stop_pool(&jobs.io_pool);
    }
    stop_pool(&jobs.loupe_pool);
    // Drained after the pools have ended, when no worker can post any more, and before the source
    // is destroyed, because that discards its queued events and would lose the results they point
    // to. Events of other kinds are thrown away too.
    if (queue) {
        ALLEGRO_EVENT event;
        while (al_get_next_event(queue, &event)) {
            if (event.type == JOB_RESULT_EVENT_TYPE) {
                JOB_RESULT *result = (JOB_RESULT *)event.user.data1;
                jobs_result_free(&result);
            } else if (ALLEGRO_EVENT_TYPE_IS_USER(event.type)) {
                al_unref_user_event(&event.user);
            }
        }
    }
    if (jobs.source_ready) {
        al_destroy_user_event_source(&jobs.job_source);
        jobs.source_ready = false;
    }
}

extern "C" void jobs_pump(void)
{
    THREAD_POOL *pools[] = {jobs.pool, jobs.io_pool, jobs.export_pool, jobs.file_pool, jobs.net_pool};
    for (THREAD_POOL *p : pools)
        if (p)
            refresh_thread_pool(p);
}

extern "C" ALLEGRO_EVENT_SOURCE *jobs_event_source(void)
{
    return jobs.source_ready ? &jobs.job_source : nullptr;
}

// Nothing marks the event as taken: asking twice gives the same pointer, which must still be freed
// only once.
extern "C" JOB_RESULT *jobs_take_result(const ALLEGRO_EVENT *event)
{
    if (!event || event->type != JOB_RESULT_EVENT_TYPE)
        return nullptr;
    return (JOB_RESULT *)event->user.data1;
}

// The plain arrays are released with free, so bodies must allocate them with the malloc family.
extern "C" void jobs_result_free(JOB_RESULT **result)
{
    if (!result || !*result)
        return;
    JOB_RESULT *r = *result;
    if (r->bitmap)
        al_destroy_bitmap(r->bitmap);
    raw_image_free(&r->picture);
    pipe_image_free(&r->image);
    pipe_image_free(&r->second_image);
    free(r->ghost_map);
    free(r->archive_items);
    free(r->auto_edits);
    free(r->stack_quality);
    stack_plane_free(&r->stack_plane);
    free_paths(&r->scan_paths, &r->scan_count);
    free(r);
    *result = nullptr;
}

extern "C" uint32_t jobs_generation(void)
{
    return jobs.generation.load(std::memory_order_acquire);
}

extern "C" uint32_t jobs_new_generation(void)
{
    // fetch_add returns the old number, hence the added 1. Both steps are unsigned, so 4294967295
    // is followed by 0.
    uint32_t now = jobs.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    orv_log(LOG_DEBUG, "jobs: generation %u", now);
    return now;
}

extern "C" int jobs_pending(void)
{
    return jobs.pending.load(std::memory_order_acquire);
}

extern "C" int jobs_running(int kind)
{
    if (kind < 0 || kind >= JOB_KIND_COUNT)
        return 0;
    return jobs.pending_kind[kind].load(std::memory_order_acquire);
}

extern "C" int jobs_thumb_time(int developed, double *mean)
{
    int sort = developed ? 1 : 0;
    // The count is read before the time, the reverse of how jobs_thumb_record writes them, so each
    // thumbnail counted has its time in the sum. Four thumbnails taking 50000 microseconds
    // together give a mean of 12.5; with none made the mean is 0.
    uint64_t count = jobs.thumb_count[sort].load(std::memory_order_acquire);
    uint64_t micros = jobs.thumb_micros[sort].load(std::memory_order_acquire);
    if (mean)
        *mean = count ? (double)micros / 1000.0 / (double)count : 0.0;
    return count > INT32_MAX ? INT32_MAX : (int)count;
}

extern "C" void jobs_thumb_record(int developed, uint64_t microseconds)
{
    int sort = developed ? 1 : 0;
    jobs.thumb_micros[sort].fetch_add(microseconds, std::memory_order_acq_rel);
    jobs.thumb_count[sort].fetch_add(1, std::memory_order_acq_rel);
}

extern "C" void jobs_set_thumbs_developed(int developed)
{
    jobs.thumbs_developed.store(developed ? 1 : 0, std::memory_order_release);
}

extern "C" void jobs_set_demosaic(int view, int export_choice)
{
    // Two separate stores: a worker reading between them sees the new view choice with the old
    // export choice.
    jobs.demosaic_view.store(view, std::memory_order_release);
    jobs.demosaic_export.store(export_choice, std::memory_order_release);
}

extern "C" int jobs_thumbs_developed(void)
{
    return jobs.thumbs_developed.load(std::memory_order_acquire);
}

extern "C" int jobs_demosaic_view(void)
{
    return jobs.demosaic_view.load(std::memory_order_acquire);
}

extern "C" int jobs_demosaic_export(void)
{
    return jobs.demosaic_export.load(std::memory_order_acquire);
}

// Returns the previous body so that the caller can put it back. A null body is allowed and makes
// the kind answer through run_missing.
extern "C" JOB_BODY _jobs_set_body(int kind, JOB_BODY body)
{
    if (!is_kind(kind))
        return nullptr;
    JOB_BODY old = jobs.bodies[kind];
    jobs.bodies[kind] = body;
    return old;
}

// Unlike jobs_submit_own, a refused job is left with the caller.
extern "C" int _jobs_submit(JOB *job)
{
    return submit_to(job ? jobs_pool_of(job->kind) : nullptr, job);
}

extern "C" int _jobs_settled(void)
{
    // Read in this order: a zero count seen here orders the result's
    // posting mark before it, so a zero posting count means it is queued.
    if (jobs.pending.load(std::memory_order_acquire) != 0)
        return 0;
    return jobs.posting.load(std::memory_order_acquire) == 0;
}

extern "C" void _jobs_forget_shutdown(void)
{
    // Does nothing while the develop pool exists, so a shutdown in progress cannot be called off
    // before that pool is gone.
    if (!jobs.pool)
        jobs.shutting_down.store(0, std::memory_order_release);
}
