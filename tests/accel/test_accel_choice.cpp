// The backend choice and the OpenCL binding's device search, against a fake
// loader whose platforms and devices each test scripts, and against no loader.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "accel/accel.h"
#include "accel/accel_opencl.h"
#include "app/lib_info.h"
#include "log_capture.h"
#include "orv_module.h"

namespace {

// The types of the functions the fake loader exports for the tests. They are looked up by name and
// cast, so the compiler cannot notice when a signature here differs from the fake's.
typedef void (*ScriptFn)(const char *);
typedef int (*CountFn)(void);
typedef int (*RunsFn)(const char *, int, int);
typedef void (*TextFn)(cl_uint, const char *);

// Scripted pass times, and which backends were timed.
double cpu_seconds, gpu_seconds;
// In the order of the calls, so a test can check which pass ran first as well as which ran at all.
std::vector<int> timed;

// Takes the place of the real timing: backend 0 is the processor, any other value OpenCL. The
// tests script a negative time for a pass that failed.
double scripted_time(int backend)
{
    timed.push_back(backend);
    return backend ? gpu_seconds : cpu_seconds;
}

// The chosen backend, the wanted device, the loader path and the timer all outlive a test, so the
// fixture sets up the scripted timer and takes everything back afterwards.
class AccelChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        timed.clear();
        _accel_set_pass_timer(scripted_time);
    }
    void TearDown() override
    {
        // The backend is shut down before its loader is withdrawn, and the fake module is closed
        // last, when nothing should be calling into it. The null timer brings back the real timed
        // pass.
        accel_shutdown();
        accel_opencl_set_device(nullptr);
        _accel_opencl_use_loader(nullptr);
        _accel_set_pass_timer(nullptr);
        orv_module_close(&fake_);
    }
    // Loads the fake loader with its platforms and devices.
    void use_fake(const char *script, const char *path = VREL_FAKE_OPENCL)
    {
        // Whatever ran on the former loader is stopped before the path changes, so a test can call
        // this once per case and begin afresh.
        accel_shutdown();
        _accel_opencl_use_loader(path);
        // Opened once per test and from the full fake, even when `path` names another library:
        // this handle is there for the scripting and counting functions.
        if (!fake_)
            fake_ = orv_module_open(VREL_FAKE_OPENCL);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(fake_) << orv_module_error();
        ((ScriptFn)orv_module_symbol(fake_, "fake_cl_script"))(script);
    }
    // Puts `value` in place of every platform's or device's `what`; null fails it.
    void text(cl_uint what, const char *value)
    {
        ((TextFn)orv_module_symbol(fake_, "fake_cl_text"))(what, value);
    }
    int buffers_made() { return ((CountFn)orv_module_symbol(fake_, "fake_cl_buffers_made"))(); }
    // Runs of a kernel (run < 0), or one run's whole-number argument.
    int runs(const char *kernel, int run = -1, int arg = -1)
    {
        return ((RunsFn)orv_module_symbol(fake_, "fake_cl_runs"))(kernel, run, arg);
    }
    ORV_MODULE *fake_ = nullptr;
};

// Mode 0 chooses automatically, 1 means the processor and 2 asks for OpenCL. With no loader each
// of them ends on the processor; what differs is the reason given and whether a loader was looked
// for.
TEST_F(AccelChoice, ModesWithoutALoader)
{
    _accel_opencl_use_loader("/nonexistent/libOpenCL.so.1");
    cpu_seconds = 0.004;
    struct Case {
        int mode, no_opencl;
        const char *reason;
        bool tries_opencl;
    } const cases[] = {
        {1, 0, "", false},
        {0, 1, "", false},
        {2, 1, "OpenCL was asked for and also refused with --no-opencl", false},
        {2, 0, "no usable OpenCL device, staying on the processor", true},
        {0, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "," + std::to_string(c.no_opencl));
        LogCapture log;
        timed.clear();
        EXPECT_EQ(accel_init(c.mode, c.no_opencl), 0);
        EXPECT_EQ(accel_backend(), 0);
        EXPECT_STREQ(accel_backend_name(), "processor");
        EXPECT_STREQ(accel_backend_reason(), c.reason);
        // Compared in both directions: the line must also be absent where OpenCL is not to be
        // tried.
        EXPECT_EQ(log.contains("opencl: no loader on this machine, staying on the processor"), c.tries_opencl);
        if (c.mode == 0 && !c.no_opencl) {
            EXPECT_EQ(timed, std::vector<int>{0}); // nothing to time on OpenCL
            EXPECT_TRUE(log.contains("acceleration: auto chose processor, an edit pass 4.0 ms on the processor, "
                                     "no OpenCL device, in "));
        } else {
            EXPECT_TRUE(timed.empty());
        }
    }
}

// The real timed pass: one develop of the fixed picture on the processor.
TEST_F(AccelChoice, TimesARealPassOnTheProcessor)
{
    // Undoes the scripted timer from SetUp, so accel_init measures for real.
    _accel_set_pass_timer(nullptr);
    _accel_opencl_use_loader("/nonexistent/libOpenCL.so.1");
    LogCapture log;
    EXPECT_EQ(accel_init(0, 0), 0);
    const std::string text = log.text();
    const std::string lead = "acceleration: auto chose processor, an edit pass ";
    const size_t at = text.find(lead);
    ASSERT_NE(at, std::string::npos) << text;
    // The time differs from run to run, so the number is read from just behind the lead and only
    // has to be above zero.
    EXPECT_GT(strtod(text.c_str() + at + lead.size(), nullptr), 0.0) << text;
    EXPECT_NE(text.find(" ms on the processor, no OpenCL device, in ", at), std::string::npos) << text;
}

// The processor wins only by being strictly faster with both times valid. At 10 ms against 11 ms
// it is chosen; a tie or a failed pass on either side leaves OpenCL in place.
TEST_F(AccelChoice, AutomaticChoiceComparesTheTwoPasses)
{
    struct Case {
        double cpu, gpu;
        int backend;
    } const cases[] = {
        {0.010, 0.010, 1},  // a tie keeps OpenCL
        {0.010, 0.011, 0},  // the processor 1 ms faster wins
        {0.010, 0.004, 1},
        {-1.0, 0.500, 1},   // a failed processor pass keeps OpenCL
        {0.010, -1.0, 1},   // an OpenCL pass that did not run keeps it too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cpu) + " vs " + std::to_string(c.gpu));
        use_fake("gpu,1,1,Fake GPU");
        cpu_seconds = c.cpu;
        gpu_seconds = c.gpu;
        timed.clear();
        LogCapture log;
        EXPECT_EQ(accel_init(0, 0), c.backend);
        // The processor is timed first, and a failed pass there does not spare the OpenCL one.
        EXPECT_EQ(timed, (std::vector<int>{0, 1}));
        // When the processor is chosen, the OpenCL device that was started for timing must have
        // been stopped again.
        EXPECT_EQ(accel_opencl_ready(), c.backend);
        EXPECT_STREQ(accel_backend_name(), c.backend ? "OpenCL, Fake GPU" : "processor");
        EXPECT_STREQ(accel_backend_reason(), "");
        const std::string chose = std::string("acceleration: auto chose ") + accel_backend_name();
        EXPECT_TRUE(log.contains(chose)) << log.text();
        // These two lines depend on the OpenCL time alone: they appear for the failed processor
        // pass too, and are missing only where the OpenCL pass did not run.
        EXPECT_EQ(log.contains("timed on OpenCL too"), c.gpu >= 0);
        EXPECT_EQ(log.contains("acceleration: an edit pass took"), c.gpu >= 0);
    }
}

TEST_F(AccelChoice, OpenClModeStartsTheDevice)
{
    use_fake("gpu,1,1,Fake GPU");
    LogCapture log;
    EXPECT_EQ(accel_init(2, 0), 1);
    EXPECT_STREQ(accel_backend_name(), "OpenCL, Fake GPU");
    // An exact count, so a kernel added or removed changes this number as well.
    EXPECT_EQ(_accel_opencl_kernel_count(), 19);
    EXPECT_TRUE(log.contains("opencl: using Fake GPU"));
    // An explicit request for OpenCL is not put to a timing.
    EXPECT_TRUE(timed.empty());
    accel_shutdown();
    EXPECT_EQ(accel_backend(), 0);
    EXPECT_EQ(accel_opencl_ready(), 0);
    EXPECT_EQ(_accel_opencl_kernel_count(), 0);
    accel_opencl_stop(); // a second stop changes nothing

    // The "nobuild" part makes the kernel build fail on a device that is otherwise usable. Init
    // then falls back to the processor and leaves no kernels behind.
    use_fake("nobuild|gpu,1,1,Fake GPU");
    EXPECT_EQ(accel_init(2, 0), 0);
    EXPECT_STREQ(accel_backend_reason(), "no usable OpenCL device, staying on the processor");
    EXPECT_TRUE(log.contains("opencl: the kernels did not build: line 1: no such kernel"));
    EXPECT_EQ(_accel_opencl_kernel_count(), 0);
}

// In a script "|" parts platforms and ";" parts devices; a device is its kind, double precision,
// compiler and name. A GPU with doubles comes first, then a GPU without, then a CPU, across all
// platforms: "Plain GPU" on the second platform beats a CPU with doubles on the first. A device
// without a compiler is passed over even when it is asked for by name.
TEST_F(AccelChoice, DevicePasses)
{
    struct Case {
        const char *script, *wanted, *found;
        bool not_here;
    } const cases[] = {
        {"cpu,1,1,Fake CPU", "", "Fake CPU", false},
        {"gpu,0,1,Plain GPU;gpu,1,1,Double GPU", "", "Double GPU", false},
        {"cpu,1,1,Fake CPU|gpu,0,1,Plain GPU", "", "Plain GPU", false},
        {"gpu,1,0,No Compiler;cpu,0,1,Fake CPU", "", "Fake CPU", false},
        {"gpu,1,0,No Compiler;cpu,0,1,Fake CPU", "No Compiler", "Fake CPU", true},
        {"gpu,1,1,Double GPU;cpu,1,1,Fake CPU", "Fake CPU", "Fake CPU", false},
        {"gpu,1,1,Double GPU", "Fake", "Double GPU", true},
        {"gpu,1,0,No Compiler", "", "", false},
        {"", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.script) + " wanting '" + c.wanted + "'");
        use_fake(c.script);
        accel_opencl_set_device(c.wanted);
        LogCapture log;
        // The filled buffer shows that a probe which finds nothing still writes an empty name.
        char name[160] = "junk";
        EXPECT_EQ(accel_opencl_probe(name, sizeof name), c.found[0] != 0);
        EXPECT_STREQ(name, c.found);
        EXPECT_EQ(log.contains(std::string("opencl: ") + c.wanted + " is not here, choosing a device instead"),
                  c.not_here);
        // The probe starts nothing.
        EXPECT_EQ(accel_opencl_ready(), 0);
    }
}

// The device without a compiler is left out, so three scripted devices give two entries, and the
// second comes from the other platform.
TEST_F(AccelChoice, DeviceList)
{
    use_fake("gpu,1,1,Double GPU;gpu,1,0,No Compiler|cpu,0,1,Fake CPU");
    ACCEL_DEVICE list[8];
    ASSERT_EQ(accel_opencl_devices(list, 8), 2);
    EXPECT_STREQ(list[0].platform_name, "Fake Platform 0");
    EXPECT_STREQ(list[0].platform_version, "OpenCL 1.2 fake");
    EXPECT_STREQ(list[0].device_name, "Double GPU");
    EXPECT_STREQ(list[0].device_version, "OpenCL 1.2");
    EXPECT_STREQ(list[0].driver_version, "0.1");
    EXPECT_EQ(list[0].graphics_card, 1);
    EXPECT_STREQ(list[1].platform_name, "Fake Platform 1");
    EXPECT_STREQ(list[1].device_name, "Fake CPU");
    EXPECT_EQ(list[1].graphics_card, 0);
    // The answer is the number of entries written, not the number of devices found; no room or no
    // list gives 0.
    EXPECT_EQ(accel_opencl_devices(list, 1), 1);
    EXPECT_EQ(accel_opencl_devices(list, 0), 0);
    EXPECT_EQ(accel_opencl_devices(nullptr, 8), 0);
}

// Every text of the list, longer than its field, is read whole and cut
// between characters; a query that fails empties its own field and no other.
TEST_F(AccelChoice, LongTextsAreCutToTheirFields)
{
    // `size` is the whole field in ACCEL_DEVICE, terminator included, and has to follow any change
    // there. `of` reads that field, and `usual` is what the fake answers when no text was put in
    // its place.
    struct Field {
        cl_uint what;
        size_t size;
        const char *usual;
        const char *(*of)(const ACCEL_DEVICE &);
    } const fields[] = {
        {CL_PLATFORM_NAME, 96, "Fake Platform 0",
         [](const ACCEL_DEVICE &d) -> const char * { return d.platform_name; }},
        {CL_PLATFORM_VERSION, 96, "OpenCL 1.2 fake",
         [](const ACCEL_DEVICE &d) -> const char * { return d.platform_version; }},
        {CL_DEVICE_NAME, 128, "Fake GPU", [](const ACCEL_DEVICE &d) -> const char * { return d.device_name; }},
        {CL_DEVICE_VERSION, 96, "OpenCL 1.2", [](const ACCEL_DEVICE &d) -> const char * { return d.device_version; }},
        {CL_DRIVER_VERSION, 64, "0.1", [](const ACCEL_DEVICE &d) -> const char * { return d.driver_version; }},
    };
    for (const Field &f : fields) {
        // For a field of 96 bytes, 95 are left for text. After 94 letters a two-byte character
        // would need 96, so 94 are kept; after 93 a four-byte one would need 97, so 93 are kept;
        // after 93 a two-byte one ends at exactly 95 and stays.
        const std::string a(f.size, 'a');
        struct Case {
            std::string text;
            bool fails;
            std::string kept;
        } const cases[] = {
            {a.substr(0, f.size - 2) + "\xc3\xa9 and more", false, a.substr(0, f.size - 2)}, // é across the end
            {a.substr(0, f.size - 3) + "\xf0\x9f\x93\xb7 and more", false, a.substr(0, f.size - 3)}, // a camera
            {a.substr(0, f.size - 1) + "\xc3\xa9", false, a.substr(0, f.size - 1)},
            {a.substr(0, f.size - 3) + "\xc3\xa9", false, a.substr(0, f.size - 3) + "\xc3\xa9"}, // just fits
            {"", true, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(f.usual) + " given " + std::to_string(c.text.size()) + " bytes" +
                         (c.fails ? ", failing" : ""));
            // Scripting again must also take back the text of the former round, since the other
            // fields are expected to show their usual values.
            use_fake("gpu,1,1,Fake GPU");
            text(f.what, c.fails ? nullptr : c.text.c_str());
            ACCEL_DEVICE list[2];
            // Filled with letters, so a field left unwritten or without its terminator shows up in
            // the comparison.
            memset(list, 'x', sizeof list);
            ASSERT_EQ(accel_opencl_devices(list, 2), 1);
            // Only the field under test may differ; comparing the addresses of the entries tells
            // which one that is.
            for (const Field &g : fields)
                EXPECT_EQ(std::string(g.of(list[0])), &g == &f ? c.kept : std::string(g.usual)) << g.usual;
            EXPECT_EQ(list[0].graphics_card, 1);
            // A name stored from the list is the cut one, so asking for it must match the device
            // although its full name is longer.
            if (f.what == CL_DEVICE_NAME && !c.fails) {
                // The device is found, and chosen, by the name as cut.
                char name[160];
                EXPECT_EQ(accel_opencl_probe(name, sizeof name), 1);
                EXPECT_EQ(std::string(name), c.kept);
                accel_opencl_set_device(c.kept.c_str());
                LogCapture log;
                EXPECT_EQ(accel_opencl_probe(name, sizeof name), 1);
                EXPECT_FALSE(log.contains("is not here")) << log.text();
                accel_opencl_set_device(nullptr);
            }
        }
    }
}

// This loader opens but lacks an entry point. The probe, the start and the list must each answer
// that there is no device, without calling through the gap.
TEST_F(AccelChoice, LoaderWithoutAnEntryPoint)
{
    use_fake("gpu,1,1,Fake GPU", VREL_FAKE_OPENCL_PARTIAL);
    LogCapture log;
    char name[160];
    EXPECT_EQ(accel_opencl_probe(name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(log.contains("opencl: the loader has no clFinish"));
    EXPECT_TRUE(log.contains("opencl: the loader is missing entry points, staying on the processor"));
    // Only the missing functions are named; one that is present must not be logged.
    EXPECT_FALSE(log.contains("the loader has no clGetDeviceIDs"));
    EXPECT_EQ(accel_init(2, 0), 0);
    ACCEL_DEVICE list[2];
    EXPECT_EQ(accel_opencl_devices(list, 2), 0);
}

// Device memory is made again only for a larger picture.
TEST_F(AccelChoice, BuffersGrowOnlyForLargerImages)
{
    use_fake("gpu,1,1,Fake GPU");
    ASSERT_EQ(accel_init(2, 0), 1);
    ACCEL_EDIT_PASS pass{};
    pass.wb[0] = pass.wb[1] = pass.wb[2] = 1.0f;
    // The cases build on one another in this order. The first makes everything; 80x30 makes the
    // image and the four planes again but keeps the tables; 20x20 fits into what is there; the
    // last fits exactly. An image takes 12 bytes a pixel and a plane 4, so the kept sizes go from
    // 14400 and 4800 to 28800 and 9600 and do not shrink for the small picture.
    struct Case {
        uint32_t w, h;
        int made;
        size_t image, plane;
    } const cases[] = {
        {40, 30, 5 + 4, 40 * 30 * 12, 40 * 30 * 4}, // image, four planes, four tables
        {80, 30, 5, 80 * 30 * 12, 80 * 30 * 4},
        {20, 20, 0, 80 * 30 * 12, 80 * 30 * 4},
        {80, 30, 0, 80 * 30 * 12, 80 * 30 * 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        PIPE_IMAGE *image = pipe_image_new(c.w, c.h);
        ASSERT_TRUE(image);
        // The fake's counter runs on from case to case, so each case looks at the difference.
        const int before = buffers_made();
        EXPECT_EQ(accel_edit_pixels(image, &pass), 0);
        EXPECT_EQ(buffers_made() - before, c.made);
        size_t image_bytes = 0, plane_bytes = 0;
        _accel_opencl_kept(&image_bytes, &plane_bytes);
        EXPECT_EQ(image_bytes, c.image);
        EXPECT_EQ(plane_bytes, c.plane);
        pipe_image_free(&image);
    }
}

} // namespace

// A device without double precision sums the stacking kernels in float; a
// combine whose work buffers would pass 256 MiB runs in pieces of the frame:
// 8000 frames take 2796 values a run, so a frame of 6000 needs three.
TEST_F(AccelChoice, StackCombineWithoutDoublesAndInPieces)
{
    // Handed over by address as a type known only to this test, so the compiler does not check the
    // layout: order and width of the fields must match what the combine reads.
    struct Settings {
        int32_t method;
        float kappa_low, kappa_high, percentile_low, percentile_high, code_scale, code_offset;
    } const settings = {2, 2.5f, 2.5f, 0.2f, 0.1f, 13107.0f, 0.125f};
    // The figure of 2796 agrees with 12 bytes of work space per frame and value: 8000 x 2796 x 12
    // is 268416000, just under the 268435456 bytes of 256 MiB, and one value more would pass it.
    const uint32_t frames = 8000, frame_len = 6000;
    // Never touched on the host: the fake device reads nothing.
    uint16_t *strip = (uint16_t *)calloc((size_t)frames * frame_len, sizeof *strip);
    ASSERT_NE(strip, nullptr);
    std::vector<float> weights(frames, 1.0f), out(frame_len, -1.0f);
    // The two devices differ only in double precision. The split into runs must be the same for
    // both, while the exact flag and the log line must change.
    const struct {
        const char *script;
        int exact;
        bool notice;
    } cases[] = {{"gpu,1,1,Double GPU", 1, false}, {"gpu,0,1,Plain GPU", 0, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.script);
        use_fake(c.script);
        LogCapture log;
        ASSERT_EQ(accel_init(2, 0), 1);
        EXPECT_EQ(accel_stack_combine(strip, frames, frame_len, weights.data(), &settings, out.data()), 0);
        EXPECT_EQ(accel_opencl_stack_exact(), c.exact);
        EXPECT_EQ(log.contains("opencl: the device has no double precision; the stacking kernels sum in float"),
                  c.notice);
        // Asserted, because the loop below asks for the arguments of runs 0 to 2. Both rounds
        // expect 3, so the count has to begin anew with each script.
        ASSERT_EQ(runs("stack_combine"), 3);
        // Two full pieces and the rest: 2796 + 2796 + 408 = 6000, each beginning where the one
        // before it ended.
        const int first[3] = {0, 2796, 5592}, count[3] = {2796, 2796, 408};
        for (int r = 0; r < 3; r++) {
            EXPECT_EQ(runs("stack_combine", r, 1), (int)frames);
            EXPECT_EQ(runs("stack_combine", r, 2), (int)frame_len);
            EXPECT_EQ(runs("stack_combine", r, 3), first[r]) << r;
            EXPECT_EQ(runs("stack_combine", r, 4), count[r]) << r;
            // This argument stays at the full piece size even in the last run, which covers only
            // 408 values.
            EXPECT_EQ(runs("stack_combine", r, 14), 2796) << r;
        }
        accel_shutdown();
    }
    free(strip);
}

// The libraries' row (and About's line) of OpenCL names it once, and a
// platform version longer than the row's room ends in a mark of the cut.
TEST_F(AccelChoice, TheLibraryRowSaysOpenClOnceAndMarksACut)
{
    // A leading "OpenCL " is dropped because the row's name says it already; "Vendor 2.1" has none
    // and stays as it is.
    struct Case {
        const char *platform_version, *row_version;
    } const cases[] = {
        {"OpenCL 3.0 CUDA 12.4.131", "3.0 CUDA 12.4.131"},
        {"OpenCL 1.2 pocl 5.0+debian Linux, None+Asserts, RELOC, SPIR, LLVM 16.0.6, SLEEF, DISTRO, POCL_DEBUG",
         "1.2 pocl 5.0+debian Linux, None+Asserts, RELOC, SPIR, LLV\u2026"},
        {"Vendor 2.1", "Vendor 2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform_version);
        use_fake("gpu,1,1,Fake GPU");
        text(CL_PLATFORM_VERSION, c.platform_version);
        LIB_INFO rows[LIB_INFO_ROWS];
        ASSERT_EQ(lib_info_collect(rows, LIB_INFO_ROWS, nullptr), LIB_INFO_ROWS);
        // The row is found by its place, so a library put in before it moves this index.
        EXPECT_STREQ(rows[4].name, "OpenCL");
        EXPECT_STREQ(rows[4].version, c.row_version);
        // Counted in bytes, where the mark of the cut takes three: the long version keeps 57 bytes
        // of text and so ends at exactly 60.
        EXPECT_LE(strlen(rows[4].version), 60u);
        char all[2048];
        const std::string lines = lib_info_text(all, sizeof all, nullptr);
        // The line breaks on both sides pin the whole line, so nothing may stand before the name
        // or after "(loaded)".
        EXPECT_NE(lines.find(std::string("\nOpenCL ") + c.row_version + " (loaded)\n"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("OpenCL OpenCL"), std::string::npos) << lines;
    }
}
