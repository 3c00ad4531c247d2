#include <gtest/gtest.h>

#include <sys/resource.h>

#include <allegro5/allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cache/thumb_cache.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "log_capture.h"
#include "orv_disk_cache.h"
#include "orv_hash.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "sidecar/sidecar.h"

namespace {

std::unique_ptr<EDIT_PARAMS> neutral_edit()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

/* A w x h memory bitmap whose pixel (x, y) is (x, y, x + y, alpha). */
ALLEGRO_BITMAP *pattern(int w, int h, int alpha = 255)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = (unsigned char *)r->data + y * r->pitch + x * 4;
            p[0] = (unsigned char)x;
            p[1] = (unsigned char)y;
            p[2] = (unsigned char)(x + y);
            p[3] = (unsigned char)alpha;
        }
    al_unlock_bitmap(bmp);
    return bmp;
}

std::vector<unsigned char> pixels(ALLEGRO_BITMAP *bmp)
{
    int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    std::vector<unsigned char> out((size_t)w * h * 4);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    for (int y = 0; y < h; y++)
        memcpy(&out[(size_t)y * w * 4], (unsigned char *)r->data + y * r->pitch, (size_t)w * 4);
    al_unlock_bitmap(bmp);
    return out;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

std::string strip_slash(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

class ThumbCache : public ::testing::Test {
protected:
    std::string root, photo, thumbs;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_thumbs_XXXXXX";
        root = mkdtemp(tmpl);
        std::string data = root + "/data";
        mkdir(data.c_str(), 0700);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
        thumbs = data + "/vantrel/cache/thumbs";
        photo = root + "/IMG_0001.CR2";
        std::ofstream(photo) << "not really a raw";
        ASSERT_EQ(thumb_cache_init(), 0);
    }
    void TearDown() override
    {
        thumb_cache_shutdown();
        pipe_set_gamut_compress(1);
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

// The key of an entry stored for `edit` under rendering version `look`, as
// entries on disk were written: the developed key steps the seed.
int64_t stored_key(const EDIT_PARAMS *edit, uint32_t look, bool developed)
{
    unsigned char h[16];
    MurmurHash3_x64_128(edit, sizeof *edit, (look ^ 0x564E544Cu) + (developed ? 0x9E3779B9u : 0u), h);
    uint64_t a = 0, b = 0;
    for (int i = 7; i >= 0; i--) {
        a = (a << 8) | h[i];
        b = (b << 8) | h[8 + i];
    }
    return (int64_t)(a ^ b);
}

} // namespace

// A RAW's keys are the ones its entries were stored under and follow the
// compression switch. A picture that arrives developed is rendered as with
// compression off whatever the switch, so it has those keys: its paler
// entries made with compression on are no longer found.
TEST_F(ThumbCache, KeysNameTheRenderingOfThePhotographsKind)
{
    auto edit = neutral_edit();
    edit->exposure = 0.5f;
    static const EDIT_PARAMS zero{}; // every byte 0, as the cache hashes it
    const uint32_t eased = 27u, plain = 0x8000001Bu;
    struct Case {
        const char *name;
        int compress;
        uint32_t look;
    } const cases[] = {
        {"IMG_0002.CR2", 1, eased}, {"IMG_0002.CR2", 0, plain},
        {"IMG_0003", 1, eased}, // no extension: offered to the RAW decoder
        {"coffee.png", 1, plain},   {"coffee.png", 0, plain},
        {"scan.JPG", 1, plain},     {"scan.tif", 1, plain},
        {"m31.fits", 1, plain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.compress ? " compressed" : " plain"));
        const std::string path = root + "/" + c.name;
        std::ofstream(path) << "a picture";
        ASSERT_EQ(sidecar_write(path.c_str(), edit.get()), SIDECAR_OK);
        // The key is of the edit as the sidecar holds it.
        auto held = std::make_unique<EDIT_PARAMS>();
        memset(held.get(), 0, sizeof *held);
        ASSERT_EQ(sidecar_read(path.c_str(), held.get()), SIDECAR_OK);
        pipe_set_gamut_compress(c.compress);
        EXPECT_EQ(thumb_cache_edit_key(path.c_str()), stored_key(held.get(), c.look, false));
        EXPECT_EQ(thumb_cache_developed_key(path.c_str()), stored_key(&zero, c.look, true));
        pipe_set_gamut_compress(1);
    }
    EXPECT_EQ(thumb_cache_developed_key(nullptr), stored_key(&zero, eased, true));
}

TEST_F(ThumbCache, EditKeysFollowTheStoredEditAndTheRenderingVersion)
{
    EXPECT_EQ(thumb_cache_edit_key(photo.c_str()), 0) << "no sidecar";
    EXPECT_EQ(thumb_cache_edit_key(nullptr), 0);
    EXPECT_EQ(thumb_cache_edit_key(""), 0);

    auto e = neutral_edit();
    ASSERT_EQ(sidecar_write(photo.c_str(), e.get()), SIDECAR_OK);
    EXPECT_EQ(thumb_cache_edit_key(photo.c_str()), 0) << "a neutral sidecar";
    EXPECT_EQ(thumb_cache_edit_key_version(photo.c_str(), 3), 0) << "a version that is not there";

    e->exposure = 0.5f;
    ASSERT_EQ(sidecar_write(photo.c_str(), e.get()), SIDECAR_OK);
    const int64_t first = thumb_cache_edit_key(photo.c_str());
    EXPECT_NE(first, 0);
    EXPECT_EQ(thumb_cache_edit_key(photo.c_str()), first) << "stable for the same edit";
    ALLEGRO_BITMAP *bmp = pattern(8, 8);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 16, 5, first, 128, bmp), 0);
    al_destroy_bitmap(bmp);

    // Undo through the history: the old edit gives the old key back.
    EDIT_HISTORY *h = edit_history_new(e.get());
    auto changed = std::make_unique<EDIT_PARAMS>(*e);
    changed->contrast = 10.0f;
    edit_history_push(h, changed.get(), 1);
    ASSERT_EQ(sidecar_write(photo.c_str(), changed.get()), SIDECAR_OK);
    const int64_t second = thumb_cache_edit_key(photo.c_str());
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(thumb_cache_load(photo.c_str(), 16, 5, second, 128), nullptr);
    auto undone = neutral_edit();
    ASSERT_EQ(edit_history_undo(h, undone.get()), 1);
    edit_history_free(&h);
    ASSERT_EQ(sidecar_write(photo.c_str(), undone.get()), SIDECAR_OK);
    EXPECT_EQ(thumb_cache_edit_key(photo.c_str()), first);
    ALLEGRO_BITMAP *back = thumb_cache_load(photo.c_str(), 16, 5, first, 128);
    EXPECT_NE(back, nullptr) << "the old entry is found again";
    if (back)
        al_destroy_bitmap(back);

    // A virtual copy has its own key by version.
    ASSERT_EQ(sidecar_add_copy(photo.c_str(), 0, "copy"), 1);
    EXPECT_EQ(thumb_cache_edit_key_version(photo.c_str(), 1), first);
    ASSERT_EQ(sidecar_write_version(photo.c_str(), 1, changed.get()), SIDECAR_OK);
    EXPECT_EQ(thumb_cache_edit_key_version(photo.c_str(), 1), second);

    const int64_t developed = thumb_cache_developed_key(photo.c_str());
    EXPECT_NE(developed, 0);
    EXPECT_NE(developed, first);
    EXPECT_EQ(thumb_cache_developed_key(photo.c_str()), developed);

    // Switching gamut compression off changes every key.
    pipe_set_gamut_compress(0);
    EXPECT_NE(thumb_cache_edit_key(photo.c_str()), first);
    EXPECT_NE(thumb_cache_edit_key(photo.c_str()), 0);
    EXPECT_NE(thumb_cache_developed_key(photo.c_str()), developed);
    pipe_set_gamut_compress(1);
    EXPECT_EQ(thumb_cache_edit_key(photo.c_str()), first);
}

TEST_F(ThumbCache, EntriesRoundTripUnderTheirWholeKey)
{
    EXPECT_EQ(strip_slash(thumb_cache_dir()), thumbs);
    for (int alpha : {255, 128}) {
        SCOPED_TRACE(alpha);
        ALLEGRO_BITMAP *bmp = pattern(37, 21, alpha);
        ASSERT_EQ(thumb_cache_store(photo.c_str(), 100, 1700000000, 42, 256, bmp), 0);
        ALLEGRO_BITMAP *back = thumb_cache_load(photo.c_str(), 100, 1700000000, 42, 256);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(al_get_bitmap_flags(back) & ALLEGRO_MEMORY_BITMAP);
        EXPECT_EQ(al_get_bitmap_width(back), 37);
        EXPECT_EQ(al_get_bitmap_height(back), 21);
        EXPECT_EQ(pixels(back), pixels(bmp));
        al_destroy_bitmap(back);
        al_destroy_bitmap(bmp);
    }
    ASSERT_EQ(entries(thumbs).size(), 1u) << "the second store overwrote the first";
    EXPECT_EQ(entries(thumbs)[0].size(), thumbs.size() + 1 + 32 + 4);

    // Any part of the key differing misses.
    struct Miss {
        const char *what;
        std::string path;
        int64_t size, mtime, key;
        int thumb;
    } misses[] = {
        {"path", photo + "x", 100, 1700000000, 42, 256}, {"size", photo, 101, 1700000000, 42, 256},
        {"mtime", photo, 100, 1700000001, 42, 256},      {"edit key", photo, 100, 1700000000, 0, 256},
        {"thumb size", photo, 100, 1700000000, 42, 512},
    };
    for (const Miss &m : misses) {
        ALLEGRO_BITMAP *b = thumb_cache_load(m.path.c_str(), m.size, m.mtime, m.key, m.thumb);
        EXPECT_EQ(b, nullptr) << m.what;
        if (b)
            al_destroy_bitmap(b);
    }

    // A key text over its limit is refused both ways.
    std::string long_path = "/" + std::string(4199, 'p');
    ALLEGRO_BITMAP *bmp = pattern(4, 4);
    EXPECT_EQ(thumb_cache_store(long_path.c_str(), 1, 1, 1, 64, bmp), -1);
    EXPECT_EQ(thumb_cache_load(long_path.c_str(), 1, 1, 1, 64), nullptr);
    EXPECT_EQ(thumb_cache_store(nullptr, 1, 1, 1, 64, bmp), -1);
    EXPECT_EQ(thumb_cache_store(photo.c_str(), 1, 1, 1, 64, nullptr), -1);
    EXPECT_EQ(thumb_cache_load(nullptr, 1, 1, 1, 64), nullptr);

    // After shut-down, loads and stores do nothing.
    thumb_cache_shutdown();
    EXPECT_STREQ(thumb_cache_dir(), "");
    EXPECT_EQ(thumb_cache_store(photo.c_str(), 7, 7, 7, 64, bmp), -1);
    EXPECT_EQ(thumb_cache_load(photo.c_str(), 100, 1700000000, 42, 256), nullptr);
    EXPECT_EQ(entries(thumbs).size(), 1u);
    al_destroy_bitmap(bmp);
}

TEST_F(ThumbCache, UnreadableEntriesAreRemovedByTheirFirstLoad)
{
    struct Bad {
        const char *what;
        std::string bytes;
    } bad[] = {
        {"zero bytes", ""},
        {"not a PNG", "this is not a picture"},
        {"a cut PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06", 24)},
    };
    ALLEGRO_BITMAP *bmp = pattern(6, 6);
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        ASSERT_EQ(thumb_cache_store(photo.c_str(), 1, 2, 3, 64, bmp), 0);
        std::vector<std::string> files = entries(thumbs);
        ASSERT_EQ(files.size(), 1u);
        std::ofstream(files[0], std::ios::binary | std::ios::trunc) << b.bytes;
        LogCapture log;
        EXPECT_EQ(thumb_cache_load(photo.c_str(), 1, 2, 3, 64), nullptr);
        EXPECT_TRUE(log.contains("unreadable cache entry, removing: " + files[0])) << log.text();
        EXPECT_TRUE(entries(thumbs).empty());
    }
    al_destroy_bitmap(bmp);
}

TEST_F(ThumbCache, EntryStaysWhenItCannotBeReadForNow)
{
    ALLEGRO_BITMAP *bmp = pattern(6, 6);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 1, 2, 3, 64, bmp), 0);
    al_destroy_bitmap(bmp);
    ASSERT_EQ(entries(thumbs).size(), 1u);
    // Every file handle in use: the load fails, the entry is not to blame.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> held;
    {
        LogCapture quiet(3);
        struct rlimit low = old;
        low.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        int base = open("/dev/null", O_RDONLY);
        ASSERT_GE(base, 0);
        held.push_back(base);
        for (int fd; (fd = dup(base)) >= 0;)
            held.push_back(fd);
        ALLEGRO_BITMAP *none = thumb_cache_load(photo.c_str(), 1, 2, 3, 64);
        for (int fd : held)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(none, nullptr);
        if (none)
            al_destroy_bitmap(none);
    }
    EXPECT_EQ(entries(thumbs).size(), 1u);
    ALLEGRO_BITMAP *back = thumb_cache_load(photo.c_str(), 1, 2, 3, 64);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(al_get_bitmap_width(back), 6);
    al_destroy_bitmap(back);
}

// Allocations of exactly this many bytes fail once (malloc is wrapped for
// this program); 0 lets every allocation through.
std::atomic<size_t> fail_size{0};
extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size)
{
    size_t want = size;
    if (size != 0 && fail_size.compare_exchange_strong(want, 0))
        return nullptr;
    return __real_malloc(size);
}

TEST_F(ThumbCache, EntryStaysWhenItsDecodeRunsOutOfMemory)
{
    ALLEGRO_BITMAP *bmp = pattern(37, 23);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 1, 2, 3, 64, bmp), 0);
    al_destroy_bitmap(bmp);
    ASSERT_EQ(entries(thumbs).size(), 1u);
    fail_size = 37 * 23 * 4; // the decoded pixels
    ALLEGRO_BITMAP *none = thumb_cache_load(photo.c_str(), 1, 2, 3, 64);
    EXPECT_EQ(fail_size, 0u) << "the decode's allocation was not reached";
    fail_size = 0;
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(entries(thumbs).size(), 1u);
    ALLEGRO_BITMAP *back = thumb_cache_load(photo.c_str(), 1, 2, 3, 64);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(al_get_bitmap_width(back), 37);
    al_destroy_bitmap(back);
}

TEST_F(ThumbCache, OverrideFolderIsUsedOrFallsBackToTheDefault)
{
    const std::string good = root + "/elsewhere/deeper";
    {
        LogCapture log;
        EXPECT_EQ(thumb_cache_set_dir(good.c_str()), 0);
        EXPECT_EQ(std::string(thumb_cache_dir()), good);
        EXPECT_TRUE(log.contains("thumbnail cache: " + good)) << log.text();
    }
    ALLEGRO_BITMAP *bmp = pattern(3, 3);
    ASSERT_EQ(thumb_cache_store(photo.c_str(), 1, 1, 1, 32, bmp), 0);
    EXPECT_EQ(entries(good).size(), 1u);

    // A folder below a plain file can never be made.
    const std::string blocker = root + "/plain-file";
    std::ofstream(blocker) << "x";
    const std::string bad = blocker + "/thumbs";
    {
        LogCapture log;
        EXPECT_EQ(thumb_cache_set_dir(bad.c_str()), 0);
        EXPECT_TRUE(log.contains("cache directory " + bad + " cannot be used, falling back")) << log.text();
        EXPECT_EQ(strip_slash(thumb_cache_dir()), thumbs);
    }
    // The override was cleared: a plain init stays on the default.
    EXPECT_EQ(thumb_cache_init(), 0);
    EXPECT_EQ(strip_slash(thumb_cache_dir()), thumbs);

    EXPECT_EQ(thumb_cache_set_dir(good.c_str()), 0);
    EXPECT_EQ(std::string(thumb_cache_dir()), good);
    EXPECT_EQ(thumb_cache_set_dir(""), 0);
    EXPECT_EQ(strip_slash(thumb_cache_dir()), thumbs);
    al_destroy_bitmap(bmp);
}

TEST_F(ThumbCache, PruneExpireAndPruneWithBoundTheFolder)
{
    ALLEGRO_BITMAP *bmp = pattern(16, 16);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(thumb_cache_store(photo.c_str(), i, 0, 0, 64, bmp), 0);
    al_destroy_bitmap(bmp);
    const uint64_t total = thumb_cache_size();
    EXPECT_GT(total, 0u);
    EXPECT_EQ(thumb_cache_prune(total), 0) << "already within the limit";

    // Two entries unused for a day expire; the fresh one stays.
    std::vector<std::string> files = entries(thumbs);
    ASSERT_EQ(files.size(), 3u);
    struct timespec old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(utimensat(AT_FDCWD, files[i].c_str(), old, 0), 0);
    {
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(thumb_cache_expire(3600), 2);
        EXPECT_TRUE(log.contains("thumbnail cache: removed 2 entries older than 3600 second(s)")) << log.text();
    }
    EXPECT_EQ(entries(thumbs).size(), 1u);

    // Pruned together with another cache under one limit, oldest first.
    const std::string other_dir = root + "/dng";
    mkdir(other_dir.c_str(), 0700);
    ORV_DISK_CACHE *other = orv_disk_cache_open(other_dir.c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(orv_disk_cache_put(other, "a", 1, ".dng", "0123456789", 10));
    std::string dng = entries(other_dir)[0];
    ASSERT_EQ(utimensat(AT_FDCWD, dng.c_str(), old, 0), 0);
    {
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(thumb_cache_prune_with(thumb_cache_size(), other), 1);
        EXPECT_TRUE(log.contains("thumbnail and DNG caches: removed 1 entries")) << log.text();
    }
    EXPECT_TRUE(entries(other_dir).empty());
    EXPECT_EQ(entries(thumbs).size(), 1u);
    orv_disk_cache_close(&other);

    {
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(thumb_cache_prune_with(0, nullptr), 1);
        EXPECT_TRUE(log.contains("thumbnail cache: removed 1 entries")) << log.text();
    }
    EXPECT_EQ(thumb_cache_size(), 0u);

    thumb_cache_shutdown();
    EXPECT_EQ(thumb_cache_prune(0), -1);
    EXPECT_EQ(thumb_cache_expire(1), -1);
    EXPECT_EQ(thumb_cache_prune_with(0, nullptr), -1);
    EXPECT_EQ(thumb_cache_size(), 0u);
}

TEST_F(ThumbCache, WorkersKeepGoingWhileTheFolderSwitchesAndStops)
{
    // Thumbnail jobs store and load while the settings switch the folder and
    // the program stops and starts the cache; nothing may crash or tear.
    const std::string other = root + "/other";
    std::atomic<bool> done{false};
    std::atomic<int> hits{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; t++)
        workers.emplace_back([&, t] {
            ALLEGRO_BITMAP *bmp = pattern(12, 9);
            const std::vector<unsigned char> want = pixels(bmp);
            for (int i = 0; !done.load() || i < 50; i++) {
                thumb_cache_store(photo.c_str(), t, i % 5, 1, 64, bmp);
                if (ALLEGRO_BITMAP *back = thumb_cache_load(photo.c_str(), t, i % 5, 1, 64)) {
                    EXPECT_EQ(pixels(back), want);
                    hits++;
                    al_destroy_bitmap(back);
                }
            }
            al_destroy_bitmap(bmp);
        });
    for (int round = 0; round < 20; round++) {
        thumb_cache_set_dir(round % 2 ? other.c_str() : nullptr);
        thumb_cache_dir();
        thumb_cache_size();
        if (round % 5 == 4) {
            thumb_cache_shutdown();
            thumb_cache_init();
        }
    }
    done = true;
    for (std::thread &w : workers)
        w.join();
    EXPECT_GT(hits.load(), 0);
}
