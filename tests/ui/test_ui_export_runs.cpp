// Whole exports through the Export window: the watermark fixture's box in the
// written pixels, a preset whose mark is gone, and a long export's lines
// while it runs and after Stop. ImageMagick and tiffinfo read the files.
#include "ui_export_env.h"

#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "ui/ui_tasks.h"

namespace {

const std::string RUNS_SKIMAGE =
    std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";

// The test watermark (tests/plugin/fixtures/watermark.c) at one of its nine
// places, opaque, a quarter of the long edge wide, in one colour.
EDIT_PLUGIN runs_watermark(int position, float r, float g, float b)
{
    EDIT_PLUGIN p = {};
    snprintf(p.id, sizeof p.id, "watermark");
    p.enabled = 1;
    p.nb_values = 7;
    const float values[7] = {(float)position, 100, 25, 0, 3, 50, 50};
    memcpy(p.values, values, sizeof values);
    p.nb_colors = 1;
    p.colors[0][0] = r, p.colors[0][1] = g, p.colors[0][2] = b, p.colors[0][3] = 1;
    return p;
}

class ExportRuns : public ExportWindow {
protected:
    void TearDown() override
    {
        plugin_host_unload();
        ExportWindow::TearDown();
    }
    void load_watermark()
    {
        const std::string folder = dir_ + "/plugins";
        fs::create_directories(folder);
        fs::copy_file(std::string(VREL_PLUGIN_FIXTURE_DIR) + "/fixture_watermark.so",
                      folder + "/watermark" + plugin_host_extension());
        const char *folders[] = {folder.c_str()};
        ASSERT_EQ(plugin_host_load_from(folders, 1), 1);
    }
    void set_box(int box, bool on)
    {
        if ((orv_gui_checkbox_is_checked(ctx, box) != 0) != on) {
            ASSERT_TRUE(ui_click(box));
        }
        ASSERT_EQ(orv_gui_checkbox_is_checked(ctx, box) != 0, on);
    }
    // The mean red, green and blue of each crop, as ImageMagick reads the
    // file, one line a crop.
    std::vector<std::string> means_of(const std::string &file, const std::vector<const char *> &crops)
    {
        std::string command = "convert '" + file + "'";
        for (const char *crop : crops)
            command += std::string(" \\( +clone -crop ") + crop +
                       " +repage -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]\\n' -write info: +delete \\)";
        int code = -1;
        const std::string out = shell_output(command + " null:", &code);
        EXPECT_EQ(code, 0) << out;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        EXPECT_EQ(lines.size(), crops.size()) << out;
        lines.resize(crops.size());
        return lines;
    }
    std::vector<std::string> files_in(const std::string &folder)
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The export's red mark goes top left, the photograph's own blue one bottom
// right: each box is its colour in the file, or the plain export's pixels
// when its mark is not there or is left out; the middle is never touched.
TEST_F(ExportRuns, TheMarksReachTheExportedPixels)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    load_watermark();
    ui_fakes.chosen = {copy_of_coffee("coffee.png")};
    choose(EX.format_combo, EXPORT_PNG);
    type_into(EX.folder_field, (dir_ + "/out").c_str());
    // coffee.png is 600 x 400: each box 150 x 75, 18 from the edges.
    const char *export_box = "140x65+23+23", *own_box = "140x65+437+312", *middle = "200x100+200+150";
    const std::string red = "1 0 0", blue = "0 0 1";
    struct Case {
        const char *name;
        bool exports_mark, own_mark, leave_out;
        bool red_shows, blue_shows;
    } const cases[] = {
        {"plain", false, false, false, false, false},
        {"own", false, true, false, false, true},
        {"both", true, true, false, true, true},
        {"leftout", true, true, true, true, false},
    };
    std::vector<std::string> plain;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EDIT_PLUGIN mark = runs_watermark(0, 1, 0, 0);
        ui_export_set_marks(s, c.exports_mark ? &mark : nullptr, c.exports_mark ? 1 : 0);
        ui_fakes.own_marks.clear();
        if (c.own_mark)
            ui_fakes.own_marks.push_back(runs_watermark(8, 0, 0, 1));
        if (!ui_export_is_open(s))
            ui_export_toggle(s);
        set_box(EX.skip_own_box, c.leave_out);
        type_into(EX.name_field, (std::string("{name}-") + c.name).c_str());
        ASSERT_TRUE(ui_click(EX.go_button));
        ASSERT_TRUE(run_out(newest_task()));
        EXPECT_EQ(result(), "PNG into out: exported 1 file");
        const std::vector<std::string> got =
            means_of(dir_ + "/out/coffee-" + c.name + ".png", {export_box, own_box, middle});
        if (plain.empty())
            plain = got;
        EXPECT_EQ(got[0] == red, c.red_shows) << got[0];
        EXPECT_EQ(got[0] == plain[0], !c.red_shows) << got[0];
        EXPECT_EQ(got[1] == blue, c.blue_shows) << got[1];
        EXPECT_EQ(got[1] == plain[1], !c.blue_shows) << got[1];
        EXPECT_EQ(got[2], plain[2]);
    }
}

// A JPEG whose file ends early is exported all the same, and the result
// names it with what is wrong.
TEST_F(ExportRuns, AJpegThatEndsEarlyIsNamedInTheResult)
{
    const std::string baboon =
        std::string(VREL_TEST_FETCH_DIR) + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/baboon.jpg";
    if (!fs::exists(COFFEE) || !fs::exists(baboon))
        VREL_SKIP_UNFETCHED("python3-skimage or opencv-doc");
    std::ifstream in(baboon, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = dir_ + "/cut.jpg";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), (std::streamsize)(bytes.size() * 2 / 3));
    ui_fakes.chosen = {copy_of_coffee("coffee.png"), cut};
    choose(EX.format_combo, EXPORT_PNG);
    type_into(EX.folder_field, (dir_ + "/out").c_str());
    if (!ui_export_is_open(s))
        ui_export_toggle(s);
    ASSERT_TRUE(ui_click(EX.go_button));
    ASSERT_TRUE(run_out(newest_task()));
    EXPECT_EQ(result(), "PNG into out: exported 2 files. cut.jpg: the file ends early: the picture is incomplete.");
    EXPECT_EQ(files_in(dir_ + "/out"), (std::vector<std::string>{"coffee.png", "cut.png"}));
}

// A preset saved with a mark whose plug-in has since gone: loading it brings
// the mark back, and the export is refused before any task or file.
TEST_F(ExportRuns, APresetWhoseMarkIsGoneStartsNothing)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    load_watermark();
    const EDIT_PLUGIN mark = runs_watermark(4, 1, 1, 1);
    ui_export_set_marks(s, &mark, 1);
    type_into(EX.folder_field, (dir_ + "/out").c_str());
    type_into(EX.preset_name, "marked");
    ASSERT_TRUE(ui_click(EX.preset_save));
    EXPECT_EQ(result(), "preset saved. Its key is set in View > Shortcuts");
    plugin_host_unload();
    ui_export_set_marks(s, nullptr, 0);

    choose(EX.preset_combo, 1);
    EXPECT_EQ(result(), "preset loaded");
    EXPECT_STREQ(orv_gui_label_get_text(ctx, EX.marks_label), "1 on every photograph");
    ui_fakes.chosen = {copy_of_coffee("coffee.png")};
    ASSERT_TRUE(ui_click(EX.go_button));
    EXPECT_EQ(result(), "Export refused: the plug-in watermark is not installed here");
    EXPECT_EQ(task_count(), 0);
    EXPECT_TRUE(files_in(dir_ + "/out").empty());
}

// "Set up" names what stands in the way: the plug-in before the photograph.
TEST_F(ExportRuns, SetUpSaysWhyTheWatermarksCannotBeSetUp)
{
    const struct {
        bool installed, enabled;
        const char *said;
    } cases[] = {
        {false, false, "No watermark plug-in is installed here"},
        {true, false, "The watermark plug-in is switched off in View > Plugins"},
        {true, true, "Open a photograph to set the export's watermarks up over it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        plugin_host_unload();
        if (c.installed) {
            fs::remove_all(dir_ + "/plugins");
            load_watermark();
            plugin_host_set_enabled(plugin_host_find("watermark"), c.enabled);
        }
        ASSERT_TRUE(ui_click(EX.marks_setup));
        EXPECT_EQ(result(), c.said);
    }
}

// The six fixtures and a 6000 x 4000 picture as 16-bit TIFFs. While it runs
// the menu line and the Tasks window are refreshed at least once a second,
// and after the first file both estimate the rest; Stop during the large
// one leaves only whole files and says how many.
TEST_F(ExportRuns, ALongExportKeepsItsLinesFreshAndStopsWithWholeFiles)
{
    const std::string cr2 = std::string(VREL_TEST_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(COFFEE) || !fs::exists(cr2))
        VREL_SKIP_UNFETCHED("python3-skimage and rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("tiffinfo");
    for (const char *f : {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"}) {
        fs::copy_file(RUNS_SKIMAGE + f, dir_ + "/" + f);
        ui_fakes.chosen.push_back(dir_ + "/" + f);
    }
    fs::copy_file(cr2, dir_ + "/IMG_5952.CR2");
    ui_fakes.chosen.push_back(dir_ + "/IMG_5952.CR2");
    choose_a_large_picture();
    set_up_full_tiffs();
    ASSERT_TRUE(ui_click(EX.go_button));
    const int task = newest_task();
    // The task's row in Tasks, the first row of the list.
    ui_tasks_open(s);
    const int bar = ui_find(ui_tasks_window(), ORV_GUI_KIND_PROGRESSBAR);
    ASSERT_GE(bar, 0);
    auto bar_text = [&] {
        return std::string(((const ORV_GUI_PROGRESSBAR_DATA *)orv_gui_get_widget(ctx, bar)->kind_data)->text);
    };
    const double started = al_get_time();
    ui_fakes.progress_shown.clear();
    ui_fakes.tasks_refreshed.clear();
    double first_done = 0, line_estimates = 0, tasks_estimates = 0;
    bool counted = false, big_under_way = false;
    TASK_INFO info;
    while (al_get_time() < started + 240) {
        run_out(task, 0.05);
        ASSERT_EQ(task_info(task, &info), 0);
        ASSERT_NE(info.state, TASK_FINISHED) << "the large picture went out before Stop";
        const std::string line = ui_fakes.progress_shown.empty() ? "" : ui_fakes.progress_shown.back().second;
        counted = counted || line.find("Exporting files, 1/7 (14%") != std::string::npos;
        if (info.done > 0 && first_done == 0)
            first_done = al_get_time();
        if (first_done > 0 && line_estimates == 0 && line.find("estimated remaining time: ") != std::string::npos)
            line_estimates = al_get_time();
        if (first_done > 0 && tasks_estimates == 0 && bar_text().find("s left") != std::string::npos)
            tasks_estimates = al_get_time();
        big_under_way = line.find(" - big.png, ") != std::string::npos;
        if (big_under_way && info.done == 6)
            break;
    }
    ASSERT_TRUE(big_under_way) << "never got to the large picture";
    EXPECT_TRUE(counted);
    ASSERT_GT(line_estimates, 0) << "no estimate on the menu line";
    ASSERT_GT(tasks_estimates, 0) << "no estimate in Tasks";
    // A second, and a turn or two of the loop above.
    EXPECT_LE(line_estimates - first_done, 1.2);
    EXPECT_LE(tasks_estimates - first_done, 1.2);
    auto widest_gap = [&](std::vector<double> times) {
        times.insert(times.begin(), started);
        times.push_back(al_get_time());
        double widest = 0;
        for (size_t i = 1; i < times.size(); i++)
            widest = std::max(widest, times[i] - times[i - 1]);
        return widest;
    };
    std::vector<double> line_times;
    for (const auto &shown : ui_fakes.progress_shown)
        line_times.push_back(shown.first);
    EXPECT_LE(widest_gap(line_times), 1.2);
    EXPECT_LE(widest_gap(ui_fakes.tasks_refreshed), 1.2);

    ui_tasks_close(s);
    ui_export_toggle(s);
    ASSERT_TRUE(ui_click(EX.stop_button));
    EXPECT_EQ(result(), "Cancelled");
    // The item under way ends at its next check; the decode of the large
    // picture is watched too, so it stops within its next read.
    ASSERT_TRUE(run_out(task, 30));
    ASSERT_EQ(task_info(task, &info), 0);
    const int written = info.done - info.failed;
    EXPECT_EQ(written, 6);
    char expected[128];
    snprintf(expected, sizeof expected, "TIFF into out: stopped, %d of 7 written", written);
    EXPECT_STREQ(EX.last_result, expected);
    EXPECT_EQ(ui_fakes.progress_shown.back().second, expected);
    // Only whole files, each read to its end, and nothing half-written beside them.
    const std::vector<std::string> names = files_in(dir_ + "/out");
    EXPECT_EQ((int)names.size(), written);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::path(name).extension(), ".tif");
        const std::string path = dir_ + "/out/" + name;
        int code = -1;
        const std::string tiff = shell_output("tiffinfo '" + path + "' 2>&1", &code);
        EXPECT_EQ(code, 0);
        EXPECT_NE(tiff.find("Bits/Sample: 16"), std::string::npos) << tiff;
        EXPECT_EQ(shell_output("convert '" + path + "' null: 2>&1", &code), "");
        EXPECT_EQ(code, 0);
    }
}

} // namespace
