/* Parallel loops over index ranges, a persistent parallel team, and a pool of
   worker threads with a waiting list. */
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs over the half-open range [first, end); must be safe to run at the same
   time on disjoint ranges with the same user pointer. */
typedef void (*orv_parallel_callback)(uint64_t first, uint64_t end, void *user);

/* One contiguous slice of a parallel call. */
typedef struct ORV_PARALLEL_SLICE {
    uint64_t first;
    uint64_t end;
    orv_parallel_callback callback;
    void *user;
} ORV_PARALLEL_SLICE;

/* Most slices one call is cut into, the caller's own included. */
#define ORV_PARALLEL_MAX_SLICES 64

/* Runs callback over [begin, end) in slices of at least `grain` indices (0 counts
   as 1), up to four for each thread taking part: the calling thread takes the
   first slice, and the others go in order to whoever is free, the caller or
   worker threads kept for the program's run (a worker not scheduled yet, or
   one that cannot start, leaves its share to the others). Within one
   process-wide budget of one fewer than the online processors. Returns the
   number of slices run: 0 when nothing ran, 1 when the whole range ran on the
   caller as one slice, else 2 to 64; returns after every slice ended. */
int orv_parallel_for(uint64_t begin, uint64_t end, uint64_t grain, orv_parallel_callback callback,
                     void *user);

/* Thread entry of one slice: runs the slice record's callback. */
void *orv_parallel_slice(void *slice);

typedef struct ORV_PARALLEL_TEAM ORV_PARALLEL_TEAM;

typedef struct ORV_PARALLEL_TEAM_WORKER {
    ORV_PARALLEL_TEAM *team;
    uint64_t index; /* 1 .. size - 1; 0 is the caller */
    pthread_t thread;
    int started;
} ORV_PARALLEL_TEAM_WORKER;

/* A persistent team of worker threads sharing the parallel-for slicing rule. */
struct ORV_PARALLEL_TEAM {
    uint64_t size; /* members counting the caller, 1 to 256 */
    ORV_PARALLEL_TEAM_WORKER *workers;
    pthread_mutex_t run_lock;
    pthread_mutex_t state_lock;
    pthread_cond_t work_cond;
    pthread_cond_t done_cond;
    uint64_t generation;
    int64_t pending; /* changed atomically */
    int stop;
    uint64_t job_begin;
    uint64_t job_length;
    uint64_t job_slices;
    orv_parallel_callback job_callback;
    void *job_user;
};

/* A team of n members counting the caller; 0 asks for the online processor
   count. At most 256. Null on failure. */
ORV_PARALLEL_TEAM *orv_parallel_team_new(uint64_t n);
int orv_parallel_team_run(ORV_PARALLEL_TEAM *team, uint64_t begin, uint64_t end, uint64_t grain,
                          orv_parallel_callback callback, void *user);
uint64_t orv_parallel_team_size(const ORV_PARALLEL_TEAM *team);
/* Stops and joins the workers and nulls the caller's pointer. Not while a run
   is in progress. */
void orv_parallel_team_free(ORV_PARALLEL_TEAM **team);
void *orv_parallel_team_worker(void *worker);

/* Online processors as the system reports them (may be -1). */
long get_nb_cpu_cores(void);
/* Physical cores from the sysfs topology; the online count when unreadable. */
long get_nb_cpu_physical_cores(void);

/* The processors this process may run on, at most the online count: what
   orv_parallel_for's budget is measured from, and what callers that cut
   work into rounds for its threads count with. */
long _orv_usable_processors(void);
/* Internal, exposed for tests: extra threads a call wants for n indices. */
uint64_t _orv_parallel_wanted(uint64_t n, uint64_t grain);
/* Internal, exposed for tests: how orv_parallel_for cuts [begin, end) when
   `budget` extra threads take part (up to four slices a thread); fills the
   slice bounds of up to 64 records and returns the slice count (0 for an
   empty range). */
uint64_t _orv_parallel_plan(uint64_t begin, uint64_t end, uint64_t grain, uint64_t budget,
                            ORV_PARALLEL_SLICE *slices);
/* Internal, for tests: sets the extra threads orv_parallel_for may start
   (negative: measure again from the processor count) and returns the previous
   free budget. Only while no parallel call runs. */
int64_t _orv_parallel_set_budget(int64_t budget);
/* Internal, exposed for tests: physical cores among `configured` processors
   whose topology folders live under cpu_root ("/sys/devices/system/cpu");
   0 when none could be read. */
long _orv_count_physical_cores(const char *cpu_root, long configured);

/* Mode flags of add_threaded_process: exactly one of the first three. */
#define NORMAL_PROC 1   /* start now, else wait in the list */
#define SYNCED_PROC 2   /* stage; start_threaded_pool starts, wait_for_synced_threaded_pool waits */
#define DIRECT_PROC 4   /* start now or refuse */
#define NO_QUEUE 8      /* refuse quietly when no worker is free */
#define LOCK_HELD 1024  /* the caller already holds the pool's lock */

/* Procedure states of a worker node. */
#define FREE_PROC 16
#define STAGED_PROC 32
#define ACTIVE_PROC 64
/* Thread states of a worker node. */
#define LIVE_THREAD 128
#define STOPPING_THREAD 256
#define STOPPED_THREAD 512

typedef void *(*thread_pool_procedure)(void *argument);

typedef struct THREAD_POOL THREAD_POOL;

typedef struct THREAD_POOL_NODE {
    thread_pool_procedure procedure;
    void *argument;
    int32_t mode; /* -1 when none */
    int32_t proc_state;
    int32_t thread_state;
    pthread_t thread;
    sem_t th_start;
    sem_t th_end;
    pthread_mutex_t node_lock;
    THREAD_POOL *pool;
    int released;       /* a staged SYNCED_PROC was let go by start_threaded_pool */
    int synced_unwaited; /* a SYNCED_PROC was given and not yet waited for */
} THREAD_POOL_NODE;

typedef struct THREAD_WAITING_PROC {
    thread_pool_procedure procedure;
    void *argument;
} THREAD_WAITING_PROC;

struct THREAD_POOL {
    THREAD_POOL_NODE **thread_list;
    uint64_t nb_workers;
    uint64_t waiting_limit; /* 0: no limit */
    uint64_t nb_busy;
    pthread_mutex_t pool_lock;
    sem_t nb_tasks; /* idle flag: 1 when nothing is assigned, running or waiting */
    LIST *waiting_list;
    void (*discard)(void *argument);
};

THREAD_POOL *new_thread_pool(uint64_t nb_workers, uint64_t waiting_limit);
int add_threaded_process(THREAD_POOL *pool, thread_pool_procedure procedure, void *argument, int mode);
int start_threaded_pool(THREAD_POOL *pool);
int wait_for_synced_threaded_pool(THREAD_POOL *pool);
int set_thread_pool_discard(THREAD_POOL *pool, void (*discard)(void *argument));
int refresh_thread_pool(THREAD_POOL *pool);
int wait_for_threaded_pool(THREAD_POOL *pool);
/* Stops and joins the workers (running procedures are waited for), frees the
   pool and nulls the caller's pointer; `delay` microseconds between checks.
   Not while other threads still add to the pool. */
int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay);
void *thread_pool_processing_function(void *node);

#ifdef __cplusplus
}
#endif
