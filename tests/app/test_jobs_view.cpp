// The browsing, loupe and preview jobs on real pictures: a Canon CR2 for
// thumbnails and the index (its facts from exiftool and raw-identify), and
// coffee.png for renders (its mean red level from ImageMagick).
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "export/proof.h"
#include "log_capture.h"
#include "meta/metadata.h"
#include "model/model_denoise.h"
#include "model/model_store.h"
#include "orv_disk_cache.h"
#include "orv_sha256.h"
#include "raw/img_open.h"
#include "sidecar/sidecar.h"
#include "tiff_builder.h"
#include "time_zone.h"
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Drives the thumbnail, cache, index, render, develop and denoise preview jobs on real pictures,
// partly through the pools and partly by calling thumb_for and render_thumb directly. A test
// copies its picture into a private directory, submits work, then pumps until the result event
// arrives and checks what it carries. The thumbnail cache directory, the developed-thumbnails
// switch and the counters of jobs_thumb_time are shared by the whole process, so the fixture
// resets the first two and tests compare counter differences. Whatever a job borrows, such as a
// catalog or a base image, is released after jobs_shutdown.
const fs::path fetched(VREL_TEST_FETCH_DIR);
const fs::path cr2_source = fetched / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
const fs::path coffee = fetched / "python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
const fs::path srgb_icc = fetched / "colord-data/usr/share/color/icc/colord/sRGB.icc";

// Stands at the top of a test, before the file is touched, so that a picture that was not fetched
// gives a skip and not a failure.
#define NEED(file)                                                                                 \
    if (!fs::exists(file))                                                                         \
    VREL_SKIP_UNFETCHED(fs::path(file).string())

// Counts regular files at any depth; the bool adds 0 or 1, so directories do not count.
int files_under(const fs::path &dir)
{
    int n = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

// Gives a test its own cache and photos directories and an event queue. The pools are left to
// start(), because several tests call the thumbnail code directly and one needs to see submissions
// refused before the pools exist.
class JobsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Allegro stays installed between tests of one process, so a second install is not
        // attempted.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_image_addon());
        _jobs_forget_shutdown();
        // The process id and the test name keep tests that run side by side out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("vrel-jobs-view-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "cache");
        fs::create_directories(dir_ / "photos");
        ASSERT_EQ(thumb_cache_set_dir((dir_ / "cache").c_str()), 0);
        // The switch outlives a test, so it is put to a known state: embedded previews, not
        // developed ones.
        jobs_set_thumbs_developed(0);
        queue_ = al_create_event_queue();
    }

    void TearDown() override
    {
        // Also runs for tests that never called start() or have already shut the pools down
        // themselves.
        jobs_shutdown(queue_);
        al_destroy_event_queue(queue_);
        // The cache lets go of the directory before its files are removed below.
        thumb_cache_set_dir(nullptr);
        thumb_cache_shutdown();
        fs::remove_all(dir_);
    }

    void start()
    {
        ASSERT_EQ(jobs_init(2, 1), 0);
        // Registered after jobs_init and before the test submits anything, so no result event is
        // missed.
        al_register_event_source(queue_, jobs_event_source());
    }

    /* A new catalog at dir_/catalog.db with one row for each name in
       dir_/photos; their ids go to `ids`. */
    void catalog_of(std::initializer_list<const char *> names, CATALOG **catalog, int64_t *ids)
    {
        int code = 0;
        *catalog = catalog_open((dir_ / "catalog.db").c_str(), &code);
        // A failed assertion leaves just this helper, so callers check HasFatalFailure() before
        // they use the catalog.
        ASSERT_NE(*catalog, nullptr) << code;
        int64_t folder = 0;
        ASSERT_EQ(catalog_folder_id(*catalog, (dir_ / "photos").c_str(), &folder), 0);
        for (const char *name : names) {
            CATALOG_ENTRY e = {};
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "%s", name);
            ASSERT_EQ(catalog_put(*catalog, &e), 0);
            *ids++ = e.id;
        }
    }

    /* The next result, pumping as the main loop does; null after a stall. */
    JOB_RESULT *next_result()
    {
        // One deadline for the whole wait: events that carry no result do not extend it.
        double deadline = al_get_time() + 60;
        while (al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            if (JOB_RESULT *r = jobs_take_result(&event))
                return r;
        }
        return nullptr;
    }

    // Copies a picture into the test's photos directory and returns the new path. Sidecars are
    // then written beside the copy, and the fetched file stays as it was. Tests take size and time
    // from the copy, since these are part of the cache key.
    std::string photo(const fs::path &source)
    {
        fs::path to = dir_ / "photos" / source.filename();
        fs::copy_file(source, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    fs::path dir_;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
};

} // namespace

TEST_F(JobsView, SubmittersRefuseMissingArgumentsAndPools)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // Empty structures are enough, because the submissions that get them are refused before a job
    // could read them.
    RAW_IMAGE picture = {};
    PIPE_IMAGE base = {};
    // No pools yet: everything is refused.
    EXPECT_EQ(jobs_submit_thumb(1, "/p/a.cr2", 0, 1, 1, 128), -1);
    EXPECT_EQ(jobs_submit_cache(1, "/p/a.cr2", 128, 64), -1);
    EXPECT_EQ(jobs_submit_develop(1, "/p/a.cr2", 128), -1);
    EXPECT_EQ(jobs_submit_develop_full(1, "/p/a.cr2"), -1);
    EXPECT_EQ(jobs_submit_render(1, 1, &picture, &base, &edit, 0, nullptr), -1);
    EXPECT_EQ(jobs_submit_denoise_preview("/p/a.cr2", &edit, 0.5f, 0.5f), -1);
    start();
    // One bad argument per case, with the others valid and the pools running, so a refusal can
    // only be due to that argument.
    std::function<int()> refused[] = {
        [] { return jobs_submit_thumb(1, nullptr, 0, 1, 1, 128); },
        [] { return jobs_submit_thumb(1, "", 0, 1, 1, 128); },
        [] { return jobs_submit_thumb(1, "/p/a.cr2", 0, 1, 1, 0); },
        [] { return jobs_submit_index(nullptr, 1, "/p/a.cr2"); },
        [] { return jobs_submit_cache(1, "", 128, 64); },
        [] { return jobs_submit_develop(1, "", 128); },
        [] { return jobs_submit_develop(1, "/p/a.cr2", -1); },
        [] { return jobs_submit_develop_full(1, nullptr); },
        [&] { return jobs_submit_render(1, 1, nullptr, &base, &edit, 0, nullptr); },
        [&] { return jobs_submit_render(1, 1, &picture, nullptr, &edit, 0, nullptr); },
        [&] { return jobs_submit_render(1, 1, &picture, &base, nullptr, 0, nullptr); },
        [&] { return jobs_submit_denoise_preview(nullptr, &edit, 0, 0); },
        [] { return jobs_submit_denoise_preview("/p/a.cr2", nullptr, 0, 0); },
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++)
        EXPECT_EQ(refused[i](), -1) << "case " << i;
    // A refused submission must not be counted as pending, or a loop that waits for the count to
    // reach zero would hang.
    EXPECT_EQ(jobs_pending(), 0);
}

TEST(JobsViewPlaces, OpenSizeAndPiecePlacement)
{
    // The wanted size is the edge divided by the crop's smaller side, held to four times the edge:
    // 100 / 0.3 gives 333, while 100 / 0.1 would be 1000 and becomes 400. A side of 0 counts as no
    // crop and gives the plain edge.
    struct Open {
        float w, h;
        int edge, want;
    } opens[] = {{0, 0, 100, 100},     {0.1f, 0.5f, 100, 400}, {0.5f, 0.5f, 100, 200},
                 {0.3f, 0.8f, 100, 333}, {1, 1, 100, 100},       {0, 0.5f, 100, 100}};
    for (const Open &c : opens) {
        EDIT_PARAMS edit;
        edit_params_defaults(&edit);
        edit.crop = {0, 0, c.w, c.h};
        EXPECT_EQ(thumb_open_size(&edit, c.edge), c.want) << c.w << " x " << c.h;
    }
    // A piece is at most 512 long, centred where asked and pushed back inside the picture. For 800
    // at 0.5 it starts at 400 - 256 = 144; at 1 it would start at 544 and is held to 800 - 512 =
    // 288; at 0.1 it would start at -176 and is held to 0. A picture of 300 is taken whole.
    struct Piece {
        uint32_t size;
        float centre;
        uint32_t start, length;
    } pieces[] = {{300, 0, 0, 300},     {300, 1, 0, 300},     {800, 0.5f, 144, 512},
                  {800, 1, 288, 512},   {800, 0.1f, 0, 512},  {512, 0.7f, 0, 512}};
    for (const Piece &c : pieces) {
        // Starts at 99, so that an expected 0 has to be written by the call and is not simply left
        // over.
        uint32_t start = 99, length = 0;
        jobs_piece_place(c.size, c.centre, &start, &length);
        EXPECT_EQ(start, c.start) << c.size << " at " << c.centre;
        EXPECT_EQ(length, c.length) << c.size << " at " << c.centre;
    }
}

// Without a sidecar and with developed thumbnails off the camera's preview is
// stored under key 0 and served from there; a sidecar holding the neutral
// edit (kept for its metadata) counts as no edit.
TEST_F(JobsView, ThumbnailFromThePreviewThenFromTheCache)
{
    NEED(cr2_source);
    std::string cr2 = photo(cr2_source);
    struct stat st;
    ASSERT_EQ(stat(cr2.c_str(), &st), 0);
    // The counter runs on through the process, so the test remembers its start and compares
    // differences.
    int made = jobs_thumb_time(0, nullptr);
    ALLEGRO_BITMAP *first = thumb_for(cr2.c_str(), 0, st.st_mtime, st.st_size, 160);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::max(al_get_bitmap_width(first), al_get_bitmap_height(first)) <= 160, true);
    // A memory bitmap needs no display, so it can be made on a worker thread.
    EXPECT_EQ(al_get_bitmap_flags(first) & ALLEGRO_MEMORY_BITMAP, ALLEGRO_MEMORY_BITMAP);
    EXPECT_EQ(jobs_thumb_time(0, nullptr) - made, 1);
    ALLEGRO_BITMAP *stored = thumb_cache_load(cr2.c_str(), st.st_size, st.st_mtime, 0, 160);
    EXPECT_NE(stored, nullptr);

    EDIT_PARAMS neutral;
    edit_params_defaults(&neutral);
    METADATA m;
    metadata_defaults(&m);
    // The title gives the sidecar something to hold while the edit stays neutral, and the edit key
    // must still be 0.
    snprintf(m.title, sizeof m.title, "%s", "Harbour");
    ASSERT_EQ(sidecar_write_all(cr2.c_str(), &neutral, &m), 0);
    ASSERT_TRUE(sidecar_exists(cr2.c_str()));
    EXPECT_EQ(thumb_cache_edit_key_version(cr2.c_str(), 0), 0);
    for (int again = 0; again < 2; again++) {
        ALLEGRO_BITMAP *b = thumb_for(cr2.c_str(), 0, st.st_mtime, st.st_size, 160);
        EXPECT_NE(b, nullptr);
        if (b) {
            al_destroy_bitmap(b);
        }
    }
    // Still 1 after two more calls: both were served from the cache in spite of the new sidecar.
    EXPECT_EQ(jobs_thumb_time(0, nullptr) - made, 1);

    // Through a job: the file id and generation come back with the bitmap.
    start();
    // 77 is just a marker to find again in the result; the other values match the direct calls, so
    // the job hits the same cache entry.
    ASSERT_EQ(jobs_submit_thumb(77, cr2.c_str(), 0, st.st_mtime, st.st_size, 160), 0);
    JOB_RESULT *r = next_result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_THUMB);
    EXPECT_EQ(r->file_id, 77);
    EXPECT_EQ(r->generation, jobs_generation());
    EXPECT_EQ(r->ok, 1);
    EXPECT_NE(r->bitmap, nullptr);
    jobs_result_free(&r);
    EXPECT_EQ(jobs_thumb_time(0, nullptr) - made, 1);
    // The caller owns what thumb_for and thumb_cache_load return.
    al_destroy_bitmap(first);
    if (stored)
        al_destroy_bitmap(stored);
}

// Developed thumbnails: the neutral edit's key when asked for, the edit's
// own key with an edit in the sidecar; both counted as developed.
TEST_F(JobsView, DevelopedThumbnailsUseTheirKeys)
{
    NEED(coffee);
    std::string png = photo(coffee);
    struct stat st;
    ASSERT_EQ(stat(png.c_str(), &st), 0);
    int plain = jobs_thumb_time(0, nullptr), developed = jobs_thumb_time(1, nullptr);

    jobs_set_thumbs_developed(1);
    ALLEGRO_BITMAP *b = thumb_for(png.c_str(), 0, st.st_mtime, st.st_size, 96);
    ASSERT_NE(b, nullptr);
    al_destroy_bitmap(b);
    // Looked up under the neutral edit's key, which shows where the thumbnail was filed and not
    // just that one was made.
    ALLEGRO_BITMAP *kept =
        thumb_cache_load(png.c_str(), st.st_size, st.st_mtime, thumb_cache_developed_key(png.c_str()), 96);
    EXPECT_NE(kept, nullptr);
    if (kept) {
        al_destroy_bitmap(kept);
    }
    // Nothing may lie under key 0, or the developed picture would be served later as the plain
    // preview.
    EXPECT_EQ(thumb_cache_load(png.c_str(), st.st_size, st.st_mtime, 0, 96), nullptr);

    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // One change from the defaults is enough to make the edit count, so its key below is no longer
    // 0.
    edit.exposure = 1;
    ASSERT_EQ(sidecar_write(png.c_str(), &edit), 0);
    int64_t key = thumb_cache_edit_key_version(png.c_str(), 0);
    ASSERT_NE(key, 0);
    // With the switch off again, the edit in the sidecar alone must bring about the developing.
    jobs_set_thumbs_developed(0);
    for (int again = 0; again < 2; again++) {
        b = thumb_for(png.c_str(), 0, st.st_mtime, st.st_size, 96);
        ASSERT_NE(b, nullptr);
        al_destroy_bitmap(b);
    }
    kept = thumb_cache_load(png.c_str(), st.st_size, st.st_mtime, key, 96);
    EXPECT_NE(kept, nullptr);
    if (kept) {
        al_destroy_bitmap(kept);
    }
    // One for the neutral rendering and one for the first call with the edit; the second call with
    // it comes from the cache.
    EXPECT_EQ(jobs_thumb_time(1, nullptr) - developed, 2);
    EXPECT_EQ(jobs_thumb_time(0, nullptr) - plain, 0);
}

// Thumbnails that an earlier version developed with the camera-like easing
// under the key it gave every photograph (a RAW's developed key; 0 for the
// render of a TIFF without an edit) are made again for pictures that arrive
// developed; a RAW's are kept.
TEST_F(JobsView, StaleThumbnailsOfDevelopedPicturesAreMadeAgain)
{
    NEED(coffee);
    NEED(cr2_source);
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string png = photo(coffee), cr2 = photo(cr2_source);
    const std::string tif = (dir_ / "photos" / "coffee.tif").string();
    int status = -1;
    shell_output("convert '" + coffee.string() + "' -compress none '" + tif + "'", &status);
    ASSERT_EQ(status, 0);
    // Taken from the RAW but used for the PNG and the TIFF as well, since the old key was the same
    // for every photograph.
    const int64_t earlier = thumb_cache_developed_key(cr2.c_str());
    struct Case {
        // A reference, so the path strings above must outlive the table.
        const std::string &path;
        int developed;
        int64_t old_key;
        bool made_again;
    } const cases[] = {
        {png, 1, earlier, true},
        {tif, 0, 0, true},
        {tif, 1, earlier, true},
        {cr2, 1, earlier, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + (c.developed ? ", developed thumbnails" : ", embedded previews"));
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        // The 4 x 4 size is the marker: a thumbnail made anew at edge 96 is wider, so a width of 4
        // means the stored entry was served.
        ALLEGRO_BITMAP *old = al_create_bitmap(4, 4);
        ASSERT_NE(old, nullptr);
        // Stored with the file's current size and time, so that age of the file cannot be why the
        // entry is passed over.
        ASSERT_EQ(thumb_cache_store(c.path.c_str(), st.st_size, st.st_mtime, c.old_key, 96, old), 0);
        al_destroy_bitmap(old);
        jobs_set_thumbs_developed(c.developed);
        ALLEGRO_BITMAP *b = thumb_for(c.path.c_str(), 0, st.st_mtime, st.st_size, 96);
        jobs_set_thumbs_developed(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(al_get_bitmap_width(b) != 4, c.made_again) << al_get_bitmap_width(b);
        al_destroy_bitmap(b);
    }
}

// A narrow crop opens the RAW four times larger: 3522 / 2 binned to 4 x 64.
TEST_F(JobsView, CroppedThumbnailOpensLarger)
{
    NEED(cr2_source);
    std::string cr2 = photo(cr2_source);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // Width 0.1 is the smaller side: 64 / 0.1 = 640 is held to 4 x 64 = 256.
    edit.crop = {0.2f, 0.2f, 0.1f, 0.5f};
    LogCapture cap;
    ALLEGRO_BITMAP *b = render_thumb(cr2.c_str(), &edit, 64);
    // Half of 3522 is 1761. Binned by 6 that leaves 293, still above 256; by 7 it leaves 251, the
    // first size that fits.
    EXPECT_TRUE(cap.contains("(binned by 7)")) << cap.text();
    // The develop may refuse a crop while the geometry stage is missing;
    // the size it was opened at is what this checks.
    if (b) {
        EXPECT_LE(std::max(al_get_bitmap_width(b), al_get_bitmap_height(b)), 64);
        al_destroy_bitmap(b);
    }
}

// Checks that the prefill job stores a thumbnail for each different edge it is given, stores
// nothing twice, and hands back no bitmap.
TEST_F(JobsView, CachePrefillStoresOneEntryPerEdge)
{
    NEED(cr2_source);
    std::string cr2 = photo(cr2_source);
    start();
    struct stat st;
    ASSERT_EQ(stat(cr2.c_str(), &st), 0);
    // A thumbnail at an edge the cases do not use comes first, so files the cache makes just once
    // are already in the base count.
    ALLEGRO_BITMAP *warm = thumb_for(cr2.c_str(), 0, st.st_mtime, st.st_size, 32);
    ASSERT_NE(warm, nullptr);
    al_destroy_bitmap(warm);
    int base = files_under(dir_ / "cache");

    // The counts add up over the cases: 128 stores one entry, 64 adds the second, and the swapped
    // pair finds both there.
    struct Case {
        int a, b, entries;
    } cases[] = {{128, 128, 1}, {128, 64, 2}, {64, 128, 2}};
    for (const Case &c : cases) {
        ASSERT_EQ(jobs_submit_cache(5, cr2.c_str(), c.a, c.b), 0);
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, JOB_CACHE);
        EXPECT_EQ(r->task, 5);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->bitmap, nullptr);
        jobs_result_free(&r);
        EXPECT_EQ(files_under(dir_ / "cache") - base, c.entries) << c.a << ", " << c.b;
    }
    // Key 0, because the picture has no sidecar and developed thumbnails are off.
    ALLEGRO_BITMAP *small = thumb_cache_load(cr2.c_str(), st.st_size, st.st_mtime, 0, 64);
    EXPECT_NE(small, nullptr);
    if (small)
        al_destroy_bitmap(small);
}

// Indexes a RAW and two identical JPEGs into a new catalog, then reads the rows back with sqlite3
// so that the check does not lean on the catalog's own reading code.
TEST_F(JobsView, IndexFillsTheCatalogAndKeepsItsRating)
{
    NEED(cr2_source);
    // The capture time in the file names no zone. Read as UTC, 13:03:20 on 21 July 2009 is
    // 1248181400; in another zone the number would differ.
    TimeZone utc("UTC0");
    std::string cr2 = photo(cr2_source);
    // A JPEG whose own XMP rates it 3, twice: one row already rated 5.
    std::vector<uint8_t> jpeg = jpeg_with_exif(tiff_build({tiff_ascii(271, "Testmaker"), tiff_ascii(272, "T1")}));
    std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";
    jpeg = jpeg_with_xmp(jpeg, packet);
    for (const char *name : {"rated.jpg", "unrated.jpg"}) {
        std::ofstream out(dir_ / "photos" / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(jpeg.data()), (std::streamsize)jpeg.size());
    }

    std::string db = (dir_ / "catalog.db").string();
    CATALOG *catalog = nullptr;
    int64_t ids[3];
    const char *names[3] = {"IMG_5952.CR2", "rated.jpg", "unrated.jpg"};
    catalog_of({names[0], names[1], names[2]}, &catalog, ids);
    ASSERT_FALSE(HasFatalFailure());
    // Set before the index job runs, so the job meets a rating that is already there.
    ASSERT_EQ(catalog_set_rating(catalog, ids[1], 5), 0);

    start();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(jobs_submit_index(catalog, ids[i], (dir_ / "photos" / names[i]).c_str()), 0);
    // Two workers may finish in either order, so the loop checks only what holds for all three
    // results.
    for (int i = 0; i < 3; i++) {
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, JOB_INDEX);
        EXPECT_EQ(r->ok, 1) << r->file_id;
        jobs_result_free(&r);
    }
    // The jobs hold the catalog pointer, so the pools stop before it is closed.
    jobs_shutdown(queue_);
    catalog_close(&catalog);

    // Read back with sqlite3; the expected facts are exiftool's and
    // raw-identify's for this file.
    VREL_SKIP_WITHOUT_TOOL("sqlite3");
    // The shutter is stored in seconds; 1 / shutter rounded compares as 400.0 without the noise of
    // a fraction.
    std::string row = shell_line("sqlite3 -separator '|' '" + db +
                          "' \"SELECT make, model, lens, iso, round(1 / shutter), aperture, focal, captured, width, "
                          "height FROM files WHERE id=" + std::to_string(ids[0]) + "\"");
    // exiftool -DateTimeOriginal: 2009:07:21 13:03:20; raw-identify -v: 3522 x 2348, and the
    // lens of the maker notes (the EXIF lens is empty).
    EXPECT_EQ(row, "Canon|EOS 30D|EF-S 18-55mm f/3.5-5.6|640.0|400.0|22.0|22.0|1248181400|3522|2348");
    std::string ratings = shell_line("sqlite3 '" + db + "' \"SELECT rating FROM files WHERE id IN (" +
                              std::to_string(ids[1]) + "," + std::to_string(ids[2]) + ") ORDER BY id\"");
    // The row rated 5 keeps its rating, and the unrated one takes the 3 from the file.
    EXPECT_EQ(ratings, "5\n3");
}

// A portrait from a phone: a JPEG stored sideways with Orientation 6. The
// catalog gets its upright size; a thumbnail an earlier version stored for it
// (sideways, under the key text of those days) is made again, upright, while
// a RAW's entry under the same text is still served.
TEST_F(JobsView, APortraitJpegIsCataloguedAndThumbnailedUpright)
{
    NEED(cr2_source);
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    VREL_SKIP_WITHOUT_TOOL("sqlite3");
    const std::string jpg = (dir_ / "photos" / "portrait.jpg").string(), cr2 = photo(cr2_source);
    int status = -1;
    // Stored 48 wide and 32 high; Orientation 6 asks for a quarter turn, so upright it is 32 x 48.
    // The # makes exiftool take 6 as the raw number.
    shell_output("convert -size 48x32 gradient:navy-orange '" + jpg + "' && exiftool -q -q -overwrite_original "
                 "-Orientation#=6 '" + jpg + "'", &status);
    ASSERT_EQ(status, 0);

    std::string db = (dir_ / "catalog.db").string();
    CATALOG *catalog = nullptr;
    int64_t id = 0;
    catalog_of({"portrait.jpg"}, &catalog, &id);
    ASSERT_FALSE(HasFatalFailure());
    start();
    ASSERT_EQ(jobs_submit_index(catalog, id, jpg.c_str()), 0);
    JOB_RESULT *r = next_result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 1);
    jobs_result_free(&r);
    jobs_shutdown(queue_);
    catalog_close(&catalog);
    EXPECT_EQ(shell_line("sqlite3 -separator x '" + db + "' \"SELECT width, height FROM files WHERE id=" +
                         std::to_string(id) + "\""),
              "32x48");

    struct Case {
        // The JPEG must be made again and the RAW served, though both entries use the same form of
        // key.
        const std::string &path;
        bool made_again;
    } const cases[] = {{jpg, true}, {cr2, false}};
    // Opened beside the thumbnail cache, on the same directory, to plant an entry under a key text
    // written out by hand.
    ORV_DISK_CACHE *cache = orv_disk_cache_open(thumb_cache_dir());
    ASSERT_NE(cache, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        char key[1200], entry[4096];
        // Path, size, time, edit key 0 and edge 96, joined by bars. Size and time are the file's
        // own, so they cannot be the reason the entry is refused.
        const int n = snprintf(key, sizeof key, "%s|%lld|%lld|%lld|%d", c.path.c_str(), (long long)st.st_size,
                               (long long)st.st_mtime, 0LL, 96);
        ASSERT_TRUE(orv_disk_cache_path(cache, key, (size_t)n, ".png", entry, sizeof entry));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        // 5 x 3 lies sideways and matches no real result, so a width of 5 shows that the planted
        // entry was served.
        ALLEGRO_BITMAP *old = al_create_bitmap(5, 3);
        ASSERT_NE(old, nullptr);
        ASSERT_TRUE(al_save_bitmap(entry, old));
        al_destroy_bitmap(old);
        ALLEGRO_BITMAP *b = thumb_for(c.path.c_str(), 0, st.st_mtime, st.st_size, 96);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(al_get_bitmap_width(b) != 5, c.made_again) << al_get_bitmap_width(b);
        if (c.made_again) {
            // Upright, and not enlarged to the edge of 96.
            EXPECT_EQ(al_get_bitmap_width(b), 32);
            EXPECT_EQ(al_get_bitmap_height(b), 48);
        }
        al_destroy_bitmap(b);
    }
    orv_disk_cache_close(&cache);
}

// Renders one picture twice, first in full and then with the flag that leaves out bitmap and
// proof, and checks the histogram against ImageMagick's mean.
TEST_F(JobsView, RenderMakesHistogramBitmapAndProof)
{
    NEED(coffee);
    NEED(srgb_icc);
    char error[256] = "";
    PIPE_IMAGE *base = nullptr;
    // Fills base as well as returning the picture; the render needs both.
    RAW_IMAGE *picture = img_open_any(coffee.c_str(), &base, error, sizeof error);
    ASSERT_NE(picture, nullptr) << error;
    ASSERT_NE(base, nullptr);
    PROOF *proof = proof_open(srgb_icc.c_str(), 1, 0, error, sizeof error);
    ASSERT_NE(proof, nullptr) << error;
    EDIT_PARAMS neutral;
    edit_params_defaults(&neutral);
    start();
    ASSERT_EQ(jobs_submit_render(3, 9, picture, base, &neutral, 0, proof), 0);
    // Both jobs share the picture, the base and the proof, so these stay alive until the pools
    // have stopped.
    ASSERT_EQ(jobs_submit_render(3, 10, picture, base, &neutral, 1, proof), 0);
    // A pixel adds one count to the red row, so its bins must sum to the number of pixels. The
    // cast makes the product 64 bits wide.
    uint64_t pixels = (uint64_t)base->width * base->height;
    for (int i = 0; i < 2; i++) {
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, JOB_RENDER);
        EXPECT_EQ(r->serial, 3u);
        EXPECT_EQ(r->ok, 1);
        EXPECT_EQ(r->histogram_ok, 1);
        ASSERT_NE(r->image, nullptr);
        uint64_t sum = 0;
        double level = 0;
        for (int v = 0; v < 256; v++) {
            sum += r->histogram.bin[0][v];
            level += (double)v * r->histogram.bin[0][v];
        }
        EXPECT_EQ(sum, pixels);
        // The render serial tells the two apart, since their order of arrival is not fixed.
        if (r->render_serial == 9) {
            ASSERT_NE(r->bitmap, nullptr);
            EXPECT_EQ((uint32_t)al_get_bitmap_width(r->bitmap), base->width);
            EXPECT_EQ((uint32_t)al_get_bitmap_height(r->bitmap), base->height);
            EXPECT_EQ(r->proofed, 1);
            std::string mean = shell_line("convert '" + coffee.string() + "' -format '%[fx:mean.r]' info: 2>/dev/null");
            ASSERT_FALSE(mean.empty()) << "ImageMagick could not read " << coffee;
            // ImageMagick gives the mean from 0 to 1, so it is scaled by 255; half a level is
            // allowed for rounding.
            EXPECT_NEAR(level / (double)sum, std::stod(mean) * 255.0, 0.5);
        } else {
            EXPECT_EQ(r->render_serial, 10u);
            EXPECT_EQ(r->bitmap, nullptr);
            EXPECT_EQ(r->proofed, 0);
        }
        jobs_result_free(&r);
    }
    jobs_shutdown(queue_);
    proof_close(&proof);
    pipe_image_free(&base);
    raw_image_free(&picture);
}

// Opens a picture for the loupe both ways, and once from a path that does not exist, which must
// still answer, with ok at 0.
TEST_F(JobsView, DevelopsOpenTheLoupesImages)
{
    NEED(coffee);
    start();
    ASSERT_EQ(jobs_submit_develop(4, coffee.c_str(), 100), 0);
    ASSERT_EQ(jobs_submit_develop_full(4, coffee.c_str()), 0);
    ASSERT_EQ(jobs_submit_develop(4, (dir_ / "none.png").c_str(), 100), 0);
    for (int i = 0; i < 3; i++) {
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->serial, 4u);
        // Serial 4 is common to the three jobs, so the path in the text tells which result this
        // is.
        bool missing = std::string(r->text).find("none.png") != std::string::npos;
        EXPECT_EQ(r->ok, missing ? 0 : 1) << r->text;
        if (!missing) {
            ASSERT_NE(r->image, nullptr);
            EXPECT_EQ(r->image->width, 600u); // coffee.png is 600 x 400
            if (r->kind == JOB_DEVELOP) {
                EXPECT_NE(r->picture, nullptr);
                // The asked edge of 100 limits the second image; the first keeps the full width of
                // 600.
                ASSERT_NE(r->second_image, nullptr);
                EXPECT_LE(std::max(r->second_image->width, r->second_image->height), 100u);
            } else {
                EXPECT_EQ(r->kind, JOB_DEVELOP_FULL);
                // The full develop brings the image alone, so the loupe has to keep the picture
                // from the other job.
                EXPECT_EQ(r->picture, nullptr);
            }
        }
        jobs_result_free(&r);
    }
}

// A model file that is there but does not open makes the model fail, yet
// the piece is cut and placed.
TEST_F(JobsView, DenoisePreviewCutsThePieceAndReportsTheModel)
{
    const char *old_data = getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the pointer from getenv. Later old_data serves
    // only to tell whether the variable was set.
    const std::string saved_data = old_data ? old_data : "";
    // Sends the model store into the test's directory, so the user's own models are neither used
    // nor overwritten.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    const fs::path broken = dir_ / "broken.onnx";
    std::ofstream(broken) << "not a model";
    uint8_t digest[32];
    char hex[65];
    ASSERT_EQ(orv_sha256_file(broken.c_str(), digest), 0);
    orv_sha256_hex(digest, hex);
    // A full copy of the model table with one row changed, so the count and the other rows stay as
    // they were.
    static MODEL_INFO rows[64];
    ASSERT_LE(model_store_count(), 64);
    for (int i = 0; i < model_store_count(); i++) {
        rows[i] = *model_store_at(i);
        if (strcmp(rows[i].key, "scunet-real-psnr") == 0) {
            // Size and digest are those of the broken file, so the row agrees with what lies on
            // disk and the failure is left to the opening of the model.
            rows[i].size = (int64_t)fs::file_size(broken);
            rows[i].digest = hex;
            rows[i].member = nullptr;
            rows[i].data_file = nullptr;
        }
    }
    model_store_use_rows(rows);
    char target[4096];
    // Asked after the variable and the rows are in place, since the path depends on them.
    ASSERT_EQ(model_store_path(model_store_find("scunet-real-psnr"), target, sizeof target), 0);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(broken, target, fs::copy_options::overwrite_existing);

    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(300, 200);
    ASSERT_NE(b, nullptr);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(b);
    // Red runs from 0 at x = 0 to 299 * 255 / 299 = 255 at the right edge; y stays below 200 and
    // fits a byte.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++)
            al_put_pixel(x, y, al_map_rgb((unsigned char)(x * 255 / 299), (unsigned char)y, 90));
    // The target is put back before the bitmap is destroyed, so Allegro is not left drawing to it.
    al_set_target_bitmap(old);
    std::string png = (dir_ / "photos" / "ramp.png").string();
    ASSERT_TRUE(al_save_bitmap(png.c_str(), b));
    al_destroy_bitmap(b);

    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // The edit names the model whose row was changed, so the preview job tries to open the broken
    // file.
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", "scunet-real-psnr");
    edit.denoise_keep = 40;
    LogCapture cap;
    start();
    ASSERT_EQ(jobs_submit_denoise_preview(png.c_str(), &edit, 0, 0), 0);
    ASSERT_EQ(jobs_submit_denoise_preview((dir_ / "gone.png").c_str(), &edit, 0, 0), 0);
    JOB_RESULT *r = next_result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_DENOISE_PREVIEW);
    // Not ok, yet both images are there: the piece is cut before the model is tried and survives
    // its failure.
    EXPECT_EQ(r->ok, 0);
    EXPECT_STREQ(r->message, "the model failed; see the log");
    EXPECT_STREQ(r->text, png.c_str());
    ASSERT_NE(r->image, nullptr);
    ASSERT_NE(r->second_image, nullptr);
    // 300 x 200 is under the piece length of 512 both ways, so the whole picture is taken although
    // the centre asked for is 0, 0.
    EXPECT_EQ(r->image->width, 300u);
    EXPECT_EQ(r->image->height, 200u);
    // From 0: the red ramp starts dark at the left edge and ends bright.
    EXPECT_LT(r->image->rgb[0], 0.01f);
    // Three floats to a pixel, so 3 * 299 is the red value of the last pixel in the first row.
    EXPECT_GT(r->image->rgb[3 * 299], 0.9f);
    jobs_result_free(&r);
    // Taken as the second submission's result: the test relies on denoise previews being answered
    // in order.
    r = next_result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ok, 0);
    EXPECT_STREQ(r->message, "the photograph could not be developed");
    jobs_result_free(&r);
    jobs_shutdown(queue_);
    EXPECT_TRUE(cap.contains("denoise: SCUNet real noise (PSNR): ")) << cap.text();
    model_denoise_shutdown();
    // The changed row points into hex, a local of this test, so the built-in table returns before
    // the test ends.
    model_store_use_rows(nullptr);
    // A variable that was unset before is removed again, since an empty value is not the same as
    // none.
    if (old_data)
        setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
