/* Process-wide logger: one line per call to a stream or the system journal. */
#include "orv_log.h"

#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

// Filters, formats and writes log lines to stderr, a file or the system journal. _orv_log drops a
// line by its level, builds the text without a lock and takes target_lock shared while it uses the
// stream; calls that swap the stream take the lock exclusively. Apart from this, a TS_LOG is a
// separate log with its own stream and mutex, and log_environment sends the environment through
// _orv_log with secret-looking values masked.
extern char **environ;

// open_safe_logging hands out only structs whose file is open, so write_safe_log and
// close_safe_logging use file without a test.
struct TS_LOG {
    pthread_mutex_t lock;
    FILE *file;
};

namespace {

struct LevelRow {
    const char *name;
    int value;
    const char *colour;
};

// Rows must stay in syslog order, LOG_EMERG at 0 to LOG_DEBUG at 7, because level_name and
// level_colour use the level as the index.
const LevelRow prioritynames[] = {
    {"EMERG", LOG_EMERG, "\033[31m"},   {"ALERT", LOG_ALERT, "\033[35m"},
    {"CRITICAL", LOG_CRIT, "\033[31m"}, {"ERR", LOG_ERR, "\033[31m"},
    {"WARNING", LOG_WARNING, "\033[33m"}, {"NOTICE", LOG_NOTICE, "\033[32m"},
    {"INFO", LOG_INFO, "\033[36m"},     {"DEBUG", LOG_DEBUG, "\033[34m"},
    {nullptr, -1, nullptr},
};
const char *const COLOUR_RESET = "\033[0m";
const char *const COLOUR_OTHER = "\033[37m";

// Workers log while the program changes the threshold or the target: the
// numbers are atomic, and a line is written under a shared hold of the
// target, which a change takes whole, so no line goes to a closed stream.
std::atomic<int> LOG_LEVEL{-1};
std::atomic<int> LOG_TYPE{LOG_TO_STDERR};
std::atomic<FILE *> log_file{nullptr};
// 1 only while log_file is a stream that set_log_file opened; a stream supplied by the caller is
// not closed here.
int log_file_owned = 0; // under target_lock
std::atomic<int> terminal_support_colors{0};
// openlog keeps the pointer it is given, not a copy, so the string has to stay allocated while the
// journal is in use.
char *proc_name = nullptr;
std::shared_mutex target_lock;

const char *level_name(int level)
{
    return level >= 0 && level <= 7 ? prioritynames[level].name : "LEVEL?";
}

const char *level_colour(int level)
{
    return level >= 0 && level <= 7 ? prioritynames[level].colour : COLOUR_OTHER;
}

/* Formats into a std::string; false on a format error. */
bool vformat(std::string &out, const char *format, va_list args)
{
    char stack[512];
    va_list copy;
    // vsnprintf uses up the list it is given, and a long message needs a second pass, so both
    // passes work on copies.
    va_copy(copy, args);
    int n = vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0)
        return false;
    if ((size_t)n < sizeof stack) {
        out.append(stack, (size_t)n);
        return true;
    }
    // n leaves out the terminator: for 600 characters the string grows by 601, and the last resize
    // drops the zero byte again.
    size_t at = out.size();
    out.resize(at + (size_t)n + 1);
    va_copy(copy, args);
    vsnprintf(&out[at], (size_t)n + 1, format, copy);
    va_end(copy);
    out.resize(at + (size_t)n);
    return true;
}

/* With target_lock held whole. */
void close_owned_log_file(void)
{
    // Cleared even when the stream is not owned, so lines fall back to stderr until a new target
    // is stored.
    FILE *f = log_file.exchange(nullptr);
    if (f && log_file_owned)
        fclose(f);
    log_file_owned = 0;
}

} // namespace

extern "C" void _orv_log(int level, const char *file, const char *func, int line, const char *format, ...)
{
    // Lower numbers are more severe: with a threshold of 4, LOG_ERR (3) passes and LOG_INFO (6) is
    // dropped. The initial -1 drops levels 0 to 7.
    if (level == -1 || level > LOG_LEVEL.load(std::memory_order_relaxed))
        return;
    const int colours = terminal_support_colors.load(std::memory_order_relaxed);
    const char *prefix = colours ? level_colour(level) : "";
    const char *reset = colours ? COLOUR_RESET : "";
    if (!file)
        file = "NULL";
    if (!func)
        func = "NULL";

    va_list args;
    va_start(args, format);
    if (LOG_TYPE.load(std::memory_order_relaxed) == LOG_TO_JOURNAL) {
        std::string msg;
        if (!format || !vformat(msg, format, args))
            msg = format ? "<log: vasprintf failed>" : "";
        // The message is passed as an argument to %s, so percent signs in it are not read as a
        // format.
        syslog(level, "%s->%s:%d %s", file, func, line, msg.c_str());
        va_end(args);
        std::shared_lock<std::shared_mutex> hold(target_lock);
        FILE *target = log_file.load();
        fflush(target ? target : stderr);
        return;
    }
    // The whole line is assembled first and written with one call, so lines
    // from several threads never interleave.
    char head[512];
    int n = snprintf(head, sizeof head, "%s%s:%jd:%s->%s:%d ", prefix, level_name(level),
                     (intmax_t)time(nullptr), file, func, line);
    std::string text;
    text.reserve(256);
    // snprintf returns the length it wanted: for a head of 700 characters n is 700, but only 511
    // are in the buffer.
    text.append(head, n > 0 ? std::min((size_t)n, sizeof head - 1) : 0);
    if (format)
        vformat(text, format, args);
    va_end(args);
    text.append(reset);
    text.push_back('\n');
    std::shared_lock<std::shared_mutex> hold(target_lock);
    FILE *target = log_file.load();
    if (!target)
        target = stderr;
    fwrite(text.data(), 1, text.size(), target);
    fflush(target);
}

// Serves two settings: the LOG_TO_ values pick the target and leave the threshold alone, while
// other values become the threshold.
extern "C" void set_log_level(int level)
{
    if (level == LOG_TO_STDERR || level == LOG_TO_FILE || level == LOG_TO_JOURNAL) {
        LOG_TYPE = level;
        return;
    }
    LOG_LEVEL = level;
    if (isatty(STDOUT_FILENO))
        terminal_support_colors = 1;
}

extern "C" int get_log_level(void) { return LOG_LEVEL; }

extern "C" int set_log_file(const char *file)
{
    ORV_ASSERT(file, 0);
    int fd = -1;
    FILE *f = nullptr;
    {
        // The old stream is given up before the new file is opened. If opening fails, log_file
        // stays null and stream output goes to stderr.
        std::unique_lock<std::shared_mutex> hold(target_lock);
        close_owned_log_file();
        fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        f = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (f) {
            log_file = f;
            log_file_owned = 1;
            LOG_TYPE = LOG_TO_FILE;
            return 1;
        }
    }
    // Logged once the hold is given back: the line itself needs it.
    if (fd < 0) {
        orv_log(LOG_ERR, "couldn't create %s with 0600 permission", file);
        return 0;
    }
    close(fd);
    orv_log(LOG_ERR, "fdopen returned an invalid file descriptor pointer for %s:%d", file, fd);
    return 0;
}

extern "C" int set_log_file_fd(FILE *fd)
{
    ORV_ASSERT(fd, 0);
    std::unique_lock<std::shared_mutex> hold(target_lock);
    // Passing the stream already in use keeps it open, but closing it becomes the caller's task
    // even if set_log_file opened it.
    if (log_file.load() != fd)
        close_owned_log_file();
    log_file = fd;
    log_file_owned = 0;
    LOG_TYPE = LOG_TO_FILE;
    return 1;
}

extern "C" FILE *get_log_file(void) { return log_file.load(); }

extern "C" char *open_sysjrnl(const char *identity)
{
    ORV_ASSERT(identity, nullptr);
    free(proc_name);
    proc_name = strdup(identity);
    if (!proc_name)
        return nullptr;
    openlog(proc_name, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL7);
    return proc_name;
}

extern "C" void close_sysjrnl(void)
{
    closelog();
    free(proc_name);
    proc_name = nullptr;
}

// Returns 1 when opened, -1000 when *log already has an open file, and 0 for other failures. *log
// must be null on entry.
extern "C" int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt)
{
    if (!log) {
        orv_log(LOG_ERR, "Invalid log pointer (NULL)");
        return 0;
    }
    if (*log) {
        if ((*log)->file) {
            orv_log(LOG_ERR, "Log file '%s' already open", pathname ? pathname : "NULL");
            return -1000;
        }
        orv_log(LOG_ERR, "Log struct already allocated without file");
        return 0;
    }
    if (!pathname || !opt) {
        orv_log(LOG_ERR, "Invalid pathname or mode (pathname=%s, opt=%s)", pathname ? pathname : "NULL",
                opt ? opt : "NULL");
        return 0;
    }
    ORV_CALLOC((*log), 1, TS_LOG);
    if (!*log) {
        orv_log(LOG_ERR, "Failed to allocate TS_LOG structure");
        return 0;
    }
    pthread_mutex_init(&(*log)->lock, nullptr);

    // open is used so that a new file gets mode 0600. The flags have to agree with opt, which
    // fdopen receives later; an unlisted mode leaves -1.
    int flags = -1;
    if (!strcmp(opt, "a"))
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (!strcmp(opt, "a+"))
        flags = O_RDWR | O_CREAT | O_APPEND;
    else if (!strcmp(opt, "w"))
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (!strcmp(opt, "w+"))
        flags = O_RDWR | O_CREAT | O_TRUNC;

    int fd = -1;
    if (flags < 0) {
        orv_log(LOG_ERR, "Unsupported open mode '%s' for pathname '%s'", opt, pathname);
    } else if ((fd = open(pathname, flags | O_CLOEXEC, 0600)) < 0) {
        orv_log(LOG_ERR, "Failed to open '%s' with 0600 permissions", pathname);
    } else if (!((*log)->file = fdopen(fd, opt))) {
        orv_log(LOG_ERR, "fdopen failed for '%s' (fd=%d, mode='%s')", pathname, fd, opt);
        close(fd);
    }
    // Common exit for the three failures above, each of which leaves file null.
    if (!(*log)->file) {
        pthread_mutex_destroy(&(*log)->lock);
        free(*log);
        *log = nullptr;
        return 0;
    }
    return 1;
}

extern "C" int write_safe_log(TS_LOG *log, const char *format, ...)
{
    ORV_ASSERT(log, 0);
    // Text beyond 2047 characters is cut off, and no newline is added, so the format has to bring
    // its own.
    char buf[2048] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    pthread_mutex_lock(&log->lock);
    fputs(buf, log->file);
    fflush(log->file);
    pthread_mutex_unlock(&log->lock);
    return 1;
}

// No other thread may still use log, as it is freed here. The caller must clear its own pointer
// before passing it to open_safe_logging, which reads through a non-null one.
extern "C" int close_safe_logging(TS_LOG *log)
{
    ORV_ASSERT(log, 0);
    pthread_mutex_lock(&log->lock);
    fflush(log->file);
    pthread_mutex_unlock(&log->lock);
    pthread_mutex_destroy(&log->lock);
    fclose(log->file);
    free(log);
    return 1;
}

// Measures without writing, terminator not counted: "%d-%s" with 42 and "ab" gives 5. The copy
// leaves args usable for the real formatting.
extern "C" int _vscprintf_so(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}

namespace {

// Only hay is upper-cased, so needle must be upper case already.
bool contains_nocase(const std::string &hay, const char *needle)
{
    std::string h(hay), n(needle);
    for (auto &c : h)
        c = (char)toupper((unsigned char)c);
    return h.find(n) != std::string::npos;
}

/* Names that suggest a secret: their values never reach a log. */
bool name_is_secret(const std::string &name)
{
    // Matches anywhere in the name, so KEYBOARD is masked too.
    if (contains_nocase(name, "PASS") || contains_nocase(name, "TOKEN") ||
        contains_nocase(name, "SECRET") || contains_nocase(name, "KEY"))
        return true;
    size_t n = name.size();
    // The length test keeps n - 6 from wrapping on short names.
    return n >= 6 && (name.compare(n - 6, 6, "_proxy") == 0 || name.compare(n - 6, 6, "_PROXY") == 0);
}

} // namespace

extern "C" void log_environment(int level)
{
    for (char **e = environ; e && *e; e++) {
        // Split at the first equals sign, since the value may contain more. An entry without one
        // is logged whole.
        const char *eq = strchr(*e, '=');
        std::string name = eq ? std::string(*e, (size_t)(eq - *e)) : std::string(*e);
        if (eq && name_is_secret(name))
            _orv_log(level, __FILE__, __func__, __LINE__, "env: %s=********", name.c_str());
        else
            _orv_log(level, __FILE__, __func__, __LINE__, "env: %s", *e);
    }
}
