/* Host services for plug-ins: text and image stamps over memory bitmaps. */
#include "plugin/plugin_services.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_ttf.h>
#include <math.h>
#include <mutex>
#include <string.h>
#include <string>
#include <sys/stat.h>

#include "platform/vrel_font.h"
#include "platform/vrel_paths.h"
#include "orv_font_file.h"
#include "orv_log.h"
#include "orv_mem_cache.h"
#include "orv_thread_pool.h"

namespace {

/* The 16 bytes before a stamp's pixels. */
typedef struct STAMP_HEADER {
    uint32_t width;
    uint32_t height;
    int owned; /* 1: release frees it; 0: the cache holds it */
    int pad;
} STAMP_HEADER;
// 16 bytes is also one pixel of four floats. Pixels start right after the header, and host_release
// and private_copy step back one header from the pixel pointer to find it, so the two sizes must
// stay in step.
static_assert(sizeof(STAMP_HEADER) == 16);

constexpr uint32_t MAX_TEXT_SIZE = 4096;
constexpr float ITALIC_SLANT = 0.2126f;
constexpr size_t KEY_CAP = 1088;
// This is 2^60 - 2: with one more pixel for the header, times 16 bytes, the size is 2^64 - 16 and
// still fits in 64 bits.
constexpr uint64_t MAX_STAMP_PIXELS = 1152921504606846974ull;

// Written only while no plug-in runs (load and unload hold the host lock
// exclusively); read by services inside a run.
ORV_MEM_CACHE *stamps;

// Allegro's TTF add-on opens every face through one FreeType library, which
// needs face creation and release serialised.
std::mutex font_lock;

ALLEGRO_FONT *load_font(const char *path, int size)
{
    std::lock_guard<std::mutex> guard(font_lock);
    // A null path asks for the program's own face at this size; it is opened under the same lock.
    return path ? al_load_ttf_font(path, size, 0) : vrel_font_at(size);
}

void destroy_font(ALLEGRO_FONT **font)
{
    if (!*font)
        return;
    // Release takes the same lock as loading. The pointer is cleared afterwards, so closing a set
    // twice does nothing the second time.
    std::lock_guard<std::mutex> guard(font_lock);
    al_destroy_font(*font);
    *font = nullptr;
}

void stamp_free(void *block) { free(block); }

STAMP_HEADER *stamp_new(uint32_t width, uint32_t height)
{
    const uint64_t pixels = (uint64_t)width * height;
    if (pixels == 0 || pixels > MAX_STAMP_PIXELS)
        return nullptr;
    unsigned char *block;
    // The extra pixel makes room for the header: a 200 by 50 stamp takes 10001 * 16 = 160016
    // bytes. The block starts zeroed, so owned is 0 until a caller sets it.
    ORV_CALLOC(block, (pixels + 1) * 16, unsigned char);
    if (!block)
        return nullptr;
    STAMP_HEADER *h = (STAMP_HEADER *)block;
    h->width = width;
    h->height = height;
    return h;
}

uint64_t stamp_bytes(const STAMP_HEADER *h) { return ((uint64_t)h->width * h->height + 1) * 16; }

float *stamp_pixels(STAMP_HEADER *h) { return (float *)(h + 1); }

void hand_out(STAMP_HEADER *h, VREL_PLUGIN_IMAGE *out)
{
    out->rgb = stamp_pixels(h);
    out->width = h->width;
    out->height = h->height;
    out->channels = 4;
}

// A stamp of a bitmap; colour premultiplied by alpha (as drawing leaves it)
// is divided back.
STAMP_HEADER *stamp_from_bitmap(ALLEGRO_BITMAP *bitmap, bool premultiplied)
{
    const int w = al_get_bitmap_width(bitmap), h = al_get_bitmap_height(bitmap);
    if (w <= 0 || h <= 0)
        return nullptr;
    STAMP_HEADER *stamp = stamp_new((uint32_t)w, (uint32_t)h);
    if (!stamp)
        return nullptr;
    // This format puts the bytes in memory as red, green, blue, alpha on any machine, which the
    // indexes 0 to 3 below rely on.
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lr) {
        free(stamp);
        return nullptr;
    }
    float *dst = stamp_pixels(stamp);
    for (int y = 0; y < h; y++) {
        // Rows are reached through the pitch, which Allegro may give as a negative number, hence
        // the signed arithmetic.
        const unsigned char *src = (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < w; x++, src += 4, dst += 4) {
            const float a = src[3] / 255.0f;
            // A premultiplied 64 under alpha 128 becomes (64/255) / (128/255) = 0.5. Zero alpha
            // gives black instead of a division by zero, and the cap at 1 catches a colour byte
            // larger than its alpha.
            for (int c = 0; c < 3; c++)
                dst[c] = a <= 0.0f ? 0.0f : premultiplied ? fminf(1.0f, (src[c] / 255.0f) / a) : src[c] / 255.0f;
            dst[3] = a;
        }
    }
    al_unlock_bitmap(bitmap);
    return stamp;
}

// Stores a fresh stamp and hands out whatever block the cache keeps for the
// key; without a key or a cache the stamp is the caller's own.
void keep(const std::string &key, STAMP_HEADER *stamp, VREL_PLUGIN_IMAGE *out)
{
    STAMP_HEADER *kept = nullptr;
    // Two threads may both miss and draw the same key, so the block that comes back need not be
    // the one passed in. Only the returned block may be used after this.
    if (!key.empty() && stamps)
        kept = (STAMP_HEADER *)orv_mem_cache_put(stamps, key.data(), key.size(), stamp, stamp_bytes(stamp));
    if (!kept) {
        stamp->owned = 1;
        kept = stamp;
    }
    hand_out(kept, out);
}

bool cached(const std::string &key, VREL_PLUGIN_IMAGE *out)
{
    if (key.empty() || !stamps)
        return false;
    // A hit is a block the cache still holds, with owned at 0, so the plug-in's host_release gives
    // it back to the cache instead of freeing it.
    STAMP_HEADER *h = (STAMP_HEADER *)orv_mem_cache_get(stamps, key.data(), key.size());
    if (!h)
        return false;
    hand_out(h, out);
    return true;
}

template <typename T> void put_bytes(std::string &key, T value)
{
    key.append((const char *)&value, sizeof value); // x86-64: little-endian as stored
}

std::string text_key(const VREL_PLUGIN_TEXT_STYLE *s)
{
    const char *font = s->font ? s->font : "";
    const size_t font_len = strlen(font), text_len = strlen(s->text);
    // An empty key means "do not cache" to both cached and keep. With a font path of 30 bytes,
    // texts of up to 1017 bytes still get a key.
    if (font_len + text_len + 41 > KEY_CAP)
        return std::string();
    std::string key("T");
    put_bytes<uint32_t>(key, s->size);
    // Spacing is normalised just as the layout does it, so 0 and 1, which look the same, share one
    // stamp. The style flags are likewise reduced to 0 or 1.
    put_bytes<float>(key, s->line_spacing > 0.0f ? s->line_spacing : 1.0f);
    for (int flag : {s->bold, s->italic, s->underline, s->strike})
        key.push_back(flag ? 1 : 0);
    key.push_back((char)(s->align & 0xff));
    // The font's terminator goes into the key as a separator; without it, font "ab" with text "c"
    // would collide with font "a" and text "bc".
    key.append(font, font_len + 1);
    key.append(s->text, text_len);
    return key;
}

std::string image_key(const char *path)
{
    struct stat st;
    int64_t mtime = 0, size = 0;
    // Time and size are part of the key, so a file replaced on disk is loaded anew once either
    // differs. If stat fails both stay 0, and it is left to the load to report the failure.
    if (stat(path, &st) == 0) {
        mtime = (int64_t)st.st_mtime;
        size = (int64_t)st.st_size;
    }
    const size_t len = strlen(path);
    if (len + 17 > KEY_CAP)
        return std::string();
    std::string key("I");
    put_bytes<int64_t>(key, mtime);
    put_bytes<int64_t>(key, size);
    key.append(path, len);
    return key;
}

// One line of a text: [begin, end) with a "\r" before its end left out.
struct LINE {
    const char *begin;
    size_t length;
};

template <typename F> void each_line(const char *text, F &&visit)
{
    // "a\r\nb" visits "a" as 0 and "b" as 1. A text ending in a newline gets a last empty line,
    // and an empty text is still visited once.
    for (int index = 0;; index++) {
        const char *nl = strchr(text, '\n');
        size_t n = nl ? (size_t)(nl - text) : strlen(text);
        if (n > 0 && text[n - 1] == '\r')
            n--;
        visit(LINE{text, n}, index);
        if (!nl)
            return;
        text = nl + 1;
    }
}

int line_width(ALLEGRO_FONT *font, LINE line)
{
    if (line.length == 0)
        return 0;
    ALLEGRO_USTR_INFO info;
    // The reference points into the caller's text without copying, so a line needs no terminator
    // of its own.
    const ALLEGRO_USTR *u = al_ref_buffer(&info, line.begin, line.length);
    return al_get_ustr_width(font, u);
}

// Opaque white over the covered pixels.
void fill_white(ALLEGRO_BITMAP *bitmap, float x1, float y1, float x2, float y2)
{
    const int w = al_get_bitmap_width(bitmap), h = al_get_bitmap_height(bitmap);
    // Edges are rounded outwards and then clipped: from 2.4 to 7.2 fills columns 2 to 7. A
    // rectangle that ends up empty must not reach the lock below.
    int left = (int)floorf(x1), top = (int)floorf(y1), right = (int)ceilf(x2), bottom = (int)ceilf(y2);
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    right = right > w ? w : right;
    bottom = bottom > h ? h : bottom;
    if (right <= left || bottom <= top)
        return;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap_region(bitmap, left, top, right - left, bottom - top,
                                                      ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
    if (!lr)
        return;
    for (int y = 0; y < bottom - top; y++)
        memset((unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch, 255, (size_t)(right - left) * 4);
    al_unlock_bitmap(bitmap);
}

struct DRAW_CONTEXT {
    const PLUGIN_TEXT_SET *set;
    const VREL_PLUGIN_TEXT_STYLE *style;
    ALLEGRO_BITMAP *bitmap;
};

void draw_line(LINE line, int index, const DRAW_CONTEXT *c)
{
    const PLUGIN_TEXT_SET *s = c->set;
    const float top = index * s->line_advance;
    const float baseline = s->ascent + top;
    const int width = line_width(s->font, line);
    // Starts past the pad kept on the left, because slanted descenders lean left of the line's
    // origin.
    float x = (float)s->slant_pad;
    // Thickness of underline and strike: a line height of 28 gives 4 pixels, while 27 and below
    // give 1.
    const int t = s->line_height > 27 ? s->line_height / 7 : 1;
    // For a widest line of 200 and this one of 120, centring adds 40 and right alignment adds 80;
    // other values of align stay left.
    if (c->style->align == 1)
        x += (s->widest - width) * 0.5f;
    else if (c->style->align == 2)
        x += (float)(s->widest - width);
    if (line.length > 0) {
        if (s->slant > 0.0f) {
            // Lean right about the baseline: x' = x - slant y + slant baseline.
            ALLEGRO_TRANSFORM shear;
            al_identity_transform(&shear);
            // With the baseline at 100, a point at y = 0 moves right by 21.26 pixels and one on
            // the baseline stays put. The offset uses this line's own baseline, so the matrix is
            // built anew for each line.
            shear.m[1][0] = -s->slant;
            shear.m[3][0] = s->slant * baseline;
            al_use_transform(&shear);
        }
        ALLEGRO_USTR_INFO info;
        const ALLEGRO_USTR *u = al_ref_buffer(&info, line.begin, line.length);
        // Faux bold draws the line bold_extra + 1 times, each one pixel further right; with 0
        // extra it is drawn once.
        for (int k = 0; k <= s->bold_extra; k++)
            al_draw_ustr(s->font, al_map_rgba(255, 255, 255, 255), x + k, top, 0, u);
        ALLEGRO_TRANSFORM identity;
        al_identity_transform(&identity);
        // The transform stays on the target bitmap until replaced, so it is reset here before
        // anything else is drawn.
        al_use_transform(&identity);
    }
    if (width <= 0)
        return;
    // The rules span the bold smear too. They are written straight into the pixels, so the slant
    // does not apply to them.
    const float right = x + width + s->bold_extra;
    if (c->style->underline) {
        const int u = s->descent > 2 ? s->descent / 3 : 1;
        fill_white(c->bitmap, x, baseline + u, right, baseline + u + t);
    }
    if (c->style->strike) {
        // Centres the bar 0.3 of the ascent above the baseline: with ascent 40 and thickness 4 it
        // runs from 14 to 10 pixels above.
        const float y = baseline - s->ascent * 0.3f - 0.5f * t;
        fill_white(c->bitmap, x, y, right, y + t);
    }
}

// The face for a style: the styled sibling file when there is one, else the
// plain file (or the program's face) with faux bold and italic.
ALLEGRO_FONT *open_face(const char *file, int size, int bold, int italic, bool *faux)
{
    *faux = false;
    if (!file) {
        *faux = bold || italic;
        return load_font(nullptr, size);
    }
    if (!bold && !italic) {
        ALLEGRO_FONT *f = load_font(file, size);
        return f ? f : load_font(nullptr, size);
    }
    char styled[4096];
    // Faux styling is used only when no styled file is found or it does not load; drawing it over
    // a face that is already bold would thicken it twice.
    if (orv_font_file_style(file, bold, italic, styled, sizeof styled))
        if (ALLEGRO_FONT *f = load_font(styled, size))
            return f;
    *faux = true;
    ALLEGRO_FONT *f = load_font(file, size);
    return f ? f : load_font(nullptr, size);
}

bool regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int render(const VREL_PLUGIN_TEXT_STYLE *style, VREL_PLUGIN_IMAGE *out)
{
    if (!style || !style->text || !style->text[0] || !out || style->size == 0)
        return -1;
    const std::string key = text_key(style);
    if (cached(key, out))
        return 0;
    PLUGIN_TEXT_SET set;
    if (plugin_text_set_open(style, 0, &set) != 0)
        return -1;
    // Runs may be on worker threads without a display, so the canvas is a memory bitmap. The
    // thread's earlier flags are put back at once.
    const int old_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(set.width, set.height);
    al_set_new_bitmap_flags(old_flags);
    if (!bitmap) {
        plugin_text_set_close(&set);
        return -1;
    }
    ALLEGRO_BITMAP *old_target = al_get_target_bitmap();
    al_set_target_bitmap(bitmap);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    const DRAW_CONTEXT context = {&set, style, bitmap};
    each_line(style->text, [&](LINE line, int index) { draw_line(line, index, &context); });
    // The old target returns before the canvas is destroyed, so the thread is not left drawing to
    // a dead bitmap.
    al_set_target_bitmap(old_target);
    STAMP_HEADER *stamp = stamp_from_bitmap(bitmap, true);
    al_destroy_bitmap(bitmap);
    plugin_text_set_close(&set);
    if (!stamp)
        return -1;
    keep(key, stamp, out);
    return 0;
}

// A private copy of a stamp for plug-ins that may write to what they get.
int private_copy(int rc, VREL_PLUGIN_IMAGE *out)
{
    if (rc != 0)
        return rc;
    // Steps back from the pixels to the header in front of them. An owned stamp is not in the
    // cache and so is already private.
    STAMP_HEADER *shared = (STAMP_HEADER *)out->rgb - 1;
    if (shared->owned)
        return 0;
    STAMP_HEADER *copy = stamp_new(shared->width, shared->height);
    // Only the pixels are copied; the new header keeps its own size and owned flag.
    if (copy)
        memcpy(stamp_pixels(copy), stamp_pixels(shared), stamp_bytes(shared) - sizeof *shared);
    // The shared stamp goes back before the copy is checked, so a failed allocation does not leave
    // it held; out is then already zeroed.
    host_release(out);
    if (!copy)
        return -1;
    copy->owned = 1;
    hand_out(copy, out);
    return 0;
}

const VREL_PLUGIN_HOST services = {host_render_text, host_load_image, host_release, host_parallel_for,
                                   host_render_text_ex, host_measure_text};
// Differs from the table above only in the first two entries. The initialisers go by position, so
// their order must follow the fields of VREL_PLUGIN_HOST.
const VREL_PLUGIN_HOST services_v6 = {host_render_text_v6, host_load_image_v6, host_release, host_parallel_for,
                                      host_render_text_ex, host_measure_text};

} // namespace

const VREL_PLUGIN_HOST *plugin_host_services(void) { return &services; }

const VREL_PLUGIN_HOST *plugin_host_services_v6(void) { return &services_v6; }

void plugin_stamps_restart(void)
{
    orv_mem_cache_destroy(&stamps);
    // If no cache can be made, stamps stays null, and keep then makes each stamp the plug-in's
    // own, freed on release.
    stamps = orv_mem_cache_new(PLUGIN_STAMP_BUDGET, stamp_free);
    if (!stamps)
        orv_log(LOG_ERR, "plugins: no stamp cache, every watermark is drawn afresh");
}

void plugin_stamps_stop(void) { orv_mem_cache_destroy(&stamps); }

// On success the caller must close the set. On failure no font is left open, and the zeroed set
// can still be closed without effect. quiet drops only the missing-font warning.
int plugin_text_set_open(const VREL_PLUGIN_TEXT_STYLE *style, int quiet, PLUGIN_TEXT_SET *set)
{
    if (!set)
        return -1;
    memset(set, 0, sizeof *set);
    if (!style || !style->text || !style->text[0] || style->size == 0)
        return -1;
    const int size = (int)(style->size < MAX_TEXT_SIZE ? style->size : MAX_TEXT_SIZE);
    char resource[4096];
    const char *file = nullptr;
    if (style->font && style->font[0]) {
        if (regular_file(style->font))
            file = style->font;
        else if (!quiet)
            orv_log(LOG_WARNING, "plugins: the font %s is not here, the text is set in DejaVu Sans", style->font);
    }
    // file may point into resource, which therefore has to last until the face is open. If the
    // packaged font is missing too, file stays null and the program's own face is used.
    if (!file && vrel_paths_resource(resource, sizeof resource, "fonts/DejaVuSans.ttf") == 0)
        file = resource;

    const int old_flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    bool faux = false;
    set->font = open_face(file, size, style->bold, style->italic, &faux);
    al_set_new_bitmap_flags(old_flags);
    if (!set->font)
        return -1;

    set->ascent = al_get_font_ascent(set->font);
    set->descent = al_get_font_descent(set->font);
    set->line_height = al_get_font_line_height(set->font);
    if (set->line_height <= 0)
        set->line_height = size;
    if (faux && style->bold)
        set->bold_extra = size > 55 ? (size / 4) / 7 : 1;
    set->slant = faux && style->italic ? ITALIC_SLANT : 0.0f;
    set->line_advance = set->line_height * (style->line_spacing > 0.0f ? style->line_spacing : 1.0f);

    int breaks = 0;
    each_line(style->text, [&](LINE line, int index) {
        // Ends as the index of the last line, which is the number of line breaks: 2 for three
        // lines.
        breaks = index;
        const int w = line_width(set->font, line);
        set->widest = w > set->widest ? w : set->widest;
    });
    // Slant needs room on both sides. With ascent 40, descent 10 and slant 0.2126 the left pad is
    // 3 and the right one 9; a widest line of 200 and a bold extra of 2 make the width 214.
    set->slant_pad = (int)ceilf(set->descent * set->slant);
    const int head = (int)ceilf(set->ascent * set->slant);
    set->width = set->bold_extra + set->widest + set->slant_pad + head;
    // The last line takes its full height, not its advance: three lines of height 50 at spacing
    // 1.5 give 2 * 75 + 50 = 200.
    set->height = (int)ceilf(breaks * set->line_advance) + set->line_height;
    if (set->width <= 0 || set->height <= 0) {
        plugin_text_set_close(set);
        return -1;
    }
    return 0;
}

void plugin_text_set_close(PLUGIN_TEXT_SET *set)
{
    if (set)
        destroy_font(&set->font);
}

int host_render_text_ex(const VREL_PLUGIN_TEXT_STYLE *style, VREL_PLUGIN_IMAGE *out) { return render(style, out); }

int host_render_text(const char *text, unsigned int size, VREL_PLUGIN_IMAGE *out)
{
    VREL_PLUGIN_TEXT_STYLE style;
    // The zeroed style means default font, left alignment and spacing 1, so the same text asked
    // for through host_render_text_ex finds the same cached stamp.
    memset(&style, 0, sizeof style);
    style.text = text;
    style.size = size;
    return render(&style, out);
}

int host_measure_text(const VREL_PLUGIN_TEXT_STYLE *style, int *width, int *height)
{
    if (!style || !width || !height)
        return -1;
    PLUGIN_TEXT_SET set;
    // Uses the same layout as render, so the answer is the size the stamp will have; nothing is
    // drawn or cached.
    if (plugin_text_set_open(style, 1, &set) != 0)
        return -1;
    *width = set.width;
    *height = set.height;
    plugin_text_set_close(&set);
    return 0;
}

int host_load_image(const char *path, VREL_PLUGIN_IMAGE *out)
{
    if (!path || !path[0] || !out)
        return -1;
    const std::string key = image_key(path);
    if (cached(key, out))
        return 0;
    // Allegro premultiplies with truncation when it loads; dividing back
    // loses up to one 8-bit step per alpha step, so keep the file's colour.
    ALLEGRO_BITMAP *bitmap = al_load_bitmap_flags(path, (int)ALLEGRO_MEMORY_BITMAP | (int)ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    if (!bitmap) {
        orv_log(LOG_ERR, "plugins: cannot read the image %s", path);
        return -1;
    }
    // The colours were loaded unmultiplied, so they must not be divided by alpha.
    STAMP_HEADER *stamp = stamp_from_bitmap(bitmap, false);
    al_destroy_bitmap(bitmap);
    if (!stamp)
        return -1;
    keep(key, stamp, out);
    return 0;
}

int host_render_text_v6(const char *text, unsigned int size, VREL_PLUGIN_IMAGE *out)
{
    return private_copy(host_render_text(text, size, out), out);
}

int host_load_image_v6(const char *path, VREL_PLUGIN_IMAGE *out)
{
    return private_copy(host_load_image(path, out), out);
}

void host_release(VREL_PLUGIN_IMAGE *image)
{
    if (!image || !image->rgb)
        return;
    // Works only on pixel pointers handed out by this host, since the header is expected right
    // before them.
    STAMP_HEADER *h = (STAMP_HEADER *)image->rgb - 1;
    if (h->owned)
        free(h);
    else if (!orv_mem_cache_release(stamps, h))
        orv_log(LOG_ERR, "plugins: a stamp was given back that the host does not hold");
    // Clearing the image makes a second release of the same struct return at the null check above.
    memset(image, 0, sizeof *image);
}

int host_parallel_for(uint64_t begin, uint64_t end, uint64_t grain, VREL_PLUGIN_LOOP callback, void *user)
{
    if (!callback)
        return 0;
    return orv_parallel_for(begin, end, grain, callback, user);
}
