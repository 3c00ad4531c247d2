// Analysis, correction and download jobs: what each submitter refuses, and
// what each body hands back on real photographs, a file:// profile folder
// and frames of a stack.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vrel_download.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_analyse.h"
#include "app/vrel_jobs_private.h"
#include "camera/camera_profile.h"
#include "log_capture.h"
#include "stack/stack_run.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Begins and ends with a slash because data() and its callers join paths by plain concatenation.
const std::string kSkimage = "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";

// Each test gets its own home folder, event queue and job pools. A body's result reaches the test
// as an event on queue_, and next() turns it into a JOB_RESULT that the test has to free.
class AnalyseJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Allegro stays installed between tests of one process, since TearDown does not remove it,
        // so it is installed only when no earlier test has done so.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_image_addon());
        al_set_app_name("vantrel-test");
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a literal.
        char tmpl[] = "/tmp/vrel-analyse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Set before jobs_init, so that whatever the jobs look up through these variables lands in
        // the folder TearDown removes.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        vrel_download_configure("curl", 0, nullptr);
        // The previous test's TearDown shut the jobs down in this same process. That mark has to
        // go before jobs_init can start them again.
        _jobs_forget_shutdown();
        queue_ = al_create_event_queue();
        ASSERT_EQ(jobs_init(2, 1), 0);
        // Without this registration no result event reaches queue_ and next() would wait out its
        // full minute.
        al_register_event_source(queue_, jobs_event_source());
    }
    void TearDown() override
    {
        // The shut-down is handed the queue, so the queue may be destroyed only afterwards. The
        // folder goes last, when no job can still be using it.
        jobs_shutdown(queue_);
        al_destroy_event_queue(queue_);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    /* The next result, pumping the pools; null after a minute. */
    JOB_RESULT *next()
    {
        // Waits in slices of 10 ms so that jobs_pump() keeps running between them. An event that
        // yields no result is passed over and the wait goes on.
        const double deadline = al_get_time() + 60;
        while (al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            if (JOB_RESULT *r = jobs_take_result(&event))
                return r;
        }
        return nullptr;
    }
    std::string data(const std::string &relative) const { return std::string(VREL_TEST_FETCH_DIR) + relative; }

    std::string dir_;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
};

} // namespace

TEST_F(AnalyseJobs, SubmittersRefuseWhatTheirBodiesCannotUse)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // With no correction bit set there is nothing for the job to do, which is what the first case
    // relies on.
    edit.auto_pending = 0;
    int cancel = 0;
    // Holds one path more than the stacker accepts, 100001 pointers or about 800 KB at 8 bytes
    // each, so it is static and not on the stack.
    static char *many[STACK_MAX_PATHS + 1];
    for (char *&p : many)
        p = (char *)"/f.png";
    char *with_null[] = {(char *)"/a.png", nullptr};
    // The submitters run while this table is being built; got keeps each return value, and the
    // loop below only compares.
    struct Case {
        const char *what;
        int got;
    } cases[] = {
        {"auto with nothing pending", jobs_submit_auto(0, "/a.jpg", 0, &edit)},
        {"auto without an edit", jobs_submit_auto(0, "/a.jpg", 0, nullptr)},
        {"auto without a path", jobs_submit_auto(0, "", 0, &edit)},
        {"model without a name", jobs_submit_model(1, &cancel, "", nullptr)},
        {"mask without a path", jobs_submit_mask(nullptr, 0)},
        {"cull without a path", jobs_submit_cull(1, 7, "")},
        {"analysis of no frames", jobs_submit_stack_analyse(many, 0, nullptr, nullptr, 1, &cancel, nullptr)},
        {"analysis of 100001 frames",
         jobs_submit_stack_analyse(many, STACK_MAX_PATHS + 1, nullptr, nullptr, 1, &cancel, nullptr)},
        {"analysis without a cancel cell", jobs_submit_stack_analyse(many, 2, nullptr, nullptr, 1, nullptr, nullptr)},
        {"analysis with a null frame", jobs_submit_stack_analyse(with_null, 2, nullptr, nullptr, 1, &cancel, nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, -1) << c.what;
    // A refused submission must not be counted, or the program would wait for a result that never
    // comes.
    EXPECT_EQ(jobs_pending(), 0);
    // Without the pools, even good jobs are refused.
    jobs_shutdown(queue_);
    // The edit now has a correction to make, so the missing pools are the only reason left for
    // refusing it.
    edit.auto_pending = EDIT_AUTO_EXPOSURE;
    EXPECT_EQ(jobs_submit_auto(0, "/a.jpg", 0, &edit), -1);
    EXPECT_EQ(jobs_submit_profiles(1, &cancel, "file:///x"), -1);
    EXPECT_EQ(jobs_submit_stack_analyse(many, 2, nullptr, nullptr, 1, &cancel, nullptr), -1);
    // The pools are started again and registered, so TearDown finds the same state as after the
    // other tests.
    _jobs_forget_shutdown();
    ASSERT_EQ(jobs_init(1, 1), 0);
    al_register_event_source(queue_, jobs_event_source());
}

TEST_F(AnalyseJobs, AutomaticCorrectionsHandBackTheEditBeforeAndAfter)
{
    const std::string cr2 = data("/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2");
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    std::ofstream(dir_ + "/notes.jpg") << "not a picture";
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.auto_pending = EDIT_AUTO_EXPOSURE;
    struct Case {
        std::string path;
        int ok;
    } cases[] = {{cr2, 1}, {dir_ + "/notes.jpg", 0}, {dir_ + "/missing.cr2", 0}};
    for (const Case &c : cases) {
        // The submitter takes a broken or missing file as readily as a good one. It checks only
        // its arguments, and the failure comes back later in the result.
        ASSERT_EQ(jobs_submit_auto(4, c.path.c_str(), 2, &edit), 0) << c.path;
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_EQ(r->kind, JOB_AUTO);
        EXPECT_EQ(r->task, 4);
        EXPECT_EQ(r->version, 2);
        EXPECT_EQ(r->text, c.path);
        EXPECT_EQ(r->ok, c.ok) << c.path << ": " << r->message;
        // The pair of edits is expected on failure too, with the edit as submitted at index 0 and
        // the corrected one at index 1.
        ASSERT_NE(r->auto_edits, nullptr);
        EXPECT_EQ(memcmp(&r->auto_edits[0], &edit, sizeof edit), 0) << "the edit before stays as given";
        if (c.ok) {
            EXPECT_EQ(r->auto_edits[1].auto_pending & EDIT_AUTO_EXPOSURE, 0) << "the done bit is cleared";
            EXPECT_NE(r->auto_edits[1].exposure, r->auto_edits[0].exposure) << r->message;
        } else {
            // The decoder's reason, naming the file, or the plain text.
            const std::string message = r->message;
            EXPECT_FALSE(message.empty());
            // For missing.cr2, for example, the message either contains "missing.cr2" or is
            // exactly the fallback text.
            EXPECT_TRUE(message.find(fs::path(c.path).filename().string()) != std::string::npos ||
                        message == "could not be opened")
                << message;
        }
        jobs_result_free(&r);
    }
}

TEST_F(AnalyseJobs, DownloadsOfAnUnknownModelAndOfCameraProfiles)
{
    int cancel = 0;
    // The name is not checked on submission: the call returns 0, and the body reports the unknown
    // model through ok and message.
    ASSERT_EQ(jobs_submit_model(3, &cancel, "nope", "file:///nowhere"), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_MODEL);
    EXPECT_EQ(r->task, 3);
    EXPECT_EQ(r->ok, 0);
    EXPECT_STREQ(r->message, "no model is called nope");
    jobs_result_free(&r);

    // A folder of two profiles saved by the profile module, and a name the
    // fetch must not take.
    VREL_SKIP_WITHOUT_TOOL("curl");
    const std::string source = dir_ + "/profiles";
    fs::create_directories(source);
    for (const char *model : {"EOS 30D", "EOS 40D"}) {
        CAMERA_PROFILE p;
        camera_profile_defaults(&p);
        snprintf(p.make, sizeof p.make, "%s", "Canon");
        snprintf(p.model, sizeof p.model, "%s", model);
        // Both profiles carry the same matrix; only the model and the file name tell them apart.
        const float m[3][3] = {{0.6461f, -0.0907f, -0.0882f}, {-0.43f, 1.2184f, 0.2378f}, {-0.0819f, 0.1944f, 0.5931f}};
        memcpy(p.xyz_cam, m, sizeof m);
        // Character 3 of "EOS 30D" is the space, so the file becomes Canon_EOS_30D.vrel-camera,
        // the spelling index.txt lists below.
        const std::string file = source + "/Canon_" + std::string(model).replace(3, 1, "_") + ".vrel-camera";
        ASSERT_EQ(camera_profile_write(&p, file.c_str()), CAMERA_PROFILE_OK) << file;
    }
    // The index holds one file name per line. The third would lead out of the profile folder, so
    // it has to be refused and not fetched.
    std::ofstream(source + "/index.txt")
        << "Canon_EOS_30D.vrel-camera\nCanon_EOS_40D.vrel-camera\n../evil.vrel-camera\n";
    ASSERT_EQ(jobs_submit_profiles(5, &cancel, ("file://" + source).c_str()), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_PROFILES);
    EXPECT_EQ(r->task, 5);
    // A refused name does not fail the job: of the three listed, two are fetched and one is
    // refused, and the code is still 0.
    EXPECT_EQ(r->profiles_code, 0) << r->profiles_message;
    EXPECT_EQ(r->ok, 1);
    EXPECT_EQ(r->profiles_fetched, 2u);
    EXPECT_EQ(r->profiles_refused, 1u);
    EXPECT_EQ(r->text, "file://" + source);
    jobs_result_free(&r);
}

TEST_F(AnalyseJobs, MaskAndCullMeasures)
{
    const std::string photo = data(kSkimage + "astronaut.png");
    if (!fs::exists(photo))
        VREL_SKIP_UNFETCHED("python3-skimage");
    // This build has no mask models: the reason comes back, not a mask.
    ASSERT_EQ(jobs_submit_mask(photo.c_str(), 0), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_MASK);
    EXPECT_EQ(r->ok, 0);
    EXPECT_NE(r->message[0], '\0');
    jobs_result_free(&r);
    struct Case {
        std::string path;
        int ok;
    } cases[] = {{photo, 1}, {dir_ + "/missing.png", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(jobs_submit_cull(9, 42, c.path.c_str()), 0);
        r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, JOB_CULL);
        EXPECT_EQ(r->task, 9) << "the run number travels in the task field";
        // The 42 given on submission comes back unchanged, which lets a caller match a measure to
        // its photograph.
        EXPECT_EQ(r->file_id, 42);
        EXPECT_EQ(r->ok, c.ok) << c.path;
        if (c.ok) {
            // Only the sign is checked, so the test does not depend on the scale of the measure.
            EXPECT_GT(r->cull.sharpness, 0.0f);
        }
        jobs_result_free(&r);
    }
}

TEST_F(AnalyseJobs, StackAnalysisGradesFramesAndAStopIsNotLogged)
{
    const std::string src = data(kSkimage + "moon.png");
    if (!fs::exists(src))
        VREL_SKIP_UNFETCHED("python3-skimage");
    std::vector<std::string> names;
    for (int i = 0; i < 3; i++) {
        names.push_back(dir_ + "/moon" + std::to_string(i) + ".png");
        fs::copy_file(src, names.back());
    }
    // The pointers are taken only once names is complete. A later push_back could move the strings
    // and leave these pointing at freed memory.
    std::vector<char *> frames;
    for (std::string &n : names)
        frames.push_back(n.data());
    STACK_OPTIONS options;
    stack_options_defaults(&options);
    options.mode = STACK_MODE_LUCKY;
    // Both cells are lent to the job by address, so they have to live until its result has been
    // taken.
    int cancel = 0, progress = 0;
    ASSERT_EQ(jobs_submit_stack_analyse(frames.data(), frames.size(), &options, nullptr, 77, &cancel, &progress), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, JOB_STACK_ANALYSE);
    // The serials 77, 78 and 79 tell the three runs of this test apart.
    EXPECT_EQ(r->serial, 77u);
    EXPECT_EQ(r->stack_code, 0) << stack_strerror(r->stack_code);
    EXPECT_EQ(r->ok, 1);
    EXPECT_EQ(r->stack_frame_count, 3u);
    ASSERT_NE(r->stack_quality, nullptr);
    // The reference is an index into the frames, so with three of them it is 0, 1 or 2.
    EXPECT_LT(r->stack_reference, 3u);
    ASSERT_NE(r->stack_plane, nullptr);
    ASSERT_NE(r->second_image, nullptr);
    EXPECT_LE(std::max(r->second_image->width, r->second_image->height), 900u);
    jobs_result_free(&r);

    // Set before the submission, so the body finds the stop already asked for and the outcome does
    // not depend on timing.
    cancel = 1;
    // One capture serves both remaining runs: the failure line must be absent after the stop and
    // present after the unreadable frames.
    LogCapture log;
    ASSERT_EQ(jobs_submit_stack_analyse(frames.data(), frames.size(), &options, nullptr, 78, &cancel, &progress), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stack_code, STACK_ESTOPPED);
    EXPECT_EQ(r->ok, 0);
    EXPECT_FALSE(log.contains("stack: the analysis failed")) << log.text();
    jobs_result_free(&r);

    // A frame that cannot be read is a failure worth a line.
    std::string missing = dir_ + "/none.png";
    char *bad[] = {missing.data(), missing.data()};
    // Left at 1, the cell would end this run as a stop and the read failure would never show.
    cancel = 0;
    ASSERT_EQ(jobs_submit_stack_analyse(bad, 2, &options, nullptr, 79, &cancel, nullptr), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->stack_code, 0);
    EXPECT_TRUE(log.contains("stack: the analysis failed: ")) << log.text();
    jobs_result_free(&r);
}
