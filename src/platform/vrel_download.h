/* Process-wide downloader settings and the download program's options. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DOWNLOAD_CONFIG {
    char program[1024];      /* "curl" until configured */
    char max_time[16];       /* whole seconds as text; empty for no limit */
    char proxy[1024];        /* the proxy without any user name and password; empty for none */
    char proxy_secret[1024]; /* the whole proxy when it carries a password, else empty */
} DOWNLOAD_CONFIG;

void vrel_download_configure(const char *program, int max_time, const char *proxy);
void vrel_download_get(DOWNLOAD_CONFIG *config);

/* Appends the time-limit and proxy options to argv[n..] while a slot stays
   free for the terminating null; returns the next free index. The strings
   point into `config`. A proxy with a password is never put on the command
   line: the options then tell the program to read it from its standard
   input, and the caller writes vrel_download_stdin's text there. */
int vrel_download_args(const DOWNLOAD_CONFIG *config, const char **argv, int n, int capacity);

/* The text to write to the download program's standard input: its length
   (> 0), 0 when nothing needs to be written, -1 when it does not fit. */
int vrel_download_stdin(const DOWNLOAD_CONFIG *config, char *out, size_t size);

/* Downloads `url` into `output` with the download program of `config`:
   the null-terminated `options` first, then the time limit when
   `time_limit` is non-zero, the proxy, "--output" and the file, and last
   "--url" and the address, so an address beginning with "-" is never read as
   an option. `secret` (may be null) is more option text for the program's
   standard input, such as a user and password, which no command line may
   show. Once *cancel (may be null) turns non-zero the program is ended.
   1 when the program exited with status 0, else 0; `status` (may be null)
   gets -1 or the exit status, 127 when the program is missing. */
int vrel_download_run(const DOWNLOAD_CONFIG *config, const char *const options[], int time_limit,
                      const char *secret, const char *output, const char *url, const int *cancel, int *status);

/* Splits "scheme://user:pass@host/..." into the address without its user
   part, for command lines and logs, and the option text that gives the user
   and password to the program on its standard input (empty when the address
   has none). 0, or -1 when either does not fit. */
int vrel_download_split_user(const char *url, char *bare, size_t bare_size, char *secret, size_t secret_size);

#ifdef __cplusplus
}
#endif
