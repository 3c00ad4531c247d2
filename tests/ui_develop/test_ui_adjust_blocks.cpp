// The panel's lens, camera profile, model noise reduction and Info blocks:
// the fourteen lines, the taken field and keywords, the lens source and its
// saved profiles, the camera profile's entries and the model choice's steps,
// on the CR2 and coffee.png, with pictures of Optics and Info.
#include <allegro5/allegro_ttf.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "develop_env.h"
#include "edit/edit_history.h"
#include "model/model_runtime.h"
#include "model/model_store.h"
#include "orv_gui_text.h"
#include "orv_gui_text_private.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_confirm.h"
#include "shell_out.h"
#include "test_needs.h"

namespace {

class Blocks : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-adjust-blocks"; }
    void configure() override
    {
        app_->ui_scale = 1;
        app_->settings.develop_keep = 0;
        app_->settings.write_xmp = 0;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void placed() override
    {
        orv_gui_window_set_flags(ctx_, window_, ORV_GUI_WF_NOT_MOVABLE | ORV_GUI_WF_NO_TITLEBAR);
        orv_gui_window_set_zorder(ctx_, window_, ORV_GUI_ZORDER_FIXED, 0);
        ASSERT_EQ(ui_adjust_build(app_, window_), 0);
        ui_adjust_set_rect(app_, 600, 0, 300, 600);
        ui_adjust_set_visible(app_, 1);
    }
    void before_close() override
    {
        orv_gui_sectionlist_free(&adj.sections);
        memset(&adj, 0, sizeof adj);
    }

    void open(const fs::path &source, const std::string &name = "")
    {
        std::string path = photo(source, name);
        ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0) << ui_develop_status();
        ui_develop_flush();
        ui_adjust_sync(app_);
    }
    /* A pick from a combo's list, as the toolkit hands it on. */
    void choose(int combo, int index)
    {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx_, combo);
        ASSERT_NE(wg, nullptr);
        auto *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
        cd->selected = index;
        cd->on_select(combo, index, cd->on_select_user);
    }
    void type(int field, const char *text) { orv_gui_textarea_set_text(ctx_, field, text); }
    std::string text(int id) const { return orv_gui_label_get_text(ctx_, id); }
    std::string item(int combo, int i) const { return orv_gui_combobox_get_item_text(ctx_, combo, i); }
    int selected(int combo) const { return orv_gui_combobox_get_selected(ctx_, combo); }
    const EDIT_PARAMS &edit() const { return *ui_develop_params(); }
    std::string line(int i) const { return text(adj.exif_label[i]); }
};

RAW_IMAGE *blank_raw()
{
    static RAW_IMAGE raw;
    memset(&raw, 0, sizeof raw);
    snprintf(raw.name, sizeof raw.name, "a.cr2");
    raw.width = 6, raw.height = 4;
    raw.model_known = 1;
    return &raw;
}

TEST(InfoLines, ExposureProgramMeteringAndTheRest)
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct {
        float shutter, aperture, iso;
        int program, metering;
        const char *exposure, *modes;
    } cases[] = {
        {0.004f, 8, 200, 3, 5, "1/250 s  f/8.0  ISO 200", "aperture priority, pattern"},
        {2, 5.6f, 100, 1, 0, "2.0 s  f/5.6  ISO 100", "manual"},
        {0, 0, 0, 0, 6, "", "partial"},
        {0, 0, 0, 9, 7, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exposure);
        RAW_IMAGE *raw = blank_raw();
        raw->shutter = c.shutter, raw->aperture = c.aperture, raw->iso = c.iso;
        raw->exposure_program = c.program, raw->metering_mode = c.metering;
        char lines[14][160];
        info_lines(raw, nullptr, lines);
        EXPECT_STREQ(lines[5], c.exposure);
        EXPECT_STREQ(lines[7], c.modes);
    }
    // Only sensor data from a camera is said to be missing from the decoder's list.
    struct {
        uint32_t rendered;
        const char *make, *model;
        int known;
        const char *camera, *colour;
    } bodies[] = {
        {0, "Canon", "EOS 99X", 0, "Canon EOS 99X", "colour from the decoder, which does not list this body"},
        {0, "Canon", "EOS 30D", 1, "Canon EOS 30D", "colour from the decoder"},
        {1, "", "", 0, "", "colour from the decoder"},                            // a PNG
        {1, "Canon", "Canon EOS 30D", 0, "Canon EOS 30D", "colour from the decoder"}, // a camera's JPEG
        {0, "", "", 0, "", "colour from the decoder"},
    };
    for (const auto &b : bodies) {
        SCOPED_TRACE(b.colour);
        RAW_IMAGE *raw = blank_raw();
        raw->rendered = b.rendered, raw->model_known = b.known;
        snprintf(raw->make, sizeof raw->make, "%s", b.make);
        snprintf(raw->model, sizeof raw->model, "%s", b.model);
        char lines[14][160];
        info_lines(raw, nullptr, lines);
        EXPECT_STREQ(lines[2], b.camera);
        EXPECT_STREQ(lines[13], b.colour);
    }
    RAW_IMAGE *raw = blank_raw();
    raw->timestamp = 1248181400; // 2009-07-21 13:03:20 UTC
    raw->has_gps = 1, raw->latitude = -33.5, raw->longitude = 151.25, raw->altitude = 12;
    METADATA meta;
    metadata_defaults(&meta);
    char lines[14][160];
    info_lines(raw, &meta, lines);
    EXPECT_STREQ(lines[0], "a.cr2");
    EXPECT_STREQ(lines[1], "6x4");
    // A quarter turn, a RAW's or a portrait JPEG's, is told upright; a half turn is not swapped.
    for (int flip : {5, 6, 21, 22}) {
        raw->flip = flip;
        info_lines(raw, &meta, lines);
        EXPECT_STREQ(lines[1], "4x6") << flip;
    }
    raw->flip = 3;
    info_lines(raw, &meta, lines);
    EXPECT_STREQ(lines[1], "6x4");
    raw->flip = 0;
    EXPECT_STREQ(lines[3], "lens not recorded");
    EXPECT_STREQ(lines[4], ""); // no focal length
    EXPECT_STREQ(lines[6], "2009-07-21 13:03:20");
    EXPECT_STREQ(lines[10], "position 33.50000 S, 151.25000 E, 12 m");
    meta.captured = 1248181400 + 3600;
    info_lines(raw, &meta, lines);
    EXPECT_STREQ(lines[6], "camera said 2009-07-21 13:03:20");
    info_lines(nullptr, &meta, lines);
    for (auto &l : lines)
        EXPECT_STREQ(l, "");
}

TEST_F(Blocks, TheCr2sInfoLinesAndItsTakenField)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_INFO);
    EXPECT_EQ(line(0), "IMG_5952.CR2");
    EXPECT_EQ(line(3), "EF-S 18-55mm f/3.5-5.6"); // from the maker notes
    EXPECT_EQ(line(4), "22 mm");
    EXPECT_EQ(line(5), "1/400 s  f/22.0  ISO 640");
    EXPECT_EQ(line(6), "2009-07-21 13:03:20");
    const int taken = ui_adjust_taken_widget();
    ASSERT_GE(taken, 0);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx_, taken), "2009-07-21 13:03:20");

    // A whole time sets the override; a half-typed one is neither stored
    // nor written over; an empty field goes back to the camera's time.
    struct {
        const char *typed;
        int64_t captured;
        const char *field, *line7; /* the field after a synchronisation */
    } steps[] = {
        {"2009-07-21 14:00:00", 1248184800, "2009-07-21 14:00:00", "camera said 2009-07-21 13:03:20"},
        {"2024-06-", 1248184800, "2009-07-21 14:00:00", "camera said 2009-07-21 13:03:20"},
        {"", 0, "2009-07-21 13:03:20", "2009-07-21 13:03:20"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.typed);
        type(taken, s.typed);
        ui_adjust_tick(app_);
        ui_adjust_tick(app_);
        EXPECT_EQ(ui_develop_metadata()->captured, s.captured);
        ui_adjust_sync(app_);
        // A synchronisation shows the time in force again.
        EXPECT_STREQ(orv_gui_textarea_get_text(ctx_, taken), s.field);
        EXPECT_EQ(line(6), s.line7);
    }
}

// The program and metering lines against exiftool's EXIF codes (the CR2's
// maker note holds other codes for them), and the camera without its make
// twice, on the CR2, a camera's JPEG and a PNG without any EXIF.
TEST_F(Blocks, ProgramMeteringAndCameraAsExiftoolReadsThem)
{
    const fs::path hubble = skimage_data / "hubble_deep_field.jpg";
    NEED(cr2_source);
    NEED(coffee);
    NEED(hubble);
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    const std::string jpeg = (dir_ / "camera.jpg").string();
    fs::copy_file(hubble, jpeg);
    int status = -1;
    shell_output("exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS 30D' -ExposureProgram#=3 "
                 "-MeteringMode#=5 '" + jpeg + "'",
                 &status);
    ASSERT_EQ(status, 0);
    const char *const programs[] = {"",         "manual", "program",  "aperture priority", "shutter priority",
                                    "creative", "action", "portrait", "landscape"};
    const char *const meterings[] = {"", "average", "centre weighted", "spot", "multi spot", "pattern", "partial"};
    struct {
        std::string path;
        const char *camera, *status_camera;
    } cases[] = {
        {cr2_source.string(), "Canon EOS 30D", " | Canon EOS 30D | "},
        {jpeg, "Canon EOS 30D", " | Canon EOS 30D | "},
        {coffee.string(), "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string read =
            shell_output("exiftool -s3 -n -ExifIFD:ExposureProgram -ExifIFD:MeteringMode '" + c.path + "'");
        int program = 0, metering = 0;
        sscanf(read.c_str(), "%d %d", &program, &metering);
        ASSERT_TRUE(program >= 0 && program <= 8 && metering >= 0 && metering <= 6) << read;
        std::string want = programs[program];
        if (program && metering)
            want += ", ";
        want += meterings[metering];

        ASSERT_NO_FATAL_FAILURE(open(c.path));
        ui_adjust_show_section(app_, SEC_INFO);
        EXPECT_EQ(line(7), want) << read;
        EXPECT_EQ(line(2), c.camera);
        if (c.status_camera) {
            EXPECT_NE(std::string(ui_develop_status()).find(c.status_camera), std::string::npos)
                << ui_develop_status();
        }
    }
    // No camera, no word of a body.
    EXPECT_EQ(line(13), "colour from the decoder");
}

TEST_F(Blocks, HalfATimeStaysInTheFieldBetweenTicks)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_INFO);
    const int taken = ui_adjust_taken_widget();
    type(taken, "2024-06-");
    for (int i = 0; i < 3; i++)
        ui_adjust_tick(app_);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx_, taken), "2024-06-");
    EXPECT_EQ(ui_develop_metadata()->captured, 0);
}

TEST_F(Blocks, FieldsAndKeywordsReachTheMetadata)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_INFO);
    type(ui_adjust_keyword_widget(), "harbour, boats");
    type(adj.info_field[0], "Evening");
    type(adj.info_field[7], "Ann");
    ui_adjust_tick(app_);
    const METADATA *m = ui_develop_metadata();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->keyword_count, 2);
    EXPECT_STREQ(m->keywords[0], "harbour");
    EXPECT_STREQ(m->keywords[1], "boats");
    EXPECT_STREQ(m->title, "Evening");
    EXPECT_STREQ(m->artist, "Ann");
    // What the develop view holds comes back into the fields.
    METADATA changed = *m;
    snprintf(changed.title, sizeof changed.title, "Morning");
    ui_develop_set_metadata(app_, &changed);
    ui_adjust_sync(app_);
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx_, adj.info_field[0]), "Morning");
}

// Pasted text that is not UTF-8 (Latin-1, a UTF-16 byte-order mark, an
// encoded surrogate) reaches the metadata and the sidecar as U+FFFD, and
// the sidecar is JSON a strict reader takes.
TEST_F(Blocks, PastedBytesThatAreNotUtf8ReachTheSidecarAsUtf8)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ui_adjust_show_section(app_, SEC_INFO);
    _orvgui_clipboard_take_hook = [](ORV_GUI_CTX *) { return strdup("J\xfcrgen Caf\xe9 \xff\xfe \xed\xa0\x80"); };
    orv_gui_set_focus(ctx_, adj.info_field[0]);
    ALLEGRO_EVENT paste = {};
    paste.type = ALLEGRO_EVENT_KEY_CHAR;
    paste.keyboard.keycode = ALLEGRO_KEY_V;
    paste.keyboard.unichar = 22;
    paste.keyboard.modifiers = ALLEGRO_KEYMOD_CTRL;
    orv_gui_process_event(ctx_, paste);
    _orvgui_clipboard_take_hook = nullptr;
    ui_adjust_tick(app_);
    const std::string r = "\uFFFD", shown = "J" + r + "rgen Caf" + r + " " + r + r + " " + r + r + r;
    EXPECT_EQ(std::string(ui_develop_metadata()->title), shown);
    ASSERT_EQ(ui_develop_save(app_), 0);
    const std::string sidecar = (dir_ / "photos" / cr2_source.filename()).string() + ".vrel";
    int status = -1;
    const std::string read = shell_output(
        "python3 -c 'import json, sys; sys.stdout.buffer.write(json.load(open(sys.argv[1], "
        "encoding=\"utf-8\"))[\"metadata\"][\"title\"].encode())' '" + sidecar + "'", &status);
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, shown);
}

TEST_F(Blocks, LensSourcesAndASavedProfile)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ASSERT_EQ(orv_gui_combobox_get_count(ctx_, adj.lens_combo), 2);
    EXPECT_EQ(item(adj.lens_combo, 0), "Lens: no profile");
    EXPECT_EQ(item(adj.lens_combo, 1), "Lens: match automatically");

    // The CR2 names its lens only in its maker notes; lensfun has it.
    NEED(lensfun_db);
    choose(adj.lens_combo, 1);
    EXPECT_EQ(edit().lens_auto, 1);
    EXPECT_FALSE(edit_lens_is_identity(&edit().lens));
    EXPECT_EQ(text(adj.lens_label), "Profile: Canon EF-S 18-55mm f/3.5-5.6");
    choose(adj.lens_combo, 0);
    EXPECT_EQ(edit().lens_auto, 0);
    EXPECT_EQ(text(adj.lens_label), "Profile: none");

    // Saving needs a name; a saved one is listed and can be chosen.
    on_button(adj.lens_save, app_);
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.lens_combo), 2);
    type(adj.lens_name, "wide end");
    on_button(adj.lens_save, app_);
    EXPECT_STREQ(app_->status, "lens profile saved");
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx_, adj.lens_name), "");
    ASSERT_EQ(orv_gui_combobox_get_count(ctx_, adj.lens_combo), 3);
    EXPECT_EQ(item(adj.lens_combo, 2), "wide end");
    choose(adj.lens_combo, 2);
    EXPECT_EQ(edit().lens_auto, 0);
    EXPECT_STREQ(edit().lens_profile_name, "wide end");
    EXPECT_EQ(text(adj.lens_label), "Profile: wide end");
    ui_adjust_sync(app_);
    EXPECT_EQ(selected(adj.lens_combo), 2);

    // The develop shortcut's step.
    EDIT_PARAMS e = edit();
    const int on = 1;
    lens_frame(&e, &on);
    EXPECT_EQ(e.lens_auto, 1);
    EXPECT_STREQ(e.lens_profile_name, "");
}

TEST_F(Blocks, ARenderedPictureMatchesNoLens)
{
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open(coffee));
    choose(adj.lens_combo, 1);
    EXPECT_EQ(edit().lens_auto, 1);
    EXPECT_TRUE(edit_lens_is_identity(&edit().lens));
    EXPECT_EQ(text(adj.lens_label), "Profile: none matched this lens");
    // Without sensor data only the camera matrix is offered.
    EXPECT_EQ(item(adj.dcp_combo, 0), "Camera profile: automatic (camera matrix)");
    EXPECT_EQ(orv_gui_combobox_get_count(ctx_, adj.dcp_combo), 2);
}

TEST_F(Blocks, CameraProfileChoicesAndSwitches)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ASSERT_GE(orv_gui_combobox_get_count(ctx_, adj.dcp_combo), 2);
    EXPECT_EQ(item(adj.dcp_combo, 1), "Camera profile: camera matrix");
    choose(adj.dcp_combo, 1);
    EXPECT_STREQ(edit().dcp_profile, "builtin");
    choose(adj.dcp_combo, 0);
    EXPECT_STREQ(edit().dcp_profile, "");

    // A profile no longer installed shows automatic.
    EDIT_PARAMS e = edit();
    snprintf(e.dcp_profile, sizeof e.dcp_profile, "gone.dcp");
    ui_develop_set_params(app_, &e, 0);
    ui_adjust_sync(app_);
    EXPECT_EQ(selected(adj.dcp_combo), 0);

    ui_develop_seal_history();
    const int before = edit_history_position(ui_develop_history());
    ORV_GUI_WIDGET *look = orv_gui_get_widget(ctx_, adj.dcp_look);
    ORV_GUI_WIDGET *curve = orv_gui_get_widget(ctx_, adj.dcp_curve);
    auto *ld = (ORV_GUI_CHECKBOX_DATA *)look->kind_data;
    ld->on_toggle(adj.dcp_look, 0, ld->on_toggle_user);
    auto *cd = (ORV_GUI_CHECKBOX_DATA *)curve->kind_data;
    cd->on_toggle(adj.dcp_curve, 1, cd->on_toggle_user);
    EXPECT_EQ(edit().dcp_no_look, 1);
    EXPECT_EQ(edit().dcp_tone_curve, 1);
    EXPECT_EQ(edit_history_position(ui_develop_history()), before + 1); // kind 29 merges
    ui_adjust_sync(app_);
    EXPECT_FALSE(orv_gui_checkbox_is_checked(ctx_, adj.dcp_look));
    EXPECT_TRUE(orv_gui_checkbox_is_checked(ctx_, adj.dcp_curve));
}

TEST_F(Blocks, TheModelComboAndItsStrength)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    // The catalogue's noise-reduction models, the slow ones marked.
    int n = 0;
    for (int i = 0; i < model_store_count(); i++)
        n += model_store_at(i)->role == MODEL_ROLE_DENOISE;
    ASSERT_EQ(adj.denoise_count, std::min(n, 8));
    ASSERT_GE(adj.denoise_count, 2);
    EXPECT_EQ(item(adj.denoise_model, 0), "Model noise reduction: off");
    EXPECT_EQ(item(adj.denoise_model, 1), "Model: SCUNet real noise (PSNR) (export)");
    EXPECT_FALSE(orv_gui_get_widget(ctx_, adj.denoise_strength)->enabled);

    // No photograph's model: Preview asks for one.
    on_button(adj.denoise_preview, app_);
    EXPECT_STREQ(app_->status, "choose a model first");

    if (!model_runtime_load()) {
        choose(adj.denoise_model, 1);
        EXPECT_STREQ(app_->status, "this needs ONNX Runtime, which is not installed: see View > Models...");
        EXPECT_EQ(selected(adj.denoise_model), 0);
        EXPECT_STREQ(edit().denoise_model, "");
        return;
    }
    GTEST_SKIP() << "a model runtime was found: the steps after it are in ModelStepsWithTheRuntime";
}

#ifdef VREL_FAKE_ORT
class BlocksRuntime : public Blocks {
protected:
    void configure() override
    {
        Blocks::configure();
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", VREL_FAKE_ORT);
        model_runtime_configure(&c);
    }
    void placed() override
    {
        Blocks::placed();
        if (ui_confirm_window() < 0) {
            ASSERT_EQ(ui_confirm_build(app_), 0);
        }
    }
};

TEST_F(BlocksRuntime, ModelStepsWithTheRuntime)
{
    NEED(cr2_source);
    ASSERT_NO_FATAL_FAILURE(open(cr2_source));
    ASSERT_TRUE(model_runtime_load()) << model_runtime_status();
    // SCUNet is slow and not fetched: the question, the choice kept, its own strength.
    choose(adj.denoise_model, 1);
    EXPECT_TRUE(ui_confirm_is_open(app_));
    // Its size as the Models window gives it: the model and its data, in MB of 2^20 bytes.
    const std::string question = text(ui_confirm_label_widget(1));
    EXPECT_EQ(question.rfind("This noise reduction model is not on this computer yet: 73 MB, ", 0), 0u) << question;
    EXPECT_STREQ(edit().denoise_model, "scunet-real-psnr");
    EXPECT_FLOAT_EQ(edit().denoise_keep, 40);
    EXPECT_FLOAT_EQ((float)orv_gui_slider_get_value(ctx_, adj.denoise_strength), 60);
    double def = 0;
    ASSERT_TRUE(orv_gui_slider_get_default(ctx_, adj.denoise_strength, &def));
    EXPECT_EQ(def, 60);
    EXPECT_EQ(text(adj.denoise_label), "Model strength 60%");
    EXPECT_TRUE(orv_gui_get_widget(ctx_, adj.denoise_strength)->enabled);
    EXPECT_TRUE(orv_gui_get_widget(ctx_, adj.denoise_preview)->enabled);
    ui_confirm_close(app_);

    // A moved strength survives choosing the same model again.
    ORV_GUI_WIDGET *slider = orv_gui_get_widget(ctx_, adj.denoise_strength);
    auto *sd = (ORV_GUI_SLIDER_DATA *)slider->kind_data;
    sd->on_change(adj.denoise_strength, 25, sd->on_change_user);
    EXPECT_FLOAT_EQ(edit().denoise_keep, 75);
    choose(adj.denoise_model, 1);
    ui_confirm_close(app_);
    EXPECT_FLOAT_EQ(edit().denoise_keep, 75);

    // A slow model's piece goes to a job; this view has no pool for it.
    on_button(adj.denoise_preview, app_);
    EXPECT_STREQ(app_->status, "the preview could not be started");

    // Off again: the strength slider is put out of reach.
    choose(adj.denoise_model, 0);
    EXPECT_STREQ(edit().denoise_model, "");
    EXPECT_FALSE(orv_gui_get_widget(ctx_, adj.denoise_strength)->enabled);
}
#endif

/* The Optics and Info blocks as drawn, with the TTF face the program uses. */
class BlockShots : public Blocks {
protected:
    bool with_ttf() const override { return true; }
    void before_close() override
    {
        Blocks::before_close();
        orv_gui_set_default_font(ctx_, font_);
        if (face_)
            al_destroy_font(face_);
    }
    ALLEGRO_FONT *face_ = nullptr;
};

TEST_F(BlockShots, OpticsAndInfo)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("no display: run under xvfb-run");
    NEED(cr2_source);
    face_ = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_scale_font_px(1), 0);
    ASSERT_NE(face_, nullptr);
    orv_gui_set_default_font(ctx_, face_);
    // A name too long for the block: its line is cut at the start, within the
    // label and clear of the scroll bar, and keeps the number and extension.
    const std::string name = "IMG_5952_from_the_long_walk_along_the_ridge_at_dawn.CR2";
    ASSERT_NO_FATAL_FAILURE(open(cr2_source, name));
    ui_adjust_set_buttons_visible(app_, 0);
    const float w = fmaxf(300, ceilf(ui_adjust_min_width(app_)));
    orv_gui_set_display_size(ctx_, w + 40, 800);
    orv_gui_window_set_rect(ctx_, window_, 0, 0, w + 40, 800);
    choose(adj.lens_combo, 1);
    type(adj.lens_name, "");
    struct {
        int section;
        const char *name;
    } shots[] = {{SEC_OPTICS, "panel-optics"}, {SEC_INFO, "panel-info"}, {SEC_DETAIL, "panel-detail"}};
    for (const auto &s : shots) {
        ui_adjust_show_section(app_, s.section);
        ui_adjust_set_rect(app_, 0, 0, w, 780);
        ui_adjust_sync(app_);
        save_shot(s.name, w + 20, 790);
        for (const std::string &t : cut_texts(adj.window))
            ADD_FAILURE() << s.name << ": \"" << t << "\" is cut";
    }
    const std::string shown = orv_gui_label_get_text(ctx_, adj.exif_label[0]);
    EXPECT_EQ(shown.rfind("...", 0), 0u) << shown;
    EXPECT_LT(shown.size(), name.size());
    EXPECT_EQ(name.substr(name.size() - (shown.size() - 3)), shown.substr(3));
    auto tooltip = [&] {
        const char *tip = orv_gui_get_widget(ctx_, adj.exif_label[0])->tooltip;
        return std::string(tip ? tip : "");
    };
    EXPECT_EQ(tooltip(), name) << "the cut name is there whole";
    // A wider panel shows more of it, the whole name once it fits.
    ui_adjust_set_rect(app_, 0, 0, 900, 780);
    EXPECT_EQ(orv_gui_label_get_text(ctx_, adj.exif_label[0]), name);
    EXPECT_EQ(tooltip(), "");

    // A picture from no camera.
    NEED(coffee);
    ASSERT_NO_FATAL_FAILURE(open(coffee));
    ui_adjust_show_section(app_, SEC_INFO);
    ui_adjust_set_rect(app_, 0, 0, w, 780);
    ui_adjust_sync(app_);
    save_shot("panel-info-png", w + 20, 790);
}

} // namespace
