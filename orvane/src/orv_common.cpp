/* Child processes and process facts. Children get only async-signal-safe
   calls between fork and exec, since other threads may hold locks. */
#include "orv_common.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "orv_log.h"

namespace {

const size_t ARGV_SLOTS = ORV_SPAWN_MAX_ARGS + 2; /* name, arguments, terminator */
const int POLL_MS = 100;
// 20 polls of 100 ms give a told-to-stop child about 2 seconds before SIGKILL, the same grace that
// KILL_AFTER_MS gives in the capture loop, which goes by the clock instead of counting polls.
const int KILL_AFTER_POLLS = 20;
const int KILL_AFTER_MS = 2000;
// Serves as the read size of the capture loop and as the starting size of its output string.
const size_t CAPTURE_CHUNK = 8192;

/* Fills argv with the program name, the arguments and the terminator; false
   when there are more than ORV_SPAWN_MAX_ARGS arguments. */
bool build_argv(const char *program, const char *const args[], const char *argv[ARGV_SLOTS])
{
    // A null args counts as no arguments. Exactly ORV_SPAWN_MAX_ARGS arguments still pass, and the
    // terminator then lands in the last slot, argv[ORV_SPAWN_MAX_ARGS + 1].
    size_t n = 0;
    while (args && args[n])
        if (++n > ORV_SPAWN_MAX_ARGS)
            return false;
    argv[0] = program;
    // Only pointers are copied, so the caller's strings have to live until the child has called
    // exec.
    for (size_t i = 0; i < n; i++)
        argv[i + 1] = args[i];
    argv[n + 1] = nullptr;
    return true;
}

/* Puts `from` on descriptor `to` in the child, keeping it across exec. */
bool move_fd(int from, int to)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. In the other case the copy made by dup2 starts without the flag.
    if (from == to)
        return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) == to;
}

/* The child's last step: a clean signal mask, then the program, or 127. */
[[noreturn]] void exec_or_127(const char *const argv[])
{
    // The signal mask survives exec. Without this reset, a program started from a thread that
    // blocks SIGTERM would begin with it blocked and would not react to the SIGTERM sent by
    // poll_child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], const_cast<char *const *>(argv));
    // _exit skips exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice. judge_exit takes 127 as "could not be found or started".
    _exit(127);
}

// Drops inherited descriptors that were opened without close-on-exec. In a child this has to come
// after the move_fd calls, since their sources usually lie at 3 or above.
void close_from_3()
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    // Fallback for when close_range fails, as on a kernel that lacks it. An unknown limit becomes
    // 1024, and a huge one is cut to 65536 so that the loop of close calls stays short.
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 0)
        limit = 1024;
    limit = std::min(limit, 65536L);
    for (int fd = 3; fd < limit; fd++)
        close(fd);
}

void sleep_ms(long ms)
{
    // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep writes the remaining time
    // back into ts, so the loop sleeps only for the rest.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Monotonic time, so that setting the system clock can neither shorten nor stretch a deadline.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Blocking wait for one child; 0 or the errno of the failure. */
int wait_child(pid_t pid, int *wstatus)
{
    // An errno other than EINTR ends the wait. ECHILD means that the child was already reaped
    // elsewhere, for example by sigchld_handler.
    while (waitpid(pid, wstatus, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

/* Judges a finished child: 1 for exit status 0. */
int judge_exit(const char *caller, const char *program, int wstatus, int *status)
{
    // There is no exit status after a death by signal, so *status keeps the -1 that the callers
    // stored beforehand.
    if (!WIFEXITED(wstatus)) {
        orv_log(LOG_ERR, "%s: %s was ended by a signal", caller, program);
        return 0;
    }
    int code = WEXITSTATUS(wstatus);
    if (status)
        *status = code;
    // A program that itself exits with 127 is logged the same way, because the status alone can't
    // tell the two cases apart.
    if (code == 127)
        orv_log(LOG_ERR, "%s: %s could not be found or started", caller, program);
    return code == 0;
}

/* Polls a child every 100 ms until it is gone; once `stopping` (or from the
   first poll at which *cancel is set) it gets SIGTERM, and SIGKILL 20 polls
   later. Returns 0 or the errno of a failed wait; *stopped tells whether it
   was told to stop. */
int poll_child(pid_t pid, int *wstatus, bool stopping, const int *cancel, bool *stopped)
{
    // -1 means that no SIGTERM has been sent yet; from 0 on it counts the polls since. A caller
    // that passes `stopping` must already have sent SIGTERM, as orv_spawn_pipe_close does.
    int polls_since_term = stopping ? 0 : -1;
    for (;;) {
        pid_t r = waitpid(pid, wstatus, WNOHANG);
        if (r == pid)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *stopped = polls_since_term >= 0;
            return errno;
        }
        // The atomic load lets another thread set *cancel while this one polls. The wait comes
        // first in each round, so a child that has already ended is not signalled and its pid
        // can't have passed to another process.
        if (polls_since_term < 0 && cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE)) {
            kill(pid, SIGTERM);
            polls_since_term = 0;
        } else if (polls_since_term >= 0 && ++polls_since_term == KILL_AFTER_POLLS) {
            // The equality test makes this fire once, at the 20th poll after SIGTERM. The loop
            // then goes on until waitpid has collected the child.
            kill(pid, SIGKILL);
        }
        sleep_ms(POLL_MS);
    }
    *stopped = polls_since_term >= 0;
    return 0;
}

// Shared body of the two waiting calls: fork, exec, then a blocking wait, or polling when a cancel
// flag is given. Returns 1 only for exit status 0. *status stays -1 unless the child exited by
// itself and was not cancelled.
int spawn_wait(const char *program, const char *const args[], int *status, const int *cancel, bool with_cancel)
{
    if (status)
        *status = -1;
    ORV_ASSERT(program, 0);
    const char *argv[ARGV_SLOTS];
    if (!build_argv(program, args, argv)) {
        orv_log(LOG_ERR, "orv_spawn_wait: more than %zu arguments", (size_t)ORV_SPAWN_MAX_ARGS);
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "orv_spawn_wait: fork failed: %s", strerror(errno));
        return 0;
    }
    if (pid == 0)
        exec_or_127(argv);

    int wstatus = 0;
    if (!with_cancel) {
        int err = wait_child(pid, &wstatus);
        if (err) {
            orv_log(LOG_ERR, "orv_spawn_wait: waiting for %s failed: %s", program, strerror(err));
            return 0;
        }
    } else {
        bool stopped = false;
        int err = poll_child(pid, &wstatus, false, cancel, &stopped);
        if (err) {
            orv_log(LOG_ERR, "orv_spawn_wait_cancel: waiting for %s failed: %s", program, strerror(err));
            return 0;
        }
        // A cancelled child counts as stopped even if it answered SIGTERM with exit status 0, so
        // the result is 0 and *status remains -1.
        if (stopped) {
            orv_log(LOG_NOTICE, "orv_spawn_wait_cancel: %s stopped", program);
            return 0;
        }
    }
    return judge_exit("orv_spawn_wait", program, wstatus, status);
}

/* Keeps what fits under the limit; 1 when bytes were dropped. */
int capture_append(ORV_STR *out, const char *bytes, size_t n, size_t limit)
{
    size_t keep = n;
    // A limit of 0 means no limit. With limit 10, 8 bytes written and 5 arriving, room is 2, so 2
    // bytes are kept and the result is 1. Once the string is full, later chunks are dropped, but
    // the caller keeps reading so that the child doesn't block on a full pipe.
    if (limit) {
        size_t room = out->written < limit ? limit - out->written : 0;
        keep = std::min(n, room);
    }
    if (keep) {
        // Grow by doubling: the string's own append grows to the exact size.
        if (out->length < out->written + keep + 1)
            resize_orvstr(out, std::max(out->length * 2, out->written + keep + 1));
        orvstrcat_ex(&out, bytes, keep, 1);
    }
    return keep < n;
}

} // namespace

extern "C" int orv_spawn_wait(const char *program, const char *const args[], int *status)
{
    return spawn_wait(program, args, status, nullptr, false);
}

extern "C" int orv_spawn_wait_cancel(const char *program, const char *const args[], int *status,
                                     const int *cancel)
{
    // A null cancel falls back to the blocking wait, which notices the end at once instead of up
    // to 100 ms later.
    return spawn_wait(program, args, status, cancel, cancel != nullptr);
}

// Starts the program with one end of a pipe as its stdin, or as its stdout when `read` is set, and
// keeps the other end in the returned handle. The handle owns the descriptor and the child, and
// orv_spawn_pipe_close gives up both. A failed exec is not noticed here; it shows up as exit
// status 127 at close.
extern "C" ORV_SPAWN_PIPE *_orv_spawn_pipe_start(const char *program, const char *const args[],
                                                 const char *log_path, int read)
{
    const char *caller = read ? "orv_spawn_pipe_open_read" : "orv_spawn_pipe_open";
    ORV_ASSERT(program, nullptr);
    const char *argv[ARGV_SLOTS];
    if (!build_argv(program, args, argv)) {
        orv_log(LOG_ERR, "%s: more than %zu arguments", caller, (size_t)ORV_SPAWN_MAX_ARGS);
        return nullptr;
    }
    ORV_SPAWN_PIPE *sp;
    ORV_CALLOC(sp, 1, ORV_SPAWN_PIPE);
    ORV_ASSERT(sp, nullptr);
    sp->fd = -1;
    sp->is_read = read ? 1 : 0;
    snprintf(sp->program, sizeof sp->program, "%s", program);

    int fds[2];
    // Close-on-exec keeps these ends out of children that other threads start meanwhile. A stray
    // copy of the write end would keep the reader from ever seeing the end of the data.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        orv_log(LOG_ERR, "%s: no pipe: %s", caller, strerror(errno));
        free(sp);
        return nullptr;
    }
    int log_fd = -1;
    if (log_path) {
        log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A log that can't be opened doesn't stop the start: the child then keeps the output
        // streams it inherited.
        if (log_fd < 0)
            orv_log(LOG_ERR, "%s: cannot write %s: %s", caller, log_path, strerror(errno));
    }
    // A program that is read from gets an empty stdin, so it can't take input meant for this
    // process.
    int null_fd = read ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;

    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "%s: fork failed: %s", caller, strerror(errno));
        close(fds[0]);
        close(fds[1]);
        if (log_fd >= 0)
            close(log_fd);
        if (null_fd >= 0)
            close(null_fd);
        free(sp);
        return nullptr;
    }
    if (pid == 0) {
        bool ok;
        if (read) {
            // The pipe goes to stdout and the log takes stderr alone, so messages don't mix with
            // the data being read. In the other direction the log takes both streams.
            ok = move_fd(fds[1], STDOUT_FILENO) && (null_fd < 0 || move_fd(null_fd, STDIN_FILENO)) &&
                 (log_fd < 0 || move_fd(log_fd, STDERR_FILENO));
        } else {
            ok = move_fd(fds[0], STDIN_FILENO) &&
                 (log_fd < 0 || (move_fd(log_fd, STDOUT_FILENO) && move_fd(log_fd, STDERR_FILENO)));
        }
        if (!ok)
            _exit(127);
        exec_or_127(argv);
    }
    // The parent has to let go of the child's end. Otherwise reads would not end when the child
    // does, and writes to a dead child would block on a full pipe instead of failing with EPIPE.
    close(read ? fds[1] : fds[0]);
    if (log_fd >= 0)
        close(log_fd);
    if (null_fd >= 0)
        close(null_fd);
    sp->fd = read ? fds[0] : fds[1];
    sp->pid = pid;
    return sp;
}

extern "C" ORV_SPAWN_PIPE *orv_spawn_pipe_open(const char *program, const char *const args[],
                                               const char *log_path)
{
    return _orv_spawn_pipe_start(program, args, log_path, 0);
}

extern "C" ORV_SPAWN_PIPE *orv_spawn_pipe_open_read(const char *program, const char *const args[],
                                                    const char *log_path)
{
    return _orv_spawn_pipe_start(program, args, log_path, 1);
}

// Writes the whole block or returns 0; after a failure, part of it may already have reached the
// program. May block while the program is slow to read.
extern "C" int orv_spawn_pipe_write(ORV_SPAWN_PIPE *sp, const void *bytes, size_t count)
{
    ORV_ASSERT(sp, 0);
    if (sp->is_read) {
        orv_log(LOG_ERR, "orv_spawn_pipe_write: %s was started to be read from", sp->program);
        return 0;
    }
    if (count == 0)
        return 1;
    if (!bytes || sp->fd < 0)
        return 0;

    // A program that stopped reading raises SIGPIPE, which would end this
    // process: hold it back for this thread and swallow the one we caused.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    // A SIGPIPE that was already pending belongs to someone else, so it is noted here and not
    // swallowed below.
    bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

    const char *at = static_cast<const char *>(bytes);
    size_t left = count;
    int result = 1;
    while (left > 0) {
        ssize_t n = write(sp->fd, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved first because the logging call may change it.
            int err = errno;
            orv_log(LOG_ERR, "orv_spawn_pipe_write: %s stopped reading: %s", sp->program, strerror(err));
            if (err == EPIPE && !was_pending) {
                // The zero timeout takes the pending signal without waiting. This has to happen
                // before the old mask is restored, or the signal would be delivered at that
                // moment.
                struct timespec zero = {0, 0};
                while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            result = 0;
            break;
        }
        // A write may take only part: of 100000 bytes, 65536 may go first, and the loop then sends
        // the remaining 34464.
        at += n;
        left -= (size_t)n;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}

// Reads until the buffer is full or the output ends, so a count below `size` means that the end
// was reached, and 0 for a nonzero size means nothing is left. On an error the result is -1, even
// if some bytes were already placed in the buffer.
extern "C" ssize_t orv_spawn_pipe_read(ORV_SPAWN_PIPE *sp, void *buffer, size_t size)
{
    ORV_ASSERT(sp, -1);
    if (!sp->is_read) {
        orv_log(LOG_ERR, "orv_spawn_pipe_read: %s was started to be written to", sp->program);
        return -1;
    }
    if (size == 0)
        return 0;
    if (!buffer || sp->fd < 0)
        return -1;
    char *at = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(sp->fd, at + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            orv_log(LOG_ERR, "orv_spawn_pipe_read: reading %s failed: %s", sp->program, strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

// Ends the child, frees the handle and clears the caller's pointer, also when the wait fails.
// Without `stop` the result tells whether the program exited with 0; with `stop` it is 0 and
// *status stays -1.
extern "C" int orv_spawn_pipe_close(ORV_SPAWN_PIPE **sp, int stop, int *status)
{
    if (status)
        *status = -1;
    if (!sp || !*sp)
        return 0;
    ORV_SPAWN_PIPE *p = *sp;
    if (stop)
        kill(p->pid, SIGTERM);
    // Closing comes before the wait. A program reading its stdin ends only when it sees the end of
    // the input, so waiting first would hang. A program still writing gets SIGPIPE or EPIPE
    // instead of blocking on a full pipe.
    if (p->fd >= 0) {
        close(p->fd);
        p->fd = -1;
    }
    int result = 0, wstatus = 0;
    if (!stop) {
        int err = wait_child(p->pid, &wstatus);
        if (err)
            orv_log(LOG_ERR, "orv_spawn_pipe_close: waiting for %s failed: %s", p->program, strerror(err));
        else
            result = judge_exit("orv_spawn_pipe_close", p->program, wstatus, status);
    } else {
        bool stopped = false;
        // SIGTERM was sent above, so polling starts in the stopping state, and SIGKILL follows
        // after about 2 seconds if needed.
        int err = poll_child(p->pid, &wstatus, true, nullptr, &stopped);
        if (err)
            orv_log(LOG_ERR, "orv_spawn_pipe_close: waiting for %s failed: %s", p->program, strerror(err));
        else
            orv_log(LOG_NOTICE, "orv_spawn_pipe_close: %s stopped", p->program);
    }
    free(p);
    *sp = nullptr;
    return result;
}

// Forks twice, so that the program is no child of this process and never has to be waited for.
// Returns 1 once exec has succeeded; how the program fares afterwards is not known here.
extern "C" int orv_spawn_detached(const char *program, const char *const args[])
{
    ORV_ASSERT(program, 0);
    const char *argv[ARGV_SLOTS];
    if (!build_argv(program, args, argv)) {
        orv_log(LOG_ERR, "orv_spawn_detached: more than %zu arguments", (size_t)ORV_SPAWN_MAX_ARGS);
        return 0;
    }
    // The grandchild reports a failed start through this pipe; a successful
    // exec closes it, so the parent reads the end of the file instead.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        orv_log(LOG_ERR, "orv_spawn_detached: no pipe: %s", strerror(errno));
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "orv_spawn_detached: fork failed: %s", strerror(errno));
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (pid == 0) {
        close(report[0]);
        // A session of its own detaches the program from the terminal, so a hangup or Ctrl-C there
        // doesn't reach it.
        setsid();
        pid_t grandchild = fork();
        // Exit status 1 tells the parent that the second fork failed. The report pipe stays empty
        // in that case and couldn't show it.
        if (grandchild < 0)
            _exit(1);
        if (grandchild > 0)
            _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(argv[0], const_cast<char *const *>(argv));
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    // This copy of the write end must be closed before the read below, which would otherwise wait
    // forever for the end of the file.
    close(report[1]);
    int wstatus = 0;
    // The intermediate child exits right after its fork, so this wait is short and leaves no
    // zombie.
    int wait_err = wait_child(pid, &wstatus);
    // ECHILD: a process-wide reaper took the intermediate child; the report
    // pipe still tells the outcome.
    bool intermediate_ok = wait_err == 0 ? WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 : wait_err == ECHILD;
    int exec_err = 0;
    ssize_t n;
    // Blocks until the grandchild's exec closes the pipe, giving n = 0, or until a failed exec has
    // written its errno, giving n = sizeof exec_err.
    while ((n = read(report[0], &exec_err, sizeof exec_err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (!intermediate_ok || n == (ssize_t)sizeof exec_err) {
        orv_log(LOG_ERR, "orv_spawn_detached: could not start %s", program);
        return 0;
    }
    return 1;
}

// A result of 1 says that xdg-open was started, not that it found a program for the path.
extern "C" int orv_open_with_default(const char *path)
{
    ORV_ASSERT(path, 0);
    const char *args[] = {path, nullptr};
    return orv_spawn_detached("xdg-open", args);
}

// Runs a finished argv, including the name in argv[0], and collects stdout and stderr in one
// string. A time_limit_ms of 0 or less means no time limit. Once the child has been started,
// *output receives the string even when the result is 0, so the caller has to free it then too.
extern "C" int _orv_capture_run(const char *caller, const char *program, const char *const argv[],
                                int time_limit_ms, size_t output_limit, ORV_STR **output, int *status,
                                int *flags)
{
    if (status)
        *status = -1;
    if (output)
        *output = nullptr;
    if (flags)
        *flags = 0;
    ORV_STR *out = new_orvstr(CAPTURE_CHUNK);
    ORV_ASSERT(out, 0);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        orv_log(LOG_ERR, "%s: no pipe: %s", caller, strerror(errno));
        free_orvstr_nolog(&out);
        return 0;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The clock is read before the fork, so starting the child counts towards the limit.
    long long start = now_ms();
    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "%s: fork failed: %s", caller, strerror(errno));
        close(fds[0]);
        close(fds[1]);
        if (null_fd >= 0)
            close(null_fd);
        free_orvstr_nolog(&out);
        return 0;
    }
    if (pid == 0) {
        // Its own process group, so a timeout also ends what it started.
        setpgid(0, 0);
        if (!move_fd(fds[1], STDOUT_FILENO) || !move_fd(fds[1], STDERR_FILENO))
            _exit(127);
        if (null_fd >= 0 && !move_fd(null_fd, STDIN_FILENO))
            _exit(127);
        // Done after stdin, stdout and stderr are in place; this also drops the original pipe and
        // /dev/null descriptors.
        close_from_3();
        exec_or_127(argv);
    }
    setpgid(pid, pid); // also here, so the group exists before any kill below
    close(fds[1]);
    if (null_fd >= 0)
        close(null_fd);
    // Non-blocking, so that the final drain stops with EAGAIN when a descendant still holds the
    // pipe open, instead of waiting for it.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    long long deadline = start + time_limit_ms;
    bool eof = false, gone = false, timed_out = false, killed = false;
    int flag_word = 0, wstatus = 0, wait_err = 0;
    char chunk[CAPTURE_CHUNK];
    while (!gone) {
        long long now = now_ms();
        // After the end of the output, poll has nothing to watch and only the exit is awaited, so
        // the check runs every 20 ms to notice it sooner.
        long wait_ms = eof ? 20 : POLL_MS;
        if (time_limit_ms > 0) {
            if (!timed_out && now >= deadline) {
                // The negative pid addresses the whole process group. A shell's children get the
                // signal too, not just the shell.
                kill(-pid, SIGTERM);
                timed_out = true;
                flag_word |= ORV_CAPTURE_TIMED_OUT;
            }
            if (timed_out && !killed && now >= deadline + KILL_AFTER_MS) {
                kill(-pid, SIGKILL);
                killed = true;
            }
            // The wait is cut to the next event: with a limit of 250 ms and 200 ms gone, it is 50
            // ms instead of 100. A moment already past gives 0, and after SIGKILL the usual
            // interval applies again.
            long long next = !timed_out ? deadline : !killed ? deadline + KILL_AFTER_MS : now + wait_ms;
            wait_ms = (long)std::clamp<long long>(next - now, 0, wait_ms);
        }
        if (!eof) {
            struct pollfd pfd = {fds[0], POLLIN, 0};
            if (poll(&pfd, 1, (int)wait_ms) > 0) {
                ssize_t n = read(fds[0], chunk, sizeof chunk);
                if (n > 0) {
                    if (capture_append(out, chunk, (size_t)n, output_limit))
                        flag_word |= ORV_CAPTURE_OUTPUT_CUT;
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The end of the output doesn't mean the end of the program, which may close
                    // its streams and run on. The loop therefore continues until waitpid reports
                    // it gone.
                    eof = true;
                }
            }
        } else {
            sleep_ms(wait_ms);
        }
        // Checked in each round, whether or not output arrived. A program that has ended is
        // noticed even if a background process of its own keeps the pipe open.
        pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            gone = true;
        } else if (r < 0 && errno != EINTR) {
            wait_err = errno;
            break;
        }
    }
    // What the program wrote before it ended; descendants that keep the
    // pipe open are not waited for.
    for (;;) {
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            if (capture_append(out, chunk, (size_t)n, output_limit))
                flag_word |= ORV_CAPTURE_OUTPUT_CUT;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fds[0]);

    int result = 0;
    if (wait_err)
        orv_log(LOG_ERR, "%s: waiting for %s failed: %s", caller, program, strerror(wait_err));
    else if (timed_out)
        orv_log(LOG_NOTICE, "%s: %s stopped after %d msecs", caller, program, time_limit_ms);
    else
        result = judge_exit(caller, program, wstatus, status);

    if (output)
        *output = out;
    else
        free_orvstr_nolog(&out);
    if (flags)
        *flags = flag_word;
    return result;
}

extern "C" int orv_spawn_capture(const char *program, const char *const args[], int time_limit_ms,
                                 size_t output_limit, ORV_STR **output, int *status, int *flags)
{
    // Cleared here as well, because the returns below leave before _orv_capture_run would do it.
    if (status)
        *status = -1;
    if (output)
        *output = nullptr;
    if (flags)
        *flags = 0;
    ORV_ASSERT(program, 0);
    const char *argv[ARGV_SLOTS];
    if (!build_argv(program, args, argv)) {
        orv_log(LOG_ERR, "orv_spawn_capture: more than %zu arguments", (size_t)ORV_SPAWN_MAX_ARGS);
        return 0;
    }
    return _orv_capture_run("orv_spawn_capture", program, argv, time_limit_ms, output_limit, output, status,
                            flags);
}

// The command is interpreted by the shell, so pipes, quotes and variables work, and a text taken
// from elsewhere must be quoted by the caller. A missing command appears as the shell's own exit
// status 127.
extern "C" int orv_shell_capture(const char *command, int time_limit_ms, size_t output_limit, ORV_STR **output,
                                 int *status, int *flags)
{
    if (status)
        *status = -1;
    if (output)
        *output = nullptr;
    if (flags)
        *flags = 0;
    ORV_ASSERT(command, 0);
    const char *argv[] = {"/bin/sh", "-c", command, nullptr};
    return _orv_capture_run("orv_shell_capture", "/bin/sh", argv, time_limit_ms, output_limit, output, status,
                            flags);
}

// Runs a shell command and joins its output lines without their newlines, so "ab\ncd\n" gives
// "abcd". The result is 1 whatever the exit status, which is told only through *status. On failure
// *output is not written.
extern "C" int orv_popen(const char *cmd, size_t size, ORV_STR **output, int *status)
{
    if (status)
        *status = -1;
    ORV_ASSERT(cmd, 0);
    if (size > (size_t)INT_MAX) {
        orv_log(LOG_ERR, "read_buf_size buffer size is too large for fgets (%zu>%d)", size, INT_MAX);
        return 0;
    }
    if (size > 65536) {
        orv_log(LOG_ERR, "read_buf_size %zu exceeds safe stack limit", size);
        return 0;
    }
    // fgets with room for less than one byte reads nothing and never ends.
    if (size < 2) {
        orv_log(LOG_ERR, "read_buf_size %zu is too small for fgets", size);
        return 0;
    }
    ORV_STR *out = new_orvstr(size + 1);
    ORV_ASSERT(out, 0);
    // The "e" sets close-on-exec on the stream, so programs started by other threads don't inherit
    // it.
    FILE *f = popen(cmd, "re");
    if (!f) {
        int err = errno;
        orv_log(LOG_ERR, "popen( %s ) returned NULL , %s (%d)", cmd, strerror(err), err);
        free_orvstr_nolog(&out);
        return 0;
    }
    std::vector<char> line(size);
    // A line longer than size - 1 arrives in pieces. With size 4, "abcdef\n" comes as "abc", "def"
    // and "\n"; the last is empty once its newline is cut and adds nothing.
    while (fgets(line.data(), (int)size, f)) {
        size_t len = strlen(line.data());
        if (len && line[len - 1] == '\n')
            len--;
        if (len)
            orvstrcat_ex(&out, line.data(), len, 1);
    }
    int rc = pclose(f);
    if (rc == -1) {
        int err = errno;
        orv_log(LOG_ERR, "pclose( %s ) returned -1 , %s (%d)", cmd, strerror(err), err);
        free_orvstr_nolog(&out);
        return 0;
    }
    // pclose returns a wait status, not an exit code. A shell ended by a signal leaves -1 here.
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (output)
        *output = out;
    else
        free_orvstr_nolog(&out);
    return 1;
}

// Starts a shell command without waiting for it. *in_fd receives the end that feeds its stdin and
// *out_fd the end that reads its stdout; a null pointer leaves that stream inherited. The caller
// closes these descriptors and reaps the returned pid. Returns -1 when a pipe or the fork fails.
extern "C" pid_t system_nb(const char *command, int *out_fd, int *in_fd)
{
    ORV_ASSERT(command, -1);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (in_fd && pipe2(in_pipe, O_CLOEXEC) != 0)
        return -1;
    if (out_fd && pipe2(out_pipe, O_CLOEXEC) != 0) {
        if (in_fd) {
            close(in_pipe[0]);
            close(in_pipe[1]);
        }
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "Couldn't fork command %s", command);
        // The ends of a pipe that was not asked for are still -1 and are skipped.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
            if (fd >= 0)
                close(fd);
        return pid;
    }
    if (pid == 0) {
        if ((in_fd && !move_fd(in_pipe[0], STDIN_FILENO)) || (out_fd && !move_fd(out_pipe[1], STDOUT_FILENO)))
            _exit(42);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Names the execl line below in the error message, so the two lines must stay next to each
        // other.
        const int line = __LINE__ + 1;
        execl("/bin/sh", "sh", "-c", command, (char *)nullptr);
        // Only safe calls here: no formatting, no allocation.
        const char *why = strerrordesc_np(errno);
        char digits[16];
        size_t at = sizeof digits;
        // Digits are filled in from the back: for 412 they land in digits[15], [14] and [13],
        // leaving at = 13 and a length of 16 - 13 = 3.
        for (int n = line; n > 0 && at > 0; n /= 10)
            digits[--at] = (char)('0' + n % 10);
        // The null entry marks the place of the line number, whose digits have no terminator and
        // so need their length computed separately.
        const char *parts[] = {__FILE__, ":", nullptr, ": exec failed: ", why ? why : "?", "\n"};
        for (const char *part : parts) {
            const char *text = part ? part : digits + at;
            size_t len = part ? strlen(part) : sizeof digits - at;
            ssize_t ignored = write(STDERR_FILENO, text, len);
            (void)ignored;
        }
        _exit(42);
    }
    if (in_fd) {
        close(in_pipe[0]);
        *in_fd = in_pipe[1];
    }
    if (out_fd) {
        close(out_pipe[1]);
        *out_fd = out_pipe[0];
    }
    return pid;
}

extern "C" void sigchld_handler(int sig)
{
    (void)sig;
    // The handler may interrupt code that is about to read errno, and waitpid changes it.
    int saved = errno;
    // Several children ending close together may raise only one SIGCHLD, hence the loop. It takes
    // any child of the process, so a wait for a particular pid elsewhere can then fail with
    // ECHILD, which orv_spawn_detached allows for.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

extern "C" int sigchld_handler_installer(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigchld_handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes interrupted calls such as read and waitpid. Others, such as poll and
    // nanosleep, still return EINTR.
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
        orv_log(LOG_ERR, "sigaction error: %s", strerror(errno));
        return 0;
    }
    return 1;
}

// Turns the process into a daemon; the caller's process exits and only the last child returns.
// Each flag bit leaves out one step: 0x10 setsid, 0x80 ignoring SIGCHLD, 0x100 the reaping
// handler, 0x08 the second fork, 0x20 umask, 0x40 chdir, 0x02 closing descriptors, 0x04 stdio to
// /dev/null. A failed fork or setsid ends the process.
extern "C" int orv_daemonize_ex(int flags)
{
    pid_t pid = fork();
    if (pid < 0) {
        orv_log(LOG_ERR, "Error: unable to fork child: %s", strerror(errno));
        exit(1);
    }
    if (pid > 0) {
        orv_log(LOG_NOTICE, "Child started successfuly !");
        _exit(0); // the child carries on with the same stdio buffers
    }
    if (!(flags & 0x10)) {
        // Works only because of the fork above: a process group leader can't start a new session,
        // and a fresh child isn't one.
        if (setsid() < 0) {
            orv_log(LOG_ERR, "Error: unable to set session leader with setsid(): %s", strerror(errno));
            exit(1);
        }
        orv_log(LOG_NOTICE, "Session leader set !");
    }
    if (!(flags & 0x80))
        signal(SIGCHLD, SIG_IGN);
    // Comes after SIG_IGN and replaces it, so with neither bit set the handler is what remains.
    if (!(flags & 0x100))
        sigchld_handler_installer();
    // The second child is not a session leader, so opening a terminal later can't make it the
    // controlling one.
    if (!(flags & 0x08)) {
        pid = fork();
        if (pid < 0) {
            orv_log(LOG_ERR, "Error: unable to double fork child: %s", strerror(errno));
            exit(1);
        }
        if (pid > 0) {
            orv_log(LOG_NOTICE, "Double fork child started successfuly !");
            _exit(0);
        }
    }
    // Files then get exactly the mode given when they are created, without the caller's mask.
    if (!(flags & 0x20))
        umask(0);
    // Leaving the starting directory lets its file system be unmounted. A failure returns 0 with
    // the process already detached and its descriptors untouched.
    if (!(flags & 0x40) && chdir("/") != 0) {
        orv_log(LOG_ERR, "couldn't chdir() to '/': %s", strerror(errno));
        return 0;
    }
    // Sockets, files and pipes opened before this call are gone afterwards; a caller that needs
    // them passes 0x02.
    if (!(flags & 0x02))
        close_from_3();
    if (!(flags & 0x04)) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0) {
            orv_log(LOG_ERR, "Failed to open /dev/null: %s", strerror(errno));
        } else {
            dup2(fd, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            // If a standard descriptor was closed, open may itself return 0, 1 or 2, and closing
            // that would undo the redirection.
            if (fd > STDERR_FILENO)
                close(fd);
        }
    }
    return 1;
}

// Leaves SIGCHLD handling as it was, so later waits for children still get their exit status; the
// other steps are carried out.
extern "C" int orv_daemonize(void) { return orv_daemonize_ex(0x80 | 0x100); }

namespace {

char *own_exe_path(ssize_t *len)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", (int)getpid());
    char *buf = static_cast<char *>(calloc(4096, 1));
    if (!buf)
        return nullptr;
    *len = readlink(link, buf, 4095);
    if (*len < 0) {
        fputs(strerror(errno), stderr);
        free(buf);
        return nullptr;
    }
    // readlink adds no terminator, which is why it was given one byte less than the buffer holds.
    buf[*len] = '\0';
    return buf;
}

} // namespace

// The directory of the running executable, in a block for free(), or null on failure.
extern "C" char *get_prog_dir(void)
{
    ssize_t len = 0;
    char *path = own_exe_path(&len);
    if (!path)
        return nullptr;
    char *slash = strrchr(path, '/');
    if (slash)
        *(slash == path ? slash + 1 : slash) = '\0';
    // "/usr/bin/tool" is cut to "/usr/bin". For "/tool" the slash is the first character and is
    // kept, giving "/" rather than an empty string.
    return path;
}

extern "C" char *get_prog_name(void)
{
    ssize_t len = 0;
    char *path = own_exe_path(&len);
    if (!path)
        return nullptr;
    char *slash = strrchr(path, '/');
    // A copy is needed because the name lies inside the block freed next. The caller frees the
    // copy, which is null when memory runs out.
    char *name = strdup(slash ? slash + 1 : path);
    free(path);
    return name;
}

// On failure the buffer still holds a usable fallback name, cut to fit, and only the result of 0
// tells the difference.
extern "C" int get_computer_name(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    memset(buffer, 0, size);
    if (gethostname(buffer, size) != 0) {
        orv_log(LOG_ERR, "%s on gethostname !", strerror(errno));
        snprintf(buffer, size, "%s", "Unknown_Host_Name");
        return 0;
    }
    // A name that was cut to fit may come back without a terminator.
    buffer[size - 1] = '\0';
    return 1;
}

// Tests by opening for reading, so a file this process may not read counts as absent, while a
// readable directory counts as present.
extern "C" int file_exist(const char *path)
{
    ORV_ASSERT(path, 0);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

extern "C" void orv_abort(const char *format, ...)
{
    // Longer messages are cut to 1023 bytes. No newline is added.
    char text[1024] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    // The formatted text goes out through fputs, so percent signs in it aren't interpreted again.
    fputs(text, stderr);
    exit(1);
}

// Returns a pointer into `path`, dot included, that lives as long as `path` and isn't freed.
// "a.tar.gz" gives ".gz"; ".profile", "name." and "dir.d/file" give the empty end of the string.
extern "C" const char *orv_get_file_extension(const char *path)
{
    ORV_ASSERT(path, "");
    const char *name = path;
    // The name starts after the last separator of either kind, so a dot in a directory name is not
    // taken for an extension.
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    const char *dot = strrchr(name, '.');
    const char *end = name + strlen(name);
    if (!dot || dot == name || dot + 1 == end)
        return end;
    return dot;
}
