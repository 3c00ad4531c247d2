// Deleting, backing up, moving and virtual copies, each against the files on
// disk (sha256 manifests of source, destination and trash) and the catalog
// (sqlite3): the questions, the cursor afterwards, the runs' summaries, and
// folders that refuse writes, a full disk and a folder in a file's place.
#include "fault_env.h"

#include <set>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"
#include "ui/ui_develop.h"
#include "ui/ui_route.h"

using namespace browser_test;

namespace {

class Files : public TaskTest {
protected:
    std::string trash, away;
    void SetUp() override
    {
        TaskTest::SetUp();
        trash = root + "/data/Trash";
        away = root + "/away";
        fs::create_directories(root + "/data");
        fs::create_directories(away);
        asked = Asked();
        task_set_dispatch(dispatch_task_item, state);
        task_set_forget_hook(jobs_export_close);
        task_app = state;
    }
    void TearDown() override
    {
        task_shutdown();
        browser_follow_archive_runs(state); // frees the runs of the tasks just gone
        task_app = nullptr;
        TaskTest::TearDown();
    }

    // Photographs a.jpg ... each with different bytes; a has a sidecar and an XMP.
    void open_photos(int n, int others = 0)
    {
        for (int i = 0; i < n; i++) {
            std::string name = std::string(1, (char)('a' + i)) + ".jpg";
            write_file(photos + "/" + name, "picture " + name);
        }
        write_file(photos + "/a.jpg.vrel", "{\"vrel_sidecar\":1,\"edit\":{\"exposure\":1}}");
        write_file(photos + "/a.jpg.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), n + others);
    }

    std::string cursor_name() { return br.count ? br.items[br.cursor].entry.name : ""; }

    std::string rows() { return sql("SELECT name || ':' || version FROM files ORDER BY name, version;"); }

    // Starts a back up or move and follows it as the idle tick does, to its end.
    int archive(const std::string &dest, int move)
    {
        int rc = ui_browser_archive_to(state, dest.c_str(), move);
        return rc != 0 ? rc : follow();
    }

    int follow()
    {
        double deadline = al_get_time() + 60;
        while (al_get_time() < deadline) {
            task_pump();
            jobs_pump();
            ALLEGRO_EVENT ev;
            if (al_wait_for_event_timed(queue, &ev, 0.01))
                handle_job_event(state, &ev);
            browser_follow_archive_runs(state);
            if (!ui_browser_archive_running() && al_is_event_queue_empty(queue)) {
                browser_follow_archive_runs(state);
                return 0;
            }
        }
        ADD_FAILURE() << "the run did not end";
        return -1;
    }

    // Everything under the photographs, the destination and the trash, by
    // name and sha256, with each file's folder in front.
    std::map<std::string, std::string> disk()
    {
        std::map<std::string, std::string> all;
        for (auto [tag, dir] : {std::pair{"photos/", photos}, {"away/", away}, {"trash/", trash + "/files"}})
            for (auto &[name, hash] : manifest(dir))
                all[tag + name] = hash;
        return all;
    }
};

// The photographs' bytes wherever they ended: a moved or trashed file keeps
// its sha256.
std::multiset<std::string> hashes(const std::map<std::string, std::string> &files)
{
    std::multiset<std::string> out;
    for (auto &[name, hash] : files)
        if (name.find("trashinfo") == std::string::npos)
            out.insert(hash);
    return out;
}

} // namespace

TEST_F(Files, DeletingOneJpegTrashesItWithItsSidecarsAndMovesTheCursorOn)
{
    open_photos(3);
    br.cursor = 0;
    auto before = disk();
    ui_browser_ask_delete(state);
    EXPECT_EQ(asked.title, "Delete a.jpg?");
    EXPECT_EQ(asked.text, "From photos. The file goes to the trash, with its edits.");
    EXPECT_EQ(asked.yes, "Delete");
    ASSERT_NE(asked.on_yes, nullptr);
    asked.on_yes(state, nullptr);
    EXPECT_STREQ(state->status, "1 photograph deleted");
    EXPECT_EQ(rows(), "b.jpg:0\nc.jpg:0\n");
    EXPECT_EQ(cursor_name(), "b.jpg");
    for (const char *name : {"a.jpg", "a.jpg.vrel", "a.jpg.xmp"})
        EXPECT_TRUE(fs::exists(trash + "/files/" + name)) << name;
    EXPECT_EQ(hashes(disk()), hashes(before));
    // freedesktop's trash: the info file names where it came from, percent-encoded.
    std::string where =
        shell_line("python3 -c \"import sys, urllib.parse, configparser; c = configparser.ConfigParser(); "
                   "c.read(sys.argv[1]); print(urllib.parse.unquote(c['Trash Info']['Path']))\" '" +
                   trash + "/info/a.jpg.trashinfo'");
    EXPECT_EQ(where, photos + "/a.jpg");
}

TEST_F(Files, TheCursorAfterDeletingTheLastThreeLandsBeforeThem)
{
    open_photos(5);
    choose({2, 3, 4});
    br.cursor = 4;
    ui_browser_ask_delete(state);
    EXPECT_EQ(asked.title, "Delete 3 photographs?");
    EXPECT_EQ(asked.text, "From photos. The files go to the trash, with their edits.");
    state->settings.delete_permanently = 1;
    ui_browser_ask_delete(state);
    EXPECT_EQ(asked.text, "From photos. The files go for good, with their edits.");
    asked.on_yes(state, nullptr);
    EXPECT_STREQ(state->status, "3 photographs deleted");
    EXPECT_EQ(cursor_name(), "b.jpg");
    EXPECT_FALSE(fs::exists(trash + "/files/c.jpg"));
    EXPECT_FALSE(fs::exists(photos + "/c.jpg"));
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\n");
}

TEST_F(Files, AFileTakesItsVirtualCopiesAndACopyGoesAlone)
{
    open_photos(2);
    br.cursor = 0;
    ASSERT_EQ(ui_browser_duplicate(state), 1);
    EXPECT_STREQ(state->status, "virtual copy 1 of a.jpg made");
    EXPECT_EQ(br.items[br.cursor].entry.version, 1);
    br.cursor = (uint64_t)ui_browser_index_of(id_of("a.jpg"), 0);
    ASSERT_EQ(ui_browser_duplicate(state), 2);
    EXPECT_EQ(rows(), "a.jpg:0\na.jpg:1\na.jpg:2\nb.jpg:0\n");

    // Copy 2 alone: its own question, and the file and copy 1 stay.
    choose({});
    br.cursor = (uint64_t)ui_browser_index_of(id_of("a.jpg", 2), 2);
    ui_browser_ask_delete(state);
    EXPECT_EQ(asked.title, "Remove copy 2 of a.jpg?");
    EXPECT_EQ(asked.text, "Only this version of the edit goes. The photograph and its other versions stay.");
    EXPECT_EQ(asked.yes, "Remove");
    asked.on_yes(state, nullptr);
    EXPECT_STREQ(state->status, "1 photograph deleted");
    EXPECT_EQ(rows(), "a.jpg:0\na.jpg:1\nb.jpg:0\n");
    EXPECT_TRUE(fs::exists(photos + "/a.jpg"));

    // The file with its copy chosen: one photograph, every row of it.
    br.cursor = 0;
    ASSERT_EQ(ui_browser_duplicate(state), 2);
    choose({0, 1, 2});
    ASSERT_EQ(ui_browser_delete_chosen(state), 1);
    EXPECT_EQ(rows(), "b.jpg:0\n");
    EXPECT_FALSE(fs::exists(photos + "/a.jpg.vrel"));
}

TEST_F(Files, AThirtyThirdCopyIsRefused)
{
    open_photos(1);
    for (int i = 1; i <= 32; i++) {
        br.cursor = 0;
        ASSERT_EQ(ui_browser_duplicate(state), i);
    }
    br.cursor = 0;
    EXPECT_EQ(ui_browser_duplicate(state), -1);
    EXPECT_STREQ(state->status, "a.jpg has as many virtual copies as it can hold (32)");
}

TEST_F(Files, ACopyWhoseSidecarCannotBeWrittenSaysSo)
{
    open_photos(1);
    br.cursor = 0;
    {
        Frozen frozen(photos);
        if (!frozen.works)
            GTEST_SKIP() << "neither chattr +i nor mode 0555 stops a write here";
        EXPECT_EQ(ui_browser_duplicate(state), -1);
    }
    EXPECT_STREQ(state->status, "no virtual copy of a.jpg was made: its sidecar could not be written");
    EXPECT_EQ(rows(), "a.jpg:0\n");
}

TEST_F(Files, ACopyTheCatalogRefusesIsNotReportedAsMade)
{
    open_photos(2);
    br.cursor = 1;
    sql("CREATE TRIGGER no_copies BEFORE INSERT ON files WHEN NEW.version > 0 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_EQ(ui_browser_duplicate(state), -1);
    EXPECT_STREQ(state->status, "virtual copy 1 of b.jpg is in its sidecar, but the catalog could not list it");
    EXPECT_EQ(br.count, 2u);
    EXPECT_EQ(cursor_name(), "b.jpg");
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\n");
    // As the message says, the sidecar has it: the folder read again with a willing catalog lists it.
    int ids[4];
    EXPECT_EQ(sidecar_copies((photos + "/b.jpg").c_str(), ids, 4), 1);
    sql("DROP TRIGGER no_copies;");
    ui_browser_open_folder(state, photos.c_str());
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\nb.jpg:1\n");
    EXPECT_EQ(br.count, 3u);
}

TEST_F(Files, NothingGoesFromAnImmutableFolderOrWhileATaskHoldsIt)
{
    open_photos(3);
    choose({0, 1});
    auto before = disk();
    {
        Frozen frozen(photos);
        if (!frozen.works)
            GTEST_SKIP() << "neither chattr +i nor mode 0555 stops a write here";
        ui_browser_ask_delete(state);
        asked.on_yes(state, nullptr);
    }
    // What could not go is named with the system's reason.
    EXPECT_EQ(std::string(state->status).rfind("deleted 0 of 2, 2 failed. a.jpg: it could not go to the trash: ", 0),
              0u)
        << state->status;
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\nc.jpg:0\n");
    EXPECT_TRUE(same_files(before, disk()));

    int task = task_create(TASK_EXPORT, "out");
    ASSERT_EQ(task_hold(task, (photos + "/b.jpg").c_str(), 0), 0);
    EXPECT_EQ(ui_browser_delete_chosen(state), 0);
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\nc.jpg:0\n");
}

TEST_F(Files, BackingUpTwiceFindsThemThere)
{
    open_photos(3);
    ASSERT_EQ(archive(away, 0), 0);
    EXPECT_EQ(std::string(state->status), "3 photographs backed up to " + away);
    ASSERT_EQ(archive(away, 0), 0);
    EXPECT_EQ(std::string(state->status), "3 photographs backed up to " + away + ", 3 of them already there");
    EXPECT_EQ(manifest(away).size(), 5u); // three pictures, a's sidecar and XMP
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\nc.jpg:0\n");
}

TEST_F(Files, ASeventeenthRunIsRefused)
{
    open_photos(1);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(ui_browser_archive_to(state, (away + "/" + std::to_string(i)).c_str(), 0), 0);
    EXPECT_EQ(ui_browser_archive_to(state, (away + "/last").c_str(), 0), -1);
    EXPECT_STREQ(state->status, "too many back ups at once; wait for one to end");
}

TEST_F(Files, MovingFiveWithOneThereMovesTheRowsWithThem)
{
    open_photos(5);
    sql("UPDATE files SET rating = 4 WHERE name = 'c.jpg';");
    fs::copy_file(photos + "/d.jpg", away + "/d.jpg");
    choose({1, 2, 3, 4, 0});
    browser_ask_move(state, away.c_str());
    EXPECT_EQ(asked.title, "Move 5 photographs to away?");
    EXPECT_EQ(asked.text, "Into " + away + "\nEach is copied with its edit and checked before the original is removed.");
    auto before = disk();
    asked.on_yes(state, nullptr);
    EXPECT_TRUE(ui_browser_archive_running());
    ASSERT_EQ(follow(), 0);
    EXPECT_EQ(std::string(state->status), "5 photographs moved to " + away + ", 1 of them already there");
    EXPECT_EQ(sql("SELECT f.path || '/' || name || ':' || rating FROM files JOIN folders f ON f.id = folder_id "
                  "WHERE name = 'c.jpg';"),
              away + "/c.jpg:4\n");
    EXPECT_EQ(manifest(photos).size(), 0u);
    auto after = disk();
    before.erase("away/d.jpg"); // the same bytes as d.jpg, which it now stands for
    EXPECT_EQ(hashes(after), hashes(before));
}

// The question's text names the whole destination; one too long for the
// text is cut between two characters, never inside one.
TEST_F(Files, TheMoveQuestionNamesTheWholeDestination)
{
    open_photos(1);
    std::string deep = "/media/card/Ferien";
    while (deep.size() < 1100)
        deep += "/Sommer \u00e9t\u00e9 \u65e5\u672c";
    const struct {
        std::string destination;
        size_t shown; // bytes of the destination in the text
    } cases[] = {
        {photos + "/sub/archive", (photos + "/sub/archive").size()},
        {deep, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.destination.size());
        browser_ask_move(state, c.destination.c_str());
        EXPECT_EQ(asked.title, "Move 1 photograph to " + fs::path(c.destination).filename().string() + "?");
        const std::string end = "\nEach is copied with its edit and checked before the original is removed.";
        ASSERT_EQ(asked.text.rfind("Into ", 0), 0u);
        ASSERT_GT(asked.text.size(), end.size() + 5);
        const std::string named = asked.text.substr(5, asked.text.size() - 5 - end.size());
        EXPECT_EQ(asked.text.substr(asked.text.size() - end.size()), end);
        EXPECT_EQ(c.destination.rfind(named, 0), 0u) << "a beginning of the destination";
        if (c.shown)
            EXPECT_EQ(named.size(), c.shown);
        else
            EXPECT_GE(named.size(), 990u);
        // The cut leaves no lone lead or continuation byte.
        const size_t at = named.size();
        EXPECT_TRUE(at == c.destination.size() || ((unsigned char)c.destination[at] & 0xC0) != 0x80);
    }
}

// "/x/", "/x/." and a link to the open folder are the open folder.
TEST_F(Files, TheOpenFolderSpelledAnotherWayIsRefused)
{
    open_photos(2);
    fs::create_directory_symlink(photos, root + "/link");
    auto before = disk();
    for (std::string dest : {photos, photos + "/", photos + "/.", root + "/link"}) {
        EXPECT_EQ(ui_browser_archive_to(state, dest.c_str(), 1), -1) << dest;
        EXPECT_STREQ(state->status, "that is the folder they are in; choose another") << dest;
    }
    EXPECT_TRUE(same_files(before, disk()));
    EXPECT_EQ(rows(), "a.jpg:0\nb.jpg:0\n");
}

// A folder where a's sidecar should go: a fails and stays, the rest go.
TEST_F(Files, AFolderInTheSidecarsPlaceKeepsThatPhotographHere)
{
    open_photos(3);
    fs::create_directories(away + "/a.jpg.vrel");
    auto before = disk();
    LogCapture log(LOG_NOTICE);
    ASSERT_EQ(archive(away, 0), 0);
    EXPECT_EQ(std::string(state->status),
              "2 photographs backed up to " + away + "; 1 could not be, and are not backed up");
    EXPECT_TRUE(log.contains("told: A back up did not finish; 1 photograph could not be backed up to " + away));
    // a's picture went over whole; it is its sidecar that could not.
    EXPECT_TRUE(same_files(before, disk(), {"away/a.jpg", "away/b.jpg", "away/c.jpg"}));
    EXPECT_EQ(manifest(away)["a.jpg"], before["photos/a.jpg"]);

    ASSERT_EQ(archive(away, 1), 0);
    EXPECT_EQ(std::string(state->status),
              "2 photographs moved to " + away + ", 2 of them already there; 1 could not be, and stay here");
    EXPECT_TRUE(log.contains("told: A move did not finish; 1 photograph could not be moved to " + away)) << log.text();
    for (const char *name : {"a.jpg", "a.jpg.vrel", "a.jpg.xmp"})
        EXPECT_EQ(manifest(photos)[name], before["photos/" + std::string(name)]) << name;
    EXPECT_EQ(manifest(photos).size(), 3u);
    EXPECT_TRUE(fs::is_directory(away + "/a.jpg.vrel"));
    EXPECT_EQ(sql("SELECT name FROM files JOIN folders f ON f.id = folder_id WHERE f.path = '" + photos + "';"),
              "a.jpg\n");
}

// Originals that cannot be removed: the copies are at the destination, the
// photographs still here count as failed and keep their rows.
TEST_F(Files, AMoveOutOfAnImmutableFolderKeepsTheOriginalsAndRows)
{
    open_photos(2);
    auto before = disk();
    LogCapture log(LOG_NOTICE);
    {
        Frozen frozen(photos);
        if (!frozen.works)
            GTEST_SKIP() << "neither chattr +i nor mode 0555 stops a write here";
        ASSERT_EQ(archive(away, 1), 0);
    }
    EXPECT_EQ(std::string(state->status), "0 photographs moved to " + away + "; 2 could not be, and stay here");
    // The notice says why, not only that the log does.
    EXPECT_TRUE(log.contains("told: A move did not finish; 2 photographs could not be moved to " + away +
                             ". a.jpg: it is copied but could not be removed here ("))
        << log.text();
    EXPECT_TRUE(log.contains("; 1 other failed too.")) << log.text();
    for (auto &[name, hash] : manifest(photos))
        EXPECT_EQ(hash, before["photos/" + name]) << name;
    EXPECT_EQ(manifest(photos).size(), 4u);
    EXPECT_EQ(manifest(away)["a.jpg"], before["photos/a.jpg"]);
    EXPECT_EQ(sql("SELECT count(*) FROM files JOIN folders f ON f.id = folder_id WHERE f.path = '" + photos + "';"),
              "2\n");
}

// A full disk: the 7.5 MB CR2 does not fit and stays; the small ones arrive
// whole, and no half-written file is left under a final name.
TEST_F(Files, AFullDiskKeepsTheRawHereForABackUpAndAMove)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string cr2 = std::string(build ? build : ".") + "/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    fs::copy_file(cr2, photos + "/IMG_5952.CR2");
    for (int move : {0, 1}) {
        SCOPED_TRACE(move ? "move" : "back up");
        if (!move)
            open_photos(2, 1);
        else
            ui_browser_open_folder(state, photos.c_str());
        fs::remove_all(away);
        fs::create_directories(away);
        auto before = disk();
        {
            DiskFull full(1 << 20);
            ASSERT_EQ(archive(away, move), 0);
        }
        EXPECT_EQ(manifest(photos)["IMG_5952.CR2"], before["photos/IMG_5952.CR2"]);
        EXPECT_FALSE(manifest(away).count("IMG_5952.CR2"));
        for (const char *name : {"a.jpg", "a.jpg.vrel", "a.jpg.xmp", "b.jpg"})
            EXPECT_EQ(manifest(away)[name], before["photos/" + std::string(name)]) << name;
        for (auto &[name, hash] : manifest(away))
            EXPECT_TRUE(before.count("photos/" + name)) << name << " is not a whole copy";
        EXPECT_NE(std::string(state->status).find("; 1 could not be"), std::string::npos) << state->status;
        if (move)
            EXPECT_EQ(sql("SELECT name FROM files JOIN folders f ON f.id = folder_id WHERE f.path = '" + photos +
                          "';"),
                      "IMG_5952.CR2\n");
        else
            fs::remove_all(away);
    }
}

// The develop view shows the photograph with an edit not yet saved: it is
// saved while the files are there, goes to the trash with them, and nothing
// is written beside the gone file afterwards. The same for a removed copy.
TEST_F(Files, TheOpenPhotographsPendingEditGoesWithItAndNothingIsWrittenAfter)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string coffee = std::string(build ? build : ".") +
                         "/testdata/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(coffee))
        VREL_SKIP_UNFETCHED("python3-skimage");
    state->settings.write_xmp = 1;
    state->settings.develop_keep = 0;
    fs::copy_file(coffee, photos + "/coffee.png");
    fs::copy_file(coffee, photos + "/cup.png");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    for (int version : {1, 0}) {
        SCOPED_TRACE(version ? "a copy" : "the file");
        std::string path = photos + (version ? "/cup.png" : "/coffee.png");
        br.cursor = (uint64_t)ui_browser_index_of(id_of(version ? "cup.png" : "coffee.png"), 0);
        if (version) {
            ASSERT_EQ(ui_browser_duplicate(state), 1);
        }
        ASSERT_EQ(ui_develop_open_version(state, path.c_str(), version), 0) << ui_develop_status();
        EDIT_PARAMS edit = *ui_develop_params();
        edit.exposure = 0.75f;
        ui_develop_set_params(state, &edit, 0);
        choose({});
        br.cursor = (uint64_t)ui_browser_index_of(id_of(version ? "cup.png" : "coffee.png", version), version);
        ASSERT_EQ(ui_browser_delete_chosen(state), 1);
        EXPECT_TRUE(!ui_develop_path() || !ui_develop_path()[0]);
        ui_develop_close(state);
        if (version) {
            // The copy is gone from the sidecar, and the close did not bring it back.
            EXPECT_EQ(sidecar_copies(path.c_str(), nullptr, 0), 0);
            EXPECT_EQ(sql("SELECT version FROM files WHERE name = 'cup.png';"), "0\n");
        } else {
            for (const char *beside : {"/coffee.png", "/coffee.png.vrel", "/coffee.png.xmp"})
                EXPECT_FALSE(fs::exists(photos + beside)) << beside;
            EXPECT_EQ(shell_line("jq .edit.exposure '" + trash + "/files/coffee.png.vrel'"), "0.75");
            EXPECT_EQ(sql("SELECT count(*) FROM files WHERE name = 'coffee.png';"), "0\n");
        }
    }
    ui_develop_release_held();
    ui_develop_release_retired();
}
