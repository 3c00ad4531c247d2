// The runtime is loaded once per process, and ctest runs each test in a
// process of its own, so each test sets the runtime up as it needs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <allegro5/allegro.h>

#include "log_capture.h"
#include "orv_log.h"
#include "shell_out.h"
#include "test_needs.h"
#include "model/model_runtime.h"

namespace fs = std::filesystem;

namespace {

class ModelRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-ort-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        unsetenv("FAKE_ORT_PROVIDERS");
        unsetenv("FAKE_ORT_CUDA");
    }
    void use_fake(const char *backend = "")
    {
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        snprintf(c.library, sizeof c.library, "%s", VREL_FAKE_ORT);
        snprintf(c.backend, sizeof c.backend, "%s", backend);
        model_runtime_configure(&c);
    }
    std::string model(const std::string &text)
    {
        std::string path = dir_ + "/m" + std::to_string(n_++) + ".onnx";
        std::ofstream(path) << text;
        return path;
    }
    static void *fake_symbol(const char *name)
    {
        void *h = dlopen(VREL_FAKE_ORT, RTLD_NOW | RTLD_NOLOAD);
        void *sym = h ? dlsym(h, name) : nullptr;
        if (h)
            dlclose(h);
        return sym;
    }
    static int runs()
    {
        void *h = dlopen(VREL_FAKE_ORT, RTLD_NOW | RTLD_NOLOAD);
        auto fn = h ? (int (*)())dlsym(h, "fake_ort_runs") : nullptr;
        int n = fn ? fn() : -1;
        if (h)
            dlclose(h);
        return n;
    }
    // Runs on {1, 2, 3}; the chosen output's values, or the error text.
    static std::string run(MODEL_SESSION *s, int index, std::vector<float> *out)
    {
        float input[3] = {1, 2, 3};
        int64_t shape[4] = {1, 3}, oshape[4] = {0};
        float *output = nullptr;
        int rank = 0;
        char err[256] = "junk";
        if (model_session_run(s, input, shape, 2, index, &output, oshape, &rank, err, sizeof err) != 0)
            return err;
        EXPECT_EQ(rank, 2);
        EXPECT_EQ(oshape[1], 3);
        out->assign(output, output + 3);
        free(output);
        return err;
    }

    std::string dir_;
    int n_ = 0;
};

} // namespace

TEST_F(ModelRuntime, WithoutARuntimeEveryOpeningFailsWithTheStatus)
{
    MODEL_RUNTIME_CONFIG c;
    model_runtime_config_defaults(&c);
    snprintf(c.library, sizeof c.library, "%s/no-such-library.so", dir_.c_str());
    model_runtime_configure(&c);
    if (dlopen("libonnxruntime.so.1", RTLD_LAZY | RTLD_NOLOAD) || access("/usr/lib/libonnxruntime.so.1", F_OK) == 0)
        GTEST_SKIP() << "this machine has the runtime";
    // The logger's own default target, standard error, which loading the
    // runtime silences for a while.
    LogCapture log;
    set_log_file_fd(stderr);
    fflush(stderr);
    FILE *said = tmpfile();
    ASSERT_NE(said, nullptr);
    const int saved_fd = dup(2);
    ASSERT_GE(saved_fd, 0);
    dup2(fileno(said), 2);
    EXPECT_STREQ(model_runtime_status(), "ONNX Runtime is not installed");
    EXPECT_STREQ(model_runtime_version(), "");
    EXPECT_EQ(model_runtime_gpu(), 0);
    char err[128];
    std::string path = model("in=1 out=1");
    EXPECT_EQ(model_session_open(path.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "ONNX Runtime is not installed");
    EXPECT_EQ(model_session_open_memory("x", 1, nullptr, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "ONNX Runtime is not installed");
    fflush(stderr);
    dup2(saved_fd, 2);
    close(saved_fd);
    std::string text;
    rewind(said);
    for (int c; (c = fgetc(said)) != EOF;)
        text += (char)c;
    fclose(said);
    size_t tries = 0;
    for (size_t at = 0; (at = text.find("no ONNX Runtime on this machine", at)) != std::string::npos; at++)
        tries++;
    EXPECT_EQ(tries, 1u);
    EXPECT_NE(text.find("no-such-library.so could not be loaded, trying the usual names"), std::string::npos) << text;
}

TEST_F(ModelRuntime, GraphicsCardRunsUntilTwoAgree)
{
    use_fake();
    EXPECT_STREQ(model_runtime_status(), "ONNX Runtime 9.9.9, graphics card through CUDA, NVIDIA");
    EXPECT_STREQ(model_runtime_version(), "9.9.9");
    const char *names[8], *shown[8];
    ASSERT_EQ(model_runtime_backends(names, shown, 8), 1);
    EXPECT_STREQ(shown[0], "CUDA, NVIDIA");

    char err[128];
    std::string path = model("in=1 out=3 mode=stable");
    MODEL_SESSION *s = model_session_open(path.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_STREQ(model_session_device(s), "CUDA, NVIDIA");
    std::vector<float> out;
    int before = runs();
    EXPECT_EQ(run(s, -1, &out), "");
    EXPECT_EQ(runs() - before, 2);
    EXPECT_EQ(out, (std::vector<float>{3, 6, 9})); // the last of three outputs
    EXPECT_EQ(run(s, 0, &out), "");
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(run(s, 3, &out), "the model has 3 outputs");
    EXPECT_STREQ(model_session_device(s), "CUDA, NVIDIA");

    // Several outputs at once, compared on the first only.
    float input[3] = {1, 2, 3}, *outs[2];
    int64_t shape[2] = {1, 3}, shapes[8];
    int ranks[2];
    ASSERT_EQ(model_session_run_outputs(s, input, shape, 2, 2, outs, shapes, ranks, err, sizeof err), 0) << err;
    EXPECT_EQ(outs[1][2], 6.0f);
    free(outs[0]);
    free(outs[1]);
    model_session_close(&s);
    EXPECT_EQ(s, nullptr);
    model_session_close(&s);
}

TEST_F(ModelRuntime, AnUnstableGraphicsCardFallsBackToTheProcessor)
{
    use_fake();
    char err[128];
    std::string path = model("in=1 out=1 mode=unstable");
    MODEL_SESSION *s = model_session_open(path.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    LogCapture log;
    std::vector<float> out;
    int before = runs();
    EXPECT_EQ(run(s, 0, &out), "");
    EXPECT_EQ(runs() - before, 7); // six on the card, one on the processor
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
    EXPECT_STREQ(model_session_device(s), "processor");
    EXPECT_TRUE(log.contains("model: a run failed on CUDA, NVIDIA (the graphics card gave no stable answer in 6 "
                             "runs), the processor takes over"));
    before = runs();
    EXPECT_EQ(run(s, 0, &out), "");
    EXPECT_EQ(runs() - before, 1);
    model_session_close(&s);

    // Several outputs never fall back: an unstable card is a failure.
    std::string path2 = model("in=1 out=2 mode=unstable");
    MODEL_SESSION *s2 = model_session_open(path2.c_str(), err, sizeof err);
    ASSERT_NE(s2, nullptr) << err;
    float input[3] = {1, 2, 3}, *outs[2] = {nullptr, nullptr};
    int64_t shape[2] = {1, 3}, shapes[8];
    int ranks[2];
    EXPECT_EQ(model_session_run_outputs(s2, input, shape, 2, 2, outs, shapes, ranks, err, sizeof err), -1);
    EXPECT_STREQ(err, "the graphics card gave no stable answer in 6 runs");
    EXPECT_EQ(outs[0], nullptr);
    EXPECT_STREQ(model_session_device(s2), "CUDA, NVIDIA");
    model_session_close(&s2);

    // From memory there is no file to reopen.
    std::string text = "in=1 out=1 mode=unstable";
    s = model_session_open_memory(text.data(), text.size(), nullptr, err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_EQ(run(s, 0, &out), "the graphics card gave no stable answer in 6 runs");
    model_session_close(&s);
}

TEST_F(ModelRuntime, ABackendNotOfferedGivesTheBestThereIs)
{
    setenv("FAKE_ORT_PROVIDERS", "WebGpuExecutionProvider,CUDAExecutionProvider,CPUExecutionProvider", 1);
    use_fake("ROCMExecutionProvider");
    LogCapture log;
    EXPECT_STREQ(model_runtime_status(), "ONNX Runtime 9.9.9, graphics card through CUDA, NVIDIA");
    EXPECT_TRUE(log.contains("model: ROCMExecutionProvider is not in this runtime, taking the best it has"));
    EXPECT_TRUE(log.contains("model: backend WebGpuExecutionProvider"));
    const char *names[1];
    EXPECT_EQ(model_runtime_backends(names, nullptr, 1), 1);
    EXPECT_STREQ(names[0], "CUDAExecutionProvider");
}

TEST_F(ModelRuntime, AProviderThatWillNotStartLeavesTheProcessor)
{
    setenv("FAKE_ORT_CUDA", "fail", 1);
    use_fake();
    LogCapture log;
    // Said at loading, before a model is opened.
    EXPECT_STREQ(model_runtime_status(),
                 "ONNX Runtime 9.9.9, processor: CUDA, NVIDIA did not start here (see the log)");
    EXPECT_EQ(model_runtime_gpu(), 0);
    char err[128];
    std::string path = model("in=1 out=1");
    MODEL_SESSION *s = model_session_open_where(path.c_str(), 1, err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_STREQ(model_session_device(s), "processor");
    EXPECT_TRUE(log.contains("model: CUDA, NVIDIA: libonnxruntime_providers_cuda.so is missing"));
    EXPECT_TRUE(log.contains("model: CUDA, NVIDIA could not be used, models run on the processor"));
    model_session_close(&s);
}

TEST_F(ModelRuntime, RefusedModelsAndClosing)
{
    use_fake();
    char err[128];
    std::string two = model("in=2 out=1");
    EXPECT_EQ(model_session_open(two.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "a model with 2 inputs and 1 outputs, one input is expected");
    EXPECT_EQ(model_session_open((dir_ + "/none.onnx").c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot read " + dir_ + "/none.onnx");
    EXPECT_EQ(model_session_open_memory(nullptr, 0, nullptr, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "no model data");

    std::string one = model("in=1 out=1");
    model_runtime_set_gpu(0);
    MODEL_SESSION *s = model_session_open(one.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_STREQ(model_session_device(s), "processor");
    model_runtime_stop_all();
    EXPECT_EQ(model_runtime_stopping(), 1);
    std::vector<float> out;
    EXPECT_EQ(run(s, 0, &out), "stopped: the program is closing");
    EXPECT_EQ(model_session_open(one.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "stopped: the program is closing");
    EXPECT_EQ(model_runtime_abandoned(), 0);
    model_session_close(&s);
}

TEST_F(ModelRuntime, ClosingStopsWaitingForAnOpening)
{
    use_fake();
    ASSERT_EQ(model_runtime_load(), 1);
    auto waiting = (int (*)())fake_symbol("fake_ort_slow_waiting");
    auto release = (void (*)())fake_symbol("fake_ort_release_slow");
    ASSERT_TRUE(waiting && release);
    std::string path = model("in=1 out=1 mode=slow");
    char err[128] = "";
    MODEL_SESSION *s = nullptr;
    LogCapture log;
    std::thread opener([&] { s = model_session_open(path.c_str(), err, sizeof err); });
    while (!waiting())
        std::this_thread::yield();
    model_runtime_stop_all();
    opener.join();
    EXPECT_EQ(s, nullptr);
    EXPECT_STREQ(err, "stopped: the program is closing");
    EXPECT_EQ(model_runtime_abandoned(), 1);
    EXPECT_TRUE(log.contains("model: " + path + " is still being prepared; closing without waiting for it"));
    // The opening ends on its own thread, closes what it made and is counted off.
    release();
    for (int i = 0; i < 10000 && model_runtime_abandoned(); i++)
        std::this_thread::yield();
    for (int i = 0; i < 200 && model_runtime_abandoned(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(model_runtime_abandoned(), 0);
}

TEST_F(ModelRuntime, ClearingCompiledModelsEmptiesOnlyThatFolder)
{
    const char *old = getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
    al_set_app_name("vantrel-test");
    EXPECT_EQ(model_runtime_clear_compiled(), 0);
    std::string folder;
    for (const auto &e : fs::recursive_directory_iterator(dir_ + "/data"))
        if (e.path().filename() == "models-compiled")
            folder = e.path().string();
    ASSERT_FALSE(folder.empty());
    for (const char *name : {"a.mxr", "b.mxr", "c.bin"})
        std::ofstream(folder + "/" + name) << "x";
    std::ofstream(folder + "/../keep.txt") << "x";
    LogCapture log;
    EXPECT_EQ(model_runtime_clear_compiled(), 3);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::exists(folder + "/../keep.txt"));
    EXPECT_TRUE(log.contains("model: 3 compiled models deleted from "));
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// What `make run` installs is what the program loads: the set-up script is
// run into a private build folder (its npm package taken from the one the
// tests fetched), and the probe, a program doing the program's lookup, is
// copied beside it. Where nothing lies beside the program, nothing is found,
// even when the working directory holds a runtime.
TEST(ModelRuntimeSetUp, TheCopyInstalledBesideTheProgramIsTheOneFound)
{
    const char *build_env = getenv("VREL_BUILD_DIR");
    const std::string build = build_env ? build_env : ".";
    const std::string package = build + "/ort/node_modules/onnxruntime-node";
    if (!fs::exists(build + "/ort/.done") || !fs::exists(package + "/package.json"))
        VREL_SKIP_UNFETCHED("onnxruntime-node");
    if (void *system = dlopen("libonnxruntime.so.1", RTLD_LAZY)) {
        dlclose(system);
        GTEST_SKIP() << "this machine has the runtime installed, which comes first";
    }
    char tmpl[] = "/tmp/vrel-setup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = fs::canonical(tmpl).string();
    fs::create_directory_symlink(fs::canonical(build + "/ort"), dir + "/ort");

    int rc = -1;
    const std::string script = "sh '" VREL_SCRIPT_DIR "/install-runtime.sh' '" + dir + "' 2>&1";
    std::string said = shell_output(script, &rc);
    ASSERT_EQ(rc, 0) << said;
    const std::string installed = dir + "/data/onnxruntime/libonnxruntime.so.1";
#if defined(__aarch64__)
    const std::string shipped = package + "/bin/napi-v6/linux/arm64/libonnxruntime.so.1";
#else
    const std::string shipped = package + "/bin/napi-v6/linux/x64/libonnxruntime.so.1";
#endif
    ASSERT_TRUE(fs::exists(installed)) << said;
    EXPECT_EQ(shell_line("sha256sum < '" + installed + "'"), shell_line("sha256sum < '" + shipped + "'"));
    const std::string version =
        shell_line("sed -n 's/^ *\"version\": *\"\\([^\"]*\\)\".*/\\1/p' '" + package + "/package.json'");
    EXPECT_NE(said.find("ONNX Runtime " + version + " is in " + dir + "/data/onnxruntime"), std::string::npos)
        << said;
    // Run again, it finds the copy in place and changes nothing.
    shell_output(script, &rc);
    EXPECT_EQ(rc, 0);

    const std::string probe = dir + "/ort_probe";
    fs::copy_file(VREL_ORT_PROBE, probe);
    fs::permissions(probe, fs::perms::owner_all);
    std::string beside = shell_output("cd / && '" + probe + "'", &rc);
    EXPECT_EQ(rc, 0);
    // The status line after the two names the same version; whether it
    // offers a graphics card depends on the package's build.
    EXPECT_EQ(beside.substr(0, beside.find(", ")), version + "\n" + installed + "\nONNX Runtime " + version);

    std::string elsewhere = shell_output("cd '" + dir + "' && '" VREL_ORT_PROBE "'", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(elsewhere, "none\nnone\nONNX Runtime is not installed\n");

    std::error_code ec;
    fs::remove_all(dir, ec);
}
