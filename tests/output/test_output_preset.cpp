// Output presets: names, a full round trip read back by jq, the loader's
// limits and clamps, the old watermark block, listing and deleting, and a
// shared preset whose subfolder leads out of the output folder.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/export_run.h"
#include "log_capture.h"
#include "output/output_preset.h"
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own home, configuration folder and default settings, so presets from one
// test are not seen by the next and the user's own folder is left alone.
class OutputPresets : public ::testing::Test {
protected:
    std::string root, folder;
    EXPORT_SETTINGS s;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-output-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Set before any preset call, because Allegro derives the settings folder from the
        // environment. The values stay set after the test until the next SetUp replaces them.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // The system is installed once and stays for the whole process, so later tests find it
        // there.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        // Has to match the path the preset code works out from the configuration folder and the
        // application name, since put() and jq() go to the files directly.
        folder = root + "/config/vantrel-test/outputs";
        export_settings_defaults(&s);
    }
    void TearDown() override
    {
        // This form reports through ec instead of throwing, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Takes the full file name with its extension, unlike jq() and the preset calls. The folder is
    // created here because a test may write a file before anything has been saved.
    void put(const std::string &name, const std::string &text)
    {
        fs::create_directories(folder);
        std::ofstream(folder + "/" + name) << text;
    }
    // Name and filter stand inside single quotes in the shell command, so neither may contain one.
    // The -c option keeps the result on one line for exact comparison.
    std::string jq(const std::string &name, const std::string &filter)
    {
        return shell_line("jq -c '" + filter + "' '" + folder + "/" + name + OUTPUT_PRESET_EXT + "'");
    }
    // Copies the names before the list is destroyed, then sorts them so that the expectations do
    // not depend on the list's order.
    std::vector<std::string> listed()
    {
        LIST *l = new_generic_list(-1);
        EXPECT_EQ(output_preset_list(l), 0);
        std::vector<std::string> names;
        for (LIST_NODE *n = l->start; n; n = n->next)
            names.emplace_back((const char *)n->ptr);
        list_destroy(&l);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Fills a mark with distinct values. The numbers are multiples of 1/8, such as 1.25, 1.75 and
// 2.25, which a float holds exactly, so the round trip can be compared bit for bit.
EDIT_PLUGIN mark(const char *id, int values, int texts, int colors)
{
    EDIT_PLUGIN m;
    // The round trip is compared with memcmp, so unused slots and the bytes after each string need
    // a known value.
    memset(&m, 0, sizeof m);
    snprintf(m.id, sizeof m.id, "%s", id);
    m.enabled = 1;
    m.nb_values = values;
    for (int i = 0; i < values; i++)
        m.values[i] = 0.5f * (float)i + 1.25f;
    m.nb_texts = texts;
    // The quotes and the accented letter exercise JSON escaping and UTF-8.
    for (int i = 0; i < texts; i++)
        snprintf(m.texts[i], sizeof m.texts[i], "text %d \"quoted\" é", i);
    m.nb_colors = colors;
    for (int i = 0; i < colors; i++)
        for (int k = 0; k < 4; k++)
            m.colors[i][k] = 0.125f * (float)(i + k);
    return m;
}

} // namespace

TEST_F(OutputPresets, NamesAreChecked)
{
    // 63 bytes is the longest name accepted. Save and load must give the same code, and saving
    // goes first so that loading a good name finds its file.
    struct Case {
        std::string name;
        int code;
    } const cases[] = {
        {std::string(64, 'a'), 1}, {std::string(63, 'a'), 0}, {"a/b", 1}, {"..", 1}, {".", 1},
        {"a\tb", 1},               {"", 1},                    {"a:b", 1}, {"Été à Noël", 0}, {"web 1600", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(output_preset_save(c.name.c_str(), &s), c.code) << c.name;
        EXPECT_EQ(output_preset_load(c.name.c_str(), &s), c.code) << c.name;
    }
    EXPECT_EQ(output_preset_save(nullptr, &s), 1);
    EXPECT_EQ(output_preset_save("x", nullptr), 1);
    EXPECT_EQ(output_preset_load("x", nullptr), 1);
    EXPECT_EQ(output_preset_delete("a/b"), 1);
    // Sorted by byte value, which puts the accented name last. Refused names have left nothing
    // behind.
    EXPECT_EQ(listed(), (std::vector<std::string>{std::string(63, 'a'), "web 1600", "Été à Noël"}));
}

TEST_F(OutputPresets, EveryFieldButTheDemosaicComesBack)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    s.format = EXPORT_TIFF;
    s.quality = 77;
    s.bit_depth = 16;
    s.jpeg_chroma = 2;
    s.jpeg_coding = 1;
    s.png_level = 3;
    s.tiff_deflate = 0;
    s.tiff_predictor = 0;
    s.resize = 2;
    s.long_edge = 3000;
    s.percent = 40;
    s.sharpen_for = 3;
    s.sharpen_amount = 2;
    snprintf(s.folder, sizeof s.folder, "%s", "/photos/out \"x\"");
    snprintf(s.subfolder, sizeof s.subfolder, "%s", "web/{date}");
    snprintf(s.name_pattern, sizeof s.name_pattern, "%s", "{name}-{seq}");
    s.overwrite = 1;
    s.ask_folder = 1;
    s.all_shown = 1;
    // Not written to the file, so it has to come back as 0 whatever was saved.
    s.demosaic = 2;
    s.gamut = 2;
    s.mark_count = 2;
    s.marks[0] = mark("watermark", 7, 2, 0);
    s.marks[1] = mark("frame", 3, 0, 2);
    s.marks[1].enabled = 0;
    s.skip_own_marks = 1;
    ASSERT_EQ(output_preset_save("full", &s), 0);
    // Left uninitialised on purpose of the comparison below: the loader must write the whole
    // struct, unused slots included, for memcmp to match.
    EXPORT_SETTINGS back;
    ASSERT_EQ(output_preset_load("full", &back), 0);
    EXPORT_SETTINGS expect = s;
    expect.demosaic = 0;
    EXPECT_EQ(memcmp(&back, &expect, sizeof back), 0);
    EXPECT_EQ(jq("full", "[.vrel_output, .format, .gamut, .overwrite, .skip_own_marks, has(\"demosaic\")]"),
              "[1,2,2,1,1,false]");
    // jq gives null for a missing key, so enabled is written only for the mark that is off, and
    // colors only for the mark that has some.
    EXPECT_EQ(jq("full", "[.marks[] | [.id, .enabled, (.values|length), (.texts|length), has(\"colors\")]]"),
              "[[\"watermark\",null,7,2,false],[\"frame\",0,3,0,true]]");
    // keys_unsorted keeps the order in the file, which pins the format marker as the first key.
    EXPECT_EQ(jq("full", "keys_unsorted[0:3]"), "[\"vrel_output\",\"format\",\"quality\"]");
}

TEST_F(OutputPresets, TheLoaderLimitsWhatAFileSays)
{
    // Out-of-range numbers return to the default instead of the nearest limit: png_level 12 gives
    // 6. Entries without a usable id are skipped, and marks stop at four, so e is dropped. Code 4
    // still leaves defaults in the settings.
    struct Case {
        const char *json;
        int code;
        int format, resize, png_level, marks;
    } const cases[] = {
        {"{\"vrel_output\":1,\"format\":9}", 0, EXPORT_JPEG, 0, 6, 0},
        {"{\"vrel_output\":1,\"format\":4,\"resize\":5}", 0, EXPORT_BMP, 0, 6, 0},
        {"{\"vrel_output\":1,\"resize\":2,\"png_level\":12}", 0, EXPORT_JPEG, 2, 6, 0},
        {"{\"vrel_output\":1,\"png_level\":1e300,\"quality\":-1e300}", 0, EXPORT_JPEG, 0, 6, 0},
        {"{\"vrel_output\":1,\"marks\":[{\"id\":\"a\"},{\"id\":\"\"},7,{\"id\":\"b\"},{\"id\":\"c\"},{\"id\":\"d\"},"
         "{\"id\":\"e\"}]}",
         0, EXPORT_JPEG, 0, 6, 4},
        {"{\"format\":1}", 4, EXPORT_JPEG, 0, 6, 0},
        {"{\"vrel_output\":\"1\",\"format\":1}", 4, EXPORT_JPEG, 0, 6, 0},
        {"[1]", 4, EXPORT_JPEG, 0, 6, 0},
        {"{\"vrel_output\":1,", 4, EXPORT_JPEG, 0, 6, 0},
    };
    for (const Case &c : cases) {
        // No case expects PNG, so a value left over from before the call would show.
        s.format = EXPORT_PNG;
        EXPECT_EQ(output_preset_from_json(c.json, &s), c.code) << c.json;
        EXPECT_EQ(s.format, c.format) << c.json;
        EXPECT_EQ(s.resize, c.resize) << c.json;
        EXPECT_EQ(s.png_level, c.png_level) << c.json;
        EXPECT_EQ(s.mark_count, c.marks) << c.json;
    }
    // Index 4 is the row with the marks; it must follow that row if cases are added above it.
    ASSERT_EQ(output_preset_from_json(cases[4].json, &s), 0);
    const char *ids[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(s.marks[i].id, ids[i]);
    // Through a file: missing, too long, not a preset.
    EXPECT_EQ(output_preset_load("missing", &s), 2);
    // Over 70000 bytes: a file that is too long gives the same code as a missing one.
    put("long.vrel-output", "{\"vrel_output\":1,\"folder\":\"" + std::string(70000, 'a') + "\"}");
    EXPECT_EQ(output_preset_load("long", &s), 2);
    put("other.vrel-output", "{\"format\":2}");
    // A value to be wiped: refusing the file must still reset the settings to defaults.
    s.quality = 5;
    EXPECT_EQ(output_preset_load("other", &s), 4);
    EXPORT_SETTINGS defaults;
    export_settings_defaults(&defaults);
    EXPECT_EQ(memcmp(&s, &defaults, sizeof s), 0);
}

TEST_F(OutputPresets, AnOldWatermarkBecomesTheExportsOwnMark)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    put("old.vrel-output", "{\"vrel_output\":1,\"format\":0,\"watermark\":{\"kind\":1,\"text\":\"(c)\","
                           "\"image_path\":\"\",\"position\":12,\"rotation\":15}}");
    put("empty.vrel-output", "{\"vrel_output\":1,\"watermark\":{\"kind\":1,\"text\":\"\",\"image_path\":\"x.png\"}}");
    put("image.vrel-output", "{\"vrel_output\":1,\"watermark\":{\"kind\":2,\"image_path\":\"/logo.png\","
                             "\"position\":2.7,\"opacity\":0.25,\"scale\":0.1,\"margin\":0.05}}");
    LogCapture log;
    EXPECT_EQ(output_preset_has_old_watermark("old"), 1);
    EXPECT_TRUE(log.contains("output preset old carries a watermark from 0.21.27 or earlier")) << log.text();
    EXPECT_EQ(output_preset_has_old_watermark("empty"), 0);
    EXPECT_EQ(output_preset_has_old_watermark("missing"), 0);
    ASSERT_EQ(output_preset_load("empty", &s), 0);
    EXPECT_EQ(s.mark_count, 0);
    ASSERT_EQ(output_preset_load("image", &s), 0);
    ASSERT_EQ(s.mark_count, 1);
    // Position 2.7 is cut to 2, and the fractions become percentages: opacity 0.25 gives 25, scale
    // 0.1 gives 10, margin 0.05 gives 5. The absent rotation gives 0.
    const float image_values[7] = {2, 25, 10, 0, 5, 50, 50};
    for (int i = 0; i < 7; i++)
        EXPECT_FLOAT_EQ(s.marks[0].values[i], image_values[i]) << i;
    EXPECT_STREQ(s.marks[0].texts[0], "");
    EXPECT_STREQ(s.marks[0].texts[1], "/logo.png");
    ASSERT_EQ(output_preset_load("old", &s), 0);
    ASSERT_EQ(s.mark_count, 1);
    const EDIT_PLUGIN &m = s.marks[0];
    EXPECT_STREQ(m.id, "watermark");
    EXPECT_EQ(m.enabled, 1);
    EXPECT_EQ(m.nb_values, 7);
    EXPECT_EQ(m.nb_texts, 2);
    // Position 12 is limited to 8 and rotation 15 is kept; 60, 25 and 3 stand in for the opacity,
    // scale and margin the file does not give.
    const float values[7] = {8, 60, 25, 15, 3, 50, 50};
    for (int i = 0; i < 7; i++)
        EXPECT_FLOAT_EQ(m.values[i], values[i]) << i;
    EXPECT_STREQ(m.texts[0], "(c)");
    // Saving over the same name replaces the old block with a mark, so the check for an old
    // watermark turns from 1 to 0.
    ASSERT_EQ(output_preset_save("old", &s), 0);
    EXPECT_EQ(jq("old", "[has(\"watermark\"), .marks[0].id, .marks[0].texts[0]]"), "[false,\"watermark\",\"(c)\"]");
    EXPECT_EQ(output_preset_has_old_watermark("old"), 0);
}

TEST_F(OutputPresets, ListingAndDeleting)
{
    ASSERT_EQ(output_preset_save("one", &s), 0);
    ASSERT_EQ(output_preset_save("two", &s), 0);
    put(".vrel-output", "{}");        // 12 bytes: no name
    // The extension has to be at the very end of the name, so this backup is not listed.
    put("three.vrel-output.bak", "{}");
    put("notes.txt", "{}");
    EXPECT_EQ(listed(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(output_preset_delete("one"), 0);
    // The file is already gone, which gives the same code as loading a missing preset.
    EXPECT_EQ(output_preset_delete("one"), 2);
    EXPECT_EQ(listed(), (std::vector<std::string>{"two"}));
    EXPECT_EQ(output_preset_list(nullptr), 1);
    EXPECT_STREQ(output_preset_strerror(4), "that file is not an output preset");
    EXPECT_STREQ(output_preset_strerror(9), "unknown error");
}

// Presets are shared: one whose subfolder leads out of the output folder
// loads, but the export it drives writes and creates nothing.
TEST_F(OutputPresets, ASharedPresetCannotLeadOutOfTheOutputFolder)
{
    const std::string photo = std::string(VREL_TEST_FETCH_DIR) +
                              "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    // Needs a real photo and the image addon, so that the refusal below comes from the subfolder
    // and not from an unreadable source.
    if (!fs::exists(photo))
        VREL_SKIP_UNFETCHED("python3-skimage");
    ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
    // Two levels below root, so ../../x would land at root/x, still inside the directory that
    // TearDown removes.
    const std::string out = root + "/o/out";
    put("shared.vrel-output",
        "{\"vrel_output\":1,\"folder\":\"" + out + "\",\"subfolder\":\"../../x\",\"overwrite\":1}");
    ASSERT_EQ(output_preset_load("shared", &s), 0);
    EXPECT_STREQ(s.subfolder, "../../x");
    LogCapture log;
    EXPECT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_EARG);
    EXPECT_TRUE(log.contains("export: the subfolder ../../x is not inside the output folder")) << log.text();
    EXPECT_FALSE(fs::exists(root + "/x"));
    // The output folder itself must not appear either, so the subfolder has to be checked before
    // any folder is created.
    EXPECT_FALSE(fs::exists(root + "/o"));
}
