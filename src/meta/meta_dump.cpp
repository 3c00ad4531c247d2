/*
 * Builds the rows of the metadata window from a photograph file. meta_dump_read allocates one
 * array of fixed size and fills it in display order: facts about the file, then the TIFF
 * directories, then the properties of the XMP packet. Directory entries pass through
 * list_directory, which names the tag from a table and has put_value turn its data into text. The
 * three directory groups are first gathered in growing lists of their own, because blocks need not
 * arrive in display order, and are then appended to the caller's array. Rows enter a list through
 * add_row, which enforces the limit and records dropped rows.
 */
#include "meta/meta_dump.h"

#include <cmath>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/vrel_platform.h"
#include "meta/xmp_sidecar.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_tiff.h"
#include "raw/raw_open.h"
#include "raw/raw_tags.h"

namespace {

// These two IFD0 tags hold the offset of another directory. list_pointed follows them, and the
// IFD0 listing leaves them out.
constexpr uint16_t exif_pointer = 34665;
constexpr uint16_t gps_pointer = 34853;

// Chooses the wording put_value tries for a tag. A value that does not suit its format falls back
// to the general number list, so a wrong or unusual value is still shown.
enum Format {
    GENERAL,
    EXPOSURE_TIME,
    F_NUMBER,
    FOCAL_LENGTH,
    VERSION_TEXT,
    CODED_TEXT,
    COORDINATE,
    FLASH,
    ORIENTATION,
    RESOLUTION_UNIT,
    EXPOSURE_PROGRAM,
    METERING,
    COLOUR_SPACE,
    EXPOSURE_MODE,
    WHITE_BALANCE,
    SCENE_CAPTURE,
};

// One known tag: its number, its display name and the wording of its value. A tag without a row is
// still listed, under its hexadecimal number and in the general form.
struct TagRow {
    uint16_t tag;
    const char *name;
    Format format;
};

// The directories have separate tables because a tag number has meaning only within its own
// directory. Lookup scans from the start, so the order is free, but if a number were entered twice
// the first row would win.
const TagRow ifd0_table[] = {
    {254, "SubfileType", GENERAL},
    {256, "ImageWidth", GENERAL},
    {257, "ImageHeight", GENERAL},
    {258, "BitsPerSample", GENERAL},
    {259, "Compression", GENERAL},
    {262, "PhotometricInterpretation", GENERAL},
    {270, "ImageDescription", GENERAL},
    {271, "Make", GENERAL},
    {272, "Model", GENERAL},
    {273, "StripOffsets", GENERAL},
    {274, "Orientation", ORIENTATION},
    {277, "SamplesPerPixel", GENERAL},
    {278, "RowsPerStrip", GENERAL},
    {279, "StripByteCounts", GENERAL},
    {282, "XResolution", GENERAL},
    {283, "YResolution", GENERAL},
    {284, "PlanarConfiguration", GENERAL},
    {296, "ResolutionUnit", RESOLUTION_UNIT},
    {301, "TransferFunction", GENERAL},
    {305, "Software", GENERAL},
    {306, "ModifyDate", GENERAL},
    {315, "Artist", GENERAL},
    {316, "HostComputer", GENERAL},
    {317, "Predictor", GENERAL},
    {318, "WhitePoint", GENERAL},
    {319, "PrimaryChromaticities", GENERAL},
    {330, "SubIFDs", GENERAL},
    {338, "ExtraSamples", GENERAL},
    {339, "SampleFormat", GENERAL},
    {529, "YCbCrCoefficients", GENERAL},
    {530, "YCbCrSubSampling", GENERAL},
    {531, "YCbCrPositioning", GENERAL},
    {532, "ReferenceBlackWhite", GENERAL},
    {700, "XMP", GENERAL},
    {18246, "Rating", GENERAL},
    {18249, "RatingPercent", GENERAL},
    {33432, "Copyright", GENERAL},
    {33723, "IPTC", GENERAL},
    {34377, "PhotoshopSettings", GENERAL},
    {34675, "ICCProfile", GENERAL},
    {50341, "PrintIM", GENERAL},
    {50706, "DNGVersion", GENERAL},
    {50707, "DNGBackwardVersion", GENERAL},
    {50708, "UniqueCameraModel", GENERAL},
};

const TagRow exif_table[] = {
    {33434, "ExposureTime", EXPOSURE_TIME},
    {33437, "FNumber", F_NUMBER},
    {34850, "ExposureProgram", EXPOSURE_PROGRAM},
    {34852, "SpectralSensitivity", GENERAL},
    {34855, "ISO", GENERAL},
    {34864, "SensitivityType", GENERAL},
    {34865, "StandardOutputSensitivity", GENERAL},
    {34866, "RecommendedExposureIndex", GENERAL},
    {36864, "ExifVersion", VERSION_TEXT},
    {36867, "DateTimeOriginal", GENERAL},
    {36868, "DateTimeDigitized", GENERAL},
    {36880, "OffsetTime", GENERAL},
    {36881, "OffsetTimeOriginal", GENERAL},
    {36882, "OffsetTimeDigitized", GENERAL},
    {37121, "ComponentsConfiguration", GENERAL},
    {37122, "CompressedBitsPerPixel", GENERAL},
    {37377, "ShutterSpeedValue", GENERAL},
    {37378, "ApertureValue", GENERAL},
    {37379, "BrightnessValue", GENERAL},
    {37380, "ExposureCompensation", GENERAL},
    {37381, "MaxApertureValue", GENERAL},
    {37382, "SubjectDistance", GENERAL},
    {37383, "MeteringMode", METERING},
    {37384, "LightSource", GENERAL},
    {37385, "Flash", FLASH},
    {37386, "FocalLength", FOCAL_LENGTH},
    {37396, "SubjectArea", GENERAL},
    {37500, "MakerNote", GENERAL},
    {37510, "UserComment", CODED_TEXT},
    {37520, "SubSecTime", GENERAL},
    {37521, "SubSecTimeOriginal", GENERAL},
    {37522, "SubSecTimeDigitized", GENERAL},
    {40960, "FlashpixVersion", VERSION_TEXT},
    {40961, "ColorSpace", COLOUR_SPACE},
    {40962, "PixelXDimension", GENERAL},
    {40963, "PixelYDimension", GENERAL},
    {40964, "RelatedSoundFile", GENERAL},
    {40965, "InteroperabilityIFD", GENERAL},
    {41486, "FocalPlaneXResolution", GENERAL},
    {41487, "FocalPlaneYResolution", GENERAL},
    {41488, "FocalPlaneResolutionUnit", RESOLUTION_UNIT},
    {41493, "ExposureIndex", GENERAL},
    {41495, "SensingMethod", GENERAL},
    {41728, "FileSource", GENERAL},
    {41729, "SceneType", GENERAL},
    {41730, "CFAPattern", GENERAL},
    {41985, "CustomRendered", GENERAL},
    {41986, "ExposureMode", EXPOSURE_MODE},
    {41987, "WhiteBalance", WHITE_BALANCE},
    {41988, "DigitalZoomRatio", GENERAL},
    {41989, "FocalLengthIn35mmFormat", FOCAL_LENGTH},
    {41990, "SceneCaptureType", SCENE_CAPTURE},
    {41991, "GainControl", GENERAL},
    {41992, "Contrast", GENERAL},
    {41993, "Saturation", GENERAL},
    {41994, "Sharpness", GENERAL},
    {41996, "SubjectDistanceRange", GENERAL},
    {42016, "ImageUniqueID", GENERAL},
    {42032, "CameraOwnerName", GENERAL},
    {42033, "BodySerialNumber", GENERAL},
    {42034, "LensSpecification", GENERAL},
    {42035, "LensMake", GENERAL},
    {42036, "LensModel", GENERAL},
    {42037, "LensSerialNumber", GENERAL},
    {42080, "CompositeImage", GENERAL},
    {42240, "Gamma", GENERAL},
};

const TagRow gps_table[] = {
    {0, "GPSVersionID", GENERAL},
    {1, "GPSLatitudeRef", GENERAL},
    {2, "GPSLatitude", COORDINATE},
    {3, "GPSLongitudeRef", GENERAL},
    {4, "GPSLongitude", COORDINATE},
    {5, "GPSAltitudeRef", GENERAL},
    {6, "GPSAltitude", GENERAL},
    {7, "GPSTimeStamp", GENERAL},
    {8, "GPSSatellites", GENERAL},
    {9, "GPSStatus", GENERAL},
    {10, "GPSMeasureMode", GENERAL},
    {11, "GPSDOP", GENERAL},
    {12, "GPSSpeedRef", GENERAL},
    {13, "GPSSpeed", GENERAL},
    {14, "GPSTrackRef", GENERAL},
    {15, "GPSTrack", GENERAL},
    {16, "GPSImgDirectionRef", GENERAL},
    {17, "GPSImgDirection", GENERAL},
    {18, "GPSMapDatum", GENERAL},
    {19, "GPSDestLatitudeRef", GENERAL},
    {20, "GPSDestLatitude", COORDINATE},
    {21, "GPSDestLongitudeRef", GENERAL},
    {22, "GPSDestLongitude", COORDINATE},
    {23, "GPSDestBearingRef", GENERAL},
    {24, "GPSDestBearing", GENERAL},
    {25, "GPSDestDistanceRef", GENERAL},
    {26, "GPSDestDistance", GENERAL},
    {27, "GPSProcessingMethod", CODED_TEXT},
    {28, "GPSAreaInformation", CODED_TEXT},
    {29, "GPSDateStamp", GENERAL},
    {30, "GPSDifferential", GENERAL},
    {31, "GPSHPositioningError", GENERAL},
};

// The counts make the build fail when a row is added or lost by accident, so change the number
// together with the table.
static_assert(sizeof ifd0_table / sizeof ifd0_table[0] == 44, "IFD0 names 44 tags");
static_assert(sizeof exif_table / sizeof exif_table[0] == 66, "EXIF names 66 tags");
static_assert(sizeof gps_table / sizeof gps_table[0] == 32, "GPS names 32 tags");

// Carries the length along with the pointer, since an array passed as a pointer loses its size.
struct Table {
    const TagRow *rows;
    size_t count;
};

constexpr Table ifd0_rows = {ifd0_table, sizeof ifd0_table / sizeof ifd0_table[0]};
constexpr Table exif_rows = {exif_table, sizeof exif_table / sizeof exif_table[0]};
constexpr Table gps_rows = {gps_table, sizeof gps_table / sizeof gps_table[0]};

/* Names by number; a null entry has none. */
struct Names {
    const char *const *names;
    size_t count;
};

// The position in the list is the stored value, so entries must not be reordered. Orientation and
// resolution unit start at 1, hence the null at index 0.
const char *const orientation_names[] = {
    nullptr,
    "upright",
    "mirrored left to right",
    "half turn",
    "mirrored top to bottom",
    "mirrored, quarter turn clockwise to right it",
    "quarter turn clockwise to right it",
    "mirrored, quarter turn counter clockwise to right it",
    "quarter turn counter clockwise to right it",
};
const char *const unit_names[] = {nullptr, "none", "inches", "centimetres"};
const char *const program_names[] = {"not defined", "manual",   "program",  "aperture priority", "shutter priority",
                                      "creative",    "action",   "portrait", "landscape"};
const char *const metering_names[] = {"unknown", "average", "centre weighted", "spot",
                                      "multi spot", "pattern", "partial"};
const char *const exposure_mode_names[] = {"auto", "manual", "auto bracket"};
const char *const white_balance_names[] = {"auto", "manual"};
const char *const scene_names[] = {"standard", "landscape", "portrait", "night"};

// Works on true arrays only; given a pointer, sizeof would yield a wrong count.
#define NAMES(a) Names{a, sizeof a / sizeof a[0]}

// Leaves *out untouched when it returns false, so the result must be tested before the names are
// used.
bool names_of(Format f, Names *out)
{
    switch (f) {
    case ORIENTATION: *out = NAMES(orientation_names); return true;
    case RESOLUTION_UNIT: *out = NAMES(unit_names); return true;
    case EXPOSURE_PROGRAM: *out = NAMES(program_names); return true;
    case METERING: *out = NAMES(metering_names); return true;
    case EXPOSURE_MODE: *out = NAMES(exposure_mode_names); return true;
    case WHITE_BALANCE: *out = NAMES(white_balance_names); return true;
    case SCENE_CAPTURE: *out = NAMES(scene_names); return true;
    default: return false;
    }
}

void trim_right(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = 0;
}

// True for numbers that can be printed without decimals. The bound keeps them to 15 digits, where
// a double still holds integers exactly. NaN and infinity fail the first comparison and are
// printed with %.6g instead.
bool whole(double v) { return std::fabs(v) < 1e15 && v == std::floor(v); }

/* The general form: up to 8 values, with the count when there are more. */
void general_value(const ORV_TIFF *one, const ORV_TIFF_ENTRY *e, char *out, size_t size)
{
    out[0] = 0;
    // Type 1 is BYTE. A long run of bytes, such as an embedded packet, is summed up by its size,
    // while a short one like DNGVersion is listed as numbers, for instance "1 4 0 0".
    if (e->type == 1 && e->count > 8) {
        snprintf(out, size, "(%u bytes, not decoded)", e->count);
        return;
    }
    double v[8];
    size_t n = orv_tiff_get_doubles(one, e->tag, v, 8);
    size_t used = 0;
    bool cut = false;
    for (size_t i = 0; i < n && !cut; i++) {
        // snprintf returns the length it wanted to write. A result that reaches the room left
        // means the text was cut, so the loop stops before used can pass the end of the buffer.
        int w = whole(v[i]) ? snprintf(out + used, size - used, "%s%.0f", i ? " " : "", v[i])
                            : snprintf(out + used, size - used, "%s%.6g", i ? " " : "", v[i]);
        if (w < 0 || (size_t)w >= size - used)
            cut = true;
        else
            used += (size_t)w;
    }
    // The values 10 to 100 in steps of 10 give the first eight numbers followed by " ... (10
    // values)".
    if (e->count > 8 && !cut)
        snprintf(out + used, size - used, " ... (%u values)", e->count);
}

/* Bytes of an UNDEFINED entry as printable text, or false. */
bool undefined_text(const ORV_TIFF *one, const ORV_TIFF_ENTRY *e, size_t skip, char *out, size_t size)
{
    // Also keeps the subtraction below from wrapping round when the entry is shorter than its
    // prefix.
    if (e->count <= skip)
        return false;
    const uint8_t *p = one->data + e->offset + skip;
    size_t n = e->count - skip, i = 0;
    // Stops at the first zero byte, at the end of the entry or when the buffer is full, since
    // UNDEFINED data need not be terminated. On a false return the buffer may hold part of the
    // text, so the caller has to overwrite it.
    for (; i < n && i < 255 && i + 1 < size && p[i]; i++) {
        if (p[i] < ' ' || p[i] > '~')
            return false;
        out[i] = (char)p[i];
    }
    out[i] = 0;
    trim_right(out);
    // Blank text counts as no text, so put_value reports the byte count instead of an empty cell.
    return out[0] != 0;
}

/* The value text of one entry by its row's format. */
void put_value(const ORV_TIFF *one, const ORV_TIFF_ENTRY *e, Format f, char *out, size_t size)
{
    out[0] = 0;
    // Type 2 is ASCII. Text is shown as text whatever format the row asks for, so a numeric format
    // never sees it.
    if (e->type == 2) {
        char raw[256] = "";
        orv_tiff_get_ascii(one, e->tag, raw, sizeof raw);
        raw_tags_text(out, size, raw);
        trim_right(out);
        return;
    }
    // Type 7 is UNDEFINED, raw bytes whose meaning depends on the tag. Versions are bare
    // characters from the first byte, while coded text starts with an 8-byte character code that
    // is skipped. Text that is not printable ASCII ends up as a byte count.
    if (e->type == 7) {
        if ((f == VERSION_TEXT && undefined_text(one, e, 0, out, size)) ||
            (f == CODED_TEXT && undefined_text(one, e, 8, out, size)))
            return;
        if (e->count == 1)
            snprintf(out, size, "%u", one->data[e->offset]);
        else
            snprintf(out, size, "(%u bytes, not decoded)", e->count);
        return;
    }
    // Three values are enough for the formats below: a coordinate needs degrees, minutes and
    // seconds, the others look at the first value only. general_value reads the entry again for
    // itself.
    double v[3];
    size_t n = orv_tiff_get_doubles(one, e->tag, v, 3);
    Names names;
    // Stays false when no case below accepts the value, which sends the entry to general_value.
    bool done = false;
    if (n >= 1) {
        switch (f) {
        case EXPOSURE_TIME:
            // Times under a second are shown as a fraction: 0.004 gives 1.0 / 0.004 = 250 and so
            // "1/250 s". Zero and negative times match neither branch, which also avoids the
            // division by zero.
            if (v[0] > 0 && v[0] < 1)
                done = snprintf(out, size, "1/%.0f s", 1.0 / v[0]) > 0;
            else if (v[0] >= 1)
                done = snprintf(out, size, "%.6g s", v[0]) > 0;
            break;
        case F_NUMBER:
            if (v[0] > 0)
                done = snprintf(out, size, "f/%.6g", v[0]) > 0;
            break;
        case FOCAL_LENGTH:
            done = snprintf(out, size, "%.6g mm", v[0]) > 0;
            break;
        case COORDINATE:
            // 48, 51 and 29.5 become 48 deg 51' 29.5". With fewer than three values the numbers
            // are listed plainly.
            if (n == 3)
                done = snprintf(out, size, "%.6g deg %.6g' %.6g\"", v[0], v[1], v[2]) > 0;
            break;
        case FLASH:
            // The range is checked before the cast, because converting a double that does not fit
            // an int is undefined. Bit 0 tells whether the flash fired, so 25 reads "fired (25)"
            // and 16 reads "did not fire (16)". The number stays visible because the other bits
            // are not spelled out.
            if (v[0] >= 0 && v[0] <= 65535 && whole(v[0]))
                done = snprintf(out, size, "%s (%d)", ((int)v[0] & 1) ? "fired" : "did not fire", (int)v[0]) > 0;
            break;
        case COLOUR_SPACE:
            if (v[0] == 1)
                done = snprintf(out, size, "sRGB (1)") > 0;
            else if (v[0] == 65535)
                done = snprintf(out, size, "uncalibrated (65535)") > 0;
            break;
        default:
            // The tests run in this order so that names is set before its count is read and the
            // index is known to be good before it is used. Orientation 6 gives "quarter turn
            // clockwise to right it (6)"; 0 meets the null entry and 9 lies past the end, so both
            // are shown as bare numbers.
            if (names_of(f, &names) && v[0] >= 0 && whole(v[0]) && v[0] < (double)names.count &&
                names.names[(size_t)v[0]])
                done = snprintf(out, size, "%s (%d)", names.names[(size_t)v[0]], (int)v[0]) > 0;
            break;
        }
    }
    if (!done)
        general_value(one, e, out, size);
}

// A null source gives an empty cell.
void copy_cut(char *dst, size_t size, const char *src)
{
    orv_str_utf8_copy(dst, size, src ? src : "");
}

/* Rows up to a limit; rows past it are dropped and remembered. A growing
   list takes memory as rows come, since most files fill only a few. */
struct RowList {
    // Belongs to the caller when grow is false. A growing list owns its array, which
    // directory_rows frees.
    META_DUMP_ROW *rows;
    uint64_t count;
    uint64_t room;
    // The most rows the list may hold, whatever room it has now.
    uint64_t limit;
    bool grow;
    // May be null; otherwise it is set to 1 when a row is dropped at the limit.
    int32_t *truncated;
    bool cut;
    bool failed; /* memory ran short while growing */
};

void add_row(RowList *list, const char *group, const char *name, const char *value)
{
    // After a failed allocation the list takes no more rows, so it cannot end up with a gap in the
    // middle.
    if (list->failed)
        return;
    // Tested before the room, so that a full fixed array, whose room equals its limit, is reported
    // as cut and not passed over in silence.
    if (list->count >= list->limit) {
        list->cut = true;
        if (list->truncated)
            *list->truncated = 1;
        return;
    }
    if (list->count >= list->room) {
        if (!list->grow)
            return;
        // Starts at 64 and doubles, so with the limit of 1024 the sizes are 64, 128, 256, 512 and
        // 1024.
        uint64_t room = list->room ? list->room * 2 : 64;
        room = room > list->limit ? list->limit : room;
        int ok = 0;
        ORV_REALLOC(list->rows, META_DUMP_ROW, room, ok);
        if (!ok) {
            list->failed = true;
            return;
        }
        list->room = room;
    }
    META_DUMP_ROW *row = &list->rows[list->count++];
    copy_cut(row->group, sizeof row->group, group);
    copy_cut(row->name, sizeof row->name, name);
    copy_cut(row->value, sizeof row->value, value);
    // Tabs and line breaks become spaces so that a value stays on one line.
    for (char *p = row->value; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r')
            *p = ' ';
}

// The rows of one directory group while the blocks are being read. filled is set once a directory
// has been listed, even an empty one, and from then on later blocks cannot add a second copy to
// the group.
struct Part {
    RowList list;
    const char *group;
    Table table;
    bool filled;
};

void list_directory(Part *part, const ORV_TIFF *dir, bool skip_pointers)
{
    for (uint64_t i = 0; i < dir->nb_entries; i++) {
        const ORV_TIFF_ENTRY *e = &dir->entries[i];
        // Set for IFD0 alone. The directories these tags lead to are shown as groups of their own,
        // so their offsets would tell the reader nothing.
        if (skip_pointers && (e->tag == exif_pointer || e->tag == gps_pointer))
            continue;
        const TagRow *row = nullptr;
        for (size_t r = 0; r < part->table.count && !row; r++)
            if (part->table.rows[r].tag == e->tag)
                row = &part->table.rows[r];
        char name[16];
        if (!row)
            snprintf(name, sizeof name, "0x%04X", e->tag);
        /* The entry alone, so a repeated tag shows its own value. */
        ORV_TIFF one = *dir;
        // The copy is shallow and still shares its data with dir, so it must not be freed. The
        // cast is needed for the field's type only; the entry is read, not changed.
        one.entries = const_cast<ORV_TIFF_ENTRY *>(e);
        one.nb_entries = 1;
        char value[256];
        put_value(&one, e, row ? row->format : GENERAL, value, sizeof value);
        add_row(&part->list, part->group, row ? row->name : name, value);
    }
    part->filled = true;
}

/* The directory a pointer tag of IFD0 names, when it lies inside the block. */
void list_pointed(Part *part, const ORV_TIFF *ifd0, uint16_t pointer, const RAW_TAGS_BLOCK &block)
{
    double at = 0;
    // Asked the other way round, so that a pointer that is not a number fails.
    if (part->filled || orv_tiff_get_doubles(ifd0, pointer, &at, 1) != 1 || !(at >= 8 && at < (double)block.size))
        return;
    ORV_TIFF *dir = orv_tiff_parse_ifd(block.data, (size_t)block.size, (uint64_t)at);
    if (dir)
        list_directory(part, dir, false);
    orv_tiff_free(&dir);
}

// Fills each part from the first block that offers it. CMT2 and CMT4 blocks hold the EXIF and GPS
// directories directly, while other listed blocks are read as IFD0 with pointers to the two.
// Parsed directories are freed within the same round, since the rows hold copies of the text.
void list_blocks(const RAW_BLOCKS &found, Part *parts)
{
    Part &ifd0 = parts[0], &exif = parts[1], &gps = parts[2];
    for (int i = 0; i < found.count; i++) {
        const RAW_TAGS_BLOCK &block = found.blocks[i];
        // XMP is listed separately by meta_dump_read, and CMT3 blocks are not shown.
        if (block.kind == RAW_TAGS_CMT3 || block.kind == RAW_TAGS_XMP)
            continue;
        if (block.kind == RAW_TAGS_CMT2 || block.kind == RAW_TAGS_CMT4) {
            Part &part = block.kind == RAW_TAGS_CMT2 ? exif : gps;
            if (part.filled)
                continue;
            ORV_TIFF *dir = orv_tiff_parse(block.data, (size_t)block.size);
            if (dir)
                list_directory(&part, dir, false);
            orv_tiff_free(&dir);
            continue;
        }
        // Goes on while any part is still missing, so a later block can supply EXIF or GPS even
        // when IFD0 has been found.
        if (ifd0.filled && exif.filled && gps.filled)
            continue;
        ORV_TIFF *dir = orv_tiff_parse(block.data, (size_t)block.size);
        if (!dir)
            continue;
        list_pointed(&exif, dir, exif_pointer, block);
        list_pointed(&gps, dir, gps_pointer, block);
        if (!ifd0.filled)
            list_directory(&ifd0, dir, true);
        orv_tiff_free(&dir);
    }
}

/* IFD0, EXIF and GPS rows of the file's blocks, appended in that order. */
void directory_rows(const RAW_BLOCKS &found, RowList *out, int32_t *truncated)
{
    // The order of this array is the display order, and list_blocks relies on the same positions.
    Part parts[3] = {{{}, "IFD0", ifd0_rows, false}, {{}, "EXIF", exif_rows, false}, {{}, "GPS", gps_rows, false}};
    for (Part &part : parts) {
        part.list.limit = META_DUMP_MAX_ROWS;
        part.list.grow = true;
    }
    list_blocks(found, parts);
    bool ready = !parts[0].list.failed && !parts[1].list.failed && !parts[2].list.failed;
    // If memory ran short for one group, none of the three is appended.
    if (ready) {
        for (Part &part : parts) {
            for (uint64_t r = 0; r < part.list.count; r++)
                add_row(out, part.list.rows[r].group, part.list.rows[r].name, part.list.rows[r].value);
            // The lists have no truncated pointer of their own, so rows they dropped are passed on
            // here. Rows dropped from the output array are reported by add_row itself.
            if (part.list.cut)
                *truncated = 1;
        }
    }
    for (Part &part : parts)
        free(part.list.rows);
}

struct XmpRows {
    RowList *list;
};

// Callback for xmp_list; user must point to an XmpRows that outlives the call.
void xmp_row(const char *name, const char *value, void *user)
{
    add_row(static_cast<XmpRows *>(user)->list, "XMP", name, value);
}

// Adds what can be learnt about the file itself. The steps do not depend on one another, so a
// failed one merely leaves out its row.
void file_rows(const char *path, RowList *list)
{
    const char *base = vrel_platform_basename(path);
    add_row(list, "File", "Name", base ? base : path);
    char folder[256];
    if (vrel_platform_dirname(path, folder, sizeof folder) == 0)
        add_row(list, "File", "Folder", folder);
    char text[256];
    struct stat st;
    if (stat(path, &st) == 0) {
        snprintf(text, sizeof text, "%lld bytes", (long long)st.st_size);
        add_row(list, "File", "Size", text);
        time_t t = st.st_mtime;
        struct tm tm;
        // A time of zero or less is taken as unknown. text is reused here, which is fine because
        // add_row has already copied the size.
        if (t > 0 && vrel_platform_localtime(&t, &tm) == 0 && strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) > 0)
            add_row(list, "File", "Modified", text);
    }
    RAW_INFO info;
    if (raw_read_info(path, &info) == RAW_OK && info.width && info.height) {
        snprintf(text, sizeof text, "%u x %u", info.width, info.height);
        add_row(list, "File", "Pixels", text);
    }
}

} // namespace

// Appends after the rows already in the dump. A count above the limit is refused, since it would
// place the first new row outside the array.
extern "C" void _meta_dump_directories(const uint8_t *bytes, size_t length, META_DUMP *dump)
{
    if (!bytes || !dump || !dump->rows || dump->count > META_DUMP_MAX_ROWS)
        return;
    RAW_BLOCKS found;
    if (raw_blocks_of_bytes(bytes, length, &found) == 0) {
        // The array has a fixed size and belongs to the dump, so grow is false and the pointer
        // never changes. The new count is stored only after the rows are written.
        RowList out = {dump->rows, dump->count, META_DUMP_MAX_ROWS, META_DUMP_MAX_ROWS, false, &dump->truncated, false, false};
        directory_rows(found, &out, &dump->truncated);
        dump->count = out.count;
    }
    raw_blocks_free(&found);
}

// Clears the struct after freeing, so a second call does no harm: it frees a null pointer.
extern "C" void meta_dump_free(META_DUMP *dump)
{
    if (!dump)
        return;
    free(dump->rows);
    memset(dump, 0, sizeof *dump);
}

extern "C" int meta_dump_read(const char *path, META_DUMP *dump)
{
    ORV_ASSERT(dump, -1);
    // Cleared before the first return, so that a failed read leaves an empty dump. Old rows are
    // not freed here, so a dump in use must go through meta_dump_free first.
    memset(dump, 0, sizeof *dump);
    if (!path || !path[0])
        return -1;
    RAW_BLOCKS found;
    if (raw_blocks_read(path, &found) != 0) {
        raw_blocks_free(&found);
        return -1;
    }
    // Allocates the full 1024 rows at once. A row takes 16 + 64 + 256 = 336 bytes, which makes
    // 344064 bytes in all.
    ORV_CALLOC(dump->rows, META_DUMP_MAX_ROWS, META_DUMP_ROW);
    if (!dump->rows) {
        raw_blocks_free(&found);
        meta_dump_free(dump);
        return -1;
    }

    RowList out = {dump->rows, 0, META_DUMP_MAX_ROWS, META_DUMP_MAX_ROWS, false, &dump->truncated, false, false};
    file_rows(path, &out);
    directory_rows(found, &out, &dump->truncated);
    raw_blocks_free(&found);

    RAW_TAGS tags;
    // From here on a failure no longer changes the result, since the rows gathered so far are
    // worth showing.
    if (raw_read_tags(path, &tags) == 0 && tags.xmp && tags.xmp_len > 0) {
        XmpRows ctx = {&out};
        int code = xmp_list(tags.xmp, (size_t)tags.xmp_len, xmp_row, &ctx);
        // Properties listed before the error stay in place, and one more row gives the packet's
        // size and the reason.
        if (code != XMP_OK) {
            char text[256];
            snprintf(text, sizeof text, "(%zu bytes, not listed: %s)", (size_t)tags.xmp_len, xmp_sidecar_strerror(code));
            add_row(&out, "XMP", "Packet", text);
        }
    }
    raw_tags_free(&tags);
    dump->count = out.count;
    return 0;
}
