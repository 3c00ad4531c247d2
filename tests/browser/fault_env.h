// What the fault-injection tests share: a sha256 manifest of every file under
// a folder, an immutable folder for the length of a scope, and a file-size
// limit (a full disk) around a call.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <map>
#include <string>

#include "app/task.h"
#include "browser_env.h"
#include "orv_log.h"

namespace browser_test {

// The browser with the task list running, for what refuses or starts tasks.
class TaskTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        task_init();
    }
    void TearDown() override
    {
        // The program's order: the jobs stop before the task list their
        // batches write to.
        BrowserTest::TearDown();
        task_shutdown();
    }
};

// Relative path -> sha256 of every file under `dir` (links not followed).
inline std::map<std::string, std::string> manifest(const std::string &dir)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(dir))
        return out;
    std::string text = shell_output("cd '" + dir + "' && find . -type f -print0 | sort -z | xargs -0r sha256sum");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > 68)
            out[line.substr(68)] = line.substr(0, 64); // "hash  ./name"
    }
    return out;
}

// Every entry of `before` is in `after` with the same bytes, and `after`
// holds nothing else, except the names listed as changed.
inline ::testing::AssertionResult same_files(const std::map<std::string, std::string> &before,
                                             const std::map<std::string, std::string> &after,
                                             const std::vector<std::string> &changed = {})
{
    auto listed = [&](const std::string &name) {
        return std::find(changed.begin(), changed.end(), name) != changed.end();
    };
    for (const auto &[name, hash] : before)
        if (!listed(name) && (!after.count(name) || after.at(name) != hash))
            return ::testing::AssertionFailure() << name << " changed or went";
    for (const auto &[name, hash] : after)
        if (!listed(name) && !before.count(name))
            return ::testing::AssertionFailure() << name << " appeared";
    return ::testing::AssertionSuccess();
}

// Makes a folder unwritable for the scope: chattr +i where the file system
// takes it (root ignores modes), else mode 0555. `works` says whether a
// write there really fails.
struct Frozen {
    std::string dir;
    bool chattr = false, works = false;
    explicit Frozen(const std::string &d) : dir(d)
    {
        int status = -1;
        shell_output("chattr +i '" + dir + "' 2>/dev/null", &status);
        chattr = status == 0;
        if (!chattr)
            chmod(dir.c_str(), 0555);
        std::string probe = dir + "/.probe";
        FILE *f = fopen(probe.c_str(), "w");
        works = !f;
        if (f) {
            fclose(f);
            remove(probe.c_str());
        }
    }
    ~Frozen()
    {
        if (chattr)
            shell_output("chattr -i '" + dir + "'");
        else
            chmod(dir.c_str(), 0755);
    }
};

// Files may grow to at most `bytes` for the scope, and going past it fails
// the write instead of killing the process.
struct DiskFull {
    rlimit old{};
    void (*old_handler)(int) = nullptr;
    explicit DiskFull(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        old_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~DiskFull()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
    }
};

// The log through a pipe for the scope: a file-size limit stops a log file,
// never a pipe. The lines are in `text` once the scope's `take` ran.
struct PipeLog {
    int fds[2] = {-1, -1};
    FILE *out = nullptr;
    int old_level = get_log_level();
    std::string text;
    explicit PipeLog(int level)
    {
        if (pipe(fds) != 0)
            return;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        out = fdopen(fds[1], "w");
        set_log_file_fd(out);
        set_log_level(level);
    }
    void take()
    {
        if (!out)
            return;
        fflush(out);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            text.append(buf, (size_t)n);
    }
    ~PipeLog()
    {
        set_log_file_fd(stderr);
        set_log_level(old_level);
        if (out)
            fclose(out);
        if (fds[0] >= 0)
            close(fds[0]);
    }
};

} // namespace browser_test
