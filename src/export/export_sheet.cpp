/* Contact sheets and web galleries. */
#include "export/export_sheet.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "edit/edit_params.h"
#include "export/export_batch.h"
#include "export/export_run.h"
#include "export/export_write.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_output.h"
#include "plugin/plugin_run.h"
#include "raw/img_open.h"
#include "raw/raw_open.h"
#include "raw/raw_thumb.h"
#include "sidecar/sidecar.h"

namespace {

// Builds a contact sheet as one linear-light page image, and a web gallery as a folder of JPEGs,
// thumbnails and an index page. For the sheet, each preview is loaded, stamped by mark_preview,
// scaled into its cell by blit_into_cell, and the finished page goes to export_write_image. For
// the gallery, export_one writes each picture, gallery_thumb reads that result back, and
// write_index lists what was placed, using arrays that share the index of `paths`. Both poll the
// caller's cancel flag between photographs and tally failures in an optional EXPORT_LEFT_OUT,
// which is reset before the arguments are checked.
bool cancelled(const int *cancel) { return cancel && *cancel != 0; }

// Lets a unique_ptr own an Allegro bitmap, so the early returns of gallery_thumb still destroy it.
struct BitmapFree {
    void operator()(ALLEGRO_BITMAP *b) const { al_destroy_bitmap(b); }
};
using Bitmap = std::unique_ptr<ALLEGRO_BITMAP, BitmapFree>;

/* Draws a bitmap into a box of the page, scaled to fit and centred, nearest
   neighbour, its sRGB bytes decoded to linear; alpha is ignored. */
void blit_into_cell(PIPE_IMAGE *page, ALLEGRO_BITMAP *bitmap, int x, int y, int w, int h)
{
    const int sw = al_get_bitmap_width(bitmap), sh = al_get_bitmap_height(bitmap);
    if (sw < 1 || sh < 1)
        return;
    // The smaller ratio keeps the whole bitmap inside the box, enlarging it if need be. A 400x300
    // bitmap in a 200x200 box gets s = 0.5, hence 200x150, and sits 25 pixels below the top of the
    // box.
    const double s = fmin((double)w / sw, (double)h / sh);
    const int dw = (int)(sw * s), dh = (int)(sh * s);
    if (dw < 1 || dh < 1)
        return;
    // This format fixes the byte order in memory as red, green, blue, alpha on any host, which is
    // what the p[0] to p[2] reads below count on.
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lock)
        return;
    // A byte has 256 possible values, so the sRGB curve is worked out once per value here and not
    // three times per pixel.
    float linear[256];
    for (int v = 0; v < 256; v++)
        linear[v] = pipe_output_decode_srgb(v / 255.0f);
    const int ox = x + (w - dw) / 2, oy = y + (h - dh) / 2;
    for (int i = 0; i < dh; i++) {
        const int py = oy + i;
        if (py < 0 || py >= (int)page->height)
            continue;
        // Maps the output row back to a source row; with s = 0.5, row 10 reads source row 20. The
        // cap at sh - 1 stops a rounded quotient from reading past the last row. The pitch of a
        // locked region may be negative, hence the signed offset on the next line.
        const int sy = (int)(i / s) < sh - 1 ? (int)(i / s) : sh - 1;
        const unsigned char *row = (const unsigned char *)lock->data + (ptrdiff_t)sy * lock->pitch;
        float *out = page->rgb + (size_t)py * page->width * 3;
        for (int k = 0; k < dw; k++) {
            const int px = ox + k;
            if (px < 0 || px >= (int)page->width)
                continue;
            const int sx = (int)(k / s) < sw - 1 ? (int)(k / s) : sw - 1;
            const unsigned char *p = row + (size_t)sx * 4;
            float *o = out + (size_t)px * 3;
            o[0] = linear[p[0]];
            o[1] = linear[p[1]];
            o[2] = linear[p[2]];
        }
    }
    al_unlock_bitmap(bitmap);
}

// As an array type it keeps its size known to both sides: a parameter of this type is a plain
// pointer, so refuse() takes sizeof(WHY_TEXT) and not sizeof why.
typedef char WHY_TEXT[256];

/* Stamps a preview with the photograph's own output-stage effects. -1 (the
   bitmap destroyed and nulled, the reason in `why`) leaves the photograph
   off the sheet: one that needs a missing plug-in must not be shown
   unmarked. */
int mark_preview(const char *path, ALLEGRO_BITMAP **bitmap, WHY_TEXT why)
{
    // Every failure leaves through here, so -1 comes with a filled `why` and a null bitmap, and
    // the caller has nothing left to destroy.
    auto refuse = [&](const char *reason) {
        snprintf(why, sizeof(WHY_TEXT), "%s", reason);
        orv_log(LOG_ERR, "contact sheet: %s left out: %s", path, why);
        al_destroy_bitmap(*bitmap);
        *bitmap = nullptr;
        return -1;
    };
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit)
        return refuse("no memory for its mark");
    sidecar_read(path, edit.get());
    // A buffer apart from `why`, because refuse() prints its argument into `why` and snprintf must
    // not read from the buffer it writes.
    WHY_TEXT host;
    if (plugin_host_unavailable(edit.get(), host, sizeof host) > 0)
        return refuse(host);
    // Without output-stage effects the preview stays as it is, which spares the round trip through
    // a PIPE_IMAGE.
    if (!plugin_host_has_output(edit.get()))
        return 0;
    PIPE_IMAGE *image = pipe_output_from_bitmap(*bitmap);
    if (!image)
        return refuse("its preview could not be marked");
    if (plugin_host_apply_output(image, edit.get()) != 0)
        orv_log(LOG_WARNING, "contact sheet: a plugin failed on %s", path);
    // The effects worked on a PIPE_IMAGE copy, so a new bitmap takes the place of the preview. If
    // it can't be made, *bitmap is already null when refuse() runs, and al_destroy_bitmap ignores
    // null.
    ALLEGRO_BITMAP *marked = pipe_output_bitmap(image, 0, 0);
    pipe_image_free(&image);
    al_destroy_bitmap(*bitmap);
    *bitmap = marked;
    if (!marked)
        return refuse("no memory for its mark");
    return 0;
}

void leave_none(EXPORT_LEFT_OUT *left)
{
    // Runs before the argument checks of both report functions, so that a call refused early still
    // hands back an empty tally and not that of a former run.
    if (left) {
        left->count = 0;
        left->first[0] = '\0';
    }
}

/* Counts a photograph left out, keeping the first one's name and reason. */
void leave_out(EXPORT_LEFT_OUT *left, const char *path, const char *why)
{
    if (!left)
        return;
    // The count goes up for every photograph, the text is written for the first alone. With the
    // caps of 120 and 180 bytes and the ": " between them it needs at most 302 bytes and the
    // terminator, which fits the 320 of `first`.
    if (left->count++ == 0) {
        const char *slash = strrchr(path, '/'), *name = slash ? slash + 1 : path;
        snprintf(left->first, sizeof left->first, "%.*s: %.*s", orv_str_utf8_cut(name, 120), name,
                 orv_str_utf8_cut(why, 180), why);
    }
}

/* ---- the web gallery's page ---- */

std::string html(const char *text)
{
    std::string out;
    // Both quote characters are escaped too, since the result also lands inside quoted attributes
    // such as alt. Each source byte is looked at once, so the "&" of an entity just added isn't
    // escaped again.
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *c;
        }
    }
    return out;
}

/* A file name as a relative URL: "#", "%", "?" and blanks in a name would
   otherwise end or change the reference. */
std::string url(const char *name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, so that bytes of a UTF-8 name index `hex` with 0 to 15; a blank (0x20)
    // becomes "%20". "." and "/" stay as they are, which keeps the "../" of a fallback reference
    // working.
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
            strchr("-._~/", *c)) {
            out += (char)*c;
        } else {
            out += '%';
            out += hex[*c >> 4];
            out += hex[*c & 15];
        }
    }
    return out;
}

// One file name or reference per photograph; gallery_thumb needs "../" and up to 240 bytes of
// name, 243 in all, plus the terminator.
typedef char GALLERY_TEXT[256];
/* Room for make, model and lens at their longest and the exposure. */
typedef char CAMERA_TEXT[512];

/* "8" and "5.6": a tenth at most, without a trailing ".0". */
std::string tenths(double v)
{
    char text[48];
    snprintf(text, sizeof text, "%.1f", v);
    // Rounding comes first, so 7.96 prints as "8.0" and ends up as "8", while 5.6 keeps its tenth.
    const size_t n = strlen(text);
    if (n > 2 && strcmp(text + n - 2, ".0") == 0)
        text[n - 2] = '\0';
    return text;
}

std::string trimmed(const char *text)
{
    // A text of nothing but blanks comes back empty, which makes camera_line drop it along with
    // its separator. For "  EOS R " the first and last kept positions are 2 and 6, giving 5
    // characters.
    std::string t(text);
    const size_t first = t.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

/* A photograph's camera, lens, focal length, aperture, exposure time and
   ISO on one line, each only when the file records it; empty when it
   records none of them. */
void camera_line(const char *path, CAMERA_TEXT out)
{
    // Emptied before the read, so a file whose metadata can't be read gets no camera line and
    // still stays in the gallery.
    out[0] = '\0';
    RAW_INFO info;
    if (raw_read_info(path, &info) != RAW_OK)
        return;
    std::string parts[6];
    char camera[sizeof info.make + sizeof info.model + 1];
    raw_camera_text(camera, sizeof camera, info.make, info.model);
    parts[0] = trimmed(camera);
    parts[1] = trimmed(info.lens);
    const double focal = info.focal, aperture = info.aperture, t = info.shutter, iso = info.iso;
    // Zero, negative, infinite and NaN values count as not recorded; the aperture, time and ISO
    // below follow the same rule.
    if (isfinite(focal) && focal > 0)
        parts[2] = tenths(focal) + " mm";
    if (isfinite(aperture) && aperture > 0)
        parts[3] = "f/" + tenths(aperture);
    if (isfinite(t) && t > 0) {
        char text[48];
        /* Cameras store 1/250 s as a fraction or as its APEX value, a hair off. */
        const double per = 1.0 / t;
        // A time within 1 % of a whole fraction is shown as one: 0.004 s gives per = 250 and
        // "1/250 s". 0.3 s gives 3.33, too far from 3, and prints as "0.3 s"; 2.5 s takes the last
        // branch.
        if (t < 1 && fabs(per - round(per)) <= 0.01 * per)
            snprintf(text, sizeof text, "1/%.0f s", round(per));
        else if (t < 1)
            snprintf(text, sizeof text, "%.2g s", t);
        else
            snprintf(text, sizeof text, "%s s", tenths(t).c_str());
        parts[4] = text;
    }
    if (isfinite(iso) && iso > 0)
        parts[5] = "ISO " + tenths(round(iso));
    std::string line;
    // The separator goes in front of a part only when something precedes it, so missing parts
    // leave neither a doubled nor a leading dot.
    for (const std::string &part : parts)
        if (!part.empty())
            line += (line.empty() ? "" : " \u00b7 ") + part;
    snprintf(out, sizeof(CAMERA_TEXT), "%s", line.c_str());
}

/* Every text goes into the page escaped and every file name percent-encoded:
   titles and names carry the photographs' metadata through the pattern. */
int write_index(const char *path, const char *title, const GALLERY_TEXT *names, const GALLERY_TEXT *refs,
                const CAMERA_TEXT *cameras, const bool *placed, size_t count)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        orv_log(LOG_ERR, "cannot write %s", path);
        return EXPORT_EWRITE;
    }
    // Escaped once and used for both the title element and the heading; an empty title falls back
    // to a fixed word.
    const std::string t = html(title[0] ? title : "Photographs");
    fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
          f);
    fprintf(f, "<title>%s</title>\n", t.c_str());
    fputs("<style>\n"
          "body { background:#141416; color:#ddd; font-family:sans-serif; margin:0; padding:24px; }\n"
          "h1 { font-size:20px; font-weight:normal; margin:0 0 20px; }\n"
          "ul { list-style:none; margin:0; padding:0; display:grid; "
          "grid-template-columns:repeat(auto-fill,minmax(220px,1fr)); gap:12px; }\n"
          "img { width:100%; height:auto; display:block; border-radius:3px; }\n"
          "a { color:inherit; text-decoration:none; }\n"
          "figcaption { font-size:12px; color:#999; padding-top:6px; }\n"
          "figcaption .camera { display:block; color:#777; padding-top:2px; }\n"
          "</style>\n</head>\n<body>\n",
          f);
    fprintf(f, "<h1>%s</h1>\n<ul>\n", t.c_str());
    size_t listed = 0;
    // `names`, `refs`, `cameras` and `placed` are parallel to the photographs, so entries that
    // failed or were never reached are passed over by their `placed` flag and the page keeps the
    // order of `paths`.
    for (size_t i = 0; i < count; i++) {
        if (!placed[i])
            continue;
        const std::string name = html(names[i]);
        const std::string camera =
            cameras && cameras[i][0] ? "<span class=\"camera\">" + html(cameras[i]) + "</span>" : "";
        // The page lies in the gallery folder, so a bare name links to the full image. A fallback
        // ref such as "../a.jpg" becomes "thumbs/../a.jpg", which leads back to that same image.
        fprintf(f,
                "<li><figure><a href=\"%s\"><img src=\"thumbs/%s\" alt=\"%s\"></a><figcaption>%s%s</figcaption>"
                "</figure></li>\n",
                html(url(names[i]).c_str()).c_str(), html(url(refs[i]).c_str()).c_str(), name.c_str(),
                name.c_str(), camera.c_str());
        listed++;
    }
    fputs("</ul>\n</body>\n</html>\n", f);
    // Output is buffered, so a full disk may show up no earlier than at the close; its result
    // decides whether the page counts as written.
    if (fclose(f) != 0) {
        orv_log(LOG_ERR, "cannot close %s, is the disk full?", path);
        return EXPORT_EWRITE;
    }
    orv_log(LOG_NOTICE, "web gallery: %zu image(s) in %s", listed, path);
    return EXPORT_OK;
}

/* The thumbnail of one exported image, saved into the thumbs folder. `ref`
   gets its name there, or the image itself ("../" + name) when no
   thumbnail could be made, so that the page still shows it. */
void gallery_thumb(const char *written, const char *name, const char *thumbs, int edge, GALLERY_TEXT ref)
{
    // The fallback is set first and replaced in the last line alone, after the thumbnail has been
    // saved. Every early return therefore leaves a reference that works.
    snprintf(ref, sizeof(GALLERY_TEXT), "../%.*s", orv_str_utf8_cut(name, 240), name);
    PIPE_IMAGE *image = nullptr;
    char message[512] = "";
    RAW_IMAGE *picture = img_open_any(written, &image, message, sizeof message);
    raw_image_free(&picture);
    if (!image) {
        orv_log(LOG_ERR, "gallery: cannot read back %s for its thumbnail: %s", written, message);
        return;
    }
    // The longer side is brought down to `edge`, and an image already small enough keeps its size.
    // With an edge of 400, 1600x1067 gives s = 0.25 and, rounded, 400x267.
    const uint32_t longer = image->width >= image->height ? image->width : image->height;
    const double s = (double)edge / longer;
    if (s < 1.0) {
        // A very narrow picture can round to a side of 0, hence the minimum of 1. If resampling
        // fails, the full-size image is kept and saved as the thumbnail.
        uint32_t w = (uint32_t)(image->width * s + 0.5), h = (uint32_t)(image->height * s + 0.5);
        PIPE_IMAGE *small = pipe_image_resample(image, w ? w : 1, h ? h : 1);
        if (small) {
            pipe_image_free(&image);
            image = small;
        }
    }
    Bitmap bitmap(pipe_output_bitmap(image, 0, 0));
    pipe_image_free(&image);
    if (!bitmap)
        return;
    char thumb[256];
    // The thumbnail is a PNG while the exported picture is a JPEG, so the extension is swapped:
    // "a.jpg" gets "a.png".
    const char *dot = strrchr(name, '.');
    const int stem = dot ? (int)(dot - name) : (int)strlen(name);
    snprintf(thumb, sizeof thumb, "%.*s.png", orv_str_utf8_cut(name, stem < 240 ? stem : 240), name);
    char path[1024];
    snprintf(path, sizeof path, "%.*s/%.*s", orv_str_utf8_cut(thumbs, 760), thumbs, orv_str_utf8_cut(thumb, 240),
             thumb);
    if (!al_save_bitmap(path, bitmap.get())) {
        orv_log(LOG_ERR, "gallery: cannot write %s", path);
        return;
    }
    snprintf(ref, sizeof(GALLERY_TEXT), "%s", thumb);
}

// Device and inode identify a folder however its path is spelled, so a relative path, a trailing
// slash or a symbolic link doesn't hide a match.
bool same_folder(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/* The gallery overwrites its images and thumbnails: in a folder (or a
   thumbs folder) holding one of its own photographs it would replace an
   original by a small copy. */
bool holds_sources(const char *folder, char *const *paths, size_t count)
{
    struct stat targets[2];
    const bool has[2] = {stat(folder, &targets[0]) == 0,
                         stat((std::string(folder) + "/thumbs").c_str(), &targets[1]) == 0};
    // A folder that doesn't exist yet can't hold a photograph. A missing thumbs folder is passed
    // over by has[1], since targets[1] is then never filled.
    if (!has[0])
        return false;
    for (size_t i = 0; i < count; i++) {
        if (!paths[i])
            continue;
        std::string dir(paths[i]);
        const size_t slash = dir.find_last_of('/');
        // The folder part of the path: "a.cr2" gives ".", "/a.cr2" gives "/" and "/p/a.cr2" gives
        // "/p". Only this direct parent is compared, so photographs in other subfolders of the
        // target don't count.
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0)
            continue;
        for (int k = 0; k < 2; k++)
            if (has[k] && same_folder(st, targets[k]))
                return true;
    }
    return false;
}

} // namespace

extern "C" ALLEGRO_BITMAP *export_sheet_heading(const SHEET_SETTINGS *sheet, ALLEGRO_FONT *font)
{
    SHEET_SETTINGS s;
    // Works on a clamped copy, so the caller's settings stay untouched and null means the
    // defaults.
    if (sheet)
        s = *sheet;
    else
        sheet_settings_defaults(&s);
    sheet_settings_clamp(&s);
    if (!s.title[0] || !font)
        return nullptr;
    const int w = al_get_text_width(font, s.title), h = al_get_font_line_height(font);
    if (w < 1 || h < 1)
        return nullptr;
    // A memory bitmap is tied to no display, so the export worker can lock it later although the
    // GUI thread drew it.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(0);
    if (!bitmap)
        return nullptr;
    // The target bitmap is state of the calling thread; it is put back after drawing, or the GUI's
    // next drawing would land in the heading.
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(bitmap);
    /* The page takes `background` as linear light; the band must match it
       once the sheet decodes the heading's bytes. */
    const float paper = pipe_output_encode_srgb(s.background);
    al_clear_to_color(al_map_rgb_f(paper, paper, paper));
    // Black text on paper brighter than 0.5, white otherwise. The test uses the linear value, not
    // the encoded `paper`.
    const float ink = s.background > 0.5f ? 0.0f : 1.0f;
    al_draw_text(font, al_map_rgb_f(ink, ink, ink), 0, 0, 0, s.title);
    al_set_target_bitmap(previous);
    return bitmap;
}

// The same work without a tally: the null `left` turns leave_none and leave_out into no-ops.
extern "C" int export_contact_sheet(char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                                    const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *heading, const char *out_path,
                                    const int *cancel, int *progress)
{
    return export_contact_sheet_report(paths, count, settings, sheet, heading, out_path, cancel, progress, nullptr);
}

extern "C" int export_contact_sheet_report(char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                                           const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *heading,
                                           const char *out_path, const int *cancel, int *progress,
                                           EXPORT_LEFT_OUT *left)
{
    leave_none(left);
    if (!paths || !settings || !out_path || count == 0)
        return EXPORT_EARG;
    SHEET_SETTINGS s;
    if (sheet)
        s = *sheet;
    else
        sheet_settings_defaults(&s);
    sheet_settings_clamp(&s);
    // Without a set column count the grid is as near to square as it gets. Ten photographs give
    // ceil(3.16) = 4 columns and (10 + 3) / 4 = 3 rows.
    const size_t c = s.columns > 0 ? (size_t)s.columns : (size_t)ceil(sqrt((double)count));
    const size_t r = (count + c - 1) / c;
    int g = (int)(s.cell * 0.04);
    if (g < 2)
        g = 2;
    // Heading height plus one gap. The heading starts at g and the first row at g + band, which
    // leaves exactly one gap between them.
    const int band = heading ? al_get_bitmap_height(heading) + g : 0;
    // Summed in 64 bits and checked before the casts below, so a huge grid is refused and doesn't
    // wrap. Four columns of 200 with g = 8 make 4 * 200 + 5 * 8 = 840 pixels.
    const uint64_t pw = c * (uint64_t)s.cell + (c + 1) * (uint64_t)g;
    const uint64_t ph = band + r * (uint64_t)s.cell + (r + 1) * (uint64_t)g;
    if (pw > UINT32_MAX || ph > UINT32_MAX)
        return EXPORT_ENOMEM;
    PIPE_IMAGE *page = pipe_image_new((uint32_t)pw, (uint32_t)ph);
    if (!page)
        return EXPORT_ENOMEM;
    if (s.background > 0.0f)
        for (size_t i = 0; i < (size_t)pw * ph * 3; i++)
            page->rgb[i] = s.background;
    // The box has the heading's own height, so the scale never exceeds 1: a heading wider than the
    // page shrinks, a narrower one is centred.
    if (heading)
        blit_into_cell(page, heading, g, g, (int)pw - 2 * g, al_get_bitmap_height(heading));
    int drawn = 0;
    for (size_t i = 0; i < count; i++) {
        if (cancelled(cancel)) {
            pipe_image_free(&page);
            return EXPORT_ECANCEL;
        }
        // Per mille of the photographs begun, so 3 of 8 gives 375. The final 1000 is set before
        // the sheet is written.
        if (progress)
            *progress = (int)(i * 1000 / count);
        if (!paths[i])
            continue;
        int read = RAW_OK;
        ALLEGRO_BITMAP *preview = raw_thumb_load(paths[i], s.cell, &read);
        if (!preview) {
            orv_log(LOG_ERR, "contact sheet: no preview for %s", paths[i]);
            leave_out(left, paths[i],
                      read == RAW_ERR_MEMORY ? "no memory for its preview"
                      : read == RAW_ERR_UNSUPPORTED ? "it has no preview that could be used"
                                                    : "it could not be read");
            continue;
        }
        WHY_TEXT why;
        // On failure mark_preview has already destroyed the preview, so the loop moves on without
        // freeing it.
        if (mark_preview(paths[i], &preview, why) != 0) {
            leave_out(left, paths[i], why);
            continue;
        }
        // The place follows from the index in `paths`, not from `drawn`, so a photograph left out
        // leaves its cell as bare paper. In 4 columns, index 5 goes to column 1, row 1.
        const int x = g + (s.cell + g) * (int)(i % c), y = g + band + (s.cell + g) * (int)(i / c);
        blit_into_cell(page, preview, x, y, s.cell, s.cell);
        al_destroy_bitmap(preview);
        drawn++;
    }
    if (progress)
        *progress = 1000;
    // Stays the result when no photograph could be drawn; no file is written then.
    int code = EXPORT_EREAD;
    if (drawn > 0) {
        code = export_write_image(page, out_path, settings, nullptr);
        if (code == EXPORT_OK)
            orv_log(LOG_NOTICE, "contact sheet: %d frame(s) into %s", drawn, out_path);
    }
    pipe_image_free(&page);
    return code;
}

extern "C" int export_web_gallery(char *const *paths, size_t count, const EXPORT_SETTINGS *base,
                                  const GALLERY_SETTINGS *gallery, const char *folder, const int *cancel)
{
    return export_web_gallery_report(paths, count, base, gallery, folder, cancel, nullptr);
}

extern "C" int export_web_gallery_report(char *const *paths, size_t count, const EXPORT_SETTINGS *base,
                                         const GALLERY_SETTINGS *gallery, const char *folder, const int *cancel,
                                         EXPORT_LEFT_OUT *left)
{
    leave_none(left);
    if (!paths || !base || !folder || count == 0)
        return EXPORT_EARG;
    GALLERY_SETTINGS gs;
    if (gallery)
        gs = *gallery;
    else
        gallery_settings_defaults(&gs);
    gallery_settings_clamp(&gs);
    // A longer folder is refused and not cut, because a shortened path would name some other
    // directory.
    if (strlen(folder) >= EXPORT_FOLDER_SIZE)
        return EXPORT_EARG;
    // Has to come before anything is written, since the export below runs with overwriting on.
    if (holds_sources(folder, paths, count)) {
        orv_log(LOG_ERR, "gallery: %s holds photographs of this gallery; choose another folder", folder);
        return EXPORT_EARG;
    }
    if (!al_make_directory(folder)) {
        orv_log(LOG_ERR, "cannot create the gallery folder %s", folder);
        return EXPORT_EWRITE;
    }
    char thumbs[1024];
    int n = snprintf(thumbs, sizeof thumbs, "%s/thumbs", folder);
    if (n < 0 || (size_t)n >= sizeof thumbs)
        return EXPORT_EARG;
    if (!al_make_directory(thumbs)) {
        orv_log(LOG_ERR, "cannot create %s", thumbs);
        return EXPORT_EWRITE;
    }
    // Zeroed memory matters: `placed` starts out false, so a slot the loop skips or never reaches
    // stays off the page.
    GALLERY_TEXT *names = (GALLERY_TEXT *)calloc(count, sizeof(GALLERY_TEXT));
    GALLERY_TEXT *refs = (GALLERY_TEXT *)calloc(count, sizeof(GALLERY_TEXT));
    bool *placed = (bool *)calloc(count, sizeof(bool));
    CAMERA_TEXT *cameras = gs.metadata ? (CAMERA_TEXT *)calloc(count, sizeof(CAMERA_TEXT)) : nullptr;
    std::unique_ptr<EXPORT_SETTINGS> s(new (std::nothrow) EXPORT_SETTINGS);
    int code = EXPORT_OK;
    if (!names || !refs || !placed || !s || (gs.metadata && !cameras)) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s", "names", count, "GALLERY_TEXT",
                "out of memory");
        code = EXPORT_ENOMEM;
    } else {
        *s = *base;
        // These fields override the copy of the caller's settings, because the gallery fixes its
        // own format, size and quality; the other settings carry over from `base`.
        s->format = EXPORT_JPEG;
        s->resize = 1;
        s->long_edge = gs.long_edge;
        s->quality = gs.quality;
        s->overwrite = 1;
        /* Replaces a former gallery's images, never one of its own. */
        s->batch = export_batch_open();
        snprintf(s->folder, sizeof s->folder, "%s", folder);
        // With no subfolder the images land right beside index.html, where its links by bare name
        // expect them.
        s->subfolder[0] = '\0';
        size_t done = 0;
        for (size_t i = 0; i < count && !cancelled(cancel); i++) {
            if (!paths[i])
                continue;
            char written[1024];
            const int one =
                export_one(paths[i], nullptr, s.get(), (int)i + 1, (int)count, -1, 0, cancel, written, sizeof written);
            if (one != EXPORT_OK) {
                orv_log(LOG_ERR, "gallery: skipping %s", paths[i]);
                // A photograph interrupted by the user's stop didn't fail, so it isn't counted as
                // left out.
                if (one != EXPORT_ECANCEL)
                    leave_out(left, paths[i], export_strerror(one));
                continue;
            }
            // The name is taken from the path export_one reports, not from the source, since a
            // name already used in this gallery gets a number.
            const char *slash = strrchr(written, '/'), *name = slash ? slash + 1 : written;
            snprintf(names[i], sizeof names[i], "%.*s", orv_str_utf8_cut(name, 240), name);
            gallery_thumb(written, names[i], thumbs, gs.thumb_edge, refs[i]);
            if (cameras)
                camera_line(paths[i], cameras[i]);
            placed[i] = true;
            done++;
        }
        /* A stopped gallery keeps the page of what it placed, but is not done. */
        const bool stopped = cancelled(cancel);
        char page[1024];
        if (done == 0)
            code = stopped ? EXPORT_ECANCEL : EXPORT_EREAD;
        else if (n = snprintf(page, sizeof page, "%s/index.html", folder), n < 0 || (size_t)n >= sizeof page)
            code = EXPORT_EARG;
        else if ((code = write_index(page, gs.title, names, refs, cameras, placed, count)) == EXPORT_OK && stopped)
            code = EXPORT_ECANCEL;
        export_batch_close(s->batch);
    }
    // Reached on the out-of-memory path too; free accepts the null pointers of failed or unneeded
    // allocations.
    free(names);
    free(refs);
    free(placed);
    free(cameras);
    return code;
}
