// Treats the input as an archive: finds its first member, reads it into
// memory and extracts it to a file. The file goes to a RAM-backed folder
// where there is one, so the sync of every extraction stays cheap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "orv_zip.h"

static std::string scratch_dir()
{
    struct stat st;
    std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : "/tmp";
    std::string tmpl = base + "/vrel-fuzz-zip-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    return tmpl;
}

static void remove_dir(const std::string &dir)
{
    unlink((dir + "/in.zip").c_str());
    unlink((dir + "/out.bin").c_str());
    rmdir(dir.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = [] {
        std::string d = scratch_dir();
        static std::string keep = d;
        atexit([] { remove_dir(keep); });
        return d;
    }();
    const std::string archive = dir + "/in.zip", out = dir + "/out.bin";
    FILE *f = fopen(archive.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    char name[256];
    if (orv_zip_find_ending(archive.c_str(), "", name, sizeof name) == 0) {
        void *block = nullptr;
        size_t len = 0;
        if (orv_zip_read(archive.c_str(), name, 1 << 20, &block, &len) == 0)
            free(block);
        if (orv_zip_extract(archive.c_str(), name, out.c_str()) == 0)
            unlink(out.c_str());
    }
    unlink(archive.c_str());
    return 0;
}
