/* The files of export batches, under one lock: checking a name and taking
   it are one step, so two workers of a batch never both replace the same
   file. */
#include "export/export_batch.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "orv_files.h"

namespace {

typedef std::pair<dev_t, ino_t> FileId;

std::mutex lock;
std::map<int, std::set<FileId>> written;
int last_batch = 0;

bool file_id(const char *path, FileId *id)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return false;
    *id = FileId(st.st_dev, st.st_ino);
    return true;
}

/* With the lock held. */
bool wrote(int batch, const char *path)
{
    FileId id;
    if (batch == 0 || !file_id(path, &id))
        return false;
    auto it = written.find(batch);
    return it != written.end() && it->second.count(id) > 0;
}

} // namespace

extern "C" int export_batch_open(void)
{
    std::lock_guard<std::mutex> hold(lock);
    if (++last_batch <= 0)
        last_batch = 1;
    return last_batch;
}

extern "C" void export_batch_close(int batch)
{
    std::lock_guard<std::mutex> hold(lock);
    written.erase(batch);
}

extern "C" int export_batch_wrote(int batch, const char *path)
{
    if (!path)
        return 0;
    std::lock_guard<std::mutex> hold(lock);
    return wrote(batch, path) ? 1 : 0;
}

extern "C" int export_batch_rename(int batch, const char *tmp, const char *path, int replace)
{
    if (!tmp || !path) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock);
    /* The batch's own file under the name is taken, as with replace off. */
    const int rc = replace && !wrote(batch, path) ? rename(tmp, path) : orv_file_rename_noreplace(tmp, path);
    if (rc != 0)
        return -1;
    FileId id;
    if (batch != 0 && file_id(path, &id)) {
        try {
            written[batch].insert(id);
        } catch (const std::bad_alloc &) {
            /* Unrecorded, a later photograph of the batch may replace it:
               no worse than a batch without the record. */
        }
    }
    return 0;
}
