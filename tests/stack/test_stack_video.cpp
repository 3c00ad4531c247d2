// Videos as frame sources through ffprobe and ffmpeg. Clips are made here
// with ffmpeg's testsrc2; tree.avi comes from opencv-doc. Stand-in programs
// written by the tests log their runs or print what a test needs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "pipe/pipe_output.h"
#include "shell_out.h"
#include "stack/stack_options.h"
#include "stack/stack_video.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;

namespace {

void write_program(const std::string &path, const std::string &body)
{
    // The stream is a temporary and closes at the end of this statement. A script still open for
    // writing could be refused when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

// Runs the body in `dir` and comes back.
template <typename F> void in_folder(const std::string &dir, F f)
{
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The body is a callable so that a fatal assertion inside it returns only from the callable.
    // The way back to the old folder is still taken, which matters because the working directory
    // belongs to the whole process.
    f();
    ASSERT_EQ(chdir(old), 0);
}

// Asks the real ffprobe for the packet count and returns it as the bare text it prints. The file:
// prefix keeps a colon in the path from being read as a protocol.
std::string probe_count(const std::string &path)
{
    return shell_line("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                      "-of csv=p=0 'file:" + path + "'");
}

class Clips : public ::testing::Test {
protected:
    void SetUp() override
    {
        VREL_SKIP_WITHOUT_TOOL("ffmpeg");
        VREL_SKIP_WITHOUT_TOOL("ffprobe");
        clip_ = dir_ / "clip.mp4";
        // Starts as a failure, so a run that never reports a status is not taken for success.
        int status = -1;
        shell_output("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=10 -frames:v 9 -c:v mpeg4 -q:v 2 '" +
                         clip_ + "'",
                     &status);
        ASSERT_EQ(status, 0);
    }
    Scratch dir_;
    std::string clip_;
};

} // namespace

TEST(StackVideo, ProbeNameAndInputName)
{
    struct Case {
        const char *ffmpeg, *want;
    } cases[] = {
        {"/opt/ff/bin/ffmpeg-6", "/opt/ff/bin/ffprobe-6"},
        {"/opt/ffmpeg/bin/myffmpeg", "/opt/ffmpeg/bin/myffprobe"}, // the folder stays
        {"ffmpeg", "ffprobe"},
        {"", "ffprobe"},
        {nullptr, "ffprobe"},
        {"/usr/bin/avconv", "ffprobe"},
        {"/opt/ffmpeg/bin/run", "ffprobe"},
    };
    // Only the last path part is changed, and the rest of that part is kept. A name without ffmpeg
    // in it gives plain ffprobe, without the folder.
    for (const Case &c : cases) {
        char out[256];
        stack_video_ffprobe_name(c.ffmpeg, out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.ffmpeg ? c.ffmpeg : "null");
    }
    char *abs = stack_video_input_name("/v/concat:x.mp4");
    EXPECT_STREQ(abs, "file:/v/concat:x.mp4");
    free(abs);
    Scratch dir;
    in_folder(dir.path(), [&] {
        char *rel = stack_video_input_name("-odd.mp4");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // A relative name gets the working directory in front, so its leading dash can no longer
        // look like an option. The returned string is the caller's to free.
        EXPECT_EQ(std::string(rel), "file:" + std::string(cwd) + "/-odd.mp4");
        free(rel);
    });
}

// Names ffmpeg would take for an option or another protocol open as the
// files they are.
TEST_F(Clips, OddNamesOpenAsThemselves)
{
    const std::string count = probe_count(clip_);
    ASSERT_EQ(count, "9");
    for (const char *name : {"-odd.mp4", "concat:x.mp4", "subfile,,start,0,end,0,,:x.mp4"}) {
        SCOPED_TRACE(name);
        // A hard link gives the same clip a second name without copying it; both names lie in the
        // one scratch folder, as a link requires.
        ASSERT_EQ(link(clip_.c_str(), (dir_ / name).c_str()), 0);
        in_folder(dir_.path(), [&] {
            int code = -1;
            Source src{stack_source_video(name, nullptr, &code)};
            ASSERT_EQ(code, STACK_OK);
            EXPECT_EQ(std::to_string(stack_source_count(src.get())), count);
            PIPE_IMAGE *img = nullptr;
            // Frame 8 is the last of nine, so the whole clip has to decode under the odd name and
            // not just open.
            ASSERT_EQ(stack_source_read(src.get(), 8, &img), STACK_OK);
            Image image{img};
            EXPECT_EQ(image->width, 96u);
            EXPECT_EQ(image->height, 64u);
        });
    }
}

// Reading 5, 6, then 2 runs the decoder twice; every frame is ffmpeg's own
// decode of it through the sRGB table.
TEST_F(Clips, ForwardReadingAndOneRestart)
{
    const std::string log = dir_ / "runs.log";
    // Each start adds one line to the log before the real ffmpeg takes over the process with its
    // arguments intact. The probe script is called ffprobe-t because that is the name derived from
    // ffmpeg-t.
    write_program(dir_ / "ffmpeg-t", "echo run >> '" + log + "'\nexec ffmpeg \"$@\"");
    write_program(dir_ / "ffprobe-t", "exec ffprobe \"$@\"");
    int code = -1;
    Source src{stack_source_video(clip_.c_str(), (dir_ / "ffmpeg-t").c_str(), &code)};
    ASSERT_EQ(code, STACK_OK);
    std::string frames[3];
    for (int i = 0; i < 3; i++) {
        // Frame 5 starts the decoder, 6 follows in the same run, and 2 lies behind, which forces a
        // second start.
        size_t k = (size_t[]){5, 6, 2}[i];
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *pic = nullptr;
        ASSERT_EQ(stack_source_read_with(src.get(), k, &img, &pic), STACK_OK);
        Image image{img};
        Raw picture{pic};
        EXPECT_STREQ(picture->path, clip_.c_str());
        EXPECT_EQ(picture->timestamp, 0);
        // The backslash reaches ffmpeg and keeps the comma inside eq() from ending the filter. The
        // output has 96 x 64 pixels of three channels with two bytes each, 36864 bytes.
        std::string want = shell_output("ffmpeg -v error -i '" + clip_ + "' -vf 'select=eq(n\\," +
                                        std::to_string(k) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb48le -");
        ASSERT_EQ(want.size(), (size_t)96 * 64 * 6);
        size_t bad = 0;
        for (size_t s = 0; s < (size_t)96 * 64 * 3; s++) {
            // The low byte comes first: 0x34 then 0x12 gives 0x1234 = 4660. The casts stop bytes
            // above 127 from turning negative and filling the upper bits.
            unsigned v = (unsigned char)want[2 * s] | (unsigned char)want[2 * s + 1] << 8;
            bad += image->rgb[s] != pipe_output_decode_srgb((float)v / 65535.0f);
        }
        EXPECT_EQ(bad, 0u) << "frame " << k;
    }
    // Each run leaves four bytes, so two runs make 8. A restart for frame 6 would make it 12.
    EXPECT_EQ(read_bytes(log).size(), std::string("run\nrun\n").size());
    RAW_IMAGE *none = nullptr;
    EXPECT_EQ(stack_source_read_raw(src.get(), 0, &none), STACK_ENOTRAW);
}

// What ffprobe says decides the source; a clip shorter than its count ends
// with code 2 and leaves the source usable.
TEST_F(Clips, ProbeAnswersAndEarlyEnd)
{
    struct Case {
        const char *prints;
        int code;
        const char *line;
    } cases[] = {
        {"1920,1080,0", STACK_EFRAMES, " has no video stream ffprobe can count"},
        {"", STACK_EFRAMES, " has no video stream ffprobe can count"},
        {"96,64", STACK_EFRAMES, " has no video stream ffprobe can count"},
        {"96,64,100001", STACK_EFRAMES, nullptr},
        {"70000,10,5", STACK_EFRAMES, ": a 70000x10 video is not read"},
        {"4294967392,64,5", STACK_EFRAMES, ": a 4294967392x64 video is not read"},
        {"1,64,5", STACK_EFRAMES, ": a 1x64 video is not read"},
    };
    // Every answer must be refused before any decoding, as no ffmpeg script exists in the folder
    // yet. The width 4294967392 is 2^32 + 96: cut to 32 bits it would pass as a valid 96.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prints);
        write_program(dir_ / "ffprobe", std::string("printf '") + c.prints + "\\n'");
        LogCapture log;
        int code = -1;
        EXPECT_EQ(stack_source_video(clip_.c_str(), (dir_ / "ffmpeg").c_str(), &code), nullptr);
        EXPECT_EQ(code, c.code);
        if (c.line) {
            EXPECT_TRUE(log.contains("stack: " + clip_ + c.line)) << log.text();
        }
    }
    write_program(dir_ / "ffprobe", "exit 3");
    LogCapture log;
    int code = -1;
    EXPECT_EQ(stack_source_video(clip_.c_str(), (dir_ / "ffmpeg").c_str(), &code), nullptr);
    // A probe that fails gives a different code from one that answers with something unusable.
    EXPECT_EQ(code, STACK_EDECODE);
    EXPECT_TRUE(log.contains("stack: " + (dir_ / "ffprobe") + " could not read " + clip_ + " (exit 3)"));

    // Twelve frames promised, nine in the clip.
    write_program(dir_ / "ffprobe", "printf '96,64,12\\n'");
    // The name is looked up in PATH, which does not hold the scratch folder, so the script starts
    // the real program and not itself.
    write_program(dir_ / "ffmpeg", "exec ffmpeg \"$@\"");
    Source src{stack_source_video(clip_.c_str(), (dir_ / "ffmpeg").c_str(), &code)};
    ASSERT_EQ(code, STACK_OK);
    EXPECT_EQ(stack_source_count(src.get()), 12u);
    PIPE_IMAGE *img = nullptr;
    log.clear();
    // Index 10 is within the promised twelve, so it is not a bad argument; the shortage shows only
    // when the decoder runs dry after nine frames.
    EXPECT_EQ(stack_source_read(src.get(), 10, &img), STACK_EDECODE);
    EXPECT_TRUE(log.contains("stack: " + clip_ + " ended at frame 9")) << log.text();
    ASSERT_EQ(stack_source_read(src.get(), 1, &img), STACK_OK);
    pipe_image_free(&img);
}

TEST(StackVideo, TreeAviCountsAsFfprobeCounts)
{
    VREL_SKIP_WITHOUT_TOOL("ffprobe");
    std::string tree = fetched("opencv-doc", "usr/share/doc/opencv-doc/examples/data/tree.avi");
    if (tree.empty())
        VREL_SKIP_UNFETCHED("opencv-doc");
    int code = -1;
    // An empty program name stands for the default one, so the count comes from the same ffprobe
    // that probe_count runs.
    Source src{stack_source_video(tree.c_str(), "", &code)};
    ASSERT_EQ(code, STACK_OK);
    EXPECT_EQ(std::to_string(stack_source_count(src.get())), probe_count(tree));
    PIPE_IMAGE *a = nullptr, *b = nullptr;
    ASSERT_EQ(stack_source_read(src.get(), 0, &a), STACK_OK);
    Image first{a};
    // Reading the last counted frame shows that the count is not larger than what the decoder
    // delivers.
    ASSERT_EQ(stack_source_read(src.get(), stack_source_count(src.get()) - 1, &b), STACK_OK);
    Image last{b};
    EXPECT_EQ(last->width, first->width);
}
