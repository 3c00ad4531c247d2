// The self-tests' probes: fingerprints over captured bytes, whether a
// photograph is bright enough to judge, the pointer shape, cut-off texts,
// and which parts of an edit a paste carried.
#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "dng_builder.h"
#include "edit/edit_params.h"
#include "selftest_pixels_env.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// A capture over bytes of the test's own, rows `pitch` bytes apart.
struct HandCapture {
    // The region points into these bytes and the capture points at the region, so a copied
    // HandCapture would still refer to the original's members. Build each one in place.
    std::vector<unsigned char> bytes;
    ALLEGRO_LOCKED_REGION region{};
    SELFTEST_CAPTURE capture{};

    // The pitch is in bytes and must be at least width * 4; whatever exceeds that is padding after
    // each row. Every byte starts at 0.
    HandCapture(int width, int height, int pitch) : bytes((size_t)pitch * height, 0)
    {
        region.data = bytes.data();
        // This format fixes the bytes in memory as red, green, blue, alpha on any machine, so byte
        // 3 of a pixel is its alpha.
        region.format = ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE;
        region.pitch = pitch;
        region.pixel_size = 4;
        capture.lock = &region;
        capture.width = width;
        capture.height = height;
    }
    // With a pitch of 16, pixel (2, 1) starts at byte 1 * 16 + 2 * 4 = 24. The coordinates are not
    // checked.
    unsigned char *pixel(int x, int y) { return bytes.data() + (size_t)y * region.pitch + (size_t)x * 4; }
    // The far corner is exclusive: 0, 0, 1, 1 covers one pixel, and x0 equal to x1 covers none.
    uint64_t hash(int x0, int y0, int x1, int y1) { return selftest_hash_rows(&capture, x0, y0, x1, y1); }
};

TEST(SelftestFingerprint, FoldsEveryCoveredByteInOrder)
{
    HandCapture one(1, 1, 4);
    memcpy(one.pixel(0, 0), "\x01\x02\x03\x04", 4);
    // Step by step from 0: 1, then 33, then 1026, then 31810. Swapping any two of these bytes
    // would give another sum, which is how the order is checked.
    EXPECT_EQ(one.hash(0, 0, 1, 1), 31810u); // ((1*31 + 2)*31 + 3)*31 + 4

    // Three by two with four bytes of padding after each row.
    HandCapture a(3, 2, 16), b(3, 2, 16);
    // The largest value is 31 * 7 + 1 = 218, so nothing wraps and all 32 bytes differ, padding
    // included.
    for (size_t i = 0; i < a.bytes.size(); i++)
        a.bytes[i] = b.bytes[i] = (unsigned char)(i * 7 + 1);
    uint64_t whole = a.hash(0, 0, 3, 2);
    EXPECT_EQ(b.hash(0, 0, 3, 2), whole);              // identical frames
    EXPECT_EQ(a.hash(-5, -5, 99, 99), whole);          // clipped to the capture
    // Three pixels take bytes 0 to 11 of a row, so byte 12 is the first of the padding.
    b.bytes[12] ^= 0xff;                                // padding is not a pixel
    EXPECT_EQ(b.hash(0, 0, 3, 2), whole);
    // The padding byte stays flipped, but the hash still matched with it, so the difference now
    // comes from this byte alone. It is the last one covered, at offset 16 + 8 + 3 = 27.
    b.pixel(2, 1)[3] ^= 1;                              // one alpha byte
    EXPECT_NE(b.hash(0, 0, 3, 2), whole);

    // The hash of a sub-rectangle starts afresh, so pixel (1, 1) of the larger capture must give
    // the same value as a capture holding only that pixel.
    memcpy(one.pixel(0, 0), a.pixel(1, 1), 4);          // a sub-rectangle covers only its pixels
    EXPECT_EQ(a.hash(1, 1, 2, 2), one.hash(0, 0, 1, 1));
    EXPECT_EQ(a.hash(2, 0, 2, 2), 0u);                  // nothing covered
    one.capture.lock = nullptr;
    EXPECT_EQ(one.hash(0, 0, 1, 1), 0u);
}

class SelftestLit : public UiEnv {
protected:
    void SetUp() override
    {
        // This override hides the base set-up, so it has to be called here. A failed assertion in
        // SetUp keeps the test body from running.
        UiEnv::SetUp();
        ASSERT_TRUE(al_init_image_addon());
    }
    std::string flat_png(const char *name, int level)
    {
        // The new-bitmap flags outlast this call, so they are put back as soon as the bitmap
        // exists; bitmaps created later are not forced into memory.
        int flags = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bitmap = al_create_bitmap(32, 24);
        al_set_new_bitmap_flags(flags);
        al_set_target_bitmap(bitmap);
        al_clear_to_color(al_map_rgb(level, level, level));
        std::string path = root + "/" + name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), bitmap));
        // The bitmap is still the drawing target here, so it is released before it is destroyed.
        // The caller is left with no target bitmap.
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(bitmap);
        return path;
    }
    // Only the orientation differs between the files made here. In the TIFF numbering 1 is upright
    // and 6 is turned a quarter, so the two DNGs hold the same picture otherwise.
    std::string dng(const char *name, int orientation)
    {
        DngSpec spec;
        spec.orientation = orientation;
        std::string path = root + "/" + name;
        EXPECT_TRUE(write_bytes(path, dng_build(spec)));
        return path;
    }
};

TEST_F(SelftestLit, JudgesTheDevelopedMeanAndNeverATurnedFrame)
{
    const fs::path coffee = fs::path(VREL_TEST_FETCH_DIR) /
                            "python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
    if (!fs::exists(coffee))
        VREL_SKIP_UNFETCHED(coffee.string());
    struct Case {
        std::string path;
        int lit;
        double low, high; // where the mean must lie; low > high: not written
    } cases[] = {
        {coffee.string(), 1, 0.1, 0.8},
        {flat_png("black.png", 0), 0, 0, 0.02},
        {flat_png("white.png", 255), 0, 0.98, 1},
        {dng("upright.dng", 1), 1, 0.1, 0.8},
        {dng("turned.dng", 6), 0, 1, 0}, // as bright, but turned
        {root + "/missing.png", 0, 1, 0},
    };
    for (const Case &c : cases) {
        // No real mean can be -42, so finding it afterwards shows that the call wrote nothing. The
        // black and white pictures are refused too, but their means are still written; the turned
        // and missing files leave the value alone.
        double mean = -42;
        EXPECT_EQ(frame_is_lit(c.path.c_str(), &mean), c.lit) << c.path;
        if (c.low <= c.high) {
            EXPECT_GE(mean, c.low) << c.path;
            EXPECT_LE(mean, c.high) << c.path;
        } else {
            EXPECT_EQ(mean, -42) << c.path;
        }
    }
    // The mean is optional: a null pointer still gets the verdict.
    EXPECT_EQ(frame_is_lit(coffee.c_str(), nullptr), 1);
}

using SelftestCursor = DisplayEnv;

TEST_F(SelftestCursor, NamesTheShapeAndFailsOnAMismatch)
{
    ALLEGRO_BITMAP *sprite = al_create_bitmap(8, 8);
    ASSERT_NE(sprite, nullptr);
    // Both pointers come from one sprite. The one stored in the state is reported as "pipette",
    // while any other custom pointer is reported as "custom".
    state->cursor = al_create_mouse_cursor(sprite, 0, 0);
    ALLEGRO_MOUSE_CURSOR *other = al_create_mouse_cursor(sprite, 1, 1);
    ASSERT_NE(state->cursor, nullptr);
    ASSERT_NE(other, nullptr);
    struct Case {
        int shown;
        ALLEGRO_MOUSE_CURSOR *shown_custom;
        int wanted;
        ALLEGRO_MOUSE_CURSOR *wanted_custom;
        const char *name;
        int result;
    } cases[] = {
        {16, nullptr, 16, nullptr, "crosshair", 0},
        {6, nullptr, 6, nullptr, "move", 0},
        {1, nullptr, 1, nullptr, "default", 0},
        {3, nullptr, 3, nullptr, "other", 0},
        {1, nullptr, 16, nullptr, "default", 1},
        {16, state->cursor, 16, nullptr, "pipette", 1}, // a custom pointer hides the system one
        {16, state->cursor, 1, state->cursor, "pipette", 0},
        {1, other, 1, state->cursor, "custom", 1},
        {1, nullptr, 1, state->cursor, "default", 1},
    };
    for (const Case &c : cases) {
        orv_gui_set_cursor(state->gui, c.shown, nullptr);
        orv_gui_set_cursor(state->gui, c.shown, c.shown_custom);
        int result = -1;
        std::string out = printed([&] { result = cursor_is(state, "the label", c.wanted, c.wanted_custom); });
        // The label is padded to 44 characters: "the label" has 9, so 35 spaces follow, then one
        // more before the name. The name is that of the pointer shown, not the one wanted, so a
        // mismatch still prints what was found.
        std::string want = std::string("cursors: ") + "the label" + std::string(44 - 9, ' ') + " " + c.name + "\n";
        if (c.result)
            want += "  FAIL: the label shows the wrong cursor\n";
        EXPECT_EQ(result, c.result) << c.name << " wanting " << c.wanted;
        EXPECT_EQ(out, want);
    }
    // The toolkit goes back to a system pointer before the custom ones are destroyed, so it does
    // not keep hold of a destroyed one. Clearing the state's field does the same for the fixture.
    orv_gui_set_cursor(state->gui, 1, nullptr);
    al_destroy_mouse_cursor(other);
    al_destroy_mouse_cursor(state->cursor);
    state->cursor = nullptr;
    al_destroy_bitmap(sprite);
}

using SelftestClipping = DisplayEnv;

TEST_F(SelftestClipping, CountsEveryCutText)
{
    const char *wide = "a caption far too wide for it";
    orv_gui_add_button(state->gui, window, wide, 0, nullptr, nullptr, 10, 10, 30, 20);
    orv_gui_add_button(state->gui, window, "OK", 0, nullptr, nullptr, 60, 10, 60, 20);
    orv_gui_add_button(state->gui, window, "Out", 0, nullptr, nullptr, 180, 10, 40, 20); // ends at 220 of 200
    int combo = orv_gui_add_combobox(state->gui, window, nullptr, nullptr, 10, 40, 40, 20);
    for (const char *entry : {"first long entry", "second long entry", "third long entry", "ok"})
        orv_gui_combobox_add_item(state->gui, combo, entry);

    // A global switch for whether list entries are measured too. It is set back to 0 after the
    // second pass so that later tests do not inherit it.
    clipping_lists = 0;
    std::string out;
    int found = -1;
    out = printed([&] { found = clipping_in_window(state, window, "Probe"); });
    // The two are the wide caption in its 30-pixel button and "Out", whose right edge is 180 + 40
    // = 220. "OK" fits, and the combobox entries are not looked at yet.
    EXPECT_EQ(found, 2) << out;
    EXPECT_NE(out.find("  CLIP Probe: a widget ends at 220,30 in a client area of 200x120\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string("  CLIP Probe: \"") + wide + "\" needs "), std::string::npos) << out;

    clipping_lists = 1;
    out = printed([&] { found = clipping_in_window(state, window, "Probe"); });
    clipping_lists = 0;
    // The same two plus the three long entries of the 40-pixel combobox; "ok" fits and is not
    // counted.
    EXPECT_EQ(found, 5) << out;
    EXPECT_NE(out.find("  CLIP Probe: the entry \"third long entry\" needs "), std::string::npos) << out;
    EXPECT_EQ(clipping_in_window(state, -1, "none"), 0);
}

// A window that scrolls down reaches what lies below its foot; one that does
// not scroll across still cuts off what lies past its right edge.
TEST_F(SelftestClipping, AScrollingWindowCutsOffOnlyWhatItCannotScrollTo)
{
    orv_gui_add_button(state->gui, window, "Low", 0, nullptr, nullptr, 10, 300, 60, 20);
    orv_gui_add_button(state->gui, window, "Far", 0, nullptr, nullptr, 180, 10, 40, 20);
    // Each round adds its extra flags to these original ones, so no round carries over the flags
    // of the one before.
    const int flags = orv_gui_window_get_flags(state->gui, window);
    for (int extra : {0, ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL, ORV_GUI_WF_SCROLLABLE}) {
        SCOPED_TRACE(extra);
        orv_gui_window_set_flags(state->gui, window, flags | extra);
        int found = -1;
        std::string out = printed([&] { found = clipping_in_window(state, window, "Probe"); });
        // "Low" ends at 320 in a height of 120 and "Far" at 220 in a width of 200. Without
        // scrolling both are cut off, scrolling down only leaves "Far", and scrolling both ways
        // leaves neither.
        EXPECT_EQ(found, extra == 0 ? 2 : extra & ORV_GUI_WF_NO_HSCROLL ? 1 : 0) << out;
    }
    orv_gui_window_set_flags(state->gui, window, flags);
}

// The paste check pastes each part of the source onto the target: a target
// that already holds the source takes nothing new.
TEST(SelftestCopyall, ReportsEveryPartThatDidNotArrive)
{
    auto source = std::make_unique<EDIT_PARAMS>(), target = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(source.get());
    source->exposure = 1.0f;
    source->nb_regions = 1;
    source->regions[0].enabled = 1;
    source->regions[0].x1 = source->regions[0].y1 = 0.5f;
    source->nb_plugins = 1;
    snprintf(source->plugins[0].id, sizeof source->plugins[0].id, "%s", "warm_cool");
    source->plugins[0].enabled = 1;
    // The bare target below is clamped as well, so the two are compared after the same treatment.
    edit_params_clamp(source.get());

    ::testing::internal::CaptureStdout();
    int same = copyall_differs("itself", source.get(), source.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(same, 0);

    *target = *source;
    target->exposure = 0;
    // The failure line prints the item's key, not its display name, so the key is looked up by
    // name. Were no item called "Exposure", the key would stay empty and the assertion below would
    // stop the test.
    char key[128] = "";
    for (int i = 0; i < edit_item_count(); i++)
        if (strcmp(edit_item_name(i), "Exposure") == 0)
            edit_item_key(i, key, sizeof key);
    ASSERT_NE(key[0], 0);
    ::testing::internal::CaptureStdout();
    int differs = copyall_differs("exposure", source.get(), target.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("  FAIL: exposure: ") + key + " did not arrive\n");
    EXPECT_EQ(differs, 1);

    edit_params_defaults(target.get());
    // The exposure matches the source, so only the region and the plugin are missing. Each list
    // counts as one difference, which makes 2.
    target->exposure = 1.0f;
    edit_params_clamp(target.get());
    ::testing::internal::CaptureStdout();
    differs = copyall_differs("bare", source.get(), target.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  FAIL: bare: the regions did not arrive, 0 of 1\n"
              "  FAIL: bare: the plugins did not arrive, 0 of 1\n");
    EXPECT_EQ(differs, 2);
}

TEST(SelftestDevsel, PutsTheEditOfTheMatchingPath)
{
    auto set = std::make_unique<DEVSEL_SET>();
    const char *paths[3] = {"/p/a.cr2", "/p/b.cr2", "/p/c.cr2"};
    for (int i = 0; i < 3; i++) {
        set->paths[i] = paths[i];
        edit_params_defaults(&set->edits[i]);
        // The exposures are 1, 2 and 3, and the output starts at -3, so the value found afterwards
        // tells which edit was put, if any.
        set->edits[i].exposure = (float)(i + 1);
    }
    auto out = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(out.get());
    out->exposure = -3;
    devsel_put(out.get(), "/p/b.cr2", set.get());
    EXPECT_EQ(out->exposure, 2.0f);
    devsel_put(out.get(), "/p/d.cr2", set.get()); // none equal: left alone
    EXPECT_EQ(out->exposure, 2.0f);
}

// Without a browser, a task list or an open photograph the probes answer
// their "nothing" values and change nothing.
TEST(SelftestProbeNothing, AnswersNothingWhenNothingIsThere)
{
    EXPECT_EQ(cell_of(nullptr), 0u);
    EXPECT_EQ(cell_of("/nowhere/x.cr2"), 0u);
    // cell_of's 0 is no frame: a click there would judge cell 0 instead.
    ::testing::internal::CaptureStdout();
    // The state passed is null, so the refusal has to come without it.
    EXPECT_EQ(click_shown(nullptr, "/nowhere/x.cr2", 0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  FAIL: /nowhere/x.cr2 is not shown in the grid, so it was not clicked\n");
    EXPECT_EQ(first_raw_path(), nullptr);
    EXPECT_EQ(last_export_task(), 0);
    // Filled with 7 so that the zeros at the end can only have been written by the calls.
    // plugins_off fills the flags that plugins_back_on reads, so the two run in this order.
    int flags[12];
    for (int &f : flags)
        f = 7;
    ::testing::internal::CaptureStdout();
    plugins_off(nullptr, flags);
    plugins_back_on(nullptr, flags);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (int f : flags)
        EXPECT_EQ(f, 0);
}

} // namespace
