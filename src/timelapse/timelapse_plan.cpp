/* Time-lapse options, order and plan; ffmpeg encoder and arguments. */
#include "timelapse/timelapse_plan.h"

#include <algorithm>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "orv_log.h"

namespace {

// Turns capture times and settings into holds and fades counted in output frames, and builds the
// ffmpeg command line for encoding them. The planner works on its own clamped copy of the
// settings: it marks runs of close photographs as series, then walks the photographs once while
// adding up time. It expects times in showing order, which timelapse_order supplies as a list of
// indexes. The argument builder neither clamps nor resolves a size, so its settings must already
// be in range and hold the final width and height.
struct SIZE_ROW {
    const char *name;
    int width;
    int height;
};

// The order matters, because timelapse_size_resolve goes by row number: 0 and 1 are worked out
// from the photographs, 2 to 6 are read from here and 7 takes the size in the settings.
const SIZE_ROW SIZES[TIMELAPSE_SIZES] = {
    {"Widest photograph", 0, 0}, {"Tallest photograph", 0, 0}, {"720p", 1280, 720},
    {"1080p", 1920, 1080},       {"1440p", 2560, 1440},        {"4K UHD", 3840, 2160},
    {"8K UHD", 7680, 4320},      {"Custom", 0, 0},
};

struct CODEC_ROW {
    const char *name;
    const char *ext;
    const char *encoders[4];
};

// Encoders stand in order of preference. Unfilled slots are null, and timelapse_encoder_for skips
// them.
const CODEC_ROW CODECS[TIMELAPSE_CODECS] = {
    {"H.264", "mp4", {"libx264", "libopenh264"}},
    {"H.265", "mp4", {"libx265"}},
    {"VP9", "webm", {"libvpx-vp9"}},
    {"AV1", "mp4", {"libsvtav1", "libaom-av1"}},
    {"ProRes", "mov", {"prores_ks", "prores"}},
};

const int MAX_SIDE = 8192;

int limit(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Not-a-number takes the lower bound. */
float limitf(float v, float lo, float hi)
{
    return !(v >= lo) ? lo : v > hi ? hi : v;
}

// Meant for table indexes, where the nearest valid row would be an arbitrary choice: a size of 9
// becomes 0, not 7.
int outside_to(int v, int lo, int hi, int fallback)
{
    return v < lo || v > hi ? fallback : v;
}

/* A video side: whole, in range and even, as encoders want for 4:2:0. */
int even_side(double v)
{
    double r = round(v);
    // The range is checked while the value is still a double, so a huge one cannot overflow the
    // cast. Clearing the lowest bit then rounds down to even: 1365.3 becomes 1365, then 1364.
    int side = r < 16 ? 16 : r > MAX_SIDE ? MAX_SIDE : (int)r;
    return side & ~1;
}

} // namespace

/* ---- settings ---------------------------------------------------------- */

extern "C" void timelapse_settings_defaults(TIMELAPSE_SETTINGS *s)
{
    if (!s)
        return;
    // Also leaves draft off and folder an empty string, which are not set below.
    memset(s, 0, sizeof *s);
    s->gap_ms = 10000;
    s->series_min = 5;
    s->single_hold = 3.0f;
    s->series_frame = 0.1f;
    s->fade_single_single = 1.0f;
    s->fade_single_series = 0.5f;
    s->fade_series_single = 0.5f;
    s->fade_series_series = 0.5f;
    s->fps = 30;
    // Row 3 is 1080p, so the width and height that follow have to agree with it.
    s->size = 3;
    s->width = 1920;
    s->height = 1080;
    s->codec = 0;
    s->quality = 70;
    snprintf(s->name, sizeof s->name, "%s", "timelapse");
}

// Works in place and returns the same pointer. Running it again changes nothing.
extern "C" TIMELAPSE_SETTINGS *timelapse_settings_clamp(TIMELAPSE_SETTINGS *s)
{
    if (!s)
        return nullptr;
    // The upper limit is one day in milliseconds.
    s->gap_ms = limit(s->gap_ms, 0, 86400000);
    s->series_min = limit(s->series_min, 2, 1000);
    s->single_hold = limitf(s->single_hold, 0.01f, 60.0f);
    s->series_frame = limitf(s->series_frame, 0.01f, 60.0f);
    s->fade_single_single = limitf(s->fade_single_single, 0.0f, 10.0f);
    s->fade_single_series = limitf(s->fade_single_series, 0.0f, 10.0f);
    s->fade_series_single = limitf(s->fade_series_single, 0.0f, 10.0f);
    s->fade_series_series = limitf(s->fade_series_series, 0.0f, 10.0f);
    s->fps = limit(s->fps, 1, 120);
    s->size = outside_to(s->size, 0, TIMELAPSE_SIZES - 1, 0);
    // Both limits are even, so dropping an odd pixel cannot leave the range: 1081 becomes 1080.
    s->width = limit(s->width, 16, MAX_SIDE) & ~1;
    s->height = limit(s->height, 16, MAX_SIDE) & ~1;
    s->codec = outside_to(s->codec, 0, TIMELAPSE_CODECS - 1, 0);
    s->quality = limit(s->quality, 0, 100);
    s->draft = s->draft != 0;
    // Ends both texts inside their arrays, whatever was copied into them, so they can be read as
    // strings.
    s->folder[sizeof s->folder - 1] = '\0';
    s->name[sizeof s->name - 1] = '\0';
    if (!s->name[0])
        snprintf(s->name, sizeof s->name, "%s", "timelapse");
    return s;
}

// The rows point into *s, so they can be used only while it lives, and values written through them
// are not clamped. The two text settings are not in the table.
extern "C" int timelapse_fields(TIMELAPSE_SETTINGS *s, TIMELAPSE_FIELD rows[TIMELAPSE_FIELDS])
{
    if (!s || !rows)
        return 0;
    const TIMELAPSE_FIELD table[TIMELAPSE_FIELDS] = {
        {"gap_ms", nullptr, &s->gap_ms},
        {"series_min", nullptr, &s->series_min},
        {"single_hold", &s->single_hold, nullptr},
        {"series_frame", &s->series_frame, nullptr},
        {"fade_single_single", &s->fade_single_single, nullptr},
        {"fade_single_series", &s->fade_single_series, nullptr},
        {"fade_series_single", &s->fade_series_single, nullptr},
        {"fade_series_series", &s->fade_series_series, nullptr},
        {"fps", nullptr, &s->fps},
        {"width", nullptr, &s->width},
        {"height", nullptr, &s->height},
        {"size", nullptr, &s->size},
        {"codec", nullptr, &s->codec},
        {"quality", nullptr, &s->quality},
        {"draft", nullptr, &s->draft},
    };
    memcpy(rows, table, sizeof table);
    return TIMELAPSE_FIELDS;
}

/* ---- output size ------------------------------------------------------- */

extern "C" const char *timelapse_size_name(int index)
{
    // An index out of range reads row 0; the codec name and extension lookups do the same.
    return SIZES[index >= 0 && index < TIMELAPSE_SIZES ? index : 0].name;
}

extern "C" int timelapse_size_resolve(const TIMELAPSE_SETTINGS *s, const int *widths, const int *heights,
                                      size_t count, int *width, int *height)
{
    if (!s || !width || !height)
        return -1;
    int result = 0;
    // This size stands when no photograph has usable dimensions, which returns -1, and also for a
    // size index outside the table, which returns 0.
    double w = 1920, h = 1080;
    if (s->size >= 2 && s->size <= 6) {
        w = SIZES[s->size].width;
        h = SIZES[s->size].height;
    } else if (s->size == 7) {
        w = s->width;
        h = s->height;
    } else if (s->size == 0 || s->size == 1) {
        long best = -1;
        // Without both arrays the loop does not run, and best stays -1.
        for (size_t i = 0; widths && heights && i < count; i++) {
            if (widths[i] <= 0 || heights[i] <= 0)
                continue;
            int key = s->size == 0 ? widths[i] : heights[i];
            // Both sides come from the one winning photograph, so its proportions are kept. The
            // comparison is strict, so the first of several equal ones wins.
            if (best < 0 || key > (s->size == 0 ? widths[best] : heights[best]))
                best = (long)i;
        }
        if (best < 0)
            result = -1;
        else {
            w = widths[best];
            h = heights[best];
        }
    }
    // Scales by the longer side to keep the proportions: 12000 x 8000 becomes 8192 x 5461.3, then
    // 8192 x 5460 once even. The longer side is held in its own variable because w is overwritten
    // before h is scaled.
    double longer = w > h ? w : h;
    if (longer > MAX_SIDE) {
        w = w * MAX_SIDE / longer;
        h = h * MAX_SIDE / longer;
    }
    *width = even_side(w);
    *height = even_side(h);
    return result;
}

/* ---- order and plan ---------------------------------------------------- */

extern "C" void timelapse_order(const int64_t *times, size_t count, size_t *order)
{
    if (!order)
        return;
    for (size_t i = 0; i < count; i++)
        order[i] = i;
    if (!times)
        return;
    /* Undated photographs are passed over by every dated one and never move
       ahead of each other. */
    std::stable_sort(order, order + count, [times](size_t a, size_t b) {
        // An undated photograph is never less than another, not even another undated one, which
        // keeps the ordering strict as the sort requires. Times 5, 0, 3 give the order 2, 0, 1.
        if (times[a] == 0)
            return false;
        return times[b] == 0 || times[a] < times[b];
    });
}

namespace {

// Working state of one timelapse_plan call. The settings are a copy, so clamping them leaves the
// caller's alone; member is freed before the call returns, while the plan's frames stay with the
// caller.
struct PLANNER {
    const int64_t *times;
    size_t count;
    TIMELAPSE_SETTINGS s;
    unsigned char *member; /* 1: the photograph belongs to a series */
    TIMELAPSE_PLAN *plan;
    double t;              /* running time, seconds */
};

/* Neighbours close enough in time to belong to one series. */
bool close_in_time(const PLANNER &p, size_t a, size_t b)
{
    int64_t ta = p.times[a], tb = p.times[b];
    if (ta == 0 || tb == 0)
        return false;
    // The distance counts in either direction, and a gap of exactly gap_ms still joins.
    int64_t d = ta > tb ? ta - tb : tb - ta;
    return d <= p.s.gap_ms;
}

// Works in two passes: the first marks photographs with a close neighbour, the second measures
// each run and unmarks those shorter than series_min.
void mark_series(PLANNER &p)
{
    for (size_t i = 1; i < p.count; i++)
        if (close_in_time(p, i - 1, i))
            p.member[i - 1] = p.member[i] = 1;
    for (size_t i = 0; i < p.count;) {
        if (!p.member[i]) {
            i++;
            continue;
        }
        size_t end = i + 1;
        // Closeness is tested again because two runs can touch. Photographs at seconds 1, 2, 3,
        // 60, 61 and 62 with a 10 s gap are all marked, yet form two runs of three; with
        // series_min at 5 both are cleared, where one run of six would have stayed.
        while (end < p.count && p.member[end] && close_in_time(p, end - 1, end))
            end++;
        if (end - i < (size_t)p.s.series_min)
            memset(p.member + i, 0, end - i);
        i = end;
    }
}

/* Places a segment of `seconds` at the frames its time span rounds to, so
   rounding never accumulates; a segment without a frame is left out. */
void place(PLANNER &p, int kind, size_t from, size_t to, double seconds)
{
    // Both ends are rounded from the running time, so each segment starts where the last one
    // ended. At 30 fps, holds of 0.05 s are 1.5 frames long and come out as 2, 1, 2, 1.
    int64_t first = llround(p.s.fps * p.t);
    p.t += seconds;
    int64_t end = llround(p.s.fps * p.t);
    // The time has already moved on, so a segment left out here still counts towards where the
    // next one ends.
    if (end <= first)
        return;
    // There is no bounds check: lay_out places at most one hold per photograph and one fade
    // between neighbours, 2 * count - 1 entries, and the array has room for 2 * count.
    TIMELAPSE_ENTRY &e = p.plan->frames[p.plan->count++];
    e.kind = kind;
    e.from = (int64_t)from;
    e.to = (int64_t)to;
    e.first = first;
    e.frames = end - first;
    p.plan->total = end;
}

float fade_length(const PLANNER &p, size_t a, size_t b)
{
    const TIMELAPSE_SETTINGS &s = p.s;
    if (p.member[a])
        return p.member[b] ? s.fade_series_series : s.fade_series_single;
    return p.member[b] ? s.fade_single_series : s.fade_single_single;
}

// Gives each photograph a hold and, unless the next belongs to the same series, a fade after it.
// Two singles with the default settings make 90 + 30 + 90 = 210 frames.
void lay_out(PLANNER &p)
{
    TIMELAPSE_PLAN *plan = p.plan;
    for (size_t i = 0; i < p.count; i++) {
        bool member = p.member[i];
        if (!member)
            plan->singles++;
        else {
            plan->series_photos++;
            // A series also begins right after another one when the gap between them is too long,
            // so checking the previous mark alone would merge the two in the count.
            if (i == 0 || !p.member[i - 1] || !close_in_time(p, i - 1, i))
                plan->series++;
        }
        place(p, TIMELAPSE_HOLD, i, i, member ? p.s.series_frame : p.s.single_hold);
        if (i + 1 == p.count)
            break;
        bool same_series = member && p.member[i + 1] && close_in_time(p, i, i + 1);
        if (!same_series)
            place(p, TIMELAPSE_FADE, i, i + 1, fade_length(p, i, i + 1));
    }
}

} // namespace

extern "C" int timelapse_plan(const int64_t *times, size_t count, const TIMELAPSE_SETTINGS *settings,
                              TIMELAPSE_PLAN *plan)
{
    if (!plan)
        return -1;
    // Zeroing first means timelapse_plan_free can be called after any failure. Frames from an
    // earlier plan would be lost here, so free that plan before reusing it.
    memset(plan, 0, sizeof *plan);
    if (!settings || (!times && count > 0))
        return -1;
    // No photographs is a success with an empty plan, whose frames pointer is null.
    if (count == 0)
        return 0;
    PLANNER p = {times, count, *settings, nullptr, plan, 0.0};
    timelapse_settings_clamp(&p.s);
    // Keeps the byte count of the frames from overflowing. When the count is too large, both
    // pointers stay null and the error path below handles it like a failed allocation.
    if (count <= SIZE_MAX / (2 * sizeof(TIMELAPSE_ENTRY))) {
        p.member = (unsigned char *)calloc(count, 1);
        plan->frames = (TIMELAPSE_ENTRY *)calloc(2 * count, sizeof(TIMELAPSE_ENTRY));
    }
    if (!p.member || !plan->frames) {
        orv_log(LOG_ERR, "timelapse: no memory to plan %zu frames", count);
        free(p.member);
        timelapse_plan_free(plan);
        return -1;
    }
    mark_series(p);
    lay_out(p);
    free(p.member);
    return 0;
}

extern "C" void timelapse_plan_free(TIMELAPSE_PLAN *plan)
{
    if (!plan)
        return;
    free(plan->frames);
    // Clears the pointer along with the counts, so freeing the same plan twice does no harm.
    memset(plan, 0, sizeof *plan);
}

extern "C" float timelapse_fade_weight(int64_t i, int64_t n)
{
    if (n <= 0)
        return 1.0f;
    // Neither end reaches 0 or 1, since the holds on both sides already show the pure photographs:
    // a fade of 3 frames has the weights 0.25, 0.5 and 0.75.
    return (float)((double)(i + 1) / (double)(n + 1));
}

/* ---- encoders and arguments -------------------------------------------- */

extern "C" const char *timelapse_codec_name(int index)
{
    return CODECS[index >= 0 && index < TIMELAPSE_CODECS ? index : 0].name;
}

extern "C" const char *timelapse_codec_extension(int index)
{
    return CODECS[index >= 0 && index < TIMELAPSE_CODECS ? index : 0].ext;
}

namespace {

/* Whether the listing names `encoder` as a word of its own: after a blank,
   before a blank or the end, so "libx264" is not found in "libx264rgb". */
bool listing_names(const char *listing, const char *encoder)
{
    size_t n = strlen(encoder);
    // Goes on after a rejected match, because the name may first turn up inside a longer word and
    // later stand alone.
    for (const char *at = strstr(listing, encoder); at; at = strstr(at + 1, encoder)) {
        // A match at the very start of the listing does not count; testing that first also keeps
        // at[-1] inside the text.
        bool before = at > listing && (at[-1] == ' ' || at[-1] == '\t');
        char after = at[n];
        if (before && (after == '\0' || strchr("\t\n\r ", after)))
            return true;
    }
    return false;
}

} // namespace

extern "C" const char *timelapse_encoder_for(int codec, const char *listing)
{
    if (!listing || codec < 0 || codec >= TIMELAPSE_CODECS)
        return nullptr;
    // The table's order decides, not the listing's: libx264 wins over libopenh264 when both are
    // listed. The result points into the constant table, so it outlives the listing and must not
    // be freed.
    for (const char *encoder : CODECS[codec].encoders)
        if (encoder && listing_names(listing, encoder))
            return encoder;
    return nullptr;
}

namespace {

/* Prints into the scratch area and hands back the text; null when full. */
struct SCRATCH {
    char *buf;
    size_t size;
    size_t used;
};

const char *scratch_print(SCRATCH &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *scratch_print(SCRATCH &s, const char *format, ...)
{
    if (s.used >= s.size)
        return nullptr;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(s.buf + s.used, s.size - s.used, format, args);
    va_end(args);
    // The length leaves out the terminator, so a length equal to the room left means the text was
    // cut. The space is then not claimed.
    if (n < 0 || (size_t)n >= s.size - s.used)
        return nullptr;
    const char *text = s.buf + s.used;
    s.used += (size_t)n + 1;
    return text;
}

/* The output as ffmpeg's file protocol with an absolute path: a name
   starting with "-" or holding "concat:" stays a file name. */
const char *file_url(SCRATCH &s, const char *output)
{
    // An absolute path needs only the prefix; a relative one is joined to the working folder, and
    // fails if that cannot be read into the buffer.
    if (output[0] == '/')
        return scratch_print(s, "file:%s", output);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return nullptr;
    return scratch_print(s, "file:%s/%s", cwd, output);
}

} // namespace

extern "C" int timelapse_ffmpeg_args(const TIMELAPSE_SETTINGS *settings, const char *encoder, const char *output,
                                     char *scratch, size_t scratch_size, const char **argv)
{
    if (!settings || !encoder || !output || !scratch || !argv || !output[0])
        return -1;
    SCRATCH sc = {scratch, scratch_size, 0};
    const TIMELAPSE_SETTINGS &s = *settings;
    const char *size = scratch_print(sc, "%dx%d", s.width, s.height);
    const char *fps = scratch_print(sc, "%d", s.fps);
    const char *rate = nullptr;
    bool prores = strcmp(encoder, "prores_ks") == 0 || strcmp(encoder, "prores") == 0;
    bool x26x = strcmp(encoder, "libx264") == 0 || strcmp(encoder, "libx265") == 0;
    if (strcmp(encoder, "libopenh264") == 0)
        rate = scratch_print(sc, "%.0f", (double)s.width * s.height * s.fps * (0.002 * s.quality + 0.05));
    else if (x26x)
        rate = scratch_print(sc, "%ld", lround(40 - 0.3 * s.quality));
    else if (!prores)
        rate = scratch_print(sc, "%ld", lround(55 - 0.4 * s.quality));
    const char *url = file_url(sc, output);
    // One check covers all the printing above. Only ProRes may go without a rate, as it uses a
    // profile instead.
    if (!size || !fps || (!prores && !rate) || !url)
        return -1;

    int n = 0;
    // Raw video carries no header, so format, size and frame rate must be stated, and before "-i"
    // to apply to the input. "-y" overwrites without a prompt, as standard input is taken by the
    // frames.
    for (const char *a : {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s"})
        argv[n++] = a;
    argv[n++] = size;
    argv[n++] = "-framerate";
    argv[n++] = fps;
    for (const char *a : {"-i", "-", "-an", "-c:v"})
        argv[n++] = a;
    argv[n++] = encoder;
    if (prores) {
        argv[n++] = "-profile:v";
        // Quality has just two steps here: profile 3 is ProRes 422 HQ, 2 is standard 422.
        argv[n++] = s.quality >= 80 ? "3" : "2";
        argv[n++] = "-pix_fmt";
        argv[n++] = "yuv422p10le";
    } else {
        argv[n++] = "-pix_fmt";
        argv[n++] = "yuv420p";
        if (strcmp(encoder, "libopenh264") == 0) {
            argv[n++] = "-b:v";
            argv[n++] = rate;
        } else if (x26x) {
            argv[n++] = "-crf";
            argv[n++] = rate;
            argv[n++] = "-preset";
            argv[n++] = "medium";
            if (strcmp(encoder, "libx265") == 0) {
                // Apple's players expect the hvc1 tag on H.265 in an MP4 file.
                argv[n++] = "-tag:v";
                argv[n++] = "hvc1";
            }
        } else {
            argv[n++] = "-crf";
            argv[n++] = rate;
            // With libvpx-vp9, a zero bit rate makes the CRF mean constant quality instead of a
            // quality bound under a target rate.
            argv[n++] = "-b:v";
            argv[n++] = "0";
        }
    }
    /* Left to itself ffmpeg converts with the BT.601 matrix and tags
       nothing, and players that take HD video for BT.709 oversaturate the
       reds. The sRGB frames share BT.709's primaries, and players handle
       the BT.709 transfer tag where they may not know sRGB's. Encoders
       that take the tags from the frames get them from setparams, the
       others from the options. */
    argv[n++] = "-vf";
    argv[n++] = "scale=out_color_matrix=bt709:out_range=tv,"
                "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709";
    for (const char *a : {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                          "-color_range", "tv"})
        argv[n++] = a;
    // Moves the index to the front so that playback can start before the whole file has arrived;
    // this is an MP4 and MOV option. The choice follows s.codec and not the encoder, so the two
    // must belong together.
    if (strcmp(timelapse_codec_extension(s.codec), "webm") != 0) {
        argv[n++] = "-movflags";
        argv[n++] = "+faststart";
    }
    argv[n++] = url;
    // The terminator is not counted in the result. The longest list, for libx265, has 38 arguments
    // and fills TIMELAPSE_ARGS_MAX exactly with it, so any option added to that path needs a
    // larger constant.
    argv[n] = nullptr;
    return n;
}
