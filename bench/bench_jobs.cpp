// 10,000 trivial jobs through the whole road: submission, a worker, the
// result event, taking it on this thread and freeing it. Reports jobs per
// second for the develop workers and for the one export worker.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <stdlib.h>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Both benchmarks go through run_jobs, which swaps one job kind's body for a trivial one, starts
// the pools, and in each iteration submits a full batch before it takes the results back. The
// order matters: the body is set before the pools start, the queue is registered before the first
// submission so that no result event is missed, and the pools stop before the queue goes.
constexpr int kJobs = 10000;

void trivial(JOB *job, JOB_RESULT *result)
{
    result->serial = (uint32_t)job->serial;
    result->ok = 1;
}

void run_jobs(benchmark::State &state, int kind)
{
    set_log_level(LOG_WARNING);
    if (!al_is_system_installed() && !al_install_system(ALLEGRO_VERSION_INT, nullptr)) {
        state.SkipWithError("no Allegro system");
        return;
    }
    // The library may call a benchmark several times in one process while it settles the iteration
    // count, and a full call ends in jobs_shutdown.
    _jobs_forget_shutdown();
    _jobs_set_body(kind, trivial);
    long cores = get_nb_cpu_cores();
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!queue || jobs_init(cores > 0 ? (int)cores : 1, 1) != 0) {
        state.SkipWithError("cannot start the pools");
        return;
    }
    al_register_event_source(queue, jobs_event_source());
    for (auto _ : state) {
        int submitted = 0;
        for (int i = 0; i < kJobs; i++, submitted++) {
            JOB *job = static_cast<JOB *>(calloc(1, sizeof(JOB)));
            job->kind = kind;
            job->serial = i;
            if (_jobs_submit(job) != 0) {
                free(job);
                state.SkipWithError("a submission was refused");
                break;
            }
        }
        // A refused job breaks out before the increment, so submitted counts accepted jobs alone:
        // a refusal of the 11th leaves 10 to wait for. Waiting for kJobs would then block.
        for (int taken = 0; taken < submitted;) {
            ALLEGRO_EVENT event;
            al_wait_for_event(queue, &event);
            JOB_RESULT *result = jobs_take_result(&event);
            if (result) {
                taken++;
                jobs_result_free(&result);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
    _jobs_set_body(kind, nullptr);
}

void BM_JobsDevelopWorkers(benchmark::State &state)
{
    run_jobs(state, JOB_MASK);
}
BENCHMARK(BM_JobsDevelopWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobsExportWorker(benchmark::State &state)
{
    run_jobs(state, JOB_EXPORT);
}
BENCHMARK(BM_JobsExportWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
