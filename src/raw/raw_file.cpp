/* Pictures reach the decoder only as regular files. */
#include "raw/raw_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "orv_files.h"
#include "orv_thread_pool.h"

RAW_FILE_BYTES::~RAW_FILE_BYTES()
{
    free(data);
}

namespace {

/* The decoder refuses larger files from memory anyway. */
const off_t MEMORY_CAP = (off_t)1 << 31;

/* A large file is read in pieces on every core: the copy into the fresh
   buffer is where its pages are first touched, and that, not the disk,
   is the cost of a file already cached. */
const size_t READ_CHUNK = (size_t)1 << 20;

struct ChunkRead {
    int fd;
    unsigned char *data;
    size_t size;
    std::atomic<bool> short_read;
};

void read_chunks(uint64_t first, uint64_t last, void *user)
{
    ChunkRead *r = static_cast<ChunkRead *>(user);
    const size_t end = std::min(r->size, (size_t)last * READ_CHUNK);
    size_t at = (size_t)first * READ_CHUNK;
    while (at < end) {
        const ssize_t n = pread(r->fd, r->data + at, end - at, (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            r->short_read.store(true);
            return;
        }
        at += (size_t)n;
    }
}

/* Read rather than mapped: a file cut short while it is read gives a short
   buffer, not a fault. */
bool read_whole(int fd, RAW_FILE_BYTES *out)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size >= MEMORY_CAP)
        return false;
    free(out->data);
    out->data = (unsigned char *)malloc((size_t)st.st_size);
    out->size = 0;
    if (!out->data)
        return false;
    ChunkRead r{fd, out->data, (size_t)st.st_size, {false}};
    orv_parallel_for(0, (r.size + READ_CHUNK - 1) / READ_CHUNK, 1, read_chunks, &r);
    if (r.short_read.load())
        return false;
    out->size = r.size;
    return true;
}

} // namespace

int raw_file_open(libraw_data_t *lr, const char *path, RAW_FILE_BYTES *bytes, int whole)
{
    if (!lr || !path || !bytes)
        return LIBRAW_IO_ERROR;
    const int fd = orv_file_open_regular(path);
    if (fd < 0)
        return LIBRAW_IO_ERROR;
    // The decoder's own file stream reads a byte at a time: from memory it
    // parses several times faster, worth it when the whole file is unpacked.
    int rc;
    if (whole && read_whole(fd, bytes)) {
        rc = libraw_open_buffer(lr, bytes->data, bytes->size);
    } else {
        // The descriptor's own name reopens the file already checked, not
        // whatever the path may name by now.
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        struct stat st;
        if (stat(name, &st) == 0)
            rc = libraw_open_file(lr, name);
        else
            rc = read_whole(fd, bytes) ? libraw_open_buffer(lr, bytes->data, bytes->size) : LIBRAW_IO_ERROR;
    }
    close(fd);
    return rc;
}

int raw_file_is_regular(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
