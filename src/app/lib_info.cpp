/* The library list. Versions come from the libraries this program runs with,
   where a library can tell, else from the headers it was built against. */
#include "app/lib_info.h"

#include <allegro5/allegro.h>
#include <cjson/cJSON.h>
#include <lcms2.h>
#include <libxml/parser.h>
#include <png.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <string>
// jpeglib.h needs the standard types first.
#include <jpeglib.h>

#include "accel/accel.h"
#include "lens/lens_lensfun.h"
#include "model/model_runtime.h"
#include "orv_str.h"
#include "raw/raw_dng.h"

// Builds a table with one row for each library or outside program and turns it into display text.
// lib_info_collect calls fill once per index, and the switch in fill is what fixes the row order;
// lib_info_text collects into an array of its own and joins the rows into lines. Versions that
// come as strings go through lib_info_cut, while those packed into integers are taken apart with
// arithmetic. Nothing is kept between calls, so each collection asks the libraries again.
#define LIB_INFO_STR(x) #x
// The extra step makes the preprocessor expand x first. LIB_INFO_STR alone would give the name
// LIBJPEG_TURBO_VERSION as text, not its value.
#define LIB_INFO_XSTR(x) LIB_INFO_STR(x)

namespace {

// A null text leaves the version empty, which the ONNX Runtime row relies on to tell that nothing
// was loaded.
void copy_version(LIB_INFO *row, const char *text)
{
    lib_info_cut(row->version, sizeof row->version, text, 60);
}

// Each case assigns the whole row first, which blanks version and detail, so both must be written
// after that assignment. An index without a case leaves a zeroed row with a null name.
void fill(LIB_INFO *row, int index, const char *converter)
{
    memset(row, 0, sizeof *row);
    switch (index) {
    case 0:
        *row = {"LibRaw", "decoding RAW files", "", LIB_INFO_BUILT_IN, ""};
        copy_version(row, raw_decoder_version());
        break;
    case 1: {
        int available = lens_lensfun_available();
        *row = {"lensfun", "lens corrections by name", "", available ? LIB_INFO_BUILT_IN : LIB_INFO_NOT_IN_BUILD, ""};
        if (available)
            copy_version(row, lens_lensfun_version());
        break;
    }
    case 2: {
        int v = cmsGetEncodedCMMversion();
        *row = {"Little CMS", "colour profiles, soft proofing", "", LIB_INFO_BUILT_IN, ""};
        // The number holds the version times 1000: 2160 gives 2160 / 1000 = 2 and 160 / 10 = 16,
        // so "2.16".
        snprintf(row->version, sizeof row->version, "%d.%d", v / 1000, (v % 1000) / 10);
        break;
    }
    case 3: {
        const char *version = model_runtime_version();
        *row = {"ONNX Runtime", "the models", "", LIB_INFO_LOADED, ""};
        copy_version(row, version);
        // The row starts as loaded and falls back here, since a runtime that gives no version
        // counts as not found.
        if (!row->version[0])
            row->state = LIB_INFO_NOT_FOUND;
        // The precision of %.*s counts bytes, so the length comes from the UTF-8 cut, lest a
        // character be split at the limit.
        snprintf(row->detail, sizeof row->detail, "%.*s", orv_str_utf8_cut(model_runtime_status(), 150),
                 model_runtime_status());
        break;
    }
    case 4: {
        char device[128];
        *row = {"OpenCL", "acceleration", "", LIB_INFO_NOT_FOUND, ""};
        if (accel_opencl_probe(device, sizeof device)) {
            row->state = LIB_INFO_LOADED;
            // OpenCL's version is its platform's, as the device line shows it.
            ACCEL_DEVICE found[16];
            const int n = accel_opencl_devices(found, 16);
            // The probe gives just a device name, so the list is searched for the same name to
            // reach its platform. The first match wins; without one the version stays empty.
            for (int i = 0; i < n; i++)
                if (strcmp(found[i].device_name, device) == 0) {
                    // A platform's version reads "OpenCL 3.0 ...": the row's name says "OpenCL" already.
                    const char *v = found[i].platform_version[0] ? found[i].platform_version : found[i].platform_name;
                    // "OpenCL 3.0 X" becomes "3.0 X". The test of v[7] keeps a bare "OpenCL " from
                    // turning into an empty version.
                    if (strncmp(v, "OpenCL ", 7) == 0 && v[7])
                        v += 7;
                    copy_version(row, v);
                    break;
                }
            // The limits fit the 160 bytes of detail: 8 for "device: ", 80, 10 for "; in use: "
            // and 60 make 158, and the end makes 159.
            snprintf(row->detail, sizeof row->detail, "device: %.*s; in use: %.*s", orv_str_utf8_cut(device, 80),
                     device, orv_str_utf8_cut(accel_backend_name(), 60), accel_backend_name());
        } else {
            snprintf(row->detail, sizeof row->detail, "no device; in use: %.*s",
                     orv_str_utf8_cut(accel_backend_name(), 60), accel_backend_name());
        }
        break;
    }
    case 5:
        // libjpeg has no run-time version call: the build's headers say it.
        *row = {"libjpeg", "JPEG export", "", LIB_INFO_BUILT_IN, ""};
        // The turbo version is bare tokens such as 3.0.1, not a string or a number, so it has to
        // be turned into text by the macro; the API version is a plain integer.
        snprintf(row->version, sizeof row->version, "turbo %s, API %d", LIB_INFO_XSTR(LIBJPEG_TURBO_VERSION),
                 JPEG_LIB_VERSION);
        break;
    case 6:
        *row = {"libpng", "PNG export", "", LIB_INFO_BUILT_IN, ""};
        copy_version(row, png_get_libpng_ver(nullptr));
        break;
    case 7:
        *row = {"zlib", "TIFF compression, model archives", "", LIB_INFO_BUILT_IN, ""};
        copy_version(row, zlibVersion());
        break;
    case 8: {
        // atol stops at the first character that is no digit, so a suffix after the number is
        // ignored. 21004 gives 2, 210 % 100 = 10 and 4: "2.10.4".
        long n = xmlParserVersion ? atol(xmlParserVersion) : 0;
        *row = {"libxml2", "XMP sidecars", "", LIB_INFO_BUILT_IN, ""};
        snprintf(row->version, sizeof row->version, "%ld.%ld.%ld", n / 10000, (n / 100) % 100, n % 100);
        break;
    }
    case 9:
        *row = {"SQLite", "the catalog", "", LIB_INFO_BUILT_IN, ""};
        copy_version(row, sqlite3_libversion());
        break;
    case 10:
        *row = {"cJSON", "settings, sidecars, presets", "", LIB_INFO_BUILT_IN, ""};
        copy_version(row, cJSON_Version());
        break;
    case 11: {
        // One byte per part from the top: 0x05020801 gives "5.2.8". The lowest byte is left out.
        uint32_t v = al_get_allegro_version();
        *row = {"Allegro", "windows, drawing, images", "", LIB_INFO_BUILT_IN, ""};
        snprintf(row->version, sizeof row->version, "%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255);
        break;
    }
    case 12:
        *row = {"curl", "downloads: models, camera profiles", "", LIB_INFO_PROGRAM, "run as curl when something is fetched"};
        break;
    case 13:
        *row = {"DNG converter", "RAW files LibRaw refuses", "", LIB_INFO_PROGRAM, ""};
        if (!converter || !*converter)
            converter = "dnglab";
        // 140 is the most that fits: 7 bytes before the name, 12 after it and the end make exactly
        // 160.
        snprintf(row->detail, sizeof row->detail, "run as %.*s when needed", orv_str_utf8_cut(converter, 140),
                 converter);
        break;
    }
}

} // namespace

extern "C" char *lib_info_cut(char *out, size_t size, const char *text, int max)
{
    if (!out || size == 0)
        return out;
    if (!text)
        text = "";
    // The mark's length in bytes without its end, three in UTF-8.
    const size_t mark = sizeof "\u2026" - 1;
    // A negative max, or one that `out` cannot hold with its end, becomes size - 1: size 10 with
    // max 60 gives 9.
    if (max < 0 || (size_t)max + 1 > size)
        max = (int)(size - 1);
    if (strlen(text) <= (size_t)max) {
        snprintf(out, size, "%s", text);
        return out;
    }
    // A cut says so: the end of a version often tells builds apart.
    const int keep = (size_t)max > mark ? orv_str_utf8_cut(text, max - (int)mark) : 0;
    // With max 60 at most 57 bytes of the text stay, fewer if a character would be split there,
    // and the mark takes the other three.
    snprintf(out, size, "%.*s\u2026", keep, text);
    return out;
}

extern "C" int lib_info_collect(LIB_INFO *rows, int capacity, const char *converter)
{
    if (!rows || capacity <= 0)
        return 0;
    int n = capacity < LIB_INFO_ROWS ? capacity : LIB_INFO_ROWS;
    for (int i = 0; i < n; i++)
        fill(&rows[i], i, converter);
    return n;
}

extern "C" const char *lib_info_state_name(int state)
{
    static const char *const names[] = {"built in", "loaded", "not found", "not in this build", "a program"};
    // The names stand in the order of the LIB_INFO_ states, so a new state needs its name at the
    // same place and the upper bound moved.
    return state >= 0 && state <= LIB_INFO_PROGRAM ? names[state] : "unknown";
}

extern "C" char *lib_info_text(char *buffer, size_t size, const char *converter)
{
    if (!buffer || size == 0)
        return buffer;
    LIB_INFO rows[LIB_INFO_ROWS];
    int n = lib_info_collect(rows, LIB_INFO_ROWS, converter);
    std::string text;
    for (int i = 0; i < n; i++) {
        if (i)
            text += '\n';
        text += rows[i].name;
        if (rows[i].version[0])
            text += std::string(" ") + rows[i].version;
        text += std::string(" (") + lib_info_state_name(rows[i].state) + ")";
    }
    // One byte is kept for the end. This cut counts plain bytes and leaves out the mark that
    // lib_info_cut adds.
    size_t len = text.size() < size - 1 ? text.size() : size - 1;
    // A cut that ends on a line break drops it, as the last line has none.
    if (len > 0 && text[len - 1] == '\n')
        len--;
    memcpy(buffer, text.data(), len);
    buffer[len] = '\0';
    return buffer;
}
