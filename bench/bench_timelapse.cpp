// 100 stills to a 1080p x264 video in draft mode, against ffmpeg fed the
// same number of ready frames in the same run: what our rendering and
// feeding cost beyond the encoder itself. The ready frames are one pattern
// repeated, which x264 encodes far faster than pictures; ffmpeg fed our own
// frames, taken beforehand into a file, is the like-for-like figure.
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orv_common.h"
#include "timelapse/timelapse_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStills = 100;

// The input of the benchmarks, in a temporary folder that also takes their outputs. A constructor
// that fails leaves fewer than kStills paths, which is how stills_ready notices.
struct Stills {
    std::string dir;
    std::vector<std::string> paths;
    // Pointers into the strings of `paths`. They are taken only once that vector is complete,
    // since its growth can move the strings and leave earlier pointers dangling.
    std::vector<const char *> names;
    std::vector<int64_t> times;
    Stills()
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char tmpl[] = "/tmp/vrel-bench-lapse-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        for (int i = 0; i < kStills; i++) {
            const std::string p = dir + "/s" + std::to_string(i) + ".jpg";
            const std::string cmd = "convert -size 1600x1067 plasma:fractal -seed " + std::to_string(i) + " '" + p +
                                    "' 2>/dev/null";
            // Only the first four stills are generated; the others are copies in turn, so s7 is s3
            // again. This keeps the preparation short while neighbouring stills still differ.
            if (i < 4 && system(cmd.c_str()) != 0)
                return;
            if (i >= 4)
                fs::copy_file(dir + "/s" + std::to_string(i % 4) + ".jpg", p);
            paths.push_back(p);
            times.push_back(1700000000000LL + (int64_t)i * 2000); // one series
        }
        for (const std::string &p : paths)
            names.push_back(p.c_str());
    }
    ~Stills()
    {
        // The error code keeps remove_all from throwing, which would end the program from inside a
        // destructor.
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

Stills &stills()
{
    static Stills s;
    return s;
}

// The plan, the full run and the bare encoder all take their settings from here, so their figures
// compare the same video.
TIMELAPSE_SETTINGS settings()
{
    TIMELAPSE_SETTINGS s;
    timelapse_settings_defaults(&s);
    s.draft = 1;
    s.width = 1920;
    s.height = 1080;
    return s;
}

// The number of video frames the stills are planned to give, which need not equal the number of
// stills; 0 when no plan can be made.
int64_t planned_frames()
{
    TIMELAPSE_SETTINGS s = settings();
    TIMELAPSE_PLAN plan;
    if (timelapse_plan(stills().times.data(), kStills, &s, &plan) != 0)
        return 0;
    // Read before the plan is freed.
    const int64_t total = plan.total;
    timelapse_plan_free(&plan);
    return total;
}

/* Allegro and the stills made; false, the benchmark skipped, without them. */
bool stills_ready(benchmark::State &state)
{
    // Each benchmark that needs the stills comes through here, so Allegro is installed only if an
    // earlier one has not done it.
    if (!al_is_system_installed())
        al_install_system(ALLEGRO_VERSION_INT, nullptr);
    al_init_image_addon();
    if ((int)stills().paths.size() == kStills)
        return true;
    state.SkipWithError("ImageMagick could not make the stills");
    return false;
}

/* ffmpeg, as a draft run starts it, fed `count` 1080p frames of `frame_at`. */
template <class FrameAt> bool encode_frames(benchmark::State &state, const std::string &out, size_t count,
                                            FrameAt frame_at)
{
    // The argument strings may lie in `scratch`, `set` or `out`, so all of these have to live
    // until the encoder has been started.
    TIMELAPSE_SETTINGS set = settings();
    const char *argv[TIMELAPSE_ARGS_MAX + 1];
    char scratch[TIMELAPSE_ARGS_SCRATCH];
    if (timelapse_ffmpeg_args(&set, "libx264", out.c_str(), scratch, sizeof scratch, argv) < 0) {
        state.SkipWithError("no arguments");
        return false;
    }
    ORV_SPAWN_PIPE *pipe = orv_spawn_pipe_open("ffmpeg", argv, "/dev/null");
    // One whole RGB frame per write, 1920 x 1080 x 3 = 6,220,800 bytes. The size must agree with
    // settings(), or the encoder would cut the stream at the wrong places. A pipe that did not
    // open skips the loop.
    for (size_t f = 0; pipe && f < count; f++)
        orv_spawn_pipe_write(pipe, frame_at(f), (size_t)1920 * 1080 * 3);
    int status = -1;
    if (pipe)
        orv_spawn_pipe_close(&pipe, 0, &status);
    return true;
}

void BM_TimelapseDraft1080p(benchmark::State &state)
{
    if (!stills_ready(state))
        return;
    Stills &s = stills();
    const std::string out = s.dir + "/lapse.mp4";
    for (auto _ : state) {
        // The job borrows its names, times and output path, which belong to objects that outlive
        // the run.
        TIMELAPSE_JOB job = {s.names.data(), s.times.data(), (size_t)kStills, settings(), nullptr, "libx264",
                             out.c_str(), 0, 1, nullptr, 0, nullptr, nullptr, 0};
        if (timelapse_run(&job, nullptr, nullptr, nullptr, nullptr, 0) != TIMELAPSE_WRITTEN)
            state.SkipWithError("the time-lapse failed");
    }
    // Counts video frames, not stills, so that the rate compares with the two ffmpeg benchmarks.
    state.counters["frames/s"] =
        benchmark::Counter((double)planned_frames() * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FfmpegReadyFrames1080p(benchmark::State &state)
{
    const std::string out = stills().dir + "/ready.mp4";
    const int64_t frames = planned_frames();
    std::vector<unsigned char> frame((size_t)1920 * 1080 * 3);
    // A cycle of 251 byte values. A row of 5760 bytes is no multiple of 251, so each row starts at
    // another place in the cycle and the picture is not plain stripes.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (unsigned char)(i * 7 % 251);
    for (auto _ : state)
        if (!encode_frames(state, out, (size_t)frames, [&](size_t) { return frame.data(); }))
            return;
    state.counters["frames/s"] = benchmark::Counter((double)frames * state.iterations(), benchmark::Counter::kIsRate);
}

// Runs the time-lapse once, untimed, to capture its frames, then times ffmpeg on them.
void BM_FfmpegOurFrames1080p(benchmark::State &state)
{
    if (!stills_ready(state))
        return;
    Stills &s = stills();
    // A stand-in encoder keeps the frames our run feeds.
    const std::string frames = s.dir + "/frames.rgb", keeper = s.dir + "/keep-frames";
    // The script copies its standard input to the file and ignores its arguments. The temporary
    // stream is closed at the end of this statement, so the script is complete before it is
    // started.
    std::ofstream(keeper) << "#!/bin/sh\ncat > '" << frames << "'\n";
    // Includes the execute permission, without which the script could not be started as an
    // encoder.
    fs::permissions(keeper, fs::perms::owner_all);
    const std::string kept = s.dir + "/kept.mp4";
    TIMELAPSE_JOB job = {s.names.data(), s.times.data(), (size_t)kStills, settings(), keeper.c_str(), "libx264",
                         kept.c_str(), 0, 1, nullptr, 0, nullptr, nullptr, 0};
    if (timelapse_run(&job, nullptr, nullptr, nullptr, nullptr, 0) != TIMELAPSE_WRITTEN) {
        state.SkipWithError("the frames could not be kept");
        return;
    }
    const int fd = open(frames.c_str(), O_RDONLY);
    struct stat st = {};
    // An empty file counts as a failure, as a mapping of length 0 is refused. MAP_POPULATE reads
    // the pages in now, which keeps disk reads out of the timed loop as far as memory allows.
    void *map = fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0
                    ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)
                    : MAP_FAILED;
    // The mapping stays valid after the descriptor is closed.
    if (fd >= 0)
        close(fd);
    if (map == MAP_FAILED) {
        state.SkipWithError("the kept frames cannot be read");
        return;
    }
    const std::string out = s.dir + "/ours.mp4";
    // Whole frames only; the division drops an incomplete one at the end, so no read goes past the
    // mapping.
    const size_t frame = (size_t)1920 * 1080 * 3, count = (size_t)st.st_size / frame;
    // Leaves by break, not return, so that the mapping and the large raw file are still released
    // below.
    for (auto _ : state)
        if (!encode_frames(state, out, count, [&](size_t f) { return (const unsigned char *)map + f * frame; }))
            break;
    munmap(map, (size_t)st.st_size);
    // At about 6.2 MB a frame the file is too big to leave until the folder is removed at exit.
    unlink(frames.c_str());
    state.counters["frames/s"] = benchmark::Counter((double)count * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Wall-clock time for all three, as the encoding happens in a child process whose work this
// process's CPU time would miss.
BENCHMARK(BM_TimelapseDraft1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegReadyFrames1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegOurFrames1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
