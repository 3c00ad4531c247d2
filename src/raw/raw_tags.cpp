/*
 * Gathers a picture's descriptive tags into one RAW_TAGS record from two sources, LibRaw's parsed
 * fields and the file's own metadata blocks. LibRaw goes first and the blocks mostly fill what is
 * still empty, so the order of sources and blocks decides which value wins; the picture size is
 * the exception and can be overwritten. The record must start zeroed with subsec at -1, as these
 * values mean "not found yet". Texts are turned into UTF-8 and trimmed on their way in. The XMP
 * packet is heap memory that the record owns until raw_tags_free.
 */
#include "raw/raw_tags.h"

#include <libraw/libraw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_tiff.h"
#include "raw/raw_file.h"
#include "raw/raw_open.h"

namespace {

// Compared whole and with regard to case, after trimming.
const char *const boilerplate[] = {
    "OLYMPUS DIGITAL CAMERA", "SONY DSC", "DIGITAL CAMERA", "KONICA MINOLTA DIGITAL CAMERA",
    "MINOLTA DIGITAL CAMERA", "SAMSUNG DIGITAL CAMERA", "PENTAX Image", "Default",
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Leading blanks skipped, trailing blanks, CR and LF removed, cut to size - 1. */
void store_trimmed(char *dst, size_t size, const char *src)
{
    while (is_blank(*src))
        src++;
    size_t n = strlen(src);
    while (n > 0 && (is_blank(src[n - 1]) || src[n - 1] == '\r' || src[n - 1] == '\n'))
        n--;
    // The cut needs valid UTF-8 in src and a size of at least 1.
    if (n >= size)
        n = (size_t)orv_str_utf8_cut(src, (int)size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* A text of the file's metadata as UTF-8: bytes that are not UTF-8 are taken
   as Latin-1, as older cameras and programs write them. */
void store_text(char *dst, size_t size, const char *src)
{
    char buf[512];
    // Conversion comes before trimming because the cut works on UTF-8 characters. At most 511
    // bytes get through, whatever the size of the field.
    raw_tags_text(buf, sizeof buf, src);
    store_trimmed(dst, size, buf);
}

const uint8_t *find_bytes(const uint8_t *hay, size_t hay_len, const char *needle, size_t n)
{
    return (const uint8_t *)memmem(hay, hay_len, needle, n);
}

// Looks at the byte-order mark alone; the magic number after it is left to the parser and to
// read_size.
bool starts_tiff(const uint8_t *b, size_t len)
{
    return len >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'));
}

/* LibRaw's names of the makers whose EXIF Make varies ("NIKON CORPORATION",
   "OLYMPUS IMAGING CORP."), so that a RAW and the JPEG beside it name one
   camera alike. */
const char *const makers[] = {"AgfaPhoto", "Canon",   "Casio",   "Epson",  "Fujifilm", "Mamiya", "Minolta",
                              "Motorola",  "Kodak",   "Konica",  "Leica",  "Nikon",    "Nokia",  "Olympus",
                              "Pentax",    "Phase One", "Ricoh", "Samsung", "Sigma",   "Sinar",  "Sony"};

void camera_names(char *make, size_t make_size, char *model)
{
    // The loop runs on after a match, but make then holds only the matched name, so the earlier
    // entry wins: "KONICA MINOLTA" becomes "Minolta", and "Konica" no longer matches.
    for (const char *name : makers)
        if (strcasestr(make, name))
            snprintf(make, make_size, "%s", name);
    // The model outranks the make here: make "RICOH IMAGING COMPANY, LTD." with model "PENTAX K-1"
    // ends as "Pentax" and, after the step below, "K-1".
    if (strncasecmp(model, "PENTAX", 6) == 0)
        snprintf(make, make_size, "%s", "Pentax");
    const size_t n = strlen(make);
    // The blank is required so that only a whole word is removed. The two ranges overlap, hence
    // memmove, and the extra 1 carries the terminator along.
    if (n > 0 && strncasecmp(model, make, n) == 0 && model[n] == ' ')
        memmove(model, model + n + 1, strlen(model + n + 1) + 1);
}

/* SubSecTimeOriginal as milliseconds; -1 when it is not digits and blanks. */
int read_subsec(const ORV_TIFF *dir)
{
    char text[32];
    if (orv_tiff_get_ascii(dir, 37521, text, sizeof text) != 0)
        return -1;
    const char *p = text;
    while (is_blank(*p))
        p++;
    if (*p < '0' || *p > '9')
        return -1;
    int value = 0, digits = 0;
    // Digits after the third are read past but not used, so "123456" gives 123.
    for (; *p >= '0' && *p <= '9'; p++)
        if (digits < 3) {
            value = value * 10 + (*p - '0');
            digits++;
        }
    for (; *p; p++)
        if (!is_blank(*p))
            return -1;
    // The digits are a decimal fraction of a second, so short ones are scaled up: "5" is 500 ms
    // and "25" is 250 ms.
    if (digits == 1)
        value *= 100;
    else if (digits == 2)
        value *= 10;
    return value;
}

int64_t exif_time_of(const char *text)
{
    int y, mo, d, h, mi, s;
    if (sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    // Blank dates such as "0000:00:00 00:00:00" fail on the year. Day 31 passes for each month,
    // and mktime carries 31 April over to 1 May.
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 60)
        return 0;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Lets mktime work out whether daylight saving applied at that time.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // A failed conversion and times before 1970 both become 0, the value for unknown.
    return t < 0 ? 0 : (int64_t)t;
}

/* First value of a numeric tag. */
bool first_value(const ORV_TIFF *dir, uint16_t tag, double *out)
{
    return orv_tiff_get_doubles(dir, tag, out, 1) == 1;
}

// A field that already holds text is left alone, which is what gives earlier blocks and LibRaw
// precedence.
void read_ascii_field(const ORV_TIFF *dir, uint16_t tag, char *field, size_t size)
{
    if (field[0])
        return;
    char buf[512];
    if (orv_tiff_get_ascii(dir, tag, buf, sizeof buf) == 0)
        store_text(field, size, buf);
}

/* The offset a pointer tag holds, when it lies inside the stream. */
bool pointer_tag(const ORV_TIFF *dir, uint16_t tag, size_t len, uint64_t *offset)
{
    double v;
    // The first 8 bytes of a TIFF stream are its header, so no directory can start there.
    if (!first_value(dir, tag, &v) || !(v >= 8 && v < (double)len)) /* also refuses NaN */
        return false;
    *offset = (uint64_t)v;
    return true;
}

// Takes an Exif directory, whether reached through a pointer tag or standing first in its own
// block. Each value is guarded separately, so several directories can complete one record.
void read_exif_dir(const ORV_TIFF *exif, RAW_TAGS *tags)
{
    if (tags->subsec < 0)
        tags->subsec = read_subsec(exif);
    struct {
        uint16_t tag;
        float *field;
    } numbers[] = {{34855, &tags->iso},
                   {33437, &tags->aperture},
                   {33434, &tags->shutter},
                   {37386, &tags->focal}};
    for (auto &n : numbers) {
        double v;
        // The bounds also refuse NaN and infinity, since a comparison with NaN is false and
        // infinity exceeds 1e9. Zero is not stored because it stands for unknown.
        if (*n.field == 0 && first_value(exif, n.tag, &v) && v > 0 && v <= 1e9)
            *n.field = (float)v;
    }
    struct {
        uint16_t tag;
        int *field;
    } codes[] = {{34850, &tags->exposure_program}, {37383, &tags->metering_mode}};
    for (auto &c : codes) {
        double v;
        if (*c.field == 0 && first_value(exif, c.tag, &v) && v > 0 && v < 256)
            *c.field = (int)v;
    }
    read_ascii_field(exif, 42036, tags->lens, sizeof tags->lens);
    read_ascii_field(exif, 42033, tags->serial, sizeof tags->serial);
    if (tags->timestamp == 0) {
        char text[64];
        if (orv_tiff_get_ascii(exif, 36867, text, sizeof text) == 0)
            tags->timestamp = exif_time_of(text);
        // DateTimeDigitized is the second choice, used when DateTimeOriginal is absent or does not
        // parse.
        if (tags->timestamp == 0 && orv_tiff_get_ascii(exif, 36868, text, sizeof text) == 0)
            tags->timestamp = exif_time_of(text);
    }
}

void read_gps_dir(const ORV_TIFF *gps, RAW_TAGS *tags)
{
    double lat[3], lon[3];
    // Both coordinates need all three parts, degrees, minutes and seconds: 40, 26, 46 becomes 40 +
    // 0.4333 + 0.0128 = 40.4461.
    if (orv_tiff_get_doubles(gps, 2, lat, 3) != 3 || orv_tiff_get_doubles(gps, 4, lon, 3) != 3)
        return;
    double latitude = lat[0] + lat[1] / 60.0 + lat[2] / 3600.0;
    double longitude = lon[0] + lon[1] / 60.0 + lon[2] / 3600.0;
    // Latitude 0 with longitude 0 counts as no position, while a place on the equator with another
    // longitude is accepted.
    bool placed = (latitude != 0 && latitude <= 90) || (latitude == 0 && longitude != 0);
    if (!placed || longitude > 180)
        return;
    char ref[8];
    // The numbers carry no hemisphere of their own; without a readable reference letter they stay
    // north and east.
    if (orv_tiff_get_ascii(gps, 1, ref, sizeof ref) == 0 && (ref[0] == 'S' || ref[0] == 's'))
        latitude = -latitude;
    if (orv_tiff_get_ascii(gps, 3, ref, sizeof ref) == 0 && (ref[0] == 'W' || ref[0] == 'w'))
        longitude = -longitude;
    // Altitude is optional: without the tag it stays 0 and the position is still stored. A
    // reference of 1 means below sea level.
    double altitude = 0, altref = 0;
    first_value(gps, 6, &altitude);
    if (first_value(gps, 5, &altref) && altref == 1)
        altitude = -altitude;
    tags->latitude = latitude;
    tags->longitude = longitude;
    tags->altitude = altitude;
    tags->has_gps = 1;
}

// data must be a complete TIFF stream, because the offsets in the pointer tags count from its
// first byte.
void read_one_ifd0(const uint8_t *data, size_t len, RAW_TAGS *tags)
{
    ORV_TIFF *dir = orv_tiff_parse(data, len);
    if (!dir)
        return;
    read_ascii_field(dir, 315, tags->artist, sizeof tags->artist);
    read_ascii_field(dir, 33432, tags->copyright, sizeof tags->copyright);
    if (!tags->description[0]) {
        char buf[512];
        // A camera-default text is passed over and the field stays empty, so a later block can
        // still supply a real description.
        if (orv_tiff_get_ascii(dir, 270, buf, sizeof buf) == 0 && !raw_tags_boilerplate(buf))
            store_text(tags->description, sizeof tags->description, buf);
    }
    read_ascii_field(dir, 271, tags->make, sizeof tags->make);
    read_ascii_field(dir, 272, tags->model, sizeof tags->model);
    double orientation;
    // Values outside 1 to 8 are ignored, which leaves the field open for a later directory.
    if (!tags->orientation && first_value(dir, 274, &orientation) && orientation >= 1 && orientation <= 8)
        tags->orientation = (int)orientation;

    uint64_t offset;
    if (pointer_tag(dir, 34665, len, &offset)) {
        ORV_TIFF *exif = orv_tiff_parse_ifd(data, len, offset);
        if (exif) {
            read_exif_dir(exif, tags);
            orv_tiff_free(&exif);
        }
    }
    // A position already found, by LibRaw or in an earlier block, is kept as a whole and not mixed
    // with this one.
    if (!tags->has_gps && pointer_tag(dir, 34853, len, &offset)) {
        ORV_TIFF *gps = orv_tiff_parse_ifd(data, len, offset);
        if (gps) {
            read_gps_dir(gps, tags);
            orv_tiff_free(&gps);
        }
    }
    orv_tiff_free(&dir);
}

/* The size a TIFF's first directory gives. */
void read_size(const uint8_t *b, size_t n, RAW_TAGS *tags)
{
    if (starts_tiff(b, n)) {
        ORV_TIFF *dir = orv_tiff_parse(b, n);
        if (!dir)
            return;
        double w, h;
        // Only the classic TIFF magic 42 is accepted; streams with another number leave the size
        // as it was. The upper bound keeps both values within uint32_t. Unlike the other readers
        // this one overwrites, so the last block that gives a size wins.
        if (dir->magic == 42 && first_value(dir, 256, &w) && first_value(dir, 257, &h) && w >= 1 &&
            w < 4e9 && h >= 1 && h < 4e9) {
            tags->width = (uint32_t)w;
            tags->height = (uint32_t)h;
        }
        orv_tiff_free(&dir);
    }
}

// The caller must make sure tags->xmp is still null, since the pointer is replaced without being
// freed.
void find_xmp(const uint8_t *b, size_t n, RAW_TAGS *tags)
{
    static const char open_text[] = "<x:xmpmeta";
    static const char close_text[] = "</x:xmpmeta>";
    const uint8_t *start = find_bytes(b, n, open_text, sizeof open_text - 1);
    if (!start)
        return;
    // The end is searched from the opening tag onwards; a packet that is not closed within these
    // bytes is ignored.
    const uint8_t *end =
        find_bytes(start, (size_t)(b + n - start), close_text, sizeof close_text - 1);
    if (!end)
        return;
    // sizeof counts the terminator of close_text, so 1 comes off, and the copy ends right after
    // the closing tag.
    size_t len = (size_t)(end - start) + sizeof close_text - 1;
    char *copy = (char *)malloc(len + 1);
    if (!copy) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "copy",
                len + 1, "char", "malloc error", __LINE__, __FILE__);
        return;
    }
    memcpy(copy, start, len);
    copy[len] = '\0';
    tags->xmp = copy;
    tags->xmp_len = len;
}

/* True when LibRaw opened the file. */
bool read_libraw(const char *path, RAW_TAGS *tags)
{
    bool opened = false;
    libraw_data_t *lr = libraw_init(0);
    if (!lr)
        return false;
    // Has to outlive the decoder: libraw_close is called below while this is still in scope.
    RAW_FILE_BYTES bytes;
    if (raw_file_open(lr, path, &bytes, 0) == LIBRAW_SUCCESS) {
        opened = true;
        store_text(tags->artist, sizeof tags->artist, lr->other.artist);
        if (!raw_tags_boilerplate(lr->other.desc))
            store_text(tags->description, sizeof tags->description, lr->other.desc);
        const libraw_gps_info_t &g = lr->other.parsed_gps;
        if (g.gpsparsed) {
            double lat = g.latitude[0] + g.latitude[1] / 60.0 + g.latitude[2] / 3600.0;
            double lon = g.longitude[0] + g.longitude[1] / 60.0 + g.longitude[2] / 3600.0;
            // Zero for both coordinates is taken as no position, which leaves has_gps clear for
            // the GPS directory in the blocks.
            if (lat != 0 || lon != 0) {
                if (g.latref == 'S' || g.latref == 's')
                    lat = -lat;
                if (g.longref == 'W' || g.longref == 'w')
                    lon = -lon;
                tags->latitude = lat;
                tags->longitude = lon;
                tags->altitude = g.altref == 1 ? -g.altitude : g.altitude;
                tags->has_gps = 1;
            }
        }
        if (lr->idata.xmpdata && lr->idata.xmplen > 0) {
            // Stops at the first NUL inside xmplen and never reads past it, so the data need not
            // be terminated. If the allocation fails, xmp stays null and the blocks are searched
            // instead.
            size_t len = strnlen(lr->idata.xmpdata, lr->idata.xmplen);
            char *copy = (char *)malloc(len + 1);
            if (copy) {
                memcpy(copy, lr->idata.xmpdata, len);
                copy[len] = '\0';
                tags->xmp = copy;
                tags->xmp_len = len;
            }
        }
    }
    libraw_close(lr);
    return opened;
}

} // namespace

// A null text is treated as empty. With a null out or a size of 0 nothing is written, otherwise
// the result is terminated.
void raw_tags_text(char *out, size_t size, const char *text)
{
    if (!out || size == 0)
        return;
    text = text ? text : "";
    if (orv_str_utf8_valid(text, strlen(text))) {
        orv_str_utf8_copy(out, size, text);
        return;
    }
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        const size_t need = *p < 0x80 ? 1 : 2;
        // Leaves room for the terminator and stops before a character that does not fit whole:
        // with size 4 and 2 bytes written, a two-byte character is refused.
        if (n + need >= size)
            break;
        if (need == 1) {
            out[n++] = (char)*p;
        } else {
            // Latin-1 codes equal the Unicode ones, so two bytes are enough: 0xE9 becomes 0xC3
            // 0xA9.
            out[n++] = (char)(0xC0 | *p >> 6);
            out[n++] = (char)(0x80 | (*p & 0x3F));
        }
    }
    out[n] = '\0';
}

int raw_tags_boilerplate(const char *text)
{
    if (!text)
        return 1;
    char buf[512];
    // Goes through the same conversion and trimming as stored texts, so "SONY DSC" followed by
    // blanks is still recognised.
    store_text(buf, sizeof buf, text);
    if (!buf[0])
        return 1;
    for (const char *b : boilerplate)
        if (strcmp(buf, b) == 0)
            return 1;
    return 0;
}

void raw_tags_from_blocks(const RAW_BLOCKS *found, RAW_TAGS *tags)
{
    if (!found || !tags)
        return;
    for (int i = 0; i < found->count; i++) {
        const RAW_TAGS_BLOCK &blk = found->blocks[i];
        switch (blk.kind) {
        case RAW_TAGS_EXIF:
            if (tags->artist[0] && tags->copyright[0] && tags->subsec >= 0)
                break;
            /* fall through */
        case RAW_TAGS_TIFF:
            read_one_ifd0(blk.data, (size_t)blk.size, tags);
            break;
        // The first directory of this block is itself the Exif directory, so no pointer tag is
        // followed.
        case RAW_TAGS_CMT2: {
            ORV_TIFF *dir = orv_tiff_parse(blk.data, (size_t)blk.size);
            if (dir)
                read_exif_dir(dir, tags);
            orv_tiff_free(&dir);
            break;
        }
        case RAW_TAGS_CMT3: {
            ORV_TIFF *dir = orv_tiff_parse(blk.data, (size_t)blk.size);
            double v[11];
            // The style is the eleventh value of the tag, so shorter arrays are refused.
            if (dir && !tags->picture_style && orv_tiff_count(dir, 160) >= 11 &&
                orv_tiff_get_doubles(dir, 160, v, 11) == 11)
                tags->picture_style = (int)v[10];
            orv_tiff_free(&dir);
            break;
        }
        default:
            break;
        }
    }
    // Waits until all blocks are read, because make and model may come from different ones.
    camera_names(tags->make, sizeof tags->make, tags->model);
    // Without a block structure the whole byte range is treated as one TIFF for the size and
    // searched from the start for XMP.
    if (!found->by_structure) {
        read_size(found->bytes, found->length, tags);
        if (!tags->xmp && found->length >= 10)
            find_xmp(found->bytes, found->length, tags);
        return;
    }
    // Set before the loop, so a size given by a TIFF block replaces the container's. For XMP it is
    // the other way round: the first packet found stays.
    if (found->width && found->height) {
        tags->width = found->width;
        tags->height = found->height;
    }
    for (int i = 0; i < found->count; i++) {
        const RAW_TAGS_BLOCK &blk = found->blocks[i];
        if (blk.kind == RAW_TAGS_TIFF)
            read_size(blk.data, (size_t)blk.size, tags);
        if ((blk.kind == RAW_TAGS_TIFF || blk.kind == RAW_TAGS_XMP) && !tags->xmp)
            find_xmp(blk.data, (size_t)blk.size, tags);
    }
}

// Does not initialise the record; the caller passes one that is zeroed with subsec at -1, or
// already partly filled.
void raw_tags_from_bytes(const uint8_t *bytes, size_t length, RAW_TAGS *tags)
{
    if (!bytes || !tags || length == 0)
        return;
    RAW_BLOCKS found;
    if (raw_blocks_of_bytes(bytes, length, &found) == 0)
        raw_tags_from_blocks(&found, tags);
    raw_blocks_free(&found);
}


int raw_read_tags(const char *path, RAW_TAGS *tags)
{
    ORV_ASSERT(tags, -1);
    // Done before path is checked, so the record can go to raw_tags_free even after a failure. An
    // XMP packet still held by the record is not freed here, so call raw_tags_free before using it
    // again.
    memset(tags, 0, sizeof *tags);
    tags->subsec = -1;
    ORV_ASSERT(path, -1);
    RAW_BLOCKS found;
    if (raw_blocks_read(path, &found) != 0) {
        raw_blocks_free(&found);
        return -1;
    }
    // Must run before the blocks are applied: it writes its fields unconditionally, while the
    // block readers respect what is already there.
    const bool opened = read_libraw(path, tags);
    // Read here because found is released before the result is decided.
    const bool empty = found.file_size == 0;
    raw_tags_from_blocks(&found, tags);
    raw_blocks_free(&found);
    return opened || !empty ? 0 : -1;
}

// The index is the EXIF value itself: 3 is a half turn, 6 clockwise and 8 counter-clockwise. Entry
// 0 only keeps the others in place.
int raw_tags_flip(int orientation)
{
    // 2 mirrors; 4 mirrors and turns a half, 5 mirrors and turns counter-
    // clockwise, 7 mirrors and turns clockwise.
    static const int flips[9] = {0,
                                 0,
                                 RAW_FLIP_MIRRORED,
                                 3,
                                 RAW_FLIP_MIRRORED | 3,
                                 RAW_FLIP_MIRRORED | 5,
                                 6,
                                 RAW_FLIP_MIRRORED | 6,
                                 5};
    return orientation >= 1 && orientation <= 8 ? flips[orientation] : 0;
}

int raw_tags_read_flip(const char *path)
{
    if (!path)
        return 0;
    RAW_TAGS tags;
    memset(&tags, 0, sizeof tags);
    tags.subsec = -1;
    RAW_BLOCKS found;
    // Works without LibRaw. An unreadable file leaves the orientation at 0, which means no turn.
    if (raw_blocks_read(path, &found) == 0)
        raw_tags_from_blocks(&found, &tags);
    raw_blocks_free(&found);
    // Reading the blocks may have allocated an XMP packet, although only the orientation is
    // wanted.
    raw_tags_free(&tags);
    return raw_tags_flip(tags.orientation);
}

void raw_tags_free(RAW_TAGS *tags)
{
    if (!tags)
        return;
    free(tags->xmp);
    // Clearing the pointer makes a second call harmless; the other fields stay readable.
    tags->xmp = NULL;
    tags->xmp_len = 0;
}
