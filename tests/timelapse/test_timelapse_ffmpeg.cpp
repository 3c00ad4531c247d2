// The encoder choice and ffmpeg's argument list, checked against the
// installed ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "orv_common.h"
#include "timelapse/timelapse_plan.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

TIMELAPSE_SETTINGS defaults()
{
    TIMELAPSE_SETTINGS s;
    timelapse_settings_defaults(&s);
    return s;
}

struct Args {
    std::vector<const char *> argv = std::vector<const char *>(TIMELAPSE_ARGS_MAX + 4, "unset");
    char scratch[TIMELAPSE_ARGS_SCRATCH];
    int n = -1;
    std::vector<std::string> list() const { return std::vector<std::string>(argv.begin(), argv.begin() + n); }
    // The argument after `flag`, or "" when the flag is not in the list.
    std::string after(const std::string &flag) const
    {
        for (int i = 0; i + 1 < n; i++)
            if (flag == argv[i])
                return argv[i + 1];
        return "";
    }
};

Args build(const TIMELAPSE_SETTINGS &s, const char *encoder, const char *output)
{
    Args a;
    a.n = timelapse_ffmpeg_args(&s, encoder, output, a.scratch, sizeof a.scratch, a.argv.data());
    return a;
}

// Runs a program and gives its output; ok is false when it did not end with 0.
std::string run(const char *program, const std::vector<const char *> &args, bool *ok)
{
    std::vector<const char *> list(args);
    list.push_back(nullptr);
    ORV_STR *out = nullptr;
    int status = 0, flags = 0;
    *ok = orv_spawn_capture(program, list.data(), 60000, 4 << 20, &out, &status, &flags) != 0;
    std::string text = out ? std::string(out->data, out->written) : "";
    free_orvstr_nolog(&out);
    return text;
}

// Asked once per run: every test here needs it.
const std::string &encoder_listing()
{
    static const std::string listing = [] {
        bool ok = false;
        std::string text = run("ffmpeg", {"-hide_banner", "-encoders"}, &ok);
        return ok ? text : std::string();
    }();
    return listing;
}

// Pipes `frames` copies of `frame` (black when empty) of the settings' size
// through the built list; ffmpeg's own output goes to `log`.
bool encode_frames(const TIMELAPSE_SETTINGS &s, const char *encoder, const std::string &output,
                   std::vector<unsigned char> frame, int frames, const std::string &log)
{
    Args a = build(s, encoder, output.c_str());
    if (a.n < 0)
        return false;
    ORV_SPAWN_PIPE *sp = orv_spawn_pipe_open("ffmpeg", a.argv.data(), log.c_str());
    if (!sp)
        return false;
    if (frame.empty())
        frame.assign((size_t)s.width * s.height * 3, 0);
    bool written = true;
    for (int i = 0; i < frames && written; i++)
        written = orv_spawn_pipe_write(sp, frame.data(), frame.size()) != 0;
    int status = -1;
    return orv_spawn_pipe_close(&sp, 0, &status) != 0 && status == 0 && written;
}

// "key=value" lines of ffprobe's stream report.
std::string probe(const std::string &path)
{
    bool ok = false;
    std::string url = "file:" + path;
    std::string text = run("ffprobe", {"-v", "error", "-show_streams", url.c_str()}, &ok);
    return ok ? text : "";
}

class InFolder : public ::testing::Test {
protected:
    fs::path root, old;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-timelapse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        old = fs::current_path();
        fs::current_path(root);
    }
    void TearDown() override
    {
        fs::current_path(old);
        fs::remove_all(root);
    }
};

} // namespace

TEST(TimelapseEncoders, ChoiceFromAListing)
{
    struct Case {
        int codec;
        const char *listing;
        const char *want;
    };
    const Case cases[] = {
        {0, " V....D libopenh264          OpenH264 H.264\n", "libopenh264"},
        {0, " V....D libx264rgb           libx264rgb H.264 RGB\n", nullptr},
        {0, "libx264 at the start\n", nullptr},
        {0, " V..... libx264\tname\n V..... libopenh264 x\n", "libx264"},
        {0, " V..... libopenh264 x\n V..... libx264\r\n", "libx264"}, // order of the row, not the listing
        {0, " V..... libx264", "libx264"},                          // at the very end
        {0, "\tlibx264-new\n", nullptr},
        {3, " V..... libaom-av1 x\n", "libaom-av1"},
        {4, " V..... prores x\n", "prores"},
        {4, " V..... prores_aw x\n", nullptr},
        {2, "", nullptr},
        {5, " libx264 ", nullptr},
        {-1, " libx264 ", nullptr},
        {0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = timelapse_encoder_for(c.codec, c.listing);
        EXPECT_STREQ(got, c.want) << c.codec << " in [" << (c.listing ? c.listing : "(null)") << "]";
    }
    EXPECT_STREQ(timelapse_codec_name(1), "H.265");
    EXPECT_STREQ(timelapse_codec_name(4), "ProRes");
    EXPECT_STREQ(timelapse_codec_name(9), "H.264");
    EXPECT_STREQ(timelapse_codec_extension(2), "webm");
    EXPECT_STREQ(timelapse_codec_extension(4), "mov");
    EXPECT_STREQ(timelapse_codec_extension(-1), "mp4");
}

TEST(TimelapseEncoders, InstalledFfmpeg)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    const std::string &listing = encoder_listing();
    ASSERT_FALSE(listing.empty()) << "ffmpeg -encoders failed";
    EXPECT_STREQ(timelapse_encoder_for(0, listing.c_str()), "libx264");
    EXPECT_STREQ(timelapse_encoder_for(1, listing.c_str()), "libx265");
    EXPECT_STREQ(timelapse_encoder_for(2, listing.c_str()), "libvpx-vp9");
    EXPECT_STREQ(timelapse_encoder_for(3, listing.c_str()), "libsvtav1");
    EXPECT_STREQ(timelapse_encoder_for(4, listing.c_str()), "prores_ks");
}

TEST_F(InFolder, ArgumentLists)
{
    TIMELAPSE_SETTINGS s = defaults();
    std::string out = (root / "v.mp4").string();
    Args x264 = build(s, "libx264", "v.mp4");
    const std::vector<std::string> want = {
        "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "1920x1080",
        "-framerate", "30", "-i", "-", "-an", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "19",
        "-preset", "medium", "-vf",
        "scale=out_color_matrix=bt709:out_range=tv,"
        "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
        "-movflags", "+faststart", "file:" + out,
    };
    EXPECT_EQ(x264.list(), want);
    EXPECT_EQ(x264.argv[x264.n], nullptr);

    struct Case {
        int codec;
        const char *encoder;
        int quality;
        int count;
        const char *rate_flag, *rate;
    };
    const Case cases[] = {
        {1, "libx265", 70, 38, "-crf", "19"},
        {2, "libvpx-vp9", 70, 34, "-crf", "27"},
        {3, "libsvtav1", 70, 36, "-crf", "27"},
        {3, "libaom-av1", 0, 36, "-crf", "55"},
        {0, "libopenh264", 70, 34, "-b:v", "11819520"}, // 1920 x 1080 x 30 x 0.19
        {0, "libx264", 100, 36, "-crf", "10"},
        {0, "libx264", 0, 36, "-crf", "40"},
        {4, "prores_ks", 80, 34, "-profile:v", "3"},
        {4, "prores", 79, 34, "-profile:v", "2"},
    };
    for (const Case &c : cases) {
        s.codec = c.codec;
        s.quality = c.quality;
        Args a = build(s, c.encoder, "v.out");
        EXPECT_EQ(a.n, c.count) << c.encoder;
        EXPECT_LE(a.n, TIMELAPSE_ARGS_MAX - 1) << c.encoder;
        EXPECT_EQ(a.argv[a.n], nullptr);
        EXPECT_EQ(a.after("-colorspace"), "bt709") << c.encoder;
        EXPECT_EQ(a.after(c.rate_flag), c.rate) << c.encoder << " " << c.quality;
        EXPECT_EQ(a.after("-movflags").empty(), c.codec == 2) << c.encoder;
        EXPECT_EQ(std::string(a.argv[a.n - 1]), "file:" + (root / "v.out").string());
    }
    s = defaults();
    s.codec = 2;
    Args vp9 = build(s, "libvpx-vp9", "v.webm");
    EXPECT_EQ(vp9.after("-b:v"), "0");
    EXPECT_EQ(vp9.after("-pix_fmt"), "rgb24");
    s.codec = 1;
    EXPECT_EQ(build(s, "libx265", "v.mp4").after("-tag:v"), "hvc1");
    EXPECT_EQ(build(s, "prores_ks", "v.mov").list()[20], "yuv422p10le");

    // Absolute names stay as they are; nothing is ever a bare name.
    Args absolute = build(s, "libx264", "/tmp/a b.mp4"), dash = build(s, "libx264", "-i.mp4");
    EXPECT_EQ(std::string(absolute.argv[absolute.n - 1]), "file:/tmp/a b.mp4");
    EXPECT_EQ(std::string(dash.argv[dash.n - 1]), "file:" + (root / "-i.mp4").string());

    Args a;
    EXPECT_EQ(timelapse_ffmpeg_args(nullptr, "libx264", "v", a.scratch, sizeof a.scratch, a.argv.data()), -1);
    EXPECT_EQ(timelapse_ffmpeg_args(&s, nullptr, "v", a.scratch, sizeof a.scratch, a.argv.data()), -1);
    EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", nullptr, a.scratch, sizeof a.scratch, a.argv.data()), -1);
    EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", "v", nullptr, sizeof a.scratch, a.argv.data()), -1);
    EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", "v", a.scratch, sizeof a.scratch, nullptr), -1);
    EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", "v", a.scratch, 24, a.argv.data()), -1); // no room
    std::string huge = "/" + std::string(TIMELAPSE_ARGS_SCRATCH, 'p');
    EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", huge.c_str(), a.scratch, sizeof a.scratch, a.argv.data()), -1);
}

// Thirty black frames through the real encoder; ffprobe describes the files.
// Each case is a test of its own so that they run side by side.
class Encoded : public InFolder {
protected:
    void SetUp() override
    {
        InFolder::SetUp();
        VREL_SKIP_WITHOUT_TOOL("ffmpeg");
        ASSERT_FALSE(encoder_listing().empty()) << "ffmpeg -encoders failed";
        s = defaults();
    }
    // Encodes 30 frames (black without `frame`) and answers ffprobe's
    // report, "" on failure.
    std::string encode(const char *encoder, const char *name, const std::vector<unsigned char> &frame = {})
    {
        std::string log = (root / "ffmpeg.log").string();
        bool ok = encode_frames(s, encoder, name, frame, 30, log);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(ok) << name << ": " << text.str();
        EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
        return ok ? probe((root / name).string()) : "";
    }
    TIMELAPSE_SETTINGS s;
};

bool has(const std::string &report, const std::string &line)
{
    return report.find(line + "\n") != std::string::npos;
}

TEST_F(Encoded, X264)
{
    std::string report = encode("libx264", "x264.mp4");
    for (const char *line : {"codec_name=h264", "pix_fmt=yuv420p", "width=1920", "height=1080",
                             "r_frame_rate=30/1", "nb_frames=30"})
        EXPECT_TRUE(has(report, line)) << line << " in " << report;
}

// Small frames from here on: the names and tags matter, not the size.
TEST_F(Encoded, X265IsTaggedForPlayers)
{
    s.width = 128;
    s.height = 72;
    s.codec = 1;
    std::string report = encode("libx265", "x265.mp4");
    EXPECT_TRUE(has(report, "codec_name=hevc")) << report;
    EXPECT_TRUE(has(report, "codec_tag_string=hvc1")) << report;
}

// A name ffmpeg would otherwise read as a list of files to join.
TEST_F(Encoded, ProtocolLikeNameIsAFile)
{
    s.width = 128;
    s.height = 72;
    std::string report = encode("libx264", "concat:a|b.mp4");
    EXPECT_TRUE(has(report, "codec_name=h264")) << report;
    EXPECT_FALSE(fs::exists(root / "a"));
}

namespace {

// Saturated and mid-tone patches, 16 pixels wide, across the frame.
const unsigned char PATCHES[][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                    {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {40, 120, 200}};

std::vector<unsigned char> patch_frame(int width, int height)
{
    std::vector<unsigned char> frame((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            memcpy(&frame[((size_t)y * width + x) * 3], PATCHES[(x / 16) % std::size(PATCHES)], 3);
    return frame;
}

// The first frame decoded back to RGB as a player that takes the video for
// BT.709 at video range would; empty on failure.
std::vector<unsigned char> decode_as_709(const std::string &video, const std::string &raw)
{
    bool ok = false;
    const std::string in = "file:" + video, out = "file:" + raw;
    run("ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-y", "-i", in.c_str(), "-frames:v", "1", "-vf",
         "scale=in_color_matrix=bt709:in_range=tv", "-f", "rawvideo", "-pix_fmt", "rgb24", out.c_str()},
        &ok);
    std::ifstream f(raw, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return ok ? bytes : std::vector<unsigned char>();
}

} // namespace

// Every encoder's video carries the BT.709 tags and its colours come back
// within 3 levels through a BT.709 decode; ffmpeg's own choice, the BT.601
// matrix untagged, comes back with greens and reds tens of levels off.
TEST_F(Encoded, ColoursComeBackThroughABt709Player)
{
    s.width = 128;
    s.height = 64;
    const std::vector<unsigned char> frame = patch_frame(s.width, s.height);
    struct Case {
        int codec;
        const char *encoder, *name;
    };
    const Case cases[] = {
        {0, "libx264", "x264.mp4"},  {1, "libx265", "x265.mp4"},   {2, "libvpx-vp9", "vp9.webm"},
        {3, "libsvtav1", "av1.mp4"}, {4, "prores_ks", "prores.mov"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoder);
        if (!timelapse_encoder_for(c.codec, encoder_listing().c_str()))
            continue; // this ffmpeg lacks it; the installed set is checked above
        s.codec = c.codec;
        const std::string report = encode(c.encoder, c.name, frame);
        for (const char *tag :
             {"color_range=tv", "color_space=bt709", "color_transfer=bt709", "color_primaries=bt709"})
            EXPECT_TRUE(has(report, tag)) << tag << " in " << report;
        const std::vector<unsigned char> back = decode_as_709((root / c.name).string(), (root / "back.rgb").string());
        ASSERT_EQ(back.size(), frame.size());
        for (size_t p = 0; p < std::size(PATCHES); p++) {
            // The middle of the patch, clear of chroma shared with a neighbour.
            const size_t at = ((size_t)(s.height / 2) * s.width + p * 16 + 8) * 3;
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(back[at + k], PATCHES[p][k], 3) << "patch " << p << " channel " << k;
        }
    }
}
