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

#ifdef __cplusplus
}
#endif
