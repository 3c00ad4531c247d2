/*
 * Drives a fixed-size worker pool through its public calls and checks return values, log text and
 * side effects. To make a worker busy on demand, a test hands the pool a procedure that blocks on
 * a gate, waits until it is inside, then watches how further work is queued, refused, staged or
 * dropped. Gates, counters and journals are locals whose addresses the workers use, so a test lets
 * its procedures finish or destroys the pool before they go out of scope.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orv_thread_pool.h"

namespace {

/* Holds a worker busy until opened. */
struct Gate {
    // Guards open and entered; both kinds of waiter sleep on the one condition variable below.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Counts arrivals and is not lowered on release, so wait_entered takes a total: 2 means two
    // procedures have got in since the gate was made.
    int entered = 0;

    static void *hold(void *arg)
    {
        auto *g = static_cast<Gate *>(arg);
        std::unique_lock<std::mutex> l(g->m);
        g->entered++;
        g->cv.notify_all();
        // The predicate copes with spurious wakeups, and with wakeups meant for wait_entered.
        // Since open stays true, a procedure arriving after release passes straight through.
        g->cv.wait(l, [g] { return g->open; });
        return nullptr;
    }
    // Returns once n procedures are inside hold. An accepted procedure may not have started yet,
    // so a test that needs a busy worker calls this after adding it.
    void wait_entered(int n)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        // One gate can hold several workers, as gate2 does further down, so waking a single waiter
        // would not be enough.
        cv.notify_all();
    }
};

/* Notes which procedure ran, in order, and on which thread. */
struct Journal {
    std::mutex m;
    // Both vectors grow under the same lock, so order[i] and threads[i] describe the same run.
    std::vector<int> order;
    std::vector<pthread_t> threads;
};

struct Entry {
    Journal *journal;
    int id;
};

void *note(void *arg)
{
    auto *e = static_cast<Entry *>(arg);
    std::lock_guard<std::mutex> l(e->journal->m);
    e->journal->order.push_back(e->id);
    e->journal->threads.push_back(pthread_self());
    return nullptr;
}

// The argument must point to a std::atomic<int>, because several workers may increment the same
// counter at once.
void *count(void *arg)
{
    (*static_cast<std::atomic<int> *>(arg))++;
    return nullptr;
}

bool has_error(LogCapture &cap)
{
    // rfind with position 0 can match only at the start of the line, so "ERR:" later in a message
    // does not count as an error.
    for (auto &line : cap.lines())
        if (line.rfind("ERR:", 0) == 0)
            return true;
    return false;
}

} // namespace

TEST(ThreadPool, NullArgumentsAreRefused)
{
    LogCapture cap(7);
    std::atomic<int> n{0};
    EXPECT_EQ(add_threaded_process(nullptr, count, &n, NORMAL_PROC), 0);
    EXPECT_TRUE(cap.contains("thread_pool is not allocated, can't add processes to it !"));
    EXPECT_EQ(refresh_thread_pool(nullptr), 0);
    EXPECT_EQ(wait_for_threaded_pool(nullptr), 0);
    EXPECT_EQ(start_threaded_pool(nullptr), 0);
    EXPECT_EQ(wait_for_synced_threaded_pool(nullptr), 0);
    EXPECT_EQ(set_thread_pool_discard(nullptr, free), 0);
    EXPECT_EQ(destroy_threaded_pool(nullptr, 100), 0);
    // Two kinds of null are covered: no pointer to the handle, and a valid pointer to a handle
    // that is itself null.
    THREAD_POOL *none = nullptr;
    EXPECT_EQ(destroy_threaded_pool(&none, 100), 0);
    EXPECT_TRUE(cap.contains("if( !(pool && (*pool)) ) assert"));
}

TEST(ThreadPool, ModeMustNameExactlyOneKind)
{
    LogCapture cap(3);
    THREAD_POOL *pool = new_thread_pool(2, 0);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> n{0};
    // Each number here sets either no kind or more than one. The mode is repeated in the expected
    // message, so a refusal logged for another value would not match.
    for (int mode : {0, 3, 5, 6, 7, 8, 8 + 3}) {
        cap.clear();
        EXPECT_EQ(add_threaded_process(pool, count, &n, mode), 0) << mode;
        EXPECT_TRUE(cap.contains("invalid mode " + std::to_string(mode) +
                                 ": exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set"))
            << cap.text();
    }
    EXPECT_EQ(add_threaded_process(pool, count, &n, NORMAL_PROC + NO_QUEUE), 1);
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    // A total of 1 also shows that none of the refused calls ran count, since they were all given
    // the same counter.
    EXPECT_EQ(n.load(), 1);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
    EXPECT_EQ(pool, nullptr);
}

TEST(ThreadPool, IdlePoolWaitReturnsAtOnce)
{
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    // A generous bound: it catches a wait that sleeps through a timeout on an idle pool without
    // failing on a slow machine. The steady clock is not affected by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

TEST(ThreadPool, AllWorkersBusy)
{
    struct Case {
        const char *what;
        int mode;
        int result;
        const char *text; // logged line part
        bool error;       // logged at error level
    } cases[] = {
        {"normal queues", NORMAL_PROC, 1, "Adding ", false},
        {"no queue refuses quietly", NORMAL_PROC + NO_QUEUE, 0,
         "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add ", false},
        {"synced refused", SYNCED_PROC, 0, "Thread pool active threads are all busy, cannot add SYNCED_PROC ",
         true},
        {"direct refused", DIRECT_PROC, 0, "Thread pool active threads are all busy, cannot add DIRECT_PROC ",
         true},
    };
    LogCapture cap(7);
    // A single worker, so one held gate is enough to make the whole pool busy.
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate, NORMAL_PROC), 1);
    gate.wait_entered(1);
    std::atomic<int> ran{0};
    // The first case leaves a procedure in the queue while the others are tried, so the refusals
    // are checked with the worker busy and the list not empty.
    for (const auto &c : cases) {
        cap.clear();
        EXPECT_EQ(add_threaded_process(pool, count, &ran, c.mode), c.result) << c.what;
        EXPECT_TRUE(cap.contains(c.text)) << c.what << "\n" << cap.text();
        EXPECT_EQ(has_error(cap), c.error) << c.what << "\n" << cap.text();
    }
    // Still 0 although one add returned 1: that procedure is queued behind the gate.
    EXPECT_EQ(ran.load(), 0);
    gate.release();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    EXPECT_EQ(ran.load(), 1) << "only the queued procedure runs";
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

TEST(ThreadPool, WaitingLimit)
{
    LogCapture cap(3);
    // A limit of 0 means no limit. With 2, the held procedure is already running and does not use
    // up a place, so 2 of the 20 adds are accepted and 18 dropped.
    for (uint64_t limit : {2, 0}) {
        THREAD_POOL *pool = new_thread_pool(1, limit);
        ASSERT_NE(pool, nullptr);
        Gate gate;
        ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate, NORMAL_PROC), 1);
        gate.wait_entered(1);
        std::atomic<int> ran{0};
        // Adds return 1 or 0, so their sum is the number accepted, which must later equal the
        // number run.
        int accepted = 0;
        for (int i = 0; i < 20; i++)
            accepted += add_threaded_process(pool, count, &ran, NORMAL_PROC);
        EXPECT_EQ(accepted, limit ? 2 : 20) << limit;
        EXPECT_EQ(cap.contains("was dropped from waitlist because waitlist of thread pool"), limit != 0);
        gate.release();
        EXPECT_EQ(wait_for_threaded_pool(pool), 1);
        EXPECT_EQ(ran.load(), accepted);
        EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
        cap.clear();
    }
}

TEST(ThreadPool, LowestFreeWorkerAndFirstInFirstOut)
{
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    Journal j;
    // Worker 0 is held; the next procedure goes to worker 1.
    Gate gate;
    // With all three workers free, the lowest index is chosen, so this occupies worker 0.
    ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate, DIRECT_PROC), 1);
    gate.wait_entered(1);
    Entry first{&j, -1};
    ASSERT_EQ(add_threaded_process(pool, note, &first, DIRECT_PROC), 1);
    ASSERT_EQ(wait_for_synced_threaded_pool(pool), 1); // nothing synchronised: returns at once
    while (true) {
        // The lock is released at the end of each turn, which lets the worker running note get in
        // to write its entry.
        std::lock_guard<std::mutex> l(j.m);
        if (!j.order.empty())
            break;
    }
    {
        std::lock_guard<std::mutex> l(j.m);
        EXPECT_TRUE(pthread_equal(j.threads[0], pool->thread_list[1]->thread));
        j.order.clear();
        j.threads.clear();
    }
    // The journal entry is written while note is still running, so seeing it does not mean worker
    // 1 is free again. Its state is polled under the node lock until it is, leaving workers 1 and
    // 2 for the second gate.
    for (int state = 0; state != FREE_PROC;) {
        THREAD_POOL_NODE *n1 = pool->thread_list[1];
        pthread_mutex_lock(&n1->node_lock);
        state = n1->proc_state;
        pthread_mutex_unlock(&n1->node_lock);
    }
    // Hold workers 1 and 2 too, then queue: the list drains in order.
    Gate gate2;
    ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate2, NORMAL_PROC), 1);
    ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate2, NORMAL_PROC), 1);
    gate2.wait_entered(2);
    // Filled completely before any address is handed to the pool, because push_back may move the
    // elements and leave queued arguments dangling.
    std::vector<Entry> entries;
    for (int i = 0; i < 8; i++)
        entries.push_back({&j, i});
    for (auto &e : entries)
        ASSERT_EQ(add_threaded_process(pool, note, &e, NORMAL_PROC), 1);
    gate.release(); // only worker 0 frees up, so the list runs one at a time
    // Workers 1 and 2 are still held, so the pool is not idle and the journal is polled instead of
    // waiting for the pool.
    while (true) {
        std::lock_guard<std::mutex> l(j.m);
        if (j.order.size() == entries.size())
            break;
    }
    EXPECT_EQ(j.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Every queued entry must have run on worker 0, the one that was released; this is what makes
    // the recorded order meaningful.
    for (auto &t : j.threads)
        EXPECT_TRUE(pthread_equal(t, pool->thread_list[0]->thread));
    gate2.release();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

TEST(ThreadPool, SyncedProceduresStartTogetherAndAreAwaited)
{
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> ran{0};
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(add_threaded_process(pool, count, &ran, SYNCED_PROC), 1);
        ASSERT_EQ(add_threaded_process(pool, count, &ran, SYNCED_PROC), 1);
        // Gives a staged procedure time to run too early, which the next check would then notice.
        usleep(20000);
        EXPECT_EQ(ran.load(), 2 * round) << "staged procedures wait for the start";
        EXPECT_EQ(start_threaded_pool(pool), 1);
        EXPECT_EQ(wait_for_synced_threaded_pool(pool), 1);
        // Each round adds two: in round 1 the counter must read 2 before the start and 4 after the
        // wait. Repeating shows that staging works again after a start.
        EXPECT_EQ(ran.load(), 2 * round + 2);
        EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    }
    EXPECT_EQ(start_threaded_pool(pool), 1) << "nothing staged";
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), 1) << "nothing owed";
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

namespace {

// The discard callback receives only the argument pointer, so its record has to live at file
// scope. It is cleared for each case and read after destroy has returned.
std::vector<void *> discarded;
void discard_into(void *arg) { discarded.push_back(arg); }

} // namespace

TEST(ThreadPool, DestroyReportsProceduresThatNeverRan)
{
    struct Case {
        bool with_discard;
        const char *suffix;
    } cases[] = {{false, ", their params not released"}, {true, ", handed to its discard function"}};
    for (const auto &c : cases) {
        LogCapture cap(3);
        THREAD_POOL *pool = new_thread_pool(1, 0);
        ASSERT_NE(pool, nullptr);
        discarded.clear();
        if (c.with_discard) {
            ASSERT_EQ(set_thread_pool_discard(pool, discard_into), 1);
        }
        Gate gate;
        ASSERT_EQ(add_threaded_process(pool, Gate::hold, &gate, NORMAL_PROC), 1);
        gate.wait_entered(1);
        std::atomic<int> args[3] = {0, 0, 0};
        for (auto &a : args)
            ASSERT_EQ(add_threaded_process(pool, count, &a, NORMAL_PROC), 1);
        // The worker stays busy through every check, so the three never run.
        // Open the gate once destroy has given up waiting and told the worker
        // to stop; the node lives until the worker is joined.
        THREAD_POOL_NODE *node = pool->thread_list[0];
        // Works from node rather than pool, because destroy runs at the same time and sets pool to
        // null.
        std::thread opener([&] {
            // Starting from LIVE_THREAD forces at least one real read of the state, and the step
            // expression sleeps a millisecond between reads.
            for (int state = LIVE_THREAD; state == LIVE_THREAD; usleep(1000)) {
                pthread_mutex_lock(&node->node_lock);
                state = node->thread_state;
                pthread_mutex_unlock(&node->node_lock);
            }
            gate.release();
        });
        char want[160];
        // Built before destroy, which clears the pointer that the message prints.
        snprintf(want, sizeof want, "thread pool %p destroyed with 3 queued job(s) never run%s", (void *)pool,
                 c.suffix);
        // Returns 1 even though work was dropped; the loss shows up in the log and in the discard
        // calls.
        EXPECT_EQ(destroy_threaded_pool(&pool, 10), 1);
        opener.join();
        EXPECT_EQ(pool, nullptr);
        EXPECT_TRUE(cap.contains(want)) << cap.text();
        for (auto &a : args)
            EXPECT_EQ(a.load(), 0);
        std::vector<void *> want_discarded;
        if (c.with_discard)
            want_discarded = {&args[0], &args[1], &args[2]};
        // The comparison includes order, so arguments must be discarded in the order they were
        // queued. Without a discard function both vectors are empty.
        EXPECT_EQ(discarded, want_discarded);
    }
}

TEST(ThreadPool, ManyProducersEveryProcedureRunsOnce)
{
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    const int per_producer = 250;
    // Sized in the constructor because atomics can be neither copied nor moved; the elements start
    // at zero.
    std::vector<std::atomic<int>> hits(4 * per_producer);
    struct Arg {
        std::atomic<int> *hit;
    };
    std::vector<Arg> args(hits.size());
    for (size_t i = 0; i < hits.size(); i++)
        args[i].hit = &hits[i];
    // A lambda without captures converts to the plain function pointer the pool expects.
    auto proc = [](void *a) -> void * {
        (*static_cast<Arg *>(a)->hit)++;
        return nullptr;
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; p++)
        producers.emplace_back([&, p] {
            // Each producer has its own block of slots: producer 2 with i = 10 uses slot 510. A
            // count other than 1 therefore points to a lost or repeated run, not to shared slots.
            for (int i = 0; i < per_producer; i++)
                EXPECT_EQ(add_threaded_process(pool, proc, &args[p * per_producer + i], NORMAL_PROC), 1);
        });
    // Refreshing while the producers are still adding puts the two calls in competition for the
    // pool's state.
    for (int i = 0; i < 50; i++)
        refresh_thread_pool(pool);
    for (auto &t : producers)
        t.join();
    // Must follow the joins: a pool that is idle between two adds would otherwise let the wait
    // return before all the work was submitted.
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    for (auto &h : hits)
        ASSERT_EQ(h.load(), 1);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}
