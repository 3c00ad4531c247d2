/* A merged result's metadata and file. */
#include "export/export_result.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "export/export_settings.h"
#include "export/export_write.h"
#include "orv_log.h"
#include "orv_str.h"
#include "sidecar/sidecar.h"

namespace {

// Takes source and size in the other order than orv_str_utf8_copy; `size` is the whole destination
// array.
void copy_cut(char *dst, const char *src, size_t size)
{
    orv_str_utf8_copy(dst, size, src);
}

} // namespace

extern "C" void export_result_meta(const RAW_IMAGE *ref, EXPORT_META *meta, EDIT_PARAMS *scratch)
{
    export_meta_defaults(meta);
    // The defaults are set again on failure, so nothing a failed read may have left in the
    // metadata reaches the file.
    if (sidecar_read_all(ref->path, scratch, &meta->metadata) != SIDECAR_OK)
        metadata_defaults(&meta->metadata);
    copy_cut(meta->make, ref->make, sizeof meta->make);
    copy_cut(meta->model, ref->model, sizeof meta->model);
    copy_cut(meta->lens, ref->lens, sizeof meta->lens);
    meta->iso = ref->iso;
    meta->aperture = ref->aperture;
    meta->exposure = ref->shutter;
    meta->focal = ref->focal;
    // Has to follow the sidecar read, since the capture time is worked out from that metadata
    // together with the reference's timestamp.
    meta->capture_time = metadata_capture_time(&meta->metadata, ref->timestamp);
}

extern "C" int export_result_write(const PIPE_IMAGE *image, const RAW_IMAGE *ref, const char *first_path,
                                   const char *pattern, int bit_depth, const EXPORT_META *meta, char *written,
                                   size_t size)
{
    // Starts from the defaults, so fields not set below still hold defined values.
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    settings.format = EXPORT_TIFF;
    settings.bit_depth = bit_depth;
    settings.resize = 0;
    settings.folder[0] = '\0';
    settings.subfolder[0] = '\0';
    copy_cut(settings.name_pattern, pattern, sizeof settings.name_pattern);
    settings.overwrite = 0;
    settings.ask_folder = 0;
    RAW_IMAGE *named;
    ORV_CALLOC(named, 1, RAW_IMAGE);
    if (!named)
        return EXPORT_ENOMEM;
    // Only the name and folder of the first frame; the pointers stay the
    // reference's and are never freed through this copy.
    *named = *ref;
    // A path without a slash is itself the name; "/a/b.dng" gives "b.dng".
    const char *slash = strrchr(first_path, '/');
    copy_cut(named->name, slash ? slash + 1 : first_path, sizeof named->name);
    copy_cut(named->path, first_path, sizeof named->path);
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, named, 1);
    // Replaces the time taken from the reference, so the file name and the metadata agree on it.
    info.time = meta->capture_time;
    const int code = export_write_image_named(image, &settings, meta, &info, written, size);
    // Released only after the write, because `info` was set up from this copy. A plain free drops
    // the struct alone.
    free(named);
    return code;
}
