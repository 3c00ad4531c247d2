// Opening folders into the catalog, the refresh from it, the status text and
// the accessors; sqlite3 on the catalog file is the oracle of what was kept.
#include "browser_env.h"

#include <allegro5/allegro_image.h>
#include <sqlite3.h>

#include <chrono>

#include "catalog/catalog_query.h"
#include "planted.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"

using namespace browser_test;

namespace {

// Relative to the testdata folder that fetched() looks in, not a path on the running system.
const char *SKIMAGE = "python3-skimage/usr/lib/python3/dist-packages/skimage/data";

// Finds fetched test data by its relative path, which may name a folder or a single file. An empty
// string means it is not there, and callers skip the test on that instead of failing.
std::string fetched(const char *rel)
{
    // VREL_BUILD_DIR wins when it is set. Otherwise the compile-time VREL_TEST_FETCH_DIR is used,
    // with "/.." joined to the literal so that testdata is looked for beside that folder.
    const char *build = getenv("VREL_BUILD_DIR");
    std::string dir = std::string(build ? build : VREL_TEST_FETCH_DIR "/..") + "/testdata/" + rel;
    return fs::exists(dir) ? dir : std::string();
}

} // namespace

TEST_F(BrowserTest, SkimageFolderRecordsEveryPictureAndNothingElse)
{
    std::string data = fetched(SKIMAGE);
    if (data.empty())
        VREL_SKIP_UNFETCHED("the test data");
    // Only the folder's own files: its subfolders are not pictures.
    for (const auto &e : fs::directory_iterator(data))
        if (e.is_regular_file())
            fs::copy_file(e.path(), photos + "/" + e.path().filename().string());
    LogCapture log;
    // The same 41 must turn up in four places: the return value, the log line, the items on show
    // and the catalog's rows. A difference between any two tells which step lost or added a file.
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 41);
    EXPECT_TRUE(log.contains("folder " + photos + ": 41 file(s)"));
    EXPECT_EQ(ui_browser_frame_count(), 41u);
    std::string names = sql("SELECT name FROM files ORDER BY name;");
    // sql() ends each row with a newline, so counting newlines counts rows.
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 41);
    // The newline is part of what is searched for, so a longer name that merely begins the same
    // way does not match.
    for (const char *name : {"astronaut.png", "truncated.jpg", "multipage.tif", "simple.fits"})
        EXPECT_NE(names.find(std::string(name) + "\n"), std::string::npos) << name;
    for (const char *other : {"README.txt", "_registry.py", "__init__.py"})
        EXPECT_EQ(names.find(std::string(other) + "\n"), std::string::npos) << other;
    EXPECT_STREQ(state->settings.last_folder, photos.c_str());
}

TEST_F(BrowserTest, StatusWithoutFolderWithEmptyFolderAndWithItems)
{
    EXPECT_STREQ(ui_browser_status(), "No folder open. Pick one in the folder column on the left.");
    EXPECT_EQ(ui_browser_folder(), nullptr);
    // An empty folder is a success with a count of 0; -1 is kept for a folder that cannot be
    // opened.
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 0);
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | no photographs");
    EXPECT_EQ(ui_browser_selected_path(), nullptr);

    touch("b.jpg");
    touch("a.png");
    // A trailing separator names the same folder.
    EXPECT_EQ(ui_browser_open_folder(state, (photos + "/").c_str()), 2);
    settle();
    // The files were made in the order b, a, but the item under the cursor is a.png, because items
    // are sorted by name. Opening the folder only leaves its path pending; the photograph is taken
    // up by a later tick.
    EXPECT_EQ(std::string(br.pending_path), photos + "/a.png");
    ui_browser_tick(state); // the idle tick takes the pending open
    EXPECT_EQ(br.pending_path[0], '\0');
    EXPECT_STREQ(ui_browser_folder(), photos.c_str());
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 1 of 2 | a.png");
    EXPECT_EQ(std::string(ui_browser_selected_path()), photos + "/a.png");
}

// Each version in a sidecar becomes an item of its own, with version 0 for the photograph itself.
// The return value of the open counts files (3), while the frame count covers items: a, b, its two
// copies and c make 5.
TEST_F(BrowserTest, VirtualCopiesBecomeItemsCaptionedAsCopies)
{
    touch("a.jpg");
    std::string b = touch("b.jpg");
    touch("c.jpg");
    // The return value is the new copy's version number, which the catalog row carries too.
    ASSERT_EQ(sidecar_add_copy(b.c_str(), 0, "first"), 1);
    ASSERT_EQ(sidecar_add_copy(b.c_str(), 0, "second"), 2);
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    settle();
    ASSERT_EQ(ui_browser_frame_count(), 5u);
    std::vector<std::string> got;
    for (uint64_t i = 0; i < br.count; i++)
        got.push_back(std::string(br.items[i].entry.name) + "/" + std::to_string(br.items[i].entry.version));
    EXPECT_EQ(got, (std::vector<std::string>{"a.jpg/0", "b.jpg/0", "b.jpg/1", "b.jpg/2", "c.jpg/0"}));
    // The cursor counts from 0, so 3 is b.jpg/2 in the list above and is shown as "4 of 5".
    br.cursor = 3;
    // Setting the cursor by hand does not rewrite the status text, so it has to be composed again
    // before it is read.
    browser_compose_status(state);
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 4 of 5 | b.jpg (copy 2)");
    // Each file once: the copies share b.jpg's path.
    const char *paths[8];
    EXPECT_EQ(ui_browser_visible_paths(state, paths, 8), 3);
    CATALOG_ENTRY entries[8];
    EXPECT_EQ(ui_browser_visible_entries(entries, 8), 3);
    // Both the row id and the version must match. The row of copy 2 is item 3 when asked for with
    // version 2, and -1 when asked for with version 1.
    EXPECT_EQ(ui_browser_index_of(id_of("b.jpg", 2), 2), 3);
    EXPECT_EQ(ui_browser_index_of(id_of("b.jpg", 2), 1), -1);
}

// A sidecar that cannot be read for a moment lists no copies: the copies'
// rows, with their marks, must not be dropped for that.
TEST_F(BrowserTest, UnreadableSidecarKeepsItsCopiesRows)
{
    const std::string b = touch("b.jpg");
    ASSERT_EQ(sidecar_add_copy(b.c_str(), 0, "first"), 1);
    ASSERT_EQ(sidecar_add_copy(b.c_str(), 0, "second"), 2);
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    settle();
    ASSERT_EQ(ui_browser_frame_count(), 3u);
    // The good sidecar is moved aside, not rewritten, so that the same copies can come back later
    // in the test.
    const std::string kept = b + ".vrel.kept";
    fs::rename(b + ".vrel", kept);
    // JSON that breaks off in the middle: the sidecar exists but cannot be parsed, which must not
    // be taken for a sidecar without copies.
    write_file(b + ".vrel", "{\"versions\": [");
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    settle();
    EXPECT_EQ(ui_browser_frame_count(), 3u);
    // One row for b.jpg itself and one for each of its two copies.
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "3\n");
    // Readable again with one copy gone: now the catalog follows it.
    fs::rename(kept, b + ".vrel");
    // Removing copy 2 from a sidecar that parses is a real change, so the next open drops that row
    // and leaves b.jpg and copy 1.
    ASSERT_EQ(sidecar_remove_copy(b.c_str(), 2), 0);
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    settle();
    EXPECT_EQ(ui_browser_frame_count(), 2u);
}

// Mend: a put that fails must not let the prune drop the photograph's row.
TEST_F(BrowserTest, FailedPutKeepsTheRowAndItsRating)
{
    touch("a.jpg");
    touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    int64_t b = id_of("b.jpg");
    // The rating has to be set before the trigger exists, since the trigger refuses every later
    // update of this row.
    ASSERT_EQ(catalog_set_rating(state->catalog, b, 4), 0);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((root + "/catalog.db").c_str(), &db), SQLITE_OK);
    // A trigger is stored in the database file, so one made through this second connection also
    // acts on the program's own. RAISE(ABORT) makes the update of b.jpg fail while a.jpg still
    // goes through.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_b BEFORE UPDATE ON files WHEN NEW.name='b.jpg' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Only a.jpg is counted, because the put of b.jpg failed. The file is still on disk, so its
    // row and its 4 stars must outlive the prune that follows the puts.
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    EXPECT_EQ(sql("SELECT name, rating FROM files ORDER BY name;"), "a.jpg|0\nb.jpg|4\n");
    EXPECT_EQ(ui_browser_frame_count(), 2u);
}

// A name up to the file system's 255 bytes is listed whole; only a path the
// program's 1024 bytes cannot hold is left out, and said so.
TEST_F(BrowserTest, LongNamesAreListedWhole)
{
    // The character takes three bytes in UTF-8, so 64 of them are 192 bytes, and "abcd.jpg" brings
    // the name to 200. The ASCII name is 251 + 4 = 255 bytes, the longest the file system takes.
    std::string kana;
    for (int i = 0; i < 64; i++)
        kana += "\xe3\x81\x82";
    const std::string utf8 = kana + "abcd.jpg", ascii = std::string(251, 'n') + ".jpg";
    ASSERT_EQ(utf8.size(), 200u);
    touch(utf8);
    touch(ascii);
    // A folder deep enough that a 200-byte name no longer fits a path.
    std::string deep = photos;
    // Stops once deep has at least 823 bytes: with a slash and the 200-byte name that is 1024 or
    // more, over the limit of 1023. The last round starts from at most 822 and adds 201, so deep
    // itself never passes 1023 and can still be opened.
    while (deep.size() < 1023 - 200)
        deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    touch(utf8, deep);
    LogCapture log;
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    // The ASCII name sorts first, as 'n' is a lower byte than the 0xE3 that begins the other.
    EXPECT_EQ(sql("SELECT name FROM files ORDER BY name;"), ascii + "\n" + utf8 + "\n");
    for (uint64_t i = 0; i < 2; i++) {
        const char *path = ui_browser_cell_path(i);
        ASSERT_NE(path, nullptr);
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(name == utf8 || name == ascii) << path;
        // A name cut short anywhere would give a path that does not exist, so this checks the
        // whole path and not just its last part.
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    // The folder itself can be read, so the answer is 0 files and not -1.
    EXPECT_EQ(ui_browser_open_folder(state, deep.c_str()), 0);
    EXPECT_TRUE(log.contains(utf8 + " is left out, its path is longer than 1023 bytes")) << log.text();
}

TEST_F(BrowserTest, PlantedFilesAreLeftOutAndQuittingIsQuick)
{
    std::string data = fetched(SKIMAGE);
    if (data.empty())
        VREL_SKIP_UNFETCHED("the test data");
    ASSERT_TRUE(al_init_image_addon());
    fs::copy_file(data + "/camera.png", photos + "/camera.png");
    for (const PlantedFile &f : planted_files())
        ASSERT_TRUE(plant(photos + "/" + f.name, f.kind)) << f.name;
    // The real workers, which would block on the pipe.
    jobs_shutdown(queue);
    _jobs_forget_shutdown();
    _jobs_set_body(JOB_THUMB, saved_thumb);
    _jobs_set_body(JOB_INDEX, saved_index);
    ASSERT_EQ(jobs_init(2, 1), 0);
    al_register_event_source(queue, jobs_event_source());

    LogCapture log;
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    EXPECT_EQ(sql("SELECT name FROM files;"), "camera.png\n");
    std::vector<std::string> lines = log.lines();
    for (const char *name : {"fifo.CR2", "socket.NEF"}) {
        std::string said = std::string(name) + " is left out, it is not a regular file";
        // Exactly one line for each name: a file left out must be reported, but not repeated.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(said) != l.npos; }), 1)
            << name;
    }
    // Drawing the grid is what asks for the thumbnail, so without this frame there would be no
    // bitmap to check below.
    frame();
    settle();
    ASSERT_EQ(br.count, 1u);
    EXPECT_NE(br.items[0].bitmap, nullptr);
    // Opening a pipe for reading blocks until somebody writes to it. A worker stuck there would
    // hold up the shutdown, so a quick end shows that no job was given the pipe.
    auto start = std::chrono::steady_clock::now();
    jobs_shutdown(queue);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST_F(BrowserTest, FilesGoneFromTheFolderLoseTheirRows)
{
    touch("a.jpg");
    std::string b = touch("b.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    // The row is still in the catalog at this point; opening the folder again compares the rows
    // with what is on disk and drops it.
    fs::remove(b);
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    EXPECT_EQ(sql("SELECT name FROM files;"), "a.jpg\n");
}

// The cursor follows the item, not the index. Ratings are c = 3 and d = 5, with a and b unrated,
// so the two filters below split the four items into two halves.
TEST_F(BrowserTest, RefreshKeepsTheCursorItemAndCountsWhatTheFilterHides)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 4);
    settle();
    ASSERT_EQ(catalog_set_rating(state->catalog, id_of("c.jpg"), 3), 0);
    ASSERT_EQ(catalog_set_rating(state->catalog, id_of("d.jpg"), 5), 0);
    br.cursor = 3; // d.jpg
    ui_browser_refresh(state);
    EXPECT_EQ(br.cursor, 3u);

    // "3 stars and up": d stays under the cursor, two are hidden.
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 3);
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 2u);
    EXPECT_STREQ(br.items[br.cursor].entry.name, "d.jpg");
    // d.jpg moved from index 3 to index 1, hence "2 of 2". The hidden count is the 4 items in the
    // folder less the 2 on show.
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 2 of 2 (2 hidden) | d.jpg");
    // "No stars" hides the cursor's item: the cursor falls to item 0.
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 6);
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 2u);
    EXPECT_EQ(br.cursor, 0u);
    EXPECT_STREQ(br.items[0].entry.name, "a.jpg");
}

TEST_F(BrowserTest, ThumbnailsSurviveRefreshesAndReopening)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    frame(); // the grid asks for what it shows
    settle();
    // One request for each of the three cells; the count is compared again at the end.
    ASSERT_EQ(thumbs.asked.load(), 3);
    // The pointer is kept to show that later refreshes hand over the same bitmap and do not make
    // an equal one.
    ALLEGRO_BITMAP *first = br.items[0].bitmap;
    ASSERT_NE(first, nullptr);
    ui_browser_refresh(state);
    EXPECT_EQ(br.items[0].bitmap, first);
    // Re-opening is a new generation: pictures stay, nothing is asked again.
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    EXPECT_EQ(br.items[0].bitmap, first);
    frame();
    settle();
    EXPECT_EQ(thumbs.asked.load(), 3);
}

TEST_F(BrowserTest, StackOfFourShowsItsTopUntilExpanded)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 5);
    int64_t ids[4] = {id_of("b.jpg"), id_of("c.jpg"), id_of("d.jpg"), id_of("e.jpg")};
    // ids[0], b.jpg, is named as the top. The stack then takes one place in the list, so 5 files
    // give 2 items: a.jpg and the stack.
    ASSERT_EQ(catalog_stack(state->catalog, ids, 4, ids[0]), 0);
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 2u);
    EXPECT_STREQ(br.items[1].entry.name, "b.jpg");
    EXPECT_EQ(br.items[1].stack_size, 4);
    EXPECT_EQ(br.items[1].stack_collapsed, 1);
    // An expanded stack is remembered by the id of its top, and the next refresh lists its members
    // one by one.
    br.expanded[br.expanded_count++] = ids[0];
    ui_browser_refresh(state);
    EXPECT_EQ(br.count, 5u);
    EXPECT_EQ(br.items[1].stack_collapsed, 0);
    // A member whose top is filtered away stays visible.
    br.expanded_count = 0;
    // Only c.jpg has stars, so the rating filter hides b.jpg, the top of its stack. If members
    // were dropped merely for not being the top, nothing would be left to show.
    ASSERT_EQ(catalog_set_rating(state->catalog, ids[1], 2), 0);
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 1);
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 1u);
    EXPECT_STREQ(br.items[0].entry.name, "c.jpg");
}

// A value of 0 leaves its part out, and the remaining parts are joined by two spaces. Short
// shutter times are written as a fraction, 1/250s, and longer ones in seconds, 2.5s or 30s.
TEST(BrowserText, ExposureLine)
{
    struct {
        double iso, aperture, shutter;
        size_t size;
        const char *want;
    } cases[] = {
        {400, 2.8, 1.0 / 250, 64, "ISO 400  f/2.8  1/250s"},
        {640, 22, 1.0 / 400, 64, "ISO 640  f/22.0  1/400s"},
        {0, 0, 2.5, 64, "2.5s"},
        {100, 0, 30, 64, "ISO 100  30s"},
        {0, 0, 0, 64, ""},
        {400, 2.8, 1.0 / 250, 8, "ISO 400"}, // no room for the rest
    };
    // The size is passed separately from the real 64-byte buffer. With size 8, "ISO 400" takes 7
    // characters and the closing zero fills the last byte, so the aperture and the shutter are
    // left out whole.
    for (const auto &c : cases) {
        char buf[64];
        ui_browser_exposure_text(buf, c.size, c.iso, c.aperture, c.shutter);
        EXPECT_STREQ(buf, c.want) << c.iso << " " << c.aperture << " " << c.shutter;
    }
}

// An end left open comes back as 0: "-1600" gives 0 to 1600 and "400-" gives 400 to 0. A single
// number is both ends of its range. Text without a number, and a null pointer, answer 0.
TEST(BrowserText, RangeParsing)
{
    struct {
        const char *text;
        int answer;
        double from, to;
    } cases[] = {
        {"400-1600", 1, 400, 1600}, {"400", 1, 400, 400}, {"-1600", 1, 0, 1600},   {"400-", 1, 400, 0},
        {"  0.001-1", 1, 0.001, 1}, {"", 0, 0, 0},        {"   ", 0, 0, 0},        {"abc", 0, 0, 0},
        {"2.8 - 8", 1, 2.8, 8},     {"-", 0, 0, 0},       {nullptr, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Starting from -1, which no case expects, shows that both ends are written even when the
        // answer is 0.
        double from = -1, to = -1;
        EXPECT_EQ(ui_browser_parse_range(c.text, &from, &to), c.answer) << (c.text ? c.text : "null");
        EXPECT_DOUBLE_EQ(from, c.from) << (c.text ? c.text : "null");
        EXPECT_DOUBLE_EQ(to, c.to) << (c.text ? c.text : "null");
    }
}

TEST_F(BrowserTest, IsoFieldFiltersByRange)
{
    struct {
        const char *name;
        double iso;
    } rows[] = {{"a.jpg", 100}, {"b.jpg", 400}, {"c.jpg", 800}, {"d.jpg", 1600}};
    for (const auto &r : rows)
        touch(r.name);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 4);
    for (const auto &r : rows) {
        CATALOG_ENTRY e;
        // The row is read before it is changed, so the put gets the right id and hands back the
        // other fields as they were.
        ASSERT_EQ(catalog_get(state->catalog, id_of(r.name), &e), 0);
        e.iso = r.iso;
        e.indexed = 1;
        ASSERT_EQ(catalog_put_metadata(state->catalog, &e), 0);
    }
    // Both ends belong to the range: "-800" shows a, b and c, and "400-1600" shows b, c and d. A
    // lone "100" matches just a.jpg, and an empty field does not filter.
    struct {
        const char *text;
        uint64_t shown;
    } cases[] = {{"100", 1}, {"-800", 3}, {"400-1600", 3}, {"", 4}};
    for (const auto &c : cases) {
        orv_gui_textarea_set_text(ctx, br.iso_text, c.text);
        ui_browser_refresh(state);
        EXPECT_EQ(br.count, c.shown) << c.text;
    }
}

TEST_F(BrowserTest, AccessorsAnswerNothingBeforeTheBuild)
{
    // The fixture has already built the browser, so it is closed first to reach the state before a
    // build.
    ui_browser_close();
    EXPECT_EQ(ui_browser_folder(), nullptr);
    EXPECT_EQ(ui_browser_frame_count(), 0u);
    EXPECT_EQ(ui_browser_cell_path(0), nullptr);
    EXPECT_EQ(ui_browser_cursor_entry(nullptr, nullptr), 0);
    EXPECT_EQ(ui_browser_index_of(1, 0), -1);
    EXPECT_EQ(ui_browser_export_count(1), 0u);
    EXPECT_EQ(ui_browser_columns(), 0);
    EXPECT_EQ(ui_browser_size_widget(), -1);
    EXPECT_EQ(ui_browser_search_widget(), -1);
    // Unlike the accessors, which answer with an empty value, opening a folder without a built
    // browser is an error.
    EXPECT_EQ(ui_browser_open_folder(state, photos.c_str()), -1);
    // Built again, it works as before.
    ASSERT_EQ(ui_browser_build(state, win), 0);
    LogCapture log;
    // A second build without a close in between is refused and logged.
    EXPECT_EQ(ui_browser_build(state, win), -1);
    EXPECT_TRUE(log.contains("ui_browser_build called twice"));
}

// The real index job reads the exposure; exiftool gives ISO 640, f/22, 1/400 s.
TEST_F(BrowserTest, IndexedRawShowsItsExposureInTheStatus)
{
    std::string raw = fetched("rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2");
    if (raw.empty())
        VREL_SKIP_UNFETCHED("the test data");
    fs::copy_file(raw, photos + "/IMG_5952.CR2");
    // The workers are restarted to swap in a body, as jobs are stopped before it changes. Just the
    // index body is put back here, since this test is about metadata and not thumbnails.
    jobs_shutdown(queue);
    _jobs_forget_shutdown();
    _jobs_set_body(JOB_INDEX, saved_index);
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue, jobs_event_source());
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    settle();
    // Finished index jobs raise this flag; the status text is brought up to date by the tick and
    // not by each arriving job.
    EXPECT_EQ(br.metadata_arrived, 1);
    // The idle tick sees no index job left and takes the flag down.
    ui_browser_tick(state);
    EXPECT_EQ(br.metadata_arrived, 0);
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 1 of 1 | IMG_5952.CR2 | ISO 640  f/22.0  1/400s");
    // The catalog stores the ISO as a real number, so sqlite prints 640.0 where the status text
    // says 640.
    EXPECT_EQ(sql("SELECT iso, indexed FROM files;"), "640.0|1\n");
}

TEST_F(BrowserTest, ClearPutsEveryFilterBackButNotTheScope)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    // The file has no stars, no flag and no "zzz" in its name. The scope is changed along with the
    // filters to show that the button tells the two apart.
    orv_gui_combobox_set_selected(ctx, br.rating_combo, 5);
    orv_gui_combobox_set_selected(ctx, br.flag_combo, 1);
    orv_gui_textarea_set_text(ctx, br.search_text, "zzz");
    ui_browser_set_scope(state, 1);
    EXPECT_EQ(br.count, 0u);
    // The click handler is called straight from the button's own data, with its own user pointer,
    // so no mouse events are needed. The cast holds because clear_button is a button widget.
    ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)orv_gui_get_widget(ctx, br.clear_button)->kind_data;
    bd->on_click(br.clear_button, bd->on_click_user);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.rating_combo), 0);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.flag_combo), 0);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, br.search_text), "");
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, br.scope_combo), 1);
    EXPECT_EQ(br.count, 1u);
    // rfind with position 0 tests the beginning only. The jobs were not settled, so the text may
    // still end in "reading...".
    EXPECT_EQ(std::string(ui_browser_status()).rfind("All folders | 1 of 1 | a.jpg in " + photos, 0), 0u);
}

TEST_F(BrowserTest, RescanAfterADeletePutsTheCursorOnTheNextItem)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
        touch(n);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 3);
    br.cursor = 1;
    // The file goes from the disk while the list still holds its item, with the cursor on it.
    fs::remove(photos + "/b.jpg");
    // The deleting caller names the item that followed.
    browser_rescan_in_place(state, (photos + "/c.jpg").c_str(), 0, 1);
    ASSERT_EQ(br.count, 2u);
    EXPECT_STREQ(br.items[br.cursor].entry.name, "c.jpg");
    // The item that takes over the cursor is also the single chosen one, and its path is left
    // pending so that a later tick opens it.
    EXPECT_EQ(br.chosen_count, 1u);
    EXPECT_EQ(std::string(br.pending_path), photos + "/c.jpg");
    // The cursor's item still there: it keeps the cursor, the arguments are ignored.
    browser_rescan_in_place(state, (photos + "/a.jpg").c_str(), 0, 1);
    EXPECT_STREQ(br.items[br.cursor].entry.name, "c.jpg");
}

TEST_F(BrowserTest, ThumbnailBrightnessOfACurrentPictureOnly)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    double b = -1;
    // The item exists but has no bitmap before the first frame. The answer 0 means there is no
    // brightness to give, which is different from a black picture.
    EXPECT_EQ(ui_browser_thumb_brightness(0, &b), 0); // none yet
    frame();
    settle();
    ASSERT_EQ(ui_browser_thumb_brightness(0, &b), 1);
    // The answer is on a scale from 0 to 1: a level of 128 out of 255 is about 0.502.
    EXPECT_NEAR(b, 128.0 / 255, 1e-9);
    // There is one item, so index 1 is past the end and answers 0.
    EXPECT_EQ(ui_browser_thumb_brightness(1, &b), 0);
    // A stale item still has its bitmap, but the brightness of an outdated picture is not given
    // out.
    br.items[0].stale = 1;
    EXPECT_EQ(ui_browser_thumb_brightness(0, &b), 0);
}

TEST_F(BrowserTest, CameraListHoldsEachModelOnceAndKeepsTheChoice)
{
    struct {
        const char *name, *model;
        int flag;
    } rows[] = {{"a.jpg", "EOS 30D", 1}, {"b.jpg", "EOS 30D", 0}, {"c.jpg", "X100", 1}, {"d.jpg", "", 0}};
    for (const auto &r : rows)
        touch(r.name);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 4);
    // The index jobs are finished before the rows are written by hand, so none of them can write
    // over the models set below.
    settle();
    for (const auto &r : rows) {
        CATALOG_ENTRY e;
        ASSERT_EQ(catalog_get(state->catalog, id_of(r.name), &e), 0);
        snprintf(e.model, sizeof e.model, "%s", r.model);
        e.indexed = 1;
        ASSERT_EQ(catalog_put_metadata(state->catalog, &e), 0);
        ASSERT_EQ(catalog_set_flag(state->catalog, e.id, r.flag), 0);
    }
    browser_fill_camera_filters(state);
    // Entry 0 stands for no camera filter, followed by the two models. EOS 30D is on two files but
    // listed once, and the empty model of d.jpg adds nothing.
    ASSERT_EQ(orv_gui_combobox_get_count(ctx, br.camera_combo), 3);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, br.camera_combo, 1), "EOS 30D");
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, br.camera_combo, 2), "X100");
    orv_gui_combobox_set_selected(ctx, br.camera_combo, 2);
    ui_browser_refresh(state);
    EXPECT_EQ(br.count, 1u);
    browser_fill_camera_filters(state); // the choice survives a refill
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, br.camera_combo,
                                                orv_gui_combobox_get_selected(ctx, br.camera_combo)),
                 "X100");

    // A smart collection's rule fills what the widgets leave open.
    orv_gui_combobox_set_selected(ctx, br.camera_combo, 0);
    CATALOG_FILTER rule;
    catalog_filter_defaults(&rule);
    rule.flag = 1;
    char text[1024];
    // A smart collection keeps its rule as text, so the filter is written out before the
    // collection is created.
    catalog_filter_to_text(&rule, text, sizeof text);
    int64_t picks = 0;
    ASSERT_EQ(catalog_collection_create(state->catalog, "Picks", true, text, &picks), 0);
    browser_reload_collections(state);
    // The current folder and "All folders" come first, so the first collection is entry 2.
    ASSERT_EQ(orv_gui_combobox_get_count(ctx, br.scope_combo), 3);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, br.scope_combo, 2), "Smart: Picks");
    orv_gui_combobox_set_selected(ctx, br.scope_combo, 2);
    ui_browser_refresh(state);
    // The rule asks for flag 1, which a.jpg and c.jpg have. No widget was touched for it, so the
    // flag comes from the rule alone.
    EXPECT_EQ(br.count, 2u);
    EXPECT_EQ(std::string(ui_browser_status()), "Picks | 2 of 2 | c.jpg in " + photos); // the cursor stayed on c
}

TEST_F(BrowserTest, UnreadableFolderIsRefusedAndSaidSo)
{
    touch("a.jpg");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    LogCapture log;
    std::string missing = root + "/missing";
    EXPECT_EQ(ui_browser_open_folder(state, missing.c_str()), -1);
    EXPECT_TRUE(log.contains("cannot read the folder " + missing));
    // It counts as open, the old items stay, and the old folder's rows are untouched.
    EXPECT_STREQ(ui_browser_folder(), missing.c_str());
    EXPECT_EQ(ui_browser_frame_count(), 1u);
    EXPECT_EQ(sql("SELECT name FROM files;"), "a.jpg\n");
    // An empty path and a null state are refused with the same -1 as a folder that cannot be read.
    EXPECT_EQ(ui_browser_open_folder(state, ""), -1);
    EXPECT_EQ(ui_browser_open_folder(nullptr, photos.c_str()), -1);
}

TEST_F(BrowserTest, StatusSaysReadingWhileIndexJobsRun)
{
    touch("a.jpg");
    // Set before the folder is opened, so the index job it starts cannot finish before the status
    // is read.
    thumbs.hold = true;
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 1);
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 1 of 1 | a.jpg | reading...");
    // The hold is lifted before settle(), which then lets the job finish; the next tick takes
    // "reading..." out of the text.
    thumbs.hold = false;
    settle();
    ui_browser_tick(state);
    EXPECT_EQ(std::string(ui_browser_status()), photos + " | 1 of 1 | a.jpg");
}

// A folder renamed outside the program: "All folders" lists its old rows,
// marks kept, as missing beside the same files at the new path, asks the
// workers nothing for them, and opening one says where it went. The rows
// stay in the catalog. Writes shots/browser-missing.png.
TEST_F(BrowserTest, FilesMovedOutsideAreShownMissingAndKeepTheirRows)
{
    // The new name begins with the old one on purpose: a comparison by prefix without the slash
    // would take files in day_wedding for files in day.
    const std::string day = photos + "/day", renamed = photos + "/day_wedding";
    fs::create_directories(day);
    touch("a.jpg", day);
    touch("b.jpg", day);
    ASSERT_EQ(ui_browser_open_folder(state, day.c_str()), 2);
    frame();
    settle();
    // Done while the catalog has a single a.jpg; after the renamed folder is opened there are two
    // rows of that name.
    ASSERT_EQ(catalog_set_rating(state->catalog, id_of("a.jpg"), 4), 0);
    fs::rename(day, renamed);
    ASSERT_EQ(ui_browser_open_folder(state, renamed.c_str()), 2);
    frame();
    settle();
    // Both counters are noted after the new folder has its thumbnails and metadata, so any later
    // increase would come from the "All folders" view.
    const int thumbs_before = thumbs.asked, index_before = thumbs.index_asked;

    orv_gui_combobox_set_selected(ctx, br.scope_combo, 1); // All folders
    ui_browser_refresh(state);
    ASSERT_EQ(br.count, 4u);
    int missing = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        const BROWSER_ITEM *it = &br.items[i];
        SCOPED_TRACE(it->entry.path);
        // The slash after day keeps the files of day_wedding out, so just the two old rows are
        // expected to be missing.
        EXPECT_EQ(it->missing, std::string(it->entry.path).rfind(day + "/", 0) == 0);
        missing += it->missing;
    }
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(br.missing, 2u);
    // The cursor's position and the item's name are not what is tested here, so only the middle of
    // the text is searched for.
    EXPECT_NE(std::string(ui_browser_status()).find(" of 4 (2 missing) | "), std::string::npos)
        << ui_browser_status();
    frame();
    settle();
    EXPECT_EQ(thumbs.asked, thumbs_before) << "the new rows have their pictures; the gone ones ask nothing";
    EXPECT_EQ(thumbs.index_asked, index_before);
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "4\n");
    // The folder has to be part of the query because a.jpg now has a row in each folder. The 4
    // stars belong to the row at the old path.
    EXPECT_EQ(sql("SELECT rating FROM files f JOIN folders d ON d.id = f.folder_id WHERE d.path = '" + day +
                  "' AND f.name = 'a.jpg';"),
              "4\n");

    const char *build = getenv("VREL_BUILD_DIR");
    const std::string shots = std::string(build ? build : ".") + "/shots";
    fs::create_directories(shots);
    // Allegro needs its image addon to write a PNG file.
    ASSERT_TRUE(al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots + "/browser-missing.png").c_str(), canvas));

    // Opening: a gone row says where it went; a path the catalog never
    // held is simply not there.
    struct Case {
        std::string path;
        const char *status;
    } cases[] = {
        {day + "/a.jpg", "a.jpg is no longer at its path: moved or deleted outside Vantrel"},
        {root + "/nowhere/x.jpg", "x.jpg: there is no such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each case, so a message left by the one before cannot pass for the expected
        // one.
        app_state_set_status(state, "");
        // Filling the pending path by hand stands in for choosing an item. It also allows a path
        // that no item has, as the second case needs.
        snprintf(br.pending_path, sizeof br.pending_path, "%s", c.path.c_str());
        br.pending_version = 0;
        // The tick answers 1 though neither file can be opened: the pending request was dealt
        // with, and the status text tells the outcome.
        EXPECT_EQ(ui_browser_tick(state), 1);
        EXPECT_STREQ(state->status, c.status);
    }
}
