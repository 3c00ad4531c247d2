// Copying and syncing from the photograph open in the develop view: auto
// sync on the view's tick, and which edit the Copy settings window takes
// when the grid's photograph shares the open one's name. The browser's
// side is wrapped at link time; the view is real, on coffee.png.
#include <string.h>

#include <string>

#include "develop_env.h"
#include "edit/edit_params.h"
#include "sidecar/sidecar.h"
#include "ui/ui_paste.h"

namespace {

// What the wrapped browser functions answer while on is set, and what they record. others and
// synced are answers chosen by the test, with others at 0 when there is nothing to sync to; syncs
// and exposure are written by the fake sync and read back by the test.
struct GridFake {
    bool on = false;
    std::string path;
    uint64_t others = 0;
    int syncs = 0;
    int synced = 0; /* what a sync answers */
    float exposure = 0;
};
GridFake grid;

// The view's time in seconds. It moves only when a test adds to it, so waiting periods pass
// without sleeping and the result doesn't depend on the machine's speed.
double sync_now_s = 100;
double sync_clock(void)
{
    return sync_now_s;
}

} // namespace

extern "C" {
// With the linker's wrap option a call to ui_browser_sync lands in __wrap_ui_browser_sync, and
// __real_ui_browser_sync reaches the browser's own function. The names must match exactly, hence
// extern "C"; a function wrapped here also has to be named to the linker.
const char *__real_ui_browser_selected_path(void);
int __real_ui_browser_selected_version(void);
int __real_ui_browser_cursor_edit(EDIT_PARAMS *edit);
uint64_t __real_ui_browser_selected_other(APP_STATE *state, const char *path, int version);
int __real_ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                           const EDIT_COPY_MASK *mask);

// The pointer leads into grid.path and is good only until that string is assigned again or the
// fake is reset.
const char *__wrap_ui_browser_selected_path(void)
{
    return grid.on ? grid.path.c_str() : __real_ui_browser_selected_path();
}
int __wrap_ui_browser_selected_version(void)
{
    return grid.on ? 0 : __real_ui_browser_selected_version();
}
// Answers with the edit stored beside the grid's photograph, read from disk on each call, so a
// change still unsaved in the develop view doesn't show up here. Any result other than SIDECAR_OK
// becomes 0, no edit.
int __wrap_ui_browser_cursor_edit(EDIT_PARAMS *edit)
{
    if (!grid.on)
        return __real_ui_browser_cursor_edit(edit);
    return sidecar_read(grid.path.c_str(), edit) == SIDECAR_OK;
}
uint64_t __wrap_ui_browser_selected_other(APP_STATE *state, const char *path, int version)
{
    return grid.on ? grid.others : __real_ui_browser_selected_other(state, path, version);
}
// Writes to no photograph: it counts the call, notes the source's exposure to show which edit was
// sent, and returns the prepared number of frames.
int __wrap_ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                           const EDIT_COPY_MASK *mask)
{
    if (!grid.on)
        return __real_ui_browser_sync(state, source, path, version, mask);
    grid.syncs++;
    grid.exposure = source->exposure;
    return grid.synced;
}
}

namespace {

// Runs the real view against the fake grid and the fake clock. Both are globals that outlast a
// test, so configure() resets them each time.
class AutoSync : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-autosync"; }
    bool with_gui() const override { return false; }
    void configure() override
    {
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
        app_->clock = sync_clock;
        sync_now_s = 100;
        // The reset also clears on, so the fake is switched on after it.
        grid = GridFake();
        grid.on = true;
    }
    // From here the real browser functions answer again, for other tests in the same program. It
    // waits for the close so that calls made while closing still meet the fake.
    void after_close() override { grid.on = false; }
    void open(const std::string &path)
    {
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        // Drops what the open left to draw, so that the tests' ticks start with no render owed.
        dev.quick_owed = dev.render_owed = dev.recompose_owed = 0;
    }
    // A change, then the quiet quarter second the view waits for.
    void change_and_settle(float exposure)
    {
        EDIT_PARAMS e = *ui_develop_params();
        e.exposure = exposure;
        ui_develop_set_params(app_, &e, 5);
        ui_develop_flush();
        // 0.3 s is just past the quarter second, so the single tick below already finds the change
        // settled.
        sync_now_s += 0.3;
        ui_develop_tick(app_);
    }
};

// The first two rows meet each condition and differ in the number of frames; the other three each
// break one: no other frame, no stored copy selection, auto sync off.
TEST_F(AutoSync, ASettledChangeGoesToTheOthersOnlyWhenEverythingHolds)
{
    NEED(coffee);
    struct Case {
        const char *what;
        // on, stored, others and synced are set up before the change; syncs and status are what
        // must come out.
        int on, stored;
        uint64_t others;
        int synced;
        int syncs;
        const char *status;
    } cases[] = {
        {"one other frame", 1, 1, 1, 1, 1, "auto sync: 1 other frame updated"},
        {"two other frames", 1, 1, 2, 2, 1, "auto sync: 2 other frames updated"},
        {"the open photograph is not among the chosen", 1, 1, 0, 0, 0, ""},
        {"no copy selection stored", 1, 0, 1, 1, 0, ""},
        {"auto sync off", 0, 1, 1, 1, 0, ""},
    };
    const std::string a = photo(coffee, "a.png");
    open(a);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app_->auto_sync = c.on;
        app_->settings.copy_mask_set = c.stored;
        edit_copy_mask_from_groups(&app_->settings.copy_mask, EDIT_GROUP_TONE);
        grid.others = c.others;
        grid.synced = c.synced;
        grid.syncs = 0;
        // Cleared for each row, so an empty status afterwards proves that this row wrote none.
        app_->status[0] = '\0';
        // c refers into the array, so the subtraction gives the row's index and the exposures run
        // 0.25, 0.5 up to 1.25. Two rows with the same value would leave the second without a
        // change to sync.
        change_and_settle(0.25f * (float)(&c - cases + 1));
        EXPECT_EQ(grid.syncs, c.syncs);
        EXPECT_STREQ(app_->status, c.status);
        // Holds for the rows without a sync too: the edit is saved either way.
        EXPECT_EQ(dev.dirty, 0) << "the save follows the sync";
        if (c.syncs) {
            // Compared only after a sync, because otherwise the fake still holds the exposure of
            // an earlier row.
            EXPECT_FLOAT_EQ(grid.exposure, ui_develop_params()->exposure);
        }
    }
    // Nothing changed: nothing to sync on the next ticks.
    grid.syncs = 0;
    // The last row left auto sync off but others at 1, so with these two set the sole thing
    // missing is a change.
    app_->auto_sync = 1;
    app_->settings.copy_mask_set = 1;
    sync_now_s += 1;
    ui_develop_tick(app_);
    EXPECT_EQ(grid.syncs, 0);
}

// Same fakes, but with a GUI context, which the Copy settings window is built in.
class CopyFromTheGrid : public AutoSync {
protected:
    bool with_gui() const override { return true; }
};

// Two folders each with a photograph of the same name, one of them open in
// the develop view: a copy from the grid carries the grid's own edit.
TEST_F(CopyFromTheGrid, ASameNamedPhotographElsewhereIsNotTheOpenOne)
{
    NEED(coffee);
    fs::create_directories(dir_ / "photos/one");
    fs::create_directories(dir_ / "photos/two");
    const std::string open_one = (dir_ / "photos/one/IMG.png").string(), grid_one = (dir_ / "photos/two/IMG.png").string();
    fs::copy_file(coffee, open_one);
    fs::copy_file(coffee, grid_one);
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.temperature = 3000;
    // The grid's photograph gets its edit on disk, with the temperature changed. The open one will
    // have only a contrast change, so the items ticked tell which edit was taken.
    ASSERT_EQ(sidecar_write(grid_one.c_str(), &e), SIDECAR_OK);
    open(open_one);
    e = *ui_develop_params();
    e.contrast = 0.5f;
    // Neither flushed nor ticked, so the contrast exists just in the view. A window that read the
    // open photograph's sidecar would miss it.
    ui_develop_set_params(app_, &e, 0);
    ASSERT_EQ(ui_paste_build(app_), 0);
    const int contrast = edit_item_find("Tone:Contrast"), temperature = edit_item_find("White balance:Temperature");
    // A negative index means that no item has that name; going on with it would make the mask
    // checks below meaningless.
    ASSERT_GE(contrast, 0);
    ASSERT_GE(temperature, 0);
    struct Case {
        const char *what;
        std::string grid_path;
        int takes_contrast, takes_temperature;
    } cases[] = {
        {"another folder's photograph of that name", grid_one, 0, 1},
        {"the open photograph itself, unsaved change and all", open_one, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both paths end in IMG.png, so comparing file names alone would take the open
        // photograph's edit in the first row as well.
        grid.path = c.grid_path;
        app_->view = 0;
        ui_paste_open(app_);
        ASSERT_TRUE(ui_paste_is_open(app_));
        EXPECT_EQ(edit_copy_mask_has(ui_paste_mask(), contrast), c.takes_contrast);
        EXPECT_EQ(edit_copy_mask_has(ui_paste_mask(), temperature), c.takes_temperature);
        ui_paste_close(app_);
    }
}

} // namespace
