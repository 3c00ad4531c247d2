// A full disk, as a child process sees it: files it writes cannot grow past
// `limit` bytes (RLIMIT_FSIZE, inherited by the programs it starts), and
// the signal for it is ignored, so a write fails with EFBIG.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// The exit status of `call`'s answer (0 to 255) in the child; -1 when the
// child could not run or was ended by a signal.
inline int on_full_disk(rlim_t limit, const std::function<int()> &call)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(call() & 0xff);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
