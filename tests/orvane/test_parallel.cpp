/*
 * Exercises the splitting of an index range into slices that the caller and worker threads run,
 * both through orv_parallel_for with its process-wide thread budget and through teams of a fixed
 * size. Most tests pass Recorder::visit as the callback, then compare the recorded ranges and
 * threads with the layout that plan() computes without running anything. For orv_parallel_for the
 * expected layout comes from free_budget(), so it fits the machine at hand. Some tests change
 * process or thread settings, such as default thread attributes and the processor mask, and put
 * them back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv_thread_pool.h"

namespace {

using Bounds = std::vector<std::pair<uint64_t, uint64_t>>;

/* Records every call: how often each index was visited, which ranges ran and
   on which thread. */
struct Recorder {
    // Maps an index to its counter: with a range of 1000..1100, index 1003 counts in hits[3].
    uint64_t begin = 0;
    std::vector<std::atomic<int>> hits;
    // Guards ranges and threads, which are appended together, so threads[i] is the thread that ran
    // ranges[i].
    std::mutex lock;
    Bounds ranges;
    std::vector<pthread_t> threads;

    // The counters are sized here once, since atomics can be neither copied nor moved. The range
    // must not be reversed, or e - b would wrap to a huge size.
    Recorder(uint64_t b, uint64_t e) : begin(b), hits(e - b) {}

    static void visit(uint64_t first, uint64_t end, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        // Counting happens outside the lock, so slices really overlap in time and an index handed
        // out twice is still counted correctly.
        for (uint64_t i = first; i < end; i++)
            r->hits[i - r->begin]++;
        std::lock_guard<std::mutex> g(r->lock);
        r->ranges.emplace_back(first, end);
        r->threads.push_back(pthread_self());
    }

    // Fails for a skipped index as well as a repeated one. Call it after the run has returned,
    // when no slice is still counting.
    bool each_once() const
    {
        for (auto &h : hits)
            if (h.load() != 1)
                return false;
        return true;
    }

    // Slices finish in any order, so they are sorted before a comparison with plan(). Sorting a
    // copy keeps ranges in step with threads.
    Bounds sorted_ranges()
    {
        Bounds b = ranges;
        std::sort(b.begin(), b.end());
        return b;
    }

    bool all_on(pthread_t t) const
    {
        for (auto &th : threads)
            if (!pthread_equal(th, t))
                return false;
        return true;
    }
};

void never_called(uint64_t, uint64_t, void *user) { (*static_cast<int *>(user))++; }

// Returns the slices as pairs of first index and end, the end not included. The array has room for
// the largest number of slices a plan may have.
Bounds plan(uint64_t begin, uint64_t end, uint64_t grain, uint64_t budget)
{
    ORV_PARALLEL_SLICE s[ORV_PARALLEL_MAX_SLICES];
    uint64_t n = _orv_parallel_plan(begin, end, grain, budget, s);
    Bounds out;
    for (uint64_t i = 0; i < n; i++)
        out.emplace_back(s[i].first, s[i].end);
    return out;
}

// The number of extra threads a call may use when no other call holds some: the caller takes one
// processor itself, so 8 usable processors leave 7.
uint64_t free_budget()
{
    long cores = _orv_usable_processors();
    return cores > 1 ? (uint64_t)cores - 1 : 0;
}

} // namespace

TEST(ParallelFor, EmptyRangeOrNullCallbackRunsNothing)
{
    struct Case {
        uint64_t begin, end;
        bool with_callback;
    } cases[] = {{0, 100, false}, {5, 5, true}, {9, 3, true}, {0, 0, true}};
    // A reversed range such as 9..3 counts as empty. The return value is the number of slices,
    // hence 0 here.
    for (const auto &c : cases) {
        int calls = 0;
        EXPECT_EQ(orv_parallel_for(c.begin, c.end, 1, c.with_callback ? never_called : nullptr, &calls), 0)
            << c.begin << ".." << c.end;
        EXPECT_EQ(calls, 0);
    }
}

// The cut for a given machine: budget is one fewer than its processor count.
TEST(ParallelFor, SliceBoundsForProcessorCounts)
{
    // The grain is the least length of a slice, not its exact size. 100 by 32 gives 100 / 32 = 3
    // slices, and the index left over goes to the front: 34, 33, 33. With budget 1 there are two
    // threads and up to 4 * 2 = 8 slices, so 17 indices become one slice of 3 and seven of 2.
    // Budget 0 gives a single slice. The last case ends at UINT64_MAX, where a bound computed past
    // the end would wrap.
    struct Case {
        const char *what;
        uint64_t begin, end, grain, budget;
        Bounds want;
    } cases[] = {
        {"100 by 32 on 8 processors", 0, 100, 32, 7, {{0, 34}, {34, 67}, {67, 100}}},
        {"offset range", 1000, 1100, 32, 7, {{1000, 1034}, {1034, 1067}, {1067, 1100}}},
        {"grain 0 counts as 1", 0, 2, 0, 7, {{0, 1}, {1, 2}}},
        {"shorter than two grains", 0, 31, 16, 7, {{0, 31}}},
        {"exactly two grains", 0, 32, 16, 7, {{0, 16}, {16, 32}}},
        {"single processor", 0, 1000, 1, 0, {{0, 1000}}},
        {"two processors, four slices each", 0, 17, 1, 1,
         {{0, 3}, {3, 5}, {5, 7}, {7, 9}, {9, 11}, {11, 13}, {13, 15}, {15, 17}}},
        {"two processors, fewer grains", 0, 7, 2, 1, {{0, 3}, {3, 5}, {5, 7}}},
        {"budget partly spent, one grain a slice", 0, 10, 1, 3,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
        {"whole-range top index", UINT64_MAX - 4, UINT64_MAX, 2, 7,
         {{UINT64_MAX - 4, UINT64_MAX - 2}, {UINT64_MAX - 2, UINT64_MAX}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plan(c.begin, c.end, c.grain, c.budget), c.want) << c.what;
}

TEST(ParallelFor, NeverMoreThan64Slices)
{
    // The count is the smallest of n / grain, four slices per thread, and 64. 1000 by 1 with
    // budget 5 gives 4 * 6 = 24; 130 by 2 would give 65 and is held to 64; 126 by 2 gives 63.
    struct Case {
        uint64_t n, grain, budget, slices;
    } cases[] = {{64, 1, 127, 64}, {1000, 1, 127, 64}, {1000, 1, 200, 64}, {1000, 1, 5, 24},
                 {1000, 1, 15, 64}, {130, 2, 1000, 64}, {126, 2, 1000, 63}};
    for (const auto &c : cases) {
        Bounds b = plan(0, c.n, c.grain, c.budget);
        ASSERT_EQ(b.size(), c.slices) << c.n << "/" << c.grain << " budget " << c.budget;
        // Contiguous, covering, and every slice at least a grain long.
        uint64_t at = 0;
        for (auto &[first, end] : b) {
            EXPECT_EQ(first, at);
            EXPECT_GE(end - first, c.grain);
            at = end;
        }
        EXPECT_EQ(at, c.n);
    }
}

TEST(ParallelFor, EveryIndexOnceAndCallerRunsFirstSlice)
{
    // Among these are a single index, grain 0, a range that does not start at 0, and 12288 indices
    // under a grain of 16384, which stay in one slice.
    struct Case {
        uint64_t begin, end, grain;
    } cases[] = {{0, 100, 32}, {0, 1, 1}, {0, 2, 0}, {7, 7 + 1000, 1}, {0, 100000, 16},
                 {3, 3 + 4096 * 3, 16384}, {0, 65, 1}};
    for (const auto &c : cases) {
        Recorder r(c.begin, c.end);
        int got = orv_parallel_for(c.begin, c.end, c.grain, Recorder::visit, &r);
        // Expects the full budget, which holds because no other call is running at this point.
        Bounds want = plan(c.begin, c.end, c.grain, free_budget());
        EXPECT_EQ(got, (int)want.size()) << c.begin << ".." << c.end << "/" << c.grain;
        EXPECT_TRUE(r.each_once());
        EXPECT_EQ(r.sorted_ranges(), want);
        // Slice 0 always runs on the calling thread.
        for (size_t i = 0; i < r.ranges.size(); i++) {
            // ranges is in order of completion, so slice 0 has to be found by its first index.
            if (r.ranges[i].first == c.begin) {
                EXPECT_TRUE(pthread_equal(r.threads[i], pthread_self()));
            }
        }
    }
}

namespace {

// Shared by all outer slices and the calls nested in them, hence the atomic counters.
struct Nest {
    enum Where { FROM_CALLBACK, FROM_OTHER_THREAD } where;
    std::atomic<int> inner_calls{0};
    std::atomic<int> inner_not_inline{0};
    std::atomic<long> inner_indices{0};
};

void count_indices(uint64_t first, uint64_t end, void *user)
{
    static_cast<Nest *>(user)->inner_indices += (long)(end - first);
}

void inner_call(Nest *n)
{
    // A return value of 1 means the range was not split, which is how an inline run shows.
    int got = orv_parallel_for(0, 1000, 1, count_indices, n);
    n->inner_calls++;
    if (got != 1)
        n->inner_not_inline++;
}

// Ignores its own range and makes one nested call per outer slice, so the number of nested calls
// must equal the number of slices.
void outer(uint64_t, uint64_t, void *user)
{
    auto *n = static_cast<Nest *>(user);
    if (n->where == Nest::FROM_CALLBACK) {
        inner_call(n);
    } else {
        // A new thread shows that the budget is held for the whole process and not just for the
        // calling thread. Joining it here keeps the nested call inside the outer slice, while the
        // budget is still taken.
        std::thread t(inner_call, n);
        t.join();
    }
}

} // namespace

TEST(ParallelFor, CallsWhileBudgetIsHeldRunInline)
{
    if (free_budget() == 0)
        GTEST_SKIP() << "one processor: every call runs inline anyway";
    for (auto where : {Nest::FROM_CALLBACK, Nest::FROM_OTHER_THREAD}) {
        Nest n;
        n.where = where;
        // 64 slices want 63 threads: more than this machine's whole budget.
        int outer_slices = orv_parallel_for(0, 64, 1, outer, &n);
        EXPECT_EQ(outer_slices, (int)plan(0, 64, 1, free_budget()).size());
        EXPECT_EQ(n.inner_calls.load(), outer_slices);
        EXPECT_EQ(n.inner_not_inline.load(), 0);
        // Each nested call covers 1000 indices, so 8 outer slices must add up to 8000.
        EXPECT_EQ(n.inner_indices.load(), 1000L * outer_slices);
    }
    // The budget is whole again afterwards.
    Recorder r(0, 1000);
    // A budget not fully given back would yield fewer slices here on machines where the budget
    // limits the count.
    EXPECT_EQ(orv_parallel_for(0, 1000, 1, Recorder::visit, &r), (int)plan(0, 1000, 1, free_budget()).size());
}

namespace {

/* Makes every new thread with default attributes fail to start: its stack
   cannot be mapped. */
class ThreadStartFails {
public:
    ThreadStartFails()
    {
        pthread_attr_t a;
        // Saved before anything changes, since the destructor puts these attributes back.
        pthread_getattr_default_np(&saved_);
        pthread_attr_init(&a);
        // 2^47 bytes are 128 TiB, as much as the usual user address space on x86-64, so mapping
        // such a stack fails.
        pthread_attr_setstacksize(&a, (size_t)1 << 47);
        ok_ = pthread_setattr_default_np(&a) == 0;
        pthread_attr_destroy(&a);
    }
    // Runs on every way out of the test, a skip included, so later tests can start threads again.
    ~ThreadStartFails()
    {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    // Tries a real thread, because accepting the attributes does not prove that a start will fail.
    // A thread that does start is joined, and the answer is false.
    bool works()
    {
        pthread_t t;
        if (!ok_)
            return false;
        if (pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0) {
            pthread_join(t, nullptr);
            return false;
        }
        return true;
    }

private:
    pthread_attr_t saved_;
    bool ok_ = false;
};

} // namespace

TEST(ParallelFor, FailedThreadStartRunsItsSliceOnCaller)
{
    if (free_budget() == 0)
        GTEST_SKIP() << "one processor: no thread is ever started";
    struct Case {
        uint64_t begin, end, grain;
    } cases[] = {{0, 100, 32}, {0, 100000, 16}, {5, 5 + 64, 1}};
    // Must live to the end of the test: the failing defaults apply only while this object exists.
    ThreadStartFails fails;
    if (!fails.works())
        GTEST_SKIP() << "cannot make thread creation fail here";
    for (const auto &c : cases) {
        Recorder r(c.begin, c.end);
        int got = orv_parallel_for(c.begin, c.end, c.grain, Recorder::visit, &r);
        Bounds want = plan(c.begin, c.end, c.grain, free_budget());
        EXPECT_EQ(got, (int)want.size());
        EXPECT_TRUE(r.each_once());
        // Compared without sorting: with one thread doing all the work, the recorded order is the
        // order of execution.
        EXPECT_EQ(r.ranges, want) << "the caller runs the slices in order";
        EXPECT_TRUE(r.all_on(pthread_self()));
    }
}

namespace {

/* The caller's slice made slow or not: slow, the workers take theirs; quick,
   the caller may take slices no worker has come to yet. */
struct SlowFirst {
    Recorder *recorder;
    bool slow;
};

void slow_first_visit(uint64_t first, uint64_t end, void *user)
{
    auto *s = static_cast<SlowFirst *>(user);
    // Recognises the caller's slice by index 0, so this works only for ranges that start at 0.
    if (s->slow && first == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    Recorder::visit(first, end, s->recorder);
}

/* The last slice takes 2 ms: the caller waits for its worker past the spin. */
void slow_last_visit(uint64_t first, uint64_t end, void *user)
{
    auto *s = static_cast<SlowFirst *>(user);
    // The last slice is the one that ends where the recorder's range ends, 0 + 64 in the test
    // below.
    if (end == s->recorder->begin + s->recorder->hits.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Recorder::visit(first, end, s->recorder);
}

} // namespace

TEST(ParallelFor, BackToBackCallsRunEverySliceOnceWhoeverTakesIt)
{
    const Bounds want = plan(0, 64, 1, free_budget());
    // Recorder and SlowFirst live on the stack for one round only. orv_parallel_for must therefore
    // not return while a worker is still in a slice, or that worker would write to a dead object.
    for (int call = 0; call < 3000; call++) {
        Recorder r(0, 64);
        // Every third call is slow, so rounds where workers get their slices mix with rounds where
        // the caller may take them.
        SlowFirst s{&r, call % 3 == 0};
        ASSERT_EQ(orv_parallel_for(0, 64, 1, slow_first_visit, &s), (int)want.size());
        ASSERT_TRUE(r.each_once()) << "call " << call;
        ASSERT_EQ(r.sorted_ranges(), want) << "call " << call;
        for (size_t i = 0; i < r.ranges.size(); i++)
            if (r.ranges[i].first == 0)
                ASSERT_TRUE(pthread_equal(r.threads[i], pthread_self())) << "slice 0 left the caller";
    }
}

// Calls far apart find the workers asleep, calls close together find them
// spinning, and a slow slice keeps the caller waiting past its spin: every
// slice still runs once and every call returns.
TEST(ParallelFor, CallsFindTheWorkersAsleepOrSpinning)
{
    if (free_budget() == 0)
        GTEST_SKIP() << "one processor: no thread is ever started";
    const Bounds want = plan(0, 64, 1, free_budget());
    // The two patterns overlap: every fourth call follows a 3 ms pause and every fifth has the
    // slow last slice, so calls 0 and 20 combine both.
    for (int call = 0; call < 40; call++) {
        if (call % 4 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        Recorder r(0, 64);
        SlowFirst s{&r, false};
        ASSERT_EQ(orv_parallel_for(0, 64, 1, call % 5 == 0 ? slow_last_visit : slow_first_visit, &s),
                  (int)want.size());
        ASSERT_TRUE(r.each_once()) << "call " << call;
    }
}

TEST(ParallelTeam, SizesAndInlineRuns)
{
    EXPECT_EQ(orv_parallel_team_size(nullptr), 0u);

    // The size counts the caller too, which is why a team of 1 runs everything on the calling
    // thread. A request for 1000 is held to 256, and 0 asks for one thread per online processor.
    struct Case {
        uint64_t ask, size;
    } cases[] = {{1, 1}, {3, 3}, {1000, 256}, {0, (uint64_t)std::max(1L, get_nb_cpu_cores())}};
    for (const auto &c : cases) {
        ORV_PARALLEL_TEAM *team = orv_parallel_team_new(c.ask);
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(orv_parallel_team_size(team), c.size) << c.ask;
        orv_parallel_team_free(&team);
        EXPECT_EQ(team, nullptr);
    }

    ORV_PARALLEL_TEAM *one = orv_parallel_team_new(1);
    Recorder r(0, 1000);
    EXPECT_EQ(orv_parallel_team_run(one, 0, 1000, 1, Recorder::visit, &r), 1);
    EXPECT_TRUE(r.each_once());
    EXPECT_TRUE(r.all_on(pthread_self()));
    orv_parallel_team_free(&one);

    Recorder n(0, 10);
    // A null team is no error: the range runs inline as one slice, and an empty range still gives
    // 0.
    EXPECT_EQ(orv_parallel_team_run(nullptr, 0, 10, 1, Recorder::visit, &n), 1);
    int calls = 0;
    EXPECT_EQ(orv_parallel_team_run(nullptr, 4, 4, 1, never_called, &calls), 0);
    EXPECT_EQ(calls, 0);
    ORV_PARALLEL_TEAM *none = nullptr;
    orv_parallel_team_free(&none);
    orv_parallel_team_free(nullptr);
}

TEST(ParallelTeam, BackToBackJobsCoverEveryIndexOnce)
{
    ORV_PARALLEL_TEAM *team = orv_parallel_team_new(4);
    ASSERT_NE(team, nullptr);
    // A team of 4 makes at most one slice per thread, unlike orv_parallel_for with its four. 10
    // indices become 3, 3, 2, 2; 100 by 32 allows 3 slices only, and 31 by 16 only one.
    struct Case {
        uint64_t begin, end, grain;
        int slices;
        Bounds want;
    } cases[] = {
        {0, 10, 1, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {0, 100, 32, 3, {{0, 34}, {34, 67}, {67, 100}}},
        {50, 53, 1, 3, {{50, 51}, {51, 52}, {52, 53}}},
        {0, 31, 16, 1, {{0, 31}}},
    };
    // The same team serves all 200 rounds, 50 of each case, so the number of threads with work
    // changes from job to job.
    for (int round = 0; round < 200; round++) {
        const auto &c = cases[round % 4];
        Recorder r(c.begin, c.end);
        ASSERT_EQ(orv_parallel_team_run(team, c.begin, c.end, c.grain, Recorder::visit, &r), c.slices);
        ASSERT_TRUE(r.each_once()) << round;
        ASSERT_EQ(r.sorted_ranges(), c.want) << round;
    }
    orv_parallel_team_free(&team);
}

namespace {

struct TeamNest {
    ORV_PARALLEL_TEAM *team;
    std::atomic<int> inner_not_inline{0};
    std::atomic<long> inner_indices{0};
};

void team_inner(uint64_t first, uint64_t end, void *user)
{
    static_cast<TeamNest *>(user)->inner_indices += (long)(end - first);
}

void team_outer(uint64_t, uint64_t, void *user)
{
    auto *n = static_cast<TeamNest *>(user);
    // Runs while the team is busy with the outer job. Waiting for the team here would never end,
    // because the outer job waits for this slice.
    if (orv_parallel_team_run(n->team, 0, 100, 1, team_inner, n) != 1)
        n->inner_not_inline++;
}

} // namespace

TEST(ParallelTeam, NestedRunOnSameTeamRunsInline)
{
    TeamNest n;
    n.team = orv_parallel_team_new(3);
    ASSERT_NE(n.team, nullptr);
    EXPECT_EQ(orv_parallel_team_run(n.team, 0, 3, 1, team_outer, &n), 3);
    EXPECT_EQ(n.inner_not_inline.load(), 0);
    // Three outer slices with 100 inner indices each.
    EXPECT_EQ(n.inner_indices.load(), 300);
    orv_parallel_team_free(&n.team);
}

// A process held to one processor (taskset, a container's cpuset) starts no
// thread that could only wait its turn, while more are online.
TEST(ParallelCores, AProcessorMaskBoundsTheBudget)
{
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    // Ends because a running thread's mask has at least one processor set. The processor is taken
    // from the saved mask, since processor 0 may not be allowed.
    while (!CPU_ISSET(first, &saved))
        first++;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const long usable = _orv_usable_processors();
    // The budget is set anew after each change of the mask, so the call below is sized by the new
    // mask and not by what earlier calls left behind.
    _orv_parallel_set_budget(-1);
    std::atomic<int> calls{0};
    const int slices = orv_parallel_for(
        0, 1000, 1, [](uint64_t, uint64_t, void *user) { static_cast<std::atomic<int> *>(user)->fetch_add(1); },
        &calls);
    // Results are kept in variables and checked after this point. An ASSERT placed before it would
    // leave the test with the thread still held to one processor.
    sched_setaffinity(0, sizeof saved, &saved);
    _orv_parallel_set_budget(-1);
    EXPECT_EQ(usable, 1);
    EXPECT_EQ(slices, 1);
    EXPECT_EQ(calls.load(), 1);
    // With the mask restored, the count is limited both by the mask and by the number of
    // processors online.
    EXPECT_EQ(_orv_usable_processors(), std::min<long>(CPU_COUNT(&saved), get_nb_cpu_cores()));
}

TEST(ParallelCores, CountsFromTopology)
{
    EXPECT_EQ(get_nb_cpu_cores(), sysconf(_SC_NPROCESSORS_ONLN));
    long physical = get_nb_cpu_physical_cores();
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, std::max(sysconf(_SC_NPROCESSORS_CONF), get_nb_cpu_cores()));

    namespace fs = std::filesystem;
    // Hardware threads of one core list the same siblings, so the result is the number of
    // different lists: eight files with four distinct lists give 4. A missing file or one without
    // a number adds nothing.
    struct Case {
        const char *what;
        std::vector<const char *> siblings; // null: no topology file
        long want;
    } cases[] = {
        {"two threads per core", {"0,4\n", "1,5\n", "2,6\n", "3,7\n", "0,4\n", "1,5\n", "2,6\n", "3,7\n"}, 4},
        {"range form", {"0-1\n", "0-1\n", "2-3\n", "2-3\n"}, 2},
        {"one thread per core", {"0\n", "1\n", "2\n"}, 3},
        {"missing files count nothing", {"0\n", nullptr, "2\n"}, 2},
        {"nothing readable", {nullptr, "junk\n"}, 0},
    };
    for (const auto &c : cases) {
        // The process id keeps test processes running at the same time apart. The tree is removed
        // first, so files left by an earlier run cannot add to the count.
        fs::path root = fs::temp_directory_path() / ("orv_cpu_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (size_t i = 0; i < c.siblings.size(); i++) {
            // Skipping leaves a gap in the numbering: in the case with a missing file, cpu0 and
            // cpu2 exist and cpu1 does not.
            if (!c.siblings[i])
                continue;
            fs::path dir = root / ("cpu" + std::to_string(i)) / "topology";
            fs::create_directories(dir);
            FILE *f = fopen((dir / "thread_siblings_list").c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.siblings[i], f);
            fclose(f);
        }
        // The processor count passed in includes the entries without a file, so the function has
        // to step over the gaps to reach those behind them.
        EXPECT_EQ(_orv_count_physical_cores(root.c_str(), (long)c.siblings.size()), c.want) << c.what;
        fs::remove_all(root);
    }
}
