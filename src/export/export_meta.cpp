/* EXIF and XMP blocks of an exported file. */
#include "export/export_meta.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include "orv_str.h"
#include "vrel_version.h"

namespace {

/* ---- EXIF ---- */

enum { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7 };

// Not stored in a list by callers: ifd_write slips this tag in from its exif_at argument, and
// ifd_size counts it through `extra`.
const uint16_t TAG_EXIF_IFD = 34665;

// One directory entry before layout. The byte length of `value` decides where it ends up: up to 4
// bytes go into the entry itself, longer values into the data area behind the directory.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value; /* little-endian bytes, count x type size */
};

typedef std::vector<Entry> Entries;

// Takes the low 16 bits and drops the rest. Byte order is fixed here, so the output is
// little-endian on any host and matches the "II" mark in the header.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

/* Kept sorted as entries come, so the directory writer just walks them. */
void add(Entries &list, uint16_t tag, uint16_t type, uint32_t count, const void *bytes, size_t n)
{
    Entry e{tag, type, count, std::vector<uint8_t>((const uint8_t *)bytes, (const uint8_t *)bytes + n)};
    auto at = list.begin();
    // TIFF wants ascending tags, and ifd_write relies on the order to find the place of the Exif
    // pointer. An equal tag would go in front of the earlier one; nothing is replaced.
    while (at != list.end() && at->tag < tag)
        ++at;
    list.insert(at, std::move(e));
}

void add_ascii(Entries &list, uint16_t tag, const char *text)
{
    // The count of an ASCII value includes its terminating zero, so "N" counts 2.
    size_t n = strlen(text) + 1;
    add(list, tag, T_ASCII, (uint32_t)n, text, n);
}

void add_short(Entries &list, uint16_t tag, uint32_t v)
{
    uint8_t b[2];
    put16(b, v);
    add(list, tag, T_SHORT, 1, b, 2);
}

void add_long(Entries &list, uint16_t tag, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    add(list, tag, T_LONG, 1, b, 4);
}

// `pairs` holds numerator and denominator in turn, `count` of them. The local buffer takes three
// rationals at 8 bytes each, so `count` must not exceed 3, which is what a GPS angle needs.
void add_rationals(Entries &list, uint16_t tag, const uint32_t *pairs, int count)
{
    uint8_t b[24];
    for (int i = 0; i < count * 2; i++)
        put32(b + 4 * i, pairs[i]);
    add(list, tag, T_RATIONAL, (uint32_t)count, b, (size_t)count * 8);
}

/* value x scale over scale; false (entry left out) above what 32 bits hold. */
bool scaled(double value, double scale, uint32_t *num)
{
    // Callers pass only values above 0. An exposure of 0.004 s at scale 100000 gives 400, written
    // as 400/100000; a value that scales to less than 1 becomes 1, so that a known quantity does
    // not read as zero.
    double p = value * scale;
    // The limit sits a little under 2^32, so adding 0.5 below cannot push the conversion out of
    // range.
    if (p > 4294967000.0)
        return false;
    *num = p < 1.0 ? 1u : (uint32_t)(p + 0.5);
    return true;
}

void add_scaled(Entries &list, uint16_t tag, double value, uint32_t scale)
{
    uint32_t r[2] = {0, scale};
    if (scaled(value, scale, &r[0]))
        add_rationals(list, tag, r, 1);
}

uint32_t u32_of(double v)
{
    // The negated test sends NaN to 0 along with zero and negatives. Both ends are clamped before
    // the cast because converting an out-of-range double to an integer is undefined.
    return !(v > 0.0) ? 0u : v >= 4294967295.0 ? 4294967295u : (uint32_t)v;
}

size_t padded(size_t n)
{
    // TIFF values start at even offsets: 5 bytes take 6, and 6 stay 6.
    return n + (n & 1);
}

// Must use the same 4-byte limit and padding as entry_write; otherwise the sizes computed ahead no
// longer match what is written, and later directories land at wrong offsets.
size_t data_size(const Entries &list)
{
    size_t n = 0;
    for (const Entry &e : list)
        if (e.value.size() > 4)
            n += padded(e.value.size());
    return n;
}

// Entry count (2), 12 bytes an entry, next-directory offset (4), then the data. `extra` counts
// entries outside the list whose value fits inline: three entries with one 20-byte text and one
// extra take 2 + 48 + 4 + 20 = 74 bytes.
size_t ifd_size(const Entries &list, int extra)
{
    return 2 + 12 * (list.size() + (size_t)extra) + 4 + data_size(list);
}

// Writes one 12-byte entry and returns the place of the next. `*data_at` is the next free data
// offset, counted from the start of the TIFF structure, and moves on only when a value is stored
// there.
uint8_t *entry_write(uint8_t *p, const Entry &e, uint8_t *tiff, size_t *data_at)
{
    put16(p, e.tag);
    put16(p + 2, e.type);
    put32(p + 4, e.count);
    if (e.value.size() <= 4) {
        // A value shorter than 4 bytes sits at the front of the field; the rest stays zero from
        // the caller's memset.
        memcpy(p + 8, e.value.data(), e.value.size());
    } else {
        put32(p + 8, (uint32_t)*data_at);
        memcpy(tiff + *data_at, e.value.data(), e.value.size());
        *data_at += padded(e.value.size());
    }
    return p + 12;
}

/* One directory at `offset` of the TIFF structure, its data area after the
   next-directory offset; with `exif_at` the Exif IFD pointer goes in at its
   tag position. The buffer is zeroed beforehand, so padding needs nothing. */
void ifd_write(uint8_t *tiff, size_t offset, const Entries &list, const uint32_t *exif_at)
{
    size_t n = list.size() + (exif_at ? 1 : 0);
    uint8_t *p = tiff + offset;
    put16(p, (uint32_t)n);
    p += 2;
    // The data area starts behind all entries, the inserted pointer included, so `n` has to be
    // final here.
    size_t data_at = offset + 2 + 12 * n + 4;
    bool pointer_done = !exif_at;
    for (const Entry &e : list) {
        // With a GPS entry (34853) in the list, the Exif pointer (34665) goes in just before it.
        if (!pointer_done && e.tag > TAG_EXIF_IFD) {
            uint8_t v[4];
            put32(v, *exif_at);
            p = entry_write(p, Entry{TAG_EXIF_IFD, T_LONG, 1, std::vector<uint8_t>(v, v + 4)}, tiff, &data_at);
            pointer_done = true;
        }
        p = entry_write(p, e, tiff, &data_at);
    }
    // No entry had a higher tag, as in a picture without GPS, so the pointer comes last.
    if (!pointer_done) {
        uint8_t v[4];
        put32(v, *exif_at);
        p = entry_write(p, Entry{TAG_EXIF_IFD, T_LONG, 1, std::vector<uint8_t>(v, v + 4)}, tiff, &data_at);
    }
    // Zero ends the chain: no directory follows this one. The Exif and GPS directories are reached
    // through their pointer tags instead.
    put32(p, 0);
}

/* Degrees/1, minutes/1, seconds x 1000/1000 of an absolute angle. */
void dms(double angle, uint32_t out[6])
{
    // The sign is dropped here and travels in the N/S or E/W entry. 48.8583 becomes 48/1, 51/1 and
    // 29880/1000.
    double a = fabs(angle);
    double deg = floor(a);
    double min = floor((a - deg) * 60.0);
    double sec = ((a - deg) * 60.0 - min) * 60.0 * 1000.0 + 0.5;
    uint32_t r[6] = {u32_of(deg), 1, u32_of(min), 1, u32_of(sec), 1000};
    memcpy(out, r, sizeof r);
}

/* ---- XMP ---- */

/* Length of the valid UTF-8 sequence at s (n bytes left), or 0. Overlong
   forms, surrogates and the two non-characters XML refuses count as invalid. */
size_t utf8_length(const unsigned char *s, size_t n)
{
    // Reads s[0] unconditionally, so at least one byte must be left.
    unsigned c = s[0];
    size_t len;
    uint32_t cp, min;
    if (c < 0x80)
        return 1;
    // Leads C0 and C1 could only begin overlong forms, and those from F5 up lie beyond U+10FFFF,
    // so both groups fall through to 0.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    // Checked before the loop reads on, so a sequence cut off at the end of the text is never read
    // past.
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, which is
        // above the minimum of 0x800 and gives length 3.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return len;
}

/* Escapes `text` into `out` (capacity `cap`), stopping at a character
   boundary while 8 bytes are still left. Bytes that start no valid UTF-8
   character become U+FFFD, so the packet stays well-formed whatever the
   source (a Latin-1 artist, a text cut mid-character upstream). */
void xml_escape(const char *text, char *out, size_t cap)
{
    // Unsigned, so that bytes from 0x80 up compare as such and are not taken for negative control
    // characters.
    const unsigned char *s = (const unsigned char *)text;
    size_t n = strlen(text), used = 0;
    for (size_t i = 0; i < n;) {
        const char *piece;
        size_t len, step;
        unsigned c = s[i];
        // Declared outside the switch because `piece` may still point into it at the copy below.
        // Four bytes hold the longest UTF-8 sequence.
        char one[4];
        switch (c) {
        case '"': piece = "&quot;", len = 6, step = 1; break;
        case '&': piece = "&amp;", len = 5, step = 1; break;
        case '\'': piece = "&apos;", len = 6, step = 1; break;
        case '<': piece = "&lt;", len = 4, step = 1; break;
        case '>': piece = "&gt;", len = 4, step = 1; break;
        default:
            // Control characters other than the newline are dropped without a substitute, tab and
            // carriage return included.
            if (c < 32 && c != '\n') {
                i++;
                continue;
            }
            step = utf8_length(s + i, n - i);
            if (step == 0) {
                // Advances a single byte, so a valid character right after a bad one is still
                // recognised.
                piece = "\xEF\xBF\xBD", len = 3, step = 1;
            } else {
                memcpy(one, s + i, step);
                piece = one, len = step;
            }
        }
        // Stops at the first piece that does not fit instead of trying shorter ones, so the result
        // is a prefix of the text and no entity is cut in half. The reserve also leaves room for
        // the terminator.
        if (used + len + 8 > cap)
            break;
        memcpy(out + used, piece, len);
        used += len;
        i += step;
    }
    out[used] = '\0';
}

/* A bounded writer: once a piece does not fit, everything after fails. */
struct Packet {
    char *buf;
    size_t cap;
    size_t len;
    // Once false it stays false, so callers can write piece after piece and check only at the end.
    bool ok;

    void add(const char *text)
    {
        // The terminator is not copied; `len` counts packet bytes only and never exceeds `cap`.
        size_t n = strlen(text);
        if (!ok || len + n > cap) {
            ok = false;
            return;
        }
        memcpy(buf + len, text, n);
        len += n;
    }

    void addf(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char piece[16384];
        va_list ap;
        va_start(ap, format);
        int w = vsnprintf(piece, sizeof piece, format, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so a value of at least the buffer size means the
        // piece was cut. Half an element would break the XML, hence the failure.
        if (w < 0 || (size_t)w >= sizeof piece) {
            ok = false;
            return;
        }
        add(piece);
    }
};

// Sizes of the escape buffers. A text too long for one is shortened by xml_escape, whereas a piece
// too long for the packet fails the whole packet. Both stay well below the 16384 bytes of addf,
// leaving room for the markup around them.
const size_t TEXT_ESCAPE = 6144;
const size_t KEYWORD_ESCAPE = 384;

// An empty text leaves out the whole element, not just its content. `format` needs exactly one %s,
// which receives the escaped text.
void xmp_text(Packet &p, const char *format, const char *text)
{
    if (!text[0])
        return;
    char esc[TEXT_ESCAPE];
    xml_escape(text, esc, sizeof esc);
    p.addf(format, esc);
}

// Whole degrees, then decimal minutes and the hemisphere letter: -33.8568 with 'N' and 'S' gives
// "33,51.4080S". Zero takes the positive letter.
void xmp_gps(Packet &p, double angle, char positive, char negative)
{
    double a = fabs(angle);
    double deg = floor(a);
    p.addf("%d,%.4f%c", (int)u32_of(deg), (a - deg) * 60.0, angle < 0 ? negative : positive);
}

void xmp_keywords(Packet &p, const METADATA *m)
{
    /* 8 KiB: on the heap, the export worker's stack is not ours to size. */
    char (*list)[METADATA_KEYWORD_SIZE] = new (std::nothrow) char[128][METADATA_KEYWORD_SIZE];
    if (!list) {
        // Running out of memory fails the packet rather than sending it out without its keywords.
        p.ok = false;
        return;
    }
    int n = metadata_flat_keywords(m, list, 128);
    char esc[KEYWORD_ESCAPE];
    if (n > 0) {
        p.add("<dc:subject><rdf:Bag>");
        for (int i = 0; i < n; i++) {
            xml_escape(list[i], esc, sizeof esc);
            p.addf("<rdf:li>%s</rdf:li>", esc);
        }
        p.add("</rdf:Bag></dc:subject>");
        if (metadata_has_hierarchy(m)) {
            p.add("<lr:hierarchicalSubject><rdf:Bag>");
            // Bounded by the table size as well, so a count that is too large cannot run past the
            // keywords.
            for (int i = 0; i < m->keyword_count && i < METADATA_MAX_KEYWORDS; i++) {
                char kw[METADATA_KEYWORD_SIZE];
                // The precision keeps the read within one keyword slot even if that slot has no
                // terminator.
                snprintf(kw, sizeof kw, "%.*s", (int)sizeof kw - 1, m->keywords[i]);
                xml_escape(kw, esc, sizeof esc);
                p.addf("<rdf:li>%s</rdf:li>", esc);
            }
            p.add("</rdf:Bag></lr:hierarchicalSubject>");
        }
    }
    delete[] list;
}

} // namespace

extern "C" void export_meta_defaults(EXPORT_META *meta)
{
    if (!meta)
        return;
    // Zero means "none" for the camera values and the position; the metadata then gets its own
    // defaults on top.
    memset(meta, 0, sizeof *meta);
    metadata_defaults(&meta->metadata);
}

extern "C" const char *export_meta_software(void)
{
    // Joined at compile time into one static string, which the caller must not free.
    return VREL_PRODUCT_NAME " " VREL_VERSION_TEXT;
}

extern "C" int export_meta_exif_time(int64_t t, char out[20])
{
    if (!out || t == 0)
        return -1;
    time_t tt = (time_t)t;
    struct tm tm;
    // The form is exactly 19 characters for a four-digit year; a longer year does not fit the 20
    // bytes and is refused. `out` is meaningful only on success.
    if (!localtime_r(&tt, &tm) || strftime(out, 20, "%Y:%m:%d %H:%M:%S", &tm) != 19)
        return -1;
    return 0;
}

extern "C" int export_meta_exif(const EXPORT_META *meta, void *buffer, size_t capacity, size_t *size)
{
    return export_meta_exif_gamut(meta, 0, buffer, capacity, size);
}

// Works in two passes: the three lists are filled and measured first, then the directories are
// written at the offsets those sizes give. Nothing touches `buffer` until the total is known to
// fit.
extern "C" int export_meta_exif_gamut(const EXPORT_META *meta, int gamut, void *buffer, size_t capacity,
                                      size_t *size)
{
    if (!meta || !buffer || !size)
        return -1;
    const METADATA *m = &meta->metadata;
    char when[20];
    bool has_time = export_meta_exif_time(meta->capture_time, when) == 0;
    char text[METADATA_CAPTION_SIZE];

    Entries ifd0, exif, gps;
    // The caption and the title share one tag; the title is used only when there is no caption.
    orv_str_utf8_copy(text, sizeof text, m->caption[0] ? m->caption : m->title);
    if (text[0])
        add_ascii(ifd0, 270, text);
    // strnlen keeps the read inside the field even when it is full to its last byte, and the
    // temporary string supplies the terminator add_ascii needs.
    if (meta->make[0])
        add_ascii(ifd0, 271, std::string(meta->make, strnlen(meta->make, sizeof meta->make)).c_str());
    if (meta->model[0])
        add_ascii(ifd0, 272, std::string(meta->model, strnlen(meta->model, sizeof meta->model)).c_str());
    // Orientation 1: the pixels are stored upright and a reader must not turn them.
    add_short(ifd0, 274, 1);
    add_ascii(ifd0, 305, export_meta_software());
    if (has_time)
        add_ascii(ifd0, 306, when);
    if (m->artist[0])
        add_ascii(ifd0, 315, std::string(m->artist, strnlen(m->artist, sizeof m->artist)).c_str());
    if (m->copyright[0])
        add_ascii(ifd0, 33432, std::string(m->copyright, strnlen(m->copyright, sizeof m->copyright)).c_str());

    if (meta->exposure > 0)
        add_scaled(exif, 33434, meta->exposure, 100000);
    if (meta->aperture > 0)
        add_scaled(exif, 33437, meta->aperture, 100);
    // The value is a 16-bit SHORT, so speeds of 65535 and above are left out rather than wrapped.
    if (meta->iso > 0 && meta->iso < 65535)
        add_short(exif, 34855, (uint32_t)meta->iso);
    // Four characters without a terminator, as the UNDEFINED type has it.
    add(exif, 36864, T_UNDEFINED, 4, "0230", 4);
    if (has_time)
        add_ascii(exif, 36867, when);
    if (meta->focal > 0)
        add_scaled(exif, 37386, meta->focal, 100);
    add_short(exif, 40961, gamut == 0 ? 1 : 0xFFFF);
    if (meta->lens[0])
        add_ascii(exif, 42036, std::string(meta->lens, strnlen(meta->lens, sizeof meta->lens)).c_str());

    if (meta->has_gps) {
        const uint8_t version[4] = {2, 3, 0, 0};
        add(gps, 0, T_BYTE, 4, version, 4);
        add(gps, 1, T_ASCII, 2, meta->latitude < 0 ? "S" : "N", 2);
        uint32_t r[6];
        dms(meta->latitude, r);
        add_rationals(gps, 2, r, 3);
        add(gps, 3, T_ASCII, 2, meta->longitude < 0 ? "W" : "E", 2);
        dms(meta->longitude, r);
        add_rationals(gps, 4, r, 3);
        const uint8_t below = meta->altitude < 0 ? 1 : 0;
        add(gps, 5, T_BYTE, 1, &below, 1);
        // The altitude is unsigned, with the side of sea level in the entry before: -12.34 m gives
        // 1 there and 1234/100 here.
        uint32_t alt[2] = {u32_of(fabs(meta->altitude) * 100.0 + 0.5), 100};
        add_rationals(gps, 6, alt, 1);
    }

    /* The GPS pointer's value depends on the sizes, so it goes in last with
       a placeholder of the same size. */
    if (meta->has_gps)
        add_long(ifd0, 34853, 0);
    // The extra entry is the Exif pointer, which is not in the list.
    size_t ifd0_size = ifd_size(ifd0, 1);
    size_t exif_size = ifd_size(exif, 0);
    size_t gps_size = meta->has_gps ? ifd_size(gps, 0) : 0;
    // Offsets count from the TIFF header, not from the "Exif" prefix. Behind the 8-byte header
    // come IFD0, the Exif directory and the GPS directory, in that order.
    uint32_t exif_at = (uint32_t)(8 + ifd0_size);
    if (meta->has_gps) {
        for (Entry &e : ifd0)
            if (e.tag == 34853)
                put32(e.value.data(), (uint32_t)(8 + ifd0_size + exif_size));
    }
    size_t total = 6 + 8 + ifd0_size + exif_size + gps_size;
    if (total > capacity)
        return -1;
    uint8_t *out = (uint8_t *)buffer;
    // entry_write and ifd_write skip padding bytes and the unused part of short inline values,
    // counting on this.
    memset(out, 0, total);
    memcpy(out, "Exif\0\0", 6);
    uint8_t *tiff = out + 6;
    // Byte order mark, the TIFF number 42, and the offset of the first directory right behind this
    // header.
    memcpy(tiff, "II", 2);
    put16(tiff + 2, 42);
    put32(tiff + 4, 8);
    ifd_write(tiff, 8, ifd0, &exif_at);
    ifd_write(tiff, exif_at, exif, nullptr);
    if (meta->has_gps)
        ifd_write(tiff, exif_at + exif_size, gps, nullptr);
    *size = total;
    return 0;
}

extern "C" int export_meta_xmp(const EXPORT_META *meta, char *buffer, size_t capacity, size_t *size)
{
    if (!meta || !buffer || !size || capacity == 0)
        return -1;
    const METADATA *m = &meta->metadata;
    Packet p{buffer, capacity, 0, true};
    // Every prefix used by the elements below has to be declared here, or the packet is not
    // well-formed.
    p.add("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\""
          " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
          " xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\""
          " xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
          " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
          " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
          " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">");
    xmp_text(p, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%s</rdf:li></rdf:Alt></dc:title>", m->title);
    xmp_text(p, "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">%s</rdf:li></rdf:Alt></dc:description>",
             m->caption);
    xmp_text(p, "<dc:creator><rdf:Seq><rdf:li>%s</rdf:li></rdf:Seq></dc:creator>", m->artist);
    xmp_text(p,
             "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">%s</rdf:li></rdf:Alt></dc:rights>"
             "<xmpRights:Marked>True</xmpRights:Marked>",
             m->copyright);
    xmp_text(p, "<Iptc4xmpCore:Location>%s</Iptc4xmpCore:Location>", m->location);
    xmp_text(p, "<photoshop:City>%s</photoshop:City>", m->city);
    xmp_text(p, "<photoshop:State>%s</photoshop:State>", m->state);
    xmp_text(p, "<photoshop:Country>%s</photoshop:Country>", m->country);
    if (meta->has_gps) {
        p.add("<exif:GPSLatitude>");
        xmp_gps(p, meta->latitude, 'N', 'S');
        p.add("</exif:GPSLatitude><exif:GPSLongitude>");
        xmp_gps(p, meta->longitude, 'E', 'W');
        p.add("</exif:GPSLongitude>");
    }
    if (m->keyword_count > 0)
        xmp_keywords(p, m);
    p.add("</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    // One check covers every piece above. On failure the buffer may hold the start of a packet,
    // and `*size` is left alone.
    if (!p.ok)
        return -1;
    *size = p.len;
    return 0;
}
