/*
 * Runs the process helpers against real programs such as sh, printf and cat, then checks the small
 * helpers for names, files and extensions. Many tests walk a table: each row becomes a
 * null-terminated argument list, the call is made with its outputs preset to values it has to
 * overwrite, and result, exit status and logged text are compared. A LogCapture must be opened
 * before the call whose messages it should hold. Where a stop by signal is expected, the time
 * taken is checked too, often from below as well as above. Work that would change this process for
 * good, such as daemonizing, is done in a forked child that answers by exit code or pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orv_common.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<const char *>;

/* Null-terminated copy of an argument list for the spawn calls. */
struct ArgList {
    // Only the pointers are copied, so the strings must outlive the list. Scripts built at run
    // time are therefore kept in named variables beside it.
    std::vector<const char *> v;
    explicit ArgList(const Args &a) : v(a) { v.push_back(nullptr); }
    const char *const *get() { return v.data(); }
};

/* A fresh temporary folder, removed afterwards. */
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array, not a literal.
        char tmpl[] = "/tmp/orv_common_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string &name) const { return (path / name).string(); }
};

// A file that cannot be opened gives an empty string, so a caller can poll for content before the
// file exists.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The steady clock is used because a change of the system time must not disturb the time bounds in
// the tests.
double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* Waits until a file exists: a script's sign that its trap is set. */
void wait_for_file(const std::string &path)
{
    // Gives up after 500 rounds of 10 ms, about 5 s, and returns normally; the caller's own
    // expectations then show that something went wrong.
    for (int i = 0; i < 500 && !fs::exists(path); i++)
        usleep(10000);
}
// The expected log texts below spell this name out, so the two must be changed together.
const char *const MISSING = "vrel-no-such-program";

} // namespace

TEST(Spawn, WaitResults)
{
    // The result is 1 only for exit code 0. The status holds the exit code, 127 when the program
    // could not be started, or -1 when a signal ended it.
    struct Case {
        const char *program;
        Args args;
        int result, status;
        const char *log; // part of the logged text, or null
    } cases[] = {
        {"true", {}, 1, 0, nullptr},
        {"false", {}, 0, 1, nullptr},
        {"sh", {"-c", "exit 3"}, 0, 3, nullptr},
        {MISSING, {}, 0, 127, "orv_spawn_wait: vrel-no-such-program could not be found or started"},
        {"sh", {"-c", "kill -9 $$"}, 0, -1, "orv_spawn_wait: sh was ended by a signal"},
    };
    // With the flag left at 0 both calls must behave alike. Even the log text is the same, so the
    // cancel variant is also expected to report these ends under the name orv_spawn_wait.
    for (bool with_cancel : {false, true}) {
        for (auto &c : cases) {
            LogCapture cap(3);
            ArgList a(c.args);
            // 99 is none of the expected statuses, so a call that leaves the status unwritten
            // fails the comparison.
            int status = 99, cancel = 0;
            int got = with_cancel ? orv_spawn_wait_cancel(c.program, a.get(), &status, &cancel)
                                  : orv_spawn_wait(c.program, a.get(), &status);
            EXPECT_EQ(got, c.result) << c.program << " cancel " << with_cancel;
            EXPECT_EQ(status, c.status) << c.program;
            if (c.log) {
                EXPECT_TRUE(cap.contains(c.log)) << cap.text();
            }
        }
    }
    EXPECT_EQ(orv_spawn_wait("true", nullptr, nullptr), 1) << "no arguments, no status";
    EXPECT_EQ(orv_spawn_wait(nullptr, nullptr, nullptr), 0);
}

// File names and user text reach the program as they are, never through a shell.
TEST(Spawn, ArgumentsAreNeverParsedByAShell)
{
    TempDir dir;
    // Evaluated by a shell, this argument would create the file pwned, and the next one would
    // create pwned2. Their absence at the end is the proof.
    std::string trap = "$(touch " + dir.file("pwned") + ")";
    std::string semi = "x; touch " + dir.file("pwned2");
    // printf reuses its format until the arguments run out, so each one comes back followed by a
    // bar and the borders between them stay visible: "a b" gives "a b|" and not "a|b|". The last
    // one, "-n", shows that a leading dash gets no special treatment.
    ArgList a({"%s|", "a b", trap.c_str(), semi.c_str(), "'\"*?", "-n"});
    ORV_STR *out = nullptr;
    int status = -5;
    ASSERT_EQ(orv_spawn_capture("printf", a.get(), 5000, 0, &out, &status, nullptr), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out->data, out->written), "a b|" + trap + "|" + semi + "|'\"*?|-n|");
    free_orvstr_nolog(&out);
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
    EXPECT_FALSE(fs::exists(dir.file("pwned2")));
}

TEST(Spawn, SixtyTwoArgumentsAtMost)
{
    TempDir dir;
    std::vector<std::string> names;
    // Makes 63 names, f0 to f62, which is one over the limit. The shorter list below drops f62 and
    // so holds exactly 62.
    for (int i = 0; i < 63; i++)
        names.push_back(dir.file("f" + std::to_string(i)));
    // These pointers lead into the strings of the vector above, which must not be changed from
    // here on.
    Args too_many;
    for (auto &n : names)
        too_many.push_back(n.c_str());
    Args just_right(too_many.begin(), too_many.end() - 1);

    struct Case {
        const char *what;
        const char *log;
        // Brings each way of starting a program to one form: 1 for success, 0 for refusal. The two
        // pipe rows close at once, so their success also covers the program's exit code.
        std::function<int(const char *const *)> run;
    } cases[] = {
        {"wait", "orv_spawn_wait: more than 62 arguments",
         [](const char *const *a) { return orv_spawn_wait("touch", a, nullptr); }},
        {"detached", "orv_spawn_detached: more than 62 arguments",
         [](const char *const *a) { return orv_spawn_detached("touch", a); }},
        {"capture", "orv_spawn_capture: more than 62 arguments",
         [](const char *const *a) { return orv_spawn_capture("touch", a, 0, 0, nullptr, nullptr, nullptr); }},
        {"pipe", "orv_spawn_pipe_open: more than 62 arguments",
         [](const char *const *a) {
             ORV_SPAWN_PIPE *p = orv_spawn_pipe_open("touch", a, nullptr);
             return p ? orv_spawn_pipe_close(&p, 0, nullptr) : 0;
         }},
        {"read pipe", "orv_spawn_pipe_open_read: more than 62 arguments",
         [](const char *const *a) {
             ORV_SPAWN_PIPE *p = orv_spawn_pipe_open_read("touch", a, nullptr);
             return p ? orv_spawn_pipe_close(&p, 0, nullptr) : 0;
         }},
    };
    for (auto &c : cases) {
        LogCapture cap(3);
        ArgList over(too_many);
        EXPECT_EQ(c.run(over.get()), 0) << c.what;
        EXPECT_TRUE(cap.contains(c.log)) << c.what << ": " << cap.text();
        // touch would have made files here, so an empty folder shows that the list was refused
        // before anything was started, not cut down to 62.
        EXPECT_TRUE(fs::is_empty(dir.path)) << c.what << ": something was started";

        ArgList ok(just_right);
        EXPECT_EQ(c.run(ok.get()), 1) << c.what;
        // Waits 2 s at most. touch works through its arguments in order, so once f61 is there it
        // has no more files to create and the folder can be removed.
        for (int i = 0; i < 100 && !fs::exists(names[61]); i++) // the detached one runs on its own
            usleep(20000);
        EXPECT_TRUE(fs::exists(names[61])) << c.what;
        EXPECT_FALSE(fs::exists(names[62])) << c.what;
        // Takes the folder itself away as well, hence the new one. The next row needs it empty for
        // its check that nothing was started.
        fs::remove_all(dir.path);
        fs::create_directory(dir.path);
    }
}

TEST(Spawn, CancelEndsTheProgram)
{
    struct Case {
        const char *trap;
        // A program that obeys SIGTERM must be gone within 1 s. One that ignores it has to be left
        // its time before SIGKILL, so a return before 1.7 s would mean it was killed too early.
        double min_s, max_s; // from setting the flag to the return
    } cases[] = {
        {"", 0.0, 1.0},
        {"trap '' TERM;", 1.7, 4.0}, // SIGKILL 20 polls after SIGTERM
    };
    for (auto &c : cases) {
        LogCapture cap(5);
        TempDir dir;
        std::string ready = dir.file("ready");
        // The file is touched after the trap is set, so its presence proves the trap. An ignored
        // signal stays ignored across exec, and exec leaves a single process, so no separate sleep
        // can outlive the shell.
        std::string script = std::string(c.trap) + " touch '" + ready + "'; exec sleep 30";
        ArgList a({"-c", script.c_str()});
        int cancel = 0, status = 99;
        std::chrono::steady_clock::time_point set_at;
        std::thread canceller([&] {
            wait_for_file(ready);
            // Written before the flag is set and read only after the join, so the two threads
            // never touch it at the same time.
            set_at = std::chrono::steady_clock::now();
            // An atomic store, because the other thread is polling this flag inside the wait call
            // at the same moment.
            __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
        });
        EXPECT_EQ(orv_spawn_wait_cancel("sh", a.get(), &status, &cancel), 0);
        canceller.join();
        double took = seconds_since(set_at);
        EXPECT_GE(took, c.min_s) << script;
        EXPECT_LE(took, c.max_s) << script;
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(cap.contains("NOTICE:")) << cap.text();
        EXPECT_TRUE(cap.contains("orv_spawn_wait_cancel: sh stopped")) << cap.text();
    }
}

TEST(SpawnPipe, ReadUntilTheOutputEnds)
{
    ArgList ten({"0123456789"});
    ORV_SPAWN_PIPE *p = orv_spawn_pipe_open_read("printf", ten.get(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->is_read, 1);
    EXPECT_STREQ(p->program, "printf");
    char buf[100];
    // Asking for 100 bytes and getting 10 means the output ended early; a short count is not an
    // error. The next call then returns 0 for the end.
    EXPECT_EQ(orv_spawn_pipe_read(p, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(orv_spawn_pipe_read(p, buf, sizeof buf), 0);
    int status = 99;
    EXPECT_EQ(orv_spawn_pipe_close(&p, 0, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p, nullptr);

    // One call returns one whole frame, however the program's writes are cut.
    ArgList big({"-c", "head -c 300000 /dev/zero; printf END"});
    p = orv_spawn_pipe_open_read("sh", big.get(), nullptr);
    ASSERT_NE(p, nullptr);
    std::vector<char> frame(300000);
    // 300000 bytes are more than a Linux pipe holds by default (65536), so the call has to go on
    // reading until the buffer is full.
    EXPECT_EQ(orv_spawn_pipe_read(p, frame.data(), frame.size()), 300000);
    // The bytes after the frame must still be there in order, which shows that the large read took
    // nothing beyond what was asked for.
    EXPECT_EQ(orv_spawn_pipe_read(p, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "END");
    EXPECT_EQ(orv_spawn_pipe_close(&p, 0, nullptr), 1);
}

TEST(SpawnPipe, WritingWithALogFile)
{
    TempDir dir;
    std::string log = dir.file("encoder.log");
    // cat sends the input to standard output and echo writes to standard error. Finding both in
    // the log shows that both streams go there.
    ArgList a({"-c", "cat; echo done >&2"});
    ORV_SPAWN_PIPE *p = orv_spawn_pipe_open("sh", a.get(), log.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->is_read, 0);
    std::string data(100000, 'x');
    // Success is 1, not a byte count. 100000 bytes exceed the default pipe capacity, so the write
    // only finishes while cat is reading.
    EXPECT_EQ(orv_spawn_pipe_write(p, data.data(), data.size()), 1);
    EXPECT_EQ(orv_spawn_pipe_write(p, "", 0), 1);
    // Closing ends cat's input and then waits for the shell, so the log is complete when it is
    // read below.
    EXPECT_EQ(orv_spawn_pipe_close(&p, 0, nullptr), 1);
    EXPECT_EQ(slurp(log), data + "done\n");
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A log file that cannot be written is reported and the program still runs.
    LogCapture cap(3);
    // The parent folders do not exist, so opening the log fails while starting the program does
    // not.
    std::string bad = dir.file("no/such/folder.log");
    ArgList ok({"-c", "exit 0"});
    p = orv_spawn_pipe_open("sh", ok.get(), bad.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(orv_spawn_pipe_close(&p, 0, nullptr), 1);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_open: cannot write " + bad + ": No such file or directory"))
        << cap.text();
}

TEST(SpawnPipe, WritingToAnExitedProgramDoesNotEndThisProcess)
{
    LogCapture cap(3);
    ORV_SPAWN_PIPE *p = orv_spawn_pipe_open("true", nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    // Wait until it has exited, without reaping it.
    siginfo_t info;
    // WEXITED blocks until the program is gone, and with it the reading end of the pipe, so the
    // write below cannot succeed by merely filling the pipe's buffer. WNOWAIT leaves the child to
    // be waited for again, which the close needs to get its status.
    ASSERT_EQ(waitid(P_PID, (id_t)p->pid, &info, WEXITED | WNOWAIT), 0);

    std::string data(1 << 20, 'x');
    EXPECT_EQ(orv_spawn_pipe_write(p, data.data(), data.size()), 0);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_write: true stopped reading: Broken pipe")) << cap.text();
    // Still alive here; no SIGPIPE left waiting, and the signal mask is as it was.
    sigset_t pending, mask;
    // A SIGPIPE held back during the write and not collected would show up here, and would strike
    // as soon as it was unblocked.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // With a null new set the call changes nothing and only hands out the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    int status = 99;
    // The failed write does not count against the program: it exited with 0, so the close still
    // reports success.
    EXPECT_EQ(orv_spawn_pipe_close(&p, 0, &status), 1);
    EXPECT_EQ(status, 0);
}

TEST(SpawnPipe, MisuseAndMissingPrograms)
{
    LogCapture cap(7);
    ORV_SPAWN_PIPE *w = orv_spawn_pipe_open("cat", nullptr, nullptr);
    ORV_SPAWN_PIPE *r = orv_spawn_pipe_open_read("true", nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    char buf[4];
    // Reading reports misuse as -1 because 0 already means the end of the output. Writing has no
    // such clash and uses 0 for failure.
    EXPECT_EQ(orv_spawn_pipe_read(w, buf, 4), -1);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_read: cat was started to be written to"));
    EXPECT_EQ(orv_spawn_pipe_write(r, "ab", 2), 0);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_write: true was started to be read from"));
    EXPECT_EQ(orv_spawn_pipe_read(r, nullptr, 4), -1);
    EXPECT_EQ(orv_spawn_pipe_write(w, nullptr, 4), 0);
    EXPECT_EQ(orv_spawn_pipe_read(nullptr, buf, 4), -1);
    EXPECT_EQ(orv_spawn_pipe_write(nullptr, buf, 4), 0);
    EXPECT_EQ(orv_spawn_pipe_close(&w, 0, nullptr), 1);
    EXPECT_EQ(orv_spawn_pipe_close(&r, 0, nullptr), 1);
    // The first close set r to null, so a second one finds nothing to close and returns 0 without
    // touching freed memory.
    EXPECT_EQ(orv_spawn_pipe_close(&r, 0, nullptr), 0);
    EXPECT_EQ(orv_spawn_pipe_close(nullptr, 0, nullptr), 0);

    // Drops the misuse messages, so the text looked for below must come from the missing program.
    cap.clear();
    // Opening succeeds even though the program does not exist. The read then sees an output that
    // ends at once, and the failure only becomes known at the close, as status 127.
    ORV_SPAWN_PIPE *m = orv_spawn_pipe_open_read(MISSING, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(orv_spawn_pipe_read(m, buf, 4), 0);
    int status = 99;
    EXPECT_EQ(orv_spawn_pipe_close(&m, 0, &status), 0);
    EXPECT_EQ(status, 127);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_close: vrel-no-such-program could not be found or started"));
}

TEST(SpawnPipe, CloseWithStopKillsAProgramIgnoringTerm)
{
    LogCapture cap(5);
    ArgList a({"-c", "trap '' TERM; echo ready; exec sleep 30"});
    ORV_SPAWN_PIPE *p = orv_spawn_pipe_open_read("sh", a.get(), nullptr);
    ASSERT_NE(p, nullptr);
    // Exactly the length of "ready" and its newline. A larger buffer would keep the read waiting
    // for more output, or for the end of the sleep.
    char ready[6];
    ASSERT_EQ(orv_spawn_pipe_read(p, ready, sizeof ready), 6); // the trap is set
    int status = 99;
    auto t0 = std::chrono::steady_clock::now();
    // The 1 asks for the program to be stopped rather than waited for; with 0 this call would last
    // the full 30 s.
    EXPECT_EQ(orv_spawn_pipe_close(&p, 1, &status), 0);
    double took = seconds_since(t0);
    EXPECT_GE(took, 1.7);
    EXPECT_LE(took, 4.0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(cap.contains("orv_spawn_pipe_close: sh stopped")) << cap.text();
}

TEST(SpawnDetached, ReportsWhetherTheProgramStarted)
{
    TempDir dir;
    std::string mark = dir.file("mark");
    // The short sleep gives the call time to return before the mark is made, which the check right
    // after the call depends on.
    std::string script = "sleep 0.2; echo done > '" + mark + "'";
    ArgList a({"-c", script.c_str()});
    EXPECT_EQ(orv_spawn_detached("sh", a.get()), 1);
    EXPECT_FALSE(fs::exists(mark)) << "returns before the program ends";
    // Polls for the content and not for the file, since the shell creates the file before echo
    // writes into it. The limit is 250 rounds of 20 ms, about 5 s.
    for (int i = 0; i < 250 && slurp(mark) != "done\n"; i++)
        usleep(20000);
    EXPECT_EQ(slurp(mark), "done\n");

    LogCapture cap(3);
    // Although nobody waits for a detached program, a failed start must still reach the caller as
    // 0.
    EXPECT_EQ(orv_spawn_detached(MISSING, nullptr), 0);
    EXPECT_TRUE(cap.contains("orv_spawn_detached: could not start vrel-no-such-program")) << cap.text();
    EXPECT_EQ(orv_open_with_default(nullptr), 0);
}

TEST(Capture, LimitsAndResults)
{
    std::string hundred(100, 'x');
    // The result is 1 only if the program exits with 0 in time. A cut output alone does not fail
    // the call: 100 characters with limit 10 give ten, the cut flag and result 1.
    struct Case {
        const char *what;
        const char *program;
        Args args;
        // For both the time and the limit, 0 means none.
        int time_ms;
        size_t limit;
        int result, status, flags;
        std::string output;
        // Upper bound in seconds for the whole call. The last row depends on it: its background
        // sleep holds the output open for 3 s, yet the call must be back within 2.
        double max_s;
        const char *log;
    } cases[] = {
        {"output cut", "printf", {hundred.c_str()}, 0, 10, 1, 0, ORV_CAPTURE_OUTPUT_CUT, "xxxxxxxxxx", 5, nullptr},
        {"exactly the limit is not cut", "printf", {"0123456789"}, 0, 10, 1, 0, 0, "0123456789", 5, nullptr},
        {"time limit", "sleep", {"30"}, 500, 0, 0, -1, ORV_CAPTURE_TIMED_OUT, "", 1.5,
         "orv_spawn_capture: sleep stopped after 500 msecs"},
        {"both limits, partial output kept", "sh", {"-c", "printf 0123456789abc; exec sleep 30"}, 500, 10, 0, -1,
         ORV_CAPTURE_TIMED_OUT | ORV_CAPTURE_OUTPUT_CUT, "0123456789", 1.5, nullptr},
        {"errors go with the output", "sh", {"-c", "echo out; echo err >&2; exit 2"}, 5000, 0, 0, 2, 0,
         "out\nerr\n", 5, nullptr},
        {"input is empty", "cat", {}, 5000, 0, 1, 0, 0, "", 5, nullptr},
        {"missing program", MISSING, {}, 5000, 0, 0, 127, 0, "", 5,
         "orv_spawn_capture: vrel-no-such-program could not be found or started"},
        {"descendants holding the output are not waited for", "sh", {"-c", "sleep 3 & echo hi"}, 0, 0, 1, 0, 0,
         "hi\n", 2, nullptr},
    };
    for (auto &c : cases) {
        LogCapture cap(5);
        ArgList a(c.args);
        ORV_STR *out = nullptr;
        int status = 99, flags = 99;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(orv_spawn_capture(c.program, a.get(), c.time_ms, c.limit, &out, &status, &flags), c.result)
            << c.what;
        EXPECT_LE(seconds_since(t0), c.max_s) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        // A string is handed over in every row, even for empty output or a program that never
        // started, and the caller has to free it.
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_EQ(std::string(out->data, out->written), c.output) << c.what;
        free_orvstr_nolog(&out);
        if (c.log) {
            EXPECT_TRUE(cap.contains(c.log)) << c.what << ": " << cap.text();
        }
    }
}

TEST(Capture, ShellTimeoutKillsTheWholeGroup)
{
    LogCapture cap(5);
    ORV_STR *out = nullptr;
    int status = 99, flags = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The shell and its sleeping child both ignore SIGTERM; SIGKILL to the
    // group ends them 2 s after the deadline.
    EXPECT_EQ(orv_shell_capture("trap '' TERM; echo started; sleep 30; echo never", 1000, 0, &out, &status, &flags),
              0);
    // Two waits add up here: 1000 ms to the deadline and about 2 s from SIGTERM to SIGKILL.
    double took = seconds_since(t0);
    // The deadlines count from a start truncated to the millisecond, so the
    // kill may come up to a millisecond short of 3 s by this clock.
    EXPECT_GE(took, 2.998);
    EXPECT_LE(took, 5.5);
    EXPECT_EQ(flags, ORV_CAPTURE_TIMED_OUT);
    EXPECT_EQ(status, -1);
    ASSERT_NE(out, nullptr);
    // If only the sleeping child were killed, the shell would carry on and print "never". This
    // text alone shows that the shell went too.
    EXPECT_EQ(std::string(out->data), "started\n");
    free_orvstr_nolog(&out);
    EXPECT_TRUE(cap.contains("orv_shell_capture: /bin/sh stopped after 1000 msecs")) << cap.text();

    EXPECT_EQ(orv_shell_capture("echo fine", 0, 0, nullptr, &status, nullptr), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(orv_shell_capture(nullptr, 0, 0, &out, &status, &flags), 0);
}

TEST(Popen, JoinsLinesAndReportsTheExitCode)
{
    // Line ends are dropped and the pieces joined, so "a", "bb" and "ccc" become "abbccc". Sizes 4
    // to 65536 are accepted here; 0, 1 and 65537 are refused. Unlike in the spawn calls, a
    // non-zero exit code keeps result 1 and shows only in the status.
    struct Case {
        const char *cmd;
        size_t size;
        int result, status;
        const char *output; // null: none handed over
    } cases[] = {
        {"printf 'a\\nbb\\nccc\\n'", 1024, 1, 0, "abbccc"},
        {"printf abcdefghij", 4, 1, 0, "abcdefghij"},
        {"echo x; exit 4", 64, 1, 4, "x"},
        {"true", 65536, 1, 0, ""},
        {"true", 65537, 0, -1, nullptr},
        {"true", (size_t)INT_MAX + 1, 0, -1, nullptr},
        {"true", 1, 0, -1, nullptr},
        {"true", 0, 0, -1, nullptr},
    };
    for (auto &c : cases) {
        LogCapture cap(3);
        ORV_STR *out = nullptr;
        int status = 99;
        EXPECT_EQ(orv_popen(c.cmd, c.size, &out, &status), c.result) << c.cmd << " " << c.size;
        EXPECT_EQ(status, c.status) << c.cmd;
        if (c.output) {
            ASSERT_NE(out, nullptr);
            // A command without output may leave the data pointer null, which counts as empty
            // here.
            EXPECT_EQ(std::string(out->data ? out->data : ""), c.output) << c.cmd;
        } else {
            // A refused size must leave no string behind, together with status -1.
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(cap.contains("read_buf_size")) << cap.text();
        }
        free_orvstr_nolog(&out);
    }
}

TEST(SystemNb, PipesBothWays)
{
    int out_fd = -1, in_fd = -1;
    pid_t pid = system_nb("tr a-z A-Z", &out_fd, &in_fd);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(in_fd, "hello", 5), 5);
    // tr sees the end of its input only when this end is closed. Without it the read loop below
    // could wait for ever.
    close(in_fd);
    char buf[16] = {0};
    ssize_t n, got = 0;
    // One byte of the zeroed buffer is always kept back, so what was read stays a terminated
    // string.
    while ((n = read(out_fd, buf + got, sizeof buf - 1 - got)) > 0)
        got += n;
    close(out_fd);
    EXPECT_STREQ(buf, "HELLO");
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(system_nb(nullptr, nullptr, nullptr), -1);
}

TEST(Reaper, FinishedChildrenLeaveNoZombie)
{
    // In a child process, so the handler does not reap this test's children.
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // The child answers by exit code: 2 if the handler could not be installed, 1 if the zombie
        // stayed, 0 if it was reaped. It leaves by _exit so that the test framework's exit
        // handlers and buffered output do not run twice.
        if (!sigchld_handler_installer())
            _exit(2);
        pid_t kid = fork();
        if (kid == 0)
            _exit(0);
        // A zombie keeps its /proc entry until someone waits for it, so the entry's disappearance
        // proves the reaping. The loop allows about 2 s.
        std::string proc = "/proc/" + std::to_string(kid);
        for (int i = 0; i < 200; i++) {
            if (access(proc.c_str(), F_OK) != 0)
                _exit(0); // reaped
            usleep(10000);
        }
        _exit(1);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(tester, &ws, 0), tester);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

TEST(Daemonize, DetachesFromTheSession)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        close(fds[0]);
        // Must be read before daemonizing, as it is what the new session is compared with.
        pid_t old_sid = getsid(0);
        // Keep descriptors so the daemon can report through the pipe.
        if (!orv_daemonize_ex(0x02))
            _exit(3);
        char cwd[64] = "";
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        // The mask can only be read by setting one; the old value comes back.
        mode_t mask = umask(0);
        char report[160];
        // Four fields: session changed, mask, working folder, session leader. A correct daemon
        // therefore reports "1 0 / 0".
        int len = snprintf(report, sizeof report, "%d %d %s %d", getsid(0) != old_sid, (int)mask, cwd,
                           getsid(0) == getpid());
        ssize_t ignored = write(fds[1], report, (size_t)len);
        (void)ignored;
        _exit(0);
    }
    // While this copy of the writing end is open, the read loop below would never see the end of
    // the pipe.
    close(fds[1]);
    int ws = 0;
    ASSERT_EQ(waitpid(first, &ws, 0), first);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the first parent leaves with status 0";
    char buf[160] = {0};
    ssize_t n, got = 0;
    // The daemon is not a direct child, so it cannot be waited for. The pipe closing when it exits
    // is what ends this loop.
    while ((n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0)
        got += n;
    close(fds[0]);
    // New session, umask 0, at "/", and not a session leader after the second fork.
    EXPECT_STREQ(buf, "1 0 / 0");
}

TEST(ProcessFacts, NamesAndFiles)
{
    char *name = get_prog_name();
    char *dir = get_prog_dir();
    ASSERT_NE(name, nullptr);
    ASSERT_NE(dir, nullptr);
    // The name of the test program itself; renaming the built binary breaks this line.
    EXPECT_STREQ(name, "test_orvane");
    EXPECT_TRUE(fs::exists(fs::path(dir) / name)) << dir;
    free(name);
    free(dir);

    char host[256];
    EXPECT_EQ(get_computer_name(host, sizeof host), 1);
    char want[256] = {0};
    gethostname(want, sizeof want);
    EXPECT_STREQ(host, want);
    EXPECT_EQ(get_computer_name(nullptr, 10), 0);
    EXPECT_EQ(get_computer_name(host, 0), 0);
    // Two bytes hold one character and the terminator, so a host name of two or more cannot fit.
    // The call must then fail and leave "U" in the buffer.
    if (strlen(want) >= 2) {
        LogCapture cap(3);
        char tiny[2];
        EXPECT_EQ(get_computer_name(tiny, sizeof tiny), 0);
        EXPECT_STREQ(tiny, "U");
        EXPECT_TRUE(cap.contains(" on gethostname !"));
    }

    TempDir tmp;
    std::string readable = tmp.file("r"), unreadable = tmp.file("w");
    std::ofstream(readable) << "x";
    std::ofstream(unreadable) << "x";
    // Write permission only. The file is there but cannot be read, and file_exist is expected to
    // answer 0 for it.
    chmod(unreadable.c_str(), 0200);
    EXPECT_EQ(file_exist(readable.c_str()), 1);
    EXPECT_EQ(file_exist(tmp.file("missing").c_str()), 0);
    EXPECT_EQ(file_exist(nullptr), 0);
    if (geteuid() != 0) { // root reads anything
        EXPECT_EQ(file_exist(unreadable.c_str()), 0);
    }
}

TEST(ProcessFacts, AbortWritesTheTextAndExits)
{
    // This style runs the test binary anew for the exit check instead of continuing from a plain
    // fork, which matters as earlier tests have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(orv_abort("bad %d", 7), testing::ExitedWithCode(1), "^bad 7$");
    std::string longer(2000, 'y');
    // Long text is cut, not refused: of 2000 characters 1023 come out, and the anchors make sure
    // there are no more.
    EXPECT_EXIT(orv_abort("%s", longer.c_str()), testing::ExitedWithCode(1), "^y{1023}$");
}

TEST(FileExtension, LastComponentOnly)
{
    // Slash and backslash both end a folder, and only dots after the last one count. A dot that
    // begins the name or ends it gives no extension, so ".bashrc" and "name." yield an empty
    // string.
    struct Case {
        const char *path, *ext;
    } cases[] = {
        {"photo.CR2", ".CR2"},
        {"/a/b/archive.tar.gz", ".gz"},
        {"/a/b.c/file", ""},
        {"C:\\shots.2024\\file", ""},
        {"C:\\shots\\file.nef", ".nef"},
        {"dir.d/.hidden", ""},
        {".bashrc", ""},
        {"name.", ""},
        {"dir/name.", ""},
        {"", ""},
        {"a.b/", ""},
    };
    for (auto &c : cases) {
        const char *got = orv_get_file_extension(c.path);
        EXPECT_STREQ(got, c.ext) << c.path;
        // A result that is not empty lies inside the given path, so it must not be freed and lives
        // only as long as the path.
        if (*got) {
            EXPECT_TRUE(got >= c.path && got < c.path + strlen(c.path)) << "points into the path";
        }
    }
    EXPECT_STREQ(orv_get_file_extension(nullptr), "");
}
