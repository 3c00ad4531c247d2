// Making time-lapse videos with the real ffmpeg (checked by ffprobe), and
// with a stand-in "ffmpeg" that saves the raw frames it is fed.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"
#include "pipe/pipe_output.h"
#include "raw/img_bitmap.h"
#include "shell_out.h"
#include "test_needs.h"
#include "timelapse/timelapse_run.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder under /tmp, and HOME, the XDG folders and TMPDIR all point into
// it, so whatever a run looks up or leaves through them stays apart from the user's files. The
// helpers make stills, start a run and work out how many frames its plan asks for. Listing `out`
// and `tmp` afterwards shows what the run left behind.
class TimelapseRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the random letters into this array, so it has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vrel-timelapse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        // TMPDIR is only a name until the folder is made; the tests list it later and expect it to
        // be empty.
        fs::create_directories(dir_ + "/tmp");
        fs::create_directories(dir_ + "/out");
        // SetUp runs again for every test of the process, so Allegro is installed only when an
        // earlier test has not already done it.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_image_addon());
        // The defaults come first because they would overwrite the values below, which are the
        // ones the expected frame counts and pixel positions depend on.
        timelapse_settings_defaults(&settings_);
        settings_.fps = 10;
        settings_.single_hold = 0.3f; // 3 frames
        // At 10 frames a second this fade is 0.3 * 10 = 3 frames too.
        settings_.fade_single_single = 0.3f;
        settings_.width = 160;
        settings_.height = 120;
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A flat still made by ImageMagick.
    std::string still(const std::string &name, int w, int h, int r, int g, int b)
    {
        const std::string path = dir_ + "/" + name + ".png";
        const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " 'xc:rgb(" +
                                std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")' '" +
                                path + "'";
        // ASSERT cannot be used in a method that returns a value, so a failed convert is only
        // recorded here and the path is returned all the same.
        EXPECT_EQ(system(cmd.c_str()), 0);
        return path;
    }
    // Builds a job from the stills and the fixture's current settings, runs it and returns its
    // code. A test changes `settings_` before calling this, since the job takes them as they are
    // at that moment. The optional pointers hand back what the run reported; left null, they are
    // skipped.
    int run(const std::vector<std::string> &stills, const char *ffmpeg, const char *encoder, const std::string &output,
            int replace = 0, const int *cancel = nullptr, int *substituted = nullptr, std::string *message = nullptr,
            std::string *written = nullptr)
    {
        // These pointers look into the strings of `stills`, so that vector must stay unchanged
        // until the run is over.
        std::vector<const char *> paths;
        std::vector<int64_t> times;
        for (size_t i = 0; i < stills.size(); i++) {
            paths.push_back(stills[i].c_str());
            // planned() builds the same times from the same start and step; change both together,
            // or the expected frame counts stop matching.
            times.push_back(1700000000000LL + (int64_t)i * 60000); // a minute apart: singles
        }
        TIMELAPSE_JOB job = {paths.data(), times.data(), paths.size(), settings_, ffmpeg, encoder,
                             output.c_str(), 0, replace};
        // The message starts as "x", so a test that finds it empty knows the run cleared it, not
        // that nobody wrote to it.
        char text[512] = "x", taken[1024] = "";
        job.written = taken;
        job.written_size = sizeof taken;
        int progress = -1;
        const int code = timelapse_run(&job, cancel, &progress, substituted, text, sizeof text);
        if (message)
            *message = text;
        if (written)
            *written = taken;
        return code;
    }
    // A stand-in ffmpeg that keeps the raw frames it is fed in `frames`.
    std::string frame_saver(const std::string &frames)
    {
        // The script ignores its arguments and copies its standard input to the file. The shell's
        // > empties that file at each start, so it holds the frames of the latest run only, and a
        // test must read it before running again.
        const std::string saver = dir_ + "/save-frames";
        // The unnamed stream is closed at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(saver) << "#!/bin/sh\ncat > '" << frames << "'\n";
        fs::permissions(saver, fs::perms::owner_all);
        return saver;
    }
    // Returns the bare names in a sorted set, so tests can compare whole folders without depending
    // on the order in which the system lists them.
    std::set<std::string> listing(const std::string &folder)
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
    // The number of frames expected for `count` stills spaced as run() spaces them.
    int64_t planned(size_t count)
    {
        std::vector<int64_t> times;
        for (size_t i = 0; i < count; i++)
            times.push_back(1700000000000LL + (int64_t)i * 60000);
        return planned_times(times);
    }
    // Asks the planner itself for the total, so the tests compare a video with its plan and not
    // with a number worked out by hand.
    int64_t planned_times(const std::vector<int64_t> &times)
    {
        const size_t count = times.size();
        // Clamping works on a copy, so the fixture's settings reach the next run unchanged.
        TIMELAPSE_SETTINGS s = settings_;
        timelapse_settings_clamp(&s);
        TIMELAPSE_PLAN plan;
        EXPECT_EQ(timelapse_plan(times.data(), count, &s, &plan), 0);
        // The total is copied out first because the plan is freed before returning.
        const int64_t total = plan.total;
        timelapse_plan_free(&plan);
        return total;
    }

    std::string dir_;
    TIMELAPSE_SETTINGS settings_;
};

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison in the caller.
std::string read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(TimelapseRun, TwelveStillsMakeTheVideoOfThePlanAndNeverReplaceAFile)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    VREL_SKIP_WITHOUT_TOOL("ffprobe");
    VREL_SKIP_WITHOUT_TOOL("convert");
    std::vector<std::string> stills;
    // The colours stay within 0 to 255: the last still, i = 11, has red 220 and green 35.
    for (int i = 0; i < 12; i++)
        stills.push_back(still("s" + std::to_string(i), 64, 48, 20 * i, 255 - 20 * i, 100));
    const std::string out = dir_ + "/out/lapse.mp4";
    LogCapture log(LOG_INFO);
    // Starting at -1 tells a count of 0 that the run stored from a variable it never touched.
    int substituted = -1;
    ASSERT_EQ(run(stills, nullptr, "libx264", out, 0, nullptr, &substituted), TIMELAPSE_WRITTEN) << log.text();
    EXPECT_EQ(substituted, 0) << log.text();
    // The returned text belongs to the caller, who frees it once the encoder has been picked from
    // it.
    char *listing_text = timelapse_probe_encoders(nullptr);
    ASSERT_NE(listing_text, nullptr);
    EXPECT_STREQ(timelapse_encoder_for(settings_.codec, listing_text), "libx264");
    free(listing_text);
    EXPECT_EQ(timelapse_probe_encoders("/nonexistent/ffmpeg"), nullptr);
    EXPECT_TRUE(log.contains("timelapse: 12 photographs, 12 single(s), 0 series, ")) << log.text();
    // With -count_frames ffprobe decodes the stream and counts what comes out, so nb_read_frames
    // tests the frames really in the video and not a number kept in its header.
    const std::string probe = shell_output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                           "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of "
                                           "default=noprint_wrappers=1 '" + out + "'");
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=160"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=10/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(planned(12))), std::string::npos) << probe;
    EXPECT_EQ(listing(dir_ + "/out"), std::set<std::string>{"lapse.mp4"});
    EXPECT_EQ(listing(dir_ + "/tmp"), std::set<std::string>{}) << "the log file is gone";

    // Again under the same name: the first video stays, the new one takes the next name.
    const std::string first = read(out);
    std::string written;
    ASSERT_EQ(run(stills, nullptr, "libx264", out, 0, nullptr, nullptr, nullptr, &written), TIMELAPSE_WRITTEN);
    EXPECT_EQ(written, dir_ + "/out/lapse-1.mp4") << "the report names the file written";
    EXPECT_EQ(read(out), first);
    EXPECT_EQ(listing(dir_ + "/out"), (std::set<std::string>{"lapse.mp4", "lapse-1.mp4"}));
    // Replacing, when the user said so.
    std::ofstream(out, std::ios::trunc) << "old";
    ASSERT_EQ(run(stills, nullptr, "libx264", out, 1, nullptr, nullptr, nullptr, &written), TIMELAPSE_WRITTEN);
    EXPECT_NE(read(out), "old");
    EXPECT_EQ(written, out);
}

TEST_F(TimelapseRun, FailuresKeepTheFileThereAndLeaveNoTemporary)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::vector<std::string> stills = {still("a", 64, 48, 200, 0, 0), still("b", 64, 48, 0, 200, 0)};
    const std::string out = dir_ + "/out/lapse.mp4";
    // The flag is already set when the run begins, so the stopped case does not depend on timing.
    const int stop = 1;
    struct Case {
        const char *what, *ffmpeg, *encoder;
        const int *cancel;
        int code;
        // Whether the run should leave a message; when false, run()'s initial "x" must have been
        // cleared.
        bool message;
    } const cases[] = {
        {"ffmpeg missing", "/nonexistent/ffmpeg", "libx264", nullptr, TIMELAPSE_FFMPEG, false},
        {"unknown encoder", nullptr, "no-such-encoder", nullptr, TIMELAPSE_FFMPEG, true},
        {"stopped", nullptr, "libx264", &stop, TIMELAPSE_STOPPED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written anew for each case, so damage done by one case cannot hide or cause
        // a failure in the next.
        std::ofstream(out, std::ios::trunc) << "the user's earlier video";
        std::string message;
        LogCapture log;
        EXPECT_EQ(run(stills, c.ffmpeg, c.encoder, out, 0, c.cancel, nullptr, &message), c.code);
        EXPECT_EQ(!message.empty(), c.message) << message << log.text();
        // Only the unknown encoder leaves a message, and it must name the encoder so that the user
        // can tell what was wrong.
        if (c.message) {
            EXPECT_NE(message.find("no-such-encoder"), std::string::npos) << message;
        }
        EXPECT_EQ(read(out), "the user's earlier video");
        EXPECT_EQ(listing(dir_ + "/out"), std::set<std::string>{"lapse.mp4"});
        // Neither a half-written video beside the output nor a file in the temporary folder may
        // outlive a failed run.
        EXPECT_EQ(listing(dir_ + "/tmp"), std::set<std::string>{});
    }
    // An empty list has a code of its own and does not count as a failure of ffmpeg.
    EXPECT_EQ(run({}, nullptr, "libx264", out), TIMELAPSE_NOTHING);
    EXPECT_STREQ(timelapse_strerror(TIMELAPSE_FFMPEG), "ffmpeg could not encode the video");
    // A number that belongs to no code still gets a text, so callers can print the result without
    // checking it first.
    EXPECT_STREQ(timelapse_strerror(9), "unknown error");
}

TEST_F(TimelapseRun, AFullDiskIsReportedAndLeavesNoPartialVideo)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    VREL_SKIP_WITHOUT_TOOL("convert");
    std::vector<std::string> stills;
    for (int i = 0; i < 6; i++)
        stills.push_back(still("s" + std::to_string(i), 64, 48, 40 * i, 0, 255 - 40 * i));
    // Checksums from before the runs are compared with those taken at the end, to show that a
    // failed run leaves the photographs themselves as they were.
    std::string sums;
    for (const std::string &p : stills)
        sums += shell_output("sha256sum '" + p + "'");
    // ffmpeg, the video's writer, on a disk with room for 1 KiB of it (the
    // limit and the ignored signal are what RLIMIT_FSIZE's child sees).
    const std::string full = dir_ + "/full-ffmpeg";
    // An ignored signal and a file size limit both survive exec. Ignoring XFSZ makes a write
    // beyond the limit fail with an error that ffmpeg can report, where the signal would have
    // killed it. With exec, ffmpeg takes the shell's place and its exit status is the one the run
    // sees.
    std::ofstream(full) << "#!/bin/sh\ntrap '' XFSZ\nulimit -f 1\nexec ffmpeg \"$@\"\n";
    fs::permissions(full, fs::perms::owner_all);
    const std::string out = dir_ + "/out/lapse.mp4";
    // The case without an earlier video has to come first, since the other one leaves a file in
    // the folder.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier video there" : "no earlier video");
        if (earlier)
            std::ofstream(out, std::ios::trunc) << "the user's earlier video";
        LogCapture log;
        // Replacing is allowed here, yet the earlier video must survive: permission to replace
        // counts only once a new video is complete.
        EXPECT_EQ(run(stills, full.c_str(), "libx264", out, 1), TIMELAPSE_FFMPEG) << log.text();
        if (earlier) {
            EXPECT_EQ(read(out), "the user's earlier video");
            EXPECT_EQ(listing(dir_ + "/out"), std::set<std::string>{"lapse.mp4"});
        } else {
            EXPECT_EQ(listing(dir_ + "/out"), std::set<std::string>{});
        }
        EXPECT_EQ(listing(dir_ + "/tmp"), std::set<std::string>{});
    }
    std::string after;
    for (const std::string &p : stills)
        after += shell_output("sha256sum '" + p + "'");
    EXPECT_EQ(after, sums);
}

TEST_F(TimelapseRun, FramesAreFittedCentredAndFadedInIntegers)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string frames = dir_ + "/frames.rgb", saver = frame_saver(frames);
    settings_.width = 1920;
    settings_.height = 1080;
    const std::vector<std::string> stills = {still("wide", 3000, 2000, 255, 255, 255),
                                             still("small", 1000, 500, 128, 128, 128)};
    ASSERT_EQ(run(stills, saver.c_str(), "libx264", dir_ + "/out/x.mp4"), TIMELAPSE_WRITTEN);
    const std::string bytes = read(frames);
    // One raw frame is 1920 * 1080 * 3 = 6220800 bytes, three per pixel, with no header or padding
    // between frames.
    const size_t frame = 1920 * 1080 * 3;
    ASSERT_EQ(bytes.size() % frame, 0u);
    ASSERT_EQ((int64_t)(bytes.size() / frame), planned(2));
    // Reads the first of a pixel's three bytes, which is enough because both stills have equal
    // channels. The cast keeps values above 127 from turning negative where char is signed.
    auto at = [&](size_t f, int x, int y) { return (uint8_t)bytes[f * frame + ((size_t)y * 1920 + x) * 3]; };
    // 3000 x 2000 becomes 1620 x 1080 at x 150.
    EXPECT_EQ(at(0, 149, 540), 0);
    // The scale is the smaller of 1920 / 3000 = 0.64 and 1080 / 2000 = 0.54, so the still is 1620
    // wide and starts at (1920 - 1620) / 2 = 150. Its last column is 150 + 1620 - 1 = 1769.
    EXPECT_EQ(at(0, 150, 540), 255);
    EXPECT_EQ(at(0, 1769, 0), 255);
    EXPECT_EQ(at(0, 1770, 0), 0);
    // The fade's three frames weigh the incoming still 256, 512 and 768.
    std::vector<int> centre;
    for (size_t f = 0; f < bytes.size() / frame; f++)
        centre.push_back(at(f, 960, 540));
    // Grey is taken from the last frame, where the fade is over, so the test does not assume that
    // 128 comes through rendering unchanged.
    const int grey = centre.back();
    std::vector<int> want;
    // Weights are out of 1024 and adding 512 rounds to the nearest. With a grey of 128 the three
    // frames would be 223, 192 and 160.
    for (int w : {256, 512, 768})
        want.push_back((w * grey + (1024 - w) * 255 + 512) >> 10);
    // The three values must follow one another directly; searching for them avoids fixing the
    // frame at which the fade starts.
    EXPECT_NE(std::search(centre.begin(), centre.end(), want.begin(), want.end()), centre.end());
    // 1000 x 500 stays as it is, centred at (460, 290).
    const size_t last = bytes.size() / frame - 1;
    // (1920 - 1000) / 2 = 460 and (1080 - 500) / 2 = 290, so the far corner is (1459, 789). One
    // pixel outside must be black, which also shows that small stills are not enlarged.
    EXPECT_EQ(at(last, 460, 290), grey);
    EXPECT_EQ(at(last, 459, 290), 0);
    EXPECT_EQ(at(last, 460, 289), 0);
    EXPECT_EQ(at(last, 1459, 789), grey);
    EXPECT_EQ(at(last, 1460, 789), 0);
}

TEST_F(TimelapseRun, StillsRenderedAheadGiveTheFramesOfStillsRenderedInTurn)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string frames = dir_ + "/frames.rgb", saver = frame_saver(frames);
    settings_.width = 320;
    settings_.height = 240;
    // Series and singles, so holds, fades and photographs taken again after
    // a slot let them go all come; one file without any picture is black.
    std::vector<std::string> stills;
    for (int i = 0; i < 9; i++) {
        const std::string path = dir_ + "/g" + std::to_string(i) + ".png";
        const std::string cmd = "convert -size " + std::to_string(400 + 40 * i) + "x" + std::to_string(300 - 10 * i) +
                                " 'gradient:rgb(" + std::to_string(25 * i) + ",0,200)-rgb(255," +
                                std::to_string(20 * i) + ",0)' '" + path + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        stills.push_back(path);
    }
    // Inserted before `paths` is filled, because moving the strings would leave earlier c_str()
    // pointers dangling.
    stills.insert(stills.begin() + 4, dir_ + "/no-picture.png");
    std::ofstream(stills[4]) << "not a picture";
    // One gap for each of the ten stills, in milliseconds before it. Stills two seconds apart form
    // the groups 0 to 2, 3 and 4, and 6 to 8, while 5 and 9 stand a minute from their neighbours.
    const int64_t gaps[] = {0, 2000, 2000, 60000, 2000, 60000, 60000, 2000, 2000, 60000};
    std::vector<const char *> paths;
    std::vector<int64_t> times;
    int64_t t = 1700000000000LL;
    for (size_t i = 0; i < stills.size(); i++) {
        t += gaps[i];
        paths.push_back(stills[i].c_str());
        times.push_back(t);
    }
    struct Case {
        const char *what;
        int draft, ahead;
    } const cases[] = {{"draft, three threads ahead", 1, 3}, {"developed, the run's own choice", 0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings_.draft = c.draft;
        std::string got[2];
        int substituted[2] = {-1, -1}, black[2] = {-1, -1};
        char first_black[2][4096] = {"?", "?"};
        for (int pass = 0; pass < 2; pass++) {
            // The first pass renders in turn and is the reference; the second uses the number
            // under test.
            _timelapse_set_ahead(pass == 0 ? 0 : c.ahead);
            const std::string out = dir_ + "/out/x" + std::to_string(pass) + ".mp4";
            TIMELAPSE_JOB job = {paths.data(), times.data(), paths.size(), settings_, saver.c_str(), "libx264",
                                 out.c_str(), 0, 1, nullptr, 0, &black[pass], first_black[pass],
                                 sizeof first_black[pass]};
            LogCapture log;
            EXPECT_EQ(timelapse_run(&job, nullptr, nullptr, &substituted[pass], nullptr, 0), TIMELAPSE_WRITTEN)
                << log.text();
            // Both passes write to the same file, so it is read before the next pass empties it.
            got[pass] = read(frames);
        }
        // The setting outlives the run, so it goes back to the run's own choice before later
        // tests.
        _timelapse_set_ahead(-1);
        ASSERT_EQ(got[0].size(), (size_t)320 * 240 * 3 * planned_times(times));
        // Two outputs that are black throughout would also be equal, so the comparison needs this
        // check to mean anything.
        EXPECT_NE(got[0].find_first_not_of('\0'), std::string::npos) << "pictures, not only black";
        // Compared inside EXPECT_TRUE so that a failure does not print the raw bytes of both
        // videos.
        EXPECT_TRUE(got[0] == got[1]) << "the frames differ";
        EXPECT_EQ(substituted[0], 1);
        EXPECT_EQ(substituted[1], substituted[0]);
        for (int pass = 0; pass < 2; pass++) {
            EXPECT_EQ(black[pass], 1) << "the file without a picture, named once however often it is taken";
            EXPECT_EQ(std::string(first_black[pass]), stills[4]);
        }
    }
}

TEST_F(TimelapseRun, AStillAtItsOwnSizeGivesTheBytesOfItsFloatImage)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string frames = dir_ + "/frames.rgb", saver = frame_saver(frames);
    settings_.width = 320;
    settings_.height = 240;
    settings_.draft = 1;
    // Every 8-bit level in each channel, as PNG and as JPEG (its own decoder).
    const std::string png = dir_ + "/levels.png", jpeg = dir_ + "/levels.jpg";
    ASSERT_EQ(system(("convert -size 256x3 'gradient:rgb(0,255,30)-rgb(255,0,220)' -depth 8 '" + png +
                      "' && convert -size 256x3 plasma:fractal -seed 5 '" + jpeg + "'")
                         .c_str()),
              0);
    for (const std::string &still : {png, jpeg}) {
        SCOPED_TRACE(still);
        ASSERT_EQ(run({still}, saver.c_str(), "libx264", dir_ + "/out/x.mp4", 1), TIMELAPSE_WRITTEN);
        const std::string bytes = read(frames);
        ASSERT_GE(bytes.size(), (size_t)320 * 240 * 3);
        ALLEGRO_BITMAP *bitmap = img_bitmap_load(still.c_str(), 0);
        ASSERT_NE(bitmap, nullptr);
        // The image is still used after the bitmap is destroyed, so from here on only the image
        // has to be freed.
        PIPE_IMAGE *image = pipe_output_from_bitmap(bitmap);
        al_destroy_bitmap(bitmap);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, 256u);
        ASSERT_EQ(image->height, 3u);
        // Repeats the expected rounding: a float is first brought to one of 4096 levels, then
        // encoded to 8 bits. For example 0.5 gives 4095 * 0.5 = 2047.5, so level 2048. Values
        // above 1 count as 1, and anything not above 0 becomes level 0.
        auto encoded = [](float v) {
            const int level = v > 0.0f ? (int)lroundf(4095.0f * std::min(v, 1.0f)) : 0;
            return (uint8_t)lroundf(255.0f * pipe_output_encode_srgb((float)level / 4095.0f));
        };
        // Differences among the 2304 bytes are counted and checked once, so a wrong table gives
        // one failure and not thousands.
        int differ = 0;
        for (uint32_t y = 0; y < 3; y++)
            for (uint32_t k = 0; k < 256 * 3; k++) {
                // The still is centred unscaled, so it starts at x (320 - 256) / 2 = 32 and y (240
                // - 3) / 2 = 118, rounded down. The offset has no frame term, so this reads the
                // first frame.
                const uint8_t got = (uint8_t)bytes[((size_t)(118 + y) * 320 + 32) * 3 + k];
                differ += got != encoded(image->rgb[(size_t)y * 256 * 3 + k]);
            }
        pipe_image_free(&image);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(bytes[((size_t)117 * 320 + 32) * 3], 0) << "black above";
        EXPECT_EQ(bytes[((size_t)118 * 320 + 31) * 3], 0) << "black to the left";
    }
}
