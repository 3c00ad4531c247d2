/* Starting other programs, and a few facts about the running process.

   Programs are started from a program name and an argument list, searched on
   the executable search path, never through a shell: file names and user text
   go in as single arguments and are never parsed. Only orv_shell_capture,
   orv_popen and system_nb run a command line through "/bin/sh"; they are for
   trusted, fixed text and must never be given a file name or user text.

   Argument lists are null-terminated and do not hold the program name (it is
   put first); null means no arguments; at most ORV_SPAWN_MAX_ARGS.
   An exit status of 127 means the program could not be found or started; a
   program ended by a signal is a failure; only status 0 is success. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "orv_str.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_SPAWN_MAX_ARGS 62

/* Flag word of the capture operations. */
#define ORV_CAPTURE_TIMED_OUT 1  /* the time limit ended the program */
#define ORV_CAPTURE_OUTPUT_CUT 2 /* output beyond the byte limit was dropped */

typedef struct ORV_SPAWN_PIPE {
    int fd;      /* the parent's end; -1 once closed */
    int pid;     /* the child */
    int is_read; /* 1: reads the program's output, 0: writes its input */
    char program[256];
} ORV_SPAWN_PIPE;

/* Runs and waits; 1 when the program exited with status 0. `status` (may be
   null) gets -1, then the exit status when the program exited normally. */
int orv_spawn_wait(const char *program, const char *const args[], int *status);
/* As orv_spawn_wait; once *cancel (read atomically, from any thread) is
   non-zero the program gets SIGTERM, then SIGKILL about 2 s later, and the
   result is 0. */
int orv_spawn_wait_cancel(const char *program, const char *const args[], int *status, const int *cancel);

/* A program whose standard input the caller writes; with a log file its
   output and errors go there. */
ORV_SPAWN_PIPE *orv_spawn_pipe_open(const char *program, const char *const args[], const char *log_path);
/* A program whose standard output the caller reads; its input is /dev/null;
   with a log file its errors go there. */
ORV_SPAWN_PIPE *orv_spawn_pipe_open_read(const char *program, const char *const args[], const char *log_path);
/* 1 when every byte was written. A program that stopped reading gives 0 and
   never kills this process with SIGPIPE. */
int orv_spawn_pipe_write(ORV_SPAWN_PIPE *sp, const void *bytes, size_t count);
/* Reads until `size` bytes arrived or the output ended: the count, 0 at the
   end, -1 on error. */
ssize_t orv_spawn_pipe_read(ORV_SPAWN_PIPE *sp, void *buffer, size_t size);
/* Closes the pipe and waits; with `stop` the program gets SIGTERM, then
   SIGKILL about 2 s later, and the result is 0. Frees the record and nulls
   the owner's pointer. */
int orv_spawn_pipe_close(ORV_SPAWN_PIPE **sp, int stop, int *status);

/* Starts a program that outlives this process and is never its zombie; 1
   when it was started, 0 when it could not be (a missing program included). */
int orv_spawn_detached(const char *program, const char *const args[]);
/* Opens a file or folder with the desktop's default program. */
int orv_open_with_default(const char *path);

/* Runs and captures standard output and error together. time_limit_ms <= 0:
   none; output_limit 0: none. `output` (may be null) receives the text, also
   partial text on failure; `flags` receives ORV_CAPTURE_* bits. 1 when the
   program exited with status 0 in time. */
int orv_spawn_capture(const char *program, const char *const args[], int time_limit_ms, size_t output_limit,
                      ORV_STR **output, int *status, int *flags);
/* As orv_spawn_capture for a command line run by "/bin/sh -c". Trusted text
   only. */
int orv_shell_capture(const char *command, int time_limit_ms, size_t output_limit, ORV_STR **output,
                      int *status, int *flags);
/* Runs a command line through the shell and joins its output lines (newlines
   dropped) into *output; `size` is the longest piece read at once. Trusted
   text only. */
int orv_popen(const char *cmd, size_t size, ORV_STR **output, int *status);
/* Starts "sh -c command" without waiting; optional pipes to its output and
   input. The child's id (the caller reaps it), or a negative value. Trusted
   text only. */
pid_t system_nb(const char *command, int *out_fd, int *in_fd);

/* Reaps every finished child on SIGCHLD. Once installed, the spawn
   operations can no longer wait for their own children. */
int sigchld_handler_installer(void);
void sigchld_handler(int sig);
int orv_daemonize(void);
/* Bits switch steps off: 0x02 closing descriptors, 0x04 /dev/null on 0-2,
   0x08 second fork, 0x10 new session, 0x20 umask 0, 0x40 chdir "/",
   0x80 ignoring SIGCHLD, 0x100 installing the reaper. */
int orv_daemonize_ex(int flags);

/* Internal common bodies. */
ORV_SPAWN_PIPE *_orv_spawn_pipe_start(const char *program, const char *const args[], const char *log_path,
                                      int read);
int _orv_capture_run(const char *caller, const char *program, const char *const argv[], int time_limit_ms,
                     size_t output_limit, ORV_STR **output, int *status, int *flags);

/* Folder and file name of the running program (caller frees), or null. */
char *get_prog_dir(void);
char *get_prog_name(void);
int get_computer_name(char *buffer, size_t size);
/* 1 when the file can be opened for reading. */
int file_exist(const char *path);
void orv_abort(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
/* Pointer to the last component's extension with its dot, or to an empty
   text; hidden files and names ending in a dot have none. */
const char *orv_get_file_extension(const char *path);

#ifdef __cplusplus
}
#endif
