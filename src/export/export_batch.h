/* The files one batch of exports has written. A batch that may replace
   existing files replaces only what was there before it began: two
   photographs whose names come out alike (a RAW+JPEG pair, one name from
   two cards) each keep a file of their own. Files are known by device and
   inode, so any spelling of a path finds them. Any thread. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A new batch number, never 0 (0 is no batch: nothing is recorded). */
int export_batch_open(void);
/* Forgets what the batch wrote. */
void export_batch_close(int batch);
/* 1 when `path` is a file the batch wrote. */
int export_batch_wrote(int batch, const char *path);
/* Renames `tmp` to `path`: with `replace` over a file there that the batch
   did not write, else only to a free name. 0 with the file recorded as the
   batch's, or -1 with errno (EEXIST when the name is taken). */
int export_batch_rename(int batch, const char *tmp, const char *path, int replace);

#ifdef __cplusplus
}
#endif
