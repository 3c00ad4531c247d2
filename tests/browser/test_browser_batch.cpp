// Paste, sync and edits over the choice: what reaches the sidecars, the
// refusal while a move holds a photograph, automatic corrections as a task or
// as jobs, and sidecars that cannot be read or written.
#include "fault_env.h"

#include <sqlite3.h>

#include "app/task.h"
#include "lens/lens_lensfun.h"
#include "lens/lens_profile.h"
#include "orv_log.h"
#include "preset/preset.h"
#include "raw/raw_open.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"

using namespace browser_test;

namespace {

// Runs copy, paste, sync, presets, deletes and marks over several photographs at once and checks
// the outcome in the sidecars, the catalog and the folder's file manifest. The usual path is to
// open a folder, put the cursor on the source, copy, choose the targets and paste. The copy reads
// whatever the cursor or the live develop view holds at that moment, so the source has to be set
// up before it. The batch calls return how many photographs they changed, and after a paste
// ui_browser_left_alone gives the number that could not be written. The faults are produced for
// real: a directory in a sidecar's place, a frozen folder, a full disk, a locked catalog.
class Batch : public TaskTest {
protected:

    // n photographs a.jpg, b.jpg, ... opened; the first has exposure 1.5.
    void open_photos(int n, int others = 0)
    {
        // One letter per file, so n can go up to 26. With no other files in the folder the grid
        // index follows the letter: 0 is a.jpg, 3 is d.jpg, which is what the index lists given to
        // choose rely on.
        for (int i = 0; i < n; i++)
            touch(std::string(1, (char)('a' + i)) + ".jpg");
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        e.exposure = 1.5f;
        // No other photograph gets a sidecar here, so a .vrel file beside b.jpg or later means
        // that the batch under test wrote it.
        ASSERT_EQ(sidecar_write((photos + "/a.jpg").c_str(), &e), SIDECAR_OK);
        // others counts the files a test has put in the folder beforehand. A failed ASSERT in this
        // helper leaves the helper alone; the calling test goes on and fails at its own checks.
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), n + others);
    }

    int auto_tasks()
    {
        int n = 0;
        TASK_INFO info;
        // The comparison adds 1 or 0. Counting the tasks, rather than asking who holds a file, is
        // what tells one task for four photographs from four tasks of one.
        for (int i = 0; task_info_at(i, &info) == 0; i++)
            n += info.kind == TASK_AUTO;
        return n;
    }

    float exposure_of(const std::string &name)
    {
        EDIT_PARAMS e;
        // -99 is a value no test expects, so an unreadable sidecar fails the comparison and cannot
        // pass for a default exposure of 0.
        if (sidecar_read((photos + "/" + name).c_str(), &e) != SIDECAR_OK)
            return -99;
        return e.exposure;
    }
};

} // namespace

TEST_F(Batch, PasteOntoTheChosenWritesTheirSidecarsOnly)
{
    open_photos(4);
    // The cursor stands on a.jpg after opening, so the clipboard takes exposure 1.5. 1023 is the
    // ten lowest bits set, the same value the sync test builds its mask from.
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    EXPECT_TRUE(ui_browser_has_clipboard());
    EXPECT_EQ(ui_browser_clipboard_groups(), 1023);
    choose({1, 2});
    LogCapture log(LOG_NOTICE);
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 2);
    EXPECT_FLOAT_EQ(exposure_of("b.jpg"), 1.5f);
    EXPECT_FLOAT_EQ(exposure_of("c.jpg"), 1.5f);
    // d.jpg was in the folder but not in the choice; any sidecar here would mean the paste reached
    // past it.
    EXPECT_FALSE(fs::exists(photos + "/d.jpg.vrel"));
    EXPECT_TRUE(log.contains("onto 2 file(s)"));

    // Nothing chosen: only the cursor's photograph.
    choose({});
    // The clipboard outlives the first paste, so d.jpg gets the same 1.5 without a second copy.
    br.cursor = 3;
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 1);
    EXPECT_FLOAT_EQ(exposure_of("d.jpg"), 1.5f);
}

TEST_F(Batch, PasteWhileAMoveHoldsOneOfFiveIsRefused)
{
    open_photos(5);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    int task = task_create(TASK_MOVE, "away");
    ASSERT_GT(task, 0);
    // The hold has to be in place before the paste, because the paste looks for it. c.jpg is the
    // middle one of five, so a check made file by file would already have written a and b.
    ASSERT_EQ(task_hold(task, (photos + "/c.jpg").c_str(), 0), 0);
    choose({0, 1, 2, 3, 4});
    auto before = manifest(root + "/photos");
    LogCapture log(LOG_NOTICE);
    // One held photograph refuses the whole batch: the count is 0, not 4.
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 0);
    EXPECT_STREQ(state->status, "Change cancelled");
    EXPECT_TRUE(log.contains("1 of these photograph")) << log.text();
    // "1 of these photograph" is also the beginning of the plural, so the check above would accept
    // either form. This one rules the plural out.
    EXPECT_FALSE(log.contains("1 of these photographs"));
    EXPECT_TRUE(log.contains("pasted") && log.contains("onto 0 file(s)"));
    // The unchanged manifest shows that the refusal came before the first write, not halfway
    // through.
    EXPECT_TRUE(same_files(before, manifest(root + "/photos")));
    // The task still holds c.jpg and the choice still includes it, so the same check, asked
    // directly, answers 1 for refused.
    EXPECT_EQ(ui_browser_refuse_moving(state, "Export cancelled"), 1);
}

TEST_F(Batch, EditSelectionHandsEachPathAndWritesTheChosen)
{
    open_photos(3);
    choose({0, 2});
    std::vector<std::string> seen;
    // The lambda captures nothing, which lets it convert to a plain function pointer; the list of
    // seen paths travels through the user pointer instead.
    auto change = [](EDIT_PARAMS *e, const char *path, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(path);
        e->exposure += 0.5f;
    };
    EXPECT_EQ(ui_browser_edit_selection_at(state, change, &seen, 10), 2);
    // The callback gets full paths, in grid order, and b.jpg is absent because it was not chosen.
    EXPECT_EQ(seen, (std::vector<std::string>{photos + "/a.jpg", photos + "/c.jpg"}));
    // Each photograph starts from its own settings: a.jpg goes from 1.5 to 2.0, while c.jpg, which
    // had no sidecar, goes from the default 0 to 0.5.
    EXPECT_FLOAT_EQ(exposure_of("a.jpg"), 2.0f);
    EXPECT_FLOAT_EQ(exposure_of("c.jpg"), 0.5f);
    EXPECT_FALSE(fs::exists(photos + "/b.jpg.vrel"));

    auto plain = [](EDIT_PARAMS *e, void *) { e->exposure = -1; };
    EXPECT_EQ(ui_browser_edit_selection(state, plain, nullptr, 0), 2);
    EXPECT_FLOAT_EQ(exposure_of("a.jpg"), -1.0f);
    choose({});
    // With nothing chosen an edit changes nothing, unlike a paste, which falls back to the
    // cursor's photograph.
    EXPECT_EQ(ui_browser_edit_selection(state, plain, nullptr, 0), 0);
}

TEST_F(Batch, SyncLeavesItsSourceAlone)
{
    open_photos(3);
    choose({0, 1, 2});
    EDIT_PARAMS src;
    edit_params_defaults(&src);
    // 0.75 differs from the 1.5 in a.jpg's sidecar, so writing the source back to its own file
    // would show in the exposure as well.
    src.exposure = 0.75f;
    EDIT_COPY_MASK mask;
    edit_copy_mask_from_groups(&mask, 1023);
    std::string a = photos + "/a.jpg";
    // The time of the last write catches a rewrite even if it left the same content behind.
    auto mtime = fs::last_write_time(a + ".vrel");
    // Three are chosen and the source is one of them, which leaves two to write.
    EXPECT_EQ(ui_browser_sync(state, &src, a.c_str(), 0, &mask), 2);
    EXPECT_EQ(fs::last_write_time(a + ".vrel"), mtime);
    EXPECT_FLOAT_EQ(exposure_of("a.jpg"), 1.5f);
    EXPECT_FLOAT_EQ(exposure_of("b.jpg"), 0.75f);
}

// Automatic exposure onto four photographs runs as one task, onto three as jobs.
TEST_F(Batch, AutomaticCorrectionsOfMoreThanThreeAreOneTask)
{
    open_photos(8);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.auto_mode = e.auto_pending = EDIT_AUTO_EXPOSURE;
    // a.jpg's sidecar is replaced after the folder was opened, and the copy below has to see this
    // newer one for the paste to start automatic corrections.
    ASSERT_EQ(sidecar_write((photos + "/a.jpg").c_str(), &e), SIDECAR_OK);
    br.cursor = 0;
    ASSERT_EQ(ui_browser_copy_settings(state), 1);

    choose({1, 2, 3, 4});
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 4);
    // Four photographs is the smallest batch that becomes a task; the second half of the test uses
    // three, the largest that does not.
    ASSERT_EQ(auto_tasks(), 1);
    TASK_INFO info;
    // The second argument is a bit mask of task kinds. Just one automatic task exists, so finding
    // a holder for both b.jpg and e.jpg, the two ends of the choice, shows that it covers the
    // batch.
    ASSERT_GT(task_holder((photos + "/b.jpg").c_str(), 1u << TASK_AUTO, &info), 0);
    EXPECT_EQ(info.kind, TASK_AUTO);
    EXPECT_STREQ(info.title, "4 photographs");
    EXPECT_EQ(info.added, 4);
    EXPECT_GT(task_holder((photos + "/e.jpg").c_str(), 1u << TASK_AUTO, nullptr), 0);
    // auto_outstanding counts the corrections handed out as jobs. It stays 0 while a task does the
    // work and becomes 3 for the smaller paste below.
    EXPECT_EQ(br.auto_outstanding, 0);

    // f, g and h were not given to the first task, so the two pastes do not meet on a file.
    choose({5, 6, 7});
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 3);
    // Still 1: that is the task of the first paste, and the second added none.
    EXPECT_EQ(auto_tasks(), 1);
    EXPECT_EQ(br.auto_outstanding, 3);
    settle();
}

// A folder where b's sidecar should go, and a sidecar that cannot be read:
// both are left alone and named, the others are written.
TEST_F(Batch, SidecarsThatCannotBeWrittenAreLeftAloneAndNamed)
{
    open_photos(5);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    // A file cannot be moved over a directory, so b's sidecar cannot be put in place. The file
    // inside would go missing from the manifest if the paste cleared the directory away.
    fs::create_directories(photos + "/b.jpg.vrel");
    write_file(photos + "/b.jpg.vrel/inside", "keep");
    write_file(photos + "/d.jpg.vrel", "{ not json");
    // Taken after both obstacles are set up, so that they count as the state to preserve.
    auto before = manifest(photos);
    choose({0, 1, 2, 3, 4});
    LogCapture log(LOG_ERR);
    // The source is part of the choice and is written too: a, c and e make 3, with b and d left
    // alone.
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 3);
    EXPECT_EQ(ui_browser_left_alone(), 2);
    EXPECT_TRUE(log.contains("paste: " + photos + "/b.jpg was left alone: ")) << log.text();
    EXPECT_TRUE(log.contains("paste: " + photos + "/d.jpg was left alone: "));
    // The three names are the ones allowed to differ. Everything else, the directory with its file
    // and the broken sidecar included, has to match.
    EXPECT_TRUE(same_files(before, manifest(photos), {"a.jpg.vrel", "c.jpg.vrel", "e.jpg.vrel"}));
    // e.jpg comes after both failures, so the batch carries on past a photograph it cannot write.
    EXPECT_FLOAT_EQ(exposure_of("e.jpg"), 1.5f);
}

TEST_F(Batch, PasteIntoAnImmutableFolderWritesNothing)
{
    open_photos(3);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    choose({1, 2});
    auto before = manifest(photos);
    {
        // The inner braces end Frozen's life before the manifest is taken again and the test is
        // torn down.
        Frozen frozen(photos);
        // A process running as root ignores mode 0555, so where the immutable flag cannot be set
        // either, the paste would simply succeed and prove nothing.
        if (!frozen.works)
            GTEST_SKIP() << "neither chattr +i nor mode 0555 stops a write here";
        EXPECT_EQ(ui_browser_paste_settings(state, 0), 0);
        EXPECT_EQ(ui_browser_left_alone(), 2);
    }
    EXPECT_TRUE(same_files(before, manifest(photos)));
}

// A full disk: the new sidecars do not fit, the old ones stay as they were
// and no temporary file is left.
TEST_F(Batch, PasteOnAFullDiskKeepsTheOldSidecars)
{
    open_photos(3);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    // b.jpg has an older sidecar and c.jpg has none, so the full disk is met once when replacing a
    // file and once when creating one.
    e.exposure = -0.5f;
    ASSERT_EQ(sidecar_write((photos + "/b.jpg").c_str(), &e), SIDECAR_OK);
    br.cursor = 0;
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    choose({1, 2});
    auto before = manifest(photos);
    {
        // The shortage covers the paste alone; the manifest and the sidecar are read once it is
        // over.
        DiskFull full(8);
        EXPECT_EQ(ui_browser_paste_settings(state, 0), 0);
    }
    EXPECT_EQ(ui_browser_left_alone(), 2);
    EXPECT_TRUE(same_files(before, manifest(photos)));
    // -0.5 is b's own older value; 1.5 here would mean the paste got through.
    EXPECT_FLOAT_EQ(exposure_of("b.jpg"), -0.5f);
}

// Real data: lens correction pasted onto a Canon CR2 picks up the lens that
// lensfun's database names for it.
TEST_F(Batch, LensCorrectionPastedOntoARawFindsItsLens)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string cr2 = std::string(build ? build : ".") + "/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    std::string db = std::string(build ? build : ".") + "/testdata/liblensfun-data-v1/usr/share/lensfun/version_1";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    if (!fs::exists(db))
        VREL_SKIP_UNFETCHED("liblensfun-data-v1");
    // Pointing lensfun at the fetched database keeps the result independent of whatever database
    // the machine has installed.
    lens_lensfun_configure(db.c_str(), 0);
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(cr2.c_str(), &info), RAW_OK);
    // Without a lens name from the RAW reader there is nothing to look up, so the test is skipped,
    // and the message adds what exiftool reads for comparison.
    if (!info.lens[0])
        GTEST_SKIP() << "the RAW reader names no lens for this CR2 (exiftool's LensModel: "
                     << shell_line("exiftool -s3 -LensModel '" + cr2 + "'") << ")";
    // Copied in before the folder is opened, hence the extra file in open_photos(1, 1), which
    // expects two in all.
    fs::copy_file(cr2, photos + "/IMG_5952.CR2");
    open_photos(1, 1);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    // The source asks for automatic lens correction but names no profile, so a profile in the
    // CR2's sidecar must come from the paste looking one up.
    e.lens_auto = 1;
    ASSERT_EQ(sidecar_write((photos + "/a.jpg").c_str(), &e), SIDECAR_OK);
    // The CR2 shares the grid with a.jpg, so positions are looked up by id instead of assuming a
    // sort order.
    br.cursor = (uint64_t)ui_browser_index_of(id_of("a.jpg"), 0);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    br.cursor = (uint64_t)ui_browser_index_of(id_of("IMG_5952.CR2"), 0);
    // Nothing is chosen, so the paste goes to the cursor's photograph, the CR2.
    ASSERT_EQ(ui_browser_paste_settings(state, 0), 1);

    std::string lens = shell_line("exiftool -s3 -LensModel '" + cr2 + "'");
    EXPECT_EQ(lens, "EF-S18-55mm f/3.5-5.6");
    std::string profile = shell_line("jq -r .edit.lens.profile '" + photos + "/IMG_5952.CR2.vrel'");
    // lensfun's own name for that lens.
    std::string listed =
        shell_output("grep -o '<model>[^<]*18-55mm f/3.5-5.6[^<]*</model>' '" + db + "/slr-canon.xml'");
    EXPECT_FALSE(profile.empty()) << shell_output("cat '" + photos + "/IMG_5952.CR2.vrel'");
    // jq -r prints the word null for a key that is absent or null, so an empty string and "null"
    // both have to be ruled out.
    EXPECT_NE(profile, "null") << shell_output("cat '" + photos + "/IMG_5952.CR2.vrel'");
    // The search includes the tags on both sides, so the profile must equal a whole model name; a
    // fragment such as "18-55mm" would not be found.
    EXPECT_NE(listed.find("<model>" + profile + "</model>"), std::string::npos) << profile << "\n" << listed;
}

// The develop view's live edit: copied while the view has the keys, and a
// paste onto the open photograph reaches the view at once as an undo step.
TEST_F(Batch, TheOpenPhotographsLiveEditIsCopiedAndPastedInPlace)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string coffee = std::string(build ? build : ".") +
                         "/testdata/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(coffee))
        VREL_SKIP_UNFETCHED("python3-skimage");
    state->settings.develop_keep = 0;
    state->settings.write_xmp = 0;
    // Two copies of one picture: coffee.png is open in the develop view, cup.png takes the other
    // part as target and later as source.
    fs::copy_file(coffee, photos + "/coffee.png");
    fs::copy_file(coffee, photos + "/cup.png");
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 2);
    std::string open = photos + "/coffee.png";
    ASSERT_EQ(ui_develop_open_version(state, open.c_str(), 0), 0) << ui_develop_status();
    EDIT_PARAMS live = *ui_develop_params();
    live.exposure = 0.4f;
    ui_develop_set_params(state, &live, 0);
    // While keyboard_owner is 1 the copy takes the view's settings; set back to 0 further down, it
    // takes the cursor's photograph although the view is still open.
    state->keyboard_owner = 1;
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    EXPECT_FALSE(fs::exists(open + ".vrel")); // copied from the view, not saved first

    choose({(int)ui_browser_index_of(id_of("cup.png"), 0)});
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 1);
    // 0.4 existed in the view alone at the time of the copy, so cup.png can have it from nowhere
    // else.
    EXPECT_FLOAT_EQ(exposure_of("cup.png"), 0.4f);

    // Onto the open photograph: the view takes it, with a step to undo.
    EDIT_PARAMS other;
    edit_params_defaults(&other);
    other.exposure = -1;
    // cup.png held 0.4 from the first paste. A different value, -1, makes the paste back onto the
    // open photograph visible.
    ASSERT_EQ(sidecar_write((photos + "/cup.png").c_str(), &other), SIDECAR_OK);
    state->keyboard_owner = 0;
    br.cursor = (uint64_t)ui_browser_index_of(id_of("cup.png"), 0);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    choose({(int)ui_browser_index_of(id_of("coffee.png"), 0)});
    // Measured just before the paste, so that exactly one added step can be demanded however many
    // the view had already.
    int depth = edit_history_depth(ui_develop_history());
    EXPECT_EQ(ui_browser_paste_settings(state, 0), 1);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, -1.0f);
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);
    // Undo returns to 0.4, the live edit made before the paste, and not to the defaults.
    EXPECT_EQ(ui_develop_undo(state), 1);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, 0.4f);

    // Into the view directly.
    EXPECT_EQ(ui_browser_paste_to_loupe(state), 1);
    // The undo had put the view back to 0.4, so -1 here is the clipboard applied a second time.
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, -1.0f);
    ui_develop_close(state);
    // With the view closed there is nothing to paste into, and the call answers 0.
    EXPECT_EQ(ui_browser_paste_to_loupe(state), 0);
    ui_develop_release_held();
    ui_develop_release_retired();
}

// The pick-up on the real CR2 through the user's own profile for its camera:
// the RAW gets the profile, the JPEG beside it does not.
TEST_F(Batch, LensCorrectionPastedPicksUpAnOwnProfileForRawsOnly)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string cr2 = std::string(build ? build : ".") + "/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    LENS_PROFILE own{};
    snprintf(own.name, sizeof own.name, "Thirty D kit");
    // The camera's name is read from the CR2 itself, so the profile is tied to that file's camera
    // and not to a name typed into the test.
    snprintf(own.camera, sizeof own.camera, "%s", shell_line("exiftool -s3 -Model '" + cr2 + "'").c_str());
    // The defaults come first, since filling them in later would wipe the one distortion term set
    // below.
    edit_lens_defaults(&own.correction);
    own.correction.distortion[1] = -0.02f;
    ASSERT_EQ(lens_profile_save(&own), 0);
    fs::copy_file(cr2, photos + "/IMG_5952.CR2");
    open_photos(2, 1);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.lens_auto = 1;
    ASSERT_EQ(sidecar_write((photos + "/a.jpg").c_str(), &e), SIDECAR_OK);
    br.cursor = (uint64_t)ui_browser_index_of(id_of("a.jpg"), 0);
    ASSERT_EQ(ui_browser_copy_settings(state), 1);
    // The choice mixes a RAW and a JPEG, so a single paste has to treat the two differently.
    choose({(int)ui_browser_index_of(id_of("IMG_5952.CR2"), 0), (int)ui_browser_index_of(id_of("b.jpg"), 0)});
    ASSERT_EQ(ui_browser_paste_settings(state, 0), 2);
    EXPECT_EQ(shell_line("jq -r .edit.lens.profile '" + photos + "/IMG_5952.CR2.vrel'"), "Thirty D kit");
    EXPECT_EQ(shell_line("jq -r .edit.lens.profile '" + photos + "/b.jpg.vrel'"), "null");
    // lens_auto did arrive in b.jpg's sidecar, so its null profile comes from being a JPEG and not
    // from a paste that missed it.
    EXPECT_EQ(shell_line("jq -r .edit.lens_auto '" + photos + "/b.jpg.vrel'"), "1");
}

// Each batch over five chosen photographs, one of which it cannot do, says
// how many it did and names the one it could not, with the reason.
TEST_F(Batch, ABatchWithOneFailureNamesItOnTheStatus)
{
    EDIT_PARAMS soft;
    edit_params_defaults(&soft);
    soft.contrast = -20;
    ASSERT_EQ(preset_save("Soft", &soft), PRESET_OK);
    // 246 letters and ".jpg" make 250 bytes, which is still a legal name, but a longer name built
    // from it has just 5 bytes to spare.
    const std::string long_name = std::string(246, 'x') + ".jpg"; // its trash record's name would pass 255 bytes
    fs::create_directories(root + "/data"); // the trash's parent
    enum Kind { PRESET, PASTE, DELETE, RATING, FLAG };
    // marked is null for the cases that leave ratings and flags alone, which skips the catalog
    // check. The expected delete status holds the first 60 letters of the long name and an
    // ellipsis, not the full name.
    const struct Case {
        const char *what;
        Kind kind;
        std::string status;
        const char *marked; // the files' ratings (or flags) left in the catalog, by name order
    } cases[] = {
        {"a preset, one sidecar unwritable", PRESET,
         "Preset Soft on 4 of 5, 1 failed. b.jpg: the sidecar could not be read or written", nullptr},
        {"a paste, one sidecar unwritable", PASTE,
         "adjustments pasted onto 4 of 5, 1 failed. b.jpg: the sidecar could not be read or written",
         nullptr},
        {"a delete, one name the trash cannot record", DELETE,
         "deleted 4 of 5, 1 failed. " + long_name.substr(0, 60) + "…: it could not go to the trash: File name too long",
         nullptr},
        {"a rating while another program holds the catalog", RATING,
         "marks not recorded: the catalog is in use by another program", "00000"},
        {"a flag while another program holds the catalog", FLAG,
         "marks not recorded: the catalog is in use by another program", "00000"},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so sidecars, obstacles and deletions of one do not reach
        // the next.
        const std::string folder = root + "/case" + std::to_string(k++);
        fs::create_directories(folder);
        std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
        if (c.kind == DELETE)
            names[1] = long_name;
        for (const std::string &n : names)
            touch(n, folder);
        ASSERT_EQ(ui_browser_open_folder(state, folder.c_str()), 5);
        // The same directory-in-the-way trick as above makes b.jpg the one failure out of five.
        if (c.kind == PRESET || c.kind == PASTE)
            fs::create_directories(folder + "/b.jpg.vrel");
        if (c.kind == PASTE) {
            ASSERT_EQ(ui_browser_copy_settings(state), 1);
        }
        choose({0, 1, 2, 3, 4});
        // Cleared so that the text compared below can come from the batch alone and not from
        // opening the folder or copying.
        app_state_set_status(state, "");
        sqlite3 *holder = nullptr;
        if (c.kind == RATING || c.kind == FLAG) {
            ASSERT_EQ(sqlite3_open((root + "/catalog.db").c_str(), &holder), SQLITE_OK);
            // A second connection takes SQLite's exclusive lock, so the browser's own connection
            // cannot write its marks.
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        switch (c.kind) {
        case PRESET:
            preset_on_selection(state, "Soft");
            break;
        // The ask calls change nothing yet; they leave a callback in asked. Calling on_yes plays
        // the part of the user confirming.
        case PASTE:
            ui_browser_ask_paste(state, 0);
            ASSERT_NE(asked.on_yes, nullptr);
            asked.on_yes(state, nullptr);
            break;
        case DELETE:
            ui_browser_ask_delete(state);
            ASSERT_NE(asked.on_yes, nullptr);
            asked.on_yes(state, nullptr);
            break;
        case RATING:
            // -1 leaves the rating or label as it is. The flag uses -2 for that, because -1 is
            // itself a flag value.
            EXPECT_EQ(ui_browser_mark_chosen(state, 3, -1, -2), 0);
            break;
        case FLAG:
            EXPECT_EQ(ui_browser_mark_chosen(state, -1, -1, 1), 0);
            break;
        }
        // The lock must be gone before the catalog is read back through sqlite3 below.
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        EXPECT_EQ(std::string(state->status), c.status);
        if (c.marked) {
            std::string shown, stored;
            for (uint64_t i = 0; i < br.count; i++)
                shown += std::to_string(c.kind == RATING ? br.items[i].entry.rating : br.items[i].entry.flag);
            EXPECT_EQ(shown, c.marked) << "the grid shows only what the catalog holds";
            std::string ids;
            for (uint64_t i = 0; i < br.count; i++)
                ids += (i ? "," : "") + std::to_string(br.items[i].entry.id);
            // The catalog still holds the files of the earlier cases, so the rows are limited to
            // the ids in the grid, and sorted by name to line up with the digits in marked.
            stored = sql(std::string("SELECT group_concat(") + (c.kind == RATING ? "rating" : "flag") +
                         ", '') FROM (SELECT * FROM files WHERE id IN (" + ids + ") ORDER BY name);");
            EXPECT_EQ(stored, std::string(c.marked) + "\n");
        }
        if (c.kind == DELETE) {
            // The file that failed is still on disk and in the grid, while the others are gone
            // from both.
            EXPECT_TRUE(fs::exists(folder + "/" + long_name));
            EXPECT_FALSE(fs::exists(folder + "/a.jpg"));
            ASSERT_EQ(br.count, 1u) << "the one kept stays in the grid";
        }
    }
}
