/* Parallel loops, parallel teams and the worker-thread pool. */
#include "orv_thread_pool.h"

#include <unistd.h>

#include <algorithm>

#include "orv_log.h"

namespace {

/* Extra threads orv_parallel_for may still start; -1 until first measured.
   The lock is never held while a callback runs. */
pthread_mutex_t parallel_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t parallel_budget = -1;

/* The team whose work this thread is doing, so a nested run on it goes inline. */
thread_local ORV_PARALLEL_TEAM *parallel_team_current = nullptr;

const int TEAM_SPINS = 20000;
const uint64_t TEAM_MAX_SIZE = 256;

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
    uint64_t per = len / slices, rem = len % slices;
    *first = begin + i * per + std::min(i, rem);
    *end = *first + per + (i < rem ? 1 : 0);
}

void team_destroy(ORV_PARALLEL_TEAM *team)
{
    pthread_mutex_lock(&team->state_lock);
    __atomic_store_n(&team->stop, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&team->work_cond);
    pthread_mutex_unlock(&team->state_lock);
    if (team->workers) {
        for (uint64_t i = 0; i + 1 < team->size; i++)
            if (team->workers[i].started)
                pthread_join(team->workers[i].thread, nullptr);
    }
    pthread_cond_destroy(&team->work_cond);
    pthread_cond_destroy(&team->done_cond);
    pthread_mutex_destroy(&team->state_lock);
    pthread_mutex_destroy(&team->run_lock);
    free(team->workers);
    free(team);
}

} // namespace

extern "C" uint64_t _orv_parallel_wanted(uint64_t n, uint64_t grain)
{
    uint64_t q = n / (grain ? grain : 1);
    if (q <= 1)
        return 0;
    return std::min<uint64_t>(q - 1, ORV_PARALLEL_MAX_SLICES - 1);
}

extern "C" uint64_t _orv_parallel_plan(uint64_t begin, uint64_t end, uint64_t grain,
                                       uint64_t budget, ORV_PARALLEL_SLICE *slices)
{
    if (begin >= end)
        return 0;
    uint64_t count = std::min(_orv_parallel_wanted(end - begin, grain), budget) + 1;
    for (uint64_t i = 0; i < count; i++) {
        slice_bounds(begin, end - begin, count, i, &slices[i].first, &slices[i].end);
        slices[i].callback = nullptr;
        slices[i].user = nullptr;
    }
    return count;
}

extern "C" void *orv_parallel_slice(void *slice)
{
    auto *s = static_cast<ORV_PARALLEL_SLICE *>(slice);
    s->callback(s->first, s->end, s->user);
    return nullptr;
}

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

    pthread_mutex_lock(&parallel_lock);
    if (parallel_budget < 0) {
        long cores = get_nb_cpu_cores();
        parallel_budget = (cores < 1 ? 1 : cores) - 1;
    }
    uint64_t extra = std::min<uint64_t>(wanted, (uint64_t)parallel_budget);
    parallel_budget -= (int64_t)extra;
    pthread_mutex_unlock(&parallel_lock);

    if (extra == 0) {
        callback(begin, end, user);
        return 1;
    }

    ORV_PARALLEL_SLICE slices[ORV_PARALLEL_MAX_SLICES];
    pthread_t threads[ORV_PARALLEL_MAX_SLICES];
    int started[ORV_PARALLEL_MAX_SLICES];
    _orv_parallel_plan(begin, end, grain, extra, slices);
    for (uint64_t i = 0; i <= extra; i++) {
        slices[i].callback = callback;
        slices[i].user = user;
    }
    for (uint64_t i = 1; i <= extra; i++)
        started[i] = pthread_create(&threads[i], nullptr, orv_parallel_slice, &slices[i]) == 0;

    orv_parallel_slice(&slices[0]);
    // A slice whose thread did not start is not lost: the caller runs it here.
    for (uint64_t i = 1; i <= extra; i++) {
        if (started[i])
            pthread_join(threads[i], nullptr);
        else
            orv_parallel_slice(&slices[i]);
    }

    pthread_mutex_lock(&parallel_lock);
    parallel_budget += (int64_t)extra;
    pthread_mutex_unlock(&parallel_lock);
    return (int)(extra + 1);
}

extern "C" ORV_PARALLEL_TEAM *orv_parallel_team_new(uint64_t n)
{
    if (n == 0) {
        long cores = get_nb_cpu_cores();
        n = cores > 0 ? (uint64_t)cores : 1;
    }
    uint64_t size = std::min(n, TEAM_MAX_SIZE);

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
        w->started = 1;
    }
    return team;
}

extern "C" void *orv_parallel_team_worker(void *worker)
{
    auto *w = static_cast<ORV_PARALLEL_TEAM_WORKER *>(worker);
    ORV_PARALLEL_TEAM *team = w->team;
    parallel_team_current = team;
    uint64_t served = 0;
    for (;;) {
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
        uint64_t begin = team->job_begin, len = team->job_length, slices = team->job_slices;
        orv_parallel_callback callback = team->job_callback;
        void *user = team->job_user;
        served = __atomic_load_n(&team->generation, __ATOMIC_ACQUIRE);
        pthread_mutex_unlock(&team->state_lock);

        if (w->index < slices) {
            uint64_t first, end;
            slice_bounds(begin, len, slices, w->index, &first, &end);
            callback(first, end, user);
        }
        if (__atomic_sub_fetch(&team->pending, 1, __ATOMIC_ACQ_REL) == 0) {
            pthread_mutex_lock(&team->state_lock);
            pthread_cond_signal(&team->done_cond);
            pthread_mutex_unlock(&team->state_lock);
        }
    }
}

extern "C" int orv_parallel_team_run(ORV_PARALLEL_TEAM *team, uint64_t begin, uint64_t end,
                                     uint64_t grain, orv_parallel_callback callback, void *user)
{
    if (!callback || begin >= end)
        return 0;
    uint64_t len = end - begin;
    uint64_t q = len / (grain ? grain : 1);
    uint64_t slices = team ? std::min(q, team->size) : 0;
    if (!team || slices <= 1 || team->size <= 1 || parallel_team_current == team) {
        callback(begin, end, user);
        return 1;
    }

    pthread_mutex_lock(&team->run_lock);
    pthread_mutex_lock(&team->state_lock);
    team->job_begin = begin;
    team->job_length = len;
    team->job_user = user;
    team->job_slices = slices;
    team->job_callback = callback;
    // Every worker takes part in every job, also those without a slice.
    __atomic_store_n(&team->pending, (int64_t)(team->size - 1), __ATOMIC_RELEASE);
    __atomic_add_fetch(&team->generation, 1, __ATOMIC_ACQ_REL);
    pthread_cond_broadcast(&team->work_cond);
    pthread_mutex_unlock(&team->state_lock);

    ORV_PARALLEL_TEAM *before = parallel_team_current;
    parallel_team_current = team;
    uint64_t first, last;
    slice_bounds(begin, len, slices, 0, &first, &last);
    callback(first, last, user);
    parallel_team_current = before;

    for (int spin = 0; spin < TEAM_SPINS && __atomic_load_n(&team->pending, __ATOMIC_ACQUIRE); spin++)
        cpu_pause();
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

extern "C" void orv_parallel_team_free(ORV_PARALLEL_TEAM **team)
{
    if (!team || !*team)
        return;
    team_destroy(*team);
    *team = nullptr;
}

extern "C" long get_nb_cpu_cores(void) { return sysconf(_SC_NPROCESSORS_ONLN); }

extern "C" long _orv_count_physical_cores(const char *cpu_root, long configured)
{
    long count = 0;
    char path[4096];
    for (long i = 0; i < configured; i++) {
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
    return count ? count : get_nb_cpu_cores();
}
