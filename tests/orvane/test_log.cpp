/*
 * Checks the logger's line format, level threshold, targets, guard and allocation macros,
 * environment dump and the separate safe log. Most tests open a LogCapture at a chosen level, log
 * something, and compare the captured lines. Level and target are shared by the whole process,
 * which is why the silent start is checked in a child process and one test changes both while four
 * threads are logging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"

namespace {

// The guard macro makes its enclosing function return the given value, so it needs a function of
// its own; the parameter's name shows up in the logged text.
int guarded(const char *path)
{
    ORV_ASSERT(path, -1);
    return 0;
}

} // namespace

TEST(Log, SilentUntilLevelIsSet)
{
    // A fresh process: the threshold starts silent whatever the level.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the level is still -1, and the pattern requires its stderr to
    // be empty.
    EXPECT_EXIT(
        {
            orv_log(LOG_EMERG, "must not appear");
            fflush(stderr);
            exit(get_log_level() == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(Log, LineFormatWithoutColours)
{
    LogCapture cap(5);
    // This must stay directly above the call it describes, because the expected line number is
    // computed from here.
    int line = __LINE__ + 1;
    orv_log(LOG_NOTICE, "hello %d", 42);
    orv_log(LOG_INFO, "not shown");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The path is matched as the compiler was given it, so the test depends on being built with a
    // path relative to the project root.
    std::regex re("NOTICE:[0-9]+:tests/orvane/test_log\\.cpp->TestBody:" + std::to_string(line) + " hello 42");
    EXPECT_TRUE(std::regex_match(lines[0], re)) << lines[0];
}

TEST(Log, ThresholdAndTargetSelectors)
{
    LogCapture cap(5);
    // Nine calls, but only levels 0 to 5 come through: -1 is dropped although it is below the
    // threshold, and 6 and 7 are above it.
    for (int level = -1; level <= 7; level++)
        _orv_log(level, "f", "fn", 1, "L%d", level);
    set_log_level(LOG_TO_JOURNAL);
    set_log_level(LOG_TO_FILE); // target selectors leave the threshold alone
    EXPECT_EQ(get_log_level(), 5);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 6u);
    const char *names[] = {"EMERG", "ALERT", "CRITICAL", "ERR", "WARNING", "NOTICE"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(lines[i].rfind(names[i], 0), 0u) << lines[i];
}

TEST(Log, NullFormatAndNullNames)
{
    LogCapture cap(7);
    // Missing names are printed as NULL and a missing format gives an empty message, so the line
    // ends in the space after the line number.
    _orv_log(LOG_ERR, nullptr, nullptr, 9, nullptr);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("ERR:[0-9]+:NULL->NULL:9 "))) << lines[0];
}

TEST(Log, GuardLogsExpressionAtDebug)
{
    LogCapture cap(7);
    EXPECT_EQ(guarded(nullptr), -1);
    EXPECT_TRUE(cap.contains("DEBUG:")) << cap.text();
    EXPECT_TRUE(cap.contains(" if( !(path) ) assert at line ")) << cap.text();
    EXPECT_TRUE(cap.contains(" of tests/orvane/test_log.cpp")) << cap.text();
}

TEST(Log, AllocationAndFreeTexts)
{
    LogCapture cap(7);
    char *p = nullptr;
    ORV_FREE(p);
    EXPECT_TRUE(cap.contains("Free( p ) already done or NULL at line ")) << cap.text();
    char *big = nullptr;
    // 1 << 62 is 4611686018427387904 bytes, more than any allocator can give, so the failure path
    // is certain to run.
    ORV_CALLOC(big, (size_t)1 << 62, char);
    EXPECT_EQ(big, nullptr);
    EXPECT_TRUE(cap.contains("( big *)calloc( 4611686018427387904 , sizeof( char ) ) ")) << cap.text();
    char *block = (char *)malloc(4);
    int ok = 1;
    // volatile keeps the compiler from seeing the impossible size and warning about it or folding
    // the call.
    volatile size_t huge = SIZE_MAX - 8;
    ORV_REALLOC(block, char, huge, ok);
    EXPECT_EQ(ok, 0);
    ASSERT_NE(block, nullptr); // the old block stays with its owner
    EXPECT_TRUE(cap.contains("( block *)realloc( char * sizeof(")) << cap.text();
    free(block);
}

TEST(Log, SetLogFileFailureFallsBackToStderr)
{
    LogCapture cap(7);
    EXPECT_EQ(set_log_file("/nonexistent-dir/x/log.txt"), 0);
    EXPECT_EQ(get_log_file(), nullptr);
}

// Workers log while the threshold and the target change under them, an
// owned file being closed each time: run under the thread checker too.
TEST(Log, LevelAndTargetChangeWhileThreadsLog)
{
    LogCapture cap(7);
    char tmpl[] = "/tmp/vrel-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    FILE *lent = tmpfile();
    ASSERT_NE(lent, nullptr);
    // Each worker's lines are bounded: the lock is not fair, so on a busy
    // machine unbounded workers could starve the changes for minutes while
    // filling the disk. The changes start once every worker is logging.
    std::atomic<bool> stop{false};
    std::atomic<int> logging{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&] {
            // Each worker logs once before it is counted, so the changes below meet threads that
            // already use the logger.
            orv_log(LOG_DEBUG, "busy");
            logging++;
            for (int n = 0; n < 20000 && !stop; n++)
                orv_log(LOG_DEBUG, "busy");
        });
    while (logging < 4)
        std::this_thread::yield();
    for (int i = 0; i < 100; i++) {
        set_log_level(i % 2 ? LOG_DEBUG : LOG_INFO);
        // The target cycles through 0.log, 1.log and the lent stream, so each named file is
        // replaced on the next step.
        if (i % 3 == 2)
            ASSERT_EQ(set_log_file_fd(lent), 1);
        else
            ASSERT_EQ(set_log_file((dir + "/" + std::to_string(i % 3) + ".log").c_str()), 1);
    }
    set_log_level(LOG_DEBUG);
    // Switching to the lent stream first lets go of the last named file before it is read. The
    // workers are joined before lent is closed, since they may still be writing to it.
    set_log_file_fd(lent);
    stop = true;
    for (std::thread &t : workers)
        t.join();
    fclose(lent);
    // Whole lines only, in every target.
    for (const char *name : {"/0.log", "/1.log"}) {
        std::ifstream in(dir + name);
        // A line torn or mixed with another thread's output would not end in " busy".
        for (std::string line; std::getline(in, line);)
            ASSERT_TRUE(line.size() >= 5 && line.compare(line.size() - 5, 5, " busy") == 0) << line;
    }
    std::string rm = "rm -rf " + dir;
    ASSERT_EQ(system(rm.c_str()), 0);
}

TEST(Log, EnvironmentMasksSecrets)
{
    setenv("VREL_TEST_API_TOKEN", "hunter2", 1);
    setenv("https_proxy", "http://user:pw@proxy:3128", 1);
    setenv("VREL_TEST_PLAIN", "visible", 1);
    LogCapture cap(7);
    // The token is hidden because of its variable's name and the proxy's credentials must not show
    // either, while an ordinary variable is printed in full.
    log_environment(LOG_INFO);
    std::string t = cap.text();
    EXPECT_EQ(t.find("hunter2"), std::string::npos);
    EXPECT_EQ(t.find("user:pw"), std::string::npos);
    EXPECT_NE(t.find("env: VREL_TEST_API_TOKEN=********"), std::string::npos);
    EXPECT_NE(t.find("env: VREL_TEST_PLAIN=visible"), std::string::npos);
}

TEST(Log, SafeLogging)
{
    char path[] = "/tmp/vrel_tslog_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    TS_LOG *log = nullptr;
    ASSERT_EQ(open_safe_logging(&log, path, "w"), 1);
    TS_LOG *keep = log;
    // Opening over a handle that is already set is refused with its own code and leaves the handle
    // as it was.
    EXPECT_EQ(open_safe_logging(&log, path, "w"), -1000);
    EXPECT_EQ(log, keep);
    std::string big(3000, 'x');
    EXPECT_EQ(write_safe_log(log, "%s", big.c_str()), 1);
    // Closing comes before measuring, so that buffered text has reached the file. The 3000
    // characters are cut to 2047, although the write reported success.
    EXPECT_EQ(close_safe_logging(log), 1);
    FILE *f = fopen(path, "rb");
    fseek(f, 0, SEEK_END);
    EXPECT_EQ(ftell(f), 2047);
    fclose(f);
    TS_LOG *bad = nullptr;
    EXPECT_EQ(open_safe_logging(&bad, path, "r"), 0);
    EXPECT_EQ(bad, nullptr);
    unlink(path);
}
