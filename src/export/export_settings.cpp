/* Export, sheet and gallery options; output formats; file naming. */
#include "export/export_settings.h"

#include <allegro5/allegro.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <new>

#include "export/export_batch.h"
#include "orv_log.h"
#include "orv_str.h"

namespace {

// The extension carries its dot, so it is appended to a name and compared with the tail of a path
// as it stands. A null alias means the format has one spelling only.
struct FORMAT_ROW {
    const char *name;
    const char *ext;
    const char *alias; /* also recognised when reading a path */
};

// Indexed by the EXPORT_ format codes, so the rows must keep the order of those codes. Row 0,
// JPEG, also answers for any code out of range.
const FORMAT_ROW FORMATS[EXPORT_FORMATS] = {
    {"JPEG", ".jpg", ".jpeg"}, {"PNG", ".png", nullptr},  {"TIFF", ".tif", ".tiff"},
    {"WebP", ".webp", nullptr}, {"BMP", ".bmp", nullptr}, {"Targa", ".tga", nullptr},
    {"PCX", ".pcx", nullptr},
};

// The three amounts are picked by sharpen_amount, 0 to 2.
struct SHARPEN_ROW {
    const char *name;
    float radius;
    float amount[3]; /* low, standard, high */
};

// Indexed by sharpen_for, 0 to 3. A row added here also needs the upper bound 3 raised in the
// clamp, in export_sharpen_name and in export_sharpen_params.
const SHARPEN_ROW SHARPEN[4] = {
    {"Off", 0.0f, {0.0f, 0.0f, 0.0f}},
    {"Screen", 0.6f, {0.25f, 0.45f, 0.7f}},
    {"Matte paper", 1.0f, {0.5f, 0.8f, 1.2f}},
    {"Glossy paper", 0.8f, {0.35f, 0.55f, 0.85f}},
};

const float SHARPEN_THRESHOLD = 0.004f;

int limit(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Not-a-number takes the lower bound, so no comparison downstream sees it. */
float limitf(float v, float lo, float hi)
{
    return !(v >= lo) ? lo : v > hi ? hi : v;
}

// Any non-zero value becomes 1, so a switch read from a file ends up as exactly 0 or 1.
int flag(int v)
{
    return v != 0;
}

int outside_to(int v, int lo, int hi, int fallback)
{
    return v < lo || v > hi ? fallback : v;
}

// Taking the array by reference lets the compiler deduce its size; a plain pointer would not
// compile here. Text that already ends earlier reads the same afterwards.
template <size_t N> void terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// Brings one mark within its fixed arrays: the counts are bounded by the array sizes, so a loop
// that runs up to a count stays inside them.
void mark_clamp(EDIT_PLUGIN *m)
{
    terminate(m->id);
    m->enabled = flag(m->enabled);
    m->nb_values = limit(m->nb_values, 0, EDIT_PLUGIN_VALUES);
    // Every slot is checked, not just the first nb_values. Infinities, not-a-number and anything
    // at or beyond 1e9 in size become 0 rather than a bound.
    for (float &v : m->values)
        if (!(isfinite(v) && v > -1e9f && v < 1e9f))
            v = 0.0f;
    m->nb_texts = limit(m->nb_texts, 0, EDIT_PLUGIN_TEXTS);
    for (auto &t : m->texts)
        terminate(t);
    m->nb_colors = limit(m->nb_colors, 0, EDIT_PLUGIN_COLORS);
}

} // namespace

/* ---- records ---------------------------------------------------------- */

extern "C" void export_settings_defaults(EXPORT_SETTINGS *s)
{
    if (!s)
        return;
    // Zero is itself the default for what is not set below: full size, sharpening off, sRGB, the
    // photograph's own folder and name, no overwriting, no marks.
    memset(s, 0, sizeof *s);
    s->format = EXPORT_JPEG;
    s->quality = 90;
    s->bit_depth = 8;
    s->png_level = 6;
    s->tiff_deflate = 1;
    s->tiff_predictor = 1;
    // The long edge, the percentage and the sharpening amount are only starting values: resize and
    // sharpen_for stay 0, so none of them is selected yet.
    s->long_edge = 2048;
    s->percent = 100;
    s->sharpen_amount = 1;
}

extern "C" void export_settings_clamp(EXPORT_SETTINGS *s)
{
    if (!s)
        return;
    s->quality = limit(s->quality, 1, 100);
    // The depth depends on the format, so it is settled from both: 16 stays 16 for PNG and TIFF,
    // but becomes 8 for JPEG, and a PNG asking for 12 also gets 8.
    bool deep = (s->format == EXPORT_PNG || s->format == EXPORT_TIFF) && s->bit_depth >= 16;
    s->bit_depth = deep ? 16 : 8;
    s->jpeg_chroma = outside_to(s->jpeg_chroma, 0, 2, 0);
    s->jpeg_coding = outside_to(s->jpeg_coding, 0, 2, 0);
    s->png_level = outside_to(s->png_level, 0, 9, 6);
    s->tiff_deflate = flag(s->tiff_deflate);
    s->tiff_predictor = flag(s->tiff_predictor);
    s->long_edge = limit(s->long_edge, 1, 65535);
    s->percent = limit(s->percent, 1, 100);
    s->sharpen_for = outside_to(s->sharpen_for, 0, 3, 0);
    s->sharpen_amount = limit(s->sharpen_amount, 0, 2);
    /* Presets come from files: an unterminated text must not run on. */
    terminate(s->folder);
    terminate(s->subfolder);
    terminate(s->name_pattern);
    s->overwrite = flag(s->overwrite);
    s->ask_folder = flag(s->ask_folder);
    s->all_shown = flag(s->all_shown);
    s->gamut = outside_to(s->gamut, 0, 3, 0);
    // The count must be bounded before the loop, which uses it to tell used slots from unused
    // ones. Unused slots are zeroed, so nothing left over from a file stays in the record.
    s->mark_count = limit(s->mark_count, 0, EXPORT_MAX_MARKS);
    for (int i = 0; i < EXPORT_MAX_MARKS; i++) {
        if (i < s->mark_count)
            mark_clamp(&s->marks[i]);
        else
            memset(&s->marks[i], 0, sizeof s->marks[i]);
    }
    s->skip_own_marks = flag(s->skip_own_marks);
}

extern "C" void sheet_settings_defaults(SHEET_SETTINGS *s)
{
    if (!s)
        return;
    // The zeroed column count asks for the squarish layout, and the title starts empty.
    memset(s, 0, sizeof *s);
    s->cell = 320;
    s->format = EXPORT_JPEG;
    s->quality = 90;
}

extern "C" void sheet_settings_clamp(SHEET_SETTINGS *s)
{
    if (!s)
        return;
    // The lower bound is 0, not 1, because 0 is the automatic layout; a negative count falls back
    // to it too.
    s->columns = limit(s->columns, 0, 64);
    s->cell = limit(s->cell, 32, 2048);
    s->background = limitf(s->background, 0.0f, 1.0f);
    terminate(s->title);
    // An unknown format becomes JPEG instead of the nearest code, which would turn a large number
    // into PCX.
    s->format = outside_to(s->format, 0, EXPORT_FORMATS - 1, EXPORT_JPEG);
    s->quality = limit(s->quality, 1, 100);
}

extern "C" void gallery_settings_defaults(GALLERY_SETTINGS *s)
{
    if (!s)
        return;
    memset(s, 0, sizeof *s);
    snprintf(s->title, sizeof s->title, "%s", "Photographs");
    s->long_edge = 1600;
    s->quality = 85;
    s->thumb_edge = 320;
    s->metadata = 1;
}

extern "C" void gallery_settings_clamp(GALLERY_SETTINGS *s)
{
    if (!s)
        return;
    terminate(s->title);
    // The long edge has to be bounded first, since the thumbnail is measured against it below.
    s->long_edge = limit(s->long_edge, 1, 65535);
    s->quality = limit(s->quality, 1, 100);
    /* A thumbnail is never larger than its picture, even a 1-pixel one. */
    if (s->thumb_edge < 32)
        s->thumb_edge = 32;
    // This comes after the floor of 32 so that the picture's size wins: a long edge of 20 with a
    // thumbnail of 10 goes to 32, then to 20.
    if (s->thumb_edge > s->long_edge)
        s->thumb_edge = s->long_edge;
    s->metadata = flag(s->metadata);
}

/* ---- formats and sharpening ------------------------------------------- */

extern "C" const char *export_format_name(int format)
{
    // An unknown code reads row 0, so the result is never null.
    return FORMATS[format >= 0 && format < EXPORT_FORMATS ? format : 0].name;
}

extern "C" const char *export_format_extension(int format)
{
    return FORMATS[format >= 0 && format < EXPORT_FORMATS ? format : 0].ext;
}

extern "C" int export_format_has_quality(int format)
{
    return format == EXPORT_JPEG || format == EXPORT_WEBP;
}

extern "C" int export_format_has_depth(int format)
{
    return format == EXPORT_PNG || format == EXPORT_TIFF;
}

extern "C" int export_format_has_metadata(int format)
{
    // A range test that relies on JPEG, PNG and TIFF holding the consecutive codes 0, 1 and 2;
    // renumbering the formats would break it and the profile test below.
    return format >= EXPORT_JPEG && format <= EXPORT_TIFF;
}

extern "C" int export_format_has_profile(int format)
{
    return format >= EXPORT_JPEG && format <= EXPORT_TIFF;
}

extern "C" int export_format_of_path(const char *path, int fallback)
{
    // The last dot of the whole path is taken, folders included. For "a.b/file" the tail is
    // ".b/file", which matches no row, so the fallback is returned, as it is for a null path.
    const char *dot = path ? strrchr(path, '.') : nullptr;
    if (!dot)
        return fallback;
    for (int i = 0; i < EXPORT_FORMATS; i++)
        if (strcasecmp(dot, FORMATS[i].ext) == 0 || (FORMATS[i].alias && strcasecmp(dot, FORMATS[i].alias) == 0))
            return i;
    return fallback;
}

extern "C" const char *export_format_patterns(void)
{
    static char text[256];
    // The initialiser of a local static runs once even when several threads arrive together, so
    // the shared buffer is filled a single time and then only read. The returned pointer stays
    // valid for the life of the program.
    static const bool built = [] {
        size_t at = 0;
        for (const FORMAT_ROW &f : FORMATS) {
            // Zero filling supplies the terminator, as the loop below leaves the last byte alone.
            char upper[8] = {0};
            // Letters a to z move up by 32, their distance from the capitals in ASCII, and the dot
            // passes through: ".jpg" gives "*.jpg;*.JPG;".
            for (size_t i = 0; f.ext[i] && i + 1 < sizeof upper; i++)
                upper[i] = (char)(f.ext[i] >= 'a' && f.ext[i] <= 'z' ? f.ext[i] - 32 : f.ext[i]);
            // snprintf returns the length it wanted to write, so the offset is right only while
            // everything fits. The seven rows take 86 bytes of the 256; a much longer table needs
            // a larger buffer.
            at += (size_t)snprintf(text + at, sizeof text - at, "*%s;*%s;", f.ext, upper);
        }
        snprintf(text + at, sizeof text - at, "*");
        return true;
    }();
    (void)built;
    return text;
}

extern "C" const char *export_sharpen_name(int target)
{
    return SHARPEN[target >= 0 && target <= 3 ? target : 0].name;
}

extern "C" int export_sharpen_params(const EXPORT_SETTINGS *s, float *radius, float *amount, float *threshold)
{
    // Checked before any output is touched, so a caller's variables keep their values when
    // sharpening is off.
    if (!s || s->sharpen_for < 1 || s->sharpen_for > 3)
        return 0;
    const SHARPEN_ROW &row = SHARPEN[s->sharpen_for];
    if (radius)
        *radius = row.radius;
    // The index is bounded again here, so a record that has not been clamped cannot read past the
    // three amounts. Matte paper at high gives radius 1.0 and amount 1.2.
    if (amount)
        *amount = row.amount[limit(s->sharpen_amount, 0, 2)];
    if (threshold)
        *threshold = SHARPEN_THRESHOLD;
    return 1;
}

extern "C" const char *export_strerror(int code)
{
    // Indexed by the result code, so the order follows EXPORT_OK to EXPORT_EFOLDER; a new code
    // needs its text at the matching place.
    static const char *const TEXTS[] = {
        "no error",
        "bad argument",
        "the photograph could not be read",
        "the pipeline failed, most likely for want of memory",
        "the file could not be written",
        "cancelled",
        "out of memory",
        "it uses an effect that is not available here",
        "its black level is not below its white level",
        "the output folder could not be made",
    };
    if (code < 0 || code >= (int)(sizeof TEXTS / sizeof TEXTS[0]))
        return "unknown error";
    return TEXTS[code];
}

/* ---- name expansion --------------------------------------------------- */

namespace {

/* Output under construction; the first byte that does not fit spoils it. */
struct NAME_OUT {
    char *buf;
    size_t size;
    // Bytes written so far, without the terminator that put_byte keeps after them.
    size_t len;
    // Once false it stays false and further bytes are dropped, so callers may go on appending and
    // test it once at the end.
    bool ok;
};

/* A name never makes a folder, nor holds what file systems treat specially. */
void put_byte(NAME_OUT &o, unsigned char c)
{
    if (!o.ok)
        return;
    // Room is needed for this byte and the terminator: a buffer of 5 takes four bytes and refuses
    // the fifth.
    if (o.len + 2 > o.size) {
        o.ok = false;
        return;
    }
    // Bytes from 128 up pass unchanged, which keeps UTF-8 characters whole. A zero byte would
    // match the terminator of the list in strchr and become "_", but put_text stops before one.
    if ((c >= 1 && c <= 31) || strchr("\"*/:<>?\\|", c))
        c = '_';
    o.buf[o.len++] = (char)c;
    o.buf[o.len] = '\0';
}

// Stops at the terminator or after n bytes, whichever comes first, so fields that may lack a
// terminator can be passed with their size. The default n sets no limit, and null text adds
// nothing.
void put_text(NAME_OUT &o, const char *text, size_t n = (size_t)-1)
{
    for (size_t i = 0; i < n && text && text[i]; i++)
        put_byte(o, (unsigned char)text[i]);
}

// The attribute makes the compiler check the arguments against the format text.
void put_format(NAME_OUT &o, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put_format(NAME_OUT &o, const char *format, ...)
{
    // Holds one formatted value; anything beyond 63 bytes is cut before it reaches the name.
    char text[64];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    put_text(o, text);
}

/* The file name of the photograph, bounded by its field. */
size_t name_len(const RAW_IMAGE *p)
{
    return strnlen(p->name, sizeof p->name - 1);
}

/* Length of the stem: the name up to its last dot. */
size_t stem_len(const RAW_IMAGE *p)
{
    size_t n = name_len(p);
    const char *dot = (const char *)memrchr(p->name, '.', n);
    // "IMG_1.CR2" has a stem of 5 bytes; a name without a dot is all stem, and one whose only dot
    // comes first has an empty stem.
    size_t stem = dot ? (size_t)(dot - p->name) : n;
    return stem < 255 ? stem : 255;
}

void put_ext(NAME_OUT &o, const RAW_IMAGE *p)
{
    size_t n = name_len(p);
    const char *dot = (const char *)memrchr(p->name, '.', n);
    // The dot itself is left out, and a name without one adds nothing.
    if (dot)
        put_text(o, dot + 1, n - (size_t)(dot + 1 - p->name));
}

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

/* The last folder name of the photograph's path. */
void put_folder(NAME_OUT &o, const RAW_IMAGE *p)
{
    size_t n = strnlen(p->path, sizeof p->path - 1);
    // Walks back twice: first to the separator before the file name, then to the one before the
    // folder. For "/photos/trip/a.raw" end settles at 12 and start at 8, which gives "trip". A
    // path with no separator adds nothing.
    size_t end = n;
    while (end > 0 && !is_sep(p->path[end - 1]))
        end--;
    if (end == 0)
        return;
    end--; /* the separator before the file name */
    size_t start = end;
    while (start > 0 && !is_sep(p->path[start - 1]))
        start--;
    put_text(o, p->path + start, end - start);
}

// The format is for strftime; the none text is written when no usable time is known.
struct TIME_TOKEN {
    const char *token;
    const char *format;
    const char *none;
};

const TIME_TOKEN TIME_TOKENS[] = {
    {"date", "%Y-%m-%d", "no-date"},
    {"dateiso", "%Y-%m-%dT%H_%M_%S", "no-date"},
    {"time", "%H-%M-%S", "no-date"},
    {"datetime", "%Y-%m-%d_%H-%M-%S", "no-date"},
    {"year", "%Y", "0000"},
    {"month", "%m", "00"},
    {"day", "%d", "00"},
    {"hour", "%H", "00"},
    {"minute", "%M", "00"},
    {"second", "%S", "00"},
};

void put_time(NAME_OUT &o, const EXPORT_NAME_INFO *info, const TIME_TOKEN &t)
{
    // A positive time in the naming context overrides the photograph's own timestamp. If neither
    // is positive, the placeholder is written.
    int64_t when = info->time > 0 ? info->time : info->photo->timestamp;
    struct tm tm;
    time_t tt = (time_t)when;
    char text[64];
    // The tests run left to right, so tm is read only after localtime_r has filled it, and text
    // only after strftime has succeeded. The result is in the local time zone.
    if (when > 0 && localtime_r(&tt, &tm) && strftime(text, sizeof text, t.format, &tm) > 0)
        put_text(o, text);
    else
        put_text(o, t.none);
}

/* "f2.8", "f8": the f-number to one decimal. */
double one_decimal(double v)
{
    // Adds a half and truncates, which rounds correctly only for values that are not negative; the
    // callers test for that first. 2.83 becomes 28.8, then 28, then 2.8.
    return (double)(long long)(v * 10.0 + 0.5) / 10.0;
}

/* Appends the value of a token; false when the token is not one. */
bool put_token(NAME_OUT &o, const char *token, const EXPORT_NAME_INFO *info)
{
    const RAW_IMAGE *p = info->photo;
    const METADATA *m = info->metadata;
    for (const TIME_TOKEN &t : TIME_TOKENS)
        if (strcmp(token, t.token) == 0) {
            put_time(o, info, t);
            return true;
        }
    // With sequence number 7, "num" gives "0007", "seq" gives "7" and "seq:3" gives "007". The
    // width is a single digit from 1 to 9, so "seq:12" is not a token.
    if (strcmp(token, "name") == 0)
        put_text(o, p->name, stem_len(p));
    else if (strcmp(token, "ext") == 0)
        put_ext(o, p);
    else if (strcmp(token, "folder") == 0)
        put_folder(o, p);
    else if (strcmp(token, "num") == 0)
        put_format(o, "%04d", info->seq);
    else if (strcmp(token, "seq") == 0)
        put_format(o, "%d", info->seq);
    else if (strncmp(token, "seq:", 4) == 0 && token[4] >= '1' && token[4] <= '9' && !token[5])
        put_format(o, "%0*d", token[4] - '0', info->seq);
    else if (strcmp(token, "total") == 0) {
        // A missing value adds nothing, yet the token still counts as known, so its braces do not
        // appear in the name. The same holds for the aperture, shutter, focal length, title and
        // artist.
        if (info->total >= 1)
            put_format(o, "%d", info->total);
    } else if (strcmp(token, "make") == 0)
        put_text(o, p->make, sizeof p->make - 1);
    else if (strcmp(token, "model") == 0 || strcmp(token, "camera") == 0)
        put_text(o, p->model, sizeof p->model - 1);
    else if (strcmp(token, "lens") == 0)
        put_text(o, p->lens, sizeof p->lens - 1);
    else if (strcmp(token, "iso") == 0)
        put_format(o, "%.0f", (double)p->iso);
    else if (strcmp(token, "aperture") == 0) {
        if (p->aperture > 0)
            put_format(o, "f%g", one_decimal(p->aperture));
    } else if (strcmp(token, "shutter") == 0) {
        // Short times are written as a fraction with a dash, since a slash would be replaced:
        // 0.004 gives "1-250s", while 2.5 gives "2.5s".
        if (p->shutter > 0 && p->shutter < 1)
            put_format(o, "1-%.0fs", 1.0 / p->shutter);
        else if (p->shutter >= 1)
            put_format(o, "%gs", one_decimal(p->shutter));
    } else if (strcmp(token, "focal") == 0) {
        if (p->focal > 0)
            put_format(o, "%.0fmm", (double)p->focal);
    } else if (strcmp(token, "title") == 0) {
        if (m)
            put_text(o, m->title, sizeof m->title - 1);
    } else if (strcmp(token, "artist") == 0) {
        if (m)
            put_text(o, m->artist, sizeof m->artist - 1);
    } else if (strcmp(token, "rating") == 0)
        put_format(o, "%d", info->rating >= 0 && info->rating <= 5 ? info->rating : 0);
    else
        return false;
    return true;
}

} // namespace

extern "C" void export_name_info_init(EXPORT_NAME_INFO *info, RAW_IMAGE *photo, int seq)
{
    if (!info)
        return;
    memset(info, 0, sizeof *info);
    info->photo = photo;
    info->seq = seq;
    // Zero would be a real rating value, so none needs its own mark. The zeroed time and version
    // already mean the capture time and the photograph itself.
    info->rating = -1;
}

extern "C" int export_expand_name_info(const char *pattern, const EXPORT_NAME_INFO *info, char *out, size_t size)
{
    // Two bytes are the least that hold one character and the terminator.
    if (!info || !info->photo || !out || size < 2)
        return -1;
    NAME_OUT o = {out, size, 0, true};
    out[0] = '\0';
    const RAW_IMAGE *p = info->photo;
    // Copies plain bytes and replaces each token in braces: "{name}-{num}" for IMG_1.CR2 at
    // position 7 gives "IMG_1-0007". A null pattern counts as empty, and the loop ends as soon as
    // the buffer is spoilt.
    for (const char *c = pattern ? pattern : ""; *c && o.ok;) {
        if (*c != '{') {
            put_byte(o, (unsigned char)*c++);
            continue;
        }
        const char *close = strchr(c + 1, '}');
        // An opening brace that is never closed is ordinary text, as is all that follows it.
        if (!close) {
            put_text(o, c);
            break;
        }
        char token[32];
        size_t n = (size_t)(close - c - 1);
        // A longer token is cut to 31 bytes. That is still longer than any known token, so it
        // cannot match one by accident and is written back in its braces, shortened.
        n = n < sizeof token - 1 ? n : sizeof token - 1;
        memcpy(token, c + 1, n);
        token[n] = '\0';
        if (!put_token(o, token, info)) {
            put_byte(o, '{');
            put_text(o, token);
            put_byte(o, '}');
        }
        c = close + 1;
    }
    // An empty pattern, or one whose tokens all lacked a value, falls back to the photograph's own
    // stem.
    if (o.ok && o.len == 0)
        put_text(o, p->name, stem_len(p));
    if (!o.ok) {
        // The partial name is wiped, so a caller that ignores the result does not find half a
        // name.
        out[0] = '\0';
        return -1;
    }
    return 0;
}

extern "C" int export_expand_name(const char *pattern, RAW_IMAGE *photo, int seq, char *out, size_t size)
{
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, photo, seq);
    return export_expand_name_info(pattern, &info, out, size);
}

/* ---- output path ------------------------------------------------------ */

namespace {

/* Both entry points log as the path builder. */
#define TARGET_LOG(level, ...) _orv_log((level), __FILE__, "export_target_path", __LINE__, __VA_ARGS__)

/* A subfolder from a preset may come from anyone: it must stay below the
   output folder, so it is relative and never steps up. */
bool subfolder_inside(const char *sub)
{
    if (sub[0] == '/')
        return false;
    for (const char *c = sub; *c;) {
        // Looks at one component at a time and refuses only an exact "..", so "a..b" passes.
        // "a/../b" is refused even though it would end up inside.
        size_t n = strcspn(c, "/");
        if (n == 2 && c[0] == '.' && c[1] == '.')
            return false;
        c += n;
        if (*c == '/')
            c++;
    }
    return true;
}

/* The output folder, subfolder included; 0 or an export code. */
int output_folder(const EXPORT_SETTINGS *s, const RAW_IMAGE *photo, char *folder, size_t size)
{
    size_t n = strnlen(s->folder, sizeof s->folder);
    if (n > 0) {
        // A folder that does not fit is refused, because a shortened path would name a different
        // folder.
        if (n >= size)
            return EXPORT_EARG;
        memcpy(folder, s->folder, n);
        folder[n] = '\0';
    } else {
        size_t len = strnlen(photo->path, sizeof photo->path - 1);
        while (len > 0 && !is_sep(photo->path[len - 1]))
            len--;
        len = len > 0 ? len - 1 : 0; /* drop the separator itself */
        len = len < size - 1 ? len : size - 1;
        // A photograph given by its bare file name is written to the current directory.
        if (len == 0)
            snprintf(folder, size, ".");
        else {
            memcpy(folder, photo->path, len);
            folder[len] = '\0';
        }
    }
    if (s->subfolder[0]) {
        char sub[sizeof s->subfolder];
        // The precision bounds the read, so a subfolder without a terminator is still copied
        // within its field.
        snprintf(sub, sizeof sub, "%.*s", (int)(sizeof s->subfolder - 1), s->subfolder);
        if (!subfolder_inside(sub)) {
            TARGET_LOG(LOG_ERR, "export: the subfolder %s is not inside the output folder", sub);
            return EXPORT_EARG;
        }
        size_t have = strlen(folder);
        int w = snprintf(folder + have, size - have, "/%s", sub);
        // snprintf reports the full length it needed, so a cut path is noticed here and refused.
        if (w < 0 || have + (size_t)w >= size)
            return EXPORT_EARG;
    }
    return EXPORT_OK;
}

/* The system's reason the last folder of this thread was not made. */
thread_local char folder_error[128];

/* The folder with its parents; a file in the way is no folder. */
bool make_folder(const char *folder)
{
    std::error_code ec;
    try {
        // With an error code, file system failures are returned rather than thrown, but memory can
        // still run out, hence the catch. Folders that already exist are no error.
        std::filesystem::create_directories(folder, ec);
        if (!ec && std::filesystem::is_directory(folder, ec)) {
            folder_error[0] = '\0';
            return true;
        }
        // When no error was reported and the path is still not a folder, the text for "not a
        // directory" is used instead.
        snprintf(folder_error, sizeof folder_error, "%s", ec ? ec.message().c_str() : strerror(ENOTDIR));
    } catch (const std::bad_alloc &) {
        snprintf(folder_error, sizeof folder_error, "%s", strerror(ENOMEM));
    }
    return false;
}

bool exists(const char *path)
{
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as a taken name.
    return lstat(path, &st) == 0;
}

/* Whether `path` names the photograph itself, under any name. */
bool is_photograph(const char *path, const RAW_IMAGE *photo)
{
    struct stat a, b;
    // Device and inode together identify a file, and stat follows links, so a hard or symbolic
    // link to the photograph is recognised. If either file cannot be examined the answer is false.
    return stat(path, &a) == 0 && stat(photo->path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

extern "C" int export_target_path_from(const EXPORT_SETTINGS *s, const EXPORT_NAME_INFO *info, int from, char *path,
                                       size_t size, int *taken)
{
    if (!s || !info || !info->photo || !path || size == 0 || from < 0)
        return EXPORT_EARG;
    const RAW_IMAGE *photo = info->photo;
    char folder[EXPORT_FOLDER_SIZE];
    // The folder is resolved and created before any name is tried, since the candidates are tested
    // on disk inside it.
    int code = output_folder(s, photo, folder, sizeof folder);
    if (code != EXPORT_OK)
        return code;
    if (!make_folder(folder)) {
        TARGET_LOG(LOG_ERR, "cannot create the output folder %s: %s", folder, folder_error);
        return EXPORT_EFOLDER;
    }
    char name[EXPORT_FOLDER_SIZE];
    char pattern[sizeof s->name_pattern];
    snprintf(pattern, sizeof pattern, "%.*s", (int)(sizeof s->name_pattern - 1), s->name_pattern);
    if (export_expand_name_info(pattern, info, name, sizeof name) != 0) {
        TARGET_LOG(LOG_ERR, "export: the name pattern %s makes a name too long for a file", pattern);
        return EXPORT_EARG;
    }
    char version[16] = "";
    // The photograph itself gets no mark; copy 2 of IMG_1 becomes "IMG_1-v2.jpg", and
    // "IMG_1-v2-1.jpg" when that is taken.
    if (info->version > 0)
        snprintf(version, sizeof version, "-v%d", info->version);
    const char *ext = export_format_extension(s->format);
    /* A file name holds 255 bytes: a longer stem is cut between characters,
       keeping the copy's mark, a number when the name is taken and the
       extension whole. */
    auto write_path = [&](const char *number) {
        // For "-v2", "-1" and ".jpg" the tail is 9 bytes, which leaves at most 246 of the 255 for
        // the stem.
        const size_t tail = strlen(version) + strlen(number) + strlen(ext);
        const int keep = orv_str_utf8_cut(name, tail < NAME_MAX ? (int)(NAME_MAX - tail) : 0);
        // Logged only for the plain candidate, so the numbered attempts do not repeat it.
        if (name[keep] && !*number)
            TARGET_LOG(LOG_NOTICE, "export: %s is cut to %d bytes to make a file name", name, keep);
        const int w = snprintf(path, size, "%s/%.*s%s%s%s", folder, keep, name, version, number, ext);
        // A stem cut to nothing is refused, as is a path that does not fit the caller's buffer.
        if (keep > 0 && w >= 0 && (size_t)w < size)
            return true;
        TARGET_LOG(LOG_ERR, "export: no file name for %s fits in %s", name, folder);
        return false;
    };
    // Runs whatever `from` is, and free_name below reads the path it leaves. A buffer too small
    // even for the plain name ends the call here.
    if (!write_path(""))
        return EXPORT_EARG;
    /* The plain name, unless it is taken; with overwrite it may be taken,
       but never by the photograph being written from, nor by a file this
       same batch wrote: that one keeps its place and this file is numbered. */
    auto free_name = [&]() {
        return !exists(path) ||
               (s->overwrite && !is_photograph(path, photo) && !export_batch_wrote(s->batch, path));
    };
    if (from == 0 && free_name()) {
        if (taken)
            *taken = 0;
        return EXPORT_OK;
    }
    // Both 0 and 1 start at "-1", since the plain name has been dealt with above; 3 starts at
    // "-3". After 999, or when `from` is already beyond it, the call ends with EXPORT_EWRITE.
    for (int n = from > 1 ? from : 1; n <= 999; n++) {
        char number[16];
        snprintf(number, sizeof number, "-%d", n);
        if (!write_path(number))
            return EXPORT_EARG;
        if (free_name()) {
            if (taken)
                *taken = n;
            return EXPORT_OK;
        }
    }
    TARGET_LOG(LOG_ERR, "cannot find a free name for %s in %s", name, folder);
    return EXPORT_EWRITE;
}

extern "C" const char *export_folder_error(void)
{
    // The buffer belongs to the calling thread, and its next attempt to make a folder overwrites
    // it: read it on the thread that failed, and copy it to keep it.
    return folder_error;
}

extern "C" int export_target_path(const EXPORT_SETTINGS *s, const EXPORT_NAME_INFO *info, char *path, size_t size)
{
    return export_target_path_from(s, info, 0, path, size, nullptr);
}
