/* Pictures reach the decoder only as regular files. */
#include "raw/raw_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orv_files.h"

RAW_FILE_BYTES::~RAW_FILE_BYTES()
{
    free(data);
}

namespace {

/* The decoder refuses larger files from memory anyway. */
const off_t MEMORY_CAP = (off_t)1 << 31;

/* Read rather than mapped: a file cut short while it is read gives a short
   buffer, not a fault. */
bool read_whole(int fd, RAW_FILE_BYTES *out)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size >= MEMORY_CAP)
        return false;
    free(out->data);
    out->data = (unsigned char *)malloc((size_t)st.st_size);
    size_t got = 0;
    while (out->data && got < (size_t)st.st_size) {
        const ssize_t n = read(fd, out->data + got, (size_t)st.st_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    out->size = got;
    return out->data && got == (size_t)st.st_size;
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
