/*
 * Exercises an on-disk cache and an in-memory cache through their C functions, checking return
 * values, log text and what is left afterwards. The disk tests each work in a fresh temporary
 * directory and set file times by hand, because expiry and pruning pick entries by last use. The
 * memory tests use a small byte budget and a destroy callback that records the values it frees, so
 * the order of eviction can be compared with a list. Disk caches must be closed and values got
 * from the memory cache released, since a held reference changes what the cache may drop.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_disk_cache.h"
#include "orv_mem_cache.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own directory and deletes the whole tree when the scope ends, including after a
// failed ASSERT returns early.
class TempDir {
public:
    TempDir()
    {
        // Must be a writable array: mkdtemp replaces the X characters in place. The result is
        // copied into path_ because this buffer dies with the constructor.
        char tmpl[] = "/tmp/vrel-cache-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Sets both access and modification time of a file.
void set_last_use(const std::string &path, time_t t)
{
    // Index 0 is the access time, index 1 the modification time.
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// Uses EXPECT, as ASSERT needs a function returning void.
std::string entry_path(ORV_DISK_CACHE *c, const std::string &key, const char *suffix)
{
    char buf[4096];
    EXPECT_EQ(orv_disk_cache_path(c, key.data(), key.size(), suffix, buf, sizeof buf), 1);
    return buf;
}

// Puts `count` entries of `size` bytes, key "k<i>", entry i last used at base + i.
void fill(ORV_DISK_CACHE *c, int count, size_t size, time_t base, const char *prefix = "k")
{
    // Times are set explicitly after each store, so the age order does not depend on clock
    // resolution. A failed ASSERT here leaves this helper but not the calling test.
    std::string data(size, 'x');
    for (int i = 0; i < count; i++) {
        std::string key = prefix + std::to_string(i);
        ASSERT_EQ(orv_disk_cache_put(c, key.data(), key.size(), ".png", data.data(), data.size()), 1);
        set_last_use(entry_path(c, key, ".png"), base + i);
    }
}

// Looks for the ".png" suffix, so it suits entries stored by fill() or with that same suffix.
bool has(ORV_DISK_CACHE *c, const std::string &key) { return fs::exists(entry_path(c, key, ".png")); }

} // namespace

TEST(DiskCache, OpenNormalisesAndRefuses)
{
    TempDir t;
    // Trailing slashes are stripped, yet the root directory below must keep its single one.
    ORV_DISK_CACHE *c = orv_disk_cache_open((t.path() + "///").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(orv_disk_cache_dir(c)), t.path());
    orv_disk_cache_close(&c);
    EXPECT_EQ(c, nullptr);
    // Closing sets the pointer to null, and closing again through that null pointer must be
    // harmless.
    orv_disk_cache_close(&c);
    c = orv_disk_cache_open("/");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(orv_disk_cache_dir(c), "/");
    orv_disk_cache_close(&c);
    EXPECT_STREQ(orv_disk_cache_dir(nullptr), "");

    LogCapture cap(7);
    EXPECT_EQ(orv_disk_cache_open(""), nullptr);
    EXPECT_TRUE(cap.contains("disk cache: unusable directory name"));
    std::string file = t.path() + "/plain";
    std::ofstream(file) << "x";
    EXPECT_EQ(orv_disk_cache_open(file.c_str()), nullptr);
    EXPECT_TRUE(cap.contains("disk cache: " + file + " is not a directory"));
}

TEST(DiskCache, NamesAndSuffixes)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    std::string png = entry_path(c, "key", ".png"), dng = entry_path(c, "key", ".dng");
    std::string png_name = fs::path(png).filename(), dng_name = fs::path(dng).filename();
    // 32 hex digits plus the four characters of ".png". The digits depend on the key and not on
    // the suffix, so one key can have several files side by side.
    EXPECT_EQ(png_name.size(), 36u);
    EXPECT_EQ(png_name.substr(0, 32), dng_name.substr(0, 32));
    EXPECT_EQ(png_name.substr(32), ".png");
    // The first character outside the lowercase hex set is the dot at index 32, which proves that
    // all 32 before it are hex.
    EXPECT_EQ(png_name.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(png.substr(0, t.path().size() + 1), t.path() + "/");

    char buf[4096];
    struct {
        std::string suffix;
        // 63 characters is the longest suffix accepted. Path separators are refused, as they would
        // point outside the flat directory; an empty or null suffix is valid.
        int ok;
    } cases[] = {{std::string(63, 's'), 1}, {std::string(64, 's'), 0}, {"a/b", 0}, {"a\\b", 0}, {"", 1}};
    for (auto &s : cases)
        EXPECT_EQ(orv_disk_cache_path(c, "k", 1, s.suffix.c_str(), buf, sizeof buf), s.ok) << s.suffix;
    EXPECT_EQ(orv_disk_cache_path(c, "k", 1, nullptr, buf, sizeof buf), 1);
    // Ten bytes cannot hold even the 36-character file name, so the call fails instead of giving a
    // cut-off path.
    EXPECT_EQ(orv_disk_cache_path(c, "k", 1, ".png", buf, 10), 0);
    orv_disk_cache_close(&c);
}

TEST(DiskCache, PutGetRemove)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    std::string data = "some bytes\0with a zero";
    ASSERT_EQ(orv_disk_cache_put(c, "a", 1, ".bin", data.data(), data.size()), 1);
    ASSERT_EQ(orv_disk_cache_put(c, "empty", 5, ".bin", nullptr, 0), 1);
    // Null data is accepted with length 0 but refused with a non-zero length.
    EXPECT_EQ(orv_disk_cache_put(c, "bad", 3, ".bin", nullptr, 3), 0);

    // Start with non-null, non-zero values, so that a call which fails to write its outputs is
    // noticed.
    void *out = (void *)1;
    size_t len = 99;
    ASSERT_EQ(orv_disk_cache_get(c, "a", 1, ".bin", data.size(), &out, &len), 1);
    EXPECT_EQ(len, data.size());
    EXPECT_EQ(std::string((char *)out, len), data);
    // The buffer carries a zero byte beyond the reported length. The caller owns it and releases
    // it with free().
    EXPECT_EQ(((char *)out)[len], 0);
    free(out);
    // The size limit is inclusive: the exact size passed above, one byte less fails. The failure
    // resets both outputs but leaves the file in place.
    EXPECT_EQ(orv_disk_cache_get(c, "a", 1, ".bin", data.size() - 1, &out, &len), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(fs::exists(entry_path(c, "a", ".bin")));
    ASSERT_EQ(orv_disk_cache_get(c, "empty", 5, ".bin", 0, &out, &len), 1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(((char *)out)[0], 0);
    free(out);
    EXPECT_EQ(orv_disk_cache_get(c, "missing", 7, ".bin", 100, &out, &len), 0);

    EXPECT_EQ(orv_disk_cache_remove(c, "a", 1, ".bin"), 1);
    // Removing an entry that is already gone still counts as success.
    EXPECT_EQ(orv_disk_cache_remove(c, "a", 1, ".bin"), 1);
    EXPECT_EQ(orv_disk_cache_get(c, "a", 1, ".bin", 100, &out, &len), 0);
    // A store leaves no temporary file behind.
    int files = 0;
    for (auto &e : fs::directory_iterator(t.path())) {
        (void)e;
        files++;
    }
    // The one file left is "empty": "a" was removed and "bad" was refused.
    EXPECT_EQ(files, 1);
    orv_disk_cache_close(&c);
}

TEST(DiskCache, PruneRemovesLeastRecentlyUsedFirst)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    time_t base = time(nullptr) - 10000;
    fill(c, 10, 100, base);
    // Entry 0 is read recently: it becomes the newest.
    set_last_use(entry_path(c, "k0", ".png"), base + 100);
    LogCapture cap(7);
    // Ten entries of 100 bytes exactly meet the limit of 1000, so nothing is removed and nothing
    // is logged.
    EXPECT_EQ(orv_disk_cache_prune(c, 1000), 0);
    EXPECT_EQ(cap.text(), "");
    // Removing four entries leaves 600, still above 550; the fifth brings it to 500. The victims
    // are k1 to k5, since k0 now has the latest time.
    EXPECT_EQ(orv_disk_cache_prune(c, 550), 5);
    EXPECT_TRUE(cap.contains("disk cache: " + t.path() + ", removed 5 entries, 500 bytes left"));
    for (int i = 1; i <= 5; i++)
        EXPECT_FALSE(has(c, "k" + std::to_string(i))) << i;
    for (int i : {0, 6, 7, 8, 9})
        EXPECT_TRUE(has(c, "k" + std::to_string(i))) << i;
    uint64_t total = 0;
    EXPECT_EQ(orv_disk_cache_size(c, &total), 5);
    EXPECT_EQ(total, 500u);
    EXPECT_EQ(orv_disk_cache_prune(c, 0), 5);
    EXPECT_EQ(orv_disk_cache_prune(c, 0), 0);
    orv_disk_cache_close(&c);
}

TEST(DiskCache, ForeignFilesAreIgnored)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    fill(c, 2, 10, time(nullptr) - 5000);
    std::string hex(32, 'a');
    std::ofstream(t.path() + "/readme.txt") << "hello";
    // Right digits, but the rest does not start with a dot. The next name has a G as its 32nd
    // character, and the directory has a fitting name but is not a regular file.
    std::ofstream(t.path() + "/" + hex + "_x") << "hello";
    std::ofstream(t.path() + "/" + std::string(31, 'b') + "G.png") << "hello";
    fs::create_directory(t.path() + "/" + std::string(32, 'c'));
    // Made very old, so they would be the first to go if they were taken for entries.
    for (auto name : {"/readme.txt", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_x"})
        set_last_use(t.path() + name, 1000);
    uint64_t total = 0;
    EXPECT_EQ(orv_disk_cache_size(c, &total), 2);
    EXPECT_EQ(total, 20u);
    EXPECT_EQ(orv_disk_cache_expire(c, 1000), 2);
    EXPECT_EQ(orv_disk_cache_prune(c, 0), 0);
    EXPECT_TRUE(fs::exists(t.path() + "/readme.txt"));
    EXPECT_TRUE(fs::exists(t.path() + "/" + hex + "_x"));
    EXPECT_TRUE(fs::is_directory(t.path() + "/" + std::string(32, 'c')));
    orv_disk_cache_close(&c);
}

TEST(DiskCache, WritesInProgressAreNeitherCountedNorRemoved)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    fill(c, 2, 10, time(nullptr) - 5000);
    // What another thread's store has open right now, old enough to go first.
    const std::string busy = entry_path(c, "k9", ".png") + ".Ab3xY9.tmp";
    std::ofstream(busy) << std::string(1000, 'p');
    set_last_use(busy, 1000);
    uint64_t total = 0;
    EXPECT_EQ(orv_disk_cache_size(c, &total), 2);
    EXPECT_EQ(total, 20u);
    EXPECT_EQ(orv_disk_cache_prune(c, 0), 2);
    EXPECT_EQ(orv_disk_cache_expire(c, 10), 0);
    ORV_DISK_CACHE *group[1] = {c};
    EXPECT_EQ(orv_disk_cache_prune_group(group, 1, 0), 0);
    EXPECT_TRUE(fs::exists(busy));
    // A suffix that would make an entry look like one is refused.
    char buf[4096];
    // An entry stored under such a suffix would be skipped by size, prune and expire alike.
    EXPECT_EQ(orv_disk_cache_path(c, "k", 1, ".Ab3xY9.tmp", buf, sizeof buf), 0);
    EXPECT_EQ(orv_disk_cache_put(c, "k", 1, ".Ab3xY9.tmp", "x", 1), 0);
    orv_disk_cache_close(&c);
}

TEST(DiskCache, Expire)
{
    TempDir t;
    ORV_DISK_CACHE *c = orv_disk_cache_open(t.path().c_str());
    time_t now = time(nullptr);
    fill(c, 3, 10, now - 2000); // last use now-2000 .. now-1998
    fill(c, 2, 10, now - 10, "fresh");
    // Zero or a negative age turns expiry off; it does not mean that everything is too old.
    EXPECT_EQ(orv_disk_cache_expire(c, 0), 0);
    EXPECT_EQ(orv_disk_cache_expire(c, -5), 0);
    LogCapture cap(7);
    EXPECT_EQ(orv_disk_cache_expire(c, 1000), 3);
    EXPECT_TRUE(cap.contains(", removed 3 entries unused for 1000 s"));
    EXPECT_FALSE(has(c, "k2"));
    EXPECT_TRUE(has(c, "fresh0"));
    orv_disk_cache_close(&c);
}

TEST(DiskCache, GroupPruneGoesStrictlyByAge)
{
    TempDir a, b;
    ORV_DISK_CACHE *ca = orv_disk_cache_open(a.path().c_str());
    ORV_DISK_CACHE *cb = orv_disk_cache_open(b.path().c_str());
    time_t base = time(nullptr) - 10000;
    // a holds ages 0, 2, 4, 6; b holds 1, 3, 5, 7.
    std::string data(100, 'x');
    for (int i = 0; i < 8; i++) {
        ORV_DISK_CACHE *c = i % 2 ? cb : ca;
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(orv_disk_cache_put(c, key.data(), key.size(), ".png", data.data(), data.size()), 1);
        set_last_use(entry_path(c, key, ".png"), base + i);
    }
    // A null slot is skipped, although the log message below still counts it among the 3 caches.
    ORV_DISK_CACHE *group[3] = {ca, nullptr, cb};
    LogCapture cap(7);
    // 800 bytes must shrink to 500, so k0, k1 and k2 go: two from the first cache and one from the
    // second. The limit applies to the sum, not to each cache.
    EXPECT_EQ(orv_disk_cache_prune_group(group, 3, 500), 3);
    EXPECT_TRUE(cap.contains("disk cache: 3 caches, removed 3 entries, 500 bytes left"));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(has(i % 2 ? cb : ca, "k" + std::to_string(i)), i >= 3) << i;
    // An empty group or null array gives -1, distinct from 0 for nothing to remove.
    EXPECT_EQ(orv_disk_cache_prune_group(group, 0, 500), -1);
    EXPECT_EQ(orv_disk_cache_prune_group(nullptr, 1, 500), -1);
    orv_disk_cache_close(&ca);
    orv_disk_cache_close(&cb);
}

// ---------------------------------------------------------------- memory cache

namespace {

// Shared by the memory tests, so each clears it before use.
std::vector<int> destroyed;
// Records the number before freeing it; values must therefore come from new int.
void destroy_tagged(void *p)
{
    destroyed.push_back(*(int *)p);
    delete (int *)p;
}

} // namespace

TEST(MemCache, LeastRecentlyUsedIsDropped)
{
    for (bool touch_k1 : {false, true}) {
        destroyed.clear();
        ORV_MEM_CACHE *c = orv_mem_cache_new(100, destroy_tagged);
        for (int i = 1; i <= 2; i++) {
            std::string key = "k" + std::to_string(i);
            void *v = orv_mem_cache_put(c, key.data(), key.size(), new int(i), 40);
            ASSERT_NE(v, nullptr);
            // put hands back a reference; giving it up leaves the entry cached but open to
            // eviction.
            orv_mem_cache_release(c, v);
        }
        if (touch_k1) {
            void *v = orv_mem_cache_get(c, "k1", 2);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(orv_mem_cache_release(c, v), 1);
        }
        // 40 + 40 + 40 exceeds the budget of 100, so one entry must go: k1 normally, or k2 when
        // the get above made k1 the more recent.
        void *v3 = orv_mem_cache_put(c, "k3", 2, new int(3), 40);
        orv_mem_cache_release(c, v3);
        EXPECT_EQ(orv_mem_cache_count(c), 2u);
        EXPECT_EQ(orv_mem_cache_bytes(c), 80u);
        // Compared before the cache is destroyed, as that frees the remaining values too.
        EXPECT_EQ(destroyed, std::vector<int>{touch_k1 ? 2 : 1});
        const char *gone = touch_k1 ? "k2" : "k1";
        EXPECT_EQ(orv_mem_cache_get(c, gone, 2), nullptr);
        orv_mem_cache_destroy(&c);
        EXPECT_EQ(c, nullptr);
    }
}

TEST(MemCache, DuplicatePutsAndReferences)
{
    destroyed.clear();
    ORV_MEM_CACHE *c = orv_mem_cache_new(100, destroy_tagged);
    int *first = new int(1);
    EXPECT_EQ(orv_mem_cache_put(c, "k", 1, first, 10), first);
    // The first value wins: the new one is destroyed at once, and the caller gets another
    // reference to the old one, hence refs of 2.
    EXPECT_EQ(orv_mem_cache_put(c, "k", 1, new int(2), 10), first);
    EXPECT_EQ(destroyed, std::vector<int>{2});
    EXPECT_EQ(orv_mem_cache_count(c), 1u);
    EXPECT_EQ(c->head->refs, 2);

    // Releasing more often than obtained, or a foreign value, changes nothing.
    int foreign = 5;
    EXPECT_EQ(orv_mem_cache_release(c, &foreign), 0);
    EXPECT_EQ(orv_mem_cache_release(c, first), 1);
    EXPECT_EQ(orv_mem_cache_release(c, first), 1);
    EXPECT_EQ(orv_mem_cache_release(c, first), 0);
    EXPECT_EQ(orv_mem_cache_count(c), 1u);

    // Empty key: valid and distinct from non-empty keys.
    int *e = new int(7);
    EXPECT_EQ(orv_mem_cache_put(c, nullptr, 0, e, 1), e);
    // Neither this reference nor the one from put is released, which is why clear must spare this
    // entry.
    EXPECT_EQ(orv_mem_cache_get(c, "", 0), e);
    EXPECT_EQ(orv_mem_cache_get(c, "x", 1), nullptr);
    EXPECT_EQ(orv_mem_cache_put(c, nullptr, 3, e, 1), nullptr);
    EXPECT_EQ(orv_mem_cache_put(c, "z", 1, nullptr, 1), nullptr);

    // Clear keeps the referenced entry only.
    orv_mem_cache_clear(c);
    EXPECT_EQ(orv_mem_cache_count(c), 1u);
    EXPECT_EQ(orv_mem_cache_get(c, "k", 1), nullptr);
    orv_mem_cache_destroy(&c); // frees the referenced value too
    EXPECT_EQ(destroyed.back(), 7);
    EXPECT_EQ(orv_mem_cache_count(nullptr), 0u);
}

TEST(MemCache, OversizedValueLivesWhileReferenced)
{
    destroyed.clear();
    ORV_MEM_CACHE *c = orv_mem_cache_new(100, destroy_tagged);
    int *big = new int(9);
    // At 500 bytes it exceeds the whole budget, yet it is stored because the caller holds a
    // reference. The release below drops it immediately, after which big must not be read.
    EXPECT_EQ(orv_mem_cache_put(c, "big", 3, big, 500), big);
    EXPECT_EQ(orv_mem_cache_count(c), 1u);
    EXPECT_EQ(*big, 9);
    EXPECT_EQ(orv_mem_cache_release(c, big), 1);
    EXPECT_EQ(orv_mem_cache_count(c), 0u);
    EXPECT_EQ(orv_mem_cache_bytes(c), 0u);
    EXPECT_EQ(destroyed, std::vector<int>{9});
    orv_mem_cache_destroy(&c);
}
