// The Import window as a photographer uses it: paths typed into its fields,
// the Import button pressed, the real scan and copy jobs, the router and the
// ticks of the main loop; a card made by make_card.sh; each copy checked
// with cmp and its folder with exiftool.
#include "import_env.h"

#include <string.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs_batch.h"
#include "log_capture.h"
#include "orv_log.h"
#include "orv_gui_text.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_import.h"
#include "ui/ui_import_private.h"
#include "ui/ui_shell.h"

namespace fs = std::filesystem;
using namespace import_test;

namespace {

// While set, every Import item stays queued: its import keeps running.
bool hold = false;
// Stands between the task list and the real dispatcher. A return of -1 hands nothing out and
// leaves the item queued, so once hold is cleared a later pump offers it again and the import goes
// on as usual.
int held_dispatch(int task, const char *path, int sequence)
{
    return hold ? -1 : ui_import_dispatch(task, path, sequence);
}

int id(int which)
{
    return ui_import_widget(which);
}

std::string status()
{
    return label_text(id(UI_IMPORT_STATUS));
}

bool starts(const std::string &text, const std::string &prefix)
{
    // compare stops at the end of a shorter text, so a text shorter than the prefix is simply
    // unequal and needs no length check.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool slots_free()
{
    // A task of 0 marks a free slot. The slots outlive a test, so one left taken would count
    // against the imports of the next.
    for (const UI_IMPORT_SLOT &slot : import_ui.slots)
        if (slot.task != 0)
            return false;
    return true;
}

std::vector<std::string> files_under(const std::string &folder)
{
    // With the error code, a folder that cannot be opened gives an empty list and no exception.
    // The order is whatever the file system gives, so callers look files up or gather them in a
    // set.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    return out;
}

// Every test shares one built shell, so the fixture has to hand it on with no import running, no
// notice waiting and the window closed.
class ImportWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        jobs_set_import_dispatch(held_dispatch);
        hold = false;
        // Emptied so that a message found on the status line later was put there by this test and
        // not by the one before.
        app_state_set_status(world.app, "");
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp gave up, and without an app there is nothing
        // to wind down.
        if (!world.app)
            return;
        // Released before the wait: a test that failed halfway may have left imports held, and
        // they would stay queued until the wait ran out.
        hold = false;
        EXPECT_TRUE(pump_until([] { return task_active() == 0 && slots_free(); })) << "an import did not end";
        // Ended tasks stay in the list until forgotten, and some tests compare task_count() with
        // exact numbers such as 0, 1 and 8.
        task_forget_finished();
        if (ui_confirm_is_open(world.app))
            ui_confirm_close(world.app);
        // Each tick may open a notice that is waiting and the close puts it away. Eight rounds
        // cover one notice from each of the eight imports that can run at once.
        for (int i = 0; i < 8; i++)
            ui_confirm_tick(world.app), ui_confirm_close(world.app);
        ui_import_close(world.app);
        pump();
    }

    // The card of make_card.sh, made once.
    std::string card()
    {
        // Static because GoogleTest makes a new fixture object for each test. It stays empty when
        // the card could not be made, so the next call tries again, and an empty return tells the
        // caller to skip.
        static std::string made;
        if (!made.empty())
            return made;
        const char *build = getenv("VREL_BUILD_DIR");
        const std::string data = std::string(build ? build : ".") + "/testdata";
        const std::string skimage = data + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data";
        const std::string cr2 = data + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
        // All the pictures and both tools are looked for before the script runs, so something not
        // fetched skips the test and does not leave half a card behind.
        if (!fs::exists(skimage) || !fs::exists(cr2) || !vrel_tool_installed("exiftool") ||
            !vrel_tool_installed("convert"))
            return "";
        const std::string path = world.home + "/card";
        // Starts as a failure, so only an exit status of 0 reported by the script makes the card
        // count as made.
        int code = -1;
        shell_output("sh '" + std::string(VREL_IMPORT_TEST_DIR) + "/make_card.sh' '" + path + "' '" + skimage +
                         "' '" + cr2 + "' 2>&1",
                     &code);
        if (code == 0)
            made = path;
        return made;
    }

    // Opens the window as the File menu does, types the request and presses Import.
    void start(const std::string &from, const std::string &into, const std::string &backup = "",
               const std::string &name = "")
    {
        // A window already open is used again, so a second start types over the fields that the
        // first one left.
        if (!ui_import_is_open(world.app))
            ui_import_open(world.app, nullptr, 0);
        type_into(id(UI_IMPORT_FROM), from);
        type_into(id(UI_IMPORT_INTO), into);
        type_into(id(UI_IMPORT_BACKUP), backup);
        // A click only flips the box, so it is clicked only when its state is not the wanted one.
        // A box still ticked from an earlier start, with no backup given now, differs and is
        // unticked.
        if (orv_gui_checkbox_is_checked(world.app->gui, id(UI_IMPORT_BACKUP_TICK)) != !backup.empty())
            click(id(UI_IMPORT_BACKUP_TICK));
        type_into(id(UI_IMPORT_NAME), name);
        // Returns right after the press. A refusal can be read from status() at once; an import
        // that began has to be waited for with outcome().
        click(id(UI_IMPORT_GO));
    }

    // Pumps until the followed import ends and says how.
    std::string outcome()
    {
        EXPECT_TRUE(pump_until([] {
            const std::string s = status();
            // The label alone is not enough: "Stopping after the photograph being copied..."
            // passes all three text checks, and it is the slots still taken that keep the wait
            // going until the final message. All imports have to end, not only the one the label
            // follows.
            return !s.empty() && !starts(s, "Looking") && !starts(s, "Copying") && slots_free();
        })) << status();
        return status();
    }
};

TEST_F(ImportWindow, BeforeAndAfterTheBuild)
{
    // The first three checks read what the shared world has recorded; only the last asks the live
    // window, where 0 is a valid handle and -1 means none.
    EXPECT_EQ(world.import_window_before, -1);
    EXPECT_EQ(world.import_second, -1);
    EXPECT_TRUE(world.import_twice_logged);
    EXPECT_GE(ui_import_window(), 0);
}

TEST_F(ImportWindow, LayoutAndOpening)
{
    APP_STATE *app = world.app;
    // Set before the window opens, as opening fills the fields from the settings: an empty
    // destination brings the fallback, a backup path brings the tick, and the pattern goes into
    // the name field.
    app->settings.import_base[0] = '\0';
    snprintf(app->settings.import_backup, sizeof app->settings.import_backup, "/media/backup");
    snprintf(app->settings.import_pattern, sizeof app->settings.import_pattern, "{seq:4}");
    // The File menu's entry opens it.
    on_menu_entry(ui_shell_state()->file_menu, 0, 8, app);
    pump();
    ASSERT_TRUE(ui_import_is_open(app));
    const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_import_window());
    EXPECT_STREQ(win->title, "Import");
    EXPECT_FLOAT_EQ(win->w, 560);
    // 182 is the height of the content alone; the title bar is added to it.
    EXPECT_FLOAT_EQ(win->h, 182 + win->titlebar_h);
    // Centred in a display 1280 wide: 720 left over, half of it on each side, puts the window at
    // 360.
    EXPECT_FLOAT_EQ(win->x, (1280 - 560) / 2.0f);
    EXPECT_TRUE(orv_gui_window_get_flags(app->gui, ui_import_window()) & ORV_GUI_WF_CLOSE_BTN);
    // Places relative to the window's content.
    struct Place {
        // The rows are 28 apart, from 10 down to 150. Across, fields end at 126 + 338 = 464 and
        // the buttons beside them start 6 further on at 470; 470 + 80 = 550 leaves a margin of 10
        // in the width of 560. A change to one width moves its neighbours too.
        int which;
        float x, y, w;
    } places[] = {
        {UI_IMPORT_FROM, 126, 10, 338},     {UI_IMPORT_BROWSE_FROM, 470, 10, 80}, {UI_IMPORT_INTO, 126, 38, 338},
        {UI_IMPORT_BACKUP_TICK, 10, 66, 110}, {UI_IMPORT_BACKUP, 126, 66, 338},   {UI_IMPORT_NAME, 126, 94, 338},
        {UI_IMPORT_STATUS, 10, 122, 540},   {UI_IMPORT_GO, 298, 150, 80},         {UI_IMPORT_STOP, 384, 150, 80},
        {UI_IMPORT_CLOSE, 470, 150, 80},
    };
    for (const Place &p : places) {
        const ORV_GUI_WIDGET *w = orv_gui_get_widget(app->gui, id(p.which));
        SCOPED_TRACE(p.which);
        EXPECT_FLOAT_EQ(w->x, p.x);
        EXPECT_FLOAT_EQ(w->y, p.y);
        EXPECT_FLOAT_EQ(w->w, p.w);
    }
    // The destination falls back to the user's pictures folder; the backup ticks itself.
    EXPECT_EQ(std::string(orv_gui_textarea_get_text(app->gui, id(UI_IMPORT_INTO))), world.home + "/Pictures");
    EXPECT_TRUE(orv_gui_checkbox_is_checked(app->gui, id(UI_IMPORT_BACKUP_TICK)));
    EXPECT_STREQ(orv_gui_textarea_get_text(app->gui, id(UI_IMPORT_NAME)), "{seq:4}");
    EXPECT_EQ(orv_gui_get_focus(app->gui), id(UI_IMPORT_FROM));
    // Tab walks the fields.
    key(ALLEGRO_KEY_TAB);
    // Checks only that the focus has left the first field, not which widget has it now.
    EXPECT_NE(orv_gui_get_focus(app->gui), id(UI_IMPORT_FROM));
    // The backup's chooser ticks Backup even when nothing was chosen; the others only fill their field.
    click(id(UI_IMPORT_BACKUP_TICK));
    // The click above took away the tick that the settings had given, so a tick found after this
    // call can only come from the call. A null path is a chooser closed without a choice.
    ui_import_chosen(app, UI_IMPORT_BACKUP, nullptr);
    EXPECT_TRUE(orv_gui_checkbox_is_checked(app->gui, id(UI_IMPORT_BACKUP_TICK)));
    ui_import_chosen(app, UI_IMPORT_FROM, "/media/card");
    EXPECT_STREQ(orv_gui_textarea_get_text(app->gui, id(UI_IMPORT_FROM)), "/media/card");
    // Escape closes it as its Close button does.
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_import_is_open(app));
    // The settings belong to the shared world; left filled, they would tick the backup and fill in
    // the name when a later test opens the window.
    app->settings.import_backup[0] = app->settings.import_pattern[0] = '\0';
}

TEST_F(ImportWindow, ACardIntoDayFoldersThenAgain)
{
    // Ten photographs from four capture days and a notes.txt that is no photograph; the numbers
    // below rest on what the script puts on the card.
    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    const std::string lib = scratch("library");
    start(source, lib);
    // Either text is right, as the scan may already be back by the time the click has been dealt
    // with.
    EXPECT_TRUE(starts(status(), "Looking for photographs...") || starts(status(), "Copying")) << status();
    TASK_INFO info;
    // The newest task is the last in the list, so this is the import just started.
    ASSERT_EQ(task_info_at(task_count() - 1, &info), 0);
    // Held once the scan is back, so that the window can be seen while copying.
    ASSERT_TRUE(pump_until([&] { return task_info(info.id, &info) == 0 && info.added == 10; }));
    // Paused so that the copies cannot all finish before the label is read and the picture taken;
    // without task_resume below, the import would never end.
    task_pause(info.id);
    ASSERT_TRUE(pump_until([] { return starts(status(), "Copying"); }));
    const std::string copying = status();
    shot("import-copying");
    task_resume(info.id);
    EXPECT_EQ(outcome(), "Imported 10: 10 copied, 0 already there") << "while copying it read " << copying;
    EXPECT_EQ(std::string(world.app->status), "Imported 10: 10 copied, 0 already there");
    shot("import-done");

    // Every photograph in the folder of its capture day, byte for byte.
    std::set<std::string> days;
    // Counted so that an empty listing, for which the loop would check nothing, still fails the
    // test.
    int checked = 0;
    for (const std::string &photo : files_under(source)) {
        if (fs::path(photo).filename() == "notes.txt")
            continue;
        // The expected folder comes from exiftool and not from the program, in the form
        // 2024/2024-05-17, so a wrong reading of the date cannot agree with itself.
        const std::string day = shell_line("exiftool -d '%Y/%Y-%m-%d' -DateTimeOriginal -s3 '" + photo + "'");
        const std::string copy = lib + "/" + day + "/" + fs::path(photo).filename().string();
        EXPECT_TRUE(fs::exists(copy)) << copy;
        int code = -1;
        // cmp exits with 0 only for equal files; a missing copy gives another status and fails as
        // well.
        shell_output("cmp -s '" + photo + "' '" + copy + "'", &code);
        EXPECT_EQ(code, 0) << copy;
        days.insert(day);
        checked++;
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(days, (std::set<std::string>{"2009/2009-07-21", "2024/2024-05-17", "2024/2024-05-18", "2024/2024-06-02"}));
    // The loop proves that the ten are there; this proves that nothing else is, notes.txt
    // included.
    EXPECT_EQ(shell_line("find '" + lib + "' -type f | wc -l"), "10");
    // The browser shows the folder of the last photograph copied.
    EXPECT_EQ(std::string(ui_browser_folder() ? ui_browser_folder() : ""), lib + "/2024/2024-06-02");

    // The same card again: every photograph is recognised as already there, and the count of files
    // stays at 10.
    start(source, lib);
    EXPECT_EQ(outcome(), "Imported 10: 0 copied, 10 already there");
    EXPECT_EQ(shell_line("find '" + lib + "' -type f | wc -l"), "10");
}

// Days renamed and moved in the library between two imports of one card:
// nothing is copied again, no day folder is made again, and the grid opens
// the folder that holds the last photograph now.
TEST_F(ImportWindow, ARenamedDayIsNotCopiedAgain)
{
    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    const std::string lib = scratch("renamed");
    start(source, lib);
    ASSERT_EQ(outcome(), "Imported 10: 10 copied, 0 already there");
    // One day keeps its year folder but gets a longer name, the other keeps its name but changes
    // year. In both cases the path worked out from the capture date is gone, so looking there
    // alone would copy the photographs again.
    fs::rename(lib + "/2024/2024-05-17", lib + "/2024/2024-05-17_Wedding");
    fs::create_directories(lib + "/2025");
    fs::rename(lib + "/2024/2024-06-02", lib + "/2025/2024-06-02");
    start(source, lib);
    EXPECT_EQ(outcome(), "Imported 10: 0 copied, 10 already there");
    EXPECT_EQ(std::string(world.app->status), "Imported 10: 0 copied, 10 already there");
    pump();
    shot("import-renamed-day");
    EXPECT_EQ(shell_line("find '" + lib + "' -type f | wc -l"), "10");
    // A day folder made and left empty would not show in the count of files, so the old places are
    // checked on their own.
    EXPECT_FALSE(fs::exists(lib + "/2024/2024-05-17"));
    EXPECT_FALSE(fs::exists(lib + "/2024/2024-06-02"));
    EXPECT_EQ(std::string(ui_browser_folder() ? ui_browser_folder() : ""), lib + "/2025/2024-06-02");
}

TEST_F(ImportWindow, BackupAndNumberedNames)
{
    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    const std::string lib = scratch("numbered"), backup = scratch("second");
    // {seq:4} is the running number padded to four digits, 0001 to 0010 here. It runs on through
    // all four days and does not start again in each folder.
    start(source, lib, backup, "{seq:4}");
    EXPECT_EQ(outcome(), "Imported 10: 10 copied, 0 already there");
    std::set<std::string> stems;
    for (const std::string &copy : files_under(lib)) {
        stems.insert(fs::path(copy).stem().string());
        // The backup has to mirror the library, with the same day folder and the same new name, so
        // the twin is found by the path relative to the library.
        const std::string twin = backup + "/" + fs::relative(copy, lib).string();
        int code = -1;
        shell_output("cmp -s '" + copy + "' '" + twin + "'", &code);
        EXPECT_EQ(code, 0) << twin;
    }
    // A set drops repeats, so ten different stems also show that no number was given twice.
    EXPECT_EQ(stems, (std::set<std::string>{"0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009",
                                            "0010"}));
    EXPECT_EQ(shell_line("find '" + backup + "' -type f | wc -l"), "10");
}

TEST_F(ImportWindow, TheBackupMustBeAnotherFolder)
{
    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    // Sorted because find promises no order; the same command is run again at the end to see that
    // the refusals left the card alone.
    const std::string card_sums = "find '" + source + "' -type f -exec sha256sum {} + | sort";
    const std::string before = shell_line(card_sums);
    const std::string lib = scratch("one"), home = world.home;
    fs::create_symlink(lib, home + "/one-link");
    // Links to destinations that are not made yet.
    fs::create_symlink(home + "/fresh-b", home + "/fresh-b-link");
    // Leads back to the folder it lies in, so home-link/fresh-c is another name for fresh-c.
    fs::create_symlink(home, home + "/home-link");
    struct Case {
        std::string what, into, backup;
    } cases[] = {
        {"with a trailing slash", lib, lib + "/"},
        {"through a link", lib, home + "/one-link"},
        {"as its own dot entry", lib, lib + "/."},
        {"new: as its own dot entry", home + "/fresh-a", home + "/fresh-a/."},
        {"new: through a link to it", home + "/fresh-b", home + "/fresh-b-link"},
        {"new: below a link to its parent", home + "/fresh-c", home + "/home-link/fresh-c"},
        {"new: a folder inside it", home + "/fresh-d", home + "/fresh-d/backup"},
        {"new: the destination inside the backup", home + "/fresh-e/photos", home + "/fresh-e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Source and destination are good in every case, so the check reached is the one on the
        // backup.
        start(source, c.into, c.backup);
        EXPECT_EQ(status(), "The backup has to be another folder, ideally another disk.");
        // The refusal comes before any task is made, so there is nothing queued to take back.
        EXPECT_EQ(task_count(), 0);
    }
    // One more turn of the main loop, so that anything started by mistake has a chance to show in
    // the checks that follow.
    pump();
    EXPECT_EQ(shell_line("find '" + lib + "' -type f | wc -l"), "0");
    for (const char *name : {"fresh-a", "fresh-b", "fresh-c", "fresh-d", "fresh-e"})
        EXPECT_FALSE(fs::exists(home + "/" + name)) << name;
    EXPECT_EQ(shell_line(card_sums), before);
    // The home folder is shared by all the tests, so the links go again; remove takes away the
    // link and not the folder behind it.
    for (const char *link : {"/one-link", "/fresh-b-link", "/home-link"})
        fs::remove(home + link);
}

TEST_F(ImportWindow, RefusalsWhileImportsRun)
{
    // With the items held, no import can end, so each new request meets the earlier ones still
    // running.
    hold = true;
    std::vector<std::string> cards;
    // One folder more than the eight imports allowed at once.
    for (int i = 0; i < 9; i++)
        cards.push_back(scratch("busy" + std::to_string(i)));
    start(cards[0], cards[0] + "-lib");
    EXPECT_EQ(status(), "Looking for photographs...");
    // Closed and opened again while it runs, the window still follows it.
    ui_import_close(world.app);
    ui_import_open(world.app, nullptr, 0);
    EXPECT_EQ(status(), "Looking for photographs...");
    // The same card typed with a slash.
    start(cards[0] + "/", world.home + "/elsewhere");
    // A clash with a running import is told in the notice box and on the status line, unlike the
    // other refusals, which go into the window's own label.
    EXPECT_EQ(std::string(world.app->status), "Import cancelled");
    ASSERT_TRUE(ui_confirm_is_open(world.app));
    // The two labels are joined, so the checks do not depend on how the sentence is split between
    // them. The words sought tell what is shared and, by "busy0", which import needs it.
    const std::string told = orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(0)) +
                             std::string(" ") + orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(1));
    EXPECT_NE(told.find("this card"), std::string::npos) << told;
    EXPECT_NE(told.find("busy0"), std::string::npos) << told;
    ui_confirm_close(world.app);
    // Its destination as another import's backup.
    start(cards[1], world.home + "/elsewhere", cards[0] + "-lib/");
    ASSERT_TRUE(ui_confirm_is_open(world.app));
    const std::string told2 = orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(0)) +
                              std::string(" ") + orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(1));
    EXPECT_NE(told2.find("the folder it imports into"), std::string::npos) << told2;
    ui_confirm_close(world.app);
    // Both refused requests left no task behind; the one counted is the first import.
    EXPECT_EQ(task_count(), 1);
    // Seven more beside the one already running make eight and fill every slot.
    for (int i = 1; i < 8; i++)
        start(cards[i], cards[i] + "-lib");
    EXPECT_EQ(task_count(), 8);
    start(cards[8], cards[8] + "-lib");
    EXPECT_EQ(status(), "Too many imports at once; wait for one to end.");
    EXPECT_EQ(task_count(), 8);
    hold = false;
    // Each ends on its own: the followed one in the label, every one on the status line.
    EXPECT_EQ(outcome(), "No photographs found in " + cards[7]);
}

TEST_F(ImportWindow, AnEmptyFolderAndAStopDuringTheScan)
{
    const std::string empty = scratch("empty-card");
    start(empty, scratch("empty-lib"));
    EXPECT_EQ(outcome(), "No photographs found in " + empty);
    // An ended import's message goes when the window opens again.
    ui_import_close(world.app);
    ui_import_open(world.app, nullptr, 0);
    // Unlike a running import, which the window takes up again when reopened, an ended one leaves
    // the label empty.
    EXPECT_EQ(status(), "");

    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    const std::string lib = scratch("stopped");
    // Held so that the press on Import cannot already send out the scan; the test picks that
    // moment itself.
    hold = true;
    start(source, lib);
    TASK_INFO info;
    ASSERT_EQ(task_info_at(task_count() - 1, &info), 0);
    // The scan is handed out, then Stop is pressed before its result is back.
    hold = false;
    // Hands the waiting item out without a full turn of the main loop, and the check on in_flight
    // confirms that the scan is out when Stop is pressed.
    task_pump();
    ASSERT_EQ(task_info(info.id, &info), 0);
    ASSERT_EQ(info.in_flight, 1);
    click(id(UI_IMPORT_STOP));
    // The scan may come back while the click is dealt with, so the final message is accepted here
    // as well as the one that asks for patience.
    EXPECT_TRUE(status() == "Stopping after the photograph being copied..." ||
                status() == "Import stopped before it found anything")
        << status();
    EXPECT_EQ(outcome(), "Import stopped before it found anything");
    // Whatever the scan had found by then, a stop before its result was taken in copies nothing.
    EXPECT_EQ(shell_line("find '" + lib + "' -type f | wc -l"), "0");
}

TEST_F(ImportWindow, FailuresAreCountedAndNoticed)
{
    const std::string source = card();
    if (source.empty())
        VREL_SKIP_UNFETCHED("python3-skimage, rawtran-doc, exiftool or convert");
    // A file where the year folder of 2024 would go: only the 2009 photograph finds its folder.
    const std::string lib = scratch("blocked");
    // A plain file cannot hold folders, so making 2024/2024-05-17 fails with "Not a directory"
    // whoever runs the test, which taking away write permission would not ensure for root.
    FILE *f = fopen((lib + "/2024").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    start(source, lib);
    // Failed copies do not end the import: the nine of 2024 are counted as failed, and the one of
    // 2009 is still copied.
    EXPECT_EQ(outcome(), "Imported 1 of 10: 1 copied, 0 already there, 9 failed (see the log)");
    // The notice waits until a tick of the confirm box opens it, so it has to be called before the
    // box is looked for.
    ui_confirm_tick(world.app);
    ASSERT_TRUE(ui_confirm_is_open(world.app));
    EXPECT_STREQ(orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(0)), "An import did not finish");
    // Only the first failure is told in full; the other 9 - 1 = 8 are given as a number.
    EXPECT_STREQ(orv_gui_label_get_text(world.app->gui, ui_confirm_label_widget(1)),
                 "9 of 10 files could not be copied. IMG_0001.JPG: the folder 2024/2024-05-17 could not be made "
                 "(Not a directory); 8 others failed too.");
    // Something was copied: the browser is on its folder.
    EXPECT_EQ(std::string(ui_browser_folder() ? ui_browser_folder() : ""), lib + "/2009/2009-07-21");
}

} // namespace
