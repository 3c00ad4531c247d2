// Export metadata comes from photographs' own tags and sidecars, which any
// camera or program may have written: whatever the bytes, the EXIF block
// stays inside its buffer and the XMP packet is well-formed XML.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/export_meta.h"

namespace {

void no_errors(void *, const char *, ...) {}

// Copies the next zero-separated piece of the input into `field`.
void take(const uint8_t *&p, const uint8_t *end, char *field, size_t size)
{
    size_t n = 0;
    while (p < end && *p != 0 && n + 1 < size)
        field[n++] = (char)*p++;
    field[n] = '\0';
    while (p < end && *p != 0)
        p++;
    if (p < end)
        p++;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, no_errors);
        return true;
    }();
    (void)quiet;
    if (size < 8)
        return 0;
    EXPORT_META m;
    export_meta_defaults(&m);
    m.iso = data[0] * 500.0;
    m.exposure = data[1] ? 1.0 / data[1] : 0;
    m.has_gps = data[2] & 1;
    m.latitude = ((int)data[3] - 128) * 0.7;
    m.longitude = ((int)data[4] - 128) * 1.4;
    m.capture_time = (int64_t)data[5] << 24;
    const uint8_t *p = data + 8, *end = data + size;
    METADATA &md = m.metadata;
    take(p, end, md.title, sizeof md.title);
    take(p, end, md.caption, sizeof md.caption);
    take(p, end, md.artist, sizeof md.artist);
    take(p, end, md.copyright, sizeof md.copyright);
    take(p, end, md.city, sizeof md.city);
    take(p, end, m.make, sizeof m.make);
    take(p, end, m.lens, sizeof m.lens);
    while (p < end && md.keyword_count < METADATA_MAX_KEYWORDS)
        take(p, end, md.keywords[md.keyword_count++], METADATA_KEYWORD_SIZE);

    std::vector<uint8_t> exif(4096);
    size_t n = 0;
    if (export_meta_exif(&m, exif.data(), exif.size(), &n) == 0 && n > exif.size())
        abort();
    std::vector<char> xmp(24576);
    if (export_meta_xmp(&m, xmp.data(), xmp.size(), &n) == 0) {
        if (n > xmp.size())
            abort();
        xmlDocPtr doc = xmlReadMemory(xmp.data(), (int)n, "packet.xmp", nullptr, XML_PARSE_NONET);
        if (!doc)
            abort();
        xmlFreeDoc(doc);
    }
    return 0;
}
