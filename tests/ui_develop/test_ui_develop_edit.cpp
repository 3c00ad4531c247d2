// The develop view's edit path, saving, status line and colour transforms,
// without the loupe's jobs: photographs open at once on this thread, the
// clock is the test's own. Oracles: the sidecar read back, exiftool and
// xmllint on the XMP sidecar, Little CMS's own profile names, and for the
// screen's profile an Xvfb of the test's own with the root window property.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_state.h"
#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "develop_env.h"
#include "export/proof.h"
#include "log_capture.h"
#include "shell_out.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"

// posix_spawnp takes this at the end of the file, so the X server started there runs with the test
// process's own environment.
extern char **environ;

namespace fs = std::filesystem;

namespace {

const fs::path colord = fetched / "colord-data/usr/share/color/icc/colord";
const fs::path cmyk = fetched / "libgs-common/usr/share/color/icc/ghostscript/default_cmyk.icc";

double now_s = 100;
double test_clock(void)
{
    return now_s;
}

// Reads the file whole and in binary. A file that cannot be opened gives an empty vector and no
// error, so a caller that depends on the contents has to make sure the file exists first.
std::vector<char> bytes_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fixture for the tests that work on a photograph or a profile. They set edits through the
// ui_develop calls and then look straight into the global dev, where the flags for owed work, the
// drag state and the colour transforms live. Because dev outlasts a single test, what one test
// leaves there has to be cleared before the next.
class DevelopEdit : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-develop-edit"; }
    bool with_gui() const override { return false; }
    // XMP writing starts off, so a test that wants the mirror switches it on itself. The clock
    // goes back to 100 because now_s is shared by the tests and several of them move it forward.
    void configure() override
    {
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
        app_->clock = test_clock;
        now_s = 100;
    }
    // Gives up the proof and monitor transforms and the profile bytes a test may have left in dev.
    // The pointer and size are reset after free so that the next test starts without a profile and
    // the same block is not freed twice.
    void after_close() override
    {
        develop_retire_proof(&dev.proof);
        develop_retire_proof(&dev.display);
        free(dev.display_icc);
        dev.display_icc = nullptr;
        dev.display_icc_size = 0;
    }

    /* Opens at once (no job pools) with the owed work done. */
    void open(const std::string &path, int version = 0)
    {
        // An ASSERT inside a helper returns from the helper, not from the test. If opening fails,
        // the test is marked as failed but still runs its next line.
        ASSERT_EQ(ui_develop_open_version(app_, path.c_str(), version), 0) << ui_develop_status();
        ASSERT_NE(dev.raw, nullptr);
        ui_develop_flush();
        // Flushing does not have to leave all three flags at zero, so they are cleared by hand.
        // What a test then finds set was owed by its own change and not by the opening.
        dev.quick_owed = dev.render_owed = dev.recompose_owed = 0;
    }

};

// Scratch edit shared by the tests. It still holds whatever was last put there, so each test
// copies a complete edit into it before changing single fields.
EDIT_PARAMS edit;

// The rows run in order on one history, so depth adds up: opening gives 1, the first exposure move
// 2, its merge stays at 2, and the move after the seal makes 3. Inserting or moving a row changes
// the depths expected below it.
TEST_F(DevelopEdit, ChangesMergeByKindAndOweWhatTheyNeed)
{
    NEED(coffee);
    open(photo(coffee, "a.png"));
    ASSERT_EQ(edit_history_depth(ui_develop_history()), 1);
    // Lies outside the kinds used by the other rows. A row with it closes the current step instead
    // of setting an edit, so it expects the old depth and nothing owed.
    enum { SEAL = -1 };
    struct {
        const char *what;
        int kind;
        float exposure, contrast, crop_x;
        int crop_tool;
        int depth, dirty, quick, recompose;
    } steps[] = {
        {"a first exposure move", 5, 0.1f, 0, 0, 0, 2, 1, 1, 0},
        {"the same kind merges", 5, 0.2f, 0, 0, 0, 2, 1, 1, 0},
        {"sealed", SEAL, 0, 0, 0, 0, 2, 0, 0, 0},
        {"after the seal a new step", 5, 0.3f, 0, 0, 0, 3, 1, 1, 0},
        {"another kind", 6, 0.3f, 0.2f, 0, 0, 4, 1, 1, 0},
        {"kind 0", 0, 0.3f, 0.3f, 0, 0, 5, 1, 1, 0},
        {"kind 0 never merges", 0, 0.3f, 0.4f, 0, 0, 6, 1, 1, 0},
        // Nothing new: no step and not dirty, but the picture is still owed
        // (a recomposition of the kept preview develop).
        {"the same edit again", 7, 0.3f, 0.4f, 0, 0, 6, 0, 0, 1},
        {"a crop move with the crop tool on", 9, 0.3f, 0.4f, 0.1f, 1, 7, 1, 0, 0},
        {"it merges with the next crop move", 9, 0.3f, 0.4f, 0.2f, 1, 7, 1, 0, 0},
        {"a crop move without the tool renders", 9, 0.3f, 0.4f, 0.25f, 0, 7, 1, 1, 0},
    };
    edit = *ui_develop_params();
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        // The next frame: the owed quick render keeps its preview develop.
        ui_develop_flush();
        // These two are cleared by hand, since no save and no full render has to have run between
        // rows. The quick and recompose flags are left to the flush above: the sealed row expects
        // both at 0 and sets no edit that could change them.
        dev.dirty = dev.render_owed = 0;
        if (s.kind == SEAL) {
            ui_develop_seal_history();
        } else {
            // Set before the edit because it decides what a crop move owes. With the tool on, the
            // move to 0.2 owes no render; with it off, the move to 0.25 owes a quick one, though
            // both merge into step 7.
            dev.crop_mode = s.crop_tool;
            edit.exposure = s.exposure;
            edit.contrast = s.contrast;
            // A crop_x of 0 stands for a row without a crop, so the crop is emptied first and
            // filled only for a positive value.
            edit.crop = {};
            if (s.crop_x > 0)
                edit.crop = {s.crop_x, 0.1f, 0.5f, 0.5f};
            ui_develop_set_params(app_, &edit, s.kind);
            EXPECT_FLOAT_EQ(ui_develop_params()->exposure, s.exposure);
        }
        EXPECT_EQ(edit_history_depth(ui_develop_history()), s.depth);
        EXPECT_EQ(dev.dirty, s.dirty);
        EXPECT_EQ(dev.quick_owed, s.quick);
        // The full render follows either kind of preview work. The repeated edit has quick 0 and
        // recompose 1, so a render is owed; a crop move with the tool on has 0 and 0, so none is.
        EXPECT_EQ(dev.render_owed, s.quick || s.recompose);
        EXPECT_EQ(dev.recompose_owed, s.recompose);
    }
    dev.crop_mode = 0;
    EXPECT_EQ(ui_develop_flush(), 1);
    // Compares the last nine characters, the length of " | edited", so that the camera facts and
    // the zoom in front of it do not matter here.
    EXPECT_STREQ(ui_develop_status() + strlen(ui_develop_status()) - 9, " | edited") << ui_develop_status();
}

// Each case is applied over the same base, an exposure of 0.5 that carries the automatic mark. The
// kind passed with the change decides whether the mark survives: 3 drops it, while 19, 35 and 36
// keep it.
TEST_F(DevelopEdit, HandMadeChangesDropTheAutomaticMarks)
{
    NEED(coffee);
    open(photo(coffee, "a.png"));
    EDIT_PARAMS *base = new EDIT_PARAMS;
    *base = *ui_develop_params();
    base->exposure = 0.5f;
    base->auto_mode = EDIT_AUTO_EXPOSURE;
    struct {
        const char *what;
        int kind;
        float exposure;
        int auto_mode, want_mode, quick;
    } cases[] = {
        {"a hand-made exposure drops the mark", 3, 0.7f, EDIT_AUTO_EXPOSURE, 0, 1},
        {"the Auto exposure button keeps it", 19, 0.7f, EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE, 1},
        {"Auto adjust keeps it", 35, 0.7f, EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE, 1},
        {"AI Auto keeps it", 36, 0.7f, EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE, 1},
        {"only the marks change: nothing to see", 0, 0.5f, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The base goes in under kind 19 because that kind keeps the mark; under a hand-made kind
        // it would be gone before the case began. The flush then does the work this step owes,
        // leaving the flags to the case itself.
        ui_develop_set_params(app_, base, 19);
        ui_develop_flush();
        ASSERT_EQ(ui_develop_params()->auto_mode, EDIT_AUTO_EXPOSURE);
        edit = *base;
        edit.exposure = c.exposure;
        edit.auto_mode = c.auto_mode;
        ui_develop_set_params(app_, &edit, c.kind);
        EXPECT_EQ(ui_develop_params()->auto_mode, c.want_mode);
        EXPECT_EQ(dev.quick_owed, c.quick);
        // A change of the marks alone owes less than setting the identical edit again, which asks
        // for a recomposition in the merging test above.
        EXPECT_EQ(dev.recompose_owed, 0);
    }

    // A request runs on the decoded picture and says what it did.
    edit = *base;
    edit.auto_mode = 0;
    edit.auto_pending = EDIT_AUTO_EXPOSURE;
    // Emptied so that the text checked below can only come from this request.
    app_state_set_status(app_, "");
    ui_develop_set_params(app_, &edit, 19);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test. The
    // exposure found for the picture is left open.
    EXPECT_EQ(std::string(app_->status).rfind("Auto exposure: exposure ", 0), 0u) << app_->status;
    EXPECT_EQ(ui_develop_params()->auto_pending, 0);
    delete base;
}

// The same edit is set in every case, so the differences in what is owed come from the drag state
// alone: whether an outline is being dragged, whether the button is down, and whether the bitmaps
// that show the move exist.
TEST_F(DevelopEdit, AnOutlineDragShowsItselfUntilTheButtonIsUp)
{
    NEED(coffee);
    open(photo(coffee, "a.png"));
    edit = *ui_develop_params();
    ui_develop_set_params(app_, &edit, 15);
    ui_develop_flush(); // keeps a preview develop
    const int flags = al_get_new_bitmap_flags();
    // The fixture runs without a window, so the small drag bitmaps are made in memory. Allegro
    // keeps these flags for the thread, which is why the old ones are put back after the loop.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    struct {
        const char *what;
        int overlay, held, bitmaps;
        int recompose, quick, ended;
    } cases[] = {
        // Only output-stage plug-ins differ (here: nothing does) while the
        // drag bitmaps show the move: nothing is owed.
        {"held with drag bitmaps", 0, 1, 1, 0, 0, 0},
        {"held before the bitmaps exist", 0, 1, 0, 1, 0, 0},
        {"the button is up: the drag ends", 0, 0, 1, 1, 0, 1},
        {"no drag: leftover bitmaps go", -1, 0, 1, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dev.drag_overlay = c.overlay;
        dev.left_button_held = c.held;
        dev.drag_is_mark = 1;
        // The first case leaves its bitmaps in place. They are destroyed and the pointers cleared
        // here, so that the case without bitmaps really has none and the others get fresh ones.
        for (ALLEGRO_BITMAP **b : {&dev.drag_backdrop, &dev.drag_sprite}) {
            if (*b)
                al_destroy_bitmap(*b);
            *b = nullptr;
        }
        if (c.bitmaps) {
            dev.drag_backdrop = al_create_bitmap(8, 8);
            dev.drag_sprite = al_create_bitmap(4, 4);
        }
        dev.quick_owed = dev.recompose_owed = dev.render_owed = 0;
        ui_develop_set_params(app_, &edit, 15);
        EXPECT_EQ(dev.recompose_owed, c.recompose);
        EXPECT_EQ(dev.quick_owed, c.quick);
        // Ending a drag means no overlay index and both bitmaps gone. In the last case the index
        // was -1 from the start, so there the pointers are what show the clearing.
        if (c.ended) {
            EXPECT_EQ(dev.drag_overlay, -1);
            EXPECT_EQ(dev.drag_backdrop, nullptr);
            EXPECT_EQ(dev.drag_sprite, nullptr);
        } else {
            EXPECT_EQ(dev.drag_overlay, c.overlay);
        }
        // Checked only where a drag was running and the button came up, which is the third case.
        if (c.overlay >= 0 && !c.held) {
            EXPECT_EQ(dev.drag_is_mark, 0);
        }
    }
    al_set_new_bitmap_flags(flags);
    dev.left_button_held = 0;
    ui_develop_close(app_);
    EXPECT_EQ(dev.drag_backdrop, nullptr);
    EXPECT_EQ(dev.drag_overlay, -1);
}

// Three changes of kind 0, which never merge, give a history of four: index 0 is the state as
// opened, and 1 to 3 hold the exposures 0.5, 1.0 and 1.5. The cases walk it in order, each
// starting where the one before stopped.
TEST_F(DevelopEdit, UndoRedoAndGotoTakeTheStateWhole)
{
    NEED(coffee);
    open(photo(coffee, "a.png"));
    edit = *ui_develop_params();
    for (float e : {0.5f, 1.0f, 1.5f}) {
        edit.exposure = e;
        ui_develop_set_params(app_, &edit, 0);
    }
    ASSERT_EQ(edit_history_depth(ui_develop_history()), 4);
    struct {
        const char *what;
        int (*move)(APP_STATE *);
        int index;
        int moved;
        float exposure;
    } cases[] = {
        {"undo", ui_develop_undo, 0, 1, 1.0f},
        {"undo", ui_develop_undo, 0, 1, 0.5f},
        {"redo", ui_develop_redo, 0, 1, 1.0f},
        {"goto the start", nullptr, 0, 1, 0.0f},
        {"undo at the start", ui_develop_undo, 0, 0, 0.0f},
        {"goto past the end", nullptr, 4, 0, 0.0f},
        {"goto below 0", nullptr, -1, 0, 0.0f},
        {"goto the last", nullptr, 3, 1, 1.5f},
        {"redo at the end", ui_develop_redo, 0, 0, 1.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dev.dirty = dev.quick_owed = 0;
        // A case without a function jumps to its index. Valid indexes are 0 to 3, so 4 and -1 are
        // refused and the current state stays.
        int moved = c.move ? c.move(app_) : ui_develop_history_goto(app_, c.index);
        EXPECT_EQ(moved, c.moved);
        // A refused move must not mark the photograph as changed, or it would be saved for
        // nothing.
        EXPECT_EQ(dev.dirty, c.moved);
        EXPECT_FLOAT_EQ(ui_develop_params()->exposure, c.exposure);
        EXPECT_EQ(edit_history_depth(ui_develop_history()), 4) << "moving records no step";
    }
    EXPECT_EQ(ui_develop_undo(nullptr), 0);

    // A change after an undo starts its own step even when its kind is the
    // step's: the state undone to is not overwritten.
    edit = *ui_develop_params();
    // The two changes of kind 5 merge into one step, 2.1 with contrast 0, and the change of kind 6
    // adds a second. The undo that follows lands on the merged step.
    for (auto [exposure, contrast, kind] : {std::tuple{2.0f, 0.0f, 5}, {2.1f, 0.0f, 5}, {2.1f, 0.3f, 6}}) {
        edit.exposure = exposure, edit.contrast = contrast;
        ui_develop_set_params(app_, &edit, kind);
    }
    ASSERT_EQ(ui_develop_undo(app_), 1);
    edit = *ui_develop_params();
    edit.contrast = 0.5f;
    // Carries the same kind as the step just undone to. Had it merged there, the contrast of 0.5
    // would have replaced the 0, and the next undo would pass on to exposure 1.5 instead of
    // finding 2.1 with contrast 0.
    ui_develop_set_params(app_, &edit, 5);
    ASSERT_EQ(ui_develop_undo(app_), 1);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, 2.1f);
    EXPECT_FLOAT_EQ(ui_develop_params()->contrast, 0.0f);
}

// Snapshots are addressed from 0 in the calls but counted from 1 in the status text, so "snapshot
// 1 kept" is the one applied and removed as 0.
TEST_F(DevelopEdit, SnapshotsKeepApplyAndRemove)
{
    NEED(coffee);
    std::string a = photo(coffee, "a.png");
    open(a);
    edit = *ui_develop_params();
    edit.exposure = 0.7f;
    ui_develop_set_params(app_, &edit, 0);
    EXPECT_EQ(ui_develop_snapshot_take(app_, "bright"), 0);
    EXPECT_STREQ(app_->status, "snapshot 1 kept");
    edit.exposure = -0.4f;
    // Moves the edit away from the snapshot, so that applying it has a difference to bring back.
    ui_develop_set_params(app_, &edit, 0);
    int depth = edit_history_depth(ui_develop_history());
    EXPECT_EQ(ui_develop_snapshot_apply(app_, 0), 1);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, 0.7f);
    // Applying is recorded as a step of its own, which keeps the -0.4 edit reachable by undo.
    EXPECT_EQ(edit_history_depth(ui_develop_history()), depth + 1);
    EXPECT_EQ(ui_develop_snapshot_apply(app_, 5), 0);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, 0.7f);
    EXPECT_EQ(ui_develop_snapshot_remove(app_, 0), 1);
    // The only snapshot went with the first removal, so index 0 is now past the end.
    EXPECT_EQ(ui_develop_snapshot_remove(app_, 0), 0);

    // A sidecar the writers refuse keeps no snapshot.
    ui_develop_close(app_);
    // The stream is a temporary and closes at the end of this statement, so the broken text is on
    // disk before the photograph is opened. Opening still succeeds with it; taking the snapshot is
    // what fails.
    std::ofstream(a + ".vrel") << "{\"not\": a sidecar";
    open(a);
    EXPECT_EQ(ui_develop_snapshot_take(app_, "x"), -1);
    EXPECT_STREQ(app_->status, "the snapshot could not be kept: this photograph has as many as it can, or its "
                               "sidecar could not be written");
}

TEST_F(DevelopEdit, TheCr2IsSavedAfterAQuarterSecondAndACopyLeavesTheMainEdit)
{
    NEED(cr2_source);
    std::string a = photo(cr2_source);
    LogCapture log(7);
    open(a);
    EXPECT_TRUE(ui_develop_has_camera_colour());
    float shot[2] = {0, 0};
    EXPECT_EQ(ui_develop_as_shot(shot), 0);
    EXPECT_GT(shot[0], 2500.0f);
    EXPECT_LT(shot[0], 9000.0f);
    EXPECT_EQ(ui_develop_as_shot(nullptr), -1);

    edit = *ui_develop_params();
    edit.exposure = 0.8f;
    ui_develop_set_params(app_, &edit, 3);
    ui_develop_flush();
    now_s += 0.2;
    ui_develop_tick(app_);
    EXPECT_FALSE(fs::exists(a + ".vrel")) << "saved before a quarter second of quiet";
    // Adds up to 0.26 s since the change, just over the quarter second, where 0.2 s was still too
    // early.
    now_s += 0.06;
    EXPECT_EQ(ui_develop_tick(app_), 1);
    EXPECT_EQ(dev.dirty, 0);
    EDIT_PARAMS *saved = new EDIT_PARAMS;
    ASSERT_EQ(sidecar_read(a.c_str(), saved), SIDECAR_OK);
    EXPECT_FLOAT_EQ(saved->exposure, 0.8f);
    EXPECT_TRUE(log.contains("IMG_5952.CR2: sidecar written")) << log.text();

    // Copy 2 gets its own exposure; the main edit stays, the metadata goes with it.
    ASSERT_GE(sidecar_add_copy(a.c_str(), 0, "one"), 1);
    // Copies are numbered from 1 and version 0 is the main edit, so the second copy added is
    // opened as 2 below.
    ASSERT_EQ(sidecar_add_copy(a.c_str(), 0, "two"), 2);
    ASSERT_EQ(ui_develop_open_version(app_, a.c_str(), 2), 0);
    edit = *ui_develop_params();
    edit.exposure = -1.25f;
    ui_develop_set_params(app_, &edit, 3);
    METADATA *meta = new METADATA;
    *meta = *ui_develop_metadata();
    snprintf(meta->title, sizeof meta->title, "%s", "Harbour at dusk");
    // Set while copy 2 is open, yet expected back from the read of the main edit: the title
    // belongs to the photograph, while the exposure of -1.25 stays with the copy and the main edit
    // keeps 0.8.
    ui_develop_set_metadata(app_, meta);
    log.clear();
    EXPECT_EQ(ui_develop_save(app_), 0);
    EXPECT_TRUE(log.contains("IMG_5952.CR2: copy 2 written")) << log.text();
    ASSERT_EQ(sidecar_read_all(a.c_str(), saved, meta), SIDECAR_OK);
    EXPECT_FLOAT_EQ(saved->exposure, 0.8f);
    EXPECT_STREQ(meta->title, "Harbour at dusk");
    ASSERT_EQ(sidecar_read_version(a.c_str(), 2, saved, nullptr, 0), SIDECAR_OK);
    EXPECT_FLOAT_EQ(saved->exposure, -1.25f);
    delete meta;
    delete saved;
}

/* Spoils the sidecar right after the next write, once. */
void spoil_after_write(const char *photo, void *)
{
    // The watcher removes itself first, so a later write would not spoil the file again.
    sidecar_set_watcher(nullptr, nullptr);
    // The text is eleven characters long and is not complete JSON. The test counts those eleven
    // bytes to see that nobody wrote the file afterwards.
    std::ofstream(std::string(photo) + ".vrel") << "{\"spoilt\": ";
}

// Saving a copy takes two steps, writing the copy and then bringing the main edit up to date from
// the file. The watcher breaks the file between the two, so the first step succeeds and the save
// as a whole fails.
TEST_F(DevelopEdit, AFailedSaveStaysDirtyAndSaysSoOnce)
{
    NEED(coffee);
    std::string a = photo(coffee, "a.png");
    ASSERT_EQ(sidecar_add_copy(a.c_str(), 0, "one"), 1);
    open(a, 1);
    edit = *ui_develop_params();
    edit.exposure = 0.5f;
    ui_develop_set_params(app_, &edit, 0);

    // The main edit cannot be read back after the copy was written: it is
    // not rewritten, and the save counts as failed.
    LogCapture log(7);
    sidecar_set_watcher(spoil_after_write, nullptr);
    EXPECT_EQ(ui_develop_save(app_), -1);
    // Also taken off here, in case the save failed before any write and the watcher never ran; it
    // would otherwise fire in a later test.
    sidecar_set_watcher(nullptr, nullptr);
    EXPECT_EQ(dev.dirty, 1);
    EXPECT_TRUE(log.contains("a.png: copy 1 written, but the main edit could not be read back")) << log.text();
    EXPECT_EQ(bytes_of(a + ".vrel").size(), 11u) << "the spoilt file is left as it is";
    // Reads the spoilt file once more to learn the code for the status text expected below. edit
    // serves only as a place to read into and is filled again before its next use.
    int code = sidecar_read(a.c_str(), &edit);
    ASSERT_NE(code, SIDECAR_OK);
    std::string said = std::string("edits not saved: ") + sidecar_strerror(code) + " | a.png";
    EXPECT_EQ(std::string(app_->status), said);

    // The tick does not try again until something changes: no write, no
    // log line and no redraw on every tick.
    now_s += 1;
    ui_develop_tick(app_); // the full render owed by the change
    size_t lines = log.lines().size();
    now_s += 1;
    // The edit is still dirty and more than a quarter second old, so without the memory of the
    // failure this tick would save again. It returns 0 and adds no log line.
    EXPECT_EQ(ui_develop_tick(app_), 0);
    EXPECT_EQ(log.lines().size(), lines) << log.text();

    // Failing again the same way is not said again; the file stays.
    app_state_set_status(app_, "");
    edit = *ui_develop_params();
    edit.exposure = 0.6f;
    ui_develop_set_params(app_, &edit, 0);
    now_s += 1;
    ui_develop_tick(app_);
    // The failure is remembered by the time of the change, not of the attempt. The second change
    // is made at 102 and the tick runs at 103, so 102 is expected; whole seconds compare exactly.
    EXPECT_EQ(dev.save_failed_at, now_s - 1) << "a change is saved again";
    EXPECT_STREQ(app_->status, "");
    EXPECT_EQ(dev.dirty, 1);
    EXPECT_EQ(bytes_of(a + ".vrel").size(), 11u);
}

// The photograph is put into the catalogue before it is opened, so the save finds an entry to
// update. The same metadata is then read back by two routes, the catalogue entry and the XMP file.
TEST_F(DevelopEdit, TheSaveReachesTheCatalogAndTheXmpMirror)
{
    NEED(coffee);
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    VREL_SKIP_WITHOUT_TOOL("xmllint");
    std::string a = photo(coffee, "a.png");
    int code = 0;
    app_->catalog = catalog_open((dir_ / "catalog.db").c_str(), &code);
    ASSERT_NE(app_->catalog, nullptr) << code;
    CATALOG_ENTRY *entry = new CATALOG_ENTRY();
    ASSERT_EQ(catalog_folder_id(app_->catalog, (dir_ / "photos").c_str(), &entry->folder_id), 0);
    snprintf(entry->name, sizeof entry->name, "%s", "a.png");
    ASSERT_EQ(catalog_put(app_->catalog, entry), 0);
    int64_t id = 0;
    ASSERT_EQ(catalog_file_id(app_->catalog, a.c_str(), &id), 0);

    app_->settings.write_xmp = 1;
    open(a);
    METADATA *meta = new METADATA;
    *meta = *ui_develop_metadata();
    snprintf(meta->title, sizeof meta->title, "%s", "Morning cup");
    metadata_set_keyword_list(meta, "coffee, latte art");
    meta->captured = 1700000000;
    ui_develop_set_metadata(app_, meta);
    delete meta;
    ASSERT_EQ(ui_develop_save(app_), 0);

    ASSERT_EQ(catalog_get(app_->catalog, id, entry), 0);
    EXPECT_STREQ(entry->title, "Morning cup");
    EXPECT_EQ(entry->captured, 1700000000);
    delete entry;
    ui_develop_close(app_);
    catalog_close(&app_->catalog);

    ASSERT_TRUE(fs::exists(a + ".xmp"));
    int status = -1;
    // With -s3 exiftool prints bare values, one tag to a line in the order asked for, and joins
    // the keywords with a comma and a space. That gives exactly the two lines expected.
    std::string out = shell_output("exiftool -s3 -Title -Subject '" + a + ".xmp'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Morning cup\ncoffee, latte art\n");
    // xmllint prints nothing for a well-formed file under --noout, so its exit status is the
    // result that counts.
    shell_output("xmllint --noout '" + a + ".xmp'", &status);
    EXPECT_EQ(status, 0);
}

// The split and clipping checks need no photograph and stand before the NEED line for that reason.
// Modes other than 0, 1 and 2 are taken as off.
TEST_F(DevelopEdit, ComparisonClippingAndFlashSayWhatTheyDo)
{
    struct {
        int mode, want;
        const char *text;
    } splits[] = {{0, 0, "before and after off"},
                  {1, 1, "before and after: drag the line"},
                  {2, 2, "before and after, side by side"},
                  {7, 0, "before and after off"},
                  {-1, 0, "before and after off"}};
    for (const auto &s : splits) {
        // Put at the edge and marked as being dragged before each call, so that the return to the
        // middle and the end of the drag can be seen for every mode.
        dev.split_pos = 1.0f;
        dev.split_drag = 1;
        ui_develop_set_split(app_, s.mode);
        EXPECT_EQ(ui_develop_split(), s.want) << s.mode;
        EXPECT_STREQ(app_->status, s.text);
        EXPECT_FLOAT_EQ(dev.split_pos, 0.5f);
        EXPECT_EQ(dev.split_drag, 0);
    }
    ui_develop_set_clip_warning(app_, 1);
    EXPECT_EQ(ui_develop_clip_warning(), 1);
    EXPECT_STREQ(app_->status, "clipping shown: red is white with nothing above it, blue is black");
    ui_develop_set_clip_warning(app_, 0);
    EXPECT_STREQ(app_->status, "clipping hidden");

    // The flash keeps 95 characters and goes on the first tick after 1.2 s.
    NEED(coffee);
    open(photo(coffee, "a.png"));
    ui_develop_flash(app_, std::string(120, 'x').c_str());
    EXPECT_EQ(std::string(ui_develop_flash_text()), std::string(95, 'x'));
    now_s += 1.19;
    ui_develop_tick(app_);
    EXPECT_NE(ui_develop_flash_text()[0], '\0');
    // Together 1.21 s after the flash began, past the 1.2 s that 1.19 s had not reached. The tick
    // returns 1 because the text went away.
    now_s += 0.02;
    EXPECT_EQ(ui_develop_tick(app_), 1);
    EXPECT_STREQ(ui_develop_flash_text(), "");
    ui_develop_flash(app_, nullptr);
    EXPECT_STREQ(ui_develop_flash_text(), "");

    // The before view renders the neutral edit and says so; closing ends it.
    ui_develop_show_before(app_, 1);
    EXPECT_EQ(ui_develop_showing_before(), 1);
    EXPECT_NE(strstr(ui_develop_status(), " | before"), nullptr) << ui_develop_status();
    ui_develop_close(app_);
    EXPECT_EQ(ui_develop_showing_before(), 0);
    ui_develop_show_before(app_, 1);
    EXPECT_EQ(ui_develop_showing_before(), 0) << "nothing decoded";
}

// The held state carries over from one event to the next. Button 2 changes it neither way, and
// leaving the window counts as a release, since the button may come up where the window gets no
// event.
TEST(DevelopTrackButton, FollowsTheLeftButton)
{
    struct {
        int type, button, held_after;
    } events[] = {
        {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 1}, {ALLEGRO_EVENT_MOUSE_BUTTON_UP, 2, 1},
        {ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0},   {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, 0},
        {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 1}, {ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, 0, 0},
    };
    for (const auto &e : events) {
        ALLEGRO_EVENT event = {};
        // ALLEGRO_EVENT is a union whose members all begin with the type, so setting the mouse
        // button afterwards leaves the type intact.
        event.type = (ALLEGRO_EVENT_TYPE)e.type;
        event.mouse.button = (unsigned)e.button;
        ui_develop_track_button(&event);
        EXPECT_EQ(dev.left_button_held, e.held_after) << e.type << " " << e.button;
    }
    // Nothing is compared here; the call only has to survive a missing event.
    ui_develop_track_button(nullptr);
}

// Fills dev by hand, without opening a photograph. Each case changes only what is new to it, so
// earlier settings stay: the zoom of 0.25 from the fifth case still shows as 25% in the last.
TEST(DevelopStatus, BuildsTheLineFromThePicture)
{
    RAW_IMAGE *raw = new RAW_IMAGE();
    raw->width = 3474;
    raw->height = 2314;
    char exposure[64];
    // The exposure text is made by the browser's own function after the values are set, so the
    // status line is held to that wording without spelling it out here.
    auto camera = [&](const char *make, const char *model, float iso) {
        snprintf(raw->make, sizeof raw->make, "%s", make);
        snprintf(raw->model, sizeof raw->model, "%s", model);
        raw->iso = iso;
        raw->aperture = 8;
        raw->shutter = 1.0f / 200;
        ui_browser_exposure_text(exposure, sizeof exposure, raw->iso, raw->aperture, raw->shutter);
    };
    // Starts from the defaults, which also drops the exposure set by an earlier case. The line
    // still says "edited" because enabled effects count as an edit too.
    auto absent = [](int n) {
        edit_params_defaults(&dev.params);
        dev.params.nb_plugins = n;
        for (int i = 0; i < n; i++) {
            snprintf(dev.params.plugins[i].id, sizeof dev.params.plugins[i].id, "vrel.absent%d%s", i,
                     std::string(20, 'q').c_str());
            dev.params.plugins[i].enabled = 1;
        }
    };
    // The id is written with twenty q's, 32 characters in all, but appears in the line with
    // nineteen.
    const std::string absent0 = "vrel.absent0" + std::string(19, 'q') + " is not installed here";
    edit_params_defaults(&dev.params);
    dev.before = 0;
    dev.open = 1;
    snprintf(dev.path, sizeof dev.path, "%s", "/photos/IMG_5952.CR2");
    struct Case {
        const char *what;
        std::function<void()> set;
        std::function<std::string()> want;
    } cases[] = {
        {"opening", [&] { dev.raw = nullptr; }, [] { return std::string("IMG_5952.CR2: opening..."); }},
        {"camera facts",
         [&] {
             // This model already begins with the make, so the make is not put in front again; the
             // next case, "EOS 30D", does get it.
             camera("Canon", "Canon EOS 350D DIGITAL", 400);
             // The percentage is the zoom times the scale of the picture shown: 0.5 times 2 is
             // 100%. With a scale of 0 the zoom stands alone, so 0.25 gives 25% further down.
             dev.zoom = 0.5f, dev.shown_scale = 2;
         },
         [&] { return "IMG_5952.CR2 | Canon EOS 350D DIGITAL | 3474x2314 | " + std::string(exposure) + " | 100%"; }},
        {"a model without the make",
         [&] { camera("Canon", "EOS 30D", 400); },
         [&] { return "IMG_5952.CR2 | Canon EOS 30D | 3474x2314 | " + std::string(exposure) + " | 100%"; }},
        {"an ISO alone is a camera fact",
         [&] { camera("", "", 100); },
         [&] { return "IMG_5952.CR2 |  | 3474x2314 | " + std::string(exposure) + " | 100%"; }},
        {"no camera facts, no scale",
         [&] {
             // With the ISO at 0 as well, the camera and exposure parts disappear together,
             // although aperture and shutter are still set.
             camera("", "", 0);
             dev.zoom = 0.25f, dev.shown_scale = 0;
         },
         [] { return std::string("IMG_5952.CR2 | 3474x2314 | 25%"); }},
        {"edited, black level measured",
         [&] {
             dev.params.exposure = 1;
             raw->black_measured = 1;
         },
         [] { return std::string("IMG_5952.CR2 | 3474x2314 | 25% | edited | black level measured"); }},
        {"before wins over edited",
         [&] { dev.before = 1; },
         [] { return std::string("IMG_5952.CR2 | 3474x2314 | 25% | before | black level measured"); }},
        {"one effect cannot run",
         [&] {
             dev.before = 0, raw->black_measured = 0;
             absent(1);
         },
         [&] { return absent0 + " | IMG_5952.CR2 | 3474x2314 | 25% | edited"; }},
        {"two", [&] { absent(2); },
         [&] { return absent0 + ", and 1 more effect | IMG_5952.CR2 | 3474x2314 | 25% | edited"; }},
        {"three", [&] { absent(3); },
         [&] { return absent0 + ", and 2 more effects | IMG_5952.CR2 | 3474x2314 | 25% | edited"; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what != std::string("opening"))
            dev.raw = raw;
        // Runs before want(), which reads the exposure text this may just have rewritten.
        c.set();
        develop_refresh_status();
        EXPECT_EQ(std::string(ui_develop_status()), c.want());
    }
    EXPECT_FLOAT_EQ(dev.status_zoom, 0.25f);

    // Everything at its longest: cut at 255 characters, ending in "...".
    absent(12);
    raw->black_measured = 1;
    camera(std::string(30, 'M').c_str(), std::string(60, 'N').c_str(), 12800);
    snprintf(dev.path, sizeof dev.path, "/photos/%s.CR2", std::string(80, 'p').c_str());
    dev.zoom = 16, dev.shown_scale = 1;
    develop_refresh_status();
    std::string line = ui_develop_status();
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(252), "...");
    // Thirty M, a space and thirty N make the 61 characters kept of the camera name; the other
    // thirty N are lost.
    const std::string camera_cut = std::string(30, 'M') + " " + std::string(30, 'N') + " | ";
    EXPECT_NE(line.find(camera_cut), std::string::npos) << "camera cut at 61: " << line;

    // dev must let go of the picture before it is deleted below, and the refresh in between must
    // not find a view that is still open.
    dev.raw = nullptr;
    dev.open = 0;
    dev.path[0] = '\0';
    edit_params_defaults(&dev.params);
    develop_refresh_status();
    EXPECT_STREQ(ui_develop_status(), "");
    delete raw;
}

/* A copy of `from` padded with zeros to `size` bytes. */
void padded(const fs::path &from, const fs::path &to, size_t size)
{
    std::vector<char> bytes = bytes_of(from);
    // An ICC profile states its own length in its header, so zeros after the end change the file's
    // size but not the profile.
    bytes.resize(size, 0);
    std::ofstream(to, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

// Goes through the monitor profile first, then the soft proof, then a change of monitor while
// proofing. A refused profile is not an error for the view: it falls back to sRGB and the status
// gives the reason.
TEST_F(DevelopEdit, MonitorProfilesAndTheSoftProof)
{
    NEED(colord / "sRGB.icc");
    NEED(colord / "AdobeRGB1998.icc");
    NEED(cmyk);
    NEED(coffee);
    // The largest file accepted, 16777216 bytes; one byte more is refused, which the exact and
    // over files show.
    const size_t mib16 = 16u << 20;
    padded(colord / "sRGB.icc", dir_ / "exact.icc", mib16);
    padded(colord / "sRGB.icc", dir_ / "over.icc", mib16 + 1);
    std::ofstream(dir_ / "empty.icc").close();
    fs::copy_file(coffee, dir_ / "picture.icc");
    auto refused = [](const fs::path &p) {
        return "view taken as sRGB: " + p.string() + " is not an ICC profile this can read";
    };
    struct {
        int mode;
        fs::path file;
        int in_force;
        std::string status;
    } cases[] = {
        {0, colord / "sRGB.icc", 0, ""},
        {2, colord / "AdobeRGB1998.icc", 1, "view shown through Compatible with Adobe RGB (1998)"},
        {2, dir_ / "empty.icc", 0, refused(dir_ / "empty.icc")},
        {2, dir_ / "exact.icc", 1, "view shown through sRGB"},
        {2, dir_ / "over.icc", 0, refused(dir_ / "over.icc")},
        {2, dir_ / "picture.icc", 0, refused(dir_ / "picture.icc")},
        {2, dir_ / "missing.icc", 0, "view taken as sRGB: " + (dir_ / "missing.icc").string() + " was not found"},
        {2, "", 0, "view taken as sRGB: no monitor profile"},
    };
    EXPECT_EQ(ui_develop_set_display_profile(nullptr), -1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.string());
        app_->settings.display_profile_mode = c.mode;
        snprintf(app_->settings.display_profile, sizeof app_->settings.display_profile, "%s", c.file.c_str());
        app_state_set_status(app_, "");
        EXPECT_EQ(ui_develop_set_display_profile(app_), c.in_force);
        EXPECT_EQ(dev.display != nullptr, c.in_force == 1);
        EXPECT_EQ(std::string(app_->status), c.status);
        // The profile's bytes are kept only along with a transform. The empty and the oversized
        // file each follow a good one, so these cases also show that the earlier bytes are
        // dropped.
        EXPECT_EQ(dev.display_icc != nullptr, c.mode != 0 && c.in_force == 1);
    }

    app_->settings.display_profile_mode = 2;
    snprintf(app_->settings.display_profile, sizeof app_->settings.display_profile, "%s",
             (colord / "sRGB.icc").c_str());
    ASSERT_EQ(ui_develop_set_display_profile(app_), 1);
    // exiftool lists every language's description; the English one is named.
    if (vrel_tool_installed("exiftool")) {
        // The -a option keeps repeated tags, so each language's description comes out on a line of
        // its own: the English one first, the German one further down.
        std::string names =
            shell_output("exiftool -a -s3 -ProfileDescription '" + (colord / "AdobeRGB1998.icc").string() + "'");
        EXPECT_NE(names.find("\nKompatibel mit Adobe RGB (1998)\n"), std::string::npos) << names;
        EXPECT_EQ(names.rfind("Compatible with Adobe RGB (1998)\n", 0), 0u) << names;
    }
    snprintf(app_->settings.proof_profile, sizeof app_->settings.proof_profile, "%s", cmyk.c_str());
    app_->settings.proof_gamut = 1;
    EXPECT_EQ(ui_develop_set_proof(app_, 1), 1);
    EXPECT_EQ(ui_develop_proofing(), 1);
    EXPECT_STREQ(app_->status, "soft proof: Artifex CMYK SWOP Profile, what it cannot print in magenta");

    // A new monitor profile while a render is out: the old transforms are
    // parked, and the proof is opened again towards the new monitor.
    open(photo(coffee, "a.png"));
    // Stands in for a render still at work, which could be reading the current transforms; they
    // may not be freed until the count is back at 0.
    dev.renders_out = 1;
    // Kept only to compare addresses. The old proof is parked and not freed, so the new one cannot
    // turn up at the same address by chance.
    PROOF *old_proof = dev.proof;
    app_->settings.proof_gamut = 0; // the mark of what cannot print takes long to build
    app_->settings.display_profile_mode = 2;
    snprintf(app_->settings.display_profile, sizeof app_->settings.display_profile, "%s",
             (colord / "AdobeRGB1998.icc").c_str());
    EXPECT_EQ(ui_develop_set_display_profile(app_), 1);
    EXPECT_EQ(ui_develop_proofing(), 1);
    EXPECT_NE(dev.proof, old_proof);
    EXPECT_EQ(develop_retired_count(2), 2) << "the old monitor and proof transforms";
    EXPECT_STREQ(app_->status, "soft proof: Artifex CMYK SWOP Profile");
    dev.renders_out = 0;
    ui_develop_release_retired();
    EXPECT_EQ(develop_retired_count(2), 0);

    EXPECT_EQ(ui_develop_set_proof(app_, 0), 0);
    EXPECT_EQ(ui_develop_proofing(), 0);
    EXPECT_STREQ(app_->status, "soft proof off");
    snprintf(app_->settings.proof_profile, sizeof app_->settings.proof_profile, "%s",
             (dir_ / "picture.icc").c_str());
    EXPECT_EQ(ui_develop_set_proof(app_, 1), 0);
    EXPECT_EQ(std::string(app_->status).rfind("no soft proof: ", 0), 0u) << app_->status;
    snprintf(app_->settings.proof_profile, sizeof app_->settings.proof_profile, "%s",
             (dir_ / "missing.icc").c_str());
    EXPECT_EQ(ui_develop_set_proof(app_, 1), 0);
    // The proof's message gives the bare file name, where the monitor profile's message gave the
    // whole path.
    EXPECT_STREQ(app_->status, "no soft proof: missing.icc was not found");
    EXPECT_EQ(ui_develop_set_proof(nullptr, 1), 0);
}

/* An X server of the test's own, so the root window's property is ours. */
struct OwnXvfb {
    // Both -1 until start() has something to clean up; the destructor goes by these values, so a
    // server that never started is left alone.
    pid_t pid = -1;
    int reader = -1;
    std::string display;

    // Starts Xvfb with -displayfd, which lets the server choose a free display number and write it
    // to the pipe, so it cannot collide with a server already running. After a false return the
    // destructor still cleans up whatever was started.
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::string fd = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, (char *const *)argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's writing end has to go, or the read loop would wait for ever if the server
        // died before sending its line.
        close(fds[1]);
        if (rc != 0) {
            // After a failed spawn the value of pid is not defined, so it is reset to keep the
            // destructor from signalling some other process.
            pid = -1;
            close(fds[0]);
            return false;
        }
        // The number comes in more than one write, and the server dies when
        // the pipe is closed before its last: read to the line's end, keep it.
        reader = fds[0];
        std::string number;
        char c;
        while (read(reader, &c, 1) == 1 && c != '\n')
            number += c;
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }

    ~OwnXvfb()
    {
        // The check matters because kill with -1 would signal every process it is allowed to. The
        // server is ended and waited for before the pipe is closed, which leaves no zombie behind.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader >= 0)
            close(reader);
    }
};

TEST_F(DevelopEdit, TheScreensOwnProfileComesFromTheRootWindow)
{
    NEED(colord / "AdobeRGB1998.icc");
    VREL_SKIP_WITHOUT_TOOL("Xvfb");
    OwnXvfb server;
    ASSERT_TRUE(server.start());
    // The call under test takes no display name, so the environment is what leads it to this
    // server and not to the desktop of whoever runs the test.
    setenv("DISPLAY", server.display.c_str(), 1);
    app_->settings.display_profile_mode = 1;
    // A server just started has no profile property on its root window, which makes this the case
    // of a screen without one.
    EXPECT_EQ(ui_develop_set_display_profile(app_), 0);
    EXPECT_STREQ(app_->status, "view taken as sRGB: the system has no profile for this screen");

    Display *x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    std::vector<char> icc = bytes_of(colord / "AdobeRGB1998.icc");
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_ICC_PROFILE", False), XA_CARDINAL, 8,
                    PropModeReplace, (const unsigned char *)icc.data(), (int)icc.size());
    // Waits until the server has handled the request. Without it the property could still sit in
    // this connection's buffer when the view looks for it.
    XSync(x, False);
    EXPECT_EQ(ui_develop_set_display_profile(app_), 1);
    EXPECT_STREQ(app_->status, "view shown through Compatible with Adobe RGB (1998)");
    // The sizes agree only if the property was read to its end.
    EXPECT_EQ(dev.display_icc_size, icc.size());
    XCloseDisplay(x);
}

} // namespace
