// The Models window in the built shell: what a row shows, fetching served
// files as Model download tasks (checked, refused, stopped), removing one
// (also refused while an export needs it), the mirror address kept, and the
// window opened from the View menu and closed each way; with the runtime
// installed here, what it says of the graphics card and the size it gives a
// download beside the panel's question for the same model.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/task.h"
#include "close_ways.h"
#include "edit/edit_params.h"
#include "import_env.h"
#include "model/model_runtime.h"
#include "orv_gui_text.h"
#include "platform/vrel_download.h"
#include "shell_out.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_models_private.h"
#include "ui/ui_shell.h"

namespace fs = std::filesystem;
using namespace import_test;

namespace {

std::string sha256sum(const std::string &path)
{
    // The tool prints 64 hex digits and then the file name, so the cut leaves the digest alone.
    // The path stands in single quotes and must not hold one itself.
    return shell_line("sha256sum '" + path + "' | cut -c1-64");
}

// The Models window's labels in order: runtime, detail, mirror caption, message.
std::string models_label(int which)
{
    const ORV_GUI_WINDOW *win = orv_gui_get_window(world.app->gui, ui_models_window());
    // The && counts labels alone: widgets of other kinds do not move the number on. With which = 3
    // the fourth label answers, so a label added earlier in the window shifts the numbers the
    // tests use.
    int seen = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next)
        if (((ORV_GUI_WIDGET *)n->ptr)->kind == ORV_GUI_KIND_LABEL && seen++ == which)
            return label_text(((ORV_GUI_WIDGET *)n->ptr)->id);
    return "";
}

// A catalogue of the program's shape whose first three rows are served
// from a private folder: a good file, one whose copy lost a byte's worth of
// truth, and one that never arrives (a FIFO nobody writes).
class ModelsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        app = world.app;
        source_ = scratch("served");
        // The length has to agree with the 3000 bytes that the rows below declare.
        const std::string good(3000, 'p');
        std::ofstream(source_ + "/plain.onnx", std::ios::binary) << good;
        std::string changed = good;
        // One byte differs and the length stays 3000, so a check of the size alone would let this
        // copy through; the digest has to catch it.
        changed[100] = 'q';
        std::ofstream(source_ + "/bent.onnx", std::ios::binary) << changed;
        // Reading a FIFO blocks until somebody writes, which holds the download in flight for as
        // long as a test needs. mkfifo fails on a name that exists, so the folder must come
        // without one.
        ASSERT_EQ(mkfifo((source_ + "/never.onnx").c_str(), 0600), 0);
        texts_ = {"file://" + source_ + "/plain.onnx", sha256sum(source_ + "/plain.onnx"),
                  "file://" + source_ + "/bent.onnx", "file://" + source_ + "/never.onnx"};
        n_ = model_store_count();
        ASSERT_GE(n_, 3);
        // The whole catalogue is copied first, then three rows are overwritten, so the list keeps
        // its real length and the other rows stay as they are.
        for (int i = 0; i < n_; i++)
            rows_[i] = *model_store_at(i);
        rows_[0] = {"plain", "Plain model", MODEL_ROLE_DENOISE, "plain.onnx", texts_[0].c_str(), 3000,
                    texts_[1].c_str(), nullptr, nullptr, 0, nullptr, "MIT", nullptr, nullptr, 0, nullptr};
        rows_[1] = {"bent", "Bent model", MODEL_ROLE_SKY, "bent.onnx", texts_[2].c_str(), 3000,
                    texts_[1].c_str(), nullptr, nullptr, 0, nullptr, "MIT", nullptr, nullptr, 0, nullptr};
        // Role 9 has no name in the window, so this row's text shows "?" for it. All three rows
        // carry the digest of the good file.
        rows_[2] = {"never", "Never model", 9, "never.onnx", texts_[3].c_str(), 3000, texts_[1].c_str(),
                    nullptr, nullptr, 0, nullptr, "MIT", nullptr, nullptr, 0, nullptr};
        // A pointer goes over without a count, which is why rows_ had to be filled to the
        // catalogue's full length.
        model_store_use_rows(rows_);
        vrel_download_configure("curl", 0, nullptr);
        // The mirror test expects an empty address before its first button press, and an address
        // kept by an earlier run would break that.
        app->settings.models_source[0] = '\0';
        ASSERT_EQ(app_settings_save(&app->settings), 0);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too, and then there may be no shell to
        // put back.
        if (!world.app)
            return;
        ui_models_close(app);
        // The window lives for the whole process; the next case opens it as built.
        if (list() >= 0)
            orv_gui_listbox_set_selected(app->gui, list(), 0, 1);
        if (ui_confirm_is_open(app))
            ui_confirm_close(app);
        // Cancelling comes first and the wait after it, so that no download is still writing when
        // the files are removed and the rows are taken back.
        task_cancel_all();
        pump_until([] { return task_active() == 0; }, 20);
        task_forget_finished();
        for (int i = 0; i < 3; i++)
            model_store_remove(&rows_[i]);
        // rows_ and the strings it points to die with this fixture, so the store must stop using
        // them here.
        model_store_use_rows(nullptr);
        app->settings.models_source[0] = '\0';
        app_settings_save(&app->settings);
    }
    int list() const { return ui_find_kind(ORV_GUI_KIND_LISTBOX); }
    // The first widget of the kind in the window's order, or -1 when there is none or the window
    // does not exist yet; TearDown relies on the -1.
    int ui_find_kind(int kind) const
    {
        const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_models_window());
        for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next)
            if (((ORV_GUI_WIDGET *)n->ptr)->kind == kind)
                return ((ORV_GUI_WIDGET *)n->ptr)->id;
        return -1;
    }
    std::string row(int i) const
    {
        const char *text = orv_gui_listbox_get_item_text(app->gui, list(), i);
        return text ? text : "";
    }
    int button(const char *caption) const { return orv_gui_window_find_button(app->gui, ui_models_window(), caption); }
    std::string label(int which) const { return models_label(which); }
    std::string message() const { return label(3); }
    // Fetch, Remove and Licence act on the chosen row, so a test calls this before it clicks them.
    void choose(int i)
    {
        orv_gui_listbox_set_selected(app->gui, list(), i, 1);
        pump();
    }
    // Row 0 is copied and just its file name changed, so the store itself works out where the file
    // belongs. The result is "" when the store gives no path.
    std::string cached(const char *file) const
    {
        char path[4096];
        MODEL_INFO row = rows_[0];
        row.file = file;
        return model_store_path(&row, path, sizeof path) == 0 ? path : "";
    }
    // Read from the disk at each call, so it shows what was saved and not what the settings hold
    // in memory. A missing file reads as "".
    std::string settings_text() const
    {
        std::ifstream in(world.home + "/config/vantrel/settings.json");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    APP_STATE *app = nullptr;
    std::string source_;
    // rows_ keeps bare pointers into these strings, so the vector must not be changed once the
    // rows are filled.
    std::vector<std::string> texts_;
    // The copy in SetUp runs to the catalogue's count, so the catalogue must stay within these 64
    // places.
    MODEL_INFO rows_[64] = {};
    int n_ = 0;
};

} // namespace

TEST(ModelsLook, SizesAndListHeights)
{
    // A megabyte is 1024 x 1024 bytes here. The size before rounding decides the decimals: 9.96 is
    // under 10 and keeps one, which rounds to "10.0", while 10 itself gives "10". 3000 bytes are
    // about 0.003 MB and show as "0.0".
    const double mb = 1024.0 * 1024.0;
    struct Size {
        double bytes;
        const char *text;
    } sizes[] = {{9.5 * mb, "9.5 MB"}, {12.4 * mb, "12 MB"}, {9.96 * mb, "10.0 MB"}, {10 * mb, "10 MB"},
                 {3000, "0.0 MB"}};
    for (const Size &s : sizes) {
        char text[32];
        ui_models_size_text((int64_t)s.bytes, text, sizeof text);
        EXPECT_STREQ(text, s.text) << s.bytes;
    }
    EXPECT_EQ(ui_models_list_rows(8), 8);
    // A short catalogue still gets a list four rows high: both 3 and 0 give 4.
    EXPECT_EQ(ui_models_list_rows(3), 4);
    EXPECT_EQ(ui_models_list_rows(0), 4);
    // What stays in the cache: an archive's member, not the archive; the data file too.
    MODEL_INFO zipped = {"z", "Z", 0, "z.bin", "a", 900, "d", nullptr, nullptr, 0, nullptr,
                         "MIT", nullptr, "in/z.bin", 300, "m"};
    MODEL_INFO split = {"s", "S", 0, "s.onnx", "a", 5, "d", "s.onnx.data", "b", 5000, "e",
                        "MIT", nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(ui_models_bytes(&zipped), 300);
    // The model's 5 bytes and the data file's 5000 are added.
    EXPECT_EQ(ui_models_bytes(&split), 5005);
    // The catalogue's SCUNet: 3,798,678 bytes and 73,138,176 of data.
    char text[32];
    // Together 76,936,854 bytes, which is 73.37 when divided by 1,048,576; from 10 MB on the
    // decimals are dropped, leaving 73.
    ui_models_size_text(ui_models_bytes(model_store_find("scunet-real-psnr")), text, sizeof text);
    EXPECT_STREQ(text, "73 MB");
}

TEST_F(ModelsWindow, OpensFromTheMenuListsEveryModelAndClosesEachWay)
{
    // Opening through the shell's menu handler, not through ui_models_open, checks as well that
    // entry 19 leads to this window.
    on_menu_entry(-1, 0, 19, app);
    ASSERT_TRUE(ui_models_is_open(app));
    EXPECT_STREQ(orv_gui_get_window(app->gui, ui_models_window())->title, "Models");
    EXPECT_TRUE(focus_in(ui_models_window()));
    ASSERT_EQ(orv_gui_listbox_get_count(app->gui, list()), n_);
    EXPECT_EQ(row(0), "Plain model - noise reduction - 0.0 MB - not fetched");
    EXPECT_EQ(row(1), "Bent model - sky - 0.0 MB - not fetched");
    EXPECT_EQ(row(2), "Never model - ? - 0.0 MB - not fetched");
    const ORV_GUI_WIDGET *lw = orv_gui_get_widget(app->gui, list());
    // A row is 24 units high before scaling: four rows at scale 1 make 96.
    EXPECT_FLOAT_EQ(lw->h, 24.0f * (float)ui_models_list_rows(n_) * app->ui_scale);
    EXPECT_EQ(orv_gui_listbox_get_selected(app->gui, list()), 0);
    std::string detail = label(1);
    for (char &c : detail)
        c = c == '\n' ? ' ' : c; // broken into lines to fit
    EXPECT_EQ(detail, "Plain model, 0.0 MB, licence MIT. From " + texts_[0]);
    EXPECT_FALSE(label(0).empty()) << "the runtime's state";
    shot("models");
    // Closed first, because close_each_way gets its own function for opening the window.
    ui_models_close(app);
    close_each_way(ui_models_window(), "Close", [&] { on_menu_entry(-1, 0, 19, app); },
                   [&] { return ui_models_is_open(app) != 0; });
}

TEST_F(ModelsWindow, FetchChecksRefusesASecondAndRemoveTakesItAway)
{
    ui_models_open(app);
    choose(0);
    click(button("Fetch"));
    // Read before any wait: the window must say that it is fetching while the task is still under
    // way.
    EXPECT_EQ(message(), "fetching Plain model, 0.0 MB...");
    EXPECT_EQ(row(0), "Plain model - noise reduction - 0.0 MB - fetching...");
    // A second press while the first runs is refused through the tasks window.
    EXPECT_EQ(ui_models_fetch(app, model_store_at(0)), -1);
    EXPECT_STREQ(app->status, "Fetch cancelled");
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_NE(label_text(ui_confirm_label_widget(1)).find("still needs this model's file"), std::string::npos);
    // The refusal's notice has to go now, or the check below that success raises none would find
    // this one.
    ui_confirm_close(app);
    ASSERT_TRUE(pump_until([&] { return message().find("fetched and checked") != std::string::npos; }, 60))
        << message();
    // The end of a fetch names the model by its key, "plain", whereas the start and the removal
    // use its title, "Plain model".
    EXPECT_EQ(message(), "plain fetched and checked");
    EXPECT_EQ(row(0), "Plain model - noise reduction - 0.0 MB - here");
    EXPECT_TRUE(fs::exists(cached("plain.onnx")));
    EXPECT_FALSE(ui_confirm_is_open(app)) << "success raises no notice";

    click(button("Remove"));
    EXPECT_EQ(message(), "Plain model removed");
    EXPECT_EQ(row(0), "Plain model - noise reduction - 0.0 MB - not fetched");
    EXPECT_FALSE(fs::exists(cached("plain.onnx")));
}

TEST_F(ModelsWindow, ABentCopyIsNotKeptAndRaisesANotice)
{
    ui_models_open(app);
    choose(1);
    click(button("Fetch"));
    ASSERT_TRUE(pump_until([&] { return message().find("was not fetched") != std::string::npos; }, 60))
        << message();
    EXPECT_EQ(message().rfind("bent was not fetched: ", 0), 0u) << message();
    // The reason must name the digest, which shows that the comparison refused the file and not a
    // failed transfer.
    EXPECT_NE(message().find("SHA-256"), std::string::npos) << message();
    EXPECT_EQ(row(1), "Bent model - sky - 0.0 MB - not fetched");
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(label_text(ui_confirm_label_widget(0)), "A model was not fetched");
    std::error_code ec;
    // The whole folder is searched, so a partial download under another name counts too. With ec a
    // missing folder gives an empty loop instead of an exception. A file left by an earlier test
    // would fail this as well, hence the removals in TearDown.
    for (const auto &e : fs::directory_iterator(fs::path(cached("bent.onnx")).parent_path(), ec))
        ADD_FAILURE() << "left in the cache: " << e.path();
}

TEST_F(ModelsWindow, AStoppedFetchSaysSoWithoutANotice)
{
    ui_models_open(app);
    choose(2);
    click(button("Fetch"));
    TASK_INFO info;
    // Looked up by the model's key: a task number above 0 while a fetch runs, and 0 once it has
    // ended, as the last line checks.
    const int task = ui_models_fetching("never", &info);
    ASSERT_GT(task, 0);
    EXPECT_EQ(info.kind, TASK_MODEL);
    EXPECT_STREQ(info.title, "Never model");
    // Waiting for a piece in flight makes sure that the stop interrupts a running download and not
    // a task still in the queue.
    ASSERT_TRUE(pump_until([&] { return task_info(task, &info) == 0 && info.in_flight > 0; }, 20));
    task_stop(task);
    ASSERT_TRUE(pump_until([&] { return message().find("was not fetched") != std::string::npos; }, 30))
        << message();
    EXPECT_EQ(message().rfind("never was not fetched", 0), 0u);
    EXPECT_FALSE(ui_confirm_is_open(app)) << "the user stopped it: no notice";
    EXPECT_EQ(ui_models_fetching("never", nullptr), 0);
}

TEST_F(ModelsWindow, RemoveIsRefusedWhileAQueuedExportUsesTheModel)
{
    ui_models_open(app);
    choose(0);
    click(button("Fetch"));
    ASSERT_TRUE(pump_until([&] { return message() == "plain fetched and checked"; }, 60)) << message();
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // The edit refers to the model by its key, which is what ties the queued export to the file in
    // the cache.
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "plain");
    const int task = task_create(TASK_EXPORT, "Holiday");
    ASSERT_GT(task, 0);
    // The photograph need not exist: it is enough that the queue holds an item whose edit names
    // the model.
    ASSERT_EQ(task_add(task, "/nowhere/a.jpg", &edit), 0);
    TASK_INFO info;
    // The answer is the number of the export that needs the model, with its details in info, or 0
    // when none does; null is accepted where the details are not wanted.
    EXPECT_EQ(model_needed_by_export("plain", &info), task);
    EXPECT_EQ(model_needed_by_export("bent", nullptr), 0);
    click(button("Remove"));
    EXPECT_STREQ(app->status, "Remove cancelled");
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_NE(label_text(ui_confirm_label_widget(1)).find("\"Holiday\""), std::string::npos);
    ui_confirm_close(app);
    EXPECT_TRUE(fs::exists(cached("plain.onnx"))) << "the file stays";
    // Once the export is stopped and forgotten, nothing holds the model any more and the lookup
    // must return 0.
    task_stop(task);
    task_forget_finished();
    EXPECT_EQ(model_needed_by_export("plain", nullptr), 0);
}

TEST_F(ModelsWindow, TheMirrorIsKeptByAnyButtonAndByEscape)
{
    ui_models_open(app);
    const int field = ui_find_kind(ORV_GUI_KIND_TEXTAREA);
    type_into(field, "file:///srv/mirror/");
    EXPECT_STREQ(app->settings.models_source, "") << "not while typing";
    // Licence stores it first; a row without a licence address cannot be opened.
    choose(0);
    click(button("Licence"));
    EXPECT_STREQ(app->settings.models_source, "file:///srv/mirror/");
    // Memory and disk are checked apart, since the address must also be there at the next start.
    EXPECT_NE(settings_text().find("file:///srv/mirror/"), std::string::npos);
    EXPECT_EQ(message(), "could not open the licence");
    // A different address, so that the one stored by the button cannot pass for the one stored by
    // Escape.
    type_into(field, "file:///srv/other/");
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_models_is_open(app));
    EXPECT_STREQ(app->settings.models_source, "file:///srv/other/");
    EXPECT_NE(settings_text().find("file:///srv/other/"), std::string::npos);
}

TEST_F(ModelsWindow, EscapeClosesItBeforeTheFileMetadataWindow)
{
    // A null path opens the page for no photograph, so this case needs no fetched file.
    ui_meta_open_path(app, nullptr);
    ui_models_open(app);
    pump();
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_models_is_open(app));
    EXPECT_TRUE(ui_meta_is_open(app)) << "one window at a time";
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_FALSE(ui_meta_is_open(app));
}

namespace {

// The runtime installed here (npm's onnxruntime-node) is built with CUDA; this
// machine has no graphics card for it. The real catalogue, nothing fetched.
class ModelsWindowRealRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        app = world.app;
        const std::string library = real_runtime_library();
        if (library.empty())
            VREL_SKIP_UNFETCHED("onnxruntime-node");
        picture_ = skimage_picture("astronaut.png");
        if (picture_.empty())
            VREL_SKIP_UNFETCHED("python3-skimage");
        // Starting from the defaults, just the library's path is changed. This must happen before
        // the load, which reads the configuration.
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", library.c_str());
        model_runtime_configure(&c);
        ASSERT_TRUE(model_runtime_load()) << model_runtime_status();
    }
    void TearDown() override
    {
        // app stays null when SetUp skipped before setting it. After a later skip it is set, and
        // the closing below still runs.
        if (!app)
            return;
        if (ui_confirm_is_open(app))
            ui_confirm_close(app);
        ui_models_close(app);
        ui_develop_close(app);
        app->view = 0;
    }
    // A label's text on one line, as it reads.
    static std::string flat(std::string text)
    {
        for (char &c : text)
            c = c == '\n' ? ' ' : c; // broken into lines to fit
        return text;
    }
    APP_STATE *app = nullptr;
    std::string picture_;
};

} // namespace

TEST_F(ModelsWindowRealRuntime, SaysTheProcessorAndOneSizeForADownload)
{
    const MODEL_INFO *scunet = model_store_find("scunet-real-psnr");
    ASSERT_NE(scunet, nullptr);
    // Both calls hand out pointers to the same rows, so comparing addresses gives the row's place,
    // which is also its line in the list.
    int index = 0;
    while (model_store_at(index) != scunet)
        index++;
    ui_models_open(app);
    ASSERT_TRUE(ui_models_is_open(app));
    // The text holds the runtime's version and must follow a newer package. It also expects a
    // machine where CUDA cannot start.
    EXPECT_EQ(flat(models_label(0)), "ONNX Runtime 1.31.1, processor: CUDA, NVIDIA did not start here (see the log)");
    const int list = first_widget_of(ui_models_window(), ORV_GUI_KIND_LISTBOX);
    const char *row = orv_gui_listbox_get_item_text(app->gui, list, index);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row, "SCUNet real noise (PSNR) - noise reduction - 73 MB - not fetched");
    orv_gui_listbox_set_selected(app->gui, list, index, 1);
    // Nothing is pumped between the choice and the close, so the detail read next must come from
    // opening the window again.
    ui_models_close(app);
    ui_models_open(app); // on the row chosen, with its detail
    const std::string detail = flat(models_label(1));
    EXPECT_EQ(detail.rfind("SCUNet real noise (PSNR), 73 MB, licence Apache-2.0. ", 0), 0u) << detail;
    pump();
    shot("models-real-runtime");
    ui_models_close(app);

    // The panel's question for the same download gives the same size.
    ASSERT_NO_FATAL_FAILURE(open_in_develop(picture_, SEC_DETAIL));
    // Item j of the box stands for model j - 1, so the first model is item 1 and item 0 is no
    // model.
    int item = -1;
    for (int j = 1; j <= adj.denoise_count && item < 0; j++)
        if (strcmp(adj_denoise_id(j - 1), scunet->key) == 0)
            item = j;
    ASSERT_GE(item, 1);
    click(adj.denoise_model);
    // One Down for each step from the present item: from 0 to 3 makes three presses. Enter then
    // takes the item, and as the file is not here the question opens.
    for (int i = orv_gui_combobox_get_selected(app->gui, adj.denoise_model); i < item; i++)
        key(ALLEGRO_KEY_DOWN);
    key(ALLEGRO_KEY_ENTER);
    ASSERT_TRUE(ui_confirm_is_open(app));
    pump();
    shot("models-scunet-question");
    const std::string question = flat(label_text(ui_confirm_label_widget(1)));
    EXPECT_EQ(question.rfind("This noise reduction model is not on this computer yet: 73 MB, licence ", 0), 0u)
        << question;
}
