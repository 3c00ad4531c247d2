/* Parallel loops, parallel teams and the worker-thread pool. */
#include "orv_thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "orv_log.h"

namespace {

/* Extra threads orv_parallel_for may still start; -1 until first measured.
   The lock is never held while a callback runs. */
pthread_mutex_t parallel_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t parallel_budget = -1;

/* The team whose work this thread is doing, so a nested run on it goes inline. */
thread_local ORV_PARALLEL_TEAM *parallel_team_current = nullptr;

// Counted in pauses rather than time, for both sides of a team run: a worker looking for the next
// job and the caller looking for the last worker to finish. After that many looks each falls back
// to a condition variable.
const int TEAM_SPINS = 20000;
// Largest team, the calling thread included, so at most 255 threads are started for one.
const uint64_t TEAM_MAX_SIZE = 256;

// Tells the processor that this is a spin loop; on other architectures it compiles to nothing and
// the loop simply runs faster.
inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

/* Slice i of `slices` over [begin, begin + len): the first len % slices take
   one index more. */
void slice_bounds(uint64_t begin, uint64_t len, uint64_t slices, uint64_t i, uint64_t *first,
                  uint64_t *end)
{
    // With 10 indices from 0 in 3 slices, per is 3 and rem is 1, giving [0, 4), [4, 7) and [7,
    // 10). The std::min term shifts each start by the longer slices before it, so neighbours meet
    // without gap or overlap. `slices` must not be 0.
    uint64_t per = len / slices, rem = len % slices;
    *first = begin + i * per + std::min(i, rem);
    *end = *first + per + (i < rem ? 1 : 0);
}

// Stops, joins and frees a team, also one that is only partly started: `workers` is null for a
// team of one, and a worker whose thread was not created has `started` at 0 and is not joined. No
// run may be in progress, because a worker that sees `stop` leaves without lowering `pending`, and
// the run would wait for it forever.
void team_destroy(ORV_PARALLEL_TEAM *team)
{
    pthread_mutex_lock(&team->state_lock);
    // Set under state_lock so that a worker cannot check `stop`, find it clear and then miss the
    // broadcast before it begins to wait.
    __atomic_store_n(&team->stop, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&team->work_cond);
    pthread_mutex_unlock(&team->state_lock);
    if (team->workers) {
        for (uint64_t i = 0; i + 1 < team->size; i++)
            if (team->workers[i].started)
                pthread_join(team->workers[i].thread, nullptr);
    }
    // The locks and conditions go only after the joins, since a worker still takes state_lock on
    // its way out.
    pthread_cond_destroy(&team->work_cond);
    pthread_cond_destroy(&team->done_cond);
    pthread_mutex_destroy(&team->state_lock);
    pthread_mutex_destroy(&team->run_lock);
    free(team->workers);
    free(team);
}

} // namespace

// Answers how many threads besides the caller the range is worth, before any budget is applied.
// Rounding down keeps slices at the grain or above: 1000 indices at grain 300 give q = 3, so 2
// extra threads, while 500 at grain 300 give q = 1 and 0, meaning run it inline. A grain of 0
// counts as 1.
extern "C" uint64_t _orv_parallel_wanted(uint64_t n, uint64_t grain)
{
    uint64_t q = n / (grain ? grain : 1);
    if (q <= 1)
        return 0;
    return std::min<uint64_t>(q - 1, ORV_PARALLEL_MAX_SLICES - 1);
}

// Fills `slices` and returns how many were made, 0 for an empty range. The array needs room for
// ORV_PARALLEL_MAX_SLICES entries, the most that the cap in _orv_parallel_wanted lets through. The
// callback and user of each entry are left null for the caller to set.
extern "C" uint64_t _orv_parallel_plan(uint64_t begin, uint64_t end, uint64_t grain,
                                       uint64_t budget, ORV_PARALLEL_SLICE *slices)
{
    if (begin >= end)
        return 0;
    /* One slice a thread left each call waiting on its slowest thread (one
       woken late, or sharing its processor with another program); smaller
       slices, taken by whoever is free, even that out. */
    const uint64_t most = budget == 0 ? 0 : std::min<uint64_t>(budget, ORV_PARALLEL_MAX_SLICES) * 4 + 3;
    // `most` is one below four slices for each thread, the caller counted: a budget of 1 gives 7,
    // so at most 8 slices. 1000 indices at grain 100 then want 9 extra, are held to 7 and become 8
    // slices of 125, provided the general slice cap is not lower. A budget of 0 leaves one slice.
    uint64_t count = std::min(_orv_parallel_wanted(end - begin, grain), most) + 1;
    for (uint64_t i = 0; i < count; i++) {
        slice_bounds(begin, end - begin, count, i, &slices[i].first, &slices[i].end);
        slices[i].callback = nullptr;
        slices[i].user = nullptr;
    }
    return count;
}

// Has the signature of a pthread start routine, though here it is called directly. The entry's
// callback must be set, as it is not checked.
extern "C" void *orv_parallel_slice(void *slice)
{
    auto *s = static_cast<ORV_PARALLEL_SLICE *>(slice);
    s->callback(s->first, s->end, s->user);
    return nullptr;
}

// Replaces the count of extra threads and returns the previous one, so a caller can put it back
// later. A budget not measured yet is measured first, so the returned value is a real count and
// not -1. A negative argument makes the next use measure again.
extern "C" int64_t _orv_parallel_set_budget(int64_t budget)
{
    pthread_mutex_lock(&parallel_lock);
    if (parallel_budget < 0) {
        long cores = _orv_usable_processors();
        parallel_budget = (cores < 1 ? 1 : cores) - 1;
    }
    int64_t old = parallel_budget;
    parallel_budget = budget < 0 ? -1 : budget;
    pthread_mutex_unlock(&parallel_lock);
    return old;
}

namespace {

/* The slices of one orv_parallel_for call past the caller's first, taken in
   order by whoever is free: the caller as well as the workers. */
struct ParallelRun {
    // Points into the stack frame of orv_parallel_for, as the run itself does, so that call must
    // not return while a worker can still read either.
    ORV_PARALLEL_SLICE *slices;
    uint64_t count;
    std::atomic<uint64_t> next{1};
};

// Claims slices until none are left. fetch_add hands each index to exactly one thread, and relaxed
// order is enough because the slice contents were already made visible by the offer. Returning
// means that all slices are claimed, not that all are finished: another thread may still be inside
// its last one.
void run_slices(ParallelRun *run)
{
    for (uint64_t i; (i = run->next.fetch_add(1, std::memory_order_relaxed)) < run->count;)
        orv_parallel_slice(&run->slices[i]);
}

/* A thread of orv_parallel_for. Started on first need and kept for the
   program's run: a develop makes dozens of calls, and starting threads for
   each cost more than the small stages' work. Between calls it spins a moment
   (calls come back to back), then sleeps on `go`.
   An offer is taken (OFFERED to TAKEN) by the worker or withdrawn (OFFERED to
   WITHDRAWN) by a caller that ran every slice itself, so a worker the system
   has not scheduled yet is never waited for: on a busy machine that wait
   was most of a small image's call. */
enum : uint32_t { IDLE, OFFERED, TAKEN, WITHDRAWN };

// Shared by one worker thread and whichever caller has it at the moment. Once its thread has
// started the object is never freed, so the worker may still touch `awaited` and `state` after the
// caller has moved on.
struct ParallelWorker {
    std::atomic<uint32_t> go{0};    /* bumped by the caller after an offer */
    std::atomic<uint32_t> sleeping{0}; /* set before the worker waits on `go` */
    std::atomic<uint32_t> awaited{0};  /* set before the caller waits on `state` */
    std::atomic<uint32_t> state{IDLE};
    ParallelRun *run = nullptr;     /* set before the offer */
};

/* How long an idle worker spins before it sleeps. A develop's calls come
   closer together than this, and a sleeping thread's wake-up (a futex call,
   a reschedule) cost more than a preview's call itself. Timed, not counted:
   a pause takes 3 to 140 cycles, by processor. */
constexpr std::chrono::microseconds WORKER_SPIN_TIME{1000};
// Must stay below WORKER_SPIN_TIME, or the spin would end before it ever yields.
constexpr std::chrono::microseconds SPIN_YIELD_AFTER{50};
const int MAX_WORKERS = 256;

/* Idle workers, under parallel_lock. */
ParallelWorker *idle_workers[MAX_WORKERS];
// Number of entries in idle_workers, used as a stack: the worker put back last is taken first. It
// cannot pass MAX_WORKERS, because worker_count is held to that and a worker is in the stack at
// most once.
int idle_count = 0;
// Workers that exist or are just being started, under parallel_lock; busy ones count too.
int worker_count = 0;

/* True once ready, false when `limit` has passed first. After the first
   stretch the processor is offered to any other thread that wants it, so a
   busy machine's other work is not kept waiting on the spin. */
template <typename Ready> inline bool spin_for(std::chrono::microseconds limit, Ready ready)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The clock is read once per 64 looks, so that most of the spin goes into watching `ready`
        // rather than into asking for the time.
        for (int i = 0; i < 64; i++) {
            if (ready())
                return true;
            cpu_pause();
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        // One last look, since the condition may have come true between the inner loop and the
        // clock reading.
        if (spent >= limit)
            return ready();
        if (spent >= SPIN_YIELD_AFTER)
            sched_yield();
    }
}

// Body of a worker thread: wait for `go` to move, try to take the offer, run slices, report IDLE.
// It has no way to end, which is why start_worker detaches it. `seen` is the last value of `go`
// that it acted on.
void *parallel_worker_main(void *arg)
{
    auto *w = static_cast<ParallelWorker *>(arg);
    uint32_t seen = 0;
    for (;;) {
        if (!spin_for(WORKER_SPIN_TIME, [&] { return w->go.load(std::memory_order_acquire) != seen; })) {
            /* The flag, then `go` again: a caller that bumps `go` after this
               load sees the flag and wakes the thread. */
            w->sleeping.store(1, std::memory_order_seq_cst);
            for (uint32_t g; (g = w->go.load(std::memory_order_seq_cst)) == seen;)
                w->go.wait(g, std::memory_order_acquire);
            w->sleeping.store(0, std::memory_order_relaxed);
        }
        // Jumps to the newest value, so several bumps that came while the thread was away count as
        // one wake-up. If `go` went from 5 to 7 because an offer was withdrawn and another made,
        // the worker tries once, and the exchange below decides whether an offer still stands.
        seen = w->go.load(std::memory_order_acquire);
        uint32_t offered = OFFERED;
        if (!w->state.compare_exchange_strong(offered, TAKEN, std::memory_order_acq_rel))
            continue; // withdrawn before this thread came to it
        run_slices(w->run);
        // From here the worker no longer touches the run, so the caller may let it go. The store
        // comes before the load of `awaited`, while the caller sets `awaited` before it loads
        // `state`; with sequentially consistent order at least one of them sees the other, so a
        // waiting caller is not left asleep.
        w->state.store(IDLE, std::memory_order_seq_cst);
        if (w->awaited.load(std::memory_order_seq_cst))
            w->state.notify_all();
    }
    return nullptr;
}

/* A new worker, or null when its thread could not start. */
ParallelWorker *start_worker()
{
    pthread_mutex_lock(&parallel_lock);
    // The place is reserved under the lock before the thread is made, so several callers starting
    // workers at once cannot go past MAX_WORKERS, and the lock is not held during pthread_create.
    // A failure gives the place back below.
    const bool room = worker_count < MAX_WORKERS;
    if (room)
        worker_count++;
    pthread_mutex_unlock(&parallel_lock);
    if (!room)
        return nullptr;
    auto *w = new (std::nothrow) ParallelWorker();
    pthread_t thread;
    if (w && pthread_create(&thread, nullptr, parallel_worker_main, w) == 0) {
        pthread_detach(thread);
        return w;
    }
    delete w;
    pthread_mutex_lock(&parallel_lock);
    worker_count--;
    pthread_mutex_unlock(&parallel_lock);
    return nullptr;
}

/* Withdraws an offer not taken yet, else waits until the worker is done
   with the run. */
void settle_worker(ParallelWorker *w)
{
    // On failure the exchange means that the worker got there first: the state is TAKEN, or
    // already IDLE when it has finished, and in that case the spin below ends at its first look.
    uint32_t offered = OFFERED;
    if (w->state.compare_exchange_strong(offered, WITHDRAWN, std::memory_order_acq_rel))
        return;
    if (spin_for(WORKER_SPIN_TIME, [&] { return w->state.load(std::memory_order_acquire) != TAKEN; }))
        return;
    // Announced before `state` is read again, as the counterpart to the worker's store of IDLE
    // followed by its load of `awaited`. In the other order the worker could finish in between and
    // skip the notify.
    w->awaited.store(1, std::memory_order_seq_cst);
    for (uint32_t s; (s = w->state.load(std::memory_order_seq_cst)) == TAKEN;)
        w->state.wait(s, std::memory_order_acquire);
    w->awaited.store(0, std::memory_order_relaxed);
}

} // namespace

// Runs the callback over the whole range and returns when all of it is done. The result is the
// number of slices: 0 for a null callback or an empty range, 1 when it ran inline on this thread.
// Slices may run at the same time and in any order, so the callback must not depend on either.
extern "C" int orv_parallel_for(uint64_t begin, uint64_t end, uint64_t grain,
                                orv_parallel_callback callback, void *user)
{
    if (!callback || begin >= end)
        return 0;
    uint64_t wanted = _orv_parallel_wanted(end - begin, grain);
    if (wanted == 0) {
        callback(begin, end, user);
        return 1;
    }

    ParallelWorker *workers[ORV_PARALLEL_MAX_SLICES] = {};
    uint64_t taken = 0;
    pthread_mutex_lock(&parallel_lock);
    // The same first measurement as in _orv_parallel_set_budget. One is taken off for the calling
    // thread, so 8 usable processors leave 7 extra threads to share among all calls running at
    // once.
    if (parallel_budget < 0) {
        long cores = _orv_usable_processors();
        parallel_budget = (cores < 1 ? 1 : cores) - 1;
    }
    // Takes what is left of the budget and does not wait for more. Nested or simultaneous calls
    // therefore find less, and with nothing left they run inline below. Because `extra` is at most
    // `wanted`, it also stays within the workers array.
    uint64_t extra = std::min<uint64_t>(wanted, (uint64_t)parallel_budget);
    parallel_budget -= (int64_t)extra;
    // Filling starts at entry 1, as entry 0 stands for the caller. Entries up to `extra` that stay
    // null get a new worker later, once the lock has been released.
    while (taken < extra && idle_count > 0)
        workers[++taken] = idle_workers[--idle_count];
    pthread_mutex_unlock(&parallel_lock);

    if (extra == 0) {
        callback(begin, end, user);
        return 1;
    }

    ORV_PARALLEL_SLICE slices[ORV_PARALLEL_MAX_SLICES];
    const uint64_t count = _orv_parallel_plan(begin, end, grain, extra, slices);
    for (uint64_t i = 0; i < count; i++) {
        slices[i].callback = callback;
        slices[i].user = user;
    }
    // Lives on this stack frame; the settling loop further down is what keeps it valid for as long
    // as a worker may use it.
    ParallelRun run;
    run.slices = slices;
    run.count = count;
    // A worker whose thread did not start takes no part: its slice is left
    // to whoever is free.
    for (uint64_t i = 1; i <= extra; i++) {
        if (!workers[i])
            workers[i] = start_worker();
        if (!workers[i])
            continue;
        // Order matters: the run first, then OFFERED with release so that a worker taking the
        // offer sees the run, then `go` to get its attention. Bumping `go` first could make the
        // worker look, find no offer and go back to waiting.
        workers[i]->run = &run;
        workers[i]->state.store(OFFERED, std::memory_order_release);
        workers[i]->go.fetch_add(1, std::memory_order_seq_cst);
        // A spinning worker sees `go` move; only a sleeping one needs the call.
        if (workers[i]->sleeping.load(std::memory_order_seq_cst))
            workers[i]->go.notify_all();
    }

    // Slice 0 belongs to the caller, which is why the shared counter starts at 1. Afterwards the
    // caller helps with the rest, so the range gets finished even if no worker joins in.
    orv_parallel_slice(&slices[0]);
    run_slices(&run);
    for (uint64_t i = 1; i <= extra; i++)
        if (workers[i])
            settle_worker(workers[i]);

    // Done after settling, so a worker goes back to the idle stack only when it is finished with
    // this run. The full `extra` is returned, including shares for which no thread could be
    // started, because all of it was taken at the top.
    pthread_mutex_lock(&parallel_lock);
    parallel_budget += (int64_t)extra;
    for (uint64_t i = 1; i <= extra; i++)
        if (workers[i])
            idle_workers[idle_count++] = workers[i];
    pthread_mutex_unlock(&parallel_lock);
    return (int)count;
}

// Makes a team of `n` threads counting the caller, so n - 1 are started; 0 means one for each
// online processor. A team of 1 has no workers and runs everything inline. Returns null on
// failure, with whatever was started already stopped and freed.
extern "C" ORV_PARALLEL_TEAM *orv_parallel_team_new(uint64_t n)
{
    if (n == 0) {
        long cores = get_nb_cpu_cores();
        n = cores > 0 ? (uint64_t)cores : 1;
    }
    uint64_t size = std::min(n, TEAM_MAX_SIZE);

    // Zeroed memory matters here: `generation` at 0 matches the worker's initial `served`, so a
    // fresh worker waits instead of running a job that was never set.
    auto *team = static_cast<ORV_PARALLEL_TEAM *>(calloc(1, sizeof(ORV_PARALLEL_TEAM)));
    if (!team) {
        orv_log(LOG_ERR, "could not allocate a parallel team");
        return nullptr;
    }
    team->size = size;
    if (size > 1) {
        team->workers = static_cast<ORV_PARALLEL_TEAM_WORKER *>(
            calloc(size - 1, sizeof(ORV_PARALLEL_TEAM_WORKER)));
        if (!team->workers) {
            orv_log(LOG_ERR, "could not allocate %zu parallel team workers", (size_t)(size - 1));
            free(team);
            return nullptr;
        }
    }
    pthread_mutex_init(&team->run_lock, nullptr);
    pthread_mutex_init(&team->state_lock, nullptr);
    pthread_cond_init(&team->work_cond, nullptr);
    pthread_cond_init(&team->done_cond, nullptr);

    for (uint64_t i = 1; i < size; i++) {
        ORV_PARALLEL_TEAM_WORKER *w = &team->workers[i - 1];
        w->team = team;
        w->index = i;
        if (pthread_create(&w->thread, nullptr, orv_parallel_team_worker, w) != 0) {
            orv_log(LOG_ERR, "could not start parallel team worker %zu of %zu", (size_t)i,
                    (size_t)(size - 1));
            team_destroy(team);
            return nullptr;
        }
        // Set only once the thread exists, as it tells team_destroy which threads to join.
        w->started = 1;
    }
    return team;
}

// Loop of one team worker. A job is recognised by `generation` differing from `served`, the last
// one this worker handled. No generation can be skipped, because a run does not end before each
// worker has lowered `pending` for it.
extern "C" void *orv_parallel_team_worker(void *worker)
{
    auto *w = static_cast<ORV_PARALLEL_TEAM_WORKER *>(worker);
    ORV_PARALLEL_TEAM *team = w->team;
    // Stays set for the thread's life, so a callback that runs the same team again from here goes
    // inline instead of waiting for a run_lock whose holder is waiting for this very worker.
    parallel_team_current = team;
    uint64_t served = 0;
    for (;;) {
        // Spins without the lock to avoid a sleep when jobs follow closely. Its outcome is only a
        // hint: the generation and `stop` are checked again under state_lock.
        for (int spin = 0; spin < TEAM_SPINS; spin++) {
            if (__atomic_load_n(&team->generation, __ATOMIC_ACQUIRE) != served ||
                __atomic_load_n(&team->stop, __ATOMIC_ACQUIRE))
                break;
            cpu_pause();
        }
        pthread_mutex_lock(&team->state_lock);
        while (__atomic_load_n(&team->generation, __ATOMIC_ACQUIRE) == served) {
            if (__atomic_load_n(&team->stop, __ATOMIC_ACQUIRE)) {
                pthread_mutex_unlock(&team->state_lock);
                return nullptr;
            }
            pthread_cond_wait(&team->work_cond, &team->state_lock);
        }
        if (__atomic_load_n(&team->stop, __ATOMIC_ACQUIRE)) {
            pthread_mutex_unlock(&team->state_lock);
            return nullptr;
        }
        // Copied under the lock together with the generation, so the work below uses one
        // consistent job without holding the lock during the callback.
        uint64_t begin = team->job_begin, len = team->job_length, slices = team->job_slices;
        orv_parallel_callback callback = team->job_callback;
        void *user = team->job_user;
        served = __atomic_load_n(&team->generation, __ATOMIC_ACQUIRE);
        pthread_mutex_unlock(&team->state_lock);

        // A job may have fewer slices than the team has threads. In a team of 8 with 3 slices, the
        // caller does slice 0, workers 1 and 2 do the others, and workers 3 to 7 only count down.
        if (w->index < slices) {
            uint64_t first, end;
            slice_bounds(begin, len, slices, w->index, &first, &end);
            callback(first, end, user);
        }
        // Whoever brings the count to 0 wakes the caller. Taking the lock around the signal
        // prevents it from falling between the caller's check of `pending` and its wait.
        if (__atomic_sub_fetch(&team->pending, 1, __ATOMIC_ACQ_REL) == 0) {
            pthread_mutex_lock(&team->state_lock);
            pthread_cond_signal(&team->done_cond);
            pthread_mutex_unlock(&team->state_lock);
        }
    }
}

// Runs the range on the team and returns the number of slices, 0 when there is nothing to do. It
// goes inline, returning 1, for a null team, a range worth one slice or less, a team of one, or a
// call from inside this team's own work.
extern "C" int orv_parallel_team_run(ORV_PARALLEL_TEAM *team, uint64_t begin, uint64_t end,
                                     uint64_t grain, orv_parallel_callback callback, void *user)
{
    if (!callback || begin >= end)
        return 0;
    uint64_t len = end - begin;
    uint64_t q = len / (grain ? grain : 1);
    // At most one slice per thread and none shorter than the grain: 1000 indices at grain 300 on a
    // team of 8 give 3 slices.
    uint64_t slices = team ? std::min(q, team->size) : 0;
    if (!team || slices <= 1 || team->size <= 1 || parallel_team_current == team) {
        callback(begin, end, user);
        return 1;
    }

    // Held for the whole run, so runs from different threads follow one another and the job fields
    // describe one job at a time. It is taken before state_lock.
    pthread_mutex_lock(&team->run_lock);
    pthread_mutex_lock(&team->state_lock);
    team->job_begin = begin;
    team->job_length = len;
    team->job_user = user;
    team->job_slices = slices;
    team->job_callback = callback;
    // Every worker takes part in every job, also those without a slice.
    __atomic_store_n(&team->pending, (int64_t)(team->size - 1), __ATOMIC_RELEASE);
    // Publishes the job, so it comes after the fields and `pending`. Otherwise a worker could
    // count down a value that is about to be overwritten.
    __atomic_add_fetch(&team->generation, 1, __ATOMIC_ACQ_REL);
    pthread_cond_broadcast(&team->work_cond);
    pthread_mutex_unlock(&team->state_lock);

    // Saved and restored rather than cleared, because this thread may itself be inside another
    // team's work.
    ORV_PARALLEL_TEAM *before = parallel_team_current;
    parallel_team_current = team;
    uint64_t first, last;
    slice_bounds(begin, len, slices, 0, &first, &last);
    callback(first, last, user);
    parallel_team_current = before;

    for (int spin = 0; spin < TEAM_SPINS && __atomic_load_n(&team->pending, __ATOMIC_ACQUIRE); spin++)
        cpu_pause();
    // Even when the spin saw 0 the count is checked again under the lock, where the last worker's
    // signal cannot be missed.
    pthread_mutex_lock(&team->state_lock);
    while (__atomic_load_n(&team->pending, __ATOMIC_ACQUIRE) != 0)
        pthread_cond_wait(&team->done_cond, &team->state_lock);
    pthread_mutex_unlock(&team->state_lock);
    pthread_mutex_unlock(&team->run_lock);
    return (int)slices;
}

extern "C" uint64_t orv_parallel_team_size(const ORV_PARALLEL_TEAM *team)
{
    return team ? team->size : 0;
}

// Takes the address of the pointer so it can be set to null; a second call then does nothing.
extern "C" void orv_parallel_team_free(ORV_PARALLEL_TEAM **team)
{
    if (!team || !*team)
        return;
    team_destroy(*team);
    *team = nullptr;
}

// May be -1 when the system cannot tell, so callers check the result before using it.
extern "C" long get_nb_cpu_cores(void) { return sysconf(_SC_NPROCESSORS_ONLN); }

/* Under a processor mask (taskset, a container's cpuset) fewer processors
   serve the process than are online: threads past them only wait their turn
   and spin in the way of the ones working. */
extern "C" long _orv_usable_processors(void)
{
    const long online = get_nb_cpu_cores();
    cpu_set_t mask;
    // When the mask cannot be read, the online count is used. The smaller of the two wins, and the
    // mask alone decides when the online count is unknown.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const long allowed = CPU_COUNT(&mask);
        if (allowed > 0 && (online < 1 || allowed < online))
            return allowed;
    }
    return online;
}

extern "C" long _orv_count_physical_cores(const char *cpu_root, long configured)
{
    long count = 0;
    char path[4096];
    for (long i = 0; i < configured; i++) {
        // The file holds a list such as "0,4" or "0-1", and %ld stops at the separator, leaving
        // the first number. With "0,4" in both files, cpu0 is counted and cpu4 is not, so the pair
        // makes one core. Processors without a readable file are passed over.
        snprintf(path, sizeof path, "%s/cpu%ld/topology/thread_siblings_list", cpu_root, i);
        FILE *f = fopen(path, "re");
        if (!f)
            continue;
        long first = -1;
        // The lowest-numbered sibling stands for its core.
        if (fscanf(f, "%ld", &first) == 1 && first == i)
            count++;
        fclose(f);
    }
    return count;
}

extern "C" long get_nb_cpu_physical_cores(void)
{
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured <= 0)
        return get_nb_cpu_cores();
    long count = _orv_count_physical_cores("/sys/devices/system/cpu", configured);
    // A count of 0 means that no topology could be read, and the number of online processors
    // serves instead.
    return count ? count : get_nb_cpu_cores();
}

/* ---- Worker-thread pool ---- */

namespace {

// Only for logging, as %p expects an object pointer.
void *as_ptr(thread_pool_procedure p) { return reinterpret_cast<void *>(p); }

/* Lowers the idle flag; the caller holds pool_lock. */
void lower_idle_flag(THREAD_POOL *pool)
{
    // nb_tasks is a flag, not a count: 1 while the pool is idle, 0 while work is staged, running
    // or queued. EAGAIN means that it was already down, which is the normal case when work is
    // added to a busy pool.
    if (sem_trywait(&pool->nb_tasks) != 0 && errno != EAGAIN)
        orv_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool,
                strerror(errno));
}

/* Gives the procedure to the lowest-index live, free worker; its index, or -1
   when none is free. The caller holds pool_lock. */
long assign_to_free_worker(THREAD_POOL *pool, thread_pool_procedure procedure, void *argument,
                           int mode)
{
    for (uint64_t i = 0; i < pool->nb_workers; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        // node_lock is taken inside pool_lock, and that order holds throughout the pool code;
        // taking them the other way round could deadlock.
        pthread_mutex_lock(&node->node_lock);
        if (node->thread_state == LIVE_THREAD && node->proc_state == FREE_PROC) {
            node->argument = argument;
            node->procedure = procedure;
            // A synchronised job is staged but its worker is not woken; start_threaded_pool does
            // that later. synced_unwaited records that wait_for_synced_threaded_pool still has an
            // end to collect from this worker.
            node->mode = mode;
            node->proc_state = STAGED_PROC;
            node->released = 0;
            if (mode & SYNCED_PROC)
                node->synced_unwaited = 1;
            if (mode & (NORMAL_PROC | DIRECT_PROC))
                sem_post(&node->th_start);
            pthread_mutex_unlock(&node->node_lock);
            orv_log(LOG_DEBUG, "proc %p(%p) added on thread %zu", as_ptr(procedure), argument,
                    (size_t)i);
            return (long)i;
        }
        pthread_mutex_unlock(&node->node_lock);
    }
    return -1;
}

/* Frees one node whose thread never started or has been joined. */
void free_node(THREAD_POOL_NODE *node)
{
    pthread_mutex_destroy(&node->node_lock);
    sem_destroy(&node->th_start);
    sem_destroy(&node->th_end);
    free(node);
}

void stop_and_join(THREAD_POOL_NODE *node)
{
    // The state is set before the post, so the worker that wakes up finds STOPPING_THREAD and
    // leaves its loop.
    pthread_mutex_lock(&node->node_lock);
    node->thread_state = STOPPING_THREAD;
    sem_post(&node->th_start);
    pthread_mutex_unlock(&node->node_lock);
    pthread_join(node->thread, nullptr);
}

/* Undoes a pool whose first `started` workers are running. */
void undo_pool(THREAD_POOL *pool, uint64_t started)
{
    for (uint64_t j = 0; j < started; j++) {
        stop_and_join(pool->thread_list[j]);
        free_node(pool->thread_list[j]);
    }
    list_destroy(&pool->waiting_list);
    sem_destroy(&pool->nb_tasks);
    pthread_mutex_destroy(&pool->pool_lock);
    free(pool->thread_list);
    free(pool);
}

} // namespace

// Starts `nb_workers` threads that sleep until they are given work. A `waiting_limit` of 0 sets no
// limit on the queue. On failure everything made so far is undone in reverse and null is returned;
// undo_pool gets the number of workers already running, so the node that failed is released
// separately before it.
extern "C" THREAD_POOL *new_thread_pool(uint64_t nb_workers, uint64_t waiting_limit)
{
    THREAD_POOL *thread_pool;
    ORV_CALLOC(thread_pool, 1, THREAD_POOL);
    if (!thread_pool)
        return nullptr;
    thread_pool->nb_workers = nb_workers;
    thread_pool->waiting_limit = waiting_limit;
    thread_pool->thread_list =
        static_cast<THREAD_POOL_NODE **>(calloc(nb_workers ? nb_workers : 1, sizeof(THREAD_POOL_NODE *)));
    if (!thread_pool->thread_list) {
        free(thread_pool);
        return nullptr;
    }
    thread_pool->waiting_list = new_generic_list(-1);
    if (!thread_pool->waiting_list) {
        orv_log(LOG_ERR, "Unable to initialize wait list");
        free(thread_pool->thread_list);
        free(thread_pool);
        return nullptr;
    }
    pthread_mutex_init(&thread_pool->pool_lock, nullptr);
    // Starts at 1 because a new pool is idle.
    if (sem_init(&thread_pool->nb_tasks, 0, 1) != 0) {
        orv_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> nb_tasks", strerror(errno));
        list_destroy(&thread_pool->waiting_list);
        pthread_mutex_destroy(&thread_pool->pool_lock);
        free(thread_pool->thread_list);
        free(thread_pool);
        return nullptr;
    }

    for (uint64_t it = 0; it < nb_workers; it++) {
        ORV_CALLOC(thread_pool->thread_list[it], 1, THREAD_POOL_NODE);
        THREAD_POOL_NODE *node = thread_pool->thread_list[it];
        if (!node) {
            undo_pool(thread_pool, it);
            return nullptr;
        }
        node->thread_state = LIVE_THREAD;
        // -1 stands for no job. It has all bits set, so code that tests for SYNCED_PROC on a node
        // that may be free must rule out -1 first.
        node->mode = -1;
        node->proc_state = FREE_PROC;
        node->pool = thread_pool;
        if (sem_init(&node->th_start, 0, 0) != 0) {
            orv_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu ] -> th_start",
                    strerror(errno), (size_t)it);
            free(node);
            undo_pool(thread_pool, it);
            return nullptr;
        }
        if (sem_init(&node->th_end, 0, 0) != 0) {
            orv_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu] -> th_end",
                    strerror(errno), (size_t)it);
            sem_destroy(&node->th_start);
            free(node);
            undo_pool(thread_pool, it);
            return nullptr;
        }
        // The node has to be complete before pthread_create, since the new thread reads it at
        // once.
        pthread_mutex_init(&node->node_lock, nullptr);
        int err = pthread_create(&node->thread, nullptr, thread_pool_processing_function, node);
        if (err != 0) {
            orv_log(LOG_ERR, "pthread_create failed : %s for it %zu", strerror(err), (size_t)it);
            free_node(node);
            undo_pool(thread_pool, it);
            return nullptr;
        }
    }
    return thread_pool;
}

// Gives the job to a free worker or, for NORMAL_PROC without NO_QUEUE, puts it on the waiting list
// when all are busy. Returns 1 when the job was accepted and 0 when it was refused, in which case
// the argument is still the caller's to release.
extern "C" int add_threaded_process(THREAD_POOL *pool, thread_pool_procedure procedure, void *argument,
                                    int mode)
{
    if (!pool) {
        orv_log(LOG_ERR, "thread_pool is not allocated, can't add processes to it !");
        return 0;
    }
    if (!pool->thread_list) {
        orv_log(LOG_ERR, "thread_pool thread_list is not allocated, can't add processes to it !");
        return 0;
    }
    int kind = mode & 7;
    if (kind != NORMAL_PROC && kind != SYNCED_PROC && kind != DIRECT_PROC) {
        orv_log(LOG_ERR, "invalid mode %d: exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set",
                mode);
        return 0;
    }
    // With LOCK_HELD the caller already owns pool_lock, and locking it again from the same thread
    // would hang.
    bool locked = !(mode & LOCK_HELD);
    if (locked)
        pthread_mutex_lock(&pool->pool_lock);

    if (assign_to_free_worker(pool, procedure, argument, mode) < 0) {
        // Only whether this is set counts; its text is not used.
        const char *refusal = nullptr;
        if (mode & NO_QUEUE) {
            orv_log(LOG_DEBUG,
                    "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
                    as_ptr(procedure), argument, (void *)pool);
            refusal = "";
        } else if (kind == SYNCED_PROC) {
            orv_log(LOG_ERR, "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p",
                    as_ptr(procedure), argument, (void *)pool);
            refusal = "";
        } else if (kind == DIRECT_PROC) {
            orv_log(LOG_ERR, "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p",
                    as_ptr(procedure), argument, (void *)pool);
            refusal = "";
        } else if (pool->waiting_limit != 0 && pool->waiting_list->item_count >= pool->waiting_limit) {
            orv_log(LOG_ERR, "proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
                    as_ptr(procedure), argument, (void *)pool);
            refusal = "";
        } else {
            THREAD_WAITING_PROC *proc;
            ORV_CALLOC(proc, 1, THREAD_WAITING_PROC);
            if (!proc) {
                orv_log(LOG_ERR, "Failed to allocate THREAD_WAITING_PROC");
                refusal = "";
            } else {
                proc->procedure = procedure;
                proc->argument = argument;
                // The list is given `free` for the entry itself. The job's argument is not covered
                // by that, which is what the pool's discard function is for.
                if (!list_push(pool->waiting_list, proc, free)) {
                    free(proc);
                    refusal = "";
                } else {
                    orv_log(LOG_DEBUG, "Adding %p %p to waitlist", as_ptr(procedure), argument);
                }
            }
        }
        if (refusal) {
            if (locked)
                pthread_mutex_unlock(&pool->pool_lock);
            return 0;
        }
    }
    // Still under pool_lock: a worker that finishes the job at once must take that lock in
    // refresh_thread_pool before it can raise the flag, so raising always follows this lowering.
    lower_idle_flag(pool);
    if (locked)
        pthread_mutex_unlock(&pool->pool_lock);
    return 1;
}

// Moves waiting jobs to free workers, recounts the busy ones and raises the idle flag when nothing
// is left. Workers call it after each job, and the waiting and destroying functions call it too.
// The caller must hold neither pool_lock nor a node_lock.
extern "C" int refresh_thread_pool(THREAD_POOL *pool)
{
    ORV_ASSERT(pool, 0);
    ORV_ASSERT(pool->waiting_list, 0);
    pthread_mutex_lock(&pool->pool_lock);
    while (pool->waiting_list->start) {
        if (!pool->thread_list) {
            orv_log(LOG_ERR, "thread_pool thread_list is not allocated, can't add processes to it !");
            break;
        }
        LIST_NODE *head = pool->waiting_list->start;
        auto *proc = static_cast<THREAD_WAITING_PROC *>(head->ptr);
        if (assign_to_free_worker(pool, proc->procedure, proc->argument,
                                  LOCK_HELD + NO_QUEUE + NORMAL_PROC) < 0) {
            orv_log(LOG_DEBUG,
                    "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
                    as_ptr(proc->procedure), proc->argument, (void *)pool);
            orv_log(LOG_DEBUG, "waitlist: cannot add proc %p from waiting list of %p, all active threads are busy !",
                    as_ptr(proc->procedure), (void *)pool);
            // The job stays at the head of the list for the next refresh.
            break;
        }
        lower_idle_flag(pool);
        // The entry is unlinked first and freed below, after its last use in the log call.
        remove_list_node_f(pool->waiting_list, head);
        orv_log(LOG_DEBUG, "waitlist: adding %p,%p to %p", as_ptr(proc->procedure), proc->argument,
                (void *)pool);
        free(proc);
    }

    uint64_t busy = 0;
    if (pool->thread_list) {
        for (uint64_t i = 0; i < pool->nb_workers; i++) {
            THREAD_POOL_NODE *node = pool->thread_list[i];
            pthread_mutex_lock(&node->node_lock);
            if (node->proc_state == STAGED_PROC || node->proc_state == ACTIVE_PROC)
                busy++;
            pthread_mutex_unlock(&node->node_lock);
        }
    }
    pool->nb_busy = busy;
    if (busy == 0 && !pool->waiting_list->start) {
        // Take then post, so the flag ends at exactly 1.
        if (sem_trywait(&pool->nb_tasks) != 0 && errno != EAGAIN)
            orv_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool,
                    strerror(errno));
        sem_post(&pool->nb_tasks);
    }
    pthread_mutex_unlock(&pool->pool_lock);
    return 1;
}

// Body of a pool thread. It sleeps on th_start, takes the staged job, runs it without holding a
// lock, marks itself free and then refreshes the pool, which may hand it the next waiting job. A
// stop request is honoured before a staged job is looked at.
extern "C" void *thread_pool_processing_function(void *arg)
{
    auto *node = static_cast<THREAD_POOL_NODE *>(arg);
    if (!node) {
        orv_log(LOG_ERR, "Thread fatal error, no valid payload found, exiting thread function !");
        return nullptr;
    }
    orv_log(LOG_DEBUG, "Thread %llu started", (unsigned long long)pthread_self());
    for (;;) {
        orv_log(LOG_DEBUG, "Thread pool processing func waiting");
        while (sem_wait(&node->th_start) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&node->node_lock);
        int state = node->thread_state;
        if (state == STOPPING_THREAD) {
            pthread_mutex_unlock(&node->node_lock);
            orv_log(LOG_DEBUG, "Thread %llu exiting...", (unsigned long long)pthread_self());
            pthread_mutex_lock(&node->node_lock);
            node->thread_state = STOPPED_THREAD;
            pthread_mutex_unlock(&node->node_lock);
            orv_log(LOG_DEBUG, "Thread %llu exited", (unsigned long long)pthread_self());
            return nullptr;
        }
        // Only a staged procedure runs, and a synchronised one only once it was
        // released, so a stray wake-up cannot start work early.
        bool runnable = state == LIVE_THREAD && node->proc_state == STAGED_PROC &&
                        (!(node->mode & SYNCED_PROC) || node->released);
        if (!runnable) {
            pthread_mutex_unlock(&node->node_lock);
            continue;
        }
        // The change from staged to active happens under node_lock, so a refresh counts this
        // worker as busy throughout.
        node->proc_state = ACTIVE_PROC;
        thread_pool_procedure procedure = node->procedure;
        void *argument = node->argument;
        pthread_mutex_unlock(&node->node_lock);

        orv_log(LOG_DEBUG, "Thread pool running proc %p", as_ptr(procedure));
        if (procedure)
            procedure(argument);
        orv_log(LOG_DEBUG, "Thread pool end proc %p", as_ptr(procedure));

        pthread_mutex_lock(&node->node_lock);
        // Read before the mode is reset below, since it decides whether somebody is to be told
        // through th_end.
        bool synced = node->mode != -1 && (node->mode & SYNCED_PROC);
        node->procedure = nullptr;
        node->argument = nullptr;
        node->mode = -1;
        node->released = 0;
        node->proc_state = FREE_PROC;
        if (synced)
            sem_post(&node->th_end);
        pthread_mutex_unlock(&node->node_lock);
        // Called after node_lock is released, because the refresh takes pool_lock first, and after
        // the node is free, so this worker can be chosen for a waiting job.
        refresh_thread_pool(node->pool);
    }
}

// Releases the synchronised jobs staged so far, so that they start together. `released` keeps a
// second call from posting th_start again for the same job.
extern "C" int start_threaded_pool(THREAD_POOL *pool)
{
    ORV_ASSERT(pool, 0);
    ORV_ASSERT(pool->thread_list, 0);
    int result = 1;
    pthread_mutex_lock(&pool->pool_lock);
    for (uint64_t i = 0; i < pool->nb_workers; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        pthread_mutex_lock(&node->node_lock);
        bool staged = node->mode != -1 && (node->mode & SYNCED_PROC) &&
                      node->proc_state == STAGED_PROC && !node->released;
        if (staged)
            node->released = 1;
        pthread_mutex_unlock(&node->node_lock);
        if (staged && sem_post(&node->th_start) != 0) {
            orv_log(LOG_ERR, "sem_post th_start error in thread_pool %p , thread_list[ %zu ] : %s",
                    (void *)pool, (size_t)i, strerror(errno));
            result = 0;
        }
    }
    pthread_mutex_unlock(&pool->pool_lock);
    return result;
}

// Waits for the synchronised jobs, one worker after another. Call it after start_threaded_pool: a
// staged job that was not released never posts th_end, and the wait would not return.
extern "C" int wait_for_synced_threaded_pool(THREAD_POOL *pool)
{
    ORV_ASSERT(pool, 0);
    ORV_ASSERT(pool->thread_list, 0);
    int result = 1;
    for (uint64_t i = 0; i < pool->nb_workers; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        pthread_mutex_lock(&node->node_lock);
        // The flag outlives the job, as the worker may be free again by now. The post on th_end is
        // kept by the semaphore, so a job that ended earlier is collected without waiting.
        bool owed = node->synced_unwaited;
        pthread_mutex_unlock(&node->node_lock);
        if (!owed)
            continue;
        int rc;
        while ((rc = sem_wait(&node->th_end)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            orv_log(LOG_ERR, "sem_wait th_end error in thread_pool %p , thread_list[ %zu ] : %s",
                    (void *)pool, (size_t)i, strerror(errno));
            result = 0;
            continue;
        }
        pthread_mutex_lock(&node->node_lock);
        node->synced_unwaited = 0;
        pthread_mutex_unlock(&node->node_lock);
    }
    return result;
}

// Sets the function that destroy_threaded_pool calls with the argument of each job still queued at
// the end, so that what the argument owns can be released. Null turns it off.
extern "C" int set_thread_pool_discard(THREAD_POOL *pool, void (*discard)(void *argument))
{
    ORV_ASSERT(pool, 0);
    pthread_mutex_lock(&pool->pool_lock);
    pool->discard = discard;
    pthread_mutex_unlock(&pool->pool_lock);
    return 1;
}

// Polls about once a millisecond until the pool has neither busy workers nor waiting jobs. It must
// not be called from a job of the same pool, since that job itself keeps its worker busy.
extern "C" int wait_for_threaded_pool(THREAD_POOL *pool)
{
    ORV_ASSERT(pool, 0);
    ORV_ASSERT(pool->thread_list, 0);
    for (;;) {
        refresh_thread_pool(pool);
        // Under the pool's lock, so an addition cannot slip between the take
        // and the give-back and be left with the flag raised.
        pthread_mutex_lock(&pool->pool_lock);
        int rc = sem_trywait(&pool->nb_tasks);
        // Saved at once, because the calls that follow may change errno.
        int err = errno;
        if (rc == 0)
            sem_post(&pool->nb_tasks);
        pthread_mutex_unlock(&pool->pool_lock);
        if (rc == 0)
            return 1;
        if (err != EAGAIN && err != EINTR) {
            orv_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool,
                    strerror(err));
            return 0;
        }
        usleep(1000);
    }
}

// Lets queued and running work finish for up to 1000 passes, then tells the remaining workers to
// stop, joins them all and frees the pool. `delay` is in microseconds per pass: 1000 allows
// roughly one second. The joins have no time limit, so a job that is still running is waited for
// to its end.
extern "C" int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay)
{
    ORV_ASSERT(pool && (*pool), 0);
    ORV_ASSERT((*pool)->thread_list, 0);
    THREAD_POOL *p = *pool;

    bool finished = false;
    for (int pass = 0; pass < 1000 && !finished; pass++) {
        pthread_mutex_lock(&p->pool_lock);
        // While jobs are queued, free workers are kept alive, because the refresh at the end of
        // the pass needs them to empty the list.
        bool waiting = p->waiting_list->start != nullptr;
        finished = true;
        for (uint64_t i = 0; i < p->nb_workers; i++) {
            THREAD_POOL_NODE *node = p->thread_list[i];
            pthread_mutex_lock(&node->node_lock);
            if (node->thread_state == STOPPING_THREAD || node->thread_state == STOPPED_THREAD) {
                // already told
            } else if (node->proc_state == FREE_PROC && !waiting) {
                node->thread_state = STOPPING_THREAD;
                sem_post(&node->th_start);
            } else {
                finished = false;
            }
            pthread_mutex_unlock(&node->node_lock);
        }
        pthread_mutex_unlock(&p->pool_lock);
        if (waiting)
            refresh_thread_pool(p);
        usleep(delay);
    }
    if (!finished) {
        // Out of passes. A worker in the middle of a job finds the stop request when it returns to
        // th_start; one whose job is only staged exits without running it.
        pthread_mutex_lock(&p->pool_lock);
        for (uint64_t i = 0; i < p->nb_workers; i++) {
            THREAD_POOL_NODE *node = p->thread_list[i];
            pthread_mutex_lock(&node->node_lock);
            if (node->thread_state != STOPPING_THREAD && node->thread_state != STOPPED_THREAD) {
                node->thread_state = STOPPING_THREAD;
                sem_post(&node->th_start);
            }
            pthread_mutex_unlock(&node->node_lock);
        }
        pthread_mutex_unlock(&p->pool_lock);
    }

    for (uint64_t i = 0; i < p->nb_workers; i++)
        pthread_join(p->thread_list[i]->thread, nullptr);
    // In a loop of its own after all joins, since a worker finishing its last job goes through the
    // other nodes in refresh_thread_pool.
    for (uint64_t i = 0; i < p->nb_workers; i++)
        free_node(p->thread_list[i]);
    free(p->thread_list);
    p->thread_list = nullptr;

    // No lock is needed from here on, as the pool's threads have all been joined.
    size_t never_run = p->waiting_list->item_count;
    if (never_run) {
        orv_log(LOG_ERR, "thread pool %p destroyed with %zu queued job(s) never run%s", (void *)p,
                never_run, p->discard ? ", handed to its discard function" : ", their params not released");
        if (p->discard) {
            list_foreach(node, p->waiting_list)
                p->discard(static_cast<THREAD_WAITING_PROC *>(node->ptr)->argument);
        }
    }
    list_destroy(&p->waiting_list);
    sem_destroy(&p->nb_tasks);
    pthread_mutex_destroy(&p->pool_lock);
    free(p);
    *pool = nullptr;
    return 1;
}
