// The binding against the real runtime (npm's onnxruntime-node build) and
// the operator test models of libonnx-testdata, whose expected outputs are
// read by python3-onnx. The runtime is loaded once per process, and ctest
// runs each test in a process of its own.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model/model_runtime.h"
#include "test_needs.h"

namespace {

// Runs operator models in the real ONNX Runtime and compares the results with the tensors shipped
// beside them. The fixture looks for the library and the test data, skips when either is absent,
// has a Python script read the tensors as text and then sets the library path. Tests open a
// session from a file or from memory, pass it to check() and close it themselves. The setup only
// stores configuration, so a test can still choose the processor or start capturing the log before
// it first uses the runtime.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// Looks below VREL_BUILD_DIR, or below the current folder when that is unset. An empty result
// means the library is absent, and SetUp skips the test.
std::string runtime_library()
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string path = std::string(build ? build : ".") +
                       "/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
    return std::filesystem::exists(path) ? path : std::string();
}

std::string node_folder()
{
    std::string p = std::string(VREL_TEST_FETCH_DIR) + "/libonnx-testdata/usr/share/libonnx-testdata/data/node";
    return std::filesystem::exists(p) ? p : std::string();
}

// Every tensor the tests compare with, read in one run of the script.
bool read_tensors(const std::string &nodes, std::map<std::string, Tensor> *out)
{
    // The order counts: the script's output carries no names, so the first tensor it prints is
    // stored under the first name, and so on. The same names are the keys that check() looks up.
    const char *const names[] = {"test_sigmoid/test_data_set_0/input_0.pb",
                                 "test_sigmoid/test_data_set_0/output_0.pb",
                                 "test_relu/test_data_set_0/input_0.pb",
                                 "test_relu/test_data_set_0/output_0.pb",
                                 "test_identity/test_data_set_0/input_0.pb",
                                 "test_identity/test_data_set_0/output_0.pb",
                                 "test_split_equal_parts_1d/test_data_set_0/input_0.pb",
                                 "test_split_equal_parts_1d/test_data_set_0/output_1.pb",
                                 "test_split_equal_parts_1d/test_data_set_0/output_2.pb"};
    std::string cmd = "/usr/bin/python3 '" + std::string(VREL_TEST_SOURCE_DIR) + "/onnx_tensor.py'";
    for (const char *n : names)
        cmd += " '" + nodes + "/" + n + "'";
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    // A script that failed may have printed some tensors already, so its exit status is checked
    // before the text is used.
    if (pclose(p) != 0)
        return false;
    std::istringstream in(text);
    std::string line;
    Tensor *t = nullptr;
    size_t next = 0;
    bool dims = false;
    // Each tensor is a line "tensor", a line with its shape, then one value per line. "tensor", "2
    // 3" and six numbers give shape {2, 3} and six values. The dims flag marks the line after the
    // heading as the shape even if it is empty, as for a tensor without dimensions.
    while (std::getline(in, line)) {
        if (line == "tensor") {
            // More tensors than names would run past the list, so they are refused here; too few
            // are caught by the comparison at the end.
            if (next >= std::size(names))
                return false;
            t = &(*out)[names[next++]];
            dims = true;
        } else if (t && dims) {
            std::istringstream d(line);
            t->shape.assign(std::istream_iterator<int64_t>(d), {});
            dims = false;
        } else if (t) {
            t->values.push_back((float)std::stod(line));
        }
    }
    return next == std::size(names);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = runtime_library();
        if (library_.empty())
            VREL_SKIP_UNFETCHED("onnxruntime-node");
        nodes_ = node_folder();
        if (nodes_.empty())
            VREL_SKIP_UNFETCHED("libonnx-testdata");
        // The tensors are read in a separate Python process, before the test touches the runtime.
        // An unreadable set fails on the build server and only skips the test elsewhere.
        if (!read_tensors(nodes_, &tensors_)) {
            if (vrel_test_on_ci())
                FAIL() << "python3-onnx cannot read the test tensors";
            GTEST_SKIP() << "python3-onnx missing";
        }
        MODEL_RUNTIME_CONFIG c;
        model_runtime_config_defaults(&c);
        // Points the runtime at the library found above. This has to come before the first use,
        // because the library is loaded once per process.
        snprintf(c.library, sizeof c.library, "%s", library_.c_str());
        model_runtime_configure(&c);
    }
    // Runs one model on its first test set, output `index`; compares with
    // the expected output `expected`.
    void check(MODEL_SESSION *s, const std::string &node, int index, int expected)
    {
        SCOPED_TRACE(node);
        std::string set = node + "/test_data_set_0/";
        // Looking up a missing key with [] would add an empty tensor to the map, so both keys are
        // checked for first.
        ASSERT_EQ(tensors_.count(set + "input_0.pb"), 1u);
        ASSERT_EQ(tensors_.count(set + "output_" + std::to_string(expected) + ".pb"), 1u);
        Tensor &in = tensors_[set + "input_0.pb"];
        const Tensor &want = tensors_[set + "output_" + std::to_string(expected) + ".pb"];
        ASSERT_FALSE(want.values.empty());
        // The run allocates the output, and the caller frees it. The shape array has room for four
        // dimensions, of which the first rank entries are compared.
        float *out = nullptr;
        int64_t shape[4] = {0};
        int rank = 0;
        char err[256];
        ASSERT_EQ(model_session_run(s, in.values.data(), in.shape.data(), (int)in.shape.size(), index, &out, shape,
                                    &rank, err, sizeof err),
                  0)
            << err;
        EXPECT_EQ(std::vector<int64_t>(shape, shape + rank), want.shape);
        for (size_t i = 0; i < want.values.size(); i++)
            ASSERT_NEAR(out[i], want.values[i], 1e-6) << i;
        free(out);
    }

    std::string library_, nodes_;
    std::map<std::string, Tensor> tensors_;
};

} // namespace

// The runtime is built with CUDA, and this machine has no graphics card: the
// status says the processor from the start, before any model is opened.
TEST_F(RealRuntime, ABackendWithoutItsCardIsTheProcessor)
{
    // The capture has to exist before the first runtime call, since the messages checked below are
    // logged while the runtime starts.
    LogCapture log;
    EXPECT_STREQ(model_runtime_version(), "1.31.1");
    const char *names[8];
    ASSERT_GE(model_runtime_backends(names, nullptr, 8), 1);
    EXPECT_STREQ(names[0], "CUDAExecutionProvider");
    EXPECT_STREQ(model_runtime_status(),
                 "ONNX Runtime 1.31.1, processor: CUDA, NVIDIA did not start here (see the log)");
    EXPECT_EQ(model_runtime_gpu(), 0);
    EXPECT_TRUE(log.contains("model: CUDA, NVIDIA could not be used, models run on the processor"));
    EXPECT_FALSE(log.contains("graphics card through")) << log.text();
    char err[256];
    MODEL_SESSION *s = model_session_open((nodes_ + "/test_sigmoid/model.onnx").c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_STREQ(model_session_device(s), "processor");
    check(s, "test_sigmoid", 0, 0);
    model_session_close(&s);
}

TEST_F(RealRuntime, ModelsFromFileAndMemoryGiveTheExpectedOutputs)
{
    // Chooses the processor before the first session is opened, so the graphics card attempt of
    // the test above plays no part here.
    model_runtime_set_gpu(0);
    char err[256];
    for (const char *node : {"test_sigmoid", "test_relu", "test_identity"}) {
        std::string path = nodes_ + "/" + node + "/model.onnx";
        MODEL_SESSION *s = model_session_open(path.c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << node << ": " << err;
        check(s, node, 0, 0);
        model_session_close(&s);
        // The same model is opened again from its bytes and must give the same outputs. The buffer
        // lives until the end of the loop body, longer than the session opened from it.
        std::string bytes = read_file(path);
        s = model_session_open_memory(bytes.data(), bytes.size(), nullptr, err, sizeof err);
        ASSERT_NE(s, nullptr) << node << ": " << err;
        check(s, node, 0, 0);
        model_session_close(&s);
    }
    MODEL_SESSION *s =
        model_session_open((nodes_ + "/test_split_equal_parts_1d/model.onnx").c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    // Index -1 picks the last output, here the third, whose expected values are in output_2. Index
    // 1 counts from zero and picks the second.
    check(s, "test_split_equal_parts_1d", -1, 2);
    check(s, "test_split_equal_parts_1d", 1, 1);
    model_session_close(&s);
}

TEST_F(RealRuntime, RefusesTwoInputsAndStopsAtClosing)
{
    char err[256];
    // An addition takes two inputs, but a session is run with one, so the model is already refused
    // when it is opened.
    std::string add = nodes_ + "/test_add/model.onnx";
    EXPECT_EQ(model_session_open(add.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "a model with 2 inputs and 1 outputs, one input is expected");
    // The previous test opens the same relu model without trouble, so the refusal below comes from
    // the stop and not from the file.
    model_runtime_stop_all();
    std::string relu = nodes_ + "/test_relu/model.onnx";
    EXPECT_EQ(model_session_open(relu.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "stopped: the program is closing");
}
