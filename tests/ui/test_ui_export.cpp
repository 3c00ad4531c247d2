// The Export window over the real task list and export jobs; the grid's
// choice and cursor are the test's (ui_tools_env). Real exports of a
// fetched photograph are checked with identify and tiffinfo.
#include "ui_export_env.h"

#include "dng_builder.h"
#include "orv_str.h"

namespace {

// Both lists are written the way items() returns them, the entries joined by "|". The second is
// compared only in rows where second_shown is true, so the others leave it empty.
struct EncodingCase {
    int format;
    const char *first;
    bool first_enabled, second_shown;
    const char *second;
};

TEST_F(ExportWindow, EncodingCombosFollowTheFormat)
{
    // Formats with nothing to set keep the first combo on show but disabled, with a single entry
    // that says so. The second combo is expected to be hidden there, as it is for PNG, which needs
    // only the one list.
    const EncodingCase cases[] = {
        {EXPORT_JPEG, "Colour 4:2:0 (smallest)|Colour 4:2:2|Colour 4:4:4 (full)", true, true,
         "Baseline|Optimised tables|Progressive"},
        {EXPORT_PNG,
         "Compression 0 (none)|Compression 1|Compression 2|Compression 3|Compression 4|Compression 5|"
         "Compression 6 (usual)|Compression 7|Compression 8|Compression 9 (smallest)",
         true, false, ""},
        {EXPORT_TIFF, "Deflate|No compression", true, true, "Predictor|No predictor"},
        {EXPORT_WEBP, "Nothing to set for this format", false, false, ""},
        {EXPORT_BMP, "Nothing to set for this format", false, false, ""},
        {EXPORT_PCX, "Nothing to set for this format", false, false, ""},
    };
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.format);
        choose(EX.format_combo, c.format);
        EXPECT_EQ(items(EX.encoding_first), c.first);
        EXPECT_EQ(orv_gui_is_widget_enabled(ctx, EX.encoding_first) != 0, c.first_enabled);
        EXPECT_EQ(orv_gui_widget_is_visible(ctx, EX.encoding_second) != 0, c.second_shown);
        // What a hidden combo still holds is left open: only the lists a user can see are
        // compared.
        if (c.second_shown) {
            EXPECT_EQ(items(EX.encoding_second), c.second);
        }
    }
    // PNG shows the stored level, the usual 6.
    choose(EX.format_combo, EXPORT_PNG);
    // The list starts at level 0, so the selected index is the level itself and 6 picks
    // "Compression 6 (usual)".
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.encoding_first), 6);
}

TEST_F(ExportWindow, EachFormatKeepsItsEncoding)
{
    // All formats share the same two combos, so a choice survives only if it is stored by format
    // before the lists are refilled. The walk from TIFF to JPEG to PNG and back to TIFF overwrites
    // both widgets in between, which would show a value kept in the widget alone.
    choose(EX.format_combo, EXPORT_TIFF);
    choose(EX.encoding_second, 1); // No predictor
    choose(EX.format_combo, EXPORT_JPEG);
    choose(EX.encoding_first, 2); // 4:4:4
    choose(EX.format_combo, EXPORT_PNG);
    choose(EX.encoding_first, 9);
    choose(EX.format_combo, EXPORT_TIFF);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.encoding_second), 1);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.encoding_first), 0);
    // read() is called with TIFF on show, yet the JPEG and PNG choices must be in the settings
    // too. The TIFF lists put the "on" entry first, so the index runs against the setting: index
    // 1, "No predictor", reads as tiff_predictor 0, and index 0, "Deflate", as tiff_deflate 1.
    // Chroma and PNG level equal their index.
    EXPORT_SETTINGS t = read();
    EXPECT_EQ(t.tiff_predictor, 0);
    EXPECT_EQ(t.tiff_deflate, 1);
    EXPECT_EQ(t.jpeg_chroma, 2);
    EXPECT_EQ(t.png_level, 9);
    // Closing the window keeps them.
    ui_export_toggle(s);
    ui_export_toggle(s);
    choose(EX.format_combo, EXPORT_JPEG);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.encoding_first), 2);
}

TEST_F(ExportWindow, SizeFieldReadsAsTheResizeSays)
{
    // With resize 1 the field is read as the long edge, with resize 2 as a percentage; the number
    // not being edited is expected at 2048 or 100. The rows run in order on one window, each
    // starting from what the last one left.
    struct Case {
        int resize;
        const char *typed;
        int long_edge, percent;
    } cases[] = {
        {1, "", 2048, 100}, {1, "1200", 1200, 100}, {1, "0", 2048, 100}, {1, "-5", 2048, 100},
        {2, "50", 2048, 50}, {2, "0", 2048, 100}, {2, "", 2048, 100},
    };
    // Order matters here: "0" follows "1200" and still expects 2048, and with percentages "0"
    // follows "50" and expects 100. A zero or negative number therefore gives the default, not the
    // number kept from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.resize) + " '" + c.typed + "'");
        choose(EX.resize_combo, c.resize);
        type_into(EX.size_field, c.typed);
        const EXPORT_SETTINGS t = read();
        EXPECT_EQ(t.resize, c.resize);
        EXPECT_EQ(t.long_edge, c.long_edge);
        EXPECT_EQ(t.percent, c.percent);
        // What was read is what the window keeps for the next empty field.
        EX.stored.long_edge = t.long_edge;
        EX.stored.percent = t.percent;
    }
}

TEST_F(ExportWindow, TitleCountsThePhotographs)
{
    struct Case {
        int chosen;
        const char *title;
    } cases[] = {{1, "Export - 1 photograph"}, {3, "Export - 3 photographs"}, {0, "Export - 0 photographs"}};
    for (const Case &c : cases) {
        // The same path is repeated as often as the row asks, and it names no real file: the title
        // depends on the number of entries alone. Going from 3 to 0 also checks that the count can
        // fall, and that zero takes the plural.
        ui_fakes.chosen.assign(c.chosen, "/nowhere/x.jpg");
        // The title is expected to follow the new choice after a single tick, without the window
        // being reopened.
        ui_export_tick(s);
        EXPECT_EQ(title(), c.title);
    }
}

TEST_F(ExportWindow, PresetsSaveLoadAndDelete)
{
    // The name field has not been filled yet, so saving must be refused before a preset is
    // written.
    ASSERT_TRUE(ui_click(EX.preset_save));
    EXPECT_EQ(result(), "give the preset a name first");
    choose(EX.format_combo, EXPORT_TIFF);
    choose(EX.bits_combo, 1);
    type_into(EX.preset_name, "archive");
    ASSERT_TRUE(ui_click(EX.preset_save));
    EXPECT_EQ(result(), "preset saved. Its key is set in View > Shortcuts");
    EXPECT_EQ(items(EX.preset_combo), "Preset...|archive");

    // Format, depth and name are all moved away from what was saved. Otherwise the checks after
    // loading would pass even if loading did nothing.
    choose(EX.format_combo, EXPORT_JPEG);
    choose(EX.bits_combo, 0);
    type_into(EX.preset_name, "");
    // Entry 0 is the "Preset..." heading, so the first saved preset is entry 1.
    choose(EX.preset_combo, 1);
    EXPECT_EQ(result(), "preset loaded");
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.format_combo), EXPORT_TIFF);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, EX.bits_combo), 1);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, EX.preset_name), "archive");
    // Loading changes the format without the format combo being used by hand, so the encoding
    // lists have to be refilled by the load itself; JPEG's entries would still be here otherwise.
    EXPECT_EQ(items(EX.encoding_first), "Deflate|No compression");

    ASSERT_TRUE(ui_click(EX.preset_delete));
    EXPECT_EQ(result(), "preset deleted");
    EXPECT_EQ(items(EX.preset_combo), "Preset...");
    // Nothing is typed between the two clicks. The second one finds the preset gone and has to say
    // so instead of reporting a second success.
    ASSERT_TRUE(ui_click(EX.preset_delete));
    EXPECT_EQ(result(), "there is no preset by that name");
}

TEST_F(ExportWindow, AnOldWatermarkPresetSaysSoOnLoading)
{
    // A preset of the old form, its watermark in a block of its own.
    char folder[4096];
    ASSERT_EQ(vrel_paths_config_dir(folder, sizeof folder, "outputs"), 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the window looks for it.
    std::ofstream(std::string(folder) + "/old" OUTPUT_PRESET_EXT)
        << "{\"vrel_output\": 1, \"format\": 0, \"watermark\": {\"kind\": 1, \"text\": \"(c) me\", \"position\": 8}}\n";
    // Closing and opening again makes the window list the presets anew; the file was written
    // behind its back while it was open.
    ui_export_toggle(s);
    ui_export_toggle(s);
    ASSERT_EQ(items(EX.preset_combo), "Preset...|old");
    choose(EX.preset_combo, 1);
    EXPECT_EQ(result(), "preset loaded. Its old watermark is the export's own watermark now; save to keep it");
}

TEST_F(ExportWindow, RefusalsLeaveNoTask)
{
    // Nothing chosen and no photograph open.
    ASSERT_TRUE(ui_click(EX.go_button));
    EXPECT_EQ(result(), "Nothing to export");
    EXPECT_EQ(task_count(), 0);
    // A refused export leaves the window open with its reason, whereas one that starts closes it.
    EXPECT_TRUE(ui_export_is_open(s));

    // A mark whose plug-in is not installed here.
    ui_fakes.chosen = {dir_ + "/a.jpg"};
    // Zeroed first, so that the id and the enabled flag are the only things this mark carries.
    EDIT_PLUGIN mark = {};
    snprintf(mark.id, sizeof mark.id, "no-such-mark");
    mark.enabled = 1;
    ui_export_set_marks(s, &mark, 1);
    EXPECT_STREQ(orv_gui_label_get_text(ctx, EX.marks_label), "1 on every photograph");
    ASSERT_TRUE(ui_click(EX.go_button));
    EXPECT_EQ(result(), "Export refused: the plug-in no-such-mark is not installed here");
    EXPECT_EQ(task_count(), 0);
    // A null list with a count of 0 takes the marks away again. Both views must agree on it: the
    // label reads "None" and ui_export_marks counts 0.
    ui_export_set_marks(s, nullptr, 0);
    EXPECT_STREQ(orv_gui_label_get_text(ctx, EX.marks_label), "None");
    EXPECT_EQ(ui_export_marks(&mark, 1, nullptr), 0);
}

TEST_F(ExportWindow, DenoiseQuestionForOneOfTwo)
{
    ui_fakes.chosen = {dir_ + "/a.jpg", dir_ + "/b.jpg"};
    // This list runs parallel to the chosen files: the first photograph uses no model and the
    // second one does, which is where the "1 of the 2" in the question comes from.
    ui_fakes.denoise_models = {"", "no-such-model"};
    struct Case {
        int gpu;
        const char *where;
    } cases[] = {{0, "on the processor"}, {1, "on the graphics card when it takes the model"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        s->settings.models_gpu = c.gpu;
        // The toggle would close a window that is already open, so it is used only when the window
        // is shut.
        if (!ui_export_is_open(s))
            ui_export_toggle(s);
        ASSERT_TRUE(ui_click(EX.go_button));
        ASSERT_TRUE(ui_confirm_is_open(s));
        const int task = newest_task();
        TASK_INFO info;
        ASSERT_EQ(task_info(task, &info), 0);
        // The task is already in the list while the question is open, but held as queued: no file
        // may be started before the answer.
        EXPECT_EQ(info.state, TASK_QUEUED);
        const ORV_GUI_WINDOW *dialog = orv_gui_get_window(ctx, ui_confirm_window());
        // A row the dialog does not use can have a negative id, and a label can have no text. Both
        // become an empty string, because building a std::string from a null pointer is undefined.
        auto label = [&](int id) {
            const char *t = id >= 0 ? orv_gui_label_get_text(ctx, id) : nullptr;
            return std::string(t ? t : "");
        };
        // Caption, labels and text are joined so that the test does not depend on which of them
        // carries a sentence. The line breaks between them mean that each sentence must still
        // stand whole in one widget.
        const std::string both = std::string(dialog->caption) + "\n" + label(ui_confirm_label_widget(0)) + "\n" +
                                 label(ui_confirm_label_widget(1)) + "\n" + label(ui_confirm_text_widget());
        EXPECT_NE(both.find("1 of the 2 photographs uses a denoise model (no-such-model)."), std::string::npos)
            << both;
        EXPECT_NE(both.find(std::string("At full size it runs for many minutes a photograph, ") + c.where +
                            ". Without it, they go out with the rest of their edit."),
                  std::string::npos)
            << both;
        // Closed without an answer: the next tick stops and forgets the task.
        ui_confirm_close(s);
        ui_export_tick(s);
        // A non-zero return means the list no longer knows the task: it has been forgotten, not
        // just stopped.
        EXPECT_NE(task_info(task, &info), 0);
        EXPECT_EQ(result(), "Export cancelled");
    }
    // "Without the model" starts it with the model taken out of every edit.
    ASSERT_TRUE(ui_click(EX.go_button));
    ASSERT_TRUE(ui_confirm_is_open(s));
    const int task = newest_task();
    ASSERT_TRUE(ui_click(ui_confirm_other_widget()));
    EXPECT_FALSE(ui_export_is_open(s));
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    // task_queued_edit answers with a negative number past the last edit, which ends the loop. The
    // index goes into the message so that a failure tells which photograph kept its model.
    for (int n = 0; task_queued_edit(task, n, edit) >= 0; n++)
        EXPECT_STREQ(edit->denoise_model, "") << n;
    delete edit;
    TASK_INFO info;
    ASSERT_EQ(task_info(task, &info), 0);
    // The answer is what lets the task go: it had been queued for as long as the question stood.
    EXPECT_NE(info.state, TASK_QUEUED);
}

// In remaining, elapsed and progress, -1 stands for not known, and the part of the line that needs
// the value is left out or worded differently. Progress counts in thousandths, so 400 is shown as
// 40%. The ahead field is the number of files of other tasks that come first.
struct ProgressCase {
    const char *name;
    int added, done, in_flight, ahead;
    double remaining, elapsed;
    const char *item, *label;
    int progress;
    const char *line;
};

TEST(ExportProgress, LineTable)
{
    // The "estimate" row shows the arithmetic: 1 of 4 done is 25%, 12.4 seconds are shown as 12s,
    // and the path is cut to its file name. An elapsed time of 65 becomes 1m05s. A label with
    // progress -1 reads "denoise to come", and without an elapsed time the whole part about the
    // current item is dropped, even though an item is named.
    const ProgressCase cases[] = {
        {"queued", 5, 0, 0, 2, -1, -1, "", "", -1, "Export queued: 5 files, after 2 others"},
        {"queued one", 1, 0, 0, 1, -1, -1, "", "", -1, "Export queued: 1 file, after 1 other"},
        {"first", 1, 0, 0, 0, -1, -1, "", "", -1, "Exporting files, 0/1 (0%)"},
        {"estimate", 4, 1, 1, 0, 12.4, 3, "/p/b.cr2", "", -1,
         "Exporting files, 1/4 (25%, estimated remaining time: 12s) - b.cr2, 3s so far"},
        {"to come", 2, 0, 1, 0, -1, 5, "/p/a.cr2", "scunet", -1,
         "Exporting files, 0/2 (0%) - a.cr2, denoise to come, 5s so far"},
        {"denoise", 2, 0, 1, 0, -1, 65, "/p/a.cr2", "scunet", 400,
         "Exporting files, 0/2 (0%) - a.cr2, denoise 40%, 1m05s so far"},
        {"no elapsed", 2, 1, 1, 0, -1, -1, "/p/a.cr2", "", -1, "Exporting files, 1/2 (50%)"},
    };
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.name);
        TASK_INFO info = {};
        info.added = c.added, info.done = c.done, info.in_flight = c.in_flight;
        info.remaining = c.remaining, info.elapsed = c.elapsed, info.progress = c.progress;
        snprintf(info.current_item, sizeof info.current_item, "%s", c.item);
        snprintf(info.current_label, sizeof info.current_label, "%s", c.label);
        char line[256];
        ex_progress_text(&info, c.ahead, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

TEST(ExportProgress, SummaryTable)
{
    // The kind is the return value: 1 for a finished task, 2 for a stopped one, 0 while there is
    // nothing to sum up. A stopped task with a file still in flight counts as 0, since its number
    // of written files can still change. Done includes the failures, so 3 done with 1 failed gives
    // "2 of 3", and effect is the share of the failures that wanted an effect.
    struct Case {
        int state, added, done, failed, in_flight, effect;
        int kind;
        const char *text;
    } cases[] = {
        {TASK_FINISHED, 3, 3, 0, 0, 0, 1, "JPEG into out: exported 3 files"},
        {TASK_FINISHED, 1, 1, 0, 0, 0, 1, "JPEG into out: exported 1 file"},
        {TASK_FINISHED, 3, 3, 1, 0, 0, 1, "JPEG into out: exported 2 of 3, 1 failed"},
        {TASK_FINISHED, 3, 3, 2, 0, 1, 1, "JPEG into out: exported 1 of 3, 2 failed, 1 for want of an effect"},
        {TASK_STOPPED, 6, 2, 0, 0, 0, 2, "JPEG into out: stopped, 2 of 6 written"},
        {TASK_STOPPED, 6, 2, 0, 1, 0, 0, ""},
        {TASK_RUNNING, 6, 2, 0, 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TASK_INFO info = {};
        snprintf(info.title, sizeof info.title, "JPEG into out");
        info.state = c.state, info.added = c.added, info.done = c.done, info.failed = c.failed;
        info.in_flight = c.in_flight;
        // The buffer is not initialised, so the rows of kind 0 also check that the function writes
        // an empty string instead of leaving the buffer untouched.
        char text[256];
        EXPECT_EQ(ex_summary_text(&info, c.effect, text, sizeof text), c.kind);
        EXPECT_STREQ(text, c.text);
    }
}

// A long title or file name is cut between characters: the summary and the
// progress line stay whole UTF-8 however the bytes fall.
TEST(ExportProgress, LongNamesAreCutBetweenCharacters)
{
    // The accent takes two bytes and the face four, so that a cut at a fixed number of bytes can
    // land at different places inside a character.
    const std::string e = "\xc3\xa9", face = "\xf0\x9f\x98\x80";
    auto times = [](const std::string &piece, int n) {
        std::string out;
        while (n-- > 0)
            out += piece;
        return out;
    };
    // The title is kept to at most 60 bytes. One letter and 29 accents make 59, and a 30th would
    // reach 61. Two letters and 14 faces make 58, and a 15th would reach 62. Thirty accents fill
    // the 60 exactly.
    const struct {
        std::string name, kept;
    } cases[] = {
        {"a" + times(e, 40), "a" + times(e, 29)},     // 60 bytes would end inside the 30th
        {"ab" + times(face, 20), "ab" + times(face, 14)},
        {times(e, 40), times(e, 30)},                  // 60 bytes end between two
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kept.size());
        TASK_INFO info = {};
        snprintf(info.title, sizeof info.title, "%s", c.name.c_str());
        info.state = TASK_FINISHED, info.added = 1, info.done = 1;
        char text[256];
        ASSERT_EQ(ex_summary_text(&info, 0, text, sizeof text), 1);
        EXPECT_EQ(std::string(text), c.kept + ": exported 1 file");
    }
    // The item's name is cut to 80 bytes.
    TASK_INFO info = {};
    info.added = 2, info.in_flight = 1, info.remaining = -1, info.elapsed = 3, info.progress = -1;
    // The folder is dropped before the name is measured: "x" and 19 faces take 1 + 76 = 77 bytes,
    // and the 20th face would end at 81. The extension falls away with the rest.
    snprintf(info.current_item, sizeof info.current_item, "/p/x%s.cr2", times(face, 30).c_str());
    char line[256];
    ex_progress_text(&info, 0, line, sizeof line);
    EXPECT_EQ(std::string(line), "Exporting files, 0/2 (0%) - x" + times(face, 19) + ", 3s so far");
}

TEST(ExportFolders, StartFolderTable)
{
    char buf[1024];
    const std::string tmp = fs::temp_directory_path().string();
    // The given folder wins when it exists, whatever the photograph's path says.
    EXPECT_EQ(std::string(ui_export_folder_start(tmp.c_str(), "/no/such/x.jpg", "fallback", buf, sizeof buf)), tmp);
    // With the folder missing, the photograph's own folder is next. Only that folder has to exist:
    // no file x.jpg is made for this.
    EXPECT_EQ(std::string(ui_export_folder_start("/no/such/folder", (tmp + "/x.jpg").c_str(), "fallback", buf,
                                                 sizeof buf)),
              tmp);
    EXPECT_STREQ(ui_export_folder_start("", "/no/such/folder/x.jpg", "fallback", buf, sizeof buf), "fallback");
    // Null for either path is taken like a path that leads nowhere, and the fallback is returned.
    EXPECT_STREQ(ui_export_folder_start(nullptr, nullptr, "fallback", buf, sizeof buf), "fallback");
}

// A real export through the window: PNG, 16 bits, half size, into a folder;
// identify reads what was written, and the menu line's result is kept.
TEST_F(ExportWindow, ExportsAPngOfHalfTheSize)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("identify");
    ui_fakes.chosen = {copy_of_coffee("coffee.png")};
    choose(EX.format_combo, EXPORT_PNG);
    choose(EX.bits_combo, 1);
    // Entry 2 makes the size field a percentage, so the "50" typed next halves both sides and
    // identify must report 300 x 200.
    choose(EX.resize_combo, 2);
    type_into(EX.size_field, "50");
    type_into(EX.folder_field, (dir_ + "/out").c_str());
    type_into(EX.name_field, "{name}-half");
    // The tick brings the title up to date with the choice, which was set directly and not through
    // the grid.
    ui_export_tick(s);
    EXPECT_EQ(title(), "Export - 1 photograph");
    ui_frame();
    // The picture is taken before the export starts, because the click on the button closes the
    // window. Writing a PNG needs Allegro's image add-on initialised.
    fs::create_directories(export_shots_dir());
    ASSERT_TRUE(al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((export_shots_dir() / "export-png.png").c_str(),
                               al_get_backbuffer(ui_world.display)));
    ASSERT_TRUE(ui_click(EX.go_button));
    EXPECT_FALSE(ui_export_is_open(s));
    const int task = newest_task();
    // No file has been finished at this point, so the result is the progress line at 0/1; run_out
    // then carries the task to its end and the summary takes the line's place.
    EXPECT_EQ(result(), "Exporting files, 0/1 (0%)");
    ASSERT_TRUE(run_out(task));
    EXPECT_EQ(result(), "PNG into out: exported 1 file");
    EXPECT_STREQ(EX.last_result, "PNG into out: exported 1 file");
    int code = -1;
    const std::string size =
        shell_output("identify -format '%w %h %z' '" + dir_ + "/out/coffee-half.png'", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(size, "300 200 16");
    ui_export_clear_result(s);
    EXPECT_STREQ(EX.last_result, "");
}

// A failed export says why in the window: the first photograph that failed,
// its reason, and how many others failed, not only that the log says why.
TEST_F(ExportWindow, AFailedExportSaysWhy)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // A plain file stands where a parent folder would be needed, so making "blocked/out" below it
    // fails with "Not a directory", whoever runs the test.
    std::ofstream(dir_ + "/blocked") << "a file where a folder should be";
    DngSpec spec;
    // The levels are the wrong way round on purpose: a black level of 6000 above a white level of
    // 4000 leaves no range to develop, so this file must fail by itself while its output folder
    // can be made.
    spec.black = 6000;
    spec.white = 4000;
    ASSERT_TRUE(write_bytes(dir_ + "/levels.dng", dng_build(spec)));
    // The said text is the whole result line, with the counts and the full stop. The notice text
    // is only the part about the first failure, looked for inside the dialog.
    struct Case {
        const char *what;
        std::vector<std::string> photos;
        std::string folder;
        const char *said;
        const char *notice;
    } const cases[] = {
        {"the output folder cannot be made", {copy_of_coffee("coffee.png")}, dir_ + "/blocked/out",
         "PNG into out: exported 0 of 1, 1 failed. coffee.png: the output folder could not be made (Not a "
         "directory).",
         "coffee.png: the output folder could not be made (Not a directory)"},
        {"a RAW whose black level lies above its white level", {dir_ + "/levels.dng"}, dir_ + "/out",
         "PNG into out: exported 0 of 1, 1 failed. levels.dng: its black level is not below its white level.",
         "levels.dng: its black level is not below its white level"},
        {"three that fail", {copy_of_coffee("c1.png"), copy_of_coffee("c2.png"), copy_of_coffee("c3.png")},
         dir_ + "/blocked/out",
         "PNG into out: exported 0 of 3, 3 failed. c1.png: the output folder could not be made (Not a directory); "
         "2 others failed too.",
         "c1.png: the output folder could not be made (Not a directory)"},
    };
    choose(EX.format_combo, EXPORT_PNG);
    choose(EX.resize_combo, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!ui_export_is_open(s))
            ui_export_toggle(s);
        ui_fakes.chosen = c.photos;
        type_into(EX.folder_field, c.folder.c_str());
        ASSERT_TRUE(ui_click(EX.go_button));
        // The second case is recognised by its address, which works because c is a reference to
        // the array's element; a copy would never match.
        const bool shot = &c == &cases[1];
        if (shot) // open again while it runs: the result arrives in the window
            ui_export_toggle(s);
        ASSERT_TRUE(run_out(newest_task()));
        EXPECT_EQ(result(), c.said);
        EXPECT_STREQ(EX.last_result, c.said);
        // The notice gives the same reason as the window.
        ASSERT_TRUE(ui_confirm_is_open(s));
        std::string notice;
        for (int id : {ui_confirm_label_widget(0), ui_confirm_label_widget(1), ui_confirm_text_widget()}) {
            // As with the denoise question, a missing row or a null text counts as empty.
            const char *t = id >= 0 ? orv_gui_label_get_text(ctx, id) : nullptr;
            notice += std::string(t ? t : "") + "\n";
        }
        EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
        ui_confirm_close(s);
        if (shot) {
            ASSERT_TRUE(ui_export_is_open(s));
            ui_confirm_close(s);
            ui_frame();
            fs::create_directories(export_shots_dir());
            EXPECT_TRUE(al_save_bitmap((export_shots_dir() / "export-failed.png").c_str(),
                                       al_get_backbuffer(ui_world.display)));
        }
    }
    // The second case is the one that gets this folder made, and fs::is_empty throws if it does
    // not exist. The line thus checks two things: the folder was made, and the failed RAW left no
    // partial file in it.
    EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
}

TEST_F(ExportWindow, StopSaysWhatWasWritten)
{
    // With no export under way the button only says so. This comes before the skip so that it is
    // checked without the photograph as well.
    ASSERT_TRUE(ui_click(EX.stop_button));
    EXPECT_EQ(result(), "Nothing to cancel");
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // Each copy has its own name, and so its own output file; the files are counted at the end.
    for (int i = 0; i < 8; i++)
        ui_fakes.chosen.push_back(copy_of_coffee(("c" + std::to_string(i) + ".png").c_str()));
    choose(EX.format_combo, EXPORT_TIFF);
    type_into(EX.folder_field, (dir_ + "/out").c_str());
    ASSERT_TRUE(ui_click(EX.go_button));
    const int task = newest_task();
    // Stopped once the first file is out.
    TASK_INFO info;
    // The task is run in slices of 0.05 seconds, so that the stop comes soon after the first file
    // and before the eighth. The 120 seconds only keep a stuck export from hanging the test.
    for (const double end = al_get_time() + 120; al_get_time() < end;) {
        ASSERT_EQ(task_info(task, &info), 0);
        if (info.done > 0)
            break;
        run_out(task, 0.05);
    }
    // Starting the export closed the window, so it has to be opened again before its stop button
    // can be clicked.
    ui_export_toggle(s);
    ASSERT_TRUE(ui_click(EX.stop_button));
    EXPECT_EQ(result(), "Cancelled");
    // The stop is announced at once, but a file may still be under way. Only after the task has
    // run out are the counts final and the summary written.
    ASSERT_TRUE(run_out(task));
    ASSERT_EQ(task_info(task, &info), 0);
    EXPECT_LT(info.done, 8);
    EXPECT_GT(info.done - info.failed, 0);
    char expected[128];
    // Failed files count as done but not as written, so they are taken off, here and in the count
    // of files in the folder.
    snprintf(expected, sizeof expected, "TIFF into out: stopped, %d of 8 written", info.done - info.failed);
    EXPECT_STREQ(EX.last_result, expected);
    // Only whole files: every one written reads as a TIFF.
    int files = 0;
    for (const auto &e : fs::directory_iterator(dir_ + "/out")) {
        files++;
        int code = -1;
        shell_output("identify '" + e.path().string() + "'", &code);
        EXPECT_EQ(code, 0) << e.path();
    }
    EXPECT_EQ(files, info.done - info.failed);
}

// A long export as 16-bit TIFFs, the last a 6000 x 4000 picture: while it
// runs its line counts the files, names the one under way with its time,
// and after the first file estimates the rest.
TEST_F(ExportWindow, LongExportShowsItsProgress)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    for (int i = 0; i < 4; i++)
        ui_fakes.chosen.push_back(copy_of_coffee(("c" + std::to_string(i) + ".png").c_str()));
    choose_a_large_picture();
    set_up_full_tiffs();
    ASSERT_TRUE(ui_click(EX.go_button));
    const int task = newest_task();
    // Each of these texts shows only for part of the run, so a flag stays set once one reading has
    // contained it.
    bool counted = false, estimated = false, named = false;
    for (const double end = al_get_time() + 300; al_get_time() < end;) {
        char line[256];
        ui_export_progress_line(task, line, sizeof line);
        const std::string l = line;
        // The bracket is left open in the search because an estimate may follow the percentage: 1
        // of 5 is 20%, the four small copies and the large picture.
        counted = counted || l.find("Exporting files, 1/5 (20%") != std::string::npos;
        estimated = estimated || l.find("estimated remaining time: ") != std::string::npos;
        named = named || (l.find(" - big.png, ") != std::string::npos && l.find("s so far") != std::string::npos);
        TASK_INFO info;
        ASSERT_EQ(task_info(task, &info), 0);
        // The state alone does not end the loop: no file may be in flight either, or the checks
        // below could read the folder too early.
        if (info.state == TASK_FINISHED && info.in_flight == 0)
            break;
        run_out(task, 0.05);
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(estimated);
    EXPECT_TRUE(named);
    EXPECT_EQ(result(), "TIFF into out: exported 5 files");
    int code = -1;
    const std::string depth = shell_output("identify -format '%w %h %z' '" + dir_ + "/out/big.tif'", &code);
    EXPECT_EQ(depth, "6000 4000 16");
}

// The editor gets one argument, the 16-bit TIFF beside the original; a
// second hand-over waits for the first, a stopped one does not block.
TEST_F(ExportWindow, ExternalEditor)
{
    // The refusal for want of a photograph needs no file, so it is checked before the test can be
    // skipped.
    ASSERT_EQ(ui_export_edit_externally(s), -1);
    EXPECT_EQ(status(), "there is no photograph to hand to an editor");
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("tiffinfo");
    const std::string script = dir_ + "/editor.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$#\" > '" << dir_ << "/args'\nfor a; do echo \"$a\" >> '" << dir_
                          << "/args'; done\n";
    chmod(script.c_str(), 0755);
    snprintf(s->settings.external_editor, sizeof s->settings.external_editor, "%s", script.c_str());
    ui_fakes.cursor = copy_of_coffee("coffee.png");

    // Stopped before its item ran: no result comes, the next one is free to go.
    ASSERT_EQ(ui_export_edit_externally(s), 0);
    EXPECT_EQ(status(), "exporting for the editor...");
    ASSERT_EQ(ui_export_edit_externally(s), -1);
    EXPECT_EQ(status(), "a frame is already on its way to the editor");
    // The tick between the stop and the next request lets the window notice that the first
    // hand-over will bring no result and give up waiting for it.
    task_stop(newest_task());
    ui_export_tick(s);
    ASSERT_EQ(ui_export_edit_externally(s), 0);
    ASSERT_TRUE(run_out(newest_task()));
    const std::string file = dir_ + "/coffee-edit.tif";
    EXPECT_EQ(std::string(ui_export_editor_file()), file);
    EXPECT_EQ(status(), "opened coffee-edit.tif in editor.sh");
    // The editor is a separate process, so its file is waited for, up to 200 times 0.02 seconds,
    // about 4 seconds.
    for (int i = 0; i < 200 && !fs::exists(dir_ + "/args"); i++)
        al_rest(0.02);
    // The file appears with the script's first echo, before the arguments are appended; the short
    // rest gives the script time to finish.
    al_rest(0.1);
    std::ifstream in(dir_ + "/args");
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, file);
    int code = -1;
    const std::string info = shell_output("tiffinfo '" + file + "'", &code);
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
}

// The window's fields as its rows read, top to bottom and left to right in
// a row: those Tab can reach, shown and enabled.
std::vector<int> export_fields_in_rows(ORV_GUI_CTX *ctx)
{
    std::vector<const ORV_GUI_WIDGET *> fields;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_export_window());
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
        const bool takes_focus = wg->kind == ORV_GUI_KIND_BUTTON || wg->kind == ORV_GUI_KIND_SLIDER ||
                                 wg->kind == ORV_GUI_KIND_TEXTAREA || wg->kind == ORV_GUI_KIND_CHECKBOX ||
                                 wg->kind == ORV_GUI_KIND_COMBOBOX;
        if (takes_focus && wg->visible && wg->enabled)
            fields.push_back(wg);
    }
    // Heights less than about a pixel apart count as one row, where x decides. Widgets at y 100
    // and 100.5 are thus ordered left to right, while one at 102 comes after both.
    std::stable_sort(fields.begin(), fields.end(), [](const ORV_GUI_WIDGET *a, const ORV_GUI_WIDGET *b) {
        return a->y + 1 < b->y || (a->y < b->y + 1 && a->x < b->x);
    });
    std::vector<int> ids;
    for (const ORV_GUI_WIDGET *wg : fields)
        ids.push_back(wg->id);
    return ids;
}

// Presses Tab once, with Shift to go back, and returns the id of the widget that has the focus
// afterwards.
int export_tab(bool back)
{
    ui_key(ALLEGRO_KEY_TAB, back ? ALLEGRO_KEYMOD_SHIFT : 0);
    return orv_gui_get_focus(ui_world.ctx);
}

// Tab from the Name field goes round every field in row order and back to
// it, Shift+Tab the other way, whichever encoding lists the format shows.
TEST_F(ExportWindow, TabWalksTheFieldsInRowOrder)
{
    struct Case {
        int format;
        const char *what;
        size_t encodings;
    } cases[] = {
        {EXPORT_JPEG, "JPEG: two encoding lists", 2},
        {EXPORT_PNG, "PNG: one", 1},
        {EXPORT_WEBP, "WebP: nothing to set", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        choose(EX.format_combo, c.format);
        // The rows are collected anew for each format, since the encoding combos come and go with
        // it. Collecting them from the widgets, and not from a fixed list, lets a new field join
        // the check by itself.
        const std::vector<int> rows = export_fields_in_rows(ctx);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), EX.preset_combo);
        EXPECT_EQ(rows.back(), EX.close_button);
        EXPECT_EQ((size_t)std::count_if(rows.begin(), rows.end(),
                                        [](int id) { return id == EX.encoding_first || id == EX.encoding_second; }),
                  c.encodings);
        // The click gives the name field the focus, which is where both walks start.
        ASSERT_TRUE(ui_click(EX.name_field));
        const size_t start = std::find(rows.begin(), rows.end(), EX.name_field) - rows.begin();
        ASSERT_LT(start, rows.size());
        const size_t n = rows.size();
        // Step n lands on the start again, so the last pass proves that the round closes without
        // leaving out a field or visiting one twice.
        for (size_t i = 1; i <= n; i++)
            EXPECT_EQ(export_tab(false), rows[(start + i) % n]) << "Tab " << i;
        // n is added before i is taken off because these are unsigned numbers: with start 2 and i
        // 5, start - i alone would wrap round to a huge value.
        for (size_t i = 1; i <= n; i++)
            EXPECT_EQ(export_tab(true), rows[(start + n - i) % n]) << "Shift+Tab " << i;
    }
}

// At scale 1, for each format's encodings: the row names, buttons and check
// boxes fit whole; the combos' items fit or end in "..."; a result wraps on
// as many lines as it needs, the window growing for the longest.
TEST_F(ExportWindow, EveryTextFitsOrEndsInDots)
{
    for (int format = 0; format < EXPORT_FORMATS; format++) {
        SCOPED_TRACE(format);
        choose(EX.format_combo, format);
        ui_expect_texts_fit(ui_export_window(), {});
    }
    ASSERT_TRUE(ui_click(EX.marks_setup));
    EXPECT_EQ(result(), "No watermark plug-in is installed here");
    ui_expect_texts_fit(ui_export_window(), {});
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_export_window());
    // The usual height is taken with a short result on show; every text below is measured against
    // it.
    const float height = win->h;
    const struct {
        std::string text;
        bool taller; /* more lines than the window keeps room for */
    } results[] = {
        {"preset loaded. Its old watermark is the export's own watermark now; save to keep it", false},
        {"Set them up in the Plugins panel; they show on the open photograph with their own outline", false},
        {"Open a photograph to set the export's watermarks up over it", false},
        {"The watermark plug-in is switched off in View > Plugins", false},
        {"Exporting files, 1024/1024 (100%, estimated remaining time: 86400s) - "
         "IMG_20240512_183045_the_longest_name_a_camera_or_a_person_gives_it.CR3, denoise 100%, 59m59s so far",
         false},
        {"Export refused: the plug-in " + std::string(180, 'W'), true},
    };
    for (const auto &r : results) {
        SCOPED_TRACE(r.text);
        ex_set_result(s, r.text.c_str());
        // A frame has to pass before the widths and the window's height are compared, so that the
        // new result has been laid out.
        ui_frame();
        ui_expect_texts_fit(ui_export_window(), {});
        EXPECT_EQ(win->h > height, r.taller);
        if (r.text.find("IMG_") != std::string::npos) {
            fs::create_directories(export_shots_dir());
            EXPECT_TRUE(al_save_bitmap((export_shots_dir() / "export-long-result.png").c_str(),
                                       al_get_backbuffer(ui_world.display)));
        }
        // The next opening starts from the usual height.
        ui_export_toggle(s);
        ui_export_toggle(s);
        EXPECT_EQ(win->h, height);
    }
    // Opening the window again also clears the last result, not only the extra height.
    EXPECT_EQ(result(), "");
}

// A result breaks at spaces, and a word longer than a line between two
// characters: every line fits, nothing is lost, and a break of its own stays.
TEST_F(ExportWindow, ResultsWrapBetweenWordsAndCharacters)
{
    const std::string e = "\xc3\xa9", face = "\xf0\x9f\x98\x80";
    std::string accents, faces;
    for (int i = 0; i < 150; i++)
        accents += e;
    for (int i = 0; i < 60; i++)
        faces += face;
    const struct {
        std::string text;
        int lines; /* -1: as many as the glyphs take */
    } cases[] = {
        {"preset loaded", 1},
        {"preset loaded. Its old watermark is the export's own watermark now; save to keep it", 2},
        {"two\nlines", 2},
        {"in " + accents + " out", -1},
        {faces, -1},
    };
    // The room inside the label, in pixels, which each line's drawn width is held against.
    const float room = orv_gui_widget_text_room(ctx, EX.result_label);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ex_set_result(s, c.text.c_str());
        const std::string shown = orv_gui_label_get_text(ctx, EX.result_label);
        // A break inside a multi-byte character would leave broken sequences on both sides of it.
        EXPECT_TRUE(orv_str_utf8_valid(shown.data(), shown.size()));
        std::string joined;
        int lines = 0;
        // The bound includes the size itself, so a text ending in a line break would count its
        // last, empty line. For "two\nlines" the first line ends at 3 and the second starts at 4
        // and ends at 9; at then becomes 10 and the loop stops at two lines.
        for (size_t at = 0; at <= shown.size(); lines++) {
            const size_t end = std::min(shown.find('\n', at), shown.size());
            const std::string line = shown.substr(at, end - at);
            EXPECT_LE((float)al_get_text_width(ctx->default_font, line.c_str()), room) << line;
            joined += line;
            at = end + 1;
        }
        if (c.lines > 0)
            EXPECT_EQ(lines, c.lines) << shown;
        else
            EXPECT_GT(lines, 1) << shown;
        // Wrapping may swap a space for a line break, so both are taken out of the original before
        // comparing. The shown text lost its breaks when it was split and needs only its spaces
        // removed.
        std::string spaced = c.text;
        spaced.erase(std::remove_if(spaced.begin(), spaced.end(), [](char k) { return k == ' ' || k == '\n'; }),
                     spaced.end());
        joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
        EXPECT_EQ(joined, spaced) << "nothing lost";
    }
}

// The chroma subsampling list, open, is as wide as its longest entry; the
// closed box, cut, offers the whole entry as its tooltip.
TEST_F(ExportWindow, TheOpenSubsamplingListShowsEveryEntryWhole)
{
    choose(EX.format_combo, EXPORT_JPEG);
    orv_gui_combobox_set_selected(ctx, EX.encoding_first, 0);
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, EX.encoding_first, &x, &y, &w, &h));
    char whole[128];
    // A return of 1 says that the closed box cuts its text; the buffer then holds the entry in
    // full.
    EXPECT_EQ(orv_gui_widget_cut_text(ctx, EX.encoding_first, x + w / 2, y + h / 2, whole, sizeof whole), 1);
    EXPECT_STREQ(whole, "Colour 4:2:0 (smallest)");
    ASSERT_TRUE(ui_click(EX.encoding_first));
    ASSERT_EQ(ctx->open_combobox, EX.encoding_first);
    const float room = orv_gui_combobox_list_room(ctx, EX.encoding_first);
    for (int i = 0; i < orv_gui_combobox_get_count(ctx, EX.encoding_first); i++) {
        const char *entry = orv_gui_combobox_get_item_text(ctx, EX.encoding_first, i);
        SCOPED_TRACE(entry);
        EXPECT_LE((float)al_get_text_width(ctx->default_font, entry), room);
    }
    fs::create_directories(export_shots_dir());
    EXPECT_TRUE(al_save_bitmap((export_shots_dir() / "export-open-subsampling.png").c_str(),
                               al_get_backbuffer(ui_world.display)));
    // The list is closed first, since the tooltip to be checked belongs to the closed box.
    orv_gui_close_menus(ctx);
    // Resting on the closed box brings up its tooltip, the whole entry first.
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2);
    ASSERT_EQ(ctx->tooltip_id, EX.encoding_first);
    // The start of the hover is moved back by 5 seconds instead of waiting, so the next frame
    // finds the tooltip due.
    ctx->tooltip_time -= 5;
    ui_frame();
    EXPECT_TRUE(al_save_bitmap((export_shots_dir() / "export-subsampling-tooltip.png").c_str(),
                               al_get_backbuffer(ui_world.display)));
}

} // namespace
