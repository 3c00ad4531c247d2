/*
 * Layers two sources into one record: the XMP packet is parsed straight into it, then the tag
 * texts pass through a scratch record so that metadata_fill_empty can copy just those still
 * missing.
 */
#include "meta/meta_file.h"

#include <stdio.h>
#include <string.h>

#include "meta/xmp_sidecar.h"
#include "orv_log.h"
#include "raw/raw_tags.h"

extern "C" int meta_file_read(const char *path, METADATA *m, int *rating, int *label, int *msec)
{
    // The outputs are set before anything can fail, so a caller can read them after -1 as well.
    if (rating)
        *rating = -1;
    if (label)
        *label = 0;
    if (msec)
        *msec = -1;
    ORV_ASSERT(m, -1);
    metadata_defaults(m);
    RAW_TAGS tags;
    if (raw_read_tags(path, &tags) != 0) {
        raw_tags_free(&tags);
        return -1;
    }
    /* A packet that does not parse simply adds nothing. */
    if (tags.xmp && tags.xmp_len > 0)
        xmp_parse(tags.xmp, (size_t)tags.xmp_len, m, rating, label);
    METADATA from_tags;
    metadata_defaults(&from_tags);
    snprintf(from_tags.artist, sizeof from_tags.artist, "%s", tags.artist);
    snprintf(from_tags.copyright, sizeof from_tags.copyright, "%s", tags.copyright);
    snprintf(from_tags.caption, sizeof from_tags.caption, "%s", tags.description);
    metadata_fill_empty(m, &from_tags);
    if (msec)
        *msec = tags.subsec;
    raw_tags_free(&tags);
    return 0;
}
