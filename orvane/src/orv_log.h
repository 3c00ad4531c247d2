/* Logging and the failure-reporting conventions every module follows. */
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_TO_STDERR -4
#define LOG_TO_FILE -3
#define LOG_TO_JOURNAL 100

/* Thread-safe log file, independent of the process-wide logger. */
typedef struct TS_LOG TS_LOG;

void _orv_log(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

void set_log_level(int level);
int get_log_level(void);
int set_log_file(const char *file);
int set_log_file_fd(FILE *fd);
FILE *get_log_file(void);
char *open_sysjrnl(const char *identity);
void close_sysjrnl(void);

int open_safe_logging(TS_LOG **log, const char *pathname, const char *opt);
int write_safe_log(TS_LOG *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int close_safe_logging(TS_LOG *log);

/* Length the formatted text needs, terminator not counted; -1 on a format error.
   The caller's argument list stays usable. */
int _vscprintf_so(const char *format, va_list args);

void log_environment(int level);

#ifdef __cplusplus
}
#endif

/* Every call site goes through this, so lines carry file, function and line. */
#define orv_log(level, ...) _orv_log((level), __FILE__, __func__, __LINE__, __VA_ARGS__)

/* Null-argument guard: logs the tested expression at DEBUG and returns `ret`. */
#define ORV_ASSERT(expr, ret)                                                                      \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #expr, __LINE__, __FILE__);  \
            return ret;                                                                            \
        }                                                                                          \
    } while (0)

/* Same guard for functions returning nothing. */
#define ORV_ASSERT_VOID(expr) ORV_ASSERT(expr, )

/* Zero-filled allocation of `count` elements of `type` into `ptr`; a failure
   logs the allocation text and leaves `ptr` null. */
#define ORV_CALLOC(ptr, count, type)                                                               \
    do {                                                                                           \
        errno = 0;                                                                                 \
        (ptr) = (type *)calloc((size_t)(count), sizeof(type));                                     \
        if (!(ptr))                                                                                \
            orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", #ptr,      \
                    (size_t)(count), #type, errno ? strerror(errno) : "malloc error", __LINE__,   \
                    __FILE__);                                                                     \
    } while (0)

/* Reallocation to `count` elements of `type`; on failure the old block stays
   valid with its owner and `ok` is 0. */
#define ORV_REALLOC(ptr, type, count, ok)                                                          \
    do {                                                                                           \
        errno = 0;                                                                                 \
        size_t orv_bytes_ = 0;                                                                     \
        void *orv_new_ = NULL;                                                                     \
        if (!__builtin_mul_overflow((size_t)(count), sizeof(type), &orv_bytes_))                   \
            orv_new_ = realloc((ptr), orv_bytes_);                                                 \
        if (!orv_new_) {                                                                           \
            orv_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s", #ptr,     \
                    #type, (size_t)(count), errno ? strerror(errno) : "realloc error", __LINE__,  \
                    __FILE__);                                                                     \
            (ok) = 0;                                                                              \
        } else {                                                                                   \
            (ptr) = (type *)orv_new_;                                                              \
            (ok) = 1;                                                                              \
        }                                                                                          \
    } while (0)

/* Frees and nulls; a null pointer is logged at DEBUG and left alone. */
#define ORV_FREE(ptr)                                                                              \
    do {                                                                                           \
        if (ptr) {                                                                                 \
            free(ptr);                                                                             \
            (ptr) = NULL;                                                                          \
        } else {                                                                                   \
            orv_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", #ptr, __LINE__, \
                    __FILE__);                                                                     \
        }                                                                                          \
    } while (0)
