// Capture-time shifts, descriptive metadata given from the cursor's
// photograph, XMP sidecars and the export hand-off, read back with jq,
// sqlite3 and exiftool; the pictures' bytes never change.
#include "fault_env.h"

#include "app/task.h"
#include "orv_log.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"
#include "meta/xmp_sidecar.h"
#include "ui/ui_confirm.h"

using namespace browser_test;

namespace {

// Holds what the last text question was asked with. The wrapped function below fills it instead of
// opening a dialog, so a test can check the wording and then play the user through on_text.
struct AskedText {
    std::string title, text, initial, go;
    UI_CONFIRM_TEXT_FN on_text = nullptr;
} asked_text;

constexpr int64_t T0 = 1700000000; // 2023-11-14T22:13:20Z

class Meta : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        // Both records are globals that outlive a test, so they are emptied here; otherwise a
        // question left by an earlier test could pass for one asked in this one.
        asked = Asked();
        asked_text = AskedText();
    }
    // Makes a.jpg, b.jpg and so on, then gives every catalog row the same capture time T0. The
    // time goes into the catalog alone, with no sidecar, so a photograph starts without an
    // override. The refresh makes the browser's list follow the rows changed behind its back.
    void open_photos(int n)
    {
        for (int i = 0; i < n; i++)
            touch(std::string(1, (char)('a' + i)) + ".jpg");
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), n);
        sql("UPDATE files SET captured = " + std::to_string(T0) + ";");
        ui_browser_refresh(state);
    }
    // Reads one field of a photograph's sidecar, which is the full file name plus .vrel. The
    // filter is put between single quotes for the shell, so it must not hold one itself. A field
    // that is absent comes back as the word null.
    std::string jq(const std::string &name, const std::string &filter)
    {
        return shell_line("jq -r '" + filter + "' '" + photos + "/" + name + ".vrel'");
    }
    // Answers the last question. on_text stays set afterwards, so a test can ask once and answer
    // many times, each answer acting as a new one.
    void answer(const char *text)
    {
        ASSERT_NE(asked_text.on_text, nullptr);
        asked_text.on_text(state, text, nullptr);
    }
    // Writes a sidecar with default edits and the metadata that fill sets, going round the
    // browser: the catalog is not touched, so a test that needs both to agree updates the row
    // itself. fill is a plain function pointer, so only lambdas that capture nothing fit.
    void write_meta(const std::string &name, void (*fill)(METADATA *))
    {
        EDIT_PARAMS e;
        METADATA m;
        edit_params_defaults(&e);
        metadata_defaults(&m);
        fill(&m);
        ASSERT_EQ(sidecar_write_all((photos + "/" + name).c_str(), &e, &m), SIDECAR_OK);
    }
};

} // namespace

// The __wrap_ prefix is the linker's --wrap naming, by which calls to ui_confirm_ask_text land
// here. The texts are copied into strings, so the caller's buffers may go away, but none of them
// may be null. The last argument is dropped, and answer() passes null in its place.
extern "C" void __wrap_ui_confirm_ask_text(APP_STATE *, const char *title, const char *text, const char *initial,
                                           const char *go, UI_CONFIRM_TEXT_FN on_text, void *)
{
    asked_text.title = title;
    asked_text.text = text;
    asked_text.initial = initial;
    asked_text.go = go;
    asked_text.on_text = on_text;
}

TEST_F(Meta, ShiftingTwiceKeepsTheFirstOriginalAndShiftingBackRemovesTheOverride)
{
    open_photos(2);
    std::string picture = shell_line("sha256sum '" + photos + "/a.jpg'");
    // Nothing has been chosen, so the question is about the photograph under the cursor, a.jpg,
    // and b.jpg must keep its time to the end.
    ui_browser_ask_shift_time(state);
    EXPECT_EQ(asked_text.title, "Shift the capture time of 1 photograph by:");
    EXPECT_EQ(asked_text.text, "Hours and minutes, + or -: +1, -0:30. The files are not changed.");
    EXPECT_EQ(asked_text.initial, "+1:00");
    EXPECT_EQ(asked_text.go, "Shift");
    answer("+1:00");
    EXPECT_STREQ(state->status, "capture time moved on 1 photograph");
    // The second shift starts from the already moved 23:13:20 and gives 00:13:20 on the next day.
    // The camera's time must still read 22:13:20: storing the current time as the original on each
    // shift would lose it.
    answer("+1:00");
    EXPECT_EQ(jq("a.jpg", ".metadata.captured"), "2023-11-15T00:13:20Z");
    EXPECT_EQ(jq("a.jpg", ".metadata.captured_camera"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(sql("SELECT captured FROM files WHERE name = 'a.jpg';"), std::to_string(T0 + 7200) + "\n");
    // A bare number counts as hours, so -2 undoes both shifts and lands on T0 exactly, where the
    // override has no more to say.
    answer("-2");
    // Nothing but the override was there: the sidecar goes with it.
    EXPECT_TRUE(!fs::exists(photos + "/a.jpg.vrel") || jq("a.jpg", ".metadata.captured") == "null");
    EXPECT_EQ(sql("SELECT captured FROM files WHERE name = 'a.jpg';"), std::to_string(T0) + "\n");
    EXPECT_EQ(sql("SELECT captured FROM files WHERE name = 'b.jpg';"), std::to_string(T0) + "\n");
    EXPECT_EQ(shell_line("sha256sum '" + photos + "/a.jpg'"), picture);

    // Text in the wrong form, which includes 75 minutes, gets the hint on how to write a shift. A
    // plain 0 is read as a shift but moves nothing, so it gets another message.
    struct Case {
        const char *answer, *status;
    } cases[] = {
        {"soon", "a shift is written like +1, -0:30 or +2:15:00"},
        {"+1:75", "a shift is written like +1, -0:30 or +2:15:00"},
        {"0", "no photograph with a capture time was chosen"},
        {"-0:30", "capture time moved on 1 photograph"},
    };
    for (const Case &c : cases) {
        answer(c.answer);
        EXPECT_STREQ(state->status, c.status) << c.answer;
    }
}

// A photograph without a camera time given one by hand: its override
// records no original, and shifting there and back must keep it.
TEST_F(Meta, AnOverrideWithoutAnOriginalSurvivesAShiftThereAndBack)
{
    open_photos(1);
    // The 0 stands for no camera time, and the last check expects captured_camera to be 0 still.
    write_meta("a.jpg", [](METADATA *m) { metadata_set_capture_time(m, 0, T0 + 100); });
    sql("UPDATE files SET captured = " + std::to_string(T0 + 100) + ";");
    ui_browser_refresh(state);
    choose({0});
    // Had the first shift stored T0 + 100 as the camera's time, the shift back would look like a
    // return to the original and remove the override, and with it the only time the photograph
    // has. The second round shows that the first left nothing behind.
    for (int64_t shift : {3600, -3600, 3600, -3600}) {
        ASSERT_EQ(ui_browser_shift_time(state, shift), 1) << shift;
        ui_browser_refresh(state);
    }
    EDIT_PARAMS e;
    METADATA m;
    ASSERT_EQ(sidecar_read_all((photos + "/a.jpg").c_str(), &e, &m), SIDECAR_OK);
    EXPECT_EQ(m.captured, T0 + 100);
    EXPECT_EQ(m.captured_camera, 0);
    EXPECT_EQ(sql("SELECT captured FROM files;"), std::to_string(T0 + 100) + "\n");
}

TEST_F(Meta, AFileWithTwoCopiesIsShiftedOnce)
{
    open_photos(1);
    br.cursor = 0;
    ASSERT_EQ(ui_browser_duplicate(state), 1);
    br.cursor = 0;
    ASSERT_EQ(ui_browser_duplicate(state), 2);
    // All three rows stand for one file with one capture time. Moving it once per row would add
    // 10800 seconds instead of 3600, so the count returned is of files, not of rows.
    choose({0, 1, 2});
    LogCapture log(LOG_NOTICE);
    EXPECT_EQ(ui_browser_shift_time(state, 3600), 1);
    // DISTINCT gives a single line only if the rows agree, so this also shows that the copies were
    // moved along with the first row.
    EXPECT_EQ(sql("SELECT DISTINCT captured FROM files;"), std::to_string(T0 + 3600) + "\n");
    EXPECT_TRUE(log.contains("shift time: 1 file(s) moved by 3600 s"));
    EXPECT_FALSE(log.contains("catalog: no transaction"));
}

TEST_F(Meta, AShiftThatCannotBeWrittenKeepsTheCatalogTime)
{
    open_photos(2);
    // a.jpg has a sidecar to be replaced and b.jpg has none yet, so the failure is tried on both
    // ways of writing.
    write_meta("a.jpg", [](METADATA *m) { snprintf(m->artist, sizeof m->artist, "Ann"); });
    choose({0, 1});
    auto before = manifest(photos);
    PipeLog log(LOG_ERR);
    {
        // The fault lasts only for this block, so reading the log, the catalog and the folder
        // afterwards is not disturbed by it.
        DiskFull full(16);
        EXPECT_EQ(ui_browser_shift_time(state, 3600), 0);
    }
    log.take();
    EXPECT_NE(log.text.find("shift time: " + photos + "/a.jpg could not be written"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("shift time: " + photos + "/b.jpg could not be written"), std::string::npos);
    // The catalog may only follow a sidecar that was written. If it moved first, it would show a
    // time that no file on disk bears out.
    EXPECT_EQ(sql("SELECT DISTINCT captured FROM files;"), std::to_string(T0) + "\n");
    EXPECT_TRUE(same_files(before, manifest(photos)));
}

TEST_F(Meta, InfoGivesOnlyWhatTheSourceHasAndAddsKeywords)
{
    open_photos(3);
    state->settings.write_xmp = 1;
    write_meta("a.jpg", [](METADATA *m) {
        snprintf(m->artist, sizeof m->artist, "Ann Lee");
        snprintf(m->city, sizeof m->city, "Oslo");
        metadata_add_keyword(m, "sea");
    });
    write_meta("b.jpg", [](METADATA *m) {
        snprintf(m->title, sizeof m->title, "Harbour");
        snprintf(m->copyright, sizeof m->copyright, "B. Berg");
        metadata_add_keyword(m, "boat");
    });
    // The cursor names the source and the choice names the targets. With an empty choice there is
    // nothing to write onto, so no question is asked.
    br.cursor = 0;
    choose({});
    ui_browser_ask_apply_info(state);
    EXPECT_STREQ(state->status, "choose the photographs to write it onto first");
    choose({0, 1, 2});
    ui_browser_ask_apply_info(state);
    // Three are chosen but the source is one of them and is left out, hence 2.
    EXPECT_EQ(asked.title, "Apply this info to 2 photographs?");
    EXPECT_EQ(asked.text, "Artist, copyright, place and keywords. Titles and captions stay.");
    EXPECT_EQ(asked.yes, "Apply");
    LogCapture log(LOG_NOTICE);
    asked.on_yes(state, nullptr);
    EXPECT_STREQ(state->status, "info written onto 2 photographs");
    EXPECT_FALSE(log.contains("catalog: no transaction")) << log.text();
    EXPECT_EQ(jq("b.jpg", ".metadata.artist"), "Ann Lee");
    EXPECT_EQ(jq("b.jpg", ".metadata.copyright"), "B. Berg");
    EXPECT_EQ(jq("b.jpg", ".metadata.title"), "Harbour");
    EXPECT_EQ(jq("b.jpg", ".metadata.keywords | join(\",\")"), "boat,sea");
    // c.jpg had no sidecar before. Its catalog row must carry the keyword too, not just the new
    // sidecar.
    EXPECT_EQ(sql("SELECT keywords FROM files WHERE name = 'c.jpg';"), "sea\n");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    EXPECT_EQ(shell_line("exiftool -s3 -XMP:Creator '" + photos + "/b.jpg.xmp'"), "Ann Lee");
    EXPECT_EQ(shell_line("exiftool -s3 -sep , -XMP:Subject '" + photos + "/b.jpg.xmp'"), "boat,sea");

    br.cursor = 2;
    // A title alone counts as nothing to give, since titles stay with their photograph.
    write_meta("c.jpg", [](METADATA *m) { snprintf(m->title, sizeof m->title, "only a title"); });
    ui_browser_ask_apply_info(state);
    EXPECT_STREQ(state->status, "this photograph has no artist, copyright, place or keywords to give");
}

TEST_F(Meta, InfoIsRefusedWhileAMoveHoldsATarget)
{
    open_photos(2);
    write_meta("a.jpg", [](METADATA *m) { snprintf(m->artist, sizeof m->artist, "Ann"); });
    int move = task_create(TASK_MOVE, "away");
    // The hold is on the target b.jpg, not on the source. The refusal must come before any
    // writing, which the missing sidecar at the end shows.
    ASSERT_EQ(task_hold(move, (photos + "/b.jpg").c_str(), 0), 0);
    br.cursor = 0;
    choose({0, 1});
    EXPECT_EQ(ui_browser_apply_info(state), 0);
    EXPECT_STREQ(state->status, "Apply info cancelled");
    EXPECT_FALSE(fs::exists(photos + "/b.jpg.vrel"));
}

TEST_F(Meta, XmpIsWrittenBesideEachPicked)
{
    open_photos(2);
    if (!xmp_sidecar_available())
        GTEST_SKIP() << "built without libxml2";
    choose({0, 1});
    EXPECT_EQ(ui_browser_write_xmp(state), 2);
    EXPECT_STREQ(state->status, "XMP written beside 2 photographs");
    EXPECT_TRUE(fs::exists(photos + "/b.jpg.xmp"));
}

TEST_F(Meta, ExportTakesSnapshotsAndLeavesAnUnreadableSidecarToTheExport)
{
    open_photos(3);
    // With this setting on, the three files tell the cases apart: a.jpg has edits of its own,
    // b.jpg has no sidecar, and c.jpg has one that cannot be parsed.
    state->settings.lens_auto_new = 1;
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.exposure = 0.5f;
    ASSERT_EQ(sidecar_write((photos + "/a.jpg").c_str(), &e), SIDECAR_OK);
    write_file(photos + "/c.jpg.vrel", "{ broken");
    int task = task_create(TASK_EXPORT, "out");
    LogCapture log(LOG_NOTICE);
    // Nothing was chosen, yet all three files are queued, the one with the broken sidecar
    // included.
    EXPECT_EQ(ui_browser_export_chosen(state, task, 1), 3);
    EXPECT_TRUE(log.contains("export: queued 3 file(s)"));
    EDIT_PARAMS got;
    ASSERT_EQ(task_queued_edit(task, 0, &got), 1);
    EXPECT_FLOAT_EQ(got.exposure, 0.5f);
    // The saved edit goes along as it is: the setting for new photographs must not switch lens
    // correction on for one already edited.
    EXPECT_EQ(got.lens_auto, 0);
    ASSERT_EQ(task_queued_edit(task, 1, &got), 1);
    EXPECT_EQ(got.lens_auto, 1); // no sidecar: lens correction for a new photograph
    // No snapshot goes with c.jpg. Sending default edits instead would hide the broken sidecar and
    // export a picture without the user's changes.
    EXPECT_EQ(task_queued_edit(task, 2, &got), 0);
}
